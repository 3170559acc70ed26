// cli/report.h: `quorvantis report` — the region as a surveyor's sheet (SVG, PNG or PDF):
// the map of its blocks in one Gauss–Krüger plane at a stated scale, inside a frame with
// grid ticks, the net outline, block labels and point numbers, grid north, a scale bar and
// a legend; the caption (title, the three areas, CRS, zone, scale, date and the region
// model's warnings); and the coordinate table with each block's area. One piece of drawing
// code serves every format.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "quorvantis/region.h"
#include "sheet_layout.h"

namespace qvcli {

enum class PictureFormat { Svg, Png, Pdf };

/// Colours of the map, 0xRRGGBB. Each fill is drawn nowhere else on the sheet but in its
/// legend swatch, so a reader (or a test) finds each part of the region by it.
inline constexpr std::uint32_t kIncludedFillRgb = 0x8CC873;
inline constexpr std::uint32_t kExcludedRgb = 0xC0392B;  // hatching and outline
/// The part of an excluded block outside every included block: no part of the net region,
/// drawn so that it shows.
inline constexpr std::uint32_t kExcludedOutsideRgb = 0xF5B7B1;
inline constexpr std::uint32_t kOutlineRgb = 0x1F3A93;    // the net outline
inline constexpr std::uint32_t kNotClosedRgb = 0xE67E22;  // blocks of fewer than three points

/// The format a file name asks for by its extension (.svg, .png, .pdf, any case); empty for
/// any other name.
[[nodiscard]] std::optional<PictureFormat> Picture_Format_For(const std::string& path);

/// PNG: pixels per point at `dpi`.
[[nodiscard]] inline double Pixels_Per_Point(double dpi) { return dpi / 72; }

/// The sheet's layout for `format` (PDF continues on further pages, SVG and PNG grow).
[[nodiscard]] SheetLayout Sheet_Layout_For(const quorvantis::Region& region,
                                           const SheetOptions& options, PictureFormat format);

/// Draws the sheet of `region` laid out as `layout` on `canvas`, page after page.
void Draw_Sheet(Canvas& canvas, const quorvantis::Region& region, const SheetLayout& layout);

/// Draws the sheet of `region` into the file `path` in `format`. Throws std::runtime_error
/// naming the file when it cannot be written, or when a PNG would pass cairo's 32 767
/// pixels a side.
void Write_Sheet(const quorvantis::Region& region, const std::string& path, PictureFormat format,
                 const SheetOptions& options);

/// What `quorvantis report` was given.
/// Today in the local time zone, YYYY-MM-DD: the date a sheet carries unless told another.
[[nodiscard]] std::string Today();

struct ReportOptions {
  std::string input;   ///< a coordinate string, or "-": the first line of standard input
  std::string output;  ///< the sheet's file; its extension picks the format
  std::string page = "A4";
  std::string date;  ///< YYYY-MM-DD; empty: today
  SheetOptions sheet;
};

/// Runs `quorvantis report`: answers the exit status (0 written, 1 the string failed,
/// 2 a usage or file error); messages go to standard error.
int Run_Report(const ReportOptions& options);

}  // namespace qvcli
