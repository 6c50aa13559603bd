// Helpers shared by the decision-tree sources: allocating object-model
// records and undoing a failed construction.
#ifndef KX_FRONTEND_PRONUNCIATION_DT_LOCAL_H
#define KX_FRONTEND_PRONUNCIATION_DT_LOCAL_H

#include "frontend/pronunciation/decisiontrees/dtree.h"

// Allocates a zeroed record of T from `alloc` into *out (null on failure).
template <typename T>
int dt_loc_New(OOCAllocator *alloc, T **out) {
  int code = KX_OOC_OK;
  *out = tts_kx_OOC_AllocInstance<T>(alloc, &code);
  return *out != nullptr ? KX_OOC_OK : (code != KX_OOC_OK ? code : KX_OOC_RESOURCE);
}

// After a failed constructor: runs the class destructor on what was built
// (the record was zeroed, so every pointer it did not set is null), frees
// the record and clears *out. Returns `code`.
template <typename T>
int dt_loc_Undo(OOCAllocator *alloc, T **out, int code) {
  tts_kx_OOC_PlacementDeleteObject(alloc, *out);
  *out = nullptr;
  return code;
}

// The object-model code of an allocation that came back null.
inline int dt_loc_AllocCode(int code) { return code != KX_OOC_OK ? code : KX_OOC_RESOURCE; }

#endif
