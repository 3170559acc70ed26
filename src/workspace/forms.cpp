// workspace/forms.cpp: the hidden forms and frmMap's load handler.
#include "workspace/forms.h"

#include "quorvantis/error.h"
#include "workspace/module_state.h"

namespace quorvantis {
namespace {

[[noreturn]] void No_Such_Control(std::string_view form, std::string_view member) {
  throw Error(ErrorKind::Engine,
              "form " + std::string(form) + " has no map control " + std::string(member));
}

// frmMap's load handler: attach the open database to the form's map, open the stored map,
// and when it exists set the display flags and ask for a redraw.
void Load_Map_Form(MapForm& form, ModuleState& state) {
  state.SpaDbHandle = Open_Spatial_Database().Handle();
  form.oCompoundMap.Attach(state.SpaDbHandle);
  if (!form.oCompoundMap.OpenMap(kStoredMapName)) return;
  form.oCompoundMap.SetDisplayFlag(3, true);
  form.oCompoundMap.SetDisplayFlag(4, true);
  form.oCompoundMap.SetDisplayFlag(5, true);
  form.oCompoundMap.Redraw();
}

}  // namespace

mapengine::CompoundMap& MainMenuForm::MapControl(std::string_view member) {
  if (member == "rCompoundMap") return rCompoundMap;
  No_Such_Control(Name(), member);
}

mapengine::CompoundMap& MapForm::MapControl(std::string_view member) {
  if (member == "oCompoundMap") return oCompoundMap;
  No_Such_Control(Name(), member);
}

MainMenuForm& MAINMENU() {
  ModuleState& state = Module_State();
  if (!state.main_menu) state.main_menu = std::make_unique<MainMenuForm>();
  return *state.main_menu;
}

MapForm& frmMap() {
  ModuleState& state = Module_State();
  if (!state.map_form) state.map_form = std::make_unique<MapForm>();
  if (!state.map_form_loaded) {
    Load_Map_Form(*state.map_form, state);
    state.map_form_loaded = true;
  }
  return *state.map_form;
}

mapengine::Database& Open_Spatial_Database() {
  mapengine::Database& db = MAINMENU().oSpaDB;
  if (db.IsOpen()) return db;
  const ModuleState& state = Module_State();
  std::string message = "spatial database is not open";
  if (!state.XdbPath.empty()) {
    message = "spatial database " + state.XdbPath + " is not open";
    if (const std::string why = db.LastOpenFailure(); !why.empty()) message += " (" + why + ")";
    // A fresh workspace mends only a file that is missing or unsound; a sound file that could
    // not be opened (access, I/O, a writer holding it) is never to be replaced.
    if (db.LastOpenFailure().empty() || db.LastOpenFoundFileUnsound()) {
      message +=
          "; create a fresh workspace with `quorvantis init DIR` and point QUORVANTIS_WORKSPACE "
          "at DIR, or place AREAXDB.XDB in the library's directory";
    }
  }
  throw Error(ErrorKind::Engine, message);
}

}  // namespace quorvantis
