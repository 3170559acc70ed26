// grid_union.h: union of valid polygons by snap rounding on the integer grid.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geometry.h"

namespace mapengine::detail {

/// The union of valid polygons whose vertices lie on the grid of 1/scale, computed on
/// that grid in exact integer arithmetic by snap rounding: every vertex, and every crossing
/// of two edges rounded to the nearest grid point (halves upward), is a hot pixel — the unit
/// square about the grid point with its top and right sides left out; every edge is routed
/// through the centres of the hot pixels it meets, in order; the faces that either polygon
/// covers form the result. This is the rule GEOS's snap-rounding overlay follows, without its
/// floating-point intersection points; GEOS unites three or more polygons pair by pair,
/// snapping each time, which a single rounding matches at the scales of real blocks.
///
/// The result's polygons, each exterior ring clockwise and its holes counter-clockwise, every
/// ring closed and its vertices on the grid. Nullopt when the inputs are outside this
/// method's range (ordinates off the grid or farther apart than 2^36 grid steps, more than
/// 4096 edges or 2048 crossings) or their arrangement is not one of valid polygons; the
/// caller overlays such inputs by other means.
[[nodiscard]] std::optional<std::vector<Rings>> Grid_Union(std::span<const Rings* const> polygons,
                                                           std::int32_t scale);

#ifdef __SIZEOF_INT128__
__extension__ typedef __int128 Int128;
/// floor(n / d) for d > 0.
[[nodiscard]] Int128 Floor_Div(Int128 n, Int128 d) noexcept;
#endif

}  // namespace mapengine::detail
