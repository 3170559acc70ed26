// fuzz_dms: the angle decoder and the lenient number reader on any field text. The decoder
// answers a finite number or fails with the product's own error; the number reader agrees
// with the C library's strtod on every text made of number characters.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "coortext/coor_string.h"
#include "coortext/text_rules.h"
#include "fuzz_input.h"

using qvfuzz::Check;

namespace {

bool Only_Number_Characters(const std::u16string& text) {
  for (const char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'e' || c == u'E' || c == u'+' ||
          c == u'-')) {
      return false;
    }
  }
  return true;
}

// strtod reads the same grammar (sign, digits, point, exponent) from the start of the text;
// it also takes "inf", "nan" and hexadecimal forms, which these characters cannot spell.
void Compare_With_Strtod(const std::u16string& text) {
  const std::string ascii(text.begin(), text.end());
  errno = 0;
  const double expected = std::strtod(ascii.c_str(), nullptr);
  const bool overflow = errno == ERANGE && std::isinf(expected);
  const bool underflow = errno == ERANGE && !overflow;
  try {
    const double value = quorvantis::Text_To_Number(text);
    Check(!overflow, "a number too large for a double was read");
    if (!underflow) Check(value == expected, "Text_To_Number differs from strtod");
  } catch (const quorvantis::Error& e) {
    Check(overflow && e.kind() == quorvantis::ErrorKind::FloatingPoint,
          "Text_To_Number failed on a number strtod reads");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::setlocale(LC_ALL, "C");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = qvfuzz::As_Text(data, size);
  if (Only_Number_Characters(text)) Compare_With_Strtod(text);

  std::u16string angle = text;
  try {
    const double degrees = quorvantis::Dms_To_Degrees(angle);
    Check(std::isfinite(degrees), "an angle decoded to a value that is not finite");
  } catch (const quorvantis::Error& e) {
    Check(e.kind() == quorvantis::ErrorKind::Overflow ||
              e.kind() == quorvantis::ErrorKind::FloatingPoint,
          "the angle decoder failed with an unexpected kind of error");
  }
  return 0;
}
