// Lookups of the user-dictionary engine: the language filter, one
// dictionary's answer formatted for the caller, the walk over the priority
// list with the external callback as last resort, and the multi-word
// lengths of a first word.
#include "frontend/dictionaries/dcteg_local.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "platform/zmitmap.h"

namespace {

// Room for a language code, "_" and the "langcode" text; a longer
// "langcode" is cut (language codes have three letters).
constexpr size_t FILTER_SIZE = 68;
// The longest filter is three letters, "_", this many characters and the terminator: 3 + 1 + 63 +
// 1 = 68. The strcpy and strcat calls in tts_kx_dcteg_Lookup_Utf8 rely on that sum, so the two
// constants have to change together.
constexpr size_t LANGCODE_MAX = FILTER_SIZE - 5;

// The lookup operations check their handle as every other operation does;
// a null object keeps its own code.
DctegObject *hlp_LookupObject(KX_HSAFE h, TAMR_ERROR *e) {
  if (h.pHandleData == nullptr) {
    *e = KX_DCTEG_ERR_INVALID_HANDLE;
    return nullptr;
  }
  *e = tts_kx_safeh_HandleCheck(h, KX_DCTEG_CHECK, 1);
  // A null return comes with a nonzero *e, which the callers hand back as it is.
  return *e == 0 ? static_cast<DctegObject *>(h.pHandleData) : nullptr;
}

// At most `n` bytes of `s`, lower-cased, into `out` (n + 1 bytes).
void hlp_LowerCopy(const char *s, size_t n, char *out) {
  // A null `s` skips the loop and gives the empty string, so a missing word language needs no test
  // at the call.
  size_t i = 0;
  for (; s != nullptr && i < n && s[i] != 0; ++i) out[i] = (char)tts_kx_cstdlib_tolower((unsigned char)s[i]);
  out[i] = 0;
}

// Counts up to the first zero byte or up to `stored`, whichever comes first, so the item data
// needs no terminator.
size_t hlp_TextLength(const char *data, uint64_t stored) {
  size_t n = 0;
  while (data != nullptr && n < stored && data[n] != 0) ++n;
  return n;
}

// The caller's arguments, passed unchanged to one dictionary after another. `length` holds the
// capacity of `output` on entry and the text length after an answer; `type` is non-null because
// tts_kx_dcteg_Lookup_Utf8 substitutes a local for a null one.
struct Lookup {
  DctegObject *o;
  const char *key;
  TAMR_U16 *length;
  char *output;
  TAMR_U32 *type;
};

// Formats the fetched list into the output; the result of the lookup in
// this dictionary.
TAMR_ERROR hlp_Format(const Lookup &q, const TranscriptionItem *list, uint64_t count, TAMR_U32 maximum) {
  // The first item's type decides the form of the whole answer. The list must hold at least one
  // item, which hlp_Retrieve checks before the call.
  const TAMR_S32 first = list[0].type;
  const size_t capacity = *q.length;
  size_t total = 0;
  if (first == KX_TRANSITEM_PHONETIC) {
    // The limit counts list positions, not phonetic items: with a maximum of 2 and the types
    // phonetic, orthographic, phonetic, just the first item is output.
    const uint64_t n = count < maximum ? count : maximum;
    bool any = false;
    for (uint64_t i = 0; i < n; ++i) {
      if (list[i].type != KX_TRANSITEM_PHONETIC) continue;
      total += hlp_TextLength(list[i].data, list[i].length) + (any ? 1 : 0);
      any = true;
    }
    // The first pass only measures, so a buffer that is too small is refused before a byte is
    // written. Texts of 4 and 3 bytes need 4 + 1 + 3 = 8 and the terminator: a capacity of 8
    // fails, 9 is enough.
    if (total + 1 > capacity) return KX_DCTEG_ERR_BUFFER_TOO_SMALL;
    size_t at = 0;
    any = false;
    for (uint64_t i = 0; i < n; ++i) {
      if (list[i].type != KX_TRANSITEM_PHONETIC) continue;
      if (any) q.output[at++] = KX_DCTEG_TRANSCRIPTION_SEPARATOR;
      const size_t len = hlp_TextLength(list[i].data, list[i].length);
      tts_kx_cstdlib_memcpy(q.output + at, list[i].data, len);
      at += len;
      any = true;
    }
  } else if (first == KX_TRANSITEM_ORTHOGRAPHIC) {
    total = hlp_TextLength(list[0].data, list[0].length);
    if (total + 1 > capacity) return KX_DCTEG_ERR_BUFFER_TOO_SMALL;
    tts_kx_cstdlib_memcpy(q.output, list[0].data, total);
  } else {
    char digits[12];
    tts_kx_WZ_utoa((unsigned)first, digits, 10);
    dcteg_loc_Public(q.o, KX_DCTEG_MSG_TRANSCRIPTION_TYPE, "%s%s", "contentType", digits);
    return KX_DCTEG_ERR_NOT_FOUND;
  }
  // Reached on success only, so a refused answer leaves length and type as they were. The total is
  // below the 16-bit capacity and the cast loses nothing.
  q.output[total] = 0;
  *q.length = (TAMR_U16)total;
  *q.type = (TAMR_U32)first;
  return 0;
}

// One dictionary's answer. `filter` (null: none) must contain the first
// three letters of the dictionary's language; *dictLanguage receives that
// language.
TAMR_ERROR hlp_Retrieve(const Lookup &q, UDctRecord *r, const char *filter, const char **dictLanguage) {
  DctegObject *o = q.o;
  TAMR_U32 maximum = 1;
  // Without a readable parameter a single transcription is returned.
  if (tts_kx_paramc_ParamGetUInt(o->rsrc->pParamc, "numberoutputtranscriptions", &maximum) != 0) maximum = 1;
  if (o->env == nullptr || r->contentType == nullptr || q.key == nullptr || q.key[0] == 0 || q.length == nullptr ||
      q.output == nullptr || r->lookup == nullptr)
    return KX_DCTEG_ERR_INVALID_ARG;
  const ITransLookUp *lookup = *r->lookup;
  void *self = KX_OOC_SELF(r->lookup);
  const TranscriptionSpec *spec = nullptr;
  if (lookup->BorrowTranscriptionSpec(self, &spec) != KX_OOC_OK || spec == nullptr || spec->szLangInfo == nullptr)
    return KX_DCTEG_ERR_NOT_FOUND;
  if (filter != nullptr) {
    // A substring test on lower-cased text: the filter "deu_eng" admits dictionaries whose
    // language starts with "deu" or "eng" and turns others away as not found, before a
    // transcription is fetched.
    char language[4];
    hlp_LowerCopy(spec->szLangInfo, 3, language);
    if (tts_kx_cstdlib_strstr(filter, language) == nullptr) return KX_DCTEG_ERR_NOT_FOUND;
  }
  *dictLanguage = spec->szLangInfo;
  TranscriptionItem *list = nullptr;
  uint64_t count = 0;
  const int code = lookup->FetchTranscriptions(self, q.key, &list, &count);
  TAMR_ERROR result = 0;
  // A negative code is passed on as the error; a positive code, a null list and an empty list all
  // mean that the key was not found.
  if (code < 0) result = (TAMR_ERROR)code;
  else if (code > 0 || list == nullptr || count == 0) result = KX_DCTEG_ERR_NOT_FOUND;
  else result = hlp_Format(q, list, count, maximum);
  // The list goes back whatever the code was, and only now, because hlp_Format reads from it. A
  // failed return replaces the result, even that of a successful lookup.
  if (list != nullptr) {
    const int back = lookup->ReturnTranscriptions(self, list);
    if (back != KX_OOC_OK) {
      dcteg_loc_Text(o, "MSG_ITransLookUp_ReturnTranscriptions failed: %x", (unsigned)back);
      result = tts_kx_dcteg_OocError(back);
    }
  }
  return result;
}

}  // namespace

// Walks the priority list and returns the first dictionary's answer. `*language` is the word's
// language on entry; after an answer from the list it is null if the dictionary has the expected
// language, else the dictionary's language.
TAMR_ERROR tts_kx_dcteg_Lookup_Utf8(KX_HSAFE hDcteg, const char *key, TAMR_U16 *length, char *output,
                                    TAMR_U32 *type, const char **language, const char **uri, TAMR_S32 trace) {
  TAMR_U32 ignoredType = 0;
  if (type == nullptr) type = &ignoredType;
  *type = 0;
  if (uri != nullptr) *uri = nullptr;
  const TAMR_U32 traceId = trace == 1 ? (TAMR_U32)KX_DCTEG_TRACE_LOOKUP_1 : trace == 2 ? (TAMR_U32)KX_DCTEG_TRACE_LOOKUP_2 : 0u;
  TAMR_ERROR e = 0;
  DctegObject *o = hlp_LookupObject(hDcteg, &e);
  if (o == nullptr) return e;
  KxLog *log = traceId != 0 ? o->rsrc->pLog : nullptr;

  // The filter and the lower-cased texts live here: neither the caller's
  // language nor the parameter store's "langcode" text is written.
  const char *word = language != nullptr ? *language : nullptr;
  // The voice's language is needed even if the word brings its own, so a failure to read it ends
  // the lookup.
  const char *langcodeText = nullptr;
  if ((e = tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "langcode", &langcodeText)) != 0) return e;
  char langcode[LANGCODE_MAX + 1];
  hlp_LowerCopy(langcodeText, LANGCODE_MAX, langcode);
  char wordLanguage[4];
  hlp_LowerCopy(word, 3, wordLanguage);
  char filter[FILTER_SIZE];
  if (word == nullptr) {
    tts_kx_cstdlib_strcpy(filter, langcode);
  } else if (tts_kx_cstdlib_strstr(word, "_lid") != nullptr) {
    // Identified by language identification: the word may be in that
    // language or in the voice's.
    tts_kx_cstdlib_strcpy(filter, wordLanguage);
    // For the word language "deu_lid" and the voice language "eng" the filter becomes "deu_eng".
    tts_kx_cstdlib_strcat(filter, "_");
    tts_kx_cstdlib_strcat(filter, langcode);
  } else {
    tts_kx_cstdlib_strcpy(filter, wordLanguage);
  }

  const Lookup q{o, key, length, output, type};
  TAMR_ERROR last = KX_DCTEG_ERR_NOT_FOUND;
  // A null cursor makes tts_kx_dctlist_GetNext start at the head.
  DctListNode *cursor = nullptr;
  for (UDctRecord *r = tts_kx_dctlist_GetNext(&o->list, &cursor); r != nullptr;
       r = tts_kx_dctlist_GetNext(&o->list, &cursor)) {
    if (!dcteg_loc_IsForm(r->contentType)) {
      dcteg_loc_Public(o, KX_DCTEG_MSG_LOOKUP_CONTENT_TYPE, "%s%s%s%s", "name", r->name, "contentType",
                       r->contentType != nullptr ? r->contentType : "");
      return KX_DCTEG_ERR_INVALID_ARG;
    }
    if (r->enabled == 0) continue;
    // A dictionary in overwrite mode answers for words of any language, so it is asked without a
    // filter.
    const char *use = r->mode == KX_DCTEG_MODE_OVERWRITE ? nullptr : filter;
    const char *dictLanguage = nullptr;
    e = hlp_Retrieve(q, r, use, &dictLanguage);
    if (e == 0) {
      if (language != nullptr) {
        const bool same = word == nullptr ? tts_kx_WZ_stricmp(dictLanguage, langcode) == 0
                                          : tts_kx_WZ_stricmp(wordLanguage, dictLanguage) == 0;
        *language = same ? nullptr : dictLanguage;
      }
      if (uri != nullptr) *uri = r->uri;
      if (log != nullptr)
        tts_kx_log_OutTraceTuningData(log, traceId, "%s%s %s%s %s%s %s%u", "NAME", r->name, "IN", key, "OUT",
                                      output, "RETC", 0u);
      return 0;
    }
    if (log != nullptr)
      tts_kx_log_OutTraceTuningData(log, traceId, "%s%s %s%s %s%u", "NAME", r->name, "IN",
                                    key != nullptr ? key : "", "RETC", e);
    // A failure, even a buffer that is too small, does not end the walk. If no dictionary answers
    // and there is no callback, the caller gets the code of the last one tried.
    last = e;
  }
  if (o->external != nullptr) return o->external(o->externalData, key, length, output);
  return last;
}

// Appends to `buffer` what each dictionary's index stores for `word` and raises *maximum to the
// largest number in that text. `*length` is the capacity on entry and the length of the joined
// text on return.
TAMR_ERROR tts_kx_dcteg_LookupMultiWordLengths(KX_HSAFE hDcteg, const char *word, TAMR_U16 *length, char *buffer,
                                               TAMR_U16 *maximum) {
  TAMR_ERROR e = 0;
  DctegObject *o = hlp_LookupObject(hDcteg, &e);
  if (o == nullptr) return e;
  if (word == nullptr || length == nullptr || buffer == nullptr || maximum == nullptr) return KX_DCTEG_ERR_INVALID_ARG;
  const size_t capacity = *length;
  *length = 0;
  if (capacity > 0) buffer[0] = 0;
  TAMR_ERROR result = KX_DCTEG_ERR_NOT_FOUND;
  size_t used = 0;
  // Disabled dictionaries count as well: the word parser only learns how
  // far a key may reach.
  for (DctListNode *n = o->list.head; n != nullptr; n = n->next) {
    void *found = nullptr;
    zmitmap *index = n->record->multiWordIndex;
    if (index == nullptr || tts_kx_zmitmap_Find(index, word, &found) != 0 || found == nullptr) continue;
    const char *entry = static_cast<const char *>(found);
    const size_t len = tts_kx_cstdlib_strlen(entry);
    // Strictly less than the capacity, so the terminator copied with the entry still fits. An
    // entry that is too long is skipped, while a shorter one from a later dictionary may still be
    // added.
    if (used + len >= capacity) continue;
    tts_kx_cstdlib_memcpy(buffer + used, entry, len + 1);
    used += len;
    *length = (TAMR_U16)used;
    result = 0;
  }
  if (result != 0 || used == 0) return result;
  TAMR_U32 number = 0;
  bool inNumber = false;
  // The loop includes the terminator at `used`, so that a number at the very end of the text is
  // compared as well.
  for (size_t i = 0; i <= used; ++i) {
    const char c = buffer[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + (TAMR_U32)(c - '0');
      // Clamping after each digit keeps the next step small (65535 * 10 + 9 = 655359) and lets the
      // value fit the 16-bit maximum.
      if (number > 0xFFFF) number = 0xFFFF;
      inNumber = true;
      continue;
    }
    // The maximum is only ever raised: with 3 on entry, the numbers 2 and 5 leave 5, while 2 alone
    // leaves 3.
    if (inNumber && number > *maximum) *maximum = (TAMR_U16)number;
    number = 0;
    inNumber = false;
  }
  return 0;
}
