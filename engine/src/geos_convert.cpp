// geos_convert.cpp: polygons between the engine's rings and GEOS geometries.
#include "geos_convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

namespace mapengine::detail {
namespace {

GEOSGeometry* Make_Ring(GEOSContextHandle_t h, const Ring& ring) {
  std::vector<double> xs(ring.size()), ys(ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i) {
    xs[i] = ring[i].x;
    ys[i] = ring[i].y;
  }
  GEOSCoordSequence* seq = GEOSCoordSeq_copyFromArrays_r(h, xs.data(), ys.data(), nullptr, nullptr,
                                                         static_cast<unsigned>(ring.size()));
  if (seq == nullptr) Geos_Failed("build a ring");
  return GEOSGeom_createLinearRing_r(h, seq);  // takes the sequence; null on failure
}

Ring Ring_Of(GEOSContextHandle_t h, const GEOSGeometry* ring) {
  const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(h, ring);
  unsigned size = 0;
  if (seq == nullptr || GEOSCoordSeq_getSize_r(h, seq, &size) == 0) Geos_Failed("read a ring");
  std::vector<double> xs(size), ys(size);
  if (size > 0 &&
      GEOSCoordSeq_copyToArrays_r(h, seq, xs.data(), ys.data(), nullptr, nullptr) == 0) {
    Geos_Failed("read a ring");
  }
  Ring out(size);
  for (unsigned i = 0; i < size; ++i) out[i] = {xs[i], ys[i]};
  return out;
}

std::uint64_t Bits_Of(double v) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

std::uint64_t Hash_Of(const Rings& rings) noexcept {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the ring sizes and ordinates
  const auto mix = [&h](std::uint64_t w) {
    h ^= w;
    h *= 1099511628211ULL;
    h ^= h >> 29;
  };
  for (const Ring& ring : rings) {
    mix(ring.size());
    for (const Point& p : ring) {
      mix(Bits_Of(p.x));
      mix(Bits_Of(p.y));
    }
  }
  return h;
}

// This thread's memory of the polygons it has had to make valid: their crossings (counted up
// to a limit) and, once made, their valid forms, keyed by the exact rings. A request measures
// each block in its arranging and in up to three measurings, and each measuring makes an
// invalid block valid for its area and again for its union: GEOS's make-valid, a function of
// the rings alone, runs once for all of them. Bounded by the points held; the oldest go first.
class MendingMemory {
 public:
  struct Entry {
    Rings rings;
    std::uint64_t hash = 0;
    std::size_t limit = 0;  // the crossings were counted up to limit + 1
    std::size_t crossings = 0;
    bool formed = false;
    std::vector<Rings> form;
  };

  Entry* Find(const Rings& rings, std::uint64_t hash) {
    const auto [first, last] = by_hash_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      Entry& e = *it->second;
      if (std::equal(e.rings.begin(), e.rings.end(), rings.begin(), rings.end(), Same_Bits)) {
        return &e;
      }
    }
    return nullptr;
  }

  Entry& Add(const Rings& rings, std::uint64_t hash) {
    Make_Room(Point_Count(rings));
    Entry& e = entries_.emplace_back();
    e.rings = rings;
    e.hash = hash;
    points_ += Point_Count(rings);
    by_hash_.emplace(hash, &e);
    return e;
  }

  // Keeps `form` in `e` unless it would not fit at all.
  void Keep_Form(Entry& e, const std::vector<Rings>& form) {
    std::size_t points = 0;
    for (const Rings& part : form) points += Point_Count(part);
    if (points + Point_Count(e.rings) > kMostPoints) return;
    e.form = form;
    e.formed = true;
    points_ += points;
    while (points_ > kMostPoints && &entries_.front() != &e) Drop_Oldest();
  }

 private:
  static constexpr std::size_t kMostPoints = std::size_t{1} << 20;  // about 16 MiB

  void Make_Room(std::size_t points) {
    while (!entries_.empty() && points_ + points > kMostPoints) Drop_Oldest();
  }
  void Drop_Oldest() {
    const Entry& e = entries_.front();
    points_ -= Point_Count(e.rings);
    for (const Rings& part : e.form) points_ -= Point_Count(part);
    const auto [first, last] = by_hash_.equal_range(e.hash);
    for (auto it = first; it != last; ++it) {
      if (it->second == &e) {
        by_hash_.erase(it);
        break;
      }
    }
    entries_.pop_front();
  }

  std::deque<Entry> entries_;  // oldest first; a deque keeps the others in place
  std::unordered_multimap<std::uint64_t, Entry*> by_hash_;
  std::size_t points_ = 0;
};

[[gnu::noinline]] MendingMemory& Thread_Mending_Memory() {
  thread_local MendingMemory memory;
  return memory;
}

// The memory's entry for `rings`, its crossings counted up to limit + 1 at least.
MendingMemory::Entry& Remembered(const Rings& rings, std::size_t limit) {
  MendingMemory& memory = Thread_Mending_Memory();
  const std::uint64_t hash = Hash_Of(rings);
  MendingMemory::Entry* e = memory.Find(rings, hash);
  if (e == nullptr) {
    e = &memory.Add(rings, hash);
  } else if (e->crossings <= e->limit || limit <= e->limit) {
    return *e;  // exact, or known to pass this limit
  }
  e->limit = limit;
  e->crossings = Crossings_Up_To(rings, limit);
  return *e;
}

std::size_t Answer_For(const MendingMemory::Entry& e, std::size_t limit) noexcept {
  return std::min(e.crossings, limit + 1);
}

}  // namespace

std::uint64_t Hash_Of_Rings(const Rings& rings) noexcept { return Hash_Of(rings); }

std::size_t Self_Crossings(const Rings& rings, std::size_t limit, bool remember) {
  if (!remember) return Crossings_Up_To(rings, limit);
  return Answer_For(Remembered(rings, limit), limit);
}

GeomPtr Make_Polygon(const Rings& rings) {
  GEOSContextHandle_t h = Geos();
  if (rings.empty() || rings[0].size() < 4) return nullptr;
  GEOSGeometry* shell = Make_Ring(h, rings[0]);
  if (shell == nullptr) return nullptr;
  std::vector<GEOSGeometry*> holes;
  for (std::size_t i = 1; i < rings.size(); ++i) {
    if (rings[i].size() < 4) continue;
    if (GEOSGeometry* hole = Make_Ring(h, rings[i])) holes.push_back(hole);
  }
  GEOSGeometry* polygon =
      GEOSGeom_createPolygon_r(h, shell, holes.data(), static_cast<unsigned>(holes.size()));
  if (polygon == nullptr) Geos_Failed("build a polygon");
  return GeomPtr(polygon);
}

void Collect_Polygons(const GEOSGeometry* g, std::vector<Rings>& out) {
  GEOSContextHandle_t h = Geos();
  const int type = GEOSGeomTypeId_r(h, g);
  if (type == GEOS_POLYGON) {
    if (GEOSisEmpty_r(h, g) != 0) return;
    Rings rings;
    rings.push_back(Ring_Of(h, GEOSGetExteriorRing_r(h, g)));
    const int holes = GEOSGetNumInteriorRings_r(h, g);
    for (int i = 0; i < holes; ++i) rings.push_back(Ring_Of(h, GEOSGetInteriorRingN_r(h, g, i)));
    out.push_back(std::move(rings));
  } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    const int parts = GEOSGetNumGeometries_r(h, g);
    for (int i = 0; i < parts; ++i) Collect_Polygons(GEOSGetGeometryN_r(h, g, i), out);
  }
}

std::vector<Rings> Valid_Form(const Rings& rings, std::size_t most_crossings,
                              std::size_t most_pairs, bool remember) {
  Guard_Making_Valid(rings, most_pairs);  // before the sweep for crossings, which it bounds
  std::vector<Rings> out;
  MendingMemory::Entry* entry = remember ? &Remembered(rings, most_crossings) : nullptr;
  if (const std::size_t crossings = entry != nullptr ? Answer_For(*entry, most_crossings)
                                                     : Crossings_Up_To(rings, most_crossings);
      crossings > most_crossings) {
    throw TooComplexError(
        "a polygon of " + std::to_string(Point_Count(rings)) +
        " points whose edges cross one another more than " + std::to_string(most_crossings) +
        " times cannot be measured (its valid form " + "would have about as many pieces)");
  }
  if (entry != nullptr && entry->formed) return entry->form;
  GeomPtr polygon = Make_Polygon(rings);
  if (polygon) {
    GeomPtr valid(GEOSMakeValid_r(Geos(), polygon.get()));
    if (!valid) Geos_Failed("make a polygon valid");
    Collect_Polygons(valid.get(), out);
  }
  if (entry != nullptr) Thread_Mending_Memory().Keep_Form(*entry, out);
  return out;
}

}  // namespace mapengine::detail
