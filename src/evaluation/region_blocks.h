// evaluation/region_blocks.h: the blocks of a coordinate string as points, and the
// Gauss–Krüger zones they are taken through, for the measurements and pictures that come
// beside the region's area as the registry computes it (the true area, the region report).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mapengine/mapengine.h"

namespace quorvantis {

/// One corner of a block, read as Blocks_Area reads it.
struct BlockPoint {
  std::u16string number;       ///< the point number field, verbatim
  std::u16string first_text;   ///< the first coordinate field, verbatim
  std::u16string second_text;  ///< the second coordinate field, verbatim
  double x = 0;  ///< plane: easting within its zone, metres; geographic: longitude, degrees
  double y = 0;  ///< plane: northing X, metres; geographic: latitude, degrees
  std::int16_t zone = 0;  ///< plane: the zone number in front of Y; geographic: 0
};

/// One block: its corners as written (the ring is not closed) and its block sign.
struct RegionBlock {
  std::vector<BlockPoint> points;
  std::optional<std::int16_t> sign;  ///< empty when the sign field is not numeric

  [[nodiscard]] bool excluded() const { return sign.has_value() && *sign < 0; }
  /// Three or more corners: a figure with an area.
  [[nodiscard]] bool closed() const { return points.size() >= 3; }
};

/// The blocks of a coordinate string, in their order.
struct RegionBlocks {
  bool geographic = false;       ///< the first point's first coordinate: Is_Geographic_Form
  std::int16_t block_count = 0;  ///< the block count field
  std::vector<RegionBlock> blocks;

  /// Whether block `index` (0-based) has its own area taken away from the region: an
  /// excluded block within the count the block count field gives, as Blocks_Area does.
  [[nodiscard]] bool subtracted(std::size_t index) const {
    return index < static_cast<std::size_t>(block_count < 0 ? 0 : block_count) &&
           blocks[index].excluded();
  }
};

/// Reads the blocks of `text` field by field in grammar order, as Blocks_Area does: the
/// block count, then per block the point count (rounded half to even), the points and the
/// four trailer fields; plane points as (easting from the third character of the trimmed
/// second coordinate, X) with the zone of its first two characters, geographic points as
/// decoded DDD.MMSSssss angles; the block sign as the rounded fourth trailer field when it
/// is numeric. The string is taken as written: nothing is re-projected. At least one block
/// is read (as Blocks_Area does for a count of 0); blocks and points that the text no
/// longer holds are not read, rather than made from stale fields. Blank text gives no
/// blocks. Throws Error(Overflow) for a count, sign or counter beyond 16 bits,
/// Error(InvalidArgument) for a negative block count; angle errors of Dms_To_Degrees pass.
[[nodiscard]] RegionBlocks Read_Region_Blocks(const std::u16string& text);

/// A Gauss–Krüger zone: number, width and central meridian, in degrees.
struct GaussKrugerZone {
  std::int16_t number = 0;
  double width_deg = 3;
  double central_meridian_deg = 0;
};

/// The zone `number` in the width that the normalization chooses from the first point's
/// zone: 23 and below 6° (central meridian 6n − 3), 24 to 47 3° (3n), 48 and above 1.5°
/// (1.5n).
[[nodiscard]] GaussKrugerZone Zone_Of_Number(std::int16_t number);

/// Zone `number` of the given width (6, 3 or 1.5 degrees).
[[nodiscard]] GaussKrugerZone Zone_In_Width(std::int16_t number, double width_deg);

/// The plane a region is drawn in: for plane input the zone of its first point; for
/// geographic input the 3° zone of its first point's longitude (n = floor((L + 1.5)/3)).
/// Throws Error(InvalidArgument) when the region has no point, Error(Overflow) when that
/// longitude gives no 16-bit zone number.
[[nodiscard]] GaussKrugerZone Drawing_Zone(const RegionBlocks& region);

/// The point in geographic coordinates (longitude, latitude in degrees): plane points by
/// the inverse transverse Mercator of the zone their Y names, in width `width_deg` (that
/// of the region's first point); geographic points as they are.
[[nodiscard]] mapengine::Point To_Geographic(const BlockPoint& point, bool geographic,
                                             double width_deg);

/// Points of the plane of `zone` (easting within the zone without its number, X northing)
/// in geographic coordinates, as To_Geographic takes each, with one projector.
[[nodiscard]] std::vector<mapengine::Point> Zone_Plane_To_Geographic(
    const std::vector<mapengine::Point>& points, const GaussKrugerZone& zone);

/// The point in the plane of `zone`: (easting within the zone without its number, X
/// northing) in metres. Plane points already in that zone keep their coordinates exactly;
/// others are taken to geographic coordinates in their own zone and projected again.
[[nodiscard]] mapengine::Point To_Zone_Plane(const BlockPoint& point, bool geographic,
                                             const GaussKrugerZone& zone);

/// A polygon layer of the thread's workspace that lives as long as this object: created
/// (replacing any layer of that name) with the given coordinate mode and precision scale,
/// and deleted again by the destructor, also when an error ends the work. Names of scratch
/// layers begin with "~", so they never meet the block layers "1", "2", ...
class ScratchLayer {
 public:
  ScratchLayer(const std::string& name, mapengine::CoordMode mode, std::int32_t scale);
  ~ScratchLayer();
  ScratchLayer(const ScratchLayer&) = delete;
  ScratchLayer& operator=(const ScratchLayer&) = delete;

  [[nodiscard]] mapengine::Layer& layer() { return layer_; }

  /// Stores `ring` (not closed; closed here) as one polygon; answers its feature.
  mapengine::Feature Add_Ring(const std::vector<mapengine::Point>& ring);

 private:
  std::string name_;
  mapengine::Layer layer_;
};

/// Replaces the polygons of `target` by the union of those of `sources` (its own included)
/// and answers the united polygons.
std::vector<mapengine::Feature> Unite_Into(ScratchLayer& target, ScratchLayer& sources);

}  // namespace quorvantis
