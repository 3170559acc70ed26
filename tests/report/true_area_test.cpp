// The true area: a region's area on the CGCS2000 ellipsoid beside the registry's area.
//
// Expected areas come from GeographicLib's command-line tools on the CGCS2000 ellipsoid
// (E="-e 6378137 1/298.257222101"): corners taken back to geographic coordinates with
//   TransverseMercatorProj $E -k 1 -l <central meridian> -r -p 12
// and the geodesic polygon of those corners measured with
//   Planimeter $E -p 12
// The scale distortion is checked against the Gauss–Krüger point scale as well.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/quorvantis.h"
#include "quorvantis/region.h"
#include "support/coor_strings.h"
#include "support/temp_workspace.h"
#include "workspace/forms.h"

namespace quorvantis::testing {
namespace {

constexpr double kM2PerKm2 = 1e6;

class TrueAreaTest : public ::testing::Test {
 protected:
  double True_m2(const std::string& s) { return service_.True_Area_km2(from_utf8(s)) * kM2PerKm2; }
  double Registry_m2(const std::string& s) {
    std::u16string text = from_utf8(s);
    return service_.Area_Calculate_CK(text) * kM2PerKm2;
  }

  TempWorkspace workspace_;
  areaclass service_;
};

// Mean over the square [y0, y0 + 1000] m of k² − 1, k being the Gauss–Krüger point scale
// at distance y from the central meridian, k = 1 + y²/(2R²) + y⁴/(24R⁴), so
// k² − 1 = y²/R² + y⁴/(3R⁴) + O(y⁶/R⁶); R² = M·N, the Gaussian curvature radius at the
// square's latitude (30.7°; it changes by 4e-6 of itself across the figures here).
double Expected_Distortion(double y0) {
  const double a = 6378137;
  const double f = 1 / 298.257222101;
  const double e2 = f * (2 - f);
  const double s = std::sin(30.7 * std::numbers::pi / 180);
  const double w2 = 1 - e2 * s * s;
  const double r2 = (a / std::sqrt(w2)) * (a * (1 - e2) / (w2 * std::sqrt(w2)));
  // Means of y² and y⁴ over [y0, y0 + L] (also for y0 < 0: west of the meridian).
  const double l = 1000;
  const double y1 = y0 + l;
  const double mean_y2 = (y1 * y1 * y1 - y0 * y0 * y0) / (3 * l);
  const double mean_y4 = (std::pow(y1, 5) - std::pow(y0, 5)) / (5 * l);
  return mean_y2 / r2 + mean_y4 / (3 * r2 * r2);
}

// A square of 1 km sides at X 3 400 000 m in zone 38 (central meridian 114°), its western
// edge at `west_easting`. The plane area is exactly 1 km², so plane/true − 1 is the scale
// distortion the true area removes.
struct SquareCase {
  const char* name;
  double west_easting;
  double planimeter_m2;
};

TEST_F(TrueAreaTest, PlaneSquaresLoseTheScaleDistortionOfTheirDistanceFromTheMeridian) {
  const SquareCase cases[] = {
      {"on the central meridian", 500000, 999999.99383},
      {"220 km east (about 1.2e-3)", 720000, 998801.93267},
      {"300 km east (about 2.2e-3)", 800000, 997776.40156},
      {"300 km west: the mirror image", 199000, 997776.40156},
  };
  for (const SquareCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string s = Coor_Str({Rectangle(3400000, c.west_easting, 1000, 1000)});
    const double plane = Registry_m2(s);
    const double truth = True_m2(s);
    ASSERT_EQ(plane, 1e6);
    // Stored corners sit within half a 1e-9° grid step (≤ 0.056 mm) of their place: over
    // 4 km of edges at most 0.23 m².
    EXPECT_NEAR(truth, c.planimeter_m2, 0.25);
    const double y0 = c.west_easting - 500000;
    const double distortion = plane / truth - 1;
    if (y0 == 0) {
      EXPECT_LT(std::abs(distortion), 1e-6) << distortion;
    } else {
      // The grid bound above (2.5e-7) plus the neglected y⁶/R⁶ term (1e-8).
      EXPECT_NEAR(distortion, Expected_Distortion(y0), 5e-7) << distortion;
    }
  }
}

// Near the central meridian the plane and the ellipsoid agree to < 1e-8, so every way of
// combining blocks must give the registry's net area there: blocks united, each excluded
// block's own area taken away.
TEST_F(TrueAreaTest, BlocksAreUnitedAndExcludedBlocksSubtractedByTheirOwnAreas) {
  const PlaneBlock square = Rectangle(3400000, 500000, 1000, 1000);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"an excluded block inside", Coor_Str({square, Rectangle(3400250, 500250, 500, 500, "-1")})},
      {"overlapping included blocks count their overlap once",
       Coor_Str({square, Rectangle(3400500, 500500, 1000, 1000)})},
      {"an excluded block outside is united, then taken out again",
       Coor_Str({square, Rectangle(3402000, 502000, 200, 200, "-1")})},
      {"a sign that is not a number leaves the block included",
       Coor_Str({square, Rectangle(3400500, 501000, 300, 300, "x")})},
      {"sign -0.6 excludes, rounding to -1",
       Coor_Str({square, Rectangle(3400100, 500100, 100, 300, "-0.6")})},
      {"no comma after the last sign",
       Coor_Str({square, Rectangle(3400250, 500250, 500, 500, "-1")}, "", false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const double registry = Registry_m2(c.text);
    EXPECT_NEAR(True_m2(c.text), registry, 1e-6 * registry);
  }
}

TEST_F(TrueAreaTest, GeographicInputGivesTheRegistrysAreaOnTheEllipsoid) {
  // Corners 114°00'–114°01' E, 30°43'–30°44' N: Planimeter gives 2949532.98378 m².
  const std::string square =
      "4,1,114.0000,30.4300,2,114.0100,30.4300,3,114.0100,30.4400,4,114.0000,30.4400,0,0,0,1";
  const std::string triangle = "3,1,114.0020,30.4320,2,114.0040,30.4320,3,114.0030,30.4340,0,0,0,";
  const std::string overlap =
      "4,1,114.0030,30.4330,2,114.0130,30.4330,3,114.0130,30.4430,4,114.0030,30.4430,0,0,0,1";
  EXPECT_NEAR(True_m2("1," + square + ","), 2949532.98378, 0.25);
  for (const std::string& s :
       {"1," + square + ",", "2," + square + "," + triangle + "-1,",
        "2," + square + "," + overlap + ",", "2," + square + "," + overlap}) {
    SCOPED_TRACE(s);
    const double registry = Registry_m2(s);
    EXPECT_NEAR(True_m2(s), registry, 1e-9 * registry);
  }
}

// A figure across the 115.5° boundary of zones 38 and 39, each corner written in its own
// zone (from 115.49° and 115.51° E, 30.70° and 30.71° N, projected and rounded to 1 cm).
// Each corner goes back through the zone its Y names; Planimeter of those corners gives
// 2124100.72239 m².
TEST_F(TrueAreaTest, CornersOfAZoneCrossingFigureGoBackThroughTheirOwnZone) {
  const std::string s =
      "1,4,1,3398662.04,38642752.65,2,3398662.04,39357247.35,3,3399770.87,39357262.08,"
      "4,3399770.87,38642737.92,0,0,0,1,";
  // 6 km of edges: 0.35 m² of grid at most.
  EXPECT_NEAR(True_m2(s), 2124100.72239, 0.4);
}

TEST_F(TrueAreaTest, BlankTextAndOpenFirstBlocksHaveNoAreaAndShowNoMessage) {
  int messages = 0;
  const MessageHandler previous = set_message_handler([&](const std::u16string&) { ++messages; });
  EXPECT_EQ(True_m2("   "), 0);
  EXPECT_EQ(True_m2("1,2,1,3400000.00,38500000.00,2,3400000.00,38501000.00,0,0,0,1,"), 0);
  // A later block of two points has no area of its own and changes nothing.
  const PlaneBlock line{{{3400100, 500100}, {3400900, 500900}}, "-1"};
  EXPECT_NEAR(True_m2(Coor_Str({Rectangle(3400000, 500000, 1000, 1000), line})), 1e6, 1);
  EXPECT_EQ(messages, 0);
  set_message_handler(previous);
}

TEST_F(TrueAreaTest, LeavesNoScratchLayerInTheWorkspace) {
  const std::string s =
      Coor_Str({Rectangle(3400000, 500000, 1000, 1000), Rectangle(3400250, 500250, 10, 10, "-1")});
  True_m2(s);
  (void)describe_region(service_, from_utf8(s));
  for (const std::string& name : Open_Spatial_Database().LayerNames()) {
    EXPECT_NE(name.front(), '~') << name;
  }
}

TEST(TrueAreaErrors, AreTheLibrarysOwn) {
  {
    TempWorkspace no_file(/*create_file=*/false);
    areaclass service;
    try {
      (void)service.True_Area_km2(from_utf8(Coor_Str({Rectangle(3400000, 500000, 10, 10)})));
      FAIL() << "a missing workspace was not reported";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Engine);
      EXPECT_NE(std::string(e.what()).find("AREAXDB.XDB"), std::string::npos) << e.what();
    }
  }
  TempWorkspace workspace;
  areaclass service;
  try {
    (void)service.True_Area_km2(u"1,40000,");
    FAIL() << "a point count beyond 16 bits was not reported";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Overflow);
  }
  std::thread([&] {
    try {
      (void)service.True_Area_km2(u"1,");
      ADD_FAILURE() << "a call from another thread was not refused";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::WrongThread);
    }
  }).join();
}

TEST(TrueAreaCInterface, AnswersTheAreaOrAStatus) {
  TempWorkspace workspace;
  qv_areaclass* obj = nullptr;
  ASSERT_EQ(qv_areaclass_create(&obj), QV_OK);
  const std::string s = Coor_Str({Rectangle(3400000, 800000, 1000, 1000)});
  double km2 = 0;
  ASSERT_EQ(qv_true_area_utf8(obj, s.data(), s.size(), &km2), QV_OK) << qv_last_error(obj);
  EXPECT_NEAR(km2 * kM2PerKm2, 997776.40156, 0.25);

  const std::u16string s16 = from_utf8(s);
  double km2_16 = 0;
  ASSERT_EQ(
      qv_true_area_utf16(obj, reinterpret_cast<const uint16_t*>(s16.data()), s16.size(), &km2_16),
      QV_OK);
  EXPECT_EQ(km2_16, km2);

  EXPECT_EQ(qv_true_area_utf8(obj, "\xff", 1, &km2), QV_BAD_ARGUMENT);
  EXPECT_EQ(km2, -1);
  EXPECT_EQ(qv_true_area_utf8(obj, "1,40000,", 8, &km2), QV_FAILED);
  EXPECT_NE(std::string(qv_last_error(obj)).find("40000"), std::string::npos);
  EXPECT_EQ(qv_true_area_utf8(nullptr, s.data(), s.size(), &km2), QV_BAD_ARGUMENT);
  qv_areaclass_destroy(obj);
}

}  // namespace
}  // namespace quorvantis::testing
