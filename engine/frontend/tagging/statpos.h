// The statistical part-of-speech tagger's rule set (the "PANP" rule file
// with its settings, mapping and retagging rules and list of admissible
// tags) and its per-sentence record: the candidate tags of each word
// linked to the lingdb words that proposed them, spans, reference items
// of corpus alignment, and both write-backs into the linguistic database.
#ifndef KX_FRONTEND_TAGGING_STATPOS_H
#define KX_FRONTEND_TAGGING_STATPOS_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/crf.h"
#include "frontend/rules/igtree.h"
#include "frontend/tagging/rulefile.h"
#include "platform/arena.h"
#include "platform/rsrc.h"
#include "platform/zmitmap.h"

// ---- Rule set ----

struct StatPosSetting {
  TAMR_U32 key, value;  // string indices
};

enum : TAMR_U16 { STATPOS_DEF_ORT = 0, STATPOS_DEF_TOK = 1, STATPOS_DEF_TOKT = 2, STATPOS_DEF_POS = 3, STATPOS_DEF_PHR = 4 };
constexpr TAMR_U16 STATPOS_DEF_COUNT = 5;
constexpr TAMR_U16 STATPOS_POI_COUNT = 5;  // ns, nt, nz, nx, nr

struct StatPosRules {
  RsrcRecord *owner;
  TAMR_U16 detailTrace;
  TAMR_U16 cfig[3];
  TAMR_U16 defOrt, defPos, defTok, defTokt, defPhr;
  TAMR_U16 defCount;
  StatPosSetting *settings;
  TAMR_U16 numSettings;
  MAPRULE2STR_TRule *retagRules;
  TAMR_U16 numRetagRules;
  MAPRULE2STR_TRule *mapRules;
  TAMR_U16 numMapRules;
  TAMR_U32 *listOfPos;
  TAMR_U16 numListOfPos;
  zmitmap *listOfPosMap;  // tag text -> string index; only when numListOfPos != 0
  char posSep;
  const char *hyphenChar, *punctChar, *termPunctChar;  // into "STRS", or constant defaults
  TAMR_U32 applyRetaggingToOOV, applyRetaggingToKnownAmbiguous, noOOVModel, domsMappingBeforeListOfPos,
      reEstimateEachWord;
  char *poiToPos[STATPOS_POI_COUNT];  // heap, or null
  RuleStrTable regx, strs, rest;
  KX_HPCRE pcre;  // opened and closed by the owner
};

// ---- Sentence record ----

struct StatPosWordRecRef {
  TAMR_U16 lingdbWordRec;
  TAMR_U32 bKeep, bSplit;
  char *origPOS;
};

struct StatPosTagRec {
  TAMR_U32 tagOffset;
  StatPosWordRecRef *wordRecs;
  TAMR_U16 numWordRecs, wordRecCapacity;
};

struct StatPosSpan {
  TAMR_U32 bStart, bEnd;
  TAMR_U16 startIdx, endIdx;
  char *label;
};

struct StatPosWord {
  TAMR_U16 fromPos, toPos;
  TAMR_S16 nluGroup;
  TAMR_U32 bOOV, bHasComma, bPHONETIC, bDummy;
  char *columns[STATPOS_DEF_COUNT];
  StatPosSpan *spans;  // STATPOS_DEF_COUNT entries once the first span is set
  StatPosTagRec *uniqueTagRecs;
  TAMR_U16 numTagRecs, tagRecCapacity;
  char *potentialTags;
  char *predictedPOS;
  TAMR_U32 bMatched;
  char *tmphr;
  char *retag;
  char *canon;
  char poiMark;
  char *poiValue;
  TAMR_U32 bWritten;
};

struct StatPosSentence {
  StatPosWord *words;
  TAMR_U16 numWords, wordCapacity;
  const char *curPOS;      // borrowed or `curPOSBuf`
  const char *curOrigPOS;  // borrowed
  char *printBuf;
  TAMR_U16 printBufSize;
  char *scratch;
  TAMR_U32 bDetailTrace;
  KX_HSAFE hDct;
  const IFeDctLkp *dct;
  char *featureBuf;
  // Work copies of the alternative being retagged and of the last retagged
  // tag (curPOS points at one of them or into the rule strings).
  char *curPOSBuf;
  TAMR_U32 curPOSBufSize;
};

// ---- Labellers ----

// A feature vector: one value per model feature, "=" for none.
struct StatPosFeatureSlot {
  char *value;
  TAMR_U32 valueCapacity;
};
struct StatPosFeatureVector {
  StatPosFeatureSlot *slots;
  TAMR_U32 numSlots, slotCapacity;
};
constexpr TAMR_U32 STATPOS_FEATURE_VALUE_SIZE = 65;
constexpr TAMR_U32 STATPOS_FEATURE_BUF_SIZE = 1024;
constexpr TAMR_U32 STATPOS_MAX_FEATURE_NAMES = 255;  // the name count is 8-bit

struct StatPosCrf {
  char *brokerString;  // only while loading
  CrfModel model;
  TAMR_U32 bLoaded;
  char **featureNames;  // into the model's "features" parameter, cut in place
  uint8_t numFeatureNames;
};

struct StatPosIgtrees {
  IgtreeModel *oovTree;  // null without the out-of-vocabulary tree
  IgtreeModel *knownTree;
  TAMR_U32 bNoOOVTree;
  TAMR_U32 bLoaded;
};

struct StatPosModel {
  RsrcRecord *owner;
  StatPosRules rules;
  StatPosSentence sent;
  StatPosIgtrees igtrees;
  StatPosCrf crf;
  TAMR_U32 corpusAlignment, rulesFound, igtreeFound, crfFound, nluActive, mosyntOff;
  KX_HSAFE hDct;
  const IFeDctLkp *dct;
  // While a sentence is tagged owner and rules.owner are arenaRsrc, whose
  // heap is the arena: the sentence's records go with one reset.
  KxArena arena;
  RsrcRecord arenaRsrc;
};

// ---- Rule-set operations ----

// The PandP rules have a broker-string builder and a sentence dump of the
// same names; these two live in their own namespace.
namespace statpos {
// "<langcode>/statpos" composed as front-end data (buffer of 128 bytes); the
// parameter "langcode" is cut to three lower-case letters and stored back.
TAMR_ERROR tts_kx_getBrokerString(RsrcRecord *owner, char *buffer, TAMR_U32 size);
// The sentence dump under a title, only with bDetailTrace.
void tts_kx_printSent(StatPosModel *model, const char *title);
}  // namespace statpos

TAMR_ERROR tts_kx_statpos_rules_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatPosRules *rules);
TAMR_ERROR tts_kx_statpos_rules_unload(StatPosRules *rules);
TAMR_ERROR tts_kx_statpos_setParams(RsrcRecord *owner, StatPosRules *rules);
const char *tts_kx_statpos_getStrSetting(const StatPosRules *rules, const char *name);
TAMR_U32 statpos_getStrSettingAsNumber(const StatPosRules *rules, const char *name);
// ",", the value with every comma after a comma dropped, ","; "" for "".
// The caller frees *result.
TAMR_ERROR statpos_format_POI_param(KxHeap *heap, KxLog *log, const char *value, char **result);
TAMR_ERROR tts_kx_statpos_retagPOS(StatPosModel *model, StatPosRules *rules, StatPosSentence *sent, TAMR_U16 word,
                                   TAMR_S32 *tagIndex);
TAMR_ERROR tts_kx_statpos_retagREFPOS(StatPosModel *model, StatPosRules *rules, StatPosSentence *sent, TAMR_U16 word);
TAMR_ERROR tts_kx_statpos_getPOSOffset(StatPosModel *model, StatPosRules *rules, const char *tag, TAMR_S32 *tagIndex);
TAMR_ERROR tts_kx_statPOSAddUniqueTagOffset2Word(StatPosModel *model, StatPosSentence *sent, TAMR_U16 word,
                                                 TAMR_S32 tagIndex, TAMR_U16 lingdbWordRec);
TAMR_ERROR statPOSAddWordRec(KxHeap *heap, KxLog *log, StatPosSentence *sent, const char *curOrigPOS, TAMR_U16 word,
                             TAMR_U16 tagRec, TAMR_U16 lingdbWordRec);
TAMR_U32 tts_kx_statpos_charCheck(const StatPosRules *rules, const char *text, TAMR_U32 pos, TAMR_U32 charLen,
                                  const char *settingName);
TAMR_ERROR tts_kx_statPOSMatchMAPRULE2STR_TRule(StatPosRules *rules, StatPosSentence *sent,
                                                const MAPRULE2STR_TRule *rule, RuleDef *ruleDef, TAMR_U32 *matched);
TAMR_ERROR tts_kx_statPOSMatchMMAPREGEX2STR_TRule(StatPosRules *rules, StatPosSentence *sent,
                                                  const REGEX_TRule *entry, RuleDef *ruleDef, TAMR_U32 *matched,
                                                  TAMR_U32 *matchedRegex);
TAMR_ERROR tts_kx_loc_CopyValue(const void *value, KxHeap *heap, void **copy);
void tts_kx_loc_FreeValue(void *value, KxHeap *heap);
// The tag text of a string index (null outside the table).
const char *tts_kx_statpos_Str(const StatPosRules *rules, TAMR_U32 index);

// ---- Sentence operations ----

TAMR_ERROR tts_kx_statpos_getSentenceData(const iLingDB *ld, KX_HSAFE hDb, StatPosModel *model);
TAMR_ERROR tts_kx_statpos_alignDisambiguatedPOSToLingdb(StatPosModel *model);
TAMR_ERROR tts_kx_statpos_updatePOSLingdbWithDisambiguatedPOS(const iLingDB *ld, KX_HSAFE hDb, StatPosModel *model);
TAMR_ERROR tts_kx_statpos_updateNLULingdbField(const iLingDB *ld, KX_HSAFE hDb, StatPosModel *model);
TAMR_ERROR tts_kx_statpos_freeSentenceData(StatPosModel *model);
TAMR_ERROR tts_kx_statPOS_add2Str(RsrcRecord *owner, char **buffer, TAMR_U16 *capacity, const char *text);

// ---- Features ----

// Catalogue rows: the name a model uses and the word offset, length or
// selector its extractor takes.
struct StatPosFeatureRow {
  const char *name;
  void (*extract)(const StatPosSentence *sent, const StatPosRules *rules, TAMR_S32 word, int8_t arg, char *out);
  int8_t arg;
};
extern const StatPosFeatureRow _statpos_feature_set_catalog[];

TAMR_ERROR tts_kx_statpos_fv_new(RsrcRecord *owner, TAMR_U32 numSlots, StatPosFeatureVector *vector);
void tts_kx_statpos_fv_dealloc(RsrcRecord *owner, StatPosFeatureVector *vector);
void tts_kx_statpos_fv_clear(StatPosFeatureVector *vector);
// With a model, a value its "PARA" list for the feature does not hold as a
// whole word is stored as "=".
TAMR_ERROR tts_kx_statpos_fv_add(RsrcRecord *owner, StatPosFeatureVector *vector, TAMR_U32 slot, const char *value,
                                 const char *featureName, const IgtreeModel *model);
// Fills slot i with the value of names[i]; `featureBuf` of the sentence
// must be allocated (STATPOS_FEATURE_BUF_SIZE bytes).
TAMR_ERROR tts_kx_statpos_get_features(RsrcRecord *owner, StatPosSentence *sent, const StatPosRules *rules,
                                       TAMR_U16 word, const char *const *names, uint8_t numNames,
                                       StatPosFeatureVector *vector, const IgtreeModel *model);
// The value array handed to the IGTree classifier.
TAMR_ERROR tts_kx_initFeatureVector(RsrcRecord *owner, char ***values, TAMR_U32 count);
void tts_kx_clearFeatureVector(char **values, TAMR_U32 count);
void tts_kx_freeFeatureVector(RsrcRecord *owner, char ***values, TAMR_U32 count);
TAMR_ERROR tts_kx_statpos_get_features_for_igtree(RsrcRecord *owner, const StatPosFeatureVector *vector,
                                                  char **values, TAMR_U32 count);
// The values joined by single blanks, from the heap.
TAMR_ERROR tts_kx__crfpos_concat_strings(RsrcRecord *owner, const StatPosFeatureVector *vector, char **line);
TAMR_U32 tts_kx__statpos_char_check(const char *set, const char *ch, TAMR_U32 len);
// Only with bDetailTrace: the tree name, the word, the values and the
// prediction against the reference and the candidate tags.
void tts_kx_statpos_dumpFeatureVectorAndResult(RsrcRecord *owner, StatPosSentence *sent,
                                               const StatPosRules *rules, TAMR_U16 word, const char *treeName, const StatPosFeatureVector *vector);

// ---- Labelling ----

TAMR_ERROR tts_kx_statpos_disambiguatePOSTags(StatPosModel *model);
TAMR_ERROR tts_kx_statpos_crf_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatPosCrf *crf);
TAMR_ERROR tts_kx_statpos_crf_unload(RsrcRecord *owner, StatPosCrf *crf);
TAMR_ERROR tts_kx_statpos_crf_label(RsrcRecord *owner, StatPosCrf *crf, StatPosSentence *sent,
                                    const StatPosRules *rules);
TAMR_ERROR tts_kx_statpos_igtrees_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatPosIgtrees *trees);
TAMR_ERROR tts_kx_statpos_igtrees_unload(RsrcRecord *owner, StatPosIgtrees *trees);
TAMR_ERROR tts_kx_statpos_igtrees_label(RsrcRecord *owner, const StatPosRules *rules, StatPosSentence *sent,
                                        StatPosIgtrees *trees);
TAMR_ERROR tts_kx_statpos_igtrees_getBrkStrs(RsrcRecord *owner, char *oovName, char *knownName, TAMR_U32 size);
// Whether broker data of this name exists, asked quietly (a missing model
// is no failure and gets no public message).
bool tts_kx_statpos_DataExists(RsrcRecord *owner, const char *name);
// *name: a new 1024-byte buffer the caller frees.
TAMR_ERROR tts_kx__crfpos_get_broker_string(RsrcRecord *owner, char **name);
// Splits text in place at runs of blanks; *words from the heap. More than
// 255 words are refused.
TAMR_ERROR tts_kx__crfpos_split_string_by_space(RsrcRecord *owner, char *text, char ***words, uint8_t *count);

constexpr TAMR_U32 KX_POS_MSG_NO_TAG = 35008;
constexpr TAMR_U32 KX_POS_MSG_NO_TREE = 63000;

#endif
