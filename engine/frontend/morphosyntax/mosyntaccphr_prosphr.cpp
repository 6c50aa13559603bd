// Syntax-driven prosodic phrasing: after the accentuation of the accent
// tree, a list of word boundaries with syntactic indices is melted (clitic
// and rhythmic passes), cut by the post-cyclic deletion, typed from the
// punctuation and the question properties, its accents normalised and
// limited per phrase, and written into the sentence term data.
#include "frontend/morphosyntax/mosyntaccphr_work.h"
#include "frontend/morphosyntax/mosyntbase.h"

namespace {

// The boundary before a word, with that word; the end element has no word.
struct BoundEle {
  BoundEle *next;
  TAMR_S32 index;  // 0 sentence edge, 1 punctuation, 2 asked for, 3+ depth; -1 deleted
  // Both are counts of the group that starts at this boundary. They begin with the one word and
  // grow when later boundaries are melted into this one; accentable starts as 1 or 0.
  TAMR_S32 accentable, syllables;
  TAMR_S32 position, wordStart, wordEnd;
  TAMR_S32 consId, accLevel, phraseType;
  uint8_t isEnd;
};

// Owns its elements but has no destructor, so Release has to be called on every path. Deleted
// elements stay linked with index -1, because their words still need accents and their positions
// are still written back.
struct BoundList {
  AccPhrWork *w;
  BoundEle *head = nullptr, *tail = nullptr;
  TAMR_S32 lastEnd = 0;

  TAMR_ERROR Append(BoundEle **out) {
    *out = nullptr;
    // The filling code does not set the link, the phrase type or the end mark of a word element,
    // so it relies on new elements being zeroed.
    TAMR_ERROR e = tts_kx_mosyntdata_New(w->context, out);
    if (e != 0) return e;
    if (tail == nullptr)
      head = *out;
    else
      tail->next = *out;
    tail = *out;
    return 0;
  }
  void Release() {
    while (head != nullptr) {
      BoundEle *next = head->next;
      tts_kx_mosyntdata_Free(w->context, &head);
      head = next;
    }
    tail = nullptr;
  }
};

bool prosphr_loc_Deleted(const BoundEle *b) { return b->index < 0; }

// Walks the accent tree and appends one element per node whose first child is a terminal. A first
// child inherits the index of its parent and later children get the depth, so a smaller index is a
// stronger boundary: with roots at depth 3, the second child of the first root opens with 3 and
// the second child inside that one with 4.
TAMR_ERROR prosphr_loc_InitPhrasing(BoundList &list, const AccNode *node, TAMR_S32 depth, TAMR_S32 incoming) {
  AccPhrWork *w = list.w;
  if (node->firstChild != nullptr && node->firstChild->isTerminal) {
    BoundEle *b = nullptr;
    const TAMR_ERROR e = list.Append(&b);
    if (e != 0) return e;
    const AccNode *t = node->firstChild;
    b->index = incoming;
    b->accentable = t->value >= 1 && t->value <= 98 ? 1 : 0;
    TAMR_S32 accents = 0;
    tts_kx_mosyntaccphr_CountSyllables(w->symTab, tts_kx_mosyntdata_GetSentTermWordPhonList(w->termData, t->startPos),
                                       &b->syllables, &accents);
    b->position = b->wordStart = node->startPos;
    b->wordEnd = node->endPos;
    b->consId = node->value;
    b->accLevel = t->value;
    const TAMR_S32 cls = tts_kx_mosyntaccphr_FirstPunct(w->termData, node->startPos);
    // Punctuation strengthens a syntactic boundary to 1 but leaves the sentence edge at 0.
    if (cls >= 1 && cls <= 8 && b->index > 1) b->index = 1;
    list.lastEnd = node->endPos;
    return 0;
  }
  bool first = true;
  for (const AccNode *c = node->firstChild; c != nullptr; c = c->next, first = false) {
    TAMR_S32 index = incoming;
    if (!first) {
      // A property value of 0 applies under any parent, another value only under the parent with
      // that id. Either gives index 2, stronger than any index taken from the depth.
      const bool toFather = tts_kx_kbsymtab_HasIntPropValue(w->symTab, c->value, KX_PROP_LEFTBOUND2FATHER, 0) ||
                            tts_kx_kbsymtab_HasIntPropValue(w->symTab, c->value, KX_PROP_LEFTBOUND2FATHER, node->value);
      index = toFather ? 2 : depth;
    }
    const TAMR_ERROR e = prosphr_loc_InitPhrasing(list, c, depth + 1, index);
    if (e != 0) return e;
  }
  return 0;
}

// The number of accentable words a group may have and still be melted, fewer the longer it is.
// With phrPar 2 this gives 3 for up to two syllables, 2 for three or four and 1 from five on.
TAMR_S32 prosphr_loc_Allowance(const AccPhrWork *w, TAMR_S32 syllables) {
  if (syllables <= 2) return w->phrPar + 1;
  if (syllables <= 4) return w->phrPar;
  return w->phrPar - 1;
}

// Joins the group of `v` to the group before it by marking the boundary and adding up the counts.
// The one caller that passes false has just found the accentable count to be 0, so no accent is
// lost from the sum.
void prosphr_loc_Delete(BoundEle *v, BoundEle *into, bool accentable) {
  v->index = -1;
  if (accentable) into->accentable += v->accentable;
  into->syllables += v->syllables;
}

// One melting level: V is the previous kept element before R, W the one
// before V.
void prosphr_loc_MeltLevel(AccPhrWork *w, BoundList &list, TAMR_S32 level, bool rhythmic) {
  BoundEle *v = nullptr, *wEle = nullptr;
  for (BoundEle *r = list.head; r != nullptr; r = r->next) {
    if (prosphr_loc_Deleted(r)) continue;
    // A boundary is judged only with a kept element on each side, so the first element and the end
    // element are never melted.
    if (v != nullptr && wEle != nullptr && v->index == level) {
      if (!rhythmic) {
        // A group without accentable words joins the group after it if the boundary between them
        // is no stronger than its own. Failing that, such a group joins the one before it when the
        // next boundary is stronger. With indices 3, 4 and counts 0, 1 the boundary 4 goes and the
        // first group then counts 1.
        if (wEle->accentable == 0 && v->index >= wEle->index)
          prosphr_loc_Delete(v, wEle, true);
        else if (v->accentable == 0 && r->index < v->index)
          prosphr_loc_Delete(v, wEle, false);
      } else if (v->index >= wEle->index && v->index >= r->index) {
        if (wEle->accentable <= prosphr_loc_Allowance(w, wEle->syllables))
          prosphr_loc_Delete(v, wEle, true);
        else if (r->index < v->index && v->accentable <= prosphr_loc_Allowance(w, v->syllables))
          prosphr_loc_Delete(v, wEle, true);
      }
    }
    // After a deletion W stays where it is with its enlarged counts, so the next boundary is
    // judged against the merged group and not against the vanished one.
    if (v != nullptr && prosphr_loc_Deleted(v)) {
      v = r;
    } else {
      wEle = v;
      v = r;
    }
  }
}

bool prosphr_loc_Strong(const BoundEle *b) { return b->index == 0 || b->index == 1; }

// Between two strong boundaries the word with the lowest accent level is found, the later one on a
// tie, and the boundaries after it are deleted. For levels 2, 1, 3, 3 those before both words of
// level 3 go. Boundaries behind the last strong one are left alone.
void prosphr_loc_PostCyclic(BoundList &list) {
  TAMR_S32 best = 0;
  BoundEle *after = nullptr;
  bool seenStrong = false;
  for (BoundEle *b = list.head; b != nullptr; b = b->next) {
    if (prosphr_loc_Strong(b)) {
      if (seenStrong) {
        for (BoundEle *d = after; d != nullptr && d != b; d = d->next)
          if (!prosphr_loc_Deleted(d)) d->index = -1;
        best = 0;
        after = nullptr;
      }
      seenStrong = true;
    }
    // Comes after the reset above, because a strong element also carries the first word of the new
    // stretch.
    if (!b->isEnd && b->accLevel >= 1 && (best == 0 || b->accLevel <= best)) {
      best = b->accLevel;
      after = b->next;
    }
  }
}

void prosphr_loc_PhraseTypes(AccPhrWork *w, BoundList &list) {
  bool question = false, exclamation = false, wh = false, alternative = false, firstCons = true;
  for (BoundEle *b = list.head; b != nullptr; b = b->next) {
    if (tts_kx_mosyntaccphr_HasPunct(w->termData, b->position, 10)) question = true;
    if (tts_kx_mosyntaccphr_HasPunct(w->termData, b->position, 11)) exclamation = true;
    // The end element has no word, but its punctuation is looked at before this line, which is
    // where a closing question mark is found.
    if (b->consId == 0) continue;
    if (tts_kx_kbsymtab_HasIntPropValue(w->symTab, b->consId, KX_PROP_QUESTTYPE, 2)) wh = true;
    // A word with question type 3 counts as an alternative only if another word precedes it.
    if (!firstCons && tts_kx_kbsymtab_HasIntPropValue(w->symTab, b->consId, KX_PROP_QUESTTYPE, 3)) alternative = true;
    firstCons = false;
  }
  TAMR_S32 u = 2;
  if (question) {
    u = wh ? 5 : alternative ? 8 : 4;
    // Index 2 also revives a boundary that was melted or cut before, so this has to run before the
    // first and last kept elements are determined.
    if (u == 8)
      for (BoundEle *b = list.head; b != nullptr; b = b->next)
        // An alternative opens a phrase; a stronger boundary stays.
        if (b->consId != 0 && !prosphr_loc_Strong(b) &&
            tts_kx_kbsymtab_HasIntPropValue(w->symTab, b->consId, KX_PROP_QUESTTYPE, 3))
          b->index = 2;
  } else if (exclamation) {
    u = 9;
  }
  BoundEle *firstB = nullptr, *lastB = nullptr;
  for (BoundEle *b = list.head; b != nullptr; b = b->next) {
    if (b->isEnd || prosphr_loc_Deleted(b)) continue;
    if (firstB == nullptr) firstB = b;
    lastB = b;
  }
  for (BoundEle *b = list.head; b != nullptr; b = b->next) {
    if (b->isEnd || prosphr_loc_Deleted(b)) continue;
    // The last phrase is tested first, so a sentence of one phrase gets the type of the sentence.
    // In an alternative question of three phrases the types are 6, 7 and 8.
    if (b == lastB)
      b->phraseType = u;
    else if (u == 8)
      b->phraseType = b == firstB ? 6 : 7;
    else
      b->phraseType = 1;
  }
}

// Accent normalisation and limitation of one phrase [from, to).
void prosphr_loc_Phrase(AccPhrWork *w, BoundEle *from, const BoundEle *to) {
  // The lowest positive level is the strongest accent. On a tie the last word wins, or the first
  // with useLeftPhraseAcc, and the winner is set to 1.
  BoundEle *accent = nullptr;
  for (BoundEle *b = from; b != to; b = b->next) {
    if (b->isEnd || b->accLevel <= 0) continue;
    if (accent == nullptr || b->accLevel < accent->accLevel ||
        (b->accLevel == accent->accLevel && !w->useLeftPhraseAcc))
      accent = b;
  }
  if (accent != nullptr) accent->accLevel = 1;
  // Renumber levels 1..98 by rank.
  TAMR_S32 rank = 0, previous = 0;
  // Each round takes the next higher level in use and gives its words the next rank, so levels 1,
  // 3, 5, 3 become 1, 2, 3, 2. The negative sign tells the following walk which words were
  // renumbered; levels above 98 are left as they are.
  for (;;) {
    TAMR_S32 next = 0;
    for (const BoundEle *b = from; b != to; b = b->next)
      if (!b->isEnd && b->accLevel > previous && b->accLevel <= 98 && (next == 0 || b->accLevel < next))
        next = b->accLevel;
    if (next == 0) break;
    ++rank;
    for (BoundEle *b = from; b != to; b = b->next)
      if (!b->isEnd && b->accLevel == next) b->accLevel = -rank;  // marked until the walk ends
    previous = next;
  }
  for (BoundEle *b = from; b != to; b = b->next) {
    if (b->isEnd || b->accLevel >= 0) continue;
    b->accLevel = -b->accLevel;
    if (b->accLevel > 1 && tts_kx_kbsymtab_PropTabAvailable(w->symTab)) {
      const TAMR_S32 max = tts_kx_kbsymtab_IntPropValue(w->symTab, b->consId, KX_PROP_MAXACC);
      // The property is a lower limit for the number, that is an upper limit for the strength:
      // rank 2 with a value of 3 becomes 3. Rank 1 is exempt, so the phrase keeps its main accent.
      if (b->accLevel < max) b->accLevel = max;
    }
  }
}

void prosphr_loc_Accents(AccPhrWork *w, BoundList &list) {
  // The shift makes room for a single main accent. Two words of level 1 become 2 and 2, then the
  // chosen one is set to 1 and the other stays at 2; without the shift both would remain at 1.
  if (w->useCorrAccentuation)
    for (BoundEle *b = list.head; b != nullptr; b = b->next)
      if (b->accLevel != 0) ++b->accLevel;
  BoundEle *start = nullptr;
  for (BoundEle *b = list.head; b != nullptr; b = b->next) {
    if (prosphr_loc_Deleted(b)) continue;
    if (start != nullptr) prosphr_loc_Phrase(w, start, b);
    start = b;
  }
  if (start != nullptr) prosphr_loc_Phrase(w, start, nullptr);
  // Weaker accents before question phrases.
  for (BoundEle *q = list.head; q != nullptr; q = q->next) {
    if (prosphr_loc_Deleted(q) || (q->phraseType != 4 && q->phraseType != 6 && q->phraseType != 7 && q->phraseType != 8))
      continue;
    // The weakening reaches back from the question phrase to the nearest strong boundary before
    // it, and the words of the question phrase itself are not touched.
    BoundEle *strong = nullptr;
    for (BoundEle *b = list.head; b != q; b = b->next)
      if (prosphr_loc_Strong(b)) strong = b;
    for (BoundEle *b = strong; b != nullptr && b != q; b = b->next)
      if (b->accLevel == 2) b->accLevel = 3;
  }
}

void prosphr_loc_WriteBack(AccPhrWork *w, BoundList &list) {
  for (BoundEle *b = list.head; b != nullptr; b = b->next) {
    if (b->position >= 0 && b->position < KX_SENT_TERM_SLOTS) {
      SentTermBound *bound = tts_kx_mosyntdata_SentTermBoundData(w->termData, b->position);
      if (bound != nullptr) {
        // The depth indices matter only during melting, so all of them are written as 2. A deleted
        // boundary is written as -1.
        bound->strength = b->index > 2 ? 2 : b->index;
        bound->phraseType = b->phraseType;
      }
    }
    if (b->isEnd) continue;
    // The output knows levels 0 to 3: 4 to 98 are written as 3, while values above 98 and negative
    // ones become 0.
    SentTermWord *word = tts_kx_mosyntdata_SentTermWordData(w->termData, b->wordStart);
    if (word != nullptr)
      word->accLevel = (TAMR_S16)(b->accLevel > 98 ? 0 : b->accLevel > 3 ? 3 : b->accLevel < 0 ? 0 : b->accLevel);
  }
}

TAMR_ERROR prosphr_loc_Trace(AccPhrWork *w, const BoundList &list, const char *what, TAMR_S32 level) {
  if (w->traceLevel <= 0) return 0;
  MosyntContext *c = w->context;
  TAMR_ERROR e = tts_kx_mosyntbase_WString(c, what);
  if (e == 0 && level >= 0) e = tts_kx_mosyntbase_WString(c, ", index ");
  if (e == 0 && level >= 0) e = tts_kx_mosyntbase_WInt(c, level);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, ": ");
  for (const BoundEle *b = list.head; b != nullptr && e == 0; b = b->next) {
    if (prosphr_loc_Deleted(b)) {
      e = tts_kx_mosyntbase_WString(c, " $");
    } else {
      e = tts_kx_mosyntbase_WLn(c);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, " #{");
      if (e == 0) e = tts_kx_mosyntbase_WInt(c, b->index);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, "}");
      if (e == 0 && b->phraseType != 0) {
        char name[8];
        tts_kx_mosyntkbaccphr_PhraseTypeToString(b->phraseType, name, sizeof name);
        e = tts_kx_mosyntbase_WString(c, " (");
        if (e == 0) e = tts_kx_mosyntbase_WString(c, name);
        if (e == 0) e = tts_kx_mosyntbase_Wr(c, ')');
      }
    }
    if (e == 0) e = tts_kx_mosyntbase_WString(c, " <");
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, b->accentable);
    if (e == 0) e = tts_kx_mosyntbase_Wr(c, ',');
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, b->syllables);
    if (e == 0) e = tts_kx_mosyntbase_Wr(c, '>');
    if (e == 0 && !b->isEnd) {
      e = tts_kx_mosyntbase_WString(c, " [");
      if (e == 0) e = tts_kx_mosyntbase_WInt(c, b->accLevel);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, "] ");
      if (e == 0)
        e = tts_kx_mosyntdata_WriteFormattedPhonList(
            c, w->symTab, tts_kx_mosyntdata_GetSentTermWordPhonList(w->termData, b->wordStart), 0, false);
    }
  }
  if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  return e;
}

TAMR_ERROR prosphr_loc_Run(AccPhrWork *w, BoundList &list, AccNode *root) {
  TAMR_ERROR e = 0;
  bool first = true;
  // Only the first root opens with the sentence edge 0; further roots start with 3, like a
  // boundary at the top depth.
  for (const AccNode *n = root; n != nullptr && e == 0; n = n->next, first = false)
    e = prosphr_loc_InitPhrasing(list, n, 3, first ? 0 : 3);
  if (e != 0 || list.head == nullptr) return e;
  BoundEle *end = nullptr;
  if ((e = list.Append(&end)) != 0) return e;
  end->isEnd = 1;
  end->position = list.lastEnd;
  const TAMR_S32 cls = tts_kx_mosyntaccphr_LastPunct(w->termData, list.lastEnd);
  // A class above 8 closes the sentence with 0, a class of 1 to 8 gives 1, and no punctuation
  // gives 2. In that last case the end is not a strong boundary for the post-cyclic deletion.
  end->index = cls > 8 ? 0 : cls != 0 ? 1 : 2;
  if ((e = prosphr_loc_Trace(w, list, "initial phrasing", -1)) != 0) return e;

  // Records which levels occur so that the passes can skip the others. Melting deletes boundaries
  // but creates no new level, so the table stays valid through both passes. Levels from 100 on do
  // not fit; they are reported and then always tried.
  bool present[100] = {};
  TAMR_S32 top = 0;
  for (const BoundEle *b = list.head; b != nullptr; b = b->next) {
    if (b->index < 0) continue;
    if (b->index < 100)
      present[b->index] = true;
    else if ((e = tts_kx_mosyntbase_WStringLn(w->context, "*** maximum nr of phrase boundary index levels exceeded")) !=
             0)
      return e;
    if (b->index > top) top = b->index;
  }
  // The clitic pass runs through all levels before the rhythmic one, which needs the counts of the
  // joined groups. Each pass goes from the weakest level down to 2, so boundaries 0 and 1 are
  // never melted, and the rhythmic pass leaves level 2 alone unless phrPar exceeds 1.
  for (int pass = 0; pass < 2; ++pass) {
    const bool rhythmic = pass == 1;
    for (TAMR_S32 level = top; level >= 2; --level) {
      if (level < 100 && !present[level]) continue;
      if (rhythmic && level <= 2 && w->phrPar <= 1) continue;
      prosphr_loc_MeltLevel(w, list, level, rhythmic);
      if ((e = prosphr_loc_Trace(w, list, rhythmic ? "after rhythmic melting" : "after clitic melting", level)) != 0)
        return e;
    }
  }
  if (!w->avoidPostCycDel) {
    prosphr_loc_PostCyclic(list);
    if ((e = prosphr_loc_Trace(w, list, "after postcyclic deletion", -1)) != 0) return e;
  }
  // Types come before accents, because they may reopen boundaries, and the accents are normalised
  // per final phrase and weakened by its type.
  prosphr_loc_PhraseTypes(w, list);
  if ((e = prosphr_loc_Trace(w, list, "after setting phrase types", -1)) != 0) return e;
  prosphr_loc_Accents(w, list);
  if ((e = prosphr_loc_Trace(w, list, "accent normalization and accent limitation", -1)) != 0) return e;
  prosphr_loc_WriteBack(w, list);
  return 0;
}

}  // namespace

// The list is released after success and failure alike. The term data is written in the last step
// of the run, so an error before that leaves it as it was.
TAMR_ERROR tts_kx_mosyntaccphr_ProsodicPhrasing(AccPhrWork *w, AccNode *root) {
  BoundList list{w};
  const TAMR_ERROR e = prosphr_loc_Run(w, list, root);
  list.Release();
  return e;
}
