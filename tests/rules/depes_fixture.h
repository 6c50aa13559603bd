// Shared pieces of the rewrite-grammar tests: a service opened over
// in-memory grammar files, layer and marker access in test terms.
#ifndef KX_TESTS_RULES_DEPES_FIXTURE_H
#define KX_TESTS_RULES_DEPES_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "depes_env.h"
#include "frontend/rules/depes.h"
#include "test_heap.h"
#include "tools/depes_builder.h"

namespace depestest {

using kxtools::DepesGrammarBuilder;

// Data name of the language grammar for the default parameters.
inline const char *kLangFile = "depes/eng";
inline const char *kVoiceFile = "depes/eng/anna";

struct Service {
  kxtest::TestHeap heap;
  kxtest::DepesEnv env;
  KX_HSAFE h{};
  bool opened = false;

  explicit Service(TAMR_U32 logLevel = 4) : env(heap, logLevel) { EXPECT_EQ(env.Open(), 0u); }
  ~Service() { Close(); }

  void Close() {
    if (opened) {
      EXPECT_EQ(tts_kx_fe_depes_ObjClose(h), 0u);
    }
    opened = false;
  }
  TAMR_ERROR Open() {
    TAMR_ERROR e = tts_kx_fe_depes_ObjOpen(KX_HSAFE{}, env.Handle(), &h);
    opened = e == 0;
    return e;
  }
  // Opens the service over one language grammar.
  TAMR_ERROR OpenWith(const DepesGrammarBuilder &b, const char *name = kLangFile) {
    env.files.Add(name, kxtools::DepesFile(b.Section()));
    return Open();
  }
  TAMR_ERROR Set(TAMR_U16 layer, const std::string &text) {
    return tts_kx_fe_depes_SetLayerUtf8(h, layer, text.data(), (TAMR_U32)text.size());
  }
  std::string Layer(TAMR_U16 layer) {
    char *text = nullptr;
    TAMR_S16 n = 0;
    EXPECT_EQ(tts_kx_fe_depes_GetLayerUtf8(h, layer, &text, &n), 0u);
    return text ? std::string(text, (size_t)n) : std::string();
  }
  std::vector<int> Markers() {
    uint8_t *m = nullptr;
    TAMR_S16 n = 0;
    EXPECT_EQ(tts_kx_fe_depes_GetMarker(h, &m, &n), 0u);
    return std::vector<int>(m, m + n);
  }
  TAMR_ERROR SetMarkers(const std::vector<uint8_t> &m) {
    return tts_kx_fe_depes_SetMarker(h, m.data(), (TAMR_U32)m.size());
  }
  TAMR_ERROR Exec(const char *module = "main") { return tts_kx_fe_depes_ExecModule(h, module); }
  // Writes layer 0 (and further layers), runs "main" and returns layer 0.
  std::string Run(const std::vector<std::string> &layers, TAMR_ERROR *rc = nullptr) {
    for (size_t i = 0; i < layers.size(); ++i) EXPECT_EQ(Set((TAMR_U16)i, layers[i]), 0u);
    TAMR_ERROR e = Exec();
    if (rc) {
      *rc = e;
    } else {
      EXPECT_EQ(e, 0u);
    }
    return Layer(0);
  }
};

// Runs `body` with its k-th allocation failing, k = 1, 2, ... until a run
// meets no failure; the surroundings are set up first without faults.
// Each run must fail when an allocation failed, and leak nothing.
inline void ServiceFaultSweep(const std::function<void(kxtest::DepesEnv &)> &setup,
                              const std::function<TAMR_ERROR(kxtest::DepesEnv &)> &body) {
  for (long k = 1; k < 100000; ++k) {
    kxtest::TestHeap heap;
    bool failed = false;
    {
      kxtest::DepesEnv env(heap);
      ASSERT_EQ(env.Open(), 0u);
      setup(env);
      heap.FailAt(k);
      TAMR_ERROR e = body(env);
      failed = heap.Failed();
      heap.FailAt(0);
      if (failed) {
        EXPECT_NE(e, 0u) << "run " << k << ": an allocation failed but the call reported success";
      } else {
        EXPECT_EQ(e, 0u);
      }
    }
    if (!failed) return;
  }
}

// A grammar of `layers` layers whose module "main" runs one gram holding
// the rules that `add` gives it.
template <typename F>
DepesGrammarBuilder OneGram(F add, uint32_t layers = 1) {
  DepesGrammarBuilder b(layers);
  uint32_t g = b.Gram();
  add(b, g);
  b.Module("main", {(uint8_t)g});
  return b;
}

}  // namespace depestest

#endif
