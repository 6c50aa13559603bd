// The text parser in a one-component chain over the preprocessing test
// environment: input written by the test, the text parser at position 1,
// readers of its text and marker streams behind it.
#ifndef KX_TESTS_PREPROCESSING_TEXTPAR_FIXTURE_H
#define KX_TESTS_PREPROCESSING_TEXTPAR_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_textpar.h"
#include "platform/pipemod.h"
#include "pp_env.h"
#include "test_heap.h"

namespace pptest {

using kxtest::PpMarker;

// Text with '~' standing for the escape byte.
inline std::string Esc(std::string text) {
  for (char &c : text)
    if (c == '~') c = '\x1b';
  return text;
}

// What one Process call did and wrote.
struct Step {
  TAMR_ERROR rc = 0;
  TAMR_U32 result = 99;
  std::string text;
  std::vector<PpMarker> markers;
};

using Params = std::vector<std::pair<std::string, std::string>>;

class Rig {
 public:
  explicit Rig(TAMR_U32 logLevel = 4) : env(heap, logLevel) {}
  ~Rig() { EXPECT_EQ(env.Close(), 0u); }

  // Data, services, parameters set before the component opens, the text
  // parser and one synthesis.
  TAMR_ERROR Open(const Params &params = {}, const std::string &ppte = "") {
    TAMR_ERROR e = env.OpenWithData(ppte);
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    if (e == 0) e = env.AddTextParser();
    if (e == 0) e = env.Start();
    return e;
  }

  Step Call() {
    Step s;
    s.rc = env.Process(0, &s.result);
    s.text = env.TakeBytes(0);
    s.markers = env.TakeMarkers(1);
    return s;
  }

  // Calls until the component reports full or fails (at most `limit`).
  std::vector<Step> Drain(size_t limit = 10000) {
    std::vector<Step> steps;
    while (steps.size() < limit) {
      steps.push_back(Call());
      const Step &s = steps.back();
      if (s.rc != 0 || s.result == KX_RESULTS_FULL || s.result == KX_RESULTS_NONE_NEED_MORE_INPUT) break;
    }
    return steps;
  }

  // The whole input at once, then calls to the end.
  std::vector<Step> Run(const std::string &input) {
    EXPECT_EQ(env.Feed(input), 0u);
    EXPECT_EQ(env.EndInput(), 0u);
    return Drain();
  }

  static std::string AllText(const std::vector<Step> &steps) {
    std::string t;
    for (const Step &s : steps) t += s.text;
    return t;
  }
  static std::vector<PpMarker> AllMarkers(const std::vector<Step> &steps) {
    std::vector<PpMarker> m;
    for (const Step &s : steps) m.insert(m.end(), s.markers.begin(), s.markers.end());
    return m;
  }

  bool TextEnded() { return env.OutputEnded(0) == 1; }
  bool MarkersEnded() { return env.OutputEnded(1) == 1; }

  kxtest::TestHeap heap;
  kxtest::PpEnv env;
};

}  // namespace pptest

#endif
