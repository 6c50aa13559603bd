// The pipeline component "fe/fe_voice_switch": after language
// identification, hands the rest of a message over to the voice that speaks
// a marked language (cut before the marker, switch on the next call), lets
// that voice speak up to the next language marker, and brings the
// message's first voice back at SET_LANG "normal".
#ifndef KX_FRONTEND_WORDPARSERS_FE_VOICE_SWITCH_H
#define KX_FRONTEND_WORDPARSERS_FE_VOICE_SWITCH_H

#include "core/compquery.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

constexpr TAMR_U16 KX_MOD_FE_VOICE_SWITCH = 215;
extern const ModInfo tts_kx_modInfoFeVoiceSwitch;  // "FE_LID", "5.0", 215

constexpr TAMR_U32 KX_FEVS_GROUP = 1;
constexpr TAMR_ERROR tts_kx_fevs_Code(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_FE_VOICE_SWITCH, KX_FEVS_GROUP, cause);
}
constexpr TAMR_ERROR KX_FEVS_ERR_NOT_SUPPORTED = tts_kx_fevs_Code(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_FEVS_ERR_INVALID_ARG = tts_kx_fevs_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_FEVS_ERR_INVALID_HANDLE = tts_kx_fevs_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_FEVS_ERR_NO_MEMORY = tts_kx_fevs_Code(KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_FEVS_ERR_OUT_OF_RANGE = tts_kx_fevs_Code(KX_ERR_OUT_OF_RANGE);
static_assert(KX_FEVS_ERR_NOT_SUPPORTED == 0x8d702001u && KX_FEVS_ERR_INVALID_ARG == 0x8d702007u &&
              KX_FEVS_ERR_INVALID_HANDLE == 0x8d702008u && KX_FEVS_ERR_NO_MEMORY == 0x8d70200au &&
              KX_FEVS_ERR_OUT_OF_RANGE == 0x8d70200fu);

constexpr TAMR_U32 KX_FEVS_CHECK = 62466;
constexpr TAMR_U32 KX_FEVS_MSG_FAILED = 48000;
// "lidstate" of the pipeline that a switch has just opened.
inline constexpr char KX_FEVS_SWITCHED[] = "__TAMR_LID_voiceswitch";

struct IFeVoiceSwitch {
  IPipelineModule base;
};

struct FeVoiceSwitch {
  RsrcRecord *rsrc;
  const ISynthStream *ss;
  KX_HSAFE hQuery;
  const ICompQuery *query;  // null when "COMPQUERY" is not registered
  SynStrmOpener opener;
  KX_HSAFE inText, inMarkers, outText, outMarkers;
  TAMR_U32 u32Scope;           // 0 none, 1 user-defined, 2 message
  TAMR_U32 u32VoiceSwitchOff;  // "lidvoiceswitch" is "no"
  TAMR_U32 u32SwitchPending;   // "lidstate" was set when the synthesis started
  KxParamListener listener;
  TAMR_U32 u32Listening;  // bit i: listener added to the i-th listened parameter
};

TAMR_ERROR tts_kx_fe_voice_switch_GetInterface(TAMR_U32 version, const void **table);

#endif
