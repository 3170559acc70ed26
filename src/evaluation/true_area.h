// evaluation/true_area.h: the area of a region on the CGCS2000 ellipsoid, beside the region's
// area as the registry computes it (Blocks_Area: for plane input the Gauss–Krüger plane area).
#pragma once
#include <string>

namespace quorvantis {

/// The net area of the region `text` describes, in square metres on the CGCS2000
/// ellipsoid (a = 6378137 m, f = 1/298.257222101), edges being geodesics. Plane points are
/// taken back to geographic coordinates in the zone their Y names (the zone width being
/// that of the first point's zone: 23 and below 6°, 24 to 47 3°, 48 and above 1.5°);
/// geographic points are used as they are. The blocks are united and the own area of every
/// excluded block is taken away, as Blocks_Area does, so for geographic input the result
/// is Blocks_Area's. The string is measured once, as written (blocks read by
/// Read_Region_Blocks); zone-crossing figures are not moved. 0 for blank text and for a
/// first block of fewer than three points, as Blocks_Area; later blocks of fewer than
/// three points have no area. No message is shown. Works in scratch layers of the thread's
/// workspace that are deleted again. Throws what Read_Region_Blocks throws,
/// Error(FloatingPoint) for a sum that is not finite; engine failures (a closed workspace
/// among them) propagate as mapengine::Error.
double True_Area_m2(const std::u16string& text);

}  // namespace quorvantis
