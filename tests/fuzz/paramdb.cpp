// Fuzz target of the parameter database's binary buffer loader: loads the
// input into known and into unknown ids, and checks that what load-all
// built writes a buffer that loads back to the same values.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/paramdb.h"

namespace {

void *FuzzMalloc(void *, size_t n) { return std::malloc(n); }
void *FuzzCalloc(void *, size_t c, size_t n) { return std::calloc(c, n); }
void *FuzzRealloc(void *, void *p, size_t n) { return std::realloc(p, n); }
void FuzzFree(void *, void *p) { std::free(p); }
// Members are filled by position, so the order must stay malloc, calloc, realloc, free; each
// wrapper ignores its context argument, hence the nullptr context below.
const OOCAllocatorFunctions fuzzFunctions = {FuzzMalloc, FuzzCalloc, FuzzRealloc, FuzzFree};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The loaders take a 32-bit length; a larger size would be cut by the casts below.
  if (size > 0xffffffffu) return 0;
  OOCAllocator alloc;
  tts_kx_OOCAllocator_Con(&alloc, &fuzzFunctions, nullptr);

  ParamDB known;
  tts_kx_ParamDB_Con(&known, &alloc);
  // Its address goes into the database, so it must outlive the Des call on `known`.
  TAMR_U32 outside = 0;
  tts_kx_ParamDB_AddPublicParam(&known, 0x3AD83A01, 0, tts_kx_ParameterCheck_Boolean);
  tts_kx_ParamDB_AddPrivateParamRef(&known, 1, 5, tts_kx_ParameterCheck_PositiveShort, &outside);
  tts_kx_ParamDB_AddPublicReadOnlyParam(&known, 2, 7);
  // The result is ignored because arbitrary bytes may be refused.
  tts_kx_ParamDB_LoadBinaryBuffer(&known, data, (TAMR_U32)size);
  tts_kx_ParamDB_Des(&known);

  ParamDB all;
  tts_kx_ParamDB_Con(&all, &alloc);
  if (tts_kx_ParamDB_LoadAllParamsFromBinaryBuffer(&all, data, (TAMR_U32)size) == 0) {
    void *buffer = nullptr;
    TAMR_U32 bytes = 0;
    if (tts_kx_ParamDB_FetchBinaryBuffer(&all, &buffer, &bytes) == 0 && buffer != nullptr) {
      ParamDB again;
      tts_kx_ParamDB_Con(&again, &alloc);
      // Refusing the raw input is fine, but a buffer the database wrote itself has to load.
      if (tts_kx_ParamDB_LoadAllParamsFromBinaryBuffer(&again, buffer, bytes) != 0) std::abort();
      void *second = nullptr;
      TAMR_U32 secondBytes = 0;
      if (tts_kx_ParamDB_FetchBinaryBuffer(&again, &second, &secondBytes) != 0) std::abort();
      // Sizes are compared first, so memcmp gets one length valid for both buffers: 12 against 16
      // bytes aborts before it.
      if (secondBytes != bytes || std::memcmp(second, buffer, bytes) != 0) std::abort();
      tts_kx_ParamDB_ReturnBinaryBuffer(&again, second);
      tts_kx_ParamDB_Des(&again);
    }
    // Also reached when the fetch fails, which is why `buffer` starts as nullptr.
    tts_kx_ParamDB_ReturnBinaryBuffer(&all, buffer);
  }
  tts_kx_ParamDB_Des(&all);
  return 0;
}
