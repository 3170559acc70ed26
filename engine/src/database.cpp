// database.cpp: the spatial database control — open instances of a workspace file, their
// working set of layers and features, and the handle registry.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "detail.h"
#include "platform_util.h"
#include "storage.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace mapengine {
namespace detail {
namespace {

constexpr const char* kNotOpen = "spatial database is not open";
constexpr int kBusyTimeoutMs = 5000;

// Open databases of this thread. A plain pointer: it outlives every thread_local object, so
// databases closed from other thread_local destructors still find it.
thread_local DatabaseImpl* t_open_databases = nullptr;

void Register(DatabaseImpl& db) noexcept {
  db.next_registered = t_open_databases;
  t_open_databases = &db;
}

void Unregister(DatabaseImpl& db) noexcept {
  for (DatabaseImpl** link = &t_open_databases; *link != nullptr;
       link = &(*link)->next_registered) {
    if (*link == &db) {
      *link = db.next_registered;
      break;
    }
  }
  db.next_registered = nullptr;
}

// Handles are unique in the process, so also within each thread.
std::int32_t New_Handle() noexcept {
  static std::atomic<std::uint32_t> counter{0};
  const std::uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
  return static_cast<std::int32_t>(n % 0x7FFFFFFFu) + 1;
}

// The next free id of a counter that wraps within 1..INT32_MAX.
template <class Map>
std::int32_t Next_Free_Id(std::int32_t& counter, const Map& in_use) {
  while (true) {
    const std::int32_t id = counter;
    counter = counter == INT32_MAX ? 1 : counter + 1;
    if (!in_use.Contains(id)) return id;
  }
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// "layer "2" of spatial database /dir/AREAXDB.XDB", for a live layer.
std::string Layer_Where(const LayerData& layer) {
  return "layer " + Quoted(layer.name) + " of " + layer.db->Where();
}

// ---- opening ---------------------------------------------------------------------------

std::uint32_t Big_Endian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// The file must exist and be a regular file; stat only, nothing opened.
void Check_File_Exists(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(Fs_Path(path), ec);
  if (!std::filesystem::exists(status)) throw Error("there is no file " + path);
  if (!std::filesystem::is_regular_file(status)) throw Error(path + " is not a file");
}

// Refuses, before any query, a file that is no SQLite database or is shorter than its header
// says (SQLite would read such a file as far as it goes). The header is read through the
// connection's own file: opening and closing a descriptor of our own would drop every POSIX
// lock this process holds on the file, those of other threads' connections included.
void Check_File_Header(sqlite3* connection, const std::string& path) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    throw Error("cannot read " + path);
  }
  sqlite3_int64 file_size = 0;
  if (file->pMethods->xFileSize(file, &file_size) != SQLITE_OK) throw Error("cannot read " + path);
  const auto size = static_cast<std::uintmax_t>(file_size);
  unsigned char header[100] = {};
  if (size < sizeof header ||
      file->pMethods->xRead(file, header, static_cast<int>(sizeof header), 0) != SQLITE_OK) {
    throw Error("the file is too short to be a workspace (" + std::to_string(size) + " bytes)");
  }
  static constexpr char kMagic[] = "SQLite format 3";  // with its terminating NUL
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    throw Error("the file is not an SQLite database");
  }
  std::uint64_t page_size = Big_Endian(header + 16, 2);
  if (page_size == 1) page_size = 65536;
  const std::uint32_t pages = Big_Endian(header + 28, 4);
  const bool pages_valid = pages > 0 && Big_Endian(header + 24, 4) == Big_Endian(header + 92, 4);
  // A write-ahead log may hold pages beyond the file's end until it is checkpointed.
  std::error_code ec;
  const std::uintmax_t wal_size = std::filesystem::file_size(Fs_Path(path + "-wal"), ec);
  const bool wal_holds_pages = !ec && wal_size > 0;
  if (pages_valid && !wal_holds_pages && page_size * pages > size) {
    throw Error("the file is truncated: its header counts " + std::to_string(page_size * pages) +
                " bytes, the file has " + std::to_string(size));
  }
}

bool Is_Writable(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  const std::filesystem::path p = Fs_Path(path);
  return access(p.c_str(), W_OK) == 0 && access(p.parent_path().c_str(), W_OK) == 0;
#endif
}

// A file URI for SQLite: every byte outside the unreserved set percent-encoded.
std::string File_Uri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 15]);
    }
  }
  return uri;
}

std::string Owner_File(const DatabaseImpl& db) {
  const std::filesystem::path p = Fs_Path(db.path);
  return Utf8_Path(p.parent_path()) +
         static_cast<char>(std::filesystem::path::preferred_separator) + "~$" +
         Utf8_Path(p.stem()) + ".mdb";
}

// The owner file says who holds the database open: "process-id host".
void Write_Owner_File(const DatabaseImpl& db) {
  std::ofstream out(Fs_Path(Owner_File(db)), std::ios::binary | std::ios::trunc);
  out << Process_Id() << ' ' << Host_Name() << '\n';
}

// Switching a file into write-ahead logging needs a moment alone with it, and SQLite then
// answers "busy" at once instead of waiting: retry until the busy timeout. Answers the
// journal mode the file is in afterwards.
std::string Enter_Wal(sqlite3* connection, const std::string& path) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(connection, "PRAGMA journal_mode = WAL", -1, &statement, nullptr);
    std::string mode;
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(statement);
    if (rc == SQLITE_OK) return mode;
    const bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    if (!busy || std::chrono::steady_clock::now() > deadline) {
      throw Error("cannot open " + path + ": choosing the journal: " + sqlite3_errstr(rc));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Open_File(DatabaseImpl& db) {
  Check_File_Exists(db.path);
  db.read_only = !Is_Writable(db.path);
  if (db.read_only) {
    // A file left in write-ahead-log mode cannot be read plainly where nothing may be
    // written; nothing changes it while it is open here.
    db.connection = Connection::Open(File_Uri(db.path) + "?mode=ro&immutable=1",
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  } else {
    db.connection = Connection::Open(db.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  }
  Check_File_Header(db.connection.get(), db.path);
  sqlite3_busy_timeout(db.connection.get(), kBusyTimeoutMs);
  Register_Sql_Functions(db.connection);
  Load_Workspace(db);
  if (!db.read_only) {
    if (Enter_Wal(db.connection.get(), db.path) != "wal") db.read_only = true;
  }
  if (!db.read_only) db.connection.Exec("PRAGMA synchronous = NORMAL", "choosing the sync level");
}

}  // namespace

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

std::int32_t DatabaseImpl::NewLayerId() { return Next_Free_Id(next_layer_id, layers_by_id); }

std::int32_t DatabaseImpl::NewFeatureId() { return Next_Free_Id(next_feature_id, features_by_id); }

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
}

}  // namespace detail

using detail::DatabaseImpl;
using detail::FeatureData;
using detail::LayerData;
using detail::Liveness;
using detail::Usable;

// ---- Database --------------------------------------------------------------------------

Database::Database() : impl_(std::make_unique<DatabaseImpl>(*this)) {}

Database::~Database() {
  try {
    Close();
  } catch (...) {
    // Close has closed the database; a failed write-back has nowhere to go from here.
  }
}

detail::DatabaseImpl& Database::impl() const { return *impl_; }

bool Database::Open(std::string& path) {
  Close();
  DatabaseImpl& db = *impl_;
  db.last_open_failure.clear();
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(detail::Fs_Path(path), ec);
  if (ec) absolute = detail::Fs_Path(path);
  path = detail::Utf8_Path(absolute.lexically_normal());
  db.path = path;
  try {
    detail::Open_File(db);
  } catch (const Error& e) {
    db.DiscardWorkingSet();
    db.connection.Close();
    db.last_open_failure = "cannot open " + path + ": " + e.what();
    return false;
  } catch (const std::exception& e) {
    db.DiscardWorkingSet();
    db.connection.Close();
    db.last_open_failure = "cannot open " + path + ": " + e.what();
    return false;
  }
  if (db.handle == 0) db.handle = detail::New_Handle();
  db.open = true;
  detail::Register(db);
  try {
    detail::Write_Owner_File(db);
  } catch (...) {
    // The owner file only informs; a directory that refuses it does not stop the session.
  }
  return true;
}

void Database::Close() {
  DatabaseImpl& db = *impl_;
  if (!db.open) return;
  std::string failure;
  if (!db.read_only) {
    try {
      detail::Write_Back(db);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  db.connection.Close();
  std::error_code ec;
  std::filesystem::remove(detail::Fs_Path(detail::Owner_File(db)), ec);
  detail::Unregister(db);
  db.DiscardWorkingSet();
  db.open = false;
  if (!failure.empty()) {
    throw Error(db.Where() + " is closed, but its changed layers could not be written back (" +
                failure + "); the file holds what it held before");
  }
}

bool Database::IsOpen() const noexcept { return impl_->open; }

void Database::SetUnionMemory(bool on) noexcept { impl_->remember_unions = on; }

bool Database::UnionMemory() const noexcept { return impl_->remember_unions; }

std::string Database::LastOpenFailure() const { return impl_->last_open_failure; }

std::int32_t Database::Handle() const {
  impl_->RequireOpen();
  return impl_->handle;
}

std::string Database::AttributeFile() const {
  impl_->RequireOpen();
  return impl_->path;
}

std::string Database::TempDirectory() const {
  impl_->RequireOpen();
  return detail::Utf8_Path(detail::Fs_Path(impl_->path).parent_path()) +
         static_cast<char>(std::filesystem::path::preferred_separator);
}

std::string Database::TempBaseName() const {
  impl_->RequireOpen();
  return detail::Utf8_Path(detail::Fs_Path(impl_->path).stem());
}

LayerSet Database::Layers() {
  impl_->RequireOpen();
  return LayerSet(*this);
}

Layer Database::GetLayer(std::string_view name) {
  impl_->RequireOpen();
  const auto found = impl_->layers_by_key.find(detail::Table_Key(name));
  if (found != impl_->layers_by_key.end() && found->second->name == name) {
    return Layer(found->second);
  }
  throw Error("no layer " + detail::Quoted(name) + " in " + impl_->Where());
}

std::vector<std::string> Database::LayerNames() const {
  impl_->RequireOpen();
  std::vector<const LayerData*> layers;
  impl_->layers_by_id.For_Each([&](std::int32_t, const std::shared_ptr<LayerData>& layer) {
    layers.push_back(layer.get());
  });
  std::sort(layers.begin(), layers.end(),
            [](const LayerData* a, const LayerData* b) { return a->id < b->id; });
  std::vector<std::string> names;
  for (const LayerData* layer : layers) names.push_back(layer->name);
  return names;
}

Feature Database::GetFeature(std::int32_t id) {
  impl_->RequireOpen();
  const std::shared_ptr<FeatureData>* found = impl_->features_by_id.Find(id);
  if (found == nullptr) {
    throw Error("no feature with id " + std::to_string(id) + " in " + impl_->Where());
  }
  return Feature(*found);
}

std::optional<std::vector<std::string>> Database::StoredMap(std::string_view name) const {
  impl_->RequireOpen();
  const auto found = impl_->stored_maps.find(std::string(name));
  if (found == impl_->stored_maps.end()) return std::nullopt;
  std::vector<std::string> names;
  for (const detail::StoredEntry& entry : found->second) names.push_back(entry.layer_name);
  return names;
}

Database* Database::FromHandle(std::int32_t handle) noexcept {
  for (DatabaseImpl* db = detail::t_open_databases; db != nullptr; db = db->next_registered) {
    if (db->open && db->handle == handle) return db->self;
  }
  return nullptr;
}

void Database::CreateWorkspace(const std::string& path, std::string_view map_name,
                               std::string_view layer_name) {
  detail::Create_Workspace_File(path, map_name, layer_name);
}

// ---- LayerSet --------------------------------------------------------------------------

void LayerSet::Delete(std::string_view name) {
  DatabaseImpl& db = db_->impl();
  db.RequireOpen();
  const auto found = db.layers_by_key.find(detail::Table_Key(name));
  if (found == db.layers_by_key.end() || found->second->name != name) return;
  db.ForgetLayer(found);
}

namespace {

// The checks of LayerSet::Create; answers the layer's table key.
std::string Checked_New_Layer_Key(const DatabaseImpl& db, std::int32_t target,
                                  const std::string& name, std::int32_t precision_scale,
                                  std::int32_t kind) {
  db.RequireOpen();
  if (target != 1) {
    throw Error("layer target " + std::to_string(target) + " is not 1 (this database)");
  }
  if (kind != kPolygonLayer) {
    throw Error("layer kind " + std::to_string(kind) + " is not " + std::to_string(kPolygonLayer) +
                " (polygons)");
  }
  if (precision_scale < 1) {
    throw Error("precision scale " + std::to_string(precision_scale) + " of layer " +
                detail::Quoted(name) + " is not positive");
  }
  if (const std::string problem = detail::Layer_Name_Problem(name); !problem.empty()) {
    throw Error(problem);
  }
  std::string key = detail::Table_Key(name);
  if (const auto found = db.layers_by_key.find(key); found != db.layers_by_key.end()) {
    if (found->second->name == name) {
      throw Error("layer " + detail::Quoted(name) + " exists in " + db.Where() +
                  "; delete it first");
    }
    throw Error("layer " + detail::Quoted(name) + " would share its table with layer " +
                detail::Quoted(found->second->name) + " in " + db.Where() +
                " (table names ignore case)");
  }
  if (db.foreign_names.count(key) != 0) {
    throw Error("layer name " + detail::Quoted(name) + " is taken by a table of " + db.Where() +
                " that is no layer");
  }
  return key;
}

}  // namespace

Layer LayerSet::Create(std::int32_t target, const std::string& name, std::int32_t precision_scale,
                       std::int32_t kind) {
  DatabaseImpl& db = db_->impl();
  std::string key = Checked_New_Layer_Key(db, target, name, precision_scale, kind);
  return Layer(db.NewLayer(std::move(key), name, precision_scale));
}

void LayerSet::CheckCreate(std::int32_t target, const std::string& name,
                           std::int32_t precision_scale, std::int32_t kind) const {
  (void)Checked_New_Layer_Key(db_->impl(), target, name, precision_scale, kind);
}

// ---- Layer -----------------------------------------------------------------------------

std::string Layer::Name() const { return Usable(*data_).name; }

void Layer::SetDisplayName(std::string_view display_name) {
  LayerData& layer = Usable(*data_);
  layer.display_name.assign(display_name);
  layer.dirty = true;
}

std::string Layer::DisplayName() const { return Usable(*data_).display_name; }

void Layer::SetCoordMode(std::int32_t mode) {
  LayerData& layer = Usable(*data_);
  if (mode != 0 && mode != 1) {
    throw Error("coordinate mode " + std::to_string(mode) + " of " + detail::Layer_Where(layer) +
                " is not 0 (plane) or 1 (geographic)");
  }
  layer.mode = static_cast<CoordMode>(mode);
  layer.dirty = true;
}

std::int32_t Layer::CoordModeValue() const {
  return static_cast<std::int32_t>(Usable(*data_).mode);
}

void Layer::SetPrecisionScale(std::int32_t scale) {
  LayerData& layer = Usable(*data_);
  if (scale < 1) {
    throw Error("precision scale " + std::to_string(scale) + " of " + detail::Layer_Where(layer) +
                " is not positive");
  }
  layer.scale = scale;
  layer.dirty = true;
}

std::int32_t Layer::PrecisionScale() const { return Usable(*data_).scale; }

std::int32_t Layer::Id() const { return Usable(*data_).id; }

namespace {

// The rings of a polygon from a point series and its part counts, on the layer's grid, into
// `rings` (whose allocations are reused).
void Rings_Of(const LayerData& layer, const PointSeries& points, const IdList& part_counts,
              detail::Rings& rings) {
  // Built only for an error: it names the layer and its database.
  const auto where = [&layer] { return "polygon for " + detail::Layer_Where(layer); };
  if (part_counts.Count() == 0) throw Error(where() + " has no part counts");
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < part_counts.Count(); ++i) {
    const std::int32_t count = part_counts.Item(i);
    if (count < 1) {
      throw Error(where() + ": part " + std::to_string(i) + " has " + std::to_string(count) +
                  " points (at least 1 expected)");
    }
    total += count;
  }
  if (total != points.Count()) {
    throw Error(where() + ": the part counts add up to " + std::to_string(total) +
                " points, the point series has " + std::to_string(points.Count()));
  }
  const bool geographic = layer.mode == CoordMode::Geographic;
  const std::span<const Point> all = points.points();
  rings.resize(static_cast<std::size_t>(part_counts.Count()));
  std::size_t next = 0;
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const auto count = static_cast<std::size_t>(part_counts.Item(static_cast<std::int32_t>(r)));
    detail::Ring& ring = rings[r];
    ring.clear();
    ring.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i, ++next) {
      const Point p = all[next];
      const Point snapped{detail::Snap(p.x, layer.scale), detail::Snap(p.y, layer.scale)};
      if (!std::isfinite(snapped.x) || !std::isfinite(snapped.y)) {
        throw Error(where() + ": point " + std::to_string(next) +
                    " is not a finite number on the layer's grid");
      }
      if (geographic && (p.y < -90 || p.y > 90)) {
        throw Error(where() + ": point " + std::to_string(next) + " has latitude " +
                    std::to_string(p.y) + ", out of range -90..90");
      }
      ring.push_back(snapped);
    }
    if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) {
      ring.push_back(ring.front());
    }
  }
}

}  // namespace

IdList Layer::AddPolygon(const PointSeries& points, const IdList& part_counts) {
  LayerData& layer = Usable(*data_);
  DatabaseImpl& db = *layer.db;
  std::shared_ptr<FeatureData> feature = db.NewBlankFeature(layer.mode);
  Rings_Of(layer, points, part_counts, feature->rings);
  feature->envelope = detail::Envelope_Of(feature->rings);
  feature->id = db.NewFeatureId();  // only for a polygon that is stored
  IdList ids;
  ids.Append(feature->id);
  db.AddFeature(layer, std::move(feature));
  layer.dirty = true;
  return ids;
}

bool Layer::UnionWith(std::int32_t this_layer_id, std::int32_t other_layer_id, IdList& list_a,
                      IdList& list_b) {
  LayerData& layer = Usable(*data_);
  DatabaseImpl& db = *layer.db;
  if (this_layer_id != layer.id) {
    throw Error("layer id " + std::to_string(this_layer_id) + " is given as that of layer " +
                detail::Layer_Where(layer) + ", whose id is " + std::to_string(layer.id));
  }
  const std::shared_ptr<LayerData>* other = db.layers_by_id.Find(other_layer_id);
  if (other == nullptr) {
    throw Error("no layer with id " + std::to_string(other_layer_id) + " in " + db.Where());
  }
  // This thread's list of union inputs, kept between unions.
  thread_local std::vector<detail::UnionInput> kept_inputs;
  std::vector<detail::UnionInput>& inputs = kept_inputs;
  inputs.clear();
  inputs.reserve(layer.features.size() +
                 (other->get() != &layer ? (*other)->features.size() : 0));
  auto add_inputs = [&inputs](const LayerData& from) {
    for (const auto& f : from.features) {
      inputs.push_back({&f->rings, &f->envelope, &f->validity, from.scale});
    }
  };
  add_inputs(layer);
  if (other->get() != &layer) add_inputs(**other);
  std::vector<detail::UnionOutput> merged =
      detail::Union_Polygons(inputs, layer.scale, db.remember_unions ? &db.union_cache : nullptr);

  db.ForgetFeatures(layer, Liveness::Deleted);
  for (detail::UnionOutput& polygon : merged) {
    std::shared_ptr<FeatureData> feature = db.NewFeature(layer.mode, std::move(polygon.rings));
    feature->validity = polygon.validity;
    db.AddFeature(layer, std::move(feature));
  }
  layer.dirty = true;
  list_a.Clear();
  list_b.Clear();
  return true;
}

IdList Layer::FeatureIds(std::int32_t kind) const {
  const LayerData& layer = Usable(*data_);
  if (kind != kPolygonLayer) {
    throw Error("feature kind " + std::to_string(kind) + " is not " +
                std::to_string(kPolygonLayer) + " (polygons)");
  }
  IdList ids;
  for (const auto& f : layer.features) ids.Append(f->id);
  return ids;
}

// ---- Feature ---------------------------------------------------------------------------

double Feature::Area() const {
  const FeatureData& f = Usable(*data_);
  if (!f.area_known) {
    f.area_m2 = detail::Polygon_Area_m2(f.rings, f.mode, f.validity);
    f.area_known = true;
  }
  return f.area_m2;
}

std::int32_t Feature::Id() const { return Usable(*data_).id; }

std::vector<std::vector<Point>> Feature::Rings() const { return Usable(*data_).rings; }

bool Feature::TakeMeasuresOf(const Feature& other) const noexcept {
  const detail::FeatureData& f = *data_;
  const detail::FeatureData& g = *other.data_;
  if (&f == &g || (g.validity == detail::RingValidity::Unknown && !g.area_known)) return false;
  if (f.mode != g.mode || !std::equal(f.rings.begin(), f.rings.end(), g.rings.begin(),
                                      g.rings.end(), detail::Same_Bits)) {
    return false;
  }
  if (g.validity != detail::RingValidity::Unknown) f.validity = g.validity;
  if (g.area_known) {
    f.area_m2 = g.area_m2;
    f.area_known = true;
  }
  return true;
}

// ---- point series and id lists ---------------------------------------------------------

namespace {

// "point index 4 out of range 0..3 of a point series"
[[noreturn]] void Out_Of_Range(const char* what, std::int32_t n, std::int32_t count,
                               const char* article, const char* container) {
  std::string message = std::string(what) + " index " + std::to_string(n) + " out of range ";
  if (count == 0) {
    message += std::string("of an empty ") + container;
  } else {
    message += "0.." + std::to_string(count - 1) + " of " + article + " " + container;
  }
  throw Error(message);
}

}  // namespace

double PointSeries::X(std::int32_t n) const {
  if (n < 0 || n >= Count()) Out_Of_Range("point", n, Count(), "a", "point series");
  return points_[static_cast<std::size_t>(n)].x;
}

double PointSeries::Y(std::int32_t n) const {
  if (n < 0 || n >= Count()) Out_Of_Range("point", n, Count(), "a", "point series");
  return points_[static_cast<std::size_t>(n)].y;
}

std::int32_t IdList::Item(std::int32_t n) const {
  if (n < 0 || n >= Count()) Out_Of_Range("item", n, Count(), "an", "id list");
  return items()[static_cast<std::size_t>(n)];
}

}  // namespace mapengine
