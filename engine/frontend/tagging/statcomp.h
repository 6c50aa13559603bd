// Compound detection of the part-of-speech component: the "SCMP" rule file
// and its rule set, the compound IGTree classifiers with their feature
// vectors, the per-sentence compound data built from the linguistic
// database, the search that decides which runs of words are compounds, and
// the write-back of COMP/COMPPOS (or S_/I_/E_ range) items.
#ifndef KX_FRONTEND_TAGGING_STATCOMP_H
#define KX_FRONTEND_TAGGING_STATCOMP_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/igtree.h"
#include "frontend/tagging/rulefile.h"
#include "platform/rsrc.h"

// ---- Rule set ----

constexpr TAMR_U16 STATCOMP_MAX_WORDS = 16;
constexpr TAMR_U16 STATCOMP_MAX_LEVELS = 10;
enum : TAMR_U16 { STATCOMP_DEF_ORT = 0, STATCOMP_DEF_POS = 1, STATCOMP_DEF_TOK = 2 };
constexpr TAMR_U16 STATCOMP_DEF_COUNT = 5;
// Domains of a compound rule application.
enum : TAMR_U32 { STATCOMP_DOMAIN_UNDEF = 0, STATCOMP_DOMAIN_SINGLE_POS = 1, STATCOMP_DOMAIN_MW_POS_OR_ORTH = 2 };
extern const char *const STATCOMPDOMAIN2STRING[3];

// Public messages of compound detection.
constexpr TAMR_U32 KX_STATCOMP_MSG_LEX_FIELD1 = 35002;  // lexicon value without a separator after field 1
constexpr TAMR_U32 KX_STATCOMP_MSG_LEX_FIELD2 = 35003;  // ... after field 2
constexpr TAMR_U32 KX_STATCOMP_MSG_NO_IGTREE = 35004;
constexpr TAMR_U32 KX_STATCOMP_MSG_NO_MAPPING = 35005;
constexpr TAMR_U32 KX_STATCOMP_MSG_FEATURE = 35006;
constexpr TAMR_U32 KX_STATCOMP_MSG_MAX_WORDS = 35007;

struct StatCompPair {
  TAMR_U32 key, value;  // string indices
};

struct StatCompPairList {
  StatCompPair *pairs;
  TAMR_U16 count;
};

struct StatCompRuleList {
  RULE_TRule *rules;
  TAMR_U16 count;
};

struct StatCompMap {
  StatCompPair *pairs;
  TAMR_U16 count;
};

struct StatCompRule {
  TAMR_U32 label;
  TAMR_U32 lexicon;
  TAMR_U16 *wordTypes;
  TAMR_U16 numWordTypes;
  StatCompRuleList member;  // the WORDN criteria
  StatCompRuleList extra;
  StatCompRuleList third;   // read and freed only
  StatCompPairList filters;
  StatCompPairList pos;
  StatCompPairList prom;
};

// One feature of a compound model: level 0..10; kind 0 dynamic (index =
// catalogue row), 1 key feature, 2 mapped key feature (index = key position).
enum : TAMR_U32 { STATCOMP_FEAT_DYNAMIC = 0, STATCOMP_FEAT_KEY = 1, STATCOMP_FEAT_MAPPED = 2 };
struct StatCompFeatureDesc {
  TAMR_U32 level;
  TAMR_U32 kind;
  TAMR_U16 index;
};

struct StatCompTree {
  char *name;
  IgtreeModel *model;
  char **keyNames;  // "compounds_feature_key" fields
  TAMR_U16 numKeyNames;
  TAMR_U16 *fieldOffsets;  // one per key name; 0xFFFF: the field is absent
  StatCompFeatureDesc *features;
  TAMR_U16 numFeatures;  // model features but the last
  TAMR_S16 levels[STATCOMP_MAX_LEVELS];
};

struct StatCompMapping {
  char *name, *value;
};

struct StatCompRules {
  RsrcRecord *owner;
  TAMR_U16 detailTrace, srcTrace;
  TAMR_U32 wideScope;
  TAMR_U16 cfig[3];
  TAMR_U16 defOrt, defPos, defTok;
  TAMR_U16 defCount;
  StatCompPair *settings;
  TAMR_U16 numSettings;
  StatCompMap *maps;
  TAMR_U16 numMaps;
  StatCompRule *rules;
  TAMR_U16 numRules;
  TAMR_U16 *hyphenRules;
  TAMR_U16 numHyphenRules;
  TAMR_U16 *openRules;
  TAMR_U16 numOpenRules;
  TAMR_U16 window;
  char **abbrEndings;
  TAMR_U16 numAbbrEndings;
  char *lexFirst, *lexLast;  // "<lexicon>_firstword", "<lexicon>_lastword"
  TAMR_U32 lexNameSize;
  StatCompTree *trees;
  TAMR_U16 numTrees;
  StatCompMapping *mappings;
  TAMR_U16 numMappings;
  TAMR_U32 mappingsLoaded;
  TAMR_U32 hasFeatureMap, hasFeatureKey;
  RuleStrTable regx, strs, rest;
  KX_HPCRE pcre;  // opened and closed by the owner
};

// ---- Sentence data ----

struct StatCompWord {
  TAMR_U16 from, to;
  TAMR_U32 oov;
  TAMR_U32 inToken;
  TAMR_U32 underscoreAfter;
  TAMR_U32 inHyphenGroup;
  TAMR_U32 underscoreBefore;
  TAMR_U32 endsInPunct;
  char *pos;
  char *userStart;
  char *userEnd;
  char *phon;
  char *newPhon;
  char *compPos;
  char *comp;
  uint8_t compStart;
  uint8_t compEnd;
};

struct StatCompModel {
  RsrcRecord *owner;
  StatCompRules rules;
  KX_HSAFE hDct;
  const IFeDctLkp *dct;
  char *line;  // trace line buffer
  TAMR_U16 lineSize;
  char *candidate;     // 1024 bytes while the sentence data exists
  char *scratch;       // 1024 bytes while the sentence data exists
  char *runText;       // sized per sentence by the search
  char *runPos;
  // What the compound matcher reads: the ORT, POS and TOK strings.
  const char *ort, *posStr;
  const char *tokFlag;  // "1" or " "
  TAMR_U32 traceOn;
  StatCompWord *words;
  TAMR_U16 numWords, wordCapacity;
  void *pool;  // blocks holding the words' strings of the sentence
  char *text;  // the sentence text, '_' turned into blanks
  TAMR_U16 textLen;
};

// ---- Rule-set operations ----

// printf-style formatting into a fixed buffer (cut to fit, always ended).
size_t tts_kx_statcomp_Format(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

TAMR_ERROR tts_kx_statcomp_rules_load(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatCompRules *rules, KX_HSAFE hDct,
                                      const IFeDctLkp *dct);
TAMR_ERROR tts_kx_statcomp_rules_unload(StatCompRules *rules);
TAMR_ERROR tts_kx_statcomp_setParams(RsrcRecord *owner, StatCompRules *rules);
// The string of a string index (null outside the table).
const char *tts_kx_statcomp_Str(const StatCompRules *rules, TAMR_U32 index);
// 1 for a label longer than 6 beginning "HYPHEN", 2 for one longer than 8
// beginning "COMPOUND", else 0.
TAMR_U32 tts_kx_statcomp_LabelKind(const char *label);
TAMR_ERROR tts_kx_statcomp_matchRule(TAMR_U32 traceSwitch, RuleTraceBuf *trace, StatCompRules *rules,
                                     const StatCompModel *sent, RuleDef *ruleDef, const RULE_TRule *rule,
                                     TAMR_U32 *matched);
TAMR_ERROR tts_kx_matchSTATCOMPCONTEXT_TRule(const char *name, RuleTraceBuf *trace, StatCompRules *rules,
                                             const StatCompModel *sent, const RULECONTEXT_TRule *ctx,
                                             RuleDef *ruleDef, TAMR_U32 *matched, TAMR_U32 *matchedRegex,
                                             TAMR_U32 contextType);
TAMR_ERROR logSTATCOMPCONTEXT_TRule(RuleTraceBuf *trace, const StatCompRules *rules, const RULECONTEXT_TRule *ctx);
// u16 count, then that many rules.
TAMR_ERROR readRULEREGEXES(KxHeap *heap, KxLog *log, KxByteReader *bytes, StatCompRuleList *list);
void freeRULEREGEXES(KxHeap *heap, StatCompRuleList *list);
TAMR_ERROR tts_kx_statcomp_add2Str(RsrcRecord *owner, char **buffer, TAMR_U16 *capacity, const char *text);

// ---- Compound prominence classifier ----

extern const char *const g_statcomp_FeatureNames[7];
enum : TAMR_U16 {
  STATCOMP_ORTH = 0,
  STATCOMP_SYLLABLE_LEN = 1,
  STATCOMP_SYLLABLE_LEN_AS_FRACTION = 2,
  STATCOMP_ORTH_LEN = 3,
  STATCOMP_ORTH_LEN_AS_FRACTION = 4,
  STATCOMP_CW_SYLLABLE_LEN = 5,
  STATCOMP_CW_ORTH_LEN = 6,
};

TAMR_ERROR setIGTreeInfo(KX_HRESOURCE hRsrc, StatCompRules *rules, TAMR_U16 index, const char *name, KX_HSAFE hDct,
                         const IFeDctLkp *dct);
// A catalogue name equal to `name` wins; otherwise the longest catalogue
// name that `name` ends in.
TAMR_U32 tts_kx_statcomp_isDynamicFeature(const char *name, TAMR_U16 *row);
TAMR_U32 tts_kx_statcomp_isDctFeature(const char *name, TAMR_U16 *position, const StatCompTree *tree);
TAMR_U32 tts_kx_statcomp_isDctMappedFeature(const char *name, TAMR_U16 *entry, const StatCompRules *rules);
TAMR_ERROR tts_kx_statcomp_initFeatureVector(RsrcRecord *owner, char ***vector, TAMR_U16 n);
void tts_kx_statcomp_freeFeatureVector(RsrcRecord *owner, char ***vector, TAMR_U16 n);
TAMR_ERROR tts_kx_statcomp_setFeature(const StatCompTree *tree, RsrcRecord *owner, TAMR_U16 feature, char **vector,
                                      const char *value);
// The value of catalogue row `row` for the word at position p of the run
// (orthographies and transcriptions of its n words) into feature `feature`.
TAMR_ERROR tts_kx_statcomp_setDynamicFeature(RsrcRecord *owner, const StatCompTree *tree, TAMR_U16 row,
                                             TAMR_U16 feature, char **vector, char **orth, char **phon, TAMR_U16 n,
                                             TAMR_U16 p);
// The first value of "compounds_feature_info" for `word` whose first field
// is the model name (*found false when there is none).
TAMR_ERROR tts_kx_statcomp_getDctInfo(StatCompModel *model, const char *name, const char *word, const char **entry,
                                      uint8_t *sep, bool *found);
TAMR_ERROR tts_kx_setStatCOMPFeatureVector(TAMR_U16 tree, StatCompModel *model, TAMR_U16 first, TAMR_U16 last,
                                           char **vector);
void tts_kx_statcomp_dumpFeatureVectorAndResult(RsrcRecord *owner, TAMR_U32 traceOn, char **line,
                                                TAMR_U16 *lineSize, const char *head, const char *name,
                                                const StatCompTree *tree, char **vector, const char *answer);

// ---- Sentence operations ----

TAMR_ERROR tts_kx_statcomp_processUserMarkup(const iLingDB *ld, KX_HSAFE hDb, StatCompModel *model);
TAMR_ERROR tts_kx_statcomp_getSentenceData(const iLingDB *ld, KX_HSAFE hDb, StatCompModel *model);
TAMR_ERROR tts_kx_statcomp_saveCompoundsToLingdb(const iLingDB *ld, KX_HSAFE hDb, StatCompModel *model);
TAMR_ERROR tts_kx_statcomp_freeSentenceData(StatCompModel *model);
TAMR_ERROR setCOMPValues(StatCompModel *model, TAMR_U16 first, TAMR_U16 last, TAMR_U32 algoMatched,
                         const char *algoName, const char *compPos, const char *comp, const char *phon,
                         const char *method, const char *origin);
void printstatCOMPSent(StatCompModel *model, const char *title, bool afterSearch);
TAMR_U32 tts_kx_statcomp_getSyllCount(const char *phon);

// ---- Search ----

TAMR_ERROR tts_kx_statcomp_processCompounds(StatCompModel *model, TAMR_U32 *changed);
// From the cursor on, the first rule of the hyphenated (hyphenMode 1) or
// open list whose membership criteria accept the run first..last.
TAMR_ERROR isCompoundWordMember(StatCompModel *model, TAMR_U32 hyphenMode, TAMR_U16 first, TAMR_U16 last,
                                TAMR_U32 *matched, TAMR_U16 *rule, TAMR_U16 *cursor);

#endif
