// Fuzz target of CLMP settings buffers: the input is loaded into a
// cross-language converter as it stands, then transcriptions are converted
// from the languages the buffer names and cleaned against its inventories;
// outputs must stay terminated inside their sizes, and closing the
// converter must give back every block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/pronunciation/crosslanguage/clm.h"
#include "test_heap.h"
#include "test_rsrc.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Convert(const ICLM *t, KX_HSAFE h, const std::string &language, const char *text) {
  const TAMR_U32 length = (TAMR_U32)std::strlen(text) + 1;
  for (TAMR_U32 size : {0u, length, 4 * length}) {
    std::vector<char> out(size + 1, '\x7f');
    if (size != 0) out[0] = 0;
    const TAMR_ERROR e = t->pfConvertTranscription(h, language.c_str(), text, length, out.data(), size);
    Check(out[size] == '\x7f');
    if (size != 0) Check(std::memchr(out.data(), 0, size) != nullptr);
    (void)e;
  }
  std::string copy(text);
  t->pfRemoveInvalidPhonemes(h, language.c_str(), copy.data(), (TAMR_U32)copy.size() + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  kxtest::TestHeap heap;
  {
    kxtest::TestResource resource(heap);
    Check(resource.Open() == 0 && resource.OpenLog() == 0);
    const void *table = nullptr;
    Check(tts_kx_CLM_GetInterface(1, &table) == 0);
    const auto *t = static_cast<const ICLM *>(table);
    KX_HSAFE h{};
    Check(t->pfObjOpen(KX_HSAFE{}, resource.Handle(), &h) == 0);
    // An exact copy, so that a read past the input is an address error.
    std::vector<char> settings(data, data + size);
    t->pfLoadSettings(h, settings.empty() ? nullptr : settings.data(), (TAMR_U32)settings.size());
    std::vector<std::string> languages = {"GED", "ANY", "enu"};
    if (size >= 17) languages.push_back(std::string(settings.data() + 14, 3));
    if (size >= 22) languages.push_back(std::string(settings.data() + 19, 3));
    for (const std::string &language : languages) {
      Convert(t, h, language, "b a: t&S[100 (10,90)] x \x12 ' ? @ x");
      Convert(t, h, language, "a");
    }
    t->pfUnloadSettings(h);
    Check(t->pfObjClose(h) == 0);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
