// projector.cpp: Gauss–Krüger projection on CGCS2000 — transverse Mercator by Krüger's
// series (GeographicLib), scale 1 on the central meridian, the zone number in front of Y.
#include <GeographicLib/TransverseMercator.hpp>
#include <cmath>
#include <cstdio>
#include <string>

#include "mapengine/mapengine.h"

namespace mapengine {
namespace {

constexpr std::int32_t kCgcs2000 = 107;
constexpr std::int32_t kZoneInFrontOfY = 4000;
constexpr double kFalseEasting_m = 500000;
constexpr double kZoneFactor_m = 1000000;  // Y = zone × 1 000 000 + easting
// Beyond this a zone number no longer leaves Y exact to the millimetre.
constexpr double kMaxZone = 1000000;

// Built on the first call and shared afterwards. The arguments are the equatorial radius in
// metres, the flattening and the scale on the central meridian.
const GeographicLib::TransverseMercator& Cgcs2000_Tm() {
  static const GeographicLib::TransverseMercator tm(6378137.0, 1 / 298.257222101, 1.0);
  return tm;
}

// Seventeen significant digits identify a double exactly, so an error message shows the very value
// that was refused.
std::string Text(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

}  // namespace

// Only one code is accepted, so a flag is enough to remember it. This call and SetupZone may come
// in either order, but both must precede Forward and Inverse.
void GaussKrugerProjector::SetCoordinateSystem(std::int32_t code) {
  if (code != kCgcs2000) {
    throw Error("coordinate system " + std::to_string(code) + " is not supported (only " +
                std::to_string(kCgcs2000) + ", CGCS2000)");
  }
  coordinate_system_set_ = true;
}

// Picks the zone containing the longitude and its central meridian. State is written only after
// every check, so a refused call leaves the earlier zone in force.
void GaussKrugerProjector::SetupZone(std::int32_t numbering, double longitude,
                                     double zone_width_deg) {
  if (numbering != kZoneInFrontOfY) {
    throw Error("zone numbering " + std::to_string(numbering) + " is not supported (only " +
                std::to_string(kZoneInFrontOfY) + ", zone number in front of Y)");
  }
  if (!std::isfinite(zone_width_deg) || zone_width_deg == 0) {
    throw Error("zone width " + Text(zone_width_deg) + " degrees is not a usable width");
  }
  if (!std::isfinite(longitude)) {
    throw Error("longitude " + Text(longitude) + " cannot select a projection zone");
  }
  const double L = longitude, w = zone_width_deg;
  double zone = 0, central = 0;
  // Six-degree zones start at multiples of 6, so their meridians lie 3 degrees inside: longitude
  // 117 gives floor(19.5) + 1 = 20 and meridian 117. A longitude on a boundary, such as 120,
  // belongs to the eastern zone, 21.
  if (w == 6) {
    zone = std::floor(L / 6) + 1;
    central = 6 * zone - 3;
  } else if (w == 3) {
    // Three-degree zones are centred on multiples of 3, hence the half-width shift: 117 gives
    // floor(39.5) = 39 and meridian 117, while 118.5 already gives 40.
    zone = std::floor((L + 1.5) / 3);
    central = 3 * zone;
  } else if (w == 1.5) {
    zone = std::floor((L + 0.75) / 1.5);
    central = 1.5 * zone;
  } else {
    // Other widths follow the same centred scheme: longitude 117 with width 2 gives floor(59) = 59
    // and meridian 118.
    zone = std::floor(L / w + 0.5);
    central = zone * w;
  }
  // Must precede the cast to a 32-bit integer, which is undefined for values that do not fit. It
  // also catches an infinite quotient from a tiny width.
  if (std::fabs(zone) > kMaxZone) {
    throw Error("longitude " + Text(L) + " with zone width " + Text(w) + " degrees gives zone " +
                Text(zone) + ", out of range");
  }
  zone_ = static_cast<std::int32_t>(zone);
  central_meridian_ = central;
  zone_set_ = true;
}

void GaussKrugerProjector::Forward() {
  if (!coordinate_system_set_) throw Error("projector: set the coordinate system (107) first");
  if (!zone_set_) throw Error("projector: select a zone before projecting");
  if (!std::isfinite(longitude_) || !std::isfinite(latitude_) || latitude_ < -90 ||
      latitude_ > 90) {
    throw Error("cannot project longitude " + Text(longitude_) + ", latitude " + Text(latitude_) +
                " (latitude must lie in -90..90)");
  }
  double easting = 0, northing = 0;
  Cgcs2000_Tm().Forward(central_meridian_, latitude_, longitude_, easting, northing);
  // X is the northing and Y the easting, the reverse of the usual mathematical axes.
  x_ = northing;
  // In zone 20, a point 1234.5 m east of the central meridian gets Y = 20000000 + 500000 + 1234.5
  // = 20501234.5.
  y_ = zone_ * kZoneFactor_m + kFalseEasting_m + easting;
}

void GaussKrugerProjector::Inverse() {
  if (!coordinate_system_set_) throw Error("projector: set the coordinate system (107) first");
  if (!zone_set_) throw Error("projector: select a zone before projecting");
  if (!std::isfinite(x_) || !std::isfinite(y_)) {
    throw Error("cannot unproject X " + Text(x_) + ", Y " + Text(y_));
  }
  // Undoes the offsets with the selected zone, not with the one written in Y. With zone 20
  // selected, Y = 20501234.5 gives 1234.5, but Y = 21501234.5 gives 1001234.5, measured from the
  // wrong meridian.
  const double easting = y_ - zone_ * kZoneFactor_m - kFalseEasting_m;
  double latitude = 0, longitude = 0;
  Cgcs2000_Tm().Reverse(central_meridian_, easting, x_, latitude, longitude);
  // Reported about the central meridian, not folded into -180..180.
  longitude_ = central_meridian_ + std::remainder(longitude - central_meridian_, 360.0);
  latitude_ = latitude;
}

}  // namespace mapengine
