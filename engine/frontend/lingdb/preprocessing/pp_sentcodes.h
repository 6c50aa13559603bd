// Module records, result codes, public messages and data-container blocks
// shared by the sentence parser, its scanner and its character functions.
#ifndef KX_FRONTEND_LINGDB_PP_SENTCODES_H
#define KX_FRONTEND_LINGDB_PP_SENTCODES_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"

constexpr TAMR_U16 KX_MOD_PP_SENT_PARSER = 212;
constexpr TAMR_U32 KX_SENTPAR_GROUP = 1;

extern const ModInfo modInfoPPSentPar;  // "PP_SENT_PARSER", "5.0", 212
extern const ModInfo modPPSent;         // the scanner's record: "PP", "5.0", 212

constexpr TAMR_ERROR tts_kx_sentpar_Error(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_PP_SENT_PARSER, KX_SENTPAR_GROUP, cause);
}
constexpr TAMR_ERROR KX_SENTPAR_ERR_FAILED = tts_kx_sentpar_Error(KX_ERR_FAILED);
constexpr TAMR_ERROR KX_SENTPAR_ERR_NOT_SUPPORTED = tts_kx_sentpar_Error(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_SENTPAR_ERR_INVALID_ARG = tts_kx_sentpar_Error(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_SENTPAR_ERR_INVALID_HANDLE = tts_kx_sentpar_Error(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_SENTPAR_ERR_NO_MEMORY = tts_kx_sentpar_Error(KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_SENTPAR_ERR_STATE = tts_kx_sentpar_Error(KX_ERR_INVALID_STATE);
constexpr TAMR_ERROR KX_SENTPAR_ERR_END_OF_DATA = tts_kx_sentpar_Error(KX_ERR_NO_MORE_INPUT);
constexpr TAMR_ERROR KX_SENTPAR_ERR_NEED_MORE_INPUT = tts_kx_sentpar_Error(0x800);
static_assert(KX_SENTPAR_ERR_FAILED == 0x8d402000u && KX_SENTPAR_ERR_INVALID_ARG == 0x8d402007u &&
              KX_SENTPAR_ERR_END_OF_DATA == 0x8d402017u && KX_SENTPAR_ERR_NEED_MORE_INPUT == 0x8d402800u);

// Public messages.
enum : TAMR_U32 {
  KX_SENTPAR_MSG_NO_EOS_DEFS_ELEMENT = 1805,  // element extraction without definitions
  KX_SENTPAR_MSG_NO_EOS_DEFS = 1808,          // boundary scan or element test without definitions
  KX_SENTPAR_MSG_WORD_TOO_LONG = 1814,
  KX_SENTPAR_MSG_LINE_TOO_LONG = 1815,
  KX_SENTPAR_MSG_FORCED_SPLIT = 1816,
  KX_SENTPAR_MSG_BAD_MAX_MARKERS = 1820,
  KX_SENTPAR_MSG_BAD_REFERENCE = 1902,  // an element whose reference length cannot be formed
  KX_SENTPAR_MSG_NO_SYNC = 1931,        // neither an input marker nor a stored SYNC marker
  KX_SENTPAR_MSG_SYNC_BEHIND = 1932,    // the second marker lies before the stored SYNC marker
};

// Blocks of the parser's container.
constexpr TAMR_U16 SENTPAR_IN_TXT_BLOCK = 1010;   // unconsumed input text (element size 1)
constexpr TAMR_U16 SENTPAR_IN_MRK_BLOCK = 1011;   // its markers, IntMarkerT, SYNC first
constexpr TAMR_U16 SENTPAR_POOL_BLOCK = 1012;     // argument strings of the working markers
constexpr TAMR_U16 SENTPAR_OUT_TXT_BLOCK = 1020;  // text of one element
constexpr TAMR_U16 SENTPAR_OUT_MRK_BLOCK = 1021;  // its markers
constexpr TAMR_U16 SENTPAR_PERSIST_BLOCK = 1039;  // boundaries found in text not yet consumed

// Read modes.
enum : TAMR_S16 {
  KX_READMODE_SENTENCE = 1,
  KX_READMODE_CHARACTER = 2,
  KX_READMODE_WORD = 3,
  KX_READMODE_LINE = 4,
};

#endif
