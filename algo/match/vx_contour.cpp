#include "match/vx_contour.h"

VxContour VxInitContours(uint32_t) { return VxContour{0, 0, nullptr}; }
int32_t VxInitContours2(VxContour*, uint32_t) { return -1; }
int32_t VxFreeContours(VxContour*) { return -1; }
int32_t VxFixContourOrientation(VxContour*) { return -1; }
int32_t VxPointInContour(const VxContour*, VxPoint2f) { return -1; }
bool VxContourInContour(const VxContour*, const VxContour*) { return false; }
float VxCalcContourArea(VxContour) { return 0.0f; }
int32_t VxCalcContourCenterDistance(const VxContour*, float*) { return -1; }
int32_t VxCalcContourEquivRect(VxContour, float*, float*, float*) { return -1; }
int32_t VxCalcInterSectionContour(const float*, const float*, VxContour*) { return -1; }
int32_t VxIntersectConvexContoursCore(VxContour, VxContour, VxContour*, float*) { return -1; }
int32_t VxIntersectConvexContours(const VxContour*, const VxContour*, VxContour*, float*) { return -1; }
float VxCalcPoseOverlapArea(const ST_HMatrix*, int32_t, int32_t) { return 0.0f; }
void VxCalcPoseOverlapContour(const ST_HMatrix*, int32_t, int32_t, VxContour*) {}
void VxCalcTwoPoseOverlapArea(const ST_HMatrix*, const ST_HMatrix*, int32_t, int32_t, float*, float*, float*) {}
void VxTestContourIntersect() {}
int32_t VxAreaSign(VxPoint2f, VxPoint2f, VxPoint2f) { return 0; }
bool VxPointBetween(VxPoint2f, VxPoint2f, VxPoint2f) { return false; }
int32_t VxParallelSegIntersect(VxPoint2f, VxPoint2f, VxPoint2f, VxPoint2f, VxPoint2f*, VxPoint2f*) { return 0; }
int32_t VxSegSegIntersect(VxPoint2f, VxPoint2f, VxPoint2f, VxPoint2f, VxPoint2f*, VxPoint2f*) { return 0; }
int32_t VxUpdateInsideFlag(VxPoint2f, int32_t flag, int32_t, int32_t) { return flag; }
int32_t VxAdvanceVertex(int32_t, int32_t*, int32_t, bool, VxPoint2f, VxPoint2f**, int32_t*, int32_t) { return 0; }
void VxAddSharedSegment(VxPoint2f, VxPoint2f, VxPoint2f**, int32_t*, int32_t) {}
