// The command pass-through of the adapters, the raw transfers of the tools, and the adapters' notices.
#include <cstring>

#include "common/kq_ioctl.h"
#include "src/kq_capture.h"
#include "src/kq_drv_log.h"
#include "src/kq_drv_ops.h"
#include "src/kq_drv_state.h"
#include "src/kq_ioctl_handlers.h"
#include "src/kq_power_notify.h"
#include "src/kq_sc_cmd.h"

namespace {

namespace wr = kq::spi_write_read;

// The start of a pass-through request, copied before the shared buffer is overwritten by the reply: time-out,
// head, length, command and the first two payload bytes.
struct FrameHead {
  std::size_t length = 0;  // input bytes
  uint16_t timeout = 0;
  uint8_t head = 0;
  uint8_t command = 0;
  uint8_t sub[2] = {};
};

FrameHead readHead(const uint8_t* in, std::size_t length) {
  FrameHead h;
  h.length = length;
  h.timeout = static_cast<uint16_t>(in[0] | (in[1] << 8));
  h.head = in[wr::kHeadOffset];
  h.command = in[wr::kCommandOffset];
  if (length > 6) h.sub[0] = in[6];
  if (length > 7) h.sub[1] = in[7];
  return h;
}

// The tool's app-test switch: custom sub-command 0x75 with 0x01 (on) or 0x00 (off).
void appTestWatch(uint8_t command, uint8_t sub, uint8_t value) {
  if (command != KQ_SC_CMD_CUSTOM_DATA_WRITE || sub != KQ_SC_CUSTOM_APP_TEST) return;
  if (value == 0x01) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I Enter app test");
    g_appTestMode = 1;
  } else if (value == 0x00) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I Exit app test");
    g_appTestMode = 0;
  }
}

// After a raw transfer: idle again unless an adapter or the tool's test mode keeps the device up.
void rawResumeIdle(CBiometricDevice* ctx) {
  if (g_idleFeature && !g_adapterActive && !g_appTestMode) g_driverOps.resumeIdleEx(ctx->device);
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// The time-out word and the longest frame one transfer carries.
constexpr std::size_t kMaxPassThroughInput = wr::kHeadOffset + 0xFFFF;
// The longest reply wait any command of the system needs (commit enrollment and authenticated identify): a client
// cannot hold the controller, and the capture waiting for it, longer than this times the read attempts. A time-out
// of 0 would be no time-out at all.
constexpr uint16_t kMaxReplySeconds = 2;
uint32_t replySeconds(uint16_t requested) {
  return requested < 1 ? 1u : requested > kMaxReplySeconds ? kMaxReplySeconds : requested;
}

// The frame's length field counts the command and the payload: it must agree with the bytes sent, or the
// controller reads a frame other than the one the caller meant.
bool frameLengthAgrees(const uint8_t* in, std::size_t length) {
  const std::size_t field = static_cast<std::size_t>(in[wr::kLengthOffset] << 8 | in[wr::kLengthOffset + 1]);
  return field + wr::kRequestOverhead - 1 == length;
}

}  // namespace

void onUsbBulkWriteRead(WDFREQUEST request, CBiometricDevice* ctx) {
  constexpr const char* func = "onUsbBulkWriteRead";
  std::size_t inLength = 0;
  uint8_t* in = kq_request_input(request, wr::kRequestOverhead, &inLength, func);
  if (!in) return;
  NTSTATUS status;
  const FrameHead h = readHead(in, inLength);

  // Everything the exchange needs is checked before a byte goes to the controller: a frame sent whose reply is
  // never read would answer the next exchange instead.
  void* outBuffer = nullptr;
  std::size_t outLength = 0;
  const NTSTATUS outStatus = WdfRequestRetrieveOutputBuffer(request, wr::kReplyOverhead, &outBuffer, &outLength);
  NTSTATUS refusal = STATUS_SUCCESS;
  if (!NT_SUCCESS(outStatus)) {
    KQ_DRV_ERR(func, "WdfRequestRetrieveOutputBuffer failed(s:%x, len:%d).", static_cast<unsigned>(outStatus),
               static_cast<int>(outLength));
    refusal = outStatus;
  } else if (outLength - wr::kReplyOverhead > KQ_MAX_REPLY_DATA) {
    KQ_DRV_ERR(func, "reply of %zu bytes exceeds %u.", outLength - wr::kReplyOverhead,
               static_cast<unsigned>(KQ_MAX_REPLY_DATA));
    refusal = STATUS_INVALID_BUFFER_SIZE;
  } else if (inLength > kMaxPassThroughInput) {
    KQ_DRV_ERR(func, "request of %zu bytes exceeds %zu.", inLength, kMaxPassThroughInput);
    refusal = STATUS_INVALID_BUFFER_SIZE;
  } else if (!frameLengthAgrees(in, inLength)) {
    KQ_DRV_ERR(func, "frame length field disagrees with the %zu bytes sent.", inLength - wr::kHeadOffset);
    refusal = STATUS_INVALID_PARAMETER;
  }
  if (!NT_SUCCESS(refusal)) {
    WdfRequestCompleteWithInformation(request, refusal, 0);
    return;
  }
  appTestWatch(h.command, h.sub[0], h.sub[1]);

  std::size_t count = 0;
  bool exchanged = false;
  {
    ClientLinkHold hold(ctx);
    status = g_driverOps.bulkWrite(in + wr::kHeadOffset, static_cast<uint16_t>(inLength - wr::kHeadOffset));
    if (!NT_SUCCESS(status)) {
      KQ_DRV_ERR(func, "BulkWrite failed.");
    } else {
      auto* out = static_cast<uint8_t*>(outBuffer);
      const auto expected = static_cast<uint16_t>(outLength - wr::kReplyOverhead);
      std::memset(out, 0, outLength);
      uint16_t received = 0;
      NTSTATUS read = kq_sc_ReadData(out + wr::kDataOffset, expected, &received, replySeconds(h.timeout));
      // A reply of another length answers some other request: it is no data of this one.
      if (NT_SUCCESS(read) && received != expected) {
        KQ_DRV_ERR(func, "reply of %u bytes where %u were asked for.", static_cast<unsigned>(received),
                   static_cast<unsigned>(expected));
        std::memset(out, 0, outLength);
        read = STATUS_DEVICE_PROTOCOL_ERROR;
      }
      if (!NT_SUCCESS(read)) put32(out + wr::kStatusOffset, wr::kStatusFailed);
      exchanged = NT_SUCCESS(read);
      const bool identify = h.command == KQ_SC_CMD_IDENTIFY || h.command == KQ_SC_CMD_IDENTIFY_AUTHENTICATED;
      if (h.length > 6 && h.head == KQ_FRAME_HEAD && identify && read == STATUS_INTERNAL_ERROR) {
        ctx->identifyFailures = static_cast<uint8_t>(ctx->identifyFailures + 1);
        if (ctx->identifyFailures >= 3) {
          DriverLogAll(3, KQ_DRV_TASK, "[Driver] I Identify failure three times");
          (void)kq_sc_AntiMistouch(ctx, true);
        }
      }
      count = outLength;
    }
  }

  if (h.length > 6 && h.command == KQ_SC_CMD_COMMIT_ENROLLMENT) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I commit template");
    // Only a commit the controller confirmed adds a record.
    if (exchanged) g_recordCount = static_cast<uint8_t>(g_recordCount + 1);
    g_statusQueryCount = 0;
    ctx->matchSuccess = 0;
    {
      SpiMutexHold hold;
      (void)kq_sc_AntiMistouch(ctx, false);
    }
    (void)g_driverOps.disableRemoteWake(ctx->device);
    g_driverOps.resumeIdleEx(ctx->device);
  }
  if (g_idleFeature && !g_adapterActive && !g_appTestMode && h.length > 6 && h.head == KQ_FRAME_HEAD &&
      h.command != KQ_SC_CMD_ENROLL_MAX_TEMPLATES && h.command != KQ_SC_CMD_MCU_ENROLL_COUNT)
    g_driverOps.resumeIdleEx(ctx->device);
  kq_complete_request(request, status, NT_SUCCESS(status) ? count : 0);
}

void onSPIWrite(WDFREQUEST request, CBiometricDevice* ctx) {
  constexpr const char* func = "onSPIWrite";
  std::size_t length = 0;
  uint8_t* in = kq_request_input(request, 1, &length, func);
  if (!in) return;
  if (length >= 7) appTestWatch(in[3], in[4], in[5]);
  NTSTATUS status;
  {
    // Between exchanges only: a raw transfer inside another client's exchange would take its reply.
    ClientLinkHold hold(ctx);
    status = g_driverOps.bulkWrite(in, static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length));
  }
  // A failed raw write is the caller's to know.
  if (!NT_SUCCESS(status)) KQ_DRV_ERR(func, "BulkWrite failed.");
  rawResumeIdle(ctx);
  kq_complete_request(request, status, NT_SUCCESS(status) ? length : 0);
}

void onSPIRead(WDFREQUEST request, CBiometricDevice* ctx) {
  constexpr const char* func = "onSPIRead";
  std::size_t length = 0;
  uint8_t* buffer = kq_request_output(request, 1, &length, func);
  if (!buffer) return;
  std::memset(buffer, 0, length);
  const uint16_t size = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
  NTSTATUS status;
  {
    ClientLinkHold hold(ctx);
    status = g_driverOps.bulkRead(buffer, size, 1);
  }
  if (!NT_SUCCESS(status)) KQ_DRV_ERR(func, "BulkRead failed.");
  rawResumeIdle(ctx);
  kq_complete_request(request, status, NT_SUCCESS(status) ? size : 0);
}

void OnSensorActive(WDFREQUEST request, CBiometricDevice* ctx) {
  g_adapterActive = 1;
  g_statusQueryCount = 0;
  g_requestCancelled = 0;
  g_usbFailCount = 0;
  g_recordCount = 10;
  void* buffer = nullptr;
  std::size_t length = 0;
  const NTSTATUS status = WdfRequestRetrieveInputBuffer(request, 1, &buffer, &length);
  if (NT_SUCCESS(status)) {
    g_recordCount = *static_cast<uint8_t*>(buffer);
    DriverLog(2, KQ_DRV_TASK, "[Driver] I record size: 0x%x", static_cast<unsigned>(g_recordCount));
  } else {
    KQ_DRV_ERR("OnSensorActive", "WdfRequestRetrieveInputBuffer failed 0x%x\n", static_cast<unsigned>(status));
  }
  const bool locked = IsConsoleSessionLocked(ctx);
  if (g_displayOn && !locked) {
    SpiMutexHold hold;
    (void)kq_sc_AntiMistouch(ctx, true);
    (void)kq_sc_Enter_FDT_Down_Mode(ctx);
  }
  if (g_recordCount == 0) {
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I database records empty , sync mcu!");
    SpiMutexHold hold;
    (void)kq_sc_WriteReadData(ctx, KQ_SC_CMD_DEL_ALL_FINGERS, nullptr, 0, nullptr, 0);
  }
  {
    SpiMutexHold hold;
    uint8_t count = 255;
    (void)kq_sc_WriteReadData(ctx, KQ_SC_CMD_MCU_ENROLL_COUNT, nullptr, 0, &count, 1);
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I module fp template count: %d", count);
  }
  g_lastPowerAction = 0;
  if (g_recordCount == 0 && locked) g_driverOps.resumeIdleEx(ctx->device);
  kq_complete_request(request, STATUS_SUCCESS, 1);
}

void OnSensorDeactive(WDFREQUEST request, CBiometricDevice* ctx) {
  NTSTATUS status = STATUS_SUCCESS;
  if (g_hCaptureWakeEvent != nullptr) {
    g_adapterActive = 0;
    g_statusQueryCount = 0;
    g_lastPowerAction = 0;
    ctx->matchSuccess = 0;
    g_adapterDeactivated = 1;
    EnterCriticalSection(&ctx->threadObjectLock);
    if (ctx->captureWorker != nullptr) {
      for (int i = 0; i < 500 && !ctx->captureThreadDone; ++i) Sleep(10);
      ThreadMain* worker = ctx->captureWorker;
      ctx->captureWorker = nullptr;
      delete worker;  // wakes the thread before joining it
    }
    LeaveCriticalSection(&ctx->threadObjectLock);
    if (g_idleFeature) {
      (void)g_driverOps.disableRemoteWake(ctx->device);
      g_driverOps.resumeIdleWithPolicySetting(ctx);
    }
  } else {
    KQ_DRV_ERR("OnSensorDeactive", "no device");
    status = STATUS_NO_SUCH_DEVICE;
  }
  ctx->previousPurpose = 0;
  kq_complete_request(request, status, 1);
}

void OnAdapterAlgMatchSuccess(WDFREQUEST request, CBiometricDevice* ctx) {
  DriverLog(2, KQ_DRV_TASK, "[Driver] I Match success!!!");
  ctx->matchSuccess = 1;
  kq_complete_request(request, STATUS_SUCCESS, 1);
}

void OnAdapterAlgMatch3Fail(WDFREQUEST request, CBiometricDevice*) { kq_complete_request(request, STATUS_SUCCESS, 1); }
