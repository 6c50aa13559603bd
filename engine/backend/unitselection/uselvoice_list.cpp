// The voice list of a component instance: the selected base voice and the
// add-on voices its add-on parameter names, shared through the object
// registry, under one global unit numbering.
#include "backend/unitselection/uselvoice_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

namespace {

// VBPARAM entries an add-on may set otherwise without being marked.
bool hlp_FreeOption(unsigned k) {
  // Entry 13, for one, can be replaced by the "uselectmaxcandspruning" parameter while a voice is
  // read, so a difference there need not come from the voice data.
  static const unsigned free[] = {13, 14, 17, 18, 19, 20, 21, 24, 25, 29, 32};
  for (unsigned f : free)
    if (f == k) return true;
  return false;
}

KX_HRESOURCE hlp_Handle(RsrcRecord *rsrc) { return KX_HRESOURCE{rsrc, KX_RSRC_CHECK}; }

KxHeap *hlp_Heap(const UselVoiceList *list) { return list->rsrc->pHeap; }

// Logs the load message along with giving the error, so that callers only need to return the
// result.
TAMR_ERROR hlp_NoMemory(const UselVoiceList *list) {
  uselect_loc_Public(list->rsrc->pLog, KX_USEL_MSG_LOAD, nullptr);
  return KX_USEL_ERR_NO_MEMORY;
}

// Frees the four arrays alone. The strings they point to are freed by the callers where needed,
// and the parts belong to voices held through the registry.
void hlp_FreeArrays(KxHeap *heap, UselVoicePart **parts, TAMR_U32 *offsets, char **names, char **keys) {
  tts_kx_heap_Free(heap, parts);
  tts_kx_heap_Free(heap, offsets);
  tts_kx_heap_Free(heap, names);
  tts_kx_heap_Free(heap, keys);
}

// Grows the four parallel arrays together. All new arrays are made before the old ones are freed,
// so a failure leaves the list as it was. Room for 1 part gives a capacity of 5, and asking for a
// sixth gives 10.
TAMR_ERROR hlp_Reserve(UselVoiceList *list, TAMR_U32 parts) {
  if (parts <= list->u32Capacity) return 0;
  KxHeap *heap = hlp_Heap(list);
  const TAMR_U32 capacity = parts + 4;
  auto **p = tts_kx_heap_New<UselVoicePart *>(heap, capacity);
  auto *o = tts_kx_heap_New<TAMR_U32>(heap, capacity);
  auto **n = tts_kx_heap_New<char *>(heap, capacity);
  auto **k = tts_kx_heap_New<char *>(heap, capacity);
  if (p == nullptr || o == nullptr || n == nullptr || k == nullptr) {
    hlp_FreeArrays(heap, p, o, n, k);
    return hlp_NoMemory(list);
  }
  // Only pointers move; names and keys stay in place and now belong to the new arrays.
  for (TAMR_U32 i = 0; i < list->u32Parts; ++i) {
    p[i] = list->ppParts[i];
    o[i] = list->pu32Offsets[i];
    n[i] = list->ppszNames[i];
    k[i] = list->ppszKeys[i];
  }
  hlp_FreeArrays(heap, list->ppParts, list->pu32Offsets, list->ppszNames, list->ppszKeys);
  list->ppParts = p;
  list->pu32Offsets = o;
  list->ppszNames = n;
  list->ppszKeys = k;
  list->u32Capacity = capacity;
  return 0;
}

// "prefix" + text into a parameter name of `size` bytes.
bool hlp_ParamName(char *out, size_t size, const char *prefix, const char *text) {
  out[0] = 0;
  tts_kx_auxil_strlcat(out, prefix, size);
  // strlcat returns the length it wanted to reach, so a result of `size` or more means the name
  // was cut. A text that fills the buffer exactly, without room for the terminator, fails too.
  return tts_kx_auxil_strlcat(out, text, size) < size;
}

// Called when the add-on parameter changes. It only stores a copy, which
// tts_kx_uselect_VoiceListUpdate applies later. Two changes before an update leave just the
// second, and a null value counts as an empty list.
TAMR_ERROR hlp_Notify(void *userData, const char *name, const char *value) {
  (void)name;
  auto *list = static_cast<UselVoiceList *>(userData);
  // Parameters cannot be read or set from here: keep the list for the next
  // update.
  char *copy = uselect_strdup(hlp_Heap(list), value != nullptr ? value : "");
  // The new copy is made before the old one is freed, so without memory the earlier pending value
  // remains.
  if (copy == nullptr) return KX_USEL_ERR_NO_MEMORY;
  tts_kx_heap_Free(hlp_Heap(list), list->pszPending);
  list->pszPending = copy;
  list->pending = true;
  return 0;
}

// Adding and removing both build their listener here, so the two calls describe the same one.
KxParamListener hlp_Listener(UselVoiceList *list) { return KxParamListener{list, nullptr, &hlp_Notify}; }

bool hlp_Same(const uint8_t *a, const uint8_t *b, size_t n) { return tts_kx_cstdlib_memcmp(a, b, n) == 0; }

// Compares position by position, so the same tags in another order count as different.
bool hlp_SameTags(const UselVoice *a, const UselVoice *b) {
  if (a->TagAlphabet.u32Count != b->TagAlphabet.u32Count) return false;
  for (TAMR_U32 i = 0; i < a->TagAlphabet.u32Count; ++i)
    if (tts_kx_cstdlib_strcmp(a->TagAlphabet.ppszEntries[i], b->TagAlphabet.ppszEntries[i]) != 0) return false;
  return true;
}

// A codebook of the base compared with the add-on's: `tables` tables of
// dim × dim u16 each.
bool hlp_SameCodeBook(const uint8_t *base, const uint8_t *addon, TAMR_U32 addonTables, TAMR_U32 tables,
                      TAMR_U32 dim) {
  // A base without this codebook asks nothing of the add-on.
  if (base == nullptr) return true;
  // The table count is tested before the comparison, which would otherwise read past a shorter
  // add-on codebook. Additional add-on tables are ignored.
  if (addon == nullptr || addonTables < tables) return false;
  // Two bytes an entry: 3 tables of 128 × 128 make 98304 bytes.
  return hlp_Same(base, addon, (size_t)tables * dim * dim * 2);
}

// The first group refuses the add-on; the second marks it. Returns the
// refusal code, and *marked when a second-group difference was logged.
TAMR_ERROR hlp_Compare(UselVoiceList *list, const UselVoice *base, const UselVoice *addon, const char *key,
                       bool *marked) {
  KxLog *log = list->rsrc->pLog;
  *marked = false;
  // Just the first difference in this group is logged, since one is enough to refuse the add-on.
  const char *refused = tts_kx_cstdlib_strcmp(base->Alphabet, addon->Alphabet) != 0 ? "Alphabet"
                        : tts_kx_cstdlib_strcmp(base->Diff, addon->Diff) != 0     ? "Diff"
                        : !hlp_SameTags(base, addon)                              ? "TagAlphabet"
                                                                                  : nullptr;
  if (refused != nullptr) {
    uselect_loc_Public(log, KX_USEL_MSG_ADDON_REFUSED, "%s%s", key, refused);
    return KX_USEL_ERR_INCOMPATIBLE;
  }
  // In record mode 2 one table of CodeBook128 and two of CodeBook256 are compared, in other modes
  // three of each.
  const bool mode2 = base->VBPARAM[26] == 2;
  struct Part {
    const char *name;
    bool same;
  };
  const Part parts[] = {
      {"VoicingType", tts_kx_cstdlib_strcmp(base->VoicingType, addon->VoicingType) == 0},
      {"ConsonantVowel", tts_kx_cstdlib_strcmp(base->ConsonantVowel, addon->ConsonantVowel) == 0},
      {"PlosiveType", tts_kx_cstdlib_strcmp(base->PlosiveType, addon->PlosiveType) == 0},
      {"SafeType", tts_kx_cstdlib_strcmp(base->SafeType, addon->SafeType) == 0},
      {"SonorantType", tts_kx_cstdlib_strcmp(base->SonorantType, addon->SonorantType) == 0},
      {"PreselFeats", base->u32PreselCount == addon->u32PreselCount &&
                          hlp_Same((const uint8_t *)base->as8PreselTypeMap, (const uint8_t *)addon->as8PreselTypeMap,
                                   sizeof base->as8PreselTypeMap)},
      {"TransFeats", base->u32TransCount == addon->u32TransCount &&
                         hlp_Same((const uint8_t *)base->as8TransIdMap, (const uint8_t *)addon->as8TransIdMap,
                                  sizeof base->as8TransIdMap)},
      {"CodeBook128",
       hlp_SameCodeBook(base->CodeBook128, addon->CodeBook128, addon->u32CodeBookTables, mode2 ? 1 : 3, 128)},
      {"CodeBook256",
       hlp_SameCodeBook(base->CodeBook256, addon->CodeBook256, addon->u32CodeBookTables, mode2 ? 2 : 3, 256)},
  };
  // Each difference gets its own log message, and the add-on is still accepted: the result stays 0
  // and only *marked tells the caller.
  for (const Part &part : parts) {
    if (part.same) continue;
    uselect_loc_Public(log, KX_USEL_MSG_ADDON_DIFFERS, "%s%s", key, part.name);
    *marked = true;
  }
  for (unsigned k = 0; k < USEL_VBPARAM_COUNT; ++k) {
    if (hlp_FreeOption(k) || base->VBPARAM[k] == addon->VBPARAM[k]) continue;
    uselect_loc_Public(log, KX_USEL_MSG_ADDON_DIFFERS, "%s%s%s%d", key, "VBPARAM", "value", (int)k);
    *marked = true;
  }
  return 0;
}

// Takes add-on `name` from the registry under its broker string. The
// string is composed, and the voice made, with "voiceaddon" set to the
// name; the parameter is emptied again afterwards, so that later
// compositions name the base voice.
TAMR_ERROR hlp_TakeAddon(UselVoiceList *list, const char *name, char *key, size_t size, KxObjcEntry **entry) {
  KxParamc *pc = list->rsrc->pParamc;
  TAMR_ERROR e = tts_kx_paramc_ParamSetStr(pc, "voiceaddon", name);
  if (e == 0) e = tts_kx_uselect_CreateBrokerString(list->rsrc, key, size, nullptr, nullptr, 0);
  if (e == 0)
    e = tts_kx_objc_GetAddRefCountedObject(list->registry, key, &tts_kx_uselect_ObjcVoiceOpen,
                                           &tts_kx_uselect_ObjcVoiceClose, list->rsrc, entry);
  // Runs even if an earlier step failed, because a name left in "voiceaddon" would enter the next
  // broker string.
  const TAMR_ERROR reset = tts_kx_paramc_ParamSetStr(pc, "voiceaddon", "");
  if (e == 0 && reset != 0) {
    // The caller takes an error to mean that it holds nothing, so the reference just taken is
    // given back here.
    tts_kx_objc_ReleaseObject(list->registry, key);
    e = reset;
  }
  return e;
}

// Takes the voice, checks it and makes room and copies before the list changes; a failure up to
// that point releases everything again. The list must already hold its base voice, which is both
// the measure for the comparison and the start of the numbering.
TAMR_ERROR hlp_AddAddon(UselVoiceList *list, const char *name) {
  KxHeap *heap = hlp_Heap(list);
  char key[USEL_BROKER_SIZE];
  KxObjcEntry *entry = nullptr;
  TAMR_ERROR e = hlp_TakeAddon(list, name, key, sizeof key, &entry);
  if (e != 0) return e;
  UselVoice *addon = tts_kx_uselect_EntryVoice(entry);
  bool marked = false;
  e = addon != nullptr ? hlp_Compare(list, list->pVoice, addon, key, &marked) : KX_USEL_ERR_INVALID_HANDLE;
  const TAMR_U32 last = list->u32Parts - 1;
  // The new part starts where the last one ends: a base of 1000 units puts the first add-on at
  // 1000, and if that has 500 units the next starts at 1500. The sum is made in 64 bits so that it
  // cannot wrap before the range test.
  const uint64_t offset = (uint64_t)list->pu32Offsets[last] + list->ppParts[last]->u32UnitCount;
  // Global ids are non-negative 32-bit values (bit 31 marks preferred units).
  if (e == 0 && offset + addon->Part.u32UnitCount > 0x7FFFFFFFu) e = KX_USEL_ERR_OUT_OF_RANGE;
  if (e == 0) e = hlp_Reserve(list, list->u32Parts + 1);
  char *nameCopy = nullptr, *keyCopy = nullptr;
  if (e == 0) {
    nameCopy = uselect_strdup(heap, name);
    keyCopy = uselect_strdup(heap, key);
    if (nameCopy == nullptr || keyCopy == nullptr) e = hlp_NoMemory(list);
  }
  if (e != 0) {
    tts_kx_heap_Free(heap, nameCopy);
    tts_kx_heap_Free(heap, keyCopy);
    tts_kx_objc_ReleaseObject(list->registry, key);
    return e;
  }
  // From here on the list owns the reference and both strings. An error in the parameter calls
  // below is returned, but the part stays listed and is released with the others.
  const TAMR_U32 at = list->u32Parts++;
  // Points into the voice itself, so it is valid only as long as the reference under this key is
  // held.
  list->ppParts[at] = &addon->Part;
  list->pu32Offsets[at] = (TAMR_U32)offset;
  list->ppszNames[at] = nameCopy;
  list->ppszKeys[at] = keyCopy;
  e = uselect_CommunicateAddonOffset(list, name, (TAMR_U32)offset);
  // An accepted add-on that differs from the base is made known through a parameter of its own,
  // set to 1.
  if (e == 0 && marked) {
    char param[USEL_ADDON_PARAM_SIZE + 16];
    if (!hlp_ParamName(param, sizeof param, "voiceaddonusage.", name)) return KX_USEL_ERR_BUFFER_TOO_SMALL;
    e = tts_kx_paramc_ParamSetInt(list->rsrc->pParamc, param, 1);
  }
  return e;
}

// Follows the same ending rules as the walk in tts_kx_uselect_RefreshAddons, so both agree on what
// the list contains. "one;two;" lists both names, "one;two" only the first, and nothing after an
// empty name counts.
bool hlp_Listed(const char *names, const char *name) {
  const size_t n = tts_kx_cstdlib_strlen(name);
  for (const char *p = names;;) {
    const char *end = tts_kx_cstdlib_strchr(p, ';');
    if (end == nullptr || end == p) return false;
    // The length is compared as well, so that "on" does not match the entry "one".
    if ((size_t)(end - p) == n && tts_kx_cstdlib_strncmp(p, name, n) == 0) return true;
    p = end + 1;
  }
}

// Releases every part and frees the list's arrays.
void hlp_ReleaseAll(UselVoiceList *list) {
  KxHeap *heap = hlp_Heap(list);
  while (list->u32Parts > 1) uselect_RemoveDataPart(list, list->u32Parts - 1);
  // The base is released here because uselect_RemoveDataPart refuses index 0. The add-ons go
  // first, from the last to the first, so no offsets need to be worked out again.
  if (list->u32Parts == 1) {
    tts_kx_objc_ReleaseObject(list->registry, list->ppszKeys[0]);
    tts_kx_heap_Free(heap, list->ppszNames[0]);
    tts_kx_heap_Free(heap, list->ppszKeys[0]);
  }
  hlp_FreeArrays(heap, list->ppParts, list->pu32Offsets, list->ppszNames, list->ppszKeys);
  list->ppParts = nullptr;
  list->pu32Offsets = nullptr;
  list->ppszNames = nullptr;
  list->ppszKeys = nullptr;
  list->u32Parts = list->u32Capacity = 0;
  list->pVoice = nullptr;
  // The listener is registered under szAddonParam, so it must be removed before that name is
  // emptied below.
  if (list->listening) {
    const KxParamListener l = hlp_Listener(list);
    tts_kx_paramc_ListenerRemove(list->rsrc->pParamc, list->szAddonParam, &l);
    list->listening = false;
  }
  // A pending value was meant for the base voice now released and must not reach the next one.
  tts_kx_heap_Free(heap, list->pszPending);
  list->pszPending = nullptr;
  list->pending = false;
  list->szAddonParam[0] = 0;
}

// Takes the base voice under `key` and starts listening to its add-ons.
TAMR_ERROR hlp_TakeBase(UselVoiceList *list, const char *key) {
  KxHeap *heap = hlp_Heap(list);
  KxParamc *pc = list->rsrc->pParamc;
  KxObjcEntry *entry = nullptr;
  TAMR_ERROR e = tts_kx_objc_GetAddRefCountedObject(list->registry, key, &tts_kx_uselect_ObjcVoiceOpen,
                                                    &tts_kx_uselect_ObjcVoiceClose, list->rsrc, &entry);
  if (e != 0) return e;
  UselVoice *voice = tts_kx_uselect_EntryVoice(entry);
  // The base gets an empty name to keep the arrays parallel. Searches by add-on name start at
  // index 1 and do not meet it.
  char *name = uselect_strdup(heap, "");
  char *keyCopy = uselect_strdup(heap, key);
  e = voice == nullptr ? KX_USEL_ERR_INVALID_HANDLE : name == nullptr || keyCopy == nullptr ? hlp_NoMemory(list) : 0;
  if (e == 0) e = hlp_Reserve(list, 1);
  // The list has no part yet, so a failure only gives back the two strings and the reference.
  if (e != 0) {
    tts_kx_heap_Free(heap, name);
    tts_kx_heap_Free(heap, keyCopy);
    tts_kx_objc_ReleaseObject(list->registry, key);
    return e;
  }
  list->pVoice = voice;
  list->ppParts[0] = &voice->Part;
  list->pu32Offsets[0] = 0;
  list->ppszNames[0] = name;
  list->ppszKeys[0] = keyCopy;
  list->u32Parts = 1;
  // Each base voice has its own add-on parameter, in lower case: a voice called "Demo" uses
  // "voiceaddons.demo".
  hlp_ParamName(list->szAddonParam, sizeof list->szAddonParam, "voiceaddons.", voice->szVoiceName);
  for (char *c = list->szAddonParam; *c != 0; ++c) *c = (char)tts_kx_cstdlib_tolower((unsigned char)*c);
  const char *names = nullptr;
  e = tts_kx_paramc_ParamGetStr(pc, list->szAddonParam, &names);
  // A missing parameter is created empty, so that there is something to listen to.
  if (e == KX_PARAMC_ERR_NOT_FOUND) {
    e = tts_kx_paramc_ParamSetStr(pc, list->szAddonParam, "");
  } else if (e == 0 && names != nullptr && names[0] != 0) {
    e = tts_kx_uselect_RefreshAddons(list, names);
  }
  // Listening begins after the parameter has been created and read, so that creating it does not
  // come back as a pending change. It is tried even if an add-on failed to load: the base stays in
  // the list, and a later change of the parameter can start another attempt.
  const KxParamListener l = hlp_Listener(list);
  const TAMR_ERROR le = tts_kx_paramc_ListenerAdd(pc, list->szAddonParam, &l);
  if (le == 0) list->listening = true;
  // An error from the add-ons takes precedence over one from the listener.
  return e != 0 ? e : le;
}

}  // namespace

// The class registry comes first, so that instances of one class share their voices; the
// instance's own registry is the fallback.
KxObjc *tts_kx_uselect_VoiceRegistry(const RsrcRecord *classRsrc, const RsrcRecord *instanceRsrc) {
  if (classRsrc != nullptr && classRsrc->pObjc != nullptr) return classRsrc->pObjc;
  return instanceRsrc != nullptr ? instanceRsrc->pObjc : nullptr;
}

// Overwrites the list without releasing anything, so it is meant for a new list or one already
// closed.
void tts_kx_uselect_VoiceListInit(UselVoiceList *list, RsrcRecord *rsrc, KxObjc *registry) {
  if (list == nullptr) return;
  *list = UselVoiceList{};
  list->rsrc = rsrc;
  list->registry = registry;
}

// Works out the broker string of the base voice and compares it with the key held. If the base is
// the same, only pending add-on changes are applied; otherwise the whole list is released and
// built again. *changed is set only in the second case.
TAMR_ERROR tts_kx_uselect_SelectVoice(UselVoiceList *list, bool *changed) {
  if (changed != nullptr) *changed = false;
  if (list == nullptr || list->rsrc == nullptr || list->rsrc->pParamc == nullptr || list->registry == nullptr)
    return KX_USEL_ERR_INVALID_ARG;
  KxParamc *pc = list->rsrc->pParamc;
  // The broker string depends on "voiceaddon", which must be empty for the string to name the base
  // voice.
  TAMR_ERROR e = tts_kx_paramc_ParamSetStr(pc, "voiceaddon", "");
  char plain[USEL_BROKER_SIZE], withCfg[USEL_BROKER_SIZE];
  if (e == 0) e = tts_kx_uselect_CreateBrokerString(list->rsrc, plain, sizeof plain, nullptr, nullptr, 0);
  if (e != 0) return e;
  const char *held = list->u32Parts > 0 ? list->ppszKeys[0] : nullptr;
  if (held != nullptr && tts_kx_cstdlib_strcmp(held, plain) == 0) return tts_kx_uselect_VoiceListUpdate(list);
  const char *use = plain;
  // Failing to compose this second string is not an error; the plain one is used then. The string
  // with the last argument 1 is preferred when a data file exists for it.
  if (tts_kx_uselect_CreateBrokerString(list->rsrc, withCfg, sizeof withCfg, nullptr, nullptr, 1) == 0) {
    if (held != nullptr && tts_kx_cstdlib_strcmp(held, withCfg) == 0) return tts_kx_uselect_VoiceListUpdate(list);
    int exists = 0;
    tts_kx_uselect_CheckForDataFile(hlp_Handle(list->rsrc), withCfg, &exists);
    if (exists) use = withCfg;
  }
  // The old base and its add-ons go before the new voice is taken, so if that fails the list can
  // be left empty with *changed already true. `held` points to a string freed here, while `use`
  // points to a local buffer and stays valid.
  if (held != nullptr) hlp_ReleaseAll(list);
  if (changed != nullptr) *changed = true;
  return hlp_TakeBase(list, use);
}

// Applies the value stored by hlp_Notify, and does nothing if none is pending or no base is
// loaded.
TAMR_ERROR tts_kx_uselect_VoiceListUpdate(UselVoiceList *list) {
  if (list == nullptr) return KX_USEL_ERR_INVALID_ARG;
  if (!list->pending || list->u32Parts == 0) return 0;
  char *names = list->pszPending;
  // The value is taken out of the list before the refresh, so a change notified meanwhile is kept
  // as a new pending one. A refresh that fails is not repeated by the next update.
  list->pszPending = nullptr;
  list->pending = false;
  TAMR_ERROR e = tts_kx_uselect_RefreshAddons(list, names);
  tts_kx_heap_Free(hlp_Heap(list), names);
  return e;
}

// Brings the loaded add-ons in line with the names: first removes those no longer listed, then
// adds the missing ones at the end. Add-ons that stay keep their relative order, so the numbering
// follows the order of loading, not that of the names.
TAMR_ERROR tts_kx_uselect_RefreshAddons(UselVoiceList *list, const char *names) {
  if (list == nullptr || names == nullptr) return KX_USEL_ERR_INVALID_ARG;
  if (list->u32Parts == 0) return KX_USEL_ERR_NO_VOICE;
  KxHeap *heap = hlp_Heap(list);
  // The value may live in the parameter store, which the refresh changes.
  char *copy = uselect_strdup(heap, names);
  if (copy == nullptr) return hlp_NoMemory(list);
  TAMR_ERROR e = 0;
  // Runs from the back because a removal moves the later parts down, and those have been looked at
  // already.
  for (TAMR_U32 k = list->u32Parts - 1; k >= 1 && e == 0; --k)
    if (!hlp_Listed(copy, list->ppszNames[k])) e = uselect_RemoveDataPart(list, k);
  // Names each end with ";"; an empty name ends the list, and so does text
  // without a ";" after it.
  for (char *p = copy; e == 0;) {
    char *end = tts_kx_cstdlib_strchr(p, ';');
    if (end == nullptr || end == p) break;
    *end = 0;
    bool loaded = false;
    // A name given twice is loaded once, as the first round has put it into the list.
    for (TAMR_U32 k = 1; k < list->u32Parts && !loaded; ++k)
      loaded = tts_kx_cstdlib_strcmp(list->ppszNames[k], p) == 0;
    // The first add-on that fails ends the walk; those added before it stay, and the names after
    // it are not tried.
    if (!loaded) e = hlp_AddAddon(list, p);
    p = end + 1;
  }
  tts_kx_heap_Free(heap, copy);
  return e;
}

TAMR_ERROR uselect_CommunicateAddonOffset(UselVoiceList *list, const char *name, TAMR_U32 offset) {
  char param[USEL_ADDON_PARAM_SIZE + 16];
  if (!hlp_ParamName(param, sizeof param, "voiceaddonoffset.", name)) return KX_USEL_ERR_BUFFER_TOO_SMALL;
  // The offset fits the signed parameter, because hlp_AddAddon keeps the global numbers within
  // 0x7FFFFFFF.
  return tts_kx_paramc_ParamSetInt(list->rsrc->pParamc, param, (TAMR_S32)offset);
}

// Gives up one add-on and closes the gap in the numbering. Parts behind it get new offsets, so
// global ids made for them earlier are no longer valid. Index 0, the base, is refused.
TAMR_ERROR uselect_RemoveDataPart(UselVoiceList *list, TAMR_U32 index) {
  if (list == nullptr || index == 0 || index >= list->u32Parts) return KX_USEL_ERR_INVALID_ARG;
  KxHeap *heap = hlp_Heap(list);
  // Released under the name it was taken with, whatever the parameters say now.
  tts_kx_objc_ReleaseObject(list->registry, list->ppszKeys[index]);
  tts_kx_heap_Free(heap, list->ppszNames[index]);
  tts_kx_heap_Free(heap, list->ppszKeys[index]);
  // Offsets are not moved along, as the loop below works them out anew.
  for (TAMR_U32 k = index; k + 1 < list->u32Parts; ++k) {
    list->ppParts[k] = list->ppParts[k + 1];
    list->ppszNames[k] = list->ppszNames[k + 1];
    list->ppszKeys[k] = list->ppszKeys[k + 1];
  }
  --list->u32Parts;
  TAMR_ERROR e = 0;
  // `index` is at least 1, so a part before it exists. With 1000, 500 and 200 units at offsets 0,
  // 1000 and 1500, removing part 1 moves the last one to 1000.
  for (TAMR_U32 k = index; k < list->u32Parts; ++k) {
    list->pu32Offsets[k] = list->pu32Offsets[k - 1] + list->ppParts[k - 1]->u32UnitCount;
    const TAMR_ERROR ce = uselect_CommunicateAddonOffset(list, list->ppszNames[k], list->pu32Offsets[k]);
    // Keeps the first error but goes on, so that the offsets in the list are right for all parts
    // even if a parameter could not be set.
    if (e == 0) e = ce;
  }
  return e;
}

// The resource record and registry stay in the list, so a voice can be selected again afterwards.
void tts_kx_uselect_VoiceListClose(UselVoiceList *list) {
  if (list == nullptr || list->rsrc == nullptr) return;
  hlp_ReleaseAll(list);
}

TAMR_ERROR tts_kx_uselect_splitGID(const UselVoiceList *list, TAMR_U32 globalId, const UselVoicePart **part,
                                   TAMR_U32 *localIndex) {
  if (part != nullptr) *part = nullptr;
  if (localIndex != nullptr) *localIndex = 0;
  if (list == nullptr || part == nullptr || localIndex == nullptr) return KX_USEL_ERR_INVALID_ARG;
  if (list->u32Parts == 0) return KX_USEL_ERR_NO_VOICE;
  // Finds the last part that starts at or before the id. With offsets 0, 1000 and 1500, id 1200
  // gives part 1 and local index 200. If a part has no units, the next one starts at the same
  // offset and is chosen instead.
  TAMR_U32 k = 0;
  while (k + 1 < list->u32Parts && list->pu32Offsets[k + 1] <= globalId) ++k;
  *part = list->ppParts[k];
  *localIndex = globalId - list->pu32Offsets[k];
  return 0;
}

// Reverse of tts_kx_uselect_splitGID: local index 200 in a part at offset 1000 gives 1200. Add-ons
// are searched from the last to the first; a part that is not among them is treated like the base,
// whose offset is 0, and its local index is returned unchanged.
TAMR_ERROR tts_kx_uselect_createGID(const UselVoiceList *list, const UselVoicePart *part, TAMR_U32 localIndex,
                                    TAMR_U32 *globalId) {
  if (globalId != nullptr) *globalId = 0;
  if (list == nullptr || globalId == nullptr) return KX_USEL_ERR_INVALID_ARG;
  for (TAMR_U32 k = list->u32Parts; k-- > 1;) {
    if (list->ppParts[k] == part) {
      *globalId = list->pu32Offsets[k] + localIndex;
      return 0;
    }
  }
  *globalId = localIndex;
  return 0;
}
