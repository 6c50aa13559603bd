// The unit search of unit selection: the target of each half-phone built
// from its feature record, the candidate pre-search over the voice's unit
// blocks, the preselection distances and transition costs, the dynamic
// programme over the half-phones of a phrase, and the target pitch of the
// chosen units. The component (uselect.cpp) owns one UselSearch and keeps
// its settings current; tests drive the pieces directly.
#ifndef KX_BACKEND_UNITSELECTION_USELECT_SEARCH_H
#define KX_BACKEND_UNITSELECTION_USELECT_SEARCH_H

#include <stddef.h>
#include <stdint.h>

#include "backend/unitselection/featvector.h"
#include "backend/unitselection/uselstreams.h"
#include "backend/unitselection/uselvoice.h"
#include "kx_tts.h"
#include "platform/log.h"

// Public messages of the search.
enum : TAMR_U32 {
  KX_USEL_MSG_NO_CANDIDATE = 19009,  // "phoneme", the phone byte
  KX_USEL_MSG_BAD_FORCED = 19028,    // "ID", the forced global id
};

constexpr TAMR_U32 USEL_COST_NONE = 0xFFFFFFFFu;      // no limit; a unit that can never be kept
constexpr TAMR_U32 USEL_COST_NO_JOIN = 4000000000u;   // no predecessor could join
constexpr TAMR_U32 USEL_SYL_EXTRAS = 20;              // places kept for syllable extras
constexpr uint8_t USEL_LEVEL_EMPTY = 255;
constexpr uint8_t USEL_LEVEL_CARRIED = 4;
constexpr uint8_t USEL_NO_SLOT = 255;
constexpr uint8_t USEL_NO_PITCH = 255;  // group pitch and own pitch byte: none
constexpr TAMR_U32 USEL_MAX_CANDIDATES = 255;
constexpr TAMR_U32 USEL_MAX_PHONEMES = 16383;  // the half-phone count is a signed 16-bit value
constexpr TAMR_S32 USEL_SYL_DIST_RESET = 100000;

// Pass types of candidate collection.
enum : TAMR_U32 { USEL_PASS_NORMAL = 0, USEL_PASS_APPEND = 1, USEL_PASS_CARRY = 2 };

// ---------------------------------------------------------------------------
// The target of the half-phone being searched.

// The phone byte, 'l' or 'r', a 0 byte, then one value per preselection
// feature in ordinal order.
struct UsTarget {
  uint8_t u8Phone;
  char cHalf;
  uint8_t u8Zero;
  uint8_t au8Values[USEL_MAX_PRESEL];
};

// The target's entry of one preselection feature.
struct UsFeatEntry {
  TAMR_S32 s32Weight;  // ×1000 for the pitch feature, ×10 for the duration feature
  const UselFuzzyTable *pFuzzy;  // null: the mismatch rule
  uint8_t u8Skip;
};

// A feature that adds to the target cost of the half-phone being searched
// (in ordinal order): where it reads a unit's row, the bits of the byte its
// distance depends on ((byte >> shift) & mask), and where its remembered
// costs start (USEL_MEMO_NONE: not remembered). The pre-searches read the
// same few values of a feature for many candidates, so each cost is
// computed once per half-phone; a cell holds USEL_MEMO_EMPTY until then (a
// cost of that value is computed afresh each time).
constexpr unsigned USEL_MEMO_CELLS = 2048;
constexpr TAMR_U16 USEL_MEMO_NONE = 0xFFFF;
constexpr TAMR_U32 USEL_MEMO_EMPTY = 0xFFFFFFFFu;
struct UsActiveFeat {
  uint8_t u8Ordinal;
  uint8_t u8Column;
  uint8_t u8Shift;
  uint8_t u8Mask;
  TAMR_U16 u16Memo;
};

struct UsTargetContext {
  const UselNoReuseRecord *pNoReuse;    // the half-phone's, or null
  const UselProsodyBiasRecord *pBias;   // the half-phone's, or null
  TAMR_S32 s32Forced;                   // global id (bit 31: preferred), -1 none
  uint8_t u8RefPhone;                   // back-off reference phone, 0 none
  uint8_t u8LeftCtx, u8RightCtx;        // triphone-cache context phones, 0 none
  const UselCtxMatrix *apCtx[4];        // L, R, LL, RR of the phone and half; null absent
  uint8_t u8Voiced;
  uint8_t u8PitchLimit;
  TAMR_U32 u32PitchSpread2;  // squared, 1 for a spread of 0
  TAMR_U32 u32DurSpread2;
  uint8_t au8SylKey[5];      // syllable chunk: key bytes
  uint8_t au8SylPhones[4];   // and phone indexes
  bool sylKey;               // a key byte is not 0
  TAMR_S32 s32BestSylDist;
  // Where the target stands.
  TAMR_U32 u32HalfPhone;
  TAMR_U32 u32Half;        // USEL_HALF_LEFT or USEL_HALF_RIGHT
  uint8_t u8PhoneIndex;
  uint8_t u8Pause;         // phone index of "#"
  bool syllableBoundary;   // a vowel whose syllable began after the previous vowel
};

// One candidate of a column.
struct UsDpNode {
  TAMR_U32 u32PathCost;
  TAMR_U32 u32TransCost;
  TAMR_S32 s32Successor;       // local unit of the same part, -1 none
  const uint8_t *pXtnu;        // {u32 k, k ascending u32 units} of the unit, or null
  TAMR_S32 as32TransW[USEL_TRANS_SLOTS];  // the target's weights of this half, by slot
  TAMR_S32 s32Unit;            // local index in its part
  TAMR_U32 u32Part;            // index in the voice list
  TAMR_S16 as16Thresholds[4];  // syllable pitch-transition thresholds
  uint8_t u8Level;
  uint8_t u8PitchStart, u8PitchEnd;
  uint8_t u8ShiftEnd, u8ShiftStart;    // join shifts (VBPARAM[22])
  uint8_t u8NoJoinEnd, u8NoJoinStart;  // join-forbidding flags (VBPARAM[49])
  uint8_t au8StartCodes[6], au8EndCodes[6];
  uint8_t u8Phone, u8PhoneIndex, u8Half, u8Voiced, u8SylFinal;
  uint8_t u8OwnPitch, u8GroupPitch;
  uint8_t u8HistoEnd, u8HistoStart;
  TAMR_U16 u16HistoCount;
  uint8_t u8Energy, u8Grad;
  uint8_t u8SylExtra, u8SylMatch, u8SylLink;
  uint8_t u8Best;  // slot of the best predecessor
};

// The previous column in path-cost order, as compact entries for the join
// loop of a voice whose joins add at most the adjacency and the one-code
// cepstral term (tts_kx_uselect_JoinsCompact): the loop reads one entry per
// predecessor it visits instead of a whole column node.
constexpr uint64_t USEL_JOIN_NO_SUCCESSOR = ~0ull;
struct UsJoinEntry {
  uint64_t u64Successor;   // part << 32 | successor unit; USEL_JOIN_NO_SUCCESSOR for none
  const uint8_t *pXtnu;    // extra successors, or null
  TAMR_U32 u32Path;
  TAMR_U32 u32Adjacency;   // the predecessor's weight of the adjacency term
  TAMR_U32 u32CepWeight;   // and of the cepstral term
  TAMR_S32 s32CodeRow;     // codebook index of the end code (dim × code), -1 outside the book
  TAMR_U32 u32Part;
  uint8_t u8Slot;
  uint8_t u8ShiftEnd;      // 0 unless the voice shifts joins
  uint8_t u8NoJoinEnd;
  uint8_t u8SafeEnd;       // with two 256-code tables: the predecessor's phone is safe (a left half's join reads no code)
};
struct UsJoinColumn {
  TAMR_U32 u32Count;
  UsJoinEntry aEntries[USEL_MAX_CANDIDATES];
};

// One node of the ranked candidate list.
struct UsRanked {
  TAMR_S32 s32Unit;
  TAMR_U32 u32Part;
  TAMR_U32 u32Cost;
  uint8_t u8Level;
  uint8_t u8SylMatch;
  uint8_t u8SylExtra;
  uint8_t u8Pitch;
  TAMR_S32 s32SylDist;
  TAMR_U32 u32Order;  // the flat search's insertion count: of two equal costs the earlier ranks first
};

// ---------------------------------------------------------------------------
// The search state of one component instance.

struct UselSearch {
  KxHeap *heap;
  KxLog *log;
  const UselVoiceList *voices;  // the voice list of the instance (base voice first)

  // Settings, kept current by the component.
  TAMR_U32 u32N;               // candidates kept per half-phone, 1..255
  bool useTriCache;
  TAMR_U32 u32NoReuseWeight;   // the parameter × 100
  TAMR_U32 u32DurBiasWeight;
  TAMR_U32 u32PitchBiasWeight;
  uint8_t u8P95Dur, u8P95Pitch;
  const uint8_t *pu8Mask;      // one byte per base unit (0xFF: never a candidate), or null

  // The input: a record per position, optional records per half-phone.
  const FeatVectorRecord *pRecords;
  TAMR_S32 s32Phonemes;
  const TAMR_S32 *ps32Frozen;  // u32FrozenCount entries, or null
  TAMR_U32 u32FrozenCount;
  const UselProsodyBiasRecord *pBias;  // 2 × phonemes, or null
  const UselNoReuseRecord *pNoReuse;   // 2 × phonemes, or null

  // Results per half-phone (2 × phonemes): global id, pitch at start and end.
  TAMR_S32 *ps32Ids;
  TAMR_U16 *pu16Pitch;

  // Search memory, sized for u32MemN candidates.
  TAMR_U32 u32MemN;
  UsDpNode *apColumn[3];
  TAMR_U32 au32Count[3];
  TAMR_U32 prev, cur, next;  // which column is which
  UsRanked *pRanked;         // u32MemN + 1 nodes
  TAMR_U32 u32Ranked;
  TAMR_U32 u32RankedOrder;   // nodes the flat search has inserted
  TAMR_U32 u32RankedHead;    // the cheapest cost in the flat search's list
  // The flat search's heap: per place the key (cost << 32 | insertion
  // count) and the pool slot of its node; sorted into pRanked at the end.
  uint64_t au64RankKeys[USEL_MAX_CANDIDATES + 1];
  uint8_t au8RankSlots[USEL_MAX_CANDIDATES + 1];
  UsRanked aRankPool[USEL_MAX_CANDIDATES + 1];
  UsRanked aExtras[USEL_SYL_EXTRAS];
  TAMR_U32 u32Extras;
  uint8_t au8PrevOrder[USEL_MAX_CANDIDATES];  // slots of the previous column by path cost
  UsJoinColumn join;                          // the previous column for the compact join loop
  TAMR_U32 *pu32Successors;  // sorted successors of the current column, u32MemN entries
  TAMR_U32 u32Successors;
  // DP tables: per half-phone and slot a global id, the best predecessor
  // slot and the pitch bytes at start and end.
  TAMR_U32 u32DpHalfPhones;
  TAMR_S32 *ps32DpIds;
  uint8_t *pu8DpSlots;
  uint8_t *pu8DpPitch;

  // The half-phone being searched.
  UsTarget target;
  UsFeatEntry aFeat[USEL_MAX_PRESEL];
  UsTargetContext ctx;
  TAMR_U32 u32TargetStamp;  // new with every half-phone; 0 before the first
  UsActiveFeat aActive[USEL_MAX_PRESEL];  // valid once the stamp is not 0
  TAMR_U32 u32Active;
  TAMR_U32 u32MemoCells;                  // cells of au32Memo in use
  bool activeMemo;                        // every active feature is remembered
  TAMR_U32 u32ActiveEnd;                  // one past the last row column an active feature reads
  mutable TAMR_U32 au32Memo[USEL_MEMO_CELLS];
  TAMR_U32 u32Beam;     // beam limit of the current pre-search
  TAMR_U32 u32Accept;   // acceptance limit of the cascading pre-search
  TAMR_U32 u32Capacity; // of the ranked list in the current pre-search
  bool keyStrict;       // the syllable-key rule of the flat search is strict
};

// Empties the state (no memory) for a voice list.
void tts_kx_uselect_SearchInit(UselSearch *s, KxHeap *heap, KxLog *log, const UselVoiceList *voices);
// Columns and ranked list for n candidates (the old ones freed first);
// the DP tables go too. KX_USEL_ERR_NO_MEMORY after message 19000.
TAMR_ERROR tts_kx_uselect_SearchAlloc(UselSearch *s, TAMR_U32 n);
// Everything the search allocated.
void tts_kx_uselect_SearchFree(UselSearch *s);
// Grows the DP tables to hold `halfPhones` (in steps of 64, never shrunk;
// growing marks every entry empty); 0 frees them.
TAMR_ERROR tts_kx_uselect_ResetUnitSelector(UselSearch *s, TAMR_U32 halfPhones);

// ---------------------------------------------------------------------------
// The dynamic programme (uselect_dp.cpp).

// Searches phrase `first`..`last` (positions) of the input up to one
// position past its end and fills the result arrays; a phrase after the
// first continues where the previous one stopped.
TAMR_ERROR tts_kx_uselect_ProcessUnitSelector(UselSearch *s, TAMR_S32 first, TAMR_S32 last);
// The fixed units of an input of two pauses.
TAMR_ERROR tts_kx_uselect_FixedPauseUnits(UselSearch *s);
// Target and candidates of half-phone e into a column (pass types above).
TAMR_ERROR tts_kx_uselect_SelectNextCandidate(UselSearch *s, bool cascade, TAMR_U32 pass, TAMR_U32 e);
// The target, its feature entries and context from the record of e's position.
void tts_kx_uselect_ExtractFeatFromMsg(UselSearch *s, TAMR_U32 e);
// The ranked candidates into the next column (pass 0, 2) or after the
// current one (pass 1).
void tts_kx_uselect_CopyResultsToDpNode(UselSearch *s, TAMR_U32 pass, TAMR_U32 e);
// Scores the current column against the previous one.
void tts_kx_uselect_SelectBestPredecessor(UselSearch *s);
// Path cost order, unsigned: -1, 0, 1.
int tts_kx_US_comp(const void *a, const void *b);
// Phones of `Alphabet` in a phoneme text, skipping "[...]" and toggling
// the skipping at each "\"; at least 2 for a text of 2 bytes or more.
TAMR_U32 tts_kx_uselect_CountPhonemes(const UselVoice *voice, const char *text, TAMR_U32 length);

// ---------------------------------------------------------------------------
// Pre-search (uselect_presearch.cpp).

// The ranked list for the current target; returns its length.
TAMR_U32 tts_kx_uselect_FlatSearch(UselSearch *s);
TAMR_U32 tts_kx_uselect_CascadingFlatSearch(UselSearch *s, TAMR_U32 pass);
// Units of the triphone-cache entry of `phone` between the context phones
// (0: none) for a half, with the back-off of the key; null and 0 without one.
const uint8_t *tts_kx_uselect_GetOffsetAndCountInCache3Table(const UselVoice *voice, const UselVoicePart *part,
                                                             uint8_t phone, TAMR_U32 half, uint8_t left,
                                                             uint8_t right, TAMR_U32 *count);
// Units of the base voice's block (phone, context, half) of a voice with
// context-indexed blocks.
bool tts_kx_presearch_GetIdRange(const UselSearch *s, uint8_t context, TAMR_U32 *first, TAMR_U32 *count);
// Target cost of a unit for the cascading search (USEL_COST_NONE for an
// excluded unit), stopping at the acceptance limit.
TAMR_U32 tts_kx_presearch_CalculateUnitCost(UselSearch *s, TAMR_U32 part, TAMR_S32 unit, uint8_t *pitch);
// Whether the cascading search carries units over from the neighbouring
// column, and the unit a column entry carries (-1 none).
bool tts_kx_presearch_IsCarryingRequired(const UselSearch *s, TAMR_U32 pass);
TAMR_S32 tts_kx_presearch_GetCarryCandidate(const UselSearch *s, const UsDpNode *entry, TAMR_U32 pass);
// Whether a unit is never a candidate.
bool tts_kx_uselect_Excluded(const UselSearch *s, TAMR_U32 part, TAMR_U32 unit);

// ---------------------------------------------------------------------------
// Distances and transition costs (uselect_dist.cpp).

typedef TAMR_U32 (*UselDistFn)(const UselSearch *s, uint8_t a, uint8_t b, const UselPreselFeat *feat,
                               const UsFeatEntry *entry);
TAMR_U32 dist_LPHONEME_DATACOST(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_RPHONEME_DATACOST(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_LLPHONEME_DATACOST(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_RRPHONEME_DATACOST(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_PITCH_CART(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_DUR_CART(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_UNITBIAS(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_COMMON_2(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_COMMON_3(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_COMMON_4(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_COMMON_8(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *, const UsFeatEntry *);
TAMR_U32 dist_COMMON_EMULATEBUG203_2(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *,
                                     const UsFeatEntry *);
TAMR_U32 dist_COMMON_EMULATEBUG203_3(const UselSearch *, uint8_t, uint8_t, const UselPreselFeat *,
                                     const UsFeatEntry *);
// The function of a distance kind (null for none).
UselDistFn tts_kx_uselect_DistFunction(UselDistKind kind);
// The summed distances of a unit's feature row against the target, in
// ordinal order, stopping once the sum reaches `limit`; features with the
// skip flag are left out. Once a target is extracted the features are
// summed heaviest first, so a sum stopped at the limit is some value at or
// above it: callers only compare it with the limit.
TAMR_U32 tts_kx_uselect_TargetCost(const UselSearch *s, const uint8_t *row, TAMR_U32 rowSize, TAMR_U32 limit);

// The distance of feature o of the target from a unit's byte b.
TAMR_U32 tts_kx_uselect_FeatureCost(const UselSearch *s, TAMR_U32 o, uint8_t b);
// Whether tts_kx_uselect_MemoTargetCost serves rows of `rowSize` bytes for
// the current target: every active feature remembered, every column it
// reads in the row.
inline bool tts_kx_uselect_MemoCostServes(const UselSearch *s, TAMR_U32 rowSize) {
  return s->u32TargetStamp != 0 && s->activeMemo && s->u32ActiveEnd <= rowSize;
}
// tts_kx_uselect_TargetCost where tts_kx_uselect_MemoCostServes holds (inline:
// the pre-search runs it for every unit it scores). The features' costs are
// not negative: a 64-bit sum saturated at the end, and compared with the
// limit on the way, gives what saturating each step gives.
inline TAMR_U32 tts_kx_uselect_MemoTargetCost(const UselSearch *s, const uint8_t *row, TAMR_U32 limit) {
  const UsActiveFeat *active = s->aActive;
  const TAMR_U32 n = s->u32Active;
  TAMR_U32 *memo = s->au32Memo;
  uint64_t total = 0;
  for (TAMR_U32 k = 0; k < n; ++k) {
    const UsActiveFeat &a = active[k];
    const uint8_t b = row[a.u8Column];
    TAMR_U32 *m = &memo[a.u16Memo + (((TAMR_U32)b >> a.u8Shift) & a.u8Mask)];
    TAMR_U32 d = *m;
    if (__builtin_expect(d == USEL_MEMO_EMPTY, 0)) *m = d = tts_kx_uselect_FeatureCost(s, a.u8Ordinal, b);
    total += d;
    if (total >= limit) break;
  }
  return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)total;
}

// 1 when `unit` is in an extra-successor list {count, ascending units}.
int tts_kx_uselect_IsNextUnit(const uint8_t *list, TAMR_U32 unit);
// A nibble of a code byte ('M': the high one) quantised by kind ('U':
// energy; other: signed gradient).
TAMR_S32 tts_kx_uselect_extractQuantization(uint8_t code, char selector, char kind);
// The smallest path-plus-transition cost of current candidate `o` over
// the previous column; its best predecessor's slot goes to o->u8Best.
TAMR_U32 tts_kx_uselect_CalculateCost(const UselSearch *s, UsDpNode *o, bool pauseJunction, bool safeJunction,
                                      bool strict);
// The same, visiting the previous column in `order` (its slots by path
// cost, equal costs by slot) and stopping at the first path dearer than the
// best join; null, or a voice for which the order does not hold, visits the
// slots in turn.
TAMR_U32 tts_kx_uselect_CalculateCostInOrder(const UselSearch *s, UsDpNode *o, bool pauseJunction,
                                             bool safeJunction, bool strict, const uint8_t *order);
// Whether the voice's joins add at most the adjacency (shifted, with extra
// successors and join-forbidding flags) and the cepstral term of record
// mode 2: the compact join loop then gives what the path-cost order gives.
bool tts_kx_uselect_JoinsCompact(const UselVoice *v);
// The previous column of the search, visited in `order` (its slots by path
// cost, equal costs by slot), into `out`.
void tts_kx_uselect_JoinColumnBuild(const UselSearch *s, const uint8_t *order, UsJoinColumn *out);
// tts_kx_uselect_CalculateCostInOrder for a voice whose joins are compact,
// over a column built by tts_kx_uselect_JoinColumnBuild (no pause or safe
// junction): the same cost and best predecessor.
TAMR_U32 tts_kx_uselect_CalculateCostCompact(const UselSearch *s, const UsJoinColumn *column, UsDpNode *o,
                                             bool strict);
// Whether no term of a join can lower the path cost before it, and the
// columns are not kept sorted: the path-cost order then finds the same join.
bool tts_kx_uselect_CostOrderHolds(const UselVoice *v);
// The header of a transition-cost trace into `buffer` (`size` bytes, cut).
void tts_kx_logTransFormatHeader(const UselVoice *voice, char *buffer, size_t size);
// The voice's search needs: codebooks for the cepstral term, the features
// and tables of the pre-filter modes 2 and 3 and of the syllable rules.
// KX_USEL_ERR_NOT_SUPPORTED when one is missing.
TAMR_ERROR tts_kx_uselect_CheckSearchNeeds(const UselVoice *voice);

// The 95th percentile (element n × 95 / 100 in sorted order) of a feature's
// bytes over the units of every part: of the first type-6 feature over the
// units that are not pauses, or of the type-5 feature over the units of
// voiced phones. KX_USEL_ERR_INVALID_ARG (and 0) without the feature or any
// such unit (uselect.cpp).
TAMR_ERROR tts_kx_uselect_P95(const UselVoiceList *voices, int type, uint8_t *out);

// ---------------------------------------------------------------------------
// Target pitch (uselect_pitch.cpp).

extern const TAMR_U16 ScaledLogToHz[256];
// A pitch byte as a table index: 0 (no pitch) up to 90, then 3 × (b - 90),
// bytes above 175 counting as 175.
TAMR_U32 tts_kx_uselect_PitchIndex(TAMR_U32 pitchByte);
// The unit's own pitch at start and end in hertz (0 for no pitch).
TAMR_ERROR tts_kx_get_f0(const UselSearch *s, TAMR_U32 globalId, TAMR_U32 *startHz, TAMR_U32 *endHz);
// Smooths n (start, end) pairs in place with slope weight a.
TAMR_ERROR tts_kx_smooth_f0(KxHeap *heap, TAMR_S32 *values, TAMR_U32 n, TAMR_S32 a);
// The two factors of every half-phone of positions first..last into
// `factors` (4 per position), from the result arrays.
TAMR_ERROR tts_kx_uselect_PitchFactors(UselSearch *s, TAMR_S32 first, TAMR_S32 last, TAMR_U16 *factors);

#endif
