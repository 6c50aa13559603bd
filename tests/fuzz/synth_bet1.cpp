// Fuzz target of the concatenative synthesiser "synth/bet1": the input is
// read as unit streams and markers of one or two phrases over a small
// generated voice font (phonemes, unit ids inside and past the font, pitch
// factors, marker counts, pauses, plosive marks, marker records, and
// layers cut short). Nothing may crash, read out of bounds or leak.
//
//   byte 0   phoneme count - 2 (mod 12)     byte 1   state byte
//   byte 2   bit 0: phoneme block not terminated; bit 1: one id short;
//            bit 2: a second phrase; bit 3: markers without a phrase
//   then per phoneme: symbol, id byte (two), count, pause, plosive;
//   the rest: 4-byte markers (type index, argument)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "synth_env.h"
#include "tools/vfnt_builder.h"

namespace {

constexpr unsigned kRate = 16000;

const std::string &Font() {
  static const std::string bytes = [] {
    std::vector<int16_t> samples;
    std::vector<kxtools::UselLabel> labels;
    const char phones[] = "#abcP#";
    uint32_t seed = 5;
    for (unsigned k = 0; k < 6; ++k) {
      const uint32_t start = (uint32_t)samples.size();
      for (unsigned i = 0; i < 1600 + 200 * k; ++i) {
        seed = seed * 1664525u + 1013904223u;
        samples.push_back((int16_t)((k % 2 ? 9000 : 300) * (((seed >> 16) & 1023) / 512.0 - 1.0)));
      }
      labels.push_back(kxtools::UselLabel{0, (uint8_t)phones[k], start, (uint32_t)samples.size()});
    }
    kxtools::VfntVoiceOptions o;
    kxtools::VfntSpec spec;
    std::string error;
    if (!kxtools::VfntFromRecording(samples, kRate, labels, o, &spec, &error)) std::abort();
    return kxtools::BuildVfnt(spec);
  }();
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

const TAMR_U32 kMarkerTypes[] = {MARKER_WORD,          MARKER_SENTENCE_BOUNDARY, MARKER_INSERT_PAUSE,
                                 MARKER_SET_DEFAULT,   MARKER_SET_PITCH_100,     MARKER_SET_VOLUME_100,
                                 MARKER_SET_WAIT_FACTOR, MARKER_PHONEME,         MARKER_SET_RATE_100,
                                 MARKER_SYNC};

kxtest::UnitPhrase Phrase(Reader &r, uint8_t flags, std::string *raw) {
  kxtest::UnitPhrase p;
  const unsigned n = 2 + r.Byte() % 12;
  p.state = r.Byte();
  for (unsigned k = 0; k < n; ++k) {
    const uint8_t s = r.Byte();
    p.phonemes += (s & 0x80) != 0 ? (char)(s | 1) : "#abcP"[s % 5];
    p.ids.push_back(r.Byte() % 14);
    p.ids.push_back(r.Byte() % 14);
    p.markerCounts.push_back(r.Byte() % 4);
    const uint8_t pause = r.Byte();
    p.pauses.push_back((int16_t)((pause & 0x80) != 0 ? -(pause & 0x7f) : (pause % 16) * 40));
    p.plosives += (r.Byte() & 1) != 0 ? 'P' : '\0';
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
    m.arg.number = r.Byte() * 4u;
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
    if (env.Open(kRate) != 0) std::abort();
    env.AddFont("tone", Font(), kRate);
    if (env.OpenSynth() != 0) std::abort();
    if (env.Start() != 0) std::abort();
    Reader r{data, size};
    const uint8_t flags = r.Byte();
    std::string raw1, raw2;
    kxtest::UnitPhrase first = Phrase(r, flags, &raw1);
    kxtest::UnitPhrase second;
    if ((flags & 4) != 0) second = Phrase(r, 0, &raw2);
    std::vector<MarkerT> markers = Markers(r);
    // The markers go with the first phrase, as far as its counts reach.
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
