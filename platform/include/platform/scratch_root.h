// A scratch folder as the platform's file system root, for the tests, benchmarks and fuzz targets that run the
// adapters or whole stacks over the platform's files.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/testing.h"

namespace plat {

// A fresh folder "<temporary directory>/<name>-XXXXXX", the file system root while it lives (the data-protection
// keys go to its default folder "<root>/.keys", inside it). On destruction the root returns to its default and the
// folder is removed with everything in it. A holder for the whole process is a function-local static.
class ScratchRoot {
 public:
  explicit ScratchRoot(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
    SetFilesystemRoot(path_.string());
  }
  ~ScratchRoot() {
    SetFilesystemRoot("");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace plat
