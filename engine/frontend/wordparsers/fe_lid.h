// The pipeline component "fe/fe_lid": reads the word parser's text and
// markers, identifies the language of the spans that SET_LANG trigger
// markers ("unknown", "unknownint", "unknownmem", "vceunkn...") ask for, and
// writes the text unchanged and the markers with SET_LANG result markers
// ("<voice code>_lid" or "_vli") in position order.
#ifndef KX_FRONTEND_WORDPARSERS_FE_LID_H
#define KX_FRONTEND_WORDPARSERS_FE_LID_H

#include "frontend/wordparsers/lid.h"
#include "platform/paramc.h"
#include "platform/pipemod.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

// Public messages of the component beside 48000.
enum : TAMR_U32 {
  KX_LID_MSG_NO_LANGUAGE = 48001,    // a chosen language has no record in the active set
  KX_LID_MSG_NO_MODELS = 48002,      // process start without a language in either set
  KX_LID_MSG_BAD_LIST = 48005,       // "languageCodeList": an item is not three letters long
  KX_LID_MSG_ESC_NO_MEMORY = 60000,  // composing the extra escape languages
  KX_LID_MSG_ESC_BAD_CHAR = 60003,   // "extraesclang": a letter or separator position is wrong
  KX_LID_MSG_ESC_BAD_CODE = 60004,   // "language": not spoken by the voice, or its main language
};

struct IFeLid {
  IPipelineModule base;
};

// The component's state around the identification object. The object
// comes first so that the listeners and helpers can use either view.
struct FeLidComponent {
  FeLidObject lid;
  KX_HRESOURCE hRsrc;
  const ISynthStream *ss;
  SynStrmOpener opener;
  KX_HSAFE inText, inMarkers, outText, outMarkers;
  KxParamListener listener;  // one record for all six parameters; it dispatches by name
  TAMR_U32 u32Listening;     // bit i: listener added to kListened[i]
  TAMR_U32 u32HaveSaved;     // lid.savedLanguageMarker holds the last message's language
  const char *pVoiceTag;     // voice description after "vceunkn"; borrowed during one identification
  const char *pSpanText;     // text of the chunk being identified; borrowed during one call
};

TAMR_ERROR tts_kx_fe_lid_GetInterface(TAMR_U32 version, const void **table);

// The checks and effects of the six listened parameters, also for tests:
// 0 or KX_LID_ERR_OUT_OF_RANGE (value refused, nothing changed).
TAMR_ERROR fe_lid_loc_Check(const char *name, const char *value);
TAMR_ERROR fe_lid_loc_Apply(FeLidComponent *c, const char *name, const char *value);
// Rebuilds the active-language list from a "lidlanguages" value.
TAMR_ERROR fe_lid_loc_BuildActiveList(FeLidComponent *c, const char *value);

// Process (fe_lid_process.cpp).
TAMR_ERROR tts_kx_fe_lid_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result);

// A trace line at the identification's trace level.
void fe_lid_loc_Trace(FeLidComponent *c, const char *format, ...);

#endif
