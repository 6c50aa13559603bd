// Clearing of the preprocessing hand-over parameters.
#include "frontend/lingdb/preprocessing/pp_params.h"

#include "platform/errcodes.h"
#include "streams/marker.h"

// Removes fixed lists of named parameters from a parameter store, so that settings of an earlier
// text do not linger there. One helper does the removals for both lists, and the combined clear
// runs the read-out list before the sequencer list.
const PpReadOutParam tts_kx_ppParam_ReadOutParams[] = {
    {MARKER_SET_TYPE_OF_INPUT, "ppmarkersettypeofinput"},
    {MARKER_SET_SPELL_PAUSE, "ppmarkersetspellpause"},
    {MARKER_SET_LANG, "ppmarkersetlang"},
    {MARKER_SET_TN, "ppmarkersettn"},
};
// The header declares the array without a size, so other files need this count to walk it.
const unsigned tts_kx_ppParam_ReadOutParamCount =
    sizeof tts_kx_ppParam_ReadOutParams / sizeof tts_kx_ppParam_ReadOutParams[0];

namespace {

constexpr const char *kSequencerParams[] = {"ppresetlen", "ppreaddirectsize", "pipelineswitchvoice"};

TAMR_ERROR hlp_Remove(KxParamc *params, const char *name) {
  const TAMR_ERROR e = tts_kx_paramc_ParamRemove(params, name);
  // Only the cause part of the error is compared, so the test does not depend on the rest of the
  // code.
  return tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND ? 0 : e;
}

}  // namespace

TAMR_ERROR tts_kx_ppParam_ClearReadOutParameters(KxParamc *params) {
  if (params == nullptr) return 0;
  for (const PpReadOutParam &p : tts_kx_ppParam_ReadOutParams) {
    const TAMR_ERROR e = hlp_Remove(params, p.name);
    // Names after the failing one stay in the store.
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_ppParam_ClearSequencerParameters(KxParamc *params) {
  if (params == nullptr) return 0;
  for (const char *name : kSequencerParams) {
    const TAMR_ERROR e = hlp_Remove(params, name);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_ppParam_ClearAllPPParameters(KxParamc *params) {
  const TAMR_ERROR e = tts_kx_ppParam_ClearReadOutParameters(params);
  return e != 0 ? e : tts_kx_ppParam_ClearSequencerParameters(params);
}
