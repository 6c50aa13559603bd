// The CRF phrasing method of the phrasing component: the simple phrasing
// rules ("SPDT" files), the A* split of long strong phrases, the CRF
// weak-boundary labeller with its observation lines and the deterministic
// punctuation phrasing with its style table. All lengths are counted in
// UTF-8 characters of the words' orthography (slot 0 of defStrings; slot 1
// holds the part of speech in the layout the CRF method builds).
#ifndef KX_FRONTEND_PROSODY_CRF_PHRASING_H
#define KX_FRONTEND_PROSODY_CRF_PHRASING_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/prosody/pandp_sentence.h"
#include "frontend/rules/crf.h"

// ---- simple phrasing rules ----

enum SpPredicate : TAMR_U16 {
  SP_PRED_NONE = 0,  // an unknown name: the condition never holds
  SP_PRED_LAST_POS,
  SP_PRED_FIRST_POS,
  SP_PRED_HAS_POS,
  SP_PRED_FIRST_CHARACTER,
  SP_PRED_LAST_CHARACTER,
};

// One condition "offset_predicate(v1|v2...)": the values point into the
// owned valuesText.
struct SpCondition {
  TAMR_U16 predicate;
  TAMR_U16 offset;  // words to the right of the tested word
  char *valuesText;
  char **values;
  TAMR_U16 valueCount;
};
struct SpRule {
  SpCondition *conditions;
  TAMR_U16 conditionCount;
};
// `capacity` rules are allocated; `numAdded` of them were parsed;
// `ruleCount` is how many are consulted (never more than numAdded are).
struct SpRuleSet {
  SpRule *rules;
  TAMR_U16 numAdded;
  TAMR_U16 ruleCount;
  TAMR_U16 capacity;
};

// Error of a rule file or rule line that cannot be read.
constexpr TAMR_ERROR KX_SPRULES_ERR_DATA = tts_kx_err_Make(160, 1, KX_ERR_READ);

// The data broker string of base + "_" + langcode + "_" + fecfg (kind 1,
// with the language); `item` receives the composed base name.
TAMR_ERROR tts_kx_crf_BrokerString(RsrcRecord *rsrc, const char *base, char *item, TAMR_U32 itemSize, char *out,
                                   TAMR_U32 size);
// Loads the "SPDT" file of "sprules_<langcode>_<fecfg>". A missing file
// logs "no sp rules" and returns the open's error with the set empty.
TAMR_ERROR tryLoadingSPRules(KX_HRESOURCE hOwner, RsrcRecord *rsrc, SpRuleSet *set);
// The rules of an open "SPDT" reader standing inside the form: the first
// "DSTR" chunk is read, other chunks are passed over.
TAMR_ERROR tts_kx_spRules_Read(RsrcRecord *rsrc, zmitriff_reader *reader, SpRuleSet *set);
// The rules of one "DSTR" chunk's data (`size` bytes): a header line
// "label: N", then rule lines; comments and blank lines do not count, and
// reading stops at the chunk's end.
TAMR_ERROR tts_kx_spRules_ReadChunk(RsrcRecord *rsrc, const char *data, TAMR_U32 size, SpRuleSet *set);
TAMR_ERROR tts_kx_initPhrasingRuleStruct(RsrcRecord *rsrc, SpRuleSet *set, TAMR_U16 n);
// Parses `line` into the next free rule and counts it as added; a line
// that cannot be read is refused with KX_SPRULES_ERR_DATA.
TAMR_ERROR tts_kx_addPhrasingRule(RsrcRecord *rsrc, SpRuleSet *set, const char *line);
TAMR_ERROR tts_kx_parseOneRule(RsrcRecord *rsrc, SpCondition *conditions, TAMR_U16 count, const char *line);
void tts_kx_releasePhrasingRuleStruct(RsrcRecord *rsrc, SpRuleSet *set);
// 1 when a rule fires at word w.
TAMR_U32 tts_kx_applyRules(RsrcRecord *rsrc, const PandPSentence *sent, TAMR_U32 w, const SpRuleSet *set);

TAMR_U32 tts_kx_last_POS(RsrcRecord *rsrc, const PandPSentence *sent, TAMR_U32 w, char *const *values, TAMR_U16 n);
TAMR_U32 tts_kx_first_POS(RsrcRecord *rsrc, const PandPSentence *sent, TAMR_U32 w, char *const *values, TAMR_U16 n);
TAMR_U32 tts_kx_has_POS(RsrcRecord *rsrc, const PandPSentence *sent, TAMR_U32 w, char *const *values, TAMR_U16 n);
TAMR_U32 tts_kx_first_character(RsrcRecord *rsrc, const PandPSentence *sent, TAMR_U32 w, char *const *values,
                                TAMR_U16 n);
TAMR_U32 tts_kx_last_character(RsrcRecord *rsrc, const PandPSentence *sent, TAMR_U32 w, char *const *values,
                               TAMR_U16 n);

// ---- A* phrase splitting ----

struct SplitState {
  TAMR_S16 parent;  // -1 for the root
  TAMR_S16 score;
  TAMR_U16 word;    // last word covered
  TAMR_U16 index;
  TAMR_U32 decision;  // 0 strong boundary after word, 1 none
  TAMR_U16 phraseLen;
  TAMR_U16 remaining;  // never below 0
};
struct SplitHeap {
  SplitState **slots;
  TAMR_U16 count;
};
struct SplitSpan {
  TAMR_U16 total;  // characters of the span, "comma" words left out
  TAMR_U16 g;      // weak boundaries in the span (at most 8)
};
constexpr TAMR_U16 KX_ASTAR_MAX_WEAK = 8;

// Makes the best-scoring choice of weak boundaries in first..last strong.
TAMR_ERROR tts_kx_astar_search(RsrcRecord *rsrc, PandPSentence *sent, TAMR_U16 first, TAMR_U16 last, SplitSpan span,
                               const SpRuleSet *rules);
// The child of `parent` with `decision` in *child, or null when the parent
// already covers the last word.
SplitState *tts_kx_generateNewState(RsrcRecord *rsrc, const SplitState *parent, SplitState *child,
                                    TAMR_U32 decision, const PandPSentence *sent, TAMR_U16 last, SplitSpan span,
                                    const SpRuleSet *rules);
TAMR_S32 tts_kx_calculateScore(RsrcRecord *rsrc, TAMR_U32 decision, const SplitState *child, TAMR_U32 phraseLen,
                               TAMR_U32 total, TAMR_U32 parentDecision, const SpRuleSet *rules,
                               const PandPSentence *sent);
void tts_kx_heapAdjustDown(SplitState **slots, TAMR_U32 k, TAMR_U32 n);
void tts_kx_heapAdd(SplitHeap *heap, SplitState *state);
SplitState *tts_kx_heapPop(SplitHeap *heap);
TAMR_U32 tts_kx_isTerminateState(const SplitState *state, TAMR_U16 last);
TAMR_U32 tts_kx_ipow(TAMR_U32 base, TAMR_U32 exponent);

// ---- the CRF method ----

enum : TAMR_U32 {
  CRF_STYLE_JOY = 0,
  CRF_STYLE_DID = 1,
  CRF_STYLE_NEU = 2,
  CRF_STYLE_COM = 3,
  CRF_STYLE_ROWS = 4,
  CRF_STYLE_COLUMNS = 10,
};
// Columns of a style row (0: the default applies).
enum : TAMR_U32 {
  CRF_COL_MIN_WEAK_LEN = 0,    // 9
  CRF_COL_FORCE_SPLIT_LEN,     // 20
  CRF_COL_MAX_TAIL_LEN,        // 6
  CRF_COL_MIN_PART_LEN,        // 9
  CRF_COL_MIN_ASTAR_LEN,       // 21
  CRF_COL_MIN_NEXT_LEN,        // 6
  CRF_COL_RULE_COUNT,          // all rules
};

struct CrfPhrasingModel {
  CrfModel *crf;  // owned; null without a labeller
  SpRuleSet spRules;
  TAMR_U16 styleTable[CRF_STYLE_ROWS][CRF_STYLE_COLUMNS];
};

// fecfg "statbnd_include" "CRF" or "crf".
TAMR_ERROR tts_kx_com_IncludeCRF(KX_HSAFE hDct, const IFeDctLkp *dct, TAMR_U32 *flag);
TAMR_ERROR tts_kx_com_crf_GetCfgParamVal(KX_HSAFE hDct, const IFeDctLkp *dct, const char *key,
                                         const char *fallback, char *value, TAMR_U32 size);
// The labeller ("crfphrase_<langcode>_<fecfg>", form "CRPH"), the simple
// rules and the style table. A missing or unreadable model or rule file
// is logged and left out; running out of memory for the model fails.
TAMR_ERROR tts_kx_pandpCrfInit(KX_HRESOURCE hOwner, RsrcRecord *rsrc, KX_HSAFE hDct, const IFeDctLkp *dct,
                               CrfPhrasingModel *model);
void tts_kx_pandpCrfDeinit(RsrcRecord *rsrc, CrfPhrasingModel *model);

// Weak boundaries (bndType 3) from the labeller; the reserved arguments are 0.
TAMR_ERROR tts_kx_crfWeakPhrasing(RsrcRecord *rsrc, TAMR_U32 level0, PandPSentence *sent, TAMR_U32 rules,
                                  CrfPhrasingModel *model);
// Strong boundaries from punctuation, point-of-interest marks, splits of
// long weak phrases and the A* search; short tails weakened.
TAMR_ERROR tts_kx_puncPhrasing(RsrcRecord *rsrc, PandPSentence *sent, CrfPhrasingModel *model);
// The tone classes "1-" .. "6-" of the contours in `pron`, into `out`
// (`size` bytes; the transcription's length + 2 always suffices).
TAMR_ERROR tts_kx_extractAndConvertTones(RsrcRecord *rsrc, const char *pron, char *out, TAMR_U32 size);
TAMR_U32 tts_kx_doesWordEndInCommaCrf(const char *text);
// Split part indices of lengths[first..last] (post-order) appended to
// splits (room for `capacity`).
void tts_kx_recursiveFindSplit(const TAMR_U16 *lengths, TAMR_U32 first, TAMR_U32 last, TAMR_U32 total,
                               TAMR_U16 *splits, TAMR_U16 *count, TAMR_U16 capacity, TAMR_U32 minPartLen);
TAMR_U32 tts_kx_respectPOIMarker(TAMR_U32 flag);
// 1 joyful, 2 didactic, 3 neutral, 0 none.
TAMR_U32 tts_kx_getDocumentClass(const PandPSentence *sent);
void printPhrases(RsrcRecord *rsrc, const PandPSentence *sent);

// UTF-8 characters of a word's orthography (0 without one).
TAMR_U32 tts_kx_crf_WordLength(const PandPWord &word);
// Words whose orthography contains "comma" stand for punctuation and are
// left out of phrase lengths.
bool tts_kx_crf_IsCommaWord(const PandPWord &word);

#endif
