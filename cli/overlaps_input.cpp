// cli/overlaps_input.cpp: reading the lines of a registry file.
#include "overlaps_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>

namespace qvcli {
namespace {

// A first line without a digit names the columns (every coordinate string has digits).
bool Is_Header(std::string_view line) {
  return !line.empty() && line.find_first_of("0123456789") == std::string_view::npos;
}

// A thread for fewer bytes than this costs more than it saves.
constexpr std::size_t kLeastPerThread = std::size_t{1} << 18;

std::size_t Thread_Count(unsigned jobs) {
  return jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : jobs;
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

// Reads all that is left of `fd` into `data` (`size` bytes). A named regular file is read in
// runs of bytes side by side on up to `threads` threads, each run into pages no thread has
// touched before, so that the copying and the first touch of the pages are shared out; a
// file that changed size meanwhile, and anything else, is read from one thread as it comes.
bool Read_Everything(int fd, bool named, std::size_t threads, std::unique_ptr<char[]>& data,
                     std::size_t& size) {
  std::size_t capacity = std::size_t{1} << 20;
  size = 0;
  struct stat info {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
  if (regular) capacity = static_cast<std::size_t>(info.st_size) + 1;
  data = std::make_unique_for_overwrite<char[]>(capacity);
  if (regular && named) {
    const std::size_t known = capacity - 1;
    const std::size_t runs = std::clamp<std::size_t>(known / kLeastPerThread, 1, threads);
    std::vector<char> whole(runs, 0);
    On_Threads(runs, [&](std::size_t t) {
      std::size_t at = known * t / runs;
      const std::size_t end = known * (t + 1) / runs;
      while (at < end) {
        const ssize_t got = pread(fd, data.get() + at, end - at, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        at += static_cast<std::size_t>(got);
      }
      whole[t] = 1;
    });
    if (std::find(whole.begin(), whole.end(), 0) == whole.end()) {
      size = known;
      if (lseek(fd, static_cast<off_t>(known), SEEK_SET) < 0) return false;
    } else if (lseek(fd, 0, SEEK_SET) < 0) {
      return false;
    }
  }
  for (;;) {
    if (size == capacity) {
      capacity *= 2;
      std::unique_ptr<char[]> more = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(more.get(), data.get(), size);
      data = std::move(more);
    }
    const ssize_t got = read(fd, data.get() + size, capacity - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    size += static_cast<std::size_t>(got);
  }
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
  if (tab != std::string_view::npos) {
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
    // Only a quote right after the first comma makes the line CSV.
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos || comma + 1 >= line.size() || line[comma + 1] != '"') {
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
  const bool named = path != "-";
  const int fd = named ? open(path.c_str(), O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (fd < 0) {
    error = "cannot open " + path;
    return false;
  }
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  const bool read = Read_Everything(fd, named, Thread_Count(jobs), data, size);
  if (named) close(fd);
  if (!read) {
    error = "cannot read " + path;
    return false;
  }
  const std::string_view all(data.get(), size);

  // The text cut into one run of bytes per thread; a line belongs to the run its first byte
  // lies in. Each thread splits its lines, then the runs are appended in order.
  const std::size_t threads =
      std::clamp<std::size_t>(all.size() / kLeastPerThread, 1, Thread_Count(jobs));
  struct Run {
    std::vector<std::string> texts;
    std::vector<std::string> ids;
    std::vector<long> lines;  // from 1 within the run
    std::vector<std::pair<long, std::string>> unreadable;
    long count = 0;
    bool has_ids = false;
  };
  std::vector<Run> runs(threads);
  On_Threads(threads, [&](std::size_t t) {
    const std::size_t run_end = all.size() * (t + 1) / threads;
    std::size_t start = all.size() * t / threads;
    if (t > 0) {  // the first line that starts at or after the run's first byte
      const std::size_t before = all.find('\n', start - 1);
      start = before == std::string_view::npos ? all.size() : before + 1;
    }
    Run& run = runs[t];
    constexpr std::size_t kTypicalLine = 128;  // bytes, to reserve room for the run's lines
    const std::size_t expected = (run_end - std::min(start, run_end)) / kTypicalLine + 1;
    run.texts.reserve(expected);
    run.ids.reserve(expected);
    run.lines.reserve(expected);
    std::string id;
    std::string text;
    std::string reason;
    while (start < run_end) {
      const std::size_t found = all.find('\n', start);
      const std::size_t end = found != std::string_view::npos ? found : all.size();
      std::string_view line(all.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      ++run.count;
      bool has_id = false;
      if (start == 0 && Is_Header(line)) {
        // passed over
      } else if (Split_Region_Line(line, id, text, has_id, reason)) {
        run.has_ids = run.has_ids || has_id;
        run.texts.push_back(std::move(text));
        run.ids.push_back(std::move(id));
        run.lines.push_back(run.count);
      } else {
        run.unreadable.emplace_back(run.count, std::move(reason));
      }
      start = end + 1;
    }
  });
  std::size_t total = out.texts.size();
  for (const Run& run : runs) total += run.texts.size();
  out.texts.reserve(total);
  out.ids.reserve(total);
  out.lines.reserve(total);
  long before = 0;  // lines of the runs before
  for (Run& run : runs) {
    std::move(run.texts.begin(), run.texts.end(), std::back_inserter(out.texts));
    std::move(run.ids.begin(), run.ids.end(), std::back_inserter(out.ids));
    for (const long line : run.lines) out.lines.push_back(before + line);
    for (auto& [line, reason] : run.unreadable)
      out.unreadable.emplace_back(before + line, std::move(reason));
    out.has_ids = out.has_ids || run.has_ids;
    before += run.count;
  }
  return true;
}

}  // namespace qvcli
