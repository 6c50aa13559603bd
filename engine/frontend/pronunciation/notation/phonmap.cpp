// The phoneme-map service: opening, reopening and closing, the map
// families, symbol and sample lookups, alphabet and version queries, the
// languages of the voice maps, and the interface table.
#include "frontend/pronunciation/notation/phonmap.h"

#include <stdarg.h>

#include <initializer_list>

#include "frontend/pronunciation/notation/phonmap_local.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "platform/utf8.h"

using namespace phonmap_loc;

// Turns phoneme-map queries on a service handle into string-map lookups and publishes them through
// one constant function table. Opening resolves the resource record, creates a PhonmapObject,
// reads the "voice" parameter and loads the maps; the handle handed out is what the later
// operations check before they reach the object. A symbol, sample or alphabet query first has
// phonmap_loc_Family choose either one map or a list of maps, then searches or walks that choice.
// Texts handed out by lookups point into maps owned by the object, so reopening or closing it ends
// their life. Reader failures from lookups are relabelled as this module's codes before they are
// returned.
const ModInfo tts_kx_PhonmapModule = {"PHONMAP", "5.0", KX_MOD_PHONMAP};

// ---- shared helpers ----

KxHeap *phonmap_loc_Heap(const PhonmapObject *o) { return o->rsrc->pHeap; }

void phonmap_loc_Trace(const PhonmapObject *o, const char *format, ...) {
  // Tracing is optional: a resource record without a log turns the call into a no-op, so callers
  // need no check of their own.
  if (o->rsrc->pLog == nullptr) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(o->rsrc->pLog, &tts_kx_PhonmapModule, KX_LOG_LEVEL_TRACE, 0, format, args);
  va_end(args);
}

// Reports the public out-of-memory message when there is a log and returns the code, so that an
// allocation failure can be handled with a single return statement.
TAMR_ERROR phonmap_loc_NoMemory(const PhonmapObject *o) {
  if (o->rsrc->pLog != nullptr) tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_PhonmapModule, KX_PHONMAP_MSG_NO_MEMORY, nullptr);
  return KX_PHONMAP_ERR_NO_MEMORY;
}

// Relabels four causes of a failure with this module's number and keeps the cause, so a reader's
// 0x014 becomes 0x8a702014. Success and non-failing codes such as 1 pass through untouched, as do
// failures with any other cause.
TAMR_ERROR phonmap_loc_Translate(TAMR_ERROR e) {
  if (!tts_kx_err_Failed(e)) return e;
  const TAMR_U32 cause = tts_kx_err_Cause(e);
  if (cause == KX_ERR_NOT_SUPPORTED || cause == KX_ERR_FILE_OPEN || cause == KX_ERR_READ || cause == KX_ERR_NOT_FOUND)
    return tts_kx_err_Make(KX_MOD_PHONMAP, KX_PHONMAP_GROUP, cause);
  return e;
}

// Turns a handle into its object. The check word must match before pHandleData is cast, because
// the cast itself verifies nothing; on failure *o stays null and the safe-handle code is returned.
TAMR_ERROR phonmap_loc_Object(KX_HSAFE h, PhonmapObject **o) {
  *o = nullptr;
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_PHONMAP_CHECK, 1);
  if (e != 0) return e;
  *o = static_cast<PhonmapObject *>(h.pHandleData);
  return 0;
}

// A selection is empty when it has neither a single map nor a list with entries. Family can
// succeed with such a selection, for instance when no language map was loaded.
bool phonmap_loc_Empty(const PhonmapMaps &maps) {
  return maps.one == nullptr && (maps.list == nullptr || maps.list->count == 0);
}

// Selects maps without searching them. The result has either `one` set or `list` set, never both,
// and it borrows the object's maps, so the caller must not close them.
TAMR_ERROR phonmap_loc_Family(PhonmapObject *o, TAMR_S32 family, bool samples, const char *language,
                              PhonmapMaps *maps) {
  *maps = PhonmapMaps{};
  const PhonmapMapList *list = nullptr;
  switch (family) {
    case KX_PHONMAP_VOICE: list = samples ? &o->voiceSamples : &o->voice; break;
    case KX_PHONMAP_VOICE2: list = samples ? &o->voice2Samples : &o->voice2; break;
    // The language families hold a single map, so `language` is ignored here. The pointer may be
    // null and the call still succeeds; the caller has to cope with an empty selection.
    case KX_PHONMAP_LANGUAGE: maps->one = samples ? o->langSamples : o->lang; return 0;
    case KX_PHONMAP_LANGUAGE2: maps->one = samples ? o->lang2Samples : o->lang2; return 0;
    default: return KX_PHONMAP_ERR_INVALID_ARG;
  }
  // With no language named, the whole list is handed on, even if it has no entries; only a named
  // language that is missing gives KX_PHONMAP_ERR_NOT_FOUND.
  if (language == nullptr || language[0] == 0) {
    maps->list = list;
    return 0;
  }
  for (TAMR_U32 i = 0; i < list->count; ++i) {
    if (tts_kx_WZ_stricmp(list->items[i].name, language) == 0) {
      maps->one = list->items[i].map;
      return 0;
    }
  }
  return KX_PHONMAP_ERR_NOT_FOUND;
}

// A single map takes precedence and its result is final. In a list the first map that succeeds
// answers, so list order decides between maps that share a key; any failure, not just a missing
// key, moves on to the next map, and the last failure is what is returned.
TAMR_ERROR phonmap_loc_Lookup(const PhonmapMaps &maps, const char *key, const char **value) {
  *value = nullptr;
  if (maps.one != nullptr) return tts_kx_stringmap_reader_Map(maps.one, key, value);
  // This start value is the answer for an empty selection, where no map is consulted at all.
  TAMR_ERROR e = KX_PHONMAP_ERR_NOT_FOUND;
  if (maps.list == nullptr) return e;
  for (TAMR_U32 i = 0; i < maps.list->count; ++i) {
    e = tts_kx_stringmap_reader_Map(maps.list->items[i].map, key, value);
    if (e == 0) return 0;
  }
  return e;
}

namespace {

// ---- lifecycle ----

TAMR_ERROR hlp_Voice(PhonmapObject *o, const char **voice) {
  *voice = nullptr;
  // This code belongs to the parameter store's module, so a missing store looks to the caller like
  // a failure of the store itself.
  if (o->rsrc->pParamc == nullptr) return KX_PARAMC_ERR_INVALID_ARG;
  return tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "voice", voice);
}

// Releases everything even when one close fails, remembering only the last failure. It also serves
// a half-opened object, which is why unset slots are skipped.
TAMR_ERROR hlp_CloseAll(PhonmapObject *o) {
  TAMR_ERROR last = 0;
  for (stringmap_reader **slot : {&o->lang, &o->langSamples, &o->lang2, &o->lang2Samples, &o->ipa, &o->sapi}) {
    if (*slot == nullptr) continue;
    TAMR_ERROR e = tts_kx_stringmap_reader_ObjClose(*slot);
    if (e != 0) last = e;
    *slot = nullptr;
  }
  // The cache of other languages' maps is released here along with the voice lists, whereas a
  // reload leaves it in place.
  for (PhonmapMapList *list : {&o->voice, &o->voiceSamples, &o->voice2, &o->voice2Samples, &o->cache}) {
    TAMR_ERROR e = phonmap_loc_ListClose(o, list);
    if (e != 0) last = e;
  }
  // The object must go last, since the heap and the lists are reached through it.
  tts_kx_heap_Free(phonmap_loc_Heap(o), o);
  return last;
}

TAMR_ERROR phonmap_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_PHONMAP_ERR_NULL_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  // The null resource and a record without a heap are refused before anything is allocated,
  // because every later step takes its memory from this heap.
  if (rsrc == nullptr || rsrc == &tts_kx_g_NullResource || rsrc->pHeap == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_PhonmapModule, KX_LOG_LEVEL_TRACE, 0, "PHONMAP ObjOpen: Begin");
  auto *o = tts_kx_heap_New<PhonmapObject>(rsrc->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_PhonmapModule, KX_PHONMAP_MSG_NO_MEMORY, nullptr);
    e = KX_PHONMAP_ERR_NO_MEMORY;
  } else {
    // Both fields must be set before the first helper runs: the parameters, the heap and the log
    // are found through `rsrc`, and the map readers are opened with `hRsrc`.
    o->hRsrc = hRsrc;
    o->rsrc = rsrc;
    const char *voice = nullptr;
    e = hlp_Voice(o, &voice);
    if (e == 0) e = phonmap_loc_LoadData(o, voice);
    if (e != 0) {
      // The close result is dropped on purpose of order: `e` keeps the load failure that the
      // caller needs to see, and *phObj is still the null handle.
      hlp_CloseAll(o);
    } else {
      *phObj = KX_HSAFE{o, KX_PHONMAP_CHECK};
    }
  }
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_PhonmapModule, KX_LOG_LEVEL_TRACE, 0, "PHONMAP ObjOpen: End (%x)", e);
  return e;
}

TAMR_ERROR phonmap_ObjClose(KX_HSAFE hObj) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  // The log pointer is taken out first because `o` no longer exists when the end message is
  // written.
  KxLog *log = o->rsrc->pLog;
  tts_kx_log_OutText(log, &tts_kx_PhonmapModule, KX_LOG_LEVEL_TRACE, 0, "PHONMAP ObjClose : Begin");
  e = hlp_CloseAll(o);
  tts_kx_log_OutText(log, &tts_kx_PhonmapModule, KX_LOG_LEVEL_TRACE, 0, "PHONMAP ObjClose : End (%x)", e);
  return e;
}

// If "voice" cannot be read, the old maps stay as they were. Once LoadData starts, it first closes
// the file maps, so a later failure leaves the object open with only what was loaded until then,
// and the old texts are gone either way.
TAMR_ERROR phonmap_ObjReopen(KX_HSAFE hObj) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  phonmap_loc_Trace(o, "PHONMAP ObjReopen : Begin");
  const char *voice = nullptr;
  e = hlp_Voice(o, &voice);
  if (e == 0) e = phonmap_loc_LoadData(o, voice);
  phonmap_loc_Trace(o, "PHONMAP ObjReopen : End (%x)", e);
  return e;
}

// ---- symbol lookups ----

TAMR_ERROR phonmap_WzPToWzTtsSymEx(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, const char **tts,
                                   const char *language) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (tts != nullptr) *tts = nullptr;
  // A null out-pointer is refused here, which is what allows the end trace below to dereference
  // `tts` unconditionally.
  if (wzp == nullptr || wzp[0] == 0 || tts == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  phonmap_loc_Trace(o, "PHONMAP WzPToWzTtsSym : Begin (%s)", wzp);
  PhonmapMaps maps;
  e = phonmap_loc_Family(o, selector, false, language, &maps);
  if (e == 0) e = phonmap_loc_Translate(phonmap_loc_Lookup(maps, wzp, tts));
  phonmap_loc_Trace(o, "PHONMAP WzPToWzTtsSym : End (%x, %s)", e, *tts != nullptr ? *tts : "");
  return e;
}

TAMR_ERROR phonmap_WzPToWzTtsSym(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, const char **tts) {
  return phonmap_WzPToWzTtsSymEx(hObj, selector, wzp, tts, nullptr);
}

// The trace text of a TTS string: its depes bytes as UTF-8 on the heap.
TAMR_ERROR hlp_TtsText(PhonmapObject *o, const char *tts, char **text) {
  *text = nullptr;
  // The conversion is needed for tracing only, so below trace level the text stays null and no
  // memory is taken.
  if (o->rsrc->pLog == nullptr || tts_kx_log_GetLogLevel(o->rsrc->pLog) < KX_LOG_LEVEL_TRACE) return 0;
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(tts);
  // Room for three UTF-8 bytes per input byte plus the NUL: a string of 4 phonemes gets 13 bytes,
  // of which 12 are offered to the converter.
  const TAMR_U32 size = 3 * n + 1;
  auto *buffer = static_cast<char *>(tts_kx_heap_Alloc(phonmap_loc_Heap(o), size));
  if (buffer == nullptr) return phonmap_loc_NoMemory(o);
  TAMR_U32 used = 0, written = 0;
  tts_kx_utf8_DepesToUtf8(tts, n, &used, buffer, size - 1, &written, nullptr);
  buffer[written < size ? written : size - 1] = 0;
  *text = buffer;
  return 0;
}

// Reverse lookup of a TTS string in one map. A value may carry duration
// shares after '|'; the reverse table is ordered by the whole value, so
// a value matched on its part before '|' is searched for entry by entry
// once the exact lookup has failed.
TAMR_ERROR hlp_ReverseMap(stringmap_reader *map, const char *tts, const char **wzp) {
  TAMR_ERROR e = tts_kx_stringmap_reader_ReverseMap(map, tts, wzp);
  // Success leaves here too, as does any failure other than a missing key; the scan is only for
  // values the exact lookup could not match.
  if (tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND) return e;
  TAMR_U16 wide = 0, keyWidth = 0, valueWidth = 0, count = 0;
  TAMR_U32 size = 0;
  const void *data = nullptr;
  // The scan compares single bytes in fixed-width entries, so a 16-bit map or one whose raw table
  // is unavailable keeps the not-found result.
  if (tts_kx_stringmap_reader_GetLayout(map, &wide, &keyWidth, &valueWidth, &count) != 0 || wide != 0 ||
      tts_kx_stringmap_reader_MapGetRawData(map, &size, &data) != 0 || data == nullptr)
    return e;
  const size_t entry = (size_t)keyWidth + valueWidth;
  const auto *base = static_cast<const unsigned char *>(data);
  // Each entry is the key field followed by the value field. The size test stops the scan before
  // an entry that would run past the raw data, whatever `count` says.
  for (TAMR_U32 i = 0; i < count && (size_t)(i + 1) * entry <= size; ++i) {
    const unsigned char *value = base + (size_t)i * entry + keyWidth;
    size_t k = 0;
    while (k < valueWidth && tts[k] != 0 && value[k] == (unsigned char)tts[k]) ++k;
    // The whole query must be used up exactly at the bar. For the value "abc|30:40:30", "abc"
    // stops at k = 3 and matches, while "ab" stops at k = 2 on 'c' and does not.
    if (tts[k] == 0 && k < valueWidth && value[k] == '|') {
      *wzp = reinterpret_cast<const char *>(base + (size_t)i * entry);
      return 0;
    }
  }
  return e;
}

TAMR_ERROR phonmap_WzTtsToWzPSym(KX_HSAFE hObj, TAMR_S32 selector, const char *tts, const char **wzp,
                                 const char *language) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (wzp != nullptr) *wzp = nullptr;
  if (tts == nullptr || tts[0] == 0 || wzp == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  if (selector != KX_PHONMAP_VOICE && selector != KX_PHONMAP_LANGUAGE) return KX_PHONMAP_ERR_INVALID_ARG;
  char *text = nullptr;
  if ((e = hlp_TtsText(o, tts, &text)) != 0) return e;
  phonmap_loc_Trace(o, "PHONMAP WzTtsToWzPSym : Begin (%s)", text != nullptr ? text : "");
  PhonmapMaps maps{};
  // Only this selector reaches beyond the loaded families: the named language's map comes from the
  // cache or is loaded into it, and stays owned by the cache.
  if (selector == KX_PHONMAP_LANGUAGE && language != nullptr && language[0] != 0) {
    e = phonmap_loc_OtherLanguageMap(o, language, &maps.one);
  } else {
    e = phonmap_loc_Family(o, selector, false, language, &maps);
  }
  if (e == 0) {
    e = KX_PHONMAP_ERR_NOT_FOUND;
    if (maps.one != nullptr) {
      e = hlp_ReverseMap(maps.one, tts, wzp);
    } else if (maps.list != nullptr) {
      // The loop ends at the first map that succeeds; `e` starts as not found, so an empty list
      // reports that.
      for (TAMR_U32 i = 0; i < maps.list->count && e != 0; ++i) e = hlp_ReverseMap(maps.list->items[i].map, tts, wzp);
    }
  }
  e = phonmap_loc_Translate(e);
  phonmap_loc_Trace(o, "PHONMAP WzTtsToWzPSym : End (%x, %s)", e, *wzp != nullptr ? *wzp : "");
  // There is no return between the allocation of the trace text and this point, so it is released
  // on success and failure alike.
  tts_kx_heap_Free(phonmap_loc_Heap(o), text);
  return e;
}

TAMR_ERROR phonmap_GetWzPSampleEx(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, const char **sample,
                                  const char *language) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (sample != nullptr) *sample = nullptr;
  if (wzp == nullptr || wzp[0] == 0 || sample == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  phonmap_loc_Trace(o, "PHONMAP GetWzPSample : Begin (%s)", wzp);
  PhonmapMaps maps;
  e = phonmap_loc_Family(o, selector, true, language, &maps);
  if (e == 0) e = phonmap_loc_Translate(phonmap_loc_Lookup(maps, wzp, sample));
  phonmap_loc_Trace(o, "PHONMAP phonmap_GetWzPSample : End (%x, %s)", e, *sample != nullptr ? *sample : "");
  return e;
}

TAMR_ERROR phonmap_GetWzPSample(KX_HSAFE hObj, TAMR_S32 selector, const char *wzp, const char **sample) {
  return phonmap_GetWzPSampleEx(hObj, selector, wzp, sample, nullptr);
}

// ---- alphabet and version ----

// Appends the keys of one 8-bit map, each with a blank, counting the
// bytes in *length; writes only when `out` is given (room checked by the
// caller's count).
TAMR_ERROR hlp_Alphabet(stringmap_reader *map, char *out, TAMR_U32 *length) {
  TAMR_U16 wide = 0, keyWidth = 0, valueWidth = 0, count = 0;
  tts_kx_stringmap_reader_GetLayout(map, &wide, &keyWidth, &valueWidth, &count);
  TAMR_U32 size = 0;
  const void *raw = nullptr;
  TAMR_ERROR e = tts_kx_stringmap_reader_MapGetRawData(map, &size, &raw);
  if (e != 0) return e;
  const auto *table = static_cast<const char *>(raw);
  const TAMR_U32 entry = (TAMR_U32)keyWidth + valueWidth;
  for (TAMR_U32 i = 0; i < count; ++i) {
    const char *key = table + (size_t)i * entry;
    size_t n = 0;
    while (n < keyWidth && key[n] != 0) ++n;
    if (out != nullptr) {
      tts_kx_cstdlib_memcpy(out + *length, key, n);
      out[*length + n] = ' ';
    }
    *length += (TAMR_U32)n + 1;
  }
  return 0;
}

// Running the same walk with and without `out` gives the same length, which lets the caller
// measure first and write second. Keys found in several maps of a list are repeated, and an empty
// selection gives length 0.
TAMR_ERROR hlp_AlphabetText(const PhonmapMaps &maps, char *out, TAMR_U32 *length) {
  *length = 0;
  if (maps.one != nullptr) return hlp_Alphabet(maps.one, out, length);
  if (maps.list == nullptr) return 0;
  for (TAMR_U32 i = 0; i < maps.list->count; ++i) {
    TAMR_ERROR e = hlp_Alphabet(maps.list->items[i].map, out, length);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR phonmap_GetWzPAlphabetInfoEx(KX_HSAFE hObj, TAMR_S32 selector, const char *item, TAMR_U16 *size,
                                        char *buffer, const char *language) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  // A null buffer is acceptable only for a size query, that is when *size is 0.
  if (item == nullptr || size == nullptr || (*size != 0 && buffer == nullptr)) return KX_PHONMAP_ERR_INVALID_ARG;
  if (selector < KX_PHONMAP_VOICE || selector > KX_PHONMAP_LANGUAGE2) return KX_PHONMAP_ERR_INVALID_ARG;
  phonmap_loc_Trace(o, "PHONMAP GetWzPAlphabetInfo : Begin (%s)", item);
  if (tts_kx_WZ_stricmp(item, "version") == 0) {
    const char *text = selector == KX_PHONMAP_VOICE || selector == KX_PHONMAP_VOICE2 ? o->voiceVersion : o->langVersion;
    const size_t n = tts_kx_cstdlib_strlen(text);
    if (*size == 0) {
      *size = (TAMR_U16)(n + 1);
    } else if (*size <= n) {
      e = KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
    } else {
      tts_kx_cstdlib_memcpy(buffer, text, n + 1);
    }
  } else if (tts_kx_WZ_stricmp(item, "alphabet") == 0) {
    phonmap_loc_Trace(o, "PHONMAP GetWzPAlphabet : Begin");
    PhonmapMaps maps;
    TAMR_U32 length = 0;
    e = phonmap_loc_Family(o, selector, false, language, &maps);
    if (e == 0) e = hlp_AlphabetText(maps, nullptr, &length);
    if (e != 0) {
      if (*size != 0) buffer[0] = 0;
    } else if (length + 1 > 0xFFFF) {
      e = KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
    } else if (*size == 0) {
      *size = (TAMR_U16)(length + 1);
    } else if (*size < length + 1) {
      e = KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
    } else {
      // The measuring pass has proved the room; this pass restarts `length` at 0 and ends at the
      // same value, where the NUL goes.
      hlp_AlphabetText(maps, buffer, &length);
      buffer[length] = 0;
    }
    e = phonmap_loc_Translate(e);
    phonmap_loc_Trace(o, "PHONMAP GetWzPAlphabet : End (%x)", e);
  } else {
    e = KX_PHONMAP_ERR_INVALID_ARG;
  }
  phonmap_loc_Trace(o, "PHONMAP GetWzPAlphabetInfo : End (%x, %s)", e, item);
  return e;
}

TAMR_ERROR phonmap_GetWzPAlphabetInfo(KX_HSAFE hObj, TAMR_S32 selector, const char *item, TAMR_U16 *size,
                                      char *buffer) {
  return phonmap_GetWzPAlphabetInfoEx(hObj, selector, item, size, buffer, nullptr);
}

}  // namespace

// ---- languages of the voice maps ----

TAMR_ERROR tts_kx_phonmap_GetLanguagesInVoiceMaps(KX_HSAFE hObj, TAMR_U16 *count, TAMR_U16 *size, char *buffer) {
  PhonmapObject *o = nullptr;
  TAMR_ERROR e = phonmap_loc_Object(hObj, &o);
  if (e != 0) return e;
  if (count == nullptr || size == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  const PhonmapMapList &list = o->voice;
  *count = (TAMR_U16)list.count;
  // Four bytes per name cover three letters plus a comma or the final NUL: "abc,def" takes 8 bytes
  // for two names.
  if (buffer == nullptr) {
    *size = (TAMR_U16)(4 * list.count);
    return 0;
  }
  if (*size < 4) return KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
  const size_t capacity = *size;
  size_t used = 0;
  buffer[0] = 0;
  for (TAMR_U32 i = 0; i < list.count; ++i) {
    const size_t n = tts_kx_cstdlib_strlen(list.items[i].name);
    const size_t comma = i == 0 ? 0 : 1;
    // With "abc" written and "def" next, 3 + 1 + 3 + 1 = 8 bytes are needed. A capacity of 7 stops
    // here, leaving "abc" with *size 4, while *count still tells the full number of maps.
    if (used + comma + n + 1 > capacity) {
      e = KX_PHONMAP_ERR_BUFFER_TOO_SMALL;
      break;
    }
    if (comma) buffer[used++] = ',';
    // The NUL is copied with each name and overwritten by the next comma, so the text is
    // terminated wherever the loop ends.
    tts_kx_cstdlib_memcpy(buffer + used, list.items[i].name, n + 1);
    used += n;
  }
  *size = (TAMR_U16)(used + 1);
  return e;
}

// ---- interface table ----

namespace {

// Entries are matched to IPhonmap by position. Some slots share a signature, such as WzPToWzTtsSym
// and GetWzPSample, so swapping those would compile and silently call the wrong operation.
const IPhonmap phonmap_loc_interface = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    phonmap_ObjOpen,
    phonmap_ObjClose,
    phonmap_ObjReopen,
    phonmap_WzPToWzTtsSym,
    phonmap_WzTtsToWzPSym,
    phonmap_loc_WzPToWzTtsSequence,
    phonmap_loc_WzPToWzTtsSequenceWithCheck,
    phonmap_loc_WzPToIpaSym,
    phonmap_loc_IpaToWzPSequence,
    phonmap_loc_WzPToSapi5Sym,
    phonmap_loc_Sapi5ToWzPSequence,
    phonmap_GetWzPAlphabetInfo,
    phonmap_GetWzPSample,
    phonmap_loc_WzPToWzPSequence,
    tts_kx_phonmap_GetLanguagesInVoiceMaps,
    phonmap_GetWzPAlphabetInfoEx,
    phonmap_GetWzPSampleEx,
    phonmap_WzPToWzTtsSymEx,
    phonmap_loc_WzPToWzPSequenceEx,
    phonmap_loc_WzPToWzTtsSequenceWithCheckEx,
};

}  // namespace

// The version is judged before the out-pointer. The table is constant and shared by all callers,
// so it is never released.
TAMR_ERROR tts_kx_phonmap_GetInterface(TAMR_U32 version, const void **table) {
  if (version > 2) return KX_PHONMAP_ERR_NOT_SUPPORTED;
  if (table == nullptr) return KX_PHONMAP_ERR_INVALID_ARG;
  *table = &phonmap_loc_interface;
  return 0;
}
