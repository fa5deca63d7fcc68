// The command line, the set read from a folder and the windows cut from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "platform/scratch_root.h"
#include "src/eval_set.h"

namespace eval_set_test {

namespace {

namespace fs = std::filesystem;

bool Parse(std::vector<std::string> args, fpeval::Options& o, std::string& error) {
  args.insert(args.begin(), "fpeval");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return fpeval::ParseOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(EvalOptions, DefaultsAndValues) {
  fpeval::Options o;
  std::string error;
  ASSERT_TRUE(Parse({"prints"}, o, error)) << error;
  EXPECT_EQ(o.folder, "prints");
  EXPECT_EQ(o.sizes, (std::vector<std::pair<int, int>>{{96, 96}, {80, 128}, {40, 196}}));
  EXPECT_EQ(std::tie(o.enrollFrom, o.enrollTo, o.probeFrom, o.probeTo), std::make_tuple(1, 4, 5, 8));
  EXPECT_EQ(std::tie(o.shifted, o.maxShift, o.seed), std::make_tuple(4, 24, std::uint64_t{1}));
  EXPECT_DOUBLE_EQ(o.leastForeground, 0.75);
  EXPECT_EQ(o.timingFolder, "../shared/data/fingerprints/fvc2000-db4b");
  EXPECT_EQ(o.protocol, fpeval::Protocol::Fair);
  EXPECT_DOUBLE_EQ(o.patternStrength, 1.0);

  fpeval::Options p;
  ASSERT_TRUE(Parse(
      {"--sizes", "40x196", "x", "--enroll", "2-3", "--probe", "4", "--seed", "7", "--max-shift", "10",
       "--least-foreground", "0.5", "--timing-folder", "-", "--protocol", "impression", "--pattern-strength", "0"},
      p, error))
      << error;
  EXPECT_EQ(p.sizes, (std::vector<std::pair<int, int>>{{40, 196}}));
  EXPECT_EQ(std::tie(p.enrollFrom, p.enrollTo, p.probeFrom, p.probeTo), std::make_tuple(2, 3, 4, 4));
  EXPECT_EQ(std::tie(p.maxShift, p.seed), std::make_tuple(10, std::uint64_t{7}));
  EXPECT_DOUBLE_EQ(p.leastForeground, 0.5);
  EXPECT_EQ(p.timingFolder, "-");
  EXPECT_EQ(p.protocol, fpeval::Protocol::Impression);
  EXPECT_DOUBLE_EQ(p.patternStrength, 0.0);
}

TEST(EvalOptions, BadInputIsRefusedWithItsName) {
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "no folder"},
      {{"a", "b"}, "more than one folder"},
      {{"a", "--sizes", "96x300"}, "--sizes"},  // a side beyond the bridge's byte
      {{"a", "--sizes", "96x96,"}, "--sizes"},
      {{"a", "--sizes", "96"}, "--sizes"},
      {{"a", "--enroll", "4-2"}, "--enroll"},
      {{"a", "--probe", "0-3"}, "--probe"},
      {{"a", "--enroll", "1-5"}, "overlap"},
      {{"a", "--least-foreground", "1.5"}, "--least-foreground"},
      {{"a", "--shifted", "-1"}, "--shifted"},
      {{"a", "--seed", "one"}, "--seed"},
      {{"a", "--frobnicate", "1"}, "unknown option"},
      {{"a", "--out"}, "needs a value"},
      {{"a", "--bogus"}, "unknown option --bogus"},  // the last argument, yet named as unknown
      {{"a", "--protocol", "round-robin"}, "--protocol"},
      {{"a", "--pattern-strength", "1.5"}, "--pattern-strength"},
      {{"a", "--pattern-strength", "-0.1"}, "--pattern-strength"},
  };
  for (const auto& c : cases) {
    fpeval::Options o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, o, error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

TEST(EvalOptions, HelpAsksForNothingElse) {
  // Alone, after a folder, before a bad option or in place of an option's value: the usage is wanted.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"-h"},
                                               {"prints", "--help"},
                                               {"--help", "--sizes", "1x1"},
                                               {"prints", "--out", "--help"}}) {
    fpeval::Options o;
    std::string error;
    EXPECT_TRUE(Parse(args, o, error)) << args.back() << ": " << error;
    EXPECT_TRUE(o.help) << args.back();
  }
  fpeval::Options o;
  std::string error;
  ASSERT_TRUE(Parse({"prints"}, o, error)) << error;
  EXPECT_FALSE(o.help);
}

// A scratch folder that goes away with the test.
struct Scratch {
  plat::ScratchRoot root{"fpeval_set_test"};
  const fs::path& dir = root.path();
  void Copy(const std::string& from, const std::string& to) const {
    fs::copy_file(fs::path(FPEVAL_PRINTS_DIR) / from, dir / to);
  }
};

TEST(EvalSet, FingersInNumericOrderOnlyWantedImpressions) {
  Scratch s;
  s.Copy("101_2.bmp", "9_1.bmp");
  s.Copy("101_3.bmp", "9_2.bmp");
  s.Copy("102_2.bmp", "10_1.bmp");
  s.Copy("102_3.bmp", "10_5.bmp");                      // outside the impressions asked for
  std::ofstream(s.dir / "notes.txt") << "not a print";  // not named like a print: ignored
  std::vector<fpeval::Finger> fingers;
  std::string error;
  ASSERT_TRUE(fpeval::LoadFingers(s.dir.string(), 1, 2, fingers, error)) << error;
  ASSERT_EQ(fingers.size(), 2u);
  EXPECT_EQ(fingers[0].name, "9");  // 9 before 10, not after
  EXPECT_EQ(fingers[1].name, "10");
  EXPECT_EQ(fingers[0].prints.size(), 2u);
  EXPECT_EQ(fingers[1].prints.size(), 1u);
  EXPECT_EQ(fingers[1].prints.at(1).name, "10_1.bmp");
}

TEST(EvalSet, UnreadableFolderOrPrintIsNamed) {
  std::vector<fpeval::Finger> fingers;
  std::string error;
  EXPECT_FALSE(fpeval::LoadFingers("/nonexistent/prints", 1, 8, fingers, error));
  EXPECT_NE(error.find("/nonexistent/prints"), std::string::npos) << error;

  Scratch s;
  s.Copy("101_2.bmp", "101_1.bmp");
  // A print cut short after its header.
  std::ifstream in(fs::path(FPEVAL_PRINTS_DIR) / "102_2.bmp", std::ios::binary);
  std::string bytes(2000, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::ofstream(s.dir / "102_1.bmp", std::ios::binary) << bytes;
  fingers.push_back(fpeval::Finger{"kept", {}, {}});
  EXPECT_FALSE(fpeval::LoadFingers(s.dir.string(), 1, 8, fingers, error));
  EXPECT_NE(error.find("102_1.bmp"), std::string::npos) << error;
  ASSERT_EQ(fingers.size(), 1u);  // what the caller held stays
  EXPECT_EQ(fingers[0].name, "kept");
}

// A folder named on the command line: found from the working directory or else from the source tree's root, and when
// it is no folder there, named as given with why and every place it was looked for, each absolute.
TEST(EvalSet, NamedFolderFromTheSourceRootOrNamedWithEveryPlace) {
  Scratch s;  // stands for the source tree's root
  // A relative path that names nothing from the working directory (the scratch folder's name is unique).
  const std::string rel = s.dir.filename().string() + "-set";
  ASSERT_FALSE(fs::exists(rel));
  fs::create_directory(s.dir / rel);
  s.Copy("101_2.bmp", rel + "/1_1.bmp");
  s.Copy("102_2.bmp", rel + "/2_1.bmp");
  std::ofstream(s.dir / "a-file") << "not a folder";
  const std::string here = fs::current_path().string();
  const std::string root = s.dir.string();

  std::vector<fpeval::Finger> fingers;
  std::string error;
  ASSERT_TRUE(fpeval::LoadNamedFolder(rel, 1, 8, fingers, error, root)) << error;
  EXPECT_EQ(fingers.size(), 2u);
  EXPECT_EQ(fpeval::ResolveFolder(rel, root), root + "/" + rel);

  const struct {
    const char* name;
    std::string path;
    std::string says;  // the whole message
  } cases[] = {
      {"missing, relative: the working directory's place, then the source root's", rel + "/../missing",
       "cannot read folder " + rel + "/../missing (No such file or directory): looked for it at " + here +
           "/missing (from the working directory) and at " + root + "/missing (from the source tree's root)"},
      {"missing, absolute: that place alone", root + "/missing",
       "cannot read folder " + root + "/missing (No such file or directory): looked for it at " + root +
           "/missing (as given)"},
      {"a file, found from the source root", "a-file",
       "cannot read folder a-file (not a folder): looked for it at " + here +
           "/a-file (from the working directory) and at " + root + "/a-file (from the source tree's root)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fingers.clear();
    EXPECT_FALSE(fpeval::LoadNamedFolder(c.path, 1, 8, fingers, error, root));
    EXPECT_EQ(error, c.says);
    EXPECT_TRUE(fingers.empty());
  }
  // Without a source tree to fall back on, the working directory's place alone.
  EXPECT_FALSE(fpeval::LoadNamedFolder(rel, 1, 8, fingers, error, ""));
  EXPECT_EQ(error, "cannot read folder " + rel + " (No such file or directory): looked for it at " + here + "/" + rel +
                       " (from the working directory)");
}

TEST(EvalSet, WindowsImpressionByImpressionCentredFirst) {
  std::vector<fpeval::Finger> fingers;
  std::string error;
  ASSERT_TRUE(fpeval::LoadFingers(FPEVAL_PRINTS_DIR, 2, 3, fingers, error)) << error;
  ASSERT_GE(fingers.size(), 1u);
  fpeval::Options o;
  const auto windows = fpeval::CutFingerWindows(fingers[0], 0, 2, 3, 80, 128, o);
  ASSERT_FALSE(windows.empty());
  int lastImpression = 0, expectIndex = 0;
  for (const fpeval::Window& w : windows) {
    if (w.impression != lastImpression) {
      EXPECT_GT(w.impression, lastImpression);
      lastImpression = w.impression;
      expectIndex = 0;
    }
    EXPECT_EQ(w.index, expectIndex++);
    EXPECT_EQ(w.pixels.size(), 80u * 128u);
    EXPECT_LE(w.index, o.shifted);
  }
  EXPECT_EQ(lastImpression, 3);
  // The same windows again: nothing depends on what was cut before.
  const auto again = fpeval::CutFingerWindows(fingers[0], 0, 2, 3, 80, 128, o);
  ASSERT_EQ(again.size(), windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) EXPECT_EQ(again[i].pos, windows[i].pos);
}

TEST(EvalSet, FairOrderIsRoundRobinOverImpressions) {
  // Three impressions of 3, 1 and 2 windows, cut impression by impression.
  std::vector<fpeval::Window> windows;
  for (const auto& [imp, count] : {std::pair<int, int>{1, 3}, {2, 1}, {3, 2}})
    for (int i = 0; i < count; ++i) {
      fpeval::Window w;
      w.impression = imp;
      w.index = i;
      windows.push_back(w);
    }
  const auto text = [](const std::vector<const fpeval::Window*>& order) {
    std::string s;
    for (const fpeval::Window* w : order) s += std::to_string(w->impression) + "." + std::to_string(w->index) + " ";
    return s;
  };
  // Every impression's centred window first, then each one's first shifted window, and so on.
  EXPECT_EQ(text(fpeval::OfferOrder(windows, fpeval::Protocol::Fair)), "1.0 2.0 3.0 1.1 3.1 1.2 ");
  EXPECT_EQ(text(fpeval::OfferOrder(windows, fpeval::Protocol::Impression)), "1.0 1.1 1.2 2.0 3.0 3.1 ");
  EXPECT_TRUE(fpeval::OfferOrder({}, fpeval::Protocol::Fair).empty());
}

}  // namespace

}  // namespace eval_set_test
