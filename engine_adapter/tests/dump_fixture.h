// A fresh file-system root, an empty registry, the virtual clock at a known local time and a reset
// dump for each test, with the debugger lines captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "src/engine.h"
#include "tests/fake_veltalgo.h"
#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "src/regression.h"

namespace dumptest {

inline constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\VeltFP";

inline std::vector<uint8_t> readAll(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string& hostPath, const std::string& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A scratch file-system root and the virtual clock at 2026-12-14 23:08:05.042 local time (the dump
// folder "20261214230805.042"), with the dump reset, while it lives; the real clock again after.
class DumpScratch {
 public:
  DumpScratch() {
    plat::clock::useVirtual(1000);
    SYSTEMTIME t{};
    t.wYear = 2026, t.wMonth = 12, t.wDay = 14, t.wHour = 23, t.wMinute = 8, t.wSecond = 5, t.wMilliseconds = 42;
    plat::clock::setLocalTime(t);
    regression_reset();
  }
  ~DumpScratch() {
    regression_reset();
    plat::clock::useReal();
  }
  DumpScratch(const DumpScratch&) = delete;
  DumpScratch& operator=(const DumpScratch&) = delete;

  std::string path() const { return root_.path().string(); }

 private:
  plat::ScratchRoot root_{"fp-dump"};
};

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<DumpScratch>();
    root_ = scratch_->path();
    plat::registry::reset();
    hostmatcher_reset_state();
    ResetFakeLibrary();
  }
  void TearDown() override {
    hostmatcher_reset_state();
    plat::registry::reset();
    scratch_.reset();
  }

  static void enable(DWORD value = 1) { plat::registry::setDword(kKey, "RegressionEnable", value); }

  // An Attach with the switch on, then the first identification on an empty record list.
  void prepareFolder() {
    enable();
    vx_common_rwbmp_init();
    vx_common_rwbmp_GetSubDirection();
    vx_common_rwbmp_CreateSubDirection();
    ASSERT_STREQ(regression_dump_folder(), "c:\\ProgramData\\veltrix\\20261214230805.042");
    debug_.clear();
  }

  std::string host(const std::string& relative) const { return root_ + "/C/" + relative; }
  std::string dumpRoot() const { return host("ProgramData/veltrix"); }
  std::string rawSamples() const { return dumpRoot() + "/20261214230805.042/raw_samples"; }

  // Every file below the root, relative to it.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file()) out.push_back(std::filesystem::relative(entry.path(), root_).string());
    }
    return out;
  }

  // Captured lines that contain `text`.
  int linesWith(const std::string& text) const {
    int n = 0;
    for (const std::string& line : debug_.lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  std::unique_ptr<DumpScratch> scratch_;
  std::string root_;
  plat::DebugCapture debug_;
};

}  // namespace dumptest
