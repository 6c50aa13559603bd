// Accent phrasing of a sentence: the entry point with its work record and
// registry, the choice of the prosodic domain, and the accentuation of the
// syntax-driven method (accent tree, accent patterns, accent reduction and
// rhythmic shift).
#include "frontend/morphosyntax/mosyntaccphr.h"

#include "frontend/morphosyntax/mosyntaccphr_work.h"
#include "frontend/morphosyntax/mosyntbase.h"

// ---- registry ----

TAMR_ERROR tts_kx_mosyntaccphr_Alloc(AccPhrWork *w, TAMR_S32 kind, TAMR_U32 size, void **record) {
  *record = nullptr;
  void *block = nullptr;
  // The registry element sits directly in front of the record in one block, so a + 1 is the record
  // and a single deallocation frees both.
  const TAMR_U32 total = (TAMR_U32)sizeof(AllocEle) + size;
  const TAMR_ERROR e = tts_kx_mosyntpal_ALLOCATE(w->context, &block, total);
  if (e != 0) return e;
  AllocEle *a = static_cast<AllocEle *>(block);
  a->kind = kind;
  // Holds the size with the element included, since ReleaseAll hands it back to the deallocator.
  a->size = total;
  a->next = w->allocList;
  w->allocList = a;
  *record = a + 1;
  return 0;
}

// Frees every record made through Alloc, newest first; all pointers to them are invalid
// afterwards. The emptied list makes a second call harmless.
void tts_kx_mosyntaccphr_ReleaseAll(AccPhrWork *w) {
  AllocEle *a = w->allocList;
  while (a != nullptr) {
    AllocEle *next = a->next;
    void *block = a;
    tts_kx_mosyntpal_DEALLOCATE(w->context, &block, a->size);
    a = next;
  }
  w->allocList = nullptr;
}

// ---- shared helpers ----

void tts_kx_mosyntaccphr_CountSyllables(KbSymTab *t, const PhonEle *phones, TAMR_S32 *syllables, TAMR_S32 *accents) {
  const TAMR_S32 sep = tts_kx_kbsymtab_SyllSepId(t), prim = tts_kx_kbsymtab_PrimAccId(t),
                 sec = tts_kx_kbsymtab_SecAccId(t);
  // Separators lie between syllables, so counting starts at 1; an empty list gives one syllable
  // and no accent.
  TAMR_S32 s = 1, a = 0;
  bool stressed = false;
  for (const PhonEle *p = phones; p != nullptr; p = p->next) {
    if (p->isBound) continue;
    // An id of 0 is not compared, so an undefined separator or accent symbol matches no phone.
    if (sep != 0 && p->phonId == sep) {
      ++s;
      if (stressed) ++a;
      stressed = false;
    } else if ((prim != 0 && p->phonId == prim) || (sec != 0 && p->phonId == sec)) {
      // Only a flag is set, so two accent marks in one syllable count once.
      stressed = true;
    }
  }
  // No separator follows the last syllable, so its accent is added here. Primary mark, separator,
  // secondary mark gives 2 syllables and 2 accents.
  if (stressed) ++a;
  *syllables = s;
  *accents = a;
}

TAMR_S32 tts_kx_mosyntaccphr_FirstPunct(SentTermData *data, TAMR_S32 pos) {
  TAMR_S32 cls = 0;
  tts_kx_mosyntdata_GetPunctFromCommandList(tts_kx_mosyntdata_GetSentTermCommList(data, pos), &cls, nullptr);
  return cls;
}

// Later punctuation overwrites earlier, so the last in the list wins; 0 means there was none.
TAMR_S32 tts_kx_mosyntaccphr_LastPunct(SentTermData *data, TAMR_S32 pos) {
  TAMR_S32 cls = 0;
  for (const Command *c = tts_kx_mosyntdata_GetSentTermCommList(data, pos); c != nullptr; c = c->next)
    if (c->type == KX_CMD_PUNCT) cls = c->value;
  return cls;
}

bool tts_kx_mosyntaccphr_HasPunct(SentTermData *data, TAMR_S32 pos, TAMR_S32 cls) {
  for (const Command *c = tts_kx_mosyntdata_GetSentTermCommList(data, pos); c != nullptr; c = c->next)
    if (c->type == KX_CMD_PUNCT && c->value == cls) return true;
  return false;
}

// ---- domains ----

TAMR_S32 tts_kx_mosyntaccphr_DomainById(const AccPhrKB *kb, TAMR_S32 id) {
  const TAMR_S32 n = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_SCENARIO);
  const TAMR_S32 first = tts_kx_accphr_getDomains(kb);
  TAMR_S32 steps = 0;
  // The value read with selector 3 is the next index. `steps` ends the walk after n domains even
  // if the links form a ring.
  for (TAMR_S32 d = first; d >= 0 && d < n && steps < n; d = tts_kx_accphr_getDomain(3, kb, d), ++steps)
    if (tts_kx_accphr_getDomain(1, kb, d) == id) return d;
  // An unknown id falls back to the first domain; -1 is left for a list without a valid start.
  return first >= 0 && first < n ? first : -1;
}

// Unlike DomainById this has no fallback: an unknown name gives -1, and ChooseDomains picks the
// substitute.
TAMR_S32 tts_kx_mosyntaccphr_DomainByName(const AccPhrKB *kb, const char *name) {
  const TAMR_S32 n = tts_kx_mosyntkbaccphr_Count(kb, KX_ACPH_SCENARIO);
  TAMR_S32 steps = 0;
  for (TAMR_S32 d = tts_kx_accphr_getDomains(kb); d >= 0 && d < n && steps < n;
       d = tts_kx_accphr_getDomain(3, kb, d), ++steps) {
    const char *own = tts_kx_accphr_getScenarioNamePtr(kb, d);
    TAMR_S32 k = 0;
    while (k < 50 && k < KX_CMD_TEXT && own[k] != 0 && own[k] == name[k]) ++k;
    // The length tests come first, so own[k] is not read beyond the compared range. Names that
    // agree over that whole range count as equal; otherwise both must end together, so "ab" does
    // not match "abc".
    if (k == 50 || k == KX_CMD_TEXT || (own[k] == 0 && name[k] == 0)) return d;
  }
  return -1;
}

// Applies the domain commands at `pos` in list order, each on top of the one before. Value 0
// resets all levels to the default, 1 sets paragraph and sentence, 2 the sentence alone. If 1
// names a known domain and a following 2 an unknown one, the sentence keeps the paragraph's
// domain.
void tts_kx_mosyntaccphr_ChooseDomains(AccPhrWork *w, TAMR_S32 pos) {
  w->defaultDomain = tts_kx_mosyntaccphr_DomainById(w->kb, w->defaultDomainId);
  w->paragraphDomain = w->sentenceDomain = w->defaultDomain;
  for (const Command *c = tts_kx_mosyntdata_GetSentTermCommList(w->termData, pos); c != nullptr; c = c->next) {
    if (c->type != KX_CMD_PROSDOMAIN) continue;
    const bool named = c->text[0] != 0;
    // A command without a name also gives -1 and so takes the same fallback as an unknown name.
    const TAMR_S32 found = named ? tts_kx_mosyntaccphr_DomainByName(w->kb, c->text) : -1;
    if (c->value == 0) {
      w->defaultDomain = tts_kx_mosyntaccphr_DomainById(w->kb, w->defaultDomainId);
      w->paragraphDomain = w->sentenceDomain = w->defaultDomain;
    } else if (c->value == 1) {
      w->paragraphDomain = found >= 0 ? found : w->defaultDomain;
      w->sentenceDomain = w->paragraphDomain;
    } else if (c->value == 2) {
      w->sentenceDomain = found >= 0 ? found : w->paragraphDomain;
    }
  }
  w->activeDomain = w->sentenceDomain;
}

// ---- accent tree ----

TAMR_ERROR tts_kx_mosyntaccphr_GenAccTree(AccPhrWork *w, const SyntNode *tree, AccNode **root) {
  *root = nullptr;
  // `tail` is the address of the link to fill next, so the first node and later siblings are
  // attached alike.
  AccNode **tail = root;
  const bool props = tts_kx_kbsymtab_PropTabAvailable(w->symTab);
  for (const SyntNode *s = tree; s != nullptr; s = s->next) {
    AccNode *n = nullptr;
    TAMR_ERROR e = tts_kx_mosyntaccphr_New(w, KX_APK_ACCNODE, &n);
    if (e != 0) return e;
    n->startPos = s->startPos;
    n->endPos = s->endPos;
    n->value = s->consId;
    *tail = n;
    tail = &n->next;
    // A terminal constituent becomes two nodes: one carrying the constituent id and, below it, a
    // terminal carrying the accent level. Patterns can thus test the symbol and the level
    // separately.
    if (s->isTerminal) {
      AccNode *t = nullptr;
      if ((e = tts_kx_mosyntaccphr_New(w, KX_APK_ACCNODE, &t)) != 0) return e;
      t->isTerminal = 1;
      t->startPos = s->startPos;
      t->endPos = s->endPos;
      // Level 1 is the strongest accent and higher numbers are weaker. Without a property table
      // every terminal starts at 1.
      t->value = props && tts_kx_kbsymtab_IntPropValue(w->symTab, s->consId, KX_PROP_MAXACC) <= 0
                     ? KX_ACCPHR_UNACCENTABLE
                     : 1;
      n->firstChild = t;
    } else if ((e = tts_kx_mosyntaccphr_GenAccTree(w, s->firstChild, &n->firstChild)) != 0) {
      return e;
    }
  }
  return 0;
}

// ---- accentuation ----

namespace {

bool accphr_loc_IsStar(AccPhrWork *w, const AccPatNode *p) {
  // Number elements have symbol 0; the first test keeps them from passing for a star whose id is
  // 0.
  return p->symbol != 0 && (p->symbol == tts_kx_kbsymtab_StarConsId(w->symTab) ||
                            p->symbol == tts_kx_kbsymtab_Star2ConsId(w->symTab));
}

// Node sequences run from `n` up to, not including, `end`.
bool accphr_loc_Match(AccPhrWork *w, AccNode *n, const AccNode *end, const AccPatNode *p);

bool accphr_loc_ChildrenMatch(AccPhrWork *w, AccNode *n, const AccPatNode *p) {
  // A terminal counts as having no children, so it passes if the element has no child pattern or
  // just a single star.
  return accphr_loc_Match(w, n->isTerminal ? nullptr : n->firstChild, nullptr, p->child);
}

// The node or some node below it, each alone, with children matching.
bool accphr_loc_DeepChildrenMatch(AccPhrWork *w, AccNode *n, const AccPatNode *p) {
  if (accphr_loc_ChildrenMatch(w, n, p)) return true;
  if (n->isTerminal) return false;
  for (AccNode *c = n->firstChild; c != nullptr; c = c->next)
    if (accphr_loc_DeepChildrenMatch(w, c, p)) return true;
  return false;
}

bool accphr_loc_Match(AccPhrWork *w, AccNode *n, const AccNode *end, const AccPatNode *p) {
  // The budget is shared by the whole recursion of one pattern and bounds the backtracking over
  // stars. Once it is used up the pattern counts as not matching.
  if (--w->matchBudget < 0) return false;
  if (p == nullptr) return n == end;
  const TAMR_S32 star = tts_kx_kbsymtab_StarConsId(w->symTab), star2 = tts_kx_kbsymtab_Star2ConsId(w->symTab);
  const TAMR_S32 wild = tts_kx_kbsymtab_WildConsId(w->symTab), wild2 = tts_kx_kbsymtab_Wild2ConsId(w->symTab);
  // With no nodes left, only a star that is the last element can still match.
  if (n == end) return p->next == nullptr && accphr_loc_IsStar(w, p);
  AccNode *rest = n->next;
  // This star tries to take as many nodes as it can, the one below as few as it can. The order
  // matters because the first match found decides which terminal gets marked.
  if (p->symbol != 0 && p->symbol == star2)
    return accphr_loc_Match(w, rest, end, p) || accphr_loc_Match(w, rest, end, p->next) ||
           accphr_loc_Match(w, n, end, p->next);
  if (p->symbol != 0 && p->symbol == star)
    return accphr_loc_Match(w, n, end, p->next) || accphr_loc_Match(w, rest, end, p->next) ||
           accphr_loc_Match(w, rest, end, p);
  // Here the child pattern may fit the node or anything below it; with the plain wildcard next it
  // must fit the node itself. Neither looks at the node's own value.
  if (p->symbol != 0 && p->symbol == wild2)
    return accphr_loc_DeepChildrenMatch(w, n, p) && accphr_loc_Match(w, rest, end, p->next);
  if (p->symbol != 0 && p->symbol == wild)
    return accphr_loc_ChildrenMatch(w, n, p) && accphr_loc_Match(w, rest, end, p->next);
  if (p->symbol != 0)
    return !n->isTerminal && n->value == p->symbol && accphr_loc_ChildrenMatch(w, n, p) &&
           accphr_loc_Match(w, rest, end, p->next);
  // A number: a terminal of that level; the rest is not compared.
  if (!n->isTerminal || n->value != p->number) return false;
  // Remembers the terminal that keeps its level when RaiseTerminals weakens the others.
  if (p->number == 1) w->markedNode = n;
  return true;
}

// Adds 1 to every terminal below `n` except `keep`: levels 1 1 with the second kept become 2 1.
// With a null `keep` all of them go up.
void accphr_loc_RaiseTerminals(AccNode *n, const AccNode *keep) {
  for (AccNode *c = n->firstChild; c != nullptr; c = c->next) {
    if (c->isTerminal) {
      if (c != keep) ++c->value;
    } else {
      accphr_loc_RaiseTerminals(c, keep);
    }
  }
}

// Tries the constituent's patterns in order.
bool accphr_loc_TryPatterns(AccPhrWork *w, AccNode *node, TAMR_S32 cons) {
  KbAccPatIter it;
  AccPatNode *pattern = nullptr;
  bool matched = false;
  tts_kx_kbsymtab_GetFirstAccPatVal(w->symTab, cons, KX_PROP_ACCPAT, &it, &pattern);
  while (pattern != nullptr) {
    // Mark and budget are renewed for each pattern, so a failed attempt neither leaves its mark
    // behind nor uses up the next one's steps.
    w->markedNode = nullptr;
    w->matchBudget = KX_ACCPHR_MATCH_BUDGET;
    matched = tts_kx_mosyntaccphr_MatchFound(w, node, w->useCorrAccentuation != 0, pattern);
    // Disposed before the result is looked at, so the pattern is released on a match as well.
    tts_kx_kbsymtab_DisposeAccPat(w->symTab, &pattern);
    if (matched) break;
    tts_kx_kbsymtab_GetNextAccPatVal(&it, &pattern);
  }
  return matched;
}

// Writes constituents as nested brackets and terminals as commands, level in square brackets, then
// phones. The first write error ends the output and is returned.
TAMR_ERROR accphr_loc_WriteAccList(AccPhrWork *w, const AccNode *n) {
  TAMR_ERROR e = 0;
  MosyntContext *c = w->context;
  for (; n != nullptr && e == 0; n = n->next) {
    if (!n->isTerminal) {
      e = tts_kx_mosyntbase_WString(c, "( ");
      if (e == 0) e = accphr_loc_WriteAccList(w, n->firstChild);
      if (e == 0) e = tts_kx_mosyntbase_WString(c, ") ");
      continue;
    }
    char commands[200];
    tts_kx_mosyntdata_CommandListToString(tts_kx_mosyntdata_GetSentTermCommList(w->termData, n->startPos), commands,
                                          sizeof commands);
    e = tts_kx_mosyntbase_WString(c, commands);
    if (e == 0) e = tts_kx_mosyntbase_Wr(c, '[');
    if (e == 0) e = tts_kx_mosyntbase_WInt(c, n->value);
    if (e == 0) e = tts_kx_mosyntbase_WString(c, "] ");
    if (e == 0)
      e = tts_kx_mosyntdata_WriteFormattedPhonList(
          c, w->symTab, tts_kx_mosyntdata_GetSentTermWordPhonList(w->termData, n->startPos), 0, false);
    if (e == 0) e = tts_kx_mosyntbase_Wr(c, ' ');
  }
  return e;
}

TAMR_ERROR accphr_loc_Trace(AccPhrWork *w, const char *what, TAMR_S32 cons, const AccNode *node) {
  if (w->traceLevel <= 0) return 0;
  TAMR_ERROR e = tts_kx_mosyntbase_WString(w->context, what);
  if (e == 0 && cons != 0) e = tts_kx_mosyntkbsymtab_WriteCons(w->context, w->symTab, cons);
  if (e == 0) e = tts_kx_mosyntbase_WString(w->context, ": ");
  if (e == 0) e = accphr_loc_WriteAccList(w, node->firstChild);
  if (e == 0) e = tts_kx_mosyntbase_WLn(w->context);
  return e;
}

}  // namespace

bool tts_kx_mosyntaccphr_MatchFound(AccPhrWork *w, AccNode *node, bool alone, const AccPatNode *pattern) {
  // `alone` limits the match to this one node; otherwise the sequence runs on through all its
  // following siblings.
  return accphr_loc_Match(w, node, alone ? node->next : nullptr, pattern);
}

TAMR_ERROR tts_kx_mosyntaccphr_Accentuation1(AccPhrWork *w, AccNode *node, TAMR_S32 *count) {
  *count = 0;
  if (node->isTerminal) {
    *count = node->value == 1 ? 1 : 0;
    return 0;
  }
  TAMR_S32 sum = 0;
  // Children are settled before their parent, so the parent's patterns see the levels left by the
  // inner constituents.
  for (AccNode *c = node->firstChild; c != nullptr; c = c->next) {
    TAMR_S32 n = 0;
    const TAMR_ERROR e = tts_kx_mosyntaccphr_Accentuation1(w, c, &n);
    if (e != 0) return e;
    sum += n;
  }
  // With at most one terminal reported at level 1 there is no competition, and the levels stay as
  // they are.
  if (sum <= 1) {
    *count = sum;
    return 0;
  }
  bool matched = accphr_loc_TryPatterns(w, node, node->value);
  // Patterns of the wildcard constituent are the general fallback, tried only when the
  // constituent's own do not match.
  if (!matched) matched = accphr_loc_TryPatterns(w, node, tts_kx_kbsymtab_WildConsId(w->symTab));
  // With inner levels 2 1 followed by a new 1, a pattern that marks the last terminal gives 3 2 1.
  // The rhythmic shift below then turns this into 2 3 1.
  if (matched) accphr_loc_RaiseTerminals(node, w->markedNode);
  *count = 1;
  TAMR_ERROR e = accphr_loc_Trace(w, "after accentuation of ", node->value, node);
  if (e == 0 && !tts_kx_kbsymtab_HasIntPropValue(w->symTab, node->value, KX_PROP_NOACCSHIFT, 1)) {
    tts_kx_mosyntaccphr_AccShift(node);
    e = accphr_loc_Trace(w, "accentuation after rhythmic shift", 0, node);
  }
  return e;
}

namespace {

void accphr_loc_Shift(AccNode *n, AccNode **window) {
  for (AccNode *c = n->firstChild; c != nullptr; c = c->next) {
    if (!c->isTerminal) {
      accphr_loc_Shift(c, window);
      continue;
    }
    // Terminals outside 1 to 98 do not enter the window, so the levels on either side of them
    // become neighbours.
    if (c->value < 1 || c->value > 98) continue;
    window[0] = window[1];
    window[1] = window[2];
    window[2] = c;
    // Nothing is compared until three terminals have been collected.
    if (window[0] == nullptr) continue;
    TAMR_S32 &a = window[0]->value, &b = window[1]->value, &d = window[2]->value;
    // The references change the tree itself, so the next, overlapping window sees the new levels.
    // 1 2 2 1 first becomes 1 3 2 1, and the window 3 2 1 then makes it 1 2 3 1.
    if ((a == 2 || a == 3) && b == 2 && d == 1) {
      a = 2;
      b = 3;
    } else if (a == 1 && b == 2 && (d == 2 || d == 3)) {
      b = 3;
      d = 2;
    }
  }
}

}  // namespace

void tts_kx_mosyntaccphr_AccShift(AccNode *node) {
  // One window serves the whole subtree, so a triple may cross inner constituent borders but does
  // not reach beyond `node`.
  AccNode *window[3] = {nullptr, nullptr, nullptr};
  accphr_loc_Shift(node, window);
}

// ---- entry ----

namespace {

TAMR_ERROR accphr_loc_Run(AccPhrWork *w, const SyntNode *tree) {
  TAMR_ERROR e = 0;
  // Without a knowledge base the domains keep the nil value set by the caller.
  if (w->kb != nullptr) tts_kx_mosyntaccphr_ChooseDomains(w, tree->startPos);
  // Chooses the method: no knowledge base or type 0 takes the syntax-driven way, any other type
  // the chart way below.
  if (w->kb == nullptr || tts_kx_mosyntkbaccphr_AccPhrType(w->kb) == 0) {
    const TAMR_S32 wild = tts_kx_kbsymtab_WildConsId(w->symTab);
    // Sentence-wide switches are stored on the wildcard constituent. They are read before the
    // accentuation, because TryPatterns already uses the first of them.
    w->useCorrAccentuation = tts_kx_kbsymtab_HasIntPropValue(w->symTab, wild, KX_PROP_USECORRACCENTUATION, 1);
    w->avoidPostCycDel = tts_kx_kbsymtab_HasIntPropValue(w->symTab, wild, KX_PROP_AVOIDPOSTCYCPHRDEL, 1);
    w->useLeftPhraseAcc = tts_kx_kbsymtab_HasIntPropValue(w->symTab, wild, KX_PROP_USELEFTPHRASEACC, 1);
    AccNode *root = nullptr;
    if ((e = tts_kx_mosyntaccphr_GenAccTree(w, tree, &root)) != 0) return e;
    // All top-level trees are accentuated before phrasing, which receives the whole list at once.
    for (AccNode *n = root; n != nullptr; n = n->next) {
      TAMR_S32 count = 0;
      if ((e = tts_kx_mosyntaccphr_Accentuation1(w, n, &count)) != 0) return e;
    }
    return tts_kx_mosyntaccphr_ProsodicPhrasing(w, root);
  }
  PathEle *path = nullptr;
  if ((e = tts_kx_mosyntaccphr_TreeToChart(w, tree)) != 0) return e;
  // A chart without at least two distinct vertices has no stretch to phrase, which is not an
  // error.
  if (w->firstVertex == nullptr || w->firstVertex == w->lastVertex) return 0;
  if ((e = tts_kx_mosyntaccphr_MarkFunctionWords(w)) != 0) return e;
  if ((e = tts_kx_mosyntaccphr_MatchAllEdges(w)) != 0) return e;
  if ((e = tts_kx_mosyntaccphr_AddSegments(w)) != 0) return e;
  // The path is chosen only after matching and segment insertion have both run, and the scenarios
  // are then applied to that path.
  if ((e = tts_kx_mosyntaccphr_BestPath(w, &path)) != 0) return e;
  return tts_kx_mosyntaccphr_ApplyScenarios(w, path);
}

}  // namespace

TAMR_ERROR tts_kx_mosyntaccphr_TreatSyntTree(MosyntContext *context, TAMR_S32 traceLevel, KbSymTab *symTab,
                                             const AccPhrKB *kb, TAMR_S32 phrPar, TAMR_S32 defaultDomainId,
                                             SentTermData *termData, const SyntNode *tree) {
  // A missing tree is no error and leaves the terminal data untouched.
  if (tree == nullptr) return 0;
  AccPhrWork *w = nullptr;
  TAMR_ERROR e = tts_kx_mosyntdata_New(context, &w);
  if (e != 0) return e;
  w->context = context;
  w->traceLevel = traceLevel;
  w->symTab = symTab;
  w->kb = kb;
  w->phrPar = phrPar;
  w->defaultDomainId = defaultDomainId;
  w->termData = termData;
  w->defaultDomain = w->paragraphDomain = w->sentenceDomain = w->activeDomain = tts_kx_mosyntkbaccphr_Nil();
  e = accphr_loc_Run(w, tree);
  // Runs on success and failure alike, which is why the steps above may return early without
  // freeing. It must precede the release of `w`, which holds the list and the context.
  tts_kx_mosyntaccphr_ReleaseAll(w);
  tts_kx_mosyntdata_Free(context, &w);
  return e;
}
