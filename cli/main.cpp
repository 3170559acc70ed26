// quorvantis: the command-line tool. Computes areas of coordinate strings, writes fresh
// workspaces, checks coordinate strings and draws regions. Uses only the library's public
// interface. This file holds the command line; each command has a file of its own.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "area_command.h"
#include "check_command.h"
#include "encode_command.h"
#include "export_command.h"
#include "quorvantis/areaclass.h"
#include "report.h"

int main(int argc, char** argv) {
  CLI::App app{"quorvantis: the area of mining-right regions, in square kilometres"};
  app.set_version_flag("--version", std::string("quorvantis ") + quorvantis::version());
  app.require_subcommand(1);

  qvcli::AreaOptions area;
  CLI::App* area_cmd = app.add_subcommand(
      "area",
      "Compute the area (km²) of each coordinate string: given as arguments, or one "
      "per line from --file FILE or standard input (-)");
  area_cmd->add_option("inputs", area.inputs, "coordinate strings, or - for standard input");
  area_cmd->add_option("-f,--file", area.file, "read one coordinate string per line (- : stdin)");
  area_cmd->add_option("-j,--jobs", area.jobs, "worker threads, each with its own workspace")
      ->check(CLI::Range(1u, 1024u));
  area_cmd->add_flag("--json", area.json, "one JSON object per line: line, area_km2 or error");
  area_cmd->add_flag("--stats", area.stats,
                     "end-of-run summary on standard error (regions, failures, time, median)");
  area_cmd->add_flag("--true-area", area.true_area,
                     "add the area on the CGCS2000 ellipsoid: per line the region's area as the "
                     "registry computes it, then its area on the ellipsoid (km²); JSON adds "
                     "true_area_km2, difference_m2 and difference_ppm");
  qvcli::Add_Table_Options(*area_cmd, area.table);

  std::string init_dir;
  bool replace = false;
  CLI::App* init_cmd = app.add_subcommand("init", "Write a fresh workspace AREAXDB.XDB into DIR");
  init_cmd->add_option("dir", init_dir, "directory of the workspace")->required();
  init_cmd->add_flag("--replace", replace, "replace an existing AREAXDB.XDB");

  qvcli::CheckOptions check;
  CLI::App* check_cmd =
      app.add_subcommand("check", "Report the number of blocks of each coordinate string");
  check_cmd->add_option("inputs", check.inputs, "coordinate strings, or - for standard input");
  check_cmd->add_option("-f,--file", check.file, "read one coordinate string per line (- : stdin)");
  qvcli::Add_Table_Options(*check_cmd, check.table);

  qvcli::ExportOptions export_options;
  CLI::App* export_cmd = qvcli::Add_Export_Command(app, export_options);
  qvcli::EncodeOptions encode_options;
  CLI::App* encode_cmd = qvcli::Add_Encode_Command(app, encode_options);

  qvcli::ReportOptions report;
  CLI::App* report_cmd = app.add_subcommand(
      "report", "Draw the region of a coordinate string: SVG, PNG or PDF by the extension");
  report_cmd->add_option("input", report.input, "coordinate string, or - for standard input")
      ->required();
  report_cmd->add_option("-o,--output", report.output, "picture file (.svg, .png, .pdf)")
      ->required();
  report_cmd->add_option("--title", report.picture.title, "first caption line");

  CLI11_PARSE(app, argc, argv);

  if (*area_cmd) {
    if (area.inputs.empty() && area.file.empty()) area.inputs.push_back("-");
    return qvcli::Run_Area(area);
  }
  if (*init_cmd) {
    try {
      std::cout << quorvantis::init_workspace(init_dir, replace) << '\n';
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "quorvantis init: " << e.what() << '\n';
      return 1;
    }
  }
  if (*check_cmd) {
    if (check.inputs.empty() && check.file.empty()) {
      std::cerr << "quorvantis check: give coordinate strings, -f FILE or -\n";
      return 2;
    }
    return qvcli::Run_Check(check);
  }
  if (*export_cmd) return qvcli::Run_Export(export_options);
  if (*encode_cmd) return qvcli::Run_Encode(encode_options);
  if (*report_cmd) return qvcli::Run_Report(report);
  return 2;
}
