// The two grammars of the morpho-syntax: the word grammar, a nondeterministic
// automaton over lexical categories ("WGRM": labelled and epsilon
// transitions in hash tables), and the sentence grammar, one- and
// two-daughter rules over constituents with feature lists ("SGRM": rules
// chained by their last and by their first daughter, empty rules, and a
// follower relation between constituents). Both are read in place from the
// detached chunk data; every count, bucket start and rule number is checked
// at load so that lookups never leave their tables, and every chain walk is
// bounded by the rule count.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTGRAM_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTGRAM_H

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "kx_tts.h"
#include "platform/heap.h"

struct zmitriff_chunkdata;

constexpr TAMR_U32 KX_WGRM_VERSION = 0x48020306;
constexpr TAMR_U32 KX_SGRM_VERSION = 0x54020306;

// One hash table of the word grammar: B buckets, B + 1 starts, entries of
// four little-endian 32-bit integers.
struct WGramTable {
  TAMR_S32 buckets;
  TAMR_S32 second;  // kept, not read
  const uint8_t *starts;
  TAMR_S32 entryCount;
  const uint8_t *entries;
  zmitriff_chunkdata *startsChunk, *entriesChunk;
};
struct WGram {
  KxHeap *heap;
  TAMR_S32 start, final;
  WGramTable trans;  // {from, to, label, cost} in bucket label mod B
  WGramTable eps;    // {from, to, unused, cost} in bucket from mod B
};
// {index of the next entry to look at, end of the bucket}.
struct WGramIter {
  TAMR_S32 index, end;
};

// One table of the sentence grammar: little-endian 32-bit integers.
struct SGramTable {
  const uint8_t *data;
  TAMR_S32 count;  // integers
  zmitriff_chunkdata *chunk;
};
struct SGram {
  KxHeap *heap;
  TAMR_S32 grds[11];
  const uint8_t *featPool;  // 16-bit values
  TAMR_S32 featCount;
  zmitriff_chunkdata *featChunk;
  SGramTable empty, rules, sameLast, sameFirst, followMembers, followStarts, pairs, pairStarts;
  TAMR_S32 ruleCount;
};
// Caller-owned: kind 0 rules, 1 empty rules; the offset of the current rule
// in integers; the chain steps taken since the first rule (a chain ends
// after as many steps as there are rules, even when the data make it
// cycle). The nil iterator is {null, -1, -1}.
struct SGramRuleIter {
  const SGram *grammar;
  TAMR_S32 kind;
  TAMR_S32 offset;
  TAMR_S32 steps;
};

// ---- loading and release ----
// *wgram gets the record (also when the read fails, for UnloadData). A
// first chunk other than "NFAG" leaves the grammar empty.
TAMR_ERROR tts_kx_wgram_LoadData(KX_HRESOURCE hOwner, WGram **wgram);
TAMR_ERROR tts_kx_wgram_UnloadData(KX_HRESOURCE hOwner, WGram **wgram);
// Ids out of place and a "GRDS" of another size than 44 bytes give
// KX_MOSYNT_ERR_NO_CHUNK, as do zero bucket counts and starts or rule
// numbers outside their tables.
TAMR_ERROR tts_kx_sgram_LoadData(KX_HRESOURCE hOwner, SGram **sgram);
TAMR_ERROR tts_kx_sgram_UnloadData(KX_HRESOURCE hOwner, SGram **sgram);

// ---- word grammar ----
TAMR_ERROR tts_kx_wgram_GetStartState(const WGram *g, TAMR_S32 *state);
TAMR_ERROR tts_kx_wgram_GetFinalState(const WGram *g, TAMR_S32 *state);
// None found: from, to and cost -1.
TAMR_ERROR tts_kx_wgram_GetFirstTrans(const WGram *g, TAMR_S32 label, WGramIter *it, TAMR_S32 *from, TAMR_S32 *to,
                                      TAMR_S32 *cost);
TAMR_ERROR tts_kx_wgram_GetNextTrans(const WGram *g, TAMR_S32 label, WGramIter *it, TAMR_S32 *from, TAMR_S32 *to,
                                     TAMR_S32 *cost);
// None found: to -1, is-final 0, cost -1.
TAMR_ERROR tts_kx_wgram_GetFirstEpsTrans(const WGram *g, TAMR_S32 from, WGramIter *it, TAMR_S32 *to,
                                         uint8_t *isFinal, TAMR_S32 *cost);
TAMR_ERROR tts_kx_wgram_GetNextEpsTrans(const WGram *g, TAMR_S32 from, WGramIter *it, TAMR_S32 *to,
                                        uint8_t *isFinal, TAMR_S32 *cost);
// The engine's forms.
const WGram *tts_kx_mosyntkbwgram_NilNFAGram();
TAMR_ERROR tts_kx_mosyntkbwgram_GetNFAStartState(const WGram *g, TAMR_S32 *state);
TAMR_ERROR tts_kx_mosyntkbwgram_GetFirstNFATrans(const WGram *g, TAMR_S32 label, WGramIter *it, TAMR_S32 *from,
                                                 TAMR_S32 *to, TAMR_S32 *cost);
TAMR_ERROR tts_kx_mosyntkbwgram_GetNextNFATrans(const WGram *g, TAMR_S32 label, WGramIter *it, TAMR_S32 *from,
                                                TAMR_S32 *to, TAMR_S32 *cost);
TAMR_ERROR tts_kx_mosyntkbwgram_GetFirstEpsTrans(const WGram *g, TAMR_S32 from, WGramIter *it, TAMR_S32 *to,
                                                 uint8_t *isFinal, TAMR_S32 *cost);
TAMR_ERROR tts_kx_mosyntkbwgram_GetNextEpsTrans(const WGram *g, TAMR_S32 from, WGramIter *it, TAMR_S32 *to,
                                                uint8_t *isFinal, TAMR_S32 *cost);

// ---- sentence grammar (a null argument gives KX_MOSYNT_ERR_INVALID_ARG) ----
TAMR_ERROR tts_kx_sgram_GetStartCons(const SGram *g, TAMR_S32 *cons);
TAMR_ERROR tts_kx_sgram_HasEmptyRules(const SGram *g, uint8_t *has);
TAMR_ERROR tts_kx_sgram_HasSimpleFollowRel(const SGram *g, uint8_t *has);
// The iteration ends with *head 0.
TAMR_ERROR tts_kx_sgram_GetFirstRuleSameLast(const SGram *g, TAMR_S32 cons, SGramRuleIter *it, TAMR_S32 *head,
                                             TAMR_S32 *first, TAMR_S32 *second);
TAMR_ERROR tts_kx_sgram_GetNextRuleSameLast(const SGram *g, TAMR_S32 cons, SGramRuleIter *it, TAMR_S32 *head,
                                            TAMR_S32 *first, TAMR_S32 *second);
TAMR_ERROR tts_kx_sgram_GetFirstRuleSameFirst(const SGram *g, TAMR_S32 cons, SGramRuleIter *it, TAMR_S32 *head,
                                              TAMR_S32 *first, TAMR_S32 *second);
TAMR_ERROR tts_kx_sgram_GetNextRuleSameFirst(const SGram *g, TAMR_S32 cons, SGramRuleIter *it, TAMR_S32 *head,
                                             TAMR_S32 *first, TAMR_S32 *second);
TAMR_ERROR tts_kx_sgram_GetFirstEmptyRule(const SGram *g, SGramRuleIter *it, TAMR_S32 *head, TAMR_S32 *first,
                                          TAMR_S32 *second);
TAMR_ERROR tts_kx_sgram_GetNextEmptyRule(SGramRuleIter *it, TAMR_S32 *head, TAMR_S32 *first, TAMR_S32 *second);
// Count 0 for index -1, a list outside the pool or no rule.
TAMR_ERROR tts_kx_sgram_GetRuleFeatLists(const SGramRuleIter *it, FeatList *head, FeatList *first,
                                         FeatList *second);
TAMR_ERROR tts_kx_sgram_GetRuleVisAndCost(const SGramRuleIter *it, TAMR_S32 *visible, TAMR_S32 *cost);
// Whether constituent x may follow constituent y.
TAMR_ERROR tts_kx_sgram_IsFollowerCons(const SGram *g, TAMR_S32 x, TAMR_S32 y, uint8_t *follows);

// The engine's forms: StartCons returns the value, the empty-rule
// iteration gives only the head.
const SGram *tts_kx_mosyntkbsgram_NilGrammar();
void tts_kx_mosyntkbsgram_NilIter(SGramRuleIter *it);
bool tts_kx_mosyntkbsgram_IsNilIter(const SGramRuleIter *it);
TAMR_S32 tts_kx_mosyntkbsgram_StartCons(const SGram *g);
TAMR_ERROR tts_kx_mosyntkbsgram_GetFirstEmptyRule(const SGram *g, SGramRuleIter *it, TAMR_S32 *head);
TAMR_ERROR tts_kx_mosyntkbsgram_GetNextEmptyRule(SGramRuleIter *it, TAMR_S32 *head);

#endif
