// quorvantis/region.h: a region laid out in one Gauss–Krüger plane, for pictures — every
// block with its corners, point numbers and sign, the outline of the united blocks, and
// both areas: the registry's (Area_Calculate_CK) and the true one, on the ellipsoid.
//
//   quorvantis::areaclass service;
//   quorvantis::Region region = quorvantis::describe_region(service, coor_str);
//   for (const quorvantis::RegionBlockView& block : region.blocks) ...
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "quorvantis/areaclass.h"
#include "quorvantis/export.h"

namespace quorvantis {

/// A point of the drawing plane, metres: easting within the zone (false easting 500 000 m
/// included, the zone number not) and northing.
struct PlanePoint {
  double easting_m = 0;
  double northing_m = 0;
};

/// One block of the coordinate string, in the order written.
struct RegionBlockView {
  std::vector<PlanePoint> corners;         ///< as written; the ring is not closed
  std::vector<std::string> point_numbers;  ///< the point number field of each corner, UTF-8
  std::optional<int> sign;                 ///< the rounded block sign; empty when not numeric
  bool excluded = false;                   ///< sign below zero: the block is cut out
  bool closed = false;                     ///< three or more corners: a figure with an area
};

/// A region as a picture shows it.
struct Region {
  bool geographic_input = false;  ///< the string is written in geographic angles
  int zone = 0;                   ///< the drawing plane's zone number
  double zone_width_deg = 0;      ///< 6, 3 or 1.5
  double central_meridian_deg = 0;
  std::vector<RegionBlockView> blocks;
  /// The union of all closed blocks, excluded ones included: the registry's area unites
  /// every block and then takes each excluded block's own area away, so an excluded block
  /// leaves no hole in the union. One entry per polygon, each the exterior ring then its
  /// holes, every ring closed.
  std::vector<std::vector<std::vector<PlanePoint>>> outline;
  double registry_km2 = 0;  ///< the area as the registry computes it: areaclass::Area_Calculate_CK
  double true_km2 = 0;      ///< the area on the ellipsoid: areaclass::True_Area_km2
};

/// Lays out the region `coor_str` describes in one plane: plane input in the zone of its
/// first point (points of other zones are taken through geographic coordinates into it and
/// drawn where they are, not shifted the quarter degree towards the other zone by which
/// Area_Calculate_CK measures a zone-crossing figure), geographic input in the 3° zone of
/// its first point's longitude. Blocks are read field by field as Area_Calculate_CK reads
/// them; blocks and points the text does not hold are left out. The
/// areas come from `service`, so the message "坐标数据存在不闭合图形!" may be shown as
/// Area_Calculate_CK shows it. Throws what Area_Calculate_CK throws, and
/// Error(InvalidArgument) for a string that holds no point.
QV_API Region describe_region(areaclass& service, const std::u16string& coor_str);

}  // namespace quorvantis
