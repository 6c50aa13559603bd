// Fuzz target: the word parser's "PPWO" data as the word parser loads it.
// The input is the BRKD chunk's data, placed in a "PPWO" form as the data
// builder places it. A chunk the loader refuses, or a word-parser type this
// build does not have, must fail the open and leave nothing behind; a
// parser that opens is of type 0, holds a name no longer than the chunk
// announced, reopens over the same data, cuts a fixed portion into words
// and closes. Every allocation is returned.
#include <cstdint>
#include <cstring>
#include <string>

#include "frontend/lingdb/preprocessing/pp_wordpar.h"
#include "pp_env.h"
#include "test_heap.h"
#include "tools/riffwriter.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string Form(const uint8_t *data, size_t size) {
  kxtools::RiffWriter w("RIFF", "PPWO");
  w.Version("5.0.0");
  w.Begin("BRKD");
  w.Raw(data, size);
  w.End();
  return w.FinishString();
}

void Cut(wordpar *p) {
  Check(tts_kx_wordpar_ProcessStart(p) == 0);
  Check(kxtest::PpFillBlocks(p->container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK,
                             "Two words  and\xef\xbb\xbfmore", kxtest::PpParseMarkers("16384@0+21>0:21 7@4+0>4=15"),
                             nullptr) == 0);
  Check(tts_kx_wordpar_Process(p) == 0);
  const std::vector<kxtest::PpMarker> markers = kxtest::PpMarkerBlock(p->container, WORDPAR_MARKER_BLOCK,
                                                                      WORDPAR_POOL_BLOCK);
  int words = 0;
  for (const kxtest::PpMarker &m : markers) words += m.type == MARKER_WORD;
  Check(words == 4);
  Check(tts_kx_wordpar_ResetData(p) == 0);
  Check(tts_kx_wordpar_ProcessEnd(p) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  const std::string form = Form(data, size);
  {
    kxtest::TestHeap heap;
    {
      kxtest::PpEnv env(heap, 4);
      Check(env.OpenWithData("", "", form) == 0);
      wordpar *p = nullptr;
      if (tts_kx_wordpar_ObjOpen(env.Handle(), env.Ss(), &p, 0) == 0) {
        TAMR_U32 type = 99;
        Check(tts_kx_wordpar_GetWParserType(p, &type) == 0 && type == 0);
        Check(size >= 10);
        if (p->implName != nullptr) {
          uint32_t announced = 0;
          std::memcpy(&announced, data + 2, 4);
          Check(std::strlen(p->implName) <= announced);
        }
        Check(tts_kx_wordpar_ObjReopen(p) == 0);
        Cut(p);
        Check(tts_kx_wordpar_ObjClose(p) == 0);
      } else {
        Check(p == nullptr);
      }
      Check(env.Close() == 0);
    }
    Check(heap.LiveBlocks() == 0);
  }
  return 0;
}
