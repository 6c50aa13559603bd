// The pipeline component "fe/be_adapt": just before the back end it adapts
// the transcriptions of each sentence of the linguistic database to the
// voice, through the rewrite grammars "pre_be_adapt" and "post_be_adapt"
// and the voice lexicon ("adaptlex" for single words, "adaptlexmw" for
// word groups) whose entries hold alternatives chosen by word features.
#ifndef KX_FRONTEND_PROSODY_BE_ADAPT_H
#define KX_FRONTEND_PROSODY_BE_ADAPT_H

#include "frontend/prosody/globalbeadapt.h"
#include "platform/pipemod.h"
#include "platform/zmitmap.h"

constexpr TAMR_U16 KX_MOD_BE_ADAPT = 0xfb;
extern const ModInfo tts_kx_modInfoBeAdapt;  // "BE_ADAPT", "5.0", 0xfb

constexpr TAMR_U32 KX_BE_ADAPT_CHECK = 503;

constexpr TAMR_ERROR tts_kx_be_adapt_Code(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_BE_ADAPT, 1, cause); }
constexpr TAMR_ERROR KX_BE_ADAPT_ERR_NOT_SUPPORTED = tts_kx_be_adapt_Code(KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_BE_ADAPT_ERR_INVALID_ARG = tts_kx_be_adapt_Code(KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_BE_ADAPT_ERR_INVALID_HANDLE = tts_kx_be_adapt_Code(KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_BE_ADAPT_ERR_NO_MEMORY = tts_kx_be_adapt_Code(KX_ERR_NO_MEMORY);
static_assert(KX_BE_ADAPT_ERR_NOT_SUPPORTED == 0x8fb02001u && KX_BE_ADAPT_ERR_INVALID_ARG == 0x8fb02007u &&
              KX_BE_ADAPT_ERR_INVALID_HANDLE == 0x8fb02008u && KX_BE_ADAPT_ERR_NO_MEMORY == 0x8fb0200au);
constexpr TAMR_U32 KX_BE_ADAPT_MSG_NO_MEMORY = 64000;

// Room of a feature configuration.
constexpr unsigned KX_BE_ADAPT_MAX_FEATURES = 10;
constexpr unsigned KX_BE_ADAPT_FEATURE_NAME = 10;  // 9 bytes and the NUL

enum BeAdaptFeatureType : TAMR_U32 {
  BE_ADAPT_FEAT_NLU = 0,
  BE_ADAPT_FEAT_PRM = 1,
  BE_ADAPT_FEAT_BND = 2,
  BE_ADAPT_FEAT_LNG = 3,
};

struct BeAdaptFeatures {
  TAMR_U16 selector;  // where the lexicon and its configuration live: 2 the voice dictionary, 0 the main one
  uint8_t parts;      // dictionary-part count of the lookup
  uint8_t count;
  char names[KX_BE_ADAPT_MAX_FEATURES][KX_BE_ADAPT_FEATURE_NAME];
  TAMR_U32 types[KX_BE_ADAPT_MAX_FEATURES];
  zmitmap *maps[KX_BE_ADAPT_MAX_FEATURES];
};

struct BeAdaptObject {
  GlobalBeAdaptObject g;  // first: the layer operations take it
  TAMR_U32 grammar;
  TAMR_U32 hasLex, hasLexMw;
  BeAdaptFeatures single, group;
  uint8_t maxnrword;
  TAMR_U32 training;
  TAMR_U32 held;  // registry names taken
};

typedef IPipelineModule IFeBeadapt;

TAMR_ERROR tts_kx_be_adapt_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_be_adapt_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hOwner, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_be_adapt_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_be_adapt_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_be_adapt_ProcessStart(KX_HSAFE hObj, KX_HSAFE hStreamSet);
TAMR_ERROR tts_kx_be_adapt_Process(KX_HSAFE hObj, KX_HSAFE hLingDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_be_adapt_ProcessEnd(KX_HSAFE hObj);

// Parts of a transcription: 1 plus the '_' after its first character.
TAMR_U32 tts_kx_hlp_CntNrPhonWord(const char *text);
// '-' in text[start, end).
TAMR_U32 tts_kx_hlp_CntNrHyphen(const char *text, TAMR_U32 start, TAMR_U32 end);
// The transcription of the alternative of `entry` that the feature string
// ("|" values joined by ':' ";") chooses: the first holding the whole
// string, else the first matching it with trailing values dropped, else the
// first alternative. Copied into out (size bytes); false when the entry has
// no ';' ... '|' transcription there.
bool tts_kx_hlp_ChooseAlternative(const char *entry, const char *features, char *out, TAMR_U32 size);

#endif
