// Gauss–Krüger point conversions: the zone set-up handed to the projector, the range guards,
// and round trips through the real projector checked against PROJ.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "projection/projection.h"
#include "quorvantis/error.h"

namespace quorvantis {
namespace {

// Records what one projector was given; answers fixed values.
struct ProjectorRecord {
  // Codes are appended rather than overwritten, so a test can also tell how many times the system
  // was set.
  std::vector<std::int32_t> coordinate_systems;
  std::int32_t numbering = 0;
  // Starts at −1 because 0 is an expected central meridian; a set-up that never happened would
  // otherwise look like one.
  double zone_longitude = -1;
  double zone_width = -1;
  double longitude = 0, latitude = 0, x = 0, y = 0;
  int forwards = 0, inverses = 0;
};

// Writes the calls it receives into a record owned elsewhere, so a test can read them after the
// conversion has returned. The record must outlive the projector.
class RecordingProjector final : public ProjectorPort {
 public:
  explicit RecordingProjector(ProjectorRecord& r) : r_(r) {}
  void SetCoordinateSystem(std::int32_t code) override { r_.coordinate_systems.push_back(code); }
  void SetupZone(std::int32_t numbering, double longitude, double width) override {
    r_.numbering = numbering;
    r_.zone_longitude = longitude;
    r_.zone_width = width;
  }
  void SetLongitude(double v) override { r_.longitude = v; }
  void SetLatitude(double v) override { r_.latitude = v; }
  void SetX(double v) override { r_.x = v; }
  void SetY(double v) override { r_.y = v; }
  // The fixed answers are exact in binary, which lets the tests compare them with EXPECT_EQ. They
  // are independent of the input, so a matching result shows which getter fed which half of the
  // pair.
  double Longitude() override { return 117.25; }
  double Latitude() override { return 30.5; }
  double X() override { return 3400000.125; }
  double Y() override { return 39500000.875; }
  void Forward() override { ++r_.forwards; }
  void Inverse() override { ++r_.inverses; }

 private:
  ProjectorRecord& r_;
};

// Installs a recording factory for the life of the fixture.
class RecordingProjectors : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory captures this fixture, so it must not stay installed once the fixture is gone.
    // The returned previous factory is kept for TearDown.
    previous_ = Set_Projector_Factory([this] {
      records_.push_back(std::make_unique<ProjectorRecord>());
      // The projector is handed over to the caller, while its record stays in records_.
      return std::make_unique<RecordingProjector>(*records_.back());
    });
  }
  // Restores the factory that was there before, which the GaussKruger tests below need in order to
  // reach the real projector.
  void TearDown() override { Set_Projector_Factory(std::move(previous_)); }
  // One record per projector created. Holding them by pointer keeps each record's address fixed
  // when the vector grows, as the projectors refer to them.
  std::vector<std::unique_ptr<ProjectorRecord>> records_;

 private:
  ProjectorFactory previous_;
};

TEST_F(RecordingProjectors, PlaneToGeoHandsTheZonesCentralMeridianToTheProjector) {
  struct Case {
    float width;
    double y;
    double central_meridian;
  };
  // The central meridian follows from the zone number in front of Y's last six integer digits:
  // zone 20 at 6° gives 20 × 6 − 3 = 117, zone 39 at 3° gives 39 × 3 = 117, and zone 78 at 1.5°
  // gives 78 × 1.5 = 117.
  const Case cases[] = {
      {6.0f, 20500000, 117},    {3.0f, 39500000, 117},
      {1.5f, 78500000, 117},    {1.5f, 100500000, 150},  // text 100500000.00: zone 100
      {6.0f, 20500000.75, 117},                          // only the leading digits name the zone
      {2.0f, 20500000, 0},                               // any other width: central meridian 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " Y " << c.y);
    // Clearing per case makes the size check below mean one projector for this conversion alone.
    records_.clear();
    const CoordPair geo = Plane_To_Geo(c.width, {3400000, c.y});
    ASSERT_EQ(records_.size(), 1u);
    const ProjectorRecord& r = *records_[0];
    EXPECT_THAT(r.coordinate_systems, ::testing::ElementsAre(107));
    EXPECT_EQ(r.numbering, 4000);
    EXPECT_EQ(r.zone_longitude, c.central_meridian);
    EXPECT_EQ(r.zone_width, static_cast<double>(c.width));
    EXPECT_EQ(r.x, 3400000);
    EXPECT_EQ(r.y, c.y);  // with its zone number and fraction
    EXPECT_EQ(r.inverses, 1);
    // The geographic pair is longitude first, then latitude.
    EXPECT_EQ(geo.first, 117.25);
    EXPECT_EQ(geo.second, 30.5);
  }
}

TEST_F(RecordingProjectors, GeoToPlaneSelectsTheZoneFromTheLongitude) {
  CoordPair point{116.75, 39.5};
  const CoordPair plane = Geo_To_Plane(point, 3.0f);
  ASSERT_EQ(records_.size(), 1u);
  // The forward direction passes the point's own longitude, not a central meridian: 116.75 goes in
  // unchanged, although zone 39's meridian is 117.
  EXPECT_EQ(records_[0]->zone_longitude, 116.75);
  EXPECT_EQ(records_[0]->zone_width, 3.0);
  EXPECT_EQ(records_[0]->longitude, 116.75);
  EXPECT_EQ(records_[0]->latitude, 39.5);
  EXPECT_EQ(records_[0]->forwards, 1);
  // The plane pair is X (northing) first, then Y with its zone number.
  EXPECT_EQ(plane.first, 3400000.125);
  EXPECT_EQ(plane.second, 39500000.875);
}

TEST_F(RecordingProjectors, RangeGuardsReturnZeroWithoutAProjector) {
  struct Case {
    bool forward;
    CoordPair point;
    bool projects;
  };
  // The two directions are guarded from opposite sides, and 1000 itself passes both. Forward
  // refuses a coordinate above 1000, while inverse refuses one below it. One coordinate out of
  // range is enough to refuse the point.
  const Case cases[] = {
      {true, {1000, 40}, true},          {true, {1000.5, 40}, false},
      {true, {116, 1000.5}, false},      {true, {-75.5, -33.25}, true},  // negative angles project
      {false, {1000, 1000}, true},       {false, {999.99, 20500000}, false},
      {false, {3400000, 999.99}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.forward ? "forward " : "inverse ") << c.point.first
                                      << ", " << c.point.second);
    records_.clear();
    CoordPair point = c.point;
    const CoordPair result = c.forward ? Geo_To_Plane(point, 6.0f) : Plane_To_Geo(6.0f, point);
    // A refused point must not even create a projector, so the zero pair comes from the guard and
    // not from a projection.
    EXPECT_EQ(records_.size(), c.projects ? 1u : 0u);
    if (!c.projects) {
      EXPECT_EQ(result.first, 0);
      EXPECT_EQ(result.second, 0);
    }
  }
}

// Runs PROJ's `proj` on one point; answers easting and northing in metres.
std::pair<double, double> Proj_Forward(double central_meridian, double lon, double lat) {
  std::ostringstream command;
  // Seventeen significant digits carry a double through text without loss, so the tool projects
  // the same point as the code under test.
  command.precision(17);
  command << "echo " << lon << ' ' << lat
          << " | proj -f %.6f +proj=tmerc +lon_0=" << central_meridian
          << " +k=1 +x_0=500000 +y_0=0 +a=6378137 +rf=298.257222101";
  FILE* pipe = popen(command.str().c_str(), "r");
  // Zeros here make the caller's comparison fail, since its expected northings are millions of
  // metres.
  if (pipe == nullptr) return {0, 0};
  double easting = 0, northing = 0;
  const int read = std::fscanf(pipe, "%lf %lf", &easting, &northing);
  // The shell reports the status of the pipeline's last command, proj, so a missing tool shows up
  // here as well as in the count of numbers read.
  const int status = pclose(pipe);
  if (read != 2 || status != 0) {
    ADD_FAILURE() << "PROJ's proj tool failed (is proj-bin installed?): " << command.str();
  }
  return {easting, northing};
}

TEST(GaussKruger, GeoToPlaneAgreesWithProjWithinAMillimetre) {
  struct Case {
    float width;
    double lon, lat;
    int zone;
    double central_meridian;
  };
  // At 3° the zone is the nearest multiple: 118.49 / 3 is about 39.497 and gives zone 39, 118.51 /
  // 3 is about 39.503 and gives zone 40, whose meridian is 120.
  const Case cases[] = {
      {6.0f, 117.0, 40.0, 20, 117},  {6.0f, 119.99, 25.5, 20, 117},  // near the zone edge
      {3.0f, 118.49, 30.0, 39, 117}, {3.0f, 118.51, 30.0, 40, 120},  // either side of 118.5
      {1.5f, 117.7, 45.0, 78, 117},  {1.5f, 75.3, 35.0, 50, 75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " at " << c.lon << ", " << c.lat);
    CoordPair point{c.lon, c.lat};
    const CoordPair plane = Geo_To_Plane(point, c.width);
    const auto [easting, northing] = Proj_Forward(c.central_meridian, c.lon, c.lat);
    // The tool prints easting before northing, the reverse of the plane pair.
    EXPECT_NEAR(plane.first, northing, 1e-3);
    // The tool's easting includes the 500 000 m offset but no zone, so the zone is added in
    // millions: zone 39 puts 39 000 000 in front.
    EXPECT_NEAR(plane.second, c.zone * 1e6 + easting, 1e-3);
  }
}

TEST(GaussKruger, PlaneToGeoToPlaneReturnsTheInputWithinAMillimetre) {
  struct Case {
    float width;
    CoordPair plane;
  };
  // Each point lies inside its own zone. This matters because the way back picks the zone from the
  // longitude: a point past the edge would return with a neighbouring zone's number and a
  // different Y.
  const Case cases[] = {
      {6.0f, {4429000.25, 20351234.5}}, {6.0f, {2500000, 21640000}},
      {3.0f, {3320000, 39412000.75}},   {3.0f, {5000000, 40588000}},
      {1.5f, {4983000, 78460000}},      {1.5f, {3900000.5, 50540000.25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " Y " << c.plane.second);
    // The result goes straight into the second call, so this also checks that both functions agree
    // on the pair's order and on the zone's width.
    CoordPair geo = Plane_To_Geo(c.width, c.plane);
    const CoordPair back = Geo_To_Plane(geo, c.width);
    EXPECT_NEAR(back.first, c.plane.first, 1e-3);
    EXPECT_NEAR(back.second, c.plane.second, 1e-3);
  }
}

}  // namespace
}  // namespace quorvantis
