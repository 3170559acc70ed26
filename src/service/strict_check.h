// service/strict_check.h: what the strict surfaces (the command line, area_km2, the batch
// runner's strict lines) refuse before measuring, where the lenient calls measure 0.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvantis {

/// Throws Error(InvalidArgument) when `coor_str` is not a region to measure, saying what is
/// wrong and where: blank text; text that is not a complete coordinate string (the field and
/// the block where the grammar breaks, a separator other than ","); a block count that
/// disagrees with the blocks that follow; a first block of fewer than three points. Answers
/// the number of blocks (Count_Blocks): a string that passes costs one walk of the block
/// counter and the reading of two fields.
std::int16_t Require_Measurable(std::u16string_view coor_str);

/// Require_Measurable, then the area request with the count it read, so that the block
/// counter walks the string once; engine failures become Error(Engine). On the thread of an
/// areaclass.
double Measure_Strictly(const std::u16string& coor_str);

}  // namespace quorvantis
