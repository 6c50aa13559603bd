// The sentence cycle through its components: the filler, a word component
// that makes one word with a transcription per alphabetic token, and the
// writer, over two sentences and the end of the input; fault sweeps of
// both components' ObjOpen and of the cycle's Process calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cycle_env.h"
#include "frontend/lingdb/sentencecycle/fe_deinitlingdb.h"
#include "frontend/lingdb/sentencecycle/fe_initlingdb.h"
#include "test_heap.h"
#include "test_install.h"

using kxtest::CycleEnv;
using kxtest::TestHeap;
using namespace kxtest;

namespace {

std::string Z(const std::string &s) { return s + std::string(1, '\0'); }

// Filler, word component and writer over one synthesis.
struct Cycle {
  std::unique_ptr<CycleEnv> env;

  TAMR_ERROR Services(TestHeap &heap) {
    env = std::make_unique<CycleEnv>(heap);
    return env->Open("esctn\tnormal|spell\nspell\tSPELL\n");
  }
  TAMR_ERROR Components() {
    TAMR_ERROR e = env->AddFiller();
    if (e == 0) e = env->AddComponent(&kxtest::CycleWords_GetInterface);
    if (e == 0) e = env->AddWriter();
    return e;
  }
  TAMR_ERROR Input() {
    TAMR_ERROR e = env->Start();
    if (e == 0) e = env->Feed("Hello a world", {Sync(0, 13), Tn(8, "spell"), Bookmark(8, "b1")});
    return e;
  }
  // The components in order; the filler's need for more input ends the run.
  TAMR_ERROR Sentence(bool *more = nullptr) {
    TAMR_U32 r = 0;
    TAMR_ERROR e = env->Process(0, &r);
    if (more != nullptr) *more = r == KX_RESULTS_NONE_NEED_MORE_INPUT;
    if (e != 0 || r == KX_RESULTS_NONE_NEED_MORE_INPUT) return e;
    if ((e = env->Process(1, &r)) != 0) return e;
    return env->Process(2, &r);
  }
  TAMR_ERROR Run() {
    TAMR_ERROR e = Sentence();
    if (e == 0) e = env->Feed("Hi", {Sync(14, 2), Pause(14, 300), Pause(16, 50)});
    if (e == 0) e = Sentence();
    if (e == 0) e = env->EndInput();
    if (e == 0) e = Sentence();
    return e;
  }
  TAMR_ERROR Teardown() {
    env.reset();
    return 0;
  }
};

TEST(SentenceCycle, TwoSentencesThroughFillerWordsAndWriter) {
  TestHeap heap;
  Cycle c;
  ASSERT_EQ(c.Services(heap), 0u);
  ASSERT_EQ(c.Components(), 0u);
  ASSERT_EQ(c.Input(), 0u);
  bool more = false;
  ASSERT_EQ(c.Sentence(&more), 0u);
  EXPECT_EQ(c.env->TakeText(), Z("Hello a world"));
  EXPECT_EQ(c.env->TakePhonemes(), Z("#hello-*a%#[100]world#"));
  // SYNC 13 + (23 - 14); the bookmark at the spelled stretch's word, after
  // the separator.
  EXPECT_EQ(c.env->TakeMarkers(), "16384>0:22 21>16='spell' 29>16='b1'");
  // Nothing more yet: the filler asks for input and nothing is written.
  ASSERT_EQ(c.Sentence(&more), 0u);
  EXPECT_TRUE(more);
  ASSERT_EQ(c.env->Feed("Hi", {Sync(14, 2), Pause(14, 300), Pause(16, 50)}), 0u);
  ASSERT_EQ(c.Sentence(), 0u);
  EXPECT_EQ(c.env->TakeText(), Z("Hi"));
  EXPECT_EQ(c.env->TakePhonemes(), Z("#[300]hi#[50]"));
  EXPECT_EQ(c.env->TakeMarkers(), "16384>14:13 8>14=300 8>23=50");
  EXPECT_EQ(c.env->depes.Value(1), 9u + 11u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(c.env->pp.OutputEnded(k), 0u);
  // The end of the input: an empty sentence closes the outputs.
  ASSERT_EQ(c.env->EndInput(), 0u);
  ASSERT_EQ(c.Sentence(), 0u);
  EXPECT_EQ(c.env->TakeText(), Z("##"));
  EXPECT_EQ(c.env->TakePhonemes(), "");
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(c.env->pp.OutputEnded(k), 1u) << k;
}

TEST(SentenceCycle, TwoSentencesThroughTheThreeParsers) {
  TestHeap heap;
  CycleEnv env(heap);
  env.AddParserData();
  ASSERT_EQ(env.Open("esctn\tnormal|spell\n"), 0u);
  ASSERT_EQ(env.AddParsers(), 0u);
  ASSERT_EQ(env.AddFiller(), 0u);
  ASSERT_EQ(env.AddComponent(&kxtest::CycleWords_GetInterface), 0u);
  ASSERT_EQ(env.AddWriter(), 0u);
  ASSERT_EQ(env.StartChain(), 0u);
  ASSERT_EQ(env.pp.Feed("Hello a world.  \x1b\\pause=300\\Then go\x1b\\mrk=7\\ on."), 0u);
  ASSERT_EQ(env.pp.EndInput(), 0u);
  ASSERT_EQ(env.RunChain(3), 0u);
  // Each sentence, then the empty one that ends the input.
  EXPECT_EQ(env.TakeText(), Z("Hello a world.") + Z("Then go on.") + Z("##"));
  EXPECT_EQ(env.TakePhonemes(), Z("#hello-*a%#[100]world#") + Z("#[300]then-*go-*on#"));
  // WORD markers at each word's transcription; the pause and the word at the
  // start of the second sentence stay at its start.
  EXPECT_EQ(env.TakeMarkers(), "16384>0:22 1>0 1>8 1>16 16384>14:19 8>14=300 1>14 1>26 29>30='7' 1>30");
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(env.pp.OutputEnded(k), 1u) << k;
}

TEST(SentenceCycleFaults, ObjOpenOfTheFiller) {
  Cycle c;
  EXPECT_GT(kxtest::CallFaultSweep([&](TestHeap &heap) { return c.Services(heap); },
                         [&](TestHeap &) { return c.env->AddFiller(); }, [&](TestHeap &) { return c.Teardown(); }),
            1);
}

TEST(SentenceCycleFaults, ObjOpenOfTheWriter) {
  Cycle c;
  EXPECT_GT(kxtest::CallFaultSweep([&](TestHeap &heap) { return c.Services(heap); },
                         [&](TestHeap &) { return c.env->AddWriter(); }, [&](TestHeap &) { return c.Teardown(); }),
            1);
}

TEST(SentenceCycleFaults, ProcessStart) {
  Cycle c;
  EXPECT_GT(kxtest::CallFaultSweep(
      [&](TestHeap &heap) {
        TAMR_ERROR e = c.Services(heap);
        return e != 0 ? e : c.Components();
      },
      [&](TestHeap &) { return c.Input(); }, [&](TestHeap &) { return c.Teardown(); }),
            1);
}

TEST(SentenceCycleFaults, ProcessOfTwoSentences) {
  for (TAMR_U32 level : {4u, 5u}) {
    SCOPED_TRACE(level);
    Cycle c;
    EXPECT_GT(kxtest::CallFaultSweep(
        [&](TestHeap &heap) {
          TAMR_ERROR e = c.Services(heap);
          if (e == 0 && level == 5) c.env->log.SetLevel(5);
          if (e == 0) e = c.Components();
          if (e == 0) e = c.Input();
          return e;
        },
        [&](TestHeap &) { return c.Run(); }, [&](TestHeap &) { return c.Teardown(); }),
            1);
  }
}

// Phonemes of another language, converted, and text removed from a
// stretch: the filler's other allocations.
TEST(SentenceCycleFaults, ProcessOfPhonemeRegions) {
  Cycle c;
  EXPECT_GT(kxtest::CallFaultSweep(
      [&](TestHeap &heap) {
        TAMR_ERROR e = c.Services(heap);
        if (e == 0) e = c.Components();
        if (e == 0) e = c.env->Start();
        if (e == 0)
          e = c.env->Feed("Hello \xC2\xA7 world ba",
                          {Sync(0), Lang(0, "fra"), Phon(0, "b a"), Lang(15, "ged"), Phon(15, "b a")});
        return e;
      },
      [&](TestHeap &) { return c.Sentence(); }, [&](TestHeap &) { return c.Teardown(); }),
            1);
}

}  // namespace
