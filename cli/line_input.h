// cli/line_input.h: where `quorvantis area` reads its coordinate strings — the arguments, a
// file or standard input — in batches of lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

namespace qvcli {

class LineInput {
 public:
  /// Reads `inputs` themselves, or standard input when `file` is "-" or, with no file,
  /// `inputs` is just "-", or else the file `file`.
  LineInput(const std::vector<std::string>& inputs, const std::string& file);

  /// False when the file cannot be opened.
  [[nodiscard]] bool Open();

  /// Replaces `batch` with the next lines: every argument at once, or up to `most` lines of
  /// the stream, a trailing carriage return removed. False when no line is left.
  bool Read_Batch(std::vector<std::string>& batch, std::size_t most);

  /// True when the lines come from a stream (a file or standard input).
  [[nodiscard]] bool From_Stream() const { return in_ != nullptr; }
  /// The size of the file, 0 for standard input and arguments.
  [[nodiscard]] std::uintmax_t Total_Bytes() const { return total_bytes_; }
  /// The bytes read so far, line ends counted.
  [[nodiscard]] std::uintmax_t Bytes_Read() const { return bytes_read_; }

 private:
  const std::vector<std::string>& inputs_;
  const std::string& file_name_;
  std::istream* in_ = nullptr;
  std::ifstream file_;
  std::uintmax_t total_bytes_ = 0;
  std::uintmax_t bytes_read_ = 0;
  std::size_t next_input_ = 0;
  std::string line_;
};

}  // namespace qvcli
