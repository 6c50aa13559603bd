// Parameters the preprocessing parsers hand to each other through the
// parameter store, and the helpers that clear them.
#ifndef KX_FRONTEND_LINGDB_PP_PARAMS_H
#define KX_FRONTEND_LINGDB_PP_PARAMS_H

#include "kx_tts.h"
#include "platform/paramc.h"

// A read-out setting the sentence parser carries over a reset, and the
// marker type the escape-sequence processor turns it back into.
struct PpReadOutParam {
  TAMR_U32 markerType;
  const char *name;
};
extern const PpReadOutParam tts_kx_ppParam_ReadOutParams[];
extern const unsigned tts_kx_ppParam_ReadOutParamCount;  // 4

// Each removes its parameters; a missing one is no error, any other failure
// of a removal ends the helper with it. A null store has nothing to clear.
//   ReadOut:   "ppmarkersettypeofinput", "ppmarkersetspellpause",
//              "ppmarkersetlang", "ppmarkersettn"
//   Sequencer: "ppresetlen", "ppreaddirectsize", "pipelineswitchvoice"
//   All:       both lists
TAMR_ERROR tts_kx_ppParam_ClearReadOutParameters(KxParamc *params);
TAMR_ERROR tts_kx_ppParam_ClearSequencerParameters(KxParamc *params);
TAMR_ERROR tts_kx_ppParam_ClearAllPPParameters(KxParamc *params);

#endif
