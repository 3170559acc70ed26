// A C++ program of a user's own, against an installed quorvantis: prints the worked
// example's area in km², through the strict call and through the class.
#include <quorvantis/areaclass.h>

#include <iostream>
#include <string_view>

int main() {
  constexpr std::string_view kSquare =
      "1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,"
      "3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,";
  try {
    quorvantis::areaclass area;
    if (area.Area_Calculate_CK(kSquare) != quorvantis::area_km2(kSquare)) return 1;
    std::cout << quorvantis::area_km2(kSquare) << '\n';
  } catch (const quorvantis::Error& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
  return 0;
}
