// cli/gis_plugin.h: the GIS commands (`export`, `encode`) run in a plugin of the tool,
// opened only when one of them is asked for: GDAL and the many libraries it brings would
// add tens of milliseconds to every start of the tool, `quorvantis area` included.
#pragma once

#include "encode_command.h"
#include "export_command.h"

#define QV_GIS_ENTRY __attribute__((visibility("default")))

/// The plugin's file, looked up as the tool's own libraries are (its run path).
inline constexpr const char* kGisPlugin = "quorvantis_gis.so";

namespace qvcli {

/// The commands themselves, inside the plugin; each answers the command's exit status.
int Export_Regions(const ExportOptions& options);
int Export_Regions_To(const ExportOptions& options, const ExportStreams& streams);
int Encode_File(const EncodeOptions& options);
int Encode_Features(const EncodeOptions& options, EncodeSink& sink, std::string& failure);

}  // namespace qvcli

// The plugin's entry points, found by name.
extern "C" {
QV_GIS_ENTRY int qv_gis_export(const qvcli::ExportOptions* options);
QV_GIS_ENTRY int qv_gis_export_to(const qvcli::ExportOptions* options,
                                  const qvcli::ExportStreams* streams);
QV_GIS_ENTRY int qv_gis_encode(const qvcli::EncodeOptions* options);
QV_GIS_ENTRY int qv_gis_encode_features(const qvcli::EncodeOptions* options,
                                        qvcli::EncodeSink* sink, std::string* failure);
}
