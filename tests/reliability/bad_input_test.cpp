// Hostile and malformed coordinate strings through every surface — the C++ class, the C
// interface (UTF-8 and UTF-16) and the command-line tool: each gives its stated area or its
// stated error, never a crash, a hang or a different answer on another surface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/quorvantis.h"
#include "reliability/reliability_support.h"
#include "support/temp_workspace.h"

namespace quorvantis::testing {
namespace {

using ::testing::HasSubstr;

struct Expected {
  std::optional<double> km2;  // the area, or an error:
  ErrorKind kind = ErrorKind::Engine;
  std::string error;  // part of its description
  int messages = 0;   // "坐标数据存在不闭合图形!" shown this often
};

Expected Area(double km2, int messages = 0) { return {km2, ErrorKind::Engine, "", messages}; }
Expected Fails(ErrorKind kind, std::string part) { return {std::nullopt, kind, std::move(part)}; }

struct Case {
  std::string what;
  std::string utf8;  // the coordinate string as UTF-8 bytes (invalid ones included)
  Expected expected;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Areas are exact: a 1 km square (1e6 m²) and a 5000 m² triangle on a 0.1 mm grid.
constexpr double kTolerance_km2 = 1e-12;
const std::string kNul(1, '\0');

std::vector<Case> Cases() {
  const std::string sq = kSquareBlock;  // "4,1,...,0,0,0," without its sign
  return {
      {"the worked example", kSquare, Area(1)},
      // 16-bit limits of counts and counters.
      {"a point count of 32767 steps the point counter past 32767", "1,32767,0,0,0,1,",
       Fails(ErrorKind::Overflow, "point counter 32768 does not fit a 16-bit integer")},
      {"a point count of 32768", "1,32768,0,0,0,1,",
       Fails(ErrorKind::Overflow, "point count 32768 does not fit a 16-bit integer")},
      {"a block count of 32768", "32768," + sq + "1,",
       Fails(ErrorKind::Overflow, "block count 32768 does not fit a 16-bit integer")},
      {"a block count of 32767 steps the block counter past 32767", "32767," + sq + "1,",
       Fails(ErrorKind::Overflow, "block counter 32768 does not fit a 16-bit integer")},
      // Negative and fractional counts.
      {"a negative block count", "-1," + sq + "1,",
       Fails(ErrorKind::InvalidArgument, "block count -1 is negative")},
      {"a negative point count: a block without points", "1,-2,0,0,0,1,", Area(0, 1)},
      {"a point count of 3.5 reads as 4", "1,3.5" + sq.substr(1) + "1,", Area(1)},
      {"a point count of 2.5 reads as 2: an open figure",
       "1,2.5,1,3400000,38500000,2,3400000,38501000,0,0,0,1,", Area(0, 1)},
      {"a block count of 0.5 reads as 0: the first block is still measured", "0.5," + sq + "1,",
       Area(1)},
      // Block counts far beyond the blocks present: the readers see the last field again.
      {"30000 blocks of which one is present; the others 38 points at one place",
       "30000," + sq + "38,", Area(1)},
      {"13000 blocks and nothing else", "13000,", Area(0)},
      // Numbers beyond the double range.
      {"coordinates of 1e308 leave the layer's grid",
       "1,4,1,1e308,38500000,2,1e308,38501000,3,-1e308,38501000,4,-1e308,38500000,0,0,0,1,",
       Fails(ErrorKind::Engine, "is not a finite number")},
      {"a square of 2e300 m sides has no finite area",
       "1,4,1,1e300,381e300,2,1e300,38-1e300,3,-1e300,38-1e300,4,-1e300,381e300,0,0,0,1,",
       Fails(ErrorKind::FloatingPoint, "sum of block areas is inf, not a finite number")},
      {"an easting of 5e308",
       "1,4,1,3400000,38500000,2,3400000,385e308,3,3401000,38501000,"
       "4,3401000,38500000,0,0,0,1,",
       Fails(ErrorKind::FloatingPoint, "too large for a double")},
      // Empty and blank.
      {"empty text", "", Area(0)},
      {"blank text", "   ", Area(0)},
      {"empty fields: a point count of 0", "1,,,,,,,,,,,,,,,,,,", Area(0, 1)},
      {"blanks after the last block", kSquare + "   ", Area(1)},
      // 100 000 characters.
      {"a block sign of 100 000 digits", "1," + sq + "1" + std::string(99999, '0') + ",",
       Fails(ErrorKind::FloatingPoint, "too large for a double")},
      {"a trailer field of 100 000 letters",
       "1," + sq.substr(0, sq.size() - 6) + std::string(100000, 'x') + ",0,0,1,", Area(1)},
      {"100 000 blanks", std::string(100000, ' '), Area(0)},
      {"1200 copies of one triangle unite to one", "1200," + Repeat(kTriangleBlock + "1,", 1200),
       Area(0.005)},
      // Characters outside the Basic Multilingual Plane (surrogate pairs in UTF-16).
      {"a sign followed by a map emoji is no number: the triangle is not cut out",
       "2," + sq + "1," + kTriangleBlock + "-1\U0001F5FA,", Area(1, 1)},
      {"an emoji after each X ends its number",
       "1,4,1,3400000.00\U0001F5FA,38500000.00,2,3400000.00\U0001F5FA,38501000.00,"
       "3,3401000.00\U0001F5FA,38501000.00,4,3401000.00\U0001F5FA,38500000.00,0,0,0,1,",
       Area(1)},
      // NUL characters end a number like any other character.
      {"NUL after each X",
       "1,4,1,3400000.00" + kNul + ",38500000.00,2,3400000.00" + kNul + ",38501000.00,3," +
           "3401000.00" + kNul + ",38501000.00,4,3401000.00" + kNul + ",38500000.00,0,0,0,1,",
       Area(1)},
      {"NUL as the block sign: not a number, nothing cut out",
       "2," + sq + "1," + kTriangleBlock + kNul + ",", Area(1, 1)},
      // Invalid UTF-8 (only the C interface and the tool take bytes).
      {"a stray continuation byte", "1," + sq + "\xff,",
       Fails(ErrorKind::InvalidArgument, "invalid UTF-8 at byte offset 110")},
      {"an overlong slash", "\xc0\xaf" + kSquare,
       Fails(ErrorKind::InvalidArgument, "invalid UTF-8 at byte offset 0")},
      {"an encoded surrogate", "1,4\xed\xa0\x80" + sq.substr(1) + "1,",
       Fails(ErrorKind::InvalidArgument, "invalid UTF-8 at byte offset 3")},
      // Line breaks inside fields: removed inside numbers, an end of the number otherwise.
      {"a line feed inside a northing",
       "1,4,1,3400\n000.00,38500000.00,2,3400000.00,38501000.00,3,3401000.00,38501000.00,"
       "4,3401000.00,38500000.00,0,0,0,1,",
       Area(1)},
      {"CR LF after every coordinate",
       "1,4,1,3400000.00\r\n,38500000.00\r\n,2,3400000.00\r\n,"
       "38501000.00\r\n,3,3401000.00\r\n,38501000.00\r\n,4,"
       "3401000.00\r\n,38500000.00\r\n,0,0,0,1,",
       Area(1)},
  };
}

bool Valid_Utf8(const std::string& bytes) {
  try {
    (void)from_utf8(bytes);
    return true;
  } catch (const Error&) {
    return false;
  }
}

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { workspace_ = new TempWorkspace(); }
  static void TearDownTestSuite() {
    delete workspace_;
    workspace_ = nullptr;
  }
  void SetUp() override {
    messages_ = 0;
    previous_ = set_message_handler([](const std::u16string&) { ++messages_; });
  }
  void TearDown() override { set_message_handler(previous_); }

  static TempWorkspace* workspace_;
  static int messages_;
  MessageHandler previous_;
};
TempWorkspace* BadInput::workspace_ = nullptr;
int BadInput::messages_ = 0;

TEST_F(BadInput, TheCppClassGivesEachCaseItsAreaOrError) {
  areaclass service;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    messages_ = 0;
    if (!Valid_Utf8(c.utf8)) {
      try {
        (void)from_utf8(c.utf8);
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), c.expected.kind);
        EXPECT_THAT(e.what(), HasSubstr(c.expected.error));
      }
      continue;
    }
    std::u16string text = from_utf8(c.utf8);
    const std::u16string before = text;
    try {
      const double km2 = service.Area_Calculate_CK(text);
      ASSERT_TRUE(c.expected.km2.has_value()) << "answered " << km2;
      EXPECT_NEAR(km2, *c.expected.km2, kTolerance_km2);
      EXPECT_EQ(messages_, c.expected.messages);
    } catch (const Error& e) {
      ASSERT_FALSE(c.expected.km2.has_value()) << "failed: " << e.what();
      EXPECT_EQ(e.kind(), c.expected.kind) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(c.expected.error));
    }
    EXPECT_EQ(text, before);
  }
}

void Count_Message(const char* message, void* count) {
  EXPECT_STREQ(message, "坐标数据存在不闭合图形!");
  ++*static_cast<int*>(count);
}

qv_status Status_For(ErrorKind kind) {
  return kind == ErrorKind::InvalidArgument ? QV_BAD_ARGUMENT : QV_FAILED;
}

TEST_F(BadInput, TheCInterfaceGivesTheSameAnswersInUtf8AndUtf16) {
  qv_areaclass* obj = nullptr;
  ASSERT_EQ(qv_areaclass_create(&obj), QV_OK);
  int messages = 0;
  qv_set_message_handler(&Count_Message, &messages);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<const char*, qv_status>> calls;
    double km2 = 0;
    messages = 0;
    calls.emplace_back("utf8", qv_area_calculate_ck_utf8(obj, c.utf8.data(), c.utf8.size(), &km2));
    const std::string error_utf8 = qv_last_error(obj);
    const double km2_utf8 = km2;
    const int messages_utf8 = messages;
    if (Valid_Utf8(c.utf8)) {
      const std::u16string text = from_utf8(c.utf8);
      calls.emplace_back(
          "utf16", qv_area_calculate_ck_utf16(obj, reinterpret_cast<const uint16_t*>(text.data()),
                                              text.size(), &km2));
      EXPECT_EQ(qv_last_error(obj), error_utf8);
      EXPECT_EQ(km2, km2_utf8);
    }
    for (const auto& [surface, status] : calls) {
      SCOPED_TRACE(surface);
      if (c.expected.km2) {
        EXPECT_EQ(status, QV_OK) << error_utf8;
        EXPECT_NEAR(km2_utf8, *c.expected.km2, kTolerance_km2);
        EXPECT_EQ(messages_utf8, c.expected.messages);
      } else {
        EXPECT_EQ(status, Status_For(c.expected.kind));
        EXPECT_EQ(km2_utf8, -1);
        EXPECT_THAT(error_utf8, HasSubstr(c.expected.error));
      }
    }
  }
  qv_set_message_handler(nullptr, nullptr);
  qv_areaclass_destroy(obj);
}

// The tool reads a file of one string per line; strings holding a line feed go as arguments.
// With --compat it answers as the C interface does.
TEST_F(BadInput, TheToolPrintsEachAnswerAndFailsOnlyForErrors) {
  const std::string input = workspace_->dir() + "/line.txt";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const bool as_argument = c.utf8.find('\n') != std::string::npos;
    std::string command = Shell_Quoted(Cli_Path()) + " area --compat ";
    if (as_argument) {
      ASSERT_EQ(c.utf8.find('\0'), std::string::npos);
      command += "-- " + Shell_Quoted(c.utf8);
    } else {
      Write_File(input, c.utf8 + "\n");
      command += "--file " + Shell_Quoted(input);
    }
    const CliRun run = Run_Shell(command + " 2>/dev/null");
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    const std::string line = run.out.substr(0, run.out.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one input line gives one output line";
    if (c.expected.km2) {
      EXPECT_EQ(run.status, 0) << line;
      char* end = nullptr;
      const double km2 = std::strtod(line.c_str(), &end);
      EXPECT_EQ(*end, '\0') << line;
      EXPECT_NEAR(km2, *c.expected.km2, kTolerance_km2);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(line, ::testing::StartsWith("error: "));
      EXPECT_THAT(line, HasSubstr(c.expected.error));
    }
  }
}

// A lone surrogate reaches the library only as UTF-16; in a trailer field it is ignored, and
// the tool's UTF-8 output never carries it.
TEST_F(BadInput, LoneSurrogatesAreCharactersLikeAnyOther) {
  qv_areaclass* obj = nullptr;
  ASSERT_EQ(qv_areaclass_create(&obj), QV_OK);
  std::u16string text = from_utf8(kSquare);
  text.insert(text.size() - 6, 1, u'\xD800');  // into the third trailer field
  double km2 = 0;
  EXPECT_EQ(qv_area_calculate_ck_utf16(obj, reinterpret_cast<const uint16_t*>(text.data()),
                                       text.size(), &km2),
            QV_OK);
  EXPECT_NEAR(km2, 1, kTolerance_km2);
  EXPECT_EQ(to_utf8(u"\xDC00"), "\xEF\xBF\xBD");
  qv_areaclass_destroy(obj);
}

// Past the end of a short string every block reads the last field again: one-point blocks
// add no area and one message each, however many there are, and the answer is that of the
// shortest such string, which walks every block in full.
TEST_F(BadInput, BlocksReadPastTheEndAddNothingButTheirMessages) {
  areaclass service;
  std::u16string two = from_utf8("2," + kSquareBlock + "1,");
  messages_ = 0;
  const double reference_km2 = service.Area_Calculate_CK(two);
  EXPECT_EQ(messages_, 1);
  EXPECT_NEAR(reference_km2, 1, 1e-4);  // the square, re-projected in its 3° zone
  for (const int blocks : {3, 40, 32000}) {
    SCOPED_TRACE(blocks);
    std::u16string text = from_utf8(std::to_string(blocks) + "," + kSquareBlock + "1,");
    messages_ = 0;
    EXPECT_EQ(service.Area_Calculate_CK(text), reference_km2);
    EXPECT_EQ(messages_, blocks - 1);
  }
}

// Found by fuzzing: geographic figures whose polygons move round a cycle of states (three,
// twenty) when layer 1 is united with itself, as every block read past the end makes it
// (thirty thousand such unions once took seconds). Five blocks make two unions, too few to
// see a cycle, so each is computed; thirty thousand more, whole cycles, answer the same.
TEST_F(BadInput, UnionsThatCycleCountExactly) {
  const std::vector<std::string> tails = {
      std::string(",7,3N9mapengine5errnrE.,6,3E.,`\x0b+\x01"
                  "0`\x00\x00r11,mapengi,39,2,116,"
                  "39,3w0\x00r\x00\x00\x00\x0c",
                  71),
      std::string(",7,3N9mapengind5errorE.,010+0.00,7,3N9mapengind5errorE.,6,3E.,`\x0b"
                  "+\x01"
                  "0`(\x00"
                  "r11,mapengi,39,2,116,39@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@"
                  "@@,8w0\x00"
                  "/\x00"
                  "\x00"
                  "6,3E.,`\x0b"
                  "+\x01"
                  "0`(\x00"
                  "r11,mapengi,39,2,116,39,3w0\x00"
                  "/\x00"
                  "\x00"
                  "\x00"
                  "\x0c"
                  "",
                  207),
  };
  areaclass service;
  for (const std::string& tail : tails) {
    std::u16string few = from_utf8("5+0.00" + tail);
    std::u16string many = from_utf8("30005+0.00" + tail);
    const double few_km2 = service.Area_Calculate_CK(few);
    EXPECT_GT(few_km2, 1e7);
    EXPECT_EQ(service.Area_Calculate_CK(many), few_km2);
  }
}

}  // namespace
}  // namespace quorvantis::testing
