// Pose composition and inversion, the template-area count and the overlap accumulator.
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "state/vx_match_cfg.h"
#include "match/vx_pose.h"
#include "state/vx_quality_cfg.h"
#include "test_support/vx_subtemplate_builder.h"
#include "test_support/vx_test.h"

namespace pose_test {

using vxtest::ScopedImageSize;
using vxtest::ScopedSetting;

// Held in double so the bounds at −π and π in the wrap test are checked against the exact value,
// not a float rounding of it.
constexpr double kPi = 3.14159265358979323846;

// Adds nothing to vxtest::AlgoTest, so each test runs with that base's setup.
class PoseTest : public vxtest::AlgoTest {};

// Row-major 3 × 3 with the translation in m[2] and m[5] and the third row 0, 0, 1; the angle is
// stored beside the matrix. For angle 0, tx 2, ty 1 a pixel (x, y) goes to (x + 2, y + 1).
ST_HMatrix RigidPose(float angle, float tx, float ty) {
  const float c = std::cos(angle), s = std::sin(angle);
  return ST_HMatrix{{c, -s, tx, s, c, ty, 0.0f, 0.0f, 1.0f}, angle};
}

// The angle and tx are drawn into named locals so the generator is read in a fixed order; function
// arguments are evaluated in an unspecified order, so two draws inside one call could come out
// swapped between compilers.
ST_HMatrix RandomRigid(std::mt19937& gen) {
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f), shift(-60.0f, 60.0f);
  const float a = angle(gen);
  const float tx = shift(gen);
  return RigidPose(a, tx, shift(gen));
}

// The four linear entries are drawn independently, so the pose can be singular or close to it, and
// its angle has no relation to the linear part; the third row is 0, 0, 1 from the
// value-initialised m plus m[8].
ST_HMatrix RandomAffine(std::mt19937& gen) {
  std::uniform_real_distribution<float> lin(-1.5f, 1.5f), shift(-60.0f, 60.0f), angle(-3.1f, 3.1f);
  ST_HMatrix p{};
  for (int i : {0, 1, 3, 4}) p.m[i] = lin(gen);
  p.m[2] = shift(gen);
  p.m[5] = shift(gen);
  p.m[8] = 1.0f;
  p.angle = angle(gen);
  return p;
}

// Checks all nine elements, the third row included, plus the angle; a tolerance of 0 demands equal
// values.
void ExpectNear(const ST_HMatrix& got, const ST_HMatrix& want, float tol) {
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(got.m[i], want.m[i], tol) << "m[" << i << "]";
  EXPECT_NEAR(got.angle, want.angle, tol) << "angle";
}

// Tolerance 0: multiplying by the identity's ones and adding its zeros must reproduce each element
// exactly, for affine poses on even k and rigid ones on odd k.
TEST_F(PoseTest, IdentityIsNeutralInBothOrders) {
  std::mt19937 gen(3);
  for (int k = 0; k < 20; ++k) {
    const ST_HMatrix p = k % 2 ? RandomRigid(gen) : RandomAffine(gen);
    ST_HMatrix out{};
    VxComposeHMatrix(&out, &kVxIdentityPose, &p);
    ExpectNear(out, p, 0.0f);
    VxComposeHMatrix(&out, &p, &kVxIdentityPose);
    ExpectNear(out, p, 0.0f);
  }
}

TEST_F(PoseTest, ComposeIsSecondTimesFirstOverAllNineElements) {
  // Third rows that are not 0, 0, 1 show that every element of the product is computed.
  const ST_HMatrix first{{1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.5f};
  const ST_HMatrix second{{2, 0, 1, 1, 3, 0, 0, 1, 2}, 0.25f};
  // second x first, worked by hand.
  const ST_HMatrix want{{9, 12, 15, 13, 17, 21, 18, 21, 24}, 0.75f};
  ST_HMatrix out{};
  // The output comes first, then the pose applied first, then the one applied second; the result
  // is second × first, and the angles add to 0.5 + 0.25.
  VxComposeHMatrix(&out, &first, &second);
  ExpectNear(out, want, 0.0f);
}

// A composed angle differs from the sum of the two input angles only by a whole turn and lands in
// (−π, π]: 2 + 2 = 4 becomes 4 − 2π ≈ −2.283.
TEST_F(PoseTest, ComposedAngleComesBackByTwoPi) {
  struct Case {
    float a, b;
    double want;
  };
  const Case cases[] = {
      {2.0f, 2.0f, 4.0 - 2 * kPi},                 // above π
      {-2.0f, -2.0f, -4.0 + 2 * kPi},              // below −π
      {3.0f, 0.1f, 3.1},                           // inside stays
      {-1.5f, -1.6415927f, -3.1415927 + 2 * kPi},  // at −π goes to π
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " + " + std::to_string(c.b));
    // The translations play no part in the angle; only c.a and c.b matter here.
    const ST_HMatrix p = RigidPose(c.a, 1.0f, 2.0f), q = RigidPose(c.b, -3.0f, 4.0f);
    ST_HMatrix out{};
    VxComposeHMatrix(&out, &p, &q);
    EXPECT_NEAR(out.angle, c.want, 1e-5);
    EXPECT_GT(out.angle, -kPi);
    // The 1e-6 margin above π is needed because the float nearest π, which the boundary case
    // yields, is about 8.7e-8 larger than the double kPi.
    EXPECT_LE(out.angle, kPi + 1e-6);
    // The angle agrees with the rotation part of the product.
    EXPECT_NEAR(std::atan2(out.m[3], out.m[0]), out.angle, 1e-4);
  }
}

TEST_F(PoseTest, RigidInverseUndoesThePose) {
  // Holds the alternative-matcher setting at 0, which selects the rigid inverse; each of 50 random
  // rigid poses must compose with its inverse to the identity within 1e-4 on either side.
  ScopedSetting<uint8_t> alt(VxCfgAltMatcherEn, VxCfgSetAltMatcherEn, 0);
  std::mt19937 gen(5);
  for (int k = 0; k < 50; ++k) {
    const ST_HMatrix p = RandomRigid(gen);
    ST_HMatrix inv{}, out{};
    VxInverseHMatrix(&inv, &p);
    VxComposeHMatrix(&out, &inv, &p);
    ExpectNear(out, kVxIdentityPose, 1e-4f);
    VxComposeHMatrix(&out, &p, &inv);
    ExpectNear(out, kVxIdentityPose, 1e-4f);
  }
}

TEST_F(PoseTest, InverseFormulaFollowsTheMatcherSetting) {
  // A non-rigid pose: the rigid formula transposes the linear part and does not divide.
  const ST_HMatrix p{{2, 1, 3, 0.5f, 4, -2, 0, 0, 1}, 0.3f};
  {
    // Setting 0, the rigid formula: with a = 2, b = 1, d = 0.5, e = 4, tx = 3, ty = −2 every
    // result is a whole or half number, so the tolerance is 0.
    ScopedSetting<uint8_t> alt(VxCfgAltMatcherEn, VxCfgSetAltMatcherEn, 0);
    ST_HMatrix inv{};
    VxInverseHMatrix(&inv, &p);
    // [a, −b, b·ty − tx·e; −d, e, d·tx − a·ty] = [2, −1, −2 − 12; −0.5, 4, 1.5 + 4].
    ExpectNear(inv, ST_HMatrix{{2, -1, -14, -0.5f, 4, 5.5f, 0, 0, 1}, -0.3f}, 0.0f);
  }
  {
    // Setting 1, the general inverse: the adjugate of the linear part over det = 2·4 − 1·0.5 =
    // 7.5; the translation −14 is −(4·3 + (−1)·(−2)) before the division. Both formulas negate the
    // angle.
    ScopedSetting<uint8_t> alt(VxCfgAltMatcherEn, VxCfgSetAltMatcherEn, 1);
    ST_HMatrix inv{};
    VxInverseHMatrix(&inv, &p);
    // det = 7.5: [4, −1, −14; −0.5, 2, 5.5] / 7.5.
    ExpectNear(inv, ST_HMatrix{{4 / 7.5f, -1 / 7.5f, -14 / 7.5f, -0.5f / 7.5f, 2 / 7.5f, 5.5f / 7.5f, 0, 0, 1}, -0.3f},
               1e-6f);
  }
}

TEST_F(PoseTest, AffineInverseWithTheAlternativeMatcher) {
  ScopedSetting<uint8_t> alt(VxCfgAltMatcherEn, VxCfgSetAltMatcherEn, 1);
  std::mt19937 gen(9);
  // Only draws whose linear determinant is at least 0.2 in magnitude are counted, so exactly 40
  // poses are checked however many are skipped.
  int tested = 0;
  while (tested < 40) {
    const ST_HMatrix p = RandomAffine(gen);
    if (std::fabs(p.m[0] * p.m[4] - p.m[1] * p.m[3]) < 0.2f) continue;  // keep the check well conditioned
    ++tested;
    ST_HMatrix inv{}, out{};
    VxInverseHMatrix(&inv, &p);
    VxComposeHMatrix(&out, &p, &inv);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], kVxIdentityPose.m[i], 2e-3f) << i;
    // The angle is negated exactly, not recomputed from the inverted matrix.
    EXPECT_EQ(inv.angle, -p.angle);
  }
  // A singular pose comes back unchanged, its angle negated.
  const ST_HMatrix singular{{1, 2, 5, 2, 4, 7, 0, 0, 1}, 0.7f};
  // Its linear determinant is 1·4 − 2·2 = 0, so there is nothing to divide by.
  ST_HMatrix inv{};
  VxInverseHMatrix(&inv, &singular);
  ST_HMatrix want = singular;
  want.angle = -0.7f;
  ExpectNear(inv, want, 0.0f);
}

TEST_F(PoseTest, NullPointersLeaveTheOutputAlone) {
  // Each call below has one null argument and must neither crash nor write; the null-output calls
  // only have to return.
  ST_HMatrix out = RigidPose(1.0f, 2.0f, 3.0f);
  const ST_HMatrix before = out;
  VxComposeHMatrix(&out, nullptr, &kVxIdentityPose);
  VxComposeHMatrix(&out, &kVxIdentityPose, nullptr);
  VxInverseHMatrix(&out, nullptr);
  VxComposeHMatrix(nullptr, &kVxIdentityPose, &kVxIdentityPose);
  VxInverseHMatrix(nullptr, &kVxIdentityPose);
  ExpectNear(out, before, 0.0f);
}

TEST_F(PoseTest, AliasedOutputIsCaughtInDebugBuilds) {
  // The product is written element by element, so an output that is also an input would read
  // half-written values.
  ST_HMatrix p = RigidPose(0.4f, 1.0f, 2.0f);
  const ST_HMatrix q = RigidPose(0.2f, 3.0f, 4.0f);
  // EXPECT_DEBUG_DEATH requires an abort whose message matches the text in debug builds and simply
  // runs the call otherwise; the next line passes one matrix as both input and output of the
  // inverse.
  EXPECT_DEBUG_DEATH(VxComposeHMatrix(&p, &p, &q), "element by element");
  EXPECT_DEBUG_DEATH(VxInverseHMatrix(&p, &p), "element by element");
}

TEST_F(PoseTest, TemplateAreaCountsTheValidBitsOfTheConfiguredFrame) {
  for (const VxSize& size : vxtest::kNonSquareSizes) {
    SCOPED_TRACE(std::to_string(size.row) + " x " + std::to_string(size.col));
    // ScopedImageSize takes columns before rows, hence size.col first; each size is checked with
    // an all-clear mask giving 0 and an all-set mask giving rows × cols.
    ScopedImageSize frame(static_cast<uint32_t>(size.col), static_cast<uint32_t>(size.row));
    vxtest::SubTemplateRecipe recipe;
    recipe.mask = vxtest::Plane<uint8_t>(size.row, size.col, 0);
    vxtest::OwnedSubTemplate empty = vxtest::BuildSubTemplate(recipe);
    EXPECT_EQ(VxCountTemplateArea(empty.get()), 0);
    recipe.mask = vxtest::Plane<uint8_t>(size.row, size.col, 1);
    vxtest::OwnedSubTemplate full = vxtest::BuildSubTemplate(recipe);
    EXPECT_EQ(VxCountTemplateArea(full.get()), size.row * size.col);
    // The bit past the frame (the mask has one spare byte) is not counted.
    full->templatePixValid[full->maskBufSize - 1] = 0xFF;
    EXPECT_EQ(VxCountTemplateArea(full.get()), size.row * size.col);
  }
  EXPECT_EQ(VxCountTemplateArea(nullptr), 0);
  // A frame of 9 columns and 0 rows has no pixels, so the area is 0 even though both mask bytes
  // are all ones: the count follows the configured frame, not the mask buffer.
  ScopedImageSize noRows(9, 0);
  ST_SubTemplate t{};
  uint8_t mask[2] = {0xFF, 0xFF};
  t.templatePixValid = mask;
  EXPECT_EQ(VxCountTemplateArea(&t), 0);
}

TEST_F(PoseTest, OverlapAccumulatorRaisesFlagsWhereBothMasksHold) {
  ScopedImageSize frame(13, 7);
  vxtest::SubTemplateRecipe recipe;
  // a is built before the mask is set, so it carries the recipe's default mask; b gets the
  // all-valid mask with (0, 0) cleared.
  vxtest::OwnedSubTemplate a = vxtest::BuildSubTemplate(recipe);
  recipe.mask = vxtest::Plane<uint8_t>(7, 13, 1);
  recipe.mask.at(0, 0) = 0;  // b's pixel (0, 0) is not valid
  vxtest::OwnedSubTemplate b = vxtest::BuildSubTemplate(recipe);
  const ST_HMatrix shift = RigidPose(0.0f, 2.0f, 1.0f);  // x' = x + 2, y' = y + 1
  // One flag per pixel of b, indexed y · 13 + x.
  std::vector<uint8_t> map(7 * 13, 0);
  map[1] = 1;  // already covered: counted as overlap, not as new
  // fresh is added to, overlap is overwritten: 66 pixels land inside, 65 are valid in b, and the
  // preset flag at index 1 makes one of those not new, so fresh ends at 5 + 64 and overlap at 65.
  uint32_t fresh = 5, overlap = 99;
  VxAccumulateOverlap(a.get(), b.get(), &shift, map.data(), &fresh, &overlap);
  // Pixels with x < 11 and y < 6 land inside; (0, 0) is not valid in b.
  EXPECT_EQ(overlap, 11u * 6u - 1u);
  EXPECT_EQ(fresh, 5u + 11u * 6u - 2u);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 13; ++x)
      EXPECT_EQ(map[y * 13 + x], (x < 11 && y < 6 && (x + y) > 0) || (x == 1 && y == 0) ? 1 : 0) << x << "," << y;
  // A second pass finds nothing new; the overlap counter starts again from 0.
  VxAccumulateOverlap(a.get(), b.get(), &shift, map.data(), &fresh, &overlap);
  EXPECT_EQ(overlap, 11u * 6u - 1u);
  EXPECT_EQ(fresh, 5u + 11u * 6u - 2u);
  // Null counters are accepted without a crash.
  VxAccumulateOverlap(a.get(), b.get(), &shift, map.data(), nullptr, nullptr);
  overlap = 7;
  // With a null pose the overlap counter keeps the 7 written just before.
  VxAccumulateOverlap(a.get(), b.get(), nullptr, map.data(), &fresh, &overlap);
  EXPECT_EQ(overlap, 7u);
}

// The overlap as it was first written, one pixel after the other: the reference both forms of the
// accumulator and the bit form must give, pixel for pixel.
std::vector<uint8_t> ReferenceOverlap(const ST_SubTemplate* a, const ST_SubTemplate* b, const ST_HMatrix& pose,
                                      int32_t cols, int32_t rows) {
  // One flag per pixel of b, indexed y · cols + x; a flag is set where b's pixel is valid and the
  // position the pose moves it to is inside the frame and valid in a.
  std::vector<uint8_t> marks(static_cast<size_t>(cols) * rows, 0);
  const float* m = pose.m;
  // Mask bit i is bit i & 7 of byte i >> 3, lowest bit first: pixel 13 is bit 5 of byte 1.
  const auto bit = [](const uint8_t* mask, uint32_t i) { return ((mask[i >> 3] >> (i & 7u)) & 1u) != 0; };
  // Truncates toward zero and gives INT32_MIN for NaN or anything outside the int32 range, the
  // value the x86 truncating float-to-int conversion gives for such inputs.
  const auto cvtt = [](float v) {
    return !(v >= -2147483648.0f && v < 2147483648.0f) ? INT32_MIN : static_cast<int32_t>(v);
  };
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      // Adding 0.5 then truncating toward zero rounds halves up for positive sums, but any sum
      // above −1.5 ends at column 0: −1.2 + 0.5 = −0.7 truncates to 0. Only the column passes
      // through int16_t, so 65539 wraps to 3; the row keeps its full int32 value.
      const int32_t xt = static_cast<int16_t>(cvtt(std::trunc(fy * m[1] + fx * m[0] + m[2] + 0.5f)));
      // The column is tested before the row is computed, so a pixel outside horizontally never
      // reaches the row test.
      if (xt < 0 || xt >= cols) continue;
      const int32_t yt = cvtt(std::trunc(fx * m[3] + fy * m[4] + m[5] + 0.5f));
      if (yt < 0 || yt >= rows) continue;
      const auto src = static_cast<uint32_t>(y * cols + x), dst = static_cast<uint32_t>(yt * cols + xt);
      // src indexes b's mask and the mark, dst indexes a's mask.
      if (bit(b->templatePixValid, src) && bit(a->templatePixValid, dst)) marks[src] = 1;
    }
  }
  return marks;
}

TEST_F(PoseTest, OverlapMarksAndBitsEqualThePixelByPixelReferenceOnEveryForm) {
  std::mt19937 gen(11);
  const float nan = std::nanf("");
  // Shifts across the frame, turns, the half-pixel edges, scales, huge and non-finite coefficients
  // (positions past 16 bits wrap, NaN lands nowhere).
  std::vector<ST_HMatrix> poses = {RigidPose(0.0f, 0.0f, 0.0f),         RigidPose(0.0f, 0.5f, -0.5f),
                                   RigidPose(0.0f, -0.5f, 0.49999997f), RigidPose(0.3f, 12.0f, -7.0f),
                                   RigidPose(-2.9f, 150.0f, 90.0f),     RigidPose(0.0f, 65536.0f + 3.0f, 0.0f),
                                   RigidPose(0.0f, 4.0e9f, 2.0f),       RigidPose(0.0f, nan, 0.0f)};
  // A non-rigid pose: the diagonal becomes 1.7 and −0.6 while the off-diagonals keep the
  // 0.1-radian sine, so the two axes are scaled differently.
  ST_HMatrix scaled = RigidPose(0.1f, 3.0f, 4.0f);
  scaled.m[0] = 1.7f;
  scaled.m[4] = -0.6f;
  poses.push_back(scaled);
  // 24 more poses alternate rigid and affine, drawn from the same generator as the masks, so seed
  // 11 fixes the whole test.
  for (int i = 0; i < 24; ++i) poses.push_back(i % 2 == 0 ? RandomRigid(gen) : RandomAffine(gen));
  // Rows x columns; a row of 300 pixels takes more than one run of the landing step. b's mask dense, or with two
  // rows of three left without a valid pixel and a few pixels in the others, always one in the last column.
  struct Frame {
    VxSize size;
    bool emptyRows;
  };
  // Each size runs twice: once with b dense and once with the sparse rows built below.
  for (const auto [size, emptyRows] :
       {Frame{{7, 13}, false}, Frame{{96, 96}, false}, Frame{{196, 40}, false}, Frame{{3, 300}, false},
        Frame{{7, 13}, true}, Frame{{96, 96}, true}, Frame{{196, 40}, true}, Frame{{3, 300}, true}}) {
    ScopedImageSize frame(size.col, size.row);
    vxtest::SubTemplateRecipe ra = vxtest::RandomSubTemplateRecipe(1, 4, 4);
    vxtest::SubTemplateRecipe rb = vxtest::RandomSubTemplateRecipe(2, 4, 4);
    // valid keeps about 80 % of pixels; few keeps about 10 % of those in the sparse rows.
    std::bernoulli_distribution valid(0.8), few(0.1);
    ra.mask = vxtest::Plane<uint8_t>(size.row, size.col, 0);
    rb.mask = vxtest::Plane<uint8_t>(size.row, size.col, 0);
    for (auto& v : ra.mask.data) v = valid(gen) ? 1 : 0;
    for (size_t i = 0; i < rb.mask.data.size(); ++i) {
      const size_t y = i / size.col, x = i % size.col;
      // Only rows with y % 3 == 1 may hold valid pixels, and their last column always does; for 7
      // rows that is rows 1 and 4.
      const bool kept = y % 3 == 1 && (x + 1 == static_cast<size_t>(size.col) || few(gen));
      rb.mask.data[i] = (emptyRows ? kept : valid(gen)) ? 1 : 0;
    }
    vxtest::OwnedSubTemplate a = vxtest::BuildSubTemplate(ra), b = vxtest::BuildSubTemplate(rb);
    // rows × cols, e.g. 91 for 7 × 13.
    const size_t pixels = static_cast<size_t>(size.row) * size.col;
    for (size_t p = 0; p < poses.size(); ++p) {
      SCOPED_TRACE(testing::Message() << size.col << " x " << size.row << (emptyRows ? ", empty rows" : "") << ", pose "
                                      << p);
      // want is computed once per pose; every pass of ForEachIsa below must reproduce it.
      const std::vector<uint8_t> want = ReferenceOverlap(a.get(), b.get(), poses[p], size.col, size.row);
      size_t wantCount = 0;
      for (uint8_t v : want) wantCount += v;
      vxtest::ForEachIsa([&] {
        std::vector<uint8_t> map(pixels, 0);
        // Both counters start at 0 with an empty map, so each must equal the number of reference
        // flags set.
        uint32_t fresh = 0, overlap = 0;
        VxAccumulateOverlap(a.get(), b.get(), &poses[p], map.data(), &fresh, &overlap);
        EXPECT_EQ(map, want);
        EXPECT_EQ(fresh, wantCount);
        EXPECT_EQ(overlap, wantCount);
        // One bit per pixel, 64 to a word, lowest bit first: 91 pixels take two words, and bits 91
        // to 127 must stay clear.
        std::vector<uint64_t> bits((pixels + 63) / 64, 0);
        // An ASSERT inside the lambda returns only from the lambda, ending that pass, not the
        // whole test.
        ASSERT_TRUE(VxOverlapBits(a.get(), b.get(), &poses[p], bits.data()));
        for (size_t i = 0; i < pixels; ++i) ASSERT_EQ(((bits[i >> 6] >> (i & 63)) & 1u) != 0, want[i] != 0) << i;
        for (size_t i = pixels; i < bits.size() * 64; ++i) ASSERT_EQ((bits[i >> 6] >> (i & 63)) & 1u, 0u) << i;
      });
    }
  }
}

TEST_F(PoseTest, OverlapBitsAddToWhatIsSetAndRefuseWhatTheAccumulatorIgnores) {
  ScopedImageSize frame(13, 7);
  vxtest::SubTemplateRecipe recipe;
  vxtest::OwnedSubTemplate a = vxtest::BuildSubTemplate(recipe), b = vxtest::BuildSubTemplate(recipe);
  // The same (2, 1) shift as the accumulator test, with both masks from the default recipe.
  const ST_HMatrix shift = RigidPose(0.0f, 2.0f, 1.0f);
  std::vector<uint64_t> bits(2, 0);
  bits[1] = 0x5;  // set before: stays set
  ASSERT_TRUE(VxOverlapBits(a.get(), b.get(), &shift, bits.data()));
  EXPECT_EQ(bits[1] & 0x5u, 0x5u);
  uint32_t count = 0;
  // __builtin_popcountll is a GCC and Clang builtin counting the set bits of a 64-bit word.
  for (uint64_t w : bits) count += static_cast<uint32_t>(__builtin_popcountll(w));
  // Pixel 66 is (1, 5), which lands inside, so its preset bit is counted once; pixel 64 is (12,
  // 4), which lands outside, so it adds the one extra.
  EXPECT_EQ(count, 11u * 6u + 1u) << "66 pixels land inside (pixel 66 among them); pixel 64 was set before";
  // Each refused call below must return false and leave both words at 0.
  std::vector<uint64_t> untouched(2, 0);
  EXPECT_FALSE(VxOverlapBits(nullptr, b.get(), &shift, untouched.data()));
  EXPECT_FALSE(VxOverlapBits(a.get(), b.get(), nullptr, untouched.data()));
  EXPECT_FALSE(VxOverlapBits(a.get(), b.get(), &shift, nullptr));
  uint8_t* mask = b->templatePixValid;
  b->templatePixValid = nullptr;
  EXPECT_FALSE(VxOverlapBits(a.get(), b.get(), &shift, untouched.data()));
  b->templatePixValid = mask;
  // A frame with 0 rows is refused like the null inputs.
  ScopedImageSize noRows(13, 0);
  EXPECT_FALSE(VxOverlapBits(a.get(), b.get(), &shift, untouched.data()));
  EXPECT_EQ(untouched, std::vector<uint64_t>(2, 0));
}

}  // namespace pose_test
