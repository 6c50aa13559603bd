// Fuzz target: the prosodic-word rule file "PWDT". The input is read twice
// by the component "fe/fe_pw": as the whole rule file, and as the data of
// the "DSTR" chunk of an otherwise well-formed file. A file that opens is
// used on one sentence; every allocation must come back. Seeds are written
// by dstr_builder.
#include <cstdint>
#include <string>

#include "fe_env.h"
#include "frontend/prosody/fe_pw.h"
#include "test_heap.h"
#include "tools/riffwriter.h"

namespace {
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Use(const std::string &file) {
  kxtest::TestHeap heap;
  heap.LimitRequests(1u << 22);
  {
    kxtest::FrontEndEnv env(heap, 3);
    env.files.Add("prosodyword", file);
    Check(env.OpenStandard() == 0);
    KX_HSAFE h{};
    if (tts_kx_fe_pw_ObjOpen(KX_HSAFE{}, env.Handle(), &h) == 0) {
      kxtest::FeWord a, b;
      a.type = b.type = WORD_DCT;
      a.from = 0;
      a.to = 3;
      b.from = 4;
      b.to = 7;
      a.nlu = "POS:n";
      b.nlu = "POS:v";
      a.hasNlu = b.hasNlu = true;
      a.lng = b.lng = "mnc";
      Check(env.NewSentence("\xE4\xB8\xAD \xE7\x9A\x84", {kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0)}) == 0);
      Check(env.AddWords({a, b}) == 0);
      TAMR_U32 result = 0;
      Check(fe_pw_Process(h, env.Db(), &result) == 0);
      Check(tts_kx_fe_pw_ObjClose(h) == 0);
    }
  }
  Check(heap.LiveBlocks() == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char *>(data), size);
  Use(input);
  kxtools::RiffWriter w("RIFF", "PWDT");
  w.Version("5.0.0");
  w.Chunk("DSTR", input);
  const std::vector<uint8_t> bytes = w.Finish();
  Use(std::string(bytes.begin(), bytes.end()));
  return 0;
}
