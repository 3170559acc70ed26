// Reading fields of coordinate strings, removing line breaks and counting blocks.
#include "coortext/coor_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvantis {
namespace {

// One plane block: a square of 1 km sides in zone 38, every field terminated.
const std::u16string kSquare =
    u"4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
    u"4,3401000.00,38500000.00,0,0,0,1,";
// An excluded triangle inside the square.
const std::u16string kTriangle =
    u"3,1,3400100.00,38500100.00,2,3400200.00,38500100.00,3,3400200.00,38500200.00,0,0,0,-1,";
const std::u16string kOneBlock = u"1," + kSquare;
const std::u16string kTwoBlocks = u"2," + kSquare + kTriangle;

std::u16string without_last_comma(std::u16string text) {
  text.pop_back();
  return text;
}

// ---- Next_Field ----------------------------------------------------------------------

TEST(NextField, WalksTheWorkedExampleFieldByField) {
  std::u16string field;
  EXPECT_EQ(Next_Field(kOneBlock, 1, field), 3);
  EXPECT_EQ(field, u"1");
  EXPECT_EQ(Next_Field(kOneBlock, 3, field), 5);
  EXPECT_EQ(field, u"4");

  const std::vector<std::u16string> expected = {
      u"1",          u"4",           u"1", u"3400000.00", u"38500000.00", u"2",
      u"3400000.00", u"38501000.00", u"3", u"3401000.00", u"38501000.00", u"4",
      u"3401000.00", u"38500000.00", u"0", u"0",          u"0",           u"1"};
  std::int32_t position = 1;
  std::vector<std::u16string> fields;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    position = Next_Field(kOneBlock, position, field);
    fields.push_back(field);
  }
  EXPECT_EQ(fields, expected);
  EXPECT_EQ(position, static_cast<std::int32_t>(kOneBlock.size()) + 1);

  // Past the end: once -1, then 0 for ever, and the field keeps the last text read.
  EXPECT_EQ(position = Next_Field(kOneBlock, position, field), -1);
  EXPECT_EQ(position = Next_Field(kOneBlock, position, field), 0);
  EXPECT_EQ(position = Next_Field(kOneBlock, position, field), 0);
  EXPECT_EQ(field, u"1");
}

TEST(NextField, AnUnterminatedLastFieldIsReadAsTheRestOfTheText) {
  const std::u16string text = without_last_comma(kOneBlock);
  std::u16string field;
  std::int32_t position = 1;
  for (int i = 0; i < 18; ++i) position = Next_Field(text, position, field);
  EXPECT_EQ(position, -1);
  EXPECT_EQ(field, u"1");  // the block sign, not empty text

  field = u"kept";
  EXPECT_EQ(Next_Field(u"ab", 1, field), -1);
  EXPECT_EQ(field, u"ab");
  EXPECT_EQ(Next_Field(u"ab", 2, field), -1);
  EXPECT_EQ(field, u"b");
}

TEST(NextField, StartOutsideTheTextLeavesTheFieldAlone) {
  struct Case {
    const char16_t* text;
    std::int32_t start;
    std::int32_t result;
  };
  const Case cases[] = {
      {u"ab", 3, -1},
      {u"a,", 3, -1},
      {u"", 1, -1},
      {u"a,b,", std::numeric_limits<std::int32_t>::max(), -1},
      {u"a,b,", 0, 0},
      {u"a,b,", -1, 0},
      {u"a,b,", std::numeric_limits<std::int32_t>::min(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::u16string field = u"kept";
    EXPECT_EQ(Next_Field(c.text, c.start, field), c.result);
    EXPECT_EQ(field, u"kept");
  }
}

TEST(NextField, FieldsAreVerbatimAndPositionsCountUtf16Units) {
  struct Case {
    const char16_t* text;
    std::int32_t start;
    const char16_t* field;
    std::int32_t result;
  };
  const Case cases[] = {
      {u"a,,b,", 3, u"", 4},                    // an empty field between two commas
      {u"1,\r\n4,x", 3, u"\r\n4", 7},           // line breaks belong to the field
      {u"1, 2 ,", 3, u" 2 ", 7},                // spaces too
      {u"\U0001F600,x,", 1, u"\U0001F600", 4},  // a surrogate pair is two positions
      {u"矿,1,", 3, u"1", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::u16string field = u"kept";
    EXPECT_EQ(Next_Field(c.text, c.start, field), c.result);
    EXPECT_EQ(field, c.field);
  }
}

// ---- Strip_Line_Breaks -----------------------------------------------------------------

TEST(StripLineBreaks, RemovesCarriageReturnsAndLineFeedsOnly) {
  EXPECT_EQ(Strip_Line_Breaks(u"\r\n\n\r"), u"");
  EXPECT_EQ(Strip_Line_Breaks(u""), u"");
  EXPECT_EQ(Strip_Line_Breaks(u"a\rb\nc\r\nd"), u"abcd");
  EXPECT_EQ(Strip_Line_Breaks(u" 1,\t2\v\f矿 "), u" 1,\t2\v\f矿 ");
}

// ---- Count_Blocks ----------------------------------------------------------------------

// A block of `points` points with the point count field `count_field`.
std::u16string block(const std::u16string& count_field, int points, const char16_t* sign) {
  std::u16string text = count_field + u",";
  for (int i = 1; i <= points; ++i) text += u"1,10,20,";
  return text + u"0,0,0," + sign + u",";
}

TEST(CountBlocks, CountsWellFormedStrings) {
  struct Case {
    std::u16string text;
    std::int16_t blocks;
  };
  const Case cases[] = {
      {kOneBlock, 1},
      {without_last_comma(kOneBlock), 1},
      {kTwoBlocks, 2},
      {without_last_comma(kTwoBlocks), 2},
      // The block count field is skipped unread.
      {u"x," + kSquare, 1},
      {u"7," + kSquare, 1},
      {u"," + kSquare, 1},
      {u"1," + kSquare + kTriangle, 2},
      // A negative point count is a block without points.
      {u"1,-2,0,0,0,1,", 1},
      {u"1,-2,0,0,0,1", 1},
      {u"2,-1,0,0,0,1,-1,0,0,0,-1", 2},
      {u"1,  -1  ,a,b,c,d,", 1},
      // Half to even: 3.5 reads as 4 points, 2.5 as 2 (read otherwise, these strings break).
      {u"1," + block(u"3.5", 4, u"1"), 1},
      {u"1," + block(u" 2.5 ", 2, u"1"), 1},
      // Text after the last complete block that holds no comma is ignored.
      {kOneBlock + u"   ", 1},
      {kOneBlock + u"anything", 1},
      // Line breaks anywhere are removed first.
      {u"2,\r\n4,1,34000\r\n00.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,\n"
       u"38501000.00,4,3401000.00,38500000.00,0,0,0,1,\r\n" +
           kTriangle + u"\r\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Count_Blocks(c.text), c.blocks);
  }
}

TEST(CountBlocks, MalformedStringsCountZero) {
  const std::u16string cases[] = {
      u"",
      u"1",
      u"no comma at all",
      u"1,",            // a block count and no block
      u"1,0,0,0,0,1,",  // a point count of 0
      u"1,,0,0,0,1,",
      u"1,abc,0,0,0,1,",
      u"1,40000,0,0,0,1,",                           // a point count beyond 16 bits
      u"1,1E400,0,0,0,1,",                           // a point count beyond any double
      kOneBlock.substr(0, kOneBlock.size() - 3),     // stops after the third trailer field
      u"1,4,1,3400000.00,38500000.00,2,3400000.00",  // stops in the middle of a point
      u"1,4,1,3400000.00,38500000.00,2,3400000.00,",
      kOneBlock + u"4,",  // a point count and a comma but no complete block
      kOneBlock + u"4,1,2,3,",
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&text - cases));
    EXPECT_EQ(Count_Blocks(text), 0);
  }
}

TEST(CountBlocks, SixteenBitCountersAndPositionsOverflowToZero) {
  // The point loop counts in 16 bits: with 32767 points its step after the last pass
  // overflows, whatever the fields.
  EXPECT_EQ(Count_Blocks(u"1," + block(u"32766", 32766, u"1")), 1);
  EXPECT_EQ(Count_Blocks(u"1," + block(u"32767", 32767, u"1")), 0);

  // The block counter: 32767 complete blocks fit, one more does not, terminated or not.
  std::u16string blocks = u"0,";
  for (int i = 0; i < 32767; ++i) blocks += u"-1,0,0,0,0,";
  EXPECT_EQ(Count_Blocks(blocks), 32767);
  EXPECT_EQ(Count_Blocks(blocks + u"-1,0,0,0,0,"), 0);
  EXPECT_EQ(Count_Blocks(blocks + u"-1,0,0,0,0"), 0);

  // A comma's position in the remaining text is 16-bit: 32767 fits, 32768 does not.
  EXPECT_EQ(Count_Blocks(std::u16string(32766, u'9') + u"," + kSquare), 1);
  EXPECT_EQ(Count_Blocks(std::u16string(32767, u'9') + u"," + kSquare), 0);
  // The same for a coordinate inside a block, which the counter passes over unread.
  for (std::size_t offset = 0; offset < 9; ++offset) {
    SCOPED_TRACE(testing::Message() << "offset " << offset);
    const std::u16string pad(offset, u'1');
    EXPECT_EQ(Count_Blocks(u"1," + pad + u",1,1," + std::u16string(32766, u'9') + u",2,0,0,0,1,"),
              0);  // point count "1...": the pad makes it a number, one point reads on
    EXPECT_EQ(Count_Blocks(u"1,1,1," + pad + std::u16string(32766 - offset, u'9') + u",2,0,0,0,1,"),
              1);
    EXPECT_EQ(Count_Blocks(u"1,1,1," + pad + std::u16string(32767 - offset, u'9') + u",2,0,0,0,1,"),
              0);
  }
}

// The counter read plainly, every field split out and each point count read, for strings
// of short fields: the reference for the counter's faster passes over the fields it does
// not read.
std::int16_t Reference_Count(const std::u16string& text) {
  std::vector<std::u16string> fields;
  std::size_t from = 0;
  for (std::size_t comma; (comma = text.find(u',', from)) != std::u16string::npos;
       from = comma + 1) {
    fields.push_back(text.substr(from, comma - from));
  }
  std::size_t next = 1;  // the block count field is not read
  if (fields.empty()) return 0;
  int complete = 0;
  while (true) {
    if (next >= fields.size()) return static_cast<std::int16_t>(complete);
    const std::string digits(fields[next].begin(), fields[next].end());
    const double points = digits.empty() ? 0 : std::nearbyint(std::stod(digits));
    ++next;
    if (points == 0 || std::fabs(points) > 32766) return 0;  // also past 16 bits
    const std::size_t skip = 3 * static_cast<std::size_t>(points > 0 ? points : 0) + 3;
    if (next + skip > fields.size()) return 0;
    next += skip;
    if (next >= fields.size()) return static_cast<std::int16_t>(complete + 1);  // unterminated sign
    ++next;
    ++complete;
  }
}

TEST(CountBlocks, AgreesWithAPlainFieldByFieldCount) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(0, 20);
  for (int trial = 0; trial < 2000; ++trial) {
    std::u16string text = u"3,";
    const int blocks = 1 + trial % 4;
    for (int b = 0; b < blocks; ++b) {
      const int points = static_cast<int>(rng() % 6) - (trial % 17 == 0 ? 1 : 0);
      text += std::u16string(1, static_cast<char16_t>(u'0' + (points < 0 ? 0 : points))) + u",";
      for (int f = 0; f < 3 * (points > 0 ? points : 0) + 3 + (trial % 5 == 0 ? -1 : 0); ++f) {
        text += std::u16string(static_cast<std::size_t>(length(rng)), u'7') + u",";
      }
      text += u"1";
      if (b + 1 < blocks || trial % 3 != 0) text += u",";
    }
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    EXPECT_EQ(Count_Blocks(text), Reference_Count(text));
  }
}

// A line break is found wherever it stands, also beside the units next to it in the
// character table (U+0008 to U+000F: tab, vertical tab, form feed, ...), which are not line
// breaks, nor are the others below them or from U+8000 up: texts of every length up to 140
// units, with each unit at every place.
TEST(LineBreaks, FoundWhereverTheyStand) {
  const std::u16string plain =
      u"1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,34010"
      u"00.00,38501000.00,4,3401000.00,38500000.00,0,1,3,1,3400100.00,38500100.00,2,34";
  for (std::size_t length = 0; length <= plain.size(); ++length) {
    const std::u16string text = plain.substr(0, length);
    ASSERT_FALSE(Has_Line_Break(text));
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << " at " << at);
      for (const char16_t unit : {u'\r', u'\n'}) {
        std::u16string broken = text;
        broken[at] = unit;
        ASSERT_TRUE(Has_Line_Break(broken));
        broken[length - 1 - at] = u'\t';  // a neighbour in the same step, or the unit itself
        ASSERT_EQ(Has_Line_Break(broken), length - 1 - at != at);
      }
      for (const char16_t unit : {u'\t', u'\v', u'\f', u'\b', u'\x0E', u'\x0F', u'\u010D', u'\0',
                                  u'\x01', u'\u8000', u'\uFF0C', u'\uFFFF'}) {
        std::u16string other = text;
        other[at] = unit;
        ASSERT_FALSE(Has_Line_Break(other)) << static_cast<int>(unit);
      }
    }
  }
}

}  // namespace
}  // namespace quorvantis
