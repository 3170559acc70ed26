// service/region.cpp: the true area of the area service, and the region laid out in one
// plane for pictures.
#include "quorvantis/region.h"

#include "coortext/utf.h"
#include "evaluation/region_blocks.h"
#include "evaluation/true_area.h"
#include "mapengine/mapengine.h"

namespace quorvantis {
namespace {

constexpr double kSquareMetresPerKm2 = 1000000;
constexpr std::int32_t kPlaneScale = 10000;  // 0.1 mm grid, as plane block layers

// Engine failures reach clients as the library's own error, as Area_Calculate_CK's do.
template <class Body>
auto Engine_Guarded(Body&& body) {
  try {
    return body();
  } catch (const mapengine::Error& e) {
    throw Error(ErrorKind::Engine, e.what());
  }
}

PlanePoint To_Public(const mapengine::Point& p) { return {p.x, p.y}; }

RegionBlockView Block_View(const RegionBlock& block, bool geographic, const GaussKrugerZone& zone) {
  RegionBlockView view;
  for (const BlockPoint& point : block.points) {
    view.corners.push_back(To_Public(To_Zone_Plane(point, geographic, zone)));
    view.point_numbers.push_back(Utf16_To_Utf8(point.number));
  }
  if (block.sign) view.sign = *block.sign;
  view.excluded = block.excluded();
  view.closed = block.closed();
  return view;
}

// The union of the closed blocks, computed in the drawing plane.
void Add_Outline(Region& region) {
  ScratchLayer blocks("~region-blocks", mapengine::CoordMode::Plane, kPlaneScale);
  ScratchLayer united("~region-outline", mapengine::CoordMode::Plane, kPlaneScale);
  bool any = false;
  for (const RegionBlockView& view : region.blocks) {
    if (!view.closed) continue;
    std::vector<mapengine::Point> ring;
    for (const PlanePoint& p : view.corners) ring.push_back({p.easting_m, p.northing_m});
    blocks.Add_Ring(ring);
    any = true;
  }
  if (!any) return;
  for (const mapengine::Feature& polygon : Unite_Into(united, blocks)) {
    std::vector<std::vector<PlanePoint>>& rings = region.outline.emplace_back();
    for (const std::vector<mapengine::Point>& ring : polygon.Rings()) {
      std::vector<PlanePoint>& out = rings.emplace_back();
      for (const mapengine::Point& p : ring) out.push_back(To_Public(p));
    }
  }
}

void Require_Owner(std::thread::id owner) {
  if (std::this_thread::get_id() != owner) {
    throw Error(ErrorKind::WrongThread,
                "an areaclass object is used on a thread other than the one that created it");
  }
}

}  // namespace

double areaclass::True_Area_km2(const std::u16string& Coor_Str) {
  Require_Owner(owner_);
  return Engine_Guarded([&] { return True_Area_m2(Coor_Str) / kSquareMetresPerKm2; });
}

Region describe_region(areaclass& service, const std::u16string& coor_str) {
  Region region;
  std::u16string registry_text = coor_str;
  region.registry_km2 = service.Area_Calculate_CK(registry_text);
  region.true_km2 = service.True_Area_km2(coor_str);
  Engine_Guarded([&] {
    const RegionBlocks blocks = Read_Region_Blocks(coor_str);
    const GaussKrugerZone zone = Drawing_Zone(blocks);
    region.geographic_input = blocks.geographic;
    region.zone = zone.number;
    region.zone_width_deg = zone.width_deg;
    region.central_meridian_deg = zone.central_meridian_deg;
    for (const RegionBlock& block : blocks.blocks) {
      region.blocks.push_back(Block_View(block, blocks.geographic, zone));
    }
    Add_Outline(region);
  });
  return region;
}

}  // namespace quorvantis
