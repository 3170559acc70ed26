// Coordinate normalization: classification, the message for an open first block, the zone
// width table, and the rebuilt string of a figure whose points lie in different zones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "coortext/coor_string.h"
#include "coortext/text_rules.h"
#include "mapengine/mapengine.h"
#include "projection/projection.h"
#include "quorvantis/areaclass.h"
#include "support/shown_messages.h"
#include "workspace/module_state.h"

namespace quorvantis {
namespace {

// Builds "B,n,1,X,Y,2,X,Y,...,0,0,0,1," from blocks of (X, Y) texts.
std::u16string Coor_Str(const std::vector<std::vector<std::pair<std::string, std::string>>>& blocks,
                        bool final_comma = true) {
  std::string s = std::to_string(blocks.size()) + ",";
  for (const auto& block : blocks) {
    s += std::to_string(block.size()) + ",";
    int n = 1;
    for (const auto& [x, y] : block) s += std::to_string(n++) + "," + x + "," + y + ",";
    s += "0,0,0,1,";
  }
  if (!final_comma) s.pop_back();
  return from_utf8(s);
}

std::vector<std::u16string> Fields(const std::u16string& text) {
  std::vector<std::u16string> fields;
  std::u16string field;
  for (std::int32_t pos = 1; pos > 0 && pos <= static_cast<std::int32_t>(text.size());) {
    pos = Next_Field(text, pos, field);
    fields.push_back(field);
  }
  return fields;
}

class Messages : public ::testing::Test {
 protected:
  testing::ShownMessages messages_;
  std::vector<std::u16string>& shown_ = messages_.list;
};

TEST_F(Messages, ClassifiesAndSetsTheFlagOnEveryCall) {
  const std::u16string geographic = u"1,3,1,116.3025,39.5512,2,116.4,39.55,3,116.4,39.6,0,0,0,1,";
  EXPECT_EQ(Normalize_Coor_Str(geographic), u"1");
  EXPECT_EQ(Module_State().GeoInputFlag, 1);
  const std::u16string plane =
      Coor_Str({{{"3400000", "38500000"}, {"3400000", "38501000"}, {"3401000", "38501000"}}});
  EXPECT_EQ(Normalize_Coor_Str(plane), u"1");  // one zone everywhere
  EXPECT_EQ(Module_State().GeoInputFlag, 0);
  // The threshold: exactly 360 is plane form, just below it geographic.
  EXPECT_EQ(Normalize_Coor_Str(u"1,3,1,360,38500000,2,360,38500000,3,360,38500000,0,0,0,1,"), u"1");
  EXPECT_EQ(Module_State().GeoInputFlag, 0);
  EXPECT_EQ(Normalize_Coor_Str(u"1,3,1,359.9999,39,2,116,39,3,116,39,0,0,0,1,"), u"1");
  EXPECT_EQ(Module_State().GeoInputFlag, 1);
  EXPECT_TRUE(shown_.empty());
}

TEST_F(Messages, FirstBlockOfTwoPointsShowsTheMessageOnceAndAnswersEmpty) {
  Module_State().GeoInputFlag = 1;
  EXPECT_EQ(Normalize_Coor_Str(u"1,2,1,3400000,38500000,2,3400000,38501000,0,0,0,1,"), u"");
  EXPECT_THAT(shown_, ::testing::ElementsAre(u"坐标数据存在不闭合图形!"));
  EXPECT_EQ(Module_State().GeoInputFlag, 0);
  // Only the first block is tested here.
  shown_.clear();
  const std::u16string later_open =
      Coor_Str({{{"3400000", "38500000"}, {"3400000", "38501000"}, {"3401000", "38501000"}},
                {{"3400000", "38500000"}, {"3400000", "38500500"}}});
  EXPECT_EQ(Normalize_Coor_Str(later_open), u"1");
  EXPECT_TRUE(shown_.empty());
}

// Zone width and shift, seen through the projector calls of the rebuild.
struct Recorded {
  std::vector<double> widths;
  std::vector<double> forward_longitudes;
};

class RecordingProjector final : public ProjectorPort {
 public:
  explicit RecordingProjector(Recorded& r) : r_(r) {}
  void SetCoordinateSystem(std::int32_t) override {}
  void SetupZone(std::int32_t, double, double width) override { r_.widths.push_back(width); }
  void SetLongitude(double v) override { r_.forward_longitudes.push_back(v); }
  void SetLatitude(double) override {}
  void SetX(double) override {}
  void SetY(double) override {}
  double Longitude() override { return 100; }  // every inverse answers (100, 30)
  double Latitude() override { return 30; }
  double X() override { return 1234567.125; }  // rounds to .13: halves away from zero
  double Y() override { return 40500000.005; }
  void Forward() override {}
  void Inverse() override {}

 private:
  Recorded& r_;
};

Recorded Rebuild_With_Recorder(const std::u16string& text, std::u16string* answer = nullptr) {
  Recorded recorded;
  ProjectorFactory previous =
      Set_Projector_Factory([&recorded] { return std::make_unique<RecordingProjector>(recorded); });
  std::u16string result = Normalize_Coor_Str(text);
  Set_Projector_Factory(std::move(previous));
  if (answer != nullptr) *answer = result;
  return recorded;
}

TEST(Normalize, ZoneWidthFollowsTheFirstPointsZone) {
  struct Case {
    const char* first_y;
    const char* other_y;
    double width;
  };
  const Case cases[] = {
      {"23500000", "24500000", 6},   {"24500000", "25500000", 3},  {"47500000", "48500000", 3},
      {"48500000", "49500000", 1.5}, {"100500000", "11500000", 6},  // three digits: read as zone 10
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_y);
    const Recorded r = Rebuild_With_Recorder(
        Coor_Str({{{"3400000", c.first_y}, {"3400000", c.other_y}, {"3401000", c.other_y}}}));
    ASSERT_EQ(r.widths.size(), 6u);  // two conversions per point
    for (double w : r.widths) EXPECT_EQ(w, c.width);
  }
}

TEST(Normalize, ShiftGoesTowardsTheFirstDifferingZone) {
  struct Case {
    const char* second_y;
    const char* third_y;
    double shift;
  };
  const Case cases[] = {
      {"39500000", "37500000", +0.25},  // zone 39 met first
      {"37500000", "39500000", -0.25},  // zone 37 met first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_y);
    const Recorded r = Rebuild_With_Recorder(
        Coor_Str({{{"3400000", "38500000"}, {"3400000", c.second_y}, {"3401000", c.third_y}}}));
    ASSERT_EQ(r.forward_longitudes.size(), 3u);
    for (double lon : r.forward_longitudes) EXPECT_EQ(lon, 100 + c.shift);  // every point
  }
}

TEST(Normalize, RebuiltStringKeepsOtherFieldsVerbatimWithTwoDecimalCoordinates) {
  const std::u16string input =
      u"02,3,a, 3400000 ,38500000,b,3400000,39500000,c,3401000,38500000,t1,t2,t3, 1 ,"
      u"3,d,3400000,38500000,e,3400000,38500500,f,3400500,38500500,u1,u2,u3,-1";
  std::u16string answer;
  (void)Rebuild_With_Recorder(input, &answer);
  const std::vector<std::u16string> fields = Fields(answer);
  const std::vector<std::u16string> expected = {
      u"02",          u"3", u"a",          u"1234567.13",  u"40500000.01", u"b",  u"1234567.13",
      u"40500000.01", u"c", u"1234567.13", u"40500000.01", u"t1",          u"t2", u"t3",
      u" 1 ",         u"3", u"d",          u"1234567.13",  u"40500000.01", u"e",  u"1234567.13",
      u"40500000.01", u"f", u"1234567.13", u"40500000.01", u"u1",          u"u2", u"u3",
      u"-1",  // the unterminated last field is read, and written with its comma
  };
  EXPECT_EQ(fields, expected);
  EXPECT_EQ(answer.back(), u',');
}

TEST(Normalize, CountsBeyondSixteenBitsAreErrorsNamingTheCount) {
  const std::u16string text =
      Coor_Str({{{"3400000", "38500000"}, {"3400000", "39500000"}, {"3401000", "38500000"}}});
  std::u16string big_blocks = u"40000" + text.substr(1);
  try {
    (void)Normalize_Coor_Str(big_blocks);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Overflow);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("block count"));
  }
}

// Shoelace area of a ring of plane points, x the easting without its zone digits.
double Plane_Area(const std::vector<std::pair<double, double>>& ring) {
  double twice = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto& [x1, y1] = ring[i];
    const auto& [x2, y2] = ring[(i + 1) % ring.size()];
    twice += x1 * y2 - x2 * y1;
  }
  return std::abs(twice) / 2;
}

TEST(Normalize, FigureAcrossZones39And40ComesOutInOneZoneWithItsAreaKept) {
  // About 2 km x 1 km at 30° N, straddling 118.5° E (the boundary of 3° zones 39 and 40).
  mapengine::GaussKrugerProjector tm;
  tm.SetCoordinateSystem(107);
  const std::vector<std::pair<double, double>> corners = {
      {118.49, 30.0}, {118.51, 30.0}, {118.51, 30.01}, {118.49, 30.01}};
  std::vector<std::pair<std::string, std::string>> points;
  std::vector<std::pair<double, double>> single_zone;  // all corners in zone 40, unshifted
  for (const auto& [lon, lat] : corners) {
    double l = lon;
    tm.SetupZone(4000, l, 3);  // each corner in the zone its longitude falls in
    tm.SetLongitude(lon);
    tm.SetLatitude(lat);
    tm.Forward();
    points.emplace_back(Format_Picture(tm.X(), "0.00"), Format_Picture(tm.Y(), "0.00"));
    double cm40 = 120;
    tm.SetupZone(4000, cm40, 3);
    tm.Forward();
    single_zone.emplace_back(tm.Y() - 40e6, tm.X());
  }
  const std::u16string answer = Normalize_Coor_Str(Coor_Str({points}));
  const std::vector<std::u16string> fields = Fields(answer);
  ASSERT_EQ(fields.size(), 1u + 1 + 4 * 3 + 4);
  std::vector<std::pair<double, double>> rebuilt;
  for (std::size_t p = 0; p < 4; ++p) {
    const std::u16string& x = fields[2 + 3 * p + 1];
    const std::u16string& y = fields[2 + 3 * p + 2];
    EXPECT_EQ(y.substr(0, 2), u"40") << "every point carries zone 40";
    rebuilt.emplace_back(Text_To_Number(y.substr(2)), Text_To_Number(x));
  }
  // Moving the figure 0.25° nearer the central meridian (120°, from 1.5° to 1.25° away)
  // changes the plane area by the change of the squared scale factor, about
  // (Δλ1² − Δλ2²)·cos²φ ≈ 1.6e-4 at 30° N; the bound allows 20 % over that.
  const double dl1 = 1.5 * M_PI / 180, dl2 = 1.25 * M_PI / 180;
  const double bound = 1.2 * (dl1 * dl1 - dl2 * dl2) * std::pow(std::cos(30 * M_PI / 180), 2);
  const double relative = std::abs(Plane_Area(rebuilt) / Plane_Area(single_zone) - 1);
  EXPECT_LT(relative, bound);
  EXPECT_GT(Plane_Area(single_zone), 1.9e6);  // the figure is the size it should be
}

}  // namespace
}  // namespace quorvantis
