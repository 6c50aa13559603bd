// The pipeline component "fe/fe_sprop": passes each piece's text and
// markers on and inserts NLU markers with the document class of the piece
// (S_CLASS/E_CLASS around its words) and with the named entities of its
// words (S_NE/E_NE), unless mark-up in the input already gives them.
#ifndef KX_FRONTEND_TAGGING_FE_SPROP_H
#define KX_FRONTEND_TAGGING_FE_SPROP_H

#include "frontend/tagging/sprop.h"
#include "platform/pipemod.h"
#include "streams/streamopener.h"
#include "streams/synthstream.h"

constexpr TAMR_U32 KX_SPROP_CHECK = 501;

struct ISProp {
  IPipelineModule base;
};

struct SPropClass {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
};

struct SPropObject {
  RsrcRecord *rsrc;
  KX_HRESOURCE hRsrc;
  KX_HSAFE hClass;
  const ISynthStream *ss;
  SynStrmOpener opener;
  KX_HSAFE inText, inMarkers, outText, outMarkers;
  SpropInput input;
  SpropDcme dcme;
  SpropNe ne;
  SpropStrSet markerStrings;  // owned copies of the piece's marker strings
  SpropStr classLabel;        // class opened by S_CLASS mark-up, across pieces
  SpropStrSet neRefLabels;    // one reference entity tag per word
  TAMR_U32 bDontInsertNeMarkers;
  // Work sets of one piece (kept for their buffers).
  SpropStrSet neTags;
  SpropStr predicted;
};

TAMR_ERROR tts_kx_fe_sprop_GetInterface(TAMR_U32 version, const void **table);
TAMR_ERROR tts_kx_fe_sprop_ClassOpen(KX_HRESOURCE hRsrc, KX_HSAFE *phClass);
TAMR_ERROR tts_kx_fe_sprop_ClassClose(KX_HSAFE hClass);
TAMR_ERROR tts_kx_fe_sprop_ObjOpen(KX_HSAFE hClass, KX_HRESOURCE hRsrc, KX_HSAFE *phObj);
TAMR_ERROR tts_kx_fe_sprop_ObjClose(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_sprop_ObjReopen(KX_HSAFE hObj);
TAMR_ERROR tts_kx_fe_sprop_ProcessStart(KX_HSAFE hObj, KX_HSAFE hSet);
TAMR_ERROR tts_kx_fe_sprop_Process(KX_HSAFE hObj, KX_HSAFE hDb, TAMR_U32 *result);
TAMR_ERROR tts_kx_fe_sprop_ProcessEnd(KX_HSAFE hObj);

#endif
