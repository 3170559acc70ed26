// quorvantis: the command-line tool. Computes areas of coordinate strings, writes fresh
// workspaces and checks coordinate strings. Uses only the library's public interface.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/quorvantis.h"
#include "report.h"

namespace {

using Clock = std::chrono::steady_clock;

struct AreaOptions {
  std::vector<std::string> inputs;  // coordinate strings, or "-" for standard input
  std::string file;
  unsigned jobs = 1;
  bool json = false;
  bool stats = false;
  bool true_area = false;
};

// One input line and what became of it.
struct Outcome {
  std::optional<double> km2;
  std::optional<double> true_km2;  // with --true-area
  std::string error;
  double micros = 0;
};

// The input line each worker thread is computing, for the warnings the message handler
// prints.
thread_local long t_current_line = 0;

std::string Shortest_Text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

Outcome Compute(quorvantis::areaclass& service, const std::string& line, bool true_area) {
  Outcome outcome;
  const auto start = Clock::now();
  try {
    std::u16string coor_str = quorvantis::from_utf8(line);
    const double km2 = service.Area_Calculate_CK(coor_str);
    if (true_area) outcome.true_km2 = service.True_Area_km2(coor_str);
    outcome.km2 = km2;
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  outcome.micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  return outcome;
}

// Reads lines in batches and computes each batch on `jobs` worker threads, each with its
// own area service (and so its own workspace). Results come back in input order.
class BatchRunner {
 public:
  BatchRunner(unsigned jobs, bool true_area) : true_area_(true_area) {
    for (unsigned i = 0; i < jobs; ++i) workers_.emplace_back([this] { Work(); });
  }
  ~BatchRunner() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  // Starts computing `lines` into `out` (both must stay untouched until Wait() returns).
  void Start(const std::vector<std::string>& lines, long first_line, std::vector<Outcome>& out) {
    out.assign(lines.size(), Outcome{});
    {
      std::lock_guard lock(mutex_);
      lines_ = &lines;
      out_ = &out;
      first_line_ = first_line;
      next_.store(0);
      done_ = 0;
      ++generation_;
    }
    wake_.notify_all();
  }

  // Waits until the lines last started are computed.
  void Wait() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_ == workers_.size(); });
  }

 private:
  void Work() {
    quorvantis::areaclass service;
    std::uint64_t seen = 0;
    for (;;) {
      const std::vector<std::string>* lines;
      std::vector<Outcome>* out;
      long first_line;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        lines = lines_;
        out = out_;
        first_line = first_line_;
      }
      for (std::size_t i; (i = next_.fetch_add(1)) < lines->size();) {
        t_current_line = first_line + static_cast<long>(i);
        (*out)[i] = Compute(service, (*lines)[i], true_area_);
      }
      {
        std::lock_guard lock(mutex_);
        ++done_;
      }
      finished_.notify_one();
    }
  }

  const bool true_area_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  bool stop_ = false;
  std::uint64_t generation_ = 0;
  const std::vector<std::string>* lines_ = nullptr;
  std::vector<Outcome>* out_ = nullptr;
  long first_line_ = 1;
  std::atomic<std::size_t> next_{0};
  std::size_t done_ = 0;
};

// A progress line on standard error, for long runs on a terminal: it appears once a run has
// taken more than a second, so short inputs print nothing extra.
class Progress {
 public:
  Progress(bool enabled, std::uintmax_t total_bytes) : enabled_(enabled), total_(total_bytes) {}
  void Update(long regions, std::uintmax_t bytes) {
    if (!enabled_ || Clock::now() - start_ < std::chrono::seconds(1)) return;
    const int width = 30;
    std::string bar;
    if (total_ > 0) {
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
  void Finish() {
    if (shown_) std::fputc('\n', stderr);
  }

 private:
  bool enabled_;
  std::uintmax_t total_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
};

// The true area beside the legacy one, and how far the legacy one lies above it.
void Add_True_Area(nlohmann::json& object, double legacy_km2, double true_km2) {
  object["true_area_km2"] = true_km2;
  object["difference_m2"] = (legacy_km2 - true_km2) * 1e6;
  object["difference_ppm"] =
      true_km2 != 0 ? nlohmann::json((legacy_km2 - true_km2) / true_km2 * 1e6) : nlohmann::json();
}

void Print(const Outcome& outcome, long line_number, bool json) {
  if (json) {
    nlohmann::json object;
    object["line"] = line_number;
    if (outcome.km2) {
      object["area_km2"] = *outcome.km2;
      if (outcome.true_km2) Add_True_Area(object, *outcome.km2, *outcome.true_km2);
    } else {
      object["error"] = outcome.error;
    }
    std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else if (outcome.km2) {
    std::cout << Shortest_Text(*outcome.km2);
    if (outcome.true_km2) std::cout << ' ' << Shortest_Text(*outcome.true_km2);
    std::cout << '\n';
  } else {
    std::cout << "error: " << outcome.error << '\n';
  }
  if (!outcome.km2) std::cerr << "line " << line_number << ": error: " << outcome.error << '\n';
}

int Run_Area(const AreaOptions& options) {
  quorvantis::set_message_handler([](const std::u16string& message) {
    std::string text = "line " + std::to_string(t_current_line) +
                       ": warning: " + quorvantis::to_utf8(message) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  });

  std::istream* in = nullptr;
  std::ifstream file;
  std::uintmax_t total_bytes = 0;
  const bool from_stdin = options.file == "-" ||
                          (options.file.empty() && options.inputs.size() == 1 &&
                           options.inputs[0] == "-");
  if (from_stdin) {
    in = &std::cin;
  } else if (!options.file.empty()) {
    file.open(options.file, std::ios::binary);
    if (!file) {
      std::cerr << "quorvantis: cannot open " << options.file << '\n';
      return 2;
    }
    file.seekg(0, std::ios::end);
    total_bytes = static_cast<std::uintmax_t>(file.tellg());
    file.seekg(0);
    in = &file;
  }

  const unsigned jobs = std::max(1u, options.jobs);
  BatchRunner runner(jobs, options.true_area);
  Progress progress(in != nullptr && isatty(STDERR_FILENO) != 0 && !options.stats,
                    total_bytes);
  // Batches flow through a pipeline: while the workers compute one, the next is read and the
  // one before is printed, so reading and writing do not hold the workers up.
  const std::size_t batch_size = 1024 * jobs;
  std::vector<std::string> batch;      // being read
  std::vector<std::string> computing;  // being computed into `outcomes`
  std::vector<Outcome> outcomes;
  std::vector<Outcome> computed;  // the batch before, to print
  std::vector<double> micros;
  long next_line = 1;       // of the next batch to compute
  long computing_line = 1;  // of the batch being computed
  long computed_line = 1;   // of the batch to print
  long failures = 0;
  std::uintmax_t bytes = 0;
  const auto start = Clock::now();

  // The next batch into `batch`; false when there is none.
  std::string line;
  std::size_t next_input = 0;
  const auto read_batch = [&] {
    batch.clear();
    if (in == nullptr) {
      for (; next_input < options.inputs.size(); ++next_input) {
        batch.push_back(options.inputs[next_input]);
      }
    } else {
      while (batch.size() < batch_size && std::getline(*in, line)) {
        bytes += line.size() + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        batch.push_back(std::move(line));
      }
    }
    return !batch.empty();
  };
  const auto print_computed = [&] {
    for (std::size_t i = 0; i < computed.size(); ++i) {
      Print(computed[i], computed_line + static_cast<long>(i), options.json);
      if (!computed[i].km2) ++failures;
      if (options.stats) micros.push_back(computed[i].micros);
    }
    std::cout.flush();
    progress.Update(computed_line + static_cast<long>(computed.size()) - 1, bytes);
    computed.clear();
  };

  bool more = read_batch();
  while (more) {
    computing.swap(batch);
    computing_line = next_line;
    next_line += static_cast<long>(computing.size());
    runner.Start(computing, computing_line, outcomes);
    print_computed();
    more = read_batch();
    runner.Wait();
    computed.swap(outcomes);
    computed_line = computing_line;
  }
  print_computed();
  progress.Finish();

  if (options.stats) {
    const double total_s = std::chrono::duration<double>(Clock::now() - start).count();
    double median = 0;
    if (!micros.empty()) {
      auto middle = micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2);
      std::nth_element(micros.begin(), middle, micros.end());
      median = *middle;
    }
    const long regions = next_line - 1;
    std::fprintf(stderr, "regions %ld, failures %ld, total %.3f s, median %.2f us per region\n",
                 regions, failures, total_s, median);
    std::fprintf(stderr, "TIMING n=%ld total_s=%.6f median_us=%.3f\n", regions, total_s, median);
  }
  return failures == 0 ? 0 : 1;
}

int Run_Check(const std::vector<std::string>& inputs) {
  int status = 0;
  for (const std::string& input : inputs) {
    try {
      const int blocks = quorvantis::count_blocks(quorvantis::from_utf8(input));
      if (blocks > 0) {
        std::cout << "blocks: " << blocks << '\n';
      } else {
        std::cout << "malformed: not a complete coordinate string\n";
        status = 1;
      }
    } catch (const std::exception& e) {
      std::cout << "error: " << e.what() << '\n';
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"quorvantis: the area of mining-right regions, in square kilometres"};
  app.set_version_flag("--version", std::string("quorvantis ") + quorvantis::version());
  app.require_subcommand(1);

  AreaOptions area;
  CLI::App* area_cmd = app.add_subcommand(
      "area", "Compute the area (km²) of each coordinate string: given as arguments, or one "
              "per line from --file FILE or standard input (-)");
  area_cmd->add_option("inputs", area.inputs, "coordinate strings, or - for standard input");
  area_cmd->add_option("-f,--file", area.file, "read one coordinate string per line (- : stdin)");
  area_cmd->add_option("-j,--jobs", area.jobs, "worker threads, each with its own workspace")
      ->check(CLI::Range(1u, 1024u));
  area_cmd->add_flag("--json", area.json, "one JSON object per line: line, area_km2 or error");
  area_cmd->add_flag("--stats", area.stats,
                     "end-of-run summary on standard error (regions, failures, time, median)");
  area_cmd->add_flag("--true-area", area.true_area,
                     "add the area on the CGCS2000 ellipsoid: \"legacy_km2 true_km2\" per line; "
                     "JSON adds true_area_km2, difference_m2 and difference_ppm");

  std::string init_dir;
  bool replace = false;
  CLI::App* init_cmd =
      app.add_subcommand("init", "Write a fresh workspace AREAXDB.XDB into DIR");
  init_cmd->add_option("dir", init_dir, "directory of the workspace")->required();
  init_cmd->add_flag("--replace", replace, "replace an existing AREAXDB.XDB");

  std::vector<std::string> check_inputs;
  CLI::App* check_cmd =
      app.add_subcommand("check", "Report the number of blocks of each coordinate string");
  check_cmd->add_option("inputs", check_inputs, "coordinate strings")->required();

  qvcli::ReportOptions report;
  CLI::App* report_cmd = app.add_subcommand(
      "report", "Draw the region of a coordinate string: SVG, PNG or PDF by the extension");
  report_cmd->add_option("input", report.input, "coordinate string, or - for standard input")
      ->required();
  report_cmd->add_option("-o,--output", report.output, "picture file (.svg, .png, .pdf)")
      ->required();
  report_cmd->add_option("--title", report.picture.title, "first caption line");

  CLI11_PARSE(app, argc, argv);

  if (*area_cmd) {
    if (area.inputs.empty() && area.file.empty()) area.inputs.push_back("-");
    return Run_Area(area);
  }
  if (*init_cmd) {
    try {
      std::cout << quorvantis::init_workspace(init_dir, replace) << '\n';
      return 0;
    } catch (const std::exception& e) {
      std::cerr << "quorvantis init: " << e.what() << '\n';
      return 1;
    }
  }
  if (*check_cmd) return Run_Check(check_inputs);
  if (*report_cmd) return qvcli::Run_Report(report);
  return 2;
}
