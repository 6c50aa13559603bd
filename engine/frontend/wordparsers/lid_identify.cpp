// Language identification of a text span: the split into runs of one
// script, the normalised copy of a run, and its scoring by word costs and
// character-trigram costs with the memory bias and the fuzzy fallback.
#include "frontend/wordparsers/lid.h"
#include "frontend/wordparsers/lid_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

namespace {

KxHeap *hlp_Heap(FeLidObject *o) { return o->rsrc != nullptr ? o->rsrc->pHeap : nullptr; }
KxLog *hlp_Log(FeLidObject *o) { return o->rsrc != nullptr ? o->rsrc->pLog : nullptr; }

// Separators: line feed, carriage return, escape, space, underscore.
bool hlp_IsSeparator(uint8_t b) { return b == 0x0A || b == 0x0D || b == 0x1B || b == 0x20 || b == '_'; }

// The 30 ASCII punctuation characters.
bool hlp_IsAsciiPunct(uint8_t b) {
  switch (b) {
    case '[': case ']': case '!': case '+': case '|': case '@': case '*': case '\\': case '.': case '(':
    case ')': case '?': case ',': case ';': case ':': case '<': case '>': case '{': case '}': case '"':
    case '#': case '`': case '=': case '$': case '%': case '&': case '^': case '/': case '\'': case '-':
      return true;
    default:
      return false;
  }
}

// The four high values are continuation bytes in UTF-8. tts_kx_lid_Normalize takes a multi-byte
// character whole, so in well-formed text its trailing bytes are not tested here.
bool hlp_IsPunct(uint8_t b) { return hlp_IsAsciiPunct(b) || b == 0xAB || b == 0xAE || b == 0xAF || b == 0xBB; }

// Bytes of the UTF-8 character whose lead byte is b (1 for a byte that
// cannot lead one).
TAMR_U32 hlp_CharLength(uint8_t b) {
  // Continuation bytes 0x80 to 0xBF and the values from 0xF8 up give 1, so malformed text is
  // walked byte by byte.
  if (b >= 0xF0 && b <= 0xF7) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC0) return 2;
  return 1;
}

// Clips the character to the end of the text, so a truncated sequence is not read past it. The
// result is at least 1 while pos < length, which the scanning loops rely on to make progress; pos
// must not be at or past the end.
TAMR_U32 hlp_Step(const char *s, TAMR_U32 pos, TAMR_U32 length) {
  const TAMR_U32 n = hlp_CharLength((uint8_t)s[pos]);
  return n <= length - pos ? n : length - pos;
}

// The code value of the character at pos, 0 above U+FFFF.
TAMR_U32 hlp_CodeValue(const char *s, TAMR_U32 pos, TAMR_U32 step) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(s) + pos;
  switch (step) {
    case 2:
      return ((TAMR_U32)(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      // For example E3 81 82 gives 0x3000 | 0x40 | 0x02 = 0x3042.
      return ((TAMR_U32)(p[0] & 0x0F) << 12) | ((TAMR_U32)(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    case 4:
      // hlp_Segment treats the value 0 as neutral, so a four-byte character neither opens nor
      // extends a segment.
      return 0;
    default:
      return p[0];
  }
}

// ---- normalisation ----

struct WordState {
  // upper starts true and is cleared by the first character that is not a capital; digits and
  // punctuation leave it alone. A word without letters therefore still counts as upper, which is
  // why hlp_CloseWord also looks at the length, hasDigit and hasOther.
  bool upper = true, hasDigit = false, hasOther = false, lastWasPunct = false;
  TAMR_U32 keptPunct = 0, start = 0, separatorsAfter = 0;
};

// Records the word that ends before outPos and starts the next one there. tts_kx_lid_Normalize
// calls it when the first byte after a run of separators arrives, so outPos already lies behind
// those separators, and once more at the end of the text.
void hlp_CloseWord(WordState *w, TAMR_U32 outPos, LidSegmentStats *stats) {
  if (stats->u16FlaggedCount < KX_LID_MAX_FLAGGED) {
    // The length is in output bytes, digits included, without the trailing separators and the kept
    // punctuation. For "nasa " with the next word at 5 it is 5 - 0 - 1 - 0 = 4, so a word written
    // NASA is flagged as short capitals.
    const int64_t letters = (int64_t)outPos - w->start - w->separatorsAfter - w->keptPunct;
    const bool shortCapitals = w->upper && letters >= 2 && letters <= 4;
    // "2024" qualifies because it has digits and nothing else, a lone "-" because it ends in kept
    // punctuation. "iPhone5" does not: it has lower-case letters as well as a digit.
    const bool numberOrPunct = (w->upper || !w->hasOther) && (w->hasDigit || w->lastWasPunct);
    if (shortCapitals || numberOrPunct) stats->au16Flagged[stats->u16FlaggedCount++] = (TAMR_U16)w->start;
  }
  if (stats->u16Words < 0xFFFF) ++stats->u16Words;
  if (!w->hasDigit && w->hasOther && stats->u16AlphaWords < 0xFFFF) ++stats->u16AlphaWords;
  *w = WordState{};
  // The offset is the one that nextWord later reports for the same word, and IsFlatDistribution
  // compares the two for equality.
  w->start = outPos;
}

// Whether the punctuation byte at i survives normalisation.
bool hlp_KeepPunct(const uint8_t *in, TAMR_U32 i, TAMR_U32 n) {
  const uint8_t c = in[i];
  const bool last = i + 1 == n;
  const bool nextSep = !last && hlp_IsSeparator(in[i + 1]);
  const bool pairBeforeSep = i + 2 < n && hlp_IsSeparator(in[i + 2]) && hlp_IsAsciiPunct(in[i + 1]);
  const bool pairAtEnd = i + 2 == n && hlp_IsAsciiPunct(in[i + 1]) && !hlp_IsAsciiPunct(c);
  const bool tokenStart = i == 0 || hlp_IsSeparator(in[i - 1]);
  if (tokenStart) return last || nextSep || pairAtEnd || pairBeforeSep;
  return !(last || nextSep || pairBeforeSep || pairAtEnd);
}

// ---- dictionary costs ----

struct ScoreContext {
  FeLidObject *o;
  TAMR_S16 source;
  const char *trigramDict;
  const char *wordDict;
  // Position l here, in the cost arrays and in a dictionary cost list means the same language. The
  // array may therefore be sorted only after the totals have been copied into it.
  LidScore *scores;
  TAMR_U32 count;
  TAMR_U32 *wordCosts;     // count entries each
  TAMR_U32 *trigramCosts;
  TAMR_U32 *totals;
  char *padded;            // room for the longest word plus four
};

// One cost per language from a cost list; empty or missing fields are 0.
void hlp_ParseCosts(const char *value, uint8_t separator, TAMR_U32 *costs, TAMR_U32 count) {
  // Clearing first covers a list with fewer fields than languages. With a comma as separator and
  // three languages, "120,,45" gives 120, 0, 45 and "120" gives 120, 0, 0; fields past count are
  // ignored.
  for (TAMR_U32 l = 0; l < count; ++l) costs[l] = 0;
  TAMR_U32 l = 0;
  uint64_t v = 0;
  for (const char *p = value;; ++p) {
    const uint8_t b = (uint8_t)*p;
    if (b == '\0' || b == separator) {
      if (l < count) costs[l] = v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (TAMR_U32)v;
      ++l;
      v = 0;
      if (b == '\0' || l >= count) break;
    } else if (b >= '0' && b <= '9') {
      v = v * 10 + (b - '0');
      // Pinning v just above the 32-bit range keeps the next multiplication by ten within 64 bits
      // however long the number is; the field is then stored as 0xFFFFFFFF.
      if (v > 0xFFFFFFFFu) v = 0x100000000ull;
    }
  }
}

void hlp_TraceCosts(ScoreContext *c, const char *title, const char *word, const TAMR_U32 *costs) {
  KxLog *log = hlp_Log(c->o);
  // Tested before the loop because calcTScore calls this for each trigram, and the table costs one
  // log line per language.
  if (!tts_kx_log_Accepts(log, KX_LID_TRACE_LEVEL) || tts_kx_log_GetLogLevel(log) < KX_LID_TRACE_LEVEL) return;
  if (word != nullptr) {
    tts_kx_log_OutText(log, &tts_kx_modInfoFeLid, KX_LID_TRACE_LEVEL, 0, "%s %s", title, word);
  } else {
    tts_kx_log_OutText(log, &tts_kx_modInfoFeLid, KX_LID_TRACE_LEVEL, 0, "%s", title);
  }
  for (TAMR_U32 l = 0; l < c->count; ++l) {
    // Without a cost array the costs come from the scores themselves, which is how the sorted
    // result is printed. They are cast back because s32Cost carries an unsigned sum.
    tts_kx_log_OutText(log, &tts_kx_modInfoFeLid, KX_LID_TRACE_LEVEL, 0, "%s: %7lu", c->scores[l].pCode,
                       (unsigned long)(costs != nullptr ? costs[l] : (TAMR_U32)c->scores[l].s32Cost));
  }
}

// Fills wordCosts for one word and counts it in *found when the dictionary has an entry. A cost of
// 0 tells the callers that the language has no word cost, so that they use its trigram cost
// instead.
TAMR_ERROR calcWScore(ScoreContext *c, const char *word, TAMR_U16 *found) {
  const char *value = nullptr;
  uint8_t separator = 0;
  const TAMR_ERROR e = lid_loc_PartLookup(c->o, c->source, c->wordDict, word, &value, &separator);
  if (e != 0) return e;
  if (value != nullptr) {
    if (*found < 0xFFFF) ++*found;
    hlp_ParseCosts(value, separator, c->wordCosts, c->count);
  } else {
    for (TAMR_U32 l = 0; l < c->count; ++l) c->wordCosts[l] = 0;
  }
  return 0;
}

// Sums trigram costs over the word padded with two underscores on each side, so that its beginning
// and end form trigrams of their own. "cat" becomes "__cat__" and yields "__c", "_ca", "cat",
// "at_" and "t__". The window moves by characters, not bytes, and the sums restart at 0 for each
// word.
TAMR_ERROR calcTScore(ScoreContext *c, const char *word, TAMR_U32 wordLength) {
  for (TAMR_U32 l = 0; l < c->count; ++l) c->trigramCosts[l] = 0;
  char *padded = c->padded;
  padded[0] = padded[1] = '_';
  tts_kx_cstdlib_memcpy(padded + 2, word, wordLength);
  padded[wordLength + 2] = padded[wordLength + 3] = '_';
  padded[wordLength + 4] = '\0';
  const TAMR_U32 n = wordLength + 4;
  const TAMR_U32 unknown = c->o->u32UnknownTrigramCost;
  for (TAMR_U32 p = 0; p + 2 < n; p += hlp_Step(padded, p, n)) {
    TAMR_U32 end = p;
    for (int k = 0; k < 3 && end < n; ++k) end += hlp_Step(padded, end, n);
    // Three characters of at most four bytes and the terminator need 13 bytes.
    char key[16];
    lid_loc_CopyCut(key, sizeof key, padded + p, end - p);
    const char *value = nullptr;
    uint8_t separator = 0;
    const TAMR_ERROR e = lid_loc_Lookup(c->o, c->source, c->trigramDict, key, &value, &separator);
    if (e != 0) return e;
    if (value != nullptr) {
      hlp_ParseCosts(value, separator, c->totals + c->count, c->count);  // scratch after the totals
    }
    for (TAMR_U32 l = 0; l < c->count; ++l) {
      const TAMR_U32 cost = value != nullptr ? c->totals[c->count + l] : 0;
      // A missing trigram, or a 0 for one language in a trigram that is present, is charged the
      // unknown cost. Adding 0 instead would favour the language that lacks the entry, because the
      // lowest sum wins.
      c->trigramCosts[l] += cost != 0 ? cost : unknown;
    }
    hlp_TraceCosts(c, "calcTScore TSCORES ACCUMULATED", word, c->trigramCosts);
  }
  return 0;
}

// A word that is scored as flat: e-mail addresses, URLs and flagged words.
bool IsFlatDistribution(const char *word, TAMR_U32 offset, const LidSegmentStats *stats, FeLidObject *o) {
  const char *at = tts_kx_cstdlib_strstr(word, "@");
  bool flat = (at != nullptr && tts_kx_cstdlib_strstr(at + 1, ".") != nullptr) ||
              tts_kx_cstdlib_strstr(word, "http") != nullptr || tts_kx_cstdlib_strstr(word, "ftp") != nullptr;
  // offset is the word's start in the normalised text, so the flags stay usable only as long as
  // nothing shifts that text.
  for (TAMR_U32 i = 0; !flat && i < stats->u16FlaggedCount; ++i) flat = stats->au16Flagged[i] == offset;
  if (flat) {
    tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoFeLid, KX_LID_TRACE_LEVEL, 0,
                       "Acronym or digit or punctuation or url or e-mail address: %s => flat distribution with "
                       "very small bias toward main language or memory",
                       word);
  }
  return flat;
}

bool hlp_IsWordEnd(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\0'; }

// The next word of text at or after *pos: its offset and length; false at the end.
bool nextWord(const char *text, TAMR_U32 length, TAMR_U32 *pos, TAMR_U32 *start, TAMR_U32 *wordLength) {
  // The word is not terminated here. Callers put a NUL at text[start + wordLength], which for the
  // last word is the text's own terminator, so the buffer must be writable up to and including
  // text[length].
  TAMR_U32 p = *pos;
  while (p < length && hlp_IsWordEnd(text[p])) ++p;
  if (p >= length) return false;
  TAMR_U32 e = p;
  while (e < length && !hlp_IsWordEnd(text[e])) ++e;
  *start = p;
  *wordLength = e - p;
  *pos = e;
  return true;
}

// Costs are compared as unsigned, so a sum of 0x80000000 ranks behind 1 instead of before it. A
// plain subtraction could wrap and give the wrong sign.
int compareScore(const void *a, const void *b) {
  const TAMR_U32 x = (TAMR_U32) static_cast<const LidScore *>(a)->s32Cost;
  const TAMR_U32 y = (TAMR_U32) static_cast<const LidScore *>(b)->s32Cost;
  return x < y ? -1 : (x > y ? 1 : 0);
}

void hlp_FuzzyFallback(FeLidObject *o, ScoreContext *c) {
  const LidSetSettings *s = o->u32UseCommonSet != 0 ? &o->commonSettings : &o->ownSettings;
  if (s->u32Fuzzy == 0 || c->count < 2) return;
  LidScore *first = &c->scores[0], *second = &c->scores[1];
  // Requires sorted scores, so that the difference cannot wrap below 0. With a threshold of 500
  // and totals of 10000 and 10300, the runner-up moves to the front if it is the fallback
  // language. A fallback language in third place is not considered, and a threshold of 0 never
  // swaps.
  const TAMR_U32 difference = (TAMR_U32)second->s32Cost - (TAMR_U32)first->s32Cost;
  if (difference >= s->u32FuzzyThreshold || tts_kx_cstdlib_strcmp(second->pCode, s->szFuzzyFallback) != 0) return;
  tts_kx_log_OutText(hlp_Log(o), &tts_kx_modInfoFeLid, KX_LID_TRACE_LEVEL, 0,
                     "fuzzy fallback from %s to %s: %7lu -> %7lu", first->pCode, second->pCode,
                     (unsigned long)(TAMR_U32)first->s32Cost, (unsigned long)(TAMR_U32)second->s32Cost);
  // The costs move with their codes, so after a swap the first entry can be dearer than the second
  // and the list is no longer ascending.
  const LidScore swap = *first;
  *first = *second;
  *second = swap;
}

// Compares two letters only, so "en" and "enx" belong together. An empty code on either side
// matches nothing, and its second byte is not read.
bool hlp_SameGroup(const char *a, const char *b) { return a[0] == b[0] && a[0] != '\0' && a[1] == b[1]; }

// Work memory of one scoring: the normalised copy, the padded word and
// four cost arrays. Freed by its destructor.
class ScoreWork {
 public:
  ScoreWork(FeLidObject *o, TAMR_U32 length, TAMR_U32 count) : o_(o) {
    // Four output bytes per input byte cover the worst case of lower-casing, where a shorter
    // character may be rewritten with up to four bytes; one more holds the terminator.
    const uint64_t text = (uint64_t)length * 4 + 1;
    const uint64_t padded = text + 4;
    const uint64_t costs = (uint64_t)count * 5 * sizeof(TAMR_U32);
    const uint64_t bytes = costs + text + padded;
    // The sizes are summed in 64 bits so that a long span is refused here rather than wrapping to
    // a small block. For length 10 and three languages the sum is 60 + 41 + 45 = 146 bytes.
    // Refusal and a failed allocation both show as Ok() being false.
    if (bytes > 0xFFFFFFFFu) return;
    block_ = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), (size_t)bytes));
    if (block_ == nullptr) return;
    // The cost arrays come first because they need the block's alignment; the two text areas
    // behind them can start at any byte.
    costs_ = reinterpret_cast<TAMR_U32 *>(block_);
    text_ = block_ + costs;
    padded_ = text_ + text;
  }
  ~ScoreWork() {
    if (block_ != nullptr) tts_kx_heap_Free(hlp_Heap(o_), block_);
  }
  ScoreWork(const ScoreWork &) = delete;
  ScoreWork &operator=(const ScoreWork &) = delete;
  bool Ok() const { return block_ != nullptr; }
  char *Text() const { return text_; }
  // Call it only when Ok() holds, and with the same count that was given to the constructor,
  // because the arrays are cut from the block by c->count.
  void Fill(ScoreContext *c) const {
    c->wordCosts = costs_;
    c->trigramCosts = costs_ + c->count;
    c->totals = costs_ + 2 * c->count;  // then the scratch list of calcTScore
    c->padded = padded_;
  }

 private:
  FeLidObject *o_;
  char *block_ = nullptr;
  TAMR_U32 *costs_ = nullptr;
  char *text_ = nullptr;
  char *padded_ = nullptr;
};

// Splits every word that the word dictionary does not know at its ASCII
// punctuation (flagged and address-like words only with `flatTest` off).
TAMR_ERROR hlp_SplitUnknownWords(ScoreContext *c, char *text, TAMR_U32 length, const LidSegmentStats *stats,
                                 bool partLookup, bool flatTest) {
  TAMR_U32 pos = 0, start = 0, n = 0;
  // The scan resumes behind the whole word, so pieces made here are not looked up again in this
  // pass. The caller's next walk over the text sees them as separate words.
  while (nextWord(text, length, &pos, &start, &n)) {
    char *word = text + start;
    const char saved = word[n];
    // The lookup needs a terminated string, so the byte behind the word is overwritten for the
    // moment; the error path puts it back too.
    word[n] = '\0';
    const char *value = nullptr;
    uint8_t separator = 0;
    const TAMR_ERROR e = partLookup ? lid_loc_PartLookup(c->o, c->source, c->wordDict, word, &value, &separator)
                                    : lid_loc_Lookup(c->o, c->source, c->wordDict, word, &value, &separator);
    if (e != 0) {
      word[n] = saved;
      return e;
    }
    if (value == nullptr && !(flatTest && IsFlatDistribution(word, start, stats, c->o))) {
      for (TAMR_U32 i = 0; i < n; ++i) {
        // An unknown "e-mail" turns into "e mail". Overwriting in place keeps the length and all
        // word offsets, which the flagged offsets in stats depend on.
        if (hlp_IsAsciiPunct((uint8_t)word[i])) word[i] = ' ';
      }
    }
    if (saved != '\0') word[n] = ' ';
  }
  return 0;
}

// Scores one segment: normalise, split unknown words, add up one cost per language and word, apply
// the memory bias, then sort and try the fuzzy fallback. The order matters: the bias works on
// totals that are still in language order, and the fallback needs them sorted.
TAMR_ERROR doLidString(FeLidObject *o, ScoreContext *c, const char *segment, TAMR_U32 length,
                       LidSegmentStats *stats) {
  *stats = LidSegmentStats{};
  ScoreWork work(o, length, c->count);
  if (!work.Ok()) return lid_loc_NoMemory(o);
  work.Fill(c);
  char *text = work.Text();
  const TAMR_U32 n = tts_kx_lid_Normalize(segment, length, text, stats);
  for (TAMR_U32 l = 0; l < c->count; ++l) c->totals[l] = 0;

  TAMR_ERROR e = hlp_SplitUnknownWords(c, text, n, stats, true, true);
  if (e != 0) return e;

  // The language that flat words lean toward: the bias language in memory mode, else the voice's
  // own, else an empty string that matches no code.
  const char *reference = o->u32MemoryBias != 0 ? o->szBiasLanguage : (o->pLangcode != nullptr ? o->pLangcode : "");
  TAMR_U32 pos = 0, start = 0, wordLength = 0;
  while (nextWord(text, n, &pos, &start, &wordLength)) {
    char *word = text + start;
    const char saved = word[wordLength];
    word[wordLength] = '\0';
    e = calcWScore(c, word, &stats->u16WordsFound);
    if (e == 0) {
      hlp_TraceCosts(c, "doLidString WSCORE THIS WORD", word, c->wordCosts);
      bool someZero = false, someNonzero = false;
      for (TAMR_U32 l = 0; l < c->count; ++l) (c->wordCosts[l] == 0 ? someZero : someNonzero) = true;
      // Trigrams are needed only where a language has no word cost. A word known for at least one
      // language gets real trigram costs for the others even if it looks flat; with costs {0, 350}
      // the first language adds its trigram sum and the second adds 350.
      if (someZero) {
        if (someNonzero || !IsFlatDistribution(word, start, stats, o)) {
          e = calcTScore(c, word, wordLength);
        } else {
          for (TAMR_U32 l = 0; l < c->count; ++l) {
            // Equal costs apart from the reference group let acronyms, numbers and addresses
            // decide only when the other words leave the languages nearly level.
            c->trigramCosts[l] = hlp_SameGroup(c->scores[l].pCode, reference) ? 10 : 100;
          }
        }
        if (e == 0) hlp_TraceCosts(c, "doLidString TSCORE THIS WORD", word, c->trigramCosts);
      }
      if (e == 0) {
        for (TAMR_U32 l = 0; l < c->count; ++l) {
          // When no word cost is 0, trigramCosts was not filled for this word, but then it is not
          // read either.
          c->totals[l] += c->wordCosts[l] != 0 ? c->wordCosts[l] : c->trigramCosts[l];
        }
        hlp_TraceCosts(c, "doLidString COMBINED ALL WORDS UNTIL THIS WORD NOT BIASED", word, c->totals);
      }
    }
    word[wordLength] = saved;
    if (e != 0) return e;
  }
  hlp_TraceCosts(c, "doLidString ALL WORDS COMBINED NOT BIASED, NOT SORTED", nullptr, c->totals);
  stats->u16FoundPercent =
      stats->u16Words != 0 ? (TAMR_U16)((TAMR_U32)stats->u16WordsFound * 100 / stats->u16Words) : 0;

  if (o->u32MemoryBias != 0) {
    for (TAMR_U32 l = 0; l < c->count; ++l) {
      if (!hlp_SameGroup(c->scores[l].pCode, o->szBiasLanguage)) continue;
      // A total of 0 puts the bias language at the front of the ranking, unless another total is 0
      // as well. This happens when the segment has no alphabetic word, when the dictionary knew
      // none of its words, or when u32UnknownMemory asks for it.
      if (stats->u16AlphaWords == 0 || stats->u16WordsFound == 0 || o->u32UnknownMemory != 0) {
        c->totals[l] = 0;
      } else {
        const uint64_t lowered = (uint64_t)stats->u16AlphaWords * o->u32BiasValue;
        // The reduction grows with the number of alphabetic words but stops at 1. With three such
        // words and a bias value of 1000, a total of 5000 drops to 2000 and one of 2500 to 1. The
        // 64-bit product keeps the comparison exact.
        c->totals[l] = lowered + 1 > c->totals[l] ? 1 : (TAMR_U32)(c->totals[l] - lowered);
      }
      // The bias goes to the first language of the group in the list; further members keep their
      // totals.
      break;
    }
  }
  for (TAMR_U32 l = 0; l < c->count; ++l) c->scores[l].s32Cost = (TAMR_S32)c->totals[l];
  tts_kx_zmit_qsort(c->scores, c->count, sizeof(LidScore), compareScore);
  hlp_FuzzyFallback(o, c);
  hlp_TraceCosts(c, "doLidString ALL WORDS COMBINED BIASED AND/OR FUZZY CORRECTED, SORTED", "Result", nullptr);
  return 0;
}

const LidModel *hlp_ActiveSet(FeLidObject *o) { return o->u32UseCommonSet != 0 ? &o->commonSet : &o->ownSet; }

// A free segment record (with its score array) at the end of the table. The
// count is 16 bits: past 65530 segments the call is refused.
TAMR_ERROR hlp_AddSegment(FeLidObject *o, CoLangSegment **segment) {
  if (o->u16SegmentCount == o->u16SegmentCapacity) {
    const TAMR_U32 capacity = (TAMR_U32)o->u16SegmentCapacity + KX_LID_TABLE_STEP;
    // Capacity grows in steps of ten, so 65530 is the last size that fits the 16-bit field.
    if (capacity > 0xFFFF) return KX_LID_ERR_OUT_OF_RANGE;
    void *grown = tts_kx_heap_Realloc(hlp_Heap(o), o->pSegments, capacity * sizeof(CoLangSegment));
    if (grown == nullptr) return lid_loc_NoMemory(o);
    o->pSegments = static_cast<CoLangSegment *>(grown);
    // A null pScores marks a record whose score array has not been allocated yet, so new records
    // have to be cleared.
    for (TAMR_U32 i = o->u16SegmentCapacity; i < capacity; ++i) o->pSegments[i] = CoLangSegment{};
    o->u16SegmentCapacity = (TAMR_U16)capacity;
  }
  CoLangSegment *s = &o->pSegments[o->u16SegmentCount];
  // tts_kx_lid_Identify resets the count but leaves the records, so a score array from an earlier
  // call is reused. It is sized for the larger language table and thus fits whichever set is
  // active.
  if (s->pScores == nullptr) {
    const TAMR_U32 room = o->ownSet.u16LanguageCount > o->commonSet.u16LanguageCount ? o->ownSet.u16LanguageCount
                                                                                       : o->commonSet.u16LanguageCount;
    s->pScores = static_cast<LidScore *>(tts_kx_heap_Calloc(hlp_Heap(o), room != 0 ? room : 1, sizeof(LidScore)));
    if (s->pScores == nullptr) return lid_loc_NoMemory(o);
  }
  // Counted only once the score array exists, so a failed allocation leaves no segment without
  // one.
  ++o->u16SegmentCount;
  s->u32Start = s->u32End = 0;
  s->s16Script = -1;
  s->u16LanguageCount = 0;
  s->stats = LidSegmentStats{};
  *segment = s;
  return 0;
}

TAMR_ERROR hlp_Segment(FeLidObject *o, const LidModel *set, const char *span, TAMR_U32 length) {
  TAMR_S32 current = -1;     // script of the open segment
  CoLangSegment *open = nullptr;
  int64_t lastBlank = -1, lastScript = -1;
  TAMR_U32 lastScriptEnd = 0;
  for (TAMR_U32 pos = 0; pos < length;) {
    const TAMR_U32 step = hlp_Step(span, pos, length);
    const TAMR_U32 c = hlp_CodeValue(span, pos, step);
    bool neutral = false;
    if (c <= 0xFE) {
      if (c == 0x09 || c == 0x20) lastBlank = pos;
      // Up to U+00FE only the ASCII letters decide a script. Digits, punctuation and accented
      // Latin-1 letters stay with the text around them instead of starting a segment.
      neutral = !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    }
    if (!neutral) {
      const LidScriptRange *range = nullptr;
      // If ranges overlap, the first one in table order wins.
      for (TAMR_U32 r = 0; r < set->u16RangeCount && range == nullptr; ++r) {
        if (set->pRanges[r].u32First <= c && c < set->pRanges[r].u32LastPlusOne) range = &set->pRanges[r];
      }
      if (range != nullptr && range->s16Script >= 0) {
        if (range->s16Script != current) {
          // Must come before hlp_AddSegment, which may move the table and leave this pointer
          // dangling. The segment ends behind its last script character, not at the start of the
          // new one.
          if (open != nullptr) open->u32End = lastScriptEnd;
          TAMR_U32 start = pos;
          if (lastScript < 0) {
            start = 0;
          } else if (lastBlank >= lastScript) {
            // Neutral characters after the last blank go to the new segment. In "ab (X", with X in
            // another script, the old segment ends at 2 and the new one starts at 3, taking the
            // bracket along; the blank belongs to neither. Without such a blank the new segment
            // starts at X itself.
            start = (TAMR_U32)lastBlank + 1;
          }
          const TAMR_ERROR e = hlp_AddSegment(o, &open);
          if (e != 0) return e;
          open->u32Start = start;
          open->s16Script = range->s16Script;
          current = range->s16Script;
        }
        lastScript = pos;
        lastScriptEnd = pos + step;
      }
    }
    pos += step;
  }
  if (open != nullptr) open->u32End = lastScriptEnd;
  // Neutral text at both ends of the span is given to the outer segments. A span without any
  // script character has no segment, and tts_kx_lid_Identify then succeeds with a count of 0.
  if (o->u16SegmentCount != 0) {
    o->pSegments[0].u32Start = 0;
    o->pSegments[o->u16SegmentCount - 1].u32End = length;
  }
  return 0;
}

TAMR_U16 hlp_MaxLanguages(FeLidObject *o) {
  return o->ownSet.u16LanguageCount > o->commonSet.u16LanguageCount ? o->ownSet.u16LanguageCount
                                                                    : o->commonSet.u16LanguageCount;
}

}  // namespace

// Copies the text in lower case, turns separators into spaces and drops punctuation at word edges.
// "(NASA 2024)" becomes "nasa 2024" with two words, one of them alphabetic, and flagged offsets 0
// and 5. Capitals are judged here because the copy no longer shows them.
TAMR_U32 tts_kx_lid_Normalize(const char *text, TAMR_U32 length, char *out, LidSegmentStats *stats) {
  const uint8_t *in = reinterpret_cast<const uint8_t *>(text);
  WordState w;
  TAMR_U32 o = 0;
  bool inRun = false;
  for (TAMR_U32 i = 0; i < length;) {
    const uint8_t b = in[i];
    if (hlp_IsSeparator(b)) {
      // Each separator yields its own space; runs are not collapsed, and separatorsAfter counts
      // them so that hlp_CloseWord can take them off the word's length.
      out[o++] = ' ';
      if (!inRun) w.separatorsAfter = 0;
      ++w.separatorsAfter;
      inRun = true;
      ++i;
      continue;
    }
    if (inRun) {
      hlp_CloseWord(&w, o, stats);
      inRun = false;
    }
    if (hlp_IsPunct(b)) {
      if (hlp_KeepPunct(in, i, length)) {
        out[o++] = (char)b;
        ++w.keptPunct;
        w.lastWasPunct = true;
      }
      ++i;
      continue;
    }
    if (b >= '0' && b <= '9') {
      w.hasDigit = true;
    } else {
      w.hasOther = true;
    }
    const TAMR_U32 step = hlp_CharLength(b);
    // Single bytes and a character cut off by the end of the text are handled as one byte, so
    // nothing beyond length is read.
    if (step == 1 || step > length - i) {
      const uint8_t lower = (uint8_t)tts_kx_zmit_tolower(b);
      if (w.upper && !(b >= '0' && b <= '9')) w.upper = lower != b;
      out[o++] = (char)lower;
      ++i;
    } else {
      // The character alone, so that the lower-casing reads nothing past it.
      char one[5] = {};
      tts_kx_cstdlib_memcpy(one, text + i, step);
      char lower[8] = {};
      const int capital = tts_kx_utf8_ToLower(one, 0, lower);
      if (w.upper) w.upper = capital != 0;
      TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(lower);
      const char *written = lower;
      if (n == 0 || n > 4) {  // not lower-cased: kept as it is
        written = one;
        n = step;
      }
      tts_kx_cstdlib_memcpy(out + o, written, n);
      o += n;
      i += step;
    }
    w.lastWasPunct = false;
  }
  if (!inRun) w.separatorsAfter = 0;
  hlp_CloseWord(&w, o, stats);
  out[o] = '\0';
  return o;
}

TAMR_ERROR tts_kx_lid_Identify(FeLidObject *o, const char *span, TAMR_U32 length) {
  const LidModel *set = hlp_ActiveSet(o);
  // Only the count is reset; the records and their score arrays stay allocated for reuse.
  o->u16SegmentCount = 0;
  TAMR_ERROR e = 0;
  if (set->u16ScriptCount == 0) {
    CoLangSegment *s = nullptr;
    if ((e = hlp_AddSegment(o, &s)) != 0) return e;
    s->u32Start = 0;
    s->u32End = length;
    s->s16Script = -1;
  } else if ((e = hlp_Segment(o, set, span, length)) != 0) {
    return e;
  }
  for (TAMR_U32 i = 0; i < o->u16SegmentCount; ++i) {
    CoLangSegment *s = &o->pSegments[i];
    ScoreContext c{};
    c.o = o;
    c.source = set->s16Source;
    c.scores = s->pScores;
    const LidScript *script = s->s16Script >= 0 ? &set->pScripts[s->s16Script] : nullptr;
    c.trigramDict = script != nullptr ? script->szTrigramDict : o->szTrigramDict;
    c.wordDict = script != nullptr ? script->szWordDict : o->szWordDict;
    c.count = script != nullptr ? script->u16LanguageCount : set->u16LanguageCount;
    // The score arrays have room for the larger language table; a script
    // that lists more languages competes with its first ones.
    if (c.count > hlp_MaxLanguages(o)) c.count = hlp_MaxLanguages(o);
    for (TAMR_U32 l = 0; l < c.count; ++l) {
      // Codes are written afresh for each call because the previous sort left a reused array in
      // ranked order.
      s->pScores[l] = LidScore{script != nullptr ? script->pLanguages[l] : set->pLanguages[l].szCode, 0};
    }
    s->u16LanguageCount = (TAMR_U16)c.count;
    s->stats = LidSegmentStats{};
    // With fewer than two languages there is nothing to rank: no dictionary is read, the cost
    // stays 0 and the statistics stay empty.
    if (c.count < 2) continue;
    if ((e = doLidString(o, &c, span + s->u32Start, s->u32End - s->u32Start, &s->stats)) != 0) return e;
  }
  return 0;
}

// Unlike doLidString, this uses the dictionaries without a script, computes trigram costs for each
// word, gives flagged words no special treatment and applies no memory bias. The fuzzy fallback
// still runs.
TAMR_ERROR tts_kx_lid_IdentifyMonolingual(FeLidObject *o, const char *span, TAMR_U32 length) {
  const LidModel *set = hlp_ActiveSet(o);
  ScoreContext c{};
  c.o = o;
  c.source = set->s16Source;
  c.trigramDict = o->szTrigramDict;
  c.wordDict = o->szWordDict;
  c.scores = o->pScores;
  c.count = set->u16LanguageCount < o->u16ScoreCount ? set->u16LanguageCount : o->u16ScoreCount;
  for (TAMR_U32 l = 0; l < c.count; ++l) c.scores[l] = LidScore{set->pLanguages[l].szCode, 0};
  // Cleared up front and filled only at the end, so a failing call leaves zeros rather than the
  // figures of an earlier span.
  o->spanStats = LidSpanStats{};
  ScoreWork work(o, length, c.count);
  if (!work.Ok()) return lid_loc_NoMemory(o);
  work.Fill(&c);
  LidSegmentStats stats{};
  char *text = work.Text();
  const TAMR_U32 n = tts_kx_lid_Normalize(span, length, text, &stats);
  for (TAMR_U32 l = 0; l < c.count; ++l) c.totals[l] = 0;
  // Whole-word lookup and no flat test: addresses and numbers that the dictionary lacks are split
  // at their punctuation as well.
  TAMR_ERROR e = hlp_SplitUnknownWords(&c, text, n, &stats, false, false);
  if (e != 0) return e;
  TAMR_U32 pos = 0, start = 0, wordLength = 0;
  while (nextWord(text, n, &pos, &start, &wordLength)) {
    char *word = text + start;
    const char saved = word[wordLength];
    word[wordLength] = '\0';
    e = calcTScore(&c, word, wordLength);
    if (e == 0) {
      hlp_TraceCosts(&c, "lid_IdentifyOldMonolingual TSCORE", word, c.trigramCosts);
      e = calcWScore(&c, word, &stats.u16WordsFound);
    }
    if (e == 0) {
      hlp_TraceCosts(&c, "lid_IdentifyOldMonolingual WSCORE", word, c.wordCosts);
      for (TAMR_U32 l = 0; l < c.count; ++l) c.totals[l] += c.wordCosts[l] != 0 ? c.wordCosts[l] : c.trigramCosts[l];
      hlp_TraceCosts(&c, "lid_IdentifyOldMonolingual COMBINED", word, c.totals);
    }
    word[wordLength] = saved;
    if (e != 0) return e;
  }
  stats.u16FoundPercent = stats.u16Words != 0 ? (TAMR_U16)((TAMR_U32)stats.u16WordsFound * 100 / stats.u16Words) : 0;
  o->spanStats = LidSpanStats{stats.u16Words, stats.u16AlphaWords, stats.u16WordsFound, stats.u16FoundPercent};
  for (TAMR_U32 l = 0; l < c.count; ++l) c.scores[l].s32Cost = (TAMR_S32)c.totals[l];
  tts_kx_zmit_qsort(c.scores, c.count, sizeof(LidScore), compareScore);
  hlp_FuzzyFallback(o, &c);
  return 0;
}
