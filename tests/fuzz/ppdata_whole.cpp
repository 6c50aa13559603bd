// Fuzz target of the preprocessing data files opened whole: the input
// stands in for one of the English parsers' files (text parser "PPTE",
// sentence parser "PPSE" or word parser "PPWO", the other two the demo
// language's), and the three parsers open over them as a pipeline opens
// them. A file that is refused fails its parser's open and leaves nothing
// behind; parsers that open take a fixed text to its end. Every allocation
// is returned.
//
// Input: byte 0 picks the file (its value modulo 3), the rest is the file.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/pipemod.h"
#include "demo_forms.h"
#include "pp_env.h"
#include "test_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

using kxfuzz::DemoForm;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 200000) return 0;
  static const std::string demo[3] = {DemoForm("lang/enu/ppte.txt"), DemoForm("lang/enu/ppse.txt"),
                                      DemoForm("lang/enu/ppwo.txt")};
  std::string files[3] = {demo[0], demo[1], demo[2]};
  files[data[0] % 3] = std::string(reinterpret_cast<const char *>(data) + 1, size - 1);
  {
    kxtest::TestHeap heap;
    {
      kxtest::PpEnv env(heap, 4);
      Check(env.OpenWithData(files[0], files[1], files[2]) == 0);
      Check(env.RegisterDictionary() == 0);
      const bool opened =
          env.AddTextParser() == 0 && env.AddSentenceParser() == 0 && env.AddWordParser() == 0;
      if (opened && env.Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}) == 0 &&
          env.Feed(
              "Dr. Smith paid $5.20 at 10:30 p.m. \x1b\\pause=200\\ Then, \"Hello!\" he said.\nNew line.") ==
              0 &&
          env.EndInput() == 0) {
        bool failed = false;
        for (int round = 0; round < 5000 && !failed && env.OutputEnded(0) != 1; ++round)
          for (size_t i = 0; i < env.Components() && !failed; ++i) {
            TAMR_U32 result = 0;
            failed = env.Process(i, &result) != 0;
            env.TakeBytes(0);
            env.TakeMarkerTs(1);
          }
      }
      env.Close();
    }
    Check(heap.LiveBlocks() == 0);
  }
  return 0;
}
