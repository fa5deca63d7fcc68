// Building and reading WinBio samples (a WINBIO_BIR and its blocks) in the ANSI-381 fingerprint format, for the
// components that make samples (the driver, test doubles of a sensor) and those that read them (the engines).
//
// Two placements are in use:
//   - image sample: the standard data block holds the general header, the image record and the pixels;
//   - state sample: the standard data block holds the general header only, and the vendor data block holds the
//     image record followed by a few bytes of the maker's own (the capture verdict).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/winbio.h"

namespace plat::winbio {

// The general header and image record of one image of width x height 8-bit pixels, uncompressed, at
// 508 pixels per inch, with the registered ANSI-381 format as product id. Callers adjust fields as they need.
struct Ansi381Image {
  WINBIO_BDB_ANSI_381_HEADER header;
  WINBIO_BDB_ANSI_381_RECORD record;
};
Ansi381Image MakeAnsi381Image(USHORT width, USHORT height);

// A BIR (header block, then the standard data block, then the vendor data block, no signature) with the ANSI-381
// format in its header block. The record's BlockLength is set to 16 + the bytes that follow the record in its
// block; the header's RecordLength to the size of the standard data block.
std::vector<std::uint8_t> BuildImageSample(const Ansi381Image& image, std::span<const std::uint8_t> pixels);
std::vector<std::uint8_t> BuildStateSample(const Ansi381Image& image, std::span<const std::uint8_t> vendorBytes);

// A capture result payload (WINBIO_CAPTURE_DATA) around a sample; PayloadSize and CaptureData.Size are filled in.
std::vector<std::uint8_t> BuildCaptureData(HRESULT winBioHresult, WINBIO_SENSOR_STATUS sensorStatus,
                                           WINBIO_REJECT_DETAIL rejectDetail, std::span<const std::uint8_t> sample);

// The bytes of one block of a sample of sampleSize bytes; empty when the block does not lie wholly inside the
// sample (or the sample is too small to hold its WINBIO_BIR).
std::span<const std::uint8_t> SampleBlock(const void* sample, std::size_t sampleSize, const WINBIO_BIR_DATA& block);

}  // namespace plat::winbio
