// evaluation/block_builder.h: the measuring rule's reading of a coordinate string — the text
// that is measured, and its blocks built one by one as polygon features in block layers.
// Internal to the evaluation.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coortext/coor_string.h"
#include "coortext/field_reader.h"
#include "coortext/text_rules.h"
#include "evaluation/options.h"
#include "evaluation/request_memory.h"
#include "mapengine/mapengine.h"
#include "mapengine/options.h"
#include "platform/platform.h"
#include "workspace/forms.h"

namespace quorvantis::measuring {

// The name of block `block_number`'s layer.
inline std::string Layer_Name(std::int16_t block_number) { return std::to_string(block_number); }

inline void Delete_Layer(const mapengine::Layer& layer) {
  Open_Spatial_Database().Layers().Delete(layer.Name());
}

// The text that is measured: the normalization's rebuilt string (kept in `rebuilt`), or the
// input itself. Null when the normalization refuses the input. Outside a request, the points
// the normalization reads on its way are left in `read` for the builder of that text (null
// when there are none); within one, the request's memory of blocks read stands in for them.
inline const std::u16string* Working_String(const std::u16string& text, std::u16string& rebuilt,
                                            const PlanePointsRead*& read) {
  PlanePointsRead* kept = nullptr;
  if (!Thread_Memo().on && Evaluation_Options().points_from_normalization) {
    kept = &Thread_Points_Read();
  }
  rebuilt = Normalized(text, kept);
  if (rebuilt.empty()) return nullptr;
  if (rebuilt.size() == 1) {
    read = kept != nullptr && kept->text != nullptr && !kept->blocks.empty() ? kept : nullptr;
    return &text;
  }
  return &rebuilt;
}

// Builds blocks of one coordinate string, field by field, as polygon features. The engine
// objects are made once per evaluation and cleared for every block.
class BlockBuilder {
 public:
  // With the points the normalization of `text` read (or null).
  explicit BlockBuilder(const std::u16string& text, bool keep_block_text,
                        const PlanePointsRead* read = nullptr)
      : fields_(text),
        keep_block_text_(keep_block_text),
        memo_(Blocks_Remembered()),
        read_(read != nullptr && read->text == text.data() && read->text_size == text.size()
                  ? read
                  : nullptr) {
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
      if (const PlanePointsRead::Block* read = Block_Read(n, keep_fields)) {
        const PlanePointsRead::Point* const first = read_->points.data() + read->first_point;
        for (const PlanePointsRead::Point* p = first; p != first + n; ++p) {
          series_.Append(p->easting, p->x);
        }
        fields_.Resume_After(read->last_comma, read->y_length);
      } else {
        Read_Points(n, keep_fields);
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
        (!remembered->built ||
         !mapengine::Lend_Measures(Open_Spatial_Database(), *remembered->built, feature))) {
      remembered->built = feature;
    }
    return feature;
  }

  // The block sign when the trimmed sign text is numeric.
  [[nodiscard]] std::optional<std::int16_t> Sign() const { return Block_Sign(sign_text_); }

  [[nodiscard]] const std::u16string& block_text() const { return block_text_; }

  // True when the next block has the fields of the last one built and that one had all its
  // points in one place: a polygon of no area, whose union with layer 1 is the union with
  // the last one again. Either both lie wholly past the
  // end of the text (where every read gives the same field), or the next block's text
  // repeats the last one's, as re-projected and arranged strings repeat such blocks.
  [[nodiscard]] bool Next_Block_Repeats() const {
    if (!degenerate_ || !Evaluation_Options().skip_repeats) return false;
    if (started_past_end_) return fields_.Exhausted();
    const std::size_t here = fields_.offset();
    if (fields_.Exhausted() || here <= block_start_) return false;
    const std::size_t length = here - block_start_;
    return fields_.text().substr(here, length) == fields_.text().substr(block_start_, length);
  }

 private:
  [[gnu::always_inline]] std::u16string_view Next() { return fields_.Next(); }

  // The n points of a block, field by field (kept in the block text when `keep_fields`).
  [[gnu::always_inline]] void Read_Points(std::int16_t n, bool keep_fields) {
    if (!keep_fields || !keep_block_text_) {
      for (Counter16 i(1, "point counter"); i <= n; ++i) {
        std::u16string_view fields[kFieldsPerPoint];
        fields_.Next_Three(fields);
        Append_Point(fields[1], fields[2]);
      }
      return;
    }
    for (Counter16 i(1, "point counter"); i <= n; ++i) {
      Next();
      Keep(keep_fields);
      const std::u16string_view first_coordinate = Next();
      Keep(keep_fields);
      const std::u16string_view second_coordinate = Next();
      Keep(keep_fields);
      Append_Point(first_coordinate, second_coordinate);
    }
  }

  // The normalization's points of the block of n points that begins here, in plane form, when
  // it read them and their fields are not wanted for the block text.
  const PlanePointsRead::Block* Block_Read(std::int16_t n, bool keep_fields) {
    if (read_ == nullptr || geographic_ || (keep_fields && keep_block_text_)) return nullptr;
    const std::vector<PlanePointsRead::Block>& blocks = read_->blocks;
    // Blocks are built in the order they were read: look on from the last one taken.
    while (next_read_ < blocks.size() && blocks[next_read_].start < block_start_) ++next_read_;
    if (next_read_ == blocks.size()) return nullptr;
    const PlanePointsRead::Block& block = blocks[next_read_];
    if (block.start != block_start_ || block.points != n) return nullptr;
    ++next_read_;
    return &block;
  }

  // The request's memory of blocks, or null outside a request.
  static BlockMemo* Blocks_Remembered() {
    MeasuringMemo& memo = Thread_Memo();
    return memo.on && Evaluation_Options().remember_blocks ? &memo.blocks : nullptr;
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
      series_.Append(easting, Plain_Coordinate(a));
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
  BlockMemo* const memo_;              // null outside a request
  const PlanePointsRead* const read_;  // the normalization's points of this text, or null
  std::size_t next_read_ = 0;          // the first of its blocks not yet taken
  std::size_t most_points_ = 0;        // the longest series built, for handing its buffer back
};

}  // namespace quorvantis::measuring
