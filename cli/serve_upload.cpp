// cli/serve_upload.cpp: uploads in a private temporary directory.
#include "serve_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace qvcli {

// The last dot decides: "Plots.v2.GPKG" gives ".gpkg", while "plots.gpkg.bak" and a name without a
// dot give nothing. The answer always equals an entry of kKnown, so no other text from the client
// reaches a path.
std::optional<std::string> Upload_Extension(const std::string& client_name) {
  static constexpr std::array<std::string_view, 5> kKnown = {".gpkg", ".zip", ".geojson", ".json",
                                                             ".dxf"};
  const std::size_t dot = client_name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string extension = client_name.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (std::find(kKnown.begin(), kKnown.end(), extension) == kKnown.end()) return std::nullopt;
  return extension;
}

PrivateUploadDir::PrivateUploadDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvantis-upload-XXXXXX");
  // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer ending in NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {  // mkdtemp makes it mode 0700
    throw std::runtime_error(std::string("cannot create a temporary directory: ") +
                             std::strerror(errno));
  }
  dir_ = name.data();
}

PrivateUploadDir::~PrivateUploadDir() {
  // With an error_code a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::filesystem::path PrivateUploadDir::Write(const Upload& upload, const std::string& extension) {
  const std::filesystem::path path = dir_ / ("upload" + extension);
  // O_EXCL makes a second Write with the same extension fail instead of overwriting the first
  // file.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write the upload: " + std::string(strerror(errno)));
  std::size_t written = 0;
  // write may take only part of the data, so the loop goes on from where it stopped; an empty
  // upload leaves an empty file.
  while (written < upload.content.size()) {
    const ssize_t n = write(fd, upload.content.data() + written, upload.content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept because close may change errno.
      const int error = errno;
      close(fd);
      throw std::runtime_error("cannot write the upload: " + std::string(strerror(error)));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (close(fd) != 0)
    throw std::runtime_error("cannot write the upload: " + std::string(strerror(errno)));
  return path;
}

}  // namespace qvcli
