// PSOLA pieces of the synthesiser's test voice: pitch marks of the
// generated recording (its tones start their periods at whole multiples of
// the period from each phone's start; noise and pauses get a mark every 100
// samples), the "PIMK" file over the font's units, and the font with a
// fingerprint that the marks carry.
#ifndef KX_TESTS_WAVEFORM_SYNTH_PSOLA_FIXTURE_H
#define KX_TESTS_WAVEFORM_SYNTH_PSOLA_FIXTURE_H

#include <cmath>
#include <string>
#include <vector>

#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "synth_fixture.h"
#include "tools/pimk_builder.h"
#include "tools/vfnt_builder.h"

namespace kxtest::synthfix {

constexpr char kToneFingerprint[] = "tone-voice";

inline std::vector<kxtools::PimkMark> ToneMarks() {
  std::vector<kxtools::PimkMark> marks;
  for (const auto &l : TheRecording().labels) {
    if (l.phone == 'a' || l.phone == 'c') {
      const double period = kRate / (l.phone == 'a' ? 180.0 : 310.0);
      for (int k = 0;; ++k) {
        const uint32_t at = l.start + (uint32_t)std::lround(k * period);
        if (at >= l.end) break;
        marks.push_back(kxtools::PimkMark{at, 1});
      }
    } else {
      for (uint32_t at = l.start; at < l.end; at += 100) marks.push_back(kxtools::PimkMark{at, 0});
    }
  }
  return marks;
}

// The period records of the font's units, cut where the synthesiser
// decodes them.
inline const std::vector<kxtools::PimkUnit> &ToneMarkUnits() {
  static const std::vector<kxtools::PimkUnit> units = [] {
    std::vector<kxtools::PimkSpan> spans;
    for (const auto &u : TheFont().units)
      spans.push_back(kxtools::PimkSpan{(uint32_t)tts_kx_TenthOfMsToSamples(kRate, (TAMR_S32)u.start),
                                        (uint32_t)tts_kx_TenthOfMsToSamples(kRate, (TAMR_S32)u.duration)});
    return kxtools::PimkUnitsFromMarks(ToneMarks(), (uint32_t)TheRecording().samples.size(), spans, 2);
  }();
  return units;
}

// The pitch-mark file (without a fingerprint for an empty one).
inline std::string TonePitchMarks(const std::string &fingerprint) {
  kxtools::PimkSpec spec;
  if (!fingerprint.empty()) spec.fingerprint = fingerprint;
  spec.units = ToneMarkUnits();
  return kxtools::BuildPimk(spec);
}

// The output length of unit `id` at neutral settings: its periods from its
// nominal start up to its nominal end.
inline uint32_t ToneNominal(uint32_t id) {
  const kxtools::PimkUnit &u = ToneMarkUnits().at(id);
  int32_t pos = u.first, sum = 0;
  for (const auto &p : u.periods) {
    if (pos >= 0 && pos < u.nominal) sum += p.length;
    pos += p.length;
  }
  return (uint32_t)sum;
}

inline kxtools::VfntSpec FingerprintedFont() {
  kxtools::VfntSpec font = TheFont();
  font.fingerprint = kToneFingerprint;
  return font;
}

}  // namespace kxtest::synthfix

#endif
