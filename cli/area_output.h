// cli/area_output.h: how `quorvantis area` writes one line's result — plain text or JSON on
// standard output, and the failure on standard error — and the checked output stream.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "quorvantis/batch.h"

namespace qvcli {

/// The record `--json` writes for input line `line_number`, without its line break: one
/// object with line (and id, when the input has one), area_km2 (with the area on the
/// ellipsoid also true_area_km2, difference_m2, difference_ppm) or error. `quorvantis serve`
/// answers the same records.
[[nodiscard]] std::string Result_Json(const quorvantis::BatchResult& result, long line_number,
                                      const std::optional<std::string>& id = std::nullopt);

/// Appends to `out` the result for input line `line_number`: the area (and with --true-area
/// the area on the ellipsoid) in the shortest text that reads back to the same double, or
/// "error: …"; with `json`, its Result_Json. With an identifier, the text line begins with
/// it and a tab.
void Format_Result(const quorvantis::BatchResult& result, long line_number, bool json,
                   const std::optional<std::string>& id, std::string& out);

/// Output to a file descriptor, gathered and written in large pieces; every write is checked.
/// After the first failed write nothing more is written, and Failure() says why.
class CheckedOutput {
 public:
  explicit CheckedOutput(int fd) : fd_(fd) {}
  /// The text to append to; written by Flush() or once it grows large.
  std::string& Text() { return text_; }
  /// Writes what is gathered when it has grown past a large piece.
  void Write_When_Large() {
    if (text_.size() >= kPiece) Flush();
  }
  /// Writes everything gathered.
  void Flush();
  [[nodiscard]] bool Failed() const { return !failure_.empty(); }
  /// The reason of the first failed write ("No space left on device"); empty while all went.
  [[nodiscard]] const std::string& Failure() const { return failure_; }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  int fd_;
  std::string text_;
  std::string failure_;
};

/// The end of a run over input lines: a failed write of standard output or a failed read of
/// the input (`input_failure`, empty when none) is told on standard error and is status 2;
/// otherwise `status`.
[[nodiscard]] int Run_Status(const CheckedOutput& out, const std::string& input_failure,
                             int status);

}  // namespace qvcli
