// cli/report.cpp: the sheet, drawn once on a canvas: cairo for PNG and PDF, our own SVG
// writer for SVG.
#include "report.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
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

// Draws a region and its finished layout as a picture. Write_Sheet makes the layout, then the SVG
// or the cairo writer sets up a canvas and runs the same Draw_Sheet on it. The first page carries
// map, frame, scale bar, arrow and legend in that order, later shapes covering earlier ones;
// captions and table groups go to the page they name. Positions are page points with y growing
// downward, so plane points pass through the layout's PageMap before they are drawn. Clips nest,
// and each push needs its pop.
constexpr std::uint32_t kPaper = 0xFFFFFF;
constexpr std::uint32_t kBlockLine = 0x595959;
constexpr std::uint32_t kInk = 0x1A1A1A;
constexpr std::uint32_t kWarningInk = 0xA93226;
constexpr std::uint32_t kRule = 0xB0B0B0;
// Measured along the horizontal, in page points; the lines run at 45 degrees, so the gap across
// them is about 4.2.
constexpr double kHatchSpacing = 6;
constexpr double kTickLength = 5;
// The error text in Write_Cairo spells this number out, so the two change together.
constexpr int kMaxPngSide = 32767;

using Ring = std::vector<PagePoint>;

Ring Page_Ring(const PageMap& map, const std::vector<PlanePoint>& ring) {
  Ring out;
  out.reserve(ring.size());
  for (const PlanePoint& p : ring) out.push_back(map.To_Page(p));
  return out;
}

// Shoelace formula, with the modulo joining the last corner to the first. The sign tells which way
// the ring turns: (0,0), (4,0), (4,3), (0,3) gives 12, the same corners in reverse -12.
// Draw_Blocks needs the sign, Label_Block the value.
double Signed_Area(const Ring& ring) {
  double twice = 0;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const PagePoint& a = ring[i];
    const PagePoint& b = ring[(i + 1) % ring.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2;
}

Rect Bounds(const Ring& ring) {
  // Infinite starting values let the first point set all four limits. An empty ring would keep
  // them and return an infinite origin with a negative infinite size.
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const PagePoint& p : ring) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Diagonal hatching over `box`, for drawing inside a clip.
void Hatch(Canvas& canvas, const Rect& box) {
  PagePath lines;
  lines.closed = false;
  // Each line starts on the top edge and ends box.height further left on the bottom one, so the
  // starts must run on past the right edge to reach the lower right corner. A box 20 wide and 12
  // high gets starts at 0, 6, ... 30. The lines overrun the box at both sides, which is why the
  // caller must have set a clip.
  const double span = box.width + box.height;
  for (double d = 0; d <= span; d += kHatchSpacing) {
    lines.rings.push_back({{box.x + d, box.y}, {box.x + d - box.height, box.y + box.height}});
  }
  canvas.Stroke(lines, {kExcludedRgb, 0.9, {}, false});
}

// The map's blocks. Excluded blocks are drawn twice: whole, tinted and hatched (what stays
// visible is the part outside every included block), then the part inside the included
// blocks as paper with hatching, cut out of the region.
void Draw_Blocks(Canvas& canvas, const Region& region, const PageMap& map) {
  std::vector<Ring> included;
  std::vector<Ring> excluded;
  for (const RegionBlockView& block : region.blocks) {
    // Draw_Map hands the open blocks to Draw_Not_Closed instead.
    if (!block.closed) continue;
    (block.excluded ? excluded : included).push_back(Page_Ring(map, block.corners));
  }
  for (const Ring& ring : excluded) {
    canvas.Fill({{ring}}, kExcludedOutsideRgb);
    canvas.Push_Clip({{ring}});
    Hatch(canvas, Bounds(ring));
    canvas.Pop_Clip();
  }
  // The union of the included blocks as one clip: every ring turned the same way, so that
  // the nonzero rule fills their overlaps too.
  PagePath union_path;
  for (const Ring& ring : included) {
    canvas.Fill({{ring}}, kIncludedFillRgb);
    Ring turned = ring;
    // With mixed directions the winding numbers of two overlapping blocks would add up to 1 - 1 =
    // 0 and leave a hole in the clip; turned alike they give 2.
    if (Signed_Area(turned) < 0) std::reverse(turned.begin(), turned.end());
    union_path.rings.push_back(std::move(turned));
  }
  // With no included block there is nothing to cut out of, and the excluded blocks keep the tint
  // of the first pass.
  if (!included.empty()) {
    for (const Ring& ring : excluded) {
      const Rect box = Bounds(ring);
      canvas.Push_Clip({{ring}});
      // Nested clips intersect, so what follows reaches only the part of this block that lies
      // inside some included block.
      canvas.Push_Clip(union_path);
      // The clips give the shape; the rectangle only has to cover it, with a point to spare on
      // each side.
      canvas.Fill(Rectangle_Path(box.x - 1, box.y - 1, box.width + 2, box.height + 2), kPaper);
      Hatch(canvas, box);
      canvas.Pop_Clip();
      canvas.Pop_Clip();
    }
  }
  // Lines wait until every fill is down, or the fill of a neighbouring block would cover them. The
  // net outline comes last and lies over the block lines.
  for (const Ring& ring : included) canvas.Stroke({{ring}}, {kBlockLine, 0.8, {}, false});
  for (const Ring& ring : excluded) canvas.Stroke({{ring}}, {kExcludedRgb, 1.2, {5, 2.5}, false});
  PagePath outline;
  // A polygon's rings are all taken, holes included. The path is only stroked, so their direction
  // does not matter here.
  for (const quorvantis::PlanePolygon& polygon : region.net) {
    for (const std::vector<PlanePoint>& ring : polygon) {
      outline.rings.push_back(Page_Ring(map, ring));
    }
  }
  canvas.Stroke(outline, {kOutlineRgb, 2.2, {}, true});
}

// A cross at each point of a block of fewer than three, the dashed line between, the mark.
void Draw_Not_Closed(Canvas& canvas, const Ring& points) {
  if (points.empty()) return;
  // The path stays open: two points give one segment. A single point gives a line without length,
  // and its cross is what marks it.
  canvas.Stroke({{points}, false}, {kNotClosedRgb, 1.8, {4, 2.5}, false});
  PagePath crosses;
  crosses.closed = false;
  for (const PagePoint& p : points) {
    crosses.rings.push_back({{p.x - 4, p.y - 4}, {p.x + 4, p.y + 4}});
    crosses.rings.push_back({{p.x - 4, p.y + 4}, {p.x + 4, p.y - 4}});
  }
  canvas.Stroke(crosses, {kNotClosedRgb, 1.8, {}, false});
  canvas.Text("not closed 未闭合", {points.front().x + 7, points.front().y + 13},
              {8, true, kNotClosedRgb});
}

// Each corner as a dot, its point number set off away from the block's middle; where
// corners crowd, only those at least a label's height from the last one labelled.
void Label_Corners(Canvas& canvas, const Ring& points, const std::vector<std::string>& numbers) {
  // The mean below divides by the number of points.
  if (points.empty()) return;
  double mx = 0;
  double my = 0;
  for (const PagePoint& p : points) {
    mx += p.x;
    my += p.y;
  }
  mx /= static_cast<double>(points.size());
  my /= static_cast<double>(points.size());
  // The last corner that got a label, not the last one visited. With corners at x = 0, 5 and 10 on
  // a line, the second is skipped and the third is labelled, being 10 from the first; measured
  // from its neighbour it would be skipped too, and so would the rest of a long crowded run.
  const PagePoint* last = nullptr;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PagePoint& p = points[i];
    canvas.Dot(p, 1.6, kInk);
    if (last != nullptr && std::hypot(p.x - last->x, p.y - last->y) < 9) continue;
    last = &p;
    double dx = p.x - mx;
    double dy = p.y - my;
    const double length = std::hypot(dx, dy);
    // A corner that coincides with the mean, as the only point of a block does, has no outward
    // direction; its label goes up and to the right.
    if (length > 0) {
      dx /= length;
      dy /= length;
    } else {
      dx = 0.7;
      dy = -0.7;
    }
    // Indexed by corner, so the caller must supply at least as many numbers as points.
    canvas.Text(numbers[i], {p.x + dx * 8, p.y + dy * 8 + 2.5}, {6.5, false, kInk, Anchor::Middle});
  }
}

// "Block 2 (-1)" at the block's centre of area (its corners' mean when it has none).
void Label_Block(Canvas& canvas, const Ring& ring, std::size_t index,
                 const RegionBlockView& block) {
  if (ring.empty()) return;
  const double area = Signed_Area(ring);
  PagePoint at{0, 0};
  // Corners on one line enclose no area, and the division by it would give no usable position.
  if (std::fabs(area) > 1e-6) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const PagePoint& a = ring[i];
      const PagePoint& b = ring[(i + 1) % ring.size()];
      const double cross = a.x * b.y - b.x * a.y;
      at.x += (a.x + b.x) * cross;
      at.y += (a.y + b.y) * cross;
    }
    // Centroid of a polygon: the weighted sums over six times the signed area. The signs of both
    // cancel, so either direction works. For the 4 by 3 rectangle at the origin the x sum is 96 +
    // 48 = 144, and 144 / (6 * 12) = 2.
    at.x /= 6 * area;
    at.y /= 6 * area;
  } else {
    for (const PagePoint& p : ring) {
      at.x += p.x / static_cast<double>(ring.size());
      at.y += p.y / static_cast<double>(ring.size());
    }
  }
  std::string sign = "no sign";
  // std::to_string writes a minus but no plus, so positive signs get theirs here.
  if (block.sign) sign = (*block.sign > 0 ? "+" : "") + std::to_string(*block.sign);
  canvas.Text("Block " + std::to_string(index + 1) + " (" + sign + ")", {at.x, at.y + 3},
              {8, true, block.excluded ? kExcludedRgb : kInk, Anchor::Middle});
}

// Works in passes over the blocks so that text ends up above all areas and lines: closed blocks,
// open ones, corner labels, then block labels. The clip keeps a region drawn at a scale too large
// for the frame from running into the captions and tables.
void Draw_Map(Canvas& canvas, const Region& region, const SheetLayout& layout) {
  const Rect& f = layout.frame;
  canvas.Push_Clip(Rectangle_Path(f.x, f.y, f.width, f.height));
  Draw_Blocks(canvas, region, layout.map);
  for (const RegionBlockView& block : region.blocks) {
    if (!block.closed) Draw_Not_Closed(canvas, Page_Ring(layout.map, block.corners));
  }
  for (const RegionBlockView& block : region.blocks) {
    Label_Corners(canvas, Page_Ring(layout.map, block.corners), block.point_numbers);
  }
  // The index counts open blocks too, so the printed number is the block's place in the region,
  // even where an earlier block gets no such label.
  for (std::size_t i = 0; i < region.blocks.size(); ++i) {
    const RegionBlockView& block = region.blocks[i];
    if (block.closed) Label_Block(canvas, Page_Ring(layout.map, block.corners), i, block);
  }
  canvas.Pop_Clip();
}

// The frame, ticks pointing in on every edge, labels below the bottom and left of the left.
void Draw_Frame(Canvas& canvas, const SheetLayout& layout) {
  const Rect& f = layout.frame;
  canvas.Stroke(Rectangle_Path(f.x, f.y, f.width, f.height), {kInk, 0.8, {}, false});
  PagePath ticks;
  // Each tick is a separate two-point line; the path must not be closed back to its start.
  ticks.closed = false;
  const double bottom = f.y + f.height;
  const double right = f.x + f.width;
  for (const Tick& t : layout.bottom)
    ticks.rings.push_back({{t.at, bottom}, {t.at, bottom - kTickLength}});
  for (const Tick& t : layout.top) ticks.rings.push_back({{t.at, f.y}, {t.at, f.y + kTickLength}});
  for (const Tick& t : layout.left) ticks.rings.push_back({{f.x, t.at}, {f.x + kTickLength, t.at}});
  for (const Tick& t : layout.right)
    ticks.rings.push_back({{right, t.at}, {right - kTickLength, t.at}});
  canvas.Stroke(ticks, {kInk, 0.8, {}, false});
  for (const Tick& t : layout.bottom) {
    canvas.Text(t.label, {t.at, bottom + 9}, {7, false, kInk, Anchor::Middle});
  }
  for (const Tick& t : layout.left) {
    canvas.Text(t.label, {f.x - 4, t.at}, {7, false, kInk, Anchor::Middle, 90});
  }
}

// 1, 2 or 5 times a power of ten, at most `limit_m`.
double Nice_Length(double limit_m) {
  // The power of ten at or below the limit, which must be above zero. For 340 it is 100: 500 is
  // too long, 200 fits and is returned.
  const double power = std::pow(10.0, std::floor(std::log10(limit_m)));
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * power <= limit_m) return step * power;
  }
  // Reached when rounding in the logarithm puts the power itself just above the limit.
  return power;
}

// %g drops trailing zeros, so 2000 reads "2 km" and 500 reads "500 m".
std::string Length_Text(double metres) {
  char buffer[32];
  if (metres >= 1000) {
    std::snprintf(buffer, sizeof buffer, "%g km", metres / 1000);
  } else {
    std::snprintf(buffer, sizeof buffer, "%g m", metres);
  }
  return buffer;
}

// The scale bar in the frame's lower left corner, on a paper box.
void Draw_Scale_Bar(Canvas& canvas, const SheetLayout& layout) {
  const Rect& f = layout.frame;
  // The bar may take up to a quarter of the frame's width. The map's scale is page points per
  // metre: a frame 480 wide at 0.1 allows 120 / 0.1 = 1200 m, which becomes a bar of 1 km, 100
  // points long.
  const double metres = Nice_Length(f.width / 4 / layout.map.scale);
  const double length = metres * layout.map.scale;
  const double x = f.x + 12;
  const double y = f.y + f.height - 16;
  char scale[48];
  // Plain %g would turn 1000000 into 1e+06; twelve digits keep the denominator written out.
  std::snprintf(scale, sizeof scale, "1:%.12g", layout.scale_denominator);
  // Painted first to hide the map beneath; the 70 points beyond the bar make room for the scale
  // text and the margins.
  canvas.Fill(Rectangle_Path(f.x + 4, y - 14, length + 70, 26), kPaper);
  for (int i = 0; i < 4; ++i) {
    const PagePath cell = Rectangle_Path(x + length * i / 4, y, length / 4, 5);
    canvas.Fill(cell, i % 2 == 0 ? kInk : kPaper);
    canvas.Stroke(cell, {kInk, 0.6, {}, false});
  }
  canvas.Text("0", {x, y - 3}, {7, false, kInk, Anchor::Middle});
  canvas.Text(Length_Text(metres), {x + length, y - 3}, {7, false, kInk, Anchor::Middle});
  canvas.Text(scale, {x + length + 10, y + 5}, {8, true, kInk});
}

// Grid north: the X axis of the Gauss–Krüger plane points up the page.
void Draw_North_Arrow(Canvas& canvas, const SheetLayout& layout) {
  const Rect& f = layout.frame;
  const double x = f.x + f.width - 22;
  const double y = f.y + 10;
  // The paper box hides the map under the arrow. The two halves share the spine from the tip to y
  // + 21, the right one filled and the left one only outlined.
  canvas.Fill(Rectangle_Path(x - 18, y - 4, 36, 58), kPaper);
  canvas.Fill({{{{x, y}, {x + 7, y + 26}, {x, y + 21}}}}, kInk);
  canvas.Stroke({{{{x, y}, {x - 7, y + 26}, {x, y + 21}}}}, {kInk, 0.8, {}, false});
  canvas.Text("N", {x, y + 38}, {10, true, kInk, Anchor::Middle});
  canvas.Text("grid north", {x, y + 48}, {6, false, kInk, Anchor::Middle});
}

// The swatches repeat the fills, line widths and dashes of Draw_Blocks and Draw_Not_Closed by
// hand, so a change of style there has to be made here as well.
void Draw_Legend(Canvas& canvas, const SheetLayout& layout) {
  for (const LegendEntry& entry : layout.legend) {
    const PagePoint at = entry.at;
    const PagePath swatch = Rectangle_Path(at.x, at.y, kSwatchWidth, kSwatchHeight);
    const Rect box{at.x, at.y, kSwatchWidth, kSwatchHeight};
    switch (entry.kind) {
      case LegendKind::Included:
        canvas.Fill(swatch, kIncludedFillRgb);
        canvas.Stroke(swatch, {kBlockLine, 0.8, {}, false});
        break;
      case LegendKind::Excluded:
      case LegendKind::ExcludedOutside:
        // The two excluded kinds differ only in their ground: paper for the part cut out of the
        // region, the tint for the part outside it.
        canvas.Fill(swatch, entry.kind == LegendKind::Excluded ? kPaper : kExcludedOutsideRgb);
        canvas.Push_Clip(swatch);
        Hatch(canvas, box);
        canvas.Pop_Clip();
        canvas.Stroke(swatch, {kExcludedRgb, 1.2, {5, 2.5}, false});
        break;
      case LegendKind::NetOutline:
        canvas.Stroke(swatch, {kOutlineRgb, 2.2, {}, true});
        break;
      case LegendKind::NotClosed:
        canvas.Stroke(
            {{{{at.x, at.y + kSwatchHeight / 2}, {at.x + kSwatchWidth, at.y + kSwatchHeight / 2}}},
             false},
            {kNotClosedRgb, 1.8, {4, 2.5}, false});
        break;
    }
    canvas.Text(entry.label, {at.x + kSwatchWidth + 5, at.y + kSwatchHeight - 1},
                {kCaptionText, false, kInk});
  }
}

// Draws the column names, a rule, then the rows from group.first up to but not including
// group.end. Groups share one row list and one set of column widths, so a table split over columns
// or pages repeats its heading in each group.
void Draw_Table_Group(Canvas& canvas, const SheetLayout& layout, const TableGroup& group) {
  double width = 0;
  for (const double w : layout.column_widths) width += w;
  // Puts four texts on one line at height y. It takes pointers so that the heading and the rows
  // can pass their own strings without copying.
  const auto cells = [&](double y, const std::string* texts[4], bool bold) {
    double x = group.at.x;
    for (std::size_t c = 0; c < 4; ++c) {
      // Numbers line up on their right; the block number and the point number on the left.
      if (c >= 2) {
        canvas.Text(*texts[c], {x + layout.column_widths[c] - 4, y},
                    {kTableText, bold, kInk, Anchor::End});
      } else {
        canvas.Text(*texts[c], {x, y}, {kTableText, bold, kInk});
      }
      x += layout.column_widths[c];
    }
  };
  double y = group.at.y + kTableText;
  const std::string* heading[4] = {&layout.column_names[0], &layout.column_names[1],
                                   &layout.column_names[2], &layout.column_names[3]};
  cells(y, heading, true);
  // Half a row for the rule under the heading; each row then moves down a full one before it
  // draws.
  y += kTableRow * 0.5;
  canvas.Stroke({{{{group.at.x, y - 2}, {group.at.x + width, y - 2}}}, false},
                {kInk, 0.6, {}, false});
  for (std::size_t i = group.first; i < group.end; ++i) {
    const TableRow& row = layout.rows[i];
    y += kTableRow;
    // A row with its own text runs across all columns with a light rule below, and its four cell
    // fields are ignored.
    if (!row.text.empty()) {
      canvas.Text(row.text, {group.at.x, y}, {kTableText, true, kInk});
      canvas.Stroke({{{{group.at.x, y + 2.5}, {group.at.x + width, y + 2.5}}}, false},
                    {kRule, 0.4, {}, false});
      continue;
    }
    const std::string* texts[4] = {&row.block, &row.point, &row.first, &row.second};
    cells(y, texts, false);
  }
}

// Pages count from 0, as in Draw_Sheet. An item whose page is outside the range drawn there would
// not appear at all.
void Draw_Page_Text(Canvas& canvas, const SheetLayout& layout, int page) {
  for (const CaptionLine& heading : layout.headings) {
    if (heading.page == page) canvas.Text(heading.text, heading.at, {12, true, kInk});
  }
  for (const CaptionLine& line : layout.lines) {
    if (line.page == page) {
      canvas.Text(line.text, line.at, {kCaptionText, false, line.warning ? kWarningInk : kInk});
    }
  }
  for (const TableGroup& group : layout.groups) {
    if (group.page == page) Draw_Table_Group(canvas, layout, group);
  }
}

// These deleters release cairo's objects on every way out, including the exceptions that Check
// throws.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;

// Cairo does not throw: an object keeps its first error and ignores later drawing, so one check
// after a run of calls is enough to notice a failure among them.
void Check(cairo_status_t status, const std::string& path) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("cannot write " + path + ": " + cairo_status_to_string(status));
  }
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, which the bytes of a non-ASCII path can be
  // where char is signed.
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
  // The surface takes no more drawing after this, and errors from the last output show only in its
  // status, so the caller checks that next.
  cairo_surface_finish(surface);
}

void Write_Svg(const Region& region, const std::string& path, const SheetLayout& layout) {
  SvgCanvas canvas(layout.page.width, layout.page.height);
  // The whole document is built in memory before the file is opened, so an exception while drawing
  // leaves an existing file as it was.
  Draw_Sheet(canvas, region, layout);
  const std::string svg = canvas.Finish();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(svg.data(), static_cast<std::streamsize>(svg.size()));
  // Closing by hand flushes the buffer while the stream can still report a failure; the destructor
  // would drop it.
  if (out) out.close();
  if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

void Write_Cairo(const Region& region, const std::string& path, PictureFormat format,
                 const SheetLayout& layout, const SheetOptions& options) {
  Surface surface;
  const double ppp = Pixels_Per_Point(options.dpi);
  if (format == PictureFormat::Pdf) {
    // A PDF surface is measured in points already, so neither the size nor the context is scaled
    // and the dpi has no effect on it.
    surface.reset(cairo_pdf_surface_create(path.c_str(), layout.page.width, layout.page.height));
    Check(cairo_surface_status(surface.get()), path);
    cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, options.title.c_str());
  } else {
    // Rounded up so that no part of the page is lost: 595 by 842 points at 300 dpi become 2480 by
    // 3509 pixels. The sizes stay doubles until the limit is checked, since a huge dpi would not
    // fit the int conversion below.
    const double width = std::ceil(layout.page.width * ppp);
    const double height = std::ceil(layout.page.height * ppp);
    if (width > kMaxPngSide || height > kMaxPngSide) {
      char size[64];
      std::snprintf(size, sizeof size, "%.0f × %.0f", width, height);
      throw std::runtime_error("cannot write " + path + ": the sheet would be " + size +
                               " pixels, more than 32767 a side; lower --dpi or write a PDF");
    }
    surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                             static_cast<int>(height)));
  }
  Check(cairo_surface_status(surface.get()), path);
  {
    // The inner block releases the canvas and the context before the surface is written out and
    // finished.
    Context cr(cairo_create(surface.get()));
    // From here the drawing code works in points for PNG as well.
    if (format == PictureFormat::Png) cairo_scale(cr.get(), ppp, ppp);
    const std::unique_ptr<Canvas> canvas = Cairo_Canvas(cr.get(), path);
    Draw_Sheet(*canvas, region, layout);
    Check(cairo_status(cr.get()), path);
  }
  if (format == PictureFormat::Png) {
    // Has to come before Finish, because the pixels of a finished surface can no longer be
    // written.
    Check(cairo_surface_write_to_png(surface.get(), path.c_str()), path);
  }
  Finish(surface.get());
  Check(cairo_surface_status(surface.get()), path);
}

}  // namespace

// Looks only at the end of the name: "Sheet.PDF" is a PDF, while "map.svg.txt" has no format.
std::optional<PictureFormat> Picture_Format_For(const std::string& path) {
  const std::string name = Lower(path);
  if (name.ends_with(".svg")) return PictureFormat::Svg;
  if (name.ends_with(".png")) return PictureFormat::Png;
  if (name.ends_with(".pdf")) return PictureFormat::Pdf;
  return std::nullopt;
}

SheetLayout Sheet_Layout_For(const Region& region, const SheetOptions& options,
                             PictureFormat format) {
  const TextMeter meter;
  return Layout_Sheet(region, options, format == PictureFormat::Pdf, meter);
}

void Draw_Sheet(Canvas& canvas, const Region& region, const SheetLayout& layout) {
  for (int page = 0; page < layout.pages; ++page) {
    if (page > 0) canvas.Next_Page();
    // Paper goes down first on each page: a new RGB24 image is black, and an SVG or PDF page has
    // no ground of its own.
    canvas.Fill(Rectangle_Path(0, 0, layout.page.width, layout.page.height), kPaper);
    if (page == 0) {
      Draw_Map(canvas, region, layout);
      Draw_Frame(canvas, layout);
      Draw_Scale_Bar(canvas, layout);
      Draw_North_Arrow(canvas, layout);
      Draw_Legend(canvas, layout);
    }
    Draw_Page_Text(canvas, layout, page);
  }
}

// The format comes from the argument, not from the path, so a caller may write to a name without
// an extension, as Sheet_Document does.
void Write_Sheet(const Region& region, const std::string& path, PictureFormat format,
                 const SheetOptions& options) {
  const SheetLayout layout = Sheet_Layout_For(region, options, format);
  if (format == PictureFormat::Svg) {
    Write_Svg(region, path, layout);
  } else {
    Write_Cairo(region, path, format, layout, options);
  }
}

}  // namespace qvcli
