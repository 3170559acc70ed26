// cli/run_stats.h: the end-of-run summary of `quorvantis area --stats`.
#pragma once
#include <chrono>
#include <vector>

namespace qvcli {

/// Times a run from its creation and keeps each region's time, for the summary.
class RunStats {
 public:
  /// Keeps the time of one region, in microseconds.
  void Add(double micros) { micros_.push_back(micros); }
  /// Writes the summary to standard error: a sentence, then the TIMING line the peer
  /// harness reads (regions, total seconds, median microseconds per region).
  void Print(long regions, long failures);

 private:
  std::vector<double> micros_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace qvcli
