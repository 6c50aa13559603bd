// Homograph features: the named catalogue a homograph model asks from, the
// feature vector of one character (or one whole word) of the sentence, and
// the MaxEnt models' "features" and "collocations" parameters.
#include "frontend/tagging/hmgr.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/utf8.h"

// A name's position in this table is the feature's number. hlp_Fill reaches runs of neighbours as
// a base plus an offset, and tts_kx_hlp_isFeatureRequired compares the model's names with the
// entry at that number, so the F_ constants below must follow any change of order here. For
// example "l5word" is entry 7, and "rword" is entry 15, or F_L5WORD + 8.
const char *const g_featureNames[KX_HMGR_FEATURE_COUNT] = {
    "char0",     "l3char",    "llchar",    "lchar",     "rchar",     "rrchar",    "r3char",    "l5word",
    "l4word",    "l3word",    "llword",    "lword",     "word",      "wordnocase", "wordlen",  "rword",
    "rrword",    "r3word",    "r4word",    "r5word",    "l3pos",     "llpos",     "lpos",      "pos",
    "rpos",      "rrpos",     "r3pos",     "lmspos",    "rmspos",    "prevnoun",  "nextnoun",  "prevverb",
    "nextverb",  "lenseq",    "colloc",    "sentbeg",   "llwordbeg", "lwordbeg",  "wordbeg",   "rwordbeg",
    "rrwordbeg", "llwordend", "lwordend",  "wordend",   "rwordend",  "rrwordend", "ltone",     "rtone",
    "inword"};

// tts_kx__hmgrph_parse_params falls back to this list when a MaxEnt model brings no parameters.
// The last name, "wzplus", sits in the place of the class: it has no entry in g_featureNames and
// gets no slot, so the 29 names give 28 observation values. Their order here is the order of the
// values in the joined line.
const char *const g_hmgrDefaultFeatures[KX_HMGR_DEFAULT_FEATURE_COUNT] = {
    "llchar",    "lchar",    "char0",    "rchar",    "rrchar",    "lword",     "word",     "rword",
    "llpos",     "lpos",     "pos",      "rpos",     "rrpos",     "wordlen",   "llwordbeg", "lwordbeg",
    "wordbeg",   "rwordbeg", "rrwordbeg", "llwordend", "lwordend", "wordend",  "rwordend", "rrwordend",
    "ltone",     "rtone",    "inword",   "sentbeg",  "wzplus"};

namespace {

// Catalogue indexes used by name below.
enum : TAMR_U32 {
  F_CHAR0 = 0,
  F_L5WORD = 7,
  F_WORD = 12,
  F_WORDNOCASE = 13,
  F_WORDLEN = 14,
  F_RWORD = 15,
  F_L3POS = 20,
  F_LMSPOS = 27,
  F_RMSPOS = 28,
  F_PREVNOUN = 29,
  F_NEXTNOUN = 30,
  F_PREVVERB = 31,
  F_NEXTVERB = 32,
  F_LENSEQ = 33,
  F_COLLOC = 34,
  F_SENTBEG = 35,
  F_LLWORDBEG = 36,
  F_LLWORDEND = 41,
};

// Starting size of a slot in bytes, terminator included. A value of 63 bytes still fits; one of 64
// bytes makes tts_kx_hlp_setFeature grow the slot to 65.
constexpr TAMR_U32 kSlotRoom = 64;
// Stands for a feature without a value. Since an empty value is stored as "=" too, a slot does not
// become an empty string, and the later values keep their places in the blank-separated line.
constexpr char kDefault[] = "=";

TAMR_ERROR hlp_NoMemory(RsrcRecord *rsrc) {
  tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_modInfoFeHmogrph, KX_HMOGRPH_MSG_STAT_NO_MEMORY, nullptr);
  return KX_HMOGRPH_ERR_NO_MEMORY;
}

// Everything one vector is filled from.
struct Focus {
  RsrcRecord *rsrc;
  HmgrFeatureVector *v;
  // The model's own feature list in slot order: names[i] belongs to slot i. The last name is the
  // class and has no slot.
  const char *const *names;
  TAMR_U32 count;
  const HmgrWord *words;
  TAMR_U16 wordCount;
  // c is the index of the focus word in words. a is the byte offset of the focus character within
  // that word's orth, or -1 when the whole word is judged, which leaves the character features at
  // "=".
  TAMR_S32 c, a;
  char *sentence;  // the orths joined without separators; null until a character feature needs it
  TAMR_U32 sentenceLength;
};

// Works in signed numbers so that an offset to the left of the first word gives a negative index
// and not a wrapped one. Null means the offset lies outside the sentence; the callers turn that
// into "=".
const HmgrWord *hlp_WordAt(const Focus &f, TAMR_S32 d) {
  const TAMR_S32 i = f.c + d;
  return i >= 0 && i < (TAMR_S32)f.wordCount ? &f.words[i] : nullptr;
}

}  // namespace

// The slot is the index at which the model's list names the feature. The last name is kept out of
// the search because it is the class: with the names "word", "lpos" and a class, just slots 0 and
// 1 can be found. If a name occurs twice, the first slot is the one reported. *slot is left
// untouched when the result is false.
static bool tts_kx_hlp_isFeatureRequired(const char *const *names, TAMR_U32 count, TAMR_U32 feature,
                                         TAMR_U32 *slot) {
  if (count <= 1) return false;
  for (TAMR_U32 i = 0; i + 1 < count; ++i) {
    if (names[i] != nullptr && tts_kx_cstdlib_strcmp(names[i], g_featureNames[feature]) == 0) {
      *slot = i;
      return true;
    }
  }
  return false;
}

// Stores `n` bytes of `value` ("=" for none) in the feature's slot, when
// the model asks for the feature.
static TAMR_ERROR tts_kx_hlp_setFeature(Focus &f, TAMR_U32 feature, const char *value, TAMR_U32 n) {
  TAMR_U32 slot = 0;
  // A feature the model does not ask for is no error. Returning 0 here lets hlp_Fill offer most
  // features without asking first.
  if (!tts_kx_hlp_isFeatureRequired(f.names, f.count, feature, &slot) || slot >= f.v->count) return 0;
  if (value == nullptr || n == 0) {
    value = kDefault;
    n = 1;
  }
  // The slot and its capacity change together and after the reallocation has succeeded, so after a
  // failure the vector still describes the buffer it had and can be freed as usual.
  if (n + 1 > f.v->capacity[slot]) {
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(f.rsrc->pHeap, f.v->values[slot], n + 1));
    if (grown == nullptr) return hlp_NoMemory(f.rsrc);
    f.v->values[slot] = grown;
    f.v->capacity[slot] = n + 1;
  }
  tts_kx_cstdlib_memcpy(f.v->values[slot], value, n);
  f.v->values[slot][n] = 0;
  return 0;
}

static TAMR_ERROR tts_kx_hlp_setFeatureText(Focus &f, TAMR_U32 feature, const char *value) {
  return tts_kx_hlp_setFeature(f, feature, value, value != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(value) : 0);
}

// The character `n` characters away from the focus in the sentence string.
static TAMR_ERROR tts_kx_feat_character(Focus &f, TAMR_S32 n, TAMR_U32 feature) {
  const HmgrWord *w = hlp_WordAt(f, 0);
  if (w == nullptr || f.a < 0 || (TAMR_U32)f.a >= tts_kx_cstdlib_strlen(w->orth))
    return tts_kx_hlp_setFeature(f, feature, nullptr, 0);
  // The joined text is built for the first character feature that needs it and kept in the Focus
  // for the following ones; tts_kx_hlp_setFeatureVector frees it. Joining the words lets a
  // neighbour character come from the word before or after.
  if (f.sentence == nullptr) {
    TAMR_U32 total = 0;
    for (TAMR_U16 i = 0; i < f.wordCount; ++i) total += (TAMR_U32)tts_kx_cstdlib_strlen(f.words[i].orth);
    f.sentence = static_cast<char *>(tts_kx_heap_Alloc(f.rsrc->pHeap, total + 1));
    if (f.sentence == nullptr) return hlp_NoMemory(f.rsrc);
    TAMR_U32 at = 0;
    for (TAMR_U16 i = 0; i < f.wordCount; ++i) {
      const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(f.words[i].orth);
      tts_kx_cstdlib_memcpy(f.sentence + at, f.words[i].orth, len);
      at += len;
    }
    f.sentence[at] = 0;
    f.sentenceLength = at;
  }
  // Turns the offset within the word into one within the joined sentence. With the words "AB" and
  // "CD", c = 1 and a = 1, the position is 1 + 2 = 3, the "D". Three steps to the left then reach
  // "A", while one step to the right reaches 4, the sentence length, and gives "=".
  TAMR_U32 pos = (TAMR_U32)f.a;
  for (TAMR_S32 i = 0; i < f.c; ++i) pos += (TAMR_U32)tts_kx_cstdlib_strlen(f.words[i].orth);
  for (TAMR_S32 i = 0; i < n; ++i) {
    if (pos >= f.sentenceLength) return tts_kx_hlp_setFeature(f, feature, nullptr, 0);
    const TAMR_U32 next = tts_kx_utf8_GetNextUtf8OffsetLimit(f.sentence, pos, f.sentenceLength);
    // At least one byte is gained per step, so the walk moves on even where the helper returns the
    // same offset. The backward loop below does the same in the other direction.
    pos = next > pos ? next : pos + 1;
  }
  for (TAMR_S32 i = 0; i > n; --i) {
    // Position 0 with steps still to go means the wanted character lies before the sentence.
    if (pos == 0) return tts_kx_hlp_setFeature(f, feature, nullptr, 0);
    const TAMR_U32 before = tts_kx_utf8_GetPreviousUtf8Offset(f.sentence, pos);
    pos = before < pos ? before : pos - 1;
  }
  if (pos >= f.sentenceLength) return tts_kx_hlp_setFeature(f, feature, nullptr, 0);
  char ch[8] = {};
  if (tts_kx_utf8_getUTF8Char(f.sentence, pos, ch) != 0) return tts_kx_hlp_setFeature(f, feature, nullptr, 0);
  return tts_kx_hlp_setFeatureText(f, feature, ch);
}

static const char *tts_kx_feat_word(const Focus &f, TAMR_S32 d) {
  const HmgrWord *w = hlp_WordAt(f, d);
  return w != nullptr ? w->orthNoPunct : nullptr;
}

static const char *tts_kx_feat_pos(const Focus &f, TAMR_S32 d) {
  const HmgrWord *w = hlp_WordAt(f, d);
  return w != nullptr ? w->nluPos : nullptr;
}

// Stores the word as it is and then lowers the copy in the slot, so the word itself keeps its case
// for the other features. The slot is looked up again because tts_kx_hlp_setFeature does not
// report where it stored the value. Bytes of non-ASCII characters fall outside A to Z and stay as
// they are.
static TAMR_ERROR tts_kx_feat_wordlc(Focus &f, TAMR_S32 d) {
  const char *word = tts_kx_feat_word(f, d);
  TAMR_ERROR e = tts_kx_hlp_setFeatureText(f, F_WORDNOCASE, word);
  TAMR_U32 slot = 0;
  if (e != 0 || !tts_kx_hlp_isFeatureRequired(f.names, f.count, F_WORDNOCASE, &slot) || slot >= f.v->count)
    return e;
  // tts_kx_hlp_wordStrLowerCase: A to Z only.
  for (char *p = f.v->values[slot]; *p != 0; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = (char)(*p - 'A' + 'a');
  return 0;
}

// Characters of the word at offset d, in decimal, into `out` (12 bytes);
// false for no word.
static bool tts_kx_feat_wordlen(const Focus &f, TAMR_S32 d, char *out) {
  const char *word = tts_kx_feat_word(f, d);
  if (word == nullptr) return false;
  TAMR_U32 n = tts_kx_Utf8_LengthInUtf8chars(word, (TAMR_U32)tts_kx_cstdlib_strlen(word));
  char digits[12];
  int k = 0;
  // The digits come out lowest first and are reversed below: 12 gives '2', '1' and then "12". The
  // do loop runs once even for 0, so an empty word yields "0", while a word outside the sentence
  // yields false.
  do {
    digits[k++] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
  out[k] = 0;
  return true;
}

// First (or last) character of the word at offset d, into `out` (8 bytes).
static const char *tts_kx_feat_wordbeg(const Focus &f, TAMR_S32 d, char *out) {
  const char *word = tts_kx_feat_word(f, d);
  if (word == nullptr || word[0] == 0 || tts_kx_utf8_getUTF8Char(word, 0, out) != 0) return nullptr;
  return out;
}

static const char *tts_kx_feat_wordend(const Focus &f, TAMR_S32 d, char *out) {
  const char *word = tts_kx_feat_word(f, d);
  if (word == nullptr || word[0] == 0) return nullptr;
  const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(word);
  // Starts from the last byte, which in a multi-byte character is a trailing byte, and asks for
  // the offset of the character it belongs to. The clamp in the next line keeps that offset inside
  // the word.
  const TAMR_U32 last = tts_kx_utf8_GetCurrentUtf8Offset(word, len - 1);
  if (tts_kx_utf8_getUTF8Char(word, last < len ? last : len - 1, out) != 0) return nullptr;
  return out;
}

// lwPos of the single reading of the word at offset d.
static const char *tts_kx_feat_mosyntpos(const Focus &f, TAMR_S32 d) {
  const HmgrWord *w = hlp_WordAt(f, d);
  // With several readings the part of speech is still open, so such a neighbour gives no value.
  // The choice made for an earlier word is not consulted here.
  return w != nullptr && w->readingCount == 1 ? w->readings[0].lwPos : nullptr;
}

// The nearest word before (step -1) or after (+1) the focus word with this nluPos.
static const char *tts_kx_feat_matchpos(const Focus &f, TAMR_S32 step, const char *pos) {
  // The loop has no bound of its own: it ends when hlp_WordAt runs off the sentence, which needs a
  // step other than 0. The comparison is exact, so a longer tag that begins with "n" does not
  // count as "n".
  for (TAMR_S32 d = step;; d += step) {
    const HmgrWord *w = hlp_WordAt(f, d);
    if (w == nullptr) return nullptr;
    if (tts_kx_cstdlib_strcmp(w->nluPos, pos) == 0) return w->orthNoPunct;
  }
}
static const char *tts_kx_feat_matchprevpos(const Focus &f, const char *pos) { return tts_kx_feat_matchpos(f, -1, pos); }
static const char *tts_kx_feat_matchnextpos(const Focus &f, const char *pos) { return tts_kx_feat_matchpos(f, 1, pos); }

// 'L', 'R', 'B' or 'N': where the collocation word occurs around the focus word.
static char tts_kx_feat_colloc(const Focus &f, const char *collocation) {
  // The focus word itself is skipped, and the orths are compared without their final punctuation.
  // With the focus at word 3 and the collocation at words 1 and 4 the answer is 'B'.
  bool left = false, right = false;
  for (TAMR_S32 i = 0; i < (TAMR_S32)f.wordCount; ++i) {
    if (i == f.c || tts_kx_cstdlib_strcmp(f.words[i].orthNoPunct, collocation) != 0) continue;
    (i < f.c ? left : right) = true;
  }
  return left && right ? 'B' : left ? 'L' : right ? 'R' : 'N';
}

static const char *tts_kx_feat_sentbeg(const Focus &f) { return f.c == 0 && (f.a == 0 || f.a == -1) ? "SB" : "SI"; }

// Overwrites the vector's fields without freeing them, so it must not be called on a vector that
// still owns slots. Callers pass the number of feature names less one, for the class. n = 0
// succeeds and leaves an empty vector.
TAMR_ERROR tts_kx_hlp_initFeatureVector(RsrcRecord *rsrc, HmgrFeatureVector *vector, TAMR_U32 n) {
  vector->values = nullptr;
  vector->capacity = nullptr;
  vector->count = 0;
  if (n == 0) return 0;
  vector->values = tts_kx_heap_New<char *>(rsrc->pHeap, n);
  vector->capacity = tts_kx_heap_New<TAMR_U32>(rsrc->pHeap, n);
  if (vector->values == nullptr || vector->capacity == nullptr) {
    tts_kx_heap_Free(rsrc->pHeap, vector->values);
    tts_kx_heap_Free(rsrc->pHeap, vector->capacity);
    vector->values = nullptr;
    vector->capacity = nullptr;
    return hlp_NoMemory(rsrc);
  }
  // The count is set before the slots are allocated, so that a failure halfway can go through
  // tts_kx_hlp_freeFeatureVector. That walks all n entries, which means the ones not reached yet
  // must be null.
  vector->count = n;
  for (TAMR_U32 i = 0; i < n; ++i) {
    vector->values[i] = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, kSlotRoom));
    if (vector->values[i] == nullptr) {
      tts_kx_hlp_freeFeatureVector(rsrc, vector);
      return hlp_NoMemory(rsrc);
    }
    vector->capacity[i] = kSlotRoom;
    vector->values[i][0] = '=';
    vector->values[i][1] = 0;
  }
  return 0;
}

void tts_kx_hlp_freeFeatureVector(RsrcRecord *rsrc, HmgrFeatureVector *vector) {
  if (vector->values != nullptr)
    for (TAMR_U32 i = 0; i < vector->count; ++i) tts_kx_heap_Free(rsrc->pHeap, vector->values[i]);
  tts_kx_heap_Free(rsrc->pHeap, vector->values);
  tts_kx_heap_Free(rsrc->pHeap, vector->capacity);
  vector->values = nullptr;
  vector->capacity = nullptr;
  vector->count = 0;
}

// Offers the features group by group, in catalogue order, and stops at the first error. Features
// without a value are stored as "=". The groups that cost memory or extra work (characters,
// lenseq, colloc) are tested with tts_kx_hlp_isFeatureRequired first; there `slot` merely receives
// the unused result.
static TAMR_ERROR hlp_Fill(Focus &f, const char *const *collocations, TAMR_U32 collocationCount) {
  static const TAMR_S32 kCharOffsets[7] = {0, -3, -2, -1, 1, 2, 3};
  TAMR_ERROR e = 0;
  TAMR_U32 slot = 0;
  for (TAMR_U32 i = 0; e == 0 && i < 7; ++i)
    if (tts_kx_hlp_isFeatureRequired(f.names, f.count, F_CHAR0 + i, &slot))
      e = tts_kx_feat_character(f, kCharOffsets[i], F_CHAR0 + i);
  // Runs parallel to the catalogue from "l5word" to "r5word". The three zeros in the middle are
  // word, wordnocase and wordlen, of which the last two take their own branches, so the offset
  // continues with 1 at "rword".
  static const TAMR_S32 kWordOffsets[13] = {-5, -4, -3, -2, -1, 0, 0, 0, 1, 2, 3, 4, 5};
  for (TAMR_U32 i = 0; e == 0 && i < 13; ++i) {
    const TAMR_U32 feature = F_L5WORD + i;
    if (feature == F_WORDNOCASE) e = tts_kx_feat_wordlc(f, 0);
    else if (feature == F_WORDLEN) {
      char n[12];
      e = tts_kx_hlp_setFeatureText(f, feature, tts_kx_feat_wordlen(f, 0, n) ? n : nullptr);
    } else {
      e = tts_kx_hlp_setFeatureText(f, feature, tts_kx_feat_word(f, kWordOffsets[i]));
    }
  }
  for (TAMR_S32 d = -3; e == 0 && d <= 3; ++d) e = tts_kx_hlp_setFeatureText(f, F_L3POS + (TAMR_U32)(d + 3), tts_kx_feat_pos(f, d));
  if (e == 0) e = tts_kx_hlp_setFeatureText(f, F_LMSPOS, tts_kx_feat_mosyntpos(f, -1));
  if (e == 0) e = tts_kx_hlp_setFeatureText(f, F_RMSPOS, tts_kx_feat_mosyntpos(f, 1));
  if (e == 0) e = tts_kx_hlp_setFeatureText(f, F_PREVNOUN, tts_kx_feat_matchprevpos(f, "n"));
  if (e == 0) e = tts_kx_hlp_setFeatureText(f, F_NEXTNOUN, tts_kx_feat_matchnextpos(f, "n"));
  if (e == 0) e = tts_kx_hlp_setFeatureText(f, F_PREVVERB, tts_kx_feat_matchprevpos(f, "v"));
  if (e == 0) e = tts_kx_hlp_setFeatureText(f, F_NEXTVERB, tts_kx_feat_matchnextpos(f, "v"));
  // Joins the lengths of the left, focus and right word without separators: 2 and 1 characters
  // with no word to the right give "21=". Three numbers of at most ten digits fit well within the
  // 40 bytes.
  if (e == 0 && tts_kx_hlp_isFeatureRequired(f.names, f.count, F_LENSEQ, &slot)) {
    char seq[40] = {};
    TAMR_U32 at = 0;
    for (TAMR_S32 d = -1; d <= 1; ++d) {
      char n[12];
      const char *part = tts_kx_feat_wordlen(f, d, n) ? n : kDefault;
      const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(part);
      tts_kx_cstdlib_memcpy(seq + at, part, len);
      at += len;
    }
    e = tts_kx_hlp_setFeature(f, F_LENSEQ, seq, at);
  }
  if (e == 0 && collocationCount > 0 && tts_kx_hlp_isFeatureRequired(f.names, f.count, F_COLLOC, &slot)) {
    // Two bytes per collocation, a letter and a blank; the last blank is left out of the stored
    // value. Two collocations give for example "L N", 3 bytes. In the joined line this one slot
    // therefore counts as several blank-separated fields.
    char *letters = static_cast<char *>(tts_kx_heap_Alloc(f.rsrc->pHeap, 2 * (size_t)collocationCount));
    if (letters == nullptr) return hlp_NoMemory(f.rsrc);
    for (TAMR_U32 i = 0; i < collocationCount; ++i) {
      letters[2 * i] = tts_kx_feat_colloc(f, collocations[i]);
      letters[2 * i + 1] = ' ';
    }
    e = tts_kx_hlp_setFeature(f, F_COLLOC, letters, 2 * collocationCount - 1);
    tts_kx_heap_Free(f.rsrc->pHeap, letters);
  }
  if (e == 0) e = tts_kx_hlp_setFeatureText(f, F_SENTBEG, tts_kx_feat_sentbeg(f));
  for (TAMR_S32 d = -2; e == 0 && d <= 2; ++d) {
    char ch[8] = {};
    e = tts_kx_hlp_setFeatureText(f, F_LLWORDBEG + (TAMR_U32)(d + 2), tts_kx_feat_wordbeg(f, d, ch));
  }
  for (TAMR_S32 d = -2; e == 0 && d <= 2; ++d) {
    char ch[8] = {};
    e = tts_kx_hlp_setFeatureText(f, F_LLWORDEND + (TAMR_U32)(d + 2), tts_kx_feat_wordend(f, d, ch));
  }
  // ltone, rtone and inword keep "=".
  return e;
}

// The vector must come from tts_kx_hlp_initFeatureVector with the same list of names, and fresh,
// because features without a source here keep what their slot held. `a` is a byte offset into the
// orth of word c, or -1 for the whole word. The joined sentence is freed on success and failure
// alike.
TAMR_ERROR tts_kx_hlp_setFeatureVector(RsrcRecord *rsrc, HmgrFeatureVector *vector, const char *const *names,
                                       TAMR_U32 count, const HmgrWord *words, TAMR_U16 wordCount, TAMR_U16 c,
                                       TAMR_S32 a, const char *const *collocations, TAMR_U32 collocationCount) {
  Focus f{rsrc, vector, names, count, words, wordCount, (TAMR_S32)c, a, nullptr, 0};
  const TAMR_ERROR e = hlp_Fill(f, collocations, collocationCount);
  tts_kx_heap_Free(rsrc->pHeap, f.sentence);
  return e;
}

TAMR_ERROR tts_kx_hlp_concatFeatureVector(RsrcRecord *rsrc, const HmgrFeatureVector *vector, char **line) {
  *line = nullptr;
  // No slot would make an empty observation: refused as the join's failure.
  if (vector->count == 0) return hlp_NoMemory(rsrc);
  // One extra byte per value covers the blanks between them and the terminator: "a", "=" and "b"
  // need 2 + 2 + 2 = 6 bytes for "a = b" with its final 0. The line belongs to the caller.
  size_t total = 0;
  for (TAMR_U32 i = 0; i < vector->count; ++i) total += tts_kx_cstdlib_strlen(vector->values[i]) + 1;
  char *out = static_cast<char *>(tts_kx_heap_Alloc(rsrc->pHeap, total));
  if (out == nullptr) return hlp_NoMemory(rsrc);
  size_t at = 0;
  for (TAMR_U32 i = 0; i < vector->count; ++i) {
    if (i > 0) out[at++] = ' ';
    const size_t len = tts_kx_cstdlib_strlen(vector->values[i]);
    tts_kx_cstdlib_memcpy(out + at, vector->values[i], len);
    at += len;
  }
  out[at] = 0;
  *line = out;
  return 0;
}

// ---- MaxEnt parameters ----

// Cuts `text` in place at every blank (after trimming the outer blanks);
// the list points into it and has one word more than there are blanks.
static TAMR_ERROR tts_kx__hmgrph_param_split(RsrcRecord *rsrc, char *text, char ***list, TAMR_U32 *count) {
  *list = nullptr;
  *count = 0;
  while (*text == ' ') ++text;
  size_t len = tts_kx_cstdlib_strlen(text);
  while (len > 0 && text[len - 1] == ' ') text[--len] = 0;
  // The words are counted before the cutting starts, so the array has its final size. Two blanks
  // in a row give an empty word between them, and a text of blanks alone gives a list with one
  // empty word.
  TAMR_U32 words = 1;
  for (size_t i = 0; i < len; ++i) words += text[i] == ' ' ? 1 : 0;
  char **out = tts_kx_heap_New<char *>(rsrc->pHeap, words);
  if (out == nullptr) return hlp_NoMemory(rsrc);
  TAMR_U32 n = 0;
  out[n++] = text;
  for (size_t i = 0; i < len; ++i) {
    if (text[i] != ' ') continue;
    text[i] = 0;
    out[n++] = text + i + 1;
  }
  *list = out;
  *count = n;
  return 0;
}

// Replaces both lists of the homograph, so they must be null or owned by it on entry. Without
// parameters the default features apply. With parameters but no "features" key the count stays 0,
// and hlp_LoadMaxEnt then drops the model.
TAMR_ERROR tts_kx__hmgrph_parse_params(RsrcRecord *rsrc, CrfParam *params, TAMR_U32 count, HmgrHomograph *h) {
  tts_kx_heap_Free(rsrc->pHeap, h->featureNames);
  tts_kx_heap_Free(rsrc->pHeap, h->collocations);
  h->featureNames = nullptr;
  h->featureCount = 0;
  h->collocations = nullptr;
  h->collocationCount = 0;
  if (count == 0 || params == nullptr) {
    h->featureNames = tts_kx_heap_New<char *>(rsrc->pHeap, KX_HMGR_DEFAULT_FEATURE_COUNT);
    if (h->featureNames == nullptr) return hlp_NoMemory(rsrc);
    for (TAMR_U32 i = 0; i < KX_HMGR_DEFAULT_FEATURE_COUNT; ++i)
      h->featureNames[i] = const_cast<char *>(g_hmgrDefaultFeatures[i]);
    h->featureCount = KX_HMGR_DEFAULT_FEATURE_COUNT;
    return 0;
  }
  for (TAMR_U32 i = 0; i < count; ++i) {
    if (params[i].key == nullptr || params[i].value == nullptr) continue;
    const bool features = tts_kx_cstdlib_strcmp(params[i].key, "features") == 0;
    if (!features && tts_kx_cstdlib_strcmp(params[i].key, "collocations") != 0) continue;
    char ***list = features ? &h->featureNames : &h->collocations;
    TAMR_U32 *n = features ? &h->featureCount : &h->collocationCount;
    // A repeated key replaces the list of the earlier one. Freeing the array is enough, as its
    // entries point into the parameter's text. That text must outlive the list, and having been
    // cut it can't be split a second time: its first word is all that would be found.
    tts_kx_heap_Free(rsrc->pHeap, *list);
    *list = nullptr;
    *n = 0;
    const TAMR_ERROR e = tts_kx__hmgrph_param_split(rsrc, params[i].value, list, n);
    if (e != 0) return e;
  }
  return 0;
}
