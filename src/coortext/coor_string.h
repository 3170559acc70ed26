// coortext/coor_string.h: the coordinate string — reading its comma-terminated fields,
// counting and validating its blocks, and decoding its angle texts.
//
// A coordinate string is UTF-16 text: block count, then per block the point count, three
// fields per point (point number, first and second coordinate) and four trailer fields, the
// fourth being the block sign. Every field ends with ","; the comma after the very last
// field may be missing. Positions are 1-based UTF-16 code units.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace quorvantis {

namespace detail {

#if defined(__SSE2__)
/// One bit for each of the 16 code units from p that is a comma, the first unit lowest.
inline unsigned Comma_Bits_16(const char16_t* p) noexcept {
  const __m128i comma = _mm_set1_epi16(static_cast<short>(u','));
  const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), comma);
  const __m128i high =
      _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), comma);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}
#endif

/// Set bits of a 16-bit mask, counted by hand: the portable build has no population-count
/// instruction, and the library call costs more than these few operations.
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
#if defined(__SSE2__)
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
#if defined(__SSE2__)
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

/// Reads the field that begins at position `start` into `field` and answers the position of
/// the next field. The field is the text up to the next comma, verbatim. When no comma
/// follows, the rest of the text from `start` is the field and the answer is -1 (so an
/// unterminated last field, usually the block sign, is still read). When `start` lies
/// beyond the end of the text the answer is -1 and `field` is unchanged; for `start` below
/// 1 the answer is 0 and `field` is unchanged. Never throws.
std::int32_t Next_Field(std::u16string_view text, std::int32_t start, std::u16string& field);

/// The same reader handing out the field as a view into `text`, valid while `text` is.
/// Inline: every walk over a string calls it once per field.
inline std::int32_t Next_Field(std::u16string_view text, std::int32_t start,
                               std::u16string_view& field) {
  if (start < 1) return 0;
  if (static_cast<std::size_t>(start) > text.size()) return -1;
  const auto from = static_cast<std::size_t>(start - 1);
  const std::size_t comma = detail::Find_Comma(text, from);
  if (comma == std::u16string_view::npos) {
    // The last field of a string whose final comma is missing (often the block sign).
    field = text.substr(from);
    return -1;
  }
  if (comma + 2 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
  field = text.substr(from, comma - from);
  return static_cast<std::int32_t>(comma + 2);
}

/// `text` without its carriage returns and line feeds; the other characters keep their order.
[[nodiscard]] std::u16string Strip_Line_Breaks(std::u16string_view text);

/// The number of blocks of a well-formed coordinate string, 0 for a malformed one. Line
/// breaks are ignored; the block count field is skipped unread; each block needs a point
/// count other than 0 (a negative count means no points), three terminated fields per
/// point and four trailer fields, the last of which may end the text without a comma.
/// Text after the last complete block that holds no comma is ignored. Positions and
/// counters follow the 16-bit rules: any overflow answers 0. Never throws.
[[nodiscard]] std::int16_t Count_Blocks(std::u16string_view text);

/// Decodes an angle text DDD.MMSSssss (degrees, minutes, whole seconds, ten-thousandths of
/// a second) into decimal degrees, rounded to 15 significant digits. The blanks around the
/// text are removed first, then the point is aligned to position 4 by blanks in front;
/// the aligned text is stored back into `angle_text`. A text reading 1000 or more passes
/// through as that number, unchanged. Missing digits count as zeros; characters after the
/// twelfth are ignored. Throws Error(Overflow) when the ten-thousandths read beyond 16 bits
/// (an exponent form such as "1E10" there), Error(FloatingPoint) when the text holds a
/// number too large for a double.
double Dms_To_Degrees(std::u16string& angle_text);

}  // namespace quorvantis
