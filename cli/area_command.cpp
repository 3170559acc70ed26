// cli/area_command.cpp: `quorvantis area` — lines read in batches, measured by the library's
// batch runner, results written in input order.
#include "area_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

#include "area_output.h"
#include "progress.h"
#include "quorvantis/areaclass.h"
#include "quorvantis/batch.h"
#include "records.h"
#include "run_stats.h"

namespace qvcli {

int Run_Area(const AreaOptions& options) {
  RecordInput input(options.inputs, options.file, options.table);
  if (!input.Open()) {
    std::cerr << "quorvantis: " << input.Error() << '\n';
    return 2;
  }

  const unsigned jobs = std::max(1u, options.jobs);
  std::vector<quorvantis::BatchResult> outcomes;  // of the batch being computed
  std::vector<quorvantis::BatchResult> computed;  // of the batch before, to print
  quorvantis::BatchOptions batch_options;
  batch_options.threads = jobs;
  batch_options.true_area = options.true_area;
  // A message is shown at once, on the worker's thread, naming its input line.
  batch_options.on_message = [](std::size_t index, const std::u16string& message) {
    const std::string text =
        "line " + std::to_string(index + 1) + ": warning: " + quorvantis::to_utf8(message) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  quorvantis::BatchRunner runner(std::move(batch_options));
  Progress progress(input.From_Stream() && isatty(STDERR_FILENO) != 0 && !options.stats,
                    input.Total_Bytes());
  RunStats stats;

  // Batches flow through a pipeline: while the workers compute one, the next is read and the
  // one before is printed, so reading and writing do not hold the workers up.
  const std::size_t batch_size = 1024 * jobs;
  std::vector<std::string> batch;
  long started = 0;  // lines given to the workers
  long printed = 0;
  long failures = 0;
  const auto print_computed = [&] {
    for (quorvantis::BatchResult& result : computed) {
      const RecordMeta& record = input.Meta(result.index);
      if (const std::string& problem = input.Row_Error(result.index); !problem.empty()) {
        result.km2.reset();
        result.true_km2.reset();
        result.error = problem;
      }
      Print_Result(result, record.line, options.json, record.id);
      if (!result.km2) ++failures;
      if (options.stats) stats.Add(result.micros);
    }
    printed += static_cast<long>(computed.size());
    input.Forget_Before(static_cast<std::size_t>(printed));
    std::cout.flush();
    progress.Update(printed, input.Bytes_Read());
    computed.clear();
  };

  bool more = input.Read_Batch(batch, batch_size);
  while (more) {
    started += static_cast<long>(batch.size());
    outcomes.clear();
    outcomes.reserve(batch.size());
    runner.start(std::move(batch), [&outcomes](quorvantis::BatchResult&& result) {
      outcomes.push_back(std::move(result));
    });
    print_computed();
    more = input.Read_Batch(batch, batch_size);
    runner.finish();
    computed.swap(outcomes);
  }
  print_computed();
  progress.Finish();

  if (options.stats) stats.Print(started, failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace qvcli
