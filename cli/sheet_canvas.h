// cli/sheet_canvas.h: what the sheet is drawn on — one small drawing interface with two
// implementations: cairo for PNG and PDF (the PDF embeds the font and keeps text as text),
// and an SVG writer of our own that writes every piece of text as a <text> element.
// Units are points (1/72 inch), y down the page.
#pragma once
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvcli {

/// The one typeface of the sheet: it has the Chinese glyphs (Debian package fonts-noto-cjk).
inline constexpr const char* kSheetFont = "Noto Sans CJK SC";

struct PagePoint {
  double x = 0;
  double y = 0;
};

/// Rings of page points; a fill or clip takes them with the nonzero winding rule.
struct PagePath {
  std::vector<std::vector<PagePoint>> rings;
  bool closed = true;  ///< false: open lines (for strokes only)
};

/// An axis-aligned rectangle as a path.
[[nodiscard]] PagePath Rectangle_Path(double x, double y, double width, double height);

struct Pen {
  std::uint32_t rgb = 0;  ///< 0xRRGGBB
  double width = 1;
  std::vector<double> dash;  ///< empty: solid
  bool round_join = false;
};

enum class Anchor { Start, Middle, End };

struct TextStyle {
  double size = 8;
  bool bold = false;
  std::uint32_t rgb = 0x1A1A1A;
  Anchor anchor = Anchor::Start;
  double angle_deg = 0;  ///< counter-clockwise about the anchor point
};

/// Widths of text in the sheet's font, as cairo measures them; the layout uses them for
/// every format, so the three formats are laid out alike.
class TextMeter {
 public:
  TextMeter();
  ~TextMeter();
  TextMeter(const TextMeter&) = delete;
  TextMeter& operator=(const TextMeter&) = delete;

  /// The advance width of `text` (UTF-8) at `size` points.
  [[nodiscard]] double Width(std::string_view text, double size, bool bold) const;

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void Fill(const PagePath& path, std::uint32_t rgb) = 0;
  virtual void Stroke(const PagePath& path, const Pen& pen) = 0;
  virtual void Dot(PagePoint centre, double radius, std::uint32_t rgb) = 0;
  /// Limits what follows to `path` (and to every clip still pushed) until Pop_Clip.
  virtual void Push_Clip(const PagePath& path) = 0;
  virtual void Pop_Clip() = 0;
  /// `text` (UTF-8) with its baseline at `at`, placed by `style.anchor`.
  virtual void Text(std::string_view text, PagePoint at, const TextStyle& style) = 0;
  /// Ends the page; what follows goes on a new one (PDF only).
  virtual void Next_Page() = 0;
};

/// Draws on a cairo context whose user space is in points. Throws std::runtime_error with
/// `what` in the message when cairo reports an error at the end of a page.
[[nodiscard]] std::unique_ptr<Canvas> Cairo_Canvas(cairo_t* cr, std::string what);

/// Writes SVG of `width` × `height` points. Finish() answers the document.
class SvgCanvas final : public Canvas {
 public:
  SvgCanvas(double width, double height);
  void Fill(const PagePath& path, std::uint32_t rgb) override;
  void Stroke(const PagePath& path, const Pen& pen) override;
  void Dot(PagePoint centre, double radius, std::uint32_t rgb) override;
  void Push_Clip(const PagePath& path) override;
  void Pop_Clip() override;
  void Text(std::string_view text, PagePoint at, const TextStyle& style) override;
  void Next_Page() override {}
  [[nodiscard]] std::string Finish();

 private:
  std::string out_;
  int clips_ = 0;
  int open_groups_ = 0;
};

/// `text` with &, <, >, " escaped for XML.
[[nodiscard]] std::string Xml_Escaped(std::string_view text);

}  // namespace qvcli
