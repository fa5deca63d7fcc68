// The fpctl program's own files under a umask that takes nothing away: the data folder and every folder made in it
// are the user's alone (0700), and so is every side file it writes (0600): the name book, the event log, the
// settings file and the reader's state. A side file that is a link is neither read nor written through: the run
// stops with a message and stores nothing. Several runs on one data folder keep each other's changes to the side
// files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "tests/database_file.h"
#include "tests/program_run.h"

namespace side_files_test {

namespace {

namespace fs = std::filesystem;

class SideFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<plat::ScratchRoot>("fpctl-modes");
    base_ = scratch_->path();
    dir_ = base_ / "data";
  }
  void TearDown() override { scratch_.reset(); }

  // The command line of the program on the data folder.
  std::string Command(const std::string& args) const {
    return std::string("umask 0; '") + FPCTL_PROGRAM + "' --data '" + dir_.string() + "' " + args;
  }
  fpctl::Outcome Fpctl(const std::string& args) const { return fpctl::RunProgram(Command("--unit host " + args)); }
  static unsigned Mode(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static std::string Text(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<plat::ScratchRoot> scratch_;
  fs::path base_, dir_;
};

TEST_F(SideFilesTest, FoldersAndSideFilesAreTheUsersAloneUnderUmaskZero) {
  ASSERT_EQ(Fpctl("list").code, 0);
  // A settings file with the engine's key, so that the engine's counters are saved into it (a new file, put in
  // place of this one, which anyone could write).
  const fs::path settings = dir_ / "C/ProgramData/veltrix/fpctl/registry.txt";
  std::ofstream(settings) << "fp-registry 1\nSYSTEM\\CurrentControlSet\\Control\\VeltFP\tCenter\t4\t08000000\n";
  ::chmod(settings.c_str(), 0666);

  const fpctl::Outcome enrolled = Fpctl("enroll --user alice --touch 101_1");
  ASSERT_EQ(enrolled.code, 0) << enrolled.output;
  EXPECT_EQ(Mode(dir_), 0700u);
  int folders = 0, files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory()) {
      ++folders;
      EXPECT_EQ(Mode(entry.path()), 0700u) << entry.path();
    } else if (name.rfind("templates.dat", 0) != 0) {  // the database files are the storage's
      ++files;
      EXPECT_EQ(Mode(entry.path()), 0600u) << entry.path();
    }
  }
  EXPECT_GE(folders, 5);
  for (const char* side : {"fpctl-users.txt", "fpctl-events.log", "fpctl-reader.txt"}) {
    EXPECT_TRUE(fs::exists(dir_ / side)) << side;
  }
  EXPECT_NE(Text(settings).find("algoInfo"), std::string::npos);  // rewritten by this run
  EXPECT_GE(files, 4);
}

// A link put where a side file goes: the run says so and stops; the link's target is left as it was and nothing is
// enrolled.
TEST_F(SideFilesTest, ASideFileThatIsALinkIsRefused) {
  ASSERT_EQ(Fpctl("list").code, 0);
  const fs::path target = base_ / "elsewhere.txt";
  const std::string kept = "{00000000-0000-0000-0000-000000000000} admin\n";
  for (const char* side : {"fpctl-users.txt", "fpctl-events.log"}) {
    SCOPED_TRACE(side);
    std::ofstream(target) << kept;
    fs::remove(dir_ / side);
    fs::create_symlink(target, dir_ / side);
    const fpctl::Outcome o = Fpctl("enroll --user bob --touch 102_1");
    EXPECT_EQ(o.code, 6) << o.output;
    EXPECT_NE(o.output.find(side), std::string::npos) << o.output;
    EXPECT_EQ(Text(target), kept);
    fs::remove(dir_ / side);
  }
  EXPECT_TRUE(fpctl::ReadLiveRecords((dir_ / "C/ProgramData/veltrix/fpctl/host/templates.dat").string()).empty());
}

// ---- Several runs on one data folder ----

// A run of the program in the background.
class Background {
 public:
  explicit Background(const std::string& command)
      : thread_([this, command] {
          outcome_ = fpctl::RunProgram(command);
          done_ = true;
        }) {}
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  const fpctl::Outcome& outcome() {
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }

 private:
  fpctl::Outcome outcome_;
  std::atomic<bool> done_{false};
  std::thread thread_;  // last: starts once the rest is there
};

// An exclusive lock on a lock file, held by this process as an fpctl holds the name book's while it adds a name.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) release();
  }
  ~HeldLock() { release(); }
  bool held() const { return fd_ >= 0; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The processes that wait for a lock on the file, by the kernel's table of locks and their waiters. The table is
// read in pieces while it changes, so a line may come twice or not at all: a waiter is counted once, and one not
// seen is seen at a later look.
std::set<std::string> LockWaiters(const fs::path& file) {
  struct stat st {};
  std::set<std::string> waiters;
  if (::stat(file.c_str(), &st) != 0) return waiters;
  const std::string inode = ":" + std::to_string(st.st_ino);
  std::ifstream table("/proc/locks");
  for (std::string line; std::getline(table, line);) {
    if (line.find(" -> ") == std::string::npos) continue;
    std::istringstream in(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(in), {}};
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const std::string& f = fields[i];
      if (f.size() > inode.size() && f.compare(f.size() - inode.size(), inode.size(), inode) == 0 &&
          std::count(f.begin(), f.end(), ':') == 2)
        waiters.insert(fields[i - 1]);  // the pid
    }
  }
  return waiters;
}

// Polls the condition until it holds, for two minutes at most; false when it never did.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The settings file with values changed ("Name=hex" sets the engine's value, "Name=" removes it), replaced in one
// step as an editor does.
void EditSettings(const fs::path& file, const std::vector<std::string>& edits) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Control\\VeltFP";
  std::ifstream in(file);
  std::string text, line;
  std::getline(in, line);
  text = "fp-registry 1\n";
  std::vector<std::string> names;
  for (const auto& e : edits) names.push_back(e.substr(0, e.find('=')));
  while (std::getline(in, line)) {
    bool edited = false;
    for (const auto& n : names) edited = edited || line.rfind(key + "\t" + n + "\t", 0) == 0;
    if (!edited) text += line + "\n";
  }
  for (const auto& e : edits) {
    const std::string hex = e.substr(e.find('=') + 1);
    if (!hex.empty()) text += key + "\t" + e.substr(0, e.find('=')) + "\t4\t" + hex + "\n";
  }
  std::ofstream(fs::path(file).concat(".edit")) << text;
  fs::rename(fs::path(file).concat(".edit"), file);
}

// A run under way while another process changes what it read at its start: the runs are held at the name book's
// lock (this test holds it) once they have read every side file, the changes are made meanwhile, and the runs are
// let go, with more runs alongside. Every change stays, whoever saved last: settings values set and removed by
// another process during a host enrollment (the run saves its engine's counters into the same file); a secure
// enrollment made while an identification runs (the identification saves the reader's state it read before); the
// reader's state, names and database of secure enrollments saving at once with lists beside them, none of which may
// fail to save (each save writes a new file of its own). An identification of a user whose name was not in the
// book when the run read it (their enrollment wrote it later) names them.
TEST_F(SideFilesTest, EveryRunKeepsTheChangesOthersMadeMeanwhile) {
  // "command|text": the command's output holds the text.
  using Check = std::string;
  struct Held {
    std::string args;
    std::string says;  // in its output when done
    Check afterwards;  // when done
  };
  struct Case {
    const char* name;
    std::vector<std::string> setup;              // commands, each done first
    std::vector<std::string> settingsBefore;     // settings edits before the held runs start
    const char* hidden;                          // a user the book does not name until the held runs wait
    std::vector<Held> held;                      // runs held at the book's lock
    std::vector<std::string> meanwhile;          // commands done while they are held
    std::vector<std::string> settingsMeanwhile;  // settings edits made while they are held: there afterwards
    std::vector<std::string> alongside;          // commands started as they are let go
    std::vector<Check> afterwards;
  };
  const Case cases[] = {
      {"settings edited during a host enrollment",
       {"--unit host list"},
       {"VerifyLevel=0f000000", "UpdateLevel=0c000000"},
       nullptr,
       {{"--unit host enroll --user yves --touch 102_1", "Enrolled yves", "--unit host list|yves"}},
       {},
       {"VerifyLevel=14000000", "UpdateLevel="},
       {},
       {}},
      {"a secure enrollment during an identification",
       // xena's name stays in the book from her earlier enrollment.
       {"enroll --user xena --touch A", "delete --user xena", "enroll --user zoe --touch C"},
       {},
       "zoe",
       {{"identify --touch C", "Identified zoe", "identify --touch C|Identified zoe"}},
       {"enroll --user xena --touch A"},
       {},
       {},
       {"identify --touch A|Identified xena"}},
      {"secure enrollments and lists at once",
       {"list"},
       {},
       nullptr,
       {{"enroll --user ann --touch A", "Enrolled ann", "identify --touch A|Identified ann"},
        {"enroll --user ben --touch B", "Enrolled ben", "identify --touch B|Identified ben"},
        {"enroll --user cat --touch C", "Enrolled cat", "identify --touch C|Identified cat"},
        {"enroll --user dan --touch D", "Enrolled dan", "identify --touch D|Identified dan"}},
       {},
       {},
       {"list", "list", "list", "list", "list", "list", "list", "list"},
       {}},
  };
  const fs::path settings = "C/ProgramData/veltrix/fpctl/registry.txt";
  const auto check = [this](const Check& c) {
    const std::string args = c.substr(0, c.find('|')), text = c.substr(c.find('|') + 1);
    const fpctl::Outcome o = fpctl::RunProgram(Command(args));
    EXPECT_NE(o.output.find(text), std::string::npos) << args << "\n" << o.output;
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_ = base_ / ("case" + std::to_string(++n));
    for (const auto& args : c.setup) {
      const fpctl::Outcome o = fpctl::RunProgram(Command(args));
      ASSERT_EQ(o.code, 0) << args << "\n" << o.output;
    }
    if (!c.settingsBefore.empty()) EditSettings(dir_ / settings, c.settingsBefore);
    const fs::path book = dir_ / "fpctl-users.txt";
    std::string hiddenLine;
    if (c.hidden != nullptr) {
      std::istringstream in(Text(book));
      std::string kept;
      for (std::string line; std::getline(in, line);) {
        const bool names =
            line.size() > std::strlen(c.hidden) &&
            line.compare(line.size() - std::strlen(c.hidden) - 1, std::string::npos, std::string(" ") + c.hidden) == 0;
        (names ? hiddenLine : kept) += line + "\n";
      }
      ASSERT_FALSE(hiddenLine.empty()) << Text(book);
      std::ofstream(book, std::ios::trunc) << kept;
    }

    const fs::path bookLock = fs::path(book).concat(".lock");
    HeldLock lock(bookLock);
    ASSERT_TRUE(lock.held());
    std::vector<std::unique_ptr<Background>> held;
    for (const Held& h : c.held) held.push_back(std::make_unique<Background>(Command(h.args)));
    std::set<std::string> heldWaiting;
    EXPECT_TRUE(WaitUntil([&] {
      std::size_t ended = 0;
      for (const auto& h : held) ended += h->done() ? 1 : 0;
      heldWaiting = LockWaiters(bookLock);
      return heldWaiting.size() + ended == held.size();
    })) << "the runs never came to the book's lock";
    // A command done meanwhile must not need the lock: one that waits for it is let go with the held runs.
    std::vector<std::unique_ptr<Background>> meanwhile;
    for (const auto& args : c.meanwhile) {
      meanwhile.push_back(std::make_unique<Background>(Command(args)));
      const Background& m = *meanwhile.back();
      EXPECT_TRUE(WaitUntil([&] {
        const std::set<std::string> waiting = LockWaiters(bookLock);
        return m.done() || std::any_of(waiting.begin(), waiting.end(),
                                       [&](const std::string& pid) { return heldWaiting.count(pid) == 0; });
      }));
      EXPECT_TRUE(m.done()) << args << " waits for the book's lock";
    }
    if (!c.settingsMeanwhile.empty()) EditSettings(dir_ / settings, c.settingsMeanwhile);
    if (!hiddenLine.empty()) std::ofstream(book, std::ios::app) << hiddenLine;
    lock.release();
    std::vector<std::unique_ptr<Background>> alongside;
    for (const auto& args : c.alongside) alongside.push_back(std::make_unique<Background>(Command(args)));
    for (std::size_t i = 0; i < meanwhile.size(); ++i) {
      const fpctl::Outcome& o = meanwhile[i]->outcome();
      EXPECT_EQ(o.code, 0) << c.meanwhile[i] << "\n" << o.output;
    }

    // A run may find the database busy (the storage's short wait): it says so and has done nothing. No run fails to
    // save a side file.
    int done = 0;
    for (std::size_t i = 0; i < held.size(); ++i) {
      const fpctl::Outcome& o = held[i]->outcome();
      const bool busy = o.code == 4 && o.output.find("The reader is busy") != std::string::npos;
      EXPECT_TRUE(busy || (o.code == 0 && o.output.find(c.held[i].says) != std::string::npos)) << c.held[i].args << "\n"
                                                                                               << o.output;
      EXPECT_EQ(o.output.find("fpctl:"), std::string::npos) << c.held[i].args << "\n" << o.output;
      done += o.code == 0 ? 1 : 0;
    }
    EXPECT_GE(done, std::min<int>(2, static_cast<int>(held.size()))) << "too few runs done to show anything";
    for (std::size_t i = 0; i < alongside.size(); ++i) {
      const fpctl::Outcome& o = alongside[i]->outcome();
      EXPECT_TRUE(o.code == 0 || o.code == 4) << c.alongside[i] << "\n" << o.output;
      EXPECT_EQ(o.output.find("fpctl:"), std::string::npos) << c.alongside[i] << "\n" << o.output;
    }

    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held[i]->outcome().code == 0) check(c.held[i].afterwards);
    }
    for (const Check& after : c.afterwards) check(after);
    if (!c.settingsMeanwhile.empty()) {
      const std::string text = Text(dir_ / settings);
      for (const auto& e : c.settingsMeanwhile) {
        const std::string name = e.substr(0, e.find('=')), hex = e.substr(e.find('=') + 1);
        EXPECT_EQ(text.find("\t" + name + "\t" + (hex.empty() ? "" : "4\t" + hex + "\n")) != std::string::npos,
                  !hex.empty())
            << e << "\n"
            << text;
      }
      EXPECT_NE(text.find("\talgoInfo\t"), std::string::npos) << text;  // the run's own value
    }
  }
}

}  // namespace

}  // namespace side_files_test
