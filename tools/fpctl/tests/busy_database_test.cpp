// Two processes on one database: this test holds the storage's lock on the host unit's database, as another fpctl
// does while it works on it, and runs the fpctl program beside it. A command that cannot get at the database
// within the storage's short wait says the reader is busy (exit 4) and changes nothing; one whose wait ends in time
// runs; an enrollment whose touches are all taken waits longer for the duplicate check and the commit. No command
// ends as a failure (exit 6) because of the lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/program_run.h"

namespace busy_database_test {

namespace {

constexpr char16_t kHostDatabase[] = u"C:\\ProgramData\\veltrix\\fpctl\\host\\templates.dat";

using fpctl::Outcome;

class BusyDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<plat::ScratchRoot>("fpctl-busy");
    dir_ = scratch_->path();
  }
  void TearDown() override {
    Unlock();
    scratch_.reset();
  }

  // The fpctl program on this data folder, its output and exit code; onLine sees each line of output as it comes.
  Outcome Fpctl(const std::string& args, const std::function<void(const std::string&)>& onLine = {}) const {
    return fpctl::RunProgram(std::string("'") + FPCTL_PROGRAM + "' --unit host --data '" + dir_.string() + "' " + args,
                             onLine);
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

  std::unique_ptr<plat::ScratchRoot> scratch_;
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

// The other process takes the lock at a moment of the command (at its start, or when the enrollment's last touch
// is taken and the duplicate check and the commit follow) and holds it for a while: the command waits and runs, or
// says the reader is busy; an enrollment reported done is listed, and no command fails with exit 6.
TEST_F(BusyDatabaseTest, AMomentaryLockIsWaitedForAndKeepsTheTouches) {
  struct Case {
    const char* args;
    const char* lockAt;  // the output line on which the lock is taken; null: before the command starts
    int delayMs;         // after that line
    int holdMs;
    int code;          // the exit expected
    const char* user;  // the user an enrollment names: listed when it is done
  };
  const Case cases[] = {
      // Within the storage's own wait.
      {"list", nullptr, 0, 1000, 0, nullptr},
      {"identify --touch 101_1", nullptr, 0, 1000, 0, nullptr},
      // Beyond it, once the touches are taken: at the duplicate check, and a little later (the check or the commit).
      {"enroll --user bob --touch 102_1", "touch 12 of 12", 0, 3500, 0, "bob"},
      {"enroll --user carl --touch 103_1", "touch 12 of 12", 60, 3500, 0, "carl"},
      // Beyond the enrollment's longer wait too.
      {"enroll --user dora --touch 104_1", "touch 12 of 12", 0, 16000, 4, "dora"},
  };
  ASSERT_EQ(Fpctl("enroll --user alice --touch 101_1").code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::thread holder;
    auto hold = [&] {
      Lock();
      holder = std::thread([this, &c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
        Unlock();
      });
    };
    if (c.lockAt == nullptr) hold();
    bool held = c.lockAt == nullptr;
    const Outcome o = Fpctl(c.args, [&](const std::string& line) {
      if (held || line.find(c.lockAt) == std::string::npos) return;
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
      hold();
    });
    if (holder.joinable()) holder.join();
    EXPECT_TRUE(held) << o.output;
    EXPECT_EQ(o.code, c.code) << o.output;
    if (c.code == 4) {
      EXPECT_NE(o.output.find("The reader is busy; try again."), std::string::npos) << o.output;
    }
    if (c.user != nullptr) {
      const Outcome listed = Fpctl("list");
      ASSERT_EQ(listed.code, 0) << listed.output;
      EXPECT_EQ(listed.output.find(std::string("  ") + c.user + " ") != std::string::npos, c.code == 0)
          << listed.output;
    }
  }
}

}  // namespace

}  // namespace busy_database_test
