// cli/sheet_layout.h: where everything of the surveyor's sheet goes — the page, the map
// frame and its scale, the grid ticks, the caption, and the coordinate table with its
// continuation (further PDF pages, or a longer SVG or PNG). Units are points, y down.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvantis/region.h"
#include "sheet_canvas.h"

namespace qvcli {

/// Points per metre of paper: a map at 1:N draws a metre of ground as this / N points.
inline constexpr double kPointsPerMetre = 72 / 0.0254;

enum class PaperSize { A4, A3, Letter };

/// "A4", "A3" or "letter", any case; empty for another name.
[[nodiscard]] std::optional<PaperSize> Paper_Size_For(std::string_view name);

struct PageSize {
  double width = 0;
  double height = 0;
};

/// ISO A4 210 × 297 mm, A3 297 × 420 mm, US letter 8.5 × 11 in, in points; turned when
/// `landscape`.
[[nodiscard]] PageSize Page_Size(PaperSize paper, bool landscape);

/// What the sheet looks like.
struct SheetOptions {
  PaperSize paper = PaperSize::A4;
  bool landscape = false;
  /// The map scale's denominator N (1:N); empty: the nicest scale at which the region fits.
  std::optional<double> scale;
  double dpi = 150;  ///< PNG only
  std::string title = "矿业权范围图";
  std::string date;  ///< as shown, e.g. "2024-05-01"
};

/// Where plane points land on the page: north up, the same scale both ways.
struct PageMap {
  double scale = 1;  ///< points per metre of ground
  double centre_easting_m = 0;
  double centre_northing_m = 0;
  PagePoint centre;  ///< page position of the centre

  [[nodiscard]] PagePoint To_Page(const quorvantis::PlanePoint& p) const {
    return {centre.x + (p.easting_m - centre_easting_m) * scale,
            centre.y - (p.northing_m - centre_northing_m) * scale};
  }
};

/// The denominator N of the largest of the scales 1:(1, 1.5, 2, 2.5, 3, 4, 5, 6 or 8 × 10^k)
/// at which `extent_e` × `extent_n` metres fill at most nine tenths of a frame of
/// `frame_width` × `frame_height` points. Extents below 1 m count as 1 km (a point).
[[nodiscard]] double Fit_Scale(double extent_e, double extent_n, double frame_width,
                               double frame_height);

/// A mark on one edge of the map frame: its page position along the edge (x for the top
/// and bottom edges, y for the left and right ones) and the coordinate it stands for.
struct Tick {
  double at = 0;
  std::string label;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

/// One row of the coordinate table: a corner (block, point number, both coordinates), or
/// the block's area line (`text` only).
struct TableRow {
  std::string block;
  std::string point;
  std::string first;
  std::string second;
  std::string text;  ///< non-empty: the block's area line, drawn across the columns
};

/// One column of table rows, placed: rows [first, end) under a heading row at `at`.
struct TableGroup {
  int page = 0;
  PagePoint at;
  std::size_t first = 0;
  std::size_t end = 0;
};

/// A line of caption text, placed.
struct CaptionLine {
  int page = 0;
  PagePoint at;
  std::string text;
  bool bold = false;
  bool warning = false;
};

/// The things the legend explains, each drawn as on the map.
enum class LegendKind { Included, Excluded, ExcludedOutside, NetOutline, NotClosed };

struct LegendEntry {
  LegendKind kind = LegendKind::Included;
  PagePoint at;  ///< the swatch's top left; the label follows it
  std::string label;
};

/// The legend swatch, points.
inline constexpr double kSwatchWidth = 18;
inline constexpr double kSwatchHeight = 9;

struct SheetLayout {
  PageSize page;  ///< every page; a long sheet is as tall as its content
  int pages = 1;
  Rect frame;  ///< the map frame, on page 0
  PageMap map;
  double scale_denominator = 0;
  /// Along the bottom and top edges: eastings or longitudes; left and right: northings or
  /// latitudes.
  std::vector<Tick> bottom, top, left, right;
  std::vector<LegendEntry> legend;  ///< on page 0
  std::vector<CaptionLine> lines;
  std::vector<TableRow> rows;
  double column_widths[4] = {0, 0, 0, 0};
  std::string column_names[4];
  std::vector<TableGroup> groups;
  /// The title on page 0, then the heading of each continuation page (or of a long sheet's
  /// continuation).
  std::vector<CaptionLine> headings;
};

/// Table and caption sizes, points.
inline constexpr double kTableText = 7;
inline constexpr double kTableRow = 9.5;
inline constexpr double kCaptionText = 8;
inline constexpr double kCaptionRow = 11;
inline constexpr double kLegendRow = 13;

/// Lays out the sheet of `region`. `paged`: the table continues on further pages (PDF);
/// otherwise the one page grows as long as the table needs.
[[nodiscard]] SheetLayout Layout_Sheet(const quorvantis::Region& region,
                                       const SheetOptions& options, bool paged,
                                       const TextMeter& meter);

/// An angle text DDD.MMSSssss as written in a coordinate string, as degrees, minutes and
/// seconds ("30.4305" → 30°43′05″); a text of another form is answered as it is.
[[nodiscard]] std::string Dms_Text(const std::string& angle_text);

/// The lines the caption holds, in order (before wrapping): areas, CRS, zone, scale and
/// axes, blocks and date, then each of the region model's warnings (flagged).
struct CaptionItem {
  std::string text;
  bool warning = false;
};
[[nodiscard]] std::vector<CaptionItem> Caption_Items(const quorvantis::Region& region,
                                                     const SheetOptions& options,
                                                     double scale_denominator);

/// The plane area of a block's corners (shoelace), m²; 0 for fewer than three corners.
[[nodiscard]] double Plane_Area_m2(const std::vector<quorvantis::PlanePoint>& corners);

}  // namespace qvcli
