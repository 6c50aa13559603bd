// What stands in for the facade's sentence analysis until it is built: a
// "parse" keeps, from
// the start of the sentence on, the terminal of highest priority at each
// position (the first inserted among equals) and continues behind it.
// Terminals that start inside a kept one are off the tree. The tree text
// is "S[" followed by the kept terminals "reading<start,end>" joined by ","
// and "]".
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNT_SENTENCE_LEAST_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNT_SENTENCE_LEAST_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntgram.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "kx_tts.h"

// One sentence's terminals, owned by the descriptor (allocated through the
// context's owner).
struct MosyntTerminal;
struct MosyntSentAnaDesc {
  MosyntTerminal *first;  // in insertion order
  MosyntTerminal *last;
  TAMR_U32 count;
  TAMR_U32 edgeLimit;     // terminals per start position
  TAMR_U32 parsed;
};

// Creates the descriptor (*desc; freed by FinishSentenceAnalysis). The
// edge limit is "mosynt_maxvertexedges" (a negative value: 200).
TAMR_ERROR tts_kx_mosynt_StartSentenceAnalysis(MosyntContext *context, KX_HSAFE hDct, const IFeDctLkp *dct,
                                               const KbSymTab *symtab, const SGram *sgram,
                                               MosyntSentAnaDesc **desc);
// Every '\'-separated reading of `consFeat` becomes a terminal over
// [start, end) (an empty text one "MosyntDummyConsFeat"); readings past the
// edge limit of their start position are left out.
TAMR_ERROR tts_kx_mosynt_InsertTerminals(MosyntContext *context, MosyntSentAnaDesc *desc, TAMR_U32 start,
                                         TAMR_U32 end, const char *consFeat, TAMR_U16 priority, TAMR_U16 wordId,
                                         const char *sentence, const char *phon);
TAMR_ERROR tts_kx_mosynt_ParseSentence(MosyntContext *context, MosyntSentAnaDesc *desc);
// Empties the buffer; *found = 1 and the reading (cut to size - 1 bytes)
// when the tree holds a terminal of the word.
TAMR_ERROR tts_kx_mosynt_GetTerminalInfoById(MosyntContext *context, MosyntSentAnaDesc *desc, TAMR_U16 wordId,
                                             TAMR_U32 *found, char *buffer, TAMR_U32 size);
// The tree text cut to size - 1 bytes (empty before a parse or without terminals).
TAMR_ERROR tts_kx_mosynt_SyntTreeToString(MosyntContext *context, MosyntSentAnaDesc *desc, char *buffer,
                                          TAMR_U32 size);
// Frees the terminals and the descriptor; *desc becomes null.
TAMR_ERROR tts_kx_mosynt_FinishSentenceAnalysis(MosyntContext *context, MosyntSentAnaDesc **desc);

#endif
