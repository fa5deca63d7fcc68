// Region labelling of the quality measures.
//
// A 0/1 mask of the pixels brighter than their surroundings is split into 4-connected regions;
// each region is measured (VxRegionStats) and regions that look like sensor artefacts (specks,
// streaks, noise with many line ends) are dropped from two filtered copies of the mask: the
// region mask and the clean mask. The three labellers share the labelling pass and differ in
// their discard rules.
//
// Labels run from 2 to 700, so the record table has room for 699 regions. Regions found after
// the 699th are measured all the same and judged by the same rules as they are found; their
// pixels then carry a verdict code instead of a label (VX_REGION_VERDICT_BASE plus the verdict
// bits), so a very noisy frame cannot slip unfiltered regions into the outputs.
#pragma once

#include <cstdint>

struct VxRegionStats {
  int32_t height;           // last row - first row + 1
  int32_t width;            // last column - first column + 1
  int32_t size;             // pixels
  int32_t boundary;         // pixels with at least one open side
  uint8_t elongation;       // max(height, width) / min(height, width), low 8 bits
  uint8_t boundaryPercent;  // boundary * 100 / size
  uint8_t fillPercent;      // size * 100 / (height * width)
  int32_t openPerBoundary;  // open sides of all boundary pixels * 100 / boundary (0 without boundary)
  int32_t thin;             // pixels whose only two open sides face each other
  int32_t tips;             // pixels with three or four open sides
  int32_t thinTips;         // thin + tips
  int32_t boundaryPerTip;   // boundary / tips (0 without tips)
};

inline constexpr int32_t VX_REGION_FIRST_LABEL = 2;
inline constexpr int32_t VX_REGION_LAST_LABEL = 700;
inline constexpr int32_t VX_REGION_TABLE_SIZE = VX_REGION_LAST_LABEL + 1;

// Verdict bits on one region: the outputs it is dropped from.
inline constexpr uint8_t VX_REGION_KEEP = 0;
inline constexpr uint8_t VX_REGION_DROP_REGION = 1;
inline constexpr uint8_t VX_REGION_DROP_CLEAN = 2;
// Label-plane value of a pixel of a region found past the label limit: base + verdict bits.
inline constexpr uint16_t VX_REGION_VERDICT_BASE = 0xFFFC;

// Judges one region found past the label limit; returns its verdict bits.
using VxRegionJudge = uint8_t (*)(const VxRegionStats& stats, void* context);

// The labelling pass. labels: rows x cols u16 plane (written: 0 background, 2..700 labels, verdict
// codes past the limit); table: VX_REGION_TABLE_SIZE records, entry l written for every label l
// used. Regions are labelled in scan order (rows top to bottom, columns left to right) by a
// last-in-first-out fill visiting right, down, left, up. Any non-zero mask byte is foreground.
// judge may be null when the caller does not expect more than 699 regions (those past the limit
// then get VX_REGION_KEEP). Writes the last label used (1 when none) and the number of regions
// found, past the limit included. Returns 0, -1 (null pointer, or a side above 65535), -2 (fill
// stack not available).
int32_t VxLabelRegions(const uint8_t* mask, int32_t rows, int32_t cols, uint16_t* labels, VxRegionStats* table,
                       VxRegionJudge judge, void* context, int32_t* lastLabel, int32_t* regions);

// The labellers. mask: rows x cols 0/1 bytes, not modified. regionMask, cleanMask: rows x cols
// outputs, written only when the mask holds at least one region (an all-zero mask leaves them
// as they were). Returns 0, -1 (null mask or output), -2 (a working buffer not available; the
// outputs keep what they held).
//
// _v3 drops a region from both outputs when (first matching rule): size < minSize; height and
// width both < minExtent; boundary < minBoundary; fillPercent > 90 and height > 90; width < 3 and
// height > 70; width < 10 and height > 90; width < 15 and height > 150; tips > 15 and
// boundaryPerTip < 15. Otherwise it drops it from the clean output only when thinTips > 10 and
// boundary / thinTips < 6.
int32_t VxConnectedRegionStats_v3(const uint8_t* mask, int32_t rows, int32_t cols, int32_t minSize, int32_t minExtent,
                                  int32_t minBoundary, uint8_t* regionMask, uint8_t* cleanMask);
// _v4: _v3's rules, except that one region with height > 50 and thinTips > 80 clears both outputs
// entirely.
int32_t VxConnectedRegionStats_v4(const uint8_t* mask, int32_t rows, int32_t cols, int32_t minSize, int32_t minExtent,
                                  int32_t minBoundary, uint8_t* regionMask, uint8_t* cleanMask);
// _v5: fixed thresholds 50, 20, 30 (the three threshold arguments are not read) with a clean rule
// set and a region rule set of its own; *boundaryPerTipOut (required) receives the boundary sum
// over the tip sum of the regions kept in the region output (16-bit sums; 0 without tips). An
// all-zero mask leaves *boundaryPerTipOut as it was.
int32_t VxConnectedRegionStats_v5(const uint8_t* mask, int32_t rows, int32_t cols, int32_t minSize, int32_t minExtent,
                                  int32_t minBoundary, uint8_t* regionMask, uint8_t* cleanMask,
                                  uint16_t* boundaryPerTipOut);
