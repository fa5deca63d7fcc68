// The regression dump's folder, index file and marker files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/dump_fixture.h"
#include "src/regression.h"

namespace regression_dump_test {

namespace {

using dumptest::DumpTest;
using dumptest::readAll;
using dumptest::writeAll;
namespace fs = std::filesystem;

// File contents read back as a string, for comparison with expected text.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every entry point the engine calls, as one run of the adapter would call them.
void wholeRun() {
  vx_common_rwbmp_init();
  vx_common_rwbmp_GetSubDirection();
  vx_common_rwbmp_CreateSubDirection();
  // Runs the capture hook with null buffers and the failed-identification kind.
  capture_done_hook(nullptr, 80, 128, nullptr, kRegressionIdentifyFailed);
  vx_common_rwbmp_DeleteorEnrollFailCmd(kRegressionMarkerCancel);
  vx_common_rwbmp_DeleteorEnrollFailCmd(kRegressionMarkerDelete);
  // The index a run would save at its end.
  g_regression_capture_index = 12;
  vx_common_rwbmp_saveRegressioncaptureIndex();
}

TEST_F(DumpTest, SwitchedOffLeavesTheDumpRootUntouched) {
  struct Row {
    const char* name;
    bool set;
    DWORD value;
  };
  // An absent value and a value of 0 must both leave the switch off.
  const Row rows[] = {{"absent", false, 0}, {"zero", true, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The dump state and the fake registry are both reset per row, so the first row's setting
    // cannot reach the second.
    regression_reset();
    plat::registry::reset();
    if (row.set) enable(row.value);
    wholeRun();
    uint8_t pixels[4] = {1, 2, 3, 4};
    // Each save entry point answers 0 when off, though nothing is written.
    EXPECT_EQ(vx_common_rwbmp_saveRegressionRawsamplesBMP("x", pixels, 2, 2), 0);
    EXPECT_EQ(vx_common_rwbmp_saveRegressionRawdata(reinterpret_cast<HANDLE>(0x10), 80, 128), 0);
    EXPECT_EQ(vx_common_rwbmp_saveRegressionRawdataEx(reinterpret_cast<HANDLE>(0x10), 80, 128, "x"), 0);
    uint8_t back[4] = {9, 9, 9, 9};
    // When off, readBmp answers -1 and leaves the caller's buffer as it was, shown by the 9 still
    // in place.
    EXPECT_EQ(vx_common_rwbmp_readBmp("c:\\x.bmp", back, sizeof back), -1);
    EXPECT_EQ(back[0], 9);
    EXPECT_EQ(g_regression_switch, 0);
    EXPECT_STREQ(regression_dump_folder(), "");
    EXPECT_FALSE(fs::exists(dumpRoot()));
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(linesWith("Engine::rwbmp"), 0);
  }
}

TEST_F(DumpTest, RunsPrepareTheFolderAndTheNextRunTakesItOver) {
  enable();
  vx_common_rwbmp_init();
  EXPECT_EQ(g_regression_switch, 1);
  EXPECT_TRUE(fs::is_directory(dumpRoot()));
  // Without sav.dat the lookup logs code 2 and leaves the folder name empty.
  vx_common_rwbmp_GetSubDirection();  // no index file yet
  EXPECT_EQ(linesWith("[Engine::rwbmp ] W vx_common_rwbmp_GetSubDirection["), 1);
  EXPECT_EQ(linesWith("]: open file fail 2"), 1);
  EXPECT_STREQ(regression_dump_folder(), "");

  // Creation names the folder after the current time down to milliseconds, makes its five
  // subfolders and writes that name alone to sav.dat.
  vx_common_rwbmp_CreateSubDirection();
  const std::string stamp = "20261214230805.042";
  ASSERT_STREQ(regression_dump_folder(), ("c:\\ProgramData\\veltrix\\" + stamp).c_str());
  for (const char* sub : {"enroll_fail", "enroll_success", "identify_fail", "identify_success", "raw_samples"}) {
    EXPECT_TRUE(fs::is_directory(dumpRoot() + "/" + stamp + "/" + sub)) << sub;
  }
  EXPECT_EQ(text(readAll(dumpRoot() + "/sav.dat")), stamp);

  g_regression_capture_index = 37;  // Detach
  // The index is appended to the stored name zero-padded to four digits: 37 becomes 0037.
  vx_common_rwbmp_saveRegressioncaptureIndex();
  EXPECT_EQ(text(readAll(dumpRoot() + "/sav.dat")), stamp + "0037");

  // The next run, in a fresh process.
  regression_reset();
  // One minute on the fake clock, so the next folder's name differs from this one only in its
  // minute field.
  plat::clock::advance(60000);
  debug_.clear();
  // A fresh attach takes the folder and the index back from sav.dat.
  vx_common_rwbmp_init();
  vx_common_rwbmp_GetSubDirection();
  EXPECT_STREQ(regression_dump_folder(), ("c:\\ProgramData\\veltrix\\" + stamp).c_str());
  EXPECT_EQ(g_regression_capture_index, 37);
  EXPECT_EQ(linesWith("[Engine::rwbmp ] I vx_common_rwbmp_GetSubDirection["), 1);
  EXPECT_EQ(linesWith("]: szRegressioncaptureIndex: 0037"), 1);

  // Each identification on an empty list makes a folder of its own, and the index file follows it.
  vx_common_rwbmp_CreateSubDirection();
  EXPECT_STREQ(regression_dump_folder(), "c:\\ProgramData\\veltrix\\20261214230905.042");
  EXPECT_EQ(text(readAll(dumpRoot() + "/sav.dat")), "20261214230905.042");
}

TEST_F(DumpTest, IndexFileIsUsedOnlyInItsOwnForm) {
  // The folders the malformed rows point at exist, so each refusal comes from the content's form
  // and not from a missing folder.
  fs::create_directories(dumpRoot() + "/20261214230805.042");
  fs::create_directories(host("x"));
  fs::create_directories(dumpRoot() + "/20261214230805.04a");
  struct Row {
    std::string content;
    bool taken;
    uint16_t index;      // capture index afterwards (it starts at 5)
    const char* logged;  // the line logged
  };
  const Row rows[] = {
      {"..\\..\\x", false, 5, "open file fail 22"},
      {std::string("..\\..\\x") + std::string(11, '\0') + "0001", false, 5, "open file fail 22"},
      {"20261214230805.04a0001", false, 5, "open file fail 22"},  // a letter in the stamp
      {"20261214230806.0420001", false, 5, "open file fail 2"},   // no such folder
      {"2026121423080", false, 5, "open file fail 22"},           // cut short
      {"", false, 5, "open file fail 22"},
      {"20261214230805.042", true, 5, "szRegressioncaptureIndex: "},      // no index yet
      {"20261214230805.0421x34", true, 5, "szRegressioncaptureIndex: "},  // index not 4 digits
      {"20261214230805.042-001", true, 5, "szRegressioncaptureIndex: "},
      {"20261214230805.0429876", true, 9876, "szRegressioncaptureIndex: 9876"},
  };
  enable();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.content);
    regression_reset();
    // The index starts at 5 each row, so a refused or unparsed index shows as 5 afterwards.
    g_regression_capture_index = 5;
    writeAll(dumpRoot() + "/sav.dat", row.content);
    debug_.clear();
    vx_common_rwbmp_init();
    vx_common_rwbmp_GetSubDirection();
    EXPECT_STREQ(regression_dump_folder(), row.taken ? "c:\\ProgramData\\veltrix\\20261214230805.042" : "");
    EXPECT_EQ(g_regression_capture_index, row.index);
    // Each lookup logs exactly one line, whichever way it goes.
    ASSERT_EQ(debug_.lines().size(), 1u);
    const std::string line = debug_.lines()[0];
    EXPECT_EQ(line.substr(line.find("]: ") + 3), row.logged);
  }
}

TEST_F(DumpTest, CaptureIndexIsWrittenAsFourCharacters) {
  prepareFolder();
  const std::pair<uint16_t, const char*> rows[] = {
      {0, "0000"}, {7, "0007"}, {9999, "9999"}, {10000, "9999"}, {65535, "9999"}};
  for (const auto& [index, written] : rows) {
    g_regression_capture_index = index;
    vx_common_rwbmp_saveRegressioncaptureIndex();
    EXPECT_EQ(text(readAll(dumpRoot() + "/sav.dat")), std::string("20261214230805.042") + written) << index;
  }
}

TEST_F(DumpTest, CaptureIndexNeedsAPreparedFolder) {
  enable();
  vx_common_rwbmp_init();
  // After init alone no folder is prepared, and the save leaves an existing sav.dat as it was.
  writeAll(dumpRoot() + "/sav.dat", "elsewhere");  // names no folder of this run
  g_regression_capture_index = 3;
  vx_common_rwbmp_saveRegressioncaptureIndex();
  EXPECT_EQ(text(readAll(dumpRoot() + "/sav.dat")), "elsewhere");
}

TEST_F(DumpTest, FolderCreationFailureKeepsThePreviousFolder) {
  prepareFolder();
  // One second on, the next creation picks the folder blocked below.
  plat::clock::advance(1000);
  // A file where the next folder's identify_fail would go.
  fs::create_directories(dumpRoot() + "/20261214230806.042");
  // A plain file where a subfolder must go makes that creation fail; the previous folder and
  // sav.dat stay in force.
  writeAll(dumpRoot() + "/20261214230806.042/identify_fail", "");
  vx_common_rwbmp_CreateSubDirection();
  EXPECT_EQ(linesWith("W vx_common_rwbmp_CreateSubDirection["), 1);
  EXPECT_EQ(linesWith("]: Directory c:\\ProgramData\\veltrix\\20261214230806.042\\identify_fail creat failed."), 1);
  EXPECT_STREQ(regression_dump_folder(), "c:\\ProgramData\\veltrix\\20261214230805.042");
  EXPECT_EQ(text(readAll(dumpRoot() + "/sav.dat")), "20261214230805.042");
}

TEST_F(DumpTest, RootCreationFailureIsLogged) {
  enable();
  fs::create_directories(host("ProgramData"));
  // A file at the root path makes the root's creation fail, logged as a warning at init.
  writeAll(dumpRoot(), "");  // a file in the folder's place
  vx_common_rwbmp_init();
  EXPECT_EQ(linesWith("[Engine::rwbmp ] W vx_common_rwbmp_init["), 1);
  EXPECT_EQ(linesWith("]: Directory c:\\ProgramData\\veltrix creat failed."), 1);
}

TEST_F(DumpTest, MarkersAreEmptyFilesNamedForTheirKind) {
  prepareFolder();
  struct Row {
    RegressionMarker kind;
    const char* suffix;
  };
  const Row rows[] = {{kRegressionMarkerCancel, "CANCEL"}, {kRegressionMarkerDelete, "DELETE"}};
  // The finger number appears in the marker name as G7.
  g_host.regression_finger = 7;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.suffix);
    plat::clock::advance(250);  // a fresh stamp for the marker's own name
    debug_.clear();
    vx_common_rwbmp_DeleteorEnrollFailCmd(row.kind);
    // The fake clock does not move during the call, so reading the time afterwards gives the stamp
    // the marker used.
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d.%03d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond, now.wMilliseconds);
    const std::string name = std::string(stamp) + "-0000-Ixxxx-Cxxx-Qxxx-G7F0-" + row.suffix + ".cmd";
    // The marker lies in raw_samples, named by stamp, fixed placeholder fields, finger and kind.
    ASSERT_TRUE(fs::exists(rawSamples() + "/" + name)) << name;
    EXPECT_EQ(fs::file_size(rawSamples() + "/" + name), 0u);
    ASSERT_EQ(debug_.lines().size(), 1u);
    const std::string line = debug_.lines()[0];
    EXPECT_EQ(line.rfind("[Engine::rwbmp ] I vx_common_rwbmp_DeleteorEnrollFailCmd[", 0), 0u) << line;
    // The raw_samples path ends in a separator before the name's own.
    const std::string tail =
        "]: Save rawdata name: c:\\ProgramData\\veltrix\\20261214230805.042\\raw_samples\\\\" + name;
    // The min guards against a line shorter than the expected tail.
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail);
  }
}

TEST_F(DumpTest, MarkersWithoutAPreparedFolderWriteNothing) {
  struct Row {
    const char* name;
    bool enabledAtAttach;
  };
  // Enabled at Attach but no identification yet; or enabled only after Attach (the switch stays off).
  const Row rows[] = {{"no identification yet", true}, {"enabled after attach", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    regression_reset();
    plat::registry::reset();
    // The switch is read at init: enabling after init, as every row does next, leaves it off in
    // the second row.
    if (row.enabledAtAttach) enable();
    vx_common_rwbmp_init();
    enable();
    debug_.clear();
    vx_common_rwbmp_DeleteorEnrollFailCmd(kRegressionMarkerCancel);
    vx_common_rwbmp_DeleteorEnrollFailCmd(kRegressionMarkerDelete);
    // Each of the two markers logs its own warning.
    EXPECT_EQ(linesWith("W vx_common_rwbmp_DeleteorEnrollFailCmd["), 2);
    EXPECT_EQ(linesWith("]: no dump folder prepared, marker not written"), 2);
    EXPECT_TRUE(files().empty());
    EXPECT_FALSE(fs::exists(host("raw_samples")));
  }
}

TEST_F(DumpTest, MarkersFollowTheRegistryValueAtTheirTime) {
  prepareFolder();
  // With the folder prepared, setting the value to 0 afterwards still stops the marker, so markers
  // read the registry when they are written.
  plat::registry::setDword(dumptest::kKey, "RegressionEnable", 0);
  vx_common_rwbmp_DeleteorEnrollFailCmd(kRegressionMarkerCancel);
  EXPECT_TRUE(fs::is_empty(rawSamples()));
}

}  // namespace

}  // namespace regression_dump_test
