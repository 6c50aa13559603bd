// The pipeline component "fe/fe_unixlit": replaces the characters of the
// sentence text that the language's rules cannot read by their spoken names
// from the literal dictionary "utfunixlit" (or drops them), spells the text
// under spell modes, turns W&Z+ phonetic regions into SET_PHON markers with
// placeholder words, and tags every stretch of output with the language it
// is read in (SET_LANG markers).
#ifndef KX_FRONTEND_NORMALISATION_FE_UNIXLIT_H
#define KX_FRONTEND_NORMALISATION_FE_UNIXLIT_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/rules/depes.h"
#include "platform/errcodes.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

constexpr TAMR_U16 KX_MOD_FE_UNIXLIT = 166;
constexpr TAMR_U32 KX_UNIXLIT_GROUP = 1;
constexpr TAMR_ERROR KX_UNIXLIT_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_FE_UNIXLIT, KX_UNIXLIT_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x8a602001
constexpr TAMR_ERROR KX_UNIXLIT_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_FE_UNIXLIT, KX_UNIXLIT_GROUP, KX_ERR_INVALID_ARG);  // 0x8a602007
constexpr TAMR_ERROR KX_UNIXLIT_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_FE_UNIXLIT, KX_UNIXLIT_GROUP, KX_ERR_INVALID_HANDLE);  // 0x8a602008
constexpr TAMR_ERROR KX_UNIXLIT_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_FE_UNIXLIT, KX_UNIXLIT_GROUP, KX_ERR_NO_MEMORY);  // 0x8a60200a
static_assert(KX_UNIXLIT_ERR_NOT_SUPPORTED == 0x8a602001u && KX_UNIXLIT_ERR_NO_MEMORY == 0x8a60200au);

extern const ModInfo tts_kx_modInfoFeUnixlit;  // "FE_UNIXLIT", id 166

constexpr TAMR_U32 KX_UNIXLIT_CHECK = 62345;

enum : TAMR_U32 {
  KX_UNIXLIT_MSG_NO_MEMORY_OBJECT = 39000,
  KX_UNIXLIT_MSG_NO_MEMORY_MAP = 40000,
  KX_UNIXLIT_MSG_NO_MEMORY_LANG = 30000,
};

constexpr TAMR_U16 KX_UNIXLIT_NO_LANGUAGE = 9999;

struct IFeUnixlit {
  IPipelineModule base;
};

struct UnixlitLanguage {
  char *key;   // lookup name
  char *text;  // the text written into SET_LANG markers
};

struct FeUnixlit {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const IFeDctLkp *dct;
  KX_HSAFE hDct;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  const ISynthStream *ss;
  SynStrmOpener opener;
  KX_HSAFE inText, inMarkers, outText, outMarkers;
  TAMR_U32 useLatin;
  TAMR_U32 lookupA2z;
  UnixlitLanguage *languages;
  TAMR_U16 languageCount;
  TAMR_U16 languageCap;
};

TAMR_ERROR tts_kx_fe_unixlit_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_unixlit_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_unixlit_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_unixlit_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_unixlit_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet);
TAMR_ERROR tts_kx_fe_unixlit_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_unixlit_ProcessEnd(KX_HSAFE hObj);

// The UTF-8 form of the glyph code page 437 shows for depes control code
// 1..31 (code 0: empty); `buffer` holds at least 4 bytes.
TAMR_ERROR tts_kx_unixlit_spec_depes_ascii_to_utf8_mapping(TAMR_U32 code, char *buffer, TAMR_U32 *length);
// The code point of that glyph (0 for code 0 and codes outside 1..31).
TAMR_U32 tts_kx_unixlit_GlyphCodePoint(TAMR_U32 code);
// Index of `name` in the object's language list, appended when absent.
TAMR_ERROR tts_kx_unixlit_addLangStrs(FeUnixlit *c, const char *name, TAMR_U16 *index);
// The object behind a handle, or null with KX_UNIXLIT_ERR_INVALID_HANDLE.
FeUnixlit *fe_unixlit_loc_Object(KX_HSAFE h, TAMR_ERROR *e);

#endif
