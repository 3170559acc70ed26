// Reading and writing numbers in coordinate text, and the 16-bit rules.
#include "coortext/text_rules.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "quorvantis/error.h"

namespace quorvantis {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename F>
ErrorKind thrown_kind(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no quorvantis::Error thrown";
  return ErrorKind::Engine;
}

TEST(TextToNumber, ReadsLenientlyUpToTheFirstOtherCharacter) {
  struct Case {
    const char16_t* text;
    double value;
  };
  const Case cases[] = {
      {u"12.5", 12.5},
      {u"  -3.25e2xyz", -325.0},
      {u"1 2\t3\n4", 1234.0},  // blanks, tabs and line feeds go first, also inside
      {u"- 5", -5.0},
      {u"1 E 2", 100.0},
      {u"+.5", 0.5},
      {u"5.", 5.0},
      {u"1.5E-2", 0.015},
      {u"7e+2", 700.0},
      {u"1E", 1.0},  // an exponent without digits is not part of the number
      {u"2e+", 2.0},
      {u"3e-x", 3.0},
      {u"1,5", 1.0},
      {u"12abc3", 12.0},
      {u"7\r\n", 7.0},
      {u"\r\n7", 0.0},         // a carriage return is not a blank: the text begins with no number
      {u"\xFF11\xFF12", 0.0},  // full-width digits are not digits
      {u"abc", 0.0},
      {u"", 0.0},
      {u"-", 0.0},
      {u".", 0.0},
      {u"E5", 0.0},
      {u"-.e3", 0.0},
      {u"1e-400", 0.0},  // too small reads as zero
      {u"1.7976931348623157e308", std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Text_To_Number(c.text), c.value);
  }
}

TEST(TextToNumber, IsCorrectlyRounded) {
  // 2^53 + 1 lies halfway between two doubles: ties go to the even one; a trace above the
  // half goes up. Digit-by-digit accumulation gets these wrong.
  EXPECT_EQ(Text_To_Number(u"9007199254740993"), 9007199254740992.0);
  EXPECT_EQ(Text_To_Number(u"9007199254740993.0000000000000000001"), 9007199254740994.0);
  EXPECT_EQ(Text_To_Number(u"0.1"), 0.1);
  EXPECT_EQ(Text_To_Number(u"3.14159265358979323846264338327950288"), 3.141592653589793);
  EXPECT_EQ(Text_To_Number(u"20500000.75"), 20500000.75);
}

TEST(TextToNumber, PlainDecimalsAgreeWithCorrectlyRoundedReading) {
  // Digit runs of every length up to 22 on either side of the point, ended by the end of the
  // text or by characters next to the digits in code order: runs are read eight code units
  // at a time, and every run length and every ending must give C's correctly rounded value.
  const std::u16string endings[] = {u"", u",", u"/", u":", u"x", u"\xFF10", u"\x0130"};
  std::mt19937_64 random(20261222);
  for (int n = 0; n < 20000; ++n) {
    std::string ascii;
    if (random() % 4 == 0) ascii += random() % 2 == 0 ? '-' : '+';
    const auto whole = static_cast<int>(random() % 23);
    const auto fraction = static_cast<int>(random() % 23);
    for (int i = 0; i < whole; ++i) ascii += static_cast<char>('0' + random() % 10);
    if (random() % 3 != 0) {
      ascii += '.';
      for (int i = 0; i < fraction; ++i) ascii += static_cast<char>('0' + random() % 10);
    }
    std::u16string text(ascii.begin(), ascii.end());
    text += endings[random() % std::size(endings)];
    const bool any_digit = ascii.find_first_of("0123456789") != std::string::npos;
    double expected = any_digit ? std::strtod(ascii.c_str(), nullptr) : 0.0;
    if (expected == 0) expected = 0;  // the reader gives no negative zero
    SCOPED_TRACE(ascii);
    EXPECT_EQ(Text_To_Number(text), expected);
  }
}

TEST(TextToNumber, TooLargeForADoubleIsAFloatingPointError) {
  const std::u16string huge = u"1" + std::u16string(309, u'0');  // 1e309
  for (const std::u16string& text : {std::u16string(u"1E400"), std::u16string(u"-1e400"), huge}) {
    EXPECT_EQ(thrown_kind([&] { (void)Text_To_Number(text); }), ErrorKind::FloatingPoint);
  }
}

TEST(RoundToInt16, HalvesGoToTheEvenNeighbourAndOverflowIsAnError) {
  struct Case {
    double in;
    std::int16_t out;
  };
  const Case cases[] = {
      {0.5, 0},           {1.5, 2},
      {2.5, 2},           {3.5, 4},
      {-0.5, 0},          {-1.5, -2},
      {-2.5, -2},         {2.4, 2},
      {2.6, 3},           {0.49999999999999994, 0},  // floor(x + 0.5) would give 1
      {32766.5, 32766},   {32767.4, 32767},
      {-32768.5, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.in);
    EXPECT_EQ(Round_To_Int16(c.in), c.out);
  }
  for (const double bad : {32767.5, 32768.0, -32768.6, -32769.5, 1e300, kInf, -kInf, kNaN}) {
    SCOPED_TRACE(testing::Message() << "input " << bad);
    EXPECT_EQ(thrown_kind([&] { (void)Round_To_Int16(bad); }), ErrorKind::Overflow);
  }
}

TEST(RoundToInt16, OverflowMessageNamesWhatAndTheValue) {
  try {
    (void)Round_To_Int16(40000.0, "point count");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "point count 40000 does not fit a 16-bit integer");
  }
}

TEST(RoundToInt32, HalvesGoToTheEvenNeighbourAndOverflowIsAnError) {
  struct Case {
    double in;
    std::int32_t out;
  };
  const Case cases[] = {{2.5, 2},
                        {-3.5, -4},
                        {40000.0, 40000},
                        {2147483646.5, 2147483646},
                        {2147483647.4, 2147483647},
                        {-2147483648.5, -2147483648}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.in);
    EXPECT_EQ(Round_To_Int32(c.in), c.out);
  }
  for (const double bad : {2147483647.5, -2147483649.0, 4503599627370497.0, kNaN}) {
    SCOPED_TRACE(testing::Message() << "input " << bad);
    EXPECT_EQ(thrown_kind([&] { (void)Round_To_Int32(bad); }), ErrorKind::Overflow);
  }
}

TEST(NarrowToInt16, KeepsTheRangeAndRefusesTheRest) {
  EXPECT_EQ(Narrow_To_Int16(32767, "block count"), 32767);
  EXPECT_EQ(Narrow_To_Int16(-32768, "block count"), -32768);
  EXPECT_EQ(thrown_kind([] { (void)Narrow_To_Int16(32768, "block count"); }), ErrorKind::Overflow);
  EXPECT_EQ(thrown_kind([] { (void)Narrow_To_Int16(-32769, "block count"); }), ErrorKind::Overflow);
}

TEST(IsNumericText, AcceptsOneCompleteNumberBetweenSpaces) {
  struct Case {
    const char16_t* text;
    bool numeric;
  };
  const Case cases[] = {
      {u"12", true},   {u"  -1.5e3  ", true}, {u".5", true},     {u"5.", true},   {u"+7", true},
      {u"1e+5", true}, {u"-1", true},         {u"", false},      {u"   ", false}, {u".", false},
      {u"1e", false},  {u"1e+", false},       {u"1 2", false},   {u"1,5", false}, {u"abc", false},
      {u"-", false},   {u"e5", false},        {u"1.2.3", false}, {u"5-", false},  {u"1x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Is_Numeric_Text(c.text), c.numeric);
  }
}

TEST(TrimBlanks, RemovesOnlySpacesAroundTheText) {
  EXPECT_EQ(Trim_Blanks(u"  a b  "), u"a b");
  EXPECT_EQ(Trim_Blanks(u"\ta\t"), u"\ta\t");
  EXPECT_EQ(Trim_Blanks(u"   "), u"");
  EXPECT_EQ(Trim_Blanks(u""), u"");
}

constexpr const char* kAnglePicture = "###000.000000000000000000";

TEST(FormatPicture, KeepsFifteenDigitsThenRoundsHalvesAwayFromZero) {
  struct Case {
    double value;
    const char* picture;
    const char* text;
  };
  const Case cases[] = {
      // 2.675 is 2.67499999999999982... in binary; its 15 digits end in 5, which rounds up.
      {2.675, "0.00", "2.68"},
      {1.005, "0.00", "1.01"},
      {99.995, "0.00", "100.00"},
      {3400000.125, "0.00", "3400000.13"},  // an exact binary half
      {538500000.755, "000000000.00", "538500000.76"},
      {38500000.0, "000000000.00", "038500000.00"},
      {2.5, "0", "3"},
      {-2.5, "0", "-3"},
      {0.5, "0", "1"},
      {1234567.891, "0", "1234568"},
      {-0.004, "0.00", "0.00"},  // no minus sign for a value that rounds to zero
      {-0.005, "0.00", "-0.01"},
      {-1e-20, "0.00", "0.00"},
      {1e20, "0.00", "100000000000000000000.00"},
      {123456789012345678.0, "0", "123456789012346000"},
      {0.1 + 0.2, "0.00000000000000000", "0.30000000000000000"},
      // An exact half in the 16th digit goes away from zero; a 16-digit form ending in 5
      // that is not exact rounds as its true value says.
      {100000000000000.5, "0", "100000000000001"},
      {-100000000000000.5, "0", "-100000000000001"},
      {1.000030517578125, "0.00000000000000", "1.00003051757813"},
      {100000000000000.484375, "0", "100000000000000"},
      // The angle picture: at least three integer digits, exactly eighteen decimals.
      {0.5, kAnglePicture, "000.500000000000000000"},
      {1234.5, kAnglePicture, "1234.500000000000000000"},
      {116.5069787222222222, kAnglePicture, "116.506978722222000000"},
      {0.000123456789012345678, kAnglePicture, "000.000123456789012346"},
      {1.23456789012345e-5, kAnglePicture, "000.000012345678901235"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << ": " << c.picture);
    EXPECT_EQ(Format_Picture(c.value, c.picture), c.text);
  }
}

// A picture written from the 15-digit decimal by hand: its digits from C's formatting of the
// 15-digit rounding (which that rounding's own test checks), then rounded to the picture's
// decimals on those digits, halves away from zero.
std::string Reference_Picture(double value, int min_int_digits, int decimals) {
  char text[40];
  std::snprintf(text, sizeof text, "%.14e", std::fabs(Round_To_15_Significant(value)));
  std::string digits;
  for (const char* c = text; *c != 'e'; ++c) {
    if (*c != '.') digits.push_back(*c);
  }
  const int point = std::atoi(std::strchr(text, 'e') + 1) + 1;  // digits before the point
  // The digits as an integer count of 10^-decimals, with one digit more to round on.
  std::string scaled;
  for (int i = 0; i < point + decimals + 1; ++i) {
    const auto at = static_cast<std::size_t>(i);
    scaled.push_back(at < digits.size() ? digits[at] : '0');
  }
  if (point + decimals + 1 <= 0) scaled = "0";
  const bool up = scaled.back() >= '5' && point + decimals >= 0;
  scaled.pop_back();
  if (scaled.empty()) scaled = "0";
  if (up) {
    std::size_t i = scaled.size();
    while (i > 0 && scaled[i - 1] == '9') scaled[--i] = '0';
    if (i == 0) {
      scaled.insert(scaled.begin(), '1');
    } else {
      ++scaled[i - 1];
    }
  }
  const std::size_t first = scaled.find_first_not_of('0');
  scaled = first == std::string::npos ? "" : scaled.substr(first);
  const bool negative = std::signbit(value) && !scaled.empty();
  const auto width = static_cast<std::size_t>(min_int_digits + decimals);
  if (scaled.size() < width) scaled.insert(0, width - scaled.size(), '0');
  std::string out = negative ? "-" : "";
  const std::size_t int_len = scaled.size() - static_cast<std::size_t>(decimals);
  out += scaled.substr(0, int_len);
  if (decimals > 0) out += "." + scaled.substr(int_len);
  return out;
}

TEST(FormatPicture, AgreesWithTheDigitsWrittenByHand) {
  struct Picture {
    const char* text;
    int min_int_digits, decimals;
  };
  const Picture pictures[] = {{"0.00", 1, 2},      {"000000000.00", 9, 2},
                              {"0", 1, 0},         {"#.###", 0, 3},
                              {"0.0000000", 1, 7}, {"###000.000000000000000000", 3, 18}};
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> exponent(-4, 16);
  std::uniform_int_distribution<int> cents(0, 1999999999);
  for (int i = 0; i < 20000; ++i) {
    double v = std::pow(10.0, exponent(rng)) * (i % 2 == 0 ? 1 : -1);
    if (i % 3 == 0) v = cents(rng) / 100.0 + 0.005;  // near the halves of "0.00"
    for (const Picture& p : pictures) {
      ASSERT_EQ(Format_Picture(v, p.text), Reference_Picture(v, p.min_int_digits, p.decimals))
          << std::setprecision(17) << v << " as " << p.text;
    }
  }
}

TEST(FormatPicture, InfinityAndNaNAreFloatingPointErrors) {
  EXPECT_EQ(thrown_kind([] { (void)Format_Picture(kInf, "0.00"); }), ErrorKind::FloatingPoint);
  EXPECT_EQ(thrown_kind([] { (void)Format_Picture(kNaN, "0.00"); }), ErrorKind::FloatingPoint);
  EXPECT_EQ(thrown_kind([] { (void)Plain_Decimal_Text(-kInf); }), ErrorKind::FloatingPoint);
}

TEST(PlainDecimalText, FifteenSignificantDigitsPlainNotationNoTrailingZeros) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {20500000.75, "20500000.75"},
      {117.0, "117"},
      {-0.5, "-0.5"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.3"},
      {2.675, "2.675"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "0.00000015"},
      {123456789012345678.0, "123456789012346000"},
      {1234567.8901234567, "1234567.89012346"},
      {1.000030517578125, "1.00003051757813"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Plain_Decimal_Text(c.value), c.text);
  }
}

// The decimal point is "." whatever the C locale says.
#ifdef __SIZEOF_INT128__
constexpr bool kWideIntegers = true;
#else
constexpr bool kWideIntegers = false;
#endif

TEST(PlainDecimalLeadingDigits, AreTheFirstCharactersOfThePlainText) {
  // Values of every magnitude the shortcut takes, with nines that carry when rounded to 15
  // digits and values just below a power of ten.
  std::vector<double> values = {10,
                                99.99999999999999,
                                99.9999999999999,
                                39999999.999999999,
                                123456789012345.6,
                                999999999999999.4,
                                1e14,
                                38353549.21};
  std::mt19937_64 random(7);
  for (int n = 0; n < 20000; ++n) {
    const double magnitude = std::pow(10.0, static_cast<double>(random() % 15));
    values.push_back(magnitude * std::ldexp(static_cast<double>(random() >> 11), -53) * 10);
  }
  for (const double value : values) {
    const std::string text = Plain_Decimal_Text(value);
    for (int count = 1; count <= 3; ++count) {
      std::int64_t lead = -1;
      const bool applies = Plain_Decimal_Leading_Digits(value, count, lead);
      SCOPED_TRACE(testing::Message() << std::setprecision(17) << value << " count " << count);
      // The shortcut needs 128-bit integers; without them (32-bit builds) it never applies.
      ASSERT_EQ(applies, kWideIntegers && value >= std::pow(10.0, count - 1) && value < 1e15);
      if (applies) {
        EXPECT_EQ(lead, std::stoll(text.substr(0, static_cast<std::size_t>(count))));
      }
    }
  }
  std::int64_t untouched = 5;
  EXPECT_FALSE(Plain_Decimal_Leading_Digits(-38353549.21, 2, untouched));
  EXPECT_FALSE(Plain_Decimal_Leading_Digits(9.5, 2, untouched));
  EXPECT_EQ(untouched, 5);
}

TEST(NumberText, IndependentOfTheLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* german = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German_Germany.1252"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      german = name;
      break;
    }
  }
  if (german == nullptr || std::string(std::localeconv()->decimal_point) != ",") {
    std::setlocale(LC_ALL, saved.c_str());
    GTEST_SKIP() << "no German locale installed";
  }
  const double read = Text_To_Number(u"1.5");
  const double comma = Text_To_Number(u"1,5");
  const std::string picture = Format_Picture(2.675, "0.00");
  const std::string plain = Plain_Decimal_Text(20500000.75);
  const bool numeric = Is_Numeric_Text(u"1.5");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(read, 1.5);
  EXPECT_EQ(comma, 1.0);
  EXPECT_EQ(picture, "2.68");
  EXPECT_EQ(plain, "20500000.75");
  EXPECT_TRUE(numeric);
}

TEST(Counter16, SteppingPastTheSixteenBitRangeIsAnOverflow) {
  Counter16 up(32766, "point index");
  ++up;
  EXPECT_EQ(up.value(), 32767);
  try {
    ++up;
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Overflow);
    EXPECT_NE(std::string(e.what()).find("point index"), std::string::npos) << e.what();
  }
}

TEST(Counter16, ALoopEndingAt32767OverflowsAfterItsLastPass) {
  int passes = 0;
  EXPECT_EQ(thrown_kind([&] {
              for (Counter16 i(1, "point index"); i <= 32767; ++i) ++passes;
            }),
            ErrorKind::Overflow);
  EXPECT_EQ(passes, 32767);
}

TEST(CheckedInt16, AddAndMultiplyStayInRange) {
  EXPECT_EQ(Add_Int16(100, -200, "sum"), -100);
  EXPECT_EQ(Add_Int16(32766, 1, "sum"), 32767);
  EXPECT_EQ(Mul_Int16(181, 181, "product"), 32761);
  EXPECT_EQ(Mul_Int16(-256, 128, "product"), -32768);
  EXPECT_EQ(Mul_Int16(-32768, 1, "product"), -32768);
  EXPECT_EQ(thrown_kind([] { (void)Add_Int16(32767, 1, "sum"); }), ErrorKind::Overflow);
  EXPECT_EQ(thrown_kind([] { (void)Add_Int16(-32768, -1, "sum"); }), ErrorKind::Overflow);
  EXPECT_EQ(thrown_kind([] { (void)Mul_Int16(256, 128, "product"); }), ErrorKind::Overflow);
  EXPECT_EQ(thrown_kind([] { (void)Mul_Int16(-32768, -1, "product"); }), ErrorKind::Overflow);
}

TEST(CheckedDouble, InfinityAndNaNAreFloatingPointErrors) {
  EXPECT_EQ(Checked_Double(1.5, "area"), 1.5);
  EXPECT_EQ(Checked_Double(std::numeric_limits<double>::max(), "area"),
            std::numeric_limits<double>::max());
  EXPECT_EQ(thrown_kind([] { (void)Checked_Double(kInf, "area"); }), ErrorKind::FloatingPoint);
  EXPECT_EQ(thrown_kind([] { (void)Checked_Double(kNaN, "area"); }), ErrorKind::FloatingPoint);
}

}  // namespace
}  // namespace quorvantis

namespace quorvantis {
namespace {

// The rounding must answer what C's formatting answers (the exact binary value correctly
// rounded to 15 significant digits), carries and changes of digit count included; exact
// halves, where printf rounds to even, go away from zero. Pictures share the rule.
TEST(RoundTo15Significant, AgreesWithPrintfAndRoundsHalvesAwayFromZero) {
  std::vector<double> values = {0.00123456789012345,
                                1.0,
                                39.92,
                                39.919999999999995,
                                116.506978722222,
                                999.999722222222,
                                0.5,
                                -116.3,
                                9.999999999999999,
                                123456789012345.6,
                                1e15 - 1,
                                3400000.005,
                                38500000.125};
  // Either side of every power of ten in range, where the digit count changes.
  for (double p = 1e-3; p < 1e15; p *= 10) {
    values.push_back(std::nextafter(p, 0.0));
    values.push_back(std::nextafter(p, 1e300));
  }
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> angle(0.001, 1000.0);
  std::uniform_real_distribution<double> exponent(-3, 15);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(angle(rng));
    values.push_back(-std::pow(10.0, exponent(rng)));
  }
  for (const double v : values) {
    // glibc prints the exact binary value; an exact half at the 16th digit is rounded from
    // the neighbouring double away from zero instead.
    char exact[64];
    std::snprintf(exact, sizeof exact, "%.40e", v);
    const std::string digits(exact + (v < 0 ? 1 : 0), std::strchr(exact, 'e'));
    const bool half = digits[16] == '5' && digits.find_first_not_of('0', 17) == std::string::npos;
    char text[40];
    std::snprintf(text, sizeof text, "%.14e", half ? std::nextafter(v, v * 2) : v);
    const double expected = std::strtod(text, nullptr);
    ASSERT_EQ(Round_To_15_Significant(v), expected) << std::setprecision(17) << v;
    const std::string picture = Format_Picture(v, "###000.000000000000000000");
    ASSERT_EQ(Text_To_Number(std::u16string(picture.begin(), picture.end())), expected)
        << std::setprecision(17) << v;
  }
  // Binary fractions whose 16th significant digit is an exact 5.
  const std::pair<double, double> halves[] = {
      {100000000000000.5, 100000000000001.0}, {10000000000000.25, 10000000000000.3},
      {1000000000000.125, 1000000000000.13},  {100000000000.0625, 100000000000.063},
      {12345678901234.75, 12345678901234.8},  {-10000000000000.25, -10000000000000.3}};
  for (const auto& [v, expected] : halves) {
    EXPECT_EQ(Round_To_15_Significant(v), expected) << std::setprecision(17) << v;
  }
}

}  // namespace
}  // namespace quorvantis
