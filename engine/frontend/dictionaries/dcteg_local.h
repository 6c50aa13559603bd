// The user-dictionary engine's object and the helpers its source files
// share (dcteg.cpp: object, loads and the list operations; dcteg_lookup.cpp:
// lookups and multi-word lengths).
#ifndef KX_FRONTEND_DICTIONARIES_DCTEG_LOCAL_H
#define KX_FRONTEND_DICTIONARIES_DCTEG_LOCAL_H

#include <stdarg.h>

#include "frontend/dictionaries/dcteg.h"
#include "platform/binblock.h"
#include "platform/inet.h"
#include "platform/ooc.h"
#include "platform/rsrc.h"

// The environment of the dictionary objects: the allocator they are made
// from and the stream over a record's data that they read.
struct EDCTObj {
  KX_HRESOURCE hRsrc;
  OOCAllocator allocator;
  BinBlockStreamCallbacks stream;
  BinBlockStreamParams status;  // zero
};

struct DctegObject {
  KX_HRESOURCE hRsrc;
  RsrcRecord *rsrc;
  const IInetspi *inet;  // of the registered "INET", one reference held
  KX_HSAFE hInet;
  bool haveInet;
  DctList list;
  EDCTObj *env;  // from the first load on
  KxDctegExternalFn external;
  uint64_t externalData;
  TAMR_U32 buildMultiWordIndex;
};


KxHeap *dcteg_loc_Heap(const DctegObject *o);
void dcteg_loc_Public(const DctegObject *o, TAMR_U32 id, const char *format, ...);
// A plain log text at level 3.
void dcteg_loc_Text(const DctegObject *o, const char *format, ...);
bool dcteg_loc_IsForm(const char *type);

#endif
