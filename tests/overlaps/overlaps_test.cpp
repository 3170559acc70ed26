// The overlap check on cases with exact answers: the areas come from GeographicLib (geodesic
// polygons through densely followed edges), independently of the check's own way of
// measuring.
#include "quorvantis/overlaps.h"

#include <gtest/gtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <GeographicLib/TransverseMercator.hpp>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using quorvantis::find_overlaps;
using quorvantis::OverlapOptions;
using quorvantis::OverlapResult;

constexpr double kA = 6378137.0;
constexpr double kF = 1 / 298.257222101;

struct EN {
  double e, n;  // easting with its 500 000 m, northing
};

// A block of a plane string in `zone`: corners (easting, northing).
std::string Plane_Block(int zone, const std::vector<EN>& corners, int sign = 1) {
  std::string text = std::to_string(corners.size()) + ",";
  char buffer[96];
  for (std::size_t i = 0; i < corners.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%zu,%.4f,%.4f,", i + 1, corners[i].n,
                  zone * 1e6 + corners[i].e);
    text += buffer;
  }
  return text + "0,0,0," + std::to_string(sign) + ",";
}

std::vector<EN> Box(double e0, double n0, double e1, double n1) {
  return {{e0, n0}, {e1, n0}, {e1, n1}, {e0, n1}};
}

std::string Region(const std::vector<std::string>& blocks) {
  std::string text = std::to_string(blocks.size()) + ",";
  for (const std::string& b : blocks) text += b;
  return text;
}

std::string Plane_Box(int zone, double e0, double n0, double e1, double n1) {
  return Region({Plane_Block(zone, Box(e0, n0, e1, n1))});
}

// DDD.MMSSssss of whole seconds.
std::string Dms(int degrees, int minutes, int seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d.%02d%02d", degrees, minutes, seconds);
  return buffer;
}

double Deg(int degrees, int minutes, int seconds) {
  return degrees + minutes / 60.0 + seconds / 3600.0;
}

struct LonLat {
  int lon_d, lon_m, lon_s, lat_d, lat_m, lat_s;
};

std::string Geographic_Box(const LonLat& low, const LonLat& high) {
  const std::string x0 = Dms(low.lon_d, low.lon_m, low.lon_s);
  const std::string x1 = Dms(high.lon_d, high.lon_m, high.lon_s);
  const std::string y0 = Dms(low.lat_d, low.lat_m, low.lat_s);
  const std::string y1 = Dms(high.lat_d, high.lat_m, high.lat_s);
  return "1,4,1," + x0 + "," + y0 + ",2," + x1 + "," + y0 + ",3," + x1 + "," + y1 + ",4," + x0 +
         "," + y1 + ",0,0,0,1,";
}

// The geodesic polygon through the points (longitude, latitude).
double Geodesic_Area(const std::vector<std::pair<double, double>>& lon_lat) {
  const GeographicLib::Geodesic geod(kA, kF);
  GeographicLib::PolygonArea polygon(geod);
  for (const auto& [lon, lat] : lon_lat) polygon.AddPoint(lat, lon);
  double perimeter = 0;
  double area = 0;
  polygon.Compute(false, true, perimeter, area);
  return std::fabs(area);
}

// The area on the ellipsoid of a figure of a Gauss–Krüger plane (central meridian `lon0`):
// its edges followed in 1 m steps back onto the ellipsoid.
double Plane_Figure_Area(double lon0, const std::vector<EN>& corners) {
  const GeographicLib::TransverseMercator tm(kA, kF, 1);
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const EN a = corners[i];
    const EN b = corners[(i + 1) % corners.size()];
    const int steps = static_cast<int>(std::ceil(std::hypot(b.e - a.e, b.n - a.n)));
    for (int s = 0; s < steps; ++s) {
      const double t = static_cast<double>(s) / steps;
      double lat = 0;
      double lon = 0;
      tm.Reverse(lon0, a.e - 500000 + t * (b.e - a.e), a.n + t * (b.n - a.n), lat, lon);
      points.emplace_back(lon, lat);
    }
  }
  return Geodesic_Area(points);
}

// Zone 38 (central meridian 114°E): a 1 km square on the meridian, about 29.8°N.
constexpr int kZone = 38;
const std::string kSquare = Plane_Box(kZone, 500000, 3300000, 501000, 3301000);

OverlapResult Check(const std::vector<std::string>& registry) {
  return find_overlaps(registry, nullptr, OverlapOptions{});
}

TEST(Overlaps, PlaneCasesWithKnownAreas) {
  // Near the meridian the scale differs from 1 by less than 3e-8 over these figures.
  const std::string with_hole =
      Region({Plane_Block(kZone, Box(500000, 3300000, 501000, 3301000)),
              Plane_Block(kZone, Box(500100, 3300100, 500900, 3300900), -1)});
  const struct Case {
    const char* name;
    std::string first, second;
    double area_m2;  // 0: no overlap
    double first_share, second_share;
  } cases[] = {
      {"half over", kSquare, Plane_Box(kZone, 500500, 3300000, 501500, 3301000), 500000, 0.5, 0.5},
      {"a shared edge", kSquare, Plane_Box(kZone, 501000, 3300000, 502000, 3301000), 0, 0, 0},
      {"a shared corner", kSquare, Plane_Box(kZone, 501000, 3301000, 502000, 3302000), 0, 0, 0},
      {"apart", kSquare, Plane_Box(kZone, 503000, 3300000, 504000, 3301000), 0, 0, 0},
      {"one inside the other", kSquare, Plane_Box(kZone, 500200, 3300200, 500400, 3300400), 40000,
       0.04, 1},
      {"the same region", kSquare, kSquare, 1e6, 1, 1},
      {"inside the excluded block", with_hole, Plane_Box(kZone, 500200, 3300200, 500400, 3300400),
       0, 0, 0},
      {"half over the excluded block's edge", with_hole,
       Plane_Box(kZone, 499950, 3300400, 500150, 3300600), 20000, 20000 / 360000.0, 0.5},
      {"below the least area", kSquare, Plane_Box(kZone, 500999.995, 3300000, 501500, 3300001), 0,
       0, 0},
      {"just above it", kSquare, Plane_Box(kZone, 500999.98, 3300000, 501500, 3300001), 0.02,
       0.02 / 1e6, 0.02 / 500.02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OverlapResult result = Check({c.first, c.second});
    EXPECT_TRUE(result.failures.empty());
    if (c.area_m2 == 0) {
      EXPECT_TRUE(result.overlaps.empty());
      continue;
    }
    ASSERT_EQ(result.overlaps.size(), 1U);
    const quorvantis::Overlap& o = result.overlaps[0];
    EXPECT_EQ(o.first, 0U);
    EXPECT_EQ(o.second, 1U);
    EXPECT_NEAR(o.area_m2, c.area_m2, c.area_m2 * 1e-7 + 1e-6);
    EXPECT_NEAR(o.first_share, c.first_share, 1e-7);
    EXPECT_NEAR(o.second_share, c.second_share, 1e-7);
  }
}

// The same ground written in zone 39's plane: a 400 m square inside a 1 km one of zone 38,
// both 145 km from their meridians, across the boundary at 115.5°E.
TEST(Overlaps, AcrossTheBoundaryOfZones38And39) {
  const GeographicLib::TransverseMercator tm(kA, kF, 1);
  double x = 0;
  double n = 0;
  tm.Forward(114, 30, 115.499, x, n);  // just west of the boundary, in zone 38
  const double e38 = std::round(500000 + x);
  const double n38 = std::round(n);
  const std::string outer = Plane_Box(38, e38 - 500, n38 - 500, e38 + 1500, n38 + 500);
  // The inner square's corners in zone 39, straddling the boundary on the ground.
  tm.Forward(117, 30, 115.5, x, n);
  const double e39 = std::round(500000 + x);
  const double n39 = std::round(n);
  const std::vector<EN> inner_corners = Box(e39 - 200, n39 - 200, e39 + 200, n39 + 200);
  const std::string inner = Region({Plane_Block(39, inner_corners)});
  const double inner_area = Plane_Figure_Area(117, inner_corners);

  for (const auto& [registry, inner_index] :
       {std::pair{std::vector<std::string>{outer, inner}, 1U},
        std::pair{std::vector<std::string>{inner, outer}, 0U}}) {
    const OverlapResult result = Check(registry);
    ASSERT_EQ(result.overlaps.size(), 1U);
    const quorvantis::Overlap& o = result.overlaps[0];
    EXPECT_NEAR(o.area_m2, inner_area, inner_area * 1e-7);
    EXPECT_NEAR(inner_index == 1 ? o.second_share : o.first_share, 1, 1e-7);
  }
  // The same corners in both zones: one region on the ground, less what the edges, straight
  // in different planes, leave apart (below 1e-6 of it).
  std::vector<EN> in38;
  for (const EN& c : inner_corners) {
    double lat = 0;
    double lon = 0;
    tm.Reverse(117, c.e - 500000, c.n, lat, lon);
    tm.Forward(114, lat, lon, x, n);
    in38.push_back({500000 + x, n});
  }
  const OverlapResult same = Check({Region({Plane_Block(38, in38)}), inner});
  ASSERT_EQ(same.overlaps.size(), 1U);
  EXPECT_NEAR(same.overlaps[0].first_share, 1, 1e-6);
  EXPECT_NEAR(same.overlaps[0].second_share, 1, 1e-6);
}

TEST(Overlaps, GeographicRegions) {
  // 114°E to 114°00'36", 30°N to 30°00'36", and the same 18" further north.
  const std::string a = Geographic_Box({114, 0, 0, 30, 0, 0}, {114, 0, 36, 30, 0, 36});
  const std::string b = Geographic_Box({114, 0, 0, 30, 0, 18}, {114, 0, 36, 30, 0, 54});
  const double lon1 = Deg(114, 0, 36);
  const double shared = Geodesic_Area({{114, Deg(30, 0, 18)},
                                       {lon1, Deg(30, 0, 18)},
                                       {lon1, Deg(30, 0, 36)},
                                       {114, Deg(30, 0, 36)}});
  const double a_area =
      Geodesic_Area({{114, 30}, {lon1, 30}, {lon1, Deg(30, 0, 36)}, {114, Deg(30, 0, 36)}});
  // Geographic points are drawn in the plane on its 0.1 mm grid: 3e-7 of a square kilometre.
  const OverlapResult result = Check({a, b});
  ASSERT_EQ(result.overlaps.size(), 1U);
  EXPECT_NEAR(result.overlaps[0].area_m2, shared, shared * 3e-7);
  EXPECT_NEAR(result.overlaps[0].first_share, shared / a_area, 3e-7);

  // A plane square of zone 38 round the geographic one: it covers it whole.
  const GeographicLib::TransverseMercator tm(kA, kF, 1);
  double x = 0;
  double n = 0;
  tm.Forward(114, 30, 114, x, n);
  const double n0 = std::floor(n) - 200;
  const std::string plane = Plane_Box(38, 499800, n0, 501500, n0 + 1500);
  const OverlapResult mixed = Check({plane, a});
  ASSERT_EQ(mixed.overlaps.size(), 1U);
  EXPECT_NEAR(mixed.overlaps[0].area_m2, a_area, a_area * 3e-7);
  EXPECT_NEAR(mixed.overlaps[0].second_share, 1, 1e-7);
}

TEST(Overlaps, EllipsoidAreaFarFromTheMeridian) {
  // 2 km squares 150 km (a 3° zone's edge) and 300 km (a 6° zone's) east of the meridian,
  // at 30° and 50° of latitude.
  const GeographicLib::TransverseMercator tm(kA, kF, 1);
  for (const double offset : {150000.0, 300000.0}) {
    for (const double lat : {30.0, 50.0}) {
      double x = 0;
      double n = 0;
      tm.Forward(0, lat, 0, x, n);
      const std::vector<EN> corners = Box(500000 + offset, n, 502000 + offset, n + 2000);
      quorvantis::PlanePolygon polygon(1);
      for (const EN& c : corners) polygon[0].push_back({c.e, c.n});
      polygon[0].push_back(polygon[0][0]);
      const double expected = Plane_Figure_Area(0, corners);
      // The scale's series leaves 1e-9 at 150 km, 1e-8 at 300 km.
      EXPECT_NEAR(quorvantis::ellipsoid_area_m2({polygon}), expected,
                  expected * (offset > 200000 ? 1e-8 : 1e-9))
          << offset << " m east at " << lat << "°";
    }
  }
}

TEST(Overlaps, UnreadableRegionsAreReportedAndTheRestCompared) {
  const std::string half = Plane_Box(kZone, 500500, 3300000, 501500, 3301000);
  const OverlapResult result = Check({"1,3,1,abc", "", kSquare, "-1,",
                                      "1,2,1,3300000,38500000,2,3300000,38501000,0,0,0,1,", half});
  ASSERT_EQ(result.failures.size(), 3U);
  EXPECT_EQ(result.failures[0].index, 0U);
  EXPECT_EQ(result.failures[1].index, 3U);
  EXPECT_NE(result.failures[1].reason.find("negative"), std::string::npos);
  EXPECT_EQ(result.failures[2].index, 4U);
  ASSERT_EQ(result.overlaps.size(), 1U);
  EXPECT_EQ(result.overlaps[0].first, 2U);
  EXPECT_EQ(result.overlaps[0].second, 5U);
}

// A comb of long thin teeth leaning at 45 degrees: every long edge's ranges overlap almost
// every other's, the work of GEOS's validity test and overlay grows with the square of the
// edges. Past the engine's guards the region is refused, naming the block, and the rest is
// compared; under them, as the same blocks laid apart, it is compared.
std::vector<EN> Leaning_Comb(double e0, double n0, int teeth) {
  std::vector<EN> points;
  for (int k = 0; k < teeth; ++k) {
    const double e = e0 + 2.0 * k;
    points.insert(points.end(),
                  {{e, n0}, {e + 2000, n0 + 2000}, {e + 2001, n0 + 2000}, {e + 1, n0}});
  }
  points.push_back({e0 + 2.0 * teeth + 2000, n0 - 10});
  points.push_back({e0 - 10, n0 - 10});
  return points;
}

TEST(Overlaps, RegionsPastTheGuardsOnCostAreRefusedNamingTheBlock) {
  const std::string square = Plane_Box(kZone, 500000, 3300000, 501000, 3301000);
  const std::string comb = Plane_Block(kZone, Leaning_Comb(500000, 3300000, 1000));  // 4e6 pairs
  const std::string small = Plane_Block(kZone, Leaning_Comb(500000, 3300000, 60));
  const std::string apart = Plane_Block(kZone, Leaning_Comb(520000, 3300000, 60));
  // Two combs whose teeth interleave: each passes its validity test, their overlay is past
  // its charge (1.4e6 pairs against 64 × 16 384).
  const std::string interleaved = Region({Plane_Block(kZone, Leaning_Comb(500000, 3300000, 300)),
                                          Plane_Block(kZone, Leaning_Comb(500001, 3300000, 300))});
  const OverlapResult result = Check(
      {Region({comb}), square, Region({small, apart}), Region({small, small, small}), interleaved});
  ASSERT_EQ(result.failures.size(), 2U);
  EXPECT_EQ(result.failures[1].index, 4U);
  EXPECT_NE(result.failures[1].reason.find("the overlay of the region's blocks of 2404 points"),
            std::string::npos)
      << result.failures[1].reason;
  EXPECT_EQ(result.failures[0].index, 0U);
  EXPECT_NE(result.failures[0].reason.find("block 1 of 1: a polygon (its validity test) of 4002 "
                                           "points has "),
            std::string::npos)
      << result.failures[0].reason;
  EXPECT_NE(result.failures[0].reason.find("past the limit of 3000000"), std::string::npos);
  ASSERT_EQ(result.overlaps.size(), 3U);
}

TEST(Overlaps, NewRegionsAgainstTheRegistry) {
  const std::vector<std::string> registry = {Plane_Box(kZone, 503000, 3300000, 504000, 3301000),
                                             kSquare,
                                             Plane_Box(kZone, 500500, 3300500, 501500, 3301500)};
  const std::vector<std::string> fresh = {Plane_Box(kZone, 500500, 3300000, 501500, 3301000)};
  OverlapOptions options;
  options.shapes = true;
  options.jobs = 2;
  const OverlapResult result = find_overlaps(registry, &fresh, options);
  ASSERT_EQ(result.overlaps.size(), 2U);
  EXPECT_EQ(result.overlaps[0].first, 0U);
  EXPECT_EQ(result.overlaps[0].second, 1U);
  EXPECT_NEAR(result.overlaps[0].area_m2, 500000, 0.05);
  EXPECT_EQ(result.overlaps[1].second, 2U);
  EXPECT_NEAR(result.overlaps[1].area_m2, 500000, 0.05);
  // The shape: the shared rectangle, on the ellipsoid about 114.005°E.
  ASSERT_EQ(result.overlaps[0].shape.size(), 1U);
  const auto& ring = result.overlaps[0].shape[0][0];
  EXPECT_EQ(ring.size(), 5U);
  for (const quorvantis::GeoPoint& p : ring) {
    EXPECT_GT(p.longitude_deg, 114.004);
    EXPECT_LT(p.longitude_deg, 114.011);
  }
}

}  // namespace
