// Two processes on one database: this test holds the storage's lock on the host unit's database, as another fpctl
// does while it works on it, and runs the fpctl program beside it. A command that cannot get at the database
// within a short wait says the reader is busy (exit 4) and changes nothing; one whose wait ends in time runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing.h"
#include "platform/windows.h"

namespace {

constexpr char16_t kHostDatabase[] = u"C:\\ProgramData\\veltrix\\fpctl\\host\\templates.dat";

struct Outcome {
  int code = -1;
  std::string output;
};

class BusyDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("fpctl-busy-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    plat::SetFilesystemRoot(std::filesystem::absolute(dir_).string());
  }
  void TearDown() override {
    Unlock();
    plat::SetFilesystemRoot("");
    std::filesystem::remove_all(dir_);
  }

  // The fpctl program on this data folder, its output and exit code; onLine sees each line of output as it comes.
  Outcome Fpctl(const std::string& args, const std::function<void(const std::string&)>& onLine = {}) const {
    const std::string command =
        std::string("'") + FPCTL_PROGRAM + "' --unit host --data '" + dir_.string() + "' " + args + " 2>&1";
    Outcome o;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return o;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
      o.output += line;
      if (onLine) onLine(line);
    }
    const int status = ::pclose(p);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
  }
  // The storage's lock on the database, held on a handle of this process.
  void Lock() {
    file_ = CreateFileW(reinterpret_cast<LPCWSTR>(kHostDatabase), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(LockFile(file_, 0, 0, 80, 0));
  }
  void Unlock() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    UnlockFile(file_, 0, 0, 80, 0);
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  std::vector<char> DatabaseBytes() const {
    std::ifstream in(plat::MapPath("C:\\ProgramData\\veltrix\\fpctl\\host\\templates.dat"), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

TEST_F(BusyDatabaseTest, ADatabaseHeldByAnotherProcessIsBusyAndKeepsItsRecords) {
  const Outcome enrolled = Fpctl("enroll --user alice --touch 101_1");
  ASSERT_EQ(enrolled.code, 0) << enrolled.output;
  const std::vector<char> before = DatabaseBytes();
  ASSERT_FALSE(before.empty());

  Lock();
  for (const std::string args : {"list", "enroll --user bob --touch 102_1"}) {
    SCOPED_TRACE(args);
    const Outcome busy = Fpctl(args);
    EXPECT_EQ(busy.code, 4) << busy.output;
    EXPECT_NE(busy.output.find("The reader is busy; try again."), std::string::npos) << busy.output;
  }
  Unlock();
  EXPECT_EQ(DatabaseBytes(), before);

  const Outcome listed = Fpctl("list");
  EXPECT_EQ(listed.code, 0) << listed.output;
  EXPECT_NE(listed.output.find("alice"), std::string::npos) << listed.output;
}

// The other process finishes its work within the wait: the command runs.
TEST_F(BusyDatabaseTest, ACommandWaitsBrieflyForTheOtherProcess) {
  ASSERT_EQ(Fpctl("list").code, 0);  // creates the empty database
  Lock();
  bool waited = false;
  const Outcome listed = Fpctl("list", [&](const std::string& line) {
    if (line.find("in use by another process: waiting") == std::string::npos) return;
    waited = true;
    Unlock();
  });
  EXPECT_TRUE(waited) << listed.output;
  EXPECT_EQ(listed.code, 0) << listed.output;
  EXPECT_NE(listed.output.find("No enrollments."), std::string::npos) << listed.output;
}

}  // namespace
