// evaluation/repeated_blocks.h: blocks that change nothing the block before them did not.
// A block whose points all coincide is a polygon of no area, and uniting with it is uniting
// layer 1 with itself; such unions are made together when layer 1 is next needed.
// Internal to the evaluation.
#pragma once
#include <cstdint>

#include "mapengine/mapengine.h"

namespace quorvantis::measuring {

// Unites `layer` with itself `times` times. Each union is a function of the layer's rings
// alone, so once a state comes back the states cycle, and only the rest of the cycle is
// computed. (Snap rounding can move a polygon's rings round a cycle of a few states.)
void Unite_With_Itself(mapengine::Layer& layer, std::uint64_t times, mapengine::IdList& list_a,
                       mapengine::IdList& list_b);

}  // namespace quorvantis::measuring
