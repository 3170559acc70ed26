// geometry.cpp: grid snapping, envelopes and distinct points of polygons.
#include "geometry.h"

#include <algorithm>

namespace mapengine::detail {

bool Envelope::Intersects(const Envelope& o) const noexcept {
  return !empty && !o.empty && min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y &&
         o.min_y <= max_y;
}

void Snap_Rings(Rings& rings, std::int32_t scale) noexcept {
  for (Ring& ring : rings) {
    for (Point& p : ring) {
      p.x = Snap(p.x, scale);
      p.y = Snap(p.y, scale);
    }
  }
}

Envelope Envelope_Of(const Rings& rings) noexcept {
  Envelope e;
  if (!rings.empty()) {
    for (const Point& p : rings[0]) e.Expand(p);
  }
  return e;
}

bool Has_Three_Distinct_Points(const Ring& ring) noexcept {
  const auto same = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
  const auto second =
      std::find_if(ring.begin(), ring.end(), [&](Point p) { return !same(p, ring.front()); });
  if (second == ring.end()) return false;
  return std::any_of(second + 1, ring.end(),
                     [&](Point p) { return !same(p, ring.front()) && !same(p, *second); });
}

}  // namespace mapengine::detail
