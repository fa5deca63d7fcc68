/*
 * Holds the matcher's learned rule tables as read-only arrays and runs the row tests over them.
 * Each table's rows come from a generated include, and View pairs them with the row count of the
 * full learned table, so VxRuleTableIsFull can tell a partial table from a complete one.
 * VxRuleTable is the only lookup by id. The accept, reject, classifier and veto tests all walk
 * rows in order and stop at the first row that hits. The classifier and rescue builders fill fixed
 * positions of a shared 60-entry feature vector, which the search then reads through the index
 * arrays here.
 */
#include "match/vx_rule_tables.h"

#include <cstddef>

namespace {

// Rows generated from rule_tables/<name>.txt by the build's table check.
const int32_t kClassifierIc8Mode1[][6] = {
#include "rule_tables/classifier_ic8_mode1.inc"
};
// Every classifier, accept and reject table has six columns; only the veto table below has seven.
const int32_t kClassifierIc8Mode2[][6] = {
#include "rule_tables/classifier_ic8_mode2.inc"
};
const int32_t kClassifierIc9[][6] = {
#include "rule_tables/classifier_ic9.inc"
};
const int32_t kClassifierIc10[][6] = {
#include "rule_tables/classifier_ic10.inc"
};
const int32_t kClassifierIc11[][6] = {
#include "rule_tables/classifier_ic11.inc"
};
const int32_t kClassifierIc13[][6] = {
#include "rule_tables/classifier_ic13.inc"
};
const int32_t kClassifierIc14[][6] = {
#include "rule_tables/classifier_ic14.inc"
};
const int32_t kAccept0[][6] = {
#include "rule_tables/accept_0.inc"
};
const int32_t kAccept1[][6] = {
#include "rule_tables/accept_1.inc"
};
const int32_t kReject1[][6] = {
#include "rule_tables/reject_1.inc"
};
const int32_t kReject2[][6] = {
#include "rule_tables/reject_2.inc"
};
const int32_t kReject3[][6] = {
#include "rule_tables/reject_3.inc"
};
const int32_t kReject4[][6] = {
#include "rule_tables/reject_4.inc"
};
const int32_t kSecondStageVeto[][7] = {
#include "rule_tables/second_stage_veto.inc"
};

// Wraps a generated table in a view: rowCount is the number of rows actually included, and full is
// the learned table's row count given by hand in kTables.
template <size_t R, size_t C>
constexpr VxRuleTableView View(const int32_t (&rows)[R][C], uint16_t full) {
  // The row count must fit the view's uint16_t and the column count its uint8_t, or the casts
  // below would truncate.
  static_assert(R <= 0xFFFF && C <= 0xFF);
  return VxRuleTableView{&rows[0][0], static_cast<uint16_t>(R), full, static_cast<uint8_t>(C)};
}

// Entries must follow the order of VxRuleTableId, because VxRuleTable indexes this array by the
// enum value. The static_assert below checks only the count, not the order.
const VxRuleTableView kTables[] = {
    View(kClassifierIc8Mode1, 174),
    View(kClassifierIc8Mode2, 363),
    View(kClassifierIc9, 380),
    View(kClassifierIc10, 523),
    View(kClassifierIc11, 245),
    View(kClassifierIc13, 409),
    View(kClassifierIc14, 361),
    View(kAccept0, 48),
    View(kAccept1, 157),
    View(kReject1, 109),
    View(kReject2, 69),
    View(kReject3, 110),
    View(kReject4, 14),
    View(kSecondStageVeto, 196),
};
static_assert(sizeof(kTables) / sizeof(kTables[0]) == static_cast<size_t>(VxRuleTableId::kCount));

// Classifier row: first feature matchNum (15), then 10, 11, 12, 13, 17 with signs -1, +1, +1, +1, +1.
constexpr int32_t kClassifierIndex[6] = {15, 10, 11, 12, 13, 17};
// With sign +1 a column hits when feature <= row value, and with -1 when feature >= row value. For
// example, column 1 hits when diffRegionSize at position 10 is at least c1.
constexpr int32_t kClassifierSign[6] = {1, -1, 1, 1, 1, 1};
// Veto row: positions 50..56, all bounds from above.
constexpr int32_t kVetoIndex[7] = {50, 51, 52, 53, 54, 55, 56};
// Sign +1 everywhere, so a veto row covers a vector when each of features[50..56] is at or below
// the row's value.
constexpr int32_t kVetoSign[7] = {1, 1, 1, 1, 1, 1, 1};

}  // namespace

VxRuleTableView VxRuleTable(VxRuleTableId id) {
  const auto i = static_cast<size_t>(id);
  // An id past kCount yields a null, zero-row view, which every caller treats as having no rows.
  if (i >= static_cast<size_t>(VxRuleTableId::kCount)) return VxRuleTableView{nullptr, 0, 0, 0};
  return kTables[i];
}

bool VxRuleTableIsFull(VxRuleTableId id) {
  const VxRuleTableView t = VxRuleTable(id);
  // A null view never counts as full, so an unknown id cannot enable an accepting stage.
  return t.rows != nullptr && t.rowCount == t.fullRowCount;
}

void VxRuleRowSearch(int32_t rows, int32_t columns, const int32_t* table, const int32_t* index, const int32_t* sign,
                     const int32_t* features, int32_t value, int32_t* out) {
  if (table == nullptr || index == nullptr || sign == nullptr || features == nullptr || out == nullptr || columns <= 0)
    return;
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t* row = table + static_cast<ptrdiff_t>(r) * columns;
    bool hit = true;
    // Columns are tested in order and the loop stops at the first miss. The difference is taken in
    // 64 bits so that extreme int32 values cannot overflow before the sign is applied.
    for (int32_t j = 0; j < columns && hit; ++j)
      hit = (static_cast<int64_t>(row[j]) - features[index[j]]) * sign[j] >= 0;
    if (hit) {
      *out = value;
      return;
    }
  }
}

bool VxRuleTableAccept(const int16_t vector[6], uint8_t table) {
  if (vector == nullptr || table > 1) return false;
  const VxRuleTableId id = table == 0 ? VxRuleTableId::kAccept0 : VxRuleTableId::kAccept1;
  // Accepting is allowed only when the table holds every learned row.
  if (!VxRuleTableIsFull(id)) return false;  // an incomplete table accepts nothing
  const VxRuleTableView t = VxRuleTable(id);
  for (uint16_t r = 0; r < t.rowCount; ++r) {
    // The stride of 6 assumes six-column accept tables.
    const int32_t* row = t.rows + r * 6;
    bool hit = true;
    // Example: vector {5,3,0,2,2,1} against row {4,3,0,1,2,0} hits, because every entry is at or
    // above the row's value.
    for (int j = 0; j < 6 && hit; ++j) hit = vector[j] >= row[j];
    if (hit) return true;
  }
  return false;
}

bool VxRuleTableReject(const int16_t vector[6], uint32_t mode) {
  // One slack row per mode 1..4, added to the row's bound, so later modes reject slightly more.
  static constexpr int32_t kSlack[4][6] = {
      {0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 0, 0}, {0, 1, 0, 1, 0, 0}, {0, 1, 1, 1, 1, 1}};
  if (vector == nullptr || mode < 1 || mode > 4) return false;
  // Modes 1..4 map onto kReject1..kReject4, which lie next to each other in the enum. Unlike
  // accept, a partial reject table is still used.
  const VxRuleTableView t =
      VxRuleTable(static_cast<VxRuleTableId>(static_cast<uint32_t>(VxRuleTableId::kReject1) + mode - 1));
  const int32_t* slack = kSlack[mode - 1];
  for (uint16_t r = 0; r < t.rowCount; ++r) {
    const int32_t* row = t.rows + r * 6;
    bool hit = true;
    // Example in mode 2: a row {3,4,5,6,7,8} rejects vector {3,5,5,7,7,8}, because columns 1 and 3
    // may exceed the row by one.
    for (int j = 0; j < 6 && hit; ++j) hit = vector[j] <= row[j] + slack[j];
    if (hit) return true;
  }
  return false;
}

// Writes *id only when a table exists; on false *id is left as it was.
bool VxClassifierTableFor(uint16_t icInfo, uint8_t algoMode, VxRuleTableId* id) {
  VxRuleTableId found;
  switch (icInfo) {
    case 8:
      // Chip 8 alone has a table for each mode; any other algoMode has none.
      if (algoMode == 1)
        found = VxRuleTableId::kClassifierIc8Mode1;
      else if (algoMode == 2)
        found = VxRuleTableId::kClassifierIc8Mode2;
      else
        return false;
      break;
    case 9: found = VxRuleTableId::kClassifierIc9; break;
    case 10: found = VxRuleTableId::kClassifierIc10; break;
    case 11: found = VxRuleTableId::kClassifierIc11; break;
    case 13: found = VxRuleTableId::kClassifierIc13; break;
    case 14: found = VxRuleTableId::kClassifierIc14; break;
    default: return false;
  }
  if (id != nullptr) *id = found;
  return true;
}

// A view that is not six columns wide, including the empty view, leaves *out untouched.
void VxClassifierSearch(VxRuleTableId id, const int32_t features[VX_RULE_FEATURES], int32_t value, int32_t* out) {
  const VxRuleTableView t = VxRuleTable(id);
  if (t.columns != 6) return;
  VxRuleRowSearch(t.rowCount, 6, t.rows, kClassifierIndex, kClassifierSign, features, value, out);
}

// Only positions 10..15 and 17 are written; position 16 and the rest keep whatever the caller put
// there.
void VxClassifierFeatures(const ST_MatchDetail* detail, int32_t features[VX_RULE_FEATURES]) {
  if (detail == nullptr || features == nullptr) return;
  features[10] = detail->diffRegionSize;
  features[11] = detail->pointHitPct;
  features[12] = detail->regionAreaPct;
  features[13] = detail->regionAgreePct;
  features[14] = detail->overlapRows;
  features[15] = static_cast<int32_t>(detail->matchNum);
  features[17] = detail->recallScore;
}

// Fills positions 50..56 in the same order as kVetoIndex, so features[50 + j] meets veto column j.
void VxRescueFeatures(const ST_MatchDetail* detail, int32_t features[VX_RULE_FEATURES]) {
  if (detail == nullptr || features == nullptr) return;
  features[50] = static_cast<int32_t>(detail->matchNum);
  features[51] = detail->nearNum;
  features[52] = detail->regionAreaPct;
  features[53] = detail->coveragePct;
  features[54] = detail->inlierSim;
  features[55] = detail->newSim;
  features[56] = detail->newStrongNum;
}

bool VxSecondStageVetoCovers(const int32_t features[VX_RULE_FEATURES]) {
  return VxSecondStageVetoCoversTable(VxRuleTable(VxRuleTableId::kSecondStageVeto), features);
}

// A null vector, a missing or mis-shaped table, or a partial table all report covered. The caller
// then skips the rescue.
bool VxSecondStageVetoCoversTable(const VxRuleTableView& t, const int32_t features[VX_RULE_FEATURES]) {
  if (features == nullptr || t.rows == nullptr || t.columns != 7 || t.rowCount != t.fullRowCount) return true;
  int32_t covered = 0;
  // covered stays 0 unless some row hits, in which case VxRuleRowSearch sets it to 1.
  VxRuleRowSearch(t.rowCount, 7, t.rows, kVetoIndex, kVetoSign, features, 1, &covered);
  return covered == 1;
}
