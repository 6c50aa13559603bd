// The voice switch after language identification: object, listened
// parameters, process start, the best voice for a language marker, and
// Process with its three-step hand-over through "lidstate".
#include "frontend/wordparsers/fe_voice_switch.h"

#include "frontend/wordparsers/voice_switch.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/marker.h"

// Hands parts of a message over to other voices when the language markers in it ask for that. The
// object joins the stream table, an optional voice query and listeners that mirror two settings
// into its fields. A process call copies the waiting markers, decides between passing the chunk,
// cutting it and asking for a pipeline reset, and then writes and consumes input to match. What
// must outlast a call or a pipeline travels in the parameters "lidstate", "lidoriginalvoice" and
// "pipelineswitchvoice", so process start looks at them before a chunk is judged.
const ModInfo tts_kx_modInfoFeVoiceSwitch = {"FE_LID", "5.0", KX_MOD_FE_VOICE_SWITCH};

namespace {

constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kQueryObject = "COMPQUERY";
constexpr const char *kTextType = "text/plain;charset=utf-8";
constexpr TAMR_U32 kMarkerSize = (TAMR_U32)sizeof(MarkerT);
// The order matters: hlp_Setup passes these positions to hlp_Listen as numbers, and u32Listening
// keeps one bit per position.
constexpr const char *kListened[] = {"lidvoiceswitch", "lidscope", "lidmode"};
constexpr TAMR_U32 kListenedCount = sizeof(kListened) / sizeof(kListened[0]);

KxParamc *hlp_Store(FeVoiceSwitch *c) { return c->rsrc->pParamc; }

// A null value compares like an empty string, so callers may pass a parameter or marker argument
// that is missing.
bool hlp_Is(const char *value, const char *word) {
  return tts_kx_WZ_stricmp(value != nullptr ? value : "", word) == 0;
}
bool hlp_Set(const char *s) { return s != nullptr && *s != '\0'; }
bool hlp_Prefix(const char *s, const char *prefix) {
  return s != nullptr && tts_kx_cstdlib_strncmp(s, prefix, tts_kx_cstdlib_strlen(prefix)) == 0;
}

// The text of a parameter, or null when missing or empty.
const char *hlp_Get(FeVoiceSwitch *c, const char *name) {
  const char *v = nullptr;
  // A failed read and an empty value look the same to the caller. The pointer comes from the
  // parameter store and is not copied here, so copy the text before setting the same parameter.
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), name, &v) != 0 || !hlp_Set(v)) return nullptr;
  return v;
}

TAMR_ERROR hlp_Object(KX_HSAFE h, FeVoiceSwitch **c) {
  *c = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_FEVS_CHECK, 1) != 0) return KX_FEVS_ERR_INVALID_HANDLE;
  *c = static_cast<FeVoiceSwitch *>(h.pHandleData);
  return 0;
}

// Passes the code through unchanged and logs it when it is not 0, so that a return statement can
// wrap a call in it.
TAMR_ERROR hlp_Failed(FeVoiceSwitch *c, TAMR_ERROR e) {
  if (e != 0) tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoFeVoiceSwitch, KX_FEVS_MSG_FAILED, nullptr);
  return e;
}

TAMR_ERROR hlp_SetParam(FeVoiceSwitch *c, const char *name, const char *value) {
  return hlp_Failed(c, tts_kx_paramc_ParamSetStr(hlp_Store(c), name, value));
}

// Names other than the two tested here pass with whatever value they have, which is how "lidmode"
// is accepted.
TAMR_ERROR hlp_Check(const char *name, const char *value) {
  bool ok = true;
  if (tts_kx_cstdlib_strcmp(name, "lidscope") == 0)
    ok = hlp_Is(value, "none") || hlp_Is(value, "user-defined") || hlp_Is(value, "message");
  else if (tts_kx_cstdlib_strcmp(name, "lidvoiceswitch") == 0)
    ok = hlp_Is(value, "yes") || hlp_Is(value, "no");
  return ok ? 0 : KX_FEVS_ERR_OUT_OF_RANGE;
}

// Values that match no word fall back to 0: the scope becomes none, and voice switching stays on
// unless the value is "no".
void hlp_Apply(FeVoiceSwitch *c, const char *name, const char *value) {
  if (tts_kx_cstdlib_strcmp(name, "lidscope") == 0)
    c->u32Scope = hlp_Is(value, "user-defined") ? 1 : hlp_Is(value, "message") ? 2 : 0;
  else if (tts_kx_cstdlib_strcmp(name, "lidvoiceswitch") == 0)
    c->u32VoiceSwitchOff = hlp_Is(value, "no") ? 1 : 0;
}

// Asked before a change: a refused value clears *allow as well as returning the error, while an
// accepted one leaves *allow as it was.
TAMR_ERROR hlp_Consult(void *, const char *name, const char *value, int *allow) {
  const TAMR_ERROR e = hlp_Check(name, value);
  if (e != 0) *allow = 0;
  return e;
}

// `user` is the object itself, put into the listener by fevs_ObjOpen.
TAMR_ERROR hlp_Notify(void *user, const char *name, const char *value) {
  hlp_Apply(static_cast<FeVoiceSwitch *>(user), name, value);
  return 0;
}

TAMR_ERROR hlp_Listen(FeVoiceSwitch *c, TAMR_U32 bit) {
  const TAMR_ERROR e = tts_kx_paramc_ListenerAdd(hlp_Store(c), kListened[bit], &c->listener);
  // The bit is set after the add has succeeded, so hlp_Free removes just the listeners that were
  // really added.
  if (e == 0) c->u32Listening |= 1u << bit;
  return hlp_Failed(c, e);
}

// Also undoes a half-finished open: the listener bits and the two table pointers tell what has
// been acquired. This relies on the fields being zero in a new object.
void hlp_Free(FeVoiceSwitch *c) {
  // Kept in a local because the object that holds it is freed last.
  RsrcRecord *r = c->rsrc;
  for (TAMR_U32 i = 0; i < kListenedCount; ++i)
    if ((c->u32Listening & (1u << i)) != 0) tts_kx_paramc_ListenerRemove(r->pParamc, kListened[i], &c->listener);
  if (c->ss != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  if (c->query != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kQueryObject);
  tts_kx_heap_Free(r->pHeap, c);
}

// The language setting in lower case.
TAMR_ERROR hlp_LowerLanguage(FeVoiceSwitch *c) {
  // "mlset" is tried first and "langcode" is the fallback; `name` remembers which of them supplied
  // the value, so the lower-case text goes back to the same parameter.
  const char *name = "mlset";
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), name, &v) != 0 || v == nullptr) {
    name = "langcode";
    const TAMR_ERROR e = tts_kx_paramc_ParamGetStr(hlp_Store(c), name, &v);
    if (e != 0 || v == nullptr) return hlp_Failed(c, e != 0 ? e : KX_FEVS_ERR_INVALID_ARG);
  }
  char lower[64];
  const size_t n = tts_kx_cstdlib_strlen(v);
  bool changed = false;
  // A value of 64 or more characters is left as it is, without an error; 63 characters and the
  // terminator just fill the buffer.
  if (n >= sizeof lower) return 0;
  // Running to i == n copies the terminator too.
  for (size_t i = 0; i <= n; ++i) {
    lower[i] = (char)tts_kx_cstdlib_tolower((unsigned char)v[i]);
    changed = changed || lower[i] != v[i];
  }
  return changed ? hlp_SetParam(c, name, lower) : 0;
}

// Each of the first two parameters is read or created before its listener is added, so the fields
// hold the starting value and later changes arrive through hlp_Notify.
TAMR_ERROR hlp_Setup(FeVoiceSwitch *c) {
  TAMR_ERROR e = hlp_LowerLanguage(c);
  if (e != 0) return e;
  // A listener needs its parameter: switching is on when it is absent.
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), "lidvoiceswitch", &v) == 0)
    hlp_Apply(c, "lidvoiceswitch", v);
  else if ((e = hlp_SetParam(c, "lidvoiceswitch", "yes")) != 0)
    return e;
  // Position 0 is "lidvoiceswitch" in kListened; 1 and 2 below are "lidscope" and "lidmode".
  if ((e = hlp_Listen(c, 0)) != 0) return e;
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), "lidscope", &v) != 0) {
    if ((e = hlp_SetParam(c, "lidscope", "none")) != 0) return e;
    c->u32Scope = 0;
  } else {
    hlp_Apply(c, "lidscope", v);
  }
  if ((e = hlp_Listen(c, 1)) != 0) return e;
  // "lidmode" has no effect here; it is heard only when it exists.
  if (tts_kx_paramc_ParamGetStr(hlp_Store(c), "lidmode", &v) != 0) return 0;
  return hlp_Listen(c, 2);
}

TAMR_ERROR fevs_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_FEVS_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr || r->pParamc == nullptr) return KX_FEVS_ERR_INVALID_ARG;
  FeVoiceSwitch *c = tts_kx_heap_New<FeVoiceSwitch>(r->pHeap);
  if (c == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeVoiceSwitch, KX_FEVS_MSG_FAILED, nullptr);
    return KX_FEVS_ERR_NO_MEMORY;
  }
  c->rsrc = r;
  // The listener sits inside the object and is registered by address, so the object must stay in
  // place until hlp_Free has removed it.
  c->listener = KxParamListener{c, hlp_Consult, hlp_Notify};
  const void *table = nullptr;
  KX_HSAFE h{};
  e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_FEVS_ERR_INVALID_ARG, &table, &h);
  if (e == 0) {
    c->ss = static_cast<const ISynthStream *>(table);
    // The result is not stored in `e`: without the query object the open still succeeds, `query`
    // stays null and voice searches find nothing.
    if (tts_kx_objc_GetInterface(r->pObjc, kQueryObject, KX_FEVS_ERR_INVALID_ARG, &table, &c->hQuery) == 0)
      c->query = static_cast<const ICompQuery *>(table);
    e = hlp_Setup(c);
  }
  if (e != 0) {
    hlp_Free(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_FEVS_CHECK};
  return 0;
}

TAMR_ERROR fevs_ObjClose(KX_HSAFE hObj) {
  FeVoiceSwitch *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  // Closing needs the stream table, so it comes before hlp_Free releases that object. The object
  // is freed even when closing fails, and the error is still returned.
  e = tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  hlp_Free(c);
  return e;
}

TAMR_ERROR fevs_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  FeVoiceSwitch *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
  tts_kx_synstrmaux_InitStreamOpener(&c->opener, c->rsrc->pLog, &tts_kx_modInfoFeVoiceSwitch);
  // With scope none no streams are registered; fevs_Process returns at once while its input
  // handles are null.
  if (c->u32Scope == 0) return 0;
  tts_kx_synstrmaux_RegisterInStream(&c->opener, kTextType, 0, &c->inText);
  tts_kx_synstrmaux_RegisterInStream(&c->opener, KX_CONTENT_TYPE_MARKERS, 0, &c->inMarkers);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, kTextType, &c->outText);
  tts_kx_synstrmaux_RegisterOutStream(&c->opener, KX_CONTENT_TYPE_MARKERS, &c->outMarkers);
  if ((e = tts_kx_synstrmaux_OpenStreams(&c->opener, c->ss, hSet)) != 0) {
    tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
    return e;
  }
  const char *voice = hlp_Get(c, "voice");
  if (hlp_Get(c, "lidoriginalvoice") == nullptr && voice != nullptr &&
      (e = hlp_SetParam(c, "lidoriginalvoice", voice)) != 0)
    return e;
  // A "lidstate" that is already set means that this pipeline continues a message. Then
  // "lidoriginalvoice" must survive: if voice A handed over to B, "voice" is now B, but "normal"
  // has to lead back to A.
  c->u32SwitchPending = hlp_Get(c, "lidstate") != nullptr ? 1 : 0;
  // No hand-over is running, so the current voice becomes the one to return to, replacing a value
  // left by an earlier message.
  if (c->u32SwitchPending == 0 && voice != nullptr) e = hlp_SetParam(c, "lidoriginalvoice", voice);
  return e;
}

TAMR_ERROR fevs_ProcessEnd(KX_HSAFE hObj) {
  FeVoiceSwitch *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  return tts_kx_synstrmaux_CloseStreams(&c->opener, c->ss);
}

// Cuts the text to fit and always terminates it: with size 4, five characters become three. `size`
// must be at least 1.
void hlp_Copy(char *dst, size_t size, const char *src, size_t n) {
  if (n >= size) n = size - 1;
  tts_kx_cstdlib_memcpy(dst, src, n);
  dst[n] = '\0';
}

// The voice for language marker `s` into `voice` (empty: none).
void hlp_FindBestVoiceForLidLang(FeVoiceSwitch *c, const char *s, bool allowed, char *voice, size_t size) {
  voice[0] = '\0';
  const char *original = hlp_Get(c, "lidoriginalvoice");
  KxCompQueryRequest req{};
  const char *tag = tts_kx_cstdlib_strstr(s, "_vli");
  if (tag != nullptr) {
    // Skips the four characters of "_vli"; the voice properties are read from what follows.
    tag += 4;
    VoiceParamExtract(tag, "gender", req.szGender, sizeof req.szGender);
    VoiceParamExtract(tag, "age", req.szAge, sizeof req.szAge);
    VoiceParamExtract(tag, "model", req.szVoiceModel, sizeof req.szVoiceModel);
  }
  // Leaves `voice` empty, which callers read as no voice found. The length test also covers the
  // read of s[2] below.
  if (!allowed || c->query == nullptr || tts_kx_cstdlib_strlen(s) < 3) return;
  // A third letter 'x' asks for a language group: "enx" fills the group field, while "enu_li"
  // fills the language code with "enu".
  if (s[2] == 'x')
    hlp_Copy(req.szLanguageGroup, sizeof req.szLanguageGroup, s, 3);
  else
    hlp_Copy(req.szLanguageCode, sizeof req.szLanguageCode, s, 3);
  if (original != nullptr) hlp_Copy(req.szVoice, sizeof req.szVoice, original, tts_kx_cstdlib_strlen(original));
  RsrcRecord *r = c->rsrc;
  // The query works on a copy, so that the second try can start from the untouched request.
  KxCompQueryRequest attempt = req;
  TAMR_ERROR e = c->query->pfFindVoiceEx != nullptr
                     ? c->query->pfFindVoiceEx(c->hQuery, r->pBroker, r->pParamc, &attempt)
                     : KX_FEVS_ERR_NOT_SUPPORTED;
  // The second try drops the preferred voice, so a voice other than the original may answer. A
  // missing pfFindVoiceEx ends up here as well.
  if (e != 0) {
    attempt = req;
    attempt.szVoice[0] = '\0';
    e = c->query->pfFindVoice != nullptr ? c->query->pfFindVoice(c->hQuery, r->pBroker, r->pParamc, &attempt)
                                         : KX_FEVS_ERR_NOT_SUPPORTED;
  }
  if (e == 0) hlp_Copy(voice, size, attempt.szVoice, tts_kx_cstdlib_strlen(attempt.szVoice));
}

// Gives null for other marker types and also for a SET_LANG without argument, so the loops skip
// both with one test.
const char *hlp_Lang(const MarkerT &m) { return m.type == MARKER_SET_LANG ? m.arg.str : nullptr; }

// Not "normal", "unknown" or "vceunkn...".
bool hlp_ResultMarker(const char *s) {
  return s != nullptr && !hlp_Is(s, "normal") && !hlp_Is(s, "unknown") && !hlp_Prefix(s, "vceunkn");
}

// "_li" or "_vl" as the fourth to sixth characters.
bool hlp_Tagged(const char *s, const char *tag) {
  // The length test keeps the three compared characters inside the string: "enu_li" matches "_li",
  // "enu_l" does not.
  return s != nullptr && tts_kx_cstdlib_strlen(s) >= 6 && tts_kx_cstdlib_strncmp(s + 3, tag, 3) == 0;
}

// The working state of one call.
struct Call {
  FeVoiceSwitch *c;
  MarkerT *out;  // input markers copied, room for two more
  TAMR_U32 count;
  // Not 0 means that a direct read of the markers is open and has to be ended.
  TAMR_U32 inBytes;
  // Stream position of the first text byte in the chunk; marker positions are made relative to it
  // by hlp_Rel.
  TAMR_U32 base;
  TAMR_U32 width;    // text bytes to output
  TAMR_U32 textLength;
  TAMR_U32 result;
  ~Call() { tts_kx_heap_Free(c->rsrc->pHeap, out); }
};

TAMR_ERROR hlp_ReadMarkers(Call *k) {
  FeVoiceSwitch *c = k->c;
  void *data = nullptr;
  TAMR_U32 bytes = 0, ended = 0;
  TAMR_ERROR e = c->ss->GetRemaining(c->inMarkers, &bytes, &ended);
  // With no bytes waiting no direct read is started, so later steps test inBytes before ending
  // one.
  if (e == 0 && bytes != 0) e = c->ss->ReadDirectStart(c->inMarkers, &data, &bytes);
  if (e != 0) return e;
  k->inBytes = bytes;
  k->count = bytes / kMarkerSize;
  // The spare room lets hlp_WriteMarkers put a SYNC in front, and keeps the size above 0 when
  // there are no markers.
  k->out = tts_kx_heap_New<MarkerT>(c->rsrc->pHeap, (size_t)k->count + 2);
  if (k->out == nullptr) return hlp_Failed(c, KX_FEVS_ERR_NO_MEMORY);
  if (k->count != 0) tts_kx_cstdlib_memcpy(k->out, data, (size_t)k->count * kMarkerSize);
  const MarkerT *in = k->out;
  const char *lidon = nullptr;
  tts_kx_paramc_ParamGetStr(hlp_Store(c), "lidon", &lidon);
  const bool watched = lidon != nullptr && (hlp_Prefix(lidon, "vceunkn") || tts_kx_cstdlib_strlen(lidon) == 3 ||
                                            tts_kx_cstdlib_strcmp(lidon, "unknown") == 0);
  // Looks at the head of the chunk and moves "lidon" to the tag found there. With "lidon" at
  // "enu", SYNC followed by SET_LANG "unknown" turns it into "unknown"; so does a SET_LANG
  // "unknown" in third place.
  if (watched && k->count >= 2 && in[0].type == MARKER_SYNC && in[1].type == MARKER_SET_LANG) {
    const char *s = in[1].arg.str;
    const char *set = nullptr;
    if (s != nullptr && tts_kx_cstdlib_strcmp(s, "unknown") == 0)
      set = "unknown";
    else if (hlp_Prefix(s, "vceunkn"))
      set = "vceunkn";
    else if (k->count >= 3 && in[2].type == MARKER_SET_LANG && in[2].arg.str != nullptr &&
             tts_kx_cstdlib_strcmp(in[2].arg.str, "unknown") == 0)
      set = "unknown";
    if (set != nullptr && (e = hlp_SetParam(c, "lidon", set)) != 0) return e;
  }
  return 0;
}

// Writes the first `kept` markers, the first carrying the chunk of `width`
// text bytes, and consumes `consumed` input markers.
TAMR_ERROR hlp_WriteMarkers(Call *k, TAMR_U32 kept, TAMR_U32 consumed, TAMR_U32 position) {
  FeVoiceSwitch *c = k->c;
  TAMR_ERROR e = 0;
  if (kept != 0) {
    if (k->out[0].type == MARKER_SYNC) {
      k->out[0].curLen = k->width;
    } else {
      // Shifts the markers up one slot for a new SYNC. Three input markers without SYNC give four
      // written ones, yet three are consumed, which is why `kept` and `consumed` are separate.
      tts_kx_cstdlib_memmove(&k->out[1], &k->out[0], (size_t)kept * kMarkerSize);
      MarkerT sync{};
      sync.type = MARKER_SYNC;
      sync.curPos = position;
      sync.curLen = k->width;
      k->out[0] = sync;
      ++kept;
    }
    e = c->ss->Write(c->outMarkers, k->out, kept * kMarkerSize);
  }
  // The read is ended even when nothing is consumed, so that markers behind a cut wait for the
  // next call.
  if (e == 0 && k->inBytes != 0) e = c->ss->ReadDirectEnd(c->inMarkers, consumed * kMarkerSize);
  return e;
}

// Both parameters must be stored before the reset is reported: the first names the new voice, the
// second tells the next pipeline that a switch opened it.
TAMR_ERROR hlp_RequestSwitch(Call *k, const char *voice) {
  TAMR_ERROR e = hlp_SetParam(k->c, "pipelineswitchvoice", voice);
  if (e == 0) e = hlp_SetParam(k->c, "lidstate", KX_FEVS_SWITCHED);
  if (e == 0) k->result = KX_RESULTS_PIPELINE_RESET;
  return e;
}

// Positions before the chunk count as 0 instead of wrapping around.
TAMR_U32 hlp_Rel(const Call *k, TAMR_U32 pos) { return pos > k->base ? pos - k->base : 0; }

// End of the span after marker i: the next SET_LANG or SET_TYPE_OF_INPUT.
TAMR_U32 hlp_SpanEnd(const Call *k, TAMR_U32 i) {
  for (TAMR_U32 j = i + 1; j < k->count; ++j)
    if (k->out[j].type == MARKER_SET_LANG || k->out[j].type == MARKER_SET_TYPE_OF_INPUT)
      return hlp_Rel(k, k->out[j].curPos);
  return k->textLength;
}

// Cuts the chunk before marker i and keeps the voice for the next call.
TAMR_ERROR hlp_CutBefore(Call *k, TAMR_U32 i, const char *voice) {
  TAMR_ERROR e = voice != nullptr ? hlp_SetParam(k->c, "lidstate", voice) : 0;
  if (e != 0) return e;
  k->result = KX_RESULTS_PARTIAL;
  k->width = hlp_Rel(k, k->out[i].curPos);
  // A marker may lie past the waiting text: with base 100 and 90 bytes, a marker at 140 cuts after
  // 40, one at 250 after all 90.
  if (k->width > k->textLength) k->width = k->textLength;
  return 0;
}

// Chooses by "lidstate" first. A voice name there was left by a cut and is now switched to; the
// switched mark means this voice has just taken over; with no state the markers are searched.
TAMR_ERROR hlp_Decide(Call *k) {
  FeVoiceSwitch *c = k->c;
  const char *state = hlp_Get(c, "lidstate");
  const char *voice = hlp_Get(c, "voice");
  char best[KX_VS_MAX_NAME + 1];
  if (state != nullptr && tts_kx_cstdlib_strcmp(state, KX_FEVS_SWITCHED) != 0) {
    // Copied first, because hlp_RequestSwitch overwrites the parameter that `state` points into.
    hlp_Copy(best, sizeof best, state, tts_kx_cstdlib_strlen(state));
    return hlp_RequestSwitch(k, best);
  }
  if (state != nullptr) {
    TAMR_ERROR e = tts_kx_paramc_ParamRemove(hlp_Store(c), "lidstate");
    if (e != 0) return hlp_Failed(c, e);
    if (c->u32Scope != 1) return 0;
    bool first = true;
    for (TAMR_U32 i = 0; i < k->count; ++i) {
      const char *s = hlp_Lang(k->out[i]);
      if (s == nullptr) continue;
      // The first language marker belongs to the voice now speaking. The next tagged or "normal"
      // one ends its part, and no voice is stored, so the following call decides afresh.
      if (!first && (hlp_Tagged(s, "_li") || hlp_Tagged(s, "_vl") || hlp_Is(s, "normal")))
        return hlp_CutBefore(k, i, nullptr);
      first = false;
    }
    return 0;
  }
  // In message scope the first language marker alone decides for the whole text; later ones are
  // not looked at.
  if (c->u32Scope == 2) {
    for (TAMR_U32 i = 0; i < k->count; ++i) {
      const char *s = hlp_Lang(k->out[i]);
      if (s == nullptr) continue;
      hlp_FindBestVoiceForLidLang(c, s, c->u32VoiceSwitchOff == 0, best, sizeof best);
      if (best[0] != '\0' && !hlp_Is(best, voice != nullptr ? voice : "")) return hlp_RequestSwitch(k, best);
      return 0;
    }
    return 0;
  }
  for (TAMR_U32 i = 0; i < k->count && k->result == KX_RESULTS_FULL; ++i) {
    const char *s = hlp_Lang(k->out[i]);
    if (s == nullptr) continue;
    // With no text before the marker the switch can happen now; otherwise that text goes out first
    // and the voice waits in "lidstate".
    const bool atBase = k->out[i].curPos <= k->base;
    const char *original = hlp_Get(c, "lidoriginalvoice");
    if (hlp_ResultMarker(s)) {
      // A marker whose span holds no text causes no switch.
      if (hlp_SpanEnd(k, i) <= hlp_Rel(k, k->out[i].curPos)) continue;
      // A "_vl" marker is searched even when "lidvoiceswitch" is "no".
      hlp_FindBestVoiceForLidLang(c, s, hlp_Tagged(s, "_vl") || c->u32VoiceSwitchOff == 0, best, sizeof best);
      // If no voice is found for the language, the original voice takes the span, which may itself
      // mean a switch back.
      if (best[0] == '\0' && original != nullptr) hlp_Copy(best, sizeof best, original, tts_kx_cstdlib_strlen(original));
      if (best[0] == '\0' || hlp_Is(best, voice != nullptr ? voice : "")) continue;
      TAMR_ERROR e = atBase ? hlp_RequestSwitch(k, best) : hlp_CutBefore(k, i, best);
      if (e != 0) return e;
    } else if (hlp_Is(s, "normal") && c->u32SwitchPending != 0 && original != nullptr &&
               !hlp_Is(original, voice != nullptr ? voice : "")) {
      if (!atBase) return hlp_CutBefore(k, i, original);
      hlp_Copy(best, sizeof best, original, tts_kx_cstdlib_strlen(original));
      // "lidstate" stays unset here, unlike in hlp_RequestSwitch, so the next process start sees
      // no pending switch and records its voice as the original.
      TAMR_ERROR e = hlp_SetParam(c, "pipelineswitchvoice", best);
      if (e == 0) k->result = KX_RESULTS_PIPELINE_RESET;
      return e;
    }
  }
  return 0;
}

// Markers without text.
TAMR_ERROR hlp_MarkersOnly(FeVoiceSwitch *c, TAMR_U32 ended) {
  Call k{c, nullptr, 0, 0, 0, 0, 0, KX_RESULTS_FULL};
  TAMR_ERROR e = hlp_ReadMarkers(&k);
  if (e == 0 && k.count != 0) e = c->ss->Write(c->outMarkers, k.out, k.count * kMarkerSize);
  if (e == 0 && k.inBytes != 0) e = c->ss->ReadDirectEnd(c->inMarkers, k.inBytes);
  if (e == 0 && ended != 0) e = tts_kx_synstrmaux_CloseOutStreamsOnly(&c->opener, c->ss);
  return e;
}

TAMR_ERROR fevs_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *result) {
  if (result != nullptr) *result = KX_RESULTS_FULL;
  FeVoiceSwitch *c = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &c);
  if (e != 0) return e;
  if (result == nullptr) return KX_FEVS_ERR_INVALID_ARG;
  if (c->inText.pHandleData == nullptr || c->inMarkers.pHandleData == nullptr) return 0;
  TAMR_U32 textBytes = 0, markerBytes = 0, ended = 0;
  if ((e = c->ss->GetRemaining(c->inText, &textBytes, nullptr)) != 0) return e;
  if ((e = c->ss->GetRemaining(c->inMarkers, &markerBytes, &ended)) != 0) return e;
  // Without text there are three cases: waiting markers are passed on, an ended input closes the
  // outputs, and otherwise more input is asked for.
  if (textBytes == 0) {
    if (markerBytes != 0) return hlp_MarkersOnly(c, ended);
    if (ended != 0) return tts_kx_synstrmaux_CloseOutStreamsOnly(&c->opener, c->ss);
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    return 0;
  }
  void *text = nullptr;
  if ((e = c->ss->ReadDirectStart(c->inText, &text, &textBytes)) != 0) return e;
  Call k{c, nullptr, 0, 0, 0, textBytes, textBytes, KX_RESULTS_FULL};
  if ((e = hlp_ReadMarkers(&k)) != 0) return e;
  TAMR_U32 position = 0;
  if ((e = c->ss->GetPosition(c->inText, &position)) != 0) return e;
  // Taken before the loop below, which can turn a language marker in first place into a SYNC.
  k.base = k.count != 0 && k.out[0].type == MARKER_SYNC ? k.out[0].curPos : position;
  // Of two neighbouring language markers only the later one counts.
  for (TAMR_U32 i = 0; i + 1 < k.count; ++i) {
    if (k.out[i].type == MARKER_SET_LANG && k.out[i + 1].type == MARKER_SET_LANG) {
      k.out[i].type = MARKER_SYNC;
      k.out[i].arg.number = 0;
    }
  }
  if ((e = hlp_Decide(&k)) != 0) return e;
  *result = k.result;
  // Nothing is consumed, so the same text and markers are still in the streams when the new voice
  // starts.
  if (k.result == KX_RESULTS_PIPELINE_RESET) {
    e = c->ss->ReadDirectEnd(c->inText, 0);
    if (e == 0 && k.inBytes != 0) e = c->ss->ReadDirectEnd(c->inMarkers, 0);
    return e;
  }
  TAMR_U32 kept = k.count;
  if (k.result == KX_RESULTS_PARTIAL) {
    // Stops at the first marker at or behind the cut; the marker that caused the cut is thus read
    // again by the next call.
    kept = 0;
    while (kept < k.count && k.out[kept].curPos < k.base + k.width) ++kept;
  }
  // Output is written before the input is released, as `text` points into the stream's buffer.
  if (k.width != 0) e = c->ss->Write(c->outText, text, k.width);
  if (e == 0) e = hlp_WriteMarkers(&k, kept, kept, position);
  if (e == 0) e = c->ss->ReadDirectEnd(c->inText, k.width);
  if (e != 0) *result = KX_RESULTS_FULL;
  return e;
}

// Filled by position, so an entry must keep its place in the order of IPipelineModule; unused
// slots stay null.
constexpr IFeVoiceSwitch kTable = {{
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    fevs_ObjOpen,
    fevs_ObjClose,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    fevs_ProcessStart,
    fevs_Process,
    fevs_ProcessEnd,
}};

}  // namespace

TAMR_ERROR tts_kx_fe_voice_switch_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IFeVoiceSwitch **>(table), &kTable,
                               KX_FEVS_ERR_INVALID_ARG, KX_FEVS_ERR_NOT_SUPPORTED);
}
