// Identification: does a freshly extracted sample belong to one of the enrolled fingers?
//
// VxVerifyByTemplate compares the sample with the enrolled sub-templates (gEnrolledTemplate,
// match/vx_sub_template.h) one at a time through VxVerifyTwoTemplate, most recently matched
// fingers and sub-templates first (gVeltMatchPriority, state/vx_template_records.h). A positive score
// below the FAR threshold T = gFarLevelScoreTable[farLevel] is retried the other way round (template
// onto sample); the first candidate at T is accepted, after the multi-template cross check when
// that setting is on and the match is weak (matchScore at most 8). With the multi-area setting on,
// weak partial matches of one finger are pooled into one more consensus test when nothing was
// accepted.
//
// On a match in the identification flows (2, 4, 5) the sample is kept for template update: it is
// copied into the update sample gVeltTempupdateInfor (and into the template buffer's
// bufUpdateVerifyTemplate when the match may update the finger), and only after a copy succeeded is
// anything marked as waiting. A refused copy leaves the match standing with updateAllowed 0 and
// nothing marked. Every match appends to the match rings. The sub-templates tried without reaching
// T are marked (two-bit value 1) in the update sample's relation flags.
//
// Results: 0 a finger matched; -1 bad input (a null pointer, or the library state of
// VxInitAlgorithm missing); -2 the multi-area match's memory was refused; a failed identification
// gives -1, refined by the counters: -3 classifier cuts only, -4 cross-check rejections only, -5
// both, -6 foreign-body detections (without either), and -7 whenever the best score reached the
// threshold of the base FAR level (VxBaseFarLevel) yet nothing was accepted.
//
// The library's global match records (gMatchDetail, gMatchDetailBest, gVeltMachInfo, maxMatchNum)
// are rewritten; identification runs on one thread at a time, like the matcher.
#pragma once

#include <cstdint>

#include "state/vx_template.h"

// ---- results of the last identification (kept until the next one) ---------------------------

extern uint32_t gVerifyScores;        // best score
extern uint32_t gVerifyFingerId;      // finger of the reported candidate, 255 none
extern uint32_t gVerifyTemplateId;    // its sub-template index, 255 none
extern ST_HMatrix gVerifyPose;        // its pose (sample onto sub-template)
extern int32_t gLastMatchScore;       // gVeltMachInfo.matchScore at the end
extern int32_t gVerifyScoreX2;        // 2 x gVerifyScores at the end
extern int32_t gCrossCheckRejectCnt;  // cross-check rejections (gClassifierCutCnt and
                                      // gForeignBodyCnt are the matcher's, match/vx_alt_matcher.h)

// fingerId receives the matched finger (255 when none), updateAllowed 1 when the match may update
// the finger's template (else 0), pose the local pose of the reported candidate (sample onto its
// sub-template). altArg goes to every VxVerifyTwoTemplate call.
int32_t VxVerifyByTemplate(const ST_SubTemplate* sample, uint16_t* fingerId, uint16_t* updateAllowed, ST_HMatrix* pose,
                           uint8_t altArg);
