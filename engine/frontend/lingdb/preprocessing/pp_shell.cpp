// Open, trace and release of the preprocessing parsers' shell.
#include "frontend/lingdb/preprocessing/pp_shell.h"

#include "platform/paramc.h"

// Resolve turns a resource handle into a record with a heap, and Init fills a shell from it;
// tts_kx_ppshell_New calls them in that order, allocating in between. Trace reads rsrc and mod, so
// it needs Init first.
TAMR_ERROR tts_kx_ppshell_Resolve(KX_HRESOURCE hRsrc, const ModInfo *mod, const char *entering, TAMR_ERROR invalidArg,
                                  RsrcRecord **r) {
  *r = nullptr;
  RsrcRecord *rec = nullptr;
  // The heap is checked because New allocates from it next; *r stays null here.
  if (tts_kx_InitRsrcFunction(hRsrc, &rec) != 0 || rec == nullptr || rec->pHeap == nullptr) return invalidArg;
  tts_kx_log_OutText(rec->pLog, mod, KX_LOG_LEVEL_TRACE, 0, "%s", entering);
  *r = rec;
  return 0;
}

TAMR_ERROR tts_kx_ppshell_Init(PPShell *sh, KX_HRESOURCE hRsrc, RsrcRecord *r, const ModInfo *mod,
                               TAMR_ERROR invalidArg) {
  sh->hRsrc = hRsrc;
  sh->rsrc = r;
  sh->mod = mod;
  // On failure New frees the component without calling Unhold.
  const TAMR_ERROR e = tts_kx_synthstream_Hold(r->pObjc, invalidArg, &sh->ss);
  if (e != 0) return e;
  const char *mode = nullptr;
  // An absent, unreadable or empty value is no error: nested keeps its prior value.
  if (r->pParamc != nullptr && tts_kx_paramc_ParamGetStr(r->pParamc, "clcpppipelinemode", &mode) == 0 &&
      mode != nullptr && mode[0] != 0)
    sh->nested = 1;
  return 0;
}

void tts_kx_ppshell_Trace(const PPShell *sh, const char *what) {
  tts_kx_log_OutText(sh->rsrc->pLog, sh->mod, KX_LOG_LEVEL_TRACE, 0, "%s", what);
}
