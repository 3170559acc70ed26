// evaluation/repeated_blocks.h: blocks that change nothing the block before them did not.
// A block whose points all coincide is a polygon of no area; when uniting layer 1 with it
// left layer 1's rings as they were, uniting with the same block again does too, and that
// union need not be made: only the ids its features would take are handed out.
// Internal to the evaluation.
#pragma once
#include <vector>

#include "mapengine/mapengine.h"

namespace quorvantis::measuring {

// The rings of a layer's polygons, in order.
using LayerRings = std::vector<std::vector<std::vector<mapengine::Point>>>;

[[nodiscard]] LayerRings Rings_Of_Layer(const mapengine::Layer& layer);

// Whether the two hold the same rings, bit for bit.
[[nodiscard]] bool Same_Rings(const LayerRings& a, const LayerRings& b) noexcept;

// Hands out the ids a union of `layer` that leaves its rings as they are would take: one
// feature id for each of its polygons.
void Hand_Out_Union_Ids(mapengine::Database& db, const mapengine::Layer& layer);

}  // namespace quorvantis::measuring
