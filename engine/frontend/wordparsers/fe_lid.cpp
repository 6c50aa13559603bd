// The language-identification component: object, setup from the
// parameters and "lidcfg", the six listened parameters, the active-language
// list, and process start and end.
#include "frontend/wordparsers/fe_lid.h"

#include <stdarg.h>

#include "frontend/wordparsers/lid_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"

namespace {

constexpr TAMR_S16 kOwnSource = -1;
constexpr TAMR_S16 kCommonSource = 1;
constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kDctObject = "FE_DCTLKP";
constexpr const char *kQueryObject = "COMPQUERY";
// The composed escape-language list is cut to this many characters.
constexpr TAMR_U32 kMaxComposed = 127;

// Bit order of the listeners in FeLidComponent::u32Listening.
constexpr const char *kListened[] = {"lidvoiceswitch", "lidlanguages", "lidscope", "lidmode",
                                     "membiasedrejectparam1", "membiasedrejectparam2"};
// Each entry's index is its bit in u32Listening and the number passed to hlp_Listen, so reordering
// the names means changing those calls as well.
constexpr TAMR_U32 kListenedCount = sizeof(kListened) / sizeof(kListened[0]);

KxParamc *hlp_Store(FeLidComponent *c) { return c->lid.rsrc->pParamc; }
KxHeap *hlp_Heap(FeLidComponent *c) { return c->lid.rsrc->pHeap; }

// Checks the handle before its data pointer is used. The out pointer is cleared first, so a
// rejected handle leaves the caller with null and not with a stale component.
TAMR_ERROR hlp_Object(KX_HSAFE h, FeLidComponent **c) {
  *c = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_LID_CHECK, 1) != 0) return KX_LID_ERR_INVALID_HANDLE;
  *c = static_cast<FeLidComponent *>(h.pHandleData);
  return 0;
}

// The text of a parameter, or null when it is missing or empty.
const char *hlp_Get(FeLidComponent *c, const char *name) {
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), name, &v) != 0 || v == nullptr || *v == '\0') return nullptr;
  return v;
}

// Case-insensitive, and a null value compares as the empty text, so callers can pass a missing
// parameter straight in and get false for any non-empty word.
bool hlp_Is(const char *value, const char *word) {
  return tts_kx_WZ_stricmp(value != nullptr ? value : "", word) == 0;
}

bool hlp_IsLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

char hlp_Lower(char ch) { return ch >= 'A' && ch <= 'Z' ? (char)(ch - 'A' + 'a') : ch; }

// Codes of three letters joined by single commas, walked up to and
// including the end: whether every position holds what it must. `onFault`
// (may be null) hears every offending position.
template <typename F>
bool hlp_WalkCodeList(const char *value, F onFault) {
  // The index modulo 4 tells what belongs at a position: 0 to 2 are letters, 3 is a comma or the
  // end. "enu,frf" ends at index 7, a separator slot, and passes. "enu," ends at index 4, a letter
  // slot, and fails, as does the empty text at index 0. In "en,frf" one missing letter shifts the
  // rest, so indexes 2, 3 and 6 are all reported.
  bool ok = true;
  for (TAMR_U32 i = 0;; ++i) {
    const char ch = value[i];
    const bool separator = (i % 4) == 3;
    const bool good = separator ? (ch == ',' || ch == '\0') : hlp_IsLetter(ch);
    if (!good) {
      ok = false;
      onFault(i);
    }
    if (ch == '\0') break;
  }
  return ok;
}

TAMR_ERROR hlp_NoMemory(FeLidComponent *c, TAMR_U32 message) {
  tts_kx_log_OutPublic(c->lid.rsrc->pLog, &tts_kx_modInfoFeLid, message, nullptr);
  return KX_LID_ERR_NO_MEMORY;
}

// A failure of a parameter set, a listener or the models: message 48000.
TAMR_ERROR hlp_Failed(FeLidComponent *c, TAMR_ERROR e) {
  // Success passes through unlogged, so a call can be wrapped directly in a return or an error
  // test.
  if (e != 0) tts_kx_log_OutPublic(c->lid.rsrc->pLog, &tts_kx_modInfoFeLid, KX_LID_MSG_NO_MEMORY, nullptr);
  return e;
}

TAMR_ERROR hlp_Listen(FeLidComponent *c, TAMR_U32 bit) {
  const TAMR_ERROR e = tts_kx_paramc_ListenerAdd(hlp_Store(c), kListened[bit], &c->listener);
  // The bit is set only after a successful add, so hlp_Unlisten removes exactly the listeners that
  // were registered, even when the setup stopped halfway.
  if (e == 0) c->u32Listening |= 1u << bit;
  return hlp_Failed(c, e);
}

void hlp_Unlisten(FeLidComponent *c) {
  for (TAMR_U32 i = 0; i < kListenedCount; ++i) {
    if ((c->u32Listening & (1u << i)) != 0) tts_kx_paramc_ListenerRemove(hlp_Store(c), kListened[i], &c->listener);
  }
  c->u32Listening = 0;
}

TAMR_ERROR hlp_Set(FeLidComponent *c, const char *name, const char *value) {
  return hlp_Failed(c, tts_kx_paramc_ParamSetStr(hlp_Store(c), name, value));
}

TAMR_ERROR hlp_Consult(void *user, const char *name, const char *value, int *allow) {
  (void)user;
  // A refused value both clears the allow flag and returns the error; an accepted one leaves the
  // flag as the caller set it.
  const TAMR_ERROR e = fe_lid_loc_Check(name, value);
  if (e != 0) *allow = 0;
  return e;
}

TAMR_ERROR hlp_Notify(void *user, const char *name, const char *value) {
  return fe_lid_loc_Apply(static_cast<FeLidComponent *>(user), name, value);
}

void hlp_FreeActive(FeLidComponent *c) {
  // The pointer and the count are reset together, because BuildActiveList appends at the count and
  // may return early with no list at all.
  tts_kx_heap_Free(hlp_Heap(c), c->lid.pActive);
  c->lid.pActive = nullptr;
  c->lid.u16ActiveCount = 0;
}

// The second half of close: listeners, tables and models.
void hlp_Teardown(FeLidComponent *c) {
  // Listeners go first, so that a later parameter change cannot rebuild the active list from
  // models that are being closed.
  hlp_Unlisten(c);
  hlp_FreeActive(c);
  tts_kx_lid_CloseModels(&c->lid);
}

void hlp_SetMode(FeLidComponent *c, TAMR_U32 rejection, TAMR_U32 memoryBias) {
  c->lid.ownSettings.u32Rejection = rejection;
  c->lid.commonSettings.u32Rejection = rejection;
  c->lid.u32MemoryBias = memoryBias;
}

// Gives both sets the same parameters. A null p2 leaves the second parameter of each set as it
// was, which the switch to forced choice in fe_lid_loc_Apply relies on.
void hlp_SetParams(FeLidComponent *c, TAMR_U32 p1, const TAMR_U32 *p2) {
  LidSetSettings *sets[] = {&c->lid.ownSettings, &c->lid.commonSettings};
  for (LidSetSettings *s : sets) {
    s->u32Param1 = p1;
    if (p2 != nullptr) s->u32Param2 = *p2;
  }
}

// Decimal text into `buf` (at least 11 bytes).
const char *hlp_Decimal(TAMR_U32 value, char *buf) { return tts_kx_WZ_utoa(value, buf, 10); }

// Step 3 of the setup: the extra escape languages of a voice that speaks
// several languages narrow "lidlanguages".
TAMR_ERROR hlp_ExtraEscapeLanguages(FeLidComponent *c, const char *extra) {
  FeLidObject *o = &c->lid;
  KxLog *log = o->rsrc->pLog;
  // The walk serves only to log each bad position; its result is ignored and the setup goes on
  // with the text as given.
  hlp_WalkCodeList(extra, [&](TAMR_U32) {
    tts_kx_log_OutPublic(log, &tts_kx_modInfoFeLid, KX_LID_MSG_ESC_BAD_CHAR, "%s%s", "extraesclang", extra);
  });
  const TAMR_U32 length = (TAMR_U32)tts_kx_cstdlib_strlen(extra);
  // Codes start at every fourth character, so a text of 7 characters is read at 0 and 4. Pieces
  // that are not three letters followed by a comma or the end are skipped here, as the walk above
  // has already reported them.
  for (TAMR_U32 start = 0; start + 3 <= length; start += 4) {
    char code[4] = {hlp_Lower(extra[start]), hlp_Lower(extra[start + 1]), hlp_Lower(extra[start + 2]), '\0'};
    if (!hlp_IsLetter(code[0]) || !hlp_IsLetter(code[1]) || !hlp_IsLetter(code[2])) continue;
    if (start + 3 < length && extra[start + 3] != ',') continue;
    // A code is reported when the voice does not speak it or when it is the voice's own language.
    // It is only logged and still takes part in the list composed below.
    if (tts_kx_cstdlib_strstr(o->pVoiceLanguages, code) == nullptr || hlp_Is(o->pLangcode, code))
      tts_kx_log_OutPublic(log, &tts_kx_modInfoFeLid, KX_LID_MSG_ESC_BAD_CODE, "%s%s", "language", code);
  }
  // The voice's language, a comma and the extra codes: with "enu" and "frf,ged" that is 3 + 1 + 7
  // = 11 characters, plus one for the terminator. The filtered list is never longer than the
  // composed one, so both buffers get this size.
  const TAMR_U32 composedLength = (TAMR_U32)tts_kx_cstdlib_strlen(o->pLangcode) + 1 + length;
  char *composed = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(c), (size_t)composedLength + 1));
  char *kept = static_cast<char *>(tts_kx_heap_Alloc(hlp_Heap(c), (size_t)composedLength + 1));
  TAMR_ERROR e = 0;
  if (composed == nullptr || kept == nullptr) {
    e = hlp_NoMemory(c, KX_LID_MSG_ESC_NO_MEMORY);
  } else {
    tts_kx_cstdlib_strcpy(composed, o->pLangcode);
    tts_kx_cstdlib_strcat(composed, ",");
    tts_kx_cstdlib_strcat(composed, extra);
    const char *current = hlp_Get(c, "lidlanguages");
    // With no "lidlanguages" value there is nothing to narrow, so the whole composed list becomes
    // the value, without the cut of the other branch.
    if (current == nullptr) {
      tts_kx_cstdlib_strcpy(kept, composed);
    } else {
      // In a list of three-letter codes index 127 is a separator slot (127 = 31 * 4 + 3), so the
      // cut leaves 32 whole codes and no partial one.
      if (composedLength > kMaxComposed) composed[kMaxComposed] = '\0';
      kept[0] = '\0';
      for (char *item = composed; *item != '\0';) {
        char *comma = tts_kx_cstdlib_strchr(item, ',');
        char *next = comma != nullptr ? comma + 1 : item + tts_kx_cstdlib_strlen(item);
        // The comma is overwritten to end the item in place, which is why the next position is
        // worked out beforehand.
        if (comma != nullptr) *comma = '\0';
        // Keeps the items that occur in the current value, in composed order: "enu,frf,ged"
        // against "frf,spe" leaves "frf". If nothing matches, the parameter is set to the empty
        // text.
        if (*item != '\0' && tts_kx_cstdlib_strstr(current, item) != nullptr) {
          if (kept[0] != '\0') tts_kx_cstdlib_strcat(kept, ",");
          tts_kx_cstdlib_strcat(kept, item);
        }
        item = next;
      }
    }
    e = hlp_Set(c, "lidlanguages", kept);
  }
  tts_kx_heap_Free(hlp_Heap(c), composed);
  tts_kx_heap_Free(hlp_Heap(c), kept);
  return e;
}

// The first "lidcfg" value of `key` in `source`, or null.
TAMR_ERROR hlp_Config(FeLidComponent *c, TAMR_S16 source, const char *key, const char **value) {
  uint8_t separator = 0;
  return lid_loc_Lookup(&c->lid, source, "lidcfg", key, value, &separator);
}

// "rejectparam1" and "rejectparam2" of one source into a set (16-bit values).
TAMR_ERROR hlp_ConfigParams(FeLidComponent *c, TAMR_S16 source, LidSetSettings *s) {
  const char *const keys[2] = {"rejectparam1", "rejectparam2"};
  TAMR_U32 *fields[2] = {&s->u32Param1, &s->u32Param2};
  for (int i = 0; i < 2; ++i) {
    const char *v = nullptr;
    const TAMR_ERROR e = hlp_Config(c, source, keys[i], &v);
    if (e != 0) return e;
    // The cast keeps the low 16 bits, so 70000 is stored as 4464. A key that is absent leaves the
    // field at the value the caller put there.
    if (v != nullptr) *fields[i] = (TAMR_U16)tts_kx_cstdlib_strtoul(v, nullptr, 10);
  }
  return 0;
}

// Fuzzy matching of one set: threshold and fallback language.
TAMR_ERROR hlp_ConfigFuzzy(FeLidComponent *c, TAMR_S16 source, LidSetSettings *s) {
  const char *v = nullptr;
  TAMR_ERROR e = hlp_Config(c, source, "fuzzythreshold", &v);
  if (e != 0) return e;
  // Either key on its own turns fuzzy matching on; the other setting then keeps the default that
  // fe_lid_HlpOpen stored beforehand.
  if (v != nullptr) {
    s->u32Fuzzy = 1;
    s->u32FuzzyThreshold = (TAMR_U32)tts_kx_cstdlib_strtoul(v, nullptr, 10);
    fe_lid_loc_Trace(c,
                     source == kOwnSource ? "setting fuzzy matching threshold to %7lu"
                                          : "setting common fuzzy matching threshold to %7lu",
                     (unsigned long)s->u32FuzzyThreshold);
  }
  if ((e = hlp_Config(c, source, "fuzzyfallbacklang", &v)) != 0) return e;
  if (v != nullptr) {
    s->u32Fuzzy = 1;
    lid_loc_CopyCut(s->szFuzzyFallback, sizeof(s->szFuzzyFallback), v, (TAMR_U32)tts_kx_cstdlib_strlen(v));
    fe_lid_loc_Trace(c, "setting fuzzy matching fallback language to %s", s->szFuzzyFallback);
  }
  return 0;
}

// The setup of open and reopen.
TAMR_ERROR fe_lid_HlpOpen(FeLidComponent *c) {
  FeLidObject *o = &c->lid;
  // The voice's languages must be read first, since the extra escape languages are checked against
  // them. Throughout this setup a parameter is written before its own listener is added, so the
  // component does not react to its own defaults.
  TAMR_ERROR e = tts_kx_lid_ReadVoiceLanguages(o);
  if (e != 0) return hlp_Failed(c, e);
  const char *extra = hlp_Get(c, "extraesclang");
  const char *vs = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), "lidvoiceswitch", &vs) != 0) {
    if ((e = hlp_Set(c, "lidvoiceswitch", "no")) != 0) return e;
    o->u32VoiceSwitchOff = 1;
  } else {
    o->u32VoiceSwitchOff = hlp_Is(vs, "yes") ? 0 : 1;
  }
  // More than three characters means more than one three-letter code. This step comes before
  // "lidlanguages" is read below, so the active list is built from the narrowed value.
  if (tts_kx_cstdlib_strlen(o->pVoiceLanguages) > 3 && extra != nullptr) {
    if ((e = hlp_ExtraEscapeLanguages(c, extra)) != 0) return e;
  }
  // This listener is added before the models are opened, so "lidvoiceswitch" is still followed
  // when they turn out not to be enabled. The other five are added only after that check.
  if ((e = hlp_Listen(c, 0)) != 0) return e;

  TAMR_U32 enabled = 0;
  if ((e = tts_kx_lid_OpenModels(o, &enabled)) != 0) return hlp_Failed(c, e);
  if (enabled == 0) return 0;
  o->u32Scope = 0;

  const char *v = nullptr;
  if ((e = hlp_Config(c, kOwnSource, "lidscope", &v)) != 0) return e;
  // The common source is asked only when the own source has no value. If neither has one, the
  // scope stays 0, which is published below as "none".
  if (v == nullptr && (e = hlp_Config(c, kCommonSource, "lidscope", &v)) != 0) return e;
  if (v != nullptr) o->u32Scope = tts_kx_cstdlib_strstr(v, "user-defined") != nullptr ? 1 : 2;

  const char *languages = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), "lidlanguages", &languages) != 0) {
    if ((e = hlp_Set(c, "lidlanguages", "")) != 0) return e;
  } else if ((e = fe_lid_loc_BuildActiveList(c, languages)) != 0) {
    return e;
  }
  if ((e = hlp_Listen(c, 1)) != 0) return e;

  const char *scope = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), "lidscope", &scope) != 0) {
    const char *const names[3] = {"none", "user-defined", "message"};
    if ((e = hlp_Set(c, "lidscope", names[o->u32Scope])) != 0) return e;
  } else if (fe_lid_loc_Check("lidscope", scope) == 0) {
    fe_lid_loc_Apply(c, "lidscope", scope);
  }
  if ((e = hlp_Listen(c, 2)) != 0) return e;

  const char *t1 = hlp_Get(c, "membiasedrejectparam1");
  const char *t2 = hlp_Get(c, "membiasedrejectparam2");
  // Both texts must start with a digit, and at least one number must be nonzero, for the pair to
  // count as given: "0" and "300" do, "0" and "0" do not, nor does one value without the other.
  const bool numbers = t1 != nullptr && t2 != nullptr && tts_kx_cstdlib_isdigit((unsigned char)t1[0]) &&
                       tts_kx_cstdlib_isdigit((unsigned char)t2[0]);
  const TAMR_U32 given1 = numbers ? (TAMR_U32)tts_kx_cstdlib_strtoul(t1, nullptr, 10) : 0;
  const TAMR_U32 given2 = numbers ? (TAMR_U32)tts_kx_cstdlib_strtoul(t2, nullptr, 10) : 0;
  const bool given = numbers && (given1 != 0 || given2 != 0);

  if ((e = hlp_Config(c, kOwnSource, "lidmode", &v)) != 0) return e;
  if (v != nullptr && tts_kx_cstdlib_strstr(v, "rejection") != nullptr) o->ownSettings.u32Rejection = 1;
  bool commonBias = false;
  // A failed lookup in the common source is treated like an absent value, whereas a failure in the
  // own source ends the setup. The same holds for the other common lookups from here on.
  if (hlp_Config(c, kCommonSource, "lidmode", &v) == 0 && v != nullptr) {
    if (tts_kx_cstdlib_strstr(v, "rejection") != nullptr) o->commonSettings.u32Rejection = 1;
    if (tts_kx_cstdlib_strstr(v, "memory-bias") != nullptr) o->u32MemoryBias = commonBias = true;
  }
  const char *mode = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), "lidmode", &mode) != 0) {
    const char *name = o->ownSettings.u32Rejection != 0 || o->commonSettings.u32Rejection != 0 ? "rejection"
                       : o->u32MemoryBias != 0                                                 ? "memory-bias"
                                                                                               : "forced-choice";
    if ((e = hlp_Set(c, "lidmode", name)) != 0) return e;
  } else if (hlp_Is(mode, "rejection")) {
    hlp_SetMode(c, 1, 0);
  } else if (hlp_Is(mode, "memory-bias")) {
    hlp_SetMode(c, 0, 1);
  } else if (hlp_Is(mode, "forced-choice")) {
    hlp_SetMode(c, 0, 0);
  }
  if ((e = hlp_Listen(c, 3)) != 0) return e;

  // These defaults survive only where the configuration is read and lacks a key; each other branch
  // below overwrites both values.
  o->ownSettings.u32Param1 = o->commonSettings.u32Param1 = 0;
  o->ownSettings.u32Param2 = o->commonSettings.u32Param2 = 50;
  if (o->u32MemoryBias != 0) {
    // For memory bias the order of preference is the pair given as parameters, then the
    // configuration if the common source asked for this mode, then the fixed pair 10000 and 65000.
    if (given) {
      hlp_SetParams(c, given1, &given2);
    } else if (commonBias) {
      if ((e = hlp_ConfigParams(c, kOwnSource, &o->ownSettings)) != 0) return e;
      hlp_ConfigParams(c, kCommonSource, &o->commonSettings);
    } else {
      const TAMR_U32 p2 = 65000;
      hlp_SetParams(c, 10000, &p2);
    }
  } else if (o->ownSettings.u32Rejection != 0 || o->commonSettings.u32Rejection != 0) {
    const TAMR_U32 p2 = 0;
    hlp_SetParams(c, 1000, &p2);
  } else {
    const TAMR_U32 p2 = 0;
    hlp_SetParams(c, 0, &p2);
  }
  // Large enough for 4294967295, ten digits and the terminator.
  char buf[12];
  if ((e = hlp_Set(c, "membiasedrejectparam1", hlp_Decimal(o->commonSettings.u32Param1, buf))) != 0) return e;
  if ((e = hlp_Set(c, "membiasedrejectparam2", hlp_Decimal(o->commonSettings.u32Param2, buf))) != 0) return e;
  // Listening starts after the two sets above. A notification for them would go through
  // fe_lid_loc_Apply, which writes one value into both sets and would replace the own set's
  // configured parameters with the common ones.
  if ((e = hlp_Listen(c, 4)) != 0 || (e = hlp_Listen(c, 5)) != 0) return e;

  if ((e = hlp_Config(c, kOwnSource, "numfallback", &v)) != 0) return e;
  // The presence of the key is what counts; its value is not looked at.
  o->ownSettings.u32NumFallback = v != nullptr ? 1 : 0;
  o->commonSettings.u32NumFallback = hlp_Config(c, kCommonSource, "numfallback", &v) == 0 && v != nullptr ? 1 : 0;

  LidSetSettings *sets[] = {&o->ownSettings, &o->commonSettings};
  for (LidSetSettings *s : sets) {
    // The defaults must be in place before hlp_ConfigFuzzy runs, because it writes only what it
    // finds.
    s->u32Fuzzy = 0;
    s->u32FuzzyThreshold = 1000;
    lid_loc_CopyCut(s->szFuzzyFallback, sizeof(s->szFuzzyFallback), "enx", 3);
  }
  if ((e = hlp_ConfigFuzzy(c, kOwnSource, &o->ownSettings)) != 0) return e;
  hlp_ConfigFuzzy(c, kCommonSource, &o->commonSettings);
  return 0;
}

// Releases the shared objects and frees the component.
void hlp_Free(FeLidComponent *c) {
  // The record is fetched before the component is freed, as its heap is needed for that very call.
  // Each shared object is released only if it was obtained, so tts_kx_fe_lid_ObjOpen can use this
  // for a component that is only partly set up.
  RsrcRecord *r = c->lid.rsrc;
  hlp_Teardown(c);
  if (c->ss != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  if (c->lid.dct != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kDctObject);
  if (c->lid.compQuery != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kQueryObject);
  tts_kx_heap_Free(r->pHeap, c);
}

TAMR_ERROR tts_kx_fe_lid_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_LID_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr || r->pParamc == nullptr) return KX_LID_ERR_INVALID_ARG;
  FeLidComponent *c = tts_kx_heap_New<FeLidComponent>(r->pHeap);
  if (c == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeLid, KX_LID_MSG_NO_MEMORY, nullptr);
    return KX_LID_ERR_NO_MEMORY;
  }
  c->lid.rsrc = r;
  c->lid.hOwner = hRsrc;
  c->hRsrc = hRsrc;
  // Must be filled before fe_lid_HlpOpen, which registers this listener; the component itself is
  // the user pointer that hlp_Notify casts back.
  c->listener = KxParamListener{c, hlp_Consult, hlp_Notify};
  const void *table = nullptr;
  KX_HSAFE h{};
  e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_LID_ERR_INVALID_ARG, &table, &h);
  if (e == 0) {
    c->ss = static_cast<const ISynthStream *>(table);
    e = tts_kx_objc_GetInterface(r->pObjc, kDctObject, KX_LID_ERR_INVALID_ARG, &table, &c->lid.hDct);
  }
  if (e == 0) {
    c->lid.dct = static_cast<const IFeDctLkp *>(table);
    // This object is optional: its failure is not stored in the error, and the pointer then stays
    // null. The stream and dictionary objects are required.
    if (tts_kx_objc_GetInterface(r->pObjc, kQueryObject, KX_LID_ERR_INVALID_ARG, &table, &c->lid.hCompQuery) == 0)
      c->lid.compQuery = static_cast<const ICompQuery *>(table);
    e = fe_lid_HlpOpen(c);
  }
  if (e != 0) {
    hlp_Free(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_LID_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_lid_ObjClose(KX_HSAFE hObj) {
  FeLidComponent *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  // The streams are closed while the stream interface is still held. An error from closing is
  // returned, but the component is freed all the same and the handle must not be used again.
  e = tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  hlp_Free(c);
  return e;
}

TAMR_ERROR fe_lid_ObjReopen(KX_HSAFE hObj) {
  FeLidComponent *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  hlp_Teardown(c);
  FeLidObject *o = &c->lid;
  // The setup mostly switches these settings on where the configuration asks for them and does not
  // clear them otherwise, so values from the previous opening would carry over without this reset.
  // The shared objects and the component are kept.
  o->u32Scope = 0;
  o->u32MemoryBias = 0;
  o->ownSettings = LidSetSettings{};
  o->commonSettings = LidSetSettings{};
  return fe_lid_HlpOpen(c);
}

TAMR_ERROR tts_kx_fe_lid_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  FeLidComponent *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  FeLidObject *o = &c->lid;
  // Ends streams left open by an earlier run before the opener is initialised again and forgets
  // them.
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, o->rsrc->pLog, &tts_kx_modInfoFeLid);
  o->u32UseCommonSet = 0;
  if (o->u32MemoryBias != 0) {
    // The bias starts from the common set's first parameter, 10000 by default in this mode; an
    // initial value given by parameter can replace it below.
    o->u32BiasValue = o->commonSettings.u32Param1;
    const char *langcode = hlp_Get(c, "langcode");
    const char *ta = hlp_Get(c, "textanalysison");
    const char *initLanguage = hlp_Get(c, "initcommonbiaslanguage");
    TAMR_S32 initValue = 0;
    tts_kx_paramc_ParamGetInt(hlp_Store(c), "initcommonbiasvalue", &initValue);
    if (hlp_Is(ta, "yes")) {
      // With text analysis on, the initial bias parameters are cleared rather than used, and the
      // bias language is the first three characters of "langcode".
      o->u32TextAnalysis = 1;
      if ((e = hlp_Set(c, "initcommonbiasvalue", "0")) != 0 || (e = hlp_Set(c, "initcommonbiaslanguage", "")) != 0)
        return e;
      langcode = hlp_Get(c, "langcode");
      lid_loc_CopyCut(o->szBiasLanguage, sizeof(o->szBiasLanguage), langcode != nullptr ? langcode : "", 3);
    } else if (initValue != 0 && initLanguage != nullptr) {
      o->u32BiasValue = (TAMR_U32)initValue;
      lid_loc_CopyCut(o->szBiasLanguage, sizeof(o->szBiasLanguage), initLanguage,
                      (TAMR_U32)tts_kx_cstdlib_strlen(initLanguage));
    } else {
      lid_loc_CopyCut(o->szBiasLanguage, sizeof(o->szBiasLanguage), langcode != nullptr ? langcode : "",
                      langcode != nullptr ? (TAMR_U32)tts_kx_cstdlib_strlen(langcode) : 0);
    }
  }
  // With scope 0 the run succeeds without opening streams, and the check for models is skipped
  // too.
  if (o->u32Scope == 0) return 0;
  if (o->ownSet.u16LanguageCount == 0 && o->commonSet.u16LanguageCount == 0) {
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFeLid, KX_LID_MSG_NO_MODELS, nullptr);
    return KX_LID_ERR_NO_MODELS;
  }
  tts_kx_synstrmaux_RegisterInStream(&c->opener, "text/plain;charset=utf-8", 0, &c->inText);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, KX_CONTENT_TYPE_MARKERS, 0, &c->inMarkers);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, "text/plain;charset=utf-8", &c->outText);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, KX_CONTENT_TYPE_MARKERS, &c->outMarkers);
  e = tts_kx_synstrmaux_OpenStreams(&c->opener, c->ss, hSet);
  // Some streams may already be open when another fails, so they are closed here and the original
  // error is returned.
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  return e;
}

TAMR_ERROR tts_kx_fe_lid_ProcessEnd(KX_HSAFE hObj) {
  FeLidComponent *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  // Cleared for the next run, because tts_kx_fe_lid_ProcessStart sets this flag but does not reset
  // it.
  c->lid.u32TextAnalysis = 0;
  return tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
}

TAMR_ERROR hlp_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  return tts_kx_fe_lid_Process(hObj, hDb, result);
}

// The entries are matched to the interface by position, so their order must follow
// IPipelineModule; null marks an operation this component does not provide.
constexpr IFeLid kTable = {{
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_lid_ObjOpen,
    tts_kx_fe_lid_ObjClose,
    fe_lid_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_lid_ProcessStart,
    hlp_Process,
    tts_kx_fe_lid_ProcessEnd,
}};

}  // namespace

TAMR_ERROR fe_lid_loc_Check(const char *name, const char *value) {
  const char *v = value != nullptr ? value : "";
  bool ok = true;
  if (tts_kx_cstdlib_strcmp(name, "lidscope") == 0) {
    ok = hlp_Is(v, "none") || hlp_Is(v, "user-defined") || hlp_Is(v, "message");
  } else if (tts_kx_cstdlib_strcmp(name, "lidmode") == 0) {
    ok = hlp_Is(v, "rejection") || hlp_Is(v, "memory-bias") || hlp_Is(v, "forced-choice");
  } else if (tts_kx_cstdlib_strcmp(name, "lidlanguages") == 0) {
    // The empty text is let through separately, since the walk would reject it; it stands for no
    // active languages. Names not listed here, such as the two reject parameters, are accepted
    // with any value.
    ok = *v == '\0' || hlp_WalkCodeList(v, [](TAMR_U32) {});
  } else if (tts_kx_cstdlib_strcmp(name, "lidvoiceswitch") == 0) {
    ok = hlp_Is(v, "yes") || hlp_Is(v, "no");
  }
  return ok ? 0 : KX_LID_ERR_OUT_OF_RANGE;
}

TAMR_ERROR fe_lid_loc_Apply(FeLidComponent *c, const char *name, const char *value) {
  const char *v = value != nullptr ? value : "";
  FeLidObject *o = &c->lid;
  if (tts_kx_cstdlib_strcmp(name, "lidscope") == 0) {
    o->u32Scope = hlp_Is(v, "user-defined") ? 1 : hlp_Is(v, "message") ? 2 : 0;
  } else if (tts_kx_cstdlib_strcmp(name, "lidmode") == 0) {
    // A change of mode also resets the parameters to that mode's fixed values, so reject
    // parameters set earlier do not survive a switch to rejection or memory bias. Forced choice
    // zeroes the first and keeps the second.
    if (hlp_Is(v, "rejection")) {
      const TAMR_U32 p2 = 0;
      hlp_SetMode(c, 1, 0);
      hlp_SetParams(c, 1000, &p2);
    } else if (hlp_Is(v, "memory-bias")) {
      const TAMR_U32 p2 = 65000;
      hlp_SetMode(c, 0, 1);
      hlp_SetParams(c, 10000, &p2);
    } else {
      hlp_SetMode(c, 0, 0);
      hlp_SetParams(c, 0, nullptr);
    }
  } else if (tts_kx_cstdlib_strcmp(name, "lidlanguages") == 0) {
    return fe_lid_loc_BuildActiveList(c, v);
  } else if (tts_kx_cstdlib_strcmp(name, "lidvoiceswitch") == 0) {
    o->u32VoiceSwitchOff = hlp_Is(v, "yes") ? 0 : 1;
  } else if (tts_kx_cstdlib_strcmp(name, "membiasedrejectparam1") == 0) {
    o->ownSettings.u32Param1 = o->commonSettings.u32Param1 = (TAMR_U32)tts_kx_cstdlib_strtoul(v, nullptr, 10);
  } else if (tts_kx_cstdlib_strcmp(name, "membiasedrejectparam2") == 0) {
    o->ownSettings.u32Param2 = o->commonSettings.u32Param2 = (TAMR_U32)tts_kx_cstdlib_strtoul(v, nullptr, 10);
  }
  return 0;
}

TAMR_ERROR fe_lid_loc_BuildActiveList(FeLidComponent *c, const char *value) {
  FeLidObject *o = &c->lid;
  const char *v = value != nullptr ? value : "";
  // The old list goes first, so an empty value or a failed allocation leaves no active languages
  // rather than outdated ones.
  hlp_FreeActive(c);
  if (*v == '\0') return 0;
  TAMR_U32 items = 1;
  // One more than the number of commas is an upper bound: "enu,frf,ged" reserves three entries.
  // Rejected items use none, and u16ActiveCount tells how many are filled.
  for (const char *p = v; *p != '\0'; ++p) items += *p == ',' ? 1 : 0;
  o->pActive = tts_kx_heap_New<LidActiveLanguage>(hlp_Heap(c), items);
  if (o->pActive == nullptr) return lid_loc_NoMemory(o);
  bool malformed = false;
  char code[4] = {0, 0, 0, 0};
  TAMR_U32 length = 0;
  for (TAMR_U32 i = 0;; ++i) {
    const char ch = v[i];
    if (ch != ',' && ch != '\0') {
      // Letters beyond the third are counted but not stored, so an item of four or more is seen as
      // malformed without overrunning the buffer.
      if (length < 3) code[length] = hlp_Lower(ch);
      ++length;
      continue;
    }
    if (length == 3) {
      // The group code is the first two letters and an x, so "enu" can also be served by a model
      // language "enx".
      char group[4] = {code[0], code[1], 'x', '\0'};
      LidModelLanguage *found = nullptr;
      LidModel *sets[] = {&o->commonSet, &o->ownSet};
      // The first hit wins: exact code, then group code in the common set, and then the same in
      // the own set. A group match in the common set therefore comes before an exact one in the
      // own set.
      for (LidModel *set : sets) {
        if (found == nullptr) found = hlp_FindModelLng(o, code, set);
        if (found == nullptr) found = hlp_FindModelLng(o, group, set);
      }
      if (found == nullptr) {
        fe_lid_loc_Trace(c,
                         "Language \"%s\" cannot be added to the language identifier active languages: not "
                         "supported by the Parlovane models",
                         code);
      } else if (found->u32Installed != 0 || found->u32Spoken != 0) {
        LidActiveLanguage *a = &o->pActive[o->u16ActiveCount++];
        lid_loc_CopyCut(a->szCode, sizeof(a->szCode), code, 3);
        lid_loc_CopyCut(a->szGroupCode, sizeof(a->szGroupCode), group, 3);
      }
    } else {
      // Covers empty items too, such as the one after a trailing comma. The fault is logged once
      // after the loop, the well-formed items stay in the list, and the call still succeeds.
      malformed = true;
    }
    length = 0;
    if (ch == '\0') break;
  }
  if (malformed)
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_modInfoFeLid, KX_LID_MSG_BAD_LIST, "%s%s", "languageCodeList", v);
  return 0;
}

void fe_lid_loc_Trace(FeLidComponent *c, const char *format, ...) {
  KxLog *log = c->lid.rsrc->pLog;
  // Returns before the arguments are touched, so a trace that is switched off costs no formatting.
  if (!tts_kx_log_Accepts(log, KX_LID_TRACE_LEVEL) || tts_kx_log_GetLogLevel(log) < KX_LID_TRACE_LEVEL) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &tts_kx_modInfoFeLid, KX_LID_TRACE_LEVEL, 0, format, args);
  va_end(args);
}

TAMR_ERROR tts_kx_fe_lid_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IFeLid **>(table), &kTable, KX_LID_ERR_INVALID_ARG,
                               KX_LID_ERR_NOT_SUPPORTED);
}
