// cli/progress.cpp: the progress line.
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qvcli {

// Redraws one line on standard error in place, once a second has passed since construction.
// Update() records that it drew, so Finish() breaks the line only when there is one.
Progress::Progress(bool enabled, std::uintmax_t total_bytes)
    : enabled_(enabled), total_(total_bytes) {}

void Progress::Update(long regions, std::uintmax_t bytes) {
  if (!enabled_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
  const int width = 30;
  std::string bar;
  if (total_ > 0) {
    // Capped at 1, because otherwise width - filled could go negative and become a huge size_t. 50
    // of 200 bytes draw 7 marks and 25%.
    const double part = std::min(1.0, static_cast<double>(bytes) / static_cast<double>(total_));
    const int filled = static_cast<int>(part * width);
    bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
          std::string(static_cast<std::size_t>(width - filled), ' ') + "] " +
          std::to_string(static_cast<int>(part * 100)) + "% ";
  }
  std::fprintf(stderr, "\r%s%ld regions", bar.c_str(), regions);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Finish() {
  if (shown_) std::fputc('\n', stderr);
}

}  // namespace qvcli
