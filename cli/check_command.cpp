// cli/check_command.cpp: `quorvantis check`.
#include "check_command.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "area_output.h"
#include "line_input.h"
#include "quorvantis/areaclass.h"

namespace qvcli {

int Run_Check(const std::vector<std::string>& inputs, const std::string& file) {
  LineInput input(inputs, file);
  if (!input.Open()) {
    std::cerr << "quorvantis: " << input.Failure() << '\n';
    return 2;
  }
  CheckedOutput out(STDOUT_FILENO);
  int status = 0;
  std::vector<std::string> batch;
  std::vector<std::size_t> too_long;
  while (input.Read_Batch(batch, 1024, too_long)) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      std::string& text = out.Text();
      try {
        if (std::binary_search(too_long.begin(), too_long.end(), i)) {
          throw std::length_error("the line is longer than " + std::to_string(kLongestLine >> 20) +
                                  " MiB; it was not read");
        }
        const std::u16string coor_str = quorvantis::from_utf8(batch[i]);
        quorvantis::check_coor_str(coor_str);
        text += "blocks: " + std::to_string(quorvantis::count_blocks(coor_str)) + "\n";
      } catch (const std::exception& e) {
        text += std::string("malformed: ") + e.what() + "\n";
        status = 1;
      }
      out.Write_When_Large();
    }
    out.Flush();
  }
  out.Flush();
  if (out.Failed()) {
    std::cerr << "quorvantis: cannot write standard output: " << out.Failure() << '\n';
    return 2;
  }
  if (!input.Failure().empty()) {
    std::cerr << "quorvantis: " << input.Failure() << '\n';
    return 2;
  }
  return status;
}

}  // namespace qvcli
