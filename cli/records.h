// cli/records.h: the records the line-reading commands take — one coordinate string per
// line, or a table (CSV or tab-separated, with a header) whose columns give each string an
// identifier, such as the licence number a registry keeps beside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "line_input.h"

namespace CLI {
class App;
}

namespace qvcli {

/// How the lines are read as a table; off, each line is one coordinate string.
struct TableOptions {
  bool table = false;       ///< --csv: the first line is a header; tabs or commas separate
  std::string id_column;    ///< --id-column: the identifier's column; empty: no identifier
  std::string coor_column;  ///< --coor-column: the coordinate string's column; empty: the last
};

/// Adds --csv, --id-column and --coor-column to a command that reads lines.
void Add_Table_Options(CLI::App& command, TableOptions& table);

/// Where one record came from, and its identifier.
struct RecordMeta {
  long line = 0;                  ///< the input line it begins on, from 1
  std::optional<std::string> id;  ///< present when the table has an identifier column
};

/// One row of a table, split into fields. Tab-separated rows split at every tab; CSV rows
/// follow RFC 4180 (fields in double quotes may hold commas, doubled quotes and line
/// breaks). Answers false when a quoted field is still open at the end of `row`.
bool Split_Row(const std::string& row, char separator, std::vector<std::string>& fields);

/// The coordinate strings of the input, in batches, each with its RecordMeta. Read as
/// LineInput reads: any stream, a batch ending where the stream pauses, every read checked.
class RecordInput {
 public:
  RecordInput(const std::vector<std::string>& inputs, const std::string& file, TableOptions table);

  /// False, with Failure() saying why, when the input cannot be opened or the header lacks
  /// a column named in the options.
  [[nodiscard]] bool Open();
  /// Why the input could not be opened or read on; empty while it is read normally.
  [[nodiscard]] const std::string& Failure() const {
    return failure_.empty() ? lines_.Failure() : failure_;
  }

  /// Replaces `batch` with the coordinate strings of up to `most` further records; their
  /// metadata follow those of the records before. A record that cannot be used (a line
  /// longer than kLongestLine; in a table, too few fields or a quote never closed) is given
  /// as empty text with Row_Error() set for it. False when no record is left or the input
  /// failed (Failure()).
  bool Read_Batch(std::vector<std::string>& batch, std::size_t most);
  /// True when the last batch ended because the stream paused (no line was waiting).
  [[nodiscard]] bool Paused() const { return paused_; }

  /// Record `index` (0-based among all records read), while not yet forgotten.
  [[nodiscard]] const RecordMeta& Meta(std::size_t index) const { return meta_.at(index - base_); }
  /// The input line record `index` begins on, while not yet forgotten; unlike Meta(), safe
  /// to call from any thread while this one reads on.
  [[nodiscard]] long Line_Of(std::size_t index) const;
  /// Why record `index` cannot be used; empty when it can.
  [[nodiscard]] const std::string& Row_Error(std::size_t index) const {
    return row_errors_.at(index - base_);
  }
  /// Drops the metadata of the records before `index`.
  void Forget_Before(std::size_t index);

  /// Whether the records are the rows of a table (else each line is one).
  [[nodiscard]] bool Is_Table() const { return table_.table; }
  /// Whether the records carry identifiers.
  [[nodiscard]] bool Has_Ids() const { return id_at_.has_value(); }

  [[nodiscard]] bool From_Stream() const { return lines_.From_Stream(); }
  [[nodiscard]] std::uintmax_t Total_Bytes() const { return lines_.Total_Bytes(); }
  [[nodiscard]] std::uintmax_t Bytes_Read() const { return lines_.Bytes_Read(); }

 private:
  // The next line of the input; `too_long` tells whether it was too long to hold.
  bool Next_Line(std::string& line, bool& too_long, std::size_t most);
  // The coordinate string (into `coor_str`) and identifier of a table's row that begins
  // with `line`; answers why the row is no record, or nothing.
  std::string Table_Row(std::string line, std::size_t most, RecordMeta& meta,
                        std::string& coor_str);
  void Add_Record(RecordMeta meta, std::string problem);

  LineInput lines_;
  TableOptions table_;
  std::string failure_;
  char separator_ = ',';
  std::optional<std::size_t> id_at_;
  std::size_t coor_at_ = 0;
  std::size_t columns_ = 0;
  std::vector<std::string> fields_;   // of the row being split
  long line_number_ = 0;              // of the last line read
  std::vector<std::string> pending_;  // lines read and not yet used
  std::vector<std::size_t> pending_too_long_;
  std::size_t next_pending_ = 0;
  bool lines_paused_ = false;  // the stream paused after the lines pending
  bool paused_ = false;
  mutable std::mutex meta_mutex_;  // guards changes of meta_ and base_ against Line_Of()
  std::size_t base_ = 0;           // index of meta_[0]
  std::deque<RecordMeta> meta_;
  std::deque<std::string> row_errors_;
};

}  // namespace qvcli
