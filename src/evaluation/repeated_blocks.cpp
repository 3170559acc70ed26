// evaluation/repeated_blocks.cpp: a layer united with itself many times.
#include "evaluation/repeated_blocks.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "workspace/forms.h"

namespace quorvantis::measuring {

void Unite_With_Itself(mapengine::Layer& layer, std::uint64_t times, mapengine::IdList& list_a,
                       mapengine::IdList& list_b) {
  if (times == 0) return;
  using Rings = std::vector<std::vector<mapengine::Point>>;
  const auto state = [&layer] {
    std::vector<Rings> all;
    const mapengine::IdList ids = layer.FeatureIds(mapengine::kPolygonLayer);
    for (const std::int32_t id : ids.items()) {
      all.push_back(Open_Spatial_Database().GetFeature(id).Rings());
    }
    return all;
  };
  const auto same_point = [](const mapengine::Point& a, const mapengine::Point& b) {
    return a.x == b.x && a.y == b.y;
  };
  const auto same = [&](const std::vector<Rings>& a, const std::vector<Rings>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Rings& x, const Rings& y) {
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), [&](const auto& r, const auto& q) {
        return std::equal(r.begin(), r.end(), q.begin(), q.end(), same_point);
      });
    });
  };
  const auto unite = [&] {
    list_a.Clear();
    list_b.Clear();
    layer.UnionWith(layer.Id(), layer.Id(), list_a, list_b);
  };
  constexpr std::size_t kStatesKept = 64;
  std::vector<std::vector<Rings>> seen{state()};
  for (std::uint64_t done = 0; done < times; ++done) {
    unite();
    if (seen.size() > kStatesKept) continue;  // no short cycle: every union is computed
    std::vector<Rings> now = state();
    for (std::size_t j = 0; j < seen.size(); ++j) {
      if (!same(seen[j], now)) continue;
      const std::uint64_t period = seen.size() - j;
      for (std::uint64_t rest = (times - done - 1) % period; rest > 0; --rest) unite();
      return;
    }
    seen.push_back(std::move(now));
  }
}

}  // namespace quorvantis::measuring
