// quorvantis/batch.h: many coordinate strings measured on worker threads, the results handed
// out in input order.
//
//   quorvantis::BatchOptions options;
//   options.threads = 4;
//   quorvantis::BatchRunner runner(std::move(options));
//   std::vector<double> km2;
//   runner.start(std::vector<std::string>{line1, line2},  // UTF-8
//                [&](quorvantis::BatchResult&& r) { km2.push_back(r.km2.value_or(-1)); });
//   runner.finish();  // km2 holds line1's area, then line2's
#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/export.h"

namespace quorvantis {

/// What a batch computes and how.
struct BatchOptions {
  /// Worker threads, each with its own areaclass and so its own workspace. 0 leaves all the
  /// work to the thread that calls finish(), which must then lend an areaclass.
  unsigned threads = 1;
  /// Each line also gets its area on the ellipsoid (areaclass::True_Area_km2).
  bool true_area = false;
  /// After a line fails, no later line is started, and the failure is the last result
  /// handed out: every line before it is computed and handed out first.
  bool stop_at_failure = false;
  /// Each line is checked as area_km2 checks it before it is measured: blank text, text that
  /// is not a complete coordinate string and a first block of fewer than three points are
  /// that line's Error(InvalidArgument) instead of an area of 0.
  bool strict = false;
  /// Each worker opens its workspace before taking a line: when it cannot, no line is
  /// computed and finish() throws that Error(Engine) once, in place of one failure per line.
  bool require_workspace = false;
  /// When set, each message shown while a line is computed comes here, with the line's
  /// index, in place of the process-wide handler (set_message_handler); it is called on the
  /// thread computing the line, at once, before the line's result is handed out.
  std::function<void(std::size_t index, const std::u16string& message)> on_message;
};

/// One line and what became of it.
struct BatchResult {
  std::size_t index = 0;           ///< position among all lines started, from 0
  std::optional<double> km2;       ///< areaclass::Area_Calculate_CK; empty when the line failed
  std::optional<double> true_km2;  ///< with BatchOptions::true_area, when the line succeeded
  std::string error;               ///< what() of the failure; empty on success
  std::exception_ptr failure;      ///< the failure itself (usually an Error), to rethrow
  std::vector<std::u16string> messages;  ///< the messages shown while computing the line
  double micros = 0;  ///< time spent on the line (conversion and measuring), microseconds
};

/// Receives results in input order, one call at a time, on whichever thread completes the
/// run of lines before it (a worker, or the thread in finish()): each result is handed out
/// as soon as it and every line before it are computed. A sink must not throw.
using BatchSink = std::function<void(BatchResult&& result)>;

struct BatchState;  // the runner's workings, inside the library

/// A pool of worker threads that measures lines of coordinate text. Lines are given in
/// portions by start() and collected by finish(); a line that fails (a bad count, invalid
/// UTF-8, …) gives a result with its error, and the others go on. Used from one thread.
class QV_API BatchRunner {
 public:
  /// Starts `options.threads` worker threads, each creating its areaclass. When the system
  /// refuses a thread (a process limit), the runner goes on with the workers it could start
  /// (see threads()); when it could start none of more than zero, it throws
  /// Error(Engine) saying why.
  explicit BatchRunner(BatchOptions options);
  /// Stops and joins the workers; lines started and not collected are abandoned.
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  /// Starts computing `lines`, UTF-8, handing each result to `sink` (each line is converted
  /// as from_utf8 converts it; an invalid sequence is that line's error). Their indexes
  /// follow those of the lines started before, which must have been collected by finish():
  /// Error(InvalidArgument) otherwise.
  void start(std::vector<std::string> lines, BatchSink sink);
  /// As above, for UTF-16 lines.
  void start(std::vector<std::u16string> lines, BatchSink sink);

  /// Returns once the lines last started are computed and their results handed out. With
  /// `helper` (an areaclass of the calling thread), the calling thread computes lines too;
  /// after each line it computes, `keep_going` (when given) is asked whether to go on: false
  /// abandons the lines not yet started, and no result after the first of them is handed
  /// out. Without worker threads, `helper` is required: Error(InvalidArgument). Rethrows what
  /// a worker threw creating its areaclass (its lines having been abandoned).
  void finish(areaclass* helper = nullptr, const std::function<bool()>& keep_going = {});

  /// The worker threads running: BatchOptions::threads, or fewer when the system refused
  /// some.
  [[nodiscard]] unsigned threads() const noexcept;

 private:
  std::unique_ptr<BatchState> state_;
};

}  // namespace quorvantis
