// Fault sweeps of the word parser of a segmenting type: every allocation of
// its ObjOpen, its ProcessStart and the Process of a portion fails in turn;
// each run fails cleanly or succeeds, and leaks nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_heap.h"
#include "test_install.h"
#include "wordpar_fixture.h"
#include "wparser_fixture.h"

namespace {

// The rig on the sweep's heap: everything but the word parser before the
// call under test.
struct SegSweep {
  // Services creates the environment and the service and Teardown destroys both, so each run
  // starts from fresh ones. The scripted objects below are plain members and carry over from run
  // to run.
  std::unique_ptr<kxtest::PpEnv> env;
  std::unique_ptr<kxtest::DctLkpShared> service;
  kxtest::ScriptedWparserImpl impl;
  kxtest::ScriptedUdwl udwl;
  wordpar *parser = nullptr;

  // Each step runs only while e is 0, so the first error skips the rest and is returned. The
  // scripted user dictionaries are registered last, through the environment's own object table,
  // which OpenWithData must have set up by then.
  TAMR_ERROR Services(kxtest::TestHeap &heap) {
    env = std::make_unique<kxtest::PpEnv>(heap, 4);
    service = std::make_unique<kxtest::DctLkpShared>();
    kxtest::AddDctLkpFiles(env->files, "[sys]\na\tb\n", "transcoder\tgbk\ntranslitdef\txlit9\n[word]\nx\ty\n");
    impl.heap = heap.Engine();
    TAMR_ERROR e = env->OpenWithData("", "", wpstest::SegPpwo(wpstest::StandardSymd().Data()));
    if (e == 0) e = env->AddImplementationRows();
    if (e == 0) e = service->Open(env->Handle());
    const KxObjcObject o{1, udwl.Table(), udwl.Handle(), 0};
    if (e == 0) e = tts_kx_objc_RegisterObject(env->Record()->pObjc, "FE_UDWL", &o);
    return e;
  }
  // Needs an open parser whose processing has started. The text is two 3-byte characters, a blank
  // and two letters, 6 + 1 + 2 = 9 bytes, which is the length that the 16384 marker spans.
  TAMR_ERROR Fill() {
    return kxtest::PpFillBlocks(parser->container, WORDPAR_TEXT_BLOCK, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK,
                                "\xe4\xb8\xad\xe6\x96\x87 ab",
                                kxtest::PpParseMarkers("16384@0+9>0:9 36@0+0>0='normal'"), nullptr);
  }
  // Takes down in reverse order: the parser, then its registered dictionary, the service and the
  // environment. A null parser is skipped, which covers runs where ObjOpen failed and the
  // component test, which never sets it.
  TAMR_ERROR Teardown() {
    TAMR_ERROR e = 0;
    if (parser != nullptr) {
      tts_kx_wordpar_ProcessEnd(parser);
      e = tts_kx_wordpar_ObjClose(parser);
      parser = nullptr;
    }
    tts_kx_objc_UnregisterObject(env->Record()->pObjc, "FE_UDWL");
    service->Close();
    const TAMR_ERROR c = env->Close();
    service.reset();
    env.reset();
    // An error from closing the parser wins over one from closing the environment, but both closes
    // have run by then.
    return e != 0 ? e : c;
  }
};

}  // namespace

TEST(DictionaryWordParserFaults, ObjOpen) {
  SegSweep s;
  const long runs = kxtest::CallFaultSweep([&](kxtest::TestHeap &heap) { return s.Services(heap); },
                                           [&](kxtest::TestHeap &) {
                                             const TAMR_ERROR e =
                                                 tts_kx_wordpar_ObjOpen(s.env->Handle(), s.env->Ss(), &s.parser, 0);
                                             // A failed open must leave the pointer null, because
                                             // Teardown takes a non-null parser as open and would
                                             // end and close it.
                                             if (e != 0) {
                                               EXPECT_EQ(s.parser, nullptr);
                                             }
                                             return e;
                                           },
                                           [&](kxtest::TestHeap &) { return s.Teardown(); });
  // The lower bound keeps the test from passing when the sweep stops after a few runs.
  EXPECT_GT(runs, 10);
}

TEST(DictionaryWordParserFaults, ProcessStartAndProcess) {
  SegSweep s;
  // Opening the parser belongs to the setup here, so that the first sweep covers ProcessStart
  // alone.
  auto setup = [&](kxtest::TestHeap &heap) {
    TAMR_ERROR e = s.Services(heap);
    if (e == 0) e = tts_kx_wordpar_ObjOpen(s.env->Handle(), s.env->Ss(), &s.parser, 0);
    return e;
  };
  auto teardown = [&](kxtest::TestHeap &) { return s.Teardown(); };
  EXPECT_GT(kxtest::CallFaultSweep(setup, [&](kxtest::TestHeap &) { return tts_kx_wordpar_ProcessStart(s.parser); },
                                   teardown),
            1);
  // For the second sweep ProcessStart and the filling of the blocks move into the setup as well,
  // leaving just the work on the portion under test.
  auto started = [&](kxtest::TestHeap &heap) {
    TAMR_ERROR e = setup(heap);
    if (e == 0) e = tts_kx_wordpar_ProcessStart(s.parser);
    if (e == 0) e = s.Fill();
    return e;
  };
  EXPECT_GT(kxtest::CallFaultSweep(started,
                                   [&](kxtest::TestHeap &) {
                                     // Shape works on what Process left in the blocks, so it is
                                     // skipped when Process failed.
                                     TAMR_ERROR e = tts_kx_wordpar_Process(s.parser);
                                     if (e == 0) e = tts_kx_wordpar_loc_asian_Shape(s.parser, 0);
                                     return e;
                                   },
                                   teardown),
            5);
}

// The component "pp/word_parser" of the segmenting type: its ObjOpen, and
// its ProcessStart with the four streams.
TEST(DictionaryWordParserFaults, ComponentOpenAndStart) {
  SegSweep s;
  // The components are closed while the environment and the services they were opened on still
  // exist; Teardown then removes those.
  auto teardown = [&](kxtest::TestHeap &) {
    const TAMR_ERROR e = s.env->CloseComponents();
    const TAMR_ERROR t = s.Teardown();
    return e != 0 ? e : t;
  };
  EXPECT_GT(kxtest::CallFaultSweep([&](kxtest::TestHeap &heap) { return s.Services(heap); },
                                   [&](kxtest::TestHeap &) { return s.env->AddWordParser(); }, teardown),
            10);
  auto opened = [&](kxtest::TestHeap &heap) {
    TAMR_ERROR e = s.Services(heap);
    if (e == 0) e = s.env->AddWordParser();
    s.env->AddInput(KX_CONTENT_TYPE_INT_MARKERS);
    return e;
  };
  EXPECT_GT(kxtest::CallFaultSweep(opened,
                                   [&](kxtest::TestHeap &) {
                                     const TAMR_ERROR e =
                                         s.env->Start({"text/plain;charset=utf-8", KX_CONTENT_TYPE_MARKERS});
                                     // The synthesis is ended even when Start failed, so that a
                                     // half-started one is also wound up. Start's error takes
                                     // precedence in the result.
                                     const TAMR_ERROR end = s.env->EndSynthesis();
                                     return e != 0 ? e : end;
                                   },
                                   teardown),
            1);
}
