// cli/encode_command.h: `quorvantis encode` — the polygons of a GIS file written as
// coordinate strings, one per feature.
#pragma once
#include <string>

namespace CLI {
class App;
}

namespace qvcli {

/// What `quorvantis encode` was given.
struct EncodeOptions {
  std::string input;     ///< any file OGR reads
  std::string layer;     ///< only this layer; empty: every layer, in order
  std::string id_field;  ///< the field written beside each string; empty: none
  int zone = 0;          ///< plane zone; 0: the file's own zone, or the feature's centroid's
  double width = 0;      ///< 6, 3 or 1.5; 0: the file's own, or 3
  bool geographic = false;
};

CLI::App* Add_Encode_Command(CLI::App& app, EncodeOptions& options);

/// Runs it in the GIS plugin (gis_plugin.h): one coordinate string per polygon feature on
/// standard output; with an id field, a tab-separated table with a header (what
/// `area --id-column` reads). A feature that cannot be written is named on standard error.
/// Answers 0 all written, 1 some feature failed, 2 the file or layer cannot be read.
int Run_Encode(const EncodeOptions& options);

}  // namespace qvcli
