// The engine's fast paths against the slow paths they stand in for: the exact-sign ring
// tests against GEOS's validity, the containment shortcut and the union cache against fresh
// overlays, the working set's id map against the standard one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "detail.h"
#include "geometry.h"
#include "grid_union.h"

namespace {

using mapengine::Point;
using mapengine::detail::Geos_Is_Valid_Polygon;
using mapengine::detail::IdMap;
using mapengine::detail::Is_Valid_Polygon;
using mapengine::detail::Ring;
using mapengine::detail::Rings;
using mapengine::detail::UnionCache;
using mapengine::detail::UnionOutput;

constexpr double kPi = 3.14159265358979323846;

Ring Closed(Ring ring) {
  ring.push_back(ring.front());
  return ring;
}

// n points about (cx, cy) at increasing angles; radius(k) gives the k-th radius.
template <class Radius>
Ring Star(int n, double cx, double cy, Radius radius) {
  Ring ring;
  for (int k = 0; k < n; ++k) {
    const double a = 2 * kPi * k / n;
    const double r = radius(k);
    ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return Closed(ring);
}

// Plane coordinates on the 0.1 mm grid, as the layers store them.
Ring On_Grid(Ring ring) {
  for (Point& p : ring) {
    p.x = std::nearbyint(p.x * 1e4) / 1e4;
    p.y = std::nearbyint(p.y * 1e4) / 1e4;
  }
  return ring;
}

TEST(RingValidity, FastAnswersAgreeWithGeosOnTrickyRings) {
  const double cx = 500000, cy = 3400000;
  const auto zigzag = [](int k) { return k % 2 == 0 ? 2000.0 : 1200.0; };
  struct Case {
    const char* what;
    Ring ring;
  };
  std::vector<Case> cases = {
      {"square", Closed({{0, 0}, {1, 0}, {1, 1}, {0, 1}})},
      {"bow tie", Closed({{0, 0}, {1, 1}, {1, 0}, {0, 1}})},
      {"collinear vertex on a side", Closed({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}})},
      {"spike out and back", Closed({{0, 0}, {2, 0}, {2, 2}, {2, 3}, {2, 2}, {0, 2}})},
      {"vertex touching the opposite side", Closed({{0, 0}, {4, 0}, {2, 0}, {2, 2}, {0, 2}})},
      {"repeated vertex", Closed({{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}})},
      {"all points on a line", Closed({{0, 0}, {1, 0}, {2, 0}, {3, 0}})},
      {"ring passing twice through one vertex",
       Closed({{0, 0}, {2, 0}, {1, 1}, {2, 2}, {0, 2}, {1, 1}})},
      {"long zig-zag star", On_Grid(Star(1000, cx, cy, zigzag))},
      {"long circle, clockwise",
       [&] {
         Ring r = On_Grid(Star(5000, cx, cy, [](int) { return 1500.0; }));
         return Ring(r.rbegin(), r.rend());
       }()},
      {"star wound twice (every triangle about the centre turns the same way)",
       [&] {
         Ring r;
         for (int k = 0; k < 600; ++k) {
           const double a = 4 * kPi * k / 600;
           r.push_back({cx + (1000 + k) * std::cos(a), cy + (1000 + k) * std::sin(a)});
         }
         return On_Grid(Closed(r));
       }()},
      {"long star with one vertex pulled across the centre",
       [&] {
         Ring r = Star(400, cx, cy, zigzag);
         r[100] = {cx - 10, cy - 3000};
         return On_Grid(r);
       }()},
      {"long star with two vertices swapped (edges cross)",
       [&] {
         Ring r = Star(400, cx, cy, zigzag);
         std::swap(r[50], r[51]);
         return On_Grid(r);
       }()},
      {"long star whose one vertex touches a non-adjacent edge",
       [&] {
         Ring r = Star(400, 0, 0, [](int k) { return k % 2 == 0 ? 2000.0 : 1000.0; });
         r[201] = {(r[199].x + r[200].x) / 2, (r[199].y + r[200].y) / 2};
         return r;
       }()},
      {"long ring not star-shaped about its mean (a C shape)",
       [&] {
         Ring r;
         for (int k = 0; k <= 300; ++k)
           r.push_back(
               {std::cos(1.5 * kPi * k / 300) * 2000, std::sin(1.5 * kPi * k / 300) * 2000});
         for (int k = 300; k >= 0; --k)
           r.push_back(
               {std::cos(1.5 * kPi * k / 300) * 1800, std::sin(1.5 * kPi * k / 300) * 1800});
         return On_Grid(Closed(r));
       }()},
      {"long ring with collinear runs along a side",
       [&] {
         Ring r;
         for (int k = 0; k < 100; ++k) r.push_back({cx + 10.0 * k, cy});
         r.push_back({cx + 1000, cy + 1000});
         r.push_back({cx, cy + 1000});
         return Closed(r);
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Is_Valid_Polygon({c.ring}), Geos_Is_Valid_Polygon({c.ring}));
  }
}

TEST(RingValidity, FastAnswersAgreeWithGeosOnPerturbedStars) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> jitter(-1, 1);
  int invalid = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 20 + trial;
    // Radii wild enough that some edges cross; vertices now and then moved far off.
    Ring r = Star(n, 500000, 3400000, [&](int) { return 1500 + 600 * jitter(rng); });
    if (trial % 3 == 0) {
      const auto k = static_cast<std::size_t>(trial % (n - 1));
      r[k] = {r[k].x + 3000 * jitter(rng), r[k].y + 3000 * jitter(rng)};
      r.back() = r.front();
    }
    r = On_Grid(r);
    SCOPED_TRACE("trial " + std::to_string(trial));
    const bool geos = Geos_Is_Valid_Polygon({r});
    EXPECT_EQ(Is_Valid_Polygon({r}), geos);
    invalid += geos ? 0 : 1;
  }
  EXPECT_GT(invalid, 10);  // the table holds both answers
  EXPECT_LT(invalid, 290);
}

// The union of the polygons, each stored as the engine stores it (envelope, validity).
std::vector<UnionOutput> Unite(const std::vector<Rings>& polygons, UnionCache* cache,
                               bool shortcuts = true, bool own_overlay = true) {
  return mapengine::detail::Union_Of_Rings(
      polygons, 10000, mapengine::detail::RingValidity::Unknown, cache, shortcuts, own_overlay);
}

bool Same(const std::vector<UnionOutput>& a, const std::vector<UnionOutput>& b) {
  const auto same_point = [](Point p, Point q) { return p.x == q.x && p.y == q.y; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const auto& x, const auto& y) {
    return std::equal(x.rings.begin(), x.rings.end(), y.rings.begin(), y.rings.end(),
                      [&](const Ring& r, const Ring& q) {
                        return std::equal(r.begin(), r.end(), q.begin(), q.end(), same_point);
                      });
  });
}

TEST(UnionCache, AnswersAreThoseOfAFreshOverlayForEveryInput) {
  const auto zigzag = [](int k) { return k % 2 == 0 ? 1000.0 : 700.0; };
  const Ring a = On_Grid(Star(16, 500000, 3400000, zigzag));
  const Ring b = On_Grid(Star(12, 500600, 3400300, zigzag));
  Ring b_moved = b;  // one vertex one grid step away: a different overlay
  b_moved[3].x += 1e-4;
  const Ring bow_tie = Closed({{500000, 3400000},
                               {500900, 3400900},
                               {500900, 3400000},
                               {500000, 3400900}});  // invalid: overlaid in its valid form
  const std::vector<std::vector<Rings>> sets = {{{a}, {b}},       {{b}, {a}},  {{a}, {b_moved}},
                                                {{a}, {bow_tie}}, {{bow_tie}}, {{a}, {b}}};
  UnionCache cache;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < sets.size(); ++i) {
      SCOPED_TRACE("pass " + std::to_string(pass) + ", set " + std::to_string(i));
      const std::vector<UnionOutput> fresh = Unite(sets[i], nullptr);
      EXPECT_TRUE(Same(Unite(sets[i], &cache), fresh));
    }
  }
  EXPECT_FALSE(Same(Unite(sets[0], &cache), Unite(sets[2], &cache)));
}

TEST(ContainmentShortcut, AnswersAsTheOverlayDoes) {
  const auto zigzag = [](int k) { return k % 2 == 0 ? 1000.0 : 600.0; };
  const double cx = 500000, cy = 3400000;
  const Ring square = Closed({{cx - 1000, cy - 1000},
                              {cx + 1000, cy - 1000},
                              {cx + 1000, cy + 1000},
                              {cx - 1000, cy + 1000}});
  const Ring square_ccw(square.rbegin(), square.rend());
  const Ring triangle = Closed({{cx - 300, cy - 200}, {cx + 400, cy - 100}, {cx, cy + 500}});
  const Ring star = On_Grid(Star(16, cx, cy, zigzag));
  struct Case {
    const char* what;
    Ring a, b;
  };
  const std::vector<Case> cases = {
      {"triangle inside a square", square, triangle},
      {"square around a triangle, counter-clockwise", triangle, square_ccw},
      {"triangle inside a zig-zag star", star, triangle},
      {"triangle vertex one grid step from a side", square,
       Closed({{cx - 300, cy - 200}, {cx + 999.9999, cy}, {cx, cy + 500}})},
      {"triangle vertex on a side", square,
       Closed({{cx - 300, cy - 200}, {cx + 1000, cy}, {cx, cy + 500}})},
      {"triangle poking out between star points", star,
       Closed({{cx - 100, cy - 100}, {cx + 980, cy + 150}, {cx + 100, cy + 100}})},
      {"square vertex half a grid step from the triangle's edge", square,
       Closed({{cx - 999.99995, cy - 999.9}, {cx + 500, cy}, {cx, cy + 500}})},
      {"apart inside one envelope", Closed({{cx, cy}, {cx + 10, cy}, {cx, cy + 10}}),
       Closed({{cx + 10, cy + 10}, {cx + 9, cy + 10}, {cx + 10, cy + 9}})},
  };
  for (const Case& c : cases) {
    for (int order = 0; order < 2; ++order) {
      SCOPED_TRACE(std::string(c.what) + (order == 0 ? "" : ", reversed order"));
      const std::vector<Rings> set =
          order == 0 ? std::vector<Rings>{{c.a}, {c.b}} : std::vector<Rings>{{c.b}, {c.a}};
      EXPECT_TRUE(Same(Unite(set, nullptr, true, false), Unite(set, nullptr, false, false)));
    }
  }
  // Random stars and triangles inside them, at random starting vertices and orientations.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 4 + trial % 13;
    Ring outer = On_Grid(Star(n, cx, cy, [&](int) { return 800 + 400 * u(rng); }));
    outer.pop_back();
    std::rotate(outer.begin(), outer.begin() + trial % n, outer.end());
    if (u(rng) < 0.5) std::reverse(outer.begin(), outer.end());
    outer = Closed(outer);
    const double r = 700 * u(rng);
    const Ring inner = On_Grid(Star(3 + trial % 3, cx + 50 * u(rng), cy, [&](int) { return r; }));
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Both orders, twice: the second time the shortcut answers from its memory.
    for (int k = 0; k < 4; ++k) {
      const std::vector<Rings> set =
          k % 2 == 0 ? std::vector<Rings>{{outer}, {inner}} : std::vector<Rings>{{inner}, {outer}};
      EXPECT_TRUE(Same(Unite(set, nullptr, true, false), Unite(set, nullptr, false, false)));
    }
  }
}

// The shortcut remembers its last answers: a pair that differs in one vertex or in the grid
// must not be answered from a pair met just before.
TEST(ContainmentShortcut, RemembersAnswersOnlyForTheSameRingsAndGrid) {
  const auto unite = [](const Ring& a, const Ring& b, std::int32_t scale, bool shortcuts) {
    return mapengine::detail::Union_Of_Rings(
        {{a}, {b}}, scale, mapengine::detail::RingValidity::Unknown, nullptr, shortcuts, false);
  };
  struct Step {
    const Ring* a;
    const Ring* b;
    std::int32_t scale;
  };
  const auto run = [&](std::initializer_list<Step> steps) {
    int k = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE("step " + std::to_string(k++));
      EXPECT_TRUE(Same(unite(*step.a, *step.b, step.scale, true),
                       unite(*step.a, *step.b, step.scale, false)));
    }
  };
  // A triangle reaching towards an inner corner of a star, and the same triangle with that
  // vertex out between the two star points.
  const double cx = 500000, cy = 3400000;
  const Ring star = On_Grid(Star(8, cx, cy, [](int k) { return k % 2 == 0 ? 1000.0 : 600.0; }));
  const double c = std::cos(kPi / 4), s = std::sin(kPi / 4);
  const Ring inside =
      On_Grid(Closed({{cx + 500 * c, cy + 500 * s}, {cx - 300, cy - 200}, {cx - 300, cy + 200}}));
  Ring poking_out = inside;
  poking_out.front() = poking_out.back() = On_Grid({{cx + 900 * c, cy + 900 * s}}).front();
  Ring dented = star;  // the inner corner the triangle reaches for, pushed in past it
  dented[1] = On_Grid({{cx + 400 * c, cy + 400 * s}}).front();
  run({{&star, &inside, 10000},
       {&star, &poking_out, 10000},
       {&star, &inside, 10000},
       {&star, &poking_out, 10000},
       {&inside, &star, 10000},
       {&star, &inside, 10000},
       {&dented, &inside, 10000},
       {&star, &inside, 10000},
       {&dented, &inside, 10000},
       {&star, &inside, 10000},
       {&poking_out, &star, 10000},
       {&star, &inside, 10000},
       {&inside, &dented, 10000}});
  // The steps tell the cases apart (each union in a statement of its own: the memory is
  // asked in this order).
  const std::vector<UnionOutput> around_inside = unite(star, inside, 10000, true);
  const std::vector<UnionOutput> around_poking_out = unite(star, poking_out, 10000, true);
  const std::vector<UnionOutput> dented_around_inside = unite(dented, inside, 10000, true);
  EXPECT_FALSE(Same(around_inside, around_poking_out));
  EXPECT_FALSE(Same(around_inside, dented_around_inside));
  // A vertex 0.32 m from the outer ring's long edge: clear of it on the 0.1 mm grid, snapped
  // onto it on a grid of metres (every ordinate is on both).
  const Ring wedge = Closed({{0, 0}, {3000, 1000}, {0, 2000}});
  const Ring near_edge = Closed({{1499, 500}, {500, 1000}, {500, 800}});
  run({{&wedge, &near_edge, 10000},
       {&wedge, &near_edge, 1},
       {&wedge, &near_edge, 10000},
       {&wedge, &near_edge, 1}});
  const std::vector<UnionOutput> fine = unite(wedge, near_edge, 10000, true);
  const std::vector<UnionOutput> coarse = unite(wedge, near_edge, 1, true);
  EXPECT_FALSE(Same(fine, coarse));
}

// A polygon set in a form independent of where rings start, which way they run and which
// vertices only continue a straight edge: each ring from its least vertex, clockwise.
std::vector<std::vector<std::vector<std::pair<double, double>>>> Region(
    const std::vector<UnionOutput>& polygons) {
  std::vector<std::vector<std::vector<std::pair<double, double>>>> out;
  for (const UnionOutput& polygon : polygons) {
    std::vector<std::vector<std::pair<double, double>>> rings;
    for (const Ring& ring : polygon.rings) {
      std::vector<std::pair<double, double>> v;
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) v.emplace_back(ring[i].x, ring[i].y);
      // Drop vertices on the straight line through their neighbours (long double is exact
      // for these grid coordinates' differences and products).
      for (bool changed = true; changed && v.size() > 3;) {
        changed = false;
        for (std::size_t i = 0; i < v.size(); ++i) {
          const auto& a = v[(i + v.size() - 1) % v.size()];
          const auto& b = v[i];
          const auto& c = v[(i + 1) % v.size()];
          const long double cross =
              (static_cast<long double>(b.first) - a.first) * (c.second - a.second) -
              (static_cast<long double>(b.second) - a.second) * (c.first - a.first);
          if (std::fabs(cross) < 1e-12L) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
            break;
          }
        }
      }
      long double twice = 0;
      for (std::size_t i = 0; i < v.size(); ++i) {
        const auto& a = v[i];
        const auto& b = v[(i + 1) % v.size()];
        twice += (static_cast<long double>(a.first) - v[0].first) * (b.second - v[0].second) -
                 (static_cast<long double>(b.first) - v[0].first) * (a.second - v[0].second);
      }
      if (twice > 0) std::reverse(v.begin(), v.end());
      std::rotate(v.begin(), std::min_element(v.begin(), v.end()), v.end());
      rings.push_back(std::move(v));
    }
    std::sort(rings.begin() + (rings.empty() ? 0 : 1), rings.end());
    out.push_back(std::move(rings));
  }
  std::sort(out.begin(), out.end());
  return out;
}

long double Area(const std::vector<UnionOutput>& polygons) {
  long double total = 0;
  for (const UnionOutput& polygon : polygons) {
    for (std::size_t r = 0; r < polygon.rings.size(); ++r) {
      const Ring& ring = polygon.rings[r];
      long double twice = 0;
      for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        twice += (static_cast<long double>(ring[i].x) - ring[0].x) * (ring[i + 1].y - ring[0].y) -
                 (static_cast<long double>(ring[i + 1].x) - ring[0].x) * (ring[i].y - ring[0].y);
      }
      total += (r == 0 ? 1 : -1) * std::fabs(twice) / 2;
    }
  }
  return total;
}

// The grid union needs 128-bit integers: 32-bit builds overlay every union with GEOS.
#ifdef __SIZEOF_INT128__
constexpr bool kGridUnion = true;
#else
constexpr bool kGridUnion = false;
#endif

// The grid union covers what GEOS's snap-rounding overlay covers, on arrangements that
// exercise each part of it.
TEST(GridUnion, CoversWhatTheSnapRoundingOverlayCovers) {
  const double x = 500000, y = 3400000;
  const auto box = [&](double x0, double y0, double x1, double y1) {
    return Closed({{x + x0, y + y0}, {x + x1, y + y0}, {x + x1, y + y1}, {x + x0, y + y1}});
  };
  const auto c_shape = [&](double dx) {  // a C open to the right, 100 m tall
    return Closed({{x + dx, y},
                   {x + dx + 60, y},
                   {x + dx + 60, y + 20},
                   {x + dx + 20, y + 20},
                   {x + dx + 20, y + 80},
                   {x + dx + 60, y + 80},
                   {x + dx + 60, y + 100},
                   {x + dx, y + 100}});
  };
  const Ring mirrored_c = Closed({{x + 100, y},
                                  {x + 40, y},
                                  {x + 40, y + 20},
                                  {x + 80, y + 20},
                                  {x + 80, y + 80},
                                  {x + 40, y + 80},
                                  {x + 40, y + 100},
                                  {x + 100, y + 100}});
  struct Case {
    const char* what;
    Rings a, b;
    std::size_t polygons, holes;
  };
  const std::vector<Case> cases = {
      {"overlapping squares", {box(0, 0, 100, 100)}, {box(50, 50, 150, 150)}, 1, 0},
      {"squares sharing a side", {box(0, 0, 100, 100)}, {box(100, 0, 200, 100)}, 1, 0},
      {"squares touching at a corner", {box(0, 0, 100, 100)}, {box(100, 100, 200, 200)}, 2, 0},
      {"a polygon with itself", {box(0, 0, 100, 100)}, {box(0, 0, 100, 100)}, 1, 0},
      {"two C shapes closing a hole", {c_shape(0)}, {mirrored_c}, 1, 1},
      {"a hole partly filled",
       {box(0, 0, 100, 100), box(20, 20, 80, 80)},
       {box(10, 30, 50, 50)},
       1,
       1},
      {"a hole filled", {box(0, 0, 100, 100), box(20, 20, 80, 80)}, {box(10, 10, 90, 90)}, 1, 0},
      {"an island in a hole",
       {box(0, 0, 100, 100), box(20, 20, 80, 80)},
       {box(40, 40, 60, 60)},
       2,
       1},
      {"a triangle touching a side with its vertex",
       {box(0, 0, 100, 100)},
       {Closed({{x + 100, y + 50}, {x + 150, y}, {x + 150, y + 100}})},
       2,
       0},
      {"a hole touching the new exterior at one vertex (a few grid steps across)",
       {On_Grid(Closed({{x + 0.4715, y + 0.4400},
                        {x + 0.4716, y + 0.4402},
                        {x + 0.4715, y + 0.4408},
                        {x + 0.4711, y + 0.4402},
                        {x + 0.4705, y + 0.4405},
                        {x + 0.4706, y + 0.4400},
                        {x + 0.4708, y + 0.4396},
                        {x + 0.4709, y + 0.4391},
                        {x + 0.4715, y + 0.4390},
                        {x + 0.4717, y + 0.4396}}))},
       {On_Grid(
           Closed({{x + 0.4728, y + 0.4399}, {x + 0.4717, y + 0.4396}, {x + 0.4715, y + 0.4406}}))},
       1,
       1},
      // Ordinates more than 2^32 grid steps apart on both axes: the hot pixels do not fit
      // one 64-bit key each.
      {"a square crossed by a sliver 500 km long",
       {box(0, 0, 100, 100)},
       {Closed({{x - 175000, y - 175000 + 3.1},
                {x + 175000, y + 175000 - 2.7},
                {x + 175000 - 9.3, y + 175000},
                {x - 175000 - 4.1, y - 175000 + 9.9}})},
       1,
       0},
      {"a notch closed off by a polygon touching it at two points",
       {Closed({{x, y},
                {x + 100, y},
                {x + 100, y + 40},
                {x + 50, y + 50},
                {x + 100, y + 60},
                {x + 100, y + 100},
                {x, y + 100}})},
       {Closed({{x + 100, y + 40}, {x + 120, y + 50}, {x + 100, y + 60}, {x + 110, y + 50}})},
       2,
       0},
  };
  for (const Case& c : cases) {
    for (int order = 0; order < 2; ++order) {
      SCOPED_TRACE(std::string(c.what) + (order == 0 ? "" : ", other order"));
      const std::vector<Rings> set =
          order == 0 ? std::vector<Rings>{c.a, c.b} : std::vector<Rings>{c.b, c.a};
      const std::vector<UnionOutput> own = Unite(set, nullptr, false, true);
      EXPECT_EQ(Region(own), Region(Unite(set, nullptr, false, false)));
      // Answered by the grid union itself, not handed on to GEOS, where it is compiled in.
      const std::vector<const Rings*> inputs = {&set[0], &set[1]};
      EXPECT_EQ(mapengine::detail::Grid_Union(inputs, 10000).has_value(), kGridUnion);
      std::size_t holes = 0;
      for (const UnionOutput& p : own) holes += p.rings.size() - 1;
      EXPECT_EQ(own.size(), c.polygons);
      EXPECT_EQ(holes, c.holes);
    }
  }
}

// A ring whose vertices stand in one line on the grid (in doubles the three points need not
// be exactly collinear, so a validity test on them may pass) covers nothing.
TEST(GridUnion, ARingInOneLineOnTheGridCoversNothing) {
  const double x = 500000, y = 3400000;
  const Ring square = Closed({{x, y}, {x + 0.01, y}, {x + 0.01, y + 0.01}, {x, y + 0.01}});
  const Ring line = On_Grid(Closed({{x, y}, {x + 0.0001, y + 0.0001}, {x + 0.01, y + 0.01}}));
  // A triangle nine grid steps from the line's first point, narrow enough that the grid
  // union's snapping folds it onto the line: it too covers nothing there (GEOS's rounding
  // keeps it, so 32-bit builds answer the triangle).
  const Ring thin =
      On_Grid(Closed({{x + 0.01, y + 0.01}, {x + 0.0051, y + 0.005}, {x + 0.009, y + 0.009}}));
  // Both ways: by the grid union and by GEOS's overlay (all that 32-bit builds have), which
  // fails on the line ("unable to assign free hole to a shell") unless it is left out.
  for (const bool own_overlay : {true, false}) {
    SCOPED_TRACE(own_overlay ? "grid union" : "GEOS");
    const std::vector<UnionOutput> own =
        Unite({{On_Grid(square)}, {line}}, nullptr, false, own_overlay);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(Region(own),
              Region({{Rings{On_Grid(square)}, mapengine::detail::RingValidity::Valid}}));
  }
  if (kGridUnion) {
    EXPECT_TRUE(Unite({{thin}, {line}}, nullptr, false, true).empty());
  }
}

// A double's bits, so that a zero's sign and a NaN's payload count in a comparison.
std::uint64_t Bits(double v) {
  std::uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The inline rounding of every stored ordinate answers as nearbyint does, bit for bit: halves
// to even, the sign of zero kept, and past 2^51 (where the shortcut stops) unchanged.
TEST(Snapping, InlineRoundingIsNearbyint) {
  using mapengine::detail::Round_To_Integer;
  std::vector<double> values = {0.0,          -0.0,         0.5,    1.5,        2.5,
                                -0.5,         -2.5,         0.3,    -0.3,       0.49999999999999994,
                                0x1p51 - 0.5, 0x1p51 - 1.5, 0x1p51, 0x1p51 + 1, 0x1p52 + 1,
                                1e300,        -1e300,       5e-324, -5e-324,    INFINITY,
                                -INFINITY};
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int k = 0; k < 100000; ++k) {
    const double v = std::ldexp(u(rng), static_cast<int>(rng() % 70) - 8);
    values.push_back(v);
    values.push_back(std::nearbyint(v) + 0.5);  // exact halves
  }
  for (const double v : values) {
    EXPECT_EQ(Bits(Round_To_Integer(v)), Bits(std::nearbyint(v))) << v;
  }
  EXPECT_TRUE(std::isnan(Round_To_Integer(NAN)));
}

// A point snapped as a pair is snapped as its two ordinates one by one, bit for bit: halves,
// signed zeros, either ordinate past the pair's shortcut or not a number, on several grids.
TEST(Snapping, APointIsSnappedAsItsOrdinatesAre) {
  using mapengine::Point;
  using mapengine::detail::Snap;
  using mapengine::detail::Snap_Point;
  std::vector<double> values = {0.0,  -0.0, 0.005, -0.005, 0.015, -0.0049,  2.5e-3,
                                1e14, 1e16, -1e16, 1e300,  NAN,   INFINITY, -INFINITY};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int k = 0; k < 2000; ++k)
    values.push_back(std::ldexp(u(rng), static_cast<int>(rng() % 60) - 10));
  for (const std::int32_t scale : {1, 100, 1000, 1000000}) {
    for (std::size_t k = 0; k < values.size(); ++k) {
      const Point p{values[k], values[(k * 7 + 3) % values.size()]};
      const Point snapped = Snap_Point(p, scale);
      ASSERT_EQ(Bits(snapped.x), Bits(Snap(p.x, scale))) << p.x << " scale " << scale;
      ASSERT_EQ(Bits(snapped.y), Bits(Snap(p.y, scale))) << p.y << " scale " << scale;
    }
  }
}

// A polygon's envelope is its outer ring's, as Expand grows it point by point: the bounds'
// bits (a zero's sign, a NaN passed over as std::min and std::max pass it), and empty for no
// ring or an empty one.
TEST(Envelopes, AreThoseOfTheOuterRingPointByPoint) {
  using mapengine::detail::Envelope;
  const std::vector<Rings> cases = {
      {},
      {{}},
      {{{2, 3}}},
      {{{0.0, -0.0}, {-0.0, 0.0}, {0.0, -0.0}}},
      {{{1, 1}, {NAN, 5}, {-2, NAN}, {4, -1}}},
      {{{NAN, NAN}, {1, 2}}},
      {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{-50, -50}, {60, 60}, {-50, -50}}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(testing::Message() << "case " << c);
    Envelope expected;
    if (!cases[c].empty()) {
      for (const mapengine::Point& p : cases[c][0]) expected.Expand(p);
    }
    const Envelope e = mapengine::detail::Envelope_Of(cases[c]);
    EXPECT_EQ(e.empty, expected.empty);
    if (e.empty || expected.empty) continue;
    EXPECT_EQ(Bits(e.min_x), Bits(expected.min_x));
    EXPECT_EQ(Bits(e.max_x), Bits(expected.max_x));
    EXPECT_EQ(Bits(e.min_y), Bits(expected.min_y));
    EXPECT_EQ(Bits(e.max_y), Bits(expected.max_y));
  }
}

#ifdef __SIZEOF_INT128__
// The crossings' rounding divides 128-bit integers, estimating the quotient in doubles: next
// to a multiple of a long divisor the estimate lands on the wrong side and must be mended.
TEST(GridUnion, FloorDivisionIsExactNextToEveryMultiple) {
  using mapengine::detail::Floor_Div;
  using mapengine::detail::Int128;
  const Int128 one = 1;
  const Int128 divisors[] = {1, 3, 7, (one << 40) + 7, (one << 75) - 1, (one << 76) + 13};
  const Int128 quotients[] = {0,
                              1,
                              -1,
                              12345,
                              -(one << 30),
                              (one << 37) + 3,
                              (one << 51) - 1,
                              -(one << 51),
                              one << 53,
                              -(one << 60)};
  for (const Int128 d : divisors) {
    for (const Int128 q : quotients) {
      if ((q < 0 ? -q : q) > (one << 126) / d) continue;  // q * d would not fit
      for (const Int128 offset : {Int128{-1}, Int128{0}, Int128{1}, d - 1, d / 2}) {
        if (offset >= d) continue;
        const Int128 n = q * d + offset;
        const Int128 expected = offset < 0 ? q - 1 : q;
        EXPECT_TRUE(Floor_Div(n, d) == expected)
            << "q " << static_cast<double>(q) << " d " << static_cast<double>(d) << " offset "
            << static_cast<double>(offset);
      }
    }
  }
}
#endif

// A polygon grown by squares each shifted one metre from the last keeps every square's
// corners on its two long sides: hundreds of hot pixels in one column (or one row), which
// each edge looks up by column. Folded by the grid union and by GEOS, both ways round.
TEST(GridUnion, AGrowingPolygonsColumnsOfPixelsAreAllMet) {
  if (!kGridUnion) GTEST_SKIP() << "no grid union in this build";
  const double x = 500000, y = 3400000;
  // The grid union's own answer (not handed on to GEOS): nullopt would hide a fault.
  const auto grid = [](const Rings& a, const Rings& b) {
    const std::vector<const Rings*> inputs = {&a, &b};
    std::optional<std::vector<Rings>> united = mapengine::detail::Grid_Union(inputs, 10000);
    std::vector<UnionOutput> out;
    if (!united) return out;
    for (Rings& rings : *united)
      out.push_back({std::move(rings), mapengine::detail::RingValidity::Valid});
    return out;
  };
  for (const bool along_y : {true, false}) {
    SCOPED_TRACE(along_y ? "columns" : "rows");
    const auto turned = [&](Ring ring) {
      for (Point& p : ring) p = along_y ? p : Point{x + (p.y - y), y + (p.x - x)};
      return Closed(ring);
    };
    const auto square = [&](int k) {
      return Rings{
          turned({{x, y + k}, {x + 100, y + k}, {x + 100, y + k + 100}, {x, y + k + 100}})};
    };
    std::vector<UnionOutput> own = {{square(0), mapengine::detail::RingValidity::Valid}};
    std::vector<UnionOutput> geos = own;
    for (int k = 1; k < 150; ++k) {
      own = grid(own[0].rings, square(k));
      geos = Unite({geos[0].rings, square(k)}, nullptr, false, false);
      ASSERT_EQ(own.size(), 1u) << k;
      // Each square's four corners stay, up to the hundredth (then they meet earlier ones).
      if (k == 99) {
        EXPECT_EQ(own[0].rings[0].size(), 4u * 100 + 1);
      }
    }
    EXPECT_EQ(Region(own), Region(geos));
    // Slanted edges over both columns, either way round, ending in the columns between
    // their pixels, meet pixels above and below their own heights there.
    for (const bool reversed : {false, true}) {
      Ring hexagon = {{x - 20, y + 60},  {x, y + 20.5},       {x + 100, y + 40.5},
                      {x + 120, y + 60}, {x + 100, y + 80.5}, {x, y + 95.5}};
      if (reversed) std::reverse(hexagon.begin(), hexagon.end());
      const Rings other = {turned(hexagon)};
      const std::vector<UnionOutput> united = grid(own[0].rings, other);
      ASSERT_FALSE(united.empty());
      EXPECT_EQ(Region(united), Region(Unite({own[0].rings, other}, nullptr, false, false)));
    }
  }
}

// Combs laid across each other cross more often than the grid union takes on (its side rays
// would cost the square of the crossings): the union still comes out as GEOS's.
TEST(GridUnion, CombsCrossingThousandsOfTimesAreStillUnited) {
  const double x = 500000, y = 3400000;
  const auto comb = [&](bool across) {
    // 40 teeth 10 m wide and 820 m long, 20 m apart, on a spine below them; across: the
    // same turned a quarter, so every tooth crosses every other tooth.
    Ring ring = {{0, -20}, {810, -20}, {810, 0}};
    for (int t = 39; t >= 0; --t) {
      const double x0 = 20.0 * t + 10;
      ring.push_back({x0 + 10, 0});
      ring.push_back({x0 + 10, 820});
      ring.push_back({x0, 820});
      ring.push_back({x0, 0});
    }
    ring.push_back({0, 0});
    for (Point& p : ring) p = across ? Point{x + p.y, y + p.x} : Point{x + p.x, y + p.y};
    return Closed(ring);
  };
  const std::vector<Rings> set = {{comb(false)}, {comb(true)}};
  ASSERT_TRUE(Geos_Is_Valid_Polygon(set[0]));
  const std::vector<UnionOutput> own = Unite(set, nullptr, false, true);
  EXPECT_EQ(Region(own), Region(Unite(set, nullptr, false, false)));
  std::size_t holes = 0;
  for (const UnionOutput& p : own) holes += p.rings.size() - 1;
  EXPECT_GT(holes, 1000u);
}

// The crossings between polygons that a measuring's budget charges a union: only edges of
// different polygons count, each proper crossing once, also where one polygon's edges stand
// in a long column sharing one x range (the growing polygon of shifted blocks), and the count
// stops past its limit.
TEST(Crossings, BetweenPolygonsCountEdgesOfDifferentPolygonsOnly) {
  // ta teeth 1 wide and 10 long on a spine below; tb teeth 0.5 wide across all of them, each
  // of whose two long edges crosses both long edges of every tooth of the other: 4 ta tb.
  const auto comb = [](int ta) {
    Ring ring = {{0, -1}};
    for (int i = 0; i < ta; ++i) {
      ring.push_back({2.0 * i, 10});
      ring.push_back({2.0 * i + 1, 10});
      ring.push_back({2.0 * i + 1, 0});
      if (i + 1 < ta) ring.push_back({2.0 * i + 2, 0});
    }
    ring.push_back({2.0 * ta - 1, -1});
    return Closed(ring);
  };
  const auto across = [](int tb, int ta) {
    Ring ring = {{-4, 1}};
    for (int j = 0; j < tb; ++j) {
      const double y = 1 + j;
      ring.push_back({2.0 * ta + 1, y});
      ring.push_back({2.0 * ta + 1, y + 0.5});
      ring.push_back({-3, y + 0.5});
      if (j + 1 < tb) ring.push_back({-3, y + 1});
    }
    ring.push_back({-4, tb + 0.5});
    return Closed(ring);
  };
  Ring column = {{0, 0}};  // a 1000 x 2000 box, its sides in steps of 1
  for (int y = 1; y <= 2000; ++y) column.push_back({0, double(y)});
  for (int y = 2000; y >= 0; --y) column.push_back({1000, double(y)});
  column.push_back({0, 0});
  const Ring bow_tie = Closed({{10, 10}, {20, 20}, {20, 10}, {10, 20}});
  struct Case {
    const char* what;
    std::vector<Rings> polygons;
    std::size_t limit;
    std::size_t crossings;
  };
  const Case cases[] = {
      {"combs of 3 and 2 teeth", {{comb(3)}, {across(2, 3)}}, 1000, 24},
      {"combs of 23 and 8 teeth", {{comb(23)}, {across(8, 23)}}, 5000, 736},
      {"stopped past the limit", {{comb(23)}, {across(8, 23)}}, 100, 101},
      {"a box around both adds none",
       {{comb(3)}, {across(2, 3)}, {Closed({{-10, -10}, {10, -10}, {10, 20}, {-10, 20}})}},
       1000,
       24},
      {"the column crossed by 8 teeth, half of their edges through its vertices",
       {{column}, {across(8, 3)}},
       1000,
       8},
      {"a column of 2000 edges crossed by a box",
       {{column}, {Closed({{-5, 500.5}, {5, 500.5}, {5, 510.5}, {-5, 510.5}})}},
       1000,
       2},
      {"a bow-tie's own crossing is not counted",
       {{bow_tie}, {Closed({{0, 0}, {5, 0}, {5, 5}, {0, 5}})}},
       1000,
       0},
      {"a bow-tie across a box edge",
       {{bow_tie}, {Closed({{15, 0}, {30, 0}, {30, 30}, {15, 30}})}},
       1000,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const Rings*> polygons;
    for (const Rings& p : c.polygons) polygons.push_back(&p);
    EXPECT_EQ(mapengine::detail::Crossings_Between_Up_To(polygons, c.limit), c.crossings);
  }
}

// A polygon's own crossings, swept along either axis: the same count whichever way its edges
// stand in columns.
TEST(Crossings, APolygonsOwnCrossingsAreCountedAlongEitherAxis) {
  const auto crossed_comb = [](int t, bool turned) {
    Ring ring;  // t teeth 1 wide and 1000 long, the spine's last two corners swapped
    const auto add = [&](double u, double v) {
      ring.push_back(turned ? Point{v, u} : Point{u, v});
    };
    for (int i = 0; i < t; ++i) {
      add(2.0 * i, 0), add(2.0 * i, 1000), add(2.0 * i + 1, 1000), add(2.0 * i + 1, 0);
    }
    add(0, -10), add(2.0 * t - 1, -10);
    return Closed(ring);
  };
  Ring star;  // {9/4}: 9 x 3 crossings
  for (int i = 0; i < 9; ++i) {
    const double a = 2 * kPi * ((i * 4) % 9) / 9;
    star.push_back({1000 * std::cos(a), 1000 * std::sin(a)});
  }
  star = Closed(star);
  EXPECT_EQ(mapengine::detail::Crossings_Up_To({star}, 100), 27u);
  EXPECT_EQ(mapengine::detail::Crossings_Up_To({star}, 10), 11u);
  for (const bool turned : {false, true}) {
    EXPECT_EQ(mapengine::detail::Crossings_Up_To({crossed_comb(500, turned)}, 100), 1u) << turned;
  }
}

// The pairs of edges whose ranges overlap, which the guards and budgets count: along the axis
// where fewer overlap, so that a comb standing straight either way has a few per edge and one
// leaning at 45 degrees almost all; all pairs, uncounted, under the limit; every polygon's
// edges together.
TEST(EdgePairs, AreCountedAlongTheSparserAxis) {
  const auto comb = [](int t, double lean, bool turned) {
    Ring ring;  // t teeth 1 wide and 1000 long, 2 apart, on a spine
    const auto add = [&](double u, double v) {
      const Point p{u + lean * v, v};
      ring.push_back(turned ? Point{p.y, p.x} : p);
    };
    for (int i = 0; i < t; ++i) {
      add(2.0 * i, 0), add(2.0 * i, 1000), add(2.0 * i + 1, 1000), add(2.0 * i + 1, 0);
    }
    add(2.0 * t - 1, -10), add(0, -10);
    return Closed(ring);
  };
  using mapengine::detail::Overlapping_Edge_Pairs;
  for (const bool turned : {false, true}) {
    SCOPED_TRACE(turned);
    EXPECT_LT(Overlapping_Edge_Pairs({comb(100, 0, turned)}, 0), 12u * 100);
    // 200 long edges over one another's ranges on both axes, and their short ends as well.
    EXPECT_GE(Overlapping_Edge_Pairs({comb(100, 1, turned)}, 0), 200u * 199 / 2);
    EXPECT_EQ(Overlapping_Edge_Pairs({comb(100, 1, turned)}, 1000000), 402u * 401 / 2);
  }
  const Rings a = {comb(50, 1, false)}, b = {comb(50, 0, true)};
  EXPECT_GE(Overlapping_Edge_Pairs(std::vector<const Rings*>{&a, &b}, 0),
            Overlapping_Edge_Pairs(a, 0) + Overlapping_Edge_Pairs(b, 0));
  EXPECT_NO_THROW(mapengine::detail::Guard_Validity_Test({comb(100, 0, false)}, 2000));
  EXPECT_THROW(mapengine::detail::Guard_Validity_Test({comb(100, 1, false)}, 2000),
               mapengine::TooComplexError);
  EXPECT_THROW(mapengine::detail::Guard_Making_Valid({comb(100, 1, true)}, 2000),
               mapengine::TooComplexError);
}

// Random stars from three grid steps to 3 km across. From a few centimetres up, every
// region is GEOS's. Below, GEOS decides edges that pass exactly through a pixel's corner on
// ordinates scaled in floating point, one ulp off the grid, so an answer may differ there
// by a pixel's worth of area at a few vertices.
TEST(GridUnion, RandomStarsAreGeossRegions) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  int compared = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const double size = std::pow(10.0, -3.5 + 7 * u(rng));
    const double cx = 500000 + u(rng), cy = 3400000 + u(rng);
    const int n = 3 + trial % 9;
    const int m = 3 + (trial / 9) % 9;
    const auto radius = [&](int) { return size * (0.3 + u(rng)); };
    const Ring a = On_Grid(Star(n, cx, cy, radius));
    const double shift = trial % 4 == 0 ? 0 : size * 1.2 * u(rng);  // every fourth concentric
    Ring b = On_Grid(Star(m, cx + shift, cy + shift * (u(rng) - 0.5), radius));
    if (trial % 2 == 1) std::reverse(b.begin(), b.end());
    if (!Geos_Is_Valid_Polygon({a}) || !Geos_Is_Valid_Polygon({b})) continue;
    SCOPED_TRACE("trial " + std::to_string(trial) + ", size " + std::to_string(size));
    std::vector<Rings> set = {{a}, {b}};
    // A third and a fourth polygon in some trials: GEOS unites them pair by pair.
    for (int extra = 0; extra < trial % 3; ++extra) {
      const Ring c = On_Grid(Star(5 + extra, cx - shift, cy + (extra - 0.5) * shift, radius));
      if (!Geos_Is_Valid_Polygon({c})) break;
      set.push_back({c});
    }
    const std::vector<UnionOutput> own = Unite(set, nullptr, false, true);
    const std::vector<UnionOutput> geos = Unite(set, nullptr, false, false);
    if (size >= 0.05) {
      EXPECT_EQ(Region(own), Region(geos));
      ++compared;
    } else {
      const long double pixel = 1e-8L;
      EXPECT_LE(std::fabs(Area(own) - Area(geos)), pixel * static_cast<long double>(n + m + 5));
    }
  }
  EXPECT_GT(compared, 1500);
}

}  // namespace

// Random inserts and erases, ids dense (as the working set hands them out) and spread over
// the whole range, the map growing to thousands and shrinking again: after every step each
// id touched is found exactly when the standard map holds it, with its own object.
TEST(IdMap, AgreesWithAStandardMapThroughInsertsAndErases) {
  for (const std::int32_t span : {64, 5000, INT32_MAX}) {
    std::mt19937 rng(static_cast<std::uint32_t>(span));
    std::uniform_int_distribution<std::int32_t> any_id(1, span);
    IdMap<int> map;
    std::map<std::int32_t, std::shared_ptr<int>> expected;
    std::vector<std::int32_t> touched;
    for (int step = 0; step < 40000; ++step) {
      // Phases of mostly inserting and mostly erasing.
      const bool inserting = (step / 5000) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
      if (inserting) {
        const std::int32_t id = any_id(rng);
        if (expected.count(id) != 0) continue;
        auto value = std::make_shared<int>(step);
        map.Insert(id, value);
        expected.emplace(id, value);
        touched.push_back(id);
      } else if (!touched.empty()) {
        const std::int32_t id = touched[rng() % touched.size()];
        const std::shared_ptr<int> erased = map.Erase(id);
        const auto found = expected.find(id);
        if (found == expected.end()) {
          ASSERT_EQ(erased, nullptr) << "id " << id;
        } else {
          ASSERT_EQ(erased, found->second) << "id " << id;
          expected.erase(found);
        }
      }
      ASSERT_EQ(map.Size(), expected.size());
      if (step % 97 != 0) continue;
      for (const std::int32_t id : touched) {
        const std::shared_ptr<int>* got = map.Find(id);
        const auto want = expected.find(id);
        ASSERT_EQ(got != nullptr, want != expected.end()) << "span " << span << " id " << id;
        if (got != nullptr) {
          ASSERT_EQ(*got, want->second);
        }
      }
    }
    std::map<std::int32_t, std::shared_ptr<int>> walked;
    map.For_Each([&](std::int32_t id, const std::shared_ptr<int>& value) { walked[id] = value; });
    EXPECT_EQ(walked, expected);
    map.Clear();
    EXPECT_EQ(map.Size(), 0U);
    EXPECT_EQ(map.Find(touched.front()), nullptr);
    EXPECT_EQ(map.Erase(touched.front()), nullptr);
  }
}
