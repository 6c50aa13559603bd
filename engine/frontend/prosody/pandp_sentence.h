// The PandP sentence: what the PandP method copies out of the linguistic
// database per sentence (words with their definition strings, NLU items,
// spans of chunks, tokens and NLU markers, flags), the rule passes over it
// and its builder. Every pointer in a word is owned by the sentence unless
// marked borrowed; tts_kx_freeSentenceData frees them all.
#ifndef KX_FRONTEND_PROSODY_PANDP_SENTENCE_H
#define KX_FRONTEND_PROSODY_PANDP_SENTENCE_H

#include "frontend/lingdb/database/lingdb.h"
#include "frontend/morphosyntax/mosynt.h"
#include "frontend/prosody/pandp_igtree.h"
#include "frontend/prosody/pandp_rules.h"
#include "platform/arena.h"
#include "platform/rsrc.h"

// A span of one definition from word fromWordIdx to toWordIdx (inclusive):
// bStart on the first word (which owns the label), bEnd on the last.
struct PandPSpan {
  TAMR_U32 bStart, bEnd;
  TAMR_U16 fromWordIdx, toWordIdx;
  char *label;
  TAMR_U32 bExt;
};

enum : uint8_t {
  PANDP_BND_UNDEFINED = 0,
  PANDP_BND_OPEN = 1,
  PANDP_BND_NOBND = 2,
  PANDP_BND_WEAK = 3,
  PANDP_BND_STRONG = 4,
};

struct PandPWord {
  TAMR_U16 fromPos, toPos;  // toPos exclusive
  TAMR_U16 phrStartIdx;
  char *phon;
  char **defStrings;  // N slots
  TAMR_U16 nsyll;
  TAMR_U32 bHasComma, bPhrEndsInComma, bIsLastInPhr, bIsFirstInPhr, bPhonetic;
  TAMR_U32 domain;   // pausing definition
  PandPSpan *spans;  // N entries, allocated on first use
  char **defLists;   // N phrase lists, phrase-initial words only (in the sentence's listBlock)
  uint8_t prm, bndType, nluPrm, nluBnd;
  char *tmphr;  // working PHR label, inside the builder only
  char *retag;
  char *compoundTag;
  const char *tokenType;  // borrowed
  char *bndShape, *nluBndShape;
  char *poiClass;
  const char *poiPosi;  // "B", "I", "E" or "S" (constant)
  TAMR_U32 poiRunLength;
  char *nluClass, *nluPunc;
};

struct PandPSentence {
  PandPWord *words;
  TAMR_U16 numWords, wordsAllocated;
  char *posString;
  TAMR_U16 *posOffsets;
  const char *text;  // borrowed: the sentence text
  char *phraseType;
  char *listBlock;  // heap: every word's defLists and their texts
};

// A run of words [fromWordIdx, endWordIdx) of the prosodic structure and
// the boundary after it. nodeType 1 syntactic, 2 token; bndType as the
// word's (0 none, 1 open, 3 weak, 4 strong).
struct ProsodicNode {
  TAMR_U16 fromWordIdx, endWordIdx;
  TAMR_U32 nodeType;
  FLOATSUR phraseWeight, bndWeight, bndValue;
  TAMR_U32 bndType;
  TAMR_U32 bProcessed;
};
enum : TAMR_U32 { PANDP_NODE_SYNTACTIC = 1, PANDP_NODE_TOKEN = 2 };
struct ProsodicLevel {
  ProsodicNode *nodes;  // heap
  TAMR_U16 count, capacity;
};
// Level 0: chunks, tokens and the stretches between them; level 1: the
// phrases the rule weights group them into.
struct ProsodicStructure {
  ProsodicLevel level[2];
};

struct PandPData {
  RsrcRecord *rsrc;
  PandPRules rules;
  PandPSentence sent;
  ProsodicStructure structure;
  char *traceBuf;
  TAMR_U16 traceBufSize;
  char *workBuf;
  TAMR_U32 bDetailTrace;
  PandPIgtreeSet igtrees;  // the boundary models, loaded with the rules
  // A word's NLU text, cut in place while it is parsed; one buffer for the
  // sentence's words.
  char *nluBuf;
  TAMR_U32 nluBufSize;
  // While a sentence is processed rsrc is arenaRsrc, whose heap is the
  // arena; the arena is reset after each sentence and released at close.
  KxArena arena;
  RsrcRecord arenaRsrc;
};

// ---- words and spans ----
TAMR_ERROR checkSpan(RsrcRecord *rsrc, const PandPRules *rules, PandPWord *word);
TAMR_ERROR tts_kx_addWord(RsrcRecord *rsrc, const char *ort, TAMR_U32 ortLen, TAMR_U16 fromPos, TAMR_U16 toPos,
                          const char *phon, TAMR_U32 phonLen, const PandPRules *rules, PandPSentence *sent);
TAMR_ERROR tts_kx_addToken(RsrcRecord *rsrc, TAMR_U16 fromPos, TAMR_U16 toPos, const char *tag, TAMR_U32 tagLen,
                           const PandPRules *rules, PandPSentence *sent);
TAMR_ERROR tts_kx_addSynChunk(RsrcRecord *rsrc, const char *label, const char *suffix, TAMR_U16 first, TAMR_U16 last,
                              const PandPRules *rules, PandPSentence *sent);
TAMR_ERROR tts_kx_createPOSString(RsrcRecord *rsrc, const PandPRules *rules, PandPSentence *sent);
void tts_kx_freePOSString(RsrcRecord *rsrc, PandPSentence *sent);
TAMR_U16 tts_kx_getSyllCount(const char *phon);
void tts_kx_getPhonWeights(PandPSentence *sent);
TAMR_U32 tts_kx_doesWordEndInComma(const char *text);
// A heap copy of `n` bytes of `text`, terminated; null without memory.
char *tts_kx_pandp_Dup(RsrcRecord *rsrc, const char *text, TAMR_U32 n);

// The working PHR of words first..last: "O" as it is, else "B-" + label on
// the first and "I-" + label on the others.
TAMR_ERROR tts_kx_addPHRRange(RsrcRecord *rsrc, TAMR_U16 first, TAMR_U16 last, const char *label, PandPSentence *sent);
// The MS chunking of the sentence from its syntax-tree text: working PHR
// labels on every word the kept tree nodes cover.
TAMR_ERROR tts_kx_pandp_MsChunks(PandPData *d, MosyntContext *context, KbSymTab *symTab, const char *syntax,
                                 const char *text, TAMR_U32 len);

// ---- rule matching and passes ----
// The first item of a typed map list matching `text` (n bytes): a pattern
// for type 1 items, the source string for the others. *index -1 and
// *target null when none matches; a PCRE failure is returned.
TAMR_ERROR tts_kx_pandp_MatchMap(const PandPRules *rules, const PandPMapList *list, const char *text, TAMR_U32 n,
                                 TAMR_S32 *index, const char **target);
// The matcher's view of the rule set and sentence.
RuleMatchSet tts_kx_pandp_MatchSet(const PandPData *d);
RuleSentence tts_kx_pandp_RuleSentence(const PandPSentence *sent);
TAMR_ERROR tts_kx_do_pcre_exec(const PandPRules *rules, TAMR_U16 regexIdx, const char *subject, TAMR_U32 length,
                               TAMR_U32 startOffset, TAMR_U32 *matched);
TAMR_ERROR tts_kx_matchPANDPRULE_TRule(PandPData *d, const PANDPRULE_TRule *rule, RuleDef *ruleDef,
                                       TAMR_U32 *matched);
TAMR_ERROR tts_kx_matchMAPRULE2STR_TRule(PandPData *d, const MAPRULE2STR_TRule *rule, RuleDef *ruleDef,
                                         TAMR_U32 *matched);
TAMR_ERROR tts_kx_matchMAPSTRSTR_TRule(PandPData *d, const MAPSTRSTR_TRule *item, RuleDef *ruleDef,
                                       TAMR_U32 *matched);
TAMR_ERROR tts_kx_matchMMAPREGEX2STR_TRule(PandPData *d, const MMAPREGEX2STR_TRule *item, RuleDef *ruleDef,
                                           TAMR_U32 *matched, TAMR_U32 *matchedRegex);
TAMR_ERROR tts_kx_matchMMAPREGEX2NUM_TRule(PandPData *d, const MMAPREGEX2NUM_TRule *rule, RuleDef *ruleDef,
                                           TAMR_U32 *matched, FLOATSUR *accumulator);
TAMR_ERROR tts_kx_matchMAPRULE2NUMANDOPERATOR_TRule(PandPData *d, const MAPRULE2NUMANDOPERATOR_TRule *rule,
                                                    RuleDef *ruleDef, TAMR_U32 *matched, FLOATSUR *accumulator);
TAMR_ERROR tts_kx_matchMAPRULE2NUM_TRule(PandPData *d, const MAPRULE2NUM_TRule *rule, RuleDef *ruleDef,
                                         TAMR_U32 *matched, FLOATSUR *result);
void tts_kx_matchMAPNUMNUM_TRule(const MAPNUMNUM_TRule *rule, FLOATSUR *accumulator, TAMR_U32 *matched);
// Operators 0 (+1), 1 (+value), 2 (-1, not below 0), 3 (-value, not below 0).
void getVal(FLOATSUR *accumulator, TAMR_U16 op, FLOATSUR *value);
TAMR_ERROR tts_kx_doMapStr(RsrcRecord *rsrc, char **str, const char *text);
TAMR_ERROR tts_kx_doRetagging(PandPData *d);
TAMR_ERROR tts_kx_doSubtagging(PandPData *d);
TAMR_ERROR tts_kx_setPhraseType(PandPData *d, const char *text);
TAMR_U32 tts_kx_getDomainFromPausingDefs(const PandPRules *rules, const char *name, TAMR_U32 *index);
TAMR_ERROR tts_kx_createLists(PandPData *d);
TAMR_ERROR tts_kx_getCompoundAccent(const PandPRules *rules, const char *text, TAMR_U32 *found, TAMR_U16 *start,
                                    TAMR_U16 *end);

// ---- the sentence ----
// Builds the current sentence of the database into d->sent (which must be
// empty) and runs the rule passes when rules are loaded (d->rules.owner).
// The caller frees the sentence with tts_kx_freeSentenceData afterwards,
// on failure too. With the MS flag, and no NLU part of speech on the last
// word, the chunks come from the syntax tree (which needs `context` and
// `symTab`).
TAMR_ERROR tts_kx_getSentenceData(MosyntContext *context, const iLingDB *ld, KX_HSAFE hDb, PandPData *d,
                                  KbSymTab *symTab);
TAMR_ERROR tts_kx_freeSentenceData(PandPData *d);

// Traces at level 5, only with bDetailTrace: every word with its strings,
// flags, spans and phrase lists under "Sentence :" + title; the PHR chunks
// as "[label ORT_POS ...]". Apart from the statistical POS printSent.
namespace pandp {
void tts_kx_printSent(PandPData *d, const char *title);
}
void tts_kx_printAsChunks(PandPData *d);

#endif
