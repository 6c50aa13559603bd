// Knowledge shared by the analyses: unification of feature lists with
// variables, the readers of phones, accents, phrase boundaries and phrase
// types from text, and the classes of orthographic punctuation.
#ifndef KX_FRONTEND_MORPHOSYNTAX_MOSYNTKNOWL_H
#define KX_FRONTEND_MORPHOSYNTAX_MOSYNTKNOWL_H

#include "frontend/morphosyntax/kbsymtab.h"
#include "frontend/morphosyntax/mosyntpal.h"

// Cells 0-49: the rule's own variables; 50-99 the first daughter's;
// 100-149 the second daughter's.
constexpr TAMR_S32 KX_BIND_CELLS = 150;
constexpr TAMR_S32 KX_BIND_SCOPE = 50;

// A cell holding its own index is unbound, another index links to that
// variable, a negative value binds to that atom. The trail lists the cells
// bound since the last clearing.
struct MosyntBindingDesc {
  TAMR_S32 cell[KX_BIND_CELLS];
  TAMR_S32 trailCount;
  TAMR_S32 trail[KX_BIND_CELLS];
};

TAMR_ERROR tts_kx_mosyntknowl_NewBindingDesc(MosyntContext *context, MosyntBindingDesc **desc);
void tts_kx_mosyntknowl_ClearBindings(MosyntBindingDesc *desc);
TAMR_ERROR tts_kx_mosyntknowl_DisposeBindingDesc(MosyntContext *context, MosyntBindingDesc **desc);
void tts_kx_mosyntknowl_CopyFeatList(const FeatList *source, FeatList *destination);
// 0 when both lists have the same values in the same order, else 1.
TAMR_S32 tts_kx_mosyntknowl_DiffFeat(MosyntContext *context, const FeatList *a, const FeatList *b);
// sc1A with sc1B (B's variables shifted by 50); on success the returned
// features R become S. Bindings are cleared afterwards. Traces at level 3+.
TAMR_ERROR tts_kx_mosyntknowl_Unif(MosyntContext *context, KbSymTab *table, TAMR_S32 traceLevel,
                                   MosyntBindingDesc *desc, const FeatList *sc1A, const FeatList *sc1B,
                                   const FeatList *r, FeatList *s, uint8_t *ok);
// As Unif, then sc2A with sc2B (shifted by 100); both must succeed.
TAMR_ERROR tts_kx_mosyntknowl_Unif2(MosyntContext *context, KbSymTab *table, TAMR_S32 traceLevel,
                                    MosyntBindingDesc *desc, const FeatList *sc1A, const FeatList *sc1B,
                                    const FeatList *sc2A, const FeatList *sc2B, const FeatList *r, FeatList *s,
                                    uint8_t *ok);
// Whether A and B unify, with a descriptor of its own.
TAMR_ERROR tts_kx_mosyntknowl_CheckUnifiable(MosyntContext *context, const FeatList *a, const FeatList *b,
                                             uint8_t *ok);

// Readers at a moving position; mismatches are traced and defaults kept.
TAMR_ERROR tts_kx_mosyntknowl_GetPhoneFromString(MosyntContext *context, KbSymTab *table, const char *text,
                                                 TAMR_S32 length, TAMR_S32 *position, TAMR_S32 *phone);
// "[" n "]"; -1 when none is read.
TAMR_ERROR tts_kx_mosyntknowl_GetAccentFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                  TAMR_S32 *position, TAMR_S32 *accent);
// "#{" n "}"; -1 when none is read.
TAMR_ERROR tts_kx_mosyntknowl_GetPhraseBoundFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                       TAMR_S32 *position, TAMR_S32 *strength);
// "(" name ")" of a phrase type (P T S Y W AI AM AF E: 1..9); 0 when none.
TAMR_ERROR tts_kx_mosyntknowl_GetPhraseTypeFromString(MosyntContext *context, const char *text, TAMR_S32 length,
                                                      TAMR_S32 *position, TAMR_S32 *type);

// "," ":" ";" 1, "." 9, "?" 10, "!" 11, anything else 0.
TAMR_S32 tts_kx_mosyntknowl_OrthPunctType(MosyntContext *context, char c);
bool tts_kx_mosyntknowl_IsIntraSentPunct(MosyntContext *context, TAMR_S32 type);
bool tts_kx_mosyntknowl_IsSentFinalPunct(MosyntContext *context, TAMR_S32 type);

#endif
