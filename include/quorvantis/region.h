// quorvantis/region.h: the region model — a coordinate string read into its blocks, its
// form, zone and CRS, its net geometry (the included blocks less the excluded ones, in the
// region's plane) and its three areas: the registry's (Area_Calculate_CK), the one on the
// ellipsoid and the net geometry's own; and the way back, from polygons to a coordinate
// string.
//
//   quorvantis::areaclass service;
//   quorvantis::Region region = quorvantis::describe_region(service, coor_str);
//   for (const quorvantis::PlanePolygon& polygon : region.net) ...
//   for (const std::string& warning : region.warnings) ...
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/export.h"

namespace quorvantis {

/// A point of the region's plane, metres: easting within the zone (false easting 500 000 m
/// included, the zone number not) and northing.
struct PlanePoint {
  double easting_m = 0;
  double northing_m = 0;
};

/// A point on the CGCS2000 ellipsoid, degrees.
struct GeoPoint {
  double longitude_deg = 0;
  double latitude_deg = 0;
};

/// A polygon: its exterior ring, then its holes; every ring closed (first point repeated).
using PlanePolygon = std::vector<std::vector<PlanePoint>>;
using GeoPolygon = std::vector<std::vector<GeoPoint>>;

/// A coordinate reference system: the EPSG code when it has one (0 when not) and its full
/// definition as a PROJ string either way. Plane systems carry the zone number in the
/// easting (false easting n × 1 000 000 + 500 000 m), as the coordinate string writes Y.
struct Crs {
  int epsg = 0;
  std::string name;  ///< e.g. "CGCS2000 / 3-degree Gauss-Kruger zone 38"
  std::string proj;  ///< e.g. "+proj=tmerc +lat_0=0 +lon_0=114 +k=1 +x_0=38500000 ..."
};

/// The CRS of Gauss–Krüger zone `zone` of width `width_deg` (6, 3 or 1.5) on CGCS2000:
/// 3° zones 25–45 are EPSG:4513–4533, 6° zones 13–23 EPSG:4491–4501; other zones (1.5°
/// ones among them) have no code. Error(InvalidArgument) for another width.
QV_API Crs gauss_kruger_crs(int zone, double width_deg);

/// Geographic CGCS2000, EPSG:4490.
QV_API Crs geographic_crs();

/// One block of the coordinate string, in the order written.
struct RegionBlockView {
  std::vector<PlanePoint> corners;         ///< in the region's plane; the ring is not closed
  std::vector<std::string> point_numbers;  ///< the point number field of each corner, UTF-8
  std::optional<int> sign;                 ///< the rounded block sign; empty when not numeric
  bool excluded = false;                   ///< sign below zero: the block is cut out
  bool closed = false;                     ///< three or more corners: a figure with an area
  /// The first and second coordinate fields of each corner as written, UTF-8.
  std::vector<std::string> first_coordinates;
  std::vector<std::string> second_coordinates;
};

/// A region as read from its coordinate string.
struct Region {
  bool geographic_input = false;  ///< the string is written in geographic angles
  int zone = 0;                   ///< the region's plane: its zone number
  double zone_width_deg = 0;      ///< 6, 3 or 1.5
  double central_meridian_deg = 0;
  Crs crs;        ///< what the string is written in: its zone's CRS, or EPSG:4490
  Crs plane_crs;  ///< the region's plane, that of `corners` and `net` (zone in the easting)
  std::vector<RegionBlockView> blocks;
  /// The net geometry: the union of the closed included blocks less the union of the
  /// closed excluded ones, in the region's plane on a 0.1 mm grid. One entry per polygon.
  std::vector<PlanePolygon> net;
  /// The net geometry on the ellipsoid: `net`'s corners in longitude/latitude, by the inverse
  /// Gauss–Krüger projection of the region's zone (as to_geographic gives them).
  std::vector<GeoPolygon> net_geographic;
  double registry_km2 = 0;  ///< the area as the registry computes it: areaclass::Area_Calculate_CK
  /// The net geometry's area on the CGCS2000 ellipsoid, its corners taken back from the
  /// plane and its edges geodesics. areaclass::True_Area_km2 measures the blocks instead,
  /// united on the ellipsoid with each excluded block's own area taken away; the two agree
  /// where no excluded block cuts nothing or cuts twice, to about 1e-6 where blocks overlap.
  double true_km2 = 0;
  double net_km2 = 0;  ///< the net geometry's own (plane) area
  /// Where the registry's area and the net geometry part, and why: excluded blocks that
  /// overlap each other (the registry takes each one's own area away, the overlap twice),
  /// excluded blocks reaching outside the included ones (the registry takes that part away
  /// too), blocks that are not closed, or any other difference between the two areas.
  std::vector<std::string> warnings;
};

/// Reads the region `coor_str` describes: plane input in the zone of its first point
/// (points of other zones are taken through geographic coordinates into it and drawn
/// where they are, not shifted the quarter degree towards the other zone by which
/// Area_Calculate_CK measures a zone-crossing figure), geographic input in the 3° zone of
/// its first point's longitude. Blocks are read field by field as Area_Calculate_CK reads
/// them; blocks and points the text does not hold are left out. The registry's area comes
/// from `service`, so the message "坐标数据存在不闭合图形!" may be shown as
/// Area_Calculate_CK shows it. Throws what Area_Calculate_CK throws, and Error(InvalidArgument) for
/// a string that holds no point.
QV_API Region describe_region(areaclass& service, const std::u16string& coor_str);
/// As above, for UTF-8 text (Error(InvalidArgument) for an invalid sequence).
QV_API Region describe_region(areaclass& service, std::string_view coor_str_utf8);

/// The polygons of the region's plane on the ellipsoid (longitude, latitude), by the inverse
/// Gauss–Krüger projection of `region`'s zone. Uses the calling thread's projector only.
QV_API std::vector<GeoPolygon> to_geographic(const Region& region,
                                             const std::vector<PlanePolygon>& polygons);

/// The net geometry as WKT, a MULTIPOLYGON in region.plane_crs (the zone number in the
/// easting), every ordinate in the shortest text that reads back to it; "MULTIPOLYGON EMPTY"
/// when the region has no area.
QV_API std::string to_wkt(const Region& region);

/// How encode_region writes a coordinate string.
struct EncodeOptions {
  bool geographic = false;  ///< angles DDD.MMSSssss in place of plane coordinates
  /// Plane: the zone; 0 chooses it from the centroid of the polygons' vertices.
  int zone = 0;
  double zone_width_deg = 3;  ///< plane: 6, 3 or 1.5
};

/// Writes the polygons (longitude, latitude on CGCS2000) as one coordinate string, UTF-8:
/// every exterior ring an included block, every hole an excluded one, in order; points
/// numbered from 1 in each block, the closing repetition of a ring dropped; plane
/// coordinates X, then Y with the zone number in front, in metres with two decimals.
/// Error(InvalidArgument) naming what does not fit: no ring of three points, an easting
/// that leaves the zone's six digits (the figure reaches too far for one zone), a zone
/// number that is not two digits, more points or blocks than 16-bit counts hold.
QV_API std::string encode_region(const std::vector<GeoPolygon>& polygons,
                                 const EncodeOptions& options);

/// As encode_region, for polygons already in the plane of zone `zone` (easting within the
/// zone, without its number): the coordinates are written as they are, rounded to two
/// decimals.
QV_API std::string encode_plane_region(const std::vector<PlanePolygon>& polygons, int zone);

}  // namespace quorvantis
