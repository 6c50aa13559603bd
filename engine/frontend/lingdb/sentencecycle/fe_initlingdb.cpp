// The filler of the linguistic database: object, streams, the converter and
// its settings, and the per-sentence steps around the region walk.
#include <stdarg.h>

#include "frontend/lingdb/sentencecycle/fe_initlingdb_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Fills the linguistic database with one sentence per Process call, taken from a UTF-8 text stream
// and a marker stream. Opening the object fetches the database, stream and dictionary interfaces,
// then opens the converter and loads the settings for the voice's language; ProcessStart opens the
// two streams. Process resets the database and either stores the text, tokenizes it, walks its
// regions and writes the edited markers, or handles a call that has markers or nothing at all. The
// steps of a sentence share an InitSentence, whose text and marker copies are freed when the call
// ends. ProcessStart must succeed before Process, which refuses closed streams.
const ModInfo tts_kx_modInfoFeInitlingdb = {"FE_INITLINGDB", "5.0", KX_MOD_FE_INITLINGDB};

namespace {

constexpr const char *kLingdbObject = "LINGDB";
constexpr const char *kStreamObject = "SYNTHSTREAM";
constexpr const char *kDctObject = "FE_DCTLKP";
// Unlike the three names above, this one is not fetched from the registry: the object registers
// its own converter under it, after getting the interface from the broker by the component name
// below.
constexpr const char *kClmObject = "CLM";
constexpr const char *kClmComponent = "fe_clm";
constexpr TAMR_U32 kClmVersion = 0x00020306;  // 6.3.2
constexpr TAMR_U32 kTraceLevel = 5;
constexpr size_t kMarkerSize = sizeof(MarkerT);
// The longest language list of a "clm" chunk, with its NUL.
constexpr TAMR_U32 kLanguageListSize = 256;
// Sentence texts are addressed by 16-bit positions; the count holds the NUL.
constexpr TAMR_U32 kMaxTextCount = 0xFFFF;

// The output is cleared before the handle check, so a caller that gets an error holds a null
// object and not a stale pointer.
TAMR_ERROR hlp_Object(KX_HSAFE h, FeInitlingdb **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_FE_INITLINGDB_CHECK, 1) != 0) return KX_FE_INITLINGDB_ERR_INVALID_HANDLE;
  *o = static_cast<FeInitlingdb *>(h.pHandleData);
  return 0;
}

// Looks at the data pointer only, not at the check word, so it tells an open handle from a null
// one but does not validate it.
bool hlp_IsOpen(KX_HSAFE h) { return h.pHandleData != nullptr; }

void hlp_Enter(const RsrcRecord *r, const char *text) {
  tts_kx_log_OutText(r->pLog, &tts_kx_modInfoFeInitlingdb, KX_LOG_LEVEL_TRACE, 0, "%s", text);
}

// "clcpppipelinemode" set and not empty: a nested front end.
bool hlp_Nested(const FeInitlingdb *o) {
  // A missing parameter store, a failing lookup and an empty value all count as not nested.
  const char *mode = nullptr;
  return o->rsrc->pParamc != nullptr &&
         tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "clcpppipelinemode", &mode) == 0 && mode != nullptr &&
         mode[0] != 0;
}

TAMR_ERROR hlp_Fetch(RsrcRecord *r, const char *name, const void **table, KX_HSAFE *object) {
  return tts_kx_objc_GetInterface(r->pObjc, name, KX_FE_INITLINGDB_ERR_INVALID_ARG, table, object);
}

// ---- conversion settings --------------------------------------------------------------

void hlp_ReleaseClmData(FeInitlingdb *o) {
  // The settings come from one of two owners: a chunk detached from a reader, or broker data
  // mapped whole. clmData merely points into the current owner's memory, so it is unmapped only
  // when clmMapped is set. Clearing all four fields makes a second call do nothing.
  if (o->clmChunk != nullptr) tts_kx_zmitriff_reader_ReleaseChunkData(o->clmChunk);
  if (o->clmMapped != nullptr) {
    KxBroker *broker = o->rsrc->pBroker;
    if (o->clmData != nullptr) tts_kx_brk_DataUnmap(broker, o->clmMapped, o->clmData);
    tts_kx_brk_DataClose(broker, o->clmMapped);
  }
  o->clmChunk = nullptr;
  o->clmMapped = nullptr;
  o->clmData = nullptr;
  o->clmSize = 0;
}

void hlp_UnLoadCLMData(FeInitlingdb *o) {
  // With nothing loaded the converter is not called at all. Otherwise it is told to drop the
  // settings first, while the bytes they were loaded from still exist.
  if (o->clmData == nullptr && o->clmChunk == nullptr && o->clmMapped == nullptr) return;
  if (o->clm != nullptr) o->clm->pfUnloadSettings(o->hClm);
  hlp_ReleaseClmData(o);
}

// The voice's language: "langcode" cut to three letters, lower-cased, and
// written back when it differed.
TAMR_ERROR hlp_Language(FeInitlingdb *o, char language[4]) {
  const char *code = nullptr;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(o->rsrc->pParamc, "langcode", &code);
  if (e != 0) return e;
  if (code == nullptr) code = "";
  size_t n = 0;
  // At most three letters are copied, which with the NUL fills language[4]: "ENUX" becomes "enu",
  // and a shorter code stays short.
  for (; n < 3 && code[n] != 0; ++n) language[n] = (char)tts_kx_cstdlib_tolower((unsigned char)code[n]);
  language[n] = 0;
  // The comparison is against the uncut code, so a difference in case or in length causes the
  // write; an unchanged code leaves the parameter untouched.
  if (tts_kx_cstdlib_strcmp(code, language) != 0) e = tts_kx_paramc_ParamSetStr(o->rsrc->pParamc, "langcode", language);
  return e;
}

// The first chunk whose language list holds `language`: its settings are
// detached from the reader. No such chunk leaves no data.
TAMR_ERROR hlp_FindChunk(FeInitlingdb *o, zmitriff_reader *reader, const char *language) {
  char list[kLanguageListSize];
  for (;;) {
    char id[8];
    TAMR_U32 size = 0;
    const void *data = nullptr;
    TAMR_ERROR e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, &data);
    // Running out of chunks is reported as success with clmData still null; the caller notices it
    // when the converter is given the empty settings.
    if (e == KX_RIFF_ERR_NOT_FOUND) return 0;
    if (e != 0) return e;
    // Goes in as the size of the buffer and comes back as the length of the string read, which the
    // offset below is computed from.
    TAMR_U32 length = sizeof list;
    e = tts_kx_zmitriff_reader_ReadStringZ(reader, data, size, 0, list, &length);
    if (e == 0 && tts_kx_cstdlib_strstr(list, language) != nullptr) {
      // The settings start on the next multiple of 4 after the list's NUL.
      const uint64_t start = ((uint64_t)length + 3) & ~(uint64_t)3;
      if (start > size) e = KX_FE_INITLINGDB_ERR_DATA;
      if (e == 0) e = tts_kx_zmitriff_reader_Seek(reader, (TAMR_S32)start, KX_RIFF_SEEK_CUR);
      const void *settings = nullptr;
      // Detaching hands the chunk's memory to the object, so the settings outlive the closing of
      // both the chunk and the reader. hlp_ReleaseClmData gives it back later.
      if (e == 0) e = tts_kx_zmitriff_reader_DetachChunkData(reader, &o->clmChunk, &settings);
      if (e == 0) {
        o->clmData = static_cast<const char *>(settings);
        o->clmSize = size - (TAMR_U32)start;
      }
      // The chunk is closed on failure too, and an earlier error takes precedence over the one
      // from closing. If only the close fails, the settings are already attached, and the caller
      // releases them.
      const TAMR_ERROR c = tts_kx_zmitriff_reader_CloseChunk(reader);
      return e != 0 ? e : c;
    }
    const TAMR_ERROR c = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e == 0) e = c;
    if (e != 0) return e;
  }
}

// A nested front end may take its settings whole from the composed data
// name; without that data it runs without settings.
TAMR_ERROR hlp_MapComposed(FeInitlingdb *o, const char *name, bool *none) {
  KxBroker *broker = o->rsrc->pBroker;
  *none = false;
  KxBrkData *data = nullptr;
  // Data that cannot be opened is not an error here, only reported through none. Once it is open,
  // a failing map is an error and closes it again.
  if (tts_kx_brk_DataOpen(broker, name, &data) != 0 || data == nullptr) {
    *none = true;
    return 0;
  }
  TAMR_U32 size = 0;
  const void *p = nullptr;
  TAMR_ERROR e = tts_kx_brk_DataMapEx(broker, data, 0, &size, &p);
  if (e != 0) {
    tts_kx_brk_DataClose(broker, data);
    return e;
  }
  // The fields are set only after both open and map succeeded, so hlp_ReleaseClmData never sees
  // half of a mapping.
  o->clmMapped = data;
  o->clmData = static_cast<const char *>(p);
  o->clmSize = size;
  return 0;
}

TAMR_ERROR hlp_LoadCLMData(FeInitlingdb *o) {
  char language[4];
  TAMR_ERROR e = hlp_Language(o, language);
  if (e != 0) return e;
  // The item name is completed with the language, for example "clm/enu"; the composed name is used
  // only by the nested fallback below.
  char item[16] = "clm/";
  tts_kx_auxil_strlcat(item, language, sizeof item);
  char name[256];
  e = tts_kx_brokeraux_ComposeBrokerString(o->rsrc, item, KX_BRKAUX_FRONTEND, 1, language, nullptr, nullptr, name,
                                           sizeof name);
  if (e != 0) return e | tts_kx_fe_initlingdb_Code(0);
  char form[8] = "CLMP";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(o->hRsrc, KX_RIFF_SOURCE_BROKER_QUIET, "clm", form, kClmVersion, &reader);
  if (e != 0) {
    // An ordinary front end cannot run without the settings file: it reports the public message
    // and returns the reader's error. A nested one tries the composed data name instead.
    if (!hlp_Nested(o)) {
      fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_NO_CLM, "%s", "clm.dat not found");
      return e;
    }
    bool none = false;
    e = hlp_MapComposed(o, name, &none);
    // When the nested front end has no data either, this returns 0 without calling pfLoadSettings,
    // so the open still succeeds.
    if (e != 0 || none) return e;
  } else {
    // The reader is closed whatever the search gave. Anything already detached is released if
    // either step failed, so a failed load leaves no settings behind.
    e = hlp_FindChunk(o, reader, language);
    const TAMR_ERROR c = tts_kx_zmitriff_reader_ObjClose(reader);
    if (e == 0) e = c;
    if (e != 0) {
      hlp_ReleaseClmData(o);
      return e;
    }
  }
  // The converter refuses empty settings: a language without any fails.
  e = o->clm->pfLoadSettings(o->hClm, o->clmData, o->clmSize);
  // Clearing the fields also keeps a later hlp_UnLoadCLMData from asking the converter to unload
  // settings it did not accept.
  if (e != 0) hlp_ReleaseClmData(o);
  return e;
}

TAMR_ERROR hlp_CheckVersion(FeInitlingdb *o) {
  TAMR_S32 older = 0, found = 0;
  TAMR_ERROR e = o->dct->CheckVersion(o->hDct, &older, &found);
  // Set only when the check succeeds and both outputs are 1; a failed check therefore resets it to
  // 0. It is recomputed on every reopen.
  o->mapTypes = e == 0 && older == 1 && found == 1 ? 1 : 0;
  return e;
}

// ---- object ---------------------------------------------------------------------------

TAMR_ERROR hlp_CloseStreams(FeInitlingdb *o) {
  // Before the first ProcessStart both handles are null and the opener has not been initialised,
  // so the stream helper must not be called with it.
  if (!hlp_IsOpen(o->text) && !hlp_IsOpen(o->markers)) return 0;
  return tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
}

// Releases everything the object holds and frees it; the first failure
// counts.
TAMR_ERROR hlp_Free(FeInitlingdb *o) {
  // Also used on an object whose opening stopped halfway, hence the test before each release.
  // Settings go before the converter, the converter before its interface, and the object itself
  // last. The record pointer is kept in a local because the heap is reached through it.
  RsrcRecord *r = o->rsrc;
  TAMR_ERROR first = hlp_CloseStreams(o);
  auto keep = [&first](TAMR_ERROR e) {
    if (first == 0) first = e;
  };
  hlp_UnLoadCLMData(o);
  if (o->clm != nullptr && hlp_IsOpen(o->hClm)) {
    const TAMR_ERROR e = o->clm->pfObjClose(o->hClm);
    keep(e);
    // The registry entry is removed only when the converter closed without error and had really
    // been registered.
    if (e == 0 && o->clmRegistered) keep(tts_kx_objc_UnregisterObject(r->pObjc, kClmObject));
  }
  if (o->clm != nullptr) tts_kx_brk_InterfaceRelease(r->pBroker, o->clm);
  if (o->dct != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kDctObject);
  if (o->ss != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kStreamObject);
  if (o->ld != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, kLingdbObject);
  tts_kx_heap_Free(r->pHeap, o);
  return first;
}

TAMR_ERROR hlp_OpenClm(FeInitlingdb *o) {
  RsrcRecord *r = o->rsrc;
  KX_HSAFE cls{};
  const void *table = nullptr;
  TAMR_ERROR e = tts_kx_brk_InterfaceQuery(r->pBroker, kClmComponent, 1, &cls, &table);
  if (e != 0) return e;
  // Each thing acquired is stored in the object at once. On an error nothing is undone here:
  // ObjOpen calls hlp_Free, which releases exactly what was stored.
  o->clm = static_cast<const ICLM *>(table);
  if ((e = hlp_CheckVersion(o)) != 0) return e;
  if ((e = o->clm->pfObjOpen(tts_kx_safeh_GetNullHandle(), o->hRsrc, &o->hClm)) != 0) {
    // Whatever the failed open left in the handle is discarded, so hlp_Free will not try to close
    // it.
    o->hClm = tts_kx_safeh_GetNullHandle();
    return e;
  }
  const KxObjcObject object{KX_OBJC_KIND_INTERFACE, o->clm, o->hClm, 0};
  if ((e = tts_kx_objc_RegisterObject(r->pObjc, kClmObject, &object)) != 0) return e;
  // Set only after registration succeeded; without the flag hlp_Free would try to unregister an
  // entry that was never made.
  o->clmRegistered = true;
  return hlp_LoadCLMData(o);
}

TAMR_ERROR fe_initlingdb_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_FE_INITLINGDB_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr || r->pParamc == nullptr) return KX_FE_INITLINGDB_ERR_INVALID_ARG;
  hlp_Enter(r, "Entering fe_initlingdb_ObjOpen");
  // The registry entries are fetched before the object exists; a failure
  // gives back those already held.
  const void *tables[3] = {nullptr, nullptr, nullptr};
  KX_HSAFE hDct{};
  const char *const names[3] = {kLingdbObject, kStreamObject, kDctObject};
  for (int i = 0; i < 3; ++i) {
    // Only the dictionary is called through an object handle here, so only the third fetch asks
    // for one.
    e = hlp_Fetch(r, names[i], &tables[i], i == 2 ? &hDct : nullptr);
    if (e != 0) {
      while (--i >= 0) tts_kx_objc_ReleaseObject(r->pObjc, names[i]);
      return e;
    }
  }
  FeInitlingdb *o = tts_kx_heap_New<FeInitlingdb>(r->pHeap);
  if (o == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoFeInitlingdb, KX_FE_INITLINGDB_MSG_NO_MEMORY, nullptr);
    for (const char *name : names) tts_kx_objc_ReleaseObject(r->pObjc, name);
    return KX_FE_INITLINGDB_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  o->rsrc = r;
  o->ld = static_cast<const iLingDB *>(tables[0]);
  o->ss = static_cast<const ISynthStream *>(tables[1]);
  o->dct = static_cast<const IFeDctLkp *>(tables[2]);
  o->hDct = hDct;
  // hlp_Free reads these handles to decide what to close, so they must be null before hlp_OpenClm
  // can fail.
  o->text = o->markers = o->hClm = tts_kx_safeh_GetNullHandle();
  e = hlp_OpenClm(o);
  // The caller's handle is still null at this point and is filled only after everything has
  // opened.
  if (e != 0) {
    hlp_Free(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_FE_INITLINGDB_CHECK};
  return 0;
}

TAMR_ERROR fe_initlingdb_ObjClose(KX_HSAFE hObj) {
  FeInitlingdb *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Enter(o->rsrc, "Entering fe_initlingdb_ObjClose");
  // The object is freed even when a release step fails, so the handle is dead after this call
  // whatever code is returned.
  return hlp_Free(o);
}

TAMR_ERROR fe_initlingdb_ObjReopen(KX_HSAFE hObj) {
  FeInitlingdb *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Enter(o->rsrc, "Entering fe_initlingdb_ObjReopen");
  // The version check comes first, so its failure leaves the current settings loaded. After that
  // the old settings are dropped before the new ones are read, and a failing load leaves the
  // object open but without settings. The language is read again, so a changed "langcode" takes
  // effect here.
  e = hlp_CheckVersion(o);
  if (e != 0) return e;
  hlp_UnLoadCLMData(o);
  return hlp_LoadCLMData(o);
}

TAMR_ERROR fe_initlingdb_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  FeInitlingdb *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Enter(o->rsrc, "Entering fe_initlingdb_ProcessStart");
  // Streams left open by an earlier start are closed before the opener is initialised anew, since
  // that would lose its record of them. The result is ignored, as it concerns the previous run.
  hlp_CloseStreams(o);
  tts_kx_synstrmaux_InitStreamOpener(&o->opener, o->rsrc->pLog, &tts_kx_modInfoFeInitlingdb);
  // Registering only records where each handle is to go; OpenStreams then fills o->text and
  // o->markers from the set.
  tts_kx_synstrmaux_RegisterInStream(&o->opener, "text/plain;charset=utf-8", 0, &o->text);
  tts_kx_synstrmaux_RegisterInStream(&o->opener, KX_CONTENT_TYPE_MARKERS, 0, &o->markers);
  e = tts_kx_synstrmaux_OpenStreams(&o->opener, o->ss, hSet);
  // One stream may have opened before the other failed, so both are given up together.
  if (e != 0) tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
  return e;
}

TAMR_ERROR fe_initlingdb_ProcessEnd(KX_HSAFE hObj) {
  FeInitlingdb *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Enter(o->rsrc, "Entering fe_initlingdb_ProcessEnd");
  return tts_kx_synstrmaux_CloseStreams(&o->opener, o->ss);
}

// ---- one sentence ---------------------------------------------------------------------

TAMR_ERROR hlp_Written(const FeInitlingdb *o, TAMR_ERROR e) {
  // Passes the error through unchanged and adds the public write message, so that database writes
  // can be wrapped in a single expression.
  if (e != 0) fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_WRITE);
  return e;
}

TAMR_ERROR hlp_WriteMarkers(const InitSentence &s, const MarkerT *markers, TAMR_U32 count) {
  // The database call takes a 16-bit count; without this test 65536 markers would be written as 0.
  if (count > 0xFFFF) return KX_FE_INITLINGDB_ERR_TOO_LONG;
  TAMR_U16 n = 0;
  return hlp_Written(s.o, s.o->ld->LD_writeField(s.hDb, s.sentence, LD_SE_MARKERS, (TAMR_U16)count, markers, &n));
}

TAMR_ERROR hlp_WriteEos(const InitSentence &s, TAMR_U32 eos) {
  TAMR_U16 n = 0;
  return hlp_Written(s.o, s.o->ld->LD_writeField(s.hDb, s.sentence, LD_SE_EOS, 1, &eos, &n));
}

// Settings that change nothing without text: such markers are dropped.
bool hlp_OnlySettings(const MarkerT *markers, TAMR_U32 count) {
  // An empty list also yields true; the caller tests the count separately.
  for (TAMR_U32 i = 0; i < count; ++i) {
    switch (markers[i].type) {
      case MARKER_SYNC:
      case MARKER_SET_VOLUME_100:
      case MARKER_SET_WAIT_FACTOR:
      case MARKER_SET_LANG:
      case MARKER_SET_PITCH_100:
      case MARKER_SET_RATE_100:
        break;
      default:
        return false;
    }
  }
  return true;
}

// Reads the markers in place; `whole` bytes form complete markers, `all`
// is what a finished writer leaves.
TAMR_ERROR hlp_ReadMarkers(const FeInitlingdb *o, const MarkerT **markers, TAMR_U32 *count, TAMR_U32 *all) {
  void *data = nullptr;
  TAMR_U32 bytes = 0;
  // Starts a direct read that the caller finishes with ReadDirectEnd, naming the bytes used. For
  // markers of M bytes, 2M + 5 available bytes give a count of 2 and an all of 2M + 5. On failure
  // both are 0, so nothing is consumed.
  TAMR_ERROR e = o->ss->ReadDirectStart(o->markers, &data, &bytes);
  *markers = static_cast<const MarkerT *>(data);
  *count = e == 0 ? bytes / (TAMR_U32)kMarkerSize : 0;
  *all = e == 0 ? bytes : 0;
  return e;
}

// A call without text: markers alone, or the end of the input.
TAMR_ERROR hlp_NoText(InitSentence *s, TAMR_U32 markerBytes, TAMR_U32 finished, TAMR_U32 *result) {
  const FeInitlingdb *o = s->o;
  TAMR_U32 eos = 0;
  TAMR_ERROR e = 0;
  // With neither text nor markers, finished input marks the end of the sentence data. Unfinished
  // input asks for more, except in a nested front end, where the result stays at the full that
  // Process set beforehand.
  if (markerBytes == 0) {
    if (finished != 0)
      eos = 1;
    else if (!hlp_Nested(o))
      *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
  } else {
    const MarkerT *markers = nullptr;
    TAMR_U32 count = 0, all = 0;
    e = hlp_ReadMarkers(o, &markers, &count, &all);
    // A marker of any other type keeps the whole list, settings included; only a list made up
    // entirely of settings is dropped.
    if (e == 0 && count != 0 && !hlp_OnlySettings(markers, count)) e = hlp_WriteMarkers(*s, markers, count);
    // A piece of a marker stays for the next call while more can follow.
    const TAMR_U32 used = finished != 0 ? all : count * (TAMR_U32)kMarkerSize;
    // After a failed write zero bytes are reported as used, so the markers remain in the stream.
    const TAMR_ERROR c = o->ss->ReadDirectEnd(o->markers, e == 0 ? used : 0);
    if (e == 0) e = c;
    if (e != 0) return e;
    if (finished != 0) eos = 1;
  }
  if (e == 0) e = hlp_WriteEos(*s, eos);
  return e;
}

// The markers of the sentence copied for editing; WORD markers span nothing.
TAMR_ERROR hlp_CopyMarkers(InitSentence *s, const MarkerT *markers, TAMR_U32 count) {
  s->markers = nullptr;
  s->markerCount = 0;
  if (count == 0) return 0;
  // The stream's markers are read-only, while sorting and the region walk change them, so a
  // private copy is made. hlp_Process frees it, also when a later step fails.
  s->markers = tts_kx_heap_New<MarkerT>(s->o->rsrc->pHeap, count);
  if (s->markers == nullptr) {
    fe_initlingdb_loc_Public(s->o, KX_FE_INITLINGDB_MSG_NO_MEMORY);
    return KX_FE_INITLINGDB_ERR_NO_MEMORY;
  }
  tts_kx_cstdlib_memcpy(s->markers, markers, (size_t)count * kMarkerSize);
  for (TAMR_U32 i = 0; i < count; ++i)
    if (s->markers[i].type == MARKER_WORD) s->markers[i].curLen = 0;
  s->markerCount = count;
  return 0;
}

// Steps of a sentence with text, after it was copied.
TAMR_ERROR hlp_Fill(InitSentence *s, TAMR_U32 *used) {
  const FeInitlingdb *o = s->o;
  TAMR_U16 n = 0;
  TAMR_ERROR e =
      hlp_Written(o, o->ld->LD_writeField(s->hDb, s->sentence, LD_SE_TEXT, (TAMR_U16)s->count, s->text, &n));
  if (e != 0) return e;
  fe_initlingdb_loc_Trace(o, "Initializing LINGDB with %s", s->text);
  const MarkerT *markers = nullptr;
  TAMR_U32 count = 0, all = 0;
  e = hlp_ReadMarkers(o, &markers, &count, &all);
  if (e != 0) return e;
  *used = all;
  e = hlp_CopyMarkers(s, markers, count);
  if (e != 0) return e;
  fe_initlingdb_loc_SortMarkers(s->markers, s->markerCount);
  // Taken after the sort, though the sort never moves the first marker. Without markers the
  // sentence starts at position 0.
  s->base = s->markerCount != 0 ? s->markers[0].curPos : 0;
  // The text field must already be written and the markers sorted. The token child is looked up
  // only after tokenizing, and the region walk starts from that cursor.
  e = o->dct->Tokenize(o->hDct, s->hDb, s->markers, s->markerCount);
  if (e == 0) e = o->ld->LD_findChild(s->hDb, LD_TOKEN_REC, s->sentence, &s->cursor);
  if (e == 0) e = fe_initlingdb_loc_Regions(s);
  if (e != 0) return e;
  // Markers moved over blanks and removed text: sorted again.
  fe_initlingdb_loc_SortMarkers(s->markers, s->markerCount);
  // With no markers the field is left as the reset made it.
  if (s->markerCount != 0) e = hlp_WriteMarkers(*s, s->markers, s->markerCount);
  return e;
}

// A call with text: one sentence.
TAMR_ERROR hlp_Text(InitSentence *s) {
  FeInitlingdb *o = s->o;
  KxHeap *heap = o->rsrc->pHeap;
  TAMR_ERROR e = hlp_WriteEos(*s, 0);
  void *data = nullptr;
  TAMR_U32 bytes = 0;
  if (e == 0) e = o->ss->ReadDirectStart(o->text, &data, &bytes);
  // No direct read is open yet if this returns, so there is nothing to end.
  if (e != 0) return e;
  // The text ends at its first zero byte; a portion that comes without one
  // is taken as if it followed.
  const void *nul = tts_kx_cstdlib_memchr(data, 0, bytes);
  // For the five bytes "Hi", NUL, "xy" the length is 2. All five bytes are still consumed at the
  // end, so what follows the NUL is not kept for the next call.
  const TAMR_U32 len = nul != nullptr ? (TAMR_U32)(static_cast<const char *>(nul) - static_cast<char *>(data)) : bytes;
  TAMR_U32 markerBytes = 0;
  if (len == 0) {
    const MarkerT *markers = nullptr;
    TAMR_U32 count = 0;
    e = hlp_ReadMarkers(o, &markers, &count, &markerBytes);
    // Here the markers are stored as they came, unsorted and without the test for mere settings
    // that hlp_NoText makes.
    if (e == 0 && count != 0) e = hlp_WriteMarkers(*s, markers, count);
  } else if ((uint64_t)len + 1 > kMaxTextCount) {
    fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_WRITE);
    e = KX_FE_INITLINGDB_ERR_TOO_LONG;
    const MarkerT *markers = nullptr;
    TAMR_U32 count = 0;
    // Read only to learn their byte count: the markers of a refused text must be consumed with it,
    // or they would be attached to the next sentence. The longest accepted text has 65534 bytes.
    hlp_ReadMarkers(o, &markers, &count, &markerBytes);
  } else {
    s->text = static_cast<char *>(tts_kx_heap_Alloc(heap, (size_t)len + 1));
    if (s->text == nullptr) {
      fe_initlingdb_loc_Public(o, KX_FE_INITLINGDB_MSG_NO_MEMORY);
      e = KX_FE_INITLINGDB_ERR_NO_MEMORY;
    } else {
      tts_kx_cstdlib_memcpy(s->text, data, len);
      s->text[len] = 0;
      s->count = len + 1;
      e = hlp_Fill(s, &markerBytes);
    }
  }
  // Everything read is consumed, also after a failure: the next call
  // starts with the next sentence.
  const TAMR_ERROR t = o->ss->ReadDirectEnd(o->text, bytes);
  // The markers' read is ended only when bytes were taken from it. Of several errors, the one from
  // filling the sentence is returned before that of the text stream, and that before the markers'.
  const TAMR_ERROR m = markerBytes != 0 ? o->ss->ReadDirectEnd(o->markers, markerBytes) : 0;
  if (e == 0) e = t != 0 ? t : m;
  return e;
}

TAMR_ERROR hlp_Process(FeInitlingdb *o, KX_HSAFE hDb, TAMR_U32 *result) {
  TAMR_U32 textBytes = 0, markerBytes = 0, finished = 0;
  TAMR_ERROR e = o->ss->GetRemaining(o->text, &textBytes, nullptr);
  // The finished flag is taken from the marker stream alone; the text stream supplies only its
  // byte count.
  if (e == 0) e = o->ss->GetRemaining(o->markers, &markerBytes, &finished);
  // The database is emptied before the sentence record is looked up, so nothing of the previous
  // sentence remains even when this call brings no text.
  if (e == 0) e = o->ld->LD_reset(hDb);
  InitSentence s{o, hDb, 0, nullptr, 0, nullptr, 0, 0, 0};
  if (e == 0) e = o->ld->LD_findChild(hDb, LD_SENTENCE_REC, 0, &s.sentence);
  if (e != 0) return e;
  if (textBytes == 0) return hlp_NoText(&s, markerBytes, finished, result);
  // An empty text stores its markers and is passed on like one without.
  e = hlp_Text(&s);
  // Both copies belong to this call and are freed here on success and failure alike; the steps in
  // between return without freeing them.
  tts_kx_heap_Free(o->rsrc->pHeap, s.text);
  tts_kx_heap_Free(o->rsrc->pHeap, s.markers);
  return e;
}

TAMR_ERROR fe_initlingdb_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  // Set before any check, so a call that fails also reports full. Only hlp_NoText replaces it, to
  // ask for more input.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  FeInitlingdb *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  if (result == nullptr) return KX_FE_INITLINGDB_ERR_INVALID_ARG;
  if (!hlp_IsOpen(o->text) || !hlp_IsOpen(o->markers)) return KX_FE_INITLINGDB_ERR_INVALID_ARG;
  return hlp_Process(o, hDb, result);
}

// The entries are matched by position, so their order must follow the interface's slots; a null
// entry is a slot this component does not provide.
constexpr IFeInitlingdb kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    fe_initlingdb_ObjOpen,
    fe_initlingdb_ObjClose,
    fe_initlingdb_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    fe_initlingdb_ProcessStart,
    fe_initlingdb_Process,
    fe_initlingdb_ProcessEnd,
};

}  // namespace

void fe_initlingdb_loc_Trace(const FeInitlingdb *o, const char *format, ...) {
  KxLog *log = o->rsrc->pLog;
  // The level is tested before the arguments are touched, so a disabled trace costs no formatting.
  if (!tts_kx_log_Accepts(log, kTraceLevel) || tts_kx_log_GetLogLevel(log) < kTraceLevel) return;
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutText(log, &tts_kx_modInfoFeInitlingdb, kTraceLevel, 0, format, args);
  va_end(args);
}

void fe_initlingdb_loc_Public(const FeInitlingdb *o, TAMR_U32 id, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tts_kx_log_VOutPublic(o->rsrc->pLog, &tts_kx_modInfoFeInitlingdb, id, format, args);
  va_end(args);
}

void fe_initlingdb_loc_SortMarkers(MarkerT *markers, TAMR_U32 count) {
  // The markers sharing the first one's position form a fixed head that nothing is sorted into,
  // even a marker with a lower position. Positions 5, 5, 9, 7 become 5, 5, 7, 9, while 5, 9, 3
  // become 5, 3, 9.
  if (count < 2) return;
  TAMR_U32 lead = 1;
  while (lead < count && markers[lead].curPos == markers[0].curPos) ++lead;
  // Insertion sort: stable, in place, and a sentence holds few markers.
  for (TAMR_U32 i = lead + 1; i < count; ++i) {
    // Only a strictly lower position moves a marker, so markers at the same position keep their
    // order.
    if (markers[i].curPos >= markers[i - 1].curPos) continue;
    const MarkerT m = markers[i];
    TAMR_U32 j = i;
    while (j > lead && markers[j - 1].curPos > m.curPos) {
      markers[j] = markers[j - 1];
      --j;
    }
    markers[j] = m;
  }
}

TAMR_ERROR tts_kx_fe_initlingdb_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kTable, KX_FE_INITLINGDB_ERR_INVALID_ARG, KX_FE_INITLINGDB_ERR_NOT_SUPPORTED);
}
