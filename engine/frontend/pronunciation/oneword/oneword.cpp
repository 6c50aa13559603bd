// The one-word component's life cycle: the object record with its shared
// services, the configuration read from "fecfg" and the parameters when it
// opens and reopens, the add-on dictionaries it loads as resources, and the
// interface table. Process lives in oneword_process.cpp.
#include <stdarg.h>

#include "frontend/pronunciation/oneword/oneword_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Builds, reconfigures and tears down one FeOneword record, which every interface call reaches
// through a checked handle. Opening allocates the record, takes the shared objects from the
// registry, then reads configuration through the dictionary service, so the services must be in
// place before any setting is read. The held mask, the kbLoaded flag and the null tests on
// pointers record how far an open came, which lets one release routine serve both a failed open
// and a normal close. Reopening keeps the record and its services and repeats the configuration
// steps. The remaining helpers wrap field access, growable strings and logging for the component's
// code.
const ModInfo tts_kx_modInfoFeOneword = {"FE_ONEWORD", "5.0", KX_MOD_FE_ONEWORD};

// ---- shared helpers ----

TAMR_ERROR oneword_loc_NoMemory(const FeOneword *o) {
  // Logs the public message and returns the matching code, so a caller can report and leave in one
  // return statement.
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFeOneword, KX_ONEWORD_MSG_NO_MEMORY, nullptr);
  return KX_ONEWORD_ERR_NO_MEMORY;
}

TAMR_ERROR oneword_loc_InvalidArg(const FeOneword *o) {
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFeOneword, KX_ONEWORD_MSG_INVALID_ARG, nullptr);
  return KX_ONEWORD_ERR_INVALID_ARG;
}

// Takes printf-style arguments. Both log tests come before va_start, so a log that does not accept
// level 5, or stands below it, costs no formatting.
void oneword_loc_Trace(const FeOneword *o, const char *format, ...) {
  KxLog *log = o->rsrc->pLog;
  if (!tts_kx_log_Accepts(log, 5) || tts_kx_log_GetLogLevel(log) < 5) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &tts_kx_modInfoFeOneword, 5, 0, format, args);
  va_end(args);
}

// Copies a "fecfg" value up to the separator the lookup reports, or all of it when whole is set.
// With separator ',' the value "yes,no" gives "yes" and length 3. A missing key leaves present
// false and returns the lookup's own code, so callers must test both the code and present.
TAMR_ERROR oneword_loc_Fecfg(const FeOneword *o, const char *key, char *value, TAMR_U32 size, bool *present,
                             TAMR_U32 *length, bool whole) {
  *present = false;
  // The outputs are cleared first, so value is an empty string and length is 0 on a failed lookup
  // too. A size of 0 means value is never written.
  if (size > 0) value[0] = 0;
  if (length != nullptr) *length = 0;
  char **results = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = o->dct->LookupUtf(o->hDct, "fecfg", key, &results, &count, &separator);
  if (e != 0 || count == 0 || results == nullptr || results[0] == nullptr) return e;
  *present = true;
  const char *v = results[0];
  TAMR_U32 n = 0;
  while (v[n] != 0 && (whole || separator == 0 || (uint8_t)v[n] != separator)) ++n;
  // The length is the untruncated one and can exceed what value holds. A caller can therefore ask
  // with size 0, allocate length + 1 bytes and ask again.
  if (length != nullptr) *length = n;
  if (size > 0) {
    // One byte is kept for the terminator: with size 8 a value of 10 characters is cut to 7.
    const TAMR_U32 m = n < size - 1 ? n : size - 1;
    tts_kx_cstdlib_memcpy(value, v, m);
    value[m] = 0;
  }
  return 0;
}

// Returns null when there is no parameter service or the lookup fails, so the error code itself is
// lost to the caller.
const char *oneword_loc_Param(const FeOneword *o, const char *name) {
  const char *value = nullptr;
  if (o->rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, name, &value) != 0) return nullptr;
  // A parameter set to the empty text exists.
  return value != nullptr ? value : "";
}

// Asks for one element and does not pass on the count. The type is preset to 0, which is what the
// caller finds if the read stores nothing.
TAMR_ERROR oneword_loc_ReadType(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, TAMR_U32 *type) {
  TAMR_U16 count = 0;
  *type = 0;
  return o->ld->LD_readField(hDb, record, LD_W_TYPE, 1, type, &count);
}

TAMR_ERROR oneword_loc_ReadU16(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, uint8_t field, TAMR_U16 *value) {
  TAMR_U16 count = 0;
  *value = 0;
  return o->ld->LD_readField(hDb, record, field, 1, value, &count);
}

TAMR_ERROR oneword_loc_WriteU16(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, uint8_t field, TAMR_U16 value) {
  TAMR_U16 written = 0;
  return o->ld->LD_writeField(hDb, record, field, 1, &value, &written);
}

// The terminator is stored with the text and counts towards the 16-bit field length, so the
// longest text accepted has 65534 bytes; a longer one is refused before anything is written.
TAMR_ERROR oneword_loc_WriteString(const FeOneword *o, KX_HSAFE hDb, TAMR_U16 record, uint8_t field,
                                   const char *text) {
  const size_t n = tts_kx_cstdlib_strlen(text) + 1;
  if (n > 0xffff) return oneword_loc_InvalidArg(o);
  TAMR_U16 written = 0;
  return o->ld->LD_writeField(hDb, record, field, (TAMR_U16)n, text, &written);
}

// A null tag matches no name.
bool oneword_loc_TagIs(const char *tag, const char *name) {
  return tag != nullptr && tts_kx_cstdlib_strcmp(tag, name) == 0;
}

// Makes room for needed bytes, terminator included; the capacity never shrinks. On failure it
// returns false and leaves the string as it was, and it logs nothing, so the caller reports the
// memory error.
bool oneword_loc_Reserve(FeOneword *o, OnewordString *s, uint64_t needed) {
  if (s->text != nullptr && needed <= s->capacity) return true;
  if (needed > 0x7fffffffu) return false;
  // Texts grow by halves, from 64 bytes, so that appending a word at a time
  // does not reallocate every time.
  uint64_t room = s->text != nullptr ? s->capacity + s->capacity / 2 : 64;
  // A text of capacity 64 that needs 65 bytes grows to 96, while one that needs 200 gets exactly
  // 200 because half as much again is too little.
  if (room < needed) room = needed;
  // Near the limit the growth by halves is dropped for the exact need, which was checked against
  // the same limit above.
  if (room > 0x7fffffffu) room = needed;
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(o->rsrc->pHeap, s->text, (size_t)room));
  if (grown == nullptr) return false;
  // A first allocation holds no text yet, so it is terminated at once to be readable as an empty
  // string.
  if (s->text == nullptr) grown[0] = 0;
  s->text = grown;
  s->capacity = room;
  return true;
}

// Replaces the text with the first n bytes of text and terminates it. If the memory cannot be had,
// the old content stays and the error is already logged.
TAMR_ERROR oneword_loc_Assign(FeOneword *o, OnewordString *s, const char *text, size_t n) {
  if (!oneword_loc_Reserve(o, s, (uint64_t)n + 1)) return oneword_loc_NoMemory(o);
  // The source may be a part of the string's own buffer, hence memmove instead of memcpy.
  if (n != 0) tts_kx_cstdlib_memmove(s->text, text, n);
  s->text[n] = 0;
  return 0;
}

// Appends at most n bytes of text, stopping earlier at its terminator, and returns the string, or
// null on failure with the old string and capacity untouched. The string may start as null. The
// text must not lie inside the string being extended, because the reallocation can move that
// buffer before the copy.
char *tts_kx_dynamic_strncat(char **string, const char *text, size_t n, uint64_t *capacity, KxHeap *heap) {
  if (string == nullptr || capacity == nullptr || text == nullptr) return nullptr;
  size_t have = *string != nullptr ? tts_kx_cstdlib_strlen(*string) : 0;
  size_t add = 0;
  while (add < n && text[add] != 0) ++add;
  const uint64_t joined = (uint64_t)have + add;
  // Equality already forces growth, since the terminator needs a byte of its own. Appending 5
  // bytes to a null string allocates 133; a total of 132 still fits there, and 133 leads to a new
  // capacity of 261.
  if (*string == nullptr || joined >= *capacity) {
    if (joined + 128 > 0x7fffffffu) return nullptr;
    char *grown = static_cast<char *>(tts_kx_heap_Realloc(heap, *string, (size_t)(joined + 128)));
    if (grown == nullptr) return nullptr;
    if (*string == nullptr) grown[0] = 0;
    *string = grown;
    *capacity = joined + 128;
  }
  tts_kx_cstdlib_memcpy(*string + have, text, add);
  (*string)[have + add] = 0;
  return *string;
}

// The text is tested here because its length is taken before the call that would otherwise reject
// null.
char *tts_kx_dynamic_strcat(char **string, const char *text, uint64_t *capacity, KxHeap *heap) {
  if (text == nullptr) return nullptr;
  return tts_kx_dynamic_strncat(string, text, tts_kx_cstdlib_strlen(text), capacity, heap);
}

namespace {

// Turns a handle into the record, mapping any failed check to this module's invalid-handle code.
// The pointer comes straight from the handle, which is why the callers also test it for null.
TAMR_ERROR hlp_Object(KX_HSAFE h, FeOneword **o) {
  *o = nullptr;
  const TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_ONEWORD_CHECK, 0);
  if (e != 0) return KX_ONEWORD_ERR_INVALID_HANDLE;
  *o = static_cast<FeOneword *>(h.pHandleData);
  return 0;
}

void hlp_TraceLevel4(const FeOneword *o, const char *what) {
  tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFeOneword, KX_LOG_LEVEL_TRACE, 0, "%s", what);
}

// Accepts just the two spellings "yes" and "YES"; "Yes" counts as no.
bool hlp_IsYes(const char *value) {
  return tts_kx_cstdlib_strcmp(value, "yes") == 0 || tts_kx_cstdlib_strcmp(value, "YES") == 0;
}

// ---- shared objects ----

struct Shared {
  const char *name;
  TAMR_U32 bit;
};
// These are taken in this order, and opening fails at the first one that cannot be had.
constexpr Shared kRequired[] = {{"LINGDB", ONEWORD_HELD_LINGDB},  {"FE_DCTLKP", ONEWORD_HELD_DCTLKP},
                                {"FE_DEPES", ONEWORD_HELD_DEPES}, {"CLM", ONEWORD_HELD_CLM},
                                {"PHONMAP", ONEWORD_HELD_PHONMAP}};

// Each held bit is set as soon as its object is acquired. When a later one fails, the function
// returns without undoing anything and hlp_ReleaseShared gives back exactly those marked.
TAMR_ERROR hlp_GetShared(FeOneword *o) {
  KxObjc *registry = o->rsrc->pObjc;
  KxObjcEntry *entry = nullptr;
  // INET is optional: without it o->inet is not set here, and ResourceLoad then refuses resources
  // that would have to be fetched.
  if (tts_kx_objc_GetObject(registry, "INET", &entry) == 0) {
    o->held |= ONEWORD_HELD_INET;
    o->inet = static_cast<const IInetspi *>(entry->object.pInterface);
    o->hInet = entry->object.hObject;
  }
  for (const Shared &s : kRequired) {
    const TAMR_ERROR e = tts_kx_objc_GetObject(registry, s.name, &entry);
    if (e != 0) return e;
    o->held |= s.bit;
    const void *table = entry->object.pInterface;
    const KX_HSAFE h = entry->object.hObject;
    switch (s.bit) {
      case ONEWORD_HELD_LINGDB:
        // No object handle is kept for LINGDB; its field calls take the database handle passed in
        // by the caller.
        o->ld = static_cast<const iLingDB *>(table);
        break;
      case ONEWORD_HELD_DCTLKP:
        o->dct = static_cast<const IFeDctLkp *>(table);
        o->hDct = h;
        break;
      case ONEWORD_HELD_DEPES:
        o->depes = static_cast<const IFeDepes *>(table);
        o->hDepes = h;
        break;
      case ONEWORD_HELD_CLM:
        o->clm = static_cast<const ICLM *>(table);
        o->hClm = h;
        break;
      default:
        o->phonmap = static_cast<const IPhonmap *>(table);
        o->hPhonmap = h;
        break;
    }
    // The null test comes after the held bit is set, so an object without an interface table is
    // still released.
    if (table == nullptr) return KX_ONEWORD_ERR_INVALID_ARG;
  }
  return 0;
}

// Releases by name the objects whose bits are set, in an order different from that of acquisition:
// PHONMAP goes before CLM. Clearing the mask makes a second call do nothing.
void hlp_ReleaseShared(FeOneword *o) {
  KxObjc *registry = o->rsrc->pObjc;
  constexpr Shared kOrder[] = {{"INET", ONEWORD_HELD_INET},         {"LINGDB", ONEWORD_HELD_LINGDB},
                               {"FE_DCTLKP", ONEWORD_HELD_DCTLKP},  {"FE_DEPES", ONEWORD_HELD_DEPES},
                               {"PHONMAP", ONEWORD_HELD_PHONMAP},   {"CLM", ONEWORD_HELD_CLM}};
  for (const Shared &s : kOrder) {
    if ((o->held & s.bit) != 0) tts_kx_objc_ReleaseObject(registry, s.name);
  }
  o->held = 0;
}

// ---- configuration ----

// "usecompound" (checkStatCOMP).
TAMR_ERROR checkStatCOMP(FeOneword *o) {
  // A value longer than 7 characters is cut to fit, and the cut text cannot equal a three-letter
  // "yes".
  char value[8];
  bool present = false;
  // Reset first, so an absent key switches compounds off on a reopen even if they were on before.
  o->useCompound = 0;
  const TAMR_ERROR e = oneword_loc_Fecfg(o, "usecompound", value, sizeof value, &present);
  if (e == 0 && present && hlp_IsYes(value)) o->useCompound = 1;
  return e;
}

// "nrpart_g2p": the number of sub-dictionaries of a partial G2P lookup.
TAMR_ERROR hlp_GetPart(FeOneword *o) {
  char value[16];
  bool present = false;
  const TAMR_ERROR e = oneword_loc_Fecfg(o, "nrpart_g2p", value, sizeof value, &present);
  // An absent key leaves partCount alone, so both the open and the reopen set it to 1 before
  // calling this.
  if (e == 0 && present) o->partCount = (TAMR_U32)tts_kx_cstdlib_atoi(value);
  return e;
}

// The two morpho-syntax switches.
TAMR_ERROR hlp_GetParams(FeOneword *o) {
  char value[16];
  TAMR_ERROR e = tts_kx_com_mosynt_GetCfgParamVal(o->hDct, o->dct, "mosynt_usesubmorphana", "yes", value,
                                                  sizeof value);
  if (e != 0) return e;
  // Unlike hlp_IsYes, this comparison accepts lower case alone, so "YES" turns the switch off.
  o->subMorphAna = tts_kx_cstdlib_strcmp(value, "yes") == 0 ? 1 : 0;
  e = tts_kx_com_mosynt_GetCfgParamVal(o->hDct, o->dct, "mosynt_enablegraphsymcache", "yes", value, sizeof value);
  if (e != 0) return e;
  o->graphSymCache = tts_kx_cstdlib_strcmp(value, "yes") == 0 ? 1 : 0;
  return 0;
}

// Works on complete and on partly loaded sets and does nothing when kbLoaded is 0, so it can be
// called twice. It needs hOwner and must run before the record is freed.
void hlp_UnloadKnowledgeBases(FeOneword *o) {
  if (!o->kbLoaded) return;
  if (o->symtab != nullptr) tts_kx_kbsymtab_UnloadData(&o->symtab);
  if (o->wgram != nullptr) tts_kx_wgram_UnloadData(o->hOwner, &o->wgram);
  tts_kx_fst_UnloadData(o->hOwner, &o->fst);
  for (KbLex *&lex : o->lex) tts_kx_kblex_FinishLex(o->hOwner, &lex);
  o->kbLoaded = 0;
}

// The switches are read first because the symbol table load takes graphSymCache. Loading stops at
// the first error and keeps what was loaded; the caller has to see to the release.
TAMR_ERROR hlp_LoadKnowledgeBases(FeOneword *o) {
  TAMR_ERROR e = hlp_GetParams(o);
  if (e != 0) return e;
  // Set before the first load, so that hlp_UnloadKnowledgeBases also clears up after a load that
  // failed halfway.
  o->kbLoaded = 1;
  e = tts_kx_wgram_LoadData(o->hOwner, &o->wgram);
  if (e == 0) e = tts_kx_kbsymtab_LoadData(o->hOwner, &o->symtab, o->graphSymCache);
  if (e == 0) e = tts_kx_fst_LoadData(o->hOwner, &o->fst);
  for (TAMR_U32 kind = 0; e == 0 && kind < 3; ++kind)
    e = tts_kx_kblex_InitLex(o->hOwner, nullptr, o->hDct, o->dct, kind, &o->lex[kind]);
  return e;
}

// The record counts as versioned only when the call succeeds and both answers are exactly 1. In
// every other case, an error included, versioned becomes 0.
TAMR_ERROR hlp_CheckVersion(FeOneword *o) {
  TAMR_S32 supported = 0, present = 0;
  const TAMR_ERROR e = o->dct->CheckVersion(o->hDct, &supported, &present);
  o->versioned = e == 0 && supported == 1 && present == 1 ? 1 : 0;
  return e;
}

// "esctn": the tags of escape regions, each followed by '|' (the whole
// value, separators included). Absent, the list keeps what it held.
TAMR_ERROR hlp_ReadEscapeTags(FeOneword *o) {
  bool present = false;
  TAMR_U32 length = 0;
  char probe[1];
  // The first call has size 0 and only measures, so probe is never written. Passing true for whole
  // keeps the lookup from stopping at the first separator.
  TAMR_ERROR e = oneword_loc_Fecfg(o, "esctn", probe, 0, &present, &length, true);
  if (e != 0 || !present) return e;
  char *list = static_cast<char *>(tts_kx_heap_Alloc(o->rsrc->pHeap, (size_t)length + 1));
  if (list == nullptr) return oneword_loc_NoMemory(o);
  e = oneword_loc_Fecfg(o, "esctn", list, length + 1, &present, nullptr, true);
  if (e != 0) {
    tts_kx_heap_Free(o->rsrc->pHeap, list);
    return e;
  }
  // The last character is overwritten, not added to, so the length stays the same: "a|b;" becomes
  // "a|b|". An empty value stays empty.
  if (length > 0) list[length - 1] = '|';
  // The old list is freed only when the new one is complete, so every earlier return leaves the
  // record with a usable list.
  tts_kx_heap_Free(o->rsrc->pHeap, o->escTags);
  o->escTags = list;
  return 0;
}

// "g2p33" ... "g2p255": the suffixes of the split G2P sub-dictionaries by
// the key's first byte. A value keeps at most its first two bytes before
// its last character; the table is split only when every key exists.
TAMR_ERROR hlp_ReadSplitTable(FeOneword *o) {
  // Assumes a split table until a key is missing. Suffixes copied before that point stay in the
  // record, so splitG2P has to be tested before they are used.
  o->splitG2P = 1;
  for (TAMR_U32 c = 33; c <= 255; ++c) {
    // The longest key, "g2p255", takes 7 bytes with its terminator, and digits needs 4 for "255".
    char key[8] = "g2p";
    char digits[4];
    tts_kx_WZ_utoa(c, digits, 10);
    tts_kx_auxil_strlcat(key, digits, sizeof key);
    char value[64];
    bool present = false;
    TAMR_U32 length = 0;
    const TAMR_ERROR e = oneword_loc_Fecfg(o, key, value, sizeof value, &present, &length);
    if (e != 0) return e;
    if (!present) {
      o->splitG2P = 0;
      return 0;
    }
    // The last character is dropped and the rest limited to two: "abc" and "abcd" both give "ab",
    // "ab" gives "a", and a value of one character or none gives an empty suffix.
    TAMR_U32 keep = length > 0 ? length - 1 : 0;
    if (keep > 2) keep = 2;
    if (keep > sizeof value - 1) keep = sizeof value - 1;
    tts_kx_cstdlib_memcpy(o->splitSuffix[c], value, keep);
    o->splitSuffix[c][keep] = 0;
  }
  return 0;
}

// Gives every layer and result string its starting buffer. A failure partway leaves the earlier
// buffers in the record for hlp_Release.
TAMR_ERROR hlp_AllocStrings(FeOneword *o) {
  for (OnewordString &s : o->layers)
    if (!oneword_loc_Reserve(o, &s, ONEWORD_STRING_INITIAL)) return oneword_loc_NoMemory(o);
  for (OnewordString &s : o->results)
    if (!oneword_loc_Reserve(o, &s, ONEWORD_STRING_INITIAL)) return oneword_loc_NoMemory(o);
  return 0;
}

// Resetting the whole structure clears the pointer and the capacity together, so a later Reserve
// starts from nothing.
void hlp_FreeString(FeOneword *o, OnewordString *s) {
  tts_kx_heap_Free(o->rsrc->pHeap, s->text);
  *s = OnewordString{};
}

// Everything ObjClose releases, in its order; also the end of a failed open.
void hlp_Release(FeOneword *o) {
  KxHeap *heap = o->rsrc->pHeap;
  hlp_ReleaseShared(o);
  tts_kx_oneword_posparser_Close(o);
  for (OnewordString &s : o->layers) hlp_FreeString(o, &s);
  for (OnewordString &s : o->results) hlp_FreeString(o, &s);
  tts_kx_heap_Free(heap, o->escTags);
  o->escTags = nullptr;
  // An open that fails before oneword_dt_OpenMap has no map, and then there is nothing to unload.
  // The data is unloaded before the map that holds it is closed.
  if (o->dtMap != nullptr) {
    oneword_loc_UnLoadDTData(o);
    oneword_dt_CloseMap(o);
  }
  hlp_UnloadKnowledgeBases(o);
  tts_kx_heap_Free(heap, o->mosynt);
  o->mosynt = nullptr;
  tts_kx_heap_Free(heap, o->lookupWs);
  o->lookupWs = nullptr;
  tts_kx_heap_Free(heap, o->ntAnalysis);
  o->ntAnalysis = nullptr;
  hlp_FreeString(o, &o->nluCarry);
  hlp_FreeString(o, &o->nluSentence);
  tts_kx_heap_Free(heap, o);
}

// ObjOpen from step 3 on, the record and its shared services in place.
TAMR_ERROR hlp_Open(FeOneword *o, KX_HSAFE *phObj) {
  TAMR_ERROR e = checkStatCOMP(o);
  if (e == 0) e = tts_kx_oneword_posparser_Open(o);
  if (e == 0) e = tts_kx_com_mosynt_UseMosynt(o->hDct, o->dct, &o->useMosynt);
  if (e == 0 && o->useMosynt) e = hlp_LoadKnowledgeBases(o);
  if (e != 0) return e;
  *phObj = KX_HSAFE{o, KX_ONEWORD_CHECK};
  e = hlp_CheckVersion(o);
  if (e != 0) return e;
  o->partCount = 1;
  o->textShift = 0;
  const char *lang = oneword_loc_Param(o, "langcode");
  if (lang == nullptr) {
    // oneword_loc_Param gives no error code, so the lookup is repeated to return the parameter
    // service's own.
    const char *ignored = nullptr;
    return tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "langcode", &ignored);
  }
  tts_kx_auxil_strlcpy(o->langCode, lang, sizeof o->langCode);
  if ((e = hlp_AllocStrings(o)) != 0) return e;
  tts_kx_auxil_strlcpy(o->tagName, "normal", sizeof o->tagName);
  o->tagNameLong = 0;
  // The settings are fetched for the mode "normal", the same name just stored as the current tag;
  // a reopen goes back to it as well.
  if ((e = tts_kx_oneword_GetMdeSettings(o, "normal")) != 0) return e;
  if ((e = hlp_GetPart(o)) != 0) return e;
  if ((e = oneword_dt_OpenMap(o)) != 0) return e;
  o->heapTable = tts_kx_OOCAllocator_heapFunctions;
  const int ooc = tts_kx_OOCAllocator_Con(&o->alloc, &o->heapTable, o->rsrc->pHeap);
  if (ooc != 0) {
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFeOneword, KX_ONEWORD_MSG_OBJECT_MODEL, nullptr);
    // The small code is shifted into this module's range: 1 becomes cause 7841.
    return tts_kx_oneword_OocCode(ooc);
  }
  if ((e = oneword_loc_LoadDTData(o)) != 0) return e;
  if ((e = hlp_ReadEscapeTags(o)) != 0) return e;
  if ((e = hlp_ReadSplitTable(o)) != 0) return e;
  if (!oneword_loc_Reserve(o, &o->nluCarry, ONEWORD_NLU_INITIAL) ||
      !oneword_loc_Reserve(o, &o->nluSentence, ONEWORD_NLU_INITIAL))
    return oneword_loc_NoMemory(o);
  return 0;
}

// ---- interface ----

TAMR_ERROR tts_kx_fe_oneword_ObjOpen(KX_HSAFE, KX_HRESOURCE hOwner, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_ONEWORD_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &r);
  if (e != 0) return e;
  // Without a heap there is no record, and without the registry there are no shared objects, so
  // both are required before anything is allocated.
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_ONEWORD_ERR_INVALID_ARG;
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoFeOneword, KX_LOG_LEVEL_TRACE, 0, "%s", "Open : Begin");
  FeOneword *o = tts_kx_heap_New<FeOneword>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeOneword, KX_ONEWORD_MSG_NO_MEMORY, nullptr);
    return KX_ONEWORD_ERR_NO_MEMORY;
  }
  // Must be set before any helper runs: the logging, heap and registry calls all go through
  // o->rsrc.
  o->rsrc = r;
  o->hOwner = hOwner;
  o->pfProcessNTokens = &tts_kx_oneword_ProcessNTokens;
  o->mosynt = tts_kx_heap_New<MosyntContext>(r->pHeap);
  if (o->mosynt == nullptr) {
    e = oneword_loc_NoMemory(o);
  } else {
    o->mosynt->hOwner = hOwner;
    e = hlp_GetShared(o);
    if (e == 0) e = hlp_Open(o, phObj);
  }
  if (e != 0) {
    *phObj = tts_kx_safeh_GetNullHandle();
    hlp_Release(o);
  }
  // Logs through r because o has been freed if the open failed.
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoFeOneword, KX_LOG_LEVEL_TRACE, 0, "Open : End (%x)", (unsigned)e);
  return e;
}

TAMR_ERROR tts_kx_fe_oneword_ObjClose(KX_HSAFE hObj) {
  FeOneword *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0 || o == nullptr) return e;
  hlp_TraceLevel4(o, "Close : Begin");
  // The log pointer is saved because the record is gone by the time the end is traced.
  KxLog *log = o->rsrc->pLog;
  hlp_Release(o);
  tts_kx_log_OutText(log, &tts_kx_modInfoFeOneword, KX_LOG_LEVEL_TRACE, 0, "%s", "Close : End");
  return 0;
}

// Reads the configuration again on the existing record, keeping the shared objects, the language
// code and the string buffers. The first error skips the remaining steps but releases nothing; the
// record still belongs to the handle and has to be closed.
TAMR_ERROR tts_kx_fe_oneword_ObjReopen(KX_HSAFE hObj) {
  FeOneword *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0 || o == nullptr) return e;
  hlp_TraceLevel4(o, "Reopen : Begin");
  e = hlp_CheckVersion(o);
  o->partCount = 1;
  if (e == 0) e = checkStatCOMP(o);
  if (e == 0) e = tts_kx_oneword_posparser_Reopen(o);
  TAMR_U32 use = 0;
  if (e == 0) e = tts_kx_com_mosynt_UseMosynt(o->hDct, o->dct, &use);
  if (e == 0) {
    // The old knowledge bases are dropped under the old flag, before it is overwritten. They are
    // reloaded even if the switch did not change, since their settings may have.
    if (o->useMosynt) hlp_UnloadKnowledgeBases(o);
    o->useMosynt = use;
    if (use) e = hlp_LoadKnowledgeBases(o);
  }
  if (e == 0) {
    tts_kx_auxil_strlcpy(o->tagName, "normal", sizeof o->tagName);
    o->tagNameLong = 0;
    e = tts_kx_oneword_GetMdeSettings(o, "normal");
  }
  if (e == 0) e = hlp_GetPart(o);
  if (e == 0) {
    // The map stays open; only its data is exchanged.
    oneword_loc_UnLoadDTData(o);
    e = oneword_loc_LoadDTData(o);
  }
  if (e == 0) e = hlp_ReadEscapeTags(o);
  if (e == 0) e = hlp_ReadSplitTable(o);
  tts_kx_log_OutText(o->rsrc->pLog, &tts_kx_modInfoFeOneword, KX_LOG_LEVEL_TRACE, 0, "Reopen : End (%x)",
                     (unsigned)e);
  return e;
}

// The list ends with a null pointer in place of a count.
constexpr const char *kResourceTypes[] = {KX_ONEWORD_ADDON_TYPE, nullptr};

// The list is static and belongs to the component, so the caller must not free it. A bad handle is
// reported ahead of a null types argument.
TAMR_ERROR tts_kx_fe_oneword_ResourceTypes(KX_HSAFE hObj, const char *const **types) {
  if (types != nullptr) *types = nullptr;
  FeOneword *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (types == nullptr) return KX_ONEWORD_ERR_INVALID_ARG;
  *types = kResourceTypes;
  return 0;
}

TAMR_ERROR hlp_ResourceMessage(const FeOneword *o, TAMR_ERROR code) {
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFeOneword, KX_ONEWORD_MSG_RESOURCE, nullptr);
  return code;
}

// Gets the dictionary bytes from one of three sources, tried in this order: broker data by name,
// the caller's own buffer, or a fetch through INET. All three end in LoadAddonDct, which fills
// phResource. On success the broker data or the fetch stays with the dictionary service; on
// failure it is released here.
TAMR_ERROR fe_oneword_ResourceLoad(KX_HSAFE hObj, const char *contentType, const char *name, const void *data,
                                   size_t size, KX_HSAFE hFetchArgs, KX_HSAFE *phResource) {
  if (phResource != nullptr) *phResource = tts_kx_safeh_GetNullHandle();
  FeOneword *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (o == nullptr || phResource == nullptr) return KX_ONEWORD_ERR_INVALID_ARG;
  // A name is required unless data is given, and a size without data is refused. The upper limit
  // is there because the size is passed on as 32 bits. After this test, a size of 0 implies that
  // name is not null.
  if (contentType == nullptr || (name == nullptr && (data == nullptr || size == 0)) ||
      (size != 0 && data == nullptr) || size > 0xffffffffu)
    return hlp_ResourceMessage(o, KX_ONEWORD_ERR_INVALID_ARG);
  KxBroker *broker = o->rsrc->pBroker;
  if (size == 0 && tts_kx_cstdlib_strstr(contentType, ";loader=broker") != nullptr) {
    KxBrkData *hData = nullptr;
    // A name the broker cannot open is not an error: the call returns 0 and the resource handle
    // stays null, so a caller has to look at the handle too.
    if (tts_kx_brk_DataOpenEx(broker, name, 1, &hData) != 0 || hData == nullptr) return 0;
    TAMR_U32 mapped = 0;
    const void *bytes = nullptr;
    e = tts_kx_brk_DataMapEx(broker, hData, 0, &mapped, &bytes);
    if (e == 0) e = o->dct->LoadAddonDct(o->hDct, bytes, mapped, hData, nullptr, phResource);
    if (e != 0) {
      // Unmapping comes before closing, and only if the mapping had produced a pointer.
      if (bytes != nullptr) tts_kx_brk_DataUnmap(broker, hData, bytes);
      tts_kx_brk_DataClose(broker, hData);
      *phResource = tts_kx_safeh_GetNullHandle();
    }
    return e;
  }
  if (data != nullptr && size != 0) return o->dct->LoadAddonDct(o->hDct, data, (TAMR_U32)size, nullptr, nullptr, phResource);
  if (o->inet == nullptr || o->inet->InetFetch == nullptr) return hlp_ResourceMessage(o, KX_ONEWORD_ERR_NOT_SUPPORTED);
  KX_HSAFE fetch = tts_kx_safeh_GetNullHandle();
  const char *absolute = nullptr, *type = nullptr;
  const void *bytes = nullptr;
  TAMR_U32 fetched = 0;
  e = o->inet->InetFetch(o->hInet, name, hFetchArgs, 0, &fetch, &absolute, &type, &bytes, &fetched);
  if (e != 0) return e;
  e = o->dct->LoadAddonDct(o->hDct, bytes, fetched, nullptr, fetch.pHandleData, phResource);
  if (e != 0) {
    // The dictionary service keeps the fetch only when it loaded the add-on.
    if (o->inet->InetFetchFree != nullptr) o->inet->InetFetchFree(o->hInet, fetch);
    *phResource = tts_kx_safeh_GetNullHandle();
  }
  return e;
}

// Accepts only handles that carry the dictionary service's check word, and passes the add-on
// inside to that service to be unloaded.
TAMR_ERROR tts_kx_fe_oneword_ResourceUnload(KX_HSAFE hObj, KX_HSAFE hResource) {
  FeOneword *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // Resources of other components are not add-on dictionaries.
  if (o == nullptr || hResource.u32Check != KX_DCTLKP_CHECK || hResource.pHandleData == nullptr)
    return KX_ONEWORD_ERR_INVALID_HANDLE;
  return o->dct->UnLoadAddonDct(o->hDct, static_cast<DctLkpAddon *>(hResource.pHandleData));
}

TAMR_ERROR tts_kx_fe_oneword_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  FeOneword *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0 || o == nullptr) return e;
  // The part-of-speech parser is started only when posActive is set; otherwise starting succeeds
  // with nothing to do. ProcessEnd follows the same flag, so the two calls stay paired.
  return o->posActive ? tts_kx_oneword_posparser_Start(o) : 0;
}

TAMR_ERROR tts_kx_fe_oneword_ProcessEnd(KX_HSAFE hObj) {
  FeOneword *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0 || o == nullptr) return e;
  return o->posActive ? tts_kx_oneword_posparser_End(o) : 0;
}

// The entries are positional and must follow the member order of IPipelineModule; a null marks a
// slot the component does not fill.
constexpr IFeOneword kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_oneword_ObjOpen,
    tts_kx_fe_oneword_ObjClose,
    tts_kx_fe_oneword_ObjReopen,
    tts_kx_fe_oneword_ResourceTypes,
    fe_oneword_ResourceLoad,
    tts_kx_fe_oneword_ResourceUnload,
    nullptr,
    nullptr,
    tts_kx_fe_oneword_ProcessStart,
    tts_kx_fe_oneword_Process,
    tts_kx_fe_oneword_ProcessEnd,
};

}  // namespace

// Version checking is left to the shared helper, which is handed this module's own two error codes
// for its answers.
TAMR_ERROR tts_kx_fe_oneword_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_ONEWORD_ERR_INVALID_ARG, KX_ONEWORD_ERR_NOT_SUPPORTED);
}
