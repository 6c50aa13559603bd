// The three prompt components of the front end. "fe/fe_promptoriorth" has
// prompts matched on the UTF-8 input text and markers before the
// linguistic database is filled; "fe/fe_promptorth" puts the prompts the
// text names (INSERT_PROMPT markers) into the sentence before
// normalisation and is the pipeline's entry for prompt-database
// resources, which it hands to the domain manager with its process start
// and end; "fe/fe_prompt" inserts the named prompts into the depes text
// and has every enabled domain's databases matched on it.
#ifndef KX_FRONTEND_PROMPTS_FE_PROMPT_H
#define KX_FRONTEND_PROMPTS_FE_PROMPT_H

#include "frontend/lingdb/database/lingdb.h"
#include "frontend/prompts/domain_mngr.h"
#include "frontend/rules/depes.h"
#include "platform/errcodes.h"
#include "platform/pipemod.h"
#include "platform/rsrc.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

constexpr TAMR_U16 KX_MOD_FE_PROMPT = 186;
constexpr TAMR_U16 KX_MOD_FE_PROMPTORTH = 187;
constexpr TAMR_U16 KX_MOD_FE_PROMPTORIORTH = 200;

extern const ModInfo tts_kx_modInfoFePrompt;         // "FE_PROMPT"
extern const ModInfo tts_kx_modInfoFePromptorth;     // "FE_PROMPTORTH"
extern const ModInfo tts_kx_modInfoFePromptoriorth;  // "FE_PROMPTORIORTH"

constexpr TAMR_U32 KX_FE_PROMPT_CHECK = 62338;
constexpr TAMR_U32 KX_FE_PROMPTORTH_CHECK = 62339;
constexpr TAMR_U32 KX_FE_PROMPTORIORTH_CHECK = 62500;

// Codes of each component: cause in the low bits, group 1.
constexpr TAMR_ERROR tts_kx_fe_prompt_Err(TAMR_U16 module, TAMR_U32 cause) {
  return tts_kx_err_Make(module, 1, cause);
}

// What every prompt component holds.
struct FePromptObj {
  TAMR_U32 check;
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ModInfo *mod;
  TAMR_U32 noMemoryMessage;
  const iLingDB *ld;                 // fe_promptorth, fe_prompt
  const ISynthStream *ss;            // fe_prompt, fe_promptoriorth
  const IDomain_Mngr *dm;
  KX_HSAFE hDm;
  const IFeDepes *depes;
  KX_HSAFE hDepes;
  SynStrmOpener opener;              // fe_prompt, fe_promptoriorth
  KX_HSAFE inText, inMarkers, outText, outMarkers;  // fe_promptoriorth
};

TAMR_ERROR tts_kx_fe_prompt_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_promptorth_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_promptoriorth_GetInterface(TAMR_U32 version, const void **table);

#endif
