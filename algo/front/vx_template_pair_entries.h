// Entry points for measuring false rejections and acceptances and for working with serialised
// sub-templates outside the template store: test enrollment and identification of frames and of
// serialised sub-templates, the comparison of two serialised sub-templates with the overlap of
// their pose, and the serialised sub-template of a frame or of the last identification's first
// extraction.
//
// Output buffers for a serialised sub-template take no capacity: they must hold VxGetTplSize
// bytes of the sub-template written (its whole serialised form). The template-based entries set
// the template-input flag (gVeltTemplateInputFlag, front/vx_template_update.h).
#pragma once

#include <cstdint>

// The serialised sub-template (tplSize bytes) matched against the enrolled fingers. *fingerId
// receives the matched finger (255 none), *updated the match's update flag. 0 matched; -2 no
// match; -1 null argument, no record, data that does not load, or the library not initialised.
int32_t velt_IdentifyFrrFarByTpl(uint8_t* fingerId, uint8_t* updated, uint16_t tplSize, uint8_t* tplData);

// Matches two serialised sub-templates (sample onto template); a score between 1 and threshold - 1
// is retried with the roles swapped and the better kept (its pose inverted). pose receives ten
// floats; *overlapArea the percentage of the frame the pose keeps inside (0 without a match).
// 0 at or above threshold; -2 below; -1 null argument or no record; -3 the sample does not load;
// -4 the template does not load.
int32_t velt_VerifyTwoTemplate(uint16_t sampleSize, uint8_t* sample, uint16_t templateSize, uint8_t* tmpl,
                               int32_t threshold, float* pose, uint32_t* overlapArea);
// The same with the final score in *score; a negative score fails like a low one.
int32_t velt_VerifyTwoTemplate_v2(uint16_t sampleSize, uint8_t* sample, uint16_t templateSize, uint8_t* tmpl,
                                  uint32_t threshold, float* pose, uint32_t* overlapArea, uint32_t* score);

// The serialised sub-template extracted from image (cols x rows, may be changed by extraction).
// 0; -1 null argument or the library not initialised; -2 no record; -3 extraction failed.
int32_t velt_GetImageTemplate(uint8_t* image, uint32_t* tplSize, uint8_t* tplData);
// The serialised first extraction of the last identification. -1 null argument; -2 no backup
// record (before velt_InitFpAlg or after the resources are destroyed); -3 it cannot be written.
int32_t velt_GetLastImageTemplate(uint32_t* tplSize, uint8_t* tplData);

// Test enrollment of a frame into finger 0 at the internal enroll index (gVeltEnrollIndex), which
// a success advances. The enrollment gates with the non-finger check first and tips before the
// duplicate check; the extracted sample becomes the kept sample. 0; -1 null image, no record or an
// uninitialised library; -2 repair or store failed; -3, -4 the gates; -5 not a finger; -6 tips;
// -7 duplicate; a failed extraction's own code.
int32_t velt_Enroll_frr_far(uint8_t* image);

// Stores the serialised sub-template (tplSize bytes) in finger fingerId at enrollIndex after the
// tips and duplicate checks. 0; -1 null data, no record, data that does not load or an
// uninitialised library; -2 the store failed; -6 tips; -7 duplicate.
int32_t velt_EnrollFrrFarByTpl(uint16_t fingerId, uint16_t enrollIndex, uint8_t* tplData, uint16_t tplSize);

// Measures and extracts the frame of the entry's own frame buffer (25,600 bytes, zeroed: a host
// that wants a real frame there must supply one), copies it to imageOut (cols x rows) and writes
// its serialised sub-template. mode 0: enroll thresholds and flow; 1: identify ones; other: none.
// 0; -1 null argument, no record or buffer, an uninitialised library; -3, -4 the gates; -5 not a
// finger (the zeroed frame); a failed extraction's own code. The record and the buffer are
// released and the flow code reset on every path.
int32_t velt_GetFpImageAndTpl(uint8_t mode, uint8_t* imageOut, uint32_t* tplSize, uint8_t* tplData);
