// A fresh file-system root, an empty registry, the virtual clock at a known local time and a reset
// dump for each test, with the debugger lines captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine.h"
#include "fake_veltalgo.h"
#include "platform/testing.h"
#include "regression.h"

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

class DumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fp-dump-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    plat::SetFilesystemRoot(root_);
    plat::registry::reset();
    plat::clock::useVirtual(1000);
    setTime(2026, 12, 14, 23, 8, 5, 42);
    regression_reset();
    hostmatcher_reset_state();
    ResetFakeLibrary();
  }
  void TearDown() override {
    hostmatcher_reset_state();
    regression_reset();
    plat::registry::reset();
    plat::clock::useReal();
    plat::SetFilesystemRoot("");
    std::filesystem::remove_all(root_);
  }

  static void setTime(int year, int month, int day, int hour, int minute, int second, int ms) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    t.wMilliseconds = static_cast<WORD>(ms);
    plat::clock::setLocalTime(t);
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

  std::string root_;
  plat::DebugCapture debug_;
};

}  // namespace dumptest
