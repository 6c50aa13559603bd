// Sentence properties: the sentence feature catalogues of the document-class
// model (with the filter over the model's own feature list) and the word
// feature catalogue of the named-entity model.
#include "frontend/tagging/sprop.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/utf8.h"

namespace {

// One entry after another of a list whose items are separated by
// terminators; empty items are skipped.
struct ListWalk {
  const SpropStr *list;
  // Byte offset where the next search starts. For the bytes "ab", terminator, terminator, "cd" it
  // goes 0, 3, 4, 7: the item at 3 is empty and skipped, and 7 lies past the end.
  TAMR_U32 pos = 0;
  // The next item, or null at the end.
  const char *Next(TAMR_U32 *length) {
    // An absent list walks as an empty one, so callers pass model parameters on without testing
    // them.
    if (list == nullptr || list->data == nullptr) return nullptr;
    while (pos < list->byteLength) {
      const char *item = list->data + pos;
      // Bounded by byteLength as well as by the terminator, because the terminator of the last
      // item is not among the counted bytes.
      TAMR_U32 n = 0;
      while (pos + n < list->byteLength && item[n] != 0) ++n;
      pos += n + 1;
      if (n != 0) {
        *length = n;
        return item;
      }
    }
    return nullptr;
  }
};

bool hlp_Set(const SpropStr *s) { return s != nullptr && s->data != nullptr && s->byteLength != 0; }

// Whether `word` occurs in `text` as a whole word: after the start or a
// blank, before the end or a blank. With `next` it must be followed by one
// blank and `next` as a whole word.
bool hlp_WholeWord(const SpropStr *text, const char *word, TAMR_U32 n, const char *next = nullptr,
                   TAMR_U32 nextLength = 0) {
  // An empty word would match at every position, so it is refused.
  if (!hlp_Set(text) || n == 0) return false;
  const char *t = text->data;
  const TAMR_U32 len = text->byteLength;
  for (TAMR_U32 p = 0; (uint64_t)p + n <= len; ++p) {
    // A match has to start a word: in "the cat", "at" at offset 5 fails because a 'c' precedes it,
    // while "cat" at offset 4 passes.
    if ((p != 0 && t[p - 1] != ' ') || tts_kx_cstdlib_memcmp(t + p, word, n) != 0) continue;
    const TAMR_U32 end = p + n;
    if (next == nullptr) {
      if (end == len || t[end] == ' ') return true;
      continue;
    }
    if (end >= len || t[end] != ' ') continue;
    const TAMR_U32 q = end + 1;
    if ((uint64_t)q + nextLength <= len && tts_kx_cstdlib_memcmp(t + q, next, nextLength) == 0 &&
        (q + nextLength == len || t[q + nextLength] == ' '))
      return true;
  }
  return false;
}

// The arguments of one extraction run, handed to each row function. The normal form of `in` has to
// be made before the rows run, since they read it without checking.
struct Ctx {
  RsrcRecord *owner;
  SpropInput *in;
  const SpropStr *features, *keywords, *threshold, *numbers;
  SpropStrSet *out;
  // This one test switches three things together: which catalogue runs, whether hlp_Value filters,
  // and which list the keyword rows search.
  bool filtered() const { return hlp_Set(threshold); }
  const SpropStr *searched() const { return filtered() ? features : keywords; }
};

// A catalogue row. `tag` is the prefix written to the feature line, `key` the prefix the same
// feature bears in the model's list, and a null `name` ends the table.
struct Row {
  const char *name;
  const char *tag;
  TAMR_ERROR (*extract)(Ctx &, const Row &);
  const char *key;
};

// Appends tag + value, unless the filter is on and no entry of the
// model's feature list begins with key + value.
TAMR_ERROR hlp_Value(Ctx &c, const Row &r, const char *value, TAMR_U32 n) {
  // Tag and key differ, so the comparison is made on key + value: sentence length 3 is emitted as
  // "sl3" but looked up as "SENTLEN=3".
  if (c.filtered()) {
    const TAMR_U32 k = (TAMR_U32)tts_kx_cstdlib_strlen(r.key);
    ListWalk walk{c.features};
    TAMR_U32 length = 0;
    bool found = false;
    for (const char *entry; !found && (entry = walk.Next(&length)) != nullptr;)
      found = (uint64_t)length >= (uint64_t)k + n && tts_kx_cstdlib_memcmp(entry, r.key, k) == 0 &&
              tts_kx_cstdlib_memcmp(entry + k, value, n) == 0;
    // A value the model does not list is dropped and reported as success, so the catalogue walk
    // goes on.
    if (!found) return 0;
  }
  // Length 0 means "the whole text" to the set, so an empty value must go in as "" and not as a
  // pointer to text that continues.
  return tts_kx_sprop_str_set_add(c.owner, c.out, r.tag, n != 0 ? value : "", n != 0 ? n : 0);
}

TAMR_ERROR hlp_Digit(Ctx &c, const Row &r, TAMR_U32 digit) {
  const char v = (char)('0' + digit);
  return hlp_Value(c, r, &v, 1);
}

// The logarithm rounded down; 0 and 1 both give 0, and 22 gives 4 (22, 11, 5, 2, 1).
TAMR_U32 hlp_Log2(uint64_t x) {
  TAMR_U32 k = 0;
  while (x > 1) {
    x >>= 1;
    ++k;
  }
  return k;
}

// Counts blanks plus one, so the result is at least 1 even for an empty text and hlp_AvgWrdLen can
// divide by it.
TAMR_U32 hlp_Words(const SpropStr &s) {
  TAMR_U32 blanks = 0;
  for (TAMR_U32 i = 0; i < s.byteLength; ++i) blanks += s.data[i] == ' ' ? 1 : 0;
  return blanks + 1;
}

// Buckets the word count by powers of two: 12 words give "sl3", and 256 or more give "sl8".
TAMR_ERROR hlp_SenLen(Ctx &c, const Row &r) {
  const TAMR_U32 k = hlp_Log2(hlp_Words(c.in->normalized));
  return hlp_Digit(c, r, k < 8 ? k : 8);
}

// Characters per word, blanks included, scaled by 4 before the division to keep quarters. "hello
// world" has 11 characters and 2 words: 44 / 2 = 22, whose logarithm gives "wl4".
TAMR_ERROR hlp_AvgWrdLen(Ctx &c, const Row &r) {
  const uint64_t x = 4ull * c.in->normalized.charLength / hlp_Words(c.in->normalized);
  const TAMR_U32 k = x == 0 ? 0 : hlp_Log2(x);
  return hlp_Digit(c, r, k < 8 ? k : 8);
}

// Characters of the raw text, and those that are capitals / punctuation.
void hlp_Count(const SpropStr &t, TAMR_U32 *chars, TAMR_U32 *caps, TAMR_U32 *puncs) {
  *chars = *caps = *puncs = 0;
  for (TAMR_U32 p = 0; p < t.byteLength && t.data[p] != 0;) {
    const TAMR_U32 n = tts_kx_sprop_CharLen(t.data, p, t.byteLength);
    // Zero-filled, so the copied character is terminated for the lower-casing and the comparison
    // below.
    char ch[5] = {}, low[8] = {};
    tts_kx_cstdlib_memcpy(ch, t.data + p, n);
    // A character is a capital when lower-casing changes it; digits and letters without case come
    // out equal.
    if (tts_kx_utf8_ToLower(ch, 0, low) == 1 && tts_kx_cstdlib_strcmp(ch, low) != 0) ++*caps;
    if (tts_kx_sprop_IsClass(KX_CHARCLASS_PUNCTUATION, t.data, p, n)) ++*puncs;
    ++*chars;
    p += n;
  }
}

TAMR_ERROR hlp_Caps(Ctx &c, const Row &r) {
  TAMR_U32 chars = 0, caps = 0, puncs = 0;
  hlp_Count(c.in->text, &chars, &caps, &puncs);
  // Without characters there is nothing to divide by, and the share is reported as 0.
  if (chars == 0) return hlp_Digit(c, r, 0);
  // Tenths rounded down: 3 capitals among 20 characters give 30 / 20 = 1. A text all in capitals
  // would give 10 and is held at 9 to stay one digit.
  const uint64_t v = (uint64_t)caps * 10 / chars;
  return hlp_Digit(c, r, v < 9 ? (TAMR_U32)v : 9);
}

TAMR_ERROR hlp_Puncs(Ctx &c, const Row &r) {
  TAMR_U32 chars = 0, caps = 0, puncs = 0;
  hlp_Count(c.in->text, &chars, &caps, &puncs);
  if (chars == 0) return hlp_Digit(c, r, 0);
  return hlp_Digit(c, r, (TAMR_U32)((uint64_t)puncs * 10 / chars));  // 10 gives ':'
}

TAMR_ERROR hlp_FirstWord(Ctx &c, const Row &r) {
  const SpropStr &n = c.in->normalized;
  TAMR_U32 end = 0;
  // When the normal form starts with a blank, the whole text becomes the value. An empty one gives
  // an empty value, which leaves the bare tag when the filter is off.
  if (n.byteLength != 0 && n.data[0] != ' ')
    while (end < n.byteLength && n.data[end] != ' ') ++end;
  else
    end = n.byteLength;
  return hlp_Value(c, r, n.data != nullptr ? n.data : "", end);
}

TAMR_ERROR hlp_LastChar(Ctx &c, const Row &r) {
  const SpropStr &t = c.in->text;
  if (t.byteLength == 0) return 0;
  // Steps back from any byte to the start of its character. Continuation bytes have the form
  // 10xxxxxx, and a UTF-8 character has at most three of them.
  auto start = [&](TAMR_U32 p) {
    TAMR_U32 back = 0;
    while (p > 0 && back < 3 && ((unsigned char)t.data[p] & 0xC0) == 0x80) {
      --p;
      ++back;
    }
    return p;
  };
  TAMR_U32 p = start(t.byteLength - 1);
  while (p > 0 && tts_kx_sprop_IsClass(KX_CHARCLASS_BLANK, t.data, p, tts_kx_sprop_CharLen(t.data, p, t.byteLength))) p = start(p - 1);
  // Reaching offset 0 yields no feature, so a text of a single character has no "lc" entry in its
  // line.
  if (p == 0) return 0;
  return hlp_Value(c, r, t.data + p, tts_kx_sprop_CharLen(t.data, p, t.byteLength));
}

TAMR_ERROR hlp_SingleChars(Ctx &c, const Row &r) {
  const SpropStr &n = c.in->normalized;
  TAMR_U32 s = 0, blanks = 0, singles = 0;
  for (TAMR_U32 p = 0; p < n.byteLength; ++p) {
    if (n.data[p] != ' ') continue;
    ++blanks;
    // A word is single when its first character fills the whole span up to the blank, which also
    // holds for multi-byte letters. The last word is not counted, as no blank ends it.
    if (p > s && tts_kx_sprop_CharLen(n.data, s, n.byteLength) == p - s) ++singles;
    s = p + 1;
  }
  if (blanks == 0) return 0;
  // Singles cannot exceed blanks, so the digit is 0 or 1: "a b c" gives 2 / 2 = 1, "a bb c" gives
  // 1 / 2 = 0.
  return hlp_Digit(c, r, singles / blanks);
}

// A digit anywhere settles the answer and skips the list; otherwise one number word from the list
// is enough. Both outcomes are emitted, "nm1" and "nm0".
TAMR_ERROR hlp_Numeral(Ctx &c, const Row &r) {
  bool found = false;
  const SpropStr &n = c.in->normalized;
  for (TAMR_U32 p = 0; !found && p < n.byteLength; ++p) found = n.data[p] >= '0' && n.data[p] <= '9';
  ListWalk walk{c.numbers};
  TAMR_U32 length = 0;
  for (const char *entry; !found && (entry = walk.Next(&length)) != nullptr;)
    found = hlp_WholeWord(&n, entry, length);
  return hlp_Digit(c, r, found ? 1 : 0);
}

// Entries come from the model's own list, so they bypass hlp_Value and its filter. Features follow
// the order of the list, and an entry is added once however often its word occurs.
TAMR_ERROR hlp_Keywords(Ctx &c, const Row &r) {
  ListWalk walk{c.searched()};
  TAMR_U32 length = 0;
  TAMR_ERROR e = 0;
  for (const char *entry; e == 0 && (entry = walk.Next(&length)) != nullptr;)
    if (hlp_WholeWord(&c.in->normalized, entry, length))
      e = tts_kx_sprop_str_set_add(c.owner, c.out, r.tag, entry, length);
  return e;
}

TAMR_ERROR hlp_KeywordBigrams(Ctx &c, const Row &r) {
  return tts_kx_sprop_bigrams(c.owner, &c.in->normalized, c.searched(), r.tag, c.out);
}

// The order of rows is the order of features in the joined line.
constexpr Row _sprop_catalog[] = {
    {"sen_len", "sl", hlp_SenLen, "SENTLEN="},
    {"avg_wrd_len", "wl", hlp_AvgWrdLen, "WORDLEN="},
    {"freq10_caps", "cc", hlp_Caps, "CAPS="},
    {"freq10_puncs", "pc", hlp_Puncs, "PUNC="},
    {"first_wrd", "1w", hlp_FirstWord, "FIRSTWD="},
    {"last_char", "lc", hlp_LastChar, "LASTCH="},
    {"freq4_singlechars", "sc", hlp_SingleChars, "SINGLECH="},
    {"numeral", "nm", hlp_Numeral, "NUMERAL="},
    {"keywords", "kw", hlp_Keywords, ""},
    {"keywords_bigrams", "kw", hlp_KeywordBigrams, ""},
    {nullptr, nullptr, nullptr, nullptr},
};

// "lc" has to stay before "sc" and "kw": for models without a threshold tts_kx_sprop_dcme_label
// cuts the line right after the "lc" tag, which removes these later features.
constexpr Row _sprop_catalog_legacy[] = {
    {"sen_len", "sl", hlp_SenLen, "SENTLEN="},
    {"avg_wrd_len", "wl", hlp_AvgWrdLen, "WORDLEN="},
    {"freq10_caps", "cc", hlp_Caps, "CAPS="},
    {"freq10_puncs", "pc", hlp_Puncs, "PUNC="},
    {"first_wrd", "1w", hlp_FirstWord, "FIRSTWD="},
    {"last_char", "lc", hlp_LastChar, "LASTCH="},
    {"freq4_singlechars", "sc", hlp_SingleChars, "SINGLECH="},
    {"keywords", "kw", hlp_Keywords, ""},
    {nullptr, nullptr, nullptr, nullptr},
};

// The word text of a WORD marker: its current span relative to the last
// SYNC marker before it, cut to the text. The text filters before this
// component leave WORD markers without a current length; such a word runs
// to the next blank.
void hlp_WordText(const SpropInput *in, TAMR_U32 index, const char **text, TAMR_U32 *length) {
  const MarkerT *w = tts_kx_sprop_input_mrk(in, index);
  const MarkerT *sync = tts_kx_sprop_input_rfind_marker(in, MARKER_SYNC, w);
  const TAMR_U32 base = sync != nullptr ? sync->curPos : 0;
  const TAMR_U32 bytes = in->text.byteLength;
  // A word placed before its SYNC marker gets the offset `bytes`, which the next test turns into
  // an empty word instead of letting the subtraction wrap.
  const uint64_t off = w->curPos >= base ? (uint64_t)w->curPos - base : bytes;
  if (off >= bytes) {
    *text = "";
    *length = 0;
    return;
  }
  *text = in->text.data + off;
  // With SYNC at 100 and a word at 106 of length 5, the offset is 6; in a text of 9 bytes the
  // length is cut to 3.
  if (w->curLen != 0) {
    *length = off + w->curLen > bytes ? (TAMR_U32)(bytes - off) : w->curLen;
    return;
  }
  const char *t = in->text.data;
  TAMR_U32 end = (TAMR_U32)off;
  while (end < bytes) {
    const TAMR_U32 n = tts_kx_sprop_CharLen(t, end, bytes);
    if (tts_kx_sprop_IsClass(KX_CHARCLASS_BLANK, t, end, n)) break;
    end += n;
  }
  *length = end - (TAMR_U32)off;
}

TAMR_ERROR hlp_Token(RsrcRecord *owner, SpropStrSet *set, const char *text, TAMR_U32 length, bool lower) {
  TAMR_ERROR e = tts_kx_sprop_str_set_add(owner, set, nullptr, nullptr, 0);
  if (e != 0) return e;
  // Taken after the add, because adding an item may move the array.
  SpropStr *item = &set->items[set->count - 1];
  e = tts_kx_sprop_normalize(owner, text, length, lower, item);
  // A word that normalizes to nothing, such as pure punctuation, becomes "-", so that the joined
  // line still has a value in this column.
  if (e == 0 && item->byteLength == 0) e = tts_kx_sprop_str_copy(owner, item, "-", 1);
  return e;
}

}  // namespace

TAMR_ERROR tts_kx_sprop_bigrams(RsrcRecord *owner, const SpropStr *normalized, const SpropStr *list,
                                const char *prefix, SpropStrSet *out) {
  ListWalk walk{list};
  TAMR_U32 length = 0;
  TAMR_ERROR e = 0;
  for (const char *entry; e == 0 && (entry = walk.Next(&length)) != nullptr;) {
    // Split at the first underscore: "good_morning" gives parts of 4 and 7 bytes and is looked for
    // as "good morning". Entries without an underscore or with an empty half are passed over.
    const void *u = tts_kx_cstdlib_memchr(entry, '_', length);
    if (u == nullptr) continue;
    const TAMR_U32 first = (TAMR_U32)(static_cast<const char *>(u) - entry);
    if (first == 0 || first + 1 == length) continue;
    if (hlp_WholeWord(normalized, entry, first, entry + first + 1, length - first - 1))
      e = tts_kx_sprop_str_set_add(owner, out, prefix, entry, length);
  }
  return e;
}

TAMR_ERROR tts_kx_sprop_get_features(RsrcRecord *owner, SpropInput *in, const SpropStr *features,
                                     const SpropStr *keywords, const SpropStr *threshold, const SpropStr *numbers,
                                     SpropStrSet *out) {
  TAMR_ERROR e = 0;
  // An existing normal form is reused, so whoever changes the text has to clear `normalized` as
  // well.
  if (in->normalized.byteLength == 0) {
    e = tts_kx_sprop_normalize(owner, in->text.data, in->text.byteLength, true, &in->normalized);
    if (e != 0) return e;
    tts_kx_sprop_Trace(owner, 5, "sprop_get_features: normalized input = %s",
                       in->normalized.data != nullptr ? in->normalized.data : "");
  }
  Ctx c{owner, in, features, keywords, threshold, numbers, out};
  for (const Row *r = c.filtered() ? _sprop_catalog : _sprop_catalog_legacy; e == 0 && r->name != nullptr; ++r)
    e = r->extract(c, *r);
  return e;
}

TAMR_ERROR tts_kx_sprop_get_word_features(RsrcRecord *owner, SpropInput *in, SpropStrSet *sets, TAMR_U32 count) {
  TAMR_ERROR e = 0;
  if (in->normalized.byteLength == 0) e = tts_kx_sprop_str_copy(owner, &in->normalized, in->text.data, 0);
  TAMR_U32 word = 0;
  const TAMR_U32 n = tts_kx_sprop_input_mrk_cnt(in);
  // `word` counts WORD markers and `i` all markers; the sets are indexed by `word`, and the walk
  // stops once `count` sets are filled.
  for (TAMR_U32 i = 0; e == 0 && i < n && word < count; ++i) {
    if (tts_kx_sprop_input_mrk(in, i)->type != MARKER_WORD) continue;
    const char *text = nullptr;
    TAMR_U32 length = 0;
    hlp_WordText(in, i, &text, &length);
    SpropStrSet *set = &sets[word];
    tts_kx_sprop_str_set_clear(set);
    // The order of these four items is the column order of the observation line: for a first word
    // "Paris" it is "Paris", "paris", the token class, "1".
    e = hlp_Token(owner, set, text, length, false);
    if (e == 0) e = hlp_Token(owner, set, text, length, true);
    if (e == 0) e = tts_kx_sprop_str_set_add(owner, set, nullptr, tts_kx_sprop_token_class(text, length), 0);
    if (e == 0) e = tts_kx_sprop_str_set_add(owner, set, nullptr, word == 0 ? "1" : "0", 1);
    ++word;
  }
  return e;
}
