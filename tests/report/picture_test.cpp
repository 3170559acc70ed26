// The region picture: the layout describe_region gives, and what the drawn PNG shows where.
//
// Expected plane coordinates come from GeographicLib's TransverseMercatorProj on the
// CGCS2000 ellipsoid (-e 6378137 1/298.257222101 -k 1), false easting 500 000 m added.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorvantis/region.h"
#include "report.h"
#include "support/coor_strings.h"
#include "support/temp_workspace.h"

namespace quorvantis::testing {
namespace {

// The sheet of a fixed date, so that every run draws the same.
qvcli::SheetOptions Dated_Options() {
  qvcli::SheetOptions options;
  options.date = "2024-05-01";
  return options;
}

const std::string kWorkedExample =
    "1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
    "4,3401000.00,38500000.00,0,0,0,1,";

bool Near_Colour(std::uint32_t rgb, std::uint32_t want) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((rgb >> shift) & 0xFF);
    const int b = static_cast<int>((want >> shift) & 0xFF);
    if (std::abs(a - b) > 3) return false;
  }
  return true;
}

auto Colour(std::uint32_t want) {
  return [want](std::uint32_t rgb) { return Near_Colour(rgb, want); };
}

// The hatching's red, also where anti-aliasing blends it with the paper.
bool Hatch_Tinted(std::uint32_t rgb) {
  const int red = static_cast<int>((rgb >> 16) & 0xFF);
  const int green = static_cast<int>((rgb >> 8) & 0xFF);
  return red - green > 40;
}

// A region's sheet drawn as PNG by the report's drawing code and read back pixel by pixel.
class Picture {
 public:
  Picture(const Region& region, const std::string& path)
      : map_(qvcli::Sheet_Layout_For(region, options_, qvcli::PictureFormat::Png).map) {
    qvcli::Write_Sheet(region, path, qvcli::PictureFormat::Png, options_);
    surface_ = cairo_image_surface_create_from_png(path.c_str());
  }
  ~Picture() { cairo_surface_destroy(surface_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  [[nodiscard]] bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }

  // 0xRRGGBB of the pixel under page position (x, y), in points.
  [[nodiscard]] std::uint32_t Rgb(double x, double y) const {
    const double ppp = qvcli::Pixels_Per_Point(options_.dpi);
    const int stride = cairo_image_surface_get_stride(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<int>(y * ppp) * stride);
    return row[static_cast<int>(x * ppp)] & 0xFFFFFF;
  }
  // 0xRRGGBB of the pixel where plane point `p` is drawn.
  [[nodiscard]] std::uint32_t At(PlanePoint p) const {
    const qvcli::PagePoint at = map_.To_Page(p);
    return Rgb(at.x, at.y);
  }

  // How many pixels in the page rectangle of the plane box satisfy `is`.
  template <class Predicate>
  [[nodiscard]] int Count(Predicate is, PlanePoint south_west, PlanePoint north_east) const {
    const double ppp = qvcli::Pixels_Per_Point(options_.dpi);
    const qvcli::PagePoint low = map_.To_Page(south_west);
    const qvcli::PagePoint high = map_.To_Page(north_east);
    int count = 0;
    for (int y = static_cast<int>(high.y * ppp); y <= static_cast<int>(low.y * ppp); ++y) {
      for (int x = static_cast<int>(low.x * ppp); x <= static_cast<int>(high.x * ppp); ++x) {
        if (is(Rgb(x / ppp, y / ppp))) ++count;
      }
    }
    return count;
  }

 private:
  qvcli::SheetOptions options_ = Dated_Options();
  qvcli::PageMap map_;
  cairo_surface_t* surface_ = nullptr;
};

class PictureTest : public ::testing::Test {
 protected:
  Region Describe(const std::string& s) { return describe_region(service_, from_utf8(s)); }
  std::string Png() const { return workspace_.dir() + "/picture.png"; }

  TempWorkspace workspace_;
  areaclass service_;
};

TEST_F(PictureTest, WorkedExampleIsFilledInsideAndPaperOutside) {
  const Region region = Describe(kWorkedExample);
  ASSERT_EQ(region.blocks.size(), 1u);
  const RegionBlockView& block = region.blocks[0];
  EXPECT_TRUE(block.closed);
  EXPECT_FALSE(block.excluded);
  EXPECT_EQ(block.sign, 1);
  EXPECT_EQ(block.point_numbers, (std::vector<std::string>{"1", "2", "3", "4"}));
  ASSERT_EQ(block.corners.size(), 4u);
  EXPECT_EQ(block.corners[2].easting_m, 501000);  // the zone digits dropped, nothing moved
  EXPECT_EQ(block.corners[2].northing_m, 3401000);
  EXPECT_EQ(region.zone, 38);
  EXPECT_EQ(region.zone_width_deg, 3);
  EXPECT_EQ(region.central_meridian_deg, 114);
  EXPECT_EQ(region.registry_km2, 1);
  EXPECT_NEAR(region.true_km2, 1, 1e-6);
  ASSERT_EQ(region.net.size(), 1u);
  ASSERT_EQ(region.net[0].size(), 1u);  // one ring, no hole
  EXPECT_EQ(region.net[0][0].size(), 5u);

  const Picture picture(region, Png());
  ASSERT_TRUE(picture.ok());
  for (const PlanePoint p :
       {PlanePoint{500500, 3400500}, PlanePoint{500100, 3400100}, PlanePoint{500900, 3400900}}) {
    EXPECT_TRUE(Near_Colour(picture.At(p), qvcli::kIncludedFillRgb))
        << p.easting_m << " " << p.northing_m;
  }
  // 30 m west and south of the square: paper.
  EXPECT_EQ(picture.At({499970, 3400500}), 0xFFFFFFu);
  EXPECT_EQ(picture.At({500500, 3399970}), 0xFFFFFFu);
}

TEST_F(PictureTest, ExcludedBlockIsHatchedWithNoFillInside) {
  const Region region = Describe(Coor_Str(
      {Rectangle(3400000, 500000, 1000, 1000), Rectangle(3400250, 500250, 500, 500, "-1")}));
  ASSERT_EQ(region.blocks.size(), 2u);
  EXPECT_TRUE(region.blocks[1].excluded);
  EXPECT_EQ(region.blocks[1].sign, -1);
  EXPECT_EQ(region.registry_km2, 0.75);
  // The net region: the square with the excluded block as its hole.
  ASSERT_EQ(region.net.size(), 1u);
  EXPECT_EQ(region.net[0].size(), 2u);
  EXPECT_EQ(region.net_km2, 0.75);
  EXPECT_TRUE(region.warnings.empty());

  const Picture picture(region, Png());
  ASSERT_TRUE(picture.ok());
  // Inside the hole (less a 10 m strip along its edges): hatching, and no fill at all.
  const PlanePoint hole_sw{500260, 3400260};
  const PlanePoint hole_ne{500740, 3400740};
  EXPECT_EQ(picture.Count(Colour(qvcli::kIncludedFillRgb), hole_sw, hole_ne), 0);
  EXPECT_GT(picture.Count(Hatch_Tinted, hole_sw, hole_ne), 1000);
  // Between the hole and the square's edges: filled on every side.
  for (const PlanePoint p : {PlanePoint{500125, 3400500}, PlanePoint{500875, 3400500},
                             PlanePoint{500500, 3400125}, PlanePoint{500500, 3400875}}) {
    EXPECT_TRUE(Near_Colour(picture.At(p), qvcli::kIncludedFillRgb))
        << p.easting_m << " " << p.northing_m;
  }
}

// An excluded block reaching 200 m east past the square: the net outline follows the cut
// (x = 500800) and leaves the square's east edge where the block crosses it; the part
// outside the square keeps the tint of its own, the part inside is paper.
TEST_F(PictureTest, ExcludedPartOutsideTheIncludedBlocksShowsOutsideTheOutline) {
  const Region region = Describe(Coor_Str(
      {Rectangle(3400000, 500000, 1000, 1000), Rectangle(3400400, 500800, 200, 400, "-1")}));
  ASSERT_EQ(region.net.size(), 1u);
  ASSERT_FALSE(region.warnings.empty());
  EXPECT_NE(region.warnings.back().find("40000.00 m² outside"), std::string::npos)
      << region.warnings.back();

  const Picture picture(region, Png());
  ASSERT_TRUE(picture.ok());
  const auto outline = Colour(qvcli::kOutlineRgb);
  const auto outside = Colour(qvcli::kExcludedOutsideRgb);
  // The part outside: tinted (between the hatch lines), with no fill and no outline.
  EXPECT_GT(picture.Count(outside, {501020, 3400420}, {501180, 3400580}), 300);
  EXPECT_EQ(picture.Count(Colour(qvcli::kIncludedFillRgb), {501020, 3400420}, {501180, 3400580}),
            0);
  EXPECT_EQ(picture.Count(outline, {501020, 3400420}, {501180, 3400580}), 0);
  // The part inside: cut out, no tint, no fill.
  EXPECT_EQ(picture.Count(outside, {500820, 3400420}, {500980, 3400580}), 0);
  EXPECT_EQ(picture.Count(Colour(qvcli::kIncludedFillRgb), {500820, 3400420}, {500980, 3400580}),
            0);
  // The outline runs along the cut and along the rest of the east edge, not across the block.
  EXPECT_GT(picture.Count(outline, {500790, 3400430}, {500810, 3400570}), 20);
  EXPECT_EQ(picture.Count(outline, {500990, 3400430}, {501010, 3400570}), 0);
  EXPECT_GT(picture.Count(outline, {500990, 3400100}, {501010, 3400300}), 20);
}

TEST_F(PictureTest, BlockOfTwoPointsIsDrawnAsItsLineAndNotClosed) {
  const PlaneBlock line{{{3400200, 500200}, {3400800, 500600}}, "1"};
  const Region region = Describe(Coor_Str({Rectangle(3400000, 500000, 1000, 1000), line}));
  ASSERT_EQ(region.blocks.size(), 2u);
  EXPECT_FALSE(region.blocks[1].closed);
  EXPECT_EQ(region.blocks[1].corners.size(), 2u);
  EXPECT_EQ(region.registry_km2, 1);

  const Picture picture(region, Png());
  ASSERT_TRUE(picture.ok());
  // The dashed line: along it, a good share of the samples hit its colour.
  int on_line = 0;
  for (int i = 1; i < 40; ++i) {
    const double t = i / 40.0;
    if (Near_Colour(picture.At({500200 + 400 * t, 3400200 + 600 * t}), qvcli::kNotClosedRgb)) {
      ++on_line;
    }
  }
  EXPECT_GE(on_line, 15);
  EXPECT_EQ(picture.Count(Colour(qvcli::kNotClosedRgb), {500850, 3400100}, {500950, 3400900}), 0);
}

TEST_F(PictureTest, GeographicInputIsDrawnInTheThreeDegreeZoneOfItsFirstPoint) {
  const Region region = Describe(
      "1,4,1,114.0000,30.4300,2,114.0100,30.4300,3,114.0100,30.4400,4,114.0000,30.4400,0,0,0,1,");
  EXPECT_TRUE(region.geographic_input);
  EXPECT_EQ(region.zone, 38);
  EXPECT_EQ(region.central_meridian_deg, 114);
  ASSERT_EQ(region.blocks.size(), 1u);
  const PlanePoint expected[] = {{500000.000000, 3399561.997169},
                                 {501596.424480, 3399562.115770},
                                 {501596.149868, 3401409.861644},
                                 {500000.000000, 3401409.743005}};
  ASSERT_EQ(region.blocks[0].corners.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(region.blocks[0].corners[i].easting_m, expected[i].easting_m, 1e-3) << i;
    EXPECT_NEAR(region.blocks[0].corners[i].northing_m, expected[i].northing_m, 1e-3) << i;
  }
  EXPECT_DOUBLE_EQ(region.true_km2, region.registry_km2);
}

// Corners written in zones 38 and 39 (see the true-area test of the same figure) are drawn
// together in zone 38's plane, where the figure is whole: one polygon.
TEST_F(PictureTest, ZoneCrossingFigureIsDrawnWholeInItsFirstZone) {
  const Region region = Describe(
      "1,4,1,3398662.04,38642752.65,2,3398662.04,39357247.35,3,3399770.87,39357262.08,"
      "4,3399770.87,38642737.92,0,0,0,1,");
  ASSERT_EQ(region.blocks.size(), 1u);
  const std::vector<PlanePoint>& c = region.blocks[0].corners;
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].easting_m, 642752.65);
  EXPECT_EQ(c[3].northing_m, 3399770.87);
  EXPECT_NEAR(c[1].easting_m, 644668.998524, 1e-3);
  EXPECT_NEAR(c[1].northing_m, 3398687.659799, 1e-3);
  EXPECT_NEAR(c[2].easting_m, 644654.076046, 1e-3);
  EXPECT_NEAR(c[2].northing_m, 3399796.494756, 1e-3);
  EXPECT_EQ(region.net.size(), 1u);
}

TEST(PictureFiles, FormatFollowsTheExtensionAndWriteErrorsNameTheFile) {
  using qvcli::PictureFormat;
  EXPECT_EQ(qvcli::Picture_Format_For("region.svg"), PictureFormat::Svg);
  EXPECT_EQ(qvcli::Picture_Format_For("REGION.PNG"), PictureFormat::Png);
  EXPECT_EQ(qvcli::Picture_Format_For("a/b.pdf"), PictureFormat::Pdf);
  EXPECT_EQ(qvcli::Picture_Format_For("region.jpg"), std::nullopt);
  EXPECT_EQ(qvcli::Picture_Format_For("svg"), std::nullopt);

  Region region;
  region.blocks.push_back({{{0, 0}, {10, 0}, {10, 10}},
                           {"1", "2", "3"},
                           1,
                           false,
                           true,
                           {"0", "0", "10"},
                           {"0", "10", "10"}});
  for (const char* path :
       {"/nonexistent-dir/x.png", "/nonexistent-dir/x.svg", "/nonexistent-dir/x.pdf"}) {
    const PictureFormat format = *qvcli::Picture_Format_For(path);
    try {
      qvcli::Write_Sheet(region, path, format, {});
      ADD_FAILURE() << "writing " << path << " did not fail";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace quorvantis::testing
