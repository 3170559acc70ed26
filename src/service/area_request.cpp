// service/area_request.cpp: the area request.
#include "service/area_request.h"

#include "coortext/coor_string.h"
#include "evaluation/evaluation.h"

namespace quorvantis {

double Area_Calculate_CK(const std::u16string& Coor_Str) {
  constexpr double kSquareMetresPerKm2 = 1000000;
  const std::int16_t count = Count_Blocks(Coor_Str);
  std::u16string candidate;
  if (count > 1) candidate = Order_Blocks_Desc(Coor_Str);
  if (candidate.empty()) candidate = Coor_Str;
  double best = Blocks_Area(std::move(candidate)) / kSquareMetresPerKm2;
  if (count > 1) {
    // Strict comparisons: on a tie the earlier measurement stays.
    double value = Blocks_Area(Order_Blocks_Alt(Coor_Str)) / kSquareMetresPerKm2;
    if (value > best) best = value;
    value = Blocks_Area(Coor_Str) / kSquareMetresPerKm2;
    if (value > best) best = value;
  }
  return best;
}

}  // namespace quorvantis
