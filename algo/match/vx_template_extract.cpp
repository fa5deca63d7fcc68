/*
 * Turns one sensor frame into a sub-template record. The frame is conditioned in place and a
 * per-pixel validity bitmask is built. One keypoint extractor, picked by the algorithm mode, finds
 * maxima and minima; these are stored as the record's feature buffer, and an image is binarised
 * into the record's bin buffer. VxGetTemplate runs the full pipeline through Extract, with quality
 * figures taken from the caller or measured here. VxGetTemplateBasic runs a shorter pipeline with
 * fixed detector settings and no mask copy; both first check that the record's buffers match the
 * configured frame size and drop its old features. VxPrepareExtraction sizes keypoint planes for
 * the configured frame and mode ahead of time, while the smoothing settings, and in the basic path
 * three extractor settings, are written to shared configuration.
 */
#include "match/vx_template_extract.h"

#include <cstring>

#include "state/vx_front_state.h"
#include "quality/vx_quality_wrappers.h"
#include "image/vx_binimg.h"
#include "image/vx_block.h"
#include "image/vx_col_stats.h"
#include "image/vx_contrast_enhance.h"
#include "image/vx_core.h"
#include "image/vx_resize_bilinear.h"
#include "image/vx_segment_variance.h"
#include "match/vx_feature_store.h"
#include "state/vx_match_cfg.h"
#include "match/vx_keypoints_v2.h"
#include "match/vx_mfs_features.h"
#include "match/vx_ring_features.h"
#include "quality/vx_binimg_enhance.h"
#include "quality/vx_bad_pix.h"
#include "quality/vx_hist_masks.h"
#include "state/vx_quality_cfg.h"
#include "quality/vx_ridge_enhance.h"
#include "quality/vx_spa_smooth.h"
#include "quality/vx_stretch.h"

namespace {

constexpr const char* kName = "VxGetTemplate";
// Pixels above this value count as saturated and are left out of the validity map.
constexpr uint8_t kSaturated = 250;
// Written over pixels judged unusable, so they carry a flat value into extraction and
// binarisation.
constexpr uint8_t kGrey = 128;

VxImage* NewByteImage(int32_t rows, int32_t cols) {
  const VxSize size{rows, cols};
  return VxCreateImage(&size, DEPTH_8U);
}

// frame is packed rows of cols bytes, while the image rows lie widthStep apart, so any row padding
// is left untouched.
void CopyIntoImage(const uint8_t* frame, int32_t rows, int32_t cols, VxImage* img) {
  for (int32_t r = 0; r < rows; ++r)
    std::memcpy(img->imageData + static_cast<int64_t>(r) * img->widthStep, frame + static_cast<int64_t>(r) * cols,
                static_cast<size_t>(cols));
}

// Bits are numbered low bit first: pixel 10 sets bit 2 of byte 1.
inline void SetBit(uint8_t* bits, uint32_t i) { bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7u))); }

// Drops the record's features: buffer zeroed and freed, counts and size 0.
void DropFeatures(ST_SubTemplate* tpl) {
  if (tpl->pTemplateFeature != nullptr) {
    std::memset(tpl->pTemplateFeature, 0, tpl->featBufSize);
    VxSafeFree(tpl->pTemplateFeature);
  }
  tpl->pTemplateFeature = nullptr;
  tpl->featBufSize = 0;
  tpl->N[0] = 0;
  tpl->N[1] = 0;
}

// Stores the two arrays as the record's features (maxima first): list count 2, slot codes, slot
// mark and relative poses cleared. false when the buffer is refused.
bool StoreFeatures(ST_SubTemplate* tpl, const ST_Feature* maxima, int32_t nMax, const ST_Feature* minima,
                   int32_t nMin) {
  // Maxima come first and minima start at buf + nMax, so N[0] tells a reader where the second list
  // begins; 30 maxima and 20 minima give one buffer of 50 features.
  const auto bytes = static_cast<int32_t>((nMax + nMin) * static_cast<int32_t>(sizeof(ST_Feature)));
  auto* buf = reinterpret_cast<ST_Feature*>(VxSafeAlloc(bytes));
  if (buf == nullptr) return false;
  if (nMax > 0) std::memcpy(buf, maxima, static_cast<size_t>(nMax) * sizeof(ST_Feature));
  if (nMin > 0) std::memcpy(buf + nMax, minima, static_cast<size_t>(nMin) * sizeof(ST_Feature));
  tpl->pTemplateFeature = buf;
  tpl->N[1] = static_cast<uint8_t>(nMin);
  tpl->listCount = 2;
  tpl->N[0] = static_cast<uint8_t>(nMax);
  tpl->featBufSize = static_cast<uint32_t>(bytes);
  std::memset(tpl->slotCodes, 0, sizeof(tpl->slotCodes));
  tpl->slotMark = 0;
  std::memset(tpl->relPoses, 0, sizeof(tpl->relPoses));
  return true;
}

// The binariser of the settings into the record: 0, or -2 with the word count left 0. With
// binImageEnhance on, the enhanced binarisation of enhanceFrom (the conditioned frame, when the
// caller has one) goes ahead of the small-sensor choice.
int32_t Binarise(const VxImage* img, ST_SubTemplate* tpl, const VxImage* enhanceFrom = nullptr) {
  // Cleared up front so a failed binarisation leaves a zero word count rather than a stale one.
  tpl->binWordCount = 0;
  // The generators are given the record's own bin buffer; count receives how many 64-bit words
  // they report.
  auto* words = reinterpret_cast<uint64_t*>(tpl->templateBinDiscr);
  uint16_t count = 0;
  int32_t r;
  if (enhanceFrom != nullptr && VxCfgBinImageEnhance() != 0) {
    r = VxGenBinImgEnhance(enhanceFrom, &words, &count);
  } else {
    r = VxCfgSmallSensor() != 0 ? VxGenBinImg_v2(img, &words, &count) : VxGenBinImg(img, &words, &count);
  }
  if (r != 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGenBinImg err, ret = %d\n", kName, r);
    return -2;
  }
  tpl->binWordCount = count;
  return 0;
}

// The extractor's arrays, freed when the holder goes.
struct FeatureArrays {
  ST_Feature* maxima = nullptr;
  ST_Feature* minima = nullptr;
  // counts[0] counts maxima, counts[1] minima.
  int32_t counts[2] = {0, 0};
  ~FeatureArrays() {
    VxSafeFree(maxima);
    VxSafeFree(minima);
  }
};

// Settings shared by both extraction paths; each caller then sets thresholds, octaves and code
// mode.
ST_MfsParam BaseParam(VxImage* img) {
  ST_MfsParam p{};
  p.intvls = VxCfgIntvls();
  p.sigma = VxCfgSigma();
  p.imgDbl = 1;
  p.descrWidth = 4;
  p.descrHistBins = 8;
  p.img = img;
  p.resizeScale = 1.0f;
  return p;
}

void LogSettings() {
  VX_LOG(VX_LOG_TRACE,
         "veltrix-lib:VxGetTemplate...gAlgInfor.intvls = %d, gAlgInfor.sigma = %f, gAlgInfor.contrThr = %f, "
         "gAlgInfor.curvThr = %d\n",
         VxCfgIntvls(), static_cast<double>(VxCfgSigma()), static_cast<double>(VxCfgContrThr()), VxCfgCurvThr());
}

// Steps 2 to 21 of an extraction into tpl (checked, its features dropped).
int32_t Extract(uint8_t* image, ST_SubTemplate* tpl, const FpSensorImageInfo* info) {
  const auto cols = static_cast<int32_t>(VxCfgImageCols());
  const auto rows = static_cast<int32_t>(VxCfgImageRows());
  const int64_t n = static_cast<int64_t>(cols) * rows;
  const uint8_t mode = VxCfgAlgoMode();
  // Modes 4 and 5 take the grey-mean branches throughout, using local-variance segmentation
  // instead of histogram masks.
  const bool grayMeanMode = mode == 4 || mode == 5;

  // Stretching happens in place, so every later step and the caller see the stretched frame.
  if (VxCfgImageStretch() == 1) VxNonLinearStretch_U8(image, rows, cols, image);

  const uint32_t maskBytes = tpl->maskBufSize;
  VxBlocks work;
  // validBits receives the saturation mask below; badBits is cleared and filled only when the
  // bad-pixel reference is on.
  uint8_t* validBits = work.Take<uint8_t>(maskBytes);
  uint8_t* badBits = work.Take<uint8_t>(maskBytes);
  if (!work.ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxSafeAlloc = NULL, ret = %d\n", -2);
    return -2;
  }
  VxImageHolder imageA(NewByteImage(rows, cols));
  VxImageHolder imageB(NewByteImage(rows, cols));
  VxImageHolder imageC(NewByteImage(rows * 3 / 2, cols * 3 / 2));
  if (imageA.get() == nullptr || imageB.get() == nullptr || imageC.get() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxCreateImage() = NULL, ret = %d\n", -2);
    return -2;
  }
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:VxGetTemplate...templatePixValid sucess!\n");

  FpSensorImageInfo quality{};
  // Caller-supplied figures are used as given; otherwise the frame is measured here.
  if (info != nullptr) {
    quality = *info;
  } else {
    // The figures are only recorded; a refused measure is a refused allocation.
    if (VxGetImageQualityInter(image, nullptr, &quality) == -2) return -2;
  }

  uint8_t* validMap = work.Take<uint8_t>(n);
  if (validMap == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxSafeAlloc = NULL, ret = %d\n", -2);
    return -2;
  }
  // One pass builds both forms of the saturation test, a byte per pixel in validMap and a bit per
  // pixel in validBits, while valid counts them.
  int64_t valid = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (image[i] <= kSaturated) {
      validMap[i] = 1;
      ++valid;
      SetBit(validBits, static_cast<uint32_t>(i));
    }
  }

  if (VxCfgBadPixBitRef() == 1) {
    uint8_t* badMap = work.Take<uint8_t>(n);
    if (badMap == nullptr) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxSafeAlloc = NULL, ret = %d\n", -2);
      return -2;
    }
    const int32_t r = VxBadPixselDetect(image, static_cast<uint16_t>(rows), static_cast<uint16_t>(cols), badMap);
    if (r < 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxBadPixselDetect err, ret = %d\n", r);
      return r;
    }
    std::memset(badBits, 0, maskBytes);
    for (int64_t i = 0; i < n; ++i)
      if (badMap[i] == 1) SetBit(badBits, static_cast<uint32_t>(i));
  }

  uint8_t* upper = work.Take<uint8_t>(n);
  uint8_t* lower = work.Take<uint8_t>(n);
  if (!work.ok()) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxSafeAlloc = NULL, ret = %d\n", -2);
    return -2;
  }
  int64_t lowerCount = 0;
  int64_t bothCount = 0;
  // In grey-mean modes upper becomes a frame copy for mean subtraction and lower later receives
  // the segmentation; in the other modes both are histogram masks whose coverage is counted for
  // the mask choice below.
  if (grayMeanMode) {
    std::memcpy(upper, image, static_cast<size_t>(n));
  } else {
    const int32_t r = VxGetHistThresholdMasks(image, rows, cols, upper, lower);
    if (r < 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxGetHistThresholdMasks err, ret = %d\n", r);
      return r;
    }
    for (int64_t i = 0; i < n; ++i) {
      if (lower[i] != 0) ++lowerCount;
      if (lower[i] != 0 && upper[i] != 0) ++bothCount;
    }
  }

  // Normalisation runs only when VxImproveFeatureRetry() reports 0 and only for frames at most 40
  // columns wide.
  if (grayMeanMode && VxImproveFeatureRetry() == 0 && cols <= 40) {
    const int32_t r = VxNormalizeAndEnhance(image, rows, cols);
    if (r != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxNormalizeAndEnhance err, ret = %d\n", r);
      return r;
    }
  }

  // The smoothing reads its frame size, level and ratio from shared configuration, so they are
  // written just before the call; mode 3 uses level 4, every other mode 5.
  if (VxCfgSpaEn() == 1) {
    VxCfgSetSpaRows(static_cast<uint16_t>(rows));
    VxCfgSetSpaCols(static_cast<uint16_t>(cols));
    VxCfgSetSpaLevel(mode == 3 ? 4 : 5);
    VxCfgSetSpaRatio(0.0f);
    // With the frame sizes and level used here the smoothing fails only on a refused block.
    if (VxSpaSmooth(image) == 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxSpaSmooth err, ret = %d\n", -2);
      return -2;
    }
    if (grayMeanMode) {
      const int32_t r = VxLocalContrastEnhance(image, rows, cols);
      if (r != 0) {
        VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxLocalContrastEnhance err, ret = %d\n", r);
        return r;
      }
    }
  }

  // imageB keeps the smoothed frame before any pixel is greyed, for the enhanced binarisation in
  // Binarise.
  CopyIntoImage(image, rows, cols, imageB.get());

  uint8_t* vb = validBits;
  if (grayMeanMode) {
    // In grey-mean modes the mask is rebuilt from scratch: a pixel is valid only when the variance
    // segmentation marks it and it is not saturated.
    std::memset(vb, 0, maskBytes);
    int32_t r = VxGrayMeanSub(upper, rows, cols);
    if (r != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxGrayMeanSub err, ret = %d\n", kName, r);
      return r;
    }
    r = VxSegmentByLocalVariance(upper, rows, cols, 0, 9.0f, lower);
    if (r != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...VxSegmentByLocalVariance err, ret = %d\n", kName, r);
      return r;
    }
    for (int64_t i = 0; i < n; ++i)
      if (lower[i] != 0 && validMap[i] == 1) SetBit(vb, static_cast<uint32_t>(i));
    // Only mode 5 greys saturated pixels here; mode 4 leaves them in the frame.
    if (mode == 5)
      for (int64_t i = 0; i < n; ++i)
        if (validMap[i] == 0) image[i] = kGrey;
  } else {
    // Example for a 64 x 80 frame (n 5120): t9 is 4608 and t2 is 1024. With 4700 unsaturated
    // pixels and 4000 in both masks the gap is 700, so the histogram masks replace the saturation
    // mask. With lowerCount under 4608 a pixel must be in both masks; otherwise upper alone
    // decides.
    const auto t9 = static_cast<int64_t>(0.9 * static_cast<double>(n));
    const auto t2 = static_cast<int64_t>(0.2 * static_cast<double>(n));
    const int64_t gap = valid > bothCount ? valid - bothCount : bothCount - valid;
    if ((valid >= t9 || bothCount >= t9) && gap <= t2) {
      std::memset(vb, 0, maskBytes);
      const bool both = lowerCount < t9;
      for (int64_t i = 0; i < n; ++i) {
        const bool usable = both ? (upper[i] != 0 && lower[i] != 0) : upper[i] != 0;
        if (usable)
          SetBit(vb, static_cast<uint32_t>(i));
        else
          image[i] = kGrey;
      }
    } else {
      // When the masks fail that test, the saturation mask stays and only saturated pixels are
      // greyed.
      for (int64_t i = 0; i < n; ++i)
        if (validMap[i] == 0) image[i] = kGrey;
    }
  }

  VxSetSampleFrameArea(quality.area);
  // imageA holds the greyed frame that the extractors read and that the binariser later reads,
  // after any enhancement.
  CopyIntoImage(image, rows, cols, imageA.get());
  LogSettings();

  ST_MfsParam param = BaseParam(imageA.get());
  param.contrThr = VxCfgContrThr();
  param.curvThr = VxCfgCurvThr();
  param.octvs = 2;
  param.area = quality.area;
  param.validFlg = vb;
  param.badPixValidBitRefEn = badBits;
  param.algoMode = mode;
  param.imgWidth = static_cast<uint8_t>(cols);
  FeatureArrays arrays;
  int32_t r = 0;
  // Code modes are 0 for mode 0, 1 for mode 2 and 2 for mode 3; mode 1 uses the Mfb extractor with
  // code 0.
  switch (mode) {
    case 0:
    case 2:
    case 3:
      param.codeMode = mode == 0 ? 0 : (mode == 2 ? 1 : 2);
      r = VxGetMfsFeaturesDetailed(&param, &arrays.maxima, &arrays.minima, arrays.counts);
      break;
    case 1:
      param.codeMode = 0;
      r = VxGetMfbFeaturesDetailed(&param, &arrays.maxima, &arrays.minima, arrays.counts);
      break;
    // The frame is resized into imageC, made at rows * 3 / 2 by cols * 3 / 2 (80 x 64 becomes 120
    // x 96), and searched at one octave without doubling.
    case 4: {
      VxImage* c = imageC.get();
      // The resize writes packed rows, so the row step is set to the width before the image goes
      // to the extractor.
      c->widthStep = c->width;
      VxResizeBilinear_8u(image, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols), c->imageData, c->height,
                          c->width);
      param.codeMode = 1;
      param.imgDbl = 0;
      param.octvs = 1;
      param.resizeFlg = 1;
      param.resizeScale = 0.667f;
      param.img = c;
      r = VxGetMfsFeaturesDetailed(&param, &arrays.maxima, &arrays.minima, arrays.counts);
      break;
    }
    case 5:
      // The single-scale extractor reads img only; the valid map rides along as one byte a pixel.
      param.codeMode = 0;
      param.validFlg = validMap;
      r = VxGetMfsFeatures_v2(&param, &arrays.maxima, &arrays.minima, arrays.counts);
      break;
    default:
      // Modes 6 and above have no extractor: no features.
      break;
  }
  // Finding no keypoints is not treated as a failure yet: the counts are still recorded below, and
  // only then does it become -3.
  if (r < 0 && r != VX_MFS_NO_KEYPOINTS) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxGetFeatures error, ret = %d\n", r);
    return r;
  }
  VxSetLastFeatureNum(arrays.counts[0], arrays.counts[1]);
  VX_LOG(VX_LOG_TRACE, "veltrix-lib:VxGetTemplate...VxGetMfsFeatures sucess!\n");
  // -3 marks a frame with no features, kept apart from allocation and input errors.
  if (r == VX_MFS_NO_KEYPOINTS || (arrays.maxima == nullptr && arrays.minima == nullptr)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d\n", -3);
    return -3;
  }
  if (!StoreFeatures(tpl, arrays.maxima, arrays.counts[0], arrays.minima, arrays.counts[1])) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...veltTemplate->pTemplateFeature == NULL, ret = %d\n", -2);
    return -2;
  }
  // vb is validBits, possibly rebuilt above, so the record's mask matches the pixels the extractor
  // was given as valid.
  std::memcpy(tpl->templatePixValid, vb, maskBytes);
  tpl->templateArea = quality.area;
  tpl->quality = quality.quality;
  tpl->condition = quality.cond;
  tpl->contrast = quality.contrast;
  VX_LOG(VX_LOG_INFO, "veltrix-lib:VxGetTemplate...Area = %d, Quality = %d, Condition = %d\n", quality.area,
         quality.quality, quality.cond);

  // Grey-mean modes enhance imageA only after the features are stored, so the enhancement affects
  // only the binarisation.
  if (grayMeanMode) {
    VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...enter\n", "f6155_image_enhance");
    // The enhancement takes packed rows.
    VxImage* a = imageA.get();
    uint8_t* plane = a->imageData;
    // image still holds the pixels copied into imageA, so it serves as the packed source when
    // imageA's rows are padded.
    if (a->widthStep != cols) {
      uint8_t* packed = work.Take<uint8_t>(n);
      if (packed == nullptr) {
        r = -2;
      } else {
        std::memcpy(packed, image, static_cast<size_t>(n));
        plane = packed;
      }
    }
    if (r == 0) r = f6155_image_enhance(plane, static_cast<uint32_t>(rows), static_cast<uint32_t>(cols));
    // The enhanced packed plane is copied back so that Binarise reads it from imageA.
    if (r == 0 && plane != a->imageData) CopyIntoImage(plane, rows, cols, a);
    VX_LOG(VX_LOG_TRACE, "veltrix-lib:%s...leave\n", "f6155_image_enhance");
    if (r != 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:%s...f6155_image_enhance err, ret = %d\n", kName, r);
      return r;
    }
  }
  // A failure here leaves the stored features in place; the record then has features but a zero
  // bin word count.
  return Binarise(imageA.get(), tpl, imageB.get());
}

// Each buffer size must match the current frame size, because the mask copy and the binarisers
// write exactly that much.
bool RecordFits(const ST_SubTemplate* tpl) {
  const uint32_t cols = VxCfgImageCols();
  const uint32_t rows = VxCfgImageRows();
  return tpl->templateBinDiscr != nullptr && tpl->templatePixValid != nullptr &&
         tpl->maskBufSize == VxMaskBufSizeFor(cols, rows) && tpl->binBufSize == VxBinBufSizeFor(cols, rows);
}

}  // namespace

int32_t VxGetTemplate(uint8_t* image, ST_SubTemplate* tpl, const FpSensorImageInfo* info) {
  // The working planes of one extraction serve the next one of the same shape.
  const VxKeepBlocks keep;
  int32_t ret = 0;
  if (image == nullptr) {
    ret = -1;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...pImageBuff = NULL, ret = %d\n", ret);
  } else if (tpl == nullptr) {
    ret = -1;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...velt_template = NULL, ret = %d\n", ret);
  } else if (!RecordFits(tpl)) {
    // Every mask and image step writes the record's buffers at the configured size.
    ret = -1;
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...velt_template buffers do not fit the image size, ret = %d\n",
           ret);
  } else {
    // Old features go first, so a failed extraction never leaves the previous frame's features
    // behind.
    DropFeatures(tpl);
    ret = Extract(image, tpl, info);
  }
  // When extraction failed before features were stored, the counts and size are zeroed again; a
  // late binarisation failure keeps its features.
  if (tpl != nullptr && ret != 0 && tpl->pTemplateFeature == nullptr) DropFeatures(tpl);
  // The feature store is saved on every path, including invalid input.
  VxSaveFeatureStore(tpl);
  VX_LOG(VX_LOG_INFO, "veltrix-lib:%s...leave, ret = %d\n", kName, ret);
  return ret;
}

int32_t VxPrepareExtraction() {
  const auto rows = static_cast<int32_t>(VxCfgImageRows());
  const auto cols = static_cast<int32_t>(VxCfgImageCols());
  const int32_t intvls = VxCfgIntvls();
  // Out-of-range settings skip preparation and still report success.
  if (rows < 1 || cols < 1 || intvls < 1 || intvls > 3) return 0;
  int32_t r = 0;
  switch (VxCfgAlgoMode()) {
    case 0:
    case 1:
    case 2:
    case 3:
      // The frame doubled, two octaves.
      r = VxPrepareKeypointPlanes(rows, cols, 1, 2, intvls);
      break;
    case 4:
      // Its 3/2 enlargement, one octave.
      r = VxPrepareKeypointPlanes(rows * 3 / 2, cols * 3 / 2, 0, 1, intvls);
      break;
    default: break;
  }
  // Any preparation failure is reported as -2; modes 5 and above prepare nothing.
  return r == 0 ? 0 : -2;
}

int32_t VxGetTemplateBasic(uint8_t* image, ST_SubTemplate* tpl) {
  if (image == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...pImageBuff = NULL, ret = %d\n", -1);
    return -1;
  }
  if (tpl == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...velt_template = NULL, ret = %d\n", -1);
    return -1;
  }
  if (!RecordFits(tpl)) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...velt_template buffers do not fit the image size, ret = %d\n", -1);
    return -1;
  }
  DropFeatures(tpl);
  const auto cols = static_cast<int32_t>(VxCfgImageCols());
  const auto rows = static_cast<int32_t>(VxCfgImageRows());
  const uint8_t mode = VxCfgAlgoMode();
  // Unlike VxGetTemplate, the level is always 5 and no contrast step follows.
  if (VxCfgSpaEn() == 1) {
    VxCfgSetSpaRows(static_cast<uint16_t>(rows));
    VxCfgSetSpaCols(static_cast<uint16_t>(cols));
    VxCfgSetSpaLevel(5);
    VxCfgSetSpaRatio(0.0f);
    if (VxSpaSmooth(image) == 0) {
      VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxSpaSmooth err, ret = %d\n", -2);
      return -2;
    }
  }
  VxImageHolder imageA(NewByteImage(rows, cols));
  // An image allocation failure returns -1 here, not -2 as in VxGetTemplate.
  if (imageA.get() == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxCreateImage() = NULL, ret = %d\n", -1);
    return -1;
  }
  CopyIntoImage(image, rows, cols, imageA.get());
  LogSettings();
  // The mode check comes after smoothing, so the frame may already be smoothed when the mode is
  // refused.
  if (mode > 4) {
    // Modes 5 and above have no extractor in this variant.
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d\n", -1);
    return -1;
  }
  ST_MfsParam param = BaseParam(imageA.get());
  param.contrThr = 0.04f;
  param.curvThr = 15;
  param.octvs = 1;
  param.area = 50;
  // Code 1 for modes 2 to 4, 0 for modes 0 and 1.
  param.codeMode = (mode >= 2 && mode <= 4) ? 1 : 0;
  // Three shared settings are overridden for this extraction and restored right after it, whatever
  // its result, so later full extractions see the configured values.
  const uint16_t savedMax = VxCfgMaxFeatureNum();
  const uint8_t savedValid = VxCfgValidPixFilterEn();
  const uint8_t savedBad = VxCfgBadPixRefEn();
  VxCfgSetMaxFeatureNum(50);
  VxCfgSetValidPixFilterEn(0);
  VxCfgSetBadPixRefEn(0);
  FeatureArrays arrays;
  const int32_t r = mode == 1 ? VxGetMfbFeatures(&param, &arrays.maxima, &arrays.minima, arrays.counts)
                              : VxGetMfsFeatures(&param, &arrays.maxima, &arrays.minima, arrays.counts);
  VxCfgSetMaxFeatureNum(savedMax);
  VxCfgSetValidPixFilterEn(savedValid);
  VxCfgSetBadPixRefEn(savedBad);
  if (r < 0) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...VxGetFeatures error, ret = %d\n", r);
    return r;
  }
  // Unlike VxGetTemplate, finding nothing gives -1, and this path never writes the record's mask
  // buffer.
  if (arrays.maxima == nullptr && arrays.minima == nullptr) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...(featSamp1 == NULL) && (featSamp2 == NULL), ret = %d\n", -1);
    return -1;
  }
  if (!StoreFeatures(tpl, arrays.maxima, arrays.counts[0], arrays.minima, arrays.counts[1])) {
    VX_LOG(VX_LOG_ERROR, "veltrix-lib:VxGetTemplate...veltTemplate->pTemplateFeature == NULL, ret = %d\n", -2);
    return -2;
  }
  // Plain binarisation of imageA; with no second image the enhanced path is never taken.
  return Binarise(imageA.get(), tpl);
}
