// cli/area_output.h: how `quorvantis area` writes one line's result — plain text or JSON on
// standard output, and the failure on standard error.
#pragma once
#include <optional>
#include <string>

#include "quorvantis/batch.h"

namespace qvcli {

/// Writes `result` for input line `line_number`: the area (and with --true-area the area on
/// the ellipsoid) in the shortest text that reads back to the same double, or
/// "error: …"; with `json`, one object with line, area_km2 (true_area_km2, difference_m2,
/// difference_ppm) or error. A failure is also reported on standard error with the line.
/// With an identifier, the text line begins with it and a tab, and JSON adds "id".
void Print_Result(const quorvantis::BatchResult& result, long line_number, bool json,
                  const std::optional<std::string>& id = std::nullopt);

}  // namespace qvcli
