// quorvantis/value_checks.h: values that no region can have — a plane point beyond the pole
// or farther from its zone's central meridian than a zone is wide, a geographic point off
// the globe's range, a geographic block across ±180° — each named by block, point and field.
//
// The area is measured whatever the values are (Area_Calculate_CK answers as it always has);
// a caller that must not answer for an impossible region asks first:
//
//   for (const quorvantis::ValueProblem& p : quorvantis::check_region_values(coor_str))
//     std::cerr << p.message << '\n';        // a warning, or
//   quorvantis::require_region_values(coor_str);  // refuse: throws Error(InvalidArgument)
#pragma once
#include <string>
#include <vector>

#include "quorvantis/export.h"

namespace quorvantis {

/// What is wrong with a value.
enum class ValueProblemKind {
  /// Plane: the northing X lies farther from the equator than the pole, 10 001 965.73 m (the
  /// quarter meridian of the CGCS2000 ellipsoid).
  NorthingBeyondPole,
  /// Plane: the easting (Y after its two zone digits) lies farther from the central meridian's
  /// 500 000 m than the zone's whole width at the equator (6°: 667 916.94 m, 3°: 333 958.47 m,
  /// 1.5°: 166 979.24 m), the width being the one the first point's zone selects.
  EastingOutsideZone,
  /// Plane: the zone number, in that width, has its central meridian beyond ±180°.
  ZoneBeyond180,
  /// Geographic: the longitude lies outside −180°..180°.
  LongitudeOutOfRange,
  /// Geographic: the latitude lies outside −90°..90°.
  LatitudeOutOfRange,
  /// Geographic: two consecutive corners of a block (the last and the first included) lie
  /// more than 180° of longitude apart, so the edge between them, a geodesic, runs across
  /// ±180° and the block is not the figure its longitudes draw.
  BlockAcross180,
};

/// One impossible value. Numbers are 1-based; `field` counts the comma-separated fields of
/// the string, the block count being field 1.
struct ValueProblem {
  ValueProblemKind kind = ValueProblemKind::NorthingBeyondPole;
  int block = 0;
  int point = 0;  ///< the corner; for BlockAcross180 the corner the edge leaves
  long long field =
      0;  ///< the field holding the value (for BlockAcross180 that corner's longitude)
  std::string message;  ///< UTF-8, e.g. "block 1, point 2 (field 7): northing X ... "
};

/// The impossible values of the region `coor_str` describes, in the order of the string: the
/// blocks and points as Area_Calculate_CK reads them, points the text does not hold left out.
/// Empty for blank text and for a region whose every value can occur. Needs no workspace.
/// Throws Error as the reading does: Overflow for a count or sign beyond 16 bits,
/// InvalidArgument for a negative block count.
QV_API std::vector<ValueProblem> check_region_values(const std::u16string& coor_str);

/// Throws Error(InvalidArgument) whose message is that of the first problem
/// check_region_values finds (and how many more there are), when it finds any.
QV_API void require_region_values(const std::u16string& coor_str);

}  // namespace quorvantis
