// Epoch marker: a pitch track on the signal halved in rate, then, in every
// voiced stretch, the signal's extreme (of the stretch's dominant polarity)
// once per period, each searched around one period after the last.
#include "tools/epoch_marker.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace kxtools {

namespace {

constexpr unsigned kFramesPerSecond = 100;

bool Fail(std::string *error, const std::string &what) {
  if (error) *error = what;
  return false;
}

}  // namespace

std::vector<double> EpochPitchTrack(const std::vector<int16_t> &samples, const EpochOptions &o) {
  const unsigned rate = std::max(o.rate, 2000u);
  // Half rate, low-passed by averaging pairs: a quarter of the work per lag
  // and per frame, and enough resolution to find the period, which the
  // peak picking refines at the full rate.
  std::vector<double> half(samples.size() / 2);
  for (size_t i = 0; i < half.size(); ++i) half[i] = 0.5 * (samples[2 * i] + samples[2 * i + 1]);
  const double halfRate = rate / 2.0;
  const size_t minLag = std::max<size_t>(2, static_cast<size_t>(std::floor(halfRate / o.maxF0)));
  const size_t maxLag = static_cast<size_t>(std::ceil(halfRate / o.minF0));
  const size_t window = 2 * maxLag;  // two of the longest periods
  const size_t frames = samples.empty() ? 0 : samples.size() * kFramesPerSecond / rate + 1;
  std::vector<double> track(frames, 0.0);
  std::vector<double> r(maxLag + 2, 0.0);
  for (size_t k = 0; k < frames; ++k) {
    // Frames at the ends of the signal analyse the nearest whole window.
    if (half.size() < window + maxLag + 1) break;
    const size_t centre = k * rate / kFramesPerSecond / 2;
    const size_t from = std::min(centre > window / 2 ? centre - window / 2 : 0, half.size() - window - maxLag - 1);
    double energy = 0;
    for (size_t i = from; i < from + window; ++i) energy += half[i] * half[i];
    if (std::sqrt(energy / window) < o.minLevel) continue;
    double best = 0;
    for (size_t lag = minLag; lag <= maxLag; ++lag) {
      double xy = 0, yy = 0;
      for (size_t i = from; i < from + window; ++i) {
        xy += half[i] * half[i + lag];
        yy += half[i + lag] * half[i + lag];
      }
      r[lag] = yy > 0 ? xy / std::sqrt(energy * yy) : 0;
      best = std::max(best, r[lag]);
    }
    if (best < o.voicing) continue;
    // The shortest lag close to the best one, so that a multiple of the
    // period does not win over the period; then a parabola through its
    // neighbours for a fraction of a half-rate sample.
    for (size_t lag = minLag; lag <= maxLag; ++lag) {
      if (r[lag] < 0.9 * best || (lag < maxLag && r[lag + 1] > r[lag])) continue;
      double exact = static_cast<double>(lag);
      if (lag > minLag && lag < maxLag) {
        const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
        const double d = a - 2 * b + c;
        if (d < 0) exact += 0.5 * (a - c) / d;
      }
      track[k] = 2 * exact;
      break;
    }
  }
  // A frame voiced alone between unvoiced ones is a stray.
  for (size_t k = 0; k < frames; ++k)
    if (track[k] > 0 && (k == 0 || track[k - 1] == 0) && (k + 1 == frames || track[k + 1] == 0)) track[k] = 0;
  return track;
}

std::vector<EpochMark> MarkEpochs(const std::vector<int16_t> &samples, const EpochOptions &o) {
  const unsigned rate = std::max(o.rate, 2000u);
  const std::vector<double> track = EpochPitchTrack(samples, o);
  const size_t frameSamples = rate / kFramesPerSecond;
  // Smoothed a little (five taps) so that single samples of noise do not
  // decide which peak of a period is the epoch.
  std::vector<double> x(samples.size(), 0.0);
  for (size_t i = 0; i < samples.size(); ++i) {
    double sum = 0;
    for (size_t j = (i >= 2 ? i - 2 : 0); j <= std::min(samples.size() - 1, i + 2); ++j) sum += samples[j];
    x[i] = sum / 5;
  }
  const auto periodAt = [&](size_t t) {
    const size_t k = std::min(track.size() - 1, (t + frameSamples / 2) / frameSamples);
    return track[k];
  };
  std::vector<EpochMark> marks;
  const uint32_t unvoicedStep = std::max<uint32_t>(1, static_cast<uint32_t>(o.unvoicedMs * rate / 1000));
  uint32_t lastMark = 0;
  bool anyMark = false;
  const auto fillUnvoiced = [&](size_t until) {
    uint32_t t = anyMark ? lastMark + unvoicedStep : 0;
    for (; t + unvoicedStep / 2 < until; t += unvoicedStep) marks.push_back(EpochMark{t, false});
  };
  size_t k = 0;
  while (k < track.size()) {
    if (track[k] == 0) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < track.size() && track[end] > 0) ++end;
    // Voiced stretch: frames [k, end), samples from half a frame before the
    // first centre to half a frame after the last.
    const size_t from = k * frameSamples >= frameSamples / 2 ? k * frameSamples - frameSamples / 2 : 0;
    const size_t to = std::min(samples.size(), (end - 1) * frameSamples + frameSamples / 2);
    double high = 0, low = 0;
    for (size_t i = from; i < to; ++i) {
      high = std::max(high, x[i]);
      low = std::min(low, x[i]);
    }
    const double sign = high >= -low ? 1.0 : -1.0;
    const auto extreme = [&](size_t a, size_t b) {
      size_t at = a;
      for (size_t i = a; i < b; ++i)
        if (sign * x[i] > sign * x[at]) at = i;
      return at;
    };
    fillUnvoiced(from);
    size_t t = extreme(from, std::min(to, from + static_cast<size_t>(std::lround(periodAt(from)))));
    // The unvoiced marks stop a step before the stretch; the first epoch
    // may still lie closer to the last of them.
    while (!marks.empty() && !marks.back().voiced && marks.back().sample + unvoicedStep / 2 > t) marks.pop_back();
    for (;;) {
      marks.push_back(EpochMark{static_cast<uint32_t>(t), true});
      lastMark = static_cast<uint32_t>(t);
      anyMark = true;
      const double p = periodAt(t);
      if (p <= 0) break;
      // The next epoch must lie inside the stretch, its search window too
      // (cut short, it would end on a slope).
      const size_t a = t + static_cast<size_t>(std::lround(0.7 * p));
      const size_t b = t + static_cast<size_t>(std::lround(1.3 * p)) + 1;
      if (b > to) break;
      t = extreme(a, b);
    }
    k = end;
  }
  fillUnvoiced(samples.size());
  return marks;
}

double EpochF0(const std::vector<EpochMark> &marks, uint32_t from, uint32_t to, unsigned rate, double minF0) {
  // Periods that overlap the window: from the last mark before it (a short
  // window may hold a single mark, or none, of a voiced stretch).
  auto it = std::lower_bound(marks.begin(), marks.end(), from,
                             [](const EpochMark &m, uint32_t s) { return m.sample < s; });
  if (it != marks.begin()) --it;
  std::vector<uint32_t> spacing;
  for (; it != marks.end() && it + 1 != marks.end() && it->sample < to; ++it)
    if (it->voiced && (it + 1)->voiced && (it + 1)->sample > from && (it + 1)->sample - it->sample <= rate / minF0)
      spacing.push_back((it + 1)->sample - it->sample);
  if (spacing.empty()) return 0;
  std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
  const uint32_t median = spacing[spacing.size() / 2];
  return median == 0 ? 0 : static_cast<double>(rate) / median;
}

std::string EpochMarkText(const std::vector<EpochMark> &marks) {
  std::string text;
  for (const EpochMark &m : marks) text += std::to_string(m.sample) + (m.voiced ? " V\n" : " U\n");
  return text;
}

bool ParseEpochMarks(const std::string &text, std::vector<EpochMark> *marks, std::string *error) {
  marks->clear();
  std::istringstream in(text);
  unsigned number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    std::istringstream l(line);
    std::string sample, kind, extra;
    if (!(l >> sample)) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!(l >> kind) || (l >> extra) || (kind != "V" && kind != "U") || sample.size() > 10 ||
        sample.find_first_not_of("0123456789") != std::string::npos)
      return Fail(error, where + "expected SAMPLE V|U");
    const unsigned long long v = std::stoull(sample);
    if (v > UINT32_MAX) return Fail(error, where + "sample out of range");
    if (!marks->empty() && v <= marks->back().sample) return Fail(error, where + "marks out of order");
    marks->push_back(EpochMark{static_cast<uint32_t>(v), kind == "V"});
  }
  return true;
}

}  // namespace kxtools
