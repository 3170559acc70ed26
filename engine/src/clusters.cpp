// clusters.cpp: groups of union inputs whose envelopes are connected by intersections.
#include "clusters.h"

#include <algorithm>
#include <numeric>

namespace mapengine::detail {

const std::vector<std::vector<std::size_t>>& Clusters(
    const std::vector<const Envelope*>& boxes, std::vector<std::vector<std::size_t>>& clusters) {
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
    std::erase_if(active, [&](std::size_t a) { return boxes[a]->max_x < boxes[i]->min_x; });
    for (std::size_t a : active) {
      if (boxes[a]->Intersects(*boxes[i])) parent[find(a)] = find(i);
    }
    active.push_back(i);
  }
  // Clusters in the order of their first member.
  clusters.clear();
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

}  // namespace mapengine::detail
