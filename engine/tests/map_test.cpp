// Map control: attaching, opening the stored map, views with their style and position, the
// layer list's Move, entries that outlive their layer, and the stored map left untouched.
#include "engine_fixture.h"

namespace {

using engine_test::Make_Layer;
using engine_test::WorkspaceTest;
using mapengine::CompoundMap;
using mapengine::Database;
using mapengine::Error;

// Reads the layer list by index from 0 to Count() - 1, so element i of the result is map position
// i and comparisons check order as well as content.
std::vector<std::string> Entries(const CompoundMap& map) {
  std::vector<std::string> names;
  const mapengine::MapLayerList list = map.Layers();
  for (std::int32_t i = 0; i < list.Count(); ++i) names.push_back(list.LayerName(i));
  return names;
}

// Each test starts with an open database, a map attached to it and the stored map loaded. The
// order in SetUp matters: Attach needs the handle of an open database, and OpenMap throws on a map
// that is not attached.
class MapTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    OpenOrFail(db_);
    map_.Attach(db_.Handle());
    ASSERT_TRUE(map_.OpenMap(engine_test::kMapName));
  }
  // Declared before map_, so the map is destroyed first, while the database object still exists.
  Database db_;
  CompoundMap map_;
};

TEST_F(MapTest, OpenMapLoadsTheStoredEntriesAndAnswersWhetherTheMapExists) {
  EXPECT_EQ(map_.AttachedHandle(), db_.Handle());
  EXPECT_EQ(Entries(map_), std::vector<std::string>{"1"});
  // This entry exists only in memory. It shows the difference between a failed open, which keeps
  // "1", "2", and a successful one, which reloads the stored "1" alone.
  map_.Configs().Add("2");
  EXPECT_FALSE(map_.OpenMap("no such map"));
  EXPECT_EQ(Entries(map_), (std::vector<std::string>{"1", "2"}));  // unchanged
  ASSERT_TRUE(map_.OpenMap(engine_test::kMapName));
  EXPECT_EQ(Entries(map_), std::vector<std::string>{"1"});
  map_.SetDisplayFlag(3, true);
  map_.Redraw();
}

TEST_F(MapTest, AttachAndOpenNeedAnOpenDatabase) {
  CompoundMap fresh;
  EXPECT_EQ(fresh.AttachedHandle(), 0);
  EXPECT_THROW((void)fresh.OpenMap(engine_test::kMapName), Error);
  EXPECT_THROW(fresh.Attach(db_.Handle() + 1000), Error);
  // map_ opened its map in SetUp, so the error below comes from closing the database under an
  // attached map.
  db_.Close();
  try {
    (void)map_.OpenMap(engine_test::kMapName);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "spatial database is not open");
  }
}

TEST_F(MapTest, MoveTakesAnEntryFromOnePositionToAnother) {
  for (const char* name : {"2", "3", "4"}) map_.Configs().Add(name);
  struct Case {
    std::int32_t from;
    std::int16_t to;
    std::vector<std::string> after;
  };
  // The cases build on each other, each starting from the order the one before it left. From 1, 2,
  // 3, 4, moving 3 to 0 puts "4" in front, and moving 0 to 3 puts it back at the end; 2 to 2
  // changes nothing.
  const Case cases[] = {
      {3, 0, {"4", "1", "2", "3"}},
      {0, 3, {"1", "2", "3", "4"}},
      {1, 2, {"1", "3", "2", "4"}},
      {2, 2, {"1", "3", "2", "4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    map_.Layers().Move(c.from, c.to);
    EXPECT_EQ(Entries(map_), c.after);
  }
  try {
    // Four entries make 3 the last valid target; one past the end is an error, not an append.
    map_.Layers().Move(0, 4);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "map position 4 out of range 0..3 of a layer list");
  }
  EXPECT_THROW(map_.Layers().Move(-1, 0), Error);
  EXPECT_THROW((void)map_.Layers().LayerName(9), Error);
}

TEST_F(MapTest, RefreshingALayerKeepsItsPlaceAndStyleObject) {
  // The refresh an area request makes: read the view, provision the layer, put it back.
  map_.Configs().Add("2");
  map_.Configs().Add("3");
  const mapengine::MapLayerView view = map_.View("1");
  const std::shared_ptr<mapengine::LayerStyle> style = view.Style();
  style->line_width_px = 3;
  // Read before the drop, because the view throws once its entry is gone.
  std::int16_t old_position = static_cast<std::int16_t>(view.Position());

  map_.Configs().Drop("1");
  Make_Layer(db_, "1", 1, 1000000000);
  map_.Configs().Add("1");
  mapengine::MapLayerView new_view = map_.View("1");
  // The drop left "2", "3", and Add appends, so the new entry lands at index 2.
  EXPECT_EQ(new_view.Position(), 2);
  EXPECT_NE(new_view.Style(), style);  // a new entry has a fresh default style
  EXPECT_EQ(new_view.Style()->line_width_px, mapengine::LayerStyle{}.line_width_px);
  map_.Layers().Move(new_view.Position(), old_position);
  // Set after the move, so the view must follow its entry from position 2 to 0.
  new_view.SetStyle(style);

  EXPECT_EQ(Entries(map_), (std::vector<std::string>{"1", "2", "3"}));
  // Compares pointers: the entry holds the same style object, not an equal copy.
  EXPECT_EQ(map_.View("1").Style(), style);
  EXPECT_EQ(map_.View("1").Position(), 0);
  EXPECT_THROW((void)view.Position(), Error);  // the old view's entry was dropped
}

TEST_F(MapTest, EntriesNameTheirLayerAndOutliveIt) {
  Make_Layer(db_, "1");
  // Deleting the layer from the database leaves the map entry in place; only Drop removes it.
  db_.Layers().Delete("1");
  EXPECT_EQ(map_.View("1").LayerName(), "1");
  Make_Layer(db_, "1");
  EXPECT_EQ(Entries(map_), std::vector<std::string>{"1"});

  map_.Configs().Drop("absent");  // nothing to drop
  map_.Configs().Drop("1");
  EXPECT_TRUE(Entries(map_).empty());
  try {
    (void)map_.View("1");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "the map shows no layer \"1\"");
  }
}

TEST_F(MapTest, TheStoredMapIsNeverWrittenBack) {
  map_.Configs().Drop("1");
  map_.Configs().Add("9");
  Make_Layer(db_, "9");
  // Closed before the query, so a write made on closing would show up too. The expected row is map
  // name, position 0 and layer "1", joined by bars.
  db_.Close();
  EXPECT_EQ(engine_test::Query(file_,
                               "SELECT map_name, position, layer_name FROM "
                               "mapengine_map_layers"),
            std::vector<std::string>{std::string(engine_test::kMapName) + "|0|1"});
  OpenOrFail(db_);
  EXPECT_EQ(db_.StoredMap(engine_test::kMapName), std::vector<std::string>{"1"});
}

}  // namespace
