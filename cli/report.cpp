// cli/report.cpp: the region picture, drawn once with cairo onto an SVG, PDF or image
// surface.
#include "report.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

// Fontconfig keeps patterns for the process's life, which the leak checker of sanitizer
// builds would take for our leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

namespace qvcli {
namespace {

using quorvantis::PlanePoint;
using quorvantis::Region;
using quorvantis::RegionBlockView;

struct Rgb {
  double r, g, b;
};

constexpr Rgb From_Hex(std::uint32_t rgb) {
  return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

constexpr Rgb kPaper{1, 1, 1};
constexpr Rgb kIncludedFill = From_Hex(kIncludedFillRgb);
constexpr Rgb kBlockLine = From_Hex(0x595959);
constexpr Rgb kExcluded = From_Hex(kExcludedRgb);
constexpr Rgb kOutline = From_Hex(0x1F3A93);
constexpr Rgb kNotClosed = From_Hex(kNotClosedRgb);
constexpr Rgb kInk = From_Hex(0x1A1A1A);

constexpr const char* kFont = "Noto Sans CJK SC";
constexpr double kMargin = 48;
constexpr double kCaptionLine = 20;
constexpr int kCaptionLines = 3;
constexpr double kHatchSpacing = 7;

void Set(cairo_t* cr, const Rgb& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Three text styles only: every size and weight is one more set of glyph outlines in an
// SVG or PDF.
enum class Text { Label, Caption, Heading };

void Font(cairo_t* cr, Text text) {
  const bool bold = text == Text::Heading;
  cairo_select_font_face(cr, kFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, text == Text::Label ? 11 : text == Text::Caption ? 12 : 14);
}

double Caption_Height() { return kCaptionLine * kCaptionLines + 16; }

// Corners of every block, for the extent of the drawing.
std::vector<PlanePoint> All_Corners(const Region& region) {
  std::vector<PlanePoint> all;
  for (const RegionBlockView& block : region.blocks) {
    all.insert(all.end(), block.corners.begin(), block.corners.end());
  }
  return all;
}

void Ring_Path(cairo_t* cr, const PageMap& map, const std::vector<PlanePoint>& ring) {
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const auto [x, y] = map.To_Page(ring[i]);
    if (i == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  cairo_close_path(cr);
}

void Fill_Included(cairo_t* cr, const PageMap& map, const RegionBlockView& block) {
  Ring_Path(cr, map, block.corners);
  Set(cr, kIncludedFill);
  cairo_fill(cr);
}

// Paper over whatever lies beneath, then diagonal hatching clipped to the block.
void Hatch_Excluded(cairo_t* cr, const PageMap& map, const RegionBlockView& block) {
  cairo_save(cr);
  Ring_Path(cr, map, block.corners);
  Set(cr, kPaper);
  cairo_fill_preserve(cr);
  cairo_clip(cr);
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  Set(cr, kExcluded);
  cairo_set_line_width(cr, 1);
  const double span = (x1 - x0) + (y1 - y0);
  for (double d = 0; d <= span; d += kHatchSpacing) {
    cairo_move_to(cr, x0 + d, y0);
    cairo_line_to(cr, x0 + d - (y1 - y0), y1);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Stroke_Block(cairo_t* cr, const PageMap& map, const RegionBlockView& block) {
  cairo_save(cr);
  Ring_Path(cr, map, block.corners);
  if (block.excluded) {
    const double dash[] = {6, 3};
    cairo_set_dash(cr, dash, 2, 0);
    Set(cr, kExcluded);
    cairo_set_line_width(cr, 1.5);
  } else {
    Set(cr, kBlockLine);
    cairo_set_line_width(cr, 1);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

// A block of one or two corners: the point or the line it is, dashed, and the mark.
void Draw_Not_Closed(cairo_t* cr, const PageMap& map, const RegionBlockView& block) {
  if (block.corners.empty()) return;
  cairo_save(cr);
  Set(cr, kNotClosed);
  cairo_set_line_width(cr, 2);
  const double dash[] = {5, 3};
  cairo_set_dash(cr, dash, 2, 0);
  for (std::size_t i = 0; i < block.corners.size(); ++i) {
    const auto [x, y] = map.To_Page(block.corners[i]);
    if (i == 0) {
      cairo_move_to(cr, x, y);
    } else {
      cairo_line_to(cr, x, y);
    }
  }
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  for (const PlanePoint& corner : block.corners) {
    const auto [x, y] = map.To_Page(corner);
    cairo_move_to(cr, x - 5, y - 5);
    cairo_line_to(cr, x + 5, y + 5);
    cairo_move_to(cr, x - 5, y + 5);
    cairo_line_to(cr, x + 5, y - 5);
  }
  cairo_stroke(cr);
  const auto [x, y] = map.To_Page(block.corners.front());
  Font(cr, Text::Heading);
  cairo_move_to(cr, x + 8, y + 16);
  cairo_show_text(cr, "not closed 未闭合");
  cairo_restore(cr);
}

void Stroke_Outline(cairo_t* cr, const PageMap& map, const Region& region) {
  cairo_save(cr);
  for (const auto& polygon : region.net) {
    for (const auto& ring : polygon) Ring_Path(cr, map, ring);
  }
  Set(cr, kOutline);
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Each corner as a dot, its point number set off away from the block's middle.
void Label_Corners(cairo_t* cr, const PageMap& map, const RegionBlockView& block) {
  if (block.corners.empty()) return;
  double mx = 0;
  double my = 0;
  for (const PlanePoint& c : block.corners) {
    const auto [x, y] = map.To_Page(c);
    mx += x;
    my += y;
  }
  mx /= static_cast<double>(block.corners.size());
  my /= static_cast<double>(block.corners.size());
  cairo_save(cr);
  Font(cr, Text::Label);
  for (std::size_t i = 0; i < block.corners.size(); ++i) {
    const auto [x, y] = map.To_Page(block.corners[i]);
    Set(cr, kInk);
    cairo_arc(cr, x, y, 2.5, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    const std::string& label = block.point_numbers[i];
    cairo_text_extents_t ext;
    cairo_text_extents(cr, label.c_str(), &ext);
    double dx = x - mx;
    double dy = y - my;
    const double length = std::hypot(dx, dy);
    if (length > 0) {
      dx /= length;
      dy /= length;
    } else {
      dx = 0.7;
      dy = -0.7;
    }
    // The label's centre 12 units out from the corner.
    const double cx = x + dx * 12;
    const double cy = y + dy * 12;
    cairo_move_to(cr, cx - ext.width / 2 - ext.x_bearing, cy - ext.height / 2 - ext.y_bearing);
    cairo_show_text(cr, label.c_str());
  }
  cairo_restore(cr);
}

// 1, 2 or 5 times a power of ten, at most `limit_m`.
double Nice_Length(double limit_m) {
  const double power = std::pow(10.0, std::floor(std::log10(limit_m)));
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * power <= limit_m) return step * power;
  }
  return power;
}

std::string Length_Text(double metres) {
  char buffer[32];
  if (metres >= 1000) {
    std::snprintf(buffer, sizeof buffer, "%g km", metres / 1000);
  } else {
    std::snprintf(buffer, sizeof buffer, "%g m", metres);
  }
  return buffer;
}

void Draw_Scale_Bar(cairo_t* cr, const PageMap& map, const PictureOptions& options) {
  const double metres = Nice_Length(options.width / 4 / map.scale);
  const double length = metres * map.scale;
  const double x = kMargin;
  const double y = options.height - Caption_Height() - 14;
  cairo_save(cr);
  cairo_set_line_width(cr, 1);
  for (int i = 0; i < 4; ++i) {
    cairo_rectangle(cr, x + length * i / 4, y, length / 4, 6);
    Set(cr, i % 2 == 0 ? kInk : kPaper);
    cairo_fill_preserve(cr);
    Set(cr, kInk);
    cairo_stroke(cr);
  }
  Font(cr, Text::Label);
  cairo_move_to(cr, x, y - 4);
  cairo_show_text(cr, "0");
  const std::string label = Length_Text(metres);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, label.c_str(), &ext);
  cairo_move_to(cr, x + length - ext.width / 2, y - 4);
  cairo_show_text(cr, label.c_str());
  cairo_restore(cr);
}

// Grid north: the X axis of the Gauss–Krüger plane points up the page.
void Draw_North_Arrow(cairo_t* cr, const PictureOptions& options) {
  const double x = options.width - kMargin / 2 - 10;
  const double y = kMargin / 2 + 6;
  cairo_save(cr);
  Set(cr, kInk);
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + 8, y + 30);
  cairo_line_to(cr, x, y + 24);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x - 8, y + 30);
  cairo_line_to(cr, x, y + 24);
  cairo_close_path(cr);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  Font(cr, Text::Heading);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, "N", &ext);
  cairo_move_to(cr, x - ext.width / 2 - ext.x_bearing, y + 46);
  cairo_show_text(cr, "N");
  cairo_restore(cr);
}

std::string Number_Text(double value, int digits) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  return std::string(buffer, result.ptr);
}

std::string Degrees_Text(double degrees) { return Number_Text(degrees, 6) + "°"; }

std::vector<std::string> Caption_Lines(const Region& region, const PictureOptions& options) {
  std::size_t excluded = 0;
  std::size_t not_closed = 0;
  for (const RegionBlockView& block : region.blocks) {
    if (block.excluded) ++excluded;
    if (!block.closed) ++not_closed;
  }
  const std::size_t blocks = region.blocks.size();
  std::string areas = "area (registry) " + Number_Text(region.registry_km2, 10) +
                      " km²  ·  area on the ellipsoid " + Number_Text(region.true_km2, 10) +
                      " km²  ·  " + std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
  if (excluded > 0) areas += ", " + std::to_string(excluded) + " excluded";
  if (not_closed > 0) areas += ", " + std::to_string(not_closed) + " not closed";
  std::string plane =
      region.geographic_input ? "geographic input drawn in zone " : "plane input, zone ";
  plane += std::to_string(region.zone) + " (" + Degrees_Text(region.zone_width_deg) +
           " wide, central meridian " + Degrees_Text(region.central_meridian_deg) + ")";
  return {options.title, areas, plane};
}

void Draw_Caption(cairo_t* cr, const Region& region, const PictureOptions& options) {
  const std::vector<std::string> lines = Caption_Lines(region, options);
  cairo_save(cr);
  Set(cr, kInk);
  double y = options.height - Caption_Height() + kCaptionLine;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Font(cr, i == 0 ? Text::Heading : Text::Caption);
    cairo_move_to(cr, kMargin, y);
    cairo_show_text(cr, lines[i].c_str());
    y += kCaptionLine;
  }
  cairo_restore(cr);
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

void Check(cairo_status_t status, const std::string& path) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write " + path + ": " + cairo_status_to_string(status));
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Writes out what the surface still holds. Cairo 1.16 loses a few buffers while it
// finishes a PDF surface; the leak checker of sanitizer builds ignores what it allocates
// here.
void Finish(cairo_surface_t* surface) {
#if defined(__SANITIZE_ADDRESS__)
  const __lsan::ScopedDisabler cairo_internal;
#endif
  cairo_surface_finish(surface);
}

}  // namespace

std::optional<PictureFormat> Picture_Format_For(const std::string& path) {
  const std::string name = Lower(path);
  if (name.ends_with(".svg")) return PictureFormat::Svg;
  if (name.ends_with(".png")) return PictureFormat::Png;
  if (name.ends_with(".pdf")) return PictureFormat::Pdf;
  return std::nullopt;
}

PageMap Page_Map_For(const Region& region, const PictureOptions& options) {
  double min_e = std::numeric_limits<double>::infinity();
  double max_e = -min_e;
  double min_n = min_e;
  double max_n = -min_e;
  for (const PlanePoint& p : All_Corners(region)) {
    min_e = std::min(min_e, p.easting_m);
    max_e = std::max(max_e, p.easting_m);
    min_n = std::min(min_n, p.northing_m);
    max_n = std::max(max_n, p.northing_m);
  }
  PageMap map;
  const double map_width = options.width - 2 * kMargin;
  const double map_height = options.height - 2 * kMargin - Caption_Height();
  map.centre_x = kMargin + map_width / 2;
  map.centre_y = kMargin + map_height / 2;
  if (!(min_e <= max_e)) return map;  // no corner at all
  map.centre_easting_m = (min_e + max_e) / 2;
  map.centre_northing_m = (min_n + max_n) / 2;
  // A single point or a straight line still gets a finite scale: 1 km across at least.
  const double extent_e = std::max(max_e - min_e, 1.0);
  const double extent_n = std::max(max_n - min_n, 1.0);
  // A tenth of the map area stays free around the region for the point numbers.
  map.scale = 0.9 * std::min(map_width / extent_e, map_height / extent_n);
  if (max_e - min_e < 1 && max_n - min_n < 1) map.scale = map_width / 1000;
  return map;
}

void Draw_Region(cairo_t* cr, const Region& region, const PictureOptions& options) {
  const PageMap map = Page_Map_For(region, options);
  Set(cr, kPaper);
  cairo_paint(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  for (const RegionBlockView& block : region.blocks) {
    if (block.closed && !block.excluded) Fill_Included(cr, map, block);
  }
  for (const RegionBlockView& block : region.blocks) {
    if (block.closed && block.excluded) Hatch_Excluded(cr, map, block);
  }
  for (const RegionBlockView& block : region.blocks) {
    if (block.closed) Stroke_Block(cr, map, block);
  }
  Stroke_Outline(cr, map, region);
  for (const RegionBlockView& block : region.blocks) {
    if (!block.closed) Draw_Not_Closed(cr, map, block);
  }
  for (const RegionBlockView& block : region.blocks) Label_Corners(cr, map, block);
  Draw_Scale_Bar(cr, map, options);
  Draw_North_Arrow(cr, options);
  Draw_Caption(cr, region, options);
}

void Write_Picture(const Region& region, const std::string& path, PictureFormat format,
                   const PictureOptions& options) {
  Surface surface;
  switch (format) {
    case PictureFormat::Svg:
      surface.reset(cairo_svg_surface_create(path.c_str(), options.width, options.height));
      break;
    case PictureFormat::Pdf:
      surface.reset(cairo_pdf_surface_create(path.c_str(), options.width, options.height));
      break;
    case PictureFormat::Png:
      surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                               static_cast<int>(std::lround(options.width)),
                                               static_cast<int>(std::lround(options.height))));
      break;
  }
  Check(cairo_surface_status(surface.get()), path);
  {
    Context cr(cairo_create(surface.get()));
    Draw_Region(cr.get(), region, options);
    Check(cairo_status(cr.get()), path);
  }
  if (format == PictureFormat::Png) {
    Check(cairo_surface_write_to_png(surface.get(), path.c_str()), path);
  }
  Finish(surface.get());
  Check(cairo_surface_status(surface.get()), path);
}

}  // namespace qvcli
