// cli/serve_page.h: the page of `quorvantis serve`, its script and its style, built into the
// binary (cli/serve_page/), looked up by their exact path: no request reaches the file system.
#pragma once
#include <cstddef>
#include <string_view>

namespace qvcli {

struct PageFile {
  std::string_view path;  ///< "/", "/page.js", ...
  std::string_view content_type;
  std::string_view content;
};

/// The built-in file served at `path`; nullptr for any other path.
[[nodiscard]] const PageFile* Find_Page_File(std::string_view path);

}  // namespace qvcli
