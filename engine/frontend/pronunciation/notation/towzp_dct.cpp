// Longest-match dictionaries of the phonetic-text rewriter: one named
// sub-dictionary of the dictionary-lookup service "FE_DCTLKP", searched for
// the longest key that begins a text.
#include "frontend/dictionaries/dctlkp.h"
#include "frontend/pronunciation/notation/towzp.h"
#include "frontend/pronunciation/notation/towzp_local.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"

namespace {

constexpr const char *kService = "FE_DCTLKP";

}  // namespace

// Allocated zeroed on the engine heap. The name is a heap copy of
// `capacity` bytes; the service reference is taken at open and dropped at
// close.
struct dct {
  RsrcRecord *rsrc;
  char *name;
  size_t capacity;
  const IFeDctLkp *lookup;
  KX_HSAFE hLookup;
};

namespace {

char *hlp_Copy(KxHeap *heap, const char *text, size_t *capacity) {
  const size_t n = tts_kx_cstdlib_strlen(text) + 1;
  auto *copy = static_cast<char *>(tts_kx_heap_Alloc(heap, n));
  if (copy == nullptr) return nullptr;
  tts_kx_cstdlib_memcpy(copy, text, n);
  *capacity = n;
  return copy;
}

// One pass over the prefixes of `text` (n bytes at most), longest first,
// in the dictionary that `selector` chooses. A failing lookup ends the pass
// (a dictionary the service does not hold, for instance); one that ran
// out of memory is reported, so that no text is taken for unmatched for
// want of memory.
TAMR_U32 hlp_Pass(dct *d, const char *text, TAMR_U32 n, TAMR_U16 selector, const char **value, TAMR_ERROR *failure) {
  char key[KX_DCT_MAX_KEY + 1];
  for (TAMR_U32 k = n; k >= 1; --k) {
    tts_kx_cstdlib_memcpy(key, text, k);
    key[k] = 0;
    char **results = nullptr;
    TAMR_U16 count = selector;
    uint8_t separator = 0;
    const TAMR_ERROR e = d->lookup->LookupUtf(d->hLookup, d->name, key, &results, &count, &separator);
    if (e != 0) {
      if (tts_kx_err_Cause(e) == KX_ERR_NO_MEMORY) *failure = KX_TOWZP_ERR_NO_MEMORY;
      return 0;
    }
    if (count == 0 || results == nullptr || results[0] == nullptr) continue;
    char *first = results[0];
    if (separator != 0) {
      char *cut = tts_kx_cstdlib_strchr(first, separator);
      if (cut != nullptr) *cut = 0;
    }
    *value = first;
    return k;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_dct_ObjOpen(const char *name, KX_HRESOURCE hRsrc, dct **dictionary) {
  if (dictionary != nullptr) *dictionary = nullptr;
  RsrcRecord *r = nullptr;
  if (name == nullptr || dictionary == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0 || r->pHeap == nullptr ||
      r->pObjc == nullptr)
    return KX_TOWZP_ERR_INVALID_ARG;
  auto *d = tts_kx_heap_New<dct>(r->pHeap);
  if (d == nullptr) return KX_TOWZP_ERR_NO_MEMORY;
  d->rsrc = r;
  d->name = hlp_Copy(r->pHeap, name, &d->capacity);
  if (d->name == nullptr) {
    tts_kx_heap_Free(r->pHeap, d);
    return KX_TOWZP_ERR_NO_MEMORY;
  }
  KxObjcEntry *entry = nullptr;
  TAMR_ERROR e = tts_kx_objc_GetObject(r->pObjc, kService, &entry);
  bool held = e == 0;
  if (e == 0 && (entry == nullptr || entry->object.pInterface == nullptr)) e = KX_TOWZP_ERR_INVALID_ARG;
  // A pipeline without dictionary service has no dictionary of any name.
  if (e != 0 && tts_kx_err_Cause(e) == KX_ERR_NOT_FOUND) e = KX_TOWZP_ERR_NO_DICTIONARY;
  if (e == 0) {
    d->lookup = static_cast<const IFeDctLkp *>(entry->object.pInterface);
    d->hLookup = entry->object.hObject;
    TAMR_S32 exists = 0;
    if (d->lookup->QueryDictExists == nullptr || d->lookup->LookupUtf == nullptr)
      e = KX_TOWZP_ERR_NO_DICTIONARY;
    else
      e = d->lookup->QueryDictExists(d->hLookup, d->name, &exists);
    if (e == 0 && exists == 0) e = KX_TOWZP_ERR_NO_DICTIONARY;
  }
  if (e != 0) {
    if (held) tts_kx_objc_ReleaseObject(r->pObjc, kService);
    tts_kx_heap_Free(r->pHeap, d->name);
    tts_kx_heap_Free(r->pHeap, d);
    return e;
  }
  *dictionary = d;
  return 0;
}

TAMR_ERROR tts_kx_dct_ObjReopen(dct *dictionary, const char *name) {
  if (dictionary == nullptr || name == nullptr) return KX_TOWZP_ERR_INVALID_ARG;
  const size_t n = tts_kx_cstdlib_strlen(name) + 1;
  if (n > dictionary->capacity) {
    void *grown = tts_kx_heap_Realloc(dictionary->rsrc->pHeap, dictionary->name, n);
    if (grown == nullptr) return KX_TOWZP_ERR_NO_MEMORY;
    dictionary->name = static_cast<char *>(grown);
    dictionary->capacity = n;
  }
  tts_kx_cstdlib_memcpy(dictionary->name, name, n);
  return 0;
}

TAMR_ERROR tts_kx_dct_ObjClose(dct *dictionary) {
  if (dictionary == nullptr) return KX_TOWZP_ERR_INVALID_ARG;
  RsrcRecord *r = dictionary->rsrc;
  const TAMR_ERROR e = tts_kx_objc_ReleaseObject(r->pObjc, kService);
  tts_kx_heap_Free(r->pHeap, dictionary->name);
  tts_kx_heap_Free(r->pHeap, dictionary);
  return e;
}

TAMR_U32 towzp_loc_FindLongestMatch(dct *dictionary, const char *text, const char **value, TAMR_ERROR *failure) {
  *failure = 0;
  if (value != nullptr) *value = nullptr;
  if (dictionary == nullptr || text == nullptr || value == nullptr) return 0;
  TAMR_U32 n = 0;
  while (n < KX_DCT_MAX_KEY && text[n] != 0) ++n;
  if (n == 0) return 0;
  const TAMR_U32 found = hlp_Pass(dictionary, text, n, 1, value, failure);
  if (found != 0 || *failure != 0) return found;
  const char *mode = nullptr;
  if (tts_kx_paramc_ParamGetStr(dictionary->rsrc->pParamc, "clcpppipelinemode", &mode) != 0) return 0;
  return hlp_Pass(dictionary, text, n, 0, value, failure);
}

TAMR_U32 tts_kx_dct_FindLongestMatch(dct *dictionary, const char *text, const char **value) {
  TAMR_ERROR failure = 0;
  return towzp_loc_FindLongestMatch(dictionary, text, value, &failure);
}
