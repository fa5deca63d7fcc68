// The statistics file.
#include "common/kq_statistics.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/kq_config.h"
#include "common/kq_log.h"
#include "common/kq_result.h"
#include "platform/testing.h"

// Working record. kq_statistics_loaded points at it after the first load with statistics enabled,
// and stays null otherwise.
kq_statistics_t kq_statistics = {};
kq_statistics_t* kq_statistics_loaded = nullptr;

const char* const KQ_STATISTICS_DIR = "C:\\ProgramData\\veltrix\\statistics";
const char* const KQ_STATISTICS_FILE = "C:\\ProgramData\\veltrix\\statistics\\kq_statistics.dat";

namespace {

// min starts at the largest 32-bit signed value so the first update lowers it; every other field
// starts at zero.
void reset(kq_statistics_t& record) {
  std::memset(&record, 0, sizeof record);
  for (kq_stat_item_t& item : record.items) item.min = 0x7FFFFFFF;
}

// Accepts only a file exactly the record's size. Reading into a temporary leaves the record
// unchanged when the read fails. Returns false for a missing, wrong-sized or unreadable file.
bool readFile(kq_statistics_t& record) {
  FILE* file = std::fopen(plat::MapPath(KQ_STATISTICS_FILE).c_str(), "rb");
  if (file == nullptr) {
    KQ_LOG_W("Open '%s' failed", KQ_STATISTICS_FILE);
    return false;
  }
  bool ok = std::fseek(file, 0, SEEK_END) == 0 && std::ftell(file) == static_cast<long>(sizeof record);
  if (!ok) {
    KQ_LOG_W("statistics version mismatch");
  } else {
    kq_statistics_t read;
    ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fread(&read, sizeof read, 1, file) == 1;
    if (ok) record = read;
  }
  std::fclose(file);
  return ok;
}

}  // namespace

// Needs kq_config set. Does nothing when statistics are disabled; otherwise it loads or resets the
// record. Always returns 0.
int kq_load_statistics_data() {
  if (kq_config->diagnosis.en_statistics == 0) return 0;
  KQ_LOG_I("loading statistics data...");
  if (kq_statistics_loaded == nullptr) kq_statistics_loaded = &kq_statistics;
  if (!readFile(kq_statistics)) {
    KQ_LOG_I("reset all the statistics data...");
    reset(kq_statistics);
  }
  return 0;
}

// Writes the whole record as raw bytes, whatever en_statistics says. Returns the directory error,
// KQ_ERR_OPEN_FILE, KQ_ERR_INTERNAL or KQ_OK.
int kq_save_statistics_data() {
  const HRESULT made = kq_make_dir_tree(KQ_STATISTICS_DIR);
  if (made != S_OK) {
    KQ_LOG_I("Directory '%s' create failed.", KQ_STATISTICS_DIR);
    return made;
  }
  FILE* file = std::fopen(plat::MapPath(KQ_STATISTICS_FILE).c_str(), "wb");
  if (file == nullptr) {
    KQ_LOG_W("Open '%s' failed", KQ_STATISTICS_FILE);
    return KQ_ERR_OPEN_FILE;
  }
  int result = KQ_OK;
  // A buffered stream reports a failed write only when it is flushed: the close counts too.
  const bool written = std::fwrite(&kq_statistics, sizeof kq_statistics, 1, file) == 1;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    KQ_LOG_E("fwrite failed");
    result = KQ_ERR_INTERNAL;
  }
  return result;
}

// Keeps a running mean with integer division. With count 2, average 10 and value 16, count becomes
// 3 and average becomes (16+20)/3 = 12, which is returned.
uint32_t kq_statistics_update(kq_stat_item_t* item) {
  const uint32_t n = item->count;
  item->count = n + 1;
  // When the count wraps around, the average starts again from the value.
  item->average = item->count != 0 ? (item->value + n * item->average) / item->count : item->value;
  if (item->value < item->min) item->min = item->value;
  if (item->value > item->max) item->max = item->value;
  return item->average;
}

// Keeps the first two characters as the drive, skips the third, and creates each level in turn,
// accepting levels that exist. "C:\a\b" makes "C:\a" and then "C:\a\b". Paths under three
// characters fail.
HRESULT kq_make_dir_tree(const char* path) {
  if (path == nullptr || std::strlen(path) < 3) return E_FAIL;
  const std::string whole(path);
  std::string prefix = whole.substr(0, 2);
  std::size_t start = 3;
  while (start <= whole.size()) {
    std::size_t end = whole.find('\\', start);
    if (end == std::string::npos) end = whole.size();
    prefix += "\\";
    prefix.append(whole, start, end - start);
    if (_access(prefix.c_str(), 0) != 0 && _mkdir(prefix.c_str()) != 0) return E_FAIL;
    start = end + 1;
  }
  return S_OK;
}
