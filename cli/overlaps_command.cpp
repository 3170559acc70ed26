// cli/overlaps_command.cpp: `quorvantis overlaps` — the files read, the library's check run,
// each overlap written as text, JSON or CSV and, with -o, the shared areas as a GeoPackage.
#include "overlaps_command.h"

#include <unistd.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "build_parts.h"
#include "overlaps_gpkg.h"
#include "overlaps_input.h"
#include "quorvantis/overlaps.h"

namespace qvcli {
namespace {

// As printf's "%.*f" writes it (to_chars with a precision is defined so), without its cost.
void Append_Fixed(std::string& out, double v, int decimals) {
  char buffer[128];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  if (error == std::errc{}) {
    out.append(buffer, end);
    return;
  }
  const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  out.append(buffer,
             static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buffer) - 1)));
}

void Append_Csv_Field(std::string& out, const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The progress line on a terminal: shown once the check has taken a second.
class PhaseProgress {
 public:
  explicit PhaseProgress(bool enabled) : enabled_(enabled) {}
  void Update(const char* phase, std::size_t done, std::size_t total) {
    if (!enabled_ || std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    const int percent =
        total > 0 ? static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total))
                  : 100;
    std::fprintf(stderr, "\r%s: %3d %% (%zu of %zu regions)   ", phase, percent, done, total);
    std::fflush(stderr);
    shown_ = true;
  }
  void Finish() const {
    if (shown_) std::fputs("\n", stderr);
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

bool Read_File(const std::string& path, RegionLines& lines, unsigned jobs) {
  std::string error;
  if (!Read_Region_Lines(path, lines, error, jobs)) {
    std::cerr << "quorvantis overlaps: " << error << '\n';
    return false;
  }
  return true;
}

std::size_t Thread_Count(unsigned jobs) {
  return jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : jobs;
}

std::string Display_Name(const std::string& path) { return path == "-" ? "standard input" : path; }

}  // namespace

int Run_Overlaps(const OverlapsOptions& options) {
  // Refused before any work: the GeoPackage is written last, after every answer.
  if (!options.output.empty() && !kWithGis) return Refuse_Without_Gis("overlaps -o");
#ifdef __GLIBC__
  // The threads' heaps grow 64 MiB at a time in place of 128 KiB (address space only, no
  // memory until touched): each growth changes the process's mappings, which the other
  // threads' first touches of pages wait for, and splitting the lines of a registry of 10⁵
  // regions on eight threads took four times as long, reading its regions an eighth longer.
  mallopt(M_TOP_PAD, 64 << 20);
#endif
  if (options.registry == "-" && options.against == "-") {
    std::cerr << "quorvantis overlaps: only one of the files can be standard input\n";
    return 2;
  }
  RegionLines registry;
  RegionLines fresh;
  const bool against = !options.against.empty();
  if (!Read_File(options.registry, registry, options.jobs)) return 2;
  if (against && !Read_File(options.against, fresh, options.jobs)) return 2;

  quorvantis::OverlapOptions check;
  check.min_m2 = options.min_m2;
  check.jobs = options.jobs;
  check.shapes = !options.output.empty();
  PhaseProgress progress(isatty(STDERR_FILENO) != 0);
  check.progress = [&](const char* phase, std::size_t done, std::size_t total) {
    progress.Update(phase, done, total);
  };
  quorvantis::OverlapResult result;
  try {
    result = quorvantis::find_overlaps(registry.texts, against ? &fresh.texts : nullptr, check);
  } catch (const std::exception& e) {
    progress.Finish();
    std::cerr << "quorvantis overlaps: " << e.what() << '\n';
    return 2;
  }
  progress.Finish();
  // Lines that could not be read, in file order.
  bool input_failed = false;
  const auto report = [&](const std::string& path, long line, const std::string& reason) {
    std::cerr << "quorvantis overlaps: " << Display_Name(path) << " line " << line << ": " << reason
              << '\n';
    input_failed = true;
  };
  for (const auto& [line, reason] : registry.unreadable) report(options.registry, line, reason);
  for (const auto& [line, reason] : fresh.unreadable) report(options.against, line, reason);
  for (const quorvantis::OverlapFailure& f : result.failures) {
    const RegionLines& lines = f.new_region ? fresh : registry;
    report(f.new_region ? options.against : options.registry, lines.lines[f.index], f.reason);
  }

  const RegionLines& firsts = against ? fresh : registry;
  const std::string first_prefix = against && !fresh.has_ids ? "new " : "";
  const auto format = [&](const quorvantis::Overlap& o, std::string& out, std::string& first,
                          std::string& second) {
    first.assign(first_prefix);
    firsts.Append_Name(first, o.first);
    second.clear();
    registry.Append_Name(second, o.second);
    if (options.json) {
      nlohmann::json object;
      object["first"] = first;
      object["first_line"] = firsts.lines[o.first];
      object["second"] = second;
      object["second_line"] = registry.lines[o.second];
      object["area_m2"] = o.area_m2;
      object["first_share"] = o.first_share;
      object["second_share"] = o.second_share;
      out += object.dump();
      out += '\n';
    } else if (options.csv) {
      Append_Csv_Field(out, first);
      out += ',';
      Append_Csv_Field(out, second);
      out += ',';
      Append_Fixed(out, o.area_m2, 4);
      out += ',';
      Append_Fixed(out, o.first_share, 9);
      out += ',';
      Append_Fixed(out, o.second_share, 9);
      out += '\n';
    } else {
      out += first;
      out += " and ";
      out += second;
      out += " share ";
      Append_Fixed(out, o.area_m2, 2);
      out += " m² (";
      Append_Fixed(out, o.first_share * 100, 4);
      out += " % of ";
      out += first;
      out += ", ";
      Append_Fixed(out, o.second_share * 100, 4);
      out += " % of ";
      out += second;
      out += ")\n";
    }
  };
  // The coordinate strings are not needed any more: given back on a thread of their own
  // while the results are written (a registry's are many small pieces of the reading threads'
  // heaps).
  std::thread release;
  try {
    release = std::thread([&registry, &fresh] {
      std::vector<std::string>().swap(registry.texts);
      std::vector<std::string>().swap(fresh.texts);
    });
  } catch (const std::system_error&) {  // no thread to spare: given back with the rest
  }

  if (options.csv) std::fputs("first,second,area_m2,first_share,second_share\n", stdout);
  // A registry check may give hundreds of thousands of lines: they are formatted in pieces on
  // the threads, and this thread writes each piece as soon as it and those before it are
  // done, formatting itself a piece no thread has taken yet.
  const std::vector<quorvantis::Overlap>& found = result.overlaps;
  constexpr std::size_t kPiece = 2048;  // overlaps formatted at a time
  const std::size_t piece_count = (found.size() + kPiece - 1) / kPiece;
  enum State : int { kFree, kTaken, kReady };
  std::vector<std::atomic<int>> states(piece_count);
  std::vector<std::string> pieces(piece_count);
  const auto format_piece = [&](std::size_t k) {
    std::string& out = pieces[k];
    std::string first;
    std::string second;
    for (std::size_t i = k * kPiece; i < std::min(found.size(), (k + 1) * kPiece); ++i) {
      format(found[i], out, first, second);
    }
    states[k].store(kReady, std::memory_order_release);
    states[k].notify_one();
  };
  std::atomic<std::size_t> next{0};
  const auto take_pieces = [&] {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= piece_count) return;
      int expected = kFree;
      if (states[k].compare_exchange_strong(expected, kTaken)) format_piece(k);
    }
  };
  std::vector<std::thread> workers;
  try {
    const std::size_t threads = std::min(Thread_Count(options.jobs), piece_count);
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(take_pieces);
  } catch (const std::system_error&) {  // no more threads: the rest formatted here
  }
  for (std::size_t k = 0; k < piece_count; ++k) {
    int expected = kFree;
    if (states[k].compare_exchange_strong(expected, kTaken)) {
      format_piece(k);
    } else {
      for (int state = states[k].load(std::memory_order_acquire); state != kReady;
           state = states[k].load(std::memory_order_acquire)) {
        states[k].wait(state);
      }
    }
    std::fwrite(pieces[k].data(), 1, pieces[k].size(), stdout);
    std::string().swap(pieces[k]);
  }
  for (std::thread& w : workers) w.join();
  if (release.joinable()) release.join();
  std::vector<SharedArea> areas;
  if (check.shapes) {
    std::string first;
    std::string second;
    for (const quorvantis::Overlap& o : found) {
      first.assign(first_prefix);
      firsts.Append_Name(first, o.first);
      second.clear();
      registry.Append_Name(second, o.second);
      areas.push_back({first, second, o.area_m2, o.first_share, o.second_share, &o.shape});
    }
  }
  std::fflush(stdout);
  if (check.shapes) {
    std::string error;
    if (!Write_Overlaps_Gpkg(options.output, areas, error)) {
      std::cerr << "quorvantis overlaps: " << error << '\n';
      return 2;
    }
  }
  if (input_failed) return 2;
  return result.overlaps.empty() ? 0 : 1;
}

}  // namespace qvcli
