// The unit-selection component "uselect/bet1": reads the feature-vector
// stream of the feature extraction, cuts each input into phrases, chooses
// the half-phone units of every phrase by the unit search over the selected
// voice and its add-ons, and writes the six unit streams (uselstreams.h)
// one phrase per Process call.
#ifndef KX_BACKEND_UNITSELECTION_USELECT_H
#define KX_BACKEND_UNITSELECTION_USELECT_H

#include <stdint.h>

#include "backend/unitselection/uselvoice.h"
#include "kx_tts.h"
#include "platform/pipemod.h"

// Check words of the instance and class handles.
constexpr TAMR_U32 KX_USELECT_CHECK = 34632;
constexpr TAMR_U32 KX_USELECT_CLASS_CHECK = 34633;

// Public messages of the component ("USELECT", module 78).
enum : TAMR_U32 {
  KX_USELECT_MSG_INPUT_NOT_OPENED = 19001,   // "layer", content type
  KX_USELECT_MSG_OUTPUT_NOT_OPENED = 19002,  // "layer", content type
  KX_USELECT_MSG_WRITE_FAILED = 19003,       // "layer", content type
  KX_USELECT_MSG_READ_MISSING = 19004,       // "layer", content type
  KX_USELECT_MSG_TEXT_UNTERMINATED = 19005,  // "layer", content type
  KX_USELECT_MSG_CLOSE_FAILED = 19006,       // "layer", content type
};

// The record GetAlphabetInformation fills, zeroed first:
//
//   offset  size  contents
//   ------  ----  ---------------------------------------------------------
//        0   257  the voice's phone bytes in increasing byte order
//      257   257  their voicing class characters, in the same order
//      514   257  consonant/vowel classes
//      771   257  plosive classes
//     1028   257  safe classes
//     1285    64  the Diff string
//     1349    64  "1234" when the voice has preselection type 18 (tones)
//     1413  1024  the tag names, each followed by a blank (cut to fit)
constexpr unsigned USEL_ALPHABET_INFO_SIZE = 2437;

// Names QueryCapability answers: "PRM" and "BND" write an i32 (1: the
// voice has such features), "max-PRM" a byte.
struct IUselect {
  IPipelineModule pipe;  // class, object and process slots; the resource slots are empty
  TAMR_ERROR (*pfGetAlphabetInformation)(KX_HSAFE hObj, uint8_t *info);
  TAMR_ERROR (*pfSetUserInformation)(KX_HSAFE hObj, const void *information);
  TAMR_ERROR (*pfQueryCapability)(KX_HSAFE hObj, const char *name, void *answer);
};

// IUselect for interface versions 0 and 1; otherwise
// KX_USEL_ERR_NOT_SUPPORTED and a null table.
TAMR_ERROR tts_kx_uselect_GetInterface(TAMR_U32 version, const void **table);

#endif
