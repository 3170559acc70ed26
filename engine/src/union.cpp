// union.cpp: the union of polygons — clusters of meeting envelopes, each answered by the
// containment shortcut, the union cache, the grid union or GEOS.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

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
  bool fresh = false;  // of the layer united in (OverlayCharge::first_new on)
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

// Whether a*b and c*d (|each| < 2^63) are equal, exactly and without 128-bit integers
// (32-bit targets have none): compared as sign and magnitude, each product in 32-bit halves.
bool Same_Product(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) noexcept {
  const auto sign = [](std::int64_t x, std::int64_t y) {
    return x == 0 || y == 0 ? 0 : ((x < 0) != (y < 0) ? -1 : 1);
  };
  if (sign(a, b) != sign(c, d)) return false;
  const auto magnitude = [](std::int64_t v) {
    return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
  };
  const auto product = [](std::uint64_t x, std::uint64_t y) {
    const std::uint64_t x0 = x & 0xffffffffU, x1 = x >> 32, y0 = y & 0xffffffffU, y1 = y >> 32;
    const std::uint64_t low = x0 * y0, mid1 = x1 * y0, mid2 = x0 * y1;
    const std::uint64_t carry = ((low >> 32) + (mid1 & 0xffffffffU) + (mid2 & 0xffffffffU)) >> 32;
    return std::pair<std::uint64_t, std::uint64_t>{x1 * y1 + (mid1 >> 32) + (mid2 >> 32) + carry,
                                                   low + (mid1 << 32) + (mid2 << 32)};
  };
  return product(magnitude(a), magnitude(b)) == product(magnitude(c), magnitude(d));
}

// Whether every point of `ring` lies in one line on the grid of 1/scale (exactly, in grid
// steps); such a ring covers nothing. False for ordinates off the grid's exact range.
bool In_One_Line_On_Grid(const Ring& ring, std::int32_t scale) noexcept {
  const double s = static_cast<double>(scale);
  constexpr double kExactLimit = 0x1p52;
  std::int64_t x0 = 0, y0 = 0, dx = 0, dy = 0;
  bool first = true;
  for (const Point& p : ring) {
    const double gx = Round_To_Integer(p.x * s);
    const double gy = Round_To_Integer(p.y * s);
    if (!(std::fabs(gx) < kExactLimit && std::fabs(gy) < kExactLimit)) return false;
    const auto x = static_cast<std::int64_t>(gx);
    const auto y = static_cast<std::int64_t>(gy);
    if (first) {
      x0 = x;
      y0 = y;
      first = false;
    } else if (dx == 0 && dy == 0) {
      dx = x - x0;
      dy = y - y0;
    } else if (!Same_Product(dx, y - y0, dy, x - x0)) {
      return false;
    }
  }
  return true;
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

std::size_t Edge_Count(const Rings& rings) noexcept {
  std::size_t edges = 0;
  for (const Ring& ring : rings) edges += ring.empty() ? 0 : ring.size() - 1;
  return edges;
}

// Charges a cluster that holds a polygon of the layer united in to `charge` when the grid
// union cannot take it by its size (see OverlayCharge): its edges and the crossings between
// its polygons; throws past the budget. The crossings are swept only where the edges' pairs
// could cross more often than the grid union allows.
void Charge_Cluster(std::vector<Prepared>& polygons, const std::vector<std::size_t>& cluster,
                    ValidityTest test, const OverlayCharge& charge, std::size_t most_crossings,
                    bool remember) {
  std::size_t edges = 0, pairs = 0;
  bool valid = true, fresh = false;
  for (std::size_t i : cluster) {
    Prepared& p = polygons[i];
    const std::size_t e = Edge_Count(p.rings());
    pairs += e * edges;
    edges += e;
    fresh = fresh || p.fresh;
    valid = Is_Valid(p.rings(), p.validity, test) && valid;
  }
  if (!fresh) return;
  // An invalid polygon is overlaid as its valid form, about a piece of three edges for each
  // crossing (up to the guard's limit + 1): those edges are charged too.
  for (std::size_t i : cluster) {
    Prepared& p = polygons[i];
    if (p.validity != RingValidity::Valid) {
      edges += 3 * Self_Crossings(p.rings(), most_crossings, remember);
    }
  }
  bool large = !valid || cluster.size() > 4 || edges > kGridUnionEdges;
  if (!large && pairs <= kGridUnionCrossings) return;  // most unions: nothing to count
  std::vector<const Rings*> members;
  members.reserve(cluster.size());
  for (std::size_t i : cluster) members.push_back(&polygons[i].rings());
  std::size_t crossings = 0;
  if (!large) {
    crossings = Crossings_Between_Up_To(members, kGridUnionCrossings);
    large = crossings > kGridUnionCrossings;
  }
  if (!large) return;
  // The pairs of edges whose ranges overlap, where there can be many (see kOverlayPairsPerEdge).
  const std::size_t overlapping = Overlapping_Edge_Pairs(members, kUncountedOverlayPairs);
  const std::size_t paired =
      overlapping > kUncountedOverlayPairs ? overlapping / kOverlayPairsPerEdge : 0;
  const std::size_t left = charge.most - std::min(charge.most, *charge.spent);
  if (edges + paired <= left) crossings = Crossings_Between_Up_To(members, left - edges - paired);
  if (edges + paired + crossings > left) {
    std::string what = "a union of " + std::to_string(cluster.size()) + " polygons of " +
                       std::to_string(edges) + " edges" +
                       (valid ? "" : " (an invalid one's valid form counted, three a crossing)");
    if (paired > 0) {
      what += ", " + std::to_string(overlapping) + " pairs of them with overlapping ranges (" +
              std::to_string(paired) + " charged, one for " + std::to_string(kOverlayPairsPerEdge) +
              ")";
    }
    if (crossings > 0) {
      what += " that cross one another at least " + std::to_string(crossings) + " times";
    }
    throw TooComplexError(
        what + " goes past the budget of unions beyond the grid union's range (4 polygons, " +
        std::to_string(kGridUnionEdges) + " edges, " + std::to_string(kGridUnionCrossings) +
        " crossings): " + std::to_string(charge.most) +
        " edges and crossings together in one measuring (default " +
        std::to_string(Options::kMostOverlaySize) + "), " + std::to_string(*charge.spent) +
        " taken before it");
  }
  *charge.spent += edges + paired + crossings;
}

// What becomes of two valid single rings of which one lies well inside the other: the
// containment shortcut answers them, or GEOS overlays them (the overlay whose answer the
// shortcut stands for), or they are overlaid as any other pair.
enum class Nested : std::uint8_t { Shortcut, Geos, Overlay };

// Union_Polygons with validity tested as `test` says (the fast paths or GEOS alone, guarded).
std::vector<UnionOutput> Unite(const std::vector<UnionInput>& inputs, std::int32_t scale,
                               ValidityTest test, Nested nested, bool remember_containment,
                               UnionCache* cache, bool own_overlay, std::size_t most_crossings,
                               bool remember, const OverlayCharge* charge) {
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
  // With a charge: whether every cluster is one the grid union takes by its size (see
  // OverlayCharge), shown by all the inputs together — at most four valid polygons of at most
  // 90 edges, whose pairs of edges cannot cross more than 2 048 times — so that a union of a
  // few blocks needs no cluster counted.
  std::size_t edges = 0;
  bool all_valid = true;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const UnionInput& in = inputs[k];
    if (in.rings->empty() || (*in.rings)[0].size() < 4 ||
        !Has_Three_Distinct_Points((*in.rings)[0])) {
      continue;
    }
    if (in.scale == scale) {
      // Snapping is idempotent on one grid: the input's validity carries over.
      Is_Valid(*in.rings, *in.validity, test);
      polygons.push_back({in.rings, {}, *in.envelope, *in.validity});
    } else {
      Rings rings = *in.rings;
      Snap_Rings(rings, scale);
      const Envelope envelope = Envelope_Of(rings);
      polygons.push_back({nullptr, std::move(rings), envelope, RingValidity::Unknown});
    }
    if (charge != nullptr) {
      Prepared& p = polygons.back();
      p.fresh = k >= charge->first_new;
      edges += Edge_Count(p.rings());
      all_valid = all_valid && p.validity == RingValidity::Valid;
    }
  }
  std::vector<const Envelope*>& boxes = lists.boxes;
  boxes.clear();
  for (const Prepared& p : polygons) boxes.push_back(&p.envelope);

  std::vector<UnionOutput> out;
  GEOSContextHandle_t h = nullptr;
  const double grid_size = 1.0 / static_cast<double>(scale);
  std::vector<std::vector<std::size_t>> cluster_storage;
  const std::vector<std::vector<std::size_t>>& clusters = Clusters(boxes, cluster_storage);
  if (charge != nullptr && (polygons.size() > 4 || edges > 90 || !all_valid)) {
    for (const std::vector<std::size_t>& cluster : clusters) {
      if (cluster.size() > 1) {
        Charge_Cluster(polygons, cluster, test, *charge, most_crossings, remember);
      }
    }
  }
  for (const std::vector<std::size_t>& cluster : clusters) {
    if (cluster.size() == 1) {
      Prepared& only = polygons[cluster[0]];
      if (Is_Valid(only.rings(), only.validity, test)) {
        out.push_back({only.take(), RingValidity::Valid});
        continue;
      }
    }
    bool own = own_overlay;
    if (nested != Nested::Overlay && cluster.size() == 2) {
      Prepared& a = polygons[cluster[0]];
      Prepared& b = polygons[cluster[1]];
      if (a.rings().size() == 1 && b.rings().size() == 1 && Is_Valid(a.rings(), a.validity, test) &&
          Is_Valid(b.rings(), b.validity, test)) {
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
          return Is_Valid(polygons[i].rings(), polygons[i].validity, test);
        })) {
      if (std::optional<std::vector<Rings>> united = Paired_Grid_Union(polygons, cluster, scale)) {
        Hand_Out(*united, out, cache, std::move(key));
        continue;
      }
    }
    if (h == nullptr) h = Geos();
    // One multipolygon of the cluster's polygons (invalid ones by their valid forms), which
    // GEOS overlays faster than a general collection; with `in_line_dropped`, a valid
    // polygon's rings whose points lie in one line on the grid left out. Null when nothing
    // is left to overlay (`nothing`) or the overlay fails.
    const auto overlay = [&](bool in_line_dropped, bool& nothing) -> GeomPtr {
      std::vector<GeomPtr> owned;
      for (std::size_t i : cluster) {
        Prepared& p = polygons[i];
        if (!Is_Valid(p.rings(), p.validity, test)) {
          for (const Rings& part :
               Valid_Form(p.rings(), most_crossings, test.most_mended_pairs, remember)) {
            if (GeomPtr polygon = Make_Polygon(part)) owned.push_back(std::move(polygon));
          }
        } else if (!in_line_dropped) {
          if (GeomPtr polygon = Make_Polygon(p.rings())) owned.push_back(std::move(polygon));
        } else if (!In_One_Line_On_Grid(p.rings()[0], scale)) {
          Rings kept;
          for (const Ring& ring : p.rings()) {
            if (kept.empty() || !In_One_Line_On_Grid(ring, scale)) kept.push_back(ring);
          }
          if (GeomPtr polygon = Make_Polygon(kept)) owned.push_back(std::move(polygon));
        }
      }
      nothing = owned.empty();
      if (nothing) return nullptr;
      std::vector<GEOSGeometry*> parts;
      for (GeomPtr& g : owned) parts.push_back(g.get());
      GeomPtr collection(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, parts.data(),
                                                     static_cast<unsigned>(parts.size())));
      if (!collection) Geos_Failed("collect polygons");
      for (GeomPtr& g : owned) (void)g.release();  // now owned by the collection
      return GeomPtr(GEOSUnaryUnionPrec_r(h, collection.get(), grid_size));
    };
    bool nothing = false;
    GeomPtr merged = overlay(false, nothing);
    if (nothing) continue;
    if (!merged) {
      // A ring in one line on the grid covers nothing, as the grid union has it; GEOS's
      // overlay may fail on one ("unable to assign free hole to a shell"). Then the polygons
      // are overlaid without such rings; overlays that succeed are left as they are.
      const bool in_line = std::any_of(cluster.begin(), cluster.end(), [&](std::size_t i) {
        return std::any_of(polygons[i].rings().begin(), polygons[i].rings().end(),
                           [&](const Ring& ring) { return In_One_Line_On_Grid(ring, scale); });
      });
      if (!in_line) Geos_Failed("form the union of polygons");
      merged = overlay(true, nothing);
      if (nothing) continue;
      if (!merged) Geos_Failed("form the union of polygons");
    }
    std::vector<Rings> result;
    Collect_Polygons(merged.get(), result);
    for (Rings& rings : result) Snap_Rings(rings, scale);
    Hand_Out(result, out, cache, std::move(key));
  }
  return out;
}

}  // namespace

std::vector<UnionOutput> Union_Polygons(const std::vector<UnionInput>& inputs, std::int32_t scale,
                                        const Options& options, UnionCache* cache, bool own_overlay,
                                        const OverlayCharge* charge) {
  return Unite(inputs, scale, Validity_Test_Of(options),
               options.containment_shortcut ? Nested::Shortcut : Nested::Geos,
               options.containment_memory, cache, own_overlay, options.most_self_crossings,
               options.mending_memory, charge);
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
  return Unite(inputs, scale, ValidityTest{}, shortcuts ? Nested::Shortcut : Nested::Overlay,
               /*remember_containment=*/shortcuts, cache, own_overlay, Options::kMostSelfCrossings,
               /*remember=*/true, /*charge=*/nullptr);
}

}  // namespace mapengine::detail
