// The accent-phrasing knowledge base of the morpho-syntax: rules with head,
// context and children patterns and instructions, grouped into rule sets,
// scenarios and domains, with the function-word and hierarchy lists and the
// phrase-type names. Every record points into the loaded chunk, which stays
// with the base; indexes are 0-based record numbers and -1 ends a chain.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTKBACCPHR_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTKBACCPHR_H

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "kx_tts.h"
#include "platform/heap.h"

struct zmitriff_chunkdata;

constexpr TAMR_U32 KX_ACPH_VERSION = 0x77020306;
constexpr TAMR_S32 KX_ACPH_END_MARK = 0x499602D2;

// The record tables, in file order.
enum : TAMR_S32 {
  KX_ACPH_CONSLIST = 0,  // 3 words: constituent, feature list, next
  KX_ACPH_NODE,          // 7: negated, operator, prominence, type, id, feature list, next
  KX_ACPH_CHILDREN,      // 3: operator, first node, next alternative
  KX_ACPH_INSTR,         // 7: target node, type, value, target range, right, syllable choice, next
  KX_ACPH_RULE,          // 16 (see the rule words below)
  KX_ACPH_RULESET,       // 4: subset flag, id, cost, next
  KX_ACPH_SCENARIO,      // 16: name (13 words), id, first entry, next
  KX_ACPH_TABLES,
};

// Words of a rule record.
enum : TAMR_S32 {
  KX_ACPH_R_ID = 0,
  KX_ACPH_R_HEAD,
  KX_ACPH_R_PARENTS,
  KX_ACPH_R_LEFT,
  KX_ACPH_R_RIGHT,
  KX_ACPH_R_CHILDREN,
  KX_ACPH_R_SYLLMIN,
  KX_ACPH_R_SYLLMAX,
  KX_ACPH_R_WORDMIN,
  KX_ACPH_R_WORDMAX,
  KX_ACPH_R_ACCMIN,
  KX_ACPH_R_ACCMAX,
  KX_ACPH_R_INSTR,
  KX_ACPH_R_TEMPLATE,
  KX_ACPH_R_NEXT,
  KX_ACPH_R_PRIORITY,
};

// Pattern-node types and properties.
enum : TAMR_S32 { KX_ACPH_NODE_ANY = 0, KX_ACPH_NODE_RULE, KX_ACPH_NODE_CONS, KX_ACPH_NODE_PROP };
enum : TAMR_S32 { KX_ACPH_PROP_OBR = 1, KX_ACPH_PROP_BOS, KX_ACPH_PROP_EOS, KX_ACPH_PROP_QOS };
// Instruction types.
enum : TAMR_S32 {
  KX_ACPH_I_BOUNDARY = 0,
  KX_ACPH_I_ACCENT,
  KX_ACPH_I_EMPHASIS,
  KX_ACPH_I_RATE,
  KX_ACPH_I_PITCH,
  KX_ACPH_I_VOLUME,
  KX_ACPH_I_STRESS,
};
// The name of a scenario or domain record: 13 words.
constexpr TAMR_S32 KX_ACPH_NAME_BYTES = 52;

struct AccPhrTable {
  TAMR_S32 count;
  const uint8_t *at;  // count records of the table's width
};

struct AccPhrKB {
  KxHeap *heap;
  zmitriff_chunkdata *chunk;  // released with the base (may be null)
  const uint8_t *data;
  TAMR_U32 size;
  TAMR_S32 type;
  TAMR_S32 featCount;
  const uint8_t *featPos;  // featCount positions into the pool
  const uint8_t *pool;
  TAMR_S32 poolInts;
  AccPhrTable table[KX_ACPH_TABLES];
  TAMR_S32 header[7];
  const uint8_t *buckets;  // header[6] first rules
};

// Caller-owned state of a rule lookup.
struct AccPhrRuleIter {
  const AccPhrKB *base;
  TAMR_S32 constituent;
  FeatList features;
  TAMR_S32 rule;
  TAMR_S32 steps;  // rules visited, bounded by the rule count
};

// ---- loading ----
// *base stays null when the first chunk is not "ACPH" (success). Counts
// that leave the chunk, feature lists outside the pool or longer than a
// FeatList, a bucket count below 1 and a wrong end mark are refused with
// KX_MOSYNT_ERR_DATA.
TAMR_ERROR tts_kx_accphr_LoadData(KX_HRESOURCE hOwner, AccPhrKB **base);
// A null handle pointer gives KX_MOSYNT_ERR_INVALID_ARG; an empty handle 0.
TAMR_ERROR tts_kx_accphr_UnloadData(KX_HRESOURCE hOwner, AccPhrKB **base);
// The base read from chunk data already in memory (`chunk` is kept and
// released with the base; null for data the caller keeps).
TAMR_ERROR tts_kx_accphr_LoadChunk(KxHeap *heap, zmitriff_chunkdata *chunk, const uint8_t *data, TAMR_U32 size,
                                   AccPhrKB **base);

TAMR_S32 tts_kx_accphr_Nil();
TAMR_S32 tts_kx_mosyntkbaccphr_Nil();
const AccPhrKB *tts_kx_mosyntkbaccphr_NilAccPhr();

// ---- header (-1 for a null base; the type 0) ----
TAMR_S32 tts_kx_accphr_getAccPhrType(const AccPhrKB *base);
TAMR_S32 tts_kx_accphr_getFunctionWords(const AccPhrKB *base);
TAMR_S32 tts_kx_accphr_getHierarchy(const AccPhrKB *base);
TAMR_S32 tts_kx_accphr_getDefaultEmph(const AccPhrKB *base);
TAMR_S32 tts_kx_accphr_getScenarios(const AccPhrKB *base);
TAMR_S32 tts_kx_accphr_getDomains(const AccPhrKB *base);
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrType(const AccPhrKB *base);
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrFunctionWords(const AccPhrKB *base);
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrHierarchy(const AccPhrKB *base);
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrDefaultEmph(const AccPhrKB *base);
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrScenarios(const AccPhrKB *base);
TAMR_S32 tts_kx_mosyntkbaccphr_AccPhrDomains(const AccPhrKB *base);

// The count and values of pool list `index`; a null base or an index
// outside 0..F-1 gives KX_MOSYNT_ERR_INVALID_ARG and an empty list.
TAMR_ERROR tts_kx_accphr_getFeatList(const AccPhrKB *base, TAMR_S32 index, FeatList *list);
// An empty list for an index that names no list (the "no features" value).
void tts_kx_mosyntkbaccphr_FeatListOrEmpty(const AccPhrKB *base, TAMR_S32 index, FeatList *list);

// ---- records: the word a selector names; 0 for a missing base, an index
// out of range or a selector out of range ----
#define KX_ACPH_ACCESSORS(X) \
  X(ConsList, getConsList) \
  X(Node, getNode) \
  X(Children, getChildren) \
  X(Instr, getInstr) \
  X(Rule, getRule) \
  X(RuleSet, getRuleSet) \
  X(Scenario, getScenario)
#define KX_ACPH_DECLARE(engine, loader) \
  TAMR_S32 tts_kx_accphr_##loader(TAMR_S32 selector, const AccPhrKB *base, TAMR_S32 index); \
  TAMR_S32 tts_kx_mosyntkbaccphr_Get##engine(TAMR_S32 selector, const AccPhrKB *base, TAMR_S32 index);
KX_ACPH_ACCESSORS(KX_ACPH_DECLARE)
#undef KX_ACPH_DECLARE
TAMR_S32 tts_kx_accphr_getDomain(TAMR_S32 selector, const AccPhrKB *base, TAMR_S32 index);
// The raw word of a record (for the engine's own walks).
TAMR_S32 tts_kx_mosyntkbaccphr_Word(const AccPhrKB *base, TAMR_S32 table, TAMR_S32 index, TAMR_S32 word);
TAMR_S32 tts_kx_mosyntkbaccphr_Count(const AccPhrKB *base, TAMR_S32 table);

TAMR_S32 tts_kx_accphr_getNodeMatchOp(const AccPhrKB *base, TAMR_S32 node);
TAMR_S32 tts_kx_accphr_getNodeNegated(const AccPhrKB *base, TAMR_S32 node);
TAMR_S32 tts_kx_accphr_getChildrenOpType(const AccPhrKB *base, TAMR_S32 alternative);
TAMR_S32 tts_kx_accphr_getInstrType(const AccPhrKB *base, TAMR_S32 instr);
TAMR_S32 tts_kx_accphr_getInstrRight(const AccPhrKB *base, TAMR_S32 instr);
TAMR_S32 tts_kx_accphr_getInstrTargetRange(const AccPhrKB *base, TAMR_S32 instr);
TAMR_S32 tts_kx_accphr_getRuleSetIsSubset(const AccPhrKB *base, TAMR_S32 entry);
// The name (at most 52 bytes, not always terminated: read it with that
// bound); null out of range.
const char *tts_kx_accphr_getScenarioNamePtr(const AccPhrKB *base, TAMR_S32 record);
// The first rule of the constituent's bucket; -1 for a null base.
TAMR_S32 tts_kx_accphr_getFirstRule(const AccPhrKB *base, TAMR_S32 constituent);
TAMR_S32 tts_kx_mosyntkbaccphr_GetNodeMatchOp(const AccPhrKB *base, TAMR_S32 node);
TAMR_S32 tts_kx_mosyntkbaccphr_GetNodeNegated(const AccPhrKB *base, TAMR_S32 node);
TAMR_S32 tts_kx_mosyntkbaccphr_GetChildrenOp(const AccPhrKB *base, TAMR_S32 alternative);
TAMR_S32 tts_kx_mosyntkbaccphr_GetInstrType(const AccPhrKB *base, TAMR_S32 instr);
TAMR_S32 tts_kx_mosyntkbaccphr_GetInstrRight(const AccPhrKB *base, TAMR_S32 instr);
TAMR_S32 tts_kx_mosyntkbaccphr_GetInstrTargetRange(const AccPhrKB *base, TAMR_S32 instr);
TAMR_S32 tts_kx_mosyntkbaccphr_GetRuleSetIsSubset(const AccPhrKB *base, TAMR_S32 entry);
const char *tts_kx_mosyntkbaccphr_GetScenarioNamePtr(const AccPhrKB *base, TAMR_S32 record);

// ---- rule lookup: the rules whose head constituent is `constituent` and
// whose head features are empty or unify with `features`; a chain that
// runs longer than the rule table ends there ----
TAMR_ERROR tts_kx_mosyntkbaccphr_LookupAccPhrRule(MosyntContext *context, const AccPhrKB *base, TAMR_S32 constituent,
                                                  const FeatList *features, uint8_t *found, AccPhrRuleIter *iter);
TAMR_ERROR tts_kx_mosyntkbaccphr_GetNextAccPhrEntry(MosyntContext *context, const AccPhrKB *base, uint8_t *found,
                                                    AccPhrRuleIter *iter);
// ok when c1 equals c2 and list 1 is empty or unifies with list 2.
TAMR_ERROR tts_kx_mosyntkbaccphr_CheckMatchingConsFeat(MosyntContext *context, TAMR_S32 c1, const FeatList *list1,
                                                       TAMR_S32 c2, const FeatList *list2, uint8_t *ok);
TAMR_ERROR tts_kx_mosyntkbaccphr_CheckMatchingConsFeat2(MosyntContext *context, const AccPhrKB *base, TAMR_S32 c1,
                                                        TAMR_S32 list1, TAMR_S32 c2, const FeatList *list2,
                                                        uint8_t *ok);
TAMR_ERROR tts_kx_mosyntkbaccphr_CheckMatchingConsFeat3(MosyntContext *context, const AccPhrKB *base, TAMR_S32 c1,
                                                        const FeatList *list1, TAMR_S32 c2, TAMR_S32 list2,
                                                        uint8_t *ok);

// ---- trace writers ----
TAMR_ERROR tts_kx_mosyntkbaccphr_WriteAccPhrNode(MosyntContext *context, KbSymTab *table, const AccPhrKB *base,
                                                 TAMR_S32 node);
TAMR_ERROR tts_kx_mosyntkbaccphr_WriteRuleHeadline(MosyntContext *context, KbSymTab *table, const AccPhrKB *base,
                                                   TAMR_S32 rule);
TAMR_ERROR tts_kx_mosyntkbaccphr_WriteChildrenList(MosyntContext *context, KbSymTab *table, const AccPhrKB *base,
                                                   TAMR_S32 alternative, const char *prefix);
TAMR_ERROR tts_kx_mosyntkbaccphr_WriteInstruction(MosyntContext *context, KbSymTab *table, const AccPhrKB *base,
                                                  TAMR_S32 instr);
TAMR_ERROR tts_kx_mosyntkbaccphr_WritePromTemplate(MosyntContext *context, KbSymTab *table, const AccPhrKB *base,
                                                   TAMR_S32 alternative);

// ---- phrase types (1 "P" ... 9 "E") ----
void tts_kx_mosyntkbaccphr_PhraseTypeToString(TAMR_S32 type, char *buffer, TAMR_S32 size);
// The text (of `length` characters) compared with the nine names; no match
// writes a developer message and leaves *type alone.
TAMR_ERROR tts_kx_mosyntkbaccphr_StringToPhraseType(MosyntContext *context, const char *text, TAMR_S32 length,
                                                    TAMR_S32 *type);
TAMR_S32 tts_kx_mosyntkbaccphr_SimplifiedPhraseType(TAMR_S32 type);

#endif
