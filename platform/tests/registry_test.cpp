// Registry: key opening, value reads with their error codes, writes, and the file that keeps it for programs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "platform/windows.h"

namespace registry_test {

namespace {

constexpr const char* kKey = "SYSTEM\\CurrentControlSet\\Control\\Demo";

// Resets the registry before and after each test so no stored values carry over between tests.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { plat::registry::reset(); }
  void TearDown() override { plat::registry::reset(); }
  // Uses EXPECT rather than ASSERT, so a failed open is reported and the caller still gets
  // whatever the call left in the key.
  HKEY open(REGSAM access, const char* path = kKey) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, access, &key), ERROR_SUCCESS);
    return key;
  }
  // Reads the file byte for byte, so a test can compare its content before and after a call.
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  plat::ScratchRoot root_{"fp-registry"};
};

// The rows show that key names ignore case, that extra, leading and trailing backslashes are
// ignored, that a parent of a stored key opens, and that a partial name ("Dem") or an unstored
// child does not.
TEST_F(Registry, OpeningKeysFollowsTheTreeAndIgnoresCase) {
  plat::registry::setDword(kKey, "Level", 3);
  struct Row {
    const char* path;
    LSTATUS expected;
  } rows[] = {
      {kKey, ERROR_SUCCESS},
      {"system\\currentcontrolset\\CONTROL\\demo", ERROR_SUCCESS},
      {"\\SYSTEM\\\\CurrentControlSet\\Control\\Demo\\", ERROR_SUCCESS},
      {"SYSTEM\\CurrentControlSet", ERROR_SUCCESS},  // a parent of a stored key
      {"SYSTEM\\CurrentControlSet\\Control\\Dem", ERROR_FILE_NOT_FOUND},
      {"SYSTEM\\CurrentControlSet\\Control\\Demo\\Sub", ERROR_FILE_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // Starts as a non-null value so the failing rows prove the call writes nullptr instead of
    // leaving the old handle.
    HKEY key = reinterpret_cast<HKEY>(std::uintptr_t{1});
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, row.path, 0, KEY_READ, &key), row.expected);
    if (row.expected == ERROR_SUCCESS) {
      EXPECT_NE(key, nullptr);
      EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
      // Each handle closes once; a second close is refused.
      EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    } else {
      EXPECT_EQ(key, nullptr);
    }
  }
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  HKEY key = nullptr;
  // A handle that is neither a root nor one returned by an open is refused.
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(std::uintptr_t{0x77}), kKey, 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, QueriesReportTypeSizeAndShortBuffers) {
  plat::registry::setDword(kKey, "Level", 0x11223344);
  plat::registry::setString(kKey, "Info", "ALGO_1_2_3_4_5_E");
  HKEY key = open(KEY_READ);

  DWORD type = 0, value = 0, size = sizeof value;
  // Value names also ignore case: "level" finds "Level".
  ASSERT_EQ(RegQueryValueExA(key, "level", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(value, 0x11223344u);
  EXPECT_EQ(size, 4u);

  size = 0;
  // A null data pointer asks only for the type and the size.
  ASSERT_EQ(RegQueryValueExA(key, "Info", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 17u);  // with its terminating zero

  // Eight bytes is less than the 17 needed (16 characters plus the zero).
  char text[8];
  std::memset(text, 'x', sizeof text);
  size = sizeof text;
  // On ERROR_MORE_DATA the size is set to the 17 bytes needed and the buffer is not partly filled.
  EXPECT_EQ(RegQueryValueExA(key, "Info", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 17u);
  EXPECT_EQ(std::string(text, sizeof text), std::string(8, 'x'));  // nothing written

  size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_FILE_NOT_FOUND);
  // A data buffer with no size pointer is refused.
  EXPECT_EQ(RegQueryValueExA(key, "Level", nullptr, &type, reinterpret_cast<LPBYTE>(&value), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(Registry, WritesNeedTheSetRightAndMakeTheSubKey) {
  plat::registry::setDword(kKey, "Level", 1);
  HKEY reader = open(KEY_READ);
  const DWORD two = 2;
  // A key opened for reading cannot set values, and the stored value stays 1.
  EXPECT_EQ(RegSetKeyValueA(reader, nullptr, "Level", REG_DWORD, &two, 4), ERROR_ACCESS_DENIED);
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExA(reader, "Level", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);

  HKEY writer = open(KEY_WRITE);
  // KEY_WRITE alone does not allow reads.
  EXPECT_EQ(RegQueryValueExA(writer, "Level", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetKeyValueA(writer, nullptr, "Level", REG_DWORD, &two, 4), ERROR_SUCCESS);
  // A REG_DWORD must be given exactly 4 bytes; 2 is refused.
  EXPECT_EQ(RegSetKeyValueA(writer, nullptr, "Level", REG_DWORD, &two, 2), ERROR_INVALID_PARAMETER);
  // A subkey name creates the subkey; the REG_SZ size of 4 counts "abc" and its zero.
  EXPECT_EQ(RegSetKeyValueA(writer, "Sub", "Name", REG_SZ, "abc", 4), ERROR_SUCCESS);
  // get ignores case in key and value names, and the DWORD 2 is stored as the bytes 2, 0, 0, 0.
  EXPECT_EQ(plat::registry::get(kKey, "LEVEL"), (plat::registry::Value{REG_DWORD, {2, 0, 0, 0}}));
  EXPECT_EQ(plat::registry::get(std::string(kKey) + "\\sub", "name"),
            (plat::registry::Value{REG_SZ, {'a', 'b', 'c', 0}}));
  // Through the root, as a program that writes without opening the key first.
  EXPECT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", "X", REG_DWORD, &two, 4), ERROR_SUCCESS);
  EXPECT_TRUE(plat::registry::get("SOFTWARE\\Other", "X").has_value());
  RegCloseKey(reader);
  RegCloseKey(writer);
}

TEST_F(Registry, TheFileKeepsValuesAcrossRuns) {
  std::string error;
  ASSERT_TRUE(plat::registry::useFile("C:\\ProgramData\\demo\\registry.txt", &error)) << error;
  HKEY writer = nullptr;
  // Right after binding, not even "SYSTEM" exists, and opening does not create it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM", 0, KEY_WRITE, &writer), ERROR_FILE_NOT_FOUND);
  const char info[] = "ALGO_7_0_0_0_0_E";
  // The size includes the terminating zero, so 17 bytes are stored, as checked after the reload.
  ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, kKey, "Info", REG_SZ, info, sizeof info), ERROR_SUCCESS);
  // A value set through setDword also reaches the file, since it comes back after the reload.
  plat::registry::setDword(kKey, "Level", 9);

  plat::registry::reset();  // a new run
  // After the reset, the values are gone from memory until the file is read again.
  EXPECT_FALSE(plat::registry::get(kKey, "Info").has_value());
  ASSERT_TRUE(plat::registry::useFile("C:\\ProgramData\\demo\\registry.txt", &error)) << error;
  ASSERT_TRUE(plat::registry::get(kKey, "Info").has_value());
  EXPECT_EQ(plat::registry::get(kKey, "Info")->data, std::vector<std::uint8_t>(info, info + sizeof info));
  EXPECT_EQ(plat::registry::get(kKey, "Level"), (plat::registry::Value{REG_DWORD, {9, 0, 0, 0}}));
}

TEST_F(Registry, AMalformedFileIsRefusedAndLeftAlone) {
  const std::string path = plat::MapPath("C:\\ProgramData\\demo\\registry.txt");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // A valid file has a header line, then one line per value: key, value name, type number and hex
  // data, separated by tabs; "09000000" is read back as the bytes 9, 0, 0, 0.
  const std::string good = "fp-registry 1\nSYSTEM\\Demo\tLevel\t4\t09000000\n";
  struct Row {
    const char* name;
    std::string text;
  } rows[] = {
      {"no header", "SYSTEM\\Demo\tLevel\t4\t09000000\n"},
      {"missing field", "fp-registry 1\nSYSTEM\\Demo\tLevel\t4\n"},
      {"odd hex", "fp-registry 1\nSYSTEM\\Demo\tLevel\t4\t0900000\n"},
      {"bad hex digit", "fp-registry 1\nSYSTEM\\Demo\tLevel\t4\t0900000g\n"},
      {"type not a number", "fp-registry 1\nSYSTEM\\Demo\tLevel\tx4\t09000000\n"},
      {"short dword", "fp-registry 1\nSYSTEM\\Demo\tLevel\t4\t0900\n"},
      {"truncated after a good line", good + "SYSTEM\\Demo\tOther\t"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plat::registry::reset();
    // Set before loading; a refused file must leave it in place.
    plat::registry::setDword("SYSTEM\\Kept", "Value", 5);  // what the process already holds
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << row.text;
    }
    std::string error;
    EXPECT_FALSE(plat::registry::useFile("C:\\ProgramData\\demo\\registry.txt", &error));
    // The error message names the file.
    EXPECT_NE(error.find("registry.txt"), std::string::npos) << error;
    EXPECT_TRUE(plat::registry::get("SYSTEM\\Kept", "Value").has_value());
    // Not bound: later writes do not overwrite the file.
    plat::registry::setDword("SYSTEM\\Kept", "Value", 6);
    // The file still holds the refused text, so the failed useFile left no binding for setDword to
    // write through.
    EXPECT_EQ(readFile(path), row.text);
  }
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << good;
  }
  std::string error;
  EXPECT_TRUE(plat::registry::useFile("C:\\ProgramData\\demo\\registry.txt", &error)) << error;
  // After the refused rows, the valid text loads, and the lookup ignores case.
  EXPECT_EQ(plat::registry::get("system\\demo", "level"), (plat::registry::Value{REG_DWORD, {9, 0, 0, 0}}));
}

// A change the file cannot take changes nothing: neither the value the process holds nor the file (nor what a link
// put in its place points to). The ways: the lock file's place is taken by a folder, so the lock cannot be taken;
// the file was made a link, or made into text that does not parse, since it was read.
TEST_F(Registry, AFailedSaveKeepsTheOldValue) {
  const std::string path = plat::MapPath("C:\\ProgramData\\demo\\registry.txt");
  const std::string elsewhere = path + ".elsewhere";
  struct Row {
    const char* name;
    std::function<void()> spoil;
    LSTATUS expected;
    bool link = false;
  } rows[] = {
      {"the lock file's place is a folder",
       [&] {
         // Any lock file an earlier save left is removed first, so a directory can take its place.
         std::filesystem::remove(path + ".lock");
         std::filesystem::create_directory(path + ".lock");
       },
       ERROR_WRITE_FAULT},
      {"the file is a link",
       [&] {
         // The content moves to the target and a link to it takes the file's place.
         std::filesystem::rename(path, elsewhere);
         std::filesystem::create_symlink(elsewhere, path);
       },
       ERROR_WRITE_FAULT, true},
      {"the file no longer parses", [&] { std::ofstream(path, std::ios::trunc) << "not a registry\n"; },
       ERROR_INVALID_DATA},
  };
  const DWORD one = 1, two = 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plat::registry::reset();
    // remove_all, because the previous row may have left a directory at the lock path.
    for (const std::string& leftover : {path, path + ".lock", elsewhere}) std::filesystem::remove_all(leftover);
    std::string error;
    ASSERT_TRUE(plat::registry::useFile("C:\\ProgramData\\demo\\registry.txt", &error)) << error;
    // This first save succeeds and creates the file that spoil then changes.
    ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, kKey, "Level", REG_DWORD, &one, 4), ERROR_SUCCESS);
    row.spoil();
    // Through a link this reads the target, so the check below covers the target.
    const std::string before = readFile(path);
    EXPECT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, kKey, "Level", REG_DWORD, &two, 4), row.expected);
    // The failed save leaves the value in memory at 1, not 2.
    EXPECT_EQ(plat::registry::get(kKey, "Level"), (plat::registry::Value{REG_DWORD, {1, 0, 0, 0}}));
    EXPECT_EQ(readFile(path), before);                       // through the link: its target
    EXPECT_EQ(std::filesystem::is_symlink(path), row.link);  // a link is left in place, not replaced
  }
}

// Processes sharing the file, each having read it before any of them wrote: every value each one sets lands (the
// others' values are not written over), and no save fails.
TEST_F(Registry, ProcessesSharingTheFileKeepEachOthersValues) {
  // Four processes each set 40 values, 160 in all.
  constexpr int kProcesses = 4;
  constexpr DWORD kValues = 40;
  const auto name = [](int process, DWORD value) {
    return "P" + std::to_string(process) + "_" + std::to_string(value);
  };
  // Each child writes one byte to ready after reading the file; go is never written, and children
  // wait until its write end is closed everywhere.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char byte = 0;
      // Each child closes its own copy of go's write end, since otherwise its read would never see
      // end of file; read returning 0 is the start signal, and any failure exits with 100.
      if (!plat::registry::useFile("C:\\ProgramData\\demo\\registry.txt") || ::write(ready[1], &byte, 1) != 1 ||
          ::close(go[1]) != 0 || ::read(go[0], &byte, 1) != 0)
        ::_exit(100);
      int failed = 0;
      for (DWORD v = 0; v < kValues; ++v) {
        // Each process and value gets distinct data, e.g. process 2, value 5 gives 2005.
        const DWORD data = 1000 * static_cast<DWORD>(p) + v;
        if (RegSetKeyValueA(HKEY_LOCAL_MACHINE, kKey, name(p, v).c_str(), REG_DWORD, &data, 4) != ERROR_SUCCESS)
          ++failed;
      }
      ::_exit(failed);
    }
    children.push_back(child);
  }
  // Every process has read the file; closing the pipe lets them all go at once.
  for (int p = 0; p < kProcesses; ++p) {
    char byte = 0;
    // One byte from each child means all four have read the file before any has written.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  }
  ::close(go[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed saves: " << WEXITSTATUS(status);
  }
  // go[1] was closed above, so only the other three ends remain.
  for (int fd : {ready[0], ready[1], go[0]}) ::close(fd);
  // The parent set no values, so reloading from a reset state checks only what the children saved
  // to the file.
  plat::registry::reset();
  std::string error;
  ASSERT_TRUE(plat::registry::useFile("C:\\ProgramData\\demo\\registry.txt", &error)) << error;
  int missing = 0;
  for (int p = 0; p < kProcesses; ++p) {
    for (DWORD v = 0; v < kValues; ++v) {
      const auto value = plat::registry::get(kKey, name(p, v));
      const DWORD data = 1000 * static_cast<DWORD>(p) + v;
      // Each stored value must hold the same 4 bytes as the DWORD that child set.
      if (!value || value->data != std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&data),
                                                             reinterpret_cast<const std::uint8_t*>(&data) + 4))
        ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << "of " << kProcesses * kValues;
}

}  // namespace

}  // namespace registry_test
