// cli/serve_api.h: the JSON API of `quorvantis serve`, one function per endpoint. Each takes
// the request's body and parameters and answers a status, a media type and a body; none
// touches the network or a client-given path, so each can be called on its own.
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace qvcli {

/// When a request's time is up: lines not yet started when it passes are not computed.
struct Deadline {
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::time_point::max();
  [[nodiscard]] bool Passed() const { return std::chrono::steady_clock::now() >= end; }
};

/// A file sent with a request, held in memory. `name` is the client's file name, used only
/// for its extension.
struct Upload {
  std::string name;
  std::string content_type;
  std::string content;
};

/// What an endpoint is given.
struct ApiRequest {
  std::string body;
  std::string content_type;                   ///< without parameters, lower case
  std::map<std::string, std::string> params;  ///< the query string's
  std::vector<Upload> uploads;                ///< multipart form files
  Deadline deadline;
  double time_limit_s = 0;  ///< the limit behind `deadline`, for the message
};

/// What an endpoint answers.
struct ApiAnswer {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::string download_name;  ///< when set, sent as an attachment of that name
};

/// Sets the process-wide message handler so that a message shown while an endpoint works
/// becomes a warning of that endpoint's answer; others still go to standard error. Called
/// once, before the server starts.
void Install_Message_Collector();

/// A JSON error: {"error": message, "status": status}.
[[nodiscard]] ApiAnswer Json_Error(int status, const std::string& message);

/// The query parameter `name`; empty when not given.
[[nodiscard]] std::string Param(const ApiRequest& request, const std::string& name);
/// Whether the query parameter `name` is "1" or "true".
[[nodiscard]] bool Flag(const ApiRequest& request, const std::string& name);
/// Whether the body is a table (text/csv, text/tab-separated-values) rather than lines.
[[nodiscard]] bool Is_Table(const ApiRequest& request);

/// While it lives, the messages shown on this thread go into `into` (see
/// Install_Message_Collector), not to standard error.
class CollectMessages {
 public:
  explicit CollectMessages(std::vector<std::string>& into);
  ~CollectMessages();
  CollectMessages(const CollectMessages&) = delete;
  CollectMessages& operator=(const CollectMessages&) = delete;

 private:
  std::vector<std::string>* previous_;
};

/// The lines of a text body as `quorvantis area` reads standard input: split at "\n", a
/// trailing "\r" removed, no line after a final line break.
[[nodiscard]] std::vector<std::string> Body_Lines(const std::string& body);

/// POST /api/area: coordinate strings, one per line (text/plain), or a table (text/csv or
/// text/tab-separated-values, with a header; `id_column` and `coor_column` as --id-column
/// and --coor-column); answers what `quorvantis area --json` (with --csv) writes for them,
/// one record per line (application/x-ndjson); `true_area=1` adds what --true-area adds.
/// /api/region and /api/overlaps read tables alike, their "line" the line a record begins on. 200
/// when every line was measured, 422 when some failed (each failure is its line's record), 400 for
/// a body without lines, 503 when the time limit ran out.
[[nodiscard]] ApiAnswer Api_Area(const ApiRequest& request);

/// POST /api/region: coordinate strings, one per line; answers a GeoJSON FeatureCollection,
/// one Feature per line: the net geometry in longitude and latitude (CGCS2000), and as
/// properties the three areas, the CRS, the blocks, the net geometry in the region's plane
/// and the warnings with the block, point and field they concern; a line that fails is a
/// Feature without geometry and with its error; a table's record (text/csv) also has its
/// coordinate string, coor_str. Status as for Api_Area. `format=gpkg` answers a GeoPackage
/// instead.
[[nodiscard]] ApiAnswer Api_Region(const ApiRequest& request);

/// POST /api/sheet: one coordinate string; answers its sheet as SVG (`format=svg`, the
/// default), PDF (`format=pdf`) or PNG (`format=png`); `title` sets the first caption line.
/// 422 with the error when the string fails.
[[nodiscard]] ApiAnswer Api_Sheet(const ApiRequest& request);

/// POST /api/encode: one uploaded file (GeoPackage, zipped shapefile, GeoJSON or DXF), as a
/// multipart form's file or as the body with `name=FILE.EXT`; answers its coordinate strings
/// as `quorvantis encode` writes them: {"strings": [...], "features": [{layer, fid, name,
/// (id,) coor_str or error}], "failures": N}, 200 when every feature was written, 422 when
/// some failed or the file cannot be read (then a JSON error), 415 for another type of file.
[[nodiscard]] ApiAnswer Api_Encode(const ApiRequest& request);

/// POST /api/overlaps: coordinate strings, one per line; answers their overlaps with the
/// registry loaded at start and with each other, as `quorvantis overlaps` finds them: a
/// GeoJSON FeatureCollection, one Feature per overlap, by line, the shared area in longitude
/// and latitude (CGCS2000) and as properties line, with ("registry" or "line"), id (the
/// registry entry's name, or the other line's number), registry_line, area_m2 (on the
/// ellipsoid), first_share and second_share (of the line's region, of the other's); and
/// "failures", each line or registry entry that could not take part, with its error. 200,
/// or 422 when something failed; blank lines are no region and are passed over.
[[nodiscard]] ApiAnswer Api_Overlaps(const ApiRequest& request);

}  // namespace qvcli
