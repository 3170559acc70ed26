// coortext/coor_string.h: the coordinate string — reading its comma-terminated fields,
// counting and validating its blocks, and decoding its angle texts.
//
// A coordinate string is UTF-16 text: block count, then per block the point count, three
// fields per point (point number, first and second coordinate) and four trailer fields, the
// fourth being the block sign. Every field ends with ","; the comma after the very last
// field may be missing. Positions are 1-based UTF-16 code units.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvantis {

/// Reads the field that begins at position `start` into `field` and answers the position of
/// the next field. The field is the text up to the next comma, verbatim. When no comma
/// follows, the rest of the text from `start` is the field and the answer is -1 (so an
/// unterminated last field, usually the block sign, is still read). When `start` lies
/// beyond the end of the text the answer is -1 and `field` is unchanged; for `start` below
/// 1 the answer is 0 and `field` is unchanged. Never throws.
std::int32_t Next_Field(std::u16string_view text, std::int32_t start, std::u16string& field);

/// The same reader handing out the field as a view into `text`, valid while `text` is.
std::int32_t Next_Field(std::u16string_view text, std::int32_t start,
                        std::u16string_view& field);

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
