// areas.cpp: areas of polygons, planar and geodesic on CGCS2000 (via GeographicLib).
#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <cmath>

#include "geometry.h"
#include "geos_convert.h"

namespace mapengine::detail {
namespace {

// Shoelace formula about the ring's first point, which keeps large plane coordinates from
// swallowing the products' low digits.
double Planar_Ring_Area_m2(const Ring& ring) noexcept {
  if (ring.size() < 3) return 0;
  const Point o = ring[0];
  double twice = 0;
  // Each point's offsets from o are taken once and carried to the next edge.
  double dx = ring[1].x - o.x;
  double dy = ring[1].y - o.y;
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    const double next_dx = ring[i + 1].x - o.x;
    const double next_dy = ring[i + 1].y - o.y;
    twice += dx * next_dy - next_dx * dy;
    dx = next_dx;
    dy = next_dy;
  }
  return std::fabs(twice) / 2;
}

const GeographicLib::Geodesic& Cgcs2000() {
  static const GeographicLib::Geodesic geodesic(6378137.0, 1 / 298.257222101);
  return geodesic;
}

// Karney's geodesic polygon area; x is the longitude and y the latitude.
double Geodesic_Ring_Area_m2(const Ring& ring) {
  if (ring.size() < 3) return 0;
  GeographicLib::PolygonArea polygon(Cgcs2000());
  const std::size_t last = ring.back().x == ring.front().x && ring.back().y == ring.front().y
                               ? ring.size() - 1
                               : ring.size();
  for (std::size_t i = 0; i < last; ++i) polygon.AddPoint(ring[i].y, ring[i].x);
  double perimeter = 0, area = 0;
  polygon.Compute(/*reverse=*/false, /*sign=*/true, perimeter, area);
  return std::fabs(area);
}

// Area of a valid polygon: its exterior less its holes.
double Valid_Polygon_Area_m2(const Rings& rings, CoordMode mode) {
  double area = 0;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    const double ring_area =
        mode == CoordMode::Plane ? Planar_Ring_Area_m2(rings[i]) : Geodesic_Ring_Area_m2(rings[i]);
    area += i == 0 ? ring_area : -ring_area;
  }
  return std::fabs(area);
}

}  // namespace

double Polygon_Area_m2(const Rings& rings, CoordMode mode, RingValidity& validity,
                       const Options& options) {
  if (rings.empty() || !Has_Three_Distinct_Points(rings[0])) return 0;
  if (Is_Valid(rings, validity, Validity_Test_Of(options)))
    return Valid_Polygon_Area_m2(rings, mode);
  double area = 0;
  for (const Rings& part : Valid_Form(rings, options.most_self_crossings,
                                      options.most_mended_edge_pairs, options.mending_memory))
    area += Valid_Polygon_Area_m2(part, mode);
  return area;
}

}  // namespace mapengine::detail
