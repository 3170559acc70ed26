// coortext/text_rules.cpp: lenient number reading, 16-bit rules and number pictures.
#include "coortext/text_rules.h"

#if defined(__SSE2__) && !defined(QV_SCALAR)
#include <emmintrin.h>
#endif

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "coortext/utf.h"
#include "quorvantis/error.h"

namespace quorvantis {
namespace {

// Blanks that the lenient reader removes from the whole text before reading.
bool is_reader_blank(char16_t c) noexcept { return c == u' ' || c == u'\t' || c == u'\n'; }

bool is_digit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

// The shortest text that reads back as `value`, for messages ("40000", "1e+300", "nan").
std::string message_number(double value) {
  if (std::isnan(value)) return "NaN";
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

[[noreturn]] void throw_int16_overflow(std::string_view what, std::int64_t value) {
  throw Error(ErrorKind::Overflow,
              std::string(what) + " " + std::to_string(value) + " does not fit a 16-bit integer");
}

// Nearest integer to a finite value, exact halves to the even neighbour. Independent of
// the floating-point rounding mode; v - floor(v) is exact for every double.
double round_half_even(double v) noexcept {
  const double below = std::floor(v);
  const double rest = v - below;
  if (rest > 0.5) return below + 1.0;
  if (rest < 0.5) return below;
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

// Rounds half to even and checks the range [lo, hi] for a value that is not a whole number
// in it (Round_To_Int16 and Round_To_Int32 answer whole numbers themselves); the pre-check
// keeps huge values and NaN away from the rounding.
double round_checked(double value, double lo, double hi, std::string_view what, const char* width) {
  double rounded = 0.0;
  const bool near = value > lo - 1.0 && value < hi + 1.0;  // false for NaN
  if (near) rounded = round_half_even(value);
  if (!near || rounded < lo || rounded > hi) {
    throw Error(ErrorKind::Overflow, std::string(what) + " " + message_number(value) +
                                         " does not fit a " + width + "-bit integer");
  }
  return rounded;
}

// ---- Decimal digits of a double, 15 significant ----------------------------------------

// |value| = 0.d1 d2 ... dk x 10^point, no trailing zeros in `digits`; empty for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// Splits "d.ddddde+XX" from std::to_chars into its digits and the position of the point.
void split_scientific(const char* first, const char* last, std::string& digits, int& point) {
  digits.clear();
  const char* p = first;
  for (; p != last && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  int exponent = 0;
  if (p != last) std::from_chars(p + (p[1] == '+' ? 2 : 1), last, exponent);
  point = exponent + 1;
}

// True when the positive double `v` equals n x 10^j exactly, n odd (its last digit is 5).
bool equals_decimal(double v, std::uint64_t n, int j) noexcept {
  int binary_exponent = 0;
  const double fraction = std::frexp(v, &binary_exponent);
  auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  int e = binary_exponent - 53;
  while ((m & 1U) == 0) {
    m >>= 1U;
    ++e;
  }
  // m x 2^e = n x 2^j x 5^j with m and n odd: the powers of two must agree, the odd parts
  // too (m = n x 5^j for j >= 0, m x 5^-j = n for j < 0).
  if (e != j) return false;
  std::uint64_t scaled = j >= 0 ? n : m;
  for (int k = 0; k < (j >= 0 ? j : -j); ++k) {
    if (__builtin_mul_overflow(scaled, std::uint64_t{5}, &scaled)) return false;
  }
  return j >= 0 ? scaled == m : scaled == n;
}

// Rounds the digit string up by one unit in its last place; a carry out of the first
// digit moves the point.
void increment_digits(std::string& digits, int& point) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') {
    digits[i - 1] = '0';
    --i;
  }
  if (i == 0) {
    digits.insert(digits.begin(), '1');
    ++point;
  } else {
    ++digits[i - 1];
  }
}

void trim_trailing_zeros(std::string& digits) {
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

// The powers of ten that are exact doubles.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The 15-significant-digit rounding of 0.001 < a < 1e15 in exact integer arithmetic, for
// the common range without formatting: a = M / 2^shift, so M * 10^k / 2^shift rounded half
// away from zero is the 15 digits as an integer n (10^14 <= n <= 10^15, the latter on a carry),
// and a ~ n x 10^(digits - 15). False outside that range or without 128-bit integers.
bool round15_integer(double a, std::uint64_t& n, int& digits) noexcept {
#ifdef __SIZEOF_INT128__
  __extension__ typedef unsigned __int128 u128;
  if (!(a > 1e-3 && a < 1e15)) return false;
  // a = m * 2^(exponent - 53) with the 53-bit significand m, read off the bits (a is normal).
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1022;
  const auto m =
      static_cast<u128>((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52));
  const int shift = 53 - exponent;  // 4 .. 63 in this range
  const u128 one = u128{1} << shift;
  // Digits before the point: a lies in [10^(digits-1), 10^digits).
  if (a >= 1) {
    digits = 1;
    while (a >= kPowersOfTen[digits]) ++digits;
  } else if (m * 10 >= one) {
    digits = 0;
  } else if (m * 100 >= one) {
    digits = -1;
  } else {
    digits = -2;
  }
  const u128 scaled = m * static_cast<u128>(kPowersOfTen[15 - digits]);
  u128 rounded = scaled >> shift;
  if (scaled - (rounded << shift) >= (one >> 1)) ++rounded;  // halves away from zero
  n = static_cast<std::uint64_t>(rounded);
  return true;
#else
  (void)a;
  (void)n;
  (void)digits;
  return false;
#endif
}

// `value` kept to 15 significant digits: the exact binary value correctly rounded, an exact
// half (a 16th digit 5 and nothing after it) away from zero.
Decimal decimal15(double value, std::string_view what) {
  if (!std::isfinite(value)) {
    throw Error(ErrorKind::FloatingPoint,
                "cannot write " + message_number(value) + " as " + std::string(what));
  }
  Decimal d;
  d.negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  if (magnitude == 0.0) return d;

  std::uint64_t rounded = 0;
  int digits = 0;
  if (round15_integer(magnitude, rounded, digits)) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, rounded).ptr;
    d.digits.assign(text, end);
    d.point = digits + static_cast<int>(d.digits.size()) - 15;  // 16 digits on a carry
    trim_trailing_zeros(d.digits);
    return d;
  }

  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 15);
  split_scientific(buf, res.ptr, d.digits, d.point);
  if (d.digits.back() == '5') {
    std::uint64_t n = 0;
    std::from_chars(d.digits.data(), d.digits.data() + d.digits.size(), n);
    if (equals_decimal(magnitude, n, d.point - 16)) {
      d.digits.pop_back();
      increment_digits(d.digits, d.point);
      trim_trailing_zeros(d.digits);
      return d;
    }
  }
  res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 14);
  split_scientific(buf, res.ptr, d.digits, d.point);
  trim_trailing_zeros(d.digits);
  return d;
}

}  // namespace

// ---- Reading --------------------------------------------------------------------------

namespace {

// The characters of one number rebuilt as plain ASCII ("-12.5e3"), on the stack for every
// number a coordinate field can sensibly hold and on the heap beyond that.
class AsciiNumber {
 public:
  void push(char c) {
    if (heap_.empty() && size_ < sizeof stack_) {
      stack_[size_++] = c;
      return;
    }
    if (heap_.empty()) heap_.assign(stack_, size_);
    heap_.push_back(c);
  }
  void append(const char* first, const char* last) {
    for (; first != last; ++first) push(*first);
  }
  [[nodiscard]] const char* begin() const { return heap_.empty() ? stack_ : heap_.data(); }
  [[nodiscard]] const char* end() const { return begin() + (heap_.empty() ? size_ : heap_.size()); }

 private:
  char stack_[96];
  std::size_t size_ = 0;
  std::string heap_;
};

// mantissa × 10^scale, correctly rounded, when that takes one exact operation: a mantissa
// below 2^53 and a power of ten up to 1e22 are both exact doubles, so one multiplication or
// division rounds correctly (Clinger's fast path). False otherwise, `out` then unchanged.
inline bool exact_scaled(std::uint64_t mantissa, std::int64_t scale, double& out) noexcept {
  if (mantissa >= (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
  const auto m = static_cast<double>(mantissa);
  out = scale < 0 ? m / kPowersOfTen[-scale] : m * kPowersOfTen[scale];
  return true;
}

#if defined(__SSE2__) && !defined(QV_SCALAR)
// The digits 0..9 of eight 16-bit lanes (d0 first) as one number d0 d1 ... d7.
inline std::uint32_t Eight_Digits(__m128i d) noexcept {
  const __m128i pairs = _mm_madd_epi16(d, _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10));
  const __m128i packed = _mm_packs_epi32(pairs, pairs);
  const __m128i quads = _mm_madd_epi16(packed, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
  const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(quads));
  const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quads, 4)));
  return high * 10000 + low;
}

// Reads the run of ASCII digits that begins at p, up to eight of them (eight code units must
// be readable there), into `mantissa`; answers how many there were.
inline std::size_t Digit_Run_Of_Eight(const char16_t* p, std::uint64_t& mantissa) noexcept {
  static constexpr std::uint32_t kScale[9] = {1,      10,      100,      1000,     10000,
                                              100000, 1000000, 10000000, 100000000};
  const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i d = _mm_sub_epi16(units, _mm_set1_epi16(static_cast<short>(u'0')));
  // Digits are the lanes that are at most 9 when read unsigned.
  const __m128i is_digit_lane =
      _mm_cmpeq_epi16(_mm_subs_epu16(d, _mm_set1_epi16(9)), _mm_setzero_si128());
  const auto mask = static_cast<unsigned>(_mm_movemask_epi8(is_digit_lane));
  const std::size_t run = mask == 0xFFFFU ? 8 : static_cast<std::size_t>(__builtin_ctz(~mask)) / 2;
  if (run == 0) return 0;
  // The run's digits moved to the top lanes, zeros before them.
  __m128i aligned = d;
  switch (run) {
    case 1:
      aligned = _mm_slli_si128(d, 14);
      break;
    case 2:
      aligned = _mm_slli_si128(d, 12);
      break;
    case 3:
      aligned = _mm_slli_si128(d, 10);
      break;
    case 4:
      aligned = _mm_slli_si128(d, 8);
      break;
    case 5:
      aligned = _mm_slli_si128(d, 6);
      break;
    case 6:
      aligned = _mm_slli_si128(d, 4);
      break;
    case 7:
      aligned = _mm_slli_si128(d, 2);
      break;
    default:
      break;
  }
  mantissa = mantissa * kScale[run] + Eight_Digits(aligned);
  return run;
}
#endif

// Plain decimal text (optional sign, digits, optional point and digits, then the end or a
// character that ends every number) with a mantissa below 2^53 and at most 22 digits after
// the point: one exact division rounds it correctly. False when the text needs the full
// reader (blanks inside, an exponent, too many digits).
inline bool read_plain_decimal(std::u16string_view text, double& out) noexcept {
  constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
  const bool negative = p != end && *p == u'-';
  if (p != end && (negative || *p == u'+')) ++p;
  // Up to 19 digits cannot overflow 64 bits; the limits are checked once at the end (the
  // mantissa only grows, so it passes 2^53 at the end if it did on the way; more digits
  // wrap, and are refused by their count).
  std::uint64_t mantissa = 0;
  const auto digits_from = [&](const char16_t* from) {
    const char16_t* q = from;
#if defined(__SSE2__) && !defined(QV_SCALAR)
    while (end - q >= 8) {
      const std::size_t run = Digit_Run_Of_Eight(q, mantissa);
      q += run;
      if (run < 8) return q;
    }
#endif
    while (q != end && static_cast<unsigned>(*q - u'0') < 10U) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - u'0');
      ++q;
    }
    return q;
  };
  const char16_t* q = digits_from(p);
  auto digits = static_cast<std::size_t>(q - p);
  std::size_t fraction_digits = 0;
  if (q != end && *q == u'.') {
    const char16_t* r = digits_from(q + 1);
    fraction_digits = static_cast<std::size_t>(r - (q + 1));
    digits += fraction_digits;
    q = r;
  }
  if (digits > 19 || mantissa >= kExactLimit || fraction_digits > 22) return false;
  if (q != end && (is_reader_blank(*q) || *q == u'e' || *q == u'E')) return false;
  double magnitude = 0;
  if (digits != 0) exact_scaled(mantissa, -static_cast<std::int64_t>(fraction_digits), magnitude);
  out = negative && magnitude != 0 ? -magnitude : magnitude;
  return true;
}

// Every text the plain reader leaves: blanks inside, exponents, long digit strings.
[[gnu::noinline]] double Read_Any_Number(std::u16string_view text) {
  std::size_t i = 0;
  const auto peek = [&]() -> char16_t {
    while (i < text.size() && is_reader_blank(text[i])) ++i;
    return i < text.size() ? text[i] : u'\0';
  };

  AsciiNumber number;
  const bool negative = peek() == u'-';
  if (negative || peek() == u'+') ++i;
  if (negative) number.push('-');
  std::int64_t int_count = 0;
  std::int64_t first_significant = -1;  // index among all digits of the first non-zero one
  std::int64_t digit_count = 0;
  // Exact integer value of the digits while it stays below 2^53, and how many of them
  // stand after the point: the inputs of the exact fast path below.
  std::uint64_t mantissa = 0;
  bool mantissa_exact = true;
  std::int64_t fraction_digits = 0;
  const auto take_digit = [&] {
    const char digit = static_cast<char>(text[i++]);
    if (digit != '0' && first_significant < 0) first_significant = digit_count;
    ++digit_count;
    number.push(digit);
    if (mantissa_exact) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(digit - '0');
      mantissa_exact = mantissa < (std::uint64_t{1} << 53);
    }
  };
  while (is_digit(peek())) {
    take_digit();
    ++int_count;
  }
  if (int_count == 0) number.push('0');
  bool any_digit = int_count > 0;
  if (peek() == u'.') {
    ++i;
    number.push('.');
    while (is_digit(peek())) {
      take_digit();
      ++fraction_digits;
      any_digit = true;
    }
  }
  if (!any_digit) return 0.0;

  // Exponent: E or e, optional sign, at least one digit; saturated far beyond any double.
  std::int64_t exponent = 0;
  if (peek() == u'E' || peek() == u'e') {
    const std::size_t mark = i++;
    const bool exp_negative = peek() == u'-';
    if (exp_negative || peek() == u'+') ++i;
    if (!is_digit(peek())) {
      i = mark;
    } else {
      while (is_digit(peek())) {
        const int digit = text[i++] - u'0';
        if (exponent < 100'000'000) exponent = exponent * 10 + digit;
      }
      if (exp_negative) exponent = -exponent;
    }
  }
  if (mantissa_exact) {
    if (double magnitude = 0; exact_scaled(mantissa, exponent - fraction_digits, magnitude)) {
      return negative && magnitude != 0 ? -magnitude : magnitude;
    }
  }
  if (exponent != 0) {
    char exp_text[24] = {'e'};
    const auto written = std::to_chars(exp_text + 1, exp_text + sizeof exp_text, exponent);
    number.append(exp_text, written.ptr);
  }

  double value = 0.0;
  const auto res = std::from_chars(number.begin(), number.end(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Too small reads as 0; too large is an error. The decimal exponent of the leading
    // significant digit tells which.
    const auto magnitude = exponent + int_count - 1 - first_significant;
    if (first_significant >= 0 && magnitude > 0) {
      throw Error(ErrorKind::FloatingPoint,
                  "number " + Utf16_To_Utf8(text.substr(0, 40)) + " is too large for a double");
    }
    return 0.0;
  }
  return value == 0.0 ? 0.0 : value;  // no negative zero
}

}  // namespace

double Text_To_Number(std::u16string_view text) {
  if (double plain = 0; read_plain_decimal(text, plain)) return plain;
  return Read_Any_Number(text);
}

namespace detail {

std::int16_t Round_To_Int16_Rounding(double value, std::string_view what) {
  return static_cast<std::int16_t>(round_checked(value, -32768.0, 32767.0, what, "16"));
}

std::int32_t Round_To_Int32_Rounding(double value, std::string_view what) {
  return static_cast<std::int32_t>(round_checked(value, -2147483648.0, 2147483647.0, what, "32"));
}

}  // namespace detail

std::int16_t Narrow_To_Int16(std::int32_t value, std::string_view what) {
  if (value < std::numeric_limits<std::int16_t>::min() ||
      value > std::numeric_limits<std::int16_t>::max()) {
    throw_int16_overflow(what, value);
  }
  return static_cast<std::int16_t>(value);
}

bool Is_Numeric_Text(std::u16string_view text) {
  const std::u16string_view t = Trim_Blanks(text);
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i - from;
  };
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
  std::size_t mantissa = digits();
  if (i < t.size() && t[i] == u'.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == u'E' || t[i] == u'e')) {
    ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

std::u16string_view detail::Trim_Blanks_At_Ends(std::u16string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

// ---- Writing --------------------------------------------------------------------------

std::string Format_Picture(double value, std::string_view picture) {
  const std::size_t point_at = picture.find('.');
  const bool has_point = point_at != std::string_view::npos;
  const std::string_view int_part = picture.substr(0, point_at);
  const int decimals = has_point ? static_cast<int>(picture.size() - point_at - 1) : 0;
  int min_int_digits = 0;
  for (const char c : int_part) {
    if (c == '0') ++min_int_digits;
  }

  // The common case in integers: the 15 digits n stand for n x 10^-k; rounded to `decimals`
  // places, halves away from zero, they are one integer to write out.
  std::uint64_t n = 0;
  int digits = 0;
  if (std::isfinite(value) && round15_integer(std::fabs(value), n, digits) &&
      15 - digits - decimals <= 17 && decimals - (15 - digits) <= 3) {
    const int k = 15 - digits;
    std::uint64_t scaled = n;
    if (k > decimals) {
      const auto unit = static_cast<std::uint64_t>(kPowersOfTen[k - decimals]);
      scaled = n / unit;
      if (n % unit >= unit / 2) ++scaled;
    } else {
      scaled = n * static_cast<std::uint64_t>(kPowersOfTen[decimals - k]);
    }
    char text[24];
    const std::size_t length =
        scaled == 0
            ? 0
            : static_cast<std::size_t>(std::to_chars(text, text + sizeof text, scaled).ptr - text);
    const auto width = static_cast<std::size_t>(min_int_digits + decimals);
    const std::size_t padded = std::max(length, width);
    std::string out;
    out.reserve(padded + 2);
    if (std::signbit(value) && scaled != 0) out.push_back('-');
    const std::size_t int_len = padded - static_cast<std::size_t>(decimals);
    for (std::size_t i = 0; i < padded; ++i) {
      if (i == int_len && has_point) out.push_back('.');
      out.push_back(i < padded - length ? '0' : text[i - (padded - length)]);
    }
    if (has_point && int_len == padded) out.push_back('.');
    return out;
  }

  Decimal d = decimal15(value, "a number picture");
  // Round the 15-digit decimal to `decimals` places, halves away from zero.
  const int keep = d.point + decimals;
  if (keep < static_cast<int>(d.digits.size())) {
    const bool up = keep >= 0 && d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(keep > 0 ? static_cast<std::size_t>(keep) : 0U);
    if (up && d.digits.empty()) {  // half a unit in the last place or more: one unit
      d.digits = "1";
      d.point = 1 - decimals;
    } else if (up) {
      increment_digits(d.digits, d.point);
    }
    trim_trailing_zeros(d.digits);
  }

  // The rounded magnitude times 10^decimals, as decimal digits.
  std::string scaled = d.digits;
  if (!scaled.empty()) {
    scaled.append(static_cast<std::size_t>(d.point + decimals) - scaled.size(), '0');
  }
  const auto width = static_cast<std::size_t>(min_int_digits + decimals);
  if (scaled.size() < width) scaled.insert(0, width - scaled.size(), '0');

  std::string out;
  if (d.negative && !d.digits.empty()) out.push_back('-');
  const std::size_t int_len = scaled.size() - static_cast<std::size_t>(decimals);
  out.append(scaled, 0, int_len);
  if (has_point) {
    out.push_back('.');
    out.append(scaled, int_len, std::string::npos);
  }
  return out;
}

std::string Plain_Decimal_Text(double value) {
  const Decimal d = decimal15(value, "plain decimal text");
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  const auto size = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= size) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - size), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.point), std::string::npos);
  }
  return out;
}

bool Plain_Decimal_Leading_Digits(double value, int count, std::int64_t& out) {
  if (count < 1 || count > 15 || !(value >= kPowersOfTen[count - 1])) return false;
  std::uint64_t n = 0;
  int digits = 0;
  if (!round15_integer(value, n, digits)) return false;
  // n holds the 15 significant digits; 10^15 when rounding carried into a new digit, whose
  // text is a one and zeros.
  constexpr std::uint64_t kCarry = 1000000000000000;
  out = n >= kCarry
            ? static_cast<std::int64_t>(kPowersOfTen[count - 1])
            : static_cast<std::int64_t>(n / static_cast<std::uint64_t>(kPowersOfTen[15 - count]));
  return true;
}

// ---- 16-bit counters and checked arithmetic -----------------------------------------------

void Counter16::Overflow() const { throw_int16_overflow(what_, 32768); }

std::int16_t Add_Int16(std::int16_t a, std::int16_t b, std::string_view what) {
  return Narrow_To_Int16(std::int32_t{a} + std::int32_t{b}, what);
}

std::int16_t Mul_Int16(std::int16_t a, std::int16_t b, std::string_view what) {
  return Narrow_To_Int16(std::int32_t{a} * std::int32_t{b}, what);
}

void Check_Written_Length(std::uint64_t length, std::string_view what) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 27U;
  if (length > kLimit) {
    throw Error(ErrorKind::Overflow, std::string(what) + " of " + std::to_string(length) +
                                         " characters exceeds the limit of " +
                                         std::to_string(kLimit));
  }
}

double Round_To_15_Significant(double value) {
  std::uint64_t n = 0;
  int digits = 0;
  if (round15_integer(std::fabs(value), n, digits)) {
    const double magnitude = static_cast<double>(n) / kPowersOfTen[15 - digits];
    return std::signbit(value) ? -magnitude : magnitude;
  }
  const Decimal d = decimal15(value, "15 significant digits");
  if (d.digits.empty()) return 0.0;
  std::uint64_t mantissa = 0;
  for (const char c : d.digits) mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
  const int scale = d.point - static_cast<int>(d.digits.size());
  double magnitude = 0;
  if (!exact_scaled(mantissa, scale, magnitude)) {
    const std::string text = std::to_string(mantissa) + "e" + std::to_string(scale);
    std::from_chars(text.data(), text.data() + text.size(), magnitude);
  }
  return d.negative ? -magnitude : magnitude;
}

double Checked_Double(double value, std::string_view what) {
  if (!std::isfinite(value)) {
    throw Error(ErrorKind::FloatingPoint,
                std::string(what) + " is " + message_number(value) + ", not a finite number");
  }
  return value;
}

}  // namespace quorvantis
