// The adapters' command channel and private IOCTL wrappers.
#include "common/kq_DeviceIoControl.h"

namespace {

// Sink for the channel's log lines: the finished line is passed as the argument of "%s", so a '%'
// inside it is printed rather than read as a directive, and the line goes out under the library's
// task.
void writeLine(uint8_t level, const char* line) { AdapterLog(level, kq_module.task, "%s", line); }

// One channel per library, shared by all its callers and not locked: the framework calls one
// operation of a pipeline at a time.
kq_adapter_channel_t& channel() {
  // Built on the first call. The library tag serves as both tag of the log record; the prefix
  // "[[%s] W " consumes only the tag, so the function name and source line that the channel's
  // warning() also passes are not printed in warnings.
  static kq_adapter_channel_t instance(kq::ChannelLog{kq_module.tag, kq_module.tag, "[[%s] W ", &writeLine});
  return instance;
}

}  // namespace

int kq_io_ctrl_WriteReadData(HANDLE hSensorHandle, uint16_t timeoutSeconds, uint8_t command, const void* payload,
                             uint16_t payloadLength, void* reply, uint16_t replyLength) {
  // Framing, the check byte, the payload cut and the status test happen in the channel; this
  // wrapper only supplies the library's one instance.
  return channel().writeRead(hSensorHandle, timeoutSeconds, command, payload, payloadLength, reply, replyLength);
}

int kq_io_ctrl_SpiWrite(HANDLE hSensorHandle, DWORD ioctl, void* input, DWORD inputSize) {
  return channel().spiWrite(hSensorHandle, ioctl, input, inputSize);
}

int kq_io_ctrl_SpiRead(HANDLE hSensorHandle, DWORD ioctl, void* output, DWORD outputSize) {
  return channel().spiRead(hSensorHandle, ioctl, output, outputSize);
}

bool kq_io_ctrl_IsValidSensorHandle(HANDLE hSensorHandle, const char* caller) {
  return channel().isValidHandle(hSensorHandle, caller);
}

// No set-up or tear-down is needed because the channel is a static built on first use; Init always
// returns KQ_OK.
int kq_io_ctrl_Init() { return KQ_OK; }
void kq_io_ctrl_Deinit() {}

// Each of these wrappers sends a bare IOCTL, with no input or output buffer, through the channel's
// write path and returns its result unchanged.
int kq_io_ctrl_AdapterMatch3Fail(HANDLE hSensorHandle) {
  return kq_io_ctrl_SpiWrite(hSensorHandle, IOCTL_BIOMETRIC_ADAPTER_MATCH_3_FAIL, nullptr, 0);
}

int kq_io_ctrl_AdapterMatchSuccess(HANDLE hSensorHandle) {
  return kq_io_ctrl_SpiWrite(hSensorHandle, IOCTL_BIOMETRIC_ADAPTER_MATCH_SUCCESS, nullptr, 0);
}

int kq_io_ctrl_CleanInterrupt(HANDLE hSensorHandle) {
  return kq_io_ctrl_SpiWrite(hSensorHandle, IOCTL_BIOMETRIC_CLEAN_INTERRUPT, nullptr, 0);
}

int kq_io_ctrl_AdapterActive(HANDLE hSensorHandle, void* input, DWORD inputSize) {
  return kq_io_ctrl_SpiWrite(hSensorHandle, IOCTL_BIOMETRIC_ADAPTER_ACTIVE, input, inputSize);
}

int kq_io_ctrl_AdapterDeactive(HANDLE hSensorHandle) {
  return kq_io_ctrl_SpiWrite(hSensorHandle, IOCTL_BIOMETRIC_ADAPTER_DEACTIVE, nullptr, 0);
}

int kq_io_ctrl_EnterHlkTest(HANDLE hSensorHandle) {
  return kq_io_ctrl_SpiWrite(hSensorHandle, IOCTL_BIOMETRIC_ENTER_HLK_TEST, nullptr, 0);
}

int kq_io_ctrl_ExitHlkTest(HANDLE hSensorHandle) {
  return kq_io_ctrl_SpiWrite(hSensorHandle, IOCTL_BIOMETRIC_EXIT_HLK_TEST, nullptr, 0);
}

// Read-only IOCTLs: the caller's buffer of outputSize bytes is the output buffer of the request.
int kq_io_ctrl_GetSensorSize(HANDLE hSensorHandle, void* output, DWORD outputSize) {
  return kq_io_ctrl_SpiRead(hSensorHandle, IOCTL_BIOMETRIC_SENSOR_SIZE, output, outputSize);
}

int kq_io_ctrl_ScanImage(HANDLE hSensorHandle, void* output, DWORD outputSize) {
  return kq_io_ctrl_SpiRead(hSensorHandle, IOCTL_BIOMETRIC_SCAN_IMAGE, output, outputSize);
}
