// The pipeline component "fe/fe_global": once per sentence it turns the
// statistical phrasing labels of the words' NLU strings ("BND", "PRM") into
// prominence values, silences and phrase records, runs the sentence-level
// rewrite grammar "global" (or "globalforeign"), optionally passes layer 0
// through the morpho-syntax sentence phonology and the grammar "be_adapt",
// and writes the transcriptions back into the word records. Logs under
// "FE_GLOBAL".
#ifndef KX_FRONTEND_PROSODY_FE_GLOBAL_H
#define KX_FRONTEND_PROSODY_FE_GLOBAL_H

#include "frontend/morphosyntax/mosynt.h"
#include "frontend/prosody/globalbeadapt.h"
#include "platform/pipemod.h"

constexpr TAMR_U16 KX_MOD_FE_GLOBAL = 0xa1;
extern const ModInfo tts_kx_modInfoFeGlobal;  // "FE_GLOBAL", "5.0", 0xa1

constexpr TAMR_U32 KX_FE_GLOBAL_CHECK = 62344;

constexpr TAMR_ERROR tts_kx_fe_global_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_FE_GLOBAL, 1, cause); }
constexpr TAMR_ERROR KX_FE_GLOBAL_ERR_NOT_SUPPORTED = tts_kx_fe_global_Code(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_FE_GLOBAL_ERR_INVALID_ARG = tts_kx_fe_global_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_FE_GLOBAL_ERR_INVALID_HANDLE = tts_kx_fe_global_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_FE_GLOBAL_ERR_NO_MEMORY = tts_kx_fe_global_Code(KX_ERR_NO_MEMORY);
static_assert(KX_FE_GLOBAL_ERR_NOT_SUPPORTED == 0x8a102001u && KX_FE_GLOBAL_ERR_INVALID_ARG == 0x8a102007u &&
              KX_FE_GLOBAL_ERR_INVALID_HANDLE == 0x8a102008u && KX_FE_GLOBAL_ERR_NO_MEMORY == 0x8a10200au);
constexpr TAMR_U32 KX_FE_GLOBAL_MSG_NO_MEMORY = 38000;

// Bytes of each work string of the morpho-syntax pass.
constexpr TAMR_U32 KX_FE_GLOBAL_WORK = 5000;
constexpr unsigned KX_FE_GLOBAL_COPIES = 8;

struct FeGlobalWork {
  char phono[KX_FE_GLOBAL_WORK];   // the sentence phonology's output
  char merged[KX_FE_GLOBAL_WORK];  // layer 0 with it merged in
  char scratch[KX_FE_GLOBAL_WORK];
  char phone[KX_FE_GLOBAL_WORK];   // the phone string given to it
  char copies[KX_FE_GLOBAL_COPIES][KX_FE_GLOBAL_WORK];
};

struct FeGlobalObject {
  GlobalBeAdaptObject g;  // first: the back-end adaptation operations take it
  TAMR_U16 serviceLayers;  // layers the grammar service reports
  TAMR_U32 keepStress;
  TAMR_U32 clcPipelineMode;
  MosyntContext *context;
  KbSymTab *symTab;    // loaded only with the morpho-syntax on
  FstSeqs *fstSeqs;
  TAMR_U32 foreignPron;  // read at every Process
  TAMR_U32 nluCompat;
  FeGlobalWork *work;  // while a sentence is processed with the morpho-syntax
  TAMR_U32 held;       // registry names taken
};

typedef IPipelineModule IFeGlobal;

TAMR_ERROR tts_kx_fe_global_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_global_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hOwner, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_global_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_global_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_global_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet);
TAMR_ERROR tts_kx_fe_global_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_global_ProcessEnd(KX_HSAFE hObj);

// The NLU string with "PHR:" values losing a leading "B-", "I-" or "O-"
// (when longer than two characters), "PHR:" and "POS:" values cut at their
// first "+", and empty items dropped; in place.
void tts_kx_fe_global_NluCompat(char *nlu);

// The checks of the back-end consistency check before the grammar: 2 with
// "keep_stress", else 98 with the morpho-syntax, else 34.
TAMR_U32 tts_kx_fe_global_CheckOption(const FeGlobalObject *o);

#endif
