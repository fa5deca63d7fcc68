// The shipped rule tables against the learned rows they must hold, and the rule tests over them.
#include <cstring>
#include <vector>

#include "match/vx_match_records.h"
#include "match/vx_rule_tables.h"
#include "test_support/vx_test.h"

namespace rule_tables_test {

namespace {

class RuleTablesTest : public vxtest::AlgoTest {};

using Row = std::vector<int32_t>;

Row RowOf(VxRuleTableId id, int r) {
  const VxRuleTableView t = VxRuleTable(id);
  return Row(t.rows + r * t.columns, t.rows + (r + 1) * t.columns);
}

const std::vector<Row> kAccept0 = {
    {5, 2699, 158, 88, 25, 4}, {5, 2219, 191, 90, 2, 5},   {5, 2033, 409, 87, 2, 8},  {5, 1910, 125, 90, 3, 4},
    {5, 2319, 353, 89, 1, 5},  {5, 2201, 235, 89, 0, 6},   {5, 3925, 210, 91, 0, 6},  {5, 1099, 132, 90, 2, 9},
    {5, 1888, 308, 91, 1, 4},  {5, 1871, 207, 89, 0, 7},   {5, 3374, 380, 92, 0, 3},  {5, 1805, 199, 89, 1, 9},
    {5, 2331, 359, 87, 0, 8},  {5, 1088, 369, 89, 0, 16},  {6, 1601, 129, 85, 1, 13}, {6, 1173, 223, 85, 12, 21},
    {6, 2877, 190, 87, 7, 10}, {6, 1941, 174, 88, 0, 5},   {6, 1745, 125, 89, 6, 5},  {6, 1573, 145, 87, 0, 15},
    {6, 1450, 176, 88, 2, 12}, {6, 1462, 390, 86, 4, 13},  {6, 1534, 416, 86, 0, 17}, {6, 1912, 200, 89, 3, 4},
    {6, 1161, 247, 88, 0, 8},  {6, 1748, 104, 85, 11, 16}, {6, 1585, 661, 87, 2, 14}, {7, 1290, 221, 91, 2, 3},
    {7, 1241, 686, 85, 1, 20}, {7, 1312, 147, 86, 0, 11},  {7, 1610, 178, 88, 2, 4},  {7, 1351, 310, 87, 1, 10},
    {7, 1496, 184, 90, 0, 5},  {7, 1556, 445, 88, 0, 6},   {7, 1669, 387, 87, 0, 6},  {7, 1810, 341, 89, 1, 4},
    {7, 1578, 437, 85, 10, 3}, {7, 1961, 320, 87, 1, 8},   {7, 1345, 444, 87, 2, 10}, {7, 1237, 550, 90, 0, 4},
    {8, 1484, 233, 88, 2, 6},  {8, 1250, 277, 87, 3, 6},   {8, 1512, 256, 91, 0, 4},  {8, 1319, 430, 84, 2, 6},
    {9, 1151, 373, 85, 4, 30}, {9, 1421, 392, 85, 3, 16},  {10, 1609, 324, 82, 7, 8}, {12, 2537, 1335, 87, 4, 3},
};

const std::vector<Row> kReject4 = {
    {8, 39, 83, 61, 1, 0},  {9, 28, 75, 59, 2, 1},    {9, 30, 77, 37, 6, 3},  {9, 19, 76, 43, 2, 0},
    {9, 25, 76, 56, 1, 1},  {10, 20, 65, 37, 35, 10}, {10, 21, 74, 49, 6, 0}, {10, 32, 67, 62, 26, 7},
    {10, 39, 66, 69, 1, 3}, {10, 21, 80, 36, 2, 1},   {11, 31, 61, 66, 3, 5}, {11, 30, 62, 42, 9, 6},
    {11, 29, 62, 66, 3, 2}, {11, 13, 61, 53, 4, 7},
};

TEST_F(RuleTablesTest, ShippedTablesHoldTheLearnedRows) {
  struct Case {
    VxRuleTableId id;
    uint16_t rows, full;
    uint8_t columns;
    std::vector<Row> given;  // the first rows in order, then (when listed) the last row
    bool lastGiven;
  };
  const std::vector<Case> cases = {
      {VxRuleTableId::kClassifierIc8Mode1, 2, 174, 6, {{6, 9, 26, 37, 87, 12}, {6, 9, 28, 19, 86, 10}}, false},
      {VxRuleTableId::kClassifierIc8Mode2, 2, 363, 6, {{6, 0, 13, 34, 90, 12}, {6, 0, 36, 25, 89, 10}}, false},
      {VxRuleTableId::kClassifierIc9, 2, 380, 6, {{6, 0, 26, 24, 88, 13}, {6, 0, 30, 19, 92, 10}}, false},
      {VxRuleTableId::kClassifierIc10, 2, 523, 6, {{6, 0, 30, 33, 88, 14}, {6, 0, 35, 26, 89, 14}}, false},
      {VxRuleTableId::kClassifierIc11, 2, 245, 6, {{5, 0, 31, 62, 89, 19}, {5, 0, 34, 54, 87, 24}}, false},
      {VxRuleTableId::kClassifierIc13, 2, 409, 6, {{6, 0, 26, 32, 90, 8}, {6, 0, 34, 31, 89, 14}}, false},
      {VxRuleTableId::kClassifierIc14, 2, 361, 6, {{6, 0, 20, 33, 90, 12}, {6, 0, 21, 27, 86, 7}}, false},
      {VxRuleTableId::kAccept0, 48, 48, 6, kAccept0, false},
      {VxRuleTableId::kAccept1,
       3,
       157,
       6,
       {{5, 2049, 279, 79, 8, 28}, {5, 2079, 204, 80, 8, 45}, {9, 2028, 498, 81, 6, 12}},
       true},
      {VxRuleTableId::kReject1, 2, 109, 6, {{6, 22, 86, 66, 9, 1}, {6, 15, 88, 26, 8, 0}}, false},
      {VxRuleTableId::kReject2, 2, 69, 6, {{7, 9, 91, 19, 6, 0}, {7, 14, 88, 22, 3, 0}}, false},
      {VxRuleTableId::kReject3, 2, 110, 6, {{7, 20, 89, 39, 1, 2}, {7, 12, 89, 26, 5, 0}}, false},
      {VxRuleTableId::kReject4, 14, 14, 6, kReject4, false},
      {VxRuleTableId::kSecondStageVeto, 2, 196, 7, {{6, 6, 20, 53, 211, 198, 5}, {6, 6, 22, 56, 212, 190, 2}}, false},
  };
  ASSERT_EQ(cases.size(), static_cast<size_t>(VxRuleTableId::kCount));
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.id));
    const VxRuleTableView t = VxRuleTable(c.id);
    ASSERT_NE(t.rows, nullptr);
    EXPECT_EQ(t.rowCount, c.rows);
    EXPECT_EQ(t.fullRowCount, c.full);
    EXPECT_EQ(t.columns, c.columns);
    EXPECT_EQ(VxRuleTableIsFull(c.id), c.rows == c.full);
    const size_t firsts = c.lastGiven ? c.given.size() - 1 : c.given.size();
    for (size_t r = 0; r < firsts; ++r) EXPECT_EQ(RowOf(c.id, static_cast<int>(r)), c.given[r]) << "row " << r;
    if (c.lastGiven) {
      EXPECT_EQ(RowOf(c.id, t.rowCount - 1), c.given.back());
    }
    for (int r = 1; r < t.rowCount; ++r) EXPECT_LE(t.rows[(r - 1) * t.columns], t.rows[r * t.columns]) << r;
  }
  // Only accept table 0 and reject table 4 are complete.
  EXPECT_TRUE(VxRuleTableIsFull(VxRuleTableId::kAccept0));
  EXPECT_TRUE(VxRuleTableIsFull(VxRuleTableId::kReject4));
  EXPECT_FALSE(VxRuleTableIsFull(VxRuleTableId::kAccept1));
  EXPECT_FALSE(VxRuleTableIsFull(VxRuleTableId::kSecondStageVeto));
  EXPECT_EQ(VxRuleTable(VxRuleTableId::kCount).rows, nullptr);
  EXPECT_FALSE(VxRuleTableIsFull(VxRuleTableId::kCount));
}

TEST_F(RuleTablesTest, RowSearchTakesTheFirstHitAndEqualityHits) {
  // Two columns: feature 3 bounded from above (+1), feature 5 from below (-1).
  const int32_t index[2] = {3, 5};
  const int32_t sign[2] = {1, -1};
  const int32_t table[] = {
      10, 50,  // hits when f3 <= 10 and f5 >= 50
      20, 40,  // hits when f3 <= 20 and f5 >= 40
      20, 0,
  };
  struct Case {
    int32_t f3, f5, expected;
  };
  const Case cases[] = {
      {10, 50, 7},    // equal to row 0 on both columns: hits
      {11, 50, 7},    // misses row 0 by one, hits row 1
      {10, 49, 7},    // row 1 again
      {21, 100, -1},  // above every first bound: no hit, out untouched
      {20, 39, 7},    // row 2
      {20, -1, -1},   // below row 2's lower bound
  };
  for (const Case& c : cases) {
    int32_t features[VX_RULE_FEATURES] = {};
    features[3] = c.f3;
    features[5] = c.f5;
    int32_t out = -1;
    VxRuleRowSearch(3, 2, table, index, sign, features, 7, &out);
    EXPECT_EQ(out, c.expected) << c.f3 << ", " << c.f5;
  }
  // Only the first hit matters: a later hitting row cannot change the value.
  int32_t features[VX_RULE_FEATURES] = {};
  features[3] = 5;
  features[5] = 60;
  int32_t out = 0;
  VxRuleRowSearch(3, 2, table, index, sign, features, 9, &out);
  EXPECT_EQ(out, 9);
  VxRuleRowSearch(3, 2, table, index, sign, features, 9, nullptr);  // ignored
  VxRuleRowSearch(3, 2, nullptr, index, sign, features, 9, &out);
}

TEST_F(RuleTablesTest, AcceptIsAtLeastEveryColumnOfAFullTable) {
  struct Case {
    std::vector<int16_t> v;
    uint8_t table;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{5, 2699, 158, 88, 25, 4}, 0, true},   // row 0 exactly
      {{5, 2699, 158, 88, 24, 4}, 0, false},  // one below in column 4, and no other row fits
      {{12, 2537, 1335, 87, 4, 3}, 0, true},  // the last row exactly
      {{12, 2537, 1334, 87, 4, 3}, 0, false},
      {{7, 5000, 700, 95, 30, 30}, 0, true},    // well above many rows
      {{4, 9999, 9999, 99, 99, 99}, 0, false},  // consensus count below every row
      // Accept table 1 is incomplete: even its own rows accept nothing.
      {{5, 2049, 279, 79, 8, 28}, 1, false},
      {{9, 6000, 900, 90, 30, 70}, 1, false},
      {{5, 2699, 158, 88, 25, 4}, 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VxRuleTableAccept(c.v.data(), c.table), c.expected) << int(c.table) << " " << c.v[0];
  EXPECT_FALSE(VxRuleTableAccept(nullptr, 0));
}

TEST_F(RuleTablesTest, RejectIsAtMostEveryColumnWithTheModesSlack) {
  struct Case {
    std::vector<int16_t> v;
    uint32_t mode;
    bool expected;
  };
  const std::vector<Case> cases = {
      {{6, 22, 86, 66, 9, 1}, 1, true},                                      // mode 1 row 0 exactly
      {{6, 23, 86, 66, 9, 1}, 1, false},                                     // mode 1 has no slack
      {{7, 10, 91, 20, 6, 0}, 2, true},                                      // mode 2: columns 1 and 3 may exceed by 1
      {{7, 11, 91, 20, 6, 0}, 2, false},  {{7, 9, 92, 19, 6, 0}, 2, false},  // no slack on column 2
      {{7, 21, 89, 40, 1, 2}, 3, true},   {{7, 21, 89, 40, 2, 2}, 3, false},
      {{8, 40, 84, 62, 2, 1}, 4, true},   // mode 4: columns 1..5 may exceed by 1
      {{9, 40, 84, 62, 2, 1}, 4, false},  // no slack on column 0; later rows do not cover it
      {{11, 14, 62, 54, 5, 8}, 4, true},  // the last row plus slack
      {{11, 14, 62, 54, 5, 9}, 4, false}, {{0, 0, 0, 0, 0, 0}, 0, false},
      {{0, 0, 0, 0, 0, 0}, 5, false},
  };
  for (const Case& c : cases) EXPECT_EQ(VxRuleTableReject(c.v.data(), c.mode), c.expected) << c.mode << " " << c.v[1];
  EXPECT_FALSE(VxRuleTableReject(nullptr, 1));
}

TEST_F(RuleTablesTest, ClassifierTablesByChipAndMode) {
  struct Case {
    uint16_t ic;
    uint8_t mode;
    bool has;
    VxRuleTableId id;
  };
  const Case cases[] = {
      {8, 1, true, VxRuleTableId::kClassifierIc8Mode1},
      {8, 2, true, VxRuleTableId::kClassifierIc8Mode2},
      {8, 0, false, {}},
      {8, 4, false, {}},
      {9, 4, true, VxRuleTableId::kClassifierIc9},
      {10, 0, true, VxRuleTableId::kClassifierIc10},
      {11, 2, true, VxRuleTableId::kClassifierIc11},
      {13, 5, true, VxRuleTableId::kClassifierIc13},
      {14, 1, true, VxRuleTableId::kClassifierIc14},
      {12, 5, false, {}},
      {0, 2, false, {}},
  };
  for (const Case& c : cases) {
    VxRuleTableId id = VxRuleTableId::kCount;
    EXPECT_EQ(VxClassifierTableFor(c.ic, c.mode, &id), c.has) << c.ic;
    if (c.has) {
      EXPECT_EQ(id, c.id);
    }
  }
  // Row 0 of chip 9: matchNum <= 6, diffRegionSize >= 0, pointHitPct <= 26, regionAreaPct <= 24,
  // regionAgreePct <= 88, recallScore <= 13.
  ST_MatchDetail d{};
  d.matchNum = 6;
  d.diffRegionSize = 0;
  d.pointHitPct = 26;
  d.regionAreaPct = 24;
  d.regionAgreePct = 88;
  d.recallScore = 13;
  d.overlapRows = 99;
  int32_t f[VX_RULE_FEATURES] = {};
  VxClassifierFeatures(&d, f);
  EXPECT_EQ(f[14], 99);
  EXPECT_EQ(f[15], 6);
  int32_t out = 10;
  VxClassifierSearch(VxRuleTableId::kClassifierIc9, f, -11, &out);
  EXPECT_EQ(out, -11);
  for (int pos : {15, 11, 12, 13, 17}) {
    int32_t g[VX_RULE_FEATURES];
    std::memcpy(g, f, sizeof(g));
    ++g[pos];  // one past row 0's bound; row 1 (regionAreaPct <= 19) does not cover it either
    out = 10;
    VxClassifierSearch(VxRuleTableId::kClassifierIc9, g, -11, &out);
    EXPECT_EQ(out, 10) << pos;
  }
}

TEST_F(RuleTablesTest, IncompleteVetoTableCoversEveryRescueVector) {
  ST_MatchDetail d{};
  d.matchNum = 30;  // above every veto row's consensus bound
  d.nearNum = 40;
  d.regionAreaPct = 90;
  d.coveragePct = 90;
  d.inlierSim = 250;
  d.newSim = 250;
  d.newStrongNum = 30;
  int32_t f[VX_RULE_FEATURES] = {};
  VxRescueFeatures(&d, f);
  EXPECT_EQ(f[50], 30);
  EXPECT_EQ(f[56], 30);
  // No row of the table covers this vector, yet the table is not full: the rescue is refused.
  const VxRuleTableView t = VxRuleTable(VxRuleTableId::kSecondStageVeto);
  const int32_t index[7] = {50, 51, 52, 53, 54, 55, 56};
  const int32_t sign[7] = {1, 1, 1, 1, 1, 1, 1};
  int32_t covered = 0;
  VxRuleRowSearch(t.rowCount, 7, t.rows, index, sign, f, 1, &covered);
  EXPECT_EQ(covered, 0);
  EXPECT_TRUE(VxSecondStageVetoCovers(f));
  EXPECT_TRUE(VxSecondStageVetoCovers(nullptr));
}

}  // namespace

}  // namespace rule_tables_test
