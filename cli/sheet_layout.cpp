// cli/sheet_layout.cpp: the sheet's layout — frame, scale, ticks, caption and table.
#include "sheet_layout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qvcli {
namespace {

using quorvantis::PlanePoint;
using quorvantis::Region;
using quorvantis::RegionBlockView;

// Lengths in this group are in points, measured from the page's top left with y down, except the
// km² factor below.
constexpr double kMargin = 28;
constexpr double kTitleBaseline = kMargin + 13;
constexpr double kFrameTop = kMargin + 24;
constexpr double kLabelRoom = 14;  // beside the frame, for the tick labels
constexpr double kTickText = 7;
constexpr double kGroupGap = 14;
constexpr double kCellPadding = 8;
constexpr double kSquareMetresPerKm2 = 1e6;

// Here `digits` counts significant digits, not decimals, and the general form drops trailing
// zeros: 114.0 at 6 digits gives "114". A value too large for its digits turns to exponent form.
std::string Number_Text(double value, int digits) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  // to_chars writes no terminating NUL, so the string is built from the pointer range.
  return {buffer, result.ptr};
}

// Trailing zeros are kept, unlike in Number_Text, so labels along one edge show the same number of
// decimals.
std::string Fixed_Text(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string Degrees_Text(double degrees) { return Number_Text(degrees, 6) + "°"; }

// The smallest of 1, 2, 5 × 10^k not below `value`.
double Nice_Up(double value) {
  // The value must be above zero for the logarithm. For 0.37 the power is 0.1, and the first step
  // that reaches it is 5, giving 0.5.
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (const double step : {1.0, 2.0, 5.0, 10.0}) {
    // The tolerance absorbs rounding: a value computed a hair above 200 still answers 200 instead
    // of jumping to 500.
    if (step * power >= value * (1 - 1e-12)) return step * power;
  }
  return 10 * power;
}

// The inverse of PageMap::To_Page. Northing is subtracted because page y grows downward, and the
// map's scale must not be zero.
PlanePoint To_Plane(const PageMap& map, PagePoint p) {
  return {map.centre_easting_m + (p.x - map.centre.x) / map.scale,
          map.centre_northing_m - (p.y - map.centre.y) / map.scale};
}

void Extent(const Region& region, double& min_e, double& max_e, double& min_n, double& max_n) {
  // Starting from inverted infinities means a region without corners leaves min above max, which
  // Layout_Sheet tests to detect that there is nothing to fit.
  min_e = min_n = std::numeric_limits<double>::infinity();
  max_e = max_n = -min_e;
  for (const RegionBlockView& block : region.blocks) {
    for (const PlanePoint& p : block.corners) {
      min_e = std::min(min_e, p.easting_m);
      max_e = std::max(max_e, p.easting_m);
      min_n = std::min(min_n, p.northing_m);
      max_n = std::max(max_n, p.northing_m);
    }
  }
}

// Plane ticks: every `step` metres along each edge, labelled in metres as the coordinate
// string writes them (the easting with the zone number in front).
void Plane_Ticks(const Region& region, SheetLayout& layout, const TextMeter& meter) {
  const Rect& f = layout.frame;
  const PageMap& map = layout.map;
  // The sample stands for the widest usual label, zone number and easting together; the 16 points
  // keep neighbours apart.
  const double label = meter.Width("38500000", kTickText, false) + 16;
  // Dividing by points per metre turns the label's room into ground metres. At 1:10000 the scale
  // is about 0.283, so 46 points need some 162 m and the step becomes 200 m.
  const double step = Nice_Up(label / map.scale);
  // Just enough decimals to tell ticks apart: a step of 0.5 gives 1, 0.02 gives 2, and 1 or more
  // gives none.
  const int decimals = step < 1 ? static_cast<int>(std::ceil(-std::log10(step))) : 0;
  // The bottom left corner of the frame has the lowest easting and northing, because page y runs
  // down.
  const PlanePoint low = To_Plane(map, {f.x, f.y + f.height});
  const PlanePoint high = To_Plane(map, {f.x + f.width, f.y});
  // The zone number goes into the label only, as in 38 × 1 000 000 + 500 000 = 38500000; tick
  // positions are computed without it.
  const double zone_offset = region.geographic_input ? 0 : region.zone * 1e6;
  // Counting whole multiples of the step keeps ticks on round coordinates and avoids adding up
  // rounding errors. With the left edge at 500130 and a step of 200, k starts at 2501, which is
  // 500200.
  for (double k = std::ceil(low.easting_m / step); k * step <= high.easting_m; ++k) {
    const double at = map.To_Page({k * step, 0}).x;
    const Tick tick{at, Fixed_Text(zone_offset + k * step, decimals)};
    layout.bottom.push_back(tick);
    // Plane grid lines run parallel to the frame, so opposite edges share the same tick.
    layout.top.push_back(tick);
  }
  for (double k = std::ceil(low.northing_m / step); k * step <= high.northing_m; ++k) {
    const double at = map.To_Page({0, k * step}).y;
    const Tick tick{at, Fixed_Text(k * step, decimals)};
    layout.left.push_back(tick);
    layout.right.push_back(tick);
  }
}

std::string Degrees_Minutes(long long seconds, bool with_seconds) {
  // The sign is split off first so that the divisions work on a non-negative number and an angle
  // between 0 and -1° keeps its minus: -1800 becomes -0°30′.
  const bool negative = seconds < 0;
  const long long s = negative ? -seconds : seconds;
  char buffer[48];
  if (with_seconds) {
    std::snprintf(buffer, sizeof buffer, "%s%lld°%02lld′%02lld″", negative ? "-" : "", s / 3600,
                  s % 3600 / 60, s % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%s%lld°%02lld′", negative ? "-" : "", s / 3600,
                  s % 3600 / 60);
  }
  return buffer;
}

// Where the meridians (or parallels) of every `step` seconds cross one edge, from the
// geographic positions of points sampled along it.
std::vector<Tick> Crossings(const std::vector<double>& at, const std::vector<double>& seconds,
                            double step) {
  std::vector<Tick> ticks;
  // Both vectors are read by the same index, so they must be equally long; fewer than two samples
  // give no ticks.
  for (std::size_t i = 0; i + 1 < at.size(); ++i) {
    const double a = seconds[i];
    const double b = seconds[i + 1];
    // Equal ends would divide by zero in the interpolation below.
    if (a == b) continue;
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    for (double k = std::ceil(lo / step); k * step < hi || (i + 2 == at.size() && k * step <= hi);
         ++k) {
      // Linear interpolation between two samples; it works for falling values too, since both
      // differences change sign. With samples at 100 and 104 holding 3598″ and 3602″, the 3600″
      // line has t = 0.5 and lands at 102.
      const double t = (k * step - a) / (b - a);
      // Seconds are left out from a step of 60 upward, where every step in the series is a whole
      // number of minutes and nothing is lost.
      ticks.push_back(
          {at[i] + t * (at[i + 1] - at[i]), Degrees_Minutes(std::llround(k * step), step < 60)});
    }
  }
  return ticks;
}

// Geographic ticks: meridians along the top and bottom edges, parallels along the sides,
// every `step` of the series 1″ … 10° that leaves room for the labels.
void Geographic_Ticks(const Region& region, SheetLayout& layout, const TextMeter& meter) {
  const Rect& f = layout.frame;
  // Meridians and parallels are generally curved in the plane, so each edge is cut into 96 short
  // pieces within which a straight line is close enough.
  constexpr int kSamples = 96;
  // The four edges travel as the rings of one polygon, so a single conversion handles them all.
  // Their order (bottom, top, left, right) is relied on by every index below.
  quorvantis::PlanePolygon edges(4);
  std::array<std::vector<double>, 4> along;
  for (int i = 0; i <= kSamples; ++i) {
    const double t = static_cast<double>(i) / kSamples;
    const double x = f.x + t * f.width;
    const double y = f.y + t * f.height;
    edges[0].push_back(To_Plane(layout.map, {x, f.y + f.height}));  // bottom
    edges[1].push_back(To_Plane(layout.map, {x, f.y}));             // top
    edges[2].push_back(To_Plane(layout.map, {f.x, y}));             // left
    edges[3].push_back(To_Plane(layout.map, {f.x + f.width, y}));   // right
    along[0].push_back(x);
    along[1].push_back(x);
    along[2].push_back(y);
    along[3].push_back(y);
  }
  const std::vector<quorvantis::GeoPolygon> geo = quorvantis::to_geographic(region, {edges});
  std::array<std::vector<double>, 4> seconds;
  for (std::size_t e = 0; e < 4; ++e) {
    for (const quorvantis::GeoPoint& g : geo[0][e]) {
      // The first two edges run horizontally and are crossed by meridians, the other two by
      // parallels. Seconds are used because the steps are given in them.
      seconds[e].push_back((e < 2 ? g.longitude_deg : g.latitude_deg) * 3600);
    }
  }
  const double label = meter.Width("114°00′00″", kTickText, false) + 16;
  const auto step_for = [&](const std::vector<double>& s, double length) {
    // The angle one label covers on this edge: 1200″ over 400 points with 50 points a label needs
    // 150″, so the step becomes 300″.
    const double needed = std::fabs(s.back() - s.front()) * label / length;
    for (const double step : {1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 900.0,
                              1800.0, 3600.0, 7200.0, 18000.0, 36000.0}) {
      if (step >= needed) return step;
    }
    // A span too wide even for 10° steps still gets them, with labels closer than the wanted room.
    return 36000.0;
  };
  // One step serves both opposite edges, taken from the bottom and left ones, so that facing ticks
  // belong to the same series.
  const double lon_step = step_for(seconds[0], f.width);
  // Counting only 0.6 of the height asks for a step about 1.67 times wider than the full height
  // would.
  const double lat_step = step_for(seconds[2], f.height * 0.6);
  layout.bottom = Crossings(along[0], seconds[0], lon_step);
  layout.top = Crossings(along[1], seconds[1], lon_step);
  layout.left = Crossings(along[2], seconds[2], lat_step);
  layout.right = Crossings(along[3], seconds[3], lat_step);
}

std::string Sign_Text(const RegionBlockView& block) {
  if (!block.sign) return "no sign";
  // to_string writes a minus itself, so only a positive sign needs its mark; zero gets none.
  return (*block.sign > 0 ? "+" : "") + std::to_string(*block.sign);
}

std::vector<TableRow> Table_Rows(const Region& region) {
  std::vector<TableRow> rows;
  for (std::size_t b = 0; b < region.blocks.size(); ++b) {
    const RegionBlockView& block = region.blocks[b];
    const std::string number = std::to_string(b + 1);
    // Corners, point numbers and both coordinate lists are parallel; the corner count drives the
    // loop, so the others must be at least as long.
    for (std::size_t i = 0; i < block.corners.size(); ++i) {
      const std::string& first = block.first_coordinates[i];
      const std::string& second = block.second_coordinates[i];
      // Coordinates come from their texts rather than from the parsed numbers, so no digits change
      // through rounding. The empty last field marks a corner row for Measure_Columns.
      rows.push_back({number, block.point_numbers[i],
                      region.geographic_input ? Dms_Text(first) : first,
                      region.geographic_input ? Dms_Text(second) : second, ""});
    }
    std::string area = "Block " + number + " (" + Sign_Text(block) + "): ";
    if (!block.closed) {
      area += "not closed, no area";
    } else {
      const double km2 = Plane_Area_m2(block.corners) / kSquareMetresPerKm2;
      // An excluded block shows a negative area. Six decimals of a km² resolve one square metre.
      area += Fixed_Text(block.excluded ? -km2 : km2, 6) + " km²";
      if (block.excluded) area += ", excluded";
    }
    rows.push_back({"", "", "", "", area});
  }
  return rows;
}

// Fills lines greedily and breaks only at spaces, so a single word wider than `width` stays whole
// and overhangs. Double spaces inside a line survive, as the empty word between them is joined
// back with its space.
std::vector<std::string> Wrapped(const std::string& text, double width, double size, bool bold,
                                 const TextMeter& meter) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(' ', start);
    // The last word ends at the text's end, which puts `start` one past it and stops the loop.
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string candidate = line.empty() ? word : line + " " + word;
    if (!line.empty() && meter.Width(candidate, size, bold) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = candidate;
    }
    start = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Places lines and table columns down the page: on page 0 below (or beside) the map, then
// on further pages, or for a long sheet in one part below the page that grows as needed.
class Flow {
 public:
  Flow(SheetLayout& layout, const SheetOptions& options, bool paged, Rect area)
      : layout_(layout), options_(options), paged_(paged), area_(area), y_(area.y) {}

  void Line(const std::string& text, bool bold, bool warning) {
    // Room is checked before placing, so a line is never split. `y_` is the top of the next free
    // row, and the baseline lies kCaptionText below it.
    if (y_ + kCaptionRow > Bottom()) Next_Area();
    layout_.lines.push_back({page_, {area_.x, y_ + kCaptionText}, text, bold, warning});
    y_ += kCaptionRow;
  }

  // No room is checked here; the next Line or Table call does that.
  void Skip(double height) { y_ += height; }

  void Table(double group_width) {
    const std::size_t n = layout_.rows.size();
    std::size_t i = 0;
    while (i < n) {
      // A row of k groups has k - 1 gaps, so one gap is added to the area before dividing: width
      // 500, groups of 160 and gaps of 14 give 514 / 174, hence 2. At least one group is placed
      // even when too wide. The count is taken anew each round because Next_Area changes the
      // width.
      const auto across = static_cast<std::size_t>(
          std::max(1.0, std::floor((area_.width + kGroupGap) / (group_width + kGroupGap))));
      std::size_t per_group = 0;
      if (std::isinf(Bottom())) {
        // Without a bottom, the remaining rows are shared out by rounding up: 25 rows over 3
        // groups make 9, 9 and 7.
        per_group = (n - i + across - 1) / across;
      } else {
        // One and a half rows are set aside for the group's heading.
        const double rows = std::floor((Bottom() - y_ - kTableRow * 1.5) / kTableRow);
        // This test also catches a negative count, when the text above has used up the area,
        // before the cast to an unsigned type below.
        if (rows < 3) {
          Next_Area();
          continue;
        }
        per_group = static_cast<std::size_t>(rows);
      }
      std::size_t tallest = 0;
      for (std::size_t g = 0; g < across && i < n; ++g) {
        const std::size_t end = std::min(n, i + per_group);
        layout_.groups.push_back(
            {page_, {area_.x + static_cast<double>(g) * (group_width + kGroupGap), y_}, i, end});
        tallest = std::max(tallest, end - i);
        i = end;
      }
      // The next content starts under the tallest group, since the last one may be shorter.
      y_ += kTableRow * 1.5 + static_cast<double>(tallest) * kTableRow;
      if (i < n) Next_Area();
    }
  }

  [[nodiscard]] double End() const { return y_; }

 private:
  // Once the long part has begun there is no lower limit, which Table recognises by the infinity.
  [[nodiscard]] double Bottom() const { return long_part_ ? HUGE_VAL : area_.y + area_.height; }

  void Next_Area() {
    const PageSize page = layout_.page;
    const std::string heading = options_.title + " — coordinates continued";
    if (paged_) {
      ++page_;
      // `page_` counts from 0, so the number of pages is one more.
      layout_.pages = page_ + 1;
      layout_.headings.push_back({page_,
                                  {kMargin, kTitleBaseline},
                                  heading + ", page " + std::to_string(page_ + 1),
                                  true,
                                  false});
      // A continuation page has no map, so the text takes the full width between the margins in
      // either orientation.
      area_ = {kMargin, kFrameTop, page.width - 2 * kMargin, page.height - kFrameTop - kMargin};
    } else {
      // From here Bottom() is infinite, so an unpaged sheet comes through this branch only once.
      long_part_ = true;
      layout_.headings.push_back(
          {0, {kMargin, page.height + kTitleBaseline}, heading, true, false});
      // The long part stays on page 0, with coordinates beyond the paper's height. The zero height
      // is not used, as Bottom() no longer reads it.
      area_ = {kMargin, page.height + kFrameTop, page.width - 2 * kMargin, 0};
    }
    y_ = area_.y;
  }

  // Both references are borrowed and must outlive the flow.
  SheetLayout& layout_;
  const SheetOptions& options_;
  bool paged_;
  Rect area_;
  double y_;
  int page_ = 0;
  bool long_part_ = false;
};

// The legend, its entries side by side as far as they fit, from the top of `stack`;
// answers where it ends.
double Place_Legend(SheetLayout& layout, const Rect& stack, const TextMeter& meter) {
  const std::pair<LegendKind, const char*> entries[] = {
      {LegendKind::Included, "included block"},
      {LegendKind::Excluded, "excluded block, cut out"},
      {LegendKind::ExcludedOutside, "excluded, outside the included blocks"},
      {LegendKind::NetOutline, "net outline"},
      {LegendKind::NotClosed, "not closed 未闭合"}};
  double x = stack.x;
  double y = stack.y;
  for (const auto& [kind, label] : entries) {
    const double width = kSwatchWidth + 5 + meter.Width(label, kCaptionText, false) + 14;
    // The first test keeps an entry that is too wide at the start of its row, instead of leaving
    // an empty row above it.
    if (x > stack.x && x + width > stack.x + stack.width) {
      x = stack.x;
      y += kLegendRow;
    }
    layout.legend.push_back({kind, {x, y}, label});
    x += width;
  }
  return y + kLegendRow;
}

// The table's column names and widths; answers the width of one column of rows.
double Measure_Columns(SheetLayout& layout, bool geographic_input, const TextMeter& meter) {
  const bool geographic = geographic_input;
  layout.column_names[0] = "Block";
  layout.column_names[1] = "Point";
  layout.column_names[2] = geographic ? "Longitude" : "X";
  layout.column_names[3] = geographic ? "Latitude" : "Y";
  double widest_text = 0;
  for (std::size_t c = 0; c < 4; ++c) {
    // Headings are measured in bold and set the least width of each column, which also covers a
    // table without corner rows.
    layout.column_widths[c] = meter.Width(layout.column_names[c], kTableText, true);
  }
  for (const TableRow& row : layout.rows) {
    // Area lines run across all columns, so they are kept apart from the column widths and
    // compared with the total at the end.
    if (!row.text.empty()) {
      widest_text = std::max(widest_text, meter.Width(row.text, kTableText, false));
      continue;
    }
    const std::string* cells[] = {&row.block, &row.point, &row.first, &row.second};
    for (std::size_t c = 0; c < 4; ++c) {
      layout.column_widths[c] =
          std::max(layout.column_widths[c], meter.Width(*cells[c], kTableText, false));
    }
  }
  double group_width = 0;
  for (double& width : layout.column_widths) {
    width += kCellPadding;
    group_width += width;
  }
  // The last column takes up what a long area line needs beyond the columns, so the widths still
  // add up to the answer: columns of 120 and a line of 150 widen it by 30.
  if (widest_text > group_width) layout.column_widths[3] += widest_text - group_width;
  return std::max(group_width, widest_text);
}

}  // namespace

std::optional<PaperSize> Paper_Size_For(std::string_view name) {
  std::string lower(name);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast to unsigned.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "a4") return PaperSize::A4;
  if (lower == "a3") return PaperSize::A3;
  if (lower == "letter") return PaperSize::Letter;
  return std::nullopt;
}

PageSize Page_Size(PaperSize paper, bool landscape) {
  constexpr double kPointsPerMm = 72 / 25.4;
  PageSize size;
  switch (paper) {
    case PaperSize::A4:
      size = {210 * kPointsPerMm, 297 * kPointsPerMm};
      break;
    case PaperSize::A3:
      size = {297 * kPointsPerMm, 420 * kPointsPerMm};
      break;
    case PaperSize::Letter:
      size = {612, 792};
      break;
  }
  if (landscape) std::swap(size.width, size.height);
  return size;
}

double Fit_Scale(double extent_e, double extent_n, double frame_width, double frame_height) {
  // Only when both extents are tiny is there nothing to fit; this also keeps zero out of the
  // logarithm. A thin but long region is scaled by its longer side.
  if (extent_e < 1 && extent_n < 1) extent_e = extent_n = 1000;
  // The tighter direction decides. For 5000 m across a 500 point frame, 5000 / 450 × 2834.6 is
  // about 31496, and the next step up gives 1:40000.
  const double needed =
      kPointsPerMetre * std::max(extent_e / (0.9 * frame_width), extent_n / (0.9 * frame_height));
  const double power = std::pow(10.0, std::floor(std::log10(needed)));
  for (const double step : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
    if (step * power >= needed * (1 - 1e-12)) return step * power;
  }
  return 10 * power;
}

double Plane_Area_m2(const std::vector<PlanePoint>& corners) {
  if (corners.size() < 3) return 0;
  // About the first corner, so that the products stay small next to the coordinates.
  const PlanePoint& o = corners.front();
  double twice = 0;
  // Sums twice the signed areas of triangles fanned out from the first corner; in a concave
  // outline the surplus cancels through opposite signs. A 10 m square gives 100 + 100, halved to
  // 100 m². A repeated closing corner adds nothing.
  for (std::size_t i = 1; i + 1 < corners.size(); ++i) {
    const double ax = corners[i].easting_m - o.easting_m;
    const double ay = corners[i].northing_m - o.northing_m;
    const double bx = corners[i + 1].easting_m - o.easting_m;
    const double by = corners[i + 1].northing_m - o.northing_m;
    twice += ax * by - bx * ay;
  }
  // The direction in which corners are listed does not matter; Table_Rows alone sets the minus of
  // an excluded block.
  return std::fabs(twice) / 2;
}

std::string Dms_Text(const std::string& angle_text) {
  const std::size_t point = angle_text.find('.');
  // One to three digits must stand before the point and at least one after it.
  if (point == 0 || point == std::string::npos || point > 3 || point + 1 == angle_text.size()) {
    return angle_text;
  }
  for (std::size_t i = 0; i < angle_text.size(); ++i) {
    // A sign, a space or a second point also ends here. What passes has at most three degree
    // digits, so stoi below cannot fail or overflow.
    if (i != point && !std::isdigit(static_cast<unsigned char>(angle_text[i]))) return angle_text;
  }
  // Digits after the point: minutes, seconds, then ten-thousandths of a second; a missing
  // digit reads as zero and nothing past the eighth counts.
  std::string digits = angle_text.substr(point + 1);
  // Pads or cuts to eight digits, so the fixed positions below always exist: "4305" becomes
  // "43050000".
  digits.resize(8, '0');
  std::string text = std::to_string(std::stoi(angle_text.substr(0, point))) + "°" +
                     digits.substr(0, 2) + "′" + digits.substr(2, 2);
  // Trailing zeros of the fraction go: "30.43051250" leaves "1250", then "125", and reads
  // 30°43′05.125″.
  std::string fraction = digits.substr(4);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text + "″";
}

std::vector<CaptionItem> Caption_Items(const Region& region, const SheetOptions& options,
                                       double scale_denominator) {
  std::vector<CaptionItem> items;
  std::string areas = "Area (registry): " + Number_Text(region.registry_km2, 10) +
                      " km²  ·  area on the ellipsoid: " + Number_Text(region.true_km2, 10) +
                      " km²";
  // The net area is named only when it differs from the registry area by at least 0.01 m², so mere
  // rounding noise does not add a third figure.
  if (std::fabs(region.net_km2 - region.registry_km2) * kSquareMetresPerKm2 >= 0.01) {
    areas += "  ·  net area: " + Number_Text(region.net_km2, 10) + " km²";
  }
  items.push_back({areas});
  const auto crs_text = [](const quorvantis::Crs& crs) {
    return crs.name + (crs.epsg != 0 ? ", EPSG:" + std::to_string(crs.epsg) : ", no EPSG code");
  };
  std::string crs = "CRS: " + crs_text(region.crs);
  if (region.geographic_input) crs += "; drawn in " + crs_text(region.plane_crs);
  items.push_back({crs});
  items.push_back({"Zone " + std::to_string(region.zone) + ", " +
                   Degrees_Text(region.zone_width_deg) + " wide, central meridian " +
                   Degrees_Text(region.central_meridian_deg)});
  std::string scale = "Scale 1:" + Number_Text(scale_denominator, 12) + "  ·  grid north up  ·  ";
  scale += region.geographic_input
               ? "ticks in degrees and minutes; coordinates as written, in degrees, minutes "
                 "and seconds"
               : "X northing, Y easting with the zone number in front, metres, as written";
  items.push_back({scale});
  std::size_t excluded = 0;
  std::size_t not_closed = 0;
  for (const RegionBlockView& block : region.blocks) {
    // The two counts are independent: a block both excluded and not closed appears in each.
    if (block.excluded) ++excluded;
    if (!block.closed) ++not_closed;
  }
  const std::size_t blocks = region.blocks.size();
  std::string count = std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
  if (excluded > 0) count += ", " + std::to_string(excluded) + " excluded";
  if (not_closed > 0) count += ", " + std::to_string(not_closed) + " not closed";
  items.push_back({count + "  ·  block areas in the table: plane, zone " +
                   std::to_string(region.zone) + "  ·  date " + options.date});
  for (const std::string& warning : region.warnings) items.push_back({"Warning: " + warning, true});
  return items;
}

SheetLayout Layout_Sheet(const Region& region, const SheetOptions& options, bool paged,
                         const TextMeter& meter) {
  SheetLayout layout;
  layout.page = Page_Size(options.paper, options.landscape);
  layout.headings.push_back({0, {kMargin, kTitleBaseline}, options.title, true, false});
  const double w = layout.page.width;
  const double h = layout.page.height;
  Rect& frame = layout.frame;
  frame.x = kMargin + kLabelRoom;
  frame.y = kFrameTop;
  if (options.landscape) {
    // In landscape the map takes 60 percent of the width between the margins, and the legend,
    // caption and table stand to its right.
    frame.width = (w - 2 * kMargin) * 0.6 - kLabelRoom;
    frame.height = h - kFrameTop - kMargin - kLabelRoom;
  } else {
    frame.width = w - 2 * kMargin - kLabelRoom;
    // In portrait the frame is at most square and at most half the height between the margins,
    // which leaves the lower part for the text. On A4 the half, about 393 points, is the limit.
    frame.height = std::min(frame.width, (h - 2 * kMargin) * 0.5);
  }

  double min_e, max_e, min_n, max_n;
  Extent(region, min_e, max_e, min_n, max_n);
  const bool any = min_e <= max_e;
  // A given scale is taken as it is, even if the region then reaches past the frame; only a
  // missing one is fitted.
  layout.scale_denominator =
      options.scale
          ? *options.scale
          : Fit_Scale(any ? max_e - min_e : 0, any ? max_n - min_n : 0, frame.width, frame.height);
  // The map must be complete before the ticks are made, because they convert frame corners back to
  // ground coordinates through it.
  layout.map.scale = kPointsPerMetre / layout.scale_denominator;
  layout.map.centre = {frame.x + frame.width / 2, frame.y + frame.height / 2};
  if (any) {
    layout.map.centre_easting_m = (min_e + max_e) / 2;
    layout.map.centre_northing_m = (min_n + max_n) / 2;
  }
  if (region.geographic_input) {
    Geographic_Ticks(region, layout, meter);
  } else {
    Plane_Ticks(region, layout, meter);
  }

  Rect stack;
  if (options.landscape) {
    stack.x = frame.x + frame.width + 18;
    stack.y = frame.y;
  } else {
    stack.x = kMargin;
    stack.y = frame.y + frame.height + kLabelRoom + 10;
  }
  stack.width = w - kMargin - stack.x;
  stack.height = h - kMargin - stack.y;

  const double legend_bottom = Place_Legend(layout, stack, meter);
  Flow flow(layout, options, paged, stack);
  // The legend is placed outside the flow, so the flow is moved past it by hand.
  flow.Skip(legend_bottom - stack.y + 4);

  for (const CaptionItem& item : Caption_Items(region, options, layout.scale_denominator)) {
    for (const std::string& line : Wrapped(item.text, stack.width, kCaptionText, false, meter)) {
      flow.Line(line, false, item.warning);
    }
  }
  flow.Skip(6);

  // The rows must exist before their columns are measured, and the group width must be known
  // before the table is placed.
  layout.rows = Table_Rows(region);
  const double group_width = Measure_Columns(layout, region.geographic_input, meter);
  flow.Table(group_width);
  // The page grows only after all content is placed, because Next_Area positions the long part by
  // the original paper height. The sheet is never shorter than the paper.
  if (!paged) layout.page.height = std::max(h, flow.End() + kMargin);
  return layout;
}

}  // namespace qvcli
