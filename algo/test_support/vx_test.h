// Test support for the whole algorithm library.
//
//   vxtest::AlgoTest        fixture base: fails a case that leaves library blocks alive, captures
//                           the library log of every level, disarms faults and the pool after.
//   vxtest::LogCapture      routes the library log to a variadic callback; keeps each statement's
//                           raw format and its formatted text, in order.
//   vxtest::ForEachAllocFailure  runs a body once per heap request it makes, that request failing.
//   vxtest::ForEachIsa      runs a body on each set of the processor's vector forms, down to SSE2.
//   vxtest::Plane<T>        a packed rows x cols plane; RampPlane / RandomPlane; kNonSquareSizes.
//   vxtest::ImagePtr        an owning VxImage; MakeImage, ImageFromPlane, PlaneFromImage.
//   vxtest::LoadFingerprint reads a bundled 8-bit grey BMP (see test_support/data).
//   vxtest::CaptureStdout   what a call writes to standard output.
//   vxtest::ScratchFolder   a fresh folder in the temporary directory, removed with its content after.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "image/vx_core.h"
#include "image/vx_test_hooks.h"

namespace vxtest {

// ---- log capture -----------------------------------------------------------------------------

struct LogEntry {
  std::string format;  // the statement's format text, as the library passed it
  std::string text;    // the format applied to the arguments the callback received
};

// While alive, the library log goes (mode 2, the given level) to Callback, which records into the
// innermost live capture. The previous log state comes back on destruction.
class LogCapture {
 public:
  explicit LogCapture(int32_t level = 0);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogEntry>& entries() const { return entries_; }
  std::vector<std::string> texts() const;
  std::vector<std::string> formats() const;
  void Clear() { entries_.clear(); }

  static int Callback(const char* format, ...) __attribute__((format(printf, 1, 2)));

 private:
  uint8_t savedMode_;
  int32_t savedLevel_;
  VxLogCallback savedCallback_;
  LogCapture* savedActive_;
  std::vector<LogEntry> entries_;
};

// ---- fixture ---------------------------------------------------------------------------------

// Base fixture of every library test: the live-allocation counter must be back at its value from
// SetUp when the case ends. Every log statement (all levels) is captured in log_. The process-wide
// records that library calls leave behind (the settings record gAlgInfor, the matcher's and
// identification's results and counters, the flow marks, the front end's last results, the
// sensor hooks; KeptRecords) are put back at TearDown as they were at SetUp, so a case never sees
// what an earlier case of the same process left there, in whatever order the cases run.
class AlgoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::vector<std::string> LogTexts() const { return log_.texts(); }

  uint32_t baseline_ = 0;
  LogCapture log_;

 private:
  class KeptRecords;
  std::shared_ptr<KeptRecords> kept_;
};

// ---- allocation faults -----------------------------------------------------------------------

// Runs body with the 1st, 2nd, 3rd ... heap request failing, until a run makes fewer requests than
// that (the fault never fires: the last run is the fault-free one). Inside body,
// VxTestAllocFaultFired() tells the two kinds of run apart. Checks that every run leaves the
// live-allocation counter where it found it. Returns the number of faulted runs.
int ForEachAllocFailure(const std::function<void()>& body);

// Runs body once for each set of run-time forms the loops may pick on this processor, widest first
// (VxTestLimitIsaForms): every form it has, then none of the AVX-512 forms, then the SSE2 baseline
// alone; a set the processor makes equal to the one before is not run again. On a processor
// without AVX2 or AVX-512 the baseline runs once.
void ForEachIsa(const std::function<void()>& body);

// ---- planes ----------------------------------------------------------------------------------

// A packed plane: rows of cols samples with no gap, row-major.
template <class T>
struct Plane {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<T> data;

  Plane() = default;
  Plane(int32_t r, int32_t c, T fill = T{})
      : rows(r), cols(c), data(static_cast<size_t>(r) * static_cast<size_t>(c), fill) {}

  T& at(int32_t r, int32_t c) { return data[static_cast<size_t>(r) * cols + c]; }
  const T& at(int32_t r, int32_t c) const { return data[static_cast<size_t>(r) * cols + c]; }
  T* ptr() { return data.data(); }
  const T* ptr() const { return data.data(); }
  bool operator==(const Plane&) const = default;
};

// Sizes for tests that take planes: all non-square, both orientations, thin ones included, so an
// argument order swapped between rows and columns cannot pass.
inline const std::vector<VxSize> kNonSquareSizes = {{1, 9}, {9, 1}, {7, 13}, {13, 7}, {40, 196}};

// at(r, c) = r * 31 + c * 7 (taken to T; wraps for 8-bit): rows and columns change it differently.
template <class T>
Plane<T> RampPlane(int32_t rows, int32_t cols) {
  Plane<T> p(rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) p.at(r, c) = static_cast<T>(static_cast<uint32_t>(r * 31 + c * 7) & 0xFFFFu);
  return p;
}

// Uniform samples in [lo, hi], the same for the same seed.
template <class T>
Plane<T> RandomPlane(int32_t rows, int32_t cols, uint32_t seed, T lo, T hi) {
  Plane<T> p(rows, cols);
  std::mt19937 gen(seed);
  if constexpr (std::is_floating_point_v<T>) {
    std::uniform_real_distribution<double> dist(lo, hi);
    for (auto& v : p.data) v = static_cast<T>(dist(gen));
  } else {
    std::uniform_int_distribution<int64_t> dist(lo, hi);
    for (auto& v : p.data) v = static_cast<T>(dist(gen));
  }
  return p;
}

// ---- images ----------------------------------------------------------------------------------

struct ImageDeleter {
  void operator()(VxImage* image) const { VxReleaseImage(&image); }
};
using ImagePtr = std::unique_ptr<VxImage, ImageDeleter>;

// The depth code of a sample type.
template <class T>
constexpr uint32_t DepthOf() {
  if constexpr (std::is_same_v<T, uint8_t>)
    return DEPTH_8U;
  else if constexpr (std::is_same_v<T, int8_t>)
    return DEPTH_8S;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return DEPTH_16U;
  else if constexpr (std::is_same_v<T, int16_t>)
    return DEPTH_16S;
  else if constexpr (std::is_same_v<T, int32_t>)
    return DEPTH_32S;
  else if constexpr (std::is_same_v<T, float>)
    return DEPTH_32F;
  else {
    static_assert(std::is_same_v<T, double>, "no depth code for this sample type");
    return DEPTH_64F;
  }
}

// VxCreateImage(rows, cols, depth) owned; null when the library refuses.
ImagePtr MakeImage(int32_t rows, int32_t cols, uint32_t depth);

// A new image holding the plane, row by row at the image's widthStep (padding stays zero).
template <class T>
ImagePtr ImageFromPlane(const Plane<T>& plane) {
  ImagePtr image = MakeImage(plane.rows, plane.cols, DepthOf<T>());
  if (image && plane.cols > 0) {
    for (int32_t r = 0; r < plane.rows; ++r)
      std::memcpy(image->imageData + static_cast<size_t>(r) * image->widthStep, &plane.at(r, 0),
                  sizeof(T) * plane.cols);
  }
  return image;
}

// The image's pixels as a packed plane (row padding dropped).
template <class T>
Plane<T> PlaneFromImage(const VxImage& image) {
  Plane<T> plane(image.height, image.width);
  for (int32_t r = 0; image.width > 0 && r < image.height; ++r)
    std::memcpy(&plane.at(r, 0), image.imageData + static_cast<size_t>(r) * image.widthStep, sizeof(T) * image.width);
  return plane;
}

// ---- files and streams -----------------------------------------------------------------------

// Decodes an uncompressed 8-bit palette BMP whose palette is grey (bottom-up or top-down rows).
// On a malformed or unsupported file: nullopt and the reason in *error.
std::optional<Plane<uint8_t>> ParseGreyBmpReference(const std::vector<uint8_t>& bytes, std::string* error);
std::optional<Plane<uint8_t>> ReadGreyBmpReference(const std::string& path, std::string* error);

// Absolute path of a file in the bundled test data folder.
std::string TestDataPath(const std::string& name);

// A bundled fingerprint image, for example "fingerprints/fvc2000-db4b/101_1.bmp" (240 x 320);
// an empty plane and a test failure when it cannot be read.
Plane<uint8_t> LoadFingerprint(const std::string& name);

// Windows of rows x cols cut from both bundled fingerprints at a few places (corner, middle and
// odd offsets): real frames of a sensor's shape. A test failure when a print cannot be read.
std::vector<Plane<uint8_t>> FingerprintWindows(int32_t rows, int32_t cols);

// Everything fn writes to standard output (stdio and file descriptor 1).
std::string CaptureStdout(const std::function<void()>& fn);

// ---- scratch folder --------------------------------------------------------------------------

// A fresh folder "<temporary directory>/<name>-XXXXXX", removed with everything in it on
// destruction. The library's tests make every folder they write into this way.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vxtest
