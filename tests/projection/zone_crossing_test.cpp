// A zone-crossing string rebuilt by the normalization keeps every block in one zone: the
// zone in which the block's first point falls after the quarter-degree shift. Strings in
// which no block is split by the shift come out digit for digit as before.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "coortext/field_reader.h"
#include "coortext/text_rules.h"
#include "mapengine/mapengine.h"
#include "projection/projection.h"
#include "quorvantis/areaclass.h"
#include "support/temp_workspace.h"

namespace quorvantis {
namespace {

struct Point {
  std::string number, x, y;
  [[nodiscard]] long Zone() const { return std::lround(std::floor(std::stod(y) / 1e6)); }
};

struct Block {
  std::string count;
  std::vector<Point> points;
  std::vector<std::string> trailer;
  [[nodiscard]] bool One_Zone() const {
    for (const Point& p : points) {
      if (p.Zone() != points.front().Zone()) return false;
    }
    return true;
  }
};

struct Parsed {
  std::string count;
  std::vector<Block> blocks;
};

// Splits a well-formed plane string (every field ends with ",") into its blocks.
Parsed Parse(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  std::size_t at = 0;
  const auto next = [&]() -> const std::string& { return fields.at(at++); };
  Parsed parsed;
  parsed.count = next();
  for (int b = 0; b < std::stoi(parsed.count); ++b) {
    Block& block = parsed.blocks.emplace_back();
    block.count = next();
    for (int p = 0; p < std::stoi(block.count); ++p) {
      Point& point = block.points.emplace_back();
      point.number = next();
      point.x = next();
      point.y = next();
    }
    for (int t = 0; t < 4; ++t) block.trailer.push_back(next());
  }
  EXPECT_EQ(at, fields.size()) << text;
  return parsed;
}

std::string Normalized(const std::string& text) {
  return to_utf8(Normalize_Coor_Str(from_utf8(text)));
}

// Shoelace area of a block in its zone's plane, m².
double Plane_Area(const Block& block) {
  double twice = 0;
  for (std::size_t i = 0; i < block.points.size(); ++i) {
    const Point& a = block.points[i];
    const Point& b = block.points[(i + 1) % block.points.size()];
    twice += std::stod(a.y) * std::stod(b.x) - std::stod(b.y) * std::stod(a.x);
  }
  return std::abs(twice) / 2;
}

// The area of an input block with every point taken to geographic coordinates in its own
// zone and projected, unshifted, into the zone of the block's first point.
double One_Zone_Area(const Block& block, float width) {
  mapengine::GaussKrugerProjector tm;
  tm.SetCoordinateSystem(107);
  Block plane = block;
  for (std::size_t p = 0; p < block.points.size(); ++p) {
    const CoordPair geo =
        Plane_To_Geo(width, {std::stod(block.points[p].x), std::stod(block.points[p].y)});
    if (p == 0) tm.SetupZone(4000, geo.first, width);
    tm.SetLongitude(geo.first);
    tm.SetLatitude(geo.second);
    tm.Forward();
    plane.points[p].x = std::to_string(tm.X());
    plane.points[p].y = std::to_string(tm.Y());
  }
  return Plane_Area(plane);
}

// Each row: a string with points in two zones, and the string the normalization rebuilt
// from it while every point was projected into the zone of its own shifted longitude.
TEST(ZoneCrossing, BlocksStayInOneZoneAndUnsplitStringsAreRebuiltAsBefore) {
  std::ifstream rows(QV_PROJECTION_DATA_DIR "/zone_crossing.tsv");
  ASSERT_TRUE(rows) << "fixture missing";
  int unchanged = 0, mended = 0;
  for (std::string line; std::getline(rows, line);) {
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    const std::string input = line.substr(0, tab);
    const std::string before = line.substr(tab + 1);
    SCOPED_TRACE(input);
    const std::string now = Normalized(input);
    const Parsed old_blocks = Parse(before);
    const Parsed new_blocks = Parse(now);
    const Parsed input_blocks = Parse(input);
    const auto width = static_cast<float>(
        Zone_Width_Of(static_cast<std::int16_t>(input_blocks.blocks[0].points[0].Zone())));
    bool split = false;
    for (const Block& block : old_blocks.blocks) split = split || !block.One_Zone();
    if (!split) {
      EXPECT_EQ(now, before);
      ++unchanged;
      continue;
    }
    ++mended;
    ASSERT_EQ(new_blocks.count, old_blocks.count);
    ASSERT_EQ(new_blocks.blocks.size(), old_blocks.blocks.size());
    for (std::size_t b = 0; b < old_blocks.blocks.size(); ++b) {
      const Block& old_block = old_blocks.blocks[b];
      const Block& new_block = new_blocks.blocks[b];
      EXPECT_TRUE(new_block.One_Zone()) << "block " << b + 1;
      EXPECT_EQ(new_block.count, old_block.count);
      EXPECT_EQ(new_block.trailer, old_block.trailer);
      ASSERT_EQ(new_block.points.size(), old_block.points.size());
      // The first point selects the zone and is projected as before; a block that was
      // already in one zone keeps every digit.
      const std::size_t same = old_block.One_Zone() ? old_block.points.size() : 1;
      for (std::size_t p = 0; p < old_block.points.size(); ++p) {
        const Point& o = old_block.points[p];
        const Point& n = new_block.points[p];
        EXPECT_EQ(n.number, o.number);
        if (p < same) {
          EXPECT_EQ(n.x, o.x) << "block " << b + 1 << " point " << p + 1;
          EXPECT_EQ(n.y, o.y) << "block " << b + 1 << " point " << p + 1;
        }
      }
      if (!old_block.One_Zone()) {
        EXPECT_NEAR(Plane_Area(new_block) / One_Zone_Area(input_blocks.blocks[b], width), 1, 1e-2)
            << "block " << b + 1 << " keeps its shape";
      }
    }
  }
  // The fixture holds both kinds of string.
  EXPECT_GT(unchanged, 50);
  EXPECT_GT(mended, 50);
}

// Two parcels of about 1 km² each: the first in zone 38 across 115.25° E, which the shift
// moves onto the boundary of zones 38 and 39 at 115.5° E; the second in zone 39. Split
// between the zones, the first became a figure 240 km wide and the region measured
// 286.5 km²; written in one zone the two measure 2.0086 km².
const char kParcelsAcrossZones[] =
    "2,4,1,3398375.68,38619253.99,2,3398386.88,38620260.02,3,3399384.78,38620248.86,"
    "4,3399373.57,38619242.91,0,0,0,1,4,1,3398141.12,39404195.72,2,3398132.20,39405201.71,"
    "3,3399130.06,39405210.51,4,3399138.98,39404204.61,0,0,0,1,";

TEST(ZoneCrossing, ParcelMovedOntoTheZoneBoundaryKeepsItsArea) {
  const Parsed rebuilt = Parse(Normalized(kParcelsAcrossZones));
  ASSERT_EQ(rebuilt.blocks.size(), 2u);
  for (const Block& block : rebuilt.blocks) {
    EXPECT_TRUE(block.One_Zone());
    EXPECT_NEAR(Plane_Area(block) / 1e6, 1.004, 0.002);
  }
  testing::TempWorkspace workspace;
  areaclass area;
  std::string text = kParcelsAcrossZones;
  std::u16string coor_str = from_utf8(text);
  // The quarter degree towards the other zone changes the plane area by the change of the
  // scale factor, a few parts in 10 000 here.
  EXPECT_NEAR(area.Area_Calculate_CK(coor_str), 2.0086, 2.0086 * 1e-3);
}

// A point that is not converted (X below 1000 m answers (0, 0)) selects no zone: the
// block's next point does, as though the block began with it.
TEST(ZoneCrossing, PointNotConvertedSelectsNoZone) {
  std::string unconverted = kParcelsAcrossZones;
  unconverted.replace(unconverted.find("3398375.68"), 10, "500");
  std::string from_second = kParcelsAcrossZones;
  from_second.replace(0, from_second.find(",2,3398386.88"), "2,3");
  const Block now = Parse(Normalized(unconverted)).blocks[0];
  const Block second_first = Parse(Normalized(from_second)).blocks[0];
  EXPECT_EQ(now.points[0].x, "0.00");
  ASSERT_EQ(now.points.size(), second_first.points.size() + 1);
  for (std::size_t p = 0; p < second_first.points.size(); ++p) {
    EXPECT_EQ(now.points[p + 1].x, second_first.points[p].x);
    EXPECT_EQ(now.points[p + 1].y, second_first.points[p].y);
  }
  EXPECT_TRUE(second_first.One_Zone());
}

}  // namespace
}  // namespace quorvantis
