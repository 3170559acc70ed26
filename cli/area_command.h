// cli/area_command.h: `quorvantis area` — the area of each coordinate string.
#pragma once
#include <string>
#include <vector>

#include "records.h"

namespace qvcli {

/// What `quorvantis area` was given.
struct AreaOptions {
  std::vector<std::string> inputs;  ///< coordinate strings, or "-" for standard input
  std::string file;                 ///< one coordinate string per line; "-": standard input
  unsigned jobs = 1;                ///< worker threads
  bool json = false;
  bool stats = false;
  bool true_area = false;
  /// The automation server's answers: input that is not a region measures 0 (with the
  /// message) instead of being an error.
  bool compat = false;
  TableOptions table;  ///< --csv, --id-column, --coor-column
};

/// Runs `quorvantis area`: one output line per input line, in input order, each written as
/// soon as it and the lines before it are computed; answers the exit status: 0 every line
/// measured, 1 some line failed, 2 the input cannot be read, the output cannot be written,
/// or the workspace cannot be opened.
int Run_Area(const AreaOptions& options);

}  // namespace qvcli
