// Working records of the scale-space keypoint extractor, alive only inside one extraction call:
// the Gaussian and difference-of-Gaussian pyramids, the working keypoint held in sequences and its
// detection data.
//
// A pyramid is an array of octvs pointers, each to an array of intvls + 3 DEPTH_32F images. The
// Gaussian pyramid holds levels 0 .. intvls + 2 of every octave. The difference pyramid has the
// same shape: levels 0 .. intvls + 1 hold differences of neighbouring Gaussian levels and level
// intvls + 2 is a zero image of the size of the first octave's Gaussian level intvls + 2, in every
// octave. After detection the difference images are cleared and serve as a gradient cache.
#pragma once

#include <cstdint>

#include "image/vx_image.h"
#include "image/vx_mem_storage.h"

// Detection data of one working keypoint, owned through ST_WorkFeature::ddata.
struct ST_DetectData {
  int32_t r;        // row of the refined extremum in its octave
  int32_t c;        // column
  int32_t octv;     // octave
  int32_t intv;     // interval 1 .. intvls
  float subIntv;    // scale offset of the last refinement step
  float octvScale;  // sigma * 2^(intv / intvls), set by VxCalcFeatureScales
};

// The working keypoint: a 40-byte sequence element. Sequences hand out memory in 4-byte steps, so
// the record is declared with 4-byte alignment like the sequence records themselves.
struct VX_STORAGE_RECORD ST_WorkFeature {
  float x;  // column in the frame given to the extractor
  float y;  // row
  float unused0;
  float ori;       // orientation, radians; 0 until the orientation step
  float response;  // |DoG| at the sample where the extremum was detected
  float unused1;
  float unused2;
  int32_t type;  // 1 maximum, 0 minimum
  ST_DetectData* ddata;
};
static_assert(sizeof(ST_WorkFeature) == 40, "a working keypoint is a 40-byte sequence element");

// Refused blocks that the steps of one extraction absorb (a keypoint, an orientation copy or a
// scratch histogram that is then missing). The extractor resets the count when it starts and
// fails with -2 when it is not 0 at the end, so a refusal never passes for a thinner result.
void VxNoteAbsorbedRefusal();
uint32_t VxAbsorbedRefusals();
void VxResetAbsorbedRefusals();

// [octave][level] -> image.
typedef VxImage*** VxPyramid;

// A zeroed record with a zeroed ST_DetectData behind ddata (both VxSafeAlloc blocks, freed with
// VxFreeWorkFeature); null (logged) when either is refused.
ST_WorkFeature* VxNewFeature();

// Frees feat's ddata and feat itself; null is ignored.
void VxFreeWorkFeature(ST_WorkFeature* feat);

// A new record with a copy of feat and of its ddata; null (logged) for a null feat or a refusal.
ST_WorkFeature* VxCloneFeature(const ST_WorkFeature* feat);

// Frees every image of every octave (levels per octave), the octave arrays and the top array, and
// nulls *pyr. An octave whose level array is missing is skipped with a message.
void VxReleasePyr(VxPyramid* pyr, int32_t octvs, int32_t levels);

// A new sequence of ST_WorkFeature elements in storage; null (logged) on failure.
VxSeq* VxCreateFeatureSeq(VxMemStorage* storage);

// Frees the ddata of every element of seq and nulls the pointers (the elements stay).
void VxFreeSeqDetectData(VxSeq* seq);

// The element at index (no checks beyond VxGetSeqElem's).
inline ST_WorkFeature* VxFeatureAt(const VxSeq* seq, int32_t index) {
  return reinterpret_cast<ST_WorkFeature*>(VxGetSeqElem(seq, index));
}
