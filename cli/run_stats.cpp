// cli/run_stats.cpp: the end-of-run summary.
#include "run_stats.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace qvcli {

// Sums up a run on standard error: the wall time since the object was made, and the median of the
// times kept by Add, or 0 when there are none.
void RunStats::Print(long regions, long failures) {
  const double total_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  double median = 0;
  if (!micros_.empty()) {
    // Only the middle value is put in place, which reorders the rest. An even count takes the
    // upper middle: 1, 2, 3, 4 gives 3.
    auto middle = micros_.begin() + static_cast<std::ptrdiff_t>(micros_.size() / 2);
    std::nth_element(micros_.begin(), middle, micros_.end());
    median = *middle;
  }
  std::fprintf(stderr, "regions %ld, failures %ld, total %.3f s, median %.2f us per region\n",
               regions, failures, total_s, median);
  std::fprintf(stderr, "TIMING n=%ld total_s=%.6f median_us=%.3f\n", regions, total_s, median);
}

}  // namespace qvcli
