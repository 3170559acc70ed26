// GDAL reading and writing a workspace the engine wrote: layers, coordinates, spatial
// references, the stored map, a spatial index that GDAL adds, and GDAL's GeoPackage validator.
#include <sstream>

#include "engine_fixture.h"

namespace {

using engine_test::Box;
using engine_test::Make_Layer;
using engine_test::Query;
using engine_test::Run_Tool;
using engine_test::Store;
using engine_test::WorkspaceTest;
using mapengine::Database;
using testing::HasSubstr;
using testing::Not;

// The numbers of the first polygon in a tool's output, in order.
std::vector<double> Polygon_Numbers(const std::string& text) {
  std::vector<double> numbers;
  // Text without a polygon gives an empty list, so the caller's comparison fails instead of
  // reading past the text.
  const std::size_t start = text.find("POLYGON ((");
  if (start == std::string::npos) return numbers;
  const std::size_t end = text.find("))", start);
  // Skips the ten characters of "POLYGON ((". The first "))" closes the whole polygon, since inner
  // rings are separated by "),(".
  std::string body = text.substr(start + 10, end - start - 10);
  // Blanking the punctuation lets the stream read plain numbers: "0 0,4 0" becomes 0, 0, 4, 0,
  // with x before y. Several rings would run together into one list.
  for (char& c : body) {
    if (c == ',' || c == '(' || c == ')') c = ' ';
  }
  std::istringstream in(body);
  for (double v = 0; in >> v;) numbers.push_back(v);
  return numbers;
}

// Adds two layers to the workspace, "2" in plane coordinates and "g" in degrees, each holding one
// box. A missing tool fails SetUp with a fatal assertion, so the test body does not run.
class GdalTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine_test::Have_Tool("ogrinfo") && engine_test::Have_Tool("ogr2ogr"))
        << "install gdal-bin";
    WorkspaceTest::SetUp();
    Database db;
    OpenOrFail(db);
    mapengine::Layer plane = Make_Layer(db, "2");
    // The quarter metre is exact in binary, so coordinates and area can be compared without a
    // tolerance.
    Store(db, plane, Box(500000, 3400000, 501000, 3401000.25));
    mapengine::Layer geographic = Make_Layer(db, "g", 1, 1000000000);
    Store(db, geographic, Box(117.123456789, 40, 117.2, 40.1));
    // The tools open the file themselves, so the engine lets go of it first.
    db.Close();
  }

  // The output of a GDAL tool on the workspace, which must succeed.
  std::string Gdal(const std::string& args) {
    // A failing tool is recorded with its error text, but the test goes on with whatever output
    // there was.
    const engine_test::ToolResult result = Run_Tool(args);
    EXPECT_EQ(result.status, 0) << args << "\n" << result.err;
    return result.out;
  }

  // The quotes keep the prefix and path together as one argument on the command line.
  std::string Gpkg() const { return "'GPKG:" + file_ + "'"; }

  // GDAL's GeoPackage validator on a copy of the workspace (it also checks the extension).
  void Expect_Valid_GeoPackage() {
    const std::string validator =
        "/usr/lib/python3/dist-packages/osgeo_utils/samples/validate_gpkg.py";
    // A fatal failure here returns from this helper only; the calling test continues.
    ASSERT_TRUE(std::filesystem::exists(validator)) << "install python3-gdal";
    const std::string copy = scratch_.Path("copy.gpkg");
    // Overwriting is needed because one test validates twice, and the second check must see the
    // current workspace.
    std::filesystem::copy_file(file_, copy, std::filesystem::copy_options::overwrite_existing);
    const engine_test::ToolResult result = Run_Tool("/usr/bin/python3 " + validator + " " + copy);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
  }
};

TEST_F(GdalTest, ListsTheLayersWithTheirCoordinatesAndSpatialReferences) {
  const std::string layers = Gdal("ogrinfo -ro -q " + Gpkg());
  EXPECT_THAT(layers, HasSubstr(": 1 (Polygon)"));
  EXPECT_THAT(layers, HasSubstr(": 2 (Polygon)"));
  EXPECT_THAT(layers, HasSubstr(": g (Polygon)"));

  // The ring comes back closed, with five points starting and ending at the lower left corner, so
  // ten numbers are expected. Writing to /vsistdout/ puts the CSV in the captured output.
  EXPECT_EQ(Polygon_Numbers(Gdal("ogr2ogr -f CSV /vsistdout/ " + Gpkg() +
                                 " 2 -lco "
                                 "GEOMETRY=AS_WKT")),
            (std::vector<double>{500000, 3400000, 501000, 3400000, 501000, 3401000.25, 500000,
                                 3401000.25, 500000, 3400000}));
  // All nine decimals of the longitude must survive the trip through the file.
  EXPECT_EQ(Polygon_Numbers(Gdal("ogr2ogr -f CSV /vsistdout/ " + Gpkg() +
                                 " g -lco "
                                 "GEOMETRY=AS_WKT")),
            (std::vector<double>{117.123456789, 40, 117.2, 40, 117.2, 40.1, 117.123456789, 40.1,
                                 117.123456789, 40}));
  Expect_Valid_GeoPackage();
  EXPECT_THAT(Gdal("ogrinfo -ro -so " + Gpkg() + " g"),
              HasSubstr("China Geodetic Coordinate System 2000"));
  EXPECT_THAT(Gdal("ogrinfo -ro -so " + Gpkg() + " 2"), HasSubstr("Extent: (500000.000000, "
                                                                  "3400000.000000) - "
                                                                  "(501000.000000, "
                                                                  "3401000.250000)"));
}

TEST_F(GdalTest, TheStoredMapReadsAsWrittenAfterASessionThatChangedTheMap) {
  {
    Database db;
    OpenOrFail(db);
    mapengine::CompoundMap map;
    map.Attach(db.Handle());
    ASSERT_TRUE(map.OpenMap(engine_test::kMapName));
    // These changes would replace the stored "1" with "2" and "g" if the session were written
    // back; the query below must still find "1" and no "2".
    map.Configs().Drop("1");
    map.Configs().Add("2");
    map.Configs().Add("g");
    db.Close();
  }
  const std::string rows =
      Gdal("ogrinfo -ro -q " + Gpkg() +
           " -sql \"SELECT map_name, position, layer_name FROM mapengine_map_layers\"");
  EXPECT_THAT(rows, HasSubstr("map_name (String) = " + std::string(engine_test::kMapName)));
  EXPECT_THAT(rows, HasSubstr("layer_name (String) = 1"));
  EXPECT_THAT(rows, Not(HasSubstr("layer_name (String) = 2")));
}

TEST_F(GdalTest, ASpatialIndexThatGdalAddsFollowsTheEnginesWriteBack) {
  // Makes GDAL create the R-tree table rtree_2_geom, along with the triggers that keep it in step
  // with layer "2".
  Gdal("ogrinfo " + Gpkg() + " -sql \"SELECT CreateSpatialIndex('2', 'geom')\"");
  // Fatal, because the rest of the test depends on the index. It starts with one row, for the box
  // stored in SetUp.
  ASSERT_EQ(Query(file_, "SELECT count(*) FROM rtree_2_geom"), std::vector<std::string>{"1"});
  {
    // The index's triggers call ST_IsEmpty and ST_MinX..ST_MaxY on every insert.
    Database db;
    OpenOrFail(db);
    // Making "2" again discards its old polygon. The index must lose that row and gain the two
    // boxes stored next, which the query below confirms.
    mapengine::Layer layer = Make_Layer(db, "2");
    Store(db, layer, Box(0, 0, 10, 10));
    Store(db, layer, Box(20, 0, 30, 5));
    db.Close();
  }
  EXPECT_EQ(Query(file_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // SQLite's R-tree keeps 32-bit floats by default; these small whole numbers fit them exactly, so
  // the text can be compared.
  EXPECT_EQ(Query(file_, "SELECT minx, maxx, miny, maxy FROM rtree_2_geom ORDER BY minx"),
            (std::vector<std::string>{"0.0|10.0|0.0|10.0", "20.0|30.0|0.0|5.0"}));
  Expect_Valid_GeoPackage();
  // The window from (21, 1) to (22, 2) lies inside the second box and clear of the first, which
  // ends at x = 10. The first polygon printed must therefore be the second box.
  EXPECT_EQ(Polygon_Numbers(Gdal("ogrinfo -ro -q " + Gpkg() + " 2 -spat 21 1 22 2")),
            (std::vector<double>{20, 0, 30, 0, 30, 5, 20, 5, 20, 0}));

  {
    Database db;
    OpenOrFail(db);
    db.Layers().Delete("2");
    db.Close();
  }
  // The pattern also matches the R-tree's own storage tables and its triggers, whose names begin
  // the same way, so nothing of the index may remain.
  EXPECT_EQ(Query(file_, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'rtree_2_geom%'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Query(file_, "SELECT count(*) FROM gpkg_extensions WHERE table_name = '2'"),
            std::vector<std::string>{"0"});
  EXPECT_THAT(Gdal("ogrinfo -ro -q " + Gpkg()), Not(HasSubstr(": 2 (Polygon)")));
  EXPECT_EQ(Query(file_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  Expect_Valid_GeoPackage();
}

TEST_F(GdalTest, PolygonsThatGdalAppendsAreReadByTheEngine) {
  const std::string source = scratch_.Path("more.geojson");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ogr2ogr reads it. The polygon is 4 by 3 with a 1 by 1 hole.
  std::ofstream(source)
      << R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
         R"("properties":{},"geometry":{"type":"Polygon","coordinates":)"
         R"([[[0,0],[4,0],[4,3],[0,3],[0,0]],[[1,1],[2,1],[2,2],[1,2],[1,1]]]}}]})";
  // With -append, -nln 2 sends the polygon into the existing layer instead of one named after the
  // source.
  Gdal("ogr2ogr -update -append " + Gpkg() + " '" + source + "' -nln 2");
  Database db;
  OpenOrFail(db);
  mapengine::Layer layer = db.GetLayer("2");
  const mapengine::IdList ids = layer.FeatureIds(mapengine::kPolygonLayer);
  ASSERT_EQ(ids.Count(), 2);
  EXPECT_EQ(db.GetFeature(ids.Item(0)).Area(), 1000 * 1000.25);
  // The outer ring covers 4 * 3 = 12 and the hole takes away 1, leaving 11.
  EXPECT_EQ(db.GetFeature(ids.Item(1)).Area(), 12 - 1);
}

}  // namespace
