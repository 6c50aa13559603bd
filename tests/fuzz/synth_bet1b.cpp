// Fuzz target of the polyphone synthesiser "synth/bet1b": the input is read
// as unit streams and markers of one or two sentences over the small
// builder font of poly_sentence.h (phonemes, demi-unit ids inside and past
// the font, marker counts, target durations, plosive marks, marker records,
// and blocks cut short), or as markers alone. Nothing may crash, read out
// of bounds or leak.
//
//   byte 0   bit 0: phoneme block not terminated; bit 1: one id short;
//            bit 2: a second sentence; bit 3: markers without a sentence;
//            bit 4: "rate" 200; bit 5: volume 100
//   per sentence: phoneme count - 1 (mod 12), flag byte, then per phoneme:
//            symbol, two id bytes, count, duration, plosive
//   the rest: 4-byte markers (type index, argument, positions)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/waveform/synthesiser/synth_bet1b.h"
#include "poly_sentence.h"
#include "synth_env.h"

namespace {

const std::string &Font() {
  static const std::string bytes = kxtools::BuildPolyVfnt(kxtest::polysent::FontSpec());
  return bytes;
}

struct Reader {
  const uint8_t *p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

const TAMR_U32 kMarkerTypes[] = {MARKER_WORD,           MARKER_SENTENCE_BOUNDARY, MARKER_INSERT_PAUSE,
                                 MARKER_SET_DEFAULT,    MARKER_SET_VOLUME_100,    MARKER_SET_WAIT_FACTOR,
                                 MARKER_PHONEME,        MARKER_SET_RATE_100,      MARKER_SYNC};

kxtest::UnitPhrase Sentence(Reader &r, uint8_t flags, std::string *raw) {
  kxtest::UnitPhrase p;
  const unsigned n = 1 + r.Byte() % 12;
  p.state = r.Byte();
  for (unsigned k = 0; k < n; ++k) {
    const uint8_t s = r.Byte();
    p.phonemes += (s & 0x80) != 0 ? (char)(s | 1) : "#abP"[s % 4];
    p.ids.push_back(r.Byte() % 11);
    p.ids.push_back(r.Byte() % 11);
    p.markerCounts.push_back(r.Byte() % 4);
    const uint8_t d = r.Byte();
    p.pauses.push_back((int16_t)((d & 0x80) != 0 ? 0 : (d % 16) * 10));
    p.plosives += (r.Byte() & 1) != 0 ? 'P' : ' ';
  }
  if ((flags & 1) != 0) {
    *raw = std::string(1, (char)p.state) + p.phonemes + "x";
    p.rawPhonemes = raw;
  }
  if ((flags & 2) != 0) p.ids.pop_back();
  return p;
}

std::vector<MarkerT> Markers(Reader &r) {
  std::vector<MarkerT> v;
  while (r.n >= 4 && v.size() < 40) {
    MarkerT m{};
    m.type = kMarkerTypes[r.Byte() % (sizeof kMarkerTypes / sizeof kMarkerTypes[0])];
    m.arg.number = r.Byte();
    m.refPos = r.Byte();
    m.curPos = r.Byte();
    v.push_back(m);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kxtest::TestHeap heap;
  {
    kxtest::SynthEnv env(heap);
    env.getInterface = &tts_kx_synth_bet1b_GetInterface;
    if (env.Open(22050) != 0 || env.env.SetParam("coder", "1175mrf22") != 0) std::abort();
    env.env.AddVoice("synth/tone/full/1175mr/f22", Font());
    Reader r{data, size};
    const uint8_t flags = r.Byte();
    if ((flags & 16) != 0) env.env.SetParam("rate", "200");
    if ((flags & 32) != 0) env.env.SetParam("volume", "100");
    if (env.OpenSynth() != 0 || env.Start() != 0) std::abort();
    std::string raw1, raw2;
    kxtest::UnitPhrase first = Sentence(r, flags, &raw1);
    kxtest::UnitPhrase second;
    if ((flags & 4) != 0) second = Sentence(r, 0, &raw2);
    const std::vector<MarkerT> markers = Markers(r);
    if ((flags & 8) == 0) {
      first.markers = markers;
      env.Write(first);
    } else {
      env.WriteMarkers(markers);
    }
    env.Process();
    env.TakeAudio();
    env.TakeMarkers();
    if ((flags & 4) != 0) {
      env.Write(second);
      env.Process();
    }
    env.CloseWriters();
    env.Process();
    env.Process();
    env.TakeAudio();
    env.TakeMarkers();
    env.End();
    if (env.CloseSynth() != 0) std::abort();
  }
  if (heap.LiveBlocks() != 0) std::abort();
  return 0;
}
