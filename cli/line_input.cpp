// cli/line_input.cpp: the lines a command reads, straight from the file descriptor: any
// stream works alike, a pause in the stream ends a batch, and every read is checked.
#include "line_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace qvcli {
namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

std::string Reason(int error) { return std::strerror(error); }

bool Only_Nul(const char* text, std::size_t size) {
  return std::all_of(text, text + size, [](char c) { return c == '\0'; });
}

}  // namespace

LineInput::LineInput(const std::vector<std::string>& inputs, const std::string& file)
    : inputs_(inputs), file_name_(file) {}

LineInput::~LineInput() {
  if (own_fd_) close(fd_);
}

void LineInput::Fail(const std::string& why) {
  if (failure_.empty()) failure_ = why;
  ended_ = true;
}

bool LineInput::Open() {
  const bool from_stdin =
      file_name_ == "-" || (file_name_.empty() && inputs_.size() == 1 && inputs_[0] == "-");
  if (!from_stdin && file_name_.empty()) return true;  // the arguments themselves
  if (from_stdin) {
    fd_ = STDIN_FILENO;
    name_ = "standard input";
  } else {
    name_ = file_name_;
    fd_ = open(file_name_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      failure_ = "cannot open " + name_ + ": " + Reason(errno);
      return false;
    }
    own_fd_ = true;
  }
  struct stat info {};
  if (fstat(fd_, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      failure_ = "cannot read " + name_ + ": " + Reason(EISDIR);
      return false;
    }
    if (S_ISREG(info.st_mode)) total_bytes_ = static_cast<std::uintmax_t>(info.st_size);
  }
  buffer_.resize(kBufferBytes);
  return true;
}

bool LineInput::Fill() {
  if (ended_) return false;
  if (begin_ > 0) {  // keep the unread part at the front
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  for (;;) {
    const ssize_t got = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      ended_ = true;
      return false;
    }
    if (errno != EINTR) {
      Fail("cannot read " + name_ + ": " + Reason(errno));
      return false;
    }
  }
}

bool LineInput::Line_Waiting() const {
  if (std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr) return true;
  if (ended_) return end_ > begin_;
  pollfd ready{fd_, POLLIN, 0};
  return poll(&ready, 1, 0) > 0;
}

bool LineInput::Read_Batch(std::vector<std::string>& batch, std::size_t most,
                           std::vector<std::size_t>& too_long) {
  batch.clear();
  too_long.clear();
  paused_ = false;
  if (fd_ < 0) {
    for (; next_input_ < inputs_.size(); ++next_input_) batch.push_back(inputs_[next_input_]);
    return !batch.empty();
  }
  bool& skipping = skipping_;
  while (batch.size() < most && failure_.empty()) {
    // A batch that holds lines goes out as soon as the stream would have to be waited for.
    if (!batch.empty() && !skipping && !Line_Waiting()) {
      paused_ = true;
      break;
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    if (newline == nullptr) {
      if (skipping || end_ - begin_ > kLongestLine) {  // drop what is held of the long line
        if (!skipping && Only_Nul(buffer_.data() + begin_, end_ - begin_)) {
          // An endless run of NUL bytes (/dev/zero) is no text at all, not a long line.
          Fail("cannot read " + name_ + ": more than " + std::to_string(kLongestLine >> 20) +
               " MiB of NUL bytes without a line end: the input is not text");
          break;
        }
        if (!skipping) {
          too_long.push_back(batch.size());
          batch.emplace_back();
          skipping = true;
        }
        bytes_read_ += end_ - begin_;
        begin_ = end_ = 0;
      }
      if (Fill()) continue;
      if (!failure_.empty()) break;
      // The end: a last line without its line feed.
      if (end_ > begin_ && !skipping) {
        bytes_read_ += end_ - begin_;
        std::string_view line(buffer_.data() + begin_, end_ - begin_);
        if (line.back() == '\r') line.remove_suffix(1);
        batch.emplace_back(line);
      }
      begin_ = end_ = 0;
      break;
    }
    const auto length = static_cast<std::size_t>(newline - start);
    bytes_read_ += length + 1;
    begin_ += length + 1;
    if (skipping) {
      skipping = false;
      continue;
    }
    if (length > kLongestLine) {
      too_long.push_back(batch.size());
      batch.emplace_back();
      continue;
    }
    std::string_view line(start, length);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    batch.emplace_back(line);
  }
  return !batch.empty();
}

}  // namespace qvcli
