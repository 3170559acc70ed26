// evaluation/true_area.cpp: the region's area on the ellipsoid.
#include "evaluation/true_area.h"

#include <vector>

#include "coortext/text_rules.h"
#include "evaluation/region_blocks.h"

namespace quorvantis {
namespace {

// Measures a region in longitude and latitude: each closed block is converted, added to one
// scratch layer and measured alone, then the layer is united into a second one and the areas of
// subtracted blocks come off the united total.
constexpr std::int32_t kGeographicScale = 1000000000;  // 1e-9 degree grid, as block layers

}  // namespace

double True_Area_m2(const std::u16string& text) {
  const RegionBlocks region = Read_Region_Blocks(text);
  if (region.blocks.empty() || !region.blocks.front().closed()) return 0;
  const double width_deg = Drawing_Zone(region).width_deg;

  ScratchLayer blocks("~true-area-blocks", mapengine::CoordMode::Geographic, kGeographicScale);
  ScratchLayer united("~true-area", mapengine::CoordMode::Geographic, kGeographicScale);
  // Indexed as region.blocks; a block that is not closed keeps 0, so subtracting it changes
  // nothing.
  std::vector<double> own_areas(region.blocks.size(), 0.0);
  for (std::size_t i = 0; i < region.blocks.size(); ++i) {
    const RegionBlock& block = region.blocks[i];
    if (!block.closed()) continue;
    std::vector<mapengine::Point> ring;
    ring.reserve(block.points.size());
    for (const BlockPoint& point : block.points) {
      ring.push_back(To_Geographic(point, region.geographic, width_deg));
    }
    own_areas[i] = blocks.Add_Ring(ring).Area();
  }

  double total = 0;
  for (const mapengine::Feature& polygon : Unite_Into(united, blocks)) {
    total = Checked_Double(total + polygon.Area(), "sum of true block areas");
  }
  // Subtracted blocks were united too: a 100 m² ring holding a subtracted one of 20 unites to 100,
  // leaving 80.
  for (std::size_t i = 0; i < region.blocks.size(); ++i) {
    if (region.subtracted(i)) total = Checked_Double(total - own_areas[i], "net true area");
  }
  return total;
}

}  // namespace quorvantis
