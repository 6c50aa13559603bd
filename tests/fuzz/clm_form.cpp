// Fuzz target of "clm" forms through the linguistic-database filler: the
// input is the conversion data as the filler's ObjOpen finds it (the RIFF
// form "CLMP" it searches for the voice's language, or in a nested front
// end the settings whole under the composed name). When the filler opens,
// one sentence with phonemes of another language is filled, so that the
// loaded settings are used; every allocation must come back.
//
// Input: byte 0 flags (bit 0: a nested front end with the data under
// "clm/enu" instead of "clm"; bit 1: "langcode" "ENUS"), then the data.
#include <cstdint>
#include <string>

#include "cycle_env.h"
#include "test_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t flags = data[0];
  const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  kxtest::TestHeap heap;
  {
    kxtest::CycleEnv env(heap, 3);
    if (flags & 1) env.pp.files.Add("clm/enu", bytes);
    Check(env.Open("", flags & 1 ? "" : bytes) == 0);
    if (flags & 1) Check(env.SetParam("clcpppipelinemode", "1") == 0);
    if (flags & 2) Check(env.SetParam("langcode", "ENUS") == 0);
    if (env.AddFiller() == 0) {
      Check(env.Start() == 0);
      Check(env.Feed("Hello a world", {kxtest::Sync(0), kxtest::Lang(0, "GED"), kxtest::Phon(0, "b a: t&s x"),
                                       kxtest::Lang(8, "ENU"), kxtest::Phon(8, "A b")}) == 0);
      TAMR_U32 result = 0;
      Check(env.Process(0, &result) == 0);
    }
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
