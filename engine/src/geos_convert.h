// geos_convert.h: polygons between the engine's rings and GEOS geometries.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry.h"
#include "geos_context.h"

namespace mapengine::detail {

// The polygon, or null when its exterior ring cannot form one (fewer than four points).
// Holes that cannot form a ring are left out.
GeomPtr Make_Polygon(const Rings& rings);

// Appends the polygons of `g` (a polygon, multipolygon or collection); other parts, such as
// the lines a collapsed polygon leaves, are no area and are dropped.
void Collect_Polygons(const GEOSGeometry* g, std::vector<Rings>& out);

// The valid form of a polygon, as polygons.
// Throws when its pairs of edges whose ranges overlap are more than `most_pairs`
// (Guard_Making_Valid), or its edges cross one another more than `most_crossings` times.
// With `remember`, the crossings and the form come from this thread's memory of polygons
// made valid when it holds these rings, bit for bit, and go into it otherwise.
std::vector<Rings> Valid_Form(const Rings& rings, std::size_t most_crossings,
                              std::size_t most_pairs, bool remember);

// A 64-bit hash of the rings' sizes and ordinates' bits.
[[nodiscard]] std::uint64_t Hash_Of_Rings(const Rings& rings) noexcept;

// Crossings_Up_To(rings, limit), through that memory with `remember`.
[[nodiscard]] std::size_t Self_Crossings(const Rings& rings, std::size_t limit, bool remember);

}  // namespace mapengine::detail
