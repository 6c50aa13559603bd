// Fault sweeps of the word parser: every allocation of its ObjOpen, of the
// ProcessStart of the three parsers and of the Process calls of a synthesis
// through them fails in turn; each run must fail cleanly or succeed, and
// leak nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pp_env.h"
#include "test_heap.h"
#include "test_install.h"
#include "wordpar_fixture.h"

using kxtest::PpEnv;
using kxtest::TestHeap;

namespace {

struct Sweep {
  std::unique_ptr<PpEnv> env;
  TAMR_U32 logLevel = 4;
  wptest::Params params;
  bool nested = false;

  TAMR_ERROR Services(TestHeap &heap) {
    env = std::make_unique<PpEnv>(heap, logLevel);
    env->dictionary.Add("neosnbs", "Dr.", "1");
    TAMR_ERROR e = env->OpenWithData();
    if (e == 0) e = env->RegisterDictionary();
    for (const auto &p : params)
      if (e == 0) e = env->SetParam(p.first, p.second);
    return e;
  }
  TAMR_ERROR Parsers() {
    TAMR_ERROR e = env->AddTextParser();
    if (e == 0) e = env->AddSentenceParser();
    return e != 0 ? e : env->AddWordParser();
  }
  TAMR_ERROR Teardown() {
    const TAMR_ERROR e = env->Close();
    env.reset();
    return e;
  }
  // Each round calls the three parsers in pipeline order and drains the
  // word parser's output, until the word parser has closed its output. A
  // nested pipeline runs its first sentence only: there the run ends with
  // the first round in which every parser is full and nothing comes out.
  TAMR_ERROR RunToEnd() {
    bool wrote = false;
    for (int round = 0; round < 500; ++round) {
      bool idle = true;
      for (size_t i = 0; i < 3; ++i) {
        TAMR_U32 r = 0;
        const TAMR_ERROR e = env->Process(i, &r);
        const bool out = !env->TakeBytes(0).empty() | !env->TakeMarkerTs(1).empty();
        if (e != 0) return e;
        wrote |= out;
        idle &= r == KX_RESULTS_FULL && !out;
      }
      if (env->OutputEnded(0) == 1) return 0;
      if (nested && wrote && idle) return 0;
    }
    return 0x80000000;
  }
};

std::string Input() {
  return "Hello \x1b\\mrk=m0\\big world.  The \x1b\\toi=wzp:big cat\\k{t#x#y\x1b\\toi=orth\\ sat.  Dr. A "
         "\x1b\\toi=wzp:dog\\dOg\x1b\\toi=orth\\ and \x1b\\toi=nts\\sha\x1b\\toi=orth\\ b!  The end";
}

}  // namespace

TEST(WordParserFaults, ObjOpen) {
  Sweep s;
  kxtest::CallFaultSweep([&](TestHeap &heap) { return s.Services(heap); },
                         [&](TestHeap &) { return s.env->AddWordParser(); },
                         [&](TestHeap &) { return s.Teardown(); });
}

TEST(WordParserFaults, ProcessStart) {
  Sweep s;
  kxtest::CallFaultSweep(
      [&](TestHeap &heap) {
        TAMR_ERROR e = s.Services(heap);
        return e != 0 ? e : s.Parsers();
      },
      [&](TestHeap &) { return s.env->Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS}); },
      [&](TestHeap &) { return s.Teardown(); });
}

TEST(WordParserFaults, ProcessToTheEnd) {
  struct Variant {
    const char *name;
    TAMR_U32 logLevel;
    wptest::Params params;
    bool nested;
  } variants[] = {
      {"sentences", 4, {}, false},
      {"traced", 5, {}, false},
      {"nested", 4, {{"clcpppipelinemode", "yes"}}, true},
  };
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.name);
    Sweep s;
    s.logLevel = v.logLevel;
    s.params = v.params;
    s.nested = v.nested;
    kxtest::CallFaultSweep(
        [&](TestHeap &heap) {
          TAMR_ERROR e = s.Services(heap);
          if (e == 0) e = s.Parsers();
          if (e == 0) e = s.env->Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
          if (e == 0) e = s.env->Feed(Input());
          if (e == 0) e = s.env->EndInput();
          return e;
        },
        [&](TestHeap &) { return s.RunToEnd(); }, [&](TestHeap &) { return s.Teardown(); });
  }
}
