// cli/area_output.cpp: one line's result, as text or JSON.
#include "area_output.h"

#include <charconv>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace qvcli {
namespace {

std::string Shortest_Text(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The area on the ellipsoid beside the registry's, and how far the registry's lies above it
// (in m², and in parts per million of the area on the ellipsoid).
void Add_True_Area(nlohmann::json& object, double registry_km2, double true_km2) {
  object["true_area_km2"] = true_km2;
  object["difference_m2"] = (registry_km2 - true_km2) * 1e6;
  object["difference_ppm"] =
      true_km2 != 0 ? nlohmann::json((registry_km2 - true_km2) / true_km2 * 1e6) : nlohmann::json();
}

}  // namespace

void Print_Result(const quorvantis::BatchResult& result, long line_number, bool json,
                  const std::optional<std::string>& id) {
  if (json) {
    nlohmann::json object;
    object["line"] = line_number;
    if (id) object["id"] = *id;
    if (result.km2) {
      object["area_km2"] = *result.km2;
      if (result.true_km2) Add_True_Area(object, *result.km2, *result.true_km2);
    } else {
      object["error"] = result.error;
    }
    std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  } else if (result.km2) {
    if (id) std::cout << *id << '\t';
    std::cout << Shortest_Text(*result.km2);
    if (result.true_km2) std::cout << ' ' << Shortest_Text(*result.true_km2);
    std::cout << '\n';
  } else {
    if (id) std::cout << *id << '\t';
    std::cout << "error: " << result.error << '\n';
  }
  if (!result.km2) std::cerr << "line " << line_number << ": error: " << result.error << '\n';
}

}  // namespace qvcli
