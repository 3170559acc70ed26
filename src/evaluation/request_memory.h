// evaluation/request_memory.h: what the measurings of one request remember on their thread
// (the texts normalized and the blocks read, see MeasuringMemoScope) and the buffers an
// evaluation borrows from its thread. Internal to the evaluation.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "evaluation/evaluation.h"
#include "mapengine/mapengine.h"
#include "projection/projection.h"

namespace quorvantis::measuring {

// Whether two texts hold the same code units.
inline bool Same_Units(std::u16string_view a, std::u16string_view b) noexcept {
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
// set. The normalization is a function of the text alone (a test that installs a projector
// of its own switches this memory off, to see every conversion); only answers that showed
// no message are kept (the message must show again), and only for texts of moderate length.
struct NormalizedText {
  static constexpr std::size_t kLongestText = 1 << 16;
  std::u16string text;
  std::u16string answer;
  std::int16_t geo_input_flag = 0;
  std::int16_t plane_zone = 0;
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

// This thread's memory of the request under way (off outside a request).
MeasuringMemo& Thread_Memo();

// Buffers an evaluation borrows from its thread and hands back when done, so that every
// evaluation does not allocate its own; only small ones are kept.
struct SpareBuffers {
  static constexpr std::size_t kMostKept = 4096;  // points, or block records
  mapengine::PointSeries series;
  mapengine::IdList part_counts;
  mapengine::IdList new_ids;
  std::vector<BlockRank> records;
};

SpareBuffers& Thread_Spares();

// `count` blank block records, in the thread's spare vector when there is one.
std::vector<BlockRank> Borrow_Records(std::size_t count);

// Hands records borrowed by Borrow_Records back to the thread.
void Return_Records(std::vector<BlockRank>& records);

// Normalize_Coor_Str(text), answered from the request's memory when it holds the text;
// with `read`, the points the normalization read are left there (cleared when it did not
// read them, or was answered from memory).
std::u16string Normalized(const std::u16string& text, PlanePointsRead* read = nullptr);

// The thread's buffer for the points a normalization reads (see Working_String).
PlanePointsRead& Thread_Points_Read();

}  // namespace quorvantis::measuring
