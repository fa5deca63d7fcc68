// Helpers shared by the runtime's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/testing.h"

namespace kqtest {

// The module identity of the test binary (defined in test_support.cpp).
inline constexpr const char* kTag = "securestorage";
inline constexpr uint16_t kTask = 4;

// Writes / reads a whole file at a Windows path (parent folders are created on write).
void writeFile(const std::string& winPath, const std::string& bytes);
std::string readFile(const std::string& winPath);
bool exists(const std::string& winPath);
bool isDirectory(const std::string& winPath);
void makeDirectory(const std::string& winPath);

// Text in code page 936 as UTF-8.
std::string gbkToUtf8(const std::string& bytes);

// Runs fn in a child process in which files cannot grow beyond `limit` bytes; returns the child's
// exit code (fn's result, 0..255), or -1 when the child did not exit normally.
int runWithFileSizeLimit(uint64_t limit, const std::function<int()>& fn);

}  // namespace kqtest
