// The engine's union of overlapping blocks on the 0.1 mm grid, by its own snap rounding and
// by GEOS's, on the folds an area request makes: the union so far with the next block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry.h"

namespace {

using mapengine::detail::Ring;
using mapengine::detail::Rings;
using mapengine::detail::RingValidity;
using mapengine::detail::UnionOutput;

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kScale = 10000;

// An 8-point star-shaped block of radius 1-3 km about a centre within 2.5 km of the origin,
// as the ten-block workload draws them.
Rings Block(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  const double cx = 500000 + 5000 * (u(rng) - 0.5), cy = 3400000 + 5000 * (u(rng) - 0.5);
  const double r = 1000 + 2000 * u(rng);
  Ring ring;
  for (int k = 0; k < 8; ++k) {
    const double a = 2 * kPi * (k + 0.3 * u(rng)) / 8;
    const double radius = r * (0.6 + 0.4 * u(rng));
    ring.push_back({mapengine::detail::Snap(cx + radius * std::cos(a), kScale),
                    mapengine::detail::Snap(cy + radius * std::sin(a), kScale)});
  }
  ring.push_back(ring.front());
  return {ring};
}

// Every input is known valid, as the engine knows its blocks and earlier results to be.
std::vector<UnionOutput> Unite(const std::vector<Rings>& polygons, bool own) {
  return mapengine::detail::Union_Of_Rings(polygons, kScale, RingValidity::Valid, nullptr, true,
                                           own);
}

// Folds ten blocks one by one, as measuring a ten-block region does: nine overlays.
void BM_FoldTenBlocks(benchmark::State& state) {
  const bool own = state.range(0) == 1;
  std::mt19937_64 rng(20240601);
  std::vector<std::vector<Rings>> regions(16);
  for (auto& region : regions) {
    for (int k = 0; k < 10; ++k) region.push_back(Block(rng));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const std::vector<Rings>& region = regions[next++ % regions.size()];
    std::vector<Rings> so_far = {region[0]};
    for (std::size_t k = 1; k < region.size(); ++k) {
      std::vector<Rings> set = so_far;
      set.push_back(region[k]);
      std::vector<UnionOutput> united = Unite(set, own);
      so_far.clear();
      for (UnionOutput& p : united) so_far.push_back(std::move(p.rings));
    }
    benchmark::DoNotOptimize(so_far.data());
  }
  state.SetLabel(own ? "grid union" : "GEOS");
}
BENCHMARK(BM_FoldTenBlocks)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
