// The lookup objects of "synth_pmk_lkp": opening over a shared pitch-mark
// record, the periods of one unit through a mapped window of the file, and
// the record's strings.
#include "backend/waveform/decoders/pmk_lkp.h"

#include "backend/waveform/decoders/lkp_shared.h"
#include "backend/waveform/decoders/pmk_lkp_local.h"
#include "platform/brkcalls.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

// One user's view of a pitch-mark file: the parsed record may be shared with other lookups, while
// the data handle is its own.
struct KxPmkLookup {
  RsrcRecord *rsrc;
  KxObjc *registry;  // where the record came from; null: the object owns it
  // The key the record was opened under, kept because the release needs the same name.
  char szName[KX_PMK_NAME_SIZE];
  PmkRecord *record;
  KxBrkData *data;
};

namespace {

// Adapts the typed opener to the record kind's signature; r starts null so that *record is defined
// on failure.
TAMR_ERROR hlp_RecordOpen(KX_HRESOURCE hRsrc, const char *name, void **record) {
  PmkRecord *r = nullptr;
  TAMR_ERROR e = pmk_loc_RecordOpenBroker(hRsrc, name, &r);
  *record = r;
  return e;
}

void hlp_RecordClose(KxHeap *heap, void *record) { tts_kx_pmk_RecordClose(heap, static_cast<PmkRecord *>(record)); }

// RecordOpen compares entries with the address of this object, so every open must pass this same
// instance.
const KxLkpRecordKind kRecordKind = {KX_PMK_RECORD_CHECK, &hlp_RecordOpen, &hlp_RecordClose};

const IPmkLookup kPmkLookupInterface = {
    {nullptr, nullptr, nullptr, nullptr},
    &tts_kx_Pmk_Lookup_ObjOpen,
    &tts_kx_Pmk_Lookup_ObjClose,
};

}  // namespace

// Builds the lookup in steps: resource, object, record, then the data handle. *lookup is set only
// when all have succeeded; until then it stays null.
TAMR_ERROR tts_kx_Pmk_Lookup_ObjOpen(KX_HRESOURCE hRsrc, const RsrcRecord *classRsrc, const char *name,
                                     KxPmkLookup **lookup) {
  if (lookup == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *lookup = nullptr;
  if (name == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  // An overlong name is refused, not cut, because a shortened key could match another file's
  // record.
  if (tts_kx_cstdlib_strlen(name) >= KX_PMK_NAME_SIZE) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  auto *l = tts_kx_heap_New<KxPmkLookup>(rsrc->pHeap);
  if (l == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  l->rsrc = rsrc;
  tts_kx_auxil_strlcpy(l->szName, name, sizeof l->szName);
  // The class resource's registry is preferred, so lookups opened through different resources can
  // share a record. If neither has one, the registry is null and the lookup owns its record.
  KxObjc *registry = classRsrc != nullptr && classRsrc->pObjc != nullptr ? classRsrc->pObjc : rsrc->pObjc;
  void *record = nullptr;
  e = tts_kx_lkp_RecordOpen(hRsrc, registry, l->szName, &kRecordKind, &record);
  if (e == 0) {
    // Set only with the record. ObjClose, which also serves as the failure path, goes by record
    // and data being null to tell what was never acquired.
    l->registry = registry;
    l->record = static_cast<PmkRecord *>(record);
    e = tts_kx_brk_DataOpen(rsrc->pBroker, name, &l->data);
  }
  if (e != 0) {
    tts_kx_Pmk_Lookup_ObjClose(&l);
    return e;
  }
  *lookup = l;
  return 0;
}

// Also takes a partly built object from ObjOpen. Every step is attempted even after a failure, and
// the first error is returned; the holder is cleared in either case. A null or already cleared
// holder counts as success.
TAMR_ERROR tts_kx_Pmk_Lookup_ObjClose(KxPmkLookup **holder) {
  if (holder == nullptr || *holder == nullptr) return 0;
  KxPmkLookup *l = *holder;
  // Fetched first, since the object holding the resource pointer is itself freed from this heap.
  KxHeap *heap = l->rsrc->pHeap;
  TAMR_ERROR result = tts_kx_lkp_RecordRelease(heap, l->registry, l->szName, &kRecordKind, l->record);
  if (l->data != nullptr) {
    const TAMR_ERROR e = tts_kx_brk_DataClose(l->rsrc->pBroker, l->data);
    if (result == 0) result = e;
  }
  tts_kx_heap_Free(heap, l);
  *holder = nullptr;
  return result;
}

// Finds the unit's byte range in the record, maps just that range of the file and decodes it into
// info.
TAMR_ERROR tts_kx_Pmk_Lookup_UnitPeriInfo(KxPmkLookup *lookup, TAMR_U32 index, PeriInfo *info) {
  if (lookup == nullptr || info == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  // Cleared before anything can fail, so a bad index or failed mapping leaves an empty result.
  info->s16NomLen = info->s16BegCnt = info->s16NomCnt = info->s16EndCnt = 0;
  info->as16Pos[0] = 0;
  TAMR_U32 offset = 0, bytes = 0;
  TAMR_ERROR e = tts_kx_pmk_RecordUnitRange(lookup->record, index, &offset, &bytes);
  // A unit with no bytes is a success with zero counts and needs no mapping.
  if (e != 0 || bytes == 0) return e;
  const void *window = nullptr;
  e = tts_kx_brk_DataMap(lookup->rsrc->pBroker, lookup->data, offset, bytes, &window);
  if (e != 0) return e;
  e = tts_kx_pmk_DecodeRecord(lookup->record, static_cast<const uint8_t *>(window), bytes, info);
  // The window is unmapped even when decoding failed; the decoder's error is reported ahead of the
  // unmapping one.
  const TAMR_ERROR u = tts_kx_brk_DataUnmap(lookup->rsrc->pBroker, lookup->data, window);
  return e != 0 ? e : u;
}

// The string stays the record's, so it must not be used after the lookup is closed. A record
// without one gives not supported.
TAMR_ERROR tts_kx_Pmk_Lookup_Fingerprint(KxPmkLookup *lookup, const char **fingerprint) {
  if (fingerprint == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *fingerprint = nullptr;
  if (lookup == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *fingerprint = lookup->record->pszFingerprint;
  return *fingerprint == nullptr ? KX_SYNTH_ERR_NOT_SUPPORTED : 0;
}

// Unlike the fingerprint, a missing preamble is a success with a null pointer.
TAMR_ERROR tts_kx_Pmk_Lookup_Preamble(KxPmkLookup *lookup, const char **preamble) {
  if (preamble == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *preamble = nullptr;
  if (lookup == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *preamble = lookup->record->pszPreamble;
  return 0;
}

// Lends the record's own table and succeeds even when that pointer is null, so callers must test
// it.
TAMR_ERROR tts_kx_Pmk_Lookup_Deciles(KxPmkLookup *lookup, const TAMR_U16 **deciles) {
  if (deciles == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *deciles = nullptr;
  if (lookup == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  *deciles = lookup->record->pu16Deciles;
  return 0;
}

TAMR_ERROR tts_kx_pmk_lookup_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kPmkLookupInterface, KX_SYNTH_ERR_NULL_ARG, KX_SYNTH_ERR_NOT_SUPPORTED);
}
