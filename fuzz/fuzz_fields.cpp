// fuzz_fields: the field reader and the block counter on any UTF-16 text. Neither may fail;
// the reader's walk must end after at most one step per character, every position it answers
// lies after the last, and line breaks never change the count.
#include <cstddef>
#include <cstdint>
#include <string>

#include "coortext/coor_string.h"
#include "fuzz_input.h"

using qvfuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = qvfuzz::As_Text(data, size);

  std::int32_t position = 1;
  std::u16string field;
  std::size_t steps = 0;
  std::size_t joined = 0;  // characters of the fields read, plus one comma each
  while (position > 0) {
    const std::int32_t next = quorvantis::Next_Field(text, position, field);
    Check(next == -1 || next > position, "the reader moved backwards");
    Check(field.find(u',') == std::u16string::npos, "a field holds a comma");
    if (next > 0) Check(static_cast<std::size_t>(next) - 1 <= text.size(), "position past the end");
    if (static_cast<std::size_t>(position) <= text.size()) joined += field.size() + 1;
    Check(++steps <= text.size() + 1, "the walk does not end");
    position = next;
  }
  Check(joined <= text.size() + 1, "the fields hold more than the text");
  // Past the end the reader answers 0 and leaves the field as it is.
  const std::u16string last = field;
  Check(quorvantis::Next_Field(text, position, field) == 0 && field == last,
        "a read past the end changed the field");

  const std::int16_t count = quorvantis::Count_Blocks(text);
  Check(count >= 0, "negative block count");
  Check(count == quorvantis::Count_Blocks(quorvantis::Strip_Line_Breaks(text)),
        "line breaks changed the block count");
  return 0;
}
