// service/batch.cpp: the batch runner — worker threads with an areaclass each, lines handed
// out in input order, results handed on in input order by whichever thread completes them.
#include "quorvantis/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "service/strict_check.h"
#include "workspace/forms.h"

namespace quorvantis {

struct BatchState {
  explicit BatchState(BatchOptions batch_options) : options(std::move(batch_options)) {}

  const BatchOptions options;

  // The portion of lines being computed: one of the two vectors holds it.
  bool utf8 = false;
  std::vector<std::string> utf8_lines;
  std::vector<std::u16string> utf16_lines;
  std::size_t count = 0;
  std::size_t first_index = 0;  // of the portion's first line among all lines started
  std::size_t next_first_index = 0;
  std::size_t run = 1;       // lines a thread takes at once
  bool outstanding = false;  // started and not yet finished
  std::vector<BatchResult> results;
  BatchSink sink;

  // Lines are taken in input order; with stop_at_failure none after `first_failed` is.
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failed{0};
  std::atomic<bool> abandoned{false};

  // Handing out: the results from `frontier` on that are ready go to the sink, by one
  // thread at a time, the one holding `handing`.
  std::unique_ptr<std::atomic<bool>[]> ready;
  std::atomic<bool> handing{false};
  std::size_t frontier = 0;  // touched only by the thread holding `handing`

  // The pool: a new portion raises `generation`; each worker counts itself in `done` when it
  // finds no more lines to take.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable finished;
  bool stop = false;
  std::uint64_t generation = 0;
  std::size_t done = 0;
  bool broken = false;  // a worker could not create its areaclass
  std::exception_ptr worker_error;
  std::vector<std::thread> workers;
};

namespace {

using Clock = std::chrono::steady_clock;

// The line a thread is computing, for the messages shown meanwhile.
struct LineTap {
  const BatchOptions* options = nullptr;
  BatchResult* result = nullptr;

  static bool Take(void* context, const std::u16string& message) {
    auto& tap = *static_cast<LineTap*>(context);
    if (tap.result == nullptr) return false;
    tap.result->messages.push_back(message);
    if (!tap.options->on_message) return false;
    tap.options->on_message(tap.result->index, message);
    return true;
  }
};

// Installs a thread's tap for as long as it lives.
class TapInstalled {
 public:
  explicit TapInstalled(LineTap& tap)
      : previous_(Set_Message_Tap_On_This_Thread({&LineTap::Take, &tap})) {}
  ~TapInstalled() { Set_Message_Tap_On_This_Thread(previous_); }
  TapInstalled(const TapInstalled&) = delete;
  TapInstalled& operator=(const TapInstalled&) = delete;

 private:
  MessageTap previous_;
};

void Measure(BatchState& state, areaclass& area, std::size_t i, BatchResult& result) {
  if (state.utf8) {
    std::u16string coor_str = from_utf8(state.utf8_lines[i]);
    const double km2 =
        state.options.strict ? Measure_Strictly(coor_str) : area.Area_Calculate_CK(coor_str);
    if (state.options.true_area) result.true_km2 = area.True_Area_km2(coor_str);
    result.km2 = km2;
  } else {
    std::u16string& coor_str = state.utf16_lines[i];
    const double km2 =
        state.options.strict ? Measure_Strictly(coor_str) : area.Area_Calculate_CK(coor_str);
    if (state.options.true_area) result.true_km2 = area.True_Area_km2(coor_str);
    result.km2 = km2;
  }
}

// Whether the result at `k` is ready to be handed on: with stop_at_failure, none after the
// first failure is (the failing line notes itself before it is marked ready).
bool Can_Hand_On(const BatchState& state, std::size_t k) {
  return k < state.count && state.ready[k].load() && k <= state.first_failed.load();
}

// Marks line `i` ready and, unless another thread is at it, hands on every result from the
// frontier that is ready. A thread that finds the hand-out taken leaves its line to the
// holder, who looks once more after letting go.
void Hand_Out(BatchState& state, std::size_t i) {
  state.ready[i].store(true);
  std::size_t k = 0;
  do {
    if (state.handing.exchange(true)) return;
    for (k = state.frontier; Can_Hand_On(state, k); ++k) state.sink(std::move(state.results[k]));
    state.frontier = k;
    state.handing.store(false);
  } while (Can_Hand_On(state, k));
}

void Compute_Line(BatchState& state, areaclass& area, LineTap& tap, std::size_t i) {
  BatchResult& result = state.results[i];
  result.index = state.first_index + i;
  tap.result = &result;
  const auto start = Clock::now();
  try {
    Measure(state, area, i, result);
  } catch (const std::exception& e) {
    result.error = e.what();
    result.failure = std::current_exception();
  } catch (...) {
    result.error = "unknown failure";
    result.failure = std::current_exception();
  }
  result.micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  tap.result = nullptr;
  if (result.failure && state.options.stop_at_failure) {
    std::size_t seen = state.first_failed.load();
    while (i < seen && !state.first_failed.compare_exchange_weak(seen, i)) {
    }
  }
  Hand_Out(state, i);
}

// Takes and computes lines until none is left, the portion is abandoned, or `keep_going`
// answers false (which abandons it). Lines are taken a run at a time, so that the threads
// seldom meet on the counter or on neighbouring results.
void Compute_Lines(BatchState& state, areaclass& area, LineTap& tap,
                   const std::function<bool()>& keep_going) {
  for (;;) {
    const std::size_t first = state.next.fetch_add(state.run);
    for (std::size_t i = first; i < first + state.run; ++i) {
      if (state.abandoned.load()) return;
      if (i >= state.count || (state.options.stop_at_failure && i > state.first_failed.load())) {
        return;
      }
      Compute_Line(state, area, tap, i);
      if (keep_going && !keep_going()) {
        state.abandoned = true;
        return;
      }
    }
  }
}

void Work(BatchState& state) {
  std::optional<areaclass> area;
  try {
    area.emplace();
    if (state.options.require_workspace) static_cast<void>(Open_Spatial_Database());
  } catch (...) {
    const std::lock_guard lock(state.mutex);
    if (!state.worker_error) state.worker_error = std::current_exception();
    state.broken = true;
    state.abandoned = true;
  }
  LineTap tap{&state.options};
  const TapInstalled installed(tap);
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(state.mutex);
      state.wake.wait(lock, [&] { return state.stop || state.generation != seen; });
      if (state.stop) return;
      seen = state.generation;
    }
    if (area) Compute_Lines(state, *area, tap, {});
    {
      const std::lock_guard lock(state.mutex);
      ++state.done;
    }
    state.finished.notify_one();
  }
}

void Stop_Workers(BatchState& state) {
  {
    const std::lock_guard lock(state.mutex);
    state.stop = true;
  }
  state.abandoned = true;
  state.wake.notify_all();
  for (std::thread& worker : state.workers) worker.join();
}

}  // namespace

BatchRunner::BatchRunner(BatchOptions options)
    : state_(std::make_unique<BatchState>(std::move(options))) {
  BatchState& state = *state_;
  try {
    state.workers.reserve(state.options.threads);
  } catch (...) {
    Stop_Workers(state);
    throw;
  }
  for (unsigned i = 0; i < state.options.threads; ++i) {
    try {
      state.workers.emplace_back([&state] { Work(state); });
    } catch (const std::system_error& e) {
      // Fewer workers do the same work; none at all cannot.
      if (!state.workers.empty()) break;
      Stop_Workers(state);
      throw Error(ErrorKind::Engine, "cannot start a worker thread: " + std::string(e.what()));
    }
  }
}

unsigned BatchRunner::threads() const noexcept {
  return static_cast<unsigned>(state_->workers.size());
}

BatchRunner::~BatchRunner() { Stop_Workers(*state_); }

namespace {

void Begin_Portion(BatchState& state, std::size_t count, BatchSink sink) {
  state.count = count;
  // Runs of up to 16 lines, while every thread still gets several runs.
  constexpr std::size_t kLongestRun = 16;
  constexpr std::size_t kRunsPerThread = 8;
  state.run = std::clamp<std::size_t>(count / (kRunsPerThread * (state.workers.size() + 1)), 1,
                                      kLongestRun);
  state.first_index = state.next_first_index;
  state.next_first_index += count;
  state.results.assign(count, BatchResult{});
  state.ready = std::make_unique<std::atomic<bool>[]>(count);
  state.frontier = 0;
  state.sink = std::move(sink);
  state.next = 0;
  state.first_failed = count;
  state.outstanding = true;
  {
    const std::lock_guard lock(state.mutex);
    state.abandoned = state.broken;
    state.done = 0;
    ++state.generation;
  }
  state.wake.notify_all();
}

void Require_Collected(const BatchState& state) {
  if (state.outstanding) {
    throw Error(ErrorKind::InvalidArgument,
                "a batch runner was given lines before the lines started before were collected");
  }
}

}  // namespace

void BatchRunner::start(std::vector<std::string> lines, BatchSink sink) {
  BatchState& state = *state_;
  Require_Collected(state);
  state.utf8 = true;
  state.utf16_lines.clear();
  state.utf8_lines = std::move(lines);
  Begin_Portion(state, state.utf8_lines.size(), std::move(sink));
}

void BatchRunner::start(std::vector<std::u16string> lines, BatchSink sink) {
  BatchState& state = *state_;
  Require_Collected(state);
  state.utf8 = false;
  state.utf8_lines.clear();
  state.utf16_lines = std::move(lines);
  Begin_Portion(state, state.utf16_lines.size(), std::move(sink));
}

void BatchRunner::finish(areaclass* helper, const std::function<bool()>& keep_going) {
  BatchState& state = *state_;
  if (!state.outstanding) return;
  if (helper == nullptr && state.workers.empty()) {
    throw Error(ErrorKind::InvalidArgument,
                "a batch runner without worker threads needs the calling thread's areaclass");
  }
  if (helper != nullptr) {
    LineTap tap{&state.options};
    const TapInstalled installed(tap);
    try {
      Compute_Lines(state, *helper, tap, keep_going);
    } catch (...) {  // keep_going threw: the workers must be done with the lines first
      state.abandoned = true;
      std::unique_lock lock(state.mutex);
      state.finished.wait(lock, [&] { return state.done == state.workers.size(); });
      state.outstanding = false;
      throw;
    }
  }
  std::unique_lock lock(state.mutex);
  state.finished.wait(lock, [&] { return state.done == state.workers.size(); });
  state.outstanding = false;
  if (state.worker_error) std::rethrow_exception(state.worker_error);
}

}  // namespace quorvantis
