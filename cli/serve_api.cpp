// cli/serve_api.cpp: the endpoints of `quorvantis serve`.
#include "serve_api.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <utility>

#include "quorvantis/areaclass.h"
#include "quorvantis/batch.h"
#include "quorvantis/overlaps.h"
#include "quorvantis/region.h"
#include "quorvantis/value_checks.h"
#include "serve_adapters.h"

namespace qvcli {
namespace {

using nlohmann::json;

// Compact output with UTF-8 left unescaped. The replace handler turns invalid bytes into U+FFFD
// instead of throwing, which matters because text from the request body is echoed in answers and
// error messages.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The areaclass of the calling worker thread: each keeps its own workspace, as the workers
// of `quorvantis area --jobs` do, for as long as the thread lives.
quorvantis::areaclass& Thread_Service() {
  // Built at a thread's first call. The reference must stay on the thread that asked for it, since
  // another thread has a workspace of its own.
  thread_local quorvantis::areaclass service;
  return service;
}

// Messages shown while a region is described on this thread go here when set.
thread_local std::vector<std::string>* t_messages = nullptr;

// `done` counts finished lines out of `total`. The limit is printed with %g, so 30.0 reads "30"
// and 2.5 reads "2.5".
ApiAnswer Time_Up(const ApiRequest& request, std::size_t done, std::size_t total) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", request.time_limit_s);
  return Json_Error(503, std::string("the request's time limit of ") + limit + " s ran out after " +
                             std::to_string(done) + " of " + std::to_string(total) +
                             " lines; send fewer lines per request");
}

// The coordinate strings of a request: its lines, or its table's records.
std::optional<BodyRecords> Request_Records(const ApiRequest& request, ApiAnswer& answer) {
  // The three vectors run in parallel: index i in texts, meta and problems is the same record, and
  // every endpoint relies on that to get from a result back to its line.
  BodyRecords records;
  if (Is_Table(request)) {
    std::optional<BodyRecords> table = Records_From_Csv(request, answer);
    if (!table) return std::nullopt;
    records = std::move(*table);
  } else {
    records.texts = Body_Lines(request.body);
    for (std::size_t i = 0; i < records.texts.size(); ++i) {
      records.meta.push_back(RecordMeta{static_cast<long>(i) + 1, std::nullopt});
    }
    // One empty string per line means "usable"; callers index problems without checking its size.
    records.problems.resize(records.texts.size());
  }
  // Only a request without any record is refused here. A body of a single line break still yields
  // one blank line and goes on to fail as a record.
  if (records.texts.empty()) {
    answer = Json_Error(400, "no coordinate string in the request: send one per line");
    return std::nullopt;
  }
  return records;
}

json Crs_Json(const quorvantis::Crs& crs) {
  // An EPSG code of 0 means there is none and is written as null, so that no client takes 0 for a
  // code.
  return {
      {"epsg", crs.epsg == 0 ? json() : json(crs.epsg)}, {"name", crs.name}, {"proj", crs.proj}};
}

json Plane_Ring(const std::vector<quorvantis::PlanePoint>& ring) {
  json out = json::array();
  for (const quorvantis::PlanePoint& p : ring) out.push_back({p.easting_m, p.northing_m});
  return out;
}

// Nesting follows GeoJSON: polygons, then rings, then points with longitude before latitude.
// Without polygons the result is a MultiPolygon with empty coordinates, not null.
json Geo_Multipolygon(const std::vector<quorvantis::GeoPolygon>& polygons) {
  json coordinates = json::array();
  for (const quorvantis::GeoPolygon& polygon : polygons) {
    json rings = json::array();
    for (const std::vector<quorvantis::GeoPoint>& ring : polygon) {
      json points = json::array();
      for (const quorvantis::GeoPoint& p : ring)
        points.push_back({p.longitude_deg, p.latitude_deg});
      rings.push_back(std::move(points));
    }
    coordinates.push_back(std::move(rings));
  }
  return {{"type", "MultiPolygon"}, {"coordinates", std::move(coordinates)}};
}

// Gives each block twice over: `points` holds the numbers and coordinates as the region lists
// them, `plane` the corners as easting and northing. Point numbers and both coordinate lists are
// indexed by corner, so they must be at least as long as `corners`. Blocks count from 1, and a
// block without a sign gets null.
json Blocks_Json(const quorvantis::Region& region) {
  json blocks = json::array();
  for (std::size_t i = 0; i < region.blocks.size(); ++i) {
    const quorvantis::RegionBlockView& block = region.blocks[i];
    json points = json::array();
    for (std::size_t k = 0; k < block.corners.size(); ++k) {
      points.push_back({{"number", block.point_numbers[k]},
                        {"first", block.first_coordinates[k]},
                        {"second", block.second_coordinates[k]}});
    }
    blocks.push_back({{"block", i + 1},
                      {"sign", block.sign ? json(*block.sign) : json()},
                      {"excluded", block.excluded},
                      {"closed", block.closed},
                      {"points", std::move(points)},
                      {"plane", Plane_Ring(block.corners)}});
  }
  return blocks;
}

// The warnings of a region, each with the block, point and field it concerns where it
// concerns one: impossible values first (by block, point and field), then where the
// registry's area and the net geometry part, then the messages shown while measuring.
json Warnings_Json(const quorvantis::Region& region,
                   const std::vector<quorvantis::ValueProblem>& problems,
                   const std::vector<std::string>& messages) {
  // Compiled once and shared by the worker threads, which only read it. A warning beginning "block
  // 12 " yields block 12; one that names no block at its start keeps null.
  static const std::regex kBlockFirst("^block ([0-9]+) ");
  json warnings = json::array();
  for (const quorvantis::ValueProblem& p : problems) {
    warnings.push_back({{"kind", "value"},
                        {"block", p.block},
                        {"point", p.point},
                        {"field", p.field},
                        {"message", p.message}});
  }
  for (const std::string& text : region.warnings) {
    std::smatch match;
    json block;
    if (std::regex_search(text, match, kBlockFirst)) block = std::stoi(match[1].str());
    warnings.push_back({{"kind", "geometry"},
                        {"block", block},
                        {"point", json()},
                        {"field", json()},
                        {"message", text}});
  }
  for (const std::string& text : messages) {
    warnings.push_back({{"kind", "message"},
                        {"block", json()},
                        {"point", json()},
                        {"field", json()},
                        {"message", text}});
  }
  return warnings;
}

// Turns one record into one Feature and reports failures inside it: a std::exception becomes
// `properties.error` with a null geometry. Api_Region looks for that key to choose its status, so
// a successful Feature must not carry it.
json Region_Feature(const std::string& line, const RecordMeta& meta, const std::string& problem) {
  std::vector<std::string> messages;
  // From here to the end of the function, messages raised on this thread land in `messages`, which
  // is declared first so that it outlives the collector.
  const CollectMessages collecting(messages);
  json properties = {{"line", meta.line}};
  if (meta.id) properties["id"] = *meta.id;
  try {
    // Thrown rather than returned, so that an unusable record takes the same way out as the other
    // failures, through the handler below.
    if (!problem.empty()) throw std::runtime_error(problem);
    // A region with values no region can have is not drawn: its warnings name them.
    const std::u16string coor_str = quorvantis::from_utf8(line);
    const std::vector<quorvantis::ValueProblem> problems =
        quorvantis::check_region_values(coor_str);
    if (!problems.empty()) {
      // Stored before the call that throws, because the handler keeps warnings that are already
      // there.
      properties["warnings"] = Warnings_Json({}, problems, {});
      quorvantis::require_region_values(coor_str);  // throws, in its words
    }
    // Text `quorvantis area` does not take for a region (blank, cut short, a first block of
    // fewer than three points) fails with that error here too and is not drawn; what
    // describing it shows, where it can be described, stays with it as its warnings.
    std::string not_a_region;
    // Caught on its own so that the region can still be described for its warnings after this
    // check has failed.
    try {
      quorvantis::check_coor_str(coor_str);
    } catch (const std::exception& e) {
      not_a_region = e.what();
    }
    if (!not_a_region.empty()) {
      json warnings = json::array();
      try {
        // `messages` is passed by reference and read only once describe_region has returned, so
        // what it showed is included.
        warnings =
            Warnings_Json(quorvantis::describe_region(Thread_Service(), coor_str), {}, messages);
      } catch (const std::exception&) {
        // Describing failed as well: its own error is dropped in favour of `not_a_region`, but the
        // messages shown up to that point are kept.
        warnings = Warnings_Json({}, {}, messages);
      }
      properties["error"] = not_a_region;
      properties["warnings"] = std::move(warnings);
      return {{"type", "Feature"}, {"geometry", json()}, {"properties", std::move(properties)}};
    }
    quorvantis::Region region = quorvantis::describe_region(Thread_Service(), coor_str);
    json net_plane = json::array();
    for (const quorvantis::PlanePolygon& polygon : region.net) {
      json rings = json::array();
      for (const auto& ring : polygon) rings.push_back(Plane_Ring(ring));
      net_plane.push_back(std::move(rings));
    }
    properties["registry_km2"] = region.registry_km2;
    properties["true_km2"] = region.true_km2;
    properties["net_km2"] = region.net_km2;
    properties["geographic_input"] = region.geographic_input;
    properties["zone"] = region.zone;
    properties["zone_width_deg"] = region.zone_width_deg;
    properties["central_meridian_deg"] = region.central_meridian_deg;
    properties["crs"] = Crs_Json(region.crs);
    properties["plane_crs"] = Crs_Json(region.plane_crs);
    properties["blocks"] = Blocks_Json(region);
    properties["net_plane"] = std::move(net_plane);
    properties["warnings"] = Warnings_Json(region, problems, messages);
    // The elements are evaluated in order, so the geometry is made before `properties` is moved
    // from. If to_geographic throws, the handler still finds the properties intact.
    return {{"type", "Feature"},
            {"geometry", Geo_Multipolygon(quorvantis::to_geographic(region, region.net))},
            {"properties", std::move(properties)}};
  } catch (const std::exception& e) {
    properties["error"] = e.what();
    // Fills the key only where nothing was stored, so clients find an array in failed Features too
    // and the value warnings are not overwritten.
    if (!properties.contains("warnings")) properties["warnings"] = json::array();
    return {{"type", "Feature"}, {"geometry", json()}, {"properties", std::move(properties)}};
  }
}

}  // namespace

// Remembers the collector that was active, so scopes can nest; the destructor puts it back. The
// object must be destroyed on the thread that created it, and `into` must outlive it.
CollectMessages::CollectMessages(std::vector<std::string>& into) : previous_(t_messages) {
  t_messages = &into;
}

CollectMessages::~CollectMessages() { t_messages = previous_; }

// A missing parameter and an empty one look the same to callers, which take both as the default.
std::string Param(const ApiRequest& request, const std::string& name) {
  const auto it = request.params.find(name);
  return it == request.params.end() ? std::string() : it->second;
}

// Only the exact texts "1" and "true" switch a flag on; "yes" or "True" leave it off.
bool Flag(const ApiRequest& request, const std::string& name) {
  const std::string value = Param(request, name);
  return value == "1" || value == "true";
}

bool Is_Table(const ApiRequest& request) {
  return request.content_type == "text/csv" || request.content_type == "text/tab-separated-values";
}

// The handler looks at the pointer of the thread it runs on, so a message reaches a collector only
// if it is raised on that collector's thread. Without one it goes to stderr, written in one call
// to keep the line whole among several threads.
void Install_Message_Collector() {
  quorvantis::set_message_handler([](const std::u16string& message) {
    if (t_messages != nullptr) {
      t_messages->push_back(quorvantis::to_utf8(message));
      return;
    }
    const std::string text = "quorvantis serve: warning: " + quorvantis::to_utf8(message) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  });
}

ApiAnswer Json_Error(int status, const std::string& message) {
  ApiAnswer answer;
  answer.status = status;
  answer.body = Dump({{"error", message}, {"status", status}});
  return answer;
}

// "a\r\n\nb\n" gives "a", "" and "b": one carriage return before the break is dropped, inner blank
// lines stay, and a final break adds no line. An empty body gives none.
std::vector<std::string> Body_Lines(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

ApiAnswer Api_Area(const ApiRequest& request) {
  ApiAnswer answer;
  std::optional<BodyRecords> records = Request_Records(request, answer);
  if (!records) return answer;
  const std::size_t total = records->texts.size();
  quorvantis::BatchOptions options;
  options.threads = 0;  // the request's own worker computes its lines
  options.true_area = Flag(request, "true_area");
  options.strict = true;  // as `quorvantis area` checks its lines: no area of 0 for non-regions
  options.on_message = [](std::size_t, const std::u16string&) {};  // kept with the line
  quorvantis::BatchRunner runner(std::move(options));
  std::size_t done = 0;
  long failures = 0;
  // The callback uses this function's locals by reference, so they must live until finish() is
  // done. The texts are moved out here, which is why `total` was taken before.
  runner.start(std::move(records->texts), [&](quorvantis::BatchResult&& result) {
    // A record that cannot be used fails with its reason, as the command writes it.
    if (const std::string& problem = records->problems[result.index]; !problem.empty()) {
      // Clearing the areas matters beyond the output: a missing km2 is what counts as a failure
      // below.
      result.km2.reset();
      result.true_km2.reset();
      result.error = problem;
    }
    const RecordMeta& meta = records->meta[result.index];
    answer.body += Area_Record_Json(result, meta.line, meta.id);
    answer.body += '\n';
    if (!result.km2) ++failures;
    ++done;
  });
  // Computes on this thread with its own workspace, going on while the predicate holds. A deadline
  // that passes stops the run with `done` short of `total`.
  runner.finish(&Thread_Service(), [&request] { return !request.deadline.Passed(); });
  // The records gathered so far are discarded for the 503. If the last line was finished in time,
  // the full answer goes out even when the deadline has passed since.
  if (done < total) return Time_Up(request, done, total);
  answer.status = failures == 0 ? 200 : 422;
  answer.content_type = "application/x-ndjson";
  return answer;
}

ApiAnswer Api_Region(const ApiRequest& request) {
  const std::string format = Param(request, "format");
  if (!format.empty() && format != "geojson" && format != "gpkg") {
    return Json_Error(400, "format must be geojson or gpkg, not \"" + format + "\"");
  }
  ApiAnswer answer;
  std::optional<BodyRecords> records = Request_Records(request, answer);
  if (!records) return answer;
  // The records were read first so that an unusable header or an empty body gets the same 400 in
  // both formats; the GeoPackage is then made from the request itself.
  if (format == "gpkg") return Regions_GeoPackage(request);
  json features = json::array();
  bool failed = false;
  for (std::size_t i = 0; i < records->texts.size(); ++i) {
    // Checked between lines, so a region under way is finished first, and `i` is the number of
    // lines done.
    if (request.deadline.Passed()) return Time_Up(request, i, records->texts.size());
    json feature = Region_Feature(records->texts[i], records->meta[i], records->problems[i]);
    // One failed record does not end the loop: the others are still described, and the 422 carries
    // all the Features.
    failed = failed || feature["properties"].contains("error");
    // A table's record gives its coordinate string back: the client has only the table,
    // and asks for a record's sheet by its string.
    if (Is_Table(request)) feature["properties"]["coor_str"] = records->texts[i];
    features.push_back(std::move(feature));
  }
  answer.status = failed ? 422 : 200;
  answer.content_type = "application/geo+json";
  answer.body = Dump({{"type", "FeatureCollection"}, {"features", std::move(features)}});
  return answer;
}

ApiAnswer Api_Sheet(const ApiRequest& request) {
  const std::vector<std::string> lines = Body_Lines(request.body);
  // A final line break is fine, but a blank line after the string makes two lines and is refused.
  if (lines.size() != 1) {
    return Json_Error(400, "a sheet is of one coordinate string: the request holds " +
                               std::to_string(lines.size()) + " lines");
  }
  const std::string format = Param(request, "format");
  SheetFormat sheet = SheetFormat::Svg;
  ApiAnswer answer;
  if (format.empty() || format == "svg") {
    answer.content_type = "image/svg+xml";
  } else if (format == "pdf") {
    sheet = SheetFormat::Pdf;
    answer.content_type = "application/pdf";
    answer.download_name = "sheet.pdf";
  } else if (format == "png") {
    sheet = SheetFormat::Png;
    answer.content_type = "image/png";
  } else {
    return Json_Error(400, "format must be svg, pdf or png, not \"" + format + "\"");
  }
  std::vector<std::string> messages;
  const CollectMessages collecting(messages);
  quorvantis::Region region;
  try {
    const std::u16string coor_str = quorvantis::from_utf8(lines.front());
    quorvantis::require_region_values(coor_str);  // no sheet of an impossible region
    region = quorvantis::describe_region(Thread_Service(), coor_str);
  } catch (const std::exception& e) {
    return Json_Error(422, e.what());
  }
  // Outside the try on purpose: a drawing failure is not the input's fault, so its exception
  // passes to the caller instead of becoming a 422.
  answer.body = Sheet_Document(region, sheet, Param(request, "title"));
  return answer;
}

ApiAnswer Api_Encode(const ApiRequest& request) {
  if (request.uploads.size() > 1) {
    return Json_Error(400, "send one file at a time: the request holds " +
                               std::to_string(request.uploads.size()));
  }
  if (request.uploads.size() == 1) return Encode_Upload(request.uploads.front(), request);
  const std::string name = Param(request, "name");
  // The plain-body form needs a name because the file's type is told from it.
  if (name.empty() || request.body.empty()) {
    return Json_Error(400,
                      "send one file: a multipart form's file, or the body with name=FILE.EXT");
  }
  return Encode_Upload(Upload{name, request.content_type, request.body}, request);
}

ApiAnswer Api_Overlaps(const ApiRequest& request) {
  ApiAnswer answer;
  std::optional<BodyRecords> records = Request_Records(request, answer);
  if (!records) return answer;
  if (request.deadline.Passed()) return Time_Up(request, 0, records->texts.size());
  // Unusable records are passed along too, so that indexes in the result still match `meta`. The
  // deadline is not looked at again after this call starts.
  const LineOverlaps found = Overlaps_Of(records->texts);
  const auto line_of = [&records](std::size_t index) { return records->meta[index].line; };
  // One Feature per overlap, by line: those with the registry first, then those with later
  // lines; `first_share` is the share of the line's own region, `second_share` the other's.
  std::vector<std::pair<std::size_t, json>> features;
  const auto feature = [](const quorvantis::Overlap& o, json properties) {
    properties["area_m2"] = o.area_m2;
    properties["first_share"] = o.first_share;
    properties["second_share"] = o.second_share;
    return json{{"type", "Feature"},
                {"geometry", Geo_Multipolygon(o.shape)},
                {"properties", std::move(properties)}};
  };
  for (const quorvantis::Overlap& o : found.registry.overlaps) {
    features.emplace_back(o.first, feature(o, {{"line", line_of(o.first)},
                                               {"with", "registry"},
                                               {"id", Registry_Name(o.second)},
                                               {"registry_line", Registry_Line(o.second)}}));
  }
  for (const quorvantis::Overlap& o : found.lines.overlaps) {
    features.emplace_back(
        o.first,
        feature(o, {{"line", line_of(o.first)}, {"with", "line"}, {"id", line_of(o.second)}}));
  }
  // Stability keeps the registry's overlaps ahead of the line pairs within a line. Registry hits
  // for indexes 2 and 0 followed by a pair (0, 2) come out as 0 registry, 0 pair, 2 registry.
  std::stable_sort(features.begin(), features.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  json collection = {{"type", "FeatureCollection"}, {"features", json::array()}};
  for (auto& [line, f] : features) collection["features"].push_back(std::move(f));
  // What took no part: the check is incomplete for it, and the answer says so (422).
  json failures = json::array();
  for (std::size_t i = 0; i < records->problems.size(); ++i) {
    if (!records->problems[i].empty()) {
      failures.push_back({{"line", line_of(i)}, {"error", records->problems[i]}});
    }
  }
  for (const quorvantis::OverlapFailure& f : found.registry.failures) {
    // `index` points into the posted lines or into the registry depending on new_region, so the
    // two must not be looked up alike.
    if (f.new_region) {
      failures.push_back({{"line", line_of(f.index)}, {"error", f.reason}});
    } else {
      failures.push_back({{"registry", Registry_Name(f.index)},
                          {"registry_line", Registry_Line(f.index)},
                          {"error", f.reason}});
    }
  }
  // Has to be read before `failures` is moved into the collection.
  answer.status = failures.empty() ? 200 : 422;
  collection["failures"] = std::move(failures);
  answer.content_type = "application/geo+json";
  answer.body = Dump(collection);
  return answer;
}

}  // namespace qvcli
