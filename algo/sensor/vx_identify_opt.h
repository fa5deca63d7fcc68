// Identify optimisation levels.
//
// A sensor-driven identification may accept a weak match (a score below the normal decision) when
// the finger has recently been recognised well. The library keeps a short history of match
// scores, per finger and overall, and one of seven rules judges a weak match against it. The gate
// value is the first byte of the record the caller passes (the frame quality); scores are matched
// point counts, 0 meaning no match.
#pragma once

#include <cstdint>

#include "state/vx_identify_stat.h"

// 0 accepted (*outFinger = finger), -1 not accepted. Level 1..7 runs rule level - 1; level 0 or
// above 7 returns -1 at once and records nothing; so does a null gate or outFinger.
int32_t velt_OptimizeIdentify(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger);

// The rules (same arguments and results; each records after deciding):
// 0: gate < b, score >= 4 and at least 3 of the finger's five entries above 0; per-finger record.
// 1: the same count rule on the global history; global record.
// 2: gate < b, score >= 4 and the mean of the global entries (sum / 5, truncated) >= a; global record.
// 3: the same mean rule on the finger's history; per-finger record.
// 4: gate >= b: rule 2 with b = 100 for the call; otherwise rule 0.
// 5: gate >= b: rule 3 with b = 100 for the call; otherwise rule 1.
// 6: accept when score >= T - 1, T = gFarLevelScoreTable at the match FAR level; a non-zero score
//    adds 1 to the finger's success count while it is below 30. The count serves the log only.
// Per-finger record: the finger's history (all five for finger 255) moves one place older; then a
// score of 0 zeroes every finger's newest entry, a non-zero score becomes the finger's newest
// (fingers 0..4 only). Global record: the history moves one place older and takes the score.
int32_t velt_OptimizeIdentifyLevel0(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger);
int32_t velt_OptimizeIdentifyLevel1(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger);
int32_t velt_OptimizeIdentifyLevel2(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger);
int32_t velt_OptimizeIdentifyLevel3(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger);
int32_t velt_OptimizeIdentifyLevel4(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger);
int32_t velt_OptimizeIdentifyLevel5(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger);
int32_t velt_OptimizeIdentifyLevel6(uint32_t score, uint32_t finger, uint8_t* gate, uint8_t* outFinger);
