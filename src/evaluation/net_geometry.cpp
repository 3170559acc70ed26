// evaluation/net_geometry.cpp: the included blocks less the excluded ones.
#include "evaluation/net_geometry.h"

#include <algorithm>

#include "evaluation/region_blocks.h"
#include "workspace/forms.h"

namespace quorvantis {
namespace {

constexpr std::int32_t kPlaneScale = 10000;            // 0.1 mm grid, as plane block layers
constexpr std::int32_t kGeographicScale = 1000000000;  // 1e-9 degree grid, as block layers

double Layer_Area(ScratchLayer& layer) {
  double total = 0;
  mapengine::Database& db = Open_Spatial_Database();
  const mapengine::IdList ids = layer.layer().FeatureIds(mapengine::kPolygonLayer);
  for (const std::int32_t id : ids.items()) {
    total += db.GetFeature(id).Area();
  }
  return total;
}

// A fresh layer holding the rings; answers the sum of their own areas.
double Fill(ScratchLayer& layer, const std::vector<PlaneRing>& rings) {
  double own = 0;
  for (const PlaneRing& ring : rings) own += layer.Add_Ring(ring).Area();
  return own;
}

// Replaces the polygons of `target` by the union of its own and those of `sources`.
void Unite(ScratchLayer& target, ScratchLayer& sources) {
  mapengine::IdList list_a;
  mapengine::IdList list_b;
  target.layer().UnionWith(target.layer().Id(), sources.layer().Id(), list_a, list_b);
}

// Adds the ring; answers its own area when `measure` asks for it (only excluded blocks'
// are wanted), else 0.
double Add(ScratchLayer& layer, const PlaneRing& ring, bool measure) {
  const mapengine::Feature feature = layer.Add_Ring(ring);
  return measure ? feature.Area() : 0;
}

// The union of `rings` in `target`; with `measure`, answers the sum of their own areas.
// The rings are united in groups of up to four, each group in one overlay, and the groups'
// unions then into the target one by one: overlays of two to four polygons stay on the
// engine's own grid union, where one overlay of them all would go to GEOS's snap rounding.
// (A grid union of all of them at once, and halving, both cost more than these groups.)
double Unite_In_Groups(ScratchLayer& target, const std::vector<PlaneRing>& rings,
                       bool measure = false) {
  constexpr std::size_t kGroup = 4;
  double own = 0;
  for (std::size_t first = 0; first < rings.size(); first += kGroup) {
    const std::size_t end = std::min(rings.size(), first + kGroup);
    if (first == 0) {
      for (std::size_t i = 0; i < end; ++i) own += Add(target, rings[i], measure);
      Unite(target, target);
      continue;
    }
    ScratchLayer group("~net-group", mapengine::CoordMode::Plane, kPlaneScale);
    for (std::size_t i = first; i < end; ++i) own += Add(group, rings[i], measure);
    Unite(group, group);
    Unite(target, group);
  }
  return own;
}

// The union of `rings` in `target` as the registry's measuring unites blocks: the first
// ring, then each later one from a layer of its own, in order. Those are the unions the
// engine remembers from measuring the string as written (see WrittenUnionsRemembered), so
// that a region without excluded blocks is not united a second time.
void Unite_In_Order(ScratchLayer& target, const std::vector<PlaneRing>& rings) {
  if (rings.empty()) return;
  (void)target.Add_Ring(rings.front());
  if (rings.size() == 1) {
    ScratchLayer none("~net-nothing", mapengine::CoordMode::Plane, kPlaneScale);
    Unite(target, none);  // the ring's valid form
  }
  for (std::size_t i = 1; i < rings.size(); ++i) {
    ScratchLayer one("~net-one", mapengine::CoordMode::Plane, kPlaneScale);
    (void)one.Add_Ring(rings[i]);
    Unite(target, one);
  }
}

}  // namespace

NetGeometry Net_Geometry(const std::vector<PlaneRing>& included,
                         const std::vector<PlaneRing>& excluded) {
  NetGeometry net;
  ScratchLayer kept("~net", mapengine::CoordMode::Plane, kPlaneScale);
  Unite_In_Order(kept, included);
  if (!excluded.empty()) {
    // What the excluded blocks cover once, and what of it lies outside the included ones.
    ScratchLayer cut("~net-excluded", mapengine::CoordMode::Plane, kPlaneScale);
    const double own = Unite_In_Groups(cut, excluded, true);
    net.excluded_overlap_m2 = std::max(0.0, own - Layer_Area(cut));
    ScratchLayer outside("~net-outside", mapengine::CoordMode::Plane, kPlaneScale);
    Fill(outside, excluded);
    outside.layer().SubtractLayer(kept.layer().Id());
    net.excluded_outside_m2 = Layer_Area(outside);
    kept.layer().SubtractLayer(cut.layer().Id());
  }
  mapengine::Database& db = Open_Spatial_Database();
  const mapengine::IdList ids = kept.layer().FeatureIds(mapengine::kPolygonLayer);
  for (const std::int32_t id : ids.items()) {
    const mapengine::Feature polygon = db.GetFeature(id);
    net.area_m2 += polygon.Area();
    net.polygons.push_back(polygon.Rings());
  }
  return net;
}

double Geodesic_Area_m2(const std::vector<std::vector<PlaneRing>>& polygons) {
  ScratchLayer layer("~net-geodesic", mapengine::CoordMode::Geographic, kGeographicScale);
  double total = 0;
  mapengine::Database& db = Open_Spatial_Database();
  for (const std::vector<PlaneRing>& polygon : polygons) {
    mapengine::PointSeries series;
    mapengine::IdList part_counts;
    for (const PlaneRing& ring : polygon) {
      for (const mapengine::Point& p : ring) series.Append(p.x, p.y);
      part_counts.Append(static_cast<std::int32_t>(ring.size()));
    }
    const mapengine::IdList ids = layer.layer().AddPolygon(series, part_counts);
    total += db.GetFeature(ids.Item(0)).Area();
  }
  return total;
}

}  // namespace quorvantis
