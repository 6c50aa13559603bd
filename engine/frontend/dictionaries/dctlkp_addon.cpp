// Step-wise entry access of the dictionary service (a dictionary slot with a
// selected sub-dictionary, key bytes fed in steps, entry texts and further
// entries) and add-on dictionaries: complete dictionary images consulted
// before or together with the main dictionary.
//
// An add-on's own sub-dictionary "addoncfg" configures it:
//   lang      language (3 letters), compared with "langcode" in any case
//   cfg       configuration name (19 characters), equal to "fecfg"
//   codecomp  must be 1
//   datacomp  equal to the main "fecfg" value "addoncomp" (1 when absent)
//   g2pdcts   '|'-separated sub-dictionary names for g2p lookups (255)
//   tndcts    the same for all other lookups (255)
// A list's priority is the decimal number at its seventh character.
#include "frontend/dictionaries/canon.h"
#include "frontend/dictionaries/dctlkp.h"
#include "frontend/dictionaries/dctlkp_local.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

using namespace dctlkp_loc;

namespace {

// Longest key of one step call of the dictionary reader.
constexpr TAMR_U32 STEP_CHUNK = 0x4000;

// Pairs the public message with the return code, so a caller can report and leave in one
// statement.
TAMR_ERROR hlp_NoMemory(const DctLkpObject *o) {
  dctlkp_loc_Public(o, KX_DCTLKP_MSG_NO_MEMORY, nullptr);
  return KX_DCTLKP_ERR_NO_MEMORY;
}

// A plain substring test: a name containing "femwg2p" also contains "g2p", which fixes the order
// of the tests in dctlkp_loc_AddonLookup.
bool hlp_Contains(const char *s, const char *part) { return tts_kx_cstdlib_strstr(s, part) != nullptr; }

// In "mydct_2|other" the text from index 6 is "2|other" and atoi stops at the bar, so the priority
// is 2. A list shorter than seven characters, or one with no number at that place, has priority 0.
TAMR_S32 hlp_Priority(const char *list) {
  return tts_kx_cstdlib_strlen(list) > 6 ? tts_kx_cstdlib_atoi(list + 6) : 0;
}

// Collected add-on results: NUL-terminated strings one after the other.
TAMR_ERROR hlp_Collect(DctLkpObject *o, TAMR_U32 *used, const char *text, uint8_t separator) {
  const TAMR_U32 n = (TAMR_U32)tts_kx_cstdlib_strlen(text);
  // The sum is formed in 64 bits so that it cannot wrap before the comparison. Growth doubles from
  // a floor of 256: an empty buffer and a text of 10 bytes ask for 11 and get 256; with 250 bytes
  // used, the same text needs 261 and the size becomes 512.
  if ((uint64_t)*used + n + 1 > o->u32CollectSize) {
    uint64_t size = (uint64_t)o->u32CollectSize * 2;
    if (size < (uint64_t)*used + n + 1) size = (uint64_t)*used + n + 1;
    if (size < 256) size = 256;
    if (size > 0xFFFFFFFFu) return hlp_NoMemory(o);
    auto *p = static_cast<char *>(tts_kx_heap_Realloc(dctlkp_loc_Heap(o), o->pCollect, (size_t)size));
    if (p == nullptr) return hlp_NoMemory(o);
    // The block may have moved, so callers remember places in it as offsets (`used`) and not as
    // pointers.
    o->pCollect = p;
    o->u32CollectSize = (TAMR_U32)size;
  }
  char *d = o->pCollect + *used;
  // Sub-dictionaries may differ in their separator while the caller is told a single one, so it is
  // replaced here, where the text's own separator is still known. A separator of 0 matches
  // nothing, as the first n bytes hold no NUL.
  for (TAMR_U32 i = 0; i < n; ++i) d[i] = (uint8_t)text[i] == separator ? (char)KX_DCTLKP_ADDON_SEPARATOR : text[i];
  d[n] = 0;
  *used += n + 1;
  return 0;
}

// One "addoncfg" value into a field of `size` bytes; a longer value is
// malformed add-on data and refuses the add-on.
TAMR_ERROR hlp_AddonValue(DctLkpObject *o, DctLkpAddon *a, const char *key, char *field, size_t size) {
  const char *value = nullptr;
  // Cleared first, so an absent key leaves an empty string and counts as success.
  field[0] = 0;
  TAMR_ERROR e = dctlkp_loc_ConfigValue(o, a, "addoncfg", key, false, &value, nullptr);
  if (e != 0 || value == nullptr) return e;
  const size_t n = tts_kx_cstdlib_strlen(value);
  // Equality is refused too because the NUL needs a byte: a field of 12 takes at most 11
  // characters.
  if (n >= size) {
    dctlkp_loc_Public(o, KX_DCTLKP_MSG_BAD_ADDON, "%s%s%s%u", "key", key, "length", (unsigned)n);
    return KX_DCTLKP_ERR_FAILED;
  }
  // The value lies in the shared results array, which the next configuration read uses again, so
  // it is copied at once.
  tts_kx_cstdlib_memcpy(field, value, n + 1);
  return 0;
}

TAMR_ERROR hlp_ReadAddonConfig(DctLkpObject *o, DctLkpAddon *a) {
  char number[12];
  TAMR_ERROR e = hlp_AddonValue(o, a, "lang", a->szLang, sizeof a->szLang);
  if (e == 0) e = hlp_AddonValue(o, a, "cfg", a->szCfg, sizeof a->szCfg);
  if (e == 0) e = hlp_AddonValue(o, a, "codecomp", number, sizeof number);
  a->u8CodeComp = (uint8_t)tts_kx_cstdlib_atoi(number);
  if (e == 0) e = hlp_AddonValue(o, a, "datacomp", number, sizeof number);
  a->u8DataComp = (uint8_t)tts_kx_cstdlib_atoi(number);
  if (e == 0) e = hlp_AddonValue(o, a, "g2pdcts", a->szG2pList, sizeof a->szG2pList);
  if (e == 0) e = hlp_AddonValue(o, a, "tndcts", a->szTnList, sizeof a->szTnList);
  return e;
}

// The image goes with the add-on, and so do its cached sub-dictionaries:
// the cache stays bounded however often add-ons come and go, and a number
// given again after the 16-bit count wraps finds nothing of an old image.
void hlp_FreeAddon(DctLkpObject *o, DctLkpAddon *a) {
  dctlkp_loc_DropCached(o, OWNER_ADDON + a->u16Number);
  KxBroker *broker = o->rsrc->pBroker;
  if (a->pFetch != nullptr && o->pInet != nullptr && o->pInet->pfInetFetchFree != nullptr)
    o->pInet->pfInetFetchFree(o->hInet, a->pFetch);
  // Without a data handle the image is not released here. With one, the mapping is undone before
  // the handle is closed, and the record goes last because it holds both.
  if (a->hData != nullptr) {
    tts_kx_brk_DataUnmap(broker, a->hData, a->rom.pImage);
    tts_kx_brk_DataClose(broker, a->hData);
  }
  tts_kx_heap_Free(dctlkp_loc_Heap(o), a);
}

// Every name of a '|'-separated list, looked up in the add-on.
TAMR_ERROR hlp_LookupList(DctLkpObject *o, DctLkpAddon *a, const char *list, const char *key, TAMR_U16 selector,
                          TAMR_U32 *used, bool *found) {
  *found = false;
  char name[sizeof a->szG2pList];
  const char *p = list;
  while (*p != 0) {
    const char *end = tts_kx_cstdlib_strchr(p, '|');
    const size_t n = end != nullptr ? (size_t)(end - p) : tts_kx_cstdlib_strlen(p);
    // Empty names, as in "a||b" or after a final bar, are skipped, and so is a name too long for
    // the buffer; neither ends the walk.
    if (n > 0 && n < sizeof name) {
      tts_kx_cstdlib_memcpy(name, p, n);
      name[n] = 0;
      char **results = nullptr;
      // The lookup replaces the selector with its number of results, so each name starts again
      // from the caller's value.
      TAMR_U16 count = selector;
      uint8_t sep = 0;
      TAMR_ERROR e = dctlkp_loc_Lookup(o, a, name, key, &results, &count, &sep);
      if (e != 0) return e;
      // The next lookup reuses the results array, so these texts must be in the collection before
      // the walk goes on.
      for (TAMR_U32 i = 0; i < count; ++i) {
        e = hlp_Collect(o, used, results[i], sep);
        if (e != 0) return e;
      }
      if (count > 0) *found = true;
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  return 0;
}

// Has the signature dctlkp_loc_PartLookup asks for, so that a lookup in parts consults the add-ons
// too.
TAMR_ERROR hlp_AddonPartLookup(DctLkpObject *o, const char *name, const char *key, char ***results,
                               TAMR_U16 *selector, uint8_t *separator) {
  return dctlkp_loc_AddonLookup(o, name, key, results, selector, separator);
}

}  // namespace

// ---- status and entries ----

TAMR_ERROR tts_kx_fe_dctlkp_InitStatus(DctLkpStatus *status) {
  if (status == nullptr) return KX_DCTLKP_ERR_INVALID_ARG;
  *status = DctLkpStatus{};
  return 0;
}

TAMR_S32 tts_kx_fe_dctlkp_IsValidStatus(const DctLkpStatus *status) {
  return status != nullptr && status->u32Node != 0 ? 1 : 0;
}

TAMR_ERROR tts_kx_fe_dctlkp_InitEntry(DctLkpEntry *entry) {
  if (entry == nullptr) return KX_DCTLKP_ERR_INVALID_ARG;
  *entry = DctLkpEntry{};
  // Entry numbers start at 0, so -1 stands for no entry.
  entry->s32Number = -1;
  return 0;
}

TAMR_S32 tts_kx_fe_dctlkp_IsValidEntry(const DctLkpEntry *entry) {
  return entry != nullptr && entry->s32Number >= 0 ? 1 : 0;
}

DctLkpSlot *tts_kx_fe_GetDct(KX_HSAFE hObj, const char *name, TAMR_U16 *selector) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr || name == nullptr || selector == nullptr) return nullptr;
  const TAMR_U16 sel = *selector;
  // Selector 1 takes the system dictionary, 2 the voice's, and other values the main one. The
  // values 1, 2 and 0xFFFF are then replaced by 0, while another value stays as the caller gave
  // it.
  const TAMR_U32 slot = sel == 1 ? SLOT_SYSTEM : sel == 2 ? SLOT_VOICE : SLOT_MAIN;
  if (sel == 1 || sel == 2 || sel == 0xFFFF) *selector = 0;
  DctLkpSlot *s = &o->slots[slot];
  const char *brokerName = slot == SLOT_MAIN ? o->szMainName : slot == SLOT_SYSTEM ? "sysdct" : o->szVoiceName;
  bool absent = false;
  TAMR_ERROR e = dctlkp_loc_Select(o, &s->rom, s->u32DirLen, brokerName, slot, name, &absent);
  // After a failed selection the caller still gets the slot, but without tables; null is returned
  // for bad arguments and lack of memory. The slot belongs to the object, so a later call for the
  // same dictionary changes the selection behind a pointer handed out earlier.
  if (e != 0 || absent) s->rom.pTables = nullptr;
  if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) return nullptr;
  return s;
}

TAMR_ERROR tts_kx_fe_dctlkp_DoLookupStep(KX_HSAFE hObj, DctLkpSlot *slot, DctLkpStatus *status, DctLkpEntry *entry,
                                         const char *bytes, TAMR_U16 count) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  if (entry == nullptr || slot == nullptr || status == nullptr || (bytes == nullptr && count > 0))
    return KX_DCTLKP_ERR_INVALID_ARG;
  if (tts_kx_log_GetLogLevel(o->rsrc->pLog) >= KX_LOG_LEVEL_TRACE) {
    char shown[64];
    const TAMR_U32 n = count < sizeof shown ? count : (TAMR_U32)sizeof shown - 1;
    if (n > 0) tts_kx_cstdlib_memcpy(shown, bytes, n);
    shown[n] = 0;
    dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Entering fe_dctlkp_DoLookupStep (%d byte(s) of '%s')", (int)count,
                     shown);
  }
  tts_kx_fe_dctlkp_InitEntry(entry);
  TAMR_S32 number = KX_DCT_NONE;
  TAMR_U32 done = 0;
  do {
    // The last index is passed as a signed 16-bit number, so long steps are split: 65535 bytes go
    // as three pieces of 16384 and one of 16383. A count of 0 still makes one call, with last
    // index -1.
    const TAMR_U32 n = count - done > STEP_CHUNK ? STEP_CHUNK : count - done;
    number = tts_kx_WordToHashOpt(&slot->rom, bytes != nullptr ? bytes + done : nullptr, 0, (TAMR_S16)(n - 1), 0,
                                  status);
    // The status carries the position from piece to piece. Once its node is 0 the loop must stop,
    // or the rest of the key would be matched from a fresh start.
    done += n;
  } while (done < count && status->u32Node != 0 && number != KX_DCT_OUT_OF_MEMORY && number != KX_DCT_MALFORMED);
  if (number == KX_DCT_OUT_OF_MEMORY) return KX_DCT_NO_MEMORY;
  if (number == KX_DCT_MALFORMED) {
    *status = DctLkpStatus{};
    return KX_DCT_ERR_CORRUPT;
  }
  // A step that reaches no entry is still a success, with number -1. The status saved beside it is
  // where tts_kx_fe_dctlkp_GetNextEntry starts.
  entry->s32Number = number >= 0 ? number : -1;
  entry->status = *status;
  return 0;
}

TAMR_ERROR tts_kx_fe_dctlkp_GetEntryContents(KX_HSAFE hObj, DctLkpSlot *slot, const TAMR_S32 *number, char **buffer,
                                             TAMR_U16 *length, uint8_t *separator, uint8_t *found) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  // The outputs that exist are cleared before the joint argument check, so an early return still
  // says that nothing was found.
  if (found != nullptr) *found = 0;
  if (length != nullptr) *length = 0;
  if (slot == nullptr || number == nullptr || buffer == nullptr || *buffer == nullptr || length == nullptr ||
      separator == nullptr || found == nullptr)
    return KX_DCTLKP_ERR_INVALID_ARG;
  dctlkp_loc_Trace(o, KX_LOG_LEVEL_TRACE, "Entering fe_dctlkp_GetEntryContents");
  *separator = tts_kx_GetFieldSeparator(&slot->rom);
  if (*number < 0) return 0;
  // The entry number is first turned into an offset, and decoding there fills the caller's buffer,
  // which must have room for the decoded entry.
  const TAMR_S32 offset = tts_kx_DecoAddr(&slot->rom, *number);
  if (offset == KX_DCT_OUT_OF_MEMORY) return KX_DCT_NO_MEMORY;
  if (offset < 0) return 0;
  TAMR_ERROR e = tts_kx_DctDecodeEntry(&slot->rom, (TAMR_U32)offset, *buffer, length);
  // Apart from lack of memory, a decoding failure is reported as not found.
  if (e != 0) {
    *length = 0;
    return tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY ? KX_DCT_NO_MEMORY : 0;
  }
  *found = 1;
  return 0;
}

TAMR_ERROR tts_kx_fe_dctlkp_GetNextEntry(DctLkpSlot *slot, DctLkpEntry *entry) {
  if (slot == nullptr || entry == nullptr) return KX_DCTLKP_ERR_INVALID_ARG;
  // A status that never reached a key would start a fresh walk.
  if (entry->status.u32Node == 0 || entry->u16Further == 0xFFFF) {
    entry->s32Number = -1;
    return 0;
  }
  // Further entries are reached from the key by a marker byte and a decimal number: the first call
  // after a match looks for the marker and "1", the next for the marker and "2". The limit tested
  // above keeps the counter from wrapping to 0.
  ++entry->u16Further;
  char key[12];
  key[0] = (char)KX_DCT_FURTHER_ENTRY;
  tts_kx_WZ_utoa(entry->u16Further, key + 1, 10);
  // The walk runs on a copy, because the next number must start from the end of the key again.
  DctLkpStatus copy = entry->status;
  const TAMR_S32 number =
      tts_kx_WordToHashOpt(&slot->rom, key, 0, (TAMR_S16)(tts_kx_cstdlib_strlen(key) - 1), 0, &copy);
  if (number == KX_DCT_OUT_OF_MEMORY) return KX_DCT_NO_MEMORY;
  entry->s32Number = number >= 0 ? number : -1;
  return 0;
}

// ---- add-ons ----

void dctlkp_loc_InstallAddonBuffers(DctLkpObject *o) {
  // The records hold plain copies of the pointer, so this must run after o->pOutBuf is replaced,
  // or they would go on using the old address.
  for (TAMR_U32 i = 0; i < o->u16AddonCount; ++i) o->ppAddons[i]->rom.pOutBuf = o->pOutBuf;
}

TAMR_ERROR dctlkp_loc_EvaluateAddon(DctLkpObject *o, DctLkpAddon *a) {
  // The add-on starts out disabled. A missing parameter or a mismatch returns 0 and leaves it
  // loaded, but lookups pass over it.
  a->s32Enabled = 0;
  TAMR_ERROR e = 0;
  const char *lang = dctlkp_loc_Param(o, "langcode", &e);
  if (e != 0) return e;
  if (lang == nullptr || tts_kx_WZ_stricmp(lang, a->szLang) != 0) return 0;
  const char *cfg = dctlkp_loc_Param(o, "fecfg", &e);
  if (e != 0) return e;
  if (cfg == nullptr || tts_kx_cstdlib_strcmp(cfg, a->szCfg) != 0 || a->u8CodeComp != 1) return 0;
  const char *value = nullptr;
  e = dctlkp_loc_ConfigValue(o, nullptr, "fecfg", "addoncomp", false, &value, nullptr);
  if (e != 0) return e;
  const uint8_t comp = value != nullptr ? (uint8_t)tts_kx_cstdlib_atoi(value) : 1;
  if (comp == a->u8DataComp) a->s32Enabled = 1;
  return 0;
}

void dctlkp_loc_UnloadAllAddons(DctLkpObject *o) {
  // The pointer array stays allocated for later loads; setting the count to 0 empties it.
  for (TAMR_U32 i = 0; i < o->u16AddonCount; ++i) hlp_FreeAddon(o, o->ppAddons[i]);
  o->u16AddonCount = 0;
}

TAMR_ERROR tts_kx_fe_dctlkp_LoadAddonDct(KX_HSAFE hObj, const void *image, TAMR_U32 size, KxBrkData *hData,
                                         void *fetch, KX_HSAFE *phAddon) {
  if (phAddon != nullptr) *phAddon = tts_kx_safeh_GetNullHandle();
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  if (image == nullptr || phAddon == nullptr) {
    dctlkp_loc_Public(o, KX_DCTLKP_MSG_NULL_ARG, nullptr);
    return KX_DCTLKP_ERR_INVALID_ARG;
  }
  KxHeap *heap = dctlkp_loc_Heap(o);
  // Room is made before the add-on is built, so entering it at the end cannot fail. The array may
  // have moved and goes back into the object at once, although the count does not change yet.
  auto *list = static_cast<DctLkpAddon **>(
      tts_kx_heap_Realloc(heap, o->ppAddons, sizeof(DctLkpAddon *) * ((size_t)o->u16AddonCount + 1)));
  if (list == nullptr) return hlp_NoMemory(o);
  o->ppAddons = list;
  auto *a = tts_kx_heap_New<DctLkpAddon>(heap);
  if (a == nullptr) return hlp_NoMemory(o);
  // The next number that no loaded add-on carries.
  for (TAMR_U32 tries = 0;; ++tries) {
    // The counter has 16 bits and wraps, so a candidate is checked against the loaded add-ons:
    // with 5 and 6 taken and the counter at 5, the new number is 7. The load gives up after 65536
    // taken candidates.
    bool used = false;
    for (TAMR_U32 i = 0; i < o->u16AddonCount && !used; ++i) used = o->ppAddons[i]->u16Number == o->u16NextAddon;
    if (!used) break;
    if (tries == 0xFFFF) {
      tts_kx_heap_Free(heap, a);
      return hlp_NoMemory(o);
    }
    ++o->u16NextAddon;
  }
  a->u16Number = o->u16NextAddon++;
  a->rom.pBroker = o->rsrc->pBroker;
  a->rom.pImage = static_cast<const uint8_t *>(image);
  a->rom.u32ImageSize = size;
  a->rom.pOutBuf = o->pOutBuf;
  TAMR_ERROR e = tts_kx_open_DctRom(&a->rom, nullptr, &a->u32DirLen);
  if (e == 0) e = hlp_ReadAddonConfig(o, a);
  if (e == 0) e = dctlkp_loc_EvaluateAddon(o, a);
  if (e != 0) {
    // The caller keeps image, handle and fetch.
    dctlkp_loc_DropCached(o, OWNER_ADDON + a->u16Number);
    tts_kx_heap_Free(heap, a);
    return e;
  }
  // From here on the add-on owns the data handle and the fetch, and hlp_FreeAddon releases them.
  // They are set after the last step that can fail.
  a->hData = hData;
  a->pFetch = fetch;
  list[o->u16AddonCount++] = a;
  *phAddon = KX_HSAFE{a, KX_DCTLKP_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_dctlkp_UnLoadAddonDct(KX_HSAFE hObj, DctLkpAddon *addon) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  for (TAMR_U32 i = 0; i < o->u16AddonCount; ++i) {
    // The pointer is compared, not followed, so an add-on that is not in the list changes nothing
    // and still returns 0.
    if (o->ppAddons[i] != addon) continue;
    hlp_FreeAddon(o, addon);
    // The gap is closed in order because lookups visit the add-ons, and collect their results, in
    // load order.
    for (TAMR_U32 j = i + 1; j < o->u16AddonCount; ++j) o->ppAddons[j - 1] = o->ppAddons[j];
    --o->u16AddonCount;
    dctlkp_loc_TrimBuffers(o);
    break;
  }
  return 0;
}

TAMR_ERROR dctlkp_loc_AddonLookup(DctLkpObject *o, const char *name, const char *key, char ***results,
                                  TAMR_U16 *selector, uint8_t *separator) {
  if (name == nullptr || key == nullptr || results == nullptr || selector == nullptr || separator == nullptr) {
    dctlkp_loc_Public(o, KX_DCTLKP_MSG_NULL_ARG, nullptr);
    return KX_DCTLKP_ERR_INVALID_ARG;
  }
  // The selector is both input and result count, so the caller's value is saved for the lookups
  // below.
  const TAMR_U16 entry = *selector;
  TAMR_S32 best = 0;
  TAMR_U32 used = 0, collected = 0;
  for (TAMR_U32 i = 0; i < o->u16AddonCount; ++i) {
    DctLkpAddon *a = o->ppAddons[i];
    if (!a->s32Enabled) continue;
    const char *list = nullptr;
    TAMR_S32 priority = 0;
    // These names are tested first, since "femwg2p" would also pass the "g2p" test below. They use
    // a fixed sub-dictionary name and priority 0, so the main dictionary is asked as well.
    if (hlp_Contains(name, "femwg2p") || hlp_Contains(name, "femwtn")) {
      if (best != 0) continue;
      list = hlp_Contains(name, "femwg2p") ? "addonmwg2p" : "addonmwtn";
    } else {
      list = hlp_Contains(name, "g2p") ? a->szG2pList : a->szTnList;
      if (list[0] == 0) continue;
      priority = hlp_Priority(list);
      // Lists below the best priority that has had a hit are passed over, while equal ones are
      // still searched. As `best` starts at 0, a negative priority is not used.
      if (priority < best) continue;
    }
    const TAMR_U32 before = used;
    bool found = false;
    TAMR_ERROR e = hlp_LookupList(o, a, list, key, entry, &used, &found);
    if (e != 0) return e;
    for (TAMR_U32 p = before; p < used; p += (TAMR_U32)tts_kx_cstdlib_strlen(o->pCollect + p) + 1) ++collected;
    // A list counts only once it has a hit: if one of priority 2 lacks the key, a later one of
    // priority 1 is still searched.
    if (found) best = priority;
  }
  TAMR_U16 count = 0;
  *results = nullptr;
  // A best of 0 means that there was no hit or that the hits had priority 0. The main dictionary
  // is then asked, and its results stand before the add-ons'. With a higher best it is left out.
  if (best == 0) {
    count = entry;
    uint8_t sep = 0;
    TAMR_ERROR e = dctlkp_loc_Lookup(o, nullptr, name, key, results, &count, &sep);
    if (e != 0) {
      *selector = 0;
      return e;
    }
    for (TAMR_U32 i = 0; sep != 0 && i < count; ++i) {
      for (char *c = (*results)[i]; *c != 0; ++c)
        if ((uint8_t)*c == sep) *c = (char)KX_DCTLKP_ADDON_SEPARATOR;
    }
  }
  *separator = KX_DCTLKP_ADDON_SEPARATOR;
  // Read after the lookups, which may have enlarged the array. One block of 20 gives 19 places,
  // and collected results beyond the room are left out.
  const TAMR_U32 room = dctlkp_loc_ResultRoom(o);
  const char *p = o->pCollect;
  for (TAMR_U32 k = 0; k < collected && count < room; ++k) {
    const size_t n = tts_kx_cstdlib_strlen(p);
    // Index 0 starts the text area afresh; a higher count continues behind the main results. The
    // collection is a buffer of its own, so storing does not overwrite texts still to be copied.
    TAMR_ERROR e = dctlkp_loc_StoreResult(o, count, p, (TAMR_U32)n);
    if (e != 0) {
      *selector = 0;
      return e;
    }
    ++count;
    p += n + 1;
  }
  *selector = count;
  *results = o->ppResults;
  return 0;
}

TAMR_ERROR tts_kx_fe_dctlkp_LookupAddonDct(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                                           TAMR_U16 *selector, uint8_t *separator) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  return dctlkp_loc_AddonLookup(o, name, key, results, selector, separator);
}

TAMR_ERROR tts_kx_fe_dctlkp_PartLookupAddonDct(KX_HSAFE hObj, const char *name, const char *key, char ***results,
                                               TAMR_U16 *selector, uint8_t *separator, uint8_t parts) {
  DctLkpObject *o = dctlkp_loc_Object(hObj);
  if (o == nullptr) return KX_DCTLKP_ERR_INVALID_HANDLE;
  return dctlkp_loc_PartLookup(o, &hlp_AddonPartLookup, name, key, results, selector, separator, parts);
}
