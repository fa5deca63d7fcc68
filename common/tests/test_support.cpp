/*
 * Test helpers that map Windows paths into the host file system through plat::MapPath. They read
 * and write whole files, check and make folders, and convert code page 936 text to UTF-8. One
 * helper runs a function in a forked child under a file-size limit and reports its exit code.
 */
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/kq_log.h"

// Defines the module identity that the linked runtime's log calls use in this test binary.
const kq_module_t kq_module = KQ_MODULE_SECURESTORE;

namespace kqtest {

namespace fs = std::filesystem;

void writeFile(const std::string& winPath, const std::string& bytes) {
  const fs::path path = plat::MapPath(winPath);
  // Parent folders are created first, so a test can drop a file anywhere in the mapped tree.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& winPath) {
  std::ifstream in(plat::MapPath(winPath), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& winPath) { return fs::exists(plat::MapPath(winPath)); }

bool isDirectory(const std::string& winPath) { return fs::is_directory(plat::MapPath(winPath)); }

void makeDirectory(const std::string& winPath) { fs::create_directories(plat::MapPath(winPath)); }

std::string gbkToUtf8(const std::string& bytes) {
  // The first call only sizes the output in UTF-16 units; the second call converts into a string
  // of exactly that length.
  const int units = MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWideChar(936, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), units);
  return plat::ToUtf8(wide);
}

int runWithFileSizeLimit(uint64_t limit, const std::function<int()>& fn) {
  const pid_t child = fork();
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error the code can see, instead
    // of killing the child.
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    // _exit keeps the child from running the parent's exit handlers. The mask keeps fn's result
    // within the 8-bit exit status, so 256 reads as 0.
    _exit(fn() & 0xFF);
  }
  int status = 0;
  // -1 covers a failed fork, a failed wait and a child that ended by a signal.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kqtest
