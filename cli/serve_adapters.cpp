// cli/serve_adapters.cpp: the server's calls into the other commands' code.
#include "serve_adapters.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

#include "area_output.h"
#include "overlaps_input.h"
#include "quorvantis/overlaps.h"
#include "report.h"
#include "serve_upload.h"

namespace qvcli {

std::string Area_Record_Json(const quorvantis::BatchResult& result, long line_number) {
  return Result_Json(result, line_number);
}

std::optional<std::vector<std::string>> Records_From_Csv(const std::string& /*text*/,
                                                         ApiAnswer& answer) {
  // Waits for the CSV records of `quorvantis area` (cli/records.*).
  answer = Not_Built("CSV input (the records of quorvantis area)");
  return std::nullopt;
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
  std::ifstream in(path, std::ios::binary);
  std::string out{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read the sheet back");
  return out;
}

ApiAnswer Regions_GeoPackage(const std::vector<std::string>& /*lines*/,
                             const ApiRequest& /*request*/) {
  // Waits for `quorvantis export` (cli/export_command.*).
  return Not_Built("GeoPackage export (quorvantis export)");
}

ApiAnswer Encode_Upload(const Upload& upload, const ApiRequest& /*request*/) {
  // Waits for `quorvantis encode` (cli/encode_command.*), which reads files: the upload goes
  // into a PrivateUploadDir under the server's own name and is read from there.
  if (!Upload_Extension(upload.name)) {
    return Json_Error(415,
                      "the file must be a GeoPackage (.gpkg), a zipped shapefile (.zip), "
                      "GeoJSON (.geojson, .json) or DXF (.dxf)");
  }
  return Not_Built("reading files into coordinate strings (quorvantis encode)");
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

BuiltParts Built_Parts() { return BuiltParts{}; }

}  // namespace qvcli
