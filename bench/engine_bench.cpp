// Spatial engine costs on the hot path of an area request: provisioning a layer, storing a
// polygon and reading its area, merging layers, measuring a large polygon.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "mapengine/mapengine.h"

namespace {

// A fresh workspace in a scratch directory, open for the benchmark's lifetime.
class Workspace {
 public:
  Workspace() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "mapengine-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::string file = dir_ + "/AREAXDB.XDB";
    mapengine::Database::CreateWorkspace(file, "矿业权图", "1");
    if (!db.Open(file)) throw std::runtime_error(db.LastOpenFailure());
    map.Attach(db.Handle());
    map.OpenMap("矿业权图");
  }
  ~Workspace() {
    db.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The calls that provision one block layer.
  mapengine::Layer Provision(const std::string& name, std::int32_t mode, std::int32_t scale) {
    mapengine::LayerConfigs configs = map.Configs();
    configs.Drop(name);
    mapengine::LayerSet layers = db.Layers();
    layers.Delete(name);
    layers.Create(1, name, scale, mapengine::kPolygonLayer);
    mapengine::Layer layer = db.GetLayer(name);
    layer.SetDisplayName(name);
    configs.Add(name);
    layer.SetCoordMode(mode);
    layer.SetPrecisionScale(scale);
    return layer;
  }

  mapengine::Database db;
  mapengine::CompoundMap map;

 private:
  std::string dir_;
};

// A closed square ring of side `side` with its lower left corner at (x, y).
void Square(mapengine::PointSeries& series, double x, double y, double side) {
  series.Clear();
  series.Append(x, y);
  series.Append(x + side, y);
  series.Append(x + side, y + side);
  series.Append(x, y + side);
  series.Append(x, y);
}

// Layer, one 4-point polygon, its area: what each block of a request costs the engine.
void BM_ProvisionStoreArea(benchmark::State& state, std::int32_t mode, std::int32_t scale, double x,
                           double y, double side) {
  Workspace ws;
  mapengine::PointSeries series;
  Square(series, x, y, side);
  mapengine::IdList parts;
  parts.Append(series.Count());
  for (auto _ : state) {
    mapengine::Layer layer = ws.Provision("1", mode, scale);
    const mapengine::IdList ids = layer.AddPolygon(series, parts);
    benchmark::DoNotOptimize(ws.db.GetFeature(ids.Item(0)).Area());
  }
}
BENCHMARK_CAPTURE(BM_ProvisionStoreArea, plane, 0, 10000, 500000.0, 3400000.0, 1000.0);
BENCHMARK_CAPTURE(BM_ProvisionStoreArea, geographic, 1, 1000000000, 117.0, 40.0, 0.01);

// Provisioning alone, for comparison.
void BM_Provision(benchmark::State& state) {
  Workspace ws;
  for (auto _ : state) benchmark::DoNotOptimize(ws.Provision("1", 0, 10000));
}
BENCHMARK(BM_Provision);

// A two-block request's engine work: two layers, two squares that overlap, their union and
// its area.
void BM_TwoOverlappingBlocks(benchmark::State& state) {
  Workspace ws;
  mapengine::PointSeries a, b;
  Square(a, 500000, 3400000, 1000);
  Square(b, 500500, 3400500, 1000);
  mapengine::IdList parts, list_a, list_b;
  parts.Append(5);
  for (auto _ : state) {
    mapengine::Layer first = ws.Provision("1", 0, 10000);
    first.AddPolygon(a, parts);
    mapengine::Layer second = ws.Provision("2", 0, 10000);
    second.AddPolygon(b, parts);
    first.UnionWith(first.Id(), second.Id(), list_a, list_b);
    const mapengine::IdList ids = first.FeatureIds(mapengine::kPolygonLayer);
    benchmark::DoNotOptimize(ws.db.GetFeature(ids.Item(0)).Area());
  }
}
BENCHMARK(BM_TwoOverlappingBlocks);

// The same two squares but apart: their envelopes do not meet, so no overlay is needed.
void BM_TwoDisjointBlocks(benchmark::State& state) {
  Workspace ws;
  mapengine::PointSeries a, b;
  Square(a, 500000, 3400000, 1000);
  Square(b, 510000, 3400000, 1000);
  mapengine::IdList parts, list_a, list_b;
  parts.Append(5);
  for (auto _ : state) {
    mapengine::Layer first = ws.Provision("1", 0, 10000);
    first.AddPolygon(a, parts);
    mapengine::Layer second = ws.Provision("2", 0, 10000);
    second.AddPolygon(b, parts);
    first.UnionWith(first.Id(), second.Id(), list_a, list_b);
    const mapengine::IdList ids = first.FeatureIds(mapengine::kPolygonLayer);
    benchmark::DoNotOptimize(ws.db.GetFeature(ids.Item(0)).Area());
  }
}
BENCHMARK(BM_TwoDisjointBlocks);

// Storing a 1000-point polygon (a wavy outline, as a digitised boundary is) and reading its
// area, in a fresh layer.
void BM_Area1000Points(benchmark::State& state, std::int32_t mode, std::int32_t scale, double cx,
                       double cy, double radius) {
  Workspace ws;
  constexpr int kPoints = 1000;
  mapengine::PointSeries series;
  for (int i = 0; i < kPoints; ++i) {
    const double angle = 2 * M_PI * i / kPoints;
    const double r = radius * (1 + 0.02 * std::sin(17 * angle));
    series.Append(cx + r * std::cos(angle), cy + r * std::sin(angle));
  }
  series.Append(series.X(0), series.Y(0));
  mapengine::IdList parts;
  parts.Append(series.Count());
  for (auto _ : state) {
    mapengine::Layer layer = ws.Provision("1", mode, scale);
    const mapengine::IdList ids = layer.AddPolygon(series, parts);
    benchmark::DoNotOptimize(ws.db.GetFeature(ids.Item(0)).Area());
  }
}
BENCHMARK_CAPTURE(BM_Area1000Points, plane, 0, 10000, 500000.0, 3400000.0, 1000.0);
BENCHMARK_CAPTURE(BM_Area1000Points, geographic, 1, 1000000000, 117.0, 40.0, 0.01);

// Opening checks the whole file and loads its layers; closing an unchanged database writes
// nothing. An area object's creation opens twice and closes once.
void BM_OpenAndCloseUnchanged(benchmark::State& state) {
  Workspace ws;
  std::string file = ws.db.AttributeFile();
  ws.db.Close();
  for (auto _ : state) {
    if (!ws.db.Open(file)) state.SkipWithError("cannot open");
    ws.db.Close();
  }
  ws.db.Open(file);
}
BENCHMARK(BM_OpenAndCloseUnchanged)->Unit(benchmark::kMicrosecond);

// Closing writes the working set back in one transaction: a dozen one-polygon layers.
void BM_CloseWithADozenLayers(benchmark::State& state) {
  Workspace ws;
  std::string file = ws.db.AttributeFile();
  mapengine::PointSeries series;
  Square(series, 500000, 3400000, 1000);
  mapengine::IdList parts;
  parts.Append(5);
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 1; k <= 12; ++k)
      ws.Provision(std::to_string(k), 0, 10000).AddPolygon(series, parts);
    state.ResumeTiming();
    ws.db.Close();
    state.PauseTiming();
    if (!ws.db.Open(file)) state.SkipWithError("cannot reopen");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CloseWithADozenLayers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
