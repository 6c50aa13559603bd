// The punctuation and spacing component: object, configuration read from
// "fecfg" (version check, fast path, escape domains, statistical
// punctuation models and their orthography map) and the interface table.
#include "frontend/normalisation/fe_puncsptn.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

namespace {

// The order matters: ObjOpen takes LINGDB from slot 0, FE_DEPES from slot 1 and FE_DCTLKP from
// slot 2, and hlp_ReleaseShared counts down the same list.
constexpr const char *kShared[] = {"LINGDB", "FE_DEPES", "FE_DCTLKP"};

// Releases the first `held` names in reverse order of acquisition. With held 2 it releases
// FE_DEPES and then LINGDB, so ObjOpen can pass the index of the interface it failed to get.
void hlp_ReleaseShared(RsrcRecord *r, TAMR_U32 held) {
  while (held > 0) tts_kx_objc_ReleaseObject(r->pObjc, kShared[--held]);
}

// Clearing all three fields, not just the pointer, leaves a buffer that tts_kx_puncsptn_Reserve
// can grow again from nothing.
void hlp_FreeBuffer(KxHeap *heap, PuncsptnBuffer *b) {
  tts_kx_heap_Free(heap, b->data);
  *b = PuncsptnBuffer{};
}

// The trees go before the array that holds them. Pointers and counts are reset as well, because
// ObjReopen fills the same object again.
void hlp_FreeModels(FePuncsptn *c) {
  KxHeap *heap = c->rsrc->pHeap;
  for (TAMR_U16 i = 0; i < c->modelCount; ++i) tts_kx_statpunc_freeIGTree(c->rsrc, &c->models[i]);
  tts_kx_heap_Free(heap, c->models);
  c->models = nullptr;
  c->modelCount = 0;
  tts_kx_heap_Free(heap, c->orthMap);
  c->orthMap = nullptr;
  c->orthCount = 0;
}

// Needs all three shared objects to be held, since it releases every one. The record and the heap
// are read from the object first, because the object itself is freed last.
void hlp_FreeObject(FePuncsptn *c) {
  RsrcRecord *r = c->rsrc;
  KxHeap *heap = r->pHeap;
  PuncsptnBuffer *buffers[] = {&c->sentence, &c->l1, &c->l2, &c->marker, &c->o1,
                                &c->o2,       &c->om, &c->original, &c->region, &c->form};
  for (PuncsptnBuffer *b : buffers) hlp_FreeBuffer(heap, b);
  tts_kx_heap_Free(heap, c->escDomains);
  hlp_FreeModels(c);
  hlp_ReleaseShared(r, 3);
  tts_kx_heap_Free(heap, c);
}

TAMR_ERROR hlp_ConfigNoMemory(const FePuncsptn *c) {
  tts_kx_log_OutPublic(c->rsrc->pLog, &tts_kx_modInfoStatpunc, KX_PUNCSPTN_MSG_CONFIG_NO_MEMORY, nullptr);
  return KX_PUNCSPTN_ERR_NO_MEMORY;
}

// The values of a "fecfg" key (count 0 when it has none).
TAMR_ERROR hlp_Lookup(const FePuncsptn *c, const char *key, char ***values, TAMR_U16 *count, uint8_t *separator) {
  *values = nullptr;
  *count = 0;  // the main dictionary, every value
  *separator = 0;
  const TAMR_ERROR e = c->dct->LookupUtf(c->hDct, "fecfg", key, values, count, separator);
  // Callers test only the count, so an error or a null list must also read as no values.
  if (e != 0 || *values == nullptr) *count = 0;
  return e;
}

// Length of a value up to its end or the lookup's separator.
TAMR_U32 hlp_ValueLength(const char *v, uint8_t separator) {
  // A separator of 0 means that only the terminating NUL ends the value.
  TAMR_U32 n = 0;
  while (v[n] != 0 && (separator == 0 || (uint8_t)v[n] != separator)) ++n;
  return n;
}

// The i-th '|'-closed part of v (length n): start and length; false when
// fewer parts are closed.
bool hlp_Part(const char *v, TAMR_U32 n, TAMR_U32 index, TAMR_U32 *start, TAMR_U32 *length) {
  // In "a|bc|" part 0 is start 0, length 1 and part 1 is start 2, length 2. In "a|bc" the second
  // part is not closed, so asking for it returns false.
  TAMR_U32 from = 0;
  for (TAMR_U32 at = 0, part = 0; at < n; ++at) {
    if (v[at] != '|') continue;
    if (part == index) {
      *start = from;
      *length = at - from;
      return true;
    }
    ++part;
    from = at + 1;
  }
  return false;
}

void hlp_CopyPart(char *dst, TAMR_U32 size, const char *src, TAMR_U32 length) {
  // Text that does not fit is cut to size - 1 bytes, which leaves room for the NUL.
  if (length >= size) length = size - 1;
  tts_kx_cstdlib_memcpy(dst, src, length);
  dst[length] = 0;
}

// Realignment is switched on only when the check reports 1 in both outputs. The flag is cleared
// first, so a failed check leaves it off.
TAMR_ERROR hlp_ReadVersion(FePuncsptn *c) {
  TAMR_S32 older = 0, found = 0;
  c->realignTags = 0;
  const TAMR_ERROR e = c->dct->CheckVersion(c->hDct, &older, &found);
  if (e != 0) return e;
  c->realignTags = (older == 1 && found == 1) ? 1 : 0;
  return 0;
}

// A missing parameter service, a failed lookup and a null name all count as "no" and are not
// errors.
bool hlp_FastConfiguration(const FePuncsptn *c) {
  const char *name = nullptr;
  if (c->rsrc->pParamc == nullptr || tts_kx_paramc_ParamGetStr(c->rsrc->pParamc, "fecfg", &name) != 0 ||
      name == nullptr)
    return false;
  return tts_kx_WZ_stricmp(name, "mpthree") == 0 || tts_kx_WZ_stricmp(name, "vadvde") == 0;
}

TAMR_ERROR hlp_ReadEscDomains(FePuncsptn *c) {
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = hlp_Lookup(c, "esctn", &values, &count, &separator);
  // A missing key is no error: e is 0 then, and opening goes on without a domain list.
  if (e != 0 || count == 0 || values[0] == nullptr) return e;
  const TAMR_U32 n = hlp_ValueLength(values[0], separator);
  char *copy = static_cast<char *>(tts_kx_heap_Alloc(c->rsrc->pHeap, n + 1));
  if (copy == nullptr) return hlp_ConfigNoMemory(c);
  tts_kx_cstdlib_memcpy(copy, values[0], n);
  copy[n] = 0;
  // The last byte is overwritten, not appended to, so "a|b;" becomes "a|b|" and its final entry is
  // closed like the others. An empty value stays an empty string.
  if (n > 0) copy[n - 1] = '|';
  c->escDomains = copy;
  return 0;
}

// Each value holds three closed parts: the first punctuation, the second punctuation and the name
// of the tree to load. Null values and values with fewer parts are skipped, so modelCount can end
// below the number of values.
TAMR_ERROR hlp_ReadModels(FePuncsptn *c) {
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  TAMR_ERROR e = hlp_Lookup(c, "statpunc", &values, &count, &separator);
  if (e != 0 || count == 0) return e;
  c->models = tts_kx_heap_New<StatpuncModel>(c->rsrc->pHeap, count);
  if (c->models == nullptr) return hlp_ConfigNoMemory(c);
  for (TAMR_U16 i = 0; i < count && e == 0; ++i) {
    const char *v = values[i];
    if (v == nullptr) continue;
    const TAMR_U32 n = hlp_ValueLength(v, separator);
    TAMR_U32 s[3] = {}, l[3] = {};
    if (!hlp_Part(v, n, 0, &s[0], &l[0]) || !hlp_Part(v, n, 1, &s[1], &l[1]) || !hlp_Part(v, n, 2, &s[2], &l[2]))
      continue;
    // Indexing by modelCount instead of i keeps the loaded models together at the front of the
    // array, without holes for skipped values.
    StatpuncModel *m = &c->models[c->modelCount];
    *m = StatpuncModel{};
    hlp_CopyPart(m->firstPunc, sizeof m->firstPunc, v + s[0], l[0]);
    hlp_CopyPart(m->secondPunc, sizeof m->secondPunc, v + s[1], l[1]);
    char name[128];
    hlp_CopyPart(name, sizeof name, v + s[2], l[2]);
    e = tts_kx_statpunc_readIGTree(c->hRsrc, c->rsrc, name, m);
    // Counted only after a successful read, so hlp_FreeModels hands just the loaded trees to
    // tts_kx_statpunc_freeIGTree.
    if (e == 0) ++c->modelCount;
  }
  return e;
}

// Works like hlp_ReadModels with two parts per value, a class and its text. The array has room for
// every value, while orthCount covers only the well-formed ones.
TAMR_ERROR hlp_ReadOrthMap(FePuncsptn *c) {
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = hlp_Lookup(c, "statpuncorthmap", &values, &count, &separator);
  if (e != 0 || count == 0) return e;
  c->orthMap = tts_kx_heap_New<StatpuncOrthEntry>(c->rsrc->pHeap, count);
  if (c->orthMap == nullptr) return hlp_ConfigNoMemory(c);
  for (TAMR_U16 i = 0; i < count; ++i) {
    const char *v = values[i];
    if (v == nullptr) continue;
    const TAMR_U32 n = hlp_ValueLength(v, separator);
    TAMR_U32 s[2] = {}, l[2] = {};
    if (!hlp_Part(v, n, 0, &s[0], &l[0]) || !hlp_Part(v, n, 1, &s[1], &l[1])) continue;
    StatpuncOrthEntry *m = &c->orthMap[c->orthCount++];
    hlp_CopyPart(m->cls, sizeof m->cls, v + s[0], l[0]);
    hlp_CopyPart(m->text, sizeof m->text, v + s[1], l[1]);
  }
  return 0;
}

TAMR_ERROR hlp_ReadFastTn(FePuncsptn *c) {
  char **values = nullptr;
  TAMR_U16 count = 0;
  uint8_t separator = 0;
  const TAMR_ERROR e = hlp_Lookup(c, "fasttn", &values, &count, &separator);
  if (e != 0) return e;
  // Any "fasttn" value turns the fast path off here; without one, the configuration name decides.
  c->fastPath = (count == 0 && hlp_FastConfiguration(c)) ? 1 : 0;
  return 0;
}

// The entries are positional and must follow the member order of IPipelineModule; slots this
// component does not fill are null.
constexpr IFePuncsptn kTable = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_puncsptn_ObjOpen,
    tts_kx_fe_puncsptn_ObjClose,
    tts_kx_fe_puncsptn_ObjReopen,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tts_kx_fe_puncsptn_ProcessStart,
    tts_kx_fe_puncsptn_Process,
    tts_kx_fe_puncsptn_ProcessEnd,
};

}  // namespace

// Every entry point that takes an object handle goes through this check, so a null handle or one
// with another check number ends as an invalid-handle error.
FePuncsptn *fe_puncsptn_loc_Object(KX_HSAFE h) {
  if (h.pHandleData == nullptr || tts_kx_safeh_HandleCheck(h, KX_PUNCSPTN_CHECK, 1) != 0) return nullptr;
  return static_cast<FePuncsptn *>(h.pHandleData);
}

bool tts_kx_puncsptn_Reserve(KxHeap *heap, PuncsptnBuffer *b, TAMR_U32 capacity) {
  // The capacity only grows, and a request that already fits leaves data and capacity alone.
  // Callers add their own slack, because exactly the requested size is allocated.
  if (capacity <= b->capacity) return true;
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(heap, b->data, capacity));
  if (grown == nullptr) return false;
  // A first allocation starts as an empty string; later ones keep the text they had.
  if (b->data == nullptr) grown[0] = 0;
  b->data = grown;
  b->capacity = capacity;
  return true;
}

// The caller's handle is null until everything has succeeded. Before the object exists, the
// interfaces obtained so far are released by hand; afterwards hlp_FreeObject undoes everything.
TAMR_ERROR tts_kx_fe_puncsptn_ObjOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *phObj) {
  if (phObj == nullptr) return KX_PUNCSPTN_ERR_INVALID_ARG;
  *phObj = tts_kx_safeh_GetNullHandle();
  RsrcRecord *r = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &r);
  if (e != 0) return e;
  if (r->pHeap == nullptr || r->pObjc == nullptr) return KX_PUNCSPTN_ERR_INVALID_ARG;
  const void *tables[3] = {};
  KX_HSAFE handles[3] = {};
  for (TAMR_U32 i = 0; i < 3; ++i) {
    e = tts_kx_objc_GetInterface(r->pObjc, kShared[i], KX_PUNCSPTN_ERR_INVALID_ARG, &tables[i], &handles[i]);
    if (e != 0) {
      // Interface i was not obtained, so exactly the i before it are given back.
      hlp_ReleaseShared(r, i);
      return e;
    }
  }
  FePuncsptn *c = tts_kx_heap_New<FePuncsptn>(r->pHeap);
  if (c == nullptr) {
    tts_kx_log_OutPublic(r->pLog, &tts_kx_modInfoStatpunc, KX_PUNCSPTN_MSG_NO_MEMORY, nullptr);
    hlp_ReleaseShared(r, 3);
    return KX_PUNCSPTN_ERR_NO_MEMORY;
  }
  c->rsrc = r;
  c->hRsrc = hRsrc;
  c->ld = static_cast<const iLingDB *>(tables[0]);
  c->depes = static_cast<const IFeDepes *>(tables[1]);
  c->hDepes = handles[1];
  c->dct = static_cast<const IFeDctLkp *>(tables[2]);
  c->hDct = handles[2];
  // Each step runs only if the ones before it succeeded, and the first error is the one returned.
  e = hlp_ReadVersion(c);
  if (e == 0) e = hlp_ReadFastTn(c);
  if (e == 0) e = hlp_ReadEscDomains(c);
  if (e == 0) e = hlp_ReadModels(c);
  if (e == 0) e = hlp_ReadOrthMap(c);
  if (e != 0) {
    hlp_FreeObject(c);
    return e;
  }
  *phObj = KX_HSAFE{c, KX_PUNCSPTN_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_fe_puncsptn_ObjClose(KX_HSAFE hObj) {
  FePuncsptn *c = fe_puncsptn_loc_Object(hObj);
  if (c == nullptr) return KX_PUNCSPTN_ERR_INVALID_HANDLE;
  hlp_FreeObject(c);
  return 0;
}

TAMR_ERROR tts_kx_fe_puncsptn_ObjReopen(KX_HSAFE hObj) {
  FePuncsptn *c = fe_puncsptn_loc_Object(hObj);
  if (c == nullptr) return KX_PUNCSPTN_ERR_INVALID_HANDLE;
  TAMR_ERROR e = hlp_ReadVersion(c);
  if (e != 0) return e;
  c->fastPath = hlp_FastConfiguration(c) ? 1 : 0;
  // The old models must go first: hlp_ReadModels and hlp_ReadOrthMap allocate new arrays and
  // append at the current counts, which therefore have to be 0.
  hlp_FreeModels(c);
  e = hlp_ReadModels(c);
  if (e == 0) e = hlp_ReadOrthMap(c);
  return e;
}

TAMR_ERROR tts_kx_fe_puncsptn_ProcessStart(KX_HSAFE hObj, KX_HSAFE) {
  return fe_puncsptn_loc_Object(hObj) == nullptr ? KX_PUNCSPTN_ERR_INVALID_HANDLE : 0;
}

TAMR_ERROR tts_kx_fe_puncsptn_ProcessEnd(KX_HSAFE hObj) {
  return fe_puncsptn_loc_Object(hObj) == nullptr ? KX_PUNCSPTN_ERR_INVALID_HANDLE : 0;
}

TAMR_ERROR tts_kx_fe_puncsptn_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, reinterpret_cast<const IFePuncsptn **>(table), &kTable,
                               KX_PUNCSPTN_ERR_INVALID_ARG, KX_PUNCSPTN_ERR_NOT_SUPPORTED);
}
