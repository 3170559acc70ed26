// cli/sheet_canvas.cpp: the cairo canvas and the SVG writer.
#include "sheet_canvas.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace qvcli {
namespace {

// Cairo takes each channel as 0 to 1: 0xFF8000 gives 1.0, about 0.502 and 0.
void Set_Colour(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
}

// Shared by TextMeter and CairoCanvas, so text is measured with the same face, weight and size it
// is drawn in.
void Select_Font(cairo_t* cr, double size, bool bold) {
  cairo_select_font_face(cr, kSheetFont, CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// Uses the font selected last on `cr`, so Select_Font comes first. The copy supplies the NUL cairo
// needs. The advance, unlike the inked width, counts spaces at the ends.
double Advance(cairo_t* cr, std::string_view text) {
  const std::string owned(text);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, owned.c_str(), &ext);
  return ext.x_advance;
}

// Replaces whatever path the context held. Each ring is a subpath of its own, so one fill or clip
// sees all rings together; closing one joins its last point to its first with a proper corner.
void Path_On(cairo_t* cr, const PagePath& path) {
  cairo_new_path(cr);
  for (const std::vector<PagePoint>& ring : path.rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      if (i == 0) {
        cairo_move_to(cr, ring[i].x, ring[i].y);
      } else {
        cairo_line_to(cr, ring[i].x, ring[i].y);
      }
    }
    if (path.closed && !ring.empty()) cairo_close_path(cr);
  }
}

class CairoCanvas final : public Canvas {
 public:
  // The context is borrowed: the canvas never destroys it, so it must outlive the canvas.
  CairoCanvas(cairo_t* cr, std::string what) : cr_(cr), what_(std::move(what)) {}

  void Fill(const PagePath& path, std::uint32_t rgb) override {
    Path_On(cr_, path);
    Set_Colour(cr_, rgb);
    // The fill rule is lasting context state, so it is set each time. Under it an inner ring is a
    // hole only when it runs the opposite way to the outer one.
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr_);
  }
  void Stroke(const PagePath& path, const Pen& pen) override {
    Path_On(cr_, path);
    Set_Colour(cr_, pen.rgb);
    cairo_set_line_width(cr_, pen.width);
    // A count of 0 means a solid line, so an empty dash needs no case of its own.
    cairo_set_dash(cr_, pen.dash.data(), static_cast<int>(pen.dash.size()), 0);
    cairo_set_line_join(cr_, pen.round_join ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr_);
    cairo_set_dash(cr_, nullptr, 0, 0);
  }
  void Dot(PagePoint centre, double radius, std::uint32_t rgb) override {
    cairo_new_path(cr_);
    cairo_arc(cr_, centre.x, centre.y, radius, 0, 2 * std::numbers::pi);
    Set_Colour(cr_, rgb);
    cairo_fill(cr_);
  }
  // A cairo clip can only shrink, so the state is saved first and Pop_Clip restores it. Pushes and
  // pops must pair up, the last pushed being the first popped.
  void Push_Clip(const PagePath& path) override {
    cairo_save(cr_);
    Path_On(cr_, path);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
  }
  void Pop_Clip() override { cairo_restore(cr_); }
  void Text(std::string_view text, PagePoint at, const TextStyle& style) override {
    const std::string owned(text);
    cairo_save(cr_);
    Select_Font(cr_, style.size, style.bold);
    Set_Colour(cr_, style.rgb);
    cairo_translate(cr_, at.x, at.y);
    // The page's y runs down, where cairo's positive angles turn clockwise; the minus makes
    // angle_deg counter-clockwise.
    cairo_rotate(cr_, -style.angle_deg * std::numbers::pi / 180);
    const double advance = style.anchor == Anchor::Start ? 0 : Advance(cr_, text);
    // The origin is now the anchor, so the text only moves back along its own baseline: with an
    // advance of 40, Middle starts at -20 and End at -40.
    cairo_move_to(cr_, style.anchor == Anchor::Middle ? -advance / 2 : -advance, 0);
    cairo_show_text(cr_, owned.c_str());
    cairo_restore(cr_);
  }
  void Next_Page() override {
    cairo_show_page(cr_);
    // A cairo context keeps its first error and ignores later drawing, so one check per page also
    // catches failures of the calls before it.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
      throw std::runtime_error("cannot write " + what_ + ": " +
                               cairo_status_to_string(cairo_status(cr_)));
    }
  }

 private:
  cairo_t* cr_;
  std::string what_;
};

// Coordinates to a hundredth of a point, without trailing zeros.
void Append_Number(std::string& out, double v) {
  char buffer[32];
  const double rounded = std::round(v * 100) / 100;
  // The test for zero drops the sign of a negative zero: -0.001 is written "0", not "-0".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, rounded == 0 ? 0.0 : rounded,
                                    std::chars_format::fixed, 2);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  while (text.back() == '0') text.remove_suffix(1);
  // Two decimals are always written, so removing zeros stops at the point at the latest: "12.50"
  // becomes "12.5", and "100.00" becomes "100." and then "100".
  if (text.back() == '.') text.remove_suffix(1);
  out += text;
}

// The buffer holds exactly '#', six digits and the NUL; the mask keeps higher bits from needing
// more. 0x1A gives "#00001a".
std::string Hex(std::uint32_t rgb) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%06x", rgb & 0xFFFFFFU);
  return buffer;
}

// A closed triangle reads "M0 0L10 0L10 5Z". All rings share one d attribute, so holes work as
// they do in cairo.
void Append_Path_Data(std::string& out, const PagePath& path) {
  out += " d=\"";
  for (const std::vector<PagePoint>& ring : path.rings) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      out += i == 0 ? "M" : "L";
      Append_Number(out, ring[i].x);
      out += ' ';
      Append_Number(out, ring[i].y);
    }
    if (path.closed && !ring.empty()) out += 'Z';
  }
  out += '"';
}

}  // namespace

PagePath Rectangle_Path(double x, double y, double width, double height) {
  // One ring of four corners; the closing flag supplies the fourth side.
  return {{{{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}}}, true};
}

// Nothing is drawn here: the one-pixel surface exists because a cairo context needs one. surface_
// is declared before cr_ and so is ready when cr_ is created from it.
TextMeter::TextMeter()
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)), cr_(cairo_create(surface_)) {}

TextMeter::~TextMeter() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

// Const, yet it changes the font set in the shared context, so threads measuring at the same time
// need a meter each.
double TextMeter::Width(std::string_view text, double size, bool bold) const {
  Select_Font(cr_, size, bold);
  return Advance(cr_, text);
}

std::unique_ptr<Canvas> Cairo_Canvas(cairo_t* cr, std::string what) {
  return std::make_unique<CairoCanvas>(cr, std::move(what));
}

// Apostrophes stay as they are, so an attribute holding the result must be in double quotes.
std::string Xml_Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

SvgCanvas::SvgCanvas(double width, double height) {
  out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"";
  out_ += " width=\"";
  Append_Number(out_, width);
  out_ += "pt\" height=\"";
  Append_Number(out_, height);
  // The viewBox repeats the size in points, so one user unit is one point and page coordinates go
  // in unscaled.
  out_ += "pt\" viewBox=\"0 0 ";
  Append_Number(out_, width);
  out_ += ' ';
  Append_Number(out_, height);
  out_ += "\" font-family=\"";
  out_ += kSheetFont;
  out_ += ", sans-serif\">\n";
}

void SvgCanvas::Fill(const PagePath& path, std::uint32_t rgb) {
  out_ += "<path";
  Append_Path_Data(out_, path);
  // No fill-rule is written: nonzero is SVG's default.
  out_ += " fill=\"" + Hex(rgb) + "\"/>\n";
}

void SvgCanvas::Stroke(const PagePath& path, const Pen& pen) {
  out_ += "<path";
  Append_Path_Data(out_, path);
  // Without fill="none" SVG would fill the outline in black.
  out_ += " fill=\"none\" stroke=\"" + Hex(pen.rgb) + "\" stroke-width=\"";
  Append_Number(out_, pen.width);
  out_ += '"';
  if (!pen.dash.empty()) {
    out_ += " stroke-dasharray=\"";
    for (std::size_t i = 0; i < pen.dash.size(); ++i) {
      if (i > 0) out_ += ' ';
      Append_Number(out_, pen.dash[i]);
    }
    out_ += '"';
  }
  if (pen.round_join) out_ += " stroke-linejoin=\"round\"";
  out_ += "/>\n";
}

void SvgCanvas::Dot(PagePoint centre, double radius, std::uint32_t rgb) {
  out_ += "<circle cx=\"";
  Append_Number(out_, centre.x);
  out_ += "\" cy=\"";
  Append_Number(out_, centre.y);
  out_ += "\" r=\"";
  Append_Number(out_, radius);
  out_ += "\" fill=\"" + Hex(rgb) + "\"/>\n";
}

void SvgCanvas::Push_Clip(const PagePath& path) {
  // The counter never goes down, so an id is not used twice even after its clip is popped. Clips
  // pushed inside others become nested groups, which limits drawing to what they have in common.
  const std::string id = "clip" + std::to_string(++clips_);
  out_ += "<clipPath id=\"" + id + "\"><path";
  Append_Path_Data(out_, path);
  out_ += " clip-rule=\"nonzero\"/></clipPath>\n<g clip-path=\"url(#" + id + ")\">\n";
  ++open_groups_;
}

void SvgCanvas::Pop_Clip() {
  // A pop without a push is ignored, which keeps the group tags balanced.
  if (open_groups_ == 0) return;
  out_ += "</g>\n";
  --open_groups_;
}

// Writes an attribute only where the style differs from SVG's default. Black is that default, so
// colour 0 is left out, while TextStyle's own 0x1A1A1A is written.
void SvgCanvas::Text(std::string_view text, PagePoint at, const TextStyle& style) {
  out_ += "<text x=\"";
  Append_Number(out_, at.x);
  out_ += "\" y=\"";
  Append_Number(out_, at.y);
  out_ += "\" font-size=\"";
  Append_Number(out_, style.size);
  out_ += '"';
  if (style.bold) out_ += " font-weight=\"bold\"";
  if (style.anchor == Anchor::Middle) out_ += " text-anchor=\"middle\"";
  if (style.anchor == Anchor::End) out_ += " text-anchor=\"end\"";
  if (style.rgb != 0) out_ += " fill=\"" + Hex(style.rgb) + "\"";
  if (style.angle_deg != 0) {
    out_ += " transform=\"rotate(";
    // SVG also turns clockwise for positive angles, hence the minus; the point makes the anchor
    // the centre. 90 degrees at (10, 20) gives rotate(-90 10 20).
    Append_Number(out_, -style.angle_deg);
    out_ += ' ';
    Append_Number(out_, at.x);
    out_ += ' ';
    Append_Number(out_, at.y);
    out_ += ")\"";
  }
  out_ += '>' + Xml_Escaped(text) + "</text>\n";
}

// Closes the clips still open, so the document is well formed even after a missing pop. The text
// is moved out, so this is the last call on the canvas.
std::string SvgCanvas::Finish() {
  while (open_groups_ > 0) Pop_Clip();
  out_ += "</svg>\n";
  return std::move(out_);
}

}  // namespace qvcli
