// Doubles for the tests of sensor adapters built on securecapture's capture: the engine of the pipeline (its
// preferred format and a record of the samples pushed to it) and the reader as far as those adapters use it (sensor
// status, attributes, the overlapped capture that stays pending until the test completes it, and the sensor size and
// raw image scan), and a reader of the image samples a host sensor adapter makes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "common/kq_ioctl.h"
#include "platform/testing.h"
#include "platform/winbio_sample.h"

namespace capturetest {

using plat::FakeDevice;
using Bytes = std::vector<std::uint8_t>;

inline constexpr GUID kVendorFormat{0x7A23C065, 0x7884, 0x45A4, {0x9F, 0x01, 0xCB, 0xA7, 0xFB, 0xCB, 0x01, 0x79}};
// What the driver asks for: a 158-byte capture result in an output of at least 162 bytes.
inline constexpr ULONG kDriverCaptureSize = 162;

template <class T>
Bytes BytesOf(const T& value) {
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &value, sizeof(T));
  return b;
}

inline Bytes U32(ULONG v) { return BytesOf(v); }

// The state sample the driver makes: the image record and the two imageState bytes in the vendor block.
inline Bytes StateSample(std::uint8_t state, std::uint8_t moreData) {
  const auto image = plat::winbio::MakeAnsi381Image(1, 1);
  const Bytes vendor{state, moreData};
  return plat::winbio::BuildStateSample(image, vendor);
}

inline Bytes CaptureResult(WINBIO_SENSOR_STATUS status, WINBIO_REJECT_DETAIL detail = 0, HRESULT hr = S_OK,
                           const Bytes& sample = StateSample(0, 0)) {
  return plat::winbio::BuildCaptureData(hr, status, detail, sample);
}

// The engine of the pipeline: its preferred format and a record of the samples pushed to it.
struct RecordingEngine {
  static inline RecordingEngine* current = nullptr;
  WINBIO_REGISTERED_FORMAT preferred{WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
  HRESULT preferredResult = S_OK;
  int formatQueries = 0;
  struct Accepted {
    Bytes sample;
    WINBIO_BIR_PURPOSE purpose;
  };
  std::vector<Accepted> accepted;
  HRESULT acceptResult = S_OK;
  WINBIO_REJECT_DETAIL acceptDetail = 0;
  WINBIO_ENGINE_INTERFACE table{};

  RecordingEngine() {
    current = this;
    table.QueryPreferredFormat = [](PWINBIO_PIPELINE, PWINBIO_REGISTERED_FORMAT format, PWINBIO_UUID vendor) {
      ++current->formatQueries;
      *format = current->preferred;
      *vendor = kVendorFormat;
      return current->preferredResult;
    };
    table.AcceptSampleData = [](PWINBIO_PIPELINE, PWINBIO_BIR sample, SIZE_T size, WINBIO_BIR_PURPOSE purpose,
                                PWINBIO_REJECT_DETAIL detail) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(sample);
      current->accepted.push_back({Bytes(p, p + size), purpose});
      *detail = current->acceptDetail;
      return current->acceptResult;
    };
  }
  ~RecordingEngine() { current = nullptr; }
  RecordingEngine(const RecordingEngine&) = delete;
  RecordingEngine& operator=(const RecordingEngine&) = delete;
};

// The reader. Captures stay pending until the test completes them.
struct ScriptedReader {
  std::vector<WINBIO_SENSOR_STATUS> statuses{WINBIO_SENSOR_READY};  // the last one repeats
  std::size_t statusIndex = 0;
  std::optional<DWORD> statusError;
  ULONG probeSize = kDriverCaptureSize;
  WINBIO_REGISTERED_FORMAT supported{WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
  ULONG supportedEntries = 1;
  std::optional<DWORD> captureError;
  // The sensor size (width, height) and the image the raw scan reads; scanBytes cuts the answer short (the driver
  // answers 0 bytes while a capture is pending).
  std::array<std::uint8_t, 2> sensorSize{80, 128};
  std::optional<DWORD> sizeError;
  Bytes image;
  std::optional<DWORD> scanError;
  std::optional<std::size_t> scanBytes;

  FakeDevice::Reply answer(const FakeDevice::Request& r) {
    if (r.code == IOCTL_BIOMETRIC_GET_SENSOR_STATUS) {
      if (statusError) return FakeDevice::Reply::Error(*statusError);
      WINBIO_DIAGNOSTICS d{};
      d.PayloadSize = sizeof(d);
      d.SensorStatus = statuses[std::min(statusIndex++, statuses.size() - 1)];
      return FakeDevice::Reply::Output(BytesOf(d));
    }
    if (r.code == IOCTL_BIOMETRIC_GET_ATTRIBUTES) {
      WINBIO_SENSOR_ATTRIBUTES a{};
      a.PayloadSize = sizeof(a);
      a.SupportedFormatEntries = supportedEntries;
      a.SupportedFormat[0] = supported;
      return FakeDevice::Reply::Output(BytesOf(a));
    }
    if (r.code == IOCTL_BIOMETRIC_CAPTURE_DATA) {
      if (captureError) return FakeDevice::Reply::Error(*captureError);
      if (r.outLen == 4) return FakeDevice::Reply::Output(U32(probeSize));
      return FakeDevice::Reply::Pending();
    }
    if (r.code == IOCTL_BIOMETRIC_SENSOR_SIZE) {
      if (sizeError) return FakeDevice::Reply::Error(*sizeError);
      return FakeDevice::Reply::Output(Bytes(sensorSize.begin(), sensorSize.end()));
    }
    if (r.code == IOCTL_BIOMETRIC_SCAN_IMAGE) {
      if (scanError) return FakeDevice::Reply::Error(*scanError);
      Bytes out = image;
      if (scanBytes) out.resize(*scanBytes);
      return FakeDevice::Reply::Output(out);
    }
    return FakeDevice::Reply::Error(ERROR_INVALID_FUNCTION);
  }
};

// What the standard data block of an image sample says, read back by hand.
struct ParsedImageSample {
  bool ok = false;
  WINBIO_REGISTERED_FORMAT format{};
  WINBIO_BDB_ANSI_381_HEADER header{};
  WINBIO_BDB_ANSI_381_RECORD record{};
  Bytes pixels;
  ULONG vendorSize = 0;
};

inline ParsedImageSample ParseImageSample(const Bytes& sample) {
  ParsedImageSample p;
  if (sample.size() < sizeof(WINBIO_BIR)) return p;
  WINBIO_BIR bir{};
  std::memcpy(&bir, sample.data(), sizeof bir);
  const auto headerBlock = plat::winbio::SampleBlock(sample.data(), sample.size(), bir.HeaderBlock);
  const auto standard = plat::winbio::SampleBlock(sample.data(), sample.size(), bir.StandardDataBlock);
  if (headerBlock.size() != sizeof(WINBIO_BIR_HEADER) || standard.size() < sizeof p.header + sizeof p.record) return p;
  WINBIO_BIR_HEADER h{};
  std::memcpy(&h, headerBlock.data(), sizeof h);
  p.format = h.BiometricDataFormat;
  std::memcpy(&p.header, standard.data(), sizeof p.header);
  std::memcpy(&p.record, standard.data() + sizeof p.header, sizeof p.record);
  p.pixels.assign(standard.begin() + sizeof p.header + sizeof p.record, standard.end());
  p.vendorSize = bir.VendorDataBlock.Size;
  p.ok = true;
  return p;
}

}  // namespace capturetest
