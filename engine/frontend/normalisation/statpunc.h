// Statistical punctuation: each occurrence of a model's two punctuation
// strings in the sentence text is classified with an IGTree classifier, and
// the class is recorded on the word it belongs to as an NLU marker (several
// marks in one word join as "a;b"). An orthography map may then replace the
// mark in the text by a configured text for some classes; later markers and
// the token records move with the replacement.
#ifndef KX_FRONTEND_NORMALISATION_STATPUNC_H
#define KX_FRONTEND_NORMALISATION_STATPUNC_H

#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/igtree.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

// Results of the punctuation passes (module FE_PUNCSPTN).
constexpr TAMR_U16 KX_MOD_STATPUNC = 156;
constexpr TAMR_ERROR KX_STATPUNC_ERR_FAILED = tts_kx_err_Make(KX_MOD_STATPUNC, 1, KX_ERR_FAILED);        // 0x89c02000
constexpr TAMR_ERROR KX_STATPUNC_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_STATPUNC, 1, KX_ERR_NO_MEMORY);  // 0x89c0200a
// Public messages.
enum : TAMR_U32 {
  KX_STATPUNC_MSG_NO_MEMORY = 33000,
  KX_STATPUNC_MSG_LOAD_NO_MEMORY = 35000,
};
extern const ModInfo tts_kx_modInfoStatpunc;  // "FE_PUNCSPTN", id 156

constexpr unsigned KX_STATPUNC_MAX_MARK = 3;  // bytes of one punctuation string
constexpr unsigned KX_STATPUNC_ORTH_SIZE = 256;

struct StatpuncModel {
  char firstPunc[KX_STATPUNC_MAX_MARK + 1];
  char secondPunc[KX_STATPUNC_MAX_MARK + 1];
  IgtreeModel *classifier;  // owned
  // Parameters of the classifier (pointing into its parameter table).
  const char *leftCollocations;   // items each closed by '|', or null
  const char *rightCollocations;  // items each closed by '|', or null
  TAMR_U16 shortLimit;            // "dist2endmaxshort", default 3
  TAMR_U16 longLimit;             // "dist2endminlong", default 6
  const char *punctuation;        // "punctuation"
};

// One orthography map entry: text written in place of a mark of this class.
struct StatpuncOrthEntry {
  char cls[KX_STATPUNC_ORTH_SIZE];
  char text[KX_STATPUNC_ORTH_SIZE];
};

extern const char *const g_statpunc_FeatureNames[9];
constexpr const char *KX_STATPUNC_DEFAULT_PUNCTUATION = ":;.!?()[]{}#\"',-<>";

// Loads the "IGTR" classifier "statpunc_<name>" of the language "langcode"
// through the broker and sets the model's parameters (the punctuation
// strings are left as they are). On failure nothing stays loaded.
TAMR_ERROR tts_kx_statpunc_readIGTree(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, const char *name, StatpuncModel *model);
// Releases the classifier; nothing for none.
void tts_kx_statpunc_freeIGTree(RsrcRecord *rsrc, StatpuncModel *model);

// Classifies the marks of the current sentence and rewrites its markers
// and, with map entries, its text and token positions. On failure the
// sentence keeps its text and markers.
TAMR_ERROR tts_kx_statpunc_Process(RsrcRecord *rsrc, const iLingDB *ld, KX_HSAFE hDb, const StatpuncModel *model,
                                   TAMR_U32 mapCount, const StatpuncOrthEntry *map);

// The earlier of the two punctuation strings in `text` (the first wins a
// tie), or null; *which is 0 for the first, 1 for the second.
const char *tts_kx_statpunc_Strpunc(const char *text, const StatpuncModel *model, int *which);

// The feature vector: one string per classifier feature name, each
// starting as "_", in one heap block with the pointers and capacities.
struct StatpuncFeatures {
  char **values;
  TAMR_U32 *capacity;
  TAMR_U32 count;
};
TAMR_ERROR tts_kx_statpunc_initFeatureVector(RsrcRecord *rsrc, const StatpuncModel *model, StatpuncFeatures *v);
// A name the classifier does not list is ignored; "" stores "_".
TAMR_ERROR tts_kx_statpunc_setFeature(RsrcRecord *rsrc, const StatpuncModel *model, const char *name,
                                      const char *value, StatpuncFeatures *v);
// The value at the index of `name` in g_statpunc_FeatureNames (null when
// the name is not there or the vector is shorter).
const char *tts_kx_statpunc_getFeature(const char *name, const StatpuncFeatures *v);
void tts_kx_statpunc_freeFeatureVector(RsrcRecord *rsrc, StatpuncFeatures *v);
void tts_kx_statpunc_dumpFeatureVectorAndResult(const StatpuncModel *model, RsrcRecord *rsrc,
                                                const StatpuncFeatures *v, const char *cls);

#endif
