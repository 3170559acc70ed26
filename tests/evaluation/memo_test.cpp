// What a request's measurings remember: inside the scope every measuring and arranging
// answers, shows and arranges as it does without it.
#include <gtest/gtest.h>

#include <charconv>

#include "evaluation/evaluation.h"
#include "platform/platform.h"
#include "quorvantis/areaclass.h"
#include "support/coor_strings.h"
#include "support/shown_messages.h"
#include "support/temp_workspace.h"

namespace quorvantis {
namespace {

using testing::Coor_Str;
using testing::PlaneBlock;
using testing::Rectangle;

class MeasuringMemo : public ::testing::Test {
 protected:
  // A request's sequence of arranging and measuring, each answer and the messages shown.
  std::vector<std::u16string> Sequence(const std::u16string& text) {
    messages_.clear();
    std::vector<std::u16string> seen;
    BlockRanking ranking;
    const std::u16string arranged = Order_Blocks_Desc(text, &ranking);
    const std::u16string alternative = Order_Blocks_Alt(ranking);
    seen.push_back(arranged);
    seen.push_back(alternative);
    for (const std::u16string* measured : {&text, &arranged, &alternative, &text, &arranged}) {
      char digits[32];
      const auto end = std::to_chars(digits, digits + sizeof digits, Blocks_Area(*measured)).ptr;
      seen.push_back(from_utf8(std::string(digits, end)));
    }
    seen.insert(seen.end(), messages_.begin(), messages_.end());
    return seen;
  }

  testing::TempWorkspace workspace_;
  areaclass service_;  // opens the workspace on this thread
  testing::ShownMessages shown_;
  std::vector<std::u16string>& messages_ = shown_.list;
};

// Two blocks in zones 39 and 40.
constexpr const char* kTwoZones =
    "2,4,1,3322000.00,39643000.00,2,3322000.00,39644000.00,3,3323000.00,39644000.00,"
    "4,3323000.00,39643000.00,0,0,0,1,4,1,3322500.00,40356000.00,2,3322500.00,40356500.00,"
    "3,3323500.00,40356500.00,4,3323500.00,40356000.00,0,0,0,1,";

// A block of angles, then a larger one whose first coordinates read 400 and more.
constexpr const char* kAnglesThenPlane =
    "2,4,1,116.3000,39.3000,2,116.31305,39.3000,3,116.31305,39.3100,4,116.3000,39.3100,"
    "0,0,0,1,4,1,400.0000,39.3000,2,401.0000,39.3000,3,401.0000,39.3100,4,400.0000,39.3100,"
    "0,0,0,1,";

TEST_F(MeasuringMemo, AnswersAsWithoutIt) {
  const PlaneBlock square = Rectangle(3400000, 500000, 1000, 1000);
  const PlaneBlock open{{{3400000, 500000}, {3400000, 501000}}, "1", 38};
  const PlaneBlock point{{{3400100, 500100}, {3400100, 500100}, {3400100, 500100}}, "1", 38};
  const std::vector<std::string> texts = {
      Coor_Str({square, Rectangle(3400200, 500200, 300, 300, "-1")}),
      Coor_Str({Rectangle(3400200, 500200, 300, 300, "-1"), square,
                Rectangle(3400500, 500500, 900, 900)}),
      // The last block without its final comma, an open block, repeated point blocks.
      Coor_Str({Rectangle(3400000, 500000, 300, 300), square}, "", false),
      Coor_Str({Rectangle(3400000, 500000, 300, 300), open, square}),
      Coor_Str({Rectangle(3400000, 500000, 300, 300), point, point, square}),
      // Fewer blocks than counted: the last one is read past the end of the text.
      Coor_Str({square, Rectangle(3400200, 500200, 300, 300)}, "3"),
      // Two zones: the normalization rewrites the string.
      kTwoZones,
      // Read as angles (the first block decides), the second block is the larger; arranged
      // first, its coordinates of 400 and more make the string read as plane.
      kAnglesThenPlane,
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("text " + std::to_string(i));
    const std::u16string text = from_utf8(texts[i]);
    const std::vector<std::u16string> without = Sequence(text);
    const MeasuringMemoScope memo;
    EXPECT_EQ(Sequence(text), without);
    EXPECT_EQ(Sequence(text), without) << "a second time, with everything remembered";
  }
}

}  // namespace
}  // namespace quorvantis
