// quorvantis/areaclass.h: the area of a mining-right region, in square kilometres, from its
// coordinate string.
//
// A coordinate string lists one or more polygon blocks as comma-terminated fields: the block
// count, then per block its point count, per point a point number and two coordinates, and
// four trailer fields, the last being the block sign (a number below zero: the block is
// excluded; see Area_Calculate_CK for what an excluded block takes away).
// Coordinates are either Gauss–Krüger plane coordinates (X northing, Y easting in metres
// with the two-digit zone number in front) or geographic angles written DDD.MMSSssss.
//
//   quorvantis::areaclass area;
//   std::u16string s = u"1,4,1,3400000.00,38500000.00,2,3400000.00,38501000.00,"
//                      u"3,3401000.00,38501000.00,4,3401000.00,38500000.00,0,0,0,1,";
//   double km2 = area.Area_Calculate_CK(s);  // 1.0
#pragma once
#include <string>
#include <string_view>
#include <thread>

#include "quorvantis/error.h"
#include "quorvantis/export.h"
#include "quorvantis/message_handler.h"

namespace quorvantis {

/// The area service. Creating one opens the thread's workspace (the spatial database
/// AREAXDB.XDB in the library's directory, or in the directory named by the environment
/// variable QUORVANTIS_WORKSPACE); creation never fails — a missing workspace makes the
/// first area request fail with an error that names the file. All objects of one thread
/// share that thread's workspace; the workspace closes when the thread's last object is
/// destroyed. An object is used on the thread that created it.
class QV_API areaclass {
 public:
  areaclass();
  ~areaclass();
  areaclass(const areaclass&) = delete;
  areaclass& operator=(const areaclass&) = delete;

  /// The area of the region `Coor_Str` describes, in square kilometres: the area of the
  /// union of all its blocks, excluded ones included, less the own area of every excluded
  /// block (sign rounding below zero, within the block count); with two or more blocks, the
  /// largest of the measurements of three arrangements of the blocks. While no two excluded
  /// blocks overlap, that is the union of the included blocks with the excluded ones cut
  /// out; a part that several excluded blocks cover is taken away once for each of them, so
  /// the result can be below zero (the same square twice, both excluded: −1). Plane
  /// input gives the Gauss–Krüger plane area; geographic input the area on the CGCS2000
  /// ellipsoid. A first block of fewer than three points gives 0 after the message
  /// "坐标数据存在不闭合图形!" (see set_message_handler). `Coor_Str` comes back unchanged,
  /// also on failure. Throws Error: a count or sign beyond 16 bits (Overflow), a sum that is
  /// not finite (FloatingPoint), a missing workspace or other engine failure (Engine), a call
  /// from another thread (WrongThread).
  double Area_Calculate_CK(std::u16string& Coor_Str);

  /// The true area of the region `Coor_Str` describes, in square kilometres: its area on
  /// the CGCS2000 ellipsoid, edges being geodesics, whatever the input form. Plane points
  /// are taken back to geographic coordinates in the zone their Y names; blocks are united
  /// and each excluded block's own area is taken away as for Area_Calculate_CK, the string
  /// being measured once, as written. Geographic input gives the area Area_Calculate_CK
  /// answers, which is on the ellipsoid too; plane input less than the plane area by the
  /// projection's scale distortion, about y²/R² for a region y from the central meridian
  /// (R ≈ 6371 km: 1.2e-3 at 220 km, 2.2e-3 at 300 km).
  /// Blank text and a first block of fewer than three points give 0; no message is shown.
  /// Throws Error as Area_Calculate_CK does.
  double True_Area_km2(const std::u16string& Coor_Str);

 private:
  std::thread::id owner_;
};

/// Writes a fresh workspace (AREAXDB.XDB holding the stored map "矿业权图", which shows
/// layer "1") into directory `dir`, creating the directory if needed. An existing
/// AREAXDB.XDB is an Error(Engine) unless `replace` is true, in which case it is replaced
/// as a whole (the new file is written beside it and renamed over it). A directory that
/// cannot be written is an Error(Engine). Answers the path of the file written.
QV_API std::string init_workspace(const std::string& dir, bool replace = false);

/// The number of blocks of a well-formed coordinate string, 0 for a malformed one (line
/// breaks ignored; the block count field itself is not consulted).
QV_API int count_blocks(const std::u16string& coor_str) noexcept;

/// UTF-8 to UTF-16, as the C interface and the command-line tool read text. Throws
/// Error(InvalidArgument) naming the byte offset of the first invalid sequence.
QV_API std::u16string from_utf8(std::string_view text);

/// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
QV_API std::string to_utf8(std::u16string_view text);

/// The directory whose AREAXDB.XDB objects created on this thread use.
QV_API std::string workspace_directory();

/// The library's version, "MAJOR.MINOR.PATCH".
QV_API const char* version() noexcept;

}  // namespace quorvantis
