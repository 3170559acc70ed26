// coortext/utf.h: UTF-8 <-> UTF-16 at the library's edges (CLI, C ABI).
#pragma once
#include <string>
#include <string_view>

namespace quorvantis {

/// UTF-8 to UTF-16. Throws Error(InvalidArgument) naming the byte offset of the first
/// invalid sequence (overlong forms, surrogates and code points above U+10FFFF included).
[[nodiscard]] std::u16string Utf8_To_Utf16(std::string_view text);

/// UTF-16 to UTF-8; an unpaired surrogate is written as U+FFFD.
[[nodiscard]] std::string Utf16_To_Utf8(std::u16string_view text);

}  // namespace quorvantis
