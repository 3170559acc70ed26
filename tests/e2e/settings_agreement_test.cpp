// Random sequences of requests, each run on a fresh workspace and thread in the fast setting
// and in the reference setting (every cache, shortcut and deferred step off): every answer,
// error and message, the working set after each request (layers by id with their features'
// ids and rings, both maps' lists) and the workspace file written at close agree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "evaluation/options.h"
#include "mapengine/mapengine.h"
#include "mapengine/options.h"
#include "quorvantis/areaclass.h"
#include "quorvantis/error.h"
#include "support/coor_strings.h"
#include "support/shown_messages.h"
#include "support/temp_workspace.h"
#include "workspace/forms.h"

namespace quorvantis {
namespace {

using testing::Block_Text;
using testing::PlaneBlock;
using testing::Rectangle;

// What a sequence shows: one entry per request (answer bits or error, messages, working set),
// then the file's rows.
struct SequenceRun {
  std::vector<std::string> requests;
  std::vector<std::string> file_rows;
};

// The working set in id order: every layer's id, name, display name, mode and scale, its
// features' ids and rings; then the layers each map control lists.
std::string Working_Set() {
  std::ostringstream out;
  out.precision(17);
  mapengine::Database& db = Open_Spatial_Database();
  for (const std::string& name : db.LayerNames()) {
    const mapengine::Layer layer = db.GetLayer(name);
    out << layer.Id() << ' ' << name << " '" << layer.DisplayName() << "' "
        << layer.CoordModeValue() << ' ' << layer.PrecisionScale();
    const mapengine::IdList ids = layer.FeatureIds(mapengine::kPolygonLayer);
    for (const std::int32_t id : ids.items()) {
      out << " #" << id;
      for (const auto& ring : db.GetFeature(id).Rings()) {
        out << " |";
        for (const mapengine::Point& p : ring) out << ' ' << p.x << ',' << p.y;
      }
    }
    out << '\n';
  }
  for (const mapengine::CompoundMap* map : {&MAINMENU().rCompoundMap, &frmMap().oCompoundMap}) {
    out << "map:";
    const mapengine::MapLayerList list = map->Layers();
    for (std::int32_t i = 0; i < list.Count(); ++i) out << ' ' << list.LayerName(i);
    out << '\n';
  }
  return out.str();
}

// Every row of every table of the SQLite file, tables by name and rows by rowid, blobs in
// hex. gpkg_contents.last_change is the clock at writing and is left out.
std::vector<std::string> File_Rows(const std::string& path) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return rows;
  }
  const auto query = [&](const std::string& sql, auto on_row) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
      return;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) on_row(stmt);
    sqlite3_finalize(stmt);
  };
  std::vector<std::string> tables;
  query("SELECT name, sql FROM sqlite_master ORDER BY type, name", [&](sqlite3_stmt* s) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
    rows.push_back(std::string("schema ") + name + ": " + (sql != nullptr ? sql : ""));
    if (sql != nullptr && std::strncmp(sql, "CREATE TABLE", 12) == 0) tables.emplace_back(name);
  });
  for (const std::string& table : tables) {
    query("SELECT * FROM \"" + table + "\" ORDER BY rowid", [&](sqlite3_stmt* s) {
      std::string row = table + ":";
      for (int c = 0; c < sqlite3_column_count(s); ++c) {
        row += " ";
        if (table == "gpkg_contents" &&
            std::strcmp(sqlite3_column_name(s, c), "last_change") == 0) {
          row += "(clock)";
          continue;
        }
        if (sqlite3_column_type(s, c) == SQLITE_BLOB) {
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, c));
          static constexpr char kHex[] = "0123456789abcdef";
          for (int i = 0; i < sqlite3_column_bytes(s, c); ++i) {
            row += kHex[bytes[i] >> 4];
            row += kHex[bytes[i] & 15];
          }
        } else if (const unsigned char* text = sqlite3_column_text(s, c)) {
          row += reinterpret_cast<const char*>(text);
        } else {
          row += "NULL";
        }
      }
      rows.push_back(std::move(row));
    });
  }
  sqlite3_close(db);
  return rows;
}

// The sequence run on a thread of its own (fresh forms and module state) over a fresh
// workspace, in one setting.
SequenceRun Run_Sequence(const std::vector<std::string>& texts, bool fast,
                         const mapengine::Options& limits = {}) {
  SequenceRun run;
  std::thread thread([&] {
    const testing::TempWorkspace workspace;
    Set_Evaluation_Options(fast ? EvaluationOptions{} : EvaluationOptions::Reference());
    {
      testing::ShownMessages shown;
      areaclass service;
      mapengine::Options options = fast ? mapengine::Options{} : mapengine::Options::Reference();
      options.most_self_crossings = limits.most_self_crossings;
      options.most_mending_weight = limits.most_mending_weight;
      options.most_overlay_size = limits.most_overlay_size;
      options.most_tested_edge_pairs = limits.most_tested_edge_pairs;
      options.most_mended_edge_pairs = limits.most_mended_edge_pairs;
      options.most_validity_weight = limits.most_validity_weight;
      mapengine::Set_Options(MAINMENU().oSpaDB, options);
      for (const std::string& text : texts) {
        shown.list.clear();
        std::ostringstream out;
        // Which map entries keep their style object across the request (a refresh puts the
        // old one back).
        std::vector<std::pair<std::string, const mapengine::LayerStyle*>> styles;
        const mapengine::MapLayerList before = frmMap().oCompoundMap.Layers();
        for (std::int32_t i = 0; i < before.Count(); ++i) {
          const std::string name = before.LayerName(i);
          styles.emplace_back(name, frmMap().oCompoundMap.View(name).Style().get());
        }
        std::u16string s = from_utf8(text);
        try {
          const double km2 = service.Area_Calculate_CK(s);
          std::uint64_t bits = 0;
          std::memcpy(&bits, &km2, sizeof bits);
          out << "answer " << std::hex << bits << std::dec;
        } catch (const Error& e) {
          out << "error " << e.what();
        }
        out << "\nmessages " << shown.list.size();
        for (const std::u16string& m : shown.list) out << " [" << to_utf8(m) << ']';
        out << '\n' << Working_Set() << "styles kept:";
        for (const auto& [name, style] : styles) {
          bool kept = false;
          try {
            kept = frmMap().oCompoundMap.View(name).Style().get() == style;
          } catch (const mapengine::Error&) {
          }
          out << ' ' << name << (kept ? "=" : "~");
        }
        run.requests.push_back(out.str());
      }
    }  // the object's release closes the workspace, writing it back
    run.file_rows = File_Rows(workspace.file());
  });
  thread.join();
  return run;
}

// A random region: rectangles that overlap or lie apart, in order or not, excluded blocks,
// open blocks, runs of blocks whose points coincide, more blocks than layers are kept, the
// count field above or below the blocks given; now and then a geographic region, one across
// two zones, blank text or a refused count.
std::string Random_Region(std::mt19937& rng) {
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  switch (pick(12)) {
    case 0:
      return "2,4,1,116.3000,39.3000,2,116.31305,39.3000,3,116.31305,39.3100,4,116.3000,"
             "39.3100,0,0,0,1,4,1,116.3100,39.3050,2,116.3200,39.3050,3,116.3200,39.3200,4,"
             "116.3100,39.3200,0,0,0,1,";
    case 1:
      return "2,4,1,3322000.00,39643000.00,2,3322000.00,39644000.00,3,3323000.00,39644000.00,"
             "4,3323000.00,39643000.00,0,0,0,1,4,1,3322500.00,40356000.00,2,3322500.00,"
             "40356500.00,3,3323500.00,40356500.00,4,3323500.00,40356000.00,0,0,0,1,";
    case 2:
      return pick(2) == 0 ? "   " : "-1,4,1,3400000,38500000,";
    default:
      break;
  }
  std::vector<PlaneBlock> blocks;
  const int count = 1 + pick(pick(4) == 0 ? 22 : 6);
  while (static_cast<int>(blocks.size()) < count) {
    const double x = 3400000 + 100.0 * pick(20);
    const double e = 500000 + 100.0 * pick(20);
    const std::string sign = pick(6) == 0 ? "-1" : (pick(10) == 0 ? "0" : "1");
    switch (pick(8)) {
      case 0:  // open
        blocks.push_back({{{x, e}, {x, e + 300}}, sign, 38});
        break;
      case 1: {  // points that coincide, repeated
        const PlaneBlock point{{{x, e}, {x, e}, {x, e}}, sign, 38};
        for (int r = 1 + pick(3); r > 0; --r) blocks.push_back(point);
        break;
      }
      default:
        blocks.push_back(Rectangle(x, e, 100.0 * (1 + pick(12)), 100.0 * (1 + pick(12)), sign));
        break;
    }
  }
  std::string count_field = std::to_string(blocks.size());
  if (pick(10) == 0) count_field = std::to_string(static_cast<int>(blocks.size()) + 1);
  if (pick(10) == 0 && blocks.size() > 1) {
    count_field = std::to_string(static_cast<int>(blocks.size()) - 1);
  }
  std::string text = count_field;
  for (const PlaneBlock& block : blocks) text += "," + Block_Text(block);
  return text + ",";
}

TEST(SettingsAgreement, RandomSequencesLeaveTheSameAnswersWorkingSetAndFile) {
  std::mt19937 rng(20261225);
  for (int sequence = 0; sequence < 24; ++sequence) {
    SCOPED_TRACE("sequence " + std::to_string(sequence));
    std::vector<std::string> texts;
    const int length = 4 + std::uniform_int_distribution<int>(0, 8)(rng);
    for (int i = 0; i < length; ++i) texts.push_back(Random_Region(rng));
    const SequenceRun fast = Run_Sequence(texts, /*fast=*/true);
    const SequenceRun reference = Run_Sequence(texts, /*fast=*/false);
    ASSERT_EQ(fast.requests.size(), texts.size());
    ASSERT_EQ(reference.requests.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_EQ(fast.requests[i], reference.requests[i]) << "request " << i << ": " << texts[i];
    }
    EXPECT_FALSE(reference.file_rows.empty());
    EXPECT_EQ(fast.file_rows, reference.file_rows);
  }
}

// An {n/k} star of 1 km radius about (x, e): n (k - 1) crossings.
PlaneBlock Star(int n, int k, double x, double e) {
  PlaneBlock block;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * ((i * k) % n) / n;
    block.corners.emplace_back(x + 1000 * std::cos(a), e + 1000 * std::sin(a));
  }
  return block;
}

// t teeth 20 m wide and 900 m long, 40 m apart, on a spine.
PlaneBlock Comb(int t) {
  PlaneBlock block;
  const auto add = [&](double x, double e) { block.corners.emplace_back(3400000 + x, 500000 + e); };
  add(0, -40);
  for (int i = 0; i < t; ++i) {
    add(40.0 * i, 900);
    add(40.0 * i + 20, 900);
    add(40.0 * i + 20, 0);
    if (i + 1 < t) add(40.0 * i + 40, 0);
  }
  add(40.0 * t - 20, -40);
  return block;
}

// t (at most 22) teeth laid across a comb of up to 24: each of their two long edges crosses
// both long edges of every tooth of the comb, 4 t t' crossings in all.
PlaneBlock Across(int t) {
  PlaneBlock block;
  const auto add = [&](double x, double e) { block.corners.emplace_back(3400000 + x, 500000 + e); };
  add(-80, 30);
  for (int j = 0; j < t; ++j) {
    add(1000, 30 + 40.0 * j);
    add(1000, 50 + 40.0 * j);
    add(-60, 50 + 40.0 * j);
    if (j + 1 < t) add(-60, 70 + 40.0 * j);
  }
  add(-80, 50 + 40.0 * (t - 1));
  return block;
}

std::string Region_Of(const std::vector<PlaneBlock>& blocks) {
  std::string text = std::to_string(blocks.size());
  for (const PlaneBlock& block : blocks) text += "," + Block_Text(block);
  return text + ",";
}

// Runs the texts of `cases` in turn through the fast and the reference setting with the
// engine's `limits`: each answer begins as its case says (an "answer", or the error's
// message), and both settings answer alike and leave the same file.
void Expect_Alike_In_Both_Settings(const std::vector<std::pair<std::string, std::string>>& cases,
                                   const mapengine::Options& limits) {
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.first);
  const SequenceRun fast = Run_Sequence(texts, /*fast=*/true, limits);
  const SequenceRun reference = Run_Sequence(texts, /*fast=*/false, limits);
  ASSERT_EQ(fast.requests.size(), cases.size());
  ASSERT_EQ(reference.requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(fast.requests[i].rfind(cases[i].second, 0), 0u) << fast.requests[i].substr(0, 400);
    EXPECT_EQ(fast.requests[i], reference.requests[i]);
  }
  EXPECT_EQ(fast.file_rows, reference.file_rows);
}

// Strings at and past the measuring's budgets (lowered here so that every case is small):
// the fast setting, where the memory of polygons made valid and the union shortcuts save most
// of the work, refuses exactly what the reference setting refuses, with the same message
// naming the block.
TEST(SettingsAgreement, TheBudgetRefusesTheSameStringsInBothSettings) {
  mapengine::Options limits;
  limits.most_self_crossings = 40;  // {9/4}: 27 crossings, weight 28; {13/5}: 52
  limits.most_mending_weight = 60;
  limits.most_overlay_size = 2200;  // 24 and 22 teeth: 186 edges, 2112 crossings
  const PlaneBlock square = Rectangle(3400000, 500500, 300, 300, "1");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Region_Of({Star(9, 4, 3400000, 500000), Star(9, 4, 3400000, 505000), square}), "answer"},
      {Region_Of(
           {Star(9, 4, 3400000, 500000), Star(9, 4, 3400000, 505000), Star(9, 4, 3400000, 510000)}),
       "error block 3 of 3: a polygon of 10 points whose edges cross 27 times goes past the "
       "budget of polygons made valid: 60 in one request, each weighing 1 + its crossings "
       "(default 1500), 56 taken before it"},
      {Region_Of(std::vector<PlaneBlock>(5, Star(9, 4, 3400000, 500000))), "answer"},
      {Region_Of({square, Star(13, 5, 3400000, 500000)}),
       "error block 2 of 2: a polygon of 14 points whose edges cross one another more than 40 "
       "times cannot be measured"},
      {Region_Of({Comb(23), Across(22)}), "answer"},  // 2024 crossings: the grid union's
      {Region_Of({Comb(24), Across(22)}),
       "error block 2 of 2 (or its union with the blocks before it): a union of 2 polygons of "
       "186 edges that cross one another at least 2015 times goes past the budget of unions "
       "beyond the grid union's range (4 polygons, 4096 edges, 2048 crossings): 2200 edges and "
       "crossings together in one measuring (default 16384), 0 taken before it"},
  };
  Expect_Alike_In_Both_Settings(cases, limits);
}

// A comb of t teeth 1 m wide, 2 m apart and 1 km long leaning at 45 degrees (every long
// edge's ranges overlap almost every other's on both axes: over 4 t² pairs), `shift` m
// along its spine; with `crossed` its spine's last two corners swapped (one crossing).
PlaneBlock Leaning_Comb(int t, bool crossed, double shift = 0) {
  PlaneBlock block;
  const auto add = [&](double x, double e) {
    block.corners.emplace_back(3400000 + x, 500000 + e + shift);
  };
  for (int i = 0; i < t; ++i) {
    add(0, 2.0 * i), add(1000, 1000 + 2.0 * i), add(1000, 1001 + 2.0 * i), add(0, 1 + 2.0 * i);
  }
  if (crossed) {
    add(-10, 0), add(-10, 2.0 * t - 1);
  } else {
    add(-10, 2.0 * t - 1), add(-10, 0);
  }
  return block;
}

// The guards on the validity test and the making valid, and the budget of validity tests
// (lowered here): both settings refuse the same strings with the same message naming the
// block, though the fast setting certifies some polygons without GEOS and remembers others.
TEST(SettingsAgreement, TheValidityGuardsRefuseTheSameStringsInBothSettings) {
  mapengine::Options limits;
  limits.most_tested_edge_pairs = 5000;  // combs of 30 and 40 teeth: 3 869 and 6 601 pairs
  limits.most_mended_edge_pairs = 2000;  // of 20 teeth: about 1 800
  limits.most_validity_weight = 10000;   // a comb of 30 teeth (122 edges) weighs 7 381
  const PlaneBlock square = Rectangle(3400000, 500500, 300, 300, "1");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Region_Of({Leaning_Comb(30, false)}), "answer"},
      {Region_Of({Leaning_Comb(40, false)}),
       "error block 1 of 1: a polygon of 163 points has 6601 pairs of edges whose ranges overlap "
       "(along the axis where fewer do), past the limit of the validity test: 5000 (default "
       "3000000)"},
      {Region_Of({Leaning_Comb(20, true)}), "answer"},
      {Region_Of({Leaning_Comb(30, true)}),
       "error block 1 of 1: a polygon of 123 points has 3869 pairs of edges whose ranges overlap "
       "(along the axis where fewer do), past the limit of making valid: 2000 (default 140000)"},
      {Region_Of({square, Leaning_Comb(30, false, 5000)}), "answer"},
      {Region_Of({Leaning_Comb(30, false), Leaning_Comb(30, false, 5000)}),
       "error block 2 of 2: a polygon of 123 points with 7381 pairs of edges whose ranges overlap "
       "goes past the budget of validity tests: 10000 in one request (default 3000000;"},
      {Region_Of({square, Leaning_Comb(40, false, 5000)}),
       "error block 2 of 2: a polygon of 163 points has 6601 pairs of edges whose ranges overlap "
       "(along the axis where fewer do), past the limit of the validity test: 5000"},
  };
  Expect_Alike_In_Both_Settings(cases, limits);
}

}  // namespace
}  // namespace quorvantis
