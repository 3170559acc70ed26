// projection/projection.h: Gauss–Krüger conversions of single points through the engine's
// projector, and the normalization of coordinate strings (geographic detection, zone width,
// re-projection of figures whose points lie in different zones).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvantis {

/// Two coordinates of one point: (X northing, Y with its zone number in front) in metres for
/// a plane point, (longitude, latitude) in decimal degrees for a geographic one.
struct CoordPair {
  double first = 0;
  double second = 0;
};

/// The projector members the conversions use; the engine's projector in production, a
/// recording double in tests.
class ProjectorPort {
 public:
  virtual ~ProjectorPort() = default;
  virtual void SetCoordinateSystem(std::int32_t code) = 0;
  virtual void SetupZone(std::int32_t numbering, double longitude, double zone_width_deg) = 0;
  virtual void SetLongitude(double) = 0;
  virtual void SetLatitude(double) = 0;
  virtual void SetX(double) = 0;
  virtual void SetY(double) = 0;
  virtual double Longitude() = 0;
  virtual double Latitude() = 0;
  virtual double X() = 0;
  virtual double Y() = 0;
  virtual void Forward() = 0;
  virtual void Inverse() = 0;
};

/// Makes one projector per conversion. Empty: the engine's projector.
using ProjectorFactory = std::function<std::unique_ptr<ProjectorPort>()>;

/// Sets this thread's projector factory and answers the previous one (tests only).
ProjectorFactory Set_Projector_Factory(ProjectorFactory factory);

/// Geographic (longitude, latitude) to plane (X, Y) in the zone the projector selects from
/// the longitude and `zone_width` (6, 3 or 1.5 degrees): Y carries the zone number in front.
/// A longitude or latitude above 1000 gives (0, 0) and touches no projector.
CoordPair Geo_To_Plane(CoordPair& point, float zone_width);

/// Plane (X, Y) to geographic (longitude, latitude) in the zone that Y's leading digits name:
/// width 6 — zone = first two digits of Y, central meridian 6·zone − 3; width 3 — central
/// meridian 3·zone; width 1.5 — zone = first three digits of Y written with nine integer
/// digits, central meridian 1.5·zone; any other width — central meridian 0. X or Y below
/// 1000 gives (0, 0) and touches no projector. Throws Error(Overflow) when a zone product
/// leaves the 16-bit range.
CoordPair Plane_To_Geo(float zone_width, const CoordPair& point);

/// Classifies `coor_str` and answers:
/// - "" when its first block has fewer than three points (the message "坐标数据存在不闭合图形!"
///   has been shown);
/// - "1" for geographic form (first coordinate below 360), or plane form whose points all
///   carry the first point's zone number;
/// - otherwise the string rebuilt with every point taken back to geographic coordinates in its
///   own zone, moved 0.25° of longitude towards the first differing zone, and projected again
///   in the zone width of the first point's zone (≤ 23: 6°, 24..47: 3°, ≥ 48: 1.5°), every
///   point of a block into the zone in which the block's first moved point falls (the first
///   that Plane_To_Geo and Geo_To_Plane both convert), so that no block is split between two zones;
///   the coordinates written with two decimals, the other fields verbatim, every field followed by
///   ",".
/// Sets this thread's GeoInputFlag: 1 for geographic form, else 0. Throws Error(Overflow) for
/// a count beyond 32 bits, a loop bound beyond 16 bits or a counter stepping past 32767.
std::u16string Normalize_Coor_Str(const std::u16string& coor_str);

/// The points a plane string's normalization read on its way through the zones, for the
/// measuring that builds the same string next: the easting (Y after its zone digits) and X of
/// every point, as the block builder reads them, of each block whose point fields all lie in
/// the text, each with its comma, and are all plain decimals (Plain_Coordinate_If).
struct PlanePointsRead {
  struct Point {
    double easting;
    double x;
  };
  struct Block {
    std::size_t start = 0;        // offset of the block's point count field
    std::int16_t points = 0;      // its point count
    std::size_t first_point = 0;  // index of its first point in `points`
    std::size_t last_comma = 0;   // the comma after its last point's Y
    std::size_t y_length = 0;     // the length of that Y field
  };
  const char16_t* text = nullptr;  // the text read, while it lives unchanged
  std::size_t text_size = 0;
  std::vector<Block> blocks;
  std::vector<Point> points;
};

/// Normalize_Coor_Str(coor_str), leaving in `read` the points it read when it answers "1"
/// for a plane string (read->text is then coor_str's); read->text is null otherwise.
std::u16string Normalize_Coor_Str(const std::u16string& coor_str, PlanePointsRead* read);

}  // namespace quorvantis
