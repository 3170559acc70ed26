// storage.cpp: the workspace file in GeoPackage form.
#include "storage.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "gpkg_blob.h"
#include "platform_util.h"

namespace mapengine::detail {
namespace {

// Creates a workspace file, reads one into a DatabaseImpl and writes changed layers back. Loading
// checks the file, gathers the names in its schema, then builds the layers with their features and
// the stored maps; the names must come before the layers, since each loaded layer takes its own
// key out of that set. Writing back compares the layers in memory with the tables the file holds
// at that moment, then drops, refills or creates tables in one transaction. Stored maps are
// written when the file is created and are left alone by the write-back.
constexpr std::int64_t kGpkgApplicationId = 0x47504B47;  // "GPKG"
constexpr std::int64_t kGpkgUserVersion = 10300;         // 1.3; GDAL 3.6 refuses 10400

// The SQL texts below spell these table names out, so a rename has to be made there as well.
constexpr const char* kLayersTable = "mapengine_layers";
constexpr const char* kMapsTable = "mapengine_maps";
constexpr const char* kMapLayersTable = "mapengine_map_layers";
// The geometry column of tables created here. A table already in the file keeps its own column
// name, carried in FileTable.
constexpr const char* kGeometryColumn = "geom";

// Runs as one script on an empty database: without IF NOT EXISTS it fails if a table is already
// there. The AUTOINCREMENT id of mapengine_layers fixes the order in which layers are loaded. The
// layer_name of a map entry has no foreign key, so an entry may be written before its layer is.
// The engine's own tables are registered as 'attributes' so that GeoPackage readers find them
// listed. Rows for the Gauss–Krüger zones are added separately by Ensure_Srs_Row.
constexpr const char* kSchema = R"sql(
CREATE TABLE gpkg_spatial_ref_sys (
  srs_name TEXT NOT NULL,
  srs_id INTEGER PRIMARY KEY,
  organization TEXT NOT NULL,
  organization_coordsys_id INTEGER NOT NULL,
  definition TEXT NOT NULL,
  description TEXT);
CREATE TABLE gpkg_contents (
  table_name TEXT NOT NULL PRIMARY KEY,
  data_type TEXT NOT NULL,
  identifier TEXT UNIQUE,
  description TEXT DEFAULT '',
  last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE,
  srs_id INTEGER,
  CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));
CREATE TABLE gpkg_geometry_columns (
  table_name TEXT NOT NULL,
  column_name TEXT NOT NULL,
  geometry_type_name TEXT NOT NULL,
  srs_id INTEGER NOT NULL,
  z TINYINT NOT NULL,
  m TINYINT NOT NULL,
  CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name),
  CONSTRAINT uk_gc_table_name UNIQUE (table_name),
  CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),
  CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));
INSERT INTO gpkg_spatial_ref_sys VALUES
  ('Undefined cartesian SRS', -1, 'NONE', -1, 'undefined',
   'undefined cartesian coordinate reference system'),
  ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined',
   'undefined geographic coordinate reference system'),
  ('WGS 84 geodetic', 4326, 'EPSG', 4326,
   'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]]',
   'longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid'),
  ('China Geodetic Coordinate System 2000', 4490, 'EPSG', 4490,
   'GEOGCS["China Geodetic Coordinate System 2000",DATUM["China_2000",SPHEROID["CGCS2000",6378137,298.257222101,AUTHORITY["EPSG","1024"]],AUTHORITY["EPSG","1043"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4490"]]',
   'longitude/latitude coordinates in decimal degrees on the CGCS2000 ellipsoid');
CREATE TABLE mapengine_layers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  layer_name TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  coord_mode INTEGER NOT NULL,
  precision_scale INTEGER NOT NULL);
CREATE TABLE mapengine_maps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  map_name TEXT NOT NULL UNIQUE);
CREATE TABLE mapengine_map_layers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  map_name TEXT NOT NULL REFERENCES mapengine_maps(map_name),
  position INTEGER NOT NULL,
  layer_name TEXT NOT NULL,
  fill_rgba INTEGER NOT NULL,
  line_rgba INTEGER NOT NULL,
  line_width_px REAL NOT NULL,
  UNIQUE (map_name, position));
INSERT INTO gpkg_contents (table_name, data_type, identifier, description) VALUES
  ('mapengine_layers', 'attributes', 'mapengine_layers',
   'spatial engine: coordinate mode, precision scale and display name of each layer'),
  ('mapengine_maps', 'attributes', 'mapengine_maps', 'spatial engine: stored maps'),
  ('mapengine_map_layers', 'attributes', 'mapengine_map_layers',
   'spatial engine: the ordered layer entries of each stored map, with their style');
)sql";

// A file lacking one of these is refused by Check_Is_Workspace. Optional tables such as
// gpkg_extensions are looked up at the point of use instead.
constexpr const char* kRequiredTables[] = {
    "gpkg_spatial_ref_sys", "gpkg_contents", "gpkg_geometry_columns",
    kLayersTable,           kMapsTable,      kMapLayersTable};

// An SQL expression to be spliced into a statement's text; bound as a parameter it would be stored
// as these literal characters.
constexpr const char* kNow = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

// The spatial reference of a layer's geometries (and of a feature's, in its layer).
std::int32_t Srs_Id(CoordMode mode, const LayerData& layer) {
  // The mode is passed apart from the layer because Write_Layer asks for each feature's own mode;
  // a plane feature then takes the CRS of its layer.
  return mode == CoordMode::Geographic ? kGeographicSrsId : layer.plane_srs_id;
}
std::int32_t Srs_Id(const LayerData& layer) { return Srs_Id(layer.mode, layer); }

// The CGCS2000 Gauss–Krüger CRSs the layers may name: 3° zones with central meridians 75°E
// to 135°E are EPSG:4534 to 4554, 6° zones EPSG:4502 to 4512. Their rows of
// gpkg_spatial_ref_sys hold the definitions as PROJ's database gives them (WKT 1, GDAL
// flavour), on the CGCS2000 geographic CRS of the file's row 4490.
constexpr std::int32_t kFirstThreeDegreeSrsId = 4534;
constexpr std::int32_t kLastThreeDegreeSrsId = 4554;
constexpr std::int32_t kFirstSixDegreeSrsId = 4502;
constexpr std::int32_t kLastSixDegreeSrsId = 4512;
// Both ranges start at this meridian and have no gaps, so an id maps to its meridian by a plain
// step: 4534 + 20 is 75 + 3 * 20 = 135, and 4502 + 10 is 75 + 6 * 10 = 135.
constexpr int kFirstCentralMeridian = 75;
// The same text as the definition of row 4490 in kSchema. Keep the two equal, or the projected
// systems would rest on a different base from the one the file lists.
constexpr const char* kCgcs2000Wkt =
    R"(GEOGCS["China Geodetic Coordinate System 2000",DATUM["China_2000",SPHEROID["CGCS2000",6378137,298.257222101,AUTHORITY["EPSG","1024"]],AUTHORITY["EPSG","1043"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4490"]])";

// The text columns of one gpkg_spatial_ref_sys row; the number comes from the id that was asked
// for.
struct GaussKrugerSrs {
  std::string name;
  std::string definition;
  std::string description;
};

// Builds the row from the id alone: 4549 gives 75 + 3 * 15 = 120 and the name "CGCS2000 / 3-degree
// Gauss-Kruger CM 120E"; 4508 gives 75 + 6 * 6 = 111 and "CGCS2000 / Gauss-Kruger CM 111E". An id
// outside both ranges gives nullopt, which Load_Layers also uses as its test for a known zone.
std::optional<GaussKrugerSrs> Gauss_Kruger_Srs(std::int32_t srs_id) {
  int width = 0;
  int central_meridian = 0;
  if (srs_id >= kFirstThreeDegreeSrsId && srs_id <= kLastThreeDegreeSrsId) {
    width = 3;
    central_meridian = kFirstCentralMeridian + 3 * (srs_id - kFirstThreeDegreeSrsId);
  } else if (srs_id >= kFirstSixDegreeSrsId && srs_id <= kLastSixDegreeSrsId) {
    width = 6;
    central_meridian = kFirstCentralMeridian + 6 * (srs_id - kFirstSixDegreeSrsId);
  } else {
    return std::nullopt;
  }
  const std::string cm = std::to_string(central_meridian);
  GaussKrugerSrs srs;
  srs.name =
      std::string("CGCS2000 / ") + (width == 3 ? "3-degree " : "") + "Gauss-Kruger CM " + cm + "E";
  // Between zones just the name, the central meridian and the authority code differ. The false
  // easting is 500000 for both widths, without a zone number in front, as the description says.
  srs.definition = "PROJCS[\"" + srs.name + "\"," + kCgcs2000Wkt +
                   ",PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
                   "PARAMETER[\"central_meridian\"," +
                   cm +
                   "],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",500000],"
                   "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],"
                   "AUTHORITY[\"EPSG\",\"" +
                   std::to_string(srs_id) + "\"]]";
  srs.description =
      "Gauss-Kruger eastings (without the zone number) and northings in metres "
      "on CGCS2000, " +
      std::to_string(width) + "-degree zone of central meridian " + cm + "E";
  return srs;
}

// Makes sure the file lists `srs_id` before a layer names it (a workspace written before
// the layers carried their zone's CRS lacks the row).
void Ensure_Srs_Row(const Connection& c, std::int32_t srs_id) {
  const std::optional<GaussKrugerSrs> srs = Gauss_Kruger_Srs(srs_id);
  // For other ids nothing is added and nothing is reported.
  if (!srs) return;
  // OR IGNORE keeps a row the file already has, even if its text differs. The values rely on the
  // column order in kSchema; ?2 serves as both srs_id and organization_coordsys_id.
  Statement row(c, "INSERT OR IGNORE INTO gpkg_spatial_ref_sys VALUES (?1, ?2, 'EPSG', ?2, ?3, ?4)",
                "registering spatial reference EPSG:" + std::to_string(srs_id));
  row.Bind(1, srs->name).Bind(2, srs_id).Bind(3, srs->definition).Bind(4, srs->description).Run();
}

// Reads the first column of the first row and ignores further rows. A result without rows is an
// error, while SQL NULL reads as 0.
std::int64_t Single_Integer(const Connection& c, const std::string& sql, std::string_view what) {
  Statement s(c, sql, what);
  if (!s.Step()) throw Error(std::string(what) + ": no answer");
  return s.Int(0);
}

// The name must match in case as well, and a view of that name does not count.
bool Table_Exists(const Connection& c, std::string_view name) {
  Statement s(c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1",
              "reading the file's schema");
  s.Bind(1, name);
  return s.Step();
}

// ---- SQL functions for other tools' triggers -------------------------------------------

std::optional<BlobBounds> Bounds_Arg(sqlite3_value* value) {
  // NULL, text and numbers are not geometries: they give nullopt, which the SQL functions below
  // turn into SQL NULL instead of an error.
  if (sqlite3_value_type(value) != SQLITE_BLOB) return std::nullopt;
  const void* data = sqlite3_value_blob(value);
  const int size = sqlite3_value_bytes(value);
  if (data == nullptr || size <= 0) return std::nullopt;
  return Read_Blob_Bounds(
      {static_cast<const unsigned char*>(data), static_cast<std::size_t>(size)});
}

// Three answers: 1 for an empty geometry, 0 for one with bounds, NULL when the argument yields no
// bounds.
void St_IsEmpty(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  const std::optional<BlobBounds> bounds = Bounds_Arg(argv[0]);
  if (!bounds) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int(ctx, bounds->empty ? 1 : 0);
}

// The member is a template argument so that each bound becomes a plain function that SQLite can
// call without user data. An empty geometry gives NULL, since its envelope holds no real bounds.
template <double Envelope::*member>
void St_Bound(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  const std::optional<BlobBounds> bounds = Bounds_Arg(argv[0]);
  if (!bounds || bounds->empty) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_double(ctx, bounds->envelope.*member);
}

// ---- loading ---------------------------------------------------------------------------

void Check_Is_Workspace(const Connection& c) {
  // The header is checked first because it is cheap and tells an unrelated SQLite database from a
  // damaged workspace.
  const std::int64_t application_id =
      Single_Integer(c, "PRAGMA application_id", "reading the file's header");
  if (application_id != kGpkgApplicationId) {
    throw UnsoundFileError("the file is an SQLite database but not a GeoPackage workspace");
  }
  // On a sound file quick_check gives the single row "ok"; otherwise its first row describes the
  // damage and goes into the error. It reads through the whole file, so opening takes longer as
  // the file grows.
  Statement check(c, "PRAGMA quick_check", "checking the file");
  if (!check.Step() || check.Text(0) != "ok") {
    throw UnsoundFileError("the file is damaged (" + check.Text(0) + ")");
  }
  for (const char* table : kRequiredTables) {
    if (!Table_Exists(c, table)) {
      throw UnsoundFileError(
          std::string("the file is a GeoPackage but not a workspace (no table ") + table + ")");
    }
  }
}

void Load_Schema_Names(DatabaseImpl& db) {
  // Names of indexes, views and triggers are read too, not just tables: an index or a view also
  // stands in the way of a new table with its name.
  Statement s(db.connection, "SELECT name FROM sqlite_master", "reading the file's schema");
  // Names no layer may take (the file's own tables) are refused before this set is asked:
  // only the others are kept, so that the set stays small.
  while (s.Step()) {
    std::string key = Table_Key(s.Text(0));
    if (Layer_Name_Problem(key).empty()) db.foreign_names.insert(std::move(key));
  }
}

// The cast is made after the check, so that no number without a matching mode enters the layer.
// Comparisons elsewhere treat whatever is not Geographic as plane.
CoordMode Checked_Mode(std::int64_t mode, const std::string& layer) {
  if (mode != 0 && mode != 1) {
    throw UnsoundFileError("layer \"" + layer + "\" has coordinate mode " + std::to_string(mode) +
                           " (0 or 1 expected)");
  }
  return static_cast<CoordMode>(mode);
}

// Zero and negative scales are refused, as is what does not fit 32 bits: 2147483647 passes,
// 2147483648 throws.
std::int32_t Checked_Scale(std::int64_t scale, const std::string& layer) {
  if (scale < 1 || scale > INT32_MAX) {
    throw UnsoundFileError("layer \"" + layer + "\" has precision scale " + std::to_string(scale));
  }
  return static_cast<std::int32_t>(scale);
}

void Load_Layer_Features(DatabaseImpl& db, LayerData& layer, const FileTable& table) {
  // Table and column names cannot be bound as parameters, so they are quoted into the text.
  // Ordering by rowid hands the features to the layer in a fixed order, which Write_Layer then
  // follows when it saves them.
  Statement s(db.connection,
              "SELECT rowid, " + Quote_Identifier(table.geometry_column) + " FROM " +
                  Quote_Identifier(table.name) + " ORDER BY rowid",
              "reading layer \"" + layer.name + "\"");
  while (s.Step()) {
    const std::int64_t fid = s.Int(0);
    // Blob() gives an empty span for NULL as well as for a zero-length value, so NULL is caught
    // here to get its own message.
    if (s.IsNull(1)) {
      throw UnsoundFileError("feature " + std::to_string(fid) + " of layer \"" + layer.name +
                             "\" has no geometry");
    }
    Rings rings;
    try {
      rings = Decode_Polygon_Blob(s.Blob(1));
    } catch (const Error& e) {
      // Decoding errors are rethrown as UnsoundFileError with the feature and layer named, so a
      // caller can tell a bad file from other failures.
      throw UnsoundFileError("feature " + std::to_string(fid) + " of layer \"" + layer.name +
                             "\": " + e.what());
    }
    // The feature takes the layer's mode. The fid is used for messages and not passed on, so code
    // elsewhere cannot rely on it to find the feature's row again.
    db.AddFeature(layer, db.NewFeature(layer.mode, std::move(rings)));
  }
}

void Load_Layers(DatabaseImpl& db) {
  // The LEFT JOIN keeps a layer whose geometry registration is missing, with column 4 as NULL, so
  // that it is reported below; an inner join would drop it silently.
  Statement s(db.connection,
              "SELECT l.layer_name, l.display_name, l.coord_mode, l.precision_scale, "
              "g.column_name, g.srs_id FROM mapengine_layers l LEFT JOIN gpkg_geometry_columns g "
              "ON g.table_name = l.layer_name ORDER BY l.id",
              "reading the layer list");
  while (s.Step()) {
    auto layer = std::make_shared<LayerData>();
    layer->name = s.Text(0);
    if (s.IsNull(4)) throw UnsoundFileError("layer \"" + layer->name + "\" has no feature table");
    layer->display_name = s.Text(1);
    layer->mode = Checked_Mode(s.Int(2), layer->name);
    layer->scale = Checked_Scale(s.Int(3), layer->name);
    // A plane layer takes its CRS from the file when the id names a known Gauss–Krüger zone.
    // Otherwise, and for geographic layers, plane_srs_id keeps its default.
    if (layer->mode == CoordMode::Plane && !s.IsNull(5) &&
        Gauss_Kruger_Srs(static_cast<std::int32_t>(s.Int(5)))) {
      layer->plane_srs_id = static_cast<std::int32_t>(s.Int(5));
    }
    // Ids are handed out in the order of mapengine_layers.id; Write_Changes later sorts by them.
    layer->id = db.NewLayerId();
    layer->db = &db;
    // A layer just read equals its table. Marked dirty, it would be rewritten by the next
    // Write_Back though nothing had changed.
    layer->dirty = false;
    const std::string key = Table_Key(layer->name);
    // UNIQUE on layer_name compares the exact text, so two rows that differ in ASCII case can both
    // be in the file and still meet at one key here.
    if (db.layers_by_key.count(key) != 0) {
      throw UnsoundFileError("layer \"" + layer->name + "\" is listed twice");
    }
    FileTable table{layer->name, s.Text(4)};
    // Features are read while table is still whole; the next line moves it into file_tables, the
    // record of what this instance found in the file.
    Load_Layer_Features(db, *layer, table);
    db.file_tables.emplace(key, std::move(table));
    // Load_Schema_Names put the layer's own table among the foreign names; it is taken out so that
    // the set is left with names the engine does not own.
    db.foreign_names.erase(key);
    // The layer goes into layers_by_id first, because the next line moves the pointer away.
    db.layers_by_id.Insert(layer->id, layer);
    db.layers_by_key.emplace(key, std::move(layer));
  }
}

// Colours are unsigned 32-bit values kept in a signed 64-bit column: 4294967295 (0xFFFFFFFF) is
// accepted, while -1 is refused rather than wrapped to the same colour.
std::uint32_t Checked_Rgba(std::int64_t v, const std::string& map) {
  if (v < 0 || v > 0xFFFFFFFF)
    throw UnsoundFileError("stored map \"" + map + "\" has a colour out of range");
  return static_cast<std::uint32_t>(v);
}

void Load_Maps(DatabaseImpl& db) {
  // Maps are listed on their own first, so that one without entries still appears, with an empty
  // list.
  Statement maps(db.connection, "SELECT map_name FROM mapengine_maps", "reading stored maps");
  while (maps.Step()) db.stored_maps[maps.Text(0)];
  // The position column serves for sorting alone: the entry's place in the vector takes over from
  // it, and gaps in the numbers do not matter. Layer names are not checked against the loaded
  // layers.
  Statement entries(db.connection,
                    "SELECT map_name, layer_name, fill_rgba, line_rgba, line_width_px "
                    "FROM mapengine_map_layers ORDER BY map_name, position",
                    "reading stored maps");
  while (entries.Step()) {
    const std::string map = entries.Text(0);
    StoredEntry entry;
    entry.layer_name = entries.Text(1);
    entry.style.fill_rgba = Checked_Rgba(entries.Int(2), map);
    entry.style.line_rgba = Checked_Rgba(entries.Int(3), map);
    entry.style.line_width_px = entries.Real(4);
    db.stored_maps[map].push_back(std::move(entry));
  }
}

// ---- writing ---------------------------------------------------------------------------

void Delete_Table_Rows(const Connection& c, const char* table, std::string_view name) {
  // Several of these tables are optional in a GeoPackage, and deleting from a missing one would
  // fail the whole write-back.
  if (!Table_Exists(c, table)) return;
  // Both sides are lowered because other tools may have recorded the table name in a different
  // case. The table argument comes from fixed names in this code, so it can be joined into the
  // text.
  Statement s(c, std::string("DELETE FROM ") + table + " WHERE lower(table_name) = lower(?1)",
              std::string("updating ") + table);
  s.Bind(1, name).Run();
}

// Removes a layer's table with everything the file keeps about it, spatial index included.
void Drop_Layer_Table(const Connection& c, const FileTable& table) {
  if (Table_Exists(c, "gpkg_extensions")) {
    Statement rtree(c,
                    "SELECT column_name FROM gpkg_extensions WHERE lower(table_name) = "
                    "lower(?1) AND extension_name = 'gpkg_rtree_index'",
                    "reading spatial indexes");
    rtree.Bind(1, table.name);
    // The names are collected before the drops, since SQLite refuses to drop a table while a query
    // is still running on the connection.
    std::vector<std::string> columns;
    while (rtree.Step()) columns.push_back(rtree.Text(0));
    // A spatial index is a virtual table named after table and column, such as rtree_roads_geom;
    // dropping it removes its backing tables too. This must come before the gpkg_extensions rows
    // are deleted below, as they are what names the columns.
    for (const std::string& column : columns) {
      c.Exec("DROP TABLE IF EXISTS " + Quote_Identifier("rtree_" + table.name + "_" + column),
             "dropping a spatial index");
    }
  }
  // SQLite removes the table's own indexes and triggers along with it.
  c.Exec("DROP TABLE IF EXISTS " + Quote_Identifier(table.name),
         "dropping layer \"" + table.name + "\"");
  for (const char* t : {"gpkg_geometry_columns", "gpkg_extensions", "gpkg_ogr_contents",
                        "gpkg_data_columns", "gpkg_metadata_reference"}) {
    Delete_Table_Rows(c, t, table.name);
  }
  // Comes after the other registrations because gpkg_geometry_columns refers to this row by
  // foreign key.
  Delete_Table_Rows(c, "gpkg_contents", table.name);
  Statement s(c, "DELETE FROM mapengine_layers WHERE layer_name = ?1", "updating layer list");
  s.Bind(1, table.name).Run();
}

// Joins the features' boxes through two opposite corners each: boxes (0,0)-(2,1) and (5,-1)-(6,3)
// give (0,-1)-(6,3). Empty features are skipped, and a layer with nothing else gives an empty
// envelope.
Envelope Layer_Envelope(const LayerData& layer) {
  Envelope e;
  for (const auto& f : layer.features) {
    if (f->envelope.empty) continue;
    e.Expand({f->envelope.min_x, f->envelope.min_y});
    e.Expand({f->envelope.max_x, f->envelope.max_y});
  }
  return e;
}

// Fills four parameters in a row, in the order min_x, min_y, max_x, max_y; with first = 3 these
// are ?3 to ?6. An empty envelope is stored as four NULLs, not as made-up numbers.
void Bind_Envelope(Statement& s, int first, const Envelope& e) {
  if (e.empty) {
    for (int i = 0; i < 4; ++i) s.BindNull(first + i);
    return;
  }
  s.Bind(first, e.min_x).Bind(first + 1, e.min_y).Bind(first + 2, e.max_x).Bind(first + 3, e.max_y);
}

// Creates the feature table of a layer that the file does not hold yet.
void Create_Layer_Table(const Connection& c, const LayerData& layer) {
  // Fails if the name is taken, so Write_Changes drops a table that differs just in case before it
  // comes here. With AUTOINCREMENT the fid of a deleted feature is not given out again.
  c.Exec("CREATE TABLE " + Quote_Identifier(layer.name) +
             " (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, " + kGeometryColumn + " POLYGON)",
         "creating layer \"" + layer.name + "\"");
  Statement contents(c,
                     std::string("INSERT INTO gpkg_contents (table_name, data_type, identifier, "
                                 "description, last_change, min_x, min_y, max_x, max_y, srs_id) "
                                 "VALUES (?1, 'features', ?1, ?2, ") +
                         kNow + ", ?3, ?4, ?5, ?6, ?7)",
                     "registering layer \"" + layer.name + "\"");
  contents.Bind(1, layer.name).Bind(2, layer.display_name);
  Bind_Envelope(contents, 3, Layer_Envelope(layer));
  // The CRS row has to be there before the two registrations name it, as their srs_id columns are
  // foreign keys.
  Ensure_Srs_Row(c, Srs_Id(layer));
  contents.Bind(7, Srs_Id(layer)).Run();
  // Follows the gpkg_contents row it refers to. The two zeros say that geometries carry no z and
  // no m values.
  Statement columns(c, "INSERT INTO gpkg_geometry_columns VALUES (?1, ?2, 'POLYGON', ?3, 0, 0)",
                    "registering layer \"" + layer.name + "\"");
  columns.Bind(1, layer.name).Bind(2, kGeometryColumn).Bind(3, Srs_Id(layer)).Run();
}

// Empties the feature table of a layer the file holds and brings its registration up to date.
void Reset_Layer_Table(const Connection& c, const LayerData& layer) {
  // The rows go but the table stays, so its geometry column name and the indexes or triggers other
  // tools put on it survive. Such triggers may call the functions of Register_Sql_Functions. In
  // tables created here the features get new fids when they are written again.
  c.Exec("DELETE FROM " + Quote_Identifier(layer.name), "emptying layer \"" + layer.name + "\"");
  // The name is matched exactly, which holds because Write_Changes takes this path just when the
  // file's spelling equals the layer's.
  Statement contents(c,
                     std::string("UPDATE gpkg_contents SET description = ?2, last_change = ") +
                         kNow +
                         ", min_x = ?3, min_y = ?4, max_x = ?5, max_y = ?6, srs_id = ?7 "
                         "WHERE table_name = ?1",
                     "registering layer \"" + layer.name + "\"");
  contents.Bind(1, layer.name).Bind(2, layer.display_name);
  Bind_Envelope(contents, 3, Layer_Envelope(layer));
  Ensure_Srs_Row(c, Srs_Id(layer));
  contents.Bind(7, Srs_Id(layer)).Run();
  Statement columns(c, "UPDATE gpkg_geometry_columns SET srs_id = ?2 WHERE table_name = ?1",
                    "registering layer \"" + layer.name + "\"");
  columns.Bind(1, layer.name).Bind(2, Srs_Id(layer)).Run();
}

void Write_Layer(const Connection& c, const LayerData& layer, const std::string& column) {
  // An upsert updates the row in place, so a known layer keeps its id and with it its place in the
  // layer list; deleting and inserting would move it to the end.
  Statement settings(c,
                     "INSERT INTO mapengine_layers (layer_name, display_name, coord_mode, "
                     "precision_scale) VALUES (?1, ?2, ?3, ?4) ON CONFLICT (layer_name) DO "
                     "UPDATE SET display_name = ?2, coord_mode = ?3, precision_scale = ?4",
                     "saving settings of layer \"" + layer.name + "\"");
  settings.Bind(1, layer.name)
      .Bind(2, layer.display_name)
      .Bind(3, static_cast<std::int32_t>(layer.mode))
      .Bind(4, layer.scale)
      .Run();
  // Prepared once and run for each feature. The table must already be empty or new, because
  // nothing here removes old rows.
  Statement insert(c,
                   "INSERT INTO " + Quote_Identifier(layer.name) + " (" + Quote_Identifier(column) +
                       ") VALUES (?1)",
                   "saving layer \"" + layer.name + "\"");
  for (const auto& feature : layer.features) {
    // Each blob carries the CRS of its own feature's mode, which may differ from the CRS
    // registered for the layer.
    insert.Bind(1, Encode_Polygon_Blob(feature->rings, Srs_Id(feature->mode, layer))).Run();
  }
}

// The engine's layer tables as the file holds them now, by key: another instance of the
// same file may have written its layers since this one read it.
std::unordered_map<std::string, FileTable> Current_Layer_Tables(const Connection& c) {
  Statement s(c,
              "SELECT l.layer_name, g.column_name FROM mapengine_layers l JOIN "
              "gpkg_geometry_columns g ON g.table_name = l.layer_name",
              "reading the layer list");
  std::unordered_map<std::string, FileTable> tables;
  while (s.Step()) tables.emplace(Table_Key(s.Text(0)), FileTable{s.Text(0), s.Text(1)});
  return tables;
}

void Write_Changes(DatabaseImpl& db) {
  const Connection& c = db.connection;
  // Three views meet here: file_tables is what this instance read, layers_by_key what it holds
  // now, and current what the file holds now. If this instance read A and B and another has since
  // added C, deleting B here drops B and leaves C, because C is in no list of this instance.
  std::unordered_map<std::string, FileTable> current = Current_Layer_Tables(c);
  // Layers this instance read from the file and then deleted.
  for (const auto& [key, table] : db.file_tables) {
    // A layer deleted and made again under the same key counts as present; its table is then
    // refilled below.
    if (db.layers_by_key.count(key) != 0) continue;
    // If another instance has already removed the table, there is nothing left to drop.
    if (const auto now = current.find(key); now != current.end()) {
      Drop_Layer_Table(c, now->second);
      current.erase(now);
    }
  }
  // Changed layers, in creation order so that the file lists them as they were made.
  std::vector<std::pair<std::string, const LayerData*>> dirty;
  for (const auto& [key, layer] : db.layers_by_key) {
    if (layer->dirty) dirty.emplace_back(key, layer.get());
  }
  // New rows of mapengine_layers get rising ids as they are inserted, and Load_Layers reads by
  // those ids, so this order survives a reload.
  std::sort(dirty.begin(), dirty.end(),
            [](const auto& a, const auto& b) { return a.second->id < b.second->id; });
  for (const auto& [key, layer] : dirty) {
    auto now = current.find(key);
    // SQLite takes "Roads" and "roads" for one table, so creating the second would fail while the
    // first exists. It is dropped with its registrations and the layer is then created afresh in
    // its new spelling.
    if (now != current.end() && now->second.name != layer->name) {
      Drop_Layer_Table(c, now->second);  // the same table name but for ASCII case
      current.erase(now);
      now = current.end();
    }
    // A layer the file knows is refilled through the file's own geometry column; otherwise its
    // table is made first. Either way the rows end up as this instance holds them, replacing what
    // another one may have saved for the same layer.
    if (now != current.end()) {
      Reset_Layer_Table(c, *layer);
      Write_Layer(c, *layer, now->second.geometry_column);
    } else {
      Create_Layer_Table(c, *layer);
      Write_Layer(c, *layer, kGeometryColumn);
    }
  }
}

// Looks at memory alone, without a query: a change is a table read earlier whose layer is gone, or
// a layer marked dirty.
bool Has_Changes(const DatabaseImpl& db) {
  for (const auto& [key, table] : db.file_tables) {
    if (db.layers_by_key.count(key) == 0) return true;
  }
  for (const auto& [key, layer] : db.layers_by_key) {
    if (layer->dirty) return true;
  }
  return false;
}

}  // namespace

// The inverse of Gauss_Kruger_Srs: meridian 120 with width 3 gives (120 - 75) / 3 = 15 and 4534 +
// 15 = 4549; meridian 111 with width 6 gives 6 and 4508. A meridian between the steps, such as
// 112.5, another width or a value outside 75 to 135 gives kPlaneSrsId.
std::int32_t Gauss_Kruger_Srs_Id(double central_meridian_deg, double zone_width_deg) noexcept {
  const double from_first = central_meridian_deg - kFirstCentralMeridian;
  const auto in_range = [&](double width, std::int32_t first, std::int32_t last) {
    const double step = from_first / width;
    // The range tests come before the cast, because converting a double that does not fit an int32
    // is undefined; NaN fails them too.
    return zone_width_deg == width && step >= 0 && step <= last - first &&
           step == static_cast<double>(static_cast<std::int32_t>(step));
  };
  if (in_range(3, kFirstThreeDegreeSrsId, kLastThreeDegreeSrsId)) {
    return kFirstThreeDegreeSrsId + static_cast<std::int32_t>(from_first / 3);
  }
  if (in_range(6, kFirstSixDegreeSrsId, kLastSixDegreeSrsId)) {
    return kFirstSixDegreeSrsId + static_cast<std::int32_t>(from_first / 6);
  }
  return kPlaneSrsId;
}

// Returns the reason a name is refused, or an empty string if it can be used. Load_Schema_Names
// uses the same test to leave the file's own tables out of foreign_names.
std::string Layer_Name_Problem(std::string_view name) {
  if (name.empty()) return "a layer name must not be empty";
  // SQLite stops reading SQL text at a NUL, so a statement with such a name in it would be cut
  // short.
  if (name.find('\0') != std::string_view::npos) {
    return "a layer name must not contain a NUL character";
  }
  // The prefixes in any ASCII case, compared in place.
  const auto starts_with = [name](std::string_view prefix) {
    // A name shorter than the prefix cannot begin with it: "gpkg" is allowed, "GPKG_x" is not.
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  // These must stay in lower case, since the comparison folds the name and not the prefix.
  static constexpr std::string_view kReserved[] = {"gpkg_", "rtree_", "sqlite_", "mapengine_"};
  for (const std::string_view prefix : kReserved) {
    if (starts_with(prefix)) {
      return "layer name \"" + std::string(name) + "\" is reserved: names beginning with " +
             std::string(prefix) + " belong to the file's own tables";
    }
  }
  return {};
}

// Functions belong to one connection, so each connection that writes layers needs this call first.
// The triggers of a GeoPackage spatial index call these names, and without them a write to an
// indexed table fails.
void Register_Sql_Functions(const Connection& connection) {
  struct Function {
    const char* name;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  const Function functions[] = {
      {"ST_IsEmpty", St_IsEmpty},
      {"ST_MinX", St_Bound<&Envelope::min_x>},
      {"ST_MaxX", St_Bound<&Envelope::max_x>},
      {"ST_MinY", St_Bound<&Envelope::min_y>},
      {"ST_MaxY", St_Bound<&Envelope::max_y>},
  };
  for (const Function& f : functions) {
    // SQLITE_INNOCUOUS lets triggers and views use the functions even where SQLite is set to
    // distrust the schema.
    if (sqlite3_create_function_v2(connection.get(), f.name, 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   f.fn, nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw Error(std::string("cannot register SQL function ") + f.name + ": " +
                  connection.Message());
    }
  }
}

// Builds the workspace under a temporary name beside the target and renames it once it is
// complete, so that a failure midway leaves no half-written file at path.
void Create_Workspace_File(const std::string& path, std::string_view map_name,
                           std::string_view layer_name) {
  if (map_name.empty()) throw Error("a stored map needs a name");
  if (const std::string problem = Layer_Name_Problem(layer_name); !problem.empty()) {
    throw Error(problem);
  }
  const std::filesystem::path target = Fs_Path(path);
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is missing also counts as an
  // existing file.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    throw Error("cannot create a workspace at " + path + ": a file of that name exists");
  }
  // The process id keeps two processes creating the same workspace apart. A leftover of that name
  // from an earlier run is removed first, since the schema needs an empty file.
  const std::string temp = path + ".tmp-" + std::to_string(Process_Id());
  std::filesystem::remove(Fs_Path(temp), ec);
  try {
    Connection c =
        Connection::Open(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    Register_Sql_Functions(c);
    // The fresh file keeps the rollback journal: it opens plainly even in a read-only
    // directory. Sessions switch to write-ahead logging.
    c.Exec("PRAGMA application_id = " + std::to_string(kGpkgApplicationId) +
               "; PRAGMA user_version = " + std::to_string(kGpkgUserVersion),
           "writing the file's header");
    // One transaction covers tables, CRS rows, map and layer, which also spares a disk sync for
    // each statement.
    c.Exec("BEGIN", "starting the workspace");
    c.Exec(kSchema, "creating the workspace's tables");
    // A new file lists all 11 six-degree and 21 three-degree zones at once, so a layer can later
    // be given one of them without a new row.
    for (std::int32_t id = kFirstSixDegreeSrsId; id <= kLastSixDegreeSrsId; ++id) {
      Ensure_Srs_Row(c, id);
    }
    for (std::int32_t id = kFirstThreeDegreeSrsId; id <= kLastThreeDegreeSrsId; ++id) {
      Ensure_Srs_Row(c, id);
    }
    Statement map(c, "INSERT INTO mapengine_maps (map_name) VALUES (?1)", "creating the map");
    map.Bind(1, map_name).Run();
    const LayerStyle style;
    Statement entry(c,
                    "INSERT INTO mapengine_map_layers (map_name, position, layer_name, "
                    "fill_rgba, line_rgba, line_width_px) VALUES (?1, 0, ?2, ?3, ?4, ?5)",
                    "creating the map");
    // The colours are widened to 64 bits before binding, so that values above 2147483647 stay
    // positive and pass Checked_Rgba on loading.
    entry.Bind(1, map_name)
        .Bind(2, layer_name)
        .Bind(3, std::int64_t{style.fill_rgba})
        .Bind(4, std::int64_t{style.line_rgba})
        .Bind(5, style.line_width_px)
        .Run();
    // The first layer has the default mode and scale and no features: Write_Layer stores its
    // settings and inserts no rows.
    LayerData layer;
    layer.name = std::string(layer_name);
    layer.display_name = layer.name;
    Create_Layer_Table(c, layer);
    Write_Layer(c, layer, kGeometryColumn);
    c.Exec("COMMIT", "writing the workspace");
    c.Close();
    // Looked at again because a rename on POSIX systems replaces an existing file without an
    // error.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
      throw Error("a file of that name appeared meanwhile");
    }
    std::filesystem::rename(Fs_Path(temp), target, ec);
    if (ec) throw Error(ec.message());
  } catch (const Error& e) {
    // Errors thrown in the block above, the failed rename included, remove the temporary file and
    // gain the path here.
    std::filesystem::remove(Fs_Path(temp), ec);
    throw Error("cannot create a workspace at " + path + ": " + e.what());
  }
}

// If a step throws, what was loaded before it stays in db, so db must not then be used as a
// complete workspace.
void Load_Workspace(DatabaseImpl& db) {
  Check_Is_Workspace(db.connection);
  Load_Schema_Names(db);
  Load_Layers(db);
  Load_Maps(db);
}

void Write_Back(DatabaseImpl& db) {
  // With nothing to save, the file is not locked and its last_change times stay as they are.
  if (!Has_Changes(db)) return;
  const Connection& c = db.connection;
  // IMMEDIATE takes the write lock at once, so no other writer can alter the file between
  // Current_Layer_Tables reading it and the changes based on that. If another connection holds the
  // lock, the failure comes here, before a table is touched.
  c.Exec("BEGIN IMMEDIATE", "starting to write back the layers");
  try {
    Write_Changes(db);
    c.Exec("COMMIT", "writing back the layers");
  } catch (const Error&) {
    // The result is ignored on purpose: SQLite may have rolled back by itself, for instance on a
    // full disk, and then ROLLBACK fails; the first error is the one to report. Dirty flags and
    // file_tables are not changed by writing, so a later call tries the same changes again.
    sqlite3_exec(c.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace mapengine::detail
