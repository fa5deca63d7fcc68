// Two processes on one database: this test holds the storage's lock on the host unit's database, as another fpctl
// does while it works on it, and runs the fpctl program beside it. A command that cannot get at the database
// within the storage's short wait says the reader is busy (exit 4) and changes nothing; one whose wait ends in time
// runs; an enrollment whose touches are all taken waits longer for the duplicate check and the commit. No command
// ends as a failure (exit 6) because of the lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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
  // The storage's lock on the database, held on a handle of this process. The command may hold it at this moment
  // (for one of its own steps): it is taken as soon as the command lets go, within a generous bound.
  void Lock() {
    file_ = CreateFileW(reinterpret_cast<LPCWSTR>(kHostDatabase), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!LockFile(file_, 0, 0, 80, 0)) {
      ASSERT_LT(std::chrono::steady_clock::now(), bound) << "the lock was not free within a minute";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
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

// The other process takes the lock at a moment of the command and holds it for a while: the command waits and
// runs, or says the reader is busy; an enrollment reported done is listed, and no command fails with exit 6. The
// moments are lines of the command's output: the lock is taken when one comes (before the command starts when
// none is named), and the hold is timed from another (from the taking when none is named). An enrollment touches
// the database only for its duplicate check and its commit, after its last touch: a lock taken at its first line
// is held when the check comes, and a hold timed from the last touch's line lasts that long into the check.
TEST_F(BusyDatabaseTest, AMomentaryLockIsWaitedForAndKeepsTheTouches) {
  struct Case {
    const char* args;
    const char* lockAt;    // the output line on which the lock is taken; null: before the command starts
    int delayMs;           // after that line
    const char* holdFrom;  // the output line from which the hold is timed; null: from the taking
    int holdMs;
    int code;          // the exit expected
    const char* user;  // the user an enrollment names: listed when it is done
  };
  const Case cases[] = {
      // Within the storage's own wait.
      {"list", nullptr, 0, nullptr, 1000, 0, nullptr},
      {"identify --touch 101_1", nullptr, 0, nullptr, 1000, 0, nullptr},
      // Beyond it, once the touches are taken: through the duplicate check, and from a little later (the check,
      // the commit, or after them).
      {"enroll --user bob --touch 102_1", "Enrolling", 0, "touch 12 of 12", 3500, 0, "bob"},
      {"enroll --user carl --touch 103_1", "touch 12 of 12", 60, nullptr, 3500, 0, "carl"},
      // Beyond the enrollment's longer wait too.
      {"enroll --user dora --touch 104_1", "Enrolling", 0, "touch 12 of 12", 16000, 4, "dora"},
  };
  ASSERT_EQ(Fpctl("enroll --user alice --touch 101_1").code, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::thread holder;
    auto release = [&] {
      holder = std::thread([this, &c] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
        Unlock();
      });
    };
    bool held = false;
    auto take = [&] {
      Lock();
      held = true;
      if (c.holdFrom == nullptr) release();
    };
    if (c.lockAt == nullptr) take();
    const Outcome o = Fpctl(c.args, [&](const std::string& line) {
      if (!held && line.find(c.lockAt) != std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
        take();
      }
      if (held && c.holdFrom != nullptr && !holder.joinable() && line.find(c.holdFrom) != std::string::npos) release();
    });
    if (holder.joinable()) holder.join();
    EXPECT_TRUE(held) << o.output;
    Unlock();  // a hold whose line never came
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
