// Tool, version and secure-connection IOCTLs.
#include <cstring>
#include <vector>

#include "src/kq_drv_log.h"
#include "src/kq_drv_ops.h"
#include "src/kq_drv_state.h"
#include "src/kq_ioctl_handlers.h"
#include "src/kq_sc_cmd.h"
#include "src/kq_secure_certs.h"

namespace {

using namespace kq::winbio;

// memcpy writes in host byte order and puts no alignment requirement on p.
void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// The identifier handlers: output, spi-mutex, controller wake-up, then the operation. A controller that cannot be
// woken gives success with no data.
template <class Operation>
void identifierHandler(WDFREQUEST request, CBiometricDevice* ctx, std::size_t minimum, const char* func,
                       Operation operation) {
  std::size_t length = 0;
  // length receives the output buffer's size, which is passed to the operation. A null buffer ends
  // the handler with nothing more done here.
  uint8_t* out = kq_request_output(request, minimum, &length, func);
  if (!out) return;
  // Stays STATUS_SUCCESS when the wake-up fails, so such a request completes with success and 0
  // bytes.
  NTSTATUS status = STATUS_SUCCESS;
  std::size_t count = 0;
  {
    SpiMutexHold hold;
    if (!NT_SUCCESS(kq_sc_st_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP))) {
      KQ_DRV_ERR(func, "Can't wake up the sc device.");
    } else {
      status = operation(out, length, &count);
    }
  }
  // count is used only on success; a failing operation completes with 0 bytes even if it set
  // count.
  kq_complete_request(request, status, NT_SUCCESS(status) ? count : 0);
}

}  // namespace

void OnGetSensorSize(WDFREQUEST request, CBiometricDevice* ctx) {
  uint8_t* out = kq_request_output(request, 2, nullptr, "OnGetSensorSize");
  if (!out) return;
  out[0] = ctx->sensorWidth;
  out[1] = ctx->sensorHeight;
  kq_complete_request(request, STATUS_SUCCESS, 2);
}

void OnGetVersionInfo(WDFREQUEST request, CBiometricDevice*) {
  uint8_t* out = kq_request_output(request, sizeof(VersionInfoBlock), nullptr, "OnGetVersionInfo");
  if (!out) return;
  // Copies the global block as it stands, with no spi-mutex and no controller exchange.
  std::memcpy(out, &g_versionInfo, sizeof(VersionInfoBlock));
  kq_complete_request(request, STATUS_SUCCESS, sizeof(VersionInfoBlock));
}

void OnGetTestRst(WDFREQUEST request, CBiometricDevice*) {
  // Both handlers only confirm, with a one-byte output they do not write.
  if (kq_request_output(request, 1, nullptr, "OnGetTestRst")) kq_complete_request(request, STATUS_SUCCESS, 1);
}

void OnAppExit(WDFREQUEST request, CBiometricDevice*) {
  if (kq_request_output(request, 1, nullptr, "OnAppExit")) kq_complete_request(request, STATUS_SUCCESS, 1);
}

void OnAppUpdateFw(WDFREQUEST request, CBiometricDevice* ctx) {
  constexpr const char* func = "OnAppUpdateFw";
  DriverLog(2, KQ_DRV_TASK, "[Driver] I '%s' enter.", func);
  std::size_t length = 0;
  const uint8_t* in = kq_request_input(request, kAppUpdateHeader, &length, func);
  if (!in) return;
  NTSTATUS status;
  // Header byte 0 selects bootloader mode or a firmware update. Bytes 1 to 4 hold the data size,
  // little-endian: 0x10 0x00 0x01 0x00 gives 0x00010010, which is 65552.
  const uint8_t kind = in[0];
  const uint32_t size =
      static_cast<uint32_t>(in[1] | (in[2] << 8)) | (static_cast<uint32_t>(in[3] | (in[4] << 8)) << 16);
  // A size of 10 with only 8 data bytes after the header is refused with STATUS_INVALID_PARAMETER.
  if (size > length - kAppUpdateHeader) {
    KQ_DRV_ERR(func, "size %u exceeds the %zu data bytes.", size, length - kAppUpdateHeader);
    WdfRequestCompleteWithInformation(request, STATUS_INVALID_PARAMETER, 0);
    return;
  }
  // The data is copied before the spi-mutex is taken, so the exchange works on its own bytes.
  std::vector<uint8_t> data(in + kAppUpdateHeader, in + kAppUpdateHeader + size);
  {
    SpiMutexHold hold;
    if (kind == kAppUpdateBootLoader) {
      // The bootloader request uses only the first data byte, or 0 when size is 0.
      status = kq_sc_SetupBootLoaderMode(ctx, data.empty() ? 0 : data[0]);
      if (!NT_SUCCESS(status)) KQ_DRV_ERR(func, "enter bootloader mode failed.");
    } else {
      status = kq_sc_FirmwareUpdateByTool(ctx, data.data(), static_cast<uint16_t>(size & 0xFFFF));
    }
  }
  DriverLog(2, KQ_DRV_TASK, "[Driver] I '%s' leave.", func);
  // Four bytes are reported on success; nothing is written into the output here.
  kq_complete_request(request, status, NT_SUCCESS(status) ? 4 : 0);
}

void OnDownloadFw(WDFREQUEST request, CBiometricDevice* ctx) {
  constexpr const char* func = "OnDownloadFw";
  uint8_t* out = kq_request_output(request, 1, nullptr, func);
  if (!out) return;
  uint8_t result = 0;
  {
    SpiMutexHold hold;
    // Interrupts stay off for the wake-up and the onDeviceDied call and are turned on again on
    // every path, still inside the spi-mutex.
    g_driverOps.disableInterrupt();
    if (!NT_SUCCESS(kq_sc_st_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP))) {
      KQ_DRV_ERR(func, "Can't wake up the sc device.");
    } else if (!NT_SUCCESS(g_driverOps.onDeviceDied(ctx))) {
      KQ_DRV_ERR(func, "Download firmware test failed.");
    } else {
      result = 1;
    }
    g_driverOps.enableInterrupt();
  }
  // The request always completes with success; its one byte is 1 only when both the wake-up and
  // onDeviceDied succeeded.
  out[0] = result;
  kq_complete_request(request, STATUS_SUCCESS, 1);
}

void OnGetFPUID(WDFREQUEST request, CBiometricDevice* ctx) {
  constexpr const char* func = "OnGetFPUID";
  identifierHandler(request, ctx, 2, func, [&](uint8_t* out, std::size_t, std::size_t* count) -> NTSTATUS {
    // The output is zeroed before any exchange. A failed wake-up returns success without setting
    // count, so no data is reported.
    out[0] = out[1] = 0;
    if (!NT_SUCCESS(kq_sc_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP))) {
      KQ_DRV_ERR(func, "Can't wake up the FP device.");
      return STATUS_SUCCESS;
    }
    NTSTATUS status = kq_sc_ReadSfr(ctx, 27, &out[0]);
    // The second register is read only when the first read succeeded. The device mode goes back to
    // sensor whether the reads worked or not.
    if (NT_SUCCESS(status)) status = kq_sc_ReadSfr(ctx, 28, &out[1]);
    (void)kq_sc_config_device_mode(ctx, KQ_DEVICE_MODE_SENSOR);
    if (!NT_SUCCESS(status)) {
      KQ_DRV_ERR(func, "kq_sc_ReadSfr failed.");
      return status;
    }
    *count = 2;
    return status;
  });
}

void onGetSCUID(WDFREQUEST request, CBiometricDevice* ctx) {
  identifierHandler(request, ctx, KQ_SC_UID_SIZE, "onGetSCUID",
                    [&](uint8_t* out, std::size_t, std::size_t* count) -> NTSTATUS {
                      const NTSTATUS status = kq_sc_GetSCUID(ctx, out);
                      if (!NT_SUCCESS(status)) KQ_DRV_ERR("onGetSCUID", "kq_sc_GetSCUID failed.");
                      *count = KQ_SC_UID_SIZE;
                      return status;
                    });
}

void onGetUpgradeSTCount(WDFREQUEST request, CBiometricDevice* ctx) {
  identifierHandler(request, ctx, 2, "onGetUpgradeSTCount",
                    [&](uint8_t* out, std::size_t, std::size_t* count) -> NTSTATUS {
                      const NTSTATUS status = kq_sc_GetUpgradeSTCount(ctx, out);
                      if (!NT_SUCCESS(status)) KQ_DRV_ERR("onGetUpgradeSTCount", "onGetUpgradeSTCount failed.");
                      *count = 2;
                      return status;
                    });
}

void onGetMkeysStateFromST(WDFREQUEST request, CBiometricDevice* ctx) {
  identifierHandler(request, ctx, 17, "onGetMkeysStateFromST",
                    [&](uint8_t* out, std::size_t length, std::size_t* count) -> NTSTATUS {
                      // Caps the length for the 16-bit parameter, so a 70000-byte buffer passes
                      // 65535; count still reports the full length.
                      const uint16_t n = static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
                      const NTSTATUS status = kq_sc_GetMkeysStateFromST(ctx, out, n);
                      if (!NT_SUCCESS(status)) KQ_DRV_ERR("onGetMkeysStateFromST", "onGetMkeysStateFromST failed.");
                      *count = length;
                      return status;
                    });
}

void OnScanImage(WDFREQUEST request, CBiometricDevice* ctx) {
  constexpr const char* func = "OnScanImage";
  // Checked under pendingRequestLock. If a capture request is already pending, this scan completes
  // at once with success and no data.
  EnterCriticalSection(&ctx->pendingRequestLock);
  const bool pending = ctx->m_pPendingCaptureDataRequest != nullptr;
  LeaveCriticalSection(&ctx->pendingRequestLock);
  if (pending) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I A request has been pending, directly completed.");
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
    return;
  }
  // The size is width times height; for example 64 by 80 gives 5120, and the output buffer must
  // hold at least that many bytes.
  const std::size_t imageSize = static_cast<std::size_t>(ctx->sensorWidth) * ctx->sensorHeight;
  std::size_t length = 0;
  uint8_t* buffer = kq_request_output(request, imageSize, &length, func);
  if (!buffer) return;
  NTSTATUS status;
  {
    SpiMutexHold hold;
    status = kq_sc_st_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP);
    if (!NT_SUCCESS(status)) {
      KQ_DRV_ERR(func, "Can't wake up the sc device.");
    } else if (status = kq_sc_config_device_mode(ctx, KQ_DEVICE_MODE_SCAN_IMAGE); !NT_SUCCESS(status)) {
      KQ_DRV_ERR(func, "Failed to config scan image mode.");
    } else {
      // A scan that never reports ready is a failure, not an empty success.
      status = STATUS_IO_TIMEOUT;
      // Up to 7 polls with 10 ms before each, about 70 ms in all; a non-zero device status means
      // not ready. The first ready poll reads the image once, and the loop ends whether GetImage
      // succeeds or not.
      for (int poll = 0; poll < 7; ++poll) {
        Sleep(10);
        if (kq_sc_query_device_status(ctx) != 0) continue;
        std::vector<uint8_t> image(imageSize);
        (void)kq_stopwatch(0);
        // The image is read into a local buffer and copied into the request only on success.
        status = kq_sc_GetImage(ctx, image.data(), static_cast<uint16_t>(imageSize));
        if (!NT_SUCCESS(status)) {
          KQ_DRV_ERR(func, "Rscan image fail status = %x.", static_cast<unsigned>(status));
        } else {
          DriverLog(2, KQ_DRV_TASK, "[Driver] I Rescan image time:%4d ms.", static_cast<int>(kq_stopwatch(1)));
          std::memcpy(buffer, image.data(), imageSize);
        }
        break;
      }
      if (status == STATUS_IO_TIMEOUT) KQ_DRV_ERR(func, "failed to scan image.");
    }
  }
  // On success the request reports the output buffer's full length.
  kq_complete_request(request, status, NT_SUCCESS(status) ? length : 0);
}

void OnCleanLevelInterrupt(WDFREQUEST request, CBiometricDevice* ctx) {
  {
    SpiMutexHold hold;
    (void)g_driverOps.cleanLevelInterrupt(ctx);
  }
  // The result of cleanLevelInterrupt is ignored; the request always completes with success and 0
  // bytes.
  WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
}

void OnEnterHlkTest(WDFREQUEST request, CBiometricDevice* ctx) {
  // hlkTest is set before the exchange. The 12-byte reply is read and discarded, and the request
  // completes with success whatever it returned.
  ctx->hlkTest = 1;
  {
    SpiMutexHold hold;
    uint8_t reply[12] = {};
    (void)kq_sc_WriteReadData(ctx, KQ_SC_CMD_MCU_ENROLL_COUNT, nullptr, 0, reply, sizeof reply);
  }
  kq_complete_request(request, STATUS_SUCCESS, 1);
}

void OnExitHlkTest(WDFREQUEST request, CBiometricDevice* ctx) {
  ctx->hlkTest = 0;
  // Idle is resumed only when the idle feature is on.
  if (g_idleFeature) g_driverOps.resumeIdleEx(ctx->device);
  kq_complete_request(request, STATUS_SUCCESS, 1);
}

void onConnectSecure(WDFREQUEST request, CBiometricDevice* ctx) {
  constexpr const char* func = "onConnectSecure";
  // A null capture wake event is treated as no device, and the request completes with
  // STATUS_NO_SUCH_DEVICE.
  if (g_hCaptureWakeEvent == nullptr) {
    KQ_DRV_ERR(func, "no device");
    kq_complete_request(request, STATUS_NO_SUCH_DEVICE, 1);
    return;
  }
  const uint8_t* in = kq_request_input(request, kSecureParamsSize, nullptr, func);
  if (!in) return;
  // The parameters are copied before the shared buffer receives the reply.
  uint8_t params[kSecureParamsSize];
  std::memcpy(params, in, sizeof params);
  NTSTATUS status;
  std::size_t outLength = 0;
  uint8_t* out = kq_request_output(request, kSecureDataSize, &outLength, func);
  if (!out) return;

  // With the idle feature on and no stop-idle reference held, waits up to 20 times 100 ms (about 2
  // s) for g_d0State to reach 0xDA, then 50 ms more. If that never happens, the connection is
  // tried anyway.
  if (g_idleFeature && !g_stopIdleHeld) {
    for (int i = 0; i < 20; ++i) {
      if (g_d0State == 0xDA) {
        Sleep(50);
        DriverLog(2, KQ_DRV_TASK, "[Driver] I D0 has exit");
        break;
      }
      Sleep(100);
    }
  }

  uint16_t flags;
  std::memcpy(&flags, params + kSecureFlags, sizeof flags);
  // Bit 0 of the flags word selects a reconnect; the whole flags word is echoed back in the reply
  // header.
  const bool reconnect = (flags & 1) != 0;
  const char* what = reconnect ? "Reconnecting" : "Connecting";
  {
    SpiMutexHold hold;
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I %s...", what);
    // A reconnect sends and expects kSecureReplyReconnect bytes. A first connect sends
    // kSecureConnectIn bytes and expects kSecureReplyConnect.
    const uint16_t sent = reconnect ? kSecureReplyReconnect : kSecureConnectIn;
    const uint16_t expected = reconnect ? kSecureReplyReconnect : kSecureReplyConnect;
    status = kq_sc_WriteData(reconnect ? KQ_SC_CMD_RECONNECT_SECURE : KQ_SC_CMD_CONNECT_SECURE, params + kSecureInData,
                             sent);
    if (!NT_SUCCESS(status)) {
      DriverLogAll(5, KQ_DRV_TASK, "[Driver] E %s kq_sc_WriteData failed(s:%x).", what, static_cast<unsigned>(status));
    } else {
      uint16_t received = 0;
      // The reply goes straight into the output at kSecureReply. The header and certificate blocks
      // are filled only after both the write and the read succeed.
      status = kq_sc_ReadData(out + kSecureReply, expected, &received, KQ_SC_TIMEOUT_SECURE);
      if (!NT_SUCCESS(status)) {
        DriverLogAll(5, KQ_DRV_TASK, "[Driver] E %s kq_sc_ReadData failed(s:%x).", what, static_cast<unsigned>(status));
      } else {
        // The header holds the total size at offset 0, the value 1 at 4 and the flags at 6, then
        // the model-certificate size and the sizes of both blocks at 8, 12 and 16.
        put32(out + 0, kSecureDataSize);
        put16(out + 4, 1);
        put16(out + 6, flags);
        put32(out + 8, kModelCertificateSize);
        put32(out + 12, kCert1Size);
        put32(out + 16, kCert2Size);
        // These are either the loaded files or the placeholders, 967 and 1114 bytes, copied to
        // their fixed offsets.
        const auto first = kq_secure_cert_block(0);
        const auto second = kq_secure_cert_block(1);
        std::memcpy(out + kSecureCert1, first.data(), first.size());
        std::memcpy(out + kSecureCert2, second.data(), second.size());
      }
    }
  }
  // Idle is resumed only when the idle feature is on and g_recordCount is 0.
  if (g_idleFeature && g_recordCount == 0) g_driverOps.resumeIdleEx(ctx->device);
  kq_complete_request(request, status, NT_SUCCESS(status) ? outLength : 0);
}
