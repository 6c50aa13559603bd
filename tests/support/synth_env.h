// Surroundings of the concatenative synthesiser "synth/bet1" for tests, the
// fuzz target and the benchmarks: the voice surroundings (VoiceEnv) with a
// voice font, a stream set registered as "SYNTHSTREAM" and an output sink
// registered as "SYNTHOUTPUTSINK" that lends buffers of a chosen size and
// counts its calls; writers of the unit streams at pipeline position 0, the
// component at 1, readers of its audio and marker output at 2.
#ifndef KX_TESTS_SYNTH_ENV_H
#define KX_TESTS_SYNTH_ENV_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "kx_tts.h"
#include "platform/pipemod.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_heap.h"
#include "voice_env.h"

namespace kxtest {

// One phrase of the unit streams as unit selection writes it; empty layers
// are filled with defaults (pitch factors 1000, counts, pauses and plosive
// classes 0). Raw layers, when set, replace the encoded ones byte for byte.
struct UnitPhrase {
  uint8_t state = 5;
  std::string phonemes;             // one byte per position, '#' pauses
  std::vector<uint32_t> ids;        // two per position
  std::vector<uint16_t> pitch;      // four per position
  std::vector<uint16_t> markerCounts;
  std::vector<int16_t> pauses;      // milliseconds
  std::string plosives;             // 'P' marks a plosive
  std::vector<MarkerT> markers;
  // Replacements for malformed input.
  const std::string *rawPhonemes = nullptr, *rawIds = nullptr, *rawPitch = nullptr;
};

struct SeenSynthMarker {
  TAMR_U32 type;
  TAMR_U32 pos;
  uint64_t arg;
};

class SynthEnv {
 public:
  // Nothing is opened before Open(), so that a fault sweep can build it.
  explicit SynthEnv(TestHeap &heap, TAMR_U32 logLevel = 3);
  ~SynthEnv();
  SynthEnv(const SynthEnv &) = delete;
  SynthEnv &operator=(const SynthEnv &) = delete;

  // Voice surroundings, parameters ("voice" tone, "reduction" full,
  // "coder" vssq5, "frequencyhz" `rate`) and the registrations.
  TAMR_ERROR Open(TAMR_U32 rate = 22050);
  // A font under "synth/<voice>/full/vssq5/<kHz>".
  void AddFont(const std::string &voice, const std::string &bytes, TAMR_U32 rate = 22050);

  // The component: class and instance open (ObjOpen runs the reopen), by
  // default "synth/bet1".
  TAMR_ERROR (*getInterface)(TAMR_U32 version, const void **table) = nullptr;
  TAMR_ERROR OpenSynth();
  TAMR_ERROR Reopen();
  TAMR_ERROR CloseSynth();

  // A synthesis: a fresh stream set, the writers, the component's streams,
  // the readers.
  TAMR_ERROR Start();
  TAMR_ERROR Write(const UnitPhrase &p);
  // Marker records alone (no phrase).
  TAMR_ERROR WriteMarkers(const std::vector<MarkerT> &markers);
  TAMR_ERROR CloseWriters();
  TAMR_ERROR Process();
  // What the output streams received since the last call; like the engine,
  // the sink drains both streams at every filled buffer.
  std::vector<int16_t> TakeAudio();
  std::vector<SeenSynthMarker> TakeMarkers();
  // 1 when the component closed its audio output.
  TAMR_U32 AudioEnded();
  TAMR_ERROR End();

  void SetSinkSamples(TAMR_U32 samples) { sinkSamples_ = samples; }
  TAMR_U32 SinkCalls(TAMR_U32 request) const { return request < 3 ? sinkCalls_[request] : 0; }
  // When the first filled buffer reached the sink since Start().
  std::chrono::steady_clock::time_point FirstBufferAt() const { return firstBuffer_; }

  VoiceEnv env;
  TestLog &log;
  const ISynthStream *ss = nullptr;
  const IPipelineModule *synth = nullptr;
  KX_HSAFE hClass{}, hSynth{}, set{};
  KX_HSAFE writers[7]{};
  KX_HSAFE audio{}, markers{};
  TAMR_U32 rate = 22050;

  RsrcRecord *Record() const { return env.Record(); }
  KX_HRESOURCE Handle() const { return env.Handle(); }

 private:
  static TAMR_ERROR SinkResults(KX_HSAFE h, TAMR_U32 request, TAMR_U32 *samples, TAMR_U32 *slots);
  bool registered_ = false;
  TAMR_U32 sinkSamples_ = 1024;
  TAMR_U32 sinkCalls_[3] = {0, 0, 0};
  void Drain();
  std::vector<int16_t> audioSeen_;
  std::vector<SeenSynthMarker> markersSeen_;
  bool sawBuffer_ = false;
  std::chrono::steady_clock::time_point firstBuffer_{};
};

}  // namespace kxtest

#endif
