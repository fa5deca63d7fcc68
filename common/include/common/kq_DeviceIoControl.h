// The adapter common runtime, compiled into every adapter library; this header brings all of it.
// Here: the controller command channel and the private IOCTL wrappers of the adapters, over the
// sensor handle that the framework gives the pipeline. Results are the runtime's codes
// (kq_result.h): 0, -3 (communication error) or -8 (invalid parameters).
//
// A library that links the runtime defines its identity once (kq_log.h), e.g.
//   const kq_module_t kq_module = KQ_MODULE_SECURESTORE;
#pragma once

#include <cstdint>

#include "common/kq_channel.h"
#include "common/kq_config.h"
#include "common/kq_inifile.h"
#include "common/kq_ioctl.h"
#include "common/kq_log.h"
#include "common/kq_result.h"
#include "common/kq_statistics.h"
#include "common/kq_util.h"
#include "platform/windows.h"

// The adapters' channel: payloads cut to 123 bytes; replies of up to 64 bytes (the longest any
// adapter asks for).
inline constexpr std::size_t KQ_CHANNEL_MAX_PAYLOAD = 123;
inline constexpr std::size_t KQ_CHANNEL_MAX_REPLY = 64;
using kq_adapter_channel_t = kq::CommandChannel<KQ_CHANNEL_MAX_PAYLOAD, KQ_CHANNEL_MAX_REPLY>;

// Sends one controller command and copies `replyLength` bytes of its reply data into `reply`.
// With payloadLength 0 `payload` is not read; with replyLength 0 `reply` is not written; on any
// failure `reply` is left untouched.
int kq_io_ctrl_WriteReadData(HANDLE hSensorHandle, uint16_t timeoutSeconds, uint8_t command, const void* payload,
                             uint16_t payloadLength, void* reply, uint16_t replyLength);
// One device control with input only / output only.
int kq_io_ctrl_SpiWrite(HANDLE hSensorHandle, DWORD ioctl, void* input, DWORD inputSize);
int kq_io_ctrl_SpiRead(HANDLE hSensorHandle, DWORD ioctl, void* output, DWORD outputSize);
// False (with two error lines naming `caller`) for INVALID_HANDLE_VALUE.
bool kq_io_ctrl_IsValidSensorHandle(HANDLE hSensorHandle, const char* caller);

int kq_io_ctrl_Init();
void kq_io_ctrl_Deinit();

// Notifications and small requests to the driver.
int kq_io_ctrl_AdapterMatch3Fail(HANDLE hSensorHandle);
int kq_io_ctrl_AdapterMatchSuccess(HANDLE hSensorHandle);
int kq_io_ctrl_CleanInterrupt(HANDLE hSensorHandle);
int kq_io_ctrl_AdapterActive(HANDLE hSensorHandle, void* input, DWORD inputSize);
int kq_io_ctrl_AdapterDeactive(HANDLE hSensorHandle);
int kq_io_ctrl_EnterHlkTest(HANDLE hSensorHandle);
int kq_io_ctrl_ExitHlkTest(HANDLE hSensorHandle);
int kq_io_ctrl_GetSensorSize(HANDLE hSensorHandle, void* output, DWORD outputSize);
int kq_io_ctrl_ScanImage(HANDLE hSensorHandle, void* output, DWORD outputSize);
