// cli/gis_commands.cpp: the command lines of `export` and `encode`, and the opening of the
// GIS plugin that runs them (gis_plugin.h).
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "build_parts.h"
#include "gis_plugin.h"

namespace qvcli {
namespace {

// The plugin beside the library, by its full path: the library directory relative to the
// tool's own (installed: ../LIBDIR; in the build tree: ../lib). A bare name would be looked
// up through the run path, which the sanitizers' dlopen does not see and whose empty entry
// is the current directory.
void* Open_Plugin() {
  std::error_code error;
  const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (const char* libdir : {QV_INSTALL_LIBDIR, "lib"}) {
      const std::filesystem::path path = tool.parent_path() / ".." / libdir / kGisPlugin;
      if (!std::filesystem::exists(path, error)) continue;
      return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
  }
  return dlopen(kGisPlugin, RTLD_NOW | RTLD_LOCAL);
}

// The entry point `name` of the plugin, opened at its first use; null, with the reason on
// standard error, when the plugin cannot be opened.
void* Gis_Entry(const char* command, const char* name) {
  static void* const handle = Open_Plugin();
  if (handle == nullptr) {
    std::cerr << "quorvantis " << command << ": cannot open the GIS plugin " << kGisPlugin << ": "
              << dlerror() << '\n';
    return nullptr;
  }
  void* entry = dlsym(handle, name);
  if (entry == nullptr) {
    std::cerr << "quorvantis " << command << ": the GIS plugin " << kGisPlugin << " lacks " << name
              << '\n';
  }
  return entry;
}

}  // namespace

CLI::App* Add_Export_Command(CLI::App& app, ExportOptions& options) {
  CLI::App* command = app.add_subcommand(
      "export",
      "Write each coordinate string (arguments, or one per line from --file FILE or standard "
      "input -) as a feature of a GIS file: .gpkg .geojson .shp .kml .dxf .fgb .csv");
  command->add_option("inputs", options.inputs, "coordinate strings, or - for standard input");
  command->add_option("-f,--file", options.file, "read one coordinate string per line (- : stdin)");
  command
      ->add_option("-o,--output", options.output, "the file to write; the extension is the format")
      ->required();
  command->add_option("--to-epsg", options.to_epsg,
                      "reproject every feature into this EPSG CRS (plane formats)");
  command->add_flag("--blocks", options.blocks,
                    "one feature per block with its sign; point numbers as labels in DXF and KML");
  command->add_flag("--overwrite", options.overwrite, "replace an existing output file");
  Add_Table_Options(*command, options.table);
  return command;
}

int Run_Export(const ExportOptions& options) {
  if constexpr (!kWithGis) return Refuse_Without_Gis("export");
  void* entry = Gis_Entry("export", "qv_gis_export");
  if (entry == nullptr) return 2;
  return reinterpret_cast<decltype(&qv_gis_export)>(entry)(&options);
}

int Run_Export_To(const ExportOptions& options, const ExportStreams& streams) {
  void* entry = Gis_Entry("export", "qv_gis_export_to");
  if (entry == nullptr) {
    *streams.err << "quorvantis export: cannot open the GIS plugin " << kGisPlugin << '\n';
    return 2;
  }
  return reinterpret_cast<decltype(&qv_gis_export_to)>(entry)(&options, &streams);
}

CLI::App* Add_Encode_Command(CLI::App& app, EncodeOptions& options) {
  CLI::App* command =
      app.add_subcommand("encode", "Write one coordinate string per polygon feature of a GIS file");
  command->add_option("input", options.input, "any file GDAL/OGR reads")->required();
  command->add_option("--layer", options.layer, "only this layer (default: every layer)");
  command->add_option("--id-field", options.id_field,
                      "write this field before each string: a tab-separated table with a header");
  command->add_option("--zone", options.zone, "plane zone (default: the file's, or the centroid's)")
      ->check(CLI::Range(10, 99));
  command
      ->add_option("--width", options.width, "zone width: 6, 3 or 1.5 (default: the file's, or 3)")
      ->check(CLI::IsMember({6.0, 3.0, 1.5}));
  command->add_flag("--geographic", options.geographic,
                    "write angles DDD.MMSSssss in place of plane coordinates");
  return command;
}

int Run_Encode(const EncodeOptions& options) {
  if constexpr (!kWithGis) return Refuse_Without_Gis("encode");
  void* entry = Gis_Entry("encode", "qv_gis_encode");
  if (entry == nullptr) return 2;
  return reinterpret_cast<decltype(&qv_gis_encode)>(entry)(&options);
}

int Run_Encode_Features(const EncodeOptions& options, EncodeSink& sink, std::string& failure) {
  void* entry = Gis_Entry("encode", "qv_gis_encode_features");
  if (entry == nullptr) {
    failure = std::string("cannot open the GIS plugin ") + kGisPlugin;
    return 2;
  }
  return reinterpret_cast<decltype(&qv_gis_encode_features)>(entry)(&options, &sink, &failure);
}

}  // namespace qvcli
