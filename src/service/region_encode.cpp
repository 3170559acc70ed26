// service/region_encode.cpp: polygons written as a coordinate string.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

#include "evaluation/region_blocks.h"
#include "quorvantis/region.h"

namespace quorvantis {
namespace {

// Turns polygons, given in degrees or plane metres, into one comma-separated coordinate string.
// Both entry points hand their polygons and a per-point writer to Blocks_Of, which checks the
// rings and turns points into pairs of text fields; Text_Of then joins the blocks. Degree input is
// either written as angles or projected into a single zone settled beforehand, while plane input
// must already lie in the zone the caller names. A refused input throws InvalidArgument, so no
// partial string is returned.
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
  // Rounding happens once, before the split, so a carry runs through all parts: 29.99999999999°
  // becomes 30.00000000, never 60 seconds. 116.5° gives 4194000000 units and the text
  // 116.30000000.
  auto units = static_cast<long long>(std::llround(std::fabs(degrees) * kTenThousandthsPerDegree));
  const long long ten_thousandths = units % 10000;
  units /= 10000;
  const long long seconds = units % 60;
  units /= 60;
  const long long minutes = units % 60;
  const long long whole = units / 60;
  char buffer[64];
  // The sign is printed apart from the degrees because a whole part of 0 would lose it: -0.5° is
  // written -0.30000000.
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
  // Without a given zone, the mean longitude of the exterior vertices decides; holes have no say,
  // and the opened ring keeps its start point from counting twice.
  double sum = 0;
  std::size_t count = 0;
  for (const GeoPolygon& polygon : polygons) {
    if (polygon.empty()) continue;
    for (const GeoPoint& p : Open_Ring(polygon.front())) {
      sum += p.longitude_deg;
      ++count;
    }
  }
  // Reached when no exterior ring has a point; it also guards the division below.
  if (count == 0) Cannot("no polygon to write");
  const double longitude = sum / static_cast<double>(count);
  double number = 0;
  // At a mean longitude of 117.2° the widths 6, 3 and 1.5 give zones 20, 39 and 78, all with
  // central meridian 117°.
  if (width == 6) {
    number = std::floor(longitude / 6) + 1;
  } else if (width == 3) {
    number = std::floor((longitude + 1.5) / 3);
  } else {
    number = std::floor((longitude + 0.75) / 1.5);
  }
  return Zone_In_Width(static_cast<std::int16_t>(number), width);
}

// The two coordinate fields of a plane point of `zone` (easting within the zone).
std::pair<std::string, std::string> Plane_Fields(double easting, double northing,
                                                 std::int16_t zone) {
  const std::string within = Fixed(easting, 2);
  // The length is tested on the rounded text, since 999999.996 prints as 1000000.00 and would
  // spill into the zone digits.
  if (easting < 0 || within.size() > std::string("999999.99").size()) {
    Cannot("a point lies " + Fixed(easting - 500000, 0) + " m from the central meridian of zone " +
           std::to_string(zone) + ": beyond the six digits of an easting in one zone");
  }
  // Northing comes first; easting 500000 in zone 39 becomes 39500000.00.
  return {Fixed(northing, 2), Fixed(zone * kZoneFactor + easting, 2)};
}

void Check_Zone(std::int16_t zone) {
  if (zone < 10 || zone > 99) {
    Cannot("zone " + std::to_string(zone) +
           " has not the two digits the coordinate string writes in front of Y");
  }
}

// Equality is exact: a ring whose ends differ slightly counts as open and keeps both points.
bool Same_Point(const GeoPoint& a, const GeoPoint& b) {
  return a.longitude_deg == b.longitude_deg && a.latitude_deg == b.latitude_deg;
}
bool Same_Point(const PlanePoint& a, const PlanePoint& b) {
  return a.easting_m == b.easting_m && a.northing_m == b.northing_m;
}

using PointFields = std::vector<std::pair<std::string, std::string>>;

// The blocks of the polygons: every exterior ring included, every hole excluded; rings
// without their closing repetition, holes of fewer than three points left out.
template <class Point, class Write>
std::vector<std::pair<PointFields, bool>> Blocks_Of(
    const std::vector<std::vector<std::vector<Point>>>& polygons, Write&& write) {
  std::vector<std::pair<PointFields, bool>> blocks;
  for (const auto& polygon : polygons) {
    for (std::size_t r = 0; r < polygon.size(); ++r) {
      std::vector<Point> ring = polygon[r];
      // Dropping the closing point must precede the size checks, so that a closed triangle of four
      // points counts as three.
      if (ring.size() > 1 && Same_Point(ring.front(), ring.back())) ring.pop_back();
      if (ring.size() < 3) {
        if (r == 0) Cannot("a polygon's exterior ring has fewer than three points");
        continue;  // a hole that is no figure cuts nothing out
      }
      if (static_cast<long>(ring.size()) > kMost16) {
        Cannot("a ring of " + std::to_string(ring.size()) + " points exceeds the " +
               std::to_string(kMost16) + " a point count holds");
      }
      PointFields fields;
      fields.reserve(ring.size());
      for (const Point& p : ring) fields.push_back(write(p));
      // Ring 0 is the exterior; later rings are marked as excluded.
      blocks.emplace_back(std::move(fields), r > 0);
    }
  }
  if (blocks.empty()) Cannot("no polygon to write");
  if (static_cast<long>(blocks.size()) > kMost16) {
    Cannot(std::to_string(blocks.size()) + " blocks exceed the " + std::to_string(kMost16) +
           " a block count holds");
  }
  return blocks;
}

// Each block is its point count, then number, first and second coordinate per point, then four
// closing fields whose last is 1 for included or -1 for excluded. Numbering restarts at 1 in each
// block, and the text ends with a comma.
std::string Text_Of(const std::vector<std::pair<PointFields, bool>>& blocks) {
  std::string text = std::to_string(blocks.size()) + ",";
  for (const auto& [points, excluded] : blocks) {
    text += std::to_string(points.size()) + ",";
    for (std::size_t i = 0; i < points.size(); ++i) {
      text += std::to_string(i + 1) + "," + points[i].first + "," + points[i].second + ",";
    }
    text += excluded ? "0,0,0,-1," : "0,0,0,1,";
  }
  return text;
}

}  // namespace

std::string encode_region(const std::vector<GeoPolygon>& polygons, const EncodeOptions& options) {
  if (polygons.empty()) Cannot("no polygon to write");
  // Angles are written longitude first, and this branch returns before the zone options are looked
  // at.
  if (options.geographic) {
    return Text_Of(Blocks_Of(polygons, [](const GeoPoint& p) {
      return std::pair{Dms_Text(p.longitude_deg), Dms_Text(p.latitude_deg)};
    }));
  }
  // One zone serves all polygons, so their plane coordinates share one system.
  const GaussKrugerZone zone = Chosen_Zone(polygons, options);
  Check_Zone(zone.number);
  return Text_Of(Blocks_Of(polygons, [&](const GeoPoint& p) {
    BlockPoint point;
    point.x = p.longitude_deg;
    point.y = p.latitude_deg;
    mapengine::Point plane{};
    try {
      plane = To_Zone_Plane(point, true, zone);
    } catch (const mapengine::Error& e) {
      // Engine failures in the projection are rethrown as this library's own error type, keeping
      // their message.
      throw Error(ErrorKind::InvalidArgument, e.what());
    }
    return Plane_Fields(plane.x, plane.y, zone.number);
  }));
}

// Eastings are expected without the zone number, which Plane_Fields puts in front; nothing is
// projected here.
std::string encode_plane_region(const std::vector<PlanePolygon>& polygons, int zone) {
  if (polygons.empty()) Cannot("no polygon to write");
  const auto number = static_cast<std::int16_t>(zone);
  Check_Zone(number);
  return Text_Of(Blocks_Of(polygons, [&](const PlanePoint& p) {
    return Plane_Fields(p.easting_m, p.northing_m, number);
  }));
}

}  // namespace quorvantis
