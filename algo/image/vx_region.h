// Flood fill and region filtering over raw planes (rows packed tightly).
//
// Seeded fills keep an explicit stack of pixel coordinates: pairs of 16-bit values (x, then y)
// with a separate count of the pairs in use; the caller gives room for rows x cols pairs beyond
// the starting count (callers start at 0). Region functions label the regions of a 0/1 mask
// 2, 3, .. in row-major order of their first pixel; labels are bytes, so once label 255 is used
// further regions stay unlabelled (value 1). That cap is the behaviour the classifier thresholds
// of the matcher were tuned with: VxRemoveSmallRegions keeps unlabelled specks of any size.
#pragma once

#include <cstdint>

// Shape of a region measured by the shape-measuring fills.
struct VxRegionShape {
  int32_t height;            // rows of the bounding box
  int32_t width;             // columns of the bounding box
  int32_t area;              // pixels taken from the stack
  int32_t boundary;          // of those, pixels with a 4-neighbour outside the plane or equal to 0
  uint8_t elongation;        // max(height, width) / min(height, width); 0 when the minimum is 0
  uint8_t boundaryPercent;   // boundary * 100 / area; 0 when area is 0
  uint8_t fillPercent;       // area * 100 / (height * width)
  int32_t openSidesPercent;  // open sides of the boundary pixels * 100 / boundary; 0 without boundary
  int32_t bridges;           // boundary pixels open on exactly two opposite sides (16-bit fill only)
  int32_t thin;              // boundary pixels open on three or four sides
  int32_t bridgesPlusThin;   // bridges + thin (16-bit fill only)
  int32_t boundaryPerThin;   // boundary / thin; 0 when thin is 0
};

// Regions of 8-connected 1-pixels smaller than 8 pixels are cleared (the whole mask when none is
// kept); each kept labelled region adds its size to *total in 16-bit arithmetic (not reset
// first). The fourth and fifth arguments are not read. Result 0; -1 for a null mask, a negative
// size or a plane too large for the working buffers; -2 when a working buffer is refused (mask
// and *total unchanged).
int32_t VxRemoveSmallRegions(uint8_t* mask, int32_t rows, int32_t cols, int32_t unused1, int32_t unused2,
                             uint16_t* total);
// Regions of 4-connected 1-pixels below minSize are cleared; with largestOnly only the largest
// (the first met of equal ones) is kept. Results as VxRemoveSmallRegions.
int32_t VxFilterRegions(uint8_t* mask, int32_t rows, int32_t cols, uint32_t minSize, uint8_t largestOnly);
// Fills the 0-regions that do not touch the border; the border-connected background becomes 0.
// Result 0; -1 for a null mask, a negative size or a plane too large; -2 when the stack is refused.
int32_t VxFillHoles(uint8_t* mask, int32_t rows, int32_t cols);

// Seeded fills: the seed takes newValue whatever it held, then every neighbour equal to the target
// does, and so on. Nothing is done for a null pointer, an empty plane, a seed outside the plane,
// a side beyond 65536 (coordinates are 16-bit) or newValue equal to the target (the fill would
// never end). VxFloodFill4 fills 4-connected pixels equal to target; the others fill pixels equal
// to 1 (their fourth argument is not read), VxFloodFill8 8-connected, the shape-measuring ones
// 4-connected.
void VxFloodFill4(uint8_t* plane, int32_t rows, int32_t cols, uint8_t target, int32_t x, int32_t y, uint8_t newValue,
                  uint16_t* stack, uint32_t* count);
void VxFloodFill8(uint8_t* plane, int32_t rows, int32_t cols, uint8_t unused, int32_t x, int32_t y, uint8_t newValue,
                  uint16_t* stack, uint32_t* count);
// Also measure the filled region into *shape (the 8-bit form leaves bridges and bridgesPlusThin
// as they were).
void VxFloodFillStats(uint8_t* plane, int32_t rows, int32_t cols, uint8_t unused, int32_t x, int32_t y,
                      uint8_t newValue, uint16_t* stack, uint32_t* count, VxRegionShape* shape);
void VxFloodFillStats_16u(uint16_t* plane, int32_t rows, int32_t cols, uint8_t unused, int32_t x, int32_t y,
                          uint16_t newValue, uint16_t* stack, uint32_t* count, VxRegionShape* shape);
