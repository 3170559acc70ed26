// options.cpp: the caches and fast paths of a database, and measures lent between features.
#include "mapengine/options.h"

#include <algorithm>
#include <string>

#include "detail.h"
#include "geometry.h"
#include "geos_convert.h"

namespace mapengine {
namespace {

// Written only before other threads start (see Set_Default_Options), so read unguarded.
Options g_default_options;

}  // namespace

void Set_Default_Options(const Options& options) noexcept { g_default_options = options; }

const Options& Default_Options() noexcept { return g_default_options; }

void Set_Options(Database& db, const Options& options) noexcept { db.impl().options = options; }

const Options& Options_Of(const Database& db) noexcept { return db.impl().options; }

MeasuringBudget::MeasuringBudget(Database& db) : db_(db) {
  detail::DatabaseImpl& impl = db_.impl();
  impl.budget_open = true;
  impl.mending_spent = 0;
  if (!impl.mended.empty()) impl.mended.clear();
  impl.overlay_spent = 0;
}

MeasuringBudget::~MeasuringBudget() { db_.impl().budget_open = false; }

void MeasuringBudget::Charge_Mending(const Feature& feature) {
  detail::DatabaseImpl& db = db_.impl();
  const detail::FeatureData& f = *feature.data_;
  const Options& options = *f.options;
  if (f.validity == detail::RingValidity::Valid || f.rings.empty()) return;
  // A degenerate polygon is neither measured nor united: its validity is never asked. Its
  // first three points differing show most rings to be none.
  const detail::Ring& shell = f.rings[0];
  const auto same = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
  const bool three = shell.size() >= 4 && !same(shell[0], shell[1]) && !same(shell[1], shell[2]) &&
                     !same(shell[0], shell[2]);
  if ((!three && !detail::Has_Three_Distinct_Points(shell)) ||
      detail::Is_Valid(f.rings, f.validity, options.validity_fast_paths)) {
    return;
  }
  // The same polygon again (identical blocks) is made valid once: the memory of polygons
  // made valid and the lending of measures answer it, and its unions are charged as unions.
  if (!db.mended.insert(detail::Hash_Of_Rings(f.rings)).second) return;
  const std::size_t crossings =
      detail::Self_Crossings(f.rings, options.most_self_crossings, options.mending_memory);
  const std::size_t weight = 1 + crossings;
  const std::size_t most = db.options.most_mending_weight;
  if (db.mending_spent + weight > most) {
    throw TooComplexError(
        "a polygon of " + std::to_string(detail::Point_Count(f.rings)) +
        " points whose edges cross " +
        (crossings > options.most_self_crossings ? "more than " : "") +
        std::to_string(std::min(crossings, options.most_self_crossings)) +
        " times goes past the budget of polygons made valid: " + std::to_string(most) +
        " in one request, each weighing 1 + its crossings (default " +
        std::to_string(Options::kMostMendingWeight) + "), " + std::to_string(db.mending_spent) +
        " taken before it");
  }
  db.mending_spent += weight;
}

bool Lend_Measures(const Database& db, const Feature& from, const Feature& to) noexcept {
  if (!Options_Of(db).measure_lending) return false;
  const detail::FeatureData& f = *to.data_;
  const detail::FeatureData& g = *from.data_;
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

}  // namespace mapengine
