// Fuzz target: the statistical POS, compound and PandP rule file readers.
// The input is the whole file, read as a statistical POS "PANP" file, as an
// "SCMP" file and as a PandP "PANP" file; a file that loads is unloaded
// again and every allocation must come back. Seeds are written by the
// rule-file builders.
#include <cstdint>
#include <string>

#include "fe_env.h"
#include "frontend/prosody/pandp_rules.h"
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
    env.files.Add("pandp/enu/anna", data, size);
    PandPRules pandp{};
    Check(tts_kx_tamrek_pcre_ObjOpen(env.Handle(), &pandp.hPcre) == 0);
    Check(tts_kx_tamrek_pcre_Init(pandp.hPcre, 30, 50) == 0);
    tts_kx_readPandPRules(env.Handle(), env.Record(), &pandp);
    Check(tts_kx_freePandPRules(&pandp) == 0);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
