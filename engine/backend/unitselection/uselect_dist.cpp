// Preselection distances (one function per kind of feature, chosen when
// the voice is loaded) and the transition cost of a join between two
// candidates, with the checks that a voice holds what these read.
#include "backend/unitselection/uselect_search.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

namespace {

// Context distance of a pair the matrix cannot tell apart: the scale of the
// mismatch rule.
constexpr TAMR_U32 kUnmappedDistance = 100;
// A join code outside its codebook counts as the largest distance.
constexpr TAMR_U32 kCodeOutside = 0xFFFF;

// Values above 32 bits stick at 0xFFFFFFFF instead of wrapping, so an excessive cost cannot come
// back as a cheap one.
TAMR_U32 hlp_Sat(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)v; }
TAMR_U32 hlp_Add(TAMR_U32 d, uint64_t x) { return hlp_Sat((uint64_t)d + x); }

// A differing value costs 100 per unit of weight, so weight 7 gives 700.
TAMR_U32 hlp_Mismatch(uint8_t a, TAMR_U32 u, TAMR_U32 w) { return a == u ? 0 : w * 100u; }

// The value of a fuzzy table at (a, u), each through the table's map.
bool hlp_Fuzzy(const UselFuzzyTable *t, TAMR_U32 a, TAMR_U32 u, TAMR_U32 *value) {
  // False means the table has no answer for this pair; hlp_Common and hlp_Bug203 then fall back to
  // the mismatch rule.
  if (t == nullptr || t->pu16Values == nullptr) return false;
  if (t->pu8Map != nullptr) {
    if (a >= t->u32MapSize || u >= t->u32MapSize) return false;
    a = t->pu8Map[a];
    u = t->pu8Map[u];
  }
  // Checked after mapping, because it is the mapped values that index the table. Rows belong to
  // the target value and columns to the unit value.
  if (a >= t->u16Rows || u >= t->u16Columns) return false;
  *value = t->pu16Values[(size_t)a * t->u16Columns + u];
  return true;
}

// Cost of a table-driven feature: the fuzzy value times the weight, or the plain mismatch cost
// when the table does not cover the pair.
TAMR_U32 hlp_Common(uint8_t a, TAMR_U32 u, const UsFeatEntry *e) {
  const TAMR_U32 w = (TAMR_U32)e->s32Weight;
  TAMR_U32 v = 0;
  if (!hlp_Fuzzy(e->pFuzzy, a, u, &v)) return hlp_Mismatch(a, u, w);
  return v * w;
}

// Cuts a packed feature out of a unit byte. With b = 0xB4, shift 2 and mask 7, 180 >> 2 is 45 and
// the field is 5. The & 7 keeps the shift within the byte.
TAMR_U32 hlp_Field(uint8_t b, const UselPreselFeat *f, TAMR_U32 mask) { return ((TAMR_U32)b >> (f->u8Shift & 7)) & mask; }

// Equal phones cost nothing and skip the matrix. Otherwise the matrix distance counts, and a pair
// it cannot answer keeps the preset 100, the same scale as hlp_Mismatch.
TAMR_U32 hlp_Context(const UselSearch *s, unsigned which, uint8_t a, uint8_t b, const UsFeatEntry *e) {
  TAMR_U16 d = 0;
  TAMR_U32 distance = kUnmappedDistance;
  if (a == b) {
    distance = 0;
  } else if (tts_kx_uselect_ContextDistance(s->ctx.apCtx[which], a, b, &d)) {
    distance = d;
  }
  return distance * (TAMR_U32)e->s32Weight;
}

// Like hlp_Common, except that the table values 150 and 200 stand for fixed costs that ignore the
// weight. At weight 3, a value of 149 costs 447 while 150 costs 5000000.
TAMR_U32 hlp_Bug203(uint8_t a, TAMR_U32 u, const UsFeatEntry *e) {
  const TAMR_U32 w = (TAMR_U32)e->s32Weight;
  TAMR_U32 v = 0;
  if (!hlp_Fuzzy(e->pFuzzy, a, u, &v)) return hlp_Mismatch(a, u, w);
  if (v == 150) return 5000000;
  if (v == 200) return 15000000;
  return v * w;
}

// Penalty and limit of tag t in a TPMX or TPMN table.
bool hlp_TagLimit(const uint8_t *table, const UselVoice *v, TAMR_U32 t, TAMR_S32 *penalty, TAMR_S32 *limit) {
  // The table holds two numbers per tag, penalty first and then limit, so tag 4 uses entries 8 and
  // 9. On false both outputs are left as they were.
  if (table == nullptr || t >= v->TagAlphabet.u32Count) return false;
  *penalty = tts_kx_uselect_S32(table, 2 * t);
  *limit = tts_kx_uselect_S32(table, 2 * t + 1);
  return true;
}

}  // namespace

// The four context distances differ only in which context matrix they hand to hlp_Context. They
// compare whole bytes and so have no use for the feature's shift and mask.
TAMR_U32 dist_LPHONEME_DATACOST(const UselSearch *s, uint8_t a, uint8_t b, const UselPreselFeat *,
                                const UsFeatEntry *e) {
  return hlp_Context(s, USEL_CTX_L, a, b, e);
}
TAMR_U32 dist_RPHONEME_DATACOST(const UselSearch *s, uint8_t a, uint8_t b, const UselPreselFeat *,
                                const UsFeatEntry *e) {
  return hlp_Context(s, USEL_CTX_R, a, b, e);
}
TAMR_U32 dist_LLPHONEME_DATACOST(const UselSearch *s, uint8_t a, uint8_t b, const UselPreselFeat *,
                                 const UsFeatEntry *e) {
  return hlp_Context(s, USEL_CTX_LL, a, b, e);
}
TAMR_U32 dist_RRPHONEME_DATACOST(const UselSearch *s, uint8_t a, uint8_t b, const UselPreselFeat *,
                                 const UsFeatEntry *e) {
  return hlp_Context(s, USEL_CTX_RR, a, b, e);
}

// Pitch distance: the squared difference of unit and target, scaled by the weight and divided by
// the squared spread, plus an optional penalty for leaving the tag's pitch range. An unvoiced
// context costs nothing.
TAMR_U32 dist_PITCH_CART(const UselSearch *s, uint8_t a, uint8_t b, const UselPreselFeat *f, const UsFeatEntry *en) {
  if (s->ctx.u8Voiced == 0) return 0;
  const UselVoice *v = s->voices->pVoice;
  const TAMR_U32 w = (TAMR_U32)en->s32Weight;
  const TAMR_S32 e = (TAMR_S32)hlp_Field(b, f, f->u32Mask);
  // A unit value of 0 gets a flat, high cost instead of a difference, unless the feature has no
  // weight.
  if (e == 0 && w != 0) return 500000;
  TAMR_U32 penalty = 0;
  const int8_t tag = v->as8PreselTypeMap[11];
  if (v->VBPARAM[45] != 0 && s->ctx.u8PitchLimit != 0 && tag >= 0) {
    const TAMR_U32 t = s->target.au8Values[tag];
    TAMR_S32 p = 0, limit = 0;
    // The upper limit is tried first. If it is not exceeded, has a zero penalty or does not exist
    // for the tag, the lower limit is read into the same two variables, so at most one penalty
    // applies.
    if (hlp_TagLimit(v->pTpmx, v, t, &p, &limit) && p != 0 && e > limit) {
      penalty = (TAMR_U32)p;
    } else if (hlp_TagLimit(v->pTpmn, v, t, &p, &limit)) {
      penalty = e < limit ? (TAMR_U32)p : 0;
    }
  }
  const TAMR_S32 diff = e - (TAMR_S32)a;
  // The multiplication comes before the integer division to keep precision. With weight 100,
  // difference 6 and squared spread 72, the result is 3600 / 72 = 50. The spread must not be zero
  // here.
  TAMR_U32 q = w * (TAMR_U32)(diff * diff) / s->ctx.u32PitchSpread2;
  // Beyond the voice's tolerance the quadratic part grows tenfold, so the 50 above becomes 500.
  // The range penalty is added afterwards and is not scaled.
  if ((diff < 0 ? -diff : diff) > v->VBPARAM[19]) q *= 10;
  return penalty + q;
}

// Duration distance, built like the quadratic part of dist_PITCH_CART but with its own spread and
// tolerance. A target value of 0 makes the feature free for every unit.
TAMR_U32 dist_DUR_CART(const UselSearch *s, uint8_t a, uint8_t b, const UselPreselFeat *f, const UsFeatEntry *en) {
  if (a == 0) return 0;
  const TAMR_S32 diff = (TAMR_S32)hlp_Field(b, f, f->u32Mask) - (TAMR_S32)a;
  TAMR_U32 q = (TAMR_U32)(diff * diff) * (TAMR_U32)en->s32Weight / s->ctx.u32DurSpread2;
  if ((diff < 0 ? -diff : diff) > s->voices->pVoice->VBPARAM[20]) q *= 10;
  return q;
}

// The cost depends on the unit alone: a set bit costs the full weight, a clear bit nothing.
TAMR_U32 dist_UNITBIAS(const UselSearch *, uint8_t, uint8_t b, const UselPreselFeat *f, const UsFeatEntry *e) {
  return hlp_Field(b, f, 1) * (TAMR_U32)e->s32Weight;
}

// The COMMON functions differ only in the field width they cut from the unit byte: 2, 3 or 4 bits,
// or the whole byte. The mask is fixed by the function and f->u32Mask is not consulted.
TAMR_U32 dist_COMMON_2(const UselSearch *, uint8_t a, uint8_t b, const UselPreselFeat *f, const UsFeatEntry *e) {
  return hlp_Common(a, hlp_Field(b, f, 3), e);
}
TAMR_U32 dist_COMMON_3(const UselSearch *, uint8_t a, uint8_t b, const UselPreselFeat *f, const UsFeatEntry *e) {
  return hlp_Common(a, hlp_Field(b, f, 7), e);
}
TAMR_U32 dist_COMMON_4(const UselSearch *, uint8_t a, uint8_t b, const UselPreselFeat *f, const UsFeatEntry *e) {
  return hlp_Common(a, hlp_Field(b, f, 15), e);
}
TAMR_U32 dist_COMMON_8(const UselSearch *, uint8_t a, uint8_t b, const UselPreselFeat *, const UsFeatEntry *e) {
  return hlp_Common(a, b, e);
}

TAMR_U32 dist_COMMON_EMULATEBUG203_2(const UselSearch *, uint8_t a, uint8_t b, const UselPreselFeat *f,
                                     const UsFeatEntry *e) {
  // Without this shortcut, a table value of 150 or 200 would still bring its fixed cost at weight
  // 0.
  if (e->s32Weight == 0) return 0;
  return hlp_Bug203(a, hlp_Field(b, f, 3), e);
}
// Without the zero-weight shortcut: the fixed costs hold at weight 0.
TAMR_U32 dist_COMMON_EMULATEBUG203_3(const UselSearch *, uint8_t a, uint8_t b, const UselPreselFeat *f,
                                     const UsFeatEntry *e) {
  return hlp_Bug203(a, hlp_Field(b, f, 7), e);
}

// Every kind of distance with a function of its own.
#define USEL_DIST_KINDS(X)                                                                                  \
  X(LPHONEME_DATACOST) X(RPHONEME_DATACOST) X(LLPHONEME_DATACOST) X(RRPHONEME_DATACOST) X(PITCH_CART)      \
  X(DUR_CART) X(UNITBIAS) X(COMMON_2) X(COMMON_3) X(COMMON_4) X(COMMON_8) X(COMMON_EMULATEBUG203_2)        \
  X(COMMON_EMULATEBUG203_3)

// Gives a null pointer for a kind without a function, so callers must test the result before
// calling it.
UselDistFn tts_kx_uselect_DistFunction(UselDistKind kind) {
  switch (kind) {
#define USEL_DIST_POINTER(k) \
  case USEL_DIST_##k: return &dist_##k;
    // The same list builds this switch and the one in hlp_Distance, so a kind added to the list
    // reaches both.
    USEL_DIST_KINDS(USEL_DIST_POINTER)
#undef USEL_DIST_POINTER
    default: return nullptr;
  }
}

namespace {

// The distance of a feature of kind `kind`, the function called directly so
// that the small ones are inlined into the cost loop, which runs for every
// feature of every candidate unit; false for a kind without a function.
inline bool hlp_Distance(UselDistKind kind, const UselSearch *s, uint8_t a, uint8_t b, const UselPreselFeat *f,
                         const UsFeatEntry *e, TAMR_U32 *d) {
  // When the kind has no function, *d is left untouched; callers preset it or skip the feature.
  switch (kind) {
#define USEL_DIST_CALL(k)          \
  case USEL_DIST_##k:              \
    *d = dist_##k(s, a, b, f, e); \
    return true;
    USEL_DIST_KINDS(USEL_DIST_CALL)
#undef USEL_DIST_CALL
    default: return false;
  }
}

}  // namespace

#undef USEL_DIST_KINDS

// Cost of the single feature with ordinal o against the current target, used to fill the memo and
// for features that have no memo cells. A kind without a function costs 0, since d is preset.
__attribute__((noinline)) TAMR_U32 tts_kx_uselect_FeatureCost(const UselSearch *s, TAMR_U32 o, uint8_t b) {
  const UselPreselFeat *f = &s->voices->pVoice->PreselFeats[o];
  TAMR_U32 d = 0;
  hlp_Distance(f->eDist, s, s->target.au8Values[o], b, f, &s->aFeat[o], &d);
  return d;
}

// Sums the weighted feature distances of one candidate row. It stops once the sum reaches limit,
// so a result at or above limit is only a partial sum and means "too expensive". With limit 500
// and costs 300, 250 and 90 it returns 550.
TAMR_U32 tts_kx_uselect_TargetCost(const UselSearch *s, const uint8_t *row, TAMR_U32 rowSize, TAMR_U32 limit) {
  const UselVoice *v = s->voices->pVoice;
  TAMR_U32 sum = 0;
  if (s->u32TargetStamp == 0) {
    // No target extracted yet: every feature without the skip flag, afresh.
    for (TAMR_U32 o = 0; o < v->u32PreselCount && o < USEL_MAX_PRESEL; ++o) {
      const UsFeatEntry *e = &s->aFeat[o];
      if (e->u8Skip != 0) continue;
      const UselPreselFeat *f = &v->PreselFeats[o];
      // A column beyond the end of the row reads as 0 instead of touching memory past it.
      const uint8_t b = f->u8Column < rowSize ? row[f->u8Column] : 0;
      TAMR_U32 d = 0;
      if (!hlp_Distance(f->eDist, s, s->target.au8Values[o], b, f, e, &d)) continue;
      sum = hlp_Add(sum, d);
      if (sum >= limit) return sum;
    }
    return sum;
  }
  // The faster routine does no row-size checks, so it may run only when this test accepts the row
  // size.
  if (tts_kx_uselect_MemoCostServes(s, rowSize)) return tts_kx_uselect_MemoTargetCost(s, row, limit);
  // As tts_kx_uselect_MemoTargetCost, with the checks it does without.
  const UsActiveFeat *active = s->aActive;
  const TAMR_U32 n = s->u32Active;
  TAMR_U32 *memo = s->au32Memo;
  uint64_t total = 0;
  for (TAMR_U32 k = 0; k < n; ++k) {
    const UsActiveFeat a = active[k];
    const uint8_t b = a.u8Column < rowSize ? row[a.u8Column] : 0;
    TAMR_U32 d;
    if (a.u16Memo != USEL_MEMO_NONE) {
      // Each memoised feature owns a block of cells, one per field value. With offset 40, byte
      // 0x36, shift 2 and mask 7, the field is 5 and the cell is 45. This holds only while the
      // cost depends on the unit byte through those bits alone and the target stays the same.
      TAMR_U32 *m = &memo[a.u16Memo + (((TAMR_U32)b >> a.u8Shift) & a.u8Mask)];
      d = *m;
      // The first unit with this field value pays for the computation; later units with the same
      // value read the stored cost.
      if (d == USEL_MEMO_EMPTY) *m = d = tts_kx_uselect_FeatureCost(s, a.u8Ordinal, b);
    } else {
      d = tts_kx_uselect_FeatureCost(s, a.u8Ordinal, b);
    }
    total += d;
    // The total is kept in 64 bits so that it cannot wrap before this comparison; it is cut to 32
    // bits only on return.
    if (total >= limit) return hlp_Sat(total);
  }
  return hlp_Sat(total);
}

// The list starts with its count, followed by the unit numbers in ascending order. The early exit
// relies on that order: in 5, 9, 12 the search for 7 ends at 9. A null list has no members.
int tts_kx_uselect_IsNextUnit(const uint8_t *list, TAMR_U32 unit) {
  if (list == nullptr) return 0;
  const TAMR_U32 k = tts_kx_uselect_U32(list, 0);
  for (TAMR_U32 i = 0; i < k; ++i) {
    const TAMR_U32 u = tts_kx_uselect_U32(list, 1 + i);
    if (u == unit) return 1;
    if (u > unit) return 0;
  }
  return 0;
}

// A code byte packs two 4-bit values; selector 'M' takes the high one and any other selector the
// low one.
TAMR_S32 tts_kx_uselect_extractQuantization(uint8_t code, char selector, char kind) {
  const TAMR_S32 n = selector == 'M' ? code >> 4 : code & 15;
  // Unsigned scale with integer division: 0 gives 3 and 15 gives 102.
  if (kind == 'U') return (33 * n + 19) / 5;
  // Signed scale, growing about quadratically: 0 to 7 give 1 to 71, and 8 to 15 mirror them as -1
  // to -71. Zero does not occur, so the sign test in the gradient term is unambiguous.
  if (n <= 7) return n + (n + 1) * (n + 1);
  const TAMR_S32 m = n - 8;
  return -((m + 1) * (m + 1) + m);
}

namespace {

// Codebook value of the join (end code of p, start code of o) in table t.
TAMR_U32 hlp_Book(const uint8_t *book, TAMR_U32 dim, TAMR_U32 t, TAMR_U32 pEnd, TAMR_U32 oStart) {
  if (pEnd >= dim || oStart >= dim) return kCodeOutside;
  // The tables are square and lie one after another, with end codes as rows and start codes as
  // columns. For dim 128, table 1, end code 2 and start code 3 the cell is 16384 + 256 + 3 =
  // 16643.
  return tts_kx_uselect_U16(book, t * dim * dim + dim * pEnd + oStart);
}

// The cost the cepstral term adds to a join; false: the join is refused.
bool hlp_Cepstrum(const UselVoice *v, const UsDpNode *p, const UsDpNode *o, TAMR_U32 w, uint64_t *cost) {
  const TAMR_S32 *vb = v->VBPARAM;
  *cost = 0;
  // In this mode one code on each side decides the join, and it can be refused. The other mode
  // compares six codes on each side and refuses nothing.
  if (vb[26] == 2) {
    TAMR_U32 g = 0;
    if (vb[31] != 0) {
      // Without a codebook the term is left at 0 and the join stays allowed.
      if (v->CodeBook256 == nullptr) return true;
      // The 256-entry book has separate tables for the two halves: table 1 for a left half, table
      // 0 otherwise. A left half after a phone of safe type 'S' keeps g at 0 and so costs nothing.
      const bool left = o->u8Half == USEL_HALF_LEFT;
      if (!(left && v->SafeType[p->u8PhoneIndex] == 'S'))
        g = hlp_Book(v->CodeBook256, 256, left ? 1 : 0, p->au8EndCodes[0], o->au8StartCodes[0]);
    } else {
      if (v->CodeBook128 == nullptr) return true;
      g = hlp_Book(v->CodeBook128, 128, 0, p->au8EndCodes[0], o->au8StartCodes[0]);
    }
    // A code outside the book yields 65535, which is refused here whenever the voice's limit is
    // lower.
    if (g > (TAMR_U32)vb[44]) return false;
    *cost = (uint64_t)g * w * ((int64_t)g > vb[25] ? 10 : 1);
    return true;
  }
  const uint8_t *book = v->CodeBook128 != nullptr ? v->CodeBook128 : v->CodeBook256;
  if (book == nullptr) return true;
  const TAMR_U32 m = v->CodeBook128 != nullptr ? 128 : 256;
  uint64_t g = 0;
  // For each of the three tables, the codes 3 to 5 and the codes 0 to 2 of both sides are
  // compared, and the cross pair counts twice. With a sum of 300 and a threshold of 25, 300 / 10
  // exceeds the threshold and the cost is 20 * w * 300; otherwise the factor is 2.
  for (TAMR_U32 j = 0; j < 3; ++j) {
    g += hlp_Book(book, m, j, p->au8EndCodes[j + 3], o->au8StartCodes[j + 3]);
    g += hlp_Book(book, m, j, p->au8EndCodes[j], o->au8StartCodes[j]);
    g += 2u * hlp_Book(book, m, j, p->au8EndCodes[j], o->au8StartCodes[j + 3]);
  }
  *cost = ((int64_t)(g / 10) > vb[25] ? 20u : 2u) * (uint64_t)w * g;
  return true;
}

// The pitch-histogram term; false: the join is refused.
bool hlp_PitchHisto(const UselVoice *v, const UsDpNode *p, const UsDpNode *o, TAMR_U32 w, uint64_t *cost) {
  const TAMR_S32 *vb = v->VBPARAM;
  *cost = 0;
  const TAMR_S32 m = o->u8HistoStart, l = p->u8HistoEnd;
  const TAMR_U32 k = p->u16HistoCount;
  const bool every = vb[28] == 1;
  if (p->u8Voiced != 0 && o->u8Voiced != 0) {
    // Pitch values up to 20 are not compared. Two voiced sides with such a value get a flat cost
    // from the last table entry instead.
    if (m <= 20 || l <= 20) {
      *cost = (uint64_t)w * 10 * v->au8Phis[USEL_PHIS_SIZE - 1];
      return true;
    }
    // Unless vb[28] asks for every join, a predecessor with a count above 14 is exempt from the
    // term.
    if (!every && k > 14) return true;
  } else if (!every && (m <= 20 || l <= 20 || k > 14)) {
    return true;
  }
  const TAMR_U32 h = (TAMR_U32)(m > l ? m - l : l - m);
  if (h > (TAMR_U32)vb[43]) return false;
  // The signed pitch step is centred on entry 50 and clamped to 0 to 99. A step from 100 to 120
  // reads entry 70; a step from 110 to 40 would give -20 and reads entry 0.
  TAMR_S32 index = m - l + 50;
  index = index < 0 ? 0 : index > 99 ? 99 : index;
  *cost = (uint64_t)v->au8Phis[index] * w * ((int64_t)h > vb[24] ? 10 : 1);
  return true;
}

// The syllable pitch-transition term (signed: a negative base lowers the sum).
int64_t hlp_SylPitch(const UselVoice *v, const UsDpNode *p, const UsDpNode *o, TAMR_S32 slot) {
  // Only the left half of a vowel is judged, and only if both sides have a pitch value; anything
  // else contributes 0.
  if (v->ConsonantVowel[o->u8PhoneIndex] != 'V' || o->u8Half != USEL_HALF_LEFT) return 0;
  if (p->u8GroupPitch == USEL_NO_PITCH || o->u8OwnPitch == USEL_NO_PITCH) return 0;
  const TAMR_S32 x = (TAMR_S32)o->u8OwnPitch - (TAMR_S32)p->u8GroupPitch;
  // The four thresholds shape a trough: free from t2 up to t3, rising linearly to the base towards
  // t1 and t4, and ten times the base at t4 and beyond or below t1. With -20, -5, 5, 20 and base
  // 30, x = 11 gives 6 * 30 / 15 = 12, while x = 20 gives 300.
  const TAMR_S32 t1 = o->as16Thresholds[0], t2 = o->as16Thresholds[1], t3 = o->as16Thresholds[2],
                 t4 = o->as16Thresholds[3];
  const TAMR_S32 base = v->TransFeats[slot].s16Value;
  TAMR_S32 term = 0;
  if (x >= t4) {
    term = 10 * base;
  } else if (x >= t3) {
    // The divisor cannot be zero: this branch needs t3 <= x < t4. The branch for t1 and t2 is
    // protected in the same way.
    term = (x - t3) * base / (t4 - t3);
  } else if (x >= t2) {
    term = 0;
  } else if (x >= t1) {
    term = (t2 - x) * base / (t2 - t1);
  } else {
    term = 10 * base;
  }
  return (int64_t)term * p->as32TransW[slot];
}

// A negative term can lower the cost only to 0: 100 plus -250 gives 0, not a wrapped huge value.
TAMR_U32 hlp_AddSigned(TAMR_U32 d, int64_t x) {
  const int64_t sum = (int64_t)d + x;
  return sum < 0 ? 0 : hlp_Sat((uint64_t)sum);
}

}  // namespace

// Scans the predecessors in slot order, which needs no prepared order list.
TAMR_U32 tts_kx_uselect_CalculateCost(const UselSearch *s, UsDpNode *o, bool pauseJunction, bool safeJunction,
                                      bool strict) {
  return tts_kx_uselect_CalculateCostInOrder(s, o, pauseJunction, safeJunction, strict, nullptr);
}

// Tells whether path-cost order may be used to end the search early. That needs joins which never
// lower a path's cost, and the syllable pitch terms can be negative. With vb[42] at 1 the columns
// are scanned by slot under a stop rule of their own.
bool tts_kx_uselect_CostOrderHolds(const UselVoice *v) {
  return v->VBPARAM[42] != 1 && v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR] < 0 &&
         v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_SMALLSPFY] < 0;
}

// Finds the cheapest predecessor of o in the previous column. Each path cost gets its join terms
// added one by one, and the candidate is dropped as soon as it can no longer win. The result is
// the best sum, with its slot in o->u8Best; USEL_COST_NO_JOIN with slot 0 means that nothing fits.
// A non-null order must list the slots by ascending path cost.
TAMR_U32 tts_kx_uselect_CalculateCostInOrder(const UselSearch *s, UsDpNode *o, bool pauseJunction,
                                             bool safeJunction, bool strict, const uint8_t *order) {
  const UselVoice *v = s->voices->pVoice;
  const TAMR_S32 *vb = v->VBPARAM;
  const UsDpNode *column = s->apColumn[s->prev];
  const TAMR_U32 count = s->au32Count[s->prev];
  o->u8Best = 0;
  if (count == 0) return USEL_COST_NO_JOIN;
  const TAMR_S32 histo = v->as8TransIdMap[USEL_TRANS_PITCH_HISTO];
  const TAMR_S32 cep = v->as8TransIdMap[USEL_TRANS_CEPSTRUM];
  const TAMR_S32 grd = v->as8TransIdMap[USEL_TRANS_GRDPITCH];
  const TAMR_S32 energy = v->as8TransIdMap[USEL_TRANS_ENERGY_TRANS];
  TAMR_S32 syl = v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR];
  // The two syllable terms are alternatives; the first one present in the voice is used.
  if (syl < 0) syl = v->as8TransIdMap[USEL_TRANS_PITCH_SYL_TRANS_SMALLSPFY];
  const bool sorted = vb[42] == 1;
  TAMR_U32 best = USEL_COST_NO_JOIN;
  TAMR_U32 bestSlot = 0;
  // The predecessors in path-cost order: no join costs less than the path
  // before it, so the first path that costs more than the best join ends
  // the loop; of two equal joins the earlier slot is kept either way. The
  // initial (NO_JOIN, 0) is beaten by no refused join.
  if (order != nullptr && (sorted || syl >= 0 || pauseJunction || safeJunction)) order = nullptr;
  // Equal costs go to the lower slot, so the winner does not depend on the scan order.
  const auto beats = [&best, &bestSlot](TAMR_U32 d, TAMR_U32 i) { return d < best || (d == best && i < bestSlot); };
  for (TAMR_U32 k = 0; k < count; ++k) {
    const TAMR_U32 i = order != nullptr ? order[k] : k;
    const UsDpNode *p = &column[i];
    // Strictly greater, because a path equal to the best may still win the tie through a lower
    // slot.
    if (order != nullptr && p->u32PathCost > best) break;
    // Here the column itself is expected in ascending path cost, so no later slot can improve on
    // the best. Equality may stop the scan too, since later slots lose ties.
    if (sorted && i > 0 && p->u32PathCost >= best) break;
    // At a pause or safe junction no join terms are charged, and the cheapest path wins outright.
    // In a sorted column that is already the first slot.
    if (pauseJunction || safeJunction) {
      if (p->u32PathCost < best) {
        best = p->u32PathCost;
        bestSlot = i;
      }
      if (sorted) break;
      continue;
    }
    TAMR_U32 d = p->u32PathCost;
    if (!beats(d, i)) continue;
    const TAMR_S32 *w = p->as32TransW;
    const bool sylEnd = p->u8Half == USEL_HALF_RIGHT && p->u8SylFinal == 1;
    if (vb[15] != 0 && !sylEnd && p->u8SylExtra != o->u8SylExtra) continue;
    // A join is natural when o is the recorded successor of p in the same part, and then adjacency
    // costs nothing. The test for >= 0 keeps two negative "no unit" values from matching each
    // other.
    bool natural = p->u32Part == o->u32Part && p->s32Successor >= 0 && p->s32Successor == o->s32Unit;
    if (!natural) {
      if (strict && (p->u8NoJoinEnd != 0 || o->u8NoJoinStart != 0)) continue;
      uint64_t a = (TAMR_U32)w[0];
      // Each shift step doubles the adjacency cost: weight 50 with shifts 1 and 2 gives 400. The
      // masks limit the shift to 30, which 64 bits can hold.
      if (vb[22] == 1) a <<= (p->u8ShiftEnd & 15) + (o->u8ShiftStart & 15);
      if (vb[33] <= 99 && p->u32Part == o->u32Part && o->s32Unit >= 0 &&
          tts_kx_uselect_IsNextUnit(p->pXtnu, (TAMR_U32)o->s32Unit) != 0) {
        // A unit in the predecessor's list of further successors pays only vb[33] percent of the
        // adjacency cost, 100 of 400 at 25 percent. It then counts as natural, so the terms
        // restricted to unnatural joins are skipped.
        natural = true;
        d = hlp_Add(d, (uint64_t)(TAMR_U32)vb[33] * a / 100);
      } else {
        d = hlp_Add(d, a);
      }
      if (!beats(d, i)) continue;
    }
    if (vb[15] != 0) {
      if (sylEnd) {
        if (o->u8SylMatch == 0 && o->u8Phone != '#') d = hlp_Add(d, 50000);
      } else if (!natural && p->u8SylLink != 0 && p->u8SylMatch != 0) {
        d = hlp_Add(d, 50000);
      }
      // Inside a syllable, an unnatural join is refused outright if either side carries a nonzero
      // u8SylExtra.
      if (!natural && !sylEnd && (p->u8SylExtra != 0 || o->u8SylExtra != 0)) continue;
      if (!beats(d, i)) continue;
    }
    uint64_t x = 0;
    if (histo >= 0 && !natural) {
      if (!hlp_PitchHisto(v, p, o, (TAMR_U32)w[histo], &x)) continue;
      d = hlp_Add(d, x);
      if (!beats(d, i)) continue;
    }
    if (cep >= 0 && !natural) {
      if (!hlp_Cepstrum(v, p, o, (TAMR_U32)w[cep], &x)) continue;
      d = hlp_Add(d, x);
      if (!beats(d, i)) continue;
    }
    if (grd >= 0 && !natural && p->u8Voiced != 0 && o->u8Voiced != 0) {
      // The half selects the nibble that is read: the high one for a left half, the low one for a
      // right half. The energy term reads its codes in the same way.
      const TAMR_S32 l = tts_kx_uselect_extractQuantization(p->u8Grad, p->u8Half == USEL_HALF_LEFT ? 'M' : 'L', 'N');
      const TAMR_S32 h = tts_kx_uselect_extractQuantization(o->u8Grad, o->u8Half == USEL_HALF_LEFT ? 'M' : 'L', 'N');
      TAMR_S32 m = h > l ? h - l : l - h;
      if (m > vb[38]) continue;
      const bool opposite = (l < 0) != (h < 0);
      // Large steps and changes of sign are both punished. With vb[37] at 10, a difference of 12
      // counts as 120, or as 1200 when the signs differ; a difference of 8 stays 8, or becomes 80.
      if (m > vb[37]) {
        m *= opposite ? 100 : 10;
      } else if (opposite) {
        m *= 10;
      }
      d = hlp_Add(d, (uint64_t)(TAMR_U32)m * (TAMR_U32)w[grd]);
      if (!beats(d, i)) continue;
    }
    if (energy >= 0 && !natural) {
      const TAMR_S32 l = tts_kx_uselect_extractQuantization(p->u8Energy, p->u8Half == USEL_HALF_LEFT ? 'M' : 'L', 'U');
      const TAMR_S32 m = tts_kx_uselect_extractQuantization(o->u8Energy, o->u8Half == USEL_HALF_LEFT ? 'M' : 'L', 'U');
      const TAMR_S32 diff = l > m ? l - m : m - l;
      if (diff > vb[41]) continue;
      d = hlp_Add(d, (uint64_t)(TAMR_U32)w[energy] * (TAMR_U32)diff * (diff > vb[40] ? 100u : 10u));
      if (!beats(d, i)) continue;
    }
    // This term applies to natural joins as well, and it is the only one that can reduce d.
    if (syl >= 0) {
      d = hlp_AddSigned(d, hlp_SylPitch(v, p, o, syl));
      if (!beats(d, i)) continue;
    }
    best = d;
    bestSlot = i;
  }
  o->u8Best = (uint8_t)bestSlot;
  return best;
}

// True when adjacency and the single-code cepstral term are the only costs a voice can charge.
// Those are the ones tts_kx_uselect_CalculateCostCompact computes; it has no handling of pause or
// safe junctions.
bool tts_kx_uselect_JoinsCompact(const UselVoice *v) {
  const TAMR_S32 *vb = v->VBPARAM;
  return tts_kx_uselect_CostOrderHolds(v) && vb[15] == 0 && v->as8TransIdMap[USEL_TRANS_PITCH_HISTO] < 0 &&
         v->as8TransIdMap[USEL_TRANS_GRDPITCH] < 0 && v->as8TransIdMap[USEL_TRANS_ENERGY_TRANS] < 0 &&
         (v->as8TransIdMap[USEL_TRANS_CEPSTRUM] < 0 || vb[26] == 2);
}

// Copies what the compact loop needs from the previous column, in path-cost order, so that the
// work per predecessor is done once and not for each candidate. It must be rebuilt when that
// column changes.
void tts_kx_uselect_JoinColumnBuild(const UselSearch *s, const uint8_t *order, UsJoinColumn *out) {
  const UselVoice *v = s->voices->pVoice;
  const TAMR_S32 *vb = v->VBPARAM;
  const UsDpNode *column = s->apColumn[s->prev];
  const TAMR_U32 count = s->au32Count[s->prev] < USEL_MAX_CANDIDATES ? s->au32Count[s->prev] : USEL_MAX_CANDIDATES;
  const TAMR_S32 cep = v->as8TransIdMap[USEL_TRANS_CEPSTRUM];
  const TAMR_U32 dim = vb[31] != 0 ? 256 : 128;
  const TAMR_U32 cepSlot = cep >= 0 ? (TAMR_U32)cep : 0;
  const bool extras = vb[33] <= 99, shifts = vb[22] == 1, safe = cep >= 0 && vb[31] != 0;
  for (TAMR_U32 k = 0; k < count; ++k) {
    const TAMR_U32 i = order[k];
    const UsDpNode &p = column[i];
    UsJoinEntry &e = out->aEntries[k];
    // Part and unit share one 64-bit key, so a natural join takes a single comparison. Part 1 with
    // successor 5 gives 0x100000005.
    e.u64Successor = p.s32Successor >= 0 ? (uint64_t)p.u32Part << 32 | (TAMR_U32)p.s32Successor : USEL_JOIN_NO_SUCCESSOR;
    e.pXtnu = extras ? p.pXtnu : nullptr;
    e.u32Path = p.u32PathCost;
    e.u32Adjacency = (TAMR_U32)p.as32TransW[0];
    e.u32CepWeight = (TAMR_U32)p.as32TransW[cepSlot];  // read only with the cepstral term
    // The start of the codebook row is computed in advance; -1 marks an end code outside the book.
    e.s32CodeRow = p.au8EndCodes[0] < dim ? (TAMR_S32)(dim * p.au8EndCodes[0]) : -1;
    e.u32Part = p.u32Part;
    e.u8Slot = (uint8_t)i;
    e.u8ShiftEnd = shifts ? (uint8_t)(p.u8ShiftEnd & 15) : 0;
    e.u8NoJoinEnd = p.u8NoJoinEnd;
    e.u8SafeEnd = safe && v->SafeType[p.u8PhoneIndex] == 'S' ? 1 : 0;
  }
  out->u32Count = count;
}

// Compact counterpart of tts_kx_uselect_CalculateCostInOrder, working on a column from
// tts_kx_uselect_JoinColumnBuild. Results, tie rule and u8Best follow the same conventions.
TAMR_U32 tts_kx_uselect_CalculateCostCompact(const UselSearch *s, const UsJoinColumn *column, UsDpNode *o,
                                             bool strict) {
  const UselVoice *v = s->voices->pVoice;
  const TAMR_S32 *vb = v->VBPARAM;
  o->u8Best = 0;
  if (column->u32Count == 0) return USEL_COST_NO_JOIN;
  // The cepstral term of record mode 2: the codebook cell of the join is
  // the predecessor's row plus what depends on this candidate.
  const uint8_t *book = nullptr;
  TAMR_U32 cell = 0;
  bool inside = false, safeSkips = false;
  if (v->as8TransIdMap[USEL_TRANS_CEPSTRUM] >= 0) {
    const bool left = o->u8Half == USEL_HALF_LEFT;
    const TAMR_U32 dim = vb[31] != 0 ? 256 : 128;
    book = vb[31] != 0 ? v->CodeBook256 : v->CodeBook128;
    safeSkips = vb[31] != 0 && left;
    // The candidate's share of the cell index. A left half with start code 7 in the 256 book gives
    // 65536 + 7; adding the row 768 of end code 3 reaches cell 66311.
    cell = (vb[31] != 0 && left ? dim * dim : 0) + o->au8StartCodes[0];
    inside = o->au8StartCodes[0] < dim;
  }
  const TAMR_U32 refused = (TAMR_U32)vb[44];
  const int64_t tenfold = vb[25];
  const TAMR_U32 extra = (TAMR_U32)vb[33];
  // A candidate without a unit gets a key different from USEL_JOIN_NO_SUCCESSOR, so it cannot
  // match a predecessor without a successor.
  const uint64_t key =
      o->s32Unit >= 0 ? (uint64_t)o->u32Part << 32 | (TAMR_U32)o->s32Unit : USEL_JOIN_NO_SUCCESSOR - 1;
  const TAMR_U32 shiftStart = vb[22] == 1 ? (o->u8ShiftStart & 15u) : 0;
  const bool noJoinStart = o->u8NoJoinStart != 0;
  TAMR_U32 best = USEL_COST_NO_JOIN;
  TAMR_U32 bestSlot = 0;
  const auto beats = [&best, &bestSlot](TAMR_U32 d, TAMR_U32 i) { return d < best || (d == best && i < bestSlot); };
  for (TAMR_U32 k = 0; k < column->u32Count; ++k) {
    const UsJoinEntry &p = column->aEntries[k];
    if (p.u32Path > best) break;
    const TAMR_U32 i = p.u8Slot;
    TAMR_U32 d = p.u32Path;
    if (!beats(d, i)) continue;
    if (p.u64Successor != key) {
      if (strict && (p.u8NoJoinEnd != 0 || noJoinStart)) continue;
      // Both shifts were masked beforehand and are 0 when vb[22] turns shifting off, so no test is
      // needed here.
      const uint64_t a = (uint64_t)p.u32Adjacency << (p.u8ShiftEnd + shiftStart);
      const bool natural = p.pXtnu != nullptr && p.u32Part == o->u32Part && o->s32Unit >= 0 &&
                           tts_kx_uselect_IsNextUnit(p.pXtnu, (TAMR_U32)o->s32Unit) != 0;
      d = hlp_Add(d, natural ? (uint64_t)extra * a / 100 : a);
      if (!beats(d, i)) continue;
      if (!natural && book != nullptr) {
        TAMR_U32 g = 0;
        if (!(safeSkips && p.u8SafeEnd != 0))
          g = inside && p.s32CodeRow >= 0 ? tts_kx_uselect_U16(book, cell + (TAMR_U32)p.s32CodeRow) : kCodeOutside;
        // Refusal comes before the cost is added, so a join over the limit is dropped however
        // cheap its path is.
        if (g > refused) continue;
        d = hlp_Add(d, (uint64_t)g * p.u32CepWeight * ((int64_t)g > tenfold ? 10u : 1u));
        if (!beats(d, i)) continue;
      }
    }
    best = d;
    bestSlot = i;
  }
  o->u8Best = (uint8_t)bestSlot;
  return best;
}

void tts_kx_logTransFormatHeader(const UselVoice *voice, char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  // The buffer must hold an empty string first, because every later piece is appended to it.
  buffer[0] = 0;
  char number[16];
  const auto put = [&](const char *text) { tts_kx_auxil_strlcat(buffer, text, size); };
  const auto numbered = [&](const char *before, int n, const char *after) {
    put(before);
    put(tts_kx_WZ_itoa(n, number, 10));
    put(after);
  };
  put("**** Transition Cost Details ****\n");
  numbered("Minimal transition cost up to and including left diphone (", 1, ") +\n");
  put("(Pure transition cost)\n");
  // Number 1 is already taken by the line above. Only terms the voice has consume a number, so a
  // voice with just adjacency and cepstrum shows them as 2 and 3, the node cost as 4 and the total
  // as 5.
  int n = 2;
  const auto has = [voice](TAMR_U32 id) { return voice != nullptr && voice->as8TransIdMap[id] >= 0; };
  const struct {
    TAMR_U32 id;
    const char *text;
  } terms[] = {{USEL_TRANS_ADJACENT, "   TRANS_ADJACENT("},
               {USEL_TRANS_PITCH_HISTO, "   TRANS_PITCH_HISTO("},
               {USEL_TRANS_CEPSTRUM, "   TRANS_CEPSTRUM("},
               {USEL_TRANS_GRDPITCH, "   TRANS_GRDPITCH("},
               {USEL_TRANS_ENERGY_TRANS, "  TRANS_ENERGY_TRANS("}};
  for (const auto &t : terms)
    if (has(t.id)) numbered(t.text, n++, ") +\n");
  if (has(USEL_TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR)) {
    numbered("   TRANS_PITCH_SYL_TRANS_DIFFERENTIATOR(", n++, ") +\n");
  } else if (has(USEL_TRANS_PITCH_SYL_TRANS_SMALLSPFY)) {
    numbered("    TRANS_PITCH_SYL_TRANS_SMALLSPFY(", n++, ") +\n");
  }
  numbered("node cost right (", n, ")\n");
  numbered(" = transition cost up to and including right diphone (", n + 1, ")\n");
}

// Checks once that the voice holds the tables its parameters call for. Returns 0 if so, and
// otherwise an error.
TAMR_ERROR tts_kx_uselect_CheckSearchNeeds(const UselVoice *v) {
  if (v == nullptr) return KX_USEL_ERR_NO_VOICE;
  const TAMR_S32 *vb = v->VBPARAM;
  const auto has = [v](int type) { return v->as8PreselTypeMap[type] >= 0; };
  if (v->as8TransIdMap[USEL_TRANS_CEPSTRUM] >= 0) {
    bool books;
    if (vb[26] == 2) {
      // The 256 book needs two tables because left halves read table 1; the 128 book is read at
      // table 0 only.
      books = vb[31] != 0 ? v->CodeBook256 != nullptr && v->u32CodeBookTables >= 2 : v->CodeBook128 != nullptr;
    } else {
      // The six-code mode reads tables 0 to 2 of whichever book is present.
      books = (v->CodeBook128 != nullptr || v->CodeBook256 != nullptr) && v->u32CodeBookTables >= 3;
    }
    if (!books) return KX_USEL_ERR_NOT_SUPPORTED;
  }
  const bool syllables = v->Part.pSylc != nullptr;
  // Modes 2 and 3 of vb[14] need preselection types 10 and 11 and the syllable data; mode 3 needs
  // type 14 as well.
  if ((vb[14] == 2 || vb[14] == 3) && (!has(10) || !has(11) || (vb[14] == 3 && !has(14)) || !syllables))
    return KX_USEL_ERR_NOT_SUPPORTED;
  if (vb[15] == 1 && (!syllables || v->pCtx == nullptr || v->u32CtxCount == 0)) return KX_USEL_ERR_NOT_SUPPORTED;
  if (vb[15] == 2 && (!syllables || !has(10))) return KX_USEL_ERR_NOT_SUPPORTED;
  return 0;
}
