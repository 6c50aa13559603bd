// Fuzz target of the RIFF-family chunk reader and the string map reader:
// opens the input as a memory form (unchecked and version-checked), walks
// the whole tree with every string read, search scope, seek and detach, and
// opens a string map at every chunk. Every pointer handed out must lie in
// the input.
#include "platform/riffreader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/heap.h"
#include "platform/rsrc.h"
#include "platform/strmap.h"

namespace {

void *FuzzMalloc(void *, size_t n) { return std::malloc(n); }
void *FuzzCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *FuzzRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void FuzzFree(void *, void *p) { std::free(p); }
// The four functions ignore their first argument, so the heap built on this table can carry a null
// context.
const KxHeapTable heapTable = {FuzzMalloc, FuzzCalloc, FuzzRealloc, FuzzFree, nullptr, nullptr, nullptr};

// Bounds of the current input, one past the last byte for g_end. They are set before a reader is
// opened, since Inside measures every pointer against them.
const uint8_t *g_begin;
const uint8_t *g_end;

// A pointer into the input with `n` bytes behind it, or abort.
void Inside(const void *p, uint64_t n) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  // The range tests come first, so the subtraction cannot go negative and wrap in the cast.
  // Comparing n with the bytes left also avoids forming b + n, which could overflow. With 12 input
  // bytes and b at offset 8, n = 4 passes and n = 5 aborts; b == g_end passes only for n = 0, as
  // for an empty chunk at the very end.
  if (b < g_begin || b > g_end || (uint64_t)(g_end - b) < n) std::abort();
}

void Strings(zmitriff_reader *r, const void *data, TAMR_U32 size) {
  // The start, an odd offset, the middle and the exact end. For an empty chunk these are 0, 1, 0
  // and 0, so offset 1 then lies past the data.
  for (TAMR_U32 offset : {0u, 1u, size / 2, size}) {
    char text[64];
    TAMR_U16 wide[32];
    // The length goes in by pointer and may come back changed, so it is set again before each
    // call. It counts bytes for text but 16-bit units for wide.
    TAMR_U32 len = sizeof text;
    tts_kx_zmitriff_reader_ReadStringZ(r, data, size, offset, text, &len);
    len = sizeof text;
    tts_kx_zmitriff_reader_ReadStringW(r, data, size, offset, text, &len);
    len = 32;
    tts_kx_zmitriff_reader_ReadWStringZ(r, data, size, offset, wide, &len);
    len = 32;
    tts_kx_zmitriff_reader_ReadWStringW(r, data, size, offset, wide, &len);
    len = 0;
    tts_kx_zmitriff_reader_ReadStringZ(r, data, size, offset, nullptr, &len);
    char cc[5];
    tts_kx_zmitriff_reader_ReadFourCC(r, data, size, offset, cc);
  }
}

void Map(KX_HRESOURCE h, zmitriff_reader *r) {
  stringmap_reader *m = nullptr;
  if (tts_kx_stringmap_reader_ObjOpen(h, "fuzz", r, &m) != 0) return;
  static const char *const texts[] = {"a", "ab", "abc", "\xff", "zz"};
  static const TAMR_U16 wtexts[][4] = {{'a', 0}, {'a', 'b', 0}, {0xffff, 0}};
  for (const char *t : texts) {
    const char *out = nullptr;
    TAMR_U16 len = 0;
    // The pointer is checked only on success, and for one byte: even an empty string has its
    // terminator there. The wide calls below ask for two bytes, one unit.
    if (tts_kx_stringmap_reader_Map(m, t, &out) == 0) Inside(out, 1);
    if (tts_kx_stringmap_reader_ReverseMap(m, t, &out) == 0) Inside(out, 1);
    if (tts_kx_stringmap_reader_MapToken(m, t, &len, &out) == 0) Inside(out, 1);
    if (tts_kx_stringmap_reader_ReverseMapToken(m, t, &len, &out) == 0) Inside(out, 1);
  }
  for (const TAMR_U16 *t : wtexts) {
    const TAMR_U16 *out = nullptr;
    TAMR_U16 len = 0;
    if (tts_kx_stringmap_reader_WMap(m, t, &out) == 0) Inside(out, 2);
    if (tts_kx_stringmap_reader_WReverseMap(m, t, &out) == 0) Inside(out, 2);
    if (tts_kx_stringmap_reader_WMapToken(m, t, &len, &out) == 0) Inside(out, 2);
    if (tts_kx_stringmap_reader_WReverseMapToken(m, t, &len, &out) == 0) Inside(out, 2);
  }
  TAMR_U32 size = 0;
  const void *raw = nullptr;
  if (tts_kx_stringmap_reader_MapGetRawData(m, &size, &raw) == 0) Inside(raw, size);
  tts_kx_stringmap_reader_ObjClose(m);
}

// Children of the innermost chunk, depth-first, a bounded number of steps.
void Walk(KX_HRESOURCE h, zmitriff_reader *r, int depth, int &budget) {
  char id[5];
  TAMR_U32 size = 0;
  const void *data = nullptr;
  // The budget is shared by reference across all depths, so it bounds the attempts for the whole
  // tree, not per level.
  while (budget-- > 0 && tts_kx_zmitriff_reader_OpenChunk(r, id, &size, &data) == 0) {
    Inside(data, size);
    Strings(r, data, size);
    // Remembered before the descent, because walking the children moves the reader; Map can move
    // it too, hence the second seek before the detach.
    const TAMR_U32 start = tts_kx_zmitriff_reader_GetPosition(r);
    if (depth < 6) Walk(h, r, depth + 1, budget);
    if (tts_kx_zmitriff_reader_Seek(r, (TAMR_S32)start, KX_RIFF_SEEK_SET) == 0) {
      Map(h, r);
      tts_kx_zmitriff_reader_Seek(r, (TAMR_S32)start, KX_RIFF_SEEK_SET);
      zmitriff_chunkdata *d = nullptr;
      const void *p = nullptr;
      if (tts_kx_zmitriff_reader_DetachChunkData(r, &d, &p) == 0) {
        // The detach reports no size, so only the pointer's position can be checked.
        Inside(p, 0);
        tts_kx_zmitriff_reader_ReleaseChunkData(d);
      }
      if (tts_kx_zmitriff_reader_GetChunkData(r, 4, &p) == 0) Inside(p, 4);
    }
    if (tts_kx_zmitriff_reader_GetChunkDepth(r) <= 1) break;  // the form left by a search
    if (tts_kx_zmitriff_reader_CloseChunk(r) != 0) break;
  }
}

void Run(KX_HRESOURCE h, const uint8_t *data, size_t size, TAMR_U32 version) {
  char type[5] = "";
  zmitriff_reader *r = nullptr;
  if (tts_kx_zmitriff_reader_ObjOpenEx(h, KX_RIFF_SOURCE_MEMORY, "fuzz", data, (TAMR_U32)size, type, version,
                                       &r) != 0)
    return;
  int budget = 200;
  Walk(h, r, 0, budget);
  static const char *const ids[] = {"LIST", "VERS", "STMC", "DATA"};
  for (TAMR_U16 scope = 0; scope <= 4; ++scope) {
    for (const char *id : ids) {
      TAMR_U32 n = 0;
      const void *p = nullptr;
      if (tts_kx_zmitriff_reader_FindChunk(r, id, scope, &n, &p) == 0) Inside(p, n);
    }
  }
  tts_kx_zmitriff_reader_ObjClose(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The upper limit keeps the cast to TAMR_U32 in Run from cutting the size short.
  if (size == 0 || size > 0xffffffffu) return 0;
  g_begin = data;
  g_end = data + size;
  KxHeap heap = {&heapTable, nullptr};
  KX_HRESOURCE h{};
  if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &h) != 0) return 0;
  Run(h, data, size, 0);
  Run(h, data, size, 0x00020306);
  tts_kx_rsrc_Close(h);
  return 0;
}
