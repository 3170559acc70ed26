// Feature areas (planar, geodesic, valid forms, degenerate polygons), grid snapping and the
// union of layers.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "engine_fixture.h"
#include "mapengine/options.h"

namespace {

using engine_test::Box;
using engine_test::Layer_Area;
using engine_test::Make_Layer;
using engine_test::Ring;
using engine_test::Store;
using engine_test::WorkspaceTest;
using mapengine::Database;

// Gives each test an open database of its own: gtest builds a new fixture object per test, so
// layers and options set through db_ on one object are not those of another test's db_. UnionTest
// derives from it and adds only the merge helper.
class AreaTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    // This override hides the base's SetUp and gtest calls only the most derived one, so the base
    // step has to be called by hand, before the database is opened.
    WorkspaceTest::SetUp();
    OpenOrFail(db_);
  }
  Database db_;
};

TEST_F(AreaTest, PlaneAreasAreThoseOfTheValidPolygon) {
  struct Case {
    const char* what;
    std::vector<Ring> rings;
    double area_m2;  // by hand
  };
  // Every shape goes into the same layer, one feature after another, so a case also shows that
  // earlier features leave its area alone. The figure eight has lobes of 1 (base 2, height 1) and
  // 4 (base 4, height 2) on opposite sides of (1, 1); a signed sum would give 3 in place of 5.
  const Case cases[] = {
      {"1 km square in zone coordinates",
       {{{500000, 3400000}, {501000, 3400000}, {501000, 3401000}, {500000, 3401000}}},
       1e6},
      {"the same square clockwise", {{{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}}}, 1e6},
      {"right triangle, legs 3 and 4", {{{0, 0}, {3, 0}, {0, 4}}}, 6},
      {"L-shape of three unit squares", {{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}}, 3},
      {"a vertex on a straight edge", {{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}}, 4},
      {"square with a hole", {Box(0, 0, 10, 10), Box(2, 2, 4, 4)}, 96},
      {"bow-tie: two unit triangles, not their signed difference",
       {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}},
       2},
      {"figure eight with unequal lobes: 1 + 4",
       {{{0, 0}, {1, 1}, {3, -1}, {3, 3}, {1, 1}, {0, 2}}},
       5},
      {"ring doubling back along an edge: the spike has no area",
       {{{0, 0}, {2, 0}, {2, 2}, {2, 3}, {2, 2}, {0, 2}}},
       4},
      {"two distinct points", {{{0, 0}, {5, 5}}}, 0},
      {"one point repeated", {{{7, 7}, {7, 7}, {7, 7}}}, 0},
      {"three collinear points", {{{0, 0}, {1, 1}, {2, 2}}}, 0},
      {"one point", {{{1, 1}}}, 0},
  };
  mapengine::Layer layer = Make_Layer(db_, "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mapengine::Feature feature = Store(db_, layer, c.rings);
    // The tolerance is relative above 1 m2 and absolute below it: 1e-3 m2 for the square of 1e6,
    // 1e-9 for the degenerate shapes, whose expected area is 0 and would otherwise leave no
    // tolerance at all.
    EXPECT_NEAR(feature.Area(), c.area_m2, 1e-9 * std::max(1.0, c.area_m2));
    // Exact equality of two readings: asking again must return the same double, not merely a close
    // one. A NaN would fail here too, as it never equals itself.
    EXPECT_EQ(feature.Area(), feature.Area());
  }
}

// The guard on self-crossing polygons: {n/k} stars cross themselves n(k - 1) times; past the
// limit the area is refused at once, at the limit it is measured.
TEST_F(AreaTest, PolygonsCrossingThemselvesPastTheLimitAreRefused) {
  // Joins every k-th of n points on a circle of radius 1000 m. The modulo is taken on integers,
  // before the division, so angles stay within one turn. n and k must have no common factor, or
  // the ring would run over a few of the points repeatedly and the crossing count n(k - 1) would
  // not hold.
  const auto star = [](int n, int k) {
    Ring ring;
    for (int i = 0; i < n; ++i) {
      const double a = 2 * M_PI * ((i * k) % n) / n;
      ring.push_back({500000 + 1000 * std::cos(a), 3400000 + 1000 * std::sin(a)});
    }
    return ring;
  };
  mapengine::Layer layer = Make_Layer(db_, "2");
  mapengine::Options options;
  // The limit is 20: {5/2} gives 5 * 1 = 5 and {7/3} gives 7 * 2 = 14, both measured, while {9/4}
  // gives 9 * 3 = 27 and is refused.
  options.most_self_crossings = 5 * 4;  // {5/2}: 5 crossings; {7/3}: 14; {9/4}: 27
  mapengine::Set_Options(db_, options);
  EXPECT_GT(Store(db_, layer, star(5, 2)).Area(), 0);
  EXPECT_GT(Store(db_, layer, star(7, 3)).Area(), 0);
  try {
    (void)Store(db_, layer, star(9, 4)).Area();
    // Reached only if Area() returned. The try block stands in for EXPECT_THROW because the
    // message, which must name the limit in force, is checked as well.
    ADD_FAILURE() << "a star crossing itself 27 times was measured";
  } catch (const mapengine::TooComplexError& e) {
    EXPECT_NE(std::string(e.what()).find("cross one another more than 20 times"),
              std::string::npos);
  }
  // With the default options the same {9/4} star is measured, so the refusal above came from the
  // lowered setting and not from the shape. {301/149} has 301 * 148 = 44548 crossings, which the
  // default limit must still refuse.
  mapengine::Set_Options(db_, mapengine::Options{});
  EXPECT_GT(Store(db_, layer, star(9, 4)).Area(), 0);
  EXPECT_THROW((void)Store(db_, layer, star(301, 149)).Area(), mapengine::TooComplexError);
}

TEST_F(AreaTest, AreaDoesNotDependOnTheStartingVertex) {
  // A simple ring with a reflex corner at (11, 4), of area 29.5 by the shoelace formula. Being
  // concave, it would expose a triangle fan that adds up absolute areas, since that sum changes
  // with the starting vertex.
  const Ring ring = {{10, 0}, {14, 3}, {12, 9}, {11, 4}, {8, 6}, {7, 1}};
  mapengine::Layer layer = Make_Layer(db_, "2");
  const double first = Store(db_, layer, ring).Area();
  // Starts at 1 because the unrotated ring has already given the value to compare with.
  for (std::size_t start = 1; start < ring.size(); ++start) {
    Ring rotated(ring.begin() + static_cast<std::ptrdiff_t>(start), ring.end());
    // For start 2 the order becomes 2, 3, 4, 5, 0, 1: the same cycle entered elsewhere. Its
    // reverse is then stored as well, so both directions are measured for each of these rotations.
    rotated.insert(rotated.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(start));
    EXPECT_NEAR(Store(db_, layer, rotated).Area(), first, 1e-9) << "start " << start;
    Ring reversed(rotated.rbegin(), rotated.rend());
    EXPECT_NEAR(Store(db_, layer, reversed).Area(), first, 1e-9) << "reversed, start " << start;
  }
}

TEST_F(AreaTest, StoredCoordinatesLieOnTheLayersGrid) {
  // Scale 10000: a grid of 0.1 mm.
  mapengine::Layer layer = Make_Layer(db_, "2");
  const mapengine::Feature f = Store(
      db_, layer, Ring{{0.00004, 0.00006}, {1.00004, -0.00003}, {1.00016, 1.23456789}, {0, 1}});
  // Each coordinate goes to the nearest multiple of 0.0001, so 0.00004 becomes 0, 0.00006 becomes
  // 0.0001 and 1.00016 becomes 1.0002. Four points were stored but five are expected, because
  // Rings() gives the ring closed, with its first point repeated at the end.
  const std::vector<mapengine::Point> expected = {
      {0, 0.0001}, {1.0000, 0}, {1.0002, 1.2346}, {0, 1}, {0, 0.0001}};
  const auto rings = f.Rings();
  ASSERT_EQ(rings.size(), 1u);
  ASSERT_EQ(rings[0].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Compared exactly, not within a tolerance: a snapped coordinate must be the very double that
    // the decimal literal denotes, so an error in the last bit fails.
    EXPECT_EQ(rings[0][i].x, expected[i].x) << "point " << i;
    EXPECT_EQ(rings[0][i].y, expected[i].y) << "point " << i;
  }
  // A mode set after the polygon was stored does not change it: still planar, by the
  // shoelace formula on the snapped points.
  layer.SetCoordMode(1);
  // The three terms are the cross products of successive snapped points: 0 * 0 - 1 * 0.0001, then
  // 1 * 1.2346 - 1.0002 * 0, then 1.0002 * 1 - 0 * 1.2346. The closing edge runs along x = 0 and
  // adds nothing. Half the sum is 1.11735.
  EXPECT_NEAR(f.Area(), (-0.0001 + 1.2346 + 1.0002) / 2, 1e-12);
}

// Geodesic areas against GeographicLib's Planimeter on the same ellipsoid.
double Planimeter_Area_m2(const Ring& ring) {
  // The ring is passed as text, one vertex a line, longitude first as -w asks. Planimeter closes
  // the polygon itself, so the first point is not repeated.
  std::ostringstream input;
  // 17 significant digits carry a double through text unchanged; the stream's default of 6 would
  // round 117.01 style coordinates and move the vertices.
  input.precision(17);
  for (const mapengine::Point& p : ring) input << p.x << ' ' << p.y << '\n';
  const engine_test::ToolResult result =
      engine_test::Run_Tool("Planimeter -w -e 6378137 1/298.257222101 -p 12", input.str());
  // A fatal ASSERT needs a function returning void, so this one records the failure and goes on.
  EXPECT_EQ(result.status, 0) << "Planimeter failed: " << result.err;
  std::istringstream in(result.out);
  // If the tool prints nothing, the reads fail and area stays NaN, which no EXPECT_NEAR accepts;
  // an initial 0 could pass for a measured value.
  double points = 0, perimeter = 0, area = NAN;
  in >> points >> perimeter >> area;
  // Planimeter signs the area by the direction of the ring, while the features' areas are expected
  // positive for either direction, so the sign is dropped.
  return std::fabs(area);
}

TEST_F(AreaTest, GeographicAreasAgreeWithPlanimeter) {
  // A missing tool fails the test outright instead of skipping it, and stops before any case runs
  // with no reference value.
  ASSERT_TRUE(engine_test::Have_Tool("Planimeter")) << "install geographiclib-tools";
  struct Case {
    const char* what;
    Ring ring;  // longitude, latitude
  };
  const Case cases[] = {
      {"0.01 degree cell near Beijing", Box(116.39, 39.9, 116.4, 39.91)},
      {"one degree cell", Box(117, 40, 118, 41)},
      {"triangle at high latitude", {{120, 53}, {121.5, 53.2}, {120.2, 53.9}}},
      {"clockwise cell in the southern hemisphere",
       {{150, -34}, {150, -33.5}, {150.5, -33.5}, {150.5, -34}}},
      {"sliver along the equator", Box(100, -0.0001, 100.3, 0.0001)},
  };
  // Mode 1 makes the coordinates degrees, and the scale makes the grid step 1e-9 degree, about 0.1
  // mm on the ground. A planar scale of 10000 would round to 0.0001 degree, roughly 11 m, leaving
  // the equatorial sliver just one step either side of the line.
  mapengine::Layer layer = Make_Layer(db_, "g", 1, 1000000000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double expected = Planimeter_Area_m2(c.ring);
    // One part in a million, plus 1e-3 m2 so that small shapes keep some room. The one degree
    // cell, near 9.5e9 m2, may thus differ by several thousand square metres.
    EXPECT_NEAR(Store(db_, layer, c.ring).Area(), expected, 1e-6 * expected + 1e-3);
  }
  // A self-crossing geographic ring measures its two lobes, which cross at (117.01, 40.01).
  const double lobes = Planimeter_Area_m2({{117, 40}, {117.01, 40.01}, {117, 40.02}}) +
                       Planimeter_Area_m2({{117.02, 40}, {117.02, 40.02}, {117.01, 40.01}});
  // The two lobes are traversed in opposite directions and are nearly equal, so a signed sum would
  // come out close to zero instead of at their total.
  const double bow_tie =
      Store(db_, layer, {{117, 40}, {117.02, 40.02}, {117.02, 40}, {117, 40.02}}).Area();
  EXPECT_NEAR(bow_tie, lobes, 1e-6 * lobes);
}

// ---- union -----------------------------------------------------------------------------

class UnionTest : public AreaTest {
 protected:
  // Merges layer b into a; answers a's features (area, ring count), in storage order.
  std::vector<std::pair<double, std::size_t>> Merge(mapengine::Layer& a, mapengine::Layer& b) {
    // Filled with stray ids beforehand so that the zero counts below prove UnionWith empties both
    // lists; lists that started empty would show nothing.
    mapengine::IdList list_a, list_b;
    list_a.Append(99);
    list_b.Append(98);
    a.UnionWith(a.Id(), b.Id(), list_a, list_b);
    EXPECT_EQ(list_a.Count(), 0);
    EXPECT_EQ(list_b.Count(), 0);
    std::vector<std::pair<double, std::size_t>> features;
    // The ids are read after the merge, because the union replaces what layer a held and ids taken
    // earlier need not name its new polygons.
    const mapengine::IdList ids = a.FeatureIds(mapengine::kPolygonLayer);
    for (std::int32_t id : ids.items()) {
      const mapengine::Feature f = db_.GetFeature(id);
      features.emplace_back(f.Area(), f.Rings().size());
    }
    return features;
  }
};

TEST_F(UnionTest, UnionOfTwoLayersByHand) {
  struct Case {
    const char* what;
    std::vector<Ring> first, second;  // polygons of layer 1 and of the other layer
    double area_m2;                   // of the union, by hand
    std::size_t features;
    std::size_t rings_of_first;  // rings of the first resulting feature
  };
  // A 3 by 3 square with a notch 1 wide and 2 high, open at the top: area 9 - 2 = 7. The 3 by 1
  // bar laid across the opening brings it to 10 and shuts the notch in, giving an outer ring and
  // one hole.
  const Ring u_shape = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  const Case cases[] = {
      {"overlapping squares", {Box(0, 0, 2, 2)}, {Box(1, 1, 3, 3)}, 7, 1, 1},
      {"nested squares", {Box(0, 0, 4, 4)}, {Box(1, 1, 2, 2)}, 16, 1, 1},
      {"the larger one nested around", {Box(1, 1, 2, 2)}, {Box(0, 0, 4, 4)}, 16, 1, 1},
      {"squares sharing an edge", {Box(0, 0, 1, 1)}, {Box(1, 0, 2, 1)}, 2, 1, 1},
      {"squares touching at a corner", {Box(0, 0, 1, 1)}, {Box(1, 1, 2, 2)}, 2, 2, 1},
      {"disjoint squares", {Box(0, 0, 1, 1)}, {Box(5, 5, 6, 6)}, 2, 2, 1},
      {"identical squares", {Box(0, 0, 1, 1)}, {Box(0, 0, 1, 1)}, 1, 1, 1},
      {"a bar closing a U leaves a hole", {u_shape}, {Box(0, 3, 3, 4)}, 10, 1, 2},
      {"a bow-tie becomes its two triangles",
       {{{0, 0}, {2, 2}, {2, 0}, {0, 2}}},
       {Box(10, 10, 11, 11)},
       3,
       3,
       1},
      {"an empty other layer leaves the polygons", {Box(0, 0, 1, 1), Box(3, 0, 4, 1)}, {}, 2, 2, 1},
      {"a degenerate polygon contributes nothing", {Box(0, 0, 1, 1)}, {{{5, 5}, {6, 6}}}, 1, 1, 1},
      {"three in a chain merge into one",
       {Box(0, 0, 2, 1), Box(3, 0, 5, 1)},
       {Box(1, 0, 4, 1)},
       5,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mapengine::Layer a = Make_Layer(db_, "1");
    mapengine::Layer b = Make_Layer(db_, "2");
    // A union can never exceed the sum of its parts, which gives a check independent of the
    // figures by hand: the overlapping squares have parts 4 + 4 = 8 and a union of 7.
    double sum_of_parts = 0;
    for (const Ring& r : c.first) sum_of_parts += Store(db_, a, r).Area();
    for (const Ring& r : c.second) sum_of_parts += Store(db_, b, r).Area();
    const auto features = Merge(a, b);
    // A wrong count ends the test here, since features[0] is read below. Every case in the table
    // expects at least one feature.
    ASSERT_EQ(features.size(), c.features);
    double total = 0;
    for (const auto& [area, rings] : features) total += area;
    EXPECT_NEAR(total, c.area_m2, 1e-9);
    EXPECT_LE(total, sum_of_parts + 1e-9);
    EXPECT_EQ(features[0].second, c.rings_of_first);
    // The other layer keeps its polygons.
    EXPECT_EQ(b.FeatureIds(mapengine::kPolygonLayer).Count(),
              static_cast<std::int32_t>(c.second.size()));
  }
}

TEST_F(UnionTest, RepeatedMergesAccumulateAsAnAreaRequestDoes) {
  // Blocks 2..5 merged one by one into block 1: unit squares at x = 0, 0.5, 1, 5, 5.5.
  mapengine::Layer first = Make_Layer(db_, "1");
  Store(db_, first, Box(0, 0, 1, 1));
  // The merged blocks span 0 to 1.5, 0 to 2, then 5 to 6 and 5 to 6.5 along x. That leaves two
  // features of areas 2 and 1.5, the block at x = 1 overlapping what the earlier merge had already
  // joined.
  const double xs[] = {0.5, 1, 5, 5.5};
  int n = 2;
  for (double x : xs) {
    mapengine::Layer block = Make_Layer(db_, std::to_string(n++));
    Store(db_, block, Box(x, 0, x + 1, 1));
    Merge(first, block);
  }
  EXPECT_EQ(first.FeatureIds(mapengine::kPolygonLayer).Count(), 2);
  EXPECT_NEAR(Layer_Area(db_, first), 2 + 1.5, 1e-9);
}

TEST_F(UnionTest, ResultLiesOnTheFirstLayersGridAndTakesItsMode) {
  mapengine::Layer a = Make_Layer(db_, "1", 0, 10);  // 0.1 m grid
  mapengine::Layer b = Make_Layer(db_, "2");
  Store(db_, a, Box(0, 0, 1, 1));
  // Stored on b's own finer grid first, so 1.5412 and 1.4871 survive until the merge, and it is
  // the union that has to bring them onto a's grid, both to 1.5.
  Store(db_, b, Box(0.5, 0.5, 1.5412, 1.4871));
  Merge(a, b);
  const mapengine::IdList ids = a.FeatureIds(mapengine::kPolygonLayer);
  ASSERT_EQ(ids.Count(), 1);
  for (const auto& ring : db_.GetFeature(ids.Item(0)).Rings()) {
    for (const mapengine::Point& p : ring) {
      // Rounding to whole steps and dividing by the scale must return the identical double, so a
      // point off the 0.1 grid by even one bit is caught.
      EXPECT_EQ(std::nearbyint(p.x * 10) / 10, p.x);
      EXPECT_EQ(std::nearbyint(p.y * 10) / 10, p.y);
    }
  }
  EXPECT_NEAR(Layer_Area(db_, a), 1 + 1.0 * 1.0 - 0.25, 1e-9);  // b snapped to 1.5 x 1.5
}

TEST_F(UnionTest, GeographicUnionMeasuresTheMergedOutline) {
  ASSERT_TRUE(engine_test::Have_Tool("Planimeter")) << "install geographiclib-tools";
  mapengine::Layer a = Make_Layer(db_, "1", 1, 1000000000);
  mapengine::Layer b = Make_Layer(db_, "2", 1, 1000000000);
  Store(db_, a, Box(117, 40, 117.02, 40.02));
  Store(db_, b, Box(117.01, 40.01, 117.03, 40.03));
  Merge(a, b);
  // The outline of two overlapping cells, counterclockwise. (117.02, 40.01) and (117.01, 40.02)
  // are corners of neither cell; they are where the edges cross.
  const double outline = Planimeter_Area_m2({{117, 40},
                                             {117.02, 40},
                                             {117.02, 40.01},
                                             {117.03, 40.01},
                                             {117.03, 40.03},
                                             {117.01, 40.03},
                                             {117.01, 40.02},
                                             {117, 40.02}});
  EXPECT_NEAR(Layer_Area(db_, a), outline, 1e-6 * outline);
}

// What a sequence of merges leaves, bit for bit: every feature's rings and area, in storage
// order, after each merge (each followed by a union of the first layer with itself unless
// `fold_only`).
std::string Merged_Bits(Database& db, const std::vector<std::vector<Ring>>& blocks, int scale,
                        bool fold_only = false) {
  // Every run starts without layers, so nothing stored by the previous setting can enter the
  // string. The options set on the database by the caller stay in force.
  for (const std::string& name : db.LayerNames()) db.Layers().Delete(name);
  mapengine::Layer first = Make_Layer(db, "1", 0, scale);
  for (const Ring& ring : blocks[0]) Store(db, first, ring);
  std::string bits;
  char hex[64];
  const auto add = [&](double v) {
    // %a prints the double's exact binary value in hexadecimal, so comparing the strings compares
    // the numbers without any rounding to hide a difference.
    std::snprintf(hex, sizeof hex, "%a ", v);
    bits += hex;
  };
  mapengine::IdList list_a, list_b;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass asks the same unions again
    for (std::size_t k = 1; k < blocks.size(); ++k) {
      mapengine::Layer block = Make_Layer(db, std::to_string(k + 1), 0, scale);
      for (const Ring& ring : blocks[k]) Store(db, block, ring);
      first.UnionWith(first.Id(), block.Id(), list_a, list_b);
      if (!fold_only) first.UnionWith(first.Id(), first.Id(), list_a, list_b);
      const mapengine::IdList ids = first.FeatureIds(mapengine::kPolygonLayer);
      for (const std::int32_t id : ids.items()) {
        const mapengine::Feature f = db.GetFeature(id);
        add(f.Area());
        for (const auto& r : f.Rings()) {
          bits += "| ";
          for (const mapengine::Point& p : r) add(p.x), add(p.y);
        }
      }
      bits += "\n";
      // Removed after its merge so that the second pass can make a layer of the same name again
      // with the same polygons.
      db.Layers().Delete(block.Name());
    }
  }
  return bits;
}

// Each cache and fast path, and all of them, switched off leave every union and area as the
// reference setting computes them: nested rings (the containment shortcut), small and long
// rings (the validity fast paths), a self-crossing ring, unions asked again (the memories).
TEST_F(UnionTest, EveryOptionLeavesUnionsAndAreasAsTheReferenceSettingHasThem) {
  Ring star;  // 40 points, star-shaped about its centre: the long-ring fast path
  for (int k = 0; k < 40; ++k) {
    const double a = k * 2 * M_PI / 40, r = k % 2 == 0 ? 900 : 700;
    star.push_back({500000 + r * std::cos(a), 3400000 + r * std::sin(a)});
  }
  const Ring bow_tie = {{500000, 3400000}, {500300, 3400300}, {500300, 3400000}, {500000, 3400300}};
  // Only the last block changes the outline: the four before it lie within the first box of
  // 4,000,000 m2. Its first polygon reaches 500 m beyond that box and adds 250,000 m2, and its
  // second stays a separate feature of 250,000 m2.
  const std::vector<std::vector<Ring>> blocks = {
      {Box(499000, 3399000, 501000, 3401000)},
      {Box(499500, 3399500, 499800, 3399800)},  // well inside the first
      {star},
      {{{500100, 3400100}, {500400, 3400150}, {500200, 3400500}}},
      {bow_tie},
      {Box(500900, 3399000, 501500, 3399500), Box(502000, 3399000, 502500, 3399500)},
  };
  using mapengine::Options;
  // Takes a pointer to a bool member, so one helper builds each setting from the defaults with a
  // single switch off, and a mismatch points at that switch.
  const auto with = [](bool Options::*flag) {
    Options options;
    options.*flag = false;
    return options;
  };
  const std::vector<std::pair<const char*, Options>> settings = {
      {"all on", Options{}},
      {"no validity fast paths", with(&Options::validity_fast_paths)},
      {"no containment shortcut", with(&Options::containment_shortcut)},
      {"no containment memory", with(&Options::containment_memory)},
      {"no union memory", with(&Options::union_memory)},
      {"no measure lending", with(&Options::measure_lending)},
      {"no apart unions", with(&Options::apart_unions)},
      {"no mending memory", with(&Options::mending_memory)},
  };
  // The reference is computed anew for each grid, 0.1 mm and 1 m, as snapping to whole metres
  // moves the star's vertices and changes the bits.
  for (const int scale : {10000, 1}) {
    mapengine::Set_Options(db_, Options::Reference());
    const std::string reference = Merged_Bits(db_, blocks, scale);
    // Guards against an empty comparison: if no ring were written at all, every setting would
    // agree with the reference trivially.
    EXPECT_NE(reference.find("| "), std::string::npos);
    for (const auto& [what, options] : settings) {
      SCOPED_TRACE(std::string(what) + ", scale " + std::to_string(scale));
      mapengine::Set_Options(db_, options);
      EXPECT_EQ(Merged_Bits(db_, blocks, scale), reference);
    }
  }
  // Open and close keep the options.
  mapengine::Set_Options(db_, Options::Reference());
  db_.Close();
  OpenOrFail(db_);
  // The reference setting has this switch off, so finding it on after reopening would mean the
  // options had gone back to their defaults.
  EXPECT_FALSE(mapengine::Options_Of(db_).union_memory);
  mapengine::Set_Options(db_, Options{});
}

// A fold of blocks most of which lie apart, as many-block regions have them: the unions that
// keep the layer's polygons as they are leave what whole unions leave, bit for bit, also past
// the blocks scanned (the grid of cells), where envelopes only touch, where a block lies in
// another's hole or over many cells, and after an invalid or a degenerate block.
TEST_F(UnionTest, FoldsOfBlocksApartLeaveWhatWholeUnionsLeave) {
  std::vector<std::vector<Ring>> blocks;
  // Boxes at a pitch of 2000 m and at most 1059 m wide, so no two of these sixty touch. The width
  // grows by 1 m with each k, which gives every box its own area and makes a mix-up visible in the
  // bits.
  for (int k = 0; k < 60; ++k) {
    const int row = k / 8;  // eight boxes a row
    const double x = 500000 + (k % 8) * 2000, y = 3400000 + row * 2000;
    blocks.push_back({Box(x, y, x + 1000 + k, y + 1000)});
  }
  // Computes the iterator afresh at each call, because an insert may move the vector's storage and
  // invalidate older ones. Positions count the blocks inserted before, so the order of the inserts
  // below matters.
  const auto at = [&](int k) { return blocks.begin() + k; };
  blocks.insert(at(5), {Box(501000 + 5, 3400000, 501500, 3400400)});  // touches block 0
  blocks.insert(at(20), {Box(497000, 3397000, 499000, 3399000),
                         Box(497500, 3397500, 498500, 3398500)});  // a hole
  blocks.insert(at(22), {Box(497800, 3397800, 498200, 3398200)});  // in that hole
  blocks.insert(
      at(30),
      {{{480000, 3380000}, {480300, 3380300}, {480300, 3380000}, {480000, 3380300}}});  // a bow-tie
  blocks.insert(at(40), {{{470000, 3370000}, {470000, 3370000}, {470000, 3370000}}});
  blocks.insert(at(45), {Box(400000, 3300000, 460000, 3360000)});  // over many cells
  // Overlaps the first four boxes of the bottom row, x from 500500 to 507500, and stops below the
  // next row at y = 3402000. The last merge of the pass therefore has to join polygons that had
  // been kept apart until then.
  blocks.push_back({Box(500500, 3400500, 507500, 3401500)});       // over several blocks
  mapengine::Options apart_off;
  apart_off.apart_unions = false;
  mapengine::Set_Options(db_, mapengine::Options::Reference());
  // Without the self-unions each merge works directly on what the one before it left. The 67
  // blocks give 66 merges a pass, so the string holds 132 lines.
  const std::string reference = Merged_Bits(db_, blocks, 10000, /*fold_only=*/true);
  for (const mapengine::Options& options : {mapengine::Options{}, apart_off}) {
    mapengine::Set_Options(db_, options);
    EXPECT_EQ(Merged_Bits(db_, blocks, 10000, /*fold_only=*/true), reference);
  }
  mapengine::Set_Options(db_, mapengine::Options{});
}

TEST_F(UnionTest, LayerIdsMustNameTheLayers) {
  mapengine::Layer a = Make_Layer(db_, "1");
  mapengine::Layer b = Make_Layer(db_, "2");
  mapengine::IdList list_a, list_b;
  EXPECT_THROW(a.UnionWith(b.Id(), b.Id(), list_a, list_b), mapengine::Error);
  EXPECT_THROW(a.UnionWith(a.Id(), 123456, list_a, list_b), mapengine::Error);
  // The id is kept before the layer goes, to check that an id which was valid once is refused like
  // one that never named a layer.
  const std::int32_t gone = b.Id();
  db_.Layers().Delete("2");
  EXPECT_THROW(a.UnionWith(a.Id(), gone, list_a, list_b), mapengine::Error);
}

// Subtraction: the union of the first layer's polygons less that of the other's.
TEST_F(UnionTest, SubtractionLeavesWhatLiesOutsideTheOtherLayer) {
  struct Case {
    const char* what;
    std::vector<Ring> kept, cut;
    double area_m2;  // by hand
    std::size_t features;
    std::size_t rings_of_first;
  };
  // The overlapping cuts are 2 by 2 and a unit square inside it: 16 - 4 = 12, where subtracting
  // each in turn by area would give 11. The cut across removes a 4 by 1 band and leaves pieces of
  // 4 and 8.
  const Case cases[] = {
      {"a hole inside", {Box(0, 0, 4, 4)}, {Box(1, 1, 2, 2)}, 15, 1, 2},
      {"a cut sticking out takes only what it covers",
       {Box(0, 0, 4, 4)},
       {Box(3, 1, 6, 2)},
       15,
       1,
       1},
      {"overlapping cuts take their union once",
       {Box(0, 0, 4, 4)},
       {Box(1, 1, 3, 3), Box(2, 2, 3, 3)},
       12,
       1,
       2},
      {"a cut across splits the polygon", {Box(0, 0, 4, 4)}, {Box(-1, 1, 5, 2)}, 12, 2, 1},
      {"overlapping kept polygons are united first",
       {Box(0, 0, 2, 2), Box(1, 1, 3, 3)},
       {Box(5, 5, 6, 6)},
       7,
       1,
       1},
      {"nothing to cut", {Box(0, 0, 1, 1)}, {}, 1, 1, 1},
      {"a cut covering everything", {Box(1, 1, 2, 2)}, {Box(0, 0, 4, 4)}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mapengine::Layer kept = Make_Layer(db_, "~kept");
    mapengine::Layer cut = Make_Layer(db_, "~cut");
    for (const Ring& ring : c.kept) Store(db_, kept, ring);
    for (const Ring& ring : c.cut) Store(db_, cut, ring);
    // Changes the kept layer in place; the results below are read from it, not from a new layer.
    kept.SubtractLayer(cut.Id());
    const mapengine::IdList ids = kept.FeatureIds(mapengine::kPolygonLayer);
    EXPECT_EQ(static_cast<std::size_t>(ids.Count()), c.features);
    EXPECT_NEAR(Layer_Area(db_, kept), c.area_m2, 1e-9);
    // The cut that covers everything leaves no feature, so there is no first one whose rings could
    // be counted.
    if (ids.Count() > 0) {
      EXPECT_EQ(db_.GetFeature(ids.Item(0)).Rings().size(), c.rings_of_first);
    }
  }
  mapengine::Layer a = Make_Layer(db_, "1");
  // A layer cannot be subtracted from itself: that is refused with an error rather than answered
  // with an empty layer, as is an id that names no layer.
  EXPECT_THROW(a.SubtractLayer(a.Id()), mapengine::Error);
  EXPECT_THROW(a.SubtractLayer(123456), mapengine::Error);
}

}  // namespace
