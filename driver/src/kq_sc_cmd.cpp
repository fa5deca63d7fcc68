// Controller command layer.
#include "src/kq_sc_cmd.h"

#include <cstring>

#include "src/kq_drv_log.h"
#include "src/kq_drv_state.h"

namespace {

// Failure texts of an exchange.
constexpr const char* kWriteCmdFail = "kq_sc_write_cmd fail.";
constexpr const char* kWriteDataFail = "kq_sc_WriteData fail.";
constexpr const char* kReadDataFail = "kq_sc_ReadData fail.";
constexpr const char* kReadStFail = "kq_sc_read_st fail.";
constexpr const char* kReadInfoFail = "kq_sc_read_app_info_directly fail.";
constexpr const char* kWriteInfoFail = "kq_sc_write_app_info fail.";

// One exchange of a command function: request, then reply. The write's failure is returned (with writeFail
// logged) unless writeFail is null, in which case only the read decides.
struct Exchange {
  const char* func;       // qualified name for the error lines
  const char* writeFail;  // null: the write's status is not looked at
  const char* readFail;
};

NTSTATUS exchange(const Exchange& x, uint8_t cmd, const uint8_t* payload, uint16_t length, uint8_t* reply,
                  uint16_t expected, uint16_t* outLength, uint32_t seconds) {
  DriverLog(0, KQ_DRV_TASK, "[Driver] V '%s' enter.", x.func);
  NTSTATUS status = kq_sc_WriteData(cmd, payload, length);
  if (!NT_SUCCESS(status) && x.writeFail != nullptr) {
    KQ_DRV_ERR_TEXT(x.func, x.writeFail);
    return status;
  }
  uint16_t received = 0;
  status = kq_sc_ReadData(reply, expected, outLength != nullptr ? outLength : &received, seconds);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(x.func, x.readFail);
    return status;
  }
  DriverLog(0, KQ_DRV_TASK, "[Driver] V '%s' leave.", x.func);
  return status;
}

// Exchange without reply data.
NTSTATUS command(const Exchange& x, uint8_t cmd, const uint8_t* payload, uint16_t length,
                 uint32_t seconds = KQ_SC_TIMEOUT) {
  return exchange(x, cmd, payload, length, nullptr, 0, nullptr, seconds);
}

// Exchange without reply data, then a pause of ms milliseconds whatever the result.
NTSTATUS commandThenPause(const Exchange& x, uint8_t cmd, const uint8_t* payload, uint16_t length, DWORD ms) {
  const NTSTATUS status = command(x, cmd, payload, length);
  Sleep(ms);
  return status;
}

// Writes a register after keeping the value in the shadow record.
NTSTATUS writeRegister(CBiometricDevice* ctx, uint8_t& shadow, uint8_t reg, uint8_t value) {
  shadow = value;
  return kq_sc_WriteInfo(ctx, reg, value);
}

// Version text: the reply read into a zeroed 128-byte buffer, kept to at most 127 bytes and terminated. With
// checkRead false the read's status is ignored (an empty text when no reply came).
NTSTATUS readVersionText(const char* func, uint8_t cmd, char* text, bool checkRead) {
  uint8_t reply[KQ_SC_TEXT_SIZE] = {};
  uint16_t received = 0;
  const Exchange x{func, kWriteCmdFail, kReadDataFail};
  NTSTATUS status;
  if (checkRead) {
    status = exchange(x, cmd, nullptr, 0, reply, KQ_SC_TEXT_SIZE, &received, KQ_SC_TIMEOUT);
    if (!NT_SUCCESS(status)) return status;
  } else {
    status = kq_sc_WriteData(cmd, nullptr, 0);
    if (!NT_SUCCESS(status)) {
      KQ_DRV_ERR_TEXT(func, kWriteCmdFail);
      return status;
    }
    (void)kq_sc_ReadData(reply, KQ_SC_TEXT_SIZE, &received, KQ_SC_TIMEOUT);
    status = STATUS_SUCCESS;
  }
  const std::size_t kept = received < KQ_SC_TEXT_SIZE - 1 ? received : KQ_SC_TEXT_SIZE - 1;
  std::memcpy(text, reply, kept);
  text[kept] = '\0';
  return status;
}

// Reads a sensor register; a failure is logged with the read-info text.
NTSTATUS readRegister(CBiometricDevice* ctx, const char* func, uint8_t reg, uint8_t* buffer, uint8_t length) {
  const NTSTATUS status = kq_sc_ReadInfo_directly(ctx, reg, buffer, length);
  if (!NT_SUCCESS(status)) KQ_DRV_ERR_TEXT(func, kReadInfoFail);
  return status;
}

// The finger register read: a latch the driver had not seen yet gets the next number; no finger, and none is seen.
void fingerRead(uint8_t value) {
  if (value == 0) {
    g_touchSeen = 0;
  } else if (g_touchSeen == 0) {
    if (++g_driverState.touchLatchesNumbered == 0) ++g_driverState.touchLatchesNumbered;
    g_touchSeen = g_driverState.touchLatchesNumbered;
  }
}

// The controller let go of the latched touch (0x78, or its image state was read).
void touchDropped() {
  g_scRegs.finger = 0;
  g_touchSeen = 0;
}

const char* deviceModeName(int mode) {
  switch (mode) {
    case KQ_DEVICE_MODE_POA: return "KQ_DEVICE_MODE_POA";
    case KQ_DEVICE_MODE_SCAN_IMAGE: return "KQ_DEVICE_MODE_SCAN_IMAGE";
    case KQ_DEVICE_MODE_GESTURE: return "KQ_DEVICE_MODE_GESTURE";
    default: return "KQ_DEVICE_MODE_SENSOR";
  }
}

}  // namespace

// ---- Transport ----

void kq_sc_SetInterface(ScWRInterface* transport) { g_driverState.scInterface = transport; }

NTSTATUS kq_sc_WriteData(uint8_t cmd, const uint8_t* payload, uint16_t length) {
  ScWRInterface* transport = g_driverState.scInterface;
  if (transport == nullptr) {
    KQ_DRV_ERR_TEXT("kq_sc_WriteData", "A required pointer is null.");
    return KQ_STATUS_NO_TRANSPORT;
  }
  return transport->ProtoclWriteData(cmd, payload, length);
}

NTSTATUS kq_sc_ReadData(uint8_t* buffer, uint16_t expected, uint16_t* outLength, uint32_t seconds) {
  ScWRInterface* transport = g_driverState.scInterface;
  if (transport == nullptr) {
    KQ_DRV_ERR_TEXT("kq_sc_ReadData", "A required pointer is null.");
    return KQ_STATUS_NO_TRANSPORT;
  }
  return transport->ProtoclReadData(buffer, expected, outLength, seconds);
}

NTSTATUS kq_sc_DataWrite(const uint8_t* buffer, uint16_t length) {
  ScWRInterface* transport = g_driverState.scInterface;
  if (transport == nullptr) {
    KQ_DRV_ERR_TEXT("kq_sc_DataWrite", "A required pointer is null.");
    return KQ_STATUS_NO_TRANSPORT;
  }
  return transport->BulkWrite(buffer, length);
}

NTSTATUS kq_sc_DataWriteRetried(const uint8_t* buffer, uint16_t length, const char* what) {
  constexpr int kRetries = 3;
  NTSTATUS status = kq_sc_DataWrite(buffer, length);
  for (int attempt = 1; !NT_SUCCESS(status) && attempt <= kRetries; ++attempt) {
    DriverLog(4, KQ_DRV_TASK, "[Driver] W '%s' failed(%x), try again (%d/%d).", what, static_cast<unsigned>(status),
              attempt, kRetries);
    status = kq_sc_DataWrite(buffer, length);
  }
  return status;
}

NTSTATUS kq_sc_LeaveBootLoaderAfter(CBiometricDevice* ctx, const char* func, NTSTATUS failure) {
  const NTSTATUS status = kq_sc_SetupBootLoaderMode(ctx, 0);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(func, "exit bootloader mode failed.");
    return status;
  }
  return failure;
}

// ---- Plain commands ----

NTSTATUS kq_sc_WriteReadData(CBiometricDevice*, uint8_t cmd, const uint8_t* payload, uint16_t length, uint8_t* reply,
                             uint16_t replyLength) {
  const Exchange x{"CBiometricDevice::kq_sc_WriteReadData", kWriteDataFail, kReadDataFail};
  return exchange(x, cmd, payload, length, reply, replyLength, nullptr, KQ_SC_TIMEOUT);
}

NTSTATUS kq_sc_CustomDataWrite(CBiometricDevice*, const uint8_t* bytes, uint16_t length, uint32_t seconds) {
  const Exchange x{"CBiometricDevice::kq_sc_CustomDataWrite", kWriteDataFail, kReadStFail};
  return command(x, KQ_SC_CMD_CUSTOM_DATA_WRITE, bytes, length, seconds);
}

NTSTATUS kq_sc_ClearTouch(CBiometricDevice* ctx) {
  const uint8_t sub[] = {KQ_SC_CUSTOM_CLEAR_TOUCH};
  const NTSTATUS status = kq_sc_CustomDataWrite(ctx, sub, sizeof sub, KQ_SC_TIMEOUT);
  if (NT_SUCCESS(status)) touchDropped();
  return status;
}

NTSTATUS kq_sc_Sensor_Initial(CBiometricDevice*) {
  DriverLog(2, KQ_DRV_TASK, "[Driver] I reset sensor");
  const uint8_t sub[] = {KQ_SC_CUSTOM_RESET_SENSOR};
  const Exchange x{"CBiometricDevice::kq_sc_Sensor_Initial", nullptr, kReadStFail};
  return commandThenPause(x, KQ_SC_CMD_CUSTOM_DATA_WRITE, sub, sizeof sub, 100);
}

NTSTATUS kq_sc_Enter_FDT_Down_Mode(CBiometricDevice*) {
  DriverLog(2, KQ_DRV_TASK, "[Driver] I Enter fdt mode");
  const uint8_t sub[] = {KQ_SC_CUSTOM_SET_MODE, KQ_SC_CUSTOM_MODE_FDT};
  const Exchange x{"CBiometricDevice::kq_sc_Enter_FDT_Down_Mode", nullptr, kReadStFail};
  return command(x, KQ_SC_CMD_CUSTOM_DATA_WRITE, sub, sizeof sub);
}

NTSTATUS kq_sc_AntiMistouch(CBiometricDevice*, bool on) {
  const uint8_t payload[] = {0x01, 0x01, static_cast<uint8_t>(on ? 0 : 1)};
  uint8_t reply[1] = {};
  const Exchange x{"CBiometricDevice::kq_sc_AntiMistouch", nullptr, kReadDataFail};
  const NTSTATUS status =
      exchange(x, KQ_SC_CMD_ANTI_MISTOUCH, payload, sizeof payload, reply, sizeof reply, nullptr, KQ_SC_TIMEOUT);
  Sleep(1);
  return status;
}

NTSTATUS kq_sc_CmdEnrollDiscard(CBiometricDevice*) {
  const Exchange x{"CBiometricDevice::kq_sc_CmdEnrollDiscard", kWriteCmdFail, kReadStFail};
  return command(x, KQ_SC_CMD_ENROLL_CANCEL, nullptr, 0);
}

NTSTATUS kq_sc_SetupBootLoaderMode(CBiometricDevice*, uint8_t mode) {
  const uint8_t payload[] = {mode};
  const Exchange x{"CBiometricDevice::kq_sc_SetupBootLoaderMode", nullptr, kReadStFail};
  return commandThenPause(x, KQ_SC_CMD_SETUP_BOOTLOADER, payload, sizeof payload, 300);
}

NTSTATUS kq_sc_GetSCFirmwareVersion(CBiometricDevice*) {
  char text[KQ_SC_TEXT_SIZE] = {};  // the slot is handed out whole: NUL-padded, no stack bytes
  const NTSTATUS status =
      readVersionText("CBiometricDevice::kq_sc_GetSCFirmwareVersion", KQ_SC_CMD_GET_SC_FW_VERSION, text, true);
  if (!NT_SUCCESS(status)) return status;
  std::memcpy(g_versionInfo.mcuVersion, text, sizeof text);
  DriverLogAll(3, KQ_DRV_TASK, "[Driver] I MCU fw version: %s", g_versionInfo.mcuVersion);
  return status;
}

NTSTATUS kq_sc_GetAlgVersion(CBiometricDevice*, char* text) {
  return readVersionText("CBiometricDevice::kq_sc_GetAlgVersion", KQ_SC_CMD_GET_ALG_VERSION, text, false);
}

NTSTATUS kq_sc_GetFPFirmwareVersion(CBiometricDevice*, char* text) {
  return readVersionText("CBiometricDevice::kq_sc_GetFPFirmwareVersion", KQ_SC_CMD_GET_FP_FW_VERSION, text, false);
}

NTSTATUS kq_sc_GetSCUID(CBiometricDevice*, uint8_t* uid) {
  const Exchange x{"CBiometricDevice::kq_sc_GetSCUID", kWriteCmdFail, kReadDataFail};
  uint16_t received = 0;
  const NTSTATUS status = exchange(x, KQ_SC_CMD_GET_SC_UID, nullptr, 0, uid, KQ_SC_UID_SIZE, &received, KQ_SC_TIMEOUT);
  if (!NT_SUCCESS(status)) return status;
  return received == KQ_SC_UID_SIZE ? status : STATUS_INTERNAL_ERROR;
}

NTSTATUS kq_sc_GetUpgradeSTCount(CBiometricDevice*, uint8_t* count) {
  const Exchange x{"CBiometricDevice::kq_sc_GetUpgradeSTCount", kWriteCmdFail, kReadDataFail};
  return exchange(x, KQ_SC_CMD_GET_UPGRADE_ST_COUNT, nullptr, 0, count, 2, nullptr, KQ_SC_TIMEOUT);
}

NTSTATUS kq_sc_GetMkeysStateFromST(CBiometricDevice*, uint8_t* buffer, uint16_t length) {
  const Exchange x{"CBiometricDevice::kq_sc_GetMkeysStateFromST", kWriteCmdFail, kReadDataFail};
  return exchange(x, KQ_SC_CMD_GET_MKEYS_STATE, nullptr, 0, buffer, length, nullptr, KQ_SC_TIMEOUT);
}

NTSTATUS kq_sc_GetImageStateFromDev(CBiometricDevice*, uint8_t* buffer, uint16_t length) {
  const Exchange x{"CBiometricDevice::kq_sc_GetImageStateFromDev", kWriteCmdFail, kReadDataFail};
  const NTSTATUS status = exchange(x, KQ_SC_CMD_GET_IMAGE_STATE, nullptr, 0, buffer, length, nullptr, KQ_SC_TIMEOUT);
  // The controller lets go of the touch whose image state it gave.
  if (NT_SUCCESS(status)) touchDropped();
  return status;
}

NTSTATUS kq_sc_ReadInfo_directly(CBiometricDevice*, uint8_t reg, uint8_t* buffer, uint8_t length) {
  constexpr const char* func = "CBiometricDevice::kq_sc_ReadInfo_directly";
  const uint8_t payload[] = {reg, length};
  NTSTATUS status = STATUS_SUCCESS;
  for (int attempt = 0; attempt < 3; ++attempt) {
    status = kq_sc_WriteData(KQ_SC_CMD_READ_INFO, payload, sizeof payload);
    if (status != STATUS_SUCCESS) {
      KQ_DRV_ERR(func, "kq_sc_WriteData fail.");
      continue;
    }
    uint16_t received = 0;
    status = kq_sc_ReadData(buffer, length, &received, KQ_SC_TIMEOUT);
    if (status == STATUS_SUCCESS) break;
    KQ_DRV_ERR(func, "kq_sc_ReadData fail.");
  }
  return status;
}

NTSTATUS kq_sc_WriteInfo(CBiometricDevice*, uint8_t reg, uint8_t value) {
  const uint8_t payload[] = {reg, 0x01, value};
  const Exchange x{"CBiometricDevice::kq_sc_WriteInfo", kWriteDataFail, kReadStFail};
  return command(x, KQ_SC_CMD_WRITE_INFO, payload, sizeof payload);
}

NTSTATUS kq_sc_ReadSfr(CBiometricDevice*, uint8_t address, uint8_t* value) {
  const uint8_t payload[] = {address};
  const Exchange x{"CBiometricDevice::kq_sc_ReadSfr", kWriteDataFail, kReadDataFail};
  return exchange(x, KQ_SC_CMD_READ_SFR, payload, sizeof payload, value, 1, nullptr, KQ_SC_TIMEOUT);
}

NTSTATUS kq_sc_ReadSram(CBiometricDevice*, uint16_t address, uint8_t* buffer, uint16_t length) {
  const uint8_t payload[] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address & 0xFF),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
  const Exchange x{"CBiometricDevice::kq_sc_ReadSram", kWriteDataFail, kReadDataFail};
  return exchange(x, KQ_SC_CMD_READ_SRAM, payload, sizeof payload, buffer, length, nullptr, KQ_SC_TIMEOUT_SRAM);
}

NTSTATUS kq_sc_GetImage(CBiometricDevice* ctx, uint8_t* buffer, uint16_t length) {
  constexpr const char* func = "CBiometricDevice::kq_sc_GetImage";
  if (!g_fpModuleReady) {
    DriverLog(4, KQ_DRV_TASK, "[Driver] W FP module is not ready.");
    return KQ_STATUS_DEVICE_NOT_READY;
  }
  if (buffer == nullptr) {
    KQ_DRV_ERR_TEXT(func, "A required pointer is null.");
    return KQ_STATUS_NO_TRANSPORT;
  }
  const uint32_t imageBytes = static_cast<uint32_t>(ctx->sensorWidth) * ctx->sensorHeight;
  if (length < imageBytes) {
    DriverLog(4, KQ_DRV_TASK, "[Driver] W The buf is not enough.");
    return STATUS_INVALID_BUFFER_SIZE;
  }
  return kq_sc_ReadSram(ctx, KQ_SC_SRAM_IMAGE, buffer, static_cast<uint16_t>(imageBytes));
}

NTSTATUS kq_sc_FirmwareUpdateByTool(CBiometricDevice* ctx, const uint8_t* data, uint16_t length) {
  constexpr const char* func = "CBiometricDevice::kq_sc_FirmwareUpdateByTool";
  NTSTATUS status = kq_sc_DataWriteRetried(data, length, "kq_sc_DataWrite(cmd_para, ParaSize)");
  if (!NT_SUCCESS(status)) return kq_sc_LeaveBootLoaderAfter(ctx, func, status);

  uint16_t received = 0;
  status = kq_sc_ReadData(nullptr, 0, &received, KQ_SC_TIMEOUT);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(func, kReadStFail);
    return kq_sc_LeaveBootLoaderAfter(ctx, func, status);
  }
  Sleep(100);
  return STATUS_SUCCESS;
}

// ---- Controller and sensor state ----

int kq_sc_query_st_status() {
  uint8_t reply[2] = {};
  uint16_t received = 0;
  const NTSTATUS status = kq_sc_WriteData(KQ_SC_CMD_QUERY_ST_STATUS, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT("kq_sc_query_st_status", kWriteCmdFail);
    return status;
  }
  (void)kq_sc_ReadData(reply, sizeof reply, &received, KQ_SC_TIMEOUT);
  if (reply[0] == KQ_SC_AWAKE[0] && reply[1] == KQ_SC_AWAKE[1]) return 0;
  DriverLog(4, KQ_DRV_TASK, "[Driver] W STM is busy now or sleeping.");
  return 1;
}

NTSTATUS kq_sc_st_config_power_mode(CBiometricDevice*, int mode) {
  constexpr const char* func = "CBiometricDevice::kq_sc_st_config_power_mode";
  if (mode != KQ_POWER_MODE_WAKEUP) {
    DriverLog(4, KQ_DRV_TASK, "[Driver] W unknown power mode.");
    return STATUS_SUCCESS;
  }
  int state = kq_sc_query_st_status();
  for (int query = 0; state != 0 && query < 10; ++query) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I Wake up the stm device...");
    state = kq_sc_query_st_status();
  }
  if (state == 0) return STATUS_SUCCESS;
  if (state == 1) {
    KQ_DRV_ERR(func, "can't wake up the sc device.");
    KQ_DRV_ERR_TEXT(func, "The sc device is currently busy.");
    return KQ_STATUS_DEVICE_BUSY;
  }
  return state;  // the last query could not be sent
}

int kq_sc_query_device_status(CBiometricDevice* ctx) {
  const NTSTATUS status =
      readRegister(ctx, "CBiometricDevice::kq_sc_query_device_status", KQ_SC_REG_STATUS, g_scRegs.status, 2);
  if (!NT_SUCCESS(status)) return status;
  return g_scRegs.status[0] == KQ_SC_STATUS_READY[0] && g_scRegs.status[1] == KQ_SC_STATUS_READY[1] ? 0 : 1;
}

int kq_sc_query_finger_status(CBiometricDevice* ctx) {
  const NTSTATUS status =
      readRegister(ctx, "CBiometricDevice::kq_sc_query_finger_status", KQ_SC_REG_FINGER, &g_scRegs.finger, 1);
  if (!NT_SUCCESS(status)) return status;
  fingerRead(g_scRegs.finger);
  return g_scRegs.finger != 0 ? 1 : 0;
}

NTSTATUS kq_sc_check_alive_perfect(CBiometricDevice* ctx) {
  const NTSTATUS status =
      readRegister(ctx, "CBiometricDevice::kq_sc_check_alive_perfect", KQ_SC_REG_ALIVE, &g_scRegs.marker, 1);
  if (!NT_SUCCESS(status)) return status;
  return g_scRegs.marker == KQ_SC_ALIVE_MARKER ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR;
}

NTSTATUS kq_sc_check_health(CBiometricDevice* ctx, uint8_t* woke) {
  constexpr const char* func = "CBiometricDevice::kq_sc_check_health";
  DriverLog(2, KQ_DRV_TASK, "[Driver] I Health checking...");
  *woke = 0;
  NTSTATUS result = kq_sc_check_alive_perfect(ctx);
  if (result == STATUS_INTERNAL_ERROR) {
    for (int pass = 0; pass < 3; ++pass) {
      const NTSTATUS wake = kq_sc_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP);
      if (wake == KQ_STATUS_DEVICE_BUSY) {
        result = STATUS_INTERNAL_ERROR;
        continue;
      }
      if (!NT_SUCCESS(wake)) {
        Sleep(10);
        result = wake;
        continue;
      }
      *woke = 1;
      uint8_t chip[2] = {};
      (void)kq_sc_ReadInfo_directly(ctx, KQ_SC_REG_CHIP_CHECK, chip, sizeof chip);
      const unsigned chipCheck = (static_cast<unsigned>(chip[0]) << 8) | chip[1];
      if (chipCheck != KQ_SC_CHIP_CHECK) {
        KQ_DRV_ERR(func, "The ChipID(%x) is not correct.", chipCheck);
        result = STATUS_INTERNAL_ERROR;
        continue;
      }
      result = kq_sc_check_alive_perfect(ctx);
      if (result == STATUS_INTERNAL_ERROR) {
        DriverLogAll(3, KQ_DRV_TASK, "[Driver] I device is reset.");
        NTSTATUS status = writeRegister(ctx, g_scRegs.statusWritten, KQ_SC_REG_STATUS, 1);
        if (NT_SUCCESS(status))
          status = writeRegister(ctx, g_scRegs.markerWritten, KQ_SC_REG_ALIVE, KQ_SC_ALIVE_MARKER);
        if (!NT_SUCCESS(status)) KQ_DRV_ERR_TEXT(func, kWriteInfoFail);
        return status;
      }
      if (NT_SUCCESS(result)) break;
    }
  }
  if (result == STATUS_INTERNAL_ERROR) {
    DriverLog(4, KQ_DRV_TASK, "[Driver] W device is dead.");
  } else if (!NT_SUCCESS(result)) {
    KQ_DRV_ERR(func, "A communication error may have occurred.");
  }
  return result;
}

NTSTATUS kq_sc_check_parameters(CBiometricDevice* ctx) {
  constexpr const char* func = "CBiometricDevice::kq_sc_check_parameters";
  NTSTATUS status = readRegister(ctx, func, KQ_SC_REG_WIDTH, &g_scRegs.width, 1);
  if (NT_SUCCESS(status)) status = readRegister(ctx, func, KQ_SC_REG_HEIGHT, &g_scRegs.height, 1);
  uint8_t chip[2] = {};
  if (NT_SUCCESS(status)) status = readRegister(ctx, func, KQ_SC_REG_CHIP_ID, chip, sizeof chip);
  if (!NT_SUCCESS(status)) return status;
  std::memcpy(&ctx->chipId, chip, sizeof chip);

  // The reported size becomes the sensor size only once it has passed the checks.
  const int width = g_scRegs.width;
  const int height = g_scRegs.height;
  if (width == 0 || height == 0) {
    KQ_DRV_ERR(func, "wrong resolution %d x %d.", width, height);
    return STATUS_INTERNAL_ERROR;
  }
  if (width > KQ_SC_MAX_SIDE || height > KQ_SC_MAX_SIDE) {
    KQ_DRV_ERR(func, "sensor resolution exceed %d x %d.", width, height);
    return STATUS_INTERNAL_ERROR;
  }
  ctx->sensorWidth = static_cast<uint8_t>(width);
  ctx->sensorHeight = static_cast<uint8_t>(height);
  ctx->imageSize = static_cast<uint16_t>(width * height);

  char algorithm[KQ_SC_TEXT_SIZE];
  char firmware[KQ_SC_TEXT_SIZE];
  (void)kq_sc_GetAlgVersion(ctx, algorithm);
  (void)kq_sc_GetFPFirmwareVersion(ctx, firmware);
  DriverLog(2, KQ_DRV_TASK, "[Driver] I sensor resolution\t\t: %d x %d.", width, height);
  DriverLogAll(3, KQ_DRV_TASK, "[Driver] I sensor chipID\t\t\t\t\t: 0x%x", ctx->chipId);
  DriverLogAll(3, KQ_DRV_TASK, "[Driver] I algorithm version\t\t: %s", algorithm);
  DriverLogAll(3, KQ_DRV_TASK, "[Driver] I sensor fw version\t\t: %s", firmware);
  return STATUS_SUCCESS;
}

NTSTATUS kq_sc_fp_chip_init(CBiometricDevice* ctx) {
  constexpr const char* func = "CBiometricDevice::kq_sc_fp_chip_init";
  DriverLog(2, KQ_DRV_TASK, "[Driver] I checking for FP firmware...");
  NTSTATUS status = kq_sc_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(func, "Wake up fail.");
    return status;
  }
  status = kq_sc_check_parameters(ctx);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(func, "kq_sc_check_parameters error.");
    return status;
  }
  status = writeRegister(ctx, g_scRegs.statusWritten, KQ_SC_REG_STATUS, 1);
  if (NT_SUCCESS(status)) status = writeRegister(ctx, g_scRegs.markerWritten, KQ_SC_REG_ALIVE, KQ_SC_ALIVE_MARKER);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(func, kWriteInfoFail);
    return status;
  }
  status = kq_sc_config_device_mode(ctx, KQ_DEVICE_MODE_SENSOR);
  if (!NT_SUCCESS(status)) {
    KQ_DRV_ERR_TEXT(func, "config_device_mode idle fail.");
    return status;
  }
  return STATUS_SUCCESS;
}

// ---- Power and device modes ----

NTSTATUS kq_sc_init_poa_mode(CBiometricDevice* ctx) {
  const uint8_t sub[] = {KQ_SC_CUSTOM_SET_MODE, KQ_SC_CUSTOM_MODE_FDT};
  (void)kq_sc_CustomDataWrite(ctx, sub, sizeof sub, KQ_SC_TIMEOUT);
  return STATUS_SUCCESS;
}

NTSTATUS kq_sc_init_sleep_mode(CBiometricDevice* ctx) {
  const uint8_t sub[] = {KQ_SC_CUSTOM_SET_MODE, KQ_SC_CUSTOM_MODE_SLEEP};
  (void)kq_sc_CustomDataWrite(ctx, sub, sizeof sub, KQ_SC_TIMEOUT);
  return STATUS_SUCCESS;
}

namespace {

// Wakes the sensor: up to 10 passes of two wake sub-commands, each pass ending with a status read.
NTSTATUS wakeSensor(CBiometricDevice* ctx) {
  constexpr const char* func = "CBiometricDevice::kq_sc_config_power_mode";
  if (kq_sc_query_device_status(ctx) == 0) return STATUS_SUCCESS;
  const uint8_t wake[] = {KQ_SC_CUSTOM_WAKE};
  for (int pass = 0; pass < 10; ++pass) {
    for (DWORD pause : {5u, 10u}) {
      const NTSTATUS status = kq_sc_CustomDataWrite(ctx, wake, sizeof wake, KQ_SC_TIMEOUT);
      if (!NT_SUCCESS(status)) {
        KQ_DRV_ERR_TEXT(func, "kq_sc_CustomDataWrite fail.");
        return status;
      }
      Sleep(pause);
    }
    if (kq_sc_query_device_status(ctx) == 0) return STATUS_SUCCESS;
  }
  KQ_DRV_ERR(func, "can't wake up the device.");
  KQ_DRV_ERR_TEXT(func, "The device is currently busy.");
  return KQ_STATUS_DEVICE_BUSY;
}

}  // namespace

NTSTATUS kq_sc_config_power_mode(CBiometricDevice* ctx, int mode) {
  constexpr const char* func = "CBiometricDevice::kq_sc_config_power_mode";
  switch (mode) {
    case KQ_POWER_MODE_WAKEUP: return wakeSensor(ctx);
    case KQ_POWER_MODE_SLEEP: return kq_sc_init_sleep_mode(ctx);
    case KQ_POWER_MODE_REG84: {
      const NTSTATUS status = writeRegister(ctx, g_scRegs.reg84, KQ_SC_REG_84, 1);
      if (!NT_SUCCESS(status)) KQ_DRV_ERR_TEXT(func, kWriteInfoFail);
      return status;
    }
    case KQ_POWER_MODE_DEEP_SLEEP: {
      DriverLogAll(3, KQ_DRV_TASK, "[Driver] I switch to 'KQ_POWER_MODE_DEEP_SLEEP' mode.");
      const NTSTATUS woke = wakeSensor(ctx);
      const NTSTATUS status = writeRegister(ctx, g_scRegs.mode, KQ_SC_REG_MODE, KQ_SC_MODE_DEEP_SLEEP);
      if (!NT_SUCCESS(status)) {
        KQ_DRV_ERR_TEXT(func, kWriteInfoFail);
        return status;
      }
      return woke;
    }
    case KQ_POWER_MODE_POA: return kq_sc_init_poa_mode(ctx);
    case KQ_POWER_MODE_NONE: return STATUS_SUCCESS;
    default: DriverLog(4, KQ_DRV_TASK, "[Driver] W unknown power mode."); return STATUS_SUCCESS;
  }
}

NTSTATUS kq_sc_config_device_mode(CBiometricDevice* ctx, int mode) {
  constexpr const char* func = "CBiometricDevice::kq_sc_config_device_mode";
  if (mode != KQ_DEVICE_MODE_GESTURE || g_scRegs.deviceMode != KQ_DEVICE_MODE_GESTURE)
    DriverLogAll(3, KQ_DRV_TASK, "[Driver] I switch to '%s' mode.", deviceModeName(mode));
  NTSTATUS status;
  switch (mode) {
    case KQ_DEVICE_MODE_POA:
      (void)kq_sc_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP);
      status = kq_sc_config_power_mode(ctx, KQ_POWER_MODE_POA);
      break;
    case KQ_DEVICE_MODE_SCAN_IMAGE:
      status = writeRegister(ctx, g_scRegs.mode, KQ_SC_REG_MODE, KQ_SC_MODE_SCAN_IMAGE);
      if (!NT_SUCCESS(status)) {
        KQ_DRV_ERR_TEXT(func, kWriteInfoFail);
        return status;
      }
      break;
    case KQ_DEVICE_MODE_GESTURE:
      status = kq_sc_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP);
      if (!NT_SUCCESS(status)) {
        KQ_DRV_ERR_TEXT(func, "wakeup the device fail.");
        return status;
      }
      status = writeRegister(ctx, g_scRegs.mode, KQ_SC_REG_MODE, KQ_SC_MODE_GESTURE);
      if (!NT_SUCCESS(status)) {
        KQ_DRV_ERR_TEXT(func, kWriteInfoFail);
        return status;
      }
      break;
    default:
      (void)kq_sc_config_power_mode(ctx, KQ_POWER_MODE_WAKEUP);
      status = kq_sc_config_power_mode(ctx, KQ_POWER_MODE_SLEEP);
      break;
  }
  g_scRegs.deviceMode = mode;
  return status;
}

int kq_sc_check_DownloadSCFW(CBiometricDevice*, const char* imageName) {
  constexpr const char* func = "CBiometricDevice::kq_sc_check_DownloadSCFW";
  const char* version = g_versionInfo.mcuVersion;
  if (std::strcmp(version, "unknown") == 0) {
    DriverLog(2, KQ_DRV_TASK, "[Driver] I '%s' leave1. ret = %d", func, -1);
    return -1;
  }
  const int ret = std::strncmp(imageName, version, std::strlen(version)) == 0 ? -1 : 0;
  DriverLog(2, KQ_DRV_TASK, "[Driver] I '%s' leave2. ret = %d", func, ret);
  return ret;
}
