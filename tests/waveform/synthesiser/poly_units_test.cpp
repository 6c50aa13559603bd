// The polyphone synthesiser's sentence input and unit list over the builder
// font of poly_sentence.h, whose demi-units are known.
#include "backend/waveform/synthesiser/poly_units.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "poly_sentence.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace {

using kxtest::polysent::Marker;
using kxtest::polysent::Sentence;

class UnitList : public ::testing::Test {
 protected:
  UnitList() : bytes_(kxtools::BuildPolyVfnt(kxtest::polysent::FontSpec())) {
    EXPECT_EQ(rsrc_.OpenAll(&log_), 0u);
    EXPECT_EQ(tts_kx_psi_VFDat__loadMemory(&lookup_, rsrc_.Handle(), bytes_.data(), (TAMR_U32)bytes_.size(), "mem"),
              0u);
    EXPECT_EQ(tts_kx_psi_Lookup__InitFromDatFiles(&lookup_, 1), 0u);
    EXPECT_EQ(tts_kx_vu__fillUnitAndSubUnit__Init(&holder_, heap_.Engine()), 0u);
  }
  ~UnitList() override {
    tts_kx_eta_Synth_UnlinkMsgLayers(&in_);
    EXPECT_EQ(tts_kx_vu__fillUnitAndSubUnit__Denit(&holder_), 0u);
    EXPECT_EQ(tts_kx_psi_VFDat__unloadData(&lookup_), 0u);
  }
  TAMR_ERROR Link(const Sentence &s) {
    blocks_ = s.Blocks();
    return tts_kx_eta_Synth_LinkMsgLayers(&in_, heap_.Engine(), &blocks_);
  }
  TAMR_ERROR Build(const Sentence &s) {
    const TAMR_ERROR rc = Link(s);
    if (rc) return rc;
    return tts_kx_vu__fillUnitAndSubUnit__Begin(holder_, rsrc_.Log(), &lookup_, &in_);
  }
  const PolyUnitRecord &U(int k) const { return holder_->units[k]; }
  const PolySubunit &Sub(int k) const { return holder_->subunits[k]; }

  kxtest::TestHeap heap_;
  kxtest::TestLog log_{3};
  kxtest::TestResource rsrc_{heap_};
  std::string bytes_;
  PolyphoneLookup lookup_{};
  PolyUnitList *holder_ = nullptr;
  PolyInputBlocks blocks_{};
  PolyLinkedInput in_{};
};

TEST_F(UnitList, PausesStartUnitsOfTheirOwnAndLongPausesKeepFiveSamples) {
  Sentence s(KX_POLY_FLAG_FIRST_PAUSE | KX_POLY_FLAG_PHRASE_END, "#a#", {0, 1, 2, 3, 0, 1});
  ASSERT_EQ(Build(s), 0u);
  ASSERT_EQ(holder_->unitCount, 5u) << "four pause halves and the phoneme's two halves in one unit";
  ASSERT_EQ(holder_->subunitCount, 3u);
  struct Row {
    TAMR_S32 start, length, pause;
    TAMR_U16 firstSub, subs;
    uint8_t join, end;
  } rows[] = {
      {152, 5, 0, 0, 1, 0x22, 0x00},    // 300-sample pause: its middle 5 samples
      {300, 120, 0, 1, 0, 0x22, 0x10},  // shorter than 206: kept whole
      {0, 700, 0, 1, 1, 0x22, 0x00},    // ids 2 and 3 follow each other in their chunk
      {152, 5, 0, 2, 1, 0x22, 0x10},
      {300, 120, 0, 3, 0, 0x22, 0x12},  // the last phrase
  };
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(U(k).startSample, rows[k].start) << k;
    EXPECT_EQ(U(k).length, rows[k].length) << k;
    EXPECT_EQ(U(k).pauseSamples, rows[k].pause) << k;
    EXPECT_EQ(U(k).firstSubunit, rows[k].firstSub) << k;
    EXPECT_EQ(U(k).subunitCount, rows[k].subs) << k;
    EXPECT_EQ(U(k).joinFlags, rows[k].join) << k;
    EXPECT_EQ(U(k).endFlags, rows[k].end) << k;
  }
  EXPECT_EQ(U(2).dataOffset, 4 + U(0).codedBytes + 4) << "the second chunk's frames";
  EXPECT_EQ(Sub(0).position, 147);
  EXPECT_EQ(Sub(0).subLength, 0) << "the position lies past the 5 samples kept";
  EXPECT_EQ(Sub(1).position, 0);
  EXPECT_EQ(Sub(1).subLength, 700);
  EXPECT_EQ(Sub(2).position, 147);
  // One PHONEME marker per phoneme, each with its subunit.
  EXPECT_EQ(in_.markerCount, 3u);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(Sub(p).firstMarker, p);
    EXPECT_EQ(Sub(p).markerCount, 1u);
  }
  EXPECT_TRUE(log_.HasText("Last phrase in sentence reached"));
  EXPECT_EQ(tts_kx_vu__fillUnitAndSubUnit__End(holder_), 0u);
  EXPECT_EQ(holder_->units, nullptr);
}

TEST_F(UnitList, TargetDurationsMakeSilenceJoins) {
  struct Case {
    uint8_t flags;
    TAMR_U16 ms;
    TAMR_S32 pause;
  } cases[] = {
      {KX_POLY_FLAG_FIRST_PAUSE, 10, 221},
      {0, 10, 110},  // a leading pause not spoken: half
      {KX_POLY_FLAG_FIRST_PAUSE, 0, 0},
      {KX_POLY_FLAG_FIRST_PAUSE, 1, 22},
  };
  for (const Case &c : cases) {
    Sentence s(c.flags, "#a#", {0, 1, 2, 3, 0, 1});
    s.Duration(0, c.ms);
    ASSERT_EQ(Build(s), 0u) << c.ms;
    ASSERT_EQ(holder_->unitCount, 5u);
    EXPECT_EQ(U(1).pauseSamples, c.pause) << c.ms << " ms, flags " << int(c.flags);
    EXPECT_EQ(U(1).joinFlags, c.ms ? 0x20 : 0x22) << "silence join with a target, else the match join";
    EXPECT_EQ(U(0).joinFlags, c.ms ? 0x02 : 0x22);
    tts_kx_eta_Synth_UnlinkMsgLayers(&in_);
  }
  // A target on the last pause when the phrase does not end there.
  Sentence s(KX_POLY_FLAG_FIRST_PAUSE, "#a#", {0, 1, 2, 3, 0, 1});
  s.Duration(2, 10);
  ASSERT_EQ(Build(s), 0u);
  EXPECT_EQ(U(4).pauseSamples, 110);
}

TEST_F(UnitList, ASentenceWithoutPausesDropsItsOuterHalvesFromTheJoins) {
  // a = 2|3, b = 4|5, c = 6|7 (c a plosive): id 4 continues 3, id 5 starts
  // another chunk, id 6 continues it.
  Sentence s(0, "abc", {2, 3, 4, 5, 6, 7});
  s.plosives = "  P";
  s.Count(0, 2);
  s.Count(1, 1);
  for (int k = 0; k < 3; ++k) s.Add(Marker(MARKER_WORD, k));
  ASSERT_EQ(Build(s), 0u);
  // Units [2], [3 4], [5 6], [7]: the sentence's first and last halves
  // stand alone.
  ASSERT_EQ(holder_->unitCount, 4u);
  EXPECT_EQ(U(1).startSample, 400);
  EXPECT_EQ(U(1).length, 800);
  EXPECT_EQ(U(1).joinFlags, 0x22);
  EXPECT_EQ(U(2).length, 600);
  EXPECT_EQ(U(2).joinFlags, 0x42) << "ends on the left half of a plosive: before its closure";
  EXPECT_EQ(U(3).joinFlags, 0x24) << "the burst joins as a plosive";
  EXPECT_EQ(U(0).endFlags, 0u) << "the first half is not the end of its chunk";
  // The first phoneme's own markers are not spoken: its subunit has none
  // and the next one starts after them.
  EXPECT_EQ(Sub(0).markerCount, 0u);
  EXPECT_EQ(Sub(1).firstMarker, 3u);
  EXPECT_EQ(Sub(1).markerCount, 2u);
  EXPECT_EQ(Sub(2).firstMarker, 5u);
}

TEST_F(UnitList, EmptyUnitsHandTheirMarkersToTheUnitBefore) {
  // b = 7|8: id 7 has no samples and forms a unit on its own.
  Sentence s(KX_POLY_FLAG_FIRST_PAUSE, "#ab#", {0, 1, 2, 3, 7, 8, 0, 1});
  s.Count(2, 1);
  s.Add(Marker(MARKER_WORD, 9));
  ASSERT_EQ(Build(s), 0u);
  ASSERT_EQ(holder_->unitCount, 6u) << "seven units less the empty one";
  EXPECT_TRUE(log_.HasText("synth_fx: reducing number of fx units !"));
  EXPECT_EQ(U(3).length, 250) << "the right half of b follows the unit of a";
  EXPECT_EQ(Sub(1).markerCount, 3u) << "a's PHONEME marker, b's WORD and PHONEME markers";
}

TEST_F(UnitList, RefusedDemiUnitsAndEmptySentences) {
  Sentence bad(KX_POLY_FLAG_FIRST_PAUSE, "#a#", {0, 1, 2, 99, 0, 1});
  EXPECT_EQ(Build(bad), 0x81002000u);
  EXPECT_EQ(holder_->units, nullptr) << "nothing stays allocated";
  tts_kx_eta_Synth_UnlinkMsgLayers(&in_);
  EXPECT_EQ(Build(Sentence(0, "", {})), 0u);
  EXPECT_EQ(holder_->unitCount, 0u);
  tts_kx_eta_Synth_UnlinkMsgLayers(&in_);
  // Out of memory at each allocation of the build.
  for (long n = 1; n <= 3; ++n) {
    Sentence s(KX_POLY_FLAG_FIRST_PAUSE, "#a#", {0, 1, 2, 3, 0, 1});
    ASSERT_EQ(Link(s), 0u);
    heap_.FailAt(n);
    EXPECT_EQ(tts_kx_vu__fillUnitAndSubUnit__Begin(holder_, rsrc_.Log(), &lookup_, &in_), 0x8100200au) << n;
    heap_.FailAt(0);
    EXPECT_EQ(holder_->units, nullptr);
    tts_kx_eta_Synth_UnlinkMsgLayers(&in_);
  }
}

TEST_F(UnitList, InconsistentBlocksAreRefused) {
  const Sentence good(0, "#a#", {0, 1, 2, 3, 0, 1});
  struct Case {
    const char *what;
    void (*spoil)(Sentence &);
  } cases[] = {
      {"no NUL after the phonemes", [](Sentence &s) { s.phonemes.back() = 'x'; }},
      {"no flag byte", [](Sentence &s) { s.phonemes = std::string(1, '\0'); }},
      {"one id short", [](Sentence &s) { s.ids.resize(s.ids.size() - 4); }},
      {"one id too many", [](Sentence &s) { s.ids.append(4, '\0'); }},
      {"marker counts short", [](Sentence &s) { s.counts.resize(4); }},
      {"plosives short", [](Sentence &s) { s.plosives.resize(2); }},
      {"durations short", [](Sentence &s) { s.durations.clear(); }},
  };
  for (const Case &c : cases) {
    Sentence s = good;
    c.spoil(s);
    EXPECT_EQ(Link(s), 0x81002007u) << c.what;
    EXPECT_EQ(in_.markers, nullptr) << c.what;
  }
  Sentence s = good;
  heap_.FailAt(2);
  EXPECT_EQ(Link(s), 0x8100200au);
  heap_.FailAt(0);
  EXPECT_EQ(tts_kx_eta_Synth_UnlinkMsgLayers(nullptr), 0x81002006u);
}

TEST_F(UnitList, MarkersMergeWithPhonemeMarkersAndPauses) {
  // "#ab#", the first pause not spoken; a's markers hold a SYNC, b's a pause.
  Sentence s(KX_POLY_FLAG_PHRASE_END, "#ab#", {0, 1, 2, 3, 4, 5, 0, 1});
  s.Count(1, 2);
  s.Count(2, 1);
  s.Add(Marker(MARKER_WORD, 1));
  s.Add(Marker(MARKER_SYNC, 2));
  s.Add(Marker(MARKER_INSERT_PAUSE, 300));
  s.Add(Marker(MARKER_INSERT_BOOKMARK, 4));  // counted to no phoneme
  ASSERT_EQ(Link(s), 0u);
  EXPECT_EQ(in_.markerBytesRead, 3u * 32u) << "the uncounted bookmark stays in the stream";
  struct Want {
    TAMR_U32 type;
    uint64_t arg;
  } want[] = {
      {MARKER_SYNC, 2},  // swapped to the front for the silent first pause
      {MARKER_WORD, 1},
      {MARKER_PHONEME, 'a'},
      {MARKER_INSERT_PAUSE, 300},
      {MARKER_PHONEME, 'b'},
      {MARKER_INSERT_PAUSE, 0},  // a pause follows b
      {MARKER_PHONEME, '#'},
  };
  ASSERT_EQ(in_.markerCount, 7u);
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(in_.markers[k].type, want[k].type) << k;
    EXPECT_EQ(in_.markers[k].arg.number, want[k].arg) << k;
  }
  const TAMR_U16 counts[] = {1, 2, 2, 2};
  for (int p = 0; p < 4; ++p) EXPECT_EQ(in_.markerCounts[p], counts[p]) << p;
  tts_kx_eta_Synth_UnlinkMsgLayers(&in_);

  // With the first pause spoken it gets its PHONEME marker and keeps it.
  Sentence spoken = s;
  spoken.phonemes[0] = KX_POLY_FLAG_FIRST_PAUSE;
  ASSERT_EQ(Link(spoken), 0u);
  EXPECT_EQ(in_.markers[0].type, MARKER_PHONEME);
  EXPECT_EQ(in_.markerCounts[0], 1u);
  EXPECT_EQ(in_.markerCounts[1], 3u);
  tts_kx_eta_Synth_UnlinkMsgLayers(&in_);

  // Two phonemes: the second's markers move to the silent first pause.
  Sentence two(0, "#a", {0, 1, 2, 3});
  two.Count(1, 1);
  two.Add(Marker(MARKER_WORD, 1));
  ASSERT_EQ(Link(two), 0u);
  EXPECT_EQ(in_.markerCounts[0], 2u);
  EXPECT_EQ(in_.markerCounts[1], 0u);
}

TEST(PolyMsec, TwentyTwoSamplesAndAHalfPerMillisecond) {
  EXPECT_EQ(tts_kx_convertFromMsecToTp(10), 221);
  EXPECT_EQ(tts_kx_convertFromMsecToTp(20), 441);
  EXPECT_EQ(tts_kx_convertFromMsecToTp(0), 0);
  EXPECT_EQ(tts_kx_convertFromMsecToTp(-7), 0);
  for (TAMR_S32 ms = 1; ms <= 0xFFFF; ++ms)
    ASSERT_EQ(tts_kx_convertFromMsecToTp(ms), (2205 * ms + 50) / 100) << ms;
}

}  // namespace
