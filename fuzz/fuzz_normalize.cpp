// fuzz_normalize: the normalization of any coordinate text. It answers "" (a first block of
// fewer than three points), "1" (nothing to re-project) or a rebuilt string whose every
// field ends with a comma, or fails with the product's own error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "projection/projection.h"
#include "quorvantis/areaclass.h"

using qvfuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorvantis::set_message_handler([](const std::u16string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = qvfuzz::As_Text(data, size);
  try {
    const std::u16string normalized = quorvantis::Normalize_Coor_Str(text);
    Check(normalized.empty() || normalized == u"1" || normalized.back() == u',',
          "a rebuilt string does not end with a comma");
  } catch (const quorvantis::Error&) {
  }
  return 0;
}
