// containment.h: the union of two valid single-ring polygons of which one lies well inside
// the other, answered without an overlay.
#pragma once

#include <cstdint>
#include <optional>

#include "geometry.h"

namespace mapengine::detail {

// When one of two valid single-ring polygons lies inside the other with every vertex more
// than two grid steps from every edge it does not end (its own ring's included), the grid
// union cannot snap or node anything: GEOS answers the outer ring alone, clockwise, started
// at its second vertex. That ring, or nothing when the shortcut does not apply. With
// `remember`, this thread's last two answers are kept and answered again.
std::optional<Ring> Containing_Outline(const Ring& a, const Ring& b, std::int32_t scale,
                                       bool remember);

}  // namespace mapengine::detail
