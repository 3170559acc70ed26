// evaluation/region_blocks.cpp: reading the blocks of a coordinate string as points, and
// taking points between zones and the ellipsoid.
#include "evaluation/region_blocks.h"

#include <algorithm>
#include <cmath>

#include "coortext/coor_string.h"
#include "coortext/field_reader.h"
#include "coortext/text_rules.h"
#include "quorvantis/error.h"
#include "workspace/forms.h"

namespace quorvantis {
namespace {

constexpr std::int32_t kCgcs2000 = 107;
constexpr std::int32_t kZoneNumberInFrontOfY = 4000;
constexpr double kZoneFactor = 1000000;  // Y = zone × 1 000 000 + easting

BlockPoint Read_Point(std::u16string_view number, std::u16string_view first,
                      std::u16string_view second, bool geographic) {
  BlockPoint point;
  point.number = number;
  point.first_text = first;
  point.second_text = second;
  if (geographic) {
    std::u16string longitude(first);
    std::u16string latitude(second);
    point.x = Dms_To_Degrees(longitude);
    point.y = Dms_To_Degrees(latitude);
  } else {
    // In the plane form the two fields swap places: the second, zone and easting together, becomes
    // the zone and x, while the first, the northing, becomes y.
    point.zone = Zone_Of_Y(second);
    point.x = Easting_Of_Y(second);
    point.y = Text_To_Number(first);
  }
  return point;
}

// One block; answers false when the text ended inside it. Reads past the end leave the
// field as it was, and such stale text must not become a point.
bool Read_Block(FieldReader& walk, RegionBlocks& region, bool first_block) {
  // Yields false without adding a block when even the point count is missing. A block cut off
  // later is still added, with the points that were read whole and an empty sign, so it counts as
  // not excluded.
  RegionBlock block;
  if (!walk.Next_In_Text()) return false;
  const std::int16_t n = Count_16(walk.field(), "point count");
  // The form must be asked for here, after the point count and before the first point is read. The
  // first block decides it for the whole region, and later blocks are read in that form whatever
  // they hold.
  if (first_block) region.geographic = walk.Geographic_Form_Ahead();
  bool complete = true;
  for (Counter16 i(1, "point counter"); complete && i <= n; ++i) {
    complete = walk.Next_In_Text();
    const std::u16string_view number = walk.field();
    // The read stands before "&& complete" so that it is made even after a failed one. The views
    // number and first are used after the walk has moved on, so field() has to give views that
    // outlast the next read.
    complete = walk.Next_In_Text() && complete;
    const std::u16string_view first = walk.field();
    complete = walk.Next_In_Text() && complete;
    if (complete)
      block.points.push_back(Read_Point(number, first, walk.field(), region.geographic));
  }
  // The walk stops on the last trailer field, which is the one the sign is then taken from. A
  // point count of zero or less comes straight here and gives a block without points.
  for (std::size_t t = 0; complete && t < kTrailerFields; ++t) complete = walk.Next_In_Text();
  if (complete) block.sign = Block_Sign(walk.field());
  region.blocks.push_back(std::move(block));
  return complete;
}

mapengine::GaussKrugerProjector Projector_For(const GaussKrugerZone& zone) {
  mapengine::GaussKrugerProjector projector;
  projector.SetCoordinateSystem(kCgcs2000);
  // The central meridian selects the zone itself in every width.
  double central_meridian = zone.central_meridian_deg;
  projector.SetupZone(kZoneNumberInFrontOfY, central_meridian, zone.width_deg);
  return projector;
}

mapengine::Layer Fresh_Layer(const std::string& name, mapengine::CoordMode mode,
                             std::int32_t scale) {
  mapengine::Database& db = Open_Spatial_Database();
  mapengine::LayerSet layers = db.Layers();
  layers.Delete(name);
  layers.Create(1, name, scale, mapengine::kPolygonLayer);
  mapengine::Layer layer = db.GetLayer(name);
  layer.SetCoordMode(static_cast<std::int32_t>(mode));
  layer.SetPrecisionScale(scale);
  return layer;
}

}  // namespace

RegionBlocks Read_Region_Blocks(const std::u16string& text) {
  RegionBlocks region;
  if (Trim_Blanks(text).empty()) return region;
  FieldReader walk(text);
  // The count is kept as written even when the text ends early, so it may exceed blocks.size(); a
  // loop over the blocks has to be bounded by the vector.
  region.block_count = Count_16(walk.Next(), "block count");
  if (region.block_count < 0) {
    throw Error(ErrorKind::InvalidArgument,
                "block count " + std::to_string(region.block_count) + " is negative");
  }
  // A count of 0 still reads one block, but subtracted() then answers false for it, even with a
  // negative sign.
  const std::int16_t to_read = std::max<std::int16_t>(region.block_count, 1);
  for (Counter16 k(1, "block counter"); k <= to_read; ++k) {
    if (!Read_Block(walk, region, k == 1)) break;
  }
  return region;
}

GaussKrugerZone Zone_In_Width(std::int16_t number, double width_deg) {
  GaussKrugerZone zone;
  zone.number = number;
  zone.width_deg = width_deg;
  if (width_deg == 6) {
    // The same meridian can carry three numbers: 6 × 20 − 3, 3 × 39 and 1.5 × 78 all give 117. A
    // number therefore means nothing without its width.
    zone.central_meridian_deg = 6.0 * number - 3.0;
  } else if (width_deg == 3) {
    zone.central_meridian_deg = 3.0 * number;
  } else {
    zone.central_meridian_deg = 1.5 * number;
  }
  return zone;
}

GaussKrugerZone Zone_Of_Number(std::int16_t number) {
  return Zone_In_Width(number, Zone_Width_Of(number));
}

GaussKrugerZone Drawing_Zone(const RegionBlocks& region) {
  // Blocks without points are passed over, so the zone comes from the first point found, which may
  // lie in a later block.
  for (const RegionBlock& block : region.blocks) {
    if (block.points.empty()) continue;
    const BlockPoint& first = block.points.front();
    if (!region.geographic) return Zone_Of_Number(first.zone);
    // Adding 1.5 centres each zone on its meridian: longitude 116.4 gives floor(117.9 / 3) = 39,
    // meridian 117. A longitude on the border, such as 115.5, goes to the eastern zone, here 39.
    const std::int16_t number = Round_To_Int16(std::floor((first.x + 1.5) / 3), "zone number");
    return Zone_In_Width(number, 3);
  }
  throw Error(ErrorKind::InvalidArgument, "the coordinate string holds no point");
}

mapengine::Point To_Geographic(const BlockPoint& point, bool geographic, double width_deg) {
  if (geographic) return {point.x, point.y};
  mapengine::GaussKrugerProjector projector = Projector_For(Zone_In_Width(point.zone, width_deg));
  projector.SetX(point.y);
  // The projector's X is the northing and its Y carries the zone number in front, so easting 500
  // 000 in zone 39 is passed as 39 500 000.
  projector.SetY(point.zone * kZoneFactor + point.x);
  projector.Inverse();
  return {projector.Longitude(), projector.Latitude()};
}

std::vector<mapengine::Point> Zone_Plane_To_Geographic(const std::vector<mapengine::Point>& points,
                                                       const GaussKrugerZone& zone) {
  // The zone is set up once for all points, which is why they must all lie in this one plane.
  mapengine::GaussKrugerProjector projector = Projector_For(zone);
  std::vector<mapengine::Point> out;
  out.reserve(points.size());
  for (const mapengine::Point& p : points) {
    projector.SetX(p.y);
    projector.SetY(zone.number * kZoneFactor + p.x);
    projector.Inverse();
    out.push_back({projector.Longitude(), projector.Latitude()});
  }
  return out;
}

mapengine::Point To_Zone_Plane(const BlockPoint& point, bool geographic,
                               const GaussKrugerZone& zone) {
  // Only the numbers are compared, as the point's own number is taken to be in the width of the
  // target zone. Going through the projector here would cost the exact coordinates.
  if (!geographic && point.zone == zone.number) return {point.x, point.y};
  const mapengine::Point geo = To_Geographic(point, geographic, zone.width_deg);
  mapengine::GaussKrugerProjector projector = Projector_For(zone);
  projector.SetLongitude(geo.x);
  projector.SetLatitude(geo.y);
  projector.Forward();
  // Forward leaves the zone number in front of Y; it is taken off again and the axes are swapped
  // back to easting, northing.
  return {projector.Y() - zone.number * kZoneFactor, projector.X()};
}

ScratchLayer::ScratchLayer(const std::string& name, mapengine::CoordMode mode, std::int32_t scale)
    : name_(name), layer_(Fresh_Layer(name, mode, scale)) {}

// The layer is deleted by name, so two living objects must not share one. No exception may leave a
// destructor, as that would end the program.
ScratchLayer::~ScratchLayer() {
  try {
    Open_Spatial_Database().Layers().Delete(name_);
  } catch (...) {
    // The workspace closed under us: the layer went with it.
  }
}

mapengine::Feature ScratchLayer::Add_Ring(const std::vector<mapengine::Point>& ring) {
  mapengine::PointSeries series;
  series.Reserve(ring.size() + 1);
  for (const mapengine::Point& p : ring) series.Append(p.x, p.y);
  // front() is undefined on an empty ring, hence the test. A ring of four corners is stored as
  // five points.
  if (!ring.empty()) series.Append(ring.front().x, ring.front().y);
  mapengine::IdList part_counts;
  // A single part count makes all the points one exterior ring, without holes.
  part_counts.Append(series.Count());
  const mapengine::IdList ids = layer_.AddPolygon(series, part_counts);
  return Open_Spatial_Database().GetFeature(ids.Item(0));
}

std::vector<mapengine::Feature> Unite_Into(ScratchLayer& target, ScratchLayer& sources) {
  mapengine::IdList list_a;
  mapengine::IdList list_b;
  target.layer().UnionWith(target.layer().Id(), sources.layer().Id(), list_a, list_b);
  // The ids are read after the union, since it replaces the polygons that the target held before.
  const mapengine::IdList ids = target.layer().FeatureIds(mapengine::kPolygonLayer);
  std::vector<mapengine::Feature> features;
  mapengine::Database& db = Open_Spatial_Database();
  for (const std::int32_t id : ids.items()) features.push_back(db.GetFeature(id));
  return features;
}

}  // namespace quorvantis
