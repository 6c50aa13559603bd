// Test pieces of the concatenative synthesiser: a generated recording (two
// utterances of tones and noise between pauses), its voice font, the unit
// ids of each label's halves, and phrases of the unit streams over it.
#ifndef KX_TESTS_WAVEFORM_SYNTH_FIXTURE_H
#define KX_TESTS_WAVEFORM_SYNTH_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dec_fixture.h"
#include "streams/marker.h"
#include "synth_env.h"
#include "tools/vfnt_builder.h"

namespace kxtest::synthfix {

using kxtest::UnitPhrase;
using kxtools::UselLabel;

constexpr unsigned kRate = 22050;
// Two utterances: "#abc#" with a final pause of 240 ms and "#cba#" with one
// of 1000 ms; tones for a and c, noise for b.
struct Recording {
  std::vector<int16_t> samples;
  std::vector<UselLabel> labels;
};

inline std::vector<int16_t> Noise(unsigned n, uint32_t seed, int amplitude) {
  std::vector<int16_t> v(n);
  for (auto &s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = (int16_t)((int)(seed >> 16) % (2 * amplitude + 1) - amplitude);
  }
  return v;
}

inline const Recording &TheRecording() {
  static const Recording r = [] {
    Recording rec;
    const struct {
      unsigned utt;
      char phone;
      unsigned samples;
    } parts[] = {{0, '#', 2205}, {0, 'a', 3300}, {0, 'b', 2900}, {0, 'c', 3100}, {0, '#', 10584},
                 {1, '#', 2205}, {1, 'c', 3000}, {1, 'b', 3200}, {1, 'a', 2800}, {1, '#', 44100}};
    for (const auto &p : parts) {
      const uint32_t start = (uint32_t)rec.samples.size();
      std::vector<int16_t> s;
      if (p.phone == '#') {
        s = Noise(p.samples, start + 7, 30);
      } else if (p.phone == 'b') {
        s = Noise(p.samples, start + 11, 5000);
      } else {
        const double hz = p.phone == 'a' ? 180 : 310;
        s = kxtest::Tones({{hz, 7000}, {2.5 * hz, 2500}}, kRate, p.samples);
      }
      rec.samples.insert(rec.samples.end(), s.begin(), s.end());
      rec.labels.push_back(UselLabel{p.utt, (uint8_t)p.phone, start, start + p.samples});
    }
    return rec;
  }();
  return r;
}

inline const kxtools::VfntSpec &TheFont() {
  static const kxtools::VfntSpec spec = [] {
    kxtools::VfntVoiceOptions o;
    o.coder = "vssq5";
    kxtools::VfntSpec s;
    std::string error;
    EXPECT_TRUE(kxtools::VfntFromRecording(TheRecording().samples, kRate, TheRecording().labels, o, &s, &error))
        << error;
    return s;
  }();
  return spec;
}

// Left and right half-phone ids of label k.
inline std::pair<uint32_t, uint32_t> Halves(unsigned k) {
  const auto &units = TheFont().units;
  const uint32_t start = kxtools::VfntTenths(TheRecording().labels[k].start, kRate);
  uint32_t left = 0, right = 0;
  for (uint32_t i = 0; i < units.size(); ++i)
    if (units[i].start == start) left = i;
  const uint32_t next = units[left].start + units[left].duration;
  for (uint32_t i = 0; i < units.size(); ++i)
    if (i != left && (int)units[i].start - (int)next > -4 && (int)units[i].start - (int)next < 4) right = i;
  return {left, right};
}

// A phrase over labels first ... first + count - 1 of the recording.
inline UnitPhrase PhraseOf(unsigned first, unsigned count, uint8_t state = 5) {
  UnitPhrase p;
  p.state = state;
  for (unsigned k = first; k < first + count; ++k) {
    p.phonemes += (char)TheRecording().labels[k].phone;
    const auto h = Halves(k);
    p.ids.push_back(h.first);
    p.ids.push_back(h.second);
  }
  return p;
}

inline MarkerT Mk(TAMR_U32 type, uint64_t arg = 0) {
  MarkerT m{};
  m.type = type;
  m.arg.number = arg;
  return m;
}

}  // namespace kxtest::synthfix

#endif
