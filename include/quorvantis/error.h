// quorvantis/error.h: the one exception type the library throws.
#pragma once
#include <stdexcept>
#include <string>

#include "quorvantis/export.h"

namespace quorvantis {

/// What went wrong, coarsely; the message says exactly what and where.
enum class ErrorKind {
  Overflow,         ///< a count, sign, index or counter does not fit its 16- or 32-bit integer
  FloatingPoint,    ///< a sum, difference or number read is infinite or not a number
  Engine,           ///< the spatial engine failed (missing workspace, bad index, ...)
  InvalidArgument,  ///< bad input at an interface edge (invalid UTF-8, null pointer, ...)
  WrongThread,      ///< an object was used on a thread other than the one that created it
};

/// A failure of the library: a kind and a message naming the value and the place,
/// e.g. "point count 40000 does not fit a 16-bit integer".
class QV_API Error : public std::runtime_error {
 public:
  Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] ErrorKind kind() const noexcept { return kind_; }

 private:
  ErrorKind kind_;
};

}  // namespace quorvantis
