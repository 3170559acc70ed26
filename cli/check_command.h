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
  TableOptions table;
};

/// Prints "blocks: N" for each well-formed string and "malformed: …" otherwise (after the
/// identifier and a tab, when the records have one); answers the exit status (0 all
/// well-formed, 1 otherwise, 2 when the input cannot be read).
int Run_Check(const CheckOptions& options);

}  // namespace qvcli
