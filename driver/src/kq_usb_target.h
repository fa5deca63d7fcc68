// The USB target of the reader: the framework USB device with its bulk IN and bulk OUT pipes, one reusable
// request for every transfer, the power policy for selective suspend and remote wake, and the recovery after
// repeated transfer failures. ScUsbWRObj puts the controller link (kq_sc_link.h) on top of it: it is the transport
// the command layer gets from kq_sc_SetInterface.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/windows.h"
#include "src/kq_sc_link.h"
#include "wdf/wdf.h"

// The transfer-time stop-idle: called before every bulk transfer with g_idleDevice, it powers the device up when it
// has left D0. The idle control installs vx_feature_iocontrol_StopIdleEx here; until then (and with null) a
// transfer goes out as the device is.
using KqTransferStopIdleFn = void (*)(WDFDEVICE device);
void kq_usb_set_transfer_stop_idle(KqTransferStopIdleFn fn);

class UsbTarget : public ScBulkPipe {
 public:
  UsbTarget();
  virtual ~UsbTarget();
  UsbTarget(const UsbTarget&) = delete;
  UsbTarget& operator=(const UsbTarget&) = delete;

  // Creates the target, finds the two bulk pipes, reads the device traits (arming selective suspend when the
  // device can wake remotely) and creates the transfer request.
  NTSTATUS Init(WDFDEVICE device);
  NTSTATUS UsbTargetCreat(WDFDEVICE device);
  NTSTATUS ResourceCreat();
  void ResourceRelease();
  // Deletes the request and the target once the transfer in progress has ended (it is cancelled); later
  // transfers fail with STATUS_NO_SUCH_DEVICE until a later Init creates them again.
  void Deinit();

  // Reads from the IN pipe (a buffer of whole maximum packets) and copies the first size bytes to buffer.
  NTSTATUS BulkRead(uint8_t* buffer, uint16_t size, uint32_t seconds) override;
  // Writes length bytes to the OUT pipe, 1 s time-out.
  NTSTATUS BulkWrite(const uint8_t* buffer, uint16_t length) override;

  // Selective suspend with remote wake, and plain idle without wake; each acts only when the other was last.
  NTSTATUS SetPowerPolicy(WDFDEVICE device);
  NTSTATUS DisableRemoteWake(WDFDEVICE device);
  // Stops and resets both pipes and the port, then starts the pipes again (nothing once the target is released).
  void ErrorRecover();

  // Observation (tests and tools).
  WDFUSBDEVICE usbDevice() const { return m_UsbDevice; }
  WDFUSBPIPE inputPipe() const { return m_UsbInputPipe; }
  WDFUSBPIPE outputPipe() const { return m_UsbOutputPipe; }
  WDFUSBPIPE interruptPipe() const { return m_UsbInterruptPipe; }
  ULONG inputMaxPacket() const { return m_InputMaxPacket; }
  ULONG traits() const { return m_Traits; }

 private:
  // Runs the transfer-time stop-idle with g_inTransferStopIdle set around it.
  static void transferStopIdle();
  // The transfer-time stop-idle, then, under the lock, the checks of the target, the reuse of the request and
  // one synchronous transfer of the memory object (a read on the IN pipe, else a write on the OUT pipe) with a
  // relative time-out. *sent tells whether the transfer went to the pipe (false: refused or reuse failed, logged
  // with func).
  NTSTATUS transfer(bool in, WDFMEMORY memory, uint32_t seconds, const char* func, bool* sent);
  void recoverLocked();

  WDFUSBDEVICE m_UsbDevice = nullptr;
  WDFUSBPIPE m_UsbInputPipe = nullptr;
  WDFUSBPIPE m_UsbOutputPipe = nullptr;
  WDFUSBPIPE m_UsbInterruptPipe = nullptr;
  ULONG m_InputMaxPacket = 0;
  ULONG m_Traits = 0;
  WDFREQUEST m_pUsbRequest = nullptr;
  // Guards the handles above and every transfer on them.
  CRITICAL_SECTION m_Lock;
  bool m_Released = false;               // under m_Lock: Deinit ran, no Init since
  std::atomic<bool> m_Releasing{false};  // Deinit waits for the transfer in progress
};

// The USB target with the command layer's transport on it.
class ScUsbWRObj : public UsbTarget, public ScWRInterface {
 public:
  NTSTATUS ProtoclWriteData(uint8_t cmd, const uint8_t* payload, uint16_t length) override {
    return kq_link_write_frame(*this, cmd, payload, length);
  }
  NTSTATUS ProtoclReadData(uint8_t* buffer, uint16_t expected, uint16_t* outLength, uint32_t seconds) override {
    return kq_link_read_frame(*this, buffer, expected, outLength, seconds);
  }
  // Prepared bytes as they are, without retries.
  NTSTATUS BulkWrite(const uint8_t* buffer, uint16_t length) override { return UsbTarget::BulkWrite(buffer, length); }
};

// The driver-wide instance, built at load.
extern ScUsbWRObj g_scUsbWRObj;
