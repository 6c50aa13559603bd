// Part-of-speech choice: not built yet, chooses nothing.
#include "frontend/tagging/posparser_stages.h"
TAMR_ERROR posparser_doPOSDisambiguation(PosParser *, const char *, PosParserWord *, TAMR_U32) { return 0; }
