// The pipeline component "pp/text_parser": owns the input text stream and
// the sentence parser's two input streams, runs the text parser object over
// them and turns its results into pipeline results.
#ifndef KX_FRONTEND_LINGDB_PP_TEXT_PARSER_H
#define KX_FRONTEND_LINGDB_PP_TEXT_PARSER_H

#include "kx_tts.h"
#include "platform/log.h"
#include "platform/pipemod.h"

// Check word of the component's handle.
constexpr TAMR_U32 KX_PP_TEXT_PARSER_CHECK = 24357;

// The component layer's module record (the same name, version and id as
// the parser object's).
extern const ModInfo PPTextParModuleInfo;

// ObjOpen, ObjClose, ObjReopen, ProcessStart, Process and ProcessStop (in
// the ProcessEnd slot) are filled; every other slot is empty.
typedef IPipelineModule IPPTextParser;

// Versions 0 and 1; any other gives 0x8d302001 and a null table.
TAMR_ERROR tts_kx_pp_text_parser_GetInterface(TAMR_U32 version, const void **table);

#endif
