// Trainer of context-independent parametric voices: frame analysis of a
// labelled recording, per-phone and per-state statistics, quantisation into
// the duration, multi-space and vector-quantised cepstral models, and trees
// on the phoneme code.
#include "tools/bet3_trainer.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>

namespace kxtools {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr unsigned kFft = 512;
constexpr unsigned kWindows = 3;  // static, first and second difference
constexpr unsigned kGrid = 128;   // points of the uniform warped grid

// The MLSA filter's output is its excitation · e^(c0) / 4096 (further
// shaped by the cepstra), the excitation's level set by the pulse and noise
// gains and the voice's volume boost: the energy terms that give the
// frame's power with the demo excitation table at a 30 % boost, in natural
// log units (measured through the vocoder).
constexpr double kMlsaVoiced = 3.24, kMlsaUnvoiced = 1.65;

void Fft(std::vector<std::complex<double>> &a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2 * kPi / (double)len;
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Running sums of vectors: count, sum and sum of squares per dimension.
struct Acc {
  double n = 0;
  std::vector<double> sum, sq;
  void Add(const std::vector<double> &v) {
    if (sum.empty()) sum.assign(v.size(), 0), sq.assign(v.size(), 0);
    for (size_t i = 0; i < v.size(); ++i) sum[i] += v[i], sq[i] += v[i] * v[i];
    ++n;
  }
  double Mean(size_t i) const { return n > 0 ? sum[i] / n : 0; }
  double Var(size_t i) const {
    if (n < 2) return -1;
    const double m = Mean(i);
    return std::max(0.0, sq[i] / n - m * m);
  }
};

// A mean and a precision (1 / variance) per dimension.
struct Gauss {
  std::vector<double> mean, prec;
};

Gauss Model(const Acc &a, const Acc &global, size_t dims, double floorShare, double maxPrec) {
  Gauss g;
  for (size_t i = 0; i < dims; ++i) {
    const double gv = global.n >= 2 ? global.Var(i) : 1.0;
    double v = a.n >= 3 ? a.Var(i) : gv;
    v = std::max(v, std::max(floorShare * gv, 1e-8));
    g.mean.push_back(a.n > 0 ? a.Mean(i) : global.Mean(i));
    g.prec.push_back(std::min(1.0 / v, maxPrec));
  }
  return g;
}

// A 16-bit linear quantiser of [lo, hi] for a signed dequantisation at
// `qout` with the offset stored at `qo` (i16 when `small`).
struct Quantiser {
  Fix3Quant q;
  double offset = 0, step = 1;
  uint16_t Code(double v) const {
    const double c = std::round((v - offset) / step);
    return (uint16_t)std::clamp(c, 0.0, 65535.0);
  }
};

Quantiser Fit(double lo, double hi, unsigned qout, unsigned qo, bool small) {
  Quantiser z;
  double off = std::floor(lo * std::ldexp(1.0, (int)qo));
  if (small) off = std::clamp(off, -32768.0, 32767.0);
  z.q.offset = (int32_t)off;
  z.offset = off / std::ldexp(1.0, (int)qo);
  const double want = std::max((hi - z.offset) / 65000.0, 1e-12);
  // The largest shift whose scale fits 16 bits; at least qout + 1, so that
  // the stored code shifted for the product stays within 32 bits.
  unsigned s = qout + 31;
  while (s > qout + 1 && std::round(want * std::ldexp(1.0, (int)s)) > 65535) --s;
  double k = std::round(want * std::ldexp(1.0, (int)s));
  k = std::clamp(k, 1.0, 65535.0);
  z.q.shift = (uint16_t)s;
  z.q.scale = (uint16_t)k;
  z.step = k / std::ldexp(1.0, (int)s);
  return z;
}

Quantiser FitValues(const std::vector<double> &values, unsigned qout, unsigned qo, bool small) {
  double lo = values.empty() ? 0 : values[0], hi = lo;
  for (double v : values) lo = std::min(lo, v), hi = std::max(hi, v);
  return Fit(lo, hi, qout, qo, small);
}

std::string Setting(const Fix3VoiceSpec &s, const std::string &key) {
  for (const auto &kv : s.vcfg)
    if (kv.first == key) return kv.second;
  return "";
}

// The voiced-run f0 around every frame centre.
double SpacingF0(const std::vector<EpochMark> &marks, size_t *cursor, double centre, unsigned rate) {
  while (*cursor + 1 < marks.size() && marks[*cursor + 1].sample <= centre) ++*cursor;
  const size_t i = *cursor;
  if (i + 1 >= marks.size() || marks[i].sample > centre) return 0;
  if (!marks[i].voiced || !marks[i + 1].voiced) return 0;
  const double period = (double)marks[i + 1].sample - marks[i].sample;
  if (period <= 0 || period > rate / 60.0) return 0;
  return rate / period;
}

struct Analyser {
  unsigned rate, order;
  bool mlsa;
  double alpha;
  std::vector<double> linearWarp;  // warped radians of the FFT bins

  Analyser(unsigned r, unsigned o, bool m, double a) : rate(r), order(o), mlsa(m), alpha(a) {
    for (unsigned k = 0; k <= kFft / 2; ++k) linearWarp.push_back(Warp(k * (double)rate / kFft));
  }
  double Warp(double hz) const { return mlsa ? Bet3AllPassWarp(hz, rate, alpha) : Bet3MelWarp(hz, rate); }

  // The frame's static spectral vector (energy term, then cepstra; natural
  // log units) and, for voiced frames, its maximum voiced frequency.
  std::vector<double> Frame(const std::vector<int16_t> &x, double centre, double f0, double *mvf) const {
    const size_t len = f0 > 0 ? (size_t)std::clamp(std::round(4 * rate / f0), 240.0, (double)kFft) : 400;
    std::vector<std::complex<double>> a(kFft);
    double wsum = 0, wsq = 0, energy = 0;
    const long first = (long)std::lround(centre) - (long)len / 2;
    for (size_t i = 0; i < len; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * kPi * ((double)i + 0.5) / (double)len);
      const long at = first + (long)i;
      const double v = at >= 0 && at < (long)x.size() ? x[(size_t)at] : 0.0;
      a[i] = v * w;
      wsum += w;
      wsq += w * w;
      energy += v * w * v * w;
    }
    const double power = std::max(energy / wsq, 1.0);
    Fft(a);
    std::vector<double> mag(kFft / 2 + 1);
    for (unsigned k = 0; k <= kFft / 2; ++k) mag[k] = std::abs(a[k]);
    std::vector<double> theta, value;
    const auto add = [&](double th, double amplitude) {
      theta.push_back(th);
      value.push_back(mlsa ? std::log(amplitude) : std::log2(amplitude));
    };
    if (f0 > 0) {
      const double binsPerHarmonic = f0 * kFft / rate;
      std::vector<double> ratio;
      for (unsigned h = 1; h * f0 < rate / 2.0 - f0 / 2; ++h) {
        const long lo = std::max(1L, (long)std::lround((h - 0.5) * binsPerHarmonic));
        const long hi = std::min((long)kFft / 2, (long)std::lround((h + 0.5) * binsPerHarmonic));
        double peak = 1e-3;
        for (long k = lo; k <= hi; ++k) peak = std::max(peak, mag[(size_t)k]);
        const long mid = std::min((long)kFft / 2, (long)std::lround((h + 0.5) * binsPerHarmonic));
        ratio.push_back(peak / std::max(mag[(size_t)mid], 1e-3));
        if (h == 1) add(0, 2 * peak / wsum);
        add(Warp(h * f0), 2 * peak / wsum);
      }
      theta.push_back(kPi);
      value.push_back(value.back());
      // The maximum voiced frequency: where the harmonics stop standing out
      // of the spectrum between them (three harmonics running under twice
      // the level midway to their neighbours).
      size_t h = 3;
      while (h + 2 < ratio.size() && (ratio[h] + ratio[h + 1] + ratio[h + 2]) / 3 > 2) ++h;
      *mvf = std::clamp((double)(h + 1) * f0, 800.0, rate * 0.45);
    } else {
      for (unsigned k = 0; k <= kFft / 2; ++k) {
        double p = 0;
        int n = 0;
        for (int d = -2; d <= 2; ++d) {
          const int b = (int)k + d;
          if (b < 0 || b > (int)kFft / 2) continue;
          p += mag[(size_t)b] * mag[(size_t)b];
          ++n;
        }
        add(linearWarp[k], std::max(2 * std::sqrt(p / n) / wsum, 1e-3));
      }
      *mvf = 0;
    }
    std::vector<double> c = Bet3CosineFit(theta, value, order, mlsa ? 1.0 : 2.0);
    if (!mlsa) {
      // log2 cepstra to the natural-log units of the model; the energy term
      // ln Σ A² of the harmonics' PCM peaks (twice the frame's power).
      for (unsigned j = 1; j <= order; ++j) c[j] *= std::log(2.0);
      c[0] = std::log(2 * power);
      return c;
    }
    // The MLSA gain: the filter's mean power gain over the linear band
    // brought to the frame's power.
    double gain = 0;
    for (unsigned k = 0; k <= kFft / 2; ++k) {
      double l = 0;
      for (unsigned m = 1; m <= order; ++m) l += c[m] * std::cos(m * linearWarp[k]);
      gain += std::exp(2 * l);
    }
    gain /= kFft / 2 + 1;
    c[0] = 0.5 * (std::log(power) - std::log(gain)) + (f0 > 0 ? kMlsaVoiced : kMlsaUnvoiced);
    return c;
  }
};

// A chain of questions on the phoneme code (feature 2) answering each
// phone's row; other phones take `fallback`'s.
std::string PhoneTrees(const std::vector<uint8_t> &phones, size_t fallback, unsigned firstState,
                       unsigned trees) {
  std::string text;
  for (size_t i = 0; i < phones.size(); ++i)
    text += "Q p" + std::to_string(i) + " 2 in " + std::to_string(phones[i]) + "\n";
  for (unsigned t = 0; t < trees; ++t) {
    text += "T " + std::to_string(firstState + t) + "\n";
    for (size_t i = 0; i < phones.size(); ++i) {
      const std::string no = i + 1 < phones.size() ? "N" + std::to_string(i + 1) : "L" + std::to_string(fallback + 1);
      text += "N p" + std::to_string(i) + " " + no + " L" + std::to_string(i + 1) + "\n";
    }
  }
  return EncodeFix3Trees(ParseFix3Trees(text));
}

// Per phone and state: the statistics of one stream's vectors by window.
using Table = std::vector<std::vector<Acc>>;  // [phone][state]

}  // namespace

double Bet3MelWarp(double hz, unsigned rate) {
  return kPi * std::log(1 + hz / 700) / std::log(1 + rate / 2.0 / 700);
}

double Bet3AllPassWarp(double hz, unsigned rate, double alpha) {
  const double w = 2 * kPi * hz / rate;
  return w + 2 * std::atan(alpha * std::sin(w) / (1 - alpha * std::cos(w)));
}

std::vector<double> Bet3CosineFit(const std::vector<double> &theta, const std::vector<double> &value,
                                  unsigned order, double weight) {
  std::vector<double> c(order + 1, 0.0);
  if (theta.empty() || theta.size() != value.size()) return c;
  std::vector<double> y(kGrid);
  size_t j = 0;
  for (unsigned g = 0; g < kGrid; ++g) {
    const double t = kPi * (g + 0.5) / kGrid;
    while (j + 1 < theta.size() && theta[j + 1] < t) ++j;
    if (t <= theta.front()) {
      y[g] = value.front();
    } else if (j + 1 >= theta.size()) {
      y[g] = value.back();
    } else {
      const double span = theta[j + 1] - theta[j];
      const double f = span > 0 ? (t - theta[j]) / span : 0;
      y[g] = value[j] + f * (value[j + 1] - value[j]);
    }
  }
  for (unsigned g = 0; g < kGrid; ++g) c[0] += y[g];
  c[0] /= kGrid;
  for (unsigned m = 1; m <= order; ++m) {
    double s = 0;
    for (unsigned g = 0; g < kGrid; ++g) s += y[g] * std::cos(m * kPi * (g + 0.5) / kGrid);
    c[m] = 2 * s / kGrid / weight;
  }
  return c;
}

std::vector<double> Bet3FrameF0(const std::vector<EpochMark> &marks, size_t frames, unsigned frameSamples,
                                unsigned rate) {
  std::vector<double> f0(frames, 0.0);
  size_t cursor = 0;
  for (size_t t = 0; t < frames; ++t)
    f0[t] = SpacingF0(marks, &cursor, (double)t * frameSamples + frameSamples / 2.0, rate);
  return f0;
}

Fix3VoiceSpec Bet3Train(const Bet3Recording &rec, const std::string &settings, const Bet3TrainerOptions &options,
                        Bet3TrainerReport *report) {
  if (rec.labels.empty()) throw std::runtime_error("bet3 trainer: no labels");
  const unsigned S = options.states;
  if (S < 1 || S > 7) throw std::runtime_error("bet3 trainer: states must be 1 to 7");
  // The phones, the pause first; the voice text gives the settings, the
  // alphabet and the phoneme map.
  std::map<uint8_t, size_t> count;
  for (const UselLabel &l : rec.labels) ++count[l.phone];
  std::vector<uint8_t> phones;
  for (const auto &pc : count) phones.push_back(pc.first);
  std::string text = settings + "\n";
  for (uint8_t p : phones) text += "phone " + std::string(1, (char)p) + " 10\n";
  Fix3VoiceSpec spec = Fix3VoiceFromText(text);
  const bool mlsa = !spec.synthType || *spec.synthType != "rcc";
  const unsigned rate = (unsigned)std::atoi(Setting(spec, "FS").c_str());
  const double frameMs = std::atof(Setting(spec, "FRAME_SIZE").c_str());
  const int order = std::atoi(Setting(spec, "ORDER").c_str());
  if (rate != rec.rate) throw std::runtime_error("bet3 trainer: FS differs from the recording's rate");
  if (frameMs <= 0 || order < 2 || order > 40) throw std::runtime_error("bet3 trainer: FRAME_SIZE or ORDER");
  if (!mlsa && std::atoi(Setting(spec, "AMPPAR_SIZE").c_str()) != order + 1)
    throw std::runtime_error("bet3 trainer: AMPPAR_SIZE must be ORDER + 1");
  const double alpha = std::atof(Setting(spec, "ALPHA").c_str()) / 100;
  const unsigned hop = (unsigned)std::lround(frameMs * rate / 1000);
  const size_t D = (size_t)order + 1, P = phones.size();
  std::map<uint8_t, size_t> index;
  for (size_t i = 0; i < P; ++i) index[phones[i]] = i;

  // Durations of the states of every label, in frames.
  std::vector<std::vector<Acc>> dur(P, std::vector<Acc>(S));
  for (const UselLabel &l : rec.labels) {
    if (l.end <= l.start) continue;
    for (unsigned s = 0; s < S; ++s) {
      const double a = l.start + (double)(l.end - l.start) * s / S, b = l.start + (double)(l.end - l.start) * (s + 1) / S;
      dur[index[l.phone]][s].Add({(b - a) / hop});
    }
  }

  // Frames of the analysed utterances.
  const Analyser an(rate, (unsigned)order, mlsa, alpha);
  const std::vector<double> f0All = Bet3FrameF0(rec.marks, rec.samples.size() / hop + 1, hop, rate);
  Table spectra(P, std::vector<Acc>(S)), lf0(P, std::vector<Acc>(S)), lmvf(P, std::vector<Acc>(S));
  std::vector<std::vector<double>> voiced(P, std::vector<double>(S, 0)), frames(P, std::vector<double>(S, 0));
  Acc globalSpec, globalLf0, globalMvf;
  std::vector<size_t> seen(P, 0);
  std::vector<double> f0Seen;
  size_t analysed = 0, speechFrames = 0, voicedFrames = 0;
  for (size_t first = 0; first < rec.labels.size();) {
    size_t last = first;
    while (last + 1 < rec.labels.size() && rec.labels[last + 1].utterance == rec.labels[first].utterance) ++last;
    // The labels analysed: those of phones seen fewer times than the cap.
    std::vector<bool> wanted(last - first + 1);
    for (size_t i = first; i <= last; ++i) {
      size_t &n = seen[index[rec.labels[i].phone]];
      wanted[i - first] = options.phoneInstances == 0 || n < options.phoneInstances;
      if (wanted[i - first]) ++n;
    }
    {
      // Frame t of the utterance lies at the global frame g0 + t.
      const size_t g0 = rec.labels[first].start / hop;
      const size_t g1 = std::min<size_t>((rec.labels[last].end + hop - 1) / hop, f0All.size());
      const size_t T = g1 > g0 ? g1 - g0 : 0;
      std::vector<std::vector<double>> c(T);
      std::vector<double> lf(T, 0), lm(T, 0);
      std::vector<int> ph(T, -1), st(T, 0), label(T, -1);
      size_t li = first;
      for (size_t t = 0; t < T; ++t) {
        const double centre = (double)(g0 + t) * hop + hop / 2.0;
        while (li < last && rec.labels[li].end <= centre) ++li;
        const UselLabel &l = rec.labels[li];
        if (centre < l.start || centre >= l.end) continue;
        label[t] = (int)(li - first);
        ph[t] = (int)index[l.phone];
        st[t] = std::min((int)S - 1, (int)((centre - l.start) * S / (double)(l.end - l.start)));
      }
      // Spectra of the wanted labels' frames and of their neighbours.
      for (size_t t = 0; t < T; ++t) {
        bool need = false;
        for (size_t u = t > 0 ? t - 1 : t; u <= t + 1 && u < T; ++u) need = need || (label[u] >= 0 && wanted[(size_t)label[u]]);
        if (!need || ph[t] < 0) continue;
        const double centre = (double)(g0 + t) * hop + hop / 2.0;
        double mvf = 0;
        const double f = phones[(size_t)ph[t]] == '#' ? 0 : f0All[g0 + t];
        c[t] = an.Frame(rec.samples, centre, f, &mvf);
        if (f > 0) {
          lf[t] = std::log(f);
          lm[t] = mlsa ? std::log(mvf) : std::log(217 + std::clamp((mvf - 800) / 96, 0.0, 33.0));
        }
      }
      for (size_t t = 0; t < T; ++t)
        if (label[t] < 0 || !wanted[(size_t)label[t]]) ph[t] = -1;
      for (size_t t = 0; t < T; ++t)
        if (ph[t] >= 0 && lf[t] != 0) f0Seen.push_back(std::exp(lf[t]));
      for (size_t t = 0; t < T; ++t) {
        if (ph[t] < 0) continue;
        const size_t p = (size_t)ph[t], s = (size_t)st[t];
        const size_t a = t > 0 && !c[t - 1].empty() ? t - 1 : t, b = t + 1 < T && !c[t + 1].empty() ? t + 1 : t;
        std::vector<double> v(kWindows * D);
        for (size_t d = 0; d < D; ++d) {
          v[d] = c[t][d];
          v[D + d] = (c[b][d] - c[a][d]) / 2;
          v[2 * D + d] = c[a][d] - 2 * c[t][d] + c[b][d];
        }
        spectra[p][s].Add(v);
        globalSpec.Add(v);
        ++analysed;
        frames[p][s] += 1;
        if (phones[p] != '#') ++speechFrames;
        if (lf[t] == 0) continue;
        voiced[p][s] += 1;
        if (phones[p] != '#') ++voicedFrames;
        const bool both = t > 0 && t + 1 < T && lf[t - 1] != 0 && lf[t + 1] != 0;
        for (int stream = 0; stream < 2; ++stream) {
          const std::vector<double> &x = stream == 0 ? lf : lm;
          std::vector<double> w = {x[t], both ? (x[t + 1] - x[t - 1]) / 2 : 0,
                                   both ? x[t - 1] - 2 * x[t] + x[t + 1] : 0};
          (stream == 0 ? lf0 : lmvf)[p][s].Add(w);
          (stream == 0 ? globalLf0 : globalMvf).Add(w);
        }
      }
    }
    first = last + 1;
  }
  if (globalLf0.n < 2) throw std::runtime_error("bet3 trainer: no voiced frame (are the marks voiced?)");

  // Row i of every state block belongs to phone i.
  size_t fallback = 0;
  for (size_t i = 0; i < P; ++i)
    if (phones[i] != '#' && (phones[fallback] == '#' || count[phones[i]] > count[phones[fallback]])) fallback = i;

  // Duration model: whole frames per state, the phone's rounded total
  // spread over its states by largest remainder, at least one each.
  Fix3DurModel dm;
  dm.states = (uint16_t)S;
  dm.width = 2;
  dm.offsetQ = 14;
  dm.quant.assign(2 * S, Fix3Quant{16, 0x8000, 0});  // a code is half a frame
  for (size_t p = 0; p < P; ++p) {
    std::vector<double> mean(S);
    double total = 0;
    for (unsigned s = 0; s < S; ++s) total += mean[s] = std::max(0.0, dur[p][s].Mean(0));
    const long whole = std::max((long)S, std::lround(total));
    std::vector<long> n(S, 1);
    long left = whole - (long)S;
    std::vector<double> rest(S);
    for (unsigned s = 0; s < S; ++s) {
      const double want = total > 0 ? mean[s] * whole / total - 1 : (double)left / S;
      const long k = std::max(0L, std::min(left, (long)std::floor(want)));
      n[s] += k;
      left -= k;
      rest[s] = want - std::floor(want);
    }
    while (left > 0) {
      const size_t s = (size_t)(std::max_element(rest.begin(), rest.end()) - rest.begin());
      ++n[s];
      --left;
      rest[s] = -1;
    }
    std::vector<uint16_t> row;
    for (unsigned s = 0; s < S; ++s) row.push_back((uint16_t)std::min(65535L, 2 * n[s]));
    for (unsigned s = 0; s < S; ++s) {
      const double v = std::max(dur[p][s].Var(0), 0.25);
      row.push_back((uint16_t)std::min(65535.0, std::round(2 * v)));
    }
    dm.rows.push_back(row);
  }

  // Cepstral model: scalars for the energy term, codebooks of sub-vectors
  // of at most 16 dimensions whose vectors are the pdfs themselves.
  std::vector<std::vector<Gauss>> cg(S, std::vector<Gauss>(P));
  for (unsigned s = 0; s < S; ++s)
    for (size_t p = 0; p < P; ++p) cg[s][p] = Model(spectra[p][s], globalSpec, kWindows * D, 0.01, 20000);
  Fix3CepModel cm;
  cm.format = 2;
  cm.windows = kWindows;
  cm.order = (uint16_t)order;
  cm.width = 2;
  for (uint16_t start = 0; start < order; start = (uint16_t)(start + 16)) cm.subStarts.push_back(start);
  const size_t V = cm.subStarts.size();
  std::vector<Quantiser> energy;
  for (unsigned w = 0; w < kWindows; ++w)
    for (int which = 0; which < 2; ++which) {
      std::vector<double> values;
      for (unsigned s = 0; s < S; ++s)
        for (size_t p = 0; p < P; ++p) values.push_back(which == 0 ? cg[s][p].mean[w * D] : cg[s][p].prec[w * D]);
      energy.push_back(FitValues(values, 16, 16, false));
      cm.descriptors.push_back(Fix3Descriptor{{energy.back().q}, 16});
    }
  Fix3CodebookSet books;
  books.books.resize(2 * kWindows * V);
  for (unsigned w = 0; w < kWindows; ++w)
    for (int which = 0; which < 2; ++which)
      for (size_t v = 0; v < V; ++v) {
        Fix3Codebook &book = books.books[which == 0 ? w * V + v : V * (kWindows + w) + v];
        book.width = 2;
        book.offsetQ = 8;
        const size_t d0 = cm.subStarts[v] + 1u, d1 = v + 1 < V ? cm.subStarts[v + 1] + 1u : D;
        std::vector<Quantiser> z;
        for (size_t d = d0; d < d1; ++d) {
          std::vector<double> values;
          for (unsigned s = 0; s < S; ++s)
            for (size_t p = 0; p < P; ++p) values.push_back(which == 0 ? cg[s][p].mean[w * D + d] : cg[s][p].prec[w * D + d]);
          z.push_back(FitValues(values, 16, 8, true));
          book.quant.push_back(z.back().q);
        }
        for (unsigned s = 0; s < S; ++s)
          for (size_t p = 0; p < P; ++p) {
            std::vector<uint16_t> vec;
            for (size_t d = d0; d < d1; ++d)
              vec.push_back(z[d - d0].Code(which == 0 ? cg[s][p].mean[w * D + d] : cg[s][p].prec[w * D + d]));
            book.vectors.push_back(vec);
          }
      }
  for (unsigned s = 0; s < S; ++s) {
    std::vector<Fix3CepRow> rows;
    for (size_t p = 0; p < P; ++p) {
      Fix3CepRow row;
      for (unsigned w = 0; w < kWindows; ++w) {
        row.scalars.push_back(energy[2 * w].Code(cg[s][p].mean[w * D]));
        row.scalars.push_back(energy[2 * w + 1].Code(cg[s][p].prec[w * D]));
      }
      row.indices.assign(2 * kWindows * V, (uint16_t)(s * P + p));
      rows.push_back(row);
    }
    cm.states.push_back(rows);
  }

  // Multi-space models of log F0 and of the voicing value: per window a
  // mean, a precision and the share of voiced frames as the weight.
  const auto msd = [&](const Table &t, const Acc &global, unsigned qt, double maxPrec) {
    Fix3MsdModel m;
    m.spaces = kWindows;
    m.width = 2;
    m.offsetQ = 8;
    std::vector<std::vector<Gauss>> g(S, std::vector<Gauss>(P));
    for (unsigned s = 0; s < S; ++s)
      for (size_t p = 0; p < P; ++p) g[s][p] = Model(t[p][s], global, kWindows, 0.01, maxPrec);
    std::vector<Quantiser> z;
    for (unsigned w = 0; w < kWindows; ++w) {
      std::vector<double> means, precs;
      for (unsigned s = 0; s < S; ++s)
        for (size_t p = 0; p < P; ++p) means.push_back(g[s][p].mean[w]), precs.push_back(g[s][p].prec[w]);
      z.push_back(FitValues(means, qt, 8, true));
      z.push_back(FitValues(precs, qt, 8, true));
      m.quant.push_back(z[z.size() - 2].q);
      m.quant.push_back(z.back().q);
      m.quant.push_back(Fix3Quant{31, 32768, 0});  // weight: code / 65536
    }
    for (unsigned s = 0; s < S; ++s) {
      std::vector<std::vector<uint16_t>> rows;
      for (size_t p = 0; p < P; ++p) {
        const double share = frames[p][s] > 0 ? voiced[p][s] / frames[p][s] : 0;
        std::vector<uint16_t> row;
        for (unsigned w = 0; w < kWindows; ++w) {
          row.push_back(z[2 * w].Code(g[s][p].mean[w]));
          row.push_back(z[2 * w + 1].Code(g[s][p].prec[w]));
          row.push_back((uint16_t)std::clamp(std::round(share * 65536), 0.0, 65535.0));
        }
        rows.push_back(row);
      }
      m.states.push_back(rows);
    }
    return m;
  };

  // The voice: the settings' streams replaced by the trained ones.
  const std::string trees = PhoneTrees(phones, fallback, 2, S);
  spec.equa = std::vector<int32_t>(D, 0);
  spec.voicing.clear();
  for (size_t p = 0; p < P; ++p) {
    double v = 0, n = 0;
    for (unsigned s = 0; s < S; ++s) v += voiced[p][s], n += frames[p][s];
    spec.voicing.push_back(n > 0 && v > n / 2 ? 'v' : '-');
  }
  Fix3Stream &ds = spec.streams[0];
  ds.models = {{"dur.pdf", EncodeDurModel(dm)}};
  ds.tree = PhoneTrees(phones, fallback, 2, 1);
  Fix3Stream &cs = spec.streams[1];
  cs.pairs.assign(D, {"ON", "MLPG2"});
  cs.tree = trees;
  cs.models = {{"mgc.pdf", EncodeCepModel(cm)}};
  cs.codebook = EncodeCodebookSet(books);
  spec.streams[2].tree = trees;
  spec.streams[2].models = {{"lf0.pdf", EncodeMsdModel(msd(lf0, globalLf0, 20, 1500))}};
  spec.streams[3].tree = trees;
  spec.streams[3].models = {{"mvf.pdf", EncodeMsdModel(msd(lmvf, globalMvf, 18, 6000))}};

  if (report != nullptr) {
    report->phones = P;
    report->labels = rec.labels.size();
    report->analysedFrames = analysed;
    std::sort(f0Seen.begin(), f0Seen.end());
    report->medianF0 = f0Seen.empty() ? 0 : f0Seen[f0Seen.size() / 2];
    report->voicedShare = speechFrames > 0 ? (double)voicedFrames / speechFrames : 0;
  }
  return spec;
}

}  // namespace kxtools
