// The area request end to end, through areaclass on the real engine: every test in the fast
// setting (every cache and shortcut on) and in the reference setting (all off), and the
// answers of both compared bit for bit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "coortext/text_rules.h"
#include "evaluation/evaluation.h"
#include "evaluation/options.h"
#include "mapengine/mapengine.h"
#include "mapengine/options.h"
#include "quorvantis/areaclass.h"
#include "quorvantis/quorvantis.h"
#include "support/coor_strings.h"
#include "support/shown_messages.h"
#include "support/temp_workspace.h"
#include "workspace/forms.h"

namespace quorvantis {
namespace {

using testing::Coor_Str;
using testing::PlaneBlock;
using testing::Rectangle;

enum class Setting { Fast, Reference };

// Switches this thread's evaluation and its workspace database to a setting.
void Use(Setting setting) {
  const bool fast = setting == Setting::Fast;
  Set_Evaluation_Options(fast ? EvaluationOptions{} : EvaluationOptions::Reference());
  mapengine::Set_Options(MAINMENU().oSpaDB,
                         fast ? mapengine::Options{} : mapengine::Options::Reference());
}

class AreaRequest : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override { Use(GetParam()); }
  void TearDown() override { Use(Setting::Fast); }

  double Area(const std::string& text) {
    std::u16string s = from_utf8(text);
    const std::u16string before = s;
    const double km2 = service_.Area_Calculate_CK(s);
    EXPECT_EQ(s, before) << "the client's string comes back unchanged";
    return km2;
  }

  testing::TempWorkspace workspace_;
  areaclass service_;
  testing::ShownMessages shown_;
  std::vector<std::u16string>& messages_ = shown_.list;
};

const PlaneBlock kSquare = Rectangle(3400000, 500000, 1000, 1000);  // 1 km²

TEST_P(AreaRequest, PlaneRegionsAsATable) {
  struct Case {
    const char* what;
    std::string text;
    double km2;
  };
  const Case cases[] = {
      {"the worked example",
       "1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,"
       "3401000.00,38500000.00,0,0,0,1,",
       1.0},
      {"the worked example without its final comma",
       "1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,4,"
       "3401000.00,38500000.00,0,0,0,1",
       1.0},
      {"excluded block inside", Coor_Str({kSquare, Rectangle(3400250, 500250, 500, 500, "-1")}),
       0.75},
      {"excluded block outside", Coor_Str({kSquare, Rectangle(3405000, 505000, 500, 500, "-1")}),
       1.0},
      // Both arrangements list the square first and the excluded block last, without a comma
      // after its sign; that sign is still read, so the net area stands.
      {"excluded block written first",
       Coor_Str({Rectangle(3400250, 500250, 500, 500, "-1"), kSquare}), 0.75},
      {"excluded block first, no final comma",
       Coor_Str({Rectangle(3400250, 500250, 500, 500, "-1"), kSquare}, "", false), 0.75},
      // Each excluded block's own area is taken away from the union of all blocks, so a part
      // that two excluded blocks cover is taken away twice.
      {"two overlapping excluded blocks",
       Coor_Str({kSquare, Rectangle(3400000, 500000, 500, 500, "-1"),
                 Rectangle(3400250, 500000, 500, 500, "-1")}),
       1.0 - 0.25 - 0.25},
      {"the same square twice, both excluded",
       Coor_Str({Rectangle(3400000, 500000, 1000, 1000, "-1"),
                 Rectangle(3400000, 500000, 1000, 1000, "-1")}),
       -1.0},
      {"two overlapping included blocks",
       Coor_Str({kSquare, Rectangle(3400000, 500500, 1000, 1000)}), 1.5},
      {"three blocks out of order, one excluded",
       Coor_Str({Rectangle(3400000, 500000, 100, 500), kSquare,
                 Rectangle(3400100, 500100, 200, 200, "-1")}),
       1.0 - 0.04},
      // The block count field says 1: only the first block is built.
      {"block count field disagreeing with the blocks",
       Coor_Str({kSquare, Rectangle(3405000, 505000, 500, 500)}, "1"), 1.0},
      {"blank text", "   ", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(Area(c.text), c.km2, 1e-9);
  }
  EXPECT_TRUE(messages_.empty());
}

TEST_P(AreaRequest, BlockSignsRoundHalfToEvenAndOnlyNegativeNumbersExclude) {
  struct Case {
    const char* sign;
    double km2;
  };
  const Case cases[] = {{"-0.4", 1.0},  {"-0.5", 1.0}, {"-0.6", 0.75}, {"-1", 0.75},
                        {" -1 ", 0.75}, {"a", 1.0},    {"", 1.0},      {"1", 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("sign '") + c.sign + "'");
    EXPECT_NEAR(Area(Coor_Str({kSquare, Rectangle(3400250, 500250, 500, 500, c.sign)})), c.km2,
                1e-9);
  }
}

TEST_P(AreaRequest, OpenFirstBlockGivesZeroAndTheMessageOncePerNormalization) {
  const PlaneBlock open{{{3400000, 500000}, {3400000, 501000}}, "1", 38};
  EXPECT_EQ(Area(Coor_Str({open})), 0.0);
  EXPECT_EQ(messages_.size(), 1u);
  messages_.clear();
  EXPECT_EQ(Area(Coor_Str({open, kSquare})), 0.0);
  EXPECT_EQ(messages_.size(), 4u);
  EXPECT_THAT(messages_, ::testing::Each(u"坐标数据存在不闭合图形!"));
}

// The working set a request leaves: every layer with its settings and polygons (by name),
// and the layers each map control shows, in order.
std::vector<std::string> Working_Set() {
  std::vector<std::string> lines;
  mapengine::Database& db = Open_Spatial_Database();
  for (const std::string& name : db.LayerNames()) {
    const mapengine::Layer layer = db.GetLayer(name);
    std::ostringstream line;
    line.precision(17);
    line << name << " '" << layer.DisplayName() << "' " << layer.CoordModeValue() << ' '
         << layer.PrecisionScale();
    const mapengine::IdList ids = layer.FeatureIds(mapengine::kPolygonLayer);
    for (const std::int32_t id : ids.items()) {
      for (const auto& ring : db.GetFeature(id).Rings()) {
        line << " |";
        for (const mapengine::Point& p : ring) line << ' ' << p.x << ',' << p.y;
      }
    }
    lines.push_back(line.str());
  }
  std::sort(lines.begin(), lines.end());
  for (const mapengine::CompoundMap* map : {&MAINMENU().rCompoundMap, &frmMap().oCompoundMap}) {
    std::string shown = "map:";
    const mapengine::MapLayerList list = map->Layers();
    for (std::int32_t i = 0; i < list.Count(); ++i) shown += " " + list.LayerName(i);
    lines.push_back(shown);
  }
  return lines;
}

// Blocks in and out of order, whose two arrangements coincide, with and without a block
// that shows the message, with repeated blocks whose points coincide, geographic, and in
// two zones.
std::vector<std::string> Mixed_Regions() {
  const PlaneBlock open{{{3400000, 500000}, {3400000, 501000}}, "1", 38};
  const PlaneBlock point{{{3400100, 500100}, {3400100, 500100}, {3400100, 500100}}, "1", 38};
  const std::vector<std::vector<PlaneBlock>> regions = {
      {Rectangle(3400000, 500000, 300, 300), kSquare},
      {Rectangle(3400000, 500000, 300, 300), kSquare, Rectangle(3400500, 500500, 900, 900)},
      {Rectangle(3400200, 500200, 300, 300, "-1"), kSquare},
      {kSquare, Rectangle(3400200, 500200, 300, 300, "-1")},
      {open, kSquare},
      {Rectangle(3400000, 500000, 300, 300), open, kSquare},
      {Rectangle(3400000, 500000, 300, 300), point, point, point, kSquare},
      {kSquare, point, point, Rectangle(3400500, 500500, 900, 900)},
  };
  std::vector<std::string> texts;
  for (const std::vector<PlaneBlock>& region : regions) texts.push_back(Coor_Str(region));
  // Geographic blocks, and plane blocks in two zones (which the normalization rewrites).
  texts.push_back(
      "2,4,1,116.3000,39.3000,2,116.31305,39.3000,3,116.31305,39.3100,4,116.3000,39.3100,"
      "0,0,0,1,4,1,116.3100,39.3050,2,116.3200,39.3050,3,116.3200,39.3200,4,116.3100,39.3200,"
      "0,0,0,1,");
  texts.push_back(
      "2,4,1,3322000.00,39643000.00,2,3322000.00,39644000.00,3,3323000.00,39644000.00,"
      "4,3323000.00,39643000.00,0,0,0,1,4,1,3322500.00,40356000.00,2,3322500.00,40356500.00,"
      "3,3323500.00,40356500.00,4,3323500.00,40356000.00,0,0,0,1,");
  return texts;
}

// The request against its three measurings made one by one (the largest, the first on a
// tie), the messages they show and the working set they leave.
TEST_P(AreaRequest, AnswersAndMessagesAreThoseOfAllThreeMeasurings) {
  const std::vector<std::string> texts = Mixed_Regions();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("region " + std::to_string(i));
    const std::u16string text = from_utf8(texts[i]);
    messages_.clear();
    std::u16string first = Order_Blocks_Desc(text);
    if (first.empty()) first = text;
    double expected = Blocks_Area(first) / 1e6;
    const std::u16string alternative = Order_Blocks_Alt(text);
    expected = std::max(expected, Blocks_Area(alternative) / 1e6);
    expected = std::max(expected, Blocks_Area(text) / 1e6);
    const std::size_t shown = messages_.size();
    const std::vector<std::string> left = Working_Set();
    messages_.clear();
    EXPECT_EQ(Area(texts[i]), expected);
    EXPECT_EQ(messages_.size(), shown);
    EXPECT_EQ(Working_Set(), left);
  }
}

// Geodesic area of a ring (lat, lon) by GeographicLib's Planimeter tool on CGCS2000.
double Planimeter_m2(const std::vector<std::pair<double, double>>& lat_lon) {
  std::ostringstream command;
  command.precision(17);
  command << "printf '";
  for (const auto& [lat, lon] : lat_lon) command << lat << ' ' << lon << "\\n";
  command << "' | Planimeter -e 6378137 1/298.257222101";
  FILE* pipe = popen(command.str().c_str(), "r");
  double count = 0, perimeter = 0, area = 0;
  const int read = pipe ? std::fscanf(pipe, "%lf %lf %lf", &count, &perimeter, &area) : 0;
  const int status = pipe ? pclose(pipe) : -1;
  if (read != 3 || status != 0) ADD_FAILURE() << "Planimeter failed: " << command.str();
  return std::abs(area);
}

TEST_P(AreaRequest, GeographicRegionMatchesPlanimeterOnTheDecodedPoints) {
  // 116°30′ to 116°31′30.5″ E, 39°30′ to 39°31′ N, in DMS text.
  const std::string text =
      "1,4,1,116.3000,39.3000,2,116.31305,39.3000,3,116.31305,39.3100,4,116.3000,39.3100,"
      "0,0,0,1,";
  const double east = 116 + 31.0 / 60 + 30.5 / 3600;
  const double north = 39 + 31.0 / 60;
  const double expected =
      Planimeter_m2({{39.5, 116.5}, {39.5, east}, {north, east}, {north, 116.5}}) / 1e6;
  EXPECT_NEAR(Area(text), expected, expected * 1e-7);
}

TEST_P(AreaRequest, RegionAcrossZones39And40IsMeasuredInOneZone) {
  // 2 km x 1 km at 30° N straddling 118.5° E; measured whole, its area is near that of the
  // same region in zone 40 alone (differing by the scale change over 0.25°, < 2e-4).
  mapengine::GaussKrugerProjector tm;
  tm.SetCoordinateSystem(107);
  std::string text = "1,4";
  double twice_area = 0;
  std::vector<std::pair<double, double>> single_zone;
  int number = 1;
  for (const auto& [lon, lat] : std::vector<std::pair<double, double>>{
           {118.49, 30}, {118.51, 30}, {118.51, 30.01}, {118.49, 30.01}}) {
    tm.SetupZone(4000, lon, 3);
    tm.SetLongitude(lon);
    tm.SetLatitude(lat);
    tm.Forward();
    text += "," + std::to_string(number++) + "," + Format_Picture(tm.X(), "0.00") + "," +
            Format_Picture(tm.Y(), "0.00");
    tm.SetupZone(4000, 120, 3);
    tm.Forward();
    single_zone.emplace_back(tm.Y(), tm.X());
  }
  text += ",0,0,0,1,";
  for (std::size_t i = 0; i < single_zone.size(); ++i) {
    const auto& [x1, y1] = single_zone[i];
    const auto& [x2, y2] = single_zone[(i + 1) % single_zone.size()];
    twice_area += x1 * y2 - x2 * y1;
  }
  const double single_km2 = std::abs(twice_area) / 2 / 1e6;
  EXPECT_NEAR(Area(text) / single_km2, 1.0, 2e-4);
}

TEST_P(AreaRequest, OverflowReachesEveryCallerAsAnErrorWithItsDescription) {
  const std::string text = "40000" + Coor_Str({kSquare}).substr(1);
  std::u16string s = from_utf8(text);
  try {
    (void)service_.Area_Calculate_CK(s);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Overflow);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("40000"));
  }
  EXPECT_EQ(s, from_utf8(text));

  qv_areaclass* obj = nullptr;
  ASSERT_EQ(qv_areaclass_create(&obj), QV_OK);
  double km2 = 0;
  EXPECT_EQ(qv_area_calculate_ck_utf8(obj, text.data(), text.size(), &km2), QV_FAILED);
  EXPECT_EQ(km2, -1);
  EXPECT_THAT(qv_last_error(obj), ::testing::HasSubstr("block count 40000"));
  const std::string good = Coor_Str({kSquare});
  EXPECT_EQ(qv_area_calculate_ck_utf8(obj, good.data(), good.size(), &km2), QV_OK);
  EXPECT_NEAR(km2, 1.0, 1e-12);
  EXPECT_STREQ(qv_last_error(obj), "");
  const char bad_utf8[] = "1,\xff";
  EXPECT_EQ(qv_area_calculate_ck_utf8(obj, bad_utf8, 3, &km2), QV_BAD_ARGUMENT);
  EXPECT_EQ(km2, -1);
  qv_areaclass_destroy(obj);
}

TEST_P(AreaRequest, AnObjectRefusesCallsFromAnotherThread) {
  std::thread other([this] {
    std::u16string s = from_utf8(Coor_Str({kSquare}));
    EXPECT_THROW((void)service_.Area_Calculate_CK(s), Error);
  });
  other.join();
  EXPECT_NEAR(Area(Coor_Str({kSquare})), 1.0, 1e-12);
}

TEST_P(AreaRequest, ASecondObjectOutlivesTheFirstOnTheSameThread) {
  auto second = std::make_unique<areaclass>();
  { areaclass third; }
  std::u16string s = from_utf8(Coor_Str({kSquare}));
  EXPECT_NEAR(second->Area_Calculate_CK(s), 1.0, 1e-12);
  EXPECT_NEAR(Area(Coor_Str({kSquare})), 1.0, 1e-12);
}

// Every answer, error and message of the reference setting is the fast setting's, bit for
// bit: the tables' regions and texts the normalization refuses or rewrites.
TEST_P(AreaRequest, TheReferenceSettingAnswersAsTheFastOne) {
  if (GetParam() == Setting::Reference) GTEST_SKIP() << "compares both settings itself";
  std::vector<std::string> texts = Mixed_Regions();
  texts.push_back(Coor_Str({kSquare, Rectangle(3400250, 500250, 500, 500, "-1")}));
  texts.push_back(Coor_Str(
      {Rectangle(3400000, 500000, 100, 500), kSquare, Rectangle(3400100, 500100, 200, 200, "-1")}));
  texts.push_back(Coor_Str({kSquare, Rectangle(3405000, 505000, 500, 500)}, "3"));
  texts.push_back("40000" + Coor_Str({kSquare}).substr(1));
  texts.push_back("   ");
  struct Outcome {
    double km2 = 0;
    std::string error;
    std::vector<std::u16string> messages;
  };
  const auto outcome = [&](const std::string& text) {
    Outcome o;
    messages_.clear();
    try {
      o.km2 = Area(text);
    } catch (const Error& e) {
      o.error = e.what();
    }
    o.messages = messages_;
    return o;
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("text " + std::to_string(i));
    Use(Setting::Fast);
    const Outcome fast = outcome(texts[i]);
    const Outcome fast_again = outcome(texts[i]);  // with the engine's memories filled
    Use(Setting::Reference);
    const Outcome reference = outcome(texts[i]);
    for (const Outcome* o : {&fast, &fast_again}) {
      EXPECT_EQ(o->km2, reference.km2);
      EXPECT_EQ(o->error, reference.error);
      EXPECT_EQ(o->messages, reference.messages);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothSettings, AreaRequest,
                         ::testing::Values(Setting::Fast, Setting::Reference),
                         [](const ::testing::TestParamInfo<Setting>& param) {
                           return param.param == Setting::Fast ? "Fast" : "Reference";
                         });

}  // namespace
}  // namespace quorvantis
