// The USB target: pipes, transfers, power policy and recovery.
#include "src/kq_usb_target.h"

#include <cstring>

#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"

ScUsbWRObj g_scUsbWRObj;

namespace {

// The hook each transfer calls before sending; while it is null, no call is made. It is atomic so
// it can be set without a lock while other threads run transfers.
std::atomic<KqTransferStopIdleFn> g_transferStopIdle{nullptr};

constexpr NTSTATUS kUnexpected = static_cast<NTSTATUS>(0x8000FFFFu);  // E_UNEXPECTED
// Init accepts only an interface with exactly this many configured pipes.
constexpr uint16_t kPipeCount = 2;
constexpr uint32_t kWriteTimeoutSeconds = 1;
// A pause after a write finds the device gone, before the error goes back to the caller.
constexpr DWORD kGonePauseMs = 50;
// The idle-time hints used by SetPowerPolicy and DisableRemoteWake when g_idleFeature is on.
constexpr ULONG kSelectiveSuspendIdleMs = 100;
constexpr ULONG kPlainIdleMs = 50;

const char* yesNo(ULONG traits, ULONG bit) { return (traits & bit) != 0 ? "true" : "false"; }

// A framework memory object deleted when it goes out of scope.
struct Memory {
  // Stays null until create succeeds, so the destructor deletes only an object that was created,
  // including on every early return of BulkRead and BulkWrite.
  WDFMEMORY handle = nullptr;
  void* buffer = nullptr;
  NTSTATUS create(std::size_t size) {
    return WdfMemoryCreate(WDF_NO_OBJECT_ATTRIBUTES, NonPagedPoolNx, 0, size, &handle, &buffer);
  }
  ~Memory() {
    if (handle != nullptr) WdfObjectDelete(handle);
  }
};

// The idle settings both power policies start from.
void idleSettings(WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS& idle, WDF_POWER_POLICY_S0_IDLE_CAPABILITIES caps,
                  ULONG timeoutMs) {
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, caps);
  // The time-out and the system-managed type are changed only when g_idleFeature is non-zero;
  // otherwise the INIT defaults stand. User control is allowed in both cases.
  if (g_idleFeature != 0) {
    idle.IdleTimeout = timeoutMs;
    idle.IdleTimeoutType = SystemManagedIdleTimeoutWithHint;
  }
  idle.UserControlOfIdleSettings = IdleAllowUserControl;
}

}  // namespace

void kq_usb_set_transfer_stop_idle(KqTransferStopIdleFn fn) { g_transferStopIdle = fn; }

UsbTarget::UsbTarget() { InitializeCriticalSection(&m_Lock); }

UsbTarget::~UsbTarget() { DeleteCriticalSection(&m_Lock); }

NTSTATUS UsbTarget::UsbTargetCreat(WDFDEVICE device) {
  // A repeated call keeps the existing target; only after ResourceRelease clears it is a new one
  // created.
  if (m_UsbDevice != nullptr) return STATUS_SUCCESS;
  const NTSTATUS status = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &m_UsbDevice);
  if (!NT_SUCCESS(status)) {
    m_UsbDevice = nullptr;
    KQ_DRV_ERR("UsbTarget::UsbTargetCreat", "WdfUsbTargetDeviceCreate(..) = '%x' failed.",
               static_cast<unsigned>(status));
  }
  return status;
}

NTSTATUS UsbTarget::ResourceCreat() {
  // Needs m_UsbDevice, so it runs after UsbTargetCreat. This one request object is reused by every
  // transfer.
  if (m_pUsbRequest != nullptr) return STATUS_SUCCESS;
  const NTSTATUS status =
      WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetDeviceGetIoTarget(m_UsbDevice), &m_pUsbRequest);
  if (!NT_SUCCESS(status)) {
    m_pUsbRequest = nullptr;
    KQ_DRV_ERR("UsbTarget::ResourceCreat", "WdfRequestCreate(..) = '%x' failed.", static_cast<unsigned>(status));
  }
  return status;
}

NTSTATUS UsbTarget::Init(WDFDEVICE device) {
  constexpr const char* kFunc = "UsbTarget::Init";
  NTSTATUS status = UsbTargetCreat(device);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(kFunc, "UsbTargetObj creat failed.");
    return status;
  }
  DriverLog(2, KQ_DRV_TASK, "[Driver] I Found %d interfaces.",
            static_cast<int>(WdfUsbTargetDeviceGetNumInterfaces(m_UsbDevice)));

  WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(m_UsbDevice, 0);
  if (usbInterface == nullptr) {
    KQ_DRV_ERR(kFunc, "WdfUsbTargetDeviceGetInterface(..) = '%x' failed.", static_cast<unsigned>(GetLastError()));
    return STATUS_UNSUCCESSFUL;
  }
  const BYTE pipes = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
  // Because there must be exactly two pipes, and both bulk in and bulk out are required further
  // down, Init succeeds only for a bulk-in and bulk-out pair.
  if (pipes != kPipeCount) {
    KQ_DRV_ERR(kFunc, "Has %d endpoints, expected %d.", static_cast<int>(pipes), static_cast<int>(kPipeCount));
    return kUnexpected;
  }

  // Cleared first, so pipes from an earlier Init never survive a failed search.
  m_UsbInputPipe = m_UsbOutputPipe = m_UsbInterruptPipe = nullptr;
  for (UCHAR index = 0; index < kPipeCount; ++index) {
    WDF_USB_PIPE_INFORMATION info;
    WDF_USB_PIPE_INFORMATION_INIT(&info);
    WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, index, &info);
    if (pipe == nullptr) continue;
    if (info.PipeType == WdfUsbPipeTypeInterrupt) {
      m_UsbInterruptPipe = pipe;
      WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
    } else if (info.PipeType == WdfUsbPipeTypeBulk && WdfUsbTargetPipeIsInEndpoint(pipe)) {
      m_UsbInputPipe = pipe;
      WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
      // BulkRead rounds every read up to whole packets of this size.
      m_InputMaxPacket = info.MaximumPacketSize;
    } else if (info.PipeType == WdfUsbPipeTypeBulk && WdfUsbTargetPipeIsOutEndpoint(pipe)) {
      m_UsbOutputPipe = pipe;
    }
  }
  if (m_UsbInputPipe == nullptr || m_UsbOutputPipe == nullptr) {
    KQ_DRV_ERR_TEXT(kFunc, "Input or output pipe not found.");
    return kUnexpected;
  }

  WDF_USB_DEVICE_INFORMATION information;
  WDF_USB_DEVICE_INFORMATION_INIT(&information);
  m_Traits = 0;
  // When the information cannot be retrieved, m_Traits stays 0, no power policy is set, and Init
  // carries on.
  if (NT_SUCCESS(WdfUsbTargetDeviceRetrieveInformation(m_UsbDevice, &information))) {
    const ULONG traits = information.Traits;
    DriverLog(2, KQ_DRV_TASK, "[Driver] I DeviceInfo.Traits   : 0x%x.", static_cast<unsigned>(traits));
    DriverLog(2, KQ_DRV_TASK, "[Driver] I IsDeviceHighSpeed   : %s", yesNo(traits, WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED));
    DriverLog(2, KQ_DRV_TASK, "[Driver] I IsDeviceSelfPowered : %s", yesNo(traits, WDF_USB_DEVICE_TRAIT_SELF_POWERED));
    DriverLog(2, KQ_DRV_TASK, "[Driver] I IsDeviceRemoteWakeable: %s\n",
              yesNo(traits, WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE));
    m_Traits = traits;
    // The power policy is set only for remote-wake-capable devices, and its failure fails Init.
    if ((traits & WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE) != 0) {
      status = SetPowerPolicy(device);
      if (!NT_SUCCESS(status)) {
        KQ_DRV_ERR(kFunc, "SetPowerPolicy(..) = '%x' failed.", static_cast<unsigned>(status));
        return status;
      }
    }
  }

  status = ResourceCreat();
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(kFunc, "ResourceCreat failed.");
    return status;
  }
  // m_Released is cleared under m_Lock as the last step, so transfers are accepted only once the
  // request exists.
  EnterCriticalSection(&m_Lock);
  m_Released = false;
  LeaveCriticalSection(&m_Lock);
  return STATUS_SUCCESS;
}

void UsbTarget::ResourceRelease() {
  // The request is deleted before the USB device it targets.
  if (m_pUsbRequest != nullptr) WdfObjectDelete(m_pUsbRequest);
  m_pUsbRequest = nullptr;
  if (m_UsbDevice != nullptr) WdfObjectDelete(m_UsbDevice);
  m_UsbDevice = nullptr;
  m_UsbInputPipe = m_UsbOutputPipe = m_UsbInterruptPipe = nullptr;
  m_InputMaxPacket = 0;
  m_Traits = 0;
}

// A transfer holds m_Lock from its pointer checks to its end, so the target goes only between transfers: the one in
// progress is cancelled (it may have been sent just after a cancel, so the cancel is repeated until the lock is
// free), and every later transfer finds the target released and fails with STATUS_NO_SUCH_DEVICE.
void UsbTarget::Deinit() {
  // Set before the lock loop, so transfers that enter from now on see it and fail with
  // STATUS_NO_SUCH_DEVICE instead of sending.
  m_Releasing = true;
  while (!TryEnterCriticalSection(&m_Lock)) {
    if (m_pUsbRequest != nullptr) WdfRequestCancelSentRequest(m_pUsbRequest);
    Sleep(1);
  }
  m_Released = true;
  ResourceRelease();
  m_Releasing = false;
  LeaveCriticalSection(&m_Lock);
}

void UsbTarget::transferStopIdle() {
  // Marks the hook's run in g_inTransferStopIdle and passes it the device held in g_idleDevice.
  g_inTransferStopIdle = 1;
  if (KqTransferStopIdleFn fn = g_transferStopIdle.load()) fn(static_cast<WDFDEVICE>(g_idleDevice.load()));
  g_inTransferStopIdle = 0;
}

NTSTATUS UsbTarget::transfer(bool in, WDFMEMORY memory, uint32_t seconds, const char* func, bool* sent) {
  *sent = false;
  // Runs before m_Lock is taken, so powering the device up never holds the lock.
  transferStopIdle();
  WDF_MEMORY_DESCRIPTOR descriptor;
  WDF_MEMORY_DESCRIPTOR_INIT_HANDLE(&descriptor, memory, nullptr);
  WDF_REQUEST_SEND_OPTIONS options;
  WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
  WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_SEC(seconds));
  ULONG bytes = 0;
  EnterCriticalSection(&m_Lock);
  const WDFUSBPIPE pipe = in ? m_UsbInputPipe : m_UsbOutputPipe;
  NTSTATUS status = STATUS_SUCCESS;
  // Checked under the lock: a target that is released or being released gives
  // STATUS_NO_SUCH_DEVICE, a missing pipe or request gives STATUS_INVALID_DEVICE_STATE, and in
  // both cases sent stays false.
  if (m_Released || m_Releasing || pipe == nullptr || m_pUsbRequest == nullptr) {
    KQ_DRV_ERR_TEXT(func, "pointer is NULL");
    status = m_Released || m_Releasing ? STATUS_NO_SUCH_DEVICE : STATUS_INVALID_DEVICE_STATE;
    LeaveCriticalSection(&m_Lock);
    return status;
  }
  WDF_REQUEST_REUSE_PARAMS params;
  WDF_REQUEST_REUSE_PARAMS_INIT(&params, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
  // The single request must be reused before each send; if the reuse fails, the function returns
  // with sent still false.
  status = WdfRequestReuse(m_pUsbRequest, &params);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(func, "WdfRequestReuse(m_pUsbRequest, ..) = '%x' failed.", static_cast<unsigned>(status));
  } else {
    // sent becomes true even when the send itself fails, so the callers run their error handling.
    status = in ? WdfUsbTargetPipeReadSynchronously(pipe, m_pUsbRequest, &options, &descriptor, &bytes)
                : WdfUsbTargetPipeWriteSynchronously(pipe, m_pUsbRequest, &options, &descriptor, &bytes);
    *sent = true;
  }
  LeaveCriticalSection(&m_Lock);
  return status;
}

NTSTATUS UsbTarget::BulkRead(uint8_t* buffer, uint16_t size, uint32_t seconds) {
  constexpr const char* kFunc = "UsbTarget::BulkRead";
  // Whole maximum packets, so that a short last packet never runs past the buffer.
  const ULONG maxPacket = m_InputMaxPacket;
  // A zero maximum packet size is treated as 1, which means no rounding.
  const std::size_t packet = maxPacket != 0 ? maxPacket : 1;
  // Rounds up to whole packets: 100 bytes with 64-byte packets gives 128, and 64 stays 64.
  const std::size_t rounded = (static_cast<std::size_t>(size) + packet - 1) / packet * packet;
  Memory memory;
  // A zero-size read still allocates one packet.
  NTSTATUS status = memory.create(rounded != 0 ? rounded : packet);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(kFunc, "WdfMemoryCreate(..) = '%x' failed.", static_cast<unsigned>(status));
    return status;
  }
  bool sent = false;
  status = transfer(true, memory.handle, seconds, kFunc, &sent);
  // When nothing was sent, there is no recovery, no log and no activity tick; the status from
  // transfer is returned as it is.
  if (!sent) return status;
  if (!NT_SUCCESS(status)) {
    if (status == STATUS_NO_SUCH_DEVICE)
      DriverLogAll(5, KQ_DRV_TASK, "[Driver] E WdfUsbTargetPipeReadSynchronously(..) = '%x' failed.",
                   static_cast<unsigned>(status));
    // Recovery runs only when kq_usb_transfer_done returns true for the failure; on success its
    // result is ignored.
    if (kq_usb_transfer_done(status)) ErrorRecover();
    KQ_DRV_ERR(kFunc, "WdfUsbTargetPipeReadSynchronously(..) = '%x' failed.", static_cast<unsigned>(status));
  } else {
    kq_usb_transfer_done(status);
    // Only size bytes are copied; the extra bytes of the rounded buffer are dropped.
    if (buffer != nullptr && size != 0) std::memcpy(buffer, memory.buffer, size);
  }
  // The tick and the arming follow every read that was sent, failed or not, so the monitor's 10 s
  // count starts from the last read.
  g_usbActivityTick = GetTickCount();
  g_monitorArmed = 1;
  return status;
}

NTSTATUS UsbTarget::BulkWrite(const uint8_t* buffer, uint16_t length) {
  constexpr const char* kFunc = "UsbTarget::BulkWrite";
  // Disarmed at the start of each write, so the monitor does not give idle back between a request
  // frame and the read of its reply.
  g_monitorArmed = 0;
  Memory memory;
  NTSTATUS status = memory.create(length);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(kFunc, "WdfMemoryCreate(..) = '%x' failed.", static_cast<unsigned>(status));
    return status;
  }
  status = WdfMemoryCopyFromBuffer(memory.handle, 0, const_cast<uint8_t*>(buffer), length);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(kFunc, "WdfMemoryCopyFromBuffer(..) = '%x' failed.", static_cast<unsigned>(status));
    return status;
  }

  bool sent = false;
  status = transfer(false, memory.handle, kWriteTimeoutSeconds, kFunc, &sent);
  if (!sent) return status;

  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(kFunc, "WdfUsbTargetPipeWriteSynchronously(..) = '%x' failed.", static_cast<unsigned>(status));
    if (status == STATUS_NO_SUCH_DEVICE) {
      DriverLogAll(5, KQ_DRV_TASK, "[Driver] E WdfUsbTargetPipeWriteSynchronously(..) = '%x' failed.",
                   static_cast<unsigned>(status));
      // The frame's command and first payload byte (0 where the bytes are shorter than a frame).
      DriverLogAll(5, KQ_DRV_TASK, "[Driver] E cmd: 0x%x 0x%x", length > 3 ? buffer[3] : 0, length > 4 ? buffer[4] : 0);
    }
    if (kq_usb_transfer_done(status)) ErrorRecover();
    // The pause happens after recovery, and only for a device that is gone.
    if (status == STATUS_NO_SUCH_DEVICE) Sleep(kGonePauseMs);
  } else {
    kq_usb_transfer_done(status);
  }
  return status;
}

NTSTATUS UsbTarget::SetPowerPolicy(WDFDEVICE device) {
  constexpr const char* kFunc = "UsbTarget::SetPowerPolicy";
  // g_powerPolicySet turns repeated calls into no-ops until DisableRemoteWake clears it.
  if (g_powerPolicySet != 0) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I ###SetPowerPolicy has set");
    return STATUS_SUCCESS;
  }
  DriverLog(2, KQ_DRV_TASK, "[Driver] I ###SetPowerPolicy");
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
  // USB selective suspend, with the 100 ms hint applied only when the idle feature is on.
  idleSettings(idle, IdleUsbSelectiveSuspend, kSelectiveSuspendIdleMs);
  NTSTATUS status = WdfDeviceAssignS0IdleSettings(device, &idle);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(kFunc, "WdfDeviceSetPowerPolicyS0IdlePolicy(..) = '%x' failed.", static_cast<unsigned>(status));
    return status;
  }
  WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS wake;
  WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(&wake);
  // Wake from system sleep is set with user control forbidden.
  wake.UserControlOfWakeSettings = WakeDoNotAllowUserControl;
  status = WdfDeviceAssignSxWakeSettings(device, &wake);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR(kFunc, "WdfDeviceAssignSxWakeSettings(..) = '%x' failed.", static_cast<unsigned>(status));
    return status;
  }
  g_powerPolicySet = 1;
  return STATUS_SUCCESS;
}

NTSTATUS UsbTarget::DisableRemoteWake(WDFDEVICE device) {
  // With no policy set there is nothing to undo.
  if (g_powerPolicySet == 0) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I ###DisableRemoteWake has set");
    return STATUS_SUCCESS;
  }
  DriverLog(2, KQ_DRV_TASK, "[Driver] I ###DisableRemoteWake");
  // Set before the assignment, so it stays set even when the assignment fails.
  g_skipRestartCheck = 1;
  WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
  idleSettings(idle, IdleCannotWakeFromS0, kPlainIdleMs);
  // The device can no longer wake itself from idle and idles to D3. Clearing g_powerPolicySet
  // afterwards lets SetPowerPolicy apply the wake policy again later.
  idle.DxState = PowerDeviceD3;
  const NTSTATUS status = WdfDeviceAssignS0IdleSettings(device, &idle);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR("UsbTarget::DisableRemoteWake", "WdfDeviceSetPowerPolicyS0IdlePolicy(..) = '%x' failed.",
               static_cast<unsigned>(status));
    return status;
  }
  g_powerPolicySet = 0;
  return STATUS_SUCCESS;
}

void UsbTarget::ErrorRecover() {
  DriverLog(2, KQ_DRV_TASK, "[Driver] I usb error recover");
  // Takes m_Lock here, so ErrorRecover runs only after the failed transfer has left the lock, as
  // BulkRead and BulkWrite ensure.
  EnterCriticalSection(&m_Lock);
  recoverLocked();
  LeaveCriticalSection(&m_Lock);
}

void UsbTarget::recoverLocked() {
  // A target that is released or being released is left to Deinit.
  if (m_Released || m_Releasing) return;
  if (m_pUsbRequest != nullptr) WdfRequestCancelSentRequest(m_pUsbRequest);
  if (m_UsbInputPipe == nullptr || m_UsbOutputPipe == nullptr) return;
  WDFIOTARGET in = WdfUsbTargetPipeGetIoTarget(m_UsbInputPipe);
  WDFIOTARGET out = WdfUsbTargetPipeGetIoTarget(m_UsbOutputPipe);
  // Both targets are stopped with their sent I/O cancelled before the resets. Pipe and port reset
  // failures are only logged as warnings and do not stop the sequence.
  WdfIoTargetStop(in, WdfIoTargetCancelSentIo);
  WdfIoTargetStop(out, WdfIoTargetCancelSentIo);
  NTSTATUS status = WdfUsbTargetPipeResetSynchronously(m_UsbInputPipe, WDF_NO_HANDLE, WDF_NO_SEND_OPTIONS);
  if (!NT_SUCCESS(status))
    DriverLog(4, KQ_DRV_TASK, "[Driver] W WdfUsbTargetPipeResetSynchronously(m_UsbInputPipe, ..) = '%x' failed.",
              static_cast<unsigned>(status));
  status = WdfUsbTargetPipeResetSynchronously(m_UsbOutputPipe, WDF_NO_HANDLE, WDF_NO_SEND_OPTIONS);
  if (!NT_SUCCESS(status))
    DriverLog(4, KQ_DRV_TASK, "[Driver] W WdfUsbTargetPipeResetSynchronously(m_UsbOutputPipe, ..) = '%x' failed.",
              static_cast<unsigned>(status));
  status = WdfUsbTargetDeviceResetPortSynchronously(m_UsbDevice);
  if (!NT_SUCCESS(status))
    DriverLog(4, KQ_DRV_TASK, "[Driver] W WdfUsbTargetDeviceResetPortSynchronously(..) = '%x' failed.",
              static_cast<unsigned>(status));
  // The output target is started again only when the input target starts.
  if (NT_SUCCESS(WdfIoTargetStart(in))) (void)WdfIoTargetStart(out);
}
