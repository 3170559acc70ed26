// Coordinate strings for tests, written field by field.
#pragma once
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace quorvantis::testing {

// A plane block: corners as (X northing, easting) in metres within one zone.
struct PlaneBlock {
  std::vector<std::pair<double, double>> corners;
  std::string sign = "1";
  int zone = 38;
};

inline std::string Two_Decimals(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// "n,1,X,Y,...,0,0,0,sign": the block's own fields, without a comma after the sign.
inline std::string Block_Text(const PlaneBlock& block) {
  std::string s = std::to_string(block.corners.size());
  int number = 1;
  for (const auto& [x, easting] : block.corners) {
    s += "," + std::to_string(number++) + "," + Two_Decimals(x) + "," +
         Two_Decimals(block.zone * 1e6 + easting);
  }
  return s + ",0,0,0," + block.sign;
}

// Block count field, then the blocks; every field terminated unless `final_comma` is false.
inline std::string Coor_Str(const std::vector<PlaneBlock>& blocks, std::string count_field = "",
                            bool final_comma = true) {
  std::string s = count_field.empty() ? std::to_string(blocks.size()) : count_field;
  for (const PlaneBlock& block : blocks) s += "," + Block_Text(block);
  return final_comma ? s + "," : s;
}

// An axis-aligned rectangle with its south-west corner at (x, easting).
inline PlaneBlock Rectangle(double x, double easting, double dx, double de, std::string sign = "1",
                            int zone = 38) {
  return {{{x, easting}, {x, easting + de}, {x + dx, easting + de}, {x + dx, easting}},
          std::move(sign),
          zone};
}

}  // namespace quorvantis::testing
