// Fault sweeps of the text parser: every allocation of ObjOpen, ProcessStart
// and the Process calls of a synthesis fails in turn; each run must fail
// cleanly or succeed, and leak nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pp_env.h"
#include "test_heap.h"
#include "test_install.h"
#include "textpar_fixture.h"

using kxtest::PpEnv;
using kxtest::TestHeap;

namespace {

struct Sweep {
  std::unique_ptr<PpEnv> env;
  TAMR_U32 logLevel = 4;
  pptest::Params params;

  TAMR_ERROR Services(TestHeap &heap) {
    env = std::make_unique<PpEnv>(heap, logLevel);
    TAMR_ERROR e = env->OpenWithData();
    for (const auto &p : params)
      if (e == 0) e = env->SetParam(p.first, p.second);
    return e;
  }
  TAMR_ERROR Teardown() {
    const TAMR_ERROR e = env->Close();
    env.reset();
    return e;
  }
};

// Input with sequences of every kind the processor turns into markers:
// numbers, strings, a paragraph, defaults, phonetic input; over several
// pieces, ending in a bookmark.
std::string Input() {
  std::string s;
  for (int i = 0; i < 3; ++i)
    s += pptest::Esc(
        "Some words ~\\pause=200\\ and more ~\\mrk=m" + std::to_string(i) +
        "\\ words~\\lang=ger\\ here ~\\para\\ ~\\rst\\ ~\\toi=wzp:\"a b\"\\ then~\\rate=120\\ end. ");
  return s + pptest::Esc("Last~\\mrk=last\\");
}

}  // namespace

TEST(TextParserFaults, ObjOpen) {
  Sweep s;
  kxtest::CallFaultSweep([&](TestHeap &heap) { return s.Services(heap); },
                         [&](TestHeap &) { return s.env->AddTextParser(); },
                         [&](TestHeap &) { return s.Teardown(); });
}

TEST(TextParserFaults, ProcessStart) {
  Sweep s;
  kxtest::CallFaultSweep(
      [&](TestHeap &heap) {
        TAMR_ERROR e = s.Services(heap);
        return e != 0 ? e : s.env->AddTextParser();
      },
      [&](TestHeap &) { return s.env->Start(); }, [&](TestHeap &) { return s.Teardown(); });
}

TEST(TextParserFaults, ProcessToTheEnd) {
  struct Variant {
    const char *name;
    TAMR_U32 logLevel;
    pptest::Params params;
  } variants[] = {
      {"plain", 4, {{"ppmarkersettn", "spell"}, {"ppmarkersetlang", "ger"}}},
      {"traced", 5, {}},
      {"nested", 4, {{"clcpppipelinemode", "yes"}, {"ppresetlen", "1"}}},
  };
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.name);
    Sweep s;
    s.logLevel = v.logLevel;
    s.params = v.params;
    kxtest::CallFaultSweep(
        [&](TestHeap &heap) {
          TAMR_ERROR e = s.Services(heap);
          if (e == 0) e = s.env->AddTextParser();
          if (e == 0) e = s.env->Start();
          if (e == 0) e = s.env->Feed(Input());
          if (e == 0) e = s.env->EndInput();
          return e;
        },
        [&](TestHeap &) { return s.env->RunToEnd(0); }, [&](TestHeap &) { return s.Teardown(); });
  }
}
