// The sheet's layout: pages, scales, grid ticks, the coordinate table and its continuation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvantis/region.h"
#include "report.h"
#include "sheet_layout.h"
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

using qvcli::PaperSize;
using qvcli::PictureFormat;

TEST(SheetPages, SizesInPointsAndNames) {
  struct Case {
    PaperSize paper;
    bool landscape;
    long width, height;  // rounded points
  };
  for (const Case& c :
       {Case{PaperSize::A4, false, 595, 842}, Case{PaperSize::A4, true, 842, 595},
        Case{PaperSize::A3, false, 842, 1191}, Case{PaperSize::Letter, false, 612, 792},
        Case{PaperSize::Letter, true, 792, 612}}) {
    const qvcli::PageSize size = qvcli::Page_Size(c.paper, c.landscape);
    EXPECT_EQ(std::lround(size.width), c.width);
    EXPECT_EQ(std::lround(size.height), c.height);
  }
  EXPECT_EQ(qvcli::Paper_Size_For("a3"), PaperSize::A3);
  EXPECT_EQ(qvcli::Paper_Size_For("Letter"), PaperSize::Letter);
  EXPECT_EQ(qvcli::Paper_Size_For("A5"), std::nullopt);
}

// The fitted scale is the largest of the nice ones at which the extent fills at most nine
// tenths of the frame, whichever way it is tighter.
TEST(SheetScale, FitTakesTheNextNiceDenominator) {
  struct Case {
    double extent_e, extent_n, frame_w, frame_h, want;
  };
  // 1000 m in 0.9 × 400 pt needs 1:7874.0…; 1:8000 is the next nice one.
  for (const Case& c : {Case{1000, 10, 400, 400, 8000}, Case{10, 1000, 400, 400, 8000},
                        Case{900, 900, 2834.6456692913, 2834.6456692913, 1000},  // exactly 1:1000
                        Case{0, 0, 400, 400, 8000},  // a point: 1 km across
                        Case{25000, 100, 500, 500, 200000}}) {
    EXPECT_EQ(qvcli::Fit_Scale(c.extent_e, c.extent_n, c.frame_w, c.frame_h), c.want)
        << c.extent_e << " × " << c.extent_n;
  }
}

TEST(SheetText, AngleTextsAsDegreesMinutesSeconds) {
  struct Case {
    const char* text;
    const char* want;
  };
  for (const Case& c :
       {Case{"30.4305", "30°43′05″"}, Case{"114.0000", "114°00′00″"}, Case{"114.01", "114°01′00″"},
        Case{"7.5", "7°50′00″"}, Case{"114.0123456789", "114°01′23.4567″"},
        Case{"114.", "114."},  // not of the form: as written
        Case{"1140.12", "1140.12"}, Case{"abc", "abc"}}) {
    EXPECT_EQ(qvcli::Dms_Text(c.text), c.want) << c.text;
  }
}

class SheetLayoutTest : public ::testing::Test {
 protected:
  Region Describe(const std::string& s) { return describe_region(service_, from_utf8(s)); }
  TempWorkspace workspace_;
  areaclass service_;
  qvcli::SheetOptions options_ = Dated_Options();
};

TEST_F(SheetLayoutTest, GivenScaleAndPlaneTicksNameTheirEastingsAndNorthings) {
  const Region region = Describe(Coor_Str({Rectangle(3400000, 500000, 1000, 1000)}));
  options_.scale = 5000;
  const qvcli::SheetLayout layout = qvcli::Sheet_Layout_For(region, options_, PictureFormat::Pdf);
  EXPECT_DOUBLE_EQ(layout.map.scale, qvcli::kPointsPerMetre / 5000);
  EXPECT_EQ(layout.scale_denominator, 5000);
  ASSERT_GE(layout.bottom.size(), 3u);
  ASSERT_GE(layout.left.size(), 3u);
  // Each tick stands where its coordinate is drawn; eastings carry the zone number.
  for (const qvcli::Tick& tick : layout.bottom) {
    const double easting = std::stod(tick.label) - 38e6;
    EXPECT_NEAR(layout.map.To_Page({easting, 0}).x, tick.at, 1e-6) << tick.label;
    EXPECT_GE(tick.at, layout.frame.x);
    EXPECT_LE(tick.at, layout.frame.x + layout.frame.width);
  }
  for (const qvcli::Tick& tick : layout.left) {
    EXPECT_NEAR(layout.map.To_Page({0, std::stod(tick.label)}).y, tick.at, 1e-6) << tick.label;
  }
}

// Geographic input: the central meridian 114° is the plane's easting 500 000 m, so its tick
// on the bottom edge stands exactly there; the parallel 30°43′ through the square's south
// side crosses the left edge where the square's south-west corner lies, within a point.
TEST_F(SheetLayoutTest, GeographicTicksStandWhereTheirMeridiansAndParallelsCross) {
  const Region region = Describe(
      "1,4,1,114.0000,30.4300,2,114.0100,30.4300,3,114.0100,30.4400,4,114.0000,30.4400,0,0,0,1,");
  const qvcli::SheetLayout layout = qvcli::Sheet_Layout_For(region, options_, PictureFormat::Svg);
  const auto find = [](const std::vector<qvcli::Tick>& ticks, const std::string& label) {
    for (const qvcli::Tick& t : ticks) {
      if (t.label == label) return t.at;
    }
    ADD_FAILURE() << "no tick " << label;
    return 0.0;
  };
  EXPECT_NEAR(find(layout.bottom, "114°00′00″"), layout.map.To_Page({500000, 0}).x, 1e-3);
  EXPECT_NEAR(find(layout.left, "30°43′00″"), layout.map.To_Page(region.blocks[0].corners[0]).y,
              1.0);
  // Every label on the top edge is on the bottom one too: both edges see the same meridians.
  EXPECT_EQ(layout.top.size(), layout.bottom.size());
}

// A block of 1 000 points: the PDF continues the table on further pages, the SVG grows
// instead; either way every row is placed once, in order.
TEST_F(SheetLayoutTest, LongTableContinuesOnPagesOrMakesALongSheet) {
  PlaneBlock ring;
  for (int i = 0; i < 1000; ++i) {
    const double a = 2 * M_PI * i / 1000;
    ring.corners.push_back({3400000 + 1000 * std::sin(a), 500000 + 1000 * std::cos(a)});
  }
  const Region region = Describe(Coor_Str({ring}));
  for (const PictureFormat format : {PictureFormat::Pdf, PictureFormat::Svg}) {
    const qvcli::SheetLayout layout = qvcli::Sheet_Layout_For(region, options_, format);
    ASSERT_EQ(layout.rows.size(), 1001u);  // the points, then the block's area
    std::size_t next = 0;
    for (const qvcli::TableGroup& group : layout.groups) {
      EXPECT_EQ(group.first, next);
      EXPECT_LT(group.page, layout.pages);
      next = group.end;
    }
    EXPECT_EQ(next, layout.rows.size());
    const qvcli::PageSize a4 = qvcli::Page_Size(PaperSize::A4, false);
    if (format == PictureFormat::Pdf) {
      EXPECT_GT(layout.pages, 2);
      EXPECT_EQ(layout.page.height, a4.height);
      for (const qvcli::TableGroup& group : layout.groups) {
        const double bottom = group.at.y + qvcli::kTableRow * 1.5 +
                              static_cast<double>(group.end - group.first) * qvcli::kTableRow;
        EXPECT_LE(bottom, a4.height) << "page " << group.page;
      }
    } else {
      EXPECT_EQ(layout.pages, 1);
      EXPECT_GT(layout.page.height, 2 * a4.height);
    }
  }
}

}  // namespace
}  // namespace quorvantis::testing
