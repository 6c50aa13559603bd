// Conversion of a transcription between languages: the phoneme split, the
// inventory check, the rule sets of regular-expression substitutions, the
// phoneme maps and ConvertTranscription.
#include "frontend/pronunciation/crosslanguage/clm.h"
#include "frontend/pronunciation/crosslanguage/clm_local.h"
#include "frontend/pronunciation/wzp/wzp.h"
#include "platform/cstdlib.h"

using namespace clm_loc;

namespace {

size_t hlp_Strnlen(const char *text, size_t limit) {
  const void *nul = tts_kx_cstdlib_memchr(text, 0, limit);
  return nul != nullptr ? (size_t)(static_cast<const char *>(nul) - text) : limit;
}

bool hlp_Tracing(const ClmConverter *o) {
  return o->rsrc->pLog != nullptr && tts_kx_log_GetLogLevel(o->rsrc->pLog) >= KX_LOG_LEVEL_TRACE;
}

// ---- phonemes ----

// Splits the NUL-terminated W&Z+ text `in` into its bare symbols, separated
// by single spaces, into `out` (room for 2 * strlen(in) + 1 bytes: no
// symbol is longer than the bytes it was read from). A byte 0x12 becomes a
// phoneme of its own; bytes where no unit can be read are skipped; the
// prosody brackets of units are dropped.
void hlp_Split(const char *in, char *out) {
  // The unit is only a reader's work area; it lives on the stack.
  Wzpu unit{};
  size_t o = 0;
  size_t at = 0;
  while (in[at] != 0) {
    if ((unsigned char)in[at] == 0x12) {
      out[o++] = ' ';
      out[o++] = 0x12;
      ++at;
      continue;
    }
    uint8_t start = 0, end = 0;
    const TAMR_S32 rc = tts_kx_WzplGetSymbol(in + at, &unit, &start, &end);
    if (rc == 1) break;  // only blanks remain
    if (rc != 0) {
      ++at;
      continue;
    }
    const char *symbol = tts_kx_WzpuGetSymbol(&unit);
    const size_t n = tts_kx_cstdlib_strlen(symbol);
    if (o > 0) out[o++] = ' ';
    tts_kx_cstdlib_memcpy(out + o, symbol, n);
    o += n;
    at += (size_t)end + 1;
  }
  out[o] = 0;
}

// Walks the phonemes of a split text, separated by spaces and tabs.
struct PhonemeWalk {
  const char *at;
  bool Next(const char **phoneme, size_t *length) {
    while (*at == ' ' || *at == '\t') ++at;
    if (*at == 0) return false;
    const char *begin = at;
    while (*at != 0 && *at != ' ' && *at != '\t') ++at;
    *phoneme = begin;
    *length = (size_t)(at - begin);
    return true;
  }
};

bool hlp_InInventory(const char *inventory, const char *phoneme, size_t length) {
  char needle[KX_WZPU_SYMBOL_MAX + 3];
  if (length > KX_WZPU_SYMBOL_MAX) return false;
  needle[0] = ' ';
  tts_kx_cstdlib_memcpy(needle + 1, phoneme, length);
  needle[length + 1] = ' ';
  needle[length + 2] = 0;
  return tts_kx_cstdlib_strstr(inventory, needle) != nullptr;
}

// ---- rules ----

// One piece of a replacement: literal text, or the text of a capture
// group. Literals are slices of the replacement string.
struct ClmReplacementItem {
  TAMR_U32 kind;  // 0 literal, 1 group reference
  TAMR_U32 group;
  TAMR_U32 offset;
  TAMR_U32 length;
};

// The work of one conversion: the text being converted and the buffer the
// next step writes, both of `size` bytes, and the replacement items.
struct Work {
  char *text;
  char *next;
  TAMR_U32 length;  // of text
  TAMR_U32 size;    // the output size m: results stay below it
  ClmReplacementItem *items;
};

// The `used` bytes written to w.next become the text.
void hlp_Commit(Work &w, TAMR_U32 used) {
  w.next[used] = 0;
  char *previous = w.text;
  w.text = w.next;
  w.next = previous;
  w.length = used;
}

TAMR_ERROR hlp_MatchFailure(ClmConverter *o, int rc) {
  if (rc == PCRE_ERROR_NOMEMORY) return clm_loc_NoMemory(o);
  return tts_kx_tamrek_pcre_ErrorToWzError(rc);
}

// Cuts a replacement string into items: "$" and digits not directly after
// a backslash refer to a group; everything else, the backslash included,
// is literal. At most strlen(replacement) items.
TAMR_ERROR hlp_ParseReplacement(ClmConverter *o, const char *replacement, ClmReplacementItem *items,
                                TAMR_U32 *count) {
  *count = 0;
  const TAMR_U32 length = (TAMR_U32)tts_kx_cstdlib_strlen(replacement);
  if (length == 0) return 0;
  if (tts_kx_cstdlib_memchr(replacement, '$', length) == nullptr) {
    items[(*count)++] = ClmReplacementItem{0, 0, 0, length};
    return 0;
  }
  TAMR_U32 at = 0;
  while (at < length) {
    int ov[9];
    // The rest is matched as a subject of its own, so that '^' may stand
    // for the place right after the previous reference.
    const int rc = tts_kx_tamrek_pcre_exec(o->hPcre, o->reference, nullptr, replacement + at, (int)(length - at), 0,
                                           0, ov, 9);
    if (rc == PCRE_ERROR_NOMATCH) break;
    if (rc < 0) return hlp_MatchFailure(o, rc);
    const TAMR_U32 dollar = (TAMR_U32)ov[4], end = (TAMR_U32)ov[5];
    if (dollar > 0) items[(*count)++] = ClmReplacementItem{0, 0, at, dollar};
    TAMR_U32 group = 0;
    for (TAMR_U32 i = at + dollar + 1; i < at + end; ++i) {
      // Anything past the match vector inserts nothing; keep it there.
      if (group < 1000) group = group * 10 + (TAMR_U32)(replacement[i] - '0');
    }
    items[(*count)++] = ClmReplacementItem{1, group, 0, 0};
    at += end;
  }
  if (at < length) items[(*count)++] = ClmReplacementItem{0, 0, at, length - at};
  return 0;
}

// Appends n bytes to the result of a substitution; the result and its NUL
// must stay inside the output size.
bool hlp_Append(ClmConverter *o, Work &w, TAMR_U32 *used, const char *bytes, TAMR_U32 n) {
  if ((uint64_t)*used + n >= w.size) {
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoClm, KX_CLM_MSG_OVERFLOW, nullptr);
    return false;
  }
  tts_kx_cstdlib_memcpy(w.next + *used, bytes, n);
  *used += n;
  return true;
}

// One match of a rule's pattern. A match that needs more depth than
// MATCH_DEPTH, or more steps than the engine allows, counts as no match:
// the rule is passed over and the conversion goes on.
int hlp_Exec(ClmConverter *o, const pcre *code, const Work &w, int length, int at, int *ov) {
  pcre_extra bounds{};
  bounds.flags = PCRE_EXTRA_MATCH_LIMIT_RECURSION;
  bounds.match_limit_recursion = MATCH_DEPTH;
  const int rc = tts_kx_tamrek_pcre_exec(o->hPcre, code, &bounds, w.text, length, at, 0, ov, OVEC_SIZE);
  return rc == PCRE_ERROR_RECURSIONLIMIT || rc == PCRE_ERROR_MATCHLIMIT ? PCRE_ERROR_NOMATCH : rc;
}

// One rule over w.text into w.next: a pattern that begins with '^' is
// applied once, any other replaces every match from left to right. After
// an empty match the search goes on one byte further, so that a pattern
// that matches the empty string inserts its replacement once per position.
// *matched tells whether w.next holds a result.
TAMR_ERROR hlp_SearchAndReplace(ClmConverter *o, const pcre *code, const char *pattern, Work &w, bool *matched) {
  *matched = false;
  if (code == nullptr || w.length == 0) return 0;
  const char *replacement = pattern + tts_kx_cstdlib_strlen(pattern) + 1;
  const bool once = pattern[0] == '^';
  const int length = (int)w.length;
  TAMR_U32 itemCount = 0;
  bool parsed = false;
  bool lastEmpty = false;
  TAMR_U32 used = 0;
  int at = 0;
  int ov[OVEC_SIZE];
  for (;;) {
    int rc = hlp_Exec(o, code, w, length, at, ov);
    if (rc >= 0 && lastEmpty && ov[0] == at && ov[1] == at) {
      // The empty match where the last one was: one byte further.
      if (at >= length) break;
      rc = hlp_Exec(o, code, w, length, at + 1, ov);
    }
    if (rc == PCRE_ERROR_NOMATCH) break;
    if (rc < 0) return hlp_MatchFailure(o, rc);
    const int pairs = rc > 0 ? rc : OVEC_PAIRS;
    if (!parsed) {
      TAMR_ERROR e = hlp_ParseReplacement(o, replacement, w.items, &itemCount);
      if (e != 0) return e;
      parsed = true;
    }
    if (!hlp_Append(o, w, &used, w.text + at, (TAMR_U32)(ov[0] - at))) return KX_CLM_ERR_BUFFER_TOO_SMALL;
    for (TAMR_U32 i = 0; i < itemCount; ++i) {
      const ClmReplacementItem &item = w.items[i];
      bool ok = true;
      if (item.kind == 0) {
        ok = hlp_Append(o, w, &used, replacement + item.offset, item.length);
      } else if (item.group < (TAMR_U32)pairs && ov[2 * item.group] >= 0) {
        ok = hlp_Append(o, w, &used, w.text + ov[2 * item.group],
                        (TAMR_U32)(ov[2 * item.group + 1] - ov[2 * item.group]));
      }
      if (!ok) return KX_CLM_ERR_BUFFER_TOO_SMALL;
    }
    *matched = true;
    lastEmpty = ov[0] == ov[1];
    at = ov[1];
    if (once || at >= length) break;
  }
  if (!*matched) return 0;
  if (!hlp_Append(o, w, &used, w.text + at, (TAMR_U32)(length - at))) {
    *matched = false;
    return KX_CLM_ERR_BUFFER_TOO_SMALL;
  }
  hlp_Commit(w, used);
  return 0;
}

// Every rule of `language` in one rule section, in order, each on the
// result of the one before.
TAMR_ERROR hlp_ApplyRules(ClmConverter *o, Section section, const char *language, Work &w) {
  const ClmLanguageEntry *entry = clm_loc_FindLanguage(o->sections[section], language);
  if (entry == nullptr) return 0;
  for (TAMR_U32 r = 0; r < entry->count; ++r) {
    bool matched = false;
    TAMR_ERROR e = hlp_SearchAndReplace(o, entry->patterns[r], entry->records[r], w, &matched);
    if (e != 0) return e;
  }
  return 0;
}

// The phoneme maps of `language` over w.text, phoneme by phoneme.
TAMR_ERROR hlp_Map(ClmConverter *o, const char *language, Work &w, char *split) {
  const ClmLanguageEntry *entry = clm_loc_FindLanguage(o->sections[MAPS], language);
  if (entry == nullptr) {
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoClm, KX_CLM_MSG_FORMAT, "%s%s", "Invalid language", language);
    return KX_CLM_ERR_FORMAT;
  }
  hlp_Split(w.text, split);
  PhonemeWalk walk{split};
  const char *phoneme = nullptr;
  size_t length = 0;
  TAMR_U32 used = 0;
  bool any = false;
  while (walk.Next(&phoneme, &length)) {
    any = true;
    const char *target = phoneme;
    size_t targetLength = length;
    for (TAMR_U32 r = 0; r < entry->count; ++r) {
      const char *first = entry->records[r];
      if (first[0] == 0) {
        tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoClm, KX_CLM_MSG_FORMAT, nullptr);
        return KX_CLM_ERR_FORMAT;
      }
      const size_t n = tts_kx_cstdlib_strlen(first);
      if (n == length && tts_kx_cstdlib_memcmp(first, phoneme, n) == 0) {
        target = first + n + 1;
        targetLength = tts_kx_cstdlib_strlen(target);
        break;
      }
    }
    if ((uint64_t)used + targetLength >= w.size) {
      tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoClm, KX_CLM_MSG_FORMAT, nullptr);
      return KX_CLM_ERR_FORMAT;
    }
    tts_kx_cstdlib_memcpy(w.next + used, target, targetLength);
    used += (TAMR_U32)targetLength;
  }
  if (!any) return KX_CLM_ERR_FORMAT;
  hlp_Commit(w, used);
  return 0;
}

TAMR_ERROR hlp_Convert(ClmConverter *o, const char *language, Work &w, char *split) {
  TAMR_ERROR e = 0;
  if (e == 0) e = hlp_ApplyRules(o, PRE1, language, w);
  if (e == 0) e = hlp_ApplyRules(o, PRE2, language, w);
  if (e == 0) e = hlp_ApplyRules(o, PRE1, "ANY", w);
  if (e == 0) e = hlp_Map(o, language, w, split);
  if (e == 0) e = hlp_ApplyRules(o, POST1, language, w);
  if (e == 0) e = hlp_ApplyRules(o, POST1, "ANY", w);
  if (e == 0) e = hlp_ApplyRules(o, POST2, language, w);
  // Failures without a cause of their own say only that the language
  // could not be converted.
  if (e != 0 && tts_kx_err_Cause(e) == 0) e = KX_CLM_ERR_LANGUAGE;
  return e;
}

}  // namespace

TAMR_ERROR clm_loc_RemoveInvalid(ClmConverter *o, const char *language, char *text, TAMR_U32 length,
                                 const ClmScratch &scratch) {
  const bool tracing = hlp_Tracing(o);
  // The text as read: up to its NUL, never its last byte.
  const size_t n = hlp_Strnlen(text, length - 1);
  tts_kx_cstdlib_memcpy(scratch.work, text, n);
  scratch.work[n] = 0;
  if (tracing)
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoClm, KX_LOG_LEVEL_TRACE, 0,
                       "CLM RemoveInvalidPhonemes : Begin (%s)", scratch.work);
  const ClmLanguageEntry *entry = clm_loc_FindLanguage(o->sections[INVENTORIES], language);
  if (entry == nullptr) return KX_CLM_ERR_LANGUAGE;
  const char *inventory = entry->records[0];

  // Spaces and tabs go; the other blanks are the phoneme reader's.
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (scratch.work[i] != ' ' && scratch.work[i] != '\t') scratch.work[kept++] = scratch.work[i];
  }
  scratch.work[kept] = 0;
  hlp_Split(scratch.work, scratch.split);

  TAMR_ERROR e = 0;
  size_t used = 0;
  PhonemeWalk walk{scratch.split};
  const char *phoneme = nullptr;
  size_t phonemeLength = 0;
  while (walk.Next(&phoneme, &phonemeLength)) {
    if ((unsigned char)phoneme[0] == 0x12 || hlp_InInventory(inventory, phoneme, phonemeLength)) {
      tts_kx_cstdlib_memmove(text + used, phoneme, phonemeLength);
      used += phonemeLength;
      continue;
    }
    if (tracing) {
      char symbol[KX_WZPU_SYMBOL_MAX + 1];
      const size_t shown = phonemeLength < KX_WZPU_SYMBOL_MAX ? phonemeLength : KX_WZPU_SYMBOL_MAX;
      tts_kx_cstdlib_memcpy(symbol, phoneme, shown);
      symbol[shown] = 0;
      tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoClm, KX_LOG_LEVEL_TRACE, 0, "Wrong W&Z+ phoneme %s", symbol);
    }
    e = KX_CLM_ERR_FORMAT;
  }
  text[used] = 0;
  if (tracing)
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoClm, KX_LOG_LEVEL_TRACE, 0, "CLM RemoveInvalidPhonemes : End (%s)",
                       text);
  return e;
}

TAMR_ERROR tts_kx_CLM_ConvertTranscription(KX_HSAFE hObj, const char *language, const char *transcription,
                                           TAMR_U32 length, char *output, TAMR_U32 size) {
  ClmConverter *o = nullptr;
  TAMR_ERROR e = clm_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (!o->loaded) return KX_CLM_ERR_NOT_LOADED;
  if (length == 0 || (size != 0 && size < length)) return KX_CLM_ERR_LENGTH;
  if (transcription == nullptr || output == nullptr || transcription[0] == 0 || language == nullptr)
    return KX_CLM_ERR_NO_INPUT;
  if (length > MAX_TEXT || size > MAX_TEXT) return KX_CLM_ERR_LENGTH;

  // One block for the call: the replacement items, the text and the next
  // result (size + 1 bytes each; the input length when only validating),
  // and the inventory check's scratch.
  const size_t text = (size != 0 ? size : length) + (size_t)1;
  const size_t itemBytes = ((size_t)o->maxReplacement + 1) * sizeof(ClmReplacementItem);
  const size_t capacity = text - 1;
  KxHeap *heap = clm_loc_Heap(o);
  auto *block = static_cast<char *>(tts_kx_heap_Alloc(heap, itemBytes + 2 * text + 3 * capacity + 2));
  if (block == nullptr) return clm_loc_NoMemory(o);
  Work w{};
  w.items = reinterpret_cast<ClmReplacementItem *>(block);
  w.text = block + itemBytes;
  w.next = w.text + text;
  w.size = size;
  const ClmScratch scratch{w.next + text, w.next + text + capacity + 1, (TAMR_U32)capacity};

  if (hlp_Tracing(o)) {
    const size_t n = hlp_Strnlen(transcription, length - 1);
    tts_kx_cstdlib_memcpy(w.text, transcription, n);
    w.text[n] = 0;
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoClm, KX_LOG_LEVEL_TRACE, 0,
                       "CLM ConvertTranscription : Begin (%s, %s)", language, w.text);
  }
  // The cleaned copy of the input; phonemes outside the source inventory
  // (or no inventory at all) only make a warning.
  const size_t n = hlp_Strnlen(transcription, length - 1);
  tts_kx_cstdlib_memcpy(w.text, transcription, n);
  w.text[n] = 0;
  TAMR_ERROR warning = 0;
  if (clm_loc_RemoveInvalid(o, language, w.text, length, scratch) != 0) warning = KX_CLM_WARN_SOURCE_CLEANED;
  w.length = (TAMR_U32)tts_kx_cstdlib_strlen(w.text);

  bool written = false;
  if (size == 0) {
    e = warning;
  } else if (clm_loc_SameCode(language, "ANY")) {
    e = KX_CLM_ERR_LANGUAGE;
  } else if (clm_loc_SameCode(language, o->native)) {
    tts_kx_cstdlib_memcpy(output, w.text, (size_t)w.length + 1);
    written = true;
    e = warning;
  } else {
    e = hlp_Convert(o, language, w, scratch.split);
    if (e == 0) {
      if (clm_loc_RemoveInvalid(o, o->native, w.text, size, scratch) != 0) warning = KX_CLM_WARN_RESULT_CLEANED;
      tts_kx_cstdlib_memcpy(output, w.text, tts_kx_cstdlib_strlen(w.text) + 1);
      written = true;
      e = warning;
    }
  }
  if (hlp_Tracing(o))
    tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoClm, KX_LOG_LEVEL_TRACE, 0,
                       "CLM ConvertTranscription : End (%x, %s)", e, written ? output : "");
  tts_kx_heap_Free(heap, block);
  return e;
}
