// Small planar polygons: the image rectangle, its image under a pose, the intersection of two such
// quadrilaterals and of two convex polygons, their areas and the sides of an equivalent rectangle.
//
// Coordinates are single-precision pixels, x along a row (column), y down the image (row). A
// polygon (VxContour) is the closed chain points[0], ..., points[count-1], back to points[0]; its
// points come from VxSafeAlloc and belong to the record. Every operation that writes a record
// writes at most `capacity` points and stops when the record is full; the callers of this library
// give 8 points to a quadrilateral intersection and 2·(n + m) + 1 (33 for two octagons) to a convex
// intersection of polygons of n and m vertices, which is always enough.
//
// Orientation: a contour is positively oriented when the first non-zero cross product of its
// closing edge with its edges 0, 1, ... is positive (a positive shoelace sum for a convex polygon:
// clockwise as drawn on an image, whose y axis points down).
#pragma once

#include <cstdint>

#include "state/vx_template.h"

struct VxPoint2f {
  float x;
  float y;
};

struct VxContour {
  int32_t count;      // vertices in use
  int32_t capacity;   // VxPoint2f the points array holds
  VxPoint2f* points;  // owned; null when the record has no room
};

// The side of the convex intersection's walk.
enum VxInsideFlag : int32_t {
  InsideUnknown = -1,
  InsideP = 0,  // the walk follows the first polygon, which is inside the second
  InsideQ = 1,  // the reverse
};

// Segment-intersection codes of VxSegSegIntersect and VxParallelSegIntersect.
enum : int32_t {
  VX_SEG_NONE = 0,     // no common point
  VX_SEG_CROSS = 1,    // a proper crossing
  VX_SEG_OVERLAP = 2,  // collinear overlap p-q
  VX_SEG_TOUCH = 3,    // an end of one segment lies on the other
};

// Capacities the library's callers use.
inline constexpr uint32_t VX_QUAD_INTERSECTION_POINTS = 8;
inline constexpr uint32_t VX_CONVEX_INTERSECTION_POINTS = 33;

// ---- records --------------------------------------------------------------------------------

// count 0 and room for capacity points; on a refused allocation the record has capacity 0 and no
// points (logged).
VxContour VxInitContours(uint32_t capacity);
// Releases the points the record holds, then makes room for capacity points as VxInitContours
// does (a refusal leaves count and capacity 0 and is logged). Always 0; -1 for a null record.
int32_t VxInitContours2(VxContour* contour, uint32_t capacity);
// Releases the points; count and capacity become 0. -1 for a null record, else 0.
int32_t VxFreeContours(VxContour* contour);

// ---- shape operations -----------------------------------------------------------------------

// Reverses the vertex order of a negatively oriented contour (a collinear chain stays as it is).
// -1 for a null record or fewer than 3 vertices, else 0.
int32_t VxFixContourOrientation(VxContour* contour);
// Even-odd rule on a ray towards +x: 1 inside, 0 on the boundary, -1 outside (also for a null
// record or fewer than 3 vertices).
int32_t VxPointInContour(const VxContour* contour, VxPoint2f point);
// True when every vertex of b lies inside or on a, or every vertex of a inside or on b. Only
// vertices are tested. False when either record is null.
bool VxContourInContour(const VxContour* a, const VxContour* b);
// Unsigned shoelace area in single precision; 0 when count <= 0 or there are no points.
float VxCalcContourArea(VxContour contour);
// *dist = the smallest signed distance of the vertices' mean from the edges' lines (minus the
// largest distance for a positively oriented convex polygon holding its mean). Edges of zero
// length have no line and are passed over. -1 (and *dist = 0) for a contour without vertices or
// without an edge of non-zero length; -1 for a null argument; else 0.
int32_t VxCalcContourCenterDistance(const VxContour* contour, float* dist);
// The rectangle with the contour's area and perimeter: *area, *shortSide <= *longSide. -1 when an
// output is null, the contour has no vertices (outputs 0) or no such rectangle exists (sides 0).
int32_t VxCalcContourEquivRect(VxContour contour, float* area, float* shortSide, float* longSide);

// ---- intersections --------------------------------------------------------------------------

// The intersection of two quadrilaterals (four corners each, x then y) into result: the edge
// crossings and the corners inside the other quadrilateral, points closer than 1e-3 pixels taken
// as one, at most 8 (above 8, one point of the closest pair is dropped until 8 remain), ordered
// around the first, positively oriented when there are 3 or more. 0 with a polygon (or with no
// point at all), 1 with fewer than 3 points of which an edge crossing gave one; -1 for a null
// argument or a result without points (result untouched) and for refused scratch memory (result
// count 0).
int32_t VxCalcInterSectionContour(const float quadA[8], const float quadB[8], VxContour* result);
// The intersection of two convex, positively oriented polygons by a simultaneous walk along both
// boundaries, into result, and its area. Returns the emitted count (the first emitted point is a
// marker that a normal finish removes): 1 when the boundaries never cross (result empty, area 0;
// containment is not detected); after an early finish (a shared edge run in opposite directions,
// or parallel separated edges) result keeps the marker first and area is 0. -1 for a null result
// or area, or (area 0) when a polygon or the result has no points.
int32_t VxIntersectConvexContoursCore(VxContour p, VxContour q, VxContour* result, float* area);
// VxIntersectConvexContoursCore when both polygons have more than 2 vertices, else *area = 0 and
// 0. -1 for a null argument.
int32_t VxIntersectConvexContours(const VxContour* p, const VxContour* q, VxContour* result, float* area);

// ---- pose overlaps (only m0..m5 of a pose are read) -----------------------------------------

// The image rectangle (0, 0), (width-1, 0), (width-1, height-1), (0, height-1) and its four
// corners mapped by the pose, in the same order, as quadrilaterals (posed untouched for a null
// pose).
void VxPoseOverlapQuads(const ST_HMatrix* pose, int32_t width, int32_t height, float rect[8], float posed[8]);
// Area of the rectangle (0, 0)-(width-1, height-1) intersected with its image under the pose; 0
// for a null pose.
float VxCalcPoseOverlapArea(const ST_HMatrix* pose, int32_t width, int32_t height);
// The same intersection polygon into result; nothing happens when pose, result or its points is
// null.
void VxCalcPoseOverlapContour(const ST_HMatrix* pose, int32_t width, int32_t height, VxContour* result);
// The overlap areas of the rectangle with each posed rectangle and the area common to both
// overlaps (0 where a polygon has fewer than 3 vertices). Null outputs are not written; a null
// pose gives areas 0.
void VxCalcTwoPoseOverlapArea(const ST_HMatrix* pose1, const ST_HMatrix* pose2, int32_t width, int32_t height,
                              float* area1, float* area2, float* area12);
// A fixed exercise of both intersections on a 36 x 176 rectangle shifted by (18, -44) and
// (18, 44); it keeps nothing.
void VxTestContourIntersect();

// ---- helpers --------------------------------------------------------------------------------

// Sign of the turn a -> b -> c: 1, -1, or 0 within 1e-5.
int32_t VxAreaSign(VxPoint2f a, VxPoint2f b, VxPoint2f c);
// c lies on the closed range from a to b, tested on x unless a.x == b.x, then on y.
bool VxPointBetween(VxPoint2f a, VxPoint2f b, VxPoint2f c);
// VX_SEG_OVERLAP with the shared segment p-q, or VX_SEG_NONE, for parallel segments a-b, c-d.
int32_t VxParallelSegIntersect(VxPoint2f a, VxPoint2f b, VxPoint2f c, VxPoint2f d, VxPoint2f* p, VxPoint2f* q);
// The segment-intersection code of a-b and c-d, with the common point(s) in p (and q).
int32_t VxSegSegIntersect(VxPoint2f a, VxPoint2f b, VxPoint2f c, VxPoint2f d, VxPoint2f* p, VxPoint2f* q);
// InsideP when aHB > 0, else InsideQ when bHA > 0, else flag.
int32_t VxUpdateInsideFlag(VxPoint2f point, int32_t flag, int32_t aHB, int32_t bHA);
// Emits vertex at *cursor when inside and it differs from the point before the cursor (and the
// output has room: *emitted below limit), increments *advances, returns (index + 1) mod n.
int32_t VxAdvanceVertex(int32_t index, int32_t* advances, int32_t n, bool inside, VxPoint2f vertex, VxPoint2f** cursor,
                        int32_t* emitted, int32_t limit);
// Emits p, then q, each only when it differs from the point before the cursor and there is room.
void VxAddSharedSegment(VxPoint2f p, VxPoint2f q, VxPoint2f** cursor, int32_t* emitted, int32_t limit);
inline VxPoint2f VxPointSub(VxPoint2f a, VxPoint2f b) { return {a.x - b.x, a.y - b.y}; }
inline VxPoint2f VxPointAdd(VxPoint2f a, VxPoint2f b) { return {a.x + b.x, a.y + b.y}; }
inline void VxPointSwap(VxPoint2f* a, VxPoint2f* b) {
  const VxPoint2f t = *a;
  *a = *b;
  *b = t;
}
