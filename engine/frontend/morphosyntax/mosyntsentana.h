// The sentence chart parser: bottom-up, position by position from left to
// right, over the terminal edges of the words' category alternatives and the
// rules of the sentence grammar (one or two daughters, feature lists
// unified with variables, empty rules as zero-width daughters at position
// 0). Each position records the cheapest path of edges from position 0 to
// it; with a follower relation, edges that no word starting there can
// follow are discarded, except those on the cheapest path and at the last
// position. The optimal tree is the cheapest edge of the start constituent
// over the sentence, else an artificial tree over the cheapest path.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTSENTANA_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTSENTANA_H

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntdata.h"
#include "frontend/morphosyntax/mosyntgram.h"
#include "frontend/morphosyntax/mosyntknowl.h"
#include "frontend/morphosyntax/mosyntpal.h"

constexpr TAMR_S32 KX_SANA_POSITIONS = 5001;  // positions 0..5000
constexpr TAMR_S32 KX_SANA_BUCKETS = 37;
constexpr TAMR_S32 KX_SANA_STEP = 1000;       // path cost of one edge beyond its own

struct SanaEdge {
  SanaEdge *bucketNext;
  SanaEdge *agendaNext;
  SanaEdge *firstTermNext;
  TAMR_S16 start, end;
  TAMR_S16 cons;
  FeatList feats;
  uint8_t terminal, fixed, inAgenda;
  TermInfo *termInfo;        // terminal edges, owned
  SanaEdge *sub1, *sub2;     // rule edges
  SGramRuleIter rule;        // nil for terminal edges
  TAMR_S32 cost;
};

struct SanaPosition {
  SanaEdge *bucket[KX_SANA_BUCKETS];  // edges ending here, by constituent mod 37
  SanaEdge *firstTerms;               // terminal edges starting here, one per constituent
};

struct SentParseDesc {
  TAMR_S32 traceLevel;
  KbSymTab *symtab;
  const SGram *grammar;
  TAMR_S32 edgeLimit;
  SanaPosition *pos[KX_SANA_POSITIONS];
  TAMR_S32 last;
  SanaEdge *best[KX_SANA_POSITIONS];
  TAMR_S32 bestCost[KX_SANA_POSITIONS];
  SanaEdge *agendaHead, *agendaTail;
  TAMR_S32 newEdges;  // new rule edges at the position being treated
  MosyntBindingDesc *binding;
};

// Makes the descriptor, position 0 and the empty-rule edges, and treats
// position 0. A failure leaves a descriptor to dispose in *out (or none).
TAMR_ERROR tts_kx_mosyntsentana_CreateAndInitParseDesc(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                                       const SGram *grammar, TAMR_S32 edgeLimit,
                                                       SentParseDesc **out);
// The edge takes over `info` (also when the insertion is refused with a
// line: a start below 0, an end above 5000 or a constituent below 0).
TAMR_ERROR tts_kx_mosyntsentana_InsertTerminalEdge(MosyntContext *c, SentParseDesc *d, TAMR_S32 start,
                                                   TAMR_S32 end, TAMR_S32 cons, const FeatList *feats,
                                                   TermInfo *info, TAMR_S32 cost);
TAMR_ERROR tts_kx_mosyntsentana_DoParse(MosyntContext *c, SentParseDesc *d);
// A tree independent of the descriptor (terminal information copied).
TAMR_ERROR tts_kx_mosyntsentana_GetOptimalTree(MosyntContext *c, SentParseDesc *d, SyntNode **tree);
TAMR_ERROR tts_kx_mosyntsentana_DisplayTree(MosyntContext *c, SentParseDesc *d, const SyntNode *tree);
TAMR_ERROR tts_kx_mosyntsentana_DisposeTree(MosyntContext *c, SentParseDesc *d, SyntNode **tree);
TAMR_ERROR tts_kx_mosyntsentana_DisposeParseDesc(MosyntContext *c, SentParseDesc **d);

#endif
