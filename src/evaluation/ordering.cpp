// evaluation/ordering.cpp: arranging the blocks of a coordinate string by signed area.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "coortext/text_rules.h"
#include "evaluation/block_builder.h"
#include "evaluation/evaluation.h"
#include "evaluation/options.h"
#include "mapengine/mapengine.h"
#include "mapengine/options.h"
#include "quorvantis/error.h"
#include "workspace/block_layers.h"
#include "workspace/forms.h"

namespace quorvantis {

using measuring::BlockBuilder;
using measuring::Delete_Layer;
using measuring::Layer_Name;
using measuring::Working_String;

namespace {

// Both arrangements: the same measuring, a different answer for blocks already in order.
enum class Arrangement { Descending, Alternative };

// The arranged string from a ranking, or "" when the arrangement keeps the text as it is.
std::u16string Arranged_Text(const BlockRanking& ranking, Arrangement arrangement) {
  if (!ranking.measured || !(ranking.out_of_order || arrangement == Arrangement::Alternative)) {
    return u"";
  }
  const std::vector<BlockRank>& records = ranking.records;
  const std::string count = std::to_string(ranking.blocks);
  std::uint64_t length = count.size();
  for (const BlockRank& record : records) length += 1 + record.text.size();
  Check_Written_Length(length, "arranged coordinate string");
  std::u16string answer;
  answer.reserve(static_cast<std::size_t>(length));
  for (char c : count) answer.push_back(static_cast<char16_t>(c));
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    answer.push_back(u',');
    answer.append(record->text);
  }
  return answer;
}

// Measures the blocks of `text` by signed area into `ranking` (left unmeasured when the
// text has no arrangement) and answers the arrangement asked for.
std::u16string Order_Blocks(const std::u16string& text, Arrangement arrangement,
                            BlockRanking& ranking) {
  ranking = BlockRanking{};
  if (Trim_Blanks(text).empty()) return u"";
  std::u16string rebuilt;
  const PlanePointsRead* read = nullptr;
  const std::u16string* working = Working_String(text, rebuilt, read);
  if (working == nullptr) return u"";
  BlockBuilder builder(*working, /*keep_block_text=*/true, read);
  const std::int16_t blocks = builder.Read_Block_Count();
  if (blocks == 1) return u"";
  if (blocks < 1) {
    throw Error(ErrorKind::InvalidArgument,
                "block count " + std::to_string(blocks) + " leaves no block to arrange");
  }
  std::vector<BlockRank> records(static_cast<std::size_t>(blocks));

  mapengine::Layer first_layer =
      Refresh_Then_Create_Block_Layer("1", Evaluation_Options().keep_unchanged_map_entry);
  // Every block is charged its making valid, for the arranging and for the measurings of the
  // arrangements, which hold no other block.
  mapengine::MeasuringBudget budget(Open_Spatial_Database());
  for (Counter16 j(1, "block counter"); j <= blocks; ++j) {
    mapengine::Layer layer =
        j == 1 ? first_layer
               : Create_Block_Layer(Layer_Name(j), mapengine::kPolygonLayer, MAINMENU());
    const mapengine::Feature feature = builder.Build(layer, j == 1);
    BlockRank& record = records[static_cast<std::size_t>(j - 1)];
    try {
      budget.Charge_Mending(feature);
      if (const std::optional<std::int16_t> sign = builder.Sign()) {
        record.sign = *sign;
        record.area = Checked_Double(*sign * feature.Area(), "signed block area");
        record.text = builder.block_text();
      }
    } catch (const mapengine::TooComplexError& e) {
      // The guard on cost names the block that went past it, in the string as written.
      throw mapengine::TooComplexError("block " + std::to_string(j.value()) + " of " +
                                       std::to_string(blocks) + ": " + e.what());
    }
    // Measured, the block's own layer is of no further use; the first ones stay, as they
    // always have.
    if (j > kMostBlockLayersKept) Release_Block_Layer(layer.Name(), MAINMENU());
  }

  bool out_of_order = false;
  for (std::size_t k = 0; k + 1 < records.size(); ++k) {
    if (records[k].area < records[k + 1].area) out_of_order = true;
  }
  if (out_of_order) Sort_Block_Ranks(records, 0, static_cast<std::int16_t>(blocks - 1));

  ranking.measured = true;
  ranking.out_of_order = out_of_order;
  ranking.blocks = blocks;
  ranking.records = std::move(records);
  std::u16string answer = Arranged_Text(ranking, arrangement);
  Delete_Layer(first_layer);
  return answer;
}

}  // namespace

std::u16string Order_Blocks_Desc(const std::u16string& text, BlockRanking* ranking) {
  BlockRanking own;
  return Order_Blocks(text, Arrangement::Descending, ranking != nullptr ? *ranking : own);
}

std::u16string Order_Blocks_Alt(const std::u16string& text) {
  BlockRanking ranking;
  return Order_Blocks(text, Arrangement::Alternative, ranking);
}

std::u16string Order_Blocks_Alt(const BlockRanking& ranking) {
  return Arranged_Text(ranking, Arrangement::Alternative);
}

void Sort_Block_Ranks(std::vector<BlockRank>& records, const std::int16_t& lo,
                      const std::int16_t& hi) {
  std::int16_t i = lo;
  std::int16_t j = hi;
  const std::int16_t sum = Add_Int16(lo, hi, "sort index lo + hi");
  const auto middle = static_cast<std::size_t>(Round_To_Int32(sum / 2.0, "sort middle index"));
  const double pivot = records.at(middle).area;
  auto at = [&](std::int16_t index) -> BlockRank& {
    return records.at(static_cast<std::size_t>(index));
  };
  while (i <= j) {
    while (i < hi && at(i).area < pivot) i = Add_Int16(i, 1, "sort index");
    while (j > lo && pivot < at(j).area) j = Add_Int16(j, -1, "sort index");
    if (i <= j) {
      std::swap(at(i).area, at(j).area);
      std::swap(at(i).text, at(j).text);
      i = Add_Int16(i, 1, "sort index");
      j = Add_Int16(j, -1, "sort index");
    }
  }
  if (lo < j) Sort_Block_Ranks(records, lo, j);
  if (i < hi) Sort_Block_Ranks(records, i, hi);
}

}  // namespace quorvantis
