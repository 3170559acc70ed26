// workspace/block_layers.h: provisioning one polygon layer per block — re-created by name in
// the thread's spatial database, with the coordinate mode and precision that suit the
// input, and registered in one form's map.
#pragma once
#include <cstdint>
#include <string>

#include "mapengine/mapengine.h"
#include "workspace/forms.h"

namespace quorvantis {

/// flag 0: mode 0 (plane) and scale 10000; flag 1: mode 1 (geographic) and scale
/// 1000000000; any other flag leaves both as they are.
void Set_Layer_Mode(const std::int16_t& flag);

/// frmMap (by name, exact): mode 1 and scale 1000000000; any other form: mode 0 and 10000.
void Set_Layer_Mode_For_Form(const HiddenForm& form);

/// Re-creates the layer `name` of kind `kind` in MAINMENU's spatial database and registers
/// it in `form`'s map: the map entry and the layer are dropped when present, the layer is
/// created with the mode chosen for the form (frmMap: geographic; MAINMENU: the form of the
/// last normalized coordinate string), given its display name (`name` without the spaces
/// around it) and registered at the end of the map's list. Answers the new layer. Engine
/// failures propagate; steps already done stay done.
mapengine::Layer Create_Block_Layer(const std::string& name, std::int32_t kind, HiddenForm& form);

/// A request leaves the layers of its blocks 2 to kMostBlockLayersKept in the workspace, as
/// every request re-creates them by name; a later block's layer goes once the block is
/// measured, so that neither the workspace nor the map grows with the block counts it has
/// met and the next request reloads no more than these.
inline constexpr std::int16_t kMostBlockLayersKept = 16;

/// Removes the block layer `name` and its entry in `form`'s map, as the next
/// Create_Block_Layer of that name would.
void Release_Block_Layer(const std::string& name, HiddenForm& form);

/// Re-creates layer `name` for frmMap's map (loading frmMap on first use) and puts its view
/// back at the position it had, with the same style object. Throws when the map shows no
/// such layer, or its position does not fit 16 bits.
void Refresh_Map_Layer(const std::string& name);

/// Refresh_Map_Layer(name) and then Create_Block_Layer(name, kPolygonLayer, MAINMENU()),
/// answering the second's layer: the same working set, messages and errors, without making
/// the first layer, which the second deletes at once. With `keep_unchanged_entry`, the map
/// entry is not made anew where that would leave it as it is (shown once, no view of it held,
/// no layer of that name, the creation's checks passing).
mapengine::Layer Refresh_Then_Create_Block_Layer(const std::string& name,
                                                 bool keep_unchanged_entry = false);

}  // namespace quorvantis
