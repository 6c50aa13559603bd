// Fuzz target of unit-selection voice files: the input is read as a "USEL"
// memory form; a voice that loads is read through every view later code
// uses (blocks, unit rows, context distances, every tree at every position
// of a short sentence). Every pointer the record keeps into the file must
// lie in the input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "backend/unitselection/uselvoice.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

namespace {

// The first argument is ignored: these four pass straight to the C allocator, where a sanitizer
// can see every block.
void *FuzzMalloc(void *, size_t n) { return std::malloc(n); }
void *FuzzCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *FuzzRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void FuzzFree(void *, void *p) { std::free(p); }
const KxHeapTable heapTable = {FuzzMalloc, FuzzCalloc, FuzzRealloc, FuzzFree, nullptr, nullptr, nullptr};

// Bounds of the current input, set anew on each run before the voice is opened; Inside relies on
// them.
const uint8_t *g_begin;
const uint8_t *g_end;

// Compares n with the bytes left instead of forming b + n, which could overflow for a huge n. With
// 100 input bytes and p at offset 90, n = 10 passes and 11 aborts. A null pointer is accepted only
// with a length of 0.
void Inside(const void *p, uint64_t n) {
  if (p == nullptr && n == 0) return;
  const uint8_t *b = static_cast<const uint8_t *>(p);
  if (b < g_begin || b > g_end || (uint64_t)(g_end - b) < n) std::abort();
}

// Volatile, so that reads whose values go nowhere else are still carried out.
volatile uint32_t g_sink;

void Trees(const UselVoice *v, const UselCartSet &set) {
  // "#", every phone of the alphabet, "#".
  std::vector<uint8_t> phones{'#'};
  // Stops once phones holds 12 entries, the leading "#" included, so at most 11 come from the
  // alphabet and the sentence has at most 13 positions.
  for (const char *p = v->Alphabet; *p != 0 && phones.size() < 12; ++p) phones.push_back((uint8_t)*p);
  phones.push_back('#');
  // Each layer has one byte per position, set to 1; only layer 2 carries the phones. The layers
  // must be complete before their data pointers are collected, as the view only borrows them.
  std::vector<std::vector<uint8_t>> layers(USEL_FEATURE_COUNT, std::vector<uint8_t>(phones.size(), 1));
  layers[2] = phones;
  std::vector<const void *> pointers;
  for (auto &l : layers) pointers.push_back(l.data());
  const UselFeatureLayers view{v, (TAMR_U32)phones.size(), pointers.data(), nullptr, (TAMR_U32)pointers.size()};
  for (TAMR_U32 t = 0; t < set.u32TreeCount; ++t) {
    Inside(set.pTrees[t].pNodes, (uint64_t)set.pTrees[t].u32NodeCount * 6);
    for (TAMR_U32 i = 0; i < phones.size(); ++i) {
      uint8_t value = 0, spread = 0;
      // A lookup that reports an error is passed over; only successful results are read.
      if (v->pfCartLookup(&set, t, 1, &view, i, &value, &spread) == 0) g_sink = g_sink + (value + spread);
    }
  }
}

void Read(const UselVoice *v) {
  const UselVoicePart &part = v->Part;
  Inside(part.pCnt0, (uint64_t)part.u32BlockCount * 2);
  Inside(part.pTab0, (uint64_t)part.u32Tab0Count * 4);
  // One factor is widened to 64 bits before multiplying. In 32 bits, 65536 rows of 65536 bytes
  // would wrap to 0 and the range check would prove nothing.
  Inside(part.pUnit, (uint64_t)part.u32UnitRecordSize * part.u32UnitCount);
  Inside(part.pSymb, (uint64_t)part.u32SymbRowSize * part.u32UnitCount);
  Inside(part.pSylc, (uint64_t)part.u32SylcRowSize * part.u32UnitCount);
  Inside(part.pXtnu, (uint64_t)part.u32XtnuCount * 4);
  // This table is optional, and Inside would abort on a null pointer with a non-zero length, hence
  // the test first.
  if (part.pPreu != nullptr) Inside(part.pPreu, (uint64_t)part.u32UnitCount * 4);
  for (TAMR_U32 b = 0; b < part.u32BlockCount; ++b) {
    TAMR_U32 first = 0, count = 0;
    if (!tts_kx_uselect_GetBlock(&part, b, &first, &count)) continue;
    for (TAMR_U32 u = first; u < first + count; ++u) {
      const uint8_t *rec = tts_kx_uselect_UnitRecord(&part, u);
      if (rec == nullptr) std::abort();  // checked at load
      g_sink = g_sink + (rec[part.u32UnitRecordSize - 1]);
      const uint8_t *f = tts_kx_uselect_UnitFeatures(&part, u);
      for (TAMR_U32 i = 0; f != nullptr && i < v->u32PreselCount; ++i) g_sink = g_sink + (f[v->PreselFeats[i].u8Column]);
    }
  }
  for (const UselTriCache &t : part.aTri) {
    for (TAMR_U32 k = 0; k < t.u32KeyCount; ++k) {
      const TAMR_U32 from = tts_kx_uselect_U32(t.pOfct, k);
      // A key's entries end where the next key's begin, and the last key's at the table's end.
      // With offsets 0, 3, 3 and 5 entries, key 0 has entries 0 to 2, key 1 none, and key 2
      // entries 3 and 4.
      const TAMR_U32 to = k + 1 < t.u32KeyCount ? tts_kx_uselect_U32(t.pOfct, k + 1) : t.u32TablCount;
      for (TAMR_U32 i = from; i < to; ++i)
        if (tts_kx_uselect_UnitRecord(&part, tts_kx_uselect_U32(t.pTabl, i)) == nullptr) std::abort();
    }
  }
  for (TAMR_U32 s = 0; s < v->u32CtxCount; ++s) {
    for (const auto &half : v->pCtx[s].m) {
      for (const UselCtxMatrix &m : half) {
        // Samples 37 pairs per matrix, from (0, 255) to (252, 3), rather than all 65536. A pair
        // without a distance is skipped.
        for (TAMR_U32 a = 0; a < 256; a += 7) {
          TAMR_U16 d = 0;
          if (tts_kx_uselect_ContextDistance(&m, (uint8_t)a, (uint8_t)(255 - a), &d)) g_sink = g_sink + (d);
        }
      }
    }
  }
  if (v->pTpmx != nullptr) Inside(v->pTpmx, (uint64_t)v->TagAlphabet.u32Count * 8);
  if (v->CodeBook128 != nullptr) Inside(v->CodeBook128, (uint64_t)v->u32CodeBookTables * 128 * 128 * 2);
  if (v->CodeBook256 != nullptr) Inside(v->CodeBook256, (uint64_t)v->u32CodeBookTables * 256 * 256 * 2);
  Inside(v->pStvi, (uint64_t)v->u32StviCount * 2);
  Inside(v->pStvaStdi, (uint64_t)v->u32StdiCount * 16);
  Inside(v->pStvaStss, (uint64_t)v->u32StssCount * 12);
  // The limit depends on the action type: types 1 and 4 index the preselection features, the
  // others the transition features. A target equal to its count is already out of range.
  for (const UselGcRule *r = v->pRules; r != nullptr; r = r->pNext)
    for (const UselGcrAction *a = r->pActions; a != nullptr; a = a->pNext)
      if ((a->u8Type == 1 || a->u8Type == 4) ? a->u8Target >= v->u32PreselCount : a->u8Target >= v->u32TransCount)
        std::abort();  // targets index per-feature weights
  Trees(v, v->PitchTrees);
  Trees(v, v->DurationTrees);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The upper limit keeps the later cast of size to 32 bits from cutting it short.
  if (size == 0 || size > 0xffffffffu) return 0;
  g_begin = data;
  g_end = data + size;
  KxHeap heap = {&heapTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  UselVoice *voice = nullptr;
  // A refused voice is a normal outcome. A loaded one keeps pointers into data, so it is read and
  // closed while the input is still there, and before the resource handle is closed.
  if (tts_kx_uselect_VoiceOpenMemory(h, nullptr, data, (TAMR_U32)size, "fuzz", &voice) == 0) {
    Read(voice);
    tts_kx_uselect_VoiceClose(&heap, voice);
  }
  tts_kx_rsrc_Close(h);
  return 0;
}
