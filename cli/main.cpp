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
#include "quorvantis/areaclass.h"
#include "report.h"
#include "serve_command.h"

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

  qvcli::ServeOptions serve;
  CLI::App* serve_cmd = app.add_subcommand(
      "serve",
      "Serve the page and the JSON API over HTTP (POST /api/area, /api/region, /api/sheet, "
      "/api/encode, /api/overlaps); one line per request on standard error: method, path, "
      "status, time");
  serve_cmd->add_option("--port", serve.port, "TCP port; 0 takes a free one")
      ->capture_default_str();
  serve_cmd
      ->add_option("--bind", serve.bind,
                   "address to listen on; another than 127.0.0.1 "
                   "lets other machines in")
      ->capture_default_str();
  serve_cmd->add_option("--registry", serve.registry,
                        "the registry the posted regions are checked against for overlaps");
  serve_cmd
      ->add_option("-j,--jobs", serve.jobs,
                   "worker threads, each with its own workspace "
                   "(default: one per core)")
      ->check(CLI::Range(1u, 1024u));
  serve_cmd
      ->add_option("--max-body", serve.max_body_bytes,
                   "largest request body or upload, bytes (larger: 413)")
      ->capture_default_str();
  serve_cmd
      ->add_option("--time-limit", serve.time_limit_s,
                   "seconds a request may take; lines not started by then: 503")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);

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
  if (*serve_cmd) return qvcli::Run_Serve(serve);
  return 2;
}
