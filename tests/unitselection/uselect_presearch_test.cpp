// The flat pre-search over builder voices: ranking and ties, exclusion,
// forced and preferred units, beam and histogram pruning, the no-reuse
// bias, the non-successor cost, the pre-filter and the triphone cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/usel_builder.h"
#include "uselect_fixture.h"

namespace {

using useltest::SearchTest;

// A voice whose units of "a" (left half) differ only in their pitch byte
// (feature column 1), compared with a target pitch of 100 at spread 1:
// a unit d steps away costs 1000 × d². Column 0 is the unit's left phone
// as a phone index, for the pre-filter.
class Graded : public SearchTest {
 protected:
  std::vector<uint32_t> index;  // laid-out index of each listed unit
  TAMR_U32 first = 0;           // of the "a" left-half block

  // `pitches` for the units of "a" (left half), `lefts` their left phone
  // indexes (0, the pause, when not given); a unit for each other block.
  void Build(const std::vector<uint8_t> &pitches, std::vector<uint8_t> lefts = {}, TAMR_U32 n = 10,
             std::optional<std::array<kxtools::UselTriSpec, 2>> tri = std::nullopt) {
    kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
    spec.vbop[19] = 255;  // no ten-fold pitch cost
    spec.pref = {kxtools::UselPreselSpec{1, 0, 1, 255, 0, 0, 8}, kxtools::UselPreselSpec{5, 0, 1, 255, 1, 0, 8}};
    std::vector<kxtools::UselUnitSpec> units;
    lefts.resize(pitches.size(), 0);
    for (size_t i = 0; i < pitches.size(); ++i) {
      kxtools::UselUnitSpec u;
      u.phone = 'a';
      u.features = std::string{(char)lefts[i], (char)pitches[i]};
      u.record = std::string(4, '\0');
      units.push_back(u);
    }
    for (const char *p : {"#", "i", "s", "t"}) {
      for (bool right : {false, true}) {
        kxtools::UselUnitSpec u;
        u.phone = (uint8_t)p[0];
        u.right = right;
        u.features = std::string(2, '\0');
        u.record = std::string(4, '\0');
        units.push_back(u);
      }
    }
    kxtools::UselUnitSpec ar;
    ar.phone = 'a';
    ar.right = true;
    ar.features = std::string(2, '\0');
    ar.record = std::string(4, '\0');
    units.push_back(ar);
    index = kxtools::UselLayOutUnits(spec, units);
    if (tri) spec.tri = tri;
    Use(Load(spec), n);
    TAMR_U32 count = 0;
    ASSERT_TRUE(tts_kx_uselect_GetBlock(parts[0], Block('a', USEL_HALF_LEFT), &first, &count));
    // "#aa#": position 1 has "#" (phone index 0) on its left.
    Input("#aa#");
    for (FeatVectorRecord &r : records) {
      FeatVectorByte(r, 22) = 100;
      FeatVectorByte(r, 23) = 1;
    }
  }
  // The ranked units of position 1's left half, as positions in the list
  // given to Build.
  std::vector<int> Search() {
    EXPECT_EQ(tts_kx_uselect_SelectNextCandidate(&s, false, USEL_PASS_NORMAL, 2), 0u);
    std::vector<int> out;
    for (TAMR_S32 u : Ranked()) {
      int k = -1;
      for (size_t i = 0; i < index.size(); ++i)
        if ((TAMR_S32)index[i] == u) k = (int)i;
      out.push_back(k);
    }
    return out;
  }
  UselVoice *V() { return list.pVoice; }
};

TEST_F(Graded, UnitsAreRankedByCostTiesInBlockOrder) {
  Build({102, 100, 101, 100, 103});
  EXPECT_EQ(Search(), (std::vector<int>{1, 3, 2, 0, 4}));
  EXPECT_EQ(Costs(), (std::vector<TAMR_U32>{0, 0, 1000, 4000, 9000}));
  // The column gets them in the same order with their costs as path costs.
  ASSERT_EQ(s.au32Count[s.next], 5u);
  EXPECT_EQ(s.apColumn[s.next][2].u32PathCost, 1000u);
  // A target spread of 0 counts as 1.
  for (FeatVectorRecord &r : records) FeatVectorByte(r, 23) = 0;
  Search();
  EXPECT_EQ(Costs(), (std::vector<TAMR_U32>{0, 0, 1000, 4000, 9000}));
  // A full list keeps the cheapest.
  Build({102, 100, 101, 100, 103}, {}, 3);
  EXPECT_EQ(Search(), (std::vector<int>{1, 3, 2}));
  // Excluded units are never candidates.
  Build({102, 100, 101, 100, 103});
  std::vector<uint8_t> mask(parts[0]->u32UnitCount, 0);
  mask[index[1]] = 0xFF;
  s.pu8Mask = mask.data();
  EXPECT_EQ(Search(), (std::vector<int>{3, 2, 0, 4}));
}

// Lists of every size, many units of equal cost, the list full or not: the
// ranked units are the cheapest n in cost order, equal costs in block order,
// as a stable sort of the whole block gives them.
TEST_F(Graded, AnyListHoldsTheCheapestInStableCostOrder) {
  const unsigned seed = 5151;
  std::mt19937 random(seed);
  for (int round = 0; round < 12; ++round) {
    std::vector<uint8_t> pitches(1 + random() % 40);
    for (uint8_t &p : pitches) p = (uint8_t)(97 + random() % 7);
    for (TAMR_U32 n : {1u, 2u, 3u, 7u, 40u}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " round " << round << " n " << n);
      Build(pitches, {}, n);
      std::vector<int> want(pitches.size());
      for (size_t i = 0; i < want.size(); ++i) want[i] = (int)i;
      const auto cost = [&](int i) { return std::abs((int)pitches[i] - 100); };
      std::stable_sort(want.begin(), want.end(), [&](int a, int b) { return cost(a) < cost(b); });
      if (want.size() > n) want.resize(n);
      ASSERT_EQ(Search(), want);
    }
  }
}

TEST_F(Graded, ForcedAndPreferredUnits) {
  Build({102, 100, 101, 100, 103});
  records[1].s32FirstUnit = (TAMR_S32)index[4];
  EXPECT_EQ(Search(), std::vector<int>{4});
  // Bit 31: preferred, ranked among the others.
  records[1].s32FirstUnit = (TAMR_S32)(index[4] | 0x80000000u);
  EXPECT_EQ(Search(), (std::vector<int>{1, 3, 2, 0, 4}));
  // An id past the voice's units is reported and ignored.
  for (TAMR_U32 bad : {999u, 999u | 0x80000000u}) {
    env.log.Clear();
    records[1].s32FirstUnit = (TAMR_S32)bad;
    EXPECT_EQ(Search(), (std::vector<int>{1, 3, 2, 0, 4}));
    const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEL_MSG_BAD_FORCED);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Value("ID"), std::to_string((TAMR_S32)bad));
  }
  // The frozen stream forces a unit when the record prescribes none.
  records[1].s32FirstUnit = -1;
  std::vector<TAMR_S32> frozen(8, -1);
  frozen[2] = (TAMR_S32)index[0];
  s.ps32Frozen = frozen.data();
  s.u32FrozenCount = 8;
  EXPECT_EQ(Search(), std::vector<int>{0});
}

TEST_F(Graded, ProsodyBiasMovesThePitchTargetFromItsReferenceUnit) {
  Build({102, 100, 101, 100, 103});
  s.u8P95Pitch = 120;
  s.u32PitchBiasWeight = 2;
  // Raise by half the way from the reference's pitch (102) to the p95
  // pitch: 111, with the pitch-bias weight.
  std::vector<UselProsodyBiasRecord> bias(8, UselProsodyBiasRecord{(TAMR_S32)index[0], 1, 50, 0, 0});
  s.pBias = bias.data();
  Search();
  EXPECT_EQ(s.target.au8Values[Ord(5)], 111);
  EXPECT_EQ(s.aFeat[Ord(5)].s32Weight, 2000);
  // Lower instead: 102 - 9.
  bias[2].u8PitchMode = 2;
  Search();
  EXPECT_EQ(s.target.au8Values[Ord(5)], 93);
  // A reference outside the base voice leaves the target as it was.
  for (TAMR_S32 bad : {-1, 1 << 30}) {
    bias[2].s32Reference = bad;
    Search();
    EXPECT_EQ(s.target.au8Values[Ord(5)], 100) << bad;
    EXPECT_EQ(s.aFeat[Ord(5)].s32Weight, 1000) << bad;
  }
}

// The target costs remembered per feature value for a half-phone: every
// unit's cost, under every limit, equals the cost computed afresh (a search
// that remembers nothing), when first asked and when asked again, and no
// remembered cost outlives its target (the bias moves the pitch target
// between searches).
TEST_F(Graded, RememberedTargetCostsEqualTheCostsComputedAfresh) {
  std::mt19937 random(7);
  std::vector<uint8_t> pitches(40);
  for (uint8_t &p : pitches) p = (uint8_t)(90 + random() % 20);
  Build(pitches);
  s.u8P95Pitch = 120;
  s.u32PitchBiasWeight = 2;
  std::vector<UselProsodyBiasRecord> bias(8, UselProsodyBiasRecord{(TAMR_S32)index[0], 1, 50, 0, 0});
  const UselVoicePart *part = parts[0];
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    s.pBias = round == 1 ? bias.data() : nullptr;
    Search();
    ASSERT_NE(s.u32TargetStamp, 0u);
    UselSearch fresh = s;
    fresh.u32TargetStamp = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (uint32_t u : index) {
        const uint8_t *row = tts_kx_uselect_UnitFeatures(part, u);
        // Below the limit the very sum; at or above it (a sum stopped
        // early, its features taken heaviest first) only that it got there.
        const TAMR_U32 whole = tts_kx_uselect_TargetCost(&fresh, row, part->u32SymbRowSize, 0xFFFFFFFFu);
        for (TAMR_U32 limit : {0u, 1u, 1000u, whole, whole + 1, 50000u, 0xFFFFFFFFu}) {
          const TAMR_U32 got = tts_kx_uselect_TargetCost(&s, row, part->u32SymbRowSize, limit);
          if (whole < limit) {
            ASSERT_EQ(got, whole) << "unit " << u << " limit " << limit << " pass " << pass;
          } else {
            ASSERT_GE(got, limit) << "unit " << u << " limit " << limit << " pass " << pass;
            ASSERT_GE(tts_kx_uselect_TargetCost(&fresh, row, part->u32SymbRowSize, limit), limit);
          }
        }
      }
    }
  }
}

// A unit whose target cost saturates still takes a free place of the list:
// only the beam or a full list skips it. With large weights every unit
// but the exact one saturates, and the half-phone keeps its candidates.
TEST_F(Graded, SaturatedCostsStayCandidatesWhileTheListHasRoom) {
  // Pitch weight 1,000,000 (× 1000 for the pitch feature): two steps off
  // cost 4 × 10^9; a left phone other than the pause adds 10^9 more, and
  // the sum saturates.
  const auto heavy = [this] {
    for (FeatVectorRecord &r : records) {
      r.as32PreselWeights[0] = 1000000000;
      r.as32PreselWeights[1] = 1000000;
    }
  };
  Build({102, 100, 98}, {1, 0, 1});
  heavy();
  EXPECT_EQ(Search(), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(Costs(), (std::vector<TAMR_U32>{0, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  // Every unit saturated: the half-phone still has its candidates.
  Build({102, 98}, {1, 1});
  heavy();
  EXPECT_EQ(Search(), (std::vector<int>{0, 1}));
  // A full list gives no place to a cost equal to its worst.
  Build({100, 102, 98}, {0, 1, 1}, 2);
  heavy();
  EXPECT_EQ(Search(), (std::vector<int>{0, 1}));
}

TEST_F(Graded, BeamAndHistogramPruning) {
  // Costs 0, 0, 1000, 4000, 9000: bins of 2500 above the best hold 3, 1,
  // 0, 1.
  struct Case {
    const char *what;
    TAMR_S32 beam, histogram;
    size_t kept;
  };
  const Case cases[] = {
      {"no pruning", -1, 6000, 5},
      {"beam of 2500", 2500, -1, 3},
      {"beam of 5000", 5000, -1, 4},
      // 20000 - 6000 × 3 = 2000 lies below 2500: cut to the first bin.
      {"first bin", 20000, 6000, 3},
      // 20000 - 4000 × 3 = 8000 passes bin 0, 20000 - 4000 × 4 = 4000 stops
      // in bin 1.
      {"second bin", 20000, 4000, 4},
      // Negative for every bin: nothing cut.
      {"always negative", 20000, 10000, 5},
  };
  for (const Case &c : cases) {
    Build({102, 100, 101, 100, 103});
    V()->VBPARAM[17] = c.beam;
    V()->VBPARAM[18] = c.histogram;
    EXPECT_EQ(Search().size(), c.kept) << c.what;
  }
}

TEST_F(Graded, NoReuseBiasAndNonSuccessorCost) {
  Build({102, 100, 101, 100, 103});
  // A no-reuse record of the half-phone lists unit 1 with bias 3 (weight 1:
  // 100 × 3), and claims more entries than it holds.
  std::vector<UselNoReuseRecord> noReuse(8);
  std::memset(noReuse.data(), 0, noReuse.size() * sizeof noReuse[0]);
  noReuse[2].s32Count = 100000;
  noReuse[2].as32Units[99] = (TAMR_S32)index[1];
  noReuse[2].au8Bias[99] = 3;
  for (unsigned k = 0; k < 99; ++k) noReuse[2].as32Units[k] = -1;
  s.pNoReuse = noReuse.data();
  s.u32NoReuseWeight = 1;
  EXPECT_EQ(Search(), (std::vector<int>{3, 1, 2, 0, 4}));
  EXPECT_EQ(Costs()[1], 300u);
  s.pNoReuse = nullptr;

  // The non-successor cost: all of it with an empty previous column, none
  // for the successor of a candidate there, a part for an extra successor.
  V()->VBPARAM[30] = 5000;
  V()->VBPARAM[34] = 10;
  s.au32Count[s.cur] = 0;
  EXPECT_EQ(Search(), (std::vector<int>{1, 3, 2, 0, 4}));
  EXPECT_EQ(Costs(), (std::vector<TAMR_U32>{5000, 5000, 6000, 9000, 14000}));
  const uint32_t xtnu[2] = {1, index[4]};
  UsDpNode &p = s.apColumn[s.cur][0];
  p = UsDpNode{};
  p.s32Successor = (TAMR_S32)index[0];
  p.pXtnu = reinterpret_cast<const uint8_t *>(xtnu);
  s.au32Count[s.cur] = 1;
  EXPECT_EQ(Search(), (std::vector<int>{0, 1, 3, 2, 4}));
  // Unit 0 follows the candidate: no extra cost; unit 4 is one of its
  // extra successors: 10 %.
  EXPECT_EQ(Costs(), (std::vector<TAMR_U32>{4000, 5000, 5000, 6000, 9000 + 500}));
}

TEST_F(Graded, PreFilterByTheLeftPhone) {
  // Three units have the target's left phone ("#", index 0), two do not
  // but are cheaper.
  Build({103, 100, 103, 102, 101}, {0, 1, 0, 0, 1}, 2);
  V()->VBPARAM[14] = 1;
  // More matching units than the capacity of 2: the filter keeps them only.
  EXPECT_EQ(Search(), (std::vector<int>{3, 0}));
  // With no more than the capacity it stays off.
  Build({103, 100, 103, 102, 101}, {0, 1, 0, 0, 1}, 3);
  V()->VBPARAM[14] = 1;
  const std::vector<int> off = Search();
  EXPECT_EQ(off, (std::vector<int>{1, 4, 3}));
}

TEST_F(Graded, TriphoneCacheAndItsFallbacks) {
  // Build once to learn the layout, then again with a cache over it.
  Build({100, 101, 102, 103});
  const uint8_t min = V()->minPhone;
  const TAMR_U32 span = V()->phoneSpan;
  const std::vector<uint32_t> at = index;
  std::array<kxtools::UselTriSpec, 2> tri;
  // Left half of "a": (i, a, t) -> unit 0, (i, a, -) -> 1, (-, a, -) -> 2, 3.
  // Right half: (s, a, t) -> unit 1 only.
  struct Key {
    uint32_t key;
    std::vector<uint32_t> units;
  };
  std::vector<Key> left = {{kxtools::UselTriKey(min, span, 'i', 'a', 't'), {at[0]}},
                           {kxtools::UselTriKey(min, span, 'i', 'a', 0), {at[1]}},
                           {kxtools::UselTriKey(min, span, 0, 'a', 0), {at[2], at[3]}}};
  std::sort(left.begin(), left.end(), [](const Key &a, const Key &b) { return a.key < b.key; });
  for (const Key &k : left) {
    tri[0].hain.push_back(k.key);
    tri[0].ofct.push_back((uint32_t)tri[0].tabl.size());
    tri[0].tabl.insert(tri[0].tabl.end(), k.units.begin(), k.units.end());
  }
  tri[1].hain = {kxtools::UselTriKey(min, span, 's', 'a', 't')};
  tri[1].ofct = {0};
  tri[1].tabl = {at[1]};
  Build({100, 101, 102, 103}, {}, 10, tri);
  const struct {
    uint8_t l, r;
    TAMR_U32 half;
    std::vector<uint32_t> want;
  } cases[] = {
      {'i', 't', USEL_HALF_LEFT, {at[0]}},
      {'i', 's', USEL_HALF_LEFT, {at[1]}},         // (i, a, -)
      {'s', 't', USEL_HALF_LEFT, {at[2], at[3]}},  // (-, a, -)
      {'s', 't', USEL_HALF_RIGHT, {at[1]}},
      {'i', 't', USEL_HALF_RIGHT, {}},  // neither (-, a, t) nor (-, a, -)
  };
  for (const auto &c : cases) {
    TAMR_U32 count = 99;
    const uint8_t *units = tts_kx_uselect_GetOffsetAndCountInCache3Table(V(), parts[0], 'a', c.half, c.l, c.r, &count);
    std::vector<uint32_t> got;
    for (TAMR_U32 k = 0; units != nullptr && k < count; ++k) got.push_back(tts_kx_uselect_U32(units, k));
    EXPECT_EQ(got, c.want) << c.l << "a" << c.r << " " << c.half;
    if (c.want.empty()) {
      EXPECT_EQ(units, nullptr);
      EXPECT_EQ(count, 0u);
    }
  }
  // The search reads the cache with the neighbours of the target as
  // context: "#" on the left, "a" on the right, so (-, a, -).
  V()->VBPARAM[8] = 1;
  EXPECT_EQ(Search(), (std::vector<int>{2, 3}));
  // Without the cache the whole block.
  s.useTriCache = false;
  EXPECT_EQ(Search(), (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace

namespace {

// A voice with context blocks (VBPARAM[46]): the units of "a" (left half)
// come in blocks by their left phone, each unit a pitch byte as in Graded.
class Cascading : public SearchTest {
 protected:
  struct Unit {
    char context;
    uint8_t pitch;
    char phone = 'a';
    bool right = false;
    int32_t previous = -1;  // a place in the same list
  };
  std::vector<uint32_t> index;

  void Build(const std::vector<Unit> &units, TAMR_U32 n, bool twoPass = false) {
    kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
    spec.vbop[19] = 255;
    spec.vbop[46] = 1;
    spec.vbop[47] = twoPass ? 1 : 0;
    spec.backoff = {std::vector<std::string>{"st", "#i"}, {}, {"si"}, {}};
    spec.pref = {kxtools::UselPreselSpec{5, 0, 1, 255, 0, 0, 8}};
    std::vector<kxtools::UselUnitSpec> list;
    std::vector<uint8_t> contexts;
    for (const Unit &x : units) {
      kxtools::UselUnitSpec u;
      u.phone = (uint8_t)x.phone;
      u.right = x.right;
      u.previous = x.previous;
      u.features = std::string{(char)x.pitch};
      u.record = std::string(4, '\0');
      list.push_back(u);
      contexts.push_back((uint8_t)x.context);
    }
    index = kxtools::UselLayOutContextUnits(spec, list, contexts);
    Use(Load(spec), n);
    Input("#sa#");
    for (FeatVectorRecord &r : records) {
      FeatVectorByte(r, 22) = 100;
      FeatVectorByte(r, 23) = 1;
    }
  }
  // Position 2's left half ("a" after "s"), by the unit's place in Build's
  // list, with its search level.
  std::vector<std::pair<int, int>> Search(TAMR_U32 pass = USEL_PASS_NORMAL) {
    EXPECT_EQ(tts_kx_uselect_SelectNextCandidate(&s, true, pass, 4), 0u);
    std::vector<std::pair<int, int>> out;
    for (TAMR_U32 i = 0; i < s.u32Ranked; ++i) {
      int k = -1;
      for (size_t j = 0; j < index.size(); ++j)
        if ((TAMR_S32)index[j] == s.pRanked[i].s32Unit) k = (int)j;
      out.emplace_back(k, s.pRanked[i].u8Level);
    }
    return out;
  }
};

using Levels = std::vector<std::pair<int, int>>;

TEST_F(Cascading, TwoPausesTakeTheFirstUnitsOfThePausePairOrOfItsFirstNeighbour) {
  // No ("#", "#") block: the first phone whose ("#", phone) left block has
  // units, here "s".
  std::vector<Unit> units = {{'t', 0, '#'}, {'s', 0, '#'}, {'s', 0, '#'}, {'s', 0, '#', true}, {'t', 0, '#', true}};
  Build(units, 4);
  Input("##");
  ASSERT_EQ(tts_kx_uselect_FixedPauseUnits(&s), 0u);
  const TAMR_S32 l = (TAMR_S32)index[1], r = (TAMR_S32)index[3];
  EXPECT_EQ(ids, (std::vector<TAMR_S32>{l, r, l, r}));
  units.push_back({'#', 0, '#'});
  units.push_back({'#', 0, '#', true});
  Build(units, 4);
  Input("##");
  ASSERT_EQ(tts_kx_uselect_FixedPauseUnits(&s), 0u);
  EXPECT_EQ(ids, (std::vector<TAMR_S32>{(TAMR_S32)index[5], (TAMR_S32)index[6], (TAMR_S32)index[5], (TAMR_S32)index[6]}));
  // A ("#", "#") block with units in one half only: the neighbour serves.
  for (bool rightOnly : {false, true}) {
    std::vector<Unit> half = {{'t', 0, '#'}, {'s', 0, '#'}, {'s', 0, '#'}, {'s', 0, '#', true}, {'t', 0, '#', true},
                              {'#', 0, '#', rightOnly}};
    Build(half, 4);
    Input("##");
    ASSERT_EQ(tts_kx_uselect_FixedPauseUnits(&s), 0u) << rightOnly;
    const TAMR_S32 hl = (TAMR_S32)index[1], hr = (TAMR_S32)index[3];
    EXPECT_EQ(ids, (std::vector<TAMR_S32>{hl, hr, hl, hr})) << rightOnly;
  }
}

TEST_F(Cascading, LevelsWidenTheContextUntilTheListIsFull) {
  // After "s": level 0 the "s" block, level 1 "t" (1BSL "st"), level 2 "i"
  // (2BSL "si"), level 3 every other phone ("#").
  const std::vector<Unit> units = {{'s', 101}, {'t', 100}, {'#', 103}, {'s', 102}, {'i', 100}, {'t', 104}, {'#', 100}};
  Build(units, 2);
  EXPECT_EQ(Search(), (Levels{{0, 0}, {3, 0}}));
  Build(units, 3);
  // Level 1 fills the list; its dearer unit does not stay.
  EXPECT_EQ(Search(), (Levels{{1, 1}, {0, 0}, {3, 0}}));
  Build(units, 10);
  EXPECT_EQ(Search(), (Levels{{1, 1}, {4, 2}, {6, 3}, {0, 0}, {3, 0}, {2, 3}, {5, 1}}));
  // A reference phone without a back-off entry: level 0 and then level 3.
  records[1].u8Phoneme = 'i';
  // Level 3 walks the phones upwards, so "#" comes before "t".
  EXPECT_EQ(Search(), (Levels{{4, 0}, {6, 3}, {1, 3}, {0, 3}, {3, 3}, {2, 3}, {5, 3}}));
}

TEST_F(Cascading, ForcedUnitsEndOrJoinTheSearch) {
  const std::vector<Unit> units = {{'s', 101}, {'t', 100}, {'#', 103}};
  Build(units, 10);
  records[2].s32FirstUnit = (TAMR_S32)index[2];
  EXPECT_EQ(Search(), (Levels{{2, 0}}));
  // Preferred: scored first, and not again with its context.
  records[2].s32FirstUnit = (TAMR_S32)(index[2] | 0x80000000u);
  EXPECT_EQ(Search(), (Levels{{1, 1}, {0, 0}, {2, 0}}));
  records[2].s32FirstUnit = 5000;
  EXPECT_EQ(Search(), (Levels{{1, 1}, {0, 0}, {2, 3}}));
  EXPECT_NE(env.log.FindPublic(KX_USEL_MSG_BAD_FORCED), nullptr);
}

TEST_F(Cascading, HalfAListOfExactContextCarriesTheSuccessorsOfThePreviousColumn) {
  // N 4 with the two-pass option: the search keeps 2; both of level 0, so
  // the successors of the previous half-phone's level-0 candidates join.
  const std::vector<Unit> units = {{'s', 101}, {'s', 100}, {'#', 100}, {'t', 102}};
  Build(units, 4, true);
  UsDpNode *col = s.apColumn[s.cur];
  col[0] = UsDpNode{};
  col[0].s32Successor = (TAMR_S32)index[3];
  col[1] = UsDpNode{};
  col[1].s32Successor = (TAMR_S32)index[2];
  col[1].u8Level = 1;  // only level-0 candidates carry
  col[2] = UsDpNode{};
  col[2].s32Successor = (TAMR_S32)index[1];  // already in the list
  s.au32Count[s.cur] = 3;
  EXPECT_EQ(Search(USEL_PASS_CARRY), (Levels{{1, 0}, {0, 0}, {3, USEL_LEVEL_CARRIED}}));
  // The appending pass carries the recorded predecessors of the next
  // half-phone's level-0 candidates into a current column of N / 2
  // level-0 candidates.
  const std::vector<Unit> more = {{'s', 101}, {'s', 100}, {'#', 100}, {'s', 0, 'a', true, 2}};
  Build(more, 4, true);
  for (int k = 0; k < 2; ++k) {
    s.apColumn[s.cur][k] = UsDpNode{};
    s.apColumn[s.cur][k].s32Unit = (TAMR_S32)index[k];
  }
  s.au32Count[s.cur] = 2;
  s.apColumn[s.next][0] = UsDpNode{};
  s.apColumn[s.next][0].s32Unit = (TAMR_S32)index[3];
  s.au32Count[s.next] = 1;
  ASSERT_TRUE(tts_kx_presearch_IsCarryingRequired(&s, USEL_PASS_APPEND));
  ASSERT_EQ(tts_kx_uselect_SelectNextCandidate(&s, true, USEL_PASS_APPEND, 4), 0u);
  ASSERT_EQ(s.au32Count[s.cur], 3u);
  EXPECT_EQ(s.apColumn[s.cur][2].s32Unit, (TAMR_S32)index[2]);
  EXPECT_EQ(s.apColumn[s.cur][2].u8Level, USEL_LEVEL_CARRIED);
  // Not when a candidate there came from a wider context.
  s.au32Count[s.cur] = 2;
  s.apColumn[s.cur][1].u8Level = 1;
  EXPECT_FALSE(tts_kx_presearch_IsCarryingRequired(&s, USEL_PASS_APPEND));

  // A normal pass never carries.
  EXPECT_EQ(Search(USEL_PASS_NORMAL), (Levels{{1, 0}, {0, 0}}));
  EXPECT_FALSE(tts_kx_presearch_IsCarryingRequired(&s, USEL_PASS_NORMAL));
}

}  // namespace

namespace {

// Syllable keys (VBPARAM[15] = 2): units of "a" (left half) with a pitch
// byte (column 0), type-10, type-11 and type-14 bytes (columns 1 to 3) and
// a syllable row whose key matches the target's or not.
class Syllables : public SearchTest {
 protected:
  struct Unit {
    uint8_t pitch;
    bool key;
    uint8_t tag, t14;
  };
  std::vector<uint32_t> index;

  void Build(const std::vector<Unit> &units, TAMR_S32 filter) {
    kxtools::UselVoiceSpec spec = kxtools::UselMinimalVoice();
    spec.vbop[19] = 255;
    spec.vbop[15] = 2;
    spec.vbop[35] = 50000;
    spec.vbop[14] = filter;
    spec.pref = {kxtools::UselPreselSpec{5, 0, 1, 255, 0, 0, 8}, kxtools::UselPreselSpec{10, 0, 0, 255, 1, 0, 8},
                 kxtools::UselPreselSpec{11, 0, 0, 255, 2, 0, 8}, kxtools::UselPreselSpec{14, 0, 0, 255, 3, 0, 8}};
    std::vector<kxtools::UselUnitSpec> list;
    for (const Unit &x : units) {
      kxtools::UselUnitSpec u;
      u.phone = 'a';
      u.features = std::string{(char)x.pitch, 0, (char)x.tag, (char)x.t14};
      u.syllable = std::string(x.key ? "KEY01" : "KEY02") + "as";
      u.record = std::string(4, '\0');
      list.push_back(u);
    }
    for (const char *p : {"#", "s"}) {
      for (bool right : {false, true}) {
        kxtools::UselUnitSpec u;
        u.phone = (uint8_t)p[0];
        u.right = right;
        u.features = std::string(4, '\0');
        u.syllable = std::string(7, '\0');
        u.record = std::string(4, '\0');
        list.push_back(u);
      }
    }
    index = kxtools::UselLayOutUnits(spec, list);
    Use(Load(spec), 22);  // 2 places and 20 for syllable extras
    Input("#as#");
    for (FeatVectorRecord &r : records) {
      FeatVectorByte(r, 22) = 100;
      FeatVectorByte(r, 23) = 1;
      FeatVectorByte(r, 17) = 1;  // type 11
      std::memcpy(r.au8SylChunk, "KEY01asas", 9);
    }
  }
  std::vector<std::pair<int, int>> Search() {
    EXPECT_EQ(tts_kx_uselect_SelectNextCandidate(&s, false, USEL_PASS_NORMAL, 2), 0u);
    std::vector<std::pair<int, int>> out;
    for (TAMR_U32 i = 0; i < s.u32Ranked; ++i) {
      int k = -1;
      for (size_t j = 0; j < index.size(); ++j)
        if ((TAMR_S32)index[j] == s.pRanked[i].s32Unit) k = (int)j;
      out.emplace_back(k, s.pRanked[i].u8SylExtra);
    }
    return out;
  }
};

using Picks = std::vector<std::pair<int, int>>;

TEST_F(Syllables, KeysCostOrExcludeAndMatchingUnitsComeBackAsExtras) {
  // Units 0 and 2 share the target's key; 1 and 3 are cheaper without it.
  const std::vector<Unit> units = {{103, true, 1, 0}, {100, false, 1, 0}, {101, true, 1, 0}, {100, false, 0, 0}};
  Build(units, 0);
  // Another key costs VBPARAM[35]: the two places go to the key units, and
  // the key units follow again as extras, by cost.
  EXPECT_EQ(Search(), (Picks{{2, 0}, {0, 0}, {2, 1}, {0, 1}}));
  // A type-10 value of 1 on a left half waives that cost.
  for (FeatVectorRecord &r : records) FeatVectorByte(r, 16) = 1;
  EXPECT_EQ(Search(), (Picks{{1, 0}, {3, 0}, {2, 1}, {0, 1}}));
  // A target without a key: no syllable rule at all.
  for (FeatVectorRecord &r : records) std::memset(r.au8SylChunk, 0, 9);
  EXPECT_EQ(Search(), (Picks{{1, 0}, {3, 0}}));
}

TEST_F(Syllables, PreFilterModesTwoAndThree) {
  // All four units have the target's tag (type 11), two of them its key:
  // more than half the two places, so the key rule is strict.
  const std::vector<Unit> units = {{103, true, 1, 5}, {100, false, 1, 5}, {101, true, 1, 6}, {100, false, 1, 5}};
  Build(units, 2);
  EXPECT_EQ(Search(), (Picks{{2, 0}, {0, 0}, {2, 1}, {0, 1}}));
  // Mode 3 also compares type 14 (target 5): units 0, 1 and 3 pass, with
  // one key unit among them, not more than half: the rule is not strict.
  Build(units, 3);
  for (FeatVectorRecord &r : records) FeatVectorByte(r, 26) = 5;
  EXPECT_EQ(Search(), (Picks{{0, 0}, {1, 0}, {0, 1}}));
}

}  // namespace
