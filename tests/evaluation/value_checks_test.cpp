// Values no region can have: found by block, point and field; values at the edge of what a
// region can have are not.
#include "evaluation/value_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/error.h"
#include "quorvantis/value_checks.h"
#include "support/coor_strings.h"

namespace quorvantis {
namespace {

using testing::Coor_Str;
using testing::PlaneBlock;
using testing::Rectangle;
using Kind = ValueProblemKind;

// One problem, as (kind, block, point, field).
struct Found {
  Kind kind;
  int block, point;
  long long field;
  bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* os) {
  *os << "{kind " << static_cast<int>(f.kind) << ", block " << f.block << ", point " << f.point
      << ", field " << f.field << "}";
}

std::vector<Found> Problems(const std::string& text) {
  std::vector<Found> found;
  for (const ValueProblem& p : check_region_values(from_utf8(text))) {
    found.push_back({p.kind, p.block, p.point, p.field});
  }
  return found;
}

// A one-point-per-line geographic block: "n,1,lon,lat,...,0,0,0,1,".
std::string Geographic(const std::vector<std::pair<std::string, std::string>>& corners) {
  std::string s = "1," + std::to_string(corners.size());
  int n = 1;
  for (const auto& [lon, lat] : corners) s += "," + std::to_string(n++) + "," + lon + "," + lat;
  return s + ",0,0,0,1,";
}

TEST(ValueChecks, PlaneValuesAtTheLimitsPassAndBeyondThemAreNamed) {
  // Fields of a one-block string: 1 block count, 2 point count, then per point number, X, Y:
  // point 1's X is field 4, its Y field 5; point 3's X field 10.
  struct Case {
    const char* what;
    PlaneBlock block;
    std::vector<Found> expected;
  };
  const double pole = kPoleNorthingM;
  const double zone3 = 3 * kEquatorDegreeM;  // a 3° zone's width at the equator
  const double zone6 = 6 * kEquatorDegreeM;
  const std::vector<Case> cases = {
      {"1 km² in zone 38", Rectangle(3400000, 500000, 1000, 1000), {}},
      {"northing at the pole", Rectangle(pole - 1000.005, 500000, 1000, 1000), {}},
      {"northing beyond the pole",
       Rectangle(pole - 999, 500000, 1000, 1000),
       {{Kind::NorthingBeyondPole, 1, 3, 10}, {Kind::NorthingBeyondPole, 1, 4, 13}}},
      // (a first northing below 360 would make the string geographic)
      {"southern northing beyond the pole",
       {{{3400000, 500000}, {-pole - 1, 500000}, {-pole - 1, 501000}}},
       {{Kind::NorthingBeyondPole, 1, 2, 7}, {Kind::NorthingBeyondPole, 1, 3, 10}}},
      {"easting a 3° zone's width east", Rectangle(3400000, 500000 + zone3 - 1000, 1000, 999), {}},
      {"easting beyond it",
       Rectangle(3400000, 500000 + zone3 - 1000, 1000, 1001),
       {{Kind::EastingOutsideZone, 1, 2, 8}, {Kind::EastingOutsideZone, 1, 3, 11}}},
      {"easting beyond it to the west",
       Rectangle(3400000, 500000 - zone3 - 1, 1000, 1000),
       {{Kind::EastingOutsideZone, 1, 1, 5}, {Kind::EastingOutsideZone, 1, 4, 14}}},
      {"a 6° zone is twice as wide",
       Rectangle(3400000, 500000 + zone6 - 1000, 1000, 999, "1", 20),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Problems(Coor_Str({c.block})), c.expected);
  }
}

TEST(ValueChecks, TheIssuesYFarBeyondItsZoneIsNamedWithBlockPointAndField) {
  // Y = 389 000 000.00: zone 38, easting 9 000 000 m; the area measures 1 km² regardless.
  const std::string text =
      "1,4,1,3400000.00,389000000.00,2,3400000.00,389001000.00,3,3401000.00,389001000.00,"
      "4,3401000.00,389000000.00,0,0,0,1,";
  const std::vector<ValueProblem> problems = check_region_values(from_utf8(text));
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0].kind, Kind::EastingOutsideZone);
  EXPECT_EQ(problems[0].message,
            "block 1, point 1 (field 5): easting 9000000.00 m of zone 38 lies 8500000.00 m from "
            "the central meridian, more than the zone's width of 3.0° (333958.47 m at the "
            "equator)");
  try {
    require_region_values(from_utf8(text));
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(std::string(e.what()),
              problems[0].message + " (and 3 more values no region can have)");
  }
  EXPECT_NO_THROW(require_region_values(from_utf8(Coor_Str({Rectangle(3400000, 500000, 10, 10)}))));
}

TEST(ValueChecks, FieldsAreCountedAcrossBlocksAndZonesTakeTheFirstPointsWidth) {
  // Block 1 (three points) spans fields 2..15, so block 2 begins at field 16. Zone 38 read in
  // the 6° width of the first point's zone 20 lies at 225°.
  PlaneBlock triangle = Rectangle(3400000, 500000, 1000, 1000, "1", 20);
  triangle.corners.pop_back();
  PlaneBlock far = Rectangle(3400000, 500000, 1000, 1000, "-1", 38);
  far.corners[1].first = 20000000;  // and point 2 beyond the pole
  const std::vector<Found> found = Problems(Coor_Str({triangle, far}));
  EXPECT_THAT(found, ::testing::ElementsAre(Found{Kind::ZoneBeyond180, 2, 1, 19},
                                            Found{Kind::NorthingBeyondPole, 2, 2, 21},
                                            Found{Kind::ZoneBeyond180, 2, 2, 22},
                                            Found{Kind::ZoneBeyond180, 2, 3, 25},
                                            Found{Kind::ZoneBeyond180, 2, 4, 28}));
  // Blocks the text no longer holds are not read, and their points not checked.
  EXPECT_TRUE(Problems("3," + Coor_Str({Rectangle(3400000, 500000, 10, 10)}).substr(2)).empty());
  EXPECT_TRUE(Problems("").empty());
}

TEST(ValueChecks, GeographicValuesOffTheGlobeAndBlocksAcross180AreNamed) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Found> expected;
  };
  const std::vector<Case> cases = {
      {"a block in range",
       Geographic({{"116.3000", "39.3000"}, {"116.4000", "39.3000"}, {"116.4000", "39.4000"}}),
       {}},
      {"the limits themselves",
       Geographic({{"180.0000", "90.0000"}, {"179.0000", "-90.0000"}, {"100.0000", "0.0000"}}),
       {}},
      {"longitude beyond 180° and latitude beyond 90°",
       Geographic({{"181.0000", "39.3000"}, {"116.4000", "90.0001"}, {"116.4000", "39.4000"}}),
       {{Kind::LongitudeOutOfRange, 1, 1, 4}, {Kind::LatitudeOutOfRange, 1, 2, 8}}},
      {"a block across ±180°: the edge from point 2 to 3",
       Geographic({{"179.3000", "10.0000"}, {"179.4000", "10.0000"}, {"-179.3000", "10.1000"}}),
       {{Kind::BlockAcross180, 1, 2, 7}}},
      {"the closing edge from point 3 to point 1, named once",
       Geographic({{"-179.3000", "10.0000"},
                   {"-179.4000", "10.0000"},
                   {"179.3000", "10.1000"},
                   {"179.4000", "10.1000"}}),
       {{Kind::BlockAcross180, 1, 2, 7}}},
      {"an edge to a point out of range is not counted twice",
       Geographic({{"-179.3000", "10.0000"}, {"181.0000", "10.0000"}, {"-179.4000", "10.1000"}}),
       {{Kind::LongitudeOutOfRange, 1, 2, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Problems(c.text), c.expected);
  }
}

}  // namespace
}  // namespace quorvantis
