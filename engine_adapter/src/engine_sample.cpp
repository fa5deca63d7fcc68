// Sample acceptance: format checks, the copy of the pixels and the quality gate.
#include <cstring>

#include "src/adapter_log.h"
#include "src/engine.h"
#include "common/kq_ioctl.h"
#include "platform/winbio_sample.h"
#include "src/regression.h"

namespace {

// Pixels begin this many bytes into the standard data block, so the block must hold at least this
// much before either header is copied out.
constexpr std::size_t kImageHeaderBytes = sizeof(WINBIO_BDB_ANSI_381_HEADER) + 16;  // header + image record: 56

struct PurposeName {
  WINBIO_BIR_PURPOSE purpose;
  const char* name;
};
// Gives each accepted purpose a name for the log; a purpose missing from the table ends acceptance
// with WINBIO_E_NO_MATCH.
constexpr PurposeName kPurposes[] = {
    {WINBIO_PURPOSE_VERIFY, "WINBIO_PURPOSE_VERIFY"},
    {WINBIO_PURPOSE_IDENTIFY, "WINBIO_PURPOSE_IDENTIFY"},
    {WINBIO_PURPOSE_ENROLL, "WINBIO_PURPOSE_ENROLL"},
    {WINBIO_PURPOSE_ENROLL_FOR_VERIFICATION, "WINBIO_PURPOSE_ENROLL_FOR_VERIFICATION"},
    {WINBIO_PURPOSE_ENROLL_FOR_IDENTIFICATION, "WINBIO_PURPOSE_ENROLL_FOR_IDENTIFICATION"},
    {WINBIO_PURPOSE_AUDIT, "WINBIO_PURPOSE_AUDIT"},
};

}  // namespace

HRESULT EngineAdapterAcceptSampleData(PWINBIO_PIPELINE Pipeline, PWINBIO_BIR SampleBuffer, SIZE_T SampleSize,
                                      WINBIO_BIR_PURPOSE Purpose, PWINBIO_REJECT_DETAIL RejectDetail) {
  if (Pipeline == nullptr || SampleBuffer == nullptr || RejectDetail == nullptr) {
    HM_LOGE(kTagEngine, "Pipeline|SampleBuffer|RejectDetail E_POINTER \n");
    return E_POINTER;
  }
  if (SampleSize == 0 || Purpose == WINBIO_NO_PURPOSE_AVAILABLE) {
    HM_LOGE(kTagEngine, "SampleSize is Zero / Purpose is WINBIO_NO_PURPOSE_AVAILABLE \n");
    return E_INVALIDARG;
  }
  HM_LOGI(kTagEngine, "SampleSize = %d", static_cast<int>(SampleSize));
  engine_context* c = engine_context_of(Pipeline);
  if (c == nullptr) return WINBIO_E_INVALID_DEVICE_STATE;
  *RejectDetail = 0;

  // Every block read must lie inside the stated sample.
  const auto header = plat::winbio::SampleBlock(SampleBuffer, SampleSize, SampleBuffer->HeaderBlock);
  // SampleBlock's view comes back smaller than the BIR header when the header block does not lie
  // inside SampleSize bytes, so nothing is read past the buffer.
  if (header.size() < sizeof(WINBIO_BIR_HEADER)) {
    HM_LOGW(kTagEngine, "sample header block outside the sample (%d bytes)", static_cast<int>(SampleSize));
    return WINBIO_E_UNSUPPORTED_DATA_FORMAT;
  }
  WINBIO_BIR_HEADER birHeader;
  // The header is copied into a local and not read in place, so its fields are read without
  // relying on how the block is aligned.
  std::memcpy(&birHeader, header.data(), sizeof birHeader);
  if (birHeader.BiometricDataFormat.Owner != WINBIO_ANSI_381_FORMAT_OWNER ||
      birHeader.BiometricDataFormat.Type != WINBIO_ANSI_381_FORMAT_TYPE) {
    HM_LOGW(kTagEngine, "unsupported Biometric Data format %d %d", birHeader.BiometricDataFormat.Owner,
            birHeader.BiometricDataFormat.Type);
    return E_INVALIDARG;
  }
  const auto standard = plat::winbio::SampleBlock(SampleBuffer, SampleSize, SampleBuffer->StandardDataBlock);
  if (standard.size() < kImageHeaderBytes) {
    HM_LOGW(kTagEngine, "sample image block outside the sample (%d bytes)", static_cast<int>(SampleSize));
    return WINBIO_E_UNSUPPORTED_DATA_FORMAT;
  }
  HM_LOGI(kTagEngine, "src shift %d", static_cast<int>(SampleBuffer->StandardDataBlock.Offset + kImageHeaderBytes));
  WINBIO_BDB_ANSI_381_HEADER ansi;
  WINBIO_BDB_ANSI_381_RECORD record;
  std::memcpy(&ansi, standard.data(), sizeof ansi);
  std::memcpy(&record, standard.data() + sizeof ansi, sizeof record);
  // The pixels are later copied byte for byte into the image, which is why only 8-bit depth and no
  // compression are accepted.
  if (ansi.PixelDepth != 8) {
    HM_LOGW(kTagEngine, "unsupported PixelDepth %d", ansi.PixelDepth);
    return WINBIO_E_UNSUPPORTED_DATA_FORMAT;
  }
  if (ansi.ImageCompressionAlg != 0) {
    HM_LOGW(kTagEngine, "unsupported ImageCompressionAlg %d", ansi.ImageCompressionAlg);
    return WINBIO_E_UNSUPPORTED_DATA_FORMAT;
  }
  HM_LOGI(kTagEngine, "verticalLine %d, horizonLine %d, verticalResol = %d, horizonResol = %d, impressionType = %d",
          record.VerticalLineLength, record.HorizontalLineLength, ansi.VerticalImageResolution,
          ansi.HorizontalImageResolution, record.ImpressionType);
  // The image must be the sensor's size and lie wholly inside its block.
  const std::size_t pixels = static_cast<std::size_t>(c->width) * c->height;
  // A zero width or height fails here, before the copy. For a 100×120 sensor, pixels is 12000 and
  // the block must hold kImageHeaderBytes + 12000 bytes.
  if (pixels == 0 || record.HorizontalLineLength != c->width || record.VerticalLineLength != c->height ||
      standard.size() < kImageHeaderBytes + pixels) {
    HM_LOGW(kTagEngine, "image %dx%d in %d bytes does not fit the sensor %dx%d", record.HorizontalLineLength,
            record.VerticalLineLength, static_cast<int>(standard.size()), c->width, c->height);
    return WINBIO_E_UNSUPPORTED_DATA_FORMAT;
  }

  // The counters go up before the purpose lookup and the quality gate, so samples rejected further
  // down are still counted. For identify, the driver's one-byte sample flag lands in
  // g_host.sample_flag; the identify path reads it, counts it and clears it.
  if (Purpose == WINBIO_PURPOSE_ENROLL) {
    ++c->enroll_samples;
  } else if (Purpose == WINBIO_PURPOSE_IDENTIFY) {
    ++c->identify_samples;
    DWORD got = 0;
    sendIOControl(Pipeline->SensorHandle, IOCTL_BIOMETRIC_GET_SAMPLE_FLAG, nullptr, 0, &g_host.sample_flag, 1, &got);
  }
  const PurposeName* named = nullptr;
  for (const auto& p : kPurposes) {
    if (p.purpose == Purpose) named = &p;
  }
  if (named == nullptr) {
    HM_LOGI(kTagEngine, "Unknown purpose");
    return WINBIO_E_NO_MATCH;
  }
  HM_LOGI(kTagEngine, "%s", named->name);
  // The first identify, while vec_Record is still empty, opens a fresh regression dump folder.
  if (Purpose == WINBIO_PURPOSE_IDENTIFY && g_host.vec_Record.empty()) vx_common_rwbmp_CreateSubDirection();
  if (c->image == nullptr || c->image->pixels == nullptr) {
    HM_LOGE(kTagEngine, "context->image == NULL");
    return E_POINTER;
  }
  // c->image is the image that CompareRecord later hands to identify_image, so every match
  // compares against this copy.
  std::memcpy(c->image->pixels, standard.data() + kImageHeaderBytes, pixels);

  algo_result result{};
  if (c->algo->getImageQuality(c->algo, c->image, &result) != 0) {
    HM_LOGI(kTagEngine, "compute quality failed");
    return WINBIO_E_UNSUPPORTED_DATA_FORMAT;
  }
  // Only the quality fields of g_host.last are set here. Identify starts its compared result from
  // g_host.last and logs these values on a no match.
  g_host.last.quality = result.quality;
  g_host.last.coverage = result.coverage;
  g_host.last.over_exposure_coverage = result.over_exposure_coverage;
  g_host.last.humdity = result.humdity;
  g_host.last.acquired_info = result.acquired_info;
  // An acquired_info of zero accepts the sample; any other value rejects it as poor quality.
  if (result.acquired_info == 0) return S_OK;

  HM_LOGI(kTagEngine, "Reject image due to poor quaility");
  *RejectDetail = WINBIO_FP_POOR_QUALITY;
  // A rejected identify is treated like a no match. It clears the regression finger, counts a
  // flagged failure if the sample flag was set, and reports the failure to the capture hook.
  // Enroll only reports its failure.
  if (Purpose == WINBIO_PURPOSE_IDENTIFY) {
    g_host.regression_finger = 0;
    if (g_host.sample_flag != 0) {
      ++c->flagged_failures;
      g_host.sample_flag = 0;
    }
    capture_done_hook(Pipeline->SensorHandle, c->width, c->height, c->image->pixels, kRegressionIdentifyFailed);
  } else if (Purpose == WINBIO_PURPOSE_ENROLL) {
    capture_done_hook(Pipeline->SensorHandle, c->width, c->height, c->image->pixels, kRegressionEnrollFailed);
  }
  // Every rejected sample returns WINBIO_E_BAD_CAPTURE with RejectDetail set to
  // WINBIO_FP_POOR_QUALITY, whatever its purpose.
  return WINBIO_E_BAD_CAPTURE;
}
