// The Arabic POS parser's letter n-gram stage: words that no dictionary
// spelled get their diacritics letter by letter. For each letter a window
// of the surrounding letters (number and punctuation words replaced by
// class symbols) is looked up in the n-gram dictionaries in order, backing
// off to the next dictionary when no window of one found anything; the
// best-scored alternative is chosen, and diacritics the writer typed win
// over the dictionaries.
#include "frontend/tagging/posparser.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

constexpr TAMR_U32 kMaxLevel = 12;
constexpr TAMR_U32 kPlaceBytes = 4;                      // one UTF-8 character
// The longest key: 12 places of 4 bytes and the terminator, 49 bytes.
constexpr TAMR_U32 kKeyBytes = kMaxLevel * kPlaceBytes + 1;
constexpr TAMR_U32 kSolutionBytes = 9;
constexpr TAMR_U32 kCacheEntries = 20;
// Score of what the writer typed. sol_Choose recognizes the typed solution by this exact value.
constexpr TAMR_U16 kInputScore = 20000;
// With a one-byte letter, 8 diacritics give 9 bytes, which is just kSolutionBytes; sol_Add refuses
// a longer solution.
constexpr TAMR_U32 kMaxCollected = 8;
const char kFail[] = "FAIL_DICT_LOOKUP";
const char kNumberSubst[] = "\xCE\xB1";  // α
const char kSpaceSubst[] = "\xCE\xA6";   // Φ
const char kReplace[] = "\xE2\x88\x9A";  // √
const char kDefaultDiacritics[] = "^FNKauioR";

KxHeap *hlp_Heap(const PosParser *p) { return p->rsrc->pHeap; }

void hlp_Log(const PosParser *p, const char *format, ...) __attribute__((format(printf, 2, 3)));
void hlp_Log(const PosParser *p, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(p->rsrc->pLog, &tts_kx_modInfoPosParser, 5, 0, format, args);
  va_end(args);
}

// Length in bytes of the UTF-8 character at `at`, cut at the end of the text and at the first byte
// that is not a continuation byte: E2 88 followed by 'a' gives 2. It is at least 1 for a position
// inside the text, so loops that step by it come to an end.
TAMR_U32 hlp_CharLen(const char *text, TAMR_U32 at, TAMR_U32 length) {
  const uint8_t c = (uint8_t)text[at];
  TAMR_U32 n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (at + n > length) n = length - at;
  for (TAMR_U32 i = 1; i < n; ++i)
    if (((uint8_t)text[at + i] & 0xC0) != 0x80) return i;
  return n;
}

// Start of the character that ends just before `at` (at > 0).
TAMR_U32 hlp_PrevChar(const char *text, TAMR_U32 at) {
  TAMR_U32 q = at - 1;
  for (TAMR_U32 back = 0; back < 3 && q > 0 && ((uint8_t)text[q] & 0xC0) == 0x80; ++back) --q;
  return q;
}

struct Solution {
  char text[kSolutionBytes + 1];
  TAMR_U16 score;
};

// items has room for limit + 1 entries. count goes back to 0 for each letter while the array is
// kept for the next one.
struct Solutions {
  Solution *items = nullptr;
  TAMR_U32 count = 0;
  TAMR_U32 limit = 20;  // grown by 10 whenever the count exceeds it
};

struct CacheEntry {
  char key[kKeyBytes];
  char *value;  // heap copy, or null for a failed lookup
};

// Entries 0 to count - 1 are in use, oldest first; the others hold nothing valid.
struct Cache {
  CacheEntry entries[kCacheEntries];
  TAMR_U32 count = 0;
};

void cache_Free(const PosParser *p, Cache *c) {
  for (TAMR_U32 i = 0; i < c->count; ++i) tts_kx_heap_Free(hlp_Heap(p), c->entries[i].value);
  c->count = 0;
}

// Newest first; *value null for a cached failure.
bool cache_Find(const Cache *c, const char *key, const char **value) {
  for (TAMR_U32 i = c->count; i-- > 0;) {
    if (tts_kx_cstdlib_strcmp(c->entries[i].key, key) == 0) {
      *value = c->entries[i].value;
      return true;
    }
  }
  return false;
}

// Stores a copy of value, so the caller keeps its own; a null value records a failed lookup, which
// saves asking the dictionary again. The copy is made before an old entry is dropped, so a failed
// allocation leaves the cache as it was.
TAMR_ERROR cache_Store(const PosParser *p, Cache *c, const char *key, const char *value, TAMR_U32 valueLen) {
  char *copy = nullptr;
  if (value != nullptr) {
    copy = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)valueLen + 1));
    if (copy == nullptr) return posparser_loc_NoMemory(p);
    tts_kx_cstdlib_memcpy(copy, value, valueLen);
    copy[valueLen] = 0;
  }
  // When the cache is full, the oldest entry leaves and the other 19 move down one, which keeps
  // the newest at the end, where cache_Find starts.
  if (c->count == kCacheEntries) {
    tts_kx_heap_Free(hlp_Heap(p), c->entries[0].value);
    tts_kx_cstdlib_memmove(&c->entries[0], &c->entries[1], sizeof(CacheEntry) * (kCacheEntries - 1));
    --c->count;
  }
  CacheEntry &e = c->entries[c->count++];
  tts_kx_cstdlib_strcpy(e.key, key);
  e.value = copy;
  return 0;
}

// Adds `score` to an equal solution or appends a new one; a solution longer
// than kSolutionBytes is refused.
TAMR_ERROR sol_Add(const PosParser *p, Solutions *s, const char *a, TAMR_U32 aLen, const char *b, TAMR_U32 bLen,
                   TAMR_U16 score) {
  // Refusing is not an error: the caller goes on without this solution.
  if (aLen + bLen > kSolutionBytes) return 0;
  char text[kSolutionBytes + 1];
  if (aLen != 0) tts_kx_cstdlib_memcpy(text, a, aLen);
  if (bLen != 0) tts_kx_cstdlib_memcpy(text + aLen, b, bLen);
  text[aLen + bLen] = 0;
  for (TAMR_U32 i = 0; i < s->count; ++i) {
    if (tts_kx_cstdlib_strcmp(s->items[i].text, text) == 0) {
      // Adding the scores lets windows that agree outweigh a single one: 12 and 30 for the same
      // text make 42.
      s->items[i].score = (TAMR_U16)(s->items[i].score + score);
      return 0;
    }
  }
  // The array holds limit + 1 entries: with limit 20 the 21st still fits, and the 22nd raises
  // limit to 30. Growing may move the array, so no pointer into items may be kept across a call.
  if (s->items == nullptr || s->count + 1 > s->limit + 1) {
    const TAMR_U32 limit = s->items == nullptr ? s->limit : s->limit + 10;
    Solution *grown =
        static_cast<Solution *>(tts_kx_heap_Realloc(hlp_Heap(p), s->items, sizeof(Solution) * ((size_t)limit + 1)));
    if (grown == nullptr) return posparser_loc_NoMemory(p);
    s->items = grown;
    s->limit = limit;
  }
  Solution &n = s->items[s->count++];
  tts_kx_cstdlib_memcpy(n.text, text, (size_t)aLen + bLen + 1);
  n.score = score;
  return 0;
}

struct Place {
  char bytes[kPlaceBytes + 1];
};

// The place a character of the text takes in a key: itself, a class
// substitute at the first character of a number or punctuation word, or
// nothing (inside such a word). Returns false when it takes no place.
bool key_Place(const PosParser *p, const PosParserWord *words, TAMR_U32 nWords, const char *text, TAMR_U32 at,
               TAMR_U32 len, Place *place) {
  for (TAMR_U32 k = 0; k < nWords; ++k) {
    const PosParserWord &w = words[k];
    if (at < w.start || at >= w.end) continue;
    if (w.isDigit == 0 && w.isPunct == 0) break;
    if (at != w.start) return false;
    const char *subst = w.isDigit != 0 ? kNumberSubst : getPunctClassChar(p, (uint8_t)text[at]);
    // place->bytes has 5 bytes, so a class symbol may take at most 4 besides its terminator.
    tts_kx_cstdlib_strcpy(place->bytes, subst);
    return true;
  }
  tts_kx_cstdlib_memcpy(place->bytes, text + at, len);
  place->bytes[len] = 0;
  return true;
}

// The key of window w for the character at `at`; false when the window is
// not used.
bool key_Build(const PosParser *p, const PosParserWord *words, TAMR_U32 nWords, const char *text, TAMR_U32 textLen,
               TAMR_U32 at, TAMR_U32 charLen, TAMR_U32 level, TAMR_U32 w, char *key, TAMR_U32 *useLetterNum) {
  // A key has `level` places, and the letter in question stands at place w, counted from 1: level
  // 5 with w 3 gives two characters to the left and two to the right. The '@' remains where the
  // text has no more characters.
  Place places[kMaxLevel];
  for (TAMR_U32 i = 0; i < level; ++i) tts_kx_cstdlib_strcpy(places[i].bytes, "@");
  tts_kx_cstdlib_memcpy(places[w - 1].bytes, text + at, charLen);
  places[w - 1].bytes[charLen] = 0;
  TAMR_U32 placed = 1;
  TAMR_U32 q = at;
  while (placed < w && q > 0) {
    q = hlp_PrevChar(text, q);
    // Places fill from the letter outwards. A character that takes no place leaves placed
    // unchanged, so the next one to the left is tried for the same place.
    if (key_Place(p, words, nWords, text, q, hlp_CharLen(text, q, textLen), &places[w - 1 - placed])) ++placed;
  }
  const TAMR_U32 lead = w - placed;
  *useLetterNum = placed + lead;
  auto join = [&](void) {
    TAMR_U32 n = 0;
    for (TAMR_U32 i = 0; i < level; ++i) {
      const TAMR_U32 b = (TAMR_U32)tts_kx_cstdlib_strlen(places[i].bytes);
      tts_kx_cstdlib_memcpy(key + n, places[i].bytes, b);
      n += b;
    }
    key[n] = 0;
  };
  // lead counts the left places that are still '@', so placed + lead equals w. This leaves out the
  // window with w equal to level, the one without any right context: a dictionary of level 5 is
  // asked with w from 4 down to 1, one of level 1 not at all.
  if (placed + lead == level || placed + lead != w || lead + 1 >= level) {
    join();
    hlp_Log(p, "NGRAM IGNORING szUnVoweledNgramStr = \"%s\"", key);
    return false;
  }
  TAMR_U32 next = w;
  for (TAMR_U32 r = at + charLen; next < level && r < textLen;) {
    const TAMR_U32 len = hlp_CharLen(text, r, textLen);
    if (key_Place(p, words, nWords, text, r, len, &places[next])) ++next;
    r += len;
  }
  // Only a space in the first or last place is substituted; spaces further in stay.
  if (tts_kx_cstdlib_strcmp(places[0].bytes, " ") == 0) tts_kx_cstdlib_strcpy(places[0].bytes, kSpaceSubst);
  if (tts_kx_cstdlib_strcmp(places[level - 1].bytes, " ") == 0)
    tts_kx_cstdlib_strcpy(places[level - 1].bytes, kSpaceSubst);
  join();
  hlp_Log(p, "NGRAM useLetterNum = %d szUnVoweledNgramStr = \"%s\"", (int)*useLetterNum, key);
  return true;
}

// The alternatives of a value: the item at `place` of every field after
// the score, up to the first empty field.
TAMR_ERROR value_Solutions(const PosParser *p, Solutions *s, const char *value, uint8_t separator, TAMR_U32 place,
                           const char *letter, TAMR_U32 letterLen) {
  // A value is a score followed by fields, each with one item per place, divided by ';'. For
  // "12|a;b;c|;u;" with place 1 and the letter k, the items b and u give the solutions "kb" and
  // "ku", both with score 12.
  const char *at = value;
  TAMR_U32 score = 0;
  while (*at != 0 && (uint8_t)*at != separator) {
    if (*at >= '0' && *at <= '9') score = score * 10 + (TAMR_U32)(*at - '0');
    ++at;
  }
  // The test for 0 matters when the separator itself is 0: without it the loop would step past the
  // end of the value.
  while ((uint8_t)*at == separator && *at != 0) {
    const char *field = ++at;
    TAMR_U32 fieldLen = 0;
    while (field[fieldLen] != 0 && (uint8_t)field[fieldLen] != separator) ++fieldLen;
    if (fieldLen == 0) break;
    at = field + fieldLen;
    const char *item = field;
    const char *end = field + fieldLen;
    for (TAMR_U32 skip = 0; skip < place && item < end; ++item)
      if (*item == ';') ++skip;
    TAMR_U32 itemLen = 0;
    // A field with too few items leaves itemLen at 0, and so does an empty item; the solution is
    // then the bare letter.
    if (item < end) {
      while (item + itemLen < end && item[itemLen] != ';') ++itemLen;
    }
    TAMR_ERROR e = 0;
    // The mark in front of an item means that the rest of it replaces the letter; other items are
    // appended to the letter.
    if (itemLen >= 3 && tts_kx_cstdlib_memcmp(item, kReplace, 3) == 0)
      e = sol_Add(p, s, item + 3, itemLen - 3, nullptr, 0, (TAMR_U16)score);
    else
      e = sol_Add(p, s, letter, letterLen, item, itemLen, (TAMR_U16)score);
    if (e != 0) return e;
    if (s->count != 0) hlp_Log(p, "ADD SOLUTION \"%s\"(%u)", s->items[s->count - 1].text, (unsigned)score);
  }
  return 0;
}

bool hlp_HasDiacritic(const PosParser *p, const char *s) {
  const char *list = p->diacriticList != nullptr ? p->diacriticList : kDefaultDiacritics;
  for (; *s != 0; ++s)
    if (tts_kx_cstdlib_strchr(list, *s) != nullptr) return true;
  return false;
}

// Highest score among the solutions that pass `want`, the later on a tie;
// -1 when none passes.
template <typename Want>
int sol_Best(const Solutions &s, Want want) {
  int best = -1;
  for (TAMR_U32 i = 0; i < s.count; ++i)
    if (want(s.items[i]) && (best < 0 || s.items[i].score >= s.items[best].score)) best = (int)i;
  return best;
}

// What the writer typed at a letter: nothing, diacritics only, a letter that the text shows in
// another form, or both.
enum Input { kNone, kVowel, kRewrite, kRewriteVowel };

struct Stored {
  Input kind = kNone;
  uint8_t letter = 0;
  char collected[kMaxCollected + 1] = {};
  TAMR_U32 collectedLen = 0;
};

// Diacritics typed behind a letter are stored at the position after it: in "ktb" a u behind k has
// position 1, so a call for position 0 returns kVowel with "u". A rewritten letter is stored at
// the letter's own position and is looked for first. Diacritics beyond kMaxCollected are left out.
Stored stored_At(const PosParser *p, TAMR_U32 at) {
  Stored s;
  if (p->storeDiacritics != 1 || p->storedDiacritics == nullptr) return s;
  const PosParserStoredDiacritic *d = p->storedDiacritics;
  const TAMR_U32 n = p->numStoredDiacritics;
  for (TAMR_U32 i = 0; i < n; ++i) {
    if (d[i].pos == at && tts_kx_isMAPPINGXBI2A(p, d[i].ch)) {
      s.kind = kRewrite;
      s.letter = d[i].ch;
      for (TAMR_U32 j = i + 1; j < n && d[j].pos == at + 1 && !tts_kx_isMAPPINGXBI2A(p, d[j].ch); ++j)
        if (s.collectedLen < kMaxCollected) s.collected[s.collectedLen++] = (char)d[j].ch;
      if (s.collectedLen != 0) s.kind = kRewriteVowel;
      return s;
    }
  }
  for (TAMR_U32 i = 0; i < n; ++i)
    if (d[i].pos == at + 1 && !tts_kx_isMAPPINGXBI2A(p, d[i].ch) && s.collectedLen < kMaxCollected)
      s.collected[s.collectedLen++] = (char)d[i].ch;
  if (s.collectedLen != 0) s.kind = kVowel;
  return s;
}

void stored_Log(const PosParser *p, const Stored &s, TAMR_U32 at, char c) {
  if (s.kind == kRewrite)
    hlp_Log(p, "NGRAM DOING [%d] \"%c\" rewrite diacritic=\"%c\"", (int)at, c, (char)s.letter);
  else if (s.kind == kRewriteVowel)
    hlp_Log(p, "NGRAM DOING [%d] \"%c\" rewrite+vowel diacritic=\"%c%s\"", (int)at, c, (char)s.letter, s.collected);
  else if (s.kind == kVowel)
    hlp_Log(p, "NGRAM DOING [%d] \"%c\" vowel diacritic=\"%s\"", (int)at, c, s.collected);
  else
    hlp_Log(p, "NGRAM DOING [%d] \"%c\"", (int)at, c);
}

// The solution chosen for one letter (an index into s).
TAMR_ERROR sol_Choose(const PosParser *p, Solutions *s, const Stored &in, int *chosen) {
  if (in.kind == kRewrite || in.kind == kRewriteVowel) {
    int best = sol_Best(*s, [&](const Solution &x) { return tts_kx_cstdlib_strchr(x.text, in.letter) != nullptr; });
    if (best < 0) {
      hlp_Log(p, "NO SOLUTION CONTAINING DIACRITIC \"%c\" - see if solution with vowel", (char)in.letter);
      best = sol_Best(*s, [&](const Solution &x) { return hlp_HasDiacritic(p, x.text); });
    }
    if (best >= 0) {
      hlp_Log(p, "FORCE NGRAM SOLUTION[%d] \"%s\" %d", best, s->items[best].text, (int)s->items[best].score);
    } else {
      char letter = (char)in.letter;
      if (p->mapXBI2A == 1 && (letter == 'X' || letter == 'B')) letter = 'A';
      // The backup letter always goes in, also when an equal one is there.
      const TAMR_U32 before = s->count;
      const TAMR_ERROR e = sol_Add(p, s, &letter, 1, nullptr, 0, 0);
      if (e != 0) return e;
      // sol_Add appends only when no equal text is there. When count has not grown, the loop below
      // finds the existing entry, whose score the added 0 leaves unchanged.
      best = (int)(s->count > before ? s->count - 1 : 0);
      for (TAMR_U32 i = 0; s->count == before && i < s->count; ++i)
        if (s->items[i].text[0] == letter && s->items[i].text[1] == 0) best = (int)i;
      hlp_Log(p, "BACKUP NGRAM SOLUTION[%d] \"%s\" %d", best, s->items[best].text, (int)s->items[best].score);
    }
    *chosen = best;
    return 0;
  }
  // No rewritten letter here: base is the typed solution, if there is one. A longer solution that
  // begins with it is preferred, so a typed "ka" gives way to "kaN". Without a base the best score
  // decides.
  int base = -1;
  for (TAMR_U32 i = 0; i < s->count; ++i) {
    hlp_Log(p, "NGRAM SOLUTION[%d] \"%s\" %d", (int)i, s->items[i].text, (int)s->items[i].score);
    if (s->items[i].score == kInputScore) base = (int)i;
  }
  if (base >= 0) {
    const char *b = s->items[base].text;
    const size_t bl = tts_kx_cstdlib_strlen(b);
    int longer = -1;
    for (TAMR_U32 i = 0; i < s->count; ++i)
      if (tts_kx_cstdlib_strlen(s->items[i].text) > bl && tts_kx_cstdlib_memcmp(s->items[i].text, b, bl) == 0)
        longer = (int)i;
    *chosen = longer >= 0 ? longer : base;
    return 0;
  }
  *chosen = sol_Best(*s, [](const Solution &) { return true; });
  return 0;
}

// The state of one run. The cache serves all letters of the text, sols one letter at a time.
struct Stage {
  PosParser *p;
  PosParserWord *words;
  TAMR_U32 nWords;
  const char *text;
  TAMR_U32 textLen;
  Cache cache;
  Solutions sols;
};

// The dictionaries for the letter at `at`, in order, with back-off.
TAMR_ERROR stage_Lookup(Stage &st, TAMR_U32 at, TAMR_U32 charLen) {
  PosParser *p = st.p;
  for (TAMR_U32 d = 0; d < p->numDicts; ++d) {
    const char *name = p->ngramDicts[d] != nullptr ? p->ngramDicts[d] : "";
    hlp_Log(p, d == 0 ? "!!USING DICT %d=\"%s\"" : "!!BACKING OFF TO DICT %d=\"%s\"", (int)d, name);
    const TAMR_U32 level = p->ngramLevels[d];
    if (level == 0) continue;
    // key_Build has an array of kMaxLevel places, and a higher level would write past it.
    if (level > kMaxLevel) {
      hlp_Log(p, "NGRAM level %d of dict \"%s\" is above 12, dict not used", (int)level, name);
      continue;
    }
    bool success = false;
    // The remaining windows of a dictionary are asked even after a hit, and their solutions add up
    // in sols.
    for (TAMR_U32 w = level; w >= 1; --w) {
      char key[kKeyBytes];
      TAMR_U32 useLetterNum = 0;
      if (!key_Build(p, st.words, st.nWords, st.text, st.textLen, at, charLen, level, w, key, &useLetterNum))
        continue;
      const char *value = nullptr;
      uint8_t separator = '|';
      if (cache_Find(&st.cache, key, &value)) {
        if (value == nullptr) {
          hlp_Log(p, "NGRAM DICT LOOKUP \"%s\" FAILS (CACHED)", key);
          continue;
        }
        separator = (uint8_t)value[0];
        ++value;
        hlp_Log(p, "NGRAM FOUND \"%s\" in cache, cachedDictStr = \"%s\"", key, value);
      } else {
        char **values = nullptr;
        TAMR_U16 count = 0;
        const TAMR_ERROR e =
            p->pDctLkp->PartLookupUtf(p->hDctLkp, name, key, &values, &count, &separator, p->numParts);
        if (e != 0) return e;
        value = count != 0 && values != nullptr ? values[0] : nullptr;
        if (value != nullptr)
          hlp_Log(p, "NGRAM DICT LOOKUP \"%s\" SUCCEEDS \"%s\"", key, value);
        else
          hlp_Log(p, "NGRAM DICT LOOKUP \"%s\" FAILS", key);
        // An answer is cached only while the letter has at most four solutions; value_Solutions
        // gets a found value either way.
        if (st.sols.count <= 4) {
          // The separator is kept in front of the cached value.
          char head[1] = {(char)separator};
          TAMR_ERROR ce = 0;
          if (value == nullptr) {
            ce = cache_Store(p, &st.cache, key, nullptr, 0);
          } else {
            const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(value);
            // Separator, value and terminator: "12|a" takes 6 bytes, and the 5 without the
            // terminator are what cache_Store is told to copy.
            char *tmp = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)n + 2));
            if (tmp == nullptr) return posparser_loc_NoMemory(p);
            tmp[0] = head[0];
            tts_kx_cstdlib_memcpy(tmp + 1, value, (size_t)n + 1);
            ce = cache_Store(p, &st.cache, key, tmp, n + 1);
            tts_kx_heap_Free(hlp_Heap(p), tmp);
          }
          if (ce != 0) return ce;
        }
        if (value == nullptr) continue;
      }
      // A found key counts as success even if its fields add no solution; no further dictionary is
      // asked after this one.
      success = true;
      const TAMR_ERROR e = value_Solutions(p, &st.sols, value, separator, w - 1, st.text + at, charLen);
      if (e != 0) return e;
    }
    if (success) break;
  }
  return 0;
}

// The words must be in order of position: the search starts at `from` and stops at the first word
// that begins after `at`. Without a hit `from` comes back, so the caller's index stays where it
// was.
TAMR_U32 stage_WordAt(const Stage &st, TAMR_U32 at, TAMR_U32 from, bool *found) {
  *found = false;
  for (TAMR_U32 k = from; k < st.nWords; ++k) {
    if (at >= st.words[k].start && at < st.words[k].end) {
      *found = true;
      return k;
    }
    if (st.words[k].start > at) break;
  }
  return from;
}

// Stores the assembled spelling of a completed word.
TAMR_ERROR stage_Complete(Stage &st, PosParserWord &w, const char *spelling, TAMR_U32 length) {
  PosParser *p = st.p;
  const TAMR_U32 span = (TAMR_U32)(w.end - w.start);
  // No diacritic was added and no letter changed, so nothing is stored and ngramDia stays as it
  // was.
  if (length == span && tts_kx_cstdlib_memcmp(spelling, st.text + w.start, span) == 0) {
    hlp_Log(p, "--> NGRAM WORD SOLUTION \"%s\" (unchanged)", spelling);
    return 0;
  }
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(p), (size_t)length + 1));
  if (copy == nullptr) return posparser_loc_NoMemory(p);
  tts_kx_cstdlib_memcpy(copy, spelling, (size_t)length + 1);
  const TAMR_ERROR e = posparser_PostProcess(p, &copy);
  if (e != 0) {
    tts_kx_heap_Free(hlp_Heap(p), copy);
    return e;
  }
  tts_kx_heap_Free(hlp_Heap(p), w.ngramDia);
  w.ngramDia = copy;
  hlp_Log(p, "--> NGRAM WORD SOLUTION \"%s\"", copy);
  return 0;
}

// Walks the text once. k follows the current word, and assembled is the length of its spelling so
// far in *work. Finished and skipped words set assembled back to 0; otherwise the next word would
// begin with leftovers.
TAMR_ERROR stage_Run(Stage &st, char **work, TAMR_U32 *workCap) {
  PosParser *p = st.p;
  TAMR_U32 k = 0;
  TAMR_U32 assembled = 0;
  TAMR_ERROR e = 0;
  if ((e = tts_kx_posparserGrowStr(p, work, 1, workCap, 64)) != 0) return e;
  (*work)[0] = 0;
  for (TAMR_U32 at = 0; at < st.textLen;) {
    const TAMR_U32 charLen = hlp_CharLen(st.text, at, st.textLen);
    const char c = st.text[at];
    const Stored in = stored_At(p, at);
    stored_Log(p, in, at, c);
    bool found = false;
    k = stage_WordAt(st, at, k, &found);
    if (found) {
      PosParserWord &w = st.words[k];
      const bool entry = w.mwEnd != KX_POSPARSER_NO_ENTRY && w.start == at;
      if (entry || w.isDiacritized != 0 || w.phonMarker != 0 || w.dictDia != nullptr) {
        // For a dictionary entry over several words the jump goes behind its last word: an entry
        // from word 3 with mwEnd 5 continues with word 6.
        const TAMR_U32 last = entry && w.mwEnd < st.nWords ? w.mwEnd : k;
        hlp_Log(p, "NGRAM SKIPPING %d-%d as dict word exists, is vowelled, is phonetic or pre-diacritized",
                (int)w.start, (int)st.words[last].end);
        at = (TAMR_U32)st.words[last].end + 1;
        k = last + 1;
        assembled = 0;
        continue;
      }
      if (w.start == at) {
        const char *why = w.isDigit != 0 || w.isPunct != 0 ? "digit/punctuation class"
                          : w.isLatin != 0                 ? "latin"
                          : w.isSpell != 0                 ? "in spell mode"
                          : w.end - w.start >= 2 && tts_kx_cstdlib_memcmp(st.text + at, "\xC2\xA7", 2) == 0
                              ? "phonetic"
                              : nullptr;
        if (why != nullptr) {
          hlp_Log(p, "NGRAM SKIPPING %d-%d as %s", (int)w.start, (int)w.end, why);
          at = (TAMR_U32)w.end + 1;
          k = k + 1;
          assembled = 0;
          continue;
        }
      }
    }
    if (c == ' ') {
      hlp_Log(p, "NGRAM SKIPPING space");
      // When the space lies before word k, a new word is about to start. A space inside a word
      // leaves the assembled part alone and is not added to it.
      if (k < st.nWords && at < st.words[k].start) assembled = 0;
      ++at;
      continue;
    }
    hlp_Log(p, "NGRAM PROCESSING [%d] \"%c\"", (int)at, c);
    st.sols.count = 0;
    if (in.kind == kRewriteVowel) {
      const char letter = (char)in.letter;
      if ((e = sol_Add(p, &st.sols, &letter, 1, in.collected, in.collectedLen, kInputScore)) != 0) return e;
    } else if (in.kind == kVowel) {
      e = sol_Add(p, &st.sols, st.text + at, charLen, in.collected, in.collectedLen, kInputScore);
    } else {
      // The plain letter goes in with score 0, so that it remains as the choice when no dictionary
      // has an answer. For kRewrite the letter of the text gets kInputScore.
      e = sol_Add(p, &st.sols, st.text + at, charLen, nullptr, 0, in.kind == kRewrite ? kInputScore : 0);
    }
    if (e != 0) return e;
    if (st.sols.count != 0)
      hlp_Log(p, in.kind == kNone ? "(dia) ADD SOLUTION \"%s\"(%u)" : "(partial dia) ADD SOLUTION \"%s\"(%u)",
              st.sols.items[0].text, (unsigned)st.sols.items[0].score);
    // With kRewriteVowel both letter and diacritics were typed, so no lookup is made and the typed
    // solution is the sole one to choose from.
    if (in.kind != kRewriteVowel && (e = stage_Lookup(st, at, charLen)) != 0) return e;
    int chosen = -1;
    if ((e = sol_Choose(p, &st.sols, in, &chosen)) != 0) return e;
    if (chosen >= 0) {
      const Solution &s = st.sols.items[chosen];
      hlp_Log(p, "NGRAM SELECTED SOLUTION[%d] \"%s\" %d", chosen, s.text, (int)s.score);
      const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(s.text);
      if ((e = tts_kx_posparserGrowStr(p, work, assembled + n + 1, workCap, 64)) != 0) return e;
      tts_kx_cstdlib_memcpy(*work + assembled, s.text, (size_t)n + 1);
      assembled += n;
    }
    if (found && st.words[k].end == at + charLen) {
      (*work)[assembled] = 0;
      if ((e = stage_Complete(st, st.words[k], *work, assembled)) != 0) return e;
      ++k;
      assembled = 0;
    }
    at += charLen;
  }
  return 0;
}

}  // namespace

// Searches backwards from fromIndex to 0, so words needs fromIndex + 1 entries. *found is set to 1
// on a hit and left alone otherwise, so the caller has to clear it first. Without a hit the result
// is fromIndex, which only *found tells apart from a real match.
TAMR_U32 getWordDefIdxSpanningCurPos(const PosParserWord *words, TAMR_U32 position, TAMR_U32 fromIndex,
                                     TAMR_U32 *found) {
  if (words == nullptr) return fromIndex;
  for (TAMR_U32 k = fromIndex + 1; k-- > 0;) {
    if (position >= words[k].start && position < words[k].end) {
      if (found != nullptr) *found = 1;
      return k;
    }
  }
  return fromIndex;
}

// The character at position is replaced, not pushed aside: "abc" with "XY" at 1 gives "aXYc".
// destination must hold the result and its terminator, here 5 bytes. A position at or past the end
// copies source unchanged.
void insertString(const char *source, char *destination, const char *inserted, TAMR_U32 position) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(source);
  if (position >= n) {
    tts_kx_cstdlib_memmove(destination, source, (size_t)n + 1);
    return;
  }
  const TAMR_U32 m = (TAMR_U32)tts_kx_cstdlib_strlen(inserted);
  tts_kx_cstdlib_memmove(destination, source, position);
  // The tail, with its terminator, moves before the inserted text is written. When source and
  // destination are the same buffer, the other order could overwrite it.
  tts_kx_cstdlib_memmove(destination + position + m, source + position + 1, (size_t)n - position);
  tts_kx_cstdlib_memcpy(destination + position, inserted, m);
}

TAMR_ERROR posparser_doNGramProcessing(PosParser *p, char **work, TAMR_U32 *workCap, PosParserWord *words,
                                       TAMR_U32 nWords, const char *text) {
  if (p == nullptr || work == nullptr || workCap == nullptr || text == nullptr) return KX_POSPARSER_ERR_INVALID_ARG;
  // Without dictionaries there is nothing to do. A level of 0 for the first one switches the whole
  // stage off, even if later ones have a level.
  if (p->numDicts == 0 || p->ngramDicts == nullptr || p->ngramLevels == nullptr || p->ngramLevels[0] == 0) return 0;
  Stage st{p, words, nWords, text, (TAMR_U32)tts_kx_cstdlib_strlen(text), {}, {}};
  const TAMR_ERROR e = stage_Run(st, work, workCap);
  // Cache and solutions are released after success and failure alike; *work stays with the caller,
  // who also keeps its grown capacity.
  cache_Free(p, &st.cache);
  tts_kx_heap_Free(hlp_Heap(p), st.sols.items);
  return e;
}
