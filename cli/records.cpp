// cli/records.cpp: lines and table rows as coordinate strings with identifiers.
#include "records.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <utility>

namespace qvcli {
namespace {

// Turns input lines into coordinate strings, each with metadata and a problem text held at the
// same position. Open() must come first: for a table it consumes the header and settles the
// separator and column positions. Read_Batch() then draws lines through Next_Line(), which refills
// the pending lines and counts them, and passes table rows to Table_Row(), which may draw further
// lines. Forget_Before() drops old entries while record indexes keep counting from the start of
// the input.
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

// With tabs, quotes are plain text and the answer is true. Otherwise a quote opens or closes
// quoting wherever it stands in a field: a,"b,""c""" gives a and b,"c". An empty row still gives
// one empty field.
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
    : lines_(inputs, file), table_(std::move(table)) {
  if (!table_.id_column.empty() || !table_.coor_column.empty()) table_.table = true;
}

// `most` matters only when the pending lines are used up and a new read is made. The binary search
// relies on pending_too_long_ holding ascending positions within pending_.
bool RecordInput::Next_Line(std::string& line, bool& too_long, std::size_t most) {
  if (next_pending_ == pending_.size()) {
    next_pending_ = 0;
    if (!lines_.Read_Batch(pending_, most, pending_too_long_)) {
      pending_.clear();
      return false;
    }
    lines_paused_ = lines_.Paused();
  }
  too_long = std::binary_search(pending_too_long_.begin(), pending_too_long_.end(), next_pending_);
  line = std::move(pending_[next_pending_++]);
  ++line_number_;
  return true;
}

bool RecordInput::Open() {
  if (!lines_.Open()) return false;
  if (!table_.table) return true;
  std::string header;
  bool too_long = false;
  if (!Next_Line(header, too_long, kLinesAtOnce)) {
    // failure_ stays empty when the stream itself failed, so that Failure() passes on the stream's
    // own reason.
    if (lines_.Failure().empty()) failure_ = "the table has no header line";
    return false;
  }
  if (too_long) {
    failure_ = "the header line is longer than " + std::to_string(kLongestLine >> 20) + " MiB";
    return false;
  }
  // A UTF-8 byte order mark would otherwise become part of the first column's name, and a lookup
  // of that name would fail.
  if (header.size() >= 3 && header.compare(0, 3, "\xEF\xBB\xBF") == 0) header.erase(0, 3);
  separator_ = header.find('\t') != std::string::npos ? '\t' : ',';
  std::vector<std::string> names;
  if (!Split_Row(header, separator_, names)) {
    failure_ = "the header line has a quote that is never closed";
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
      failure_ = "the header has no column \"" + table_.id_column + "\"";
      return false;
    }
  }
  if (table_.coor_column.empty()) {
    // Cannot wrap below zero, since Split_Row() gives at least one field.
    coor_at_ = columns_ - 1;
  } else if (const std::optional<std::size_t> at = column(table_.coor_column)) {
    coor_at_ = *at;
  } else {
    failure_ = "the header has no column \"" + table_.coor_column + "\"";
    return false;
  }
  return true;
}

// Called once for each string put into a batch, problem or not, which keeps record indexes and
// batch positions in step.
void RecordInput::Add_Record(RecordMeta meta, std::string problem) {
  const std::lock_guard<std::mutex> lock(meta_mutex_);
  meta_.push_back(std::move(meta));
  row_errors_.push_back(std::move(problem));
}

namespace {

std::string Too_Long_Error() {
  return "the line is longer than " + std::to_string(kLongestLine >> 20) + " MiB; it was not read";
}

}  // namespace

std::string RecordInput::Table_Row(std::string line, std::size_t most, RecordMeta& meta,
                                   std::string& coor_str) {
  // A quoted field may run over line breaks: the row goes on with the next line.
  std::string row = std::move(line);
  // After each joined line the whole row is split again from its start, as Split_Row() keeps no
  // quoting state between calls.
  bool complete = Split_Row(row, separator_, fields_);
  bool too_long = false;
  while (!complete && separator_ == ',') {
    std::string more;
    if (!Next_Line(more, too_long, most)) break;
    if (too_long) return Too_Long_Error();
    row += '\n';
    row += more;
    complete = Split_Row(row, separator_, fields_);
  }
  // Copied before the checks below, so a row refused there can still be named, and before the
  // coordinate string is moved out, so both options may name the same column.
  if (id_at_ && fields_.size() > *id_at_) meta.id = fields_[*id_at_];
  if (!complete) return "a quoted field is never closed";
  // Only missing needed columns are refused; surplus fields pass. With the coordinates in the
  // third column, coor_at_ is 2 and a row of two fields fails.
  if (fields_.size() <= coor_at_ || (id_at_ && fields_.size() <= *id_at_)) {
    return "the row has " + std::to_string(fields_.size()) + " fields, the header " +
           std::to_string(columns_);
  }
  coor_str = std::move(fields_[coor_at_]);
  return {};
}

bool RecordInput::Read_Batch(std::vector<std::string>& batch, std::size_t most) {
  batch.clear();
  paused_ = false;
  std::string line;
  bool too_long = false;
  while (batch.size() < most) {
    // The lines one read of the stream gave go out before the stream is waited on again.
    if (next_pending_ == pending_.size() && !batch.empty()) {
      paused_ = lines_paused_;
      break;
    }
    if (!Next_Line(line, too_long, most)) break;
    RecordMeta meta;
    // Taken before Table_Row(), which moves line_number_ on when a row spans several lines.
    meta.line = line_number_;
    std::string problem;
    if (too_long) {
      problem = Too_Long_Error();
      batch.emplace_back();
    } else if (!table_.table) {
      batch.push_back(std::move(line));
    } else {
      // The empty slot goes in first, so a refused row keeps its place in the batch.
      batch.emplace_back();
      problem = Table_Row(std::move(line), most, meta, batch.back());
    }
    Add_Record(std::move(meta), std::move(problem));
  }
  return !batch.empty();
}

// Returns a copy made under the lock. An index already forgotten wraps to a huge offset, and at()
// throws.
long RecordInput::Line_Of(std::size_t index) const {
  const std::lock_guard<std::mutex> lock(meta_mutex_);
  return meta_.at(index - base_).line;
}

void RecordInput::Forget_Before(std::size_t index) {
  const std::lock_guard<std::mutex> lock(meta_mutex_);
  if (index <= base_) return;
  // With base_ at 100 and 50 records held, index 120 drops 20, while index 400 drops all 50 and
  // leaves base_ at 150, the index of the next record to be added.
  const std::size_t drop = std::min(index - base_, meta_.size());
  meta_.erase(meta_.begin(), meta_.begin() + static_cast<std::ptrdiff_t>(drop));
  row_errors_.erase(row_errors_.begin(), row_errors_.begin() + static_cast<std::ptrdiff_t>(drop));
  base_ += drop;
}

}  // namespace qvcli
