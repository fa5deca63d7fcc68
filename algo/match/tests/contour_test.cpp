// Polygon geometry: the records, the shape operations, the two intersections against an independent
// Sutherland-Hodgman clip, the pose overlaps, and the capacity of every record a writer fills.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "match/vx_contour.h"
#include "test_support/vx_test.h"

namespace contour_test {

class ContourTest : public vxtest::AlgoTest {};

// Fill value for the fence points; FenceIntact compares it exactly, so a write of any other value
// past the capacity is caught.
constexpr float kSentinel = -12345.5f;
// Largest finite float; the shared-edge walk case expects it to stay as the first stored point.
constexpr float kMarker = 3.4028235e38f;

// A record over caller memory: capacity points, then four sentinel points that no writer may touch.
struct Fenced {
  // Holds capacity + 4 points, all set to kSentinel at first; only the first capacity slots belong
  // to the record.
  std::vector<VxPoint2f> mem;
  VxContour c;
  // Fixture for the contour tests; the refusal tests below read its log through log_ and
  // LogTexts().
  explicit Fenced(int32_t capacity) : mem(static_cast<size_t>(capacity) + 4, VxPoint2f{kSentinel, kSentinel}) {
    c = VxContour{0, capacity, mem.data()};
  }
  // Checks only the four slots from capacity on; slots below the capacity may be written freely.
  bool FenceIntact() const {
    for (size_t i = static_cast<size_t>(c.capacity); i < mem.size(); ++i)
      if (mem[i].x != kSentinel || mem[i].y != kSentinel) return false;
    return true;
  }
  // Copies the first count points, so it relies on a writer leaving count no larger than mem's
  // size.
  std::vector<VxPoint2f> Points() const { return {mem.begin(), mem.begin() + c.count}; }
};

// A non-owning record whose count and capacity both equal the vector's size; writers that work in
// place, such as the orientation fix, change the vector itself, and the vector must outlive the
// record.
VxContour View(std::vector<VxPoint2f>& pts) {
  return VxContour{static_cast<int32_t>(pts.size()), static_cast<int32_t>(pts.size()), pts.data()};
}

// Interleaves x and y, the flat layout VxCalcInterSectionContour reads; four points give eight
// floats.
std::vector<float> Flat(const std::vector<VxPoint2f>& q) {
  std::vector<float> f;
  for (const VxPoint2f& p : q) {
    f.push_back(p.x);
    f.push_back(p.y);
  }
  return f;
}

// ---- the reference: written from geometry, in double ------------------------------------------

using DPoly = std::vector<std::pair<double, double>>;

// Shoelace sum over each vertex and its predecessor; for Rect(10, 10) the terms are 0, 0, 100 and
// 100, so the area is +100, which matches Orientation's +1 for that square. An empty polygon skips
// the loop and gives 0.
double SignedArea(const DPoly& p) {  // positive for the library's positive orientation
  double s = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[(i + p.size() - 1) % p.size()];
    const auto& b = p[i];
    s += a.first * b.second - a.second * b.first;
  }
  return 0.5 * s;
}

// Sutherland-Hodgman: the subject clipped by each edge of the convex clip polygon.
DPoly Clip(const DPoly& subject, const DPoly& clip) {
  // Makes side() non-negative on the inside of the clip polygon whichever way it runs; the clip
  // must be convex for this to hold on every edge.
  const double orient = SignedArea(clip) >= 0 ? 1.0 : -1.0;
  DPoly out = subject;
  // Stops early once a pass leaves nothing, which happens when the subject lies wholly outside one
  // edge.
  for (size_t j = 0; j < clip.size() && !out.empty(); ++j) {
    const auto e0 = clip[j], e1 = clip[(j + 1) % clip.size()];
    auto side = [&](const std::pair<double, double>& p) {
      return orient * ((e1.first - e0.first) * (p.second - e0.second) - (e1.second - e0.second) * (p.first - e0.first));
    };
    // Each pass clips the previous pass's output by one more edge.
    DPoly in = out;
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      // Walks the edges of the current polygon cyclically, pairing each vertex with the one before
      // it.
      const auto cur = in[i], prev = in[(i + in.size() - 1) % in.size()];
      const double sc = side(cur), sp = side(prev);
      // The sides differ only when one value is >= 0 and the other < 0, so sp - sc is never 0.
      // Example: sp = 2 and sc = -1 give t = 2/3 of the way from prev to cur.
      if ((sc >= 0) != (sp >= 0)) {
        const double t = sp / (sp - sc);
        out.push_back({prev.first + t * (cur.first - prev.first), prev.second + t * (cur.second - prev.second)});
      }
      // A point with side exactly 0, on the clip edge, counts as inside and is kept.
      if (sc >= 0) out.push_back(cur);
    }
  }
  return out;
}

// Widens to double so the reference carries no float rounding of its own.
DPoly ToD(const std::vector<VxPoint2f>& q) {
  DPoly d;
  for (const VxPoint2f& p : q) d.push_back({p.x, p.y});
  return d;
}

// A convex quadrilateral: four points at sorted random angles on a random ellipse, either direction.
std::vector<VxPoint2f> RandomConvexQuad(std::mt19937& g) {
  // Centres in 20..80 and radii in 8..50 keep most pairs near enough to overlap, while some still
  // fall apart or nested.
  std::uniform_real_distribution<float> centre(20.0f, 80.0f), radius(8.0f, 50.0f), angle(0.0f, 6.2831853f);
  const float cx = centre(g), cy = centre(g), rx = radius(g), ry = radius(g);
  float a[4];
  for (float& v : a) v = angle(g);
  // Points on an ellipse taken in angular order always form a convex polygon. Close angles can
  // give a nearly degenerate corner.
  std::sort(a, a + 4);
  std::vector<VxPoint2f> q;
  for (float v : a) q.push_back({cx + rx * std::cos(v), cy + ry * std::sin(v)});
  // Reverses half the draws, so both orientations reach the library.
  if (std::bernoulli_distribution(0.5)(g)) std::reverse(q.begin(), q.end());
  return q;
}

// The library's orientation rule from its definition: sign of the first non-zero cross product of
// the closing edge with the edges in order.
int Orientation(const std::vector<VxPoint2f>& p) {
  // The closing edge runs from the last vertex to the first.
  const double cx = double(p[0].x) - p.back().x, cy = double(p[0].y) - p.back().y;
  // Example: for Rect(10, 10) the closing edge is (0, -10) and the first edge is (10, 0), so the
  // cross product is 100 and the result is +1.
  for (size_t k = 0; k + 1 < p.size(); ++k) {
    const double ex = double(p[k + 1].x) - p[k].x, ey = double(p[k + 1].y) - p[k].y;
    const double c = cx * ey - cy * ex;
    if (c != 0) return c > 0 ? 1 : -1;
  }
  // Every cross product was zero, as for the collinear chain, whose closing edge (-3, -3) is
  // parallel to every edge.
  return 0;
}

// Row-major 3 x 3 in m with the angle as the second field; a point maps to (c x - s y + tx, s x +
// c y + ty), as the posed lambda below applies it.
ST_HMatrix Rigid(float angle, float tx, float ty) {
  const float c = std::cos(angle), s = std::sin(angle);
  return ST_HMatrix{{c, -s, tx, s, c, ty, 0.0f, 0.0f, 1.0f}, angle};
}

// Corners in the order that both Orientation and SignedArea rate as positive.
std::vector<VxPoint2f> Rect(float w, float h) { return {{0, 0}, {w, 0}, {w, h}, {0, h}}; }

// ---- records ----------------------------------------------------------------------------------

TEST_F(ContourTest, RecordsOwnTheirPointsAndARefusalLeavesNoRoom) {
  VxContour c = VxInitContours(8);
  ASSERT_NE(c.points, nullptr);
  EXPECT_EQ(c.capacity, 8);
  EXPECT_EQ(c.count, 0);
  // A non-zero count shows that the regrow resets it.
  c.count = 5;
  EXPECT_EQ(VxInitContours2(&c, 33), 0);  // the old points go back (the fixture counts blocks)
  EXPECT_EQ(c.capacity, 33);
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(VxFreeContours(&c), 0);
  // After freeing, the record is empty (null points, zero capacity), which is why a second free is
  // accepted.
  EXPECT_EQ(c.points, nullptr);
  EXPECT_EQ(c.capacity, 0);
  EXPECT_EQ(VxFreeContours(&c), 0);  // twice is harmless
  // Null records are refused with -1 by both free and regrow.
  EXPECT_EQ(VxFreeContours(nullptr), -1);
  EXPECT_EQ(VxInitContours2(nullptr, 8), -1);

  // In each run, VxTestAllocFaultFired says whether an allocation was refused. On refusal the
  // record must come back empty, and the last log line must name the failing call.
  vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    VxContour r = VxInitContours(8);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(r.points, nullptr);
      EXPECT_EQ(r.capacity, 0);
      ASSERT_FALSE(LogTexts().empty());
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxInitContours... VxSafeAlloc() == null\n");
    }
    // Freed in every run; freeing an empty record returns 0, as shown above.
    VxFreeContours(&r);
  });
  vxtest::ForEachAllocFailure([&] {
    log_.Clear();
    VxContour r = VxInitContours(4);
    // Runs where the first allocation is the refused one are skipped, so only the regrow's refusal
    // is checked.
    if (VxTestAllocFaultFired()) return;
    EXPECT_EQ(VxInitContours2(&r, 8), 0);
    // A refused regrow still returns 0 but leaves the record empty; a null points field is the
    // only sign.
    if (r.points == nullptr) {
      EXPECT_EQ(r.capacity, 0);
      ASSERT_FALSE(LogTexts().empty());
      EXPECT_EQ(LogTexts().back(), "veltrix-lib:VxInitContours2... VxSafeAlloc() == null\n");
    }
    VxFreeContours(&r);
  });
}

// ---- shape operations -------------------------------------------------------------------------

TEST_F(ContourTest, OrientationFixReversesOnlyNegativeContours) {
  struct Case {
    const char* name;
    std::vector<VxPoint2f> in, out;
    int32_t ret;
  };
  // The expected outputs are full index reversals (i to n - 1 - i), so the first point becomes the
  // last. With the odd pentagon the middle vertex (3, 6) stays in place. Unoriented and two-vertex
  // inputs stay as given.
  const std::vector<Case> cases = {
      {"positive square stays", Rect(10, 10), Rect(10, 10), 0},
      {"negative square reversed", {{0, 10}, {10, 10}, {10, 0}, {0, 0}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 0},
      {"negative triangle reversed", {{0, 0}, {0, 5}, {5, 0}}, {{5, 0}, {0, 5}, {0, 0}}, 0},
      {"negative pentagon (odd count) reversed",
       {{0, 0}, {0, 4}, {3, 6}, {6, 4}, {6, 0}},
       {{6, 0}, {6, 4}, {3, 6}, {0, 4}, {0, 0}},
       0},
      {"collinear chain unchanged", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0},
      {"two vertices refused", {{0, 0}, {1, 0}}, {{0, 0}, {1, 0}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because View lets the call rewrite the vector in place.
    std::vector<VxPoint2f> pts = c.in;
    VxContour v = View(pts);
    EXPECT_EQ(VxFixContourOrientation(&v), c.ret);
    ASSERT_EQ(pts.size(), c.out.size());
    for (size_t i = 0; i < pts.size(); ++i) {
      EXPECT_EQ(pts[i].x, c.out[i].x) << i;
      EXPECT_EQ(pts[i].y, c.out[i].y) << i;
    }
    // Only inputs with a defined orientation must come out positive; the collinear chain rates 0.
    if (c.ret == 0 && Orientation(c.in) != 0) {
      EXPECT_EQ(Orientation(pts), 1);
    }
  }
  EXPECT_EQ(VxFixContourOrientation(nullptr), -1);
}

TEST_F(ContourTest, PointContainmentFollowsTheBoundaryRules) {
  std::vector<VxPoint2f> square = Rect(10, 10);
  std::vector<VxPoint2f> reversed(square.rbegin(), square.rend());
  // The notch dips to (5, 4). Along the edge from (0, 10) to (5, 4), x is 2.5 at y = 7, so (2, 7)
  // lies in the left prong, while (5, 7) sits above the notch and outside.
  std::vector<VxPoint2f> concave = {{0, 0}, {10, 0}, {10, 10}, {5, 4}, {0, 10}};  // a notch from the top
  struct Case {
    const char* name;
    std::vector<VxPoint2f>* poly;
    VxPoint2f p;
    int32_t expected;
  };
  const Case cases[] = {
      {"inside", &square, {3, 4}, 1},
      {"outside right", &square, {11, 4}, -1},
      {"outside left", &square, {-1, 4}, -1},
      {"outside above", &square, {5, -0.5f}, -1},
      {"on a vertex", &square, {10, 10}, 0},
      {"on the first vertex", &square, {0, 0}, 0},
      {"on a horizontal edge", &square, {4, 0}, 0},
      {"on the bottom edge", &square, {4, 10}, 0},
      {"on a vertical edge", &square, {10, 3}, 0},
      {"on the left edge", &square, {0, 7}, 0},
      {"inside, other orientation", &reversed, {3, 4}, 1},
      {"on an edge, other orientation", &reversed, {10, 3}, 0},
      {"in the notch of a concave polygon", &concave, {5, 7}, -1},
      {"beside the notch", &concave, {2, 7}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxContour v = View(*c.poly);
    EXPECT_EQ(VxPointInContour(&v, c.p), c.expected);
  }
  // A two-vertex record is answered like a refusal, with -1, the same code as a null record.
  std::vector<VxPoint2f> two = {{0, 0}, {10, 10}};
  VxContour v2 = View(two);
  EXPECT_EQ(VxPointInContour(&v2, {0, 0}), -1);
  EXPECT_EQ(VxPointInContour(nullptr, {0, 0}), -1);
}

// Containment holds when every vertex of one polygon is in or on the other, tested in both
// directions, so polygons without vertices pass trivially.
TEST_F(ContourTest, PolygonContainmentTestsVerticesBothWays) {
  std::vector<VxPoint2f> big = Rect(10, 10);
  std::vector<VxPoint2f> small = {{2, 2}, {4, 2}, {4, 4}, {2, 4}};
  std::vector<VxPoint2f> touching = {{0, 0}, {5, 0}, {5, 5}, {0, 5}};  // shares two edges with big
  std::vector<VxPoint2f> apart = {{20, 20}, {25, 20}, {25, 25}};
  std::vector<VxPoint2f> cross1 = {{-1, 4}, {11, 4}, {11, 6}, {-1, 6}};  // a bar through big, no vertex inside
  std::vector<VxPoint2f> cross2 = {{4, -1}, {6, -1}, {6, 11}, {4, 11}};
  std::vector<VxPoint2f> segment = {{1, 1}, {2, 2}};
  std::vector<VxPoint2f> none;
  struct Case {
    const char* name;
    std::vector<VxPoint2f>*a, *b;
    bool expected;
  };
  const Case cases[] = {
      {"small in big", &big, &small, true},
      {"big around small (reversed roles)", &small, &big, true},
      {"boundary counts as contained", &big, &touching, true},
      {"apart", &big, &apart, false},
      {"crossing bars: edges are not tested", &cross1, &cross2, false},
      {"b without vertices", &big, &none, true},
      {"a without vertices", &none, &big, true},
      {"a segment around nothing, b outside it", &segment, &apart, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxContour a = View(*c.a), b = View(*c.b);
    EXPECT_EQ(VxContourInContour(&a, &b), c.expected);
  }
}

TEST_F(ContourTest, AreaCentreDistanceAndEquivalentRectangle) {
  struct Case {
    const char* name;
    std::vector<VxPoint2f> poly;
    float area;
    int32_t distRet;
    float dist;
    int32_t rectRet;
    float shortSide, longSide;
  };
  std::vector<VxPoint2f> octagon;
  for (int i = 0; i < 8; ++i)
    octagon.push_back({50 + 20 * std::cos(i * 0.78539816f), 50 + 20 * std::sin(i * 0.78539816f)});
  // With r = 20 this is about 1131.4.
  const float octArea = 2.0f * 1.41421356f * 400.0f;  // 2·sqrt(2)·r²
  // The distance values depend on the vertex mean and on orientation: the repeated corner shifts
  // the mean to (6, 4), and the two 4 x 9 rows differ only in direction.
  const std::vector<Case> cases = {
      {"square", Rect(10, 10), 100, 0, -5, 0, 10, 10},
      {"rectangle 4 x 9", Rect(4, 9), 36, 0, -4.5f, 0, 4, 9},
      {"rectangle, other orientation", {{0, 9}, {4, 9}, {4, 0}, {0, 0}}, 36, 0, 2, 0, 4, 9},
      {"square with a repeated vertex (mean 6, 4)",
       {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}},
       100,
       0,
       -6,
       0,
       10,
       10},
      {"regular octagon: no rectangle", octagon, octArea, 0, -18.4775906f, -1, 0, 0},
      {"one vertex", {{3, 3}}, 0, -1, 0, 0, 0, 0},
      {"one vertex repeated", {{3, 3}, {3, 3}, {3, 3}}, 0, -1, 0, 0, 0, 0},
  };
  // Each case is copied into pts so View can point at a mutable vector.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<VxPoint2f> pts = c.poly;
    VxContour v = View(pts);
    // The tolerance scales with the area; for the octagon it is about 1.13.
    EXPECT_NEAR(VxCalcContourArea(v), c.area, 1e-3f * std::max(1.0f, c.area));
    float dist = 99.0f;
    EXPECT_EQ(VxCalcContourCenterDistance(&v, &dist), c.distRet);
    EXPECT_NEAR(dist, c.dist, 1e-4f);
    float area = -1, s = -1, l = -1;
    const int32_t r = VxCalcContourEquivRect(v, &area, &s, &l);
    EXPECT_EQ(r, c.rectRet);
    // A refused rectangle still has its sides checked when the case expects 0, which shows that a
    // refusal zeroes them; the area at 671 is checked in every case.
    if (c.rectRet == 0 || c.shortSide == 0) {
      EXPECT_NEAR(s, c.shortSide, 1e-3f);
      EXPECT_NEAR(l, c.longSide, 1e-3f);
    }
    EXPECT_NEAR(area, c.area, 1e-3f * std::max(1.0f, c.area));
  }
  // Empty records and missing outputs.
  VxContour empty{0, 0, nullptr};
  EXPECT_EQ(VxCalcContourArea(empty), 0.0f);
  float d = 7.0f, a = 7.0f, s = 7.0f, l = 7.0f;
  EXPECT_EQ(VxCalcContourCenterDistance(&empty, &d), -1);
  EXPECT_EQ(d, 0.0f);
  EXPECT_EQ(VxCalcContourEquivRect(empty, &a, &s, &l), -1);
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(s, 0.0f);
  std::vector<VxPoint2f> sq = Rect(10, 10);
  // A missing short-side output is refused even for a valid square.
  EXPECT_EQ(VxCalcContourEquivRect(View(sq), &a, nullptr, &l), -1);
  EXPECT_EQ(VxCalcContourCenterDistance(nullptr, &d), -1);
}

// ---- segment helpers --------------------------------------------------------------------------

TEST_F(ContourTest, SegmentHelpersGiveTheirCodesAndPoints) {
  struct Case {
    const char* name;
    VxPoint2f a, b, c, d;
    int32_t code;
    VxPoint2f p, q;
  };
  // For a crossing or a touch, p and q are the same point. For an overlap they are the shared
  // stretch: in the staggered cases p is the end of c-d that lies inside a-b and q is the end of
  // a-b that lies inside c-d.
  const Case cases[] = {
      {"proper crossing", {0, 0}, {4, 4}, {0, 4}, {4, 0}, VX_SEG_CROSS, {2, 2}, {2, 2}},
      {"end of one on the other", {0, 0}, {4, 0}, {2, 0}, {2, 5}, VX_SEG_TOUCH, {2, 0}, {2, 0}},
      {"shared end", {0, 0}, {4, 0}, {4, 0}, {4, 3}, VX_SEG_TOUCH, {4, 0}, {4, 0}},
      {"lines cross beyond the segments", {0, 0}, {1, 1}, {0, 4}, {1, 3}, VX_SEG_NONE, {0, 0}, {0, 0}},
      {"collinear, c-d inside a-b", {0, 0}, {10, 0}, {2, 0}, {5, 0}, VX_SEG_OVERLAP, {2, 0}, {5, 0}},
      {"collinear, a-b inside c-d", {2, 0}, {5, 0}, {0, 0}, {10, 0}, VX_SEG_OVERLAP, {2, 0}, {5, 0}},
      {"collinear, staggered", {0, 0}, {6, 0}, {4, 0}, {9, 0}, VX_SEG_OVERLAP, {4, 0}, {6, 0}},
      {"collinear, staggered the other way", {4, 0}, {9, 0}, {0, 0}, {6, 0}, VX_SEG_OVERLAP, {6, 0}, {4, 0}},
      {"vertical collinear", {0, 0}, {0, 6}, {0, 4}, {0, 9}, VX_SEG_OVERLAP, {0, 4}, {0, 6}},
      {"collinear apart", {0, 0}, {2, 0}, {3, 0}, {5, 0}, VX_SEG_NONE, {0, 0}, {0, 0}},
      {"parallel apart", {0, 0}, {4, 0}, {0, 1}, {4, 1}, VX_SEG_NONE, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so a code of VX_SEG_NONE leaves nothing to check.
    VxPoint2f p{0, 0}, q{0, 0};
    EXPECT_EQ(VxSegSegIntersect(c.a, c.b, c.c, c.d, &p, &q), c.code);
    // For VX_SEG_NONE the point outputs are not checked.
    if (c.code != VX_SEG_NONE) {
      EXPECT_FLOAT_EQ(p.x, c.p.x);
      EXPECT_FLOAT_EQ(p.y, c.p.y);
      EXPECT_FLOAT_EQ(q.x, c.q.x);
      EXPECT_FLOAT_EQ(q.y, c.q.y);
    }
  }
  // The turn sign has a dead band of 1e-5 around 0.
  EXPECT_EQ(VxAreaSign({0, 0}, {1, 0}, {0.5f, 4e-6f}), 0);
  // 2e-5 lies above the 1e-5 band, so the small turn still counts.
  EXPECT_EQ(VxAreaSign({0, 0}, {1, 0}, {0.5f, 2e-5f}), 1);
  EXPECT_EQ(VxAreaSign({0, 0}, {1, 0}, {0.5f, -2e-5f}), -1);
  EXPECT_TRUE(VxPointBetween({0, 0}, {0, 5}, {3, 2}));  // a vertical range is tested on y only
  // (5, 2) falls outside the x range 0..4 of a non-vertical pair.
  EXPECT_FALSE(VxPointBetween({0, 0}, {4, 5}, {5, 2}));
  // The cases pin the flag transitions only: from unknown with (1, 1) to InsideP, from unknown
  // with (0, 1) to InsideQ, and InsideQ is kept under (0, -1).
  EXPECT_EQ(VxUpdateInsideFlag({0, 0}, InsideUnknown, 1, 1), InsideP);
  EXPECT_EQ(VxUpdateInsideFlag({0, 0}, InsideUnknown, 0, 1), InsideQ);
  EXPECT_EQ(VxUpdateInsideFlag({0, 0}, InsideQ, 0, -1), InsideQ);
}

// ---- quadrilateral intersection ---------------------------------------------------------------

TEST_F(ContourTest, QuadrilateralIntersectionEdgeCases) {
  struct Case {
    const char* name;
    std::vector<VxPoint2f> a, b;
    int32_t ret;
    // A touching corner may be stored once or twice.
    int32_t count;  // -1: 1 or 2
    float area;
  };
  // A flat quadrilateral whose middle corner lies on the bottom edge of b, between two corners that
  // b's edge crossings find anyway: its two edges there run along b's edge (parallel, no crossing),
  // so only the corner test sees it.
  const std::vector<VxPoint2f> tiny = {{-3, 0}, {0, 0}, {3, 0}, {0, -5}};
  // Runs anticlockwise in the same sense as Rect, so it is positive; the reversed copy tests the
  // other orientation.
  const std::vector<VxPoint2f> wide = {{-10, 0}, {10, 0}, {10, 10}, {-10, 10}};
  const std::vector<VxPoint2f> wideReversed(wide.rbegin(), wide.rend());
  // The octagon area 100 - 4 · 4.5 = 82 comes from four 3 x 3 corners cut off by the diamond's
  // edges, each on a line such as x + y = 3.
  const std::vector<Case> cases = {
      {"identical rectangles", Rect(35, 175), Rect(35, 175), 0, 4, 35 * 175},
      {"identical rectangles, other orientation",
       {{0, 175}, {35, 175}, {35, 0}, {0, 0}},
       Rect(35, 175),
       0,
       4,
       35 * 175},
      {"disjoint", Rect(10, 10), {{20, 20}, {30, 20}, {30, 30}, {20, 30}}, 0, 0, 0},
      {"touching at one corner", Rect(10, 10), {{10, 10}, {20, 10}, {20, 20}, {10, 20}}, 1, -1, 0},
      {"half overlap", Rect(10, 10), {{5, 0}, {15, 0}, {15, 10}, {5, 10}}, 0, 4, 50},
      {"square and its diamond: an octagon",
       Rect(10, 10),
       {{5, -2}, {12, 5}, {5, 12}, {-2, 5}},
       0,
       8,
       100 - 4 * 0.5f * 3 * 3},
      {"one inside the other", Rect(10, 10), {{2, 2}, {4, 2}, {4, 4}, {2, 4}}, 0, 4, 4},
      {"corner on an edge of a positively oriented quadrilateral", tiny, wide, 0, 3, 0},
      {"corner on an edge of a negatively oriented quadrilateral", tiny, wideReversed, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Eight slots, the most points two convex quadrilaterals can share.
    Fenced r(8);
    const std::vector<float> a = Flat(c.a), b = Flat(c.b);
    EXPECT_EQ(VxCalcInterSectionContour(a.data(), b.data(), &r.c), c.ret);
    if (c.count < 0) {
      EXPECT_GE(r.c.count, 1);
      EXPECT_LE(r.c.count, 2);
    } else {
      EXPECT_EQ(r.c.count, c.count);
    }
    // Results with fewer than three points must give area 0.
    EXPECT_NEAR(VxCalcContourArea(r.c), c.area, 1e-4f * std::max(1.0f, c.area));
    // Any real polygon must come out positively oriented, whichever way the inputs ran.
    if (r.c.count >= 3 && c.area > 0) {
      EXPECT_EQ(Orientation(r.Points()), 1);
    }
    EXPECT_TRUE(r.FenceIntact());
  }
}

TEST_F(ContourTest, QuadrilateralIntersectionKeepsAtMostEightPoints) {
  // Two self-crossing quadrilaterals: their edges cross in sixteen distinct points, more than the
  // eight vertices two convex quadrilaterals can share. Eight are kept, whatever room the record has.
  const float a[8] = {20, 15, 10, 5, 16, 14, 3, 0};
  const float b[8] = {20, 9, 5, 6, 15, 6, 3, 18};
  Fenced r(33);
  EXPECT_EQ(VxCalcInterSectionContour(a, b, &r.c), 0);
  EXPECT_EQ(r.c.count, 8);
  EXPECT_TRUE(r.FenceIntact());
  // Every point kept lies on an edge of a (all sixteen crossings do).
  for (const VxPoint2f& p : r.Points()) {
    double best = 1e9;
    for (int i = 0; i < 4; ++i) {
      const double x0 = a[2 * i], y0 = a[2 * i + 1], x1 = a[(2 * i + 2) % 8], y1 = a[(2 * i + 3) % 8];
      const double len = std::hypot(x1 - x0, y1 - y0);
      best = std::min(best, std::fabs((x1 - x0) * (p.y - y0) - (y1 - y0) * (p.x - x0)) / len);
    }
    EXPECT_LT(best, 1e-4) << p.x << ", " << p.y;
  }
}

// A corner on the other quadrilateral's edge is found as a corner and as a crossing, the two
// differing in the last bits; they are one point. Pure vertical shifts put every shifted corner on
// a side of the image rectangle.
TEST_F(ContourTest, CornerAndCrossingTwinsCountOnce) {
  // A fixed seed makes the 300 shifts repeatable.
  std::mt19937 g(99);
  std::uniform_real_distribution<float> shift(-150.0f, 150.0f);
  for (int it = 0; it < 300; ++it) {
    // |ty| stays under the 195-row span, so the images always overlap.
    const float ty = shift(g);
    SCOPED_TRACE(ty);
    const ST_HMatrix pose{{1, 0, 0, 0, 1, ty, 0, 0, 1}, 0};
    Fenced r(8);
    VxCalcPoseOverlapContour(&pose, 40, 196, &r.c);
    // A fifth point would mean a corner and its crossing twin were both kept.
    EXPECT_EQ(r.c.count, 4);
    // The span is 39 x 195 because corners sit at w - 1 and h - 1; for example ty = 100 gives 39 ·
    // 95 = 3705.
    EXPECT_NEAR(VxCalcContourArea(r.c), 39.0 * (195.0 - std::fabs(ty)), 1e-2);
  }
}

TEST_F(ContourTest, QuadrilateralIntersectionRefusals) {
  // The overlap of these squares is 5 x 5 = 25, the area checked at 846.
  const std::vector<float> a = Flat(Rect(10, 10)), b = Flat({{5, 5}, {15, 5}, {15, 15}, {5, 15}});
  Fenced r(8);
  // 77 marks the count, so an argument refusal can be seen to leave it untouched.
  r.c.count = 77;
  EXPECT_EQ(VxCalcInterSectionContour(nullptr, b.data(), &r.c), -1);
  EXPECT_EQ(VxCalcInterSectionContour(a.data(), nullptr, &r.c), -1);
  EXPECT_EQ(VxCalcInterSectionContour(a.data(), b.data(), nullptr), -1);
  // Room is claimed but points is null; this is refused and the count is kept.
  VxContour noRoom{77, 8, nullptr};
  EXPECT_EQ(VxCalcInterSectionContour(a.data(), b.data(), &noRoom), -1);
  EXPECT_EQ(noRoom.count, 77);
  EXPECT_EQ(r.c.count, 77);
  vxtest::ForEachAllocFailure([&] {
    Fenced f(8);
    f.c.count = 77;
    const int32_t ret = VxCalcInterSectionContour(a.data(), b.data(), &f.c);
    if (VxTestAllocFaultFired()) {
      EXPECT_EQ(ret, -1);
      // Unlike the argument refusals, an allocation failure resets the count to 0.
      EXPECT_EQ(f.c.count, 0);
    } else {
      EXPECT_EQ(ret, 0);
      EXPECT_EQ(f.c.count, 4);
      EXPECT_NEAR(VxCalcContourArea(f.c), 25.0f, 1e-4f);
    }
  });
}

TEST_F(ContourTest, IntersectionsMatchAnIndependentClipOnRandomConvexQuadrilaterals) {
  // A fixed seed over 600 pairs, so failures repeat.
  std::mt19937 g(20261214);
  int crossed = 0, contained = 0;
  for (int it = 0; it < 600; ++it) {
    SCOPED_TRACE(it);
    std::vector<VxPoint2f> a = RandomConvexQuad(g), b = RandomConvexQuad(g);
    // b is convex by construction, so it is a valid clip polygon.
    const DPoly clip = Clip(ToD(a), ToD(b));
    // A clip with fewer than three points is read as area 0.
    const double ref = clip.size() >= 3 ? std::fabs(SignedArea(clip)) : 0.0;
    // Absolute plus relative tolerance; a reference of 1000 allows 0.101.
    const double tol = 1e-3 + 1e-4 * ref;

    Fenced quad(8);
    const std::vector<float> fa = Flat(a), fb = Flat(b);
    // Any non-negative code counts as success; 1 also appears for touching results.
    ASSERT_GE(VxCalcInterSectionContour(fa.data(), fb.data(), &quad.c), 0);
    EXPECT_NEAR(quad.c.count >= 3 ? VxCalcContourArea(quad.c) : 0.0f, ref, tol);
    if (quad.c.count >= 3) {
      EXPECT_EQ(Orientation(quad.Points()), 1);
    }
    EXPECT_TRUE(quad.FenceIntact());

    // The boundary walk wants positively oriented polygons; it does not see containment.
    VxContour pa = View(a), pb = View(b);
    // Reversing in place leaves the reference alone, since it is already computed and SignedArea's
    // absolute value ignores direction.
    VxFixContourOrientation(&pa);
    VxFixContourOrientation(&pb);
    // 17 slots, twice the total vertex count plus one.
    Fenced walk(2 * (4 + 4) + 1);
    float area = -1.0f;
    const int32_t ret = VxIntersectConvexContours(&pa, &pb, &walk.c, &area);
    const double areaA = std::fabs(SignedArea(ToD(a))), areaB = std::fabs(SignedArea(ToD(b)));
    // The clip equals one whole quadrilateral only when it is nested in the other. The walk then
    // returns 1 with area 0 and no points, so callers must detect containment themselves.
    if (std::fabs(ref - areaA) < tol || std::fabs(ref - areaB) < tol) {
      ++contained;
      EXPECT_EQ(ret, 1);
      EXPECT_EQ(area, 0.0f);
      EXPECT_EQ(walk.c.count, 0);
    } else {
      // Only pairs with a non-empty overlap count toward the crossed total.
      if (ref > 0) ++crossed;
      EXPECT_NEAR(area, ref, tol);
      if (walk.c.count >= 3) {
        EXPECT_NEAR(VxCalcContourArea(walk.c), area, tol);
      }
    }
    EXPECT_TRUE(walk.FenceIntact());
  }
  EXPECT_GT(crossed, 100);  // the draw exercises both kinds
  EXPECT_GT(contained, 5);
}

TEST_F(ContourTest, ConvexWalkEdgeCases) {
  std::vector<VxPoint2f> big = Rect(10, 10), small = {{2, 2}, {4, 2}, {4, 4}, {2, 4}};
  std::vector<VxPoint2f> above = {{0, 10}, {10, 10}, {10, 20}, {0, 20}};  // shares big's bottom edge, run the other way
  std::vector<VxPoint2f> apart = {{20, 0}, {30, 0}, {30, 10}, {20, 10}};
  std::vector<VxPoint2f> diamond = {{5, -2}, {12, 5}, {5, 12}, {-2, 5}};
  {
    SCOPED_TRACE("one inside the other");
    Fenced r(9);
    float area = -1;
    // The core variant takes the records by value, and it also reports containment as 1 with an
    // empty result.
    EXPECT_EQ(VxIntersectConvexContoursCore(View(big), View(small), &r.c, &area), 1);
    EXPECT_EQ(r.c.count, 0);
    EXPECT_EQ(area, 0.0f);
  }
  {
    SCOPED_TRACE("a shared edge run in opposite directions finishes early");
    Fenced r(9);
    float area = -1;
    // The return value equals the number of points stored, at least one.
    const int32_t ret = VxIntersectConvexContoursCore(View(big), View(above), &r.c, &area);
    EXPECT_EQ(area, 0.0f);
    EXPECT_GE(ret, 1);
    EXPECT_EQ(r.c.count, ret);
    EXPECT_EQ(r.mem[0].x, kMarker);  // the marker stays first
    EXPECT_TRUE(r.FenceIntact());
  }
  {
    SCOPED_TRACE("two overlaps sharing a stretch of the image border, run the same way");
    // Both polygons have stretches on x = 39 and x = 0, the sides of a 40-column image, run in the
    // same direction.
    std::vector<VxPoint2f> c1 = {
        {39, 77.9023666f}, {39, 93.8264923f}, {0, 162.487762f}, {0, 83.523407f}, {11.9272728f, 62.5248985f}};
    std::vector<VxPoint2f> c2 = {
        {39, 46.7347374f}, {39, 149.288818f}, {0, 54.4397736f}, {0, 37.491394f}, {30.1088543f, 25.1112442f}};
    const double ref = std::fabs(SignedArea(Clip(ToD(c1), ToD(c2))));
    // Room for twice the total vertex count plus one, as in the random test.
    Fenced r(2 * (5 + 5) + 1);
    float area = -1;
    VxIntersectConvexContoursCore(View(c1), View(c2), &r.c, &area);
    EXPECT_NEAR(area, ref, 1e-2);
    EXPECT_NEAR(VxCalcContourArea(r.c), ref, 1e-2);
  }
  {
    SCOPED_TRACE("apart");
    Fenced r(9);
    float area = -1;
    VxIntersectConvexContoursCore(View(big), View(apart), &r.c, &area);
    EXPECT_EQ(area, 0.0f);
    EXPECT_TRUE(r.FenceIntact());
  }
  {
    SCOPED_TRACE("fewer than three vertices: area 0, result 0");
    std::vector<VxPoint2f> seg = {{0, 0}, {5, 5}};
    VxContour s = View(seg), b = View(big);
    Fenced r(9);
    float area = -1;
    // The pointer wrapper answers a two-vertex input with 0 and area 0, not a refusal.
    EXPECT_EQ(VxIntersectConvexContours(&s, &b, &r.c, &area), 0);
    EXPECT_EQ(area, 0.0f);
  }
  {
    SCOPED_TRACE("refusals");
    Fenced r(9);
    float area = -1;
    // Missing outputs and a record with no points are refused with -1.
    EXPECT_EQ(VxIntersectConvexContoursCore(View(big), View(diamond), nullptr, &area), -1);
    EXPECT_EQ(VxIntersectConvexContoursCore(View(big), View(diamond), &r.c, nullptr), -1);
    VxContour none{4, 4, nullptr};
    EXPECT_EQ(VxIntersectConvexContoursCore(none, View(diamond), &r.c, &area), -1);
    // The area output is zeroed even when the record is refused.
    EXPECT_EQ(area, 0.0f);
  }
}

// Every writer stops at the record's capacity, whatever the result would need.
TEST_F(ContourTest, WritersNeverPassTheCapacity) {
  // The full overlap of these two is the eight-point octagon of area 82.
  std::vector<VxPoint2f> square = Rect(10, 10), diamond = {{5, -2}, {12, 5}, {5, 12}, {-2, 5}};
  const std::vector<float> fs = Flat(square), fd = Flat(diamond);
  // Every capacity from 1 to 17 is tried, so each writer is cut short at every point it could be.
  for (int32_t cap = 1; cap <= 17; ++cap) {
    SCOPED_TRACE(cap);
    Fenced quad(cap);
    VxCalcInterSectionContour(fs.data(), fd.data(), &quad.c);
    EXPECT_LE(quad.c.count, cap);
    EXPECT_TRUE(quad.FenceIntact());

    Fenced walk(cap);
    float area = 0;
    VxIntersectConvexContoursCore(View(square), View(diamond), &walk.c, &area);
    EXPECT_LE(walk.c.count, cap);
    EXPECT_TRUE(walk.FenceIntact());

    Fenced posed(cap);
    // About a 45-degree turn with shift (40, -10) on a 60 x 40 image.
    const ST_HMatrix rot = Rigid(0.785398f, 40, -10);
    VxCalcPoseOverlapContour(&rot, 60, 40, &posed.c);
    EXPECT_LE(posed.c.count, cap);
    EXPECT_TRUE(posed.FenceIntact());
    // At 17 slots nothing is cut: the clip keeps its 8 points and the walk's area reaches 82.
    if (cap >= 17) {  // room enough: the whole results
      EXPECT_EQ(quad.c.count, 8);
      EXPECT_NEAR(area, 100 - 4 * 0.5f * 3 * 3, 1e-3f);
    }
  }
}

// ---- pose overlaps ----------------------------------------------------------------------------

TEST_F(ContourTest, PoseOverlapsMatchTheClipOfTheImageRectangle) {
  std::mt19937 g(4023);
  std::uniform_real_distribution<float> angle(-0.6f, 0.6f), shift(-30.0f, 30.0f);
  const int w = 40, h = 196;  // columns, rows
  // Corners at w - 1 and h - 1, so the identity pose covers 39 x 195 = 7605, the value checked at
  // 1024.
  const DPoly rect = {{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}};
  auto posed = [&](const ST_HMatrix& p) {
    DPoly q;
    for (const auto& [x, y] : rect) {
      const float fx = float(x), fy = float(y);
      // Only the first two rows of the pose are applied; the bottom row is ignored.
      q.push_back({p.m[0] * fx + p.m[1] * fy + p.m[2], p.m[3] * fx + p.m[4] * fy + p.m[5]});
    }
    return q;
  };
  for (int it = 0; it < 300; ++it) {
    SCOPED_TRACE(it);
    // Vertical shifts are scaled by 3 (up to ±90) because the image is taller than it is wide.
    const ST_HMatrix p1 = Rigid(angle(g), shift(g), shift(g) * 3), p2 = Rigid(angle(g), shift(g), shift(g) * 3);
    // The posed image clipped by the image rectangle is the reference overlap of one pose.
    const DPoly c1 = Clip(posed(p1), rect), c2 = Clip(posed(p2), rect);
    const double a1 = c1.size() >= 3 ? std::fabs(SignedArea(c1)) : 0,
                 a2 = c2.size() >= 3 ? std::fabs(SignedArea(c2)) : 0;
    EXPECT_NEAR(VxCalcPoseOverlapArea(&p1, w, h), a1, 1e-2 + 1e-4 * a1);
    float r1 = -1, r2 = -1, r12 = -1;
    VxCalcTwoPoseOverlapArea(&p1, &p2, w, h, &r1, &r2, &r12);
    EXPECT_NEAR(r1, a1, 1e-2 + 1e-4 * a1);
    EXPECT_NEAR(r2, a2, 1e-2 + 1e-4 * a2);
    // The overlap shared by the two poses is the reference clip of one overlap by the other.
    const DPoly c12 = c1.size() >= 3 && c2.size() >= 3 ? Clip(c1, c2) : DPoly{};
    const double a12 = c12.size() >= 3 ? std::fabs(SignedArea(c12)) : 0;
    // When one overlap lies inside the other, r12 is left unchecked.
    const bool nested = std::fabs(a12 - a1) < 1e-2 || std::fabs(a12 - a2) < 1e-2;
    if (!nested) {
      EXPECT_NEAR(r12, a12, 1e-2 + 1e-4 * a12);
    }
  }
  EXPECT_NEAR(VxCalcPoseOverlapArea(&kVxIdentityPose, w, h), float((w - 1) * (h - 1)), 1e-3f);
  EXPECT_EQ(VxCalcPoseOverlapArea(nullptr, w, h), 0.0f);
  VxCalcTwoPoseOverlapArea(nullptr, nullptr, w, h, nullptr, nullptr, nullptr);  // no outputs: nothing written
  VxTestContourIntersect();                                                     // keeps nothing (fixture checks)
}

}  // namespace contour_test
