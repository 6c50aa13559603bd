// Surroundings of the concatenative synthesiser for tests, the fuzz target
// and the benchmarks (see synth_env.h).
#include "synth_env.h"

#include <gtest/gtest.h>

#include <cstring>

#include "backend/unitselection/uselstreams.h"
#include "backend/waveform/synthesiser/synth_bet1.h"
#include "core/ttseg.h"
#include "platform/objc.h"

namespace kxtest {

namespace {

// The index is shared: Start opens writers[k] with kTypes[k], Write fills its six layers in this
// same order, and WriteMarkers uses entry 6. Reordering one without the others would send data to
// the wrong stream.
const char *const kTypes[7] = {
    KX_CONTENT_TYPE_USPHONEMES, KX_CONTENT_TYPE_USIDS,   KX_CONTENT_TYPE_TARGF0,  KX_CONTENT_TYPE_USMARKERS,
    KX_CONTENT_TYPE_USPLOSIVES, KX_CONTENT_TYPE_USDURS, KX_CONTENT_TYPE_MARKERS,
};

// Copies the elements in host byte order; an empty vector gives an empty string, which Write then
// skips.
template <typename T>
std::string Bytes(const std::vector<T> &v) {
  return std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(T));
}

bool IsOpen(KX_HSAFE h) { return h.pHandleData != nullptr; }

}  // namespace

SynthEnv::SynthEnv(TestHeap &heap, TAMR_U32 logLevel) : env(heap, logLevel), log(env.log) {}

// The synthesis ends first, then the object closes, and the registry entries go last. The sink
// entry carries this object's address, so it must not stay registered beyond this point.
SynthEnv::~SynthEnv() {
  End();
  if (IsOpen(hSynth)) CloseSynth();
  RsrcRecord *rec = Record();
  if (registered_ && rec != nullptr) {
    EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, "SYNTHOUTPUTSINK"), 0u);
    EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, "SYNTHSTREAM"), 0u);
  }
}

// Called back through the registered sink handle, which carries the SynthEnv. A run request also
// empties the readers, so output is collected while the synthesiser is still working.
TAMR_ERROR SynthEnv::SinkResults(KX_HSAFE h, TAMR_U32 request, TAMR_U32 *samples, TAMR_U32 *slots) {
  auto *self = static_cast<SynthEnv *>(h.pHandleData);
  if (request < 3) ++self->sinkCalls_[request];
  // The time of the first run request is taken before Drain, so the copying is not part of it.
  if (request == KX_TTSEG_SINK_RUN && !self->sawBuffer_) {
    self->sawBuffer_ = true;
    self->firstBuffer_ = std::chrono::steady_clock::now();
  }
  if (request == KX_TTSEG_SINK_RUN) self->Drain();
  *samples = request == KX_TTSEG_SINK_RESET ? 0 : self->sinkSamples_;
  if (slots != nullptr) *slots = 0;
  return 0;
}

TAMR_ERROR SynthEnv::Open(TAMR_U32 r) {
  rate = r;
  TAMR_ERROR e = env.Open();
  if (e == 0) e = env.SetParam("voice", "tone");
  if (e == 0) e = env.SetParam("coder", "vssq5");
  if (e == 0) e = env.SetParam("frequencyhz", std::to_string(r));
  if (e == 0) e = env.SetParam("datapackagename", "");
  if (e == 0) e = tts_kx_synthstream_GetInterface(1, &ss);
  if (e != 0) return e;
  static const ISynthOutputSink sink = {&SynthEnv::SinkResults};
  const KxObjcObject ssObject{KX_OBJC_KIND_INTERFACE, ss, KX_HSAFE{}, 0};
  const KxObjcObject sinkObject{KX_OBJC_KIND_INTERFACE, &sink, KX_HSAFE{this, 1}, 0};
  e = tts_kx_objc_RegisterObject(Record()->pObjc, "SYNTHSTREAM", &ssObject);
  if (e == 0) {
    // Both objects are registered or neither: if the sink fails, the stream interface is taken out
    // again, and registered_ tells the destructor which case holds.
    e = tts_kx_objc_RegisterObject(Record()->pObjc, "SYNTHOUTPUTSINK", &sinkObject);
    if (e != 0) tts_kx_objc_UnregisterObject(Record()->pObjc, "SYNTHSTREAM");
  }
  registered_ = e == 0;
  return e;
}

// The rate enters the name in whole kilohertz by integer division, so 22050 gives a name ending in
// "/22".
void SynthEnv::AddFont(const std::string &voice, const std::string &bytes, TAMR_U32 r) {
  env.AddVoice("synth/" + voice + "/full/vssq5/" + std::to_string(r / 1000), bytes);
}

TAMR_ERROR SynthEnv::OpenSynth() {
  const void *table = nullptr;
  TAMR_ERROR e = (getInterface != nullptr ? getInterface : &tts_kx_synth_GetInterface)(1, &table);
  if (e != 0) return e;
  synth = static_cast<const IPipelineModule *>(table);
  if ((e = synth->pfClassOpen(Handle(), &hClass)) != 0) return e;
  e = synth->pfObjOpen(hClass, Handle(), &hSynth);
  if (e != 0) hSynth = KX_HSAFE{};
  return e;
}

TAMR_ERROR SynthEnv::Reopen() { return synth->pfObjReopen(hSynth); }

// The object closes before the class it was opened from. The object's code is returned and the
// class's is dropped.
TAMR_ERROR SynthEnv::CloseSynth() {
  const TAMR_ERROR e = synth->pfObjClose(hSynth);
  hSynth = KX_HSAFE{};
  synth->pfClassClose(hClass);
  return e;
}

// Any earlier synthesis is ended first, so Start may be called repeatedly. Writers are opened at
// position 0, the synthesiser starts at 1 and the readers follow at 2, so each stage finds the
// streams of the one before it. After a failure the set stays in `set` for the next End to close.
TAMR_ERROR SynthEnv::Start() {
  End();
  sawBuffer_ = false;
  audioSeen_.clear();
  markersSeen_.clear();
  TAMR_ERROR e = ss->ObjOpen(KX_HSAFE{}, Handle(), &set);
  if (e != 0) {
    set = KX_HSAFE{};
    return e;
  }
  if ((e = ss->SetPipelinePos(set, 0)) != 0) return e;
  for (int k = 0; k < 7 && e == 0; ++k) {
    const ISynthStreamElem *elem = k == 6 ? ss->GetMarkerTIElem() : nullptr;
    e = ss->StreamOpen(set, 1, kTypes[k], elem, KX_SYNTHSTREAM_WRITE, &writers[k]);
  }
  if (e == 0) e = ss->SetPipelinePos(set, 1);
  if (e == 0) e = synth->pfProcessStart(hSynth, set);
  if (e == 0) e = ss->SetPipelinePos(set, 2);
  const std::string type = "audio/L16;rate=" + std::to_string(rate);
  if (e == 0) e = ss->StreamOpen(set, 2, type.c_str(), nullptr, KX_SYNTHSTREAM_READ, &audio);
  if (e == 0) e = ss->StreamOpen(set, 2, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &markers);
  return e;
}

// Every layer is sized from the phoneme count n, padding short vectors with defaults and cutting
// long ones. For "abc" that is 5 phoneme bytes (state, three phonemes, terminator), 6 ids, 12
// pitch values and 3 each of marker counts, plosives and pauses.
TAMR_ERROR SynthEnv::Write(const UnitPhrase &p) {
  const size_t n = p.phonemes.size();
  std::string phon(1, (char)p.state);
  phon += p.phonemes;
  phon += '\0';
  std::vector<uint32_t> ids = p.ids;
  ids.resize(2 * n, 0);
  std::vector<uint16_t> pitch = p.pitch;
  pitch.resize(4 * n, 1000);
  std::vector<uint16_t> counts = p.markerCounts;
  counts.resize(n, 0);
  std::vector<int16_t> pauses = p.pauses;
  pauses.resize(n, 0);
  std::string plosives = p.plosives;
  plosives.resize(n, '\0');
  // A raw layer replaces the built one unchanged, with no padding, so a test can send sizes that
  // do not fit the phonemes; an empty raw layer writes nothing.
  const std::string layers[6] = {p.rawPhonemes ? *p.rawPhonemes : phon, p.rawIds ? *p.rawIds : Bytes(ids),
                                 p.rawPitch ? *p.rawPitch : Bytes(pitch), Bytes(counts), plosives, Bytes(pauses)};
  TAMR_ERROR e = 0;
  for (int k = 0; k < 6 && e == 0; ++k)
    if (!layers[k].empty()) e = ss->Write(writers[k], layers[k].data(), (TAMR_U32)layers[k].size());
  if (e == 0) e = WriteMarkers(p.markers);
  return e;
}

TAMR_ERROR SynthEnv::WriteMarkers(const std::vector<MarkerT> &m) {
  if (m.empty()) return 0;
  return ss->Write(writers[6], m.data(), (TAMR_U32)(m.size() * sizeof(MarkerT)));
}

// Closes every open writer even after a failure and returns the first error. Cleared handles make
// a second call do nothing.
TAMR_ERROR SynthEnv::CloseWriters() {
  TAMR_ERROR first = 0;
  for (KX_HSAFE &w : writers) {
    if (!IsOpen(w)) continue;
    const TAMR_ERROR e = ss->StreamClose(w);
    if (first == 0) first = e;
    w = KX_HSAFE{};
  }
  return first;
}

TAMR_ERROR SynthEnv::Process() {
  TAMR_U32 result = 0;
  const TAMR_ERROR e = synth->pfProcess(hSynth, KX_HSAFE{}, &result);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  return e;
}

// Moves what both readers hold into audioSeen_ and markersSeen_, and consumes it. Only whole
// samples and whole marker records are kept: 5 audio bytes give 2 samples.
void SynthEnv::Drain() {
  void *p = nullptr;
  TAMR_U32 n = 0;
  if (IsOpen(audio) && ss->ReadDirectStart(audio, &p, &n) == 0) {
    const size_t at = audioSeen_.size();
    audioSeen_.resize(at + n / 2);
    if (n >= 2) std::memcpy(audioSeen_.data() + at, p, (n / 2) * 2);
    ss->ReadDirectEnd(audio, n);
  }
  if (IsOpen(markers) && ss->ReadDirectStart(markers, &p, &n) == 0) {
    for (TAMR_U32 i = 0; i + sizeof(MarkerT) <= n; i += sizeof(MarkerT)) {
      MarkerT m;
      std::memcpy(&m, static_cast<const char *>(p) + i, sizeof m);
      // A string argument is a pointer, not a number to compare, so it is recorded as 0.
      markersSeen_.push_back(SeenSynthMarker{m.type, m.curPos, tts_kx_marker_HasStringArg(m.type) ? 0 : m.arg.number});
    }
    ss->ReadDirectEnd(markers, n);
  }
}

// The swap leaves the store empty, so each call returns just what arrived since the previous one.
// Markers drained on the way stay for TakeMarkers.
std::vector<int16_t> SynthEnv::TakeAudio() {
  Drain();
  std::vector<int16_t> out;
  out.swap(audioSeen_);
  return out;
}

std::vector<SeenSynthMarker> SynthEnv::TakeMarkers() {
  Drain();
  std::vector<SeenSynthMarker> out;
  out.swap(markersSeen_);
  return out;
}

// Returns 99 when there is no reader or the query fails; it reads nothing from the stream.
TAMR_U32 SynthEnv::AudioEnded() {
  TAMR_U32 left = 0, ended = 0;
  if (!IsOpen(audio) || ss->GetRemaining(audio, &left, &ended) != 0) return 99;
  return ended;
}

// The synthesiser lets go of the set first, then readers and writers close, and the set goes last.
// Handles are cleared, so a repeated call is harmless. Failures of ProcessEnd and the set's close
// are reported, the former first; those of the streams are not.
TAMR_ERROR SynthEnv::End() {
  TAMR_ERROR first = 0;
  if (IsOpen(hSynth) && IsOpen(set)) first = synth->pfProcessEnd(hSynth);
  for (KX_HSAFE *h : {&audio, &markers}) {
    if (IsOpen(*h)) ss->StreamClose(*h);
    *h = KX_HSAFE{};
  }
  CloseWriters();
  if (IsOpen(set)) {
    const TAMR_ERROR e = ss->ObjClose(set);
    if (first == 0) first = e;
  }
  set = KX_HSAFE{};
  return first;
}

}  // namespace kxtest
