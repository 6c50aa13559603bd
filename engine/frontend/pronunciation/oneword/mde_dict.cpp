// Morphological decomposition by morph dictionary: a word no dictionary
// knows is cut into morphs of the sub-dictionary "mde" (with "g2p" as the
// fall-back for pieces "mde" does not hold), longest candidates first,
// until the sequence of morph classes is an acceptance key of "fecfg". The
// accepted decomposition becomes one WORD_MDE record. "g2p" entries are
// read as the dictionary step reads them (transcription, TN tag, domains,
// class, second class, priority, MDE usage, language); an MDE usage of
// "0" keeps an entry out of decompositions. The lookup chain's
// result strings receive it:
//   transcription   morphs joined by "+"; a morph given as phonetic text
//                   stands between two "◄" marks, one given by its letters
//                   without marks
//   part of speech  per morph its class, then blanks up to its width (a
//                   blank for every "+" and "◄")
//   second class    likewise with the morph's second class
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

// The mark U+25C4 in UTF-8: three bytes in the transcription but one character, so the class
// strings set a single blank under it.
constexpr char kPart[] = "\xE2\x97\x84";
constexpr size_t kPartLen = 3;
// U+00A1 in UTF-8, which hlp_Grammar turns into '~' in the grammar module's output.
constexpr char kTilde[] = "\xC2\xA1";
// Size of the candidate buffer in hlp_MdeSearch. tts_kx_mde_Main turns away canonical words of 128
// bytes or more, so the longest candidate, 127 bytes, still has room for its terminator.
constexpr size_t kWordSize = 128;
constexpr size_t kKeySize = 256;

// A result string without a buffer counts as empty, so callers can append to it without a separate
// null check.
size_t hlp_Len(const OnewordString &s) { return s.text != nullptr ? tts_kx_cstdlib_strlen(s.text) : 0; }

// State of one word's search, shared by all recursion levels. Setting `found` stops the loops at
// every level and suppresses hlp_Undo, so that the result strings keep the accepted decomposition
// for tts_kx_mde_Main to write out.
struct Mde {
  FeOneword *o;
  const char *tag;
  const char *word;
  size_t length;
  TAMR_U32 found;
  OnewordMdeMemo memo;  // states that failed
};

// The three result strings grow and shrink together: whatever is appended to the transcription
// needs its counterpart in both class strings, or later morphs no longer stand over their classes.
OnewordString &R0(FeOneword *o) { return o->results[ONEWORD_RES_PHON]; }
OnewordString &R1(FeOneword *o) { return o->results[ONEWORD_RES_POS]; }
OnewordString &R2(FeOneword *o) { return o->results[ONEWORD_RES_CLASS]; }

// Appends n bytes and terminates again. The size is summed in 64 bits, so that it cannot wrap
// before oneword_loc_Reserve judges it.
TAMR_ERROR hlp_Put(FeOneword *o, OnewordString &s, const char *text, size_t n) {
  const size_t have = hlp_Len(s);
  if (!oneword_loc_Reserve(o, &s, (uint64_t)have + n + 1)) return oneword_loc_NoMemory(o);
  tts_kx_cstdlib_memcpy(s.text + have, text, n);
  s.text[have + n] = 0;
  return 0;
}

TAMR_ERROR hlp_Blanks(FeOneword *o, OnewordString &s, size_t n) {
  const size_t have = hlp_Len(s);
  if (!oneword_loc_Reserve(o, &s, (uint64_t)have + n + 1)) return oneword_loc_NoMemory(o);
  tts_kx_cstdlib_memset(s.text + have, ' ', n);
  s.text[have + n] = 0;
  return 0;
}

// A missing or empty field becomes "*", so a morph without a class still leaves a character in the
// class string and thus in the "fecfg" key.
const char *hlp_Field(const char *f) { return f != nullptr && f[0] != 0 ? f : "*"; }

// A morph given as phonetic text: "◄" t "◄", its class and second class
// over its characters, a blank under each mark. `firstOnly` keeps the
// first character of the classes.
TAMR_ERROR hlp_AppendPhonetic(FeOneword *o, const char *t, const char *cls, const char *second, bool firstOnly) {
  // The width is counted in characters, not bytes. For t = "abc" with class "N", the transcription
  // gains five characters, "◄abc◄", and the class string gains one blank, "N" and pad + 1 = 3
  // blanks, also five.
  const size_t chars = tts_kx_Utf8_LengthInUtf8chars(t, (TAMR_U32)tts_kx_cstdlib_strlen(t));
  // The test for an empty class keeps `firstOnly` from claiming one byte of a text that has none.
  const size_t clsLen = firstOnly && cls[0] != 0 ? 1 : tts_kx_cstdlib_strlen(cls);
  const size_t secondLen = firstOnly && second[0] != 0 ? 1 : tts_kx_cstdlib_strlen(second);
  const size_t pad = chars > 0 ? chars - 1 : 0;
  TAMR_ERROR e = hlp_Put(o, R0(o), kPart, kPartLen);
  if (e == 0) e = hlp_Put(o, R0(o), t, tts_kx_cstdlib_strlen(t));
  if (e == 0) e = hlp_Put(o, R0(o), kPart, kPartLen);
  if (e == 0) e = hlp_Blanks(o, R1(o), 1);
  if (e == 0) e = hlp_Put(o, R1(o), cls, clsLen);
  if (e == 0) e = hlp_Blanks(o, R1(o), pad + 1);
  if (e == 0) e = hlp_Blanks(o, R2(o), 1);
  if (e == 0) e = hlp_Put(o, R2(o), second, secondLen);
  if (e == 0) e = hlp_Blanks(o, R2(o), pad + 1);
  return e;
}

// The class stands under the first letter and blanks fill the rest: "auto" with class "N" gives
// "N" and three blanks. No marks are written, which tells letters from phonetic text in the
// result.
TAMR_ERROR hlp_AppendLetters(FeOneword *o, const char *candidate, const char *cls, const char *second) {
  const size_t n = tts_kx_cstdlib_strlen(candidate);
  TAMR_ERROR e = hlp_Put(o, R0(o), candidate, n);
  if (e == 0) e = hlp_Put(o, R1(o), cls, tts_kx_cstdlib_strlen(cls));
  if (e == 0) e = hlp_Blanks(o, R1(o), n > 0 ? n - 1 : 0);
  if (e == 0) e = hlp_Put(o, R2(o), second, tts_kx_cstdlib_strlen(second));
  if (e == 0) e = hlp_Blanks(o, R2(o), n > 0 ? n - 1 : 0);
  return e;
}

TAMR_ERROR hlp_Separator(FeOneword *o) {
  // The first morph gets no "+". The test looks at the transcription rather than the morph count,
  // because a "g2p" entry without transcription counts as a morph but appends nothing.
  if (hlp_Len(R0(o)) == 0) return 0;
  TAMR_ERROR e = hlp_Put(o, R0(o), "+", 1);
  if (e == 0) e = hlp_Blanks(o, R1(o), 1);
  if (e == 0) e = hlp_Blanks(o, R2(o), 1);
  return e;
}

// Back to `length` bytes of the transcription; the class strings back to
// as many bytes as it then has characters.
void hlp_Undo(FeOneword *o, size_t length) {
  // Without a transcription buffer nothing has been appended yet, so there is nothing to take
  // back.
  if (R0(o).text == nullptr) return;
  R0(o).text[length] = 0;
  // Bytes must be converted to characters here: cutting back to "◄ab◄" means length 8 but 4
  // characters, so the class strings are cut to 4.
  const size_t chars = tts_kx_Utf8_LengthInUtf8chars(R0(o).text, (TAMR_U32)length);
  // A class string that is already short enough is left alone, so the terminator is not written
  // behind its end.
  if (R1(o).text != nullptr && hlp_Len(R1(o)) > chars) R1(o).text[chars] = 0;
  if (R2(o).text != nullptr && hlp_Len(R2(o)) > chars) R2(o).text[chars] = 0;
}

// Asks "fecfg" whether the class sequence is acceptable. The blanks in the class string serve
// alignment and are left out: classes "N" and "V" give "mde_NV" without a tag and "mde_x_NV" with
// the tag "x". *present is true if the lookup has at least one result; a failing lookup is
// returned as an error, not as a refusal.
TAMR_ERROR hlp_CheckKey(Mde &m, const char *tag, bool *present) {
  FeOneword *o = m.o;
  *present = false;
  char key[kKeySize];
  tts_kx_auxil_strlcpy(key, "mde_", sizeof key);
  if (tag != nullptr) {
    tts_kx_auxil_strlcat(key, tag, sizeof key);
    tts_kx_auxil_strlcat(key, "_", sizeof key);
  }
  size_t at = tts_kx_cstdlib_strlen(key);
  // The bound keeps the last byte of the buffer free for the terminator.
  for (const char *c = R1(o).text != nullptr ? R1(o).text : ""; *c != 0 && at + 1 < sizeof key; ++c)
    if (*c != ' ') key[at++] = *c;
  key[at] = 0;
  oneword_loc_Trace(o, "Checking %s", key);
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = o->dct->LookupUtf(o->hDct, "fecfg", key, &results, &count, &separator);
  if (e == 0) *present = count > 0;
  return e;
}

// Copies of one lookup's results (deeper levels reuse the service's buffer).
struct Saved {
  // One allocation holding `count` terminated strings back to back; readers step from one to the
  // next by its length plus one.
  char *block;
  TAMR_U16 count;
  uint8_t separator;
};

// A null result is stored as an empty string, so the block holds exactly `count` strings. With no
// results, block stays null and count 0.
TAMR_ERROR hlp_Save(FeOneword *o, char **results, TAMR_U16 count, uint8_t separator, Saved *saved) {
  *saved = Saved{nullptr, 0, separator};
  size_t total = 0;
  // This sum must follow the same rule for null results as the copying loop below. Results "ab"
  // and "c" need 3 + 2 = 5 bytes.
  for (TAMR_U16 i = 0; i < count; ++i) total += (results != nullptr && results[i] != nullptr ? tts_kx_cstdlib_strlen(results[i]) : 0) + 1;
  if (count == 0) return 0;
  saved->block = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, total));
  if (saved->block == nullptr) return oneword_loc_NoMemory(o);
  char *at = saved->block;
  for (TAMR_U16 i = 0; i < count; ++i) {
    const char *r = results != nullptr && results[i] != nullptr ? results[i] : "";
    const size_t n = tts_kx_cstdlib_strlen(r);
    tts_kx_cstdlib_memcpy(at, r, n + 1);
    at += n + 1;
  }
  // Set last, so that a failed allocation leaves a count of 0 and no entries to walk.
  saved->count = count;
  return 0;
}

TAMR_ERROR hlp_MdeRecurse(Mde &m, size_t p, TAMR_U32 morphs);

// Lets the rule module transcribe a morph that has letters only: the candidate goes into layer 0,
// the module runs, and layer 0 is read back into `out`, where the tildes are then rewritten.
TAMR_ERROR hlp_Grammar(Mde &m, const char *candidate, OnewordString &out) {
  FeOneword *o = m.o;
  const char *module = "one_word";
  oneword_loc_Trace(o, "%s L1: %s", module, candidate);
  TAMR_ERROR e = o->depes->pfSetLayerUtf8(o->hDepes, 0, candidate, (TAMR_U32)tts_kx_cstdlib_strlen(candidate));
  if (e == 0) e = o->depes->pfExecModule(o->hDepes, module);
  char *text = nullptr;
  TAMR_S16 bytes = 0;
  if (e == 0) e = o->depes->pfGetLayerUtf8(o->hDepes, 0, &text, &bytes);
  // A byte count of zero or less gives an empty text instead of a huge length after the cast.
  if (e == 0) e = oneword_loc_Assign(o, &out, bytes > 0 ? text : "", bytes > 0 ? (size_t)bytes : 0);
  if (e != 0) return e;
  oneword_loc_Trace(o, "%s O1: %s", module, out.text);
  char *w = out.text;
  for (const char *r = out.text; *r != 0;) {
    // Plain '~' is dropped and the two-byte mark becomes '~', so "a~b¡c" ends as "ab~c". The order
    // of the cases matters, since a '~' written here must not be dropped again. The text never
    // grows and w never overtakes r, so the rewriting can be done in place.
    if (r[0] == kTilde[0] && r[1] == kTilde[1]) {
      *w++ = '~';
      r += 2;
    } else if (*r == '~') {
      ++r;
    } else {
      *w++ = *r++;
    }
  }
  *w = 0;
  return 0;
}

// Tries the "mde" entries of one candidate in dictionary order: append the morph, search on from
// `end`, and take the morph back if that led nowhere. The fields used are 0 class, 1 grammar
// switch, 2 phonetic text and 3 second class.
TAMR_ERROR hlp_MdeEntries(Mde &m, const Saved &saved, const char *candidate, size_t end, TAMR_U32 morphs) {
  FeOneword *o = m.o;
  KxHeap *heap = o->rsrc->pHeap;
  TAMR_ERROR e = 0;
  const char *item = saved.block;
  for (TAMR_U16 i = 0; i < saved.count && !m.found && e == 0; ++i) {
    const size_t n = tts_kx_cstdlib_strlen(item);
    char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
    if (copy == nullptr) return oneword_loc_NoMemory(o);
    tts_kx_cstdlib_memcpy(copy, item, n + 1);
    item += n + 1;
    OnewordEntry entry;
    oneword_loc_SplitEntry(copy, saved.separator, &entry);
    const char *cls = hlp_Field(entry.field[0]);
    const char *second = hlp_Field(entry.field[3]);
    const char *phon = entry.field[2];
    // Taken before the separator is written, so that undoing the morph removes its "+" as well.
    const size_t noted = hlp_Len(R0(o));
    e = hlp_Separator(o);
    if (e == 0) {
      // Phonetic text in the entry wins. Without it the letters are kept, unless field 1 is
      // exactly "yes": then the grammar transcribes the candidate and the classes are cut to their
      // first character.
      if (phon != nullptr && phon[0] != 0) {
        e = hlp_AppendPhonetic(o, phon, cls, second, false);
      } else if (entry.field[1] == nullptr || tts_kx_cstdlib_strcmp(entry.field[1], "yes") != 0) {
        e = hlp_AppendLetters(o, candidate, cls, second);
      } else {
        OnewordString &out = o->results[ONEWORD_RES_SCRATCH];
        e = hlp_Grammar(m, candidate, out);
        if (e == 0) e = hlp_AppendPhonetic(o, out.text, cls, second, true);
      }
    }
    if (e == 0) e = hlp_MdeRecurse(m, end, morphs + 1);
    // After an error the strings stay as they are, because the whole search is given up and
    // tts_kx_mde_Main writes no record.
    if (e == 0 && !m.found) hlp_Undo(o, noted);
    tts_kx_heap_Free(heap, copy);
  }
  return e;
}

// The counterpart of hlp_MdeEntries for "g2p", whose fields lie elsewhere: 0 transcription, 2
// domains, 3 class, 4 second class, 6 MDE usage. Entries that fail the domain or usage test are
// passed over without ending the loop.
TAMR_ERROR hlp_G2PEntries(Mde &m, const Saved &saved, size_t end, TAMR_U32 morphs) {
  FeOneword *o = m.o;
  KxHeap *heap = o->rsrc->pHeap;
  TAMR_ERROR e = 0;
  const char *item = saved.block;
  for (TAMR_U16 i = 0; i < saved.count && !m.found && e == 0; ++i) {
    const size_t n = tts_kx_cstdlib_strlen(item);
    char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
    if (copy == nullptr) return oneword_loc_NoMemory(o);
    tts_kx_cstdlib_memcpy(copy, item, n + 1);
    item += n + 1;
    OnewordEntry entry;
    oneword_loc_SplitEntry(copy, saved.separator, &entry);
    const char *phon = entry.field[0] != nullptr ? entry.field[0] : "";
    oneword_loc_Trace(o, "G2P Validating %s", phon);
    const char *domains = entry.field[2];
    // An entry without domains fits any tag; otherwise the word's tag must occur somewhere in the
    // domain text.
    if (domains != nullptr && domains[0] != 0 && tts_kx_cstdlib_strstr(domains, m.tag) == nullptr) {
      oneword_loc_Trace(o, "G2P Domain validation not OK");
    } else if (entry.field[6] != nullptr && tts_kx_cstdlib_strcmp(entry.field[6], "0") == 0) {
      oneword_loc_Trace(o, "G2P MDE usage validation not OK");
    } else {
      const size_t noted = hlp_Len(R0(o));
      // An entry without transcription adds neither text nor classes, yet the search moves on to
      // `end` and counts one morph.
      if (phon[0] != 0) {
        e = hlp_Separator(o);
        if (e == 0) e = hlp_AppendPhonetic(o, phon, hlp_Field(entry.field[3]), hlp_Field(entry.field[4]), false);
      }
      if (e == 0) e = hlp_MdeRecurse(m, end, morphs + 1);
      if (e == 0 && !m.found) hlp_Undo(o, noted);
    }
    tts_kx_heap_Free(heap, copy);
  }
  return e;
}

TAMR_ERROR hlp_MdeSearch(Mde &m, size_t p, TAMR_U32 morphs);

// The search from a state (position, morph count, class sequence so far),
// unless the state is known to fail.
TAMR_ERROR hlp_MdeRecurse(Mde &m, size_t p, TAMR_U32 morphs) {
  if (m.found) return 0;
  // What follows depends on the position, the morph count and the classes, not on the
  // transcription, so a failure reached through other morphs of the same classes can be reused.
  if (oneword_loc_MemoFailed(&m.memo, p, morphs, nullptr, R1(m.o).text, " ")) return 0;
  const TAMR_ERROR e = hlp_MdeSearch(m, p, morphs);
  // Recorded after a complete, error-free failure. By then the entries tried have been undone, so
  // the class string is the one this state began with.
  if (e == 0 && !m.found) oneword_loc_MemoAdd(&m.memo, p, morphs, nullptr, R1(m.o).text, " ");
  return e;
}

// Walks the candidates starting at p from longest to shortest: for "ab" first "ab", then "a"
// followed by "b". For each candidate the "mde" entries come first; "g2p" is asked when they led
// to no accepted sequence, even if "mde" did hold the piece.
TAMR_ERROR hlp_MdeSearch(Mde &m, size_t p, TAMR_U32 morphs) {
  FeOneword *o = m.o;
  TAMR_ERROR e = 0;
  // The end of the word is tested before the morph limit, so a decomposition with exactly
  // maxMorphemes morphs can still be accepted.
  if (p == m.length) {
    bool present = false;
    // The key with the word's tag comes first and the general key is the fall-back. For the tag
    // "normal" the general key is the sole one.
    if (!oneword_loc_TagIs(m.tag, "normal") && (e = hlp_CheckKey(m, m.tag, &present)) != 0) return e;
    if (!present && (e = hlp_CheckKey(m, nullptr, &present)) != 0) return e;
    if (present) m.found = 1;
    oneword_loc_Trace(o, m.found ? "MDE succeeds" : "MDE fails");
    return 0;
  }
  if (morphs == o->mde.maxMorphemes || m.found) return 0;
  KxHeap *heap = o->rsrc->pHeap;
  for (size_t end = m.length; end > p && !m.found && e == 0; --end) {
    // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut before it would split that
    // character. In "ä" (C3 A4) the end between the two bytes is skipped.
    if (end < m.length && ((unsigned char)m.word[end] & 0xC0) == 0x80) continue;
    char candidate[kWordSize];
    const size_t n = end - p;
    tts_kx_cstdlib_memcpy(candidate, m.word + p, n);
    candidate[n] = 0;
    char **results = nullptr;
    TAMR_U16 count = 0;
    uint8_t separator = 0;
    Saved saved{};
    if ((e = o->dct->LookupUtf(o->hDct, "mde", candidate, &results, &count, &separator)) != 0) break;
    if ((e = hlp_Save(o, results, count, separator, &saved)) != 0) break;
    e = hlp_MdeEntries(m, saved, candidate, end, morphs);
    tts_kx_heap_Free(heap, saved.block);
    if (e != 0 || m.found) break;
    e = o->dct->PartLookupUtf(o->hDct, "g2p", candidate, &results, &count, &separator, (uint8_t)o->partCount);
    if (e == 0) e = hlp_Save(o, results, count, separator, &saved);
    if (e == 0) e = hlp_G2PEntries(m, saved, end, morphs);
    tts_kx_heap_Free(heap, saved.block);
  }
  return e;
}

}  // namespace

// Searches the canonical form but measures the settings and the record's span on the orthography,
// since positions refer to the written text. A word that is out of range or finds no decomposition
// returns 0 without a record.
TAMR_ERROR tts_kx_mde_Main(FeOneword *o, const OnewordWordCtx *w, const char *canonical, const char *orthography) {
  const OnewordMdeSettings &s = o->mde;
  const size_t written = tts_kx_cstdlib_strlen(orthography);
  if (s.stemAffix || written < s.minWordLen || written > s.maxWordLen ||
      (s.firstLetterUpper && !oneword_loc_UpperInitial(orthography))) {
    oneword_loc_Trace(o, "Mde cfg settings do not apply on %s", canonical);
    return 0;
  }
  // Emptied but not freed: the search appends to these strings, and leftovers of an earlier word
  // would become part of this one.
  for (OnewordString *r : {&R0(o), &R1(o), &R2(o)})
    if (r->text != nullptr) r->text[0] = 0;
  Mde m{};
  m.o = o;
  m.tag = w->tntag;
  m.word = canonical;
  m.length = tts_kx_cstdlib_strlen(canonical);
  if (m.length >= kWordSize) return 0;
  // Must be set before the search, as the memo allocates its entries from this heap.
  m.memo.heap = o->rsrc->pHeap;
  TAMR_ERROR e = hlp_MdeRecurse(m, 0, 0);
  oneword_loc_MemoFree(&m.memo);
  if (e != 0 || !m.found) return e;
  // The span covers the written word in bytes: start 10 and a length of 5 give the end 15.
  const TAMR_U16 end = (TAMR_U16)(w->start + written);
  TAMR_U16 rec = 0, count = 0;
  if ((e = o->ld->LD_createPrev(w->hDb, w->record, &rec)) != 0) return e;
  const TAMR_U32 type = WORD_MDE;
  if ((e = o->ld->LD_writeField(w->hDb, rec, LD_W_TYPE, 1, &type, &count)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, w->hDb, rec, LD_W_FROMPOS, w->start)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, w->hDb, rec, LD_W_TOPOS, end)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, w->hDb, rec, LD_W_PHON, R0(o).text)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, w->hDb, rec, LD_W_POS, R1(o).text)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, w->hDb, rec, LD_W_CGN, R2(o).text)) != 0) return e;
  if ((e = oneword_loc_WriteU16(o, w->hDb, rec, LD_W_PRIORITY, 1)) != 0) return e;
  if ((e = oneword_loc_WriteString(o, w->hDb, rec, LD_W_LNG, "")) != 0) return e;
  // The covered end moves forward only: with end 15 a value of 12 becomes 15, while 20 stays.
  if (w->coveredEnd != nullptr && *w->coveredEnd < (TAMR_S32)end) *w->coveredEnd = end;
  return 0;
}
