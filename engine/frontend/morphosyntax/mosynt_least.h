// What of the morpho-syntax facade still stands in for the parts not built
// yet: a word analysis
// finds no reading (a test may hang fixed readings on the context), and the
// W&Z+ mapping only drops the "[KLOV]" mark of texts that are already
// mapped. The symbol table, the lexica, the transducer sets and the "fecfg"
// helpers are real (kbsymtab.h, kblex.h, mosyntkbfst.h, kbaux.h).
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNT_LEAST_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNT_LEAST_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/morphosyntax/kbaux.h"
#include "frontend/morphosyntax/kblex.h"
#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntgram.h"
#include "frontend/morphosyntax/mosyntkbfst.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "kx_tts.h"

// Work area of one word analysis, owned by the caller: five strings of
// 5,000 bytes and a 16-byte tail.
constexpr TAMR_U32 KX_MOSYNT_WS_STRING = 5000;
struct MosyntWS {
  char text[5][KX_MOSYNT_WS_STRING];
  uint8_t tail[16];
};

// State of one word analysis (zeroed by the caller).
struct MosyntWordAnaDesc {
  TAMR_U32 readings;
  TAMR_U32 cursor;
  const struct MosyntLeastReadings *table;
};

// Fixed readings a test may hang on a context (its first reserved word):
// every word analysed under that context gets them, in order.
struct MosyntLeastReading {
  const char *morph;
  const char *phon;
  TAMR_S32 score;
};
struct MosyntLeastReadings {
  const MosyntLeastReading *items;
  TAMR_U32 count;
};

// ---- Word analysis: no reading is found (unless a test's readings hang on
// the context) ----

// Clears the strings of the work area (all but the third) and its tail.
void tts_kx_mosynt_ResetMosyntWS(MosyntContext *context, MosyntWS *ws);
TAMR_ERROR tts_kx_mosynt_StartWordAnalysis(MosyntContext *context, const KbSymTab *symtab, const KbLex *lex0,
                                           const KbLex *lex1, const KbLex *lex2, const WGram *wgram,
                                           const FstSeqs *fst, MosyntWordAnaDesc *analysis);
// *found = the number of readings; *bestScore = the smallest score (0 with none).
TAMR_ERROR tts_kx_mosynt_WordAnalysis(MosyntContext *context, MosyntWordAnaDesc *analysis, const char *word,
                                      TAMR_U32 option1, TAMR_U32 option2, TAMR_U32 option3, TAMR_U32 *found,
                                      TAMR_S32 *bestScore);
TAMR_ERROR tts_kx_mosynt_SkipToFirstOptimalReading(MosyntContext *context, MosyntWordAnaDesc *analysis);
// *returned = 0: there is no reading; the texts are left empty.
TAMR_ERROR tts_kx_mosynt_GetReading(MosyntContext *context, MosyntWordAnaDesc *analysis, TAMR_U32 wrap,
                                    TAMR_U32 *returned, char *morph, TAMR_U32 morphSize, char *phon,
                                    TAMR_U32 phonSize, TAMR_S32 *score);
TAMR_ERROR tts_kx_mosynt_FinishWordAnalysis(MosyntContext *context, MosyntWordAnaDesc *analysis);
// Without transducers the transcription stays as it is; an input that
// begins with "[KLOV]" is already mapped and only loses that prefix. The
// output is cut to size - 1 bytes; input and output may be the same.
TAMR_ERROR tts_kx_mosynt_WZPlusMapping(MosyntContext *context, const KbSymTab *symtab, const FstSeqs *fst,
                                       const char *input, char *output, TAMR_U32 size);

// Turns a '\'-separated list of numeric constituent ids into their names in
// the symbol table joined by '\' (an id without a name, or every id without
// a table, stays as it is), within `size` bytes.
TAMR_ERROR tts_kx_mosynt_NumPOSListToPOSList(MosyntContext *context, KbSymTab *symtab, const char *ids,
                                             char *output, TAMR_U32 size);

#endif
