// The pipeline component "fe/fe_deinitlingdb": ends the front end's work on
// a sentence. It runs the back-end consistency check of the linguistic
// database, writes the sentence out as the back end's three streams (the
// depes text, the markers in phoneme-string coordinates, one phoneme
// string) and clears the database for the next sentence.
//
// Phoneme string of a sentence with text:
//   "#" ["[" P0 "]"]                 P0: pauses of the markers at the sentence start
//   per lexical word with a transcription:
//     separator                      none before the first; "%#[" D "]" after a
//                                    word with pause D, else "-*"
//     0x10 0x12 | 0x10 0x13          opens a prompt / recorded-prompt bracket
//     transcription
//   0x12 0x10 | 0x13 0x10            closes a bracket (before the next word of
//                                    another kind, or at the end)
//   "#" ["[" PE "]"] NUL             PE: pauses after the last lexical word
// A sentence without text, or with an empty one, writes "##" as its depes
// text, its markers as they stand and, when they carry pauses, the phoneme
// string "#" ["[" P "]"] "#" ["[" Q "]"] NUL (P at the first marker's
// position, Q elsewhere).
#ifndef KX_FRONTEND_LINGDB_FE_DEINITLINGDB_H
#define KX_FRONTEND_LINGDB_FE_DEINITLINGDB_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

constexpr TAMR_U16 KX_MOD_FE_DEINITLINGDB = 154;
extern const ModInfo tts_kx_modInfoFeDeinitlingdb;  // "FE_DEINITLINGDB", "5.0", 154

// Check word of the component handle.
constexpr TAMR_U32 KX_FE_DEINITLINGDB_CHECK = 0xF381;

constexpr TAMR_U32 KX_FE_DEINITLINGDB_GROUP = 1;
constexpr TAMR_ERROR tts_kx_fe_deinitlingdb_Code(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_FE_DEINITLINGDB, KX_FE_DEINITLINGDB_GROUP, cause);
}
constexpr TAMR_ERROR KX_FE_DEINITLINGDB_ERR_NOT_SUPPORTED = tts_kx_fe_deinitlingdb_Code(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_FE_DEINITLINGDB_ERR_INVALID_ARG = tts_kx_fe_deinitlingdb_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_FE_DEINITLINGDB_ERR_INVALID_HANDLE = tts_kx_fe_deinitlingdb_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_FE_DEINITLINGDB_ERR_NO_MEMORY = tts_kx_fe_deinitlingdb_Code(KX_ERR_NO_MEMORY);
static_assert(KX_FE_DEINITLINGDB_ERR_NOT_SUPPORTED == 0x89a02001u &&
              KX_FE_DEINITLINGDB_ERR_INVALID_HANDLE == 0x89a02008u);

// Public message: no memory for the component object.
constexpr TAMR_U32 KX_FE_DEINITLINGDB_MSG_NO_MEMORY = 31000;

// The back end's input streams.
#define KX_CONTENT_TYPE_DEPES_TEXT "text/plain;charset=depes"
#define KX_CONTENT_TYPE_TTS_PHONEMES "text/x-maltovine-phonemes;charset=tts"

// The checks and repairs run on every sentence before it is written.
constexpr TAMR_U32 KX_FE_DEINITLINGDB_CHECKS = 0x62;
constexpr TAMR_U32 KX_FE_DEINITLINGDB_REPAIRS = 3;

// Slots: ObjOpen, ObjClose, ObjReopen, ProcessStart, Process, ProcessEnd;
// every other slot is empty. Process always reports full and clears the
// database, also after a failure.
typedef IPipelineModule IFeDeinitlingdb;

// Versions 0 and 1; others give KX_FE_DEINITLINGDB_ERR_NOT_SUPPORTED and a
// null table.
TAMR_ERROR tts_kx_fe_deinitlingdb_GetInterface(TAMR_U32 version, const void **table);

#endif
