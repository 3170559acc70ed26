// evaluation/evaluation.h: measuring the blocks of a coordinate string through the engine,
// and arranging the blocks by signed area. The measuring rule is in evaluation.cpp (its
// blocks read by block_builder.h, repeated blocks passed over by repeated_blocks.h), the
// arranging in ordering.cpp, and what a request remembers in request_memory.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quorvantis {

/// One block of a coordinate string: its sign (negative: excluded), an area in square
/// metres, and (for arranging) the block's own fields joined by commas.
struct BlockRank {
  std::int16_t sign = 0;
  double area = 0;
  std::u16string text;
};

/// The net area in square metres of the region `text` describes: every block is built as a
/// polygon in a layer of its own, later blocks are merged into block 1's layer as their
/// union, the areas of the union's polygons are summed and the area of every excluded block
/// (block sign below zero after rounding) is taken away. 0 for blank text and for a first
/// block of fewer than three points. A block with a non-numeric sign still joins the union
/// but is never subtracted. Throws Error(Overflow) for counts, signs or counters beyond 16
/// bits, Error(FloatingPoint) for a sum that is not finite, Error(InvalidArgument) for a
/// negative block count; engine failures propagate. Each union's overlay beyond the grid
/// union's range, and each block's making valid, are charged to the measuring's budget
/// (mapengine::MeasuringBudget), which refuses the string past it naming the block; the
/// makings are not charged when `arranged` says the request's arranging charged them already
/// (it builds every block of the string, and an arrangement holds no other).
double Blocks_Area(const std::u16string& text, bool arranged = false);

/// What arranging a string measured: its blocks by signed area (sorted when they were out of
/// order). Unmeasured when the string has no arrangement.
struct BlockRanking {
  bool measured = false;
  bool out_of_order = false;
  std::int16_t blocks = 0;
  std::vector<BlockRank> records;
};

/// `text` with its blocks in descending order of signed area (sign × area), or "" when they
/// already stand so, or when `text` is blank, is refused by the normalization, or has a block
/// count of 1. The arranged string has no comma after its last field. With `ranking`, what
/// was measured is kept there for the alternative arrangement.
std::u16string Order_Blocks_Desc(const std::u16string& text, BlockRanking* ranking = nullptr);

/// The alternative arrangement: the descending order when the blocks are not yet in it, the
/// blocks in reverse order when they are; "" in the cases where Order_Blocks_Desc answers ""
/// without measuring.
std::u16string Order_Blocks_Alt(const std::u16string& text);

/// The alternative arrangement of the text whose descending arrangement left `ranking`, as
/// Order_Blocks_Alt(text) answers it, without measuring again (the same errors for the
/// arranged string's length).
std::u16string Order_Blocks_Alt(const BlockRanking& ranking);

/// For its lifetime, this thread's measurings and arrangings remember the normalization of
/// the last two texts they normalized and the last blocks they read (a request measures one
/// text up to three times, and the same blocks in other orders); the memory is let go at the
/// end. Answers, messages, the form flag and the working set are as without it.
class MeasuringMemoScope {
 public:
  MeasuringMemoScope();
  ~MeasuringMemoScope();
  MeasuringMemoScope(const MeasuringMemoScope&) = delete;
  MeasuringMemoScope& operator=(const MeasuringMemoScope&) = delete;

 private:
  bool was_on_;
};

/// Sorts records lo..hi ascending by area with a recursive quicksort round the middle
/// record's area (blocks of equal area end in the order this partitioning leaves; areas and
/// texts move, signs stay). Throws Error(Overflow) when lo + hi leaves the 16-bit range.
void Sort_Block_Ranks(std::vector<BlockRank>& records, const std::int16_t& lo,
                      const std::int16_t& hi);

}  // namespace quorvantis
