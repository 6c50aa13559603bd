// The one-word pronunciation component "fe/fe_oneword": it gives every word
// of the sentence in the linguistic database its W&Z+ transcription, part
// of speech and classes. The normalised tokens of the sentence become word
// records; within each normalised span the raw words are looked up in the
// language's G2P dictionaries (whole words, canonical forms, tokens,
// dictionary multi-word entries); digits and punctuation that no
// dictionary knows get placeholder records, and phonetic input becomes
// WORD_USER records. The component has no streams; add-on dictionaries
// reach the dictionary service through its resources.
#ifndef KX_FRONTEND_PRONUNCIATION_ONEWORD_H
#define KX_FRONTEND_PRONUNCIATION_ONEWORD_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

constexpr TAMR_U16 KX_MOD_FE_ONEWORD = 157;
extern const ModInfo tts_kx_modInfoFeOneword;  // "FE_ONEWORD", "5.0", 157

// Check word of the component's handle.
constexpr TAMR_U32 KX_ONEWORD_CHECK = 62340;

// Codes of module "FE_ONEWORD"; they all read 0x89d02xxx or 0x89d03exx.
constexpr TAMR_U32 KX_ONEWORD_GROUP = 1;
constexpr TAMR_ERROR tts_kx_oneword_Code(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_FE_ONEWORD, KX_ONEWORD_GROUP, cause);
}
constexpr TAMR_ERROR KX_ONEWORD_ERR_FAILED = tts_kx_oneword_Code(KX_ERR_FAILED);
constexpr TAMR_ERROR KX_ONEWORD_ERR_NOT_SUPPORTED = tts_kx_oneword_Code(KX_ERR_NOT_SUPPORTED);
// A normalised span needs the escape-tag list of "fecfg" and there is none.
constexpr TAMR_ERROR KX_ONEWORD_ERR_NO_ESCAPE_TAGS = tts_kx_oneword_Code(KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_ONEWORD_ERR_INVALID_ARG = tts_kx_oneword_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_ONEWORD_ERR_INVALID_HANDLE = tts_kx_oneword_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_ONEWORD_ERR_NO_MEMORY = tts_kx_oneword_Code(KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_ONEWORD_ERR_OUT_OF_RESOURCES = tts_kx_oneword_Code(KX_ERR_OUT_OF_RESOURCES);
// Failures of the object model: this base plus its small code (1 to 10).
constexpr TAMR_U32 KX_ONEWORD_OOC_BASE = 7840;
constexpr TAMR_ERROR tts_kx_oneword_OocCode(int code) {
  return tts_kx_oneword_Code(KX_ONEWORD_OOC_BASE + (TAMR_U32)code);
}
static_assert(KX_ONEWORD_ERR_NOT_SUPPORTED == 0x89d02001u && KX_ONEWORD_ERR_NO_MEMORY == 0x89d0200au &&
              tts_kx_oneword_OocCode(1) == 0x89d03ea1u);

// Public messages; none has arguments.
enum : TAMR_U32 {
  KX_ONEWORD_MSG_NO_MEMORY = 34000,
  KX_ONEWORD_MSG_INVALID_ARG = 34001,  // a transcription with one dictionary mark, a result without fields
  KX_ONEWORD_MSG_OBJECT_MODEL = 34004,
  KX_ONEWORD_MSG_RESOURCE = 40001,     // a resource without type or data, or one only INET could fetch
};

// The content type of the add-on dictionaries the component loads (also
// with ";loader=broker": the name is then broker data).
constexpr const char *KX_ONEWORD_ADDON_TYPE = "application/sdct-bin-dictionary";

// ObjOpen, ObjClose, ObjReopen, ResourceTypes, ResourceLoad,
// ResourceUnload, ProcessStart, Process and ProcessEnd are filled; the
// class slots and the resource enable/disable slots are empty.
typedef IPipelineModule IFeOneword;

// Versions 0 and 1; any other gives KX_ONEWORD_ERR_NOT_SUPPORTED and no table.
TAMR_ERROR tts_kx_fe_oneword_GetInterface(TAMR_U32 version, const void **table);

// Order of two UTF-8 characters for sorted tables and binary search: by
// their byte length (from the lead bytes), then bytewise (unsigned); 0 when
// equal. Neither is read past its terminator.
int tts_kx_BSCompareUtf8ChineseChar(const char *a, const char *b);

#endif
