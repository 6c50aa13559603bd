// Module record, result codes, public messages, data-container blocks and
// block limits shared by the word parser component, its object, its
// scanners and its output steps.
#ifndef KX_FRONTEND_LINGDB_PP_WORDCODES_H
#define KX_FRONTEND_LINGDB_PP_WORDCODES_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"

constexpr TAMR_U16 KX_MOD_PP_WORD_PARSER = 213;
constexpr TAMR_U32 KX_WORDPAR_GROUP = 1;

// "PP_WORD_PARSER", "5.0", 213: the component, the object and the scanners.
extern const ModInfo tts_kx_modInfoPPWordPar;

constexpr TAMR_ERROR tts_kx_wordpar_Error(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_PP_WORD_PARSER, KX_WORDPAR_GROUP, cause);
}
// A marker list without its leading SYNC marker, text without markers, or
// a portion that does not fit the 16-bit blocks.
constexpr TAMR_ERROR KX_WORDPAR_ERR_FAILED = tts_kx_wordpar_Error(KX_ERR_FAILED);
// An interface version other than 0 and 1, a resource for type 0, a
// word-parser type this build has no scanner for.
constexpr TAMR_ERROR KX_WORDPAR_ERR_NOT_SUPPORTED = tts_kx_wordpar_Error(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_WORDPAR_ERR_INVALID_ARG = tts_kx_wordpar_Error(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_WORDPAR_ERR_INVALID_HANDLE = tts_kx_wordpar_Error(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_WORDPAR_ERR_NO_MEMORY = tts_kx_wordpar_Error(KX_ERR_NO_MEMORY);
// Process outside a synthesis.
constexpr TAMR_ERROR KX_WORDPAR_ERR_STATE = tts_kx_wordpar_Error(KX_ERR_INVALID_STATE);
static_assert(KX_WORDPAR_ERR_FAILED == 0x8d502000u && KX_WORDPAR_ERR_NOT_SUPPORTED == 0x8d502001u &&
              KX_WORDPAR_ERR_INVALID_ARG == 0x8d502007u && KX_WORDPAR_ERR_INVALID_HANDLE == 0x8d502008u &&
              KX_WORDPAR_ERR_NO_MEMORY == 0x8d50200au);

// Public messages of the module (no arguments).
enum : TAMR_U32 {
  KX_WORDPAR_MSG_NO_IMPLEMENTATION = 1811,  // the BRKD chunk names no implementation
  KX_WORDPAR_MSG_BAD_RESOURCE_ARGS = 1923,  // ResourceLoad without its arguments
  KX_WORDPAR_MSG_PHON_OUTSIDE = 1922,       // phonetic input outside the segmented text
  KX_WORDPAR_MSG_NO_PHON_WORD = 1818,       // phonetic input without a phonetic word
  KX_WORDPAR_MSG_PHON_WITHOUT_TN = 1929,    // SET_PHON with an extension and no SET_TN after it
};

// Tag of the level-5 text and marker traces (that of the preprocessing
// chain's first parser).
constexpr TAMR_U16 KX_WORDPAR_TRACE_TAG = 211;
// Trace-tuning record of the written text and markers.
constexpr TAMR_U32 KX_WORDPAR_TRACE_OUTPUT_ID = 34;

// Blocks of the container: {id, element size, growth quantum}.
constexpr TAMR_U16 WORDPAR_POOL_BLOCK = 1012;     // argument strings (1 byte, 16)
constexpr TAMR_U16 WORDPAR_NLU_BLOCK = 1013;      // NLU strings made here (1 byte, 16)
constexpr TAMR_U16 WORDPAR_TEXT_BLOCK = 1020;     // the portion's text (1 byte, 64)
constexpr TAMR_U16 WORDPAR_MARKER_BLOCK = 1021;   // its IntMarkerT, SYNC first (64 bytes, 8)
constexpr TAMR_U16 WORDPAR_SCRATCH_BLOCK = 1029;  // region normaliser's text (1 byte, 64)
constexpr TAMR_U16 WORDPAR_POOL_QUANTUM = 16;
constexpr TAMR_U16 WORDPAR_TEXT_QUANTUM = 64;
constexpr TAMR_U16 WORDPAR_MARKER_QUANTUM = 8;

// What the 16-bit blocks take: a block grows to a multiple of its quantum
// above every request within 16 bits, and byte blocks keep room for a
// terminator. A portion that needs more is refused, never cut or wrapped.
constexpr TAMR_U32 KX_WORDPAR_MAX_TEXT = 0xFFFFu - WORDPAR_TEXT_QUANTUM - 1u;
constexpr TAMR_U32 KX_WORDPAR_MAX_MARKERS = 0xFFFFu - WORDPAR_MARKER_QUANTUM;
constexpr TAMR_U32 KX_WORDPAR_MAX_POOL = 0xFFFFu - WORDPAR_POOL_QUANTUM - 1u;

// The placeholder that stands in the text for a word of phonetic input: a
// space and U+00A7.
constexpr const char *KX_WORDPAR_PLACEHOLDER = " \xC2\xA7";
constexpr TAMR_U32 KX_WORDPAR_PLACEHOLDER_LEN = 3;

#endif
