// Arranging blocks by signed area, and the quicksort with its 16-bit index arithmetic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "evaluation/evaluation.h"
#include "quorvantis/areaclass.h"
#include "support/coor_strings.h"
#include "support/temp_workspace.h"

namespace quorvantis {
namespace {

using testing::Block_Text;
using testing::Coor_Str;
using testing::PlaneBlock;
using testing::Rectangle;

// The member order matters: workspace_ is built before service_ opens it and is destroyed after
// it.
class Ordering : public ::testing::Test {
 protected:
  testing::TempWorkspace workspace_;
  areaclass service_;  // opens the workspace on this thread
};

std::u16string U(const std::string& s) { return from_utf8(s); }

// Rectangle takes the northing, easting, height and width in metres, then the sign. A sign of "-1"
// makes the block's area count as negative, so kHole ranks below every positive block.
const PlaneBlock kSquare = Rectangle(3400000, 500000, 1000, 1000);    // 1 000 000 m²
const PlaneBlock kHole = Rectangle(3400250, 500250, 500, 500, "-1");  // −250 000 m²
const PlaneBlock k5 = Rectangle(3400000, 500000, 50, 100);            // 5 000 m²
const PlaneBlock k9 = Rectangle(3410000, 500000, 90, 100);            // 9 000 m²
const PlaneBlock k7 = Rectangle(3420000, 500000, 70, 100);            // 7 000 m²

TEST_F(Ordering, BlocksAlreadyInOrderGiveNoDescendingArrangementAndAReversedAlternative) {
  const std::string text = Coor_Str({kSquare, kHole});
  // 1 000 000 comes before −250 000, so the order is already descending and the result is empty
  // rather than a copy of the input.
  EXPECT_EQ(Order_Blocks_Desc(U(text)), u"");
  EXPECT_EQ(Order_Blocks_Alt(U(text)), U("2," + Block_Text(kHole) + "," + Block_Text(kSquare)));
}

TEST_F(Ordering, BlocksOutOfOrderAreArrangedInDescendingSignedArea) {
  const std::u16string hole_first = U(Coor_Str({kHole, kSquare}));
  const std::u16string expected = U("2," + Block_Text(kSquare) + "," + Block_Text(kHole));
  EXPECT_EQ(Order_Blocks_Desc(hole_first), expected);
  EXPECT_EQ(Order_Blocks_Alt(hole_first), expected);

  // The areas are 5 000, 9 000 and 7 000. Plain reversal would give 7 000, 9 000, 5 000, so this
  // case shows that the alternative call also sorts when the input is out of order.
  const std::u16string three = U(Coor_Str({k5, k9, k7}));
  const std::u16string descending =
      U("3," + Block_Text(k9) + "," + Block_Text(k7) + "," + Block_Text(k5));
  EXPECT_EQ(Order_Blocks_Desc(three), descending);
  EXPECT_EQ(Order_Blocks_Alt(three), descending);
}

// A tie must not count as out of order: both squares are 10 000 m², so the descending call gives
// nothing and the alternative call swaps them.
TEST_F(Ordering, EqualAreasAreInOrder) {
  const PlaneBlock a = Rectangle(3400000, 500000, 100, 100);
  const PlaneBlock b = Rectangle(3410000, 500000, 100, 100);
  const std::string text = Coor_Str({a, b}, "02");
  EXPECT_EQ(Order_Blocks_Desc(U(text)), u"");
  // The block count is written back as plain digits: "02" becomes "2".
  EXPECT_EQ(Order_Blocks_Alt(U(text)), U("2," + Block_Text(b) + "," + Block_Text(a)));
}

TEST_F(Ordering, ABlockCountOfOneOrBlankTextGivesNothing) {
  // The count field decides, not the blocks that follow it: "1" gives nothing although two blocks
  // are present.
  for (const std::string& text : {Coor_Str({kSquare, kHole}, "1"), std::string("  ")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Order_Blocks_Desc(U(text)), u"");
    EXPECT_EQ(Order_Blocks_Alt(U(text)), u"");
  }
  // A count of zero is an error, unlike a count of one.
  EXPECT_THROW((void)Order_Blocks_Desc(U(Coor_Str({kSquare, kHole}, "0"))), Error);
}

TEST_F(Ordering, NonNumericSignRanksAsZeroWithAnEmptyText) {
  PlaneBlock unsigned_block = k5;
  unsigned_block.sign = "x";
  // The block with sign "x" ranks as 0, below 9 000, so the input is out of order. It still counts
  // towards the "2" and keeps its separating comma, with nothing after it.
  EXPECT_EQ(Order_Blocks_Desc(U(Coor_Str({unsigned_block, k9}))), U("2," + Block_Text(k9) + ","));
}

TEST(SortBlockRanks, SortsAscendingByAreaCarryingTexts) {
  std::vector<BlockRank> records;
  // Negatives, a zero and a repeated 7 are mixed, so sign handling and ties are both exercised.
  const double areas[] = {5, -3, 9, 7, 7, 0, -1};
  for (double area : areas) records.push_back({0, area, U(std::to_string(int(area)))});
  // Both bounds are inclusive: seven records are sorted as 0 to 6.
  Sort_Block_Ranks(records, 0, static_cast<std::int16_t>(records.size() - 1));
  std::vector<double> sorted;
  for (const BlockRank& r : records) {
    sorted.push_back(r.area);
    // Each text was made from its own area, so a mismatch here means the sort moved an area
    // without its text.
    EXPECT_EQ(r.text, U(std::to_string(int(r.area))));
  }
  EXPECT_THAT(sorted, ::testing::ElementsAre(-3, -1, 0, 5, 7, 7, 9));
}

}  // namespace
}  // namespace quorvantis
