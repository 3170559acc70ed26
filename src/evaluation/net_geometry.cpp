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

}  // namespace

NetGeometry Net_Geometry(const std::vector<PlaneRing>& included,
                         const std::vector<PlaneRing>& excluded) {
  NetGeometry net;
  ScratchLayer kept("~net", mapengine::CoordMode::Plane, kPlaneScale);
  ScratchLayer cut("~net-excluded", mapengine::CoordMode::Plane, kPlaneScale);
  Fill(kept, included);
  if (!excluded.empty()) {
    const double own = Fill(cut, excluded);
    // What the excluded blocks cover once, and what of it lies outside the included ones.
    ScratchLayer outside("~net-outside", mapengine::CoordMode::Plane, kPlaneScale);
    Fill(outside, excluded);
    ScratchLayer inside("~net-included", mapengine::CoordMode::Plane, kPlaneScale);
    Fill(inside, included);
    outside.layer().SubtractLayer(inside.layer().Id());
    net.excluded_outside_m2 = Layer_Area(outside);
    ScratchLayer none("~net-nothing", mapengine::CoordMode::Plane, kPlaneScale);
    ScratchLayer once("~net-excluded-once", mapengine::CoordMode::Plane, kPlaneScale);
    Fill(once, excluded);
    once.layer().SubtractLayer(none.layer().Id());
    net.excluded_overlap_m2 = std::max(0.0, own - Layer_Area(once));
  }
  kept.layer().SubtractLayer(cut.layer().Id());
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
