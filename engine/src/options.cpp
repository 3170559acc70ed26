// options.cpp: the caches and fast paths of a database, and measures lent between features.
#include "mapengine/options.h"

#include <algorithm>

#include "detail.h"

namespace mapengine {
namespace {

// Written only before other threads start (see Set_Default_Options), so read unguarded.
Options g_default_options;

}  // namespace

void Set_Default_Options(const Options& options) noexcept { g_default_options = options; }

const Options& Default_Options() noexcept { return g_default_options; }

void Set_Options(Database& db, const Options& options) noexcept { db.impl().options = options; }

const Options& Options_Of(const Database& db) noexcept { return db.impl().options; }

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
