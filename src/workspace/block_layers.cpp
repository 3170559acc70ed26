// workspace/block_layers.cpp: block layer provisioning.
#include "workspace/block_layers.h"

#include <optional>

#include "coortext/field_reader.h"
#include "coortext/text_rules.h"
#include "workspace/module_state.h"

namespace quorvantis {
namespace {

constexpr std::int32_t kPlaneScale = 10000;            // 0.1 mm grid
constexpr std::int32_t kGeographicScale = 1000000000;  // 1e-9 degree grid

bool Is_Map_Form(const HiddenForm& form) { return form.Name() == "frmMap"; }

std::string_view Trim_Spaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

void Set_Layer_Mode(const std::int16_t& flag) {
  ModuleState& state = Module_State();
  if (flag == 0) {
    state.LayerCoordMode = 0;
    state.LayerScale = kPlaneScale;
  } else if (flag == 1) {
    state.LayerCoordMode = 1;
    state.LayerScale = kGeographicScale;
  }
}

void Set_Layer_Mode_For_Form(const HiddenForm& form) {
  ModuleState& state = Module_State();
  if (Is_Map_Form(form)) {
    state.LayerCoordMode = 1;
    state.LayerScale = kGeographicScale;
  } else {
    state.LayerCoordMode = 0;
    state.LayerScale = kPlaneScale;
  }
}

namespace {

// A plane layer holds eastings without the zone number: its CRS is its zone's Gauss–Krüger
// projection, central meridian 6n − 3° for a 6° zone n and 3n° for a 3° one.
void Set_Zone_CRS(mapengine::Layer& layer, std::int16_t zone) {
  const double width = Zone_Width_Of(zone);
  const double central_meridian = width == 6 ? 6.0 * zone - 3 : width * zone;
  layer.SetGaussKrugerZone(central_meridian, width);
}

// Create_Block_Layer's steps. Without `make_layer` the layer itself is not made, only the
// checks its creation would make: the same mode, map entry and errors.
std::optional<mapengine::Layer> Provision_Block_Layer(const std::string& name, std::int32_t kind,
                                                      HiddenForm& form, bool make_layer) {
  ModuleState& state = Module_State();
  if (Is_Map_Form(form)) {
    Set_Layer_Mode_For_Form(form);
  } else {
    Set_Layer_Mode(state.GeoInputFlag);
  }
  mapengine::Database& db = Open_Spatial_Database();
  mapengine::LayerSet layers = db.Layers();
  mapengine::LayerConfigs configs =
      form.MapControl(Is_Map_Form(form) ? "oCompoundMap" : "rCompoundMap").Configs();
  configs.Drop(name);
  layers.Delete(name);
  if (!make_layer) {
    layers.CheckCreate(1, name, state.LayerScale, kind);
    configs.Add(name);
    return std::nullopt;
  }
  mapengine::Layer layer = layers.Create(1, name, state.LayerScale, kind);
  layer.SetDisplayName(Trim_Spaces(name));
  configs.Add(name);
  layer.SetCoordMode(state.LayerCoordMode);
  layer.SetPrecisionScale(state.LayerScale);
  if (state.LayerCoordMode == 0) Set_Zone_CRS(layer, state.PlaneZone);
  return layer;
}

}  // namespace

mapengine::Layer Create_Block_Layer(const std::string& name, std::int32_t kind, HiddenForm& form) {
  return *Provision_Block_Layer(name, kind, form, /*make_layer=*/true);
}

void Release_Block_Layer(const std::string& name, HiddenForm& form) {
  form.MapControl(Is_Map_Form(form) ? "oCompoundMap" : "rCompoundMap").Configs().Drop(name);
  Open_Spatial_Database().Layers().Delete(name);
}

namespace {

// Refresh_Map_Layer's work round its new layer: the view's position and style kept across
// `provision`, which makes the map's entry for the layer anew.
template <class Provision>
void Keep_Map_View_Across(const std::string& name, MapForm& form, Provision provision) {
  const mapengine::MapLayerView view = form.oCompoundMap.View(name);
  std::shared_ptr<mapengine::LayerStyle> style = view.Style();
  std::int16_t old_position = Round_To_Int16(view.Position(), "map position of a layer");
  provision();
  mapengine::MapLayerView new_view = form.oCompoundMap.View(name);
  const std::int32_t new_position = new_view.Position();
  form.oCompoundMap.Layers().Move(new_position, old_position);
  new_view.SetStyle(std::move(style));
}

}  // namespace

namespace {

// Whether refreshing the map form's entry of `name` would leave everything as it is: the map
// shows the layer once and no view of that entry is held (the refresh makes the entry anew
// where the old one stood, with its style, which nothing could tell from the old one), no
// layer of that name exists, and the checks of the layer's creation pass. The module state's
// mode is left as the refresh leaves it; the creation that follows sets it again.
bool Map_Entry_Stays(const std::string& name, MapForm& form) {
  if (!form.oCompoundMap.ShowsOnceUnheld(name)) return false;
  Set_Layer_Mode_For_Form(form);
  try {
    Open_Spatial_Database().Layers().CheckCreate(1, name, Module_State().LayerScale,
                                                 mapengine::kPolygonLayer);
  } catch (const mapengine::Error&) {
    return false;  // the refresh makes its own steps, and fails as it would
  }
  return true;
}

}  // namespace

mapengine::Layer Refresh_Then_Create_Block_Layer(const std::string& name,
                                                 bool keep_unchanged_entry) {
  MapForm& form = frmMap();
  if (!keep_unchanged_entry || !Map_Entry_Stays(name, form)) {
    // The map form's layer is not made: the creation below deletes it at once.
    Keep_Map_View_Across(name, form, [&] {
      (void)Provision_Block_Layer(name, mapengine::kPolygonLayer, form, /*make_layer=*/false);
    });
  }
  return Create_Block_Layer(name, mapengine::kPolygonLayer, MAINMENU());
}

void Refresh_Map_Layer(const std::string& name) {
  MapForm& form = frmMap();
  Keep_Map_View_Across(name, form,
                       [&] { Create_Block_Layer(name, mapengine::kPolygonLayer, form); });
}

}  // namespace quorvantis
