// fuzz_area: a whole area request on a throwaway workspace. Every text gives a finite area
// or the product's own error, the caller's text comes back unchanged, and nothing else
// escapes (an engine error arrives as Error(Engine)).
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "quorvantis/areaclass.h"

using qvfuzz::Check;

namespace {

std::string g_workspace;

void Remove_Workspace() {
  std::error_code ec;
  std::filesystem::remove_all(g_workspace, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-fuzz-XXXXXX").string();
  g_workspace = mkdtemp(pattern.data());
  quorvantis::init_workspace(g_workspace);
  setenv("QUORVANTIS_WORKSPACE", g_workspace.c_str(), 1);
  std::atexit(Remove_Workspace);
  quorvantis::set_message_handler([](const std::u16string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One object for the whole run: its workspace stays open, as a client's would.
  static quorvantis::areaclass service;
  const std::u16string text = qvfuzz::As_Text(data, size);
  std::u16string coor_str = text;
  try {
    const double km2 = service.Area_Calculate_CK(coor_str);
    Check(std::isfinite(km2), "an area that is not finite");
  } catch (const quorvantis::Error& e) {
    Check(e.kind() != quorvantis::ErrorKind::WrongThread, "a wrong-thread error on one thread");
  }
  Check(coor_str == text, "the caller's text changed");
  return 0;
}
