// Adapter logging and ETW events.
#include "kq_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const GUID KQ_PROVIDER_GUID = {0x771DC80D, 0xCC87, 0x462F, {0xAB, 0x19, 0x5D, 0xE0, 0xBF, 0xB1, 0x4C, 0x38}};

EVENT_DESCRIPTOR KQ_EVENT_LOG = {105, 0, 16, 4, 0, 0, 0x8000000000000000ULL};
EVENT_DESCRIPTOR KQ_EVENT_NOTICE = {106, 0, 9, 4, 0, 0, 0x4000000000000000ULL};

kq_CriticalSection g_kq_log_lock;

namespace {

constexpr size_t kLineSize = 1024;
constexpr uint8_t kNoEvent = 0;

// Buffers of one entry point.
struct LogBuffers {
    char message[kLineSize];
    char stamped[kLineSize];
};

LogBuffers g_logBuffers;
LogBuffers g_noticeBuffers;
WCHAR g_wide[kLineSize];  // shared by both entry points
REGHANDLE g_registration = 0;

// ETW level of each log level, indexed 0..5; kNoEvent for none.
constexpr uint8_t kLogLevelMap[6] = {kNoEvent, kNoEvent, 4, kNoEvent, 3, 2};
constexpr uint8_t kNoticeLevelMap[6] = {kNoEvent, kNoEvent, kNoEvent, 4, 3, 2};

uint8_t mapLevel(const uint8_t (&map)[6], uint8_t level) { return level < 6 ? map[level] : kNoEvent; }

void writeEvent(EVENT_DESCRIPTOR& descriptor, uint8_t etwLevel, uint16_t task, const char* line) {
    kq_CriticalSectionLock lock(g_kq_log_lock);
    int units = MultiByteToWideChar(CP_ACP, 0, line, -1, nullptr, 0);
    if (units <= 0) return;
    if (units > static_cast<int>(kLineSize)) units = static_cast<int>(kLineSize);
    std::memset(g_wide, 0, units * sizeof(WCHAR));
    if (MultiByteToWideChar(CP_ACP, 0, line, -1, g_wide, units) <= 0) return;
    g_wide[units - 1] = 0;
    ULONG length = 0;
    while (g_wide[length] != 0) ++length;

    descriptor.Level = etwLevel;
    descriptor.Task = task;
    EVENT_DATA_DESCRIPTOR data;
    EventDataDescCreate(&data, g_wide, (length + 1) * sizeof(WCHAR));
    EventWrite(g_registration, &descriptor, 1, &data);  // failures are ignored
}

void emit(LogBuffers& buffers, EVENT_DESCRIPTOR& descriptor, const uint8_t (&map)[6], uint8_t level, uint16_t task,
          const char* format, va_list args) {
    kq_CriticalSectionLock lock(g_kq_log_lock);

    // At most 1022 characters of message.
    if (std::vsnprintf(buffers.message, kLineSize - 1, format, args) < 0) buffers.message[0] = '\0';
    OutputDebugStringA(buffers.message);

    // "hh:mm:ss.mmm message\n": the message is cut so that the line feed and the terminator fit.
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::memset(buffers.stamped, 0, kLineSize);
    int length = std::snprintf(buffers.stamped, kLineSize - 1, "%02d:%02d:%02d.%03d %s", now.wHour, now.wMinute,
                               now.wSecond, now.wMilliseconds, buffers.message);
    if (length < 0) return;
    if (length > static_cast<int>(kLineSize) - 2) length = static_cast<int>(kLineSize) - 2;
    buffers.stamped[length] = '\n';

    uint8_t etwLevel = mapLevel(map, level);
    if (etwLevel != kNoEvent) writeEvent(descriptor, etwLevel, task, buffers.stamped);
}

}  // namespace

void AdapterLog(uint8_t level, uint16_t task, const char* format, ...) {
    if (level < 2) return;
    va_list args;
    va_start(args, format);
    emit(g_logBuffers, KQ_EVENT_LOG, kLogLevelMap, level, task, format, args);
    va_end(args);
}

void AdapterLogEvent(uint8_t level, uint16_t task, const char* format, ...) {
    if (level < 2) return;
    va_list args;
    va_start(args, format);
    emit(g_noticeBuffers, KQ_EVENT_NOTICE, kNoticeLevelMap, level, task, format, args);
    va_end(args);
}

void kq_event_write_log(uint8_t etwLevel, uint16_t task, const char* line) {
    writeEvent(KQ_EVENT_LOG, etwLevel, task, line);
}

void kq_event_write_notice(uint8_t etwLevel, uint16_t task, const char* line) {
    writeEvent(KQ_EVENT_NOTICE, etwLevel, task, line);
}

void kq_event_register() {
    kq_CriticalSectionLock lock(g_kq_log_lock);
    if (g_registration != 0) return;
    REGHANDLE handle = 0;
    ULONG status = EventRegister(&KQ_PROVIDER_GUID, nullptr, nullptr, &handle);
    if (status != ERROR_SUCCESS) {
        g_registration = 0;
        KQ_LOG_E("EventRegister error 0x%x", static_cast<unsigned>(status));
        return;
    }
    g_registration = handle;
}

void kq_event_unregister() {
    kq_CriticalSectionLock lock(g_kq_log_lock);
    if (g_registration == 0) return;
    EventUnregister(g_registration);
    g_registration = 0;
}

void kq_log_init() {}
