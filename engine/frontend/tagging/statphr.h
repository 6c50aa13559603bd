// Statistical phrase prediction: an IGTree gives every word column of the
// sentence an IOB chunk label from the parts of speech around it, the
// previous label and listed orthographies, stored as the NLU item PHR;
// compounds stay inside one chunk.
#ifndef KX_FRONTEND_TAGGING_STATPHR_H
#define KX_FRONTEND_TAGGING_STATPHR_H

#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/igtree.h"
#include "platform/rsrc.h"

typedef IgtreeModel StatPhrModel;

constexpr TAMR_U32 STATPHR_NUM_FEATURES = 6;
constexpr TAMR_U32 STATPHR_VALUE_SIZE = 65;
// Lpos, pos, Rpos, Lchunk, orth, RRpos.
extern const char *const g_statphr_FeatureNames[STATPHR_NUM_FEATURES];

TAMR_ERROR tts_kx_statphr_getIgtreeBrkStr(RsrcRecord *owner, char *buffer, TAMR_U32 size);
// No model data: *model null, *loaded 0 and success.
TAMR_ERROR tts_kx_statphr_readIGTree(KX_HRESOURCE hRsrc, RsrcRecord *owner, StatPhrModel **model,
                                     TAMR_U32 *loaded);
TAMR_ERROR tts_kx_statphr_freeIGTree(RsrcRecord *owner, StatPhrModel **model);
TAMR_ERROR tts_kx_statphr_Process(RsrcRecord *owner, const iLingDB *ld, KX_HSAFE hDb, const StatPhrModel *model,
                                  TAMR_U32 useStatComp);

// Feature vectors: `count` strings, "_" at first, in one block (*block)
// that the free call takes back with the values that outgrew it.
TAMR_ERROR tts_kx_statphr_initFeatureVector(RsrcRecord *owner, char **vector, TAMR_U32 count, char **block);
void tts_kx_statphr_freeFeatureVector(RsrcRecord *owner, char **vector, TAMR_U32 count, char *block);
// Null for a name outside the catalogue.
const char *tts_kx_statphr_getFeature(const char *name, char *const *vector);
TAMR_ERROR tts_kx_statphr_setFeature(RsrcRecord *owner, const char *name, char **vector, const char *value);
TAMR_ERROR tts_kx_statphr_setNFeature(RsrcRecord *owner, const char *name, char **vector, const char *value,
                                      TAMR_U32 length);
void tts_kx_statphr_dumpFeatureVectorAndResult(RsrcRecord *owner, char *const *vector, const char *label);
// 1 when `value` occurs in the parameter's text with a blank right before
// and right after it.
int tts_kx_statphr_searchInIGTreeParamDefs(const StatPhrModel *model, const char *key, const char *value);

#endif
