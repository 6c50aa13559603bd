// Word analysis (see mosyntwordana.h): the chart of (grammar state,
// two-level state) entries per character position, the two-level lookup
// through the lexicon tries, the word grammar's epsilon closure, and the
// reading tree.
#include "frontend/morphosyntax/mosyntwordana.h"

#include "frontend/morphosyntax/mosyntbase.h"

namespace {

// Longest text handled for a spelling, a pronunciation, a symbol or a category list; buffers have
// one byte more for the terminator.
constexpr TAMR_S32 kMaxText = 500;
// Bounds against malformed knowledge: nested lookups and epsilon closures,
// and closure runs per position.
constexpr TAMR_S32 kMaxDepth = 2000;
// Reaching either bound cuts the search short without an error, so the word keeps the analyses
// found up to then.
constexpr TAMR_S32 kMaxRuns = 200;

// The cheapest known way to reach one pair of grammar state and two-level state at position `to`.
// A position holds each pair at most once; `pred` leads back to the start entry, and `item` is the
// lexicon item of the last step. The `all` list is the one used to free entries, since position
// lists are dropped early.
struct Entry {
  Entry *next;        // the position's list
  Entry *bucketNext;  // the position's bucket
  Entry *all;         // every entry of the word
  Entry *pred;
  Entry *forward;     // while a reading is collected
  TAMR_S32 from, to;
  TAMR_S32 gstate, tstate, cost;
  // Set when the grammar marks an epsilon transition out of this state as final; CollectReadings
  // starts from such entries only.
  uint8_t final;
  LexItem item;
};

// A place between characters: a word of n characters has n + 1 of them, and `graph` is the
// character that follows, 0 at the last one.
struct Pos {
  TAMR_S32 graph;
  TAMR_S32 kind;  // 3 boundary, 0 inside, 2 an analysis ended here
  Entry *head, *tail;
  Entry *bucket[KX_WANA_BUCKETS];
  Reading *readings;  // newest first
};

struct StateNode {
  StateNode *next;
  TAMR_S32 state;
};

// Lists elements for reuse and for freeing. The elements themselves are linked from last to first
// through their own `next`, so several readings can share one beginning.
struct EleNode {
  EleNode *next;
  LexEle *ele;
};

// Everything that belongs to the analysis of one word. ParseWord fills it, the search passes add
// entries and readings, Output turns the readings into items, and Release frees what is left.
struct Work {
  MosyntContext *c;
  TAMR_S32 trace;
  KbSymTab *symtab;
  const Fst *fst;
  const WGram *wgram;
  TAMR_S32 n;
  Pos *pos;
  Entry *all;
  StateNode *states, *statesTail, *freeStates;
  EleNode *eles;  // every element of the reading tree
  TAMR_S32 readings;
  TAMR_S32 greatestEnd;
  bool changed;
  bool emptyPairReported;
  TAMR_S32 depth;
  TAMR_S32 graphTerm;
  TAMR_S32 finalState;
  // One place more than the limit on morpheme lexica, for the submorpheme lexicon that the last
  // pass adds.
  const KbLex *lexica[KX_WANA_MAX_LEXICA + 1];
  TAMR_S32 lexCount;
};

// Bits that say which morphemes a lookup may deliver: those that end where they began, those that
// use up surface characters, or both.
enum Steps : uint8_t { kEmpty = 1, kNonEmpty = 2 };
// What ApplyChar does at each trie node it reaches: extend the chart through the grammar, or make
// a complete reading directly.
enum Cont : uint8_t { kMorpheme, kFullForm };

// The sum is formed in 64 bits so that it cannot overflow. The remainder of a negative sum is
// negative in C++, so it is shifted into range: -1 becomes KX_WANA_BUCKETS - 1.
TAMR_S32 wana_loc_Bucket(TAMR_S32 g, TAMR_S32 t) {
  const TAMR_S32 b = (TAMR_S32)(((int64_t)g + t) % KX_WANA_BUCKETS);
  return b < 0 ? b + KX_WANA_BUCKETS : b;
}

TAMR_ERROR wana_loc_Line(Work *w, const char *text, TAMR_S32 value = 0) {
  return tts_kx_mosyntbase_WriteDevelMessage(w->c, text, "", "", "", value);
}

// Writes nothing below the given level. The first failing write stops the line, and its error goes
// up to the caller and ends the analysis.
TAMR_ERROR wana_loc_Trace(Work *w, TAMR_S32 level, const char *text, TAMR_S32 value) {
  if (w->trace < level) return 0;
  TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(w->c, 1);
  if (e == 0) e = tts_kx_mosyntbase_WString(w->c, text);
  if (e == 0) e = tts_kx_mosyntbase_WInt(w->c, value);
  if (e == 0) e = tts_kx_mosyntbase_WLn(w->c);
  return e;
}

// "inserted edge" / "modified edge" with both ends of the step.
TAMR_ERROR wana_loc_WriteParseEntry(Work *w, const char *label, const Entry *x) {
  if (w->trace < 2) return 0;
  MosyntContext *c = w->c;
  TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(c, 1);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, label);
  // The start entry of a pass has no predecessor, so there are no states to read from one.
  if (x->pred == nullptr) {
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " from inexistent predecessor");
  } else {
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " from position ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, x->from);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " / state ");
    if (e == 0) e = tts_kx_mosyntkbsymtab_WriteCons(c, w->symtab, x->pred->gstate);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " / FST state ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, x->pred->tstate);
  }
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " to position ");
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, x->to);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " / state ");
  if (e == 0) e = tts_kx_mosyntkbsymtab_WriteCons(c, w->symtab, x->gstate);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " / FST state ");
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, x->tstate);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " cost ");
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, x->cost);
  return e == 0 ? tts_kx_mosyntbase_WLn(c) : e;
}

TAMR_ERROR wana_loc_WriteLexItem(Work *w, const KbLexEntryHandle *entry, TAMR_S32 cons, TAMR_S32 cost, TAMR_S32 p0,
                                 TAMR_S32 s0, TAMR_S32 q, TAMR_S32 s1) {
  MosyntContext *c = w->c;
  char graph[kMaxText + 1], phon[kMaxText + 1];
  tts_kx_mosyntkblex_GetEntryGraph(c, entry, graph, sizeof graph);
  tts_kx_mosyntkblex_GetEntryPhon(c, entry, phon, sizeof phon);
  TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(c, 1);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, "found lex item ");
  if (e == 0) e = tts_kx_mosyntbase_WString(c, graph);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " [");
  if (e == 0) e = tts_kx_mosyntbase_WString(c, phon);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, "] cons ");
  if (e == 0) e = tts_kx_mosyntkbsymtab_WriteCons(c, w->symtab, cons);
  // Callers have already turned a cost of 0 into 1, so 1 is the ordinary cost and is left out of
  // the trace.
  if (e == 0 && cost != 1) {
    e = tts_kx_mosyntbase_WString(c, "(cost ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, cost);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, ") ");
  }
  const char *labels[4] = {" from pos ", " / FST state ", " to pos ", " / FST state "};
  const TAMR_S32 values[4] = {p0, s0, q, s1};
  for (TAMR_S32 i = 0; e == 0 && i < 4; ++i) {
    e = tts_kx_mosyntbase_WString(c, labels[i]);
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, values[i]);
  }
  return e == 0 ? tts_kx_mosyntbase_WLn(c) : e;
}

// ---- the two-level state set of a position ----

TAMR_ERROR wana_loc_AddTwolState(Work *w, TAMR_S32 state) {
  // Each state is kept once, so a lookup from it is not repeated within a run. New states go to
  // the end, where the loop in Lookups that may be running over this list still reaches them.
  for (StateNode *s = w->states; s != nullptr; s = s->next)
    if (s->state == state) return 0;
  StateNode *node = w->freeStates;
  if (node != nullptr) {
    w->freeStates = node->next;
  } else {
    const TAMR_ERROR e = tts_kx_mosyntdata_New(w->c, &node);
    if (e != 0) return e;
  }
  node->next = nullptr;
  node->state = state;
  if (w->statesTail != nullptr) {
    w->statesTail->next = node;
  } else {
    w->states = node;
  }
  w->statesTail = node;
  return 0;
}

// Moves the whole list in front of the free list by relinking its ends; AddTwolState takes nodes
// from there before it allocates.
void wana_loc_ClearStates(Work *w) {
  if (w->statesTail != nullptr) {
    w->statesTail->next = w->freeStates;
    w->freeStates = w->states;
  }
  w->states = w->statesTail = nullptr;
}

// ---- acceptance ----

bool wana_loc_BoundaryPair(const Work *w, FstPairCursor *cursor) {
  // Looks among the pairs with the boundary symbol on the surface side for one that has it on the
  // lexical side too. On success the cursor stays on that pair, and callers go on to use it.
  uint8_t found = 0;
  tts_kx_mosyntkbfst_GetFirstSameInSymPair(w->fst, w->graphTerm, cursor, &found);
  while (found != 0) {
    if (tts_kx_mosyntkbfst_OutSym(w->fst, cursor) == w->graphTerm) return true;
    tts_kx_mosyntkbfst_GetNextSameInSymPair(w->fst, cursor, &found);
  }
  return false;
}

// A state accepts if the boundary pair leads from it to state 1, the state in which every lookup
// pass also begins. An alphabet without that pair gets a message, and the state does not accept.
TAMR_ERROR wana_loc_IsAcceptingFSTState(Work *w, TAMR_S32 state, bool *accepting) {
  *accepting = false;
  FstPairCursor cursor;
  if (w->graphTerm == 0 || !wana_loc_BoundaryPair(w, &cursor))
    return wana_loc_Line(w, "*** error: termination pair not found in FST alphabet\\n");
  *accepting = tts_kx_mosyntkbfst_FSTTrans(w->fst, state, &cursor) == 1;
  return 0;
}

// ---- chart entries ----

TAMR_ERROR wana_loc_TreatEmptyTrans(Work *w, Entry *entry);

TAMR_ERROR wana_loc_InsertEntry(Work *w, TAMR_S32 from, TAMR_S32 to, TAMR_S32 g, TAMR_S32 t, TAMR_S32 cost,
                                Entry *pred, const LexItem *item, bool epsilon) {
  // The pair of states identifies an entry at its end position. A new pair is appended; a known
  // one is changed only by a cheaper path.
  Pos *q = &w->pos[to];
  const TAMR_S32 b = wana_loc_Bucket(g, t);
  Entry *found = q->bucket[b];
  while (found != nullptr && (found->gstate != g || found->tstate != t)) found = found->bucketNext;
  if (found != nullptr) {
    // On equal cost the path found first stays. With 5 stored, a path of 5 or 6 is ignored and one
    // of 3 replaces it. This also ends epsilon cycles that do not lower the cost.
    if (cost >= found->cost) return 0;
    found->cost = cost;
    found->pred = pred;
    found->from = from;
    found->item = *item;
    // Asks AnalyzeInParts for another run of empty lookups, as this entry may open or cheapen
    // further steps.
    w->changed = true;
    TAMR_ERROR e = wana_loc_WriteParseEntry(w, "modified edge", found);
    // The entry is changed in place, so its epsilon successors still carry the old cost; following
    // them again passes the lower one on.
    if (e == 0) e = wana_loc_TreatEmptyTrans(w, found);
    return e;
  }
  Entry *entry = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_New(w->c, &entry);
  if (e != 0) return e;
  entry->all = w->all;
  w->all = entry;
  entry->from = from;
  entry->to = to;
  entry->gstate = g;
  entry->tstate = t;
  entry->cost = cost;
  entry->pred = pred;
  entry->item = *item;
  if (q->tail != nullptr) {
    q->tail->next = entry;
  } else {
    q->head = entry;
  }
  q->tail = entry;
  entry->bucketNext = q->bucket[b];
  q->bucket[b] = entry;
  // Only a step that stays at its position and is not epsilon can bring a new two-level state
  // there, because epsilon steps keep the state. Entries further on are picked up when their
  // position has its turn.
  if (from == to && !epsilon && (e = wana_loc_AddTwolState(w, t)) != 0) return e;
  w->changed = true;
  if ((e = wana_loc_WriteParseEntry(w, "inserted edge", entry)) != 0) return e;
  return wana_loc_TreatEmptyTrans(w, entry);
}

// The grammar's epsilon transitions from the entry's state.
TAMR_ERROR wana_loc_TreatEmptyTrans(Work *w, Entry *entry) {
  // The counter is shared with the lexicon lookup, so the two kinds of nesting draw on one limit.
  // At the limit the closure stops without an error.
  if (w->depth >= kMaxDepth) return 0;
  ++w->depth;
  WGramIter it;
  TAMR_S32 to = -1, cost = -1;
  uint8_t isFinal = 0;
  LexItem nil;
  tts_kx_mosyntdata_GetNilLexItem(&nil);
  TAMR_ERROR e = tts_kx_mosyntkbwgram_GetFirstEpsTrans(w->wgram, entry->gstate, &it, &to, &isFinal, &cost);
  while (e == 0 && to != -1) {
    // The mark goes to the entry the transition leaves, not to the one it enters.
    if (isFinal != 0) entry->final = 1;
    // The target keeps position and two-level state and adds the transition's cost. It gets the
    // nil item because no lexicon entry was used, and InsertEntry in turn follows the target's own
    // epsilon transitions.
    e = wana_loc_InsertEntry(w, entry->to, entry->to, to, entry->tstate, entry->cost + cost, entry, &nil, true);
    if (e == 0) e = tts_kx_mosyntkbwgram_GetNextEpsTrans(w->wgram, entry->gstate, &it, &to, &isFinal, &cost);
  }
  --w->depth;
  return e;
}

// ---- continuations ----

TAMR_ERROR wana_loc_TreatLexEntryList(Work *w, uint8_t steps, const KbLexCursor *cursor, TAMR_S32 p0, TAMR_S32 s0,
                                      TAMR_S32 q, TAMR_S32 s1) {
  // The span from p0 to q must be of a kind the current run asks for. This is how a non-empty run
  // drops morphemes without surface characters, though its lookup passes through them.
  const bool allowed = ((steps & kEmpty) != 0 && q == p0) || ((steps & kNonEmpty) != 0 && q > p0);
  if (!allowed) return 0;
  uint8_t found = 0;
  KbLexEntryHandle entry;
  tts_kx_mosyntkblex_GetFirstEntry(cursor, &found, &entry);
  TAMR_ERROR e = 0;
  // An abort request ends the loop without an error.
  while (e == 0 && found != 0 && tts_kx_mosyntpal_IsAborted() == 0) {
    TAMR_S32 cost = 0;
    char list[kMaxText + 1];
    tts_kx_mosyntkblex_GetEntryCostAndConsList(w->c, &entry, &cost, list, sizeof list);
    // A lexicon cost of 0 counts as 1, so that using such an entry still adds to the cost of the
    // path.
    if (cost == 0) cost = 1;
    TAMR_S32 at = 0;
    bool more = false;
    LexItem item;
    e = tts_kx_mosyntdata_GetFirstLexItem(w->c, w->symtab, list, kMaxText, &entry, &at, &more, &item);
    while (e == 0 && more) {
      if (w->trace >= 2) e = wana_loc_WriteLexItem(w, &entry, item.consId, cost, p0, s0, q, s1);
      WGramIter it;
      TAMR_S32 from = -1, to = -1, tcost = -1;
      // Every grammar transition labelled with the item's category is tried, whatever its source
      // state; the chart then decides whether that state was reached at p0.
      if (e == 0) e = tts_kx_mosyntkbwgram_GetFirstNFATrans(w->wgram, item.consId, &it, &from, &to, &tcost);
      while (e == 0 && from != -1) {
        // Joins the morpheme to the entry waiting at p0 in the transition's source state and the
        // two-level state where the lookup began. A bucket can hold other pairs as well, hence the
        // comparison. Costs add up: 4 so far, 2 for the transition and 1 for the item make 7. An
        // empty step puts a new entry at a bucket's head, possibly behind this loop; the next run
        // finds it.
        for (Entry *p = w->pos[p0].bucket[wana_loc_Bucket(from, s0)]; e == 0 && p != nullptr; p = p->bucketNext)
          if (p->gstate == from && p->tstate == s0)
            e = wana_loc_InsertEntry(w, p0, q, to, s1, p->cost + tcost + cost, p, &item, false);
        if (e == 0) e = tts_kx_mosyntkbwgram_GetNextNFATrans(w->wgram, item.consId, &it, &from, &to, &tcost);
      }
      if (e == 0) e = tts_kx_mosyntdata_GetNextLexItem(w->c, w->symtab, list, kMaxText, &entry, &at, &more, &item);
    }
    if (e == 0) tts_kx_mosyntkblex_GetNextEntry(&found, &entry);
  }
  // Closes the entry search after an error or an abort too.
  tts_kx_mosyntkblex_FinishEntrySearch();
  return e;
}

TAMR_ERROR wana_loc_NewElement(Work *w, LexEle *parent, const LexItem *item, TAMR_S32 length, LexEle **out) {
  EleNode *node = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_New(w->c, &node);
  if (e != 0) return e;
  // The node is linked in before its element is made, so Release finds it even if the next call
  // fails.
  node->next = w->eles;
  w->eles = node;
  e = tts_kx_mosyntdata_NewLexEle(w->c, parent, &item->entry, item->consId, length, &node->ele);
  *out = node->ele;
  return e;
}

TAMR_ERROR wana_loc_AddReading(Work *w, TAMR_S32 at, TAMR_S32 cons, TAMR_S32 cost, LexEle *last) {
  Reading *r = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntdata_NewReading(w->c, cons, cost, last, &r);
  if (e != 0) return e;
  // Put in front, so the list runs from newest to oldest until Output turns it round.
  r->next = w->pos[at].readings;
  w->pos[at].readings = r;
  ++w->readings;
  if (at > w->greatestEnd) w->greatestEnd = at;
  if (w->pos[at].kind < 2) w->pos[at].kind = 2;
  return 0;
}

// Makes readings straight from the lexicon, without the grammar. The lookup must have reached a
// boundary position in an accepting state. Each category in an entry's list becomes a reading of
// its own, with a single element of length q.
TAMR_ERROR wana_loc_GenFullFormReading(Work *w, const KbLexCursor *cursor, TAMR_S32 q, TAMR_S32 s1) {
  if (w->pos[q].kind == 0) return 0;
  bool accepting = false;
  TAMR_ERROR e = wana_loc_IsAcceptingFSTState(w, s1, &accepting);
  if (e != 0 || !accepting) return e;
  uint8_t found = 0;
  KbLexEntryHandle entry;
  tts_kx_mosyntkblex_GetFirstEntry(cursor, &found, &entry);
  while (e == 0 && found != 0) {
    TAMR_S32 cost = 0;
    char list[kMaxText + 1];
    tts_kx_mosyntkblex_GetEntryCostAndConsList(w->c, &entry, &cost, list, sizeof list);
    if (cost == 0) cost = 1;
    TAMR_S32 at = 0;
    bool more = false;
    LexItem item;
    e = tts_kx_mosyntdata_GetFirstLexItem(w->c, w->symtab, list, kMaxText, &entry, &at, &more, &item);
    while (e == 0 && more) {
      LexEle *ele = nullptr;
      e = wana_loc_NewElement(w, nullptr, &item, q, &ele);
      if (e == 0) e = wana_loc_AddReading(w, q, item.consId, cost, ele);
      if (e == 0) e = tts_kx_mosyntdata_GetNextLexItem(w->c, w->symtab, list, kMaxText, &entry, &at, &more, &item);
    }
    if (e == 0) tts_kx_mosyntkblex_GetNextEntry(&found, &entry);
  }
  tts_kx_mosyntkblex_FinishEntrySearch();
  return e;
}

// ---- the two-level lookup ----

TAMR_ERROR wana_loc_GetAndTreatEntries(Work *w, TAMR_S32 p, TAMR_S32 s, const KbLexCursor *cursor, TAMR_S32 p0,
                                       TAMR_S32 s0, uint8_t steps, Cont cont);

// One pair at position q from state s; on success the continuation, and
// with `recurse` the lookup from there.
TAMR_ERROR wana_loc_ApplyChar(Work *w, const FstPairCursor *pair, TAMR_S32 q, TAMR_S32 s, const KbLexCursor *cursor,
                              TAMR_S32 p0, TAMR_S32 s0, uint8_t steps, Cont cont, bool recurse) {
  if (w->trace >= 3) {
    TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(w->c, 1);
    if (e == 0) e = tts_kx_mosyntbase_WString(w->c, "trying pair ");
    if (e == 0) e = tts_kx_mosyntkbfst_WriteGraphPair(w->c, w->symtab, w->fst, pair, 2);
    if (e == 0) e = tts_kx_mosyntbase_WLn(w->c);
    if (e != 0) return e;
  }
  // A target state of 0 or less means that the transducer has no way on with this pair, and the
  // branch ends.
  const TAMR_S32 next = tts_kx_mosyntkbfst_FSTTrans(w->fst, s, pair);
  if (next <= 0) return 0;
  // Works on a copy, so the caller can try its next pair from the same trie node.
  KbLexCursor copy = *cursor;
  const TAMR_S32 lexical = tts_kx_mosyntkbfst_OutSym(w->fst, pair);
  if (lexical == 0 && w->trace >= 3) {
    TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(w->c, 1);
    if (e == 0) e = tts_kx_mosyntbase_WStringLn(w->c, "looking up emtpy lex char");
    if (e != 0) return e;
  }
  // A pair without a lexical symbol moves the transducer only; the trie cursor stays where it is.
  if (lexical != 0) {
    char text[kMaxText + 1];
    tts_kx_kbsymtab_GraphSymString(w->symtab, lexical, text, sizeof text);
    if (w->trace >= 3) {
      TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(w->c, 1);
      if (e == 0) e = tts_kx_mosyntbase_WString(w->c, "looking up ");
      if (e == 0) e = tts_kx_mosyntkbfst_WriteGraphPair(w->c, w->symtab, w->fst, pair, 1);
      if (e == 0) e = tts_kx_mosyntbase_WLn(w->c);
      if (e == 0) e = tts_kx_mosyntknowl_WriteTraceHeader(w->c, 1);
      if (e == 0) e = tts_kx_mosyntbase_WString(w->c, "looking up ");
      if (e == 0) e = tts_kx_mosyntbase_WStringLn(w->c, text);
      if (e != 0) return e;
    }
    if (text[0] == 0) return 0;
    // The trie is walked byte by byte, so a symbol of two UTF-8 bytes takes two steps. One missing
    // byte means that no entry continues this way.
    for (TAMR_S32 i = 0; text[i] != 0; ++i) {
      uint8_t found = 0;
      tts_kx_mosyntkblex_LookupChar((uint8_t)text[i], &copy, &found);
      if (found == 0) return 0;
    }
  }
  // Entries ending at this node are treated before the lookup goes deeper, so a short morpheme and
  // a longer one that begins with it are both found. p0 and s0 still name where the morpheme
  // started.
  TAMR_ERROR e = cont == kMorpheme ? wana_loc_TreatLexEntryList(w, steps, &copy, p0, s0, q, next)
                                   : wana_loc_GenFullFormReading(w, &copy, q, next);
  if (e == 0 && recurse) e = wana_loc_GetAndTreatEntries(w, q, next, &copy, p0, s0, steps, cont);
  return e;
}

TAMR_ERROR wana_loc_GetAndTreatEntries(Work *w, TAMR_S32 p, TAMR_S32 s, const KbLexCursor *cursor, TAMR_S32 p0,
                                       TAMR_S32 s0, uint8_t steps, Cont cont) {
  // Pairs without a surface character can follow each other with no progress in the word; this
  // limit ends such a chain.
  if (w->depth >= kMaxDepth) return 0;
  ++w->depth;
  TAMR_ERROR e = 0;
  FstPairCursor pair;
  uint8_t found = 0;
  // Pairs without a surface character.
  tts_kx_mosyntkbfst_GetFirstSameInSymPair(w->fst, 0, &pair, &found);
  while (e == 0 && found != 0) {
    // A pair empty on both sides would move neither the word nor the trie. It is passed over, and
    // reported once per word.
    if (tts_kx_mosyntkbfst_OutSym(w->fst, &pair) == 0) {
      if (!w->emptyPairReported) {
        w->emptyPairReported = true;
        e = wana_loc_Line(w, "*** pair with empty surface and lexical side ignored\\n");
      }
    } else {
      e = wana_loc_ApplyChar(w, &pair, p, s, cursor, p0, s0, steps, cont, true);
    }
    if (e == 0) tts_kx_mosyntkbfst_GetNextSameInSymPair(w->fst, &pair, &found);
  }
  // The boundary pair at a boundary.
  if (e == 0 && w->pos[p].kind != 0 && w->graphTerm != 0 && wana_loc_BoundaryPair(w, &pair))
    e = wana_loc_ApplyChar(w, &pair, p, s, cursor, p0, s0, steps, cont, false);
  // Pairs of the next surface character.
  if (e == 0 && (steps & kNonEmpty) != 0 && p < w->n) {
    // The only pairs that use up a character, so a run for empty morphemes never leaves its
    // position. The condition above also keeps the last position out, which has no character after
    // it.
    tts_kx_mosyntkbfst_GetFirstSameInSymPair(w->fst, w->pos[p].graph, &pair, &found);
    while (e == 0 && found != 0) {
      e = wana_loc_ApplyChar(w, &pair, p + 1, s, cursor, p0, s0, steps, cont, true);
      if (e == 0) tts_kx_mosyntkbfst_GetNextSameInSymPair(w->fst, &pair, &found);
    }
  }
  --w->depth;
  return e;
}

// ---- readings ----

TAMR_ERROR wana_loc_CollectReading(Work *w, Entry *last, TAMR_S32 at) {
  // Predecessors lead from the end to the start, but elements must be made from the start. This
  // walk sets `forward` along the path; the links hold for this reading only, since the next one
  // may pass through the same entries.
  Entry *first = nullptr;
  for (Entry *e = last; e != nullptr; e = e->pred) {
    e->forward = first;
    first = e;
  }
  LexEle *cur = nullptr;
  TAMR_ERROR e = 0;
  for (Entry *x = first; e == 0 && x != nullptr; x = x->forward) {
    if (x->pred != nullptr && x->from != x->pred->to)
      e = wana_loc_Line(w, "***** inconsistent word analysis reading\\n");
    // The start entry and epsilon steps carry the nil item and add no element to the reading.
    if (e != 0 || !tts_kx_mosyntdata_IsValidLexItem(&x->item)) continue;
    LexEle *child = nullptr;
    // Looks for an element with the same predecessor and the same item before making one. Readings
    // a+b and a+c therefore share the element a and need three elements, not four.
    for (EleNode *n = w->eles; n != nullptr && child == nullptr; n = n->next) {
      LexItem other{n->ele->entry, n->ele->consFeat};
      if (n->ele->next == cur && tts_kx_mosyntdata_IdenticalLexItems(&other, &x->item)) child = n->ele;
    }
    if (child == nullptr) e = wana_loc_NewElement(w, cur, &x->item, x->to - x->from, &child);
    cur = child;
  }
  // The grammar state of the last entry becomes the category of the reading, and its cost, summed
  // along the path, the reading's cost.
  if (e == 0) e = wana_loc_AddReading(w, at, last->gstate, last->cost, cur);
  return e;
}

// A reading needs both sides to agree: the grammar must mark the entry as final and the transducer
// must accept its two-level state.
TAMR_ERROR wana_loc_CollectReadings(Work *w, TAMR_S32 i) {
  TAMR_ERROR e = 0;
  for (Entry *x = w->pos[i].head; e == 0 && x != nullptr; x = x->next) {
    if (x->final == 0) continue;
    bool accepting = false;
    e = wana_loc_IsAcceptingFSTState(w, x->tstate, &accepting);
    if (e == 0 && accepting) e = wana_loc_CollectReading(w, x, i);
  }
  return e;
}

// Starts one lookup per state and lexicon, each from the root of the trie. The grammar states are
// left out here; TreatLexEntryList matches them when a morpheme is found.
TAMR_ERROR wana_loc_Lookups(Work *w, TAMR_S32 i, uint8_t steps) {
  TAMR_ERROR e = 0;
  for (StateNode *s = w->states; e == 0 && s != nullptr; s = s->next)
    for (TAMR_S32 l = 0; e == 0 && l < w->lexCount; ++l) {
      KbLexCursor root;
      tts_kx_mosyntkblex_StartLookup(w->lexica[l], &root);
      e = wana_loc_GetAndTreatEntries(w, i, s->state, &root, i, s->state, steps, kMorpheme);
    }
  return e;
}

TAMR_ERROR wana_loc_AnalyzeInParts(Work *w, TAMR_S32 p0, TAMR_S32 end, bool *found) {
  // The submorpheme pass may come after a morpheme pass that found nothing, so the chart is
  // emptied first.
  for (TAMR_S32 i = p0; i <= end; ++i) {
    Pos *p = &w->pos[i];
    p->head = p->tail = nullptr;
    for (Entry *&b : p->bucket) b = nullptr;
  }
  // The count before this pass, so that *found speaks of its own readings alone.
  const TAMR_S32 before = w->readings;
  LexItem nil;
  tts_kx_mosyntdata_GetNilLexItem(&nil);
  TAMR_S32 start = 0;
  tts_kx_mosyntkbwgram_GetNFAStartState(w->wgram, &start);
  wana_loc_ClearStates(w);
  // The pass starts with one entry at cost 0, in the grammar's start state and two-level state 1.
  // The insertion also follows the epsilon transitions of the start state.
  TAMR_ERROR e = wana_loc_InsertEntry(w, p0, p0, start, 1, 0, nullptr, &nil, false);
  for (TAMR_S32 i = p0; e == 0 && i <= end; ++i) {
    e = wana_loc_Trace(w, 2, "parsing at position ", i);
    wana_loc_ClearStates(w);
    // Gathers the two-level states that earlier positions brought here. Several entries can share
    // a state and differ in grammar state, and one lookup then serves them all.
    for (Entry *x = w->pos[i].head; e == 0 && x != nullptr; x = x->next) e = wana_loc_AddTwolState(w, x->tstate);
    // Forces the first run; after that a run follows only if the one before added or cheapened an
    // entry.
    w->changed = true;
    for (TAMR_S32 run = 1; e == 0 && w->changed && run <= kMaxRuns; ++run) {
      w->changed = false;
      e = wana_loc_Trace(w, 3, "epsilon closure run number ", run);
      if (e == 0) e = wana_loc_Lookups(w, i, kEmpty);
    }
    if (e == 0) e = wana_loc_Trace(w, 3, "non-empty search run in position ", i);
    // Done once, after the empty lookups have settled: its targets lie beyond i, so it cannot
    // change this position any more.
    if (e == 0) e = wana_loc_Lookups(w, i, kNonEmpty);
    if (e == 0 && w->pos[i].kind != 0) e = wana_loc_CollectReadings(w, i);
    // The position is finished and its lists are let go. The entries live on in w->all, because
    // later entries still reach them through `pred`.
    w->pos[i].head = w->pos[i].tail = nullptr;
    for (Entry *&b : w->pos[i].bucket) b = nullptr;
  }
  *found = w->readings > before;
  return e;
}

// ---- output ----

Reading *wana_loc_Reverse(Reading *r) {
  // Relinks the nodes in place, so the old head becomes the tail.
  Reading *previous = nullptr;
  while (r != nullptr) {
    Reading *next = r->next;
    r->next = previous;
    previous = r;
    r = next;
  }
  return previous;
}

void wana_loc_FreeReadings(Work *w, Reading **list) {
  while (*list != nullptr) {
    // The successor is read before the node that holds it is freed.
    Reading *next = (*list)->next;
    tts_kx_mosyntdata_Free(w->c, list);
    *list = next;
  }
}

TAMR_ERROR wana_loc_Output(Work *w, TAMR_S32 p0, OutItem **head, OutItem **tail) {
  TAMR_ERROR e = 0;
  // A reading that ends where the word starts covers no characters. It is reported here, and the
  // loop below begins one position later, so it gives no item.
  if (w->pos[p0].readings != nullptr) e = wana_loc_Line(w, "*** error: empty reading detected; check word grammar\\n");
  for (TAMR_S32 i = p0 + 1; e == 0 && i <= w->n; ++i) {
    Pos *p = &w->pos[i];
    if (p->readings == nullptr) continue;
    TAMR_S32 best = p->readings->cost;
    for (Reading *r = p->readings; r != nullptr; r = r->next)
      if (r->cost < best) best = r->cost;
    Reading *kept = nullptr, *dropped = nullptr;
    for (Reading *r = wana_loc_Reverse(p->readings); r != nullptr;) {
      Reading *next = r->next;
      // Keeps a reading whose cost is up to KX_WANA_PRUNE above the cheapest at this position, the
      // limit included. The cheapest has difference 0. The 64-bit difference cannot overflow.
      Reading **to = (int64_t)r->cost - best > KX_WANA_PRUNE ? &dropped : &kept;
      r->next = *to;
      *to = r;
      r = next;
    }
    p->readings = nullptr;
    wana_loc_FreeReadings(w, &dropped);
    // Putting readings at the head reversed them again, so this last turn leaves them in the order
    // in which they were found.
    kept = wana_loc_Reverse(kept);
    // Clears the `copy` pointers of all elements before each item, so that none is left over from
    // the item before.
    for (EleNode *n = w->eles; n != nullptr; n = n->next) n->ele->copy = nullptr;
    OutItem item{};
    item.kind = 0;
    item.fromPos = p0;
    item.toPos = i;
    item.readings = kept;
    e = tts_kx_mosyntdata_AddOutItem(w->c, head, tail, &item);
    // The kept readings no longer hang on the position, out of Release's reach, so they are freed
    // here even if adding the item failed.
    wana_loc_FreeReadings(w, &kept);
  }
  return e;
}

// Frees everything the word needed except the Work itself, also after an analysis that broke off
// early. The output items are not touched.
void wana_loc_Release(Work *w) {
  while (w->all != nullptr) {
    Entry *next = w->all->all;
    tts_kx_mosyntdata_Free(w->c, &w->all);
    w->all = next;
  }
  // States still in use join the free list here, so the loop below frees them as well.
  wana_loc_ClearStates(w);
  while (w->freeStates != nullptr) {
    StateNode *next = w->freeStates->next;
    tts_kx_mosyntdata_Free(w->c, &w->freeStates);
    w->freeStates = next;
  }
  while (w->eles != nullptr) {
    EleNode *next = w->eles->next;
    if (w->eles->ele != nullptr) tts_kx_mosyntdata_Free(w->c, &w->eles->ele);
    tts_kx_mosyntdata_Free(w->c, &w->eles);
    w->eles = next;
  }
  if (w->pos != nullptr) {
    for (TAMR_S32 i = 0; i <= w->n; ++i) wana_loc_FreeReadings(w, &w->pos[i].readings);
    void *block = w->pos;
    // The size must match the allocation in ParseWord, so w->n may not change once the positions
    // exist.
    tts_kx_mosyntpal_DEALLOCATE(w->c, &block, (TAMR_U32)sizeof(Pos) * (TAMR_U32)(w->n + 1));
    w->pos = nullptr;
  }
}

// Graph ids of the word's characters; the count in w->n.
TAMR_ERROR wana_loc_PrepareWord(Work *w, const char *word, TAMR_S32 length, TAMR_S32 *graphs) {
  TAMR_S32 at = 0, n = 0;
  bool ended = false;
  TAMR_ERROR e = 0;
  while (e == 0 && at < length && word[at] != 0) {
    char ch[5];
    const TAMR_S32 before = at;
    tts_kx_mosyntutils_GetUTF8Char(w->c, word, length, &at, ch);
    // Ends the loop should a character not move the position.
    if (at <= before) break;
    if (ended) continue;
    // Characters beyond the limit are left out, with a message for each, and the analysis goes on
    // with those before them.
    if (n >= KX_WANA_MAX_CHARS) {
      e = wana_loc_Line(w, "*** token too long; character ignored\\n");
      continue;
    }
    const TAMR_S32 id = tts_kx_kbsymtab_KnownGraphId(w->symtab, ch);
    // A character without a graph id ends the word: only the characters before it are analysed,
    // and the loop runs through the rest without using it.
    if (id == 0) {
      ended = true;
      continue;
    }
    graphs[n++] = id;
  }
  w->n = n;
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_mosyntwordana_ParseWord(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                          TAMR_S32 fullCount, const KbLex *const *fullLex, TAMR_S32 morphCount,
                                          const KbLex *const *morphLex, const KbLex *subLex, TAMR_S32 fstCount,
                                          const Fst *const *fsts, const WGram *wgram, uint8_t writeReadings,
                                          const char *word, TAMR_S32 length, uint8_t fullForm, uint8_t morphemes,
                                          uint8_t submorphemes, uint8_t *found, OutItem **items) {
  // Both results are reset before the checks, so a caller sees 0 and a null list after any error.
  if (found != nullptr) *found = 0;
  if (items != nullptr) *items = nullptr;
  if (c == nullptr || symtab == nullptr || wgram == nullptr || word == nullptr || found == nullptr ||
      items == nullptr || fullCount < 0 || fullCount > KX_WANA_MAX_LEXICA || morphCount < 0 ||
      morphCount > KX_WANA_MAX_LEXICA || (fullCount > 0 && fullLex == nullptr) ||
      (morphCount > 0 && morphLex == nullptr))
    return KX_MOSYNT_ERR_INVALID_ARG;
  Work *w = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_New(c, &w);
  if (e != 0) return e;
  w->c = c;
  w->trace = traceLevel;
  w->symtab = symtab;
  // Only the first transducer is used. Without one no chart is built, and the result is just the
  // terminator.
  w->fst = fstCount > 0 && fsts != nullptr ? fsts[0] : nullptr;
  w->wgram = wgram;
  w->graphTerm = tts_kx_kbsymtab_GraphTermId(symtab);
  tts_kx_wgram_GetFinalState(wgram, &w->finalState);
  // A length of 0 or less stands for a zero-terminated word, whose length is measured here.
  if (length <= 0) tts_kx_m2__fix__carray__len(word, &length);
  TAMR_S32 graphs[KX_WANA_MAX_CHARS];
  e = wana_loc_PrepareWord(w, word, length, graphs);
  OutItem *head = nullptr, *tail = nullptr;
  if (e == 0 && w->n > 0 && w->fst != nullptr) {
    void *block = nullptr;
    e = tts_kx_mosyntpal_ALLOCATE(c, &block, (TAMR_U32)sizeof(Pos) * (TAMR_U32)(w->n + 1));
    w->pos = static_cast<Pos *>(block);
  }
  if (e == 0 && w->pos != nullptr) {
    for (TAMR_S32 i = 0; i <= w->n; ++i) {
      // Only the two ends are boundaries: a word of 3 characters gets the kinds 3, 0, 0, 3.
      // Readings are made at boundaries only, so an analysis cannot stop inside the word.
      w->pos[i].kind = i == 0 || i == w->n ? 3 : 0;
      w->pos[i].graph = i < w->n ? graphs[i] : 0;
    }
    bool done = false;
    if (fullForm != 0) {
      e = wana_loc_Trace(w, 2, "analyzing as internal full-form starting at position ", 0);
      for (TAMR_S32 l = 0; e == 0 && l < fullCount; ++l) {
        KbLexCursor root;
        tts_kx_mosyntkblex_StartLookup(fullLex[l], &root);
        // Starts in two-level state 1 at position 0 and allows every step, since the whole form
        // comes from a single lookup.
        e = wana_loc_GetAndTreatEntries(w, 0, 1, &root, 0, 1, kEmpty | kNonEmpty, kFullForm);
      }
      done = w->readings > 0;
    }
    // The passes run from the most specific to the most permissive, and a later one runs only if
    // it is requested and those before it found no reading.
    if (e == 0 && !done && morphemes != 0) {
      e = wana_loc_Trace(w, 2, "analyzing as morpheme sequence starting at position ", 0);
      w->lexCount = morphCount;
      for (TAMR_S32 l = 0; l < morphCount; ++l) w->lexica[l] = morphLex[l];
      if (e == 0) e = wana_loc_AnalyzeInParts(w, 0, w->n, &done);
    }
    if (e == 0 && !done && submorphemes != 0) {
      e = wana_loc_Trace(w, 2, "analyzing as submorpheme sequence starting at position ", 0);
      w->lexCount = morphCount;
      for (TAMR_S32 l = 0; l < morphCount; ++l) w->lexica[l] = morphLex[l];
      // The submorpheme lexicon comes after the morpheme lexica, which stay in use, so both kinds
      // of parts can be combined in one analysis.
      w->lexica[w->lexCount++] = subLex;
      if (e == 0) e = wana_loc_AnalyzeInParts(w, 0, w->n, &done);
    }
    if (e == 0 && !done && (submorphemes != 0 || traceLevel > 0))
      e = wana_loc_Line(w, "*** no word analysis found starting at token position %d\\n", 0);
    if (e == 0 && done) e = wana_loc_Output(w, 0, &head, &tail);
  } else if (e == 0 && w->n > 0 && submorphemes != 0) {
    e = wana_loc_Line(w, "*** no word analysis found starting at token position %d\\n", 0);
  }
  OutItem *terminator = nullptr;
  // The list ends with an item of kind 1 and positions -1, even when no analysis was found;
  // finding none is not an error.
  if (e == 0) e = tts_kx_mosyntdata_New(c, &terminator);
  if (e == 0) {
    terminator->kind = 1;
    terminator->fromPos = terminator->toPos = -1;
    tts_kx_mosyntdata_AppendItem(&head, &tail, terminator);
  }
  if (e == 0 && writeReadings != 0 && traceLevel > 0)
    for (OutItem *i = head; e == 0 && i != nullptr; i = i->next)
      if (i->kind == 0) e = tts_kx_mosyntdata_WriteReadingList(c, symtab, i);
  // Taken now because the Work is freed before the result is handed out.
  const bool any = w->readings > 0;
  wana_loc_Release(w);
  tts_kx_mosyntdata_Free(c, &w);
  if (e != 0) {
    // After an error the items collected so far are given up, and the caller's list stays null.
    tts_kx_mosyntdata_DisposeItemList(c, &head);
    return e;
  }
  *found = any ? 1 : 0;
  *items = head;
  return 0;
}
