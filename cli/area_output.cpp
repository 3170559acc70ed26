// cli/area_output.cpp: one line's result, as text or JSON, and the checked output.
#include "area_output.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

namespace qvcli {
namespace {

// to_chars without a precision gives the shortest digits that parse back to the same double,
// whatever the locale; it writes no terminator, so the text ends at result.ptr.
void Append_Shortest(double value, std::string& out) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// The area on the ellipsoid beside the registry's, and how far the registry's lies above it
// (in m², and in parts per million of the area on the ellipsoid).
void Add_True_Area(nlohmann::json& object, double registry_km2, double true_km2) {
  // 2.001 km² in the registry over 2 km² on the ellipsoid gives 1000 m² and 500 ppm; an ellipsoid
  // area of zero gives null for the ppm instead of a division by zero.
  object["true_area_km2"] = true_km2;
  object["difference_m2"] = (registry_km2 - true_km2) * 1e6;
  object["difference_ppm"] =
      true_km2 != 0 ? nlohmann::json((registry_km2 - true_km2) / true_km2 * 1e6) : nlohmann::json();
}

}  // namespace

std::string Result_Json(const quorvantis::BatchResult& result, long line_number,
                        const std::optional<std::string>& id) {
  nlohmann::json object;
  object["line"] = line_number;
  if (id) object["id"] = *id;
  if (result.km2) {
    object["area_km2"] = *result.km2;
    if (result.true_km2) Add_True_Area(object, *result.km2, *result.true_km2);
  } else {
    object["error"] = result.error;
  }
  // Compact, on one line. Bytes that are not UTF-8 in the identifier or the error become the
  // replacement character; with the default handler dump would throw on them.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Format_Result(const quorvantis::BatchResult& result, long line_number, bool json,
                   const std::optional<std::string>& id, std::string& out) {
  if (json) {
    out += Result_Json(result, line_number, id);
    out += '\n';
    return;
  }
  if (id) {
    out += *id;
    out += '\t';
  }
  if (result.km2) {
    Append_Shortest(*result.km2, out);
    if (result.true_km2) {
      out += ' ';
      Append_Shortest(*result.true_km2, out);
    }
  } else {
    out += "error: ";
    out += result.error;
  }
  out += '\n';
}

// write may take only part of the text, so the loop goes on from `done`, and an interrupted call
// is tried again. The text is dropped even after a failure, so later output does not pile up in
// memory.
void CheckedOutput::Flush() {
  std::size_t done = 0;
  while (failure_.empty() && done < text_.size()) {
    const ssize_t wrote = write(fd_, text_.data() + done, text_.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno != EINTR) {
      failure_ = std::strerror(errno);
    }
  }
  text_.clear();
}

// Sees only the writes already tried, so callers flush first; a failed write is told before a
// failed read.
int Run_Status(const CheckedOutput& out, const std::string& input_failure, int status) {
  if (out.Failed()) {
    std::cerr << "quorvantis: cannot write standard output: " << out.Failure() << '\n';
    return 2;
  }
  if (!input_failure.empty()) {
    std::cerr << "quorvantis: " << input_failure << '\n';
    return 2;
  }
  return status;
}

}  // namespace qvcli
