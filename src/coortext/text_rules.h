// coortext/text_rules.h: how numbers are read from and written to coordinate text, and the
// 16-bit integer rules that counts, counters and signs follow.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quorvantis {

/// Reads the number at the start of `text`, leniently: blanks, tabs and line feeds are
/// removed from the whole text first, then an optional sign, digits, an optional "." with
/// more digits and an optional exponent (E or e, optional sign, digits) are read up to the
/// first other character. "." is the decimal point in every locale. Text that does not
/// begin with a number reads as 0. The result is the correctly rounded double.
/// Throws Error(FloatingPoint) when the number is too large for a double ("1E400").
[[nodiscard]] double Text_To_Number(std::u16string_view text);

namespace detail {
// Whether value is a whole number in [lo, hi] (false for NaN): nothing to round. For ranges
// within the 64-bit integers.
[[nodiscard]] inline bool Whole_In(double value, double lo, double hi) noexcept {
  return value >= lo && value <= hi &&
         static_cast<double>(static_cast<std::int64_t>(value)) == value;
}
// The rounding and range checks for values that are not whole numbers in range.
[[nodiscard]] std::int16_t Round_To_Int16_Rounding(double value, std::string_view what);
[[nodiscard]] std::int32_t Round_To_Int32_Rounding(double value, std::string_view what);
}  // namespace detail

/// Rounds to the nearest 16-bit signed integer, exact halves to the even neighbour
/// (2.5 -> 2, 3.5 -> 4). Throws Error(Overflow) when the result does not fit or the value
/// is not a number; the message names `what` and the value:
/// "point count 40000 does not fit a 16-bit integer".
/// A whole number in range (every count and sign read from a text) is answered here, in
/// the header; only other values go to the rounding.
[[nodiscard]] inline std::int16_t Round_To_Int16(double value, std::string_view what = "value") {
  if (detail::Whole_In(value, -32768.0, 32767.0)) return static_cast<std::int16_t>(value);
  return detail::Round_To_Int16_Rounding(value, what);
}

/// As Round_To_Int16, for 32-bit signed integers.
[[nodiscard]] inline std::int32_t Round_To_Int32(double value, std::string_view what = "value") {
  if (detail::Whole_In(value, -2147483648.0, 2147483647.0)) {
    return static_cast<std::int32_t>(value);
  }
  return detail::Round_To_Int32_Rounding(value, what);
}

/// Narrows a 32-bit count to 16 bits; Error(Overflow) naming `what` when it does not fit.
[[nodiscard]] std::int16_t Narrow_To_Int16(std::int32_t value, std::string_view what);

/// True when `text`, with the spaces around it ignored, is one complete number: optional
/// sign, digits with an optional decimal point and fraction (".5" and "5." included), and
/// an optional exponent. False for empty text and any other text.
[[nodiscard]] bool Is_Numeric_Text(std::u16string_view text);

namespace detail {
[[nodiscard]] std::u16string_view Trim_Blanks_At_Ends(std::u16string_view text) noexcept;
}  // namespace detail

/// `text` without its leading and trailing space characters (U+0020 only). The usual field,
/// with no blank at either end, is answered here, in the header.
[[nodiscard]] inline std::u16string_view Trim_Blanks(std::u16string_view text) noexcept {
  if (!text.empty() && text.front() != u' ' && text.back() != u' ') return text;
  return detail::Trim_Blanks_At_Ends(text);
}

/// Writes `value` with a number picture such as "0.00", "000000000.00" or
/// "###000.000000000000000000": each "0" before the point always writes a digit (leading
/// zeros added), "#" only a significant one; the number of characters after "." is the
/// number of decimals. The value first keeps 15 significant digits (further places become
/// zeros), then is rounded to the decimals shown, halves away from zero. No grouping; a
/// minus sign in front of negative values (none for a value that rounds to zero).
/// Throws Error(FloatingPoint) for an infinite value or NaN.
[[nodiscard]] std::string Format_Picture(double value, std::string_view picture);

/// `value` kept to 15 significant digits as Format_Picture keeps it (an exact tie at the 15th
/// digit away from zero) and read back as the nearest double: what writing a number with a
/// picture of 15 or more decimals and reading the text again gives, for |value| >= 0.001.
/// Throws Error(FloatingPoint) for infinity or NaN.
[[nodiscard]] double Round_To_15_Significant(double value);

/// `value` in plain decimal notation with up to 15 significant digits, no grouping, no
/// exponent, no trailing zeros (20500000.75 -> "20500000.75", 117 -> "117").
/// Throws Error(FloatingPoint) for an infinite value or NaN.
[[nodiscard]] std::string Plain_Decimal_Text(double value);

/// The first `count` (1..15) characters of Plain_Decimal_Text(value) read as a number, without
/// writing the text, for 10^(count-1) <= value < 10^15, where they are all digits. False
/// where this shortcut does not apply (then `out` is unchanged).
[[nodiscard]] bool Plain_Decimal_Leading_Digits(double value, int count, std::int64_t& out);

/// A 16-bit signed loop counter, as every loop over blocks, points and records counts:
/// stepping past 32767 (also after the last pass of a loop that ends at 32767) is an
/// overflow error naming `what`.
class Counter16 {
 public:
  Counter16(std::int16_t start, std::string_view what) noexcept : value_(start), what_(what) {}
  /// Inline: every walk over blocks and points steps one.
  Counter16& operator++() {
    if (value_ == std::numeric_limits<std::int16_t>::max()) Overflow();
    ++value_;
    return *this;
  }
  [[nodiscard]] std::int16_t value() const noexcept { return value_; }
  operator std::int16_t() const noexcept { return value_; }  // NOLINT: reads as the count

 private:
  [[noreturn, gnu::noinline, gnu::cold]] void Overflow() const;

  std::int16_t value_;
  std::string_view what_;
};

/// Checked 16-bit arithmetic: Error(Overflow) naming `what` when the result does not fit.
[[nodiscard]] std::int16_t Add_Int16(std::int16_t a, std::int16_t b, std::string_view what);
[[nodiscard]] std::int16_t Mul_Int16(std::int16_t a, std::int16_t b, std::string_view what);

/// The longest coordinate string the system writes for itself (re-projected or arranged), in
/// UTF-16 code units: 2^27 (256 MiB). Past the end of its text a reader sees the last field
/// again and again, so a short string with a huge block count would ask for far more;
/// Error(Overflow) naming `what` and `length` when `length` passes the limit.
void Check_Written_Length(std::uint64_t length, std::string_view what);

/// A double sum or difference that is infinite or not a number is an error, not a value:
/// answers `value`, or throws Error(FloatingPoint) naming `what`.
double Checked_Double(double value, std::string_view what);

}  // namespace quorvantis
