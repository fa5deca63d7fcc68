/*
 * Allocates, clones and frees working keypoint records with their detection data, frees
 * scale-space pyramids, and creates or strips sequences of records. A record and its ST_DetectData
 * are two blocks joined by ddata, so each path that frees or copies a record handles both. Each
 * refused block in VxNewFeature, and so in VxCloneFeature, adds one to the file's refusal counter.
 * Callers reset and read that counter around one extraction.
 */
#include "match/vx_work_feature.h"

#include <cstring>

#include "image/vx_core.h"

namespace {
// Refusals noted since the last VxResetAbsorbedRefusals, shared by every caller in the process.
uint32_t g_absorbedRefusals = 0;
}  // namespace

void VxNoteAbsorbedRefusal() { ++g_absorbedRefusals; }
uint32_t VxAbsorbedRefusals() { return g_absorbedRefusals; }
void VxResetAbsorbedRefusals() { g_absorbedRefusals = 0; }

ST_WorkFeature* VxNewFeature() {
  auto* feat = reinterpret_cast<ST_WorkFeature*>(VxSafeAlloc(sizeof(ST_WorkFeature)));
  if (feat == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxNewFeature...feat == NULL\n");
    VxNoteAbsorbedRefusal();
    return nullptr;
  }
  auto* ddata = reinterpret_cast<ST_DetectData*>(VxSafeAlloc(sizeof(ST_DetectData)));
  if (ddata == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxNewFeature...ddata == NULL\n");
    // Frees the record already obtained, so a refused second block leaks nothing.
    VxSafeFree(feat);
    VxNoteAbsorbedRefusal();
    return nullptr;
  }
  feat->ddata = ddata;
  return feat;
}

void VxFreeWorkFeature(ST_WorkFeature* feat) {
  if (feat == nullptr) return;
  VxSafeFree(feat->ddata);
  VxSafeFree(feat);
}

ST_WorkFeature* VxCloneFeature(const ST_WorkFeature* feat) {
  if (feat == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxCloneFeature...feat == NULL\n");
    return nullptr;
  }
  ST_WorkFeature* copy = VxNewFeature();
  if (copy == nullptr) return nullptr;
  // The memcpy below overwrites copy->ddata with feat's pointer, so the new block is saved first
  // and put back, and the two records never share one ST_DetectData; a null feat->ddata leaves the
  // copy's data as VxNewFeature made it.
  ST_DetectData* ddata = copy->ddata;
  std::memcpy(copy, feat, sizeof(ST_WorkFeature));
  if (feat->ddata != nullptr) std::memcpy(ddata, feat->ddata, sizeof(ST_DetectData));
  copy->ddata = ddata;
  return copy;
}

void VxReleasePyr(VxPyramid* pyr, int32_t octvs, int32_t levels) {
  if (pyr == nullptr || *pyr == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxReleasePyr...pyr == NULL\n");
    return;
  }
  for (int32_t o = 0; o < octvs; ++o) {
    VxImage** octave = (*pyr)[o];
    if (octave == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxReleaseImage...image == NULL\n");
      continue;
    }
    for (int32_t l = 0; l < levels; ++l)
      if (octave[l] != nullptr) VxReleaseImage(&octave[l]);
    VxSafeFree(octave);
    (*pyr)[o] = nullptr;
  }
  VxSafeFree(*pyr);
  *pyr = nullptr;
}

VxSeq* VxCreateFeatureSeq(VxMemStorage* storage) {
  return VxCreateSeq(static_cast<int32_t>(sizeof(VxSeq)), static_cast<int32_t>(sizeof(ST_WorkFeature)), storage);
}

void VxFreeSeqDetectData(VxSeq* seq) {
  if (seq == nullptr) return;
  // Only the detection blocks are freed; the elements stay in their storage with ddata nulled.
  for (int32_t i = 0; i < seq->total; ++i) {
    ST_WorkFeature* f = VxFeatureAt(seq, i);
    if (f == nullptr) continue;
    ST_DetectData* d = f->ddata;
    VxSafeFree(d);
    f->ddata = nullptr;
  }
}
