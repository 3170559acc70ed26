// geos_convert.cpp: polygons between the engine's rings and GEOS geometries.
#include "geos_convert.h"

#include <string>

namespace mapengine::detail {
namespace {

GEOSGeometry* Make_Ring(GEOSContextHandle_t h, const Ring& ring) {
  std::vector<double> xs(ring.size()), ys(ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) {
    xs[i] = ring[i].x;
    ys[i] = ring[i].y;
  }
  GEOSCoordSequence* seq = GEOSCoordSeq_copyFromArrays_r(h, xs.data(), ys.data(), nullptr, nullptr,
                                                         static_cast<unsigned>(ring.size()));
  if (seq == nullptr) Geos_Failed("build a ring");
  return GEOSGeom_createLinearRing_r(h, seq);  // takes the sequence; null on failure
}

Ring Ring_Of(GEOSContextHandle_t h, const GEOSGeometry* ring) {
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
  unsigned size = 0;
  if (seq == nullptr || GEOSCoordSeq_getSize_r(h, seq, &size) == 0) Geos_Failed("read a ring");
  std::vector<double> xs(size), ys(size);
  if (size > 0 &&
      GEOSCoordSeq_copyToArrays_r(h, seq, xs.data(), ys.data(), nullptr, nullptr) == 0) {
    Geos_Failed("read a ring");
  }
  Ring out(size);
  for (unsigned i = 0; i < size; ++i) out[i] = {xs[i], ys[i]};
  return out;
}

}  // namespace

GeomPtr Make_Polygon(const Rings& rings) {
  GEOSContextHandle_t h = Geos();
  if (rings.empty() || rings[0].size() < 4) return nullptr;
  GEOSGeometry* shell = Make_Ring(h, rings[0]);
  if (shell == nullptr) return nullptr;
  std::vector<GEOSGeometry*> holes;
  for (std::size_t i = 1; i < rings.size(); ++i) {
    if (rings[i].size() < 4) continue;
    if (GEOSGeometry* hole = Make_Ring(h, rings[i])) holes.push_back(hole);
  }
  GEOSGeometry* polygon =
      GEOSGeom_createPolygon_r(h, shell, holes.data(), static_cast<unsigned>(holes.size()));
  if (polygon == nullptr) Geos_Failed("build a polygon");
  return GeomPtr(polygon);
}

void Collect_Polygons(const GEOSGeometry* g, std::vector<Rings>& out) {
  GEOSContextHandle_t h = Geos();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    if (GEOSisEmpty_r(h, g) != 0) return;
    Rings rings;
    rings.push_back(Ring_Of(h, GEOSGetExteriorRing_r(h, g)));
    const int holes = GEOSGetNumInteriorRings_r(h, g);
    for (int i = 0; i < holes; ++i) rings.push_back(Ring_Of(h, GEOSGetInteriorRingN_r(h, g, i)));
    out.push_back(std::move(rings));
  } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    const int parts = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < parts; ++i) Collect_Polygons(GEOSGetGeometryN_r(h, g, i), out);
  }
}

std::vector<Rings> Valid_Form(const Rings& rings, std::size_t most_crossings) {
  std::vector<Rings> out;
  if (const std::size_t crossings = Crossings_Up_To(rings, most_crossings);
      crossings > most_crossings) {
    throw TooComplexError(
        "a polygon of " + std::to_string(Point_Count(rings)) +
        " points whose edges cross one another more than " + std::to_string(most_crossings) +
        " times cannot be measured (its valid form " + "would have about as many pieces)");
  }
  GeomPtr polygon = Make_Polygon(rings);
  if (!polygon) return out;
  GeomPtr valid(GEOSMakeValid_r(Geos(), polygon.get()));
  if (!valid) Geos_Failed("make a polygon valid");
  Collect_Polygons(valid.get(), out);
  return out;
}

}  // namespace mapengine::detail
