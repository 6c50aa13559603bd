// Feature values of the statistical POS labellers: the catalogue of
// extractors over the sentence record, the feature vector that holds one
// value per model feature, the value array of the IGTree classifier, the
// CRF observation line and the IGTree feature trace.
#include "frontend/tagging/statpos.h"
#include "platform/brkcalls.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/utf8.h"

namespace {

// Turns a word into text values, one per feature name a model asks for.
// tts_kx_statpos_get_features finds the name in _statpos_feature_set_catalog, lets the row's
// extractor write to the sentence's shared featureBuf, and passes the text to
// tts_kx_statpos_fv_add, which copies it into the slot of the same index. The CRF path then joins
// the slots into one line, while the IGTree path copies them into a plain string array. "=" stands
// for no value, so callers clear the vector between words. featureBuf must be allocated beforehand
// and holds only the latest value.
const RuleFileModule *const kMod = &tts_kx_ruleFileFePos;

constexpr TAMR_U32 kOut = STATPOS_FEATURE_BUF_SIZE;

// Byte length of the UTF-8 character at s: a lead byte of 0xC3 gives 2, a stray continuation byte
// 1. A character cut short by the terminator counts only the bytes present, so a walk cannot step
// over the end. At the terminator itself the answer is 1, so callers must test for the end before
// they advance.
TAMR_U32 hlp_CharLen(const char *s) {
  const uint8_t lead = (uint8_t)*s;
  TAMR_U32 n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  for (TAMR_U32 k = 1; k < n; ++k)
    if (s[k] == 0) return k;
  return n;
}

TAMR_U32 hlp_Chars(const char *s) {
  TAMR_U32 n = 0;
  for (; *s != 0; s += hlp_CharLen(s)) ++n;
  return n;
}

// Byte offset of character `index` (the length for the end).
size_t hlp_CharOffset(const char *s, TAMR_U32 index) {
  size_t at = 0;
  for (TAMR_U32 i = 0; i < index && s[at] != 0; ++i) at += hlp_CharLen(s + at);
  return at;
}

// Text too long for the buffer is cut to kOut - 1 bytes. Empty text becomes "=", so a written
// value always fills its column in the blank-separated observation line.
void hlp_PutN(char *out, const char *s, size_t n) {
  if (n >= kOut) n = kOut - 1;
  tts_kx_cstdlib_memcpy(out, s, n);
  out[n] = 0;
  if (n == 0) tts_kx_auxil_strlcpy(out, "=", kOut);
}
// Null gives "=" as well, which lets extractors pass nullptr for a word outside the sentence.
void hlp_Put(char *out, const char *s) { hlp_PutN(out, s, s != nullptr ? tts_kx_cstdlib_strlen(s) : 0); }
void hlp_Flag(char *out, bool on) { hlp_Put(out, on ? "1" : "0"); }

// The index is signed because extractors add negative offsets: word 0 with offset -2 gives null,
// not a wrapped index.
const StatPosWord *hlp_At(const StatPosSentence *s, TAMR_S32 w) {
  return w >= 0 && w < (TAMR_S32)s->numWords ? &s->words[w] : nullptr;
}
const char *hlp_Text(const StatPosWord *w) {
  const char *t = w->columns[STATPOS_DEF_ORT];
  return t != nullptr ? t : "";
}
const char *hlp_Canon(const StatPosWord *w) { return w->canon != nullptr ? w->canon : hlp_Text(w); }

bool hlp_Capital(const char *ch) {
  const TAMR_U16 u = tts_kx_utf8_GetWCharFromUtf8(ch, 0, hlp_CharLen(ch));
  return u != 0 && (wchar_IsBasicLatinCapitalLetter(u) || wchar_IsLatinOneSupplementCapitalLetter(u) ||
                    wchar_IsLatinExtendedACapitalLetter(u) || wchar_IsGreekCapitalLetter(u) ||
                    wchar_IsCyrillicCapitalLetter(u));
}

// The last character of s, "" for an empty text.
const char *hlp_LastChar(const char *s) {
  const char *last = s;
  for (const char *p = s; *p != 0; p += hlp_CharLen(p)) last = p;
  return last;
}

// ---- extractors ----

void ext_Pos(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t d, char *out) {
  // The place just before the sentence reads as "SB", others outside it as "=": word 0 has PREVPOS
  // "SB" and PREVPOSPOS "=", word 1 has PREVPOSPOS "SB". Within the sentence the value is whatever
  // tag is stored at that moment, so the order of labelling matters.
  if (w + d == -1) return hlp_Put(out, "SB");
  const StatPosWord *x = hlp_At(s, w + d);
  hlp_Put(out, x != nullptr ? x->predictedPOS : nullptr);
}
void ext_Tags(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t d, char *out) {
  const StatPosWord *x = hlp_At(s, w + d);
  hlp_Put(out, x != nullptr ? x->potentialTags : nullptr);
}
void ext_Lex(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t d, char *out) {
  const StatPosWord *x = hlp_At(s, w + d);
  hlp_Put(out, x != nullptr ? hlp_Text(x) : nullptr);
}
void ext_Canon(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t d, char *out) {
  const StatPosWord *x = hlp_At(s, w + d);
  hlp_Put(out, x != nullptr ? hlp_Canon(x) : nullptr);
}
void ext_Tok(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  hlp_Put(out, x != nullptr ? x->columns[STATPOS_DEF_TOKT] : nullptr);
}
// At least 3 bytes are needed so that something precedes the ending: "it's" gives 1, a bare "'s"
// gives 0.
void ext_Apos(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  const char *t = x != nullptr ? hlp_Text(x) : "";
  const size_t n = tts_kx_cstdlib_strlen(t);
  hlp_Flag(out, n >= 3 && t[n - 2] == '\'' && t[n - 1] == 's');
}
void ext_Len(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t d, char *out) {
  const StatPosWord *x = hlp_At(s, w + d);
  if (x == nullptr) return hlp_Put(out, nullptr);
  TAMR_U32 n = hlp_Chars(hlp_Text(x));
  char digits[12];
  int k = 0;
  // Digits come out lowest first and are copied back in reverse: 12 fills digits with '2', '1',
  // then out with "12". The do loop gives a length of 0 its one digit.
  do {
    digits[k++] = (char)('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = 0; i < k; ++i) out[i] = digits[k - 1 - i];
  out[k] = 0;
}
// Prefix (first) or suffix of n characters of the canonical text, only
// when the text is longer.
void hlp_Affix(const StatPosSentence *s, TAMR_S32 w, int8_t n, bool first, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  const char *t = x != nullptr ? hlp_Canon(x) : "";
  const TAMR_U32 chars = hlp_Chars(t);
  // A text of exactly n characters is refused too: with n = 3 "cat" gives "=", while "cats" gives
  // the prefix "cat" or the suffix "ats". This also keeps chars - n from wrapping below.
  if (n <= 0 || chars <= (TAMR_U32)n) return hlp_Put(out, nullptr);
  if (first) return hlp_PutN(out, t, hlp_CharOffset(t, (TAMR_U32)n));
  hlp_Put(out, t + hlp_CharOffset(t, chars - (TAMR_U32)n));
}
void ext_Prefix(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t n, char *out) {
  hlp_Affix(s, w, n, true, out);
}
void ext_Suffix(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t n, char *out) {
  hlp_Affix(s, w, n, false, out);
}
// At least 2 characters are needed, so a punctuation mark that is a word by itself gives 0.
void hlp_LastIn(const StatPosSentence *s, TAMR_S32 w, const char *set, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  const char *t = x != nullptr ? hlp_Text(x) : "";
  const char *last = hlp_LastChar(t);
  hlp_Flag(out, hlp_Chars(t) >= 2 && tts_kx__statpos_char_check(set, last, hlp_CharLen(last)) != 0);
}
void ext_Punct(const StatPosSentence *s, const StatPosRules *r, TAMR_S32 w, int8_t, char *out) {
  hlp_LastIn(s, w, r->punctChar, out);
}
void ext_TermPunct(const StatPosSentence *s, const StatPosRules *r, TAMR_S32 w, int8_t, char *out) {
  hlp_LastIn(s, w, r->termPunctChar, out);
}
// Unlike in hlp_Hyphens the hyphen may also be the first character, but a lone hyphen gives 0.
void ext_Hyphen(const StatPosSentence *s, const StatPosRules *r, TAMR_S32 w, int8_t, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  const char *t = x != nullptr ? hlp_Text(x) : "";
  bool found = false;
  for (const char *p = t; *p != 0 && !found; p += hlp_CharLen(p))
    found = tts_kx__statpos_char_check(r->hyphenChar, p, hlp_CharLen(p)) != 0;
  hlp_Flag(out, found && hlp_Chars(t) >= 2);
}
// One character that is no capital is enough to fail: "USA" gives 1, "A4" gives 0. Empty text has
// to start as false, since the loop would find nothing against it.
void ext_AllUpper(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  const char *t = x != nullptr ? hlp_Text(x) : "";
  bool all = *t != 0;
  for (const char *p = t; *p != 0 && all; p += hlp_CharLen(p)) all = hlp_Capital(p);
  hlp_Flag(out, all);
}
// The first word of the sentence gives 0 whatever its case, because w > 0 is required.
void ext_LeadingCap(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  hlp_Flag(out, x != nullptr && w > 0 && *hlp_Text(x) != 0 && hlp_Capital(hlp_Text(x)));
}
void ext_SingleChar(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  hlp_Flag(out, x != nullptr && hlp_Chars(hlp_Text(x)) == 1);
}
void ext_Digit(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  const char *t = x != nullptr ? hlp_Text(x) : "";
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(t);
  bool found = false;
  for (TAMR_U32 p = 0; p < n && !found; p += hlp_CharLen(t + p))
    found = tts_kx_utf8_BelongsToSet(KX_CHARCLASS_DIGIT, t, p, n) != 0;
  hlp_Flag(out, found);
}
// Byte offsets of the first and the last hyphen character after the first
// character of the canonical text; false when there is none.
bool hlp_Hyphens(const StatPosRules *r, const char *t, size_t *first, size_t *last) {
  // *first becomes the offset of the first hyphen, *last the offset just behind the last one:
  // "a-b-c" gives 1 and 4. The scan starts at the second character, so "-b" gives false, and then
  // neither output is written.
  bool found = false;
  if (*t == 0) return false;
  for (const char *p = t + hlp_CharLen(t); *p != 0; p += hlp_CharLen(p)) {
    if (tts_kx__statpos_char_check(r->hyphenChar, p, hlp_CharLen(p)) == 0) continue;
    if (!found) *first = (size_t)(p - t);
    *last = (size_t)(p - t) + hlp_CharLen(p);
    found = true;
  }
  return found;
}
void ext_FirstOfHyphen(const StatPosSentence *s, const StatPosRules *r, TAMR_S32 w, int8_t, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  const char *t = x != nullptr ? hlp_Canon(x) : "";
  size_t first = 0, last = 0;
  if (!hlp_Hyphens(r, t, &first, &last)) return hlp_Put(out, nullptr);
  hlp_PutN(out, t, first < 16 ? first : 16);
}
// Takes what follows the last hyphen, cut to its first 16 bytes: "well-known" has last = 5 and
// gives "known". A text ending in a hyphen leaves nothing, which hlp_PutN turns into "=".
void ext_LastOfHyphen(const StatPosSentence *s, const StatPosRules *r, TAMR_S32 w, int8_t, char *out) {
  const StatPosWord *x = hlp_At(s, w);
  const char *t = x != nullptr ? hlp_Canon(x) : "";
  size_t first = 0, last = 0;
  if (!hlp_Hyphens(r, t, &first, &last)) return hlp_Put(out, nullptr);
  const size_t n = tts_kx_cstdlib_strlen(t + last);
  hlp_PutN(out, t + last, n < 16 ? n : 16);
}
// The character n places before (n < 0) or after (n > 0) the current word,
// counted through the neighbouring words.
void ext_Char(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t n, char *out) {
  if (hlp_At(s, w) == nullptr || n == 0) return hlp_Put(out, nullptr);
  // `left` counts the characters still to go. With n = 2 and the next words "a" and "bc", "a" uses
  // up one and index 0 of "bc" gives "b". With n = -1 the previous word "cat" gives index 3 - 1 =
  // 2, "t". No blank is counted between words, and empty words are passed over.
  TAMR_S32 left = n < 0 ? -n : n;
  for (TAMR_S32 k = n < 0 ? w - 1 : w + 1; hlp_At(s, k) != nullptr; k += n < 0 ? -1 : 1) {
    const char *t = hlp_Text(&s->words[k]);
    const TAMR_S32 chars = (TAMR_S32)hlp_Chars(t);
    if (left > chars) {
      left -= chars;
      continue;
    }
    const char *c = t + hlp_CharOffset(t, (TAMR_U32)(n < 0 ? chars - left : left - 1));
    return hlp_PutN(out, c, hlp_CharLen(c));
  }
  hlp_Put(out, nullptr);
}
// First (first) or last `n` characters of the text at an offset, when it
// is longer than n.
void hlp_Edge(const StatPosSentence *s, TAMR_S32 w, TAMR_U32 n, bool first, char *out) {
  // Same length rule as hlp_Affix, but on the text column instead of the canonical text. The
  // wrappers fix n themselves because the catalogue's single argument is needed for the word
  // offset, which w already includes.
  const StatPosWord *x = hlp_At(s, w);
  const char *t = x != nullptr ? hlp_Text(x) : "";
  const TAMR_U32 chars = hlp_Chars(t);
  if (chars <= n) return hlp_Put(out, nullptr);
  if (first) return hlp_PutN(out, t, hlp_CharOffset(t, n));
  hlp_Put(out, t + hlp_CharOffset(t, chars - n));
}
void ext_First1(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t d, char *out) {
  hlp_Edge(s, w + d, 1, true, out);
}
void ext_First2(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t d, char *out) {
  hlp_Edge(s, w + d, 2, true, out);
}
void ext_Last1(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t d, char *out) {
  hlp_Edge(s, w + d, 1, false, out);
}
void ext_Last2(const StatPosSentence *s, const StatPosRules *, TAMR_S32 w, int8_t d, char *out) {
  hlp_Edge(s, w + d, 2, false, out);
}

// The slot owns its buffer, which grows when needed and does not shrink. The new buffer is
// obtained before the old one is freed, so after a failed allocation the slot still has its former
// value.
TAMR_ERROR hlp_SetSlot(RsrcRecord *owner, StatPosFeatureSlot *slot, const char *value) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(value);
  if (n + 1 > slot->valueCapacity) {
    char *grown = static_cast<char *>(tts_kx_heap_Alloc(owner->pHeap, n + 1));
    if (grown == nullptr) return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
    tts_kx_heap_Free(owner->pHeap, slot->value);
    slot->value = grown;
    slot->valueCapacity = n + 1;
  }
  tts_kx_cstdlib_memcpy(slot->value, value, n + 1);
  return 0;
}

// Whether `value` is one of the blank-separated words of `list`.
bool hlp_InList(const char *list, const char *value) {
  // Length and bytes must both agree, so "NN" is found in "NNP NN" only at the second word. An
  // empty value is never found.
  const size_t n = tts_kx_cstdlib_strlen(value);
  for (const char *p = list; *p != 0;) {
    while (*p == ' ') ++p;
    const char *end = p;
    while (*end != 0 && *end != ' ') ++end;
    if (end > p && (size_t)(end - p) == n && tts_kx_cstdlib_memcmp(p, value, n) == 0) return true;
    p = end;
  }
  return false;
}

}  // namespace

// Names are compared in full with those in the model data, so their spelling, HYPEN included, must
// stay. The number is a word offset, a character count or a character distance, depending on the
// extractor, and some ignore it. Mind the letters: s1 to s4 take the start of the word and p1 to
// p4 its end, whereas PREVp1 takes the start and PREVs1 the end. The null name ends the search.
const StatPosFeatureRow _statpos_feature_set_catalog[] = {
    {"PREVPOS", ext_Pos, -1},
    {"PREVPOSPOS", ext_Pos, -2},
    {"THIS_WORD_POSSIBLE_TAGS", ext_Tags, 0},
    {"NEXT_WORD_POSSIBLE_TAGS", ext_Tags, 1},
    {"LEXMINUS2", ext_Lex, -2},
    {"LEXMINUS1", ext_Lex, -1},
    {"WORD", ext_Lex, 0},
    {"LEXPLUS1", ext_Lex, 1},
    {"LEXPLUS2", ext_Lex, 2},
    {"CANONMINUS2", ext_Canon, -2},
    {"CANONMINUS1", ext_Canon, -1},
    {"CANONICALWORD", ext_Canon, 0},
    {"CANONPLUS1", ext_Canon, 1},
    {"CANONPLUS2", ext_Canon, 2},
    {"TOK", ext_Tok, 0},
    {"ENDSINAPOSS", ext_Apos, 0},
    {"WORDLENMINUS2", ext_Len, -2},
    {"WORDLENMINUS1", ext_Len, -1},
    {"WORDLEN", ext_Len, 0},
    {"WORDLENPLUS1", ext_Len, 1},
    {"WORDLENPLUS2", ext_Len, 2},
    {"s1", ext_Prefix, 1},
    {"s2", ext_Prefix, 2},
    {"s3", ext_Prefix, 3},
    {"s4", ext_Prefix, 4},
    {"p1", ext_Suffix, 1},
    {"p2", ext_Suffix, 2},
    {"p3", ext_Suffix, 3},
    {"p4", ext_Suffix, 4},
    {"FOLLOWEDBYPUNCT", ext_Punct, 0},
    {"FOLLOWEDBYTERMPUNCT", ext_TermPunct, 0},
    {"HASHYPHEN", ext_Hyphen, 0},
    {"ALLUPPER", ext_AllUpper, 0},
    {"LEADINGCAP", ext_LeadingCap, 0},
    {"SINGLECHAR", ext_SingleChar, 0},
    {"CONTAINSDIGIT", ext_Digit, 0},
    {"FIRSTOFHYPENWORD", ext_FirstOfHyphen, 1},
    {"LASTOFHYPENWORD", ext_LastOfHyphen, -1},
    {"CHARMINUS2", ext_Char, -2},
    {"CHARMINUS1", ext_Char, -1},
    {"CHARPLUS1", ext_Char, 1},
    {"CHARPLUS2", ext_Char, 2},
    {"PREVPREVp1", ext_First1, -2},
    {"PREVp1", ext_First1, -1},
    {"NEXTp1", ext_First1, 1},
    {"NEXTNEXTp1", ext_First1, 2},
    {"PREVPREVp2", ext_First2, -2},
    {"PREVp2", ext_First2, -1},
    {"NEXTp2", ext_First2, 1},
    {"NEXTNEXTp2", ext_First2, 2},
    {"PREVPREVs1", ext_Last1, -2},
    {"PREVs1", ext_Last1, -1},
    {"NEXTs1", ext_Last1, 1},
    {"NEXTNEXTs1", ext_Last1, 2},
    {"PREVPREVs2", ext_Last2, -2},
    {"PREVs2", ext_Last2, -1},
    {"NEXTs2", ext_Last2, 1},
    {"NEXTNEXTs2", ext_Last2, 2},
    {nullptr, nullptr, 0},
};

// Compares whole characters, so bytes cannot match across two neighbours in the set. A null set
// contains nothing, so rules without such a set give 0.
TAMR_U32 tts_kx__statpos_char_check(const char *set, const char *ch, TAMR_U32 len) {
  if (set == nullptr || len == 0) return 0;
  for (const char *p = set; *p != 0; p += hlp_CharLen(p))
    if (hlp_CharLen(p) == len && tts_kx_cstdlib_memcmp(p, ch, len) == 0) return 1;
  return 0;
}

// Overwrites *vector without freeing it, so it must own nothing on entry. Zero slots is a success
// with no array.
TAMR_ERROR tts_kx_statpos_fv_new(RsrcRecord *owner, TAMR_U32 numSlots, StatPosFeatureVector *vector) {
  *vector = StatPosFeatureVector{};
  if (numSlots == 0) return 0;
  vector->slots = tts_kx_heap_New<StatPosFeatureSlot>(owner->pHeap, numSlots);
  if (vector->slots == nullptr) return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
  // Set before the loop because dealloc walks slotCapacity entries: after a failure at index 3 it
  // has slots 0 to 2 to free and meets the rest unfilled. This counts on fresh slots having null
  // values.
  vector->slotCapacity = numSlots;
  for (TAMR_U32 i = 0; i < numSlots; ++i) {
    vector->slots[i].value = static_cast<char *>(tts_kx_heap_Alloc(owner->pHeap, STATPOS_FEATURE_VALUE_SIZE));
    if (vector->slots[i].value == nullptr) {
      tts_kx_statpos_fv_dealloc(owner, vector);
      return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
    }
    vector->slots[i].valueCapacity = STATPOS_FEATURE_VALUE_SIZE;
    tts_kx_auxil_strlcpy(vector->slots[i].value, "=", STATPOS_FEATURE_VALUE_SIZE);
    vector->numSlots = i + 1;
  }
  return 0;
}

void tts_kx_statpos_fv_dealloc(RsrcRecord *owner, StatPosFeatureVector *vector) {
  if (vector->slots != nullptr)
    for (TAMR_U32 i = 0; i < vector->slotCapacity; ++i) tts_kx_heap_Free(owner->pHeap, vector->slots[i].value);
  tts_kx_heap_Free(owner->pHeap, vector->slots);
  *vector = StatPosFeatureVector{};
}

// Size 2 is "=" with its terminator. Buffers that have grown are kept for the next word.
void tts_kx_statpos_fv_clear(StatPosFeatureVector *vector) {
  for (TAMR_U32 i = 0; i < vector->numSlots; ++i) tts_kx_auxil_strlcpy(vector->slots[i].value, "=", 2);
}

TAMR_ERROR tts_kx_statpos_fv_add(RsrcRecord *owner, StatPosFeatureVector *vector, TAMR_U32 slot, const char *value,
                                 const char *featureName, const IgtreeModel *model) {
  if (slot >= vector->numSlots) return kMod->errInvalidArg;
  if (model != nullptr && featureName != nullptr) {
    const size_t n = tts_kx_cstdlib_strlen(featureName);
    // A parameter whose key begins with the feature name lists the values let through: with "NN
    // VB" the value "JJ" becomes "=". The first such key decides, and without one the value passes
    // unchanged. The CRF path gives no model and skips this.
    for (TAMR_U32 i = 0; i < model->paramCount; ++i) {
      const IgtreeParam &p = model->params[i];
      if (p.key == nullptr || tts_kx_cstdlib_strncmp(p.key, featureName, n) != 0) continue;
      if (p.value == nullptr || !hlp_InList(p.value, value)) value = "=";
      break;
    }
  }
  return hlp_SetSlot(owner, &vector->slots[slot], value);
}

TAMR_ERROR tts_kx_statpos_get_features(RsrcRecord *owner, StatPosSentence *sent, const StatPosRules *rules,
                                       TAMR_U16 word, const char *const *names, uint8_t numNames,
                                       StatPosFeatureVector *vector, const IgtreeModel *model) {
  if (sent->featureBuf == nullptr) return kMod->errInvalidArg;
  // A null name or one absent from the catalogue leaves its slot as it was, and so do slots past
  // numNames. Without a clear beforehand they would still show the previous word.
  for (TAMR_U32 i = 0; i < numNames && i < vector->numSlots; ++i) {
    if (names[i] == nullptr) continue;
    for (const StatPosFeatureRow *row = _statpos_feature_set_catalog; row->name != nullptr; ++row) {
      if (tts_kx_cstdlib_strcmp(row->name, names[i]) != 0) continue;
      sent->featureBuf[0] = 0;
      row->extract(sent, rules, word, row->arg, sent->featureBuf);
      const TAMR_ERROR e = tts_kx_statpos_fv_add(owner, vector, i, sent->featureBuf, names[i], model);
      if (e != 0) return e;
      break;
    }
  }
  return 0;
}

// The array records no capacities, unlike the feature vector. On failure the clean-up runs over
// the full count, so it counts on entries not reached yet being null.
TAMR_ERROR tts_kx_initFeatureVector(RsrcRecord *owner, char ***values, TAMR_U32 count) {
  *values = nullptr;
  if (count == 0) return 0;
  *values = tts_kx_heap_New<char *>(owner->pHeap, count);
  if (*values == nullptr) return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
  for (TAMR_U32 i = 0; i < count; ++i) {
    (*values)[i] = static_cast<char *>(tts_kx_heap_Alloc(owner->pHeap, STATPOS_FEATURE_VALUE_SIZE));
    if ((*values)[i] == nullptr) {
      tts_kx_freeFeatureVector(owner, values, count);
      return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
    }
    tts_kx_auxil_strlcpy((*values)[i], "=", 2);
  }
  return 0;
}

void tts_kx_clearFeatureVector(char **values, TAMR_U32 count) {
  for (TAMR_U32 i = 0; values != nullptr && i < count; ++i) tts_kx_auxil_strlcpy(values[i], "=", 2);
}

void tts_kx_freeFeatureVector(RsrcRecord *owner, char ***values, TAMR_U32 count) {
  if (*values == nullptr) return;
  for (TAMR_U32 i = 0; i < count; ++i) tts_kx_heap_Free(owner->pHeap, (*values)[i]);
  tts_kx_heap_Free(owner->pHeap, *values);
  *values = nullptr;
}

TAMR_ERROR tts_kx_statpos_get_features_for_igtree(RsrcRecord *owner, const StatPosFeatureVector *vector,
                                                  char **values, TAMR_U32 count) {
  for (TAMR_U32 i = 0; i < count && i < vector->numSlots; ++i) {
    const size_t n = tts_kx_cstdlib_strlen(vector->slots[i].value);
    // An entry holds 65 bytes unless a longer value grew it before; a value
    // of 65 bytes or more always gets an entry of its own size.
    if (n >= STATPOS_FEATURE_VALUE_SIZE) {
      // Allocating first means a failure leaves the old entry in place for
      // tts_kx_freeFeatureVector.
      char *grown = static_cast<char *>(tts_kx_heap_Alloc(owner->pHeap, n + 1));
      if (grown == nullptr) return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
      tts_kx_heap_Free(owner->pHeap, values[i]);
      values[i] = grown;
    }
    tts_kx_cstdlib_memcpy(values[i], vector->slots[i].value, n + 1);
  }
  return 0;
}

TAMR_ERROR tts_kx__crfpos_concat_strings(RsrcRecord *owner, const StatPosFeatureVector *vector, char **line) {
  // Counts one blank per value plus the terminator: "NN" and "=" reserve 6 bytes for "NN =", which
  // uses 5. With no slots the 1 byte holds an empty string. The caller has to free the line.
  size_t total = 1;
  for (TAMR_U32 i = 0; i < vector->numSlots; ++i) total += tts_kx_cstdlib_strlen(vector->slots[i].value) + 1;
  *line = static_cast<char *>(tts_kx_heap_Alloc(owner->pHeap, total));
  if (*line == nullptr) return tts_kx_rulefile_NoMemory(kMod, owner->pLog);
  size_t at = 0;
  for (TAMR_U32 i = 0; i < vector->numSlots; ++i) {
    if (i > 0) (*line)[at++] = ' ';
    const size_t n = tts_kx_cstdlib_strlen(vector->slots[i].value);
    tts_kx_cstdlib_memcpy(*line + at, vector->slots[i].value, n);
    at += n;
  }
  (*line)[at] = 0;
  return 0;
}

// Reads predictedPOS and the vector as they stand, so it has to run after the tag is stored and
// before the vector is cleared. No error is returned: if the line cannot be built, only the trace
// is lost.
void tts_kx_statpos_dumpFeatureVectorAndResult(RsrcRecord *owner, StatPosSentence *sent,
                                               const StatPosRules *rules, TAMR_U16 word, const char *treeName, const StatPosFeatureVector *vector) {
  if (sent->bDetailTrace == 0 || word >= sent->numWords) return;
  const StatPosWord &w = sent->words[word];
  const char *pred = w.predictedPOS != nullptr ? w.predictedPOS : "";
  const char *ref = w.columns[STATPOS_DEF_POS];
  char *line = nullptr;
  TAMR_U16 cap = 0;
  auto add = [&](const char *text) { return tts_kx_statPOS_add2Str(owner, &line, &cap, text); };
  TAMR_ERROR e = add(treeName);
  if (e == 0) e = add(" ");
  if (e == 0) e = add(hlp_Text(&w));
  if (e == 0) e = add(" ");
  for (TAMR_U32 i = 0; e == 0 && i < vector->numSlots; ++i) {
    e = add(vector->slots[i].value);
    if (e == 0) e = add(" ");
  }
  if (e == 0 && ref != nullptr && *ref != 0) {
    e = add("REF=");
    if (e == 0) e = add(ref);
    if (e == 0) e = add(" PRED=");
    if (e == 0) e = add(pred);
    if (e == 0) e = add(" ");
    // A tag that differs from the reference is not marked when it equals w.retag: reference "NN",
    // retag "VB" and prediction "VB" give no *TAGERROR.
    if (e == 0 && tts_kx_cstdlib_strcmp(ref, pred) != 0 &&
        (w.retag == nullptr || tts_kx_cstdlib_strcmp(w.retag, pred) != 0))
      e = add("*TAGERROR ");
  } else if (e == 0) {
    e = add("PRED=");
    if (e == 0) e = add(pred);
    if (e == 0) e = add(" ");
  }
  // Legal means equal to one of the word's tag records, so a word without records gets *BADTAG
  // whatever was predicted.
  bool legal = false;
  for (TAMR_U16 i = 0; i < w.numTagRecs && !legal; ++i) {
    const char *name = tts_kx_statpos_Str(rules, w.uniqueTagRecs[i].tagOffset);
    legal = name != nullptr && tts_kx_cstdlib_strcmp(name, pred) == 0;
  }
  if (e == 0 && !legal) e = add("*BADTAG ");
  if (e == 0 && line != nullptr) tts_kx_rulefile_Trace(kMod, owner->pLog, "%s", line);
  tts_kx_heap_Free(owner->pHeap, line);
}
