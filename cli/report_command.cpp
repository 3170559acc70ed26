// cli/report_command.cpp: `quorvantis report` — the sheet of one coordinate string.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>

#include "quorvantis/areaclass.h"
#include "quorvantis/region.h"
#include "report.h"

namespace qvcli {

// Carries out the report command for one coordinate string. Run_Report checks the file name, paper
// and date before it reads any input, describes the region, warns if a chosen scale cuts it off,
// and writes the sheet. Today fills in a missing date and goes through the same date check.
// Messages go to standard error; standard output gets the path, and only after success.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

namespace {

// True for a date of the calendar written YYYY-MM-DD.
bool Is_Date(const std::string& text) {
  // Length, dashes and digits are settled first, so the std::stoi calls below see nothing but
  // digits and cannot throw.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const std::size_t i : {0UL, 1UL, 2UL, 3UL, 5UL, 6UL, 8UL, 9UL}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const std::chrono::year_month_day date{
      std::chrono::year{std::stoi(text.substr(0, 4))},
      std::chrono::month{static_cast<unsigned>(std::stoi(text.substr(5, 2)))},
      std::chrono::day{static_cast<unsigned>(std::stoi(text.substr(8, 2)))}};
  // Rejects days the month does not have: 2023-02-29 fails, 2024-02-29 passes.
  return date.ok();
}

// The region's corners outside the map frame at a scale the user chose: the sheet cuts
// them off, which the user should hear of.
bool Fits_Frame(const quorvantis::Region& region, const SheetLayout& layout) {
  const Rect& f = layout.frame;
  for (const quorvantis::RegionBlockView& block : region.blocks) {
    for (const quorvantis::PlanePoint& p : block.corners) {
      const PagePoint at = layout.map.To_Page(p);
      // A corner exactly on the frame counts as inside. Points of open blocks are tested too,
      // since the map draws them.
      if (at.x < f.x || at.x > f.x + f.width || at.y < f.y || at.y > f.y + f.height) {
        return false;
      }
    }
  }
  return true;
}

std::string Scale_Text(double denominator) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.12g", denominator);
  return buffer;
}

}  // namespace

int Run_Report(const ReportOptions& options) {
  const std::optional<PictureFormat> format = Picture_Format_For(options.output);
  if (!format) {
    std::cerr << "quorvantis report: " << options.output
              << ": the extension must be .svg, .png or .pdf\n";
    return 2;
  }
  // A copy, because paper and date are filled in here while the caller's options stay const.
  SheetOptions sheet = options.sheet;
  const std::optional<PaperSize> paper = Paper_Size_For(options.page);
  if (!paper) {
    std::cerr << "quorvantis report: --page " << options.page << ": must be A4, A3 or letter\n";
    return 2;
  }
  sheet.paper = *paper;
  sheet.date = options.date.empty() ? Today() : options.date;
  if (!Is_Date(sheet.date)) {
    std::cerr << "quorvantis report: --date " << options.date
              << ": must be a date written YYYY-MM-DD\n";
    return 2;
  }
  std::string input = options.input;
  // The order matters: standard input is touched only for "-", and getline then replaces the dash
  // with the first line.
  if (input == "-" && !std::getline(std::cin, input)) {
    std::cerr << "quorvantis report: no coordinate string on standard input\n";
    return 2;
  }
  // A line with Windows line ends keeps its carriage return after getline.
  if (!input.empty() && input.back() == '\r') input.pop_back();
  // Set before the region is described, so that warnings raised on the way are shown.
  quorvantis::set_message_handler([](const std::u16string& message) {
    std::cerr << "quorvantis report: warning: " << quorvantis::to_utf8(message) << '\n';
  });
  quorvantis::Region region;
  // Kept apart from the block below because the exit status differs: 1 when the string fails, 2
  // when the sheet cannot be made.
  try {
    quorvantis::areaclass service;
    region = quorvantis::describe_region(service, quorvantis::from_utf8(input));
  } catch (const std::exception& e) {
    std::cerr << "quorvantis report: error: " << e.what() << '\n';
    return 1;
  }
  try {
    // Only a scale the user set is tested. The layout is computed here for the test and again in
    // Write_Sheet from the same options, and a region that does not fit is still drawn.
    if (sheet.scale && !Fits_Frame(region, Sheet_Layout_For(region, sheet, *format))) {
      std::cerr << "quorvantis report: warning: at 1:" << Scale_Text(*sheet.scale)
                << " the region reaches past the map frame; the sheet shows only what fits\n";
    }
    Write_Sheet(region, options.output, *format, sheet);
  } catch (const std::exception& e) {
    std::cerr << "quorvantis report: " << e.what() << '\n';
    return 2;
  }
  std::cout << options.output << '\n';
  return 0;
}

}  // namespace qvcli
