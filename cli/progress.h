// cli/progress.h: the progress line of long runs on a terminal.
#pragma once
#include <chrono>
#include <cstdint>

namespace qvcli {

/// A progress line on standard error: it appears once a run has taken more than a second,
/// so short inputs print nothing extra; with the input's size known, a bar and a percentage.
class Progress {
 public:
  Progress(bool enabled, std::uintmax_t total_bytes);
  /// Shows `regions` done and `bytes` of the input read.
  void Update(long regions, std::uintmax_t bytes);
  /// Ends the line, when one was shown.
  void Finish();

 private:
  bool enabled_;
  std::uintmax_t total_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace qvcli
