// cli/overlaps_input.h: the regions of a registry file for `quorvantis overlaps` — one
// coordinate string a line, or an identifier and the string (tab-separated, or CSV with the
// string quoted), a header line passed over.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qvcli {

struct RegionLines {
  std::vector<std::string> texts;  ///< the coordinate strings; blank for lines without one
  std::vector<std::string> ids;    ///< each line's identifier; empty when the file has none
  std::vector<long> lines;         ///< each entry's line number in the file, from 1
  bool has_ids = false;            ///< some line gave an identifier
  std::vector<std::pair<long, std::string>> unreadable;  ///< (line, reason)

  /// Appends the identifier of entry `i` to `out`: the one given, else "line N".
  void Append_Name(std::string& out, std::size_t i) const;
};

/// Reads `path` ("-": standard input), its lines split on up to `jobs` threads (0: one per
/// processor). False, with `error` set, when it cannot be opened or read.
bool Read_Region_Lines(const std::string& path, RegionLines& out, std::string& error,
                       unsigned jobs = 1);

/// One line split into identifier and coordinate string: `id<TAB>string`, `id,"string"`
/// (CSV, "" inside quotes for a quote), or the whole line as the string. False, with
/// `reason`, for a quote left open.
bool Split_Region_Line(std::string_view line, std::string& id, std::string& text, bool& has_id,
                       std::string& reason);

}  // namespace qvcli
