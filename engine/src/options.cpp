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
  impl.validity_spent = 0;
}

MeasuringBudget::~MeasuringBudget() { db_.impl().budget_open = false; }

void MeasuringBudget::Charge_Mending(const Feature& feature) {
  detail::DatabaseImpl& db = db_.impl();
  const detail::FeatureData& f = *feature.data_;
  const Options& options = *f.options;
  if (f.rings.empty()) return;
  // A degenerate polygon is neither measured nor united: its validity is never asked. Its
  // first three points differing show most rings to be none.
  const detail::Ring& shell = f.rings[0];
  const auto same = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
  const bool three = shell.size() >= 4 && !same(shell[0], shell[1]) && !same(shell[1], shell[2]) &&
                     !same(shell[0], shell[2]);
  if (!three && !detail::Has_Three_Distinct_Points(shell)) return;
  // Every block's validity test, and its making valid, is charged in every setting, whether
  // or not the answer is known already: the reference setting works it out again in each
  // measuring. The guards come first (the validity test's inside Is_Valid).
  const bool valid = detail::Is_Valid(f.rings, f.validity, detail::Validity_Test_Of(options));
  if (!valid) detail::Guard_Making_Valid(f.rings, options.most_mended_edge_pairs);
  // The same polygon again (identical blocks) is made valid once: the memory of polygons
  // made valid and the lending of measures answer it, and its unions are charged as unions.
  const bool mended = !valid && db.mended.insert(detail::Hash_Of_Rings(f.rings)).second;
  const std::size_t pairs = detail::Overlapping_Edge_Pairs(f.rings, Options::kUncountedEdgePairs);
  const std::size_t tests = mended ? (1 + Options::kMendedPairWeight) * pairs : pairs;
  if (db.validity_spent + tests > db.options.most_validity_weight) {
    throw TooComplexError(
        "a polygon of " + std::to_string(detail::Point_Count(f.rings)) + " points with " +
        std::to_string(pairs) + " pairs of edges whose ranges overlap" +
        (mended ? " (to be made valid: weighing " + std::to_string(tests) + ")" : "") +
        " goes past the budget of validity tests: " +
        std::to_string(db.options.most_validity_weight) + " in one request (default " +
        std::to_string(Options::kMostValidityWeight) + "; a block weighs its pairs, " +
        std::to_string(1 + Options::kMendedPairWeight) +
        " times when first made valid, and all e(e - 1)/2 pairs of its e edges where those are "
        "at most " +
        std::to_string(Options::kUncountedEdgePairs) + "), " + std::to_string(db.validity_spent) +
        " taken before it");
  }
  db.validity_spent += tests;
  if (!mended) return;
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
