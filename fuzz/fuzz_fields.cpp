// fuzz_fields: the field reader and the block counter on any UTF-16 text. Neither may fail;
// the reader's walk must end after at most one step per character, every position it answers
// lies after the last, passing over fields at once reads on as reading them one by one, and
// line breaks never change the count.
#include <cstddef>
#include <cstdint>
#include <string>

#include "coortext/coor_string.h"
#include "coortext/field_reader.h"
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

  for (std::size_t run = 1; run <= 5; ++run) {
    quorvantis::FieldReader plain(text);
    quorvantis::FieldReader skipping(text);
    while (!plain.Exhausted()) {
      for (std::size_t k = 0; k < run; ++k) plain.Next();
      skipping.Skip(run);
      Check(skipping.Position() == plain.Position(), "a skip ended elsewhere than the reads");
      Check(skipping.Next() == plain.Next(), "a skip left another field to read");
    }
  }
  // Without 16 bits' worth of text no comma can stand too far from the one before it.
  for (std::size_t run = 1; run <= 300 && text.size() < 32767; run += 299) {
    quorvantis::FieldReader taking(text);
    quorvantis::FieldReader skipping(text);
    for (bool more = true; more;) {
      for (std::size_t k = 0; k < run && more; ++k) more = taking.Take_Terminated().has_value();
      Check(skipping.Skip_Terminated(run) == more, "a terminated skip saw other fields");
      Check(!more || skipping.offset() == taking.offset(), "a terminated skip ended elsewhere");
    }
  }

  const std::int16_t count = quorvantis::Count_Blocks(text);
  Check(count >= 0, "negative block count");
  Check(count == quorvantis::Count_Blocks(quorvantis::Strip_Line_Breaks(text)),
        "line breaks changed the block count");
  return 0;
}
