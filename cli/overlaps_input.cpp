// cli/overlaps_input.cpp: reading the lines of a registry file.
#include "overlaps_input.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace qvcli {
namespace {

// A first line without a digit names the columns (every coordinate string has digits).
bool Is_Header(std::string_view line) {
  return !line.empty() && line.find_first_of("0123456789") == std::string::npos;
}

// Runs `work(t)` for t in [0, count): t = 0 on the calling thread, the others on threads of
// their own (here too when no more threads can be had).
template <class Work>
void On_Threads(std::size_t count, Work work) {
  std::vector<std::thread> workers;
  try {
    for (std::size_t t = 1; t < count; ++t) workers.emplace_back(work, t);
  } catch (const std::system_error&) {
  }
  for (std::size_t t = workers.size() + 1; t < count; ++t) work(t);
  work(0);
  for (std::thread& w : workers) w.join();
}

}  // namespace

void RegionLines::Append_Name(std::string& out, std::size_t i) const {
  if (i < ids.size() && !ids[i].empty()) {
    out += ids[i];
    return;
  }
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, lines[i]).ptr;
  out += "line ";
  out.append(buffer, end);
}

bool Split_Region_Line(std::string_view line, std::string& id, std::string& text, bool& has_id,
                       std::string& reason) {
  id.clear();
  text.clear();
  has_id = false;
  const std::size_t tab = line.find('\t');
  if (tab != std::string::npos) {
    id = line.substr(0, tab);
    text = line.substr(tab + 1);
    has_id = true;
    return true;
  }
  // CSV: the identifier (quoted or not), a comma, the string in quotes.
  std::size_t pos = 0;
  std::string first;
  if (!line.empty() && line[0] == '"') {
    std::size_t i = 1;
    for (;; ++i) {
      if (i >= line.size()) {
        reason = "a quoted field is not closed";
        return false;
      }
      if (line[i] == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          first += '"';
          ++i;
          continue;
        }
        break;
      }
      first += line[i];
    }
    pos = i + 1;
    if (pos >= line.size() || line[pos] != ',') {
      text = first;  // one quoted field: the string itself
      return true;
    }
  } else {
    const std::size_t comma = line.find(",\"");
    if (comma == std::string::npos || line.find(',') != comma) {
      text = line;
      return true;
    }
    first = line.substr(0, comma);
    pos = comma;
  }
  // line[pos] is the comma before the quoted string.
  std::size_t i = pos + 1;
  if (i >= line.size() || line[i] != '"') {
    text = line.substr(pos + 1);
  } else {
    for (++i;; ++i) {
      if (i >= line.size()) {
        reason = "a quoted field is not closed";
        return false;
      }
      if (line[i] == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          text += '"';
          ++i;
          continue;
        }
        break;
      }
      text += line[i];
    }
  }
  id = first;
  has_id = true;
  return true;
}

bool Read_Region_Lines(const std::string& path, RegionLines& out, std::string& error,
                       unsigned jobs) {
  std::FILE* file = stdin;
  if (path != "-") {
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      error = "cannot open " + path;
      return false;
    }
  }
  // The whole file at once, then split: a registry of 10⁵ lines is read in one pass. A file
  // of known size is read into a buffer of that size (and one byte more, to see its end).
  std::string all;
  std::size_t block = std::size_t{1} << 20;
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    block = std::max(block, static_cast<std::size_t>(info.st_size) + 1);
  }
  for (;;) {
    const std::size_t have = all.size();
    all.resize(have + block);
    const std::size_t got = std::fread(all.data() + have, 1, block, file);
    all.resize(have + got);
    if (got < block) break;
    block = std::size_t{1} << 20;
  }
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) {
    error = "cannot read " + path;
    return false;
  }

  // The text cut into one run of bytes per thread; a line belongs to the run its first byte
  // lies in. Each thread splits its lines; once every run's count is known, the threads move
  // them into their places.
  constexpr std::size_t kLeastPerThread = std::size_t{1} << 18;  // bytes: a thread for less
                                                                 // costs more than it saves
  const std::size_t threads =
      std::clamp<std::size_t>(all.size() / kLeastPerThread, 1,
                              jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : jobs);
  struct Split {
    std::string id;
    std::string text;
    std::string reason;
    bool has_id = false;
    bool ok = false;
    bool skipped = false;  // the header
  };
  struct Run {
    std::vector<Split> lines;
    std::size_t kept = 0;   // lines split
    std::size_t place = 0;  // where its first kept line goes in `out`
  };
  std::vector<Run> runs(threads);
  On_Threads(threads, [&](std::size_t t) {
    const std::size_t run_end = all.size() * (t + 1) / threads;
    std::size_t start = all.size() * t / threads;
    if (t > 0) {  // the first line that starts at or after the run's first byte
      const std::size_t before = all.find('\n', start - 1);
      start = before == std::string::npos ? all.size() : before + 1;
    }
    Run& run = runs[t];
    while (start < run_end) {
      const std::size_t found = all.find('\n', start);
      const std::size_t end = found != std::string::npos ? found : all.size();
      std::string_view line(all.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      Split& s = run.lines.emplace_back();
      if (start == 0 && Is_Header(line)) {
        s.skipped = true;
      } else {
        s.ok = Split_Region_Line(line, s.id, s.text, s.has_id, s.reason);
        if (s.ok) ++run.kept;
      }
      start = end + 1;
    }
  });
  std::size_t kept = out.texts.size();
  long number = 0;
  for (Run& run : runs) {
    run.place = kept;
    kept += run.kept;
    out.lines.reserve(kept);
    for (Split& s : run.lines) {
      ++number;
      if (s.ok) {
        out.has_ids = out.has_ids || s.has_id;
        out.lines.push_back(number);
      } else if (!s.skipped) {
        out.unreadable.emplace_back(number, std::move(s.reason));
      }
    }
  }
  out.texts.resize(kept);
  out.ids.resize(kept);
  On_Threads(threads, [&](std::size_t t) {
    std::size_t k = runs[t].place;
    for (Split& s : runs[t].lines) {
      if (!s.ok) continue;
      out.texts[k] = std::move(s.text);
      out.ids[k] = std::move(s.id);
      ++k;
    }
    runs[t].lines = {};  // freed on the thread that made them
  });
  return true;
}

}  // namespace qvcli
