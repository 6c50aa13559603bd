// What the phrasing component calls for accent phrasing today, beside the
// morpho-syntax calls of mosynt.h that are to take its place (the base
// itself is loaded by mosyntkbaccphr): a sentence's words and
// punctuation are taken in without analysis, and the prominences and
// phrase boundaries are those a test hangs on the context (its second reserved word); without any, every word
// has prominence 0 and no position a boundary. Punctuation characters are
// , . ; : ! and ?.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNT_ACCPHR_LEAST_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNT_ACCPHR_LEAST_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntkbaccphr.h"
#include "frontend/morphosyntax/mosyntpal.h"
#include "kx_tts.h"


// Results a test may hang on a context (pReserved[1]). `prominences` gives
// the prominence of the word entered at a text position, `phrases` the
// boundary after a position. What the sentence entered is written to
// `trail` (when given) as items joined by blanks: "w<index>-<end>:<phone
// string>" per word, "p<index><character>" per punctuation, then
// "do:<syntax>" for the phrasing run.
struct MosyntLeastProminence {
  TAMR_U32 index;
  TAMR_U32 prominence;
};
struct MosyntLeastPhrase {
  TAMR_U32 index;
  TAMR_U32 strength;
  const char *type;
};
struct MosyntLeastAccPhr {
  const MosyntLeastProminence *prominences;
  TAMR_U32 prominenceCount;
  const MosyntLeastPhrase *phrases;
  TAMR_U32 phraseCount;
  char *trail;
  TAMR_U32 trailSize;
};

// One sentence's accent phrasing; allocated zeroed by the caller.
struct MosyntLeastAccPhrDesc {
  const MosyntLeastAccPhr *results;
  TAMR_U32 started;
  TAMR_U32 phrased;
};

TAMR_ERROR tts_kx_mosyntleast_StartAccentPhrasing(MosyntContext *context, KX_HSAFE hDct, const IFeDctLkp *dct,
                                             const KbSymTab *symtab, const AccPhrKB *kb, MosyntLeastAccPhrDesc *desc);
TAMR_ERROR tts_kx_mosyntleast_InsertAccPhrTermWord(MosyntContext *context, MosyntLeastAccPhrDesc *desc, TAMR_U32 index,
                                              TAMR_U32 endIndex, TAMR_U16 wordId, const char *phon);
// Punctuation without a class is not entered.
TAMR_ERROR tts_kx_mosyntleast_InsertAccPhrPunct(MosyntContext *context, MosyntLeastAccPhrDesc *desc, TAMR_U32 index,
                                           char character);
TAMR_U32 tts_kx_mosyntleast_IsPunctChar(MosyntContext *context, const MosyntLeastAccPhrDesc *desc, char character);
TAMR_ERROR tts_kx_mosyntleast_DoAccentPhrasing(MosyntContext *context, MosyntLeastAccPhrDesc *desc, const char *syntax);
// *prominence 0, 1 or 2.
TAMR_ERROR tts_kx_mosyntleast_GetWordProminence(MosyntContext *context, const MosyntLeastAccPhrDesc *desc, TAMR_U32 index,
                                           TAMR_U32 *prominence);
// The boundary after position `index`: strength and type (cut to size - 1
// bytes); 0 and "" when there is none.
TAMR_ERROR tts_kx_mosyntleast_GetPhraseInfo(MosyntContext *context, const MosyntLeastAccPhrDesc *desc, TAMR_U32 index,
                                       TAMR_U32 *strength, char *type, TAMR_U32 size);
TAMR_ERROR tts_kx_mosyntleast_FinishAccentPhrasing(MosyntContext *context, MosyntLeastAccPhrDesc *desc);

#endif
