// The word walk of the sentence feature extractor: places the leading
// pause, the phones of every word, the pauses between words and the final
// pause, attaches the markers, aligns prompt words with their recordings,
// and runs the events that carry the running features from position to
// position.
#include <initializer_list>

#include "backend/unitselection/usextract_local.h"
#include "platform/cstdlib.h"
#include "platform/nlu.h"

namespace {

constexpr TAMR_U32 kTraceRoom = 495;  // characters of a trace buffer before "..."
constexpr const char *kBndShape = "BNDSHAPE";
constexpr const char *kBndShapeDefault = "BNDSHAPE:L%";
// The default shape is 11 characters, so with its terminator it takes 12 of these 16 bytes and
// leaves four for whatever separator the join puts in front. hlp_LoadNlu keeps this much free
// behind the loaded string.
constexpr TAMR_U32 kNluExtra = 16;  // room to append the default boundary shape

// Saturates at 255, because a counter that wrapped to 0 would look like the start of a new
// stretch.
uint8_t hlp_Inc(uint8_t v) { return v == 255 ? v : (uint8_t)(v + 1); }
TAMR_U16 hlp_Clamp16(uint64_t v) { return v >= 0xFFFF ? (TAMR_U16)0xFFFF : (TAMR_U16)v; }

bool hlp_Contains(const char *s, TAMR_U32 from, TAMR_U32 length, char c) {
  for (TAMR_U32 k = from; k < length; ++k)
    if (s[k] == c) return true;
  return false;
}

// Index of a character in the voice's Diff string, -1 when it is not there.
int hlp_DiffIndex(const UselVoice *v, char c) {
  if (c == 0) return -1;
  for (int i = 0; i < (int)USEL_DIFF_SIZE && v->Diff[i] != 0; ++i)
    if (v->Diff[i] == c) return i;
  return -1;
}

TAMR_U32 hlp_DiffLength(const UselVoice *v) { return (TAMR_U32)tts_kx_cstdlib_strlen(v->Diff); }

// The tone of a string from `from` on: "1" to "4" give 0 to 3; the end,
// "#", "-" or "5" give 0.
uint8_t hlp_Tone(const char *s, TAMR_U32 from, TAMR_U32 length) {
  // Only the current syllable is searched: in "ma-ti3" a scan from 0 stops at the hyphen and gives
  // 0, while a scan from 3 reaches the digit and gives 2.
  for (TAMR_U32 k = from; k < length; ++k) {
    const char c = s[k];
    if (c >= '1' && c <= '4') return (uint8_t)(c - '1');
    if (c == '#' || c == '-' || c == '5') return 0;
  }
  return 0;
}

// Byte index of the next valid phoneme at or after `from` (tags passed
// over as in the count of valid phonemes); `length` when there is none.
TAMR_U32 hlp_NextValid(const UselVoice *v, const char *s, TAMR_U32 length, TAMR_U32 from) {
  for (TAMR_U32 k = from; k < length; ++k) {
    if (s[k] == '\\') {
      TAMR_U32 close = k + 1;
      while (close < length && s[close] != '\\') ++close;
      // Landing on the closing backslash lets the loop's own increment leave the tag. When the tag
      // is never closed, only the backslash is passed over and the characters after it still
      // count.
      if (close < length) k = close;
      continue;
    }
    if (usextract_loc_IsPhone(v, (uint8_t)s[k])) return k;
  }
  return length;
}

// ---------------------------------------------------------------------------
// Markers.

const MarkerT *hlp_Marker(const UsWalk *w, TAMR_U32 i) { return &w->c->pMarkers[i]; }

void hlp_SetPause(UsWalk *w, TAMR_S32 i, uint64_t length) { w->L.Set(US_F_PAUSE, i, hlp_Clamp16(length)); }

// ---------------------------------------------------------------------------
// Sentence types of tags.

// Public messages take whole strings: a part of a text is copied, cut at
// the buffer.
template <size_t N>
const char *hlp_Part(char (&buffer)[N], const char *text, size_t length) {
  // N comes from the array type, so the cut follows the caller's buffer by itself and one byte
  // stays reserved for the terminator.
  const size_t n = length < N - 1 ? length : N - 1;
  tts_kx_cstdlib_memcpy(buffer, text, n);
  buffer[n] = 0;
  return buffer;
}

void hlp_UnknownTag(UsWalk *w, const char *name, TAMR_U32 length) {
  char tag[64];
  usextract_loc_Public(w, KX_USEXT_MSG_UNKNOWN_TAG, "%s%s", "tag", hlp_Part(tag, name, length));
}

// An empty tag or one that begins with "/" returns to the sentence's initial type. Without
// preselection feature 11 four fixed names give 0 to 3 by their place in the table and an unknown
// name gives 2; with the feature, the voice's alphabet decides and an unknown name falls back to
// the initial type.
uint8_t hlp_TagType(UsWalk *w, const char *name, TAMR_U32 length) {
  if (length == 0 || name[0] == '/') return w->initialType;
  const UselVoice *v = w->v;
  if (!usextract_loc_HasPresel(v, 11)) {
    static const char *const kBuiltIn[] = {"TM", "TQ", "TS", "TW"};
    for (uint8_t t = 0; t < 4; ++t)
      if (length == 2 && tts_kx_cstdlib_memcmp(name, kBuiltIn[t], 2) == 0) return t;
    hlp_UnknownTag(w, name, length);
    return 2;
  }
  const TAMR_S32 index = tts_kx_usextract_getIndex(v->TagAlphabet.ppszEntries, name, name + length);
  // The type is kept in one byte, so an index above 255 is held at 255 instead of wrapping to a
  // low, valid-looking type.
  if (index >= 0) return index > 255 ? 255 : (uint8_t)index;
  hlp_UnknownTag(w, name, length);
  return w->initialType;
}

uint8_t hlp_InitialType(const UselVoice *v) {
  // This 2 is the place of "TS" in the built-in table of hlp_TagType, so the two have to change
  // together. With an alphabet of the voice the start is 0 if "TS" is not in it or its index does
  // not fit a byte.
  if (!usextract_loc_HasPresel(v, 11)) return 2;  // "TS"
  const char ts[] = "TS";
  const TAMR_S32 index = tts_kx_usextract_getIndex(v->TagAlphabet.ppszEntries, ts, ts + 2);
  return index >= 0 && index <= 255 ? (uint8_t)index : 0;
}

// ---------------------------------------------------------------------------
// Events of the running state.

void hlp_WordStart(UsWalk *w) {
  UsLayers &L = w->L;
  const TAMR_S32 j = w->j;
  L.AtLeast(US_F_BOUNDARY_CLASS, j - 1, j - 1, 2);
  L.AtLeast(72, w->sylStart, j - 1, 2);
  // The old starts are still in place here. Equal starts mean that the previous word had a single
  // syllable, which gives the cap 9; otherwise it is 10. Moving the assignment of the new starts
  // above this would make them equal each time.
  const TAMR_U32 cap = w->wordStart == w->sylStart ? 9 : 10;
  L.AtMost(66, w->sylStart, j - 1, cap);
  L.AtMost(178, w->sylStart, j - 1, cap);
  w->sylStart = w->wordStart = j;
  uint8_t *rv = w->rv;
  rv[9] = 0;
  rv[21] = 0;
  rv[34] = 1;
  w->wordSyllables = 1;
  rv[22] = 0;
  rv[18] = 0;
  // Says where the syllable stands in its word, together with hlp_Hyphen: "a-b-c" gives 1, 2, 3,
  // and a word without a hyphen gives 3 at once.
  rv[10] = hlp_Contains(w->phon, 0, w->phonLen, '-') ? 1 : 3;
  const bool strong = hlp_Contains(w->phon, 0, w->phonLen, '"');
  // Starts at 1 when a strong mark is still to come in the word. The mark raises it to 2, the next
  // hyphen to 3, the one after to 4, where it stays.
  rv[19] = strong ? 1 : 0;
  // Needs rv[176] of this word, so the prominence must be read before. With rv[176] below 2 the
  // value runs 1, then 3 at the mark, then 5 and 7 at the following hyphens; otherwise it runs 2,
  // 4, 6, 8.
  rv[179] = !strong ? 0 : rv[176] < 2 ? 1 : 2;
  // Raises what is below word level but keeps a higher value: hlp_PhraseEvent may have left 3, 4,
  // 5 or 7 in some of these for the first phone of the phrase.
  for (unsigned f : {69u, 71u, 77u, 73u})
    if (rv[f] < 2) rv[f] = 2;
  // hlp_WordEnd leaves 12 here, which becomes 11 at a plain word start. After a phrase record the
  // value is 8, 5 or 2 and passes unchanged.
  if (rv[66] > 11) rv[66] = 11;
  if (rv[178] > 11) rv[178] = 11;
  // The first word follows the leading pause at position 0, which gets no word boundary from here.
  if (j > 1) L.Set(US_F_BOUNDARY, j - 1, 2);
}

// Sets the running values that hold after a word, which a phrase record may still replace before
// the next word starts, and completes layers that depend on the whole word.
void hlp_WordEnd(UsWalk *w) {
  UsLayers &L = w->L;
  uint8_t *rv = w->rv;
  const TAMR_S32 j = w->j;
  rv[66] = 12;
  rv[178] = 12;
  rv[73] = 2;
  rv[77] = 2;
  rv[68] = 9;
  rv[185] = 9;
  rv[67] = 8;
  rv[177] = 13;
  rv[14] = hlp_Inc(rv[14]);
  rv[13] = 2;
  // The last stress may be -1 or belong to an earlier word, hence the test. Unstressed phones
  // behind the last stressed syllable turn from 1 to 3, so "a-'b-c" with one phone per syllable
  // ends as 1, 2, 3.
  if (w->lastStress >= w->wordStart)
    for (TAMR_S32 i = w->lastStress; i < j; ++i)
      if (L.Get(34, i) == 1) L.Set(34, i, 3);
  // A word of one phone keeps its 0 or 1, since it is the first phone as well as the last.
  if (j > w->wordStart && L.Get(21, j - 1) > 1) L.Set(21, j - 1, 4);
  // The number of syllables is known only now, so it is written back over the word. Words of one
  // syllable keep the 1 that hlp_SetUp filled in.
  if (w->wordSyllables > 1) L.Fill(37, w->wordStart, j - 1, w->wordSyllables > 255 ? 255 : w->wordSyllables);
  // Ends the special value of the first word after a pause: that word is stored with 3, the
  // following ones with 2, and hlp_InsertPause changes the last word before the next pause to 4.
  if (rv[11] == 1 || rv[11] == 3) rv[11] = 2;
  // A word without phones also has sylStart equal to j, so this test must come first. The second
  // case is a word whose last hyphen has no phone behind it.
  if (j == w->wordStart) {
    usextract_loc_Public(w, KX_USEXT_MSG_EMPTY_WORD, "%s%s", "word", w->phon);
  } else if (w->sylStart == j) {
    usextract_loc_Public(w, KX_USEXT_MSG_STRESS_INSIDE, "%s%s", "word", w->phon);
  }
}

// The accent class after a stress mark, from the prominence.
void hlp_AccentClass(UsWalk *w) {
  uint8_t *rv = w->rv;
  const uint8_t p = rv[65];
  rv[67] = p == 3 ? 0 : p != 2 ? 6 : !w->weakMajor ? 3 : !w->weakMinor ? 4 : 5;
}

// Grades rv[176] as hlp_AccentClass grades rv[65]: 4 gives 0, 3 gives 3 to 5, 2 gives 8 to 10, and
// other values give 11. It then sets the flags, so two marks with rv[176] equal to 3 and no phrase
// record between them give 3 and then 5.
void hlp_AccentStrength(UsWalk *w) {
  uint8_t *rv = w->rv;
  const uint8_t a = rv[176];
  if (a == 4) {
    rv[177] = 0;
  } else if (a == 2) {
    rv[177] = !w->midMajor ? 8 : !w->midMinor ? 9 : 10;
  } else if (a == 3) {
    rv[177] = !w->strongMajor ? 3 : !w->strongMinor ? 4 : 5;
  } else {
    rv[177] = 11;
  }
  // The values 6 and 11 stand for no accent in their feature, and only other values count as seen.
  // The stored j is the position the next phone will take, which hlp_PhraseEvent later hands on to
  // find the last accent.
  if (rv[67] != 6) {
    w->weakMajor = w->weakMinor = true;
    w->lastWeak = w->j;
  }
  if (rv[177] != 11) {
    w->midMajor = w->midMinor = true;
    w->lastMiddle = w->j;
  }
  // Below 6 only the classes from rv[176] of 3 or 4 remain, so a strong accent also counts as a
  // middle one, but not the other way round.
  if (rv[177] < 6) {
    w->strongMajor = w->strongMinor = true;
    w->lastStrong = w->j;
  }
}

void hlp_StressMarked(UsWalk *w) {
  w->lastStress = w->j;
  // firstStress starts at -1 and is set once for the sentence, whereas lastStress moves with each
  // mark.
  if (w->firstStress < 0) w->firstStress = w->j;
}

// Closes the current syllable in the stored layers at j - 1 and opens the next one in the running
// values. *k advances only when a star behind the hyphen has to be swallowed.
void hlp_Hyphen(UsWalk *w, TAMR_U32 *k) {
  UsLayers &L = w->L;
  uint8_t *rv = w->rv;
  const TAMR_S32 j = w->j;
  // A leading or doubled hyphen closes no phone. Returning here keeps the syllable count right and
  // stops j - 1, which may belong to the previous word, from being marked.
  if (w->sylStart == j) {
    usextract_loc_Public(w, KX_USEXT_MSG_EMPTY_SYLLABLE, "%s%s", "word", w->phon);
    return;
  }
  w->sylStart = j;
  L.Set(US_F_BOUNDARY, j - 1, 1);
  L.Set(US_F_BOUNDARY_CLASS, j - 1, 1);
  if (*k != 0 && L.Get(21, j - 1) == 2) L.Set(21, j - 1, 3);
  rv[9] = 0;
  rv[21] = 1;
  rv[22] = 0;
  rv[13] = 2;
  rv[18] = 0;
  rv[66] = 12;
  rv[178] = 12;
  rv[69] = 1;
  rv[71] = 1;
  rv[77] = 1;
  rv[67] = 8;
  rv[177] = 13;
  rv[10] = hlp_Contains(w->phon, *k + 1, w->phonLen, '-') ? 2 : 3;
  ++w->wordSyllables;
  rv[14] = hlp_Inc(rv[14]);
  if (rv[34] == 2) rv[34] = 1;
  if (rv[19] == 2 || rv[19] == 3) ++rv[19];
  if (rv[179] >= 3 && rv[179] <= 6) rv[179] = (uint8_t)(rv[179] + 2);
  // The tone digit stands behind the phones it belongs to, so it is looked up ahead, before the
  // syllable's first phone stores it.
  if (L.Has(33)) rv[33] = hlp_Tone(w->phon, *k + 1, w->phonLen);
  // hlp_Phonetics rewrites a star only when no hyphen stands before it, so "-*" arrives here and
  // must not be read as a second annotation.
  if (*k + 1 < w->phonLen && w->phon[*k + 1] == '*') {
    usextract_loc_Public(w, KX_USEXT_MSG_STAR_AFTER_HYPHEN, "%s%s", "word", w->phon);
    ++*k;
  }
}

// A character of the phonetics that is not a phone of the voice; *k may
// move past what the annotation takes.
void hlp_Annotation(UsWalk *w, TAMR_U32 *k) {
  uint8_t *rv = w->rv;
  const char c = w->phon[*k];
  const bool atStart = w->j == w->sylStart;
  switch (c) {
    case '"':
      rv[9] = 3;
      rv[34] = 2;
      // Only the first strong mark of the word moves this to 2; a later one must not throw back
      // the count of syllables since the mark.
      if (rv[19] < 2) rv[19] = 2;
      if (rv[179] <= 2) rv[179] = rv[176] < 2 ? 3 : 4;
      ++w->strongMarks;
      // strongMarks restarts at each inserted pause. The second and later marks of a stretch give
      // 2; the first gives 3 before any inserted pause and 4 after one.
      rv[18] = w->strongMarks >= 2 ? 2 : w->pauses > 0 ? 4 : 3;
      hlp_StressMarked(w);
      // The class must be set before the strength, which reads rv[67] and then marks the accent as
      // seen.
      hlp_AccentClass(w);
      hlp_AccentStrength(w);
      if (!atStart) usextract_loc_Public(w, KX_USEXT_MSG_STRESS_INSIDE, "%s%s", "word", w->phon);
      return;
    case '\'':
      rv[9] = 2;
      rv[34] = 2;
      rv[18] = 1;
      hlp_AccentClass(w);
      hlp_StressMarked(w);
      hlp_AccentStrength(w);
      if (!atStart) usextract_loc_Public(w, KX_USEXT_MSG_ACCENT_INSIDE, "%s%s", "word", w->phon);
      return;
    case '-':
      hlp_Hyphen(w, k);
      return;
    case '`':
      rv[9] = 1;
      rv[18] = 7;
      rv[67] = 7;
      rv[177] = 12;
      if (!atStart) usextract_loc_Public(w, KX_USEXT_MSG_WEAK_INSIDE, "%s%s", "word", w->phon);
      return;
    case '\\': {
      // Finds the closing backslash and leaves *k on it, so that the increment in hlp_Word's loop
      // goes on behind the tag. The new type holds for the phones that follow, across words, until
      // another tag changes it.
      TAMR_U32 close = *k + 1;
      while (close < w->phonLen && w->phon[close] != '\\') ++close;
      if (close < w->phonLen) {
        rv[29] = hlp_TagType(w, w->phon + *k + 1, close - *k - 1);
        *k = close;
      } else {
        // Without a closing backslash the scan goes on two characters on.
        rv[29] = w->initialType;
        ++*k;
      }
      return;
    }
    default:
      break;
  }
  // A digit counts as a tone only if the tone layer exists. Otherwise it has to be a Diff
  // character or is reported as a bad phoneme.
  if (c >= '1' && c <= '5' && w->L.Has(33)) {
    rv[33] = hlp_Tone(w->phon, *k, w->phonLen);
    return;
  }
  // Accepted without effect here, because hlp_PlacePhone has already read this character as the
  // one behind its phone.
  if (hlp_DiffIndex(w->v, c) >= 0) return;
  usextract_loc_Public(w, KX_USEXT_MSG_BAD_PHONEME, "%s%d%s%s", "phoneme", (int)(uint8_t)c, "word", w->phon);
}

// ---------------------------------------------------------------------------
// Prompts.

void hlp_TraceAppend(UsWalk *w, char *buffer, const char *text, TAMR_U32 length, const char *overflow) {
  if (buffer == nullptr || text == nullptr) return;
  const size_t used = tts_kx_cstdlib_strlen(buffer);
  // At 495 characters or more the buffer is full or already ends in "...", so nothing more is
  // added.
  if (used >= kTraceRoom) return;  // already cut
  const size_t room = kTraceRoom - used;
  if (length <= room) {
    tts_kx_cstdlib_memcpy(buffer + used, text, length);
    buffer[used + length] = 0;
    return;
  }
  tts_kx_cstdlib_memcpy(buffer + used, text, room);
  // The four bytes include the terminator, so a trace buffer must hold at least 499 bytes.
  tts_kx_cstdlib_memcpy(buffer + kTraceRoom, "...", 4);
  usextract_loc_Text(w, KX_LOG_LEVEL_DETAIL, "%s", overflow);
}

// Matches the word's phonetics against the prompt's, passing over up to one
// leading phoneme of either.
void hlp_AlignPrompt(UsWalk *w) {
  UsPrompt &p = w->prompt;
  const UselVoice *v = w->v;
  static const TAMR_U32 kSkips[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (const auto &skip : kSkips) {
    TAMR_U32 a = hlp_NextValid(v, w->phon, w->phonLen, 0);
    for (TAMR_U32 s = 0; s < skip[0] && a < w->phonLen; ++s) a = hlp_NextValid(v, w->phon, w->phonLen, a + 1);
    TAMR_U32 b = p.cursor;
    for (TAMR_U32 s = 0; s < skip[1] && b < p.phonLen; ++s) b = hlp_NextValid(v, p.phon, p.phonLen, b + 1);
    const TAMR_U32 promptStart = b;
    if (a >= w->phonLen || b >= p.phonLen || w->phon[a] != p.phon[b]) continue;
    while (a < w->phonLen && b < p.phonLen && w->phon[a] == p.phon[b]) {
      a = hlp_NextValid(v, w->phon, w->phonLen, a + 1);
      b = hlp_NextValid(v, p.phon, p.phonLen, b + 1);
    }
    const TAMR_U32 leftWord = a < w->phonLen ? usextract_loc_CountValid(v, w->phon + a, w->phonLen - a) : 0;
    const TAMR_U32 leftPrompt = b < p.phonLen ? usextract_loc_CountValid(v, p.phon + b, p.phonLen - b) : 0;
    // One phoneme left over on either side is tolerated; with two or more the next start is tried.
    if (leftWord >= 2 || leftPrompt >= 2) continue;
    p.passOver = skip[0];
    p.cursor = promptStart;
    // The segment ids run parallel to the valid phonemes, upp ids for each. Passing over one
    // phoneme with two units per phoneme moves the id cursor by 2.
    p.idCursor += skip[1] * w->upp;
    return;
  }
  // Two separate effects: mismatched stops hlp_PromptPhone from prescribing units, and unmatched
  // makes usextract_loc_FinishPrompt free the units of the whole stretch.
  p.mismatched = p.unmatched = true;
}

// Starts a prompt, or carries the running one on to another of its words. It must run after the
// pause before the word is placed, because firstPos and the look at j - 1 depend on the final j.
TAMR_ERROR hlp_StartPrompt(UsWalk *w, bool begins) {
  UsPrompt &p = w->prompt;
  if (begins || !p.running) {
    p = UsPrompt{};
    p.running = true;
    p.firstPos = w->j;
  }
  const char *phon = nullptr;
  TAMR_U32 length = 0, stored = 0;
  TAMR_ERROR e = usextract_loc_ReadText(w->ld, w->hDb, w->word, LD_W_SPTCHK, &phon, &length, &stored);
  if (e != 0) return e;
  TAMR_U16 isSet = 0;
  if ((e = w->ld->LD_enquireField(w->hDb, w->word, LD_W_SGT, &isSet)) != 0) return e;
  void *ids = nullptr;
  TAMR_U16 idCount = 0;
  if (isSet != 0 && (e = w->ld->LD_readDirectField(w->hDb, w->word, LD_W_SGT, &ids, &idCount)) != 0) return e;
  // A word that continues a prompt without fields of its own goes on with
  // the prompt's.
  if (begins || phon != nullptr || isSet != 0) {
    // The pointers are kept, not copied, and are read again for every phone placed while the
    // prompt runs.
    p.phon = phon != nullptr ? phon : "";
    p.phonLen = length;
    p.ids = static_cast<const uint8_t *>(ids);
    p.idCount = ids != nullptr ? idCount : 0;
    p.idCursor = 0;
    p.cursor = hlp_NextValid(w->v, p.phon, p.phonLen, 0);
    const TAMR_U32 valid = usextract_loc_CountValid(w->v, p.phon, p.phonLen);
    // Each valid phone needs upp ids: 10 phones with 2 units each require 20. On any other number
    // the cursors could not stay in step, so no units are prescribed from here on. The product is
    // formed in 64 bits to avoid overflow.
    if ((uint64_t)w->upp * valid != p.idCount) {
      usextract_loc_Text(w, KX_LOG_LEVEL_DETAIL, "Warning (incoherent prompt): %d segment ids for %d valid phones",
                         (int)p.idCount, (int)valid);
      p.mismatched = true;
    }
    TAMR_U16 from = 0, to = 0;
    if ((e = usextract_loc_ReadU16(w, w->word, LD_W_FROMPOS, 0, &from)) != 0) return e;
    if ((e = usextract_loc_ReadU16(w, w->word, LD_W_TOPOS, from, &to)) != 0) return e;
    if (w->sentText != nullptr && from < to && to <= w->sentLen)
      hlp_TraceAppend(w, w->traceText, w->sentText + from, (TAMR_U32)(to - from), "prompt too long for logging");
    hlp_TraceAppend(w, w->tracePhon, p.phon, p.phonLen, "phon too long for prompt logging");
  }
  if (begins) {
    hlp_AlignPrompt(w);
    // If the prompt follows a phone directly instead of a pause, the first unit of its first
    // matched phone is left unprescribed, as it borders speech from outside the prompt.
    if (!w->L.Pause(w->j - 1) && w->v->VBPARAM[48] == 0) p.firstFree = true;
  }
  return 0;
}

// Compares a placed phone with the prompt and prescribes its units.
void hlp_PromptPhone(UsWalk *w, uint8_t c) {
  UsPrompt &p = w->prompt;
  if (!p.running || p.mismatched) return;
  if (p.passOver > 0) {
    --p.passOver;
    return;
  }
  const UselVoice *v = w->v;
  // The recording may contain a pause that was not placed in the sentence. It is passed over
  // together with its ids, or every later id would be taken from the wrong phone.
  while (p.cursor < p.phonLen && (uint8_t)p.phon[p.cursor] == US_PAUSE && c != US_PAUSE) {
    p.cursor = hlp_NextValid(v, p.phon, p.phonLen, p.cursor + 1);
    p.idCursor += w->upp;
  }
  if (p.cursor < p.phonLen && (uint8_t)p.phon[p.cursor] == c) {
    if (TAMR_S32 *units = w->L.Units(w->j)) {
      for (TAMR_U32 u = 0; u < w->upp; ++u) {
        if (u == 0 && p.firstFree && !p.matchedOne) continue;
        // The id list may end before the phones do, so each index is checked and units beyond the
        // end keep their value.
        if ((uint64_t)p.idCursor + u < p.idCount) units[u] = tts_kx_uselect_S32(p.ids, p.idCursor + u);
      }
    }
    p.matchedOne = true;
    p.cursor = hlp_NextValid(v, p.phon, p.phonLen, p.cursor + 1);
    p.idCursor += w->upp;
    return;
  }
  p.mismatched = true;
  // A difference at the prompt's last phoneme keeps what has been prescribed so far. With more
  // than one phoneme left the prompt counts as unmatched and its units are freed when it finishes.
  if (p.cursor < p.phonLen && usextract_loc_CountValid(v, p.phon + p.cursor, p.phonLen - p.cursor) > 1)
    p.unmatched = true;
  // The previous phone now borders one that the prompt does not supply, so its last unit is given
  // up for free choice at the join.
  if (c != US_PAUSE && v->VBPARAM[48] == 0)
    if (TAMR_S32 *previous = w->L.Units(w->j - 1)) previous[w->upp - 1] = US_UNIT_FREE;
}

// ---------------------------------------------------------------------------
// Placing phones and pauses.

void hlp_PlacePhone(UsWalk *w, TAMR_U32 k) {
  UsLayers &L = w->L;
  uint8_t *rv = w->rv;
  const uint8_t c = (uint8_t)w->phon[k];
  const TAMR_S32 j = w->j;
  // Counted before it is stored, so the first phone of a syllable carries 1.
  rv[22] = hlp_Inc(rv[22]);
  if (L.In(j)) {
    L.Set(US_F_PHONEME, j, c);
    for (unsigned r = 0; r < w->runCount; ++r) L.Set(w->runList[r], j, rv[w->runList[r]]);
    for (TAMR_U16 g = 0; g < w->c->u16GenericCount && w->genericValues != nullptr; ++g)
      if (j < w->c->s32Capacity) w->c->ppu8Generic[g][j] = w->genericValues[g];
    if (L.Has(31)) {
      // The Diff character stands directly behind its phone. Index plus one is stored, so the
      // second character of the string gives 2 and 0 is left for phones without one.
      const int d = k + 1 < w->phonLen ? hlp_DiffIndex(w->v, w->phon[k + 1]) : -1;
      if (d >= 0) L.Set(31, j, (TAMR_U32)d + 1);
      // Holds the Diff value of the last phone before the current syllable: taken from layer 31
      // across a boundary, copied along inside the syllable, and length plus one after a pause.
      // The pause is tested first, because hlp_WordStart may have set a boundary on it too.
      const TAMR_U32 before = L.Pause(j - 1)                    ? hlp_DiffLength(w->v) + 1
                              : L.Get(US_F_BOUNDARY, j - 1) != 0 ? L.Get(31, j - 1)
                                                                 : L.Get(32, j - 1);
      L.Set(32, j, before);
    }
  }
  // Layer 21 stores 0 for the first phone of a word and 1 for the first of a later syllable; the
  // phones behind them get 2. Hyphen and word end then correct the last ones, so "abc-de" ends as
  // 0, 2, 3, 1, 4.
  if (rv[21] < 2) rv[21] = 2;
  rv[69] = 0;
  // The segment cursor moves only when the symbol equals the placed phone; otherwise the entry
  // waits for a later phone.
  if (L.Has(US_F_EXCLUDE) && w->segCursor < w->segCount && w->segSymbol[w->segCursor] == c) {
    L.Set(US_F_EXCLUDE, j, w->segFlag[w->segCursor]);
    ++w->segCursor;
  }
  hlp_PromptPhone(w, c);
  // Comes after the prompt comparison, so that inside a recorded prompt this mark is the one that
  // stays.
  if (w->recRunning) L.SetUnits(j, US_UNIT_IN_PROMPT);
  // Advances even when j lies outside the layers, so j still counts every position the sentence
  // asks for.
  ++w->j;
}

// Places a pause at j but leaves j alone: hlp_Word still sets the exclusion flag and the units of
// this position before it moves on.
void hlp_InsertPause(UsWalk *w, uint64_t length) {
  UsLayers &L = w->L;
  uint8_t *rv = w->rv;
  const TAMR_S32 j = w->j;
  L.Fill(11, w->wordStart, j - 1, 4);
  const TAMR_U32 upTo = usextract_loc_MarkersUpTo(w, w->wordPos);
  TAMR_U32 through = 0;
  // Markers up to and including the last pause marker go to the pause, and the rest stay for the
  // word. With a bookmark, a pause and another bookmark, through is 2 and the last one is left
  // over.
  for (TAMR_U32 i = 0; i < upTo; ++i)
    if (hlp_Marker(w, w->nextMarker + i)->type == MARKER_INSERT_PAUSE) through = i + 1;
  if (through > 0) {
    usextract_loc_Attach(w, j, through);
    if (!w->pauseLengths) length = 0;
  }
  L.Set(US_F_PHONEME, j, US_PAUSE);
  // The pause takes over the class of the phone before it, so a phrase class set by
  // hlp_PhraseEvent also shows on the pause.
  L.Set(US_F_BOUNDARY_CLASS, j, L.Get(US_F_BOUNDARY_CLASS, j - 1));
  hlp_SetPause(w, j, length);
  L.Set(US_F_BOUNDARY, j - 1, 3);
  L.Set(11, j, 3);
  L.Set(13, j, rv[13]);
  rv[11] = 3;
  rv[14] = 0;
  ++w->pauses;
  w->strongMarks = 0;
  w->lastPause = j;
  // These phrase starts were set to j before it was known that a pause would take that position.
  // They must point at the first phone instead, or the later comparison with syllable and word
  // starts would never find them equal.
  if (w->phr[2] == j) w->phr[2] = j + 1;
  if (w->phr[3] == j) w->phr[3] = j + 1;
}

// A phrase record at the next position.
TAMR_ERROR hlp_PhraseEvent(UsWalk *w) {
  UsLayers &L = w->L;
  uint8_t *rv = w->rv;
  const TAMR_S32 j = w->j;
  TAMR_ERROR e = 0;
  if (L.Has(76)) {
    const char *tag = nullptr;
    TAMR_U32 length = 0, stored = 0;
    if ((e = usextract_loc_ReadText(w->ld, w->hDb, w->word, LD_W_TNTAG, &tag, &length, &stored)) != 0) return e;
    const char first = tag != nullptr && length > 0 ? tag[0] : 0;
    // The first letter of the tag alone decides: P gives 0, T gives 1, Y gives 2. A missing tag or
    // another letter gives 3.
    rv[76] = first == 'T' ? 1 : first == 'Y' ? 2 : first == 'P' ? 0 : 3;
  }
  TAMR_U16 level = 0;
  if ((e = usextract_loc_ReadU16(w, w->word, LD_W_PRIORITY, 0, &level)) != 0) return e;
  const TAMR_S32 syl = w->sylStart, wrd = w->wordStart;
  const TAMR_S32 *s = w->phr;
  // Lowest value of the pair when the compared starts are equal.
  const auto pick = [](TAMR_S32 a, TAMR_S32 b, uint8_t equal) { return (uint8_t)(a == b ? equal : equal + 1); };
  uint8_t L70, r66, r178, r68, r185, m66, m178, m68, m185, v67, v177m, v177s;
  int moved;
  // Without boundary shapes level 2 treats both feature families alike. With them, 66 and 68 keep
  // the values for level 2, while 178 and 185 get those that level 1 uses.
  if (level == 2 && !w->bndShape) {
    L70 = 3;
    r66 = r178 = r68 = r185 = 8;
    moved = 1;
    m66 = m178 = pick(syl, s[1], 6);
    m68 = m185 = pick(s[1], wrd, 6);
    v67 = 8, v177m = 13, v177s = 13;
  } else if (level == 2) {
    L70 = 7;
    r66 = 8, r178 = 5, r68 = 8, r185 = 5;
    moved = 2;
    m66 = pick(syl, s[1], 6);
    m68 = pick(s[1], wrd, 6);
    m178 = pick(syl, s[2], 3);
    m185 = pick(s[2], wrd, 3);
    v67 = 8, v177m = 7, v177s = 2;
  } else if (level == 1) {
    L70 = 4;
    r66 = r178 = r68 = r185 = 5;
    moved = 3;
    m66 = pick(syl, s[3], 3);
    m68 = pick(s[3], wrd, 3);
    m178 = pick(syl, s[2], 3);
    m185 = pick(s[2], wrd, 3);
    v67 = 2, v177m = 7, v177s = 2;
  } else {
    L70 = 5;
    r66 = r178 = r68 = r185 = 2;
    moved = 4;
    m66 = m178 = pick(syl, s[4], 0);
    m68 = m185 = pick(s[4], wrd, 0);
    v67 = 1, v177m = 6, v177s = 1;
  }
  for (unsigned f : {69u, 70u, 71u, 72u, 73u, 74u, 77u}) rv[f] = L70;
  rv[66] = r66;
  rv[178] = r178;
  rv[68] = r68;
  rv[185] = r185;
  L.Set(US_F_BOUNDARY_CLASS, j - 1, L70);
  rv[70] = 0;
  // rv[72] still holds the phrase value set by the loop above. It is written back over the last
  // syllable before it is reset to 1; rv[74] does the same for the last word before its reset to
  // 2.
  L.Fill(72, syl, j - 1, rv[72]);
  rv[72] = 1;
  L.Fill(74, wrd, j - 1, rv[74]);
  rv[74] = 2;
  L.AtMost(66, syl, j - 1, m66);
  L.AtMost(178, syl, j - 1, m178);
  L.AtMost(68, wrd, j - 1, m68);
  L.AtMost(185, wrd, j - 1, m185);
  // Moved only after the comparisons above have used the old starts. A higher phrase also begins
  // all the smaller ones, so starts 1 up to moved change together.
  for (int k = 1; k <= moved; ++k) w->phr[k] = j;
  // Clears the seen flags for the phrases that begin here, so the next accent counts as the first
  // again. Level 2 without boundary shapes clears none, and the strong flags are not touched at
  // any level.
  if (level == 2 && w->bndShape) {
    w->midMinor = false;
  } else if (level == 1) {
    w->weakMinor = w->midMinor = false;
  } else if (level != 2) {
    w->weakMajor = w->weakMinor = w->midMajor = w->midMinor = false;
  }
  usextract_loc_LastAccent(w, 67, j, w->lastWeak, v67, 5);
  usextract_loc_LastAccent(w, 177, j, w->lastMiddle, v177m, 10);
  usextract_loc_LastAccent(w, 177, j, w->lastStrong, v177s, 10);
  return 0;
}

// ---------------------------------------------------------------------------
// Per-word reads.

bool hlp_IsBlank(char c) { return c == ' ' || c == '\t'; }

void hlp_Trim(const char **from, const char **to) {
  while (*from < *to && hlp_IsBlank(**from)) ++*from;
  while (*to > *from && hlp_IsBlank((*to)[-1])) --*to;
}

// Index of a generic feature by name ([begin, end)), -1 when the voice has
// none of that name (the names are a counted array).
TAMR_S32 hlp_GenericIndex(const UselVoice *v, const char *begin, const char *end) {
  const size_t n = (size_t)(end - begin);
  for (TAMR_U16 g = 0; g < v->u16GenericCount && v->ppszGenericNames != nullptr; ++g) {
    // The key is not terminated, so the lengths are compared first; otherwise a name that only
    // begins with the key would match.
    const char *name = v->ppszGenericNames[g];
    if (name != nullptr && tts_kx_cstdlib_strlen(name) == n && tts_kx_cstdlib_memcmp(name, begin, n) == 0) return g;
  }
  return -1;
}

// Generic feature values of the current word from its NLU string.
TAMR_ERROR hlp_GenericValues(UsWalk *w) {
  const UselVoice *v = w->v;
  // Cleared for each word, so that no value of the previous word carries over.
  tts_kx_cstdlib_memset(w->genericValues, 0, v->u16GenericCount);
  const char *nlu = nullptr;
  TAMR_U32 length = 0, stored = 0;
  TAMR_ERROR e = usextract_loc_ReadText(w->ld, w->hDb, w->word, LD_W_NLU, &nlu, &length, &stored);
  if (e != 0 || nlu == nullptr) return e;
  const char *end = nlu + length;
  for (const char *item = nlu; item < end;) {
    const char *itemEnd = item;
    while (itemEnd < end && *itemEnd != ';') ++itemEnd;
    const char *next = itemEnd < end ? itemEnd + 1 : end;
    const char *ks = item, *ke = itemEnd;
    hlp_Trim(&ks, &ke);
    // Doubled or trailing semicolons leave empty items, which are passed over without a message.
    if (ks == ke) {
      item = next;
      continue;
    }
    const char *colon = ks;
    while (colon < ke && *colon != ':') ++colon;
    // An item without a colon ends the reading. Values stored before it stay, and the message
    // shows everything from this item on.
    if (colon == ke) {
      char rest[256];
      usextract_loc_Public(w, KX_USEXT_MSG_MISSING_VALUE, "%s%s", "missing feature value",
                           hlp_Part(rest, ks, (size_t)(end - ks)));
      return 0;
    }
    const char *vs = colon + 1, *ve = ke;
    ke = colon;
    hlp_Trim(&ks, &ke);
    hlp_Trim(&vs, &ve);
    // A range prefix of the key belongs to the value.
    const char *prefix = nullptr;
    // With the item "S_BNDSHAPE:L%" the key becomes "BNDSHAPE" and the value looked for is "S_L%".
    // The length test below therefore expects two characters more than the value has.
    if (ke - ks >= 2 && ks[1] == '_' && tts_kx_cstdlib_strchr("SsEeIi", ks[0]) != nullptr) {
      prefix = ks;
      ks += 2;
    }
    const TAMR_S32 g = hlp_GenericIndex(v, ks, ke);
    bool known = false;
    if (g >= 0 && g < v->u16GenericCount && v->pppszGenericValues[g] != nullptr) {
      const size_t vl = (size_t)(ve - vs), pl = prefix != nullptr ? 2 : 0;
      char *const *names = v->pppszGenericValues[g];
      for (TAMR_U32 i = 0; names[i] != nullptr && !known; ++i) {
        const char *name = names[i];
        if (tts_kx_cstdlib_strlen(name) != pl + vl) continue;
        if (pl != 0 && tts_kx_cstdlib_memcmp(name, prefix, pl) != 0) continue;
        if (tts_kx_cstdlib_memcmp(name + pl, vs, vl) != 0) continue;
        w->genericValues[g] = v->ppu8GenericCodes[g][i];
        known = true;
      }
    }
    if (!known) usextract_loc_Text(w, KX_LOG_LEVEL_DETAIL, "unknown generic feature %.*s", (int)(ve - item), item);
    item = next;
  }
  return 0;
}

// The segment symbols of the word that start with a phone of the voice or
// "#", with their exclusion flags.
TAMR_ERROR hlp_Segments(UsWalk *w) {
  w->segCount = w->segCursor = 0;
  const iLingDB *ld = w->ld;
  TAMR_U16 layer = 0, token = 0;
  TAMR_ERROR e = ld->LD_enquireChild(w->hDb, LD_SI_LAYER_REC, w->word, &layer);
  if (e == 0 && layer != 0) e = ld->LD_enquireChild(w->hDb, LD_SI_TOKEN_REC, layer, &token);
  while (e == 0 && token != 0 && w->segCount < w->segRoom) {
    const char *symbol = nullptr;
    TAMR_U32 length = 0, stored = 0;
    TAMR_U16 exclude = 0;
    if ((e = usextract_loc_ReadText(ld, w->hDb, token, SYMBOL, &symbol, &length, &stored)) != 0) break;
    if ((e = usextract_loc_ReadU16(w, token, EXCLUDE, 0, &exclude)) != 0) break;
    // Symbols that can never be placed are dropped, since one of them would hold up the cursor for
    // the rest of the word.
    if (symbol != nullptr && length > 0 &&
        (usextract_loc_IsPhone(w->v, (uint8_t)symbol[0]) || (uint8_t)symbol[0] == US_PAUSE)) {
      w->segSymbol[w->segCount] = (uint8_t)symbol[0];
      w->segFlag[w->segCount] = (uint8_t)exclude;
      ++w->segCount;
    }
    e = ld->LD_findNextCommonParent(w->hDb, token, &token);
  }
  if (e != 0) return e;
  // The word's leading pause symbol is used up at once if a pause already stands before the word.
  // Otherwise it stays at the cursor for the pause that hlp_Word may still insert.
  if (w->segCount > 0 && w->segSymbol[0] == US_PAUSE && w->L.Pause(w->j - 1)) {
    w->L.Set(US_F_EXCLUDE, w->j - 1, w->segFlag[0]);
    w->segCursor = 1;
  }
  return 0;
}

// The word's phonetics in phonBuf, "*" rewritten to "-" (and written back).
TAMR_ERROR hlp_Phonetics(UsWalk *w) {
  const char *text = nullptr;
  TAMR_U32 length = 0, stored = 0;
  TAMR_ERROR e = usextract_loc_ReadText(w->ld, w->hDb, w->word, LD_W_PHON, &text, &length, &stored);
  if (e != 0) return e;
  w->phon = w->phonBuf;
  w->phonLen = 0;
  w->phonBuf[0] = 0;
  if (text == nullptr || stored < 2) {
    usextract_loc_Text(w, 5, "Word record with empty phonetization, eTokenType=%d", (int)w->wordType);
    // One character makes the word count as spoken, so a recorded prompt without phonetics goes
    // through the same steps as any other word.
    if (w->wordType == WORD_BEG_REC_PROMPT) {
      w->phonBuf[0] = 'M';
      w->phonBuf[1] = 0;
      w->phonLen = 1;
    }
    return 0;
  }
  if (length >= w->phonRoom) length = w->phonRoom - 1;  // measured before, so only a changed field is cut
  tts_kx_cstdlib_memcpy(w->phonBuf, text, length);
  w->phonBuf[length] = 0;
  w->phonLen = length;
  bool changed = false;
  // "ab*cd" becomes "ab-cd", while a star at the very start or behind a hyphen stays. The test
  // looks at the source text, so a star just rewritten in the buffer does not count as a hyphen.
  for (TAMR_U32 k = 1; k < length; ++k) {
    if (text[k] == '*' && text[k - 1] != '-') {
      w->phonBuf[k] = '-';
      changed = true;
    }
  }
  if (changed) {
    TAMR_U16 written = 0;
    e = w->ld->LD_writeField(w->hDb, w->word, LD_W_PHON, (TAMR_U16)(length + 1), w->phonBuf, &written);
  }
  return e;
}

// The boundary shape of the word: whether the voice knows boundary shapes,
// and the index of the word's shape among their names.
TAMR_ERROR hlp_BoundaryShape(UsWalk *w) {
  const UselVoice *v = w->v;
  const char name[] = "BNDSHAPE";
  const TAMR_S32 g = hlp_GenericIndex(v, name, name + 8);
  w->bndShape = false;
  w->rv[173] = 0;
  if (g < 0 || g >= v->u16GenericCount || v->pppszGenericValues[g] == nullptr || v->pppszGenericValues[g][0] == nullptr)
    return 0;
  w->bndShape = true;
  const char *nlu = nullptr;
  TAMR_U32 length = 0, stored = 0;
  TAMR_ERROR e = usextract_loc_ReadText(w->ld, w->hDb, w->word, LD_W_NLU, &nlu, &length, &stored);
  if (e != 0 || nlu == nullptr || length >= w->nluRoom) return e;
  tts_kx_cstdlib_memcpy(w->nluBuf, nlu, length);
  w->nluBuf[length] = 0;
  const char *value = nullptr;
  TAMR_U16 valueLen = 0;
  if (tts_kx_hlp_NLUStrFind(w->nluBuf, kBndShape, &value, &valueLen) != nullptr && value != nullptr) {
    const TAMR_S32 index = tts_kx_usextract_getIndex(v->pppszGenericValues[g], value, value + valueLen);
    // A name the voice does not list leaves the 0 set above.
    if (index >= 0) w->rv[173] = index > 255 ? 255 : (uint8_t)index;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The walk.

TAMR_ERROR hlp_WriteNlu(UsWalk *w, TAMR_U16 rec) {
  TAMR_U16 written = 0;
  return w->ld->LD_writeField(w->hDb, rec, LD_W_NLU, (TAMR_U16)(tts_kx_cstdlib_strlen(w->nluBuf) + 1), w->nluBuf,
                              &written);
}

// Loads a record's NLU string into nluBuf; *present tells whether it has one.
TAMR_ERROR hlp_LoadNlu(UsWalk *w, TAMR_U16 rec, bool *present) {
  const char *nlu = nullptr;
  TAMR_U32 length = 0, stored = 0;
  *present = false;
  w->nluBuf[0] = 0;
  TAMR_ERROR e = usextract_loc_ReadText(w->ld, w->hDb, rec, LD_W_NLU, &nlu, &length, &stored);
  if (e != 0 || nlu == nullptr) return e;
  // The strings were measured before the pre-pass, so this cuts only one that has grown since. The
  // subtraction cannot go below zero, because the buffer is always larger than the extra room.
  if (length + kNluExtra > w->nluRoom) length = w->nluRoom - kNluExtra;
  tts_kx_cstdlib_memcpy(w->nluBuf, nlu, length);
  w->nluBuf[length] = 0;
  *present = true;
  return 0;
}

TAMR_ERROR hlp_EnsureShape(UsWalk *w, TAMR_U16 rec) {
  bool present = false;
  TAMR_ERROR e = hlp_LoadNlu(w, rec, &present);
  if (e != 0) return e;
  // A result of 0 is treated as "found": a record that already has a shape is left as it is, and
  // hlp_ShapePrePass removes the shape on the same result.
  if (present && tts_kx_hlp_NLUStrExist(w->nluBuf, kBndShape) == 0) return 0;
  tts_kx_hlp_NLUStrJoin(w->nluBuf, kBndShapeDefault);
  return hlp_WriteNlu(w, rec);
}

// A boundary shape survives only on the word that ends a phrase or the
// sentence, and such a word always has one.
TAMR_ERROR hlp_ShapePrePass(UsWalk *w, TAMR_U16 first) {
  // Each record is judged by the one after it: followed by a word it loses its shape, followed by
  // a phrase record it gets one if it has none. It has to be finished before the walk, which reads
  // the shapes word by word.
  TAMR_U16 previous = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = first; rec != 0 && e == 0;) {
    TAMR_U32 type = WORD_ALPHA;
    if ((e = usextract_loc_ReadU32(w, rec, LD_W_TYPE, WORD_ALPHA, &type)) != 0) break;
    if (previous != 0 && LD_isWordTypeRecord(type)) {
      bool present = false;
      e = hlp_LoadNlu(w, previous, &present);
      if (e == 0 && present && tts_kx_hlp_NLUStrExist(w->nluBuf, kBndShape) == 0) {
        tts_kx_hlp_NLUStrRemoveKeyVal(w->nluBuf, kBndShape);
        e = hlp_WriteNlu(w, previous);
      }
    } else if (previous != 0 && type == WORD_PHRASE) {
      e = hlp_EnsureShape(w, previous);
    }
    previous = rec;
    if (e == 0) e = w->ld->LD_nextInSent(w->hDb, rec, &rec);
  }
  if (e == 0 && previous != 0) e = hlp_EnsureShape(w, previous);
  return e;
}

// Prompt bookkeeping at the start of a record of type `type`.
void hlp_PromptBookkeeping(UsWalk *w, TAMR_U32 type) {
  // Tells hlp_Word that a prompt ended just before this record, so that the last unit of the phone
  // before may be released.
  w->promptEndedHere = false;
  switch (type) {
    case WORD_DCT:
    case WORD_CROSSTOKEN:
    case WORD_USER:
    case WORD_REC_PROMPT:
    case WORD_BEG_PROMPT:
    case WORD_BEG_REC_PROMPT:
      if (w->prompt.running) {
        usextract_loc_FinishPrompt(w);
        w->promptEndedHere = true;
      }
      break;
    default:
      break;
  }
  // Only words end a recorded prompt: the records the walk skips (the
  // normaliser's token records, which sort between a prompt's words, and
  // phrase records, whose pauses inside a prompt belong to it) leave it
  // running.
  if (!LD_isWordTypeRecord(type)) return;
  w->recFollows = false;
  if (type != WORD_REC_PROMPT) {
    // A recording that follows another directly sets recFollows. A pause between the two is then
    // marked as part of the prompt, and an audio marker alone does not force one.
    if (w->recRunning && type == WORD_BEG_REC_PROMPT) w->recFollows = true;
    w->recRunning = false;
  }
}

// The order matters: the prominence comes before the accents that read it, the pause before the
// prompt start and the remaining markers, and the word start before the first phone. A word
// without phonetics takes part only up to the markers.
TAMR_ERROR hlp_Word(UsWalk *w) {
  UsLayers &L = w->L;
  const UselVoice *v = w->v;
  TAMR_U16 pos = 0;
  TAMR_ERROR e = usextract_loc_ReadU16(w, w->word, LD_W_FROMPOS, 0, &pos);
  if (e == 0) e = hlp_Phonetics(w);
  if (e != 0) return e;
  w->wordPos = pos;
  const TAMR_U32 type = w->wordType;
  const bool spoken = w->phonLen > 0;

  // Prominence, generic features and the segment layer.
  if (L.Has(65) || L.Has(176)) {
    const char *prm = nullptr;
    TAMR_U32 length = 0, stored = 0;
    if ((e = usextract_loc_ReadText(w->ld, w->hDb, w->word, LD_W_PRM, &prm, &length, &stored)) != 0) return e;
    int value = 0;
    // At most 11 characters fit the buffer with the terminator. A longer or missing text counts as
    // 0, and the number is then held within 0 to 255.
    if (prm != nullptr && length > 0 && length < 12) {
      char number[12];
      tts_kx_cstdlib_memcpy(number, prm, length);
      number[length] = 0;
      value = tts_kx_WZ_atoi(number);
    }
    const uint8_t p = (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
    if (L.Has(65)) w->rv[65] = p;
    if (L.Has(176)) w->rv[176] = p;
  }
  if (v->u16GenericCount > 0 && (e = hlp_GenericValues(w)) != 0) return e;
  if (L.Has(US_F_EXCLUDE) && (e = hlp_Segments(w)) != 0) return e;

  // The pause before the word.
  if (spoken) {
    // The silence comes from the previous record of a word, so the pause is placed only when a
    // spoken word follows it.
    uint64_t p = w->previousSilence;
    if (p == 0 && w->j > 1 && !w->recRunning && !w->recFollows && type != WORD_BEG_REC_PROMPT) {
      const TAMR_U32 upTo = usextract_loc_MarkersUpTo(w, pos);
      bool audio = false, pause = false;
      for (TAMR_U32 i = 0; i < upTo; ++i) {
        const TAMR_U32 t = hlp_Marker(w, w->nextMarker + i)->type;
        audio = audio || t == MARKER_INSERT_AUDIO;
        pause = pause || t == MARKER_INSERT_PAUSE;
      }
      // Audio inserted before the word needs a pause to sit in. If no silence and no pause marker
      // supplies one, a pause of length 5 is placed.
      if (audio && !pause) p = 5;
    }
    // At j equal to 1 the leading pause is the only position filled, and a second pause behind it
    // would be pointless.
    if (p > 0 && w->j > 1) {
      hlp_InsertPause(w, p);
      if (L.Has(US_F_EXCLUDE) && w->segCursor < w->segCount && w->segSymbol[w->segCursor] == US_PAUSE) {
        L.Set(US_F_EXCLUDE, w->j, w->segFlag[w->segCursor]);
        ++w->segCursor;
      }
      if (w->recRunning || w->recFollows) L.SetUnits(w->j, US_UNIT_IN_PROMPT);
      ++w->j;
    } else if (w->promptEndedHere && v->VBPARAM[48] == 0) {
      // No pause separates the word from the prompt that ended before it, so the last unit of the
      // prompt's last phone is left open for the join.
      if (TAMR_S32 *units = L.Units(w->j - 1)) units[w->upp - 1] = US_UNIT_FREE;
    }
  }

  // Prompt starts.
  if (type == WORD_PROMPT || type == WORD_BEG_PROMPT) {
    if ((e = hlp_StartPrompt(w, type == WORD_BEG_PROMPT)) != 0) return e;
  } else if (type == WORD_BEG_REC_PROMPT) {
    w->recRunning = true;
  }

  TAMR_U16 silence = 0;
  if ((e = usextract_loc_ReadU16(w, w->word, LD_W_SILDUR, 0, &silence)) != 0) return e;
  // Overwritten only after the pause above has used the old value; this one belongs behind the
  // current word.
  w->previousSilence = silence;
  // Markers that the pause did not take go to the word's first phone. For a word without phonetics
  // they go to the position that is filled next.
  usextract_loc_Attach(w, w->j, usextract_loc_MarkersUpTo(w, pos));

  if (!spoken) return 0;
  hlp_WordStart(w);
  if (L.Has(33)) w->rv[33] = hlp_Tone(w->phon, 0, w->phonLen);
  if ((e = hlp_BoundaryShape(w)) != 0) return e;
  for (TAMR_U32 k = 0; k < w->phonLen; ++k) {
    // Phones are tested first, so a character that the voice uses as a phone is never read as an
    // annotation.
    if (usextract_loc_IsPhone(v, (uint8_t)w->phon[k])) {
      hlp_PlacePhone(w, k);
    } else {
      hlp_Annotation(w, &k);
    }
  }
  hlp_WordEnd(w);
  return 0;
}

TAMR_ERROR hlp_Walk(UsWalk *w, TAMR_U16 first) {
  TAMR_ERROR e = 0;
  // Position 0 already holds the leading pause from hlp_SetUp.
  w->j = 1;
  for (TAMR_U16 rec = first; rec != 0 && e == 0;) {
    w->word = rec;
    if ((e = usextract_loc_ReadU32(w, rec, LD_W_TYPE, WORD_ALPHA, &w->wordType)) != 0) break;
    hlp_PromptBookkeeping(w, w->wordType);
    if (w->wordType == WORD_PHRASE) {
      e = hlp_PhraseEvent(w);
    } else if (LD_isWordTypeRecord(w->wordType)) {
      e = hlp_Word(w);
    }
    if (e == 0) e = w->ld->LD_nextInSent(w->hDb, rec, &rec);
  }
  return e;
}

// Longest phonetics and NLU string of the sentence, for the scratch buffers.
TAMR_ERROR hlp_Measure(UsWalk *w, TAMR_U16 first, TAMR_U32 *phon, TAMR_U32 *nlu) {
  *phon = *nlu = 0;
  TAMR_ERROR e = 0;
  for (TAMR_U16 rec = first; rec != 0 && e == 0;) {
    const char *text = nullptr;
    TAMR_U32 length = 0, stored = 0;
    if ((e = usextract_loc_ReadText(w->ld, w->hDb, rec, LD_W_PHON, &text, &length, &stored)) != 0) break;
    if (length > *phon) *phon = length;
    if ((e = usextract_loc_ReadText(w->ld, w->hDb, rec, LD_W_NLU, &text, &length, &stored)) != 0) break;
    if (length > *nlu) *nlu = length;
    e = w->ld->LD_nextInSent(w->hDb, rec, &rec);
  }
  return e;
}

// Running features, fills of every position, target weights and the
// leading pause.
void hlp_SetUp(UsWalk *w) {
  UsLayers &L = w->L;
  UsFeatureContext *c = w->c;
  const UselVoice *v = w->v;
  w->runCount = 0;
  for (unsigned r = 0; curFeatTable[r].feature < US_FEATURE_COUNT; ++r) {
    const UsRunningFeature &f = curFeatTable[r];
    // Every listed feature gets its start value, even if its layer does not exist, because the
    // events read some running values to work out others. Only those with a layer are listed for
    // storing.
    w->rv[f.feature] = f.start;
    if (L.Has(f.feature)) w->runList[w->runCount++] = f.feature;
  }
  w->sylStart = w->wordStart = 1;
  for (TAMR_S32 &s : w->phr) s = 1;
  // A value of -1 means none yet and lies below any word start, so the test in hlp_WordEnd fails
  // without a stress.
  w->lastWeak = w->lastMiddle = w->lastStrong = w->lastStress = w->firstStress = -1;
  w->lastPause = 0;
  w->initialType = hlp_InitialType(v);
  w->rv[29] = w->initialType;
  const TAMR_S32 n = L.limit;
  L.Fill(21, 0, n - 1, 4);
  L.Fill(10, 0, n - 1, 3);
  L.Fill(29, 0, n - 1, w->initialType);
  L.Fill(US_F_PLOSIVE, 0, n - 1, v->VBPARAM[26] == 2 ? 'W' : 'X');
  L.Fill(34, 0, n - 1, 1);
  L.Fill(37, 0, n - 1, 1);
  // Copies the voice's default weights to every position, one row after the other: with a stride
  // of 10, slot 4 of position 3 is entry 34. Each target array may be absent.
  if (v->VBPARAM[4] == 0) {
    for (TAMR_S32 i = 0; i < n; ++i) {
      for (TAMR_U32 o = 0; o < c->u32PreselStride; ++o) {
        const size_t at = (size_t)i * c->u32PreselStride + o;
        if (c->ps32PreselWeights != nullptr) c->ps32PreselWeights[at] = v->PreselFeats[o].s32DefaultWeight;
        if (c->pu8FuzzyTables != nullptr) c->pu8FuzzyTables[at] = v->PreselFeats[o].u8DefaultFuzzyTable;
      }
      for (TAMR_U32 s = 0; s < c->u32TransStride && s < USEL_TRANS_SLOTS; ++s) {
        const size_t at = (size_t)i * c->u32TransStride + s;
        if (c->ps32TransWeights1 != nullptr) c->ps32TransWeights1[at] = v->TransFeats[s].s32DefaultWeight;
        if (c->ps32TransWeights2 != nullptr) c->ps32TransWeights2[at] = v->TransFeats[s].s32DefaultWeight;
      }
    }
  }
  // Comes after the fills, so that these values for the leading pause and the first phone are not
  // overwritten.
  L.Set(11, 0, 1);
  L.Set(13, 0, 1);
  L.Set(11, 1, 5);
  L.Set(13, 1, 1);
  L.Set(US_F_PHONEME, 0, US_PAUSE);
  // Marker positions count from the first marker: if that stands at 100, a marker at 112 is
  // compared as 12 with the word positions.
  w->base = c->u32MarkerCount > 0 ? (int64_t)c->pMarkers[0].curPos : 0;
  TAMR_U32 first = 0;
  while (first < c->u32MarkerCount && c->pMarkers[first].curPos == c->pMarkers[0].curPos) ++first;
  // All markers at the very first position go to the leading pause, and the sum of their pause
  // lengths becomes its length.
  const uint64_t pause = usextract_loc_Attach(w, 0, first);
  if (w->pauseLengths) hlp_SetPause(w, 0, pause);
}

}  // namespace

// Gives a count from nextMarker on, not an index. It stops at the first marker behind the
// position, so the markers must be sorted by position.
TAMR_U32 usextract_loc_MarkersUpTo(const UsWalk *w, int64_t position) {
  TAMR_U32 n = 0;
  for (TAMR_U32 i = w->nextMarker; i < w->c->u32MarkerCount; ++i, ++n)
    if ((int64_t)w->c->pMarkers[i].curPos - w->base > position) break;
  return n;
}

uint64_t usextract_loc_Attach(UsWalk *w, TAMR_S32 i, TAMR_U32 count) {
  uint64_t pause = 0;
  // Held to the markers that are left, so that nextMarker never passes the end of the array.
  if (count > w->c->u32MarkerCount - w->nextMarker) count = w->c->u32MarkerCount - w->nextMarker;
  for (TAMR_U32 k = 0; k < count; ++k) {
    const MarkerT *m = hlp_Marker(w, w->nextMarker + k);
    if (m->type == MARKER_INSERT_PAUSE) pause += (TAMR_U32)m->arg.number;
  }
  w->nextMarker += count;
  // Adds to what is stored, because a position can get markers more than once, for instance from
  // words without phonetics before the next phone.
  if (count > 0) w->L.Set(US_F_MARKERS, i, hlp_Clamp16((uint64_t)w->L.Get(US_F_MARKERS, i) + count));
  return pause;
}

void usextract_loc_FinishPrompt(UsWalk *w) {
  UsPrompt &p = w->prompt;
  if (!p.running) return;
  if (w->traceOn) {
    tts_kx_log_OutTraceTuningData(w->log, 302, "%s%s %s%s %s%s", "BEG", "", "TAPSCURSTPTAP",
                                  w->tracePhon != nullptr ? w->tracePhon : "", "TAPSREFSTPTAP",
                                  w->traceText != nullptr ? w->traceText : "");
    tts_kx_log_OutTraceTuningData(w->log, 302, "%s%s %s%s", "END", "", "RES", p.unmatched ? "NOMATCH" : "MATCH");
  }
  if (p.unmatched) {
    if (w->traceText != nullptr && w->tracePhon != nullptr) {
      usextract_loc_Text(w, KX_LOG_LEVEL_DETAIL, "    Warning: no match, conflicting phonetics");
      usextract_loc_Text(w, KX_LOG_LEVEL_DETAIL, "    Carrier:  %s", w->traceText);
      usextract_loc_Text(w, KX_LOG_LEVEL_DETAIL, "    Phonemes: %s", w->tracePhon);
    }
    // Covers every position from the prompt's start up to j - 1, including units that had matched
    // before the difference was found.
    for (TAMR_S32 i = p.firstPos; i < w->j; ++i) w->L.SetUnits(i, US_UNIT_FREE);
  }
  p.running = false;
  // The traces are emptied because hlp_StartPrompt only appends; otherwise the next prompt would
  // be logged behind this one.
  if (w->traceText != nullptr) w->traceText[0] = 0;
  if (w->tracePhon != nullptr) w->tracePhon[0] = 0;
}

// Checks the arguments, reads the sentence, measures its strings, allocates one block for the
// scratch buffers, and then runs set-up, shape pre-pass, walk, closing and the passes over the
// sentence. The first error skips the steps after it.
TAMR_ERROR tts_kx_usextract_Process(RsrcRecord *rsrc, const ModInfo *caller, const iLingDB *ld, KX_HSAFE hDb,
                                    UsFeatureContext *ctx) {
  if (rsrc == nullptr || caller == nullptr || ld == nullptr || ctx == nullptr || ctx->pVoice == nullptr)
    return KX_USEXT_ERR_INVALID_ARG;
  UsWalk w{};
  w.rsrc = rsrc;
  w.caller = caller;
  w.log = rsrc->pLog;
  w.ld = ld;
  w.hDb = hDb;
  w.c = ctx;
  w.v = ctx->pVoice;
  w.reserved = ctx->s16Positions;
  if (w.reserved < 2) {
    usextract_loc_Public(&w, KX_USEXT_MSG_TOO_FEW_POSITIONS, nullptr);
    return KX_USEXT_ERR_TOO_FEW_POSITIONS;
  }
  if (ctx->s32Capacity < 2 || ctx->ps32Units == nullptr || ctx->u32UnitsPerPhoneme == 0)
    return KX_USEXT_ERR_INVALID_ARG;
  w.L.c = ctx;
  // The smaller of the two counts bounds the layers, so neither the reserved positions nor the
  // arrays are exceeded.
  w.L.limit = w.reserved < ctx->s32Capacity ? w.reserved : ctx->s32Capacity;
  w.upp = ctx->u32UnitsPerPhoneme;
  w.pauseLengths = usextract_loc_PauseLengths(w.v, caller);
  w.traceOn = tts_kx_log_HasTraceTuningDataSubscriber(w.log) != 0;

  TAMR_ERROR e = ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &w.sentence);
  TAMR_U32 stored = 0;
  if (e == 0) e = usextract_loc_ReadText(ld, hDb, w.sentence, LD_SE_TEXT, &w.sentText, &w.sentLen, &stored);
  if (e == 0 && w.sentText == nullptr)
    e = usextract_loc_ReadText(ld, hDb, w.sentence, LD_SE_INPUTTEXT, &w.sentText, &w.sentLen, &stored);
  TAMR_U16 first = 0;
  if (e == 0) e = ld->LD_enquireChild(hDb, LD_WORD_REC, w.sentence, &first);
  TAMR_U32 maxPhon = 0, maxNlu = 0;
  if (e == 0) e = hlp_Measure(&w, first, &maxPhon, &maxNlu);
  if (e != 0) return e;

  // One block for the walk's buffers.
  const bool segments = w.L.Has(US_F_EXCLUDE);
  const size_t segRoom = segments ? (size_t)w.L.limit + 2 : 0;
  const size_t traceBytes = ctx->s16PromptWords > 0 ? 2 * (size_t)US_TRACE_SIZE : 0;
  // One byte more than the longest phonetics would do for the terminator; the second guarantees
  // the two bytes of the stand-alone "M" even in a sentence without phonetics.
  const size_t phonRoom = (size_t)maxPhon + 2, nluRoom = (size_t)maxNlu + kNluExtra + 1;
  const size_t generic = w.v->u16GenericCount;
  const size_t bytes = traceBytes + (segments ? 2 * segRoom + 1 : 0) + phonRoom + nluRoom + generic;
  // Zeroed memory makes both trace buffers start as empty strings, which hlp_TraceAppend relies on
  // when it measures them.
  auto *block = static_cast<char *>(tts_kx_heap_Calloc(rsrc->pHeap, 1, bytes));
  if (block == nullptr) {
    usextract_loc_Public(&w, KX_USEXT_MSG_NO_MEMORY, nullptr);
    return KX_USEXT_ERR_NO_MEMORY;
  }
  char *at = block;
  if (traceBytes != 0) {
    w.traceText = at;
    w.tracePhon = at + US_TRACE_SIZE;
    at += traceBytes;
  }
  if (segments) {
    w.segSymbol = reinterpret_cast<uint8_t *>(at);
    // The flags start one byte behind the room for the symbols, which agrees with the 2 * segRoom
    // + 1 bytes counted above; the three places must change together.
    w.segFlag = reinterpret_cast<uint8_t *>(at + segRoom + 1);
    w.segRoom = (TAMR_U32)segRoom;
    at += 2 * segRoom + 1;
  }
  w.phonBuf = at;
  w.phonRoom = (TAMR_U32)phonRoom;
  at += phonRoom;
  w.nluBuf = at;
  w.nluRoom = (TAMR_U32)nluRoom;
  at += nluRoom;
  w.genericValues = generic != 0 ? reinterpret_cast<uint8_t *>(at) : nullptr;

  if (w.traceOn)
    tts_kx_log_OutTraceTuningData(w.log, 301, "%s%s %s%.*s %s%s", "BEG", "IN", "", 0, "", "TAPSREFSPT",
                                  w.tracePhon != nullptr ? w.tracePhon : "");
  hlp_SetUp(&w);
  e = hlp_ShapePrePass(&w, first);
  if (e == 0 && first != 0) e = hlp_Walk(&w, first);
  // A sentence without word records is closed at position 1, right behind the leading pause.
  if (e == 0) e = usextract_loc_CloseSentence(&w, first != 0 ? w.j : 1);
  if (e == 0) e = usextract_loc_SentencePasses(&w);
  if (w.traceOn) tts_kx_log_OutTraceTuningData(w.log, 301, "%s%s %s%.*s", "END", "OUT", "", 0, "");
  // Reached after an error too, since the steps above only pass e along. The buffers in w point
  // into this block and must not be used afterwards.
  tts_kx_heap_Free(rsrc->pHeap, block);
  return e;
}
