// Opening of shared unit-selection voices: the broker string of a voice
// from the parameters, the check for a voice file, and the create and
// destroy functions the object registry calls.
#include "backend/unitselection/uselvoice_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"

namespace {

// A parameter's text; "" for an empty value. A missing one returns the
// store's code.
TAMR_ERROR hlp_Param(RsrcRecord *rsrc, const char *name, const char **text) {
  *text = "";
  const char *t = nullptr;
  // The output is already "" at this point, so callers that drop the code, as for voiceaddon and
  // datapackagename, can still test the first character.
  TAMR_ERROR e = tts_kx_paramc_ParamGetStr(rsrc->pParamc, name, &t);
  if (e == 0 && t != nullptr) *text = t;
  return e;
}

TAMR_ERROR hlp_TooLong(RsrcRecord *rsrc, const char *name) {
  uselect_loc_Public(rsrc->pLog, KX_USEL_MSG_LOAD, "%s%s%s%x", "file", name, "wzerror",
                     (unsigned)KX_USEL_ERR_BUFFER_TOO_SMALL);
  return KX_USEL_ERR_BUFFER_TOO_SMALL;
}

// Copies a name of at most 63 characters.
bool hlp_Name(char *out, const char *text) {
  // 63 characters pass and 64 fail, because the terminator must fit too. A null output skips the
  // copy but keeps the length check.
  const size_t n = tts_kx_cstdlib_strlen(text);
  if (n >= USEL_NAME_SIZE) return false;
  if (out != nullptr) tts_kx_cstdlib_memcpy(out, text, n + 1);
  return true;
}

}  // namespace

// Joins "uselect/", the voice name and "/", in mode 1 also the fecfg text and "/", and then the
// reduction. Voice "v1", fecfg "c2" and reduction "r3" give "uselect/v1/c2/r3" in mode 1 and
// "uselect/v1/r3" in mode 0. With a datapackagename set, the broker helper turns that text into
// the final name.
TAMR_ERROR tts_kx_uselect_CreateBrokerString(RsrcRecord *rsrc, char *name, size_t size, char *voice,
                                             char *reduction, int mode) {
  if (voice != nullptr) voice[0] = 0;
  if (reduction != nullptr) reduction[0] = 0;
  if (name == nullptr || size == 0) return KX_USEL_ERR_INVALID_ARG;
  name[0] = 0;
  if (rsrc == nullptr || rsrc->pParamc == nullptr) return KX_USEL_ERR_INVALID_ARG;
  const char *addon = "";
  hlp_Param(rsrc, "voiceaddon", &addon);
  const char *who = addon;
  TAMR_ERROR e = 0;
  // A non-empty voiceaddon wins, and the voice parameter is then not asked for. Without one, a
  // missing voice ends the call with the store's code.
  if (who[0] == 0 && (e = hlp_Param(rsrc, "voice", &who)) != 0) return e;
  const char *cfg = "";
  if (mode == 1 && (e = hlp_Param(rsrc, "fecfg", &cfg)) != 0) return e;
  const char *red = "";
  // A missing reduction is an error, while an empty one passes and leaves the composed text ending
  // in a slash.
  if ((e = hlp_Param(rsrc, "reduction", &red)) != 0) return e;
  char composed[USEL_BROKER_SIZE];
  composed[0] = 0;
  size_t n = tts_kx_auxil_strlcat(composed, "uselect/", sizeof composed);
  n = tts_kx_auxil_strlcat(composed, who, sizeof composed);
  n = tts_kx_auxil_strlcat(composed, "/", sizeof composed);
  if (mode == 1) {
    n = tts_kx_auxil_strlcat(composed, cfg, sizeof composed);
    n = tts_kx_auxil_strlcat(composed, "/", sizeof composed);
  }
  n = tts_kx_auxil_strlcat(composed, red, sizeof composed);
  // The names go into fields of 64 bytes, the broker string into 256.
  if (!hlp_Name(voice, who) || !hlp_Name(reduction, red) || n >= sizeof composed) return hlp_TooLong(rsrc, composed);
  const char *package = "";
  hlp_Param(rsrc, "datapackagename", &package);
  if (package[0] != 0) {
    char packaged[USEL_BROKER_SIZE];
    e = tts_kx_brokeraux_ComposeBrokerString(rsrc, composed, KX_BRKAUX_FRONTEND, 0, nullptr, nullptr, nullptr,
                                             packaged, sizeof packaged);
    if (e == 9) return hlp_TooLong(rsrc, packaged);
    if (e != 0) return e;
    tts_kx_cstdlib_memcpy(composed, packaged, sizeof composed);
  }
  // The caller's buffer may be smaller than the local one, so the length is checked first and a
  // name that does not fit gives an error, not a shortened name.
  if (tts_kx_cstdlib_strlen(composed) >= size) return hlp_TooLong(rsrc, composed);
  tts_kx_auxil_strlcpy(name, composed, size);
  return 0;
}

// Tests by opening the file as a USEL form and closing it again at once. The flag becomes 1 only
// after a successful open, and the open's own code is returned beside it.
TAMR_ERROR tts_kx_uselect_CheckForDataFile(KX_HRESOURCE hRsrc, const char *brokerString, int *exists) {
  if (exists != nullptr) *exists = 0;
  if (exists == nullptr || brokerString == nullptr) return KX_USEL_ERR_INVALID_ARG;
  char form[5] = "USEL";
  zmitriff_reader *reader = nullptr;
  TAMR_ERROR e =
      tts_kx_zmitriff_reader_ObjOpen(hRsrc, KX_RIFF_SOURCE_BROKER_QUIET, brokerString, form, 0x00020306, &reader);
  if (e == 0) {
    *exists = 1;
    tts_kx_zmitriff_reader_ObjClose(reader);
  }
  return e;
}

TAMR_ERROR tts_kx_uselect_ObjcVoiceOpen(KX_HRESOURCE hOwner, const char *key, KxObjcEntry *entry, void *userData) {
  (void)key;  // the name is composed again from the parameters
  if (entry == nullptr) return KX_USEL_ERR_INVALID_ARG;
  RsrcRecord *owner = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &owner);
  if (e != 0) return e;
  // Parameters and log come from the component in userData when there is one. The memory still
  // comes from the owner's heap, the same heap the close function takes from its owner.
  RsrcRecord *comp = userData != nullptr ? static_cast<RsrcRecord *>(userData) : owner;
  KxLog *log = comp->pLog;
  uselect_loc_Text(log, KX_LOG_LEVEL_TRACE, "Open : Begin");
  char name[USEL_BROKER_SIZE], voice[USEL_NAME_SIZE], reduction[USEL_NAME_SIZE];
  int exists = 0;
  e = tts_kx_uselect_CreateBrokerString(comp, name, sizeof name, voice, reduction, 1);
  if (e == 0) tts_kx_uselect_CheckForDataFile(hOwner, name, &exists);
  // The second try, without the fecfg part, covers both a first name that could not be composed
  // and one that has no file. It overwrites the name, voice and reduction of the first try.
  if (e != 0 || exists == 0) e = tts_kx_uselect_CreateBrokerString(comp, name, sizeof name, voice, reduction, 0);
  if (e != 0) return e;
  char form[5] = "USEL";
  zmitriff_reader *reader = nullptr;
  if ((e = tts_kx_zmitriff_reader_ObjOpen(hOwner, KX_RIFF_SOURCE_BROKER, name, form, 0x00020306, &reader)) != 0)
    return e;
  UselVoice *v = nullptr;
  e = tts_kx_uselect_VoiceNew(owner->pHeap, name, voice, reduction, &v);
  if (e == 0) {
    char path[64];
    e = tts_kx_uselect_VoiceRead(owner->pHeap, log, comp->pParamc, reader, v, path, sizeof path);
    if (e != 0)
      uselect_loc_Public(log, KX_USEL_MSG_LOAD, "%s%s%s%s%s%x", "file", name, "chunk", path, "wzerror", (unsigned)e);
  }
  // The reader is closed on success and on failure alike, before the result of the load is looked
  // at.
  tts_kx_zmitriff_reader_ObjClose(reader);
  if (e != 0) {
    tts_kx_uselect_VoiceClose(owner->pHeap, v);
    if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) uselect_loc_Public(log, KX_USEL_MSG_LOAD, nullptr);
    return e;
  }
  entry->object.u8Kind = KX_OBJC_KIND_INTERFACE;
  entry->object.pInterface = nullptr;
  // The check value stored beside the pointer is what EntryVoice compares before it hands the
  // pointer out as a voice.
  entry->object.hObject = KX_HSAFE{v, KX_USEL_VOICE_CHECK};
  entry->object.u32Reserved = 0;
  uselect_loc_Text(log, KX_LOG_LEVEL_TRACE, "Open : End");
  return 0;
}

UselVoice *tts_kx_uselect_EntryVoice(const KxObjcEntry *entry) {
  if (entry == nullptr || entry->object.hObject.u32Check != KX_USEL_VOICE_CHECK) return nullptr;
  return static_cast<UselVoice *>(entry->object.hObject.pHandleData);
}

TAMR_ERROR tts_kx_uselect_ObjcVoiceClose(KX_HRESOURCE hOwner, KxObjcEntry *entry) {
  RsrcRecord *owner = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hOwner, &owner);
  if (e != 0) return e;
  UselVoice *v = tts_kx_uselect_EntryVoice(entry);
  if (v == nullptr) return KX_USEL_ERR_INVALID_HANDLE;
  tts_kx_uselect_VoiceClose(owner->pHeap, v);
  // Emptying the handle keeps the entry from carrying a pointer to the closed voice.
  entry->object.hObject = KX_HSAFE{};
  return 0;
}
