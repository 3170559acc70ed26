// cli/line_input.cpp: the lines `quorvantis area` reads.
#include "line_input.h"

#include <iostream>
#include <utility>

namespace qvcli {

LineInput::LineInput(const std::vector<std::string>& inputs, const std::string& file)
    : inputs_(inputs), file_name_(file) {}

bool LineInput::Open() {
  const bool from_stdin =
      file_name_ == "-" || (file_name_.empty() && inputs_.size() == 1 && inputs_[0] == "-");
  if (from_stdin) {
    in_ = &std::cin;
  } else if (!file_name_.empty()) {
    file_.open(file_name_, std::ios::binary);
    if (!file_) return false;
    file_.seekg(0, std::ios::end);
    total_bytes_ = static_cast<std::uintmax_t>(file_.tellg());
    file_.seekg(0);
    in_ = &file_;
  }
  return true;
}

bool LineInput::Read_Batch(std::vector<std::string>& batch, std::size_t most) {
  batch.clear();
  if (in_ == nullptr) {
    for (; next_input_ < inputs_.size(); ++next_input_) batch.push_back(inputs_[next_input_]);
  } else {
    while (batch.size() < most && std::getline(*in_, line_)) {
      bytes_read_ += line_.size() + 1;
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      batch.push_back(std::move(line_));
    }
  }
  return !batch.empty();
}

}  // namespace qvcli
