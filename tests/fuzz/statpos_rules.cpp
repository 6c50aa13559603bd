// Fuzz target: the statistical POS and compound rule file readers. The
// input is the whole file, read as a "PANP" file and as an "SCMP" file;
// a file that loads is unloaded again and every allocation must come back.
// Seeds are written by the rule-file builder.
#include <cstdint>
#include <string>

#include "fe_env.h"
#include "frontend/tagging/statcomp.h"
#include "frontend/tagging/statpos.h"
#include "test_heap.h"

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 22);
  {
    kxtest::FrontEndEnv env(heap, 3);
    env.files.Add("enu/statpos", data, size);
    Check(env.OpenStandard() == 0);
    StatPosRules rules{};
    Check(tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &rules.pcre) == 0);
    tts_kx_statpos_rules_load(env.Handle(), env.Record(), &rules);
    Check(tts_kx_statpos_rules_unload(&rules) == 0);
    tts_kx_tamrek_pcre_ObjClose(rules.pcre);
    env.files.Add("enu/statcomp", data, size);
    StatCompRules comp{};
    Check(tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &comp.pcre) == 0);
    tts_kx_statcomp_rules_load(env.Handle(), env.Record(), &comp, env.DctHandle(), env.Dct());
    Check(tts_kx_statcomp_rules_unload(&comp) == 0);
    tts_kx_tamrek_pcre_ObjClose(comp.pcre);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
