// platform_util.cpp: paths, process id and host name on POSIX and Windows.
#include "platform_util.h"

#include <cstdlib>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace mapengine::detail {

std::filesystem::path Fs_Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8_Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::int64_t Process_Id() noexcept {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<std::int64_t>(getpid());
#endif
}

std::string Host_Name() {
#ifdef _WIN32
  const char* name = std::getenv("COMPUTERNAME");
  return name != nullptr ? name : "";
#else
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
#endif
}

}  // namespace mapengine::detail
