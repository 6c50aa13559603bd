// Reading and in-place editing of NLU key:value strings.
#include "platform/nlu.h"

#include "platform/cstdlib.h"

namespace {

inline bool nlu_loc_endsItem(char c) { return c == ';' || c == '\0'; }
// Used for keys and values alike: a value also ends at ':', so the same scan measures both.
inline bool nlu_loc_endsPart(char c) { return c == ';' || c == ':' || c == '\0'; }

inline long nlu_loc_len(const char *s) { return (long)tts_kx_cstdlib_strlen(s); }

// Opens a gap of n bytes at p (text through the terminator moves right).
inline void nlu_loc_insertGap(char *p, long n) {
  tts_kx_cstdlib_memmove(p + n, p, (unsigned long)(nlu_loc_len(p) + 1));
}

// Removes n bytes at p (text through the terminator moves left).
inline void nlu_loc_cut(char *p, long n) {
  tts_kx_cstdlib_memmove(p, p + n, (unsigned long)(nlu_loc_len(p + n) + 1));
}

// Appends ';' unless the text is empty or already ends with one; returns the end.
char *nlu_loc_separate(char *nlu) {
  long n = nlu_loc_len(nlu);
  if (n > 0 && nlu[n - 1] != ';') {
    nlu[n++] = ';';
    nlu[n] = '\0';
  }
  return nlu + n;
}

// True when the key of `item` is exactly key[0..keyLen).
bool nlu_loc_keyIs(const char *item, const char *key, long keyLen) {
  return tts_kx_hlp_NLUStrKeyLen(item) == keyLen &&
         tts_kx_cstdlib_memcmp(item, key, (unsigned long)keyLen) == 0;
}

// Removes the item at p: the rest after its ';' moves over it; the last item
// is cut at its first character, leaving the ';' before it.
void nlu_loc_removeItem(char *p) {
  long len = tts_kx_hlp_NLUStrLength(p);
  if (p[len] == ';') {
    nlu_loc_cut(p, len + 1);
  } else {
    *p = '\0';
  }
}

// The first item of nlu that matches `item` from its second character on.
char *nlu_loc_findI(char *nlu, const char *item) {
  if (nlu == nullptr || item == nullptr) return nullptr;
  long len = tts_kx_hlp_NLUStrLength(item);
  if (len == 0) return nullptr;
  for (char *p = nlu; p != nullptr; p = const_cast<char *>(tts_kx_hlp_NLUStrNext(p))) {
    if (tts_kx_hlp_NLUStrLength(p) == len &&
        tts_kx_cstdlib_memcmp(p + 1, item + 1, (unsigned long)(len - 1)) == 0) {
      return p;
    }
  }
  return nullptr;
}

// Copies a key or value part (up to ':', ';' or the end) into a 128-byte
// buffer, cutting at 127 bytes. Returns the length in the source.
constexpr long kPartMax = 127;
// Returns the uncut length, so a caller can still find the delimiter in the source when the copy
// was shortened.
long nlu_loc_copyPart(const char *src, char (&dst)[kPartMax + 1]) {
  long n = 0;
  while (!nlu_loc_endsPart(src[n])) ++n;
  long k = n < kPartMax ? n : kPartMax;
  tts_kx_cstdlib_memcpy(dst, src, (unsigned long)k);
  dst[k] = '\0';
  return n;
}

}  // namespace

long tts_kx_hlp_NLUStrLength(const char *item) {
  if (item == nullptr) return 0;
  long n = 0;
  while (!nlu_loc_endsItem(item[n])) ++n;
  return n;
}

long tts_kx_hlp_NLUStrKeyLen(const char *item) {
  if (item == nullptr) return 0;
  long n = 0;
  while (!nlu_loc_endsPart(item[n])) ++n;
  return n;
}

const char *tts_kx_hlp_NLUStrKeyValue(const char *item) {
  if (item == nullptr) return nullptr;
  long k = tts_kx_hlp_NLUStrKeyLen(item);
  return item[k] == ':' ? item + k + 1 : nullptr;
}

long tts_kx_hlp_NLUStrValueLen(const char *value) { return tts_kx_hlp_NLUStrKeyLen(value); }

const char *tts_kx_hlp_NLUStrNext(const char *item) {
  if (item == nullptr) return nullptr;
  long n = tts_kx_hlp_NLUStrLength(item);
  // A trailing ';' counts as the end, so walking "A;B;" yields two items and no empty third one.
  if (item[n] != ';' || item[n + 1] == '\0') return nullptr;
  return item + n + 1;
}

// Clears both outputs before any check, so they are defined on every return. Only the first match
// is reported, even if the key occurs again later.
const char *tts_kx_hlp_NLUStrFind(const char *nlu, const char *key, const char **value, TAMR_U16 *valueLen) {
  if (value != nullptr) *value = nullptr;
  if (valueLen != nullptr) *valueLen = 0;
  if (nlu == nullptr || key == nullptr || *nlu == '\0') return nullptr;
  long keyLen = nlu_loc_len(key);
  for (const char *p = nlu; p != nullptr; p = tts_kx_hlp_NLUStrNext(p)) {
    if (!nlu_loc_keyIs(p, key, keyLen)) continue;
    const char *v = tts_kx_hlp_NLUStrKeyValue(p);
    if (value != nullptr) *value = v;
    if (valueLen != nullptr && v != nullptr) {
      long vl = tts_kx_hlp_NLUStrValueLen(v);
      *valueLen = (TAMR_U16)(vl > 0xFFFF ? 0xFFFF : vl);
    }
    return p;
  }
  return nullptr;
}

long tts_kx_hlp_NLUStrExist(const char *nlu, const char *key) {
  return tts_kx_hlp_NLUStrFind(nlu, key, nullptr, nullptr) != nullptr ? 0 : 1;
}

int tts_kx_hlp_NLUStrSearchI(const char *nlu, const char *item) {
  // The cast is harmless here because nlu_loc_findI only reads the text.
  return nlu_loc_findI(const_cast<char *>(nlu), item) != nullptr ? 1 : 0;
}

char *tts_kx_hlp_NLUStrJoin(char *nlu, const char *item) {
  if (nlu == nullptr) return nullptr;
  if (item == nullptr) item = "";
  long n = nlu_loc_len(nlu);
  // An empty item acts as a trim: "A;" becomes "A", and the returned pointer is the new
  // terminator.
  if (*item == '\0' && n > 0 && nlu[n - 1] == ';') {
    nlu[n - 1] = '\0';
    return nlu + n - 1;
  }
  // This overwrites the terminator; the move below brings the item's own terminator with it, hence
  // the extra byte.
  if (n > 0 && nlu[n - 1] != ';') nlu[n++] = ';';
  tts_kx_cstdlib_memmove(nlu + n, item, (unsigned long)nlu_loc_len(item) + 1);
  return nlu + n;
}

// An empty or null value gives a bare key without ':'. Calling it twice with one key leaves two
// items, of which lookups find the first.
long tts_kx_hlp_NLUStrAppendKeyVal(char *nlu, const char *key, const char *value) {
  if (nlu == nullptr || key == nullptr) return 0;
  char *end = nlu_loc_separate(nlu);
  tts_kx_cstdlib_strcpy(end, key);
  if (value != nullptr && *value != '\0') {
    end += nlu_loc_len(end);
    *end++ = ':';
    tts_kx_cstdlib_strcpy(end, value);
  }
  return 0;
}

// Changes only the first item with the key. The value must lie outside nlu, because the text is
// shifted before the value is copied.
char *tts_kx_hlp_NLUStrSet(char *nlu, const char *key, const char *value) {
  if (nlu == nullptr || key == nullptr) return nullptr;
  if (value == nullptr) value = "";
  long b = nlu_loc_len(value);
  const char *oldValue = nullptr;
  TAMR_U16 unused = 0;
  char *item = const_cast<char *>(tts_kx_hlp_NLUStrFind(nlu, key, &oldValue, &unused));
  if (item == nullptr) {
    item = tts_kx_hlp_NLUStrJoin(nlu, key);
    if (b > 0) {
      char *end = item + nlu_loc_len(item);
      *end++ = ':';
      // The item was just joined at the end of the text, so the copy includes the terminator.
      tts_kx_cstdlib_memcpy(end, value, (unsigned long)b + 1);
    }
    return item;
  }
  if (oldValue != nullptr) {
    char *v = const_cast<char *>(oldValue);
    long a = tts_kx_hlp_NLUStrValueLen(v);
    // Resizes the old value in place. Setting A to "1234" in "A:xy;B" has a = 2 and b = 4, so two
    // bytes are opened after "xy" and the result is "A:1234;B". An empty value cuts the old one
    // and leaves "A:;B".
    if (a < b) nlu_loc_insertGap(v + a, b - a);
    if (a > b) nlu_loc_cut(v + b, a - b);
    tts_kx_cstdlib_memcpy(v, value, (unsigned long)b);
  } else if (b > 0) {
    char *at = item + tts_kx_hlp_NLUStrKeyLen(item);
    // A bare key has no ':' yet, so the gap is one byte longer than the value.
    nlu_loc_insertGap(at, b + 1);
    at[0] = ':';
    tts_kx_cstdlib_memcpy(at + 1, value, (unsigned long)b);
  }
  return item;
}

char *tts_kx_hlp_NLUStrAppend(char *nlu, const char *key, const char *value, const char *separator) {
  if (nlu == nullptr || key == nullptr) return nullptr;
  if (value == nullptr) value = "";
  if (separator == nullptr) separator = "";
  const char *oldValue = nullptr;
  TAMR_U16 unused = 0;
  char *item = const_cast<char *>(tts_kx_hlp_NLUStrFind(nlu, key, &oldValue, &unused));
  long a = tts_kx_hlp_NLUStrValueLen(oldValue);
  // A missing item, a bare key and an empty value all have length 0 here and go to Set, so no
  // separator is written in front of a first value. Otherwise "A:x" with "," and "y" becomes
  // "A:x,y".
  if (item == nullptr || a == 0) return tts_kx_hlp_NLUStrSet(nlu, key, value);
  long s = nlu_loc_len(separator), b = nlu_loc_len(value);
  char *at = const_cast<char *>(oldValue) + a;
  nlu_loc_insertGap(at, s + b);
  tts_kx_cstdlib_memcpy(at, separator, (unsigned long)s);
  tts_kx_cstdlib_memcpy(at + s, value, (unsigned long)b);
  return item;
}

char *tts_kx_hlp_NLUStrOverride(char *nlu, const char *source, int flag) {
  if (nlu == nullptr || source == nullptr || *source == '\0') return nlu;
  char key[kPartMax + 1];
  char value[kPartMax + 1];
  for (const char *p = source; p != nullptr; p = tts_kx_hlp_NLUStrNext(p)) {
    long keyLen = nlu_loc_copyPart(p, key);
    // Uses the full key length, so the ':' is found even when the copied key was cut.
    bool hasColon = p[keyLen] == ':';
    value[0] = '\0';
    if (hasColon) nlu_loc_copyPart(p + keyLen + 1, value);
    // A '_' in second place marks a range item. These are appended without a lookup, so several
    // with the same key can stand side by side. Testing key[0] first avoids reading past the
    // terminator of an empty key.
    if (key[0] != '\0' && key[1] == '_') {
      char *item = tts_kx_hlp_NLUStrJoin(nlu, key);
      // Keeps "S_x:" distinct from "S_x", a difference tts_kx_hlp_NLUStrRemoveRangeKey depends on.
      if (hasColon) {
        char *end = item + nlu_loc_len(item);
        *end++ = ':';
        tts_kx_cstdlib_strcpy(end, value);
      }
    } else if (flag == 0 || tts_kx_cstdlib_strcmp(key, "BND") == 0) {
      tts_kx_hlp_NLUStrSet(nlu, key, value);
    }
  }
  return nlu;
}

// Turns "A;B" into "B". For a single item the buffer becomes an empty text and null is returned,
// which lets a caller loop until nothing is left.
char *tts_kx_hlp_NLUStrStrip(char *nlu) {
  if (nlu == nullptr) return nullptr;
  long len = tts_kx_hlp_NLUStrLength(nlu);
  if (nlu[len] == ';') {
    nlu_loc_cut(nlu, len + 1);
  } else {
    *nlu = '\0';
  }
  return *nlu == '\0' ? nullptr : nlu;
}

long tts_kx_hlp_NLUStrRemoveKeyVal(char *nlu, const char *key) {
  if (nlu == nullptr || key == nullptr) return 0;
  long keyLen = nlu_loc_len(key);
  char *p = nlu;
  while (*p != '\0') {
    if (nlu_loc_keyIs(p, key, keyLen)) {
      nlu_loc_removeItem(p);  // the same position holds the next item now
      continue;
    }
    long len = tts_kx_hlp_NLUStrLength(p);
    // The last item has no ';' to step over; advancing would move p beyond the terminator. A
    // removed last item leaves its preceding ';' in the text.
    if (p[len] == '\0') break;
    p += len + 1;
  }
  return 0;
}

// Unlike a literal "';' unless empty", a text already ending in ';' (which
// the removals leave behind) gets no second one, so no empty item appears.
long tts_kx_hlp_NLUStrAddI(char *nlu, const char *item) {
  if (nlu == nullptr || item == nullptr) return 0;
  long len = tts_kx_hlp_NLUStrLength(item);
  if (len == 0) return 0;
  // The item may lie inside nlu: it ends before the terminator, so appending
  // at the end never overwrites it before it is copied.
  char *end = nlu_loc_separate(nlu);
  // Copies only the item without a terminator, which is added below. Adding the item "S_PH:x" to a
  // text holding just that gives "S_PH:x;I_PH:x".
  tts_kx_cstdlib_memmove(end, item, (unsigned long)len);
  end[0] = 'I';
  end[len] = '\0';
  return 0;
}

long tts_kx_hlp_NLUStrRemoveI(char *nlu, const char *item) {
  char *p = nlu_loc_findI(nlu, item);
  if (p == nullptr) return 0;
  nlu_loc_removeItem(p);
  long n = nlu_loc_len(nlu);
  if (n > 0 && nlu[n - 1] == ';') nlu[n - 1] = '\0';
  return 0;
}

// The key only has to begin with base after its two-character prefix, so "PH" also removes
// "S_PHRASE". A null value removes only bare keys, while an empty one removes both "S_PH" and
// "S_PH:". As in tts_kx_hlp_NLUStrRemoveKeyVal, a ';' may remain at the end.
long tts_kx_hlp_NLUStrRemoveRangeKey(char *nlu, const char *base, const char *value) {
  if (nlu == nullptr || base == nullptr) return 0;
  long baseLen = nlu_loc_len(base);
  long valueLen = value != nullptr ? nlu_loc_len(value) : 0;
  char *p = nlu;
  while (*p != '\0') {
    long keyLen = tts_kx_hlp_NLUStrKeyLen(p);
    bool remove = false;
    if (keyLen > 2 && (p[0] == 'S' || p[0] == 'I' || p[0] == 'E') && p[1] == '_' && keyLen - 2 >= baseLen &&
        tts_kx_cstdlib_memcmp(p + 2, base, (unsigned long)baseLen) == 0) {
      const char *v = tts_kx_hlp_NLUStrKeyValue(p);
      if (v != nullptr) {
        remove = value != nullptr && tts_kx_hlp_NLUStrValueLen(v) == valueLen &&
                 tts_kx_cstdlib_memcmp(v, value, (unsigned long)valueLen) == 0;
      } else {
        remove = valueLen == 0;
      }
    }
    if (remove) {
      nlu_loc_removeItem(p);
      // The next item has moved to p, so stepping forward here would skip it.
      continue;
    }
    long len = tts_kx_hlp_NLUStrLength(p);
    if (p[len] == '\0') break;
    p += len + 1;
  }
  return 0;
}
