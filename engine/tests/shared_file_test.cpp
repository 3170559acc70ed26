// A workspace file shared between accounts: readers who may only read its directory while
// another process writes it back, and an owner file that another account has replaced by a
// symbolic link. These run as root, with the other accounts as user nobody.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "engine_fixture.h"

namespace {

using engine_test::Box;
using engine_test::Make_Layer;
using engine_test::Store;
using engine_test::WorkspaceTest;
using mapengine::Database;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string Read_Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A child process running as user nobody, and the pipe it reports through.
struct NobodyChild {
  pid_t pid = -1;
  int report_fd = -1;
};

// Starts `body` in a child process as user nobody, which writes what `body` answers to its
// pipe. Called with no other thread running: a child forked beside other threads may find
// a lock (the allocator's) held for ever.
template <class Body>
NobodyChild Start_As_Nobody(Body body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    const std::string report = body();
    (void)!write(pipe_fds[1], report.data(), report.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  return {child, pipe_fds[0]};
}

// What the child wrote, or an empty text when it did not end normally.
std::string Finish(const NobodyChild& child) {
  if (child.pid < 0) return {};
  std::string report;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(child.report_fd, buffer, sizeof buffer)) > 0) {
    report.append(buffer, static_cast<std::size_t>(n));
  }
  close(child.report_fd);
  int status = 0;
  waitpid(child.pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? report : std::string();
}

class SharedWorkspaceTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as a second account (nobody)";
    WorkspaceTest::SetUp();
    // Everyone may read the directory and the file; only the owner (root) may write.
    fs::permissions(scratch_.dir(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  }
};

// One reader's open: the stored map and layer "1" as the file holds them, or the failure.
std::string Read_Once(const std::string& file) {
  Database db;
  std::string path = file;
  if (!db.Open(path)) {
    std::string why = db.LastOpenFailure();
    std::replace(why.begin(), why.end(), '\n', ' ');
    return "failure: " + why;
  }
  const auto map = db.StoredMap(engine_test::kMapName);
  std::string seen = map && *map == std::vector<std::string>{"1"} ? "map ok" : "map wrong";
  const std::vector<std::string> names = db.LayerNames();
  if (names.empty() || names.front() != "1") seen += ", layer 1 missing";
  return seen;
}

// Writes back 40 layers of 30 features each, or deletes them, again and again.
[[noreturn]] void Engine_Writer(const std::string& file) {
  for (int round = 0;; ++round) {
    Database db;
    std::string path = file;
    if (!db.Open(path)) _exit(2);
    for (int l = 0; l < 40; ++l) {
      const std::string name = "w" + std::to_string(l);
      if (round % 2 == 1) {
        db.Layers().Delete(name);
        continue;
      }
      mapengine::Layer layer = Make_Layer(db, name);
      for (int i = 0; i < 30; ++i) Store(db, layer, Box(i, l, i + 0.5, l + 0.5));
    }
    db.Close();
  }
}

// Another tool that keeps the file in write-ahead-log mode: at rest the file has no log
// beside it, and readers must read it as immutable.
[[noreturn]] void Foreign_Writer(const std::string& file) {
  for (int round = 0;; ++round) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) _exit(2);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    const std::string sql =
        round % 2 == 0
            ? "BEGIN; CREATE TABLE IF NOT EXISTS other_tool (x BLOB); "
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
              "INSERT INTO other_tool SELECT randomblob(300) FROM n; COMMIT;"
            : "DROP TABLE IF EXISTS other_tool;";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) _exit(3);
    sqlite3_close(db);
  }
}

// A writer writes the file again and again; readers who may not write the directory open
// it meanwhile. Every open of a reader sees a sound workspace.
TEST_F(SharedWorkspaceTest, ReadersNeverSeeAHalfWrittenFile) {
  for (const auto writer_body : {&Engine_Writer, &Foreign_Writer}) {
    SCOPED_TRACE(writer_body == &Engine_Writer ? "this engine writing" : "another tool writing");
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) writer_body(file_);
    // Three readers, each opening the file again and again for four seconds.
    std::vector<NobodyChild> readers;
    for (int r = 0; r < 3; ++r) {
      readers.push_back(Start_As_Nobody([&] {
        std::map<std::string, int> seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < end) ++seen[Read_Once(file_)];
        std::string report;
        for (const auto& [what, count] : seen) {
          report += std::to_string(count) + " " + what + "\n";
        }
        return report;
      }));
    }
    std::string reports;
    for (const NobodyChild& reader : readers) reports += Finish(reader);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    std::printf("%s", reports.c_str());
    std::istringstream lines(reports);
    std::string line;
    int reads = 0;
    while (std::getline(lines, line)) {
      reads += std::stoi(line);
      EXPECT_THAT(line, testing::EndsWith(" map ok")) << "every read sees the stored map";
    }
    EXPECT_GT(reads, 20);
    // The writer was killed, perhaps inside a transaction: the next connection that may write
    // rolls its journal back, as SQLite does after any crash; then the file is whole.
    EXPECT_EQ(engine_test::Query(file_, "PRAGMA integrity_check", SQLITE_OPEN_READWRITE),
              std::vector<std::string>{"ok"});
  }
}

// What may lie at the owner file's name when the database opens. Whatever it is, nothing it
// points at is written or removed; only a plain file (a stale owner file) is replaced.
TEST_F(WorkspaceTest, TheOwnerFileNeverFollowsALink) {
  const std::string owner = scratch_.Path("~$AREAXDB.mdb");
  const std::string target = scratch_.Path("notes.txt");
  const std::string pid = std::to_string(getpid());
  struct Case {
    const char* what;
    void (*plant)(const std::string& owner, const std::string& target);
    bool replaced;  // the session writes its own owner file (removed at close)
  };
  const Case cases[] = {
      {"symbolic link to a file",
       [](const std::string& o, const std::string& t) { fs::create_symlink(t, o); }, false},
      {"symbolic link to a missing file",
       [](const std::string& o, const std::string&) { fs::create_symlink("missing.txt", o); },
       false},
      {"hard link to a file",
       [](const std::string& o, const std::string& t) { fs::create_hard_link(t, o); }, true},
      {"stale owner file",
       [](const std::string& o, const std::string&) { std::ofstream(o) << "1 elsewhere\n"; }, true},
      {"directory", [](const std::string& o, const std::string&) { fs::create_directory(o); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(target) << "keep me\n";
    c.plant(owner, target);
    const fs::file_type planted = fs::symlink_status(owner).type();
    {
      Database db;
      OpenOrFail(db);
      EXPECT_EQ(Read_Text(target), "keep me\n");
      if (c.replaced) {
        EXPECT_EQ(fs::symlink_status(owner).type(), fs::file_type::regular);
        EXPECT_THAT(Read_Text(owner), testing::StartsWith(pid + " "));
      } else {
        EXPECT_EQ(fs::symlink_status(owner).type(), planted) << "left as it was";
      }
      db.Close();
    }
    EXPECT_EQ(Read_Text(target), "keep me\n");
    EXPECT_FALSE(fs::exists(scratch_.Path("missing.txt")));
    if (c.replaced) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(owner))) << "its own owner file removed";
    } else {
      EXPECT_EQ(fs::symlink_status(owner).type(), planted) << "left as it was";
    }
    fs::remove_all(owner);
  }
}

}  // namespace
