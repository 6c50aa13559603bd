// Key variants of a running-text word and the lookup loop over them: each
// step derives one variant from an earlier one, the first variant the
// user-dictionary engine finds wins, and an orthographic replacement gets
// back the text that trimming took away.
#include "frontend/dictionaries/udwl.h"

#include "platform/charclass.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/utf8.h"

namespace {

// Runs a fixed table of variant steps over two working buffers and asks the engine about each
// variant that its step marks as changed. Both public lookups go through one loop and differ in
// the callback that makes the engine call. Steps feed each other through the buffers, so the order
// of the table and which buffer a step overwrites matter as much as the steps themselves. A step
// that runs out of space makes both buffers grow and is run again from its input. The loop leaves
// the buffers open, because the found variant may lie in one of them; the lookups close them
// afterwards.
constexpr TAMR_U32 kMaxGrowths = 3;

// Keeps the low 13 bits, which drops the module part: 0x8a802009 gives 9. Codes from the engine
// and from this module can thus be compared by cause alone.
TAMR_U32 hlp_Cause(TAMR_ERROR e) { return e & 0x1fffu; }

// A position at or past `n` belongs to no class, which is what stops the forward scans at the end
// of the text.
bool hlp_Is(int cls, const char *s, TAMR_U32 pos, TAMR_U32 n) {
  return pos < n && tts_kx_utf8_BelongsToSet(cls, s, pos, n) != 0;
}

TAMR_U32 hlp_Next(const char *s, TAMR_U32 pos, TAMR_U32 n) { return tts_kx_utf8_GetNextUtf8OffsetLimit(s, pos, n); }

// Start of the character before `pos` (pos > 0).
TAMR_U32 hlp_Prev(const char *s, TAMR_U32 pos) {
  const TAMR_U32 p = tts_kx_utf8_GetPreviousUtf8Offset(s, pos);
  // Falling back to one byte guarantees that the result is below `pos`, so the backward scans
  // cannot stall on malformed UTF-8.
  return p == KX_UTF8_NO_OFFSET || p >= pos ? pos - 1 : p;
}

// Needs length + 1 bytes, the sum taken in 64 bits so that it cannot wrap. When it does not fit,
// `out` is left untouched and the caller can retry with a larger buffer.
TAMR_ERROR hlp_Put(const char *from, TAMR_U32 length, char *out, TAMR_U32 size) {
  if ((uint64_t)length + 1 > size) return KX_UDWL_ERR_BUFFER_TOO_SMALL;
  if (from != out) tts_kx_cstdlib_memmove(out, from, length);
  out[length] = 0;
  return 0;
}

// Clears *changed before the arguments are judged, so the lookup loop skips a step that is
// rejected. An empty input is rejected too; that is how later steps pass over a buffer that an
// earlier step left empty.
bool hlp_Bad(const char *in, char *out, TAMR_U32 *changed) {
  if (changed != nullptr) *changed = 0;
  return in == nullptr || in[0] == 0 || out == nullptr || changed == nullptr;
}

struct VariantRow {
  KxUdwlStep step;
  TAMR_U32 in, out;
};

// A gets the unquoted word and B that word without head and tail. Both the dot step and the
// lower-case step read B and overwrite A; the last step then strips the dots from the lower-cased
// A into B. A step that reports no change still leaves its output for the next one, so rows cannot
// be reordered or dropped on their own.
constexpr VariantRow kVariants[] = {
    {udwl_nbs_TakeAsIs, KX_UDWL_WORD, KX_UDWL_WORD},
    {udwl_nbs_TrimBlanksAndMatchingQuotes, KX_UDWL_WORD, KX_UDWL_A},
    {udwl_nbs_TrimHeadAndTail, KX_UDWL_A, KX_UDWL_B},
    {udwl_nbs_TrimTrailingDots, KX_UDWL_B, KX_UDWL_A},
    {udwl_nbs_ToLower, KX_UDWL_B, KX_UDWL_A},
    {udwl_nbs_TrimTrailingDots, KX_UDWL_A, KX_UDWL_B},
};
constexpr TAMR_U32 kVariantCount = sizeof(kVariants) / sizeof(kVariants[0]);
// Index of the udwl_nbs_ToLower row in kVariants; it has to follow that row if the table changes.
constexpr TAMR_U32 kLowerCaseVariant = 4;

char *hlp_Buffer(UdwlBuffers *b, const char *word, TAMR_U32 which) {
  return which == KX_UDWL_A ? b->a : which == KX_UDWL_B ? b->b : const_cast<char *>(word);
}

TAMR_ERROR hlp_OpenBuffers(UdwlBuffers *b, KxHeap *heap, const char *word) {
  b->heap = heap;
  // Trimming never lengthens a text, so the trim steps fit in this size. Lower-casing can need
  // more bytes than the word has.
  b->size = (TAMR_U32)tts_kx_cstdlib_strlen(word) + 1;
  b->growths = 0;
  // Zeroed memory makes a buffer that no step has written read as an empty string.
  b->a = static_cast<char *>(tts_kx_heap_Calloc(heap, b->size, 1));
  b->b = static_cast<char *>(tts_kx_heap_Calloc(heap, b->size, 1));
  // If one allocation fails, the other pointer stays in `b` for hlp_CloseBuffers to free.
  return b->a != nullptr && b->b != nullptr ? 0 : KX_UDWL_ERR_NO_MEMORY;
}

void hlp_CloseBuffers(UdwlBuffers *b) {
  tts_kx_heap_Free(b->heap, b->a);
  tts_kx_heap_Free(b->heap, b->b);
  b->a = b->b = nullptr;
}

TAMR_ERROR hlp_Grow(UdwlBuffers *b) {
  // A 5-byte word starts with 6 bytes and grows to 22, 54 and 118. The sum is taken in 64 bits and
  // bounded below so that it fits the 32-bit size.
  const uint64_t grown = (uint64_t)b->size * 2 + 10;
  if (grown > 0xFFFFFFF0u) return KX_UDWL_ERR_BUFFER_TOO_SMALL;
  char *bufs[2] = {b->a, b->b};
  for (char *&p : bufs) {
    char *q = static_cast<char *>(tts_kx_heap_Realloc(b->heap, p, (size_t)grown));
    if (q == nullptr) {
      // The first buffer may already have moved when the second fails, so both current pointers
      // are stored back for hlp_CloseBuffers. `size` keeps its old value, which holds for both.
      b->a = bufs[0];
      b->b = bufs[1];
      return KX_UDWL_ERR_NO_MEMORY;
    }
    tts_kx_cstdlib_memset(q + b->size, 0, (size_t)(grown - b->size));
    p = q;
  }
  b->a = bufs[0];
  b->b = bufs[1];
  b->size = (TAMR_U32)grown;
  ++b->growths;
  return 0;
}

// Head and tail of `word` around the found variant put back around the
// replacement of `n` bytes in `returned` (`capacity` bytes plus the
// terminator).
TAMR_ERROR hlp_Restore(const char *word, const char *variant, const char *fallback, char *returned, TAMR_U16 *length,
                       TAMR_U32 capacity) {
  const TAMR_U32 lw = (TAMR_U32)tts_kx_cstdlib_strlen(word);
  const TAMR_U32 lv = (TAMR_U32)tts_kx_cstdlib_strlen(variant);
  const TAMR_U32 n = *length;
  const char *at = tts_kx_cstdlib_strstr(word, variant);
  // A lower-cased variant may not occur in the word as written. The fallback is the same text
  // before lower-casing: for "(CAT)" the key "cat" is not found, but "CAT" is, at offset 1.
  if (at == nullptr && fallback != nullptr) at = tts_kx_cstdlib_strstr(word, fallback);
  const TAMR_U32 head = at != nullptr ? (TAMR_U32)(at - word) : 0;
  const TAMR_U32 tailStart = head + lv < lw ? head + lv : lw;
  const TAMR_U32 tail = lw - tailStart;
  // Word "(Dr.)", variant "Dr." and replacement "Doctor" give head 1, tail 1 and total 8, the text
  // "(Doctor)".
  const uint64_t total = (uint64_t)n + head + tail;
  if (total > capacity || total > 0xFFFFu) return KX_UDWL_ERR_BUFFER_TOO_SMALL;
  // The replacement has to move right before the head is copied, or the head would overwrite its
  // first bytes. Source and target overlap, hence memmove.
  tts_kx_cstdlib_memmove(returned + head, returned, n);
  tts_kx_cstdlib_memcpy(returned, word, head);
  tts_kx_cstdlib_memcpy(returned + head + n, word + tailStart, tail);
  returned[total] = 0;
  *length = (TAMR_U16)total;
  return 0;
}

// The loop shared by both lookups: `ask` looks one variant up.
template <typename Ask>
TAMR_ERROR hlp_Loop(RsrcRecord *rsrc, const char *word, TAMR_U32 count, UdwlBuffers *b, TAMR_U32 *found,
                    const char **foundVariant, Ask ask) {
  const char *langcode = nullptr;
  // A failure to read this parameter ends the lookup before any buffer is allocated.
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "langcode", &langcode);
  if (e != 0) return e;
  if ((e = hlp_OpenBuffers(b, rsrc->pHeap, word)) != 0) return e;
  for (TAMR_U32 i = 0; i < count; ++i) {
    TAMR_U32 changed = 0;
    const char *variant = nullptr;
    e = udwl_loc_RunStep(b, kVariants[i].step, word, kVariants[i].in, kVariants[i].out, &changed, &variant);
    // Other step errors are not returned, because `changed` decides whether the variant is looked
    // up. The quote step, for one, reports not found for a word that merely lost blanks, yet marks
    // it as changed.
    if (hlp_Cause(e) == KX_ERR_BUFFER_TOO_SMALL || hlp_Cause(e) == KX_ERR_NO_MEMORY) return e;
    if (changed == 0) continue;
    e = ask(variant);
    const TAMR_U32 cause = hlp_Cause(e);
    // Both causes mean that this key has no entry, so the next variant gets its turn. Another code
    // with the top bit set ends the whole lookup.
    if (cause == 0x404 || cause == KX_ERR_NOT_FOUND) continue;
    if ((TAMR_S32)e < 0) return e;
    if (e == 0) {
      *found = i;
      *foundVariant = variant;
      return 0;
    }
  }
  return KX_UDWL_ERR_NOT_FOUND;
}

}  // namespace

TAMR_ERROR udwl_nbs_TakeAsIs(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed) {
  if (hlp_Bad(in, out, changed)) return KX_UDWL_ERR_INVALID_ARG;
  *changed = 1;
  return in == out ? 0 : hlp_Put(in, (TAMR_U32)tts_kx_cstdlib_strlen(in), out, size);
}

TAMR_ERROR udwl_nbs_TrimBlanksAndMatchingQuotes(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed) {
  if (hlp_Bad(in, out, changed)) return KX_UDWL_ERR_INVALID_ARG;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(in);
  TAMR_U32 s = 0;
  while (hlp_Is(KX_CHARCLASS_BLANK, in, s, n)) s = hlp_Next(in, s, n);
  const bool quoteStart = hlp_Is(KX_CHARCLASS_QUOTE, in, s, n);
  // Opening and closing quotes are tested separately, so a quote on one side is removed as well.
  // For ' "cat" ' (7 bytes) s ends at 2 and e at 5, which leaves "cat".
  if (quoteStart) s = hlp_Next(in, s, n);
  while (hlp_Is(KX_CHARCLASS_BLANK, in, s, n)) s = hlp_Next(in, s, n);
  if (s >= n && !quoteStart) {
    out[0] = 0;
    return KX_UDWL_ERR_NOT_FOUND;
  }
  TAMR_U32 e = n;
  while (e > s && hlp_Is(KX_CHARCLASS_BLANK, in, hlp_Prev(in, e), n)) e = hlp_Prev(in, e);
  const bool quoteEnd = e > s && hlp_Is(KX_CHARCLASS_QUOTE, in, hlp_Prev(in, e), n);
  if (quoteEnd) e = hlp_Prev(in, e);
  while (e > s && hlp_Is(KX_CHARCLASS_BLANK, in, hlp_Prev(in, e), n)) e = hlp_Prev(in, e);
  if (e < s) e = s;
  TAMR_ERROR r = hlp_Put(in + s, e - s, out, size);
  if (r != 0) return r;
  // An empty key (a pair of quotes) is nothing to look up.
  *changed = e > s && e - s != n ? 1 : 0;
  // The result tells whether quotes stood on both sides; the trimmed text is in `out` either way
  // and serves as input for the next step.
  return quoteStart && quoteEnd ? 0 : KX_UDWL_ERR_NOT_FOUND;
}

TAMR_ERROR udwl_nbs_TrimHeadAndTail(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed) {
  if (hlp_Bad(in, out, changed)) return KX_UDWL_ERR_INVALID_ARG;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(in);
  TAMR_U32 s = 0;
  while (s < n && !hlp_Is(KX_CHARCLASS_WORDCHAR, in, s, n)) s = hlp_Next(in, s, n);
  if (s >= n) return KX_UDWL_ERR_NOT_FOUND;
  TAMR_U32 e = n;
  while (e > s) {
    const TAMR_U32 p = hlp_Prev(in, e);
    // Dots are passed over even if the class contains them, so that the scan ends behind the last
    // other word character.
    if (hlp_Is(KX_CHARCLASS_WORDCHAR, in, p, n) && in[p] != '.') break;
    e = p;
  }
  // Takes back one dot, so that an abbreviation keeps it. If the comma is no word character,
  // "end...," is cut to "end" and becomes "end.".
  if (e < n && in[e] == '.') ++e;
  TAMR_ERROR r = hlp_Put(in + s, e - s, out, size);
  if (r == 0) *changed = e - s != n ? 1 : 0;
  return r;
}

TAMR_ERROR udwl_nbs_TrimTrailingDots(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed) {
  if (hlp_Bad(in, out, changed)) return KX_UDWL_ERR_INVALID_ARG;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(in);
  TAMR_U32 e = n;
  while (e > 0 && in[e - 1] == '.') --e;
  TAMR_ERROR r = hlp_Put(in, e, out, size);
  if (r == 0) *changed = e != n ? 1 : 0;
  return r;
}

TAMR_ERROR udwl_nbs_ToLower(const char *in, char *out, TAMR_U32 size, TAMR_U32 *changed) {
  if (hlp_Bad(in, out, changed)) return KX_UDWL_ERR_INVALID_ARG;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(in);
  TAMR_U32 used = 0, any = 0;
  for (TAMR_U32 pos = 0; pos < n;) {
    // Forces a step of at least one byte, so the loop ends even if the helper does not advance.
    const TAMR_U32 next = hlp_Next(in, pos, n) > pos ? hlp_Next(in, pos, n) : pos + 1;
    char lower[8] = {0};
    any |= (TAMR_U32)tts_kx_utf8_ToLower(in, pos, lower);
    // A character the mapping cannot write keeps its bytes.
    const char *from = lower[0] != 0 ? lower : in + pos;
    const TAMR_U32 len = lower[0] != 0 ? (TAMR_U32)tts_kx_cstdlib_strlen(lower) : next - pos;
    // Checked for each character, because a lower-case form can be longer than its source. A
    // partly written `out` does no harm: the step starts again from `in` after the buffers have
    // grown.
    if ((uint64_t)used + len + 1 > size) return KX_UDWL_ERR_BUFFER_TOO_SMALL;
    tts_kx_cstdlib_memcpy(out + used, from, len);
    used += len;
    pos = next;
  }
  out[used] = 0;
  *changed = any != 0 ? 1 : 0;
  return 0;
}

TAMR_ERROR udwl_loc_RunStep(UdwlBuffers *b, KxUdwlStep step, const char *word, TAMR_U32 in, TAMR_U32 out,
                            TAMR_U32 *changed, const char **variant) {
  *changed = 0;
  for (;;) {
    // Both pointers are fetched anew in each round, since growing may have moved the buffers.
    const char *from = hlp_Buffer(b, word, in);
    char *to = hlp_Buffer(b, word, out);
    TAMR_ERROR e = step(from, to, out == KX_UDWL_WORD ? (TAMR_U32)tts_kx_cstdlib_strlen(word) + 1 : b->size, changed);
    *variant = to;
    if (hlp_Cause(e) != KX_ERR_BUFFER_TOO_SMALL) return e;
    *changed = 0;
    // The growth count lives in the buffers and is therefore shared by all steps of one lookup.
    // The word itself belongs to the caller and cannot be enlarged.
    if (b->growths >= kMaxGrowths || out == KX_UDWL_WORD) return KX_UDWL_ERR_BUFFER_TOO_SMALL;
    TAMR_ERROR g = hlp_Grow(b);
    if (g != 0) return g;
  }
}

TAMR_ERROR tts_kx_udwl_MatchUdctWord(RsrcRecord *rsrc, const IDcteg *dcteg, KX_HSAFE hDcteg, TAMR_U32 variants,
                                     const char *word, TAMR_U32 *type, char *returned, TAMR_U16 *length,
                                     const char **language, const char **uri, TAMR_S32 trace) {
  if (uri != nullptr) *uri = nullptr;
  if (word == nullptr || type == nullptr || returned == nullptr || length == nullptr || rsrc == nullptr)
    return KX_UDWL_ERR_INVALID_ARG;
  // Having no engine counts as a miss and not as an invalid argument, so callers can treat it like
  // an unknown word.
  if (dcteg == nullptr || hDcteg.pHandleData == nullptr || dcteg->Lookup_Utf8 == nullptr)
    return KX_UDWL_ERR_NOT_FOUND;
  // The engine call takes length, type and language as in-out values. They are saved here and set
  // again for each variant, so that a miss cannot alter the next question.
  const TAMR_U16 capacity = *length;
  const TAMR_U32 askedType = *type;
  const char *wordLanguage = language != nullptr ? *language : nullptr;
  UdwlBuffers b{};
  TAMR_U32 found = 0;
  const char *variant = nullptr;
  TAMR_ERROR e = hlp_Loop(rsrc, word, variants == 0 ? 1 : kVariantCount, &b, &found, &variant,
                          [&](const char *key) {
                            *length = capacity;
                            *type = askedType;
                            if (language != nullptr) *language = wordLanguage;
                            return dcteg->Lookup_Utf8(hDcteg, key, length, returned, type, language, uri, trace);
                          });
  if (e == 0 && *type == KX_UDWL_ENTRY_ORTHOGRAPHIC)
    e = hlp_Restore(word, variant, found == kLowerCaseVariant ? b.b : nullptr, returned, length, capacity);
  hlp_CloseBuffers(&b);
  return e;
}

TAMR_ERROR tts_kx_udwl_LookupMultiWordLengths(RsrcRecord *rsrc, const IDcteg *dcteg, KX_HSAFE hDcteg,
                                              const char *word, const TAMR_U32 *type, char *lengths,
                                              TAMR_U16 *length, TAMR_U16 *largest) {
  (void)type;  // every entry type shares the multiword index
  if (word == nullptr || lengths == nullptr || length == nullptr || largest == nullptr || rsrc == nullptr)
    return KX_UDWL_ERR_INVALID_ARG;
  *largest = 0;
  if (dcteg == nullptr || hDcteg.pHandleData == nullptr || dcteg->LookupMultiWordLengths == nullptr)
    return KX_UDWL_ERR_NOT_FOUND;
  const TAMR_U16 capacity = *length;
  UdwlBuffers b{};
  TAMR_U32 found = 0;
  const char *variant = nullptr;
  // Unlike the word lookup, this one tries the full table each time and restores nothing, because
  // the answer is a list of counts and not text.
  TAMR_ERROR e = hlp_Loop(rsrc, word, kVariantCount, &b, &found, &variant, [&](const char *key) {
    *length = capacity;
    return dcteg->LookupMultiWordLengths(hDcteg, key, length, lengths, largest);
  });
  hlp_CloseBuffers(&b);
  return e;
}
