// Area requests per region through areaclass, on six workloads of realistic regions:
// W1 one 4-point plane block; W2 a square with an excluded triangle inside; W3 ten
// overlapping 8-point blocks; W4 one 1 000-point block; W5 one geographic DMS block; W6 one
// block straddling the boundary of 3° zones 39 and 40. Regions are generated once per
// workload from a fixed seed; every iteration measures the next region.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mapengine/mapengine.h"
#include "quorvantis/areaclass.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::string F2(double v) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.2f", std::floor(v * 100 + 0.5) / 100);
  return buffer;
}

// (easting, northing) corners of one plane block in `zone`, with its sign.
std::string Block(int zone, const std::vector<std::pair<double, double>>& en, int sign) {
  std::string s = std::to_string(en.size());
  int number = 1;
  for (const auto& [e, n] : en) {
    // Pairs hold the easting first, but the text wants the northing first. The zone goes in front
    // of the easting as whole millions: zone 39 with 500000 gives 39500000.00.
    s += "," + std::to_string(number++) + "," + F2(n) + "," + F2(zone * 1e6 + e);
  }
  // No comma follows the sign; Region puts one between blocks and one after the last.
  return s + ",0,0,0," + std::to_string(sign);
}

std::string Region(const std::vector<std::string>& blocks) {
  std::string s = std::to_string(blocks.size());
  for (const std::string& b : blocks) s += "," + b;
  return s + ",";
}

// Every draw comes from one engine, so adding, dropping or reordering a draw changes all the
// regions that follow it and makes timings incomparable with earlier runs.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}
  double Uniform(double lo, double hi) { return std::uniform_real_distribution<>(lo, hi)(rng_); }
  bool Coin(double p = 0.5) { return Uniform(0, 1) < p; }
  // The cast truncates a value from 0 up to 3, giving zones 38, 39 and 40.
  int Zone() { return 38 + static_cast<int>(Uniform(0, 3)); }

  // Turns the four corner offsets by `angle` about the centre. The ring is left open, its first
  // point not repeated, and a coin toss decides its direction.
  std::vector<std::pair<double, double>> Rectangle(double cx, double cy, double w, double h,
                                                   double angle) {
    std::vector<std::pair<double, double>> pts;
    const double c = std::cos(angle), s = std::sin(angle);
    for (auto [dx, dy] :
         {std::pair{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}}) {
      pts.emplace_back(cx + dx * c - dy * s, cy + dx * s + dy * c);
    }
    if (Coin()) std::reverse(pts.begin(), pts.end());
    return pts;
  }

  std::vector<std::pair<double, double>> Star(double cx, double cy, double r, int n) {
    std::vector<std::pair<double, double>> pts;
    const double step = 2 * kPi / n, base = Uniform(0, 2 * kPi);
    for (int i = 0; i < n; ++i) {
      // The jitter is at most 0.35 of a step either way, so neighbouring points stay at least 0.3
      // of a step apart and keep their angular order. With n = 8 the gaps run from 13.5 to 76.5
      // degrees, and the ring cannot cross itself.
      const double a = base + step * (i + Uniform(-0.35, 0.35));
      const double rad = r * Uniform(0.55, 1.0);
      pts.emplace_back(cx + rad * std::cos(a), cy + rad * std::sin(a));
    }
    if (Coin()) std::reverse(pts.begin(), pts.end());
    return pts;
  }

 private:
  std::mt19937_64 rng_;
};

std::string Dms(double degrees) {
  // Rounding once, to whole ten-thousandths of a second, lets a carry run through all the fields:
  // 39.99999999999 prints as 40.00000000, never with 60 seconds. Degrees must not be negative, as
  // % would give each field a sign.
  const long long e4 = std::llround(degrees * 3600 * 10000);
  const long long d = e4 / (3600LL * 10000), m = e4 / (60LL * 10000) % 60;
  const long long s = e4 / 10000 % 60, frac = e4 % 10000;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lld.%02lld%02lld%04lld", d, m, s, frac);
  return buffer;
}

std::vector<std::string> Workload(int w, int count) {
  Generator g(20240601u + static_cast<unsigned>(w));
  std::vector<std::string> out;
  mapengine::GaussKrugerProjector tm;
  tm.SetCoordinateSystem(107);
  while (static_cast<int>(out.size()) < count) {
    // Zone and centre are drawn for every workload, though cases 5 and 6 do not use them; skipping
    // the draws there would change their regions.
    const int zone = g.Zone();
    const double cx = g.Uniform(350000, 650000), cy = g.Uniform(3.0e6, 4.6e6);
    switch (w) {
      case 1: {
        const double width = g.Uniform(500, 5000);
        // About half the blocks are squares; the second length is drawn only for the others.
        const double height = g.Coin() ? width : g.Uniform(500, 5000);
        const double angle = g.Coin(0.3) ? 0 : g.Uniform(0, kPi);
        out.push_back(Region({Block(zone, g.Rectangle(cx, cy, width, height, angle), 1)}));
        break;
      }
      case 2: {
        const double width = g.Uniform(500, 5000);
        std::vector<std::pair<double, double>> triangle;
        const double base = g.Uniform(0, 2 * kPi);
        for (int k = 0; k < 3; ++k) {
          const double a = base + k * 2 * kPi / 3 + g.Uniform(-0.4, 0.4);
          // A corner is at most 0.45 of the width from the centre, less than the half side, so the
          // triangle stays inside the square however that is turned: 450 m against 500 m for a
          // width of 1000 m.
          const double rad = 0.45 * width * g.Uniform(0.3, 1.0);
          triangle.emplace_back(cx + rad * std::cos(a), cy + rad * std::sin(a));
        }
        out.push_back(Region({Block(zone, g.Rectangle(cx, cy, width, width, g.Uniform(0, kPi)), 1),
                              Block(zone, triangle, -1)}));
        break;
      }
      case 3: {
        std::vector<std::string> blocks;
        for (int b = 0; b < 10; ++b) {
          blocks.push_back(Block(zone,
                                 g.Star(cx + g.Uniform(-2500, 2500), cy + g.Uniform(-2500, 2500),
                                        g.Uniform(1000, 3000), 8),
                                 1));
        }
        out.push_back(Region(blocks));
        break;
      }
      case 4: {
        const double r = g.Uniform(1000, 3000);
        const bool star = g.Coin();
        std::vector<std::pair<double, double>> pts;
        for (int i = 0; i < 1000; ++i) {
          const double a = 2 * kPi * i / 1000;
          // Either 500 spikes, the radius alternating between r and 0.6 r, or a near circle whose
          // radius wobbles by up to 0.2 percent.
          const double rad = star ? (i % 2 == 0 ? r : 0.6 * r) : r * (1 + g.Uniform(-0.002, 0.002));
          pts.emplace_back(cx + rad * std::cos(a), cy + rad * std::sin(a));
        }
        out.push_back(Region({Block(zone, pts, 1)}));
        break;
      }
      case 5: {
        const double lon0 = g.Uniform(116.5, 117.5), lat0 = g.Uniform(39.5, 40.5);
        const double dlat = g.Uniform(0.5, 5) / 111.0;
        // A degree of longitude shrinks with the cosine of the latitude: at 40 degrees it is about
        // 85.3 km, so a 5 km width becomes about 0.0586 degrees.
        const double dlon = g.Uniform(0.5, 5) / (111.3 * std::cos(lat0 * kPi / 180));
        std::string s = "1,4";
        int number = 1;
        for (auto [sx, sy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
          s += "," + std::to_string(number++) + "," + Dms(lon0 + sx * dlon / 2) + "," +
               Dms(lat0 + sy * dlat / 2 + g.Uniform(-0.05, 0.05) * dlat);
        }
        out.push_back(s + ",0,0,0,1,");
        break;
      }
      case 6: {
        const double lat0 = g.Uniform(30, 45);
        const double dlat = g.Uniform(0.5, 5) / 111.0;
        const double dlon = g.Uniform(0.5, 5) / (111.3 * std::cos(lat0 * kPi / 180));
        // The centre moves at most 0.3 of the width from the 118.5 degree boundary, less than half
        // the width, so there are always two corners on each side.
        const double lon0 = 118.5 + g.Uniform(-0.3, 0.3) * dlon;
        std::string s = "1,4";
        int number = 1;
        for (auto [sx, sy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
          double lon = lon0 + sx * dlon / 2;
          // Set up again for each corner with its own longitude, because the west and east corners
          // belong to different zones.
          tm.SetupZone(4000, lon, 3);
          tm.SetLongitude(lon);
          tm.SetLatitude(lat0 + sy * dlat / 2);
          tm.Forward();
          s += "," + std::to_string(number++) + "," + F2(tm.X()) + "," + F2(tm.Y());
        }
        out.push_back(s + ",0,0,0,1,");
        break;
      }
      default:
        // An unknown workload adds no region, so without this return the loop would never end.
        return out;
    }
  }
  return out;
}

// A fresh workspace of the benchmark's own, named for the life of the process.
const std::string& Bench_Workspace() {
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, hence the writable string.
    std::string d = mkdtemp(pattern.data());
    quorvantis::init_workspace(d);
    setenv("QUORVANTIS_WORKSPACE", d.c_str(), 1);
    return d;
  }();
  return dir;
}

void BM_Area(benchmark::State& state) {
  (void)Bench_Workspace();
  const int w = static_cast<int>(state.range(0));
  // Generated once per workload: the framework calls this function several times, and the
  // generator's own text formatting would otherwise crowd every profile.
  static std::map<int, std::vector<std::u16string>> workloads;
  std::vector<std::u16string>& texts = workloads[w];
  if (texts.empty()) {
    // Workload 4 gets fewer regions because each has 1000 points.
    for (const std::string& r : Workload(w, w == 4 ? 200 : 2000)) {
      texts.push_back(quorvantis::from_utf8(r));
    }
  }
  // Created outside the timed loop, so its construction is not measured, and after the workspace
  // has been set in the environment.
  quorvantis::areaclass service;
  quorvantis::set_message_handler([](const std::u16string&) {});
  std::size_t i = 0;
  double sum = 0;
  for (auto _ : state) {
    sum += service.Area_Calculate_CK(texts[i]);
    // Runs longer than the list start over: with workload 4, the 201st iteration measures the
    // first region again.
    if (++i == texts.size()) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetLabel("W" + std::to_string(w));
}
BENCHMARK(BM_Area)->DenseRange(1, 6)->Unit(benchmark::kMicrosecond);

// The longest block the 16-bit rules allow through to the engine (32 766 points; one more
// overflows the point counter).
void BM_LongBlock(benchmark::State& state) {
  (void)Bench_Workspace();
  const int n = static_cast<int>(state.range(0));
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * kPi * i / n;
    // Even 32767 points on this circle lie about 0.38 m apart, far more than the 0.01 m the text
    // keeps, so neighbours stay distinct.
    pts.emplace_back(500000 + 2000 * std::cos(a), 3400000 + 2000 * std::sin(a));
  }
  std::u16string text = quorvantis::from_utf8(Region({Block(38, pts, 1)}));
  quorvantis::areaclass service;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(service.Area_Calculate_CK(text));
    } catch (const quorvantis::Error&) {
      // 32 767 points overflow the 16-bit point counter; the answer is that error, fast.
    }
  }
}
BENCHMARK(BM_LongBlock)->Arg(32766)->Arg(32767)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
