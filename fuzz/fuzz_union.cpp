// fuzz_union: the engine's own union of up to four valid polygons with small integer
// coordinates on the 0.1 mm grid, where snapping and touching happen all the time. Every
// answer is a set of valid polygons, closed and on the grid, and covers what GEOS's overlay
// covers up to a band of one grid cell along the edges (snap rounding moves an edge by less
// than a cell; GEOS decides edges through a cell's corner on ordinates one ulp off the grid,
// so a sliver one cell wide may stand in one answer and have collapsed in the other).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "geometry.h"

using mapengine::Point;
using mapengine::detail::Envelope;
using mapengine::detail::Ring;
using mapengine::detail::RingValidity;
using mapengine::detail::Rings;
using mapengine::detail::UnionInput;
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
  std::vector<Envelope> envelopes;
  std::vector<RingValidity> validity(polygons.size(), RingValidity::Valid);
  for (const Rings& p : polygons) envelopes.push_back(mapengine::detail::Envelope_Of(p));
  std::vector<UnionInput> inputs;
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    inputs.push_back({&polygons[i], &envelopes[i], &validity[i], kScale});
  }
  return mapengine::detail::Union_Polygons(inputs, kScale, nullptr, false, own);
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
    if (!mapengine::detail::Geos_Is_Valid_Polygon({ring})) continue;
    for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
      perimeter += std::hypot(ring[k + 1].x - ring[k].x, ring[k + 1].y - ring[k].y) * kScale;
    }
    polygons.push_back({ring});
  }
  if (polygons.size() < 2) return 0;
  for (Rings& p : polygons) mapengine::detail::Snap_Rings(p, kScale);
  const std::vector<UnionOutput> own = Unite(polygons, true);
  for (const UnionOutput& p : own) {
    Check(mapengine::detail::Geos_Is_Valid_Polygon(p.rings), "a polygon of the union is valid");
    for (const Ring& ring : p.rings) {
      Check(ring.size() >= 4 && ring.front().x == ring.back().x &&
                ring.front().y == ring.back().y,
            "every ring of the union is closed");
      for (const Point& q : ring) {
        Check(mapengine::detail::Snap(q.x, kScale) == q.x &&
                  mapengine::detail::Snap(q.y, kScale) == q.y,
              "every vertex of the union lies on the grid");
      }
    }
  }
  // Twice the area of a band 1.5 cells wide along every edge, plus the cells at its ends.
  const double difference = std::fabs(Cells(own) - Cells(Unite(polygons, false)));
  Check(difference <= 3 * perimeter + 64, "the union covers GEOS's region");
  return 0;
}
