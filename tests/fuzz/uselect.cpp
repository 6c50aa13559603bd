// Fuzz target of the component "uselect/bet1": arbitrary bytes on the
// feature-vector stream and on the three optional inputs, over a small
// voice, processed phrase by phrase until the component reports the input
// full or refuses it. The unit streams it writes must describe whole
// phrases, and every allocation of an input must come back.
//
// Input: byte 0 holds flags (bit 0 frozen units, 1 prosody bias, 2 no-reuse
// bias, 3 "minphrase" 3 instead of 0, 4 phoneme bytes taken modulo the
// voice's alphabet, 5 the larger voice, 6 the voice with context blocks,
// when 5 is clear); then for each optional input that
// is on, a u16 length and that many bytes; the rest is the feature-vector
// stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend/unitselection/featvector.h"
#include "backend/unitselection/uselect.h"
#include "test_heap.h"
#include "tools/usel_builder.h"
#include "unitstream_env.h"

namespace {

void Fail(int line) {
  std::fprintf(stderr, "uselect fuzz target: check at line %d failed\n", line);
  std::abort();
}
#define Check(ok) ((ok) ? (void)0 : Fail(__LINE__))

// One voice and one component instance over it; never destroyed.
struct Env {
  explicit Env(const kxtools::UselVoiceSpec &spec) {
    Check(us.Open() == 0);
    us.UseVoice("fuzz", kxtools::BuildUsel(spec));
    voice = us.Voice();
    Check(voice != nullptr);
    const void *table = nullptr;
    Check(tts_kx_uselect_GetInterface(1, &table) == 0);
    t = static_cast<const IUselect *>(table);
    Check(t->pipe.pfObjOpen(KX_HSAFE{}, us.Handle(), &obj) == 0);
  }
  kxtest::TestHeap heap;
  kxtest::UnitStreamEnv us{heap, 0};
  const UselVoice *voice = nullptr;
  const IUselect *t = nullptr;
  KX_HSAFE obj{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Env *small = new Env(kxtools::UselMinimalVoice());
  static Env *large = new Env(kxtools::UselRichVoice());
  static Env *context = new Env(kxtools::UselMinimalContextVoice());
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t flags = data[0];
  Env &env = (flags & 0x20) != 0 ? *large : (flags & 0x40) != 0 ? *context : *small;
  size_t at = 1;
  std::string optional[3];
  for (int k = 0; k < 3; ++k) {
    if ((flags & (1u << k)) == 0) continue;
    if (size - at < 2) return 0;
    const size_t n = data[at] | (size_t)data[at + 1] << 8;
    at += 2;
    if (size - at < n) return 0;
    optional[k].assign(reinterpret_cast<const char *>(data + at), n);
    at += n;
  }
  std::string features(reinterpret_cast<const char *>(data + at), size - at);
  if ((flags & 0x10) != 0) {
    const std::string alphabet = env.voice->Alphabet;
    for (size_t r = 0; r + FV_RECORD_SIZE <= features.size(); r += FV_RECORD_SIZE)
      features[r + 2] = alphabet[(uint8_t)features[r + 2] % alphabet.size()];
  }

  Check(env.us.env.SetParam("minphrase", (flags & 0x08) != 0 ? "3" : "0") == 0);
  const size_t live = env.heap.LiveBlocks();
  kxtest::UnitInputs inputs;
  inputs.frozen = (flags & 1) != 0;
  inputs.prosodyBias = (flags & 2) != 0;
  inputs.noReuse = (flags & 4) != 0;
  const IUselect *t = env.t;
  Check(env.us.StartSet(inputs) == 0);
  Check(t->pipe.pfProcessStart(env.obj, env.us.set) == 0);
  Check(env.us.OpenReaders() == 0);
  if (!features.empty()) Check(env.us.WriteBytes(0, features) == 0);
  for (int k = 0; k < 3; ++k)
    if (!optional[k].empty()) Check(env.us.WriteBytes(k + 1, optional[k]) == 0);
  Check(env.us.FinishInput() == 0);
  for (int call = 0; call < 20000; ++call) {
    TAMR_U32 result = 99;
    if (t->pipe.pfProcess(env.obj, KX_HSAFE{}, &result) != 0) break;
    Check(result == KX_RESULTS_PARTIAL || result == KX_RESULTS_FULL || result == KX_RESULTS_NONE_NEED_MORE_INPUT);
    if (result != KX_RESULTS_PARTIAL) break;
  }
  const std::vector<kxtest::UnitPhrase> phrases = env.us.TakePhrases();
  for (const kxtest::UnitPhrase &p : phrases) {
    for (TAMR_U16 f : p.factors) Check(f >= USEL_FACTOR_MIN && f <= USEL_FACTOR_MAX);
  }
  Check(t->pipe.pfProcessEnd(env.obj) == 0);
  env.us.EndSet();
  Check(env.heap.LiveBlocks() <= live);
  env.us.log.Clear();
  return 0;
}
