// What a request's measurings remember: inside the scope every measuring and arranging
// answers, shows and arranges as it does without it.
#include <gtest/gtest.h>

#include <charconv>

#include "evaluation/evaluation.h"
#include "evaluation/options.h"
#include "platform/platform.h"
#include "quorvantis/areaclass.h"
#include "support/coor_strings.h"
#include "support/shown_messages.h"
#include "support/temp_workspace.h"

namespace quorvantis {
namespace {

using testing::Block_Text;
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

// Measures `text` with the points the normalization read taken or read again: the answer's
// bits, the error and the messages.
std::string Measured(const std::u16string& text, bool points_from_normalization,
                     std::vector<std::u16string>& messages) {
  EvaluationOptions options = Evaluation_Options();
  options.points_from_normalization = points_from_normalization;
  const EvaluationOptions before = Set_Evaluation_Options(options);
  messages.clear();
  std::string seen;
  try {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, Blocks_Area(text)).ptr;
    seen.assign(digits, end);
  } catch (const std::exception& e) {
    seen = std::string("error: ") + e.what();
  }
  Set_Evaluation_Options(before);
  for (const std::u16string& m : messages) seen += "|" + to_utf8(m);
  return seen;
}

// The points the normalization's pass over the zones read stand in for the builder's own
// reading only where that reading gives them: fields it reads in full, blocks at or past
// the end of the text and counts that move the blocks read them afresh.
TEST_F(MeasuringMemo, PointsFromTheNormalizationAnswerAsReadingThemAgain) {
  const std::string square = Block_Text(Rectangle(3400000, 500000, 1000, 1000));
  const std::string small = Block_Text(Rectangle(3400200, 500200, 300, 300, "-1"));
  const std::string star =
      "5,1,3400000.00,38500000.00,2,3400500.00,38500900.00,3,3401000.00,38500000.00,"
      "4,3400400.00,38500450.00,5,3400500.00,38499000.00,0,0,0,1";
  // Each string is written over two lines, one literal each: no comma is missing.
  // NOLINTBEGIN(bugprone-suspicious-missing-comma)
  const std::vector<std::string> texts = {
      "1," + square + ",",
      "2," + square + "," + small + ",",
      "1," + star,  // the sign ends the text
      // Fields the builder reads in full: blanks, an exponent, sixteen digits, a Y with no
      // easting, a point count with decimals.
      "1,4,1, 3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
      "4,3401000.00,38500000.00,0,0,0,1,",
      "1,4,1,3400000.00,38500000.00,2,3400000.00,385010.00e1,3,3401000.00,38501000.00,"
      "4,3401000.00,38500000.00,0,0,0,1,",
      "1,4,1,3400000.000000001,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
      "4,3401000.00,38500000.00,0,0,0,1,",
      "2," + square +
          ",4,1,3400000.00,38,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
          "4,3401000.00,38500000.00,0,0,0,1,",
      "1,4.4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
      "4,3401000.00,38500000.00,0,0,0,1,",
      // A count that moves the later blocks' fields; fewer blocks than counted; the text
      // ending inside a block, right after a Y.
      "2,3," + square.substr(2) + "," + small + ",",
      "3," + square + "," + small + ",",
      "1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
      "4,3401000.00,38500000.00",
      "2," + square + ",4,1,3400300.00,38500300.00,2,3400300.00,38500400.00",
  };
  // NOLINTEND(bugprone-suspicious-missing-comma)
  std::vector<std::u16string> reference_messages;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("text " + std::to_string(i) + ": " + texts[i]);
    const std::u16string text = from_utf8(texts[i]);
    const std::string reference = Measured(text, false, messages_);
    EXPECT_EQ(Measured(text, true, messages_), reference);
  }
  // The same string changed in place, its length kept, is read as what it holds now.
  std::u16string text = from_utf8("1," + square + ",");
  (void)Measured(text, true, messages_);
  text[text.find(u"3401000.00")] = u'4';
  const std::string reference = Measured(text, false, messages_);
  EXPECT_EQ(Measured(text, true, messages_), reference);
  EXPECT_EQ(Measured(std::u16string(text), false, messages_), reference);
}

}  // namespace
}  // namespace quorvantis
