// service/lifecycle.cpp: the creation and destruction sequences of areaclass.
#include "service/lifecycle.h"

#include "workspace/forms.h"

namespace quorvantis {
namespace {

// Runs one step; a failing step is skipped and the sequence goes on.
template <class Step>
void Step_Or_Skip(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

// An open whose false result or failure ends the creation sequence. The engine's write-back
// into the path argument is kept when the call returns, whatever it answers.
bool Open_Or_End(LifecyclePorts& ports, ModuleState& state) noexcept {
  try {
    std::string path = state.XdbPath;
    const bool opened = ports.SpaDbOpen(path);
    state.XdbPath = std::move(path);
    return opened;
  } catch (...) {
    return false;
  }
}

std::string Temp_File_Path(LifecyclePorts& ports) {
  std::string directory = ports.SpaDbTempDirectory();
  return directory + "~$" + ports.SpaDbTempBaseName() + ".mdb";
}

// After each open: attach the open database to the map and hold its attribute file.
void Attach_And_Hold(LifecyclePorts& ports, ModuleState& state) noexcept {
  Step_Or_Skip([&] { state.SpaDbHandle = ports.SpaDbHandle(); });
  Step_Or_Skip([&] { ports.MapAttach(state.SpaDbHandle); });
  Step_Or_Skip([&] { state.MdbPath = ports.SpaDbAttributeFile(); });
  Step_Or_Skip([&] { state.HeldMdb = ports.OpenHeld(state.MdbPath); });
}

void Close_Held(ModuleState& state) noexcept {
  if (state.HeldMdb) state.HeldMdb->Close();
}

// The middle of the creation and the whole destruction: form the owner file's path, close
// the database and the held file, delete the owner file. Without a path nothing is deleted.
void Close_And_Delete_Owner_File(LifecyclePorts& ports, ModuleState& state) noexcept {
  std::string temp_file;
  bool have_temp_file = false;
  Step_Or_Skip([&] {
    temp_file = Temp_File_Path(ports);
    have_temp_file = true;
  });
  Step_Or_Skip([&] { ports.SpaDbClose(); });
  Step_Or_Skip([&] { Close_Held(state); });
  if (have_temp_file) Step_Or_Skip([&] { ports.DeleteFile(temp_file); });
}

class RealPorts final : public LifecyclePorts {
 public:
  std::string LibraryDirectory() override { return Library_Directory(); }
  bool SpaDbOpen(std::string& path) override { return MAINMENU().oSpaDB.Open(path); }
  std::int32_t SpaDbHandle() override { return MAINMENU().oSpaDB.Handle(); }
  std::string SpaDbAttributeFile() override { return MAINMENU().oSpaDB.AttributeFile(); }
  std::string SpaDbTempDirectory() override { return MAINMENU().oSpaDB.TempDirectory(); }
  std::string SpaDbTempBaseName() override { return MAINMENU().oSpaDB.TempBaseName(); }
  void SpaDbClose() override { MAINMENU().oSpaDB.Close(); }
  void MapAttach(std::int32_t handle) override { MAINMENU().rCompoundMap.Attach(handle); }
  std::shared_ptr<HeldDatabase> OpenHeld(const std::string& path) override {
    return Open_Held_Database(path);
  }
  void DeleteFile(const std::string& path) override { Delete_File(path); }
};

}  // namespace

std::unique_ptr<LifecyclePorts> Real_Lifecycle_Ports() { return std::make_unique<RealPorts>(); }

void Run_Creation_Hook(LifecyclePorts& ports, ModuleState& state) noexcept {
  const std::string separator(Path_Separator());
  Step_Or_Skip([&] { state.XdbPath = ports.LibraryDirectory() + separator + "AREAXDB.XDB"; });
  Step_Or_Skip([&] { state.MdbPath = ports.LibraryDirectory() + separator + "AREAXDB.MDB"; });
  if (!Open_Or_End(ports, state)) return;
  Attach_And_Hold(ports, state);

  // Close everything, clear a stale owner file while nothing holds it, and open again.
  Close_And_Delete_Owner_File(ports, state);
  if (!Open_Or_End(ports, state)) return;
  Attach_And_Hold(ports, state);
}

void Run_Destruction_Hook(LifecyclePorts& ports, ModuleState& state) noexcept {
  Close_And_Delete_Owner_File(ports, state);
}

}  // namespace quorvantis
