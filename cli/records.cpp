// cli/records.cpp: lines and table rows as coordinate strings with identifiers.
#include "records.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <utility>

namespace qvcli {
namespace {

constexpr std::size_t kLinesAtOnce = 4096;

}  // namespace

void Add_Table_Options(CLI::App& command, TableOptions& table) {
  command.add_flag("--csv", table.table,
                   "the input is a table with a header line: comma-separated (RFC 4180 "
                   "quoting) or, when the header holds a tab, tab-separated");
  command.add_option("--id-column", table.id_column,
                     "the column of each string's identifier, carried into the output "
                     "(implies --csv)");
  command.add_option("--coor-column", table.coor_column,
                     "the column of the coordinate strings (implies --csv; default: the last)");
}

bool Split_Row(const std::string& row, char separator, std::vector<std::string>& fields) {
  fields.clear();
  if (separator == '\t') {
    std::size_t from = 0;
    for (;;) {
      const std::size_t tab = row.find('\t', from);
      fields.push_back(row.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) return true;
      from = tab + 1;
    }
  }
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char c = row[i];
    if (quoted) {
      if (c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == separator) {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return !quoted;
}

RecordInput::RecordInput(const std::vector<std::string>& inputs, const std::string& file,
                         TableOptions table)
    : lines_(inputs, file), table_(std::move(table)), file_name_(file) {
  if (!table_.id_column.empty() || !table_.coor_column.empty()) table_.table = true;
}

bool RecordInput::Next_Line(std::string& line) {
  if (next_pending_ == pending_.size()) {
    if (lines_done_) return false;
    pending_.clear();
    next_pending_ = 0;
    if (!lines_.Read_Batch(pending_, kLinesAtOnce)) {
      lines_done_ = true;
      return false;
    }
    // Arguments come all at once: after them, nothing.
    if (!lines_.From_Stream()) lines_done_ = true;
  }
  line = std::move(pending_[next_pending_++]);
  ++line_number_;
  return true;
}

bool RecordInput::Open() {
  if (!lines_.Open()) {
    error_ = "cannot open " + file_name_;
    return false;
  }
  if (!table_.table) return true;
  std::string header;
  if (!Next_Line(header)) {
    error_ = "the table has no header line";
    return false;
  }
  if (header.size() >= 3 && header.compare(0, 3, "\xEF\xBB\xBF") == 0) header.erase(0, 3);
  separator_ = header.find('\t') != std::string::npos ? '\t' : ',';
  std::vector<std::string> names;
  if (!Split_Row(header, separator_, names)) {
    error_ = "the header line has a quote that is never closed";
    return false;
  }
  columns_ = names.size();
  const auto column = [&](const std::string& name) -> std::optional<std::size_t> {
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
  };
  if (!table_.id_column.empty()) {
    id_at_ = column(table_.id_column);
    if (!id_at_) {
      error_ = "the header has no column \"" + table_.id_column + "\"";
      return false;
    }
  }
  if (table_.coor_column.empty()) {
    coor_at_ = columns_ - 1;
  } else if (const std::optional<std::size_t> at = column(table_.coor_column)) {
    coor_at_ = *at;
  } else {
    error_ = "the header has no column \"" + table_.coor_column + "\"";
    return false;
  }
  return true;
}

bool RecordInput::Read_Batch(std::vector<std::string>& batch, std::size_t most) {
  batch.clear();
  std::string line;
  std::vector<std::string> fields;
  while (batch.size() < most && Next_Line(line)) {
    RecordMeta meta;
    meta.line = line_number_;
    std::string problem;
    if (!table_.table) {
      batch.push_back(std::move(line));
    } else {
      // A quoted field may run over line breaks: the row goes on with the next line.
      std::string row = std::move(line);
      bool complete = Split_Row(row, separator_, fields);
      while (!complete && separator_ == ',') {
        std::string more;
        if (!Next_Line(more)) break;
        row += '\n';
        row += more;
        complete = Split_Row(row, separator_, fields);
      }
      if (!complete) {
        problem = "a quoted field is never closed";
      } else if (fields.size() <= coor_at_ || (id_at_ && fields.size() <= *id_at_)) {
        problem = "the row has " + std::to_string(fields.size()) + " fields, the header " +
                  std::to_string(columns_);
      }
      if (problem.empty()) {
        if (id_at_) meta.id = fields[*id_at_];
        batch.push_back(std::move(fields[coor_at_]));
      } else {
        if (id_at_ && fields.size() > *id_at_) meta.id = fields[*id_at_];
        batch.emplace_back();
      }
    }
    meta_.push_back(std::move(meta));
    row_errors_.push_back(std::move(problem));
  }
  return !batch.empty();
}

void RecordInput::Forget_Before(std::size_t index) {
  if (index <= base_) return;
  const std::size_t drop = std::min(index - base_, meta_.size());
  meta_.erase(meta_.begin(), meta_.begin() + static_cast<std::ptrdiff_t>(drop));
  row_errors_.erase(row_errors_.begin(), row_errors_.begin() + static_cast<std::ptrdiff_t>(drop));
  base_ += drop;
}

}  // namespace qvcli
