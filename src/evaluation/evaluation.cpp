// evaluation/evaluation.cpp: the measuring rule — the net area of a region's blocks.
#include "evaluation/evaluation.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coortext/text_rules.h"
#include "evaluation/block_builder.h"
#include "evaluation/options.h"
#include "evaluation/repeated_blocks.h"
#include "evaluation/request_memory.h"
#include "mapengine/mapengine.h"
#include "mapengine/options.h"
#include "quorvantis/error.h"
#include "workspace/block_layers.h"
#include "workspace/forms.h"

namespace quorvantis {

using measuring::BlockBuilder;
using measuring::Borrow_Records;
using measuring::Delete_Layer;
using measuring::Hand_Out_Union_Ids;
using measuring::Layer_Name;
using measuring::LayerRings;
using measuring::Return_Records;
using measuring::Rings_Of_Layer;
using measuring::Same_Rings;
using measuring::Working_String;

double Blocks_Area(const std::u16string& text, bool arranged) {
  if (Trim_Blanks(text).empty()) return 0;
  std::u16string rebuilt;
  const PlanePointsRead* read = nullptr;
  const std::u16string* working = Working_String(text, rebuilt, read);
  if (working == nullptr) return 0;
  BlockBuilder builder(*working, /*keep_block_text=*/false, read);
  const std::int16_t blocks = builder.Read_Block_Count();
  if (blocks < 0) {
    throw Error(ErrorKind::InvalidArgument,
                "block count " + std::to_string(blocks) + " is negative");
  }
  std::vector<BlockRank> records = Borrow_Records(static_cast<std::size_t>(blocks) + 1);

  mapengine::Layer first_layer =
      Refresh_Then_Create_Block_Layer("1", Evaluation_Options().keep_unchanged_map_entry);
  // The measuring's budget (see the declaration). A single block makes no union, and the
  // guard alone bounds its making valid.
  mapengine::Database& db = Open_Spatial_Database();
  std::optional<mapengine::MeasuringBudget> budget;
  if (blocks > 1) budget.emplace(db);
  const bool charge_makings = budget && !arranged;
  mapengine::IdList merge_a;
  mapengine::IdList merge_b;
  // Whether the last union, with a block whose points all coincide, left layer 1's rings
  // as they were: the same block repeated then unites to the same again.
  bool union_kept_layer_1 = false;
  for (Counter16 k(1, "block counter"); k <= std::max<std::int16_t>(blocks, 1); ++k) {
    const bool repeats = k > 2 && builder.Next_Block_Repeats();
    try {
      mapengine::Layer layer =
          k == 1 ? first_layer
                 : Create_Block_Layer(Layer_Name(k), mapengine::kPolygonLayer, MAINMENU());
      const mapengine::Feature feature = builder.Build(layer, k == 1);
      if (charge_makings) budget->Charge_Mending(feature);
      BlockRank& record = records[static_cast<std::size_t>(k - 1)];
      if (const std::optional<std::int16_t> sign = builder.Sign()) {
        record.sign = *sign;
        record.area = feature.Area();
      }
      if (k > 1 && repeats && union_kept_layer_1) {
        Hand_Out_Union_Ids(db, first_layer);
      } else if (k > 1) {
        const LayerRings before = repeats ? Rings_Of_Layer(first_layer) : LayerRings{};
        merge_a.Clear();
        merge_b.Clear();
        first_layer.UnionWith(first_layer.Id(), layer.Id(), merge_a, merge_b);
        union_kept_layer_1 = repeats && Same_Rings(Rings_Of_Layer(first_layer), before);
      }
      if (k > 1) {
        // United into layer 1, the block's own layer is of no further use; the first ones
        // stay, as they always have.
        if (k > kMostBlockLayersKept) Release_Block_Layer(layer.Name(), MAINMENU());
      }
    } catch (const mapengine::TooComplexError& e) {
      // The guard on cost names the block that went past it (in the measured arrangement).
      throw mapengine::TooComplexError("block " + std::to_string(k.value()) + " of " +
                                       std::to_string(std::max<std::int16_t>(blocks, 1)) +
                                       (k == 1 ? "" : " (or its union with the blocks before it)") +
                                       ": " + e.what());
    }
  }

  const mapengine::IdList ids = first_layer.FeatureIds(mapengine::kPolygonLayer);
  const std::int16_t features = Narrow_To_Int16(ids.Count(), "feature count");
  double total = 0;
  try {
    for (Counter16 j(0, "feature counter"); j <= features - 1; ++j) {
      total = Checked_Double(total + db.GetFeature(ids.Item(j)).Area(), "sum of block areas");
    }
  } catch (const mapengine::TooComplexError& e) {
    // Only a block never united is measured here: the first.
    throw mapengine::TooComplexError("block 1: " + std::string(e.what()));
  }
  for (Counter16 m(0, "block counter"); m <= blocks - 1; ++m) {
    const BlockRank& record = records[static_cast<std::size_t>(m.value())];
    if (record.sign < 0) total = Checked_Double(total - record.area, "net area");
  }
  Delete_Layer(first_layer);
  Return_Records(records);
  return total;
}

}  // namespace quorvantis
