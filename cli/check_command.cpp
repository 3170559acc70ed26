// cli/check_command.cpp: `quorvantis check`.
#include "check_command.h"

#include <exception>
#include <iostream>

#include "quorvantis/areaclass.h"

namespace qvcli {

int Run_Check(const CheckOptions& options) {
  RecordInput input(options.inputs, options.file, options.table);
  if (!input.Open()) {
    std::cerr << "quorvantis check: " << input.Error() << '\n';
    return 2;
  }
  int status = 0;
  std::vector<std::string> batch;
  std::size_t index = 0;
  while (input.Read_Batch(batch, 1024)) {
    for (const std::string& text : batch) {
      const RecordMeta& record = input.Meta(index);
      if (record.id) std::cout << *record.id << '\t';
      try {
        if (const std::string& problem = input.Row_Error(index); !problem.empty()) {
          std::cout << "error: line " << record.line << ": " << problem << '\n';
          status = 1;
        } else if (const int blocks = quorvantis::count_blocks(quorvantis::from_utf8(text));
                   blocks > 0) {
          std::cout << "blocks: " << blocks << '\n';
        } else {
          std::cout << "malformed: not a complete coordinate string\n";
          status = 1;
        }
      } catch (const std::exception& e) {
        std::cout << "error: " << e.what() << '\n';
        status = 1;
      }
      ++index;
    }
    input.Forget_Before(index);
  }
  return status;
}

}  // namespace qvcli
