// cli/encode_command.h: `quorvantis encode` — the polygons of a GIS file written as
// coordinate strings, one per feature.
#pragma once
#include <string>
#include <vector>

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
  std::vector<std::string> drivers;  ///< only these GDAL drivers may open the input; empty: any
};

CLI::App* Add_Encode_Command(CLI::App& app, EncodeOptions& options);

/// Runs it in the GIS plugin (gis_plugin.h): one coordinate string per polygon feature on
/// standard output; with an id field, a tab-separated table with a header (what
/// `area --id-column` reads). A feature that cannot be written is named on standard error.
/// Answers 0 all written, 1 some feature failed, 2 the file or layer cannot be read.
int Run_Encode(const EncodeOptions& options);

/// One polygon feature of the file, as `encode` reads it.
struct EncodedFeature {
  std::string layer;
  long long fid = 0;
  std::string id;        ///< the id field's value on one line; empty without an id field
  std::string name;      ///< as the command names it: "layer L, feature F (FIELD id)"
  std::string coor_str;  ///< its coordinate string; empty when it failed
  std::string error;     ///< why it cannot be written; empty when it was
};

/// Where `encode` puts what it reads: for the command, standard output and error.
class EncodeSink {
 public:
  EncodeSink() = default;
  virtual ~EncodeSink() = default;
  EncodeSink(const EncodeSink&) = delete;
  EncodeSink& operator=(const EncodeSink&) = delete;
  /// The file and its layers are open; the features follow.
  virtual void Opened() {}
  /// One feature, in the order of the file; false stops the reading there.
  virtual bool Feature(const EncodedFeature& feature) = 0;
};

/// The features of the file into `sink`, in the GIS plugin. Answers as Run_Encode: 0 every
/// feature written, 1 some failed, 2 the file or a layer cannot be read, with `failure` then
/// saying why in the command's words (without its "quorvantis encode: ").
int Run_Encode_Features(const EncodeOptions& options, EncodeSink& sink, std::string& failure);

}  // namespace qvcli
