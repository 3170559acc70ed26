// platform_util.cpp: paths, process id, host name and exclusive file creation on POSIX and
// Windows.
#include "platform_util.h"

#include <cstdlib>

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace mapengine::detail {

// Goes through char8_t because a path built from plain char is read in the system code page on
// Windows, which would garble non-ASCII names.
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
  // One byte less than the buffer is offered, so the zeroed last byte ends the text even if a long
  // name is cut without a terminator. Failure gives an empty name, as a missing variable does on
  // Windows.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
#endif
}

NewFile Create_New_File(const std::string& path, std::string_view content) {
#ifdef _WIN32
  // CREATE_NEW fails on any existing entry, a symbolic link or junction included.
  const std::filesystem::path p = Fs_Path(path);
  HANDLE file = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::Exists
                                                                       : NewFile::Failed;
  }
  DWORD written = 0;
  // The cast keeps only the low 32 bits of the size. Content of 2^32 + 5 bytes would write 5, fail
  // the comparison with the full size and be reported as Failed.
  const bool ok =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) != 0 &&
      written == content.size();
  CloseHandle(file);
  // Deletion comes after the handle is closed, and only for a file this call created.
  if (!ok) DeleteFileW(p.c_str());
  return ok ? NewFile::Written : NewFile::Failed;
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? NewFile::Exists : NewFile::Failed;
  std::size_t done = 0;
  // A write may take only part of the data, so the loop continues from done. An interrupted call
  // is retried, while any other error or a zero count ends it. Empty content skips the loop and
  // still counts as Written.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result decides success as well.
  const bool closed = ::close(fd) == 0;
  if (done != content.size() || !closed) {
    ::unlink(path.c_str());
    return NewFile::Failed;
  }
  return NewFile::Written;
#endif
}

}  // namespace mapengine::detail
