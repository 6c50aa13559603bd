// The token normaliser's text normaliser: every resolved match of the
// sentence is expanded by its rule's expansion tree (concatenations, the
// actions _STRING_TTS and _MATCH, and DEPES rule modules) into speakable
// text with a per-byte language map and the start of each input word in
// the expansion, and written into the database as one TOKEN_INT_TN record
// over the basic records of its span.
#ifndef KX_FRONTEND_NORMALISATION_TOKENTN_EXPAND_H
#define KX_FRONTEND_NORMALISATION_TOKENTN_EXPAND_H

#include "frontend/normalisation/tokentn_local.h"

// Public messages of the expansion.
enum : TAMR_U32 {
  KX_TOKENTN_MSG_MATCH_INDEX = 24008,  // "intVal", index
  KX_TOKENTN_MSG_ACTION_REGISTER = 24010,
  KX_TOKENTN_MSG_DEPES_LAYER0 = 24010,
  KX_TOKENTN_MSG_DEPES_SET_MARKER = 24011,
  KX_TOKENTN_MSG_DEPES_MODULE = 24012,  // "functionName", name
  KX_TOKENTN_MSG_DEPES_GET_MARKER = 24013,
  KX_TOKENTN_MSG_DEPES_GET_LAYER0 = 24014,
  KX_TOKENTN_MSG_NO_TREE = 24015,
  KX_TOKENTN_MSG_EMPTY_EXPANSION = 24016,
  KX_TOKENTN_MSG_ALIGNMENT = 24017,  // "position", word
  KX_TOKENTN_MSG_INSERT_POINT = 24018,
  KX_TOKENTN_MSG_SAVE = 24019,
  KX_TOKENTN_MSG_DELETE_SUBSUMED = 24020,
  KX_TOKENTN_MSG_DEPES_GET_LAYER1 = 24058,
  KX_TOKENTN_MSG_LANGMAP_LENGTH = 24061,  // "langmap:\"", map, "\" is not same length as token:", text
};

// A rule without expansion tree, or an empty expansion.
constexpr TAMR_ERROR KX_TOKENTN_ERR_EXPANSION = tts_kx_TOKENTNERROR(0x10a);
static_assert(KX_TOKENTN_ERR_EXPANSION == 0x8960210au);
// Out of memory in the DEPES step.
constexpr TAMR_U16 KX_MOD_TXTNORMTODEPES = 225;
constexpr TAMR_ERROR KX_TXTNORMTODEPES_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_TXTNORMTODEPES, 1, KX_ERR_NO_MEMORY);
static_assert(KX_TXTNORMTODEPES_ERR_NO_MEMORY == 0x8e10200au);

// An offset of the word alignment not known yet.
constexpr TAMR_U16 KX_TN_NO_OFFSET = 9999;

// Registers _MATCH (2) and _STRING_TTS (1) as function map 1.
TAMR_ERROR tts_kx_textnormalizer_ObjOpen(TokenTnObject *o);
TAMR_ERROR tts_kx_textnormalizer_ObjClose(TokenTnObject *o);

// Expands every match of the sentence; *created is the last record made.
TAMR_ERROR tts_kx_textnormalizer_DoExpansionActions(TokenTnObject *o, TAMR_U16 *created);
// Evaluates `node` for the match in the action context, appending its
// text to `output` and its language map to `map`.
TAMR_ERROR applyExpansion(TokenTnObject *o, const TnFunctionNode *node, StrRes *output, StrRes *map,
                          TAMR_U32 level = 0);

TAMR_ERROR tts_kx_textnormalizer_DoString(TokenTnObject *o, TAMR_U32 *flag);
TAMR_ERROR tts_kx_textnormalizer_DoMatch(TokenTnObject *o, TAMR_U32 *flag);
// Runs the module named by `module` without its first character over the
// action context's input; appends layer 0 to the context's output and the
// language layer, aligned byte for byte, to `languageOutput`. With
// `alignment` the input words from `firstWord` on get their offsets from
// the service's markers.
TAMR_ERROR tts_kx_textnormalizer_DoDepes(TokenTnObject *o, const char *module, TAMR_U16 firstWord,
                                         TAMR_U32 alignment, TAMR_U32 *produced, StrRes *languageOutput);

// Character tests at the start of `text`.
TAMR_U32 tts_kx_TOK_IS_PUNCT(const char *text);
TAMR_U32 tts_kx_TOK_IS_ALPHANUM(const char *text);

#endif
