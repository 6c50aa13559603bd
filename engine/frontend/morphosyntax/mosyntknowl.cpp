// Feature unification and the knowledge helpers of the morpho-syntax.
#include "frontend/morphosyntax/mosyntknowl.h"

#include "frontend/morphosyntax/mosyntbase.h"

// Sets up the scratch state for unification, with each cell unbound. `trailCount` is not written
// here, so the block has to arrive zeroed. One descriptor can serve many Unif calls, as each of
// them clears its bindings before returning.
TAMR_ERROR tts_kx_mosyntknowl_NewBindingDesc(MosyntContext *context, MosyntBindingDesc **desc) {
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  void *block = nullptr;
  const TAMR_ERROR e = tts_kx_mosyntpal_ALLOCATE(context, &block, sizeof(MosyntBindingDesc));
  *desc = static_cast<MosyntBindingDesc *>(block);
  if (e != 0) return e;
  for (TAMR_S32 i = 0; i < KX_BIND_CELLS; ++i) (*desc)->cell[i] = i;
  return 0;
}

// Resets only the cells named in the trail, so the cost follows the number of bindings and not the
// 150 cells. A trail of 3, 57 restores cell 3 to 3 and cell 57 to 57.
void tts_kx_mosyntknowl_ClearBindings(MosyntBindingDesc *desc) {
  if (desc == nullptr) return;
  for (TAMR_S32 k = 0; k < desc->trailCount && k < KX_BIND_CELLS; ++k) desc->cell[desc->trail[k]] = desc->trail[k];
  desc->trailCount = 0;
}

// The handle is nulled even when the deallocation reports an error.
TAMR_ERROR tts_kx_mosyntknowl_DisposeBindingDesc(MosyntContext *context, MosyntBindingDesc **desc) {
  if (desc == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  void *block = *desc;
  const TAMR_ERROR e = tts_kx_mosyntpal_DEALLOCATE(context, &block, sizeof(MosyntBindingDesc));
  *desc = nullptr;
  return e;
}

void tts_kx_mosyntknowl_CopyFeatList(const FeatList *source, FeatList *destination) {
  if (source == nullptr || destination == nullptr) return;
  *destination = *source;
}

// Two null lists count as equal, one null as different. The stored values are compared as they
// are, so lists that differ only in variable numbers differ here although they might unify.
TAMR_S32 tts_kx_mosyntknowl_DiffFeat(MosyntContext *, const FeatList *a, const FeatList *b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
  if (a->count != b->count) return 1;
  for (TAMR_S32 i = 0; i < a->count && i < KX_FEATLIST_ROOM; ++i)
    if (a->v[i] != b->v[i]) return 1;
  return 0;
}

namespace {

// A dereferenced value: an atom (negative) or an unbound cell index; -0x10000
// for a variable outside the cells, which never unifies.
constexpr TAMR_S32 kBad = -0x10000;

// kBad is negative too, so the sign alone would take it for an atom.
bool knowl_loc_IsAtom(TAMR_S32 v) { return v < 0 && v != kBad; }

// Follows links until an atom or an unbound cell is reached. With cell 50 linked to 7 and cell 7
// bound to -3, the value 50 gives -3; with cell 7 unbound it gives 7.
TAMR_S32 knowl_loc_Deref(const MosyntBindingDesc *d, TAMR_S32 v) {
  if (v < 0) return v;
  if (v >= KX_BIND_CELLS) return kBad;
  // Links only ever join cells, so a chain is at most as long as the cells.
  for (TAMR_S32 steps = 0; steps <= KX_BIND_CELLS; ++steps) {
    const TAMR_S32 c = d->cell[v];
    if (c < 0) return c;
    if (c == v || c >= KX_BIND_CELLS) return v;
    v = c;
  }
  // Reached only if the links form a circle; the value then fails to unify instead of looping
  // forever.
  return kBad;
}

// Callers pass an unbound cell, as Deref returns it. A cell is thus bound at most once between
// clearings, and a trail as long as the cells has room for each of them.
void knowl_loc_Bind(MosyntBindingDesc *d, TAMR_S32 cell, TAMR_S32 value) {
  d->cell[cell] = value;
  if (d->trailCount < KX_BIND_CELLS) d->trail[d->trailCount++] = cell;
}

// Keeps loops inside the list's storage whatever count it carries.
TAMR_S32 knowl_loc_Count(const FeatList *l) {
  return l->count < 0 ? 0 : l->count > KX_FEATLIST_ROOM ? KX_FEATLIST_ROOM : l->count;
}

// Binds variables until both lists agree place by place. `offset` moves B's variables into cells
// of their own, so variable 0 of A and of B stay distinct. With A = 3, -5, B = 0, 0 and offset 50,
// cell 50 first links to 3, then cell 3 is bound to -5. On failure the bindings made so far
// remain, and the caller clears or disposes of them.
bool knowl_loc_Unify(MosyntBindingDesc *d, const FeatList *a, const FeatList *b, TAMR_S32 offset) {
  if (a == nullptr || b == nullptr || a->count != b->count) return false;
  for (TAMR_S32 i = 0; i < knowl_loc_Count(a); ++i) {
    const TAMR_S32 x = knowl_loc_Deref(d, a->v[i]);
    const TAMR_S32 y = b->v[i] >= 0 ? knowl_loc_Deref(d, b->v[i] + offset) : b->v[i];
    if (x == kBad || y == kBad) return false;
    // B's side is the one that gets linked to A's. While A's variables are below 50, a rule
    // variable therefore never links to a daughter's cell, and returned variables stay within the
    // rule's scope.
    if (!knowl_loc_IsAtom(y)) {
      // Equal means both sides are already the same variable; binding it to itself would only add
      // a trail entry.
      if (y != x) knowl_loc_Bind(d, y, x);
    } else if (!knowl_loc_IsAtom(x)) {
      // A's variable is still open and takes the atom found in B.
      knowl_loc_Bind(d, x, y);
    } else if (x != y) {
      return false;
    }
  }
  return true;
}

// Writes R into S with the current bindings applied, so it has to run before they are cleared.
// Bound variables become their atoms, and open rule variables keep their number. A null R or S
// means that no result is wanted.
TAMR_ERROR knowl_loc_Return(MosyntContext *c, const MosyntBindingDesc *d, const FeatList *r, FeatList *s) {
  if (r == nullptr || s == nullptr) return 0;
  s->count = r->count;
  TAMR_ERROR e = 0;
  for (TAMR_S32 i = 0; i < knowl_loc_Count(r); ++i) {
    const TAMR_S32 v = knowl_loc_Deref(d, r->v[i]);
    if (knowl_loc_IsAtom(v) || (v >= 0 && v < KX_BIND_SCOPE)) {
      s->v[i] = (TAMR_S16)v;
    } else {
      // A value outside the rule's scope means nothing once the bindings are cleared. It is
      // replaced by 0 and reported, the remaining features are still written, and the first write
      // error is the one returned.
      s->v[i] = 0;
      const TAMR_ERROR w = tts_kx_mosyntbase_WStringLn(c, "***** internal error: returned variable exceeds scope");
      if (e == 0) e = w;
    }
  }
  return e;
}

TAMR_ERROR knowl_loc_Trace(MosyntContext *c, KbSymTab *t, const char *label, const FeatList *x, const char *middle,
                           const FeatList *y) {
  TAMR_ERROR e = tts_kx_mosyntbase_WString(c, label);
  if (e == 0) e = tts_kx_mosyntkbsymtab_WriteFeatList(c, t, x);
  if (e == 0) e = tts_kx_mosyntbase_WString(c, middle);
  if (e == 0) e = tts_kx_mosyntkbsymtab_WriteFeatList(c, t, y);
  return e;
}

// The common body of Unif and Unif2; a null a2 means there is no second pair. A failed trace write
// does not stop the unification: the error is kept and returned, while `ok` tells separately
// whether the lists unified. Lists that do not unify are not an error.
TAMR_ERROR knowl_loc_Unif(MosyntContext *c, KbSymTab *t, TAMR_S32 level, MosyntBindingDesc *d, const FeatList *a1,
                          const FeatList *b1, const FeatList *a2, const FeatList *b2, const FeatList *r, FeatList *s,
                          uint8_t *ok) {
  if (ok != nullptr) *ok = 0;
  if (d == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  TAMR_ERROR e = 0;
  if (level >= 3) {
    e = knowl_loc_Trace(c, t, "      unifying sc1A", a1, "/sc1B", b1);
    if (e == 0 && a2 != nullptr) e = knowl_loc_Trace(c, t, " and sc2A", a2, "/sc2B", b2);
    if (e == 0) e = tts_kx_mosyntbase_WLn(c);
  }
  bool unified = knowl_loc_Unify(d, a1, b1, KX_BIND_SCOPE);
  // The first pair's bindings are kept on purpose, so both daughters must agree on shared rule
  // variables. If the first bound variable 4 to -2, a second daughter with -3 in that place fails.
  if (unified && a2 != nullptr) unified = knowl_loc_Unify(d, a2, b2, 2 * KX_BIND_SCOPE);
  if (!unified) {
    if (e == 0 && level >= 3) e = tts_kx_mosyntbase_WStringLn(c, "      failed");
  } else {
    const TAMR_ERROR w = knowl_loc_Return(c, d, r, s);
    if (e == 0) e = w;
    if (e == 0 && level >= 3) e = knowl_loc_Trace(c, t, "      returning ", r, " as ", s);
    if (e == 0 && level >= 3) e = tts_kx_mosyntbase_WLn(c);
    if (ok != nullptr) *ok = 1;
  }
  // Runs after success and failure alike, since leftover bindings would constrain the next call
  // that uses this descriptor.
  tts_kx_mosyntknowl_ClearBindings(d);
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_mosyntknowl_Unif(MosyntContext *context, KbSymTab *table, TAMR_S32 traceLevel,
                                   MosyntBindingDesc *desc, const FeatList *sc1A, const FeatList *sc1B,
                                   const FeatList *r, FeatList *s, uint8_t *ok) {
  return knowl_loc_Unif(context, table, traceLevel, desc, sc1A, sc1B, nullptr, nullptr, r, s, ok);
}

TAMR_ERROR tts_kx_mosyntknowl_Unif2(MosyntContext *context, KbSymTab *table, TAMR_S32 traceLevel,
                                    MosyntBindingDesc *desc, const FeatList *sc1A, const FeatList *sc1B,
                                    const FeatList *sc2A, const FeatList *sc2B, const FeatList *r, FeatList *s,
                                    uint8_t *ok) {
  // A null second list is replaced by an empty one, because the common body would take a null sc2A
  // as "no second pair" and skip it. Two nulls therefore unify, while a null against a nonempty
  // list fails on the counts.
  static const FeatList kEmpty{};
  return knowl_loc_Unif(context, table, traceLevel, desc, sc1A, sc1B, sc2A != nullptr ? sc2A : &kEmpty,
                        sc2B != nullptr ? sc2B : &kEmpty, r, s, ok);
}

// Allocates and disposes of a descriptor on each call, so loops do better with Unif and a shared
// one. `ok` can be 1 even when the disposal returns an error.
TAMR_ERROR tts_kx_mosyntknowl_CheckUnifiable(MosyntContext *context, const FeatList *a, const FeatList *b,
                                             uint8_t *ok) {
  if (ok != nullptr) *ok = 0;
  MosyntBindingDesc *d = nullptr;
  TAMR_ERROR e = tts_kx_mosyntknowl_NewBindingDesc(context, &d);
  if (e != 0) return e;
  if (ok != nullptr) *ok = knowl_loc_Unify(d, a, b, KX_BIND_SCOPE) ? 1 : 0;
  return tts_kx_mosyntknowl_DisposeBindingDesc(context, &d);
}

// ---- readers ----

namespace {

// The text ends at its length or at a zero byte, whichever comes first. The range tests come
// before the read, and a negative position counts as the end.
bool knowl_loc_AtEnd(const char *text, TAMR_S32 length, TAMR_S32 position) {
  return text == nullptr || position < 0 || position >= length || text[position] == 0;
}

}  // namespace

// A return of 0 does not mean that a phone was found: at the end of the text, or after a message
// written without error, `phone` is 0 as well. Callers must look at `phone`.
TAMR_ERROR tts_kx_mosyntknowl_GetPhoneFromString(MosyntContext *context, KbSymTab *table, const char *text,
                                                 TAMR_S32 length, TAMR_S32 *position, TAMR_S32 *phone) {
  if (phone != nullptr) *phone = 0;
  if (position == nullptr || knowl_loc_AtEnd(text, length, *position)) return 0;
  tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
  // Tested again because skipping blanks may have reached the end.
  if (knowl_loc_AtEnd(text, length, *position)) return 0;
  // Unsigned, since a byte of 128 or more could be negative as plain char and pass for a control
  // character below.
  const auto c = (unsigned char)text[*position];
  if (c < 32) {
    // A control character is looked up under a spelled name: code 5 as "{c5}". Codes here are
    // below 32, so two digits and the terminator fit the 4 bytes given.
    char symbol[16] = "{c";
    tts_kx_mosyntpal_IntToString(c, 0, symbol + 2, 4);
    uint8_t complete = 0;
    tts_kx_mosyntbase_AppendTo(symbol, sizeof symbol, "}", 1, &complete);
    const TAMR_S32 id = tts_kx_kbsymtab_KnownPhonId(table, symbol);
    // Moves on before the result is known, so a caller reading in a loop also gets past an unknown
    // character.
    ++*position;
    if (id > 0) {
      if (phone != nullptr) *phone = id;
      return 0;
    }
    return tts_kx_mosyntbase_WriteMessage(context, "***** error in conversion of control character %d to symbol\\n",
                                          "", "", "", c);
  }
  char symbol[16];
  uint8_t ok = 0;
  // Kept for the message, which names where the phone began even if the position has moved.
  const TAMR_S32 at = *position;
  tts_kx_kbsymtab_GetWzPlusPhone(table, text, length, position, symbol, 15, &ok);
  if (!ok) {
    // Nothing was recognised, so one character is given up and the next call starts behind it.
    ++*position;
    return tts_kx_mosyntbase_WriteMessage(context, "***** unknown phone at pos %d in '%s'\\n", text, "", "", at);
  }
  const TAMR_S32 id = tts_kx_kbsymtab_KnownPhonId(table, symbol);
  if (id == 0) return tts_kx_mosyntbase_WriteMessage(context, "***** unknown phone '%s'\\n", symbol);
  if (phone != nullptr) *phone = id;
  return 0;
}

namespace {

// open, an unsigned number, close; *value -1 at the end of the text.
TAMR_ERROR knowl_loc_Bracketed(MosyntContext *c, const char *text, TAMR_S32 length, TAMR_S32 *position,
                               const char *open, char close, TAMR_S32 *value) {
  if (value != nullptr) *value = -1;
  if (position == nullptr) return 0;
  tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
  if (knowl_loc_AtEnd(text, length, *position)) return 0;
  TAMR_ERROR e = 0;
  // The opening characters are checked one at a time, so "#{" takes two steps; the first error
  // stops the rest.
  for (const char *o = open; *o != 0 && e == 0; ++o)
    e = tts_kx_mosyntutils_CheckSkipCharInString(c, text, length, position, *o);
  TAMR_U32 n = 0;
  if (e == 0) e = tts_kx_mosyntutils_GetCardFromString(c, text, length, position, &n);
  if (e == 0) e = tts_kx_mosyntutils_CheckSkipCharInString(c, text, length, position, close);
  // Stored after an error too, so -1 remains only when the text had ended before the opening
  // character. "[2]" read with '[' and ']' gives 2.
  if (value != nullptr) *value = (TAMR_S32)n;
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_mosyntknowl_GetAccentFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                  TAMR_S32 *position, TAMR_S32 *accent) {
  return knowl_loc_Bracketed(context, text, length, position, "[", ']', accent);
}

TAMR_ERROR tts_kx_mosyntknowl_GetPhraseBoundFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                       TAMR_S32 *position, TAMR_S32 *strength) {
  return knowl_loc_Bracketed(context, text, length, position, "#{", '}', strength);
}

TAMR_ERROR tts_kx_mosyntknowl_GetPhraseTypeFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                      TAMR_S32 *position, TAMR_S32 *type) {
  // The order is the numbering, as the result is the index plus 1: "P" is 1 and "AI", at index 5,
  // is 6. Inserting a name in the middle would renumber those behind it.
  static constexpr const char *kTypes[] = {"P", "T", "S", "Y", "W", "AI", "AM", "AF", "E"};
  if (type != nullptr) *type = 0;
  if (position == nullptr) return 0;
  tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
  if (knowl_loc_AtEnd(text, length, *position)) return 0;
  char name[11];
  TAMR_ERROR e = tts_kx_mosyntutils_CheckSkipCharInString(context, text, length, position, '(');
  if (e == 0) e = tts_kx_mosyntutils_GetIdent1FromString(context, text, length, position, name, sizeof name);
  if (e == 0) e = tts_kx_mosyntutils_CheckSkipCharInString(context, text, length, position, ')');
  if (e != 0) return e;
  for (TAMR_S32 i = 0; i < (TAMR_S32)(sizeof kTypes / sizeof kTypes[0]); ++i) {
    if (tts_kx_mosyntbase_CEqual(name, 0, kTypes[i], 0)) {
      if (type != nullptr) *type = i + 1;
      return 0;
    }
  }
  // The brackets and the name have already been consumed here, so the position stands behind them
  // while `type` stays 0.
  return tts_kx_mosyntbase_WriteMessage(context, "***** illegal phrase type '%s'\\n", name);
}

TAMR_S32 tts_kx_mosyntknowl_OrthPunctType(MosyntContext *, char c) {
  const auto u = (unsigned char)c;
  // Codes 33 to 63 run from '!' to '?' and include each mark in the switch; letters, blanks and
  // bytes from 128 up leave early.
  if (u < 33 || u > 63) return 0;
  switch (c) {
    case ',':
    case ':':
    case ';':
      return 1;
    case '.':
      return 9;
    case '?':
      return 10;
    case '!':
      return 11;
    default:
      return 0;
  }
}

// The two tests split the types at 8: a comma (1) lies inside the sentence, while a full stop (9),
// question mark (10) and exclamation mark (11) end it. Type 0, no punctuation, satisfies neither.
bool tts_kx_mosyntknowl_IsIntraSentPunct(MosyntContext *, TAMR_S32 type) { return type >= 1 && type <= 8; }
bool tts_kx_mosyntknowl_IsSentFinalPunct(MosyntContext *, TAMR_S32 type) { return type > 8; }
