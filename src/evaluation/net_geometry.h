// evaluation/net_geometry.h: a region's net geometry — the union of its included blocks less
// the union of its excluded ones, in one plane — and where the registry's way of taking
// excluded blocks away parts from it.
#pragma once
#include <vector>

#include "mapengine/mapengine.h"

namespace quorvantis {

using PlaneRing = std::vector<mapengine::Point>;

struct NetGeometry {
  /// The polygons, each its exterior ring then its holes, every ring closed.
  std::vector<std::vector<PlaneRing>> polygons;
  double area_m2 = 0;
  /// The excluded blocks' own areas summed, less the area of their union: what the
  /// registry takes away more than once.
  double excluded_overlap_m2 = 0;
  /// The part of the excluded blocks' union outside the included blocks' union: what the
  /// registry takes away although it was never included.
  double excluded_outside_m2 = 0;
};

/// The net geometry of the blocks (rings not closed, in plane metres), on the 0.1 mm grid
/// of plane block layers. Works in scratch layers of the thread's workspace that are
/// deleted again; engine failures propagate as mapengine::Error.
[[nodiscard]] NetGeometry Net_Geometry(const std::vector<PlaneRing>& included,
                                       const std::vector<PlaneRing>& excluded);

/// The area in square metres on the CGCS2000 ellipsoid of polygons in longitude/latitude
/// (each its exterior ring then its holes, closed), edges being geodesics, on the 1e-9
/// degree grid of geographic block layers.
[[nodiscard]] double Geodesic_Area_m2(const std::vector<std::vector<PlaneRing>>& polygons);

}  // namespace quorvantis
