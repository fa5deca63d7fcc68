// The enhancement chain: the small-frame filters, rows at the record's stride, the blend, the
// failure paths (in place and out of place), the time messages with a fake clock, and the hook
// the image core's prepared binarisation runs.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "state/vx_front_state.h"
#include "image/vx_binimg.h"
#include "image/vx_filter2d.h"
#include "image/vx_test_hooks.h"
#include "quality/vx_enhance_chain.h"
#include "quality/vx_gabor_dir.h"
#include "quality/vx_local_stretch.h"
#include "test_support/vx_test.h"

namespace enhance_chain_test {

namespace {

using vxtest::Plane;

class EnhanceChainTest : public vxtest::AlgoTest {
 protected:
  // Resets the print switch, the clock hook and the prepare hook after every test, since several
  // tests set them and they would otherwise carry into the next.
  void TearDown() override {
    VxSetPrintFuncTime(0);
    VxSetClockHook(nullptr);
    VxSetImPrepare(nullptr);
    vxtest::AlgoTest::TearDown();
  }
};

// Sharpening kernel; its weights sum to 1.
const float kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
// Smoothing kernel: eight 0.0625 neighbours and a 0.5 centre, summing to 1.
const float kSmooth[9] = {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.5f, 0.0625f, 0.0625f, 0.0625f, 0.0625f};

// The chain composed from its steps on a packed plane; filters says whether the 3 x 3 pair runs.
Plane<uint8_t> Composed(const Plane<uint8_t>& frame, bool filters, int32_t* chain) {
  const int h = frame.rows, w = frame.cols;
  Plane<uint8_t> t = frame;
  if (filters) {
    // Both filters write in place over the same plane.
    VxFilter2D_8u(t.ptr(), w, h, kSharpen, 3, 3, t.ptr());
    VxFilter2D_8u(t.ptr(), w, h, kSmooth, 3, 3, t.ptr());
  }
  Plane<uint16_t> a(h, w), b(h, w);
  for (size_t i = 0; i < a.data.size(); ++i) a.data[i] = t.data[i];
  // a is convolved directionally into b, then the pre-threshold process reads a and overwrites b;
  // its code goes to *chain, and when it fails b keeps the convolution, which the constant-frame
  // test relies on.
  VxGaussDirConvol(a.ptr(), w, h, 1.2f, 5, 0.1f, b.ptr());
  *chain = VxPreThresholdProcess(a.ptr(), h, w, b.ptr(), nullptr);
  Plane<uint8_t> out(h, w);
  for (size_t i = 0; i < out.data.size(); ++i) out.data[i] = uint8_t(b.data[i]);
  return out;
}

TEST_F(EnhanceChainTest, SmallFramesGetTheThreeByThreeFiltersAndRowsLineUp) {
  struct Case {
    int32_t rows, cols;
    bool filters;
  };
  // The table fixes which shapes get the 3 x 3 pair: 56 x 56 and 41 x 53 do, 96 x 96 and 57 x 50
  // do not.
  const Case cases[] = {{56, 56, true},  {52, 52, true},   {50, 50, true},   {41, 53, true},
                        {96, 96, false}, {196, 40, false}, {40, 196, false}, {57, 50, false}};
  for (const Case& c : cases) {
    const auto frame = vxtest::FingerprintWindows(c.rows, c.cols).at(1);
    const auto src = vxtest::ImageFromPlane(frame);
    auto dst = vxtest::MakeImage(c.rows, c.cols, DEPTH_8U);
    ASSERT_EQ(VxImPrepare(src.get(), dst.get()), 0);
    int32_t chain = 1;
    const auto want = Composed(frame, c.filters, &chain);
    EXPECT_EQ(chain, 0) << c.rows << "x" << c.cols;
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*dst), want) << c.rows << "x" << c.cols;
    // The opposite choice must give a different frame, so a wrong filter decision cannot pass
    // unnoticed.
    EXPECT_NE(Composed(frame, !c.filters, &chain), want) << c.rows << "x" << c.cols;
    // The same record prepared in place.
    auto same = vxtest::ImageFromPlane(frame);
    ASSERT_EQ(VxImPrepare(same.get(), same.get()), 0);
    EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*same), want);
  }
}

TEST_F(EnhanceChainTest, ConstantFrameKeepsTheDirectionalSmoothing) {
  const Plane<uint8_t> flat(50, 50, 140);
  int32_t chain = 0;
  const auto want = Composed(flat, true, &chain);
  // A constant frame makes the chain fail with -3, yet VxImPrepare still succeeds and returns the
  // filters and directional smoothing alone.
  EXPECT_EQ(chain, -3);
  const auto src = vxtest::ImageFromPlane(flat);
  auto dst = vxtest::MakeImage(50, 50, DEPTH_8U);
  ASSERT_EQ(VxImPrepare(src.get(), dst.get()), 0);
  EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*dst), want);
  Plane<uint16_t> plane(50, 50, 140), out(50, 50, 9);
  // On the constant plane the enhancement stage reports -4 and the chain -3, and neither writes
  // the output.
  EXPECT_EQ(VxImageEnhanceSmall(plane.ptr(), 50, 50, out.ptr()), -4);
  EXPECT_EQ(VxPreThresholdProcess(plane.ptr(), 50, 50, out.ptr(), nullptr), -3);
  EXPECT_EQ(out, Plane<uint16_t>(50, 50, 9));
}

TEST_F(EnhanceChainTest, BlendAndStages) {
  // The chain's blend is (35 a + 65 b + 50) / 100: 200 and 100 give (7000 + 6500 + 50) / 100 =
  // 135.
  EXPECT_EQ(VxChainBlend(200, 100), 135);
  EXPECT_EQ(VxChainBlend(0, 255), 166);  // (16575 + 50) / 100
  EXPECT_EQ(VxChainBlend(255, 0), 89);   // (8925 + 50) / 100
  // The chain is the blend of the enhancement stage and the band filter of the input.
  for (auto [r, c] : {std::pair{96, 96}, {40, 196}}) {
    const auto frame = vxtest::FingerprintWindows(r, c).at(0);
    Plane<uint16_t> src(r, c), e(r, c), g(r, c), out(r, c);
    for (size_t i = 0; i < src.data.size(); ++i) src.data[i] = frame.data[i];
    ASSERT_EQ(VxImageEnhanceSmall(src.ptr(), r, c, e.ptr()), 0);
    ASSERT_EQ(VxGaussBandFilter(src.ptr(), r, c, g.ptr()), 0);
    ASSERT_EQ(VxPreThresholdProcess(src.ptr(), r, c, out.ptr(), nullptr), 0);
    // Pixel by pixel the chain's output is the blend of the enhancement stage's and the band
    // filter's outputs, both taken from the untouched input.
    for (size_t i = 0; i < out.data.size(); ++i) ASSERT_EQ(out.data[i], VxChainBlend(e.data[i], g.data[i])) << i;
    auto inPlace = src;
    // Running in place must give the same plane, so no stage may read input already overwritten.
    ASSERT_EQ(VxPreThresholdProcess(inPlace.ptr(), r, c, inPlace.ptr(), nullptr), 0);
    EXPECT_EQ(inPlace, out);
  }
}

TEST_F(EnhanceChainTest, BadArgumentsAndRefusedMemory) {
  Plane<uint16_t> src(30, 33), out(30, 33, 7);
  const auto frame = vxtest::FingerprintWindows(30, 33).at(2);
  for (size_t i = 0; i < src.data.size(); ++i) src.data[i] = frame.data[i];
  EXPECT_EQ(VxPreThresholdProcess(nullptr, 30, 33, out.ptr(), nullptr), -1);
  EXPECT_EQ(VxPreThresholdProcess(src.ptr(), 0, 33, out.ptr(), nullptr), -1);
  VxTestFailNthAlloc(1);  // a negative side is refused before any allocation
  EXPECT_EQ(VxPreThresholdProcess(src.ptr(), -30, 33, out.ptr(), nullptr), -3);
  EXPECT_FALSE(VxTestAllocFaultFired());
  VxTestFailNthAlloc(0);
  EXPECT_EQ(VxImageEnhanceSmall(src.ptr(), 30, 0, out.ptr()), -1);
  EXPECT_EQ(VxGaborTextureRepair(nullptr, 30, 33, out.ptr()), -1);
  // None of the refused calls wrote the output.
  EXPECT_EQ(out, Plane<uint16_t>(30, 33, 7));
  for (const bool inPlace : {false, true}) {
    // Under each injected failure, in place or not, a failing call returns -2, -3 or -5 and leaves
    // both the input and the separate output as they were; a fault that fired yet returned 0 is
    // not checked.
    vxtest::ForEachAllocFailure([&] {
      auto plane = src;
      Plane<uint16_t> o(30, 33, 7);
      uint16_t* target = inPlace ? plane.ptr() : o.ptr();
      const int32_t ret = VxPreThresholdProcess(plane.ptr(), 30, 33, target, nullptr);
      if (VxTestAllocFaultFired() && ret != 0) {
        EXPECT_TRUE(ret == -2 || ret == -3 || ret == -5) << ret;
        EXPECT_EQ(plane, src);
        EXPECT_EQ(o, Plane<uint16_t>(30, 33, 7));
      }
    });
  }
  const auto img = vxtest::ImageFromPlane(frame);
  vxtest::ForEachAllocFailure([&] {
    auto dst = vxtest::MakeImage(30, 33, DEPTH_8U);
    if (!dst) return;  // the record itself was refused
    const int32_t ret = VxImPrepare(img.get(), dst.get());
    // A failed prepare returns -1 and leaves the destination holding a plain copy of the source
    // frame.
    if (ret != 0) {
      EXPECT_EQ(ret, -1);
      EXPECT_EQ(vxtest::PlaneFromImage<uint8_t>(*dst), frame);  // the plain copy
    }
  });
  auto other = vxtest::MakeImage(31, 33, DEPTH_8U);
  // A destination one row taller is refused with -1, as is a null source.
  EXPECT_EQ(VxImPrepare(img.get(), other.get()), -1);
  EXPECT_EQ(VxImPrepare(nullptr, other.get()), -1);
}

uint32_t gFakeNow = 0;
// Pre-increment: each reading is 3 ms past the last, the first after a reset being 3.
uint32_t FakeClock() { return gFakeNow += 3; }

TEST_F(EnhanceChainTest, TimeMessagesOnlyWithSwitchAndClock) {
  const auto frame = vxtest::FingerprintWindows(40, 50).at(0);
  const auto src = vxtest::ImageFromPlane(frame);
  auto dst = vxtest::MakeImage(40, 50, DEPTH_8U);
  auto timeLines = [&] {
    std::vector<std::string> lines;
    for (const std::string& t : LogTexts())
      if (t.find("cost time") != std::string::npos) lines.push_back(t);
    return lines;
  };
  // One run with the switch on but no clock, then one with a clock but the switch off; the empty
  // check after the second covers both.
  VxSetPrintFuncTime(1);  // no clock yet
  ASSERT_EQ(VxImPrepare(src.get(), dst.get()), 0);
  VxSetPrintFuncTime(0);
  VxSetClockHook(FakeClock);
  ASSERT_EQ(VxImPrepare(src.get(), dst.get()), 0);
  EXPECT_TRUE(timeLines().empty());
  VxSetPrintFuncTime(1);
  // Reset so the expected times below count from the first reading.
  gFakeNow = 0;
  ASSERT_EQ(VxImPrepare(src.get(), dst.get()), 0);
  // Every reading advances the fake clock by 3 ms.
  const std::vector<std::string> want = {
      "VxImPrepare...VxConvole cost time = 3 ms",
      "VxImageEnhanceSmall...VxWhiteStrech x1 cost time = 3 ms",
      "VxImageEnhanceSmall...VxPreQuantiy x1 cost time = 3 ms",
      "VxImageEnhanceSmall...VxGaborTextureRepair x1 cost time = 3 ms",
      "VxImageEnhanceSmall...VxImageEnhance cost time = 21 ms",  // 7 readings from the stage start
      "VxPreThresholdProcess...VxGaussBandFilter cost time = 3 ms",
      "VxImPrepare...VxPreThresholdProcess cost time = 33 ms",  // 7 + 2 readings inside, then the end
  };
  EXPECT_EQ(timeLines(), want);
}

TEST_F(EnhanceChainTest, InstalledHookRunsTheChainInPreparedBinarisation) {
  const auto frame = vxtest::FingerprintWindows(96, 96).at(0);
  const auto img = vxtest::ImageFromPlane(frame);
  auto words = [&] {
    uint64_t* w = nullptr;
    uint16_t count = 0;
    EXPECT_EQ(VxGenBinImgPrep(img.get(), &w, &count), 0);
    std::vector<uint64_t> v(w, w + count);
    VxSafeFree(w);
    return v;
  };
  // With no hook the prepared binarisation is the plain one.
  VxSetImPrepare(nullptr);
  const auto plain = words();
  // Installing the hook makes VxGenBinImgPrep run the chain first.
  VxInstallImPrepare();
  const auto enhanced = words();
  // The prepared binarisation of the chain's output is that of a plain run on the output.
  auto prepared = vxtest::MakeImage(96, 96, DEPTH_8U);
  ASSERT_EQ(VxImPrepare(img.get(), prepared.get()), 0);
  // The hook is cleared before binarising the already prepared record, so the chain runs only
  // once.
  VxSetImPrepare(nullptr);
  uint64_t* w = nullptr;
  uint16_t count = 0;
  ASSERT_EQ(VxGenBinImgPrep(prepared.get(), &w, &count), 0);
  EXPECT_EQ(std::vector<uint64_t>(w, w + count), enhanced);
  VxSafeFree(w);
  // The hook must change the bits, or the comparison above would hold with no chain at all.
  EXPECT_NE(plain, enhanced);
}

}  // namespace

}  // namespace enhance_chain_test
