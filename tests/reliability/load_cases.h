// The requests of the load runs (the concurrency test and the measured load program): a
// plain square, a square with an excluded triangle, a region across two zones, a geographic
// region, an open figure and an overflow.
#pragma once
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "quorvantis/areaclass.h"
#include "reliability/reliability_support.h"

namespace quorvantis::testing {

struct Load_Case {
  std::string utf8;
  std::string cli_line;  // what the tool prints for it
};

struct Load_Answer {
  std::optional<double> km2;
  std::string error;
  bool operator==(const Load_Answer&) const = default;
};

inline std::vector<Load_Case> Load_Cases() {
  const std::string across =
      "2,4,1,3400000.00,39500000.00,2,3400000.00,39501000.00,3,3401000.00,39501000.00,"
      "4,3401000.00,39500000.00,0,0,0,1,4,1,3400000.00,40500000.00,2,3400000.00,40501000.00,"
      "3,3401000.00,40501000.00,4,3401000.00,40500000.00,0,0,0,1,";
  const std::string geographic =
      "1,4,1,116.3000,39.3000,2,116.31305,39.3000,3,116.31305,39.3100,4,116.3000,39.3100,"
      "0,0,0,1,";
  return {
      {kSquare, "1"},
      {"2," + kSquareBlock + "1," + kTriangleBlock + "-1,", "0.995"},
      {across, ""},
      {geographic, ""},
      {"1,2,1,3400000,38500000,2,3400000,38501000,0,0,0,1,", "0"},
      {"1,40000,0,0,0,1,", "error: point count 40000 does not fit a 16-bit integer"},
  };
}

inline Load_Answer Answer(areaclass& service, const Load_Case& c) {
  Load_Answer answer;
  try {
    std::u16string text = from_utf8(c.utf8);
    answer.km2 = service.Area_Calculate_CK(text);
  } catch (const Error& e) {
    answer.error = e.what();
  }
  return answer;
}

// The shortest text that reads back as `value`, as the tool prints areas.
inline std::string Shortest(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// Every case once on this thread; the tool's lines that the cases leave open are filled in
// from these answers.
inline std::vector<Load_Answer> Answer_All(std::vector<Load_Case>& cases) {
  areaclass service;
  std::vector<Load_Answer> answers;
  for (Load_Case& c : cases) {
    answers.push_back(Answer(service, c));
    if (c.cli_line.empty() && answers.back().km2) c.cli_line = Shortest(*answers.back().km2);
  }
  return answers;
}

}  // namespace quorvantis::testing
