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
constexpr TAMR_U32 KX_POSPARSER_NUM_FEATURES = 17;
// The feature catalogue; a feature's number is its row.
extern const char *const g_posparser_FeatureNames[KX_POSPARSER_NUM_FEATURES];

// Chooses a candidate per word (KNOWN classifier) and predicts the POS of
// unknown words for the trace (OOV classifier); `text`, `possibleTags` and
// the predictions are released again before it returns.
TAMR_ERROR posparser_doPOSDisambiguation(PosParser *parser, const char *text, PosParserWord *words, TAMR_U32 nWords);

// Checks the POS dictionary `posDictName` (or its part "0") and loads both
// classifiers through `hOwner`; outputs start as 0/null. Not loaded in
// feature-dump mode ("araparsergetfv" 1). The owner keeps the parser only
// when *active is 1. A classifier that can't be opened: public 68005,
// KX_POSPARSER_ERR_CONFIG, both classifiers released.
TAMR_ERROR tts_kx_getPosparserIGTreesAndDict(RsrcRecord *rsrc, KX_HRESOURCE hOwner, KX_HSAFE hDctLkp,
                                             const IFeDctLkp *pDctLkp, TAMR_U32 *posDictActive,
                                             IgtreeModel **oovTree, IgtreeModel **knownTree, TAMR_U32 *getFv,
                                             const char *posDictName, TAMR_U32 *active);
// OOV first, then KNOWN; a failing release is returned at once and leaves
// the classifier not yet released in place.
TAMR_ERROR tts_kx_freePosparserIGTrees(RsrcRecord *rsrc, IgtreeModel **oovTree, IgtreeModel **knownTree);
TAMR_ERROR tts_kx_posparser_getIgtreeBrkStrs(RsrcRecord *rsrc, char *oovName, char *knownName, TAMR_U32 size);

// Feature vectors: one heap string per slot ("=" when unset).
TAMR_ERROR tts_kx_setPosparserFeatureVector(PosParser *parser, const char *text, const IgtreeModel *tree, TAMR_U32 k,
                                            char **vector, const PosParserWord *words, TAMR_U32 nWords,
                                            TAMR_U32 numSlots);
TAMR_U32 tts_kx_posparser_isFeatureRequired(const IgtreeModel *tree, TAMR_U32 feature, TAMR_U32 *slot,
                                            TAMR_U32 numSlots, TAMR_U32 getFv);
TAMR_ERROR tts_kx_posparser_setFeature(const IgtreeModel *tree, RsrcRecord *rsrc, TAMR_U32 feature, char **vector,
                                       const char *value, TAMR_U32 numSlots, TAMR_U32 getFv);
TAMR_ERROR tts_kx_posparser_initFeatureVector(RsrcRecord *rsrc, char **vector, TAMR_U32 numSlots);
void tts_kx_posparser_freeFeatureVector(RsrcRecord *rsrc, char **vector, TAMR_U32 numSlots);
// Logs one dump line at level 5 and empties it again.
TAMR_ERROR tts_kx_posparser_DumpFeatureVectorAndResult(RsrcRecord *rsrc, const char *treeName, char **vector,
                                                       const char *predicted, char **line, TAMR_U32 *capacity,
                                                       TAMR_U32 numSlots, TAMR_U32 getFv, TAMR_U32 k,
                                                       const char *text);
TAMR_ERROR posparser_add2Str(KxHeap *heap, KxLog *log, char **line, TAMR_U32 *capacity, const char *addition);

#endif
