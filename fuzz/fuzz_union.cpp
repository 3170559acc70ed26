// fuzz_union: the engine's own union of up to four valid polygons with small integer
// coordinates on the 0.1 mm grid, where snapping and touching happen all the time. Every
// answer is a set of valid polygons, closed and on the grid, no smaller than the largest
// input and no larger than all inputs together, up to a band of a cell and a half along the
// edges (snap rounding moves an edge by less than a cell). GEOS's overlay is no reference
// here: on such degenerate arrangements it fails now and then, or answers nothing at all.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "geometry.h"

using mapengine::Point;
using mapengine::detail::Ring;
using mapengine::detail::Rings;
using mapengine::detail::RingValidity;
using mapengine::detail::UnionOutput;
using qvfuzz::Check;

namespace {

constexpr std::int32_t kScale = 10000;

// Twice the area of the polygons, in grid cells (exact for these small coordinates).
double Cells(const std::vector<UnionOutput>& polygons) {
  double total = 0;
  for (const UnionOutput& p : polygons) {
    for (std::size_t r = 0; r < p.rings.size(); ++r) {
      double twice = 0;
      const Ring& ring = p.rings[r];
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        twice += (ring[i].x - ring[0].x) * kScale * (ring[i + 1].y - ring[0].y) * kScale -
                 (ring[i + 1].x - ring[0].x) * kScale * (ring[i].y - ring[0].y) * kScale;
      }
      total += (r == 0 ? 1 : -1) * std::fabs(twice);
    }
  }
  return total;
}

std::vector<UnionOutput> Unite(const std::vector<Rings>& polygons, bool own) {
  return mapengine::detail::Union_Of_Rings(polygons, kScale, RingValidity::Valid, nullptr, false,
                                           own);
}

}  // namespace

// Bytes: for each polygon a vertex count (3..18), then one byte per ordinate (0..255 grid
// steps from a common origin).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<Rings> polygons;
  std::size_t at = 0;
  double perimeter = 0;  // in grid steps
  while (at < size && polygons.size() < 4) {
    const std::size_t n = 3 + data[at++] % 16;
    if (at + 2 * n > size) break;
    Ring ring;
    for (std::size_t k = 0; k < n; ++k, at += 2) {
      ring.push_back({500000 + data[at] / double{kScale}, 3400000 + data[at + 1] / double{kScale}});
    }
    ring.push_back(ring.front());
    Rings polygon{ring};
    mapengine::detail::Snap_Rings(polygon, kScale);  // as the engine stores it, then checks it
    if (!mapengine::detail::Geos_Is_Valid_Polygon(polygon)) continue;
    for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
      perimeter += std::hypot(ring[k + 1].x - ring[k].x, ring[k + 1].y - ring[k].y) * kScale;
    }
    polygons.push_back(std::move(polygon));
  }
  if (polygons.size() < 2) return 0;
  std::vector<UnionOutput> own;
  try {
    own = Unite(polygons, true);
  } catch (const mapengine::Error&) {
    return 0;  // what the grid union declines goes to GEOS, whose failure is the engine's error
  }
  for (const UnionOutput& p : own) {
    Check(mapengine::detail::Geos_Is_Valid_Polygon(p.rings), "a polygon of the union is valid");
    for (const Ring& ring : p.rings) {
      Check(ring.size() >= 4 && ring.front().x == ring.back().x && ring.front().y == ring.back().y,
            "every ring of the union is closed");
      for (const Point& q : ring) {
        Check(mapengine::detail::Snap(q.x, kScale) == q.x &&
                  mapengine::detail::Snap(q.y, kScale) == q.y,
              "every vertex of the union lies on the grid");
      }
    }
  }
  // Twice the area of a band 1.5 cells wide along every edge, plus the cells at its ends.
  const double band = 3 * perimeter + 64;
  double largest = 0;
  double all = 0;
  for (const Rings& p : polygons) {
    const double cells = Cells({{p, RingValidity::Valid}});
    largest = std::max(largest, cells);
    all += cells;
  }
  const double united = Cells(own);
  Check(united >= largest - band, "the union is no smaller than its largest polygon");
  Check(united <= all + band, "the union is no larger than its polygons together");
  return 0;
}
