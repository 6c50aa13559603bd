// The pipeline component "pp/sent_parser": owns the text parser's two
// output streams as its input and the word parser's two input streams as
// its output, hands on one element per Process call and makes the
// immediate voice switch.
#ifndef KX_FRONTEND_LINGDB_PP_SENT_PARSER_H
#define KX_FRONTEND_LINGDB_PP_SENT_PARSER_H

#include "kx_tts.h"
#include "platform/log.h"
#include "platform/pipemod.h"

// Check word of the component's handle.
constexpr TAMR_U32 KX_PP_SENT_PARSER_CHECK = 17557;

// The component layer's module record (name, version and id of the
// parser object's).
extern const ModInfo PPSentParModuleInfo;

// ObjOpen, ObjClose, ObjReopen, ProcessStart, Process and ProcessStop (in
// the ProcessEnd slot) are filled; every other slot is empty.
typedef IPipelineModule IPPSentPar;

// Versions 0 and 1; any other gives 0x8d402001 and a null table.
TAMR_ERROR tts_kx_pp_sent_parser_GetInterface(TAMR_U32 version, const void **table);

#endif
