// The morpho-syntax records: lists, reference-counted lexical-element
// trees, syntax trees and sentence term data.
#include "frontend/morphosyntax/mosyntdata.h"

#include "frontend/morphosyntax/mosyntbase.h"

namespace {

void data_loc_FreeChain(MosyntContext *c, LexEle **chain) { tts_kx_mosyntdata_PruneLexEleBranch(c, chain); }

// A copy of the chain sharing what was already copied (the `copy` links).
TAMR_ERROR data_loc_CopyChain(MosyntContext *c, LexEle *source, LexEle **out) {
  *out = nullptr;
  // `link` points at the place that must receive the next copy, first *out and then the next field
  // of the last copy, so the first element needs no special case.
  LexEle **link = out;
  for (LexEle *s = source; s != nullptr; s = s->next) {
    // From here on the rest of the chain was copied for an earlier reading, so linking to that
    // copy completes this one. With chains x-z and y-z, the first reading copies x and z; the
    // second copies y and then links to the same copy of z.
    if (s->copy != nullptr) {
      *link = s->copy;
      return 0;
    }
    LexEle *n = nullptr;
    const TAMR_ERROR e = tts_kx_mosyntdata_New(c, &n);
    if (e != 0) return e;
    n->entry = s->entry;
    n->consFeat = s->consFeat;
    n->length = s->length;
    // Provisional: elements shared by several copied chains get their real count from
    // SetLexEleRefCounts once the whole list is copied.
    n->refCount = 1;
    s->copy = n;
    *link = n;
    link = &n->next;
  }
  return 0;
}

// Chains may share tails, so some elements are cleared more than once, which does no harm.
void data_loc_ClearCopies(Reading *readings) {
  for (Reading *r = readings; r != nullptr; r = r->next)
    for (LexEle *l = r->lexEles; l != nullptr; l = l->next) l->copy = nullptr;
}

// Readings copied with their chains, sharing preserved.
TAMR_ERROR data_loc_CopyReadings(MosyntContext *c, Reading *source, Reading **out) {
  *out = nullptr;
  // A link left from earlier work would make CopyChain attach elements of another copy, so the
  // source must start without links.
  data_loc_ClearCopies(source);
  Reading **link = out;
  TAMR_ERROR e = 0;
  for (Reading *r = source; r != nullptr && e == 0; r = r->next) {
    Reading *n = nullptr;
    if ((e = tts_kx_mosyntdata_New(c, &n)) != 0) break;
    n->consFeat = r->consFeat;
    n->cost = r->cost;
    *link = n;
    // The new reading is linked before its chain is copied; if that fails, the partial copy hangs
    // from *out and the caller can dispose of it.
    link = &n->next;
    e = data_loc_CopyChain(c, r->lexEles, &n->lexEles);
  }
  // Also done after an error. The links belong to this one copy and would point to freed elements
  // once the copy is disposed of.
  data_loc_ClearCopies(source);
  if (e == 0) tts_kx_mosyntdata_SetLexEleRefCounts(*out);
  return e;
}

// Siblings are handled by the loop and children by recursion, so the stack grows with the depth of
// the tree and not with its width. A node's children and terminal data go before the node that
// holds the pointers to them.
void data_loc_DisposeNodes(MosyntContext *c, SyntNode **list) {
  SyntNode *n = *list;
  while (n != nullptr) {
    SyntNode *next = n->next;
    data_loc_DisposeNodes(c, &n->firstChild);
    tts_kx_mosyntdata_DisposeTermInfo(c, &n->termInfo);
    tts_kx_mosyntdata_Free(c, &n);
    n = next;
  }
  *list = nullptr;
}

// Copies the node, its later siblings and everything below them. After an error *out holds what
// was built so far.
TAMR_ERROR data_loc_CopyNodes(MosyntContext *c, const SyntNode *source, SyntNode **out) {
  *out = nullptr;
  SyntNode **link = out;
  for (const SyntNode *s = source; s != nullptr; s = s->next) {
    SyntNode *n = nullptr;
    TAMR_ERROR e = tts_kx_mosyntdata_New(c, &n);
    if (e != 0) return e;
    *n = *s;
    // The assignment also copied the source's links. They are cleared before any step that can
    // fail, so a partial copy never points into the source tree and disposing of it leaves the
    // source alone.
    n->next = nullptr;
    n->firstChild = nullptr;
    n->termInfo = nullptr;
    *link = n;
    link = &n->next;
    if (s->termInfo != nullptr && (e = tts_kx_mosyntdata_CopyTermInfo(c, s->termInfo, &n->termInfo)) != 0) return e;
    if ((e = data_loc_CopyNodes(c, s->firstChild, &n->firstChild)) != 0) return e;
  }
  return 0;
}

// Also false for null data, so a true result lets the caller index the slots directly.
bool data_loc_InSlots(const SentTermData *data, TAMR_S32 pos) {
  return data != nullptr && pos >= 0 && pos < KX_SENT_TERM_SLOTS;
}

}  // namespace

// ---- phone lists ----

void tts_kx_mosyntdata_StartPhonList(PhonEle **head, PhonEle **tail) {
  *head = nullptr;
  *tail = nullptr;
}

// If atEnd is set, *tail must be the last element or null for an empty list. The new element's own
// next is not set in that case: the list end relies on New delivering it as null.
TAMR_ERROR tts_kx_mosyntdata_AddPhonEle(MosyntContext *c, PhonEle **head, PhonEle **tail, bool atEnd,
                                        TAMR_S32 phonId) {
  PhonEle *p = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntdata_New(c, &p);
  if (e != 0) return e;
  // -1 marks these fields as not set; 0 would be a usable index or strength.
  for (TAMR_S16 &w : p->workIdx) w = -1;
  p->phonId = (TAMR_S16)phonId;
  p->origChar = -1;
  p->strength = -1;
  if (atEnd) {
    if (*tail != nullptr)
      (*tail)->next = p;
    else
      *head = p;
    *tail = p;
  } else {
    p->next = *head;
    *head = p;
    // Putting an element in front of an empty list makes it the last one as well.
    if (*tail == nullptr) *tail = p;
  }
  return 0;
}

// A boundary is an ordinary list element with phone id 0 and isBound set, so boundaries and phones
// keep their common order in one list.
TAMR_ERROR tts_kx_mosyntdata_AddBound(MosyntContext *c, PhonEle **head, PhonEle **tail, bool atEnd, TAMR_S32 kind,
                                      TAMR_S32 strength, TAMR_S32 phraseType, TAMR_S32 accent) {
  const TAMR_ERROR e = tts_kx_mosyntdata_AddPhonEle(c, head, tail, atEnd, 0);
  if (e != 0) return e;
  // AddPhonEle does not return the new element; it is found at the end where it was just added.
  PhonEle *p = atEnd ? *tail : *head;
  p->isBound = 1;
  p->boundKind = kind;
  p->strength = (TAMR_S16)strength;
  p->phraseType = phraseType;
  p->accent = (TAMR_S16)accent;
  return 0;
}

// The elements move into this list and are not copied, so the caller must no longer dispose of the
// other list. Appending an empty list changes nothing.
void tts_kx_mosyntdata_AppendPhonList(PhonEle **head, PhonEle **tail, PhonEle *otherHead, PhonEle *otherTail) {
  if (otherHead == nullptr) return;
  // Callers may pass a null otherTail if they know only the head; the end is then searched for.
  if (otherTail == nullptr) otherTail = tts_kx_mosyntdata_LastPhonEle(otherHead);
  if (*head == nullptr)
    *head = otherHead;
  else
    tts_kx_mosyntdata_LastPhonEle(*tail != nullptr ? *tail : *head)->next = otherHead;
  *tail = otherTail;
}

void tts_kx_mosyntdata_PrependPhonList(PhonEle **head, PhonEle **tail, PhonEle *otherHead, PhonEle *otherTail) {
  if (otherHead == nullptr) return;
  if (otherTail == nullptr) otherTail = tts_kx_mosyntdata_LastPhonEle(otherHead);
  otherTail->next = *head;
  // Must be tested before the head is replaced. The tail changes only if the list was empty;
  // otherwise its last element stays last.
  if (*head == nullptr) *tail = otherTail;
  *head = otherHead;
}

PhonEle *tts_kx_mosyntdata_LastPhonEle(PhonEle *list) {
  if (list == nullptr) return nullptr;
  while (list->next != nullptr) list = list->next;
  return list;
}

// The element is cut from the list before it is handed over, and belongs to the caller. An empty
// list gives null; taking the last element also resets the tail.
void tts_kx_mosyntdata_PopPhonEle(PhonEle **head, PhonEle **tail, PhonEle **out) {
  *out = *head;
  if (*head == nullptr) return;
  *head = (*head)->next;
  (*out)->next = nullptr;
  if (*head == nullptr) *tail = nullptr;
}

TAMR_ERROR tts_kx_mosyntdata_CopyPhonEle(MosyntContext *c, const PhonEle *source, PhonEle **out) {
  const TAMR_ERROR e = tts_kx_mosyntdata_New(c, out);
  if (e != 0) return e;
  **out = *source;
  (*out)->next = nullptr;
  return 0;
}

// Replaces *list by a copy without freeing the old elements, so the caller must hold another
// pointer to the original. After an error *list holds the part copied so far.
TAMR_ERROR tts_kx_mosyntdata_CopyPhonList(MosyntContext *c, PhonEle **list) {
  const PhonEle *s = *list;
  *list = nullptr;
  PhonEle **link = list;
  for (; s != nullptr; s = s->next) {
    const TAMR_ERROR e = tts_kx_mosyntdata_CopyPhonEle(c, s, link);
    if (e != 0) return e;
    link = &(*link)->next;
  }
  return 0;
}

void tts_kx_mosyntdata_DisposePhonEle(MosyntContext *c, PhonEle **ele) {
  if (*ele != nullptr) tts_kx_mosyntdata_Free(c, ele);
}

void tts_kx_mosyntdata_DisposePhonEleList(MosyntContext *c, PhonEle **list) {
  PhonEle *p = *list;
  while (p != nullptr) {
    // The successor is read first, because the element is gone after Free.
    PhonEle *next = p->next;
    tts_kx_mosyntdata_Free(c, &p);
    p = next;
  }
  *list = nullptr;
}

bool tts_kx_mosyntdata_IsFinalPhraseBoundary(const PhonEle *ele) {
  return ele != nullptr && ele->isBound && ele->boundKind == KX_BOUND_PHRASE && ele->phraseType == 0;
}

// Starts a new list in head and tail, so anything they held before is dropped from view. Added
// phones keep the order in which the property values come. After an error the phones added so far
// stay in the list for the caller to dispose of.
TAMR_ERROR tts_kx_mosyntdata_GetAddPhon(MosyntContext *c, KbSymTab *t, TAMR_S32 consId, const FeatList *feats,
                                        bool atStart, PhonEle **head, PhonEle **tail) {
  tts_kx_mosyntdata_StartPhonList(head, tail);
  KbIntPropIter iter{};
  // A negative value ends the iteration, and the start value of -1 covers the case that the first
  // lookup stores nothing.
  TAMR_S32 value = -1;
  tts_kx_kbsymtab_GetFeatMatchedFirstIntPropVal(t, consId, feats, atStart ? KX_PROP_BEGADDPHON : KX_PROP_ENDADDPHON,
                                                &iter, &value);
  while (value >= 0) {
    const TAMR_ERROR e = tts_kx_mosyntdata_AddPhonEle(c, head, tail, true, value);
    if (e != 0) return e;
    tts_kx_kbsymtab_GetFeatMatchedNextIntPropVal(&iter, &value);
  }
  return 0;
}

// ---- command lists ----

TAMR_ERROR tts_kx_mosyntdata_NewCommand(MosyntContext *c, Command **out) { return tts_kx_mosyntdata_New(c, out); }

void tts_kx_mosyntdata_StartCommandList(Command **head, Command **tail) {
  *head = nullptr;
  *tail = nullptr;
}

// Takes over the commands like AppendPhonList does with phones: the chain first..last belongs to
// this list afterwards.
void tts_kx_mosyntdata_AppendCommandList(Command **head, Command **tail, Command *first, Command *last) {
  if (first == nullptr) return;
  if (last == nullptr) last = tts_kx_mosyntdata_LastCommand(first);
  if (*head == nullptr)
    *head = first;
  else
    tts_kx_mosyntdata_LastCommand(*tail != nullptr ? *tail : *head)->next = first;
  *tail = last;
}

Command *tts_kx_mosyntdata_LastCommand(Command *list) {
  if (list == nullptr) return nullptr;
  while (list->next != nullptr) list = list->next;
  return list;
}

TAMR_ERROR tts_kx_mosyntdata_CopyCommandList(MosyntContext *c, const Command *list, Command **head,
                                             Command **tail) {
  tts_kx_mosyntdata_StartCommandList(head, tail);
  for (; list != nullptr; list = list->next) {
    Command *n = nullptr;
    const TAMR_ERROR e = tts_kx_mosyntdata_New(c, &n);
    if (e != 0) return e;
    *n = *list;
    // Cleared before appending. With the source's link still in place, the next append would
    // search for the end through the source list and attach the copy there.
    n->next = nullptr;
    tts_kx_mosyntdata_AppendCommandList(head, tail, n, n);
  }
  return 0;
}

void tts_kx_mosyntdata_DisposeCommandList(MosyntContext *c, Command **list) {
  Command *p = *list;
  while (p != nullptr) {
    Command *next = p->next;
    tts_kx_mosyntdata_Free(c, &p);
    p = next;
  }
  *list = nullptr;
}

// Reports the first punctuation command; later ones are ignored. Without one, *cls is 0 and *cmd
// null. The command stays in the list, and cmd itself may be null if only the class is wanted.
void tts_kx_mosyntdata_GetPunctFromCommandList(Command *list, TAMR_S32 *cls, Command **cmd) {
  *cls = 0;
  if (cmd != nullptr) *cmd = nullptr;
  for (; list != nullptr; list = list->next)
    if (list->type == KX_CMD_PUNCT) {
      *cls = list->value;
      if (cmd != nullptr) *cmd = list;
      return;
    }
}

void tts_kx_mosyntdata_SplitCommandList(Command *list, Command *at, Command **first, Command **firstLast,
                                        Command **second, Command **secondLast) {
  *first = list;
  *firstLast = tts_kx_mosyntdata_LastCommand(list);
  *second = nullptr;
  *secondLast = nullptr;
  // `at` becomes the last command of the first part: splitting a-b-c-d at b gives a-b and c-d. If
  // `at` is the last command, the second part is empty. If it is null or not in the list, the
  // whole list stays in the first part.
  for (Command *p = list; p != nullptr; p = p->next)
    if (p == at) {
      *second = p->next;
      *secondLast = p->next != nullptr ? *firstLast : nullptr;
      *firstLast = p;
      p->next = nullptr;
      return;
    }
}

// ---- symbolic values ----

void tts_kx_mosyntdata_EncodeSymbolicValue(TAMR_S32 value, bool isEnd, TAMR_S32 *out) {
  *out = -((isEnd ? 2147482647 : 2147481647) + value);
}

// Symbolic values lie at the bottom of the 32-bit range, a start marker being -(2147481647 +
// value) and an end marker 1000 lower. Value 5 is encoded as -2147481652 for a start and
// -2147482652 for an end; d is then 5 or 1005. Values must be in 0..999, or they run into the
// other kind.
void tts_kx_mosyntdata_DecodeSymbolicValue(TAMR_S32 x, TAMR_S32 *value, bool *isEnd, bool *isSymbolic) {
  *isSymbolic = x < -2147481646;
  *value = 0;
  *isEnd = false;
  if (!*isSymbolic) return;
  // Computed in 64 bits, since the smallest 32-bit number has no positive counterpart in 32 bits.
  const int64_t d = -(int64_t)x - 2147481647;
  *value = (TAMR_S32)(d % 1000);
  *isEnd = d >= 1000;
}

// ---- lexical items, readings, output items ----

void tts_kx_mosyntdata_GetNilLexItem(LexItem *item) {
  tts_kx_mosyntkblex_GetNilEntry(&item->entry);
  item->consId = 0;
}

bool tts_kx_mosyntdata_IsValidLexItem(const LexItem *item) {
  return item->consId != 0 && tts_kx_mosyntkblex_IsValidEntry(&item->entry);
}

bool tts_kx_mosyntdata_IdenticalLexItems(const LexItem *a, const LexItem *b) {
  return a->consId == b->consId && tts_kx_mosyntkblex_IdenticalEntries(&a->entry, &b->entry);
}

// Reads one field of a list separated by backslashes and moves *pos behind it. A result of not
// found does not mean the end of the text: an empty or unknown field gives it too, with *pos
// already moved on. A loop over the fields must therefore compare *pos with the length.
TAMR_ERROR tts_kx_mosyntdata_GetNextLexItem(MosyntContext *c, KbSymTab *t, const char *text, TAMR_S32 length,
                                            const KbLexEntryHandle *entry, TAMR_S32 *pos, bool *found,
                                            LexItem *item) {
  *found = false;
  tts_kx_mosyntdata_GetNilLexItem(item);
  if (text == nullptr || *pos < 0 || *pos >= length || text[*pos] == 0) return 0;
  char field[KX_KBSYMTAB_NAME + 1];
  TAMR_S32 n = 0;
  while (*pos < length && text[*pos] != 0 && text[*pos] != '\\') {
    // A field that is too long is cut to the name size, but the position still runs to its end, so
    // the following field is read correctly.
    if (n < KX_KBSYMTAB_NAME) field[n++] = text[*pos];
    ++*pos;
  }
  field[n] = 0;
  if (*pos < length && text[*pos] == '\\') ++*pos;
  if (n == 0) return 0;
  TAMR_S32 id = 0;
  TAMR_ERROR e = 0;
  // A field starting with a digit is taken as the constituent number itself; anything else is a
  // name that is looked up in the symbol table.
  if (field[0] >= '0' && field[0] <= '9') {
    uint8_t ok = 0;
    tts_kx_mosyntpal_StringToInt(field, n, &id, &ok);
  } else {
    tts_kx_mosyntkbsymtab_ConsFeatToComprConsFeatStr(field, sizeof field);
    e = tts_kx_mosyntkbsymtab_KnownConsId(c, t, field, &id);
  }
  // Ids of 0 or less count as unknown and leave the nil item set at the top. Without an entry the
  // item gets its id but keeps the nil entry, which IsValidLexItem may then judge.
  if (id > 0) {
    item->consId = id;
    if (entry != nullptr) item->entry = *entry;
    *found = true;
  }
  return e;
}

// Does the same as the next-item call and does not reset *pos; the caller sets the start position.
TAMR_ERROR tts_kx_mosyntdata_GetFirstLexItem(MosyntContext *c, KbSymTab *t, const char *text, TAMR_S32 length,
                                             const KbLexEntryHandle *entry, TAMR_S32 *pos, bool *found,
                                             LexItem *item) {
  return tts_kx_mosyntdata_GetNextLexItem(c, t, text, length, entry, pos, found, item);
}

// Puts a new element in front of `next` without raising the count of `next`. When several elements
// share one tail this way, the counts are right only after SetLexEleRefCounts.
TAMR_ERROR tts_kx_mosyntdata_NewLexEle(MosyntContext *c, LexEle *next, const KbLexEntryHandle *entry,
                                       TAMR_S32 consFeat, TAMR_S32 length, LexEle **out) {
  const TAMR_ERROR e = tts_kx_mosyntdata_New(c, out);
  if (e != 0) return e;
  (*out)->next = next;
  if (entry != nullptr)
    (*out)->entry = *entry;
  else
    tts_kx_mosyntkblex_GetNilEntry(&(*out)->entry);
  (*out)->consFeat = consFeat;
  (*out)->length = (TAMR_S16)length;
  (*out)->refCount = 1;
  return 0;
}

// The reading takes the chain itself, not a copy; DisposeReadings later releases it.
TAMR_ERROR tts_kx_mosyntdata_NewReading(MosyntContext *c, TAMR_S32 consFeat, TAMR_S32 cost, LexEle *lexEles,
                                        Reading **out) {
  const TAMR_ERROR e = tts_kx_mosyntdata_New(c, out);
  if (e != 0) return e;
  (*out)->consFeat = consFeat;
  (*out)->cost = cost;
  (*out)->lexEles = lexEles;
  return 0;
}

// Gives each element the number of links that lead to it from these readings, whether from a
// reading or from a preceding element. With chains x-z and y-z, x and y get 1 and z gets 2.
void tts_kx_mosyntdata_SetLexEleRefCounts(Reading *readings) {
  for (Reading *r = readings; r != nullptr; r = r->next)
    for (LexEle *l = r->lexEles; l != nullptr; l = l->next) l->refCount = 0;
  for (Reading *r = readings; r != nullptr; r = r->next)
    for (LexEle *l = r->lexEles; l != nullptr; l = l->next) {
      // An element counted before starts a shared tail. Its successors are already held by it
      // once, so counting stops here; going on would keep them alive after their last user is
      // gone.
      if (l->refCount != 0) {
        ++l->refCount;
        break;
      }
      l->refCount = 1;
    }
}

// Turns the chain round in place and returns the new first element; a second call restores the old
// order. Other chains that share elements with this one are disturbed in between.
LexEle *tts_kx_mosyntdata_ReverseLexEles(LexEle *chain) {
  LexEle *previous = nullptr;
  while (chain != nullptr) {
    LexEle *next = chain->next;
    chain->next = previous;
    previous = chain;
    chain = next;
  }
  return previous;
}

void tts_kx_mosyntdata_PruneLexEleBranch(MosyntContext *c, LexEle **chain) {
  LexEle *l = *chain;
  while (l != nullptr) {
    // Another chain still uses this element and, through it, all that follows. It loses one user
    // and the walk ends. With z counted 2, releasing x-z frees x and leaves z at 1; releasing y-z
    // then frees both.
    if (l->refCount > 1) {
      --l->refCount;
      break;
    }
    LexEle *next = l->next;
    tts_kx_mosyntdata_Free(c, &l);
    l = next;
  }
  *chain = nullptr;
}

void tts_kx_mosyntdata_DisposeReadings(MosyntContext *c, Reading **readings) {
  // Counting afresh makes the release independent of how the chains were built. The count sees
  // only this list, so its elements must not be shared with readings outside it.
  tts_kx_mosyntdata_SetLexEleRefCounts(*readings);
  Reading *r = *readings;
  while (r != nullptr) {
    Reading *next = r->next;
    data_loc_FreeChain(c, &r->lexEles);
    tts_kx_mosyntdata_Free(c, &r);
    r = next;
  }
  *readings = nullptr;
}

void tts_kx_mosyntdata_StartItemList(OutItem **head, OutItem **tail) {
  *head = nullptr;
  *tail = nullptr;
}

void tts_kx_mosyntdata_AppendItem(OutItem **head, OutItem **tail, OutItem *item) {
  // The item may come from another list; its old link would otherwise bring that list's items
  // along.
  item->next = nullptr;
  if (*tail != nullptr)
    (*tail)->next = item;
  else
    *head = item;
  *tail = item;
}

TAMR_ERROR tts_kx_mosyntdata_AddOutItem(MosyntContext *c, OutItem **head, OutItem **tail, const OutItem *source) {
  OutItem *n = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_New(c, &n);
  if (e != 0) return e;
  *n = *source;
  // Only the plain fields are taken over from the source. The readings must not be shared, because
  // both items would release them.
  n->readings = nullptr;
  tts_kx_mosyntdata_AppendItem(head, tail, n);
  // Only items of kind 0 own readings, and DisposeItem makes the same distinction. The item is
  // already in the list, so after a failed copy it goes away with the list.
  if (source->kind == 0) e = data_loc_CopyReadings(c, source->readings, &n->readings);
  return e;
}

void tts_kx_mosyntdata_DisposeItem(MosyntContext *c, OutItem **item) {
  if (*item == nullptr) return;
  if ((*item)->kind == 0) tts_kx_mosyntdata_DisposeReadings(c, &(*item)->readings);
  tts_kx_mosyntdata_Free(c, item);
}

void tts_kx_mosyntdata_DisposeItemList(MosyntContext *c, OutItem **list) {
  OutItem *p = *list;
  while (p != nullptr) {
    OutItem *next = p->next;
    tts_kx_mosyntdata_DisposeItem(c, &p);
    p = next;
  }
  *list = nullptr;
}

// ---- terminals and syntax trees ----

TAMR_ERROR tts_kx_mosyntdata_NewTermInfo(MosyntContext *c, Reading *reading, TermInfo **out) {
  const TAMR_ERROR e = tts_kx_mosyntdata_New(c, out);
  if (e != 0) return e;
  (*out)->reading = reading;
  (*out)->termId = -1;
  (*out)->orthLast = -1;
  (*out)->phonLast = -1;
  return 0;
}

void tts_kx_mosyntdata_DisposeTermInfo(MosyntContext *c, TermInfo **info) {
  if (*info == nullptr) return;
  tts_kx_mosyntdata_DisposeReadings(c, &(*info)->reading);
  tts_kx_mosyntdata_Free(c, info);
}

TAMR_ERROR tts_kx_mosyntdata_CopyTermInfo(MosyntContext *c, const TermInfo *source, TermInfo **out) {
  const TAMR_ERROR e = tts_kx_mosyntdata_New(c, out);
  if (e != 0) return e;
  **out = *source;
  (*out)->reading = nullptr;
  if (source->reading == nullptr) return 0;
  // The reading alone, without the rest of its list.
  Reading one = *source->reading;
  // `one` is a local copy that still points to the source's elements. CopyReadings sets and clears
  // their copy links, so even this const source is touched for a moment.
  one.next = nullptr;
  return data_loc_CopyReadings(c, &one, &(*out)->reading);
}

void tts_kx_mosyntdata_StartNodeList(SyntNode **head, SyntNode **tail) {
  *head = nullptr;
  *tail = nullptr;
}

TAMR_ERROR tts_kx_mosyntdata_NewSyntNode(MosyntContext *c, TAMR_S32 consId, const FeatList *feats, SyntNode **out) {
  const TAMR_ERROR e = tts_kx_mosyntdata_New(c, out);
  if (e != 0) return e;
  (*out)->consId = consId;
  // Without features the node keeps the feature list that New delivered.
  if (feats != nullptr) (*out)->feats = *feats;
  return 0;
}

// The node is taken over, not copied. At the end its old link is cleared, so siblings it had
// elsewhere do not follow.
void tts_kx_mosyntdata_AppendNode(SyntNode **head, SyntNode **tail, bool atEnd, SyntNode *node) {
  if (atEnd) {
    node->next = nullptr;
    if (*tail != nullptr)
      (*tail)->next = node;
    else
      *head = node;
    *tail = node;
  } else {
    node->next = *head;
    *head = node;
    if (*tail == nullptr) *tail = node;
  }
}

TAMR_ERROR tts_kx_mosyntdata_AddNode(MosyntContext *c, SyntNode **head, SyntNode **tail, bool atEnd,
                                     TAMR_S32 consId, const FeatList *feats) {
  SyntNode *n = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntdata_NewSyntNode(c, consId, feats, &n);
  if (e != 0) return e;
  tts_kx_mosyntdata_AppendNode(head, tail, atEnd, n);
  return 0;
}

// As with CopyPhonList, the original is not freed, and only the caller's other pointers to it
// remain. Siblings of the root are copied too.
TAMR_ERROR tts_kx_mosyntdata_CopySyntTree(MosyntContext *c, SyntNode **tree) {
  const SyntNode *source = *tree;
  return data_loc_CopyNodes(c, source, tree);
}

void tts_kx_mosyntdata_DisposeSyntTree(MosyntContext *c, SyntNode **tree) { data_loc_DisposeNodes(c, tree); }

// ---- sentence term data ----

TAMR_ERROR tts_kx_mosyntdata_CreateAndInitSentTermData(MosyntContext *c, SentTermData **out) {
  return tts_kx_mosyntdata_New(c, out);
}

// The slots own their words and boundaries, and these own their phones and commands, so the inner
// lists are released first.
void tts_kx_mosyntdata_DisposeSentTermData(MosyntContext *c, SentTermData **data) {
  if (*data == nullptr) return;
  for (SentTermSlot &s : (*data)->slot) {
    if (s.word != nullptr) {
      tts_kx_mosyntdata_DisposePhonEleList(c, &s.word->phones);
      tts_kx_mosyntdata_Free(c, &s.word);
    }
    if (s.bound != nullptr) {
      tts_kx_mosyntdata_DisposeCommandList(c, &s.bound->commands);
      tts_kx_mosyntdata_Free(c, &s.bound);
    }
  }
  tts_kx_mosyntdata_Free(c, data);
}

// Makes sure the slot has a boundary record and leaves an existing one as it is. A wrong position
// is only traced, so a result of 0 does not prove that the record exists.
TAMR_ERROR tts_kx_mosyntdata_AssertBoundPosData(MosyntContext *c, SentTermData *data, TAMR_S32 pos) {
  if (data == nullptr) return 0;
  if (!data_loc_InSlots(data, pos))
    return tts_kx_mosyntbase_WriteMessage(c, "***** error in asserting word boundary pos; wrong pos: %d\\n", "", "",
                                          "", pos);
  SentTermSlot &s = data->slot[pos];
  if (s.bound != nullptr) return 0;
  const TAMR_ERROR e = tts_kx_mosyntdata_New(c, &s.bound);
  if (e != 0) return e;
  // A negative strength means no phrase boundary here; GenPhonoRepr then produces a plain word
  // boundary.
  s.bound->strength = -1;
  return 0;
}

// The slot owns the phones once the word is stored. If the data is null, the range is wrong or the
// position is taken, they stay with the caller although the result can be 0.
TAMR_ERROR tts_kx_mosyntdata_InsertSentTermWord(MosyntContext *c, SentTermData *data, TAMR_S32 startPos,
                                                TAMR_S32 endPos, TAMR_S32 id, PhonEle *phones) {
  if (data == nullptr) return 0;
  if (startPos < 0 || startPos > endPos || endPos >= KX_SENT_TERM_SLOTS)
    return tts_kx_mosyntbase_WriteMessage(c, "***** error in word term insertion; wrong start/end pos: %d/%d\\n", "",
                                          "", "", startPos, endPos);
  SentTermSlot &s = data->slot[startPos];
  if (s.word != nullptr)
    return tts_kx_mosyntbase_WriteMessage(c, "***** error in word term insertion; position %d already occupied\\n",
                                          "", "", "", startPos);
  TAMR_ERROR e = tts_kx_mosyntdata_New(c, &s.word);
  if (e != 0) return e;
  s.word->id = id;
  s.word->endPos = endPos;
  s.word->phones = phones;
  // A word has a boundary record on both sides: one from 2 to 5 gets them at 2 and 5, and the
  // positions between stay untouched. Adjacent words share the record where they meet.
  if ((e = tts_kx_mosyntdata_AssertBoundPosData(c, data, startPos)) != 0) return e;
  return tts_kx_mosyntdata_AssertBoundPosData(c, data, endPos);
}

TAMR_ERROR tts_kx_mosyntdata_InsertSentTermPunct(MosyntContext *c, SentTermData *data, TAMR_S32 pos,
                                                 TAMR_S32 cls) {
  if (data == nullptr) return 0;
  TAMR_ERROR e = tts_kx_mosyntdata_AssertBoundPosData(c, data, pos);
  // The position is tested again because AssertBoundPosData can return 0 for a bad one, and the
  // slot is indexed below.
  if (e != 0 || !data_loc_InSlots(data, pos)) return e;
  Command *cmd = nullptr;
  if ((e = tts_kx_mosyntdata_NewCommand(c, &cmd)) != 0) return e;
  cmd->type = KX_CMD_PUNCT;
  cmd->value = cls;
  // Head and tail are local here. An append to an empty list changes only the local head, so it is
  // written back at the end. New punctuation goes last, and GetPunctFromCommandList therefore
  // still reports the earliest.
  Command *head = data->slot[pos].bound->commands;
  Command *tail = tts_kx_mosyntdata_LastCommand(head);
  tts_kx_mosyntdata_AppendCommandList(&head, &tail, cmd, cmd);
  data->slot[pos].bound->commands = head;
  return 0;
}

SentTermWord *tts_kx_mosyntdata_SentTermWordData(SentTermData *data, TAMR_S32 pos) {
  return data_loc_InSlots(data, pos) ? data->slot[pos].word : nullptr;
}
SentTermBound *tts_kx_mosyntdata_SentTermBoundData(SentTermData *data, TAMR_S32 pos) {
  return data_loc_InSlots(data, pos) ? data->slot[pos].bound : nullptr;
}
PhonEle *tts_kx_mosyntdata_GetSentTermWordPhonList(SentTermData *data, TAMR_S32 pos) {
  SentTermWord *w = tts_kx_mosyntdata_SentTermWordData(data, pos);
  return w != nullptr ? w->phones : nullptr;
}
Command *tts_kx_mosyntdata_GetSentTermCommList(SentTermData *data, TAMR_S32 pos) {
  SentTermBound *b = tts_kx_mosyntdata_SentTermBoundData(data, pos);
  return b != nullptr ? b->commands : nullptr;
}

// Visits the nodes parent first and left to right, going down by recursion, and stores a word for
// each terminal. The first error ends the walk; words stored by then remain in the data.
TAMR_ERROR tts_kx_mosyntdata_SyntTreeToSentTermData(MosyntContext *c, KbSymTab *t, const SyntNode *tree,
                                                    SentTermData *data) {
  for (const SyntNode *n = tree; n != nullptr; n = n->next) {
    TAMR_ERROR e = 0;
    if (n->isTerminal) {
      PhonEle *head = nullptr, *tail = nullptr;
      const TermInfo *info = n->termInfo;
      if (info != nullptr && info->phonText != nullptr)
        e = tts_kx_mosyntdata_StringToLexPhonList(c, t, info->phonText, 5000, &head, &tail);
      if (e == 0) {
        // Repeats the conditions under which InsertSentTermWord accepts a word. It must be worked
        // out before the call, since afterwards the slot is occupied whether by this word or by an
        // older one.
        const bool stored = tts_kx_mosyntdata_SentTermWordData(data, n->startPos) == nullptr &&
                            n->startPos >= 0 && n->startPos <= n->endPos && n->endPos < KX_SENT_TERM_SLOTS;
        e = tts_kx_mosyntdata_InsertSentTermWord(c, data, n->startPos, n->endPos,
                                                 info != nullptr ? info->termId : 0, head);
        // A word that was refused did not take over its phones, so they are released here. Null
        // data needs its own test, because the lookup above then also finds no word.
        if (!stored || data == nullptr) tts_kx_mosyntdata_DisposePhonEleList(c, &head);
      } else {
        tts_kx_mosyntdata_DisposePhonEleList(c, &head);
      }
    }
    if (e == 0) e = tts_kx_mosyntdata_SyntTreeToSentTermData(c, t, n->firstChild, data);
    if (e != 0) return e;
  }
  return 0;
}

// ---- phones of readings and sentences ----

namespace {

// The phones of one reading, first morpheme first, each piece handed to
// `sink` as a list (added phones) or as an entry's phone string.
template <class Sink>
TAMR_ERROR data_loc_ReadingPhones(MosyntContext *c, KbSymTab *t, TAMR_S32 consFeat, LexEle *lexEles, Sink sink) {
  // Collects the phones added at the start or end of one constituent. On success the list passes
  // to the sink, which must release or keep it; if collecting fails, the partial list is released
  // here.
  const auto added = [&](TAMR_S32 cf, bool atStart) {
    TAMR_S32 cons = 0;
    FeatList feats{};
    TAMR_ERROR e = tts_kx_mosyntkbsymtab_DecompressCons(c, t, cf, &cons, &feats);
    PhonEle *head = nullptr, *tail = nullptr;
    if (e == 0) e = tts_kx_mosyntdata_GetAddPhon(c, t, cons, &feats, atStart, &head, &tail);
    if (e == 0) e = sink(head, tail, nullptr);
    else tts_kx_mosyntdata_DisposePhonEleList(c, &head);
    return e;
  };
  // For a reading of two morphemes the order is: start of the reading, then start, phones and end
  // of the first, the same for the second, and the end of the reading.
  TAMR_ERROR e = added(consFeat, true);
  // The chain holds the last morpheme first, so it is reversed in place for the walk. Until it is
  // restored below, no other reading sharing these elements may be walked.
  LexEle *first = tts_kx_mosyntdata_ReverseLexEles(lexEles);
  // An error ends the loop through its condition and not by a return, so that the chain is always
  // turned back.
  for (LexEle *l = first; l != nullptr && e == 0; l = l->next) {
    e = added(l->consFeat, true);
    if (e == 0) {
      char text[1001];
      tts_kx_mosyntkblex_GetEntryPhon(c, &l->entry, text, sizeof text);
      const char *phones = text;
      // The mark "[KLOV]" at the start of an entry's phone string is not part of the phones; its 6
      // characters are skipped.
      if (tts_kx_mosyntbase_IsStringStart("[KLOV]", 6, text, (TAMR_S32)sizeof text, 0)) phones += 6;
      e = sink(nullptr, nullptr, phones);
    }
    if (e == 0) e = added(l->consFeat, false);
  }
  tts_kx_mosyntdata_ReverseLexEles(first);
  if (e == 0) e = added(consFeat, false);
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_mosyntdata_LexEleListToPhonString(MosyntContext *c, KbSymTab *t, TAMR_S32 consFeat,
                                                    LexEle *lexEles, char *buffer, TAMR_S32 size) {
  if (buffer == nullptr || size < 1) return KX_MOSYNT_ERR_INVALID_ARG;
  buffer[0] = 0;
  // Kept outside the sink, so the pieces follow each other in one string. Phones that no longer
  // fit are dropped, and the result is still 0.
  TAMR_S32 position = 0;
  return data_loc_ReadingPhones(c, t, consFeat, lexEles, [&](PhonEle *head, PhonEle *, const char *text) {
    uint8_t complete = 0;
    if (text != nullptr) tts_kx_mosyntbase_CApp(buffer, size, &position, text, 0, &complete);
    for (PhonEle *p = head; p != nullptr; p = p->next) {
      char name[KX_KBSYMTAB_NAME + 1];
      tts_kx_kbsymtab_PhonSymString(t, p->phonId, name, sizeof name);
      tts_kx_mosyntbase_CApp(buffer, size, &position, name, 0, &complete);
    }
    // This sink needs just the names, so it releases the list it was given.
    tts_kx_mosyntdata_DisposePhonEleList(c, &head);
    return (TAMR_ERROR)0;
  });
}

TAMR_ERROR tts_kx_mosyntdata_LexEleListToPhonList(MosyntContext *c, KbSymTab *t, TAMR_S32 consFeat,
                                                  LexEle *lexEles, PhonEle **out) {
  *out = nullptr;
  PhonEle *tail = nullptr;
  return data_loc_ReadingPhones(c, t, consFeat, lexEles, [&](PhonEle *head, PhonEle *last, const char *text) {
    TAMR_ERROR e = 0;
    if (text != nullptr) e = tts_kx_mosyntdata_StringToLexPhonList(c, t, text, 5000, &head, &last);
    // Done even when the conversion failed, so the phones made so far belong to *out and the
    // caller can dispose of them.
    tts_kx_mosyntdata_AppendPhonList(out, &tail, head, last);
    return e;
  });
}

// Turns lexical phones into a word's final list. Syllable separators become boundaries, accent
// symbols vanish and set the accent of the latest boundary, other phones are copied. With accLevel
// 1 and secLevel 4, the list primary, a, separator, secondary, b gives a, boundary with accent 4,
// b, and the boundary passed as lastBound gets accent 1.
TAMR_ERROR tts_kx_mosyntdata_GenWordPhono(MosyntContext *c, KbSymTab *t, const PhonEle *lexPhones,
                                          TAMR_S32 accLevel, PhonEle *lastBound, TAMR_S32 secLevel, PhonEle **head,
                                          PhonEle **tail) {
  const TAMR_S32 syll = tts_kx_kbsymtab_SyllSepId(t), prim = tts_kx_kbsymtab_PrimAccId(t),
                 sec = tts_kx_kbsymtab_SecAccId(t);
  for (const PhonEle *p = lexPhones; p != nullptr; p = p->next) {
    TAMR_ERROR e = 0;
    if (p->isBound) {
      // Lexical phones should hold no boundaries yet; one that turns up is reported and left out.
      e = tts_kx_mosyntbase_WriteDevelMessage(c, "*** boundary detected in word phoneme list\\n");
    } else if (p->phonId != 0 && p->phonId == syll) {
      e = tts_kx_mosyntdata_AddBound(c, head, tail, true, KX_BOUND_SYLL, -1, 0, 0);
      // The parameter is a copy, so the caller does not see this change and has to find the last
      // boundary in the list itself.
      if (e == 0) lastBound = *tail;
    } else if (p->phonId != 0 && p->phonId == prim) {
      if (lastBound != nullptr) lastBound->accent = (TAMR_S16)accLevel;
    } else if (p->phonId != 0 && p->phonId == sec) {
      // A word whose accent level is 0 or less gets no secondary accents either.
      if (lastBound != nullptr && accLevel > 0) lastBound->accent = (TAMR_S16)secLevel;
    } else {
      PhonEle *copy = nullptr;
      e = tts_kx_mosyntdata_CopyPhonEle(c, p, &copy);
      if (e == 0) tts_kx_mosyntdata_AppendPhonList(head, tail, copy, copy);
    }
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_mosyntdata_GenPhonoRepr(MosyntContext *c, KbSymTab *t, SentTermData *data, PhonEle **out) {
  *out = nullptr;
  if (data == nullptr) return 0;
  PhonEle *tail = nullptr, *lastBound = nullptr;
  for (SentTermSlot &s : data->slot) {
    TAMR_ERROR e = 0;
    // The boundary of a slot comes before its word and must exist first, as it carries the accent
    // of the word's first syllable, which has no separator of its own.
    if (s.bound != nullptr) {
      e = s.bound->strength >= 0 ? tts_kx_mosyntdata_AddBound(c, out, &tail, true, KX_BOUND_PHRASE,
                                                              s.bound->strength, s.bound->phraseType, 0)
                                 : tts_kx_mosyntdata_AddBound(c, out, &tail, true, KX_BOUND_WORD, -1, 0, 0);
      if (e != 0) return e;
      lastBound = tail;
    }
    if (s.word != nullptr) {
      PhonEle *h = nullptr, *w = nullptr;
      e = tts_kx_mosyntdata_GenWordPhono(c, t, s.word->phones, s.word->accLevel, lastBound, 4, &h, &w);
      // Finds the last syllable boundary that GenWordPhono added, so an accent in a later word
      // without its own boundary record would go to the nearest boundary before it.
      for (PhonEle *p = h; p != nullptr; p = p->next)
        if (p->isBound) lastBound = p;
      // Appended before the error is tested, so that a partly built word is released together with
      // *out.
      tts_kx_mosyntdata_AppendPhonList(out, &tail, h, w);
      if (e != 0) return e;
    }
  }
  return 0;
}
