// Driver-wide state: one instance per driver process, shared by the driver's threads.
//
// The values live in one record, g_driverState, so that a test fixture can put them all back to their load-time
// values with kq_driver_state_reset(); each is also reachable under its own name (g_idleFeature, ...).
// Flags and counters that several threads read and write are atomics of the documented width.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/windows.h"

class ScWRInterface;
struct CBiometricDevice;

// The driver's three version texts.
inline constexpr std::size_t KQ_VERSION_TEXT_SIZE = 128;
struct VersionInfoBlock {
  char driverVersion[KQ_VERSION_TEXT_SIZE];  // "3.95.6501.6448"
  char reserved[KQ_VERSION_TEXT_SIZE];       // "unknown"
  char mcuVersion[KQ_VERSION_TEXT_SIZE];     // controller firmware version text, "unknown" until read
};
inline constexpr const char* KQ_DRIVER_VERSION = "3.95.6501.6448";

// Shadow of the sensor registers: the last values written and read, and the current device mode.
struct ScRegisterShadow {
  uint8_t mode;           // register 0, last written
  uint8_t statusWritten;  // register 1, last written
  uint8_t status[2];      // register 1, last read
  uint8_t finger;         // register 2, last read; 0 once the driver drops the latched touch (0x78, image state)
  uint8_t width;          // register 3, last read
  uint8_t height;         // register 4, last read
  uint8_t markerWritten;  // register 48, last written
  uint8_t marker;         // register 48, last read
  uint8_t reg84;          // register 84, last written
  int deviceMode;         // type of the last kq_sc_config_device_mode
};

// g_suspendMark: idle, and while self-managed I/O is suspended.
inline constexpr uint8_t kSuspendMarkIdle = 220;
inline constexpr uint8_t kSuspendMarkSuspending = 205;
// g_mcuKind: the controller kind the bring-up read from the version text.
inline constexpr uint32_t kMcuKindRts = 0;
inline constexpr uint32_t kMcuKindDe5401 = 1;  // DE5401 or GX

struct KqDriverState {
  // Power, display and idle.
  std::atomic<uint8_t> g_idleFeature{0};  // DriverEntry sets 1
  std::atomic<uint8_t> g_displayOn{1};
  std::atomic<uint8_t> g_d0State{0xDA};   // 0xAD in D0, 0xDA out of it
  std::atomic<uint8_t> g_d0EntryMark{0};  // 0xAC at D0 entry, 0xCA when the display came on after it
  std::atomic<uint8_t> g_suspendMark{kSuspendMarkIdle};
  std::atomic<uint32_t> g_lastPowerAction{0};  // 3 hibernate, 4 shutdown
  std::atomic<HANDLE> g_hCaptureWakeEvent{nullptr};
  std::atomic<HANDLE> g_hPowerTransitionEvent{nullptr};
  std::atomic<uint32_t> g_powerUpCount{0};   // +1 at the end of every self-managed I/O restart
  std::atomic<void*> g_idleDevice{nullptr};  // the framework device used by idle calls (WDFDEVICE)
  std::atomic<uint8_t> g_touchLatched{0};
  std::atomic<uint8_t> g_ssoState{0};
  std::atomic<uint8_t> g_skipRestartCheck{0};
  std::atomic<uint8_t> g_inTransferStopIdle{0};
  std::atomic<uint8_t> g_surpriseRemoved{0};
  std::atomic<uint8_t> g_interruptEnabled{0};
  std::atomic<uint8_t> g_fpModuleReady{0};
  std::atomic<uint32_t> g_mcuKind{kMcuKindDe5401};
  std::atomic<uint32_t> g_mutexOwner{0};
  std::atomic<int32_t> g_mutexHolders{0};
  std::atomic<int32_t> g_sectionCount{0};
  std::atomic<int32_t> g_logSectionCount{0};
  std::atomic<uint8_t> g_stopIdleHeld{0};
  std::atomic<int32_t> g_stopIdleCount{0};

  // USB link.
  std::atomic<NTSTATUS> g_lastUsbStatus{0};
  std::atomic<uint8_t> g_usbFailCount{0};      // failed transfers in a row, reads and writes together
  std::atomic<uint32_t> g_usbActivityTick{0};  // tick of the last bulk read
  std::atomic<uint8_t> g_monitorArmed{0};
  std::atomic<uint8_t> g_powerPolicySet{0};

  // Requests, capture and adapters.
  std::atomic<uint32_t> g_statusQueryCount{0};
  std::atomic<uint8_t> g_captureRun{0};
  std::atomic<uint8_t> g_captureCancelled{0};
  std::atomic<uint8_t> g_requestCancelled{0};
  // +1 when a client's exchange (pass-through or raw transfer) takes the controller link and +1 when it gives it
  // back, both while it holds the spi-mutex: odd while a client holds the link.
  std::atomic<uint32_t> g_clientLinkTurns{0};
  std::atomic<uint32_t> g_clientLinkAtRequest{0};  // g_clientLinkTurns when the pending capture was requested
  // The touch latch the driver has seen in the finger register (register 2): a latch gets a number of its own when a
  // read first finds it and keeps it while reads find it still latched; 0 once a read finds none or the driver drops
  // the latch (0x78, image state read). Set under the spi-mutex, taken without it when a capture is requested.
  std::atomic<uint32_t> g_touchSeen{0};
  std::atomic<uint32_t> g_touchSeenAtRequest{0};  // g_touchSeen when the pending capture was requested
  uint32_t touchLatchesNumbered = 0;              // the last number given to a latch (under the spi-mutex)
  uint8_t g_imageState[2]{};                      // written and read under the spi-mutex
  std::atomic<uint8_t> g_adapterActive{0};
  std::atomic<uint8_t> g_appTestMode{0};
  std::atomic<uint8_t> g_recordCount{10};
  std::atomic<uint8_t> g_adapterDeactivated{0};

  // Controller: version texts, register shadow and transport (used under the spi-mutex).
  VersionInfoBlock g_versionInfo{};
  ScRegisterShadow g_scRegs{};
  ScWRInterface* scInterface = nullptr;

  // Stopwatch start (GetTickCount).
  std::atomic<uint32_t> stopwatchStart{0};
};

extern KqDriverState g_driverState;

// Puts every value back to its load-time value (test fixtures; no other thread may run).
void kq_driver_state_reset();

// Fills g_versionInfo with "3.95.6501.6448", "unknown" and "unknown" (context init).
void __kq_version_init__(CBiometricDevice* context);

// Names of the driver-wide values.
inline auto& g_idleFeature = g_driverState.g_idleFeature;
inline auto& g_displayOn = g_driverState.g_displayOn;
inline auto& g_d0State = g_driverState.g_d0State;
inline auto& g_d0EntryMark = g_driverState.g_d0EntryMark;
inline auto& g_suspendMark = g_driverState.g_suspendMark;
inline auto& g_lastPowerAction = g_driverState.g_lastPowerAction;
inline auto& g_hCaptureWakeEvent = g_driverState.g_hCaptureWakeEvent;
inline auto& g_hPowerTransitionEvent = g_driverState.g_hPowerTransitionEvent;
inline auto& g_powerUpCount = g_driverState.g_powerUpCount;
inline auto& g_idleDevice = g_driverState.g_idleDevice;
inline auto& g_touchLatched = g_driverState.g_touchLatched;
inline auto& g_ssoState = g_driverState.g_ssoState;
inline auto& g_skipRestartCheck = g_driverState.g_skipRestartCheck;
inline auto& g_inTransferStopIdle = g_driverState.g_inTransferStopIdle;
inline auto& g_surpriseRemoved = g_driverState.g_surpriseRemoved;
inline auto& g_interruptEnabled = g_driverState.g_interruptEnabled;
inline auto& g_fpModuleReady = g_driverState.g_fpModuleReady;
inline auto& g_mcuKind = g_driverState.g_mcuKind;
inline auto& g_mutexOwner = g_driverState.g_mutexOwner;
inline auto& g_mutexHolders = g_driverState.g_mutexHolders;
inline auto& g_sectionCount = g_driverState.g_sectionCount;
inline auto& g_logSectionCount = g_driverState.g_logSectionCount;
inline auto& g_stopIdleHeld = g_driverState.g_stopIdleHeld;
inline auto& g_stopIdleCount = g_driverState.g_stopIdleCount;
inline auto& g_lastUsbStatus = g_driverState.g_lastUsbStatus;
inline auto& g_usbFailCount = g_driverState.g_usbFailCount;
inline auto& g_usbActivityTick = g_driverState.g_usbActivityTick;
inline auto& g_monitorArmed = g_driverState.g_monitorArmed;
inline auto& g_powerPolicySet = g_driverState.g_powerPolicySet;
inline auto& g_statusQueryCount = g_driverState.g_statusQueryCount;
inline auto& g_captureRun = g_driverState.g_captureRun;
inline auto& g_captureCancelled = g_driverState.g_captureCancelled;
inline auto& g_requestCancelled = g_driverState.g_requestCancelled;
inline auto& g_clientLinkTurns = g_driverState.g_clientLinkTurns;
inline auto& g_clientLinkAtRequest = g_driverState.g_clientLinkAtRequest;
inline auto& g_touchSeen = g_driverState.g_touchSeen;
inline auto& g_touchSeenAtRequest = g_driverState.g_touchSeenAtRequest;
inline auto& g_imageState = g_driverState.g_imageState;
inline auto& g_adapterActive = g_driverState.g_adapterActive;
inline auto& g_appTestMode = g_driverState.g_appTestMode;
inline auto& g_recordCount = g_driverState.g_recordCount;
inline auto& g_adapterDeactivated = g_driverState.g_adapterDeactivated;
inline auto& g_versionInfo = g_driverState.g_versionInfo;
inline auto& g_scRegs = g_driverState.g_scRegs;
