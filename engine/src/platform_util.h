// platform_util.h: file paths as UTF-8 text, who holds an open database (process, host), and
// files created only where no entry of that name exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mapengine::detail {

/// A UTF-8 path as a filesystem path, and back.
[[nodiscard]] std::filesystem::path Fs_Path(const std::string& utf8);
[[nodiscard]] std::string Utf8_Path(const std::filesystem::path& path);

[[nodiscard]] std::int64_t Process_Id() noexcept;
[[nodiscard]] std::string Host_Name();

/// What Create_New_File found.
enum class NewFile { Written, Exists, Failed };

/// Creates the file `path` and writes `content` into it, only when no directory entry of
/// that name exists: a symbolic or hard link planted there is neither followed nor
/// truncated (the creation is exclusive and does not follow links). Answers Exists when an
/// entry is in the way, Failed when the file cannot be made or written (a partly written
/// file is removed again).
[[nodiscard]] NewFile Create_New_File(const std::string& path, std::string_view content);

}  // namespace mapengine::detail
