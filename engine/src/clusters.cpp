// clusters.cpp: groups of union inputs whose envelopes are connected by intersections.
#include "clusters.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace mapengine::detail {

// Groups union inputs by their envelopes and keeps a set of envelopes that meet nowhere. The
// grouping sweeps the boxes by min_x and joins the indices of those that intersect in a union-find
// forest, so a chain of meetings makes one cluster. The set admits a box only if it meets none
// held: it scans while few are held, then looks in a grid whose origin and cell size stay fixed
// until Clear.
const std::vector<std::vector<std::size_t>>& Clusters(
    const std::vector<const Envelope*>& boxes, std::vector<std::vector<std::size_t>>& clusters) {
  // With one or two boxes the answer is one of these shared constants and `clusters` keeps its old
  // contents, so callers must read the returned reference.
  static const std::vector<std::vector<std::size_t>> kOne = {{0}};
  static const std::vector<std::vector<std::size_t>> kTwoTogether = {{0, 1}};
  static const std::vector<std::vector<std::size_t>> kTwoApart = {{0}, {1}};
  const std::size_t n = boxes.size();
  if (n == 1) return kOne;
  if (n == 2) return boxes[0]->Intersects(*boxes[1]) ? kTwoTogether : kTwoApart;
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), std::size_t{0});
  auto find = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return boxes[a]->min_x < boxes[b]->min_x; });
  std::vector<std::size_t> active;
  for (std::size_t i : order) {
    // Boxes come by rising min_x, so one ending before this one starts can meet no later box
    // either; the strict comparison keeps boxes that only touch.
    std::erase_if(active, [&](std::size_t a) { return boxes[a]->max_x < boxes[i]->min_x; });
    for (std::size_t a : active) {
      if (boxes[a]->Intersects(*boxes[i])) parent[find(a)] = find(i);
    }
    active.push_back(i);
  }
  // Clusters in the order of their first member.
  clusters.clear();
  // n marks a root that has no cluster yet.
  std::vector<std::size_t> slot(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t root = find(i);
    if (slot[root] == n) {
      slot[root] = clusters.size();
      clusters.emplace_back();
    }
    clusters[slot[root]].push_back(i);
  }
  return clusters;
}

namespace {

// Up to this many envelopes are scanned; more are indexed.
constexpr std::size_t kScanned = 32;
// An envelope over more cells than this is kept in the list of large ones.
constexpr std::int64_t kMostCells = 64;
// Bounds cell numbers to 2^30 either way, so the cast to an integer is defined and each fits the
// 32 bits Cell_Key gives it.
constexpr double kFarthestCell = 0x1p30;

// The mask stops a negative y from spilling its sign bits into x's half: (0, -1) gives 0xffffffff.
std::uint64_t Cell_Key(std::int64_t x, std::int64_t y) noexcept {
  return (static_cast<std::uint64_t>(x) << 32) ^ (static_cast<std::uint64_t>(y) & 0xffffffffU);
}

}  // namespace

// The origin and cell size may stay stale, as Add sets them again before indexing.
void ApartEnvelopes::Clear() noexcept {
  boxes_.clear();
  indexed_ = false;
  cells_.clear();
  large_.clear();
}

// Cell numbers are clamped, which keeps the map from ordinates to cells monotone: boxes that
// meet have cell ranges that meet.
ApartEnvelopes::Cells ApartEnvelopes::Cells_Of(const Envelope& box) const noexcept {
  const auto cell = [this](double v, double origin) {
    return static_cast<std::int64_t>(
        std::clamp(std::floor((v - origin) / cell_), -kFarthestCell, kFarthestCell));
  };
  return {cell(box.min_x, origin_x_), cell(box.max_x, origin_x_), cell(box.min_y, origin_y_),
          cell(box.max_y, origin_y_)};
}

// A span of 8 by 8 cells is few, 9 by 8 is not.
bool ApartEnvelopes::Few(const Cells& c) noexcept {
  return c.x1 - c.x0 < kMostCells && c.y1 - c.y0 < kMostCells &&
         (c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1) <= kMostCells;
}

void ApartEnvelopes::Index(std::uint32_t k) {
  const Cells c = Cells_Of(boxes_[k]);
  if (!Few(c)) {
    large_.push_back(k);
    return;
  }
  for (std::int64_t x = c.x0; x <= c.x1; ++x) {
    for (std::int64_t y = c.y0; y <= c.y1; ++y) cells_[Cell_Key(x, y)].push_back(k);
  }
}

bool ApartEnvelopes::Meets(const Envelope& box) const {
  const auto meets = [&](std::uint32_t k) { return boxes_[k].Intersects(box); };
  if (!indexed_) {
    return std::any_of(boxes_.begin(), boxes_.end(),
                       [&](const Envelope& b) { return b.Intersects(box); });
  }
  // Large envelopes are in no cell, so a cell lookup alone would miss them.
  if (std::any_of(large_.begin(), large_.end(), meets)) return true;
  const Cells c = Cells_Of(box);
  // A box over too many cells is cheaper to compare with every envelope.
  if (!Few(c)) {
    return std::any_of(boxes_.begin(), boxes_.end(),
                       [&](const Envelope& b) { return b.Intersects(box); });
  }
  for (std::int64_t x = c.x0; x <= c.x1; ++x) {
    for (std::int64_t y = c.y0; y <= c.y1; ++y) {
      const auto found = cells_.find(Cell_Key(x, y));
      if (found != cells_.end() && std::any_of(found->second.begin(), found->second.end(), meets)) {
        return true;
      }
    }
  }
  return false;
}

// Returns false, leaving the set unchanged, for an empty box or one that meets a held one.
bool ApartEnvelopes::Add(const Envelope& box) {
  if (box.empty || Meets(box)) return false;
  boxes_.push_back(box);
  if (!indexed_ && boxes_.size() > kScanned) {
    // The cells as large as the first envelope, about its lower-left corner.
    const Envelope& first = boxes_.front();
    origin_x_ = first.min_x;
    origin_y_ = first.min_y;
    cell_ = std::max(first.max_x - first.min_x, first.max_y - first.min_y);
    // The negated test catches NaN as well as the zero extent of a point, which would divide by
    // zero in Cells_Of.
    if (!(cell_ > 0) || !std::isfinite(cell_)) cell_ = 1;
    // The 33rd box brings all 33 into the grid; later ones are indexed singly.
    for (std::uint32_t k = 0; k < boxes_.size(); ++k) Index(k);
    indexed_ = true;
  } else if (indexed_) {
    Index(static_cast<std::uint32_t>(boxes_.size() - 1));
  }
  return true;
}

}  // namespace mapengine::detail
