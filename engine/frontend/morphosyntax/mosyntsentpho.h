// Sentence phonology: the sentence's phone list through three transducer
// sequences in turn (keys 2, 3 and 4: trace prefixes "[SPHO] ", "[PTOP] ",
// "[SGAD] "). A word or phrase boundary of the input that the rules turned
// into a weaker boundary is raised to a word boundary again and followed by
// the phone "*"; in the written result a "*" goes in front of the stress
// mark ("'" or "'2") it follows.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTSENTPHO_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTSENTPHO_H

#include "frontend/morphosyntax/mosyntwordpho.h"

struct SentPhoDesc {
  TAMR_S32 traceLevel;
  KbSymTab *symtab;
};

// The phone string and its parallel stress string in, the rewritten phone
// string out (cut at size - 1 characters). A sequence missing from the set
// gives the fetch's error.
TAMR_ERROR tts_kx_mosynt_SentPhono(MosyntContext *c, KbSymTab *symtab, const FstSeqs *set, const char *phon,
                                   const char *stress, char *output, TAMR_U32 size);
// The input list is left intact; *out is a new list.
TAMR_ERROR tts_kx_mosyntsentpho_TreatSentPho(MosyntContext *c, TAMR_S32 traceLevel, KbSymTab *symtab,
                                             const MosyntFstList *seq2, const MosyntFstList *seq3,
                                             const MosyntFstList *seq4, const PhonEle *in, PhonEle **out);
// One sequence; no transducers give a copy of the input.
TAMR_ERROR tts_kx_mosyntsentpho_ApplyFSTSeq(MosyntContext *c, const SentPhoDesc *desc, TAMR_S32 traceType,
                                            const MosyntFstList *seq, const PhonEle *in, PhonEle **out);
// The stress-mark order of a written phone string, in place.
void tts_kx_mosyntsentpho_ReorderStarMarks(char *text);

#endif
