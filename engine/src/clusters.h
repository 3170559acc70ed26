// clusters.h: groups of union inputs whose envelopes are connected by intersections.
#pragma once

#include <cstddef>
#include <vector>

#include "geometry.h"

namespace mapengine::detail {

// Groups of inputs whose envelopes are connected by intersections (sweep over min x), in
// `clusters` unless they are those of one or two inputs, as most unions of a request have:
// those are constant, and neither a sweep nor an allocation is needed.
const std::vector<std::vector<std::size_t>>& Clusters(
    const std::vector<const Envelope*>& boxes, std::vector<std::vector<std::size_t>>& clusters);

}  // namespace mapengine::detail
