// mapengine/mapengine.h: the spatial engine — a workspace database of polygon layers, map
// controls that show layers in order, and the Gauss–Krüger projector.
//
// A workspace is one SQLite file in GeoPackage form (GDAL and QGIS open it). An open
// Database keeps its layers in memory: every operation below works on that working set and
// never waits on the disk; Close() writes the changed layers back in one transaction. Each
// Database object is its own open instance with its own working set, so two threads that
// open the same file never see each other's layers until one closes and the other reopens.
//
// Objects are meant to be used on one thread; geometry runs on one GEOS context per thread.
// Handles (Layer, Feature, MapLayerView) are cheap to copy; a handle whose object has been
// deleted fails with Error when used, and one whose database has closed fails with "spatial
// database is not open".
//
// Units: plane coordinates and areas in metres and square metres; geographic coordinates in
// decimal degrees (longitude, latitude), geographic areas in square metres on the CGCS2000
// ellipsoid. Indexes are 0-based.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mapengine {

/// Every failure of the engine. The message names the database, layer or index involved,
/// e.g. "point index 4 out of range 0..3 of a point series".
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A polygon past the engine's guard on cost (Options::most_self_crossings).
class TooComplexError : public Error {
 public:
  using Error::Error;
};

struct Point {
  double x;
  double y;
};

/// How many pairs of edges of `polygons` (each a list of rings, each ring a series of points,
/// closed or not) have ranges that overlap on the axis where fewer do: the count the engine's
/// guards hold against Options::most_tested_edge_pairs before a validity test,
/// most_mended_edge_pairs before a making valid, and charge for an overlay, offered to callers
/// that hand polygons to GEOS themselves. More than `limit` exactly when that count is; at or
/// under it, a bound (all pairs, uncounted, where those are at most `limit`).
[[nodiscard]] std::size_t OverlappingEdgePairs(
    const std::vector<std::vector<std::vector<Point>>>& polygons, std::size_t limit);

/// An ordered series of points; the input of Layer::AddPolygon.
class PointSeries {
 public:
  void Clear() noexcept { points_.clear(); }
  void Append(double x, double y) { points_.push_back({x, y}); }
  /// x or y of point n; throws Error when n is not an index of the series.
  [[nodiscard]] double X(std::int32_t n) const;
  [[nodiscard]] double Y(std::int32_t n) const;
  [[nodiscard]] std::int32_t Count() const noexcept {
    return static_cast<std::int32_t>(points_.size());
  }
  [[nodiscard]] std::span<const Point> points() const noexcept { return points_; }
  void Reserve(std::size_t n) { points_.reserve(n); }

 private:
  std::vector<Point> points_;
};

/// An ordered list of 32-bit integers (feature ids, part point counts). Lists of up to four
/// items, as most are, are kept without a heap allocation.
class IdList {
 public:
  IdList() = default;
  IdList(const IdList&) = default;
  IdList& operator=(const IdList&) = default;
  IdList(IdList&& other) noexcept
      : small_(other.small_), large_(std::move(other.large_)), count_(other.count_) {
    other.Clear();
  }
  IdList& operator=(IdList&& other) noexcept {
    small_ = other.small_;
    large_ = std::move(other.large_);
    count_ = other.count_;
    other.Clear();
    return *this;
  }
  ~IdList() = default;

  void Clear() noexcept {
    large_.clear();
    count_ = 0;
  }
  void Append(std::int32_t value) {
    if (large_.empty() && count_ < kSmall) {
      small_[count_++] = value;
      return;
    }
    if (large_.empty()) large_.assign(small_.begin(), small_.end());
    large_.push_back(value);
    ++count_;
  }
  /// Item n; throws Error when n is not an index of the list.
  [[nodiscard]] std::int32_t Item(std::int32_t n) const;
  [[nodiscard]] std::int32_t Count() const noexcept { return static_cast<std::int32_t>(count_); }
  /// The items, a view into the list: not of a temporary list, which would be gone before
  /// the view is read (keep the list in a variable first).
  [[nodiscard]] std::span<const std::int32_t> items() const& noexcept {
    if (large_.empty()) return {small_.data(), count_};
    return large_;
  }
  std::span<const std::int32_t> items() const&& = delete;

 private:
  static constexpr std::size_t kSmall = 4;
  std::array<std::int32_t, kSmall> small_{};  // the items while there are at most kSmall
  std::vector<std::int32_t> large_;           // all the items once there are more
  std::size_t count_ = 0;
};

/// Coordinate mode of a layer: plane metres or geographic degrees.
enum class CoordMode : std::int32_t { Plane = 0, Geographic = 1 };

/// The only layer kind: polygons.
inline constexpr std::int32_t kPolygonLayer = 3;

/// How a map draws a layer. Views share style objects: Refresh keeps the same object.
struct LayerStyle {
  std::uint32_t fill_rgba = 0x80B0E0A0;
  std::uint32_t line_rgba = 0x000000FF;
  double line_width_px = 1.0;
};

class Database;

namespace detail {
struct DatabaseImpl;
struct LayerData;
struct FeatureData;
struct MapData;
struct MapEntry;
}  // namespace detail

/// A polygon feature. Its geometry never changes once stored.
class Feature {
 public:
  /// Area in square metres of the polygon's valid form (a self-crossing ring is made valid
  /// first): planar for a plane layer; geodesic on the CGCS2000 ellipsoid (Karney's method)
  /// for a geographic layer, edges being geodesics. 0 for fewer than three distinct points.
  [[nodiscard]] double Area() const;
  [[nodiscard]] std::int32_t Id() const;
  /// The stored rings, snapped to the layer's grid: the exterior ring first, then holes,
  /// each closed (first point repeated at the end).
  [[nodiscard]] std::vector<std::vector<Point>> Rings() const;
  explicit Feature(std::shared_ptr<const detail::FeatureData> data) : data_(std::move(data)) {}

 private:
  friend bool Lend_Measures(const Database& db, const Feature& from, const Feature& to) noexcept;
  friend class MeasuringBudget;
  std::shared_ptr<const detail::FeatureData> data_;
};

/// A polygon layer of an open database.
class Layer {
 public:
  /// The layer's name, as given at creation.
  [[nodiscard]] std::string Name() const;
  /// Display name (any text); stored with the layer.
  void SetDisplayName(std::string_view display_name);
  [[nodiscard]] std::string DisplayName() const;
  /// Coordinate mode; changing it affects polygons stored afterwards.
  void SetCoordMode(std::int32_t mode);  // 0 plane, 1 geographic; others: Error
  [[nodiscard]] std::int32_t CoordModeValue() const;
  /// The plane CRS a plane layer's coordinates are in: CGCS2000 Gauss–Krüger with the
  /// central meridian `central_meridian_deg` (degrees east) in a zone `zone_width_deg` wide,
  /// eastings without the zone number. Stored as the layer's spatial reference: EPSG:4534–
  /// 4554 for 3° zones (central meridians 75°–135°), EPSG:4502–4512 for 6° zones (75°–135°),
  /// undefined for other zones. Geographic layers are CGCS2000 (EPSG:4490) whatever this says.
  void SetGaussKrugerZone(double central_meridian_deg, double zone_width_deg);
  /// Precision scale: stored coordinates are snapped to a grid of 1/scale (scale > 0).
  void SetPrecisionScale(std::int32_t scale);
  [[nodiscard]] std::int32_t PrecisionScale() const;
  /// Positive id, unique within the open database.
  [[nodiscard]] std::int32_t Id() const;

  /// Stores `points` as one polygon feature: `part_counts` gives the number of points of
  /// each part (the first part is the exterior ring, later parts are holes; rings are
  /// closed by the caller, and a ring left open is closed here). Coordinates are snapped to
  /// the layer's grid. Answers the ids of the new features (one id). Throws Error when there
  /// are no part counts, when they do not add up to the number of points or one is below 1,
  /// when a coordinate is not finite, or, in a geographic layer, when a latitude lies
  /// outside -90..90.
  IdList AddPolygon(const PointSeries& points, const IdList& part_counts);

  /// Replaces this layer's polygons by the union of its own and those of layer
  /// `other_layer_id`, computed on this layer's grid by snap rounding (every vertex and
  /// every crossing rounded to the grid, edges routed through the grid cells they pass);
  /// every polygon of the union (holes included) becomes one new feature. A valid polygon
  /// whose envelope meets no other passes through unchanged. `this_layer_id` must be this layer's
  /// id. The two lists come back empty.
  void UnionWith(std::int32_t this_layer_id, std::int32_t other_layer_id, IdList& list_a,
                 IdList& list_b);

  /// Replaces this layer's polygons by the part of their union that lies outside every
  /// polygon of layer `other_layer_id`, computed on this layer's grid by GEOS's overlay
  /// snap-rounded to it (invalid polygons taken in their valid forms); every polygon of the
  /// result (holes included) becomes one new feature. Throws Error when there is no such
  /// layer or it is this one.
  void SubtractLayer(std::int32_t other_layer_id);

  /// Ids of the layer's features of the given kind (kPolygonLayer), in storage order.
  [[nodiscard]] IdList FeatureIds(std::int32_t kind) const;

  explicit Layer(std::shared_ptr<detail::LayerData> data) : data_(std::move(data)) {}

 private:
  std::shared_ptr<detail::LayerData> data_;
};

/// The layers of an open database, by name.
class LayerSet {
 public:
  /// Deletes the layer of that name with its features; nothing happens when there is none.
  void Delete(std::string_view name);
  /// Creates an empty layer (plane, display name = name). `target` must be 1 (this
  /// database), `kind` kPolygonLayer, `precision_scale` positive. The name is any text
  /// except: empty, holding NUL, beginning (in any ASCII case) with gpkg_, rtree_, sqlite_
  /// or mapengine_, or equal but for ASCII case to another layer's or to another table of
  /// the file, because it is the name of the layer's table in the file. Throws Error when a
  /// layer of that name exists or an argument is out of range. Answers the new layer.
  Layer Create(std::int32_t target, const std::string& name, std::int32_t precision_scale,
               std::int32_t kind);
  /// Throws what Create with these arguments would throw now, and creates nothing.
  void CheckCreate(std::int32_t target, const std::string& name, std::int32_t precision_scale,
                   std::int32_t kind) const;

  explicit LayerSet(Database& db) : db_(&db) {}

 private:
  Database* db_;
};

/// The spatial database control: one open instance of a workspace file.
class Database {
 public:
  Database();
  ~Database();  // closes the database, writing changes back
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  /// Opens the workspace file `path` (closing the open one first) and writes its absolute
  /// path back into `path`. False, and nothing open, when the file is missing, is not a
  /// workspace, or is damaged (checked in full before anything is read); the reason is kept
  /// for LastOpenFailure(). A file that cannot be written opens all the same; what changes
  /// in it is dropped at Close. Throws only what closing the open database throws.
  bool Open(std::string& path);
  /// Writes changed layers back in one transaction and closes; nothing when not open. Each
  /// changed or deleted layer replaces what the file holds under its name (of two instances
  /// of one file, the one that closes last wins for the layers both changed); the other
  /// layers of the file stay as they are. When the write-back fails the database is closed
  /// all the same, the file keeps what it held, and Error says why.
  void Close();
  [[nodiscard]] bool IsOpen() const noexcept;

  /// Why the last Open answered false ("" after a successful one).
  [[nodiscard]] std::string LastOpenFailure() const;
  /// Whether the last failed Open found the file missing, not a workspace, or damaged (what
  /// a fresh workspace mends), as against a cause outside the file: access refused, an I/O
  /// error, another writer holding it.
  [[nodiscard]] bool LastOpenFoundFileUnsound() const;

  /// Non-zero handle naming this open database within its thread (see FromHandle).
  [[nodiscard]] std::int32_t Handle() const;
  /// The attribute file: the database file itself, absolute path.
  [[nodiscard]] std::string AttributeFile() const;
  /// The database file's directory with a trailing separator, and its base name without
  /// extension: the owner file written while the database is open is
  /// TempDirectory() + "~$" + TempBaseName() + ".mdb".
  [[nodiscard]] std::string TempDirectory() const;
  [[nodiscard]] std::string TempBaseName() const;

  [[nodiscard]] LayerSet Layers();
  /// The layer of that name; throws Error when there is none.
  [[nodiscard]] Layer GetLayer(std::string_view name);
  [[nodiscard]] std::vector<std::string> LayerNames() const;
  /// The feature of that id; throws Error when there is none.
  [[nodiscard]] Feature GetFeature(std::int32_t id);

  /// How many layer and feature ids the working set has handed out since it was opened.
  struct IdsHandedOut {
    std::uint64_t layers = 0;
    std::uint64_t features = 0;
  };
  [[nodiscard]] IdsHandedOut IdsHandedOutSoFar() const;
  /// Hands out ids as creating `layers` layers and `features` features would, creating
  /// nothing: for steps left out whose only effect that stays is the ids they took, so that
  /// every later layer and feature gets the id it would have got.
  void HandOutIds(std::uint64_t layers, std::uint64_t features);

  /// The ordered layer names shown by the stored map `name`, if the database holds it.
  [[nodiscard]] std::optional<std::vector<std::string>> StoredMap(std::string_view name) const;

  /// The open database of this thread with that handle, or nullptr.
  static Database* FromHandle(std::int32_t handle) noexcept;

  /// Writes a fresh workspace file at `path` (replacing none: an existing file is an
  /// Error), holding the stored map `map_name` that shows the layer `layer_name`.
  static void CreateWorkspace(const std::string& path, std::string_view map_name,
                              std::string_view layer_name);

  /// Internal state; not part of the interface.
  detail::DatabaseImpl& impl() const;

 private:
  std::unique_ptr<detail::DatabaseImpl> impl_;
};

/// A layer's place in a map control: its style and position.
class MapLayerView {
 public:
  [[nodiscard]] std::shared_ptr<LayerStyle> Style() const;
  void SetStyle(std::shared_ptr<LayerStyle> style);
  /// 0-based position in the map's layer list.
  [[nodiscard]] std::int32_t Position() const;
  [[nodiscard]] std::string LayerName() const;

  MapLayerView(std::shared_ptr<detail::MapData> map, std::shared_ptr<detail::MapEntry> entry)
      : map_(std::move(map)), entry_(std::move(entry)) {}

 private:
  std::shared_ptr<detail::MapData> map_;
  std::shared_ptr<detail::MapEntry> entry_;
};

/// The ordered layer list of a map control.
class MapLayerList {
 public:
  /// Moves the entry at position `from` to position `to` (0-based); the others keep their
  /// order. Throws Error when either is not a position of the list.
  void Move(std::int32_t from, std::int16_t to);
  [[nodiscard]] std::int32_t Count() const;
  [[nodiscard]] std::string LayerName(std::int32_t position) const;

  explicit MapLayerList(std::shared_ptr<detail::MapData> map) : map_(std::move(map)) {}

 private:
  std::shared_ptr<detail::MapData> map_;
};

/// The editable entries of a map control.
class LayerConfigs {
 public:
  /// Removes the entry that names `layer_name`; nothing when there is none.
  void Drop(std::string_view layer_name);
  /// Appends an entry naming `layer_name` with a new default style.
  void Add(std::string_view layer_name);

  explicit LayerConfigs(std::shared_ptr<detail::MapData> map) : map_(std::move(map)) {}

 private:
  std::shared_ptr<detail::MapData> map_;
};

/// The map control: shows the layers of an attached database in order. Entries name their
/// layer; deleting a layer leaves its entries, and a new layer of that name shows there.
class CompoundMap {
 public:
  CompoundMap();
  ~CompoundMap();

  /// Attaches the open database of this thread with that handle (Database::Handle).
  void Attach(std::int32_t handle);
  /// Loads the entries of the stored map `name` from the attached database, replacing the
  /// control's entries. False, entries unchanged, when the database holds no such map.
  /// Never writes the stored map back.
  bool OpenMap(std::string_view name);
  /// Display settings and the redraw request: accepted, no further effect here.
  void SetDisplayFlag(std::int32_t property, bool value);
  void Redraw();

  /// The view of layer `layer_name`; throws Error when the control shows no such layer.
  [[nodiscard]] MapLayerView View(std::string_view layer_name) const;
  /// Whether exactly one entry shows layer `layer_name` and no view of it is held.
  [[nodiscard]] bool ShowsOnceUnheld(std::string_view layer_name) const;
  [[nodiscard]] MapLayerList Layers() const;
  [[nodiscard]] LayerConfigs Configs() const;
  /// The handle given to the last Attach (0 before any).
  [[nodiscard]] std::int32_t AttachedHandle() const;

 private:
  std::shared_ptr<detail::MapData> map_;
};

/// Gauss–Krüger projector on CGCS2000 (Krüger series for transverse Mercator, via
/// GeographicLib): scale 1 on the central meridian, false easting 500 000 m, false northing
/// 0, and the zone number written in front of Y: Y = n × 1 000 000 + easting.
class GaussKrugerProjector {
 public:
  /// Coordinate system; 107 (CGCS2000) is the only one, others throw Error.
  void SetCoordinateSystem(std::int32_t code);
  /// Selects the zone from a longitude L (degrees) and a zone width w (degrees):
  /// w = 6: n = floor(L/6) + 1, central meridian 6n − 3; w = 3: n = floor((L + 1.5)/3),
  /// central meridian 3n; w = 1.5: n = floor((L + 0.75)/1.5), central meridian 1.5n; any
  /// other w: n = floor(L/w + 0.5), central meridian n·w (w = 0: Error). `numbering`
  /// must be 4000 (zone number in front of Y).
  void SetupZone(std::int32_t numbering, double longitude, double zone_width_deg);

  void SetLongitude(double deg) noexcept { longitude_ = deg; }
  void SetLatitude(double deg) noexcept { latitude_ = deg; }
  void SetX(double northing_m) noexcept { x_ = northing_m; }
  void SetY(double y_m) noexcept { y_ = y_m; }
  [[nodiscard]] double Longitude() const noexcept { return longitude_; }
  [[nodiscard]] double Latitude() const noexcept { return latitude_; }
  [[nodiscard]] double X() const noexcept { return x_; }
  [[nodiscard]] double Y() const noexcept { return y_; }
  [[nodiscard]] std::int32_t Zone() const noexcept { return zone_; }
  [[nodiscard]] double CentralMeridian() const noexcept { return central_meridian_; }

  /// Longitude, latitude → X, Y in the selected zone. Throws Error before
  /// SetCoordinateSystem and SetupZone, and for a latitude outside -90..90.
  void Forward();
  /// X, Y → longitude, latitude, removing the selected zone's n × 1 000 000 from Y; the
  /// longitude is given about the central meridian, not folded into -180..180. Throws
  /// Error as Forward does.
  void Inverse();

 private:
  bool coordinate_system_set_ = false;
  bool zone_set_ = false;
  std::int32_t zone_ = 0;
  double central_meridian_ = 0;
  double longitude_ = 0, latitude_ = 0, x_ = 0, y_ = 0;
};

}  // namespace mapengine
