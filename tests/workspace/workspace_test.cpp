// The hidden forms, block layer provisioning and the per-thread workspace, on the real engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "quorvantis/areaclass.h"
#include "support/temp_workspace.h"
#include "workspace/block_layers.h"
#include "workspace/forms.h"
#include "workspace/module_state.h"

namespace quorvantis {
namespace {

using testing::TempWorkspace;

// Builds a workspace on disk and runs its scenarios on new threads, because the forms, the open
// database and the input flags belong to per-thread module state. An areaclass object normally
// comes first, since its lifetime keeps the thread's database open for the forms and the
// provisioning calls. Results are read back as layer names, map entries, coordinate mode and
// scale. The longest test flattens them into strings, so that one combined call can be compared
// with two separate ones.
std::vector<std::string> Map_Layer_Names(const mapengine::CompoundMap& map) {
  std::vector<std::string> names;
  const mapengine::MapLayerList list = map.Layers();
  for (std::int32_t i = 0; i < list.Count(); ++i) names.push_back(list.LayerName(i));
  return names;
}

// Runs `body` on a thread of its own, so that it starts from fresh module state.
template <class Body>
void On_Fresh_Thread(Body body) {
  // Joining before the return lets a body capture the caller's locals by reference, and ends its
  // use of the workspace before the directory is removed.
  std::thread thread(body);
  thread.join();
}

TEST(MapForm, LoadHandlerAttachesTheDatabaseAndOpensTheStoredMapOnce) {
  TempWorkspace workspace;
  On_Fresh_Thread([] {
    areaclass service;
    MapForm& form = frmMap();
    EXPECT_EQ(form.oCompoundMap.AttachedHandle(), MAINMENU().oSpaDB.Handle());
    EXPECT_EQ(Module_State().SpaDbHandle, MAINMENU().oSpaDB.Handle());
    EXPECT_THAT(Map_Layer_Names(form.oCompoundMap), ::testing::ElementsAre("1"));
    // A second reference does not load again: an entry added since stays.
    form.oCompoundMap.Configs().Add("extra");
    EXPECT_THAT(Map_Layer_Names(frmMap().oCompoundMap), ::testing::ElementsAre("1", "extra"));
    EXPECT_EQ(form.Name(), "frmMap");
    EXPECT_EQ(MAINMENU().Name(), "MAINMENU");
  });
}

TEST(MapForm, MissingStoredMapLeavesTheMapAttachedButUnsetAndTheReferenceGoesOn) {
  TempWorkspace workspace(/*create_file=*/false);
  // The file opens, but its only map is stored under a name the load handler does not look for, so
  // the form ends up attached with zero layers.
  mapengine::Database::CreateWorkspace(workspace.file(), "another map", "1");
  On_Fresh_Thread([] {
    areaclass service;
    MapForm& form = frmMap();
    EXPECT_EQ(form.oCompoundMap.AttachedHandle(), MAINMENU().oSpaDB.Handle());
    EXPECT_EQ(form.oCompoundMap.Layers().Count(), 0);
    EXPECT_THROW((void)Refresh_Map_Layer("1"), mapengine::Error);  // no view of layer 1
  });
}

TEST(MapForm, LoadingItFirstCreatesMainMenu) {
  TempWorkspace workspace;
  On_Fresh_Thread([] {
    ASSERT_FALSE(Module_State().main_menu);
    // No areaclass yet, so the database is closed: the handler fails, after MAINMENU exists.
    EXPECT_THROW((void)frmMap(), Error);
    EXPECT_TRUE(Module_State().main_menu);
    // The flag has to stay false after the throw, as it is what lets the reference below run the
    // load again.
    EXPECT_FALSE(Module_State().map_form_loaded);
    areaclass service;
    EXPECT_NO_THROW((void)frmMap());  // a failed load is tried again
  });
}

TEST(BlockLayers, ModeAndScaleFollowTheFormAndTheLastInput) {
  TempWorkspace workspace;
  On_Fresh_Thread([] {
    areaclass service;
    struct Case {
      bool map_form;
      std::int16_t geo_input_flag;
      std::int32_t mode;
      std::int32_t scale;
    };
    const Case cases[] = {
        {true, 0, 1, 1000000000},
        {true, 1, 1, 1000000000},  // frmMap: always geographic
        {false, 0, 0, 10000},
        {false, 1, 1, 1000000000},  // MAINMENU: the input's form
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "frmMap " << c.map_form << " flag " << c.geo_input_flag);
      Module_State().GeoInputFlag = c.geo_input_flag;
      // The cast gives both branches the common base type. Only the chosen branch is evaluated, so
      // a MAINMENU case does not itself reference frmMap.
      HiddenForm& form = c.map_form ? static_cast<HiddenForm&>(frmMap()) : MAINMENU();
      // All four cases provision the same layer 5, so existing settings must be overwritten too:
      // the third case takes it from mode 1 and scale 1000000000 back to 0 and 10000.
      mapengine::Layer layer = Create_Block_Layer("5", mapengine::kPolygonLayer, form);
      EXPECT_EQ(layer.CoordModeValue(), c.mode);
      EXPECT_EQ(layer.PrecisionScale(), c.scale);
    }
  });
}

TEST(BlockLayers, ProvisioningTwiceLeavesOneLayerAndOneEntryAndKeepsSpacesInTheName) {
  TempWorkspace workspace;
  On_Fresh_Thread([] {
    areaclass service;
    for (int pass = 0; pass < 2; ++pass) {
      (void)Create_Block_Layer(" 7 ", mapengine::kPolygonLayer, MAINMENU());
    }
    const auto names = MAINMENU().oSpaDB.LayerNames();
    // The layer is stored under the exact name, spaces included, while its display name is
    // trimmed. A lookup by the trimmed name would therefore miss it.
    EXPECT_EQ(std::count(names.begin(), names.end(), " 7 "), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "7"), 0);
    EXPECT_THAT(Map_Layer_Names(MAINMENU().rCompoundMap), ::testing::ElementsAre(" 7 "));
    EXPECT_EQ(MAINMENU().oSpaDB.GetLayer(" 7 ").DisplayName(), "7");
  });
}

TEST(BlockLayers, RefreshKeepsThePositionAndTheStyleObject) {
  TempWorkspace workspace;
  On_Fresh_Thread([] {
    areaclass service;
    // With x and y behind entry 1, a refresh that dropped the entry and appended it again would
    // show up as x, y, 1.
    frmMap().oCompoundMap.Configs().Add("x");
    frmMap().oCompoundMap.Configs().Add("y");
    // Holding the shared pointer keeps the old style alive, so a newly made style could not reuse
    // its address and pass for the same one.
    const auto style = frmMap().oCompoundMap.View("1").Style();
    Refresh_Map_Layer("1");
    EXPECT_THAT(Map_Layer_Names(frmMap().oCompoundMap), ::testing::ElementsAre("1", "x", "y"));
    EXPECT_EQ(frmMap().oCompoundMap.View("1").Style(), style);
    EXPECT_EQ(MAINMENU().oSpaDB.GetLayer("1").CoordModeValue(), 1);
  });
}

// What provisioning leaves: every layer with its settings, both maps' entries, the mode.
std::vector<std::string> Provisioned() {
  std::vector<std::string> seen;
  mapengine::Database& db = MAINMENU().oSpaDB;
  for (const std::string& name : db.LayerNames()) {
    const mapengine::Layer layer = db.GetLayer(name);
    // Layer 5 in plane mode, for example, reads 5 '5' 0 10000, so a change in any one setting
    // makes the whole string differ.
    seen.push_back(name + " '" + layer.DisplayName() + "' " +
                   std::to_string(layer.CoordModeValue()) + " " +
                   std::to_string(layer.PrecisionScale()));
  }
  // Both strings start with the same word and are told apart by position alone: MAINMENU's map
  // first, then frmMap's.
  for (const mapengine::CompoundMap* map : {&MAINMENU().rCompoundMap, &frmMap().oCompoundMap}) {
    std::string shown = "map:";
    for (const std::string& name : Map_Layer_Names(*map)) shown += " " + name;
    seen.push_back(shown);
  }
  seen.push_back("mode " + std::to_string(Module_State().LayerCoordMode) + " " +
                 std::to_string(Module_State().LayerScale));
  return seen;
}

// The working set, the view's style object and the error of the refresh and creation made
// one after the other, made at once, and made at once keeping a map entry that would come
// back as it was; each on a fresh thread. Setups: the usual map, a layer whose table another
// takes, a view of the entry held across the call, the layer there already, the entry shown
// twice, and not shown at all.
TEST(BlockLayers, RefreshThenCreateLeavesWhatTheTwoCallsLeave) {
  TempWorkspace workspace;
  enum Setup { kUsual, kSharedTable, kViewHeld, kLayerThere, kShownTwice, kNotShown };
  for (const Setup setup : {kUsual, kSharedTable, kViewHeld, kLayerThere, kShownTwice, kNotShown}) {
    SCOPED_TRACE(::testing::Message() << "setup " << setup);
    const std::string name = setup == kSharedTable ? "A" : "1";
    std::vector<std::string> seen[3];
    // Way 0 makes the two separate calls and is the yardstick. Ways 1 and 2 make the combined
    // call, with its last argument false and then true.
    for (int way = 0; way < 3; ++way) {
      On_Fresh_Thread([&, way] {
        areaclass service;
        // Flag 0 makes a creation on MAINMENU plane, whereas a refresh through frmMap is
        // geographic. The final mode and scale thus show that the creation came last.
        Module_State().GeoInputFlag = 0;
        mapengine::LayerConfigs configs = frmMap().oCompoundMap.Configs();
        configs.Add("x");
        configs.Add("A");
        // A fresh workspace holds a layer 1; a measuring leaves none.
        MAINMENU().oSpaDB.Layers().Delete("1");
        // The map then lists 1, x, A, 1, so the name alone no longer picks out a single entry.
        if (setup == kShownTwice) configs.Add("1");
        if (setup == kNotShown) configs.Drop("1");
        if (setup == kLayerThere) {
          (void)Create_Block_Layer("1", mapengine::kPolygonLayer, MAINMENU());
        }
        // Layer "a" takes the table of a layer "A".
        (void)Create_Block_Layer("a", mapengine::kPolygonLayer, MAINMENU());
        std::shared_ptr<mapengine::LayerStyle> style;
        std::optional<mapengine::MapLayerView> held;
        // Without an entry there is no view to take a style from, so the pointer stays null in
        // that setup.
        if (setup != kNotShown) {
          style = frmMap().oCompoundMap.View(name).Style();
          if (setup == kViewHeld) held = frmMap().oCompoundMap.View(name);
        }
        std::string error = "no error";
        try {
          if (way == 0) {
            Refresh_Map_Layer(name);
            // Results are pushed as they arrive, so when a call throws, the strings already in the
            // list also show how far that way got.
            seen[way].push_back(
                Create_Block_Layer(name, mapengine::kPolygonLayer, MAINMENU()).Name());
          } else {
            seen[way].push_back(Refresh_Then_Create_Block_Layer(name, way == 2).Name());
          }
          seen[way].push_back(frmMap().oCompoundMap.View(name).Style() == style ? "same style"
                                                                                : "new style");
        } catch (const mapengine::Error& e) {
          error = e.what();
        }
        // The error text is a result like the others: a way that throws must match the yardstick's
        // message, and one that succeeds must match its "no error".
        seen[way].push_back(error);
        if (held) {
          try {
            // The view was taken before the calls, so this records whether it still has a position
            // afterwards or fails, and with which message.
            seen[way].push_back("held at " + std::to_string(held->Position()));
          } catch (const mapengine::Error& e) {
            seen[way].push_back(std::string("held: ") + e.what());
          }
        }
        // Read outside the try block, so that the state left behind by a failed call is compared
        // as well.
        const std::vector<std::string> left = Provisioned();
        seen[way].insert(seen[way].end(), left.begin(), left.end());
      });
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    // Equality alone would also hold if all three ways failed alike, so these two checks pin down
    // what the yardstick itself must contain.
    if (setup == kUsual) {
      EXPECT_THAT(seen[0], ::testing::Contains("same style"));
    }
    if (setup == kSharedTable) {
      EXPECT_THAT(seen[0], ::testing::Contains(::testing::HasSubstr("share its table")));
    }
  }
}

TEST(ModuleState, EachThreadHasItsOwnStateFormsAndLayers) {
  TempWorkspace workspace;
  struct Seen {
    const ModuleState* state = nullptr;
    const MainMenuForm* form = nullptr;
    double area = 0;
  };
  // No lock is needed: each thread writes only its own element, and the elements are read after
  // both joins.
  Seen seen[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([t, &seen] {
      areaclass service;
      Module_State().GeoInputFlag = 0;
      mapengine::Layer layer = Create_Block_Layer("9", mapengine::kPolygonLayer, MAINMENU());
      const double side = t == 0 ? 10 : 20;  // thread 0 stores 100 m², thread 1 400 m²
      mapengine::PointSeries points;
      for (auto [x, y] :
           {std::pair{0.0, 0.0}, {side, 0.0}, {side, side}, {0.0, side}, {0.0, 0.0}}) {
        points.Append(x, y);
      }
      // One part of 5 points, matching the four corners plus the repeated first point that closes
      // the ring.
      mapengine::IdList parts;
      parts.Append(5);
      (void)layer.AddPolygon(points, parts);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // overlap the two threads
      const auto ids = MAINMENU().oSpaDB.GetLayer("9").FeatureIds(mapengine::kPolygonLayer);
      // Both threads use layer name 9, so a shared database could show two polygons here. A
      // failure leaves only the lambda, and the area then stays 0 and fails the checks below.
      ASSERT_EQ(ids.Count(), 1);
      seen[t] = {&Module_State(), &MAINMENU(), MAINMENU().oSpaDB.GetFeature(ids.Item(0)).Area()};
    });
  }
  for (auto& thread : threads) thread.join();
  // The threads have ended by now, so these pointers are only compared and not followed.
  EXPECT_NE(seen[0].state, seen[1].state);
  EXPECT_NE(seen[0].form, seen[1].form);
  EXPECT_DOUBLE_EQ(seen[0].area, 100);
  EXPECT_DOUBLE_EQ(seen[1].area, 400);
}

TEST(ModuleState, MissingWorkspaceFailsTheFirstEngineCallNamingTheFileAndTheCure) {
  TempWorkspace workspace(/*create_file=*/false);
  On_Fresh_Thread([&workspace] {
    areaclass service;  // completes silently
    // Caught by hand because the message text is checked too; ADD_FAILURE covers the case where
    // nothing is thrown.
    try {
      (void)Create_Block_Layer("1", mapengine::kPolygonLayer, MAINMENU());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(workspace.file()));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("quorvantis init"));
    }
  });
}

TEST(ModuleState, TheWorkspaceClosesWithTheThreadsLastObjectInEitherOrder) {
  TempWorkspace workspace;
  for (const bool first_goes_first : {true, false}) {
    SCOPED_TRACE(first_goes_first ? "release in creation order" : "release in reverse order");
    On_Fresh_Thread([first_goes_first] {
      // std::in_place constructs the object inside the optional at once, so a is created before b
      // and either can be destroyed on its own with reset.
      std::optional<areaclass> a(std::in_place);
      std::optional<areaclass> b(std::in_place);
      (first_goes_first ? a : b).reset();
      // One object is still alive, so both databases must stay open, whichever of the two was
      // released.
      EXPECT_TRUE(MAINMENU().oSpaDB.IsOpen());
      EXPECT_TRUE(Module_State().HeldMdb->IsOpen());
      (first_goes_first ? b : a).reset();
      EXPECT_FALSE(MAINMENU().oSpaDB.IsOpen());
      EXPECT_FALSE(Module_State().HeldMdb->IsOpen());
    });
  }
}

}  // namespace
}  // namespace quorvantis
