// The decision-tree lexicon: its class record, parameter lists, finding
// words, the version text and failed allocations; and one word's
// transcription through tts_kx_dt_Main with the rewrite-grammar, phoneme-map
// and linguistic-database services.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dt_fixture.h"
#include "frontend/pronunciation/decisiontrees/dtlex.h"
#include "test_heap.h"

namespace {

using dttest::Buffer;
using dttest::ChainTree;
using dttest::Find;
using dttest::MainEnv;
using kxtest::TestHeap;

// Mostly different values, to show that the order in the tree is not the order of the parameter
// ids: the 3, 4 and 5 at the front come back as ids 1, 2 and 3.
std::array<uint32_t, 11> Defaults() { return {3, 4, 5, 6, 0, 0, 6, 0, 9, 1000, 0}; }

// Graphemes a b c ~ (the last gives "~"); a: "a" 0 | "e" 10 | "o" 20.
std::string WordTree(std::array<uint32_t, 11> params = {0, 0, 0, 0, 0, 0, 6, 0, 0, 1000, 0}) {
  // Only the candidates of "a" carry scores, so the score of a word with one "a" is simply 0, 10
  // or 20.
  return ChainTree({"a", "b", "c", "t", "\x82"},
                   {{{"a", 0}, {"e", 10}, {"o", 20}}, {{"b", 0}}, {{"t&S", 0}}, {{"~", 0}}, {{"E", 0}}}, &params);
}

// One lexicon over a buffer it does not own. The constructor's result is kept in `code` for the
// test to check, and the lexicon is deleted in the destructor body while its buffer and allocator,
// both members, still exist.
struct Lex {
  TestHeap &heap;
  OOCAllocator alloc;
  Buffer buffer;
  LexDT *lex = nullptr;
  int code;
  Lex(TestHeap &h, const std::string &bytes) : heap(h), alloc(dttest::Allocator(h)), buffer(bytes) {
    code = tts_kx_PNEW_LexDT_Con(&alloc, &alloc, nullptr, buffer.data(), nullptr, &lex);
  }
  ~Lex() { EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, lex), 0); }
};

TEST(LexDT, ClassRecordAndParameters) {
  TestHeap heap;
  Lex l(heap, WordTree(Defaults()));
  ASSERT_EQ(l.code, 0);
  EXPECT_EQ(l.lex->base.object.cls, tts_kx_GetLexDTClass());
  EXPECT_EQ(tts_kx_Object__IsKindOf(l.lex, tts_kx_GetLexChainClass()), 1);
  EXPECT_EQ(tts_kx___LexDT.FindWord, &tts_kx__LexDT_FindWord);
  EXPECT_EQ(tts_kx__LexDT_AcceptWordType(l.lex, KX_TRANS_ORTHOGRAPHIC), 1);
  EXPECT_EQ(tts_kx__LexDT_AcceptWordType(l.lex, KX_TRANS_PHONETIC), 0);
  // Ids 0 to 8 exist; 9 is the first that does not.
  for (TAMR_U32 id = 0; id < 10; ++id) EXPECT_EQ(tts_kx_LexDT_HasParam(l.lex, id), id < 9 ? 1 : 0) << id;

  // Defaults and current values of every id.
  LexParamItem items[9];
  // 77 is none of the expected values, so an entry the call fails to fill shows up.
  for (TAMR_U32 id = 0; id < 9; ++id) items[id] = {id, 77};
  EXPECT_EQ(tts_kx_LexDT_GetParamListDefaults(l.lex, items, 9), 0);
  // The tree's list rearranged by id. A new lexicon starts with its current values equal to these,
  // which the second call checks.
  const TAMR_U32 defaults[9] = {6, 3, 4, 5, 6, 0, 9, 0, 0};
  for (TAMR_U32 id = 0; id < 9; ++id) EXPECT_EQ(items[id].value, defaults[id]) << id;
  EXPECT_EQ(tts_kx_LexDT_GetParamList(l.lex, items, 9), 0);
  for (TAMR_U32 id = 0; id < 9; ++id) EXPECT_EQ(items[id].value, defaults[id]) << id;

  // An invalid id between two valid ones: both applied, the data code.
  LexParamItem set[] = {{1, 0x12345}, {9, 1}, {5, (TAMR_U32)-40}};
  // The bad id does not stop the list, so id 5 after it is still set. Id 1 keeps only the low 16
  // bits, 0x12345 becoming 0x2345, while id 5 is signed and keeps -40.
  EXPECT_EQ(tts_kx_LexDT_SetParamList(l.lex, set, 3), KX_OOC_DATA);
  EXPECT_EQ(l.lex->search->scorePruning, 0x2345);
  EXPECT_EQ(l.lex->post->variantThreshold, -40);
  LexParamItem get[] = {{1, 0}, {5, 0}, {12, 7}};
  EXPECT_EQ(tts_kx_LexDT_GetParamList(l.lex, get, 3), KX_OOC_DATA);
  EXPECT_EQ(get[0].value, 0x2345u);
  EXPECT_EQ(get[1].value, (TAMR_U32)-40);
  // The entry with the unknown id keeps the value it came with.
  EXPECT_EQ(get[2].value, 7u);
  EXPECT_EQ(tts_kx_LexDT_SetParamList(l.lex, nullptr, 0), 0);
  // The bins are reallocated for a new count; a failed reallocation keeps the old one.
  LexParamItem bins[] = {{3, 1000}};
  EXPECT_EQ(tts_kx_LexDT_SetParamList(l.lex, bins, 1), 0);
  EXPECT_EQ(l.lex->search->binCount, 1000u);
  // Makes the next allocation fail, which here is the one for the 5000 bins.
  heap.FailAt(1);
  bins[0].value = 5000;
  EXPECT_EQ(tts_kx_LexDT_SetParamList(l.lex, bins, 1), KX_OOC_RESOURCE);
  EXPECT_EQ(l.lex->search->binCount, 1000u);
}

TEST(LexDT, FindsTranscriptionsBestFirst) {
  TestHeap heap;
  Lex l(heap, WordTree());
  ASSERT_EQ(l.code, 0);
  std::vector<int> scores;
  int code = -1;
  // The three candidates of "a" combine with the single one of "b": 0 + 0, 10 + 0 and 20 + 0,
  // returned in rising order.
  EXPECT_EQ(Find(l.lex, "ab", &code, &scores), (std::vector<std::string>{"ab", "eb", "ob"}));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(scores, (std::vector<int>{0, 10, 20}));
  // An empty word gives no result and code 0, whereas the unknown "z" below gives no result and a
  // code of its own.
  EXPECT_EQ(Find(l.lex, "", &code), std::vector<std::string>{});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Find(l.lex, "abz", &code), std::vector<std::string>{});
  EXPECT_EQ(code, KX_DT_UNKNOWN_GRAPHEME);
  // Id 0 limits the number of results: 0 suppresses them all and 1 keeps the best.
  LexParamItem count[] = {{0, 0}};
  ASSERT_EQ(tts_kx_LexDT_SetParamList(l.lex, count, 1), 0);
  EXPECT_EQ(Find(l.lex, "ab", &code), std::vector<std::string>{});
  count[0].value = 1;
  ASSERT_EQ(tts_kx_LexDT_SetParamList(l.lex, count, 1), 0);
  EXPECT_EQ(Find(l.lex, "ab", &code), std::vector<std::string>{"ab"});
  // Through the chain of its base class.
  Transcription w;
  ASSERT_EQ(tts_kx_Transcription_Con(&w, &l.alloc, "ba", 2, KX_TRANS_ORTHOGRAPHIC, 1), 0);
  PtrQueue q;
  ASSERT_EQ(tts_kx_PtrQueue_Con(&q, &l.alloc, 5, 5), 0);
  // The limit of 1 set above still holds, so exactly one item is expected. The queue is emptied by
  // hand here because Find calls the lexicon's own function and would bypass the chain.
  EXPECT_EQ(tts_kx_LexChain_FetchTranscription(l.lex, &w, 0, &q), 0);
  ASSERT_EQ(tts_kx_PtrQueue_NrItems(&q), 1u);
  auto *t = static_cast<Transcription *>(tts_kx_PtrQueue_Item(&q));
  EXPECT_STREQ(t->string, "ba");
  tts_kx_PDELETE_Transcription(&l.alloc, t);
  tts_kx_PtrQueue_Remove(&q);
  tts_kx_PtrQueue_Des(&q);
  tts_kx_Transcription_Des(&w);
}

TEST(LexDT, EmptyLexiconGraphemesAndVersionText) {
  TestHeap heap;
  OOCAllocator alloc = dttest::Allocator(heap);
  LexDT *empty = nullptr;
  // A null buffer is accepted and gives a lexicon without graphemes, whose lookups find nothing.
  ASSERT_EQ(tts_kx_PNEW_LexDT_Con(&alloc, &alloc, nullptr, nullptr, nullptr, &empty), 0);
  EXPECT_EQ(Find(empty, "ab"), std::vector<std::string>{});
  EXPECT_EQ(tts_kx_LexDT_GetNumGraphemes(empty), 0u);
  EXPECT_EQ(tts_kx_LexDT_BorrowGrapheme(empty, 0), nullptr);
  EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, empty), 0);

  Lex l(heap, WordTree());
  EXPECT_EQ(tts_kx_LexDT_GetNumGraphemes(l.lex), 5u);
  // Only the low byte of the index counts: 0x101 is taken as 1, the grapheme "b". Index 5 is one
  // past the last and gives null.
  EXPECT_STREQ(tts_kx_LexDT_BorrowGrapheme(l.lex, 0x101), "b");
  EXPECT_EQ(tts_kx_LexDT_BorrowGrapheme(l.lex, 5), nullptr);
  char *text = nullptr;
  ASSERT_EQ(tts_kx_LexDT_GetVersionString(l.lex, &text), 0);
  // The text comes in a block of 800 bytes that belongs to the caller, who frees it at the end of
  // the test.
  EXPECT_EQ(heap.SizeOf(text), 800u);
  const std::string v = text;
  // Finding the text at position 0 ties it to the start; the last lines are compared with the
  // tail, and the part between may stand anywhere.
  EXPECT_EQ(v.find("LexDT Version 4\nLexDT build ID: 21586\n  question ID size 2\n"), 0u);
  EXPECT_NE(v.find("  grapheme initials table: 0\n  grapheme start node table: 1\n"), std::string::npos);
  const std::string end = "  character size: 1\n  node links: 1\n";
  EXPECT_EQ(v.substr(v.size() - end.size()), end);
  tts_kx_OOCAllocator_Free(&l.alloc, text);
}

TEST(LexDT, OwnedBufferFreedWithTheLexicon) {
  TestHeap heap;
  OOCAllocator alloc = dttest::Allocator(heap);
  const std::string bytes = WordTree();
  void *copy = tts_kx_OOCAllocator_Malloc(&alloc, bytes.size(), nullptr);
  std::memcpy(copy, bytes.data(), bytes.size());
  LexDT *lex = nullptr;
  // The allocator as fifth argument hands the buffer over: deleting the lexicon frees it as well,
  // which the count of 0 live blocks confirms. The other tests pass null there and keep their
  // buffer.
  ASSERT_EQ(tts_kx_PNEW_LexDT_Con(&alloc, &alloc, nullptr, copy, &alloc, &lex), 0);
  EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, lex), 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  // A buffer the lexicon refuses stays the caller's.
  std::string bad = bytes;
  // Changing this one header byte is enough for the constructor to answer KX_OOC_VERSION.
  bad[8] = 3;
  copy = tts_kx_OOCAllocator_Malloc(&alloc, bad.size(), nullptr);
  std::memcpy(copy, bad.data(), bad.size());
  EXPECT_EQ(tts_kx_PNEW_LexDT_Con(&alloc, &alloc, nullptr, copy, &alloc, &lex), KX_OOC_VERSION);
  // `lex` still held the address of the deleted lexicon, so this shows that a failed construction
  // clears the pointer.
  EXPECT_EQ(lex, nullptr);
  EXPECT_TRUE(heap.IsLive(copy));
  tts_kx_OOCAllocator_Free(&alloc, copy);
}

// Builds a lexicon and looks up one word while allocations fail. Whatever step fails, the body
// releases all it has built and returns the code.
TEST(LexDT, FaultSweepConstructionAndFind) {
  const std::string bytes = WordTree();
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    OOCAllocator alloc = dttest::Allocator(heap);
    Buffer buffer(bytes);
    LexDT *lex = nullptr;
    int code = tts_kx_PNEW_LexDT_Con(&alloc, &alloc, nullptr, buffer.data(), nullptr, &lex);
    if (code != 0) return (TAMR_ERROR)code;
    // Zeroed because both are destroyed below in any case, even when a failure kept one of them
    // from being constructed.
    Transcription w{};
    PtrQueue q{};
    code = tts_kx_Transcription_Con(&w, &alloc, "abab", 4, KX_TRANS_ORTHOGRAPHIC, 1);
    if (code == 0) code = tts_kx_PtrQueue_Con(&q, &alloc, 5, 5);
    if (code == 0) {
      code = tts_kx__LexDT_FindWord(lex, &w, &q);
      // Runs after a failed lookup too, since results may already be in the queue and destroying
      // the queue is not relied on to delete them.
      while (!tts_kx_PtrQueue_IsEmpty(&q)) {
        tts_kx_PDELETE_Transcription(&alloc, static_cast<Transcription *>(tts_kx_PtrQueue_Item(&q)));
        tts_kx_PtrQueue_Remove(&q);
      }
    }
    tts_kx_PtrQueue_Des(&q);
    tts_kx_Transcription_Des(&w);
    EXPECT_EQ(tts_kx_OOC_PlacementDeleteObject(&alloc, lex), 0);
    return (TAMR_ERROR)code;
  });
}

// ---------------------------------------------------------------------------
// tts_kx_dt_Main

// The grammar: "dtpostproc" writes o for e, "dtpostproc_spell" writes u for e.
std::string PostGrammar() {
  // The third module is present but empty, and there is none for "latin"; the tag tests need both
  // cases.
  return MainEnv::Grammar({{"dtpostproc", "e", "o"}, {"dtpostproc_spell", "e", "u"}, {"dtpostproc_phon", "", ""}});
}

// Opens the services and the lexicon in SetUp, where a failed ASSERT ends the test, which it could
// not do in a constructor. The lexicon goes first in TearDown, as it was allocated from the heap
// that the environment also uses.
struct Main : ::testing::Test {
  TestHeap heap;
  MainEnv env{heap};
  std::unique_ptr<Lex> lex;
  void SetUp() override {
    ASSERT_EQ(env.Open(PostGrammar()), 0u);
    lex = std::make_unique<Lex>(heap, WordTree());
    ASSERT_EQ(lex->code, 0);
  }
  void TearDown() override { lex.reset(); }
};

TEST_F(Main, BestToTheResultsFurtherOnesToTheWordRecord) {
  const TAMR_U16 word = env.Word();
  // The tree gives "ab", "eb" and "ob". The first goes to the callback; the other two go to the
  // word record after post-processing, which turns "eb" into "ob".
  EXPECT_EQ(env.Run(lex->lex, "ab", word), 0u);
  ASSERT_EQ(env.appended.size(), 1u);
  EXPECT_EQ(env.appended[0].phon, "ab");
  EXPECT_EQ(env.appended[0].pos, "*");
  EXPECT_EQ(env.appended[0].cls, "*");
  // With a word record the callback gets 0 here; the next test shows 1 when the word id is 0.
  EXPECT_EQ(env.appended[0].separate, 0);
  // "eb" went through "dtpostproc" as "ob".
  EXPECT_EQ(env.Multiphon(word), "ob\x12ob\x12;_");
  // An earlier value stays in front.
  const TAMR_U16 second = env.Word("V");
  EXPECT_EQ(env.Run(lex->lex, "ab", second), 0u);
  EXPECT_EQ(env.Multiphon(second), "V\x12ob\x12ob\x12;_");
  EXPECT_TRUE(env.env.log.HasText("DT: eb"));
  EXPECT_TRUE(env.env.log.HasText("dtpostproc L1: eb"));
  EXPECT_TRUE(env.env.log.HasText("dtpostproc O1: ob"));
}

TEST_F(Main, OneResultOrNoWordRecord) {
  LexParamItem one[] = {{0, 1}};
  ASSERT_EQ(tts_kx_LexDT_SetParamList(lex->lex, one, 1), 0);
  const TAMR_U16 word = env.Word();
  EXPECT_EQ(env.Run(lex->lex, "ab", word), 0u);
  // With no further result the closing ";_" is still written, unlike the last case of this test,
  // where the field stays unset.
  EXPECT_EQ(env.Multiphon(word), ";_");
  one[0].value = 6;
  ASSERT_EQ(tts_kx_LexDT_SetParamList(lex->lex, one, 1), 0);
  env.appended.clear();
  // Word id 0 stands for no word record, so there is nowhere to put the further results.
  EXPECT_EQ(env.Run(lex->lex, "ab", 0), 0u);
  ASSERT_EQ(env.appended.size(), 1u);
  EXPECT_EQ(env.appended[0].separate, 1);
  // Output count 0 and the empty word: nothing at all.
  one[0].value = 0;
  ASSERT_EQ(tts_kx_LexDT_SetParamList(lex->lex, one, 1), 0);
  const TAMR_U16 none = env.Word();
  env.appended.clear();
  EXPECT_EQ(env.Run(lex->lex, "ab", none), 0u);
  EXPECT_EQ(env.Run(lex->lex, "", none), 0u);
  EXPECT_TRUE(env.appended.empty());
  EXPECT_FALSE(env.HasMultiphon(none));
}

TEST_F(Main, UnknownGraphemeIsReportedNotFailed) {
  const TAMR_U16 word = env.Word();
  // The code reaches the caller and one public message is logged, but neither the callback nor the
  // word record gets anything.
  EXPECT_EQ(env.Run(lex->lex, "abz", word), (TAMR_ERROR)KX_DT_UNKNOWN_GRAPHEME);
  EXPECT_TRUE(env.env.log.CountPublic(KX_DT_MSG_UNKNOWN_GRAPHEME) == 1);
  EXPECT_TRUE(env.appended.empty());
  EXPECT_FALSE(env.HasMultiphon(word));
}

TEST_F(Main, LongWordsAreCutAtACharacterBoundary) {
  // Id 7 is switched on because the words are runs of one letter: every b has to come out as its
  // own phoneme for the length of the result to show where the word was cut.
  LexParamItem repeat[] = {{7, 1}, {0, 1}};
  ASSERT_EQ(tts_kx_LexDT_SetParamList(lex->lex, repeat, 2), 0);
  EXPECT_EQ(env.Run(lex->lex, std::string(200, 'b'), 0), 0u);
  ASSERT_EQ(env.appended.size(), 1u);
  // 200 bytes are cut to 127. Run enlarges the first layer to 201 bytes, so the limit does not
  // come from the fixture's buffer.
  EXPECT_EQ(env.appended[0].phon, std::string(127, 'b'));
  // "é" (depes 0x82) across byte 127 is left out whole.
  env.appended.clear();
  // The two bytes of "é" are numbers 127 and 128, so a cut after 127 would split it. It is dropped
  // whole, along with the "bbb" after it.
  EXPECT_EQ(env.Run(lex->lex, std::string(126, 'b') + "\xC3\xA9" + "bbb", 0), 0u);
  ASSERT_EQ(env.appended.size(), 1u);
  EXPECT_EQ(env.appended[0].phon, std::string(126, 'b'));
  env.appended.clear();
  // Shows that a short word keeps its "é": it is converted to 0x82, which the tree knows as the
  // grapheme for "E".
  EXPECT_EQ(env.Run(lex->lex, "b\xC3\xA9", 0), 0u);
  EXPECT_EQ(env.appended[0].phon, "bE");
}

TEST_F(Main, TagModulesRichTranscriptionAndTilde) {
  LexParamItem one[] = {{0, 1}};
  // One result per word, so that each case looks only at what the callback receives.
  ASSERT_EQ(tts_kx_LexDT_SetParamList(lex->lex, one, 1), 0);
  struct Case {
    const char *word, *tag;
    TAMR_U32 noRich;
    const char *result;
  };
  const Case cases[] = {
      {"cat", "spell", 0, "t&Sa~"},      // "dtpostproc_spell" leaves these alone
      {"b", "normal", 0, "b"},
      {"ta", "latin", 0, "~a"},          // no "dtpostproc_latin": the plain module; '~' survives it
      {"ct", "phon", 0, "t&S~"},         // an empty module of the tag
      {"ct", "latin", 1, "t&S~"},        // no rich transcription: as the tree gives it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.tag);
    // Set for each case because the context is shared by all of them; it is put back to 0 after
    // the loop.
    env.ctx.noRich = c.noRich;
    env.appended.clear();
    EXPECT_EQ(env.Run(lex->lex, c.word, 0, c.tag), 0u);
    ASSERT_EQ(env.appended.size(), 1u);
    EXPECT_EQ(env.appended[0].phon, c.result);
  }
  env.ctx.noRich = 0;
  one[0].value = 3;
  ASSERT_EQ(tts_kx_LexDT_SetParamList(lex->lex, one, 1), 0);
  const TAMR_U16 word = env.Word();
  EXPECT_EQ(env.Run(lex->lex, "a", word, "spell"), 0u);
  // The tag picks the module: "dtpostproc_spell" writes "u" where the plain module would write
  // "o". The third result is already "o" and no rule touches it.
  EXPECT_EQ(env.Multiphon(word), "u\x12o\x12;_");
  EXPECT_TRUE(env.env.log.HasText("dtpostproc_spell L1: e"));
}

TEST_F(Main, TreePhonesMappedThroughThePhonemeMap) {
  LexParamItem one[] = {{0, 1}};
  ASSERT_EQ(tts_kx_LexDT_SetParamList(lex->lex, one, 1), 0);
  // The tag "phon" has an empty module, so any difference between "t&Sa" and "tSa" comes from the
  // phoneme map alone.
  env.ctx.mapTreePhones = 1;
  // The language map of the standard voice writes t&S as tS.
  EXPECT_EQ(env.Run(lex->lex, "ca", 0, "phon"), 0u);
  ASSERT_EQ(env.appended.size(), 1u);
  EXPECT_EQ(env.appended[0].phon, "tSa");
  // Not with no rich transcription.
  env.ctx.noRich = 1;
  env.appended.clear();
  EXPECT_EQ(env.Run(lex->lex, "ca", 0, "phon"), 0u);
  EXPECT_EQ(env.appended[0].phon, "t&Sa");
}

TEST_F(Main, FailuresEndTheCall) {
  // A grammar without any post-processing module.
  TestHeap h;
  MainEnv bare(h);
  // Neither the module for a tag nor the plain "dtpostproc" exists in this grammar, so there is
  // nothing to fall back on and the call ends before any result is appended.
  ASSERT_EQ(bare.Open(MainEnv::Grammar({{"other", "", ""}})), 0u);
  Lex l(h, WordTree());
  EXPECT_EQ(bare.Run(l.lex, "ab", 0), KX_DEPES_ERR_NOT_FOUND);
  EXPECT_TRUE(bare.appended.empty());
  // AppendPhon failing.
  env.appendResult = KX_DT_ERR_NO_MEMORY;
  const TAMR_U16 word = env.Word();
  // The callback's error is returned as it is, and the further results are not written to the word
  // record either.
  EXPECT_EQ(env.Run(lex->lex, "ab", word), KX_DT_ERR_NO_MEMORY);
  EXPECT_FALSE(env.HasMultiphon(word));
  // Invalid UTF-8 in the word: the converter's code.
  env.appendResult = 0;
  // 0xC3 opens a two-byte sequence that the end of the word breaks off.
  EXPECT_NE(env.Run(lex->lex, "a\xC3", 0), 0u);
}

// Sweeps only the call of Run. The test counts its own attempts, because the setup has to succeed
// each time and must not use up the failing allocation.
TEST(DtMainFaults, SweepOfOneWord) {
  const std::string bytes = WordTree();
  long run = 0;
  kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    ++run;
    // Switches failures off while the environment, the lexicon and the word record are built.
    heap.FailAt(0);
    TAMR_ERROR e = 0;
    {
      MainEnv env(heap);
      EXPECT_EQ(env.Open(PostGrammar()), 0u);
      Lex l(heap, bytes);
      // A value already in the record takes the sweep through the path that puts further results
      // behind it.
      const TAMR_U16 word = env.Word("V");
      // Counting starts here, so attempt n makes the n-th allocation inside Run fail. It is
      // switched off again before the destructors of this block run.
      heap.FailAt(run);
      e = env.Run(l.lex, "ab", word, "spell");
      heap.FailAt(0);
    }
    // Returned outside the block, when the environment and the lexicon have already released their
    // memory.
    return e;
  }, 100000, true);
}

// The demo's tree through the demo's post-processing grammar, which leaves
// the tree's transcriptions as they are (its one result here: the others
// fall below the variant pruning).
TEST(DtMainDemo, DemoTreeAndGrammar) {
  auto read = [](const std::string &name) {
    // Binary mode keeps the bytes as they are on platforms that translate line ends.
    std::ifstream in(std::string(KX_DEMO_DIR) + "/voice/dat_files/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  };
  const std::string form = read("dt_enu_demo.dat");
  TestHeap heap;
  MainEnv env(heap);
  ASSERT_EQ(env.Open(read("depes_enu.dat")), 0u);
  // The tree of the one chunk: names "normal", padded to 8 bytes.
  const size_t chunk = form.find("normal");
  ASSERT_NE(chunk, std::string::npos);
  // "normal" and its NUL take 7 bytes, padded to 8, so the tree starts 8 bytes after the name. Lex
  // copies it into an aligned buffer, since its place in the file need not be aligned.
  Lex l(heap, form.substr(chunk + 8));
  ASSERT_EQ(l.code, 0);
  const TAMR_U16 word = env.Word();
  EXPECT_EQ(env.Run(l.lex, "chat", word), 0u);
  ASSERT_EQ(env.appended.size(), 1u);
  EXPECT_EQ(env.appended[0].phon, "t&S'at");
  // Only the closing mark, so the tree gave no result beyond the one appended.
  EXPECT_EQ(env.Multiphon(word), ";_");
}

}  // namespace
