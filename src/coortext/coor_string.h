// coortext/coor_string.h: the coordinate string — reading its comma-terminated fields,
// counting and validating its blocks, and decoding its angle texts. The grammar and the
// reader of its fields are in coortext/field_reader.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "coortext/field_reader.h"

namespace quorvantis {

/// Next_Field (coortext/field_reader.h) copying the field into `field`, which is left
/// unchanged wherever the view form leaves its field unchanged.
std::int32_t Next_Field(std::u16string_view text, std::int32_t start, std::u16string& field);

/// Whether `text` holds a carriage return or a line feed.
[[nodiscard]] bool Has_Line_Break(std::u16string_view text) noexcept;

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
