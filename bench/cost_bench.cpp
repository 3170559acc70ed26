// The cost of hostile coordinate strings through areaclass, one request per iteration: each
// answers (an area or an error) and is timed with the process's peak resident memory.
// Families: self-crossing {n/k} stars (k = n div 2 - 1); n disjoint 1 km squares in a grid;
// n squares each shifted 1 m from the last; n identical squares; random self-crossing rings;
// nested squares of alternating signs; n disjoint {47/22} stars (987 crossings each); n copies
// of one such star; two combs of n teeth laid across each other (4 n² crossings); n random
// self-crossing rings of 8 points over one square kilometre; a comb of n teeth whose last tooth
// crosses the first (one crossing, its edges in one column); such a comb leaning at 45 degrees
// (its edges' ranges overlapping on both axes); two such combs interleaved; n such combs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "evaluation/options.h"
#include "mapengine/options.h"
#include "quorvantis/areaclass.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNorth = 3400000, kEast = 38500000;  // zone 38

std::string F2(double v) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

// One block of (northing, easting-with-zone) points and its sign.
std::string Block(const std::vector<std::pair<double, double>>& points, int sign = 1) {
  std::string s = std::to_string(points.size());
  int number = 1;
  for (const auto& [x, y] : points) s += "," + std::to_string(number++) + "," + F2(x) + "," + F2(y);
  return s + ",0,0,0," + std::to_string(sign);
}

std::string Region(const std::vector<std::string>& blocks) {
  std::string s = std::to_string(blocks.size());
  for (const std::string& b : blocks) s += "," + b;
  return s + ",";
}

std::vector<std::pair<double, double>> Square(double x, double y, double side) {
  return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

std::string Star(int n) {
  const int k = n / 2 - 1;
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * static_cast<double>((static_cast<long>(i) * k) % n) / n;
    points.emplace_back(kNorth + 1000 * std::cos(a), kEast + 1000 * std::sin(a));
  }
  return Region({Block(points)});
}

std::vector<std::pair<double, double>> Star_Points(int n, double north, double east) {
  const int k = n / 2 - 1;
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * static_cast<double>((static_cast<long>(i) * k) % n) / n;
    points.emplace_back(north + 1000 * std::cos(a), east + 1000 * std::sin(a));
  }
  return points;
}

std::string Stars(int n) {
  std::vector<std::string> blocks;
  for (int i = 0; i < n; ++i) blocks.push_back(Block(Star_Points(47, kNorth, kEast + 3000.0 * i)));
  return Region(blocks);
}

std::string Same_Star(int n) {
  return Region(
      std::vector<std::string>(static_cast<std::size_t>(n), Block(Star_Points(47, kNorth, kEast))));
}

// t teeth 20 m wide, 40 m apart, on a spine; across: turned a quarter and longer, so that
// every tooth crosses every tooth of the other.
std::vector<std::pair<double, double>> Comb_Points(int t, bool across) {
  std::vector<std::pair<double, double>> points;
  const double length = 40.0 * t + 100;
  const auto add = [&](double along, double out) {
    points.emplace_back(across ? kNorth + out - 50 : kNorth + along,
                        across ? kEast + along + 10 : kEast + out);
  };
  add(0, -40);
  for (int i = 0; i < t; ++i) {
    add(40.0 * i, across ? length : 40.0 * t);
    add(40.0 * i + 20, across ? length : 40.0 * t);
    add(40.0 * i + 20, 0);
    if (i + 1 < t) add(40.0 * i + 40, 0);
  }
  add(40.0 * t - 20, -40);
  return points;
}

std::string Combs(int n) {
  return Region({Block(Comb_Points(n, false)), Block(Comb_Points(n, true))});
}

std::string Random_Rings(int n) {
  std::mt19937_64 rng(static_cast<unsigned>(n));
  std::uniform_real_distribution<double> u(0, 1000);
  std::vector<std::string> blocks;
  for (int b = 0; b < n; ++b) {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < 8; ++i) points.emplace_back(kNorth + u(rng), kEast + u(rng));
    blocks.push_back(Block(points));
  }
  return Region(blocks);
}

// A comb of t teeth 1 m wide, 2 m apart and 1 km long (every tooth's edges over one range of
// eastings), its spine's two last corners swapped: two edges across each other, one crossing.
std::string Crossed_Comb(int t) {
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < t; ++i) {
    points.emplace_back(kNorth + 2.0 * i, kEast);
    points.emplace_back(kNorth + 2.0 * i, kEast + 1000);
    points.emplace_back(kNorth + 2.0 * i + 1, kEast + 1000);
    points.emplace_back(kNorth + 2.0 * i + 1, kEast);
  }
  points.emplace_back(kNorth, kEast - 10);
  points.emplace_back(kNorth + 2.0 * t - 1, kEast - 10);
  return Region({Block(points)});
}

// A comb of t teeth 1 m wide, 2 m apart and 20 km long, leaning at 45 degrees, so that every
// long edge's ranges overlap almost every other's on both axes; its spine's two last corners
// swapped (one crossing) unless `simple`, and turned a half (teeth from the other end) with
// `turned`, shifted by `shift` m along the spine.
std::vector<std::pair<double, double>> Diagonal_Comb_Points(int t, bool simple, bool turned = false,
                                                            double shift = 0) {
  constexpr double kLength = 20000;
  std::vector<std::pair<double, double>> points;
  const auto add = [&](double north, double east) {
    points.emplace_back(turned ? kNorth + kLength - north : kNorth + north,
                        turned ? kEast + kLength + 2.0 * t - east + shift : kEast + east + shift);
  };
  for (int i = 0; i < t; ++i) {
    add(0, 2.0 * i);
    add(kLength, kLength + 2.0 * i);
    add(kLength, kLength + 2.0 * i + 1);
    add(0, 2.0 * i + 1);
  }
  if (simple) {
    add(-10, 2.0 * t - 1);
    add(-10, 0);
  } else {
    add(-10, 0);
    add(-10, 2.0 * t - 1);
  }
  return points;
}

std::string Diagonal_Comb(int t) { return Region({Block(Diagonal_Comb_Points(t, false))}); }

// Two simple diagonal combs of t teeth each whose teeth interleave: as two blocks.
std::string Interleaved_Combs(int t) {
  return Region({Block(Diagonal_Comb_Points(t, true)),
                 Block(Diagonal_Comb_Points(t, true, /*turned=*/true, 1.5))});
}

// The same comb without its crossing.
std::string Simple_Diagonal_Comb(int t) { return Region({Block(Diagonal_Comb_Points(t, true))}); }

// n simple diagonal combs of 600 teeth (1 440 000 pairs of edges whose ranges overlap: two
// just under the budget of validity tests), each a block, side by side.
std::string Diagonal_Combs(int n) {
  std::vector<std::string> blocks;
  for (int i = 0; i < n; ++i) {
    blocks.push_back(Block(Diagonal_Comb_Points(600, true, false, 50000.0 * i)));
  }
  return Region(blocks);
}

// n diagonal combs of 50 teeth (202 points: 10 000 pairs, all 20 301 charged), one laid over
// the next, 0.5 m apart.
std::string Small_Diagonal_Combs(int n) {
  std::vector<std::string> blocks;
  for (int i = 0; i < n; ++i) {
    blocks.push_back(Block(Diagonal_Comb_Points(50, true, false, 0.5 * i)));
  }
  return Region(blocks);
}

std::string Grid(int n) {
  const int side = static_cast<int>(std::ceil(std::sqrt(n)));
  std::vector<std::string> blocks;
  for (int i = 0; i < n; ++i) {
    const int row = i / side;  // the grid's row and column
    blocks.push_back(Block(Square(kNorth + 2000.0 * row, kEast + 2000.0 * (i % side), 1000)));
  }
  return Region(blocks);
}

std::string Shifted(int n) {
  std::vector<std::string> blocks;
  for (int i = 0; i < n; ++i) blocks.push_back(Block(Square(kNorth + i, kEast, 1000)));
  return Region(blocks);
}

std::string Identical(int n) {
  return Region(
      std::vector<std::string>(static_cast<std::size_t>(n), Block(Square(kNorth, kEast, 1000))));
}

std::string Random_Ring(int n) {
  std::mt19937_64 rng(static_cast<unsigned>(n));
  std::uniform_real_distribution<double> u(-1000, 1000);
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < n; ++i) points.emplace_back(kNorth + u(rng), kEast + u(rng));
  return Region({Block(points)});
}

std::string Nested(int n) {
  std::vector<std::string> blocks;
  for (int i = 0; i < n; ++i) {
    const double inset = 4.0 * i;
    blocks.push_back(
        Block(Square(kNorth + inset, kEast + inset, 4.0 * 2 * n - 2 * inset), i % 2 == 0 ? 1 : -1));
  }
  return Region(blocks);
}

const std::string& Bench_Workspace() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-cost-XXXXXX").string();
    std::string d = mkdtemp(pattern.data());
    quorvantis::init_workspace(d);
    setenv("QUORVANTIS_WORKSPACE", d.c_str(), 1);
    return d;
  }();
  return dir;
}

template <std::string (*Make)(int)>
void BM_Cost(benchmark::State& state) {
  (void)Bench_Workspace();
  quorvantis::set_message_handler([](const std::u16string&) {});
  const std::u16string text = quorvantis::from_utf8(Make(static_cast<int>(state.range(0))));
  quorvantis::areaclass service;
  bool refused = false;
  for (auto _ : state) {
    std::u16string copy = text;
    try {
      benchmark::DoNotOptimize(service.Area_Calculate_CK(copy));
    } catch (const quorvantis::Error&) {
      refused = true;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["text_KB"] = static_cast<double>(text.size()) / 1024;
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.SetLabel(refused ? "error" : "area");
}

BENCHMARK(BM_Cost<Star>)
    ->Arg(51)
    ->Arg(101)
    ->Arg(301)
    ->Arg(10001)
    ->Arg(32767)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Random_Ring>)
    ->Arg(30)
    ->Arg(60)
    ->Arg(1000)
    ->Arg(32767)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Grid>)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Identical>)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Nested>)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Shifted>)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(1040)
    ->Arg(1100)
    ->Arg(4000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Stars>)->Arg(1)->Arg(2)->Arg(800)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Same_Star>)
    ->Arg(2)
    ->Arg(100)
    ->Arg(800)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Combs>)
    ->Arg(50)
    ->Arg(60)
    ->Arg(64)
    ->Arg(200)
    ->Arg(2000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Random_Rings>)
    ->Arg(10)
    ->Arg(30)
    ->Arg(100)
    ->Arg(4000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Crossed_Comb>)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(8000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Cost<Diagonal_Comb>)
    ->Arg(100)
    ->Arg(180)
    ->Arg(190)
    ->Arg(8000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Simple_Diagonal_Comb>)
    ->Arg(100)
    ->Arg(860)
    ->Arg(880)
    ->Arg(8000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Interleaved_Combs>)
    ->Arg(100)
    ->Arg(500)
    ->Arg(990)
    ->Arg(4000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Diagonal_Combs>)
    ->Arg(2)
    ->Arg(3)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cost<Small_Diagonal_Combs>)
    ->Arg(10)
    ->Arg(100)
    ->Arg(180)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// QV_BENCH_SETTING=reference runs every family with the caches and fast paths off, which must
// answer alike (an error included) and bound the cost alike.
int main(int argc, char** argv) {
  const char* setting = std::getenv("QV_BENCH_SETTING");
  if (setting != nullptr && std::string(setting) == "reference") {
    mapengine::Set_Default_Options(mapengine::Options::Reference());
    quorvantis::Set_Default_Evaluation_Options(quorvantis::EvaluationOptions::Reference());
    quorvantis::Set_Evaluation_Options(quorvantis::EvaluationOptions::Reference());
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
