// The pipeline component "pp/word_parser": reads the sentence parser's text
// and internal markers one portion per call and writes the words' text and
// 32-byte markers for the text filters and the linguistic database.
#ifndef KX_FRONTEND_LINGDB_PP_WORD_PARSER_H
#define KX_FRONTEND_LINGDB_PP_WORD_PARSER_H

#include "frontend/lingdb/preprocessing/pp_shell.h"
#include "kx_tts.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/synthstream.h"

// Check word of the component's handle.
constexpr TAMR_U32 KX_PP_WORD_PARSER_CHECK = 87327;

struct wordpar;

// The record behind the component's handle.
struct PPWordParser {
  PPShell sh;
  KX_HSAFE inText;
  KX_HSAFE inMarkers;
  KX_HSAFE outText;
  KX_HSAFE outMarkers;
  wordpar *parser;  // null after a failed reopen
};

// ObjOpen, ObjClose, ObjReopen, the three resource operations,
// ProcessStart, Process and ProcessStop (in the ProcessEnd slot) are
// filled; the class slots and the two module-specific slots are empty.
typedef IPipelineModule IPPWordParser;

// Versions 0 and 1; any other gives 0x8d502001 and a null table.
TAMR_ERROR tts_kx_pp_word_parser_GetInterface(TAMR_U32 version, const void **table);

#endif
