// The polyphone unit lookup "synth_rhelp2_lkp".
#include "backend/waveform/decoders/rhelp2_lkp.h"

#include "backend/waveform/decoders/lkp_shared.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

// Opens a polyphone voice font and hands out single demi-units as 16-bit samples with context
// around them. Opening loads the font and its unit table, then builds the decoder from the font's
// coder data, and one object holds all of these until it is closed. A load looks the unit up,
// settles how much context to grant, decodes into a temporary buffer and copies the wanted part
// out. Segment and mapping state serves one load only, and hlp_EndRun clears it whether the
// decoding worked or not.
struct KxRhelp2Lookup {
  RsrcRecord *rsrc;
  char name[256];
  PolyCodecInfo info;
  PolyphoneLookup lookup;
  // Set once the font data is in. ObjClose unloads only then, also when a later step of opening
  // fails.
  bool loaded;
  PolyDecoder decoder;
  bool decoderBuilt;
  PolySegment segment;
};

namespace {

// Grants before a demi-unit: below 860 as asked, else up to all earlier
// audio of the chunk.
TAMR_S32 hlp_Before(TAMR_S32 asked, const PsiDemiUnit &u) {
  if (asked < 0) return 0;
  if (asked < (TAMR_S32)KX_PSI_UNIT_START) return asked;
  // Widened to 64 bits so that the sum cannot wrap. With sampleOffset 1000, asking for 1500 gives
  // 1500 and asking for 3000 gives 1860.
  const int64_t all = (int64_t)KX_PSI_UNIT_START + u.sampleOffset;
  return (TAMR_S32)(asked < all ? asked : all);
}

// Grants after it: below 440 as asked, else 440 and, unless it ends its
// chunk, up to 860 more of the demi-units that follow.
TAMR_S32 hlp_After(TAMR_S32 asked, const PsiDemiUnit &u) {
  if (asked < 0) return 0;
  if (asked < (TAMR_S32)KX_PSI_TRAIL) return asked;
  // For 1000 asked, a unit inside the chunk gets 1000 and the last one gets 440.
  const TAMR_S32 most = (TAMR_S32)KX_PSI_TRAIL + (u.lastInChunk != 0 ? 0 : (TAMR_S32)KX_PSI_UNIT_START);
  return asked < most ? asked : most;
}

// Everything that a decoding run leaves behind.
void hlp_EndRun(KxRhelp2Lookup *h) {
  tts_kx_chi_DecodePolyphone__DeinitPoly(&h->decoder);
  tts_kx_psi_DataMapSegment__DeinitPoly(&h->lookup);
  tts_kx_xi_Segment__DeinitPoly(&h->segment);
}

TAMR_ERROR hlp_Open(KX_HRESOURCE hRsrc, const char *name, const void *bytes, TAMR_U32 size, KxRhelp2Lookup **handle) {
  if (handle == nullptr) return KX_PSI_ERR_MISSING;
  *handle = nullptr;
  if (name == nullptr) return KX_PSI_ERR_MISSING;
  if (tts_kx_cstdlib_strlen(name) > 255) return KX_PSI_ERR_CAPACITY;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  auto *h = tts_kx_heap_New<KxRhelp2Lookup>(rsrc->pHeap);
  if (h == nullptr) return KX_PSI_ERR_NO_MEMORY;
  h->rsrc = rsrc;
  tts_kx_auxil_strlcpy(h->name, name, sizeof h->name);
  tts_kx_xi_CodecInfo__Default(&h->info);
  // Null bytes select the broker's data, which is why ObjOpenMemory turns them away before it gets
  // here.
  e = bytes != nullptr ? tts_kx_psi_VFDat__loadMemory(&h->lookup, hRsrc, bytes, size, name)
                       : tts_kx_psi_VFDat__loadData(&h->lookup, hRsrc, name);
  h->loaded = e == 0;
  if (e == 0) e = tts_kx_psi_Lookup__InitFromDatFiles(&h->lookup, 0);
  if (e == 0) {
    // Set before the call so that ObjClose also deletes a decoder whose creation failed.
    h->decoderBuilt = true;
    e = tts_kx_chi_DecodePolyphone__Create(&h->decoder, rsrc->pHeap, h->lookup.coder, h->lookup.coderBytes,
                                           &h->info);
  }
  if (e == 0) tts_kx_xi_Segment__Init_for_psola(&h->segment, &h->info);
  if (e != 0) {
    // Undoes what was reached, going by loaded and decoderBuilt. Its own result is dropped so that
    // the caller sees the first failure.
    tts_kx_Rhelp2_Lookup_ObjClose(&h);
    return e;
  }
  *handle = h;
  return 0;
}

constexpr IRhelp2Lookup kInterface = {
    {nullptr, nullptr, nullptr, nullptr},
    &tts_kx_Rhelp2_Lookup_ObjOpen,
    &tts_kx_Rhelp2_Lookup_ObjClose,
    &tts_kx_Rhelp2_LoadUnitData,
    &tts_kx_Rhelp2_Lookup_Deinit,
    &tts_kx_Rhelp2_Lookup_NrUnits,
    &tts_kx_Rhelp2_Lookup_Fingerprint,
};

}  // namespace

TAMR_ERROR tts_kx_Rhelp2_Lookup_ObjOpen(KX_HRESOURCE hRsrc, const char *name, KxRhelp2Lookup **handle) {
  return hlp_Open(hRsrc, name, nullptr, 0, handle);
}

TAMR_ERROR tts_kx_Rhelp2_Lookup_ObjOpenMemory(KX_HRESOURCE hRsrc, const void *bytes, TAMR_U32 size,
                                              const char *name, KxRhelp2Lookup **handle) {
  if (bytes == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    return KX_PSI_ERR_MISSING;
  }
  return hlp_Open(hRsrc, name, bytes, size, handle);
}

TAMR_ERROR tts_kx_Rhelp2_Lookup_ObjClose(KxRhelp2Lookup **handle) {
  if (handle == nullptr || *handle == nullptr) return 0;
  KxRhelp2Lookup *h = *handle;
  // The decoder was created over coder data of the lookup, so it goes before that data is
  // unloaded.
  if (h->decoderBuilt) tts_kx_chi_DecodePolyphone__Delete(&h->decoder);
  TAMR_ERROR e = h->loaded ? tts_kx_psi_VFDat__unloadData(&h->lookup) : 0;
  tts_kx_heap_Free(h->rsrc->pHeap, h);
  *handle = nullptr;
  return e;
}

// The caller's before and after change only on success, while count is 0 after a failure.
TAMR_ERROR tts_kx_Rhelp2_LoadUnitData(KxRhelp2Lookup *h, TAMR_U32 id, TAMR_S32 *before, TAMR_S32 *after,
                                      TAMR_U32 *count, TAMR_S16 *samples, TAMR_U32 capacity) {
  if (count != nullptr) *count = 0;
  if (h == nullptr || before == nullptr || after == nullptr || count == nullptr || (samples == nullptr && capacity > 0))
    return KX_PSI_ERR_MISSING;
  PsiDemiUnit u{};
  TAMR_ERROR e = tts_kx_psi_Lookup__getPreviousDemiID(&h->lookup, id, &u);
  if (e != 0) return e;
  const TAMR_S32 b = hlp_Before(*before, u), a = hlp_After(*after, u);
  const int64_t total = (int64_t)b + u.sampleCount + a;
  if (total > (int64_t)capacity) return KX_PSI_ERR_CAPACITY;
  // Decoding starts at the demi-unit's offset in the chunk (860 samples of
  // context before it), earlier by the leading context beyond 860.
  const int64_t extraLead = b > (TAMR_S32)KX_PSI_UNIT_START ? b - (TAMR_S32)KX_PSI_UNIT_START : 0;
  // With sampleOffset 1000 and 1500 granted before, extraLead is 640 and start is 360. The cap in
  // hlp_Before keeps start from going below 0.
  const int64_t start = (int64_t)u.sampleOffset - extraLead;
  // The full 860 and 440 are decoded even when less was granted. For sampleCount 2000 with 100
  // before and 50 after, n is 3300 and total is 2150.
  int64_t n = (int64_t)u.sampleCount + KX_PSI_UNIT_START + extraLead + KX_PSI_TRAIL;
  if (a > (TAMR_S32)KX_PSI_TRAIL) n += a - (TAMR_S32)KX_PSI_TRAIL;
  // Keeps start and n small enough for the narrowing casts below.
  if (n + 2160 + start > 0x7fffffff) return KX_PSI_ERR_FAILED;
  KxHeap *heap = h->rsrc->pHeap;
  auto *work = tts_kx_heap_New<TAMR_S16>(heap, (size_t)(n + 2160 + start));
  if (work == nullptr) return KX_PSI_ERR_NO_MEMORY;
  const uint8_t *coded = nullptr;
  e = tts_kx_psi_DataMapSegment__InitPoly(&h->lookup, u.dataOffset, u.codedBytes, &coded);
  if (e == 0) {
    const PolyUnit unit{(TAMR_S32)start, (TAMR_S32)n, (uint8_t)(KX_POLY_JOIN_PLOSIVE | KX_POLY_PLOSIVE_END),
                        (uint8_t)(u.lastInChunk != 0 ? KX_POLY_NO_CONT : 0)};
    e = tts_kx_xi_Segment__InitPoly_withDur(&h->segment, &unit, u.dataOffset, u.codedBytes, coded, nullptr);
  }
  if (e == 0) e = tts_kx_chi_DecodePolyphone__InitPoly(&h->decoder, &h->segment);
  if (e == 0) e = tts_kx_chi_DecodePolyphone__DeinitPoly(&h->decoder);  // fresh decoder memory
  TAMR_U32 got = (TAMR_U32)n;
  if (e == 0) e = tts_kx_chi_DecodePolyphone__SmpRequested(&h->decoder, &h->segment, &got, work);
  if (e == 0) {
    // Drops the part of the 860 lead that was not granted: with 100 before, copying starts at
    // sample 760. From 860 up, start has already moved and nothing is skipped.
    const TAMR_S32 skip = b < (TAMR_S32)KX_PSI_UNIT_START ? (TAMR_S32)KX_PSI_UNIT_START - b : 0;
    tts_kx_cstdlib_memcpy(samples, work + skip, (size_t)total * sizeof(TAMR_S16));
    *before = b;
    *after = a;
    *count = (TAMR_U32)total;
  }
  // Failures above arrive here too, so each path past the allocation frees the buffer and ends the
  // run.
  tts_kx_heap_Free(heap, work);
  hlp_EndRun(h);
  return e;
}

TAMR_ERROR tts_kx_Rhelp2_Lookup_Deinit(KxRhelp2Lookup *h) {
  if (h == nullptr) return KX_PSI_ERR_MISSING;
  hlp_EndRun(h);
  return 0;
}

TAMR_ERROR tts_kx_Rhelp2_Lookup_NrUnits(KxRhelp2Lookup *h, TAMR_U32 *count) {
  if (count != nullptr) *count = 0;
  if (h == nullptr || count == nullptr) return KX_PSI_ERR_MISSING;
  *count = h->lookup.entryCount;
  // Opening does not check the unit count, so a font without units shows up here.
  return *count == 0 ? KX_PSI_ERR_NOT_SUPPORTED : 0;
}

TAMR_ERROR tts_kx_Rhelp2_Lookup_Fingerprint(KxRhelp2Lookup *h, char *text, size_t size) {
  if (h == nullptr || text == nullptr) return KX_PSI_ERR_MISSING;
  // For the name "vf:abc" and 120 entries the text is "abc021".
  return tts_kx_lkp_NameFingerprint(h->name, h->lookup.entryCount, text, size) ? 0 : KX_PSI_ERR_NOT_SUPPORTED;
}

TAMR_ERROR tts_kx_rhelp2_lookup_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_pipemod_Answer(version, table, &kInterface, KX_PSI_ERR_MISSING, KX_PSI_ERR_NOT_SUPPORTED);
}
