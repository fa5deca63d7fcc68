// The regression sample dump: a time-stamped folder per run under c:\ProgramData\veltrix, the index
// file that lets the next run take the folder over, raw controller images, 8-bit bitmaps and empty
// marker files. The DWORD RegressionEnable under the adapter's registry key, read at Attach, switches
// it; off, every entry point returns at once. Every failure is logged and the caller goes on.
#include "src/regression.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/adapter_log.h"
#include "engine_adapter/algo_bridge.h"
#include "src/bmp8.h"
#include "src/engine.h"
#include "common/kq_channel.h"
#include "common/kq_sc_codes.h"
#include "common/kq_util.h"
#include "platform/windows.h"

uint8_t g_regression_switch = 0;
uint16_t g_regression_capture_index = 0;

namespace {

constexpr const char* kTag = "Engine::rwbmp ";
constexpr const char* kRoot = "c:\\ProgramData\\veltrix";
constexpr const char* kIndexFile = "c:\\ProgramData\\veltrix\\sav.dat";
constexpr const char* kSubFolders[] = {"enroll_fail", "enroll_success", "identify_fail", "identify_success",
                                       "raw_samples"};
constexpr std::size_t kPathSize = 260;
constexpr std::size_t kStampLength = 18;        // "%d%02d%02d%02d%02d%02d.%03d" of a four-digit year
constexpr long kIndexOffset = kStampLength;     // the capture index follows the stamp in the index file
constexpr std::size_t kIndexLength = 4;         // "%04d", no terminator
constexpr uint16_t kIndexMax = 9999;            // the largest index four characters hold
constexpr std::size_t kRawHeaderBytes = 68;     // u32 width, u32 height, 60 bytes 0
constexpr std::size_t kRawBufferBytes = 25600;  // the reply buffer of a raw read
constexpr uint16_t kRawTimeoutSeconds = 1;

// Error and information lines on behalf of the entry point `func` that called the helper.
#define DUMP_LOGE_FOR(func, fmt, ...)                                                    \
  adapter_log(5, "[%s] E error at %s[%s:%d]: " fmt, kTag, func, log_file_name(__FILE__), \
              __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define DUMP_LOGW_FOR(func, fmt, ...) \
  adapter_log(4, "[%s] W %s[%d]: " fmt, kTag, func, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define DUMP_LOGI_FOR(func, fmt, ...) \
  adapter_log(2, "[%s] I %s[%d]: " fmt, kTag, func, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

uint16_t g_raw_counter = 0;
char g_dump_folder[kPathSize] = {};  // empty until a folder is prepared

void channelWrite(uint8_t level, const char* line) { adapter_log(level, "%s", line); }

// hostmatcher's copy of the controller command channel, used by the raw reads only.
kq::CommandChannel<25595, kRawBufferBytes>& channel() {
  static kq::CommandChannel<25595, kRawBufferBytes> instance(
      kq::ChannelLog{"Engine:DeviceIoControl", "Engine:Err", "[%s] W %s[%d]: ", &channelWrite});
  return instance;
}

// Formats a path; false (and the path empty) when it does not fit kPathSize: a cut path names
// another file.
template <typename... Args>
bool formatPath(char (&out)[kPathSize], const char* format, Args... args) {
  const int needed = std::snprintf(out, kPathSize, format, args...);
  if (needed < 0 || static_cast<std::size_t>(needed) >= kPathSize) {
    out[0] = '\0';
    return false;
  }
  return true;
}

// Local time as "%d%02d%02d%02d%02d%02d.%03d".
void makeStamp(char (&stamp)[kStampLength + 1]) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  kq_snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d.%03d", now.wYear, now.wMonth, now.wDay, now.wHour,
              now.wMinute, now.wSecond, now.wMilliseconds);
}

bool allDigits(const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// A stamp as makeStamp writes it: 14 digits, '.', 3 digits. Anything else (separators, "..") could
// name a folder outside the dump root.
bool isStamp(const char* text) { return allDigits(text, 14) && text[14] == '.' && allDigits(text + 15, 3); }

bool folderExists(const char* winPath) {
  DWORD attributes = GetFileAttributesA(winPath);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates one folder; true when it exists afterwards.
bool makeFolder(const char* winPath) { return _mkdir(winPath) == 0 || (errno == EEXIST && folderExists(winPath)); }

// The raw_samples path of the prepared dump folder, with its trailing separator; false when no
// folder is prepared.
bool rawSamplesPath(char (&out)[kPathSize]) {
  return g_dump_folder[0] != '\0' && formatPath(out, "%s\\raw_samples\\", g_dump_folder);
}

// A name given by the caller becomes a file inside raw_samples: it may not climb out of it or name a
// drive or another folder.
bool isPlainName(const char* name) {
  if (name[0] == '\0') return false;
  if (std::strstr(name, "..") != nullptr) return false;
  return std::strpbrk(name, "\\/:") == nullptr;
}

// The path of a file the caller names inside raw_samples; false after the line that says why not.
bool callerNamedPath(char (&out)[kPathSize], const char* name, const char* extension, const char* what,
                     const char* func) {
  char rawPath[kPathSize];
  if (!rawSamplesPath(rawPath)) {
    DUMP_LOGW_FOR(func, "no dump folder prepared, %s not written", what);
    return false;
  }
  if (!isPlainName(name) || !formatPath(out, "%s%s%s", rawPath, name, extension)) {
    DUMP_LOGE_FOR(func, "bad file name: %s", name);
    return false;
  }
  return true;
}

bool writeFile(const char* winPath, const void* data, std::size_t size, const char* func) {
  std::FILE* file = nullptr;
  if (fopen_s(&file, winPath, "wb") != 0 || file == nullptr) {
    DUMP_LOGE_FOR(func, "open error, fileName: %s", winPath);
    return false;
  }
  bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) DUMP_LOGE_FOR(func, "write error, fileName: %s", winPath);
  return ok;
}

void putU32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

// Reads the controller's raw image (sub-command 0x81 0x02 of the custom data write) into a zeroed
// buffer and writes the header and the reply to `winPath`. A failed exchange still writes the zeroed
// image; a reply that would not fit the buffer is refused before anything is sent or written.
int saveRawImage(HANDLE sensor, uint32_t width, uint32_t height, const char* winPath, const char* func) {
  const uint64_t replyBytes = static_cast<uint64_t>(width) * height * 2;
  if (replyBytes > kRawBufferBytes) {
    DUMP_LOGE_FOR(func, "raw image %ux%u needs %llu bytes, more than the %u-byte buffer", width, height,
                  static_cast<unsigned long long>(replyBytes), static_cast<unsigned>(kRawBufferBytes));
    return -1;
  }
  auto* block = static_cast<uint8_t*>(heap_zalloc(kRawHeaderBytes + kRawBufferBytes));
  if (block == nullptr) {
    DUMP_LOGE_FOR(func, "out of memory");
    return -1;
  }
  putU32(block, width);
  putU32(block + 4, height);
  static const uint8_t kReadRaw[] = {KQ_SC_CMD_READ_IMAGE_RAWDATA, 0x02};
  const int r = channel().writeRead(sensor, kRawTimeoutSeconds, KQ_SC_CMD_CUSTOM_DATA_WRITE, kReadRaw, sizeof kReadRaw,
                                    block + kRawHeaderBytes, static_cast<uint16_t>(replyBytes));
  if (r != 0) {
    DUMP_LOGE_FOR(func, "kq_io_ctrl_WriteReadData(..,KQ_SC_CMD_READ_IMAGE_RAWDATA, ..) = '%x' failed",
                  static_cast<unsigned>(r));
  }
  const bool written = writeFile(winPath, block, kRawHeaderBytes + static_cast<std::size_t>(replyBytes), func);
  heap_free(block);
  if (!written) return -1;
  DUMP_LOGI_FOR(func, "Save rawdata name: %s", winPath);
  return 0;
}

}  // namespace

void vx_common_rwbmp_init() {
  g_regression_switch = is_regression_enable() ? 1 : 0;
  g_dump_folder[0] = '\0';  // a new run: the folder is taken over or made anew
  if (!g_regression_switch) return;
  if (!makeFolder("c:\\ProgramData") || !makeFolder(kRoot)) {
    HM_LOGW(kTag, "Directory c:\\ProgramData\\veltrix creat failed.");
  }
}

void vx_common_rwbmp_GetSubDirection() {
  if (!g_regression_switch) return;
  std::FILE* file = nullptr;
  const errno_t opened = fopen_s(&file, kIndexFile, "rb");
  if (opened != 0 || file == nullptr) {
    HM_LOGW(kTag, "open file fail %d", opened);
    return;
  }
  char stamp[kStampLength + 1] = {};
  char index[kIndexLength + 1] = {};
  const bool stampRead = std::fread(stamp, 1, kStampLength, file) == kStampLength;
  const bool indexRead = stampRead && std::fseek(file, kIndexOffset, SEEK_SET) == 0 &&
                         std::fread(index, 1, kIndexLength, file) == kIndexLength && allDigits(index, kIndexLength);
  std::fclose(file);

  char folder[kPathSize];
  if (!stampRead || !isStamp(stamp) || !formatPath(folder, "%s\\%s", kRoot, stamp)) {
    HM_LOGW(kTag, "open file fail %d", EINVAL);
    return;
  }
  if (!folderExists(folder)) {
    HM_LOGW(kTag, "open file fail %d", ENOENT);
    return;
  }
  std::memcpy(g_dump_folder, folder, sizeof folder);
  if (!indexRead) index[0] = '\0';
  HM_LOGI(kTag, "szRegressioncaptureIndex: %s", index);
  if (indexRead) {
    uint16_t value = 0;
    for (std::size_t i = 0; i < kIndexLength; ++i) value = static_cast<uint16_t>(value * 10 + (index[i] - '0'));
    g_regression_capture_index = value;
  }
}

void vx_common_rwbmp_CreateSubDirection() {
  if (!g_regression_switch) return;
  char stamp[kStampLength + 1];
  makeStamp(stamp);
  char folder[kPathSize];
  formatPath(folder, "%s\\%s", kRoot, stamp);
  if (!makeFolder(folder)) {
    HM_LOGW(kTag, "Directory %s creat failed.", folder);
    return;
  }
  for (const char* sub : kSubFolders) {
    char path[kPathSize];
    formatPath(path, "%s\\%s", folder, sub);
    if (!makeFolder(path)) {
      HM_LOGW(kTag, "Directory %s creat failed.", path);
      return;
    }
  }
  std::memcpy(g_dump_folder, folder, sizeof folder);
  std::FILE* file = nullptr;
  const errno_t opened = fopen_s(&file, kIndexFile, "wb");
  if (opened != 0 || file == nullptr) {
    HM_LOGW(kTag, "open file fail %d", opened);
    return;
  }
  if (std::fwrite(stamp, 1, kStampLength, file) != kStampLength) HM_LOGW(kTag, "open file fail %d", EIO);
  std::fclose(file);
}

void vx_common_rwbmp_saveRegressioncaptureIndex() {
  if (!g_regression_switch || g_dump_folder[0] == '\0') return;  // the index belongs to a prepared folder
  char index[kIndexLength + 1];
  kq_snprintf(index, sizeof index, "%04d",
              g_regression_capture_index > kIndexMax ? kIndexMax : g_regression_capture_index);
  std::FILE* file = nullptr;
  const errno_t opened = fopen_s(&file, kIndexFile, "rb+");
  if (opened != 0 || file == nullptr) {
    HM_LOGW(kTag, "open file fail %d", opened);
    return;
  }
  bool ok = std::fseek(file, kIndexOffset, SEEK_SET) == 0 && std::fwrite(index, 1, kIndexLength, file) == kIndexLength;
  ok = std::fclose(file) == 0 && ok;
  if (!ok) HM_LOGW(kTag, "open file fail %d", EIO);
}

bool capture_done_hook(HANDLE, uint32_t, uint32_t, const uint8_t*, RegressionOutcome) { return true; }

void vx_common_rwbmp_DeleteorEnrollFailCmd(RegressionMarker kind) {
  if (!is_regression_enable()) return;
  char rawPath[kPathSize];
  if (!rawSamplesPath(rawPath)) {
    HM_LOGW(kTag, "no dump folder prepared, marker not written");
    return;
  }
  char stamp[kStampLength + 1];
  makeStamp(stamp);
  const char* format = kind == kRegressionMarkerCancel ? "%s\\%s-%04d-Ixxxx-Cxxx-Qxxx-G%dF%d-CANCEL.cmd"
                                                       : "%s\\%s-%04d-Ixxxx-Cxxx-Qxxx-G%dF%d-DELETE.cmd";
  char name[kPathSize];
  if (!formatPath(name, format, rawPath, stamp, g_raw_counter, static_cast<int>(g_host.regression_finger), 0)) {
    HM_LOGE(kTag, "marker name too long");
    return;
  }
  if (writeFile(name, nullptr, 0, __func__)) HM_LOGI(kTag, "Save rawdata name: %s", name);
}

int vx_common_rwbmp_saveRegressionRawdata(HANDLE sensor, uint32_t width, uint32_t height) {
  if (!g_regression_switch) return 0;
  if (sensor == nullptr) {
    HM_LOGE(kTag, "pointer is null");
    return -1;
  }
  char rawPath[kPathSize];
  if (!rawSamplesPath(rawPath)) {
    HM_LOGW(kTag, "no dump folder prepared, raw image not written");
    return -1;
  }
  char stamp[kStampLength + 1];
  makeStamp(stamp);
  const algo_result& last = g_host.last;
  const uint16_t counter = static_cast<uint16_t>(g_raw_counter + 1);
  char name[kPathSize];
  if (!formatPath(name, "%s%s-%04d-I%04d-C%03d-Q%03d-G%dF%d-E%03d-%d.bin", rawPath, stamp, counter, last.acquired_info,
                  static_cast<int>(last.coverage), static_cast<int>(last.quality),
                  static_cast<int>(g_host.regression_finger), 0, static_cast<int>(last.over_exposure_coverage),
                  static_cast<int>(last.humdity))) {
    HM_LOGE(kTag, "raw image name too long");
    return -1;
  }
  g_raw_counter = counter;
  return saveRawImage(sensor, width, height, name, __func__);
}

int vx_common_rwbmp_saveRegressionRawdataEx(HANDLE sensor, uint32_t width, uint32_t height, const char* name) {
  if (!g_regression_switch) return 0;
  if (sensor == nullptr || name == nullptr) {
    HM_LOGE(kTag, "pointer is null");
    return -1;
  }
  char path[kPathSize];
  if (!callerNamedPath(path, name, ".bin", "raw image", __func__)) return -1;
  g_raw_counter = static_cast<uint16_t>(g_raw_counter + 1);
  return saveRawImage(sensor, width, height, path, __func__);
}

int vx_common_rwbmp_saveRegressionRawsamplesBMP(const char* name, const uint8_t* pixels, uint32_t width,
                                                uint32_t height) {
  if (!g_regression_switch) return 0;
  if (name == nullptr || pixels == nullptr) {
    HM_LOGE(kTag, "pointer is null");
    return -1;
  }
  char path[kPathSize];
  if (!callerNamedPath(path, name, ".bmp", "image", __func__)) return -1;
  HM_LOGI(kTag, "Save image name: %s", path);
  std::FILE* file = nullptr;
  if (fopen_s(&file, path, "wb") != 0 || file == nullptr) {
    HM_LOGE(kTag, "open error, fileName: %s", path);
    return -1;
  }
  const int written = bmp8_write(file, pixels, width, height);
  const bool closed = std::fclose(file) == 0;
  if (written != 0 || !closed) {
    HM_LOGE(kTag, "write error, fileName: %s", path);
    return -1;
  }
  return 0;
}

int vx_common_rwbmp_readBmp(const char* path, uint8_t* buffer, uint32_t bufferSize) {
  if (!g_regression_switch) return -1;
  if (path == nullptr || buffer == nullptr) {
    HM_LOGE(kTag, "pointer is null");
    return -1;
  }
  std::FILE* file = nullptr;
  const errno_t opened = fopen_s(&file, path, "rb");
  if (opened != 0 || file == nullptr) {
    HM_LOGE(kTag, "fopen_s FAILED 0X%X. %s", static_cast<unsigned>(opened), path);
    return -1;
  }
  const Bmp8Status status = bmp8_read(file, buffer, bufferSize);
  std::fclose(file);
  switch (status) {
    case Bmp8Status::kOk: return 0;
    case Bmp8Status::kTooBig: HM_LOGE(kTag, "image of %s does not fit the %u-byte buffer", path, bufferSize); return -1;
    default: HM_LOGE(kTag, "not an uncompressed 8-bit bitmap, or cut short: %s", path); return -1;
  }
}

bool is_regression_enable() {
  uint32_t value = 0;
  return ReadRegKeyValue(kRegistryKey, "RegressionEnable", &value) == 0 && value != 0;
}

const char* regression_dump_folder() { return g_dump_folder; }

void regression_reset() {
  g_regression_switch = 0;
  g_host.regression_finger = 0;
  g_regression_capture_index = 0;
  g_raw_counter = 0;
  g_dump_folder[0] = '\0';
}
