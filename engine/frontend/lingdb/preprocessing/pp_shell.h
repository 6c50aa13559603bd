// The shell the three preprocessing parser components share: the resource
// record, the stream interface held while open, the nested-front-end flag
// and the started state, with their open, trace and release.
#ifndef KX_FRONTEND_LINGDB_PP_SHELL_H
#define KX_FRONTEND_LINGDB_PP_SHELL_H

#include "kx_tts.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "streams/streamhold.h"

struct PPShell {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const ISynthStream *ss;  // from the shared object "SYNTHSTREAM", held while open
  const ModInfo *mod;
  TAMR_U32 nested;   // runs inside a nested front end ("clcpppipelinemode" set)
  TAMR_U32 started;  // ProcessStart succeeded and ProcessStop has not run
};

// The resource record of an ObjOpen (`invalidArg` when it has none or no
// heap), with the entry traced.
TAMR_ERROR tts_kx_ppshell_Resolve(KX_HRESOURCE hRsrc, const ModInfo *mod, const char *entering, TAMR_ERROR invalidArg,
                                  RsrcRecord **r);
// Fills the shell: holds the stream interface, reads the nested mode.
TAMR_ERROR tts_kx_ppshell_Init(PPShell *sh, KX_HRESOURCE hRsrc, RsrcRecord *r, const ModInfo *mod,
                               TAMR_ERROR invalidArg);
void tts_kx_ppshell_Trace(const PPShell *sh, const char *what);

// The component record T (whose first member is `PPShell sh`) allocated on
// the resource's heap with its shell filled; *out is null on failure.
template <class T>
TAMR_ERROR tts_kx_ppshell_New(KX_HRESOURCE hRsrc, const ModInfo *mod, const char *entering, TAMR_ERROR invalidArg,
                              TAMR_ERROR noMemory, T **out) {
  *out = nullptr;
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_ppshell_Resolve(hRsrc, mod, entering, invalidArg, &r);
  if (e != 0) return e;
  T *c = tts_kx_heap_New<T>(r->pHeap);
  if (c == nullptr) return noMemory;
  e = tts_kx_ppshell_Init(&c->sh, hRsrc, r, mod, invalidArg);
  if (e != 0) {
    tts_kx_heap_Free(r->pHeap, c);
    return e;
  }
  *out = c;
  return 0;
}

// Releases the stream interface and frees the record.
template <class T>
void tts_kx_ppshell_Delete(T *c) {
  RsrcRecord *r = c->sh.rsrc;
  tts_kx_synthstream_Unhold(r->pObjc, &c->sh.ss);
  tts_kx_heap_Free(r->pHeap, c);
}

// The record behind a component handle carrying `check`, else null.
template <class T>
T *tts_kx_ppshell_Object(KX_HSAFE h, TAMR_U32 check) {
  return tts_kx_safeh_HandleCheck(h, check, 1) == 0 ? static_cast<T *>(h.pHandleData) : nullptr;
}

#endif
