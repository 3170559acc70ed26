// geometry.cpp: grid snapping, validity, areas and union of polygons.
#include "geometry.h"

#include "grid_union.h"

#define GEOS_USE_ONLY_R_API
#include <geos_c.h>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>

namespace mapengine::detail {
namespace {

// ---- GEOS context: one per thread ------------------------------------------------------
//
// The handle is a plain pointer (never destroyed as a thread_local object, so it is usable
// from other thread_local destructors); a guard finishes it when the thread ends.

thread_local GEOSContextHandle_t t_geos = nullptr;
thread_local std::string* t_geos_error = nullptr;

void Keep_Geos_Message(const char* message, void* /*userdata*/) {
  if (t_geos_error != nullptr) *t_geos_error = message != nullptr ? message : "";
}

struct GeosGuard {
  std::string last_error;
  ~GeosGuard() {
    if (t_geos != nullptr) GEOS_finish_r(t_geos);
    t_geos = nullptr;
    t_geos_error = nullptr;
  }
};

GEOSContextHandle_t Geos() {
  if (t_geos == nullptr) {
    thread_local GeosGuard guard;
    t_geos = GEOS_init_r();
    if (t_geos == nullptr) throw Error("cannot start the geometry library (GEOS)");
    t_geos_error = &guard.last_error;
    GEOSContext_setErrorMessageHandler_r(t_geos, Keep_Geos_Message, nullptr);
  }
  return t_geos;
}

[[noreturn]] void Geos_Failed(const char* what) {
  std::string message = std::string("geometry library failed to ") + what;
  if (t_geos_error != nullptr && !t_geos_error->empty()) message += ": " + *t_geos_error;
  throw Error(message);
}

struct GeomDeleter {
  void operator()(GEOSGeometry* g) const noexcept {
    if (g != nullptr) GEOSGeom_destroy_r(Geos(), g);
  }
};
using GeomPtr = std::unique_ptr<GEOSGeometry, GeomDeleter>;

// ---- exact-sign orientation ------------------------------------------------------------

// Sign of the orientation of (a, b, c) when floating point can certify it, else 0. The
// error bound is Shewchuk's for the plain determinant (orient2d, bound A).
int Certain_Orientation(Point a, Point b, Point c) noexcept {
  constexpr double eps = std::numeric_limits<double>::epsilon() / 2;
  constexpr double bound = (3.0 + 16.0 * eps) * eps;
  const double left = (a.x - c.x) * (b.y - c.y);
  const double right = (a.y - c.y) * (b.x - c.x);
  const double det = left - right;
  const double limit = bound * (std::fabs(left) + std::fabs(right));
  if (det > limit) return 1;
  if (-det > limit) return -1;
  return 0;
}

bool Boxes_Disjoint(Point p1, Point p2, Point q1, Point q2) noexcept {
  return std::max(p1.x, p2.x) < std::min(q1.x, q2.x) ||
         std::max(q1.x, q2.x) < std::min(p1.x, p2.x) ||
         std::max(p1.y, p2.y) < std::min(q1.y, q2.y) || std::max(q1.y, q2.y) < std::min(p1.y, p2.y);
}

// How two non-adjacent edges of a ring relate: apart (certainly), crossing, or unknown to
// floating point (touching, collinear, or too close to call).
RingValidity Edge_Pair(Point p1, Point p2, Point q1, Point q2) noexcept {
  if (Boxes_Disjoint(p1, p2, q1, q2)) return RingValidity::Valid;
  const int o1 = Certain_Orientation(p1, p2, q1);
  const int o2 = Certain_Orientation(p1, p2, q2);
  const int o3 = Certain_Orientation(q1, q2, p1);
  const int o4 = Certain_Orientation(q1, q2, p2);
  if (o1 == 0 || o2 == 0 || o3 == 0 || o4 == 0) return RingValidity::Unknown;
  if (o1 != o2 && o3 != o4) return RingValidity::Invalid;
  return RingValidity::Valid;
}

// Up to this many edges every pair is tested here; longer rings go to GEOS, whose indexed
// test is as fast from about this size on.
constexpr std::size_t kQuickCheckMaxEdges = 16;

// Valid when the single closed ring is certainly simple and not collapsed; Invalid when two
// of its edges certainly cross; Unknown when the exact-sign test cannot tell (collinear or
// touching edges, vertices visited twice) or the ring is long: GEOS decides those.
RingValidity Quick_Ring_Check(const Ring& ring) {
  Point v[kQuickCheckMaxEdges + 1];
  std::size_t n = 0;  // vertices without consecutive repetitions, closing point included
  for (const Point& p : ring) {
    if (n > 0 && p.x == v[n - 1].x && p.y == v[n - 1].y) continue;
    if (n == kQuickCheckMaxEdges + 1) return RingValidity::Unknown;
    v[n++] = p;
  }
  if (n < 4 || v[0].x != v[n - 1].x || v[0].y != v[n - 1].y) return RingValidity::Unknown;
  const std::size_t edges = n - 1;
  // Adjacent edges may meet only at their shared vertex: no vertex with collinear edges.
  // (The vertex before the first is the one before the closing point: no division to find it.)
  for (std::size_t k = 0; k < edges; ++k) {
    const Point prev = v[k == 0 ? edges - 1 : k - 1];
    if (Certain_Orientation(prev, v[k], v[k + 1]) == 0) return RingValidity::Unknown;
  }
  for (std::size_t i = 0; i < edges; ++i) {
    for (std::size_t j = i + 2; j < edges; ++j) {
      if (i == 0 && j == edges - 1) continue;  // the closing edge is adjacent to the first
      const RingValidity pair = Edge_Pair(v[i], v[i + 1], v[j], v[j + 1]);
      if (pair != RingValidity::Valid) return pair;
    }
  }
  return RingValidity::Valid;
}

// Valid when the single closed ring is certainly star-shaped about the mean of its vertices
// and winds once about it: every triangle (centre, v[k], v[k+1]) has the same certain
// orientation, so the edges sweep disjoint angular sectors that together turn exactly once,
// and edges of non-adjacent sectors cannot meet. Unknown otherwise (GEOS decides). O(n),
// for the long rings that GEOS's indexed test handles slowly (zig-zag stars, dense circles).
RingValidity Star_Ring_Check(const Ring& ring) {
  std::vector<Point> v;  // vertices without consecutive repetitions, closing point dropped
  v.reserve(ring.size());
  for (const Point& p : ring) {
    if (!v.empty() && p.x == v.back().x && p.y == v.back().y) continue;
    v.push_back(p);
  }
  if (v.size() < 4 || v.front().x != v.back().x || v.front().y != v.back().y) {
    return RingValidity::Unknown;
  }
  v.pop_back();
  // The centre as an offset mean about the first vertex, so large plane coordinates keep
  // their low digits; any point will do as long as the orientations are certain.
  double dx = 0, dy = 0;
  for (const Point& p : v) {
    dx += p.x - v[0].x;
    dy += p.y - v[0].y;
  }
  const double count = static_cast<double>(v.size());
  const Point centre{v[0].x + dx / count, v[0].y + dy / count};
  int orientation = 0;
  int upward = 0;  // edges from below the centre's horizontal line to on or above it
  for (std::size_t k = 0; k < v.size(); ++k) {
    const Point a = v[k];
    const Point b = v[k + 1 == v.size() ? 0 : k + 1];
    const int o = Certain_Orientation(centre, a, b);
    if (o == 0 || (orientation != 0 && o != orientation)) return RingValidity::Unknown;
    orientation = o;
    if (a.y < centre.y && b.y >= centre.y) ++upward;
  }
  // The angle about the centre moves one way at every edge; each full turn crosses the
  // horizontal line upward exactly once, so one crossing means one turn.
  return upward == 1 ? RingValidity::Valid : RingValidity::Unknown;
}

// ---- containment shortcut --------------------------------------------------------------

double Segment_Distance(Point p, Point a, Point b) noexcept {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
  return std::sqrt(ex * ex + ey * ey);
}

// A ring's edges with their directions and squared far distances, worked out once for the
// vertices of both rings.
struct EdgeLines {
  struct Line {
    Point a, b;
    double dx, dy, far2_length2;
  };
  static constexpr std::size_t kMostEdges = 16;
  Line lines[kMostEdges];
  std::size_t count = 0;
};

// False when the ring has more edges than EdgeLines holds (the caller's rings are smaller).
bool Edge_Lines(const Ring& ring, double margin, EdgeLines& out) noexcept {
  const double far2 = 4 * margin * margin;
  if (ring.size() < 2 || ring.size() - 1 > EdgeLines::kMostEdges) return false;
  out.count = ring.size() - 1;
  for (std::size_t k = 0; k < out.count; ++k) {
    const Point a = ring[k], b = ring[k + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    out.lines[k] = {a, b, dx, dy, far2 * (dx * dx + dy * dy)};
  }
  return true;
}

// Whether every vertex of `ring` lies farther than `margin` from every edge of `other` that
// does not end at it (other may be ring itself). A vertex whose distance from the edge's
// line is plainly over twice the margin is far from the edge as well, and Segment_Distance
// (whose rounding error is many orders below the margin) would say so: only the vertices
// nearer than that are measured.
bool Vertices_Clear_Of_Edges(const Ring& ring, const EdgeLines& other, double margin) noexcept {
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    const Point p = ring[i];
    for (std::size_t k = 0; k < other.count; ++k) {
      const EdgeLines::Line& line = other.lines[k];
      if ((p.x == line.a.x && p.y == line.a.y) || (p.x == line.b.x && p.y == line.b.y)) continue;
      const double cross = (p.x - line.a.x) * line.dy - (p.y - line.a.y) * line.dx;
      if (cross * cross > line.far2_length2) continue;
      if (!(Segment_Distance(p, line.a, line.b) > margin)) return false;
    }
  }
  return true;
}

bool Has_Repeated_Points(const Ring& ring) noexcept {
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    if (ring[i].x == ring[i + 1].x && ring[i].y == ring[i + 1].y) return true;
  }
  return false;
}

// Crossing-number test; only called for points far from the boundary.
bool Inside(Point p, const Ring& ring) noexcept {
  bool inside = false;
  for (std::size_t k = 0; k + 1 < ring.size(); ++k) {
    const Point a = ring[k], b = ring[k + 1];
    if ((a.y > p.y) != (b.y > p.y) &&
        p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
      inside = !inside;
    }
  }
  return inside;
}

// Products up to this many vertex-edge pairs are checked here; larger pairs go to the overlay,
// which answers them as fast as these checks would.
constexpr std::size_t kContainmentMaxPairs = 256;

// This thread's last two containment answers, keyed by both rings bit for bit and the scale.
// A request measures the same two blocks in up to three arrangements, the pair coming back in
// either order; comparing the rings costs a few dozen instructions, the checks a few thousand.
// The rings are small (the checks take at most 16 points a ring).
class ContainmentMemo {
 public:
  // An outline found for (b, a) is also the answer for (a, b): the inner ring lies inside the
  // outer one, clear of its edges, so the outer ring's first vertex is not inside the inner
  // ring and either order picks the same outer ring and makes the same checks. No outline
  // is answered in the order it was found in only.
  [[nodiscard]] const std::optional<Ring>* Find(const Ring& a, const Ring& b,
                                                std::int32_t scale) const noexcept {
    for (const Entry& e : entries_) {
      if (!e.kept || e.scale != scale) continue;
      if (Same_Bits(e.a, a) && Same_Bits(e.b, b)) return &e.answer;
      if (e.answer && Same_Bits(e.a, b) && Same_Bits(e.b, a)) return &e.answer;
    }
    return nullptr;
  }
  void Keep(const Ring& a, const Ring& b, std::int32_t scale, const std::optional<Ring>& answer) {
    Entry& e = entries_[next_];
    next_ = 1 - next_;
    e.a.assign(a.begin(), a.end());
    e.b.assign(b.begin(), b.end());
    e.scale = scale;
    e.answer = answer;
    e.kept = true;
  }

 private:
  struct Entry {
    Ring a, b;
    std::int32_t scale = 0;
    std::optional<Ring> answer;
    bool kept = false;
  };
  Entry entries_[2];
  std::size_t next_ = 0;
};

[[gnu::noinline]] ContainmentMemo& Thread_Containment_Memo() {
  thread_local ContainmentMemo memo;
  return memo;
}

// Containing_Outline's checks once the envelopes nest (see there).
std::optional<Ring> Nested_Outline(const Ring& a, const Ring& b, double margin) {
  const Ring* outer = nullptr;
  if (Inside(b[0], a)) {
    outer = &a;
  } else if (Inside(a[0], b)) {
    outer = &b;
  } else {
    return std::nullopt;
  }
  const Ring& inner = outer == &a ? b : a;
  // A quick rejection before the exact checks: every inner vertex inside (the first was
  // found so above, and the closing one of a valid ring repeats it).
  if (!std::all_of(inner.begin() + 1, inner.end() - 1,
                   [&](Point p) { return Inside(p, *outer); })) {
    return std::nullopt;
  }
  // No inner edge may cross an outer one (checked first: it is what rejects most pairs). The
  // outer vertices' sides of each inner edge are found once for all outer edges.
  int sides[kContainmentMaxPairs];
  for (std::size_t i = 0; i + 1 < inner.size(); ++i) {
    for (std::size_t k = 0; k < outer->size(); ++k) {
      sides[k] = Certain_Orientation(inner[i], inner[i + 1], (*outer)[k]);
    }
    for (std::size_t k = 0; k + 1 < outer->size(); ++k) {
      if (sides[k] != sides[k + 1] &&
          Certain_Orientation((*outer)[k], (*outer)[k + 1], inner[i]) !=
              Certain_Orientation((*outer)[k], (*outer)[k + 1], inner[i + 1])) {
        return std::nullopt;
      }
    }
  }
  // Every vertex far from every edge it does not end: nothing for the grid to snap.
  EdgeLines inner_lines;
  EdgeLines outer_lines;
  if (!Edge_Lines(inner, margin, inner_lines) || !Edge_Lines(*outer, margin, outer_lines) ||
      !Vertices_Clear_Of_Edges(inner, outer_lines, margin) ||
      !Vertices_Clear_Of_Edges(*outer, inner_lines, margin) ||
      !Vertices_Clear_Of_Edges(*outer, outer_lines, margin) ||
      !Vertices_Clear_Of_Edges(inner, inner_lines, margin)) {
    return std::nullopt;
  }
  Ring ring = *outer;
  const Point o = ring[0];
  double twice = 0;
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    twice += (ring[i].x - o.x) * (ring[i + 1].y - o.y) - (ring[i + 1].x - o.x) * (ring[i].y - o.y);
  }
  if (twice > 0) std::reverse(ring.begin(), ring.end());
  ring.erase(ring.begin());
  ring.push_back(ring.front());
  return ring;
}

// When one of two valid single-ring polygons lies inside the other with every vertex more
// than two grid steps from every edge it does not end (its own ring's included), the grid
// union cannot snap or node anything: GEOS answers the outer ring alone, clockwise, started
// at its second vertex. That ring, or nothing when the shortcut does not apply.
std::optional<Ring> Containing_Outline(const Ring& a, const Ring& b, std::int32_t scale) {
  if (a.size() < 4 || b.size() < 4 || a.size() * b.size() > kContainmentMaxPairs ||
      a.size() * a.size() > kContainmentMaxPairs || b.size() * b.size() > kContainmentMaxPairs) {
    return std::nullopt;
  }
  if (Has_Repeated_Points(a) || Has_Repeated_Points(b)) return std::nullopt;
  const double margin = 2.0 / static_cast<double>(scale);
  // The inner ring's envelope lies within the outer's; anything else is no containment.
  const auto box = [](const Ring& r) {
    Envelope e;
    for (const Point& p : r) e.Expand(p);
    return e;
  };
  const auto within = [](const Envelope& i, const Envelope& o) {
    return o.min_x < i.min_x && i.max_x < o.max_x && o.min_y < i.min_y && i.max_y < o.max_y;
  };
  const Envelope box_a = box(a), box_b = box(b);
  if (!within(box_a, box_b) && !within(box_b, box_a)) return std::nullopt;
  ContainmentMemo& memo = Thread_Containment_Memo();
  if (const std::optional<Ring>* known = memo.Find(a, b, scale)) return *known;
  std::optional<Ring> answer = Nested_Outline(a, b, margin);
  memo.Keep(a, b, scale, answer);
  return answer;
}

// ---- GEOS conversion -------------------------------------------------------------------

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

// The polygon, or null when its exterior ring cannot form one (fewer than four points).
// Holes that cannot form a ring are left out.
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

// Appends the polygons of `g` (a polygon, multipolygon or collection); other parts, such as
// the lines a collapsed polygon leaves, are no area and are dropped.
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

// The valid form of a polygon, as polygons.
std::vector<Rings> Valid_Form(const Rings& rings) {
  std::vector<Rings> out;
  GeomPtr polygon = Make_Polygon(rings);
  if (!polygon) return out;
  GeomPtr valid(GEOSMakeValid_r(Geos(), polygon.get()));
  if (!valid) Geos_Failed("make a polygon valid");
  Collect_Polygons(valid.get(), out);
  return out;
}

// ---- areas -----------------------------------------------------------------------------

// Shoelace formula about the ring's first point, which keeps large plane coordinates from
// swallowing the products' low digits.
double Planar_Ring_Area_m2(const Ring& ring) noexcept {
  if (ring.size() < 3) return 0;
  const Point o = ring[0];
  double twice = 0;
  for (std::size_t i = 1; i + 1 < ring.size(); ++i) {
    twice += (ring[i].x - o.x) * (ring[i + 1].y - o.y) - (ring[i + 1].x - o.x) * (ring[i].y - o.y);
  }
  return std::fabs(twice) / 2;
}

const GeographicLib::Geodesic& Cgcs2000() {
  static const GeographicLib::Geodesic geodesic(6378137.0, 1 / 298.257222101);
  return geodesic;
}

// Karney's geodesic polygon area; x is the longitude and y the latitude.
double Geodesic_Ring_Area_m2(const Ring& ring) {
  if (ring.size() < 3) return 0;
  GeographicLib::PolygonArea polygon(Cgcs2000());
  const std::size_t last = ring.back().x == ring.front().x && ring.back().y == ring.front().y
                               ? ring.size() - 1
                               : ring.size();
  for (std::size_t i = 0; i < last; ++i) polygon.AddPoint(ring[i].y, ring[i].x);
  double perimeter = 0, area = 0;
  polygon.Compute(/*reverse=*/false, /*sign=*/true, perimeter, area);
  return std::fabs(area);
}

// Area of a valid polygon: its exterior less its holes.
double Valid_Polygon_Area_m2(const Rings& rings, CoordMode mode) {
  double area = 0;
  for (std::size_t i = 0; i < rings.size(); ++i) {
    const double ring_area =
        mode == CoordMode::Plane ? Planar_Ring_Area_m2(rings[i]) : Geodesic_Ring_Area_m2(rings[i]);
    area += i == 0 ? ring_area : -ring_area;
  }
  return std::fabs(area);
}

// ---- union -----------------------------------------------------------------------------

// Groups of inputs whose envelopes are connected by intersections (sweep over min x), in
// `clusters` unless they are those of one or two inputs, as most unions of a request have:
// those are constant, and neither a sweep nor an allocation is needed.
const std::vector<std::vector<std::size_t>>& Clusters(
    const std::vector<const Envelope*>& boxes, std::vector<std::vector<std::size_t>>& clusters) {
  static const std::vector<std::vector<std::size_t>> kOne = {{0}};
  static const std::vector<std::vector<std::size_t>> kTwoTogether = {{0, 1}};
  static const std::vector<std::vector<std::size_t>> kTwoApart = {{0}, {1}};
  const std::size_t n = boxes.size();
  if (n == 1) return kOne;
  if (n == 2) return boxes[0]->Intersects(*boxes[1]) ? kTwoTogether : kTwoApart;
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto find = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return boxes[a]->min_x < boxes[b]->min_x; });
  std::vector<std::size_t> active;
  for (std::size_t i : order) {
    std::erase_if(active, [&](std::size_t a) { return boxes[a]->max_x < boxes[i]->min_x; });
    for (std::size_t a : active) {
      if (boxes[a]->Intersects(*boxes[i])) parent[find(a)] = find(i);
    }
    active.push_back(i);
  }
  // Clusters in the order of their first member.
  clusters.clear();
  std::vector<std::size_t> slot(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = find(i);
    if (slot[root] == n) {
      slot[root] = clusters.size();
      clusters.emplace_back();
    }
    clusters[slot[root]].push_back(i);
  }
  return clusters;
}

bool Is_Valid(const Rings& rings, RingValidity& cache) {
  if (cache == RingValidity::Unknown) {
    cache = Is_Valid_Polygon(rings) ? RingValidity::Valid : RingValidity::Invalid;
  }
  return cache == RingValidity::Valid;
}

}  // namespace

// ---- public helpers --------------------------------------------------------------------

bool Envelope::Intersects(const Envelope& o) const noexcept {
  return !empty && !o.empty && min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y &&
         o.min_y <= max_y;
}

double Snap(double v, std::int32_t scale) noexcept {
  const double s = static_cast<double>(scale);
  return Round_To_Integer(v * s) / s;
}

void Snap_Rings(Rings& rings, std::int32_t scale) noexcept {
  for (Ring& ring : rings) {
    for (Point& p : ring) {
      p.x = Snap(p.x, scale);
      p.y = Snap(p.y, scale);
    }
  }
}

Envelope Envelope_Of(const Rings& rings) noexcept {
  Envelope e;
  if (!rings.empty()) {
    for (const Point& p : rings[0]) e.Expand(p);
  }
  return e;
}

bool Has_Three_Distinct_Points(const Ring& ring) noexcept {
  const auto same = [](Point a, Point b) { return a.x == b.x && a.y == b.y; };
  const auto second = std::find_if(ring.begin(), ring.end(),
                                   [&](Point p) { return !same(p, ring.front()); });
  if (second == ring.end()) return false;
  return std::any_of(second + 1, ring.end(), [&](Point p) {
    return !same(p, ring.front()) && !same(p, *second);
  });
}

bool Is_Valid_Polygon(const Rings& rings) {
  if (rings.empty()) return false;
  if (rings.size() == 1) {
    const RingValidity quick = Quick_Ring_Check(rings[0]);
    if (quick != RingValidity::Unknown) return quick == RingValidity::Valid;
    if (Star_Ring_Check(rings[0]) == RingValidity::Valid) return true;
  }
  return Geos_Is_Valid_Polygon(rings);
}

bool Geos_Is_Valid_Polygon(const Rings& rings) {
  if (rings.empty()) return false;
  GeomPtr polygon = Make_Polygon(rings);
  if (!polygon) return false;
  return GEOSisValid_r(Geos(), polygon.get()) == 1;
}

double Polygon_Area_m2(const Rings& rings, CoordMode mode, RingValidity& validity) {
  if (rings.empty() || !Has_Three_Distinct_Points(rings[0])) return 0;
  if (Is_Valid(rings, validity)) return Valid_Polygon_Area_m2(rings, mode);
  double area = 0;
  for (const Rings& part : Valid_Form(rings)) area += Valid_Polygon_Area_m2(part, mode);
  return area;
}

// ---- union cache -----------------------------------------------------------------------

namespace {

// Enough for every union of several long regions; about 8 MiB at most.
constexpr std::size_t kUnionCacheWords = std::size_t{1} << 20;

std::uint64_t Bits(double v) noexcept {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

std::size_t Ordinates(const std::vector<Rings>& polygons) noexcept {
  std::size_t n = 0;
  for (const Rings& rings : polygons) {
    for (const Ring& ring : rings) n += 2 * ring.size();
  }
  return n;
}

}  // namespace

std::size_t UnionCache::KeyHash::operator()(const Key& key) const noexcept {
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the words
  for (const std::uint64_t w : key) {
    h ^= w;
    h *= 1099511628211ULL;
    h ^= h >> 29;
  }
  return static_cast<std::size_t>(h);
}

const std::vector<Rings>* UnionCache::Find(const Key& key) const {
  const auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : &found->second;
}

void UnionCache::Keep(Key key, std::vector<Rings> result) {
  const std::size_t words = key.size() + Ordinates(result);
  if (words > kUnionCacheWords) return;
  if (words_ + words > kUnionCacheWords) Clear();
  words_ += words;
  entries_.emplace(std::move(key), std::move(result));
}

void UnionCache::Clear() noexcept {
  entries_.clear();
  words_ = 0;
}

namespace {

// A union input on the target grid: the input's own rings when it is on that grid already,
// else a snapped copy.
struct Prepared {
  const Rings* input = nullptr;
  Rings snapped;
  Envelope envelope;
  RingValidity validity;
  [[nodiscard]] const Rings& rings() const { return input != nullptr ? *input : snapped; }
  // The rings to hand out, taken from the copy when there is one.
  [[nodiscard]] Rings take() { return input != nullptr ? *input : std::move(snapped); }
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

}  // namespace

namespace {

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

}  // namespace

std::vector<UnionOutput> Union_Polygons(const std::vector<UnionInput>& inputs, std::int32_t scale,
                                        UnionCache* cache, bool shortcuts, bool own_overlay) {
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
    if (in.rings->empty() || (*in.rings)[0].size() < 4 || !Has_Three_Distinct_Points((*in.rings)[0])) {
      continue;
    }
    if (in.scale == scale) {
      // Snapping is idempotent on one grid: the input's validity carries over.
      Is_Valid(*in.rings, *in.validity);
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
      if (Is_Valid(only.rings(), only.validity)) {
        out.push_back({only.take(), RingValidity::Valid});
        continue;
      }
    }
    if (shortcuts && cluster.size() == 2) {
      Prepared& a = polygons[cluster[0]];
      Prepared& b = polygons[cluster[1]];
      if (a.rings().size() == 1 && b.rings().size() == 1 && Is_Valid(a.rings(), a.validity) &&
          Is_Valid(b.rings(), b.validity)) {
        if (std::optional<Ring> outline = Containing_Outline(a.rings()[0], b.rings()[0], scale)) {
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
      key.push_back(own_overlay ? 1 : 0);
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
    if (own_overlay && cluster.size() <= 4 &&
        std::all_of(cluster.begin(), cluster.end(), [&](std::size_t i) {
          return Is_Valid(polygons[i].rings(), polygons[i].validity);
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
      if (Is_Valid(p.rings(), p.validity)) {
        if (GeomPtr polygon = Make_Polygon(p.rings())) owned.push_back(std::move(polygon));
        continue;
      }
      for (const Rings& part : Valid_Form(p.rings())) {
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
  return Union_Polygons(inputs, scale, cache, shortcuts, own_overlay);
}

}  // namespace mapengine::detail
