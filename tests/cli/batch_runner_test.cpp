// The batch runner behind `quorvantis area` and the Python module's areas(), through the
// shared library's public interface: input order, failures, messages, stopping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/batch.h"
#include "support/coor_strings.h"
#include "support/shown_messages.h"
#include "support/temp_workspace.h"

namespace quorvantis {
namespace {

using testing::Coor_Str;
using testing::PlaneBlock;

// The text as the runner must pass it on, compared whole, so a change of wording in the library
// shows up here as a failure.
const std::u16string kNotClosed = u"坐标数据存在不闭合图形!";

// The corners follow one another round the square, the first not repeated at the end. Square(1000)
// covers 1,000,000 square metres, which is the 1.0 km2 that later tests expect.
PlaneBlock Square(double side_m) {
  return {{{3400000, 500000},
           {3400000, 500000 + side_m},
           {3400000 + side_m, 500000 + side_m},
           {3400000 + side_m, 500000}}};
}

// A region of `side_m` squares' union, one of them `side_m` wide; every seventh line a
// second, overlapping block, so that lines differ in work and finish out of order.
std::string Region_Line(int i) {
  // Each line gets its own width, so two results handed out in each other's place would not
  // compare equal to the expected areas.
  const double side_m = 100.0 + i;
  if (i % 7 != 0) return Coor_Str({Square(side_m)});
  PlaneBlock other = Square(side_m / 2);
  // For i = 7 the first square is 107 m wide and the second 53.5 m, moved by 80.25 m: it spans
  // 80.25 to 133.75 and overlaps the first by 26.75 m.
  for (auto& corner : other.corners) corner.second += side_m * 0.75;
  return Coor_Str({Square(side_m), other});
}

// Two corners enclose nothing. Such a line is not a failure: it raises the message and still
// yields a result, with a true area of 0.
std::string Open_Line() { return Coor_Str({{{{3400000, 500000}, {3400000, 501000}}}}); }

BatchOptions Threads(unsigned threads) {
  BatchOptions options;
  options.threads = threads;
  return options;
}

struct Collected {
  std::vector<BatchResult> results;
  // The sink keeps a pointer to this object, so it must outlive the run. The vector has no lock:
  // the tests depend on the runner making its sink calls one at a time.
  BatchSink Sink() {
    return [this](BatchResult&& result) { results.push_back(std::move(result)); };
  }
};

TEST(BatchRunner, HandsOutEveryLineInInputOrderWithTheAnswersOfOneThread) {
  const testing::TempWorkspace workspace;
  testing::ShownMessages shown;
  std::vector<std::string> lines;
  for (int i = 0; i < 300; ++i) lines.push_back(Region_Line(i));
  lines[17] = "40000" + lines[17].substr(1);  // a block count beyond 16 bits
  lines[18] = "1,\xff,";                      // not UTF-8
  lines[19] = Open_Line();
  lines[20] = "";

  std::vector<double> expected;
  areaclass area;
  for (const std::string& line : lines) {
    try {
      std::u16string text = from_utf8(line);
      expected.push_back(area.Area_Calculate_CK(text));
    } catch (const Error&) {
      // Only holds the place, so that expected[i] keeps matching line i; failed lines are not
      // compared with it.
      expected.push_back(-1);
    }
  }
  shown.list.clear();

  BatchOptions options;
  options.threads = 4;
  BatchRunner runner(std::move(options));
  Collected collected;
  // Two portions, the second in UTF-16: indexes run on across them.
  runner.start(std::vector<std::string>(lines.begin(), lines.begin() + 150), collected.Sink());
  // The first portion must be collected before the next start, which is otherwise refused as an
  // invalid argument.
  runner.finish();
  std::vector<std::u16string> rest;
  for (auto it = lines.begin() + 150; it != lines.end(); ++it) rest.push_back(from_utf8(*it));
  runner.start(std::move(rest), collected.Sink());
  runner.finish();

  ASSERT_EQ(collected.results.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "line " << i);
    const BatchResult& result = collected.results[i];
    EXPECT_EQ(result.index, i);
    if (i == 17 || i == 18) {
      EXPECT_FALSE(result.km2);
      ASSERT_TRUE(result.failure);
      try {
        // Rethrowing is the way to reach the kind inside the stored exception. Another exception
        // type would escape the catch and fail the test.
        std::rethrow_exception(result.failure);
      } catch (const Error& e) {
        EXPECT_EQ(e.kind(), i == 17 ? ErrorKind::Overflow : ErrorKind::InvalidArgument);
        EXPECT_EQ(result.error, e.what());
      }
    } else {
      ASSERT_TRUE(result.km2);
      EXPECT_EQ(*result.km2, expected[i]);  // bit for bit
      EXPECT_TRUE(result.error.empty());
      EXPECT_FALSE(result.true_km2);
    }
    EXPECT_EQ(result.messages, i == 19 ? std::vector{kNotClosed} : std::vector<std::u16string>{});
  }
  EXPECT_EQ(shown.list, std::vector{kNotClosed});  // the process-wide handler saw it too
}

TEST(BatchRunner, OnMessageTakesEachMessageWithItsLineInPlaceOfTheHandler) {
  const testing::TempWorkspace workspace;
  const testing::ShownMessages shown;
  std::vector<std::pair<std::size_t, std::u16string>> taken;
  BatchOptions options;
  options.threads = 2;
  options.true_area = true;
  // Replaces the process-wide handler for this runner, but each result still carries its own
  // messages, as the checks below require.
  options.on_message = [&taken](std::size_t index, const std::u16string& message) {
    taken.emplace_back(index, message);  // one open line: no other thread calls meanwhile
  };
  BatchRunner runner(std::move(options));
  Collected collected;
  runner.start(std::vector<std::string>{Coor_Str({Square(1000)}), Open_Line()}, collected.Sink());
  runner.finish();

  EXPECT_TRUE(shown.list.empty());
  EXPECT_EQ(taken, (std::vector<std::pair<std::size_t, std::u16string>>{{1, kNotClosed}}));
  ASSERT_EQ(collected.results.size(), 2U);
  EXPECT_EQ(collected.results[1].messages, std::vector{kNotClosed});
  areaclass area;
  EXPECT_EQ(collected.results[0].km2, 1.0);
  EXPECT_EQ(collected.results[0].true_km2, area.True_Area_km2(from_utf8(Coor_Str({Square(1000)}))));
  EXPECT_EQ(collected.results[1].true_km2, 0.0);
}

TEST(BatchRunner, StopAtFailureEndsWithTheFirstFailureAndEveryLineBeforeIt) {
  const testing::TempWorkspace workspace;
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) lines.push_back(Region_Line(i));
  for (std::size_t i : {37U, 39U, 40U, 41U, 150U, 399U}) lines[i] = "40000" + lines[i].substr(1);
  for (unsigned threads : {0U, 3U}) {
    SCOPED_TRACE(::testing::Message() << threads << " worker threads and the calling thread");
    BatchOptions options;
    options.threads = threads;
    options.stop_at_failure = true;
    BatchRunner runner(std::move(options));
    Collected collected;
    areaclass helper;
    runner.start(lines, collected.Sink());
    // With no worker threads the calling thread computes everything through this helper; with
    // three it works beside them.
    runner.finish(&helper);
    // Indexes 0 to 36 succeed and 37 is the failure, which makes 38 results.
    ASSERT_EQ(collected.results.size(), 38U);
    for (std::size_t i = 0; i < 37; ++i) EXPECT_TRUE(collected.results[i].km2) << i;
    EXPECT_EQ(collected.results[37].index, 37U);
    EXPECT_TRUE(collected.results[37].failure);
  }
}

TEST(BatchRunner, KeepGoingFalseAbandonsTheLinesNotStarted) {
  const testing::TempWorkspace workspace;
  BatchRunner runner(Threads(0));
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) lines.push_back(Region_Line(i));
  Collected collected;
  areaclass helper;
  int asked = 0;
  runner.start(lines, collected.Sink());
  // The first four calls answer true and the fifth false. Five results therefore mean that the
  // question is put after a line is handed out, not before it.
  runner.finish(&helper, [&asked] { return ++asked < 5; });
  EXPECT_EQ(collected.results.size(), 5U);
  // The runner takes a new portion afterwards.
  runner.start(std::vector<std::string>{Coor_Str({Square(1000)})}, collected.Sink());
  runner.finish(&helper);
  ASSERT_EQ(collected.results.size(), 6U);
  // The abandoned lines keep their indexes: only 5 of 50 were handed out, yet the new portion
  // starts at 50.
  EXPECT_EQ(collected.results[5].index, 50U);
  EXPECT_EQ(collected.results[5].km2, 1.0);
}

TEST(BatchRunner, MisuseIsAnInvalidArgument) {
  const testing::TempWorkspace workspace;
  const auto kind_of = [](auto&& call) {
    try {
      call();
    } catch (const Error& e) {
      return e.kind();
    }
    // Stands for "no exception", so a call that wrongly succeeds differs from the InvalidArgument
    // expected.
    return ErrorKind::Engine;  // nothing thrown
  };
  BatchRunner alone(Threads(0));
  alone.start(std::vector<std::string>{Coor_Str({Square(1000)})}, [](BatchResult&&) {});
  EXPECT_EQ(kind_of([&] { alone.finish(); }), ErrorKind::InvalidArgument);  // no one to compute

  BatchRunner runner(Threads(1));
  runner.start(std::vector<std::string>{Coor_Str({Square(1000)})}, [](BatchResult&&) {});
  EXPECT_EQ(kind_of([&] {
              runner.start(std::vector<std::string>{Coor_Str({Square(1000)})},
                           [](BatchResult&&) {});
            }),
            ErrorKind::InvalidArgument);  // the first portion not collected
  runner.finish();
}

}  // namespace
}  // namespace quorvantis
