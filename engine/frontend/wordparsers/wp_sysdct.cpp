// System-dictionary lookups of the Chinese and Thai word parsers: value
// choice by domain, "char" and "word" lookups, back-transcription, the
// longest match at a position, the spelling lookup and the
// traditional-to-simplified mapping.
#include "frontend/dictionaries/dctlkp.h"
#include "frontend/wordparsers/wp_chinese.h"
#include "frontend/wordparsers/wp_thai.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/utf8.h"

namespace {

// Failure alone is not enough: the cause has to be the not-found code. Other failures stay errors
// for hlp_Settle to pass on.
bool hlp_NotFound(TAMR_ERROR e) { return tts_kx_err_Failed(e) && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND; }

// A lookup's result: an absent key is no error and no value.
TAMR_ERROR hlp_Settle(TAMR_ERROR e, char **values, TAMR_U16 *count) {
  // The count drops to 0 on any failure and also on a success that brought no value array. Callers
  // can therefore loop up to the count without checking the array pointer first.
  if (hlp_NotFound(e) || (e == 0 && values == nullptr) || tts_kx_err_Failed(e)) *count = 0;
  // Not-found turns into success here, so a caller tells a missing key by a count of 0 and a real
  // fault by the returned code.
  return tts_kx_err_Failed(e) && !hlp_NotFound(e) ? e : 0;
}

// The values of `key` in `name`; *count 0 when the key is absent.
TAMR_ERROR hlp_Lookup(const WparserDictRecord *d, const char *name, const char *key, char ***values,
                      TAMR_U16 *count, uint8_t *sep) {
  *values = nullptr;
  *count = 0;
  *sep = 0;
  // The values stay in the dictionary service's own buffers, which a later lookup may reuse. Copy
  // what has to outlive the next call.
  const TAMR_ERROR e = d->dct->LookupUtf(d->hDct, name, key, values, count, sep);
  return hlp_Settle(e, *values, count);
}

// `room` counts the terminating NUL. Text that is too long is cut at a byte, not at a character:
// with room 4 and n 6, three bytes are copied and out[3] becomes the NUL. With room 0 neither the
// buffer nor *outLength is touched.
void hlp_Copy(char *out, TAMR_U16 room, const char *s, size_t n, TAMR_U16 *outLength) {
  if (room == 0) return;
  if (n > (size_t)room - 1) n = (size_t)room - 1;
  tts_kx_cstdlib_memcpy(out, s, n);
  out[n] = 0;
  *outLength = (TAMR_U16)n;
}

// `list` (n bytes, comma-separated) holds `domain`.
bool hlp_InList(const char *list, size_t n, const char *domain) {
  // Whole items are compared, so a domain that is merely the beginning of a listed item does not
  // match it.
  const size_t dn = tts_kx_cstdlib_strlen(domain);
  size_t i = 0;
  // The bound is inclusive so that an empty item after a trailing comma is still looked at. For
  // "a,bc" (n 4) the items start at 0 and 2, and the next start, 5, ends the loop.
  while (i <= n) {
    size_t j = i;
    while (j < n && list[j] != ',') ++j;
    if (j - i == dn && tts_kx_cstdlib_memcmp(list + i, domain, dn) == 0) return true;
    i = j + 1;
  }
  return false;
}

bool hlp_IsNormal(const char *domain) { return tts_kx_cstdlib_strcmp(domain, "normal") == 0; }

// For nonempty input the result is at least 1, which keeps the scanning loops moving over bytes
// that begin no character. It is at most `remaining`, so a sequence cut off by the end of the text
// is not read past that end.
TAMR_U32 hlp_CharLen(const char *s, TAMR_U32 remaining) {
  if (remaining == 0) return 0;
  TAMR_U32 n = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength((unsigned char)s[0]);
  if (n == 0) n = 1;
  return n > remaining ? remaining : n;
}

// "#<digits>" stands for the one byte of that value.
void hlp_Hash(char *pron, TAMR_U16 *cbPron) {
  // A lone "#" is left as it is, since it carries no digits.
  if (*cbPron < 2 || pron[0] != '#') return;
  TAMR_U32 v = 0;
  // Digits are read up to the first other character or the end: "#65" gives v = 65 and so the
  // single byte 'A'.
  for (TAMR_U16 i = 1; i < *cbPron && pron[i] >= '0' && pron[i] <= '9'; ++i) v = v * 10 + (TAMR_U32)(pron[i] - '0');
  // Only the low eight bits survive, so "#321" also gives 65. The byte may be 0, so *cbPron and
  // not the NUL tells the length.
  pron[0] = (char)(v & 0xff);
  pron[1] = 0;
  *cbPron = 1;
}

void hlp_Clear(DctWord *w) { tts_kx_cstdlib_memset(w, 0, sizeof *w); }

// A string of at most KX_WP_BT_ROOM - 1 bytes that notes when an append
// did not fit instead of writing past its end.
constexpr size_t KX_WP_BT_ROOM = 128;
// `overflow` stays set once an append was refused, while a later, shorter append may still
// succeed. The content is complete only if the flag is clear at the end, so test it before using
// `s`.
struct BtString {
  char s[KX_WP_BT_ROOM] = {0};
  size_t n = 0;
  bool overflow = false;
  void Append(const char *p, size_t k) {
    // One byte is kept for the NUL: an empty string takes 127 bytes but refuses 128. A refused
    // append leaves the content as it was.
    if (n + k >= sizeof s) {
      overflow = true;
      return;
    }
    tts_kx_cstdlib_memcpy(s + n, p, k);
    n += k;
    s[n] = 0;
  }
};

// The "g2p" values of `key`, all parts asked in turn.
TAMR_ERROR hlp_G2pLookup(const WparserDictRecord *d, const char *key, char ***values, TAMR_U16 *count,
                         uint8_t *sep) {
  *values = nullptr;
  *count = 0;
  *sep = 0;
  // `wordDictCount` is passed on as the number of parts, narrowed to eight bits.
  const TAMR_ERROR e = d->dct->PartLookupAddonDct(d->hDct, "g2p", key, values, count, sep, (uint8_t)d->wordDictCount);
  return hlp_Settle(e, *values, count);
}

// Appends the configuration values of "backtrans_<code>" to `codes`.
TAMR_ERROR hlp_AppendCode(const WparserDictRecord *d, const char *code, size_t n, BtString *codes) {
  // `code` is not NUL-terminated, so its n bytes are joined to the prefix in a local key.
  char key[64] = "backtrans_";
  const size_t k = tts_kx_cstdlib_strlen(key);
  // An empty code, as between two adjacent backslashes, adds nothing and is no error.
  if (n == 0) return 0;
  // The prefix takes 10 of the 64 bytes and the NUL one, so a code is cut to 53 bytes.
  if (k + n >= sizeof key) n = sizeof key - 1 - k;
  tts_kx_cstdlib_memcpy(key + k, code, n);
  key[k + n] = 0;
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t sep = 0;
  TAMR_ERROR e = hlp_Lookup(d, "fecfg", key, &values, &count, &sep);
  if (e != 0) return e;
  for (TAMR_U16 i = 0; i < count; ++i) {
    if (values[i] == nullptr) continue;
    // Only the part before the first separator counts. The parts of all values are joined with
    // nothing between them.
    const char *cut = sep != 0 ? tts_kx_cstdlib_strchr(values[i], sep) : nullptr;
    codes->Append(values[i], cut != nullptr ? (size_t)(cut - values[i]) : tts_kx_cstdlib_strlen(values[i]));
  }
  return 0;
}

}  // namespace

// A value reads as text, separator, comma-separated domains. The first value listing the domain
// wins; an empty list serves "normal" at once and other domains as a last resort. With separator
// '|', the values "a|" and "b|news" give "b" for "news" and "a" for "sport". When nothing suits,
// *outLength stays 0 and `out` is not written.
void tts_kx_getDictSolution(TAMR_U16 count, char **values, uint8_t separator, char *out, TAMR_U16 room,
                            TAMR_U16 *outLength, const char *domain) {
  *outLength = 0;
  // Index of the first value with an empty domain list, or -1 while there is none.
  TAMR_S32 fallback = -1;
  for (TAMR_U16 i = 0; i < count && values != nullptr; ++i) {
    const char *v = values[i];
    if (v == nullptr) continue;
    const char *cut = separator != 0 ? tts_kx_cstdlib_strchr(v, separator) : nullptr;
    if (cut == nullptr) {
      // A value without separator ends the search with the first value.
      const char *f = values[0] != nullptr ? values[0] : v;
      // With separator 0 no value can be split, so the first non-null one is returned whole.
      const char *fc = separator != 0 ? tts_kx_cstdlib_strchr(f, separator) : nullptr;
      hlp_Copy(out, room, f, fc != nullptr ? (size_t)(fc - f) : tts_kx_cstdlib_strlen(f), outLength);
      return;
    }
    const char *list = cut + 1;
    const size_t n = tts_kx_cstdlib_strlen(list);
    if (n == 0) {
      if (hlp_IsNormal(domain)) {
        hlp_Copy(out, room, v, (size_t)(cut - v), outLength);
        return;
      }
      // A later value may still name the domain, so this one is only remembered.
      if (fallback < 0) fallback = i;
      continue;
    }
    if (hlp_InList(list, n, domain)) {
      hlp_Copy(out, room, v, (size_t)(cut - v), outLength);
      return;
    }
  }
  if (fallback >= 0) {
    const char *v = values[fallback];
    // The separator is known to be present, because `fallback` is set only for a value in which it
    // was found.
    hlp_Copy(out, room, v, (size_t)(tts_kx_cstdlib_strchr(v, separator) - v), outLength);
  }
}

// The fields of a value are reading, alternative reading, flag and domain list. *outLength is
// written only when a reading is copied, so callers must preset it to recognize a miss, as both
// language wrappers below do with 0.
TAMR_ERROR tts_kx_sysdct_char_LookUp(const WparserDictRecord *dict, const char *key, char *out, TAMR_U16 room,
                                     TAMR_U16 *outLength, TAMR_S32 useAlternative, TAMR_S32 alternativeRule,
                                     const char *domain) {
  if (dict == nullptr || dict->dct == nullptr || key == nullptr || out == nullptr || outLength == nullptr)
    return KX_WPLKP_ERR_INVALID_ARG;
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t sep = 0;
  TAMR_ERROR e = hlp_Lookup(dict, "char", key, &values, &count, &sep);
  if (e != 0) return e;
  for (TAMR_U16 i = 0; i < count; ++i) {
    const char *v = values[i];
    if (v == nullptr) continue;
    // Up to four fields; a field exists only when text follows its separator.
    const char *f[4] = {v, nullptr, nullptr, nullptr};
    size_t fl[4] = {0, 0, 0, 0};
    int nf = 1;
    const char *p = v;
    for (;;) {
      const char *cut = sep != 0 ? tts_kx_cstdlib_strchr(p, sep) : nullptr;
      fl[nf - 1] = cut != nullptr ? (size_t)(cut - p) : tts_kx_cstdlib_strlen(p);
      // A separator at the very end opens no new field, and the fourth field ends the split. With
      // separator '|', "a|b|" has two fields, while "a||1" has three, the second of them empty.
      if (cut == nullptr || nf == 4 || cut[1] == 0) break;
      p = cut + 1;
      f[nf++] = p;
    }
    const bool hasList = nf >= 4 && fl[3] > 0;
    bool viaList = false;
    if (hasList) {
      // A value with a domain list applies only to the domains in it; one without a list applies
      // only to "normal".
      if (!hlp_InList(f[3], fl[3], domain)) continue;
      viaList = true;
    } else if (!hlp_IsNormal(domain)) {
      continue;
    }
    if (useAlternative == 0) {
      hlp_Copy(out, room, f[0], fl[0], outLength);
      return 0;
    }
    // A missing or empty flag field permits the alternative; otherwise its first byte must be '1'.
    const bool flagAllows = nf < 3 || fl[2] == 0 || f[2][0] == '1';
    // Rule 0 ignores the flag and rule 1 obeys it. With any other rule no value gets past this
    // test, so nothing is written.
    if (alternativeRule == 0 || (alternativeRule == 1 && flagAllows)) {
      // A value without an alternative reading answers with its plain one.
      if (nf >= 2 && fl[1] > 0)
        hlp_Copy(out, room, f[1], fl[1], outLength);
      else
        hlp_Copy(out, room, f[0], fl[0], outLength);
      return 0;
    }
    // A value that names the domain is final even when its flag refuses the alternative. A value
    // without a list lets the search go on to the next.
    if (viaList) return 0;
  }
  return 0;
}

TAMR_ERROR tts_kx_sysdct_char_LookUp_Chinese(const WparserDictRecord *dict, const char *text, char *out,
                                             TAMR_U16 room, TAMR_U16 *outLength, TAMR_S32 useAlternative,
                                             TAMR_S32 alternativeRule, const char *domain) {
  if (outLength == nullptr || text == nullptr) return KX_WPLKP_ERR_INVALID_ARG;
  *outLength = 0;
  char key[8];
  // Only the first character of `text` becomes the key; what follows it is ignored.
  const TAMR_U32 n = hlp_CharLen(text, (TAMR_U32)tts_kx_cstdlib_strlen(text));
  tts_kx_cstdlib_memcpy(key, text, n);
  key[n] = 0;
  return tts_kx_sysdct_char_LookUp(dict, key, out, room, outLength, useAlternative, alternativeRule, domain);
}

// On a miss *outLength keeps the value the caller gave it. The longest-match loops depend on this:
// they preset a marker value and take any change as a match.
TAMR_ERROR tts_kx_sysdct_word_LookUp_Chinese(const WparserDictRecord *dict, const char *word, TAMR_U32 length,
                                             char *out, TAMR_U16 room, TAMR_U16 *outLength, const char *domain) {
  if (dict == nullptr || dict->dct == nullptr || word == nullptr || out == nullptr || outLength == nullptr)
    return KX_WPLKP_ERR_INVALID_ARG;
  char key[KX_WP_MAX_CANDIDATE + 1];
  if (length > KX_WP_MAX_CANDIDATE) length = KX_WP_MAX_CANDIDATE;
  tts_kx_cstdlib_memcpy(key, word, length);
  key[length] = 0;
  if (dict->backTrans != 0) {
    // The called function zeroes its length argument at once, so it gets a local one. The caller's
    // length changes only when there is a result.
    TAMR_U16 n = 0;
    char buf[KX_WP_OUT_ROOM + 1];
    TAMR_ERROR e = tts_kx_getDictBackTransSolution(dict, key, buf, room < sizeof buf ? room : sizeof buf, &n, domain);
    if (e == 0 && n > 0) hlp_Copy(out, room, buf, n, outLength);
    return e;
  }
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t sep = 0;
  if (dict->wordDictCount == 1) {
    TAMR_ERROR e = hlp_Lookup(dict, "word", key, &values, &count, &sep);
    if (e != 0) return e;
  } else {
    // The parts "word0", "word1" and so on are asked in order, and the first one that has the key
    // decides, even if none of its values then suits the domain.
    for (TAMR_U16 k = 0; k < dict->wordDictCount && count == 0; ++k) {
      char name[16] = "word";
      char digits[8];
      int d = 0;
      // The digits come out lowest first and are reversed into the name: k = 12 gives '2', '1' and
      // then "word12". Testing d == 0 makes k = 0 yield one digit.
      for (TAMR_U32 v = k; d == 0 || v > 0; v /= 10) digits[d++] = (char)('0' + v % 10);
      for (int i = 0; i < d; ++i) name[4 + i] = digits[d - 1 - i];
      name[4 + d] = 0;
      TAMR_ERROR e = hlp_Lookup(dict, name, key, &values, &count, &sep);
      if (e != 0) return e;
    }
  }
  if (count == 0) return 0;
  TAMR_U16 n = 0;
  char buf[KX_WP_OUT_ROOM + 1];
  // Goes through a local buffer and length because tts_kx_getDictSolution sets its length to 0
  // first, which the caller would take for a match.
  tts_kx_getDictSolution(count, values, sep, buf, sizeof buf, &n, domain);
  if (n == 0) return 0;
  hlp_Copy(out, room, buf, n, outLength);
  return 0;
}

// Tries the longest run of whole characters first and shortens it by one character per round. If
// no word matches, the first character is looked up in "char" instead. When that has no reading
// either, `type` stays 0 but `orth` and `cbOrth` still describe the character.
TAMR_ERROR tts_kx_wordm_sysdct_Lookup_Chinese(const WparserDictRecord *dict, const char *text, TAMR_U32 remaining,
                                              DctWord *word, TAMR_U32 maxChars, const char *domain) {
  if (dict == nullptr || text == nullptr || word == nullptr) return KX_WPLKP_ERR_INVALID_ARG;
  hlp_Clear(word);
  if (remaining == 0 || maxChars == 0) return 0;
  // Character ends of the candidate.
  TAMR_U32 ends[KX_WP_MAX_CANDIDATE + 1];
  TAMR_U32 c = 0, w = 0;
  while (c < maxChars && w < remaining) {
    const TAMR_U32 n = hlp_CharLen(text + w, remaining - w);
    if (w + n > KX_WP_MAX_CANDIDATE) break;
    w += n;
    ends[c++] = w;
  }
  for (TAMR_U32 k = c; k > 0; --k) {
    // KX_WP_OUT_ROOM serves as the "no match" marker, which the word lookup leaves alone on a
    // miss.
    TAMR_U16 len = KX_WP_OUT_ROOM;
    TAMR_ERROR e = tts_kx_sysdct_word_LookUp_Chinese(dict, text, ends[k - 1], word->pron, sizeof word->pron, &len,
                                                     domain);
    if (e != 0) return e;
    if (len != KX_WP_OUT_ROOM) {
      word->type = 2;
      word->kind = 16;
      word->cbPron = len;
      word->cbOrth = (TAMR_U16)ends[k - 1];
      tts_kx_cstdlib_memcpy(word->orth, text, ends[k - 1]);
      word->orth[ends[k - 1]] = 0;
      return 0;
    }
  }
  word->pron[0] = 0;
  const TAMR_U32 first = hlp_CharLen(text, remaining);
  word->cbOrth = (TAMR_U16)first;
  tts_kx_cstdlib_memcpy(word->orth, text, first);
  word->orth[first] = 0;
  TAMR_U16 len = 0;
  // Asks for the plain reading (useAlternative 0). `kind` stays 0 on this path, whereas a word
  // match sets it to 16.
  TAMR_ERROR e = tts_kx_sysdct_char_LookUp_Chinese(dict, word->orth, word->pron, sizeof word->pron, &len, 0, 0,
                                                   domain);
  if (e != 0) return e;
  if (len > 0) {
    word->type = 2;
    word->cbPron = len;
    hlp_Hash(word->pron, &word->cbPron);
  } else {
    word->pron[0] = 0;
  }
  return 0;
}

// Reads one character by its alternative reading. `alphanumeric` is handed on as the alternative
// rule: 0 takes the alternative regardless of the flag, 1 only where the flag permits it.
TAMR_ERROR tts_kx_wordm_sysdct_CharLookup_Chinese(const WparserDictRecord *dict, const char *text,
                                                  TAMR_U32 length, DctWord *word, TAMR_U32 maxBytes,
                                                  TAMR_S32 alphanumeric, const char *domain) {
  if (dict == nullptr || text == nullptr || word == nullptr) return KX_WPLKP_ERR_INVALID_ARG;
  hlp_Clear(word);
  // The smallest of the three limits applies, and the character is clipped to it.
  TAMR_U32 limit = length < maxBytes ? length : maxBytes;
  if (limit > KX_WP_MAX_CANDIDATE) limit = KX_WP_MAX_CANDIDATE;
  const TAMR_U32 n = hlp_CharLen(text, limit);
  if (n == 0) return 0;
  tts_kx_cstdlib_memcpy(word->orth, text, n);
  word->orth[n] = 0;
  word->cbOrth = (TAMR_U16)n;
  char lower[8];
  const int sets[] = {KX_CHARCLASS_BLANK, KX_CHARCLASS_DIGIT, KX_CHARCLASS_QUOTE, KX_CHARCLASS_PUNCTUATION,
                      KX_CHARCLASS_GENERAL_PUNCTUATION};
  bool special = tts_kx_utf8_ToLower(word->orth, 0, lower) == 1;
  // One hit is enough: a character for which the lowercase call returned 1, or that is in one of
  // the listed sets, gets type 3 instead of 2 when a reading is found.
  for (int s : sets) special = special || tts_kx_utf8_BelongsToSet(s, word->orth, 0, n) == 1;
  TAMR_U16 len = 0;
  TAMR_ERROR e = tts_kx_sysdct_char_LookUp_Chinese(dict, word->orth, word->pron, sizeof word->pron, &len, 1,
                                                   alphanumeric, domain);
  if (e != 0) return e;
  if (len > 0) {
    word->type = special ? 3 : 2;
    word->cbPron = len;
    hlp_Hash(word->pron, &word->cbPron);
  } else {
    word->pron[0] = 0;
  }
  return 0;
}

// Rewrites the text in place. If a lookup fails midway, the characters before it are already
// replaced.
TAMR_ERROR tts_kx_wordm_mapt2s(const WparserDictRecord *dict, char *text, TAMR_U32 length) {
  if (dict == nullptr || dict->dct == nullptr || text == nullptr) return KX_WPLKP_ERR_INVALID_ARG;
  for (TAMR_U32 p = 0; p < length;) {
    const TAMR_U32 n = hlp_CharLen(text + p, length - p);
    char key[8];
    tts_kx_cstdlib_memcpy(key, text + p, n);
    key[n] = 0;
    char **values = nullptr;
    TAMR_U16 count = 0;
    uint8_t sep = 0;
    TAMR_ERROR e = hlp_Lookup(dict, "t2s", key, &values, &count, &sep);
    if (e != 0) return e;
    if (count > 0 && values[0] != nullptr && values[0][0] != 0) {
      const TAMR_U32 vn = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength((unsigned char)values[0][0]);
      // Only a replacement of the same byte length is written, which keeps the text length and all
      // offsets into it valid. Other characters stay as they are. The strlen test keeps a value
      // that ends inside its character from being read past its NUL.
      if (vn == n && tts_kx_cstdlib_strlen(values[0]) >= vn) tts_kx_cstdlib_memcpy(text + p, values[0], n);
    }
    p += n;
  }
  return 0;
}

// Builds word, backslash, codes, backslash, text. The codes come from the configuration, the text
// from field 4 of the values or from the sum of their field 8. No suitable value, or a result that
// does not fit, gives success with *outLength 0.
TAMR_ERROR tts_kx_getDictBackTransSolution(const WparserDictRecord *dict, const char *word, char *out, TAMR_U16 room,
                                           TAMR_U16 *outLength, const char *domain) {
  if (dict == nullptr || dict->dct == nullptr || word == nullptr || out == nullptr || outLength == nullptr)
    return KX_WPLKP_ERR_INVALID_ARG;
  *outLength = 0;
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t sep = 0;
  TAMR_ERROR e = hlp_G2pLookup(dict, word, &values, &count, &sep);
  if (e != 0 || count == 0) return e;
  const size_t wordLen = tts_kx_cstdlib_strlen(word);
  // True when the first character fills the whole word; the counts in field 8 are then halved.
  const bool oneChar = wordLen > 0 && hlp_CharLen(word, (TAMR_U32)wordLen) == wordLen;
  BtString codes, text;
  TAMR_U32 total = 0;
  bool matched = false;
  for (TAMR_U16 i = 0; i < count; ++i) {
    // The configuration lookups below reuse the service's result buffers:
    // ask for the values again before reading the next one.
    if (i > 0) {
      TAMR_U16 again = 0;
      e = hlp_G2pLookup(dict, word, &values, &again, &sep);
      if (e != 0) return e;
      if (again <= i) break;
    }
    if (values[i] == nullptr) continue;
    // A private copy, because the fields are still being read while hlp_AppendCode makes lookups
    // of its own. Values beyond 511 bytes are cut.
    char v[512];
    size_t vn = tts_kx_cstdlib_strlen(values[i]);
    if (vn >= sizeof v) vn = sizeof v - 1;
    tts_kx_cstdlib_memcpy(v, values[i], vn);
    v[vn] = 0;
    const char *f[9] = {nullptr};
    size_t fl[9] = {0};
    const char *p = v;
    // Splits into up to nine fields, of which 2 (domains), 4 (text and codes) and 8 (count) are
    // used. Unlike in the "char" lookup, a trailing separator does open an empty field.
    for (int k = 0; k < 9 && p != nullptr; ++k) {
      const char *cut = sep != 0 ? tts_kx_cstdlib_strchr(p, sep) : nullptr;
      f[k] = p;
      fl[k] = cut != nullptr ? (size_t)(cut - p) : tts_kx_cstdlib_strlen(p);
      p = cut != nullptr ? cut + 1 : nullptr;
    }
    // A missing or empty domain list suits every domain. All suitable values contribute, not just
    // the first.
    if (f[2] != nullptr && fl[2] > 0 && !hlp_InList(f[2], fl[2], domain)) continue;
    matched = true;
    if (f[4] != nullptr) {
      // Field 4 is text, '!', then codes separated by backslashes, each with an optional part in
      // parentheses that is dropped. "ab!x(1)\y" adds "ab" to the text and looks up "backtrans_x"
      // and "backtrans_y".
      const char *bang = static_cast<const char *>(tts_kx_cstdlib_memchr(f[4], '!', fl[4]));
      const size_t textLen = bang != nullptr ? (size_t)(bang - f[4]) : fl[4];
      text.Append(f[4], textLen);
      if (bang != nullptr) {
        const char *c = bang + 1;
        const char *end = f[4] + fl[4];
        while (c < end) {
          const char *stop = c;
          while (stop < end && *stop != '\\') ++stop;
          const char *paren = static_cast<const char *>(tts_kx_cstdlib_memchr(c, '(', (size_t)(stop - c)));
          e = hlp_AppendCode(dict, c, (size_t)((paren != nullptr ? paren : stop) - c), &codes);
          if (e != 0) return e;
          c = stop + 1;
        }
      }
    }
    if (f[8] != nullptr && fl[8] > 0) {
      const TAMR_U32 c = (TAMR_U32)tts_kx_cstdlib_strtoul(f[8], nullptr, 10);
      // For a single character the count is halved, rounding down but not below 1: 5 adds 2, and 0
      // or 1 adds 1. Longer words add the count unchanged.
      total += oneChar ? (c < 2 ? 1 : c / 2) : c;
    }
  }
  // An overflow discards the whole result, since a shortened code string would pass for a complete
  // one.
  if (!matched || codes.overflow || text.overflow) return 0;
  // A nonzero sum replaces the collected text. The 5 covers two backslashes, the NUL and two
  // digits; a longer number is caught by the next check.
  if (total != 0 && wordLen + codes.n + 5 <= room) {
    char digits[16];
    tts_kx_WZ_utoa(total, digits, 10);
    text = BtString{};
    text.Append(digits, tts_kx_cstdlib_strlen(digits));
  }
  // The 3 stands for two backslashes and the NUL. Word "ab", codes "x" and total 12 give
  // "ab\x\12", 7 bytes, and so need room 8.
  if (wordLen + codes.n + text.n + 3 > room) return 0;
  size_t at = 0;
  tts_kx_cstdlib_memcpy(out + at, word, wordLen);
  at += wordLen;
  out[at++] = '\\';
  tts_kx_cstdlib_memcpy(out + at, codes.s, codes.n);
  at += codes.n;
  out[at++] = '\\';
  tts_kx_cstdlib_memcpy(out + at, text.s, text.n);
  at += text.n;
  out[at] = 0;
  *outLength = (TAMR_U16)at;
  return 0;
}

// ---- Thai (Windows-874 text, one byte per character) ----

TAMR_ERROR tts_kx_sysdct_char_LookUp_Thai(const WparserDictRecord *dict, const char *text, TAMR_U32 length,
                                          char *out, TAMR_U16 room, TAMR_U16 *outLength, TAMR_S32 useAlternative,
                                          TAMR_S32 alternativeRule, const char *domain) {
  if (outLength == nullptr || text == nullptr) return KX_WPLKP_ERR_INVALID_ARG;
  *outLength = 0;
  char key[KX_WP_MAX_CANDIDATE + 1];
  if (length > KX_WP_MAX_CANDIDATE) length = KX_WP_MAX_CANDIDATE;
  // All `length` bytes form the key, not just the first character as in the Chinese lookup.
  tts_kx_cstdlib_memcpy(key, text, length);
  key[length] = 0;
  // A blank spelled by its alternative is the dictionary's 0xB0 entry.
  if (length > 0 && key[0] == ' ' && useAlternative == 1 && alternativeRule == 0) key[0] = (char)0xB0;
  return tts_kx_sysdct_char_LookUp(dict, key, out, room, outLength, useAlternative, alternativeRule, domain);
}

TAMR_ERROR tts_kx_sysdct_word_LookUp_Thai(const WparserDictRecord *dict, const char *word, TAMR_U32 length,
                                          char *out, TAMR_U16 room, TAMR_U16 *outLength, const char *domain) {
  // The length is in bytes for both languages, so the Chinese lookup serves here, including its
  // rule of leaving *outLength alone on a miss.
  return tts_kx_sysdct_word_LookUp_Chinese(dict, word, length, out, room, outLength, domain);
}

namespace {

// Signs that cannot begin a word: no match ends before them.
bool hlp_ThaiNoBreakBefore(uint8_t b) { return (b >= 0xCF && b <= 0xDA) || b == 0xE5 || (b >= 0xE7 && b <= 0xED); }
// Leading vowels and the repetition sign: no match ends on them.
bool hlp_ThaiNoBreakAfter(uint8_t b) { return (b >= 0xE0 && b <= 0xE4) || b == 0xE6; }

}  // namespace

// Shortens the candidate byte by byte, skipping ends the Thai script does not allow. Unlike the
// Chinese match it does not fall back to "char": without a match the first byte is returned with
// no reading and `type` 0.
TAMR_ERROR tts_kx_wordm_sysdct_Lookup_Thai(const WparserDictRecord *dict, const char *text, DctWord *word,
                                           TAMR_U32 maxBytes, const char *domain) {
  if (dict == nullptr || text == nullptr || word == nullptr) return KX_WPLKP_ERR_INVALID_ARG;
  hlp_Clear(word);
  TAMR_U32 n = 0;
  while (n < KX_WP_MAX_CANDIDATE && text[n] != 0) ++n;
  if (n == 0) return 0;
  const auto *t = reinterpret_cast<const uint8_t *>(text);
  for (TAMR_U32 k = maxBytes < n ? maxBytes : n; k > 0; --k) {
    // Reading t[k] is within the text: the k bytes before it are nonzero, so it is at the latest
    // the NUL.
    const uint8_t after = t[k];  // the text goes on to its NUL
    // Tested before the lookup, so a forbidden end costs no dictionary call.
    if (hlp_ThaiNoBreakBefore(after) || hlp_ThaiNoBreakAfter(t[k - 1])) continue;
    TAMR_U16 len = KX_WP_OUT_ROOM;
    TAMR_ERROR e = tts_kx_sysdct_word_LookUp_Thai(dict, text, k, word->pron, sizeof word->pron, &len, domain);
    if (e != 0) return e;
    if (len == KX_WP_OUT_ROOM) continue;
    word->type = 2;
    word->kind = 16;
    word->cbPron = len;
    tts_kx_cstdlib_memcpy(word->orth, text, k);
    word->cbOrth = (TAMR_U16)k;
    if (after == 0xE6) {
      // The repetition sign: the word twice.
      word->orth[k] = (char)0xE6;
      word->cbOrth = (TAMR_U16)(k + 1);
      // The second copy is cut to the room left after the first, so the pronunciation stays within
      // KX_WP_OUT_ROOM bytes. With len 3 and enough room, cbPron becomes 6.
      const TAMR_U16 twice = (TAMR_U16)(len * 2 <= KX_WP_OUT_ROOM ? len : KX_WP_OUT_ROOM - len);
      tts_kx_cstdlib_memcpy(word->pron + len, word->pron, twice);
      word->cbPron = (TAMR_U16)(len + twice);
      word->pron[word->cbPron] = 0;
    }
    word->orth[word->cbOrth] = 0;
    return 0;
  }
  word->orth[0] = text[0];
  word->orth[1] = 0;
  word->cbOrth = 1;
  return 0;
}

// Looks up one byte, which is one character here, by its alternative reading; `alphanumeric` acts
// as the alternative rule.
TAMR_ERROR tts_kx_wordm_sysdct_CharLookup_Thai(const WparserDictRecord *dict, const char *text, TAMR_U32 length,
                                               DctWord *word, TAMR_U32 maxBytes, TAMR_S32 alphanumeric,
                                               const char *domain) {
  if (dict == nullptr || text == nullptr || word == nullptr) return KX_WPLKP_ERR_INVALID_ARG;
  hlp_Clear(word);
  TAMR_U32 limit = length < maxBytes ? length : maxBytes;
  if (limit > KX_WP_MAX_CANDIDATE) limit = KX_WP_MAX_CANDIDATE;
  if (limit == 0) return 0;
  word->orth[0] = text[0];
  word->orth[1] = 0;
  word->cbOrth = 1;
  TAMR_U16 len = 0;
  TAMR_ERROR e = tts_kx_sysdct_char_LookUp_Thai(dict, text, 1, word->pron, sizeof word->pron, &len, 1, alphanumeric,
                                                domain);
  if (e != 0) return e;
  if (len > 0) {
    // Bytes below 0x80 are the ASCII half of Windows-874 and get type 3; the upper half, which
    // holds the Thai letters, gets 2.
    word->type = (uint8_t)text[0] < 0x80 ? 3 : 2;
    word->cbPron = len;
    hlp_Hash(word->pron, &word->cbPron);
  } else {
    word->pron[0] = 0;
  }
  return 0;
}
