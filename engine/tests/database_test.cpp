// Spatial database control: opening, refusing bad files, closed databases, layers and their
// names, persistence across close and reopen.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <set>
#include <thread>

#include "engine_fixture.h"
#include "mapengine/options.h"

namespace {

using engine_test::Box;
using engine_test::Execute;
using engine_test::Make_Layer;
using engine_test::Provision;
using engine_test::Query;
using engine_test::ScratchDir;
using engine_test::Store;
using engine_test::WorkspaceTest;
using mapengine::Database;
using mapengine::Error;
using testing::HasSubstr;

// Runs `action`, expecting an Error whose message contains `part`.
void Expect_Error(const std::function<void()>& action, const std::string& part) {
  // ADD_FAILURE records a failure without throwing, so it does not land in the handler below. Only
  // Error is caught: an exception of another type leaves this helper and fails the calling test. A
  // wrong message is a non-fatal failure too, so a caller that loops over cases goes on to the
  // next one.
  try {
    action();
    ADD_FAILURE() << "no error; expected one saying \"" << part << "\"";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr(part));
  }
}

// Looks at the new file with plain SQL first and through Database afterwards, so the format is
// checked independently of the engine's own reader.
TEST(CreateWorkspace, WritesAGeoPackageWithTheStoredMapAndItsLayer) {
  ScratchDir dir;
  const std::string file = dir.Path("AREAXDB.XDB");
  Database::CreateWorkspace(file, engine_test::kMapName, "1");

  EXPECT_EQ(Query(file, "PRAGMA application_id"), std::vector<std::string>{"1196444487"});
  EXPECT_EQ(Query(file, "PRAGMA user_version"), std::vector<std::string>{"10300"});
  EXPECT_EQ(Query(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // Rollback journal, so that the file opens plainly even where nothing may be written.
  EXPECT_EQ(Query(file, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
  // The undefined ones, WGS 84, CGCS2000 and its Gauss–Krüger zones (6°, then 3°).
  std::vector<std::string> srs_ids{"-1", "0", "4326", "4490"};
  // The list is built in ascending order because the query sorts by srs_id and the vectors are
  // compared item by item. The two loops add 11 and 21 codes to the four above, so 36 rows are
  // expected and an extra row fails as well as a missing one.
  for (int id = 4502; id <= 4512; ++id) srs_ids.push_back(std::to_string(id));
  for (int id = 4534; id <= 4554; ++id) srs_ids.push_back(std::to_string(id));
  EXPECT_EQ(Query(file, "SELECT srs_id FROM gpkg_spatial_ref_sys ORDER BY srs_id"), srs_ids);
  // Query joins the columns of a row with a bar. The order is that of the bytes: "1" comes before
  // the letters, and the underscore in mapengine_map_layers sorts before the s of mapengine_maps.
  EXPECT_EQ(
      Query(file, "SELECT table_name, data_type FROM gpkg_contents ORDER BY table_name"),
      (std::vector<std::string>{"1|features", "mapengine_layers|attributes",
                                "mapengine_map_layers|attributes", "mapengine_maps|attributes"}));

  Database db;
  // Open takes the path by reference and may write to it, so it gets a copy and `file` stays as it
  // was.
  std::string path = file;
  ASSERT_TRUE(db.Open(path)) << db.LastOpenFailure();
  EXPECT_EQ(db.StoredMap(engine_test::kMapName), std::vector<std::string>{"1"});
  EXPECT_EQ(db.LayerNames(), std::vector<std::string>{"1"});
  EXPECT_FALSE(db.StoredMap("no such map").has_value());
}

TEST(CreateWorkspace, RefusesToReplaceAFileAndReservedLayerNames) {
  ScratchDir dir;
  const std::string file = dir.Path("AREAXDB.XDB");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before CreateWorkspace meets it.
  std::ofstream(file) << "keep me";
  Expect_Error([&] { Database::CreateWorkspace(file, engine_test::kMapName, "1"); },
               "a file of that name exists");
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
  // A refused layer name must also leave no file behind, or a second attempt with a good name
  // would fail because the file exists.
  Expect_Error([&] { Database::CreateWorkspace(dir.Path("b.xdb"), "m", "gpkg_x"); }, "reserved");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("b.xdb")));
}

TEST_F(WorkspaceTest, OpenWritesBackTheAbsolutePathAndKeepsAnOwnerFile) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(scratch_.dir());
  Database db;
  std::string path = "./sub/../AREAXDB.XDB";
  // The directory has to exist although the path leaves it again at once: the system resolves
  // "sub/.." only through a real "sub".
  std::filesystem::create_directory("sub");
  const bool opened = db.Open(path);
  // The working directory belongs to the whole process. It is restored before the ASSERT, which
  // returns from the test on failure and would otherwise leave later tests running inside the
  // scratch directory.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(opened) << db.LastOpenFailure();
  EXPECT_EQ(path, file_);
  EXPECT_EQ(db.AttributeFile(), file_);
  EXPECT_EQ(db.TempDirectory(), scratch_.dir() + "/");
  EXPECT_EQ(db.TempBaseName(), "AREAXDB");
  EXPECT_EQ(db.LastOpenFailure(), "");

  // The owner file lies beside the database, is named after its base name and begins with the
  // process id in decimal. It lasts as long as the database is open: Close must remove it, as
  // checked below.
  const std::string owner = db.TempDirectory() + "~$" + db.TempBaseName() + ".mdb";
  std::ifstream in(owner);
  long pid = 0;
  in >> pid;
  EXPECT_EQ(pid, static_cast<long>(getpid()));
  db.Close();
  EXPECT_FALSE(std::filesystem::exists(owner));
}

TEST_F(WorkspaceTest, HandlesNameOpenDatabasesOfThisThreadOnly) {
  Database a, b;
  OpenOrFail(a);
  OpenOrFail(b);
  EXPECT_GT(a.Handle(), 0);
  EXPECT_NE(a.Handle(), b.Handle());
  EXPECT_EQ(Database::FromHandle(a.Handle()), &a);
  EXPECT_EQ(Database::FromHandle(b.Handle()), &b);
  // Starts out non-null so that the null seen afterwards can only come from the lookup in the
  // other thread. The join makes that thread's write visible here before it is read.
  Database* seen_elsewhere = &a;
  std::thread([&] { seen_elsewhere = Database::FromHandle(a.Handle()); }).join();
  EXPECT_EQ(seen_elsewhere, nullptr);

  // The number is kept because Handle() throws once the database is closed. The stale handle must
  // then find nothing, while the other open database is still found under its own.
  const std::int32_t handle = a.Handle();
  a.Close();
  EXPECT_EQ(Database::FromHandle(handle), nullptr);
  EXPECT_EQ(Database::FromHandle(b.Handle()), &b);
  EXPECT_EQ(Database::FromHandle(0), nullptr);
}

TEST(OpenRefuses, MissingForeignDamagedAndTruncatedFiles) {
  ScratchDir dir;
  // A workspace with enough features to span many pages, as the base of damaged copies.
  const std::string good = dir.Path("good.xdb");
  Database::CreateWorkspace(good, "m", "1");
  {
    Database db;
    std::string path = good;
    ASSERT_TRUE(db.Open(path));
    mapengine::Layer layer = Make_Layer(db, "big");
    // Box i covers x from i to i + 0.5, so the boxes do not touch each other; the last one ends at
    // 399.5.
    for (int i = 0; i < 400; ++i) Store(db, layer, Box(i, 0, i + 0.5, 1));
    db.Close();
  }
  // Guards the damaged copies made below: more than 32768 bytes means that the block overwritten
  // at offset 12288 lies well inside the file and that half of the file is a real loss.
  ASSERT_GT(std::filesystem::file_size(good), 8 * 4096u);
  auto copy = [&](const std::string& name) {
    const std::string path = dir.Path(name);
    std::filesystem::copy_file(good, path);
    return path;
  };

  struct Case {
    const char* what;
    std::function<std::string()> make;  // answers the file to open
    const char* reason;                 // part of LastOpenFailure
  };
  // Each file is made only when its case runs, by a function that answers its path. The cases move
  // from files that are no database at all to sound databases whose contents do not fit together,
  // so each later one has to get past more of the checks.
  const Case cases[] = {
      {"missing file", [&] { return dir.Path("none.xdb"); }, "there is no file"},
      {"directory", [&] { return dir.dir(); }, "is not a file"},
      {"empty file",
       [&] {
         std::ofstream(dir.Path("empty.xdb"));
         return dir.Path("empty.xdb");
       },
       "too short"},
      {"text file",
       [&] {
         std::ofstream(dir.Path("text.xdb")) << std::string(200, 'x');
         return dir.Path("text.xdb");
       },
       "not an SQLite database"},
      {"plain SQLite database",
       [&] {
         Execute(dir.Path("plain.db"), "CREATE TABLE t(x)");
         return dir.Path("plain.db");
       },
       "not a GeoPackage"},
      {"GeoPackage without the engine's tables",
       [&] {
         Execute(dir.Path("other.gpkg"),
                 "PRAGMA application_id = 1196444487; CREATE TABLE gpkg_contents(x)");
         return dir.Path("other.gpkg");
       },
       "not a workspace"},
      {"truncated to half",
       [&] {
         const std::string path = copy("half.xdb");
         // The header at the start of the file survives the cut and still gives the full number of
         // pages, which no longer agrees with the file's size.
         std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
         return path;
       },
       "truncated"},
      {"page overwritten with garbage",
       [&] {
         const std::string path = copy("garbage.xdb");
         // Opening for reading as well as writing keeps the contents; opening for output alone
         // would empty the file first.
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         // Overwrites bytes 12288 to 16383 and leaves the header alone, so the file still looks
         // like a workspace until its pages are examined.
         f.seekp(4096 * 3);
         const std::string junk(4096, '\x5a');
         f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         return path;
       },
       "damaged"},
      {"geometry that is no polygon blob",
       [&] {
         const std::string path = copy("blob.xdb");
         // The blob is cut to four bytes in one row out of 400. SQLite sees nothing wrong with
         // that, so the refusal has to come from decoding the geometry, and it names the layer
         // concerned.
         Execute(path, "UPDATE big SET geom = x'47500003' WHERE fid = 7");
         return path;
       },
       "layer \"big\""},
      {"layer listed without a table",
       [&] {
         const std::string path = copy("listed.xdb");
         // Only the list of layers gets a row; no table named ghost is created, so the list and
         // the tables disagree.
         Execute(path,
                 "INSERT INTO mapengine_layers (layer_name, display_name, coord_mode, "
                 "precision_scale) VALUES ('ghost', 'ghost', 0, 10000)");
         return path;
       },
       "layer \"ghost\" has no feature table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = c.make();
    // A fresh Database for each case, so that neither the state nor the failure text of the case
    // before can make this one pass.
    Database db;
    EXPECT_FALSE(db.Open(path));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_THAT(db.LastOpenFailure(), HasSubstr(c.reason));
    EXPECT_THAT(db.LastOpenFailure(), HasSubstr(path));
    Expect_Error([&] { (void)db.LayerNames(); }, "spatial database is not open");
  }
  // A failed open leaves the database closed, also when another one was open before.
  Database db;
  std::string path = good;
  ASSERT_TRUE(db.Open(path));
  std::string missing = dir.Path("none.xdb");
  // The failed attempt gives up the good database that was open in the same object; it does not
  // fall back to it.
  EXPECT_FALSE(db.Open(missing));
  EXPECT_FALSE(db.IsOpen());
}

TEST(ClosedDatabase, EveryOperationFailsWithNotOpen) {
  ScratchDir dir;
  const std::string file = dir.Path("w.xdb");
  Database::CreateWorkspace(file, "m", "1");
  Database db;
  std::string path = file;
  ASSERT_TRUE(db.Open(path));
  // The layer and feature handles are obtained while the database is open, so that the list below
  // can use handles that outlive it. Closing marks their objects Closed rather than Deleted, and
  // that is why the message speaks of the database and not of a deleted layer or feature.
  mapengine::Layer layer = Make_Layer(db, "2");
  const mapengine::Feature feature = Store(db, layer, Box(0, 0, 1, 1));
  const std::int32_t feature_id = feature.Id();
  db.Close();
  db.Close();  // closing a closed database does nothing

  Database never_opened;
  // Covers the closed database, one that was never opened, and the layer and feature handles left
  // over from the closed one. All of them must give the same message.
  const std::function<void()> operations[] = {
      [&] { (void)db.Handle(); },
      [&] { (void)db.AttributeFile(); },
      [&] { (void)db.TempDirectory(); },
      [&] { (void)db.TempBaseName(); },
      [&] { (void)db.Layers(); },
      [&] { (void)db.GetLayer("2"); },
      [&] { (void)db.LayerNames(); },
      [&] { (void)db.GetFeature(feature_id); },
      [&] { (void)db.StoredMap("m"); },
      [&] { (void)never_opened.Layers(); },
      [&] { (void)layer.Name(); },
      [&] { layer.SetCoordMode(1); },
      [&] { (void)Store(db, layer, Box(0, 0, 1, 1)); },
      [&] { (void)layer.FeatureIds(mapengine::kPolygonLayer); },
      [&] { (void)feature.Area(); },
  };
  for (std::size_t i = 0; i < std::size(operations); ++i) {
    SCOPED_TRACE("operation " + std::to_string(i));
    Expect_Error(operations[i], "spatial database is not open");
  }
}

TEST_F(WorkspaceTest, ProvisioningALayerTwiceLeavesOneLayerAndOneMapEntry) {
  Database db;
  OpenOrFail(db);
  mapengine::CompoundMap map;
  map.Attach(db.Handle());
  ASSERT_TRUE(map.OpenMap(engine_test::kMapName));

  mapengine::Layer first = Provision(db, map, "1");
  const mapengine::Feature old_feature = Store(db, first, Box(0, 0, 1, 1));
  const std::int32_t old_id = old_feature.Id();
  // Provisioning the same name again replaces the layer: the new one starts empty, and the map
  // refers to it once instead of gaining a second entry.
  mapengine::Layer second = Provision(db, map, "1");

  EXPECT_EQ(db.LayerNames(), std::vector<std::string>{"1"});
  ASSERT_EQ(map.Layers().Count(), 1);
  EXPECT_EQ(map.Layers().LayerName(0), "1");
  EXPECT_EQ(second.FeatureIds(mapengine::kPolygonLayer).Count(), 0);
  EXPECT_NE(second.Id(), old_id);
  // The old handles name objects that are gone.
  Expect_Error([&] { (void)first.Name(); }, "layer \"1\" was deleted");
  // A handle and an id fail differently. The handle still reaches its object, which is marked
  // Deleted, so the error can say so; the id has been taken out of the index of features, so the
  // lookup simply finds nothing.
  Expect_Error([&] { (void)old_feature.Area(); }, "was deleted");
  Expect_Error([&] { (void)db.GetFeature(old_id); }, "no feature with id");
}

TEST_F(WorkspaceTest, LayerCreationChecksItsArguments) {
  Database db;
  OpenOrFail(db);
  // The table is added behind the back of the open database, which has to be closed and opened
  // again before it takes notice of the name.
  Execute(file_, "CREATE TABLE notes (x)");  // a table of another tool, seen at the next open
  db.Close();
  OpenOrFail(db);
  mapengine::LayerSet layers = db.Layers();
  layers.Create(1, "a", 10000, mapengine::kPolygonLayer);

  struct Case {
    std::int32_t target;
    std::string name;
    std::int32_t scale;
    std::int32_t kind;
    const char* reason;
  };
  // Each row has one bad argument and is otherwise acceptable, so the reason can only come from
  // that argument. Table names are compared with A to Z lowered: "NOTES" becomes "notes" and meets
  // the foreign table, and "A" becomes "a" and meets the layer made above. The name with a NUL
  // needs its length of 3 given, since the literal alone would end after the first letter.
  const Case cases[] = {
      {1, "a", 10000, 3, "exists"},
      {1, "A", 10000, 3, "would share its table with layer \"a\""},
      {1, "NOTES", 10000, 3, "taken by a table"},
      {1, "", 10000, 3, "must not be empty"},
      {1, std::string("a\0b", 3), 10000, 3, "NUL"},
      {1, "gpkg_contents", 10000, 3, "reserved"},
      {1, "RTREE_1_geom", 10000, 3, "reserved"},
      {1, "sqlite_master", 10000, 3, "reserved"},
      {1, "mapengine_layers", 10000, 3, "reserved"},
      {2, "b", 10000, 3, "target 2"},
      {1, "b", 10000, 1, "kind 1"},
      {1, "b", 0, 3, "precision scale 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expect_Error([&] { layers.Create(c.target, c.name, c.scale, c.kind); }, c.reason);
  }
  // None of the refused calls may have left a layer behind. Names come in order of creation, with
  // the workspace's own layer "1" first.
  EXPECT_EQ(db.LayerNames(), (std::vector<std::string>{"1", "a"}));
  layers.Delete("A");  // names are exact: this deletes nothing
  layers.Delete("no such layer");
  EXPECT_EQ(db.LayerNames(), (std::vector<std::string>{"1", "a"}));
  Expect_Error([&] { (void)db.GetLayer("A"); }, "no layer \"A\" in spatial database " + file_);

  mapengine::Layer a = db.GetLayer("a");
  Expect_Error([&] { a.SetCoordMode(2); }, "coordinate mode 2 of layer \"a\"");
  Expect_Error([&] { a.SetPrecisionScale(-5); }, "precision scale -5");
  Expect_Error([&] { (void)a.FeatureIds(1); }, "feature kind 1");
}

TEST_F(WorkspaceTest, IdsArePositiveAndUniqueWithinTheOpenDatabase) {
  Database db;
  OpenOrFail(db);
  std::set<std::int32_t> layer_ids, feature_ids;
  // Each round replaces the three layers of the round before, so ids of deleted objects become
  // free. They must still not come back: the counters move on past every id they give out and
  // start again at 1 only after INT32_MAX. In all, 9 layers and 18 features go through the two
  // sets.
  for (int round = 0; round < 3; ++round) {
    for (const char* name : {"1", "2", "3"}) {
      mapengine::Layer layer = Make_Layer(db, name);
      EXPECT_GT(layer.Id(), 0);
      EXPECT_TRUE(layer_ids.insert(layer.Id()).second);
      for (int i = 0; i < 2; ++i) {
        const std::int32_t id = Store(db, layer, Box(i, 0, i + 1, 1)).Id();
        EXPECT_GT(id, 0);
        EXPECT_TRUE(feature_ids.insert(id).second);
      }
    }
  }
}

TEST_F(WorkspaceTest, PolygonInputIsChecked) {
  Database db;
  OpenOrFail(db);
  mapengine::Layer plane = Make_Layer(db, "p");
  mapengine::Layer geographic = Make_Layer(db, "g", 1, 1000000000);
  // Three points are listed, but Series repeats the first one to close the ring, so the series
  // holds four. That is why a part count of 3 is too small below and a count of 4 fits.
  const mapengine::PointSeries four = engine_test::Series({{0, 0}, {1, 0}, {1, 1}});
  auto parts = [](std::initializer_list<std::int32_t> counts) {
    mapengine::IdList list;
    for (std::int32_t c : counts) list.Append(c);
    return list;
  };
  Expect_Error([&] { plane.AddPolygon(four, parts({})); }, "no part counts");
  Expect_Error([&] { plane.AddPolygon(four, parts({3})); }, "add up to 3 points");
  // The counts 4 and 0 add up to the right total, so the check of the sum passes and the empty
  // part itself must be found. Parts are numbered from 0, as points are in the next case.
  Expect_Error([&] { plane.AddPolygon(four, parts({4, 0})); }, "part 1 has 0 points");
  Expect_Error(
      [&] {
        plane.AddPolygon(engine_test::Series({{0, 0}, {NAN, 1}, {1, 1}}), parts({4}));
      },
      "point 1 is not a finite number");
  Expect_Error(
      [&] {
        // The second ordinate is the latitude, and 91 is beyond the pole. The bound belongs to
        // geographic layers: a plane layer elsewhere in these tests takes ordinates in the
        // millions.
        geographic.AddPolygon(engine_test::Series({{117, 40}, {117, 91}, {118, 40}}), parts({4}));
      },
      "latitude 91");
  // The checks come before anything is stored, so a refused polygon leaves no feature in either
  // layer.
  EXPECT_EQ(plane.FeatureIds(mapengine::kPolygonLayer).Count(), 0);
  EXPECT_EQ(geographic.FeatureIds(mapengine::kPolygonLayer).Count(), 0);
}

// A feature takes the validity and area another has worked out only when both hold the
// same rings, bit for bit, in the same mode; either may have been deleted since.
TEST_F(WorkspaceTest, AFeatureTakesMeasuresOnlyOfTheSameRingsInTheSameMode) {
  Database db;
  OpenOrFail(db);
  mapengine::Set_Options(db, mapengine::Options{});  // lending on, in either setting
  mapengine::Layer plane = Make_Layer(db, "p");
  mapengine::Layer geographic = Make_Layer(db, "g", 1, 1000000000);
  // With a scale of 1 the grid step is a whole unit, so ordinates such as 117.25 and 40.5 cannot
  // be kept and the stored rings differ from those in the plane layer.
  mapengine::Layer coarse = Make_Layer(db, "c", 0, 1);
  const engine_test::Ring box = Box(117.25, 40.5, 117.75, 41);
  engine_test::Ring moved = box;  // one ordinate one grid step off
  // The layer's scale is 10000, so 1e-4 is exactly one step: the smallest change that survives
  // rounding to the grid.
  moved[2].x += 1e-4;
  const mapengine::Feature measured = Store(db, plane, box);
  // Asking for the area is what makes the feature work out its measures. Without this call it
  // would have nothing to lend, as the two fresh features of the next check show.
  const double area = measured.Area();
  EXPECT_FALSE(mapengine::Lend_Measures(db, Store(db, plane, box), Store(db, plane, box)))
      << "nothing worked out yet";
  struct Case {
    const char* what;
    mapengine::Layer* layer;
    const engine_test::Ring* ring;
    bool taken;
  };
  const Case cases[] = {
      {"the same rings", &plane, &box, true},
      {"the same points in a geographic layer", &geographic, &box, false},
      {"the same points on a grid of metres", &coarse, &box, false},
      {"a vertex one grid step away", &plane, &moved, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mapengine::Feature feature = Store(db, *c.layer, *c.ring);
    EXPECT_EQ(mapengine::Lend_Measures(db, measured, feature), c.taken);
    // Compared with an equal feature that has borrowed nothing, and for exact equality, so a lent
    // area must be the very number that would have been computed.
    EXPECT_EQ(feature.Area(), Store(db, *c.layer, *c.ring).Area());  // as worked out afresh
  }
  db.Layers().Delete("p");  // the measured feature goes with its layer
  mapengine::Layer again = Make_Layer(db, "p");
  const mapengine::Feature feature = Store(db, again, box);
  // The handle keeps the deleted feature's data alive. Deletion marks the feature but leaves its
  // rings and measures in place, so it can still lend them.
  EXPECT_TRUE(mapengine::Lend_Measures(db, measured, feature));
  // Uses the number saved earlier, since measured.Area() would throw now that its layer is
  // deleted.
  EXPECT_EQ(feature.Area(), area);
  mapengine::Set_Options(db, mapengine::Options::Reference());
  EXPECT_FALSE(mapengine::Lend_Measures(db, measured, Store(db, again, box))) << "lending off";
}

TEST_F(WorkspaceTest, LayersPersistAcrossCloseAndReopen) {
  {
    Database db;
    OpenOrFail(db);
    mapengine::Layer plane = Make_Layer(db, "plane");
    plane.SetDisplayName("display name");
    Store(db, plane, Box(500000, 3400000, 501000, 3401000));
    Store(db, plane,
          std::vector<engine_test::Ring>{Box(0, 0, 10, 10),
                                         Box(2, 2, 4, 4)});  // a square with a hole
    mapengine::Layer geo = Make_Layer(db, "geo", 1, 1000000000);
    // The scale of 1000000000 keeps nine decimals, so 117.000000001 lies on the grid and must come
    // back unchanged after the file has been written and read.
    Store(db, geo, Box(117.000000001, 40, 117.01, 40.01));
    db.Layers().Delete("1");
    db.Close();
  }
  Database db;
  OpenOrFail(db);
  EXPECT_EQ(db.LayerNames(), (std::vector<std::string>{"plane", "geo"}));
  mapengine::Layer plane = db.GetLayer("plane");
  EXPECT_EQ(plane.DisplayName(), "display name");
  EXPECT_EQ(plane.CoordModeValue(), 0);
  EXPECT_EQ(plane.PrecisionScale(), 10000);
  const mapengine::IdList ids = plane.FeatureIds(mapengine::kPolygonLayer);
  ASSERT_EQ(ids.Count(), 2);
  // The first feature is 1000 by 1000, hence 1e6. The second is 10 by 10 less a hole of 2 by 2,
  // hence 96, and it must come back with both of its rings.
  EXPECT_EQ(db.GetFeature(ids.Item(0)).Area(), 1e6);
  EXPECT_EQ(db.GetFeature(ids.Item(1)).Area(), 96);
  EXPECT_EQ(db.GetFeature(ids.Item(1)).Rings().size(), 2u);
  mapengine::Layer geo = db.GetLayer("geo");
  EXPECT_EQ(geo.CoordModeValue(), 1);
  EXPECT_EQ(geo.PrecisionScale(), 1000000000);
  const auto rings = db.GetFeature(geo.FeatureIds(3).Item(0)).Rings();
  ASSERT_EQ(rings.size(), 1u);
  // Four corners and the first one repeated: rings are handed out closed, so points 0 and 4 agree.
  ASSERT_EQ(rings[0].size(), 5u);
  EXPECT_EQ(rings[0][0].x, 117.000000001);
  EXPECT_EQ(rings[0][4].x, 117.000000001);
  // The geometry's spatial reference follows the layer's mode.
  EXPECT_EQ(Query(file_, "SELECT table_name, srs_id FROM gpkg_geometry_columns ORDER BY 1"),
            (std::vector<std::string>{"geo|4490", "plane|-1"}));
}

TEST_F(WorkspaceTest, CloseWritesBackOnlyTheLayersThatChanged) {
  {
    Database db;
    OpenOrFail(db);
    mapengine::Layer kept = Make_Layer(db, "kept");
    Store(db, kept, Box(0, 0, 1, 1));
    mapengine::Layer changed = Make_Layer(db, "changed");
    Store(db, changed, Box(0, 0, 1, 1));
    db.Close();
  }
  // Plants a marker in the closed file. Writing the layer back would replace the marker, so
  // finding it again after the second session shows that the layer was left alone.
  Execute(file_, "UPDATE gpkg_contents SET last_change = 'before' WHERE table_name = 'kept'");
  const auto kept_rows = Query(file_, "SELECT fid FROM kept");
  {
    Database db;
    OpenOrFail(db);
    // Making a layer of a name in use replaces it, so the old 1 by 1 box is dropped and the table
    // ends up with one row and bounds of 0 to 2.
    mapengine::Layer changed = Make_Layer(db, "changed");
    Store(db, changed, Box(0, 0, 2, 2));
    db.Close();
  }
  EXPECT_EQ(Query(file_, "SELECT last_change FROM gpkg_contents WHERE table_name = 'kept'"),
            std::vector<std::string>{"before"});
  EXPECT_EQ(Query(file_, "SELECT fid FROM kept"), kept_rows);
  EXPECT_EQ(Query(file_,
                  "SELECT min_x, min_y, max_x, max_y FROM gpkg_contents "
                  "WHERE table_name = 'changed'"),
            std::vector<std::string>{"0.0|0.0|2.0|2.0"});
  EXPECT_EQ(Query(file_, "SELECT count(*) FROM changed"), std::vector<std::string>{"1"});
}

TEST_F(WorkspaceTest, NamesThatLookLikeSqlAreJustNames) {
  const std::vector<std::string> names = {"x\"; DROP TABLE gpkg_contents; --",
                                          "a'b",
                                          "x\" (fid) VALUES (1); --",
                                          " 1 ",
                                          "名字",
                                          "[z]",
                                          "`q`",
                                          "a.b"};
  {
    Database db;
    OpenOrFail(db);
    // Every name gets a square of its own size, with areas 1, 4, 9 and so on up to 64. If two
    // names were mixed up or cut short on the way to the file, the area read back would belong to
    // another layer.
    double side = 1;
    for (const std::string& name : names) {
      mapengine::Layer layer = Make_Layer(db, name);
      layer.SetDisplayName(name);
      Store(db, layer, Box(0, 0, side, side));
      side += 1;
    }
    db.Close();
  }
  EXPECT_EQ(Query(file_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  Database db;
  OpenOrFail(db);
  double side = 1;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    mapengine::Layer layer = db.GetLayer(name);
    EXPECT_EQ(layer.DisplayName(), name);
    EXPECT_EQ(engine_test::Layer_Area(db, layer), side * side);
    side += 1;
  }
  // One more than the names, for the layer "1" that the workspace was created with.
  EXPECT_EQ(Query(file_, "SELECT count(*) FROM gpkg_contents WHERE data_type = 'features'"),
            std::vector<std::string>{std::to_string(names.size() + 1)});
  // Deleting them drops exactly their tables.
  for (const std::string& name : names) db.Layers().Delete(name);
  db.Close();
  EXPECT_EQ(Query(file_, "SELECT table_name FROM gpkg_contents WHERE data_type = 'features'"),
            std::vector<std::string>{"1"});
}

TEST_F(WorkspaceTest, LayerNamesDifferingInCaseReplaceEachOther) {
  {
    Database db;
    OpenOrFail(db);
    mapengine::Layer a = Make_Layer(db, "a");
    Store(db, a, Box(0, 0, 1, 1));
    db.Close();
  }
  {
    Database db;
    OpenOrFail(db);
    // Both names lead to the same table, because SQLite ignores the case of ASCII letters in table
    // names. Within one session the old table has to go and a new one take its place; the area of
    // 9 read back at the end, and not 1, shows which contents won.
    db.Layers().Delete("a");
    mapengine::Layer upper = Make_Layer(db, "A");
    Store(db, upper, Box(0, 0, 3, 3));
    db.Close();
  }
  Database db;
  OpenOrFail(db);
  EXPECT_EQ(db.LayerNames(), (std::vector<std::string>{"1", "A"}));
  EXPECT_EQ(engine_test::Layer_Area(db, db.GetLayer("A")), 9);
}

TEST_F(WorkspaceTest, AProcessThatDiesWithTheDatabaseOpenLeavesTheFileAsItWas) {
  const auto before = Query(file_, "SELECT table_name FROM gpkg_contents ORDER BY 1");
  // The parent has no database open at this point, since an SQLite connection must not be carried
  // across a fork.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Database db;
    std::string path = file_;
    // The child reports by its exit status alone: a test failure recorded here would stay in the
    // child's memory. It leaves with _exit so that it does not run on into the remaining tests.
    if (!db.Open(path)) _exit(2);
    mapengine::Layer layer = Make_Layer(db, "scratch");
    Store(db, layer, Box(0, 0, 1, 1));
    _exit(0);  // no close, no destructors
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit status means something only if the child ended by itself and not by a signal, so this
  // is checked first. A status of 2 means that the child could not open the file and the test has
  // proved nothing.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Query(file_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(Query(file_, "SELECT table_name FROM gpkg_contents ORDER BY 1"), before);
  Database db;
  // The child never closed its database, so its owner file may still be there; that must not keep
  // the next process from opening the workspace.
  OpenOrFail(db);
  EXPECT_EQ(db.LayerNames(), std::vector<std::string>{"1"});
}

// Lists of every length round the switch from the items kept in place to the heap, grown,
// cleared and grown again, copied and moved: the items in order, a moved-from list empty.
TEST(PointSeriesAndIdList, IdListsKeepTheirItemsAtEveryLength) {
  const auto items_of = [](const mapengine::IdList& list) {
    return std::vector<std::int32_t>(list.items().begin(), list.items().end());
  };
  for (std::int32_t length = 0; length <= 9; ++length) {
    SCOPED_TRACE(length);
    std::vector<std::int32_t> expected;
    mapengine::IdList list;
    // The second round stores 100 and up where the first stored 0 and up, so an item left over
    // from before Clear would show.
    for (std::int32_t round = 0; round < 2; ++round) {
      list.Clear();
      expected.clear();
      for (std::int32_t i = 0; i < length; ++i) {
        list.Append(100 * round + i);
        expected.push_back(100 * round + i);
      }
      EXPECT_EQ(items_of(list), expected);
      EXPECT_EQ(list.Count(), length);
    }
    // The copy is taken before the move and read after it, so it must own its items and not share
    // those of the list.
    const mapengine::IdList copy = list;
    mapengine::IdList moved = std::move(list);
    EXPECT_EQ(items_of(copy), expected);
    EXPECT_EQ(items_of(moved), expected);
    EXPECT_EQ(list.Count(), 0);  // NOLINT(bugprone-use-after-move): moved-from lists are empty
    mapengine::IdList assigned;
    // The target already holds an item, which the move assignment has to drop and not keep in
    // front of the new ones.
    assigned.Append(-1);
    assigned = std::move(moved);
    EXPECT_EQ(items_of(assigned), expected);
    // At length 0 there is no last item: Item(-1) would throw, and back() of an empty vector is
    // undefined.
    if (length > 0) {
      EXPECT_EQ(assigned.Item(length - 1), expected.back());
    }
  }
}

TEST(PointSeriesAndIdList, ReadingAnIndexThatIsNotThereIsAnError) {
  // The last argument keeps the series from being closed, so it holds just the three points given
  // and its valid indexes are 0 to 2.
  const mapengine::PointSeries series = engine_test::Series({{1, 2}, {3, 4}, {5, 6}}, false);
  mapengine::PointSeries empty;
  mapengine::IdList ids;
  ids.Append(7);
  ids.Append(8);
  struct Case {
    std::function<void()> read;
    const char* message;
  };
  const Case cases[] = {
      {[&] { (void)series.X(3); }, "point index 3 out of range 0..2 of a point series"},
      {[&] { (void)series.Y(-1); }, "point index -1 out of range 0..2 of a point series"},
      {[&] { (void)empty.X(0); }, "point index 0 out of range of an empty point series"},
      {[&] { (void)ids.Item(2); }, "item index 2 out of range 0..1 of an id list"},
      {[&] { (void)mapengine::IdList().Item(0); }, "item index 0 out of range of an empty id list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.read();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // Compares the whole message, which is why Expect_Error is not used here: it would accept a
      // text that merely contains the expected one.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // The largest valid index must still be readable, so the bound is neither one too low nor one
  // too high.
  EXPECT_EQ(series.X(2), 5);
  EXPECT_EQ(series.Y(0), 2);
  EXPECT_EQ(ids.Item(1), 8);
}

}  // namespace
