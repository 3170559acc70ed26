// database.cpp: the spatial database control — open instances of a workspace file and the
// handle registry of this thread's open databases.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "database_file.h"
#include "detail.h"
#include "platform_util.h"
#include "storage.h"

namespace mapengine {
namespace detail {
namespace {

// Open databases of this thread. A plain pointer: it outlives every thread_local object, so
// databases closed from other thread_local destructors still find it.
thread_local DatabaseImpl* t_open_databases = nullptr;

// Links at the head of the thread's list in constant time. The database must not be linked
// already: linking it twice would overwrite next_registered and could close the list into a loop.
// Open keeps to this by calling Close first.
void Register(DatabaseImpl& db) noexcept {
  db.next_registered = t_open_databases;
  t_open_databases = &db;
}

void Unregister(DatabaseImpl& db) noexcept {
  // Walks the links themselves rather than the nodes, so taking out the first database and one in
  // the middle are the same assignment.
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
  // The result lies in 1 to 2147483647: n = 0 gives 1 and n = 0x7FFFFFFE gives 2147483647. Zero is
  // thus never handed out, and Open can read it as "no handle yet".
  return static_cast<std::int32_t>(n % 0x7FFFFFFFu) + 1;
}

}  // namespace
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
    // Close throws when the write-back fails, and an exception leaving a destructor would end the
    // process.
    Close();
  } catch (...) {
    // Close has closed the database; a failed write-back has nowhere to go from here.
  }
}

detail::DatabaseImpl& Database::impl() const { return *impl_; }

// A file that cannot be opened answers false, with the reason kept for LastOpenFailure. An
// exception from closing the previous file passes through instead, before anything of the new path
// is touched. The caller's path is made absolute and normalized even when opening then fails.
bool Database::Open(std::string& path) {
  Close();
  DatabaseImpl& db = *impl_;
  db.last_open_failure.clear();
  db.last_open_found_file_unsound = false;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(detail::Fs_Path(path), ec);
  if (ec) absolute = detail::Fs_Path(path);
  path = detail::Utf8_Path(absolute.lexically_normal());
  db.path = path;
  try {
    detail::Open_File(db);
  } catch (const std::exception& e) {  // Error and every other failure of opening alike
    // Asked before the connection is closed below, because Reports_Damage reads the error code off
    // the open connection and answers false without one.
    db.last_open_found_file_unsound =
        dynamic_cast<const detail::UnsoundFileError*>(&e) != nullptr ||
        detail::Reports_Damage(db.connection);
    // Loading may have stopped halfway; what it had read is dropped so that it cannot mix with a
    // later Open.
    db.DiscardWorkingSet();
    db.connection.Close();
    db.last_open_failure = "cannot open " + path + ": " + e.what();
    return false;
  }
  // Drawn at the first successful open only: reopening this object, even on another file, keeps
  // its handle.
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
    // The write-back needs the connection, so it comes before Close_File. Its failure is only
    // noted here and thrown at the very end, once the database is unlinked, emptied and marked
    // closed; throwing at once would leave it half open.
    try {
      detail::Write_Back(db);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  detail::Close_File(db);
  detail::Unregister(db);
  db.DiscardWorkingSet();
  db.open = false;
  if (!failure.empty()) {
    throw Error(db.Where() + " is closed, but its changed layers could not be written back (" +
                failure + "); the file holds what it held before");
  }
}

bool Database::IsOpen() const noexcept { return impl_->open; }

std::string Database::LastOpenFailure() const { return impl_->last_open_failure; }

bool Database::LastOpenFoundFileUnsound() const { return impl_->last_open_found_file_unsound; }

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
  // Only the last extension goes: "/data/city.v2.db" gives "city.v2".
  return detail::Utf8_Path(detail::Fs_Path(impl_->path).stem());
}

LayerSet Database::Layers() {
  impl_->RequireOpen();
  return LayerSet(*this);
}

Layer Database::GetLayer(std::string_view name) {
  impl_->RequireOpen();
  const auto found = impl_->layers_by_key.find(detail::Table_Key(name));
  // Different names may share one key, so the stored name must also match exactly; a name that
  // agrees only in its key counts as not found.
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
  // Sorting by id makes the answer independent of the order in which For_Each visits the layers.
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

Database::IdsHandedOut Database::IdsHandedOutSoFar() const {
  impl_->RequireOpen();
  return {impl_->layer_ids_handed_out, impl_->feature_ids_handed_out};
}

void Database::HandOutIds(std::uint64_t layers, std::uint64_t features) {
  impl_->RequireOpen();
  // Layer ids are drawn one by one and dropped, so the cost grows with their number; no layer is
  // created.
  for (; layers > 0; --layers) (void)impl_->NewLayerId();
  impl_->HandOutFeatureIds(features);
}

std::optional<std::vector<std::string>> Database::StoredMap(std::string_view name) const {
  impl_->RequireOpen();
  const auto found = impl_->stored_maps.find(std::string(name));
  // An unknown map answers nullopt, whereas a stored map without entries answers an empty list.
  if (found == impl_->stored_maps.end()) return std::nullopt;
  std::vector<std::string> names;
  for (const detail::StoredEntry& entry : found->second) names.push_back(entry.layer_name);
  return names;
}

Database* Database::FromHandle(std::int32_t handle) noexcept {
  // Searches the calling thread's list only, so the handle of a database opened on another thread
  // answers null here.
  for (DatabaseImpl* db = detail::t_open_databases; db != nullptr; db = db->next_registered) {
    if (db->open && db->handle == handle) return db->self;
  }
  return nullptr;
}

void Database::CreateWorkspace(const std::string& path, std::string_view map_name,
                               std::string_view layer_name) {
  detail::Create_Workspace_File(path, map_name, layer_name);
}

}  // namespace mapengine
