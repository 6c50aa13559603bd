// Canonical forms of the dictionary service: punctuation stripped, letters
// lower-cased and characters replaced by the language's canonical maps;
// the punctuation test; and the cutting of a sentence into typed token
// records of the linguistic database by per-domain character classes.
//
// A canonical map entry of "fecfg": one UTF-8 character, one separator
// byte, the replacement text. Characters are compared byte-wise and never
// normalised.
#include "frontend/dictionaries/canon.h"

#include "platform/cstdlib.h"
#include "platform/utf8.h"

using namespace dctlkp_loc;

namespace {

// Reports the message and hands back the matching error code, so a caller can fail with a single
// return statement.
TAMR_ERROR hlp_NoMemory(const DctLkpObject *o) {
  dctlkp_loc_Public(o, KX_DCTLKP_MSG_NO_MEMORY, nullptr);
  return KX_DCTLKP_ERR_NO_MEMORY;
}

// Shared exit for unusable arguments: besides null pointers it also covers a buffer without a
// terminator and a domain name that is too long.
TAMR_ERROR hlp_NullArg(const DctLkpObject *o) {
  dctlkp_loc_Public(o, KX_DCTLKP_MSG_NULL_ARG, nullptr);
  return KX_DCTLKP_ERR_INVALID_ARG;
}

// Byte length of the character at s: its lead byte's sequence length (1 for
// an invalid lead byte), never past `avail` bytes or an embedded NUL.
TAMR_U32 hlp_CharLen(const char *s, TAMR_U32 avail) {
  TAMR_U32 n = (TAMR_U32)tts_kx_utf8_determineUTF8CharLength((unsigned char)s[0]);
  // With at least one byte available the result is 1 or more, which is what lets the scanning
  // loops of this unit advance on malformed text.
  if (n == 0) n = 1;
  if (n > avail) n = avail;
  for (TAMR_U32 k = 1; k < n; ++k) {
    if (s[k] == 0) return k;
  }
  return n;
}

// Whether the n bytes at c are one of the characters of `set`.
bool hlp_InSet(const char *set, const char *c, TAMR_U32 n) {
  if (set == nullptr || n == 0) return false;
  for (const char *p = set; *p != 0;) {
    // The limit of 4 may reach past the end of the set, but the scan in hlp_CharLen stops at the
    // terminator, so a truncated last character does not read beyond it.
    const TAMR_U32 m = hlp_CharLen(p, 4);
    // Whole characters are compared, so a continuation byte inside a longer character of the set
    // cannot match by accident.
    if (m == n) {
      TAMR_U32 k = 0;
      while (k < n && p[k] == c[k]) ++k;
      if (k == n) return true;
    }
    p += m;
  }
  return false;
}

// Tests against the global "punc" set; the tokeniser goes through hlp_IsPunctClass instead, which
// prefers the set of the current domain.
bool hlp_IsPunct(const DctLkpObject *o, const char *c, TAMR_U32 n) { return hlp_InSet(o->pPunct, c, n); }

// Lower case of one character in place (same byte length): A to Z and eight
// Latin-1 capitals.
void hlp_tolower_char(char *c, TAMR_U32 n) {
  if (n == 1) {
    if (c[0] >= 'A' && c[0] <= 'Z') c[0] = (char)(c[0] + ('a' - 'A'));
    return;
  }
  if (n == 2 && (uint8_t)c[0] == 0xC3) {
    switch ((uint8_t)c[1]) {
      // Both cases share the lead byte 0xC3 and differ by 0x20 in the second: C3 84 becomes C3 A4.
      // Because the length stays the same, callers can lower-case in place without moving the rest
      // of the text.
      case 0x84: case 0x85: case 0x86: case 0x87: case 0x89: case 0x91: case 0x96: case 0x9C:
        c[1] = (char)((uint8_t)c[1] + 0x20);
        break;
      default: break;
    }
  }
}

// Counts characters rather than bytes, so the two-character minimum of the conversions treats a
// two-byte letter such as C3 84 as a single character.
TAMR_U32 hlp_CountChars(const char *s, TAMR_U32 len) {
  TAMR_U32 count = 0;
  for (TAMR_U32 pos = 0; pos < len; pos += hlp_CharLen(s + pos, len - pos)) ++count;
  return count;
}

void hlp_LowerAll(char *s, TAMR_U32 len) {
  for (TAMR_U32 pos = 0; pos < len;) {
    const TAMR_U32 n = hlp_CharLen(s + pos, len - pos);
    hlp_tolower_char(s + pos, n);
    pos += n;
  }
}

// The text length when the buffer holds a NUL within its size.
bool hlp_BufferLength(const char *buffer, TAMR_U32 size, TAMR_U32 *len) {
  if (buffer == nullptr || size == 0) return false;
  // The search is bounded by size, so an unterminated buffer is refused before the code that
  // relies on the NUL at buffer[len] runs.
  const void *nul = tts_kx_cstdlib_memchr(buffer, 0, size);
  if (nul == nullptr) return false;
  *len = (TAMR_U32)(static_cast<const char *>(nul) - buffer);
  return true;
}

// Removes the leading run of punctuation and, with `trailing`, the run at
// the end (which never reaches the first character); the rest is moved to
// the start of the buffer.
void hlp_Strip(const DctLkpObject *o, char *buf, TAMR_U32 *len, bool trailing) {
  TAMR_U32 start = 0;
  while (start < *len) {
    // Text made up of punctuation alone ends this loop with start equal to the length; the second
    // loop is then skipped and the result is the empty string.
    const TAMR_U32 n = hlp_CharLen(buf + start, *len - start);
    if (!hlp_IsPunct(o, buf + start, n)) break;
    start += n;
  }
  TAMR_U32 end = *len;
  while (trailing && end > start) {
    // Steps back over continuation bytes (10xxxxxx) to find where the last character begins. With
    // ( ) and ! in the set, "(Hi!)" has start 1, end moves from 5 to 4 to 3, and "Hi" remains with
    // length 2.
    TAMR_U32 p = end - 1;
    while (p > start && ((uint8_t)buf[p] & 0xC0) == 0x80) --p;
    const TAMR_U32 n = end - p;
    // The bytes from p to the end must form exactly one character. Stray continuation bytes fail
    // this test and end the stripping, so malformed text is kept.
    if (hlp_CharLen(buf + p, n) != n || !hlp_IsPunct(o, buf + p, n)) break;
    end = p;
  }
  *len = end - start;
  if (start > 0) tts_kx_cstdlib_memmove(buf, buf + start, *len);
  buf[*len] = 0;
}

// Copies with truncation at the buffer size, so callers must size the buffer for the longest key;
// a shortened key would look up a different entry.
void hlp_Join(char *out, size_t size, const char *a, const char *b, const char *c) {
  tts_kx_auxil_strlcpy(out, a, size);
  tts_kx_auxil_strlcat(out, b, size);
  tts_kx_auxil_strlcat(out, c, size);
}

// All entries of "fecfg" `base`_`domain`, else of `base`.
TAMR_ERROR hlp_MapEntries(DctLkpObject *o, const char *base, const char *domain, char ***results, TAMR_U16 *count) {
  // The longest base, "canonmapg2pdct", has 14 characters; with the underscore, a domain of at
  // most NAME_SIZE - 1 characters and the NUL the key needs NAME_SIZE + 15 bytes.
  char key[NAME_SIZE + 32];
  hlp_Join(key, sizeof key, base, "_", domain);
  uint8_t sep = 0;
  *count = 0;
  TAMR_ERROR e = dctlkp_loc_Lookup(o, nullptr, "fecfg", key, results, count, &sep);
  // Entries of the domain replace the general ones and are not merged with them: one entry under
  // "canonmap_normal" is enough to hide the whole of "canonmap".
  if (e != 0 || *count > 0) return e;
  *count = 0;
  return dctlkp_loc_Lookup(o, nullptr, "fecfg", base, results, count, &sep);
}

// The map is recognised by its address, so callers must pass a pointer to the object's own member;
// a copy of g2pMap would be taken for the main map.
const char *hlp_MapBase(const DctLkpObject *o, const CanonMap *map) {
  return map == &o->g2pMap ? "canonmapg2pdct" : "canonmap";
}

// Rebuilds the first-byte flags of both maps and then reads the usage. The replacement texts are
// not kept; hlp_Replacement looks them up again when a flag matches.
TAMR_ERROR hlp_LoadMaps(DctLkpObject *o, const char *domain) {
  for (CanonMap *map : {&o->mainMap, &o->g2pMap}) {
    *map = CanonMap{};
    char **results = nullptr;
    TAMR_U16 count = 0;
    TAMR_ERROR e = hlp_MapEntries(o, hlp_MapBase(o, map), domain, &results, &count);
    if (e != 0) return e;
    // The flags are indexed by the first byte only, so they are a quick filter and not proof of a
    // match: an entry for C3 A9 also flags C3 A4, and the full comparison is left to
    // hlp_Replacement.
    for (TAMR_U32 i = 0; i < count; ++i) map->flags[(uint8_t)results[i][0]] = 1;
    map->present = count > 0;
  }
  char key[NAME_SIZE + 32];
  hlp_Join(key, sizeof key, "canonmapusage", "_", domain);
  const char *value = nullptr;
  TAMR_U16 count = 0;
  TAMR_ERROR e = dctlkp_loc_ConfigValue(o, nullptr, "fecfg", key, false, &value, &count);
  // The general key is tried when the domain's own key has no entries, the same fallback that
  // hlp_MapEntries applies to the maps.
  if (e == 0 && count == 0) e = dctlkp_loc_ConfigValue(o, nullptr, "fecfg", "canonmapusage", false, &value, &count);
  if (e != 0 || value == nullptr) return e;
  // A value other than these three leaves u16Usage as it was, and so does a missing entry, which
  // returns just above.
  if (tts_kx_cstdlib_strcmp(value, "all") == 0) {
    o->u16Usage = USAGE_ALL;
  } else if (tts_kx_cstdlib_strcmp(value, "nocaseconv") == 0) {
    o->u16Usage = USAGE_NOCASECONV;
  } else if (tts_kx_cstdlib_strcmp(value, "g2pdct") == 0) {
    o->u16Usage = USAGE_G2PDCT;
  }
  return 0;
}

TAMR_ERROR hlp_SwitchDomain(DctLkpObject *o, const char *domain) {
  // A null domain means keeping the current one. The comparison avoids reloading the maps on each
  // call for the same domain.
  if (domain == nullptr || !o->domainSwitching || tts_kx_cstdlib_strcmp(domain, o->szDomain) == 0) return 0;
  // The check comes before szDomain is cleared, so a refused name leaves the current domain and
  // its maps in use.
  if (tts_kx_cstdlib_strlen(domain) >= NAME_SIZE) return hlp_NullArg(o);
  // Until the new maps are complete no domain is current.
  o->szDomain[0] = 0;
  TAMR_ERROR e = hlp_LoadMaps(o, domain);
  if (e == 0) tts_kx_auxil_strlcpy(o->szDomain, domain, sizeof o->szDomain);
  return e;
}

// The replacement of the n-byte character c in `map`, or null. It lives in
// the results array until the next lookup.
TAMR_ERROR hlp_Replacement(DctLkpObject *o, const CanonMap *map, const char *c, TAMR_U32 n, const char **rep) {
  *rep = nullptr;
  // Characters whose first byte starts no entry are answered here without a dictionary lookup.
  if (!map->flags[(uint8_t)c[0]]) return 0;
  char **results = nullptr;
  TAMR_U16 count = 0;
  // Uses the domain stored in szDomain, so the entries come from the same key or fallback that set
  // the flags.
  TAMR_ERROR e = hlp_MapEntries(o, hlp_MapBase(o, map), o->szDomain, &results, &count);
  if (e != 0) return e;
  for (TAMR_U32 i = 0; i < count; ++i) {
    const char *r = results[i];
    const TAMR_U32 len = (TAMR_U32)tts_kx_cstdlib_strlen(r);
    // An empty entry has length 0 and cannot match. For the entry C3 A9, separator, "e", n is 2
    // and the replacement starts at r + 3; an entry that ends right after its character gives an
    // empty replacement, which deletes the character.
    if (hlp_CharLen(r, len) == n && tts_kx_cstdlib_memcmp(r, c, n) == 0) {
      *rep = r[n] != 0 ? r + n + 1 : r + n;
      return 0;
    }
  }
  return 0;
}

// Replaces mapped characters (where the result still fits below `size`)
// and lower-cases the others, for texts of two or more characters unless
// the usage is "nocaseconv".
TAMR_ERROR hlp_MapConvert(DctLkpObject *o, const CanonMap *map, char *buf, TAMR_U32 size, TAMR_U32 len,
                          bool strip) {
  if (strip) hlp_Strip(o, buf, &len, true);
  // The count is taken after stripping, so "A." shrinks to "A" and keeps its capital. With
  // "nocaseconv" the stripping above still applies, but mapping and lower-casing do not.
  if (o->u16Usage == USAGE_NOCASECONV || hlp_CountChars(buf, len) < 2) return 0;
  for (TAMR_U32 pos = 0; pos < len;) {
    const TAMR_U32 n = hlp_CharLen(buf + pos, len - pos);
    const char *rep = nullptr;
    TAMR_ERROR e = hlp_Replacement(o, map, buf + pos, n, &rep);
    if (e != 0) return e;
    if (rep == nullptr) {
      hlp_tolower_char(buf + pos, n);
      pos += n;
      continue;
    }
    const TAMR_U32 r = (TAMR_U32)tts_kx_cstdlib_strlen(rep);
    // Room for the NUL is kept: with size 4, replacing the b of "abc" by two bytes would give
    // length 4 and is skipped. A character skipped here stays as it is and is not lower-cased
    // either. The sum is formed in 64 bits so that it cannot wrap.
    if ((uint64_t)len - n + r >= size) {
      pos += n;
      continue;
    }
    // The extra byte moves the terminator along with the tail. The tail must move before the
    // replacement is copied in, or a longer replacement would overwrite text not yet read.
    tts_kx_cstdlib_memmove(buf + pos + r, buf + pos + n, len - pos - n + 1);
    tts_kx_cstdlib_memcpy(buf + pos, rep, r);
    len = len - n + r;
    // Continues after the inserted text, so a replacement is not itself mapped or lower-cased, and
    // a map whose output contains its own input still ends.
    pos += r;
  }
  return 0;
}

// A language without "canonmapg2pdct" entries uses the main map for the G2P forms as well.
const CanonMap *hlp_G2pMap(const DctLkpObject *o) { return o->g2pMap.present ? &o->g2pMap : &o->mainMap; }

// The order must match the names array in hlp_Convert, which is indexed by these values for the
// trace messages.
enum Conversion { WORD, G2P_WORD, TOKEN, G2P_TOKEN };

// Common body of the four public conversions, working in place in the caller's buffer. The WORD
// kinds strip punctuation at both ends, the TOKEN kinds leave it, and the G2P kinds prefer the G2P
// map.
TAMR_ERROR hlp_Convert(KX_HSAFE hObj, const char *domain, char *buffer, TAMR_U32 size, Conversion kind) {
  static constexpr const char *names[] = {"ConvertToCanonicalWord", "G2PConvertToCanonicalWord",
                                          "ConvertToCanonicalToken", "G2PConvertToCanonicalToken"};
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Entering fe_dctlkp_%s", names[kind]);
  TAMR_U32 len = 0;
  if (!hlp_BufferLength(buffer, size, &len)) return hlp_NullArg(o);
  TAMR_ERROR e = hlp_SwitchDomain(o, domain);
  if (e != 0) return e;
  // Read after the domain switch, because loading the maps of a new domain can change the usage.
  const TAMR_U16 usage = o->u16Usage;
  switch (kind) {
    case WORD:
      if (usage == USAGE_ALL) {
        e = hlp_MapConvert(o, &o->mainMap, buffer, size, len, true);
      } else {
        hlp_Strip(o, buffer, &len, true);
        // Under "g2pdct" the main map is reserved for the G2P forms, so the plain forms are merely
        // lower-cased. The count uses the length updated by hlp_Strip.
        if (usage == USAGE_G2PDCT && hlp_CountChars(buffer, len) >= 2) hlp_LowerAll(buffer, len);
      }
      break;
    case G2P_WORD: e = hlp_MapConvert(o, hlp_G2pMap(o), buffer, size, len, true); break;
    case TOKEN:
      if (usage == USAGE_ALL) {
        e = hlp_MapConvert(o, &o->mainMap, buffer, size, len, false);
      } else if (usage == USAGE_G2PDCT && hlp_CountChars(buffer, len) >= 2) {
        hlp_LowerAll(buffer, len);
      }
      break;
    case G2P_TOKEN:
      if (usage != USAGE_NOCASECONV) e = hlp_MapConvert(o, hlp_G2pMap(o), buffer, size, len, false);
      break;
  }
  if (e == 0) dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Leaving fe_dctlkp_%s", names[kind]);
  return e;
}

void hlp_FreeDomains(DctLkpObject *o) {
  KxHeap *heap = dctlkp_loc_Heap(o);
  // Entries are counted before they are filled in, so this also releases a domain whose loading
  // stopped halfway.
  for (TAMR_U32 i = 0; i < o->u16DomainCount; ++i) {
    Domain &d = o->pDomains[i];
    tts_kx_heap_Free(heap, d.name);
    tts_kx_heap_Free(heap, d.alpha);
    tts_kx_heap_Free(heap, d.digit);
    tts_kx_heap_Free(heap, d.punct);
  }
  tts_kx_heap_Free(heap, o->pDomains);
  o->pDomains = nullptr;
  o->u16DomainCount = 0;
}

TAMR_ERROR hlp_TooLong(const DctLkpObject *o, const char *key) {
  dctlkp_loc_Public(o, KX_DCTLKP_MSG_TOO_LONG, "%s%s", "key", key);
  return KX_DCTLKP_ERR_FAILED;
}

// "domdef": comma-separated domain names, each with <name>_alpha, _digit
// and _punc character sets (at least one of them).
TAMR_ERROR hlp_LoadDomains(DctLkpObject *o) {
  const char *value = nullptr;
  TAMR_ERROR e = dctlkp_loc_ConfigValue(o, nullptr, "fecfg", "domdef", false, &value, nullptr);
  if (e != 0 || value == nullptr) return e;
  char list[NAME_SIZE];
  if (tts_kx_cstdlib_strlen(value) >= sizeof list) return hlp_TooLong(o, "domdef");
  tts_kx_auxil_strlcpy(list, value, sizeof list);
  // The first pass counts the non-empty names to size the array; the second must skip empty ones
  // in the same way. "a,,b" gives 2 in both.
  TAMR_U32 names = 0;
  for (const char *p = list; *p != 0;) {
    const size_t n = tts_kx_cstdlib_strcspn(p, ",");
    if (n > 0) ++names;
    p += n;
    if (*p == ',') ++p;
  }
  if (names == 0) return 0;
  o->pDomains = tts_kx_heap_New<Domain>(dctlkp_loc_Heap(o), names);
  if (o->pDomains == nullptr) return hlp_NoMemory(o);
  static constexpr const char *suffix[] = {"_alpha", "_digit", "_punc"};
  for (const char *p = list; *p != 0;) {
    const size_t n = tts_kx_cstdlib_strcspn(p, ",");
    if (n > 0) {
      // The count is raised before anything is allocated, so that hlp_FreeDomains reaches this
      // entry if a later step fails.
      Domain &d = o->pDomains[o->u16DomainCount++];
      d.name = dctlkp_loc_Dup(o, p, n);
      if (d.name == nullptr) return hlp_NoMemory(o);
      char **sets[] = {&d.alpha, &d.digit, &d.punct};
      for (int k = 0; k < 3; ++k) {
        // The longest suffix, "_alpha", has 6 characters; with a name of at most NAME_SIZE - 1 and
        // the NUL the key takes NAME_SIZE + 6 bytes.
        char key[NAME_SIZE + 8];
        hlp_Join(key, sizeof key, d.name, suffix[k], "");
        e = dctlkp_loc_ConfigValue(o, nullptr, "fecfg", key, true, &value, nullptr);
        if (e != 0) return e;
        // A missing set stays null, which makes the class tests of the tokeniser use their default
        // for that class.
        if (value == nullptr) continue;
        const size_t len = tts_kx_cstdlib_strlen(value);
        if (len >= NAME_SIZE) return hlp_TooLong(o, key);
        *sets[k] = dctlkp_loc_Dup(o, value, len);
        if (*sets[k] == nullptr) return hlp_NoMemory(o);
      }
      if (d.alpha == nullptr && d.digit == nullptr && d.punct == nullptr) {
        dctlkp_loc_Public(o, KX_DCTLKP_MSG_NO_DOMAIN_SET, "%s%s", d.name, " missing domain token definitions");
        return KX_DCTLKP_ERR_FAILED;
      }
    }
    p += n;
    if (*p == ',') ++p;
  }
  return 0;
}

// ---- character classes of the tokeniser ----

const Domain *hlp_Domain(const DctLkpObject *o, TAMR_U16 d) { return d < o->u16DomainCount ? &o->pDomains[d] : nullptr; }

// The underscore counts as white space, so "a_b" splits into two alpha tokens with a white-space
// token between them, unless a domain set claims it first.
bool hlp_IsSpaceByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '_'; }

bool hlp_IsDigitClass(const DctLkpObject *o, TAMR_U16 d, const char *c, TAMR_U32 n) {
  // The domain's set replaces the default instead of adding to it: once a domain has its own digit
  // set, 0 to 9 are digits only if listed there.
  const Domain *dom = hlp_Domain(o, d);
  if (dom != nullptr && dom->digit != nullptr) return hlp_InSet(dom->digit, c, n);
  return n == 1 && c[0] >= '0' && c[0] <= '9';
}

bool hlp_IsPunctClass(const DctLkpObject *o, TAMR_U16 d, const char *c, TAMR_U32 n) {
  const Domain *dom = hlp_Domain(o, d);
  if (dom != nullptr && dom->punct != nullptr) return hlp_InSet(dom->punct, c, n);
  return hlp_IsPunct(o, c, n);
}

bool hlp_IsAlphaClass(const DctLkpObject *o, TAMR_U16 d, const char *c, TAMR_U32 n) {
  const Domain *dom = hlp_Domain(o, d);
  if (dom != nullptr && dom->alpha != nullptr) return hlp_InSet(dom->alpha, c, n);
  // Without an alpha set, alpha is whatever remains after the other classes, so letters of any
  // script qualify. White space has to be excluded here because the tokeniser tests alpha first.
  if (n == 1 && hlp_IsSpaceByte(c[0])) return false;
  return !hlp_IsPunctClass(o, d, c, n) && !hlp_IsDigitClass(o, d, c, n);
}

// End of a run of at most TOKEN_MAX_CHARS characters of one class.
template <typename Test>
TAMR_U32 hlp_Run(const char *text, TAMR_U32 len, TAMR_U32 pos, Test test) {
  // Callers have already tested the first character, so the end lies beyond the start and the
  // tokeniser advances. A longer run is cut at the limit and continues as another token of the
  // same class.
  for (TAMR_U32 chars = 0; pos < len && chars < TOKEN_MAX_CHARS; ++chars) {
    const TAMR_U32 n = hlp_CharLen(text + pos, len - pos);
    if (!test(text + pos, n)) break;
    pos += n;
  }
  return pos;
}

}  // namespace

// ---- settings ----

TAMR_ERROR dctlkp_loc_LoadTextSettings(DctLkpObject *o) {
  const char *value = nullptr;
  TAMR_U16 count = 0;
  TAMR_ERROR e = dctlkp_loc_ConfigValue(o, nullptr, "fecfg", "punc", false, &value, &count);
  if (e != 0) return e;
  // No punctuation set: the sub-dictionary is missing (renamed or damaged)
  // or lacks the key. That is bad data, not a lack of memory.
  if (value == nullptr) {
    dctlkp_loc_Trace(o, KX_LOG_LEVEL_DETAIL, "fe_dctlkp: no \"punc\" entry in \"fecfg\"");
    return KX_DCT_ERR_CORRUPT;
  }
  // Overwrites the pointer without releasing an earlier set, so a reload has to be preceded by
  // dctlkp_loc_FreeTextSettings.
  o->pPunct = dctlkp_loc_Dup(o, value, tts_kx_cstdlib_strlen(value));
  if (o->pPunct == nullptr) return hlp_NoMemory(o);
  e = dctlkp_loc_ConfigValue(o, nullptr, "fecfg", "canonmapdomain", false, &value, &count);
  if (e != 0) return e;
  // The presence of the entry is what counts; its value is not examined. Later calls then keep the
  // maps of "normal" whatever domain they name.
  if (count > 0) o->domainSwitching = false;
  e = hlp_LoadDomains(o);
  if (e != 0) return e;
  // Loads directly instead of through hlp_SwitchDomain, which would do nothing once switching is
  // turned off.
  e = hlp_LoadMaps(o, "normal");
  if (e == 0) tts_kx_auxil_strlcpy(o->szDomain, "normal", sizeof o->szDomain);
  return e;
}

// The defaults restored here matter to the next load, which leaves the switch and the usage alone
// when "fecfg" has no entry for them.
void dctlkp_loc_FreeTextSettings(DctLkpObject *o) {
  tts_kx_heap_Free(dctlkp_loc_Heap(o), o->pPunct);
  o->pPunct = nullptr;
  hlp_FreeDomains(o);
  o->mainMap = CanonMap{};
  o->g2pMap = CanonMap{};
  o->szDomain[0] = 0;
  o->domainSwitching = true;
  o->u16Usage = USAGE_G2PDCT;
}

void tts_kx_fe_dctlkp_LangAndDomCheck(const DctLkpObject *o, const MarkerT *markers, TAMR_U32 count,
                                      TAMR_U32 position, TAMR_U32 *markerIndex, TAMR_U16 *domain) {
  if (markers == nullptr || count == 0) return;
  // Marker positions are made relative to the first marker: if it stands at 100, a marker at 105
  // takes effect from text position 5.
  const int64_t base = markers[0].curPos;
  const MarkerT *lang = nullptr;
  // Stops at the first marker beyond the position, so the markers must be in ascending order. The
  // caller keeps *markerIndex between calls, and each marker is passed once.
  while (*markerIndex < count && (int64_t)markers[*markerIndex].curPos - base <= (int64_t)position) {
    if (markers[*markerIndex].type == MARKER_SET_LANG) lang = &markers[*markerIndex];
    ++*markerIndex;
  }
  // With no new language marker the caller's domain stays in force. A marker whose name is null or
  // unknown resets it to NO_DOMAIN instead.
  if (lang == nullptr) return;
  *domain = NO_DOMAIN;
  for (TAMR_U32 i = 0; lang->arg.str != nullptr && i < o->u16DomainCount; ++i) {
    if (tts_kx_cstdlib_strcmp(o->pDomains[i].name, lang->arg.str) == 0) {
      *domain = (TAMR_U16)i;
      return;
    }
  }
}

// ---- operations ----

TAMR_ERROR tts_kx_fe_dctlkp_ConvertToCanonicalWordUtf(KX_HSAFE hObj, const char *domain, char *buffer,
                                                      TAMR_U32 size) {
  return hlp_Convert(hObj, domain, buffer, size, WORD);
}

TAMR_ERROR tts_kx_fe_dctlkp_G2PConvertToCanonicalWordUtf(KX_HSAFE hObj, const char *domain, char *buffer,
                                                         TAMR_U32 size) {
  return hlp_Convert(hObj, domain, buffer, size, G2P_WORD);
}

TAMR_ERROR tts_kx_fe_dctlkp_ConvertToCanonicalTokenUtf(KX_HSAFE hObj, const char *domain, char *buffer,
                                                       TAMR_U32 size) {
  return hlp_Convert(hObj, domain, buffer, size, TOKEN);
}

TAMR_ERROR tts_kx_fe_dctlkp_G2PConvertToCanonicalTokenUtf(KX_HSAFE hObj, const char *domain, char *buffer,
                                                          TAMR_U32 size) {
  return hlp_Convert(hObj, domain, buffer, size, G2P_TOKEN);
}

TAMR_ERROR tts_kx_fe_dctlkp_LookupMultiwordUtf(KX_HSAFE hObj, char *text, TAMR_U32 size, const char *name,
                                               const char *domain, char ***results, TAMR_U16 *count) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Entering fe_dctlkp_LookupMultiword");
  TAMR_U32 len = 0;
  if (results == nullptr || count == nullptr || !hlp_BufferLength(text, size, &len)) return hlp_NullArg(o);
  *count = 0;
  TAMR_ERROR e = hlp_SwitchDomain(o, domain);
  if (e != 0) return e;
  // Full mapping strips both ends of the text. The other branch strips the leading end alone and,
  // unless the usage is "nocaseconv", lower-cases even a single character.
  if (o->u16Usage == USAGE_ALL && hlp_CountChars(text, len) >= 2) {
    e = hlp_MapConvert(o, &o->mainMap, text, size, len, true);
  } else {
    hlp_Strip(o, text, &len, false);
    if (o->u16Usage != USAGE_NOCASECONV) hlp_LowerAll(text, len);
  }
  if (e != 0) return e;
  TAMR_U16 selector = 0;
  uint8_t sep = 0;
  // The converted text is the lookup key, so the caller's buffer holds the canonical form
  // afterwards.
  e = dctlkp_loc_AddonLookup(o, name, text, results, &selector, &sep);
  *count = selector;
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Leaving fe_dctlkp_LookupMultiword");
  return e;
}

TAMR_S32 tts_kx_fe_dctlkp_IsPunctUtf(KX_HSAFE hObj, const char *character) {
  const DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr || character == nullptr || character[0] == 0) return 0;
  // Only the first character of the string is tested. The limit of 4 is harmless for shorter
  // strings because hlp_CharLen stops at the NUL.
  return hlp_IsPunct(o, character, hlp_CharLen(character, 4)) ? 1 : 0;
}

// Cuts the sentence text into consecutive tokens without gaps, storing byte positions with an
// exclusive end. With no domain sets and "!" in "punc", "Hi  42!" gives alpha 0 to 2, white space
// 2 to 4, digit 4 to 6 and punctuation 6 to 7.
TAMR_ERROR tts_kx_fe_dctlkp_Tokenize(KX_HSAFE hObj, KX_HSAFE hLingDb, const MarkerT *markers, TAMR_U32 count) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Entering fe_dctlkp_Tokenize");
  const iLingDB *db = o->pLingDB;
  if (db == nullptr) return KX_DCTLKP_ERR_INVALID_ARG;
  TAMR_U16 sentence = 0;
  TAMR_ERROR e = db->LD_findChild(hLingDb, LD_SENTENCE_REC, 0, &sentence);
  if (e != 0) return e;
  void *field = nullptr;
  TAMR_U16 fieldCount = 0;
  e = db->LD_readDirectField(hLingDb, sentence, LD_SE_TEXT, &field, &fieldCount);
  if (e != 0) return e;
  const char *text = static_cast<const char *>(field);
  TAMR_U32 len = 0;
  if (text != nullptr) {
    // The field may come without a terminator, so the search is bounded by its count, which then
    // serves as the length.
    const void *nul = tts_kx_cstdlib_memchr(text, 0, fieldCount);
    len = nul != nullptr ? (TAMR_U32)(static_cast<const char *>(nul) - text) : fieldCount;
  }
  if (markers == nullptr) count = 0;
  TAMR_U16 domain = NO_DOMAIN, previous = 0;
  TAMR_U32 markerIndex = 0;
  for (TAMR_U32 pos = 0; pos < len && e == 0;) {
    // The domain is checked only where a token starts, so a language marker inside a run takes
    // effect at the next token.
    tts_kx_fe_dctlkp_LangAndDomCheck(o, markers, count, pos, &markerIndex, &domain);
    const TAMR_U32 n = hlp_CharLen(text + pos, len - pos);
    TAMR_U32 type, end;
    // The order of the tests decides for characters that belong to several classes: alpha wins
    // over digit, digit over punctuation, and punctuation over white space.
    if (hlp_IsAlphaClass(o, domain, text + pos, n)) {
      type = TOKEN_ALPHA;
      end = hlp_Run(text, len, pos, [&](const char *c, TAMR_U32 m) { return hlp_IsAlphaClass(o, domain, c, m); });
    } else if (hlp_IsDigitClass(o, domain, text + pos, n)) {
      type = TOKEN_DIGIT;
      end = hlp_Run(text, len, pos, [&](const char *c, TAMR_U32 m) { return hlp_IsDigitClass(o, domain, c, m); });
    } else if (hlp_IsPunctClass(o, domain, text + pos, n)) {
      type = TOKEN_PUNCT;
      // Punctuation is not gathered into runs: "..." gives three tokens.
      end = pos + n;
    } else if (n == 1 && hlp_IsSpaceByte(text[pos])) {
      type = TOKEN_WSPACE;
      // Stepping by bytes is enough because the white-space characters are single bytes. Unlike
      // the other runs, this one has no length limit.
      for (end = pos; end < len && hlp_IsSpaceByte(text[end]);) ++end;
    } else {
      dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE,
                       "Warning - character \"%c\" marked as alpha by default. Assign to domain definitions.",
                       text[pos]);
      // Reached when the domain's own sets leave a character unclassified. It becomes an alpha
      // token by itself, so no text is lost and the loop moves on.
      type = TOKEN_ALPHA;
      end = pos + n;
    }
    TAMR_U16 token = 0;
    // The first token becomes a child of the sentence and later ones follow their predecessor,
    // which keeps the records in text order. Record number 0 stands for no token yet.
    e = previous == 0 ? db->LD_createChild(hLingDb, LD_TOKEN_REC, sentence, &token)
                      : db->LD_createNext(hLingDb, previous, &token);
    if (e != 0) break;
    previous = token;
    // The narrowing loses nothing, since the text length comes from a 16-bit field count.
    const TAMR_U16 from = (TAMR_U16)pos, to = (TAMR_U16)end;
    TAMR_U16 written = 0;
    e = db->LD_writeField(hLingDb, token, LD_T_TYPE, 1, &type, &written);
    if (e == 0) e = db->LD_writeField(hLingDb, token, LD_T_FROMPOS, 1, &from, &written);
    if (e == 0) e = db->LD_writeField(hLingDb, token, LD_T_TOPOS, 1, &to, &written);
    // The error stays in e and ends the loop at its next test; tokens created before it remain in
    // the database.
    if (e != 0) dctlkp_loc_Public(o, KX_DCTLKP_MSG_TOKEN_WRITE, "%s%u", "token", (unsigned)token);
    pos = end;
  }
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Leaving fe_dctlkp_Tokenize");
  return e;
}
