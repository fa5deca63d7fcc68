/*
 * Keeps a process-wide copy of one sub-template's features. VxSaveFeatureStore clears the store
 * and refills it, clipping both lists to the source buffer and to the 300-record store.
 * VxGetFeatureStore copies the whole store out.
 */
#include "match/vx_feature_store.h"

#include <cstring>

ST_Feature gFeatureStore[VX_FEATURE_STORE_SIZE];
uint8_t gFeatureStoreCount[2];

void VxSaveFeatureStore(const ST_SubTemplate* tpl) {
  std::memset(gFeatureStore, 0, sizeof(gFeatureStore));
  gFeatureStoreCount[0] = 0;
  gFeatureStoreCount[1] = 0;
  if (tpl == nullptr || tpl->pTemplateFeature == nullptr) return;
  // Never more than the buffer holds, never more than the store holds.
  uint32_t held = tpl->featBufSize / sizeof(ST_Feature);
  if (held > VX_FEATURE_STORE_SIZE) held = VX_FEATURE_STORE_SIZE;
  const uint32_t n0 = tpl->N[0] < held ? tpl->N[0] : held;
  const uint32_t room = held - n0;
  const uint32_t n1 = tpl->N[1] < room ? tpl->N[1] : room;
  std::memcpy(gFeatureStore, tpl->pTemplateFeature, n0 * sizeof(ST_Feature));
  // The second list is read from index N[0], where it begins in the source, even when the first
  // list was clipped; it is placed right after the n0 stored records.
  std::memcpy(gFeatureStore + n0, tpl->pTemplateFeature + tpl->N[0], n1 * sizeof(ST_Feature));
  gFeatureStoreCount[0] = static_cast<uint8_t>(n0);
  gFeatureStoreCount[1] = static_cast<uint8_t>(n1);
}

void VxGetFeatureStore(ST_Feature* out, uint8_t* counts) {
  if (out == nullptr || counts == nullptr) return;
  // The whole store is copied, so out must have room for 300 records.
  std::memcpy(out, gFeatureStore, sizeof(gFeatureStore));
  counts[0] = gFeatureStoreCount[0];
  counts[1] = gFeatureStoreCount[1];
}
