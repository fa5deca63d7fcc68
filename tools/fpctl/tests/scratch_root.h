// A scratch data folder as the platform's file system root, for the tests and benchmarks that run whole stacks.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testing.h"

namespace fpctl {

// A fresh folder under the temporary directory, the file system root while it lives; removed at the end.
class ScratchRoot {
 public:
  explicit ScratchRoot(const std::string& name)
      : path_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directories(path_);
    plat::SetFilesystemRoot(path_.string());
  }
  ~ScratchRoot() {
    plat::SetFilesystemRoot("");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fpctl
