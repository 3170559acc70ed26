// orientation.h: the orientation of three points, when floating point can certify its sign.
#pragma once

#include <cmath>
#include <limits>

#include "mapengine/mapengine.h"

namespace mapengine::detail {

// Sign of the orientation of (a, b, c) when floating point can certify it, else 0. The
// error bound is Shewchuk's for the plain determinant (orient2d, bound A).
inline int Certain_Orientation(Point a, Point b, Point c) noexcept {
  constexpr double eps = std::numeric_limits<double>::epsilon() / 2;
  constexpr double bound = (3.0 + 16.0 * eps) * eps;
  const double left = (a.x - c.x) * (b.y - c.y);
  const double right = (a.y - c.y) * (b.x - c.x);
  const double det = left - right;
  const double limit = bound * (std::fabs(left) + std::fabs(right));
  if (det > limit) return 1;
  if (-det > limit) return -1;
  return 0;
}

}  // namespace mapengine::detail
