// Steps of the one-word component whose work is not built yet. Each keeps
// the signature its callers use and does nothing, so that the chain runs
// end to end with what exists: the Arabic part-of-speech parser stays
// inactive.
#include "frontend/pronunciation/oneword/oneword_local.h"

// ---- the Arabic part-of-speech parser ----

TAMR_ERROR tts_kx_oneword_posparser_Open(FeOneword *o) {
  o->posActive = 0;
  o->posParser = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_oneword_posparser_Close(FeOneword *o) {
  o->posActive = 0;
  o->posParser = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_oneword_posparser_Reopen(FeOneword *o) {
  const TAMR_ERROR e = tts_kx_oneword_posparser_Close(o);
  return e != 0 ? e : tts_kx_oneword_posparser_Open(o);
}

TAMR_ERROR tts_kx_oneword_posparser_Start(FeOneword *) { return 0; }
TAMR_ERROR tts_kx_oneword_posparser_End(FeOneword *) { return 0; }
TAMR_ERROR tts_kx_oneword_posparser_Process(FeOneword *, KX_HSAFE) { return 0; }
