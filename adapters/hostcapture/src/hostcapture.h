// hostcapture: the host pipeline's sensor adapter on this reader, the project's own stand-in (the host pipeline's
// real sensor adapter is not part of the system). It captures exactly as securecapture does (status check, size
// probe, the overlapped capture request the driver keeps pending until a touch, time-out and Cancel), and once a
// capture has completed it reads the touch's pixels with the driver's raw image scan and hands the engine an image
// sample: the ANSI-381 general header, the image record and the pixels, all in the standard data block. The
// controller's verdict bytes in the driver's own sample belong to the secure pipeline and are not used.
#pragma once

#include <cstdint>
#include <vector>

#include "secure/securecapture.h"

// The adapter's identity in the framework's table.
inline constexpr GUID KQ_HOSTCAPTURE_ADAPTER_ID{
    0x6E1F4B2A, 0x93C5, 0x4D71, {0xA8, 0xE2, 0x5B, 0x07, 0xC3, 0xD9, 0xF1, 0x64}};

// The adapter's own state, in the capture context's Extension.
struct HOST_SENSOR_STATE {
  // Sensor size from the driver (0 x 0 until it answered; asked at Attach and again before a scan while 0).
  UCHAR Width;
  UCHAR Height;
  // The image sample of the last completed capture; empty while there is none.
  std::vector<std::uint8_t> Sample;
};

// The slots that differ from securecapture's; the others are securecapture's own.
HRESULT HostSensorAttach(PWINBIO_PIPELINE Pipeline);
HRESULT HostSensorDetach(PWINBIO_PIPELINE Pipeline);
HRESULT HostSensorClearContext(PWINBIO_PIPELINE Pipeline);
HRESULT HostSensorStartCapture(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose, LPOVERLAPPED* Overlapped);
HRESULT HostSensorFinishCapture(PWINBIO_PIPELINE Pipeline, PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT HostSensorExportSensorData(PWINBIO_PIPELINE Pipeline, PWINBIO_BIR* SampleBuffer, PSIZE_T SampleSize);
HRESULT HostSensorPushDataToEngine(PWINBIO_PIPELINE Pipeline, WINBIO_BIR_PURPOSE Purpose, WINBIO_BIR_DATA_FLAGS Flags,
                                   PWINBIO_REJECT_DETAIL RejectDetail);
HRESULT HostSensorConnectSecure(PWINBIO_PIPELINE Pipeline, const WINBIO_SECURE_CONNECTION_PARAMS* ConnectionParams,
                                PWINBIO_SECURE_CONNECTION_DATA* ConnectionData);

// The adapter's state of an attached pipeline (null when the pipeline has no host sensor context).
HOST_SENSOR_STATE* HostSensorStateOf(PWINBIO_PIPELINE Pipeline);
