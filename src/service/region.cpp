// service/region.cpp: the true area of the area service, and the region model — blocks,
// CRS, net geometry, areas and where they part.
#include "quorvantis/region.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "coortext/utf.h"
#include "evaluation/net_geometry.h"
#include "evaluation/region_blocks.h"
#include "evaluation/true_area.h"
#include "mapengine/mapengine.h"
#include "service/area_request.h"

namespace quorvantis {
namespace {

// Builds the description of a region from its coordinate string: blocks, coordinate systems, net
// polygons, areas and warnings. describe_region measures the registry's area first, then reads the
// blocks, picks one Gauss–Krüger zone and hands a half-filled Region to Add_Net, which completes
// it. Plane eastings in a Region carry no zone number; to_wkt adds it on writing, matching the
// false easting that gauss_kruger_crs declares. Engine errors raised in guarded calls are turned
// into the library's own Error.
constexpr double kSquareMetresPerKm2 = 1000000;
constexpr double kZoneFactor = 1000000;  // Y = zone × 1 000 000 + easting

// EPSG's CGCS2000 Gauss–Krüger systems with the zone number in the easting.
constexpr int kFirstThreeDegreeZone = 25;
constexpr int kLastThreeDegreeCode = 45;
constexpr int kThreeDegreeCodeBase = 4513;
constexpr int kFirstSixDegreeZone = 13;
constexpr int kLastSixDegreeCode = 23;
constexpr int kSixDegreeCodeBase = 4491;
constexpr int kGeographicCode = 4490;

// Differences of areas below this are the grid's and the overlay's rounding, not a finding.
double Tolerance_m2(double area_m2) { return std::max(1e-3, 1e-9 * std::fabs(area_m2)); }

// Engine failures reach clients as the library's own error, as Area_Calculate_CK's do.
template <class Body>
auto Engine_Guarded(Body&& body) {
  try {
    // A plain return serves bodies with a result and bodies returning void alike, such as the one
    // in describe_region. Exceptions other than the engine's pass through unchanged.
    return body();
  } catch (const mapengine::Error& e) {
    throw Error(ErrorKind::Engine, e.what());
  }
}

// The format must take exactly one double. Text beyond 63 characters is cut, not overrun.
std::string Number_Text(double v, const char* format) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, v);
  return buffer;
}

PlanePoint To_Public(const mapengine::Point& p) { return {p.x, p.y}; }

// Positive for an anticlockwise ring.
double Twice_Signed_Area(const std::vector<PlanePoint>& ring) {
  // Shoelace sum over consecutive pairs, with no edge from last point back to first, so the ring
  // must repeat its first point. The closed unit square (0,0), (1,0), (1,1), (0,1), (0,0) gives 0
  // + 1 + 1 + 0 = 2, twice its area. Testing i + 1 against the size keeps an empty ring from
  // underflowing.
  double sum = 0;
  for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
    sum += ring[i].easting_m * ring[i + 1].northing_m - ring[i + 1].easting_m * ring[i].northing_m;
  }
  return sum;
}

// The four vectors run parallel: index i in each belongs to the same point. Corners are projected
// into the one zone drawn for the whole region, so blocks can be compared and united in a single
// plane.
RegionBlockView Block_View(const RegionBlock& block, bool geographic, const GaussKrugerZone& zone) {
  RegionBlockView view;
  const std::size_t n = block.points.size();
  view.corners.reserve(n);
  view.point_numbers.reserve(n);
  view.first_coordinates.reserve(n);
  view.second_coordinates.reserve(n);
  for (const BlockPoint& point : block.points) {
    view.corners.push_back(To_Public(To_Zone_Plane(point, geographic, zone)));
    view.point_numbers.push_back(Utf16_To_Utf8(point.number));
    view.first_coordinates.push_back(Utf16_To_Utf8(point.first_text));
    view.second_coordinates.push_back(Utf16_To_Utf8(point.second_text));
  }
  // A block without a sign leaves the view's default in place.
  if (block.sign) view.sign = *block.sign;
  view.excluded = block.excluded();
  view.closed = block.closed();
  return view;
}

std::vector<mapengine::Point> Ring_Of(const RegionBlockView& view) {
  std::vector<mapengine::Point> ring;
  ring.reserve(view.corners.size());
  for (const PlanePoint& p : view.corners) ring.push_back({p.easting_m, p.northing_m});
  return ring;
}

// The net geometry and the warnings that say where the registry's area parts from it.
void Add_Net(Region& region) {
  std::vector<PlaneRing> included;
  std::vector<PlaneRing> excluded;
  for (std::size_t i = 0; i < region.blocks.size(); ++i) {
    const RegionBlockView& view = region.blocks[i];
    // An open block is reported and left out of the geometry but stays in region.blocks, and the
    // warning's number is its place there counted from 1.
    if (!view.closed) {
      region.warnings.push_back("block " + std::to_string(i + 1) + " is not closed (" +
                                std::to_string(view.corners.size()) + " points): it has no area");
      continue;
    }
    (view.excluded ? excluded : included).push_back(Ring_Of(view));
  }
  // With no closed block there is nothing to measure, so the net areas and polygons keep their
  // initial values and no comparison with the registry is made.
  if (included.empty() && excluded.empty()) return;
  const NetGeometry net = Net_Geometry(included, excluded);
  region.net_km2 = net.area_m2 / kSquareMetresPerKm2;
  for (const std::vector<PlaneRing>& polygon : net.polygons) {
    PlanePolygon& rings = region.net.emplace_back();
    for (const PlaneRing& ring : polygon) {
      std::vector<PlanePoint>& out = rings.emplace_back();
      out.reserve(ring.size());
      for (const mapengine::Point& p : ring) out.push_back(To_Public(p));
      // Exterior rings anticlockwise, holes clockwise, as WKT and GeoJSON readers expect.
      const bool exterior = rings.size() == 1;
      // The first ring of a polygon should have a positive sum and later ones should not; a ring
      // that disagrees is reversed in place. This turns the points round without moving them, so
      // the area is unchanged.
      if ((Twice_Signed_Area(out) > 0) != exterior) std::reverse(out.begin(), out.end());
    }
  }
  // The facts that part the registry's method (each excluded block's own area taken away)
  // from the net geometry, then how far the two areas part where the registry measures the
  // same plane (plane input; a zone-crossing figure is measured shifted, so a little there).
  // The net geometry on the ellipsoid: its corners taken back from the plane.
  const GaussKrugerZone zone =
      Zone_In_Width(static_cast<std::int16_t>(region.zone), region.zone_width_deg);
  std::vector<std::vector<PlaneRing>> geographic;
  geographic.reserve(net.polygons.size());
  region.net_geographic.reserve(net.polygons.size());
  for (const PlanePolygon& polygon : region.net) {
    std::vector<PlaneRing>& rings = geographic.emplace_back();
    GeoPolygon& public_rings = region.net_geographic.emplace_back();
    for (const std::vector<PlanePoint>& ring : polygon) {
      PlaneRing plane;
      plane.reserve(ring.size());
      for (const PlanePoint& p : ring) plane.push_back({p.easting_m, p.northing_m});
      // Each ring is converted once and used twice: for the geodesic area below and, copied, for
      // the public polygons.
      rings.push_back(Zone_Plane_To_Geographic(plane, zone));
      std::vector<GeoPoint>& out = public_rings.emplace_back();
      out.reserve(ring.size());
      for (const mapengine::Point& g : rings.back()) out.push_back({g.x, g.y});
    }
  }
  region.true_km2 = Geodesic_Area_m2(geographic) / kSquareMetresPerKm2;
  const double tolerance = Tolerance_m2(net.area_m2);
  // For example, two excluded blocks of 100 m² sharing 20 m², both within the included blocks, cut
  // 180 m² from the net geometry while the registry's method takes away 200 m².
  if (net.excluded_overlap_m2 > tolerance) {
    region.warnings.push_back("excluded blocks overlap each other by " +
                              Number_Text(net.excluded_overlap_m2, "%.2f") +
                              " m², which the net geometry cuts out once; the registry's method "
                              "takes each excluded block's own area away");
  }
  // An excluded block of 100 m² with 30 m² outside cuts only 70 m² from the net geometry, against
  // 100 m² in the registry's method.
  if (net.excluded_outside_m2 > tolerance) {
    region.warnings.push_back("excluded blocks reach " +
                              Number_Text(net.excluded_outside_m2, "%.2f") +
                              " m² outside the included blocks, where they cut nothing from the "
                              "net geometry; the registry's method takes each excluded block's "
                              "own area away");
  }
  // registry_km2 must already be set when Add_Net runs. The difference printed below is signed:
  // positive means the registry's area is the larger.
  const double registry_m2 = region.registry_km2 * kSquareMetresPerKm2;
  if (!region.geographic_input &&
      std::fabs(registry_m2 - net.area_m2) > Tolerance_m2(registry_m2)) {
    region.warnings.push_back("the registry's area differs from the net geometry's by " +
                              Number_Text(registry_m2 - net.area_m2, "%.2f") + " m²");
  }
}

void Require_Owner(std::thread::id owner) {
  if (std::this_thread::get_id() != owner) {
    throw Error(ErrorKind::WrongThread,
                "an areaclass object is used on a thread other than the one that created it");
  }
}

std::string Degrees_Text(double v) {
  // Four fixed decimals guarantee a point that stops the stripping of zeros: 120.0000 becomes
  // "120." and then "120", not "12", while 1.5000 becomes "1.5".
  std::string text = Number_Text(v, "%.4f");
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

Crs gauss_kruger_crs(int zone, double width_deg) {
  // Exact comparison works here because 6, 3 and 1.5 are all exactly representable as doubles.
  if (width_deg != 6 && width_deg != 3 && width_deg != 1.5) {
    throw Error(ErrorKind::InvalidArgument,
                "zone width " + Degrees_Text(width_deg) + "° is not 6, 3 or 1.5");
  }
  const GaussKrugerZone gk = Zone_In_Width(static_cast<std::int16_t>(zone), width_deg);
  Crs crs;
  // Codes run in step with zone numbers: 3-degree zone 39 gives 4513 + 39 - 25 = 4527, and
  // 6-degree zone 20 gives 4491 + 20 - 13 = 4498. Outside these ranges, and for 1.5-degree zones,
  // epsg keeps its default and only the name and PROJ string describe the system.
  if (width_deg == 3 && zone >= kFirstThreeDegreeZone && zone <= kLastThreeDegreeCode) {
    crs.epsg = kThreeDegreeCodeBase + zone - kFirstThreeDegreeZone;
  } else if (width_deg == 6 && zone >= kFirstSixDegreeZone && zone <= kLastSixDegreeCode) {
    crs.epsg = kSixDegreeCodeBase + zone - kFirstSixDegreeZone;
  }
  const std::string width_name = width_deg == 6 ? "" : Degrees_Text(width_deg) + "-degree ";
  crs.name = "CGCS2000 / " + width_name + "Gauss-Kruger zone " + std::to_string(zone);
  // The false easting includes the zone number: zone 39 gives x_0 = 39500000. It must agree with
  // the offset in to_wkt, or exported coordinates would land in the wrong place.
  crs.proj = "+proj=tmerc +lat_0=0 +lon_0=" + Degrees_Text(gk.central_meridian_deg) +
             " +k=1 +x_0=" + Number_Text(zone * kZoneFactor + 500000, "%.0f") +
             " +y_0=0 +ellps=GRS80 +units=m +no_defs";
  return crs;
}

Crs geographic_crs() {
  return {kGeographicCode, "China Geodetic Coordinate System 2000",
          "+proj=longlat +ellps=GRS80 +no_defs"};
}

double areaclass::True_Area_km2(const std::u16string& Coor_Str) {
  // Checked before any measuring starts, and outside the guard, since this error is already the
  // library's own.
  Require_Owner(owner_);
  return Engine_Guarded([&] { return True_Area_m2(Coor_Str) / kSquareMetresPerKm2; });
}

Region describe_region(areaclass& service, const std::u16string& coor_str) {
  Region region;
  std::u16string registry_text = coor_str;
  {
    // The net geometry unites the included blocks as the measuring of the string as
    // written does: with those unions remembered, a region without excluded blocks is
    // united once.
    const WrittenUnionsRemembered remembered;
    // Measured through a copy of the string, while the blocks below are read from the caller's
    // unaltered text. It comes before Add_Net, which compares against it.
    region.registry_km2 = service.Area_Calculate_CK(registry_text);
  }
  Engine_Guarded([&] {
    const RegionBlocks blocks = Read_Region_Blocks(coor_str);
    const GaussKrugerZone zone = Drawing_Zone(blocks);
    region.geographic_input = blocks.geographic;
    region.zone = zone.number;
    region.zone_width_deg = zone.width_deg;
    region.central_meridian_deg = zone.central_meridian_deg;
    // plane_crs is filled for geographic input too, because the net geometry is always held in the
    // plane; crs describes the coordinates as they were given.
    region.plane_crs = gauss_kruger_crs(zone.number, zone.width_deg);
    region.crs = blocks.geographic ? geographic_crs() : region.plane_crs;
    for (const RegionBlock& block : blocks.blocks) {
      region.blocks.push_back(Block_View(block, blocks.geographic, zone));
    }
    Add_Net(region);
  });
  return region;
}

Region describe_region(areaclass& service, std::string_view coor_str_utf8) {
  return describe_region(service, Utf8_To_Utf16(coor_str_utf8));
}

std::string to_wkt(const Region& region) {
  // An empty net needs its own keyword, since empty parentheses are not valid WKT.
  if (region.net.empty()) return "MULTIPOLYGON EMPTY";
  const double offset = region.zone * kZoneFactor;
  const auto shortest = [](double v) {
    char buffer[32];
    // Gives the fewest digits that read back as the same double, with a decimal point whatever the
    // locale. The longest such text is 24 characters, so the buffer suffices.
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
  };
  std::string wkt = "MULTIPOLYGON (";
  for (std::size_t p = 0; p < region.net.size(); ++p) {
    wkt += p == 0 ? "(" : ", (";
    for (std::size_t r = 0; r < region.net[p].size(); ++r) {
      wkt += r == 0 ? "(" : ", (";
      const std::vector<PlanePoint>& ring = region.net[p][r];
      for (std::size_t i = 0; i < ring.size(); ++i) {
        if (i != 0) wkt += ", ";
        // Restores the zone number: in zone 39 an easting of 500123.5 is written as 39500123.5, as
        // plane_crs expects. Points are written as stored, so a ring's closing point must already
        // be there.
        wkt += shortest(ring[i].easting_m + offset) + " " + shortest(ring[i].northing_m);
      }
      wkt += ")";
    }
    wkt += ")";
  }
  return wkt + ")";
}

std::vector<GeoPolygon> to_geographic(const Region& region,
                                      const std::vector<PlanePolygon>& polygons) {
  return Engine_Guarded([&] {
    // The polygons must lie in the region's own zone plane, with eastings free of the zone number
    // as in region.net. The result keeps the order of polygons and rings.
    const GaussKrugerZone zone =
        Zone_In_Width(static_cast<std::int16_t>(region.zone), region.zone_width_deg);
    std::vector<GeoPolygon> out;
    out.reserve(polygons.size());
    std::vector<mapengine::Point> plane;
    for (const PlanePolygon& polygon : polygons) {
      GeoPolygon& rings = out.emplace_back();
      for (const std::vector<PlanePoint>& ring : polygon) {
        // One buffer serves all rings, so it must be emptied each time or a ring would begin with
        // the previous one's points.
        plane.clear();
        for (const PlanePoint& p : ring) plane.push_back({p.easting_m, p.northing_m});
        std::vector<GeoPoint>& geo = rings.emplace_back();
        geo.reserve(ring.size());
        for (const mapengine::Point& g : Zone_Plane_To_Geographic(plane, zone)) {
          geo.push_back({g.x, g.y});
        }
      }
    }
    return out;
  });
}

}  // namespace quorvantis
