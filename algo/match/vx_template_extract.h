// Template extraction: one 8-bit sensor frame becomes one sub-template.
//
// VxGetTemplate conditions the frame in place (stretch, smoothing, and in algorithm mode 4 the
// normalise-and-enhance and local contrast steps), builds the packed valid mask, greys what the
// masks exclude, runs the scale-space keypoint extractor (algorithm modes 0, 2, 3; mode 4 on a
// copy enlarged by 3/2), the ring-pattern extractor (mode 1) or the single-scale extractor (mode 5), stores maxima then
// minima in the record's feature buffer with the valid mask and the quality bytes, blends the 16-bit enhancement in
// (mode 4) and binarises. On its exit path it refreshes the feature store (match/vx_feature_store.h) from the record.
//
// Settings are read through state/vx_quality_cfg.h and state/vx_match_cfg.h; the last feature
// counts and the sample's frame-area word go to the front end through state/vx_front_state.h.
#pragma once

#include <cstdint>

#include "state/vx_template.h"
#include "quality/vx_quality.h"

// image: the configured H rows of W bytes, changed in place. tpl: an initialised sub-template of
// the configured size; its feature buffer is replaced. info: the frame's quality record, or null
// to measure it here. 0 on success; -1 for a null image or record or a record whose buffers do
// not fit the configured size; -2 when an allocation or the binarisation fails; -3 when the frame
// has no keypoints, the algorithm mode has no extractor here, or the 16-bit enhancement fails;
// otherwise the failing step's negative code. After a failure the record holds no features
// (N[0] = N[1] = 0, featBufSize 0), except that a failed enhancement or binarisation leaves the
// features stored.
int32_t VxGetTemplate(uint8_t* image, ST_SubTemplate* tpl, const FpSensorImageInfo* info);
// Makes ahead, into the library's kept blocks, the float planes of the configured extraction (the
// configured frame size and algorithm mode; see VxPrepareKeypointPlanes), so that the first touch
// after a configuration is extracted as fast as later ones. Settings are only read. 0 (also for a
// mode or interval count no plane is made for), or -2 when memory is refused.
int32_t VxPrepareExtraction();

// The short variant: smoothing, extraction with at most 50 features and no pixel filters, the
// binary image. No valid mask, quality bytes, store or sample area. 0; -1 for a null argument, a
// failed image or an algorithm mode without extractor; the extractor's negative code; -2 when the
// feature buffer is refused.
int32_t VxGetTemplateBasic(uint8_t* image, ST_SubTemplate* tpl);
