// What an identification leaves behind for the host: the matched finger, scores, the match
// information record's figures and the identify debug text.
#pragma once

#include <cstdint>

#include "match/vx_match_records.h"
#include "state/vx_template.h"

// ---- the matcher's answer (match/vx_verify_by_template.h) -----------------------------------
// Matched finger id = 0 (the host engine calls it before every identification).
void velt_ResetMatchId();
// The matched finger id. The alternative id of algorithm mode 4 on chip 10 is the same value: the
// matcher supplies no other.
uint32_t velt_GetMatchId();
// gVerifyScoreX2, twice the best score; reset to 0.
int32_t velt_GetDoubleMatchId();
void velt_ResetDoubleMatchId();
// The best score; reset to 0.
uint32_t velt_GetVerifyScore();
void velt_ResetVerifyScore();
// The matched sub-template index; reset to 255.
uint32_t velt_GetVerifyTemplateId();
void velt_ResetVerifyTemplateId();
// The cross-check rejections (gCrossCheckRejectCnt); reset to 0.
uint32_t velt_GetRejectCount2();
void velt_ResetRejectCount2();
// The pose of the last match: -1 for a null out, else 0. The reset zeroes it.
int32_t velt_GetLastMatchPose(ST_HMatrix* out);
void velt_ResetLastMatchPose();

// ---- update outcome --------------------------------------------------------------------------
// The sub-template index the last template update wrote (255 at load and when none).
extern uint32_t gVeltUpdateIndex;
uint32_t velt_GetUpdateIndex();
void velt_ResetUpdateIndex();

// ---- result code and matcher figures ---------------------------------------------------------
// The match result code: the second value of the last match result pair (gVeltLastIdentifyResult).
void velt_SetMatchRet(int32_t ret);
int32_t VxMatchRet();
// Low bytes of ransacScore, binScore and recallScore of gVeltMachInfo; nothing with any null.
void velt_GetMatchScores(uint8_t* ransac, uint8_t* bin, uint8_t* recall);
// The capped consensus count of the matcher (maxMatchNum).
void velt_SetMaxMatchNum(uint32_t value);
uint32_t velt_GetMaxMatchNum();
void velt_ResetMaxMatchNum();
// The classifier cuts of the matcher (gClassifierCutCnt).
uint32_t velt_GetRejectCount1();
void velt_ResetRejectCount1();
// The whole gVeltMachInfo record. -1 for a null out, else 0.
int32_t velt_GetMachInfo(ST_VeltMachInfo* out);

// ---- identify debug text ---------------------------------------------------------------------
inline constexpr uint32_t VX_IDENTIFY_TEXT_SIZE = 2560;
// Rewrites the 2560-byte library text from the result code, the liveness rates, gVeltMachInfo,
// the extraction counts and the automatic-level counters; *len = its length. Null len: null.
const char* velt_GetIdentifyDebugInfo(uint32_t* len);
// Length of the text now in the buffer.
uint32_t velt_GetIdentifyDebugInfoLen();
// Clears the text and gVeltMachInfo (finger, index, extra finger, extra index and update index
// 255), the extraction counts, and sets the match result code to -2. Returns 0.
int32_t velt_ResetIdentifyDebugInfo();

// ---- match detail points ---------------------------------------------------------------------
// Writes sub's quality bytes and its keypoints (x, y, orientation; maxima first, at most 170) into
// the sample half (side 0) or the template half (side 1) of detail. Null arguments or another
// side do nothing.
void VxRecordMatchDetailPoints(const ST_SubTemplate* sub, ST_MatchDetail* detail, int32_t side);
// The matched pairs of the last comparison (gMatchDetail): *n = matchNum + recallGain (at most
// 170), out = n points of the first list then n of the second; the sample list comes first when
// the comparison's call tag is not 0. out holds 2 x 170 x 12 bytes at most. Null does nothing.
void velt_GetMatchDetailPoints(VxPointOri* out, uint32_t* n);
// The keypoint lists of the reported candidate (gMatchDetailBest) in the same form: *n = the
// larger of the two keypoint counts, each list padded with the record's zero entries to n.
void velt_GetMatchDetailKeyPoints(VxPointOri* out, uint32_t* n);
// *first, *second = the pair counts, then first template points and second sample points of the
// matched pairs (gMatchDetail). Null does nothing.
void velt_GetMatchPairPoints(VxPointOri* out, uint32_t* first, uint32_t* second);

// ---- status and forwarding entries -----------------------------------------------------------
// 2 when the sensor alive check fails ("MCU BUSY"), 1 finger off, 0 finger on.
int32_t velt_GetFingerStutasFlag();
// Copies the low 16 bits of n bytes (at most the buffer's 25,600) from the sensor instance's
// spare frame buffer. -1 for a null out (logged) or no sensor instance, else 0.
int32_t velt_GetImageBuffer(uint8_t* out, uint32_t n);
// VxCoverArea with the configuration's slideScale as the correlation threshold (0.7 without one).
int32_t velt_CoverArea(const uint8_t* first, const uint8_t* second, uint16_t rows, uint16_t cols);
// VxGetWhiteAbnormal and VxFilterEnhanceImage with their unread values 0.
int32_t velt_GetWhiteAbnormal(const uint8_t* image, uint16_t cols, uint16_t rows, uint8_t* whitePercent);
int32_t velt_FilterEnhanceImage(const uint8_t* src, uint32_t cols, uint32_t rows, uint32_t unused, uint8_t* dst);
