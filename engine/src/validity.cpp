// validity.cpp: whether a polygon is valid — exact-sign checks of single rings where they can
// certify the answer, GEOS for the rest.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "geometry.h"
#include "geos_context.h"
#include "geos_convert.h"
#include "orientation.h"

namespace mapengine::detail {
namespace {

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

}  // namespace

std::size_t Point_Count(const Rings& rings) noexcept {
  std::size_t n = 0;
  for (const Ring& ring : rings) n += ring.size();
  return n;
}

namespace {

// Whether two segments cross properly, where floating point certifies it.
bool Segments_Cross(Point a, Point b, Point c, Point d) noexcept {
  if (Boxes_Disjoint(a, b, c, d)) return false;
  const int o1 = Certain_Orientation(a, b, c);
  const int o2 = Certain_Orientation(a, b, d);
  if (o1 == 0 || o2 == 0 || o1 == o2) return false;
  const int o3 = Certain_Orientation(c, d, a);
  const int o4 = Certain_Orientation(c, d, b);
  return o3 != 0 && o4 != 0 && o3 != o4;
}

// How many pairs of the segments' ranges on one axis (`range` answers a segment's two
// ordinates) overlap: sorted by their starts, each range overlaps the later ones starting
// within it.
template <class Segment, class Range>
std::size_t Overlapping_Ranges(const std::vector<Segment>& segments, Range range) {
  std::vector<std::pair<double, double>> ranges;
  ranges.reserve(segments.size());
  for (const Segment& s : segments) {
    const auto [u, v] = range(s);
    ranges.emplace_back(std::min(u, v), std::max(u, v));
  }
  std::sort(ranges.begin(), ranges.end());
  std::vector<double> starts;
  starts.reserve(ranges.size());
  for (const auto& r : ranges) starts.push_back(r.first);
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto later = starts.begin() + static_cast<std::ptrdiff_t>(i + 1);
    pairs +=
        static_cast<std::size_t>(std::upper_bound(later, starts.end(), ranges[i].second) - later);
  }
  return pairs;
}

struct Edge {
  Point a, b;
};

}  // namespace

namespace {

std::size_t Overlapping_Edge_Pairs(const Rings* const* first, const Rings* const* last,
                                   std::size_t limit) {
  std::size_t edges = 0;
  for (const Rings* const* p = first; p != last; ++p) {
    for (const Ring& ring : **p) edges += ring.empty() ? 0 : ring.size() - 1;
  }
  if (edges < 2 || (edges - 1) <= 2 * limit / edges) return edges * (edges - 1) / 2;
  std::vector<Edge> all;
  all.reserve(edges);
  for (const Rings* const* p = first; p != last; ++p) {
    for (const Ring& ring : **p) {
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) all.push_back({ring[i], ring[i + 1]});
    }
  }
  const std::size_t along_x = Overlapping_Ranges(all, [](const Edge& e) {
    return std::pair{e.a.x, e.b.x};
  });
  const std::size_t along_y = Overlapping_Ranges(all, [](const Edge& e) {
    return std::pair{e.a.y, e.b.y};
  });
  return std::min(along_x, along_y);
}

}  // namespace

std::size_t Overlapping_Edge_Pairs(const std::vector<const Rings*>& polygons, std::size_t limit) {
  return Overlapping_Edge_Pairs(polygons.data(), polygons.data() + polygons.size(), limit);
}

std::size_t Overlapping_Edge_Pairs(const Rings& rings, std::size_t limit) {
  const Rings* const one = &rings;
  return Overlapping_Edge_Pairs(&one, &one + 1, limit);
}

namespace {

[[noreturn]] void Refuse(const Rings& rings, std::size_t pairs, const char* what, std::size_t most,
                         std::size_t default_most) {
  throw TooComplexError("a polygon of " + std::to_string(Point_Count(rings)) + " points has " +
                        std::to_string(pairs) +
                        " pairs of edges whose ranges overlap (along the axis where fewer do), "
                        "past the limit of " +
                        what + ": " + std::to_string(most) + " (default " +
                        std::to_string(default_most) + ")");
}

}  // namespace

void Guard_Validity_Test(const Rings& rings, std::size_t most) {
  const std::size_t pairs = Overlapping_Edge_Pairs(rings, most);
  if (pairs > most) Refuse(rings, pairs, "the validity test", most, Options::kMostTestedEdgePairs);
}

void Guard_Making_Valid(const Rings& rings, std::size_t most) {
  const std::size_t pairs = Overlapping_Edge_Pairs(rings, most);
  if (pairs > most) Refuse(rings, pairs, "making valid", most, Options::kMostMendedEdgePairs);
}

namespace {

// The proper crossings of the edges of `polygons` (of different polygons only, with
// `between`), counted up to limit + 1: swept along x, the edges whose x ranges overlap
// tested pairwise.
std::size_t Sweep_Crossings(const std::vector<const Rings*>& polygons, bool between,
                            std::size_t limit) {
  struct Segment {
    Point a, b;
    double min_x, max_x;
    std::size_t polygon;
  };
  std::vector<Segment> segments;
  std::size_t points = 0;
  for (const Rings* rings : polygons) points += Point_Count(*rings);
  segments.reserve(points);
  for (std::size_t k = 0; k < polygons.size(); ++k) {
    for (const Ring& ring : *polygons[k]) {
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const Point a = ring[i], b = ring[i + 1];
        if (a.x == b.x && a.y == b.y) continue;
        segments.push_back({a, b, std::min(a.x, b.x), std::max(a.x, b.x), k});
      }
    }
  }
  // Swept along the axis on which fewer edges' ranges overlap: a column of edges over one
  // range of x (a comb's teeth, a growing polygon's sides) is a row of short ranges in y.
  // Swapping the axes leaves every test as it was (the orientations change sign together).
  if (Overlapping_Ranges(segments, [](const Segment& s) {
        return std::pair{s.a.y, s.b.y};
      }) < Overlapping_Ranges(segments, [](const Segment& s) {
        return std::pair{s.a.x, s.b.x};
      })) {
    for (Segment& s : segments) {
      s.a = {s.a.y, s.a.x};
      s.b = {s.b.y, s.b.x};
      s.min_x = std::min(s.a.x, s.b.x);
      s.max_x = std::max(s.a.x, s.b.x);
    }
  }
  std::sort(segments.begin(), segments.end(),
            [](const Segment& l, const Segment& r) { return l.min_x < r.min_x; });
  std::size_t crossings = 0;
  const auto crosses = [](const Segment& s, const Segment& t) {
    return Segments_Cross(s.a, s.b, t.a, t.b);
  };
  if (!between) {
    std::vector<const Segment*> active;
    for (const Segment& s : segments) {
      std::erase_if(active, [&](const Segment* t) { return t->max_x < s.min_x; });
      for (const Segment* t : active) {
        if (crosses(s, *t) && ++crossings > limit) return crossings;
      }
      active.push_back(&s);
    }
    return crossings;
  }
  // Between polygons: one list of active edges per polygon, each pruned only when an edge of
  // another polygon meets it, so that a polygon's long column of edges sharing one x range
  // is passed once per edge of the others rather than once per edge of its own.
  std::vector<std::vector<const Segment*>> active(polygons.size());
  for (const Segment& s : segments) {
    for (std::size_t q = 0; q < active.size(); ++q) {
      if (q == s.polygon) continue;
      std::erase_if(active[q], [&](const Segment* t) { return t->max_x < s.min_x; });
      for (const Segment* t : active[q]) {
        if (crosses(s, *t) && ++crossings > limit) return crossings;
      }
    }
    active[s.polygon].push_back(&s);
  }
  return crossings;
}

}  // namespace

std::size_t Crossings_Up_To(const Rings& rings, std::size_t limit) {
  return Sweep_Crossings({&rings}, /*between=*/false, limit);
}

std::size_t Crossings_Between_Up_To(const std::vector<const Rings*>& polygons, std::size_t limit) {
  // A small polygon against a large one (a block against the polygon grown so far) is
  // tested edge against edge: fewer steps than sorting the large one's edges.
  std::size_t edges = 0, pairs = 0;
  for (const Rings* rings : polygons) {
    const std::size_t e = Point_Count(*rings);
    pairs += e * edges;
    edges += e;
  }
  if (pairs > 16 * edges) return Sweep_Crossings(polygons, /*between=*/true, limit);
  std::size_t crossings = 0;
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    for (std::size_t q = p + 1; q < polygons.size(); ++q) {
      for (const Ring& r : *polygons[p]) {
        for (std::size_t i = 0; i + 1 < r.size(); ++i) {
          for (const Ring& t : *polygons[q]) {
            for (std::size_t j = 0; j + 1 < t.size(); ++j) {
              if (Segments_Cross(r[i], r[i + 1], t[j], t[j + 1]) && ++crossings > limit) {
                return crossings;
              }
            }
          }
        }
      }
    }
  }
  return crossings;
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

}  // namespace mapengine::detail

namespace mapengine {

std::size_t OverlappingEdgePairs(const std::vector<std::vector<std::vector<Point>>>& polygons,
                                 std::size_t limit) {
  std::vector<detail::Rings> closed(polygons.size());
  std::vector<const detail::Rings*> all;
  all.reserve(polygons.size());
  for (std::size_t p = 0; p < polygons.size(); ++p) {
    for (const std::vector<Point>& ring : polygons[p]) {
      if (ring.empty()) continue;
      detail::Ring& r = closed[p].emplace_back(ring);
      if (r.front().x != r.back().x || r.front().y != r.back().y) r.push_back(r.front());
    }
    all.push_back(&closed[p]);
  }
  return detail::Overlapping_Edge_Pairs(all, limit);
}

}  // namespace mapengine
