// The demo speech voice from its recording: unit-selection voice and fonts.
#include "tools/voice_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <sstream>
#include <string>

#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "tools/pimk_builder.h"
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

// ---------------------------------------------------------------------------
// Spectral join codes. The unit-selection voice joins units by codes: every
// unit carries one code for its first and one for its last 20 ms, and the
// codebook holds the cost of joining an end code to a start code. The codes
// here quantise a mel cepstrum with the level and the f0 of the edge
// (k-means, 128 codes); the cost of a pair is the distance of their centres.

constexpr unsigned kCodes = 128;
constexpr unsigned kMel = 24, kCeps = 12;
constexpr size_t kDims = kCeps + 2;  // c1..c12, level, log f0

using Edge = std::array<double, kDims>;

void Fft(std::vector<double> &re, std::vector<double> &im) {
  const size_t n = re.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double a = -2 * kPi / static_cast<double>(len);
    for (size_t i = 0; i < n; i += len)
      for (size_t k = 0; k < len / 2; ++k) {
        const double wr = std::cos(a * k), wi = std::sin(a * k);
        const double xr = re[i + k + len / 2] * wr - im[i + k + len / 2] * wi;
        const double xi = re[i + k + len / 2] * wi + im[i + k + len / 2] * wr;
        re[i + k + len / 2] = re[i + k] - xr;
        im[i + k + len / 2] = im[i + k] - xi;
        re[i + k] += xr;
        im[i + k] += xi;
      }
  }
}

// The features of samples [from, to) (at most one 512-point frame).
Edge EdgeFeatures(const std::vector<int16_t> &s, size_t from, size_t to, unsigned rate,
                  const std::vector<EpochMark> &marks) {
  constexpr size_t kFft = 512;
  to = std::min({to, s.size(), from + kFft});
  const size_t n = to > from ? to - from : 0;
  std::vector<double> re(kFft, 0.0), im(kFft, 0.0);
  double energy = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = 0.54 - 0.46 * std::cos(2 * kPi * static_cast<double>(i) / std::max<size_t>(1, n - 1));
    re[i] = s[from + i] * w;
    energy += static_cast<double>(s[from + i]) * s[from + i];
  }
  Fft(re, im);
  const auto mel = [](double hz) { return 2595 * std::log10(1 + hz / 700); };
  const double lo = mel(100), hi = mel(std::min(7000.0, rate / 2.0));
  std::array<double, kMel> bands{};
  for (unsigned b = 0; b < kMel; ++b) {
    const auto hz = [&](double m) { return 700 * (std::pow(10, m / 2595) - 1); };
    const double f0 = hz(lo + (hi - lo) * b / (kMel + 1)), f1 = hz(lo + (hi - lo) * (b + 1) / (kMel + 1)),
                 f2 = hz(lo + (hi - lo) * (b + 2) / (kMel + 1));
    double sum = 0;
    for (size_t k = 1; k < kFft / 2; ++k) {
      const double f = static_cast<double>(k) * rate / kFft;
      const double w = f < f0 || f > f2 ? 0 : f < f1 ? (f - f0) / (f1 - f0) : (f2 - f) / (f2 - f1);
      sum += w * (re[k] * re[k] + im[k] * im[k]);
    }
    bands[b] = std::log(sum + 1e3);
  }
  Edge e{};
  for (unsigned c = 1; c <= kCeps; ++c) {
    double v = 0;
    for (unsigned b = 0; b < kMel; ++b) v += bands[b] * std::cos(kPi * c * (b + 0.5) / kMel);
    e[c - 1] = v * std::sqrt(2.0 / kMel);
  }
  // Level in nepers (a factor e is worth about one cepstral unit) and log
  // f0 scaled so that a fifth (factor 1.5) is worth about two; unvoiced
  // edges sit well away from every voiced one.
  e[kCeps] = 0.5 * std::log(1 + energy / std::max<size_t>(1, n));
  const double f0 = EpochF0(marks, static_cast<uint32_t>(from), static_cast<uint32_t>(to), rate);
  e[kCeps + 1] = f0 > 0 ? 5 * std::log(f0 / 50) : 0;
  return e;
}

double Distance(const Edge &a, const Edge &b) {
  double d = 0;
  for (size_t i = 0; i < kDims; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(d);
}

// k-means from centres spread over the data (every n/k-th point), a fixed
// number of rounds; deterministic.
std::vector<Edge> KMeans(const std::vector<Edge> &points, unsigned k, std::vector<uint8_t> *codes) {
  std::vector<Edge> centres;
  for (unsigned c = 0; c < k && !points.empty(); ++c) centres.push_back(points[c * points.size() / k]);
  codes->assign(points.size(), 0);
  for (int round = 0; round < 12 && !centres.empty(); ++round) {
    for (size_t i = 0; i < points.size(); ++i) {
      double best = 1e300;
      for (unsigned c = 0; c < centres.size(); ++c) {
        const double d = Distance(points[i], centres[c]);
        if (d < best) {
          best = d;
          (*codes)[i] = static_cast<uint8_t>(c);
        }
      }
    }
    std::vector<Edge> sum(centres.size(), Edge{});
    std::vector<size_t> count(centres.size(), 0);
    for (size_t i = 0; i < points.size(); ++i) {
      for (size_t d = 0; d < kDims; ++d) sum[(*codes)[i]][d] += points[i][d];
      ++count[(*codes)[i]];
    }
    for (unsigned c = 0; c < centres.size(); ++c)
      if (count[c] > 0)
        for (size_t d = 0; d < kDims; ++d) centres[c][d] = sum[c][d] / static_cast<double>(count[c]);
  }
  return centres;
}

// The codebook the builder writes reads its values through a plain
// function; the table of the voice being built.
std::vector<uint16_t> gJoinCosts;
uint16_t JoinCost(unsigned, unsigned a, unsigned b) { return gJoinCosts[a * kCodes + b]; }

}  // namespace

VoiceJoinCodes SpectralJoinCodes(const std::vector<int16_t> &samples, unsigned rate,
                                 const std::vector<UselLabel> &labels, const std::vector<EpochMark> &marks) {
  // Halves in the unit-selection voice's order: stable by phone, left first.
  struct Half {
    unsigned block;
    size_t from, to;
  };
  std::vector<Half> halves;
  for (const UselLabel &l : labels) {
    const size_t mid = l.start + (l.end - l.start) / 2;
    halves.push_back(Half{l.phone * 2u, l.start, mid});
    halves.push_back(Half{l.phone * 2u + 1, mid, l.end});
  }
  std::stable_sort(halves.begin(), halves.end(), [](const Half &a, const Half &b) { return a.block < b.block; });
  const size_t window = rate / 50;
  std::vector<Edge> points;
  for (const Half &h : halves) {
    const size_t w = std::min(window, h.to - h.from);
    points.push_back(EdgeFeatures(samples, h.from, h.from + w, rate, marks));
    points.push_back(EdgeFeatures(samples, h.to - w, h.to, rate, marks));
  }
  std::vector<uint8_t> codes;
  const std::vector<Edge> centres = KMeans(points, kCodes, &codes);
  VoiceJoinCodes out;
  for (size_t i = 0; i + 1 < codes.size(); i += 2) out.codes.emplace_back(codes[i], codes[i + 1]);
  // Costs: the centres' distance, 100 at the median distance of two
  // different centres, at most 1000.
  std::vector<double> d;
  for (size_t a = 0; a < centres.size(); ++a)
    for (size_t b = 0; b < centres.size(); ++b)
      if (a != b) d.push_back(Distance(centres[a], centres[b]));
  std::vector<double> sorted = d;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 1 : std::max(1e-9, sorted[sorted.size() / 2]);
  out.costs.assign(kCodes * kCodes, 1000);
  for (size_t a = 0; a < centres.size(); ++a)
    for (size_t b = 0; b < centres.size(); ++b)
      out.costs[a * kCodes + b] =
          static_cast<uint16_t>(std::min(1000.0, std::round(100 * Distance(centres[a], centres[b]) / median)));
  return out;
}

std::vector<VoiceUtteranceUnits> VoiceUnitsOfUtterances(const std::vector<UselLabel> &labels) {
  // The voice's unit order: halves stable by phone, left first (as the
  // join codes above).
  std::vector<uint32_t> order(labels.size() * 2);
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto block = [&](uint32_t i) { return labels[i / 2].phone * 2u + (i % 2); };
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return block(a) < block(b); });
  std::vector<uint32_t> id(order.size());
  for (uint32_t k = 0; k < order.size(); ++k) id[order[k]] = k;
  std::vector<VoiceUtteranceUnits> out;
  for (size_t k = 0; k < labels.size(); ++k) {
    const UselLabel &l = labels[k];
    const bool first = k == 0 || labels[k - 1].utterance != l.utterance;
    if (first) out.push_back(VoiceUtteranceUnits{l.utterance, {}, {}});
    VoiceUtteranceUnits &u = out.back();
    if (!first) {
      const UselLabel &p = labels[k - 1];
      const bool pause = p.phone == '#' || l.phone == '#';
      const bool known = p.word != 0 && l.word != 0;
      const bool newWord = known && (p.word != l.word || (l.syllable == 1 && p.syllable > 1));
      if (pause || newWord || !known) u.phones.push_back(' ');
    }
    u.phones.push_back(static_cast<char>(l.phone));
    u.units.push_back(id[2 * k]);
    u.units.push_back(id[2 * k + 1]);
  }
  return out;
}

std::string VoiceUnitsText(const std::vector<VoiceUtteranceUnits> &utterances) {
  std::string text;
  for (const VoiceUtteranceUnits &u : utterances) {
    text += std::to_string(u.utterance) + "|" + u.phones + "|";
    for (size_t i = 0; i < u.units.size(); ++i) text += (i ? " " : "") + std::to_string(u.units[i]);
    text += "\n";
  }
  return text;
}

bool ParseVoiceUnits(const std::string &text, std::vector<VoiceUtteranceUnits> *utterances, std::string *error) {
  utterances->clear();
  size_t line = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string row = text.substr(at, end - at);
    at = end + 1;
    ++line;
    const auto fail = [&](const std::string &why) {
      if (error) *error = "line " + std::to_string(line) + ": " + why;
      return false;
    };
    const size_t bar = row.find('|'), bar2 = bar == std::string::npos ? bar : row.find('|', bar + 1);
    if (bar2 == std::string::npos) return fail("needs UTTERANCE|PHONES|UNITS");
    const std::string number = row.substr(0, bar);
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
      return fail("bad utterance number");
    VoiceUtteranceUnits u;
    u.utterance = static_cast<unsigned>(std::stoul(number));
    u.phones = row.substr(bar + 1, bar2 - bar - 1);
    std::istringstream ids(row.substr(bar2 + 1));
    std::string id;
    while (ids >> id) {
      if (id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos) return fail("bad unit id");
      const unsigned long long v = std::stoull(id);
      if (v > 0xFFFFFFFFull) return fail("bad unit id");
      u.units.push_back(static_cast<uint32_t>(v));
    }
    size_t phones = 0;
    for (char c : u.phones) phones += c != ' ';
    if (u.units.size() != 2 * phones) return fail("two units per phone wanted");
    utterances->push_back(u);
  }
  return true;
}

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
                        recording.marks.empty() ? UselPitchFn() : byMarks, &build->trees))
    return false;
  build->units = static_cast<unsigned>(spec.unitCount.value_or(0));
  // Join by spectra: the codes of a voice joined by codes (record mode 2
  // with a 128-entry codebook: bytes 2 and 3 of the record after its
  // successor word) and its codebook are replaced.
  if (!spec.cdbk.empty() && spec.vbop[26] == 2 && spec.vbop[27] == 128 && build->units > 0) {
    const size_t record = spec.unit.size() / build->units;
    const VoiceJoinCodes join = SpectralJoinCodes(recording.samples, recording.rate, recording.labels, recording.marks);
    if (record < 8 || join.codes.size() != build->units) {
      if (error) *error = "unexpected unit records for join codes";
      return false;
    }
    for (size_t u = 0; u < join.codes.size(); ++u) {
      spec.unit[u * record + 6] = static_cast<char>(join.codes[u].first);
      spec.unit[u * record + 7] = static_cast<char>(join.codes[u].second);
    }
    gJoinCosts = join.costs;
    spec.cdbk = UselCodeBook(kCodes, 1, &JoinCost);
  }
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
    build->pitchMarks.emplace_back();
    if (request.pitchMarksFor.empty()) continue;
    // The marks at the font's rate, cut where the synthesiser decodes each
    // unit (its own conversion of the unit's tenths of a millisecond).
    std::vector<PimkMark> marks;
    for (const EpochMark &m : recording.marks) {
      const uint32_t at = ResamplePosition(m.sample, recording.rate, request.rate);
      if (marks.empty() || at > marks.back().position) marks.push_back(PimkMark{at, m.voiced ? 1u : 0u});
    }
    std::vector<PimkSpan> spans;
    for (const VfntUnit &u : VfntUnitsFromLabels(same ? recording.labels : labels, request.rate))
      spans.push_back(PimkSpan{
          static_cast<uint32_t>(tts_kx_TenthOfMsToSamples(static_cast<TAMR_S32>(request.rate), static_cast<TAMR_S32>(u.start))),
          static_cast<uint32_t>(
              tts_kx_TenthOfMsToSamples(static_cast<TAMR_S32>(request.rate), static_cast<TAMR_S32>(u.duration)))});
    const uint32_t total = ResamplePosition(recording.samples.size(), recording.rate, request.rate);
    PimkSpec pimk;
    pimk.units = PimkUnitsFromMarks(marks, total, spans, 2);
    std::string fingerprint = request.pitchMarksFor.substr(request.pitchMarksFor.find(':') + 1);
    for (size_t n = font.units.size(); n > 0; n /= 10) fingerprint += static_cast<char>('0' + n % 10);
    pimk.fingerprint = fingerprint;
    pimk.preamble = "pitch marks of the generated speech of voice " + source.name;
    build->pitchMarks.back() = BuildPimk(pimk);
  }
  return true;
}

}  // namespace kxtools
