/*
 * Computes small polygon geometry: point-in-polygon tests, orientation, area, an equivalent
 * rectangle, the overlap of two quadrilaterals, and the overlap of two convex polygons. Each
 * contour record owns its points, made by VxInitContours or VxInitContours2 and released by
 * VxFreeContours, and every intersection writes into a record that already has room. The
 * quadrilateral overlap collects candidate points, merges near twins, keeps at most 8, sorts them
 * around the first and orients the result. The convex overlap instead walks both boundaries at
 * once, starting from a marker point that EmitNew can compare against. The pose functions build
 * the image rectangle and its posed copy, then intersect them.
 */
#include "match/vx_contour.h"

#include <cmath>
#include <cstring>

#include "image/vx_alloc.h"
#include "image/vx_block.h"
#include "image/vx_log.h"

namespace {

// The largest single-precision value: the walk's first emitted point, which no vertex equals.
constexpr float kMarker = 3.4028235e38f;
// Candidate points of a quadrilateral intersection: 16 edge crossings and 4 + 4 inner corners.
constexpr int kQuadCandidates = 24;
// Candidate points closer than 1e-3 pixels are one point.
constexpr double kSamePointD2 = 1e-6;

// The z component of a × b. With y pointing down, a positive value means b turns clockwise from a
// as drawn on the image.
inline float Cross(VxPoint2f a, VxPoint2f b) { return a.x * b.y - a.y * b.x; }
// Exact float equality, used only to suppress repeated emitted points; two points that differ in
// the last bit both pass.
inline bool SamePoint(VxPoint2f a, VxPoint2f b) { return a.x == b.x && a.y == b.y; }

// Room for capacity points, or none (logged with the operation's name).
VxPoint2f* AllocPoints(uint32_t capacity, const char* name) {
  // The byte count is formed in 64 bits so capacity · sizeof cannot wrap. Allocation is attempted
  // only when VxFitsAlloc accepts the count, which is then narrowed to VxSafeAlloc's int32_t.
  const int64_t bytes = static_cast<int64_t>(capacity) * static_cast<int64_t>(sizeof(VxPoint2f));
  VxPoint2f* points =
      VxFitsAlloc(bytes) ? reinterpret_cast<VxPoint2f*>(VxSafeAlloc(static_cast<int32_t>(bytes))) : nullptr;
  if (points == nullptr) VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s... VxSafeAlloc() == null\n", name);
  return points;
}

// The even-odd test of one point against count vertices (count >= 3).
int32_t PointInPolygon(const VxPoint2f* pts, int32_t count, VxPoint2f pt) {
  int32_t counter = 0;
  VxPoint2f prev = pts[count - 1];
  for (int32_t i = 0; i < count; ++i) {
    const VxPoint2f cur = pts[i];
    // This edge cannot cross the +x ray from pt when both ends are at or above pt.y, both below
    // it, or both left of pt. Such an edge is only checked for pt sitting on its cur vertex or
    // along it as a horizontal edge.
    if ((prev.y <= pt.y && cur.y <= pt.y) || (prev.y > pt.y && cur.y > pt.y) || (prev.x < pt.x && cur.x < pt.x)) {
      if (pt.y == cur.y && (pt.x == cur.x || (pt.y == prev.y && ((prev.x <= pt.x && pt.x <= cur.x) ||
                                                                 (cur.x <= pt.x && pt.x <= prev.x)))))
        return 0;
    } else {
      // Worked example: square (0,0),(2,0),(2,2),(0,2) and pt (1,1). Only edge (2,0)->(2,2)
      // reaches here (edge (0,2)->(0,0) lies left), giving d = 0·1 − 2·(−1) = 2 > 0. The counter
      // becomes 1, so the result is inside (1).
      const float ex = cur.x - prev.x, ey = cur.y - prev.y;
      const float wy = pt.y - prev.y, wx = pt.x - prev.x;
      double d = static_cast<double>(ex) * wy - static_cast<double>(ey) * wx;
      // A zero cross product means pt lies on this straddling edge, so it is on the boundary.
      if (d == 0.0) return 0;
      // Flipping for upward edges makes d > 0 mean the edge passes to the right of pt in both
      // directions.
      if (cur.y < prev.y) d = -d;
      if (d > 0.0) ++counter;
    }
    prev = cur;
  }
  return (counter & 1) != 0 ? 1 : -1;
}

// True when every vertex of b lies inside or on a (a with fewer than 3 vertices holds nothing).
bool AllVerticesIn(const VxContour* a, const VxContour* b) {
  for (int32_t i = 0; i < b->count; ++i) {
    // The degenerate-a check sits inside the loop, so a b with no vertices counts as contained
    // even in an a with no points.
    if (a->count < 3 || a->points == nullptr) return false;
    if (PointInPolygon(a->points, a->count, b->points[i]) < 0) return false;
  }
  return true;
}

// P lies inside or on the quadrilateral q by the sign of its four edge cross products: all >= 0,
// or all < 0.
bool CornerInside(const VxPoint2f* q, VxPoint2f p) {
  int nonNegative = 0;
  for (int j = 0; j < 4; ++j) {
    const VxPoint2f d = VxPointSub(q[(j + 1) % 4], q[j]);
    // A zero cross product counts as non-negative, so a point on an edge passes when the other
    // three are >= 0.
    if (Cross(d, VxPointSub(p, q[j])) >= 0.0f) ++nonNegative;
  }
  return nonNegative == 4 || nonNegative == 0;
}

// Drops one point of the closest pair (the later one, keeping the order of the rest) until at most
// keep points remain. dist (n x n) and alive (n) are scratch.
int32_t KeepAtMost(VxPoint2f* pts, int32_t n, int32_t keep, float* dist, int32_t* alive) {
  // Already within keep: nothing is computed and the order is untouched.
  if (n <= keep) return n;
  for (int32_t i = 0; i < n; ++i) {
    alive[i] = 1;
    for (int32_t k = i + 1; k < n; ++k) {
      const float dx = pts[i].x - pts[k].x, dy = pts[i].y - pts[k].y;
      // Only the upper triangle (i < k) is filled, and only it is read below.
      dist[i * n + k] = dx * dx + dy * dy;
    }
  }
  for (int32_t left = n; left > keep; --left) {
    int32_t drop = -1;
    float best = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
      if (alive[i] == 0) continue;
      for (int32_t k = i + 1; k < n; ++k) {
        if (alive[k] == 0) continue;
        // The strict < keeps the first closest pair in scan order on ties; its later index k is
        // the one dropped.
        if (drop < 0 || dist[i * n + k] < best) {
          best = dist[i * n + k];
          drop = k;
        }
      }
    }
    alive[drop] = 0;
  }
  // Compaction keeps the survivors in their original relative order.
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i)
    if (alive[i] != 0) pts[m++] = pts[i];
  return m;
}

// Emits pt at the cursor when there is room.
inline void Emit(VxPoint2f pt, VxPoint2f** cursor, int32_t* emitted, int32_t limit) {
  // Once limit points are written, further points are silently discarded and *emitted stays at
  // limit.
  if (*emitted >= limit) return;
  **cursor = pt;
  ++*cursor;
  ++*emitted;
}

// Emits pt unless it equals the point before the cursor.
inline void EmitNew(VxPoint2f pt, VxPoint2f** cursor, int32_t* emitted, int32_t limit) {
  // This reads the slot before the cursor, so at least one point must already be emitted. This is
  // why the convex walk emits a marker first.
  if (SamePoint((*cursor)[-1], pt)) return;
  Emit(pt, cursor, emitted, limit);
}

}  // namespace

// ---- records --------------------------------------------------------------------------------

VxContour VxInitContours(uint32_t capacity) {
  // capacity is set only after a successful allocation, so a non-zero capacity implies points
  // exist.
  VxContour c{0, 0, nullptr};
  c.points = AllocPoints(capacity, "VxInitContours");
  if (c.points != nullptr) c.capacity = static_cast<int32_t>(capacity);
  return c;
}

int32_t VxInitContours2(VxContour* contour, uint32_t capacity) {
  if (contour == nullptr) return -1;
  // The old points are released first so re-initialisation does not leak. The fields are cleared
  // before allocating so a refusal leaves an empty, consistent record. The return is 0 either way;
  // callers must check points.
  if (contour->points != nullptr) VxSafeFree(contour->points);
  contour->points = nullptr;
  contour->count = 0;
  contour->capacity = 0;
  contour->points = AllocPoints(capacity, "VxInitContours2");
  if (contour->points != nullptr) contour->capacity = static_cast<int32_t>(capacity);
  return 0;
}

int32_t VxFreeContours(VxContour* contour) {
  if (contour == nullptr) return -1;
  if (contour->points != nullptr) VxSafeFree(contour->points);
  contour->points = nullptr;
  contour->count = 0;
  contour->capacity = 0;
  return 0;
}

// ---- shape operations -----------------------------------------------------------------------

int32_t VxFixContourOrientation(VxContour* contour) {
  if (contour == nullptr || contour->count < 3 || contour->points == nullptr) return -1;
  VxPoint2f* p = contour->points;
  const int32_t n = contour->count;
  // The closing edge p[n−1]→p[0] is the reference. Example: (0,0),(0,2),(2,2),(2,0) has closing
  // (−2,0) and edge 0 (0,2), so the cross is −4 and the order becomes (2,0),(2,2),(0,2),(0,0).
  const VxPoint2f closing = VxPointSub(p[0], p[n - 1]);
  for (int32_t k = 0; k + 1 < n; ++k) {
    const float c = Cross(closing, VxPointSub(p[k + 1], p[k]));
    if (c == 0.0f) continue;
    if (c < 0.0f)
      for (int32_t i = 0; i < n / 2; ++i) VxPointSwap(&p[i], &p[n - 1 - i]);
    break;
  }
  return 0;
}

int32_t VxPointInContour(const VxContour* contour, VxPoint2f point) {
  if (contour == nullptr || contour->count < 3 || contour->points == nullptr) return -1;
  return PointInPolygon(contour->points, contour->count, point);
}

bool VxContourInContour(const VxContour* a, const VxContour* b) {
  if (a == nullptr || b == nullptr) return false;
  // Records that claim vertices but hold no points are refused before any vertex is read.
  if ((a->count > 0 && a->points == nullptr) || (b->count > 0 && b->points == nullptr)) return false;
  return AllVerticesIn(a, b) || AllVerticesIn(b, a);
}

float VxCalcContourArea(VxContour contour) {
  if (contour.count <= 0 || contour.points == nullptr) return 0.0f;
  float sum = 0.0f;
  VxPoint2f prev = contour.points[contour.count - 1];
  for (int32_t i = 0; i < contour.count; ++i) {
    const VxPoint2f cur = contour.points[i];
    // Shoelace term accumulated in float; the sign depends on orientation and is dropped by fabs.
    sum += cur.y * prev.x - cur.x * prev.y;
    prev = cur;
  }
  return std::fabs(0.5f * sum);
}

int32_t VxCalcContourCenterDistance(const VxContour* contour, float* dist) {
  if (contour == nullptr || dist == nullptr) return -1;
  *dist = 0.0f;
  if (contour->count <= 0 || contour->points == nullptr) return -1;
  const VxPoint2f* p = contour->points;
  const int32_t n = contour->count;
  float sx = 0.0f, sy = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    sx += p[i].x;
    sy += p[i].y;
  }
  // The mean of the vertices, which differs from the area centroid for uneven vertex spacing.
  const float cx = sx / static_cast<float>(n), cy = sy / static_cast<float>(n);
  float best = 1e34f;
  bool anyEdge = false;
  VxPoint2f prev = p[n - 1];
  for (int32_t i = 0; i < n; ++i) {
    const VxPoint2f cur = p[i];
    const float dx = cur.x - prev.x, dy = cur.y - prev.y;
    const float len = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    if (len != 0.0f) {  // a repeated vertex has no line to measure from
      // Cross of the edge with (mean − prev), divided by the edge length, gives the signed
      // distance to the edge's line. For the square (0,0),(2,0),(2,2),(0,2), every edge gives −1,
      // so *dist = −1.
      const float v = ((cx - prev.x) * dy - (cy - prev.y) * dx) / len;
      if (v < best) best = v;
      anyEdge = true;
    }
    prev = cur;
  }
  if (!anyEdge) return -1;
  *dist = best;
  return 0;
}

int32_t VxCalcContourEquivRect(VxContour contour, float* area, float* shortSide, float* longSide) {
  if (area == nullptr || shortSide == nullptr || longSide == nullptr) return -1;
  *area = 0.0f;
  *shortSide = 0.0f;
  *longSide = 0.0f;
  if (contour.count <= 0 || contour.points == nullptr) return -1;
  *area = VxCalcContourArea(contour);
  double perimeter = 0.0;
  VxPoint2f prev = contour.points[contour.count - 1];
  for (int32_t i = 0; i < contour.count; ++i) {
    const VxPoint2f cur = contour.points[i];
    const float dx = cur.x - prev.x, dy = cur.y - prev.y;
    perimeter += std::sqrt(static_cast<double>(dx * dx + dy * dy));
    prev = cur;
  }
  // A rectangle with half-perimeter s and area A has sides that are the roots of t² − s·t + A. For
  // a 1 x 3 rectangle, s = 4 and d = 16 − 12 = 4, giving sides 1 and 3.
  const double s = perimeter / 2.0;
  const double d = s * s - static_cast<double>(4.0f * *area);
  // d < 0 when the perimeter is shorter than a square's of equal area, so no such rectangle
  // exists.
  if (d < 0.0) return -1;
  *shortSide = static_cast<float>((s - std::sqrt(d)) / 2.0);
  *longSide = static_cast<float>((s + std::sqrt(d)) / 2.0);
  return 0;
}

// ---- intersections --------------------------------------------------------------------------

int32_t VxCalcInterSectionContour(const float quadA[8], const float quadB[8], VxContour* result) {
  if (quadA == nullptr || quadB == nullptr || result == nullptr || result->points == nullptr) return -1;
  VxPoint2f a[4], b[4];
  for (int i = 0; i < 4; ++i) {
    a[i] = {quadA[2 * i], quadA[2 * i + 1]};
    b[i] = {quadB[2 * i], quadB[2 * i + 1]};
  }
  VxPoint2f pts[kQuadCandidates];
  int32_t n = 0;
  int32_t crossings = 0;
  for (int i = 0; i < 4; ++i) {
    const VxPoint2f dA = VxPointSub(a[(i + 1) % 4], a[i]);
    for (int j = 0; j < 4; ++j) {
      const VxPoint2f dB = VxPointSub(b[(j + 1) % 4], b[j]);
      // t runs along a's edge and u along b's edge. A zero det means the edges are parallel.
      const float det = dA.y * dB.x - dA.x * dB.y;
      // Parallel and collinear edges give no crossing; their shared ends enter through the corner
      // tests instead.
      if (std::fabs(static_cast<double>(det)) < 1e-6) continue;  // parallel
      const VxPoint2f w = VxPointSub(b[j], a[i]);
      const float t = (w.y * dB.x - w.x * dB.y) / det;
      const float u = (dA.x * w.y - dA.y * w.x) / det;
      // Closed ranges count touches at endpoints, which can duplicate corners; these are merged
      // later.
      if (t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f) {
        pts[n++] = {a[i].x + t * dA.x, a[i].y + t * dA.y};
        ++crossings;
      }
    }
  }
  // At most 16 crossings plus 4 + 4 corners, which fits kQuadCandidates.
  for (const VxPoint2f& p : a)
    if (CornerInside(b, p)) pts[n++] = p;
  for (const VxPoint2f& p : b)
    if (CornerInside(a, p)) pts[n++] = p;
  // No candidate means the quadrilaterals are disjoint: an empty result and 0.
  if (n == 0) {
    result->count = 0;
    return 0;
  }

  VxBlocks blocks;
  // The n x n matrix holds at most 24² floats.
  float* dist = blocks.Take<float>(static_cast<int64_t>(n) * n);
  int32_t* index = blocks.Take<int32_t>(n);
  if (!blocks.ok()) {
    result->count = 0;
    return -1;
  }
  // Coincident points: a later copy is replaced by the last point and its place examined again. A
  // corner lying on the other quadrilateral's edge is found both as a corner and as a crossing,
  // and the two computations may differ in the last float bits; such twins must count as one, or
  // the angular ordering (which keeps points in line with the first in their collected order) can
  // fold the polygon over itself.
  for (int32_t i = 0; i < n; ++i) {
    // index only seeds KeepAtMost's alive scratch, which rewrites it.
    index[i] = i;
    for (int32_t k = i + 1; k < n;) {
      const float dx = pts[i].x - pts[k].x, dy = pts[i].y - pts[k].y;
      const float d2 = dx * dx + dy * dy;
      // A squared distance of 1e-6 is a distance of 1e-3 pixels.
      if (static_cast<double>(d2) <= kSamePointD2) {
        // k is not advanced, so the point moved into slot k is compared with pts[i] as well.
        if (k != n - 1) pts[k] = pts[n - 1];
        --n;
      } else {
        ++k;
      }
    }
  }
  // Two convex quadrilaterals meet in at most 8 vertices; self-crossing ones can give up to 16.
  n = KeepAtMost(pts, n, static_cast<int32_t>(VX_QUAD_INTERSECTION_POINTS), dist, index);

  // Around the first point: a point that turns back from a later one is exchanged with it.
  for (int32_t i = 1; i + 1 < n; ++i)
    for (int32_t k = i + 1; k < n; ++k)
      if (Cross(VxPointSub(pts[i], pts[0]), VxPointSub(pts[k], pts[0])) < 0.0f) VxPointSwap(&pts[i], &pts[k]);

  // Points beyond the record's capacity are cut off.
  if (n > result->capacity) n = result->capacity > 0 ? result->capacity : 0;
  for (int32_t i = 0; i < n; ++i) result->points[i] = pts[i];
  result->count = n;
  // A point or segment result: 1 when some edge crossing occurred (the boundaries met), else 0.
  if (n < 3) return crossings > 0 ? 1 : 0;
  // This gives the positive orientation that VxIntersectConvexContoursCore expects of its inputs.
  VxFixContourOrientation(result);
  return 0;
}

int32_t VxIntersectConvexContoursCore(VxContour p, VxContour q, VxContour* result, float* area) {
  if (result == nullptr || area == nullptr) return -1;
  if (result->points == nullptr || p.points == nullptr || q.points == nullptr || p.count <= 0 || q.count <= 0 ||
      result->capacity <= 0) {
    *area = 0.0f;
    return -1;
  }
  *area = 0.0f;
  const int32_t n = p.count, m = q.count;
  const VxPoint2f* P = p.points;
  const VxPoint2f* Q = q.points;
  const int32_t limit = result->capacity;
  VxPoint2f* cursor = result->points;
  int32_t emitted = 0;
  // The marker gives EmitNew a predecessor for the first real point and can never equal a vertex.
  Emit({kMarker, kMarker}, &cursor, &emitted, limit);

  // a and b are the head vertices of the current edges; aa and ba count how often each polygon
  // advanced.
  int32_t a = 0, b = 0, aa = 0, ba = 0;
  int32_t flag = InsideUnknown;
  bool firstPoint = true;
  const VxPoint2f origin{0.0f, 0.0f};
  do {
    const int32_t a1 = (a + n - 1) % n, b1 = (b + m - 1) % m;
    const VxPoint2f A = VxPointSub(P[a], P[a1]);
    const VxPoint2f B = VxPointSub(Q[b], Q[b1]);
    // cross compares the edge directions; aHB tells on which side of Q's edge P[a] lies, and bHA
    // the reverse.
    const int32_t cross = VxAreaSign(origin, A, B);
    const int32_t aHB = VxAreaSign(Q[b1], Q[b], P[a]);
    const int32_t bHA = VxAreaSign(P[a1], P[a], Q[b]);
    VxPoint2f ip{0.0f, 0.0f}, iq{0.0f, 0.0f};
    const int32_t code = VxSegSegIntersect(P[a1], P[a], Q[b1], Q[b], &ip, &iq);
    if (code == VX_SEG_CROSS || code == VX_SEG_TOUCH) {
      // At the first crossing, both advance counts restart so the walk goes a full round from
      // there. The EmitNew that follows drops the repeat of this point.
      if (flag == InsideUnknown && firstPoint) {
        Emit(ip, &cursor, &emitted, limit);
        firstPoint = false;
        aa = ba = 0;
      }
      EmitNew(ip, &cursor, &emitted, limit);
      flag = VxUpdateInsideFlag(ip, flag, aHB, bHA);
    }
    // Collinear edges running in opposite directions meet only along that segment, so it is the
    // whole result.
    if (code == VX_SEG_OVERLAP && A.x * B.x + A.y * B.y < 0.0f) {
      VxAddSharedSegment(ip, iq, &cursor, &emitted, limit);
      result->count = emitted;
      return emitted;
    }
    // Parallel edges with each head outside the other lie on separate lines: the polygons cannot
    // overlap.
    if (cross == 0 && aHB < 0 && bHA < 0) {
      result->count = emitted;
      return emitted;
    }
    // Collinear edges in the same direction: one side advances without emitting, chosen by the
    // inside flag.
    if (cross == 0 && aHB == 0 && bHA == 0) {
      if (flag == InsideP)
        b = VxAdvanceVertex(b, &ba, m, false, Q[b], &cursor, &emitted, limit);
      else
        a = VxAdvanceVertex(a, &aa, n, false, P[a], &cursor, &emitted, limit);
    } else if (cross >= 0) {
      // The edge that aims toward the other's line advances. A vertex is emitted only when its
      // polygon is currently the inner one.
      if (bHA > 0)
        a = VxAdvanceVertex(a, &aa, n, flag == InsideP, P[a], &cursor, &emitted, limit);
      else
        b = VxAdvanceVertex(b, &ba, m, flag == InsideQ, Q[b], &cursor, &emitted, limit);
    } else {
      if (aHB > 0)
        b = VxAdvanceVertex(b, &ba, m, flag == InsideQ, Q[b], &cursor, &emitted, limit);
      else
        a = VxAdvanceVertex(a, &aa, n, flag == InsideP, P[a], &cursor, &emitted, limit);
    }
  } while ((aa < n || ba < m) && aa < 2 * n && ba < 2 * m);

  // Normal finish: the marker goes, the area is taken over the rest.
  VxPoint2f* out = result->points;
  int32_t total = emitted;
  // Shifting removes the marker. With no crossing, emitted is 1, so the count becomes 0 with area
  // 0 and 1 is returned.
  for (int32_t i = 0; i + 1 < total; ++i) out[i] = out[i + 1];
  const int32_t k = total - 1;
  float sum = 0.0f;
  if (k > 0) {
    VxPoint2f prev = out[k - 1];
    for (int32_t i = 0; i < k; ++i) {
      const VxPoint2f cur = out[i];
      // This shoelace runs over the points including a closing repeat of the first point. That
      // edge has zero length and adds nothing.
      sum += static_cast<float>(static_cast<double>(prev.x) * cur.y - static_cast<double>(prev.y) * cur.x);
      prev = cur;
    }
  }
  *area = std::fabs(0.5f * sum);
  // The walk re-emits its starting crossing at the end; that copy is dropped from the count.
  if (total > 1 && SamePoint(out[total - 2], out[0])) --total;
  result->count = total - 1;
  return total;
}

int32_t VxIntersectConvexContours(const VxContour* p, const VxContour* q, VxContour* result, float* area) {
  if (p == nullptr || q == nullptr || result == nullptr || area == nullptr) return -1;
  // With 2 or fewer vertices the result record is left untouched.
  if (p->count > 2 && q->count > 2) return VxIntersectConvexContoursCore(*p, *q, result, area);
  *area = 0.0f;
  return 0;
}

// ---- pose overlaps --------------------------------------------------------------------------

void VxPoseOverlapQuads(const ST_HMatrix* pose, int32_t width, int32_t height, float rect[8], float posed[8]) {
  // Corners sit at pixel centres. A width of 36 and height of 176 give the 35 x 175 rectangle used
  // by VxTestContourIntersect.
  const float w = static_cast<float>(width - 1), h = static_cast<float>(height - 1);
  const float r[8] = {0.0f, 0.0f, w, 0.0f, w, h, 0.0f, h};
  for (int i = 0; i < 8; ++i) rect[i] = r[i];
  if (pose == nullptr) return;
  const float* m = pose->m;
  for (int i = 0; i < 4; ++i) {
    const float x = r[2 * i], y = r[2 * i + 1];
    // Only the affine part m0..m5 is applied; there is no perspective division.
    posed[2 * i] = m[0] * x + m[1] * y + m[2];
    posed[2 * i + 1] = m[3] * x + m[4] * y + m[5];
  }
}

float VxCalcPoseOverlapArea(const ST_HMatrix* pose, int32_t width, int32_t height) {
  VxContour c = VxInitContours(VX_QUAD_INTERSECTION_POINTS);
  if (pose != nullptr && c.points != nullptr) {
    float rect[8], posed[8];
    VxPoseOverlapQuads(pose, width, height, rect, posed);
    // The return code is ignored; the count alone decides the area, so a refused allocation gives
    // 0.
    VxCalcInterSectionContour(rect, posed, &c);
  }
  const float area = c.count > 2 ? VxCalcContourArea(c) : 0.0f;
  VxFreeContours(&c);
  return area;
}

void VxCalcPoseOverlapContour(const ST_HMatrix* pose, int32_t width, int32_t height, VxContour* result) {
  if (pose == nullptr || result == nullptr || result->points == nullptr) return;
  float rect[8], posed[8];
  VxPoseOverlapQuads(pose, width, height, rect, posed);
  VxCalcInterSectionContour(rect, posed, result);
}

void VxCalcTwoPoseOverlapArea(const ST_HMatrix* pose1, const ST_HMatrix* pose2, int32_t width, int32_t height,
                              float* area1, float* area2, float* area12) {
  VxContour c1 = VxInitContours(VX_QUAD_INTERSECTION_POINTS);
  VxContour c2 = VxInitContours(VX_QUAD_INTERSECTION_POINTS);
  // 33 = 2·(8 + 8) + 1 points for two octagons.
  VxContour c3 = VxInitContours(VX_CONVEX_INTERSECTION_POINTS);
  float a1 = 0.0f, a2 = 0.0f, a12 = 0.0f;
  VxCalcPoseOverlapContour(pose1, width, height, &c1);
  VxCalcPoseOverlapContour(pose2, width, height, &c2);
  if (c1.count > 2) a1 = VxCalcContourArea(c1);
  if (c2.count > 2) a2 = VxCalcContourArea(c2);
  // The return is ignored; on an early finish or when nothing is shared, a12 stays 0.
  if (c1.count > 2 && c2.count > 2) VxIntersectConvexContoursCore(c1, c2, &c3, &a12);
  if (area1 != nullptr) *area1 = a1;
  if (area2 != nullptr) *area2 = a2;
  if (area12 != nullptr) *area12 = a12;
  VxFreeContours(&c3);
  VxFreeContours(&c2);
  VxFreeContours(&c1);
}

void VxTestContourIntersect() {
  const float r[8] = {0.0f, 0.0f, 35.0f, 0.0f, 35.0f, 175.0f, 0.0f, 175.0f};
  float up[8], down[8];
  for (int i = 0; i < 4; ++i) {
    // The two overlaps share the borders x = 18 and x = 35. The walk therefore meets collinear
    // edges, and the area common to both is the 17 x 87 rectangle from (18, 44) to (35, 131).
    up[2 * i] = r[2 * i] + 18.0f;
    up[2 * i + 1] = r[2 * i + 1] - 44.0f;
    down[2 * i] = r[2 * i] + 18.0f;
    down[2 * i + 1] = r[2 * i + 1] + 44.0f;
  }
  VxContour c1 = VxInitContours(VX_QUAD_INTERSECTION_POINTS);
  VxContour c2 = VxInitContours(VX_QUAD_INTERSECTION_POINTS);
  VxContour c3 = VxInitContours(VX_CONVEX_INTERSECTION_POINTS);
  VxCalcInterSectionContour(r, up, &c1);
  VxCalcInterSectionContour(r, down, &c2);
  float area = 0.0f;
  if (c1.count > 2 && c2.count > 2) VxIntersectConvexContoursCore(c1, c2, &c3, &area);
  VxFreeContours(&c3);
  VxFreeContours(&c2);
  VxFreeContours(&c1);
}

// ---- helpers --------------------------------------------------------------------------------

int32_t VxAreaSign(VxPoint2f a, VxPoint2f b, VxPoint2f c) {
  // cross(b − a, c − a) in double. For a = (0,0), b = (1,0), c = (0,1), v = 1, so the result is 1;
  // values within 1e-5 count as collinear.
  const double v = static_cast<double>(c.y - a.y) * (b.x - a.x) - static_cast<double>(b.y - a.y) * (c.x - a.x);
  if (v > 1e-5) return 1;
  if (v < -1e-5) return -1;
  return 0;
}

bool VxPointBetween(VxPoint2f a, VxPoint2f b, VxPoint2f c) {
  // c is already collinear, so one axis suffices. x is used unless the segment is vertical.
  if (a.x != b.x) return (a.x <= c.x && c.x <= b.x) || (a.x >= c.x && c.x >= b.x);
  return (a.y <= c.y && c.y <= b.y) || (a.y >= c.y && c.y >= b.y);
}

int32_t VxParallelSegIntersect(VxPoint2f a, VxPoint2f b, VxPoint2f c, VxPoint2f d, VxPoint2f* p, VxPoint2f* q) {
  // Parallel segments whose lines differ share nothing.
  if (VxAreaSign(a, b, c) != 0) return VX_SEG_NONE;
  const bool cIn = VxPointBetween(a, b, c), dIn = VxPointBetween(a, b, d);
  const bool aIn = VxPointBetween(c, d, a), bIn = VxPointBetween(c, d, b);
  const VxPoint2f* from = nullptr;
  const VxPoint2f* to = nullptr;
  // Each case takes the overlap's ends from the endpoints lying inside the other segment. When the
  // segments only touch, from and to are the same point.
  if (cIn && dIn)
    from = &c, to = &d;
  else if (aIn && bIn)
    from = &a, to = &b;
  else if (cIn && bIn)
    from = &c, to = &b;
  else if (cIn && aIn)
    from = &c, to = &a;
  else if (dIn && bIn)
    from = &d, to = &b;
  else if (dIn && aIn)
    from = &d, to = &a;
  if (from == nullptr) return VX_SEG_NONE;
  if (p != nullptr) *p = *from;
  if (q != nullptr) *q = *to;
  return VX_SEG_OVERLAP;
}

int32_t VxSegSegIntersect(VxPoint2f a, VxPoint2f b, VxPoint2f c, VxPoint2f d, VxPoint2f* p, VxPoint2f* q) {
  // Differences of two floats are exact in double, so a vertex lying on the other segment's line
  // (the common case of two overlaps that share an image border) gives a parameter of exactly 0
  // or 1 instead of a rounding error that would hide the touch.
  const double ax = a.x, ay = a.y, bx = b.x, by = b.y, cx = c.x, cy = c.y, dx = d.x, dy = d.y;
  const double denom = ax * (dy - cy) + bx * (cy - dy) + dx * (by - ay) + cx * (ay - by);
  // A zero denominator means parallel or collinear segments, which are handled separately.
  if (denom == 0.0) return VxParallelSegIntersect(a, b, c, d, p, q);
  const float numS = static_cast<float>(ax * (dy - cy) + cx * (ay - dy) + dx * (cy - ay));
  const float numT = static_cast<float>(ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
  // s is along a-b and t along c-d. For a = (0,0), b = (2,0), c = (1,−1), d = (1,1): denom = −4
  // and both numerators are −2, so s = t = 0.5 and the result is a crossing at (1,0).
  const float s = static_cast<float>(numS / denom);
  const float t = static_cast<float>(numT / denom);
  const VxPoint2f point{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y)};
  // p and q receive the line intersection even when it falls outside the segments.
  if (p != nullptr) *p = point;
  if (q != nullptr) *q = point;
  if (s < 0.0f || s > 1.0f || t < 0.0f || t > 1.0f) return VX_SEG_NONE;
  // An exact 0 or 1 means an endpoint lies on the other segment.
  if (s == 0.0f || s == 1.0f || t == 0.0f || t == 1.0f) return VX_SEG_TOUCH;
  return VX_SEG_CROSS;
}

int32_t VxUpdateInsideFlag(VxPoint2f /*point*/, int32_t flag, int32_t aHB, int32_t bHA) {
  // Checking aHB first gives P precedence when both heads are inside.
  if (aHB > 0) return InsideP;
  if (bHA > 0) return InsideQ;
  return flag;
}

int32_t VxAdvanceVertex(int32_t index, int32_t* advances, int32_t n, bool inside, VxPoint2f vertex, VxPoint2f** cursor,
                        int32_t* emitted, int32_t limit) {
  // A vertex is emitted only while the walk runs along its polygon's inner stretch.
  if (inside) EmitNew(vertex, cursor, emitted, limit);
  ++*advances;
  return (index + 1) % n;
}

void VxAddSharedSegment(VxPoint2f p, VxPoint2f q, VxPoint2f** cursor, int32_t* emitted, int32_t limit) {
  EmitNew(p, cursor, emitted, limit);
  EmitNew(q, cursor, emitted, limit);
}
