// coortext/field_reader.h: the one reader of a coordinate string — its fields in grammar
// order, the rules at the end of the text, the passes over fields that are not looked at,
// and the readings every walk over the string shares (counts, form, zone, sign).
//
// A coordinate string is UTF-16 text: block count, then per block the point count, three
// fields per point (point number, first and second coordinate) and four trailer fields, the
// fourth being the block sign. Every field ends with ","; the comma after the very last
// field may be missing.
#pragma once
#if defined(__SSE2__) && !defined(QV_SCALAR)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "coortext/text_rules.h"

namespace quorvantis {

// ---- The rules the grammar implies ------------------------------------------------------

/// Fields of one point: point number, first coordinate, second coordinate.
inline constexpr std::size_t kFieldsPerPoint = 3;
/// Fields after a block's points; the last of them is the block sign.
inline constexpr std::size_t kTrailerFields = 4;

/// A string whose first point's first coordinate reads below this is in geographic form
/// (angles DDD.MMSSssss); at or above it, in plane form (metres).
inline constexpr double kGeographicFormBelow = 360;

/// A block needs this many points to be a closed figure; a block with fewer shows
/// kNotClosedMessage.
inline constexpr std::int16_t kFewestPointsOfAFigure = 3;
inline constexpr std::u16string_view kNotClosedMessage = u"坐标数据存在不闭合图形!";

/// The zone width by zone number: up to kLastSixDegreeZone 6°, up to kLastThreeDegreeZone
/// 3°, above it 1.5°.
inline constexpr std::int16_t kLastSixDegreeZone = 23;
inline constexpr std::int16_t kLastThreeDegreeZone = 47;

[[nodiscard]] inline double Zone_Width_Of(std::int16_t zone) noexcept {
  if (zone <= kLastSixDegreeZone) return 6;
  if (zone <= kLastThreeDegreeZone) return 3;
  return 1.5;
}

// ---- Readings of one field --------------------------------------------------------------

/// A count field: its number rounded half to even into 16 bits; Error(Overflow) naming
/// `what` when it does not fit.
[[nodiscard]] inline std::int16_t Count_16(std::u16string_view field, std::string_view what) {
  return Round_To_Int16(Text_To_Number(field), what);
}

/// A count field rounded half to even into 32 bits (for walks that narrow it afterwards).
[[nodiscard]] inline std::int32_t Count_32(std::u16string_view field, std::string_view what) {
  return Round_To_Int32(Text_To_Number(field), what);
}

/// Whether the first point's first coordinate puts the string in geographic form.
[[nodiscard]] inline bool Is_Geographic_Form(std::u16string_view first_coordinate) {
  return Text_To_Number(first_coordinate) < kGeographicFormBelow;
}

/// The zone number of a plane point: the first two characters of its trimmed second
/// coordinate (Y), rounded into 16 bits. Error(Overflow) when they read beyond 16 bits.
[[nodiscard]] inline std::int16_t Zone_Of_Y(std::u16string_view second_coordinate) {
  const std::u16string_view y = Trim_Blanks(second_coordinate);
  const auto digit = [&](std::size_t at) { return static_cast<unsigned>(y[at] - u'0'); };
  // Two digits, as every plane Y begins: their number, as the full reading gives it.
  if (y.size() >= 2 && digit(0) < 10U && digit(1) < 10U) {
    return static_cast<std::int16_t>(digit(0) * 10 + digit(1));
  }
  return Round_To_Int16(Text_To_Number(y.substr(0, 2)), "zone number");
}

/// Text_To_Number(text) into `value` for the usual coordinate read here: 1 to 15 digits
/// with at most one point among them and nothing else. Such a number is its digits as an
/// integer (exact below 2^53) divided by the power of ten of its decimals, both exact
/// doubles, so the one division rounds it as the full reading does. False for any other
/// text, `value` untouched.
[[nodiscard]] inline bool Plain_Coordinate_If(std::u16string_view text, double& value) noexcept {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr std::size_t kMostDigits = 15;
  const std::size_t n = text.size();
  if (n == 0 || n > kMostDigits + 1) return false;
  const char16_t* const units = text.data();
  std::uint64_t mantissa = 0;
  // The digits before the point, then those after it.
  std::size_t i = 0;
  for (unsigned digit; i < n && (digit = static_cast<unsigned>(units[i]) - u'0') < 10U; ++i) {
    mantissa = mantissa * 10 + digit;
  }
  std::size_t point = n;
  if (i < n) {
    if (units[i] != u'.') return false;
    point = i;
    for (++i; i < n; ++i) {
      const unsigned digit = static_cast<unsigned>(units[i]) - u'0';
      if (digit >= 10U) return false;
      mantissa = mantissa * 10 + digit;
    }
  }
  const std::size_t decimals = point == n ? 0 : n - point - 1;
  const std::size_t digits = point == n ? n : n - 1;
  if (digits == 0 || digits > kMostDigits) return false;
  const auto whole = static_cast<double>(mantissa);
  value = decimals == 0 ? whole : whole / kPowersOfTen[decimals];
  return true;
}

/// Text_To_Number(text), read inline when Plain_Coordinate_If can, in full otherwise.
[[nodiscard]] inline double Plain_Coordinate(std::u16string_view text) {
  if (double value = 0; Plain_Coordinate_If(text, value)) return value;
  return Text_To_Number(text);
}

/// The easting of a plane point within its zone: its trimmed second coordinate (Y) after
/// the two zone digits; 0 when Y has no more than those.
[[nodiscard]] inline double Easting_Of_Y(std::u16string_view second_coordinate) {
  const std::u16string_view y = Trim_Blanks(second_coordinate);
  return Plain_Coordinate(y.size() > 2 ? y.substr(2) : std::u16string_view());
}

/// Easting_Of_Y(second_coordinate) into `value` when its digits after the zone are read by
/// Plain_Coordinate_If; false otherwise, `value` untouched.
[[nodiscard]] inline bool Easting_Of_Y_If(std::u16string_view second_coordinate,
                                          double& value) noexcept {
  const std::u16string_view y = Trim_Blanks(second_coordinate);
  return y.size() > 2 && Plain_Coordinate_If(y.substr(2), value);
}

/// The block sign: the trimmed sign field rounded into 16 bits when it is numeric, nothing
/// when it is not. Error(Overflow) when a numeric sign does not fit.
[[nodiscard]] inline std::optional<std::int16_t> Block_Sign(std::u16string_view sign_field) {
  const std::u16string_view sign = Trim_Blanks(sign_field);
  if (!Is_Numeric_Text(sign)) return std::nullopt;
  return Round_To_Int16(Text_To_Number(sign), "block sign");
}

// ---- Finding commas ---------------------------------------------------------------------

namespace detail {

#if defined(__SSE2__) && !defined(QV_SCALAR)
/// One bit for each of the 16 code units from p that is a comma, the first unit lowest.
inline unsigned Comma_Bits_16(const char16_t* p) noexcept {
  const __m128i comma = _mm_set1_epi16(static_cast<short>(u','));
  const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), comma);
  const __m128i high =
      _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), comma);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}
#endif

#if defined(__SSE2__) && !defined(QV_SCALAR)
/// Minus the number of commas in each lane of the 32 code units from p (0 to -4).
inline __m128i Comma_Lanes_32(const char16_t* p) noexcept {
  const __m128i comma = _mm_set1_epi16(static_cast<short>(u','));
  const auto hits = [&](const char16_t* at) {
    return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), comma);
  };
  return _mm_add_epi16(_mm_add_epi16(hits(p), hits(p + 8)),
                       _mm_add_epi16(hits(p + 16), hits(p + 24)));
}

/// The sum of lanes from Comma_Lanes_32, negated: each lane is 0 to 255 once negated, so its
/// low byte holds it and a byte sum adds them up.
inline unsigned Comma_Lane_Sum(__m128i lanes) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_sad_epu8(_mm_sub_epi16(zero, lanes), zero);
  return static_cast<unsigned>(_mm_cvtsi128_si32(bytes) +
                               _mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
}

/// The number of commas among the 32 code units from p.
inline unsigned Comma_Count_32(const char16_t* p) noexcept {
  return Comma_Lane_Sum(Comma_Lanes_32(p));
}

/// The number of commas among the 64 code units from p.
inline unsigned Comma_Count_64(const char16_t* p) noexcept {
  return Comma_Lane_Sum(_mm_add_epi16(Comma_Lanes_32(p), Comma_Lanes_32(p + 32)));
}
#endif

/// The number of set bits of a 16-bit mask.
inline unsigned Count_Bits_16(unsigned mask) noexcept {
  mask = mask - ((mask >> 1) & 0x5555U);
  mask = (mask & 0x3333U) + ((mask >> 2) & 0x3333U);
  mask = (mask + (mask >> 4)) & 0x0F0FU;
  return (mask + (mask >> 8)) & 0x1FU;
}

/// Index of the `count`-th comma (count >= 1) at or after `from`, or npos when fewer follow.
inline std::size_t Find_Nth_Comma(std::u16string_view text, std::size_t from,
                                  std::size_t count) noexcept {
  const char16_t* const begin = text.data();
  const char16_t* p = begin + from;
  const char16_t* const end = begin + text.size();
#if defined(__SSE2__) && !defined(QV_SCALAR)
  // Far commas (a block's fields) are passed 64, then 32 units a step by their number
  // alone; the step that holds the one sought, and a near one, are looked at 16 units at a
  // time.
  for (; count > 16 && end - p >= 64; p += 64) {
    const unsigned found = Comma_Count_64(p);
    if (found >= count) break;
    count -= found;
  }
  for (; count > 4 && end - p >= 32; p += 32) {
    const unsigned found = Comma_Count_32(p);
    if (found >= count) break;
    count -= found;
  }
  for (; end - p >= 16; p += 16) {
    unsigned mask = Comma_Bits_16(p);
    const unsigned found = Count_Bits_16(mask);
    if (found < count) {
      count -= found;
      continue;
    }
    for (std::size_t k = 1; k < count; ++k) mask &= mask - 1;
    return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#endif
  for (; p < end; ++p) {
    if (*p == u',' && --count == 0) return static_cast<std::size_t>(p - begin);
  }
  return std::u16string_view::npos;
}

/// Index of the first comma at or after `from`, or npos. Sixteen code units at a time where
/// the processor offers SSE2: every field of a coordinate string ends at one.
inline std::size_t Find_Comma(std::u16string_view text, std::size_t from) noexcept {
  const char16_t* const begin = text.data();
  const char16_t* p = begin + from;
  const char16_t* const end = begin + text.size();
#if defined(__SSE2__) && !defined(QV_SCALAR)
  for (; end - p >= 16; p += 16) {
    if (const unsigned mask = Comma_Bits_16(p); mask != 0) {
      return static_cast<std::size_t>(p - begin) + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; p < end; ++p) {
    if (*p == u',') return static_cast<std::size_t>(p - begin);
  }
  return std::u16string_view::npos;
}

}  // namespace detail

// ---- The reader -------------------------------------------------------------------------

/// Reads the fields of a coordinate string in grammar order. The text must outlive the
/// reader; the fields it hands out are views into it.
///
/// Grammar reads (Next, Skip, Comma_After) follow the field rules: a field is the text up
/// to the next comma, verbatim; when no comma follows, the rest of the text is the last
/// field and the reader is past the end. Past the end every read gives the current field
/// again. Positions are 1-based UTF-16 code units held in 32 bits: a field whose comma
/// would put the next position beyond them is not read, and the reader is past the end.
///
/// Terminated reads (Take_Terminated, Skip_Terminated) are the block counter's: a field
/// counts only when a comma ends it, and that comma's position in the text that remains
/// must fit 16 bits. The two kinds are not mixed on one reader.
class FieldReader {
 public:
  explicit FieldReader(std::u16string_view text, std::size_t offset = 0) noexcept
      : text_(text), at_(offset) {}

  [[nodiscard]] std::u16string_view text() const noexcept { return text_; }

  /// The last field read (empty before the first).
  [[nodiscard]] std::u16string_view field() const noexcept { return field_; }

  /// Past the end of the text: every later read gives the current field again.
  [[nodiscard]] bool Exhausted() const noexcept { return at_ >= text_.size(); }

  /// Where the next field begins, 0-based (meaningful while not Exhausted()); with Seek, a
  /// mark to come back to.
  [[nodiscard]] std::size_t offset() const noexcept { return at_; }
  void Seek(std::size_t offset) noexcept { at_ = offset; }
  void Restart() noexcept { at_ = 0; }

  /// The position of the next field as Next_Field answers it: 1-based within the text or
  /// just after it, -1 after a last field without its comma, 0 when positions ran out (a
  /// reader past the end stays where it was).
  [[nodiscard]] std::int32_t Position() const noexcept {
    if (at_ == kRanOut) return -1;
    if (at_ == kPositionsRanOut) return 0;
    return static_cast<std::int32_t>(at_ + 1);
  }

  /// Reads the next field and answers it (the current field, past the end). Inline: every
  /// walk calls it once per field.
  [[gnu::always_inline]] std::u16string_view Next() noexcept {
    const std::size_t at = at_;
    if (at >= text_.size()) return field_;
    const std::size_t comma = detail::Find_Comma(text_, at);
    if (comma == std::u16string_view::npos) {
      // The last field of a string whose final comma is missing (often the block sign).
      const std::u16string_view field(text_.data() + at, text_.size() - at);
      field_ = field;
      at_ = kRanOut;
      return field;
    }
    if (comma > kLastComma) {
      at_ = kPositionsRanOut;
      return field_;
    }
    const std::u16string_view field(text_.data() + at, comma - at);
    field_ = field;
    at_ = comma + 1;
    return field;
  }

  /// Three Next() calls, the fields answered in `fields`: where 32 units from here lie in
  /// the text and hold the three commas, they are found in one pass (a point's fields
  /// usually fit).
  [[gnu::always_inline]] void Next_Three(std::u16string_view (&fields)[3]) noexcept {
#if defined(__SSE2__) && !defined(QV_SCALAR)
    const std::size_t at = at_;
    if (at < text_.size() && text_.size() - at >= 32 && text_.size() <= kLastComma) {
      const char16_t* const p = text_.data() + at;
      std::uint32_t mask = detail::Comma_Bits_16(p) | (detail::Comma_Bits_16(p + 16) << 16);
      if (mask != 0) {
        const auto c1 = static_cast<std::size_t>(__builtin_ctz(mask));
        mask &= mask - 1;
        if (mask != 0) {
          const auto c2 = static_cast<std::size_t>(__builtin_ctz(mask));
          mask &= mask - 1;
          if (mask != 0) {
            const auto c3 = static_cast<std::size_t>(__builtin_ctz(mask));
            fields[0] = std::u16string_view(p, c1);
            fields[1] = std::u16string_view(p + c1 + 1, c2 - c1 - 1);
            fields[2] = std::u16string_view(p + c2 + 1, c3 - c2 - 1);
            field_ = fields[2];
            at_ = at + c3 + 1;
            return;
          }
        }
      }
    }
#endif
    fields[0] = Next();
    fields[1] = Next();
    fields[2] = Next();
  }

  /// Next(), answering whether the field was in the text (false past the end, where the
  /// field is the stale current one).
  bool Next_In_Text() noexcept {
    const bool present = !Exhausted();
    Next();
    return present;
  }

  /// The comma that ends the `count`-th field from here (count >= 1), or npos when fewer
  /// follow, when the reader is past the end, or when the position after it leaves 32 bits.
  [[nodiscard]] std::size_t Comma_After(std::size_t count) const noexcept {
    if (Exhausted()) return std::u16string_view::npos;
    const std::size_t comma = detail::Find_Nth_Comma(text_, at_, count);
    if (comma != std::u16string_view::npos && comma > kLastComma) {
      return std::u16string_view::npos;
    }
    return comma;
  }

  /// Passes over `count` fields (count >= 1) that are not looked at, as as many Next()
  /// calls would; at once when another field follows them in the text. The current field
  /// is then stale until the next Next(), which is all that reads it.
  void Skip(std::size_t count) noexcept {
    const std::size_t comma = Comma_After(count);
    if (comma != std::u16string_view::npos && comma + 1 < text_.size()) {
      at_ = comma + 1;
      return;
    }
    for (std::size_t k = 0; k < count; ++k) Next();
  }

  /// Carries on after the comma at `comma` (from Comma_After) as though the field of
  /// `length` units that it ends had just been read.
  void Resume_After(std::size_t comma, std::size_t length) noexcept {
    field_ = std::u16string_view(text_.data() + comma - length, length);
    at_ = comma + 1;
  }

  /// With the first block's point count just read: whether the string is in geographic
  /// form, by the first point's first coordinate two fields ahead. The position is put
  /// back; the current field is the one last read, as a later read past the end sees it.
  [[nodiscard]] bool Geographic_Form_Ahead() noexcept {
    const std::size_t mark = at_;
    Next();
    const bool geographic = Is_Geographic_Form(Next());
    at_ = mark;
    return geographic;
  }

  /// The field before the next comma, dropped with its comma; nothing when no comma
  /// follows. Error(Overflow) when the comma's position in the remaining text passes 16 bits.
  std::optional<std::u16string_view> Take_Terminated() {
    const std::size_t comma = detail::Find_Comma(text_, at_);
    if (comma == std::u16string_view::npos) return std::nullopt;
    Check_16_Bits(comma);
    const std::u16string_view field(text_.data() + at_, comma - at_);
    at_ = comma + 1;
    return field;
  }

  /// Drops `count` terminated fields, as `count` Take_Terminated() calls would (the same
  /// overflow check on every comma); false when fewer remain. Up to kRun fields are passed
  /// at once when they span no more than 16 bits' worth of text (then no comma among them
  /// can stand too far from the one before it); otherwise, and at the end of the text,
  /// field by field.
  bool Skip_Terminated(std::size_t count) {
    constexpr std::size_t kRun = 256;
    while (count > 0) {
      const std::size_t run = count < kRun ? count : kRun;
      const std::size_t comma = detail::Find_Nth_Comma(text_, at_, run);
      if (comma != std::u16string_view::npos && comma - at_ + 1 <= kMost16) {
        at_ = comma + 1;
      } else {
        for (std::size_t k = 0; k < run; ++k) {
          if (!Take_Terminated()) return false;
        }
      }
      count -= run;
    }
    return true;
  }

 private:
  static constexpr auto kMost16 =
      static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max());
  // The last comma whose following position (its index + 2) fits 32 bits.
  static constexpr auto kLastComma =
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 2;
  // Past the end: after a last field without its comma, and when positions ran out.
  static constexpr std::size_t kRanOut = std::u16string_view::npos;
  static constexpr std::size_t kPositionsRanOut = std::u16string_view::npos - 1;

  void Check_16_Bits(std::size_t comma) const {
    const std::size_t position = comma - at_ + 1;
    if (position > kMost16) Comma_Overflow(position);
  }
  [[noreturn, gnu::noinline, gnu::cold]] static void Comma_Overflow(std::size_t position);

  std::u16string_view text_;
  std::size_t at_;
  std::u16string_view field_;
};

/// Reads the field that begins at position `start` (1-based) into `field` and answers the
/// position of the next field. The field is the text up to the next comma, verbatim. When
/// no comma follows, the rest of the text from `start` is the field and the answer is -1
/// (so an unterminated last field, usually the block sign, is still read). When `start`
/// lies beyond the end of the text the answer is -1 and `field` is unchanged; for `start`
/// below 1, or a next position beyond 32 bits, the answer is 0 and `field` is unchanged.
/// The field is a view into `text`, valid while `text` is. Never throws.
inline std::int32_t Next_Field(std::u16string_view text, std::int32_t start,
                               std::u16string_view& field) noexcept {
  if (start < 1) return 0;
  if (static_cast<std::size_t>(start) > text.size()) return -1;
  FieldReader reader(text, static_cast<std::size_t>(start - 1));
  const std::u16string_view read = reader.Next();
  const std::int32_t next = reader.Position();
  if (next != 0) field = read;
  return next;
}

}  // namespace quorvantis
