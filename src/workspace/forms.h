// workspace/forms.h: the two hidden forms that host the engine's controls. Neither is ever
// shown; each exists once per thread, is created and loaded on the first reference to one
// of its controls, and stays loaded for the life of the thread's module state.
#pragma once
#include <string>
#include <string_view>

#include "mapengine/mapengine.h"

namespace quorvantis {

/// What every hidden form offers: its name and its map controls by member name.
class HiddenForm {
 public:
  virtual ~HiddenForm() = default;
  /// "MAINMENU" or "frmMap".
  [[nodiscard]] virtual std::string_view Name() const noexcept = 0;
  /// The map control of that member name ("rCompoundMap" on MAINMENU, "oCompoundMap" on
  /// frmMap); throws Error(Engine) naming the form and member when it has no such control.
  [[nodiscard]] virtual mapengine::CompoundMap& MapControl(std::string_view member) = 0;
};

/// MAINMENU: the spatial database control and the map the database is attached to.
class MainMenuForm final : public HiddenForm {
 public:
  [[nodiscard]] std::string_view Name() const noexcept override { return "MAINMENU"; }
  mapengine::CompoundMap& MapControl(std::string_view member) override;

  mapengine::Database oSpaDB;
  mapengine::CompoundMap rCompoundMap;
};

/// frmMap: the second map, into which block layers are re-created. Its load handler
/// attaches the open database and opens the stored map "矿业权图".
class MapForm final : public HiddenForm {
 public:
  [[nodiscard]] std::string_view Name() const noexcept override { return "frmMap"; }
  mapengine::CompoundMap& MapControl(std::string_view member) override;

  mapengine::CompoundMap oCompoundMap;
};

/// The stored map that frmMap opens.
inline constexpr std::string_view kStoredMapName = "矿业权图";

/// This thread's MAINMENU, created (with its controls) on first reference.
[[nodiscard]] MainMenuForm& MAINMENU();

/// This thread's frmMap, created and loaded on first reference: the load handler runs then,
/// once per thread. A load handler that fails leaves the form unloaded, so the next
/// reference runs it again; its error propagates to the referencing operation.
[[nodiscard]] MapForm& frmMap();

/// The spatial database of MAINMENU, checked to be open: when it is not, throws
/// Error(Engine) naming the workspace file and how to create a fresh one.
[[nodiscard]] mapengine::Database& Open_Spatial_Database();

}  // namespace quorvantis
