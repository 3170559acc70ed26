// map.cpp: the map control — ordered layer entries, each naming its layer, with a style.
#include <algorithm>
#include <string>

#include "detail.h"

namespace mapengine {
namespace {

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// An empty list gets its own wording because count - 1 would wrap around on an unsigned zero. With
// three layers, position 3 reads "map position 3 out of range 0..2 of a layer list".
[[noreturn]] void Bad_Position(std::int32_t position, std::size_t count) {
  std::string message = "map position " + std::to_string(position) + " out of range ";
  message += count == 0 ? std::string("of an empty layer list")
                        : "0.." + std::to_string(count - 1) + " of a layer list";
  throw Error(message);
}

// Turns a signed position from a caller into an index that is certain to be within count, or
// throws. The sign is tested before the cast, so the comparison with count only meets values that
// fit.
std::size_t Checked_Position(std::int32_t position, std::size_t count) {
  if (position < 0 || static_cast<std::size_t>(position) >= count) Bad_Position(position, count);
  return static_cast<std::size_t>(position);
}

}  // namespace

// ---- MapLayerView ----------------------------------------------------------------------

std::shared_ptr<LayerStyle> MapLayerView::Style() const { return entry_->style; }

// Replaces the pointer in the shared entry rather than copying the style, so later changes through
// the caller's pointer show in the map too. Null is refused, which keeps the rule that an entry
// set up by Add or OpenMap has a style.
void MapLayerView::SetStyle(std::shared_ptr<LayerStyle> style) {
  if (!style) throw Error("layer " + Quoted(entry_->layer_name) + " needs a style, not none");
  entry_->style = std::move(style);
}

std::int32_t MapLayerView::Position() const {
  const auto& entries = map_->entries;
  // Compares pointers, not names, so a view of the second of two entries with the same layer name
  // finds its own position. The search runs each time because Move, Drop and OpenMap shift or
  // replace entries.
  const auto found = std::find(entries.begin(), entries.end(), entry_);
  if (found == entries.end()) {
    throw Error("the map no longer shows this view of layer " + Quoted(entry_->layer_name));
  }
  return static_cast<std::int32_t>(found - entries.begin());
}

std::string MapLayerView::LayerName() const { return entry_->layer_name; }

// ---- MapLayerList ----------------------------------------------------------------------

void MapLayerList::Move(std::int32_t from, std::int16_t to) {
  auto& entries = map_->entries;
  // Both positions are checked before anything moves, so a bad one throws with the order
  // untouched.
  const std::size_t source = Checked_Position(from, entries.size());
  const std::size_t target = Checked_Position(to, entries.size());
  if (source < target) {
    // Moving down the list: the entries after source step back by one and the moved one lands at
    // target. With A B C D, from 0 to 2 rotates the first three and gives B C A D.
    std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(source),
                entries.begin() + static_cast<std::ptrdiff_t>(source) + 1,
                entries.begin() + static_cast<std::ptrdiff_t>(target) + 1);
  } else if (target < source) {
    // Moving up the list is the mirror case: with A B C D, from 3 to 1 rotates the last three and
    // gives A D B C. Equal positions reach neither branch and change nothing.
    std::rotate(entries.begin() + static_cast<std::ptrdiff_t>(target),
                entries.begin() + static_cast<std::ptrdiff_t>(source),
                entries.begin() + static_cast<std::ptrdiff_t>(source) + 1);
  }
}

std::int32_t MapLayerList::Count() const { return static_cast<std::int32_t>(map_->entries.size()); }

std::string MapLayerList::LayerName(std::int32_t position) const {
  return map_->entries[Checked_Position(position, map_->entries.size())]->layer_name;
}

// ---- LayerConfigs ----------------------------------------------------------------------

void LayerConfigs::Drop(std::string_view layer_name) {
  constexpr std::size_t kSpareEntries = 8;
  auto& entries = map_->entries;
  auto& spares = map_->spare_entries;
  std::size_t kept = 0;
  // Compacts in place in one pass, keeping the order of the entries that stay. Dropping A from A B
  // A moves B to index 0, hands both A entries to the spares and leaves kept at 1. A name that
  // matches nothing changes nothing.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->layer_name != layer_name) {
      // The test avoids moving an entry onto itself while nothing has been dropped yet.
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    } else {
      detail::Keep_Spare(spares, std::move(entries[i]), kSpareEntries);
    }
  }
  // Cuts off the tail, whose pointers have already been moved from.
  entries.resize(kept);
}

void LayerConfigs::Add(std::string_view layer_name) {
  // The layers of a request come and go by the dozen: a dropped entry that no view holds is
  // taken again, with its style if no one else holds that.
  std::shared_ptr<detail::MapEntry> entry = detail::Take_Unshared(map_->spare_entries);
  if (!entry) entry = std::make_shared<detail::MapEntry>();
  // A reused entry still carries the name of the layer it served before, so the name is
  // overwritten whether the entry is new or not.
  entry->layer_name.assign(layer_name);
  // Resetting a style in place is only right when this entry is its sole owner. Otherwise another
  // holder would see its style change, so the entry gets a fresh one. Either way the new layer
  // starts with default style values.
  if (entry->style && entry->style.use_count() == 1) {
    *entry->style = LayerStyle{};
  } else {
    entry->style = std::make_shared<LayerStyle>();
  }
  // New layers go to the end of the list, and a name already present is added again as a separate
  // entry.
  map_->entries.push_back(std::move(entry));
}

// ---- CompoundMap -----------------------------------------------------------------------

CompoundMap::CompoundMap() : map_(std::make_shared<detail::MapData>()) {}

CompoundMap::~CompoundMap() = default;

void CompoundMap::Attach(std::int32_t handle) {
  // The handle is looked up before it is stored, so a failed call keeps the earlier attachment.
  // Entries already shown stay as they are.
  if (Database::FromHandle(handle) == nullptr) {
    throw Error("no open spatial database has handle " + std::to_string(handle) +
                " on this thread");
  }
  map_->attached_handle = handle;
}

bool CompoundMap::OpenMap(std::string_view name) {
  if (map_->attached_handle == 0) {
    throw Error("the map control is attached to no spatial database");
  }
  // Only the handle is kept between calls, so the database is looked up afresh here and one closed
  // since Attach is reported instead of being used.
  Database* db = Database::FromHandle(map_->attached_handle);
  if (db == nullptr) throw Error("spatial database is not open");
  const auto& stored = db->impl().stored_maps;
  const auto found = stored.find(std::string(name));
  // An unknown name is an answer, not an error: the entries shown before remain.
  if (found == stored.end()) return false;
  // A copy: the control's entries change, the stored map never does.
  std::vector<std::shared_ptr<detail::MapEntry>> entries;
  entries.reserve(found->second.size());
  for (const detail::StoredEntry& e : found->second) {
    auto entry = std::make_shared<detail::MapEntry>();
    entry->layer_name = e.layer_name;
    entry->style = std::make_shared<LayerStyle>(e.style);
    entries.push_back(std::move(entry));
  }
  // The new list is built completely before it replaces the old one, so an exception while copying
  // leaves the map as it was. A view of a replaced entry then gets an error from Position.
  map_->entries = std::move(entries);
  return true;
}

void CompoundMap::SetDisplayFlag(std::int32_t /*property*/, bool /*value*/) {}

void CompoundMap::Redraw() {}

MapLayerView CompoundMap::View(std::string_view layer_name) const {
  // With duplicate names the first entry in list order is the one viewed.
  for (const auto& entry : map_->entries) {
    if (entry->layer_name == layer_name) return MapLayerView(map_, entry);
  }
  throw Error("the map shows no layer " + Quoted(layer_name));
}

// True only when exactly one entry has this name and the list is its sole owner. A missing layer,
// a duplicate or an entry held elsewhere gives false.
bool CompoundMap::ShowsOnceUnheld(std::string_view layer_name) const {
  int shown = 0;
  // Iterating by reference matters: a copied pointer would raise use_count to 2 and the test below
  // would always fail.
  for (const auto& entry : map_->entries) {
    if (entry->layer_name != layer_name) continue;
    if (++shown > 1 || entry.use_count() != 1) return false;
  }
  return shown == 1;
}

MapLayerList CompoundMap::Layers() const { return MapLayerList(map_); }

LayerConfigs CompoundMap::Configs() const { return LayerConfigs(map_); }

std::int32_t CompoundMap::AttachedHandle() const { return map_->attached_handle; }

}  // namespace mapengine
