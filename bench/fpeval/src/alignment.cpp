#include "src/alignment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace fpeval {

struct Aligner::Prepared {
  PeerFeatures features;
  cv::Mat band;  // CV_32F band-passed print
  cv::Mat mask;  // CV_8U foreground, 255 inside
};

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

cv::Mat ForegroundMask(const sim::Print& print, const sim::Foreground& fg) {
  cv::Mat mask(print.height, print.width, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < print.height; ++y)
    for (int x = 0; x < print.width; ++x)
      if (fg.at(x, y)) mask.at<std::uint8_t>(y, x) = 255;
  return mask;
}

// Pearson correlation of a's band-passed plane carried by the model onto b's, over the foregrounds both share.
double Correlation(const cv::Mat& model, const cv::Mat& bandA, const cv::Mat& maskA, const cv::Mat& bandB,
                   const cv::Mat& maskB) {
  cv::Mat warped, warpedMask;
  cv::warpAffine(bandA, warped, model, bandB.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::warpAffine(maskA, warpedMask, model, maskB.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
  double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = 0; y < bandB.rows; ++y) {
    const float* pa = warped.ptr<float>(y);
    const float* pb = bandB.ptr<float>(y);
    const std::uint8_t* ma = warpedMask.ptr<std::uint8_t>(y);
    const std::uint8_t* mb = maskB.ptr<std::uint8_t>(y);
    for (int x = 0; x < bandB.cols; ++x) {
      if (ma[x] == 0 || mb[x] == 0) continue;
      const double a = pa[x], b = pb[x];
      n += 1;
      sa += a;
      sb += b;
      saa += a * a;
      sbb += b * b;
      sab += a * b;
    }
  }
  if (n < kLeastSharedPixels) return 0;
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  if (va <= 0 || vb <= 0) return 0;
  return (sab - sa * sb / n) / std::sqrt(va * vb);
}

}  // namespace

Aligner::Aligner(const std::vector<Finger>& fingers) : fingers_(fingers) {
  const auto t0 = Clock::now();
  for (std::size_t f = 0; f < fingers.size(); ++f)
    for (const auto& [imp, print] : fingers[f].prints) {
      auto p = std::make_unique<Prepared>();
      const cv::Mat frame(print.height, print.width, CV_8UC1, const_cast<std::uint8_t*>(print.pixels.data()));
      p->mask = ForegroundMask(print, fingers[f].foregrounds.at(imp));
      p->features = PeerExtract(PeerKind::Sift, Equalised(frame), p->mask);
      cv::Mat grey, fine, coarse;
      frame.convertTo(grey, CV_32F);
      cv::GaussianBlur(grey, fine, cv::Size(), 1.0);
      cv::GaussianBlur(grey, coarse, cv::Size(), 4.0);
      p->band = fine - coarse;
      prepared_[{f, imp}] = std::move(p);
    }
  seconds_ += Seconds(t0, Clock::now());
}

Aligner::~Aligner() = default;

const PrintFit& Aligner::Fit(std::size_t f, int a, std::size_t g, int b) {
  const auto key = std::make_tuple(f, a, g, b);
  const auto found = fits_.find(key);
  if (found != fits_.end()) return found->second;
  const auto t0 = Clock::now();
  PrintFit fit;
  const auto pa = prepared_.find({f, a});
  const auto pb = prepared_.find({g, b});
  if (pa != prepared_.end() && pb != prepared_.end()) {
    fit.inliers = MatchAndFit(pa->second->features, pb->second->features, &fit.model, kAlignRule);
    if (!fit.model.empty())
      fit.correlation = Correlation(fit.model, pa->second->band, pa->second->mask, pb->second->band, pb->second->mask);
  }
  seconds_ += Seconds(t0, Clock::now());
  return fits_.emplace(key, std::move(fit)).first->second;
}

const AlignLevel& Aligner::MeasureLevel(const std::vector<std::pair<int, int>>& impressions) {
  level_ = AlignLevel{};
  const std::size_t n = fingers_.size();
  for (const auto& [a, b] : impressions)
    for (std::size_t f = 0; f < n; ++f)
      for (std::size_t k = 1; k < n && k <= static_cast<std::size_t>(kDifferentFingerPartners); ++k) {
        const std::size_t g = (f + k) % n;
        if (!prepared_.count({f, a}) || !prepared_.count({g, b})) continue;
        const PrintFit& fit = Fit(f, a, g, b);
        ++level_.pairs;
        level_.inliers = std::max(level_.inliers, fit.inliers);
        level_.correlation = std::max(level_.correlation, fit.correlation);
      }
  level_.needInliers = std::max(kLeastInliers, 2 * level_.inliers);
  level_.needCorrelation = std::max(kLeastCorrelation, 2 * level_.correlation);
  return level_;
}

const PrintFit* Aligner::Aligned(std::size_t f, int a, int b) {
  if (a == b || !prepared_.count({f, a}) || !prepared_.count({f, b})) return nullptr;
  const PrintFit& fit = Fit(f, a, f, b);
  if (fit.model.empty()) return nullptr;
  return fit.inliers >= level_.needInliers || fit.correlation >= level_.needCorrelation ? &fit : nullptr;
}

std::optional<double> Aligner::Share(std::size_t f, int a, sim::WindowPos probe, int b, sim::WindowPos target,
                                     int width, int height) {
  const PrintFit* fit = Aligned(f, a, b);
  if (fit == nullptr) return std::nullopt;
  return WindowShare(fit->model, probe, target, width, height);
}

double WindowShare(const cv::Mat& model, sim::WindowPos from, sim::WindowPos to, int width, int height) {
  if (model.empty() || width <= 0 || height <= 0) return 0;
  const double* m = model.ptr<double>(0);
  const double* n = model.ptr<double>(1);
  std::size_t inside = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double px = from.x + x + 0.5, py = from.y + y + 0.5;
      const double X = m[0] * px + m[1] * py + m[2], Y = n[0] * px + n[1] * py + n[2];
      if (X >= to.x && X < to.x + width && Y >= to.y && Y < to.y + height) ++inside;
    }
  return static_cast<double>(inside) / (static_cast<double>(width) * height);
}

}  // namespace fpeval
