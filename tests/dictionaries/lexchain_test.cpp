// The lexicon chain base class with test lexica in chains of two and three:
// passing on of unaccepted and unknown words, type-mask filtering of
// results, post-processors replacing results in place, errors ending the
// call at once, the class record and its slots, and a fault sweep.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "frontend/dictionaries/lexicon/lexchain.h"
#include "test_heap.h"

namespace {

struct Result {
  std::string text;
  TAMR_S32 type;
};

// A lexicon that answers from a table: word text -> results ("*" for any
// word). It records the words it was asked and can fail after putting its
// first result.
struct TestLex {
  LexChain base;
  TAMR_S32 accepts = 0;  // mask of accepted word types
  std::map<std::string, std::vector<Result>> table;
  std::vector<std::string> asked;
  int failCode = 0;
};

int TestLexFindWord(void *obj, Transcription *word, PtrQueue *result) {
  auto *lex = static_cast<TestLex *>(obj);
  const std::string key = word->string ? word->string : "";
  lex->asked.push_back(key);
  auto it = lex->table.find(key);
  if (it == lex->table.end()) it = lex->table.find("*");
  if (it != lex->table.end()) {
    for (const Result &r : it->second) {
      Transcription *t = nullptr;
      int code = tts_kx_PNEW_Transcription_Con(lex->base.allocator, lex->base.allocator, r.text.c_str(),
                                               r.text.size(), r.type, 1, &t);
      if (code != 0) return code;
      code = tts_kx_PtrQueue_Put(result, t);
      if (code != 0) {
        tts_kx_PDELETE_Transcription(lex->base.allocator, t);
        return code;
      }
      if (lex->failCode) return lex->failCode;
    }
  }
  return lex->failCode;
}

int TestLexAccept(void *obj, TAMR_S32 wordType) { return (static_cast<TestLex *>(obj)->accepts & wordType) != 0; }

int TestLexDes(void *obj) { return tts_kx_LexChain_Des(obj); }

const LexChainClass testLexClass = {
    {sizeof(TestLex), tts_kx_GetLexChainClass, TestLexDes},
    tts_kx_LexChain_FetchTranscription,
    tts_kx_LexChain_AddPostProcessor,
    tts_kx_LexChain_HasParam,
    tts_kx_LexChain_SetParamList,
    tts_kx_LexChain_GetParamList,
    TestLexFindWord,
    TestLexAccept,
    tts_kx__LexChain_PostProcess,
};

void ConTestLex(TestLex *lex, OOCAllocator *alloc, void *next, TAMR_S32 accepts) {
  ASSERT_EQ(tts_kx__LexChain_Con(&lex->base, alloc, next), 0);
  lex->base.object.cls = &testLexClass.object;
  lex->accepts = accepts;
}

class LexChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine()), 0);
    ASSERT_EQ(tts_kx_PtrQueue_Con(&queue, &alloc, 5, 5), 0);
  }
  void TearDown() override {
    Clear();
    tts_kx_PtrQueue_Des(&queue);
    for (TestLex &l : lexica) EXPECT_EQ(tts_kx_LexChain_Des(&l), 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }
  // A lexicon that lives until the end of the test.
  TestLex &Lex(void *next, TAMR_S32 accepts) {
    lexica.emplace_back();
    ConTestLex(&lexica.back(), &alloc, next, accepts);
    return lexica.back();
  }
  // Blocks of the fixture's own queue.
  size_t Baseline() const { return 2; }
  int Fetch(TestLex &first, const char *text, TAMR_S32 type, TAMR_S32 mask) {
    Transcription w;
    EXPECT_EQ(tts_kx_Transcription_ConNoCopy(&w, &alloc, const_cast<char *>(text), std::strlen(text) + 1, type, 1, 0),
              0);
    // Through the class record, as callers of a lexicon do.
    auto *cls = reinterpret_cast<const LexChainClass *>(first.base.object.cls);
    return cls->FetchTranscription(&first, &w, mask, &queue);
  }
  std::vector<std::string> Queue() const {
    std::vector<std::string> out;
    for (TAMR_U32 i = 0; i < tts_kx_PtrQueue_NrItems(&queue); ++i) {
      auto *t = static_cast<Transcription *>(tts_kx_PtrQueue_ItemN(&queue, i));
      out.push_back(std::string(t->string) + "/" + std::to_string(t->wordType));
    }
    return out;
  }
  void Clear() {
    while (!tts_kx_PtrQueue_IsEmpty(&queue)) {
      tts_kx_PDELETE_Transcription(&alloc, static_cast<Transcription *>(tts_kx_PtrQueue_Item(&queue)));
      tts_kx_PtrQueue_Remove(&queue);
    }
  }

  kxtest::TestHeap heap;
  OOCAllocator alloc{};
  PtrQueue queue{};
  std::list<TestLex> lexica;
};

using Strings = std::vector<std::string>;

TEST_F(LexChainTest, UnacceptedWordTypeGoesOnOrNowhere) {
  TestLex &b = Lex(nullptr, 4);
  b.table["w"] = {{"bw", 1}};
  TestLex &a = Lex(&b, 1);  // a handles phonetic words only
  a.table["*"] = {{"never", 1}};
  ASSERT_EQ(Fetch(a, "w", 4, 0), 0);
  EXPECT_TRUE(a.asked.empty());
  EXPECT_EQ(b.asked, Strings{"w"});
  EXPECT_EQ(Queue(), Strings{"bw/1"});
  Clear();

  // At the end of the chain the queue stays as it was.
  ASSERT_EQ(Fetch(b, "w", 2, 0), 0);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(b.asked, Strings{"w"});
}

TEST_F(LexChainTest, NothingFoundGoesToTheNextLexicon) {
  TestLex &c = Lex(nullptr, 4);
  c.table["w"] = {{"cw", 1}};
  TestLex &b = Lex(&c, 4);  // knows nothing
  TestLex &a = Lex(&b, 4);
  ASSERT_EQ(Fetch(a, "w", 4, 1), 0);
  EXPECT_EQ(a.asked, Strings{"w"});
  EXPECT_EQ(b.asked, Strings{"w"});
  EXPECT_EQ(Queue(), Strings{"cw/1"});
}

TEST_F(LexChainTest, TypeMaskFiltersResults) {
  struct Case {
    TAMR_S32 mask;
    bool withNext;
    Strings queue;
    Strings nextAsked;
  } cases[] = {
      // Orthographic results are looked up again in the next lexicon (and
      // deleted); the mask filters that lexicon's results too.
      {1, true, {"p1/1", "q1/1", "p2/1"}, {"o1"}},
      {5, true, {"p1/1", "o1/4", "p2/1"}, {}},
      // Mask 0: every result stays.
      {0, true, {"p1/1", "o1/4", "p2/1"}, {}},
      // Without a next lexicon unwanted results are only deleted.
      {1, false, {"p1/1", "p2/1"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mask);
    TestLex &next = Lex(nullptr, 4);
    next.table["o1"] = {{"q1", 1}, {"q2", 4}};  // mask filtering applies in the next one too
    TestLex &first = Lex(c.withNext ? &next : nullptr, 4);
    first.table["w"] = {{"p1", 1}, {"o1", 4}, {"p2", 1}};
    ASSERT_EQ(Fetch(first, "w", 4, c.mask), 0);
    EXPECT_EQ(Queue(), c.queue);
    EXPECT_EQ(next.asked, c.nextAsked);
    Clear();
  }
  // Every result deleted or in the queue: only the lexica's own state remains.
  EXPECT_EQ(heap.LiveBlocks(), Baseline());
}

TEST_F(LexChainTest, PostProcessorsReplaceAcceptedItemsInPlace) {
  TestLex &a = Lex(nullptr, 4);
  a.table["w"] = {{"p1", 1}, {"o1", 4}, {"p2", 1}};
  TestLex &p = Lex(nullptr, 1);  // phonetic items: p1 -> two, p2 -> one, others unchanged
  p.table["p1"] = {{"P1a", 1}, {"P1b", 1}};
  p.table["p2"] = {{"P2", 1}};
  TestLex &q = Lex(nullptr, 1);  // runs after p and sees its output
  q.table["P1b"] = {{"Z", 1}};
  q.table["*"] = {};
  TestLex &none = Lex(nullptr, 2);  // accepts nothing that is there
  none.table["*"] = {{"never", 1}};
  ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&a, &p), 0);
  ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&a, &none), 0);
  ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&a, &q), 0);
  ASSERT_EQ(Fetch(a, "w", 4, 0), 0);
  // q finds nothing for P1a and P2: an accepted item with no replacement goes.
  EXPECT_EQ(Queue(), (Strings{"Z/1", "o1/4"}));
  EXPECT_EQ(p.asked, (Strings{"p1", "p2"}));
  EXPECT_EQ(q.asked, (Strings{"P1a", "P1b", "P2"}));
  EXPECT_TRUE(none.asked.empty());
}

TEST_F(LexChainTest, PostProcessorsLeaveUnacceptedItemsInPlaceAndOrder) {
  TestLex &a = Lex(nullptr, 4);
  a.table["w"] = {{"p1", 1}, {"o1", 4}, {"p2", 1}};
  TestLex &p = Lex(nullptr, 4);
  p.table["o1"] = {{"X", 1}};
  ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&a, &p), 0);
  ASSERT_EQ(Fetch(a, "w", 4, 0), 0);
  EXPECT_EQ(Queue(), (Strings{"p1/1", "X/1", "p2/1"}));
  // Post-processing also runs when the lexicon found nothing and the next one answered.
  Clear();
  TestLex &b = Lex(nullptr, 4);
  b.table["v"] = {{"o2", 4}};
  TestLex &head = Lex(&b, 4);
  ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&head, &p), 0);
  p.table["o2"] = {{"Y", 1}};
  ASSERT_EQ(Fetch(head, "v", 4, 0), 0);
  EXPECT_EQ(Queue(), Strings{"Y/1"});
}

TEST_F(LexChainTest, ErrorsEndTheCallAtOnce) {
  // FindWord fails after one result: that result is deleted, the queue unchanged.
  {
    TestLex &b = Lex(nullptr, 4);
    b.table["*"] = {{"b", 1}};
    TestLex &a = Lex(&b, 4);
    a.table["w"] = {{"p1", 1}, {"p2", 1}};
    a.failCode = KX_OOC_CALLBACK;
    EXPECT_EQ(Fetch(a, "w", 4, 0), KX_OOC_CALLBACK);
    EXPECT_TRUE(Queue().empty());
    EXPECT_TRUE(b.asked.empty());
  }
  // The next lexicon fails on a re-query: results already moved stay.
  {
    TestLex &b = Lex(nullptr, 4);
    b.failCode = KX_OOC_DATA;
    TestLex &a = Lex(&b, 4);
    a.table["w"] = {{"p1", 1}, {"o1", 4}, {"p2", 1}};
    TestLex &p = Lex(nullptr, 1);
    ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&a, &p), 0);
    EXPECT_EQ(Fetch(a, "w", 4, 1), KX_OOC_DATA);
    EXPECT_EQ(Queue(), Strings{"p1/1"});
    EXPECT_TRUE(p.asked.empty());
    Clear();
  }
  // A post-processor fails: the later ones are not run; its item stays.
  {
    TestLex &a = Lex(nullptr, 4);
    a.table["w"] = {{"p1", 1}};
    TestLex &p = Lex(nullptr, 1);
    p.failCode = KX_OOC_LIMIT;
    TestLex &q = Lex(nullptr, 1);
    ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&a, &p), 0);
    ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&a, &q), 0);
    EXPECT_EQ(Fetch(a, "w", 4, 0), KX_OOC_LIMIT);
    EXPECT_EQ(Queue(), Strings{"p1/1"});
    EXPECT_TRUE(q.asked.empty());
  }
}

TEST_F(LexChainTest, PostProcessingAFullBoundedQueue) {
  PtrQueue bounded;
  ASSERT_EQ(tts_kx_PtrQueue_Con(&bounded, &alloc, 2, 0), 0);
  Transcription *x = nullptr, *y = nullptr;
  ASSERT_EQ(tts_kx_PNEW_Transcription_Con(&alloc, &alloc, "x", 1, 4, 0, &x), 0);
  ASSERT_EQ(tts_kx_PNEW_Transcription_Con(&alloc, &alloc, "y", 1, 1, 0, &y), 0);
  ASSERT_EQ(tts_kx_PtrQueue_Put(&bounded, x), 0);
  ASSERT_EQ(tts_kx_PtrQueue_Put(&bounded, y), 0);
  TestLex &p = Lex(nullptr, 2);  // accepts neither: both rotate through the full queue
  ASSERT_EQ(tts_kx__LexChain_PostProcess(&p, nullptr, 0, &bounded), 0);
  EXPECT_EQ(tts_kx_PtrQueue_ItemN(&bounded, 0), x);
  EXPECT_EQ(tts_kx_PtrQueue_ItemN(&bounded, 1), y);
  tts_kx_PDELETE_Transcription(&alloc, x);
  tts_kx_PDELETE_Transcription(&alloc, y);
  tts_kx_PtrQueue_Des(&bounded);
}

TEST_F(LexChainTest, ClassRecordAndBaseOperations) {
  const auto *cls = reinterpret_cast<const LexChainClass *>(tts_kx_GetLexChainClass());
  EXPECT_EQ(cls, &tts_kx___LexChain);
  EXPECT_EQ(cls->object.instanceSize, sizeof(LexChain));
  EXPECT_EQ(cls->object.GetParentClass(), tts_kx_GetObjectClass());
  EXPECT_EQ(cls->object.Des, tts_kx_LexChain_Des);
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(cls->FindWord), &tts_kx_Object_NoIm);
  EXPECT_EQ(reinterpret_cast<void (*)(void)>(cls->AcceptWordType), &tts_kx_Object_NoIm);
  EXPECT_EQ(cls->PostProcess, tts_kx__LexChain_PostProcess);

  // A bare LexChain accepts nothing and hands every word on.
  TestLex &b = Lex(nullptr, 4);
  b.table["w"] = {{"bw", 1}};
  LexChain bare;
  ASSERT_EQ(tts_kx__LexChain_Con(&bare, &alloc, &b), 0);
  EXPECT_EQ(bare.next, &b);
  EXPECT_EQ(bare.postProcessors, nullptr);
  Transcription w;
  char text[] = "w";
  ASSERT_EQ(tts_kx_Transcription_ConNoCopy(&w, &alloc, text, 2, 4, 0, 0), 0);
  ASSERT_EQ(cls->FetchTranscription(&bare, &w, 0, &queue), 0);
  EXPECT_EQ(Queue(), Strings{"bw/1"});

  EXPECT_EQ(cls->HasParam(&bare, 0), 0);
  LexParamItem item{0, 5};
  EXPECT_EQ(cls->SetParamList(&bare, &item, 1), KX_OOC_NOT_SUPPORTED);
  EXPECT_EQ(cls->GetParamList(&bare, &item, 1), KX_OOC_NOT_SUPPORTED);

  // The post-processor list is made on first use and deleted with the
  // lexicon, the post-processors themselves are not.
  ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&bare, &b), 0);
  ASSERT_NE(bare.postProcessors, nullptr);
  EXPECT_EQ(bare.postProcessors->capacity, 8u);
  EXPECT_EQ(bare.postProcessors->growth, 8u);
  for (int i = 0; i < 9; ++i) ASSERT_EQ(tts_kx_LexChain_AddPostProcessor(&bare, &b), 0);
  EXPECT_EQ(tts_kx_PtrList_NrItems(bare.postProcessors), 10u);
  EXPECT_EQ(tts_kx_LexChain_Des(&bare), 0);
  EXPECT_EQ(bare.postProcessors, nullptr);
}

TEST_F(LexChainTest, RefusesWhatIsNoLexicon) {
  PtrList notALexicon;
  ASSERT_EQ(tts_kx_PtrList_Con(&notALexicon, &alloc, 0, 1), 0);
  LexChain lex;
  EXPECT_EQ(tts_kx__LexChain_Con(&lex, &alloc, &notALexicon), KX_OOC_ARGUMENT);
  EXPECT_EQ(lex.next, nullptr);
  EXPECT_EQ(tts_kx_LexChain_AddPostProcessor(&lex, &notALexicon), KX_OOC_ARGUMENT);
  EXPECT_EQ(tts_kx_LexChain_AddPostProcessor(&lex, nullptr), KX_OOC_ARGUMENT);
  EXPECT_EQ(lex.postProcessors, nullptr);
  EXPECT_EQ(tts_kx_LexChain_FetchTranscription(&lex, nullptr, 0, &queue), KX_OOC_ARGUMENT);
  tts_kx_PtrList_Des(&notALexicon);
  tts_kx_LexChain_Des(&lex);
}

TEST(LexChainFaultSweep, ChainOfThreeWithPostProcessors) {
  kxtest::FaultSweep([](kxtest::TestHeap &heap) -> TAMR_ERROR {
    OOCAllocator alloc;
    tts_kx_OOCAllocator_ConOnHeap(&alloc, heap.Engine());
    TestLex c, b, a, p;
    ConTestLex(&c, &alloc, nullptr, 4);
    c.table["o1"] = {{"c1", 1}, {"c2", 1}};
    ConTestLex(&b, &alloc, &c, 4);
    ConTestLex(&a, &alloc, &b, 4);
    a.table["w"] = {{"p1", 1}, {"o1", 4}, {"p2", 1}, {"p3", 1}, {"p4", 1}, {"p5", 1}};
    ConTestLex(&p, &alloc, nullptr, 1);
    p.table["c1"] = {{"x", 1}, {"y", 1}};
    p.table["*"] = {{"z", 1}};
    PtrQueue q;
    int code = tts_kx_PtrQueue_Con(&q, &alloc, 1, 1);
    if (code == 0) code = tts_kx_LexChain_AddPostProcessor(&a, &p);
    char text[] = "w";
    Transcription w;
    tts_kx_Transcription_ConNoCopy(&w, &alloc, text, 2, 4, 0, 0);
    if (code == 0) code = tts_kx_LexChain_FetchTranscription(&a, &w, 1, &q);
    if (code == 0) {
      EXPECT_EQ(tts_kx_PtrQueue_NrItems(&q), 8u);
    }
    while (!tts_kx_PtrQueue_IsEmpty(&q)) {
      tts_kx_PDELETE_Transcription(&alloc, static_cast<Transcription *>(tts_kx_PtrQueue_Item(&q)));
      tts_kx_PtrQueue_Remove(&q);
    }
    tts_kx_PtrQueue_Des(&q);
    for (TestLex *l : {&a, &b, &c, &p}) tts_kx_LexChain_Des(l);
    return (TAMR_ERROR)code;
  });
}

}  // namespace
