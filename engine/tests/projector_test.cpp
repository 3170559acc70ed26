// Gauss–Krüger projector: zone rules, and forward and inverse projection against PROJ.
#include <cmath>
#include <sstream>

#include "engine_fixture.h"

namespace {

using mapengine::Error;
using mapengine::GaussKrugerProjector;

// One line of the case file: a point and zone width as input, then the expected zone and central
// meridian. The line number and comment only label failures.
struct ZoneCase {
  int line;
  double longitude, latitude, width;
  std::int32_t zone;
  double central_meridian;
  std::string comment;
};

std::vector<ZoneCase> Read_Cases() {
  // Found relative to this source file, so the tests do not depend on the working directory.
  const std::filesystem::path file =
      std::filesystem::path(__FILE__).parent_path() / "data" / "gauss_kruger_cases.txt";
  std::ifstream in(file);
  EXPECT_TRUE(in) << "cannot read " << file;
  std::vector<ZoneCase> cases;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    const std::size_t hash = text.find('#');
    // Cuts off the comment before parsing. For example, "117 40 6 20 117 # note" gives longitude
    // 117, latitude 40, width 6, zone 20 and central meridian 117. Without a hash, the whole line
    // is parsed.
    std::istringstream fields(text.substr(0, hash));
    ZoneCase c{line, 0, 0, 0, 0, 0, hash == std::string::npos ? "" : text.substr(hash + 1)};
    if (!(fields >> c.longitude)) continue;  // a comment or blank line
    fields >> c.latitude >> c.width >> c.zone >> c.central_meridian;
    EXPECT_TRUE(fields) << file << ":" << line << ": malformed case";
    cases.push_back(c);
  }
  // With no cases, the loops over them would pass without checking anything.
  EXPECT_FALSE(cases.empty());
  return cases;
}

// Builds the PROJ definition for one central meridian. The false easting is 500000 without a zone
// number, so callers add zone * 1e6 themselves. Seventeen digits preserve a double exactly.
std::string Tmerc(double central_meridian) {
  std::ostringstream s;
  s.precision(17);
  s << "+proj=tmerc +lat_0=0 +lon_0=" << central_meridian
    << " +k=1 +x_0=500000 +y_0=0 +a=6378137 +rf=298.257222101 +units=m +no_defs +type=crs";
  return s.str();
}

// Uses the same ellipsoid as Tmerc, so the conversion between them is the projection alone, with
// no datum shift.
constexpr const char* kLongLat = "+proj=longlat +a=6378137 +rf=298.257222101 +no_defs +type=crs";

// Two numbers through cs2cs from one system to another.
std::pair<double, double> Cs2cs(const std::string& from, const std::string& to, double a,
                                double b) {
  std::ostringstream input;
  input.precision(17);
  input << a << ' ' << b << '\n';
  // The format option asks for decimal output; without it cs2cs prints geographic results in
  // degrees, minutes and seconds.
  const engine_test::ToolResult result =
      engine_test::Run_Tool("cs2cs -f %.12f " + from + " +to " + to, input.str());
  EXPECT_EQ(result.status, 0) << "cs2cs failed: " << result.err;
  std::istringstream fields(result.out);
  // If the tool prints nothing, both stay NAN, and the callers' checks against NAN fail.
  double first = NAN, second = NAN;
  fields >> first >> second;
  return {first, second};
}

// Distance in metres between two nearby geographic points (a local, spherical measure, ample
// at the millimetre scale).
double Ground_Distance_m(double lon1, double lat1, double lon2, double lat2) {
  // About 111319 m, so a millimetre is roughly 9e-9 degrees of latitude. Longitude differences
  // shrink with the cosine of the latitude.
  constexpr double kMetresPerDegree = 6378137.0 * M_PI / 180;
  const double dy = (lat2 - lat1) * kMetresPerDegree;
  const double dx = (lon2 - lon1) * kMetresPerDegree * std::cos(lat1 * M_PI / 180);
  return std::hypot(dx, dy);
}

// Returns a projector ready for either direction. The longitude only selects the zone; the point
// to convert is set separately.
GaussKrugerProjector Projector(double longitude, double width) {
  GaussKrugerProjector p;
  p.SetCoordinateSystem(107);
  p.SetupZone(4000, longitude, width);
  return p;
}

TEST(GaussKruger, ZoneRulesSelectTheZoneAndItsCentralMeridian) {
  for (const ZoneCase& c : Read_Cases()) {
    SCOPED_TRACE("cases line " + std::to_string(c.line) + ":" + c.comment);
    GaussKrugerProjector p;
    p.SetCoordinateSystem(107);
    p.SetupZone(4000, c.longitude, c.width);
    EXPECT_EQ(p.Zone(), c.zone);
    EXPECT_EQ(p.CentralMeridian(), c.central_meridian);
  }
}

TEST(GaussKruger, ForwardAndInverseAgreeWithProjWithinAMillimetre) {
  ASSERT_TRUE(engine_test::Have_Tool("cs2cs")) << "install proj-bin";
  for (const ZoneCase& c : Read_Cases()) {
    SCOPED_TRACE("cases line " + std::to_string(c.line) + ":" + c.comment);
    const std::string tmerc = Tmerc(c.central_meridian);
    const auto [easting, northing] = Cs2cs(kLongLat, tmerc, c.longitude, c.latitude);

    GaussKrugerProjector forward = Projector(c.longitude, c.width);
    forward.SetLongitude(c.longitude);
    forward.SetLatitude(c.latitude);
    forward.Forward();
    // The axes are swapped against PROJ: X is the northing and Y the easting with the zone number
    // in front. In zone 20, an easting of 500000 becomes Y = 20500000.
    EXPECT_NEAR(forward.X(), northing, 1e-3);
    EXPECT_NEAR(forward.Y(), c.zone * 1e6 + easting, 1e-3);

    // Inverse of a point 300 m north-east of the case's, so that the inverse is checked on
    // coordinates it did not produce.
    const double x = northing + 300, y = c.zone * 1e6 + easting + 300;
    // PROJ takes the plain easting first, without the zone prefix that y carries.
    const auto [lon, lat] = Cs2cs(tmerc, kLongLat, easting + 300, northing + 300);
    // Set up from the central meridian, not the case's longitude, so the inverse gets the point's
    // position only from X and Y.
    GaussKrugerProjector inverse = Projector(c.central_meridian, c.width);
    inverse.SetX(x);
    inverse.SetY(y);
    inverse.Inverse();
    EXPECT_LT(Ground_Distance_m(inverse.Longitude(), inverse.Latitude(), lon, lat), 1e-3)
        << "inverse gives " << inverse.Longitude() << ", " << inverse.Latitude() << "; PROJ " << lon
        << ", " << lat;

    // Round trip through both directions.
    GaussKrugerProjector back = Projector(c.central_meridian, c.width);
    back.SetX(forward.X());
    back.SetY(forward.Y());
    back.Inverse();
    // Compared with the case's own input, so this check does not depend on PROJ's output.
    EXPECT_LT(Ground_Distance_m(back.Longitude(), back.Latitude(), c.longitude, c.latitude), 1e-3);
  }
}

TEST(GaussKruger, UnusableSettingsAreErrors) {
  // One object goes through all the steps, so each check relies on the state left by those before
  // it.
  GaussKrugerProjector p;
  const double longitude = 117;
  EXPECT_THROW(p.SetCoordinateSystem(4326), Error);
  EXPECT_THROW(p.Forward(), Error);  // nothing set up
  p.SetCoordinateSystem(107);
  EXPECT_THROW(p.Forward(), Error);  // no zone yet
  EXPECT_THROW(p.Inverse(), Error);
  // Each of these three calls changes one argument of the valid setup below: the first argument, a
  // zero width, or a longitude that is not a number.
  EXPECT_THROW(p.SetupZone(3000, longitude, 6), Error);
  EXPECT_THROW(p.SetupZone(4000, longitude, 0), Error);
  EXPECT_THROW(p.SetupZone(4000, NAN, 6), Error);
  p.SetupZone(4000, longitude, 6);
  p.SetLongitude(117);
  // Beyond the pole. The zone and longitude are valid by now, so the latitude alone causes the
  // error, and it is reported by Forward.
  p.SetLatitude(95);
  EXPECT_THROW(p.Forward(), Error);
}

}  // namespace
