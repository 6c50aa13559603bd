// Phone-list transduction through chains of transducers (see mosynttrans.h).
// Trellis elements and positions are recycled through the descriptor, so a
// warm run allocates only the phone elements it copies in and hands out.
#include "frontend/morphosyntax/mosynttrans.h"

#include "frontend/morphosyntax/mosyntbase.h"
#include "frontend/morphosyntax/mosyntknowl.h"

namespace {

// ---- trace ----

TAMR_ERROR trans_loc_Head(MosyntContext *c, const TransState *s) {
  TAMR_ERROR e = tts_kx_mosyntknowl_WriteTraceHeader(c, s->component);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, "fst: ");
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, s->index);
  return e;
}

// The header alone, for the lines that do not name the stage.
TAMR_ERROR trans_loc_Header(MosyntContext *c, const TransState *s) {
  return tts_kx_mosyntknowl_WriteTraceHeader(c, s->component);
}

// Symbol 0 is the empty side of a transducer pair; it is written as "@" without asking the symbol
// table.
TAMR_ERROR trans_loc_Name(MosyntContext *c, const TransDesc *d, TAMR_S32 symbol) {
  if (symbol == 0) return tts_kx_mosyntbase_WString(c, "@");
  char name[KX_KBSYMTAB_NAME + 1];
  tts_kx_kbsymtab_PhonSymString(d->symtab, symbol, name, sizeof name);
  return tts_kx_mosyntbase_WString(c, name);
}

TAMR_ERROR trans_loc_Line(MosyntContext *c, const TransState *s, const char *text) {
  TAMR_ERROR e = trans_loc_Head(c, s);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, text);
  if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  return e;
}

TAMR_ERROR trans_loc_Eles(MosyntContext *c, const TransDesc *d, const TransState *s, const PhonEle *list) {
  return tts_kx_mosyntdata_WriteFormattedPhonList(c, d->symtab, list, s->symbolSet == 0 ? 4 : 5, false);
}

// ---- trellis memory ----

TAMR_ERROR trans_loc_NewState(MosyntContext *c, TransDesc *d, PosState **out) {
  // A recycled element is cleared as a whole, since its counts, cut mark and predecessor still
  // belong to its last use. Its free-list link has to be read before that.
  if (d->freeStates != nullptr) {
    *out = d->freeStates;
    d->freeStates = (*out)->next;
    **out = PosState{};
    return 0;
  }
  return tts_kx_mosyntdata_New(c, out);
}

// The next field becomes the free-list link, so a caller walking a list must save it first. The
// element's ele is left alone because it belongs to the position.
void trans_loc_ReleaseState(TransDesc *d, PosState *p) {
  p->next = d->freeStates;
  d->freeStates = p;
}

TAMR_ERROR trans_loc_NewPosition(MosyntContext *c, TransDesc *d, Position **out) {
  if (d->freePositions != nullptr) {
    *out = d->freePositions;
    d->freePositions = (*out)->next;
    **out = Position{};
    return 0;
  }
  return tts_kx_mosyntdata_New(c, out);
}

// The position's elements go to the free list, its input element is freed.
void trans_loc_ReleasePosition(MosyntContext *c, TransDesc *d, Position *p) {
  for (PosState *s = p->head; s != nullptr;) {
    PosState *next = s->next;
    trans_loc_ReleaseState(d, s);
    s = next;
  }
  // The input element is freed once, here; the trellis elements of the position merely point to
  // it.
  tts_kx_mosyntdata_DisposePhonEle(c, &p->ele);
  p->next = d->freePositions;
  d->freePositions = p;
}

void trans_loc_DisposePositions(MosyntContext *c, TransDesc *d, TransState *s) {
  for (Position *p = s->first; p != nullptr;) {
    Position *next = p->next;
    trans_loc_ReleasePosition(c, d, p);
    p = next;
  }
  s->first = s->last = nullptr;
  s->positions = 0;
  // The emission points into the positions just released, so it must not outlive them.
  s->emission = nullptr;
}

// Takes over ele in every case: the new position owns it, and if no position can be had it is
// disposed here, so callers must not free it after a failure.
TAMR_ERROR trans_loc_AppendPosition(MosyntContext *c, TransDesc *d, TransState *s, PhonEle *ele, Position **out) {
  Position *p = nullptr;
  const TAMR_ERROR e = trans_loc_NewPosition(c, d, &p);
  if (e != 0) {
    tts_kx_mosyntdata_DisposePhonEle(c, &ele);
    return e;
  }
  // Numbers continue from the last position and are not renewed after a cut, so they can have
  // gaps: with positions 0, 3 and 4 left, the next is 5. The count of positions is kept
  // separately.
  p->index = s->last != nullptr ? (TAMR_S16)(s->last->index + 1) : 0;
  p->ele = ele;
  p->prev = s->last;
  if (s->last != nullptr)
    s->last->next = p;
  else
    s->first = p;
  s->last = p;
  ++s->positions;
  *out = p;
  return 0;
}

// Adds state t at the position (or counts one more way into it).
TAMR_ERROR trans_loc_AddState(MosyntContext *c, TransDesc *d, TransState *s, Position *at, TAMR_S32 t,
                              PosState *pred, TAMR_S32 in, TAMR_S32 out, uint8_t flag, PhonEle *ele) {
  // A state occurs at most once per position. The first way into it keeps its predecessor and
  // output; later ways only raise the incoming count, which makes the collection report an
  // ambiguous solution. A later way does not count as a successor of its predecessor either, so
  // that predecessor may become a dead end.
  for (PosState *q = at->head; q != nullptr; q = q->next)
    if (q->state == t) {
      ++q->incoming;
      if (d->traceLevel >= 3) {
        TAMR_ERROR e = trans_loc_Header(c, s);
        if (e == 0) e = tts_kx_mosyntbase_WString(c, "added transition to pos/state element ");
        if (e == 0) e = tts_kx_mosyntbase_WInt(c, at->index);
        if (e == 0) e = tts_kx_mosyntbase_Wr(c, '/');
        if (e == 0) e = tts_kx_mosyntbase_WInt(c, t);
        if (e == 0) e = tts_kx_mosyntbase_WLn(c);
        return e;
      }
      return 0;
    }
  PosState *n = nullptr;
  TAMR_ERROR e = trans_loc_NewState(c, d, &n);
  if (e != 0) return e;
  n->pos = at;
  n->state = (TAMR_S16)t;
  n->incoming = 1;
  n->pred = pred;
  n->in = (TAMR_S16)in;
  n->out = (TAMR_S16)out;
  // Marks elements made while an accent symbol is fed, so that the collection does not write that
  // symbol out as a phone.
  n->accStep = flag;
  n->ele = ele;
  if (at->tail != nullptr)
    at->tail->next = n;
  else
    at->head = n;
  at->tail = n;
  // The successor count decides whether an element is still alive: when it drops to 0 in an
  // earlier position, no path to the newest position runs through it.
  if (pred != nullptr) ++pred->successors;
  if (d->traceLevel >= 3) {
    e = trans_loc_Header(c, s);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "inserted pos/state element ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, at->index);
    if (e == 0) e = tts_kx_mosyntbase_Wr(c, '/');
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, t);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  return e;
}

TAMR_ERROR trans_loc_TraceTry(MosyntContext *c, TransDesc *d, TransState *s, const PosState *r,
                              const FstPairCursor *pair) {
  if (d->traceLevel < 3) return 0;
  TAMR_ERROR e = trans_loc_Header(c, s);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, "trying pos/state ");
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, r->pos->index);
  if (e == 0) e = tts_kx_mosyntbase_Wr(c, '/');
  if (e == 0) e = tts_kx_mosyntbase_WInt(c, r->state);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, " and pair ");
  if (e == 0) e = tts_kx_mosyntkbfst_WritePhonPair(c, d->symtab, s->fst, pair, 2);
  if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  return e;
}

// Feeds one symbol: new position, transitions from every element of the
// previous one, pruning of dead ends, and the search for an emission state.
TAMR_ERROR trans_loc_Feed(MosyntContext *c, TransDesc *d, TransState *s, TAMR_S32 x, uint8_t flag, PhonEle *ele) {
  TAMR_ERROR e = 0;
  if (d->traceLevel >= 3) {
    e = trans_loc_Head(c, s);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " --- treating input symbol ");
    if (e == 0) e = trans_loc_Name(c, d, x);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    if (e != 0) {
      // The input element has not been given to a position yet, so it must be freed here; after
      // the append the position owns it.
      tts_kx_mosyntdata_DisposePhonEle(c, &ele);
      return e;
    }
  }
  Position *previous = s->last;
  Position *at = nullptr;
  if ((e = trans_loc_AppendPosition(c, d, s, ele, &at)) != 0) return e;
  ele = at->ele;
  FstPairCursor deflt;
  // The default pair is looked up once per symbol and applies only when the input symbol has no
  // pair of its own.
  tts_kx_fst_firstSamePair(s->fst, s->sym[KX_TRANS_SYM_DEFAULT], &deflt);
  FstPairCursor probe;
  tts_kx_fst_firstSamePair(s->fst, x, &probe);
  const bool named = tts_kx_fst_validPair(&probe);
  // Feeding goes on without a usable pair. The new position then stays without elements, the
  // pruning empties the trellis, and the flush copies the input that is still held.
  if (!named && !tts_kx_fst_validPair(&deflt) && d->traceLevel > 0) {
    e = trans_loc_Header(c, s);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "*** no pair found with input symbol '");
    if (e == 0) e = trans_loc_Name(c, d, x);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "' and no default pair found");
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    if (e != 0) return e;
  }
  // Pairs with an empty input side add their target states to the tail of the list being walked,
  // so this same loop also continues from them, including chains of several insertions. It ends
  // because a state is added only once per position.
  for (PosState *r = previous->head; r != nullptr; r = r->next) {
    FstPairCursor pair;
    for (tts_kx_fst_firstSamePair(s->fst, 0, &pair); tts_kx_fst_validPair(&pair); tts_kx_fst_nextSamePair(s->fst, &pair)) {
      if ((e = trans_loc_TraceTry(c, d, s, r, &pair)) != 0) return e;
      const TAMR_S32 t = tts_kx_fst_Trans(s->fst, r->state, &pair);
      // Transition results of 0 or less mean there is no way on. An insertion consumes no input,
      // so its element stays in the previous position and has no input element.
      if (t > 0 && (e = trans_loc_AddState(c, d, s, previous, t, r, 0, tts_kx_mosyntkbfst_OutSym(s->fst, &pair),
                                           flag, nullptr)) != 0)
        return e;
    }
    if (named) {
      for (pair = probe; tts_kx_fst_validPair(&pair); tts_kx_fst_nextSamePair(s->fst, &pair)) {
        if ((e = trans_loc_TraceTry(c, d, s, r, &pair)) != 0) return e;
        const TAMR_S32 t = tts_kx_fst_Trans(s->fst, r->state, &pair);
        if (t > 0 &&
            (e = trans_loc_AddState(c, d, s, at, t, r, x, tts_kx_mosyntkbfst_OutSym(s->fst, &pair), flag, ele)) != 0)
          return e;
      }
    } else if (tts_kx_fst_validPair(&deflt)) {
      if ((e = trans_loc_TraceTry(c, d, s, r, &deflt)) != 0) return e;
      const TAMR_S32 t = tts_kx_fst_Trans(s->fst, r->state, &deflt);
      // The default pair passes the symbol on unchanged: x is recorded as both input and output,
      // whatever the pair itself names.
      if (t > 0 && (e = trans_loc_AddState(c, d, s, at, t, r, x, x, flag, ele)) != 0) return e;
    }
  }
  // Dead ends are cut from their predecessors, back as far as they reach.
  for (PosState *r = previous->head; r != nullptr; r = r->next) {
    // An element without successors takes one from its predecessor's count, and if that count
    // reaches 0 the predecessor goes the same way. The cut mark keeps an element reached twice,
    // once in this list and once along a chain, from being subtracted twice. Elements of the new
    // position are not examined, as they have no successors yet.
    for (PosState *q = r; q != nullptr && q->successors == 0 && !q->cut;) {
      q->cut = 1;
      PosState *p = q->pred;
      if (p == nullptr) break;
      --p->successors;
      q = p;
    }
  }
  // The emission search.
  for (Position *p = previous; p != nullptr; p = p->prev) {
    bool removed = false;
    PosState **link = &p->head;
    p->tail = nullptr;
    while (*link != nullptr) {
      PosState *q = *link;
      if (q->successors == 0) {
        *link = q->next;
        trans_loc_ReleaseState(d, q);
        removed = true;
      } else {
        p->tail = q;
        link = &q->next;
      }
    }
    // With a single element left, all live paths run through it, so the output up to here can no
    // longer change. In mode 1 a boundary does not qualify, because its accent is only known from
    // the symbol that follows it; the search then looks further back.
    if (p->head != nullptr && p->head->next == nullptr) {
      if (s->mode != 1 || p->ele == nullptr || !p->ele->isBound) {
        s->emission = p->head;
        break;
      }
    } else if (p->head == nullptr) {
      if ((e = tts_kx_mosyntbase_WriteDevelMessage(c, "*** no state left\\n")) != 0) return e;
    }
    // Positions further back can only have lost elements if this one did, since a dead end spreads
    // from an element to its predecessor. Without a removal here there is nothing new to find.
    if (!removed) break;
  }
  return 0;
}

// Gives the first matching entry. Where all five accent entries hold the same symbol, as outside
// mode 1, the level is therefore 0.
bool trans_loc_IsAccent(const TransState *s, TAMR_S32 d, TAMR_S32 *level) {
  for (TAMR_S32 k = 0; k < 5; ++k)
    if (d != 0 && d == s->sym[KX_TRANS_SYM_ACC0 + k]) {
      if (level != nullptr) *level = k;
      return true;
    }
  return false;
}

// The path is walked from its end to its start, so each copy goes to the front of the list to
// restore the reading order.
TAMR_ERROR trans_loc_Emit(MosyntContext *c, PhonEle **head, PhonEle **tail, const PhonEle *like) {
  PhonEle *n = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntdata_CopyPhonEle(c, like, &n);
  if (e == 0) tts_kx_mosyntdata_PrependPhonList(head, tail, n, n);
  return e;
}

// The output along the path ending at the emission state, then the
// trellis cut so that the first position leads straight to what follows.
TAMR_ERROR trans_loc_Collect(MosyntContext *c, TransDesc *d, TransState *s) {
  TAMR_ERROR e = 0;
  PosState *emission = s->emission;
  if (d->traceLevel >= 2 && s->positions > s->longest) {
    s->longest = s->positions;
    e = trans_loc_Head(c, s);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " max transduction path length:  ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, s->longest);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  if (e == 0 && d->traceLevel >= 3) {
    e = trans_loc_Header(c, s);
    if (e == 0) e = tts_kx_mosyntbase_WStringLn(c, "getting transduction path");
  }
  PhonEle *head = nullptr, *tail = nullptr;
  const PosState *after = nullptr;  // the element visited before (the one that follows on the path)
  bool ambiguous = false;
  // The start element carries 0 for input and output, which ends the walk. Each step moves to the
  // predecessor, so the elements are seen from last to first.
  for (const PosState *p = emission; p != nullptr && e == 0 && !(p->in == 0 && p->out == 0); p = p->pred) {
    const TAMR_S32 dsym = p->out;
    const PhonEle *src = p->ele;
    if (d->traceLevel >= 3) {
      e = trans_loc_Head(c, s);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, " treating output symbol '");
      if (e == 0) e = trans_loc_Name(c, d, dsym);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, "' with input element ");
      if (e == 0) e = src != nullptr ? tts_kx_mosyntdata_WritePhonEle(c, d->symtab, src, 4, false, false, false)
                                     : tts_kx_mosyntbase_WString(c, "NIL");
      if (e == 0) e = tts_kx_mosyntbase_WLn(c);
      if (e != 0) break;
    }
    const bool bound = src != nullptr && src->isBound;
    const bool separator = dsym != 0 && (dsym == s->sym[KX_TRANS_SYM_SYLL] || dsym == s->sym[KX_TRANS_SYM_WORD] ||
                                         dsym == s->sym[KX_TRANS_SYM_PAUSE] || dsym == s->sym[KX_TRANS_SYM_NOPAUSE]);
    // An empty output is a deletion and the start symbol is only a frame around the input, so
    // neither gives an element.
    if (dsym == 0 || dsym == s->sym[KX_TRANS_SYM_START]) {
    } else if (dsym == s->sym[KX_TRANS_SYM_TERM]) {
      // A phrase boundary rewritten to the end symbol is kept as it was; the end symbol fed by the
      // flush has no source element and vanishes.
      if (bound && src->boundKind == KX_BOUND_PHRASE) e = trans_loc_Emit(c, &head, &tail, src);
    } else if (bound && separator) {
      PhonEle like = *src;
      TAMR_S32 level = 0;
      // In mode 1 each boundary is fed as two symbols, the separator and then its accent. The
      // element visited just before this one holds the rewritten accent: if the rules turned level
      // 1 into level 3, the boundary comes out with accent 3.
      if (s->mode == 1 && after != nullptr && trans_loc_IsAccent(s, after->out, &level)) like.accent = (TAMR_S16)level;
      bool emit = true;
      // An unchanged separator keeps kind, strength and phrase type of the source element.
      if (dsym == p->in) {
      } else if (src->boundKind == KX_BOUND_PHRASE && src->strength <= 0) {
        like.boundKind = KX_BOUND_PHRASE;
      } else if (dsym == s->sym[KX_TRANS_SYM_SYLL]) {
        like.boundKind = KX_BOUND_SYLL, like.strength = -1, like.phraseType = 0;
      } else if (dsym == s->sym[KX_TRANS_SYM_WORD]) {
        like.boundKind = KX_BOUND_WORD, like.strength = -1, like.phraseType = 0;
      } else if (dsym == s->sym[KX_TRANS_SYM_NOPAUSE]) {
        like.boundKind = KX_BOUND_PHRASE, like.strength = 2;
      } else {
        emit = false;
      }
      if (emit) e = trans_loc_Emit(c, &head, &tail, &like);
    } else if (bound && trans_loc_IsAccent(s, dsym, nullptr)) {
    } else if (bound) {
      if (d->traceLevel > 0) {
        e = trans_loc_Header(c, s);
        if (e == 0)
          e = tts_kx_mosyntbase_WString(
              c, "*** transduction error: illegal attempt to change a boundary element to phone \"");
        if (e == 0) e = trans_loc_Name(c, d, dsym);
        if (e == 0) e = tts_kx_mosyntbase_WString(c, "\"; phone ignored");
        if (e == 0) e = tts_kx_mosyntbase_WLn(c);
      }
    } else if (!p->accStep && !(s->symbolSet == 2 && src == nullptr && trans_loc_IsAccent(s, dsym, nullptr))) {
      PhonEle like{};
      // A new phone gets no boundary data and refers back to its source only through origChar and
      // workIdx[0]; an inserted phone has no source and keeps -1 in both. The sentence phonology
      // relies on workIdx[0] to match output with input.
      for (TAMR_S16 &w : like.workIdx) w = -1;
      like.phonId = (TAMR_S16)dsym;
      like.strength = -1;
      like.origChar = src != nullptr ? src->origChar : -1;
      like.workIdx[0] = src != nullptr ? src->workIdx[0] : -1;
      e = trans_loc_Emit(c, &head, &tail, &like);
    }
    // More than one way led into this state and only the first was kept, so another output may
    // have been possible.
    if (p->incoming > 1) ambiguous = true;
    after = p;
  }
  if (e == 0 && ambiguous) {
    if (d->traceLevel < 2) {
      e = tts_kx_mosyntbase_WriteDevelMessage(c, "*** ambiguous transducer solution (use tracing to get more info)\\n");
    } else {
      e = trans_loc_Line(c, s, " ***** ambiguous transducer solution");
      if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    }
  }
  if (e == 0 && d->traceLevel >= 2) {
    const char *ipa = s->symbolSet != 0 ? " (IPA)" : "";
    e = trans_loc_Head(c, s);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " transduction input ");
    if (e == 0) e = tts_kx_mosyntbase_WString(c, ipa);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, ": ");
    for (const Position *p = s->first; p != nullptr && e == 0; p = p->next) {
      if (p->ele != nullptr) e = tts_kx_mosyntdata_WritePhonEle(c, d->symtab, p->ele, 4, false, false, false);
      if (p == emission->pos) break;
    }
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
    if (e == 0) e = trans_loc_Head(c, s);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " transduction output");
    if (e == 0) e = tts_kx_mosyntbase_WString(c, ipa);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, ": ");
    if (e == 0) e = trans_loc_Eles(c, d, s, head);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  // The output joins the stage's list even after an error, so that it has an owner and is freed
  // with the stage.
  tts_kx_mosyntdata_AppendPhonList(&s->outHead, &s->outTail, head, tail);
  if (e != 0) return e;
  // Cut: positions 2 .. the emission's go; the start element leads on.
  Position *first = s->first;
  Position *upTo = emission->pos;
  s->emission = nullptr;
  // With the emission in the first position there is nothing behind the start element to remove.
  if (upTo == first) return 0;
  PosState *start = first->head;
  for (PosState *q = start->next; q != nullptr;) {  // epsilon elements of the first position
    PosState *next = q->next;
    trans_loc_ReleaseState(d, q);
    q = next;
  }
  start->next = nullptr;
  first->tail = start;
  Position *following = upTo->next;
  // Example: with positions 0 to 4 and the emission in 2, positions 1 and 2 are released, 0 then
  // leads to 3, and the count falls from 5 to 3.
  for (Position *p = first->next; p != nullptr && p != following;) {
    Position *next = p->next;
    trans_loc_ReleasePosition(c, d, p);
    --s->positions;
    p = next;
  }
  first->next = following;
  start->successors = 0;
  // Nothing follows only when the emission lies in the last position, as in a flush. A feed puts
  // it at least one position before the newest.
  if (following == nullptr) {
    s->last = first;
    return 0;
  }
  following->prev = first;
  // An element keeps its incoming count: a merge that the cut passes over is
  // still reported when its output is collected.
  for (PosState *q = following->head; q != nullptr; q = q->next)
    if (q->pred == nullptr || q->pred->pos != following) {
      q->pred = start;
      ++start->successors;
    }
  return 0;
}

TAMR_ERROR trans_loc_Start(MosyntContext *c, TransDesc *d, TransState *s) {
  TAMR_ERROR e = 0;
  if (s->first != nullptr) {
    e = tts_kx_mosyntbase_WriteDevelMessage(c, "*** position list not empty at transduction start\\n");
    trans_loc_DisposePositions(c, d, s);
    if (e != 0) return e;
  }
  Position *first = nullptr;
  if ((e = trans_loc_AppendPosition(c, d, s, nullptr, &first)) != 0) return e;
  // State 1 is where each run begins, and the flush also requires it at the end. The element has
  // no predecessor and empty symbols, by which the collection recognises the end of its walk.
  if ((e = trans_loc_AddState(c, d, s, first, 1, nullptr, 0, 0, 0, nullptr)) != 0) return e;
  s->started = 1;
  return trans_loc_Feed(c, d, s, s->sym[KX_TRANS_SYM_START], 0, nullptr);
}

// The whole trellis comes out as it went in.
TAMR_ERROR trans_loc_CopyThrough(MosyntContext *c, TransDesc *d, TransState *s) {
  TAMR_ERROR e = 0;
  if (d->traceLevel < 2) {
    e = tts_kx_mosyntbase_WriteDevelMessage(c, "*** no transduction found (use tracing to get more info)\\n");
  } else {
    e = trans_loc_Line(c, s, " ***** no transduction found for input ");
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  // Positions already collected were cut from the trellis, so only input whose output is still
  // open is copied and nothing comes out twice.
  for (Position *p = s->first; p != nullptr && e == 0; p = p->next)
    if (p->ele != nullptr) {
      PhonEle *n = nullptr;
      if ((e = tts_kx_mosyntdata_CopyPhonEle(c, p->ele, &n)) == 0)
        tts_kx_mosyntdata_AppendPhonList(&s->outHead, &s->outTail, n, n);
    }
  return e;
}

TAMR_ERROR trans_loc_Get(MosyntContext *c, TransDesc *d, TransState *s, PhonEle **head, PhonEle **tail);

TAMR_ERROR trans_loc_Flush(MosyntContext *c, TransDesc *d, TransState *s, bool forced) {
  TAMR_ERROR e = 0;
  // A stage that received no input is started here, so the rules also see an empty list framed by
  // the start and end symbols.
  if (!s->started && (e = trans_loc_Start(c, d, s)) != 0) return e;
  if ((e = trans_loc_Feed(c, d, s, s->sym[KX_TRANS_SYM_TERM], 0, nullptr)) != 0) return e;
  s->started = 0;
  // The feed may have set an emission in an earlier position. It is dropped, because now the whole
  // remaining path is wanted, from the last position back.
  s->emission = nullptr;
  // Only a path that ends in state 1 is accepted; without one the held input goes out unchanged.
  for (PosState *q = s->last->head; q != nullptr; q = q->next)
    if (q->state == 1) {
      s->emission = q;
      break;
    }
  e = s->emission != nullptr ? trans_loc_Collect(c, d, s) : trans_loc_CopyThrough(c, d, s);
  trans_loc_DisposePositions(c, d, s);
  // After an ordinary flush the stage is no longer complete, so it is not flushed again, and its
  // right neighbour learns that no more will come. After a forced one the stage stays complete
  // while its neighbour does not: input may still be waiting, and an ordinary flush has to follow.
  s->inputComplete = forced ? 1 : 0;
  if (s->right != nullptr) s->right->inputComplete = forced ? 0 : 1;
  return e;
}

TAMR_ERROR trans_loc_FeedElement(MosyntContext *c, TransDesc *d, TransState *s, PhonEle *ele) {
  TAMR_ERROR e = 0;
  if (!ele->isBound) {
    // The end symbol is reserved for the flush; one found in the input would end the run early for
    // the rules, so it is dropped.
    if (ele->phonId == s->sym[KX_TRANS_SYM_TERM]) {
      tts_kx_mosyntdata_DisposePhonEle(c, &ele);
      return 0;
    }
    return trans_loc_Feed(c, d, s, ele->phonId, 0, ele);
  }
  TAMR_S32 symbol = 0;
  if (ele->boundKind == KX_BOUND_SYLL)
    symbol = s->sym[KX_TRANS_SYM_SYLL];
  else if (ele->boundKind == KX_BOUND_WORD || (ele->boundKind == KX_BOUND_PHRASE && s->symbolSet != 0))
    symbol = s->sym[KX_TRANS_SYM_WORD];
  else if (ele->boundKind == KX_BOUND_PHRASE)
    symbol = s->sym[ele->strength < 2 ? KX_TRANS_SYM_PAUSE : KX_TRANS_SYM_NOPAUSE];
  else {
    tts_kx_mosyntdata_DisposePhonEle(c, &ele);
    return tts_kx_mosyntbase_WriteDevelMessage(c, "*** unexpected NILBOUNDARY boundary phone\\n");
  }
  // The accent has to be read before the feed, which takes over the element and may already have
  // freed it when it returns with an error.
  TAMR_S32 level = ele->accent;
  if ((e = trans_loc_Feed(c, d, s, symbol, 0, ele)) != 0) return e;
  if (s->mode == 1) {
    // Mode 1 has an accent symbol after every boundary, at levels 0 to 4: an accent of 6 is fed as
    // level 4, and one of -1 is reported and fed as level 0.
    if (level > 4) level = 4;
    if (level < 0) {
      if ((e = tts_kx_mosyntbase_WriteDevelMessage(c, "fst: %d ***** negative accent %d; using 0 instead\\n", "",
                                                   "", "", s->index, level)) != 0)
        return e;
      level = 0;
    }
    return trans_loc_Feed(c, d, s, s->sym[KX_TRANS_SYM_ACC0 + level], 1, nullptr);
  }
  // Outside mode 1 an accent symbol follows only a boundary that has an accent, and its level
  // makes no difference.
  if (level < 1) return 0;
  return trans_loc_Feed(c, d, s, s->sym[KX_TRANS_SYM_ACC0], 1, nullptr);
}

void trans_loc_HandOut(TransState *s, PhonEle **head, PhonEle **tail) {
  // A negative limit hands out all that is ready; otherwise at most that many elements go and the
  // rest wait for the next call.
  if (s->handOut < 0) {
    tts_kx_mosyntdata_AppendPhonList(head, tail, s->outHead, s->outTail);
    s->outHead = s->outTail = nullptr;
    return;
  }
  for (TAMR_S32 n = 0; n < s->handOut && s->outHead != nullptr; ++n) {
    PhonEle *p = nullptr;
    tts_kx_mosyntdata_PopPhonEle(&s->outHead, &s->outTail, &p);
    tts_kx_mosyntdata_AppendPhonList(head, tail, p, p);
  }
}

TAMR_ERROR trans_loc_Get(MosyntContext *c, TransDesc *d, TransState *s, PhonEle **head, PhonEle **tail) {
  // A stage without a transducer passes its input list on directly, moving the elements instead of
  // copying them.
  if (s->fst == nullptr) {
    if (s->handOut < 0) {
      tts_kx_mosyntdata_AppendPhonList(head, tail, s->inHead, s->inTail);
      s->inHead = s->inTail = nullptr;
    } else {
      for (TAMR_S32 n = 0; n < s->handOut && s->inHead != nullptr; ++n) {
        PhonEle *p = nullptr;
        tts_kx_mosyntdata_PopPhonEle(&s->inHead, &s->inTail, &p);
        tts_kx_mosyntdata_AppendPhonList(head, tail, p, p);
      }
    }
    return 0;
  }
  TAMR_ERROR e = 0;
  // New input is taken only while no output is waiting and the trellis is below its limit, so a
  // stage works no further ahead than its caller needs.
  if (s->outHead == nullptr && s->positions < s->maxPath) {
    for (;;) {
      PhonEle *ele = nullptr;
      tts_kx_mosyntdata_PopPhonEle(&s->inHead, &s->inTail, &ele);
      if (ele == nullptr) break;
      if (!s->started && (e = trans_loc_Start(c, d, s)) != 0) {
        tts_kx_mosyntdata_DisposePhonEle(c, &ele);
        return e;
      }
      if ((e = trans_loc_FeedElement(c, d, s, ele)) != 0) return e;
      // Collecting as soon as the paths have met keeps the trellis short; the loop stops at the
      // first output or at the length limit.
      if (s->emission != nullptr && (e = trans_loc_Collect(c, d, s)) != 0) return e;
      if (s->outHead != nullptr || s->positions >= s->maxPath) break;
    }
  }
  const PhonEle *before = *tail;
  trans_loc_HandOut(s, head, tail);
  // Appending moves the caller's tail, so an unchanged tail shows that nothing was handed out.
  const bool handed = *tail != before;
  bool forced = false;
  // The paths have not met within the allowed length. The stage is treated as if its input had
  // ended, which decides the output now and frees the trellis for the input still waiting.
  if (s->positions >= s->maxPath) {
    if ((e = tts_kx_mosyntbase_WriteDevelMessage(c, "---- forced emission %d >= %d\\n", "", "", "", s->positions,
                                                 s->maxPath)) != 0)
      return e;
    s->inputComplete = 1;
    forced = true;
  } else if (!s->inputComplete) {
    return 0;
  }
  // Waiting output goes out before the flush, which then happens on a later call that finds
  // nothing to hand out.
  if (handed) return 0;
  if ((e = trans_loc_Flush(c, d, s, forced)) != 0) return e;
  // The second pass hands out what the flush produced. The recursion ends because an ordinary
  // flush clears inputComplete, so a pass without output returns.
  return trans_loc_Get(c, d, s, head, tail);
}

TAMR_S16 trans_loc_Sym(TAMR_S32 id) { return (TAMR_S16)id; }

void trans_loc_Symbols(TransDesc *d, TransState *s) {
  const KbSymTab *t = d->symtab;
  TAMR_S16 *y = s->sym;
  // Symbol set 0 knows modes 0 and 1, the other sets only mode 0. Any other mode gets the symbols
  // of mode 0.
  const bool known = (s->symbolSet == 0 && (s->mode == 0 || s->mode == 1)) || (s->symbolSet != 0 && s->mode == 0);
  const TAMR_S32 mode = known ? s->mode : 0;
  y[KX_TRANS_SYM_DEFAULT] = trans_loc_Sym(tts_kx_kbsymtab_FSTDefaultId(t));
  if (s->symbolSet == 0) {
    y[KX_TRANS_SYM_START] = trans_loc_Sym(tts_kx_kbsymtab_PhonStartId(t));
    y[KX_TRANS_SYM_TERM] = trans_loc_Sym(tts_kx_kbsymtab_PhonTermId(t));
    y[KX_TRANS_SYM_SYLL] = trans_loc_Sym(tts_kx_kbsymtab_SyllSepId(t));
    y[KX_TRANS_SYM_WORD] = trans_loc_Sym(mode == 1 ? tts_kx_kbsymtab_WordSep2Id(t) : tts_kx_kbsymtab_WordSepId(t));
    y[KX_TRANS_SYM_PAUSE] =
        trans_loc_Sym(mode == 1 ? tts_kx_kbsymtab_PhrSepPause2Id(t) : tts_kx_kbsymtab_PhrSepPauseId(t));
    y[KX_TRANS_SYM_NOPAUSE] =
        trans_loc_Sym(mode == 1 ? tts_kx_kbsymtab_PhrSepNoPause2Id(t) : tts_kx_kbsymtab_PhrSepNoPauseId(t));
    // Mode 1 has one symbol per accent level. Otherwise all five entries hold the primary accent,
    // so code that searches or indexes them works in both modes.
    for (TAMR_S32 k = 0; k < 5; ++k)
      y[KX_TRANS_SYM_ACC0 + k] = trans_loc_Sym(mode == 1 ? tts_kx_kbsymtab_AccId(t, k) : tts_kx_kbsymtab_PrimAccId(t));
  } else {
    y[KX_TRANS_SYM_START] = trans_loc_Sym(tts_kx_kbsymtab_IPABeginId(t));
    y[KX_TRANS_SYM_TERM] = trans_loc_Sym(tts_kx_kbsymtab_IPAEndId(t));
    y[KX_TRANS_SYM_SYLL] = trans_loc_Sym(tts_kx_kbsymtab_IPASyllSepId(t));
    y[KX_TRANS_SYM_WORD] = trans_loc_Sym(tts_kx_kbsymtab_IPAWordSepId(t));
    for (TAMR_S32 k = 0; k < 5; ++k) y[KX_TRANS_SYM_ACC0 + k] = trans_loc_Sym(tts_kx_kbsymtab_IPAPrimAccId(t));
  }
}

// The positions go back to the descriptor's free lists, so the descriptor must still exist. The
// stage itself is freed, and its neighbours' links have to be read beforehand.
void trans_loc_DisposeStage(MosyntContext *c, TransDesc *d, TransState *s) {
  trans_loc_DisposePositions(c, d, s);
  tts_kx_mosyntdata_DisposePhonEleList(c, &s->inHead);
  tts_kx_mosyntdata_DisposePhonEleList(c, &s->outHead);
  tts_kx_mosyntdata_Free(c, &s);
}

TAMR_ERROR trans_loc_Run(MosyntContext *c, TransDesc *d, TransState *chain, const PhonEle *list, PhonEle **head,
                         PhonEle **tail) {
  // The chain is named by its rightmost stage. The whole list is put in and marked as complete,
  // then output is drawn until a call brings none, which means that every stage has been flushed.
  TAMR_ERROR e = tts_kx_mosynttrans_PutPhonList(c, d, chain, 1, list);
  while (e == 0) {
    PhonEle *h = nullptr, *t = nullptr;
    e = tts_kx_mosynttrans_GetPhonList(c, d, chain, &h, &t);
    if (h == nullptr) break;
    tts_kx_mosyntdata_AppendPhonList(head, tail, h, t);
  }
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_mosynttrans_InitTransDesc(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                            TransDesc **out) {
  const TAMR_ERROR e = tts_kx_mosyntdata_New(c, out);
  if (e != 0) return e;
  (*out)->traceLevel = traceLevel;
  (*out)->symtab = symtab;
  return 0;
}

// Frees the recycled elements and positions and then the descriptor. Stages must be disposed
// before, because their trellis is returned to these lists and would otherwise be lost.
TAMR_ERROR tts_kx_mosynttrans_FinishTransDesc(MosyntContext *c, TransDesc **desc) {
  if (desc == nullptr || *desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  for (PosState *s = (*desc)->freeStates; s != nullptr;) {
    PosState *next = s->next;
    tts_kx_mosyntdata_Free(c, &s);
    s = next;
  }
  for (Position *p = (*desc)->freePositions; p != nullptr;) {
    Position *next = p->next;
    tts_kx_mosyntdata_Free(c, &p);
    p = next;
  }
  tts_kx_mosyntdata_Free(c, desc);
  return 0;
}

TransState *tts_kx_mosynttrans_NilState() { return nullptr; }

TAMR_ERROR tts_kx_mosynttrans_NewTransState(MosyntContext *c, TransDesc *desc, TAMR_S32 component, const Fst *fst,
                                            TAMR_S32 index, TAMR_S32 symbolSet, uint8_t flag, TAMR_S32 maxPath,
                                            TransState **out) {
  *out = nullptr;
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  TransState *s = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_New(c, &s);
  if (e != 0) return e;
  s->component = component;
  s->index = fst != nullptr ? index : -1;
  s->fst = fst;
  s->symbolSet = symbolSet;
  s->flag = flag;
  // A negative limit selects the default and one above the maximum is lowered to it.
  s->maxPath = maxPath < 0 ? KX_TRANS_PATH_DEFAULT : maxPath > KX_TRANS_PATH_MAX ? KX_TRANS_PATH_MAX : maxPath;
  // The stage hands out everything that is ready at once.
  s->handOut = -1;
  if (fst != nullptr) tts_kx_fst_getTransductionMode(fst, &s->mode);
  trans_loc_Symbols(desc, s);
  const bool known = (symbolSet == 0 && (s->mode == 0 || s->mode == 1)) || (symbolSet != 0 && s->mode == 0);
  // An unknown mode is only reported. The stage is returned even if writing the trace fails, so
  // the caller has to dispose it on an error too.
  if (!known && desc->traceLevel > 0) {
    e = trans_loc_Head(c, s);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " ***** unknown transduction mode: ");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, s->mode);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "; using default instead");
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  *out = s;
  return e;
}

TAMR_ERROR tts_kx_mosynttrans_NewTransStateSeq(MosyntContext *c, TransDesc *desc, TAMR_S32 component,
                                               TAMR_S32 symbolSet, TAMR_S32 last, TAMR_S32 count, TAMR_S32 n,
                                               const Fst *const fsts[KX_TRANS_MAX_FSTS], TAMR_S32 maxPath,
                                               TransState **out) {
  *out = nullptr;
  if (n > KX_TRANS_MAX_FSTS) n = KX_TRANS_MAX_FSTS;
  TAMR_S32 range = n < 0 ? 0 : n;
  // last is an exclusive upper bound and is ignored when negative. Empty entries at the end are
  // then dropped: with n 5, last 3 and no transducer at 2, the range becomes 2.
  if (last >= 0 && last < range) range = last;
  while (range > 0 && (fsts == nullptr || fsts[range - 1] == nullptr)) --range;
  // With no transducer left, a single pass-through stage keeps the chain usable, and the list
  // comes out as it went in.
  if (range == 0) return tts_kx_mosynttrans_NewTransState(c, desc, component, nullptr, -1, symbolSet, 0, maxPath, out);
  TransState *previous = nullptr;
  for (TAMR_S32 j = 0; j < range; ++j) {
    // Gaps in the middle are skipped, but the stages keep their place in the array as trace index:
    // transducers at 0 and 2 give two linked stages with the indices 0 and 2.
    if (fsts[j] == nullptr) continue;
    TransState *s = nullptr;
    const TAMR_ERROR e = tts_kx_mosynttrans_NewTransState(c, desc, component, fsts[j], j, symbolSet,
                                                          (j < count || count < 0) ? 1 : 0, maxPath, &s);
    // *out follows the newest stage, so after an error the caller holds the right end of what was
    // built and can dispose it all from there.
    if (s != nullptr) {
      s->left = previous;
      if (previous != nullptr) previous->right = s;
      previous = s;
      *out = s;
    }
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_mosynttrans_DisposeTransState(MosyntContext *c, TransDesc *desc, TransState **stage) {
  if (stage == nullptr || desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  TransState *s = *stage;
  // Disposes the stage and all stages to its left. A right neighbour survives and must lose its
  // link, or it would point to freed memory.
  if (s != nullptr && s->right != nullptr) s->right->left = nullptr;
  while (s != nullptr) {
    TransState *left = s->left;
    trans_loc_DisposeStage(c, desc, s);
    s = left;
  }
  *stage = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_mosynttrans_PutPhonList(MosyntContext *c, TransDesc *, TransState *stage, uint8_t inputComplete,
                                          const PhonEle *list) {
  if (stage == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  while (stage->left != nullptr) stage = stage->left;
  // The mark goes to the leftmost stage only; the others get theirs when their left neighbour is
  // flushed.
  stage->inputComplete = inputComplete;
  for (; list != nullptr; list = list->next) {
    PhonEle *n = nullptr;
    // The stage owns copies and consumes them, so the caller's list stays intact. After a failure
    // the copies made so far remain with the stage.
    const TAMR_ERROR e = tts_kx_mosyntdata_CopyPhonEle(c, list, &n);
    if (e != 0) return e;
    tts_kx_mosyntdata_AppendPhonList(&stage->inHead, &stage->inTail, n, n);
  }
  return 0;
}

TAMR_ERROR tts_kx_mosynttrans_GetPhonList(MosyntContext *c, TransDesc *desc, TransState *stage, PhonEle **head,
                                          PhonEle **tail) {
  *head = *tail = nullptr;
  if (stage == nullptr || desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  TransState *s = stage;
  // Works on demand from the right end. A stage with output passes it to its right neighbour,
  // which is tried next; one without output asks its left neighbour for more. If the leftmost
  // stage has nothing either, s becomes null and the empty result tells the caller that there is
  // no more for now.
  while (s != nullptr) {
    PhonEle *h = nullptr, *t = nullptr;
    const TAMR_ERROR e = trans_loc_Get(c, desc, s, &h, &t);
    if (e != 0) {
      tts_kx_mosyntdata_DisposePhonEleList(c, &h);
      return e;
    }
    if (h != nullptr) {
      if (s->right == nullptr) {
        *head = h;
        *tail = t;
        return 0;
      }
      tts_kx_mosyntdata_AppendPhonList(&s->right->inHead, &s->right->inTail, h, t);
      s = s->right;
    } else if (s->right != nullptr && s->right->inputComplete) {
      s = s->right;
    } else {
      s = s->left;
    }
  }
  return 0;
}

TAMR_ERROR tts_kx_mosynttrans_TransducePhonList(MosyntContext *c, TransDesc *desc, TAMR_S32 component,
                                                const Fst *fst, TAMR_S32 index, const PhonEle *list,
                                                TAMR_S32 symbolSet, uint8_t flag, PhonEle **head, PhonEle **tail) {
  *head = *tail = nullptr;
  TransState *s = nullptr;
  // A null transducer is allowed and yields a copy of the list.
  TAMR_ERROR e = tts_kx_mosynttrans_NewTransState(c, desc, component, fst, index, symbolSet, flag, KX_TRANS_PATH_MAX, &s);
  if (e == 0) e = trans_loc_Run(c, desc, s, list, head, tail);
  // The stage may exist even though its creation reported an error, so the pointer decides about
  // the disposal, not e. Output gathered before an error stays in *head for the caller to dispose.
  if (s != nullptr) tts_kx_mosynttrans_DisposeTransState(c, desc, &s);
  return e;
}

TAMR_ERROR tts_kx_mosynttrans_SeqTransducePhonList(MosyntContext *c, TransDesc *desc, TAMR_S32 component,
                                                   const PhonEle *list, PhonEle **out, TAMR_S32 symbolSet,
                                                   TAMR_S32 n, const Fst *const fsts[KX_TRANS_MAX_FSTS],
                                                   TAMR_S32 last, TAMR_S32 count, const char *label,
                                                   TAMR_S32 labelLength) {
  *out = nullptr;
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  const auto labelLine = [&](const char *what, const PhonEle *l) {
    TAMR_ERROR r = tts_kx_mosyntknowl_WriteTraceHeader(c, component);
    if (r == 0) r = tts_kx_mosyntbase_WString(c, what);
    if (r == 0) r = tts_kx_mosyntbase_WString(c, label != nullptr ? label : "", labelLength);
    if (r == 0) r = tts_kx_mosyntbase_WString(c, " ");
    if (r == 0) r = tts_kx_mosyntdata_WritePhonList(c, desc->symtab, l);
    if (r == 0) r = tts_kx_mosyntbase_WLn(c);
    return r;
  };
  if (desc->traceLevel >= 2) e = labelLine("before ", list);
  TransState *chain = nullptr;
  if (e == 0) e = tts_kx_mosynttrans_NewTransStateSeq(c, desc, component, symbolSet, last, count, n, fsts,
                                                      KX_TRANS_PATH_MAX, &chain);
  PhonEle *tail = nullptr;
  if (e == 0) e = trans_loc_Run(c, desc, chain, list, out, &tail);
  // The chain may be only partly built after an error, and disposing from its right end covers
  // whatever was linked.
  if (chain != nullptr) tts_kx_mosynttrans_DisposeTransState(c, desc, &chain);
  if (e == 0 && desc->traceLevel >= 2) {
    e = labelLine("after ", *out);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  return e;
}
