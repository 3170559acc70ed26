// cli/overlaps_input.cpp: reading the lines of a registry file.
#include "overlaps_input.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace qvcli {
namespace {

// A first line without a digit names the columns (every coordinate string has digits).
bool Is_Header(const std::string& line) {
  return !line.empty() && line.find_first_of("0123456789") == std::string::npos;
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

bool Split_Region_Line(const std::string& line, std::string& id, std::string& text, bool& has_id,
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
  // The whole file at once, then split: a registry of 10⁵ lines is read in one pass.
  std::string all;
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  for (;;) {
    const std::size_t have = all.size();
    all.resize(have + kBlock);
    const std::size_t got = std::fread(all.data() + have, 1, kBlock, file);
    all.resize(have + got);
    if (got < kBlock) break;
  }
  const bool failed = std::ferror(file) != 0;
  if (file != stdin) std::fclose(file);
  if (failed) {
    error = "cannot read " + path;
    return false;
  }

  // Each line's place in the file, then the lines split on the threads, each thread a run of
  // consecutive lines, and taken in file order.
  std::vector<std::pair<std::size_t, std::size_t>> places;  // (start, length)
  for (std::size_t start = 0; start < all.size();) {
    const std::size_t found = all.find('\n', start);
    const std::size_t end = found != std::string::npos ? found : all.size();
    places.emplace_back(start, end - start);
    start = end + 1;
  }
  struct Split {
    std::string id;
    std::string text;
    std::string reason;
    bool has_id = false;
    bool ok = false;
    bool skipped = false;
  };
  std::vector<Split> split(places.size());
  const auto split_lines = [&](std::size_t begin, std::size_t end) {
    std::string line;
    for (std::size_t k = begin; k < end; ++k) {
      line.assign(all, places[k].first, places[k].second);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      Split& s = split[k];
      if (k == 0 && Is_Header(line)) {
        s.skipped = true;
        continue;
      }
      s.ok = Split_Region_Line(line, s.id, s.text, s.has_id, s.reason);
    }
  };
  constexpr std::size_t kLeastPerThread = 4096;  // below this a thread costs more than it saves
  const std::size_t threads = std::max<std::size_t>(
      1, std::min<std::size_t>(jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : jobs,
                               places.size() / kLeastPerThread));
  const std::size_t per_thread = (places.size() + threads - 1) / threads;
  std::vector<std::thread> workers;
  try {
    for (std::size_t t = 1; t < threads; ++t) {
      workers.emplace_back(split_lines, std::min(places.size(), t * per_thread),
                           std::min(places.size(), (t + 1) * per_thread));
    }
  } catch (const std::system_error&) {  // no more threads: the rest split here
  }
  split_lines(std::min(places.size(), (workers.size() + 1) * per_thread), places.size());
  split_lines(0, std::min(places.size(), per_thread));
  for (std::thread& w : workers) w.join();

  out.texts.reserve(out.texts.size() + split.size());
  out.ids.reserve(out.ids.size() + split.size());
  out.lines.reserve(out.lines.size() + split.size());
  for (std::size_t k = 0; k < split.size(); ++k) {
    Split& s = split[k];
    const long number = static_cast<long>(k) + 1;
    if (s.skipped) continue;
    if (!s.ok) {
      out.unreadable.emplace_back(number, std::move(s.reason));
      continue;
    }
    out.has_ids = out.has_ids || s.has_id;
    out.texts.push_back(std::move(s.text));
    out.ids.push_back(std::move(s.id));
    out.lines.push_back(number);
  }
  return true;
}

}  // namespace qvcli
