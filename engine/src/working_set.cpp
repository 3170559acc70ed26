// working_set.cpp: the working set of an open database — ids, the pools of layers and
// features kept for reuse, and the errors of handles whose object is gone.
#include <string>

#include "detail.h"

namespace mapengine::detail {
namespace {

constexpr const char* kNotOpen = "spatial database is not open";

// The next free id of a counter that wraps within 1..INT32_MAX.
template <class Map>
std::int32_t Next_Free_Id(std::int32_t& counter, const Map& in_use) {
  while (true) {
    const std::int32_t id = counter;
    counter = counter == INT32_MAX ? 1 : counter + 1;
    if (!in_use.Contains(id)) return id;
  }
}

}  // namespace

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string Layer_Where(const LayerData& layer) {
  return "layer " + Quoted(layer.name) + " of " + layer.db->Where();
}

std::string Table_Key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

void Throw_Unusable(const LayerData& layer) {
  if (layer.liveness == Liveness::Closed) throw Error(kNotOpen);
  throw Error("layer " + Quoted(layer.name) + " was deleted from its spatial database");
}

void Throw_Unusable(const FeatureData& feature) {
  if (feature.liveness == Liveness::Closed) throw Error(kNotOpen);
  throw Error("feature " + std::to_string(feature.id) +
              " was deleted (its layer was deleted or merged)");
}

void DatabaseImpl::RequireOpen() const {
  if (!open) throw Error(kNotOpen);
}

std::int32_t DatabaseImpl::NewLayerId() {
  ++layer_ids_handed_out;
  return Next_Free_Id(next_layer_id, layers_by_id);
}

std::int32_t DatabaseImpl::NewFeatureId() {
  ++feature_ids_handed_out;
  return Next_Free_Id(next_feature_id, features_by_id);
}

void DatabaseImpl::HandOutFeatureIds(std::uint64_t count) {
  // Past every id in use and short of the wrap, each call would take the counter's id and
  // move it on by one: a fold of n blocks apart hands out n ids a union, n² in all.
  if (next_feature_id > highest_feature_id &&
      count <= static_cast<std::uint64_t>(INT32_MAX - next_feature_id)) {
    next_feature_id += static_cast<std::int32_t>(count);
    feature_ids_handed_out += count;
    return;
  }
  for (; count > 0; --count) (void)NewFeatureId();
}

namespace {

constexpr std::size_t kSpareLayers = 16;
constexpr std::size_t kSpareFeatures = 64;
// A spare feature keeps its rings' allocations: only small ones, so that the spares hold
// at most kSpareFeatures × kSparePoints points.
constexpr std::size_t kSparePoints = 4096;

std::size_t Point_Capacity(const Rings& rings) noexcept {
  std::size_t points = 0;
  for (const Ring& ring : rings) points += ring.capacity();
  return points;
}

// Keeps a node taken out of a map, its value let go, for the next entry.
template <class Node>
void Keep_Node(std::vector<Node>& spares, Node node, std::size_t limit) {
  if (!node) return;
  node.mapped() = {};
  Keep_Spare(spares, std::move(node), limit);
}

// Enters key and value in `map`, in a kept node of it when there is one.
template <class Map, class Key, class Value>
void Insert_Reusing(Map& map, std::vector<typename Map::node_type>& spares, Key&& key,
                    Value&& value) {
  if (spares.empty()) {
    map.emplace(std::forward<Key>(key), std::forward<Value>(value));
    return;
  }
  auto node = std::move(spares.back());
  spares.pop_back();
  node.key() = std::forward<Key>(key);
  node.mapped() = std::forward<Value>(value);
  map.insert(std::move(node));
}

}  // namespace

std::shared_ptr<FeatureData> DatabaseImpl::NewBlankFeature(CoordMode mode) {
  std::shared_ptr<FeatureData> feature = Take_Unshared(spare_features);
  if (!feature) feature = std::make_shared<FeatureData>();
  // Every member but the rings set afresh (a reused feature keeps their allocations).
  feature->id = 0;
  feature->mode = mode;
  feature->envelope = Envelope{};
  feature->validity = RingValidity::Unknown;
  feature->area_known = false;
  feature->area_m2 = 0;
  feature->liveness = Liveness::Live;
  feature->options = &options;
  return feature;
}

std::shared_ptr<FeatureData> DatabaseImpl::NewFeature(CoordMode mode, Rings rings) {
  std::shared_ptr<FeatureData> feature = NewBlankFeature(mode);
  feature->id = NewFeatureId();
  feature->envelope = Envelope_Of(rings);
  feature->rings = std::move(rings);
  return feature;
}

void DatabaseImpl::AddFeature(LayerData& layer, std::shared_ptr<FeatureData> feature) {
  features_by_id.Insert(feature->id, feature);
  highest_feature_id = std::max(highest_feature_id, feature->id);
  layer.features.push_back(std::move(feature));
}

void DatabaseImpl::ForgetFeatures(LayerData& layer, Liveness why) {
  for (auto& feature : layer.features) {
    feature->liveness = why;
    features_by_id.Erase(feature->id);
    if (Point_Capacity(feature->rings) <= kSparePoints) {
      Keep_Spare(spare_features, std::move(feature), kSpareFeatures);
    }
  }
  layer.features.clear();
  layer.apart.Clear();
  layer.apart_ends = false;
}

std::shared_ptr<LayerData> DatabaseImpl::NewLayer(std::string key, const std::string& name,
                                                  std::int32_t scale) {
  std::shared_ptr<LayerData> layer = Take_Unshared(spare_layers);
  if (!layer) layer = std::make_shared<LayerData>();
  // Every member set afresh (a reused layer keeps only its allocations).
  layer->id = NewLayerId();
  layer->name = name;
  layer->display_name = name;
  layer->mode = CoordMode::Plane;
  layer->scale = scale;
  layer->features.clear();
  layer->apart.Clear();
  layer->apart_ends = false;
  layer->db = this;
  layer->liveness = Liveness::Live;
  layer->dirty = true;
  layers_by_id.Insert(layer->id, layer);
  Insert_Reusing(layers_by_key, spare_key_nodes, std::move(key), layer);
  return layer;
}

void DatabaseImpl::ForgetLayer(decltype(layers_by_key)::iterator found) {
  auto key_node = layers_by_key.extract(found);
  std::shared_ptr<LayerData> layer = std::move(key_node.mapped());
  Keep_Node(spare_key_nodes, std::move(key_node), kSpareLayers);
  layers_by_id.Erase(layer->id);
  ForgetFeatures(*layer, Liveness::Deleted);
  layer->liveness = Liveness::Deleted;
  layer->db = nullptr;
  Keep_Spare(spare_layers, std::move(layer), kSpareLayers);
}

void DatabaseImpl::DiscardWorkingSet() {
  for (auto& [key, layer] : layers_by_key) {
    for (const auto& feature : layer->features) feature->liveness = Liveness::Closed;
    layer->liveness = Liveness::Closed;
    layer->db = nullptr;
  }
  layers_by_key.clear();
  layers_by_id.Clear();
  features_by_id.Clear();
  file_tables.clear();
  foreign_names.clear();
  stored_maps.clear();
  union_cache.Clear();
  spare_layers.clear();
  spare_key_nodes.clear();
  spare_features.clear();
  next_layer_id = 1;
  next_feature_id = 1;
  highest_feature_id = 0;
  layer_ids_handed_out = 0;
  feature_ids_handed_out = 0;
}

}  // namespace mapengine::detail
