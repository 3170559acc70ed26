// cli/serve_adapters.h: where `quorvantis serve` meets the code of the other commands. Each
// endpoint's work that belongs to another command goes through one function here, so that
// the server answers exactly what that command answers.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quorvantis/batch.h"
#include "quorvantis/overlaps.h"
#include "quorvantis/region.h"
#include "records.h"
#include "serve_api.h"

namespace qvcli {

/// One record of `quorvantis area --json`, without its line break: line (and id), area_km2
/// (and with the area on the ellipsoid true_area_km2, difference_m2, difference_ppm) or error.
[[nodiscard]] std::string Area_Record_Json(const quorvantis::BatchResult& result, long line_number,
                                           const std::optional<std::string>& id);

/// The coordinate strings of a request, each with the input line it begins on (and its
/// identifier), and why a record cannot be used (empty when it can).
struct BodyRecords {
  std::vector<std::string> texts;
  std::vector<RecordMeta> meta;
  std::vector<std::string> problems;
};

/// A table (CSV or tab-separated, with a header) read into coordinate strings, as
/// `quorvantis area --csv` reads it; `id_column` and `coor_column` of the request's query
/// name the columns as --id-column and --coor-column do. Empty, with `answer` set to the
/// error (400), when the header cannot be used.
[[nodiscard]] std::optional<BodyRecords> Records_From_Csv(const ApiRequest& request,
                                                          ApiAnswer& answer);

enum class SheetFormat { Svg, Pdf, Png };

/// The sheet of `region`, as `quorvantis report` draws it, in `format`, in memory.
/// `title` empty keeps the default first caption line. Throws std::runtime_error when the
/// drawing fails.
[[nodiscard]] std::string Sheet_Document(const quorvantis::Region& region, SheetFormat format,
                                         const std::string& title);

/// The regions of the request's body (its lines, or with text/csv its table) as a
/// GeoPackage, as `quorvantis export -o FILE.gpkg` writes them: 200 with the file when every
/// record is a region, else 422 with the command's error lines.
[[nodiscard]] ApiAnswer Regions_GeoPackage(const ApiRequest& request);

/// The coordinate strings of an uploaded file, as `quorvantis encode` reads it; `layer`,
/// `id_field`, `zone`, `width` and `geographic` of the request's query as its options.
/// 415 for a file whose name is of no type read here.
[[nodiscard]] ApiAnswer Encode_Upload(const Upload& upload, const ApiRequest& request);

/// Loads the registry `--registry` names, once, before the server starts, as `quorvantis
/// overlaps` reads a registry file; answers the error (empty when loaded): the file cannot be
/// read, or a line of it cannot be taken as a region (every overlap check would then be
/// incomplete).
[[nodiscard]] std::string Load_Registry(const std::string& path);

/// What the overlap check found for the posted lines, each overlap with its shape.
struct LineOverlaps {
  /// The lines against the registry: `first` indexes the lines, `second` the registry;
  /// its failures are the lines' (new_region) and the registry's that took no part.
  quorvantis::OverlapResult registry;
  /// The lines among themselves, first < second (indexes of the lines).
  quorvantis::OverlapResult lines;
};

/// The overlaps of `lines` with the loaded registry (none without one) and with each other,
/// as `quorvantis overlaps` finds them.
[[nodiscard]] LineOverlaps Overlaps_Of(const std::vector<std::string>& lines);

/// Registry entry `index` as `quorvantis overlaps` names it (its identifier, else "line N"),
/// and its line in the file.
[[nodiscard]] std::string Registry_Name(std::size_t index);
[[nodiscard]] long Registry_Line(std::size_t index);

}  // namespace qvcli
