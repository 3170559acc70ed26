// The workspace under faults: a tool killed at random moments, a read-only or full
// directory, an object destroyed at process exit, and names or paths that look like SQL or
// like directories. The file stays a sound workspace with its stored map, and nothing is
// written where it should not be.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mapengine/mapengine.h"
#include "quorvantis/areaclass.h"
#include "reliability/reliability_support.h"
#include "support/temp_workspace.h"

namespace quorvantis::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Read_Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// PRAGMA integrity_check's answer, and the names in the schema.
struct Sound {
  std::string integrity;
  std::vector<std::string> schema;
};

Sound Inspect(const std::string& file) {
  Sound sound;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    sound.integrity = "cannot open";
    return sound;
  }
  const auto each = [db](const char* sql, std::vector<std::string>& out) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
  };
  std::vector<std::string> integrity;
  each("PRAGMA integrity_check", integrity);
  for (const std::string& line : integrity) sound.integrity += line;
  each("SELECT type || ' ' || name FROM sqlite_master ORDER BY 1", sound.schema);
  sqlite3_close(db);
  return sound;
}

std::vector<std::string> Stored_Map(const std::string& file) {
  mapengine::Database db;
  std::string path = file;
  if (!db.Open(path)) return {"cannot open: " + db.LastOpenFailure()};
  return db.StoredMap("矿业权图").value_or(std::vector<std::string>{"no stored map"});
}

// The library's own check: a request that needs the stored map and its layer "1".
double Square_km2() {
  areaclass service;
  std::u16string square = from_utf8(kSquare);
  return service.Area_Calculate_CK(square);
}

std::string Owner_File(const TempWorkspace& ws) { return ws.dir() + "/~$AREAXDB.mdb"; }

// A batch with work for the write-back: 30 separate squares (30 layers), an excluded
// triangle, and the plain square.
std::string Batch(int lines) {
  std::ostringstream many;
  many << "30";
  for (int i = 0; i < 30; ++i) {
    const int x = 3400000 + i * 2000;
    many << ",4,1," << x << ",38500000,2," << x << ",38501000,3," << x + 1000 << ",38501000,4,"
         << x + 1000 << ",38500000,0,0,0,1";
  }
  many << ",";
  const std::string two = "2," + kSquareBlock + "1," + kTriangleBlock + "-1,";
  std::string batch;
  for (int i = 0; i < lines; ++i)
    batch += (i % 3 == 0 ? many.str() : i % 3 == 1 ? two : kSquare) + "\n";
  return batch;
}

// Starts the tool on a batch file; `child_setup` runs in the child before exec.
template <class Setup>
pid_t Start_Tool(const std::vector<std::string>& args, Setup child_setup) {
  const pid_t pid = fork();
  if (pid == 0) {
    child_setup();
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Wait_Status(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Env_Int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// QV_KILLS sets the number of kills (the measured run in docs/reliability.md uses 500).
TEST(CrashSafety, ToolKilledAtRandomMomentsLeavesASoundWorkspace) {
  TempWorkspace ws;
  const std::string batch = ws.dir() + "/batch.txt";
  Write_File(batch, Batch(300));
  const std::vector<std::string> args = {Cli_Path(), "area", "--jobs", "2", "--file", batch};

  // How long an undisturbed run takes: the kills fall anywhere within it, the final
  // write-back included.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Wait_Status(Start_Tool(args, [] {})), 0);
  const auto full_us = std::chrono::duration_cast<std::chrono::microseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  const std::vector<std::string> map_before = Stored_Map(ws.file());
  ASSERT_THAT(map_before, ::testing::Contains("1"));

  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::chrono::microseconds::rep> moment(0, full_us + full_us / 5);
  const int kills = Env_Int("QV_KILLS", 12);
  int killed = 0;
  int stale_owner_files = 0;
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    const pid_t pid = Start_Tool(args, [] {});
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    if (Wait_Status(pid) == 128 + SIGKILL) ++killed;
    const Sound sound = Inspect(ws.file());
    ASSERT_EQ(sound.integrity, "ok");
    ASSERT_EQ(Stored_Map(ws.file()), map_before);
    if (fs::exists(Owner_File(ws))) ++stale_owner_files;
    ASSERT_EQ(Square_km2(), 1.0);
    ASSERT_FALSE(fs::exists(Owner_File(ws))) << "the next creation removes a stale owner file";
  }
  EXPECT_GT(killed, 0) << "no run was killed before it ended";
  RecordProperty("kills", killed);
  RecordProperty("stale_owner_files", stale_owner_files);
  std::printf("kills %d of %d runs, stale owner files removed %d\n", killed, kills,
              stale_owner_files);
}

// Root passes every permission check, so as root the tool runs as user nobody there.
std::string As_Unprivileged() {
  return geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

TEST(FaultyDirectory, ReadOnlyWorkspaceAnswersAndStaysUnchanged) {
  TempWorkspace ws;
  const std::string input = ws.dir() + "/in.txt";
  Write_File(input, Batch(3));
  fs::permissions(input, fs::perms::all);
  const std::string before = Read_Bytes(ws.file());
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(ws.dir(), read_only);

  const CliRun run = Run_Shell(As_Unprivileged() + Shell_Quoted(Cli_Path()) + " area --file " +
                               Shell_Quoted(input) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "30\n0.995\n1\n");
  EXPECT_EQ(Read_Bytes(ws.file()), before);

  const CliRun init = Run_Shell(As_Unprivileged() + Shell_Quoted(Cli_Path()) + " init " +
                                Shell_Quoted(ws.dir() + "/sub") + " 2>&1");
  EXPECT_EQ(init.status, 1);
  EXPECT_THAT(init.out, HasSubstr("cannot create directory " + ws.dir() + "/sub"));
  fs::permissions(ws.dir(), fs::perms::owner_all);
}

// A full disk, as the file-size limit: no file may grow past its present size.
TEST(FaultyDirectory, FullDiskKeepsTheFileAndInitFailsClearly) {
  TempWorkspace ws;
  const std::string input = ws.dir() + "/in.txt";
  Write_File(input, Batch(3));
  const Sound before = Inspect(ws.file());
  const auto size = static_cast<rlim_t>(fs::file_size(ws.file()));
  const auto limit_to = [](rlim_t bytes) {
    return [bytes] {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      const rlimit limit{bytes, bytes};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
  };

  // The requests answer (they never write); the write-back at the end (block layer 1 taken
  // out) cannot write its pages past half the file and leaves the file as it was.
  EXPECT_EQ(Wait_Status(Start_Tool({Cli_Path(), "area", "--file", input}, limit_to(size / 2))), 0);
  const Sound after = Inspect(ws.file());
  EXPECT_EQ(after.integrity, "ok");
  EXPECT_EQ(after.schema, before.schema);
  EXPECT_THAT(Stored_Map(ws.file()), ::testing::Contains("1"));
  EXPECT_EQ(Square_km2(), 1.0);

  // A fresh workspace that does not fit: a clear error and no file; replacing one: the old
  // file untouched.
  const std::string fresh = ws.dir() + "/fresh";
  const pid_t init = Start_Tool({Cli_Path(), "init", fresh}, limit_to(8192));
  EXPECT_EQ(Wait_Status(init), 1);
  EXPECT_FALSE(fs::exists(fresh + "/AREAXDB.XDB"));
  const std::string bytes_before = Read_Bytes(ws.file());
  const CliRun replace = Run_Shell("(ulimit -f 8; trap '' XFSZ; " + Shell_Quoted(Cli_Path()) +
                                   " init --replace " + Shell_Quoted(ws.dir()) + ") 2>&1");
  EXPECT_EQ(replace.status, 1);
  EXPECT_THAT(replace.out, HasSubstr("cannot create a workspace at " + ws.file()));
  EXPECT_EQ(Read_Bytes(ws.file()), bytes_before);
}

// Each fault of the workspace file is a clear error that names the file and the reason, and
// the file stays byte for byte as it was: nothing repairs, replaces or adds to it.
TEST(BadWorkspace, EachFaultIsAClearErrorAndTheFileIsKept) {
  struct Case {
    const char* what;
    void (*make)(const std::string& file);
    const char* reason;
  };
  const Case cases[] = {
      {"missing file", [](const std::string& file) { fs::remove(file); }, "there is no file"},
      {"empty file", [](const std::string& file) { Write_File(file, ""); },
       "the file is too short to be a workspace (0 bytes)"},
      {"truncated file",
       [](const std::string& file) { fs::resize_file(file, fs::file_size(file) / 3); },
       "the file is truncated: its header counts"},
      {"a file that is not SQLite",
       [](const std::string& file) { Write_File(file, std::string(600, 'x') + "\n"); },
       "the file is not an SQLite database"},
      {"SQLite that is not a GeoPackage",
       [](const std::string& file) {
         fs::remove(file);
         sqlite3* db = nullptr;
         sqlite3_open(file.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "the file is an SQLite database but not a GeoPackage workspace"},
      {"a directory in the file's place",
       [](const std::string& file) {
         fs::remove(file);
         fs::create_directory(file);
       },
       "is not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempWorkspace ws;
    c.make(ws.file());
    const bool regular = fs::is_regular_file(ws.file());
    const std::string before = regular ? Read_Bytes(ws.file()) : "";
    std::vector<std::string> listing_before;
    for (const auto& e : fs::directory_iterator(ws.dir())) listing_before.push_back(e.path());
    std::sort(listing_before.begin(), listing_before.end());

    const CliRun run = Run_Shell("printf '%s\\n' " + Shell_Quoted(kSquare) + " | " +
                                 Shell_Quoted(Cli_Path()) + " area 2>&1");
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr("cannot open " + ws.file() + ": "));
    EXPECT_THAT(run.out, HasSubstr(c.reason));
    EXPECT_THAT(run.out, HasSubstr("create a fresh workspace")) << "the file itself is at fault";
    if (regular) {
      EXPECT_EQ(Read_Bytes(ws.file()), before) << "the file is kept as it was";
    }
    std::vector<std::string> listing_after;
    for (const auto& e : fs::directory_iterator(ws.dir())) listing_after.push_back(e.path());
    std::sort(listing_after.begin(), listing_after.end());
    EXPECT_EQ(listing_after, listing_before) << "no file appears or goes";
  }
}

// A sound file that its reader may not open: the reason, and no advice to replace it.
TEST(BadWorkspace, ASoundFileThatCannotBeOpenedIsNotCalledDamaged) {
  TempWorkspace ws;
  const std::string before = Read_Bytes(ws.file());
  fs::permissions(ws.dir(), fs::perms::all);
  fs::permissions(ws.file(), fs::perms::none);
  const CliRun run = Run_Shell("printf '%s\\n' " + Shell_Quoted(kSquare) + " | " +
                               As_Unprivileged() + Shell_Quoted(Cli_Path()) + " area 2>&1");
  fs::permissions(ws.file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("cannot open " + ws.file() + ": "));
  EXPECT_THAT(run.out, Not(HasSubstr("fresh workspace")));
  EXPECT_EQ(Read_Bytes(ws.file()), before);
}

// A file that its reader may not write, in a directory that reader may write: every line
// answers and the file is byte for byte unchanged.
TEST(FaultyDirectory, ReadOnlyFileAnswersAndStaysUnchanged) {
  TempWorkspace ws;
  const std::string input = ws.dir() + "/in.txt";
  Write_File(input, Batch(3));
  fs::permissions(ws.dir(), fs::perms::all);
  fs::permissions(input, fs::perms::all);
  fs::permissions(ws.file(),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = Read_Bytes(ws.file());
  const CliRun run = Run_Shell(As_Unprivileged() + Shell_Quoted(Cli_Path()) + " area --file " +
                               Shell_Quoted(input) + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out, "30\n0.995\n1\n");
  EXPECT_EQ(Read_Bytes(ws.file()), before);
  EXPECT_FALSE(fs::exists(Owner_File(ws)));
}

// A user who may only read the workspace directory runs the tool again and again while the
// owner's runs write their layers back: every reader's run answers, none is told the file
// is damaged. QV_READER_SECONDS sets how long the readers run (3 s by default).
TEST(FaultyDirectory, ReadersBesideAWriterAlwaysAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "a reader of another account needs root";
  TempWorkspace ws;
  fs::permissions(ws.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  // One region of 400 separate squares: every run of the writer writes back 400 layers.
  std::ostringstream many;
  many << "400";
  for (int i = 0; i < 400; ++i) {
    const int x = 3400000 + (i % 20) * 2000;
    const int y = 38500000 + (i / 20) * 2000;
    many << ",4,1," << x << "," << y << ",2," << x << "," << y + 1000 << ",3," << x + 1000 << ","
         << y + 1000 << ",4," << x + 1000 << "," << y << ",0,0,0,1";
  }
  const std::string batch = ws.dir() + "/batch.txt";
  Write_File(batch, many.str() + ",\n");
  fs::permissions(batch, fs::perms::all);
  std::atomic<bool> stop{false};
  int writes = 0;
  std::thread writer([&] {
    while (!stop) {
      const CliRun run =
          Run_Shell(Shell_Quoted(Cli_Path()) + " area --file " + Shell_Quoted(batch) + " 2>&1");
      if (run.status != 0) ADD_FAILURE() << run.out;
      ++writes;
    }
  });
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::seconds(Env_Int("QV_READER_SECONDS", 3));
  std::vector<std::thread> readers;
  std::atomic<int> reads{0};
  std::atomic<int> failures{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end) {
        const CliRun run = Run_Shell("printf '%s\\n' " + Shell_Quoted(kSquare) + " | " +
                                     As_Unprivileged() + Shell_Quoted(Cli_Path()) + " area 2>&1");
        ++reads;
        if (run.status != 0 || run.out != "1\n") {
          if (failures++ < 3) ADD_FAILURE() << run.out;
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  stop = true;
  writer.join();
  std::printf("reader runs %d, failed %d, writer runs %d\n", reads.load(), failures.load(), writes);
  EXPECT_EQ(failures, 0);
  EXPECT_GT(writes, 1);
  EXPECT_EQ(Inspect(ws.file()).integrity, "ok");
}

// A full file system, as a small tmpfs filled up to a few kilobytes: whatever room is left,
// every line answers, the file stays sound with its stored map, and once room is made the
// next run writes back as usual. Needs root and a system that lets it mount.
TEST(FaultyDirectory, FullFileSystemAnswersAndKeepsTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const TempWorkspace scratch(false);
  const std::string mount_point = scratch.dir() + "/tmpfs";
  fs::create_directory(mount_point);
  if (Run_Shell("mount -t tmpfs -o size=512k tmpfs " + Shell_Quoted(mount_point) + " 2>&1")
          .status != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here; FullDiskKeepsTheFileAndInitFailsClearly covers "
                    "a full disk by the file-size limit";
  }
  const std::string dir = mount_point + "/ws";
  ASSERT_EQ(init_workspace(dir), dir + "/AREAXDB.XDB");
  const std::string file = dir + "/AREAXDB.XDB";
  const std::string input = scratch.dir() + "/in.txt";
  Write_File(input, Batch(6));
  const std::string answers = "30\n0.995\n1\n30\n0.995\n1\n";
  const std::string filler = mount_point + "/filler";
  const std::string tool = "QUORVANTIS_WORKSPACE=" + Shell_Quoted(dir) + " " +
                           Shell_Quoted(Cli_Path()) + " area --file " + Shell_Quoted(input);
  for (const int free_kib : {0, 8, 16, 24, 48}) {
    SCOPED_TRACE(std::to_string(free_kib) + " KiB free");
    Run_Shell("dd if=/dev/zero of=" + Shell_Quoted(filler) + " bs=4k 2>/dev/null; truncate -s -" +
              std::to_string(free_kib) + "K " + Shell_Quoted(filler));
    const CliRun run = Run_Shell(tool + " 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, answers);
    fs::remove(filler);
    EXPECT_EQ(Inspect(file).integrity, "ok");
    EXPECT_THAT(Stored_Map(file), ::testing::Contains("1"));
  }
  const CliRun after = Run_Shell(tool + " 2>&1");
  EXPECT_EQ(after.out, answers);
  EXPECT_EQ(Inspect(file).integrity, "ok");
  Run_Shell("umount " + Shell_Quoted(mount_point));
}

// Another account plants a symbolic link at the owner file's name in a shared workspace
// directory, pointing at a file only the victim may write; the victim runs the tool. The
// file keeps its content, in a plain shared directory (where the victim may remove the
// link) and in one with the sticky bit (where it may not). The accounts are user nobody
// and a user id of no account, so that neither is root.
TEST(Security, ALinkPlantedAtTheOwnerFileIsNeverFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as two other accounts needs root";
  const std::string attacker = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::string victim = "setpriv --reuid=4242 --regid=4242 --clear-groups ";
  for (const auto mode : {fs::perms::all, fs::perms::all | fs::perms::sticky_bit}) {
    SCOPED_TRACE((mode & fs::perms::sticky_bit) != fs::perms::none ? "sticky directory"
                                                                   : "shared directory");
    TempWorkspace ws;
    fs::permissions(ws.dir(), mode);
    ASSERT_EQ(chown(ws.file().c_str(), 4242, 4242), 0);
    // The victim's own directory, beside the workspace.
    const std::string home = ws.dir() + "-home";
    fs::create_directory(home);
    ASSERT_EQ(chown(home.c_str(), 4242, 4242), 0);
    const std::string notes = home + "/notes.txt";
    Write_File(notes, "the victim's notes\n");
    ASSERT_EQ(chown(notes.c_str(), 4242, 4242), 0);
    fs::permissions(notes, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(home, fs::perms::owner_all | fs::perms::others_exec);

    ASSERT_EQ(
        Run_Shell(attacker + "ln -s " + Shell_Quoted(notes) + " " + Shell_Quoted(Owner_File(ws)))
            .status,
        0);
    const CliRun run = Run_Shell("printf '%s\\n' " + Shell_Quoted(kSquare) + " | " + victim +
                                 Shell_Quoted(Cli_Path()) + " area 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(Read_Bytes(notes), "the victim's notes\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(notes)));
    // What is left at the owner file's name is the attacker's link or nothing.
    if (fs::exists(fs::symlink_status(Owner_File(ws)))) {
      EXPECT_TRUE(fs::is_symlink(Owner_File(ws)));
    }
    EXPECT_EQ(Inspect(ws.file()).integrity, "ok");
    fs::remove_all(home);
  }
}

// A client that keeps its object in a static variable: at exit the thread's state is
// destroyed before the object, whose destructor must then leave it alone (under the
// sanitizers a use of the freed state aborts the child).
TEST(ProcessExit, AnObjectOfStaticStorageDurationEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempWorkspace ws;
  EXPECT_EXIT(
      {
        static areaclass service;
        std::u16string square = from_utf8(kSquare);
        const bool right = service.Area_Calculate_CK(square) == 1.0;
        std::exit(right ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(Owner_File(ws)));
  EXPECT_EQ(Inspect(ws.file()).integrity, "ok");
  EXPECT_EQ(Square_km2(), 1.0);
}

// Layer names are data: quotes, semicolons, SQL comments, ".." and separators change
// neither the SQL the engine runs nor the files it touches.
TEST(Security, LayerNamesNeverBecomeSqlOrPaths) {
  TempWorkspace ws;
  const std::vector<std::string> names = {"x\"; DROP TABLE gpkg_contents; --",
                                          "it's",
                                          "'); DELETE FROM gpkg_contents; --",
                                          "../../escape",
                                          "..",
                                          "a/b\\c",
                                          "矿业权图"};
  const Sound before = Inspect(ws.file());
  const auto listing = [&] {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(ws.dir()).parent_path() /
                                                          fs::path(ws.dir()).filename())) {
      files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const std::vector<std::string> files_before = listing();
  {
    mapengine::Database db;
    std::string path = ws.file();
    ASSERT_TRUE(db.Open(path));
    // The file's own tables are out of reach by name.
    for (const char* reserved : {"gpkg_contents", "sqlite_master"}) {
      EXPECT_THROW(db.Layers().Create(1, reserved, 10000, mapengine::kPolygonLayer),
                   mapengine::Error);
    }
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      db.Layers().Create(1, name, 10000, mapengine::kPolygonLayer);
      mapengine::Layer layer = db.GetLayer(name);
      layer.SetDisplayName(name);
      mapengine::PointSeries ring;
      for (const auto& [x, y] : {std::pair{0.0, 0.0}, {0.0, 10.0}, {10.0, 10.0}, {0.0, 0.0}}) {
        ring.Append(x, y);
      }
      mapengine::IdList parts;
      parts.Append(4);
      layer.AddPolygon(ring, parts);
    }
    db.Close();
  }
  mapengine::Database db;
  std::string path = ws.file();
  ASSERT_TRUE(db.Open(path));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    mapengine::Layer layer = db.GetLayer(name);
    EXPECT_EQ(layer.DisplayName(), name);
    const mapengine::IdList ids = layer.FeatureIds(mapengine::kPolygonLayer);
    ASSERT_EQ(ids.Count(), 1);
    EXPECT_EQ(db.GetFeature(ids.Item(0)).Area(), 50.0);
  }
  db.Close();
  const Sound after = Inspect(ws.file());
  EXPECT_EQ(after.integrity, "ok");
  for (const std::string& entry : before.schema) {
    EXPECT_THAT(after.schema, ::testing::Contains(entry)) << "the engine's own tables stay";
  }
  EXPECT_EQ(listing(), files_before) << "no file appears beside the workspace";
  EXPECT_THAT(Stored_Map(ws.file()), ::testing::Contains("1"));
}

// The workspace directory may hold any characters; the override is taken as one directory,
// and without it the library uses its own directory.
TEST(Security, TheWorkspaceOverrideIsTakenLiterally) {
  const std::string parent = TempWorkspace(false).dir();  // a fresh name, removed again
  const std::string name = "it's; rm -rf \"x\" $(true) `true` 矿";
  const std::string odd = parent + "/" + name;
  ASSERT_EQ(init_workspace(odd), odd + "/AREAXDB.XDB");
  setenv("QUORVANTIS_WORKSPACE", odd.c_str(), 1);
  EXPECT_EQ(workspace_directory(), odd);
  EXPECT_EQ(Square_km2(), 1.0);

  // Coordinate text that looks like paths or SQL is only text.
  {
    areaclass service;
    for (const char* tail : {"../../AREAXDB.XDB", "'); DROP TABLE gpkg_contents; --", "/tmp/x"}) {
      std::u16string text = from_utf8(kSquare + tail);
      EXPECT_EQ(service.Area_Calculate_CK(text), 1.0) << tail;
    }
  }
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(parent)) top.push_back(e.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{name});
  for (const auto& e : fs::directory_iterator(odd)) {
    EXPECT_THAT(e.path().filename().string(), ::testing::StartsWith("AREAXDB.XDB"));
  }
  EXPECT_EQ(Inspect(odd + "/AREAXDB.XDB").integrity, "ok");

  unsetenv("QUORVANTIS_WORKSPACE");
  EXPECT_EQ(fs::path(workspace_directory()), fs::canonical("/proc/self/exe").parent_path());
  setenv("QUORVANTIS_WORKSPACE", "", 1);
  EXPECT_EQ(fs::path(workspace_directory()), fs::canonical("/proc/self/exe").parent_path());
  unsetenv("QUORVANTIS_WORKSPACE");
  std::error_code ec;
  fs::remove_all(parent, ec);
}

}  // namespace
}  // namespace quorvantis::testing
