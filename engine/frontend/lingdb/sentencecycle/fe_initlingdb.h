// The pipeline component "fe/fe_initlingdb": turns one sentence of the
// preprocessing chain's output (the UTF-8 text, terminated by a zero byte,
// and the 32-byte markers of the word parser) into the linguistic
// database: it resets the database, stores text and markers in the
// sentence record, has the dictionary-lookup service cut the text into
// tokens, and adds one user text-normalisation token for every stretch of
// text that the SET_TN, SET_LANG and SET_PHON markers delimit, named by the
// front-end configuration "fecfg". It also owns the language's
// cross-language conversion data: the converter "fe_clm" it opens is
// registered as "CLM" for the pronunciation components.
//
// The conversion data "clm" is a RIFF form "CLMP" (version 6.3.2 at most):
//   chunk data   0  n  language list, NUL-terminated (at most 255 characters)
//                   m  NUL fill up to a multiple of 4 from the chunk start
//                      the settings of the converter, to the chunk's end
// The first chunk whose list holds the voice's language code is loaded.
#ifndef KX_FRONTEND_LINGDB_FE_INITLINGDB_H
#define KX_FRONTEND_LINGDB_FE_INITLINGDB_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

constexpr TAMR_U16 KX_MOD_FE_INITLINGDB = 153;
extern const ModInfo tts_kx_modInfoFeInitlingdb;  // "FE_INITLINGDB", "5.0", 153

// Check word of the component handle.
constexpr TAMR_U32 KX_FE_INITLINGDB_CHECK = 0xF380;

constexpr TAMR_U32 KX_FE_INITLINGDB_GROUP = 1;
constexpr TAMR_ERROR tts_kx_fe_initlingdb_Code(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_FE_INITLINGDB, KX_FE_INITLINGDB_GROUP, cause);
}
constexpr TAMR_ERROR KX_FE_INITLINGDB_ERR_NOT_SUPPORTED = tts_kx_fe_initlingdb_Code(KX_ERR_NOT_SUPPORTED);
// Conversion data whose language list leaves no room for the settings.
constexpr TAMR_ERROR KX_FE_INITLINGDB_ERR_DATA = tts_kx_fe_initlingdb_Code(KX_ERR_READ);
constexpr TAMR_ERROR KX_FE_INITLINGDB_ERR_INVALID_ARG = tts_kx_fe_initlingdb_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_FE_INITLINGDB_ERR_INVALID_HANDLE = tts_kx_fe_initlingdb_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_FE_INITLINGDB_ERR_NO_MEMORY = tts_kx_fe_initlingdb_Code(KX_ERR_NO_MEMORY);
// A sentence longer than the database's 16-bit text positions.
constexpr TAMR_ERROR KX_FE_INITLINGDB_ERR_TOO_LONG = tts_kx_fe_initlingdb_Code(KX_ERR_OUT_OF_RANGE);
static_assert(KX_FE_INITLINGDB_ERR_NOT_SUPPORTED == 0x89902001u && KX_FE_INITLINGDB_ERR_NO_MEMORY == 0x8990200au);

// Public messages (module "FE_INITLINGDB").
enum : TAMR_U32 {
  KX_FE_INITLINGDB_MSG_NO_MEMORY = 30000,
  KX_FE_INITLINGDB_MSG_WRITE = 30002,           // a database write failed
  KX_FE_INITLINGDB_MSG_READ = 30003,            // a token field could not be read
  KX_FE_INITLINGDB_MSG_UNSUPPORTED_TN = 30004,  // "TNType"
  KX_FE_INITLINGDB_MSG_BASE_TN = 30005,         // "OriginalTNType", "BaseTNType"
  KX_FE_INITLINGDB_MSG_NO_CLM = 30006,          // "clm.dat not found"
  KX_FE_INITLINGDB_MSG_NO_BUFFER = 34000,       // no memory for a phoneme conversion
};

// Slots: ObjOpen, ObjClose, ObjReopen, ProcessStart, Process, ProcessEnd;
// every other slot is empty.
typedef IPipelineModule IFeInitlingdb;

// Versions 0 and 1; others give KX_FE_INITLINGDB_ERR_NOT_SUPPORTED and a
// null table.
TAMR_ERROR tts_kx_fe_initlingdb_GetInterface(TAMR_U32 version, const void **table);

#endif
