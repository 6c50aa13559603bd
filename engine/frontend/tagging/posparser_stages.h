// The Arabic POS parser's later stages, run by tts_kx_posparser_Process
// after the dictionary stage: pattern matching of unknown words, the
// part-of-speech choice with its two classifiers, and the letter n-gram
// stage; and the classifier loading that the parser's owners call.
#ifndef KX_FRONTEND_TAGGING_POSPARSER_STAGES_H
#define KX_FRONTEND_TAGGING_POSPARSER_STAGES_H

#include "frontend/tagging/posparser.h"

// ---- letter n-gram stage ----
// *work is the run's growable spelling buffer (tts_kx_posparserGrowStr).
TAMR_ERROR posparser_doNGramProcessing(PosParser *parser, char **work, TAMR_U32 *workCapacity, PosParserWord *words,
                                       TAMR_U32 nWords, const char *text);
// From word fromIndex down to word 0: the word whose [start, end) holds
// `position` (*found = 1), else fromIndex with *found unchanged.
TAMR_U32 getWordDefIdxSpanningCurPos(const PosParserWord *words, TAMR_U32 position, TAMR_U32 fromIndex,
                                     TAMR_U32 *found);
// `destination` = `source` with its byte at `position` replaced by `inserted`.
void insertString(const char *source, char *destination, const char *inserted, TAMR_U32 position);

// ---- pattern matching of unknown words ----
// `work` holds mwMaxChars + 1 bytes.
TAMR_ERROR tts_kx_posparser_doPatternMatching(const char *text, char *work, PosParser *parser, PosParserWord *words,
                                              TAMR_U32 nWords);

// ---- part-of-speech choice ----
TAMR_ERROR posparser_doPOSDisambiguation(PosParser *parser, const char *text, PosParserWord *words, TAMR_U32 nWords);

#endif
