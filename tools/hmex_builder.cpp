/*
 * Makes excitation tables in memory and writes them as RIFF forms. GeneratedHmex computes a pulse
 * and a noise filter per entry from one cutoff and hands the arrays to HmexFromArrays, which
 * derives the lengths and the stored cutoffs. BuildHmex then writes the header chunk and the data
 * chunk from the table, and it applies the requested faults only at that point, so a table can be
 * copied and altered freely before. HmexSeeds relies on this: each altered seed is a copy of one
 * good table with a single field changed.
 */
#include "tools/hmex_builder.h"

#include <cmath>

#include "tools/riffwriter.h"

namespace kxtools {

namespace {

const double kPi = 3.14159265358979323846;

// Low byte first. The cast to unsigned before the shift keeps the sign of a negative value out of
// the high byte.
void Put16(std::string &s, int16_t v) {
  s.push_back((char)(v & 0xFF));
  s.push_back((char)((uint16_t)v >> 8));
}
void Put32(std::string &s, int32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back((char)(((uint32_t)v >> (8 * i)) & 0xFF));
}
// Stored value j is the exclusive-or of samples 0 ... j, so that undoing it
// from the last element down (x[j] ^= x[j - 1]) gives the samples back.
void PutChained(std::string &s, const std::vector<int16_t> &x, bool chained) {
  // The accumulator starts at zero for each array, so pulse and filter are chained separately.
  // Samples 5, 3, 6 are stored as 5, 6, 0; undoing from the end gives 0 ^ 6 = 6, then 6 ^ 5 = 3,
  // then 5.
  int16_t acc = 0;
  for (size_t j = 0; j < x.size(); ++j) {
    acc = chained ? (int16_t)(acc ^ x[j]) : x[j];
    Put16(s, acc);
  }
}
// Windowed-sinc low-pass at fc (fraction of the rate) of n taps centred on c.
double LowPass(int j, int c, int n, double fc) {
  const double t = j - c;
  // At the centre the formula would be 0/0, so its limit 2 * fc is used.
  const double sinc = t == 0 ? 2 * fc : std::sin(2 * kPi * fc * t) / (kPi * t);
  // A Hamming window over the whole array. It is symmetric about the middle of the n taps, not
  // about c, so a pulse centred elsewhere is weighted unevenly on its two sides.
  return sinc * (0.54 - 0.46 * std::cos(2 * kPi * (j + 0.5) / n));
}
int16_t Clamp16(double v) {
  const long r = std::lround(v);
  return (int16_t)(r > 32767 ? 32767 : (r < -32768 ? -32768 : r));
}

}  // namespace

// Needs a filter for every pulse. The lengths come from the first pulse and the first filter, and
// the header has room for one of each, so all pulses must be equally long, and all filters too.
HmexTable HmexFromArrays(const std::vector<std::vector<int16_t>> &pulses,
                         const std::vector<std::vector<int16_t>> &filters) {
  HmexTable t;
  t.pulseLength = pulses.empty() ? 0 : (int16_t)pulses[0].size();
  t.filterLength = filters.empty() ? 0 : (int16_t)filters[0].size();
  for (size_t e = 0; e < pulses.size(); ++e) {
    HmexEntry entry;
    entry.pulse = pulses[e];
    entry.filter = filters[e];
    // 1073741824 is 2^30, which is one half in Q31. Four entries get 2^28, 2^29, 3 * 2^28 and
    // 2^30.
    entry.cutoff = (int32_t)std::llround(1073741824.0 * (double)(e + 1) / (double)pulses.size());
    t.entries.push_back(entry);
  }
  return t;
}

HmexTable GeneratedHmex(int entries, int pulseLength, int filterLength) {
  std::vector<std::vector<int16_t>> pulses, filters;
  for (int e = 0; e < entries; ++e) {
    // The same spread as the stored cutoffs, as a fraction of the rate: four entries give 0.125,
    // 0.25, 0.375 and 0.5.
    const double fc = 0.5 * (e + 1) / entries;
    std::vector<int16_t> p(pulseLength), f(filterLength);
    const int pc = pulseLength / 4;
    // Dividing by 2 * fc cancels the height of the sinc, so before the window every entry peaks at
    // 4000 whatever its cutoff. The peak lies a quarter into the pulse.
    for (int j = 0; j < pulseLength; ++j) p[j] = Clamp16(8000.0 / (2 * fc) * LowPass(j, pc, pulseLength, fc) * 0.5);
    const int fcn = filterLength / 2;
    // A unit impulse minus the low-pass leaves the high-pass. In the last entry fc is 0.5 and the
    // low-pass is itself an impulse, so with an odd filter length all taps round to zero.
    for (int j = 0; j < filterLength; ++j)
      f[j] = Clamp16(32767.0 * ((j == fcn ? 1.0 : 0.0) - LowPass(j, fcn, filterLength, fc)));
    pulses.push_back(p);
    filters.push_back(f);
  }
  HmexTable t = HmexFromArrays(pulses, filters);
  if (entries > 0) t.entries.back().cutoff = 0x40000000;
  return t;
}

std::string BuildHmex(const HmexTable &t) {
  RiffWriter w("RIFF", "HMEX");
  w.Version("6.3.2");
  if (t.withHeader) {
    std::string h = t.name;
    h.push_back('\0');
    Put32(h, t.entryCount >= 0 ? t.entryCount : (int32_t)t.entries.size());
    Put16(h, t.pulseLength);
    Put16(h, 0);
    Put16(h, t.filterLength);
    Put16(h, 0);
    Put16(h, 0);
    Put16(h, t.flags);
    h += t.headerTail;
    w.Chunk("EXHD", h);
  }
  if (t.withData) {
    std::string d;
    for (const HmexEntry &e : t.entries) {
      PutChained(d, e.pulse, t.chained);
      PutChained(d, e.filter, t.chained);
      Put32(d, e.cutoff);
      Put16(d, e.pulseGain);
      Put16(d, e.noiseGain);
    }
    // A cut longer than the data leaves an empty chunk instead of wrapping the unsigned
    // subtraction.
    d.resize(t.dataCut < d.size() ? d.size() - t.dataCut : 0);
    w.Chunk("EXDT", d);
  }
  return w.FinishString();
}

std::vector<std::pair<std::string, std::string>> HmexSeeds() {
  std::vector<std::pair<std::string, std::string>> seeds;
  const HmexTable good = GeneratedHmex(4, 48, 17);
  seeds.emplace_back("four_entries", BuildHmex(good));
  seeds.emplace_back("one_entry", BuildHmex(GeneratedHmex(1, 8, 3)));
  HmexTable t = good;
  t.flags = 0;
  seeds.emplace_back("flag_clear", BuildHmex(t));
  t = good;
  t.headerTail = "xx";
  seeds.emplace_back("header_long", BuildHmex(t));
  t = good;
  // Three bytes take away the last entry's noise gain and half of its pulse gain.
  t.dataCut = 3;
  seeds.emplace_back("data_short", BuildHmex(t));
  t = good;
  // The header claims far more entries than the four that the data holds.
  t.entryCount = 0x7FFFFFFF;
  seeds.emplace_back("count_huge", BuildHmex(t));
  t = good;
  t.withData = false;
  seeds.emplace_back("no_data", BuildHmex(t));
  t = good;
  t.name = std::string(70, 'n');
  seeds.emplace_back("name_long", BuildHmex(t));
  return seeds;
}

}  // namespace kxtools
