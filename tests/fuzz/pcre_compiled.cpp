// Fuzz target of the check of stored compiled patterns: any bytes, at an
// aligned address, are accepted or refused without reading past them; an
// accepted block answers the library's information calls and matches texts
// through the glue from a copy that ends at a page that cannot be read (the
// library is not built for the sanitizers), without faulting.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_heap.h"
#include "platform/heap.h"
#include "platform/pcreglue.h"
#include "platform/rsrc.h"
#include "test_guarded.h"

namespace {

// One handle for the whole run.
KX_HPCRE Handle() {
  static KxHeap heap{&kxfuzz::kCountingTable, nullptr};
  static KX_HPCRE handle = [] {
    KX_HRESOURCE rsrc{};
    KX_HPCRE h{};
    if (tts_kx_rsrc_Open(&heap, nullptr, nullptr, nullptr, &rsrc) != 0 || tts_kx_tamrek_pcre_ObjOpen(rsrc, &h) != 0 ||
        tts_kx_tamrek_pcre_Init(h, 30, 50) != 0)
      __builtin_trap();
    return h;
  }();
  return handle;
}

const char *const kSubjects[] = {"", "abc", "  rate=50\\", "\xc3\xa9\xc3\xa9kK\xce\xa3x", "aaaaaaaaaaaaaaaaaaaaaab"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // An exact-size heap copy (operator new aligns it for the header), so
  // that a read past the bytes by the check is caught.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size + (size == 0)]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  TAMR_U32 patternSize = 0;
  if (tts_kx_tamrek_pcre_CheckCompiled(bytes.get(), size, &patternSize) == 0) {
    if (patternSize > size) __builtin_trap();
    const pcre *code = reinterpret_cast<const pcre *>(bytes.get());
    int count = 0;
    tts_kx_tamrek_pcre_fullinfo(code, nullptr, PCRE_INFO_CAPTURECOUNT, &count);
    tts_kx_tamrek_pcre_fullinfo(code, nullptr, PCRE_INFO_NAMECOUNT, &count);
    static kxtest::GuardedBytes guarded(1 << 17);
    if (patternSize <= guarded.Capacity()) {
      const pcre *placed = reinterpret_cast<const pcre *>(guarded.Place(bytes.get(), patternSize));
      for (const char *s : kSubjects) {
        int ov[30];
        tts_kx_tamrek_pcre_exec(Handle(), placed, nullptr, s, (int)std::strlen(s), 0, 0, ov, 30);
      }
    }
  }
  return 0;
}
