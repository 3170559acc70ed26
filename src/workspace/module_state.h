// workspace/module_state.h: the per-thread module state. One set per client thread, shared
// by every areaclass of that thread and never locked; objects on different threads never
// share it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "workspace/forms.h"

namespace quorvantis {

struct ModuleState {
  // Workspace of the area service.
  std::string XdbPath;
  std::string MdbPath;
  std::int32_t SpaDbHandle = 0;
  std::shared_ptr<HeldDatabase> HeldMdb;

  // Mode and precision given to every new block layer: (0, 10000) or (1, 1000000000).
  std::int32_t LayerCoordMode = 0;
  std::int32_t LayerScale = 0;

  // 1 when the last coordinate string normalized was in geographic form, else 0.
  std::int16_t GeoInputFlag = 0;
  // The zone of the first point of the last plane string normalized, as measured (after a
  // re-projection, the zone its points were put in): the CRS of the block layers.
  std::int16_t PlaneZone = 0;

  // The hidden forms, created on first reference (see forms.h).
  std::unique_ptr<MainMenuForm> main_menu;
  std::unique_ptr<MapForm> map_form;
  bool map_form_loaded = false;

  // Live areaclass objects of this thread: the workspace closes with the last one.
  int live_objects = 0;

  ~ModuleState();
};

/// This thread's module state.
[[nodiscard]] ModuleState& Module_State() noexcept;

/// False once this thread's module state has been destroyed. At exit the thread's state goes
/// before the objects with static storage duration, so an areaclass held in one (a client's
/// singleton) must leave the state alone when it is destroyed.
[[nodiscard]] bool Module_State_Alive() noexcept;

}  // namespace quorvantis
