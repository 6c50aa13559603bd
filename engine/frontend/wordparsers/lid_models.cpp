// Language-identification models: the language tables of the own and the
// common set, their scripts and code-point ranges from "lidcfg", the
// marking of installed languages, and the choice of the set for a request.
#include "frontend/wordparsers/lid.h"
#include "frontend/wordparsers/lid_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/paramc.h"

// Builds, owns and releases the tables that language identification works from, one set for the
// voice's own data and one for the common data. tts_kx_lid_ReadVoiceLanguages has to run before
// tts_kx_lid_OpenModels, because the language tables are matched against the voice list it stores.
// OpenModels builds both language tables, sizes the shared score array, lets tts_kx_lid_Init add
// scripts and code-point ranges, and then marks installed languages. tts_kx_lid_Deinit drops what
// Init added but keeps the language tables, which tts_kx_lid_CloseModels frees. Lookup results are
// borrowed, so text is copied out before the next lookup.
const ModInfo tts_kx_modInfoFeLid = {"FE_LID", "5.0", KX_MOD_FE_LID};

namespace {

// Sources travel in the lookup's 16-bit selector, where -1 becomes 0xFFFF.
constexpr TAMR_S16 kOwnSource = -1;
constexpr TAMR_S16 kCommonSource = 1;

// Known scripts and their code points (inclusive ranges).
struct ScriptRanges {
  const char *name;
  TAMR_U32 count;
  // Only the first `count` pairs are meaningful; the rest are zero-filled and must not be read as
  // a range. A script with more than four ranges needs a larger array.
  TAMR_U32 ranges[4][2];
};
// Names are compared byte for byte with the items of the "scripts" list, and a listed script
// without an entry here makes loading its set fail.
constexpr ScriptRanges kScripts[] = {
    {"latn", 1, {{0x0000, 0x024F}}},
    {"cyrl", 3, {{0x0400, 0x052F}, {0x2DE0, 0x2DFF}, {0xA640, 0xA69F}}},
    {"deva", 1, {{0x0900, 0x097F}}},
    {"hanx", 2, {{0x3400, 0x4DBF}, {0x4E00, 0x9FAF}}},
    {"hrkt", 2, {{0x3040, 0x30FF}, {0xFF65, 0xFF9F}}},
    {"hang", 3, {{0x1100, 0x11FF}, {0xAC00, 0xD7AF}, {0xFFA0, 0xFFDC}}},
    {"arab", 4, {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}}},
    {"grek", 2, {{0x0370, 0x03FF}, {0x1F00, 0x1FFF}}},
    {"hebr", 2, {{0x0590, 0x05FF}, {0xFB1D, 0xFB40}}},
};

KxHeap *hlp_Heap(FeLidObject *o) { return o->rsrc != nullptr ? o->rsrc->pHeap : nullptr; }

void hlp_Free(FeLidObject *o, void *block) {
  if (block != nullptr) tts_kx_heap_Free(hlp_Heap(o), block);
}

// Length of a list value up to the separator character (or its end).
TAMR_U32 hlp_ListLength(const char *value, uint8_t separator) {
  TAMR_U32 n = 0;
  while (value[n] != '\0' && (uint8_t)value[n] != separator) ++n;
  return n;
}

// Counts commas plus one, so an empty list still yields one, empty item: "en,de" gives 2 and ""
// gives 1.
TAMR_U32 hlp_ItemCount(const char *value, TAMR_U32 length) {
  TAMR_U32 n = 1;
  for (TAMR_U32 i = 0; i < length; ++i) n += value[i] == ',';
  return n;
}

// The item at *pos of a comma list of `length` bytes; *pos moves past it.
void hlp_NextItem(const char *value, TAMR_U32 length, TAMR_U32 *pos, const char **item, TAMR_U32 *itemLength) {
  // Callers loop exactly hlp_ItemCount times, which keeps *pos in bounds. For "en,de" with length
  // 5 the first call returns "en" and leaves *pos at 3; the second returns "de" and leaves it at
  // 6, past the end.
  TAMR_U32 start = *pos, end = start;
  while (end < length && value[end] != ',') ++end;
  *item = value + start;
  *itemLength = end - start;
  *pos = end + 1;
}

// `dst` must hold KX_LID_DICT_NAME bytes and the prefix must be shorter than that, or the
// remaining size would wrap. A name that is too long is cut.
void hlp_Compose(char *dst, const char *prefix, const char *name) {
  const TAMR_U32 p = (TAMR_U32)tts_kx_cstdlib_strlen(prefix);
  tts_kx_cstdlib_memcpy(dst, prefix, p);
  lid_loc_CopyCut(dst + p, KX_LID_DICT_NAME - p, name, (TAMR_U32)tts_kx_cstdlib_strlen(name));
}

TAMR_ERROR hlp_AppendRange(FeLidObject *o, LidModel *set, TAMR_U32 first, TAMR_U32 last, TAMR_S16 script) {
  if (set->u16RangeCount == set->u16RangeCapacity) {
    // Computed in 32 bits so that growth past the 16-bit capacity field is caught instead of
    // wrapping.
    const TAMR_U32 capacity = (TAMR_U32)set->u16RangeCapacity + KX_LID_TABLE_STEP;
    if (capacity > 0xFFFF) return KX_LID_ERR_OUT_OF_RANGE;
    void *grown = tts_kx_heap_Realloc(hlp_Heap(o), set->pRanges, capacity * sizeof(LidScriptRange));
    // pRanges and the capacity stay as they were here, so the ranges gathered so far are still
    // released by hlp_FreeSet.
    if (grown == nullptr) return lid_loc_NoMemory(o);
    set->pRanges = static_cast<LidScriptRange *>(grown);
    set->u16RangeCapacity = (TAMR_U16)capacity;
  }
  // The stored end is exclusive, unlike the inclusive table: latn 0x0000 to 0x024F is kept as
  // 0x0000 and 0x0250. `script` is the index into the set's pScripts.
  set->pRanges[set->u16RangeCount++] = LidScriptRange{first, last + 1, script};
  return 0;
}

// Loads scripts and ranges of one set (the language table is already built).
TAMR_ERROR initLanguagesModel(FeLidObject *o, LidModel *set, TAMR_S16 source) {
  // The script pointer is overwritten without being freed and ranges are appended to those
  // present, so a set that was loaded before must go through hlp_FreeSet first.
  set->s16Source = source;
  set->u16ScriptCount = 0;
  set->pScripts = nullptr;
  const char *value = nullptr;
  uint8_t separator = 0;
  // The part count is optional: a failed lookup or an absent key leaves it at 1, and larger values
  // are capped at 255 to fit the byte field.
  TAMR_ERROR e = lid_loc_Lookup(o, source, "lidcfg", "nrpartwgram_lid", &value, &separator);
  TAMR_U32 parts = 1;
  if (e == 0 && value != nullptr) {
    parts = (TAMR_U32)tts_kx_WZ_atou(value);
    if (parts > 0xFF) parts = 0xFF;
  }
  o->u8WordDictParts = (uint8_t)parts;

  if ((e = lid_loc_Lookup(o, source, "lidcfg", "scripts", &value, &separator)) != 0) return e;
  // A set without a script list is valid and simply has no scripts or ranges.
  if (value == nullptr) return 0;
  const TAMR_U32 length = hlp_ListLength(value, separator);
  const TAMR_U32 count = hlp_ItemCount(value, length);
  if (count > 0xFFFF) return KX_LID_ERR_OUT_OF_RANGE;
  // Zeroed memory matters: if a later step fails, scripts not yet reached have a null pLanguages,
  // which hlp_FreeSet can pass over.
  set->pScripts = static_cast<LidScript *>(tts_kx_heap_Calloc(hlp_Heap(o), count, sizeof(LidScript)));
  if (set->pScripts == nullptr) return lid_loc_NoMemory(o);
  set->u16ScriptCount = (TAMR_U16)count;
  TAMR_U32 pos = 0;
  // All names are copied before the next loop starts, because its lookups end the life of the
  // borrowed `value` this list lives in.
  for (TAMR_U32 s = 0; s < count; ++s) {
    const char *item = nullptr;
    TAMR_U32 itemLength = 0;
    hlp_NextItem(value, length, &pos, &item, &itemLength);
    lid_loc_CopyCut(set->pScripts[s].szName, sizeof(set->pScripts[s].szName), item, itemLength);
  }

  for (TAMR_U32 s = 0; s < count; ++s) {
    LidScript *script = &set->pScripts[s];
    // For the script "latn" this gives "mertfrq_latn", "merwfrq_latn" and the key
    // "languages.latn".
    hlp_Compose(script->szTrigramDict, "mertfrq_", script->szName);
    hlp_Compose(script->szWordDict, "merwfrq_", script->szName);
    char key[KX_LID_DICT_NAME];
    hlp_Compose(key, "languages.", script->szName);
    if ((e = lid_loc_Lookup(o, source, "lidcfg", key, &value, &separator)) != 0) return e;
    // A script without a language list stays in the table with no languages, so script indexes
    // keep matching the configured order.
    if (value == nullptr) continue;
    const TAMR_U32 listLength = hlp_ListLength(value, separator);
    const TAMR_U32 languages = hlp_ItemCount(value, listLength);
    if (languages > 0xFFFF) return KX_LID_ERR_OUT_OF_RANGE;
    script->pLanguages = static_cast<char(*)[8]>(tts_kx_heap_Calloc(hlp_Heap(o), languages, 8));
    if (script->pLanguages == nullptr) return lid_loc_NoMemory(o);
    script->u16LanguageCount = (TAMR_U16)languages;
    TAMR_U32 at = 0;
    for (TAMR_U32 l = 0; l < languages; ++l) {
      const char *item = nullptr;
      TAMR_U32 itemLength = 0;
      hlp_NextItem(value, listLength, &at, &item, &itemLength);
      // Each code has a fixed slot of 8 bytes, so at most 7 characters are kept.
      lid_loc_CopyCut(script->pLanguages[l], 8, item, itemLength);
    }
  }

  for (TAMR_U32 s = 0; s < count; ++s) {
    const ScriptRanges *known = nullptr;
    for (const ScriptRanges &k : kScripts) {
      if (tts_kx_cstdlib_strcmp(k.name, set->pScripts[s].szName) == 0) known = &k;
    }
    // An empty "scripts" value also ends here, since it counts as one item with an empty name.
    if (known == nullptr) return KX_LID_ERR_INVALID_ARG;
    for (TAMR_U32 r = 0; r < known->count; ++r) {
      // Ranges are appended in script order, not sorted by code point.
      if ((e = hlp_AppendRange(o, set, known->ranges[r][0], known->ranges[r][1], (TAMR_S16)s)) != 0) return e;
    }
  }
  return 0;
}

// Leaves the set's own language table alone, as it outlives Deinit and belongs to
// tts_kx_lid_CloseModels.
void hlp_FreeSet(FeLidObject *o, LidModel *set) {
  for (TAMR_U32 s = 0; set->pScripts != nullptr && s < set->u16ScriptCount; ++s) {
    hlp_Free(o, set->pScripts[s].pLanguages);
  }
  hlp_Free(o, set->pScripts);
  hlp_Free(o, set->pRanges);
  set->pScripts = nullptr;
  set->u16ScriptCount = 0;
  set->pRanges = nullptr;
  set->u16RangeCount = 0;
  set->u16RangeCapacity = 0;
}

// The language table of one set from "lidcfg" "languages". A failing lookup
// is returned only when `lookupFailureIsFatal`.
TAMR_ERROR hlp_BuildLanguageTable(FeLidObject *o, LidModel *set, TAMR_S16 source, bool lookupFailureIsFatal) {
  set->s16Source = source;
  const char *value = nullptr;
  uint8_t separator = 0;
  TAMR_ERROR e = lid_loc_Lookup(o, source, "lidcfg", "languages", &value, &separator);
  if (e != 0) {
    if (lookupFailureIsFatal) return e;
    value = nullptr;
  }
  if (value == nullptr) return 0;
  const TAMR_U32 length = hlp_ListLength(value, separator);
  const TAMR_U32 count = hlp_ItemCount(value, length);
  if (count > 0xFFFF) return KX_LID_ERR_OUT_OF_RANGE;
  set->pLanguages =
      static_cast<LidModelLanguage *>(tts_kx_heap_Calloc(hlp_Heap(o), count, sizeof(LidModelLanguage)));
  if (set->pLanguages == nullptr) return lid_loc_NoMemory(o);
  set->u16LanguageCount = (TAMR_U16)count;
  // Without a stored voice list no language is marked as spoken.
  const char *voice = o->pVoiceLanguages != nullptr ? o->pVoiceLanguages : "";
  TAMR_U32 pos = 0;
  for (TAMR_U32 l = 0; l < count; ++l) {
    LidModelLanguage *lang = &set->pLanguages[l];
    const char *item = nullptr;
    TAMR_U32 itemLength = 0;
    hlp_NextItem(value, length, &pos, &item, &itemLength);
    lid_loc_CopyCut(lang->szCode, sizeof(lang->szCode), item, itemLength);
    // The model's code serves as the voice code unless a match below replaces it.
    tts_kx_cstdlib_memcpy(lang->szVoiceCode, lang->szCode, sizeof(lang->szCode));
    // The voice speaks the language when its list has the code's first two
    // letters anywhere; the voice's own three letters then name it.
    char prefix[3] = {lang->szCode[0], lang->szCode[0] != '\0' ? lang->szCode[1] : '\0', '\0'};
    // Takes the first match. With the voice list "deu,enu" and the code "eng", the prefix "en"
    // finds "enu", which becomes szVoiceCode while szCode stays "eng". An empty code is skipped
    // because an empty search string would match at once.
    const char *found = prefix[0] != '\0' ? tts_kx_cstdlib_strstr(voice, prefix) : nullptr;
    if (found != nullptr) {
      lang->u32Spoken = 1;
      lid_loc_CopyCut(lang->szVoiceCode, sizeof(lang->szVoiceCode), found, 3);
    }
  }
  return 0;
}

// Tries the exact code first, then the group entry made of its first two letters and "x": "enu"
// falls back to "enx". At most one entry per set is marked, and codes shorter than two letters
// have no fallback.
void hlp_MarkInstalled(FeLidObject *o, LidModel *set, const char *code) {
  LidModelLanguage *lang = hlp_FindModelLng(o, code, set);
  if (lang == nullptr && code[0] != '\0' && code[1] != '\0') {
    const char group[4] = {code[0], code[1], 'x', '\0'};
    lang = hlp_FindModelLng(o, group, set);
  }
  if (lang != nullptr) lang->u32Installed = 1;
}

// Asks the voice query for the installed languages and marks them, in the
// common set first.
TAMR_ERROR hlp_MarkInstalledLanguages(FeLidObject *o) {
  if (o->compQuery == nullptr || o->compQuery->pfGetLanguageList == nullptr) return 0;
  TAMR_U16 count = 0;
  // First of two calls: without a buffer it only obtains the count used to size the records.
  TAMR_ERROR e = o->compQuery->pfGetLanguageList(o->hCompQuery, "", nullptr, &count);
  // Only running out of memory stops the opening here; after other failures the languages just
  // stay unmarked.
  if (e != 0) return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? e : 0;
  if (count == 0) return 0;
  KxCompQueryLanguage *records =
      static_cast<KxCompQueryLanguage *>(tts_kx_heap_Calloc(hlp_Heap(o), count, sizeof(KxCompQueryLanguage)));
  if (records == nullptr) return lid_loc_NoMemory(o);
  TAMR_U16 got = count;
  e = o->compQuery->pfGetLanguageList(o->hCompQuery, "", records, &got);
  if (e == 0) {
    // The count comes back from the query, so it is held to the number of records allocated.
    if (got > count) got = count;
    for (TAMR_U32 i = 0; i < got; ++i) {
      char *code = records[i].szLanguageCode;
      // Ends the code inside its field even if the query filled every byte, before the loop below
      // scans for the terminator.
      code[sizeof(records[i].szLanguageCode) - 1] = '\0';
      // hlp_FindModelLng compares case-sensitively, so the code is lower-cased before the search.
      for (char *c = code; *c != '\0'; ++c) *c = (char)tts_kx_zmit_tolower((unsigned char)*c);
      hlp_MarkInstalled(o, &o->commonSet, code);
      hlp_MarkInstalled(o, &o->ownSet, code);
    }
  }
  hlp_Free(o, records);
  return e;
}

}  // namespace

static_assert(sizeof(KxCompQueryLanguage) == 86, "the voice query's language records are 86 bytes");

TAMR_ERROR lid_loc_NoMemory(FeLidObject *o) {
  tts_kx_log_OutPublic(o->rsrc != nullptr ? o->rsrc->pLog : nullptr, &tts_kx_modInfoFeLid, KX_LID_MSG_NO_MEMORY,
                       nullptr);
  return KX_LID_ERR_NO_MEMORY;
}

namespace {
TAMR_ERROR hlp_Lookup(FeLidObject *o, TAMR_S16 source, const char *name, const char *key, bool part,
                      const char **value, uint8_t *separator) {
  *value = nullptr;
  char **results = nullptr;
  // The selector works both ways: it passes the source in, and on return a value above zero is
  // taken to mean that results exist.
  TAMR_U16 selector = (TAMR_U16)source;
  const TAMR_ERROR e =
      part ? o->dct->PartLookupUtf(o->hDct, name, key, &results, &selector, separator, o->u8WordDictParts)
           : o->dct->LookupUtf(o->hDct, name, key, &results, &selector, separator);
  if (e != 0) return e;
  if (selector > 0 && results != nullptr) *value = results[0];
  return 0;
}
}  // namespace

TAMR_ERROR lid_loc_Lookup(FeLidObject *o, TAMR_S16 source, const char *name, const char *key, const char **value,
                          uint8_t *separator) {
  return hlp_Lookup(o, source, name, key, false, value, separator);
}

// Uses the part count stored by initLanguagesModel, so the models must be initialised first.
TAMR_ERROR lid_loc_PartLookup(FeLidObject *o, TAMR_S16 source, const char *name, const char *key,
                              const char **value, uint8_t *separator) {
  return hlp_Lookup(o, source, name, key, true, value, separator);
}

void lid_loc_CopyCut(char *dst, TAMR_U32 size, const char *text, TAMR_U32 length) {
  // With no room even for the terminator nothing is written; size - 1 would otherwise wrap to a
  // huge limit.
  if (size == 0) return;
  const TAMR_U32 n = length < size - 1 ? length : size - 1;
  if (n != 0) tts_kx_cstdlib_memcpy(dst, text, n);
  dst[n] = '\0';
}

// A copy of `text` (null taken as empty) on the object's heap.
static char *hlp_Copy(FeLidObject *o, const char *text) {
  // Since null text becomes an empty copy, a null result means only that the allocation failed.
  if (text == nullptr) text = "";
  const size_t n = tts_kx_cstdlib_strlen(text) + 1;
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(o), n));
  if (copy != nullptr) tts_kx_cstdlib_memcpy(copy, text, n);
  return copy;
}

static void hlp_FreeVoiceLanguages(FeLidObject *o) {
  hlp_Free(o, o->pVoiceLanguages);
  hlp_Free(o, o->pLangcode);
  o->pVoiceLanguages = o->pLangcode = nullptr;
}

TAMR_ERROR tts_kx_lid_ReadVoiceLanguages(FeLidObject *o) {
  KxParamc *store = o->rsrc != nullptr ? o->rsrc->pParamc : nullptr;
  const char *langcode = nullptr;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(store, "langcode", &langcode);
  // Returns before anything is released, so the previously stored strings survive a failed read.
  if (e != 0) return e;
  const char *mlset = nullptr;
  // "mlset" is optional: if it is missing, unreadable or empty, "langcode" alone describes the
  // voice.
  const bool useMlset = tts_kx_paramc_ParamGetStr(store, "mlset", &mlset) == 0 && mlset != nullptr && *mlset != '\0';
  const char *voice = useMlset ? mlset : langcode;
  // The store keeps the voice's languages lower-cased from here on.
  if (voice != nullptr) {
    for (char *c = const_cast<char *>(voice); *c != '\0'; ++c) *c = (char)tts_kx_zmit_tolower((unsigned char)*c);
  }
  hlp_FreeVoiceLanguages(o);
  o->pVoiceLanguages = hlp_Copy(o, voice);
  // When "mlset" is in use, langcode is copied as the store holds it; otherwise it is the same
  // string that was just lower-cased.
  o->pLangcode = hlp_Copy(o, langcode);
  if (o->pVoiceLanguages == nullptr || o->pLangcode == nullptr) {
    // One copy may have succeeded; both are dropped so that the pair is either complete or null.
    hlp_FreeVoiceLanguages(o);
    return lid_loc_NoMemory(o);
  }
  return 0;
}

TAMR_ERROR tts_kx_lid_OpenModels(FeLidObject *o, TAMR_U32 *enabled) {
  *enabled = 0;
  TAMR_ERROR e = hlp_BuildLanguageTable(o, &o->ownSet, kOwnSource, true);
  if (e != 0) return e;
  if ((e = hlp_BuildLanguageTable(o, &o->commonSet, kCommonSource, false)) != 0) return e;
  // Having no languages in either set is not an error: the call succeeds with *enabled at 0 and
  // nothing more is loaded.
  if (o->ownSet.u16LanguageCount == 0 && o->commonSet.u16LanguageCount == 0) return 0;
  *enabled = 1;
  o->u32UnknownTrigramCost = KX_LID_UNKNOWN_TRIGRAM_COST;
  // One score array serves whichever set a request uses, so the larger table decides: 12 own and
  // 30 common languages give 30 entries.
  const TAMR_U16 count = o->ownSet.u16LanguageCount > o->commonSet.u16LanguageCount ? o->ownSet.u16LanguageCount
                                                                                     : o->commonSet.u16LanguageCount;
  o->pScores = static_cast<LidScore *>(tts_kx_heap_Calloc(hlp_Heap(o), count, sizeof(LidScore)));
  if (o->pScores == nullptr) return lid_loc_NoMemory(o);
  o->u16ScoreCount = count;
  // Needs both language tables in place, because Init checks the own set's language count when the
  // common set fails.
  if ((e = tts_kx_lid_Init(o)) != 0) return e;
  return hlp_MarkInstalledLanguages(o);
}

void tts_kx_lid_CloseModels(FeLidObject *o) {
  tts_kx_lid_Deinit(o);
  hlp_FreeVoiceLanguages(o);
  hlp_Free(o, o->pScores);
  o->pScores = nullptr;
  o->u16ScoreCount = 0;
  LidModel *sets[] = {&o->ownSet, &o->commonSet};
  for (LidModel *set : sets) {
    hlp_Free(o, set->pLanguages);
    set->pLanguages = nullptr;
    set->u16LanguageCount = 0;
  }
}

TAMR_ERROR tts_kx_lid_Init(FeLidObject *o) {
  o->u16SegmentCount = 0;
  lid_loc_CopyCut(o->szTrigramDict, sizeof(o->szTrigramDict), "mertfrq", 7);
  lid_loc_CopyCut(o->szWordDict, sizeof(o->szWordDict), "merwfrq", 7);
  TAMR_ERROR e = initLanguagesModel(o, &o->ownSet, kOwnSource);
  if (e != 0) return e;
  e = initLanguagesModel(o, &o->commonSet, kCommonSource);
  // The own set's languages can still be identified without the common set.
  if (e != 0 && o->ownSet.u16LanguageCount != 0) e = 0;
  return e;
}

void tts_kx_lid_Deinit(FeLidObject *o) {
  // Runs to the capacity rather than the current count, as segments beyond the count may still own
  // a score array.
  for (TAMR_U32 i = 0; o->pSegments != nullptr && i < o->u16SegmentCapacity; ++i) {
    hlp_Free(o, o->pSegments[i].pScores);
  }
  hlp_Free(o, o->pSegments);
  o->pSegments = nullptr;
  o->u16SegmentCapacity = 0;
  o->u16SegmentCount = 0;
  hlp_FreeSet(o, &o->ownSet);
  hlp_FreeSet(o, &o->commonSet);
}

// Case-sensitive linear search; with duplicate codes the first entry wins.
LidModelLanguage *hlp_FindModelLng(FeLidObject *, const char *code, LidModel *set) {
  for (TAMR_U32 i = 0; set->pLanguages != nullptr && i < set->u16LanguageCount; ++i) {
    if (tts_kx_cstdlib_strcmp(set->pLanguages[i].szCode, code) == 0) return &set->pLanguages[i];
  }
  return nullptr;
}

TAMR_ERROR tts_kx_lid_ChooseModelSet(FeLidObject *o) {
  TAMR_S32 exists = 0;
  TAMR_ERROR e = o->dct->QueryLidDictExists(o->hDct, "mertfrq", 0, &exists);
  // The second name is tried only if the first query succeeded and found nothing; either
  // dictionary is enough to select the own set.
  if (e == 0 && exists == 0) e = o->dct->QueryLidDictExists(o->hDct, "mertfrq_latn", 0, &exists);
  // A failed query leaves the previous choice of set unchanged.
  if (e != 0) return e;
  o->u32UseCommonSet = exists != 0 ? 0 : 1;
  return 0;
}
