// The pipeline component "voice_switch": finds voice escape sequences
// (ESC \voice=NAME\ or a voice description) in the converted text and asks
// the engine object to continue the message in another voice's pipeline,
// or turns a description with an unknown language into a language escape
// sequence for language identification with voice switching. Also the
// escape-sequence measuring and description parsing that "fe/fe_voice_switch"
// shares.
#ifndef KX_FRONTEND_WORDPARSERS_VOICE_SWITCH_H
#define KX_FRONTEND_WORDPARSERS_VOICE_SWITCH_H

#include <stddef.h>

#include "core/compquery.h"
#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pcreglue.h"
#include "platform/pipemod.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

constexpr TAMR_U16 KX_MOD_VOICESWITCH = 432;
extern const ModInfo tts_kx_modInfoVoiceSwitch;  // "VOICESWITCHCMP", "5.0", 432

constexpr TAMR_U32 KX_VS_GROUP = 1;
constexpr TAMR_ERROR tts_kx_vs_Code(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_VOICESWITCH, KX_VS_GROUP, cause);
}
constexpr TAMR_ERROR KX_VS_ERR_NOT_SUPPORTED = tts_kx_vs_Code(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_VS_ERR_INVALID_ARG = tts_kx_vs_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_VS_ERR_INVALID_HANDLE = tts_kx_vs_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_VS_ERR_BUFFER_TOO_SMALL = tts_kx_vs_Code(9);
constexpr TAMR_ERROR KX_VS_ERR_NO_MEMORY = tts_kx_vs_Code(KX_ERR_NO_MEMORY);
static_assert(KX_VS_ERR_NOT_SUPPORTED == 0x9b002001u && KX_VS_ERR_INVALID_ARG == 0x9b002007u &&
              KX_VS_ERR_INVALID_HANDLE == 0x9b002008u && KX_VS_ERR_BUFFER_TOO_SMALL == 0x9b002009u &&
              KX_VS_ERR_NO_MEMORY == 0x9b00200au);

constexpr TAMR_U32 KX_VS_CHECK = 865;
// Longest voice name and voice description taken, without terminator.
constexpr TAMR_U32 KX_VS_MAX_NAME = 127;

// Public messages.
enum : TAMR_U32 {
  KX_VS_MSG_NO_MEMORY = 6000,
  KX_VS_MSG_OPEN_FAILED = 6001,  // "%s%x", "wzError", code
  KX_VS_MSG_NO_STREAMS = 6002,
  KX_VS_MSG_PCRE_NO_MEMORY = 11002,
  KX_VS_MSG_PCRE_FAILED = 11027,  // "%s%x", "wzError", matcher result
};

struct IVScmp {
  IPipelineModule base;
};

struct VScmpObject {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  KX_HPCRE hPcre;
  pcre *pattern;  // the voice escape sequence, compiled at open in the engine heap
  KX_HSAFE hQuery;
  const ICompQuery *query;  // null when "COMPQUERY" is not registered
  const ISynthStream *ss;
  SynStrmOpener opener;
  KX_HSAFE inText, outText;
};

TAMR_ERROR tts_kx_voice_switch_GetInterface(TAMR_U32 version, const void **table);

// Length of the escape sequence that starts with the escape character at
// text[0], looking at no more than `limit` bytes; 0 when it is not complete
// within them.
TAMR_U32 findLengthOfEscapeSequence(const char *text, TAMR_U32 limit);

// Fills `field` (`size` bytes, kept terminated) with the value of `key` in
// a voice description ("{gender:male,age:adult}"); leaves it as it was when
// the key is absent or its value empty, or the description is longer than
// KX_VS_MAX_NAME characters.
void VoiceParamExtract(const char *description, const char *key, char *field, size_t size);

#endif
