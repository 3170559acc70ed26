// cli/check_command.h: `quorvantis check` — the number of blocks of each coordinate string.
#pragma once
#include <string>
#include <vector>

namespace qvcli {

/// Reads coordinate strings as `quorvantis area` does (the arguments, `file`, or standard
/// input for "-") and writes one line for each: "blocks: N" for a string the area command
/// measures, "malformed: WHY" (what is wrong and where) for the others. Answers 0 when every
/// string is measurable, 1 when some is not, 2 when the input cannot be read or the output
/// cannot be written.
int Run_Check(const std::vector<std::string>& inputs, const std::string& file);

}  // namespace qvcli
