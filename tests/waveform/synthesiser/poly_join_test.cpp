// The polyphone concatenation unit by unit over the builder font of
// poly_sentence.h, decoded by 1175mrf22 (its frames are not speech: the
// tests look at lengths, silences, markers and the output's end), with an
// output side that records what it is given.
#include "backend/waveform/synthesiser/poly_join.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fxd_overflow.h"
#include "poly_sentence.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace {

using kxtest::polysent::Marker;
using kxtest::polysent::Sentence;

struct Written {
  TAMR_U32 type;
  uint64_t arg;
  TAMR_S32 position;
  TAMR_S32 atSample;  // samples pushed before it
};

struct Recorder {
  PolyOutput out{};
  std::vector<TAMR_S16> samples;
  std::vector<Written> markers;
  std::vector<TAMR_U16> rates;  // the rate of each push
  std::vector<bool> lastBlocks;  // the time-scaler's last-block flag of each push
  long pushesLeft = -1;         // pushes before the output ends (-1: never)
  Recorder() {
    out.self = this;
    out.pfPush = &Push;
    out.pfMarker = &Mark;
    out.volume = 80;
    out.rate = out.prevRate = 100;
    out.waitSamples = (2 * 22050 + 2) / 5;
  }
  static Recorder &Of(PolyOutput *o) { return *static_cast<Recorder *>(o->self); }
  static TAMR_ERROR Push(PolyOutput *o, const TAMR_S16 *s, TAMR_U32 n) {
    Recorder &r = Of(o);
    if (r.pushesLeft == 0) {
      o->ended = true;
      return 0x81002000;
    }
    if (r.pushesLeft > 0) --r.pushesLeft;
    r.samples.insert(r.samples.end(), s, s + n);
    r.rates.push_back(o->ratePending ? o->prevRate : o->rate);
    r.lastBlocks.push_back(o->lastFlush);
    return 0;
  }
  static TAMR_ERROR Mark(PolyOutput *o, MarkerT *m, TAMR_S32 position) {
    Recorder &r = Of(o);
    m->curPos = (TAMR_U32)position;
    r.markers.push_back({m->type, m->arg.number, position, (TAMR_S32)r.samples.size()});
    return 0;
  }
};

class Join : public ::testing::Test {
 protected:
  Join() : bytes_(kxtools::BuildPolyVfnt(kxtest::polysent::FontSpec())) {
    EXPECT_EQ(rsrc_.OpenAll(&log_), 0u);
    EXPECT_EQ(tts_kx_psi_VFDat__loadMemory(&lookup_, rsrc_.Handle(), bytes_.data(), (TAMR_U32)bytes_.size(), "mem"),
              0u);
    EXPECT_EQ(tts_kx_psi_Lookup__InitFromDatFiles(&lookup_, 1), 0u);
    tts_kx_xi_CodecInfo__Default(&info_);
    EXPECT_EQ(tts_kx_rho_Concat__Create(&concat_, heap_.Engine(), &info_), 0u);
    tts_kx_chi_DecodePolyphone__Construct__(&decoder_);
    EXPECT_EQ(tts_kx_chi_DecodePolyphone__Create(&decoder_, heap_.Engine(), lookup_.coder, lookup_.coderBytes, &info_),
              0u);
    tts_kx_xi_Segment__Construct__(&segment_);
    tts_kx_xi_Segment__Init(&segment_, &info_);
    EXPECT_EQ(tts_kx_vu__fillUnitAndSubUnit__Init(&list_, heap_.Engine()), 0u);
  }
  ~Join() override {
    tts_kx_eta_Synth_UnlinkMsgLayers(&in_);
    EXPECT_EQ(tts_kx_vu__fillUnitAndSubUnit__Denit(&list_), 0u);
    tts_kx_xi_Segment__Deconstruct__(&segment_);
    tts_kx_chi_DecodePolyphone__Delete(&decoder_);
    EXPECT_EQ(tts_kx_rho_Concat__Delete(&concat_), 0u);
    EXPECT_EQ(tts_kx_psi_VFDat__unloadData(&lookup_), 0u);
  }
  // Links and lists the sentence and concatenates every unit (without the
  // last when `dropLast`).
  void Speak(const Sentence &s, Recorder &rec, bool dropLast = false) {
    blocks_ = s.Blocks();
    ASSERT_EQ(tts_kx_eta_Synth_LinkMsgLayers(&in_, heap_.Engine(), &blocks_), 0u);
    ASSERT_EQ(tts_kx_vu__fillUnitAndSubUnit__Begin(list_, rsrc_.Log(), &lookup_, &in_), 0u);
    tts_kx_mu_Reset(&progress_);
    concat_.pending.used = 0;
    rec.out.log = rsrc_.Log();
    PolyJoinContext ctx{&concat_, &decoder_, &segment_, &progress_, &lookup_, list_, &in_, &rec.out};
    const TAMR_U32 units = list_->unitCount - (dropLast ? 1 : 0);
    for (TAMR_U32 k = 0; k < units; ++k) {
      rec.out.lastUnit = k + 1 == units;
      results_.push_back(tts_kx_rho_concatenate(&ctx, rec.out.lastUnit));
    }
    EXPECT_EQ(list_->current, units) << "every unit advances the index";
    tts_kx_vu__fillUnitAndSubUnit__End(list_);
    tts_kx_eta_Synth_UnlinkMsgLayers(&in_);
  }

  kxtest::FxdOverflowAllowed fxdAllowed_;  // the stand-in frames overflow the decoder
  kxtest::TestHeap heap_;
  kxtest::TestLog log_{3};
  kxtest::TestResource rsrc_{heap_};
  std::string bytes_;
  PolyphoneLookup lookup_{};
  PolyCodecInfo info_{};
  PolyConcat concat_{};
  PolyDecoder decoder_{};
  PolySegment segment_{};
  PolyUnitList *list_ = nullptr;
  PolyProgress progress_{};
  PolyInputBlocks blocks_{};
  PolyLinkedInput in_{};
  std::vector<TAMR_ERROR> results_;
};

Sentence PauseAPause(uint8_t flags = KX_POLY_FLAG_FIRST_PAUSE | KX_POLY_FLAG_PHRASE_END) {
  Sentence s(flags, "#ab#", {0, 1, 2, 3, 4, 5, 0, 1});
  s.Count(1, 1);
  s.Add(Marker(MARKER_WORD, 7));
  return s;
}

TEST_F(Join, ASentenceComesOutWithItsMarkersInOrderAndTheWaitPause) {
  Recorder rec;
  Speak(PauseAPause(), rec);
  for (TAMR_ERROR rc : results_) EXPECT_EQ(rc, 0u);
  EXPECT_EQ((TAMR_S32)rec.samples.size(), progress_.total) << "every sample counted once";
  EXPECT_GT(rec.samples.size(), 1800u) << "the speech of a and b at least";
  // The wait pause closes the sentence with silence.
  ASSERT_GE(rec.samples.size(), (size_t)rec.out.waitSamples);
  for (size_t k = rec.samples.size() - rec.out.waitSamples; k < rec.samples.size(); ++k)
    ASSERT_EQ(rec.samples[k], 0) << k;
  // PHONEME markers for #, a, b, # with a's word marker before a.
  const std::vector<std::pair<TAMR_U32, uint64_t>> want = {
      {MARKER_PHONEME, '#'}, {MARKER_WORD, 7}, {MARKER_PHONEME, 'a'}, {MARKER_PHONEME, 'b'}, {MARKER_PHONEME, '#'}};
  ASSERT_EQ(rec.markers.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(rec.markers[k].type, want[k].first) << k;
    EXPECT_EQ(rec.markers[k].arg, want[k].second) << k;
    if (k) {
      EXPECT_GE(rec.markers[k].position, rec.markers[k - 1].position) << k;
    }
    EXPECT_LE(rec.markers[k].position, (TAMR_S32)rec.samples.size()) << k;
  }
  EXPECT_GT(rec.markers[3].position, rec.markers[2].position + 300) << "a lasts its two halves";
}

TEST_F(Join, APlosiveJoinsItsBurstAfterTheClosure) {
  // b a plosive: the unit of a ends on b's closure, b's burst starts the next.
  Recorder plain, plosive;
  Speak(PauseAPause(), plain);
  Sentence s = PauseAPause();
  s.plosives = "  P ";
  Speak(s, plosive);
  ASSERT_EQ(plosive.markers.size(), plain.markers.size());
  EXPECT_EQ((TAMR_S32)plosive.samples.size(), progress_.total);
  // The unit before stops 220 samples early for the closure fade, and the
  // burst is not overlapped as a match would be: the lengths differ.
  EXPECT_NE(plosive.samples.size(), plain.samples.size());
  for (size_t k = 1; k < plosive.markers.size(); ++k) {
    EXPECT_GE(plosive.markers[k].position, plosive.markers[k - 1].position) << k;
  }
}

TEST_F(Join, SilenceJoinsInsertTheTargetDuration) {
  // The same sentence with a 10 and a 20 ms target on the first pause.
  std::vector<size_t> lengths;
  for (TAMR_U16 ms : {10, 20}) {
    Recorder rec;
    Sentence s = PauseAPause();
    s.Duration(0, ms);
    Speak(s, rec);
    lengths.push_back(rec.samples.size());
    results_.clear();
  }
  EXPECT_EQ(lengths[1] - lengths[0], 441u - 221u);
}

TEST_F(Join, VolumeAndTheRateInForce) {
  Recorder loud, silent;
  Speak(PauseAPause(), loud);
  silent.out.volume = 0;
  Speak(PauseAPause(), silent);
  ASSERT_EQ(silent.samples.size(), loud.samples.size());
  for (TAMR_S16 v : silent.samples) ASSERT_EQ(v, 0);
  bool voiced = false;
  for (TAMR_S16 v : loud.samples) voiced |= v != 0;
  EXPECT_TRUE(voiced);

  // At rate 200 marker positions are halved, the samples handed on are the
  // same (the time-scaler shortens them).
  Recorder fast;
  fast.out.rate = fast.out.prevRate = 200;
  Speak(PauseAPause(), fast);
  ASSERT_EQ(fast.markers.size(), loud.markers.size());
  EXPECT_EQ(fast.samples.size(), loud.samples.size());
  for (size_t k = 1; k < fast.markers.size(); ++k)
    EXPECT_NEAR(fast.markers[k].position, loud.markers[k].position / 2, 2) << k;
}

TEST_F(Join, ARateMarkerLetsTheSamplesBeforeItGoAtThePreviousRate) {
  Recorder rec;
  rec.out.rate = 200;
  rec.out.prevRate = 100;
  Sentence s = PauseAPause();
  s.Count(2, 1);
  s.Add(Marker(MARKER_SET_RATE_100, 200));
  Speak(s, rec);
  bool sawPrevious = false;
  for (TAMR_U16 r : rec.rates) sawPrevious |= r == 100;
  EXPECT_TRUE(sawPrevious) << "the samples before the rate change go out at the previous rate";
  EXPECT_FALSE(rec.out.ratePending);
}

TEST_F(Join, AnOpenEndFlushesTheTimeScalerWithTheLastMiddle) {
  // "#ab" without its final pause: its last unit is left out, the middle of
  // the one before ends the sentence.
  Recorder closed, open;
  Speak(PauseAPause(), closed);
  ASSERT_FALSE(closed.lastBlocks.empty());
  EXPECT_TRUE(closed.lastBlocks.back()) << "a closed sentence ends with the last chunk of its wait pause";
  Sentence s(KX_POLY_FLAG_FIRST_PAUSE, "#ab", {0, 1, 2, 3, 4, 5});
  open.out.sentenceOpenEnd = true;
  Speak(s, open, true);
  ASSERT_FALSE(open.lastBlocks.empty());
  size_t flagged = 0;
  for (bool flag : open.lastBlocks) flagged += flag ? 1 : 0;
  EXPECT_EQ(flagged, 1u);
  EXPECT_FALSE(open.out.lastFlush) << "cleared after the write";
}

TEST_F(Join, OnceTheOutputEndsNothingMoreIsWritten) {
  Recorder rec;
  rec.pushesLeft = 2;
  Speak(PauseAPause(), rec);
  EXPECT_TRUE(rec.out.ended);
  const size_t written = rec.samples.size();
  EXPECT_LE(written, 2u * 660u);
  EXPECT_EQ(list_->current, list_->unitCount) << "the remaining units are still walked";
}

TEST_F(Join, MarkerRangesBeyondTheArrayAreClipped) {
  Recorder rec;
  Sentence s = PauseAPause();
  blocks_ = s.Blocks();
  ASSERT_EQ(tts_kx_eta_Synth_LinkMsgLayers(&in_, heap_.Engine(), &blocks_), 0u);
  ASSERT_EQ(tts_kx_vu__fillUnitAndSubUnit__Begin(list_, rsrc_.Log(), &lookup_, &in_), 0u);
  tts_kx_mu_Reset(&progress_);
  rec.out.log = rsrc_.Log();
  PolyJoinContext ctx{&concat_, &decoder_, &segment_, &progress_, &lookup_, list_, &in_, &rec.out};
  list_->subunits[0].firstMarker = 4;
  list_->subunits[0].markerCount = 9;
  EXPECT_EQ(tts_kx_rho_concatenate(&ctx, false), 0u);
  ASSERT_FALSE(log_.Publics().empty());
  const auto &p = log_.Publics().back();
  EXPECT_EQ(p.id, 45000u);
  EXPECT_EQ(p.Value("index"), "4");
  EXPECT_EQ(p.Value("count"), "9");
  EXPECT_EQ(p.Value("total"), "5");
  ASSERT_EQ(rec.markers.size(), 1u) << "the array's last marker";
  EXPECT_EQ(rec.markers[0].arg, (uint64_t)'#');
}

}  // namespace
