// quorvantis: the command-line tool. Computes areas of coordinate strings, writes fresh
// workspaces, checks coordinate strings, draws regions, finds overlaps and writes regions
// into GIS files and back. Uses only the library's public interface. This file holds the
// command line; each command has a file of its own.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "area_command.h"
#include "check_command.h"
#include "encode_command.h"
#include "export_command.h"
#include "overlaps_command.h"
#include "quorvantis/areaclass.h"
#include "report.h"
#include "serve_command.h"

namespace {

// Every usage error, whatever the parser found, has this one status.
constexpr int kUsageStatus = 2;

// Shared by the top-level help and the help of `area`. `check` has a footer of its own below,
// where status 1 means a malformed string.
constexpr const char* kStatusFooter =
    "Exit status: 0 success; 1 some coordinate string failed (each has its error line);\n"
    "2 a usage error, an input that cannot be read, an output that cannot be written,\n"
    "or a workspace that cannot be opened.";

// The usage error the parser raised, said plainly: an option the command does not know is
// named as such, whatever else the parser would have complained of first.
int Usage_Error(const CLI::App& app, const CLI::ParseError& error) {
  // The message is settled in three steps, each overriding the one before: the parser's own text,
  // then the first leftover argument, then the first leftover that looks like an option. Leftovers
  // `x.txt` and `--jsn` give "unknown option --jsn", though `x.txt` came first.
  std::string what = error.what();
  // The argument true makes remaining() look into the subcommands as well; without it a stray
  // argument after `area` could go unnamed.
  const std::vector<std::string> extras = app.remaining(true);
  if (!extras.empty()) what = "unexpected argument " + extras.front();
  for (const std::string& extra : extras) {
    // The length test keeps a lone "-", which stands for standard input, from being called an
    // option. Anything longer that starts with a dash counts as one, a leftover "-5" included.
    if (extra.size() > 1 && extra[0] == '-') {
      what = "unknown option " + extra;
      break;
    }
  }
  std::cerr << "quorvantis: " << what << "\nRun 'quorvantis --help' for the usage.\n";
  return kUsageStatus;
}

}  // namespace

namespace {

// Declares every subcommand with the options object it fills, parses once, then hands the filled
// object to the command that was named. The parser writes through references to these locals, so
// each of them has to stay alive and in place until app.parse has returned.
int Run(int argc, char** argv) {
  CLI::App app{"quorvantis: the area of mining-right regions, in square kilometres"};
  app.set_version_flag("-V,--version", std::string("quorvantis ") + quorvantis::version());
  // Exactly one subcommand is needed: a bare `quorvantis` makes the parser throw and ends in
  // Usage_Error with status 2. The dispatch below relies on this when it tests the commands one
  // after another.
  app.require_subcommand(1);
  app.footer(kStatusFooter);

  qvcli::AreaOptions area;
  CLI::App* area_cmd = app.add_subcommand(
      "area",
      "Compute the area (km²) of each coordinate string: given as arguments, or one "
      "per line from --file FILE or standard input (-), each line answered as soon as it "
      "is computed");
  // A positional list that may stay empty: it is not marked required, because `area` with neither
  // strings nor --file falls back to standard input after parsing.
  area_cmd->add_option("inputs", area.inputs, "coordinate strings, or - for standard input");
  area_cmd->add_option("-f,--file", area.file,
                       "read one coordinate string per line from FILE (any readable stream; "
                       "- : standard input)");
  area_cmd->add_option("-j,--jobs", area.jobs, "worker threads, each with its own workspace")
      ->check(CLI::Range(1u, 1024u));
  area_cmd->add_flag("--json", area.json, "one JSON object per line: line, area_km2 or error");
  area_cmd->add_flag("--stats", area.stats,
                     "end-of-run summary on standard error (regions, failures, time, median), "
                     "then the machine-readable line TIMING n=N total_s=S median_us=U");
  area_cmd->add_flag("--true-area", area.true_area,
                     "add the area on the CGCS2000 ellipsoid: per line the region's area as the "
                     "registry computes it, then its area on the ellipsoid (km²); JSON adds "
                     "true_area_km2, difference_m2 and difference_ppm");
  area_cmd->add_flag("--compat", area.compat,
                     "the automation server's answers: a string that is not a region (blank, "
                     "malformed, a first block of fewer than 3 points) measures 0 instead of "
                     "being an error");
  // `area` and `check` get their table options from the same function, each with its own object,
  // so a change there shows in both commands.
  qvcli::Add_Table_Options(*area_cmd, area.table);
  area_cmd->footer(kStatusFooter);

  std::string init_dir;
  bool replace = false;
  CLI::App* init_cmd = app.add_subcommand("init", "Write a fresh workspace AREAXDB.XDB into DIR");
  init_cmd->add_option("dir", init_dir, "directory of the workspace")->required();
  init_cmd->add_flag("--replace", replace, "replace an existing AREAXDB.XDB");

  qvcli::CheckOptions check;
  CLI::App* check_cmd = app.add_subcommand(
      "check",
      "Check each coordinate string: 'blocks: N' when `area` measures it, else "
      "'malformed: WHY'; arguments, --file FILE or standard input (-) as for `area`");
  check_cmd->add_option("inputs", check.inputs, "coordinate strings, or - for standard input");
  check_cmd->add_option("-f,--file", check.file, "read one coordinate string per line (- : stdin)");
  qvcli::Add_Table_Options(*check_cmd, check.table);
  check_cmd->footer(
      "Exit status: 0 every string measurable; 1 some string malformed; 2 a usage error, an "
      "input that cannot be read or an output that cannot be written.");

  // `export` and `encode` declare their options in their own files. Only the returned subcommand
  // pointer is needed here, to see after parsing whether the command was named.
  qvcli::ExportOptions export_options;
  CLI::App* export_cmd = qvcli::Add_Export_Command(app, export_options);
  qvcli::EncodeOptions encode_options;
  CLI::App* encode_cmd = qvcli::Add_Encode_Command(app, encode_options);

  qvcli::ReportOptions report;
  CLI::App* report_cmd = app.add_subcommand(
      "report", "Draw the sheet of a coordinate string: SVG, PNG or PDF by the extension");
  // One required string, not a list: unlike `area`, this command does not fall back to standard
  // input when the argument is left out, so the "-" has to be typed.
  report_cmd->add_option("input", report.input, "coordinate string, or - for standard input")
      ->required();
  report_cmd->add_option("-o,--output", report.output, "sheet file (.svg, .png, .pdf)")->required();
  report_cmd->add_option("--title", report.sheet.title, "the sheet's title");
  report_cmd->add_option("--page", report.page, "paper: A4 (the default), A3 or letter");
  report_cmd->add_flag("--landscape", report.sheet.landscape, "turn the page: map beside table");
  // The range is tested only when the option is given. Without it sheet.scale keeps the value its
  // type starts with, which need not lie between 1 and 1e9.
  report_cmd->add_option("--scale", report.sheet.scale, "map scale 1:N (default: fit the page)")
      ->check(CLI::Range(1.0, 1e9));
  report_cmd->add_option("--dpi", report.sheet.dpi, "PNG resolution, dots per inch (150)")
      ->check(CLI::Range(36.0, 1200.0));
  report_cmd->add_option("--date", report.date, "date on the sheet, YYYY-MM-DD (today)");

  qvcli::OverlapsOptions overlaps;
  CLI::App* overlaps_cmd = app.add_subcommand(
      "overlaps",
      "List the regions that share ground: every pair of REGISTRY, or each region of "
      "--against NEW against it (files of coordinate strings, one a line, or with "
      "identifiers as id<TAB>string or CSV; - : stdin). Exit 0 none, 1 some, 2 input failed");
  overlaps_cmd->add_option("registry", overlaps.registry, "file of regions")->required();
  // Left out, this stays empty, and Run_Overlaps then compares the registry with itself. It also
  // refuses "-" for both files, since standard input can be read only once.
  overlaps_cmd->add_option("--against", overlaps.against, "file of new regions");
  // Zero is accepted, negative numbers are not. Without the option the 0.01 m² set in
  // OverlapsOptions applies.
  overlaps_cmd->add_option("--min-m2", overlaps.min_m2, "least shared area counted (m²)")
      ->check(CLI::NonNegativeNumber);
  // The range starts at 1, so the command line cannot pass 0, which Run_Overlaps would take as one
  // thread per hardware thread. Without the option the count is 1.
  overlaps_cmd->add_option("-j,--jobs", overlaps.jobs, "worker threads")
      ->check(CLI::Range(1u, 1024u));
  overlaps_cmd->add_flag("--json", overlaps.json, "one JSON object per overlap");
  overlaps_cmd->add_flag("--csv", overlaps.csv, "CSV with a header line");
  overlaps_cmd->add_option("-o,--output", overlaps.output,
                           "GeoPackage of the shared areas (layer overlaps, EPSG:4490)");

  qvcli::ServeOptions serve;
  CLI::App* serve_cmd = app.add_subcommand(
      "serve",
      "Serve the page and the JSON API over HTTP (POST /api/area, /api/region, /api/sheet, "
      "/api/encode, /api/overlaps); one line per request on standard error: method, path, "
      "status, time");
  // capture_default_str copies the value serve.port holds at this moment into the help text, so a
  // default has to be set in the object before this call, not after it.
  serve_cmd->add_option("--port", serve.port, "TCP port; 0 takes a free one")
      ->capture_default_str();
  serve_cmd
      ->add_option("--bind", serve.bind,
                   "address to listen on; another than 127.0.0.1 "
                   "lets other machines in")
      ->capture_default_str();
  serve_cmd->add_option("--registry", serve.registry,
                        "the registry the posted regions are checked against for overlaps, "
                        "a file as `overlaps` reads it, read at start");
  serve_cmd
      ->add_option("-j,--jobs", serve.jobs,
                   "worker threads, each with its own workspace "
                   "(default: one per core)")
      ->check(CLI::Range(1u, 1024u));
  serve_cmd
      ->add_option("--max-body", serve.max_body_bytes,
                   "largest request body or upload, bytes (larger: 413)")
      ->capture_default_str();
  // PositiveNumber refuses 0, so 0 cannot be used to ask for no limit.
  serve_cmd
      ->add_option("--time-limit", serve.time_limit_s,
                   "seconds a request may take; lines not started by then: 503")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);

  // Help and version requests arrive as exceptions too, and their types derive from ParseError.
  // They have to be caught before it, or `--help` would be reported as a usage error with status
  // 2; app.exit prints the text asked for and gives status 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Usage_Error(app, e);
  }

  // A subcommand converts to true when it was named on the command line.
  if (*area_cmd) {
    // A "-" among the arguments counts as a coordinate string here, so `area --file a.txt -` is
    // refused as well.
    if (!area.file.empty() && !area.inputs.empty()) {
      std::cerr << "quorvantis: area takes coordinate strings or --file, not both\n";
      return kUsageStatus;
    }
    // Neither strings nor a file: the same as typing `area -`. The check above comes first, so
    // this "-" is never mistaken for one the user gave beside --file.
    if (area.inputs.empty() && area.file.empty()) area.inputs.push_back("-");
    return qvcli::Run_Area(area);
  }
  if (*init_cmd) {
    try {
      // The flush has to come before the test of std::cout: text still in the buffer would let the
      // test pass, and a full disk or closed pipe would go unnoticed. By then init_workspace has
      // returned, so status 2 here concerns the output only.
      std::cout << quorvantis::init_workspace(init_dir, replace) << '\n' << std::flush;
      if (!std::cout) {
        std::cerr << "quorvantis init: cannot write standard output\n";
        return 2;
      }
      // Failures of init_workspace are caught here and not left to main, which gives them the
      // prefix "quorvantis init" and status 1 in place of main's 2.
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "quorvantis init: " << e.what() << '\n';
      return 1;
    }
  }
  if (*check_cmd) {
    if (!check.file.empty() && !check.inputs.empty()) {
      std::cerr << "quorvantis: check takes coordinate strings or --file, not both\n";
      return kUsageStatus;
    }
    if (check.inputs.empty() && check.file.empty()) check.inputs.push_back("-");
    return qvcli::Run_Check(check);
  }
  // Strings and --file exclude each other as for `area`, but no "-" is filled in: with neither
  // given, Run_Export receives both empty.
  if (*export_cmd) {
    if (!export_options.file.empty() && !export_options.inputs.empty()) {
      std::cerr << "quorvantis: export takes coordinate strings or --file, not both\n";
      return kUsageStatus;
    }
    return qvcli::Run_Export(export_options);
  }
  if (*encode_cmd) return qvcli::Run_Encode(encode_options);
  if (*report_cmd) return qvcli::Run_Report(report);
  if (*overlaps_cmd) return qvcli::Run_Overlaps(overlaps);
  if (*serve_cmd) return qvcli::Run_Serve(serve);
  // The parser has already insisted on a subcommand, so this is reached only by one that has no
  // branch above. A newly added command without its branch would end here, with status 2 and no
  // message.
  return kUsageStatus;
}

}  // namespace

// The last stop for exceptions: whatever a command lets through becomes one line on standard error
// and status 2, where an uncaught exception would abort the process. The message goes out in
// pieces through fputs, so no string has to be allocated when memory has just run out.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {  // out of memory, or a fault of our own
    std::fputs("quorvantis: ", stderr);
    std::fputs(e.what(), stderr);
    std::fputc('\n', stderr);
    return 2;
  } catch (...) {
    std::fputs("quorvantis: unknown failure\n", stderr);
    return 2;
  }
}
