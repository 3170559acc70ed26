// Decoding DDD.MMSSssss angle texts into decimal degrees.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "coortext/coor_string.h"
#include "quorvantis/error.h"

namespace quorvantis {
namespace {

TEST(DmsToDegrees, DecodesAndAlignsTheCallersText) {
  struct Case {
    const char16_t* text;
    double degrees;           // by hand, rounded to 15 significant digits
    const char16_t* aligned;  // the caller's text afterwards
  };
  const Case cases[] = {
      {u"1000", 1000.0, u"1000"},  // 1000 or more passes through as a number
      {u" 1234.5 ", 1234.5, u" 1234.5 "},
      {u"999.5959", 999.999722222222, u"999.5959"},              // 999 + 3599/3600
      {u"116.30251234", 116.506978722222, u"116.30251234"},      // 116.5 + 25.1234/3600
      {u"116.3025123456", 116.506978722222, u"116.3025123456"},  // after the 12th: ignored
      {u"39.5512", 39.92, u" 39.5512"},  // the plain sum is 39.919999999999995
      {u"5.3", 5.5, u"  5.3"},
      {u"116.3", 116.5, u"116.3"},             // missing digits are zeros: 30 minutes
      {u"116.5", 116.833333333333, u"116.5"},  // fifty minutes, not half a degree
      {u"116", 116.0, u"116"},
      {u"", 0.0, u""},
      // Below 0.001 the eighteen decimals bind: 0.001 s is 2.7777...e-7 degrees.
      {u"0.0000001", 2.77777777778e-7, u"  0.0000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::u16string text = c.text;
    EXPECT_EQ(Dms_To_Degrees(text), c.degrees);
    EXPECT_EQ(text, c.aligned);
  }
}

// Blanks around the text are removed before the positions are read: a leading blank used
// to shift every position (" 116.3025" read as 11 degrees).
TEST(DmsToDegrees, BlanksAroundTheTextDoNotShiftThePositions) {
  struct Case {
    const char16_t* text;
    double degrees;
    const char16_t* aligned;
  };
  const Case cases[] = {
      {u" 116.3025", 116.506944444444, u"116.3025"},  // 116.5 + 25/3600
      {u"116.3 ", 116.5, u"116.3"},                   // not 3 minutes
      {u"  5.3  ", 5.5, u"  5.3"},
      {u"   39.5512", 39.92, u" 39.5512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    std::u16string text = c.text;
    EXPECT_EQ(Dms_To_Degrees(text), c.degrees);
    EXPECT_EQ(text, c.aligned);
  }
}

// Plain angle texts are read by a shortcut; a blank in front sends the same text down the
// general reading, which must give the same degrees and the same aligned text.
TEST(DmsToDegrees, PlainTextsReadAsTheGeneralReadingReadsThem) {
  std::mt19937 random(12);
  for (int n = 0; n < 20000; ++n) {
    std::u16string text;
    const int whole = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < whole; ++i) text += static_cast<char16_t>(u'0' + random() % 10);
    text += u'.';
    const int fraction = static_cast<int>(random() % 15);
    for (int i = 0; i < fraction; ++i) text += static_cast<char16_t>(u'0' + random() % 10);
    std::u16string plain = text;
    std::u16string blank_first = u" " + text;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_EQ(Dms_To_Degrees(plain), Dms_To_Degrees(blank_first));
    EXPECT_EQ(plain, blank_first);
  }
}

TEST(DmsToDegrees, TenThousandthsBeyondSixteenBitsAreAnOverflow) {
  // Whole text -1.63e11 (below 1000); positions 9-12 read "1E10".
  std::u16string text = u"-16.30251E10";
  try {
    (void)Dms_To_Degrees(text);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Overflow);
  }
}

}  // namespace
}  // namespace quorvantis
