// Running statistics kept in C:\ProgramData\veltrix\statistics\kq_statistics.dat, a file of the
// 128 raw bytes of kq_statistics_t (no header; its size alone is tested).
#pragma once

#include <cstdint>

#include "platform/windows.h"

// One statistic; the caller writes `value` before an update.
struct kq_stat_item_t {
  uint32_t value;    // latest value
  uint32_t average;  // running average
  uint32_t min;
  uint32_t max;
  uint32_t count;
};

struct kq_statistics_t {
  kq_stat_item_t items[6];  // meaning chosen by the caller
  uint8_t reserved[8];
};
static_assert(sizeof(kq_stat_item_t) == 20);
static_assert(sizeof(kq_statistics_t) == 128);

// The library's record, and the pointer that refers to it once it has been loaded.
extern kq_statistics_t kq_statistics;
extern kq_statistics_t* kq_statistics_loaded;

extern const char* const KQ_STATISTICS_DIR;
extern const char* const KQ_STATISTICS_FILE;

// Loads the record (when the en_statistics switch is on); a missing file or one of another size
// resets it. Always 0.
int kq_load_statistics_data();
// Writes the record, creating the folder tree. 0; -1 when the write fails; -6 when the file
// cannot be opened; the failure of kq_make_dir_tree.
int kq_save_statistics_data();
// Folds the entry's latest value into it; returns the new average.
uint32_t kq_statistics_update(kq_stat_item_t* item);
// Creates every missing folder of "C:\a\b\..."; 0, or E_FAIL when one cannot be created.
HRESULT kq_make_dir_tree(const char* path);
