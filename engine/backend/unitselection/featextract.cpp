// The feature-extraction component: the shared unit-selection voice, the
// two output streams, and per sentence the extraction, the reordering of
// sentence-initial audio, and the marker and target-record writes.
#include "backend/unitselection/featextract.h"

#include <initializer_list>

#include "backend/unitselection/featvector.h"
#include "backend/unitselection/usextract.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"
#include "streams/streamhold.h"
#include "streams/synthstream.h"

const ModInfo tts_kx_modInfoFeatextract = {"FEATEXTRACT", "5.0", KX_MOD_FEATEXTRACT};

namespace {

struct FeatExtract {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;   // the instance's
  RsrcRecord *owner;  // the class's, or null
  const iLingDB *ld;       // from "LINGDB", held while open
  const ISynthStream *ss;  // from "SYNTHSTREAM", held while open
  UselVoice *voice;        // shared, or null
  // Empty while no voice is held. The registry releases by name, so this must stay exactly the
  // name the voice was obtained under.
  char key[USEL_BROKER_SIZE];  // the name the voice is held under
  // One context lives as long as the object and is emptied at the start of each sentence.
  UsFeatureContext *ctx;
  // A null handle means closed, and Process takes a closed marker stream as a sign that
  // ProcessStart has not succeeded.
  KX_HSAFE hMarkers;
  KX_HSAFE hFeatures;
};

const ModInfo *hlp_Mod() { return &tts_kx_modInfoFeatextract; }
bool hlp_IsOpen(KX_HSAFE h) { return h.pHandleData != nullptr; }

TAMR_ERROR hlp_Object(KX_HSAFE h, FeatExtract **o) {
  *o = nullptr;
  if (tts_kx_safeh_HandleCheck(h, KX_FEATEXTRACT_CHECK, 1) != 0) return KX_FEATEXTRACT_ERR_INVALID_HANDLE;
  *o = static_cast<FeatExtract *>(h.pHandleData);
  return 0;
}

// Getting and releasing a voice both come through here so that they reach the same registry. owner
// must therefore be set before the first load and not change afterwards.
KxObjc *hlp_Registry(const FeatExtract *o) { return tts_kx_uselect_VoiceRegistry(o->owner, o->rsrc); }

// Does nothing without a voice, so it can follow a load that failed half way. The key is cleared
// only after the registry has used it.
void hlp_ReleaseVoice(FeatExtract *o) {
  if (o->voice == nullptr) return;
  tts_kx_objc_ReleaseObject(hlp_Registry(o), o->key);
  o->voice = nullptr;
  o->key[0] = 0;
}

// The voice the parameters name, shared through the registry; the voice
// already held is kept when the name is unchanged.
TAMR_ERROR hlp_LoadVoice(FeatExtract *o) {
  RsrcRecord *r = o->rsrc;
  char plain[USEL_BROKER_SIZE], cfg[USEL_BROKER_SIZE];
  // Two names can be built from the parameters. The second, made with a last argument of 1, is
  // preferred when its data file exists; this first one is the fallback. An error in building it
  // matters only if the fallback is needed.
  const TAMR_ERROR plainResult = tts_kx_uselect_CreateBrokerString(r, plain, sizeof plain, nullptr, nullptr, 0);
  if (plainResult == 0 && o->voice != nullptr && tts_kx_cstdlib_strcmp(o->key, plain) == 0) return 0;
  const char *use = nullptr;
  if (tts_kx_uselect_CreateBrokerString(r, cfg, sizeof cfg, nullptr, nullptr, 1) == 0) {
    int exists = 0;
    // A voice already held under this name counts as existing, which saves looking for the file
    // again.
    if (o->voice != nullptr && tts_kx_cstdlib_strcmp(o->key, cfg) == 0) {
      exists = 1;
    } else {
      tts_kx_uselect_CheckForDataFile(o->hRsrc, cfg, &exists);
    }
    if (exists) use = cfg;
  }
  if (use == nullptr) {
    if (plainResult != 0) return plainResult;
    use = plain;
  }
  if (o->voice != nullptr) {
    if (tts_kx_cstdlib_strcmp(o->key, use) == 0) return 0;
    // The old voice goes before the new one is requested. If the new load then fails, the object
    // has no voice, and Process reports that for each sentence.
    hlp_ReleaseVoice(o);
  }
  KxObjc *registry = hlp_Registry(o);
  KxObjcEntry *entry = nullptr;
  TAMR_ERROR e = tts_kx_objc_GetAddRefCountedObject(registry, use, &tts_kx_uselect_ObjcVoiceOpen,
                                                    &tts_kx_uselect_ObjcVoiceClose, r, &entry);
  if (e != 0) return e;
  UselVoice *voice = tts_kx_uselect_EntryVoice(entry);
  if (voice == nullptr) {
    // The reference must be returned here, because o->voice is still null and hlp_ReleaseVoice
    // would skip it.
    tts_kx_objc_ReleaseObject(registry, use);
    return KX_FEATEXTRACT_ERR_INVALID_HANDLE;
  }
  // Voice and key are set together before the remaining checks, so that hlp_ReleaseVoice can undo
  // the load if one of them fails.
  o->voice = voice;
  tts_kx_auxil_strlcpy(o->key, use, sizeof o->key);
  e = tts_kx_paramc_ParamSetStr(r->pParamc, "uselectrawdataversion", voice->szRawDataVersion);
  if (e == 0) e = tts_kx_paramc_ParamSetStr(r->pParamc, "uselectreductionversion", voice->szReductionVersion);
  // Only voices with two units per phoneme are accepted; the target record has room for just a
  // first and a last unit.
  if (e == 0 && voice->u32UnitsPerPhoneme != 2) e = KX_FEATEXTRACT_ERR_UNITS;
  if (e != 0) hlp_ReleaseVoice(o);
  return e;
}

TAMR_ERROR hlp_CloseStreams(FeatExtract *o) {
  // Reached from ProcessStart, Process, ProcessEnd and hlp_Free, so the handles may already be
  // closed when it is called.
  return tts_kx_synthstream_CloseHandles(o->ss, {&o->hMarkers, &o->hFeatures}, 0);
}

// Also undoes an open that stopped half way, so the interfaces and the voice may be null. Streams
// are closed while the stream interface is still held, and the object itself is freed last because
// the steps before it read its fields.
void hlp_Free(FeatExtract *o) {
  RsrcRecord *r = o->rsrc;
  if (o->ss != nullptr) {
    hlp_CloseStreams(o);
    tts_kx_synthstream_Unhold(r->pObjc, &o->ss);
  }
  if (o->ld != nullptr) tts_kx_objc_ReleaseObject(r->pObjc, "LINGDB");
  if (r->pParamc != nullptr) {
    tts_kx_paramc_ParamSetStr(r->pParamc, "uselectrawdataversion", "");
    tts_kx_paramc_ParamSetStr(r->pParamc, "uselectreductionversion", "");
  }
  hlp_ReleaseVoice(o);
  tts_kx_heap_Free(r->pHeap, o->ctx);
  tts_kx_heap_Free(r->pHeap, o);
}

// The interface of a shared object, with a reference taken.
TAMR_ERROR hlp_Shared(RsrcRecord *r, const char *name, const void **table) {
  // Each reference taken here has to be given back, which hlp_Free does for both objects.
  return tts_kx_objc_GetInterface(r->pObjc, name, KX_FEATEXTRACT_ERR_INVALID_ARG, table, nullptr);
}

// ---------------------------------------------------------------------------
// One sentence.

void hlp_SetFeature(UsFeatureContext *c, unsigned f, TAMR_S32 i, TAMR_U32 v) {
  // Positions outside the layers are ignored. A feature is stored in a 16-bit or an 8-bit layer
  // and the value is cut to that width, so 300 becomes 44 in an 8-bit layer; a feature with
  // neither layer is skipped.
  if (i < 0 || i >= c->s32Capacity) return;
  if (c->apu16Layers[f] != nullptr) {
    c->apu16Layers[f][i] = (TAMR_U16)v;
  } else if (c->apu8Layers[f] != nullptr) {
    c->apu8Layers[f][i] = (uint8_t)v;
  }
}

// Audio asked for at the very start of a sentence without an explicit pause
// goes with the first phoneme rather than with the leading silence.
void hlp_AdjustSilAudioOrder(UsFeatureContext *c) {
  // The marker feature at a position tells how many markers belong to it, counted in order through
  // the marker list. Position 0 therefore owns the first n0 markers.
  const TAMR_U32 n0 = tts_kx_usextract_Get(c, US_F_MARKERS, 0);
  const TAMR_U32 count = n0 < c->u32MarkerCount ? n0 : c->u32MarkerCount;
  TAMR_U32 audio = count;
  // Finds the first audio marker of position 0; audio still equal to count means there is none.
  for (TAMR_U32 k = 0; k < count && audio == count; ++k)
    if (c->pMarkers[k].type == MARKER_INSERT_AUDIO) audio = k;
  if (audio == count) return;
  // Only a pause marker after the audio keeps the old order; one before it does not count.
  for (TAMR_U32 k = audio; k < count; ++k)
    if (c->pMarkers[k].type == MARKER_INSERT_PAUSE) return;
  // Markers are not moved, only the border between the two positions. With n0 = 4, audio at index
  // 2 and one marker at position 1, the counts go from 4 and 1 to 2 and 3, and their sum stays 5.
  hlp_SetFeature(c, US_F_MARKERS, 0, audio);
  hlp_SetFeature(c, US_F_MARKERS, 1, tts_kx_usextract_Get(c, US_F_MARKERS, 1) + (n0 - audio));
}

// Context bytes of the record, by preselection type: record offset and
// feature, twice for the trees.
struct ContextByte {
  uint8_t type, offset, feature;
};
// Types 12 and 19 fill the same byte from the same feature, as do 13 and 20, so it makes no
// difference which of the pair a voice has.
constexpr ContextByte kContextBytes[] = {
    {5, 22, 25},   {5, 23, 26},   {6, 24, 27},   {6, 25, 28},   {7, 13, 17},   {8, 14, 18},   {9, 15, 20},
    {10, 16, 21},  {11, 17, 29},  {12, 18, 16},  {19, 18, 16},  {13, 21, 9},   {20, 21, 9},   {14, 26, 31},
    {15, 27, 32},  {16, 28, 19},  {18, 29, 33},  {30, 30, 65},  {31, 31, 66},  {32, 32, 67},  {33, 33, 68},
    {34, 34, 69},  {35, 35, 70},  {36, 36, 77},  {37, 37, 72},  {38, 38, 73},  {39, 39, 74},  {40, 40, 75},
    {41, 41, 76},  {43, 42, 171}, {44, 43, 172},
};

// The record starts out all zero, so whatever the voice or the context does not supply reads as 0.
void hlp_FillRecord(const UsFeatureContext *c, TAMR_S32 i, FeatVectorRecord *r) {
  const UselVoice *v = c->pVoice;
  *r = FeatVectorRecord{};
  r->u16Markers = (TAMR_U16)tts_kx_usextract_Get(c, US_F_MARKERS, i);
  r->u8Phoneme = (uint8_t)tts_kx_usextract_Get(c, US_F_PHONEME, i);
  // Units lie in one row per position: with two per phoneme, position 3 has entries 6 and 7.
  const TAMR_S32 *units = c->ps32Units + (size_t)i * c->u32UnitsPerPhoneme;
  r->s32FirstUnit = units[0];
  r->s32LastUnit = units[c->u32UnitsPerPhoneme - 1];
  FeatVectorByte(*r, FV_BYTE_PLOSIVE) = (uint8_t)tts_kx_usextract_Get(c, US_F_PLOSIVE, i);
  FeatVectorByte(*r, FV_BYTE_SYL_FINAL) = (uint8_t)tts_kx_usextract_Get(c, US_F_SYL_FINAL, i);
  FeatVectorByte(*r, FV_BYTE_SYL_INITIAL) = (uint8_t)tts_kx_usextract_Get(c, US_F_SYL_INITIAL, i);
  // A negative map entry means that the voice does not have this type, and its byte stays 0.
  for (const ContextByte &b : kContextBytes)
    if (v->as8PreselTypeMap[b.type] >= 0) FeatVectorByte(*r, b.offset) = (uint8_t)tts_kx_usextract_Get(c, b.feature, i);
  r->s16Pause = (TAMR_S16)tts_kx_usextract_Get(c, US_F_PAUSE, i);
  if (c->ps16SylTrans != nullptr)
    tts_kx_cstdlib_memcpy(r->as16SylTrans, c->ps16SylTrans + (size_t)i * US_SYL_TRANS_VALUES, sizeof r->as16SylTrans);
  if (v->VBPARAM[15] != 0 && c->pu8SylChunk != nullptr)
    tts_kx_cstdlib_memcpy(r->au8SylChunk, c->pu8SylChunk + (size_t)i * US_SYL_CHUNK_BYTES, sizeof r->au8SylChunk);
  // The context's stride finds the row, while the smaller of stride and record size limits the
  // copy. With a stride of 10, position 2 starts at entry 20. The transition weights below follow
  // the same rule.
  const TAMR_U32 presel = c->u32PreselStride < FV_PRESEL_ENTRIES ? c->u32PreselStride : FV_PRESEL_ENTRIES;
  for (TAMR_U32 o = 0; o < presel; ++o) {
    const size_t at = (size_t)i * c->u32PreselStride + o;
    if (c->ps32PreselWeights != nullptr) r->as32PreselWeights[o] = c->ps32PreselWeights[at];
    if (c->pu8FuzzyTables != nullptr) r->au8FuzzyTables[o] = c->pu8FuzzyTables[at];
  }
  const TAMR_U32 trans = c->u32TransStride < FV_TRANS_ENTRIES ? c->u32TransStride : FV_TRANS_ENTRIES;
  for (TAMR_U32 s = 0; s < trans; ++s) {
    const size_t at = (size_t)i * c->u32TransStride + s;
    if (c->ps32TransWeights1 != nullptr) r->as32TransWeights1[s] = c->ps32TransWeights1[at];
    if (c->ps32TransWeights2 != nullptr) r->as32TransWeights2[s] = c->ps32TransWeights2[at];
  }
}

// Logs the failure and hands the code back, so that callers can return it directly.
TAMR_ERROR hlp_WriteFailed(FeatExtract *o, const char *type, TAMR_ERROR e) {
  tts_kx_log_OutPublic(o->rsrc->pLog, hlp_Mod(), KX_FEATEXTRACT_MSG_WRITE, "%s%s%s%x", "contentType", type, "wzError",
                       (unsigned)e);
  return e;
}

TAMR_ERROR hlp_WriteMarkers(FeatExtract *o) {
  const UsFeatureContext *c = o->ctx;
  // A sentence without markers writes nothing and counts as success.
  if (c->u32MarkerCount == 0) return 0;
  const TAMR_ERROR e = o->ss->Write(o->hMarkers, c->pMarkers, c->u32MarkerCount * (TAMR_U32)sizeof(MarkerT));
  return e != 0 ? hlp_WriteFailed(o, KX_CONTENT_TYPE_MARKERS, e) : 0;
}

TAMR_ERROR hlp_WriteFeatures(FeatExtract *o) {
  const UsFeatureContext *c = o->ctx;
  // The only caller has made sure of at least two positions, so the size is above zero.
  const TAMR_U32 bytes = (TAMR_U32)c->s16Positions * FV_RECORD_SIZE;
  void *buffer = nullptr;
  // The stream lends its own buffer, which is filled in place and then committed with the same
  // byte count. After a failed start nothing is committed.
  TAMR_ERROR e = o->ss->WriteDirectStart(o->hFeatures, &buffer, bytes);
  if (e == 0 && buffer == nullptr) e = KX_FEATEXTRACT_ERR_INVALID_ARG;
  if (e == 0) {
    auto *out = static_cast<uint8_t *>(buffer);
    FeatVectorRecord record;
    for (TAMR_S32 i = 0; i < c->s16Positions; ++i) {
      hlp_FillRecord(c, i, &record);
      // Records are packed at a fixed distance of FV_RECORD_SIZE, whatever the size of the struct
      // in memory.
      tts_kx_cstdlib_memcpy(out + (size_t)i * FV_RECORD_SIZE, &record, FV_RECORD_SIZE);
    }
    e = o->ss->WriteDirectEnd(o->hFeatures, bytes);
  }
  return e != 0 ? hlp_WriteFailed(o, KX_CONTENT_TYPE_FEAT_VECTOR, e) : 0;
}

// Binary traces of the phonemes, pause lengths and plosive classes in the
// forms of the unit streams.
void hlp_LogFeatures(FeatExtract *o) {
  KxLog *log = o->rsrc->pLog;
  // Leaves before any allocation unless the log level is above 7.
  if (tts_kx_log_GetLogLevel(log) <= 7) return;
  const UsFeatureContext *c = o->ctx;
  const TAMR_S32 n = c->s16Positions;
  // Two extra bytes hold the leading 5 and the closing 0, so three phonemes give five bytes. If
  // the allocation fails, only this trace is lost.
  auto *phonemes = static_cast<uint8_t *>(tts_kx_heap_Alloc(o->rsrc->pHeap, (size_t)n + 2));
  if (phonemes != nullptr) {
    phonemes[0] = 5;
    for (TAMR_S32 i = 0; i < n; ++i) phonemes[i + 1] = (uint8_t)tts_kx_usextract_Get(c, US_F_PHONEME, i);
    phonemes[n + 1] = 0;
    tts_kx_log_OutBinary(log, hlp_Mod(), 8, 99, "78", "text/x-maltovine-usphonemes;charset=tts", phonemes,
                         (TAMR_U32)n + 2, nullptr);
    tts_kx_heap_Free(o->rsrc->pHeap, phonemes);
  }
  const struct {
    unsigned feature;
    const char *type;
  } layers[] = {{US_F_PAUSE, "application/x-maltovine-usdurs;version=4.0"},
                {US_F_PLOSIVE, "application/x-maltovine-usplosives;version=4.0"}};
  for (const auto &l : layers) {
    // A layer exists in one of two widths, and the byte count follows it: ten positions take 20
    // bytes from a 16-bit layer and 10 from an 8-bit one.
    const void *data = c->apu16Layers[l.feature] != nullptr ? static_cast<const void *>(c->apu16Layers[l.feature])
                                                            : static_cast<const void *>(c->apu8Layers[l.feature]);
    const TAMR_U32 width = c->apu16Layers[l.feature] != nullptr ? 2 : 1;
    if (data != nullptr) tts_kx_log_OutBinary(log, hlp_Mod(), 8, 99, "78", l.type, data, width * (TAMR_U32)n, nullptr);
  }
}

// ---------------------------------------------------------------------------
// The table's operations.

TAMR_ERROR featextract_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass) {
  if (phClass == nullptr) return KX_FEATEXTRACT_ERR_INVALID_ARG;
  *phClass = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  // The class handle carries the resource record itself. Nothing is allocated for the class, so
  // closing it has no work to do.
  const TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  *phClass = KX_HSAFE{r, KX_FEATEXTRACT_CLASS_CHECK};
  return 0;
}

TAMR_ERROR featextract_ClassClose(KX_HSAFE) { return 0; }

TAMR_ERROR featextract_ObjClose(KX_HSAFE hObj);

TAMR_ERROR featextract_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_FEATEXTRACT_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr) return KX_FEATEXTRACT_ERR_INVALID_ARG;
  tts_kx_log_OutText(r->pLog, hlp_Mod(), KX_LOG_LEVEL_TRACE, 0, "Open : Begin");
  auto *o = tts_kx_heap_New<FeatExtract>(r->pHeap);
  // The context is allocated only after the object, so the single null test below covers both
  // failures.
  UsFeatureContext *ctx = o != nullptr ? tts_kx_heap_New<UsFeatureContext>(r->pHeap) : nullptr;
  if (ctx == nullptr) {
    tts_kx_heap_Free(r->pHeap, o);
    tts_kx_log_OutPublic(r->pLog, hlp_Mod(), KX_FEATEXTRACT_MSG_NO_MEMORY, nullptr);
    return KX_FEATEXTRACT_ERR_NO_MEMORY;
  }
  o->hRsrc = hRsrc;
  o->rsrc = r;
  o->ctx = ctx;
  o->hMarkers = o->hFeatures = tts_kx_safeh_GetNullHandle();
  // A class handle that does not pass the check is no error; the instance then works without a
  // class record.
  if (tts_kx_safeh_HandleCheck(hClass, KX_FEATEXTRACT_CLASS_CHECK, 1) == 0)
    o->owner = static_cast<RsrcRecord *>(hClass.pHandleData);
  // From here each step runs only if the one before it succeeded, and hlp_Free returns whatever
  // was obtained. The caller's handle is filled only at the very end, so it stays null on failure.
  TAMR_ERROR e = hlp_LoadVoice(o);
  const void *table = nullptr;
  if (e == 0 && (e = hlp_Shared(r, "LINGDB", &table)) == 0) o->ld = static_cast<const iLingDB *>(table);
  if (e == 0 && (e = hlp_Shared(r, "SYNTHSTREAM", &table)) == 0) o->ss = static_cast<const ISynthStream *>(table);
  if (e != 0) {
    hlp_Free(o);
    return e;
  }
  *phObj = KX_HSAFE{o, KX_FEATEXTRACT_CHECK};
  tts_kx_log_OutText(r->pLog, hlp_Mod(), KX_LOG_LEVEL_TRACE, 0, "Open : End");
  return 0;
}

TAMR_ERROR featextract_ObjClose(KX_HSAFE hObj) {
  FeatExtract *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  hlp_Free(o);
  return 0;
}

TAMR_ERROR tts_kx_featextract_ObjReopen(KX_HSAFE hObj) {
  FeatExtract *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  // Reads the parameters again and changes the voice if they now name another one. Streams and
  // shared interfaces are left as they are.
  return e != 0 ? e : hlp_LoadVoice(o);
}

TAMR_ERROR tts_kx_featextract_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet) {
  FeatExtract *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // Streams left open by an earlier run are closed before their handles are overwritten.
  hlp_CloseStreams(o);
  const ISynthStream *ss = o->ss;
  e = ss->StreamOpen(hSet, KX_MOD_FEATEXTRACT, KX_CONTENT_TYPE_MARKERS, ss->GetMarkerTIElem(), KX_SYNTHSTREAM_WRITE,
                     &o->hMarkers);
  if (e != 0) {
    o->hMarkers = tts_kx_safeh_GetNullHandle();
    return e;
  }
  e = ss->StreamOpen(hSet, KX_MOD_FEATEXTRACT, KX_CONTENT_TYPE_FEAT_VECTOR, nullptr, KX_SYNTHSTREAM_WRITE,
                     &o->hFeatures);
  if (e != 0) {
    o->hFeatures = tts_kx_safeh_GetNullHandle();
    // Either both streams are open or neither is: without the feature stream, the marker stream is
    // closed again.
    hlp_CloseStreams(o);
  }
  return e;
}

TAMR_ERROR tts_kx_featextract_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result) {
  FeatExtract *o = nullptr;
  TAMR_ERROR e = hlp_Object(hObj, &o);
  if (e != 0) return e;
  // Full results is the answer on errors too; only a sentence that needs more input changes it.
  if (result != nullptr) *result = KX_RESULTS_FULL;
  // Without a successful ProcessStart the call returns success and leaves the database untouched.
  if (!hlp_IsOpen(o->hMarkers)) return 0;
  RsrcRecord *r = o->rsrc;
  UsFeatureContext *c = o->ctx;
  *c = UsFeatureContext{};
  c->pVoice = o->voice;
  TAMR_ERROR first = 0;
  // The first error is the one returned; later steps still run, but their codes cannot replace it.
  const auto keep = [&first](TAMR_ERROR code) {
    if (first == 0) first = code;
  };
  if (o->voice == nullptr) {
    keep(KX_FEATEXTRACT_ERR_NO_VOICE);
  } else {
    TAMR_U32 eos = 0;
    e = tts_kx_usextract_ProcessStart(r, hlp_Mod(), o->ld, hDb, c, &eos);
    if (e != 0) {
      tts_kx_log_OutPublic(r->pLog, hlp_Mod(), KX_FEATEXTRACT_MSG_START, "%s%x", "wzError", (unsigned)e);
      keep(e);
    } else if (c->s16Positions < 2) {
      // Fewer than two positions are too few to extract from. Before the end of input the caller
      // is asked for more; at the end only the markers are written.
      if (eos == 0) {
        if (result != nullptr) *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
      } else {
        keep(hlp_WriteMarkers(o));
      }
    } else {
      // The layers get four more places per prompt word: 20 positions and 3 prompt words give room
      // for 32.
      e = tts_kx_usextract_allocateLayers(r, hlp_Mod(), c, (TAMR_S32)c->s16Positions + 4 * c->s16PromptWords);
      if (e == 0) e = tts_kx_usextract_Process(r, hlp_Mod(), o->ld, hDb, c);
      if (e == 0) {
        hlp_LogFeatures(o);
        // The order matters: the marker counts must be adjusted before the records that contain
        // them are written. If writing the markers fails, no records follow.
        hlp_AdjustSilAudioOrder(c);
        e = hlp_WriteMarkers(o);
      }
      if (e == 0) e = hlp_WriteFeatures(o);
      keep(e);
    }
    // At the end of input the streams are closed even after an error.
    if (eos != 0) keep(hlp_CloseStreams(o));
    // Also reached when extraction failed or stopped early, so that no layer outlives the
    // sentence.
    tts_kx_usextract_freeLayers(r, hlp_Mod(), c);
    tts_kx_usextract_ProcessEnd(r, hlp_Mod(), c);
  }
  // The database is cleared on each path that got past the open check, also when there is no
  // voice.
  const TAMR_ERROR cleared = o->ld->LD_clear(hDb);
  keep(cleared);
  return first;
}

TAMR_ERROR tts_kx_featextract_ProcessEnd(KX_HSAFE hObj) {
  FeatExtract *o = nullptr;
  const TAMR_ERROR e = hlp_Object(hObj, &o);
  return e != 0 ? e : hlp_CloseStreams(o);
}

// Entries are matched by position, so their order must follow IFeatextract; null marks the
// operations this component does not provide.
constexpr IFeatextract IFeatextractTable = {
    nullptr,
    nullptr,
    featextract_ClassOpen,
    featextract_ClassClose,
    featextract_ObjOpen,
    featextract_ObjClose,
    tts_kx_featextract_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_featextract_ProcessStart,
    tts_kx_featextract_Process,
    tts_kx_featextract_ProcessEnd,
};

}  // namespace

TAMR_ERROR tts_kx_featextract_GetInterface(TAMR_U32 version, const void **table) {
  if (table == nullptr) return KX_FEATEXTRACT_ERR_INVALID_ARG;
  *table = nullptr;
  // Only the low byte of the version is compared: 0x0301 is accepted and 0x0002 is refused, with
  // the caller's pointer left null.
  if ((version & 0xff) > 1) return KX_FEATEXTRACT_ERR_NOT_SUPPORTED;
  *table = &IFeatextractTable;
  return 0;
}
