// cli/report.h: `quorvantis report` — a picture of a region (SVG, PNG or PDF): its blocks
// in one Gauss–Krüger plane, the net outline, point numbers, scale bar, north arrow and
// a caption with both areas. One piece of drawing code serves every format.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "quorvantis/region.h"

namespace qvcli {

enum class PictureFormat { Svg, Png, Pdf };

/// Colours of the picture, 0xRRGGBB. The fill of included blocks is drawn nowhere else, so
/// a reader (or a test) finds the included region by it.
inline constexpr std::uint32_t kIncludedFillRgb = 0x8CC873;
inline constexpr std::uint32_t kExcludedRgb = 0xC0392B;   // hatching and outline
inline constexpr std::uint32_t kNotClosedRgb = 0xE67E22;  // blocks of fewer than three points

/// The format a file name asks for by its extension (.svg, .png, .pdf, any case); empty for
/// any other name.
[[nodiscard]] std::optional<PictureFormat> Picture_Format_For(const std::string& path);

/// Page and caption of a picture. Sizes are pixels for PNG and points for SVG and PDF.
struct PictureOptions {
  double width = 800;
  double height = 800;
  /// First caption line; the caption font (Noto Sans CJK SC, Debian package fonts-noto-cjk)
  /// has the Chinese glyphs.
  std::string title = "矿业权范围图";
};

/// Where plane points land on the page: north up, the same scale both ways, the region
/// centred in the map area above the caption.
struct PageMap {
  double scale = 1;  ///< page units per metre
  double centre_easting_m = 0;
  double centre_northing_m = 0;
  double centre_x = 0;  ///< page position of the centre
  double centre_y = 0;

  [[nodiscard]] std::pair<double, double> To_Page(const quorvantis::PlanePoint& p) const {
    return {centre_x + (p.easting_m - centre_easting_m) * scale,
            centre_y - (p.northing_m - centre_northing_m) * scale};
  }
};

/// The page map of `region` on a page of `options`' size.
[[nodiscard]] PageMap Page_Map_For(const quorvantis::Region& region, const PictureOptions& options);

/// Draws the picture on `cr`, whose surface is `options.width` × `options.height`:
/// included blocks filled, excluded blocks hatched over the paper, the net outline,
/// blocks of fewer than three points as the points or line they are, marked "not closed",
/// each corner's point number, a scale bar, a grid-north arrow and the caption (title; both
/// areas and the block count; the input form and the drawing zone).
void Draw_Region(cairo_t* cr, const quorvantis::Region& region, const PictureOptions& options);

/// Draws `region` into the file `path` in `format`. Throws std::runtime_error naming the
/// file when cairo cannot write it.
void Write_Picture(const quorvantis::Region& region, const std::string& path, PictureFormat format,
                   const PictureOptions& options);

/// What `quorvantis report` was given.
struct ReportOptions {
  std::string input;   ///< a coordinate string, or "-": the first line of standard input
  std::string output;  ///< the picture file; its extension picks the format
  PictureOptions picture;
};

/// Runs `quorvantis report`: answers the exit status (0 written, 1 the string failed,
/// 2 a usage or file error); messages go to standard error.
int Run_Report(const ReportOptions& options);

}  // namespace qvcli
