// A fresh workspace in a temporary directory, named by QUORVANTIS_WORKSPACE while it lives.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "quorvantis/areaclass.h"

namespace quorvantis::testing {

// Makes a unique directory, optionally writes a workspace file into it, and points the
// process-wide environment at it until destruction, which clears the variable and deletes the
// directory.
class TempWorkspace {
 public:
  explicit TempWorkspace(bool create_file = true) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    if (create_file) file_ = init_workspace(dir_);
    setenv("QUORVANTIS_WORKSPACE", dir_.c_str(), 1);
  }
  ~TempWorkspace() {
    unsetenv("QUORVANTIS_WORKSPACE");
    // With an error_code, a failed removal is dropped instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempWorkspace(const TempWorkspace&) = delete;
  TempWorkspace& operator=(const TempWorkspace&) = delete;

  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] std::string file() const { return dir_ + "/AREAXDB.XDB"; }

 private:
  std::string dir_;
  std::string file_;
};

}  // namespace quorvantis::testing
