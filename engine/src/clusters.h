// clusters.h: groups of union inputs whose envelopes are connected by intersections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "geometry.h"

namespace mapengine::detail {

// Groups of inputs whose envelopes are connected by intersections (sweep over min x), in
// `clusters` unless they are those of one or two inputs, as most unions of a request have:
// those are constant, and neither a sweep nor an allocation is needed.
const std::vector<std::vector<std::size_t>>& Clusters(
    const std::vector<const Envelope*>& boxes, std::vector<std::vector<std::size_t>>& clusters);

// The envelopes of a layer's first polygons, while no two of them meet: what a union with
// polygons that meet none of them leaves as it is. A few are scanned; more are found through
// a grid of cells as large as the first envelope, so that a fold of n disjoint blocks costs
// n look-ups instead of n overlays of everything before. An envelope over many cells is kept
// in a list of its own and scanned.
class ApartEnvelopes {
 public:
  void Clear() noexcept;
  // How many envelopes are held.
  [[nodiscard]] std::size_t size() const noexcept { return boxes_.size(); }
  // Whether `box` meets (closed boxes) an envelope held.
  [[nodiscard]] bool Meets(const Envelope& box) const;
  // Adds `box` unless it meets one held; answers whether it was added.
  bool Add(const Envelope& box);

 private:
  struct Cells {
    std::int64_t x0, x1, y0, y1;
  };
  [[nodiscard]] Cells Cells_Of(const Envelope& box) const noexcept;
  [[nodiscard]] static bool Few(const Cells& c) noexcept;
  void Index(std::uint32_t k);

  std::vector<Envelope> boxes_;
  bool indexed_ = false;  // cells_ and large_ hold every box
  double origin_x_ = 0, origin_y_ = 0, cell_ = 1;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
  std::vector<std::uint32_t> large_;
};

}  // namespace mapengine::detail
