// difference.cpp: what of one layer's polygons lies outside another layer's, by GEOS's
// overlay snap-rounded to the layer's grid.
#include <string>
#include <vector>

#include "detail.h"
#include "geometry.h"
#include "geos_context.h"
#include "geos_convert.h"

namespace mapengine {
namespace {

using detail::GeomPtr;
using detail::LayerData;
using detail::Rings;

// The union of a layer's polygons (invalid ones by their valid forms) on the grid, or null
// when the layer holds no polygon with an area.
GeomPtr United(const LayerData& layer, double grid_size, const Options& options) {
  GEOSContextHandle_t h = detail::Geos();
  std::vector<GeomPtr> owned;
  for (const auto& feature : layer.features) {
    if (detail::Is_Valid(feature->rings, feature->validity, detail::Validity_Test_Of(options))) {
      if (GeomPtr polygon = detail::Make_Polygon(feature->rings))
        owned.push_back(std::move(polygon));
      continue;
    }
    for (const Rings& part :
         detail::Valid_Form(feature->rings, options.most_self_crossings,
                            options.most_mended_edge_pairs, options.mending_memory)) {
      if (GeomPtr polygon = detail::Make_Polygon(part)) owned.push_back(std::move(polygon));
    }
  }
  if (owned.empty()) return nullptr;
  // One valid polygon is its own union (on the layer's grid already).
  if (owned.size() == 1 && layer.features.size() == 1 &&
      layer.features.front()->validity == detail::RingValidity::Valid) {
    return std::move(owned.front());
  }
  std::vector<GEOSGeometry*> parts;
  parts.reserve(owned.size());
  for (GeomPtr& g : owned) parts.push_back(g.get());
  GeomPtr collection(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, parts.data(),
                                                 static_cast<unsigned>(parts.size())));
  if (!collection) detail::Geos_Failed("collect polygons");
  for (GeomPtr& g : owned) (void)g.release();  // now owned by the collection
  GeomPtr united(GEOSUnaryUnionPrec_r(h, collection.get(), grid_size));
  if (!united) detail::Geos_Failed("form the union of polygons");
  return united;
}

void Replace_Polygons(detail::DatabaseImpl& db, LayerData& layer, std::vector<Rings>& result,
                      detail::RingValidity validity) {
  db.ForgetFeatures(layer, detail::Liveness::Deleted);
  for (Rings& rings : result) {
    detail::Snap_Rings(rings, layer.scale);
    std::shared_ptr<detail::FeatureData> feature = db.NewFeature(layer.mode, std::move(rings));
    feature->validity = validity;
    db.AddFeature(layer, std::move(feature));
  }
  layer.dirty = true;
}

}  // namespace

void Layer::SubtractLayer(std::int32_t other_layer_id) {
  LayerData& layer = detail::Usable(*data_);
  detail::DatabaseImpl& db = *layer.db;
  const std::shared_ptr<LayerData>* other = db.layers_by_id.Find(other_layer_id);
  if (other == nullptr) {
    throw Error("no layer with id " + std::to_string(other_layer_id) + " in " + db.Where());
  }
  if (other->get() == &layer) {
    throw Error("layer " + detail::Layer_Where(layer) + " cannot be subtracted from itself");
  }
  const double grid_size = 1.0 / static_cast<double>(layer.scale);
  GeomPtr kept = United(layer, grid_size, db.options);
  if (!kept) return;  // nothing to take anything from
  std::vector<Rings> result;
  if (GeomPtr cut = United(**other, grid_size, db.options)) {
    GeomPtr rest(GEOSDifferencePrec_r(detail::Geos(), kept.get(), cut.get(), grid_size));
    if (!rest) detail::Geos_Failed("subtract polygons");
    detail::Collect_Polygons(rest.get(), result);
  } else {
    detail::Collect_Polygons(kept.get(), result);
  }
  Replace_Polygons(db, layer, result, detail::RingValidity::Unknown);
}

}  // namespace mapengine
