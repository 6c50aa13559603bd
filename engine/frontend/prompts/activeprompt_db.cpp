// The active-prompt database object: open from broker data or memory, the
// audio source of recorded prompts, add-on registration, the compatibility
// check against the current voice, prompt lookup and the load trace.
#include "frontend/prompts/activeprompt_db.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

// Opens a prompt database from a RIFF form, keeps it for lookup and takes it down again. Opening
// detaches the form's bytes, lets the chunk reader fill the fields, then settles the audio source
// if there are recordings and registers a named add-on. Prompts stay packed in their groups and
// are decoded on demand into `ActivePrompt` views, which point into the database's tables and must
// not outlive it. Whether the database fits the voice is decided at first use and then remembered.
// Parameter callbacks keep the add-on's offset and usage up to date while it is registered.
const char *const AP_BOUNDARYCND_STR[8] = {"[*]", "[S]", "[P]", "[S|P]", "[...]", "[p]", "[P|...]", "[PG]"};

namespace {

constexpr const char *kInMemoryName = "in-memory APDB";
constexpr const char *kSpeechBaseScheme = "x-parlovane-speechbase://";

// Each element needs its own type string because hlp_FreeGroup frees it per element. The pointer
// is nulled first, so a failed duplication cannot leave the source's string in the copy. The
// result is nonzero for success, unlike the error codes used elsewhere.
int hlp_CopyGroup(const void *src, KxHeap *heap, void *dst) {
  PartsGroup *d = (PartsGroup *)dst;
  d->pTypes = nullptr;
  return tts_kx_domain_mngr_utils_DuplicateString(heap, ((const PartsGroup *)src)->pTypes, &d->pTypes) == 0;
}
void hlp_FreeGroup(void *elem, KxHeap *heap) {
  PartsGroup *g = (PartsGroup *)elem;
  tts_kx_heap_Free(heap, g->pTypes);
  g->pTypes = nullptr;
}
constexpr VectorElemDesc kGroupDesc = {sizeof(PartsGroup), hlp_CopyGroup, hlp_FreeGroup};

// Reads little-endian values byte by byte, so neither the address's alignment nor the machine's
// byte order matters: the bytes 34 12 give 0x1234.
TAMR_U16 hlp_U16(const unsigned char *p) { return (TAMR_U16)(p[0] | (p[1] << 8)); }
TAMR_U32 hlp_U32(const unsigned char *p) {
  return (TAMR_U32)p[0] | ((TAMR_U32)p[1] << 8) | ((TAMR_U32)p[2] << 16) | ((TAMR_U32)p[3] << 24);
}

const char *hlp_Str(const char *s) { return s != nullptr ? s : ""; }

KxLog *hlp_Log(const activeprompt_db *db) { return db->pOwner->pRsrc->pLog; }
KxHeap *hlp_Heap(const activeprompt_db *db) { return db->pOwner->pRsrc->pHeap; }
KxParamc *hlp_Paramc(const activeprompt_db *db) { return db->pOwner->pRsrc->pParamc; }

TAMR_ERROR hlp_NoMemory(const activeprompt_db *db) {
  tts_kx_log_OutPublic(hlp_Log(db), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, "");
  return KX_DOMAIN_ERR_NO_MEMORY;
}

// Heap copy of the concatenation of up to four parts (null parts skipped).
char *hlp_Join(KxHeap *heap, const char *a, const char *b, const char *c = nullptr, const char *d = nullptr) {
  const char *parts[4] = {a, b, c, d};
  size_t n = 1;
  for (const char *p : parts) n += p ? tts_kx_cstdlib_strlen(p) : 0;
  char *s = (char *)tts_kx_heap_Alloc(heap, n);
  if (s == nullptr) return nullptr;
  // strcat needs a terminated string to append to, so the buffer has to start out empty.
  s[0] = 0;
  for (const char *p : parts) {
    if (p) tts_kx_cstdlib_strcat(s, p);
  }
  return s;
}

// The value of parameter `key` of a content type ("...;key=value;..."): the
// last occurrence; null when there is none.
const char *hlp_TypeParam(const char *type, const char *key, size_t *length) {
  const size_t n = tts_kx_cstdlib_strlen(key);
  const char *found = nullptr;
  for (const char *p = tts_kx_cstdlib_strchr(type, ';'); p != nullptr; p = tts_kx_cstdlib_strchr(p + 1, ';')) {
    // The name must follow the semicolon directly and be followed by "=", so a longer name that
    // merely starts with `key` does not match. In "a/b;urisuffix=.wav;x=1" the result points at
    // ".wav;x=1" with length 4; the value is not terminated, so callers must go by the length,
    // which is set only when something is found.
    if (tts_kx_cstdlib_strncmp(p + 1, key, n) == 0 && p[1 + n] == '=') found = p + 2 + n;
  }
  if (found != nullptr) {
    const char *end = tts_kx_cstdlib_strchr(found, ';');
    *length = end != nullptr ? (size_t)(end - found) : tts_kx_cstdlib_strlen(found);
  }
  return found;
}

// Heap copy of `length` bytes of `text`; 47000 and null when memory is out.
char *hlp_CopyN(const activeprompt_db *db, const char *text, size_t length) {
  char *s = (char *)tts_kx_heap_Alloc(hlp_Heap(db), length + 1);
  if (s == nullptr) {
    tts_kx_log_OutPublic(hlp_Log(db), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, "");
    return nullptr;
  }
  tts_kx_cstdlib_memcpy(s, text, length);
  s[length] = 0;
  return s;
}

// The data is opened only to learn whether it exists and is closed at once, so the caller holds no
// reference to it.
bool hlp_BrokerDataExists(RsrcRecord *rsrc, const char *name) {
  KxBrkData *data = nullptr;
  if (tts_kx_brk_DataOpenEx(rsrc->pBroker, name, 1, &data) != 0) return false;
  tts_kx_brk_DataClose(rsrc->pBroker, data);
  return true;
}

// Where the audio of recorded prompts comes from.
TAMR_ERROR hlp_AudioSource(activeprompt_db *db, const char *contentType) {
  // The sources are tried in a fixed order: a "uriprefix" in the content type, a broker speech
  // base named after the database, one named after voice and domain, and last the database's own
  // name as a plain URI. The voice and domain must have been read from the chunks before this
  // runs.
  RsrcRecord *rsrc = db->pOwner->pRsrc;
  KxHeap *heap = rsrc->pHeap;
  if (contentType != nullptr && contentType[0] != 0) {
    size_t n = 0;
    // A suffix alone does not settle the source, so the search goes on after it. The old string is
    // freed only once the copy exists; if memory runs out, the earlier suffix stays in force.
    if (const char *suffix = hlp_TypeParam(contentType, "urisuffix", &n)) {
      if (char *s = hlp_CopyN(db, suffix, n)) {
        tts_kx_heap_Free(heap, db->pURISuffix);
        db->pURISuffix = s;
      }
    }
    if (const char *prefix = hlp_TypeParam(contentType, "uriprefix", &n)) {
      if (char *s = hlp_CopyN(db, prefix, n)) {
        db->u32UriMode = KX_APDB_URI_PLAIN;
        tts_kx_heap_Free(heap, db->pUriPrefix);
        db->pUriPrefix = s;
        return 0;
      }
    }
  }
  TAMR_S32 hz = 0;
  char *candidate = nullptr;
  if (tts_kx_paramc_ParamGetInt(rsrc->pParamc, "frequencyhz", &hz) == 0) {
    char khz[16] = "/f";
    // The rate is cut to whole kilohertz and written behind the two characters already there:
    // 22050 gives "/f22".
    tts_kx_WZ_itoa(hz / 1000, khz + 2, 10);
    // With "/f22" the name "x/rp/y" becomes "x/cs/y/f22"; `rp + 4` steps over "/rp/". A candidate
    // the broker does not have is dropped, which leads on to the name built from voice and domain.
    if (const char *rp = tts_kx_cstdlib_strstr(db->pName, "/rp/")) {
      const size_t head = (size_t)(rp - db->pName);
      char *first = hlp_CopyN(db, db->pName, head);
      if (first == nullptr) return KX_DOMAIN_ERR_NO_MEMORY;
      candidate = hlp_Join(heap, first, "/cs/", rp + 4, khz);
      tts_kx_heap_Free(heap, first);
      if (candidate == nullptr) return hlp_NoMemory(db);
      if (!hlp_BrokerDataExists(rsrc, candidate)) {
        tts_kx_heap_Free(heap, candidate);
        candidate = nullptr;
      }
    }
    if (candidate == nullptr) {
      // The name has five parts, such as "apdb/cs/" "v" "/" "d" "/f22", and hlp_Join takes at most
      // four, hence the two steps. If the first one fails, the null is carried through to the
      // shared memory check.
      char *voicePart = hlp_Join(heap, "apdb/cs/", hlp_Str(db->pVoice), "/", hlp_Str(db->pDomain));
      candidate = voicePart ? hlp_Join(heap, voicePart, khz) : nullptr;
      tts_kx_heap_Free(heap, voicePart);
      if (candidate == nullptr) return hlp_NoMemory(db);
      if (!hlp_BrokerDataExists(rsrc, candidate)) {
        tts_kx_heap_Free(heap, candidate);
        candidate = nullptr;
      }
    }
  }
  if (candidate == nullptr) {
    const char *value = nullptr;
    // Reached when no speech base was found or "frequencyhz" is not set. Only the presence of the
    // tag counts: with it, recorded prompts have no audio source and opening fails; without it,
    // the database name itself serves as the URI. A value handed out by the query must be released
    // either way.
    const bool brokerString = tts_kx_brk_TagQuery(rsrc->pBroker, db->pName, "BROKERSTRING", &value) == 0;
    if (brokerString) {
      if (value != nullptr) tts_kx_brk_TagRelease(rsrc->pBroker, value);
      tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_SPEECHBASE, "%s%s", "apdb",
                           db->pName);
      return KX_DOMAIN_ERR_NOT_FOUND;
    }
    db->u32UriMode = KX_APDB_URI_PLAIN;
    if (tts_kx_domain_mngr_utils_DuplicateString(heap, db->pName, &db->pUri) != 0) return hlp_NoMemory(db);
    return 0;
  }
  db->u32UriMode = KX_APDB_URI_SPEECHBASE;
  db->pUriPrefix = hlp_Join(heap, kSpeechBaseScheme, candidate);
  tts_kx_heap_Free(heap, candidate);
  return db->pUriPrefix != nullptr ? 0 : hlp_NoMemory(db);
}

// Adding and removing a listener both build it here, so that the removal names the same object and
// callbacks as the addition.
KxParamListener hlp_Listener(activeprompt_db *db) {
  return KxParamListener{db, activeprompt_db_ParamCheckChange, activeprompt_db_ParamLearnChange};
}

// Whether `item` is one of the ";"-terminated names of `list`; where.
const char *hlp_FindAddon(const char *list, const char *item) {
  const size_t n = tts_kx_cstdlib_strlen(item);
  for (const char *p = list; p != nullptr && *p != 0;) {
    const char *end = tts_kx_cstdlib_strchr(p, ';');
    const size_t len = end != nullptr ? (size_t)(end - p) : tts_kx_cstdlib_strlen(p);
    // Lengths are compared before the text, so "ab" is not found in "abc;". A last name without
    // its semicolon still counts, and a null list holds nothing.
    if (len == n && tts_kx_cstdlib_strncmp(p, item, n) == 0) return p;
    p = end != nullptr ? end + 1 : nullptr;
  }
  return nullptr;
}

// Announces the add-on through three parameters: the voice's list, whose name uses the lower-cased
// voice ("Abc" gives "voiceaddons.abc"), and the add-on's own offset and usage. The list is
// extended last, so it names the add-on only after the other two parameters and their listeners
// are in place. On failure nothing is undone here; the caller closes the database, which does
// that.
TAMR_ERROR hlp_RegisterAddon(activeprompt_db *db) {
  KxHeap *heap = hlp_Heap(db);
  KxParamc *paramc = hlp_Paramc(db);
  char *lower = nullptr;
  if (tts_kx_domain_mngr_utils_DuplicateString(heap, hlp_Str(db->pVoice), &lower) != 0) return hlp_NoMemory(db);
  for (char *p = lower; *p != 0; ++p) *p = (char)tts_kx_cstdlib_tolower((unsigned char)*p);
  db->pAddonListParam = hlp_Join(heap, "voiceaddons.", lower);
  tts_kx_heap_Free(heap, lower);
  db->pAddonOffsetParam = hlp_Join(heap, "voiceaddonoffset.", db->pAddonName);
  db->pAddonUsageParam = hlp_Join(heap, "voiceaddonusage.", db->pAddonName);
  if (db->pAddonListParam == nullptr || db->pAddonOffsetParam == nullptr || db->pAddonUsageParam == nullptr) {
    return hlp_NoMemory(db);
  }
  const char *list = nullptr;
  tts_kx_paramc_ParamGetStr(paramc, db->pAddonListParam, &list);
  // An add-on that is already listed is logged but does not fail the open. No parameter is set and
  // no listener is added, so `u32ListenersAdded` stays 0.
  if (hlp_FindAddon(list, db->pAddonName) != nullptr) {
    tts_kx_log_OutPublic(hlp_Log(db), &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_ADDON_TWICE, "%s%s", "addon",
                         db->pAddonName);
    return 0;
  }
  // The new name is closed with a semicolon, which keeps the list ready for the next one: "a;" and
  // "b" give "a;b;".
  char *grown = hlp_Join(heap, hlp_Str(list), db->pAddonName, ";");
  if (grown == nullptr) return hlp_NoMemory(db);
  const KxParamListener listener = hlp_Listener(db);
  TAMR_ERROR rc = tts_kx_paramc_ParamSetInt(paramc, db->pAddonOffsetParam, db->s32AddonOffset);
  if (rc == 0) rc = tts_kx_paramc_ListenerAdd(paramc, db->pAddonOffsetParam, &listener);
  if (rc == 0) {
    // The count records how far registration got: 1 for the offset listener, 2 for both.
    // hlp_UnregisterAddon relies on it to remove just the listeners that were added.
    db->u32ListenersAdded = 1;
    rc = tts_kx_paramc_ParamSetInt(paramc, db->pAddonUsageParam, 0);
  }
  if (rc == 0) rc = tts_kx_paramc_ListenerAdd(paramc, db->pAddonUsageParam, &listener);
  if (rc == 0) {
    db->u32ListenersAdded = 2;
    rc = tts_kx_paramc_ParamSetStr(paramc, db->pAddonListParam, grown);
  }
  tts_kx_heap_Free(heap, grown);
  return rc;
}

// Removes the add-on from the voice's list and the listeners; the first
// failure is returned.
TAMR_ERROR hlp_UnregisterAddon(activeprompt_db *db) {
  KxHeap *heap = hlp_Heap(db);
  KxParamc *paramc = hlp_Paramc(db);
  TAMR_ERROR result = 0;
  const char *list = nullptr;
  if (db->pAddonListParam != nullptr && tts_kx_paramc_ParamGetStr(paramc, db->pAddonListParam, &list) == 0) {
    if (const char *hit = hlp_FindAddon(list, db->pAddonName)) {
      const size_t n = tts_kx_cstdlib_strlen(list), head = (size_t)(hit - list);
      size_t cut = tts_kx_cstdlib_strlen(db->pAddonName);
      // The name goes together with its semicolon. Removing "bc" from "a;bc;d;" gives head 2 and
      // cut 3, and the second copy moves 7 - 2 - 3 + 1 = 3 bytes, "d;" and the terminator, which
      // leaves "a;d;".
      if (hit[cut] == ';') ++cut;
      char *shrunk = (char *)tts_kx_heap_Alloc(heap, n + 1);
      if (shrunk == nullptr) {
        result = hlp_NoMemory(db);
      } else {
        tts_kx_cstdlib_memcpy(shrunk, list, head);
        tts_kx_cstdlib_memcpy(shrunk + head, hit + cut, n - head - cut + 1);
        result = tts_kx_paramc_ParamSetStr(paramc, db->pAddonListParam, shrunk);
        tts_kx_heap_Free(heap, shrunk);
      }
    }
  }
  const KxParamListener listener = hlp_Listener(db);
  // The listeners are removed even when shrinking the list failed, because they carry a pointer to
  // this database, which is about to be freed.
  if (db->u32ListenersAdded >= 1) {
    const TAMR_ERROR rc = tts_kx_paramc_ListenerRemove(paramc, db->pAddonOffsetParam, &listener);
    if (result == 0) result = rc;
  }
  if (db->u32ListenersAdded >= 2) {
    const TAMR_ERROR rc = tts_kx_paramc_ListenerRemove(paramc, db->pAddonUsageParam, &listener);
    if (result == 0) result = rc;
  }
  db->u32ListenersAdded = 0;
  return result;
}

// Priority key of the merged consultation order: longer system-normalised
// text, then the larger begin condition, then the larger end condition.
bool hlp_Before(const ActivePrompt &a, const ActivePrompt &b) {
  const size_t la = a.pSystemNorm ? tts_kx_cstdlib_strlen(a.pSystemNorm) : 0;
  const size_t lb = b.pSystemNorm ? tts_kx_cstdlib_strlen(b.pSystemNorm) : 0;
  if (la != lb) return la > lb;
  if (a.u32BeginCond != b.u32BeginCond) return a.u32BeginCond > b.u32BeginCond;
  // Equal keys put `a` first, so in the merged trace a text prompt comes before a recorded one of
  // the same rank.
  return a.u32EndCond >= b.u32EndCond;
}

// The mask keeps the index within the eight strings. Condition 5 stands for one particular
// character, which replaces the letter in "[p]": with '!' the result is "[!]".
void hlp_Condition(char *out, TAMR_U32 cond, uint8_t ch) {
  tts_kx_domain_mngr_utils_CopyString(out, AP_BOUNDARYCND_STR[cond & 7], 16);
  if (cond == 5) out[1] = (char)ch;
}

void hlp_TracePrompt(activeprompt_db *db, const ActivePrompt &p) {
  KxLog *log = hlp_Log(db);
  char bbc[16], ebc[16];
  hlp_Condition(bbc, p.u32BeginCond, p.u8BeginChar);
  hlp_Condition(ebc, p.u32EndCond, p.u8EndChar);
  tts_kx_log_OutTraceTuningData(log, KX_APDB_TRACE_PROMPT, "%s %s %s %s %s %s %s %s %s %s %s %s %s %s", "NAME",
                                p.pName, "TYPE", p.u32Kind == KX_APDB_TEXT_PROMPT ? "tAP" : "rAP", "BBC", bbc, "EBC",
                                ebc, "USERNORM", hlp_Str(p.pUserNorm), "SYSTEMNORM", hlp_Str(p.pSystemNorm), "SPT",
                                hlp_Str(p.pPhonetic));
  // The binary record holds the prompt's unit ids, four bytes each.
  TAMR_U32 units = 0;
  // The number of ids is not stored, so it is taken from the words: the largest sum of the two
  // 16-bit fields at bytes 2 and 4. Words with 0 + 3 and 3 + 2 give 5 ids, or 20 bytes. Recorded
  // prompts have no `pUnitIds` and so get an empty record.
  if (p.pUnitIds != nullptr) {
    for (TAMR_U32 k = 0; k < p.u16Words; ++k) {
      const unsigned char *w = p.pWords + (size_t)k * KX_APDB_WORD_SIZE;
      const TAMR_U32 end = (TAMR_U32)hlp_U16(w + 2) + hlp_U16(w + 4);
      if (end > units) units = end;
    }
  }
  // Gives the log a valid address even when there are no bytes to write.
  static const unsigned char kNone[1] = {0};
  tts_kx_log_OutTraceTuningDataBinary(log, KX_APDB_TRACE_PROMPT, nullptr, "application/x-maltovine-usids;version=4.0",
                                      units ? p.pUnitIds : kNone, units * 4);
}

void hlp_TraceGroup(activeprompt_db *db, TAMR_U32 group) {
  PartsGroup *g = nullptr;
  tts_kx_vector_GetElemAt(db->pGroups, group, (void **)&g);
  for (TAMR_U32 i = 0; i < g->u32Count; ++i) {
    ActivePrompt p{};
    tts_kx_activeprompt_db_GetRecord(db, group, i, &p);
    hlp_TracePrompt(db, p);
  }
}

// Every non-empty group type list followed by "|".
TAMR_ERROR hlp_AppendTypes(const activeprompt_db *db, zmitstring *out) {
  const TAMR_U32 groups = tts_kx_vector_GetSize(db->pGroups);
  for (TAMR_U32 i = 0; i < groups; ++i) {
    PartsGroup *g = nullptr;
    tts_kx_vector_GetElemAt(db->pGroups, i, (void **)&g);
    // Groups without types leave no empty entry: "a", "" and "b" give "a|b|".
    if (g->pTypes == nullptr || g->pTypes[0] == 0) continue;
    if (TAMR_ERROR rc = tts_kx_zmitstring_AppendCStr(out, g->pTypes)) return rc;
    if (TAMR_ERROR rc = tts_kx_zmitstring_AppendChar(out, '|')) return rc;
  }
  return 0;
}

// The trace is written at open, before the database is first used: the
// type list is shown without running the compatibility check, which must
// see the voice of the first use.
void hlp_LoadTrace(activeprompt_db *db, const char *contentType) {
  KxLog *log = hlp_Log(db);
  zmitstring *types = nullptr;
  // Tracing is optional, so without memory for the type list the trace is dropped and the open
  // still succeeds.
  if (tts_kx_zmitstring_ObjOpen(hlp_Heap(db), &types) != 0) return;
  hlp_AppendTypes(db, types);
  tts_kx_log_OutTraceTuningData(
      log, KX_APDB_TRACE_LOAD, "%s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s",
      "BEG", "", "URI", hlp_Str(db->pUri), "NAME", db->pName, "CONTENTTYPE", hlp_Str(contentType), "LANG", db->szLng,
      "VOICE", hlp_Str(db->pVoice), "RAWDATAVERSION", db->szRawDataVersion, "REDUCTION", db->szReduction,
      "REDUCTIONVERSION", db->szReductionVersion, "VOICECOMPONENTID", db->szVoiceComponentID, "URIPREFIX",
      hlp_Str(db->pUriPrefix), "URISUFFIX", hlp_Str(db->pURISuffix), "PHRSPUNC", hlp_Str(db->pPhrasePunctuation),
      "ALLPUNC", hlp_Str(db->pAllPunctuation), "DOMAIN", hlp_Str(db->pDomain), "MODE", db->szMode, "TNTYPE",
      hlp_Str(tts_kx_zmitstring_CStr(types)));
  tts_kx_zmitstring_ObjClose(types);
  const TAMR_U32 groups = tts_kx_vector_GetSize(db->pGroups);
  TAMR_U32 first = 0;
  PartsGroup *g0 = nullptr, *g1 = nullptr;
  // Merging applies only when a text group comes first and a recorded group second; otherwise the
  // groups are traced one after the other from the first.
  if (groups >= 2 && tts_kx_vector_GetElemAt(db->pGroups, 0, (void **)&g0) &&
      tts_kx_vector_GetElemAt(db->pGroups, 1, (void **)&g1) && g0->u32Kind == KX_APDB_TEXT_PROMPT &&
      g1->u32Kind == KX_APDB_RECORDED_PROMPT) {
    // The first two groups are consulted merged.
    TAMR_U32 i = 0, j = 0;
    const TAMR_U32 ni = g0->u32Count, nj = g1->u32Count;
    while (i < ni || j < nj) {
      ActivePrompt a{}, b{};
      if (i < ni) tts_kx_activeprompt_db_GetRecord(db, 0, i, &a);
      if (j < nj) tts_kx_activeprompt_db_GetRecord(db, 1, j, &b);
      // An ordinary two-way merge, which gives one sorted sequence only if both groups are already
      // in hlp_Before order. Text lengths 9 and 4 against 6 come out as 9, 6, 4. Once one group is
      // used up, the other supplies the rest, and its empty counterpart is not compared.
      if (j >= nj || (i < ni && hlp_Before(a, b))) {
        hlp_TracePrompt(db, a);
        ++i;
      } else {
        hlp_TracePrompt(db, b);
        ++j;
      }
    }
    first = 2;
  }
  for (TAMR_U32 k = first; k < groups; ++k) hlp_TraceGroup(db, k);
  tts_kx_log_OutTraceTuningData(log, KX_APDB_TRACE_LOAD, "%s %s", "END", "");
}

// Ignores case and treats null as the empty string, so a value missing on both sides counts as
// equal.
bool hlp_Same(const char *a, const char *b) { return tts_kx_WZ_stricmp(hlp_Str(a), hlp_Str(b)) == 0; }

void hlp_Mismatch(activeprompt_db *db, const char *param, const char *voiceValue, const char *dbValue) {
  tts_kx_log_OutText(hlp_Log(db), &tts_kx_DomainMngrModule, KX_LOG_LEVEL_DETAIL, 0,
                     "APDB does not match the voice: %s=%s, %s=%s, %s=%s, %s=%s", "domain", hlp_Str(db->pDomain),
                     "attribute", param, "voiceValue", hlp_Str(voiceValue), "apdbValue", hlp_Str(dbValue));
}

// A parameter's text: `exists` tells whether it is set at all.
const char *hlp_Param(activeprompt_db *db, const char *name, bool *exists) {
  const char *value = nullptr;
  *exists = tts_kx_paramc_ParamGetStr(hlp_Paramc(db), name, &value) == 0;
  return value != nullptr ? value : "";
}

// The checks run from language and voice through versions and reduction to the voice component,
// and the first one that fails is logged and decides. Later differences therefore go unreported
// until the earlier one is gone.
TAMR_U32 hlp_Check(activeprompt_db *db) {
  KxLog *log = hlp_Log(db);
  bool has = false;
  const char *voice = hlp_Param(db, "voice", &has);
  const bool hasVoice = has;
  // For an add-on the voice name alone is enough; language, versions and component are not
  // compared. If the name differs or "voice" is not set, the add-on goes through the ordinary
  // checks.
  if (db->pAddonName != nullptr && db->pAddonName[0] != 0 && hasVoice && hlp_Same(voice, db->pVoice)) {
    return KX_APDB_COMPATIBLE;
  }
  const char *lang = hlp_Param(db, "langcode", &has);
  if (!hlp_Same(lang, db->szLng)) {
    hlp_Mismatch(db, "langcode", lang, db->szLng);
    return KX_APDB_INCOMPATIBLE;
  }
  const char *voiceName = "voice";
  // "fevoice" stands in only when "voice" is not set at all; a "voice" that is set but empty is
  // still the one compared. The name is kept so that the mismatch log shows which parameter was
  // read.
  if (!hasVoice) {
    voiceName = "fevoice";
    voice = hlp_Param(db, voiceName, &has);
  }
  if (!hlp_Same(voice, db->pVoice)) {
    hlp_Mismatch(db, voiceName, voice, db->pVoice);
    return KX_APDB_INCOMPATIBLE;
  }
  struct VersionCheck {
    const char *dbValue, *param, *voiceKey, *dbKey;
  };
  const VersionCheck versions[2] = {
      {db->szRawDataVersion, "uselectrawdataversion", "voiceRawDataVersion", "apdbRawDataVersion"},
      {db->szReductionVersion, "uselectreductionversion", "voiceReductionVersion", "apdbReductionVersion"}};
  for (const VersionCheck &v : versions) {
    // A version rules the database out only if both sides state one and they differ: an empty
    // version in the database or an unset parameter passes.
    if (v.dbValue[0] == 0) continue;
    const char *value = hlp_Param(db, v.param, &has);
    if (has && !hlp_Same(value, v.dbValue)) {
      hlp_Mismatch(db, v.param, value, v.dbValue);
      tts_kx_log_OutPublic(log, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_MISMATCH, "%s%s%s%s", v.voiceKey, value,
                           v.dbKey, v.dbValue);
      return KX_APDB_INCOMPATIBLE;
    }
  }
  // A reduction version of "null", in either case, switches this comparison off. With an empty or
  // any other version the reduction must match, and an unset parameter then counts as an empty
  // value.
  if (db->szReduction[0] != 0 && (db->szReductionVersion[0] == 0 || !hlp_Same(db->szReductionVersion, "null"))) {
    const char *value = hlp_Param(db, "reduction", &has);
    if (!hlp_Same(value, db->szReduction)) {
      hlp_Mismatch(db, "reduction", value, db->szReduction);
      return KX_APDB_INCOMPATIBLE;
    }
  }
  const char *component = hlp_Param(db, "voicecomponentid", &has);
  // The parameter has to be set even when the database names no component; it must then be set to
  // the empty string. An unset parameter never fits, and the log message below leaves out the
  // voice's value in that case.
  const bool fits = has && (db->szVoiceComponentID[0] != 0 ? hlp_Same(component, db->szVoiceComponentID)
                                                            : component[0] == 0);
  if (fits) return KX_APDB_COMPATIBLE;
  hlp_Mismatch(db, "voicecomponentid", component, db->szVoiceComponentID);
  if (has) {
    tts_kx_log_OutPublic(log, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_MISMATCH, "%s%s%s%s", "VoiceComponentID",
                         component, "APDBComponentID", db->szVoiceComponentID);
  } else {
    tts_kx_log_OutPublic(log, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_MISMATCH, "%s%s", "APDBComponentID",
                         db->szVoiceComponentID);
  }
  return KX_APDB_INCOMPATIBLE;
}

}  // namespace

TAMR_ERROR tts_kx_activeprompt_db_ObjOpen(domain_mngr *owner, const char *contentType, const char *name,
                                          const void *data, TAMR_U32 size, KX_HSAFE fetch,
                                          activeprompt_db **database) {
  if (database == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  *database = nullptr;
  if (owner == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  RsrcRecord *rsrc = nullptr;
  if (TAMR_ERROR rc = tts_kx_InitRsrcFunction(owner->hRsrc, &rsrc)) return rc;
  owner->pRsrc = rsrc;
  KxHeap *heap = rsrc->pHeap;
  if (name == nullptr || name[0] == 0) name = kInMemoryName;
  char formType[8] = "APDB";
  zmitriff_reader *reader = nullptr;
  // Data handed in is read from memory and `name` merely labels it; without data, `name` is what
  // the broker looks up.
  TAMR_ERROR rc = data != nullptr ? tts_kx_zmitriff_reader_ObjOpenEx(owner->hRsrc, KX_RIFF_SOURCE_MEMORY, name, data,
                                                                      size, formType, KX_APDB_VERSION, &reader)
                                  : tts_kx_zmitriff_reader_ObjOpen(owner->hRsrc, KX_RIFF_SOURCE_BROKER, name, formType,
                                                                   KX_APDB_VERSION, &reader);
  if (rc != 0) return rc;
  activeprompt_db *db = tts_kx_heap_New<activeprompt_db>(heap);
  if (db == nullptr) {
    tts_kx_log_OutPublic(rsrc->pLog, &tts_kx_DomainMngrModule, KX_DOMAIN_MSG_NO_MEMORY, "");
    tts_kx_zmitriff_reader_ObjClose(reader);
    return KX_DOMAIN_ERR_NO_MEMORY;
  }
  // Set before anything else can fail, because both the memory error report and ObjClose reach the
  // log and the heap through the owner.
  db->pOwner = owner;
  db->u32Enabled = 1;
  const void *form = nullptr;
  TAMR_U32 recordings = 0;
  if (tts_kx_domain_mngr_utils_DuplicateString(heap, name, &db->pName) != 0 ||
      !tts_kx_vector_ObjOpen(heap, 2, &db->pGroups, kGroupDesc)) {
    rc = hlp_NoMemory(db);
  }
  const TAMR_U32 base = tts_kx_zmitriff_reader_GetPosition(reader);
  if (rc == 0) rc = tts_kx_zmitriff_reader_DetachChunkData(reader, &db->pFormData, &form);
  // The detached bytes run from the read position to the form's end, and the
  // reader keeps every chunk it opens inside the form: each chunk's data is
  // addressed in the detached block by its offset from `base`.
  if (rc == 0) rc = activeprompt_db_loc_ReadChunks(db, reader, (const unsigned char *)form, 0xffffffffu, base, &recordings);
  // These steps need fields that the chunks supply, such as voice, domain and add-on name, so they
  // must follow the chunk reading. A database without recordings needs no audio source and cannot
  // fail for want of one.
  if (rc == 0 && recordings) rc = hlp_AudioSource(db, contentType);
  if (rc == 0 && db->pAddonName != nullptr && db->pAddonName[0] != 0) rc = hlp_RegisterAddon(db);
  tts_kx_zmitriff_reader_ObjClose(reader);
  if (rc != 0) {
    // Closing copes with a half-built database: it skips what was never created and takes back an
    // add-on registration that stopped midway.
    tts_kx_activeprompt_db_ObjClose(db);
    return rc;
  }
  // The fetch handle is taken over only here, when nothing can fail any more. After a failed open
  // it still belongs to the caller, since ObjClose finds no handle to free.
  db->hFetch = fetch;
  if (tts_kx_log_HasTraceTuningDataSubscriber(rsrc->pLog)) hlp_LoadTrace(db, contentType);
  *database = db;
  return 0;
}

// Runs every step even after a failure and returns the first error. The add-on is unregistered
// first, because that needs the parameter names and the listener's database pointer, which are
// freed further down.
TAMR_ERROR tts_kx_activeprompt_db_ObjClose(activeprompt_db *db) {
  if (db == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  KxHeap *heap = hlp_Heap(db);
  TAMR_ERROR result = 0;
  if (db->pAddonListParam != nullptr) result = hlp_UnregisterAddon(db);
  domain_mngr *owner = db->pOwner;
  if (db->hFetch.pHandleData != nullptr && owner->pInet != nullptr && owner->pInet->InetFetchFree != nullptr) {
    const TAMR_ERROR rc = owner->pInet->InetFetchFree(owner->hInet, db->hFetch);
    if (result == 0) result = rc;
  }
  if (db->pFormData != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(db->pFormData);
  activeprompt_db_loc_FreeFileFields(db);
  char *strings[] = {db->pUri, db->pName, db->pAddonListParam, db->pAddonOffsetParam, db->pAddonUsageParam,
                     db->pUriPrefix};
  for (char *s : strings) tts_kx_heap_Free(heap, s);
  if (db->pGroups != nullptr) tts_kx_vector_ObjClose(db->pGroups);
  tts_kx_heap_Free(heap, db);
  return result;
}

TAMR_U32 tts_kx_activeprompt_db_CheckCompatibility(activeprompt_db *db) {
  if (db == nullptr) return KX_APDB_INCOMPATIBLE;
  // The answer is worked out once and kept, so a voice parameter that changes after the first call
  // does not alter it here.
  if (db->u32Compatibility == KX_APDB_UNCHECKED) db->u32Compatibility = hlp_Check(db);
  return db->u32Compatibility;
}

// Decodes one packed record into a view without copying any text. A failed call leaves `*p` as it
// was, because group and index are checked before it is cleared.
TAMR_ERROR tts_kx_activeprompt_db_GetRecord(activeprompt_db *db, TAMR_U32 group, TAMR_U32 index,
                                            ActivePrompt *p) {
  PartsGroup *g = nullptr;
  if (db == nullptr || p == nullptr || !tts_kx_vector_GetElemAt(db->pGroups, group, (void **)&g) ||
      index >= g->u32Count) {
    return KX_DOMAIN_ERR_INVALID_ARG;
  }
  const unsigned char *r = g->pRecords + (size_t)index * KX_APDB_RECORD_SIZE;
  *p = ActivePrompt{};
  p->pDb = db;
  p->u32Kind = g->u32Kind;
  p->pName = (const char *)db->pSTRP + hlp_U32(r);
  p->u8BeginChar = r[4];
  p->u8EndChar = r[5];
  p->u32BeginCond = r[6];
  p->u32EndCond = r[7];
  // The name's offset is 32 bits wide and counts from the start of the string table, while the
  // other texts use 16-bit offsets from the name. A name at 100 with a user text offset of 6 puts
  // that text at 106. The reserved offset gives null, which keeps a missing text apart from an
  // empty one.
  auto text = [&](TAMR_U16 offset) { return offset == KX_APDB_NO_TEXT ? nullptr : p->pName + offset; };
  p->pUserNorm = text(hlp_U16(r + 8));
  p->pSystemNorm = text(hlp_U16(r + 10));
  p->u32UnitIndex = hlp_U32(r + 12);
  p->pPhonetic = text(hlp_U16(r + 16));
  p->u16Words = hlp_U16(r + 18);
  p->u32FirstWord = hlp_U32(r + 20);
  // The index counts four-byte ids, so index 10 starts at byte 40. For a recorded prompt the index
  // is still handed out in `u32UnitIndex`, but there is no id pointer.
  if (g->u32Kind == KX_APDB_TEXT_PROMPT && db->pUIDP != nullptr) p->pUnitIds = db->pUIDP + (size_t)p->u32UnitIndex * 4;
  if (db->pWRDP != nullptr) p->pWords = db->pWRDP + (size_t)p->u32FirstWord * KX_APDB_WORD_SIZE;
  p->u32Index = index;
  return 0;
}

// Finds a prompt by name, ignoring case; the first hit in group order wins. A disabled or
// unfitting database answers as if the name were unknown, so a caller can simply try another one.
// `prompt` may be null to ask only whether the name exists.
TAMR_ERROR tts_kx_activeprompt_db_Get(activeprompt_db *db, const char *promptName, ActivePrompt *prompt) {
  if (db == nullptr || promptName == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  if (!db->u32Enabled || tts_kx_activeprompt_db_CheckCompatibility(db) != KX_APDB_COMPATIBLE) {
    return KX_DOMAIN_ERR_NOT_FOUND;
  }
  const TAMR_U32 groups = tts_kx_vector_GetSize(db->pGroups);
  for (TAMR_U32 i = 0; i < groups; ++i) {
    PartsGroup *g = nullptr;
    tts_kx_vector_GetElemAt(db->pGroups, i, (void **)&g);
    for (TAMR_U32 j = 0; j < g->u32Count; ++j) {
      // Only the name is read from each record during the search; the full decoding is left to the
      // hit.
      const char *name = (const char *)db->pSTRP + hlp_U32(g->pRecords + (size_t)j * KX_APDB_RECORD_SIZE);
      if (tts_kx_WZ_stricmp(name, promptName) != 0) continue;
      if (prompt != nullptr) tts_kx_activeprompt_db_GetRecord(db, i, j, prompt);
      return 0;
    }
  }
  return KX_DOMAIN_ERR_NOT_FOUND;
}

TAMR_ERROR tts_kx_activeprompt_db_GetTNTypes(activeprompt_db *db, zmitstring *out) {
  if (db == nullptr || out == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  // An unfitting database adds nothing and still reports success, so collecting types over several
  // databases can go on. This call may be the first use, and it then fixes the compatibility
  // answer.
  if (tts_kx_activeprompt_db_CheckCompatibility(db) == KX_APDB_INCOMPATIBLE) return 0;
  return hlp_AppendTypes(db, out);
}

const char *tts_kx_activeprompt_db_PhonemeGroup(const activeprompt_db *db, TAMR_U32 number) {
  // An unknown number, a missing group and an empty group all give null, so callers need no
  // separate test for empty text.
  if (db == nullptr || db->ppPhonemeGroups == nullptr || number >= KX_APDB_PHONEME_GROUPS) return nullptr;
  const char *group = db->ppPhonemeGroups[number];
  return group != nullptr && group[0] != 0 ? group : nullptr;
}

// Allows every change; the new value is taken over in activeprompt_db_ParamLearnChange.
TAMR_ERROR activeprompt_db_ParamCheckChange(void *, const char *, const char *, int *allow) {
  if (allow != nullptr) *allow = 1;
  return 0;
}

TAMR_ERROR activeprompt_db_ParamLearnChange(void *database, const char *name, const char *value) {
  activeprompt_db *db = (activeprompt_db *)database;
  if (db == nullptr || name == nullptr) return KX_DOMAIN_ERR_INVALID_ARG;
  const TAMR_S32 number = value != nullptr ? tts_kx_WZ_atoi(value) : 0;
  if (db->pAddonOffsetParam != nullptr && tts_kx_cstdlib_strcmp(name, db->pAddonOffsetParam) == 0) {
    db->s32AddonOffset = number;
  } else if (db->pAddonUsageParam != nullptr && tts_kx_cstdlib_strcmp(name, db->pAddonUsageParam) == 0) {
    // Only the lowest bit counts: "3" gives 1, while "2" and a null value give 0. Names other than
    // the two add-on parameters are ignored without an error.
    db->u32AddonUsage = (TAMR_U32)number & 1u;
  }
  return 0;
}
