// ANSI-381 samples: building them in either placement and reading their blocks with bounds checks.
#include "platform/winbio_sample.h"

#include <cstring>

namespace plat::winbio {
namespace {

template <class T>
void Append(std::vector<std::uint8_t>& out, const T& value) {
  const std::size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

// Lays out header block, standard block and vendor block one after the other.
std::vector<std::uint8_t> Build(const std::vector<std::uint8_t>& standard, const std::vector<std::uint8_t>& vendor) {
  WINBIO_BIR bir{};
  // Each block is stored as {Size, Offset}. The header sits right after the BIR, and the standard
  // block follows the header.
  bir.HeaderBlock = {sizeof(WINBIO_BIR_HEADER), sizeof(WINBIO_BIR)};
  bir.StandardDataBlock = {static_cast<ULONG>(standard.size()), bir.HeaderBlock.Offset + bir.HeaderBlock.Size};
  bir.VendorDataBlock = {static_cast<ULONG>(vendor.size()),
                         vendor.empty() ? 0u : bir.StandardDataBlock.Offset + bir.StandardDataBlock.Size};
  WINBIO_BIR_HEADER header{};
  header.BiometricDataFormat = {WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
  header.ProductId = header.BiometricDataFormat;
  // One buffer of the final size, filled by offset.
  std::vector<std::uint8_t> out(sizeof bir + sizeof header + standard.size() + vendor.size());
  std::memcpy(out.data(), &bir, sizeof bir);
  std::memcpy(out.data() + bir.HeaderBlock.Offset, &header, sizeof header);
  if (!standard.empty()) std::memcpy(out.data() + bir.StandardDataBlock.Offset, standard.data(), standard.size());
  if (!vendor.empty()) std::memcpy(out.data() + bir.VendorDataBlock.Offset, vendor.data(), vendor.size());
  return out;
}

}  // namespace

Ansi381Image MakeAnsi381Image(USHORT width, USHORT height) {
  Ansi381Image image{};
  image.header.FormatIdentifier = 0x46495200;  // "FIR" and a zero byte, read as big-endian text
  image.header.VersionNumber = 0x30313000;     // "010" and a zero byte
  image.header.ProductId = {WINBIO_ANSI_381_FORMAT_OWNER, WINBIO_ANSI_381_FORMAT_TYPE};
  image.header.HorizontalScanResolution = image.header.VerticalScanResolution = 508;
  image.header.HorizontalImageResolution = image.header.VerticalImageResolution = 508;
  image.header.ElementCount = 1;
  image.header.ScaleUnits = 2;
  image.header.PixelDepth = 8;
  image.header.ImageCompressionAlg = 0;
  image.record.HorizontalLineLength = width;
  image.record.VerticalLineLength = height;
  image.record.CountOfViews = 1;
  image.record.ViewNumber = 1;
  return image;
}

std::vector<std::uint8_t> BuildImageSample(const Ansi381Image& image, std::span<const std::uint8_t> pixels) {
  WINBIO_BDB_ANSI_381_HEADER header = image.header;
  WINBIO_BDB_ANSI_381_RECORD record = image.record;
  // In an image sample, the header's record length covers the header, the record and all pixel
  // bytes. The whole sample lives in the standard block, and there is no vendor block.
  header.RecordLength = sizeof header + sizeof record + pixels.size();
  record.BlockLength = static_cast<ULONG>(sizeof record + pixels.size());
  std::vector<std::uint8_t> standard;
  Append(standard, header);
  Append(standard, record);
  standard.insert(standard.end(), pixels.begin(), pixels.end());
  return Build(standard, {});
}

std::vector<std::uint8_t> BuildStateSample(const Ansi381Image& image, std::span<const std::uint8_t> vendorBytes) {
  WINBIO_BDB_ANSI_381_HEADER header = image.header;
  WINBIO_BDB_ANSI_381_RECORD record = image.record;
  // In a state sample, the standard block holds only the header. The record and the vendor bytes
  // go into the vendor block, so the header's record length counts the header alone.
  header.RecordLength = sizeof header;
  record.BlockLength = static_cast<ULONG>(sizeof record + vendorBytes.size());
  std::vector<std::uint8_t> standard, vendor;
  Append(standard, header);
  Append(vendor, record);
  vendor.insert(vendor.end(), vendorBytes.begin(), vendorBytes.end());
  return Build(standard, vendor);
}

std::vector<std::uint8_t> BuildCaptureData(HRESULT winBioHresult, WINBIO_SENSOR_STATUS sensorStatus,
                                           WINBIO_REJECT_DETAIL rejectDetail, std::span<const std::uint8_t> sample) {
  // Only the fixed prefix up to CaptureData.Data is copied from the struct. The sample bytes
  // follow it directly, and PayloadSize counts both parts.
  constexpr std::size_t fixed = offsetof(WINBIO_CAPTURE_DATA, CaptureData.Data);
  std::vector<std::uint8_t> out(fixed + sample.size());
  WINBIO_CAPTURE_DATA data{};
  data.PayloadSize = static_cast<ULONG>(out.size());
  data.WinBioHresult = winBioHresult;
  data.SensorStatus = sensorStatus;
  data.RejectDetail = rejectDetail;
  data.CaptureData.Size = static_cast<ULONG>(sample.size());
  std::memcpy(out.data(), &data, fixed);
  if (!sample.empty()) std::memcpy(out.data() + fixed, sample.data(), sample.size());
  return out;
}

std::span<const std::uint8_t> SampleBlock(const void* sample, std::size_t sampleSize, const WINBIO_BIR_DATA& block) {
  // Returns an empty span for any invalid input, including a sample too small to hold the BIR.
  if (!sample || sampleSize < sizeof(WINBIO_BIR)) return {};
  // Computed in 64 bits so Offset + Size cannot wrap. For example, Offset 0xFFFFFFF0 with Size
  // 0x20 would wrap to 0x10 in 32 bits and falsely pass the bound check.
  const std::uint64_t end = static_cast<std::uint64_t>(block.Offset) + block.Size;
  if (block.Offset < sizeof(WINBIO_BIR) || end > sampleSize) return {};
  return {static_cast<const std::uint8_t*>(sample) + block.Offset, block.Size};
}

}  // namespace plat::winbio
