/*
 * Implements the shared test support. LogCapture swaps the library's log settings for a static
 * callback that records into the innermost live capture, and puts them back when destroyed.
 * AlgoTest takes a byte copy of process-wide records and the live-allocation count at SetUp. At
 * TearDown it writes the records back, disarms fault injection and form limits, releases a pool
 * left on, and compares the count. ForEachIsa and ForEachAllocFailure rerun a body under each form
 * limit or failing request; the rest load test images and manage output and folders.
 */
#include "test_support/vx_test.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <type_traits>

#include "front/vx_config.h"
#include "front/vx_enroll_results.h"
#include "front/vx_identify_image.h"
#include "front/vx_match_results.h"
#include "front/vx_setters.h"
#include "front/vx_template_update.h"
#include "image/vx_isa.h"
#include "image/vx_test_hooks.h"
#include "match/vx_alt_matcher.h"
#include "match/vx_feature_store.h"
#include "match/vx_keypoints_v2.h"
#include "match/vx_match_records.h"
#include "match/vx_ransac.h"
#include "match/vx_verify_by_template.h"
#include "net/vx_net.h"
#include "state/vx_alg_infor.h"
#include "state/vx_front_state.h"
#include "state/vx_identify_stat.h"
#include "state/vx_sensor.h"
#include "state/vx_template_records.h"

namespace vxtest {

namespace {
// The static callback has no context argument, so it finds its capture here; each capture saves
// the previous value and restores it, so nested captures must end in reverse order of creation.
LogCapture* g_active = nullptr;
}

LogCapture::LogCapture(int32_t level)
    : savedMode_(g_vxLogMode), savedLevel_(g_vxLogLevel), savedCallback_(g_vxLogCallback), savedActive_(g_active) {
  g_active = this;
  VxSetLogMode(2);
  VxSetLogLevel(level);
  VxSetLogCallback(&LogCapture::Callback);
}

LogCapture::~LogCapture() {
  g_active = savedActive_;
  VxSetLogMode(savedMode_);
  VxSetLogLevel(savedLevel_);
  VxSetLogCallback(savedCallback_);
}

int LogCapture::Callback(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // The first vsnprintf only measures and consumes args, hence the copy for the second pass;
  // size()+1 leaves room for the terminator. A negative n gives an empty text but still records
  // the entry.
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  va_end(args);
  // Messages arriving while no capture is alive are formatted and dropped.
  if (g_active != nullptr) g_active->entries_.push_back({format, std::move(text)});
  return n;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.text);
  return out;
}

std::vector<std::string> LogCapture::formats() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.format);
  return out;
}

// Copies of the library's process-wide value records, written back by Restore. Records that own
// blocks (the template store, the instances, the net pool) are not among them: the front end's
// destroy and the live-allocation check look after those.
class AlgoTest::KeptRecords {
 public:
  // Each Keep copies a record's bytes now and Restore writes them back, so the snapshot is the
  // state at SetUp.
  KeptRecords() {
    Keep(gAlgInfor);
    Keep(gAutoMatchLevel);
    // The matcher's and identification's results and counters.
    Keep(maxMatchNum);
    Keep(gMatchDetail);
    Keep(gMatchDetailBest);
    Keep(gVeltMachInfo);
    Keep(gForeignBodyCnt);
    Keep(gClassifierCutCnt);
    Keep(gAltMatchStats);
    Keep(gVerifyScores);
    Keep(gVerifyFingerId);
    Keep(gVerifyTemplateId);
    Keep(gVerifyPose);
    Keep(gLastMatchScore);
    Keep(gVerifyScoreX2);
    Keep(gCrossCheckRejectCnt);
    Keep(gVxScaleBiasFlag);
    Keep(gFeatureStore);
    Keep(gFeatureStoreCount);
    Keep(gExtremaCandidates);
    Keep(gExtremaKeypoints);
    // The flow marks and the last extraction's counts.
    Keep(gAlgFlow);
    Keep(gMatchCallTag);
    Keep(gImproveFeatureRetry);
    Keep(maxNum);
    Keep(minNum);
    Keep(gSampleFrameArea);
    // The front end's last results and flags.
    Keep(gVeltLastIdentifyResult);
    Keep(gVeltLastArea);
    Keep(gVeltLastQuality);
    Keep(gVeltLastCond);
    Keep(gEnrollResultInfo);
    Keep(gVeltEnrollIndex);
    Keep(gVeltFakeFingerRate);
    Keep(gVeltNoneFingerRate);
    Keep(gLastNetRate);
    Keep(gVeltUpdateIndex);
    Keep(gVeltUpdateCondition);
    Keep(gVeltUpdateFlag);
    Keep(gVeltTemplateInputFlag);
    Keep(gVeltAbnormalImageCnt);
    Keep(gVeltMatchPriorityFirstUse);
    Keep(g_vxIdentifyStat);
    Keep(g_vxOptimizeIdentify);
    // Hooks and callbacks a case installs.
    Keep(gVeltFingerStatusCallback);
    Keep(gVeltImageQualityCallback);
    Keep(gVeltIdentifyExtraHook);
    Keep(g_vxHookImageRead);
    Keep(g_vxHookSpiWrite);
    Keep(g_vxHookSpiWriteRead);
    Keep(g_vxHookDelay);
    Keep(g_vxHookBusyCheck);
    Keep(g_vxHookPreRead);
    Keep(g_vxHookReadStart);
    Keep(g_vxHookReadEnd);
    Keep(g_vxHookReadBase);
  }

  void Restore() const {
    for (const Kept& k : kept_) std::memcpy(k.at, k.bytes.data(), k.bytes.size());
  }

 private:
  struct Kept {
    void* at;
    std::vector<uint8_t> bytes;
  };

  template <class T>
  void Keep(T& record) {
    // Restoring by memcpy is only valid for trivially copyable records, so any other type fails to
    // compile.
    static_assert(std::is_trivially_copyable_v<T>);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    kept_.push_back({&record, std::vector<uint8_t>(bytes, bytes + sizeof record)});
  }

  std::vector<Kept> kept_;
};

void AlgoTest::SetUp() {
  baseline_ = VxGetSafeAllocCount();
  kept_ = std::make_shared<KeptRecords>();
}

void AlgoTest::TearDown() {
  // Records come back first; the pool is released before the count check, so whatever it holds is
  // gone by then.
  kept_->Restore();
  VxTestFailNthAlloc(0);
  VxTestLimitIsaForms(~0u);
  VxTestForceProcessorLacks(0);
  if (VxTestMemoryPoolView().flag != 0) {
    VxReleaseMemoryPool();
    VxSetMemoryPoolFlag(0);
  }
  EXPECT_EQ(VxGetSafeAllocCount(), baseline_) << "library blocks still alive at the end of the case";
}

namespace {

std::string IsaFormNames(uint32_t forms) {
  using namespace vx_detail;
  std::string names;
  for (const auto& [bit, name] : {std::pair{kIsaFormAvx2, "AVX2"}, std::pair{kIsaFormClmul, "CLMUL"},
                                  std::pair{kIsaFormAvx512Clmul, "AVX-512 CLMUL"},
                                  std::pair{kIsaFormAvx512Popcount, "AVX-512 POPCNT"}, std::pair{kIsaFormSha, "SHA"}}) {
    // For example, AVX2 and SHA give "forms AVX2, SHA"; no bits give the SSE2 baseline label.
    if ((forms & bit) != 0) names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return names.empty() ? "SSE2 baseline forms" : "forms " + names;
}

}  // namespace

void ForEachIsa(const std::function<void()>& body) {
  using namespace vx_detail;
  const uint32_t have = ProcessorIsaForms();
  std::optional<uint32_t> previous;
  // On a processor whose forms are just AVX2 and CLMUL, the first two limits yield the same set,
  // so the body runs twice: once with both forms, then once with none.
  for (const uint32_t limit : {~0u, uint32_t{kIsaFormAvx2 | kIsaFormClmul}, 0u}) {
    const uint32_t forms = have & limit;
    if (previous == forms) continue;
    previous = forms;
    SCOPED_TRACE(IsaFormNames(forms));
    VxTestLimitIsaForms(limit);
    body();
  }
  // The limit is lifted afterwards so later code sees every form.
  VxTestLimitIsaForms(~0u);
}

int ForEachAllocFailure(const std::function<void()>& body) {
  constexpr uint32_t kLimit = 100000;
  for (uint32_t k = 1; k < kLimit; ++k) {
    SCOPED_TRACE(testing::Message() << "heap request " << k << " fails");
    const uint32_t before = VxGetSafeAllocCount();
    VxTestFailNthAlloc(k);
    body();
    const bool fired = VxTestAllocFaultFired();
    VxTestFailNthAlloc(0);
    EXPECT_EQ(VxGetSafeAllocCount(), before) << "live blocks changed by the run";
    // A body making three requests fails at k 1, 2 and 3; at k 4 the fault never fires, so that
    // run was fault-free, and 3 is returned.
    if (!fired) return static_cast<int>(k - 1);
  }
  ADD_FAILURE() << "body still makes heap requests after " << kLimit << " runs";
  return static_cast<int>(kLimit);
}

ImagePtr MakeImage(int32_t rows, int32_t cols, uint32_t depth) {
  const VxSize size{rows, cols};
  return ImagePtr(VxCreateImage(&size, depth));
}

std::optional<Plane<uint8_t>> ReadGreyBmpReference(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return std::nullopt;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ParseGreyBmpReference(bytes, error);
}

std::string TestDataPath(const std::string& name) { return std::string(VX_TEST_DATA_DIR) + "/" + name; }

Plane<uint8_t> LoadFingerprint(const std::string& name) {
  std::string error;
  auto plane = ReadGreyBmpReference(TestDataPath(name), &error);
  if (!plane) {
    ADD_FAILURE() << "cannot load " << name << ": " << error;
    return {};
  }
  return *std::move(plane);
}

std::vector<Plane<uint8_t>> FingerprintWindows(int32_t rows, int32_t cols) {
  std::vector<Plane<uint8_t>> windows;
  for (const char* name : {"fingerprints/fvc2000-db4b/101_1.bmp", "fingerprints/fvc2002-db3b/101_1.bmp"}) {
    const Plane<uint8_t> print = LoadFingerprint(name);
    // Prints smaller than the window are skipped, so the result can hold fewer than six windows.
    if (print.rows < rows || print.cols < cols) continue;
    const int32_t spareRows = print.rows - rows;
    const int32_t spareCols = print.cols - cols;
    for (const auto& [top, left] :
         {std::pair{0, 0}, std::pair{spareRows / 2, spareCols / 2}, std::pair{spareRows / 3 | 1, spareCols / 5 | 1}}) {
      Plane<uint8_t> window(rows, cols);
      for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) window.at(y, x) = print.at(top + y, left + x);
      windows.push_back(std::move(window));
    }
  }
  return windows;
}

std::string CaptureStdout(const std::function<void()>& fn) {
  // Flushing before keeps earlier buffered output out of the capture; flushing after brings in
  // what fn left buffered.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

ScratchFolder::ScratchFolder(const std::string& name) {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so path_ takes the rewritten pattern; a
  // failure throws with errno.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace vxtest
