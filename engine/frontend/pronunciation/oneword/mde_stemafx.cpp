// Morphological decomposition by stems and affixes: a word no dictionary
// knows is split into a stem of "mdestem" and affixes of "mdeafx" allowed
// after the stem's paradigm, the longest candidates first, until the
// sequence of morph classes is an acceptance key of "fecfg". The result
// stands in layer strings 0 to 2 of the one-word record, aligned character
// by character:
//   0  the morphs' orthography, "+" between morphs
//   1  each morph's class, "~" between morphs
//   2  each morph's paradigm text, "~" between morphs
// each morph padded with '~' to the width of the widest of its three texts
// (layer 0 counted in UTF-8 characters, layers 1 and 2 in bytes).
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

// Size of the word buffer handed to tts_kx_mde_stemafx_Main and of the candidate buffer in
// hlp_MdeSearch, terminator included.
constexpr size_t kWordSize = 128;

// The lookup service reuses its result buffer on the next call, and the
// search recurses between lookups: each level keeps its own copies.
struct SavedResults {
  // Owned array of `count` owned strings. A zeroed SavedResults is the valid empty state, from
  // which the searches start.
  char **items;
  TAMR_U16 count;
};

// Also handles an array that was filled in part, and leaves the structure empty, so that it can be
// refilled or released again.
void hlp_freeLookupResults(KxHeap *heap, SavedResults *saved) {
  for (TAMR_U16 i = 0; saved->items != nullptr && i < saved->count; ++i) tts_kx_heap_Free(heap, saved->items[i]);
  tts_kx_heap_Free(heap, saved->items);
  saved->items = nullptr;
  saved->count = 0;
}

TAMR_ERROR hlp_saveLookupResults(FeOneword *o, char **results, TAMR_U16 count, SavedResults *saved) {
  KxHeap *heap = o->rsrc->pHeap;
  // Releases the previous lookup's copies first, which lets one SavedResults serve all candidates
  // of a search level.
  hlp_freeLookupResults(heap, saved);
  if (count == 0 || results == nullptr) return 0;
  saved->items = static_cast<char **>(tts_kx_heap_Calloc(heap, count, sizeof(char *)));
  if (saved->items == nullptr) return oneword_loc_NoMemory(o);
  // The count is set before the strings are copied: the array is zeroed, so if a copy fails the
  // release can run over the whole array, including the slots not yet filled.
  saved->count = count;
  for (TAMR_U16 i = 0; i < count; ++i) {
    const char *r = results[i] != nullptr ? results[i] : "";
    const size_t n = tts_kx_cstdlib_strlen(r);
    saved->items[i] = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
    if (saved->items[i] == nullptr) {
      hlp_freeLookupResults(heap, saved);
      return oneword_loc_NoMemory(o);
    }
    tts_kx_cstdlib_memcpy(saved->items[i], r, n + 1);
  }
  return 0;
}

size_t hlp_Len(const OnewordString &s) { return s.text != nullptr ? tts_kx_cstdlib_strlen(s.text) : 0; }

// Grows layer strings 0 to 2 to at least `size` bytes.
TAMR_ERROR hlp_Realloc(FeOneword *o, uint64_t size) {
  for (TAMR_U32 i = 0; i < 3; ++i)
    if (!oneword_loc_Reserve(o, &o->layers[i], size)) return oneword_loc_NoMemory(o);
  return 0;
}

// Does not grow the buffer: the caller must have reserved the room, as hlp_AppendMorph does for
// all its pieces at once, and the text must not be null.
void hlp_Put(OnewordString &s, const char *text, size_t n) {
  const size_t at = tts_kx_cstdlib_strlen(s.text);
  tts_kx_cstdlib_memcpy(s.text + at, text, n);
  s.text[at + n] = 0;
}

void hlp_Pad(OnewordString &s, size_t n) {
  const size_t at = tts_kx_cstdlib_strlen(s.text);
  tts_kx_cstdlib_memset(s.text + at, '~', n);
  s.text[at + n] = 0;
}

// State of one word's search, shared by all recursion levels. Once `found` is set the loops end
// and nothing is undone any more, so the layers keep the accepted decomposition.
struct Search {
  FeOneword *o;
  const char *tag;  // null: the tag-specific keys are not tried
  const char *word;
  size_t length;
  TAMR_U32 found;
  uint8_t separator;
  OnewordMdeMemo memo;  // states that failed
};

// Appends one morph to the three layers.
TAMR_ERROR hlp_AppendMorph(Search &s, const char *orth, const char *cls, const char *par, const char *parTail) {
  FeOneword *o = s.o;
  OnewordString *L = o->layers;
  const size_t orthLen = tts_kx_cstdlib_strlen(orth);
  const size_t orthChars = tts_kx_Utf8_LengthInUtf8chars(orth, (TAMR_U32)orthLen);
  const size_t clsLen = tts_kx_cstdlib_strlen(cls);
  const size_t parLen = tts_kx_cstdlib_strlen(par) + tts_kx_cstdlib_strlen(parTail);
  size_t width = orthChars;
  if (clsLen > width) width = clsLen;
  if (parLen > width) width = parLen;
  uint64_t need = 0;
  for (TAMR_U32 i = 0; i < 3; ++i)
    if (hlp_Len(L[i]) > need) need = hlp_Len(L[i]);
  // Enough for each layer: the longest present text, a separator, the morph and its padding, and
  // the terminator. Both orthLen and width are counted, because the orthography may have more
  // bytes than characters while its padding is measured in characters.
  TAMR_ERROR e = hlp_Realloc(o, need + 1 + orthLen + width + 1);
  if (e != 0) return e;
  // The first morph gets no separator; layer 0 decides for all three, so they stay in step.
  if (L[0].text[0] != 0) {
    hlp_Put(L[0], "+", 1);
    hlp_Put(L[1], "~", 1);
    hlp_Put(L[2], "~", 1);
  }
  hlp_Put(L[0], orth, orthLen);
  hlp_Pad(L[0], width - orthChars);
  hlp_Put(L[1], cls, clsLen);
  hlp_Pad(L[1], width - clsLen);
  hlp_Put(L[2], par, tts_kx_cstdlib_strlen(par));
  hlp_Put(L[2], parTail, tts_kx_cstdlib_strlen(parTail));
  hlp_Pad(L[2], width - parLen);
  return 0;
}

// Takes the layers back to the byte lengths noted by hlp_Lengths. Each layer has its own length,
// since layer 0 may hold multi-byte characters.
void hlp_Undo(FeOneword *o, const size_t lengths[3]) {
  for (TAMR_U32 i = 0; i < 3; ++i) o->layers[i].text[lengths[i]] = 0;
}

// Looks up a "fecfg" key made of `prefix` and the class sequence (layer 1
// without '~' and blanks).
TAMR_ERROR hlp_CheckKey(Search &s, const char *tag, bool *present) {
  FeOneword *o = s.o;
  *present = false;
  const char *classes = o->layers[1].text;
  // Room for "mde_", the tag with its "_", the classes and the terminator. The whole of layer 1 is
  // an upper bound, as its padding is left out of the key: "N~~~~SUFF" without a tag becomes
  // "mde_NSUFF".
  const size_t n = 4 + (tag != nullptr ? tts_kx_cstdlib_strlen(tag) + 1 : 0) + hlp_Len(o->layers[1]) + 1;
  KxHeap *heap = o->rsrc->pHeap;
  char *key = static_cast<char *>(tts_kx_heap_Alloc(heap, n));
  if (key == nullptr) return oneword_loc_NoMemory(o);
  tts_kx_cstdlib_strcpy(key, "mde_");
  if (tag != nullptr) {
    tts_kx_cstdlib_strcat(key, tag);
    tts_kx_cstdlib_strcat(key, "_");
  }
  size_t at = tts_kx_cstdlib_strlen(key);
  for (const char *c = classes; *c != 0; ++c)
    if (*c != '~' && *c != ' ') key[at++] = *c;
  key[at] = 0;
  oneword_loc_Trace(o, "Checking %s", key);
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = o->dct->LookupUtf(o->hDct, "fecfg", key, &results, &count, &separator);
  // Released before the result is looked at, so a failing lookup does not leak the key.
  tts_kx_heap_Free(heap, key);
  if (e == 0) *present = count > 0;
  return e;
}

// Looks up a key and keeps copies of the results, with the separator noted in the search state for
// splitting them. If the lookup fails, `saved` keeps its earlier content, which the caller still
// has to release.
TAMR_ERROR hlp_Lookup(Search &s, const char *dictionary, const char *key, SavedResults *saved) {
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = s.o->dct->LookupUtf(s.o->hDct, dictionary, key, &results, &count, &separator);
  if (e != 0) return e;
  s.separator = separator;
  return hlp_saveLookupResults(s.o, results, count, saved);
}

void hlp_Lengths(const FeOneword *o, size_t lengths[3]) {
  for (TAMR_U32 i = 0; i < 3; ++i) lengths[i] = hlp_Len(o->layers[i]);
}

TAMR_ERROR hlp_MdeRecurse(Search &s, size_t p, TAMR_U32 morphs, const char *paradigm);

// The entries of one lookup tried in order as the morph word[p..e).
TAMR_ERROR hlp_TryEntries(Search &s, SavedResults &saved, const char *candidate, size_t e, TAMR_U32 morphs,
                          bool stem, const char *paradigm, const char *parText, const char *parTail) {
  FeOneword *o = s.o;
  KxHeap *heap = o->rsrc->pHeap;
  TAMR_ERROR err = 0;
  for (TAMR_U16 i = 0; i < saved.count && !s.found && err == 0; ++i) {
    const size_t n = tts_kx_cstdlib_strlen(saved.items[i]);
    char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
    if (copy == nullptr) return oneword_loc_NoMemory(o);
    tts_kx_cstdlib_memcpy(copy, saved.items[i], n + 1);
    OnewordEntry entry;
    oneword_loc_SplitEntry(copy, s.separator, &entry);
    const char *cls = entry.field[0] != nullptr ? entry.field[0] : "";
    const char *orthField = stem ? entry.field[2] : entry.field[1];
    // An entry may spell the morph differently from the word; without such a spelling the matched
    // piece itself is shown.
    const char *orth = orthField != nullptr && orthField[0] != 0 ? orthField : candidate;
    const char *stemParadigm = stem ? (entry.field[1] != nullptr ? entry.field[1] : "") : paradigm;
    size_t lengths[3];
    // Noted before the morph and its separators are written, so that undoing removes both.
    hlp_Lengths(o, lengths);
    err = hlp_AppendMorph(s, orth, cls, stem ? stemParadigm : parText, stem ? "" : parTail);
    if (err == 0) err = hlp_MdeRecurse(s, e, morphs + 1, stemParadigm);
    if (err == 0 && !s.found) hlp_Undo(o, lengths);
    // Released after the recursion, which still works with the paradigm split from this entry.
    tts_kx_heap_Free(heap, copy);
  }
  return err;
}

// Tries an affix without letters at the end of a fully consumed word. For the paradigm "n1" the
// keys are "@_n1" and then "@_n*". Nothing can follow such an affix, so its class sequence is
// checked at once instead of recursing, with the general key alone, and it is not held against the
// morph limit.
TAMR_ERROR hlp_EmptyAffix(Search &s, const char *paradigm) {
  FeOneword *o = s.o;
  KxHeap *heap = o->rsrc->pHeap;
  SavedResults saved{};
  TAMR_ERROR e = 0;
  for (int pass = 0; pass < 2 && !s.found && e == 0; ++pass) {
    char parText[260];
    if (pass == 0) {
      tts_kx_auxil_strlcpy(parText, paradigm, sizeof parText);
    } else {
      // The second pass shortens the paradigm to its first byte and "*", the key form for affixes
      // shared by several paradigms; an empty paradigm gives just "*".
      const char head[2] = {paradigm[0], 0};
      tts_kx_auxil_strlcpy(parText, head, sizeof parText);
      tts_kx_auxil_strlcat(parText, "*", sizeof parText);
    }
    char key[264] = "@_";
    tts_kx_auxil_strlcat(key, parText, sizeof key);
    if ((e = hlp_Lookup(s, "mdeafx", key, &saved)) != 0) break;
    for (TAMR_U16 i = 0; i < saved.count && !s.found && e == 0; ++i) {
      const size_t n = tts_kx_cstdlib_strlen(saved.items[i]);
      char *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n + 1));
      if (copy == nullptr) {
        e = oneword_loc_NoMemory(o);
        break;
      }
      tts_kx_cstdlib_memcpy(copy, saved.items[i], n + 1);
      OnewordEntry entry;
      oneword_loc_SplitEntry(copy, s.separator, &entry);
      const char *cls = entry.field[0] != nullptr ? entry.field[0] : "";
      // With no spelling in the entry, "@" stands for the affix in layer 0, so the morph remains
      // visible.
      const char *orth = entry.field[1] != nullptr && entry.field[1][0] != 0 ? entry.field[1] : "@";
      size_t lengths[3];
      hlp_Lengths(o, lengths);
      e = hlp_AppendMorph(s, orth, cls, parText, "");
      bool present = false;
      if (e == 0) e = hlp_CheckKey(s, nullptr, &present);
      if (e == 0 && present) s.found = 1;
      if (e == 0 && !s.found) hlp_Undo(o, lengths);
      tts_kx_heap_Free(heap, copy);
    }
  }
  // Both loops leave through here, on errors too, so the copies of the last lookup are released.
  hlp_freeLookupResults(heap, &saved);
  return e;
}

TAMR_ERROR hlp_MdeSearch(Search &s, size_t p, TAMR_U32 morphs, const char *paradigm);

// The search from a state, unless the state is known to fail.
TAMR_ERROR hlp_MdeRecurse(Search &s, size_t p, TAMR_U32 morphs, const char *paradigm) {
  if (s.found) return 0;
  const char *classes = s.o->layers[1].text;
  // The paradigm belongs to the state as well, because it decides which affix keys are tried from
  // here on. Padding and blanks are skipped, since they do not enter the "fecfg" key.
  if (oneword_loc_MemoFailed(&s.memo, p, morphs, paradigm, classes, "~ ")) return 0;
  const TAMR_ERROR e = hlp_MdeSearch(s, p, morphs, paradigm);
  // The class layer is back to what it was when nothing was found.
  if (e == 0 && !s.found) oneword_loc_MemoAdd(&s.memo, p, morphs, paradigm, s.o->layers[1].text, "~ ");
  return e;
}

// At position 0 the candidates are stems, further on they are affixes, so a word is one stem and
// then affixes. For "abc" the order is the stem "abc", the stem "ab" with the affix "c", then the
// stem "a" with "bc" or with "b" and "c".
TAMR_ERROR hlp_MdeSearch(Search &s, size_t p, TAMR_U32 morphs, const char *paradigm) {
  FeOneword *o = s.o;
  KxHeap *heap = o->rsrc->pHeap;
  TAMR_ERROR e = 0;
  // Tested before the morph limit, so a word completed with exactly maxMorphemes morphs can still
  // be accepted.
  if (p == s.length) {
    bool present = false;
    // The tag's own key is preferred; the general key is asked if that one is absent or there is
    // no tag to try.
    if (s.tag != nullptr && (e = hlp_CheckKey(s, s.tag, &present)) != 0) return e;
    if (!present && (e = hlp_CheckKey(s, nullptr, &present)) != 0) return e;
    if (present) s.found = 1;
    // The affix without letters is the last resort, tried when the setting allows it and a stem
    // has supplied a paradigm.
    if (!s.found && o->mde.emptyAffix && paradigm != nullptr) return hlp_EmptyAffix(s, paradigm);
    return 0;
  }
  if (morphs == o->mde.maxMorphemes || s.found) return 0;
  SavedResults saved{};
  for (size_t end = s.length; end > p && !s.found && e == 0; --end) {
    // Candidates end at character boundaries.
    if (end < s.length && ((unsigned char)s.word[end] & 0xC0) == 0x80) continue;
    char candidate[kWordSize];
    const size_t n = end - p;
    tts_kx_cstdlib_memcpy(candidate, s.word + p, n);
    candidate[n] = 0;
    if (p == 0) {
      if ((e = hlp_Lookup(s, "mdestem", candidate, &saved)) != 0) break;
      e = hlp_TryEntries(s, saved, candidate, end, morphs, true, "", "", "");
      continue;
    }
    const char *par = paradigm != nullptr ? paradigm : "";
    // First the affixes of the exact paradigm, then those given for its first byte: the affix "en"
    // after the paradigm "n1" is looked up as "en_n1" and then as "en_n*".
    for (int pass = 0; pass < 2 && !s.found && e == 0; ++pass) {
      char key[kWordSize + 264];
      tts_kx_auxil_strlcpy(key, candidate, sizeof key);
      tts_kx_auxil_strlcat(key, "_", sizeof key);
      char head[3] = {par[0], 0, 0};
      if (pass == 0) {
        tts_kx_auxil_strlcat(key, par, sizeof key);
      } else {
        // With an empty paradigm the "*" moves to the front of the buffer; behind the zero byte it
        // would be lost from the key.
        head[par[0] != 0 ? 1 : 0] = '*';
        tts_kx_auxil_strlcat(key, head, sizeof key);
      }
      // Leaves the inner loop; the outer one then ends because e is set, and the saved copies are
      // released below.
      if ((e = hlp_Lookup(s, "mdeafx", key, &saved)) != 0) break;
      if (pass == 0) {
        e = hlp_TryEntries(s, saved, candidate, end, morphs, false, par, par, "");
      } else {
        const char one[2] = {par[0], 0};
        // Layer 2 shows the shortened form that matched, such as "n*", while the full paradigm is
        // passed on for the affixes that follow.
        e = hlp_TryEntries(s, saved, candidate, end, morphs, false, par, one, "*");
      }
    }
  }
  hlp_freeLookupResults(heap, &saved);
  return e;
}

// The word undecomposed: layer 0 the word, layers 1 and 2 one blank per
// character.
TAMR_ERROR hlp_Undecomposed(FeOneword *o, const char *word) {
  const size_t n = tts_kx_cstdlib_strlen(word);
  const size_t chars = tts_kx_Utf8_LengthInUtf8chars(word, (TAMR_U32)n);
  // The byte length also covers layers 1 and 2, as a text has no more characters than bytes. "Bär"
  // takes 4 bytes and gets 3 blanks.
  TAMR_ERROR e = hlp_Realloc(o, (uint64_t)n + 1);
  if (e != 0) return e;
  tts_kx_cstdlib_memcpy(o->layers[0].text, word, n + 1);
  for (TAMR_U32 i = 1; i < 3; ++i) {
    tts_kx_cstdlib_memset(o->layers[i].text, ' ', chars);
    o->layers[i].text[chars] = 0;
  }
  return 0;
}

}  // namespace

// Accepts A to Z and the listed two-byte letters that begin with 0xC3; any other beginning, an
// empty word included, gives false. The second byte is read after 0xC3 alone, where at least the
// terminator follows.
bool oneword_loc_UpperInitial(const char *w) {
  const unsigned char c = (unsigned char)w[0];
  if (c >= 'A' && c <= 'Z') return true;
  if (c != 0xC3) return false;
  // Ä Å Æ Ç É Ñ Ö Ü
  switch ((unsigned char)w[1]) {
    case 0x84: case 0x85: case 0x86: case 0x87: case 0x89: case 0x91: case 0x96: case 0x9C: return true;
    default: return false;
  }
}

namespace {

bool hlp_Skipped(char c, const char *skip) {
  for (const char *k = skip; *k != 0; ++k)
    if (*k == c) return true;
  return false;
}

// FNV-1a over the state's text: the paradigm (or a 0x02 byte for none), a
// 0x01 byte, the classes without the skipped bytes.
TAMR_U32 hlp_StateHash(const char *paradigm, const char *classes, const char *skip, size_t *length) {
  TAMR_U32 h = 2166136261u;
  size_t n = 0;
  const auto add = [&](unsigned char c) {
    h = (h ^ c) * 16777619u;
    ++n;
  };
  if (paradigm == nullptr) {
    add(0x02);
  } else {
    for (const char *c = paradigm; *c != 0; ++c) add((unsigned char)*c);
  }
  add(0x01);
  for (const char *c = classes != nullptr ? classes : ""; *c != 0; ++c)
    if (!hlp_Skipped(*c, skip)) add((unsigned char)*c);
  *length = n;
  return h;
}

// Compares a stored text with a state without building the state's text. The sequence of bytes
// must stay the same as in hlp_StateHash and oneword_loc_MemoAdd, or known states are no longer
// recognised.
bool hlp_StateIs(const char *text, const char *paradigm, const char *classes, const char *skip) {
  const char *t = text;
  if (paradigm == nullptr) {
    if (*t++ != 0x02) return false;
  } else {
    // A stored text that is shorter ends the comparison at its terminator, which differs from any
    // byte of the paradigm, so nothing behind it is read.
    for (const char *c = paradigm; *c != 0; ++c)
      if (*t++ != *c) return false;
  }
  if (*t++ != 0x01) return false;
  for (const char *c = classes != nullptr ? classes : ""; *c != 0; ++c)
    if (!hlp_Skipped(*c, skip) && *t++ != *c) return false;
  // Rejects a stored text that merely begins with this state.
  return *t == 0;
}

}  // namespace

bool oneword_loc_MemoFailed(const OnewordMdeMemo *memo, size_t position, TAMR_U32 morphs, const char *paradigm,
                            const char *classes, const char *skip) {
  size_t length = 0;
  const TAMR_U32 h = hlp_StateHash(paradigm, classes, skip, &length);
  for (TAMR_U32 i = 0; i < memo->count; ++i) {
    const OnewordMdeMemoEntry &m = memo->entries[i];
    // The hash and the numbers sort out most entries cheaply, but equal hashes do not prove equal
    // states, so the text decides. A false match would cut off a branch that might hold the
    // decomposition.
    if (m.hash == h && m.position == position && m.morphs == morphs && hlp_StateIs(m.text, paradigm, classes, skip))
      return true;
  }
  return false;
}

// Recording is optional: when the memo is full, the state is too large or memory runs out, the
// function returns without an error and the search may merely repeat some work.
void oneword_loc_MemoAdd(OnewordMdeMemo *memo, size_t position, TAMR_U32 morphs, const char *paradigm,
                         const char *classes, const char *skip) {
  // Position and morph count are stored in 16 bits; larger values would be cut and could match a
  // different state.
  if (memo->count >= ONEWORD_MDE_MEMO_STATES || position > 0xFFFF || morphs > 0xFFFF) return;
  size_t length = 0;
  const TAMR_U32 h = hlp_StateHash(paradigm, classes, skip, &length);
  if (length > 1024) return;
  if (memo->count == memo->capacity) {
    // The capacity runs 64, 128, 256 and so on. Entries and capacity are replaced after a
    // successful reallocation, so a failure leaves the memo usable as it was.
    const TAMR_U32 grown = memo->capacity == 0 ? 64 : memo->capacity * 2;
    void *bigger = tts_kx_heap_Realloc(memo->heap, memo->entries, (size_t)grown * sizeof(OnewordMdeMemoEntry));
    if (bigger == nullptr) return;
    memo->entries = static_cast<OnewordMdeMemoEntry *>(bigger);
    memo->capacity = grown;
  }
  // The text is allocated before an entry is taken, so that a failure leaves no entry without
  // text.
  char *text = static_cast<char *>(tts_kx_heap_Alloc(memo->heap, length + 1));
  if (text == nullptr) return;
  char *t = text;
  if (paradigm == nullptr) {
    *t++ = 0x02;
  } else {
    for (const char *c = paradigm; *c != 0; ++c) *t++ = *c;
  }
  *t++ = 0x01;
  for (const char *c = classes != nullptr ? classes : ""; *c != 0; ++c)
    if (!hlp_Skipped(*c, skip)) *t++ = *c;
  *t = 0;
  memo->entries[memo->count++] = OnewordMdeMemoEntry{h, (TAMR_U16)position, (TAMR_U16)morphs, text};
}

// Releases the texts before the array that points to them. The heap is kept, so the memo is empty
// but could be filled again.
void oneword_loc_MemoFree(OnewordMdeMemo *memo) {
  for (TAMR_U32 i = 0; i < memo->count; ++i) tts_kx_heap_Free(memo->heap, memo->entries[i].text);
  tts_kx_heap_Free(memo->heap, memo->entries);
  *memo = OnewordMdeMemo{memo->heap, nullptr, 0, 0};
}

// The caller's buffer must hold at least 128 bytes, since its last byte is written here and the
// conversion is given that size. On return it holds the canonical form, and layers 0 to 2 hold
// either the decomposition or the plain word.
TAMR_ERROR tts_kx_mde_stemafx_Main(FeOneword *o, const char *tag, char *word) {
  const OnewordMdeSettings &m = o->mde;
  word[kWordSize - 1] = 0;
  const size_t n = tts_kx_cstdlib_strlen(word);
  // Judged on the word as passed in, before the conversion below overwrites it, so the length
  // limits and the upper-case test apply to the original spelling.
  const bool applies = m.stemAffix && n >= m.minWordLen && n <= m.maxWordLen && (!m.firstLetterUpper || oneword_loc_UpperInitial(word));
  if (!applies) oneword_loc_Trace(o, "Mde stem affix cfg settings do not apply on %s", word);
  // Done even if the settings rule out a decomposition, because the undecomposed result is also
  // given in canonical form.
  TAMR_ERROR e = o->dct->ConvertToCanonicalTokenUtf(o->hDct, tag, word, kWordSize);
  if (e != 0) return e;
  word[kWordSize - 1] = 0;
  if (!applies) return hlp_Undecomposed(o, word);
  // Gives all three layers a buffer; hlp_Put, hlp_Pad and hlp_Undo write to them without a null
  // check.
  if ((e = hlp_Realloc(o, kWordSize)) != 0) return e;
  for (TAMR_U32 i = 0; i < 3; ++i) o->layers[i].text[0] = 0;
  Search s{};
  s.o = o;
  // A missing or empty tag and "normal" have no key of their own, so hlp_MdeSearch goes straight
  // to the general key.
  s.tag = tag != nullptr && tag[0] != 0 && !oneword_loc_TagIs(tag, "normal") ? tag : nullptr;
  s.word = word;
  s.length = tts_kx_cstdlib_strlen(word);
  s.memo.heap = o->rsrc->pHeap;
  e = hlp_MdeRecurse(s, 0, 0, nullptr);
  oneword_loc_MemoFree(&s.memo);
  if (e != 0) return e;
  if (s.found) return 0;
  oneword_loc_Trace(o, "Mde stem affix failed");
  // Overwrites the layers, so nothing of the failed search shows in the result.
  return hlp_Undecomposed(o, word);
}
