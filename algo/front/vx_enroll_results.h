// Results an enrollment leaves behind and the queries on enrolled sub-templates: the enroll result
// record and its text, the last frame's quality bytes, feature counts, liveness rates, and a
// finger's counts, coverage, groups, poses and features.
#pragma once

#include <cstddef>
#include <cstdint>

// The enroll result record (24 bytes, every byte 255 at load and at the start of each image
// enrollment; bytes 6 and 7 are never written).
struct ST_EnrollResultInfo {
  uint8_t quality, area, cond, contrast, spare;  // the quality record, when the quality step ran
  uint8_t failed;                                // sensor-driven enroll entries: 1 when their result is not 0, else 0
  uint8_t unused[2];
  int32_t enrollRet;       // result of velt_EnrollByImage, -1 after velt_ForceEnrollByImage
  int32_t forceEnrollRet;  // result of velt_ForceEnrollByImage, -1 after velt_EnrollByImage
  uint8_t fingerId;        // low bytes of the call's finger id and enroll index
  uint8_t enrollIndex;
  uint8_t subTplsNum;  // the finger's sub-template count after the call, 0 for ids above 4
  uint8_t maxNum;      // low byte of the maxima count
  uint32_t minNum;     // the minima count
};
static_assert(sizeof(ST_EnrollResultInfo) == 24);
static_assert(offsetof(ST_EnrollResultInfo, failed) == 5);
static_assert(offsetof(ST_EnrollResultInfo, enrollRet) == 8);
static_assert(offsetof(ST_EnrollResultInfo, forceEnrollRet) == 12);
static_assert(offsetof(ST_EnrollResultInfo, fingerId) == 16);
static_assert(offsetof(ST_EnrollResultInfo, subTplsNum) == 18);
static_assert(offsetof(ST_EnrollResultInfo, maxNum) == 19);
static_assert(offsetof(ST_EnrollResultInfo, minNum) == 20);
extern ST_EnrollResultInfo gEnrollResultInfo;

// The enrollment test entries' index counter (0 at load).
extern uint16_t gVeltEnrollIndex;
void velt_ResetEnrollIndex();

// The enroll result text (a 1024-byte library buffer, valid until the next call):
//   enrollRet, forceEnrollRet, "isEnroll = True" when either is 0 else "isEnroll = False", fingerId,
//   enrollIndex, subTplsNum, area/quality/cond and maxNum/minNum/all.
// *len = its length. Every byte of gEnrollResultInfo is then set to 0xFF. Null len: null.
const char* velt_GetEnrollDebugInfo(uint32_t* len);

// The last frame's area, quality and cond bytes (0 at load); null pointers are skipped.
extern uint8_t gVeltLastArea, gVeltLastQuality, gVeltLastCond;
void velt_GetLastAreaQualityCond(uint8_t* area, uint8_t* quality, uint8_t* cond);
void velt_ResetLastAreaQualityCond();

// The feature counts of the last extraction; null pointers are skipped.
void velt_GetFeatureNum(uint32_t* maxCount, uint32_t* minCount);
void velt_ResetFeatureNum();

// Liveness rates (0 at load): copies of the shared net rate gLastNetRate taken by the non-finger
// and fake-finger predictions.
extern float gVeltNoneFingerRate;
extern float gVeltFakeFingerRate;
// The shared net rate; it and both copies then read 0.
float velt_GetClassifierScore();
void velt_SaveNoneFingerRate();
void velt_SaveFakeFingerRate();

// currentSubtemplatesNum of finger 0..4 (0 for other ids or a finger not made).
uint16_t velt_GetSubTemplateNum(uint8_t fingerId);
// The finger's coverage; an id above 4 logs "veltrix-lib:%s...fingerId(= %d) error\n" and gives 0.
int32_t VxGetTemplateCoverageArea(uint8_t fingerId);
// out[96]: all 0xFFFFFFFF, then, when finger 0 exists and is valid, the group reference of each of
// its sub-templates. A null out does nothing.
void VxGetGroupIndexTable(uint32_t* out);
// *group = 0xFFFFFFFF first (when group is not null); -1 finger id outside 0..4 or a null pointer;
// -2 no record; -3 index outside 0..count-1; else *group = the group reference, out = the first six
// values of the pose to it, 0.
int32_t VxGetSubTemplatePose(int32_t fingerId, int32_t index, float* out, uint32_t* group);
// -1 finger id outside 0..4, a null pointer or a sub-template without features; -2 no record or
// index outside 0..count-1; else counts = {maxima, minima} and out = their (maxima + minima) x 44
// feature bytes, 0.
int32_t VxGetSubTemplateFeatures(uint32_t fingerId, int32_t index, uint8_t* out, uint32_t* counts);
