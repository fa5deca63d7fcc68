// The second stage of a comparison: measures a pose more loosely than the consensus did and leaves
// the statistics in gMatchDetail for the matcher's rescue rules (40 x 196 sensor).
//
// VxSecondStageRepair(templatePts, samplePts, consensusIndex, pairNum, consensusNum, pose, sample,
//                     template, rows, cols, &nearNum, &nearSim, &inlierSim, &newNum, &newSim,
//                     &newStrongNum, &coveragePct, &done)
//   1. near pairs: pairs whose L1 error under the pose is below 8.0; their count and mean similarity
//   2. fewer than 10 near pairs: stop (to 8)
//   3. re-pairing: each sample keypoint not already among samplePts, mapped inside the frame, is
//      paired with the first keypoint of the template's same list within 2.5 pixels on both axes
//      and 0.4 radian of the pose-corrected orientation; the pairing is appended to samplePts (so a
//      second keypoint at the same place is not paired again); count, mean similarity, and the
//      count of similarities above 190
//   4. a mean similarity of 1..180: stop (0 goes on)
//   5. VxMatchCoverage; 6. coverage below 31: stop
//   7. the mean similarity over the consensus; *done = 1
//   8. the outputs are copied into gMatchDetail (nearNum, newNum, coveragePct, inlierSim, nearSim,
//      newSim, newStrongNum).
// The caller zeroes the outputs and the flag first. samplePts needs room for pairNum plus the
// sample's keypoint count. A missing input skips only the step that needs it; the output pointers
// are required (a null one ends the call before anything is done).
#pragma once

#include <cstdint>

#include "match/vx_match_records.h"
#include "state/vx_template.h"

void VxSecondStageRepair(const ST_MatchPoint* templatePts, ST_MatchPoint* samplePts, const uint16_t* consensusIndex,
                         uint16_t pairNum, int32_t consensusNum, const ST_HMatrix* pose, const ST_SubTemplate* sample,
                         const ST_SubTemplate* tmpl, int32_t height, int32_t width, int32_t* nearNum, int32_t* nearSim,
                         int32_t* inlierSim, int32_t* newNum, int32_t* newSim, int32_t* newStrongNum,
                         uint8_t* coveragePct, int32_t* done);

// Share (percent) of the common valid area that lies within the 15 x 15 neighbourhood of a matched
// template point. A pair marks its template point when both points are inside the frame and valid
// in their masks and the pose carries the sample point within L1 8.0 of it. The common area is the
// template's valid pixels whose inverse image lands on a valid sample pixel. 0 with an empty common
// area. Returns 0; -1 for a null input; -2 when a work plane is refused (*coveragePct unwritten).
int32_t VxMatchCoverage(const ST_SubTemplate* sample, const ST_SubTemplate* tmpl, int32_t pairNum,
                        const ST_MatchPoint* templatePts, const ST_MatchPoint* samplePts, const ST_HMatrix* pose,
                        int32_t height, int32_t width, uint8_t* coveragePct);

// ---- the steps as routines of their own (no flow of the library calls these directly) ---------

// Step 1: count of pairs with L1 error below 8.0 under the pose and their mean similarity (0 when
// none). Nothing is written for a null input.
void VxNearPairStats(const ST_MatchPoint* templatePts, const ST_MatchPoint* samplePts, uint16_t pairNum,
                     const ST_HMatrix* pose, int32_t* nearNum, int32_t* nearSim);
// Step 7: mean similarity of samplePts[consensusIndex[j]], j < consensusNum (0 when none).
int32_t VxInlierSimMean(const ST_MatchPoint* samplePts, const uint16_t* consensusIndex, int32_t consensusNum);
// Step 3: re-pairs the unpaired sample keypoints, appending them to samplePts after the first
// pairNum entries. Nothing is written for a null input.
void VxRepairUnpaired(ST_MatchPoint* samplePts, uint16_t pairNum, const ST_HMatrix* pose, const ST_SubTemplate* sample,
                      const ST_SubTemplate* tmpl, int32_t height, int32_t width, int32_t* newNum, int32_t* newSim,
                      int32_t* newStrongNum);

// Compares two 8-bit frames: 1 when fewer than 60 % of imgA's pixels are below 251; 2 when imgA's
// shape measure (VxMaskShapeFeatures) exceeds shapeLimit; otherwise 0 with *best = the largest
// overlap over rotations and shifts up to range (VxBestRotationOverlap). -1 for a null input; -2
// when scratch is refused, -3 when blurring and -4 when binarising fails (either step's code).
int32_t VxImageRigidSearch(const uint8_t* imgA, const uint8_t* imgB, int32_t rows, int32_t cols, int32_t range,
                           uint32_t shapeLimit, float* best);

// Sets the allocator's memory-pool flag.
void VxSetPoolFlag(uint8_t on);
