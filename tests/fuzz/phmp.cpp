// Fuzz target of PHMP phoneme-map files: the input is the voice's map file
// (and, from its second half, the IPA file) of a phoneme-map service opened
// over a test broker; when the open succeeds every operation is asked
// about a few symbols and texts, before and after a reopen, and the close
// must give back every block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/pronunciation/notation/phonmap.h"
#include "platform/paramc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Query(const IPhonmap *t, KX_HSAFE h) {
  static const char *const symbols[] = {"a", "a:", "t&S", "_", "#", "Y"};
  static const char *const languages[] = {nullptr, "", "enu", "deu"};
  for (TAMR_S32 selector = -1; selector <= 4; ++selector) {
    for (const char *language : languages) {
      for (const char *s : symbols) {
        const char *out = nullptr;
        t->pfWzPToWzTtsSymEx(h, selector, s, &out, language);
        if (out != nullptr) Check(std::strlen(out) < 0x10000);
        t->pfGetWzPSampleEx(h, selector, s, &out, language);
        if (selector <= 0) t->pfWzTtsToWzPSym(h, selector, s, &out, nullptr);
      }
      char text[512];
      TAMR_U16 size = 0;
      if (t->pfGetWzPAlphabetInfoEx(h, selector, "alphabet", &size, text, language) == 0 && size <= sizeof text) {
        Check(t->pfGetWzPAlphabetInfoEx(h, selector, "alphabet", &size, text, language) == 0);
        Check(std::strlen(text) + 1 == size);
      }
      size = sizeof text;
      t->pfGetWzPAlphabetInfoEx(h, selector, "version", &size, text, language);
      char out[64];
      for (TAMR_U16 n : {(TAMR_U16)1, (TAMR_U16)7, (TAMR_U16)sizeof out}) {
        if (t->pfWzPToWzTtsSequenceWithCheckEx(h, selector, "a t&S[100 (50,120)] a:[-10] Y[(1,2)] _", n, out,
                                               language) <= 1)
          Check(std::strlen(out) < n);
      }
      char filter[] = "a b t&S[10] _ \x12 Y  ";
      t->pfWzPToWzPSequenceEx(h, selector, filter, language);
    }
  }
  TAMR_U16 count = 0, size = 0;
  char names[16];
  t->pfGetLanguagesInVoiceMaps(h, &count, &size, nullptr);
  size = sizeof names;
  if (t->pfGetLanguagesInVoiceMaps(h, &count, &size, names) == 0) Check(std::strlen(names) + 1 == size);
  static const TAMR_U16 ipa[] = {'t', 0x283, 'a', ' ', 0x259, 0};
  static const TAMR_U16 wzp[] = {'a', 0};
  TAMR_U16 wide[32];
  const TAMR_U16 *sym = nullptr;
  for (TAMR_U16 n : {(TAMR_U16)1, (TAMR_U16)4, (TAMR_U16)32}) {
    t->pfIpaToWzPSequence(h, ipa, n, wide, nullptr, nullptr);
    t->pfSapi5ToWzPSequence(h, ipa, n, wide);
  }
  t->pfWzPToIpaSym(h, wzp, &sym);
  t->pfWzPToSapi5Sym(h, wzp, &sym);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  // Everything anew for each input: the data class's read cache would
  // otherwise keep serving the first contents of a name.
  kxtest::TestHeap heap;
  {
    kxtest::TestDataStreams files;
    std::string bytes(size != 0 ? reinterpret_cast<const char *>(data) : "", size);
    files.Add("phonmap/enu/anna", bytes);
    // The second half also serves as the IPA file.
    files.Add("phonmap_ipa/enu", bytes.substr(size / 2));
    kxtest::TestBroker broker(heap, files, false);
    RsrcRecord *r = broker.Record();
    Check(broker.rc() == 0 && tts_kx_paramc_ObjOpen(nullptr, broker.Handle(), &r->pParamc) == 0 &&
          tts_kx_paramc_ParamSetStr(r->pParamc, "langcode", "enu") == 0 &&
          tts_kx_paramc_ParamSetStr(r->pParamc, "voice", "anna") == 0);
    const void *table = nullptr;
    Check(tts_kx_phonmap_GetInterface(2, &table) == 0);
    const auto *t = static_cast<const IPhonmap *>(table);
    KX_HSAFE h{};
    if (t->pfObjOpen(KX_HSAFE{}, broker.Handle(), &h) == 0) {
      Query(t, h);
      t->pfObjReopen(h);
      Query(t, h);
      t->pfObjClose(h);
    } else {
      Check(h.pHandleData == nullptr);
    }
    Check(tts_kx_paramc_ObjClose(r->pParamc) == 0);
    r->pParamc = nullptr;
    Check(files.OpenStreams() == 0);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
