// The driver framework: a user-mode driver framework in the C style of its original, with its names and
// signatures, reduced to what the reader driver calls. Hosted in-process by wdf/host.h.
//
// Behaviour in brief:
//   - Objects form a tree (driver -> device -> queue, target, pipes; memory and requests under their parent or the
//     driver). WdfObjectDelete deletes an object with its children; cleanup callbacks run first.
//   - Typed contexts are allocated zero-filled with their object (WDF_DECLARE_CONTEXT_TYPE_WITH_NAME).
//   - PnP and power callbacks run on the device's power thread, one at a time, in the framework's order.
//   - Requests from the device interface are presented on the client's thread (parallel queue) and must be
//     completed exactly once; METHOD_BUFFERED input and output are one shared system buffer.
//   - Time-outs (idle timer, USB transfers) run on the platform clock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_status.h"
#include "platform/win_types.h"

// ---- Handles ----
struct WDFDRIVER__;
struct WDFDEVICE__;
struct WDFQUEUE__;
struct WDFREQUEST__;
struct WDFMEMORY__;
struct WDFIOTARGET__;
struct WDFUSBDEVICE__;
struct WDFUSBINTERFACE__;
struct WDFUSBPIPE__;
struct WDFDEVICE_INIT;
struct DRIVER_OBJECT;

using WDFOBJECT = void*;
using WDFDRIVER = WDFDRIVER__*;
using WDFDEVICE = WDFDEVICE__*;
using WDFQUEUE = WDFQUEUE__*;
using WDFREQUEST = WDFREQUEST__*;
using WDFMEMORY = WDFMEMORY__*;
using WDFIOTARGET = WDFIOTARGET__*;
using WDFUSBDEVICE = WDFUSBDEVICE__*;
using WDFUSBINTERFACE = WDFUSBINTERFACE__*;
using WDFUSBPIPE = WDFUSBPIPE__*;
using PWDFDEVICE_INIT = WDFDEVICE_INIT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;

struct UNICODE_STRING {
  USHORT Length;         // bytes, without the terminator
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

#define WDF_NO_OBJECT_ATTRIBUTES nullptr
#define WDF_NO_HANDLE nullptr
#define WDF_NO_SEND_OPTIONS nullptr

enum WDF_TRI_STATE { WdfFalse = 0, WdfTrue = 1, WdfUseDefault = 2 };

// ---- Object attributes and typed contexts ----
struct WDF_OBJECT_CONTEXT_TYPE_INFO {
  ULONG Size;
  const char* ContextName;
  std::size_t ContextSize;
};
using PCWDF_OBJECT_CONTEXT_TYPE_INFO = const WDF_OBJECT_CONTEXT_TYPE_INFO*;

using PFN_WDF_OBJECT_CONTEXT_CLEANUP = void (*)(WDFOBJECT object);
using PFN_WDF_OBJECT_CONTEXT_DESTROY = void (*)(WDFOBJECT object);

enum WDF_EXECUTION_LEVEL { WdfExecutionLevelInvalid = 0, WdfExecutionLevelInheritFromParent, WdfExecutionLevelPassive };
enum WDF_SYNCHRONIZATION_SCOPE {
  WdfSynchronizationScopeInvalid = 0,
  WdfSynchronizationScopeInheritFromParent,
  WdfSynchronizationScopeDevice,
  WdfSynchronizationScopeQueue,
  WdfSynchronizationScopeNone
};

struct WDF_OBJECT_ATTRIBUTES {
  ULONG Size;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
  PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
  WDF_EXECUTION_LEVEL ExecutionLevel;
  WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
  WDFOBJECT ParentObject;
  std::size_t ContextSizeOverride;
  PCWDF_OBJECT_CONTEXT_TYPE_INFO ContextTypeInfo;
};
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES attributes) {
  *attributes = {};
  attributes->Size = sizeof(WDF_OBJECT_ATTRIBUTES);
  attributes->ExecutionLevel = WdfExecutionLevelInheritFromParent;
  attributes->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

// The object's context of that type (allocated zero-filled with the object), or null when it has none.
PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo);

// Declares the type information of a context type and its accessor function.
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(_contexttype, _castingfunction)                                            \
  inline constexpr WDF_OBJECT_CONTEXT_TYPE_INFO WDF_CONTEXT_TYPE_INFO_##_contexttype = {                              \
      sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), #_contexttype, sizeof(_contexttype)};                                     \
  inline _contexttype* _castingfunction(WDFOBJECT handle) {                                                           \
    return static_cast<_contexttype*>(WdfObjectGetTypedContextWorker(handle, &WDF_CONTEXT_TYPE_INFO_##_contexttype)); \
  }
#define WDF_DECLARE_CONTEXT_TYPE(_contexttype) \
  WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(_contexttype, WdfObjectGet_##_contexttype)

#define WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(_attributes, _contexttype) \
  (_attributes)->ContextTypeInfo = &WDF_CONTEXT_TYPE_INFO_##_contexttype
#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(_attributes, _contexttype) \
  do {                                                                     \
    WDF_OBJECT_ATTRIBUTES_INIT(_attributes);                               \
    WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(_attributes, _contexttype);     \
  } while (0)

void WdfObjectDelete(WDFOBJECT object);

// ---- Driver ----
using PFN_WDF_DRIVER_DEVICE_ADD = NTSTATUS (*)(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
using PFN_WDF_DRIVER_UNLOAD = void (*)(WDFDRIVER driver);

struct WDF_DRIVER_CONFIG {
  ULONG Size;
  PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
  PFN_WDF_DRIVER_UNLOAD EvtDriverUnload;
  ULONG DriverInitFlags;
  ULONG DriverPoolTag;
};
using PWDF_DRIVER_CONFIG = WDF_DRIVER_CONFIG*;

inline void WDF_DRIVER_CONFIG_INIT(PWDF_DRIVER_CONFIG config, PFN_WDF_DRIVER_DEVICE_ADD deviceAdd) {
  *config = {};
  config->Size = sizeof(WDF_DRIVER_CONFIG);
  config->EvtDriverDeviceAdd = deviceAdd;
}

// Creates the driver object of the driver being loaded (one per host). Fails with STATUS_INVALID_DEVICE_STATE
// when called outside a driver load or a second time.
NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                         PWDF_OBJECT_ATTRIBUTES driverAttributes, PWDF_DRIVER_CONFIG driverConfig, WDFDRIVER* driver);

// ---- PnP and power callbacks ----
enum WDF_POWER_DEVICE_STATE {
  WdfPowerDeviceInvalid = 0,
  WdfPowerDeviceD0,
  WdfPowerDeviceD1,
  WdfPowerDeviceD2,
  WdfPowerDeviceD3,
  WdfPowerDeviceD3Final,
  WdfPowerDevicePrepareForHibernation,
  WdfPowerDeviceMaximum
};

using PFN_WDF_DEVICE_D0_ENTRY = NTSTATUS (*)(WDFDEVICE device, WDF_POWER_DEVICE_STATE previousState);
using PFN_WDF_DEVICE_D0_EXIT = NTSTATUS (*)(WDFDEVICE device, WDF_POWER_DEVICE_STATE targetState);
using PFN_WDF_DEVICE_PREPARE_HARDWARE = NTSTATUS (*)(WDFDEVICE device, WDFOBJECT resourcesRaw,
                                                     WDFOBJECT resourcesTranslated);
using PFN_WDF_DEVICE_RELEASE_HARDWARE = NTSTATUS (*)(WDFDEVICE device, WDFOBJECT resourcesTranslated);
using PFN_WDF_DEVICE_SELF_MANAGED_IO_CLEANUP = void (*)(WDFDEVICE device);
using PFN_WDF_DEVICE_SELF_MANAGED_IO_FLUSH = void (*)(WDFDEVICE device);
using PFN_WDF_DEVICE_SELF_MANAGED_IO_INIT = NTSTATUS (*)(WDFDEVICE device);
using PFN_WDF_DEVICE_SELF_MANAGED_IO_SUSPEND = NTSTATUS (*)(WDFDEVICE device);
using PFN_WDF_DEVICE_SELF_MANAGED_IO_RESTART = NTSTATUS (*)(WDFDEVICE device);
using PFN_WDF_DEVICE_SURPRISE_REMOVAL = void (*)(WDFDEVICE device);

struct WDF_PNPPOWER_EVENT_CALLBACKS {
  ULONG Size;
  PFN_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry;
  PFN_WDF_DEVICE_D0_EXIT EvtDeviceD0Exit;
  PFN_WDF_DEVICE_PREPARE_HARDWARE EvtDevicePrepareHardware;
  PFN_WDF_DEVICE_RELEASE_HARDWARE EvtDeviceReleaseHardware;
  PFN_WDF_DEVICE_SELF_MANAGED_IO_CLEANUP EvtDeviceSelfManagedIoCleanup;
  PFN_WDF_DEVICE_SELF_MANAGED_IO_FLUSH EvtDeviceSelfManagedIoFlush;
  PFN_WDF_DEVICE_SELF_MANAGED_IO_INIT EvtDeviceSelfManagedIoInit;
  PFN_WDF_DEVICE_SELF_MANAGED_IO_SUSPEND EvtDeviceSelfManagedIoSuspend;
  PFN_WDF_DEVICE_SELF_MANAGED_IO_RESTART EvtDeviceSelfManagedIoRestart;
  PFN_WDF_DEVICE_SURPRISE_REMOVAL EvtDeviceSurpriseRemoval;
};
using PWDF_PNPPOWER_EVENT_CALLBACKS = WDF_PNPPOWER_EVENT_CALLBACKS*;

inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(PWDF_PNPPOWER_EVENT_CALLBACKS callbacks) {
  *callbacks = {};
  callbacks->Size = sizeof(WDF_PNPPOWER_EVENT_CALLBACKS);
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT deviceInit, PWDF_PNPPOWER_EVENT_CALLBACKS callbacks);

// ---- Device ----
// Creates the device from its init record; *deviceInit is consumed (set to null) on success.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* deviceInit, PWDF_OBJECT_ATTRIBUTES deviceAttributes, WDFDEVICE* device);

// Registers a device interface. Clients open it once the device has started (wdf/host.h gives its path).
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClassGuid,
                                        PCUNICODE_STRING referenceString);

struct WDF_DEVICE_STATE {
  ULONG Size;
  WDF_TRI_STATE Disabled;
  WDF_TRI_STATE DontDisplayInUI;
  WDF_TRI_STATE Failed;
  WDF_TRI_STATE NotDisableable;
  WDF_TRI_STATE Removed;
  WDF_TRI_STATE ResourcesChanged;
};
using PWDF_DEVICE_STATE = WDF_DEVICE_STATE*;

inline void WDF_DEVICE_STATE_INIT(PWDF_DEVICE_STATE state) {
  *state = {};
  state->Size = sizeof(WDF_DEVICE_STATE);
  state->Disabled = state->DontDisplayInUI = state->Failed = state->NotDisableable = state->Removed =
      state->ResourcesChanged = WdfUseDefault;
}

struct WDF_DEVICE_PNP_CAPABILITIES {
  ULONG Size;
  WDF_TRI_STATE LockSupported;
  WDF_TRI_STATE EjectSupported;
  WDF_TRI_STATE Removable;
  WDF_TRI_STATE DockDevice;
  WDF_TRI_STATE UniqueID;
  WDF_TRI_STATE SilentInstall;
  WDF_TRI_STATE SurpriseRemovalOK;
  WDF_TRI_STATE HardwareDisabled;
  WDF_TRI_STATE NoDisplayInUI;
  ULONG Address;
  ULONG UINumber;
};
using PWDF_DEVICE_PNP_CAPABILITIES = WDF_DEVICE_PNP_CAPABILITIES*;

inline void WDF_DEVICE_PNP_CAPABILITIES_INIT(PWDF_DEVICE_PNP_CAPABILITIES caps) {
  *caps = {};
  caps->Size = sizeof(WDF_DEVICE_PNP_CAPABILITIES);
  caps->LockSupported = caps->EjectSupported = caps->Removable = caps->DockDevice = caps->UniqueID =
      caps->SilentInstall = caps->SurpriseRemovalOK = caps->HardwareDisabled = caps->NoDisplayInUI = WdfUseDefault;
  caps->Address = 0xFFFFFFFFu;
  caps->UINumber = 0xFFFFFFFFu;
}

// Recorded; the host shows them (wdf/host.h).
void WdfDeviceSetDeviceState(WDFDEVICE device, PWDF_DEVICE_STATE deviceState);
void WdfDeviceSetPnpCapabilities(WDFDEVICE device, PWDF_DEVICE_PNP_CAPABILITIES pnpCapabilities);

// Device properties. The hardware id is a list of zero-terminated UTF-16 strings ending in an empty one.
enum DEVICE_REGISTRY_PROPERTY { DevicePropertyDeviceDescription = 0, DevicePropertyHardwareID = 1 };
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// Copies the property into buffer. STATUS_BUFFER_TOO_SMALL (with *resultLength = the size needed) when it does
// not fit; STATUS_INVALID_PARAMETER_2 for an unknown property.
NTSTATUS WdfDeviceQueryProperty(WDFDEVICE device, DEVICE_REGISTRY_PROPERTY property, ULONG bufferLength,
                                PVOID propertyBuffer, PULONG resultLength);
// A memory object (parent from the attributes, else the device) holding the whole property.
NTSTATUS WdfDeviceAllocAndQueryProperty(WDFDEVICE device, DEVICE_REGISTRY_PROPERTY property, POOL_TYPE poolType,
                                        PWDF_OBJECT_ATTRIBUTES propertyMemoryAttributes, WDFMEMORY* propertyMemory);

enum POWER_ACTION {
  PowerActionNone = 0,
  PowerActionReserved,
  PowerActionSleep,
  PowerActionHibernate,
  PowerActionShutdown,
  PowerActionShutdownReset,
  PowerActionShutdownOff,
  PowerActionWarmEject
};
// The system power action in progress (set by the host; PowerActionNone when the system is not changing state).
POWER_ACTION WdfDeviceGetSystemPowerAction(WDFDEVICE device);

// ---- Power policy ----
enum DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
};
enum WDF_POWER_POLICY_S0_IDLE_CAPABILITIES {
  IdleCapsInvalid = 0,
  IdleCannotWakeFromS0,
  IdleCanWakeFromS0,
  IdleUsbSelectiveSuspend
};
enum WDF_POWER_POLICY_S0_IDLE_USER_CONTROL {
  IdleUserControlInvalid = 0,
  IdleDoNotAllowUserControl,
  IdleAllowUserControl
};
enum WDF_POWER_POLICY_IDLE_TIMEOUT_TYPE {
  DriverManagedIdleTimeout = 0,
  SystemManagedIdleTimeout,
  SystemManagedIdleTimeoutWithHint
};
enum WDF_POWER_POLICY_SX_WAKE_USER_CONTROL {
  WakeUserControlInvalid = 0,
  WakeDoNotAllowUserControl,
  WakeAllowUserControl
};

// IdleTimeout 0 selects the framework's default of 5000 ms.
inline constexpr ULONG IdleTimeoutDefaultValue = 0;
inline constexpr ULONG kWdfDefaultIdleTimeoutMs = 5000;

struct WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS {
  ULONG Size;
  WDF_POWER_POLICY_S0_IDLE_CAPABILITIES IdleCaps;
  DEVICE_POWER_STATE DxState;
  ULONG IdleTimeout;  // ms
  WDF_POWER_POLICY_S0_IDLE_USER_CONTROL UserControlOfIdleSettings;
  WDF_TRI_STATE Enabled;
  WDF_TRI_STATE PowerUpIdleDeviceOnSystemWake;
  WDF_POWER_POLICY_IDLE_TIMEOUT_TYPE IdleTimeoutType;
  WDF_TRI_STATE ExcludeD3Cold;
};
using PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS = WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS*;

inline void WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS settings,
                                                       WDF_POWER_POLICY_S0_IDLE_CAPABILITIES idleCaps) {
  *settings = {};
  settings->Size = sizeof(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS);
  settings->IdleCaps = idleCaps;
  settings->DxState = PowerDeviceMaximum;
  settings->IdleTimeout = IdleTimeoutDefaultValue;
  settings->UserControlOfIdleSettings = IdleAllowUserControl;
  settings->Enabled = WdfUseDefault;
  settings->PowerUpIdleDeviceOnSystemWake = WdfUseDefault;
  settings->IdleTimeoutType = DriverManagedIdleTimeout;
  settings->ExcludeD3Cold = WdfUseDefault;
}

struct WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS {
  ULONG Size;
  DEVICE_POWER_STATE DxState;
  WDF_POWER_POLICY_SX_WAKE_USER_CONTROL UserControlOfWakeSettings;
  WDF_TRI_STATE Enabled;
  BOOLEAN ArmForWakeIfChildrenAreArmedForWake;
  BOOLEAN IndicateChildWakeOnParentWake;
};
using PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS = WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS*;

inline void WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS settings) {
  *settings = {};
  settings->Size = sizeof(WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS);
  settings->DxState = PowerDeviceMaximum;
  settings->UserControlOfWakeSettings = WakeAllowUserControl;
  settings->Enabled = WdfUseDefault;
}

// Idle settings take effect at once: the idle timer (re)starts with the new time-out; IdleUsbSelectiveSuspend and
// IdleCanWakeFromS0 arm remote wake while the device idles in Dx. Enabled = WdfFalse switches idling off.
// STATUS_INVALID_PARAMETER for a wrong Size or IdleCaps.
NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE device, PWDF_DEVICE_POWER_POLICY_IDLE_SETTINGS settings);
// Recorded (system sleep is driven by the host). STATUS_INVALID_PARAMETER for a wrong Size.
NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE device, PWDF_DEVICE_POWER_POLICY_WAKE_SETTINGS settings);

// Takes a stop-idle reference: the device does not idle while one is held, and returns to D0 when it idles.
// waitForD0: blocks until D0 entry and the self-managed I/O restart have run; else STATUS_PENDING when not in D0.
// Fails (no reference taken) when the device is not started or is removed, or when the power-up fails.
NTSTATUS WdfDeviceStopIdle(WDFDEVICE device, BOOLEAN waitForD0);
// Drops one stop-idle reference; the idle timer restarts when none is left.
void WdfDeviceResumeIdle(WDFDEVICE device);

// ---- Memory ----
NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG poolTag, std::size_t bufferSize,
                         WDFMEMORY* memory, PVOID* buffer);
PVOID WdfMemoryGetBuffer(WDFMEMORY memory, std::size_t* bufferSize);
// STATUS_BUFFER_TOO_SMALL when offset + length runs past the memory; STATUS_INVALID_PARAMETER for null buffers.
NTSTATUS WdfMemoryCopyFromBuffer(WDFMEMORY destinationMemory, std::size_t destinationOffset, PVOID buffer,
                                 std::size_t numBytesToCopyFrom);
NTSTATUS WdfMemoryCopyToBuffer(WDFMEMORY sourceMemory, std::size_t sourceOffset, PVOID buffer,
                               std::size_t numBytesToCopyTo);

struct WDFMEMORY_OFFSET {
  std::size_t BufferOffset;
  std::size_t BufferLength;
};
using PWDFMEMORY_OFFSET = WDFMEMORY_OFFSET*;

enum WDF_MEMORY_DESCRIPTOR_TYPE {
  WdfMemoryDescriptorTypeInvalid = 0,
  WdfMemoryDescriptorTypeBuffer,
  WdfMemoryDescriptorTypeMdl,
  WdfMemoryDescriptorTypeHandle
};
struct WDF_MEMORY_DESCRIPTOR {
  WDF_MEMORY_DESCRIPTOR_TYPE Type;
  union {
    struct {
      PVOID Buffer;
      ULONG Length;
    } BufferType;
    struct {
      WDFMEMORY Memory;
      PWDFMEMORY_OFFSET Offsets;
    } HandleType;
  } u;
};
using PWDF_MEMORY_DESCRIPTOR = WDF_MEMORY_DESCRIPTOR*;

inline void WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(PWDF_MEMORY_DESCRIPTOR descriptor, PVOID buffer, ULONG length) {
  *descriptor = {};
  descriptor->Type = WdfMemoryDescriptorTypeBuffer;
  descriptor->u.BufferType.Buffer = buffer;
  descriptor->u.BufferType.Length = length;
}
inline void WDF_MEMORY_DESCRIPTOR_INIT_HANDLE(PWDF_MEMORY_DESCRIPTOR descriptor, WDFMEMORY memory,
                                              PWDFMEMORY_OFFSET offsets) {
  *descriptor = {};
  descriptor->Type = WdfMemoryDescriptorTypeHandle;
  descriptor->u.HandleType.Memory = memory;
  descriptor->u.HandleType.Offsets = offsets;
}

// ---- Queue ----
enum WDF_IO_QUEUE_DISPATCH_TYPE {
  WdfIoQueueDispatchInvalid = 0,
  WdfIoQueueDispatchSequential,
  WdfIoQueueDispatchParallel,
  WdfIoQueueDispatchManual
};

using PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL = void (*)(WDFQUEUE queue, WDFREQUEST request, std::size_t outputBufferLength,
                                                    std::size_t inputBufferLength, ULONG ioControlCode);
using PFN_WDF_IO_QUEUE_IO_STOP = void (*)(WDFQUEUE queue, WDFREQUEST request, ULONG actionFlags);

struct WDF_IO_QUEUE_CONFIG {
  ULONG Size;
  WDF_IO_QUEUE_DISPATCH_TYPE DispatchType;
  WDF_TRI_STATE PowerManaged;
  BOOLEAN AllowZeroLengthRequests;
  BOOLEAN DefaultQueue;
  PFN_WDF_IO_QUEUE_IO_DEVICE_CONTROL EvtIoDeviceControl;
  PFN_WDF_IO_QUEUE_IO_STOP EvtIoStop;
  struct {
    struct {
      ULONG NumberOfPresentedRequests;
    } Parallel;
  } Settings;
};
using PWDF_IO_QUEUE_CONFIG = WDF_IO_QUEUE_CONFIG*;

inline void WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(PWDF_IO_QUEUE_CONFIG config,
                                                   WDF_IO_QUEUE_DISPATCH_TYPE dispatchType) {
  *config = {};
  config->Size = sizeof(WDF_IO_QUEUE_CONFIG);
  config->DispatchType = dispatchType;
  config->PowerManaged = WdfUseDefault;
  config->DefaultQueue = 1;
  if (dispatchType == WdfIoQueueDispatchParallel) config->Settings.Parallel.NumberOfPresentedRequests = 0xFFFFFFFFu;
}

// Only a parallel default queue is served: anything else is STATUS_NOT_IMPLEMENTED; a second default queue is
// STATUS_INVALID_DEVICE_STATE. Zero-length requests are refused with STATUS_INVALID_DEVICE_REQUEST unless allowed.
NTSTATUS WdfIoQueueCreate(WDFDEVICE device, PWDF_IO_QUEUE_CONFIG config, PWDF_OBJECT_ATTRIBUTES queueAttributes,
                          WDFQUEUE* queue);
WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue);

// ---- Requests ----
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010u);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = static_cast<NTSTATUS>(0xC00000F0u);

// Input and output of a METHOD_BUFFERED request are the one system buffer: what the driver writes to the output
// overwrites the input. STATUS_BUFFER_TOO_SMALL when the buffer is empty or shorter than minimumRequiredSize.
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, std::size_t minimumRequiredSize, PVOID* buffer,
                                       std::size_t* length);
NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, std::size_t minimumRequiredSize, PVOID* buffer,
                                        std::size_t* length);

// Completes the request (exactly once: a second completion is reported as a framework violation, wdf/host.h).
// The client sees the status as a Win32 error (wdf::Win32ErrorFromNtStatus) and information as bytes returned.
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);
void WdfRequestComplete(WDFREQUEST request, NTSTATUS status);
NTSTATUS WdfRequestGetStatus(WDFREQUEST request);
WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST request);

using PFN_WDF_REQUEST_CANCEL = void (*)(WDFREQUEST request);
// Marks the request cancelable. STATUS_CANCELLED (request not marked, routine never called) when cancellation was
// already asked for: the driver completes it. The routine runs at most once, on the cancelling thread.
NTSTATUS WdfRequestMarkCancelableEx(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL evtRequestCancel);
// STATUS_CANCELLED when the cancel routine has started (it owns the completion); STATUS_INVALID_DEVICE_STATE when
// the request was not marked cancelable.
NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request);
BOOLEAN WdfRequestIsCanceled(WDFREQUEST request);

// Driver-created requests, sent to an I/O target (a USB target or pipe) by the synchronous transfer calls.
NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES requestAttributes, WDFIOTARGET ioTarget, WDFREQUEST* request);

enum WDF_REQUEST_REUSE_FLAGS { WDF_REQUEST_REUSE_NO_FLAGS = 0, WDF_REQUEST_REUSE_SET_NEW_IRP = 1 };
struct WDF_REQUEST_REUSE_PARAMS {
  ULONG Size;
  ULONG Flags;
  NTSTATUS Status;
  PVOID NewIrp;
};
using PWDF_REQUEST_REUSE_PARAMS = WDF_REQUEST_REUSE_PARAMS*;
inline void WDF_REQUEST_REUSE_PARAMS_INIT(PWDF_REQUEST_REUSE_PARAMS params, ULONG flags, NTSTATUS status) {
  *params = {};
  params->Size = sizeof(WDF_REQUEST_REUSE_PARAMS);
  params->Flags = flags;
  params->Status = status;
}
// Makes a driver-created request ready for the next send. STATUS_INVALID_DEVICE_STATE while it is being sent.
NTSTATUS WdfRequestReuse(WDFREQUEST request, PWDF_REQUEST_REUSE_PARAMS reuseParams);
// Cancels the transfer the request is in (its pipe ends it with STATUS_CANCELLED). FALSE when it is not sent.
BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST request);

enum WDF_REQUEST_SEND_OPTIONS_FLAGS {
  WDF_REQUEST_SEND_OPTION_TIMEOUT = 0x1,
  WDF_REQUEST_SEND_OPTION_SYNCHRONOUS = 0x2,
  WDF_REQUEST_SEND_OPTION_IGNORE_TARGET_STATE = 0x4,
  WDF_REQUEST_SEND_OPTION_SEND_AND_FORGET = 0x8
};
struct WDF_REQUEST_SEND_OPTIONS {
  ULONG Size;
  ULONG Flags;
  LONGLONG Timeout;  // 100 ns units; negative: relative
};
using PWDF_REQUEST_SEND_OPTIONS = WDF_REQUEST_SEND_OPTIONS*;

inline void WDF_REQUEST_SEND_OPTIONS_INIT(PWDF_REQUEST_SEND_OPTIONS options, ULONG flags) {
  *options = {};
  options->Size = sizeof(WDF_REQUEST_SEND_OPTIONS);
  options->Flags = flags;
}
inline void WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(PWDF_REQUEST_SEND_OPTIONS options, LONGLONG timeout) {
  options->Flags |= WDF_REQUEST_SEND_OPTION_TIMEOUT;
  options->Timeout = timeout;
}
constexpr LONGLONG WDF_REL_TIMEOUT_IN_SEC(ULONGLONG seconds) { return static_cast<LONGLONG>(seconds) * -10000000LL; }
constexpr LONGLONG WDF_REL_TIMEOUT_IN_MS(ULONGLONG ms) { return static_cast<LONGLONG>(ms) * -10000LL; }

// ---- I/O targets ----
enum WDF_IO_TARGET_SENT_IO_ACTION {
  WdfIoTargetSentIoUndefined = 0,
  WdfIoTargetCancelSentIo,
  WdfIoTargetWaitForSentIoToComplete,
  WdfIoTargetLeaveSentIoPending
};
// A stopped pipe refuses transfers with STATUS_INVALID_DEVICE_STATE until it is started again.
void WdfIoTargetStop(WDFIOTARGET ioTarget, WDF_IO_TARGET_SENT_IO_ACTION action);
NTSTATUS WdfIoTargetStart(WDFIOTARGET ioTarget);

// ---- USB target ----
enum WDF_USB_PIPE_TYPE {
  WdfUsbPipeTypeInvalid = 0,
  WdfUsbPipeTypeControl,
  WdfUsbPipeTypeIsochronous,
  WdfUsbPipeTypeBulk,
  WdfUsbPipeTypeInterrupt
};

struct WDF_USB_PIPE_INFORMATION {
  ULONG Size;
  ULONG MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  UCHAR SettingIndex;
  WDF_USB_PIPE_TYPE PipeType;
  ULONG MaximumTransferSize;
};
using PWDF_USB_PIPE_INFORMATION = WDF_USB_PIPE_INFORMATION*;
inline void WDF_USB_PIPE_INFORMATION_INIT(PWDF_USB_PIPE_INFORMATION info) {
  *info = {};
  info->Size = sizeof(WDF_USB_PIPE_INFORMATION);
}

inline constexpr ULONG WDF_USB_DEVICE_TRAIT_SELF_POWERED = 0x1;
inline constexpr ULONG WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE = 0x2;
inline constexpr ULONG WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED = 0x4;

struct WDF_USB_DEVICE_INFORMATION {
  ULONG Size;
  struct {
    ULONG USBDI_Version;
    ULONG Supported_USB_Version;
  } UsbdVersionInformation;
  ULONG HcdPortCapabilities;
  ULONG Traits;
};
using PWDF_USB_DEVICE_INFORMATION = WDF_USB_DEVICE_INFORMATION*;
inline void WDF_USB_DEVICE_INFORMATION_INIT(PWDF_USB_DEVICE_INFORMATION info) {
  *info = {};
  info->Size = sizeof(WDF_USB_DEVICE_INFORMATION);
}

// Binds to the USB device model the host attached to this device. STATUS_NO_SUCH_DEVICE without one.
NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE device, PWDF_OBJECT_ATTRIBUTES attributes, WDFUSBDEVICE* usbDevice);
// STATUS_UNSUCCESSFUL when the device does not give its information.
NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE usbDevice, PWDF_USB_DEVICE_INFORMATION information);
UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE usbDevice);
// Null for an index past the last interface.
WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE usbDevice, UCHAR interfaceIndex);
NTSTATUS WdfUsbTargetDeviceResetPortSynchronously(WDFUSBDEVICE usbDevice);
WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE usbDevice);

BYTE WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE usbInterface);
// Null for an index past the last pipe; fills pipeInfo when given.
WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE usbInterface, UCHAR pipeIndex,
                                            PWDF_USB_PIPE_INFORMATION pipeInfo);

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE pipe, PWDF_USB_PIPE_INFORMATION pipeInformation);
WDF_USB_PIPE_TYPE WdfUsbTargetPipeGetType(WDFUSBPIPE pipe);
BOOLEAN WdfUsbTargetPipeIsInEndpoint(WDFUSBPIPE pipe);
BOOLEAN WdfUsbTargetPipeIsOutEndpoint(WDFUSBPIPE pipe);
// Without it, a read whose length is not a whole number of maximum packets fails with STATUS_INVALID_BUFFER_SIZE.
void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE pipe);
WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE pipe);

// Synchronous transfers. request: null or a driver-created request (then WdfRequestCancelSentRequest can end the
// transfer); options: an optional time-out (relative, on the platform clock). Results: success with the byte count,
// STATUS_IO_TIMEOUT, STATUS_CANCELLED, STATUS_NO_SUCH_DEVICE, STATUS_INVALID_DEVICE_STATE (pipe stopped, request
// busy), STATUS_INVALID_PARAMETER (wrong direction or pipe type, bad descriptor).
NTSTATUS WdfUsbTargetPipeReadSynchronously(WDFUSBPIPE pipe, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options,
                                           PWDF_MEMORY_DESCRIPTOR memoryDescriptor, PULONG bytesRead);
NTSTATUS WdfUsbTargetPipeWriteSynchronously(WDFUSBPIPE pipe, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options,
                                            PWDF_MEMORY_DESCRIPTOR memoryDescriptor, PULONG bytesWritten);
NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE pipe, WDFREQUEST request, PWDF_REQUEST_SEND_OPTIONS options);

namespace wdf {
// The Win32 error a client sees for a request completed with this status.
DWORD Win32ErrorFromNtStatus(NTSTATUS status);
}  // namespace wdf
