// evaluation/repeated_blocks.cpp: unions with a repeated block of coinciding points.
#include "evaluation/repeated_blocks.h"

#include <algorithm>
#include <cstring>

#include "workspace/forms.h"

namespace quorvantis::measuring {

LayerRings Rings_Of_Layer(const mapengine::Layer& layer) {
  LayerRings all;
  const mapengine::IdList ids = layer.FeatureIds(mapengine::kPolygonLayer);
  for (const std::int32_t id : ids.items()) {
    all.push_back(Open_Spatial_Database().GetFeature(id).Rings());
  }
  return all;
}

// Order counts as well as content: the same polygons in another order compare as different.
// Comparing bytes also tells 0.0 from -0.0, which == would not.
bool Same_Rings(const LayerRings& a, const LayerRings& b) noexcept {
  const auto same_ring = [](const std::vector<mapengine::Point>& r,
                            const std::vector<mapengine::Point>& q) {
    // The empty case is answered first because data() may then be null, which memcmp must not be
    // given.
    return r.size() == q.size() &&
           (r.empty() || std::memcmp(r.data(), q.data(), r.size() * sizeof(mapengine::Point)) == 0);
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const auto& x, const auto& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), same_ring);
  });
}

void Hand_Out_Union_Ids(mapengine::Database& db, const mapengine::Layer& layer) {
  // The count taken now stands for the union's result, so this holds only while that union would
  // leave the layer's rings unchanged.
  db.HandOutIds(0, static_cast<std::uint64_t>(layer.FeatureIds(mapengine::kPolygonLayer).Count()));
}

}  // namespace quorvantis::measuring
