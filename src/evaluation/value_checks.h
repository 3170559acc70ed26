// evaluation/value_checks.h: the values of a region that no region can have, found in its
// blocks as they are read for measuring (Read_Region_Blocks), each named by block, point
// and field of the string. The measuring itself takes every value as it comes; the region
// report warns of these, the strict surfaces refuse them.
#pragma once
#include <string>
#include <vector>

#include "evaluation/region_blocks.h"
#include "quorvantis/value_checks.h"

namespace quorvantis {

/// The quarter meridian of the CGCS2000 ellipsoid, metres: no northing lies farther from
/// the equator.
inline constexpr double kPoleNorthingM = 10001965.729230464;
/// One degree of longitude on the CGCS2000 equator, metres (a·π/180): a zone is nowhere
/// wider than its width in degrees times this.
inline constexpr double kEquatorDegreeM = 111319.49079327357;
/// The easting of the central meridian in every zone (the false easting), metres.
inline constexpr double kCentralEastingM = 500000;

/// The impossible values of `region` (see ValueProblemKind), in the order of its blocks and
/// points: plane points by their northing, their easting and their zone in the width of the
/// region's first point; geographic points by longitude and latitude, each closed block by
/// its edges. Fields are numbered by the grammar (block count 1, then per block its point
/// count, three fields per point and four trailer fields), as Read_Region_Blocks read them.
[[nodiscard]] std::vector<ValueProblem> Region_Value_Problems(const RegionBlocks& region);

/// Region_Value_Problems of the blocks Read_Region_Blocks reads from `text`; throws what it
/// throws.
[[nodiscard]] std::vector<ValueProblem> Region_Value_Problems(const std::u16string& text);

/// Error(InvalidArgument) with the first problem's message, and how many more follow.
[[noreturn]] void Throw_Value_Problems(const std::vector<ValueProblem>& problems);

}  // namespace quorvantis
