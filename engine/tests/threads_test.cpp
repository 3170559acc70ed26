// Two threads, each with its own open instance of one workspace file.
#include <latch>
#include <thread>

#include "engine_fixture.h"

namespace {

using engine_test::Box;
using engine_test::Layer_Area;
using engine_test::Query;
using engine_test::Store;
using engine_test::WorkspaceTest;
using mapengine::Database;

// Provisions layers "1".."4" as an area request does, merges 2..4 into 1, answers the union's
// area and deletes layer 1. The blocks of side s: 1 and 2 overlap by half, 4 overlaps both,
// 3 lies apart; by inclusion and exclusion the union is 3 s².
double Area_Request(Database& db, mapengine::CompoundMap& map, double s) {
  const engine_test::Ring blocks[] = {Box(0, 0, s, s), Box(s / 2, 0, 1.5 * s, s),
                                      Box(10 * s, 0, 11 * s, s), Box(0, s / 2, s, 1.5 * s)};
  std::vector<mapengine::Layer> layers;
  for (int k = 1; k <= 4; ++k) {
    const std::string name = std::to_string(k);
    mapengine::Layer layer = engine_test::Provision(db, map, name);
    Store(db, layer, blocks[k - 1]);
    layers.push_back(layer);
  }
  mapengine::IdList a, b;
  for (int k = 1; k < 4; ++k) {
    layers[0].UnionWith(layers[0].Id(), layers[static_cast<std::size_t>(k)].Id(), a, b);
  }
  const double area = Layer_Area(db, layers[0]);
  db.Layers().Delete("1");
  return area;
}

TEST_F(WorkspaceTest, TwoThreadsWithTheirOwnInstancesSeeOnlyTheirOwnLayers) {
  constexpr int kRequests = 200;
  const double sides[2] = {10, 20};
  int wrong[2] = {0, 0};
  std::string failure[2];
  std::latch start(2);
  auto work = [&](int t) {
    try {
      // Both open at once; a failure is reported, never left waiting at the latch.
      start.arrive_and_wait();
      Database db;
      std::string path = file_;
      if (!db.Open(path)) throw std::runtime_error(db.LastOpenFailure());
      mapengine::CompoundMap map;
      map.Attach(db.Handle());
      map.OpenMap(engine_test::kMapName);
      for (int i = 0; i < kRequests; ++i) {
        const double s = sides[t];
        if (Area_Request(db, map, s) != 3 * s * s) ++wrong[t];
      }
      db.Close();
    } catch (const std::exception& e) {
      failure[t] = e.what();
    }
  };
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(failure[t], "") << "thread " << t;
    EXPECT_EQ(wrong[t], 0) << "thread " << t;
  }
  EXPECT_EQ(Query(file_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});

  // Whichever instance closed last wrote its blocks 2..4; they are one thread's, not a mix.
  Database db;
  OpenOrFail(db);
  EXPECT_EQ(db.LayerNames(), (std::vector<std::string>{"2", "3", "4"}));
  const double block = Layer_Area(db, db.GetLayer("2"));
  EXPECT_TRUE(block == 100 || block == 400) << block;
  for (const char* name : {"3", "4"}) EXPECT_EQ(Layer_Area(db, db.GetLayer(name)), block);
}

}  // namespace
