// service/lifecycle.h: what runs when an areaclass object is created and when it is
// released — the workspace is opened, closed with its stale owner file deleted, opened
// again; at release it is closed and the owner file deleted.
//
// Both sequences skip every step that fails (nothing that step would have assigned is
// assigned) and never fail themselves; only the two opens end the creation sequence.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "workspace/module_state.h"

namespace quorvantis {

/// The controls and services the two sequences drive. The real ones are MAINMENU's
/// controls and the platform; tests script their own.
class LifecyclePorts {
 public:
  virtual ~LifecyclePorts() = default;
  virtual std::string LibraryDirectory() = 0;
  virtual bool SpaDbOpen(std::string& path) = 0;  // opens; writes the absolute path back
  virtual std::int32_t SpaDbHandle() = 0;         // handle of the open database
  virtual std::string SpaDbAttributeFile() = 0;   // the file to hold open
  virtual std::string SpaDbTempDirectory() = 0;   // owner file: directory + "~$" +
  virtual std::string SpaDbTempBaseName() = 0;    //   base name + ".mdb"
  virtual void SpaDbClose() = 0;
  virtual void MapAttach(std::int32_t handle) = 0;  // MAINMENU's map
  virtual std::shared_ptr<HeldDatabase> OpenHeld(const std::string& path) = 0;
  virtual void DeleteFile(const std::string& path) = 0;
};

/// The ports over this thread's MAINMENU and the platform.
[[nodiscard]] std::unique_ptr<LifecyclePorts> Real_Lifecycle_Ports();

/// The creation sequence, on `state`.
void Run_Creation_Hook(LifecyclePorts& ports, ModuleState& state) noexcept;

/// The destruction sequence, on `state`.
void Run_Destruction_Hook(LifecyclePorts& ports, ModuleState& state) noexcept;

}  // namespace quorvantis
