// cli/check_command.cpp: `quorvantis check`.
#include "check_command.h"

#include <unistd.h>

#include <exception>
#include <iostream>

#include "area_output.h"
#include "quorvantis/areaclass.h"
#include "records.h"

namespace qvcli {

int Run_Check(const CheckOptions& options) {
  RecordInput input(options.inputs, options.file, options.table);
  if (!input.Open()) {
    std::cerr << "quorvantis: " << input.Failure() << '\n';
    return 2;
  }
  CheckedOutput out(STDOUT_FILENO);
  int status = 0;
  std::vector<std::string> batch;
  // Counts records over all batches, because Meta, Row_Error and Forget_Before take a record's
  // place in the whole input, not in the batch.
  std::size_t index = 0;
  while (input.Read_Batch(batch, 1024)) {
    for (const std::string& line : batch) {
      std::string& text = out.Text();
      const RecordMeta& record = input.Meta(index);
      if (record.id) {
        text += *record.id;
        text += '\t';
      }
      // A row the reader already rejected is not checked as a coordinate string; the reader's
      // reason becomes the record's answer.
      if (const std::string& problem = input.Row_Error(index); !problem.empty()) {
        // A table's row is named by its line: the output counts records, not lines.
        text += "malformed: ";
        if (input.Is_Table()) {
          text += "line " + std::to_string(record.line) + ": ";
        }
        text += problem + "\n";
        status = 1;
      } else {
        try {
          const std::u16string coor_str = quorvantis::from_utf8(line);
          // Throws for a string that is not measurable, so blocks are counted only in one that
          // passed; the catch turns the exception into this record's line and the run goes on.
          quorvantis::check_coor_str(coor_str);
          text += "blocks: " + std::to_string(quorvantis::count_blocks(coor_str)) + "\n";
        } catch (const std::exception& e) {
          text += std::string("malformed: ") + e.what() + "\n";
          status = 1;
        }
      }
      ++index;
      out.Write_When_Large();
    }
    input.Forget_Before(index);
    out.Flush();
  }
  out.Flush();
  // Needs the flush before it: a failed write or read then turns 0 or 1 into 2.
  return Run_Status(out, input.Failure(), status);
}

}  // namespace qvcli
