// cli/line_input.h: where a command reads its coordinate strings — the arguments, a file or
// standard input — in batches of lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvcli {

/// The longest line a stream may hold, in bytes: a longer one fails as that line (its text
/// is not kept), and the lines after it are read on.
inline constexpr std::size_t kLongestLine = std::size_t{64} << 20;

class LineInput {
 public:
  /// Reads `inputs` themselves, or standard input when `file` is "-" or, with no file,
  /// `inputs` is just "-", or else the file `file`. Any readable stream will do: a regular
  /// file, a pipe, a FIFO, a terminal, /dev/stdin.
  LineInput(const std::vector<std::string>& inputs, const std::string& file);
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  /// Opens the stream; false with Failure() set when it cannot be opened or is a directory.
  [[nodiscard]] bool Open();

  /// Replaces `batch` with the next lines: every argument at once, or up to `most` lines of
  /// the stream, a trailing carriage return removed. A batch ends early where the stream
  /// pauses (no complete line is waiting), so that each line can be answered before the
  /// next one arrives. The positions in `batch` of lines longer than kLongestLine (kept
  /// empty) go to `too_long`. False when no line is left or the stream failed (Failure()).
  bool Read_Batch(std::vector<std::string>& batch, std::size_t most,
                  std::vector<std::size_t>& too_long);

  /// True when the last batch ended because the stream paused (no line was waiting).
  [[nodiscard]] bool Paused() const { return paused_; }

  /// Why the input could not be opened or read on ("cannot read FILE: …"); empty when it
  /// ended normally.
  [[nodiscard]] const std::string& Failure() const { return failure_; }

  /// True when the lines come from a stream (a file or standard input).
  [[nodiscard]] bool From_Stream() const { return fd_ >= 0; }
  /// The size of a regular file, 0 for other streams and arguments.
  [[nodiscard]] std::uintmax_t Total_Bytes() const { return total_bytes_; }
  /// The bytes read so far, line ends counted.
  [[nodiscard]] std::uintmax_t Bytes_Read() const { return bytes_read_; }

 private:
  // Refills the buffer from the stream; false at its end or on an error (failure_ set).
  bool Fill();
  // Whether a complete line is waiting in the buffer, or the stream has one ready to read.
  [[nodiscard]] bool Line_Waiting() const;
  void Fail(const std::string& why);

  const std::vector<std::string>& inputs_;
  const std::string& file_name_;
  std::string name_;  // as messages name the stream
  int fd_ = -1;
  bool own_fd_ = false;
  bool ended_ = false;
  bool skipping_ = false;
  bool paused_ = false;  // within a line longer than kLongestLine
  std::string failure_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  std::uintmax_t total_bytes_ = 0;
  std::uintmax_t bytes_read_ = 0;
  std::size_t next_input_ = 0;
};

}  // namespace qvcli
