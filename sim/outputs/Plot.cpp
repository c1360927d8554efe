/*
 * Keeps the rows and body states whose frame lies in the window as per-bucket lowest and highest
 * values, each bucket spanning width_ frames. When a frame's bucket index would reach kMaxBuckets,
 * Halve merges neighbouring pairs in every series and doubles width_, so memory stays bounded
 * however long the run. Begin must come before Row, and BeginBody before Body. NiceTicks picks an
 * axis's steps.
 */
#include "sim/outputs/Plot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

Ticks NiceTicks(double lo, double hi, int count, bool widen) {
  Ticks t;
  t.lo = lo;
  t.hi = hi;
  const double raw = (hi - lo) / std::max(count, 1);
  // Non-finite bounds give no tick values and step 1; lo == hi makes raw 0, which also keeps step
  // 1.
  if (!std::isfinite(lo) || !std::isfinite(hi) || !std::isfinite(raw)) return t;
  if (raw > 0) {
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    // E.g. 0 .. 37 in 4 parts: raw 9.25, power 1, f 9.25 rounds up to 10, so ticks fall at 0, 10,
    // 20, 30, or up to 40 with widen.
    t.step = (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * power;
  }
  // The small epsilon keeps a step of 0.1 at one decimal rather than two.
  t.decimals = t.step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(t.step) - 1e-9));
  // Multiples of the step, counted in whole steps so that no error builds up.
  double first = std::ceil(lo / t.step - 1e-9);
  double last = std::floor(hi / t.step + 1e-9);
  if (widen) {
    t.lo = std::floor(lo / t.step + 1e-9) * t.step;
    t.hi = std::ceil(hi / t.step - 1e-9) * t.step;
    first = std::round(t.lo / t.step);
    last = std::round(t.hi / t.step);
  }
  for (double k = first; k <= last; ++k) {
    const double v = k * t.step;
    t.values.push_back(v == 0 ? 0.0 : v);  // never -0
  }
  return t;
}

void Plot::Begin(const std::vector<Channel>& channels) {
  channels_ = channels;
  buckets_.assign(channels.size(), {});
  measured_.assign(channels.size(), {});
  hasBody_ = false;
  body_.clear();
  width_ = 1;
}

void Plot::BeginBody() {
  hasBody_ = true;
  body_.assign(3, {});
}

void Plot::Body(uint64_t frame, const BodyState& body) {
  // Height is scaled by 1000 to the series' millimetres.
  if (!hasBody_ || frame < from_ || frame > to_) return;
  const size_t b = BucketOf(frame);
  const BodyAngles a = AnglesOf(body);
  Put(body_[0], b, body.position[2] * 1000.0);
  Put(body_[1], b, a.roll);
  Put(body_[2], b, a.pitch);
}

bool Plot::SameSeries(const std::vector<Bucket>& a, const std::vector<Bucket>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Bucket& x, const Bucket& y) {
    // Empty buckets match whatever their lo and hi hold; series of different lengths never match.
    return x.any == y.any && (!x.any || (x.lo == y.lo && x.hi == y.hi));
  });
}

Plot::Bucket Plot::Merge(const Bucket& a, const Bucket& b) {
  if (!a.any) return b;
  if (!b.any) return a;
  Bucket m;
  m.any = true;
  const bool loInA = a.lo <= b.lo;
  const bool hiInA = a.hi >= b.hi;
  m.lo = loInA ? a.lo : b.lo;
  m.hi = hiInA ? a.hi : b.hi;
  // If one bucket holds both extremes its order stands; otherwise a precedes b, so loFirst is
  // whether the low came from a.
  if (loInA == hiInA) {
    m.loFirst = loInA ? a.loFirst : b.loFirst;
  } else {
    m.loFirst = loInA;
  }
  return m;
}

void Plot::Halve() {
  for (auto* group : {&buckets_, &measured_, &body_}) {
    for (std::vector<Bucket>& series : *group) {
      // An odd last bucket is kept alone: five buckets become three.
      const size_t half = (series.size() + 1) / 2;
      for (size_t i = 0; i < half; ++i) {
        const Bucket& a = series[2 * i];
        series[i] = 2 * i + 1 < series.size() ? Merge(a, series[2 * i + 1]) : a;
      }
      series.resize(half);
    }
  }
  width_ *= 2;
}

size_t Plot::BucketOf(uint64_t frame) {
  while ((frame - from_) / width_ >= kMaxBuckets) Halve();
  return static_cast<size_t>((frame - from_) / width_);
}

void Plot::Put(std::vector<Bucket>& series, size_t b, double value) {
  if (series.size() <= b) series.resize(b + 1);
  Bucket& k = series[b];
  const auto v = static_cast<float>(value);
  if (!k.any) {
    // A repeat of the current low or high leaves the bucket as it is.
    k = Bucket{v, v, true, true};
  } else if (v < k.lo) {
    k.lo = v;
    k.loFirst = false;
  } else if (v > k.hi) {
    k.hi = v;
    k.loFirst = true;
  }
}

void Plot::Row(uint64_t frame, const double* commanded, const double* measured) {
  if (frame < from_ || frame > to_) return;
  const size_t b = BucketOf(frame);
  for (size_t c = 0; c < channels_.size(); ++c) {
    // Measured angles only once the joint was commanded: before, nothing drives it.
    if (std::isnan(commanded[c])) continue;
    Put(buckets_[c], b, commanded[c]);
    if (measured != nullptr) Put(measured_[c], b, measured[c]);
  }
}

// One picture being written: its layout, computed once, then its header,
// the markers, each panel's axes, series and legend, and the time axis.

}  // namespace sim
