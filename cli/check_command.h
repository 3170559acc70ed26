// cli/check_command.h: `quorvantis check` — the number of blocks of each coordinate string.
#pragma once
#include <string>
#include <vector>

#include "records.h"

namespace qvcli {

/// What `quorvantis check` was given.
struct CheckOptions {
  std::vector<std::string> inputs;  ///< coordinate strings, or "-" for standard input
  std::string file;                 ///< one coordinate string per line; "-": standard input
  TableOptions table;               ///< --csv, --id-column, --coor-column
};

/// Reads coordinate strings as `quorvantis area` does (the arguments, the file, standard
/// input for "-", or a table's column) and writes one line for each: "blocks: N" for a
/// string the area command measures, "malformed: WHY" (what is wrong and where) for the
/// others, after the identifier and a tab when the records have one. Answers 0 when every
/// string is measurable, 1 when some is not, 2 when the input cannot be read or the output
/// cannot be written.
int Run_Check(const CheckOptions& options);

}  // namespace qvcli
