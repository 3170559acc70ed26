// cli/export_command.h: `quorvantis export` — regions into GIS files through GDAL/OGR: one
// feature per input line (or per block), with the region model's areas, zone and warnings.
#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "records.h"

namespace CLI {
class App;
}

namespace qvcli {

/// What `quorvantis export` was given.
struct ExportOptions {
  std::vector<std::string> inputs;  ///< coordinate strings, or "-" for standard input
  std::string file;                 ///< one coordinate string per line; "-": standard input
  TableOptions table;
  std::string output;          ///< the file to write; its extension chooses the format
  std::optional<int> to_epsg;  ///< reproject every feature into this CRS
  bool blocks = false;         ///< one feature per block, and point-number labels
  bool overwrite = false;      ///< replace an existing output
};

/// The file formats by extension: .gpkg, .geojson (.json), .shp, .kml, .dxf, .fgb, .csv.
struct ExportFormat {
  const char* extension;
  const char* driver;          ///< the GDAL driver
  bool longitude_latitude;     ///< the format is defined in longitude/latitude
  bool layers;                 ///< one dataset holds several layers (else one file per layer)
  bool crs;                    ///< a layer carries its CRS
  bool attributes;             ///< features carry arbitrary attributes
  bool rows_without_geometry;  ///< a failed line can be a row of its own
};

/// The format the extension of `path` names (any ASCII case); nullptr for another.
const ExportFormat* Export_Format_For(const std::string& path);

/// Adds the command to `app`.
CLI::App* Add_Export_Command(CLI::App& app, ExportOptions& options);

/// Runs it in the GIS plugin (gis_plugin.h); answers the exit status: 0 every line written
/// as a region, 1 some line failed (written as a row without geometry where the format has
/// such rows, named on standard error always), 2 the input or the output cannot be used.
int Run_Export(const ExportOptions& options);

/// Where a run of `export` writes: the files written, one per line, to `out`; warnings and
/// errors, as the command words them, to `err`. The command's own run (`command`) also takes
/// the process's message handler for its warnings and may draw progress on a terminal.
struct ExportStreams {
  std::ostream* out;
  std::ostream* err;
  bool command = true;
};

/// Runs it in the GIS plugin with `streams`; answers as Run_Export.
int Run_Export_To(const ExportOptions& options, const ExportStreams& streams);

}  // namespace qvcli
