/*
 * Drives the algorithm bridge over the real library the way the engine does, on windows cut from
 * bundled fingerprint images. Configure creates the bridge once and reinitialises the library for
 * each sensor size. Enroll gates every touch with Quality before enroll_image and tallies what the
 * engine would count. Export and Import move a record through the header-plus-data blob, and
 * Identify runs identify_image against what was imported. Walk placements come from a seeded
 * sequence, and ExpectAsRecorded compares a walk's text line by line with a recorded file.
 */
#include "tests/real_library_road.h"

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "front/vx_resources.h"
#include "front/vx_setters.h"
#include "image/vx_log.h"
#include "print_windows/vx_print_windows.h"
#include "engine_adapter/algo_bridge.h"
#include "test_support/vx_test.h"

namespace hmtest {

std::vector<uint8_t> TemplateData(const Record& record) {
  // A record shorter than its header gives no data rather than an iterator past its end.
  if (record.size() < kTemplateBlobHeader) return {};
  return {record.begin() + kTemplateBlobHeader, record.end()};
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  // Starts from the 64-bit FNV offset basis; each byte is XORed in before the multiply by the FNV
  // prime, the order that makes this FNV-1a.
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

std::vector<uint8_t> PrintTouch(int finger, int impression, uint8_t cols, uint8_t rows, float dx, float dy,
                                float degrees) {
  // Cache shared by every case in the process: each (finger, impression) image is loaded on its
  // first use and reused after that.
  static std::map<std::pair<int, int>, vxtest::Plane<uint8_t>> prints;
  auto it = prints.find({finger, impression});
  if (it == prints.end()) {
    const std::string name =
        "fingerprints/fvc2002-db3b/" + std::to_string(finger) + "_" + std::to_string(impression) + ".bmp";
    it = prints.emplace(std::make_pair(finger, impression), vxtest::LoadFingerprint(name)).first;
  }
  const vxtest::Plane<uint8_t>& print = it->second;
  // The print's column count serves as its row stride; the window's centre is the image centre
  // moved by (dx, dy).
  return vxprint::CutWindow(
      {print.data.data(), print.cols, print.rows, print.cols},
      vxprint::WindowSpec::Centred(print.cols / 2.0f + dx, print.rows / 2.0f + dy, cols, rows, degrees));
}

Placement DrawnPlacement(uint32_t seed, int step, int shift, int turn) {
  // Each step's seed depends only on seed and step, so one step can be replayed alone; with seed 0
  // every step starts from 0 and draws the same placement.
  uint32_t s = seed * static_cast<uint32_t>(step + 1);
  const auto next = [&s](int span) {
    s = s * 1664525u + 1013904223u;
    // Drops the low 8 bits, maps into 0..2*span and shifts to -span..span: for span 2 the modulus
    // is 5 and results run from -2 to 2, and span 0 always gives 0.
    return static_cast<int>((s >> 8) % static_cast<uint32_t>(2 * span + 1)) - span;
  };
  // dx, dy and degrees are drawn in this order from one sequence, so reordering them changes every
  // recorded walk.
  const float dx = static_cast<float>(next(shift));
  const float dy = static_cast<float>(next(shift));
  const float degrees = static_cast<float>(next(turn));
  return {dx, dy, degrees};
}

void ExpectAsRecorded(const std::string& got, const std::string& path, bool whole) {
  std::ifstream in(path);
  ASSERT_TRUE(in.good()) << path;
  std::istringstream have(got);
  std::string g, w;
  // An ASSERT failure returns from this function only, so the first differing line ends the
  // comparison.
  for (int line = 1; std::getline(have, g); ++line) {
    ASSERT_TRUE(std::getline(in, w)) << "line " << line << " walked but not recorded";
    ASSERT_EQ(g, w) << "line " << line << ": the first step that differs";
  }
  if (whole) {
    EXPECT_FALSE(std::getline(in, w)) << "fewer lines walked than recorded";
  }
}

std::vector<uint8_t> RealLibraryRoadTest::Window(int finger, int impression, const Placement& p) const {
  return PrintTouch(finger, impression, cols_, rows_, p.dx, p.dy, p.degrees);
}

Record RealLibraryRoadTest::EnrollFromFirstImpression(int finger) {
  std::vector<std::vector<uint8_t>> touches;
  for (const Placement& p : kEnrollPlacements) touches.push_back(Window(finger, 1, p));
  const Enrollment e = Enroll(touches);
  EXPECT_TRUE(e.complete()) << finger << ": " << e.counted << " samples of " << e.wanted;
  Record record = Export();
  EndEnrollment();
  return record;
}

void RealLibraryRoadTest::TearDown() {
  if (algo_ != nullptr) {
    algo_->algo_destroy(algo_);  // the bridge's records; the library itself is destroyed by FrontTest
    algo_ = nullptr;
  }
  FrontTest::TearDown();
}

int RealLibraryRoadTest::Configure(uint8_t cols, uint8_t rows) {
  // Created once per case and kept across Configure calls; TearDown destroys it.
  if (algo_ == nullptr) algo_ = new_algo(1, 0);
  if (algo_ == nullptr) return -1;
  // As the host does between two attaches: the size of an initialised library is fixed.
  velt_SensorResourceDestroy();
  cols_ = cols;
  rows_ = rows;
  const uint8_t size[2] = {cols, rows};
  const int rc = algo_->algo_init(algo_, &config_, size);
  // The log as the bridge leaves it (mode and level), into the case's capture rather than the debugger.
  velt_SetLogCallback(&vxtest::LogCapture::Callback);
  return rc;
}

RealLibraryRoadTest::Gate RealLibraryRoadTest::Quality(std::vector<uint8_t>& pixels) {
  engine_image image{cols_, rows_, 0, pixels.data()};
  Gate g;
  g.rc = algo_->getImageQuality(algo_, &image, &g.result);
  return g;
}

bool RealLibraryRoadTest::Enrollment::complete() const { return counted >= wanted; }

RealLibraryRoadTest::Enrollment RealLibraryRoadTest::Enroll(
    const std::vector<std::vector<uint8_t>>& touches,
    const std::function<void(const Offer&, const Enrollment&)>& step) {
  Enrollment e;
  // The target comes from config_ as algo_init filled it, so Configure must run first.
  e.wanted = config_.EnrollMaxTemplates;
  algo_->enroll_begin(algo_);
  for (size_t n = 0; n < touches.size(); ++n) {
    if (e.complete()) break;
    Offer o;
    o.touch = n;
    // A copy, because the gate and enroll_image take the pixels through non-const pointers.
    std::vector<uint8_t> pixels = touches[n];
    o.gate = Quality(pixels);
    if (o.gate.passed()) {
      engine_image image{cols_, rows_, 0, pixels.data()};
      o.result = o.gate.result;  // the engine starts the step from the sample's quality record
      // Read before enroll_image, which may advance accepted.
      o.position = static_cast<uint8_t>(algo_->accepted + algo_->forced_offset);
      const uint8_t acceptedBefore = algo_->accepted;
      o.rc = algo_->enroll_image(algo_, &image, 1, e.counted, &o.result);
      o.normal = algo_->accepted > acceptedBefore;
      o.stored = o.rc == 0 && o.result.acquired_info != kAcquiredNotUsed;
      o.counted = o.rc == 0 && o.result.acquired_info == 0;
      if (o.stored) e.positions.insert(o.position);
      if (o.counted) ++e.counted;
    }
    // Refused offers are kept too, with rc 0 and stored and counted false.
    e.offers.push_back(o);
    if (step) step(e.offers.back(), e);
  }
  return e;
}

void RealLibraryRoadTest::EndEnrollment() { algo_->enroll_end(algo_); }

Record RealLibraryRoadTest::Export() {
  Record blob(kTemplateBlobSize, 0);
  if (algo_->template_export(algo_, 1, blob.data()) != 0) return {};
  uint32_t size = 0;
  // The data size is the 32-bit value at header offset 4; a size beyond the blob's capacity counts
  // as a failed export instead of growing the blob, and a stated 300 leaves kTemplateBlobHeader +
  // 300 bytes.
  std::memcpy(&size, blob.data() + 4, sizeof size);
  if (size > kTemplateBlobSize - kTemplateBlobHeader) return {};
  blob.resize(kTemplateBlobHeader + size);
  return blob;
}

bool RealLibraryRoadTest::Import(const Record& record) {
  algo_->template_remove(algo_);
  return algo_->template_import(algo_, 1, record.data(), static_cast<uint32_t>(record.size())) == 0;
}

RealLibraryRoadTest::Identified RealLibraryRoadTest::Identify(std::vector<uint8_t>& pixels) {
  engine_image image{cols_, rows_, 0, pixels.data()};
  Identified r;
  r.rc = algo_->identify_image(algo_, &image, 1, &r.result);
  return r;
}

}  // namespace hmtest
