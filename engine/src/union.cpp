// union.cpp: the union of polygons — clusters of meeting envelopes, each answered by the
// containment shortcut, the union cache, the grid union or GEOS.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "clusters.h"
#include "containment.h"
#include "geometry.h"
#include "geos_context.h"
#include "geos_convert.h"
#include "grid_union.h"

namespace mapengine::detail {
namespace {

std::uint64_t Bits(double v) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// A union input on the target grid: the input's own rings when it is on that grid already,
// else a snapped copy.
struct Prepared {
  const Rings* input = nullptr;
  Rings snapped;
  Envelope envelope;
  RingValidity validity;
  [[nodiscard]] const Rings& rings() const { return input != nullptr ? *input : snapped; }
  // The rings to hand out, taken from the copy when there is one.
  [[nodiscard]] Rings take() {
    if (input != nullptr) return *input;
    return std::move(snapped);
  }
};

// The union of two to four valid polygons by Grid_Union, paired as GEOS's unary union pairs
// them: ordered by the middle of their envelopes' heights, three as s0 with (s1 with s2),
// four as (s0 with s1) with (s2 with s3), each pair rounded on its own.
std::optional<std::vector<Rings>> Paired_Grid_Union(const std::vector<Prepared>& polygons,
                                                    const std::vector<std::size_t>& cluster,
                                                    std::int32_t scale) {
  // A stable insertion sort of the two to four members (no buffer to allocate).
  std::size_t members[4];
  const std::size_t count = std::min<std::size_t>(cluster.size(), 4);
  const auto height = [&](std::size_t i) {
    const Envelope& e = polygons[i].envelope;
    return e.min_y + e.max_y;
  };
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t j = k;
    for (; j > 0 && height(cluster[k]) < height(members[j - 1]); --j) members[j] = members[j - 1];
    members[j] = cluster[k];
  }
  const auto unite = [&](std::span<const Rings* const> parts) { return Grid_Union(parts, scale); };
  const auto unite_two = [&](const Rings* a, const Rings* b) {
    const Rings* const parts[2] = {a, b};
    return unite(parts);
  };
  const auto parts_of = [](const std::vector<Rings>& a, const std::vector<Rings>* b,
                           const Rings* c) {
    std::vector<const Rings*> parts;
    for (const Rings& p : a) parts.push_back(&p);
    if (b != nullptr) {
      for (const Rings& p : *b) parts.push_back(&p);
    }
    if (c != nullptr) parts.push_back(c);
    return parts;
  };
  const auto& at = [&](std::size_t k) { return &polygons[members[k]].rings(); };
  switch (cluster.size()) {
    case 2:
      return unite_two(at(0), at(1));
    case 3: {
      const std::optional<std::vector<Rings>> inner = unite_two(at(1), at(2));
      if (!inner) return std::nullopt;
      return unite(parts_of(*inner, nullptr, at(0)));
    }
    case 4: {
      const std::optional<std::vector<Rings>> low = unite_two(at(0), at(1));
      const std::optional<std::vector<Rings>> high = unite_two(at(2), at(3));
      if (!low || !high) return std::nullopt;
      return unite(parts_of(*low, &*high, nullptr));
    }
    default:
      return std::nullopt;
  }
}

// Hands a cluster's union out, and keeps it in the cache when there is one (copied then).
void Hand_Out(std::vector<Rings>& united, std::vector<UnionOutput>& out, UnionCache* cache,
              UnionCache::Key key) {
  if (cache == nullptr) {
    for (Rings& rings : united) out.push_back({std::move(rings), RingValidity::Valid});
    return;
  }
  for (const Rings& rings : united) out.push_back({rings, RingValidity::Valid});
  cache->Keep(std::move(key), std::move(united));
}

// This thread's lists of a union's prepared inputs and their envelopes, kept between unions
// (no union calls another), emptied when it ends.
struct PreparedInputs {
  std::vector<Prepared> polygons;
  std::vector<const Envelope*> boxes;
};

[[gnu::noinline]] PreparedInputs& Thread_Prepared_Inputs() {
  thread_local PreparedInputs lists;
  return lists;
}

// What becomes of two valid single rings of which one lies well inside the other: the
// containment shortcut answers them, or GEOS overlays them (the overlay whose answer the
// shortcut stands for), or they are overlaid as any other pair.
enum class Nested : std::uint8_t { Shortcut, Geos, Overlay };

// Union_Polygons with validity checked by the fast paths or by GEOS alone (`fast`).
std::vector<UnionOutput> Unite(const std::vector<UnionInput>& inputs, std::int32_t scale, bool fast,
                               Nested nested, bool remember_containment, UnionCache* cache,
                               bool own_overlay, std::size_t most_crossings) {
  PreparedInputs& lists = Thread_Prepared_Inputs();
  struct Emptied {
    PreparedInputs& lists;
    ~Emptied() {
      lists.polygons.clear();  // drops the snapped copies
      lists.boxes.clear();
    }
  } const emptied{lists};
  // The inputs on the target grid; degenerate ones take no part.
  std::vector<Prepared>& polygons = lists.polygons;
  polygons.clear();
  polygons.reserve(inputs.size());
  for (const UnionInput& in : inputs) {
    if (in.rings->empty() || (*in.rings)[0].size() < 4 ||
        !Has_Three_Distinct_Points((*in.rings)[0])) {
      continue;
    }
    if (in.scale == scale) {
      // Snapping is idempotent on one grid: the input's validity carries over.
      Is_Valid(*in.rings, *in.validity, fast);
      polygons.push_back({in.rings, {}, *in.envelope, *in.validity});
    } else {
      Rings rings = *in.rings;
      Snap_Rings(rings, scale);
      const Envelope envelope = Envelope_Of(rings);
      polygons.push_back({nullptr, std::move(rings), envelope, RingValidity::Unknown});
    }
  }
  std::vector<const Envelope*>& boxes = lists.boxes;
  boxes.clear();
  for (const Prepared& p : polygons) boxes.push_back(&p.envelope);

  std::vector<UnionOutput> out;
  GEOSContextHandle_t h = nullptr;
  const double grid_size = 1.0 / static_cast<double>(scale);
  std::vector<std::vector<std::size_t>> cluster_storage;
  for (const std::vector<std::size_t>& cluster : Clusters(boxes, cluster_storage)) {
    if (cluster.size() == 1) {
      Prepared& only = polygons[cluster[0]];
      if (Is_Valid(only.rings(), only.validity, fast)) {
        out.push_back({only.take(), RingValidity::Valid});
        continue;
      }
    }
    bool own = own_overlay;
    if (nested != Nested::Overlay && cluster.size() == 2) {
      Prepared& a = polygons[cluster[0]];
      Prepared& b = polygons[cluster[1]];
      if (a.rings().size() == 1 && b.rings().size() == 1 && Is_Valid(a.rings(), a.validity, fast) &&
          Is_Valid(b.rings(), b.validity, fast)) {
        std::optional<Ring> outline =
            Containing_Outline(a.rings()[0], b.rings()[0], scale, remember_containment);
        if (outline && nested == Nested::Geos) {
          own = false;
        } else if (outline) {
          UnionOutput& united = out.emplace_back();
          united.rings.push_back(std::move(*outline));  // moved, not copied from a list
          united.validity = RingValidity::Valid;
          continue;
        }
      }
    }
    UnionCache::Key key;
    if (cache != nullptr) {
      key.push_back(static_cast<std::uint64_t>(scale));
      key.push_back(own ? 1 : 0);
      for (std::size_t i : cluster) {
        key.push_back(polygons[i].rings().size());
        for (const Ring& ring : polygons[i].rings()) {
          key.push_back(ring.size());
          for (const Point& p : ring) {
            key.push_back(Bits(p.x));
            key.push_back(Bits(p.y));
          }
        }
      }
      if (const std::vector<Rings>* known = cache->Find(key)) {
        for (const Rings& rings : *known) out.push_back({rings, RingValidity::Valid});
        continue;
      }
    }
    if (own && cluster.size() <= 4 &&
        std::all_of(cluster.begin(), cluster.end(), [&](std::size_t i) {
          return Is_Valid(polygons[i].rings(), polygons[i].validity, fast);
        })) {
      if (std::optional<std::vector<Rings>> united = Paired_Grid_Union(polygons, cluster, scale)) {
        Hand_Out(*united, out, cache, std::move(key));
        continue;
      }
    }
    if (h == nullptr) h = Geos();
    // One multipolygon of the cluster's polygons (invalid ones by their valid forms), which
    // GEOS overlays faster than a general collection.
    std::vector<GeomPtr> owned;
    for (std::size_t i : cluster) {
      Prepared& p = polygons[i];
      if (Is_Valid(p.rings(), p.validity, fast)) {
        if (GeomPtr polygon = Make_Polygon(p.rings())) owned.push_back(std::move(polygon));
        continue;
      }
      for (const Rings& part : Valid_Form(p.rings(), most_crossings)) {
        if (GeomPtr polygon = Make_Polygon(part)) owned.push_back(std::move(polygon));
      }
    }
    if (owned.empty()) continue;
    std::vector<GEOSGeometry*> parts;
    for (GeomPtr& g : owned) parts.push_back(g.get());
    GeomPtr collection(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, parts.data(),
                                                   static_cast<unsigned>(parts.size())));
    if (!collection) Geos_Failed("collect polygons");
    for (GeomPtr& g : owned) (void)g.release();  // now owned by the collection
    GeomPtr merged(GEOSUnaryUnionPrec_r(h, collection.get(), grid_size));
    if (!merged) Geos_Failed("form the union of polygons");
    std::vector<Rings> result;
    Collect_Polygons(merged.get(), result);
    for (Rings& rings : result) Snap_Rings(rings, scale);
    Hand_Out(result, out, cache, std::move(key));
  }
  return out;
}

}  // namespace

std::vector<UnionOutput> Union_Polygons(const std::vector<UnionInput>& inputs, std::int32_t scale,
                                        const Options& options, UnionCache* cache,
                                        bool own_overlay) {
  return Unite(inputs, scale, options.validity_fast_paths,
               options.containment_shortcut ? Nested::Shortcut : Nested::Geos,
               options.containment_memory, cache, own_overlay, options.most_self_crossings);
}

std::vector<UnionOutput> Union_Of_Rings(const std::vector<Rings>& polygons, std::int32_t scale,
                                        RingValidity validity, UnionCache* cache, bool shortcuts,
                                        bool own_overlay) {
  std::vector<Envelope> envelopes;
  envelopes.reserve(polygons.size());
  for (const Rings& p : polygons) envelopes.push_back(Envelope_Of(p));
  std::vector<RingValidity> validities(polygons.size(), validity);
  std::vector<UnionInput> inputs;
  inputs.reserve(polygons.size());
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    inputs.push_back({&polygons[i], &envelopes[i], &validities[i], scale});
  }
  return Unite(inputs, scale, /*fast=*/true, shortcuts ? Nested::Shortcut : Nested::Overlay,
               /*remember_containment=*/shortcuts, cache, own_overlay, Options::kMostSelfCrossings);
}

}  // namespace mapengine::detail
