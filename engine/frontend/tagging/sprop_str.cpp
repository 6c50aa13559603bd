// Sentence properties: growable texts and text sets, the piece container
// with its marker array, text normalisation and the token class of a word.
#include "frontend/tagging/sprop.h"
#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/utf8.h"

// Keeps growable, zero-terminated UTF-8 texts, reusable sets of them, and a marker array stored as
// raw bytes in such a text, then derives normalised text and a word's token class. Growth goes
// through the two realloc functions, which at least double capacity, and text is appended through
// one concatenation routine that keeps byte length, character count and terminator in step.
// Clearing empties a value but keeps its buffers for reuse; only deallocation gives them back to
// the owner's heap. Functions that can fail return 0 on success. Growing an array may move it, so
// earlier pointers into it become stale.
const ModInfo tts_kx_modInfoFeSprop = {"FE_SPROP", "1.0", KX_MOD_FE_SPROP};

namespace {

constexpr TAMR_U32 kMarkerBytes = (TAMR_U32)sizeof(MarkerT);

TAMR_U32 hlp_CountChars(const char *s, TAMR_U32 bytes) {
  TAMR_U32 n = 0;
  for (TAMR_U32 p = 0; p < bytes; p += tts_kx_sprop_CharLen(s, p, bytes)) ++n;
  return n;
}

bool hlp_IsCapital(const char *s, TAMR_U32 pos, TAMR_U32 n) {
  for (int cls : {KX_CHARCLASS_BASIC_LATIN_CAPITAL, KX_CHARCLASS_LATIN1_SUPPLEMENT_CAPITAL,
                  KX_CHARCLASS_LATIN_EXTENDED_A_CAPITAL, KX_CHARCLASS_GREEK_CAPITAL, KX_CHARCLASS_CYRILLIC_CAPITAL})
    if (tts_kx_sprop_IsClass(cls, s, pos, n)) return true;
  return false;
}

}  // namespace

// The caller must ensure pos < bytes, since the lead byte is read before any check. A truncated or
// malformed sequence counts as a one-byte character, so the result is never 0 and scanning loops
// always advance. Example: a three-byte lead with only two bytes left gives 1.
TAMR_U32 tts_kx_sprop_CharLen(const char *s, TAMR_U32 pos, TAMR_U32 bytes) {
  const TAMR_U32 n = UTF8_BYTES[(unsigned char)s[pos]];
  if (n < 1 || n > 4 || (uint64_t)pos + n > bytes) return 1;
  for (TAMR_U32 k = 1; k < n; ++k)
    if (((unsigned char)s[pos + k] & 0xC0) != 0x80) return 1;
  return n;
}

// Expects n from tts_kx_sprop_CharLen, so at most 4 bytes plus a terminator fit in ch. A single
// byte is classified by its own value; a longer character must first convert to one 16-bit unit,
// and belongs to no class if that fails.
bool tts_kx_sprop_IsClass(int cls, const char *s, TAMR_U32 pos, TAMR_U32 n) {
  if (n == 1) return wchar_BelongsToClass(cls, (unsigned char)s[pos]) != 0;
  char ch[5] = {};
  tts_kx_cstdlib_memcpy(ch, s + pos, n);
  TAMR_U16 unit = 0;
  if (tts_kx_utf8_Utf8CharTo16bit(ch, &unit) == 0) return false;
  return wchar_BelongsToClass(cls, unit) != 0;
}

// Returns the error code so that callers can log and fail in one statement.
TAMR_ERROR tts_kx_sprop_NoMemory(RsrcRecord *owner) {
  if (owner != nullptr) tts_kx_log_OutPublic(owner->pLog, &tts_kx_modInfoFeSprop, KX_SPROP_MSG_NO_MEMORY, nullptr);
  return KX_SPROP_ERR_NO_MEMORY;
}

// ---- texts ----

TAMR_ERROR tts_kx_sprop_str_realloc(RsrcRecord *owner, SpropStr *s, TAMR_U32 bytes) {
  // A capacity that already suffices is kept; texts never shrink here.
  if (s->data != nullptr && s->capacity >= bytes) return 0;
  // The 64-bit counter lets doubling pass 32 bits without wrapping, so the limit check below sees
  // it. Example: capacity 8 with 20 bytes wanted goes 16, then 32.
  uint64_t cap = s->capacity == 0 ? 1 : s->capacity;
  while (cap < bytes) cap *= 2;
  if (cap > 0xFFFFFFFFu) return tts_kx_sprop_NoMemory(owner);
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(owner->pHeap, s->data, (size_t)cap));
  if (grown == nullptr) return tts_kx_sprop_NoMemory(owner);
  // A fresh block holds no text yet, so it is terminated at once and an empty text can be read as
  // a string.
  if (s->data == nullptr) grown[0] = 0;
  s->data = grown;
  s->capacity = (TAMR_U32)cap;
  return 0;
}

// A length of 0 means "measure with strlen", not "append nothing"; a null text appends nothing but
// still leaves an allocated, terminated buffer. The text must not lie in s's own buffer, which may
// move before the copy.
TAMR_ERROR tts_kx_sprop_str_cat(RsrcRecord *owner, SpropStr *s, const char *text, TAMR_U32 length) {
  if (text == nullptr) length = 0;
  else if (length == 0) length = (TAMR_U32)tts_kx_cstdlib_strlen(text);
  const uint64_t need = (uint64_t)s->byteLength + length + 1;
  if (need > 0xFFFFFFFFu) return tts_kx_sprop_NoMemory(owner);
  TAMR_ERROR e = tts_kx_sprop_str_realloc(owner, s, (TAMR_U32)need);
  if (e != 0) return e;
  if (length != 0) tts_kx_cstdlib_memcpy(s->data + s->byteLength, text, length);
  // Only the appended bytes are counted, so callers should append whole characters: a two-byte
  // character added in two calls counts as 2.
  s->charLength += hlp_CountChars(s->data + s->byteLength, length);
  s->byteLength += length;
  s->data[s->byteLength] = 0;
  return 0;
}

// The destination is emptied first, so src must not point into it. A null src yields an allocated
// empty text.
TAMR_ERROR tts_kx_sprop_str_copy(RsrcRecord *owner, SpropStr *s, const char *src, TAMR_U32 length) {
  tts_kx_sprop_str_clear(s);
  if (src == nullptr) return tts_kx_sprop_str_realloc(owner, s, 1);
  return tts_kx_sprop_str_cat(owner, s, src, length);
}

void tts_kx_sprop_str_clear(SpropStr *s) {
  s->byteLength = s->charLength = 0;
  if (s->data != nullptr) s->data[0] = 0;
}

void tts_kx_sprop_str_dealloc(RsrcRecord *owner, SpropStr *s) {
  if (s->data != nullptr) tts_kx_heap_Free(owner->pHeap, s->data);
  *s = SpropStr{};
}

// The buffer must come from the owner's heap, because it is later freed there, and must not be the
// one s already holds. n is the full size including the terminator: 6 gives a byte length of 5,
// and the last byte is overwritten with zero. On invalid arguments s is untouched and the buffer
// stays with the caller.
TAMR_ERROR tts_kx_sprop_str_take_ownership(RsrcRecord *owner, SpropStr *s, char *buffer, TAMR_U32 n) {
  if (buffer == nullptr || n == 0) return KX_SPROP_ERR_INVALID_ARG;
  tts_kx_sprop_str_dealloc(owner, s);
  buffer[n - 1] = 0;
  s->data = buffer;
  s->capacity = n;
  s->byteLength = n - 1;
  s->charLength = hlp_CountChars(buffer, n - 1);
  if (s->charLength != s->byteLength)
    tts_kx_sprop_Trace(owner, 5, "utf8length = %d, byte length = %d", (int)s->charLength, (int)s->byteLength);
  return 0;
}

// ---- text sets ----

TAMR_ERROR tts_kx_sprop_str_set_realloc(RsrcRecord *owner, SpropStrSet *set, TAMR_U32 count) {
  if (set->items != nullptr && set->capacity >= count) return 0;
  uint64_t cap = set->capacity == 0 ? 1 : set->capacity;
  while (cap < count) cap *= 2;
  if (cap * sizeof(SpropStr) > 0x7FFFFFFFu) return tts_kx_sprop_NoMemory(owner);
  const TAMR_U32 old = set->items != nullptr ? set->capacity : 0;
  void *grown = tts_kx_heap_Realloc(owner->pHeap, set->items, (size_t)cap * sizeof(SpropStr));
  if (grown == nullptr) return tts_kx_sprop_NoMemory(owner);
  set->items = static_cast<SpropStr *>(grown);
  // New slots must be zeroed: adding relies on a null data pointer for unused items, and
  // deallocation visits every slot up to capacity.
  tts_kx_cstdlib_memset(set->items + old, 0, (size_t)(cap - old) * sizeof(SpropStr));
  set->capacity = (TAMR_U32)cap;
  return 0;
}

// The item is built in the slot just past the end, and count rises only when both parts succeeded.
// After a failure the partial text stays outside the set and is cleared by the next add, which
// reuses its buffer.
TAMR_ERROR tts_kx_sprop_str_set_add(RsrcRecord *owner, SpropStrSet *set, const char *prefix, const char *text,
                                    TAMR_U32 length) {
  TAMR_ERROR e = tts_kx_sprop_str_set_realloc(owner, set, set->count + 1);
  if (e != 0) return e;
  SpropStr *item = &set->items[set->count];
  tts_kx_sprop_str_clear(item);
  e = tts_kx_sprop_str_cat(owner, item, prefix, 0);
  if (e == 0) e = tts_kx_sprop_str_cat(owner, item, text, length);
  if (e == 0) ++set->count;
  return e;
}

void tts_kx_sprop_str_set_clear(SpropStrSet *set) {
  for (TAMR_U32 i = 0; i < set->count; ++i) tts_kx_sprop_str_clear(&set->items[i]);
  set->count = 0;
}

void tts_kx_sprop_str_set_dealloc(RsrcRecord *owner, SpropStrSet *set) {
  if (set->items != nullptr) {
    // Runs to capacity, not count, because slots beyond count may still own buffers after a clear
    // or a failed add.
    for (TAMR_U32 i = 0; i < set->capacity; ++i) tts_kx_sprop_str_dealloc(owner, &set->items[i]);
    tts_kx_heap_Free(owner->pHeap, set->items);
  }
  *set = SpropStrSet{};
}

TAMR_ERROR tts_kx_sprop_str_set_join(RsrcRecord *owner, const SpropStrSet *set, SpropStr *out) {
  TAMR_ERROR e = tts_kx_sprop_str_copy(owner, out, nullptr, 0);
  for (TAMR_U32 i = 0; e == 0 && i < set->count; ++i) {
    if (i != 0) e = tts_kx_sprop_str_cat(owner, out, " ", 1);
    // Empty items are skipped because length 0 would make the append measure the string. Their
    // separator is still written, so "a", "" and "b" join with two blanks between a and b.
    if (e == 0 && set->items[i].byteLength != 0)
      e = tts_kx_sprop_str_cat(owner, out, set->items[i].data, set->items[i].byteLength);
  }
  return e;
}

void tts_kx_sprop_str_set_dump(RsrcRecord *owner, const SpropStrSet *set, const char *title) {
  tts_kx_sprop_Trace(owner, 5, "sprop_str_set_dump: %s (%d records)", title != nullptr ? title : "",
                     (int)set->count);
  for (TAMR_U32 i = 0; i < set->count; ++i)
    tts_kx_sprop_Trace(owner, 5, "sprop_str_set_dump: record[%d] = %s", (int)i,
                       set->items[i].data != nullptr ? set->items[i].data : "");
}

// ---- the piece ----

void tts_kx_sprop_input_clear(SpropInput *in) {
  tts_kx_sprop_str_clear(&in->text);
  tts_kx_sprop_str_clear(&in->normalized);
  tts_kx_sprop_str_clear(&in->markers);
}

void tts_kx_sprop_input_dealloc(RsrcRecord *owner, SpropInput *in) {
  tts_kx_sprop_str_dealloc(owner, &in->text);
  tts_kx_sprop_str_dealloc(owner, &in->normalized);
  tts_kx_sprop_str_dealloc(owner, &in->markers);
}

// The count follows from byteLength alone, so whoever fills the marker text must keep that a
// multiple of the marker size.
TAMR_U32 tts_kx_sprop_input_mrk_cnt(const SpropInput *in) {
  return in->markers.data != nullptr ? in->markers.byteLength / kMarkerBytes : 0;
}

MarkerT *tts_kx_sprop_input_mrk(const SpropInput *in, TAMR_U32 i) {
  if (i >= tts_kx_sprop_input_mrk_cnt(in)) return nullptr;
  return reinterpret_cast<MarkerT *>(in->markers.data) + i;
}

namespace {

// Index of a marker of the array, or the count when it is not one.
TAMR_U32 hlp_Index(const SpropInput *in, const MarkerT *m) {
  const TAMR_U32 n = tts_kx_sprop_input_mrk_cnt(in);
  if (m == nullptr || n == 0) return n;
  const char *base = in->markers.data;
  const char *p = reinterpret_cast<const char *>(m);
  // Accepts only addresses on an element boundary inside the array; anything else maps to the
  // count, which callers treat as "not found".
  if (p < base || p >= base + (size_t)n * kMarkerBytes || (size_t)(p - base) % kMarkerBytes != 0) return n;
  return (TAMR_U32)((size_t)(p - base) / kMarkerBytes);
}

}  // namespace

// The search starts after the given marker, so passing back each result walks all markers of a
// type. Null starts at the first; a pointer from outside the array finds nothing.
MarkerT *tts_kx_sprop_input_find_marker(const SpropInput *in, TAMR_U32 type, const MarkerT *after) {
  const TAMR_U32 n = tts_kx_sprop_input_mrk_cnt(in);
  TAMR_U32 i = 0;
  if (after != nullptr) {
    i = hlp_Index(in, after);
    if (i == n) return nullptr;
    ++i;
  }
  for (; i < n; ++i)
    if (tts_kx_sprop_input_mrk(in, i)->type == type) return tts_kx_sprop_input_mrk(in, i);
  return nullptr;
}

// Mirror of the forward search: the given marker itself is excluded, and null starts from the last
// one.
MarkerT *tts_kx_sprop_input_rfind_marker(const SpropInput *in, TAMR_U32 type, const MarkerT *before) {
  const TAMR_U32 n = tts_kx_sprop_input_mrk_cnt(in);
  TAMR_U32 i = n;
  if (before != nullptr) {
    i = hlp_Index(in, before);
    if (i == n) return nullptr;
  }
  while (i > 0) {
    --i;
    if (tts_kx_sprop_input_mrk(in, i)->type == type) return tts_kx_sprop_input_mrk(in, i);
  }
  return nullptr;
}

// Inserts before `at`, which must be an existing marker, so this can neither append at the end nor
// fill an empty array. On success the returned pointer is the new marker; older marker pointers
// must be fetched again.
MarkerT *tts_kx_sprop_input_insert_marker(RsrcRecord *owner, SpropInput *in, const MarkerT *at, const MarkerT *m,
                                          TAMR_ERROR *e) {
  if (e != nullptr) *e = KX_SPROP_ERR_INVALID_ARG;
  const TAMR_U32 n = tts_kx_sprop_input_mrk_cnt(in);
  const TAMR_U32 i = hlp_Index(in, at);
  if (i == n || m == nullptr) return nullptr;
  const MarkerT copy = *m;  // `m` may lie in the array that moves
  // The extra byte holds the terminating zero kept behind the last marker.
  const uint64_t need = (uint64_t)(n + 1) * kMarkerBytes + 1;
  TAMR_ERROR r = need > 0xFFFFFFFFu ? tts_kx_sprop_NoMemory(owner)
                                    : tts_kx_sprop_str_realloc(owner, &in->markers, (TAMR_U32)need);
  if (e != nullptr) *e = r;
  if (r != 0) return nullptr;
  // The base is read again after growth because the array may have moved; the index i taken
  // earlier stays valid.
  MarkerT *base = reinterpret_cast<MarkerT *>(in->markers.data);
  tts_kx_cstdlib_memmove(base + i + 1, base + i, (size_t)(n - i) * kMarkerBytes);
  base[i] = copy;
  in->markers.byteLength += kMarkerBytes;
  in->markers.data[in->markers.byteLength] = 0;
  return base + i;
}

// ---- text helpers ----

TAMR_ERROR tts_kx_sprop_normalize(RsrcRecord *owner, const char *text, TAMR_U32 bytes, bool lower, SpropStr *out) {
  // Blank runs become one blank and punctuation vanishes without leaving one, so "a,b" becomes
  // "ab" and "a , b" becomes "a b". A leading blank run survives as one blank; only the trailing
  // one is removed. The text must not lie in out, which is emptied first.
  TAMR_ERROR e = tts_kx_sprop_str_copy(owner, out, nullptr, 0);
  // The result is rarely longer than the text: room for it at once.
  if (e == 0 && bytes < 0xFFFFFFFFu) e = tts_kx_sprop_str_realloc(owner, out, bytes + 1);
  bool lastBlank = false;
  for (TAMR_U32 p = 0; e == 0 && p < bytes && text[p] != 0;) {
    const TAMR_U32 n = tts_kx_sprop_CharLen(text, p, bytes);
    if (tts_kx_sprop_IsClass(KX_CHARCLASS_BLANK, text, p, n)) {
      if (!lastBlank) e = tts_kx_sprop_str_cat(owner, out, " ", 1);
      lastBlank = true;
    } else if (tts_kx_sprop_IsClass(KX_CHARCLASS_PUNCTUATION, text, p, n)) {
      // dropped; a blank run goes on across it
    } else {
      char ch[8] = {};
      tts_kx_cstdlib_memcpy(ch, text + p, n);
      char low[8] = {};
      // When lowercasing yields nothing usable, the original character is kept rather than lost.
      if (lower && n > 0 && tts_kx_utf8_ToLower(ch, 0, low) == 1 && low[0] != 0)
        e = tts_kx_sprop_str_cat(owner, out, low, 0);
      else
        e = tts_kx_sprop_str_cat(owner, out, ch, n);
      lastBlank = false;
    }
    p += n;
  }
  // One removal is enough, since blank runs were already collapsed; both lengths must drop
  // together.
  if (e == 0 && out->byteLength > 0 && out->data[out->byteLength - 1] == ' ') {
    out->data[--out->byteLength] = 0;
    --out->charLength;
  }
  return e;
}

const char *tts_kx_sprop_token_class(const char *text, TAMR_U32 bytes) {
  TAMR_U32 digits = 0, letters = 0, capitals = 0, chars = 0;
  bool dash = false, slash = false, comma = false, period = false, firstCapital = false;
  for (TAMR_U32 p = 0; p < bytes && text[p] != 0;) {
    const TAMR_U32 n = tts_kx_sprop_CharLen(text, p, bytes);
    const bool digit = tts_kx_sprop_IsClass(KX_CHARCLASS_DIGIT, text, p, n);
    const bool punct = tts_kx_sprop_IsClass(KX_CHARCLASS_PUNCTUATION, text, p, n);
    // Whatever is neither digit nor punctuation counts as a letter, and only those can be
    // capitals.
    const bool capital = !digit && !punct && hlp_IsCapital(text, p, n);
    if (chars == 0) firstCapital = capital;
    digits += digit ? 1 : 0;
    letters += !digit && !punct ? 1 : 0;
    capitals += capital ? 1 : 0;
    if (n == 1) {
      dash |= text[p] == '-';
      slash |= text[p] == '/';
      comma |= text[p] == ',';
      period |= text[p] == '.';
    }
    ++chars;
    p += n;
  }
  // Empty text is settled here too; otherwise the comparison of capitals with chars below would
  // hold at 0 == 0.
  if (chars == 0 || (letters == chars && capitals == 0)) return "lc";
  // The order of tests decides: exactly two or four digits win over everything else, so "1/2" is
  // "2d" and "1990s" is "4d", while "3.14" with three digits reaches the period test and gives
  // "dp".
  if (digits == 2) return "2d";
  if (digits == 4) return "4d";
  if (digits > 0) {
    if (letters > 0) return "an";
    if (dash) return "dd";
    if (slash) return "ds";
    if (comma) return "dc";
    if (period) return "dp";
    return "num";
  }
  if (capitals == chars) return bytes == 1 ? "sc" : "ac";
  // Reached without digits and with not all characters capital: "U.S." has 2 capitals in 4
  // characters and gives "cp", before the initial-capital test could claim it.
  if (period) return "cp";
  if (firstCapital) return "ic";
  return "other";
}
