// The pipeline component "fe/fe_prmfx": after phrasing it predicts every
// word's one-character prominence (LD_W_PRM) with the voice's IGTree
// model from the words' NLU items, the phrase records, text-normalisation
// records, transcription and language; an NLU item PRM overrides the
// prediction and a consistency pass the model asks for enforces one main
// accent per phrase or per boundary-shape region. It runs only while the
// phrasing reports "prmigactive" 1 and tells later components through
// "prmigexists" whether a model was loaded.
#ifndef KX_FRONTEND_PROSODY_FE_PRMFX_H
#define KX_FRONTEND_PROSODY_FE_PRMFX_H

#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/igtree.h"
#include "platform/arena.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"

constexpr TAMR_U16 KX_MOD_PRMFX = 224;
extern const ModInfo tts_kx_modInfoPrmFx;  // "PRMFX", "5.0", 224

constexpr TAMR_U32 KX_PRMFX_CHECK = 449;

constexpr TAMR_ERROR tts_kx_prmfx_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_PRMFX, 1, cause); }
constexpr TAMR_ERROR KX_PRMFX_ERR_FAILED = tts_kx_prmfx_Code(KX_ERR_FAILED);
constexpr TAMR_ERROR KX_PRMFX_ERR_NOT_SUPPORTED = tts_kx_prmfx_Code(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_PRMFX_ERR_INVALID_ARG = tts_kx_prmfx_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_PRMFX_ERR_INVALID_HANDLE = tts_kx_prmfx_Code(KX_ERR_INVALID_HANDLE);
// More words than the results were built for.
constexpr TAMR_ERROR KX_PRMFX_ERR_TOO_MANY_WORDS = tts_kx_prmfx_Code(KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_PRMFX_ERR_NO_MEMORY = tts_kx_prmfx_Code(KX_ERR_NO_MEMORY);
// The model names a feature outside the catalogue.
constexpr TAMR_ERROR KX_PRMFX_ERR_UNKNOWN_FEATURE = tts_kx_prmfx_Code(KX_ERR_INCOMPATIBLE);
static_assert(KX_PRMFX_ERR_NOT_SUPPORTED == 0x8e002001u && KX_PRMFX_ERR_INVALID_ARG == 0x8e002007u &&
              KX_PRMFX_ERR_INVALID_HANDLE == 0x8e002008u && KX_PRMFX_ERR_TOO_MANY_WORDS == 0x8e002009u &&
              KX_PRMFX_ERR_NO_MEMORY == 0x8e00200au && KX_PRMFX_ERR_UNKNOWN_FEATURE == 0x8e002019u);

constexpr unsigned KX_PRMFX_FEATURE_COUNT = 23;

struct PrmFxClass {
  RsrcRecord *rsrc;
};

struct PrmFxObject {
  RsrcRecord *rsrc;
  KX_HRESOURCE hOwner;
  PrmFxClass *cls;
  const iLingDB *ld;  // null until "LINGDB" was obtained
  IgtreeModel *model;  // null without a model
  TAMR_S32 *featureIndex;  // per model feature: its catalogue row, -1 outside it
  const char *orthList;  // borrowed from the model's parameters; "" without
  char consistencyMode;  // '0' none, else the character after "prm"
  TAMR_U32 compoundWideScope;
  // A sentence's results (the words' value texts) live in this arena,
  // reset after each sentence and released at close.
  KxArena arena;
  RsrcRecord arenaRsrc;
};

struct PrmFxWordResult {
  TAMR_U16 fromPos, toPos;
  TAMR_U16 record;
  const char *refPrm;  // the NLU item PRM (borrowed from the database), or null
  TAMR_U16 refPrmLen;
  const char *bndShape;  // the NLU item BNDSHAPE, or null
  TAMR_U16 bndShapeLen;
  char predicted;
  char predictedText[2];  // predicted as a text, for the next word's prm_previous_word
  TAMR_U32 phraseEnd;     // a phrase record of priority below 2 follows the word
  TAMR_U32 valid;
};

// Per sentence. Every value text is owned by `valueTexts` (word blocks
// sized from the values they hold, and the tags of phrase and
// normalisation records) or is a constant; values are shared by pointer
// between a word and its neighbours.
struct PrmFxResults {
  TAMR_U16 count;
  const char **featureValues;  // count x KX_PRMFX_FEATURE_COUNT
  char **valueTexts;
  TAMR_U32 numValueTexts, valueTextCapacity;
  PrmFxWordResult *words;
  const char *text;  // LD_SE_TEXT, borrowed
  TAMR_U32 textLen;
};

typedef IPipelineModule IPrmFx;

// Versions 0 and 1; any other gives KX_PRMFX_ERR_NOT_SUPPORTED and no table.
TAMR_ERROR tts_kx_fe_prmfx_GetInterface(TAMR_U32 version, const void **table);

TAMR_ERROR tts_kx_prmfx_AllocateResults(RsrcRecord *rsrc, const char *module, const iLingDB *ld, KX_HSAFE hDb,
                                        PrmFxResults *results);
void tts_kx_prmfx_FreeResults(RsrcRecord *rsrc, const char *module, PrmFxResults *results);
// The feature values of every word; `orthList` may be null.
TAMR_ERROR tts_kx_prmfx_CommonProcess(RsrcRecord *rsrc, const char *module, const iLingDB *ld, KX_HSAFE hDb,
                                      const char *accentablePos, const char *orthList, PrmFxResults *results,
                                      TAMR_U32 compoundWideScope);
// The feature values with the words' own prominences as "prm" and
// "prm_previous_word" (for making training rows).
TAMR_ERROR tts_kx_prmfx_OfflineProcess(RsrcRecord *rsrc, const char *module, const iLingDB *ld, KX_HSAFE hDb,
                                       const char *accentablePos, PrmFxResults *results);

// The catalogue's 23 names in order.
const char *const *tts_kx_prmfx_featureNames();
// `values` are one word's KX_PRMFX_FEATURE_COUNT pointers.
const char *tts_kx_prmfx_getFeature(const char *name, const char *const *values);
void tts_kx_prmfx_setFeature(const char *name, const char **values, const char *value);
// The value of the first item "key:value" of an NLU text and its length
// (to the next ';' or the end); null without the item.
const char *tts_kx_getNluStringValue(const char *nlu, const char *key, TAMR_U32 *length);
bool tokenTypeIsWordType(TAMR_U32 type);
TAMR_ERROR processIgParams(PrmFxObject *o);
// The model's broker string ("igtree" with the language and voice).
TAMR_ERROR hlp_CreateVoiceBrokerString(RsrcRecord *rsrc, char *buffer, TAMR_U32 size);

#endif
