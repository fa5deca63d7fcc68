// fpctl's commands against the small fake adapters of the host's tests: progress and hints, outcomes, exit
// codes, the database between runs, and the demo.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "src/fpctl.h"
#include "platform/scratch_root.h"
#include "platform/testing.h"
#include "sim/print_window.h"

namespace fpctl_test {

namespace {

// The fakes: a finger label becomes the fake sensor's number; the fake engine enrolls in three touches.
class FakeReader : public fpctl::Environment {
 public:
  using Control = void (*)(const char*, long);
  FakeReader() {
    const char* paths[] = {FAKE_SENSOR_LIBRARY, FAKE_ENGINE_LIBRARY, FAKE_STORAGE_LIBRARY};
    for (int i = 0; i < 3; ++i) {
      libraries[i] = dlopen(paths[i], RTLD_NOW | RTLD_LOCAL);
      controls[i] = reinterpret_cast<Control>(dlsym(libraries[i], "FakeControl"));
      controls[i]("reset", 0);
    }
  }
  ~FakeReader() override {
    for (auto* l : libraries) dlclose(l);
  }
  bool choose(fpctl::Unit u, fpctl::SensorSize s, std::string*) override {
    unit = u;
    sensor = s;
    return true;
  }
  bool prepare(const std::string& dataDir, bool fresh, wbiohost::UnitConfig* config, std::string* error) override {
    ++prepared;
    users = std::filesystem::path(dataDir) / "fpctl-users.txt";
    lastFresh = fresh;
    if (unavailable) {
      *error = "no reader here";
      return false;
    }
    config->sensor = {FAKE_SENSOR_LIBRARY, wbiohost::kSecureSensorId};
    config->engine = {FAKE_ENGINE_LIBRARY, wbiohost::kSecureEngineId};
    config->storage = {FAKE_STORAGE_LIBRARY, wbiohost::kStorageId};
    config->device = device.open();
    return true;
  }
  void touch(const fpctl::Touch& t) override {
    touches.push_back(t);
    usersAtTouch = ReadText(users);
    if (onTouch) onTouch();
    if (t.state != 0) {
      controls[0]("reject", WINBIO_FP_TOO_RIGHT);
    } else {
      auto [it, added] = labels.try_emplace(t.finger, static_cast<long>(labels.size() + 1));
      controls[0]("touch", it->second);
    }
  }
  void enrolled(const std::string& finger, const WINBIO_IDENTITY&) override { bound.push_back(finger); }
  void removed(const WINBIO_IDENTITY&) override { ++removedCount; }
  void save() override { ++saved; }

  plat::FakeDevice device;  // the fakes use no reader; the unit wants a handle all the same
  void* libraries[3] = {};
  Control controls[3] = {};
  std::map<std::string, long> labels;
  std::vector<fpctl::Touch> touches;
  std::vector<std::string> bound;
  int removedCount = 0;
  int saved = 0;
  int prepared = 0;
  fpctl::Unit unit = fpctl::Unit::Secure;
  fpctl::SensorSize sensor;
  bool lastFresh = false;
  bool unavailable = false;
  std::filesystem::path users;  // the user names of the data folder
  std::string usersAtTouch;     // what it held at the last touch
  std::function<void()> onTouch;

  static std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

class FpctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch = std::make_unique<plat::ScratchRoot>("fpctl-test");
    dir = scratch->path() / "data";
  }
  void TearDown() override { scratch.reset(); }

  // Runs "fpctl --data <dir> --timeout 50 args..."; out and err collect the output.
  int run(std::vector<std::string> args) {
    args.insert(args.begin(), {"fpctl", "--data", dir.string(), "--timeout", "50"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    char* outText = nullptr;
    char* errText = nullptr;
    std::size_t outSize = 0, errSize = 0;
    std::FILE* o = open_memstream(&outText, &outSize);
    std::FILE* e = open_memstream(&errText, &errSize);
    const int code = fpctl::Run(static_cast<int>(argv.size()), argv.data(), reader, o, e);
    std::fclose(o);
    std::fclose(e);
    out = outText;
    err = errText;
    std::free(outText);
    std::free(errText);
    return code;
  }
  bool said(const std::string& text) const { return out.find(text) != std::string::npos; }

  std::unique_ptr<plat::ScratchRoot> scratch;  // holds the data folder
  std::filesystem::path dir;
  FakeReader reader;
  std::string out;
  std::string err;
};

TEST_F(FpctlTest, HelpAndUsageErrors) {
  EXPECT_EQ(run({"--help"}), fpctl::kExitOk);
  EXPECT_TRUE(said("Usage: fpctl"));
  EXPECT_TRUE(said("Exit status"));
  // Both units are explained.
  EXPECT_TRUE(said("Units (--unit, default secure):\n  secure"));
  EXPECT_TRUE(said("\n  host     the algorithm library"));
  EXPECT_EQ(reader.prepared, 0);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate"},
      {"enroll", "--touch", "A"},
      {"verify", "--touch", "A"},
      {"delete"},
      {"enroll", "--user", "al", "--finger", "11"},
      {"enroll", "--user", "al", "--finger", "x"},
      {"identify", "--bogus"},
      {"identify", "--touch"},
  };
  for (const auto& args : bad) {
    EXPECT_EQ(run(args), fpctl::kExitUsage) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(err.empty());
  }
  EXPECT_EQ(reader.prepared, 0);
}

TEST_F(FpctlTest, EnrollShowsEachTouchAndBindsTheFinger) {
  ASSERT_EQ(run({"enroll", "--user", "alice", "--finger", "7", "--touch", "A"}), fpctl::kExitOk) << err;
  EXPECT_TRUE(said("touch the sensor 3 times"));
  EXPECT_TRUE(said("touch 1 of 3 accepted\n"));
  EXPECT_TRUE(said("touch 3 of 3 accepted\n"));
  EXPECT_TRUE(said("Enrolled alice's left index finger."));
  EXPECT_EQ(reader.bound, std::vector<std::string>{"A"});
  EXPECT_EQ(reader.saved, 1);
  EXPECT_FALSE(reader.lastFresh);
  // More-data is set on every touch but the last, as the controller does during an enrollment.
  ASSERT_EQ(reader.touches.size(), 3u);
  EXPECT_EQ(reader.touches[0].moreData, 1);
  EXPECT_EQ(reader.touches[1].moreData, 1);
  EXPECT_EQ(reader.touches[2].moreData, 0);
  ASSERT_EQ(run({"list"}), fpctl::kExitOk);
  EXPECT_TRUE(said("alice"));
  EXPECT_TRUE(said("left index finger"));
}

// The user's name is in the data folder before the enrollment can store its record (a crash in between must not
// leave a record known by its GUID alone), and a name another fpctl added meanwhile stays.
TEST_F(FpctlTest, TheNameIsStoredBeforeTheRecordAndKeepsOtherProcessesNames) {
  reader.onTouch = [&] {
    std::ofstream(reader.users, std::ios::app) << "{00000000-0000-0000-0000-0000000000B0} bob\n";
    reader.onTouch = nullptr;
  };
  ASSERT_EQ(run({"enroll", "--user", "alice", "--touch", "A"}), fpctl::kExitOk) << err;
  EXPECT_NE(reader.usersAtTouch.find(" alice\n"), std::string::npos);
  const std::string users = FakeReader::ReadText(reader.users);
  EXPECT_NE(users.find(" alice\n"), std::string::npos);
  EXPECT_NE(users.find("{00000000-0000-0000-0000-0000000000B0} bob\n"), std::string::npos);
  ASSERT_EQ(run({"list"}), fpctl::kExitOk);
  EXPECT_TRUE(said("alice"));
}

TEST_F(FpctlTest, OutcomesAndTheirExitCodes) {
  ASSERT_EQ(run({"enroll", "--user", "alice", "--touch", "A"}), fpctl::kExitOk) << err;
  ASSERT_EQ(run({"enroll", "--user", "bob", "--finger", "6", "--touch", "B"}), fpctl::kExitOk) << err;

  EXPECT_EQ(run({"enroll", "--user", "carol", "--touch", "A"}), fpctl::kExitDuplicate);
  EXPECT_TRUE(said("enrolled already, as alice's right index finger"));

  EXPECT_EQ(run({"identify", "--touch", "A"}), fpctl::kExitOk);
  EXPECT_TRUE(said("Identified alice (right index finger)."));
  EXPECT_EQ(run({"identify", "--touch", "Z"}), fpctl::kExitNotRecognised);
  EXPECT_TRUE(said("Not recognised"));
  EXPECT_EQ(run({"identify"}), fpctl::kExitNoTouch);  // no finger comes: the capture times out
  EXPECT_TRUE(said("No finger came"));

  EXPECT_EQ(run({"verify", "--user", "alice", "--touch", "A"}), fpctl::kExitOk);
  EXPECT_TRUE(said("Match: this is alice's right index finger."));
  EXPECT_EQ(run({"verify", "--user", "bob", "--finger", "6", "--touch", "A"}), fpctl::kExitNotRecognised);
  EXPECT_TRUE(said("No match"));

  EXPECT_EQ(run({"delete", "--user", "nobody"}), fpctl::kExitNotFound);
  EXPECT_EQ(run({"delete", "--user", "alice", "--finger", "3"}), fpctl::kExitNotFound);
  EXPECT_EQ(run({"delete", "--user", "alice"}), fpctl::kExitOk);
  EXPECT_TRUE(said("Deleted alice's right index finger."));
  EXPECT_EQ(reader.removedCount, 1);
  EXPECT_EQ(run({"identify", "--touch", "A"}), fpctl::kExitNotRecognised);
  ASSERT_EQ(run({"list"}), fpctl::kExitOk);
  EXPECT_FALSE(said("alice"));
  EXPECT_TRUE(said("bob"));
}

TEST_F(FpctlTest, AnEnrollmentWithoutTouchesEndsWithoutARecord) {
  EXPECT_EQ(run({"enroll", "--user", "alice"}), fpctl::kExitNoTouch);
  EXPECT_TRUE(said("No finger came"));
  EXPECT_TRUE(reader.bound.empty());
  ASSERT_EQ(run({"list"}), fpctl::kExitOk);
  EXPECT_TRUE(said("No enrollments."));
}

TEST_F(FpctlTest, AReaderThatIsNotThereIsAFailure) {
  reader.unavailable = true;
  EXPECT_EQ(run({"list"}), fpctl::kExitFailure);
  EXPECT_NE(err.find("no reader here"), std::string::npos);
}

TEST_F(FpctlTest, TheDemoRunsItsScriptInAFreshDatabase) {
  // Something enrolled beforehand does not disturb the demo, and the demo leaves it alone.
  ASSERT_EQ(run({"enroll", "--user", "zed", "--touch", "Q"}), fpctl::kExitOk);
  const int saved = reader.saved;
  ASSERT_EQ(run({"demo"}), fpctl::kExitOk) << out << err;
  EXPECT_TRUE(reader.lastFresh);
  EXPECT_EQ(reader.saved, saved);  // the demo's reader state is not kept
  EXPECT_TRUE(said("touch refused: move the finger to the left a little"));
  EXPECT_TRUE(said("Identified alice (right index finger)."));
  EXPECT_TRUE(said("Match: this is alice's right index finger."));
  EXPECT_TRUE(said("No match: this is not bob's left thumb."));
  EXPECT_TRUE(said("Demo complete"));
  ASSERT_EQ(run({"list"}), fpctl::kExitOk);
  EXPECT_TRUE(said("zed"));
  EXPECT_FALSE(said("alice"));
}

// The window of a bundled print the host unit's touches must carry: `index` 0 is the centred one.
std::vector<std::uint8_t> WindowOf(const std::string& print, int width, int height, std::size_t index) {
  sim::Print p;
  std::string error;
  if (!sim::LoadPrint(sim::BundledPrintPath(print), p, error)) return {};
  const auto windows = sim::CutWindows(p, sim::FindForeground(p), width, height, 24, 1);
  return index < windows.size()
             ? vxprint::CutWindow(p.view(), vxprint::WindowSpec::At(windows[index].x, windows[index].y, width, height))
             : std::vector<std::uint8_t>{};
}

TEST_F(FpctlTest, HostUnitTouchesAreWindowsOfThePrintsInTurn) {
  ASSERT_EQ(run({"--unit", "host", "--sensor", "96x96", "enroll", "--user", "alice", "--touch", "101_1,101_2",
                 "--touch", "101_3"}),
            fpctl::kExitOk)
      << err;
  EXPECT_EQ(reader.unit, fpctl::Unit::Host);
  EXPECT_EQ(reader.sensor.width, 96);
  EXPECT_EQ(reader.sensor.height, 96);
  ASSERT_EQ(reader.touches.size(), 3u);
  const char* prints[] = {"101_1", "101_2", "101_3"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reader.touches[i].finger, "101");
    EXPECT_EQ(reader.touches[i].image, WindowOf(prints[i], 96, 96, 0)) << prints[i];
  }
  EXPECT_EQ(reader.bound, std::vector<std::string>{"101"});

  // One print: its centred window, then its shifted ones.
  reader.touches.clear();
  ASSERT_EQ(run({"--unit", "host", "enroll", "--user", "bob", "--touch", "102_1"}), fpctl::kExitOk) << err;
  ASSERT_EQ(reader.touches.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reader.touches[i].image, WindowOf("102_1", 80, 128, i)) << i;
    EXPECT_EQ(reader.touches[i].image.size(), 80u * 128u);
  }
  EXPECT_NE(reader.touches[0].image, reader.touches[1].image);

  // Identify and verify: the centred window of the print.
  reader.touches.clear();
  EXPECT_EQ(run({"--unit", "host", "identify", "--touch", "102_5"}), fpctl::kExitOk) << err;
  EXPECT_TRUE(said("Identified bob"));
  EXPECT_EQ(run({"--unit", "host", "verify", "--user", "alice", "--touch", "101_4"}), fpctl::kExitOk) << err;
  ASSERT_EQ(reader.touches.size(), 2u);
  EXPECT_EQ(reader.touches[0].image, WindowOf("102_5", 80, 128, 0));
  EXPECT_EQ(reader.touches[1].image, WindowOf("101_4", 80, 128, 0));
  // The secure unit's touches carry no image.
  ASSERT_EQ(run({"enroll", "--user", "carol", "--touch", "C"}), fpctl::kExitOk) << err;
  EXPECT_EQ(reader.unit, fpctl::Unit::Secure);
  EXPECT_TRUE(reader.touches.back().image.empty());
}

TEST_F(FpctlTest, EachUnitHasItsOwnDatabase) {
  ASSERT_EQ(run({"--unit", "host", "enroll", "--user", "alice", "--touch", "101_1"}), fpctl::kExitOk) << err;
  ASSERT_EQ(run({"enroll", "--user", "bob", "--touch", "B"}), fpctl::kExitOk) << err;
  ASSERT_EQ(run({"list"}), fpctl::kExitOk);
  EXPECT_TRUE(said("bob"));
  EXPECT_FALSE(said("alice"));
  ASSERT_EQ(run({"--unit", "host", "list"}), fpctl::kExitOk);
  EXPECT_TRUE(said("alice"));
  EXPECT_FALSE(said("bob"));
}

TEST_F(FpctlTest, BadUnitSensorAndPrintOptionsAreUsageErrorsBeforeTheReaderStarts) {
  std::filesystem::create_directories(dir);
  const std::string notBmp = (dir / "print.bmp").string();
  std::ofstream(notBmp) << "BM but not an image";
  // The headers of 8-bit BMPs without pixels: 0 columns of 5 rows, 5 columns of no rows.
  const auto emptyBmp = [&](const char* name, std::uint32_t width, std::uint32_t height) {
    std::vector<char> b(1078, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, 1078);
    put32(10, 1078);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    b[26] = 1;
    b[28] = 8;
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    return path;
  };
  const std::string w0 = emptyBmp("w0.bmp", 0, 5), h0 = emptyBmp("h0.bmp", 5, 0);
  const std::vector<std::vector<std::string>> bad = {
      {"--unit", "other", "list"},
      {"--unit"},
      {"--sensor", "80", "list"},
      {"--sensor", "0x128", "list"},
      {"--sensor", "80x256", "list"},
      {"--sensor", "x128", "list"},
      {"--sensor", "80x-1", "list"},
      {"--unit", "host", "identify", "--touch", "999_1"},
      {"--unit", "host", "identify", "--touch", "101_1,../101_2"},
      {"--unit", "host", "identify", "--touch", notBmp},
      {"--unit", "host", "identify", "--touch", w0},
      {"--unit", "host", "enroll", "--user", "dora", "--touch", h0},
  };
  for (const auto& args : bad) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(run(args), fpctl::kExitUsage) << line;
    EXPECT_FALSE(err.empty()) << line;
  }
  EXPECT_EQ(reader.prepared, 0);
  EXPECT_TRUE(reader.touches.empty());
}

// The host unit keeps its settings in a file of the data folder; a file that cannot be read stops the run and is
// left as it was.
TEST_F(FpctlTest, AnUnreadableSettingsFileStopsTheHostUnitAndIsKept) {
  const auto file = dir / "C/ProgramData/veltrix/fpctl/registry.txt";
  std::filesystem::create_directories(file.parent_path());
  const std::string garbage = "this is not a registry\n";
  std::ofstream(file) << garbage;
  EXPECT_EQ(run({"--unit", "host", "list"}), fpctl::kExitFailure);
  EXPECT_NE(err.find("settings file"), std::string::npos) << err;
  EXPECT_EQ(reader.prepared, 0);
  EXPECT_EQ(FakeReader::ReadText(file), garbage);
  // The secure unit does not use it.
  EXPECT_EQ(run({"list"}), fpctl::kExitOk) << err;
}

// What the host unit's engine writes into the registry during a run (its counters) is there in the next run.
TEST_F(FpctlTest, TheHostUnitsSettingsSurviveTheRun) {
  reader.onTouch = [] { plat::registry::setDword("SYSTEM\\CurrentControlSet\\Control\\Test", "Runs", 7); };
  ASSERT_EQ(run({"--unit", "host", "enroll", "--user", "alice", "--touch", "101_1"}), fpctl::kExitOk) << err;
  EXPECT_TRUE(std::filesystem::exists(dir / "C/ProgramData/veltrix/fpctl/registry.txt"));
  // Gone from memory after the run; back in the next host run, not in a secure one.
  EXPECT_FALSE(plat::registry::get("SYSTEM\\CurrentControlSet\\Control\\Test", "Runs").has_value());
  std::optional<plat::registry::Value> seen;
  reader.onTouch = [&] { seen = plat::registry::get("SYSTEM\\CurrentControlSet\\Control\\Test", "Runs"); };
  ASSERT_EQ(run({"identify", "--touch", "A"}), fpctl::kExitNotRecognised) << err;
  EXPECT_FALSE(seen.has_value());
  ASSERT_EQ(run({"--unit", "host", "identify", "--touch", "101_2"}), fpctl::kExitOk) << err;
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(seen->data, (std::vector<std::uint8_t>{7, 0, 0, 0}));
}

TEST_F(FpctlTest, TheHostDemoRunsItsScriptFromTheBundledPrints) {
  ASSERT_EQ(run({"--unit", "host", "demo"}), fpctl::kExitOk) << out << err;
  EXPECT_TRUE(reader.lastFresh);
  EXPECT_EQ(reader.unit, fpctl::Unit::Host);
  EXPECT_TRUE(said("enroll print finger 102 (impressions 1-3) as alice's right index finger"));
  EXPECT_TRUE(said("This finger is enrolled already, as alice's right index finger."));
  EXPECT_TRUE(said("Identified bob (left thumb)."));
  EXPECT_TRUE(said("Demo complete"));
  // Every touch was a sensor-sized window of a print.
  ASSERT_FALSE(reader.touches.empty());
  for (const auto& t : reader.touches) EXPECT_EQ(t.image.size(), 80u * 128u);
}

}  // namespace

}  // namespace fpctl_test
