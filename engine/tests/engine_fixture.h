// engine_fixture.h: what the engine's tests share — a scratch directory with a fresh
// workspace, polygon helpers, and running the peer tools.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "mapengine/mapengine.h"

namespace engine_test {

inline constexpr const char* kMapName = "矿业权图";

/// A scratch directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mapengine-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  [[nodiscard]] const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

/// A directory with a fresh workspace AREAXDB.XDB (stored map 矿业权图 showing layer "1").
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = scratch_.Path("AREAXDB.XDB");
    mapengine::Database::CreateWorkspace(file_, kMapName, "1");
  }

  /// Opens `db` on the workspace, failing the test when it does not open.
  void OpenOrFail(mapengine::Database& db) {
    std::string path = file_;
    ASSERT_TRUE(db.Open(path)) << db.LastOpenFailure();
  }

  ScratchDir scratch_;
  std::string file_;
};

using Ring = std::vector<mapengine::Point>;

/// A point series from a ring, closed with its first point unless `close` is false.
inline mapengine::PointSeries Series(const Ring& points, bool close = true) {
  mapengine::PointSeries series;
  for (const mapengine::Point& p : points) series.Append(p.x, p.y);
  if (close && series.Count() > 0) series.Append(series.X(0), series.Y(0));
  return series;
}

/// Stores the polygon (its rings closed here: the exterior first, then holes) in `layer`;
/// answers its feature.
inline mapengine::Feature Store(mapengine::Database& db, mapengine::Layer& layer,
                                const std::vector<Ring>& rings) {
  mapengine::PointSeries series;
  mapengine::IdList parts;
  for (const Ring& ring : rings) {
    const mapengine::PointSeries closed = Series(ring);
    for (const mapengine::Point& p : closed.points()) series.Append(p.x, p.y);
    parts.Append(closed.Count());
  }
  const mapengine::IdList ids = layer.AddPolygon(series, parts);
  return db.GetFeature(ids.Item(0));
}

inline mapengine::Feature Store(mapengine::Database& db, mapengine::Layer& layer,
                                const Ring& ring) {
  return Store(db, layer, std::vector<Ring>{ring});
}

/// An axis-aligned rectangle, counter-clockwise.
inline Ring Box(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

/// Creates layer `name` in mode and scale, as the provisioning callers do.
inline mapengine::Layer Make_Layer(mapengine::Database& db, const std::string& name,
                                   std::int32_t mode = 0, std::int32_t scale = 10000) {
  db.Layers().Delete(name);
  db.Layers().Create(1, name, scale, mapengine::kPolygonLayer);
  mapengine::Layer layer = db.GetLayer(name);
  layer.SetCoordMode(mode);
  layer.SetPrecisionScale(scale);
  return layer;
}

/// Sum of the areas of a layer's features, square metres.
// The calls an area request makes to provision one plane layer of `map`.
inline mapengine::Layer Provision(mapengine::Database& db, mapengine::CompoundMap& map,
                                  const std::string& name) {
  map.Configs().Drop(name);
  db.Layers().Delete(name);
  db.Layers().Create(1, name, 10000, mapengine::kPolygonLayer);
  mapengine::Layer layer = db.GetLayer(name);
  layer.SetDisplayName(name);
  map.Configs().Add(name);
  layer.SetCoordMode(0);
  layer.SetPrecisionScale(10000);
  return layer;
}

inline double Layer_Area(mapengine::Database& db, const mapengine::Layer& layer) {
  const mapengine::IdList ids = layer.FeatureIds(mapengine::kPolygonLayer);
  double total = 0;
  for (std::int32_t id : ids.items()) total += db.GetFeature(id).Area();
  return total;
}

/// Whether a command-line tool is on the PATH.
inline bool Have_Tool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

/// What a command printed and how it ended.
struct ToolResult {
  std::string out;
  std::string err;
  int status = -1;
};

/// Runs a shell command with `input` on its standard input.
inline ToolResult Run_Tool(const std::string& command, const std::string& input = "") {
  ScratchDir scratch;
  const std::string in_file = scratch.Path("stdin");
  const std::string err_file = scratch.Path("stderr");
  std::ofstream(in_file) << input;
  ToolResult result;
  FILE* pipe = popen((command + " < '" + in_file + "' 2>'" + err_file + "'").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  result.status = pclose(pipe);
  std::ifstream err(err_file);
  result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return result;
}

/// The rows of an SQL query on `file` (read-only), each row's columns joined by '|'.
inline std::vector<std::string> Query(const std::string& file, const std::string& sql,
                                      int open_flags = SQLITE_OPEN_READONLY) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  if (sqlite3_open_v2(file.c_str(), &db, open_flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(sql + ": " + why);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += "|";
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

/// Runs SQL that changes `file`.
inline void Execute(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string why = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + why);
}

}  // namespace engine_test
