// geometry.cpp: grid snapping, envelopes and distinct points of polygons.
#include "geometry.h"

#include <algorithm>
#include <cstddef>

namespace mapengine::detail {

// The empty flags must be tested first: an empty envelope keeps bounds of 0 and would otherwise
// meet any box around the origin.
bool Envelope::Intersects(const Envelope& o) const noexcept {
  return !empty && !o.empty && min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y &&
         o.min_y <= max_y;
}

// Rounds in place and drops no point, so a closed ring stays closed, but neighbours may coincide:
// at scale 10000, 1.23456 and 1.23458 both become 1.2346.
void Snap_Rings(Rings& rings, std::int32_t scale) noexcept {
  for (Ring& ring : rings) {
    for (Point& p : ring) p = Snap_Point(p, scale);
  }
}

Envelope Envelope_Of(const Rings& rings) noexcept {
  Envelope e;
  // Only the exterior ring counts; holes do not widen the envelope.
  if (rings.empty() || rings[0].empty()) return e;
  // As Expand point by point, the bounds held in locals: the first point begins them.
  const Ring& ring = rings[0];
  double min_x = ring[0].x;
  double max_x = min_x;
  double min_y = ring[0].y;
  double max_y = min_y;
  for (std::size_t i = 1; i < ring.size(); ++i) {
    const Point p = ring[i];
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  e.min_x = min_x;
  e.max_x = max_x;
  e.min_y = min_y;
  e.max_y = max_y;
  e.empty = false;
  return e;
}

bool Has_Three_Distinct_Points(const Ring& ring) noexcept {
  const auto same = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
  // On an empty ring the predicate never runs, so front() is not touched.
  const auto second =
      std::find_if(ring.begin(), ring.end(), [&](Point p) { return !same(p, ring.front()); });
  if (second == ring.end()) return false;
  // For A, A, B, A this starts after B and finds only A again: false.
  return std::any_of(second + 1, ring.end(),
                     [&](Point p) { return !same(p, ring.front()) && !same(p, *second); });
}

}  // namespace mapengine::detail
