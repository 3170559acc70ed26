// cli/check_command.h: `quorvantis check` — the number of blocks of each coordinate string.
#pragma once
#include <string>
#include <vector>

namespace qvcli {

/// Writes "blocks: N" for each well-formed string of `inputs`, "malformed: …" or "error: …"
/// for the others; answers 1 when any string is not well formed, else 0.
int Run_Check(const std::vector<std::string>& inputs);

}  // namespace qvcli
