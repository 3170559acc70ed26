// platform_util.h: file paths as UTF-8 text, and who holds an open database (process, host).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mapengine::detail {

/// A UTF-8 path as a filesystem path, and back.
[[nodiscard]] std::filesystem::path Fs_Path(const std::string& utf8);
[[nodiscard]] std::string Utf8_Path(const std::filesystem::path& path);

[[nodiscard]] std::int64_t Process_Id() noexcept;
[[nodiscard]] std::string Host_Name();

}  // namespace mapengine::detail
