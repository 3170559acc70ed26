// handles.cpp: the handles of an open database's working set — its layer set, layers and
// features — and the point series and id lists they take.
#include <algorithm>
#include <cmath>
#include <string>

#include "detail.h"
#include "storage.h"

namespace mapengine {

using detail::DatabaseImpl;
using detail::FeatureData;
using detail::LayerData;
using detail::Liveness;
using detail::Usable;

// ---- LayerSet --------------------------------------------------------------------------

void LayerSet::Delete(std::string_view name) {
  DatabaseImpl& db = db_->impl();
  db.RequireOpen();
  // The lookup goes by table key, which ignores case, so it can find a layer whose name is spelt
  // differently. The exact comparison then makes this a no-op: with a layer "roads", deleting
  // "Roads" leaves it alone, as does deleting a name that is not there.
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
  // An entry under the same key blocks creation in either case; only the message differs. An equal
  // name means the layer itself is there, and a different spelling means two layers would need one
  // table.
  if (const auto found = db.layers_by_key.find(key); found != db.layers_by_key.end()) {
    if (found->second->name == name) {
      throw Error("layer " + detail::Quoted(name) + " exists in " + db.Where() +
                  "; delete it first");
    }
    throw Error("layer " + detail::Quoted(name) + " would share its table with layer " +
                detail::Quoted(found->second->name) + " in " + db.Where() +
                " (table names ignore case)");
  }
  // Tables that belong to no layer are absent from layers_by_key, so they need a test of their
  // own.
  if (db.foreign_names.count(key) != 0) {
    throw Error("layer name " + detail::Quoted(name) + " is taken by a table of " + db.Where() +
                " that is no layer");
  }
  return key;
}

}  // namespace

// All checks run before NewLayer, so a refused request throws with no layer made. The key they
// worked out is handed on rather than computed again.
Layer LayerSet::Create(std::int32_t target, const std::string& name, std::int32_t precision_scale,
                       std::int32_t kind) {
  DatabaseImpl& db = db_->impl();
  std::string key = Checked_New_Layer_Key(db, target, name, precision_scale, kind);
  return Layer(db.NewLayer(std::move(key), name, precision_scale));
}

// Runs the same checks as Create and drops the key, so it throws the same errors for the same
// arguments and database state but makes nothing. The answer holds only until the set of layers or
// tables changes.
void LayerSet::CheckCreate(std::int32_t target, const std::string& name,
                           std::int32_t precision_scale, std::int32_t kind) const {
  (void)Checked_New_Layer_Key(db_->impl(), target, name, precision_scale, kind);
}

// ---- Layer -----------------------------------------------------------------------------

std::string Layer::Name() const { return Usable(*data_).name; }

void Layer::SetDisplayName(std::string_view display_name) {
  LayerData& layer = Usable(*data_);
  // The characters are copied, so the caller's view need not outlive the call.
  layer.display_name.assign(display_name);
  layer.dirty = true;
}

std::string Layer::DisplayName() const { return Usable(*data_).display_name; }

void Layer::SetCoordMode(std::int32_t mode) {
  LayerData& layer = Usable(*data_);
  // The test comes before the cast, so the enum can hold only its two known values.
  if (mode != 0 && mode != 1) {
    throw Error("coordinate mode " + std::to_string(mode) + " of " + detail::Layer_Where(layer) +
                " is not 0 (plane) or 1 (geographic)");
  }
  // Only the layer's own field changes. Feature::Area reads the mode held by the feature, not this
  // one, so the new mode counts for polygons made from here on.
  layer.mode = static_cast<CoordMode>(mode);
  layer.dirty = true;
}

std::int32_t Layer::CoordModeValue() const {
  return static_cast<std::int32_t>(Usable(*data_).mode);
}

void Layer::SetGaussKrugerZone(double central_meridian_deg, double zone_width_deg) {
  LayerData& layer = Usable(*data_);
  const std::int32_t srs_id = detail::Gauss_Kruger_Srs_Id(central_meridian_deg, zone_width_deg);
  // Unlike the other setters, this one leaves the layer's dirty flag as it was when the new zone
  // gives the id already held.
  if (layer.plane_srs_id == srs_id) return;
  layer.plane_srs_id = srs_id;
  layer.dirty = true;
}

void Layer::SetPrecisionScale(std::int32_t scale) {
  LayerData& layer = Usable(*data_);
  if (scale < 1) {
    throw Error("precision scale " + std::to_string(scale) + " of " + detail::Layer_Where(layer) +
                " is not positive");
  }
  // Rings already in the layer are not snapped again. The new scale applies to polygons added
  // later, and UnionWith passes it on both as the scale of this layer's inputs and as that of the
  // result.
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
  // Summed in 64 bits, because 32-bit counts could overflow a 32-bit total and then match the
  // series by accident.
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < part_counts.Count(); ++i) {
    const std::int32_t count = part_counts.Item(i);
    if (count < 1) {
      throw Error(where() + ": part " + std::to_string(i) + " has " + std::to_string(count) +
                  " points (at least 1 expected)");
    }
    total += count;
  }
  // The copying loop below reads all[next] without a bounds check and relies on this equality:
  // counts 4 and 3 need exactly 7 points.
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
    // One place more than the part's count, for the closing point that may be added below.
    ring.reserve(count + 1);
    for (std::size_t i = 0; i < count; ++i, ++next) {
      const Point p = all[next];
      const Point snapped = detail::Snap_Point(p, layer.scale);
      if (!std::isfinite(snapped.x) || !std::isfinite(snapped.y)) {
        throw Error(where() + ": point " + std::to_string(next) +
                    " is not a finite number on the layer's grid");
      }
      // The latitude tested is the one the caller gave, not the snapped one, so rounding can
      // neither bring a bad value into range nor push a good one out.
      if (geographic && (p.y < -90 || p.y > 90)) {
        throw Error(where() + ": point " + std::to_string(next) + " has latitude " +
                    std::to_string(p.y) + ", out of range -90..90");
      }
      ring.push_back(snapped);
    }
    // The ends are compared after snapping, so a ring whose ends fall on one grid point counts as
    // closed. Four distinct corners become 5 points, a ring already closed keeps its length, and a
    // part of one point stays as it is, its front being its back.
    if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) {
      ring.push_back(ring.front());
    }
  }
}

}  // namespace

// The polygon is built in full before it joins the layer. If Rings_Of refuses the input, the layer
// keeps its features and its dirty flag, and no feature id is used up.
IdList Layer::AddPolygon(const PointSeries& points, const IdList& part_counts) {
  LayerData& layer = Usable(*data_);
  DatabaseImpl& db = *layer.db;
  std::shared_ptr<FeatureData> feature = db.NewBlankFeature(layer.mode);
  Rings_Of(layer, points, part_counts, feature->rings);
  feature->envelope = detail::Envelope_Of(feature->rings);
  feature->id = db.NewFeatureId();  // only for a polygon that is stored
  IdList ids;
  // The id is read before the move below, which leaves the local pointer empty.
  ids.Append(feature->id);
  db.AddFeature(layer, std::move(feature));
  layer.dirty = true;
  return ids;
}

namespace {

// Whether `other`'s polygons meet none of `layer`'s, all of which are valid, of three
// distinct points or more, and apart from one another: the layer's index of apart envelopes
// taken on over the polygons added since, each checked as a union would check it.
bool Apart_From_Layer(LayerData& layer, const LayerData& other, detail::ValidityTest test) {
  // The index covers a prefix of layer.features, so work resumes at its size: with 5 features and
  // 3 indexed, only features 3 and 4 are checked. This relies on new features being appended in
  // order. Once apart_ends is set, the loop no longer runs.
  for (std::size_t k = layer.apart.size(); !layer.apart_ends && k < layer.features.size(); ++k) {
    detail::FeatureData& f = *layer.features[k];
    // The tests are ordered so that each guards the next: rings[0] is read only if there is a
    // ring, and the costlier validity test comes last. A closed triangle has 4 points, hence the
    // lower limit.
    const bool passes = !f.rings.empty() && f.rings[0].size() >= 4 &&
                        detail::Has_Three_Distinct_Points(f.rings[0]) &&
                        detail::Is_Valid(f.rings, f.validity, test);
    if (!passes || !layer.apart.Add(f.envelope)) layer.apart_ends = true;
  }
  if (layer.apart_ends) return false;
  // Only envelopes are compared, so polygons that are disjoint but have meeting envelopes still
  // take the full union. An empty other layer gives true.
  return std::none_of(other.features.begin(), other.features.end(),
                      [&](const auto& f) { return layer.apart.Meets(f->envelope); });
}

}  // namespace

// Replaces this layer's content with the union and leaves the other layer's features in place.
// Both ids may name this same layer, whose polygons are then united among themselves and entered
// once.
void Layer::UnionWith(std::int32_t this_layer_id, std::int32_t other_layer_id, IdList& list_a,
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
  // Entries left from an earlier union point into features that may be gone; clearing drops them
  // and keeps the allocation.
  inputs.clear();
  inputs.reserve(layer.features.size() + (other->get() != &layer ? (*other)->features.size() : 0));
  auto add_inputs = [&inputs](const LayerData& from) {
    for (const auto& f : from.features) {
      // The inputs borrow the features' rings, envelopes and validity, so those features must stay
      // in place until Union_Polygons has returned.
      inputs.push_back({&f->rings, &f->envelope, &f->validity, from.scale});
    }
  };
  // Polygons apart from all of this layer's, which are apart from one another, meet in no
  // cluster of the union: each of this layer's passes through as it is, first and in order,
  // and only the others are united.
  const bool apart = other->get() != &layer && db.options.apart_unions &&
                     Apart_From_Layer(layer, **other, detail::Validity_Test_Of(db.options));
  if (!apart) add_inputs(layer);
  // Must stand between the two add_inputs calls, because inputs.size() here counts this layer's
  // polygons alone. With 3 here and 2 in the other layer it is 3, or 0 when this layer passes
  // through.
  const detail::OverlayCharge charge{inputs.size(), &db.overlay_spent,
                                     db.options.most_overlay_size};
  if (other->get() != &layer) add_inputs(**other);
  std::vector<detail::UnionOutput> merged = detail::Union_Polygons(
      inputs, layer.scale, db.options, db.options.union_memory ? &db.union_cache : nullptr,
      /*own_overlay=*/true, db.budget_open ? &charge : nullptr);

  // The old features go only after the union has succeeded; if it throws, the layer still holds
  // them.
  if (!apart) {
    db.ForgetFeatures(layer, Liveness::Deleted);
  } else {
    // Kept as they are, this layer's polygons take the ids that making them anew would.
    db.HandOutFeatureIds(layer.features.size());
  }
  for (detail::UnionOutput& polygon : merged) {
    std::shared_ptr<FeatureData> feature = db.NewFeature(layer.mode, std::move(polygon.rings));
    // Carries over what the union found out about validity, for later unions and Area to use.
    feature->validity = polygon.validity;
    db.AddFeature(layer, std::move(feature));
  }
  layer.dirty = true;
  // The caller's lists come back empty, and are left untouched if an error was thrown above.
  list_a.Clear();
  list_b.Clear();
}

IdList Layer::FeatureIds(std::int32_t kind) const {
  const LayerData& layer = Usable(*data_);
  if (kind != kPolygonLayer) {
    throw Error("feature kind " + std::to_string(kind) + " is not " +
                std::to_string(kPolygonLayer) + " (polygons)");
  }
  // A new list in the order of the layer's features, empty for an empty layer; later changes to
  // the layer do not reach it.
  IdList ids;
  for (const auto& f : layer.features) ids.Append(f->id);
  return ids;
}

// ---- Feature ---------------------------------------------------------------------------

double Feature::Area() const {
  const FeatureData& f = Usable(*data_);
  // The area is worked out on first request and kept in the feature. The flag is set last, so a
  // calculation that throws is tried again on the next call.
  if (!f.area_known) {
    f.area_m2 = detail::Polygon_Area_m2(f.rings, f.mode, f.validity, *f.options);
    f.area_known = true;
  }
  return f.area_m2;
}

std::int32_t Feature::Id() const { return Usable(*data_).id; }

std::vector<std::vector<Point>> Feature::Rings() const { return Usable(*data_).rings; }

// ---- point series and id lists ---------------------------------------------------------

namespace {

// "point index 4 out of range 0..3 of a point series"
[[noreturn]] void Out_Of_Range(const char* what, std::int32_t n, std::int32_t count,
                               const char* article, const char* container) {
  std::string message = std::string(what) + " index " + std::to_string(n) + " out of range ";
  // With nothing in the container, a range would read "0..-1", so the message says "point index 0
  // out of range of an empty point series" instead.
  if (count == 0) {
    message += std::string("of an empty ") + container;
  } else {
    message += "0.." + std::to_string(count - 1) + " of " + article + " " + container;
  }
  throw Error(message);
}

}  // namespace

double PointSeries::X(std::int32_t n) const {
  // The sign is tested before the cast to size_t, which would turn -1 into a huge index.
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
