// The pipeline component "select/bet3": per sentence of the linguistic
// database it extracts the features, builds the frame set and generates it
// chunk by chunk, writing after every chunk the frame set's address to the
// speech-frames stream and the markers of the generated models, timed in
// frames, to the markers stream.
#ifndef KX_BACKEND_PARAMETRIC_BET3SELECT_H
#define KX_BACKEND_PARAMETRIC_BET3SELECT_H

#include "backend/parametric/bet3util.h"
#include "platform/pipemod.h"

#define KX_CONTENT_TYPE_BET3_FRAMES "application/x-maltovine-bet3-speech-frames;version=5.0"
#define KX_CONTENT_TYPE_CSPP_SPTCHK "application/x-maltovine-cspp-sptchk;version=4.0"
#define KX_CONTENT_TYPE_CSPP_SGT "application/x-maltovine-cspp-sgt;version=4.0"

constexpr TAMR_U32 KX_SELECT_BET3_CLASS_CHECK = 25957;
constexpr TAMR_U32 KX_SELECT_BET3_CHECK = 25958;
constexpr TAMR_S32 KX_SELECT_BET3_DEFAULT_RATE = 100;
constexpr TAMR_S32 KX_SELECT_BET3_DEFAULT_WAIT = 2;

constexpr TAMR_ERROR KX_BET3_ERR_NOT_SUPPORTED = tts_kx_bet3_Err(KX_ERR_NOT_SUPPORTED);  // 0x84e02001
constexpr TAMR_ERROR KX_BET3_ERR_BUSY = tts_kx_bet3_Err(KX_ERR_INVALID_STATE);           // 0x84e02011

enum : TAMR_U32 {
  KX_BET3_MSG_SHARED = 55001,  // "SYNTHSTREAM" or "LINGDB" missing
  KX_BET3_MSG_LISTEN = 55002,  // "param", name
  KX_BET3_MSG_START = 55005,   // "wzError", code
  KX_BET3_MSG_WRITE = 55008,   // "contentType", type, "wzError", code
};

typedef IPipelineModule ISelect_Bet3;

// ISelect_Bet3 for interface versions 0 and 1, else KX_BET3_ERR_NOT_SUPPORTED.
TAMR_ERROR tts_kx_select_bet3_GetInterface(TAMR_U32 version, const void **table);

#endif
