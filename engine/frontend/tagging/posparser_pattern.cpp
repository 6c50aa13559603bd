// Pattern matching of unknown words: not built yet, adds no candidate.
#include "frontend/tagging/posparser_stages.h"
TAMR_ERROR tts_kx_posparser_doPatternMatching(const char *, char *, PosParser *, PosParserWord *, TAMR_U32) { return 0; }
