// Statistical homograph disambiguation of the homograph component: the
// "HMGR" model set (per-character MaxEnt and IGTree models), the words of
// a sentence with their readings, the choice of one reading per word and
// its write-back, and the homograph feature catalogue the models ask for.
#ifndef KX_FRONTEND_TAGGING_HMGR_H
#define KX_FRONTEND_TAGGING_HMGR_H

#include "frontend/dictionaries/dctlkp.h"
#include "frontend/lingdb/database/lingdb.h"
#include "frontend/rules/crf.h"
#include "frontend/rules/igtree.h"
#include "frontend/tagging/hmogrph.h"
#include "kx_tts.h"
#include "platform/rsrc.h"

// HMGR data file (RIFF form "HMGR", version 6.3.2 at most):
//
//   top-level chunk   id = homograph id (4 characters; "0000": the model
//                     of special words); holds sub-chunks only; two chunks
//                     of one id add their models to one homograph
//   sub-chunk "CRPH"  a MaxEnt model: the chunks of a CRF model (FAST or
//                     text form, PARA, ...) follow inside it
//   sub-chunk "IGTR"  an IGTree model: its chunks (DSTR, FEAT, TABL, FNAM,
//                     ...) follow inside it
//   any other         refused (KX_HMOGRPH_ERR_DATA)
//
// At most 255 top-level chunks: the homograph counts are 8-bit. Each
// homograph's character comes from the "fecfg" key "stathmogrph_" + id.

constexpr TAMR_ERROR KX_HMOGRPH_ERR_FAILED = tts_kx_hmogrph_Code(KX_ERR_FAILED);
// Malformed model data: an unknown sub-chunk, too many homographs.
constexpr TAMR_ERROR KX_HMOGRPH_ERR_DATA = tts_kx_hmogrph_Code(KX_ERR_READ);
// A word record whose TOPOS lies before its FROMPOS.
constexpr TAMR_ERROR KX_HMOGRPH_ERR_POSITIONS = tts_kx_hmogrph_Code(0x1eb1);
static_assert(KX_HMOGRPH_ERR_FAILED == 0x89f02000u && KX_HMOGRPH_ERR_DATA == 0x89f02004u &&
              KX_HMOGRPH_ERR_POSITIONS == 0x89f03eb1u);
// Public message of an allocation failure of the statistical method.
constexpr TAMR_U32 KX_HMOGRPH_MSG_STAT_NO_MEMORY = 37000;

constexpr TAMR_U32 KX_HMGR_VERSION = 0x00020306;  // 6.3.2
constexpr TAMR_U32 KX_HMGR_MAX_HOMOGRAPHS = 255;

// ---- Model set ----

struct HmgrHomograph {
  char orth[8];  // the character in UTF-8 (at most 6 bytes); empty when fecfg has none
  char id[5];
  CrfModel *maxEnt;           // null without a usable MaxEnt model
  char **featureNames;        // the MaxEnt model's list (into its parameter text, or static names)
  TAMR_U32 featureCount;
  char **collocations;        // into the MaxEnt model's parameter text
  TAMR_U32 collocationCount;
  IgtreeModel *igtree;        // null without one; its feature names are its FNAM names
};

struct HmgrModel {
  HmgrHomograph *homographs;
  uint8_t count;
  uint8_t capacity;
};

// ---- Sentence data ----

struct HmgrReading {
  char *phon;
  TAMR_U16 priority;  // the smallest ranks highest
  char *lwPos;        // "=" when LD_W_POS holds no value
  char *tnTag;        // "=" when absent
  uint8_t filtered;   // excluded while a choice is being made
};

struct HmgrWord {
  char *orth;  // sentence text [fromPos, toPos)
  TAMR_U16 fromPos, toPos;
  char *nluPos;    // the NLU item POS, or "="
  char *poiClass;  // "", "poi" or "poi_" + the first non-empty S_POI, I_POI, E_POI
  TAMR_U32 willBeDeleted;
  TAMR_U32 endsWithPunct;
  char *orthNoPunct;
  HmgrReading *readings;
  TAMR_U16 readingCount, readingCapacity;
  TAMR_U16 chosen;
};

struct HmgrSentenceData {
  RsrcRecord *owner;
  HmgrWord *words;
  TAMR_U16 wordCount, wordCapacity;
  HmgrModel model;
};

// active := 1 when the data named by the broker string opens. Missing data
// (also a missing "langcode" or "fecfg" parameter, which names none) is
// not an error.
TAMR_ERROR tts_kx_com_useStatHmogrph(RsrcRecord *rsrc, TAMR_U32 *active);
// "stathmogrph_" + langcode + "_" + fecfg as extra configuration data.
TAMR_ERROR tts_kx_stat_hmogrph_getBrokerString(RsrcRecord *rsrc, char *buffer, TAMR_U32 size);
// Loads the model set; on failure releases what was loaded.
TAMR_ERROR tts_kx_stat_hmogrph_ModelInit(KX_HRESOURCE hRsrc, RsrcRecord *rsrc, const IFeDctLkp *dct,
                                         KX_HSAFE hDct, HmgrModel *model);
TAMR_ERROR tts_kx_stat_hmogrph_ModelDeinit(RsrcRecord *rsrc, HmgrModel *model);

TAMR_ERROR tts_kx_stat_hmogrph_getSentenceData(const iLingDB *ld, KX_HSAFE hDb, HmgrSentenceData *data);
TAMR_ERROR tts_kx_stat_hmogrph_disambiguatePhons(HmgrSentenceData *data);
TAMR_ERROR tts_kx_stat_hmogrph_updateLingdb(const iLingDB *ld, KX_HSAFE hDb, HmgrSentenceData *data);
// Accepts null.
void tts_kx_stat_hmogrph_freeSentenceData(HmgrSentenceData *data);

// ---- Features ----

constexpr TAMR_U32 KX_HMGR_FEATURE_COUNT = 49;
extern const char *const g_featureNames[KX_HMGR_FEATURE_COUNT];
constexpr TAMR_U32 KX_HMGR_DEFAULT_FEATURE_COUNT = 29;
extern const char *const g_hmgrDefaultFeatures[KX_HMGR_DEFAULT_FEATURE_COUNT];

// One text per slot; a slot is never shorter than 64 bytes.
struct HmgrFeatureVector {
  char **values;
  TAMR_U32 *capacity;
  TAMR_U32 count;
};

TAMR_ERROR tts_kx_hlp_initFeatureVector(RsrcRecord *rsrc, HmgrFeatureVector *vector, TAMR_U32 n);
// Fills the slots of the first count - 1 names (the last name is the
// class). `a` is a byte offset in word c's orth, or -1 for the whole word.
TAMR_ERROR tts_kx_hlp_setFeatureVector(RsrcRecord *rsrc, HmgrFeatureVector *vector, const char *const *names,
                                       TAMR_U32 count, const HmgrWord *words, TAMR_U16 wordCount, TAMR_U16 c,
                                       TAMR_S32 a, const char *const *collocations, TAMR_U32 collocationCount);
// The values joined by single blanks; the caller frees *line.
TAMR_ERROR tts_kx_hlp_concatFeatureVector(RsrcRecord *rsrc, const HmgrFeatureVector *vector, char **line);
void tts_kx_hlp_freeFeatureVector(RsrcRecord *rsrc, HmgrFeatureVector *vector);

// Reads a loaded MaxEnt model's parameters "features" and "collocations"
// into the homograph (lists cut in place in the model's parameter text);
// without any parameter the default list.
TAMR_ERROR tts_kx__hmgrph_parse_params(RsrcRecord *rsrc, CrfParam *params, TAMR_U32 count, HmgrHomograph *h);

#endif
