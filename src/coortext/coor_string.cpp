// coortext/coor_string.cpp: the field reader, line-break removal and the block counter.
#include "coortext/coor_string.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "coortext/text_rules.h"
#include "quorvantis/error.h"

namespace quorvantis {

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

namespace {

bool Has_Line_Break(std::u16string_view text) noexcept {
  const char16_t* p = text.data();
  const char16_t* const end = p + text.size();
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi16(static_cast<short>(u'\r'));
  const __m128i lf = _mm_set1_epi16(static_cast<short>(u'\n'));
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

// Walks a coordinate string the way the legacy counter drops its fields: each comma is
// found in the text that remains, and its position there is a 16-bit integer.
class BlockWalk {
 public:
  explicit BlockWalk(std::u16string_view text) : text_(text) {}

  // The field before the next comma, dropped with its comma; nothing when no comma
  // follows. Error(Overflow) when the comma's position in the remaining text passes 16 bits.
  std::optional<std::u16string_view> take_field() {
    const std::size_t comma = detail::Find_Comma(text_, rest_);
    if (comma == std::u16string_view::npos) return std::nullopt;
    check(comma);
    const std::u16string_view field = text_.substr(rest_, comma - rest_);
    rest_ = comma + 1;
    return field;
  }

  // Drops `count` fields, as `count` take_field() calls would (the same overflow check on
  // every comma); false when fewer remain. Up to kRun fields are passed at once when they
  // span no more than 16 bits' worth of text (then no comma among them can stand too far
  // from the one before it); otherwise, and at the end of the text, field by field.
  bool skip_fields(std::size_t count) {
    constexpr std::size_t kRun = 256;
    constexpr auto kLimit = static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max());
    while (count > 0) {
      const std::size_t run = std::min(count, kRun);
      const std::size_t comma = detail::Find_Nth_Comma(text_, rest_, run);
      if (comma != std::u16string_view::npos && comma - rest_ + 1 <= kLimit) {
        rest_ = comma + 1;
      } else {
        for (std::size_t k = 0; k < run; ++k) {
          if (!take_field()) return false;
        }
      }
      count -= run;
    }
    return true;
  }

 private:
  // Error(Overflow) when the comma at `comma` stands beyond 16 bits in the remaining text.
  void check(std::size_t comma) const {
    const std::size_t position = comma - rest_ + 1;
    if (position > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
      Comma_Overflow(position);
    }
  }

  [[noreturn, gnu::noinline, gnu::cold]] static void Comma_Overflow(std::size_t position) {
    throw Error(ErrorKind::Overflow,
                "comma position " + std::to_string(position) + " does not fit a 16-bit integer");
  }

  std::u16string_view text_;
  std::size_t rest_ = 0;
};

std::int16_t count_blocks(std::u16string_view text) {
  BlockWalk walk(text);
  if (!walk.take_field()) return 0;  // the block count field is skipped unread
  Counter16 complete(0, "block count");
  for (;;) {
    const auto count_field = walk.take_field();
    if (!count_field) return complete;  // text without a comma after the last block
    const std::int16_t points =
        Round_To_Int16(Text_To_Number(Trim_Blanks(*count_field)), "point count");
    if (points == 0) return 0;
    // The legacy loop counts points in 16 bits: with 32767 points the step after the last
    // pass overflows, and every failure makes the count 0.
    if (points == std::numeric_limits<std::int16_t>::max()) return 0;
    const std::size_t fields = 3 * static_cast<std::size_t>(points > 0 ? points : 0) + 3;
    if (!walk.skip_fields(fields)) return 0;
    if (!walk.take_field()) return Add_Int16(complete, 1, "block count");  // unterminated sign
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
