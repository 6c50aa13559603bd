// The dynamic programme over a voice compiled from recorded carrier
// phrases: recorded targets come back as recorded runs, context features
// choose among units of one phone, frozen and prescribed units stay,
// phrases continue the search of their input, a column that cannot join
// under strict mode is scored again without it, and the pause pair takes
// its fixed units.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "uselect_fixture.h"

namespace {

using useltest::SearchTest;

// Three carrier phrases over six phones; the voice compares the left and
// right phone and joins by adjacency alone.
const char *const kCarrier =
    "phone # - - - S - 0 100\n"
    "phone a v V - - S 140 90\n"
    "phone i v V - - S 160 90\n"
    "phone n v - - - S 120 60\n"
    "phone s - - - S - 0 80\n"
    "phone t - - p - - 0 60\n"
    "vbop 13=10 17=-1 18=-1 26=2 27=128\n"
    "pref 26 100\n"
    "pref 27 100\n"
    "traf 1 0 1000\n"
    "utterance # s a t i n #\n"
    "utterance # t i n a s #\n"
    "utterance # n a s i t #\n";

class Carrier : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    kxtools::UselVoiceSpec spec;
    std::string error;
    ASSERT_TRUE(kxtools::UselVoiceFromSource(kCarrier, &spec, &error)) << error;
    Use(Load(spec), 10);
  }
  // The successor of a unit in its recording, -1 for the last.
  TAMR_S32 Successor(TAMR_S32 unit) const {
    const uint8_t *r = tts_kx_uselect_UnitRecord(parts[0], (TAMR_U32)unit);
    TAMR_S32 next = -1;
    if (r != nullptr) std::memcpy(&next, r, 4);
    return next;
  }
  // How many joins of the result are not natural.
  int Breaks(size_t from, size_t to) const {
    int n = 0;
    for (size_t h = from; h + 1 < to; ++h) n += Successor(ids[h]) != ids[h + 1] ? 1 : 0;
    return n;
  }
  // The phone bytes on either side of a unit in its recording (the
  // features of the two context types).
  std::string Context(TAMR_S32 unit) const {
    const uint8_t *row = tts_kx_uselect_UnitFeatures(parts[0], (TAMR_U32)unit);
    const UselPreselFeat *f = list.pVoice->PreselFeats;
    return row == nullptr ? "" : std::string{(char)row[f[Ord(26)].u8Column], (char)row[f[Ord(27)].u8Column]};
  }
  uint8_t PhoneOf(TAMR_S32 unit) const {
    const UselVoice *v = list.pVoice;
    for (uint8_t p = v->minPhone; p <= v->maxPhone; ++p) {
      for (TAMR_U32 half = 0; half < 2; ++half) {
        TAMR_U32 first = 0, count = 0;
        if (tts_kx_uselect_GetBlock(parts[0], Block(p, half), &first, &count) && (TAMR_U32)unit >= first &&
            (TAMR_U32)unit < first + count)
          return p;
      }
    }
    return 0;
  }
};

TEST_F(Carrier, ARecordedPhraseComesBackAsItsRecording) {
  for (const char *phrase : {"#satin#", "#tinas#", "#nasit#"}) {
    Input(phrase);
    const TAMR_S32 last = (TAMR_S32)records.size() - 1;
    ASSERT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, last), 0u) << phrase;
    EXPECT_EQ(Breaks(0, ids.size()), 0) << phrase;
    for (size_t h = 0; h < ids.size(); ++h) EXPECT_EQ(PhoneOf(ids[h]), (uint8_t)phrase[h / 2]) << phrase << " " << h;
  }
}

TEST_F(Carrier, ContextFeaturesChooseAmongTheUnitsOfAPhone) {
  // "#sati" lies in the first phrase and "inas#" in the second: one join
  // between recordings, and every unit has the target's neighbours.
  const std::string target = "#satinas#";
  Input(target);
  ASSERT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, (TAMR_S32)target.size() - 1), 0u);
  EXPECT_EQ(Breaks(0, ids.size()), 1);
  for (size_t h = 2; h + 2 < ids.size(); ++h) {
    const size_t p = h / 2;
    EXPECT_EQ(Context(ids[h]), target.substr(p - 1, 1) + target.substr(p + 1, 1)) << h;
  }
}

TEST_F(Carrier, FrozenAndPrescribedUnitsAreKept) {
  Input("#satin#");
  ASSERT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, 6), 0u);
  const std::vector<TAMR_S32> recorded = ids;
  // Another unit of "a" (left half) from the third phrase, frozen; another
  // "i" (right half) prescribed by its record, which wins over the frozen
  // stream.
  TAMR_U32 aFirst = 0, aCount = 0, iFirst = 0, iCount = 0;
  ASSERT_TRUE(tts_kx_uselect_GetBlock(parts[0], Block('a', USEL_HALF_LEFT), &aFirst, &aCount));
  ASSERT_TRUE(tts_kx_uselect_GetBlock(parts[0], Block('i', USEL_HALF_RIGHT), &iFirst, &iCount));
  ASSERT_GE(aCount, 2u);
  ASSERT_GE(iCount, 2u);
  const TAMR_S32 otherA = recorded[4] == (TAMR_S32)aFirst ? (TAMR_S32)aFirst + 1 : (TAMR_S32)aFirst;
  const TAMR_S32 otherI = recorded[9] == (TAMR_S32)iFirst ? (TAMR_S32)iFirst + 1 : (TAMR_S32)iFirst;
  std::vector<TAMR_S32> frozen(ids.size(), -1);
  frozen[4] = otherA;
  frozen[9] = recorded[9];
  records[4].s32LastUnit = otherI;
  s.ps32Frozen = frozen.data();
  s.u32FrozenCount = (TAMR_U32)frozen.size();
  ASSERT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, 6), 0u);
  EXPECT_EQ(ids[4], otherA);
  EXPECT_EQ(ids[9], otherI);
  // Elsewhere the recording stays.
  for (size_t h : {0u, 1u, 2u, 12u, 13u}) EXPECT_EQ(ids[h], recorded[h]) << h;
}

TEST_F(Carrier, APhraseContinuesTheSearchOfItsInput) {
  Input("#satin#");
  ASSERT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, 6), 0u);
  const std::vector<TAMR_S32> whole = ids;
  // The phrase 0..3 searches one position past its end: half-phones 0 to
  // 8 have units (the left half of position 4 among them), the rest not.
  Input("#satin#");
  ASSERT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, 3), 0u);
  for (size_t h = 0; h < ids.size(); ++h) {
    if (h <= 8) {
      EXPECT_EQ(ids[h], whole[h]) << h;
    } else {
      EXPECT_EQ(ids[h], -1) << h;
    }
  }
  // The next phrase starts at position 3 and goes on from half-phone 10.
  ASSERT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 3, 6), 0u);
  EXPECT_EQ(ids, whole);
}

TEST_F(Carrier, TheLastHalfPhoneTakesTheBestRankedUnit) {
  // A target whose last position is no pause: the best-ranked right half
  // of "n" (context "i" and none) ends the result.
  Input("#satin");
  ASSERT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, 5), 0u);
  EXPECT_EQ(PhoneOf(ids[11]), 'n');
  EXPECT_EQ(Breaks(0, 11), 0);
}

TEST_F(Carrier, APhoneWithoutUnitsFailsThePhrase) {
  Input("#sat#");
  records[2].u8Phoneme = 'x';
  EXPECT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, 4), KX_USEL_ERR_NO_UNIT);
  const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEL_MSG_NO_CANDIDATE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("phoneme"), std::to_string((int)'x'));
  // Bad bounds are refused before anything is searched.
  EXPECT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 3, 2), KX_USEL_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, 5), KX_USEL_ERR_INVALID_ARG);
}

TEST_F(Carrier, TwoPausesTakeTheirFixedUnits) {
  Input("##");
  ASSERT_EQ(tts_kx_uselect_FixedPauseUnits(&s), 0u);
  TAMR_U32 lFirst = 0, lCount = 0, rFirst = 0, rCount = 0;
  ASSERT_TRUE(tts_kx_uselect_GetBlock(parts[0], Block('#', 0), &lFirst, &lCount));
  ASSERT_TRUE(tts_kx_uselect_GetBlock(parts[0], Block('#', 1), &rFirst, &rCount));
  const TAMR_S32 l = (TAMR_S32)lFirst, r = (TAMR_S32)(rFirst + rCount - 1);
  EXPECT_EQ(ids, (std::vector<TAMR_S32>{l, r, l, r}));
}

// The same kind of carrier voice with context blocks, searched by the
// cascading pre-search with both passes (carrying successors forwards and
// predecessors back).
class ContextCarrier : public SearchTest {
 protected:
  void Build(bool twoPass) {
    kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
    spec.vbop[46] = 1;
    spec.vbop[47] = twoPass ? 1 : 0;
    std::vector<kxtools::UselUnitSpec> units = useltest::Recording({"#sati#", "#tias#", "#asti#"});
    for (size_t k = 0; k < units.size(); ++k) {
      kxtools::UselUnitSpec &u = units[k];
      // Left and right phone: the neighbours in the recording.
      const char left = k % 2 == 0 ? (u.previous < 0 ? '#' : (char)units[(size_t)u.previous].phone)
                                    : (units[k - 1].previous < 0 ? '#' : (char)units[(size_t)units[k - 1].previous].phone);
      const char right = k % 2 == 1 ? (u.next < 0 ? '#' : (char)units[(size_t)u.next].phone)
                                    : (units[k + 1].next < 0 ? '#' : (char)units[(size_t)units[k + 1].next].phone);
      u.features = std::string{left, right};
      u.record = std::string(4, '\0');
    }
    layout = kxtools::UselLayOutContextUnits(spec, units);
    Use(Load(spec), 10);
  }
  std::vector<uint32_t> layout;
  TAMR_S32 Successor(TAMR_S32 unit) const {
    const uint8_t *r = tts_kx_uselect_UnitRecord(parts[0], (TAMR_U32)unit);
    TAMR_S32 next = -1;
    if (r != nullptr) std::memcpy(&next, r, 4);
    return next;
  }
};

TEST_F(ContextCarrier, ARecordedPhraseComesBackAsItsRecording) {
  for (bool twoPass : {false, true}) {
    Build(twoPass);
    const std::string phrases[3] = {"#sati#", "#tias#", "#asti#"};
    for (size_t k = 0; k < 3; ++k) {
      Input(phrases[k]);
      ASSERT_EQ(tts_kx_uselect_ProcessUnitSelector(&s, 0, (TAMR_S32)phrases[k].size() - 1), 0u) << phrases[k];
      // The units of the recording, in order, up to the final pause: a
      // join into a pause costs nothing, so any pause after "i" will do.
      for (size_t h = 0; h + 2 < ids.size(); ++h)
        EXPECT_EQ(ids[h], (TAMR_S32)layout[12 * k + h]) << twoPass << " " << phrases[k] << " " << h;
    }
  }
}

// Sorting by path cost compares unsigned: all ones sorts last.
TEST(UselectSort, PathCostsCompareUnsigned) {
  UsDpNode a{}, b{};
  a.u32PathCost = 0xFFFFFFFFu;
  b.u32PathCost = 5;
  EXPECT_EQ(tts_kx_US_comp(&a, &b), 1);
  EXPECT_EQ(tts_kx_US_comp(&b, &a), -1);
  EXPECT_EQ(tts_kx_US_comp(&a, &a), 0);
}

// Scoring a column by hand: under strict mode a column that cannot join
// any predecessor is scored again without it, and the path costs and
// carried values follow the best predecessor.
TEST(UselectBestPredecessor, StrictModeRelaxesForAColumnThatCannotJoin) {
  UselVoice v{};
  for (auto &m : v.as8PreselTypeMap) m = -1;
  for (auto &m : v.as8TransIdMap) m = -1;
  v.as8TransIdMap[USEL_TRANS_ADJACENT] = 0;
  v.VBPARAM[33] = 100;
  v.VBPARAM[49] = 1;
  v.SafeType[0] = v.SafeType[1] = '-';
  UselVoicePart *parts[1] = {&v.Part};
  TAMR_U32 offsets[1] = {0};
  UselVoiceList list{};
  list.pVoice = &v;
  list.ppParts = parts;
  list.pu32Offsets = offsets;
  list.u32Parts = 1;
  UselSearch s{};
  s.voices = &list;
  UsDpNode prev[2]{}, cur[2]{};
  for (int k = 0; k < 2; ++k) {
    prev[k].u8Phone = cur[k].u8Phone = 'a';
    prev[k].u8PhoneIndex = cur[k].u8PhoneIndex = 1;
    prev[k].s32Successor = -1;
    prev[k].as32TransW[0] = 10;
    prev[k].u8NoJoinEnd = 1;  // nothing may follow either predecessor
    prev[k].s32Unit = 10 + k;
    cur[k].s32Unit = 20 + k;
    cur[k].u32PathCost = 7 * (k + 1);
  }
  prev[0].u32PathCost = 500;
  prev[1].u32PathCost = 100;
  s.apColumn[0] = prev;
  s.apColumn[1] = cur;
  s.au32Count[0] = 2;
  s.au32Count[1] = 2;
  s.prev = 0;
  s.cur = 1;
  tts_kx_uselect_SelectBestPredecessor(&s);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(cur[k].u8Best, 1) << k;
    EXPECT_EQ(cur[k].u32TransCost, 110u) << k;  // the path cost and the adjacency weight
    EXPECT_EQ(cur[k].u32PathCost, 7u * (k + 1) + 110u) << k;
  }
  // When one predecessor may be joined, strict mode holds: the other is
  // never chosen, even though its path is cheaper.
  prev[0].u8NoJoinEnd = 0;
  cur[0].u32PathCost = cur[1].u32PathCost = 0;
  tts_kx_uselect_SelectBestPredecessor(&s);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(cur[k].u8Best, 0) << k;
    EXPECT_EQ(cur[k].u32PathCost, 510u) << k;
  }
}

}  // namespace
