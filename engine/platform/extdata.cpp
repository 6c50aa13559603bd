// Preprocessing data loader.
#include "platform/extdata.h"

#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"

// Keeps a registry of chunk handlers and feeds them the chunks of a RIFF form reached through the
// resource broker. A registry is opened on a resource handle and filled with entries; a load then
// composes a broker string from the base name and language code, walks the form and passes each
// chunk with a matching entry to that entry's pfLoad along with its userData. Freeing hands the
// userData to pfFree and empties the registry. Entries must be registered before a load, since
// chunks without one are passed over.
const ModInfo modPP = {"PP_EXTDATA", "5.0", KX_MOD_PP_EXTDATA};

namespace {

TAMR_ERROR hlp_Code(TAMR_U16 moduleId, TAMR_U32 cause) { return tts_kx_err_Make(moduleId, 1, cause); }

// Loads one broker string: probes it, then walks its first-level chunks.
TAMR_ERROR hlp_LoadOne(KxExtData *x, const char *formType, const char *chunkId, const char *brokerString) {
  // The probe is closed at once; it lets a string that cannot be opened return its code before a
  // reader is created.
  RsrcRecord *r = x->rsrc;
  KxBrkData *probe = nullptr;
  TAMR_ERROR e = tts_kx_brk_DataOpenEx(r->pBroker, brokerString, 1, &probe);
  if (e != 0) return e;
  tts_kx_brk_DataClose(r->pBroker, probe);

  char form[8] = {0};
  tts_kx_auxil_strlcpy(form, formType ? formType : "", sizeof form);
  zmitriff_reader *reader = nullptr;
  e = tts_kx_zmitriff_reader_ObjOpen(x->hRsrc, KX_RIFF_SOURCE_BROKER, brokerString, form, 0x00020306, &reader);
  if (e != 0) return e;
  for (;;) {
    // One byte more than the four-character id, so that it stays terminated for the log call.
    char id[5] = {0};
    TAMR_U32 size = 0;
    const void *data = nullptr;
    // The header alone: a chunk that no entry loads is never mapped.
    e = tts_kx_zmitriff_reader_OpenChunk(reader, id, &size, nullptr);
    if (e != 0) break;
    const KxExtDataEntry *entry = nullptr;
    // The first entry registered for an id wins; later ones with the same id are not called by a
    // load.
    for (TAMR_U16 i = 0; i < x->count; ++i) {
      if (x->entries[i].chunkId && tts_kx_cstdlib_strncmp(x->entries[i].chunkId, id, 4) == 0) {
        entry = &x->entries[i];
        break;
      }
    }
    // A null chunkId means no filter, so every chunk with an entry qualifies.
    bool wanted = entry != nullptr && (chunkId == nullptr || tts_kx_cstdlib_strncmp(chunkId, id, 4) == 0);
    if (wanted && entry->pfLoad != nullptr) {
      // A loader gets the chunk's data mapped (none for an empty chunk).
      if (size != 0) e = tts_kx_zmitriff_reader_GetChunkData(reader, size, &data);
      if (e != 0) break;
      e = entry->pfLoad(entry->userData, reader, size, data);
      // Returns directly rather than breaking out: a loader's own "not found" must reach the
      // caller, and the mapping after the loop would turn it into success.
      if (e != 0) {
        tts_kx_log_OutPublic(r->pLog, &modPP, 1800, "%s%s", "loading_type", id);
        tts_kx_zmitriff_reader_CloseChunk(reader);
        tts_kx_zmitriff_reader_ObjClose(reader);
        return e;
      }
    }
    e = tts_kx_zmitriff_reader_CloseChunk(reader);
    if (e != 0) break;
  }
  // Not found is the normal end of the form.
  if ((e & 0x1fff) == KX_ERR_NOT_FOUND) e = 0;
  TAMR_ERROR c = tts_kx_zmitriff_reader_ObjClose(reader);
  // An error from the walk takes precedence over one from closing the reader.
  return e != 0 ? e : c;
}

}  // namespace

// The output is cleared first, so it is null after a failure. moduleId serves only to stamp the
// error codes made for this registry.
TAMR_ERROR tts_kx_extdata_ObjOpen(KX_HRESOURCE hRsrc, KxExtData **registry, TAMR_U16 moduleId) {
  if (registry) *registry = nullptr;
  RsrcRecord *r = nullptr;
  if (registry == nullptr || tts_kx_InitRsrcFunction(hRsrc, &r) != 0) return hlp_Code(moduleId, KX_ERR_INVALID_ARG);
  auto *x = tts_kx_heap_New<KxExtData>(r->pHeap);
  if (x == nullptr) return hlp_Code(moduleId, KX_ERR_NO_MEMORY);
  x->hRsrc = hRsrc;
  x->rsrc = r;
  x->moduleId = moduleId;
  *registry = x;
  return 0;
}

TAMR_ERROR tts_kx_extdata_ObjClose(KxExtData *x) {
  if (x == nullptr) return KX_EXTDATA_ERR_INVALID_ARG;
  TAMR_ERROR e = tts_kx_extdata_FreeData(x);
  // Still set only if FreeData stopped at a failing pfFree. The registry is released even then, so
  // x must not be used again whatever code comes back.
  tts_kx_heap_Free(x->rsrc->pHeap, x->entries);
  tts_kx_heap_Free(x->rsrc->pHeap, x);
  return e;
}

TAMR_ERROR tts_kx_extdata_RegisterData(KxExtData *x, const KxExtDataEntry *entries, TAMR_U16 count) {
  if (x == nullptr || (entries == nullptr && count != 0)) return KX_EXTDATA_ERR_INVALID_ARG;
  // Added in 32 bits so that the limit check sees the true sum: 65535 + 1 gives 65536 and is
  // refused instead of wrapping to 0.
  TAMR_U32 total = (TAMR_U32)x->count + count;
  if (total > 0xffff) return hlp_Code(x->moduleId, KX_ERR_OUT_OF_RANGE);
  // The extra byte keeps the request above zero when the total is 0. The result goes into a
  // separate variable, so a failure does not overwrite x->entries.
  void *grown = tts_kx_heap_Realloc(x->rsrc->pHeap, x->entries, total * sizeof(KxExtDataEntry) + 1);
  if (grown == nullptr) return hlp_Code(x->moduleId, KX_ERR_NO_MEMORY);
  x->entries = static_cast<KxExtDataEntry *>(grown);
  for (TAMR_U16 i = 0; i < count; ++i) x->entries[x->count + i] = entries[i];
  x->count = (TAMR_U16)total;
  return 0;
}

// Gives the index of the last registered entry, for instance 2 after three, so call it before
// anything else is registered. The 0 stored on failure is also a valid index; check the code.
TAMR_ERROR tts_kx_extdata_GetIndex(KxExtData *x, TAMR_U16 *index) {
  if (index == nullptr) return KX_EXTDATA_ERR_INVALID_ARG;
  *index = 0;
  if (x == nullptr || x->count == 0) return KX_EXTDATA_ERR_INVALID_ARG;
  *index = (TAMR_U16)(x->count - 1);
  return 0;
}

TAMR_ERROR tts_kx_extdata_UnregisterModule(KxExtData *x, TAMR_U16 index) {
  if (x == nullptr || index >= x->count) return KX_EXTDATA_ERR_INVALID_ARG;
  // The slot stays in place, so the indices of other entries remain valid. FreeData skips an entry
  // without userData, which leaves the release of that data to the caller.
  x->entries[index].userData = nullptr;
  return 0;
}

TAMR_ERROR tts_kx_extdata_LoadSpecificData(KxExtData *x, const char *formType, const char *chunkId,
                                           const char *baseName) {
  if (x == nullptr || baseName == nullptr) return KX_EXTDATA_ERR_INVALID_ARG;
  RsrcRecord *r = x->rsrc;
  const char *lang = nullptr;
  TAMR_ERROR e = r->pParamc ? tts_kx_paramc_ParamGetStr(r->pParamc, "langcode", &lang) : KX_EXTDATA_ERR_INVALID_ARG;
  if (e != 0) return e;
  char code[4] = {0};
  // Normalises the code to at most three lower-case characters. "ENU" becomes "enu" and is written
  // back to the parameter below because it differs.
  for (int i = 0; i < 3 && lang[i]; ++i) code[i] = (char)tts_kx_cstdlib_tolower((unsigned char)lang[i]);
  if (tts_kx_cstdlib_strcmp(code, lang) != 0) {
    e = tts_kx_paramc_ParamSetStr(r->pParamc, "langcode", code);
    if (e != 0) return e;
  }
  char name[128], bs[128];
  tts_kx_auxil_strlcpy(name, baseName, sizeof name);
  tts_kx_auxil_strlcat(name, "/", sizeof name);
  tts_kx_auxil_strlcat(name, code, sizeof name);
  tts_kx_brokeraux_ComposeBrokerString(r, name, KX_BRKAUX_EXTRA_CONFIG, 1, code, nullptr, nullptr, bs, sizeof bs);
  // The language-specific name is tried first, such as "base/enu" for "base". Any failure,
  // including one from a loader, leads to the second try with the plain base name, whose code is
  // then the result.
  e = hlp_LoadOne(x, formType, chunkId, bs);
  if (e == 0) return 0;
  tts_kx_brokeraux_ComposeBrokerString(r, baseName, KX_BRKAUX_EXTRA_CONFIG, 1, code, nullptr, nullptr, bs, sizeof bs);
  return hlp_LoadOne(x, formType, chunkId, bs);
}

TAMR_ERROR tts_kx_extdata_LoadData(KxExtData *x, const char *formType, const char *baseName) {
  return tts_kx_extdata_LoadSpecificData(x, formType, nullptr, baseName);
}

// Entries lacking userData or pfFree are skipped. The first failing pfFree ends the pass with the
// array and count still in place. After success the registrations are gone too, so entries must be
// registered again before another load.
TAMR_ERROR tts_kx_extdata_FreeData(KxExtData *x) {
  if (x == nullptr) return KX_EXTDATA_ERR_INVALID_ARG;
  for (TAMR_U16 i = 0; i < x->count; ++i) {
    if (x->entries[i].userData == nullptr || x->entries[i].pfFree == nullptr) continue;
    TAMR_ERROR e = x->entries[i].pfFree(x->entries[i].userData);
    if (e != 0) return e;
  }
  tts_kx_heap_Free(x->rsrc->pHeap, x->entries);
  x->entries = nullptr;
  x->count = 0;
  return 0;
}
