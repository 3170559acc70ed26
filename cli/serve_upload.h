// cli/serve_upload.h: an uploaded file on disk for code that reads only files, in a private
// temporary directory of the server's own making, under a name of the server's own making,
// removed with everything in it when the object goes.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "serve_api.h"

namespace qvcli {

/// The extension an upload is read by, from the client's file name: ".gpkg", ".zip",
/// ".geojson", ".json" or ".dxf" (any case, answered in lower case); empty for any other.
/// Nothing else of the client's name is used.
[[nodiscard]] std::optional<std::string> Upload_Extension(const std::string& client_name);

class PrivateUploadDir {
 public:
  /// Creates a directory only the server's user can enter (mode 0700) in the system's
  /// temporary directory. Throws std::runtime_error when it cannot.
  PrivateUploadDir();
  /// Removes the directory and everything in it.
  ~PrivateUploadDir();
  PrivateUploadDir(const PrivateUploadDir&) = delete;
  PrivateUploadDir& operator=(const PrivateUploadDir&) = delete;

  /// Writes `upload` as "upload" plus `extension` in the directory (mode 0600) and answers
  /// its path. Throws std::runtime_error when it cannot.
  std::filesystem::path Write(const Upload& upload, const std::string& extension);

  [[nodiscard]] const std::filesystem::path& Path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace qvcli
