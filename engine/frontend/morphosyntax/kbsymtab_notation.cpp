// The engine-side facade of the symbol table: forwarding operations with a
// context, and the text notation of constituents with feature lists.
#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntbase.h"
#include "platform/cstdlib.h"

// Passes symbol-table lookups through with a uniform error result, and converts a constituent with
// its features between ids and text. Two spellings are in use: the list form "N(a,b)" and the
// compressed form "N:a:b:", in which a single symbol name carries the features. In a FeatList a
// negative entry is a negated atom id, while zero or more is a variable number, written "?3". The
// Write and App functions turn ids into text, GetConsFeatFromString reads the list form, and
// DecompressCons splits a compressed name. No state is kept here between calls; append positions
// and iterators belong to the caller.
TAMR_ERROR tts_kx_mosyntkbsymtab_KnownGraphId(MosyntContext *, KbSymTab *t, const char *name, TAMR_S32 *id) {
  if (id != nullptr) *id = tts_kx_kbsymtab_KnownGraphId(t, name);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_KnownPhonId(MosyntContext *, KbSymTab *t, const char *name, TAMR_S32 *id) {
  // With a null `id` the lookup itself is skipped, and the call still returns 0.
  if (id != nullptr) *id = tts_kx_kbsymtab_KnownPhonId(t, name);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_KnownAtomId(MosyntContext *, KbSymTab *t, const char *name, TAMR_S32 *id) {
  if (id != nullptr) *id = tts_kx_kbsymtab_KnownAtomId(t, name);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_KnownConsId(MosyntContext *, KbSymTab *t, const char *name, TAMR_S32 *id) {
  if (id != nullptr) *id = tts_kx_kbsymtab_KnownConsId(t, name);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_GraphSymString(MosyntContext *, KbSymTab *t, TAMR_S32 id, char *buffer,
                                                TAMR_S32 length) {
  // The name goes straight into the caller's buffer, and the result is 0 whatever the lookup
  // finds, so a caller has to judge the text itself.
  tts_kx_kbsymtab_GraphSymString(t, id, buffer, length);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_PhonSymString(MosyntContext *, KbSymTab *t, TAMR_S32 id, char *buffer,
                                               TAMR_S32 length) {
  tts_kx_kbsymtab_PhonSymString(t, id, buffer, length);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_AtomSymString(MosyntContext *, KbSymTab *t, TAMR_S32 id, char *buffer,
                                               TAMR_S32 length) {
  tts_kx_kbsymtab_AtomSymString(t, id, buffer, length);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_ConsToString(MosyntContext *, KbSymTab *t, TAMR_S32 id, char *buffer,
                                              TAMR_S32 length) {
  tts_kx_kbsymtab_ConsSymString(t, id, buffer, length);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_WZPlusMode(MosyntContext *, KbSymTab *t, TAMR_U32 *mode) {
  if (mode != nullptr) *mode = tts_kx_kbsymtab_WZPlusMode(t);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_AccId(MosyntContext *, KbSymTab *t, TAMR_S32 level, TAMR_S32 *id) {
  if (id != nullptr) *id = tts_kx_kbsymtab_AccId(t, level);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_PropTabAvailable(MosyntContext *, KbSymTab *t, uint8_t *available) {
  // The answer is stored as exactly 1 or 0, so callers may compare it with either value.
  if (available != nullptr) *available = tts_kx_kbsymtab_PropTabAvailable(t) ? 1 : 0;
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_IntPropValue(MosyntContext *, KbSymTab *t, TAMR_S32 symbol, TAMR_S32 property,
                                              TAMR_S32 *value) {
  if (value != nullptr) *value = tts_kx_kbsymtab_IntPropValue(t, symbol, property);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_HasIntPropValue(MosyntContext *, KbSymTab *t, TAMR_S32 symbol, TAMR_S32 property,
                                                 TAMR_S32 value, uint8_t *has) {
  if (has != nullptr) *has = tts_kx_kbsymtab_HasIntPropValue(t, symbol, property, value) ? 1 : 0;
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_GetFirstAccPatVal(MosyntContext *, KbSymTab *t, TAMR_S32 symbol, TAMR_S32 property,
                                                   KbAccPatIter *iter, AccPatNode **pattern) {
  tts_kx_kbsymtab_GetFirstAccPatVal(t, symbol, property, iter, pattern);
  return 0;
}
// Takes no table: the walk goes on from the iterator that was handed to GetFirstAccPatVal, so that
// call must come first and the same iterator must be passed on.
TAMR_ERROR tts_kx_mosyntkbsymtab_GetNextAccPatVal(MosyntContext *, KbAccPatIter *iter, AccPatNode **pattern) {
  tts_kx_kbsymtab_GetNextAccPatVal(iter, pattern);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_DisposeAccPat(MosyntContext *, KbSymTab *t, AccPatNode **pattern) {
  tts_kx_kbsymtab_DisposeAccPat(t, pattern);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_GetFeatMatchedFirstIntPropVal(MosyntContext *, KbSymTab *t, TAMR_S32 symbol,
                                                               const FeatList *features, TAMR_S32 property,
                                                               KbIntPropIter *iter, TAMR_S32 *value) {
  tts_kx_kbsymtab_GetFeatMatchedFirstIntPropVal(t, symbol, features, property, iter, value);
  return 0;
}
// Continues from the iterator alone. Symbol, features and property are given once, to
// GetFeatMatchedFirstIntPropVal, and cannot be changed in mid-walk.
TAMR_ERROR tts_kx_mosyntkbsymtab_GetFeatMatchedNextIntPropVal(MosyntContext *, KbIntPropIter *iter,
                                                              TAMR_S32 *value) {
  tts_kx_kbsymtab_GetFeatMatchedNextIntPropVal(iter, value);
  return 0;
}
TAMR_ERROR tts_kx_mosyntkbsymtab_GetWzPlusPhone(MosyntContext *, KbSymTab *t, const char *text, TAMR_S32 length,
                                                TAMR_S32 *position, char *buffer, TAMR_S32 size, uint8_t *ok) {
  tts_kx_kbsymtab_GetWzPlusPhone(t, text, length, position, buffer, size, ok);
  return 0;
}

// ---- notation ----

namespace {

constexpr TAMR_S32 kNameBuffer = 200;

// "(" items ")" of a feature list, appended at *position.
void notation_loc_AppFeat(KbSymTab *t, const FeatList *features, char *buffer, TAMR_S32 size, TAMR_S32 *position) {
  uint8_t complete = 0;
  tts_kx_mosyntbase_CApp(buffer, size, position, "(", 0, &complete);
  // A null list counts as empty and is written "()". The count is capped at KX_FEATLIST_ROOM, so a
  // larger value does not make the loop read further entries.
  const TAMR_S32 n = features == nullptr ? 0 : features->count < KX_FEATLIST_ROOM ? features->count : KX_FEATLIST_ROOM;
  for (TAMR_S32 i = 0; i < n; ++i) {
    if (i > 0) tts_kx_mosyntbase_CApp(buffer, size, position, ",", 0, &complete);
    char item[kNameBuffer];
    // The sign tells the two kinds of entry apart: -12 is written as the name of atom 12, 3 as
    // "?3". Zero falls on the variable side and gives "?0".
    if (features->v[i] < 0) {
      tts_kx_kbsymtab_AtomSymString(t, -features->v[i], item, sizeof item);
    } else {
      item[0] = '?';
      // The number starts behind the "?", so the room passed on is one byte less than the buffer.
      tts_kx_mosyntpal_IntToString(features->v[i], 0, item + 1, sizeof item - 1);
    }
    tts_kx_mosyntbase_CApp(buffer, size, position, item, 0, &complete);
  }
  tts_kx_mosyntbase_CApp(buffer, size, position, ")", 0, &complete);
}

}  // namespace

TAMR_ERROR tts_kx_mosyntkbsymtab_WriteGraphSym(MosyntContext *c, KbSymTab *t, TAMR_S32 id) {
  char name[kNameBuffer];
  tts_kx_kbsymtab_GraphSymString(t, id, name, sizeof name);
  return tts_kx_mosyntbase_WString(c, name, sizeof name);
}
TAMR_ERROR tts_kx_mosyntkbsymtab_WritePhonSym(MosyntContext *c, KbSymTab *t, TAMR_S32 id) {
  char name[kNameBuffer];
  tts_kx_kbsymtab_PhonSymString(t, id, name, sizeof name);
  return tts_kx_mosyntbase_WString(c, name, sizeof name);
}
TAMR_ERROR tts_kx_mosyntkbsymtab_WriteCons(MosyntContext *c, KbSymTab *t, TAMR_S32 id) {
  char name[kNameBuffer];
  tts_kx_kbsymtab_ConsSymString(t, id, name, sizeof name);
  return tts_kx_mosyntbase_WString(c, name, sizeof name);
}

// Builds the whole list in a local text first and writes it with one call, which limits the
// written list to what fits in 1000 bytes.
TAMR_ERROR tts_kx_mosyntkbsymtab_WriteFeatList(MosyntContext *c, KbSymTab *t, const FeatList *features) {
  char text[1000];
  TAMR_S32 at = 0;
  text[0] = 0;
  notation_loc_AppFeat(t, features, text, sizeof text, &at);
  return tts_kx_mosyntbase_WString(c, text, sizeof text);
}

// Writes for example "N (a,b)" and stops at the first write that fails. The blank does no harm
// when the text is read back, because GetConsFeatFromString skips blanks before the "(".
TAMR_ERROR tts_kx_mosyntkbsymtab_WriteConsAndFeat(MosyntContext *c, KbSymTab *t, TAMR_S32 cons,
                                                  const FeatList *features) {
  TAMR_ERROR e = tts_kx_mosyntkbsymtab_WriteCons(c, t, cons);
  if (e == 0) e = tts_kx_mosyntbase_Wr(c, ' ');
  return e != 0 ? e : tts_kx_mosyntkbsymtab_WriteFeatList(c, t, features);
}

// Appends "N(a,b)" without a blank, starting at *position. The constituent and its features come
// in separately here, unlike in AppDecomprConsToString, where one id stands for both.
TAMR_ERROR tts_kx_mosyntkbsymtab_AppConsFeatToString(MosyntContext *, KbSymTab *t, TAMR_S32 cons,
                                                     const FeatList *features, char *buffer, TAMR_S32 size,
                                                     TAMR_S32 *position) {
  if (buffer == nullptr || position == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  char name[kNameBuffer];
  tts_kx_kbsymtab_ConsSymString(t, cons, name, sizeof name);
  uint8_t complete = 0;
  tts_kx_mosyntbase_CApp(buffer, size, position, name, 0, &complete);
  notation_loc_AppFeat(t, features, buffer, size, position);
  return 0;
}

// The name of `consFeat` is itself the compressed spelling, so no feature list is needed: "N:a:b:"
// is appended as "N(a,b)", and a bare "N" as "N()".
TAMR_ERROR tts_kx_mosyntkbsymtab_AppDecomprConsToString(MosyntContext *, KbSymTab *t, TAMR_S32 consFeat,
                                                        char *buffer, TAMR_S32 size, TAMR_S32 *position) {
  if (buffer == nullptr || position == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  char name[kNameBuffer];
  tts_kx_kbsymtab_ConsSymString(t, consFeat, name, sizeof name);
  // The expansion rewrites its buffer in place and may lengthen the text, so it is done on the
  // local copy before anything reaches the caller's buffer.
  tts_kx_mosyntkbsymtab_ComprConsFeatToConsFeatStr(name, sizeof name);
  uint8_t complete = 0;
  tts_kx_mosyntbase_CApp(buffer, size, position, name, 0, &complete);
  return 0;
}

// Rewrites in place: "N(a,b)" becomes "N:a:b:", each bracket or comma replaced by one colon, so
// the length stays the same. The final colon stands for the ")" and is what DecompressCons expects
// behind the last feature.
void tts_kx_mosyntkbsymtab_ConsFeatToComprConsFeatStr(char *buffer, TAMR_S32 length) {
  TAMR_S32 n = tts_kx_mosyntbase_Length(buffer, length);
  // An empty list leaves no trace: "N()" becomes "N". ComprConsFeatToConsFeatStr turns a name
  // without a colon back into "N()".
  if (n >= 2 && buffer[n - 2] == '(' && buffer[n - 1] == ')') {
    n -= 2;
    buffer[n] = 0;
  }
  for (TAMR_S32 i = 0; i < n; ++i)
    if (buffer[i] == '(' || buffer[i] == ')' || buffer[i] == ',') buffer[i] = ':';
}

// The reverse of ConsFeatToComprConsFeatStr, also in place. It finds the first and the last colon,
// then gives them different roles: in "N:a:b:" they are at 1 and 5, the one at 3 lies between, and
// the result is "N(a,b)".
void tts_kx_mosyntkbsymtab_ComprConsFeatToConsFeatStr(char *buffer, TAMR_S32 length) {
  const TAMR_S32 n = tts_kx_mosyntbase_Length(buffer, length);
  TAMR_S32 first = -1, last = -1;
  for (TAMR_S32 i = 0; i < n; ++i) {
    if (buffer[i] != ':') continue;
    if (first < 0) first = i;
    last = i;
  }
  if (first < 0) {
    // Two brackets and the terminator must fit, so index n + 2 has to lie inside the buffer.
    // Otherwise the name stays as it is.
    if (n + 2 < length) {
      buffer[n] = '(';
      buffer[n + 1] = ')';
      buffer[n + 2] = 0;
    }
    return;
  }
  // The test for `first` comes before the one for `last`: when both are the same colon it must
  // become "(", not ")".
  for (TAMR_S32 i = first; i <= last; ++i)
    if (buffer[i] == ':') buffer[i] = i == first ? '(' : i == last ? ')' : ',';
  // "N:a" has become "N(a" at this point and gets its ")" here, provided that one more character
  // and the terminator fit.
  if (first == last && n + 1 < length) {
    // A lone ":" opens the list; the list is closed at the end.
    buffer[n] = ')';
    buffer[n + 1] = 0;
  }
}

namespace {

// Writes a line of the form text, name, tail; the default tail closes the quote that `text` leaves
// open. The result is that of the writing, so 0 means the message is out and the caller carries
// on.
TAMR_ERROR notation_loc_Msg(MosyntContext *c, const char *text, const char *name, const char *tail = "'") {
  return tts_kx_mosyntbase_WString3Ln(c, text, name, tail);
}

}  // namespace

// Reads a name and an optional list such as "N (a, ?2)" from *position on, and leaves *position
// behind the ")" and any blanks after it. Unknown names are reported by a line and do not make the
// call fail, so a caller has to test *cons for 0 itself.
TAMR_ERROR tts_kx_mosyntkbsymtab_GetConsFeatFromString(MosyntContext *c, KbSymTab *t, uint8_t variablesAllowed,
                                                       const char *text, TAMR_S32 length, TAMR_S32 *position,
                                                       TAMR_S32 *cons, FeatList *features) {
  // The results are cleared before the argument check, so even a rejected call leaves no old
  // values in those that were given.
  if (cons != nullptr) *cons = 0;
  if (features != nullptr) features->count = 0;
  if (text == nullptr || position == nullptr || cons == nullptr || features == nullptr)
    return KX_MOSYNT_ERR_INVALID_ARG;
  char name[KX_KBSYMTAB_NAME + 1];
  TAMR_ERROR e = tts_kx_mosyntutils_GetIdentFromString(c, text, length, position, name, sizeof name);
  if (e != 0) return e;
  *cons = tts_kx_kbsymtab_KnownConsId(t, name);
  // Returns only if the message could not be written. Otherwise reading goes on with *cons 0, and
  // the features are still read and *position still moves past them.
  if (*cons == 0 && (e = notation_loc_Msg(c, "*** error: unknown constituent symbol '", name)) != 0) return e;
  tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
  // The list is optional: without a "(" the call succeeds with no features, *position standing
  // behind the skipped blanks.
  if (*position >= length || text[*position] != '(') return 0;
  ++*position;
  tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
  bool tooMany = false;
  // The closing bracket is tested before an item is read, so "()" gives an empty list, and a comma
  // directly before the ")" is accepted.
  while (*position < length && text[*position] != ')' && text[*position] != 0) {
    // Stays 0 when the item is reported as bad. The item is still stored, so the features behind
    // it keep their places in the list.
    TAMR_S16 item = 0;
    if (text[*position] == '?') {
      ++*position;
      TAMR_U32 number = 0;
      if ((e = tts_kx_mosyntutils_GetCardFromString(c, text, length, position, &number)) != 0) return e;
      char digits[16];
      tts_kx_mosyntpal_CardToString(number, 0, digits, sizeof digits);
      // The number has been read by now, so *position is past the variable even when it is
      // refused.
      if (!variablesAllowed) {
        e = tts_kx_mosyntbase_WStringLn(c, "*** error: variables are not allowed as features'");
      } else if (number >= 50) {
        // Variable numbers run from 0 to 49: "?49" is stored as 49, while "?50" is reported and
        // leaves the item at 0.
        e = notation_loc_Msg(c, "*** error: illegal variable number '", digits);
      } else {
        item = (TAMR_S16)number;
      }
    } else {
      if ((e = tts_kx_mosyntutils_GetIdentFromString(c, text, length, position, name, sizeof name)) != 0) return e;
      // Known atoms are stored negated, atom 12 as -12, which is the sign notation_loc_AppFeat
      // looks for when it writes the list.
      const TAMR_S32 atom = tts_kx_kbsymtab_KnownAtomId(t, name);
      if (atom == 0)
        e = notation_loc_Msg(c, "*** error: unknown feature value '", name);
      else
        item = (TAMR_S16)-atom;
    }
    if (e != 0) return e;
    // Features beyond KX_FEATLIST_TEXT_MAX are still read, so that the ")" is reached, but they
    // are not stored. `tooMany` limits the message to one per call.
    if (features->count < KX_FEATLIST_TEXT_MAX) {
      features->v[features->count++] = item;
    } else if (!tooMany) {
      tooMany = true;
      char shown[KX_KBSYMTAB_NAME + 1];
      // `text` is bounded by `length`, whereas the message takes a plain string, so a copy is
      // made. It shows the text from its beginning, not from *position.
      tts_kx_mosyntbase_Copy(text, length, shown, sizeof shown, nullptr);
      if ((e = notation_loc_Msg(c, "*** error: too many features in '", shown)) != 0) return e;
    }
    tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
    if (*position < length && text[*position] == ',') {
      ++*position;
      tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
    } else {
      break;
    }
  }
  // The loop also ends after an item without a comma, so the ")" is checked here for all ways out
  // of it.
  if ((e = tts_kx_mosyntutils_CheckSkipCharInString(c, text, length, position, ')')) != 0) return e;
  tts_kx_mosyntutils_SkipBlanksInString(text, length, position);
  return 0;
}

// Splits the name of one compressed id into its constituent and atoms. For "N:a:b:" it looks up
// "N", steps over the colon, then takes "a" and "b", each with the colon behind it, and ends at
// the end of the text. There is no branch for variables: whatever stands between colons is read as
// an atom name.
TAMR_ERROR tts_kx_mosyntkbsymtab_DecompressCons(MosyntContext *c, KbSymTab *t, TAMR_S32 consFeat, TAMR_S32 *cons,
                                                FeatList *features) {
  if (cons != nullptr) *cons = 0;
  if (features != nullptr) features->count = 0;
  if (cons == nullptr || features == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  char text[kNameBuffer + 1];
  tts_kx_kbsymtab_ConsSymString(t, consFeat, text, sizeof text);
  const TAMR_S32 length = (TAMR_S32)tts_kx_cstdlib_strlen(text);
  TAMR_S32 at = 0;
  char name[KX_KBSYMTAB_NAME + 1];
  TAMR_ERROR e = tts_kx_mosyntutils_GetIdentFromString(c, text, length, &at, name, sizeof name);
  if (e != 0) return e;
  *cons = tts_kx_kbsymtab_KnownConsId(t, name);
  if (*cons == 0 && (e = notation_loc_Msg(c, "*** error: unknown constituent symbol '", name)) != 0) return e;
  // A name without a colon, such as "N", has no features and is complete here.
  if (at >= length || text[at] != ':') return 0;
  ++at;
  bool tooMany = false;
  while (at < length) {
    if ((e = tts_kx_mosyntutils_GetIdentFromString(c, text, length, &at, name, sizeof name)) != 0) return e;
    // The colon is required behind the last feature as well, in line with what
    // ConsFeatToComprConsFeatStr produces.
    if ((e = tts_kx_mosyntutils_CheckSkipCharInString(c, text, length, &at, ':')) != 0) return e;
    const TAMR_S32 atom = tts_kx_kbsymtab_KnownAtomId(t, name);
    if (atom == 0 && (e = notation_loc_Msg(c, "*** error: unknown feature value '", name)) != 0) return e;
    if (features->count < KX_FEATLIST_TEXT_MAX) {
      // An unknown atom has id 0, so after its message a 0 is stored and the later features keep
      // their places.
      features->v[features->count++] = (TAMR_S16)-atom;
    } else if (!tooMany) {
      tooMany = true;
      if ((e = notation_loc_Msg(c, "*** error: too many features in '", text)) != 0) return e;
    }
  }
  return 0;
}
