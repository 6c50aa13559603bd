// Fault sweeps of the sentence parser: every allocation of ObjOpen,
// ProcessStart and the Process calls of a synthesis behind the text parser
// fails in turn; each run must fail cleanly or succeed, and leak nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pp_env.h"
#include "sentpar_fixture.h"
#include "test_heap.h"
#include "test_install.h"

using kxtest::PpEnv;
using kxtest::TestHeap;

namespace {

// State shared by the three callbacks of a fault sweep: setup, the call under test, and teardown.
// Services builds a new environment on the heap it is given, so no run inherits objects from the
// one before.
struct Sweep {
  std::unique_ptr<PpEnv> env;
  TAMR_U32 logLevel = 4;
  sptest::Params params;

  TAMR_ERROR Services(TestHeap &heap) {
    env = std::make_unique<PpEnv>(heap, logLevel);
    env->dictionary.Add("neosnbs", "Dr.", "1");
    env->dictionary.Add("fecfg", "ppabbrscanback", "40|91");
    TAMR_ERROR e = env->OpenWithData();
    if (e == 0) e = env->RegisterDictionary();
    // After the first error the remaining steps are skipped and that error is returned.
    for (const auto &p : params)
      if (e == 0) e = env->SetParam(p.first, p.second);
    return e;
  }
  TAMR_ERROR Parsers() {
    TAMR_ERROR e = env->AddTextParser();
    return e != 0 ? e : env->AddSentenceParser();
  }
  TAMR_ERROR Teardown() {
    const TAMR_ERROR e = env->Close();
    // The environment is destroyed here even if Close failed, since it was built on the heap of
    // this run.
    env.reset();
    return e;
  }
  // The scheduler's order: the sentence parser, and the text parser
  // whenever it asks for input.
  TAMR_ERROR RunToEnd() {
    for (int i = 0; i < 2000; ++i) {
      TAMR_U32 r = 0;
      TAMR_ERROR e = env->Process(1, &r);
      // Both outputs are emptied before the error check, so a failing call is drained too.
      env->TakeBytes(0);
      env->TakeMarkers(1);
      if (e != 0 || r == KX_RESULTS_FULL) return e;
      if (r == KX_RESULTS_NONE_NEED_MORE_INPUT) {
        // Only the error matters here: the input was fed and ended during setup, so there is
        // nothing more to supply.
        e = env->Process(0, &r);
        if (e != 0) return e;
      }
    }
    // Reached when 2000 calls bring neither an error nor full; a stalled run then counts as failed
    // instead of looping forever.
    return 0x80000000;
  }
};

std::string Input() {
  std::string s;
  for (int i = 0; i < 3; ++i)
    s += sptest::Esc("  Dr. Smith ~\\mrk=m" + std::to_string(i) +
                     "\\ came (Dr. Who).  He ~\\lang=ger\\left. ~\\tn=spell\\ ~\\eos=0\\ No end? ~\\voice=anna\\Yes! ");
  // The last sentence has no full stop, so it is ended by the end of the input.
  return s + "And the last one";
}

}  // namespace

TEST(SentenceParserFaults, ObjOpen) {
  Sweep s;
  kxtest::CallFaultSweep(
      [&](TestHeap &heap) {
        // The text parser is opened during setup, which leaves only the sentence parser's open as
        // the call under test.
        TAMR_ERROR e = s.Services(heap);
        return e != 0 ? e : s.env->AddTextParser();
      },
      [&](TestHeap &) { return s.env->AddSentenceParser(); }, [&](TestHeap &) { return s.Teardown(); });
}

TEST(SentenceParserFaults, ProcessStart) {
  Sweep s;
  kxtest::CallFaultSweep(
      [&](TestHeap &heap) {
        TAMR_ERROR e = s.Services(heap);
        return e != 0 ? e : s.Parsers();
      },
      [&](TestHeap &) { return s.env->Start(); }, [&](TestHeap &) { return s.Teardown(); });
}

TEST(SentenceParserFaults, ProcessToTheEnd) {
  struct Variant {
    const char *name;
    TAMR_U32 logLevel;
    // In the "words" variant the input of 334 bytes (three rounds of 106 and a tail of 16) is
    // longer than the ppreaddirectsize of 300.
    sptest::Params params;
  } variants[] = {
      {"sentences", 4, {{"maxinputlength", "12"}}},
      {"traced", 5, {}},
      {"words", 4, {{"readmode", "3"}, {"ppreaddirectsize", "300"}}},
  };
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.name);
    Sweep s;
    s.logLevel = v.logLevel;
    s.params = v.params;
    kxtest::CallFaultSweep(
        [&](TestHeap &heap) {
          TAMR_ERROR e = s.Services(heap);
          if (e == 0) e = s.Parsers();
          if (e == 0) e = s.env->Start();
          if (e == 0) e = s.env->Feed(Input());
          if (e == 0) e = s.env->EndInput();
          return e;
        },
        [&](TestHeap &) { return s.RunToEnd(); }, [&](TestHeap &) { return s.Teardown(); });
  }
}
