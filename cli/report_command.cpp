// cli/report_command.cpp: `quorvantis report` — the picture of one coordinate string.
#include <iostream>
#include <optional>
#include <string>

#include "quorvantis/areaclass.h"
#include "quorvantis/region.h"
#include "report.h"

namespace qvcli {

int Run_Report(const ReportOptions& options) {
  const std::optional<PictureFormat> format = Picture_Format_For(options.output);
  if (!format) {
    std::cerr << "quorvantis report: " << options.output
              << ": the extension must be .svg, .png or .pdf\n";
    return 2;
  }
  std::string input = options.input;
  if (input == "-" && !std::getline(std::cin, input)) {
    std::cerr << "quorvantis report: no coordinate string on standard input\n";
    return 2;
  }
  if (!input.empty() && input.back() == '\r') input.pop_back();
  quorvantis::set_message_handler([](const std::u16string& message) {
    std::cerr << "quorvantis report: warning: " << quorvantis::to_utf8(message) << '\n';
  });
  quorvantis::Region region;
  try {
    quorvantis::areaclass service;
    region = quorvantis::describe_region(service, quorvantis::from_utf8(input));
  } catch (const std::exception& e) {
    std::cerr << "quorvantis report: error: " << e.what() << '\n';
    return 1;
  }
  try {
    Write_Picture(region, options.output, *format, options.picture);
  } catch (const std::exception& e) {
    std::cerr << "quorvantis report: " << e.what() << '\n';
    return 2;
  }
  std::cout << options.output << '\n';
  return 0;
}

}  // namespace qvcli
