// Word analysis: every way in which one lower-cased word splits into
// entries of the morpho-syntax lexica, under the two-level analysis
// transducer (surface characters against the lexica's spelling) and the
// word grammar (which constituents may follow one another). A chart over
// the word's character positions holds (grammar state, two-level state)
// entries with their cheapest cost; readings share their prefixes in a tree
// of lexical elements and come out as output items, cheapest first within
// 20 of the best at their end position, in the order they were found.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTWORDANA_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTWORDANA_H

#include "frontend/morphosyntax/kblex.h"
#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntdata.h"
#include "frontend/morphosyntax/mosyntgram.h"
#include "frontend/morphosyntax/mosyntkbfst.h"
#include "frontend/morphosyntax/mosyntpal.h"

constexpr TAMR_S32 KX_WANA_MAX_LEXICA = 10;
constexpr TAMR_S32 KX_WANA_MAX_FSTS = 10;
constexpr TAMR_S32 KX_WANA_MAX_CHARS = 499;
constexpr TAMR_S32 KX_WANA_BUCKETS = 13;
constexpr TAMR_S32 KX_WANA_PRUNE = 20;

// `fsts[0]` is the analysis transducer. *items receives the output items
// (the caller disposes them with tts_kx_mosyntdata_DisposeItemList): one of
// kind 0 per end position with readings, then a terminator of kind 1 with
// positions -1. Characters past 499 are dropped with a line each; the word
// ends before the first character the symbol table does not know. A pair
// whose surface and lexical sides are both empty is passed over with a
// line, since it would repeat without end.
TAMR_ERROR tts_kx_mosyntwordana_ParseWord(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                          TAMR_S32 fullCount, const KbLex *const *fullLex, TAMR_S32 morphCount,
                                          const KbLex *const *morphLex, const KbLex *subLex, TAMR_S32 fstCount,
                                          const Fst *const *fsts, const WGram *wgram, uint8_t writeReadings,
                                          const char *word, TAMR_S32 length, uint8_t fullForm, uint8_t morphemes,
                                          uint8_t submorphemes, uint8_t *found, OutItem **items);

#endif
