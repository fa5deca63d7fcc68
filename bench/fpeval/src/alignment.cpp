#include "src/alignment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <opencv2/imgproc.hpp>

namespace fpeval {

struct Aligner::Prepared {
  PeerFeatures features;
  cv::Mat band;        // CV_32F band-passed print
  cv::Mat mask;        // CV_8U foreground, 255 inside
  cv::Point2d centre;  // the foreground's centroid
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
  cv::setNumThreads(1);  // small planes: OpenCV's threads cost more than they give, and the program is timed on one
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
      const cv::Moments m = cv::moments(p->mask, true);
      p->centre =
          m.m00 > 0 ? cv::Point2d(m.m10 / m.m00, m.m01 / m.m00) : cv::Point2d(print.width / 2.0, print.height / 2.0);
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
  const Prepared* pa = Find(f, a);
  const Prepared* pb = Find(g, b);
  if (pa != nullptr && pb != nullptr) {
    fit.inliers = MatchAndFit(pa->features, pb->features, &fit.model, kAlignRule);
    fit.scale = ModelScale(fit.model);
    if (!fit.model.empty() && (fit.scale < kLeastScale || fit.scale > kMostScale)) {
      // RANSAC's similarity has no scale bound: a few pairs on a degenerate scale are no alignment of one finger.
      leastRefusedScale_ = scaleRefused_ == 0 ? fit.scale : std::min(leastRefusedScale_, fit.scale);
      mostRefusedScale_ = scaleRefused_ == 0 ? fit.scale : std::max(mostRefusedScale_, fit.scale);
      ++scaleRefused_;
      fit.model.release();
      fit.inliers = 0;
    }
    if (!fit.model.empty()) fit.correlation = Correlation(fit.model, pa->band, pa->mask, pb->band, pb->mask);
  }
  seconds_ += Seconds(t0, Clock::now());
  return fits_.emplace(key, std::move(fit)).first->second;
}

const Aligner::Prepared* Aligner::Find(std::size_t f, int a) const {
  const auto found = prepared_.find({f, a});
  return found == prepared_.end() ? nullptr : found->second.get();
}

const PrintFit& Aligner::SearchFit(std::size_t f, int a, std::size_t g, int b) {
  const auto key = std::make_tuple(f, a, g, b);
  const auto found = searchFits_.find(key);
  if (found != searchFits_.end()) return found->second;
  const auto t0 = Clock::now();
  PrintFit fit;
  const Prepared* pa = Find(f, a);
  const Prepared* pb = Find(g, b);
  if (pa != nullptr && pb != nullptr) {
    // One search serves both orders: the pair in its other order takes the inverse fit.
    const auto other = searchFits_.find(std::make_tuple(g, b, f, a));
    if (other != searchFits_.end()) {
      if (!other->second.model.empty()) cv::invertAffineTransform(other->second.model, fit.model);
    } else {
      fit.model = SearchAlignment(pb->band, pb->mask, pa->band, pa->mask).model;
    }
    if (!fit.model.empty()) fit.correlation = Correlation(fit.model, pa->band, pa->mask, pb->band, pb->mask);
  }
  searchSeconds_ += Seconds(t0, Clock::now());
  return searchFits_.emplace(key, std::move(fit)).first->second;
}

const AlignLevel& Aligner::MeasureLevel(const std::vector<std::pair<int, int>>& impressions) {
  level_ = AlignLevel{};
  std::vector<double> chance;  // the search's correlation of every different-finger pair it fits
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
        const PrintFit& searched = SearchFit(f, a, g, b);
        if (!searched.model.empty()) chance.push_back(searched.correlation);
      }
  level_.search = SearchChanceLevel(std::move(chance));
  level_.searchCorrelation = level_.search.highest;
  level_.needInliers = std::max(kLeastInliers, 2 * level_.inliers);
  level_.needCorrelation = std::max(kLeastCorrelation, 2 * level_.correlation);
  level_.needSearchCorrelation = level_.search.bar;
  return level_;
}

ChanceLevel SearchChanceLevel(std::vector<double> differentFinger) {
  ChanceLevel c;
  c.pairs = differentFinger.size();
  if (differentFinger.empty()) return c;
  const auto median = [](std::vector<double>& v) {
    const std::size_t n = v.size();
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2), v.end());
    const double upper = v[n / 2];
    if (n % 2 == 1) return upper;
    return (upper + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n / 2))) / 2;
  };
  c.highest = *std::max_element(differentFinger.begin(), differentFinger.end());
  c.median = median(differentFinger);
  std::vector<double> deviation;
  for (double x : differentFinger) deviation.push_back(std::abs(x - c.median));
  c.spread = 1.4826 * median(deviation);
  c.bar = std::max(kLeastCorrelation, c.highest + kSearchMarginSpreads * c.spread);
  return c;
}

PairVerdict Aligner::Judge(std::size_t f, int a, std::size_t g, int b) {
  PairVerdict v;
  const Prepared* pa = Find(f, a);
  if ((f == g && a == b) || pa == nullptr || Find(g, b) == nullptr) return v;
  const PrintFit& kp = Fit(f, a, g, b);
  const PrintFit& se = SearchFit(f, a, g, b);
  v.byKeypoints = !kp.model.empty() && (kp.inliers >= level_.needInliers || kp.correlation >= level_.needCorrelation);
  v.bySearch = !se.model.empty() && se.correlation >= level_.needSearchCorrelation;
  if (!kp.model.empty() && !se.model.empty()) {
    std::vector<cv::Point2d> centre{pa->centre}, byKp, bySe;
    cv::transform(centre, byKp, kp.model);
    cv::transform(centre, bySe, se.model);
    v.centreGap = cv::norm(byKp[0] - bySe[0]);
  }
  if (v.byKeypoints && v.bySearch) {
    v.disagree = v.centreGap > kDisagreePx;
    if (!v.disagree) v.fit = kp.correlation >= se.correlation ? &kp : &se;
  } else if (v.byKeypoints) {
    v.fit = &kp;
  } else if (v.bySearch) {
    v.fit = &se;
  }
  return v;
}

namespace {

// A band-passed plane as grey: 128 at its mean over the foreground, two standard deviations either side spread over
// the byte range, so two impressions of different tone look alike; white outside the foreground.
cv::Mat Toned(const cv::Mat& band, const cv::Mat& mask) {
  cv::Scalar mean, sd;
  cv::meanStdDev(band, mean, sd, mask);
  cv::Mat grey;
  band.convertTo(grey, CV_8U, 64.0 / std::max(sd[0], 1e-6), 128 - 64.0 * mean[0] / std::max(sd[0], 1e-6));
  grey.setTo(255, mask == 0);
  return grey;
}

}  // namespace

cv::Mat Aligner::Overlay(std::size_t f, int a, int b) {
  const PairVerdict v = Judge(f, a, b);
  if (v.fit == nullptr) return {};
  const Prepared* pa = Find(f, a);
  const Prepared* pb = Find(f, b);
  cv::Mat band, mask;
  cv::warpAffine(pa->band, band, v.fit->model, pb->band.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::warpAffine(pa->mask, mask, v.fit->model, pb->mask.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
  const cv::Mat fixed = Toned(pb->band, pb->mask), carried = Toned(band, mask);
  // Two colours over the ridges (band-passed plane below its mean): b's alone magenta, a's alone green, both black;
  // valleys white, outside both foregrounds light grey.
  const cv::Mat ridgeB = fixed < 128, ridgeA = carried < 128;
  cv::Mat twoColour(fixed.size(), CV_8UC3, cv::Scalar(255, 255, 255));
  twoColour.setTo(cv::Scalar(235, 235, 235), (pb->mask == 0) & (mask == 0));
  twoColour.setTo(cv::Scalar(200, 0, 200), ridgeB & ~ridgeA);
  twoColour.setTo(cv::Scalar(0, 170, 0), ridgeA & ~ridgeB);
  twoColour.setTo(cv::Scalar(0, 0, 0), ridgeA & ridgeB);
  // Checkerboard: tiles of about two ridge periods, alternating b and a carried onto it.
  constexpr int kTile = 24;
  cv::Mat board = fixed.clone();
  for (int y = 0; y < board.rows; ++y)
    for (int x = 0; x < board.cols; ++x)
      if (((x / kTile) + (y / kTile)) % 2 == 1) board.at<std::uint8_t>(y, x) = carried.at<std::uint8_t>(y, x);
  cv::Mat boardColour;
  cv::cvtColor(board, boardColour, cv::COLOR_GRAY2BGR);
  constexpr int kGap = 8, kHead = 22;
  cv::Mat out(fixed.rows + kHead, 2 * fixed.cols + kGap, CV_8UC3, cv::Scalar(255, 255, 255));
  twoColour.copyTo(out(cv::Rect(0, kHead, fixed.cols, fixed.rows)));
  boardColour.copyTo(out(cv::Rect(fixed.cols + kGap, kHead, fixed.cols, fixed.rows)));
  const std::string& name = fingers_[f].name;
  const bool byKeypoints = v.fit == &Fit(f, a, f, b);
  char head[160];
  std::snprintf(head, sizeof head, "%s_%d onto %s_%d: %s, correlation %.3f", name.c_str(), a, name.c_str(), b,
                byKeypoints ? "keypoints" : "search", v.fit->correlation);
  cv::putText(out, head, cv::Point(4, 16), cv::FONT_HERSHEY_SIMPLEX, 0.45, cv::Scalar(0, 0, 0), 1, cv::LINE_AA);
  return out;
}

std::optional<double> Aligner::Share(std::size_t f, int a, sim::WindowPos probe, int b, sim::WindowPos target,
                                     int width, int height) {
  const PrintFit* fit = Aligned(f, a, b);
  if (fit == nullptr) return std::nullopt;
  return WindowShare(fit->model, probe, target, width, height);
}

double ModelScale(const cv::Mat& model) {
  if (model.empty()) return 0;
  return std::hypot(model.at<double>(0, 0), model.at<double>(1, 0));
}

namespace {

// The plane zero-padded to rows x cols (its pixels top left), masked, and its spectrum (CCS packed) in `out`;
// `padded` is the caller's scratch plane.
void Spectrum(const cv::Mat& plane, int rows, int cols, cv::Mat& padded, cv::Mat& out) {
  padded.create(rows, cols, CV_32F);
  padded.setTo(0);
  plane.copyTo(padded(cv::Rect(0, 0, plane.cols, plane.rows)));
  cv::dft(padded, out, 0, plane.rows);
}

// The masked correlation against one fixed plane, whose spectra are made once. The moving side's planes are kept
// from one call to the next: a search correlates some twenty turned copies of one size, and planes this large made
// afresh for each cost more than their transforms under AddressSanitizer's allocator (a mapping of its own each).
class MaskedCorrelator {
 public:
  MaskedCorrelator(const cv::Mat& fixed, const cv::Mat& fixedMask, cv::Size moving)
      : fixedSize_(fixed.size()), moving_(moving) {
    rows_ = cv::getOptimalDFTSize(fixed.rows + moving.height - 1);
    cols_ = cv::getOptimalDFTSize(fixed.cols + moving.width - 1);
    cv::Mat m, f, ff;
    fixedMask.convertTo(m, CV_32F, 1.0 / 255);
    cv::threshold(m, m, 0, 1, cv::THRESH_BINARY);
    f = fixed.mul(m);
    ff = f.mul(f);
    Spectrum(m, rows_, cols_, padded_, mask_);
    Spectrum(f, rows_, cols_, padded_, plane_);
    Spectrum(ff, rows_, cols_, padded_, square_);
  }

  // The map by translation (see MaskedCorrelation); it is the correlator's own and holds until the next call.
  const cv::Mat& Correlate(const cv::Mat& moving, const cv::Mat& movingMask, double leastOverlap) {
    movingMask.convertTo(m_, CV_32F, 1.0 / 255);
    cv::threshold(m_, m_, 0, 1, cv::THRESH_BINARY);
    cv::multiply(moving, m_, g_);
    cv::multiply(g_, g_, gg_);
    Spectrum(m_, rows_, cols_, padded_, sm_);
    Spectrum(g_, rows_, cols_, padded_, sg_);
    Spectrum(gg_, rows_, cols_, padded_, sgg_);
    // Sums over the shared pixels at every translation: X(x + t) Y(x) summed over x is the inverse transform of
    // X's spectrum times the conjugate of Y's.
    const auto cross = [&](const cv::Mat& x, const cv::Mat& y, cv::Mat& sum) {
      cv::mulSpectrums(x, y, product_, 0, true);
      cv::idft(product_, sum, cv::DFT_SCALE | cv::DFT_REAL_OUTPUT);
    };
    cross(mask_, sm_, n_);
    cross(plane_, sm_, sf_);
    cross(mask_, sg_, sgm_);
    cross(square_, sm_, sff_);
    cross(mask_, sgg_, sggm_);
    cross(plane_, sg_, sfg_);
    // Pearson's correlation from the sums, in doubles: the variances are differences of large sums.
    circular_.create(n_.size(), CV_32F);
    circular_.setTo(-1);
    for (int y = 0; y < circular_.rows; ++y) {
      const float *pn = n_.ptr<float>(y), *pa = sf_.ptr<float>(y), *pb = sgm_.ptr<float>(y), *paa = sff_.ptr<float>(y),
                  *pbb = sggm_.ptr<float>(y), *pab = sfg_.ptr<float>(y);
      float* po = circular_.ptr<float>(y);
      for (int x = 0; x < circular_.cols; ++x) {
        const double count = std::round(pn[x]);
        if (count < leastOverlap) continue;
        const double a = pa[x], b = pb[x];
        const double va = paa[x] - a * a / count, vb = pbb[x] - b * b / count;
        if (va <= 0 || vb <= 0) continue;
        po[x] = static_cast<float>((pab[x] - a * b / count) / std::sqrt(va * vb));
      }
    }
    Unwrap();
    return map_;
  }

 private:
  // The circular result laid out by translation in map_: row i is t.y = i - (moving rows - 1), and so for columns.
  void Unwrap() {
    const int before = moving_.height - 1, left = moving_.width - 1;
    const int fh = fixedSize_.height, fw = fixedSize_.width;
    map_.create(fh + before, fw + left, CV_32F);
    // Negative translations sit at the far end of the circular result; the four blocks cover the map.
    const auto block = [&](int fromY, int fromX, int toY, int toX, int h, int w) {
      circular_(cv::Rect(fromX, fromY, w, h)).copyTo(map_(cv::Rect(toX, toY, w, h)));
    };
    if (before > 0 && left > 0) block(rows_ - before, cols_ - left, 0, 0, before, left);
    if (before > 0) block(rows_ - before, 0, 0, left, before, fw);
    if (left > 0) block(0, cols_ - left, before, 0, fh, left);
    block(0, 0, before, left, fh, fw);
  }

  cv::Size fixedSize_, moving_;
  int rows_ = 0, cols_ = 0;
  cv::Mat mask_, plane_, square_;  // the fixed plane's spectra
  // The moving plane's: its mask, plane and square, their spectra, the six sums, the result before and after Unwrap.
  cv::Mat padded_, m_, g_, gg_, sm_, sg_, sgg_, product_, n_, sf_, sgm_, sff_, sggm_, sfg_, circular_, map_;
};

// Half resolution: each pixel the mean of a 2 x 2 block; a mask pixel is inside when most of its block is.
cv::Mat Half(const cv::Mat& plane) {
  cv::Mat out;
  cv::resize(plane, out, cv::Size(plane.cols / 2, plane.rows / 2), 0, 0, cv::INTER_AREA);
  return out;
}
cv::Mat HalfMask(const cv::Mat& mask) {
  cv::Mat f, out;
  mask.convertTo(f, CV_32F, 1.0 / 255);
  cv::threshold(Half(f), f, 0.5, 255, cv::THRESH_BINARY);
  f.convertTo(out, CV_8U);
  return out;
}

// The peak of a correlation map, refined between pixels by a parabola through each axis' neighbours.
struct Peak {
  double value = -1;
  cv::Point2d at;
};
Peak PeakOf(const cv::Mat& map) {
  Peak p;
  cv::Point loc;
  cv::minMaxLoc(map, nullptr, &p.value, nullptr, &loc);
  p.at = loc;
  const auto offset = [](double before, double centre, double after) {
    const double curve = before - 2 * centre + after;
    if (before < -0.5 || after < -0.5 || curve >= 0) return 0.0;  // a neighbour off the map or no summit
    return std::clamp(0.5 * (before - after) / curve, -0.5, 0.5);
  };
  if (loc.x > 0 && loc.x + 1 < map.cols)
    p.at.x += offset(map.at<float>(loc.y, loc.x - 1), p.value, map.at<float>(loc.y, loc.x + 1));
  if (loc.y > 0 && loc.y + 1 < map.rows)
    p.at.y += offset(map.at<float>(loc.y - 1, loc.x), p.value, map.at<float>(loc.y + 1, loc.x));
  return p;
}

}  // namespace

cv::Mat MaskedCorrelation(const cv::Mat& fixed, const cv::Mat& fixedMask, const cv::Mat& moving,
                          const cv::Mat& movingMask, double leastOverlap) {
  MaskedCorrelator correlator(fixed, fixedMask, moving.size());
  return correlator.Correlate(moving, movingMask, leastOverlap);
}

SearchResult SearchAlignment(const cv::Mat& fixed, const cv::Mat& fixedMask, const cv::Mat& moving,
                             const cv::Mat& movingMask) {
  const cv::Mat f = Half(fixed), fm = HalfMask(fixedMask), m = Half(moving), mm = HalfMask(movingMask);
  const double least =
      std::max(kLeastSharedPixels / 4, kLeastSearchShare * std::min(cv::countNonZero(fm), cv::countNonZero(mm)));
  // The moving plane turned about its centre on a canvas that holds it at every angle.
  const int side = static_cast<int>(std::ceil(std::hypot(m.cols, m.rows))) + 2;
  const cv::Point2d centre((m.cols - 1) / 2.0, (m.rows - 1) / 2.0);
  MaskedCorrelator correlator(f, fm, cv::Size(side, side));
  const auto turn = [&](double deg) {
    cv::Mat r = cv::getRotationMatrix2D(centre, deg, 1.0);
    r.at<double>(0, 2) += (side - 1) / 2.0 - centre.x;
    r.at<double>(1, 2) += (side - 1) / 2.0 - centre.y;
    return r;
  };
  cv::Mat plane, mask;  // the turned moving plane, kept from one rotation to the next
  const auto at = [&](double deg) {
    const cv::Mat r = turn(deg);
    cv::warpAffine(m, plane, r, cv::Size(side, side), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::warpAffine(mm, mask, r, cv::Size(side, side), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    return PeakOf(correlator.Correlate(plane, mask, least));
  };
  // Every coarse rotation, then the fine steps either side of the best, then a parabola through the best fine step
  // and its neighbours (kept when it correlates better).
  double deg = 0;
  Peak peak;
  for (double d = -kSearchMaxDeg; d <= kSearchMaxDeg + 1e-9; d += kSearchCoarseDeg) {
    const Peak p = at(d);
    if (p.value > peak.value) {
      peak = p;
      deg = d;
    }
  }
  SearchResult out;
  if (peak.value <= -1) return out;
  Peak before = at(deg - kSearchStepDeg), after = at(deg + kSearchStepDeg);
  if (before.value > peak.value || after.value > peak.value) {
    // A fine step beats the coarse one: it becomes the middle, and the step beyond it the far neighbour.
    const bool lower = before.value > after.value;
    const Peak middle = lower ? before : after;
    const double at2 = deg + (lower ? -2 : 2) * kSearchStepDeg;
    const Peak beyond = at(at2);
    (lower ? after : before) = peak;
    (lower ? before : after) = beyond;
    peak = middle;
    deg += (lower ? -1 : 1) * kSearchStepDeg;
  }
  const double curve = before.value - 2 * peak.value + after.value;
  if (before.value > -1 && after.value > -1 && curve < 0) {
    const double between = deg + std::clamp(0.5 * (before.value - after.value) / curve, -0.5, 0.5) * kSearchStepDeg;
    const Peak refined = at(between);
    if (refined.value > peak.value) {
      peak = refined;
      deg = between;
    }
  }
  out.peak = peak.value;
  // Half resolution: full pixel p lies at p / 2 - 0.25. Moving's point q turns to R q on the canvas, moves by
  // t = peak - (side - 1) onto fixed's half plane; back at full resolution, 2 (R q + t) + 0.5.
  const cv::Mat r = turn(deg);
  const double tx = peak.at.x - (side - 1), ty = peak.at.y - (side - 1);
  cv::Mat model(2, 3, CV_64F);
  for (int i = 0; i < 2; ++i) {
    const double a = r.at<double>(i, 0), b = r.at<double>(i, 1);
    model.at<double>(i, 0) = a;
    model.at<double>(i, 1) = b;
    model.at<double>(i, 2) = 2 * (-0.25 * (a + b) + r.at<double>(i, 2) + (i == 0 ? tx : ty)) + 0.5;
  }
  out.model = model;
  return out;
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
