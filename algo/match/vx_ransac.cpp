/*
 * Estimates a rigid pose (rotation plus translation) that carries test points onto reference
 * points over n index-aligned pairs, by a consensus search in the manner of RANSAC. RansacNewImpl
 * first builds an n × n byte matrix D whose bit 0 marks pairs whose mutual distances agree in both
 * sets, and counts each pair's agreeing partners. It then seeds up to two tries from the best and
 * runner-up pairs; each try keeps its triangle test results in its own bit of D, prunes the
 * candidates, fits in closed form, re-checks each pair against the fit and refits. RansacStorage
 * owns the four work blocks and frees them on every return, and the distance rows can run four or
 * eight partners a step on x86.
 */
#include "match/vx_ransac.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "image/vx_alloc.h"
#include "image/vx_isa.h"
#include "image/vx_log.h"
#include "image/vx_numeric.h"
#include "state/vx_match_cfg.h"
#include "state/vx_quality_cfg.h"

#if VX_ISA_X86
#include <immintrin.h>
// Defined only on x86 builds; it switches on the SSE and AVX2 forms of the distance-consistency
// row further down.
#define VX_RANSAC_LANES 1
#endif

namespace {

// Single-precision angle constants for VxAtan2Rad; kRadToDeg turns acos results into degrees for
// the vertex-angle test.
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kQuarterPi = 0.78539819f;
constexpr float kRadToDeg = 57.295776f;

float Dist(float ax, float ay, float bx, float by) {
  const float dx = ax - bx, dy = ay - by;
  return std::sqrt(dx * dx + dy * dy);
}

// Angle at (x1, y1) between the rays to (x0, y0) and (x2, y2), in degrees. A zero-length side sets
// p to 1, so the dot product is 0 and the answer is 90 rather than a division by zero. Clamping c
// to [-1, 1] keeps acos in its domain when rounding pushes the cosine just past 1.
float VertexAngleOf(float x0, float y0, float x1, float y1, float x2, float y2) {
  const float ux = x0 - x1, uy = y0 - y1, vx = x2 - x1, vy = y2 - y1;
  float p = (ux * ux + uy * uy) * (vx * vx + vy * vy);
  if (p == 0.0f) p = 1.0f;
  const float c = (ux * vx + uy * vy) / std::sqrt(p);
  if (c >= 1.0f) return 0.0f;
  if (c <= -1.0f) return 180.0f;
  return std::acos(c) * kRadToDeg;
}

// Compares the angle at the seed between a and b in both sets; they must agree within 3 degrees.
template <class P>
bool VertexAngleTest(const P* ref, const P* test, uint16_t seed, uint16_t a, uint16_t b) {
  const float r = VertexAngleOf(ref[a].x, ref[a].y, ref[seed].x, ref[seed].y, ref[b].x, ref[b].y);
  const float t = VertexAngleOf(test[a].x, test[a].y, test[seed].x, test[seed].y, test[b].x, test[b].y);
  return std::fabs(r - t) < 3.0f;
}

// Both sets must turn the same way at the seed: the cross products of the sides seed−a and seed−b
// must not have opposite signs. The a–b side lengths must also differ by less than limit. For
// example, ref cross 5 and test cross −3 give a product of −15 and fail.
bool OrientationLengthTest(const ST_MatchPoint* ref, const ST_MatchPoint* test, uint16_t seed, uint16_t a, uint16_t b,
                           float limit) {
  const auto cross = [&](const ST_MatchPoint* s) {
    const float vx = s[seed].x - s[a].x, vy = s[seed].y - s[a].y;
    const float wx = s[seed].x - s[b].x, wy = s[seed].y - s[b].y;
    return vx * wy - vy * wx;
  };
  // Written as a negated >= so that a NaN product fails the test.
  if (!(cross(test) * cross(ref) >= 0.0f)) return false;
  const float dr = Dist(ref[b].x, ref[b].y, ref[a].x, ref[a].y);
  const float dt = Dist(test[b].x, test[b].y, test[a].x, test[a].y);
  return std::fabs(dr - dt) < limit;
}

// The closed-form fit over the listed pairs; Acc is the sum type (float, or int64 for integer points).
template <class Acc, class P>
void FitRigid(const P* ref, const P* test, const uint16_t* idx, uint16_t k, float* dx, float* dy, float* dtheta) {
  // Least-squares rotation from sums: X = n·Σ(r·t) − Σr·Σt and Y = n·Σ(r×t) + … are n² times the
  // centred dot and cross sums. theta is their angle, and the translation is the mean residual
  // after rotating the test points. k must be at least 1, because the means divide by it.
  Acc srt = 0, scr = 0, srx = 0, sry = 0, stx = 0, sty = 0;
  for (uint16_t i = 0; i < k; ++i) {
    const P& r = ref[idx[i]];
    const P& t = test[idx[i]];
    const Acc rx = static_cast<Acc>(r.x), ry = static_cast<Acc>(r.y);
    const Acc tx = static_cast<Acc>(t.x), ty = static_cast<Acc>(t.y);
    srt += rx * tx + ry * ty;
    scr += ry * tx - rx * ty;
    srx += rx;
    sry += ry;
    stx += tx;
    sty += ty;
  }
  const Acc n = static_cast<Acc>(k);
  const Acc X = n * srt - (srx * stx + sry * sty);
  const Acc Y = n * scr + (srx * sty - sry * stx);
  // VxAtan2Rad takes (x, y) and returns the angle of that point, so this is atan2(Y, X).
  const float theta = VxAtan2Rad(static_cast<float>(X), static_cast<float>(Y));
  const float c = std::cos(theta), s = std::sin(theta);
  float sumX = 0.0f, sumY = 0.0f;
  for (uint16_t i = 0; i < k; ++i) {
    const P& r = ref[idx[i]];
    const P& t = test[idx[i]];
    const float rx = static_cast<float>(r.x), ry = static_cast<float>(r.y);
    const float tx = static_cast<float>(t.x), ty = static_cast<float>(t.y);
    sumX += rx - tx * c + ty * s;
    sumY += ry - tx * s - ty * c;
  }
  *dtheta = theta;
  *dx = sumX / static_cast<float>(k);
  *dy = sumY / static_cast<float>(k);
}

// Logs and returns without writing any output when a pointer is null or k is 0. The log texts name
// the public entry VxEstimateRotParms.
template <class Acc, class P>
void EstimateChecked(float* dx, float* dy, float* dtheta, const P* ref, const P* test, const uint16_t* idx,
                     uint16_t k) {
  if (dx == nullptr || dy == nullptr || dtheta == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...(dx == NULL) || (dy == NULL) || (dtheta == NULL)\n", "VxEstimateRotParms");
    return;
  }
  if (idx == nullptr || k == 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...(consensusSetIndex == NULL) || (consensusSetNums == 0)\n",
           "VxEstimateRotParms");
    return;
  }
  if (ref == nullptr || test == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...(refSet == NULL) || (testSet == NULL)\n", "VxEstimateRotParms");
    return;
  }
  FitRigid<Acc>(ref, test, idx, k, dx, dy, dtheta);
}

// What distinguishes the four forms of the estimator.
enum class Triangle : uint8_t { kVertexAngle, kOrientation1, kOrientation2 };
// kRounded2 is chosen only for integer points, whose WithinTolerance overload ignores the form.
// kBox12 is a 1.2 box and kL1_25 a 2.5 L1 bound.
enum class Tolerance : uint8_t { kRounded2, kBox12, kL1_25 };

// memBlock selects the block allocator over the ordinary one for the work storage.
struct FormRule {
  Triangle triangle;
  Tolerance tolerance;
  bool memBlock;
};

bool TriangleOk(const FormRule& f, const ST_MatchPoint* ref, const ST_MatchPoint* test, uint16_t seed, uint16_t a,
                uint16_t b) {
  switch (f.triangle) {
    case Triangle::kVertexAngle: return VertexAngleTest(ref, test, seed, a, b);
    case Triangle::kOrientation1: return VxTriangleCheck1(ref, test, seed, a, b);
    case Triangle::kOrientation2: return VxTriangleCheck2(ref, test, seed, a, b);
  }
  return false;
}

// Integer points always use the vertex-angle test, whatever the form says.
bool TriangleOk(const FormRule&, const VxPoint16* ref, const VxPoint16* test, uint16_t seed, uint16_t a, uint16_t b) {
  return VertexAngleTest(ref, test, seed, a, b);
}

bool WithinTolerance(const FormRule& f, float px, float py, float rx, float ry) {
  if (f.tolerance == Tolerance::kL1_25) return std::fabs(px - rx) + std::fabs(py - ry) < 2.5f;
  return std::fabs(px - rx) < 1.2f && std::fabs(py - ry) < 1.2f;
}

// The projected point is rounded by vx_rha_i32 and taken to 16 bits, then must lie within 1 of the
// reference on each axis. With ix = 11, rx = 10 passes and rx = 9 fails.
bool WithinTolerance(const FormRule&, float px, float py, int16_t rx, int16_t ry) {
  const int32_t ix = static_cast<int16_t>(vx_rha_i32(px));
  const int32_t iy = static_cast<int16_t>(vx_rha_i32(py));
  return std::abs(ix - rx) < 2 && std::abs(iy - ry) < 2;
}

// Sum type for FitRigid: float for float points and int64_t for VxPoint16, so the integer sums
// stay in integers.
template <class P>
struct AccFor {
  using type = float;
};
template <>
struct AccFor<VxPoint16> {
  using type = int64_t;
};

// Storage of one estimation, all in one place so that every path gives it back.
class RansacStorage {
 public:
  // The flag picks the allocator family, and the destructor releases through the same family.
  explicit RansacStorage(bool memBlock) : memBlock_(memBlock) {}
  // Frees every block taken, last first, so each early return of the estimator gives its storage
  // back.
  ~RansacStorage() {
    for (int i = count_; i-- > 0;) {
      if (memBlock_)
        VxSafeFreeInMemBlock(blocks_[i]);
      else
        VxSafeFree(blocks_[i]);
    }
  }
  RansacStorage(const RansacStorage&) = delete;
  RansacStorage& operator=(const RansacStorage&) = delete;

  // Holds at most four blocks; RansacNewImpl takes exactly four. The byte count is passed to the
  // allocators as int32.
  template <class T>
  T* Take(int64_t count) {
    const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
    uint8_t* b =
        memBlock_ ? VxSafeAllocInMemBlock(static_cast<int32_t>(bytes)) : VxSafeAlloc(static_cast<int32_t>(bytes));
    if (b == nullptr) return nullptr;  // both allocators hand out zero-filled blocks
    blocks_[count_++] = b;
    return reinterpret_cast<T*>(b);
  }

 private:
  bool memBlock_;
  int count_ = 0;
  uint8_t* blocks_[4] = {};
};

// Adds row[j] to cols[j] for j in [from, n) and returns their sum, all modulo 2^16. The row and the
// column counts are told apart (a byte pointer may otherwise alias them), so the loop runs in lanes.
uint16_t AddRowToColumns(const uint8_t* __restrict row, uint16_t* __restrict cols, uint32_t from, uint32_t n) {
  // Lets the lane path fill only the upper triangle of D: row i's entries past i are added to the
  // counts of later pairs j, and their sum is returned as row i's own share.
  uint32_t sum = 0;
  for (uint32_t j = from; j < n; ++j) {
    sum += row[j];
    cols[j] = static_cast<uint16_t>(cols[j] + row[j]);
  }
  return static_cast<uint16_t>(sum);
}

// Rows of at most this many pairs are measured from coordinate arrays on the stack.
constexpr uint32_t kLaneRowsMax = 256;

// The second-stage matrix E of the candidates S[0 .. m) by the form's triangle test, into bit `bit`
// of the matrix `at` addresses by point.
template <class P, class At>
void ETriangles(const FormRule& form, const P* ref, const P* test, uint16_t seed, const uint16_t* S, uint16_t m,
                uint8_t bit, At& at) {
  // Tests each unordered pair of candidates other than the seed once and sets `bit` symmetrically,
  // so E reads the same by row or by column.
  for (uint16_t p = 0; p < m; ++p) {
    if (S[p] == seed) continue;
    for (uint16_t q = static_cast<uint16_t>(p + 1); q < m; ++q) {
      if (S[q] == seed) continue;
      if (TriangleOk(form, ref, test, seed, S[p], S[q])) {
        at(S[p], S[q]) |= bit;
        at(S[q], S[p]) |= bit;
      }
    }
  }
}

template <class P>
int32_t RansacNewImpl(const FormRule& form, const P* ref, const P* test, uint16_t n, ST_HMatrix* pose,
                      uint16_t* matchIndex) {
  // Returns −1 for null sets or fewer than three pairs, −2 when storage cannot be had, 0 when
  // neither try yields a consensus, and otherwise the number of pairs kept.
  if (ref == nullptr || test == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...(refSet == NULL) || (testSet == NULL)\n", "VxRansacNew");
    return -1;
  }
  if (n < 3) {
    VX_LOG(VX_LOG_DETAIL, "veltrix-lib:%s...setLength < 3\n", "VxRansacNew");
    return -1;
  }
  RansacStorage storage(form.memBlock);
  // The allocators zero-fill the block, so bits 1 and 2 of D start clear for the two tries.
  uint8_t* D = storage.Take<uint8_t>(static_cast<int64_t>(n) * n);
  if (D == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pDArray == NULL\n", "VxRansacNew");
    return -2;
  }
  uint16_t* imp = storage.Take<uint16_t>(n);
  if (imp == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pImportance == NULL\n", "VxRansacNew");
    return -2;
  }
  uint16_t* list1 = storage.Take<uint16_t>(n);
  if (list1 == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pConsTmp1 == NULL\n", "VxRansacNew");
    return -2;
  }
  uint16_t* list2 = storage.Take<uint16_t>(n);
  if (list2 == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...pConsTmp2 == NULL\n", "VxRansacNew");
    return -2;
  }
  const auto at = [&](uint32_t i, uint32_t j) -> uint8_t& { return D[i * n + j]; };

  // Pairwise distance consistency (distances in float for either point type): bit 0 of D, and the
  // importance of each pair (its consistent partners, itself included) in imp.
  if (n <= kLaneRowsMax) {
    // Up to 256 pairs: coordinates are copied into four float columns so the row function can read
    // partners contiguously.
    float xy[4][kLaneRowsMax];
    for (uint32_t i = 0; i < n; ++i) {
      xy[0][i] = static_cast<float>(ref[i].x);
      xy[1][i] = static_cast<float>(ref[i].y);
      xy[2][i] = static_cast<float>(test[i].x);
      xy[3][i] = static_cast<float>(test[i].y);
    }
    // Only the upper triangle is written; the row counts gather it by rows and by columns.
    std::memset(imp, 0, sizeof(uint16_t) * n);
    const float* const cols[4] = {xy[0], xy[1], xy[2], xy[3]};
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* row = &at(i, 0);
      // Each pair agrees with itself, which also puts the 1 into its importance.
      row[i] = 1;
      VxDistanceConsistencyRow(cols, i, n, row, true);
      // imp[i] already holds D(k, i) for the earlier rows k. Adding 1 for the diagonal and row i's
      // upper entries gives the full count, while AddRowToColumns passes row i on to later
      // columns. The lower triangle stays zero in this path.
      imp[i] = static_cast<uint16_t>(imp[i] + 1 + AddRowToColumns(row, imp, i + 1, n));
    }
  } else {
    // The large-set path fills both triangles, so the upper triangle that `consistent` reads holds
    // the same results.
    for (uint32_t i = 0; i < n; ++i) {
      at(i, i) = 1;
      for (uint32_t j = i + 1; j < n; ++j) {
        const float dr = Dist(static_cast<float>(ref[i].x), static_cast<float>(ref[i].y), static_cast<float>(ref[j].x),
                              static_cast<float>(ref[j].y));
        const float dt = Dist(static_cast<float>(test[i].x), static_cast<float>(test[i].y),
                              static_cast<float>(test[j].x), static_cast<float>(test[j].y));
        if (std::fabs(dr - dt) < 2.0f) at(i, j) = at(j, i) = 1;
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint16_t sum = 0;
      for (uint32_t j = 0; j < n; ++j) sum = static_cast<uint16_t>(sum + at(i, j));
      imp[i] = sum;
    }
  }
  // The consistency of i and j read from the upper triangle.
  const auto consistent = [&](uint32_t i, uint32_t j) { return (i < j ? at(i, j) : at(j, i)) == 1; };
  // Importance, best row and runner-up (a later row tying the best becomes the runner-up).
  uint16_t best = 0, second = 0;
  // Only a strictly larger count takes the best place, and second always differs from best. With
  // imp = {5, 7, 7, 6}, best becomes 1 and second becomes 2.
  uint16_t bestCount = imp[0], secondCount = 0;
  for (uint16_t i = 1; i < n; ++i) {
    if (imp[i] > bestCount) {
      second = best;
      secondCount = bestCount;
      best = i;
      bestCount = imp[i];
    } else if (imp[i] > secondCount) {
      second = i;
      secondCount = imp[i];
    }
  }
  uint16_t m1 = 0, m2 = 0;
  // Lists hold, in ascending order, the pairs that agree with the seed (the seed too, through its
  // diagonal) and have an importance above 4. `consistent` compares the whole byte to 1, so it
  // holds only before a try marks other bits.
  for (uint16_t j = 0; j < n; ++j) {
    if (consistent(best, j) && imp[j] > 4) list1[m1++] = j;
    if (consistent(second, j) && imp[j] > 4) list2[m2++] = j;
  }

  // One try from a seed and its candidate list; the list is rewritten in place. The second-stage
  // matrix E of the candidates (E(p, q) for S[p], S[q]) is kept in bit `bit` of D at (S[p], S[q]);
  // each try has a bit of its own, so bit 0 (the distance consistency) stays readable.
  const auto attempt = [&](uint16_t seed, uint16_t* S, uint16_t m, uint8_t bit) -> int32_t {
    // The matrix and its stride held locally: the byte stores below would otherwise make the
    // compiler read them afresh at every step.
    uint8_t* const d = D;
    const uint32_t stride = n;
    // Marks each candidate's diagonal with this try's bit, so every candidate's E row count
    // includes itself.
    for (uint16_t p = 0; p < m; ++p) d[S[p] * stride + S[p]] |= bit;
    if constexpr (std::is_same_v<P, ST_MatchPoint>) {
      // Fast path for the second orientation form: the sides at the seed are precomputed once per
      // candidate instead of once per pair.
      if (form.triangle == Triangle::kOrientation2 && m <= kLaneRowsMax) {
        // The orientation test from the sides at the seed, the length test (limit 2) from bit 0.
        float side[4][kLaneRowsMax];
        uint32_t idx[kLaneRowsMax];
        for (uint16_t p = 0; p < m; ++p) {
          idx[p] = S[p];
          side[0][p] = test[seed].x - test[S[p]].x;
          side[1][p] = test[seed].y - test[S[p]].y;
          side[2][p] = ref[seed].x - ref[S[p]].x;
          side[3][p] = ref[seed].y - ref[S[p]].y;
        }
        for (uint32_t p = 0; p < m; ++p) {
          const uint32_t sp = idx[p];
          if (sp == seed) continue;
          uint8_t* const rowP = d + sp * stride;
          const float a0 = side[0][p], a1 = side[1][p], a2 = side[2][p], a3 = side[3][p];
          for (uint32_t q = p + 1; q < m; ++q) {
            const uint32_t sq = idx[q];
            // A clear bit 0 means the a–b distances differ by 2 or more, the same bound as
            // VxTriangleCheck2's length test, so only the orientation remains to check.
            if (sq == seed || (rowP[sq] & 1) == 0) continue;
            const float crossTest = a0 * side[1][q] - a1 * side[0][q];
            const float crossRef = a2 * side[3][q] - a3 * side[2][q];
            // A NaN product fails here just as it does in OrientationLengthTest.
            if (crossTest * crossRef >= 0.0f) {
              rowP[sq] |= bit;
              d[sq * stride + sp] |= bit;
            }
          }
        }
      } else {
        ETriangles(form, ref, test, seed, S, m, bit, at);
      }
    } else {
      ETriangles(form, ref, test, seed, S, m, bit, at);
    }
    // imp is no longer needed for its first purpose: it holds the E row counts now.
    uint16_t bStar = 0;
    // imp[p] becomes candidate p's E count over the candidate list, and bStar is the first
    // candidate with the largest count.
    for (uint16_t p = 0; p < m; ++p) {
      const uint8_t* const rowP = d + S[p] * stride;
      uint16_t sum = 0;
      for (uint16_t q = 0; q < m; ++q) sum = static_cast<uint16_t>(sum + ((rowP[S[q]] & bit) != 0 ? 1 : 0));
      imp[p] = sum;
      if (sum > imp[bStar]) bStar = p;
    }
    // Fewer than three candidates cannot give the five pairs a fit needs.
    if (m < 3) return 0;
    // The row of bStar is read by point: S is compacted in place below.
    const uint8_t* starRow = &at(S[bStar], 0);
    uint16_t s2 = 0;
    for (uint16_t p = 0; p < m; ++p)
      if ((starRow[S[p]] & bit) != 0 && imp[p] > 3) S[s2++] = S[p];
    // The seed goes last, so the first fit over s2 − 1 entries leaves it out, and the check below
    // can tell whether it survived.
    S[s2++] = seed;
    // Needs at least four candidates besides the seed.
    if (s2 < 5) return 0;
    float dx = 0.0f, dy = 0.0f, theta = 0.0f;
    FitRigid<typename AccFor<P>::type>(ref, test, S, static_cast<uint16_t>(s2 - 1), &dx, &dy, &theta);
    float c = std::cos(theta), s = std::sin(theta);
    uint16_t kept = 0;
    bool seedKept = false;
    // Keeps in place, in order, the pairs whose rotated and shifted test point lands within the
    // form's tolerance of its reference point.
    for (uint16_t p = 0; p < s2; ++p) {
      const P& t = test[S[p]];
      const float tx = static_cast<float>(t.x), ty = static_cast<float>(t.y);
      const float px = c * tx - s * ty + dx;
      const float py = s * tx + c * ty + dy;
      if (WithinTolerance(form, px, py, ref[S[p]].x, ref[S[p]].y)) {
        // Holds whether the latest kept entry was the seed; since the seed is last, this ends up
        // true exactly when the seed passed.
        seedKept = (p == s2 - 1);
        S[kept++] = S[p];
      }
    }
    if (kept < 5) return 0;
    // Refits over every kept pair, the seed included when it passed.
    FitRigid<typename AccFor<P>::type>(ref, test, S, kept, &dx, &dy, &theta);
    // The try fails when some pair was dropped and the seed was among them. When nothing was
    // dropped, the seed passed.
    if (kept < s2 && !seedKept) return 0;
    // matchIndex receives the kept point indices in their compacted order, with the seed last when
    // kept.
    if (matchIndex != nullptr) std::memcpy(matchIndex, S, sizeof(uint16_t) * kept);
    // The pose maps test coordinates to reference coordinates: rotation [c −s; s c], translation
    // (dx, dy), angle theta.
    if (pose != nullptr) {
      c = std::cos(theta);
      s = std::sin(theta);
      *pose = ST_HMatrix{{c, -s, dx, s, c, dy, 0.0f, 0.0f, 1.0f}, theta};
    }
    return kept;
  };
  // list 1 is consumed by the first try before list 2 is needed; imp is only read to build them.
  int32_t result = attempt(best, list1, m1, 2);
  // The runner-up tries only when the first try gives nothing. Its own bit 4 keeps the first try's
  // E marks out; imp has been overwritten, but both lists were built before.
  if (result == 0) result = attempt(second, list2, m2, 4);
  return result;
}

// Integer points: vertex-angle test, rounded tolerance, ordinary allocator.
constexpr FormRule kIntegerForm{Triangle::kVertexAngle, Tolerance::kRounded2, false};

// kDefault and any other value fall through to the vertex-angle test with the 1.2 box.
FormRule SpecOf(VxRansacForm form) {
  switch (form) {
    case VxRansacForm::kSmallSensor: return {Triangle::kOrientation1, Tolerance::kBox12, false};
    case VxRansacForm::kMode234: return {Triangle::kOrientation2, Tolerance::kL1_25, true};
    case VxRansacForm::kDefault: break;
  }
  return {Triangle::kVertexAngle, Tolerance::kBox12, false};
}

}  // namespace

// The small-sensor setting wins over the algorithm mode; modes 2 to 4 share one form.
VxRansacForm VxRansacFormForSettings() {
  if (VxCfgSmallSensor() != 0) return VxRansacForm::kSmallSensor;
  const uint8_t mode = VxCfgAlgoMode();
  if (mode >= 2 && mode <= 4) return VxRansacForm::kMode234;
  return VxRansacForm::kDefault;
}

int32_t VxRansacNew(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t setLength, ST_HMatrix* pose,
                    uint16_t* matchIndex, VxRansacForm form) {
  return RansacNewImpl(SpecOf(form), refSet, testSet, setLength, pose, matchIndex);
}

int32_t VxRansacNew(const VxPoint16* refSet, const VxPoint16* testSet, uint16_t setLength, ST_HMatrix* pose,
                    uint16_t* matchIndex) {
  return RansacNewImpl(kIntegerForm, refSet, testSet, setLength, pose, matchIndex);
}

void VxEstimateRotParms(float* dx, float* dy, float* dtheta, const ST_MatchPoint* refSet, const ST_MatchPoint* testSet,
                        const uint16_t* consensusSetIndex, uint16_t consensusSetNums) {
  EstimateChecked<float>(dx, dy, dtheta, refSet, testSet, consensusSetIndex, consensusSetNums);
}

void VxEstimateRotParms(float* dx, float* dy, float* dtheta, const VxPoint16* refSet, const VxPoint16* testSet,
                        const uint16_t* consensusSetIndex, uint16_t consensusSetNums) {
  EstimateChecked<int64_t>(dx, dy, dtheta, refSet, testSet, consensusSetIndex, consensusSetNums);
}

// Angle of the point (x, y), i.e. atan2(y, x), in radians. q = min/max lies in [0, 1], and an odd
// polynomial in q gives the base angle, mirrored about π/2 when |y| > |x| and then placed by
// quadrant. VxAtan2Rad(−1, 0) returns −π, and both magnitudes below 1e-10 return 0.
float VxAtan2Rad(float x, float y) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  if (ax < 1e-10f && ay < 1e-10f) return 0.0f;
  const float q = (ax < ay ? ax : ay) / (ax < ay ? ay : ax);
  // When q·10 truncates to 10 (q at or next to 1), the answer is the diagonal ±π/4 or ±3π/4
  // without the polynomial.
  if (vx_cvtt_i32(q * 10.0f) >= 10) {
    if (x > 0.0f) return y > 0.0f ? kQuarterPi : -kQuarterPi;
    return y > 0.0f ? 3.0f * kQuarterPi : -3.0f * kQuarterPi;
  }
  const float q2 = q * q;
  const float q3 = q2 * q, q5 = q3 * q2, q7 = q5 * q2, q9 = q7 * q2;
  float a = q - q3 * 0.33333334f + q5 * 0.2f - q7 * 0.14285715f + q9 * 0.06666667f;
  if (ay > ax) a = kHalfPi - a;
  if (x <= 0.0f) {
    a = kPi - a;
    if (y <= 0.0f) a = -a;
  } else if (y < 0.0f) {
    a = -a;
  }
  return a;
}

// Angle at p1 between p0 and p2, in degrees, from integer coordinates widened to float.
float VxVertexAngle(VxPoint16 p0, VxPoint16 p1, VxPoint16 p2) {
  return VertexAngleOf(p0.x, p0.y, p1.x, p1.y, p2.x, p2.y);
}

float VxVertexAngle_32f(const ST_MatchPoint* p0, const ST_MatchPoint* p1, const ST_MatchPoint* p2) {
  return VertexAngleOf(p0->x, p0->y, p1->x, p1->y, p2->x, p2->y);
}

// Orientation must agree and the a–b lengths must differ by less than 1.
bool VxTriangleCheck1(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t seed, uint16_t a,
                      uint16_t b) {
  return OrientationLengthTest(refSet, testSet, seed, a, b, 1.0f);
}

// Same test with a length limit of 2, matching the distance bound of D's bit 0.
bool VxTriangleCheck2(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t seed, uint16_t a,
                      uint16_t b) {
  return OrientationLengthTest(refSet, testSet, seed, a, b, 2.0f);
}

#ifdef VX_RANSAC_LANES
namespace {

// Eight partners a step from b while they last; returns the first partner left.
[[gnu::target("avx2")]] uint32_t ConsistencyRowAvx2(const float* const xy[4], uint32_t a, uint32_t b, uint32_t n,
                                                    uint8_t* row) {
  const float *rx = xy[0], *ry = xy[1], *tx = xy[2], *ty = xy[3];
  const __m256 rxa = _mm256_set1_ps(rx[a]), rya = _mm256_set1_ps(ry[a]);
  const __m256 txa = _mm256_set1_ps(tx[a]), tya = _mm256_set1_ps(ty[a]);
  // Clearing the sign bit gives |dr − dt| without a branch.
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  const __m256 limit = _mm256_set1_ps(2.0f);
  for (; b + 8 <= n; b += 8) {
    const __m256 rdx = _mm256_sub_ps(rxa, _mm256_loadu_ps(rx + b)), rdy = _mm256_sub_ps(rya, _mm256_loadu_ps(ry + b));
    const __m256 tdx = _mm256_sub_ps(txa, _mm256_loadu_ps(tx + b)), tdy = _mm256_sub_ps(tya, _mm256_loadu_ps(ty + b));
    const __m256 dr = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(rdx, rdx), _mm256_mul_ps(rdy, rdy)));
    const __m256 dt = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(tdx, tdx), _mm256_mul_ps(tdy, tdy)));
    // The ordered compare is false for NaN, as the scalar `<` is.
    const __m256 below = _mm256_cmp_ps(_mm256_and_ps(_mm256_sub_ps(dr, dt), magnitude), limit, _CMP_LT_OQ);
    const int bits = _mm256_movemask_ps(below);
    for (int l = 0; l < 8; ++l) row[b + l] = static_cast<uint8_t>((bits >> l) & 1);
  }
  // The four-lane and scalar loops carry on from the first partner left here.
  return b;
}

}  // namespace
#endif

// Writes row[b] for a < b < n: 1 when the distances from a to b in the reference and test sets
// differ by less than 2, otherwise 0. Entries up to a are not touched. For example, dr = 5.0 and
// dt = 6.9 give 1, while dt = 7.0 gives 0.
void VxDistanceConsistencyRow(const float* const xy[4], uint32_t a, uint32_t n, uint8_t* row, bool lanes) {
  const float *rx = xy[0], *ry = xy[1], *tx = xy[2], *ty = xy[3];
  uint32_t b = a + 1;
#ifdef VX_RANSAC_LANES
  // AVX2 takes eight partners a step where the processor has it; the SSE loop then takes the rest
  // four at a time.
  if (lanes && vx_detail::UseAvx2()) b = ConsistencyRowAvx2(xy, a, b, n, row);
  if (lanes) {
    // Four partners a step, each lane the same operations as one partner below.
    const __m128 rxa = _mm_set1_ps(rx[a]), rya = _mm_set1_ps(ry[a]);
    const __m128 txa = _mm_set1_ps(tx[a]), tya = _mm_set1_ps(ty[a]);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 limit = _mm_set1_ps(2.0f);
    for (; b + 4 <= n; b += 4) {
      const __m128 rdx = _mm_sub_ps(rxa, _mm_loadu_ps(rx + b)), rdy = _mm_sub_ps(rya, _mm_loadu_ps(ry + b));
      const __m128 tdx = _mm_sub_ps(txa, _mm_loadu_ps(tx + b)), tdy = _mm_sub_ps(tya, _mm_loadu_ps(ty + b));
      const __m128 dr = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(rdx, rdx), _mm_mul_ps(rdy, rdy)));
      const __m128 dt = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(tdx, tdx), _mm_mul_ps(tdy, tdy)));
      const int bits = _mm_movemask_ps(_mm_cmplt_ps(_mm_and_ps(_mm_sub_ps(dr, dt), magnitude), limit));
      for (int l = 0; l < 4; ++l) row[b + l] = static_cast<uint8_t>((bits >> l) & 1);
    }
  }
#else
  (void)lanes;
#endif
  // Scalar tail for the partners the lanes left, or for the whole row without lanes.
  for (; b < n; ++b) {
    const float dr = Dist(rx[a], ry[a], rx[b], ry[b]);
    const float dt = Dist(tx[a], ty[a], tx[b], ty[b]);
    row[b] = std::fabs(dr - dt) < 2.0f ? 1 : 0;
  }
}
