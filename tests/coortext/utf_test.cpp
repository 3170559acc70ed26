// UTF-8 <-> UTF-16 at the library's edges.
#include "coortext/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "quorvantis/error.h"

namespace quorvantis {
namespace {

using namespace std::string_view_literals;

TEST(Utf, ConvertsEveryRangeBothWays) {
  struct Case {
    std::string_view utf8;
    std::u16string_view utf16;
  };
  const Case cases[] = {
      {"1,2.5,"sv, u"1,2.5,"sv},
      {"a\0b"sv, u"a\0b"sv},
      {"\xC2\x80"sv, u"\u0080"sv},
      {"\xDF\xBF"sv, u"\u07FF"sv},
      {"\xE0\xA0\x80"sv, u"\u0800"sv},
      {"\xE7\x9F\xBF\xE4\xB8\x9A\xE6\x9D\x83\xE5\x9B\xBE"sv, u"矿业权图"sv},
      {"\xED\x9F\xBF"sv, u"\uD7FF"sv},
      {"\xEE\x80\x80"sv, u"\uE000"sv},
      {"\xEF\xBF\xBF"sv, u"\uFFFF"sv},
      {"\xF0\x90\x80\x80"sv, u"\U00010000"sv},
      {"\xF0\x9F\x98\x80,"sv, u"\U0001F600,"sv},
      {"\xF4\x8F\xBF\xBF"sv, u"\U0010FFFF"sv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Utf8_To_Utf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16_To_Utf8(c.utf16), c.utf8);
  }
}

// The ASCII text is widened in blocks of sixteen and eight bytes: every length, and one
// non-ASCII character at every place, where it must send the text to the decoder.
TEST(Utf, WidensAsciiOfEveryLengthAndFindsAnyByteAbove0x7F) {
  for (std::size_t n = 0; n <= 48; ++n) {
    std::string ascii;
    std::u16string wide;
    for (std::size_t k = 0; k < n; ++k) {
      const char c = k % 7 == 3 ? '\x7F' : k % 11 == 5 ? '\0' : static_cast<char>('!' + k % 90);
      ascii.push_back(c);
      wide.push_back(static_cast<char16_t>(c));
    }
    EXPECT_EQ(Utf8_To_Utf16(ascii), wide) << "length " << n;
    for (std::size_t at = 0; at <= n; ++at) {
      std::string text = ascii;
      std::u16string expected = wide;
      text.insert(at, "\xC3\xA4");
      expected.insert(at, 1, u'\u00E4');
      EXPECT_EQ(Utf8_To_Utf16(text), expected) << "length " << n << ", at " << at;
    }
  }
}

// A long text is widened a stretch at a time: lengths round the stretches' ends, with a
// non-ASCII character on either side of each end.
TEST(Utf, WidensLongTextsAcrossTheirStretches) {
  for (const std::size_t n : {511U, 512U, 513U, 1023U, 1024U, 1025U, 1600U}) {
    std::string ascii;
    std::u16string wide;
    for (std::size_t k = 0; k < n; ++k) {
      ascii.push_back(static_cast<char>('0' + k % 10));
      wide.push_back(static_cast<char16_t>('0' + k % 10));
    }
    EXPECT_EQ(Utf8_To_Utf16(ascii), wide) << "length " << n;
    for (const std::size_t at : {0U, 510U, 511U, 512U, 513U, 1023U, 1024U}) {
      if (at > n) continue;
      std::string text = ascii;
      std::u16string expected = wide;
      text.insert(at, "\xE4\xB8\xAD");
      expected.insert(at, 1, u'\u4E2D');
      EXPECT_EQ(Utf8_To_Utf16(text), expected) << "length " << n << ", at " << at;
    }
  }
}

TEST(Utf, InvalidUtf8NamesTheByteOffset) {
  struct Case {
    std::string_view utf8;
    const char* offset;
  };
  const Case cases[] = {
      {"\x80"sv, "byte offset 0"},        // a continuation byte without a lead
      {"ab\xC0\xAF"sv, "byte offset 2"},  // overlong two-byte form
      {"ab\xC1\xBF"sv, "byte offset 2"},
      {"\xE0\x9F\xBF"sv, "byte offset 0"},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF"sv, "byte offset 0"},  // overlong four-byte form
      {"x\xED\xA0\x80"sv, "byte offset 1"},     // a surrogate
      {"x\xED\xBF\xBF"sv, "byte offset 1"},
      {"\xF4\x90\x80\x80"sv, "byte offset 0"},  // above U+10FFFF
      {"12\xF5\x80\x80\x80"sv, "byte offset 2"},
      {"\xFF"sv, "byte offset 0"},
      {"a\xE4\xB8"sv, "byte offset 1"},   // cut short at the end
      {"a\xE4\xB8,"sv, "byte offset 1"},  // cut short by an ASCII byte
      {"\xC3\xA4\xC3"sv, "byte offset 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    try {
      (void)Utf8_To_Utf16(c.utf8);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
      EXPECT_NE(std::string(e.what()).find(c.offset), std::string::npos) << e.what();
    }
  }
}

TEST(Utf, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf16_To_Utf8(u"\xD800"
                          u"a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(Utf16_To_Utf8(u"a\xDC00"), "a\xEF\xBF\xBD");
  EXPECT_EQ(Utf16_To_Utf8(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // wrong order
  EXPECT_EQ(Utf16_To_Utf8(u"\xD83D\xD83D\xDE00"), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace quorvantis
