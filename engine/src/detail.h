// detail.h: the engine's in-memory working set — features, layers, maps and the open
// database behind the public handles of mapengine.h.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "clusters.h"
#include "geometry.h"
#include "mapengine/mapengine.h"
#include "mapengine/options.h"
#include "sqlite_util.h"

namespace mapengine::detail {

// The file is missing or is no sound workspace: what a fresh workspace mends. Every other
// failure of opening (access refused, the system's I/O, a writer holding the file) leaves
// the file as sound as it was.
class UnsoundFileError : public Error {
 public:
  using Error::Error;
};

// Takes from `spares` an object no handle refers to any more, or nothing.
template <class T>
std::shared_ptr<T> Take_Unshared(std::vector<std::shared_ptr<T>>& spares) {
  for (std::size_t i = spares.size(); i-- > 0;) {
    if (spares[i].use_count() != 1) continue;
    std::shared_ptr<T> taken = std::move(spares[i]);
    spares[i] = std::move(spares.back());
    spares.pop_back();
    return taken;
  }
  return nullptr;
}

// Keeps `spare` for reuse while fewer than `limit` are kept.
template <class T>
void Keep_Spare(std::vector<T>& spares, T spare, std::size_t limit) {
  if (spares.size() < limit) spares.push_back(std::move(spare));
}

// Objects of the working set by id (ids run 1..INT32_MAX; 0 marks a free slot). Open
// addressing on a table whose size is a power of two, so that finding a slot is a multiply
// and a shift, not a division; a request enters and drops dozens of ids.
template <class T>
class IdMap {
 public:
  [[nodiscard]] const std::shared_ptr<T>* Find(std::int32_t id) const noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = Home(id);; i = (i + 1) & Mask()) {
      if (slots_[i].id == id) return &slots_[i].value;
      if (slots_[i].id == 0) return nullptr;
    }
  }

  [[nodiscard]] bool Contains(std::int32_t id) const noexcept { return Find(id) != nullptr; }

  // Enters an id that is not in the map.
  void Insert(std::int32_t id, std::shared_ptr<T> value) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    std::size_t i = Home(id);
    while (slots_[i].id != 0) i = (i + 1) & Mask();
    slots_[i].id = id;
    slots_[i].value = std::move(value);
    ++size_;
  }

  // Takes an id out; answers its object, or null when it was not there.
  std::shared_ptr<T> Erase(std::int32_t id) noexcept {
    if (slots_.empty()) return nullptr;
    std::size_t i = Home(id);
    while (slots_[i].id != id) {
      if (slots_[i].id == 0) return nullptr;
      i = (i + 1) & Mask();
    }
    std::shared_ptr<T> value = std::move(slots_[i].value);
    slots_[i].id = 0;
    --size_;
    // The entries after the hole move back into it unless their home lies after it (cyclic
    // order), so that no search stops short at the hole.
    for (std::size_t j = (i + 1) & Mask(); slots_[j].id != 0; j = (j + 1) & Mask()) {
      const std::size_t home = Home(slots_[j].id);
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots_[i] = std::move(slots_[j]);
      slots_[j].id = 0;
      i = j;
    }
    return value;
  }

  void Clear() noexcept {
    slots_.clear();
    size_ = 0;
    shift_ = 64;
  }

  [[nodiscard]] std::size_t Size() const noexcept { return size_; }

  template <class F>
  void For_Each(F f) const {
    for (const Slot& slot : slots_) {
      if (slot.id != 0) f(slot.id, slot.value);
    }
  }

 private:
  struct Slot {
    std::int32_t id = 0;
    std::shared_ptr<T> value;
  };

  [[nodiscard]] std::size_t Mask() const noexcept { return slots_.size() - 1; }

  // Fibonacci hashing: the top bits of the id times 2^64 / golden ratio.
  [[nodiscard]] std::size_t Home(std::int32_t id) const noexcept {
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) * 0x9E3779B97F4A7C15ULL) >>
        shift_);
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t capacity = old.empty() ? 16 : 2 * old.size();
    slots_ = std::vector<Slot>(capacity);
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(capacity));
    size_ = 0;
    for (Slot& slot : old) {
      if (slot.id != 0) Insert(slot.id, std::move(slot.value));
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

// Whether the object behind a handle can still be used.
enum class Liveness : std::uint8_t { Live, Deleted, Closed };

// DatabaseImpl::NewBlankFeature sets every member of a reused feature: a new member is set
// there too.
struct FeatureData {
  std::int32_t id = 0;
  CoordMode mode = CoordMode::Plane;  // the layer's mode when the polygon was stored
  Rings rings;                        // snapped, each ring closed
  Envelope envelope;
  // Caches: geometry never changes, so what is computed once holds for good.
  mutable RingValidity validity = RingValidity::Unknown;
  mutable bool area_known = false;
  mutable double area_m2 = 0;
  mutable Liveness liveness = Liveness::Live;
  const Options* options = nullptr;  // its database's, read while the feature is live
};

// DatabaseImpl::NewLayer sets every member of a reused layer: a new member is set there too.
struct LayerData {
  std::int32_t id = 0;
  std::string name;
  std::string display_name;
  CoordMode mode = CoordMode::Plane;
  std::int32_t plane_srs_id = -1;  // the spatial reference of plane coordinates; -1 undefined
  std::int32_t scale = 10000;
  std::vector<std::shared_ptr<FeatureData>> features;  // storage order
  // The envelopes of features[0, apart.size()), valid polygons no two of which meet; past
  // them, `apart_ends` when the next feature is not such a polygon. Emptied with features.
  ApartEnvelopes apart;
  bool apart_ends = false;
  DatabaseImpl* db = nullptr;  // null once deleted or closed
  Liveness liveness = Liveness::Live;
  bool dirty = true;  // must be written back at close
};

struct MapEntry {
  std::string layer_name;
  std::shared_ptr<LayerStyle> style;
};

struct MapData {
  std::int32_t attached_handle = 0;
  std::vector<std::shared_ptr<MapEntry>> entries;  // display order
  // Dropped entries kept for reuse once no view refers to them.
  std::vector<std::shared_ptr<MapEntry>> spare_entries;
};

// One entry of a stored map as the file holds it.
struct StoredEntry {
  std::string layer_name;
  LayerStyle style;
};

// A feature table of the file that belongs to an engine layer.
struct FileTable {
  std::string name;
  std::string geometry_column;
};

struct DatabaseImpl {
  explicit DatabaseImpl(Database& owner) : self(&owner) {}

  Database* self;
  bool open = false;
  bool read_only = false;  // the file could not be opened for writing: changes are dropped
  std::string path;        // absolute
  std::string last_open_failure;
  bool last_open_found_file_unsound = false;
  std::int32_t handle = 0;  // given at the first open, kept for the object's life
  Connection connection;
  bool owner_file_written = false;  // this instance made the owner file and removes it

  // Working set. Layers are keyed by their ASCII-lowercased name, because the file's table
  // names ignore ASCII case.
  std::unordered_map<std::string, std::shared_ptr<LayerData>> layers_by_key;
  IdMap<LayerData> layers_by_id;
  IdMap<FeatureData> features_by_id;
  std::int32_t next_layer_id = 1;
  std::int32_t next_feature_id = 1;
  // No feature id above this is in use (raised as features are entered, reset with the
  // working set): the ids past it and the counter are free.
  std::int32_t highest_feature_id = 0;
  std::uint64_t layer_ids_handed_out = 0;
  std::uint64_t feature_ids_handed_out = 0;

  // What the file holds: engine layer tables (by key) and every other name of its schema,
  // which no layer may take.
  std::unordered_map<std::string, FileTable> file_tables;
  std::unordered_set<std::string> foreign_names;
  std::unordered_map<std::string, std::vector<StoredEntry>> stored_maps;

  // The caches and fast paths in use; features point here.
  Options options = Default_Options();
  // Overlays already computed in this working set (answers of the same inputs), when
  // options.union_memory is on.
  UnionCache union_cache;
  // The budget of the measuring under way, charged while one is open (MeasuringBudget).
  bool budget_open = false;
  std::size_t mending_spent = 0;
  std::unordered_set<std::uint64_t> mended;  // hashes of the polygons charged so far
  std::size_t overlay_spent = 0;
  std::size_t validity_spent = 0;

  // Deleted layers and forgotten features with their map nodes, kept for reuse: requests
  // create and delete the same few layers again and again. An object is reused only once no
  // handle refers to it any more, so no handle ever sees it come back to life.
  std::vector<std::shared_ptr<LayerData>> spare_layers;
  std::vector<decltype(layers_by_key)::node_type> spare_key_nodes;
  std::vector<std::shared_ptr<FeatureData>> spare_features;

  // Open databases of this thread, for Database::FromHandle.
  DatabaseImpl* next_registered = nullptr;

  [[nodiscard]] std::string Where() const { return "spatial database " + path; }
  void RequireOpen() const;

  std::int32_t NewLayerId();
  std::int32_t NewFeatureId();
  // Hands out `count` feature ids as that many NewFeatureId calls would, at once where they
  // are all free.
  void HandOutFeatureIds(std::uint64_t count);
  std::shared_ptr<FeatureData> NewFeature(CoordMode mode, Rings rings);
  // A new feature with its mode and nothing else set (no id yet); its rings may hold a
  // reused feature's allocations (to be cleared and filled by the caller).
  std::shared_ptr<FeatureData> NewBlankFeature(CoordMode mode);
  // A new layer, live in this database and entered in its maps under `key`.
  std::shared_ptr<LayerData> NewLayer(std::string key, const std::string& name, std::int32_t scale);
  void ForgetLayer(decltype(layers_by_key)::iterator found);
  void AddFeature(LayerData& layer, std::shared_ptr<FeatureData> feature);
  void ForgetFeatures(LayerData& layer, Liveness why);
  void DiscardWorkingSet();
};

// ASCII lowercase: how the file compares table names.
std::string Table_Key(std::string_view name);

// A name in double quotes, as messages show it.
std::string Quoted(std::string_view name);

// "layer "2" of spatial database /dir/AREAXDB.XDB", for a live layer.
std::string Layer_Where(const LayerData& layer);

// The error naming why a layer or feature behind a handle cannot be used (closed or deleted).
[[noreturn]] void Throw_Unusable(const LayerData& layer);
[[noreturn]] void Throw_Unusable(const FeatureData& feature);

// The layer or feature behind a handle, or that error. Inline: every handle call passes here.
inline LayerData& Usable(LayerData& layer) {
  if (layer.liveness != Liveness::Live) Throw_Unusable(layer);
  return layer;
}
inline const FeatureData& Usable(const FeatureData& feature) {
  if (feature.liveness != Liveness::Live) Throw_Unusable(feature);
  return feature;
}

}  // namespace mapengine::detail
