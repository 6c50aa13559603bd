// The morpho-syntax as the pronunciation components see it before the
// morpho-syntax itself is built: its "fecfg" switches and helpers read the
// configuration dictionary for real; the knowledge-base loaders load
// nothing, a word analysis finds no reading (a test may hang fixed readings
// on the context), and the W&Z+ mapping only
// drops the "[KLOV]" mark of texts that are already mapped. Languages that
// switch the morpho-syntax on therefore get no morpho-syntax readings yet.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNT_LEAST_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNT_LEAST_H

#include "frontend/dictionaries/dctlkp.h"
#include "kx_tts.h"
#include "platform/errcodes.h"

constexpr TAMR_U16 KX_MOD_FE_MOSYNT = 214;
// A missing or empty argument.
constexpr TAMR_ERROR KX_MOSYNT_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_FE_MOSYNT, 1, KX_ERR_INVALID_ARG);

// Caller-owned context of the morpho-syntax calls; its first two words
// hold the owner's handle.
struct MosyntContext {
  KX_HRESOURCE hOwner;
  void *pReserved[4];
};

// Knowledge bases. `loaded` stays 0: nothing is loaded.
struct KbSymTab {
  TAMR_U32 loaded;
};
struct KbLex {
  TAMR_U32 loaded;
};
struct WGram {
  TAMR_U32 loaded;
};
struct FstSeqs {
  TAMR_U32 loaded;
};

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

// ---- Configuration over "fecfg" ----
// Each takes the dictionary service's object and table; a failing lookup
// is returned, a missing key is not a failure.

// *use = 1 only when "mosynt_usemosynt" reads "YES" or "yes".
TAMR_ERROR tts_kx_com_mosynt_UseMosynt(KX_HSAFE hDct, const IFeDctLkp *dct, TAMR_U32 *use);
// The value of `key` up to its field separator (cut to size - 1 bytes),
// or `fallback` when the key is absent.
TAMR_ERROR tts_kx_com_mosynt_GetCfgParamVal(KX_HSAFE hDct, const IFeDctLkp *dct, const char *key,
                                            const char *fallback, char *value, TAMR_U32 size);
// The one-character code of a part of speech ("backtrans_" + pos), or the
// part of speech itself when the key is absent (cut to size - 1 bytes).
TAMR_ERROR tts_kx_com_mosynt_GetBacktransPOS(KX_HSAFE hDct, const IFeDctLkp *dct, const char *pos, char *output,
                                             TAMR_U32 size);
// Maps each character of a '\'-separated code string through the keys
// "backtrans2_" + character (a character without a key stays) and joins
// the results with '\', within `size` bytes.
TAMR_ERROR tts_kx_com_mosynt_GetBacktrans2POS(KX_HSAFE hDct, const IFeDctLkp *dct, const char *codes,
                                              TAMR_U32 size, char *output);

// ---- Knowledge bases: nothing is loaded ----

TAMR_ERROR tts_kx_kbsymtab_LoadData(KX_HRESOURCE hOwner, KbSymTab *symtab, TAMR_U32 graphSymbolCache);
TAMR_ERROR tts_kx_kbsymtab_UnloadData(KX_HRESOURCE hOwner, KbSymTab *symtab);
TAMR_ERROR tts_kx_fst_LoadData(KX_HRESOURCE hOwner, FstSeqs *fst);
TAMR_ERROR tts_kx_fst_UnloadData(KX_HRESOURCE hOwner, FstSeqs *fst);
TAMR_ERROR tts_kx_wgram_LoadData(KX_HRESOURCE hOwner, WGram *wgram);
TAMR_ERROR tts_kx_wgram_UnloadData(KX_HRESOURCE hOwner, WGram *wgram);
// A lexicon over the dictionary service; without lexicon data every kind
// succeeds without a lexicon.
TAMR_ERROR tts_kx_kblex_InitLex(KX_HRESOURCE hOwner, const void *unused, KX_HSAFE hDct, const IFeDctLkp *dct,
                                TAMR_U32 kind, KbLex *lex);
TAMR_ERROR tts_kx_kblex_FinishLex(KX_HRESOURCE hOwner, KbLex *lex);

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

#endif
