// service/region_encode.cpp: polygons written as a coordinate string.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "evaluation/region_blocks.h"
#include "quorvantis/region.h"

namespace quorvantis {
namespace {

constexpr double kZoneFactor = 1000000;  // Y = zone × 1 000 000 + easting
constexpr long kMost16 = std::numeric_limits<std::int16_t>::max();
constexpr double kTenThousandthsPerDegree = 3600.0 * 10000.0;

[[noreturn]] void Cannot(const std::string& what) { throw Error(ErrorKind::InvalidArgument, what); }

std::string Fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

// An angle as DDD.MMSSssss: degrees, minutes, whole seconds, ten-thousandths of a second.
std::string Dms_Text(double degrees) {
  const bool negative = degrees < 0;
  auto units = static_cast<long long>(std::llround(std::fabs(degrees) * kTenThousandthsPerDegree));
  const long long ten_thousandths = units % 10000;
  units /= 10000;
  const long long seconds = units % 60;
  units /= 60;
  const long long minutes = units % 60;
  const long long whole = units / 60;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%lld.%02lld%02lld%04lld", negative ? "-" : "", whole,
                minutes, seconds, ten_thousandths);
  return buffer;
}

// The ring without its closing repetition.
std::vector<GeoPoint> Open_Ring(const std::vector<GeoPoint>& ring) {
  std::vector<GeoPoint> open = ring;
  if (open.size() > 1 && open.front().longitude_deg == open.back().longitude_deg &&
      open.front().latitude_deg == open.back().latitude_deg) {
    open.pop_back();
  }
  return open;
}

GaussKrugerZone Chosen_Zone(const std::vector<GeoPolygon>& polygons, const EncodeOptions& options) {
  const double width = options.zone_width_deg;
  if (width != 6 && width != 3 && width != 1.5) {
    Cannot("zone width " + Fixed(width, 2) + "° is not 6, 3 or 1.5");
  }
  if (options.zone != 0) return Zone_In_Width(static_cast<std::int16_t>(options.zone), width);
  double sum = 0;
  std::size_t count = 0;
  for (const GeoPolygon& polygon : polygons) {
    for (const GeoPoint& p : Open_Ring(polygon.front())) {
      sum += p.longitude_deg;
      ++count;
    }
  }
  const double longitude = sum / static_cast<double>(count);
  double number = 0;
  if (width == 6) {
    number = std::floor(longitude / 6) + 1;
  } else if (width == 3) {
    number = std::floor((longitude + 1.5) / 3);
  } else {
    number = std::floor((longitude + 0.75) / 1.5);
  }
  return Zone_In_Width(static_cast<std::int16_t>(number), width);
}

}  // namespace

std::string encode_region(const std::vector<GeoPolygon>& polygons, const EncodeOptions& options) {
  std::vector<std::pair<std::vector<GeoPoint>, bool>> blocks;  // ring, excluded
  for (const GeoPolygon& polygon : polygons) {
    for (std::size_t r = 0; r < polygon.size(); ++r) {
      std::vector<GeoPoint> ring = Open_Ring(polygon[r]);
      if (ring.size() < 3) {
        if (r == 0) Cannot("a polygon's exterior ring has fewer than three points");
        continue;  // a hole that is no figure cuts nothing out
      }
      if (static_cast<long>(ring.size()) > kMost16) {
        Cannot("a ring of " + std::to_string(ring.size()) + " points exceeds the " +
               std::to_string(kMost16) + " a point count holds");
      }
      blocks.emplace_back(std::move(ring), r > 0);
    }
  }
  if (blocks.empty()) Cannot("no polygon to write");
  if (static_cast<long>(blocks.size()) > kMost16) {
    Cannot(std::to_string(blocks.size()) + " blocks exceed the " + std::to_string(kMost16) +
           " a block count holds");
  }
  GaussKrugerZone zone;
  if (!options.geographic) {
    zone = Chosen_Zone(polygons, options);
    if (zone.number < 10 || zone.number > 99) {
      Cannot("zone " + std::to_string(zone.number) +
             " has not the two digits the coordinate string writes in front of Y");
    }
  }
  std::string text = std::to_string(blocks.size()) + ",";
  for (const auto& [ring, excluded] : blocks) {
    text += std::to_string(ring.size()) + ",";
    for (std::size_t i = 0; i < ring.size(); ++i) {
      text += std::to_string(i + 1) + ",";
      if (options.geographic) {
        text += Dms_Text(ring[i].longitude_deg) + "," + Dms_Text(ring[i].latitude_deg) + ",";
        continue;
      }
      BlockPoint point;
      point.x = ring[i].longitude_deg;
      point.y = ring[i].latitude_deg;
      const mapengine::Point plane = [&] {
        try {
          return To_Zone_Plane(point, true, zone);
        } catch (const mapengine::Error& e) {
          throw Error(ErrorKind::InvalidArgument, e.what());
        }
      }();
      const std::string easting = Fixed(plane.x, 2);
      if (plane.x < 0 || easting.size() > std::string("999999.99").size()) {
        Cannot("a point lies " + Fixed(plane.x - 500000, 0) + " m from the central meridian of " +
               "zone " + std::to_string(zone.number) +
               ": beyond the six digits of an easting in one zone");
      }
      text += Fixed(plane.y, 2) + "," + Fixed(zone.number * kZoneFactor + plane.x, 2) + ",";
    }
    text += excluded ? "0,0,0,-1," : "0,0,0,1,";
  }
  return text;
}

}  // namespace quorvantis
