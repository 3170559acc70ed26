// cli/serve_adapters.cpp: the server's calls into the other commands' code.
#include "serve_adapters.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "area_output.h"
#include "encode_command.h"
#include "export_command.h"
#include "overlaps_input.h"
#include "quorvantis/overlaps.h"
#include "report.h"
#include "serve_upload.h"

namespace qvcli {
namespace {

// A file the server wrote, read back whole.
std::string Read_Back(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof())
    throw std::runtime_error("cannot read back " + path.filename().string());
  return out;
}

// `text` without any `part`: messages name the server's private files by their own names.
std::string Without(std::string text, const std::string& part) {
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos;)
    text.erase(at, part.size());
  return text;
}

}  // namespace

std::string Area_Record_Json(const quorvantis::BatchResult& result, long line_number,
                             const std::optional<std::string>& id) {
  return Result_Json(result, line_number, id);
}

std::optional<BodyRecords> Records_From_Csv(const ApiRequest& request, ApiAnswer& answer) {
  TableOptions table;
  table.table = true;
  table.id_column = Param(request, "id_column");
  table.coor_column = Param(request, "coor_column");
  // The body is read as the command reads a file: from one in a directory of the server's
  // own (the command's arguments would take a lone "-" for standard input).
  PrivateUploadDir dir;
  const std::string path = dir.Write(Upload{"", "", request.body}, ".csv").string();
  const std::vector<std::string> no_arguments;
  BodyRecords records;
  RecordInput input(no_arguments, path, table);
  if (!input.Open()) {
    answer = Json_Error(400, "the table: " + Without(input.Failure(), dir.Path().string() + "/"));
    return std::nullopt;
  }
  std::vector<std::string> batch;
  while (input.Read_Batch(batch, 4096)) {
    for (std::string& text : batch) {
      const std::size_t index = records.texts.size();
      records.meta.push_back(input.Meta(index));
      records.problems.push_back(input.Row_Error(index));
      records.texts.push_back(std::move(text));
    }
  }
  if (!input.Failure().empty()) {
    answer = Json_Error(400, "the table: " + Without(input.Failure(), dir.Path().string() + "/"));
    return std::nullopt;
  }
  return records;
}

std::string Sheet_Document(const quorvantis::Region& region, SheetFormat format,
                           const std::string& title) {
  // The sheet of `quorvantis report` (A4, fitted, today's date), written into a directory
  // of the server's own and read back.
  SheetOptions options;
  if (!title.empty()) options.title = title;
  options.date = Today();
  const PictureFormat picture = format == SheetFormat::Svg   ? PictureFormat::Svg
                                : format == SheetFormat::Pdf ? PictureFormat::Pdf
                                                             : PictureFormat::Png;
  const PrivateUploadDir dir;
  const std::filesystem::path path = dir.Path() / "sheet";
  Write_Sheet(region, path.string(), picture, options);
  return Read_Back(path);
}

ApiAnswer Regions_GeoPackage(const ApiRequest& request) {
  // `quorvantis export --file BODY -o regions.gpkg` (with --csv for a table) in a directory
  // of the server's own: the body goes there as it came, so that it is read as the command
  // reads a file.
  PrivateUploadDir dir;
  ExportOptions options;
  options.file = dir.Write(Upload{"", "", request.body}, ".txt").string();
  options.table.table = Is_Table(request);
  if (options.table.table) {
    options.table.id_column = Param(request, "id_column");
    options.table.coor_column = Param(request, "coor_column");
  }
  options.output = (dir.Path() / "regions.gpkg").string();
  std::ostringstream files;
  std::ostringstream problems;
  int status = 0;
  {
    // What describing the regions shows stays with this request, not the server's log.
    std::vector<std::string> messages;
    const CollectMessages collecting(messages);
    status = Run_Export_To(options, ExportStreams{&files, &problems, false});
  }
  std::vector<std::string> lines = Body_Lines(Without(problems.str(), dir.Path().string() + "/"));
  if (status != 0) {
    ApiAnswer answer =
        Json_Error(status == 1 ? 422 : 500,
                   lines.empty() ? "the GeoPackage cannot be written" : lines.front());
    nlohmann::json body = nlohmann::json::parse(answer.body);
    body["errors"] = lines;
    answer.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return answer;
  }
  ApiAnswer answer;
  answer.content_type = "application/geopackage+sqlite3";
  answer.download_name = "regions.gpkg";
  answer.body = Read_Back(options.output);
  return answer;
}

namespace {

// The GDAL driver that may open an upload of each extension (its content must be of the type
// its name says), and the type's name for messages.
struct UploadType {
  const char* driver;
  const char* name;
};
UploadType Type_For(const std::string& extension) {
  if (extension == ".gpkg") return {"GPKG", "a GeoPackage"};
  if (extension == ".zip") return {"ESRI Shapefile", "a zip archive of a shapefile"};
  if (extension == ".dxf") return {"DXF", "a DXF drawing"};
  return {"GeoJSON", "GeoJSON"};
}

// The features as they are read, into the answer; stops when the request's time is up.
class JsonSink : public EncodeSink {
 public:
  JsonSink(const ApiRequest& request, bool ids, std::string private_path, std::string shown_as)
      : request_(request),
        ids_(ids),
        private_path_(std::move(private_path)),
        shown_as_(std::move(shown_as)) {}

  bool Feature(const EncodedFeature& feature) override {
    if (request_.deadline.Passed()) {
      time_up_ = true;
      return false;
    }
    nlohmann::json out = {{"layer", feature.layer}, {"fid", feature.fid}, {"name", feature.name}};
    if (ids_) out["id"] = feature.id;
    if (feature.error.empty()) {
      out["coor_str"] = feature.coor_str;
      strings.push_back(feature.coor_str);
    } else {
      out["error"] = Shown(feature.error);
      ++failures;
    }
    features.push_back(std::move(out));
    return true;
  }

  // A message that names the private file names the client's instead.
  [[nodiscard]] std::string Shown(const std::string& text) const {
    std::string out = text;
    for (std::size_t at = 0; (at = out.find(private_path_, at)) != std::string::npos;) {
      out.replace(at, private_path_.size(), shown_as_);
      at += shown_as_.size();
    }
    return out;
  }

  nlohmann::json strings = nlohmann::json::array();
  nlohmann::json features = nlohmann::json::array();
  long failures = 0;
  bool time_up_ = false;

 private:
  const ApiRequest& request_;
  bool ids_;
  std::string private_path_;
  std::string shown_as_;
};

// The number `text` is, whole, or nothing.
template <class Number>
std::optional<Number> Whole_Number(const std::string& text) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

ApiAnswer Encode_Upload(const Upload& upload, const ApiRequest& request) {
  const std::optional<std::string> extension = Upload_Extension(upload.name);
  if (!extension) {
    return Json_Error(415,
                      "the file must be a GeoPackage (.gpkg), a zipped shapefile (.zip), "
                      "GeoJSON (.geojson, .json) or DXF (.dxf)");
  }
  // The options of `quorvantis encode`, checked as its command line checks them.
  EncodeOptions options;
  options.layer = Param(request, "layer");
  options.id_field = Param(request, "id_field");
  options.geographic = Flag(request, "geographic");
  if (const std::string zone = Param(request, "zone"); !zone.empty()) {
    const std::optional<int> number = Whole_Number<int>(zone);
    if (!number || *number < 10 || *number > 99) {
      return Json_Error(400, "zone must be a number from 10 to 99, not \"" + zone + "\"");
    }
    options.zone = *number;
  }
  if (const std::string width = Param(request, "width"); !width.empty()) {
    if (width != "6" && width != "3" && width != "1.5") {
      return Json_Error(400, "width must be 6, 3 or 1.5, not \"" + width + "\"");
    }
    options.width = std::stod(width);
  }
  const UploadType type = Type_For(*extension);
  options.drivers = {type.driver};
  PrivateUploadDir dir;
  const std::string path = dir.Write(upload, *extension).string();
  // A zipped shapefile is read inside its archive.
  options.input = *extension == ".zip" ? "/vsizip/" + path : path;
  JsonSink sink(request, !options.id_field.empty(), options.input, upload.name);
  std::string failure;
  const int status = Run_Encode_Features(options, sink, failure);
  if (sink.time_up_) {
    return Json_Error(503, "the request's time limit ran out after " +
                               std::to_string(sink.features.size()) +
                               " features; send a smaller file");
  }
  if (status == 2) {
    // A file no driver of its type opens leaves GDAL nothing to say: the answer says it.
    if (failure.size() >= 2 && failure.compare(failure.size() - 2, 2, ": ") == 0) {
      failure += std::string("it is not ") + type.name;
    }
    return Json_Error(422, sink.Shown(failure));
  }
  ApiAnswer answer;
  answer.status = status == 0 ? 200 : 422;
  answer.body = nlohmann::json{{"strings", std::move(sink.strings)},
                               {"features", std::move(sink.features)},
                               {"failures", sink.failures}}
                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return answer;
}

namespace {

// The registry of --registry: written once by Load_Registry before the server's threads
// start, only read after.
RegionLines g_registry;

// "line 3: reason", and how many more lines failed.
std::string First_Of_Many(long line, const std::string& reason, std::size_t count) {
  std::string out = "line " + std::to_string(line) + ": " + reason;
  if (count > 1) {
    out += " (and " + std::to_string(count - 1) + (count == 2 ? " more line)" : " more lines)");
  }
  return out;
}

}  // namespace

std::string Load_Registry(const std::string& path) {
  RegionLines registry;
  std::string error;
  if (!Read_Region_Lines(path, registry, error)) return error;
  if (!registry.unreadable.empty()) {
    const auto& [line, reason] = registry.unreadable.front();
    return First_Of_Many(line, reason, registry.unreadable.size());
  }
  // Every entry read now, so that a request's check never passes over one: against no new
  // region the check reads each entry as far as its place on the ground.
  quorvantis::OverlapOptions options;
  options.jobs = 0;
  const std::vector<std::string> none;
  const quorvantis::OverlapResult read = quorvantis::find_overlaps(registry.texts, &none, options);
  if (!read.failures.empty()) {
    const quorvantis::OverlapFailure& first = read.failures.front();
    return First_Of_Many(registry.lines[first.index], first.reason, read.failures.size());
  }
  g_registry = std::move(registry);
  return {};
}

LineOverlaps Overlaps_Of(const std::vector<std::string>& lines) {
  // The request's own worker does the work, as for every endpoint.
  quorvantis::OverlapOptions options;
  options.jobs = 1;
  options.shapes = true;
  LineOverlaps found;
  found.registry = quorvantis::find_overlaps(g_registry.texts, &lines, options);
  found.lines = quorvantis::find_overlaps(lines, nullptr, options);
  return found;
}

std::string Registry_Name(std::size_t index) {
  std::string name;
  g_registry.Append_Name(name, index);
  return name;
}

long Registry_Line(std::size_t index) { return g_registry.lines[index]; }

}  // namespace qvcli
