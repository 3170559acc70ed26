// evaluation/evaluation.cpp: block area evaluation and block ordering.
#include "evaluation/evaluation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "coortext/coor_string.h"
#include "coortext/field_reader.h"
#include "coortext/text_rules.h"
#include "mapengine/mapengine.h"
#include "platform/platform.h"
#include "projection/projection.h"
#include "quorvantis/error.h"
#include "workspace/block_layers.h"
#include "workspace/forms.h"
#include "workspace/module_state.h"

namespace quorvantis {
namespace {

std::string Layer_Name(std::int16_t block_number) { return std::to_string(block_number); }

// Whether two texts hold the same code units.
bool Same_Units(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// The last N entries kept, the oldest overwritten first. An entry is a struct with a `kept`
// flag and a Forget() that clears it; its buffers stay when it is overwritten or forgotten.
template <class Entry, std::size_t N>
class Recent {
 public:
  template <class Match>
  [[nodiscard]] Entry* Find(Match match) {
    for (Entry& entry : entries_) {
      if (entry.kept && match(entry)) return &entry;
    }
    return nullptr;
  }

  // The entry to overwrite next.
  Entry& Next_Slot() {
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % N;
    return entry;
  }

  void Clear() {
    for (Entry& entry : entries_) entry.Forget();
    next_ = 0;
  }

 private:
  std::array<Entry, N> entries_;
  std::size_t next_ = 0;
};

// A text normalized within a request, with the answer and the form flag the normalization
// set. With no test projector installed the normalization is a function of the text alone;
// only answers that showed no message are kept (the message must show again), and only for
// texts of moderate length.
struct NormalizedText {
  static constexpr std::size_t kLongestText = 1 << 16;
  std::u16string text;
  std::u16string answer;
  std::int16_t geo_input_flag = 0;
  bool kept = false;
  void Forget() { kept = false; }
};

// A block read within a request: the fields of a block, from its point count to the comma
// after its sign, read in the same form, give the same points and sign. Only blocks of 3 to
// kMostPoints points are kept (fewer show a message). The feature last built from it lends
// its validity and area to the next one built from it, when both hold the same rings.
struct ReadBlock {
  static constexpr std::int16_t kMostPoints = 1024;
  std::u16string fields;                 // with the comma after the sign
  bool geographic = false;               // the form it was read in
  std::vector<mapengine::Point> points;  // the closed series
  std::size_t sign_length = 0;
  bool degenerate = false;
  std::optional<mapengine::Feature> built;
  bool kept = false;
  // The feature is let go, so that the engine may use its object again.
  void Forget() {
    kept = false;
    built.reset();
  }
};

using BlockMemo = Recent<ReadBlock, 16>;

// What the measurings of a request remember on this thread (see MeasuringMemoScope).
struct MeasuringMemo {
  bool on = false;
  Recent<NormalizedText, 2> normalizations;
  BlockMemo blocks;
};

[[gnu::noinline]] MeasuringMemo& Thread_Memo() {
  thread_local MeasuringMemo memo;
  return memo;
}

// Buffers an evaluation borrows from its thread and hands back when done, so that every
// evaluation does not allocate its own; only small ones are kept.
struct SpareBuffers {
  static constexpr std::size_t kMostKept = 4096;  // points, or block records
  mapengine::PointSeries series;
  mapengine::IdList part_counts;
  mapengine::IdList new_ids;
  std::vector<BlockRank> records;
};

[[gnu::noinline]] SpareBuffers& Thread_Spares() {
  thread_local SpareBuffers spares;
  return spares;
}

// `count` blank block records, in the thread's spare vector when there is one.
std::vector<BlockRank> Borrow_Records(std::size_t count) {
  std::vector<BlockRank> records;
  if (count <= SpareBuffers::kMostKept) records.swap(Thread_Spares().records);
  records.assign(count, BlockRank{});
  return records;
}

void Return_Records(std::vector<BlockRank>& records) {
  if (records.size() <= SpareBuffers::kMostKept) records.swap(Thread_Spares().records);
}

// Builds blocks of one coordinate string, field by field, as polygon features. The engine
// objects are made once per evaluation and cleared for every block.
class BlockBuilder {
 public:
  explicit BlockBuilder(const std::u16string& text, bool keep_block_text)
      : fields_(text), keep_block_text_(keep_block_text), memo_(Blocks_Remembered()) {
    Swap_Buffers(Thread_Spares());
  }

  ~BlockBuilder() {
    if (most_points_ > SpareBuffers::kMostKept) return;
    series_.Clear();
    part_counts_.Clear();
    new_ids_.Clear();
    Swap_Buffers(Thread_Spares());
  }

  BlockBuilder(const BlockBuilder&) = delete;
  BlockBuilder& operator=(const BlockBuilder&) = delete;

  std::int16_t Read_Block_Count() { return Count_16(Next(), "block count"); }

  // One block into `layer`; answers its feature. The block sign text is left in sign_text()
  // and, when kept, the block's fields in block_text().
  mapengine::Feature Build(mapengine::Layer& layer, bool first_block) {
    block_text_.clear();
    block_start_ = fields_.offset();
    started_past_end_ = fields_.Exhausted();
    Next();
    Keep(true, false);
    const std::int16_t n = Count_16(fields_.field(), "point count");
    series_.Clear();
    if (n > 0) {
      series_.Reserve(static_cast<std::size_t>(n) + 1);
      most_points_ = std::max(most_points_, static_cast<std::size_t>(n) + 1);
    }
    new_ids_.Clear();
    part_counts_.Clear();
    if (n < kFewestPointsOfAFigure) Show_Message(std::u16string(kNotClosedMessage));
    if (first_block) geographic_ = fields_.Geographic_Form_Ahead();
    const std::size_t last_comma = Last_Comma(n);
    // The block's entry in the request's memory, when it has one.
    ReadBlock* remembered = Read_Remembered(n, last_comma);
    if (remembered == nullptr) {
      // A block wholly in the text has its fields as they stand there: the block text is
      // taken at once, not field by field.
      const bool keep_fields = last_comma == std::u16string::npos;
      for (Counter16 i(1, "point counter"); i <= n; ++i) {
        Next();
        Keep(keep_fields);
        const std::u16string_view first_coordinate = Next();
        Keep(keep_fields);
        const std::u16string_view second_coordinate = Next();
        Keep(keep_fields);
        Append_Point(first_coordinate, second_coordinate);
      }
      for (std::size_t t = 0; t < kTrailerFields; ++t) {
        Next();
        Keep(keep_fields);
      }
      if (!keep_fields && keep_block_text_) Take_Block_Text(last_comma);
      sign_text_ = fields_.field();
      points_ = n;
      degenerate_ = All_Points_Equal();
      series_.Append(series_.X(0), series_.Y(0));
      remembered = Remember(n, last_comma);
    }
    part_counts_.Append(Add_Int16(n, 1, "point count + 1"));
    new_ids_ = layer.AddPolygon(series_, part_counts_);
    mapengine::Feature feature = Open_Spatial_Database().GetFeature(new_ids_.Item(0));
    // The same points as the feature built before from this block (if any): the rings differ
    // only when the layers' grids or modes do.
    if (remembered != nullptr &&
        (!remembered->built || !feature.TakeMeasuresOf(*remembered->built))) {
      remembered->built = feature;
    }
    return feature;
  }

  // The block sign when the trimmed sign text is numeric.
  [[nodiscard]] std::optional<std::int16_t> Sign() const { return Block_Sign(sign_text_); }

  [[nodiscard]] const std::u16string& block_text() const { return block_text_; }

  // True when the next block has the fields of the last one built or skipped and that one
  // had all its points in one place: a polygon of no area, which a union leaves out, so
  // the next block changes nothing the last one did not. Either both lie wholly past the
  // end of the text (where every read gives the same field), or the next block's text
  // repeats the last one's, as re-projected and arranged strings repeat such blocks.
  [[nodiscard]] bool Next_Block_Repeats() const {
    if (!degenerate_) return false;
    if (started_past_end_) return fields_.Exhausted();
    const std::size_t here = fields_.offset();
    if (fields_.Exhausted() || here <= block_start_) return false;
    const std::size_t length = here - block_start_;
    return fields_.text().substr(here, length) == fields_.text().substr(block_start_, length);
  }

  // Passes over a block that Next_Block_Repeats() found; shows the message as building it
  // would.
  void Skip_Repeat() {
    if (points_ < kFewestPointsOfAFigure) Show_Message(std::u16string(kNotClosedMessage));
    if (started_past_end_) return;
    const std::size_t here = fields_.offset();
    const std::size_t length = here - block_start_;
    block_start_ = here;
    fields_.Seek(here + length);
  }

 private:
  [[gnu::always_inline]] std::u16string_view Next() { return fields_.Next(); }

  // The request's memory of blocks, or null outside a request.
  static BlockMemo* Blocks_Remembered() {
    MeasuringMemo& memo = Thread_Memo();
    return memo.on ? &memo.blocks : nullptr;
  }

  // Borrows the thread's spare buffers, or hands them back.
  void Swap_Buffers(SpareBuffers& spares) noexcept {
    std::swap(series_, spares.series);
    std::swap(part_counts_, spares.part_counts);
    std::swap(new_ids_, spares.new_ids);
  }

  // With the point count (n) just read: the comma after the block's sign when the block
  // lies wholly in the text and its text or memo entry is wanted; npos otherwise.
  [[nodiscard]] std::size_t Last_Comma(std::int16_t n) const {
    if ((memo_ == nullptr && !keep_block_text_) || n < 0 || started_past_end_) {
      return std::u16string::npos;
    }
    return fields_.Comma_After(kFieldsPerPoint * static_cast<std::size_t>(n) + kTrailerFields);
  }

  // The block's fields, its point count first, up to `last_comma` and with it.
  [[nodiscard]] std::u16string_view Block_Fields(std::size_t last_comma) const {
    return fields_.text().substr(block_start_, last_comma + 1 - block_start_);
  }

  void Take_Block_Text(std::size_t last_comma) {
    const std::u16string_view fields = Block_Fields(last_comma);
    block_text_.assign(fields.substr(0, fields.size() - 1));
  }

  // Whether a block of n points, wholly in the text (last_comma), is one the memo keeps.
  [[nodiscard]] bool Memorable(std::int16_t n, std::size_t last_comma) const {
    return memo_ != nullptr && n >= 3 && n <= ReadBlock::kMostPoints &&
           last_comma != std::u16string::npos;
  }

  // The rest of the block (n points) from the memo, as reading it would leave everything;
  // answers the memo's entry, or null when it is not there.
  ReadBlock* Read_Remembered(std::int16_t n, std::size_t last_comma) {
    if (!Memorable(n, last_comma)) return nullptr;
    const std::u16string_view fields = Block_Fields(last_comma);
    ReadBlock* known = memo_->Find([&](const ReadBlock& block) {
      return block.geographic == geographic_ && Same_Units(block.fields, fields);
    });
    if (known == nullptr) return nullptr;
    for (const mapengine::Point& p : known->points) series_.Append(p.x, p.y);
    if (keep_block_text_) Take_Block_Text(last_comma);
    fields_.Resume_After(last_comma, known->sign_length);
    sign_text_ = fields_.field();
    points_ = n;
    degenerate_ = known->degenerate;
    return known;
  }

  // Keeps the block just read (n points, wholly in the text) in the memo when it may, and
  // answers its entry (null when not kept).
  ReadBlock* Remember(std::int16_t n, std::size_t last_comma) {
    if (!Memorable(n, last_comma)) return nullptr;
    const std::u16string_view fields = Block_Fields(last_comma);
    ReadBlock& entry = memo_->Next_Slot();
    entry.fields.assign(fields);
    entry.geographic = geographic_;
    const auto points = series_.points();
    entry.points.assign(points.begin(), points.end());
    entry.sign_length = sign_text_.size();
    entry.degenerate = degenerate_;
    entry.built.reset();
    entry.kept = true;
    return &entry;
  }

  [[nodiscard]] bool All_Points_Equal() const {
    const auto points = series_.points();
    return std::all_of(points.begin(), points.end(), [&](const mapengine::Point& p) {
      return p.x == points.front().x && p.y == points.front().y;
    });
  }

  // Appends the field just read to the block text (unless `keep` is false), after a comma
  // unless it is the first.
  void Keep(bool keep, bool comma_before = true) {
    if (!keep_block_text_ || !keep) return;
    if (comma_before) block_text_.push_back(u',');
    block_text_.append(fields_.field());
  }

  void Append_Point(std::u16string_view a, std::u16string_view b) {
    if (geographic_) {
      angle_a_.assign(a);
      angle_b_.assign(b);
      const double longitude = Dms_To_Degrees(angle_a_);
      series_.Append(longitude, Dms_To_Degrees(angle_b_));
    } else {
      const double easting = Easting_Of_Y(b);
      series_.Append(easting, Text_To_Number(a));
    }
  }

  FieldReader fields_;
  const bool keep_block_text_;
  std::u16string_view sign_text_;  // a view into the text
  std::u16string block_text_;
  std::u16string angle_a_;  // the angle decoder's working copies
  std::u16string angle_b_;
  bool geographic_ = false;
  // The last block built or skipped: where it began (its offset in the text), whether
  // wholly past the end, its point count and whether all its points coincide.
  std::size_t block_start_ = 0;
  bool started_past_end_ = false;
  std::int16_t points_ = 0;
  bool degenerate_ = false;
  mapengine::PointSeries series_;
  mapengine::IdList part_counts_;
  mapengine::IdList new_ids_;
  BlockMemo* const memo_;        // null outside a request
  std::size_t most_points_ = 0;  // the longest series built, for handing its buffer back
};

std::u16string Normalized(const std::u16string& text) {
  MeasuringMemo& memos = Thread_Memo();
  if (!memos.on || Projector_Factory_Set()) return Normalize_Coor_Str(text);
  std::int16_t& geo_input_flag = Module_State().GeoInputFlag;
  if (const NormalizedText* known = memos.normalizations.Find(
          [&](const NormalizedText& entry) { return Same_Units(entry.text, text); })) {
    geo_input_flag = known->geo_input_flag;
    return known->answer;
  }
  const std::uint64_t messages_before = Messages_Shown_On_This_Thread();
  std::u16string answer = Normalize_Coor_Str(text);
  if (Messages_Shown_On_This_Thread() == messages_before && !answer.empty() &&
      text.size() <= NormalizedText::kLongestText &&
      answer.size() <= NormalizedText::kLongestText) {
    NormalizedText& entry = memos.normalizations.Next_Slot();
    entry.text = text;
    entry.answer = answer;
    entry.geo_input_flag = geo_input_flag;
    entry.kept = true;
  }
  return answer;
}

// The text that is measured: the normalization's rebuilt string (kept in `rebuilt`), or the
// input itself. Null when the normalization refuses the input.
const std::u16string* Working_String(const std::u16string& text, std::u16string& rebuilt) {
  rebuilt = Normalized(text);
  if (rebuilt.empty()) return nullptr;
  if (rebuilt.size() == 1) return &text;
  return &rebuilt;
}

// Unites `layer` with itself `times` times. Each union is a function of the layer's rings
// alone, so once a state comes back the states cycle, and only the rest of the cycle is
// computed. (Snap rounding can move a polygon's rings round a cycle of a few states.)
void Unite_With_Itself(mapengine::Layer& layer, std::uint64_t times, mapengine::IdList& list_a,
                       mapengine::IdList& list_b) {
  if (times == 0) return;
  using Rings = std::vector<std::vector<mapengine::Point>>;
  const auto state = [&layer] {
    std::vector<Rings> all;
    const mapengine::IdList ids = layer.FeatureIds(mapengine::kPolygonLayer);
    for (const std::int32_t id : ids.items()) {
      all.push_back(Open_Spatial_Database().GetFeature(id).Rings());
    }
    return all;
  };
  const auto same_point = [](const mapengine::Point& a, const mapengine::Point& b) {
    return a.x == b.x && a.y == b.y;
  };
  const auto same = [&](const std::vector<Rings>& a, const std::vector<Rings>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Rings& x, const Rings& y) {
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), [&](const auto& r, const auto& q) {
        return std::equal(r.begin(), r.end(), q.begin(), q.end(), same_point);
      });
    });
  };
  const auto unite = [&] {
    list_a.Clear();
    list_b.Clear();
    layer.UnionWith(layer.Id(), layer.Id(), list_a, list_b);
  };
  constexpr std::size_t kStatesKept = 64;
  std::vector<std::vector<Rings>> seen{state()};
  for (std::uint64_t done = 0; done < times; ++done) {
    unite();
    if (seen.size() > kStatesKept) continue;  // no short cycle: every union is computed
    std::vector<Rings> now = state();
    for (std::size_t j = 0; j < seen.size(); ++j) {
      if (!same(seen[j], now)) continue;
      const std::uint64_t period = seen.size() - j;
      for (std::uint64_t rest = (times - done - 1) % period; rest > 0; --rest) unite();
      return;
    }
    seen.push_back(std::move(now));
  }
}

void Delete_Layer(const mapengine::Layer& layer) {
  Open_Spatial_Database().Layers().Delete(layer.Name());
}

// Both arrangements: the same measuring, a different answer for blocks already in order.
enum class Arrangement { Descending, Alternative };

// The arranged string from a ranking, or "" when the arrangement keeps the text as it is.
std::u16string Arranged_Text(const BlockRanking& ranking, Arrangement arrangement) {
  if (!ranking.measured || !(ranking.out_of_order || arrangement == Arrangement::Alternative)) {
    return u"";
  }
  const std::vector<BlockRank>& records = ranking.records;
  const std::string count = std::to_string(ranking.blocks);
  std::uint64_t length = count.size();
  for (const BlockRank& record : records) length += 1 + record.text.size();
  Check_Written_Length(length, "arranged coordinate string");
  std::u16string answer;
  answer.reserve(static_cast<std::size_t>(length));
  for (char c : count) answer.push_back(static_cast<char16_t>(c));
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    answer.push_back(u',');
    answer.append(record->text);
  }
  return answer;
}

// Measures the blocks of `text` by signed area into `ranking` (left unmeasured when the
// text has no arrangement) and answers the arrangement asked for.
std::u16string Order_Blocks(const std::u16string& text, Arrangement arrangement,
                            BlockRanking& ranking) {
  ranking = BlockRanking{};
  if (Trim_Blanks(text).empty()) return u"";
  std::u16string rebuilt;
  const std::u16string* working = Working_String(text, rebuilt);
  if (working == nullptr) return u"";
  BlockBuilder builder(*working, /*keep_block_text=*/true);
  const std::int16_t blocks = builder.Read_Block_Count();
  if (blocks == 1) return u"";
  if (blocks < 1) {
    throw Error(ErrorKind::InvalidArgument,
                "block count " + std::to_string(blocks) + " leaves no block to arrange");
  }
  std::vector<BlockRank> records(static_cast<std::size_t>(blocks));

  mapengine::Layer first_layer = Refresh_Then_Create_Block_Layer("1");
  for (Counter16 j(1, "block counter"); j <= blocks; ++j) {
    if (j > 1 && builder.Next_Block_Repeats()) {
      builder.Skip_Repeat();
      records[static_cast<std::size_t>(j - 1)] = records[static_cast<std::size_t>(j - 2)];
      continue;
    }
    mapengine::Layer layer =
        j == 1 ? first_layer
               : Create_Block_Layer(Layer_Name(j), mapengine::kPolygonLayer, MAINMENU());
    const mapengine::Feature feature = builder.Build(layer, j == 1);
    BlockRank& record = records[static_cast<std::size_t>(j - 1)];
    if (const std::optional<std::int16_t> sign = builder.Sign()) {
      record.sign = *sign;
      record.area = Checked_Double(*sign * feature.Area(), "signed block area");
      record.text = builder.block_text();
    }
  }

  bool out_of_order = false;
  for (std::size_t k = 0; k + 1 < records.size(); ++k) {
    if (records[k].area < records[k + 1].area) out_of_order = true;
  }
  if (out_of_order) Sort_Block_Ranks(records, 0, static_cast<std::int16_t>(blocks - 1));

  ranking.measured = true;
  ranking.out_of_order = out_of_order;
  ranking.blocks = blocks;
  ranking.records = std::move(records);
  std::u16string answer = Arranged_Text(ranking, arrangement);
  Delete_Layer(first_layer);
  return answer;
}

}  // namespace

double Blocks_Area(const std::u16string& text) {
  if (Trim_Blanks(text).empty()) return 0;
  std::u16string rebuilt;
  const std::u16string* working = Working_String(text, rebuilt);
  if (working == nullptr) return 0;
  BlockBuilder builder(*working, /*keep_block_text=*/false);
  const std::int16_t blocks = builder.Read_Block_Count();
  if (blocks < 0) {
    throw Error(ErrorKind::InvalidArgument,
                "block count " + std::to_string(blocks) + " is negative");
  }
  std::vector<BlockRank> records = Borrow_Records(static_cast<std::size_t>(blocks) + 1);

  mapengine::Layer first_layer = Refresh_Then_Create_Block_Layer("1");
  mapengine::IdList merge_a;
  mapengine::IdList merge_b;
  // Uniting with a polygon of no area is uniting layer 1 with itself: those unions wait
  // until layer 1 is next needed, and are then made at once.
  std::uint64_t pending_unions = 0;
  for (Counter16 k(1, "block counter"); k <= std::max<std::int16_t>(blocks, 1); ++k) {
    if (k > 2 && builder.Next_Block_Repeats()) {
      builder.Skip_Repeat();
      records[static_cast<std::size_t>(k - 1)] = records[static_cast<std::size_t>(k - 2)];
      ++pending_unions;
      continue;
    }
    Unite_With_Itself(first_layer, pending_unions, merge_a, merge_b);
    pending_unions = 0;
    mapengine::Layer layer =
        k == 1 ? first_layer
               : Create_Block_Layer(Layer_Name(k), mapengine::kPolygonLayer, MAINMENU());
    const mapengine::Feature feature = builder.Build(layer, k == 1);
    BlockRank& record = records[static_cast<std::size_t>(k - 1)];
    if (const std::optional<std::int16_t> sign = builder.Sign()) {
      record.sign = *sign;
      record.area = feature.Area();
    }
    if (k > 1) {
      merge_a.Clear();
      merge_b.Clear();
      first_layer.UnionWith(first_layer.Id(), layer.Id(), merge_a, merge_b);
    }
  }

  Unite_With_Itself(first_layer, pending_unions, merge_a, merge_b);
  const mapengine::IdList ids = first_layer.FeatureIds(mapengine::kPolygonLayer);
  const std::int16_t features = Narrow_To_Int16(ids.Count(), "feature count");
  double total = 0;
  for (Counter16 j(0, "feature counter"); j <= features - 1; ++j) {
    total = Checked_Double(total + Open_Spatial_Database().GetFeature(ids.Item(j)).Area(),
                           "sum of block areas");
  }
  for (Counter16 m(0, "block counter"); m <= blocks - 1; ++m) {
    const BlockRank& record = records[static_cast<std::size_t>(m.value())];
    if (record.sign < 0) total = Checked_Double(total - record.area, "net area");
  }
  Delete_Layer(first_layer);
  Return_Records(records);
  return total;
}

std::u16string Order_Blocks_Desc(const std::u16string& text, BlockRanking* ranking) {
  BlockRanking own;
  return Order_Blocks(text, Arrangement::Descending, ranking != nullptr ? *ranking : own);
}

std::u16string Order_Blocks_Alt(const std::u16string& text) {
  BlockRanking ranking;
  return Order_Blocks(text, Arrangement::Alternative, ranking);
}

std::u16string Order_Blocks_Alt(const BlockRanking& ranking) {
  return Arranged_Text(ranking, Arrangement::Alternative);
}

MeasuringMemoScope::MeasuringMemoScope() : was_on_(Thread_Memo().on) { Thread_Memo().on = true; }

MeasuringMemoScope::~MeasuringMemoScope() {
  MeasuringMemo& memo = Thread_Memo();
  memo.on = was_on_;
  if (!was_on_) {
    memo.normalizations.Clear();
    memo.blocks.Clear();
  }
}

void Sort_Block_Ranks(std::vector<BlockRank>& records, const std::int16_t& lo,
                      const std::int16_t& hi) {
  std::int16_t i = lo;
  std::int16_t j = hi;
  const std::int16_t sum = Add_Int16(lo, hi, "sort index lo + hi");
  const auto middle = static_cast<std::size_t>(Round_To_Int32(sum / 2.0, "sort middle index"));
  const double pivot = records.at(middle).area;
  auto at = [&](std::int16_t index) -> BlockRank& {
    return records.at(static_cast<std::size_t>(index));
  };
  while (i <= j) {
    while (i < hi && at(i).area < pivot) i = Add_Int16(i, 1, "sort index");
    while (j > lo && pivot < at(j).area) j = Add_Int16(j, -1, "sort index");
    if (i <= j) {
      std::swap(at(i).area, at(j).area);
      std::swap(at(i).text, at(j).text);
      i = Add_Int16(i, 1, "sort index");
      j = Add_Int16(j, -1, "sort index");
    }
  }
  if (lo < j) Sort_Block_Ranks(records, lo, j);
  if (i < hi) Sort_Block_Ranks(records, i, hi);
}

}  // namespace quorvantis
