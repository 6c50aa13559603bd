// Fuzz target of the language-identification models and of the text they
// score: the shared data "lid" compiled from the input's dictionary source
// (its "lidcfg" lists, scripts, cost lists), loaded, then the input's text
// identified by script segments and over the whole span.
//
// Input: dictionary source text, a 0xFF byte, then the text to identify.
// A source that does not compile is skipped.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/wordparsers/lid.h"
#include "lid_env.h"
#include "test_heap.h"
#include "tools/dctcompile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t cut = input.find('\xff');
  if (cut == std::string::npos) return 0;
  std::string image, error;
  if (!kxtools::CompileDctSource(input.substr(0, cut), &image, &error)) return 0;
  const std::string text = input.substr(cut + 1);
  kxtest::TestHeap heap;
  {
    kxtest::LidEnv env(heap, 0);
    env.SetSources("", "");
    env.SetCommonImage(image);
    if (env.Open({{"mlset", "enu,ged"}}) != 0) std::abort();
    TAMR_U32 enabled = 0;
    if (env.OpenModels(&enabled) == 0 && enabled != 0) {
      env.o.u32UseCommonSet = 1;
      env.o.commonSettings.u32Fuzzy = 1;
      env.o.commonSettings.u32FuzzyThreshold = 100000;
      env.o.commonSettings.szFuzzyFallback[0] = 'e';
      env.o.u32MemoryBias = text.size() % 2;
      env.o.u32BiasValue = 1000;
      tts_kx_lid_Identify(&env.o, text.data(), static_cast<TAMR_U32>(text.size()));
      tts_kx_lid_IdentifyMonolingual(&env.o, text.data(), static_cast<TAMR_U32>(text.size()));
    }
  }
  if (heap.LiveBlocks() != 0) std::abort();
  return 0;
}
