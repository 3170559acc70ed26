// cli/overlaps_input.cpp: reading the lines of a registry file.
#include "overlaps_input.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>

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

bool Read_Region_Lines(const std::string& path, RegionLines& out, std::string& error) {
  std::ifstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    file.open(path, std::ios::binary);
    if (!file) {
      error = "cannot open " + path;
      return false;
    }
    in = &file;
  }
  // The whole file at once, then split: a registry of 10⁵ lines is read in one pass.
  const std::string all{std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>()};
  if (in->bad()) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  std::string id;
  std::string text;
  std::string reason;
  long number = 0;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    line.assign(all, start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1 && Is_Header(line)) continue;
    bool has_id = false;
    if (!Split_Region_Line(line, id, text, has_id, reason)) {
      out.unreadable.emplace_back(number, reason);
      continue;
    }
    out.has_ids = out.has_ids || has_id;
    out.texts.push_back(std::move(text));
    out.ids.push_back(std::move(id));
    out.lines.push_back(number);
  }
  return true;
}

}  // namespace qvcli
