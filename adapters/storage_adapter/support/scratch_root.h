// A scratch Windows file-system root and data-protection key folder for the fuzz target and the benchmark,
// removed at exit.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing.h"
#include "platform/testing_io.h"

namespace kqstore {

inline void UseScratchRoot(const char* name) {
  static std::string root;
  if (!root.empty()) return;
  std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root = pattern;
  plat::SetFilesystemRoot(root + "/root");
  plat::SetProtectionKeyFolder(root + "/keys");
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
}

}  // namespace kqstore
