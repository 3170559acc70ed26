// cli/serve_adapters.cpp: the server's calls into the other commands' code.
#include "serve_adapters.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "report.h"
#include "serve_upload.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qvcli {

std::string Area_Record_Json(const quorvantis::BatchResult& result, long line_number) {
  // The record `quorvantis area --json` writes (cli/area_output.cpp), field for field.
  nlohmann::json object;
  object["line"] = line_number;
  if (result.km2) {
    object["area_km2"] = *result.km2;
    if (result.true_km2) {
      const double registry_km2 = *result.km2;
      const double true_km2 = *result.true_km2;
      object["true_area_km2"] = true_km2;
      object["difference_m2"] = (registry_km2 - true_km2) * 1e6;
      object["difference_ppm"] = true_km2 != 0
                                     ? nlohmann::json((registry_km2 - true_km2) / true_km2 * 1e6)
                                     : nlohmann::json();
    }
  } else {
    object["error"] = result.error;
  }
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<std::string>> Records_From_Csv(const std::string& /*text*/,
                                                         ApiAnswer& answer) {
  // Waits for the CSV records of `quorvantis area` (cli/records.*).
  answer = Not_Built("CSV input (the records of quorvantis area)");
  return std::nullopt;
}

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void Check(cairo_status_t status) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("cannot draw the sheet: ") +
                             cairo_status_to_string(status));
  }
}

}  // namespace

std::string Sheet_Document(const quorvantis::Region& region, SheetFormat format,
                           const std::string& title) {
  // The picture of `quorvantis report` (cli/report.cpp), drawn into memory.
  PictureOptions options;
  if (!title.empty()) options.title = title;
  std::string out;
  std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
  switch (format) {
    case SheetFormat::Svg:
      surface.reset(
          cairo_svg_surface_create_for_stream(&Append, &out, options.width, options.height));
      break;
    case SheetFormat::Pdf:
      surface.reset(
          cairo_pdf_surface_create_for_stream(&Append, &out, options.width, options.height));
      break;
    case SheetFormat::Png:
      surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(options.width),
                                               static_cast<int>(options.height)));
      break;
  }
  Check(cairo_surface_status(surface.get()));
  {
    const std::unique_ptr<cairo_t, ContextDeleter> cr(cairo_create(surface.get()));
    Draw_Region(cr.get(), region, options);
    Check(cairo_status(cr.get()));
  }
  if (format == SheetFormat::Png)
    Check(cairo_surface_write_to_png_stream(surface.get(), &Append, &out));
  {
#if defined(__SANITIZE_ADDRESS__)
    const __lsan::ScopedDisabler cairo_internal;  // cairo 1.16 loses buffers finishing a PDF
#endif
    cairo_surface_finish(surface.get());
  }
  Check(cairo_surface_status(surface.get()));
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
