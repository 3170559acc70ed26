// Writes zone_crossing.tsv: plane coordinate strings whose points lie in two zones, each
// with the string its normalization rebuilds, as the build it is linked against writes it.
// The fixture holds the rebuilt strings of commit 85b830d, before a block could be kept in
// one zone; make_zone_crossing.sh builds this program against that commit's build.
//
// Each string has one to three small blocks (0.2 to 8 km across) near the boundary of two
// zones of one width (6°, 3° or 1.5°); every point is written in the zone its longitude
// falls in, or every point of a block in the zone of the block's centre. About a third of
// the blocks are put where the quarter-degree shift of the normalization moves them across
// the boundary, so that both kinds of string are held: every block in one zone after the
// shift, and some block split.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mapengine/mapengine.h"
#include "projection/projection.h"
#include "quorvantis/areaclass.h"

namespace {

// splitmix64: the same numbers on every platform, unlike the standard distributions.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(Next() >> 11) / 9007199254740992.0;
  }
  int Int(int lo, int hi) {
    return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
};

struct Width {
  double deg;
  int first_zone, last_zone;  // zones whose numbers select this width
};

// The longitude at which zone n of width w begins.
double Zone_West(int n, double w) {
  if (w == 6) return 6.0 * (n - 1);
  return n * w - w / 2;
}

std::string Fixed2(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

}  // namespace

int main() {
  const Width widths[] = {{6, 14, 22}, {3, 25, 45}, {1.5, 49, 89}};
  Random random{20240623};
  mapengine::GaussKrugerProjector tm;
  tm.SetCoordinateSystem(107);
  const auto project = [&](double lon, double lat, double zone_lon, double w) {
    tm.SetupZone(4000, zone_lon, w);
    tm.SetLongitude(lon);
    tm.SetLatitude(lat);
    tm.Forward();
    return std::make_pair(tm.X(), tm.Y());
  };
  int written = 0;
  while (written < 160) {
    const Width& width = widths[random.Int(0, 2)];
    const double w = width.deg;
    const int zone = random.Int(width.first_zone, width.last_zone - 1);  // boundary: zone | zone+1
    const double boundary = Zone_West(zone + 1, w);
    const double lat = random.Uniform(18, 52);
    const int blocks = random.Int(1, 3);
    // The first block's side decides the shift: towards the other zone.
    const bool first_west = random.Int(0, 1) == 0;
    const double shift = first_west ? 0.25 : -0.25;
    std::string text = std::to_string(blocks) + ",";
    std::vector<int> zones_seen;
    for (int b = 0; b < blocks; ++b) {
      const double size_km = random.Uniform(0.2, 8);
      const double dlat = size_km / 111.0;
      const double dlon = size_km / (111.0 * std::cos(lat * M_PI / 180));
      double centre_lon = 0;
      if (random.Int(0, 2) == 0) {
        centre_lon = boundary - shift + random.Uniform(-0.5, 0.5) * dlon;  // split by the shift
      } else if (b == 0) {
        centre_lon = first_west ? boundary - random.Uniform(dlon, 0.8 * w / 2)
                                : boundary + random.Uniform(dlon, 0.8 * w / 2);
      } else {
        centre_lon = boundary + random.Uniform(-0.8, 0.8) * w / 2;
      }
      const double centre_lat = lat + random.Uniform(-0.5, 0.5);
      const bool own_zones = random.Int(0, 1) == 0;
      const int points = random.Int(4, 5);
      text += std::to_string(points) + ",";
      for (int p = 0; p < points; ++p) {
        const double angle = 2 * M_PI * (p + random.Uniform(-0.3, 0.3)) / points;
        const double r = random.Uniform(0.35, 0.5);
        const double lon = centre_lon + r * dlon * std::cos(angle);
        const double plat = centre_lat + r * dlat * std::sin(angle);
        const auto [x, y] = project(lon, plat, own_zones ? lon : centre_lon, w);
        zones_seen.push_back(static_cast<int>(y / 1e6));
        text += std::to_string(p + 1) + "," + Fixed2(x) + "," + Fixed2(y) + ",";
      }
      text += random.Int(0, 4) == 0 ? "0,0,0,-1," : "0,0,0,1,";
    }
    bool crossing = false;
    for (int z : zones_seen) crossing = crossing || z != zones_seen.front();
    if (!crossing) continue;
    const std::u16string rebuilt = quorvantis::Normalize_Coor_Str(quorvantis::from_utf8(text));
    std::printf("%s\t%s\n", text.c_str(), quorvantis::to_utf8(rebuilt).c_str());
    ++written;
  }
  return 0;
}
