// cli/serve_adapters.cpp: the server's calls into the other commands' code.
#include "serve_adapters.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "area_output.h"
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

std::string Load_Registry(const std::string& /*path*/) {
  // Waits for the overlap check (cli/overlaps_*): until then a registry is not read, and
  // POST /api/overlaps answers 501.
  return {};
}

ApiAnswer Overlaps_Of(const std::vector<std::string>& /*lines*/, const ApiRequest& /*request*/) {
  // Waits for the overlap check (cli/overlaps_*).
  return Not_Built("the overlap check (quorvantis overlaps)");
}

BuiltParts Built_Parts() { return BuiltParts{}; }

}  // namespace qvcli
