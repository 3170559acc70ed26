// coortext/dms.cpp: decoding of DDD.MMSSssss angle texts into decimal degrees.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coortext/coor_string.h"
#include "coortext/text_rules.h"

namespace quorvantis {
namespace {

// Characters `first`..`first + count - 1` (1-based) of `text` followed by `zeros`; missing
// characters at the end of the text are thereby read as zeros.
double padded_digits(std::u16string_view text, std::u16string_view zeros, std::size_t first,
                     std::size_t count) {
  const std::size_t padded_size = text.size() + zeros.size();
  if (first > padded_size) return 0.0;
  char16_t digits[8];
  const std::size_t n = std::min({count, padded_size - (first - 1), sizeof digits / 2});
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = first - 1 + i;
    digits[i] = at < text.size() ? text[at] : zeros[at - text.size()];
  }
  return Text_To_Number(std::u16string_view(digits, n));
}

// Blanks in front so that a point at position 2 or 3 stands at position 4.
std::u16string align_point(std::u16string_view text) {
  std::u16string aligned(text);
  if (aligned.size() >= 2 && aligned[1] == u'.') aligned.insert(0, u"  ");
  if (aligned.size() >= 3 && aligned[2] == u'.') aligned.insert(0, u" ");
  return aligned;
}

// Rounds to 15 significant digits (and 18 decimals): what writing the angle with the picture
// "###000.000000000000000000" and reading it back gives.
double round_to_picture(double degrees) {
  // From 0.001 on, 15 significant digits never reach the picture's eighteenth decimal.
  if (std::fabs(degrees) >= 0.001) return Round_To_15_Significant(degrees);
  const std::string text = Format_Picture(degrees, "###000.000000000000000000");
  return Text_To_Number(std::u16string(text.begin(), text.end()));
}

// The sum of the parts, added from the degrees on, the last term divided by 10000 before
// 3600: that order fixes the rounding of every angle.
double Sum_Of_Parts(double degrees, double minutes, std::int16_t seconds,
                    std::int16_t ten_thousandths) {
  const double sum = ((degrees + minutes / 60.0) + static_cast<double>(seconds) / 3600.0) +
                     (static_cast<double>(ten_thousandths) / 10000.0) / 3600.0;
  return round_to_picture(sum);
}

// The usual angle text: one to three digits, the point, and digits only up to the end, no
// blanks. Its parts are read straight from the aligned characters, as the general reading
// reads them (a missing digit is a zero; past the twelfth character nothing counts), and the
// aligned text is stored back. False for any other text.
bool Read_Plain_Angle(std::u16string& angle_text, double& degrees_out) {
  const std::size_t size = angle_text.size();
  std::size_t point = 0;
  while (point < size && point < 4 && static_cast<unsigned>(angle_text[point] - u'0') < 10U) {
    ++point;
  }
  if (point == 0 || point > 3 || point == size || angle_text[point] != u'.') return false;
  for (std::size_t i = point + 1; i < size; ++i) {
    if (static_cast<unsigned>(angle_text[i] - u'0') >= 10U) return false;
  }
  if (point < 3) angle_text.insert(0, 3 - point, u' ');
  const std::u16string_view text = angle_text;  // the point now at index 3
  const auto digit = [&](std::size_t at) -> int { return at < text.size() ? text[at] - u'0' : 0; };
  int degrees = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (text[i] != u' ') degrees = degrees * 10 + (text[i] - u'0');
  }
  const int minutes = digit(4) * 10 + digit(5);
  const auto seconds = static_cast<std::int16_t>(digit(6) * 10 + digit(7));
  const auto ten_thousandths =
      static_cast<std::int16_t>(((digit(8) * 10 + digit(9)) * 10 + digit(10)) * 10 + digit(11));
  degrees_out = Sum_Of_Parts(degrees, minutes, seconds, ten_thousandths);
  return true;
}

}  // namespace

double Dms_To_Degrees(std::u16string& angle_text) {
  if (double degrees = 0; Read_Plain_Angle(angle_text, degrees)) return degrees;
  const double whole = Text_To_Number(angle_text);
  if (whole >= 1000.0) return whole;  // not an angle text: a plain number

  const std::u16string_view trimmed = Trim_Blanks(angle_text);
  const bool needs_point_moved =
      (trimmed.size() >= 2 && trimmed[1] == u'.') || (trimmed.size() >= 3 && trimmed[2] == u'.');
  if (needs_point_moved || trimmed.size() != angle_text.size()) {
    angle_text = align_point(trimmed);
  }
  const std::u16string_view text = angle_text;
  const double degrees = Text_To_Number(text.substr(0, 3));
  const double minutes = padded_digits(text, u"00", 5, 2);
  const std::int16_t seconds = Round_To_Int16(padded_digits(text, u"0000", 7, 2), "angle seconds");
  const std::int16_t ten_thousandths =
      Round_To_Int16(padded_digits(text, u"00000000", 9, 4), "angle ten-thousandths of a second");

  return Sum_Of_Parts(degrees, minutes, seconds, ten_thousandths);
}

}  // namespace quorvantis
