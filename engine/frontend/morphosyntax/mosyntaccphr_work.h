// The records one accent-phrasing call shares between its steps: the work
// record with its registry of allocations, the accent tree of the
// syntax-driven method, and the chart, segments and paths of the rule-based
// method. Only the accent-phrasing sources and their tests include it.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTACCPHR_WORK_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTACCPHR_WORK_H

#include "frontend/morphosyntax/mosyntaccphr.h"

// Kinds of registered records.
enum : TAMR_S32 {
  KX_APK_ACCNODE = 1,
  KX_APK_VERTEX,
  KX_APK_EDGE,
  KX_APK_RULE,
  KX_APK_NODE,
  KX_APK_SCENARIO,
  KX_APK_SEGMENT,
  KX_APK_PATH,
};

// A registry entry; the record follows it in the same block.
struct alignas(16) AllocEle {
  AllocEle *next;
  TAMR_S32 kind;
  TAMR_U32 size;  // of the whole block
};

struct AccNode {
  AccNode *next;
  AccNode *firstChild;
  TAMR_S32 startPos, endPos;
  uint8_t isTerminal;
  // Non-terminal: the constituent; terminal: the accent level (1 strongest,
  // 99 and above unaccentable).
  TAMR_S32 value;
};

struct ScenarioList {
  ScenarioList *next;
  TAMR_S32 id;
};

struct APEdge;
struct Segment;

struct APVertex {
  TAMR_S32 index;
  APVertex *prev, *next;
  APEdge *termEdgeIn, *termEdgeOut;
  APEdge *edgesIn, *edgesOut;
  Segment *segments;
  TAMR_S32 position;
  TAMR_S16 boundIndex;
  TAMR_S32 phraseType, scenarioId, accLevel;
  uint8_t functionWord;
  struct BestMemo *memo;  // results of the best-path search from here
};

struct EdgeRule;

struct APNode {
  APNode *next;
  const SyntNode *node;
  EdgeRule *rules;
};

struct APEdge {
  APEdge *nextOut, *nextIn;
  APVertex *start, *end;
  APNode *nodes;
  ScenarioList *scenarios;
  APEdge *parent, *nextSibling, *prevSibling, *firstChild;
  TAMR_S16 accents, syllables;
  TAMR_S32 startPos, endPos;
  uint8_t isPhraseEdge;
};

struct EdgeRule {
  EdgeRule *next;
  TAMR_S32 rule;
  APEdge *edge;
  APNode *node;
};

struct Segment {
  Segment *next;
  APVertex *start, *end;
  TAMR_S32 scenarioId, length, cost;
  TAMR_S32 scenarioIndex;  // in the sentence's scenario list
};

// The best suffix from a vertex for one set of scenarios already used.
struct BestMemo {
  BestMemo *next;
  int64_t cost;
  TAMR_S32 covered, fresh;
  Segment *choice;   // null: the vertex stays uncovered
  uint64_t used[1];  // the set's words follow
};

struct PathEle {
  PathEle *next;
  Segment *segment;
};

struct AccPhrWork {
  MosyntContext *context;
  TAMR_S32 traceLevel;
  KbSymTab *symTab;
  const AccPhrKB *kb;
  TAMR_S32 phrPar, defaultDomainId;
  AllocEle *allocList;
  SentTermData *termData;
  TAMR_S32 defaultDomain, paragraphDomain, sentenceDomain, activeDomain;
  AccNode *markedNode;
  TAMR_S32 vertexCounter;
  ScenarioList *freeScenarioNodes;
  PathEle *freePathEles;
  // Switches of the wildcard constituent "%".
  uint8_t useCorrAccentuation, avoidPostCycDel, useLeftPhraseAcc;
  // Steps left to the current pattern or sequence match (a bound on the
  // backtracking that starred patterns allow).
  TAMR_S32 matchBudget;
  // The chart.
  APVertex *firstVertex, *lastVertex;
  EdgeRule *deferred;
  ScenarioList *scenarios;  // of the sentence, ascending
  TAMR_S32 scenarioCount;
  const char *failedPart;  // of the last rule test, for the trace
};

// Steps one pattern match or one sequence test may take.
constexpr TAMR_S32 KX_ACCPHR_MATCH_BUDGET = 100000;
// Terminal levels from this one on are unaccentable.
constexpr TAMR_S32 KX_ACCPHR_UNACCENTABLE = 99;

// ---- registry (mosyntaccphr.cpp) ----
TAMR_ERROR tts_kx_mosyntaccphr_Alloc(AccPhrWork *w, TAMR_S32 kind, TAMR_U32 size, void **record);
template <class T>
TAMR_ERROR tts_kx_mosyntaccphr_New(AccPhrWork *w, TAMR_S32 kind, T **out) {
  void *p = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntaccphr_Alloc(w, kind, sizeof(T), &p);
  *out = static_cast<T *>(p);
  return e;
}

// Releases every registered record (the work record itself stays).
void tts_kx_mosyntaccphr_ReleaseAll(AccPhrWork *w);

// ---- helpers shared by the methods (mosyntaccphr.cpp) ----
// Syllables (1 plus the syllable separators; 1 for no phones) and the
// syllables holding a primary- or secondary-accent phone.
void tts_kx_mosyntaccphr_CountSyllables(KbSymTab *t, const PhonEle *phones, TAMR_S32 *syllables, TAMR_S32 *accents);
// The class of the first and of the last PUNCT command at a position (0: none).
TAMR_S32 tts_kx_mosyntaccphr_FirstPunct(SentTermData *data, TAMR_S32 pos);
TAMR_S32 tts_kx_mosyntaccphr_LastPunct(SentTermData *data, TAMR_S32 pos);
// Whether any PUNCT command at the position has the class.
bool tts_kx_mosyntaccphr_HasPunct(SentTermData *data, TAMR_S32 pos, TAMR_S32 cls);
// The domain record of an id (the first domain when none has it), and of a
// name compared over at most 50 characters (-1 when none has it).
TAMR_S32 tts_kx_mosyntaccphr_DomainById(const AccPhrKB *kb, TAMR_S32 id);
TAMR_S32 tts_kx_mosyntaccphr_DomainByName(const AccPhrKB *kb, const char *name);
// The domain choice of a sentence from the PROSDOMAIN commands at `pos`.
void tts_kx_mosyntaccphr_ChooseDomains(AccPhrWork *w, TAMR_S32 pos);

// Trace of the words of the vertices [from, to): " (" index ") " constituent
// "[ " phones " ] " each.
TAMR_ERROR tts_kx_mosyntaccphr_TraceWords(AccPhrWork *w, const APVertex *from, const APVertex *to);

// ---- syntax-driven method ----
TAMR_ERROR tts_kx_mosyntaccphr_GenAccTree(AccPhrWork *w, const SyntNode *tree, AccNode **root);
// The count of accented terminals the node stands for.
TAMR_ERROR tts_kx_mosyntaccphr_Accentuation1(AccPhrWork *w, AccNode *node, TAMR_S32 *count);
void tts_kx_mosyntaccphr_AccShift(AccNode *node);
// Whether the node sequence (the node, with its following siblings unless
// `alone`) matches the pattern sequence.
bool tts_kx_mosyntaccphr_MatchFound(AccPhrWork *w, AccNode *node, bool alone, const AccPatNode *pattern);
TAMR_ERROR tts_kx_mosyntaccphr_ProsodicPhrasing(AccPhrWork *w, AccNode *root);

// ---- rule-based method ----
TAMR_ERROR tts_kx_mosyntaccphr_TreeToChart(AccPhrWork *w, const SyntNode *tree);
TAMR_ERROR tts_kx_mosyntaccphr_MarkFunctionWords(AccPhrWork *w);
TAMR_ERROR tts_kx_mosyntaccphr_MatchAllEdges(AccPhrWork *w);
TAMR_ERROR tts_kx_mosyntaccphr_IsMatchingRule(AccPhrWork *w, TAMR_S32 rule, APNode *node, APEdge *edge, bool *holds);
TAMR_ERROR tts_kx_mosyntaccphr_IsMatchingRuleQuiet(AccPhrWork *w, TAMR_S32 rule, APNode *node, APEdge *edge,
                                                   bool *holds);
TAMR_ERROR tts_kx_mosyntaccphr_IsMatchingNodeList(AccPhrWork *w, TAMR_S32 pattern, APNode *first, APNode *stop,
                                                  bool *holds);
TAMR_ERROR tts_kx_mosyntaccphr_IsLeftMatchingTarget(AccPhrWork *w, TAMR_S32 pattern, APEdge *edge, APEdge **target);
TAMR_ERROR tts_kx_mosyntaccphr_IsRightMatchingTarget(AccPhrWork *w, TAMR_S32 pattern, APEdge *edge,
                                                     APEdge **target);
// Whether the scenario (by id) lists the rule id; -1 when the knowledge
// base has no scenario of that id.
TAMR_S32 tts_kx_mosyntaccphr_ScenarioRecord(const AccPhrKB *kb, TAMR_S32 scenarioId);
bool tts_kx_mosyntaccphr_ScenarioHasRule(const AccPhrKB *kb, TAMR_S32 record, TAMR_S32 ruleId);
TAMR_ERROR tts_kx_mosyntaccphr_InsertScenario(AccPhrWork *w, ScenarioList **list, TAMR_S32 id);
bool tts_kx_mosyntaccphr_HasScenario(const ScenarioList *list, TAMR_S32 id);
TAMR_ERROR tts_kx_mosyntaccphr_AddSegments(AccPhrWork *w);
// The chosen segments from left to right.
TAMR_ERROR tts_kx_mosyntaccphr_BestPath(AccPhrWork *w, PathEle **path);
// Scenarios of the vertices from the path, rule application, sentence edges,
// one accent per phrase, phrase types and the write-back.
TAMR_ERROR tts_kx_mosyntaccphr_ApplyScenarios(AccPhrWork *w, const PathEle *path);

#endif
