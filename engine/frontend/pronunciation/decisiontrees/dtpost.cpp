// The n-best post-processor of the decision-tree search: pseudo-phonemes
// expanded into phoneme strings, repeats and duplicates dropped, scores
// rescaled and the list cut by variant pruning; and the log-addition of
// costs that variant pruning sums with.
#include "frontend/pronunciation/decisiontrees/dt_local.h"
#include "platform/cstdlib.h"
#include "platform/errcodes.h"

// Entry d: -50 ln(1 + e^(-d/50)), rounded.
const int8_t sc_logAddTable[255] = {
    -35, -34, -34, -33, -33, -32, -32, -31, -31, -30, -30, -29, -29, -29, -28, -28,
    -27, -27, -26, -26, -26, -25, -25, -24, -24, -24, -23, -23, -23, -22, -22, -22,
    -21, -21, -20, -20, -20, -20, -19, -19, -19, -18, -18, -18, -17, -17, -17, -16,
    -16, -16, -16, -15, -15, -15, -15, -14, -14, -14, -14, -13, -13, -13, -13, -12,
    -12, -12, -12, -12, -11, -11, -11, -11, -11, -10, -10, -10, -10, -10, -10, -9,
    -9, -9, -9, -9, -9, -8, -8, -8, -8, -8, -8, -8, -7, -7, -7, -7,
    -7, -7, -7, -6, -6, -6, -6, -6, -6, -6, -6, -6, -5, -5, -5, -5,
    -5, -5, -5, -5, -5, -5, -5, -4, -4, -4, -4, -4, -4, -4, -4, -4,
    -4, -4, -4, -4, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3, -3,
    -3, -3, -3, -3, -3, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2,
    -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -2, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Costs are -50 ln p, so the smaller cost is the likelier one, and the sum lies at or below it by
// a table correction that depends only on the distance. Two costs of 100 give 100 - 35 = 65; from
// a distance of 254 on, the last entry, 0, leaves the smaller cost unchanged.
TAMR_S32 tts_kx_addExpScore(TAMR_S32 a, TAMR_S32 b) {
  const TAMR_S32 d = (int16_t)(a - b);
  if (d >= 0) return b + sc_logAddTable[d < 254 ? d : 254];
  return a + sc_logAddTable[-d < 254 ? -d : 254];
}

namespace {

// Raising firstVariant makes the next dtp_loc_KeepVariant overwrite the other two fields before
// reading them, so each list starts its own sum.
void dtp_loc_InitVariantPruning(DTPostProcessor *p) {
  p->accumulated = 0;
  p->previousScore = 0xFFFF;
  p->firstVariant = 1;
}

// Variants are kept while their summed probability stays below the mass
// the threshold stands for, then only while each lies within the step
// above the one before.
bool dtp_loc_KeepVariant(DTPostProcessor *p, TAMR_U32 score) {
  // The first variant only seeds the sum and is kept whatever the threshold, so pruning alone
  // cannot empty a list.
  if (p->firstVariant) {
    p->firstVariant = 0;
    p->accumulated = (TAMR_S32)score;
    p->previousScore = (TAMR_U16)score;
    return true;
  }
  // The candidate's own probability is added before the test. Costs of 100 and 100 make 65: with a
  // threshold of 60 the second is kept outright, with 70 it must pass the step test.
  p->accumulated = tts_kx_addExpScore((TAMR_S32)score, p->accumulated);
  // A larger cost means a smaller probability, so "above the threshold" means the mass is not yet
  // reached. The step comparison is strict: a score exactly variantStep above its predecessor
  // fails it.
  const bool keep = p->accumulated > p->variantThreshold ||
                    (TAMR_S32)score < (TAMR_S32)p->previousScore + (TAMR_S32)p->variantStep;
  p->previousScore = (TAMR_U16)score;
  return keep;
}

// The factor counts in thousandths and the division truncates, so the addend steers the rounding:
// factor 1500 and addend 500 turn 101 into 152000 / 1000 = 152.
TAMR_U32 dtp_loc_RescaleScore(const DTPostProcessor *p, TAMR_U32 score) {
  return (score * p->rescaleFactor + p->rescaleAddend) / 1000;
}

// The phoneme offsets of a hypothesis into the scratch buffer; returns how
// many (negative: an allocation failure's code).
int64_t dtp_loc_GetPhonemeSeq(DTPostProcessor *p, uint8_t *record) {
  const TAMR_U32 n = tts_kx_dt_HypoCount(record);
  const TAMR_U16 *pps = tts_kx_dt_HypoPP(record);
  uint64_t total = 0;
  // Each entry starts with its phoneme count, so this sum is an upper bound; dropping repeats
  // below can only shorten the result.
  for (TAMR_U32 k = 0; k < n; ++k) total += p->pseudoPhonemes.data[pps[k]];
  if (total > p->scratchCapacity) {
    int code = KX_OOC_OK;
    void *grown = tts_kx_OOCAllocator_Realloc(p->allocator, p->scratch, (size_t)total, &code);
    // Negated so that the code shares the return value with the count; CreateNBest turns the sign
    // back.
    if (grown == nullptr) return -dt_loc_AllocCode(code);
    p->scratch = static_cast<uint8_t *>(grown);
    p->scratchCapacity = total;
  }
  int64_t used = 0;
  for (TAMR_U32 k = 0; k < n; ++k) {
    const uint8_t *entry = p->pseudoPhonemes.data + pps[k];
    for (uint8_t j = 0; j < entry[0]; ++j) {
      const uint8_t phoneme = entry[1 + j];
      // The comparison is with the last phoneme kept, so repeats also collapse across the border
      // of two pseudo-phonemes: offsets 5 7 and 7 9 give 5 7 9. The used > 0 test guards the read
      // before the first phoneme.
      if (!p->keepRepeated && used > 0 && p->scratch[used - 1] == phoneme) continue;
      p->scratch[used++] = phoneme;
    }
  }
  return used;
}

// The phoneme strings of the scratch offsets joined, in one allocation.
char *dtp_loc_GetTransFromPhnId(DTPostProcessor *p, int64_t n, int *code) {
  uint64_t length = 0;
  for (int64_t k = 0; k < n; ++k)
    length += tts_kx_cstdlib_strlen(reinterpret_cast<const char *>(p->phonemes.data + p->scratch[k]));
  // The extra byte holds the NUL, which the copies below leave out. The caller owns the string and
  // must free it or store it in p->strings.
  char *s = static_cast<char *>(tts_kx_OOCAllocator_Malloc(p->allocator, (size_t)length + 1, code));
  if (s == nullptr) return nullptr;
  char *at = s;
  for (int64_t k = 0; k < n; ++k) {
    const char *phoneme = reinterpret_cast<const char *>(p->phonemes.data + p->scratch[k]);
    const size_t len = tts_kx_cstdlib_strlen(phoneme);
    tts_kx_cstdlib_memcpy(at, phoneme, len);
    at += len;
  }
  *at = 0;
  return s;
}

// Compares the joined text, not the phoneme offsets, so different phoneme sequences that spell the
// same string count as duplicates.
bool dtp_loc_IsDoubleTranscription(const DTPostProcessor *p, const char *s) {
  for (uint64_t k = 0; k < p->count; ++k)
    if (tts_kx_cstdlib_strcmp(p->strings[k], s) == 0) return true;
  return false;
}

}  // namespace

const OOCClass tts_kx___DTPostProcessor = {sizeof(DTPostProcessor), tts_kx_GetObjectClass,
                                           tts_kx_DTPostProcessor_Des};
const OOCClass *tts_kx_GetDTPostProcessorClass(void) { return &tts_kx___DTPostProcessor; }

// The object comes from alloc, its later strings, scores and scratch from workAlloc. The two views
// are copied but still point into the tree's buffer, which must outlive the object. Fields not set
// here, such as strings and scratch, must arrive zeroed from dt_loc_New, as the first Clear
// already reads them.
int tts_kx_PNEW_DTPostProcessor_Con(OOCAllocator *alloc, OOCAllocator *workAlloc, DTTree *tree,
                                    DTPostProcessor **post) {
  int code = dt_loc_New(alloc, post);
  if (code != KX_OOC_OK) return code;
  DTPostProcessor *p = *post;
  p->object.cls = &tts_kx___DTPostProcessor;
  p->allocator = workAlloc;
  p->pseudoPhonemes = tree->pseudoPhonemes;
  p->phonemes = tree->phonemes;
  p->keepRepeated = tts_kx_DTTree_Param(tree, KX_DT_DEF_KEEP_REPEATED);
  p->keepDuplicates = tts_kx_DTTree_Param(tree, KX_DT_DEF_KEEP_DUPLICATES);
  p->rescaleFactor = tts_kx_DTTree_Param(tree, KX_DT_DEF_RESCALE_FACTOR);
  p->rescaleAddend = tts_kx_DTTree_Param(tree, KX_DT_DEF_RESCALE_ADDEND);
  p->variantThreshold = (TAMR_S32)tts_kx_DTTree_Param(tree, KX_DT_DEF_VARIANT_THRESHOLD);
  p->variantStep = tts_kx_DTTree_Param(tree, KX_DT_DEF_VARIANT_STEP);
  dtp_loc_InitVariantPruning(p);
  return KX_OOC_OK;
}

int tts_kx_DTPostProcessor_Des(void *object) {
  auto *p = static_cast<DTPostProcessor *>(object);
  tts_kx_DTPostProcessor_Clear(p);
  // Clear keeps the scratch buffer for reuse by the next word, so it is released here, before the
  // base destructor runs.
  tts_kx_OOCAllocator_Free(p->allocator, p->scratch);
  p->scratch = nullptr;
  p->scratchCapacity = 0;
  return tts_kx_Object_Des(object);
}

void tts_kx_DTPostProcessor_Clear(DTPostProcessor *p) {
  if (p->strings != nullptr)
    for (uint64_t k = 0; k < p->count; ++k) tts_kx_OOCAllocator_Free(p->allocator, p->strings[k]);
  tts_kx_OOCAllocator_Free(p->allocator, p->strings);
  tts_kx_OOCAllocator_Free(p->allocator, p->scores);
  // Nulling the pointers and the count lets Clear run again, as CreateNBest and the destructor
  // both do, without freeing twice.
  p->strings = nullptr;
  p->scores = nullptr;
  p->count = 0;
  dtp_loc_InitVariantPruning(p);
}

// Strings of the previous list become invalid here. After an error the entries stored so far stay
// owned by the object until the next Clear.
int tts_kx_DTPostProcessor_CreateNBest(DTPostProcessor *p, const DTHypothesisList *hypotheses, uint64_t maximum) {
  tts_kx_DTPostProcessor_Clear(p);
  const TAMR_U32 available = tts_kx_DTHypothesisList_Count(hypotheses);
  const uint64_t wanted = maximum < available ? maximum : available;
  if (wanted == 0) return KX_OOC_OK;
  int code = KX_OOC_OK;
  p->strings = static_cast<char **>(tts_kx_OOCAllocator_Calloc(p->allocator, (size_t)wanted, sizeof(char *), &code));
  if (p->strings == nullptr) return dt_loc_AllocCode(code);
  p->scores = static_cast<TAMR_U32 *>(tts_kx_OOCAllocator_Calloc(p->allocator, (size_t)wanted, sizeof(TAMR_U32), &code));
  if (p->scores == nullptr) return dt_loc_AllocCode(code);
  // Empty and duplicate hypotheses use no slot, so the loop may look at more than `wanted` of them
  // to fill the list.
  for (TAMR_U32 h = 0; h < available && p->count < wanted; ++h) {
    uint8_t *record = tts_kx_DTHypothesisPool_Record(hypotheses->pool, tts_kx_DTHypothesisList_Id(hypotheses, h));
    const TAMR_U16 score = tts_kx_dt_HypoScore(record);
    // The list is sorted best first and this is the highest 16-bit score, so nothing usable can
    // follow.
    if (score == KX_DT_SCORE_DROPPED) break;
    const int64_t n = dtp_loc_GetPhonemeSeq(p, record);
    if (n < 0) return (int)-n;
    if (n == 0) continue;
    char *s = dtp_loc_GetTransFromPhnId(p, n, &code);
    if (s == nullptr) return dt_loc_AllocCode(code);
    // Tested before pruning, so a duplicate neither adds to the summed probability nor moves the
    // previous score.
    if (!p->keepDuplicates && dtp_loc_IsDoubleTranscription(p, s)) {
      tts_kx_OOCAllocator_Free(p->allocator, s);
      continue;
    }
    const TAMR_U32 rescaled = dtp_loc_RescaleScore(p, score);
    // A threshold of 0 turns variant pruning off. Otherwise the first rejected variant ends the
    // list, and worse ones are not tried.
    if (p->variantThreshold != 0 && !dtp_loc_KeepVariant(p, rescaled)) {
      tts_kx_OOCAllocator_Free(p->allocator, s);
      break;
    }
    // Ownership passes to the list; Clear frees just the first `count` strings, so the count must
    // rise with each one stored.
    p->strings[p->count] = s;
    p->scores[p->count] = rescaled;
    ++p->count;
  }
  return KX_OOC_OK;
}

// The length excludes the NUL; an index past the list gives 0.
uint64_t tts_kx_DTPostProcessor_GetTranscriptionSize(const DTPostProcessor *p, uint64_t index) {
  return index < p->count ? tts_kx_cstdlib_strlen(p->strings[index]) : 0;
}

void tts_kx_DTPostProcessor_SetPhonemeSep(DTPostProcessor *, const char *) {}
