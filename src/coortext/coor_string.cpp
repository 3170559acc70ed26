// coortext/coor_string.cpp: the field reader's out-of-line parts, line-break removal and the
// block counter.
#include "coortext/coor_string.h"

#if defined(__SSE2__) && !defined(QV_SCALAR)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "coortext/text_rules.h"
#include "quorvantis/error.h"

namespace quorvantis {

void FieldReader::Comma_Overflow(std::size_t position) {
  throw Error(ErrorKind::Overflow,
              "comma position " + std::to_string(position) + " does not fit a 16-bit integer");
}

std::int32_t Next_Field(std::u16string_view text, std::int32_t start, std::u16string& field) {
  std::u16string_view view;
  const std::int32_t next = Next_Field(text, start, view);
  const bool read = start >= 1 && static_cast<std::size_t>(start) <= text.size() && next != 0;
  if (read) field.assign(view);
  return next;
}

std::u16string Strip_Line_Breaks(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    if (c != u'\n' && c != u'\r') out.push_back(c);
  }
  return out;
}

bool Has_Line_Break(std::u16string_view text) noexcept {
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
#if defined(__SSE2__) && !defined(QV_SCALAR)
  const __m128i cr = _mm_set1_epi16(static_cast<short>(u'\r'));
  const __m128i lf = _mm_set1_epi16(static_cast<short>(u'\n'));
  // 32 units a step by one test that every unit from U+0008 to U+000F meets (with 7 or-ed
  // in it reads U+000F): a step where some unit meets it is looked at again for the two.
  const __m128i seven = _mm_set1_epi16(7);
  const __m128i fifteen = _mm_set1_epi16(15);
  const auto load = [](const char16_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  const auto near = [&](const char16_t* at) {
    return _mm_cmpeq_epi16(_mm_or_si128(load(at), seven), fifteen);
  };
  const auto in_32 = [&](const char16_t* at) {
    const __m128i any = _mm_or_si128(_mm_or_si128(near(at), near(at + 8)),
                                     _mm_or_si128(near(at + 16), near(at + 24)));
    if (_mm_movemask_epi8(any) == 0) return false;
    for (const char16_t* q = at; q < at + 32; ++q) {
      if (*q == u'\r' || *q == u'\n') return true;
    }
    return false;
  };
  // Before that, 64 units a step by their least as signed 16-bit integers: only a step whose
  // least lies below U+000E (a control unit, or one from U+8000 up, which reads as negative)
  // is looked at as above.
  const __m128i fourteen = _mm_set1_epi16(14);
  const auto least_8 = [&](const char16_t* at) {
    return _mm_min_epi16(_mm_min_epi16(load(at), load(at + 8)),
                         _mm_min_epi16(load(at + 16), load(at + 24)));
  };
  for (; end - p >= 64; p += 64) {
    const __m128i least = _mm_min_epi16(least_8(p), least_8(p + 32));
    if (_mm_movemask_epi8(_mm_cmplt_epi16(least, fourteen)) == 0) continue;
    if (in_32(p) || in_32(p + 32)) return true;
  }
  for (; end - p >= 32; p += 32) {
    if (in_32(p)) return true;
  }
  for (; end - p >= 8; p += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(units, cr), _mm_cmpeq_epi16(units, lf));
    if (_mm_movemask_epi8(hit) != 0) return true;
  }
#endif
  for (; p < end; ++p) {
    if (*p == u'\r' || *p == u'\n') return true;
  }
  return false;
}

namespace {

// The block counter reads terminated fields (see FieldReader): each comma is found in the
// text that remains, and its position there is a 16-bit integer.
std::int16_t count_blocks(std::u16string_view text) {
  FieldReader walk(text);
  if (!walk.Take_Terminated()) return 0;  // the block count field is skipped unread
  Counter16 complete(0, "block count");
  for (;;) {
    const auto count_field = walk.Take_Terminated();
    if (!count_field) return complete;  // text without a comma after the last block
    const std::int16_t points = Count_16(Trim_Blanks(*count_field), "point count");
    if (points == 0) return 0;
    // Points are counted in 16 bits: with 32767 points the step after the last pass
    // overflows, and every failure makes the count 0.
    if (points == std::numeric_limits<std::int16_t>::max()) return 0;
    const std::size_t fields =
        kFieldsPerPoint * static_cast<std::size_t>(points > 0 ? points : 0) + kTrailerFields - 1;
    if (!walk.Skip_Terminated(fields)) return 0;
    if (!walk.Take_Terminated()) return Add_Int16(complete, 1, "block count");  // unterminated sign
    ++complete;
  }
}

}  // namespace

std::int16_t Count_Blocks(std::u16string_view text) {
  try {
    // Most strings hold no line break: walk them in place.
    if (!Has_Line_Break(text)) return count_blocks(text);
    return count_blocks(Strip_Line_Breaks(text));
  } catch (...) {
    return 0;  // every failure during the walk means a malformed string
  }
}

}  // namespace quorvantis
