// cli/area_command.cpp: `quorvantis area` — lines read in batches, measured by the library's
// batch runner, each result written as soon as it and every line before it are computed.
#include "area_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <utility>

#include "area_output.h"
#include "progress.h"
#include "quorvantis/areaclass.h"
#include "quorvantis/batch.h"
#include "records.h"
#include "run_stats.h"

namespace qvcli {
namespace {

void Write_Error_Line(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// A message is shown at once, on the worker's thread, naming the input line of record
// `index`; a record's blocks may show the same message several times, and it is shown once.
void Show_Message(const RecordInput& input, std::size_t index, const std::u16string& message) {
  thread_local std::size_t last_index = std::numeric_limits<std::size_t>::max();
  thread_local std::u16string last_message;
  if (index == last_index && message == last_message) return;
  last_index = index;
  last_message = message;
  Write_Error_Line("line " + std::to_string(input.Line_Of(index)) +
                   ": warning: " + quorvantis::describe_message(message) + "\n");
}

// The runner for `jobs` workers; when the system refuses every thread, none, the main
// thread then computing alone.
void Start_Runner(const AreaOptions& options, const RecordInput& input,
                  std::optional<quorvantis::BatchRunner>& runner) {
  quorvantis::BatchOptions batch_options;
  batch_options.threads = std::max(1u, options.jobs);
  batch_options.true_area = options.true_area;
  batch_options.strict = !options.compat;
  batch_options.require_workspace = true;
  batch_options.on_message = [&input](std::size_t index, const std::u16string& message) {
    Show_Message(input, index, message);
  };
  try {
    runner.emplace(batch_options);
    if (runner->threads() < batch_options.threads) {
      std::cerr << "quorvantis: warning: the system started " << runner->threads() << " of "
                << batch_options.threads << " worker threads; going on with them\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "quorvantis: warning: " << e.what() << "; computing on the main thread\n";
    batch_options.threads = 0;
    runner.emplace(batch_options);
  }
}

}  // namespace

int Run_Area(const AreaOptions& options) {
  RecordInput input(options.inputs, options.file, options.table);
  if (!input.Open()) {
    std::cerr << "quorvantis: " << input.Failure() << '\n';
    return 2;
  }
  std::optional<quorvantis::BatchRunner> runner;
  Start_Runner(options, input, runner);
  // Without workers the main thread computes, with an areaclass of its own.
  std::optional<quorvantis::areaclass> helper;
  if (runner->threads() == 0) helper.emplace();

  CheckedOutput out(STDOUT_FILENO);
  Progress progress(input.From_Stream() && isatty(STDERR_FILENO) != 0 &&
                        isatty(STDOUT_FILENO) == 0 && !options.stats,
                    input.Total_Bytes());
  RunStats stats;
  long failures = 0;
  long printed = 0;

  // One batch's records and results. Results come in input order, on the thread that
  // completes them, and are written by this thread.
  struct Batch {
    std::vector<std::string> lines;
    std::vector<quorvantis::BatchResult> results;
  };
  const auto print = [&](Batch& batch) {
    for (quorvantis::BatchResult& result : batch.results) {
      const RecordMeta& record = input.Meta(result.index);
      if (const std::string& problem = input.Row_Error(result.index); !problem.empty()) {
        result.km2.reset();
        result.true_km2.reset();
        result.error = problem;
      }
      const long line_number = record.line;
      Format_Result(result, line_number, options.json, record.id, out.Text());
      out.Write_When_Large();
      if (!result.km2) {
        ++failures;
        Write_Error_Line("line " + std::to_string(line_number) + ": error: " + result.error + "\n");
      }
      if (options.stats) stats.Add(result.micros);
    }
    printed += static_cast<long>(batch.results.size());
    batch.results.clear();
    input.Forget_Before(static_cast<std::size_t>(printed));
    out.Flush();
    progress.Update(printed, input.Bytes_Read());
  };

  // While the workers compute one batch, the one before is written and the next read, so
  // that reading and writing do not hold them up. Where the input pauses there is nothing
  // to read ahead: the batch is answered before the next line is waited for.
  const std::size_t batch_size = 1024 * std::max(1u, runner->threads());
  Batch computing;
  Batch next;
  Batch done;
  std::size_t started = 0;
  bool more = input.Read_Batch(next.lines, batch_size);
  while (more && !out.Failed()) {
    std::swap(computing, next);
    started += computing.lines.size();
    computing.results.reserve(computing.lines.size());
    const bool paused = input.Paused();
    runner->start(std::move(computing.lines),
                  [&results = computing.results](quorvantis::BatchResult&& result) {
                    results.push_back(std::move(result));
                  });
    computing.lines.clear();
    print(done);
    if (!paused) more = input.Read_Batch(next.lines, batch_size);
    try {
      runner->finish(helper ? &*helper : nullptr);
    } catch (const std::exception& e) {  // the workspace cannot be opened
      progress.Finish();
      std::cerr << "quorvantis: " << e.what() << '\n';
      return 2;
    }
    std::swap(done, computing);
    if (paused) {
      print(done);
      more = input.Read_Batch(next.lines, batch_size);
    }
  }
  print(done);
  progress.Finish();

  if (options.stats) stats.Print(static_cast<long>(started), failures);
  return Run_Status(out, input.Failure(), failures == 0 ? 0 : 1);
}

}  // namespace qvcli
