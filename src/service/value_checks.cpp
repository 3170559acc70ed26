// service/value_checks.cpp: the value checks of a region, for the library's clients.
#include "quorvantis/value_checks.h"

#include "evaluation/value_checks.h"

namespace quorvantis {

std::vector<ValueProblem> check_region_values(const std::u16string& coor_str) {
  return Region_Value_Problems(coor_str);
}

void require_region_values(const std::u16string& coor_str) {
  const std::vector<ValueProblem> problems = Region_Value_Problems(coor_str);
  if (!problems.empty()) Throw_Value_Problems(problems);
}

}  // namespace quorvantis
