// Word phonology: the lexical phone string of a reading (its morphemes'
// phones inside the additional phones of their constituents and of the
// word), the morphophonemic rules over it (every transducer of the word
// phonology's sequence but the last), and the W&Z+ mapping (the last
// transducer). Trace lines begin with "[WPHO] ".
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTWORDPHO_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTWORDPHO_H

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntdata.h"
#include "frontend/morphosyntax/mosyntkbfst.h"
#include "frontend/morphosyntax/mosynttrans.h"

// One transducer sequence, unpacked: its count and up to 10 transducers.
struct MosyntFstList {
  TAMR_S32 count;
  const Fst *fsts[KX_TRANS_MAX_FSTS];
};
// The sequence of the key; a missing key gives the fetch's error.
TAMR_ERROR tts_kx_mosynt_GetFstList(const FstSeqs *set, TAMR_S32 key, MosyntFstList *list);

// Strings are cut at size - 1 characters. An absent reading gives an empty
// string (ReadingToPhonString) or leaves the buffer (TreatSingleReadingString).
TAMR_ERROR tts_kx_mosyntwordpho_ReadingToPhonString(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                                    const Reading *reading, char *buffer, TAMR_S32 size);
TAMR_ERROR tts_kx_mosyntwordpho_TreatSingleReadingString(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                                         const MosyntFstList *list, const Reading *reading,
                                                         char *buffer, TAMR_S32 size);
// With fewer than two transducers the buffer stays as it is.
TAMR_ERROR tts_kx_mosyntwordpho_WZPlusMapping(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                              const MosyntFstList *list, char *buffer, TAMR_S32 size);
TAMR_ERROR tts_kx_mosyntwordpho_TraceReading(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                             const Reading *reading, const char *phon, TAMR_S32 size);
// The phone-list form for one reading: *out the list, *last its last element.
TAMR_ERROR tts_kx_mosyntwordpho_TreatSingleReading(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                                   const MosyntFstList *list, const Reading *reading, PhonEle **out,
                                                   PhonEle **last);
// The rules for every word of a tree: the words' phones (with the
// constituents' additional phones) go to the term data's word entries,
// terminals without phones and nodes left without children are dropped.
TAMR_ERROR tts_kx_mosyntwordpho_TreatTree(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                          const MosyntFstList *list, SentTermData *data, const SyntNode *tree,
                                          SyntNode **out);

#endif
