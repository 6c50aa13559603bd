// Loading, sharing and release of parametric voices, the generation
// parameter record and the publication of a voice's vocoder settings.
#include "backend/parametric/bet3voice.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"

// Opens a voice from the broker or from memory, builds one Bet3Voice record and copies its vocoder
// settings into an instance's parameters. Both open functions end in hlp_LoadAndClose, which runs
// the chunk walk, builds the model data, checks the limits and tears a half-built record down
// again. The registry calls the open and close functions, so a shared voice is read with the
// opening caller's parameters but lives on the owner's heap. Published settings include the
// address of the record's MRCC block, so the voice reference must be held while that address is in
// use. The key table is positional: entry i names slot i of the block.
const char *const tts_kx_bet3_MrccKeys[BET3_MRCC_SLOTS] = {
    "FFTSZ",
    "EN_MEAN",
    "COUNT_UV_DISTANCE",
    "FEED_EN_MEAN_LOOKAHEAD",
    "SAMPLE_RATE",
    "AMPPAR_ENERGY",
    "AMPPAR_SIZE",
    "SPCPAR_FREQWARP",
    "AMPPAR_ENHANCE_ALPHA",
    "AMPPAR_ENHANCE_ALPHA_UNVOICED",
    "FRAME_SIZE_MRCC",
    "SYN_PHS_EXTRAP_USE",
    "SYN_NOISE_FREQ_TH",
    "SYN_FREQNOISE_USE",
    "SYN_FREQNOISE_MVF_USE",
    "SYN_FREQNOISE_LO",
    "SYN_FREQNOISE_HI",
    "SYN_AUXNOISE_UNIFORM",
    "SYN_AUXNOISE_USE",
    "SYN_AUXNOISE_MVF_USE",
    "SYN_AUXNOISE_MIXHARM_LO",
    "SYN_AUXNOISE_MIXHARM_HI",
    "SYN_AUXNOISE_RES_LO",
    "SYN_AUXNOISE_RES_HI",
    "SYN_ALIGN_CUTOFF_FREQ",
    "SYN_DEBUZZ_PROCESS_MVF",
    "AMPPAR_ATTENUATE_UV",
    "SYN_SKIP_WEAK_HARM_RATIO",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,  // 28-32: the driver's voicing map
    "SYN_DEBUZZ_PROCESS_MVF_SMOOTH_WIN",
    "SYN_DEBUZZ_PROCESS_MVF_LOW_EN_THR",
    "SYN_DEBUZZ_PROCESS_MVF_RATIO_EN_THR",
    "SYN_DEBUZZ_PROCESS_MVF_LOW_EN_MVF_THR",
    "SYN_DEBUZZ_PROCESS_MVF_BY_LOW_EN",
    "SYN_DEBUZZ_PROCESS_MVF_BY_RATIO_EN",
    "SYN_DEBUZZ_PROCESS_MVF_0",
    "SYN_DEBUZZ_PROCESS_MVF_1",
    "SYN_DEBUZZ_PROCESS_MVF_2",
    "SYN_DEBUZZ_PROCESS_MVF_3",
    "AMPPAR_BITS",
    "PHSPAR_USE",
    "AMPPAR_USE",
    "USE_LOG2",
    "AMPPAR_ENHANCE_POWSPC",
    "SYN_AUXNOISE_ATTENUATE",
    "SYN_AUXNOISE_ATTENUATE_LO",
    "SYN_AUXNOISE_ATTENUATE_HI",
    "SYN_APPLY_DEEMP",
    "SYN_HI_RES_ALIGN",
    "SYN_FAST_AUX_HARM",
    "SYN_FIX_OLA",
    "SYN_DC_GUARD_VOICED",
    "SYN_DC_GUARD_UNVOICED",
    "SYN_NYQUIST_GUARD",
    "PHSPAR_SIZE",
    "PHSPAR_FLIP",
    "AMPPAR_ENERGY_NORM_TH",
    "SPCPAR_FREQWARP_ALPHA",
    "SYN_PHS_ALIGN_WITH_CONST",
    "SYN_AUXNOISE_NORM_GLOBAL",
    "SYN_DEEMP_COEF",
    "SYN_USE_NOISE_MODULATION",
    "SYN_NOISE_MODULATION_FACTOR",
    "MAX_FRAME_SIZE",
    "MIN_FRAME_SIZE",
    "MIN_FFT_SIZE",
    "FRAME_SIZE_INC_NUM",
    "FRAME_SIZE_DEC_NUM",
    "ANAL_FFT_SIZE",
    "FFT_SIZE",
    nullptr,  // 74
};

// ---- VParam ----

void tts_kx_InitVParam(VParam *param) { *param = VParam{}; }

// Walks every stream slot instead of the first s32Streams, so a stream whose chunk failed halfway,
// before it was counted, is released too. The final reset leaves null pointers, and a second call
// then finds nothing to free.
void tts_kx_DeInitVParam(KxHeap *heap, VParam *param) {
  if (param == nullptr) return;
  tts_kx_heap_Free(heap, param->pszBreaker);
  for (VParamStream &s : param->stream) {
    tts_kx_heap_Free(heap, s.pszName);
    // A refused STC3 chunk can leave s32Pairs set with one or both arrays missing, so each array
    // is tested on its own. A negative count skips the loop.
    for (TAMR_S32 i = 0; i < s.s32Pairs; ++i) {
      if (s.ppszBreaker != nullptr) tts_kx_heap_Free(heap, s.ppszBreaker[i]);
      if (s.ppszSolver != nullptr) tts_kx_heap_Free(heap, s.ppszSolver[i]);
    }
    tts_kx_heap_Free(heap, s.ppszBreaker);
    tts_kx_heap_Free(heap, s.ppszSolver);
    for (char *name : s.apszModelName) tts_kx_heap_Free(heap, name);
  }
  *param = VParam{};
}

// ---- release ----

void select_bet3_loc_VoiceClose(KxHeap *heap, Bet3Voice *voice) {
  if (voice == nullptr) return;
  // The tag pointers are borrowed from the description's TagAlphabet, so they are cleared, not
  // freed, before that description is closed. The kept payloads are released after the models and
  // parameters, because the tree, window, codebook and model views and pEqua point into them.
  for (const char *&tag : voice->param.apszTags) tag = nullptr;
  select_bet3_FreeRiffStringTable(heap, &voice->btoa);
  tts_kx_DeInitVData(heap, &voice->data);
  tts_kx_DeInitVParam(heap, &voice->param);
  tts_kx_heap_Free(heap, voice->pszVSynth);
  // The description's tag alphabet and generic features go with it.
  tts_kx_uselect_VoiceClose(heap, voice->pFeat);
  while (voice->u32Kept > 0) tts_kx_zmitriff_reader_ReleaseChunkData(voice->apKept[--voice->u32Kept]);
  // The record goes last, since the steps above still read its pointers and its count of kept
  // payloads.
  tts_kx_heap_Free(heap, voice);
}

// ---- loading ----

namespace {

// The feature extractor's switches a parametric voice always has.
void hlp_ForceFeatures(UselVoice *f) {
  // An entry of -1 means the type is off. A PRE3 chunk stores 1 for each type it lists, so this
  // function has to run after the chunk walk to see the voice's own choices.
  auto on = [f](unsigned type) { return f->as8PreselTypeMap[type] != -1; };
  for (unsigned t = 30; t <= 39; ++t) f->as8PreselTypeMap[t] = 1;
  f->as8PreselTypeMap[41] = 1;
  for (unsigned t = 45; t <= 67; ++t) f->as8PreselTypeMap[t] = 1;
  f->u32UnitsPerPhoneme = 1;
  uint8_t *need = f->au8FeatureNeed;
  need[2] = 1;
  need[3] = 2;
  need[4] = 1;
  need[5] = 2;
  need[7] = 1;
  for (unsigned i = 8; i <= 22; ++i) need[i] = 1;
  need[29] = 1;
  need[52] = need[53] = need[54] = need[56] = 0xFF;
  need[55] = 1;
  for (unsigned i = 65; i <= 77; ++i) need[i] = 1;
  for (unsigned i = 173; i <= 195; ++i) need[i] = 1;
  // Types 14, 18, 22 to 25, 5 and 6 are not among the entries forced to 1 above, so these needs
  // still follow what was loaded. With type 23 on, for example, k is 1 and need[35] is set.
  if (on(14)) need[31] = need[32] = 1;
  if (on(18)) need[33] = 1;
  const unsigned flags[4] = {22, 23, 24, 25};
  for (unsigned k = 0; k < 4; ++k)
    if (on(flags[k])) need[34 + k] = 1;
  if (on(5)) need[25] = need[26] = 1;
  if (on(6)) need[27] = need[28] = 1;
  // Here the transition list decides: either id 4 or id 5 from a TRA3 chunk is enough to raise
  // this need.
  if (f->as8TransIdMap[4] != -1 || f->as8TransIdMap[5] != -1) need[24] = 8;
  if (f->VBPARAM[15] != 0) need[46] = 9;  // bytes 60-63 of the VBOP block
}

void hlp_ChunkFailed(RsrcRecord *rsrc, const char *name, const char *chunk, TAMR_ERROR e) {
  tts_kx_log_select_Public(rsrc, KX_BET3_MSG_CHUNK, "%s%s%s%s%s%x", "file", name, "chunk", chunk, "wzerror",
                           (unsigned)e);
}

// Limits the later stages rely on, checked once the models are loaded.
TAMR_ERROR hlp_CheckLimits(RsrcRecord *rsrc, const Bet3Voice *v) {
  const VParam &p = v->param;
  // The equalizer holds one 32-bit value per coefficient from 0 to ORDER, so ORDER 24 needs 25 * 4
  // = 100 bytes. The 64-bit arithmetic keeps a huge ORDER from wrapping to a small size.
  // select_bet3_loc_SetSynthParams later reads that many bytes without testing again.
  if (v->pEqua != nullptr && (p.s32Order < 0 || (uint64_t)v->u32EquaSize < ((uint64_t)p.s32Order + 1) * 4)) {
    hlp_ChunkFailed(rsrc, v->szVoiceName, "/EQUA", KX_BET3_ERR_DATA);
    return KX_BET3_ERR_DATA;
  }
  // From stream 1 on, STC3 must supply a breaker and solver pair for each static value. A vector
  // of 75 values over 3 windows has 25 statics, so 24 pairs are refused. A stream without windows
  // counts its whole vector, which also avoids dividing by zero.
  for (TAMR_S32 s = 1; s < p.s32Streams; ++s) {
    const TAMR_S32 windows = v->data.windows.stream[s].s32Windows;
    const TAMR_S32 statics =
        windows > 0 ? v->data.models.as32VectorSize[s] / windows : v->data.models.as32VectorSize[s];
    if (p.stream[s].s32Pairs < statics) {
      hlp_ChunkFailed(rsrc, v->szVoiceName, "/STM3/STC3", KX_BET3_ERR_DATA);
      return KX_BET3_ERR_DATA;
    }
  }
  return 0;
}

// Stores the record in *out as soon as it exists, even though later steps can fail, so that
// hlp_LoadAndClose can release whatever was built. No error path in here frees anything itself.
TAMR_ERROR hlp_Load(RsrcRecord *owner, RsrcRecord *caller, zmitriff_reader *reader, const char *name,
                    Bet3Voice **out) {
  KxHeap *heap = owner->pHeap;
  Bet3Voice *v = tts_kx_heap_New<Bet3Voice>(heap);
  if (v == nullptr) {
    tts_kx_log_select_Error(caller, KX_BET3_MSG_NO_MEMORY, nullptr);
    return KX_BET3_ERR_NO_MEMORY;
  }
  *out = v;
  tts_kx_auxil_strlcpy(v->szVoiceName, name, sizeof v->szVoiceName);
  TAMR_ERROR e = tts_kx_uselect_VoiceNew(heap, name, name, "", &v->pFeat);
  if (e != 0) return KX_BET3_ERR_NO_MEMORY;
  // A default set ahead of the walk: a VBOP chunk that reaches these bytes overwrites it, a
  // shorter one leaves it alone.
  v->pFeat->VBPARAM[6] = 1;  // bytes 24-27 of the VBOP block
  // The reset has to precede the defaults below, or it would drop the allocated breaker string.
  // The defaults in turn precede the walk, so that VCFG and SYNC values can replace them.
  tts_kx_InitVParam(&v->param);
  if ((v->param.pszBreaker = tts_kx_heap_StrDup(heap, "PHRASE")) == nullptr) return KX_BET3_ERR_NO_MEMORY;
  v->param.s32BrkLength = 1000;
  for (TAMR_S32 &slot : v->as32Mrcc) slot = -1;
  tts_kx_auxil_strlcpy(v->szSynthType, "mlsa", sizeof v->szSynthType);

  // The walk reads with the owner's heap and the caller's parameters and log.
  RsrcRecord walk = *owner;
  // With the owner's heap the voice can outlive the component that caused the load. With the
  // caller's parameters, the "bet3voiceoverride." values in force are those of that first caller,
  // and later users of the same name share the result.
  walk.pParamc = caller->pParamc;
  walk.pLog = caller->pLog;
  char path[BET3_PATH_LEVELS][5] = {};
  if ((e = select_bet3_ParseRiff(&walk, v, reader, 0, path, nullptr, 0)) != 0) {
    // Sixteen levels of "/" plus a four-character id, and one terminator, make 81 bytes. After a
    // failure the path still names the chunk at fault.
    char text[BET3_PATH_LEVELS * 5 + 1];
    select_bet3_PathText(path, text, sizeof text);
    hlp_ChunkFailed(caller, name, text, e);
    return e;
  }
  // Phoneme '#' must map to a nonzero pause code, and at least one STM3 chunk must have been
  // counted.
  if (v->param.au8PhonemeMap['#'] == 0 || v->param.s32Streams == 0) {
    tts_kx_log_select_Public(caller, KX_BET3_MSG_NO_PAUSE, "%s%s", "file", name);
    return KX_BET3_ERR_DATA;
  }
  // Only pointers are copied here. The strings stay with the description, and tags from
  // BET3_MAX_TAGS onward are not passed on.
  const UselStringTable &tags = v->pFeat->TagAlphabet;
  for (TAMR_U32 i = 0; i < tags.u32Count && i < BET3_MAX_TAGS; ++i)
    v->param.apszTags[i] = tags.ppszEntries[i];
  // Loading follows initialisation, and hlp_CheckLimits follows both because it compares the
  // vector sizes and window counts found in the model data with what the chunks declared.
  if ((e = tts_kx_InitVData(&walk, &v->data, &v->param)) != 0) return e;
  if ((e = tts_kx_LoadVData(&walk, &v->data, &v->param)) != 0) return e;
  if ((e = hlp_CheckLimits(caller, v)) != 0) return e;
  hlp_ForceFeatures(v->pFeat);
  return 0;
}

// Loads from an open reader, closes it, and on failure releases what was
// built (a reader "not found" from a handler is bad data).
TAMR_ERROR hlp_LoadAndClose(RsrcRecord *owner, RsrcRecord *caller, zmitriff_reader *reader, const char *name,
                            Bet3Voice **out) {
  Bet3Voice *v = nullptr;
  TAMR_ERROR e = hlp_Load(owner, caller, reader, name, &v);
  // The reader can be closed on success as well as on failure, since the payloads the voice still
  // points into were detached from it and are released by select_bet3_loc_VoiceClose.
  tts_kx_zmitriff_reader_ObjClose(reader);
  if (e != 0) {
    if (tts_kx_err_Module(e) == KX_MOD_RIFFREADER && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND)
      e = KX_BET3_ERR_DATA;
    // v is null when even the record could not be allocated, which the close function accepts.
    select_bet3_loc_VoiceClose(owner->pHeap, v);
    return e;
  }
  *out = v;
  return 0;
}

}  // namespace

TAMR_ERROR select_bet3_loc_ObjcVoiceOpen(KX_HRESOURCE hOwner, const char *name, KxObjcEntry *entry,
                                         void *userData) {
  if (entry == nullptr || name == nullptr) return KX_BET3_ERR_INVALID_ARG;
  RsrcRecord *owner = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &owner);
  if (e != 0) return e;
  // Without user data the owner also serves as the caller, so its own parameters and log are used.
  RsrcRecord *caller = userData != nullptr ? static_cast<RsrcRecord *>(userData) : owner;
  char form[5] = "FIX3";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER, name, form, 0x00020306, &reader);
  // Keeps the reader's cause but reports it under this module: a cause of 0x00a turns 0x84e02000
  // into 0x84e0200a, the code for no memory.
  if (e != 0) return KX_BET3_ERR_FAILED | tts_kx_err_Cause(e);
  Bet3Voice *v = nullptr;
  if ((e = hlp_LoadAndClose(owner, caller, reader, name, &v)) != 0) return e;
  entry->object.u8Kind = KX_OBJC_KIND_INTERFACE;
  entry->object.pInterface = nullptr;
  // The check value marks the handle as a parametric voice; select_bet3_EntryVoice refuses an
  // entry that carries another one.
  entry->object.hObject = KX_HSAFE{v, KX_BET3_VOICE_CHECK};
  entry->object.u32Reserved = 0;
  return 0;
}

TAMR_ERROR select_bet3_VoiceOpenMemory(KX_HRESOURCE hOwner, const void *bytes, TAMR_U32 size,
                                       const char *name, Bet3Voice **voice) {
  if (voice == nullptr || name == nullptr) return KX_BET3_ERR_INVALID_ARG;
  *voice = nullptr;
  RsrcRecord *owner = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &owner);
  if (e != 0) return e;
  char form[5] = "FIX3";
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpenEx(hOwner, KX_RIFF_SOURCE_MEMORY, name, bytes, size, form, 0x00020306,
                                       &reader);
  if (e != 0) return KX_BET3_ERR_FAILED | tts_kx_err_Cause(e);
  // hlp_LoadAndClose writes the result only on success, so after a failure *voice is still the
  // null stored above.
  return hlp_LoadAndClose(owner, owner, reader, name, voice);
}

Bet3Voice *select_bet3_EntryVoice(const KxObjcEntry *entry) {
  if (entry == nullptr || entry->object.hObject.u32Check != KX_BET3_VOICE_CHECK) return nullptr;
  return static_cast<Bet3Voice *>(entry->object.hObject.pHandleData);
}

TAMR_ERROR select_bet3_loc_ObjcVoiceClose(KX_HRESOURCE hOwner, KxObjcEntry *entry) {
  RsrcRecord *owner = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &owner);
  if (e != 0) return e;
  Bet3Voice *v = select_bet3_EntryVoice(entry);
  if (v == nullptr) return KX_BET3_ERR_INVALID_HANDLE;
  // The record must be freed on the heap it came from, so hOwner has to be the resource that
  // opened the voice. Clearing the handle afterwards makes a second close answer with an invalid
  // handle.
  select_bet3_loc_VoiceClose(owner->pHeap, v);
  entry->object.hObject = KX_HSAFE{};
  return 0;
}

TAMR_ERROR select_bet3_VoiceGet(KxObjc *registry, const char *name, RsrcRecord *caller, Bet3Voice **voice) {
  if (voice == nullptr) return KX_BET3_ERR_INVALID_ARG;
  *voice = nullptr;
  KxObjcEntry *entry = nullptr;
  // The caller travels as user data to select_bet3_loc_ObjcVoiceOpen, which the registry runs only
  // when the name is not loaded yet.
  TAMR_ERROR e = tts_kx_objc_GetAddRefCountedObject(registry, name, &select_bet3_loc_ObjcVoiceOpen,
                                                    &select_bet3_loc_ObjcVoiceClose, caller, &entry);
  if (e != 0) return e;
  if ((*voice = select_bet3_EntryVoice(entry)) == nullptr) {
    // The registry has already counted this reference, so it is given back before the entry of the
    // wrong kind is refused.
    tts_kx_objc_ReleaseObject(registry, name);
    return KX_BET3_ERR_INVALID_HANDLE;
  }
  return 0;
}

TAMR_ERROR select_bet3_VoiceRelease(KxObjc *registry, const char *name) {
  return tts_kx_objc_ReleaseObject(registry, name);
}

// ---- broker string ----

TAMR_ERROR select_bet3_loc_CreateDataBrkString(RsrcRecord *rsrc, char *name) {
  if (name == nullptr) return KX_BET3_ERR_INVALID_ARG;
  // Emptied first, so that a failed parameter lookup leaves an empty name and no stale one.
  name[0] = 0;
  if (rsrc == nullptr || rsrc->pParamc == nullptr) return KX_BET3_ERR_INVALID_ARG;
  const char *voice = nullptr, *model = nullptr;
  TAMR_S32 hz = 0;
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "voice", &voice);
  if (e == 0) e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "voicemodel", &model);
  if (e == 0) e = tts_kx_paramc_ParamGetInt(rsrc->pParamc, "frequencyhz", &hz);
  if (e != 0) return KX_BET3_ERR_FAILED | tts_kx_err_Cause(e);
  char khz[16];
  // The division drops the remainder: voice "v1", model "m" and 22050 Hz give "select/v1/mf22".
  tts_kx_WZ_itoa(hz / 1000, khz, 10);
  tts_kx_auxil_strlcat(name, "select/", BET3_NAME_SIZE);
  tts_kx_auxil_strlcat(name, voice != nullptr ? voice : "", BET3_NAME_SIZE);
  tts_kx_auxil_strlcat(name, "/", BET3_NAME_SIZE);
  tts_kx_auxil_strlcat(name, model != nullptr ? model : "", BET3_NAME_SIZE);
  tts_kx_auxil_strlcat(name, "f", BET3_NAME_SIZE);
  tts_kx_auxil_strlcat(name, khz, BET3_NAME_SIZE);
  const char *package = nullptr;
  if ((e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, "datapackagename", &package)) != 0) return e;
  if (package == nullptr || package[0] == 0) return 0;
  // The composer reads name while it writes its result, so the result goes to a separate buffer
  // and is copied back only on success.
  char packaged[BET3_NAME_SIZE];
  e = tts_kx_brokeraux_ComposeBrokerString(rsrc, name, KX_BRKAUX_FRONTEND, 0, nullptr, nullptr, nullptr,
                                           packaged, sizeof packaged);
  if (e != 0) return e;
  tts_kx_auxil_strlcpy(name, packaged, BET3_NAME_SIZE);
  return 0;
}

// ---- published settings ----

namespace {

TAMR_ERROR hlp_PublishInt(RsrcRecord *rsrc, const char *name, TAMR_S32 value) {
  const TAMR_ERROR e = tts_kx_paramc_ParamSetInt(rsrc->pParamc, name, value);
  if (e != 0)
    tts_kx_log_select_Public(rsrc, KX_BET3_MSG_PARAM, "%s%s%s%d%s%x", "parameter", name, "value", (int)value,
                             "wzError", (unsigned)e);
  return e;
}

TAMR_ERROR hlp_PublishStr(RsrcRecord *rsrc, const char *name, const char *value) {
  // The value may be null, as for a voice without VSYNTH. It is handed on as it is, and only the
  // log line puts an empty string in its place.
  const TAMR_ERROR e = tts_kx_paramc_ParamSetStr(rsrc->pParamc, name, value);
  if (e != 0)
    tts_kx_log_select_Public(rsrc, KX_BET3_MSG_PARAM, "%s%s%s%s%s%x", "parameter", name, "value",
                             value != nullptr ? value : "", "wzError", (unsigned)e);
  return e;
}

}  // namespace

// Stops at the first setting that fails; those published before it stay set.
TAMR_ERROR select_bet3_loc_SetSynthParams(RsrcRecord *rsrc, const Bet3Voice *voice) {
  if (rsrc == nullptr || voice == nullptr || rsrc->pParamc == nullptr) return KX_BET3_ERR_INVALID_ARG;
  const VParam &p = voice->param;
  TAMR_ERROR e = hlp_PublishStr(rsrc, "synth_type", voice->szSynthType);
  if (e != 0) return e;
  // The vocoder finds the MRCC block through its address.
  const TAMR_S32 *block = voice->as32Mrcc;
  // The parameter has a fixed size of 8 bytes. Zeroing the buffer first gives the bytes beyond a
  // shorter pointer a defined value.
  char address[8] = {};
  tts_kx_cstdlib_memcpy(address, &block, sizeof block);
  if ((e = tts_kx_paramc_ParamSetPermanent(rsrc->pParamc, "mrcc_synthparam_ref_ptr", address, 8)) != 0) {
    tts_kx_log_select_Public(rsrc, KX_BET3_MSG_PARAM, "%s%s%s%p%s%x", "parameter", "mrcc_synthparam_ref_ptr",
                             "value", static_cast<const void *>(block), "wzError", (unsigned)e);
    return e;
  }
  if ((e = hlp_PublishInt(rsrc, "bet2voicealpha", p.s32Alpha)) != 0) return e;
  if ((e = hlp_PublishInt(rsrc, "bet2voicebeta", p.s32Beta)) != 0) return e;
  if ((e = hlp_PublishInt(rsrc, "bet2voicevol", p.s32Vol)) != 0) return e;
  if ((e = hlp_PublishInt(rsrc, "bet2voicevuvrelamp", p.s32VuvRelAmp)) != 0) return e;
  if ((e = hlp_PublishInt(rsrc, "bet2voicemvfboost", p.s32MvfBoost)) != 0) return e;
  if ((e = hlp_PublishStr(rsrc, "bet2voicevsynthinit", voice->pszVSynth)) != 0) return e;
  if ((e = hlp_PublishInt(rsrc, "bet2voiceframesize", p.s32FrameSize)) != 0) return e;
  if ((e = hlp_PublishInt(rsrc, "bet2voiceorder", p.s32Order)) != 0) return e;
  if (voice->pEqua != nullptr) {
    // Loading checked that the payload holds ORDER + 1 values.
    const TAMR_U32 bytes = ((TAMR_U32)p.s32Order + 1) * 4;
    // Passed as raw bytes with an explicit length, since the values are binary and may contain
    // zero bytes.
    e = tts_kx_paramc_ParamSet(rsrc->pParamc, "bet3cepstralequalizer",
                               reinterpret_cast<const char *>(voice->pEqua), bytes);
    if (e != 0) {
      tts_kx_log_select_Public(rsrc, KX_BET3_MSG_PARAM, "%s%s%s%p%s%d%s%x", "parameter",
                               "bet3cepstralequalizer", "{arrayPtr}", static_cast<const void *>(voice->pEqua),
                               "size", (int)p.s32Order + 1, "wzError", (unsigned)e);
      return e;
    }
  }
  return hlp_PublishInt(rsrc, "voicepitchavghz", p.s32SpeechF0Mean);
}
