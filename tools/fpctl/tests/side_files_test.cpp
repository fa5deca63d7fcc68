// The fpctl program's own files under a umask that takes nothing away: the data folder and every folder made in it
// are the user's alone (0700), and so is every side file it writes (0600): the name book, the event log, the
// settings file and the reader's state. A side file that is a link is neither read nor written through: the run
// stops with a message and stores nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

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

  fpctl::Outcome Fpctl(const std::string& args) const {
    return fpctl::RunProgram(std::string("umask 0; '") + FPCTL_PROGRAM + "' --unit host --data '" + dir_.string() +
                             "' " + args);
  }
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

}  // namespace

}  // namespace side_files_test
