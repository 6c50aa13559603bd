// Preselection distances of every kind (fuzzy tables, context matrices,
// the pitch and duration distances), the quantised codes and extra
// successors, the transition cost of a join term by term, and the trace
// header.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "backend/unitselection/uselect_search.h"

namespace {

// A voice record set up by hand, inside a one-part voice list, and a
// search state over it.
struct Hand {
  std::unique_ptr<UselVoice> v = std::make_unique<UselVoice>();
  UselVoiceList list{};
  UselVoicePart *parts[1]{};
  TAMR_U32 offsets[1]{};
  UselSearch s{};
  std::vector<UsDpNode> prev;

  Hand() {
    *v = UselVoice{};
    for (auto &m : v->as8PreselTypeMap) m = -1;
    for (auto &m : v->as8TransIdMap) m = -1;
    v->VBPARAM[43] = v->VBPARAM[44] = -1;  // no rejection limits
    v->VBPARAM[19] = v->VBPARAM[20] = v->VBPARAM[24] = v->VBPARAM[25] = 1000;
    v->VBPARAM[37] = v->VBPARAM[38] = v->VBPARAM[40] = v->VBPARAM[41] = 1000;
    v->VBPARAM[33] = 100;
    for (unsigned i = 0; i < 100; ++i) v->au8Phis[i] = (uint8_t)i;
    v->u32PhisSize = 100;
    parts[0] = &v->Part;
    v->Part.pVoice = v.get();
    list.pVoice = v.get();
    list.ppParts = parts;
    list.pu32Offsets = offsets;
    list.u32Parts = 1;
    s.voices = &list;
    s.ctx.u32PitchSpread2 = s.ctx.u32DurSpread2 = 1;
  }
  // The previous column of the join tests.
  void Previous(std::vector<UsDpNode> nodes) {
    prev = std::move(nodes);
    s.apColumn[0] = prev.data();
    s.au32Count[0] = (TAMR_U32)prev.size();
    s.prev = 0;
  }
};

UselPreselFeat Feat(UselDistKind kind, uint8_t shift = 0, uint8_t width = 8) {
  UselPreselFeat f{};
  f.eDist = kind;
  f.u8Shift = shift;
  f.u8Width = width;
  f.u32Mask = width >= 8 ? 255u : (1u << width) - 1;
  return f;
}

TEST(UselectDistances, EveryKindWithFuzzyTablesAndContextMatrices) {
  Hand h;
  // A 4 × 4 table read through a reversing map, and a 2 × 2 table with the
  // two fixed-cost values.
  std::vector<TAMR_U16> values(16);
  for (TAMR_U16 i = 0; i < 16; ++i) values[i] = (TAMR_U16)(i * 10);
  uint8_t map[4] = {3, 2, 1, 0};
  const UselFuzzyTable mapped{4, 4, values.data(), map, 4};
  std::vector<TAMR_U16> fixed = {150, 200, 7, 0};
  const UselFuzzyTable small{2, 2, fixed.data(), nullptr, 0};
  // Three classes of phone indexes; D(class 0, 1) = 10, (0, 2) = 20, (1, 2) = 30.
  const uint8_t tabl[12] = {0, 0, 10, 0, 20, 0, 0, 0, 30, 0, 0, 0};
  const uint8_t idx[6] = {0, 1, 2, 0, 1, 2};
  const uint8_t idx2[6] = {0, 0, 2, 0, 3, 0};
  const UselCtxMatrix m{tabl, 6, idx, 6, idx2, 3};
  h.s.ctx.apCtx[USEL_CTX_L] = &m;
  h.s.ctx.apCtx[USEL_CTX_LL] = &m;

  struct Case {
    const char *what;
    UselDistKind kind;
    uint8_t shift, width, a, b;
    TAMR_S32 w;
    const UselFuzzyTable *table;
    TAMR_U32 want;
  };
  const Case cases[] = {
      {"2 bits through the map", USEL_DIST_COMMON_2, 2, 2, 0, 0x0D, 5, &mapped, 120 * 5},
      {"2 bits, equal, no table", USEL_DIST_COMMON_2, 2, 2, 3, 0x0D, 5, nullptr, 0},
      {"2 bits, mismatch rule", USEL_DIST_COMMON_2, 2, 2, 1, 0x0D, 5, nullptr, 500},
      {"3 bits after the shift", USEL_DIST_COMMON_3, 1, 3, 7, 0x1E, 5, nullptr, 0},
      {"4 bits, high nibble", USEL_DIST_COMMON_4, 4, 4, 3, 0xAB, 5, nullptr, 500},
      {"4 bits, high nibble equal", USEL_DIST_COMMON_4, 4, 4, 10, 0xAB, 5, nullptr, 0},
      {"8 bits through the map", USEL_DIST_COMMON_8, 0, 8, 1, 2, 5, &mapped, 90 * 5},
      {"8 bits off the map: mismatch rule", USEL_DIST_COMMON_8, 0, 8, 1, 200, 5, &mapped, 500},
      {"unit bias set", USEL_DIST_UNITBIAS, 2, 1, 0, 0x04, 5, nullptr, 5},
      {"unit bias clear", USEL_DIST_UNITBIAS, 1, 1, 0, 0x04, 5, nullptr, 0},
      {"203/2 value 150", USEL_DIST_COMMON_EMULATEBUG203_2, 0, 2, 0, 0, 5, &small, 5000000},
      {"203/2 value 200", USEL_DIST_COMMON_EMULATEBUG203_2, 0, 2, 0, 1, 5, &small, 15000000},
      {"203/2 other value", USEL_DIST_COMMON_EMULATEBUG203_2, 0, 2, 1, 0, 5, &small, 35},
      {"203/2 weight 0", USEL_DIST_COMMON_EMULATEBUG203_2, 0, 2, 0, 0, 0, &small, 0},
      {"203/2 without table", USEL_DIST_COMMON_EMULATEBUG203_2, 0, 2, 0, 1, 5, nullptr, 500},
      {"203/3 weight 0 keeps 150", USEL_DIST_COMMON_EMULATEBUG203_3, 0, 3, 0, 0, 0, &small, 5000000},
      {"203/3 weight 0 keeps 200", USEL_DIST_COMMON_EMULATEBUG203_3, 0, 3, 0, 1, 0, &small, 15000000},
      {"203/3 3 bits", USEL_DIST_COMMON_EMULATEBUG203_3, 1, 3, 1, 0x01, 5, &small, 35},
      {"left context, classes 0 and 1", USEL_DIST_LPHONEME_DATACOST, 0, 8, 0, 1, 5, nullptr, 50},
      {"left context, classes 1 and 2", USEL_DIST_LPHONEME_DATACOST, 0, 8, 4, 2, 5, nullptr, 150},
      {"left context, same class", USEL_DIST_LPHONEME_DATACOST, 0, 8, 0, 3, 5, nullptr, 0},
      {"left-left context", USEL_DIST_LLPHONEME_DATACOST, 0, 8, 2, 0, 5, nullptr, 100},
      {"right context without a matrix", USEL_DIST_RPHONEME_DATACOST, 0, 8, 0, 1, 5, nullptr, 500},
      {"right-right context, equal", USEL_DIST_RRPHONEME_DATACOST, 0, 8, 4, 4, 5, nullptr, 0},
      {"left context off the map", USEL_DIST_LPHONEME_DATACOST, 0, 8, 0, 9, 5, nullptr, 500},
  };
  for (const Case &c : cases) {
    const UselPreselFeat f = Feat(c.kind, c.shift, c.width);
    const UsFeatEntry e{c.w, c.table, 0};
    const UselDistFn fn = tts_kx_uselect_DistFunction(c.kind);
    ASSERT_NE(fn, nullptr) << c.what;
    EXPECT_EQ(fn(&h.s, c.a, c.b, &f, &e), c.want) << c.what;
  }
  EXPECT_EQ(tts_kx_uselect_DistFunction(USEL_DIST_NONE), nullptr);
}

TEST(UselectDistances, PitchOfUnvoicedAndZeroPitchUnitsAndTagLimits) {
  Hand h;
  const UselPreselFeat f = Feat(USEL_DIST_PITCH_CART);
  const UsFeatEntry e{40 * 1000, nullptr, 0}, zero{0, nullptr, 0};
  // Unvoiced targets cost nothing, whatever the unit.
  h.s.ctx.u8Voiced = 0;
  EXPECT_EQ(dist_PITCH_CART(&h.s, 100, 0, &f, &e), 0u);
  EXPECT_EQ(dist_PITCH_CART(&h.s, 100, 180, &f, &e), 0u);
  // A voiced target and a unit without pitch: the fixed cost, unless the
  // weight is 0 (then the formula, here 0).
  h.s.ctx.u8Voiced = 1;
  EXPECT_EQ(dist_PITCH_CART(&h.s, 100, 0, &f, &e), 500000u);
  EXPECT_EQ(dist_PITCH_CART(&h.s, 100, 0, &f, &zero), 0u);
  // w × (e - a)² / s², ten-fold past VBPARAM[19].
  h.s.ctx.u32PitchSpread2 = 4;
  EXPECT_EQ(dist_PITCH_CART(&h.s, 100, 110, &f, &e), 40000u * 100 / 4);
  h.v->VBPARAM[19] = 5;
  EXPECT_EQ(dist_PITCH_CART(&h.s, 100, 110, &f, &e), 40000u * 100 / 4 * 10);
  EXPECT_EQ(dist_PITCH_CART(&h.s, 100, 104, &f, &e), 40000u * 16 / 4);
  // Tag limits: a penalty above the TPMX limit, else below the TPMN limit.
  h.v->VBPARAM[19] = 1000;
  h.v->VBPARAM[45] = 1;
  h.s.ctx.u8PitchLimit = 1;
  h.v->as8PreselTypeMap[11] = 1;
  const TAMR_S32 tpmx[4] = {100, 180, 0, 0}, tpmn[4] = {50, 100, 70, 95};
  h.v->pTpmx = reinterpret_cast<const uint8_t *>(tpmx);
  h.v->pTpmn = reinterpret_cast<const uint8_t *>(tpmn);
  h.v->TagAlphabet.u32Count = 2;
  h.s.ctx.u32PitchSpread2 = 1;
  h.s.target.au8Values[1] = 0;  // tag 0
  EXPECT_EQ(dist_PITCH_CART(&h.s, 190, 190, &f, &e), 100u);
  EXPECT_EQ(dist_PITCH_CART(&h.s, 90, 90, &f, &e), 50u);
  EXPECT_EQ(dist_PITCH_CART(&h.s, 150, 150, &f, &e), 0u);
  h.s.target.au8Values[1] = 1;  // tag 1: no TPMX penalty, TPMN below 95
  EXPECT_EQ(dist_PITCH_CART(&h.s, 190, 190, &f, &e), 0u);
  EXPECT_EQ(dist_PITCH_CART(&h.s, 94, 94, &f, &e), 70u);
  h.s.target.au8Values[1] = 9;  // a tag the tables do not have
  EXPECT_EQ(dist_PITCH_CART(&h.s, 94, 94, &f, &e), 0u);
  h.s.ctx.u8PitchLimit = 0;
  h.s.target.au8Values[1] = 0;
  EXPECT_EQ(dist_PITCH_CART(&h.s, 190, 190, &f, &e), 0u);
}

TEST(UselectDistances, Duration) {
  Hand h;
  const UselPreselFeat f = Feat(USEL_DIST_DUR_CART);
  const UsFeatEntry e{20 * 10, nullptr, 0};
  EXPECT_EQ(dist_DUR_CART(&h.s, 0, 90, &f, &e), 0u);  // no target duration
  h.s.ctx.u32DurSpread2 = 9;
  EXPECT_EQ(dist_DUR_CART(&h.s, 60, 66, &f, &e), 36u * 200 / 9);
  h.v->VBPARAM[20] = 5;
  EXPECT_EQ(dist_DUR_CART(&h.s, 60, 66, &f, &e), 36u * 200 / 9 * 10);
  EXPECT_EQ(dist_DUR_CART(&h.s, 66, 60, &f, &e), 36u * 200 / 9 * 10);
}

TEST(UselectDistances, QuantisedCodesAndExtraSuccessors) {
  const TAMR_S32 energy[16] = {3, 10, 17, 23, 30, 36, 43, 50, 56, 63, 69, 76, 83, 89, 96, 102};
  const TAMR_S32 gradient[16] = {1, 5, 11, 19, 29, 41, 55, 71, -1, -5, -11, -19, -29, -41, -55, -71};
  for (uint8_t n = 0; n < 16; ++n) {
    EXPECT_EQ(tts_kx_uselect_extractQuantization((uint8_t)(n << 4), 'M', 'U'), energy[n]) << (int)n;
    EXPECT_EQ(tts_kx_uselect_extractQuantization(n, 'L', 'N'), gradient[n]) << (int)n;
    EXPECT_EQ(tts_kx_uselect_extractQuantization((uint8_t)(n | 0xF0), 'L', 'U'), energy[n]) << "low nibble";
  }
  const TAMR_U32 list[] = {3, 4, 9, 12};
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(list);
  EXPECT_EQ(tts_kx_uselect_IsNextUnit(bytes, 9), 1);
  EXPECT_EQ(tts_kx_uselect_IsNextUnit(bytes, 12), 1);
  EXPECT_EQ(tts_kx_uselect_IsNextUnit(bytes, 5), 0);
  EXPECT_EQ(tts_kx_uselect_IsNextUnit(bytes, 13), 0);
  EXPECT_EQ(tts_kx_uselect_IsNextUnit(nullptr, 4), 0);
  const TAMR_U32 empty[] = {0, 4};
  EXPECT_EQ(tts_kx_uselect_IsNextUnit(reinterpret_cast<const uint8_t *>(empty), 4), 0);
}

// A join of every term: adjacency (slot 0), pitch histogram (1), cepstrum
// (2, three 128-entry codebooks), energy (3), gradient pitch (4) and the
// syllable pitch differentiator (5).
struct Join : Hand {
  std::vector<uint8_t> books;
  UsDpNode p{}, o{};
  Join() {
    UselVoice &x = *v;
    x.as8TransIdMap[USEL_TRANS_ADJACENT] = 0;
    x.as8TransIdMap[USEL_TRANS_PITCH_HISTO] = 1;
    x.as8TransIdMap[USEL_TRANS_CEPSTRUM] = 2;
    x.as8TransIdMap[USEL_TRANS_ENERGY_TRANS] = 3;
    x.as8TransIdMap[USEL_TRANS_GRDPITCH] = 4;
    x.as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] = 5;
    x.u32TransCount = 6;
    x.TransFeats[5].s16Value = 40;
    x.VBPARAM[26] = 1;
    for (unsigned t = 0; t < 3; ++t)
      for (unsigned a = 0; a < 128; ++a)
        for (unsigned b = 0; b < 128; ++b) {
          const TAMR_U16 d = (TAMR_U16)((a > b ? a - b : b - a) + t);
          books.push_back((uint8_t)(d & 0xff));
          books.push_back((uint8_t)(d >> 8));
        }
    x.CodeBook128 = books.data();
    x.u32CodeBookTables = 3;
    x.ConsonantVowel[0] = '-';
    x.ConsonantVowel[1] = 'V';
    p.u32PathCost = 100;
    p.s32Successor = 7;
    p.u8Voiced = 1;
    p.u8Half = USEL_HALF_RIGHT;
    p.u8HistoEnd = 120;
    for (uint8_t &c : p.au8EndCodes) c = 10;
    p.u8Energy = 0x23;  // right half: the low nibble, 3
    p.u8Grad = 0x21;    // 1
    p.u8GroupPitch = 100;
    const TAMR_S32 w[6] = {1000, 2, 3, 4, 5, 6};
    for (int k = 0; k < 6; ++k) p.as32TransW[k] = w[k];
    o.s32Unit = 8;
    o.u8Voiced = 1;
    o.u8Half = USEL_HALF_LEFT;
    o.u8PhoneIndex = 1;  // a vowel
    o.u8HistoStart = 125;
    for (uint8_t &c : o.au8StartCodes) c = 12;
    o.u8Energy = 0x50;  // left half: the high nibble, 5
    o.u8Grad = 0x30;    // 3
    o.u8OwnPitch = 110;
    o.as16Thresholds[0] = -20;
    o.as16Thresholds[1] = -5;
    o.as16Thresholds[2] = 5;
    o.as16Thresholds[3] = 30;
  }
  TAMR_U32 Cost(bool pause = false, bool safe = false, bool strict = false) {
    Previous({p});
    return tts_kx_uselect_CalculateCost(&s, &o, pause, safe, strict);
  }
};

TEST(UselectJoin, EveryTermAndTheNaturalJoin) {
  Join j;
  // 100 + adjacency 1000 + histogram PHIS[55] × 2 + cepstrum 2 × 3 × 36
  // + energy 4 × 13 × 10 + gradient 5 × 14 + syllable (10 - 5) × 40 / 25 × 6.
  EXPECT_EQ(j.Cost(), 100u + 1000 + 110 + 216 + 520 + 70 + 48);
  EXPECT_EQ(j.o.u8Best, 0);
  // o is p's successor: only the syllable pitch term remains.
  j.o.s32Unit = 7;
  EXPECT_EQ(j.Cost(), 100u + 48);
  // The ten-fold thresholds of each term.
  j.o.s32Unit = 8;
  j.v->VBPARAM[24] = 4;   // h = 5
  j.v->VBPARAM[25] = 2;   // g / 10 = 3
  j.v->VBPARAM[37] = 13;  // m = 14, same sign
  j.v->VBPARAM[40] = 12;  // x = 13
  EXPECT_EQ(j.Cost(), 100u + 1000 + 1100 + 2160 + 5200 + 700 + 48);
  // Rejection thresholds refuse the only predecessor.
  for (int k : {38, 41, 43}) {
    Join r;
    r.v->VBPARAM[k] = k == 43 ? 4 : 12;
    EXPECT_EQ(r.Cost(), USEL_COST_NO_JOIN) << "VBPARAM " << k;
  }
}

TEST(UselectJoin, PitchHistogramExceptions) {
  struct Case {
    const char *what;
    uint8_t start, end;
    TAMR_U16 carried;
    bool pVoiced;
    TAMR_S32 every;
    TAMR_U32 term;
  };
  const Case cases[] = {
      {"both voiced, low start: PHIS[99] ten-fold", 15, 120, 0, true, 0, 2 * 10 * 99},
      {"both voiced, long carried path: left out", 125, 120, 15, true, 0, 0},
      {"both voiced, long carried path, every pair", 125, 120, 15, true, 1, 2 * 55},
      {"one unvoiced, low end: left out", 125, 20, 0, false, 0, 0},
      {"one unvoiced, every pair", 125, 20, 0, false, 1, 2 * 99},
      {"one unvoiced, both high", 100, 130, 0, false, 0, 2 * 20},
  };
  for (const Case &c : cases) {
    Join j;
    j.v->as8TransIdMap[USEL_TRANS_CEPSTRUM] = j.v->as8TransIdMap[USEL_TRANS_ENERGY_TRANS] = -1;
    j.v->as8TransIdMap[USEL_TRANS_GRDPITCH] = j.v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] = -1;
    j.v->VBPARAM[28] = c.every;
    j.o.u8HistoStart = c.start;
    j.p.u8HistoEnd = c.end;
    j.p.u16HistoCount = c.carried;
    j.p.u8Voiced = c.pVoiced ? 1 : 0;
    EXPECT_EQ(j.Cost(), 100u + 1000 + c.term) << c.what;
  }
}

TEST(UselectJoin, StrictPauseSafeAndSortedColumns) {
  Join j;
  j.p.u8NoJoinEnd = 1;
  EXPECT_EQ(j.Cost(false, false, true), USEL_COST_NO_JOIN);
  EXPECT_NE(j.Cost(false, false, false), USEL_COST_NO_JOIN);
  j.o.s32Unit = 7;  // a natural join is never forbidden
  EXPECT_EQ(j.Cost(false, false, true), 148u);
  j.o.s32Unit = 8;
  j.p.u8NoJoinEnd = 0;
  j.o.u8NoJoinStart = 1;
  EXPECT_EQ(j.Cost(false, false, true), USEL_COST_NO_JOIN);

  // Pause and safe junctions cost nothing: the cheapest path wins, the
  // first of equal ones.
  UsDpNode a = j.p, b = j.p, c = j.p;
  a.u32PathCost = 300;
  b.u32PathCost = 200;
  c.u32PathCost = 200;
  j.Previous({a, b, c});
  EXPECT_EQ(tts_kx_uselect_CalculateCost(&j.s, &j.o, true, false, false), 200u);
  EXPECT_EQ(j.o.u8Best, 1);
  EXPECT_EQ(tts_kx_uselect_CalculateCost(&j.s, &j.o, false, true, true), 200u);
  EXPECT_EQ(j.o.u8Best, 1);
  // At a junction the head of a sorted column is taken at once.
  j.v->VBPARAM[42] = 1;
  EXPECT_EQ(tts_kx_uselect_CalculateCost(&j.s, &j.o, true, false, false), 300u);
  EXPECT_EQ(j.o.u8Best, 0);
  j.v->VBPARAM[42] = 0;
  UsDpNode cheap = j.p;
  cheap.u32PathCost = 0;
  j.Previous({j.p, cheap});
  EXPECT_EQ(tts_kx_uselect_CalculateCost(&j.s, &j.o, false, false, false), 1964u);
  EXPECT_EQ(j.o.u8Best, 1);
  j.Previous({});
  EXPECT_EQ(tts_kx_uselect_CalculateCost(&j.s, &j.o, false, false, false), USEL_COST_NO_JOIN);
}

TEST(UselectJoin, ShiftsExtraSuccessorsAndSyllableRules) {
  Join j;
  for (TAMR_S32 id : {USEL_TRANS_PITCH_HISTO, USEL_TRANS_CEPSTRUM, USEL_TRANS_ENERGY_TRANS, USEL_TRANS_GRDPITCH,
                      USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR})
    j.v->as8TransIdMap[id] = -1;
  j.v->VBPARAM[22] = 1;
  j.p.u8ShiftEnd = 1;
  j.o.u8ShiftStart = 2;
  EXPECT_EQ(j.Cost(), 100u + (1000u << 3));
  j.v->VBPARAM[22] = 0;
  // A listed extra successor counts as natural at a share of the adjacency.
  const TAMR_U32 extras[] = {2, 5, 8};
  j.p.pXtnu = reinterpret_cast<const uint8_t *>(extras);
  j.v->VBPARAM[33] = 25;
  EXPECT_EQ(j.Cost(), 100u + 250);
  j.v->VBPARAM[33] = 100;
  EXPECT_EQ(j.Cost(), 100u + 1000);
  j.p.pXtnu = nullptr;
  // Syllable ends: 50000 unless the unit matches its syllable; extras join
  // only what is natural.
  j.v->VBPARAM[15] = 1;
  j.p.u8SylFinal = 1;
  EXPECT_EQ(j.Cost(), 100u + 1000 + 50000);
  j.o.u8SylMatch = 1;
  EXPECT_EQ(j.Cost(), 100u + 1000);
  j.p.u8SylFinal = 0;
  j.p.u8SylLink = j.p.u8SylMatch = 1;
  EXPECT_EQ(j.Cost(), 100u + 1000 + 50000);
  j.o.u8SylExtra = 1;
  EXPECT_EQ(j.Cost(), USEL_COST_NO_JOIN);  // exactly one side is an extra
  j.p.u8SylExtra = 1;
  EXPECT_EQ(j.Cost(), USEL_COST_NO_JOIN);  // both extras, join not natural
  j.o.s32Unit = 7;
  EXPECT_EQ(j.Cost(), 100u);
}

// Visiting the previous column by path cost finds the very join the slot
// order finds, cost and slot, for columns full of equal path costs, equal
// joins, natural and extra successors, forbidden and refused joins; with a
// term that can lower the cost, or a sorted column, the order is not used.
TEST(UselectJoin, PathCostOrderFindsTheSameJoinAsSlotOrder) {
  std::mt19937 random(11);
  const auto pick = [&random](unsigned n) { return (unsigned)(random() % n); };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Join j;
    j.v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] = -1;
    ASSERT_TRUE(tts_kx_uselect_CostOrderHolds(j.v.get()));
    j.v->VBPARAM[33] = round % 2 == 0 ? 25 : 100;
    j.v->VBPARAM[38] = round % 3 == 0 ? 8 : 1000;  // gradient refusals
    j.v->VBPARAM[41] = round % 5 == 0 ? 10 : 1000; // energy refusals
    j.v->VBPARAM[49] = round % 4 == 0 ? 1 : 0;
    const TAMR_U32 extras[] = {2, 5, 8};
    std::vector<UsDpNode> column(1 + pick(40));
    for (UsDpNode &p : column) {
      p = j.p;
      p.u32PathCost = 100 * pick(6);  // many equal paths
      p.s32Successor = (TAMR_S32)pick(12);
      p.pXtnu = pick(3) == 0 ? reinterpret_cast<const uint8_t *>(extras) : nullptr;
      for (uint8_t &c : p.au8EndCodes) c = (uint8_t)(10 + pick(3));
      p.u8Energy = (uint8_t)pick(256);
      p.u8Grad = (uint8_t)pick(256);
      p.u8HistoEnd = (uint8_t)(110 + pick(20));
      p.u8NoJoinEnd = (uint8_t)(pick(4) == 0);
      // Joins that cost nothing or just the adjacency: ties across paths.
      const unsigned weights = pick(3);
      if (weights < 2) {
        p.u32PathCost = 1000 * pick(4);
        for (TAMR_S32 &w : p.as32TransW) w = 0;
        if (weights == 1) p.as32TransW[0] = 1000;
      }
    }
    j.Previous(column);
    std::vector<uint8_t> order(column.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint8_t a, uint8_t b) { return column[a].u32PathCost < column[b].u32PathCost; });
    for (int k = 0; k < 10; ++k) {
      j.o.s32Unit = (TAMR_S32)pick(12);
      j.o.u8NoJoinStart = (uint8_t)(pick(6) == 0);
      j.o.u8Energy = (uint8_t)pick(256);
      j.o.u8Grad = (uint8_t)pick(256);
      for (uint8_t &c : j.o.au8StartCodes) c = (uint8_t)(10 + pick(3));
      for (bool strict : {false, true}) {
        const TAMR_U32 inTurn = tts_kx_uselect_CalculateCost(&j.s, &j.o, false, false, strict);
        const uint8_t slot = j.o.u8Best;
        EXPECT_EQ(tts_kx_uselect_CalculateCostInOrder(&j.s, &j.o, false, false, strict, order.data()), inTurn);
        EXPECT_EQ(j.o.u8Best, slot);
      }
    }
  }
  Join j;
  EXPECT_FALSE(tts_kx_uselect_CostOrderHolds(j.v.get()));  // the syllable pitch term can lower a join
  j.v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] = -1;
  j.v->VBPARAM[42] = 1;
  EXPECT_FALSE(tts_kx_uselect_CostOrderHolds(j.v.get()));
}

// The compact join loop over a copy of the previous column finds the very
// join the slot order finds, cost and slot, for voices whose joins add the
// adjacency (shifted or not, with extra successors and join-forbidding
// flags) and the cepstral term of record mode 2 (one or two 256-code
// tables, codes outside the book, safe phones, refused and ten-fold
// joins, no book at all); other voices keep the full loop.
TEST(UselectJoin, CompactJoinsFindTheSameJoinAsSlotOrder) {
  std::mt19937 random(23);
  const auto pick = [&random](unsigned n) { return (unsigned)(random() % n); };
  std::vector<uint8_t> book128, book256;
  for (unsigned c = 0; c < 128 * 128; ++c) {
    const TAMR_U16 d = (TAMR_U16)pick(400);
    book128.push_back((uint8_t)(d & 0xff));
    book128.push_back((uint8_t)(d >> 8));
  }
  for (unsigned c = 0; c < 2 * 256 * 256; ++c) {
    const TAMR_U16 d = (TAMR_U16)pick(400);
    book256.push_back((uint8_t)(d & 0xff));
    book256.push_back((uint8_t)(d >> 8));
  }
  const TAMR_U32 extras[] = {3, 2, 5, 8};
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    Hand h;
    UselVoice &v = *h.v;
    v.as8TransIdMap[USEL_TRANS_ADJACENT] = 0;
    v.as8TransIdMap[USEL_TRANS_CEPSTRUM] = round % 7 == 0 ? -1 : 1;
    v.u32TransCount = 2;
    v.VBPARAM[26] = 2;
    v.VBPARAM[31] = round % 2;
    v.CodeBook128 = round % 11 == 0 ? nullptr : book128.data();
    v.CodeBook256 = round % 13 == 0 ? nullptr : book256.data();
    v.u32CodeBookTables = 2;
    v.VBPARAM[22] = round % 3 == 0 ? 1 : 0;
    v.VBPARAM[33] = round % 4 == 0 ? 100 : round % 4 == 1 ? 0 : 25;
    v.VBPARAM[44] = round % 5 == 0 ? -1 : 300;
    v.VBPARAM[25] = round % 6 == 0 ? 1000 : 150;
    for (unsigned k = 0; k < 4; ++k) v.SafeType[k] = pick(2) == 0 ? 'S' : '-';
    ASSERT_TRUE(tts_kx_uselect_JoinsCompact(h.v.get()));
    std::vector<UsDpNode> column(1 + pick(60));
    for (UsDpNode &p : column) {
      p = UsDpNode{};
      p.u32PathCost = pick(4) == 0 ? 1000 * pick(3) : 100 * pick(40);  // many equal paths
      p.u32Part = pick(4) == 0 ? 1 : 0;
      p.s32Successor = pick(5) == 0 ? -1 : (TAMR_S32)pick(12);
      p.pXtnu = pick(3) == 0 ? reinterpret_cast<const uint8_t *>(extras) : nullptr;
      p.u8PhoneIndex = (uint8_t)pick(4);
      p.u8Half = (uint8_t)pick(2);
      p.au8EndCodes[0] = (uint8_t)(pick(8) == 0 ? 128 + pick(128) : pick(128));
      p.u8ShiftEnd = (uint8_t)pick(256);
      p.u8NoJoinEnd = (uint8_t)(pick(4) == 0);
      p.as32TransW[0] = pick(3) == 0 ? 0 : (TAMR_S32)(1000 * pick(4));
      p.as32TransW[1] = pick(3) == 0 ? 0 : (TAMR_S32)pick(30);
    }
    h.Previous(column);
    std::vector<uint8_t> order(column.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint8_t a, uint8_t b) { return column[a].u32PathCost < column[b].u32PathCost; });
    tts_kx_uselect_JoinColumnBuild(&h.s, order.data(), &h.s.join);
    for (int k = 0; k < 20; ++k) {
      UsDpNode o{};
      o.u32Part = pick(4) == 0 ? 1 : 0;
      o.s32Unit = pick(10) == 0 ? -1 : (TAMR_S32)pick(12);
      o.u8Half = (uint8_t)pick(2);
      o.u8PhoneIndex = (uint8_t)pick(4);
      o.au8StartCodes[0] = (uint8_t)(pick(8) == 0 ? 128 + pick(128) : pick(128));
      o.u8ShiftStart = (uint8_t)pick(256);
      o.u8NoJoinStart = (uint8_t)(pick(6) == 0);
      for (bool strict : {false, true}) {
        const TAMR_U32 inTurn = tts_kx_uselect_CalculateCost(&h.s, &o, false, false, strict);
        const uint8_t slot = o.u8Best;
        o.u8Best = 77;
        EXPECT_EQ(tts_kx_uselect_CalculateCostCompact(&h.s, &h.s.join, &o, strict), inTurn);
        EXPECT_EQ(o.u8Best, slot);
      }
    }
  }
  Join j;  // with the histogram, gradient, energy and syllable terms
  EXPECT_FALSE(tts_kx_uselect_JoinsCompact(j.v.get()));
  j.v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] = -1;
  j.v->as8TransIdMap[USEL_TRANS_PITCH_HISTO] = -1;
  j.v->as8TransIdMap[USEL_TRANS_GRDPITCH] = -1;
  j.v->as8TransIdMap[USEL_TRANS_ENERGY_TRANS] = -1;
  EXPECT_FALSE(tts_kx_uselect_JoinsCompact(j.v.get()));  // record mode 1: the three-codebook join
  j.v->VBPARAM[26] = 2;
  EXPECT_TRUE(tts_kx_uselect_JoinsCompact(j.v.get()));
  j.v->VBPARAM[15] = 1;
  EXPECT_FALSE(tts_kx_uselect_JoinsCompact(j.v.get()));
}

TEST(UselectJoin, TraceHeaderNumbersTheTermsOfTheVoice) {
  Join j;
  j.v->as8TransIdMap[USEL_TRANS_PITCH_HISTO] = -1;
  char text[600];
  tts_kx_logTransFormatHeader(j.v.get(), text, sizeof text);
  EXPECT_STREQ(text,
               "**** Transition Cost Details ****\n"
               "Minimal transition cost up to and including left diphone (1) +\n"
               "(Pure transition cost)\n"
               "   TRANS_ADJACENT(2) +\n"
               "   TRANS_CEPSTRUM(3) +\n"
               "   TRANS_GRDPITCH(4) +\n"
               "  TRANS_ENERGY_TRANS(5) +\n"
               "   TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR(6) +\n"
               "node cost right (7)\n"
               " = transition cost up to and including right diphone (8)\n");
  j.v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] = -1;
  j.v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_SMALLSPFY] = 6;
  char small[80];
  tts_kx_logTransFormatHeader(j.v.get(), small, sizeof small);
  EXPECT_EQ(std::string(small), std::string(text).substr(0, 79));  // cut to the buffer
  tts_kx_logTransFormatHeader(j.v.get(), text, sizeof text);
  EXPECT_NE(std::string(text).find("    TRANS_PITCH_SYL_TRANS_SMALLSPFY(6) +\n"), std::string::npos);
}

}  // namespace
