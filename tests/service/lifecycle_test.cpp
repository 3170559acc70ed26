// The creation and destruction sequences of areaclass, driven against a scripted engine.
#include "service/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvantis {
namespace {

using ::testing::ElementsAre;

// Runs the creation and destruction hooks against fakes that write their calls into one shared
// log, then compares that log and the resulting ModuleState with the expected order. ScriptedPorts
// plays the engine and hands out ScriptedHeld objects that write to the same log, so closing the
// held database appears in sequence with the other calls. The state is separate from the ports, so
// a test that runs several hooks on both has to clear the log in between, while the handle and
// open counters run on.
class ScriptedHeld final : public HeldDatabase {
 public:
  explicit ScriptedHeld(std::vector<std::string>& log, std::string path)
      : log_(log), path_(std::move(path)) {}
  void Close() noexcept override {
    log_.push_back("held.close " + path_);
    open_ = false;
  }
  [[nodiscard]] bool IsOpen() const noexcept override { return open_; }

 private:
  // A reference to the log of the ports that opened this object, so the ports must outlive any
  // call to Close.
  std::vector<std::string>& log_;
  std::string path_;
  bool open_ = true;
};

// Records every call; each call can be made to fail or (for the opens) answer false.
class ScriptedPorts final : public LifecyclePorts {
 public:
  std::vector<std::string> log;
  // An open beyond the end of this list answers false.
  std::vector<bool> open_answers{true, true};  // answers of the 1st, 2nd, ... open
  // Stays in force for the whole run, so a named step fails both before and after the reopening.
  // Only calls that go through Maybe_Fail obey it; close, attach and delete do not.
  std::string failing;                         // the call that throws, e.g. "temp_dir"
  bool temp_file_exists = true;
  int handle_counter = 7;

  std::string LibraryDirectory() override { return "/lib/dir"; }
  bool SpaDbOpen(std::string& path) override {
    // Logged before the possible throw, so a failed call still shows up in the log.
    log.push_back("open " + path);
    Maybe_Fail("open");
    // Counted after Maybe_Fail, so an open that throws uses up no answer and leaves the path
    // unchanged.
    const std::size_t n = opens_++;
    path = "/abs" + path;  // the engine writes the absolute path back
    return n < open_answers.size() && open_answers[n];
  }
  std::int32_t SpaDbHandle() override {
    log.push_back("handle");
    Maybe_Fail("handle");
    // Counts up before returning: from 7 the first open gets 8 and the second 9, which lets a test
    // tell whose handle was kept.
    return ++handle_counter;
  }
  std::string SpaDbAttributeFile() override {
    log.push_back("attribute_file");
    Maybe_Fail("attribute_file");
    return "/abs/lib/dir/AREAXDB.XDB";
  }
  std::string SpaDbTempDirectory() override {
    log.push_back("temp_dir");
    Maybe_Fail("temp_dir");
    return "/abs/lib/dir/";
  }
  std::string SpaDbTempBaseName() override {
    log.push_back("temp_base");
    Maybe_Fail("temp_base");
    return "AREAXDB";
  }
  void SpaDbClose() override { log.push_back("close"); }
  void MapAttach(std::int32_t handle) override {
    log.push_back("attach " + std::to_string(handle));
  }
  std::shared_ptr<HeldDatabase> OpenHeld(const std::string& path) override {
    log.push_back("held.open " + path);
    Maybe_Fail("held.open");
    return std::make_shared<ScriptedHeld>(log, path);
  }
  void DeleteFile(const std::string& path) override {
    log.push_back("delete " + path);
    if (!temp_file_exists) throw std::runtime_error("no such file");
  }

 private:
  void Maybe_Fail(const std::string& call) {
    if (call == failing) throw std::runtime_error(call + " failed");
  }
  std::size_t opens_ = 0;
};

TEST(CreationHook, RunsOpenCloseCleanReopenInOrder) {
  ScriptedPorts ports;
  ModuleState state;
  Run_Creation_Hook(ports, state);
  // ElementsAre matches the whole log, so an extra, missing or misplaced call fails here.
  EXPECT_THAT(
      ports.log,
      ElementsAre("open /lib/dir/AREAXDB.XDB", "handle", "attach 8", "attribute_file",
                  "held.open /abs/lib/dir/AREAXDB.XDB", "temp_dir", "temp_base", "close",
                  "held.close /abs/lib/dir/AREAXDB.XDB", "delete /abs/lib/dir/~$AREAXDB.mdb",
                  // The second open receives what the first one wrote back.
                  "open /abs/lib/dir/AREAXDB.XDB", "handle", "attach 9", "attribute_file",
                  "held.open /abs/lib/dir/AREAXDB.XDB"));
  // The prefix is there twice because each open puts /abs in front of the path it is given, and
  // the second open was given the result of the first.
  EXPECT_EQ(state.XdbPath, "/abs/abs/lib/dir/AREAXDB.XDB");
  EXPECT_EQ(state.SpaDbHandle, 9);
  EXPECT_EQ(state.MdbPath, "/abs/lib/dir/AREAXDB.XDB");
  ASSERT_TRUE(state.HeldMdb);
  EXPECT_TRUE(state.HeldMdb->IsOpen());
}

TEST(CreationHook, FirstOpenAnsweringFalseOrFailingEndsTheSequence) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "open throws" : "open answers false");
    ScriptedPorts ports;
    ports.open_answers = {false};
    if (throws) ports.failing = "open";
    ModuleState state;
    state.SpaDbHandle = 42;
    Run_Creation_Hook(ports, state);
    EXPECT_THAT(ports.log, ElementsAre("open /lib/dir/AREAXDB.XDB"));
    // Nobody asked the engine for its attribute file, so this path still comes from the library
    // directory, with the extension MDB.
    EXPECT_EQ(state.MdbPath, "/lib/dir/AREAXDB.MDB");
    EXPECT_EQ(state.SpaDbHandle, 42);  // keeps what it held
    EXPECT_FALSE(state.HeldMdb);
  }
}

TEST(CreationHook, SecondOpenAnsweringFalseLeavesFirstValues) {
  ScriptedPorts ports;
  ports.open_answers = {true, false};
  ModuleState state;
  Run_Creation_Hook(ports, state);
  // The refused open is the last entry: no handle, attach or held.open may follow it.
  EXPECT_EQ(ports.log.back(), "open /abs/lib/dir/AREAXDB.XDB");
  EXPECT_EQ(state.SpaDbHandle, 8);
  EXPECT_FALSE(state.HeldMdb->IsOpen());  // closed in the middle, not reopened
}

TEST(CreationHook, FailingStepsAreSkippedAndAssignNothing) {
  struct Case {
    const char* failing;
    const char* absent_call;  // a call that must not happen because of the failure
  };
  const Case cases[] = {
      {"temp_dir", "delete /abs/lib/dir/~$AREAXDB.mdb"},  // no path formed: nothing deleted
      {"temp_base", "delete /abs/lib/dir/~$AREAXDB.mdb"},
      {"held.open", "held.close /abs/lib/dir/AREAXDB.XDB"},  // nothing held, nothing to close
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    ScriptedPorts ports;
    // For held.open this means that neither attempt yields an object, so no close can be logged at
    // all.
    ports.failing = c.failing;
    ModuleState state;
    Run_Creation_Hook(ports, state);
    EXPECT_THAT(ports.log, ::testing::Not(::testing::Contains(c.absent_call)));
    // The first open logs the path without /abs, so this entry can only come from the second one.
    EXPECT_EQ(std::count(ports.log.begin(), ports.log.end(), "open /abs/lib/dir/AREAXDB.XDB"), 1)
        << "the sequence goes on to the second open";
  }
  ScriptedPorts ports;
  ports.failing = "handle";
  ModuleState state;
  state.SpaDbHandle = 5;
  Run_Creation_Hook(ports, state);
  // A failing handle call must not overwrite the stored value with zero or anything else.
  EXPECT_EQ(state.SpaDbHandle, 5);
  EXPECT_THAT(ports.log, ::testing::Contains("attach 5"));  // attaches the handle it has
}

// DeleteFile logs and then throws here; the sequence must swallow that and still reopen the
// database, ending with held.open.
TEST(CreationHook, MissingTemporaryFileIsSkipped) {
  ScriptedPorts ports;
  ports.temp_file_exists = false;
  ModuleState state;
  Run_Creation_Hook(ports, state);
  EXPECT_EQ(ports.log.back(), "held.open /abs/lib/dir/AREAXDB.XDB");
}

TEST(DestructionHook, ClosesAndDeletesAndToleratesAnEmptyHeldDatabase) {
  ScriptedPorts ports;
  ModuleState state;
  // The state is fresh and HeldMdb is empty, so the log shows no held.close, but the other steps
  // still run.
  Run_Destruction_Hook(ports, state);  // after a creation that ended at the first open
  EXPECT_THAT(ports.log,
              ElementsAre("temp_dir", "temp_base", "close", "delete /abs/lib/dir/~$AREAXDB.mdb"));
  ports.log.clear();
  // Fills the state with an open held database for the second destruction; its own log entries are
  // dropped afterwards.
  Run_Creation_Hook(ports, state);
  ports.log.clear();
  Run_Destruction_Hook(ports, state);
  EXPECT_THAT(ports.log,
              ElementsAre("temp_dir", "temp_base", "close", "held.close /abs/lib/dir/AREAXDB.XDB",
                          "delete /abs/lib/dir/~$AREAXDB.mdb"));
  ASSERT_TRUE(state.HeldMdb);  // the reference stays; it is closed
  EXPECT_FALSE(state.HeldMdb->IsOpen());
}

}  // namespace
}  // namespace quorvantis
