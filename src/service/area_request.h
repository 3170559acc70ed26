// service/area_request.h: the area request — how often and in which arrangements a
// coordinate string is measured, and which result is answered.
#pragma once
#include <cstdint>
#include <string>

namespace quorvantis {

/// The region's area in square kilometres: one measurement for a string of at most one
/// block (by Count_Blocks); for more, the largest of the measurements of the descending
/// arrangement (or the string itself), the alternative arrangement, and the string as
/// written. Failures propagate; the string is only read.
double Area_Calculate_CK(const std::u16string& Coor_Str);
/// As above, with Count_Blocks(Coor_Str) already known.
double Area_Calculate_CK(const std::u16string& Coor_Str, std::int16_t count);

}  // namespace quorvantis
