// The whole secure stack for the end-to-end test and the latency benchmark: a scratch data folder as the
// platform's file system root, and the simulated reader with the secure adapter libraries built here.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/testing.h"
#include "simulated_reader.h"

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

inline std::unique_ptr<SimulatedReader> MakeSecureReader() {
  return std::make_unique<SimulatedReader>(SimulatedReader::Modules{
      {SECURECAPTURE_MODULE, SECUREMATCHER_MODULE, SECURESTORE_MODULE}, {}, READERDRIVER_MODULE, false});
}

}  // namespace fpctl
