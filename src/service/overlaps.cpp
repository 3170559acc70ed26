// service/overlaps.cpp: the overlap check — regions read into net geometries in their own
// planes, an index of their envelopes on the ellipsoid, and each nearby pair intersected in
// one plane and measured on the ellipsoid.
#include "quorvantis/overlaps.h"

#include <geos_c.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "coortext/text_rules.h"
#include "coortext/utf.h"
#include "evaluation/region_blocks.h"
#include "mapengine/mapengine.h"
#include "mapengine/options.h"
#include "quorvantis/error.h"
#include "service/overlaps_rings.h"

namespace quorvantis {
namespace {

// CGCS2000 (the GRS80 ellipsoid).
constexpr double kA = 6378137.0;
constexpr double kF = 1 / 298.257222101;
constexpr double kE2 = kF * (2 - kF);
constexpr double kFalseEasting = 500000;
constexpr double kZoneFactor = 1000000;  // Y = zone × 1 000 000 + easting
constexpr std::int32_t kCgcs2000 = 107;
constexpr std::int32_t kZoneNumberInFrontOfY = 4000;
constexpr double kGrid = 10000;           // 0.1 mm, the grid of plane block layers
constexpr double kDensifyStepM = 50;      // edges followed through a change of zone
constexpr double kEnvelopePadDeg = 1e-6;  // about 0.1 m: more than an edge bows between zones
constexpr std::size_t kChunk = 64;        // regions a worker takes at a time

// The footpoint latitude of northing `n` (metres along the central meridian).
double Footpoint_Latitude(double northing) {
  const double n = kF / (2 - kF);
  const double n2 = n * n;
  const double rectifying = kA / (1 + n) * (1 + n2 / 4 + n2 * n2 / 64);
  const double mu = northing / rectifying;
  return mu + (3 * n / 2 - 27 * n * n2 / 32) * std::sin(2 * mu) +
         (21 * n2 / 16 - 55 * n2 * n2 / 32) * std::sin(4 * mu) +
         (151 * n * n2 / 96) * std::sin(6 * mu) + (1097 * n2 * n2 / 512) * std::sin(8 * mu);
}

// The area scale 1/k² of the plane at easting offset u from the central meridian and its
// second derivative in u, at the footpoint latitude of `northing`. k = 1 + q/2 + q²/24
// with q = u²/(ρν): the series of the transverse Mercator's scale in plane coordinates, its
// next terms below 1e-9 of the area within 150 km of the meridian and 1e-8 within 300 km.
struct AreaScale {
  double g = 1;
  double g_uu = 0;
};

AreaScale Area_Scale(double u, double northing) {
  const double phi = Footpoint_Latitude(northing);
  const double sin_phi = std::sin(phi);
  const double w = 1 - kE2 * sin_phi * sin_phi;
  const double s = w * w / (kA * kA * (1 - kE2));  // 1/(ρν)
  const double u2 = u * u;
  const double k = 1 + s * u2 / 2 + s * s * u2 * u2 / 24;
  const double k1 = s * u + s * s * u2 * u / 6;
  const double k2 = s + s * s * u2 / 2;
  const double k3 = k * k * k;
  return {1 / (k * k), -2 * k2 / k3 + 6 * k1 * k1 / (k3 * k)};
}

using overlaps::Figure;
using overlaps::Moments;
using overlaps::PlaneXY;

// One ring (closed or not) of points p(i) = (easting, northing), about (e0, n0).
template <class PointAt>
Moments Ring_Moments(std::size_t count, PointAt point_at, double e0, double n0) {
  Moments m;
  if (count < 3) return m;
  for (std::size_t i = 0; i < count; ++i) {
    const auto [ea, na] = point_at(i);
    const auto [eb, nb] = point_at((i + 1) % count);
    m.Add_Edge({ea - e0, na - n0}, {eb - e0, nb - n0});
  }
  return m;
}

// The polygon's area on the ellipsoid from its moments: 1/k² taken as a quadratic in the
// easting about the centroid (its change along the northing is below 1e-9 over a region).
double Ellipsoid_Area(const Moments& m, double e0, double n0) {
  if (m.a <= 0) return 0;
  const double cx = m.x / m.a;
  const double central = m.xx - m.a * cx * cx;  // ∫∫(x − x̄)² dA
  const AreaScale scale = Area_Scale(e0 + cx - kFalseEasting, n0 + m.y / m.a);
  return scale.g * m.a + scale.g_uu / 2 * central;
}

// ---------------------------------------------------------------------------------------
// GEOS, one context per thread.

class Geos {
 public:
  Geos() : ctx_(GEOS_init_r()) {
    GEOSContext_setErrorMessageHandler_r(ctx_, &Geos::On_Error, this);
  }
  ~Geos() { GEOS_finish_r(ctx_); }
  Geos(const Geos&) = delete;
  Geos& operator=(const Geos&) = delete;

  [[nodiscard]] GEOSContextHandle_t get() const { return ctx_; }
  [[nodiscard]] const std::string& last_error() const { return error_; }

  // Takes ownership of `g`: throws with GEOS's message when it is null.
  GEOSGeometry* Checked(GEOSGeometry* g, const char* what) const {
    if (g == nullptr) throw Error(ErrorKind::Engine, std::string(what) + ": " + error_);
    return g;
  }

 private:
  static void On_Error(const char* message, void* self) {
    static_cast<Geos*>(self)->error_ = message;
  }
  GEOSContextHandle_t ctx_;
  std::string error_;
};

struct GeomDeleter {
  GEOSContextHandle_t ctx;
  void operator()(GEOSGeometry* g) const {
    if (g != nullptr) GEOSGeom_destroy_r(ctx, g);
  }
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// A geometry whose deleter needs no context of a particular thread: GEOS's contexts hold
// only message handlers, so any thread's context frees any geometry.
struct SharedGeomDeleter {
  void operator()(GEOSGeometry* g) const {
    if (g == nullptr) return;
    GEOSContextHandle_t ctx = GEOS_init_r();
    GEOSGeom_destroy_r(ctx, g);
    GEOS_finish_r(ctx);
  }
};

// Every ring of every polygonal part of `g` as points, each polygon's exterior first.
template <class OnPolygon>
void For_Each_Polygon(GEOSContextHandle_t ctx, const GEOSGeometry* g, OnPolygon on_polygon) {
  const int type = GEOSGeomTypeId_r(ctx, g);
  if (type == GEOS_POLYGON) {
    std::vector<std::vector<PlaneXY>> rings;
    const auto add = [&](const GEOSGeometry* ring) {
      const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(ctx, ring);
      unsigned size = 0;
      GEOSCoordSeq_getSize_r(ctx, seq, &size);
      std::vector<PlaneXY>& out = rings.emplace_back(size);
      if (size > 0) GEOSCoordSeq_copyToBuffer_r(ctx, seq, &out[0].e, 0, 0);
    };
    if (GEOSisEmpty_r(ctx, g) == 1) return;
    add(GEOSGetExteriorRing_r(ctx, g));
    const int holes = GEOSGetNumInteriorRings_r(ctx, g);
    for (int h = 0; h < holes; ++h) add(GEOSGetInteriorRingN_r(ctx, g, h));
    on_polygon(rings);
  } else if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    const int parts = GEOSGetNumGeometries_r(ctx, g);
    for (int i = 0; i < parts; ++i)
      For_Each_Polygon(ctx, GEOSGetGeometryN_r(ctx, g, i), on_polygon);
  }
}

// The area on the ellipsoid of the polygonal parts of `g`.
double Geometry_Area(GEOSContextHandle_t ctx, const GEOSGeometry* g) {
  double total = 0;
  For_Each_Polygon(ctx, g, [&](const std::vector<std::vector<PlaneXY>>& rings) {
    const PlaneXY origin = rings[0].empty() ? PlaneXY{} : rings[0][0];
    Moments m;
    for (std::size_t r = 0; r < rings.size(); ++r) {
      const std::vector<PlaneXY>& ring = rings[r];
      // GEOS closes rings: the last point repeats the first and adds nothing.
      const Moments rm = Ring_Moments(
          ring.size(),
          [&](std::size_t i) {
            return std::pair{ring[i].e, ring[i].n};
          },
          origin.e, origin.n);
      const bool positive = rm.a > 0;
      m.Add(rm, (r == 0) == positive ? 1.0 : -1.0);
    }
    total += Ellipsoid_Area(m, origin.e, origin.n);
  });
  return total;
}

// Whether the ring (not closed) is plainly a simple one: no edge meets another but its
// neighbours at their shared ends, each turn away from the edge before it. False also when
// a test comes too near zero to tell: GEOS then decides.
bool Plainly_Simple(const std::vector<PlaneXY>& ring) {
  const std::size_t n = ring.size();
  if (n < 3 || n > 64) return false;
  const PlaneXY o = ring[0];
  const auto at = [&](std::size_t i) {
    const PlaneXY p = ring[i % n];
    return PlaneXY{p.e - o.e, p.n - o.n};
  };
  const auto cross = [](PlaneXY a, PlaneXY b, PlaneXY c) {
    return (b.e - a.e) * (c.n - a.n) - (b.n - a.n) * (c.e - a.e);
  };
  constexpr double kClear = 1e-6;  // m², a parallelogram no test may come nearer zero than
  for (std::size_t i = 0; i < n; ++i) {
    const PlaneXY a0 = at(i);
    const PlaneXY a1 = at(i + 1);
    // A turn back along the edge before (a spike) or no turn at a repeated point.
    const PlaneXY before = at(i + n - 1);
    if (std::fabs(cross(before, a0, a1)) < kClear) return false;
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // neighbours across the ring's start
      const PlaneXY b0 = at(j);
      const PlaneXY b1 = at(j + 1);
      if (std::max(a0.e, a1.e) < std::min(b0.e, b1.e) ||
          std::max(b0.e, b1.e) < std::min(a0.e, a1.e) ||
          std::max(a0.n, a1.n) < std::min(b0.n, b1.n) ||
          std::max(b0.n, b1.n) < std::min(a0.n, a1.n)) {
        continue;
      }
      const double d1 = cross(b0, b1, a0);
      const double d2 = cross(b0, b1, a1);
      const double d3 = cross(a0, a1, b0);
      const double d4 = cross(a0, a1, b1);
      if (std::fabs(d1) < kClear || std::fabs(d2) < kClear || std::fabs(d3) < kClear ||
          std::fabs(d4) < kClear) {
        return false;
      }
      if ((d1 > 0) != (d2 > 0) && (d3 > 0) != (d4 > 0)) return false;
    }
  }
  return true;
}

// The engine's guards on GEOS's cost, held against what this reader hands GEOS itself: a
// block's validity test and its making valid, and the overlay of a region's blocks. Counted
// as the engine counts them (pairs of edges whose ranges overlap), past the engine's default
// limits the region is refused, naming the count and the limit, before GEOS is asked.
using PolygonPoints = std::vector<std::vector<mapengine::Point>>;

PolygonPoints Polygon_Points(const std::vector<PlaneXY>& ring) {
  std::vector<mapengine::Point> points;
  points.reserve(ring.size());
  for (const PlaneXY& p : ring) points.push_back({p.e, p.n});
  return {std::move(points)};
}

void Guard_Edge_Pairs(const std::vector<PolygonPoints>& polygons, std::size_t most,
                      const char* what, std::size_t points) {
  const std::size_t pairs = mapengine::OverlappingEdgePairs(polygons, most);
  if (pairs <= most) return;
  throw Error(ErrorKind::InvalidArgument,
              std::string(what) + " of " + std::to_string(points) + " points has " +
                  std::to_string(pairs) +
                  " pairs of edges whose ranges overlap (along the axis where fewer do), past "
                  "the limit of " +
                  std::to_string(most));
}

GEOSGeometry* Make_Polygon(const Geos& geos, const std::vector<PlaneXY>& ring) {
  GEOSContextHandle_t ctx = geos.get();
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(ring.size() + 1), 2);
  for (std::size_t i = 0; i <= ring.size(); ++i) {
    const PlaneXY& p = ring[i % ring.size()];
    GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(i), p.e, p.n);
  }
  GEOSGeometry* shell = geos.Checked(GEOSGeom_createLinearRing_r(ctx, seq), "a ring");
  GEOSGeometry* polygon = geos.Checked(GEOSGeom_createPolygon_r(ctx, shell, nullptr, 0), "a block");
  if (Plainly_Simple(ring)) return polygon;
  GeomPtr checked(polygon, {ctx});
  const std::vector<PolygonPoints> points = {Polygon_Points(ring)};
  Guard_Edge_Pairs(points, mapengine::Options::kMostTestedEdgePairs,
                   "a polygon (its validity test)", ring.size());
  if (GEOSisValid_r(ctx, polygon) == 1) return checked.release();
  Guard_Edge_Pairs(points, mapengine::Options::kMostMendedEdgePairs, "a polygon (its making valid)",
                   ring.size());
  return geos.Checked(GEOSMakeValid_r(ctx, polygon), "a block made valid");
}

// The union of the polygons (taken over), or null for none.
GeomPtr Union_Of(const Geos& geos, std::vector<GEOSGeometry*>& parts) {
  GEOSContextHandle_t ctx = geos.get();
  if (parts.empty()) return GeomPtr(nullptr, {ctx});
  if (parts.size() == 1) return GeomPtr(parts[0], {ctx});
  GeomPtr collection(GEOSGeom_createCollection_r(ctx, GEOS_GEOMETRYCOLLECTION, parts.data(),
                                                 static_cast<unsigned>(parts.size())),
                     {ctx});
  geos.Checked(collection.get(), "the blocks together");
  return GeomPtr(geos.Checked(GEOSUnaryUnion_r(ctx, collection.get()), "the union of blocks"),
                 {ctx});
}

// ---------------------------------------------------------------------------------------
// Regions.

struct Envelope {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  [[nodiscard]] bool Meets(const Envelope& o) const {
    return x0 <= o.x1 && o.x0 <= x1 && y0 <= o.y1 && o.y0 <= y1;
  }
};

struct Plane {
  int zone = 0;
  double width_deg = 3;
  double central_meridian_deg = 0;
  [[nodiscard]] bool operator==(const Plane& o) const {
    return zone == o.zone && width_deg == o.width_deg;
  }
};

mapengine::GaussKrugerProjector Projector_Of(const Plane& plane) {
  mapengine::GaussKrugerProjector projector;
  projector.SetCoordinateSystem(kCgcs2000);
  projector.SetupZone(kZoneNumberInFrontOfY, plane.central_meridian_deg, plane.width_deg);
  return projector;
}

// ---------------------------------------------------------------------------------------
// Work on threads.

// Runs `work(t)` for t in [0, count): t = 0 on the calling thread, the others each on a
// thread of its own (or here, after t = 0, when no more threads can be had).
template <class Work>
void On_Threads(std::size_t count, Work work) {
  std::vector<std::thread> workers;
  std::exception_ptr failure;
  std::mutex mutex;
  const auto guarded = [&](std::size_t t) {
    try {
      work(t);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  try {
    for (std::size_t t = 1; t < count; ++t) workers.emplace_back(guarded, t);
  } catch (const std::system_error&) {
  }
  guarded(0);
  for (std::size_t t = workers.size() + 1; t < count; ++t) guarded(t);
  for (std::thread& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
}

// Sorts `v` by `less` on up to `jobs` threads: runs sorted side by side, then merged in pairs.
template <class T, class Less>
void Parallel_Sort(std::vector<T>& v, unsigned jobs, Less less) {
  constexpr std::size_t kLeastRun = 8192;  // below this a thread costs more than it saves
  const std::size_t runs = std::clamp<std::size_t>(v.size() / kLeastRun, 1, jobs);
  std::vector<std::size_t> bounds(runs + 1);
  for (std::size_t r = 0; r <= runs; ++r) bounds[r] = v.size() * r / runs;
  const auto at = [&](std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
  On_Threads(runs, [&](std::size_t r) { std::sort(at(bounds[r]), at(bounds[r + 1]), less); });
  while (bounds.size() > 2) {
    const std::size_t pairs = (bounds.size() - 1) / 2;
    On_Threads(pairs, [&](std::size_t p) {
      std::inplace_merge(at(bounds[2 * p]), at(bounds[2 * p + 1]), at(bounds[2 * p + 2]), less);
    });
    std::vector<std::size_t> merged;
    for (std::size_t r = 0; r < bounds.size(); r += 2) merged.push_back(bounds[r]);
    if (merged.back() != bounds.back()) merged.push_back(bounds.back());
    bounds = std::move(merged);
  }
}

// ---------------------------------------------------------------------------------------
// The index: a packed R-tree over the envelopes (sort-tile-recursive leaves, 16 a node).

class EnvelopeTree {
 public:
  // Built on up to `jobs` threads.
  EnvelopeTree(const std::vector<std::pair<Envelope, std::size_t>>& items, unsigned jobs) {
    const std::size_t n = items.size();
    if (n == 0) return;
    // Sorted as (key, item) pairs, small enough to move quickly: by the centres' x, then
    // each slice by their y.
    struct Keyed {
      double key;
      std::size_t item;
    };
    std::vector<Keyed> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = {items[k].first.x0 + items[k].first.x1, k};
    const auto by_key = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
    Parallel_Sort(order, jobs, by_key);
    const std::size_t leaf_nodes = (n + kFan - 1) / kFan;
    const auto slices =
        static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(leaf_nodes))));
    const std::size_t per_slice = slices * kFan;
    const std::size_t slice_count = (n + per_slice - 1) / per_slice;
    const std::size_t parts =
        std::clamp<std::size_t>(n / 8192, 1, std::min<std::size_t>(jobs, slice_count));
    boxes_.resize(n);
    ids_.resize(n);
    On_Threads(parts, [&](std::size_t part) {
      const std::size_t begin = std::min(n, slice_count * part / parts * per_slice);
      const std::size_t end = std::min(n, slice_count * (part + 1) / parts * per_slice);
      for (std::size_t k = begin; k < end; ++k) {
        order[k].key = items[order[k].item].first.y0 + items[order[k].item].first.y1;
      }
      for (std::size_t s = begin; s < end; s += per_slice) {
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(s),
                  order.begin() + static_cast<std::ptrdiff_t>(std::min(end, s + per_slice)),
                  by_key);
      }
      for (std::size_t k = begin; k < end; ++k) {
        boxes_[k] = items[order[k].item].first;
        ids_[k] = items[order[k].item].second;
      }
    });
    // Levels above: each node the envelope of kFan consecutive nodes of the level below.
    level_start_.push_back(0);
    std::size_t begin = 0;
    std::size_t count = n;
    while (count > 1) {
      const std::size_t next_begin = boxes_.size();
      for (std::size_t i = 0; i < count; i += kFan) {
        Envelope e = boxes_[begin + i];
        for (std::size_t k = i + 1; k < std::min(count, i + kFan); ++k) {
          const Envelope& c = boxes_[begin + k];
          e = {std::min(e.x0, c.x0), std::min(e.y0, c.y0), std::max(e.x1, c.x1),
               std::max(e.y1, c.y1)};
        }
        boxes_.push_back(e);
      }
      level_start_.push_back(next_begin);
      begin = next_begin;
      count = boxes_.size() - next_begin;
    }
    level_count_.resize(level_start_.size());
    for (std::size_t l = 0; l < level_start_.size(); ++l) {
      level_count_[l] =
          (l + 1 < level_start_.size() ? level_start_[l + 1] : boxes_.size()) - level_start_[l];
    }
  }

  // Calls `found(index)` for every item whose envelope meets `query`.
  template <class Found>
  void Query(const Envelope& query, Found found) const {
    if (ids_.empty()) return;
    const std::size_t top = level_start_.size() - 1;
    if (!boxes_[level_start_[top]].Meets(query)) return;
    if (top == 0) {
      found(ids_[0]);
      return;
    }
    Visit(top, 0, query, found);
  }

 private:
  static constexpr std::size_t kFan = 16;

  // The children of `node` (at `level` > 0, its box meeting `query`) that meet it.
  template <class Found>
  void Visit(std::size_t level, std::size_t node, const Envelope& query, Found& found) const {
    const std::size_t first = node * kFan;
    const std::size_t last = std::min(level_count_[level - 1], first + kFan);
    const Envelope* children = boxes_.data() + level_start_[level - 1];
    for (std::size_t c = first; c < last; ++c) {
      if (!children[c].Meets(query)) continue;
      if (level == 1) {
        found(ids_[c]);
      } else {
        Visit(level - 1, c, query, found);
      }
    }
  }

  std::vector<Envelope> boxes_;  // leaves, then each level above
  std::vector<std::size_t> ids_;
  std::vector<std::size_t> level_start_;
  std::vector<std::size_t> level_count_;
};

struct ReadRegion {
  bool present = false;  // false: blank text, or a failure
  Plane plane;
  std::unique_ptr<GEOSGeometry, SharedGeomDeleter> net;
  Figure figure;  // the net's rings, for the overlay-free comparison
  double area_m2 = 0;
  Envelope envelope;
};

double Snapped(double v) { return std::nearbyint(v * kGrid) / kGrid; }

// The envelope in longitude and latitude of a box of `plane`.
Envelope Envelope_Of(const Plane& plane, const overlaps::Box& box) {
  // The envelope in longitude and latitude of the plane box: in a box on one side of the
  // central meridian longitude and latitude change monotonically along its sides, so their
  // extremes lie at the corners, and at the meridian's crossings of the top and bottom when
  // the box spans it. Padded by more than an edge bows between its ends.
  mapengine::GaussKrugerProjector projector = Projector_Of(plane);
  Envelope env{1e300, 1e300, -1e300, -1e300};
  const auto take = [&](double e, double n) {
    projector.SetX(n);
    projector.SetY(plane.zone * kZoneFactor + e);
    projector.Inverse();
    env.x0 = std::min(env.x0, projector.Longitude());
    env.x1 = std::max(env.x1, projector.Longitude());
    env.y0 = std::min(env.y0, projector.Latitude());
    env.y1 = std::max(env.y1, projector.Latitude());
  };
  take(box.e0, box.n0);
  take(box.e0, box.n1);
  take(box.e1, box.n0);
  take(box.e1, box.n1);
  if (box.e0 < kFalseEasting && kFalseEasting < box.e1) {
    take(kFalseEasting, box.n0);
    take(kFalseEasting, box.n1);
  }
  return {env.x0 - kEnvelopePadDeg, env.y0 - kEnvelopePadDeg, env.x1 + kEnvelopePadDeg,
          env.y1 + kEnvelopePadDeg};
}

// Reads one region; throws what makes it unusable. With `near`, a region whose envelope
// meets none of near's is left unread (not present) once its text is read.
void Read_Region(const Geos& geos, const std::string& text, const EnvelopeTree* near,
                 ReadRegion& out) {
  GEOSContextHandle_t ctx = geos.get();
  const std::u16string utf16 = Utf8_To_Utf16(text);
  if (Trim_Blanks(utf16).empty()) return;
  const RegionBlocks blocks = Read_Region_Blocks(utf16);
  const GaussKrugerZone zone = Drawing_Zone(blocks);
  out.plane = {zone.number, zone.width_deg, zone.central_meridian_deg};
  std::vector<std::vector<PlaneXY>> rings(blocks.blocks.size());
  overlaps::Box box{1e300, 1e300, -1e300, -1e300};
  for (std::size_t b = 0; b < blocks.blocks.size(); ++b) {
    const RegionBlock& block = blocks.blocks[b];
    if (!block.closed()) continue;
    for (const BlockPoint& point : block.points) {
      const mapengine::Point p = To_Zone_Plane(point, blocks.geographic, zone);
      const PlaneXY q{Snapped(p.x), Snapped(p.y)};
      rings[b].push_back(q);
      if (!block.excluded()) {
        box = {std::min(box.e0, q.e), std::min(box.n0, q.n), std::max(box.e1, q.e),
               std::max(box.n1, q.n)};
      }
    }
  }
  if (box.e0 > box.e1)
    throw Error(ErrorKind::InvalidArgument, "the region has no closed included block");
  // The net lies within its included blocks' box.
  out.envelope = Envelope_Of(out.plane, box);
  if (near != nullptr) {
    bool meets = false;
    near->Query(out.envelope, [&](std::size_t) { meets = true; });
    if (!meets) return;
  }
  std::vector<GEOSGeometry*> included;
  std::vector<GEOSGeometry*> excluded;
  std::size_t point_count = 0;
  try {
    const std::size_t n = blocks.blocks.size();
    for (std::size_t b = 0; b < n; ++b) {
      if (rings[b].empty()) continue;
      GEOSGeometry* polygon = nullptr;
      try {
        polygon = Make_Polygon(geos, rings[b]);
      } catch (const Error& e) {
        throw Error(e.kind(), "block " + std::to_string(b + 1) + " of " + std::to_string(n) + ": " +
                                  e.what());
      }
      (blocks.blocks[b].excluded() ? excluded : included).push_back(polygon);
      point_count += rings[b].size();
    }
    // The union of the included blocks and the difference of the excluded: one overlay of
    // them all at most, charged as the engine charges an overlay (a 64th of an edge a pair),
    // counted only where all pairs of their edges could go past that.
    constexpr std::size_t kMostOverlayPairs = mapengine::Options::kMostOverlaySize * 64;
    if (included.size() + excluded.size() > 1 &&
        point_count * (point_count - 1) / 2 > kMostOverlayPairs) {
      std::vector<PolygonPoints> all_points;
      for (const std::vector<PlaneXY>& ring : rings) {
        if (!ring.empty()) all_points.push_back(Polygon_Points(ring));
      }
      Guard_Edge_Pairs(all_points, kMostOverlayPairs, "the overlay of the region's blocks",
                       point_count);
    }
  } catch (...) {
    for (GEOSGeometry* g : included) GEOSGeom_destroy_r(ctx, g);
    for (GEOSGeometry* g : excluded) GEOSGeom_destroy_r(ctx, g);
    throw;
  }
  GeomPtr kept = Union_Of(geos, included);
  GeomPtr cut = Union_Of(geos, excluded);
  if (!kept) throw Error(ErrorKind::InvalidArgument, "the region has no closed included block");
  if (cut) {
    kept.reset(geos.Checked(GEOSDifference_r(ctx, kept.get(), cut.get()),
                            "the excluded blocks taken away"));
  }
  std::vector<std::vector<std::vector<PlaneXY>>> polygons;
  For_Each_Polygon(ctx, kept.get(), [&](const std::vector<std::vector<PlaneXY>>& polygon) {
    polygons.push_back(polygon);
  });
  out.figure = overlaps::Figure_Of(polygons);
  out.area_m2 = Geometry_Area(ctx, kept.get());
  if (!(out.area_m2 > 0)) throw Error(ErrorKind::InvalidArgument, "the net region has no area");

  out.net.reset(kept.release());
  out.present = true;
}

// Runs `work(begin, end, worker)` over [0, count) in chunks on `jobs` threads, the calling
// thread reporting progress meanwhile. The first exception thrown ends the run and is
// rethrown.
template <class Work>
void Run_Parallel(std::size_t count, unsigned jobs, const char* phase,
                  const OverlapOptions& options, Work work) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::exception_ptr failure;
  std::mutex mutex;  // guards failure and running
  std::condition_variable finished;
  unsigned running = jobs;
  const auto body = [&](unsigned worker) {
    try {
      for (;;) {
        const std::size_t begin = next.fetch_add(kChunk);
        if (begin >= count) break;
        const std::size_t end = std::min(count, begin + kChunk);
        work(begin, end, worker);
        done.fetch_add(end - begin);
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
      next.store(count);
    }
    const std::lock_guard<std::mutex> lock(mutex);
    --running;
    finished.notify_all();
  };
  std::vector<std::thread> threads;
  threads.reserve(jobs);
  for (unsigned w = 0; w < jobs; ++w) threads.emplace_back(body, w);
  if (options.progress) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(200), [&] { return running == 0; })) {
      lock.unlock();
      options.progress(phase, done.load(), count);
      lock.lock();
    }
  }
  for (std::thread& t : threads) t.join();
  if (options.progress) options.progress(phase, done.load(), count);
  if (failure) std::rethrow_exception(failure);
}

// Reads every text; `readers` gets the worker that read each chunk of kChunk regions.
std::vector<ReadRegion> Read_All(const std::vector<std::string>& texts, bool new_regions,
                                 const EnvelopeTree* near, unsigned jobs,
                                 const OverlapOptions& options,
                                 std::vector<OverlapFailure>& failures,
                                 std::vector<unsigned>& readers) {
  std::vector<ReadRegion> regions(texts.size());
  readers.assign((texts.size() + kChunk - 1) / kChunk, 0);
  std::vector<std::string> reasons(texts.size());
  std::vector<char> failed(texts.size(), 0);
  Run_Parallel(texts.size(), jobs, "reading", options,
               [&](std::size_t begin, std::size_t end, unsigned worker) {
                 readers[begin / kChunk] = worker;
                 const Geos geos;
                 for (std::size_t i = begin; i < end; ++i) {
                   try {
                     Read_Region(geos, texts[i], near, regions[i]);
                   } catch (const std::exception& e) {
                     regions[i] = ReadRegion{};
                     reasons[i] = e.what();
                     failed[i] = 1;
                   }
                 }
               });
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (failed[i] != 0) failures.push_back({new_regions, i, std::move(reasons[i])});
  }
  return regions;
}

// `region`'s net geometry in `plane`: its edges followed through the change of zone in
// steps of at most kDensifyStepM, each point taken to the ellipsoid and into `plane`.
GeomPtr In_Plane(const Geos& geos, const ReadRegion& region, const Plane& plane) {
  GEOSContextHandle_t ctx = geos.get();
  mapengine::GaussKrugerProjector from = Projector_Of(region.plane);
  mapengine::GaussKrugerProjector to = Projector_Of(plane);
  const auto move = [&](double e, double n) {
    from.SetX(n);
    from.SetY(region.plane.zone * kZoneFactor + e);
    from.Inverse();
    to.SetLongitude(from.Longitude());
    to.SetLatitude(from.Latitude());
    to.Forward();
    return PlaneXY{to.Y() - plane.zone * kZoneFactor, to.X()};
  };
  std::vector<GEOSGeometry*> polygons;
  try {
    For_Each_Polygon(ctx, region.net.get(), [&](const std::vector<std::vector<PlaneXY>>& rings) {
      std::vector<GEOSGeometry*> made;
      for (const std::vector<PlaneXY>& ring : rings) {
        std::vector<PlaneXY> points;
        for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
          const PlaneXY a = ring[i];
          const PlaneXY b = ring[i + 1];
          const double length = std::hypot(b.e - a.e, b.n - a.n);
          const auto steps = static_cast<int>(std::ceil(length / kDensifyStepM));
          for (int s = 0; s < std::max(1, steps); ++s) {
            const double t = static_cast<double>(s) / std::max(1, steps);
            points.push_back(move(a.e + t * (b.e - a.e), a.n + t * (b.n - a.n)));
          }
        }
        points.push_back(points.front());
        GEOSCoordSequence* seq = GEOSCoordSeq_copyFromBuffer_r(
            ctx, &points[0].e, static_cast<unsigned>(points.size()), 0, 0);
        made.push_back(geos.Checked(GEOSGeom_createLinearRing_r(ctx, seq), "a moved ring"));
      }
      polygons.push_back(
          geos.Checked(GEOSGeom_createPolygon_r(ctx, made[0], made.data() + 1,
                                                static_cast<unsigned>(made.size() - 1)),
                       "a moved polygon"));
    });
  } catch (...) {
    for (GEOSGeometry* g : polygons) GEOSGeom_destroy_r(ctx, g);
    throw;
  }
  GeomPtr out(GEOSGeom_createCollection_r(ctx, GEOS_MULTIPOLYGON, polygons.data(),
                                          static_cast<unsigned>(polygons.size())),
              {ctx});
  geos.Checked(out.get(), "a moved region");
  if (GEOSisValid_r(ctx, out.get()) != 1) {
    out.reset(geos.Checked(GEOSMakeValid_r(ctx, out.get()), "a moved region made valid"));
  }
  return out;
}

std::vector<GeoPolygon> To_Geographic(const Geos& geos, const GEOSGeometry* g, const Plane& plane) {
  mapengine::GaussKrugerProjector projector = Projector_Of(plane);
  std::vector<GeoPolygon> out;
  For_Each_Polygon(geos.get(), g, [&](const std::vector<std::vector<PlaneXY>>& rings) {
    GeoPolygon& polygon = out.emplace_back();
    for (const std::vector<PlaneXY>& ring : rings) {
      std::vector<GeoPoint>& geo = polygon.emplace_back();
      geo.reserve(ring.size());
      for (const PlaneXY& p : ring) {
        projector.SetX(p.n);
        projector.SetY(plane.zone * kZoneFactor + p.e);
        projector.Inverse();
        geo.push_back({projector.Longitude(), projector.Latitude()});
      }
    }
  });
  return out;
}

// The overlap of `a` with `b`, when they share more than options.min_m2.
// `region`'s rings in `plane`, followed as In_Plane follows them; each keeps its turn.
Figure Moved_Figure(const ReadRegion& region, const Plane& plane) {
  mapengine::GaussKrugerProjector from = Projector_Of(region.plane);
  mapengine::GaussKrugerProjector to = Projector_Of(plane);
  Figure moved;
  moved.box = {1e300, 1e300, -1e300, -1e300};
  for (const overlaps::Ring& ring : region.figure.rings) {
    overlaps::Ring& out = moved.rings.emplace_back();
    out.sign = ring.sign;
    out.box = {1e300, 1e300, -1e300, -1e300};
    const std::vector<PlaneXY>& pts = ring.points;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const PlaneXY a = pts[i];
      const PlaneXY b = pts[(i + 1) % pts.size()];
      const auto steps = std::max(
          1, static_cast<int>(std::ceil(std::hypot(b.e - a.e, b.n - a.n) / kDensifyStepM)));
      for (int s = 0; s < steps; ++s) {
        const double t = static_cast<double>(s) / steps;
        from.SetX(a.n + t * (b.n - a.n));
        from.SetY(region.plane.zone * kZoneFactor + a.e + t * (b.e - a.e));
        from.Inverse();
        to.SetLongitude(from.Longitude());
        to.SetLatitude(from.Latitude());
        to.Forward();
        const PlaneXY p{to.Y() - plane.zone * kZoneFactor, to.X()};
        out.points.push_back(p);
        out.box = {std::min(out.box.e0, p.e), std::min(out.box.n0, p.n), std::max(out.box.e1, p.e),
                   std::max(out.box.n1, p.n)};
      }
    }
    moved.box = {std::min(moved.box.e0, out.box.e0), std::min(moved.box.n0, out.box.n0),
                 std::max(moved.box.e1, out.box.e1), std::max(moved.box.n1, out.box.n1)};
  }
  return moved;
}

// The shared part of `a` and `other` (b's net in a's plane) by GEOS's overlay.
GeomPtr Overlay(const Geos& geos, const GEOSGeometry* a, const GEOSGeometry* other) {
  GEOSContextHandle_t ctx = geos.get();
  GeomPtr shared(GEOSIntersection_r(ctx, a, other), {ctx});
  if (!shared) {
    // A robustness failure of the overlay: again on the 0.1 mm grid, which it then keeps.
    shared.reset(GEOSIntersectionPrec_r(ctx, a, other, 1 / kGrid));
  }
  geos.Checked(shared.get(), "the intersection");
  return shared;
}

// The overlap of `a` with `b`, when they share more than options.min_m2. The shared area
// comes from the boundaries' pieces where they decide it, else from GEOS's overlay.
bool Compare(const Geos& geos, const ReadRegion& a, const ReadRegion& b,
             const OverlapOptions& options, Overlap& out) {
  GEOSContextHandle_t ctx = geos.get();
  const bool same_plane = b.plane == a.plane;
  Figure moved;
  if (!same_plane) moved = Moved_Figure(b, a.plane);
  const Figure& other = same_plane ? b.figure : moved;
  const PlaneXY origin = a.figure.rings[0].points[0];
  Moments m;
  GeomPtr shared(nullptr, {ctx});
  GeomPtr moved_net(nullptr, {ctx});
  const auto other_net = [&]() -> const GEOSGeometry* {
    if (same_plane) return b.net.get();
    if (!moved_net) moved_net = In_Plane(geos, b, a.plane);
    return moved_net.get();
  };
  double area = 0;
  if (overlaps::Shared_Moments(a.figure, other, origin, m)) {
    area = Ellipsoid_Area(m, origin.e, origin.n);
  } else {
    shared = Overlay(geos, a.net.get(), other_net());
    area = Geometry_Area(ctx, shared.get());
  }
  if (!(area > options.min_m2)) return false;
  out.area_m2 = area;
  out.first_share = area / a.area_m2;
  out.second_share = area / b.area_m2;
  if (options.shapes) {
    if (!shared) shared = Overlay(geos, a.net.get(), other_net());
    out.shape = To_Geographic(geos, shared.get(), a.plane);
  }
  return true;
}

}  // namespace

double ellipsoid_area_m2(const std::vector<PlanePolygon>& polygons) {
  double total = 0;
  for (const PlanePolygon& polygon : polygons) {
    if (polygon.empty() || polygon[0].empty()) continue;
    const PlanePoint origin = polygon[0][0];
    Moments m;
    for (std::size_t r = 0; r < polygon.size(); ++r) {
      const std::vector<PlanePoint>& ring = polygon[r];
      const Moments rm = Ring_Moments(
          ring.size(),
          [&](std::size_t i) {
            return std::pair{ring[i].easting_m, ring[i].northing_m};
          },
          origin.easting_m, origin.northing_m);
      m.Add(rm, (r == 0) == (rm.a > 0) ? 1.0 : -1.0);
    }
    total += Ellipsoid_Area(m, origin.easting_m, origin.northing_m);
  }
  return total;
}

OverlapResult find_overlaps(const std::vector<std::string>& registry,
                            const std::vector<std::string>* new_regions,
                            const OverlapOptions& options) {
  if (!(options.min_m2 >= 0)) {
    throw Error(ErrorKind::InvalidArgument, "the least shared area must be 0 m² or more");
  }
  const unsigned jobs =
      options.jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : options.jobs;
  OverlapResult result;
  // New regions first: the registry's regions far from all of them need no net geometry.
  std::vector<ReadRegion> news;
  std::vector<OverlapFailure> new_failures;
  std::unique_ptr<EnvelopeTree> near;
  std::vector<unsigned> new_readers;
  std::vector<unsigned> readers;
  if (new_regions != nullptr) {
    news = Read_All(*new_regions, true, nullptr, jobs, options, new_failures, new_readers);
    std::vector<std::pair<Envelope, std::size_t>> items;
    for (std::size_t i = 0; i < news.size(); ++i) {
      if (news[i].present) items.emplace_back(news[i].envelope, i);
    }
    near = std::make_unique<EnvelopeTree>(items, jobs);
  }
  std::vector<ReadRegion> regs =
      Read_All(registry, false, near.get(), jobs, options, result.failures, readers);
  for (OverlapFailure& f : new_failures) result.failures.push_back(std::move(f));

  std::vector<std::pair<Envelope, std::size_t>> items;
  items.reserve(regs.size());
  for (std::size_t i = 0; i < regs.size(); ++i) {
    if (regs[i].present) items.emplace_back(regs[i].envelope, i);
  }
  const EnvelopeTree tree(items, jobs);

  const std::vector<ReadRegion>& firsts = new_regions != nullptr ? news : regs;
  // One list per chunk: a chunk's regions are taken in order and each one's candidates
  // sorted, so the chunks' lists one after another are ordered by (first, second).
  std::vector<std::vector<Overlap>> found((firsts.size() + kChunk - 1) / kChunk);
  std::vector<std::size_t> candidates(jobs, 0);
  Run_Parallel(firsts.size(), jobs, "comparing", options,
               [&](std::size_t begin, std::size_t end, unsigned worker) {
                 const Geos geos;
                 std::vector<std::size_t> nearby;
                 std::vector<Overlap>& chunk = found[begin / kChunk];
                 for (std::size_t i = begin; i < end; ++i) {
                   const ReadRegion& a = firsts[i];
                   if (!a.present) continue;
                   nearby.clear();
                   tree.Query(a.envelope, [&](std::size_t j) {
                     if (new_regions != nullptr || j > i) nearby.push_back(j);
                   });
                   std::sort(nearby.begin(), nearby.end());
                   candidates[worker] += nearby.size();
                   for (const std::size_t j : nearby) {
                     Overlap overlap;
                     overlap.first = i;
                     overlap.second = j;
                     if (Compare(geos, a, regs[j], options, overlap)) {
                       chunk.push_back(std::move(overlap));
                     }
                   }
                 }
               });
  for (const std::size_t c : candidates) result.candidates += c;
  // The overlaps moved into place, and the geometries and rings freed, on the workers: worker
  // w frees the chunks that reading worker w read, so that the memory of one reading thread
  // is given back by one thread only, which need not wait for the others.
  std::vector<std::size_t> places(found.size() + 1, 0);
  for (std::size_t c = 0; c < found.size(); ++c) places[c + 1] = places[c] + found[c].size();
  result.overlaps.resize(places.back());
  On_Threads(jobs, [&](std::size_t worker) {
    for (std::size_t c = worker; c < found.size(); c += jobs) {
      std::move(found[c].begin(), found[c].end(),
                result.overlaps.begin() + static_cast<std::ptrdiff_t>(places[c]));
      found[c] = {};
    }
    const Geos geos;
    for (auto [set, chunk_readers] : {std::pair{&regs, &readers}, std::pair{&news, &new_readers}}) {
      for (std::size_t c = 0; c < chunk_readers->size(); ++c) {
        if ((*chunk_readers)[c] != worker) continue;
        for (std::size_t i = c * kChunk; i < std::min(set->size(), (c + 1) * kChunk); ++i) {
          GEOSGeom_destroy_r(geos.get(), (*set)[i].net.release());
          (*set)[i].figure = overlaps::Figure{};
        }
      }
    }
  });
  return result;
}

}  // namespace quorvantis
