// Fuzz target: loading of arbitrary "HMGR" homograph model files. A model
// set that loads chooses the readings of a short sentence (every method
// step, the write-back included) and is released again; every allocation
// must come back.
#include <cstdint>
#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/tagging/hmgr.h"
#include "test_heap.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

kxtest::FeWord Reading(TAMR_U16 from, TAMR_U16 to, const char *phon, int priority) {
  kxtest::FeWord w;
  w.type = WORD_DCT;
  w.from = from;
  w.to = to;
  w.phon = phon;
  w.pos = "n";
  w.priority = priority;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::vector<uint8_t> file(data, data + size);
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 24);
  {
    kxtest::FrontEndEnv env(heap, 3);
    env.files.Add("stathmogrph_enu_cjk", file.data(), file.size());
    Check(env.OpenStandard("stathmogrph_4e2d\t\xE4\xB8\xAD\nstathmogrph_0000\tx\n", {{"fecfg", "cjk"}}) == 0);
    HmgrSentenceData d{};
    d.owner = env.Record();
    if (tts_kx_stat_hmogrph_ModelInit(env.Handle(), env.Record(), env.Dct(), env.DctHandle(), &d.model) == 0) {
      // 要中心 A中: two readings each for 中 and for the special word.
      const std::string text = "\xE8\xA6\x81\xE4\xB8\xAD\xE5\xBF\x83 A\xE4\xB8\xAD";
      if (env.NewSentence(text) == 0 &&
          env.AddWords({Reading(0, 3, "yao4", 1), Reading(3, 6, "zhong1", 1), Reading(3, 6, "zhong4", 2),
                        Reading(6, 9, "xin1", 1), Reading(10, 14, "ei1.zhong1", 1), Reading(10, 14, "ei1.zhong4", 2)}) ==
              0 &&
          tts_kx_stat_hmogrph_getSentenceData(env.Ld(), env.Db(), &d) == 0) {
        if (tts_kx_stat_hmogrph_disambiguatePhons(&d) == 0) {
          for (TAMR_U16 i = 0; i < d.wordCount; ++i) Check(d.words[i].chosen < d.words[i].readingCount);
          tts_kx_stat_hmogrph_updateLingdb(env.Ld(), env.Db(), &d);
        }
      }
      tts_kx_stat_hmogrph_freeSentenceData(&d);
    }
    Check(tts_kx_stat_hmogrph_ModelDeinit(env.Record(), &d.model) == 0);
    Check(d.model.homographs == nullptr);
  }
  Check(heap.LiveBlocks() == 0);
  return 0;
}
