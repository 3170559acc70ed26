// storage.h: the workspace file — a GeoPackage whose feature tables are the layers, plus
// the engine's own attribute tables (layer settings, stored maps).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "detail.h"

namespace mapengine::detail {

/// Spatial reference ids of the layers' geometries.
inline constexpr std::int32_t kPlaneSrsId = -1;         // undefined cartesian
inline constexpr std::int32_t kGeographicSrsId = 4490;  // CGCS2000

/// The spatial reference id of CGCS2000 Gauss–Krüger coordinates with central meridian
/// `central_meridian_deg` in a zone `zone_width_deg` wide: EPSG:4534 + (CM − 75°) / 3° for 3°
/// zones and EPSG:4502 + (CM − 75°) / 6° for 6° zones, with central meridians from 75° to
/// 135°; kPlaneSrsId for any other.
[[nodiscard]] std::int32_t Gauss_Kruger_Srs_Id(double central_meridian_deg,
                                               double zone_width_deg) noexcept;

/// Why `name` cannot be a layer name (empty text when it can): empty, holding a NUL
/// character, or taking a name reserved by the file's own tables.
[[nodiscard]] std::string Layer_Name_Problem(std::string_view name);

/// Registers on `connection` the SQL functions that other tools' spatial-index triggers call
/// (ST_IsEmpty, ST_MinX, ST_MaxX, ST_MinY, ST_MaxY).
void Register_Sql_Functions(const Connection& connection);

/// Writes a fresh workspace at `path`: schema, the stored map `map_name` showing
/// `layer_name`, and that layer, empty. Built under a temporary name and renamed into place,
/// so no half-written workspace is ever seen at `path`.
void Create_Workspace_File(const std::string& path, std::string_view map_name,
                           std::string_view layer_name);

/// Checks that the open connection of `db` is an undamaged workspace and loads its layers
/// and stored maps into `db`, inside the caller's read transaction. Throws Error with the
/// reason otherwise; `db` is then left partly filled and must be discarded.
void Load_Workspace(DatabaseImpl& db);

/// Writes the layers that changed since the file was read back in one transaction: deleted
/// layers' tables are dropped, changed ones emptied and refilled (indexes that other tools
/// made on them are kept). Throws Error after rolling back.
void Write_Back(DatabaseImpl& db);

}  // namespace mapengine::detail
