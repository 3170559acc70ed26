// The region model: blocks as written, CRS, net geometry, the three areas and the warnings
// where they part; the way back from polygons to a coordinate string; and every CRS the
// model names, checked against PROJ's database by its own tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "quorvantis/quorvantis.h"
#include "quorvantis/region.h"
#include "support/coor_strings.h"
#include "support/shown_messages.h"
#include "support/temp_workspace.h"

namespace quorvantis {
namespace {

using testing::Coor_Str;
using ::testing::HasSubstr;
using testing::Rectangle;

// Checks what describe_region makes of a coordinate string and what the encoding functions write
// back. The first tests read texts through a shared fixture and compare blocks, CRS, polygons,
// areas and warnings with worked figures; the next one encodes the polygons, reads the new text
// and compares areas again. Another repeats a reading through the C functions and holds the
// answers against the C++ model. The last one needs the projinfo tool, which it runs in a shell to
// compare its output with the library's CRS definitions.
const testing::PlaneBlock kSquare = Rectangle(3400000, 500000, 1000, 1000);  // 1 km²

class RegionModel : public ::testing::Test {
 protected:
  // The string_view selects the overload for byte text; describe_region also takes UTF-16 strings.
  Region Read(const std::string& text) { return describe_region(service_, std::string_view(text)); }

  // Declared before the service, so the workspace is set up first and torn down last.
  testing::TempWorkspace workspace_;
  testing::ShownMessages shown_;
  areaclass service_;
};

// Counts the exterior ring and the holes together, so a square with one hole gives 2. An empty net
// gives 0, because front() on an empty vector is undefined.
std::size_t Rings_Of_First(const Region& region) {
  return region.net.empty() ? 0 : region.net.front().size();
}

std::string All_Warnings(const Region& region) {
  std::string all;
  for (const std::string& w : region.warnings) all += w + "\n";
  return all;
}

TEST_F(RegionModel, NetGeometryAndWhereTheRegistrysAreaPartsFromIt) {
  struct Case {
    const char* what;
    std::string text;
    double registry_km2;
    // Differs from registry_km2 only where excluded blocks overlap each other.
    double net_km2;
    std::size_t polygons;
    std::size_t rings_of_first;
    std::vector<const char*> warnings;  // a piece of each warning, in order
  };
  // Figures in the table follow from the rectangles. The block sticking out spans eastings 500750
  // to 501250, so 250 x 500 = 125000 m² lie outside and 0.125 km² is cut, leaving 0.875. The two
  // overlapping excluded blocks have 0.16 km² each and share 200 x 200 = 40000 m²: the registry
  // takes off 0.32, the net geometry 0.28, a difference of -40000 m². The strip across is 200 m by
  // 3000 m, with 1000 m of its length inside, so it cuts 0.2 km² and leaves 400000 m² outside.
  const Case cases[] = {
      {"one square", Coor_Str({kSquare}), 1, 1, 1, 1, {}},
      {"an excluded block inside is a hole",
       Coor_Str({kSquare, Rectangle(3400250, 500250, 500, 500, "-1")}),
       0.75,
       0.75,
       1,
       2,
       {}},
      {"an excluded block written first is a hole all the same",
       Coor_Str({Rectangle(3400250, 500250, 500, 500, "-1"), kSquare}),
       0.75,
       0.75,
       1,
       2,
       {}},
      {"an excluded block outside cuts nothing",
       Coor_Str({kSquare, Rectangle(3405000, 505000, 500, 500, "-1")}),
       1,
       1,
       1,
       1,
       {"reach 250000.00 m² outside the included blocks"}},
      {"an excluded block sticking out",
       Coor_Str({kSquare, Rectangle(3400250, 500750, 500, 500, "-1")}),
       0.875,
       0.875,
       1,
       1,
       {"reach 125000.00 m² outside"}},
      {"overlapping excluded blocks: the registry takes the overlap twice",
       Coor_Str({kSquare, Rectangle(3400200, 500200, 400, 400, "-1"),
                 Rectangle(3400400, 500400, 400, 400, "-1")}),
       1 - 0.32,
       1 - 0.28,
       1,
       2,
       {"overlap each other by 40000.00 m²", "differs from the net geometry's by -40000.00 m²"}},
      {"overlapping included blocks are united",
       Coor_Str({kSquare, Rectangle(3400000, 500500, 1000, 1000)}),
       1.5,
       1.5,
       1,
       1,
       {}},
      {"an excluded block across splits the region",
       Coor_Str({kSquare, Rectangle(3400400, 499000, 200, 3000, "-1")}),
       0.8,
       0.8,
       2,
       1,
       {"reach 400000.00 m² outside"}},
      {"a block of two points has no area",
       Coor_Str({kSquare, {{{3400200, 500200}, {3400800, 500600}}, "1"}}),
       1,
       1,
       1,
       1,
       {"block 2 is not closed (2 points)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Region region = Read(c.text);
    EXPECT_NEAR(region.registry_km2, c.registry_km2, 1e-9);
    EXPECT_NEAR(region.net_km2, c.net_km2, 1e-9);
    EXPECT_NEAR(region.true_km2, region.net_km2, 1e-4 * region.net_km2);  // near the meridian
    EXPECT_EQ(region.net.size(), c.polygons);
    EXPECT_EQ(Rings_Of_First(region), c.rings_of_first);
    // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
    // counter.
    ASSERT_EQ(region.warnings.size(), c.warnings.size()) << All_Warnings(region);
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      EXPECT_THAT(region.warnings[i], HasSubstr(c.warnings[i]));
    }
    for (const PlanePolygon& polygon : region.net) {
      for (const auto& ring : polygon) {
        // The smallest closed ring is a triangle with its first point repeated, which makes 4
        // points. Stopping here also keeps front() and back() off an empty ring.
        ASSERT_GE(ring.size(), 4u);
        EXPECT_EQ(ring.front().easting_m, ring.back().easting_m) << "rings are closed";
        EXPECT_EQ(ring.front().northing_m, ring.back().northing_m);
      }
    }
  }
}

TEST_F(RegionModel, BlocksKeepTheirFieldsAsWrittenAndTheCrsIsNamed) {
  const Region plane = Read(
      "2,4,A1,3400000.00,38500000.00,A2, 3400000.00 ,38501000.00,A3,3401000.00,38501000.00,A4,"
      "3401000.00,38500000.00,0,0,0,1,3,1,3400100,38500100,2,3400100,38500200,3,3400200,"
      "38500200,0,0,0,-1,");
  ASSERT_EQ(plane.blocks.size(), 2u);
  EXPECT_EQ(plane.blocks[0].point_numbers, (std::vector<std::string>{"A1", "A2", "A3", "A4"}));
  // Blanks around a number stay in the stored text although the number itself is read.
  EXPECT_EQ(plane.blocks[0].first_coordinates[1], " 3400000.00 ");
  EXPECT_EQ(plane.blocks[0].second_coordinates[1], "38501000.00");
  EXPECT_TRUE(plane.blocks[1].excluded);
  EXPECT_EQ(plane.blocks[1].sign, -1);
  EXPECT_FALSE(plane.geographic_input);
  EXPECT_EQ(plane.crs.epsg, 4526);
  EXPECT_EQ(plane.plane_crs.epsg, 4526);
  EXPECT_EQ(plane.crs.name, "CGCS2000 / 3-degree Gauss-Kruger zone 38");

  // Angles are written as degrees, a point, then minutes and seconds: 114.0100 is 114°01', not
  // 114.01°. Longitude comes first here, whereas plane input gives the northing first.
  const Region geographic = Read(
      "1,4,1,114.0000,30.4300,2,114.0100,30.4300,3,114.0100,30.4400,4,114.0000,30.4400,0,0,0,1,");
  EXPECT_TRUE(geographic.geographic_input);
  EXPECT_EQ(geographic.crs.epsg, 4490);
  EXPECT_EQ(geographic.plane_crs.epsg, 4526);  // drawn in the 3° zone of 114° E
  EXPECT_EQ(geographic.blocks[0].first_coordinates[1], "114.0100");
  EXPECT_TRUE(geographic.warnings.empty()) << All_Warnings(geographic);

  // The two leading digits of the easting choose the zone system: 38 is read as a 3° zone, 20 as a
  // 6° zone and 76 as a 1.5° zone.
  const Region six = Read(Coor_Str({Rectangle(3400000, 500000, 1000, 1000, "1", 20)}));
  EXPECT_EQ(six.zone_width_deg, 6);
  EXPECT_EQ(six.crs.epsg, 4498);
  // Zone 76 of 1.5° has its central meridian at 76 x 1.5 = 114° and a false easting of 76500000.
  // There is no EPSG code for it, so epsg is 0 and the PROJ string carries the definition.
  const Region narrow = Read(Coor_Str({Rectangle(3400000, 500000, 1000, 1000, "1", 76)}));
  EXPECT_EQ(narrow.zone_width_deg, 1.5);
  EXPECT_EQ(narrow.crs.epsg, 0);
  EXPECT_EQ(narrow.crs.proj,
            "+proj=tmerc +lat_0=0 +lon_0=114 +k=1 +x_0=76500000 +y_0=0 +ellps=GRS80 +units=m "
            "+no_defs");

  EXPECT_THROW(Read("1,4,1,"), Error);  // no point
  // 40000 is above 32767, the largest signed 16-bit number.
  EXPECT_THROW(Read("40000,1,"), Error);
  // The byte FF cannot occur in UTF-8.
  EXPECT_THROW((void)describe_region(service_, std::string_view("1,\xFF")), Error);
}

// Polygons back to a coordinate string and measured again: plane, in the zone of the
// centroid or one given, and geographic.
TEST_F(RegionModel, EncodedNetGeometryMeasuresAsTheRegion) {
  // The net area is 1 - 0.25 + 0.09 = 0.84 km², in two polygons: the square with its hole and the
  // separate 300 m square.
  const Region holed = Read(Coor_Str(
      {kSquare, Rectangle(3400250, 500250, 500, 500, "-1"), Rectangle(3402000, 500000, 300, 300)}));
  const std::vector<GeoPolygon> geo = to_geographic(holed, holed.net);
  ASSERT_EQ(geo.size(), 2u);
  ASSERT_EQ(holed.net_geographic.size(), 2u);
  // The indexes are polygon, ring and point, so this is the third corner of the hole. Exact
  // equality holds the stored geographic net to the same conversion as to_geographic.
  EXPECT_EQ(holed.net_geographic[0][1][2].longitude_deg, geo[0][1][2].longitude_deg);
  EXPECT_EQ(holed.net_geographic[1][0][3].latitude_deg, geo[1][0][3].latitude_deg);
  EXPECT_NEAR(geo[0][0][0].longitude_deg, 114, 0.02);
  EXPECT_NEAR(geo[0][0][0].latitude_deg, 30.7, 0.05);

  const std::string plane = encode_region(geo, {});
  const Region again = Read(plane);
  // Three blocks again: two exterior rings, plus the hole, which is written as a block of its own
  // with sign -1.
  EXPECT_EQ(again.blocks.size(), 3u);
  EXPECT_EQ(again.zone, 38);
  EXPECT_NEAR(again.registry_km2, holed.registry_km2, 1e-8);
  EXPECT_THAT(plane, HasSubstr(",0,0,0,-1,"));
  EXPECT_THAT(plane, HasSubstr(",38500000.00,"));  // the corners come back to the centimetre

  // Skips the way through geographic coordinates, so whole-metre corners come back unchanged and
  // the tolerance can be far tighter.
  const std::string as_written = encode_plane_region(holed.net, 38);
  EXPECT_NEAR(Read(as_written).registry_km2, holed.registry_km2, 1e-12);

  // In another zone the corners are no whole centimetres: two decimals move them by up to
  // 5 mm, some 1e-5 km² on this region.
  EncodeOptions in_39;
  in_39.zone = 39;
  const Region zone_39 = Read(encode_region(geo, in_39));
  EXPECT_EQ(zone_39.zone, 39);
  // Compares true areas, because plane areas depend on the zone: this region lies 3° or about 287
  // km west of the meridian of zone 39, where a plane area is some 0.2 % too large.
  EXPECT_NEAR(zone_39.true_km2, holed.true_km2, 1e-5);

  EncodeOptions geographic;
  geographic.geographic = true;
  const std::string angles = encode_region(geo, geographic);
  // Three blocks, the first with 4 points, starting at point 1. Its longitude reads
  // 114°00'37.5890", about 1 km east of the central meridian, so the ring starts at an eastern
  // corner.
  EXPECT_THAT(angles, ::testing::StartsWith("3,4,1,114.00375890,30.43466933,"));
  // For geographic input the registry measures on the ellipsoid, so its figure is held against the
  // true area and not the plane one.
  EXPECT_NEAR(Read(angles).registry_km2, holed.true_km2, 1e-6);

  // What cannot be written is an error that says why.
  const auto message = [](const std::vector<GeoPolygon>& polygons, const EncodeOptions& o) {
    // Turns either outcome into text, so that a call which wrongly succeeds shows up as "no error"
    // in the failed match.
    try {
      (void)encode_region(polygons, o);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_THAT(message({}, {}), HasSubstr("no polygon"));
  // The third point repeats the first, so only two corners remain.
  EXPECT_THAT(message({{{{114, 30}, {114.1, 30}, {114, 30}}}}, {}), HasSubstr("fewer than three"));
  EncodeOptions far;
  // Zone 30 has its central meridian at 90°, 24° from this region. That is over 2000 km, too much
  // for the six digits after the zone number.
  far.zone = 30;
  EXPECT_THAT(message(geo, far), HasSubstr("beyond the six digits"));
  EncodeOptions one_digit;
  one_digit.zone = 5;
  EXPECT_THAT(message(geo, one_digit), HasSubstr("two digits"));
  // The ring is left open, with no repeat of the first point, so the 40000 in the message is the
  // number of distinct corners.
  std::vector<GeoPoint> huge;
  for (int i = 0; i < 40000; ++i) {
    const double t = 2 * 3.141592653589793 * i / 40000;
    huge.push_back({114 + 0.01 * std::cos(t), 30 + 0.01 * std::sin(t)});
  }
  EXPECT_THAT(message({{huge}}, {}), HasSubstr("40000 points"));
}

// The model through the C interface: the same numbers and texts, and statuses for bad calls.
TEST_F(RegionModel, TheCInterfaceAnswersTheModel) {
  qv_areaclass* obj = nullptr;
  ASSERT_EQ(qv_areaclass_create(&obj), QV_OK);
  // The last block lies wholly outside, so it gives the single warning expected below and leaves
  // the net area at 1 - 0.25 = 0.75 km².
  const std::string text = Coor_Str({kSquare, Rectangle(3400250, 500250, 500, 500, "-1"),
                                     Rectangle(3405000, 505000, 100, 100, "-1")});
  qv_region* region = nullptr;
  ASSERT_EQ(qv_region_read_utf8(obj, text.data(), text.size(), &region), QV_OK);
  qv_region_info info{};
  ASSERT_EQ(qv_region_get_info(region, &info), QV_OK);
  // Read on a separate C++ object, so that the two interfaces can be compared on the same text.
  const Region model = Read(text);
  EXPECT_EQ(info.area_km2, model.registry_km2);
  EXPECT_EQ(info.net_area_km2, 0.75);
  EXPECT_EQ(info.true_area_km2, model.true_km2);
  EXPECT_EQ(info.zone, 38);
  EXPECT_EQ(info.zone_width_deg, 3);
  EXPECT_EQ(info.epsg, 4526);
  EXPECT_EQ(info.input_epsg, 4526);
  EXPECT_EQ(info.geographic_input, 0);
  EXPECT_EQ(info.block_count, 3u);
  EXPECT_EQ(std::string(info.wkt), to_wkt(model));
  // The exterior ring anticlockwise, the hole clockwise.
  EXPECT_THAT(info.wkt, ::testing::StartsWith("MULTIPOLYGON (((38500000 3401000, 38500000 "
                                              "3400000, 38501000 3400000, 38501000 3401000, "
                                              "38500000 3401000), (38500250 3400250, 38500250 "
                                              "3400750, "));
  EXPECT_THAT(info.crs_proj, HasSubstr("+x_0=38500000"));
  ASSERT_EQ(info.warning_count, 1u);
  EXPECT_THAT(qv_region_warning(region, 0), HasSubstr("outside the included blocks"));
  // An index past the last warning answers null.
  EXPECT_EQ(qv_region_warning(region, 1), nullptr);
  qv_region_destroy(region);

  const std::u16string utf16 = from_utf8(text);
  ASSERT_EQ(qv_region_read_utf16(obj, reinterpret_cast<const uint16_t*>(utf16.data()), utf16.size(),
                                 &region),
            QV_OK);
  qv_region_destroy(region);

  // Replaces the leading block count, the single digit 3, with 40000.
  const std::string overflow = "40000" + text.substr(1);
  // A non-null pointer that is never followed: only a write by the failing call can turn it into
  // null.
  region = reinterpret_cast<qv_region*>(&info);  // set to NULL on failure
  EXPECT_EQ(qv_region_read_utf8(obj, overflow.data(), overflow.size(), &region), QV_FAILED);
  EXPECT_EQ(region, nullptr);
  EXPECT_THAT(qv_last_error(obj), HasSubstr("40000"));
  // Malformed text counts as a bad argument, while a count that is too large is a failure of the
  // reading itself.
  EXPECT_EQ(qv_region_read_utf8(obj, "1,\xFF", 3, &region), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_region_read_utf8(obj, text.data(), text.size(), nullptr), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_region_read_utf8(nullptr, text.data(), text.size(), &region), QV_BAD_ARGUMENT);
  EXPECT_EQ(qv_region_get_info(nullptr, &info), QV_BAD_ARGUMENT);
  // Destroying a null region has to be harmless.
  qv_region_destroy(nullptr);
  qv_areaclass_destroy(obj);
}

// ---- The CRSs against PROJ's database ---------------------------------------------------

std::string Shell_Output(const std::string& command) {
  // pclose serves as the deleter, so the pipe is closed on return; a null pipe is not passed to
  // it.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "";
  std::string out;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  // projinfo wraps long lines: words are joined by single blanks again.
  std::string joined;
  // Leading blanks are dropped and a run of blanks or line breaks becomes one, so "a", a line
  // break and "  b" come out as "a b". A blank at the end is removed afterwards.
  for (const char c : out) {
    const bool blank = c == '\n' || c == ' ';
    if (blank && (joined.empty() || joined.back() == ' ')) continue;
    joined += blank ? ' ' : c;
  }
  while (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined;
}

std::string Projinfo(const std::string& crs, const char* format) {
  // Without +type=crs PROJ takes such a string for a coordinate operation and not for a CRS.
  const std::string as_crs = crs.rfind("+proj", 0) == 0 ? crs + " +type=crs" : crs;
  // The single quotes keep a definition with blanks in it as one argument. Error output is merged
  // in, so a failing call shows its reason in the comparison.
  return Shell_Output("projinfo -q -o " + std::string(format) + " '" + as_crs + "' 2>&1");
}

TEST(RegionCrs, EveryCodeAndDefinitionIsPROJs) {
  // Stops at once if the tool is absent; otherwise each comparison below would fail with a
  // misleading difference.
  ASSERT_FALSE(Shell_Output("command -v projinfo").empty()) << "projinfo (proj-bin) is needed";
  struct Range {
    double width;
    int first_zone, last_zone;
  };
  int with_codes = 0;
  // The first two ranges are the zones that have EPSG codes, 3° zones 25 to 45 and 6° zones 13 to
  // 23. The others are their neighbours and the 1.5° zones, which must come back with epsg 0.
  for (const Range& range : {Range{3, 25, 45}, Range{6, 13, 23}, Range{3, 24, 24}, Range{3, 46, 47},
                             Range{6, 12, 12}, Range{1.5, 48, 90}}) {
    for (int zone = range.first_zone; zone <= range.last_zone; ++zone) {
      const Crs crs = gauss_kruger_crs(zone, range.width);
      SCOPED_TRACE(crs.name);
      // PROJ reads our definition back to itself.
      EXPECT_EQ(Projinfo(crs.proj, "PROJ"), crs.proj + " +type=crs");
      if (crs.epsg == 0) continue;  // no code: the definition is all there is
      ++with_codes;
      const std::string code = "EPSG:" + std::to_string(crs.epsg);
      EXPECT_EQ(Projinfo(code, "PROJ"), crs.proj + " +type=crs");
      EXPECT_THAT(Projinfo(code, "WKT2_2019"),
                  ::testing::StartsWith("PROJCRS[\"" + crs.name + "\""));
    }
  }
  // The loop skips zones without a code, so a code that went missing would pass unnoticed there.
  // This total of 32 catches that, and also a code given to a zone outside the two ranges.
  EXPECT_EQ(with_codes, 21 + 11);
  // A 1.5° zone and the 3° system that shares its central meridian differ by x_0 alone.
  std::string narrow = gauss_kruger_crs(76, 1.5).proj;
  // Both numbers have eight digits. Should the first not be found, replace throws out_of_range and
  // the test fails.
  narrow.replace(narrow.find("76500000"), 8, "38500000");
  EXPECT_EQ(Projinfo(narrow, "PROJ"), Projinfo("EPSG:4526", "PROJ"));

  const Crs geographic = geographic_crs();
  EXPECT_EQ(Projinfo("EPSG:4490", "PROJ"), geographic.proj + " +type=crs");
  EXPECT_THAT(Projinfo("EPSG:4490", "WKT2_2019"),
              ::testing::StartsWith("GEOGCRS[\"" + geographic.name + "\""));
  // Widths other than 3, 6 and 1.5 degrees, here 2, have to be refused with an error.
  EXPECT_THROW((void)gauss_kruger_crs(38, 2), Error);
}

}  // namespace
}  // namespace quorvantis
