// coortext/utf.cpp: strict UTF-8 decoding and UTF-16 encoding at the library's edges.
#include "coortext/utf.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__) && !defined(QV_SCALAR)
#include <emmintrin.h>
#endif

#include "quorvantis/error.h"

namespace quorvantis {
namespace {

[[noreturn]] void throw_invalid(std::size_t offset) {
  throw Error(ErrorKind::InvalidArgument, "invalid UTF-8 at byte offset " + std::to_string(offset));
}

void append_utf8(std::string& out, char32_t cp) {
  const auto byte = [&out](std::uint32_t b) { out.push_back(static_cast<char>(b)); };
  if (cp < 0x80) {
    byte(cp);
  } else if (cp < 0x800) {
    byte(0xC0U | (cp >> 6U));
    byte(0x80U | (cp & 0x3FU));
  } else if (cp < 0x10000) {
    byte(0xE0U | (cp >> 12U));
    byte(0x80U | ((cp >> 6U) & 0x3FU));
    byte(0x80U | (cp & 0x3FU));
  } else {
    byte(0xF0U | (cp >> 18U));
    byte(0x80U | ((cp >> 12U) & 0x3FU));
    byte(0x80U | ((cp >> 6U) & 0x3FU));
    byte(0x80U | (cp & 0x3FU));
  }
}

// Widens every byte of `text` into `out` (as many code units) and answers whether all were
// ASCII: sixteen bytes a step where the processor offers SSE2.
bool Widen_Ascii(std::string_view text, char16_t* out) noexcept {
  const char* const in = text.data();
  const std::size_t n = text.size();
  std::size_t k = 0;
  unsigned high = 0;  // the bytes' high bits, or-ed
#if defined(__SSE2__) && !defined(QV_SCALAR)
  const __m128i zero = _mm_setzero_si128();
  __m128i any = zero;
  for (; k + 16 <= n; k += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    any = _mm_or_si128(any, bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_unpackhi_epi8(bytes, zero));
  }
  if (k + 8 <= n) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k));
    any = _mm_or_si128(any, bytes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi8(bytes, zero));
    k += 8;
  }
  high = static_cast<unsigned>(_mm_movemask_epi8(any));
#endif
  unsigned bits = 0;
  for (; k < n; ++k) {
    const auto byte = static_cast<unsigned char>(in[k]);
    bits |= byte;
    out[k] = byte;
  }
  return (high | (bits & 0x80U)) == 0;
}

}  // namespace

std::u16string Utf8_To_Utf16(std::string_view text) {
  std::u16string out;
  // Coordinate strings are ASCII but for the odd name: widened a stretch at a time into a
  // buffer and appended (a string resized first would be filled with zeros, one more pass
  // over a long text), and decoded below only when a byte of 0x80 or more turns up.
  constexpr std::size_t kStretch = 512;
  char16_t wide[kStretch];
  out.reserve(text.size());
  bool ascii = true;
  for (std::size_t at = 0; at < text.size() && ascii; at += kStretch) {
    const std::string_view stretch = text.substr(at, kStretch);
    ascii = Widen_Ascii(stretch, wide);
    if (ascii) out.append(wide, stretch.size());
  }
  if (ascii) return out;
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) {
      out.push_back(lead);
      continue;
    }
    // Sequence length and the range of the second byte, which excludes overlong forms,
    // surrogates (ED A0..BF) and code points above U+10FFFF (F4 90.., F5..FF).
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0FU;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07U;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      throw_invalid(start);
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i >= text.size()) throw_invalid(start);
      const auto next = static_cast<unsigned char>(text[i]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) throw_invalid(start);
      cp = (cp << 6U) | (next & 0x3FU);
      ++i;
    }
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800U + (cp >> 10U)));
      out.push_back(static_cast<char16_t>(0xDC00U + (cp & 0x3FFU)));
    }
  }
  return out;
}

std::string Utf16_To_Utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const char32_t cp = 0x10000U + ((static_cast<char32_t>(unit) - 0xD800U) << 10U) +
                          (static_cast<char32_t>(text[i + 1]) - 0xDC00U);
      append_utf8(out, cp);
      ++i;
    } else if (high || low) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace quorvantis
