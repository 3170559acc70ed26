// cli/check_command.cpp: `quorvantis check`.
#include "check_command.h"

#include <exception>
#include <iostream>

#include "quorvantis/areaclass.h"

namespace qvcli {

int Run_Check(const std::vector<std::string>& inputs) {
  int status = 0;
  for (const std::string& input : inputs) {
    try {
      const int blocks = quorvantis::count_blocks(quorvantis::from_utf8(input));
      if (blocks > 0) {
        std::cout << "blocks: " << blocks << '\n';
      } else {
        std::cout << "malformed: not a complete coordinate string\n";
        status = 1;
      }
    } catch (const std::exception& e) {
      std::cout << "error: " << e.what() << '\n';
      status = 1;
    }
  }
  return status;
}

}  // namespace qvcli
