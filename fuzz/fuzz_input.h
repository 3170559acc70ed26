// fuzz/fuzz_input.h: how the fuzz targets turn bytes into coordinate text, and what they
// allow to escape.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "coortext/utf.h"
#include "quorvantis/error.h"

namespace qvfuzz {

// Valid UTF-8 is read as such, so that the seeds stay readable text; anything else is read
// as little-endian UTF-16 code units, which reaches every unit (lone surrogates, NUL, line
// breaks) the C interface can pass in.
inline std::u16string As_Text(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    return quorvantis::Utf8_To_Utf16(bytes);
  } catch (const quorvantis::Error&) {
  }
  std::u16string units;
  units.reserve(size / 2);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return units;
}

// A broken promise: report it the way libFuzzer reports a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

}  // namespace qvfuzz
