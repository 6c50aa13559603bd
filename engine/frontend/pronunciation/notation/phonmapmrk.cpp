// The phoneme-marker component "phonmap/mrk": object, streams, and the
// conversion of PHONEME markers into PHONEME_WZP markers on the way from
// one marker stream to the next.
#include "frontend/pronunciation/notation/phonmapmrk.h"

#include "frontend/pronunciation/notation/phonmap.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/marker.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

const ModInfo tts_kx_PhonmapmrkModule = {"PHONMAP", "5.0", KX_MOD_PHONMAP};

namespace {

constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kPhonmapObject = "PHONMAP";
constexpr size_t kMarkerSize = sizeof(MarkerT);

// The argument of a PHONEME_WZP marker whose phoneme has no W&Z+ symbol.
const char kNoSymbol[] = "";

// Allocated zeroed on the engine heap; handle {object, KX_PHONMAPMRK_CHECK}.
struct PhonmapmrkObject {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const IPhonmap *phonmap;  // null when "PHONMAP" did not exist at open
  KX_HSAFE hPhonmap;
  SynStrmOpener opener;
  const ISynthStream *ss;  // from "SYNTHSTREAM", held while the object lives
  KX_HSAFE hSet;
  KX_HSAFE in;   // marker reader, null handle while not open
  KX_HSAFE out;  // marker writer
};

void hlp_Trace(const RsrcRecord *r, const char *format, TAMR_ERROR e) {
  tts_kx_log_OutText(r->pLog, &tts_kx_PhonmapmrkModule, KX_LOG_LEVEL_TRACE, 0, format, e);
}

void hlp_Public(const PhonmapmrkObject *o, TAMR_U32 id, TAMR_ERROR e) {
  tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_PhonmapmrkModule, id, "%s%x", "wzError", e);
}

TAMR_ERROR hlp_Object(KX_HSAFE h, PhonmapmrkObject **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_PHONMAPMRK_CHECK, 1) != 0) return KX_PHONMAPMRK_ERR_INVALID_HANDLE;
  *o = static_cast<PhonmapmrkObject *>(h.pHandleData);
  return 0;
}

bool hlp_IsOpen(KX_HSAFE h) { return h.pHandleData != nullptr; }

// Stream data need not be aligned for the marker fields.
MarkerT hlp_Load(const unsigned char *at) {
  MarkerT m;
  tts_kx_cstdlib_memcpy(&m, at, kMarkerSize);
  return m;
}

// Streams left open by a synthesis that ended without ProcessEnd.
TAMR_ERROR hlp_CloseStreams(PhonmapmrkObject *o) {
  if (!hlp_IsOpen(o->in) && !hlp_IsOpen(o->out)) return 0;
  return tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
}

// Releases what the object holds and frees it; the first failure counts.
TAMR_ERROR hlp_Free(PhonmapmrkObject *o) {
  TAMR_ERROR first = 0;
  if (o->ss != nullptr) {
    first = hlp_CloseStreams(o);
    const TAMR_ERROR e = tts_kx_objc_ReleaseObject(o->rsrc->pObjc, kStreamObject);
    if (first == 0) first = e;
  }
  if (o->phonmap != nullptr) {
    const TAMR_ERROR e = tts_kx_objc_ReleaseObject(o->rsrc->pObjc, kPhonmapObject);
    if (first == 0) first = e;
  }
  tts_kx_heap_Free(o->rsrc->pHeap, o);
  return first;
}

TAMR_ERROR phonmapmrk_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj != nullptr) *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  if (phObj == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr || r->pObjc == nullptr)
    return KX_PHONMAPMRK_ERR_INVALID_ARG;
  hlp_Trace(r, "Entering phonmapmrk_ObjOpen", 0);
  auto *o = tts_kx_heap_New<PhonmapmrkObject>(r->pHeap);
  if (o == nullptr) {
    hlp_Trace(r, "Leaving phonmapmrk_ObjOpen: %x", KX_PHONMAPMRK_ERR_NO_MEMORY);
    return KX_PHONMAPMRK_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  o->rsrc = r;
  o->hSet = o->in = o->out = o->hPhonmap = tts_kx_safeh_GetNullHandle();

  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_objc_GetInterface(r->pObjc, kStreamObject, KX_PHONMAPMRK_ERR_INVALID_ARG, &table, nullptr);
  if (e != 0) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_PhonmapmrkModule, KX_PHONMAPMRK_MSG_NO_SYNTHSTREAM, nullptr);
    hlp_Free(o);
    hlp_Trace(r, "Leaving phonmapmrk_ObjOpen: %x", e);
    return e;
  }
  o->ss = static_cast<const ISynthStream *>(table);

  // Without a phoneme map the component opens and stays inactive.
  e = tts_kx_objc_GetInterface(r->pObjc, kPhonmapObject, KX_PHONMAPMRK_ERR_INVALID_ARG, &table, &o->hPhonmap);
  if (e == 0) {
    o->phonmap = static_cast<const IPhonmap *>(table);
  } else {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_PhonmapmrkModule, KX_PHONMAPMRK_MSG_NO_PHONMAP, nullptr);
  }
  *phObj = KX_HSAFE{o, KX_PHONMAPMRK_CHECK};
  hlp_Trace(r, "Leaving phonmapmrk_ObjOpen: %x", 0);
  return 0;
}

TAMR_ERROR phonmapmrk_ObjClose(KX_HSAFE hObj) {
  PhonmapmrkObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  RsrcRecord *r = o->rsrc;
  hlp_Trace(r, "Entering phonmapmrk_ObjClose", 0);
  e = hlp_Free(o);
  hlp_Trace(r, "Leaving phonmapmrk_ObjClose: %x", e);
  return e;
}

// Phoneme marks are asked for and the conversion is switched on.
TAMR_ERROR hlp_Enabled(const PhonmapmrkObject *o, bool *enabled) {
  *enabled = false;
  TAMR_U32 mode = 0;
  const TAMR_ERROR e = tts_kx_paramc_ParamGetUInt(o->rsrc->pParamc, "markermode", &mode);
  if (e != 0) return e;
  TAMR_S32 on = 1;
  if (tts_kx_paramc_ParamGetInt(o->rsrc->pParamc, "phonmapmrkenabled", &on) != 0) on = 1;
  *enabled = (mode & KX_MRK_PHONEME) != 0 && on != 0;
  return 0;
}

TAMR_ERROR phonmapmrk_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  PhonmapmrkObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_CloseStreams(o);
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, o->rsrc->pLog, &tts_kx_PhonmapmrkModule);
  o->in = o->out = tts_kx_safeh_GetNullHandle();
  o->hSet = hSet;
  if (o->phonmap == nullptr) return 0;
  bool enabled = false;
  e = hlp_Enabled(o, &enabled);
  if (e != 0 || !enabled) return e;
  tts_kx_synstrmaux_RegisterInStream(&o->opener, KX_CONTENT_TYPE_MARKERS, 0, &o->in);
  tts_kx_synstrmaux_RegisterOutStream(&o->opener, KX_CONTENT_TYPE_MARKERS, &o->out);
  e = tts_kx_synstrmaux_OpenStreams(&o->opener, o->ss, hSet);
  // A half-open pair would copy nothing and close nothing.
  if (e != 0) hlp_CloseStreams(o);
  return e;
}

// Turns the marker at `m` into PHONEME_WZP with the symbol of its phoneme.
void hlp_Convert(const PhonmapmrkObject *o, MarkerT *m) {
  const TAMR_U32 id = (TAMR_U32)m->arg.number;
  const char tts[2] = {(char)(id & 0xff), 0};
  const char *wzp = nullptr;
  TAMR_ERROR e = o->phonmap->pfWzTtsToWzPSym(o->hPhonmap, KX_PHONMAP_VOICE, tts, &wzp, nullptr);
  if (e == 0 && wzp == nullptr) e = KX_PHONMAP_ERR_NOT_FOUND;
  m->type = MARKER_PHONEME_WZP;
  if (e != 0) {
    // The symbol pointer belongs to the map, never to the marker; the
    // empty text stands in for a phoneme the maps do not know.
    m->arg.str = const_cast<char *>(kNoSymbol);
    tts_kx_log_OutPublic(o->rsrc->pLog, &tts_kx_PhonmapmrkModule, KX_PHONMAPMRK_MSG_NO_SYMBOL, "%s%u%s%x",
                         "phonemeID", id, "wzError", e);
    return;
  }
  m->arg.str = const_cast<char *>(wzp);
}

TAMR_ERROR phonmapmrk_Process(KX_HSAFE hObj, KX_HSAFE, TAMR_U32 *status) {
  PhonmapmrkObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (status == nullptr) return KX_PHONMAPMRK_ERR_INVALID_ARG;
  *status = KX_RESULTS_FULL;
  if (!hlp_IsOpen(o->in)) return 0;
  const ISynthStream *ss = o->ss;

  TAMR_U32 remaining = 0, finished = 0;
  e = ss->GetRemaining(o->in, &remaining, &finished);
  if (e != 0) {
    hlp_Public(o, KX_PHONMAPMRK_MSG_READ_FAILED, e);
    return e;
  }
  // A tail shorter than a marker after the writer has finished can never
  // become one: the input counts as used up.
  if (remaining == 0 || (finished != 0 && remaining < kMarkerSize)) {
    if (finished != 0) return tts_kx_synstrmaux_CloseOutStreamsOnly(&o->opener, ss);
    *status = KX_RESULTS_NONE_NEED_MORE_INPUT;
    return 0;
  }
  // Once the output is closed nothing more can be written; what comes is
  // left where it is.
  if (!hlp_IsOpen(o->out)) return 0;

  void *data = nullptr;
  TAMR_U32 bytes = 0;
  e = ss->ReadDirectStart(o->in, &data, &bytes);
  if (e != 0) {
    hlp_Public(o, KX_PHONMAPMRK_MSG_READ_FAILED, e);
    return e;
  }
  // Bytes past the last whole marker stay in the input for the next call.
  const TAMR_U32 whole = bytes - bytes % (TAMR_U32)kMarkerSize;
  if (whole == 0) {
    e = ss->ReadDirectEnd(o->in, 0);
    if (e != 0) hlp_Public(o, KX_PHONMAPMRK_MSG_READ_FAILED, e);
    return e;
  }
  void *room = nullptr;
  e = ss->WriteDirectStart(o->out, &room, whole);
  if (e != 0) {
    hlp_Public(o, KX_PHONMAPMRK_MSG_WRITE_FAILED, e);
    ss->ReadDirectEnd(o->in, 0);
    return e;
  }
  const auto *src = static_cast<const unsigned char *>(data);
  auto *dst = static_cast<unsigned char *>(room);
  for (TAMR_U32 at = 0; at < whole; at += (TAMR_U32)kMarkerSize) {
    MarkerT m = hlp_Load(src + at);
    if (m.type == MARKER_PHONEME) hlp_Convert(o, &m);
    tts_kx_cstdlib_memcpy(dst + at, &m, kMarkerSize);
  }
  // The stream copies the string arguments the markers own as it commits.
  e = ss->WriteDirectEnd(o->out, whole);
  if (e != 0) {
    hlp_Public(o, KX_PHONMAPMRK_MSG_WRITE_FAILED, e);
    ss->ReadDirectEnd(o->in, 0);
    return e;
  }
  e = ss->ReadDirectEnd(o->in, whole);
  if (e != 0) hlp_Public(o, KX_PHONMAPMRK_MSG_READ_FAILED, e);
  return e;
}

TAMR_ERROR phonmapmrk_ProcessEnd(KX_HSAFE hObj) {
  PhonmapmrkObject *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  e = hlp_CloseStreams(o);
  o->hSet = tts_kx_safeh_GetNullHandle();
  return e;
}

constexpr IPhonmapmrk kInterface = {
    nullptr,  // reserved
    nullptr,  // reserved
    nullptr,  // ClassOpen
    nullptr,  // ClassClose
    phonmapmrk_ObjOpen,
    phonmapmrk_ObjClose,
    nullptr,  // ObjReopen
    nullptr,  // ResourceTypes
    nullptr,  // ResourceLoad
    nullptr,  // ResourceUnload
    nullptr,  // ResourceEnable
    nullptr,  // ResourceDisable
    phonmapmrk_ProcessStart,
    phonmapmrk_Process,
    phonmapmrk_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_phonmapmrk_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kInterface, KX_PHONMAPMRK_ERR_INVALID_ARG, KX_PHONMAPMRK_ERR_NOT_SUPPORTED);
}
