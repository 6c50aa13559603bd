// A host for pitch-synchronous synthesis in tests and benchmarks: a tone
// recording whose pitch marks are known exactly, coded into a voice font
// with its "PIMK" pitch-mark file, a unit list with marker ranges, pitch,
// rate and wait settings, and client buffers that collect the output with
// the markers' absolute positions. Header only: it calls the waveform
// library, which the test kit itself does not link.
#ifndef KX_TESTS_PSOLA_ENV_H
#define KX_TESTS_PSOLA_ENV_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/waveform/synthesiser/synth_psola.h"
#include "test_heap.h"
#include "tools/pimk_builder.h"
#include "tools/vfnt_builder.h"
#include "tools/vssq5_encode.h"
#include "voice_env.h"

namespace kxtest {

// Tones with integral periods: `count` periods of `period` samples each,
// a fundamental with its third harmonic.
inline std::vector<int16_t> PeriodicTone(unsigned period, unsigned count, double amplitude = 8000) {
  std::vector<int16_t> out((size_t)period * count);
  for (size_t i = 0; i < out.size(); ++i) {
    const double ph = 2 * M_PI * (double)(i % period) / period;
    out[i] = (int16_t)std::lround(amplitude * (0.8 * std::sin(ph) + 0.2 * std::sin(3 * ph)));
  }
  return out;
}

// The lag in [lo, hi] of the strongest normalised autocorrelation of
// x[from, from + n): the period of a voiced signal.
inline int BestLag(const std::vector<int16_t> &x, size_t from, size_t n, int lo, int hi) {
  int best = 0;
  double bestScore = -2;
  for (int lag = lo; lag <= hi && from + n + lag <= x.size(); ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = from; i < from + n; ++i) {
      xy += (double)x[i] * x[i + lag];
      xx += (double)x[i] * x[i];
      yy += (double)x[i + lag] * x[i + lag];
    }
    const double score = xy / std::sqrt(xx * yy + 1);
    if (score > bestScore) bestScore = score, best = lag;
  }
  return best;
}

// One recorded unit: where its nominal part lies in the recording
// (samples) and its pitch marks.
struct PsolaRecordedUnit {
  uint32_t start = 0;  // a whole number of tenths of a millisecond
  kxtools::PimkUnit marks;
  bool brk = false;  // not followed by its recording neighbour
};

// Units whose marks are a grid of `period` samples: nominal parts of
// `nominals` samples one after another from `firstStart`, each with
// `context` periods of left and right context.
inline std::vector<PsolaRecordedUnit> GridUnits(uint32_t firstStart, const std::vector<uint32_t> &nominals,
                                                int32_t period, int32_t context = 2, uint32_t type = 1) {
  std::vector<PsolaRecordedUnit> units;
  uint32_t at = firstStart;
  for (uint32_t n : nominals) {
    PsolaRecordedUnit u;
    u.start = at;
    u.marks.first = -context * period;
    u.marks.nominal = (int32_t)n;
    const int32_t count = 2 * context + ((int32_t)n + period - 1) / period;
    for (int32_t k = 0; k < count; ++k) u.marks.periods.push_back(kxtools::PimkPeriod{period, type});
    units.push_back(u);
    at += n;
  }
  return units;
}

class PsolaEnv {
 public:
  explicit PsolaEnv(TAMR_U32 logLevel = 3, unsigned rate = 22050) : rate_(rate), env_(heap_, logLevel) {
    EXPECT_EQ(env_.Open(), 0u);
    host_.object = this;
    host_.rsrc = env_.Record();
    host_.sampleRate = (TAMR_S32)rate;
    host_.pfUnit = &UnitOf;
    host_.pfRange = &RangeOf;
    host_.pfPitch = [](void *o) { return static_cast<PsolaEnv *>(o)->pitch; };
    host_.pfRate = [](void *o) { return static_cast<PsolaEnv *>(o)->rate; };
    host_.pfStore = &Store;
    host_.pfResetParams = [](void *o) -> TAMR_ERROR {
      auto *e = static_cast<PsolaEnv *>(o);
      ++e->resets;
      e->pitch = e->rate = 100;
      e->wait = 2;
      return 0;
    };
    host_.pfTrailingPause = [](void *o) { return static_cast<PsolaEnv *>(o)->trailingPause; };
    host_.pfTenthsToSamples = [](void *o, TAMR_S32 t) { return static_cast<PsolaEnv *>(o)->TenthsToSamples(t); };
    host_.buffer = &buffer_;
    host_.capacity = &capacity_;
    host_.fill = &fill_;
    host_.pfNextBuffer = [](void *o) -> TAMR_ERROR {
      static_cast<PsolaEnv *>(o)->HandOver(false);
      return 0;
    };
    host_.pfEnded = [](void *o) { return static_cast<PsolaEnv *>(o)->ended_ ? 1 : 0; };
    host_.pfLastBuffer = [](void *o) -> TAMR_ERROR {
      static_cast<PsolaEnv *>(o)->HandOver(true);
      return 0;
    };
  }
  ~PsolaEnv() {
    EXPECT_EQ(tts_kx_Pmk_Lookup_ObjClose(&pmk_), 0u);
    EXPECT_EQ(tts_kx_Lookup_ObjClose(&lookup_), 0u);
  }
  PsolaEnv(const PsolaEnv &) = delete;
  PsolaEnv &operator=(const PsolaEnv &) = delete;

  // Codes the recording (vssq5) into a voice font, writes the pitch marks
  // and opens both lookups.
  ::testing::AssertionResult Load(const std::vector<int16_t> &recording, const std::vector<PsolaRecordedUnit> &units) {
    const kxtools::Vssq5Coded coded = kxtools::Vssq5Encode(recording, 320);
    decoded_.assign(coded.reconstruction.begin(), coded.reconstruction.begin() + (long)recording.size());
    kxtools::VfntSpec font;
    font.vinf = {{"Freq", std::to_string(rate_)}, {"DurSizeBits", "32"}, {"Coder", "vssq5"}};
    font.fingerprint = "psola-test";
    font.codr = coded.init;
    font.speech = coded.frames;
    kxtools::PimkSpec marks;
    marks.fingerprint = "psola-test";
    for (const PsolaRecordedUnit &u : units) {
      const uint64_t tenths = (uint64_t)u.start * 10000 / rate_;
      if (TenthsToSamples((TAMR_S32)tenths) != (TAMR_S32)u.start)
        return ::testing::AssertionFailure() << "unit start " << u.start << " is no whole tenth";
      const uint32_t duration = (uint32_t)((uint64_t)std::max(0, u.marks.nominal) * 10000 / rate_);
      font.units.push_back(kxtools::VfntUnit{(uint32_t)tenths, duration, u.brk});
      marks.units.push_back(u.marks);
    }
    env_.AddVoice("synth/psola", kxtools::BuildVfnt(font));
    env_.AddVoice("synth/psola/pmk", kxtools::BuildPimk(marks));
    TAMR_ERROR e = tts_kx_Lookup_ObjOpen(env_.Handle(), nullptr, "synth/psola", &lookup_);
    if (e == 0) e = tts_kx_Pmk_Lookup_ObjOpen(env_.Handle(), nullptr, "synth/psola/pmk", &pmk_);
    if (e != 0) return ::testing::AssertionFailure() << "open: " << std::hex << e;
    voice_ = PsolaVoice{lookup_, nullptr, pmk_};
    return ::testing::AssertionSuccess();
  }
  // The recording as the decoder gives it back.
  const std::vector<int16_t> &Decoded() const { return decoded_; }

  // The unit list: a recorded unit, a silence unit, or a unit without a
  // voice record; each with the markers given (its range).
  void AddUnit(TAMR_S32 id, std::vector<MarkerT> markers = {}, TAMR_S32 f0Begin = 1000, TAMR_S32 f0End = 1000) {
    Add(PsolaUnit{id, &voice_, f0Begin, f0End, 0, 0}, markers);
  }
  void AddSilence(TAMR_S32 ms, std::vector<MarkerT> markers = {}) {
    Add(PsolaUnit{-1, nullptr, 0, 0, ms, 0}, markers);
  }
  void AddVoiceless(TAMR_S32 id) { Add(PsolaUnit{id, nullptr, 1000, 1000, 0, 0}, {}); }
  // A unit of another voice record (which must outlive the runs).
  void AddUnitOf(const PsolaVoice *voice, TAMR_S32 id) { Add(PsolaUnit{id, voice, 1000, 1000, 0, 0}, {}); }
  // A marker range that claims `count` markers from `first`.
  void SetRange(size_t unit, TAMR_U16 first, TAMR_U16 count) {
    ranges_[units_[unit].range] = Range{first, count};
    counts_[units_[unit].range] = count;
  }
  static MarkerT Marker(TAMR_U32 type, TAMR_U32 arg = 0) {
    MarkerT m{};
    m.type = type;
    m.arg.number = arg;
    return m;
  }

  TAMR_U16 pitch = 100, rate = 100, wait = 2;
  TAMR_S32 trailingPause = 0;
  TAMR_U32 bufferSamples = 1000;
  int stopAfterBuffers = -1;  // the output ends once that many buffers were handed over
  int resets = 0;

  TAMR_ERROR Run(TAMR_S32 f0Begin = 0, TAMR_S32 f0End = 0, TAMR_S32 duration = 1000, bool pmkSync = false) {
    ResetOutput();
    host_.unitCount = (TAMR_U32)units_.size();
    host_.markers = markers_.data();
    host_.markerCount = (TAMR_U32)markers_.size();
    host_.positioned = &positioned_;
    host_.pmkSync = pmkSync;
    // The synthesiser holds its first buffer before the synthesis starts.
    storage_.assign(bufferSamples, 0);
    buffer_ = storage_.data();
    capacity_ = bufferSamples;
    return tts_kx_Psola_Process(&host_, f0Begin, f0End, duration);
  }
  void ResetOutput() {
    out.clear();
    markerPositions.clear();
    markerTypes.clear();
    buffers = 0;
    lastHanded = false;
    ended_ = false;
    positioned_ = handed_ = 0;
    fill_ = 0;
    for (size_t u = 0; u < ranges_.size(); ++u) ranges_[u].count = counts_[u];
  }

  // What the last run gave.
  std::vector<int16_t> out;
  std::vector<long> markerPositions;  // absolute, in hand-over order
  std::vector<TAMR_U32> markerTypes;
  int buffers = 0;
  bool lastHanded = false;

  TestHeap &Heap() { return heap_; }
  VoiceEnv &Env() { return env_; }
  const PsolaVoice &Voice() const { return voice_; }
  PsolaHost &Host() { return host_; }
  TAMR_S32 TenthsToSamples(TAMR_S32 tenths) const {
    return (TAMR_S32)(((int64_t)tenths * rate_ + 5000) / 10000);
  }
  // The text lines the synthesis logged at `level`, joined.
  std::string Traces(TAMR_U32 level) const {
    std::string all;
    for (const auto &t : env_.log.Texts())
      if (t.module == "PSOLA" && t.level == level) all += t.text;
    return all;
  }
  bool LoggedPublic(TAMR_U32 id) const {
    for (const auto &p : env_.log.Publics())
      if (p.id == id) return true;
    return false;
  }

 private:
  struct Range {
    TAMR_U16 first, count;
  };
  void Add(PsolaUnit u, const std::vector<MarkerT> &markers) {
    u.range = (TAMR_U32)ranges_.size();
    ranges_.push_back(Range{(TAMR_U16)markers_.size(), (TAMR_U16)markers.size()});
    counts_.push_back((TAMR_U16)markers.size());
    markers_.insert(markers_.end(), markers.begin(), markers.end());
    units_.push_back(u);
  }
  static void UnitOf(void *object, TAMR_U32 index, PsolaUnit *unit) {
    *unit = static_cast<PsolaEnv *>(object)->units_.at(index);
  }
  static TAMR_U16 *RangeOf(void *object, TAMR_U32 index, TAMR_U16 *first) {
    Range &r = static_cast<PsolaEnv *>(object)->ranges_.at(index);
    *first = r.first;
    return &r.count;
  }
  static TAMR_ERROR Store(void *object, TAMR_U32 type, TAMR_U32 value) {
    auto *e = static_cast<PsolaEnv *>(object);
    if (type == MARKER_SET_PITCH_100) e->pitch = (TAMR_U16)std::clamp<TAMR_U32>(value, 50, 200);
    if (type == MARKER_SET_RATE_100) e->rate = (TAMR_U16)std::clamp<TAMR_U32>(value, 50, 400);
    if (type == MARKER_SET_WAIT_FACTOR && value <= 9) e->wait = (TAMR_U16)value;
    return 0;
  }
  // The current buffer leaves with the markers positioned since the last
  // hand-over; the next one is lent unless the output ends.
  void HandOver(bool last) {
    if (ended_) return;
    if (last) capacity_ = fill_;
    const long before = (long)out.size();
    out.insert(out.end(), buffer_, buffer_ + fill_);
    for (; handed_ < positioned_; ++handed_) {
      const TAMR_U32 cap = capacity_;
      const TAMR_U32 pos = cap == 0 ? 0 : std::min(markers_[handed_].curPos, cap - 1);
      markerPositions.push_back(before + (long)pos);
      markerTypes.push_back(markers_[handed_].type);
    }
    ++buffers;
    fill_ = 0;
    if (last) lastHanded = true;
    if (last || (stopAfterBuffers >= 0 && buffers >= stopAfterBuffers)) {
      ended_ = true;
      buffer_ = nullptr;
      capacity_ = 0;
      return;
    }
    capacity_ = bufferSamples;
  }

  unsigned rate_;
  TestHeap heap_;
  VoiceEnv env_;
  std::vector<int16_t> decoded_;
  KxLookup *lookup_ = nullptr;
  KxPmkLookup *pmk_ = nullptr;
  PsolaVoice voice_{};
  std::vector<PsolaUnit> units_;
  std::vector<Range> ranges_;
  std::vector<TAMR_U16> counts_;
  std::vector<MarkerT> markers_;
  TAMR_U16 positioned_ = 0;
  TAMR_U16 handed_ = 0;
  std::vector<int16_t> storage_;
  TAMR_S16 *buffer_ = nullptr;
  TAMR_U32 capacity_ = 0, fill_ = 0;
  bool ended_ = false;
  PsolaHost host_{};
};

}  // namespace kxtest

#endif
