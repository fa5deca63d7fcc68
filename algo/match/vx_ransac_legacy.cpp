// The older two-point estimator and its routines (kept in the library; no flow calls them).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_log.h"
#include "match/vx_ransac.h"

// Implements a two-point consensus estimator over integer point pairs, and a scale-bias check over
// a consensus list. VxRansac builds a byte matrix of pairs whose mutual distances agree in both
// sets. It then repeatedly takes the best-connected point and its best-connected partner, derives
// a rigid motion from those two pairs, and counts the pairs that fit it. It refits the largest
// qualifying set by least squares and removes the fitted points from the matrix. The matrix, its
// row counts and the index of surviving pair numbers are compacted in place together, so the three
// must stay in step across calls. The scale-bias check records a detected bias in
// gVxScaleBiasFlag, which it only ever sets.
uint8_t gVxScaleBiasFlag = 0;

namespace {

// Float forms of π, π/2 and 2π and the degree/radian factors, shared by the polynomial
// trigonometry and the two-pair rigid fit.
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;

// Library block freed when the holder goes out of scope.
struct Block {
  // Null when the size is zero, negative or beyond int32 range, or when VxSafeAlloc refuses; each
  // caller in this file checks p before use.
  uint8_t* p = nullptr;
  explicit Block(int64_t bytes)
      : p(bytes > 0 && bytes <= INT32_MAX ? VxSafeAlloc(static_cast<int32_t>(bytes)) : nullptr) {}
  // Frees on every exit path, so the early −2 and 0 returns below release whatever was already
  // taken; copying is deleted so each block has one owner.
  ~Block() { VxSafeFree(p); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(p);
  }
};

// Keeps the rows and columns of the compacted matrix whose flag is set, counts and index following.
void Compact(uint8_t* d, uint16_t stride, int16_t* counts, uint16_t* index, uint16_t* count, const uint8_t* keep) {
  // Works in place: the output row out and column col never pass the source row i and column j, so
  // each byte is read before it can be overwritten. Counts are carried over unchanged, so callers
  // that drop connected points follow with Recount.
  uint16_t out = 0;
  for (uint16_t i = 0; i < *count; ++i) {
    if (!keep[i]) continue;
    uint16_t col = 0;
    for (uint16_t j = 0; j < *count; ++j)
      if (keep[j]) d[out * stride + col++] = d[i * stride + j];
    counts[out] = counts[i];
    index[out] = index[i];
    ++out;
  }
  *count = out;
}

// Recounts the partners of every row of the compacted matrix.
void Recount(const uint8_t* d, uint16_t stride, int16_t* counts, uint16_t count) {
  // Row sums of the 0/1 flags over the first count columns only, so partners removed by compaction
  // no longer count.
  for (uint16_t i = 0; i < count; ++i) {
    int16_t c = 0;
    for (uint16_t j = 0; j < count; ++j) c = static_cast<int16_t>(c + d[i * stride + j]);
    counts[i] = c;
  }
}

template <class P>
float Dist(const P& a, const P& b) {
  // Euclidean distance in float, for both the integer and the float point types.
  const float dx = static_cast<float>(a.x) - static_cast<float>(b.x);
  const float dy = static_cast<float>(a.y) - static_cast<float>(b.y);
  return std::sqrt(dx * dx + dy * dy);
}

template <class P, class AngleFn>
bool ScaleBias(const P* ref, const P* test, const uint16_t* list, uint16_t n, uint16_t refEntry, AngleFn angle) {
  // No list or fewer than two entries gives no evidence, so the check passes. need = max(n/2, 2):
  // n = 7 needs 3 tallies, n = 3 needs 2.
  if (ref == nullptr || test == nullptr || list == nullptr || n < 2) return true;
  const int32_t need = n / 2 > 2 ? n / 2 : 2;
  int32_t refLarger = 0, testLarger = 0;
  // Consecutive list entries a and b form a triangle with the reference entry at its apex; steps
  // touching the reference entry itself are skipped.
  for (uint16_t i = 0; i + 1 < n; ++i) {
    const uint16_t a = list[i], b = list[i + 1];
    if (a == refEntry || b == refEntry) continue;
    const float dr = Dist(ref[a], ref[refEntry]);
    const float dt = Dist(test[a], test[refEntry]);
    // Written as !(x < 5) so a NaN difference is skipped too; only pairs whose distance and apex
    // angle roughly agree are tallied.
    if (!(std::fabs(dr - dt) < 5.0f)) continue;
    if (!(std::fabs(angle(ref[a], ref[refEntry], ref[b]) - angle(test[a], test[refEntry], test[b])) <= 5.0f)) continue;
    if (dr > dt)
      ++refLarger;
    else if (dr < dt)
      ++testLarger;
    else
      continue;  // equal distances say nothing about scale
    const int32_t larger = refLarger > testLarger ? refLarger : testLarger;
    // Checked after every tally, so the walk can stop early. Example: refLarger 3 and testLarger 1
    // give 2·2 = 4 ≥ 3, so the bias is flagged; 3 against 2 gives 2 < 3, so the walk goes on.
    if (refLarger + testLarger >= need && std::abs(refLarger - testLarger) * 2 >= larger) {
      // Only set here, never cleared in this file.
      gVxScaleBiasFlag = 1;
      return false;
    }
  }
  return true;
}

}  // namespace

int32_t VxSquaredDist16(VxPoint16 a, VxPoint16 b) {
  const int32_t dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

float VxPolySin(float angle) {
  // Range reduction: fmod keeps the sign of angle, so negatives are moved into [0, 2π). The upper
  // half folds onto [0, π] with a negative sign, then onto [0, π/2] by sin(π − a) = sin(a).
  float a = std::fmod(angle, kTwoPi);
  if (a < 0.0f) a += kTwoPi;
  float sign = 1.0f;
  if (a > kPi) {
    a -= kPi;
    sign = -1.0f;
  }
  if (a > kHalfPi) a = kPi - a;
  const float a2 = a * a;
  // Nested Taylor series through a⁹/9!, within about 4e-6 of sin on [0, π/2]. Example: −π/2
  // reduces to 3π/2, folds to π/2 with sign −1, so the result is about −1.
  const float v = a * (1.0f - a2 / 6.0f * (1.0f - a2 / 20.0f * (1.0f - a2 / 42.0f * (1.0f - a2 / 72.0f))));
  return sign * v;
}

// cos x = sin(x + π/2), so cosine shares the same range reduction.
float VxPolyCos(float angle) { return VxPolySin(angle + kHalfPi); }

void VxPairConsistencyMatrix(const VxPoint16* refSet, const VxPoint16* testSet, uint16_t n, uint8_t* d, int16_t* counts,
                             uint16_t* index, uint16_t* kept) {
  // Zeroed first because only consistent pairs are written; the matrix is symmetric with a zero
  // diagonal.
  std::memset(d, 0, static_cast<size_t>(n) * n);
  for (uint16_t i = 0; i < n; ++i) {
    for (uint16_t j = static_cast<uint16_t>(i + 1); j < n; ++j) {
      const float dr = Dist(refSet[i], refSet[j]);
      const float dt = Dist(testSet[i], testSet[j]);
      // A zero distance in either set (two pairs at the same point) never counts. The difference
      // is truncated toward zero: 3.9 becomes 3 and is consistent, while 4.0 is not.
      if (dr != 0.0f && dt != 0.0f && static_cast<int32_t>(std::fabs(dr - dt)) < 4) d[i * n + j] = d[j * n + i] = 1;
    }
  }
  // The first counts use the full matrix (stride n), so the > 2 filter below sees every partner.
  Recount(d, n, counts, n);
  uint16_t count = n;
  for (uint16_t i = 0; i < n; ++i) index[i] = i;
  // A point needs at least three consistent partners to stay. Counts are then redone over the
  // survivors only, so a kept point may end with fewer.
  Block flags(n);
  if (flags.p != nullptr) {  // without scratch the matrix stays whole
    for (uint16_t i = 0; i < n; ++i) flags.p[i] = counts[i] > 2 ? 1 : 0;
    Compact(d, n, counts, index, &count, flags.p);
    Recount(d, n, counts, count);
  }
  *kept = count;
}

int32_t VxMaxValueIndex(const int16_t* s, int32_t n) {
  if (s == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...s == NULL\n", "VxMaxValueIndex");
    return -1;
  }
  // Ties keep the first position; n of 0 or 1 gives 0.
  int32_t best = 0;
  for (int32_t i = 1; i < n; ++i)
    if (s[i] > s[best]) best = i;
  return best;
}

int32_t VxFindCandi2Pts(uint8_t* d, uint16_t stride, int16_t* counts, uint16_t* index, uint16_t* count, uint16_t* first,
                        uint16_t* second) {
  // Scratch is sized by stride (the full pair count), which bounds any compacted count. Refused
  // scratch returns 0, which the caller treats as no pair found.
  Block tempImportance(static_cast<int64_t>(stride) * 2);
  if (tempImportance.p == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tempImportance == NULL\n", "VxFindCandi2Pts");
    return 0;
  }
  Block tempIndex(static_cast<int64_t>(stride));
  if (tempIndex.p == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...tempIndex == NULL\n", "VxFindCandi2Pts");
    return 0;
  }
  int16_t* partner = tempImportance.as<int16_t>();
  uint8_t* keep = tempIndex.as<uint8_t>();
  // Each pass either returns a pair or removes one point, so the loop ends.
  while (*count >= 3) {
    const int32_t p = VxMaxValueIndex(counts, *count);
    int32_t q = -1;
    for (uint16_t j = 0; j < *count; ++j) {
      // partner[j] is the count of j when j is consistent with p, else −1; q keeps the first
      // partner with the largest count.
      partner[j] = d[p * stride + j] ? counts[j] : static_cast<int16_t>(-1);
      if (partner[j] >= 0 && (q < 0 || partner[j] > partner[q])) q = j;
    }
    if (q >= 0) {
      *first = static_cast<uint16_t>(p);
      *second = static_cast<uint16_t>(q);
      return 1;
    }
    // p has no partner in its row, and the matrix is symmetric, so no other count includes it;
    // Compact can drop it without a recount.
    for (uint16_t j = 0; j < *count; ++j) keep[j] = j != p;
    Compact(d, stride, counts, index, count, keep);
  }
  return 0;
}

void VxRigidFrom2Pairs(VxPoint16 r0, VxPoint16 r1, VxPoint16 t0, VxPoint16 t1, float* angleDeg, float* tx, float* ty) {
  const float rx = static_cast<float>(r1.x - r0.x), ry = static_cast<float>(r1.y - r0.y);
  const float ux = static_cast<float>(t1.x - t0.x), uy = static_cast<float>(t1.y - t0.y);
  // Cross and dot of test vector u and ref vector r give the angle that turns u onto r.
  const float cross = ux * ry - uy * rx;
  const float dot = ux * rx + uy * ry;
  float deg;
  // Exactly perpendicular segments take 90 or 270 directly. Example: u = (1, 0) and r = (0, 1)
  // give cross 1 and dot 0, so 90.
  if (dot == 0.0f && cross != 0.0f) {
    deg = cross > 0.0f ? 90.0f : 270.0f;
  } else {
    // The 1e-10 keeps the division finite. atan alone covers (−90, 90), so a negative dot adds π
    // and a negative angle in the right half-plane adds 2π. Example: u = (1, 0), r = (−1, 0) gives
    // atan(−0) plus π, so 180; two zero-length vectors give 0.
    float a = std::atan(cross / (dot + 1e-10f));
    if (dot < 0.0f)
      a += kPi;
    else if (a < 0.0f)
      a += kTwoPi;
    deg = a * kRadToDeg;
    if (deg >= 360.0f) deg -= 360.0f;
  }
  // The angle goes back to radians for the polynomial sine and cosine.
  const float c = VxPolyCos(deg * kDegToRad), s = VxPolySin(deg * kDegToRad);
  // The translation makes the rotated test midpoint land on the ref midpoint: t = mr − R·mt.
  const float mrx = (static_cast<float>(r0.x) + static_cast<float>(r1.x)) * 0.5f;
  const float mry = (static_cast<float>(r0.y) + static_cast<float>(r1.y)) * 0.5f;
  const float mtx = (static_cast<float>(t0.x) + static_cast<float>(t1.x)) * 0.5f;
  const float mty = (static_cast<float>(t0.y) + static_cast<float>(t1.y)) * 0.5f;
  *angleDeg = deg;
  *tx = mrx - (c * mtx - s * mty);
  *ty = mry - (s * mtx + c * mty);
}

uint16_t VxCountInliers(const VxPoint16* refSet, const VxPoint16* testSet, uint16_t n, float angleDeg, float tx,
                        float ty, uint16_t* inliers) {
  // Positions i are original pair numbers and come out ascending; inliers needs room for n.
  const float c = VxPolyCos(angleDeg * kDegToRad), s = VxPolySin(angleDeg * kDegToRad);
  uint16_t count = 0;
  for (uint16_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(testSet[i].x), y = static_cast<float>(testSet[i].y);
    const float px = c * x - s * y + tx, py = s * x + c * y + ty;
    // L1 error, not Euclidean: an error of (1.5, 2.4) sums to 3.9 and counts.
    if (std::fabs(px - static_cast<float>(refSet[i].x)) + std::fabs(py - static_cast<float>(refSet[i].y)) < 4.0f)
      inliers[count++] = i;
  }
  return count;
}

int32_t VxUpdateItems(uint8_t* d, uint16_t stride, int16_t* counts, uint16_t* index, uint16_t* count,
                      const uint16_t* inliers, uint16_t inlierCount) {
  // One keep flag per surviving row, sized by stride; on refusal nothing has been changed yet.
  Block newLeftPtIndex(static_cast<int64_t>(stride));
  if (newLeftPtIndex.p == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...newLeftPtIndex == NULL\n", "VxUpdateItems");
    return -2;
  }
  uint8_t* keep = newLeftPtIndex.as<uint8_t>();
  // inliers holds original pair numbers, so it is compared with index[i], not with positions; each
  // row scans the whole list.
  for (uint16_t i = 0; i < *count; ++i) {
    keep[i] = 1;
    for (uint16_t j = 0; j < inlierCount; ++j)
      if (inliers[j] == index[i]) keep[i] = 0;
  }
  Compact(d, stride, counts, index, count, keep);
  // Recount because removed points may have been partners of survivors.
  Recount(d, stride, counts, *count);
  return 0;
}

int32_t VxRansac(const VxPoint16* refSet, const VxPoint16* testSet, uint16_t setLength, ST_HMatrix* pose,
                 uint16_t* matchIndex) {
  // Null input or fewer than three pairs returns −1 before any storage is taken.
  if (refSet == nullptr || testSet == nullptr || setLength < 3) return -1;
  const uint16_t n = setLength;
  // Counts, index, inlier list and best set each take n 16-bit entries, and the matrix takes n·n
  // bytes. Any refusal returns −2, and the blocks already taken are freed by their destructors.
  Block ptImportance(static_cast<int64_t>(n) * 2);
  if (ptImportance.p == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ptImportance == NULL\n", "VxRansac");
    return -2;
  }
  Block ptIndex(static_cast<int64_t>(n) * 2);
  if (ptIndex.p == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...ptIndex == NULL\n", "VxRansac");
    return -2;
  }
  Block initRef2Pts(static_cast<int64_t>(n) * 2);
  if (initRef2Pts.p == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...initRef2Pts == NULL\n", "VxRansac");
    return -2;
  }
  Block initTest2Pts(static_cast<int64_t>(n) * 2);
  if (initTest2Pts.p == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...initTest2Pts == NULL\n", "VxRansac");
    return -2;
  }
  Block dBlock(static_cast<int64_t>(n) * n);
  if (dBlock.p == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...d == NULL\n", "VxRansac");
    return -2;
  }
  int16_t* counts = ptImportance.as<int16_t>();
  uint16_t* index = ptIndex.as<uint16_t>();
  uint16_t* inliers = initRef2Pts.as<uint16_t>();
  uint16_t* bestSet = initTest2Pts.as<uint16_t>();
  uint8_t* d = dBlock.p;
  uint16_t count = 0;
  // count starts as the number of points with more than two consistent partners, or n when the
  // flag scratch is refused.
  VxPairConsistencyMatrix(refSet, testSet, n, d, counts, index, &count);
  uint16_t bestCount = 0;
  float bestDx = 0.0f, bestDy = 0.0f, bestTheta = 0.0f;
  for (int iter = 0; iter < 10; ++iter) {
    uint16_t a = 0, b = 0;
    // a and b are positions into index, which maps them to original pair numbers; refused scratch
    // inside the search also ends the loop here.
    if (VxFindCandi2Pts(d, n, counts, index, &count, &a, &b) == 0) break;
    float deg = 0.0f, tx = 0.0f, ty = 0.0f;
    VxRigidFrom2Pairs(refSet[index[a]], refSet[index[b]], testSet[index[a]], testSet[index[b]], &deg, &tx, &ty);
    // Inliers are counted over all n pairs, not only the points still in the matrix.
    const uint16_t found = VxCountInliers(refSet, testSet, n, deg, tx, ty, inliers);
    // found + 1 > n/2 with integer halving: n = 10 needs found ≥ 5, and n = 3 needs found ≥ 1.
    // found + 1 > bestCount lets a later set of equal size replace the best.
    if (found + 1 > n / 2 && found + 1 > bestCount && found > 0) {
      // The least-squares fit over the inliers, not the two-point motion, becomes the stored pose.
      VxEstimateRotParms(&bestDx, &bestDy, &bestTheta, refSet, testSet, inliers, found);
      bestCount = found;
      std::memcpy(bestSet, inliers, sizeof(uint16_t) * found);
    }
    if (found == 0) {
      // The pair itself did not survive: drop the first point so the search moves on.
      uint16_t self = index[a];
      if (VxUpdateItems(d, n, counts, index, &count, &self, 1) != 0) return -2;
    } else if (VxUpdateItems(d, n, counts, index, &count, inliers, found) != 0) {
      return -2;
    }
  }
  // 0 leaves pose and matchIndex untouched.
  if (bestCount == 0) return 0;
  // bestSet is ascending, as VxCountInliers produced it; matchIndex needs room for bestCount
  // entries.
  if (matchIndex != nullptr) std::memcpy(matchIndex, bestSet, sizeof(uint16_t) * bestCount);
  if (pose != nullptr) {
    // bestTheta is taken as radians for the library cos and sin, and the pose is laid out as {c,
    // −s, dx, s, c, dy, 0, 0, 1}.
    const float c = std::cos(bestTheta), s = std::sin(bestTheta);
    *pose = ST_HMatrix{{c, -s, bestDx, s, c, bestDy, 0.0f, 0.0f, 1.0f}, bestTheta};
  }
  return bestCount;
}

bool VxScaleBiasCheck(const VxPoint16* refSet, const VxPoint16* testSet, const uint16_t* list, uint16_t n,
                      uint16_t refEntry) {
  // Adapts VxVertexAngle, which takes its points by value, to the shared walk.
  return ScaleBias(refSet, testSet, list, n, refEntry,
                   [](const VxPoint16& a, const VxPoint16& b, const VxPoint16& c) { return VxVertexAngle(a, b, c); });
}

bool VxScaleBiasCheck_32f(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, const uint16_t* list, uint16_t n,
                          uint16_t refEntry) {
  return ScaleBias(refSet, testSet, list, n, refEntry,
                   [](const ST_MatchPoint& a, const ST_MatchPoint& b, const ST_MatchPoint& c) {
                     // The float form takes pointers, so the lambda passes the addresses of the
                     // referenced points.
                     return VxVertexAngle_32f(&a, &b, &c);
                   });
}
