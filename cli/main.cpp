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
#include "overlaps_command.h"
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

  std::string init_dir;
  bool replace = false;
  CLI::App* init_cmd = app.add_subcommand("init", "Write a fresh workspace AREAXDB.XDB into DIR");
  init_cmd->add_option("dir", init_dir, "directory of the workspace")->required();
  init_cmd->add_flag("--replace", replace, "replace an existing AREAXDB.XDB");

  std::vector<std::string> check_inputs;
  CLI::App* check_cmd =
      app.add_subcommand("check", "Report the number of blocks of each coordinate string");
  check_cmd->add_option("inputs", check_inputs, "coordinate strings")->required();

  qvcli::ReportOptions report;
  CLI::App* report_cmd = app.add_subcommand(
      "report", "Draw the region of a coordinate string: SVG, PNG or PDF by the extension");
  report_cmd->add_option("input", report.input, "coordinate string, or - for standard input")
      ->required();
  report_cmd->add_option("-o,--output", report.output, "picture file (.svg, .png, .pdf)")
      ->required();
  report_cmd->add_option("--title", report.picture.title, "first caption line");

  qvcli::OverlapsOptions overlaps;
  CLI::App* overlaps_cmd = app.add_subcommand(
      "overlaps",
      "List the regions that share ground: every pair of REGISTRY, or each region of "
      "--against NEW against it (files of coordinate strings, one a line, or with "
      "identifiers as id<TAB>string or CSV; - : stdin). Exit 0 none, 1 some, 2 input failed");
  overlaps_cmd->add_option("registry", overlaps.registry, "file of regions")->required();
  overlaps_cmd->add_option("--against", overlaps.against, "file of new regions");
  overlaps_cmd->add_option("--min-m2", overlaps.min_m2, "least shared area counted (m²)")
      ->check(CLI::NonNegativeNumber);
  overlaps_cmd->add_option("-j,--jobs", overlaps.jobs, "worker threads")
      ->check(CLI::Range(1u, 1024u));
  overlaps_cmd->add_flag("--json", overlaps.json, "one JSON object per overlap");
  overlaps_cmd->add_flag("--csv", overlaps.csv, "CSV with a header line");
  overlaps_cmd->add_option("-o,--output", overlaps.output,
                           "GeoPackage of the shared areas (layer overlaps, EPSG:4490)");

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
  if (*check_cmd) return qvcli::Run_Check(check_inputs);
  if (*report_cmd) return qvcli::Run_Report(report);
  if (*overlaps_cmd) return qvcli::Run_Overlaps(overlaps);
  return 2;
}
