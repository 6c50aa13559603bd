// The PandP method after the sentence is built: token phrasing, the
// two-level prosodic structure with its weighted boundaries, phrase and
// compound prominence, and the write-back into the linguistic database.
#ifndef KX_FRONTEND_PROSODY_PANDP_PHRASING_H
#define KX_FRONTEND_PROSODY_PANDP_PHRASING_H

#include "frontend/prosody/pandp_sentence.h"

// ---- tokens ----
TAMR_ERROR tts_kx_assignTokenTags(PandPData *d);
TAMR_ERROR tts_kx_assignTokenPOS(PandPData *d);
TAMR_ERROR tts_kx_extendPHRContainingTokenTags(PandPData *d);
TAMR_ERROR tts_kx_annotateTokenTypeOnEachWord(PandPData *d);
// The TOK slot of word w; "UNK" first saves the POS in retag.
TAMR_ERROR tts_kx_addTokenTag(RsrcRecord *rsrc, TAMR_U16 w, const char *tag, const PandPRules *rules,
                              PandPSentence *sent);
// The token nodes of the token starting at word s, appended to `level`;
// a token no rule set selects gives KX_PHRASING_ERR_FAILED.
TAMR_ERROR tts_kx_getPhrasingForToken(PandPData *d, ProsodicLevel *level, TAMR_U16 s);
TAMR_ERROR tts_kx_getTokenRuleset(PandPData *d, TAMR_U16 w, TAMR_U32 *found, TAMR_U16 *ruleSet);
TAMR_ERROR tts_kx_handleTokenWord(PandPData *d, TAMR_U16 w, TAMR_U16 end, FLOATSUR *phraseWeight,
                                  FLOATSUR *bndWeight, TAMR_U16 ruleSet);

// ---- the prosodic structure ----
TAMR_ERROR tts_kx_getProsodicStructure(PandPData *d);
void tts_kx_freeProsodicStructure(PandPData *d);
TAMR_ERROR tts_kx_createLevel0ProsodicStructure(PandPData *d);
TAMR_ERROR tts_kx_createLevel1ProsodicStructure(PandPData *d);
TAMR_ERROR tts_kx_setLevel1StructureWeights(PandPData *d);
TAMR_ERROR tts_kx_setLevel1Boundaries(PandPData *d);
TAMR_ERROR tts_kx_checkStructure(PandPData *d, const ProsodicLevel *level);
TAMR_ERROR tts_kx_addNode(RsrcRecord *rsrc, ProsodicLevel *level, TAMR_U16 from, TAMR_U16 end, TAMR_U32 nodeType,
                          TAMR_U16 hint);
TAMR_ERROR tts_kx_addNewNode(RsrcRecord *rsrc, ProsodicLevel *level, const ProsodicNode *node, TAMR_U16 hint);
TAMR_ERROR tts_kx_addLevel(RsrcRecord *rsrc, ProsodicLevel *level, const ProsodicLevel *other, TAMR_U16 hint);
void tts_kx_removeNode(ProsodicLevel *level, TAMR_U16 index);
void tts_kx_freeLevel(RsrcRecord *rsrc, ProsodicLevel *level);
// Traces at level 5, only with d->bDetailTrace.
void tts_kx_printNode(PandPData *d, const ProsodicNode *node, TAMR_U16 index);
void tts_kx_printLevel(PandPData *d, const ProsodicLevel *level, const char *title);
void tts_kx_printAsString(PandPData *d, const ProsodicLevel *level, const char *title);

// ---- prominence ----
TAMR_ERROR tts_kx_getProminence(PandPData *d);
TAMR_ERROR tts_kx_setPhraseProminences(PandPData *d);
TAMR_ERROR tts_kx_setCompoundProminences(PandPData *d);

// ---- write-back ----
// *written becomes 1 once the database was changed (the caller may then
// no longer hand the sentence to another method).
TAMR_ERROR tts_kx_updateLingdb(const iLingDB *ld, KX_HSAFE hDb, PandPData *d, TAMR_U32 *written = nullptr);
TAMR_ERROR tts_kx_updateLingdbCrfPhrasing(const iLingDB *ld, KX_HSAFE hDb, PandPData *d);
// 1 when the sentence's words hold more than two U+00A7 characters.
TAMR_U32 tts_kx_doesCustermizedFE(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb, PandPData *d);

// Shared by the passes: the log line at level 5 of "FE_PHRASING".
void tts_kx_pandp_Log(const RsrcRecord *rsrc, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
