// Steps of the Arabic POS parser's later stages that the dictionary stage
// calls but whose work is not built yet. Each keeps its signature: the
// spelling clean-up leaves a spelling as it is, and no punctuation run is
// found around a word.
#include "frontend/tagging/posparser.h"

TAMR_ERROR posparser_PostProcess(PosParser *parser, char **spelling) {
  (void)parser;
  (void)spelling;
  return 0;
}

TAMR_ERROR tts_kx_posparser_ExtractPunctuation(PosParser *parser, const char *text, char **leading,
                                               TAMR_U32 *leadingLength, char **trailing, TAMR_U32 *trailingLength) {
  (void)parser;
  (void)text;
  (void)leading;
  (void)trailing;
  if (leadingLength != nullptr) *leadingLength = 0;
  if (trailingLength != nullptr) *trailingLength = 0;
  return 0;
}
