// Concurrent load on one workspace file: threads with their own objects and two processes of
// the tool at once give the single-thread answers, and the file stays a sound workspace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "quorvantis/areaclass.h"
#include "reliability/load_cases.h"
#include "reliability/reliability_support.h"
#include "support/temp_workspace.h"

namespace quorvantis::testing {
namespace {

// Joins every row of SQLite's integrity check into one string. A sound file gives the single row
// "ok", while problems come as other text, so comparing with "ok" is enough and a failed assertion
// shows the details. A statement that cannot be prepared yields no rows and so an empty answer,
// which also differs from "ok".
std::string Integrity(const std::string& file) {
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  // Without the create flag a missing file is an open failure, not a new empty database that would
  // pass the check.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    answer.clear();
    while (sqlite3_step(st) == SQLITE_ROW) {
      answer += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return answer;
}

// The measured run (docs/reliability.md) is tests/reliability/load.sh: 8 threads × 10 000.
TEST(ConcurrentLoad, EightThreadsOnOneFileGiveTheSingleThreadAnswers) {
  TempWorkspace ws;
  std::vector<Load_Case> cases = Load_Cases();
  // Runs before any thread starts, because it also fills in blank cli_line fields; from here on
  // the threads only read the cases.
  const std::vector<Load_Answer> single = Answer_All(cases);
  ASSERT_EQ(single[0].km2, 1.0);
  ASSERT_EQ(single[1].km2, 0.995);

  constexpr int kThreads = 8;
  constexpr int kRequests = 60;
  // One slot per thread, so the counts need no lock and a failure shows which thread went wrong.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      areaclass service;
      for (int r = 0; r < kRequests; ++r) {
        // The offset t makes neighbouring threads work on different cases at the same moment: with
        // six cases, thread 0 begins at case 0 and thread 7 at case 1.
        const std::size_t i = static_cast<std::size_t>(r + t) % cases.size();
        if (!(Answer(service, cases[i]) == single[i])) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(Integrity(ws.file()), "ok");
  areaclass after;
  std::u16string square = from_utf8(kSquare);
  EXPECT_EQ(after.Area_Calculate_CK(square), 1.0);
}

TEST(ConcurrentLoad, TwoToolsAtOnceOnOneFile) {
  TempWorkspace ws;
  std::vector<Load_Case> cases = Load_Cases();
  (void)Answer_All(cases);
  std::string batch;
  std::string expected;
  for (int r = 0; r < 40; ++r) {
    for (const Load_Case& c : cases) {
      batch += c.utf8 + "\n";
      expected += c.cli_line + "\n";
    }
  }
  const std::string input = ws.dir() + "/batch.txt";
  Write_File(input, batch);
  const std::string command = Shell_Quoted(Cli_Path()) + " area --compat --jobs 2 --file " +
                              Shell_Quoted(input) + " 2>/dev/null";
  // Written by the other thread, so it may be read only after the join. The thread is needed
  // because Run_Shell blocks until its child ends.
  CliRun first;
  std::thread other([&] { first = Run_Shell(command); });
  const CliRun second = Run_Shell(command);
  other.join();
  EXPECT_EQ(first.out, expected);
  EXPECT_EQ(second.out, expected);
  EXPECT_EQ(first.status, 1);  // the batch holds failing lines
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(Integrity(ws.file()), "ok");
}

}  // namespace
}  // namespace quorvantis::testing
