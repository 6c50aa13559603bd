// The dictionary-lookup service: opening, reopening and closing its
// dictionaries, the sub-dictionary cache, lookups with the results array,
// partitioned lookups, existence, version and data-block queries, and the
// interface table.
#include "frontend/dictionaries/dctlkp.h"

#include "frontend/dictionaries/canon.h"
#include "frontend/dictionaries/dctlkp_local.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

using namespace dctlkp_loc;

const ModInfo tts_kx_FeDctLkpModule = {"FE_DCTLKP", "5.0", KX_MOD_FE_DCTLKP};

namespace {

// A composed broker string that did not fit its buffer.
constexpr TAMR_ERROR ERR_NAME_TOO_LONG = tts_kx_err_Make(KX_MOD_FE_DCTLKP, KX_DCT_GROUP, KX_ERR_BUFFER_TOO_SMALL);
// Results of one lookup are counted in 16 bits.
constexpr TAMR_U32 MAX_RESULT_BLOCKS = (0xFFFFu + 1) / RESULT_BLOCK;
// Cache mark of the voice dictionary: a byte that no UTF-8 or ASCII
// sub-dictionary name holds.
constexpr const char *VOICE_MARK = "\xff";

KxBroker *hlp_Broker(const DctLkpObject *o) { return o->rsrc->pBroker; }

// Logs and returns the code in one step, so that call sites can write "return hlp_NoMemory(o)".
TAMR_ERROR hlp_NoMemory(const DctLkpObject *o) {
  dctlkp_loc_Public(o, KX_DCTLKP_MSG_NO_MEMORY, nullptr);
  return KX_DCTLKP_ERR_NO_MEMORY;
}

TAMR_ERROR hlp_NullArg(const DctLkpObject *o) {
  dctlkp_loc_Public(o, KX_DCTLKP_MSG_NULL_ARG, nullptr);
  return KX_DCTLKP_ERR_INVALID_ARG;
}

bool hlp_StartsWith(const char *s, const char *prefix) {
  return tts_kx_cstdlib_strncmp(s, prefix, tts_kx_cstdlib_strlen(prefix)) == 0;
}

// Names whose selector-1 lookups go to the language-identification dictionary.
bool hlp_IsLidName(const char *name) {
  return tts_kx_cstdlib_strcmp(name, "lidcfg") == 0 || hlp_StartsWith(name, "mertfrq") ||
         hlp_StartsWith(name, "merwfrq");
}

// The broker names of the fixed slots. Those of the main and voice dictionaries depend on the
// parameters and were composed when the slots were opened.
const char *hlp_SlotBrokerName(const DctLkpObject *o, TAMR_U32 slot) {
  switch (slot) {
    case SLOT_MAIN: return o->szMainName;
    case SLOT_SYSTEM: return "sysdct";
    case SLOT_LID: return "lid";
    default: return o->szVoiceName;
  }
}

// ---- output buffer and results ----

// Makes `p` (`size` bytes) the output buffer of every dictionary record.
void hlp_InstallOutput(DctLkpObject *o, char *p, TAMR_U32 size) {
  // A reallocation may move the buffer, and each dictionary record keeps its own copy of the
  // pointer. Both growing and shrinking therefore end here; a copy left out would point at freed
  // memory.
  o->pOutBuf = p;
  o->u32OutSize = size;
  for (DctLkpSlot &s : o->slots) s.rom.pOutBuf = p;
  dctlkp_loc_InstallAddonBuffers(o);
}

// Does nothing if the buffer is already large enough. When the reallocation fails, the old buffer
// and its size stay installed.
TAMR_ERROR hlp_GrowOutput(DctLkpObject *o, TAMR_U32 need) {
  if (o->u32OutSize >= need) return 0;
  auto *p = static_cast<char *>(tts_kx_heap_Realloc(dctlkp_loc_Heap(o), o->pOutBuf, need));
  if (p == nullptr) return hlp_NoMemory(o);
  hlp_InstallOutput(o, p, need);
  return 0;
}

// The output buffer cut to `need` bytes (none for 0); a failed cut keeps it.
void hlp_ShrinkOutput(DctLkpObject *o, TAMR_U32 need) {
  if (need >= o->u32OutSize) return;
  KxHeap *heap = dctlkp_loc_Heap(o);
  char *p = nullptr;
  if (need == 0) {
    tts_kx_heap_Free(heap, o->pOutBuf);
  } else if ((p = static_cast<char *>(tts_kx_heap_Realloc(heap, o->pOutBuf, need))) == nullptr) {
    return;
  }
  hlp_InstallOutput(o, p, need);
}

void hlp_FreeCollect(DctLkpObject *o) {
  tts_kx_heap_Free(dctlkp_loc_Heap(o), o->pCollect);
  o->pCollect = nullptr;
  o->u32CollectSize = 0;
}

// The places that can hold a string; the last pointer of the array is kept for the closing null.
// With blocks of 20 that makes 19 places for one block and 39 for two.
TAMR_U32 hlp_StringCount(TAMR_U32 blocks) { return blocks == 0 ? 0 : RESULT_BLOCK * blocks - 1; }

// The first size of the results' text area.
constexpr TAMR_U32 RESULT_TEXT_START = 256;

// Points every place at its string again, after the text area moved.
void hlp_PointResults(DctLkpObject *o) {
  // Places without a result have offset 0 and so point at the empty string at the start of the
  // text area.
  const TAMR_U32 n = hlp_StringCount(o->u16ResultBlocks);
  for (TAMR_U32 i = 0; i < n; ++i) o->ppResults[i] = o->pResultText + o->pResultOffsets[i];
}

// One more block: the null last pointer and 19 further places point at the
// empty string; a new null pointer ends the array.
TAMR_ERROR hlp_GrowResults(DctLkpObject *o) {
  KxHeap *heap = dctlkp_loc_Heap(o);
  if (o->pResultText == nullptr) {
    o->pResultText = static_cast<char *>(tts_kx_heap_Alloc(heap, RESULT_TEXT_START));
    if (o->pResultText == nullptr) return hlp_NoMemory(o);
    // Byte 0 of the text area stays a permanent empty string, which is why the used count starts
    // at 1.
    o->pResultText[0] = 0;
    o->u32ResultTextSize = RESULT_TEXT_START;
    o->u32ResultTextUsed = 1;
  }
  const TAMR_U32 n = o->u16ResultBlocks;
  if (n + 1 > o->u16ResultBlocksAllocated) {
    // Capacity doubles so that a long series of results does not reallocate for each block: 0
    // becomes 1, 2 becomes 4. The cap keeps the block count where 16 bits can still number the
    // results; the lookup stops before asking for more.
    TAMR_U32 blocks = o->u16ResultBlocksAllocated * 2u;
    if (blocks < n + 1) blocks = n + 1;
    if (blocks > MAX_RESULT_BLOCKS) blocks = MAX_RESULT_BLOCKS;
    const size_t places = (size_t)RESULT_BLOCK * blocks;
    auto *offsets =
        static_cast<TAMR_U32 *>(tts_kx_heap_Realloc(heap, o->pResultOffsets, sizeof(TAMR_U32) * places));
    if (offsets == nullptr) return hlp_NoMemory(o);
    o->pResultOffsets = offsets;
    auto *arr = static_cast<char **>(tts_kx_heap_Realloc(heap, o->ppResults, sizeof(char *) * places));
    if (arr == nullptr) return hlp_NoMemory(o);
    o->ppResults = arr;
    // Recorded only after both arrays have grown. If the second reallocation fails, the offsets
    // are merely larger than noted, and the next attempt handles both again.
    o->u16ResultBlocksAllocated = (TAMR_U16)blocks;
  }
  TAMR_U32 *offsets = o->pResultOffsets;
  char **arr = o->ppResults;
  // Going from one block to two, this fills places 19 to 38. Place 19 held the closing null until
  // now, and the new null goes to place 39.
  const TAMR_U32 first = hlp_StringCount(n), end = hlp_StringCount(n + 1);
  for (TAMR_U32 i = first; i < end; ++i) {
    offsets[i] = 0;
    arr[i] = o->pResultText;
  }
  arr[end] = nullptr;
  o->u16ResultBlocks = (TAMR_U16)(n + 1);
  return 0;
}

// Ends the life of the results array and of the strings that earlier lookups handed out.
void hlp_FreeResults(DctLkpObject *o) {
  KxHeap *heap = dctlkp_loc_Heap(o);
  tts_kx_heap_Free(heap, o->ppResults);
  tts_kx_heap_Free(heap, o->pResultOffsets);
  tts_kx_heap_Free(heap, o->pResultText);
  o->ppResults = nullptr;
  o->pResultOffsets = nullptr;
  o->pResultText = nullptr;
  o->u16ResultBlocks = 0;
  o->u16ResultBlocksAllocated = 0;
  o->u32ResultTextSize = 0;
  o->u32ResultTextUsed = 0;
}

// ---- cache ----

// Whether `query` equals the decorated cache name of an entry: the system
// and language-identification names carry "C", the voice names a mark of
// their own, add-on names the add-on number in place of their first
// characters.
bool hlp_CacheNameIs(const CacheEntry &c, const char *query) {
  // An add-on's number overwrites the start of the name: "fecfg" of add-on 12 is matched by
  // "12cfg". For the system dictionary the same name is matched by "fecfgC", for the main
  // dictionary by "fecfg" itself.
  const size_t n = tts_kx_cstdlib_strlen(c.name);
  if (c.owner >= OWNER_ADDON) {
    char digits[12];
    tts_kx_WZ_utoa(c.owner - OWNER_ADDON, digits, 10);
    const size_t d = tts_kx_cstdlib_strlen(digits);
    if (tts_kx_cstdlib_strncmp(query, digits, d) != 0) return false;
    // If the number is at least as long as the name, nothing of the name is left and the query
    // must be the number alone.
    return tts_kx_cstdlib_strcmp(query + d, n > d ? c.name + d : "") == 0;
  }
  if (tts_kx_cstdlib_strncmp(query, c.name, n) != 0) return false;
  const char *mark = c.owner == SLOT_MAIN ? "" : c.owner == SLOT_VOICE ? VOICE_MARK : "C";
  return tts_kx_cstdlib_strcmp(query + n, mark) == 0;
}

// Releases everything an entry owns. Entries made without a broker name, as for add-ons, have no
// data handle and lose just their memory.
void hlp_FreeEntry(DctLkpObject *o, CacheEntry &c) {
  KxHeap *heap = dctlkp_loc_Heap(o);
  if (c.hData != nullptr) {
    // An entry keeps tables and handle but no dictionary record, so a temporary one is put
    // together for the exit call. That call needs the handle, so the handle is closed after it.
    DctRom rom{};
    rom.pBroker = hlp_Broker(o);
    rom.pTables = c.tables;
    tts_kx_exit_DctRom(&rom, c.hData);
    tts_kx_brk_DataClose(hlp_Broker(o), c.hData);
  }
  // The node memo is shared by the lookups in all dictionaries, so it is cleared whenever a
  // sub-dictionary goes away.
  tts_kx_DctMemoClear(o->pMemo);
  tts_kx_heap_Free(heap, c.tables);
  tts_kx_heap_Free(heap, c.name);
  c = CacheEntry{};
}

void hlp_EmptyCache(DctLkpObject *o) {
  KxHeap *heap = dctlkp_loc_Heap(o);
  for (TAMR_U32 i = 0; i < o->u16CacheCount; ++i) hlp_FreeEntry(o, o->cache[i]);
  tts_kx_heap_Free(heap, o->cache);
  o->cache = nullptr;
  o->u16CacheCount = 0;
  // The records' table pointers refer to tables owned by the cache, which have just been freed;
  // slots and add-ons are therefore both reset.
  for (DctLkpSlot &s : o->slots) s.rom.pTables = nullptr;
  for (TAMR_U32 i = 0; i < o->u16AddonCount; ++i) o->ppAddons[i]->rom.pTables = nullptr;
}

// ---- dictionaries ----

TAMR_ERROR hlp_OpenAs(DctLkpSlot *slot, const char *name) {
  // A directory length of 0 is the mark of an unusable slot that lookups and queries test. It is
  // set before the open and replaced only on success; a failed open is also closed again.
  TAMR_U32 dirLen = 0;
  slot->u32DirLen = 0;
  TAMR_ERROR e = tts_kx_open_DctRom(&slot->rom, name, &dirLen);
  if (e != 0) {
    tts_kx_close_DctRom(&slot->rom);
    return e;
  }
  slot->u32DirLen = dirLen;
  return 0;
}

void hlp_CloseSlot(DctLkpSlot *slot) {
  tts_kx_close_DctRom(&slot->rom);
  slot->rom.pTables = nullptr;
  slot->u32DirLen = 0;
}

TAMR_ERROR hlp_Compose(DctLkpObject *o, const char *item, const char *language, const char *voice,
                       const char *model, char *out) {
  TAMR_ERROR e = tts_kx_brokeraux_ComposeBrokerString(o->rsrc, item, KX_BRKAUX_EXTRA_CONFIG, 1, language, voice,
                                                      model, out, NAME_SIZE);
  // A nonzero code that does not count as a failure is turned into an error here, so callers can
  // treat any nonzero result as "no name".
  if (e != 0 && !tts_kx_err_Failed(e)) e = ERR_NAME_TOO_LONG;
  return e;
}

// "sysdct/<langcode>/<fecfg>", else "sysdct/<langcode>".
TAMR_ERROR hlp_OpenMain(DctLkpObject *o) {
  // Without "langcode" there is no name to try: the read error is returned if there was one, else
  // not-found.
  TAMR_ERROR pe = 0;
  const char *lang = dctlkp_loc_Param(o, "langcode", &pe);
  if (lang == nullptr) return pe != 0 ? pe : KX_PARAMC_ERR_NOT_FOUND;
  const char *cfg = dctlkp_loc_Param(o, "fecfg", &pe);
  char item[NAME_SIZE];
  // Starting with an error makes the fallback below run when "fecfg" is missing. The fallback
  // equally follows a name that is too long, a failed composition and a failed open.
  TAMR_ERROR e = ERR_NAME_TOO_LONG;
  if (cfg != nullptr) {
    tts_kx_auxil_strlcpy(item, "sysdct/", sizeof item);
    tts_kx_auxil_strlcat(item, lang, sizeof item);
    tts_kx_auxil_strlcat(item, "/", sizeof item);
    // strlcat returns the length it tried to build, so checking the last call is enough: if an
    // earlier one was cut, this result is too large as well.
    if (tts_kx_auxil_strlcat(item, cfg, sizeof item) < sizeof item) e = hlp_Compose(o, item, lang, nullptr, nullptr, o->szMainName);
    if (e == 0) e = hlp_OpenAs(&o->slots[SLOT_MAIN], o->szMainName);
  }
  if (e != 0) {
    tts_kx_auxil_strlcpy(item, "sysdct/", sizeof item);
    if (tts_kx_auxil_strlcat(item, lang, sizeof item) >= sizeof item) return ERR_NAME_TOO_LONG;
    e = hlp_Compose(o, item, lang, nullptr, nullptr, o->szMainName);
    if (e == 0) e = hlp_OpenAs(&o->slots[SLOT_MAIN], o->szMainName);
  }
  return e;
}

// "voicedct" with the voice model, else without; a voice dictionary that
// cannot be opened is absent.
TAMR_ERROR hlp_OpenVoice(DctLkpObject *o) {
  // A failed composition of the plain name is an error, whereas a failed open just leaves the slot
  // with directory length 0. szVoiceName keeps the name tried last.
  TAMR_ERROR pe = 0;
  const char *lang = dctlkp_loc_Param(o, "langcode", &pe);
  const char *voice = dctlkp_loc_Param(o, "voice", &pe);
  const char *model = dctlkp_loc_Param(o, "voicemodel", &pe);
  if (model != nullptr && model[0] == 0) model = nullptr;
  if (model != nullptr && hlp_Compose(o, "voicedct", lang, voice, model, o->szVoiceName) == 0 &&
      hlp_OpenAs(&o->slots[SLOT_VOICE], o->szVoiceName) == 0)
    return 0;
  TAMR_ERROR e = hlp_Compose(o, "voicedct", lang, voice, nullptr, o->szVoiceName);
  if (e != 0) return e;
  hlp_OpenAs(&o->slots[SLOT_VOICE], o->szVoiceName);
  return 0;
}

TAMR_ERROR hlp_OpenLanguageDictionaries(DctLkpObject *o) {
  TAMR_ERROR e = hlp_OpenMain(o);
  if (e == 0) e = hlp_OpenVoice(o);
  return e;
}

// "sysdct" and "lid": required unless the service runs in a nested
// front-end pipeline.
TAMR_ERROR hlp_OpenSharedDictionaries(DctLkpObject *o) {
  // With "clcpppipelinemode" missing or empty both dictionaries must open, and the first failure
  // is logged and returned. Otherwise a failed open leaves an unusable slot, and lookups addressed
  // to it are refused.
  TAMR_ERROR pe = 0;
  const char *mode = dctlkp_loc_Param(o, "clcpppipelinemode", &pe);
  const bool strict = mode == nullptr || mode[0] == 0;
  TAMR_ERROR e = hlp_OpenAs(&o->slots[SLOT_SYSTEM], "sysdct");
  if (e != 0 && strict) {
    dctlkp_loc_Public(o, KX_DCTLKP_MSG_NO_SYSDCT, "%s", "sysdct.dat not found");
    return e;
  }
  e = hlp_OpenAs(&o->slots[SLOT_LID], "lid");
  if (e != 0 && strict) {
    dctlkp_loc_Public(o, KX_DCTLKP_MSG_NO_LID, "%s", "lid.dat not found");
    return e;
  }
  return 0;
}

// The mapping is undone before its handle is closed. Both pointers end up null, so a repeated call
// does nothing.
void hlp_ReleaseBlock(DctLkpObject *o) {
  if (o->pBlock != nullptr) tts_kx_brk_DataUnmap(hlp_Broker(o), o->hBlock, o->pBlock);
  if (o->hBlock != nullptr) tts_kx_brk_DataClose(hlp_Broker(o), o->hBlock);
  o->pBlock = nullptr;
  o->hBlock = nullptr;
}

// Buffers that the lookups grow; they grow again from nothing after a reopen.
void hlp_FreeBuffers(DctLkpObject *o) {
  hlp_FreeResults(o);
  hlp_FreeCollect(o);
  hlp_ShrinkOutput(o, 0);
}

// Everything ObjClose releases; also the end of a failed open.
void hlp_Close(DctLkpObject *o) {
  // Also handles a half-built object: the two flags tell which registry references were really
  // obtained. Add-ons and cache go first because they still use the broker, the memo and the
  // buffers, and the object's own memory goes last, after the final trace has read the log from
  // it.
  KxObjc *registry = o->rsrc->pObjc;
  dctlkp_loc_UnloadAllAddons(o);
  if (o->haveLingDB) tts_kx_objc_ReleaseObject(registry, "LINGDB");
  if (o->haveInet) tts_kx_objc_ReleaseObject(registry, "INET");
  hlp_EmptyCache(o);
  hlp_ReleaseBlock(o);
  for (DctLkpSlot &s : o->slots) hlp_CloseSlot(&s);
  dctlkp_loc_FreeTextSettings(o);
  hlp_FreeBuffers(o);
  KxHeap *heap = dctlkp_loc_Heap(o);
  tts_kx_heap_Free(heap, o->pMemo);
  tts_kx_heap_Free(heap, o->ppAddons);
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Leaving fe_dctlkp_ObjClose");
  tts_kx_heap_Free(heap, o);
}

}  // namespace

// ---- shared helpers ----

DctLkpObject *dctlkp_loc_Object(KX_HSAFE hObj) {
  // Turns a handle into the object; null means the check rejected it, which the public operations
  // report as an invalid handle.
  if (tts_kx_safeh_HandleCheck(hObj, KX_DCTLKP_CHECK, 1) != 0) return nullptr;
  return static_cast<DctLkpObject *>(hObj.pHandleData);
}

void dctlkp_loc_Trace(const DctLkpObject *o, TAMR_U32 level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(o->rsrc->pLog, &tts_kx_FeDctLkpModule, level, 0, format, args);
  va_end(args);
}

void dctlkp_loc_Public(const DctLkpObject *o, TAMR_U32 id, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(o->rsrc->pLog, &tts_kx_FeDctLkpModule, id, format, args);
  va_end(args);
}

KxHeap *dctlkp_loc_Heap(const DctLkpObject *o) { return o->rsrc->pHeap; }

// Copies exactly `n` bytes and adds a terminator, so `s` must have `n` readable bytes. The caller
// owns the copy; null means no memory, and nothing is logged here.
char *dctlkp_loc_Dup(const DctLkpObject *o, const char *s, size_t n) {
  auto *d = static_cast<char *>(tts_kx_heap_Alloc(dctlkp_loc_Heap(o), n + 1));
  if (d == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(d, s, n);
  d[n] = 0;
  return d;
}

// Null with code 0 means that the parameter, or the whole store, does not exist; null with a
// nonzero code is a real read failure. A parameter without text comes back as "".
const char *dctlkp_loc_Param(const DctLkpObject *o, const char *name, TAMR_ERROR *code) {
  *code = 0;
  KxParamc *store = o->rsrc->pParamc;
  if (store == nullptr) return nullptr;
  const char *text = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(store, name, &text);
  if (e != 0) {
    if (tts_kx_err_Cause(e) != KX_ERR_NOT_FOUND) *code = e;
    return nullptr;
  }
  return text != nullptr ? text : "";
}

void dctlkp_loc_DropCached(DctLkpObject *o, TAMR_U32 owner) {
  // Closes the gaps in place: each kept entry moves down to the next free position and the order
  // is preserved. The array itself is not reallocated.
  TAMR_U32 kept = 0;
  for (TAMR_U32 i = 0; i < o->u16CacheCount; ++i) {
    if (o->cache[i].owner == owner) {
      hlp_FreeEntry(o, o->cache[i]);
    } else {
      o->cache[kept++] = o->cache[i];
    }
  }
  // The positions behind the kept entries still hold copies of moved pointers; clearing them
  // leaves each entry's memory with one owner.
  for (TAMR_U32 i = kept; i < o->u16CacheCount; ++i) o->cache[i] = CacheEntry{};
  o->u16CacheCount = (TAMR_U16)kept;
}

// Points `rom` at the tables of sub-dictionary `name`, from the cache or by loading and caching
// it. A missing sub-dictionary is not an error: the result is 0 with *absent set and null tables.
// Owner and name together form the cache key, so equal names in different dictionaries stay apart.
TAMR_ERROR dctlkp_loc_Select(DctLkpObject *o, DctRom *rom, TAMR_U32 dirLen, const char *brokerName, TAMR_U32 owner,
                             const char *name, bool *absent) {
  *absent = false;
  for (TAMR_U32 i = 0; i < o->u16CacheCount; ++i) {
    const CacheEntry &c = o->cache[i];
    if (c.owner == owner && tts_kx_cstdlib_strcmp(c.name, name) == 0) {
      rom->pTables = c.tables;
      return 0;
    }
  }
  rom->pTables = nullptr;
  // The cache count has 16 bits; once it stands at its largest value, a further sub-dictionary is
  // reported as absent rather than letting the count wrap to 0.
  if (dirLen == 0 || o->u16CacheCount == 0xFFFF) {
    *absent = true;
    return 0;
  }
  KxHeap *heap = dctlkp_loc_Heap(o);
  KxBroker *broker = hlp_Broker(o);
  // A failed directory map closed the file; it is opened again here.
  if (brokerName != nullptr && rom->hData == nullptr) {
    TAMR_U32 again = 0;
    TAMR_ERROR e = tts_kx_open_DctRom(rom, brokerName, &again);
    if (e != 0) {
      tts_kx_close_DctRom(rom);
      return e;
    }
  }
  // Words look an absent sub-dictionary up one by one: its directory,
  // already open, says so without a handle, a table record or a cache slot.
  if (brokerName != nullptr) {
    TAMR_S32 found = 0;
    TAMR_ERROR e = tts_kx_query_DctRom(rom, name, dirLen, nullptr, &found);
    if (e != 0) return e;
    if (found == 0) {
      *absent = true;
      return 0;
    }
  }
  auto *grown = static_cast<CacheEntry *>(
      tts_kx_heap_Realloc(heap, o->cache, sizeof(CacheEntry) * ((size_t)o->u16CacheCount + 2)));
  if (grown == nullptr) return hlp_NoMemory(o);
  // Stored at once, since the reallocation may have released the old array. The count stays as it
  // is until the new entry is complete, so a failure further down leaves the cache contents
  // unchanged.
  o->cache = grown;
  grown[o->u16CacheCount] = CacheEntry{};
  grown[o->u16CacheCount + 1] = CacheEntry{};

  // A cached sub-dictionary of a broker-opened dictionary has a data handle of its own, which
  // hlp_FreeEntry closes.
  KxBrkData *h = nullptr;
  if (brokerName != nullptr) {
    TAMR_ERROR e = tts_kx_brk_DataOpenEx(broker, brokerName, 1, &h);
    if (e != 0) return e;
  }
  auto *tables = tts_kx_heap_New<DctTables>(heap);
  char *copy = dctlkp_loc_Dup(o, name, tts_kx_cstdlib_strlen(name));
  TAMR_ERROR e = (tables == nullptr || copy == nullptr) ? hlp_NoMemory(o) : 0;
  bool selected = false;
  if (e == 0) {
    rom->pTables = tables;
    e = tts_kx_init_DctRom(rom, name, dirLen, h);
    selected = e == 0;
    // Not found becomes "absent" with code 0, but `selected` stays false, so the cleanup below
    // still releases the handle, the tables and the name.
    if (tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) {
      *absent = true;
      e = 0;
    }
  }
  // The output buffer is made large enough before the entry enters the cache, because a later
  // cache hit returns without looking at its size.
  if (selected) {
    const TAMR_U16 maxOut = tts_kx_GetMaxOutLen(rom);
    e = maxOut == 0 ? hlp_NullArg(o) : hlp_GrowOutput(o, (TAMR_U32)maxOut + 1);
  }
  if (e != 0 || !selected) {
    // The exit call runs only after a successful init and while `rom` still refers to the tables,
    // so it comes before the pointer is cleared and the memory freed.
    if (selected) tts_kx_exit_DctRom(rom, h);
    rom->pTables = nullptr;
    tts_kx_heap_Free(heap, tables);
    tts_kx_heap_Free(heap, copy);
    if (h != nullptr) tts_kx_brk_DataClose(broker, h);
    return e;
  }
  // From here on the cache owns name, tables and handle.
  grown[o->u16CacheCount] = CacheEntry{copy, tables, h, owner};
  ++o->u16CacheCount;
  return 0;
}

// On entry *selector chooses the dictionary and how many entries to fetch; on return it is the
// number of results. The strings belong to the object and last until the next lookup that stores
// results. Places from that number on may still show earlier results, so callers must go by the
// count.
TAMR_ERROR dctlkp_loc_Lookup(DctLkpObject *o, DctLkpAddon *addon, const char *name, const char *key, char ***results,
                             TAMR_U16 *selector, uint8_t *separator) {
  if (name == nullptr || key == nullptr || results == nullptr || selector == nullptr || separator == nullptr)
    return hlp_NullArg(o);
  dctlkp_loc_Trace(o, 5, "Entering fe_dctlkp_Lookup: searching %s in %s", key, name);
  *results = nullptr;
  *separator = 0;
  const TAMR_U16 sel = *selector;
  DctRom *rom = nullptr;
  TAMR_U32 dirLen = 0, owner = 0;
  const char *brokerName = nullptr;
  if (addon != nullptr) {
    rom = &addon->rom;
    dirLen = addon->u32DirLen;
    owner = OWNER_ADDON + addon->u16Number;
  } else {
    // Selector 1 goes to the system or language-identification dictionary depending on the name, 2
    // to the voice dictionary, anything else to the main one. An add-on takes precedence over the
    // selector's choice.
    owner = sel == 1 ? (hlp_IsLidName(name) ? SLOT_LID : SLOT_SYSTEM) : sel == 2 ? SLOT_VOICE : SLOT_MAIN;
    // Asking for an unopened system, language-identification or voice dictionary is an argument
    // error, while an unopened main dictionary simply has no results.
    if (owner != SLOT_MAIN && o->slots[owner].u32DirLen == 0) return KX_DCTLKP_ERR_INVALID_ARG;
    rom = &o->slots[owner].rom;
    dirLen = o->slots[owner].u32DirLen;
    brokerName = hlp_SlotBrokerName(o, owner);
  }
  // Selectors 1, 2 and SELECTOR_FIRST stop after the first entry; any other value collects further
  // entries too.
  const bool all = !(sel == 1 || sel == 2 || sel == SELECTOR_FIRST);
  *selector = 0;

  bool absent = false;
  TAMR_ERROR e = dctlkp_loc_Select(o, rom, dirLen, brokerName, owner, name, &absent);
  if (e != 0) return e;
  if (absent) {
    *results = o->ppResults;
    return 0;
  }
  *separator = tts_kx_GetFieldSeparator(rom);
  // Set on each lookup, after dctlkp_loc_Select, which may have moved the output buffer.
  rom->pOutBuf = o->pOutBuf;
  rom->pMemo = o->pMemo;
  const TAMR_U16 maxOut = tts_kx_GetMaxOutLen(rom);
  if (maxOut == 0 || o->u32OutSize < (TAMR_U32)maxOut + 1) return hlp_NullArg(o);
  if (o->u16ResultBlocks == 0 && (e = hlp_GrowResults(o)) != 0) return e;

  TAMR_U16 count = 0;
  const size_t keyLen = tts_kx_cstdlib_strlen(key);
  // Key positions are signed 16-bit values, so an empty key or one above 32767 bytes is not looked
  // up and gives a count of 0.
  if (keyLen > 0 && keyLen <= 0x7FFF) {
    // Holds the state reached at the end of the key. Further entries are found by continuing from
    // there with a marker byte and the entry's number, so the key itself is walked once.
    DctLookupState afterKey{};
    for (TAMR_U32 i = 0;; ++i) {
      TAMR_S16 first = 0, last = 0, len = 0;
      TAMR_ERROR r;
      if (i == 0) {
        last = (TAMR_S16)(keyLen - 1);
        r = tts_kx_DctLookup(rom, key, &first, &last, 0, &len, &afterKey);
      } else {
        if (!all) break;
        // The marker byte, up to ten digits and the terminator: 1 + 10 + 1 = 12.
        char further[12];
        further[0] = (char)KX_DCT_FURTHER_ENTRY;
        tts_kx_WZ_utoa(i, further + 1, 10);
        last = (TAMR_S16)(tts_kx_cstdlib_strlen(further) - 1);
        // Each further entry starts from a copy, so that following one number does not disturb the
        // starting point of the next.
        DctLookupState st = afterKey;
        r = tts_kx_DctLookup(rom, further, &first, &last, 0, &len, &st);
      }
      if (r != 0) {
        const TAMR_U32 cause = tts_kx_err_Cause(r);
        // Not found is the normal end, both for a missing key (count 0) and after the last further
        // entry.
        if (cause == KX_DCT_NOT_FOUND) break;
        if (cause == KX_DCT_NO_MEMORY) return KX_DCTLKP_ERR_NO_MEMORY;
        return r;
      }
      // Keeps the length between 0 and the sub-dictionary's maximum, which was checked above to
      // fit the output buffer.
      TAMR_U32 n = len < 0 ? 0 : (TAMR_U32)len;
      if (n > maxOut) n = maxOut;
      // The text is copied out now because the next entry is written to the same output buffer.
      e = dctlkp_loc_StoreResult(o, i, o->pOutBuf, n);
      if (e != 0) return e;
      count = (TAMR_U16)(i + 1);
      // Room is made as soon as the last place is taken, so the next store finds one: with 20 to a
      // block, after the 19th result. At the block limit the collection ends with what it has.
      if (i + 1 == hlp_StringCount(o->u16ResultBlocks)) {
        if (o->u16ResultBlocks >= MAX_RESULT_BLOCKS) break;
        e = hlp_GrowResults(o);
        if (e != 0) return e;
      }
    }
  }
  *selector = count;
  *results = o->ppResults;
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Leaving fe_dctlkp_Lookup");
  return 0;
}

TAMR_U32 dctlkp_loc_ResultRoom(const DctLkpObject *o) { return hlp_StringCount(o->u16ResultBlocks); }

// Result 0 starts a new set and reuses the text area from byte 1, so results must be stored from 0
// upwards. `text` must not lie inside the area itself, which may move while growing.
TAMR_ERROR dctlkp_loc_StoreResult(DctLkpObject *o, TAMR_U32 i, const char *text, TAMR_U32 n) {
  if (i >= hlp_StringCount(o->u16ResultBlocks)) return KX_DCTLKP_ERR_INVALID_ARG;
  if (i == 0) o->u32ResultTextUsed = 1;
  // Computed in 64 bits so that the sum cannot wrap. With 200 of 256 bytes used and n = 100, 301
  // bytes are needed and the area doubles to 512.
  const uint64_t need = (uint64_t)o->u32ResultTextUsed + n + 1;
  if (need > o->u32ResultTextSize) {
    uint64_t size = (uint64_t)o->u32ResultTextSize * 2;
    if (size < need) size = need;
    if (size > 0xFFFFFFFFu) return hlp_NoMemory(o);
    auto *p = static_cast<char *>(tts_kx_heap_Realloc(dctlkp_loc_Heap(o), o->pResultText, (size_t)size));
    if (p == nullptr) return hlp_NoMemory(o);
    o->pResultText = p;
    o->u32ResultTextSize = (TAMR_U32)size;
    // The area may have moved, so the pointers of results already stored are rebuilt from their
    // offsets.
    hlp_PointResults(o);
  }
  const TAMR_U32 at = o->u32ResultTextUsed;
  char *d = o->pResultText + at;
  tts_kx_cstdlib_memcpy(d, text, n);
  d[n] = 0;
  o->pResultOffsets[i] = at;
  o->ppResults[i] = d;
  o->u32ResultTextUsed = at + n + 1;
  return 0;
}

// Gives memory back between lookups; results handed out before become invalid. With an empty cache
// the output buffer is released entirely.
void dctlkp_loc_TrimBuffers(DctLkpObject *o) {
  hlp_FreeResults(o);
  hlp_FreeCollect(o);
  // The output buffer must hold an entry of every cached sub-dictionary:
  // a lookup that finds its sub-dictionary cached does not grow it.
  TAMR_U32 need = 0;
  for (TAMR_U32 i = 0; i < o->u16CacheCount; ++i) {
    DctRom rom{};
    rom.pTables = o->cache[i].tables;
    const TAMR_U32 n = (TAMR_U32)tts_kx_GetMaxOutLen(&rom) + 1;
    if (n > need) need = n;
  }
  hlp_ShrinkOutput(o, need);
}

// Delivers a value only if exactly one entry was found. With `all` set, several entries give code
// 0, a null value and their number in *count, so callers can tell them from none.
TAMR_ERROR dctlkp_loc_ConfigValue(DctLkpObject *o, DctLkpAddon *addon, const char *subDictionary, const char *key,
                                  bool all, const char **value, TAMR_U16 *count) {
  *value = nullptr;
  char **results = nullptr;
  TAMR_U16 n = all ? 0 : SELECTOR_FIRST;
  uint8_t sep = 0;
  TAMR_ERROR e = dctlkp_loc_Lookup(o, addon, subDictionary, key, &results, &n, &sep);
  if (count != nullptr) *count = n;
  if (e != 0 || n != 1) return e;
  char *v = results[0];
  // Keeps the first field by writing a terminator over the separator inside the result text. The
  // value therefore lasts only until the next lookup that stores results.
  if (sep != 0) {
    char *cut = tts_kx_cstdlib_strchr(v, sep);
    if (cut != nullptr) *cut = 0;
  }
  *value = v;
  return 0;
}

// Looks in the numbered parts of a sub-dictionary until one has results or fails: "abc" with 3
// parts means "abc0", "abc1", "abc2". With one part the name is used as it is; with none the call
// succeeds without touching the outputs.
TAMR_ERROR dctlkp_loc_PartLookup(DctLkpObject *o, DctLkpLookupFn lookup, const char *name, const char *key,
                                 char ***results, TAMR_U16 *selector, uint8_t *separator, uint8_t parts) {
  if (parts == 0) return 0;
  if (parts == 1) return lookup(o, name, key, results, selector, separator);
  if (name == nullptr || selector == nullptr) return hlp_NullArg(o);
  const size_t n = tts_kx_cstdlib_strlen(name);
  // The four extra bytes are for the part number: it is at most 254, so three digits and the
  // terminator.
  char local[NAME_SIZE + 4];
  char *part = n + 4 <= sizeof local ? local : dctlkp_loc_Dup(o, name, n + 3);
  if (part == nullptr) return hlp_NoMemory(o);
  tts_kx_cstdlib_memcpy(part, name, n);
  // Each lookup overwrites the selector with its count, so the original value is kept and given
  // afresh to each part.
  const TAMR_U16 entry = *selector;
  TAMR_ERROR e = 0;
  for (TAMR_U32 p = 0; p < parts; ++p) {
    tts_kx_WZ_utoa(p, part + n, 10);
    TAMR_U16 sel = entry;
    e = lookup(o, part, key, results, &sel, separator);
    *selector = sel;
    if (e != 0 || sel > 0) break;
  }
  if (part != local) tts_kx_heap_Free(dctlkp_loc_Heap(o), part);
  return e;
}

// ---- object ----

TAMR_ERROR tts_kx_fe_dctlkp_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  (void)hClass;
  if (phObj == nullptr) return KX_DCTLKP_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rsrc = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &rsrc) != 0) return KX_DCTLKP_ERR_INVALID_ARG;
  tts_kx_log_OutText(rsrc->pLog, &tts_kx_FeDctLkpModule, KX_LOG_LEVEL_TRACE, 0, "Entering fe_dctlkp_ObjOpen");
  KxObjcEntry *entry = nullptr;
  // The "LINGDB" object is required, so its absence ends the open before anything is allocated.
  // "INET" below is optional and its failure is ignored.
  TAMR_ERROR e = tts_kx_objc_GetObject(rsrc->pObjc, "LINGDB", &entry);
  if (e != 0) return e;
  const iLingDB *lingdb = static_cast<const iLingDB *>(entry->object.pInterface);
  auto *o = tts_kx_heap_New<DctLkpObject>(rsrc->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_FeDctLkpModule, KX_DCTLKP_MSG_NO_MEMORY, nullptr);
    // hlp_Close needs an object to work on; without one the reference just obtained has to be
    // released by hand.
    tts_kx_objc_ReleaseObject(rsrc->pObjc, "LINGDB");
    return KX_DCTLKP_ERR_NO_MEMORY;
  }
  o->rsrc = rsrc;
  o->pLingDB = lingdb;
  o->haveLingDB = true;
  if (tts_kx_objc_GetObject(rsrc->pObjc, "INET", &entry) == 0) {
    o->pInet = static_cast<const KxDctLkpInet *>(entry->object.pInterface);
    o->hInet = entry->object.hObject;
    o->haveInet = true;
  }
  o->domainSwitching = true;
  o->u16Usage = USAGE_G2PDCT;
  // Each slot's record gets its broker before the opens below use it.
  for (DctLkpSlot &s : o->slots) tts_kx_set_DctBrk(&s.rom, rsrc->pBroker);
  o->pMemo = tts_kx_heap_New<DctNodeMemo>(rsrc->pHeap);
  e = o->pMemo == nullptr ? hlp_NoMemory(o) : 0;
  if (e == 0) e = hlp_OpenLanguageDictionaries(o);
  if (e == 0) e = hlp_OpenSharedDictionaries(o);
  if (e == 0) e = dctlkp_loc_LoadTextSettings(o);
  // From here a failure in any step goes through hlp_Close, which also releases the registry
  // references, and the caller's handle stays null.
  if (e != 0) {
    hlp_Close(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_DCTLKP_CHECK};
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Leaving fe_dctlkp_ObjOpen");
  return 0;
}

TAMR_ERROR tts_kx_fe_dctlkp_ObjClose(KX_HSAFE hObj) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Entering fe_dctlkp_ObjClose");
  hlp_Close(o);
  return 0;
}

// Adopts changed language and voice parameters without making a new object. The system and
// language-identification dictionaries stay open, and add-ons stay loaded but are evaluated again.
// Earlier results and data blocks become invalid. After an error the object still exists and must
// be closed by the caller.
TAMR_ERROR tts_kx_fe_dctlkp_ObjReopen(KX_HSAFE hObj) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Entering fe_dctlkp_ObjReopen");
  // The cache goes before the slots are closed and reopened; otherwise lookups would keep finding
  // sub-dictionaries of the previous language.
  hlp_EmptyCache(o);
  hlp_FreeBuffers(o);
  hlp_ReleaseBlock(o);
  hlp_CloseSlot(&o->slots[SLOT_MAIN]);
  hlp_CloseSlot(&o->slots[SLOT_VOICE]);
  dctlkp_loc_FreeTextSettings(o);
  TAMR_ERROR e = hlp_OpenLanguageDictionaries(o);
  if (e == 0) e = dctlkp_loc_LoadTextSettings(o);
  for (TAMR_U32 i = 0; e == 0 && i < o->u16AddonCount; ++i) e = dctlkp_loc_EvaluateAddon(o, o->ppAddons[i]);
  if (e != 0) return e;
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Leaving fe_dctlkp_ObjReopen");
  return 0;
}

// ---- lookups and queries ----

TAMR_ERROR tts_kx_fe_dctlkp_LookupUtf(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                                      TAMR_U16 *selector, uint8_t *separator) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  return dctlkp_loc_Lookup(o, nullptr, name, key, results, selector, separator);
}

namespace {
// Fits the main lookup, without an add-on, to the function type that dctlkp_loc_PartLookup calls
// for each part.
TAMR_ERROR hlp_MainLookup(DctLkpObject *o, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                          uint8_t *separator) {
  return dctlkp_loc_Lookup(o, nullptr, name, key, results, selector, separator);
}
}  // namespace

TAMR_ERROR tts_kx_fe_dctlkp_PartLookupUtf(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                                          TAMR_U16 *selector, uint8_t *separator, uint8_t parts) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  return dctlkp_loc_PartLookup(o, &hlp_MainLookup, name, key, results, selector, separator, parts);
}

TAMR_ERROR tts_kx_fe_dctlkp_QueryDictExists(KX_HSAFE hObj, const char *name, TAMR_S32 *exists) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  if (exists != nullptr) *exists = 0;
  if (name == nullptr || exists == nullptr) return hlp_NullArg(o);
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Entering fe_dctlkp_QueryDictExists : %s?", name);
  // Cached names are compared in their decorated form, while the directories below are asked for
  // the name as given.
  for (TAMR_U32 i = 0; i < o->u16CacheCount; ++i) {
    if (hlp_CacheNameIs(o->cache[i], name)) {
      *exists = 1;
      return 0;
    }
  }
  // The dictionaries are asked in this order and the first hit ends the search.
  static constexpr TAMR_U32 order[] = {SLOT_SYSTEM, SLOT_MAIN, SLOT_LID, SLOT_VOICE};
  for (TAMR_U32 s : order) {
    DctLkpSlot &slot = o->slots[s];
    if (slot.u32DirLen == 0 || slot.rom.hData == nullptr) {
      if (s == SLOT_LID || s == SLOT_VOICE) return 0;
      continue;
    }
    TAMR_S32 found = 0;
    TAMR_ERROR e = tts_kx_query_DctRom(&slot.rom, name, slot.u32DirLen, nullptr, &found);
    if (e != 0) return e;
    if (found) {
      *exists = 1;
      return 0;
    }
  }
  return 0;
}

// Asks one directory only, chosen by `useLid`, and does not consult the cache. An unopened
// dictionary counts as not having the name, with code 0.
TAMR_ERROR tts_kx_fe_dctlkp_QueryLidDictExists(KX_HSAFE hObj, const char *name, TAMR_S32 useLid, TAMR_S32 *exists) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  if (exists != nullptr) *exists = 0;
  if (name == nullptr || exists == nullptr) return hlp_NullArg(o);
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Entering fe_dctlkp_QueryLidDictExists : %s?", name);
  DctLkpSlot &slot = o->slots[useLid ? SLOT_LID : SLOT_MAIN];
  if (slot.u32DirLen == 0 || slot.rom.hData == nullptr) return 0;
  return tts_kx_query_DctRom(&slot.rom, name, slot.u32DirLen, nullptr, exists);
}

namespace {
// Decimal digits at *p (at least one); large values saturate.
bool hlp_Number(const char **p, TAMR_U32 *value) {
  // Leaves *p at the first character that is not a digit. Limiting the value after each step keeps
  // the next multiplication by ten within 64 bits however many digits follow.
  if (!tts_kx_cstdlib_isdigit((unsigned char)**p)) return false;
  uint64_t v = 0;
  for (; tts_kx_cstdlib_isdigit((unsigned char)**p); ++*p) {
    v = v * 10 + (TAMR_U32)(**p - '0');
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
  }
  *value = (TAMR_U32)v;
  return true;
}
}  // namespace

// Reads "versioninfo" from the "fecfg" sub-dictionary. A missing entry is no error and leaves
// *found at 0; an entry that cannot be parsed leaves it at 1 and returns a failure.
TAMR_ERROR tts_kx_fe_dctlkp_CheckVersion(KX_HSAFE hObj, TAMR_S32 *older, TAMR_S32 *found) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  if (older == nullptr || found == nullptr) return hlp_NullArg(o);
  *older = 0;
  *found = 0;
  const char *value = nullptr;
  TAMR_ERROR e = dctlkp_loc_ConfigValue(o, nullptr, "fecfg", "versioninfo", false, &value, nullptr);
  if (e != 0 || value == nullptr) return e;
  *found = 1;
  TAMR_U32 v[3] = {0, 0, 0};
  const char *p = value;
  bool ok = true;
  for (int k = 0; ok && k < 3; ++k) {
    ok = hlp_Number(&p, &v[k]) && (k == 2 || *p++ == '.');
  }
  ok = ok && (*p == 0 || *p == '.') && v[0] > 0;
  if (!ok) {
    dctlkp_loc_Public(o, KX_DCTLKP_MSG_BAD_VERSION, "%s%s", "versioninfo", value);
    return KX_DCTLKP_ERR_FAILED;
  }
  // A later number counts only if the earlier ones are equal: 6.4.0 is newer by its second number,
  // 6.3.3 by its third, and 5.9.9 is not newer because of its first.
  const bool newer = v[0] != 6 ? v[0] > 6 : v[1] != 3 ? v[1] > 3 : v[2] >= 3;
  if (newer) {
    dctlkp_loc_Trace(o, 5, "productVersion %d.%d.%d dctVersion %s", 6, 3, 2, value);
  } else if (!(v[0] == 1 && v[1] == 0 && v[2] == 0)) {
    *older = 1;
  }
  return 0;
}

// Maps a named block of the main dictionary and returns the bytes after its length field. The data
// stays mapped until the next call here, a reopen or the close.
TAMR_ERROR tts_kx_fe_dctlkp_GetDataBlock(KX_HSAFE hObj, const char *name, const void **data) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  if (data != nullptr) *data = nullptr;
  if (name == nullptr || data == nullptr) return hlp_NullArg(o);
  // The previous block is given up before the new one is looked for, so its pointer is invalid
  // even if this call then fails.
  hlp_ReleaseBlock(o);
  const DctLkpSlot &main = o->slots[SLOT_MAIN];
  if (main.u32DirLen == 0) return KX_DCTLKP_ERR_NOT_FOUND;
  KxBroker *broker = hlp_Broker(o);
  TAMR_ERROR e = tts_kx_brk_DataOpenEx(broker, o->szMainName, 1, &o->hBlock);
  if (e != 0) {
    o->hBlock = nullptr;
    return e;
  }
  DctRom rom{};
  rom.pBroker = broker;
  rom.hData = o->hBlock;
  TAMR_U32 offset = 0;
  e = tts_kx_FindDctItem(&rom, name, main.u32DirLen, &offset);
  o->hBlock = rom.hData;  // closed by a failed directory map
  const void *p = nullptr;
  // Only the length field is mapped at first, since the size of the whole block is not known
  // before it is read.
  if (e == 0) e = tts_kx_brk_DataMap(broker, o->hBlock, offset, 4, &p);
  if (e == 0) {
    const auto *b = static_cast<const uint8_t *>(p);
    // The length is stored with the lowest byte first: 10 01 00 00 (hex) gives 16 + 256 = 272, and
    // 276 bytes are then mapped.
    const uint64_t length = (uint64_t)b[0] | ((uint64_t)b[1] << 8) | ((uint64_t)b[2] << 16) | ((uint64_t)b[3] << 24);
    tts_kx_brk_DataUnmap(broker, o->hBlock, p);
    p = nullptr;
    // The end of the block must be expressible in 32 bits. This also keeps the cast of 4 + length
    // from cutting a corrupt, very large length down to a small one.
    e = (uint64_t)offset + 4 + length > 0xFFFFFFFFu ? KX_DCT_ERR_CORRUPT
                                                    : tts_kx_brk_DataMap(broker, o->hBlock, offset,
                                                                         (TAMR_U32)(4 + length), &p);
  }
  if (e != 0) {
    hlp_ReleaseBlock(o);
    return e;
  }
  // Keeps the start of the mapping, length field included, because that is the pointer to unmap
  // later; the caller's pointer lies 4 bytes further on.
  o->pBlock = p;
  *data = static_cast<const uint8_t *>(p) + 4;
  return 0;
}

// ---- interface ----

namespace {
// Filled by position, so the order must follow the members of IFeDctLkp exactly; the first four
// entries are left null.
constexpr IFeDctLkp kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_dctlkp_ObjOpen,
    tts_kx_fe_dctlkp_ObjClose,
    tts_kx_fe_dctlkp_ObjReopen,
    tts_kx_fe_dctlkp_Tokenize,
    tts_kx_fe_dctlkp_GetDataBlock,
    tts_kx_fe_dctlkp_QueryDictExists,
    tts_kx_fe_dctlkp_QueryLidDictExists,
    tts_kx_fe_dctlkp_CheckVersion,
    tts_kx_fe_dctlkp_LookupUtf,
    tts_kx_fe_dctlkp_ConvertToCanonicalTokenUtf,
    tts_kx_fe_dctlkp_ConvertToCanonicalWordUtf,
    tts_kx_fe_dctlkp_LookupMultiwordUtf,
    tts_kx_fe_dctlkp_IsPunctUtf,
    tts_kx_fe_dctlkp_G2PConvertToCanonicalTokenUtf,
    tts_kx_fe_dctlkp_G2PConvertToCanonicalWordUtf,
    tts_kx_fe_dctlkp_PartLookupUtf,
    tts_kx_fe_dctlkp_InitStatus,
    tts_kx_fe_dctlkp_IsValidStatus,
    tts_kx_fe_dctlkp_InitEntry,
    tts_kx_fe_dctlkp_IsValidEntry,
    tts_kx_fe_dctlkp_DoLookupStep,
    tts_kx_fe_dctlkp_GetEntryContents,
    tts_kx_fe_dctlkp_GetNextEntry,
    tts_kx_fe_GetDct,
    tts_kx_fe_dctlkp_LoadAddonDct,
    tts_kx_fe_dctlkp_LookupAddonDct,
    tts_kx_fe_dctlkp_PartLookupAddonDct,
    tts_kx_fe_dctlkp_UnLoadAddonDct,
};
}  // namespace

TAMR_ERROR tts_kx_fe_dctlkp_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_DCTLKP_ERR_INVALID_ARG, KX_DCTLKP_ERR_NOT_SUPPORTED);
}
