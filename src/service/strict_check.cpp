// service/strict_check.cpp: the strict surfaces' check of a coordinate string. A string that
// passes is walked once by the block counter; only a refused one is walked again, field by
// field, to say where it breaks.
#include "service/strict_check.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "coortext/coor_string.h"
#include "coortext/text_rules.h"
#include "coortext/utf.h"
#include "quorvantis/error.h"

namespace quorvantis {
namespace {

[[noreturn]] void Refuse(const std::string& what) { throw Error(ErrorKind::InvalidArgument, what); }

bool Is_Blank(std::u16string_view text) {
  for (const char16_t c : text) {
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
  }
  return true;
}

// A field as the message shows it: quoted, shortened when long.
std::string Shown(std::u16string_view field) {
  constexpr std::size_t kLongest = 24;
  if (field.size() <= kLongest) return "\"" + Utf16_To_Utf8(field) + "\"";
  return "\"" + Utf16_To_Utf8(field.substr(0, kLongest)) + "…\"";
}

// The separator a text uses in place of ",", when it holds no comma at all.
void Refuse_Without_Commas(std::u16string_view text) {
  struct Separator {
    char16_t unit;
    const char* name;
  };
  static constexpr Separator kLookalikes[] = {{u'\uFF0C', "full-width commas \"，\" (U+FF0C)"},
                                              {u'\u3001', "ideographic commas \"、\""},
                                              {u';', "semicolons"},
                                              {u'\uFF1B', "full-width semicolons \"；\""},
                                              {u'\t', "tabs"},
                                              {u' ', "spaces"}};
  for (const Separator& s : kLookalikes) {
    if (text.find(s.unit) != std::u16string_view::npos) {
      Refuse(std::string("not a coordinate string: its fields are separated by ") + s.name +
             "; they must be separated by ASCII commas \",\"");
    }
  }
  Refuse("not a coordinate string: " + Shown(text) + " holds no comma-separated fields");
}

// The fields of a text, one at a time, counted from 1; the last may lack its comma.
class FieldWalk {
 public:
  explicit FieldWalk(std::u16string_view text) : text_(text) {}
  // The next field, or false when the text has ended.
  bool Next(std::u16string_view& field) {
    if (at_ > text_.size() || (at_ == text_.size() && terminated_)) return false;
    const std::size_t comma = text_.find(u',', at_);
    terminated_ = comma != std::u16string_view::npos;
    const std::size_t end = terminated_ ? comma : text_.size();
    field = text_.substr(at_, end - at_);
    at_ = end + 1;
    ++number_;
    return true;
  }
  [[nodiscard]] std::size_t Number() const { return number_; }

 private:
  std::u16string_view text_;
  std::size_t at_ = 0;
  std::size_t number_ = 0;
  bool terminated_ = true;
};

std::string Where(std::size_t field, int block) {
  return "field " + std::to_string(field) + " (block " + std::to_string(block) + ")";
}

// A count field read strictly: a whole number in 16 bits.
std::int16_t Strict_Count(std::u16string_view field, const std::string& what,
                          const std::string& where) {
  if (!Is_Numeric_Text(field))
    Refuse(where + ": " + what + " " + Shown(field) + " is not a number");
  const double value = Text_To_Number(field);
  if (value != static_cast<double>(static_cast<std::int64_t>(value)) || value < -32768 ||
      value > 32767) {
    Refuse(where + ": " + what + " " + Shown(field) + " is not a whole number of 16 bits");
  }
  return static_cast<std::int16_t>(value);
}

// Says where a string the block counter refused breaks.
[[noreturn]] void Diagnose(std::u16string_view text) {
  if (text.find(u',') == std::u16string_view::npos) Refuse_Without_Commas(text);
  FieldWalk walk(text);
  std::u16string_view field;
  walk.Next(field);
  Strict_Count(field, "block count", "field 1");
  for (int block = 1;; ++block) {
    if (!walk.Next(field)) break;
    const std::size_t count_at = walk.Number();
    const std::int16_t points = Strict_Count(field, "point count", Where(count_at, block));
    if (points <= 0) {
      Refuse(Where(count_at, block) + ": point count " + std::to_string(points) +
             " (a block needs points)");
    }
    const std::size_t fields = kFieldsPerPoint * static_cast<std::size_t>(points) + kTrailerFields;
    for (std::size_t i = 0; i < fields; ++i) {
      if (!walk.Next(field)) {
        Refuse("not a complete coordinate string: block " + std::to_string(block) +
               " (from field " + std::to_string(count_at) + ") has " + std::to_string(points) +
               " points and needs " + std::to_string(fields) +
               " fields after its point count; the text ends after " + std::to_string(i));
      }
    }
  }
  Refuse("not a complete coordinate string (its fields, counts or positions do not fit 16 bits)");
}

bool Has_Break(std::u16string_view field) {
  for (const char16_t c : field) {
    if (c == u'\r' || c == u'\n') return true;
  }
  return false;
}

// The block count must be the number of blocks, and the first block a figure.
void Check_Leading_Fields(std::u16string_view count_field, std::u16string_view points_field,
                          std::int16_t blocks) {
  const std::u16string_view count = Trim_Blanks(count_field);
  if (!Is_Numeric_Text(count) || Count_16(count, "block count") != blocks) {
    Refuse("field 1: the block count " + Shown(count_field) + " disagrees with the " +
           std::to_string(blocks) + (blocks == 1 ? " block that follows" : " blocks that follow"));
  }
  const double points = Text_To_Number(Trim_Blanks(points_field));
  if (points < kFewestPointsOfAFigure) {
    Refuse("field 2 (block 1): the first block has " +
           std::to_string(points > 0 ? static_cast<int>(points) : 0) +
           " points and needs at least 3 (" + Utf16_To_Utf8(kNotClosedMessage) +
           " the figure is not closed)");
  }
}

std::int16_t Check_Leading_Fields(std::u16string_view text, std::int16_t blocks) {
  std::u16string_view count_field;
  std::u16string_view points_field;
  Next_Field(text, Next_Field(text, 1, count_field), points_field);
  Check_Leading_Fields(count_field, points_field, blocks);
  return blocks;
}

}  // namespace

std::int16_t Require_Measurable(std::u16string_view coor_str) {
  const std::int16_t blocks = Count_Blocks(coor_str);  // line breaks ignored
  if (blocks <= 0) {
    if (Is_Blank(coor_str)) Refuse("blank line: no coordinate string");
    Diagnose(Strip_Line_Breaks(coor_str));
  }
  std::u16string_view count_field;
  std::u16string_view points_field;
  const std::int32_t at = Next_Field(coor_str, 1, count_field);
  Next_Field(coor_str, at, points_field);
  if (Has_Break(count_field) || Has_Break(points_field)) {
    // Line breaks are not part of the grammar: the fields are read without them.
    const std::u16string stripped = Strip_Line_Breaks(coor_str);
    return Check_Leading_Fields(stripped, blocks);
  }
  Check_Leading_Fields(count_field, points_field, blocks);
  return blocks;
}

}  // namespace quorvantis
