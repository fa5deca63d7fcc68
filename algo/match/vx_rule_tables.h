// The matcher's learned rule tables and the rule tests over them.
//
// Tables are read-only data built from the files in rule_tables/ (one row per line, checked when
// the library is built). A table may hold fewer rows than the full learned table; the code asks
// VxRuleTableIsFull before it lets a table accept anything:
//   - a stage that cuts (the classifier, the reject tables) uses the rows present;
//   - a stage that accepts or raises a score acts only on a full table: VxRuleTableAccept answers
//     false for a table that is not full, and VxSecondStageVetoCovers treats a veto table that is
//     not full as covering every vector (the rescue stays off).
// Completing a table means replacing its file; nothing else changes.
//
// Rule feature vector: 60 int32 entries, 0 unless a builder fills them.
//   positions 10..17 (VxClassifierFeatures): diffRegionSize, pointHitPct, regionAreaPct,
//     regionAgreePct, overlapRows, matchNum, -, recallScore
//   positions 50..56 (VxRescueFeatures): matchNum, nearNum, regionAreaPct, coveragePct,
//     inlierSim, newSim, newStrongNum
#pragma once

#include <cstdint>

#include "match/vx_match_records.h"

enum class VxRuleTableId : uint8_t {
  kClassifierIc8Mode1,
  kClassifierIc8Mode2,
  kClassifierIc9,
  kClassifierIc10,
  kClassifierIc11,
  kClassifierIc13,
  kClassifierIc14,
  kAccept0,
  kAccept1,
  kReject1,
  kReject2,
  kReject3,
  kReject4,
  kSecondStageVeto,
  kCount,
};

struct VxRuleTableView {
  const int32_t* rows;    // rowCount x columns values, row-major
  uint16_t rowCount;      // rows present
  uint16_t fullRowCount;  // rows of the full learned table
  uint8_t columns;
};

// The table's rows as shipped; an id outside the enumeration gives an empty view.
VxRuleTableView VxRuleTable(VxRuleTableId id);
// True when the table holds all rows of the full learned table.
bool VxRuleTableIsFull(VxRuleTableId id);

inline constexpr int32_t VX_RULE_FEATURES = 60;

// Sign-pattern row test: row r (columns values) hits when (r[j] − features[index[j]]) · sign[j] >= 0
// for every column j (products in 64 bits). At the first hitting row *out = value and the search
// ends; with no hit *out is left alone. Null pointers or no columns: nothing happens.
void VxRuleRowSearch(int32_t rows, int32_t columns, const int32_t* table, const int32_t* index, const int32_t* sign,
                     const int32_t* features, int32_t value, int32_t* out);

// Accept table 0 or 1: true at the first row with vector[j] >= row[j] for all six j. False for any
// other table number, a null vector, or a table that is not full.
bool VxRuleTableAccept(const int16_t vector[6], uint8_t table);
// Reject modes 1..4: true at the first row with vector[j] <= row[j] + slack[j] for all six j
// (slack: mode 1 none; modes 2, 3 +1 on columns 1 and 3; mode 4 +1 on columns 1..5). False for any
// other mode or a null vector. Uses the rows present.
bool VxRuleTableReject(const int16_t vector[6], uint32_t mode);

// The classifier table of a chip (icInfo) and algorithm mode; false when there is none (chip 8 has
// tables for modes 1 and 2 only; chips other than 8, 9, 10, 11, 13 and 14 have none).
bool VxClassifierTableFor(uint16_t icInfo, uint8_t algoMode, VxRuleTableId* id);
// The classifier test: first feature position 15 (matchNum <= c0), then diffRegionSize >= c1,
// pointHitPct <= c2, regionAreaPct <= c3, regionAgreePct <= c4, recallScore <= c5. *out = value at
// the first hitting row of the table.
void VxClassifierSearch(VxRuleTableId id, const int32_t features[VX_RULE_FEATURES], int32_t value, int32_t* out);

// Fill positions 10..17 or 50..56 of the vector from a copy of the match detail.
void VxClassifierFeatures(const ST_MatchDetail* detail, int32_t features[VX_RULE_FEATURES]);
void VxRescueFeatures(const ST_MatchDetail* detail, int32_t features[VX_RULE_FEATURES]);

// The second-stage rescue veto: true when some row covers the rescue vector (row[0] >= features[50]
// and row[j] >= features[50 + j] for j = 1..6), or when the veto table is not full (fail closed: a
// rescue then never happens). For the matcher's second-stage rescue.
bool VxSecondStageVetoCovers(const int32_t features[VX_RULE_FEATURES]);
// The same test over a given 7-column table (full when it holds all its rows).
bool VxSecondStageVetoCoversTable(const VxRuleTableView& table, const int32_t features[VX_RULE_FEATURES]);
