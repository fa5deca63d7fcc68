// The regression dump as the engine slots drive it: Attach, identifications, a discard, a failed cache
// refresh and Detach, with the switch absent, 0 and 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/dump_fixture.h"
#include "tests/hostmatcher_fixture.h"
#include "src/regression.h"

namespace regression_engine_test {

namespace {

namespace fs = std::filesystem;

// The scratch directory is created before the host engine fixture starts and destroyed after it
// stops, the reverse order of setup.
class DumpFromEngine : public hmtest::HostEngineTest {
 protected:
  void SetUp() override {
    scratch_ = std::make_unique<dumptest::DumpScratch>();
    root_ = scratch_->path();
    HostEngineTest::SetUp();
  }
  void TearDown() override {
    HostEngineTest::TearDown();
    scratch_.reset();
  }

  // Identifications on an empty record list, a discard, a failed refresh.
  void exercise() {
    // The identify sample gives Identify an image to work on. The enrollment is created and
    // discarded at once. The refresh fails through the storage fake's query error, yet
    // RefreshCache must still return S_OK. Resetting queryError keeps later calls in the same test
    // from failing.
    ASSERT_EQ(Accept(Sample(9), WINBIO_PURPOSE_IDENTIFY), S_OK);
    Identify();
    ASSERT_EQ(pipeline_.EngineInterface->CreateEnrollment(&pipeline_), S_OK);
    ASSERT_EQ(pipeline_.EngineInterface->DiscardEnrollment(&pipeline_), S_OK);
    storage_.queryError = WINBIO_E_DATABASE_READ_ERROR;
    ASSERT_EQ(pipeline_.EngineInterface->RefreshCache(&pipeline_), S_OK);
    storage_.queryError = S_OK;
  }

  // The scratch-side spelling of the c:\ProgramData folder that regression_dump_folder names, as
  // the last check of SwitchedOnTheRunFillsItsFolder pairs them.
  std::string dumpRoot() const { return root_ + "/C/ProgramData/veltrix"; }
  std::unique_ptr<dumptest::DumpScratch> scratch_;
  std::string root_;
};

TEST_F(DumpFromEngine, SwitchedOffTheRunLeavesNoTrace) {
  // The first pass leaves the switch absent and the second writes 0. Neither
  // attach-exercise-detach cycle may create the dump root.
  for (const bool present : {false, true}) {
    SCOPED_TRACE(present ? "RegressionEnable 0" : "RegressionEnable absent");
    if (present) plat::registry::setDword("SYSTEM\\CurrentControlSet\\Control\\VeltFP", "RegressionEnable", 0);
    ASSERT_EQ(Attach(), S_OK);
    exercise();
    ASSERT_EQ(Detach(), S_OK);
    EXPECT_FALSE(fs::exists(dumpRoot()));
  }
}

TEST_F(DumpFromEngine, SwitchedOnTheRunFillsItsFolder) {
  plat::registry::setDword("SYSTEM\\CurrentControlSet\\Control\\VeltFP", "RegressionEnable", 1);
  ASSERT_EQ(Attach(), S_OK);
  EXPECT_TRUE(fs::is_directory(dumpRoot()));
  EXPECT_TRUE(fs::is_empty(dumpRoot()));
  exercise();
  // Every raw-sample file must start with the run folder's name and capture index 0000 followed by
  // placeholder fields. The discard and the failed refresh each leave exactly one empty .cmd
  // marker.
  const std::string folder = dumpRoot() + "/20261214230805.042";
  EXPECT_TRUE(fs::is_directory(folder + "/identify_success"));
  int cancel = 0, del = 0;
  for (const auto& entry : fs::directory_iterator(folder + "/raw_samples")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(entry.file_size(), 0u) << name;
    EXPECT_EQ(name.rfind("20261214230805.042-0000-Ixxxx-Cxxx-Qxxx-G0F0-", 0), 0u) << name;
    cancel += name.ends_with("-CANCEL.cmd") ? 1 : 0;
    del += name.ends_with("-DELETE.cmd") ? 1 : 0;
  }
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(del, 1);

  ASSERT_EQ(Detach(), S_OK);
  // sav.dat holds the run folder name followed directly by the capture index, with no separator.
  std::ifstream in(dumpRoot() + "/sav.dat", std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, "20261214230805.0420000");

  // The next Attach takes the folder over.
  log_.clear();
  // log_ is cleared so that LogHas sees only lines from the second Attach, which reopens the saved
  // folder at index 0000.
  ASSERT_EQ(Attach(), S_OK);
  EXPECT_STREQ(regression_dump_folder(), "c:\\ProgramData\\veltrix\\20261214230805.042");
  EXPECT_TRUE(LogHas("szRegressioncaptureIndex: 0000"));
}

}  // namespace

}  // namespace regression_engine_test
