// The demo speech voice from its recording: unit-selection voice and fonts.
#include "tools/voice_builder.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "tools/vfnt_builder.h"

namespace kxtools {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Kaiser window value at x in [-1, 1].
double Kaiser(double x, double beta) {
  const auto i0 = [](double v) {
    double sum = 1, term = 1;
    for (int k = 1; k < 30; ++k) {
      term *= (v / (2 * k)) * (v / (2 * k));
      sum += term;
    }
    return sum;
  };
  return x <= -1 || x >= 1 ? 0 : i0(beta * std::sqrt(1 - x * x)) / i0(beta);
}

}  // namespace

uint32_t ResamplePosition(uint64_t position, unsigned from, unsigned to) {
  return from == 0 ? 0 : static_cast<uint32_t>((position * to + from / 2) / from);
}

std::vector<UselLabel> ResampleLabels(const std::vector<UselLabel> &labels, unsigned from, unsigned to) {
  std::vector<UselLabel> out = labels;
  for (UselLabel &l : out) {
    l.start = ResamplePosition(l.start, from, to);
    l.end = ResamplePosition(l.end, from, to);
  }
  return out;
}

std::vector<int16_t> ResampleSamples(const std::vector<int16_t> &samples, unsigned from, unsigned to) {
  if (from == to || from == 0 || to == 0) return samples;
  const size_t n = ResamplePosition(samples.size(), from, to);
  std::vector<int16_t> out(n);
  // Output sample j lies at input position j × from / to: with the rates
  // reduced by their divisor, its fraction is one of `phases` values, each
  // with a kernel of its own computed once. Cut-off at 0.9 of the lower
  // Nyquist frequency, 24 zero crossings each side of the centre.
  const unsigned g = std::gcd(from, to);
  const uint64_t up = to / g, down = from / g;
  const size_t phases = static_cast<size_t>(up);
  const double cutoff = 0.9 * std::min(from, to) / 2.0 / from;  // cycles per input sample
  const long half = static_cast<long>(std::ceil(24 / (2 * cutoff)));
  const size_t taps = static_cast<size_t>(2 * half + 1);
  std::vector<double> kernel(phases * taps);
  for (size_t p = 0; p < phases; ++p) {
    const double fraction = static_cast<double>(p) / static_cast<double>(up);
    for (size_t t = 0; t < taps; ++t) {
      const double d = static_cast<double>(static_cast<long>(t) - half) - fraction;
      const double x = 2 * kPi * cutoff * d;
      kernel[p * taps + t] = 2 * cutoff * (x == 0 ? 1 : std::sin(x) / x) * Kaiser(d / (half + 1), 8.0);
    }
  }
  for (size_t j = 0; j < n; ++j) {
    const uint64_t scaled = j * down;
    const long base = static_cast<long>(scaled / up);
    const double *k = &kernel[static_cast<size_t>(scaled % up) * taps];
    double sum = 0;
    const long lo = std::max(0L, base - half), hi = std::min(static_cast<long>(samples.size()) - 1, base + half);
    for (long i = lo; i <= hi; ++i) sum += samples[static_cast<size_t>(i)] * k[i - base + half];
    out[j] = static_cast<int16_t>(std::clamp(std::lround(sum), -32768L, 32767L));
  }
  return out;
}

bool BuildVoiceFromRecording(const UselSource &source, const VoiceRecording &recording,
                             const std::vector<VoiceFontRequest> &fonts, const std::string &componentId,
                             VoiceBuild *build, std::string *error) {
  *build = VoiceBuild{};
  if (recording.rate != source.rate) {
    if (error) *error = "the recording's rate differs from the voice source's";
    return false;
  }
  std::string alphabet;
  for (const UselPhoneDef &p : source.phones) alphabet.push_back(static_cast<char>(p.phone));
  build->coverage = FliteDiphoneCoverage(alphabet, recording.labels);
  UselVoiceSpec spec;
  const UselPitchFn byMarks = [&](size_t from, size_t to) {
    return EpochF0(recording.marks, static_cast<uint32_t>(from), static_cast<uint32_t>(to), recording.rate);
  };
  if (!UselCompileVoice(source, recording.samples, recording.labels, &spec, error,
                        recording.marks.empty() ? UselPitchFn() : byMarks))
    return false;
  build->units = static_cast<unsigned>(spec.unitCount.value_or(0));
  build->usel = BuildUsel(spec);
  for (const VoiceFontRequest &request : fonts) {
    VfntVoiceOptions options;
    options.coder = request.coder;
    options.componentId = componentId;
    VfntSpec font;
    const bool same = request.rate == recording.rate;
    const std::vector<int16_t> resampled =
        same ? std::vector<int16_t>() : ResampleSamples(recording.samples, recording.rate, request.rate);
    const std::vector<UselLabel> labels =
        same ? std::vector<UselLabel>() : ResampleLabels(recording.labels, recording.rate, request.rate);
    if (!VfntFromRecording(same ? recording.samples : resampled, request.rate, same ? recording.labels : labels,
                           options, &font, error))
      return false;
    build->fonts.push_back(BuildVfnt(font));
  }
  return true;
}

}  // namespace kxtools
