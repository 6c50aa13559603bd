// The "pp/sent_parser" component: its interface, calls outside a
// synthesis, streams that cannot be opened, failures that end the
// synthesis, and its lifecycle (open failures, the data's base name,
// reopen with and without a pipeline switch of its own, close).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_sent_parser.h"
#include "frontend/lingdb/preprocessing/pp_sentpar.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "sentpar_fixture.h"

using sptest::Chain;
using sptest::Step;

// The loop leaves the version 1 table in t, so the null check after version 2 shows that a refused
// version also clears the caller's pointer instead of leaving the old table in it.
TEST(SentenceParserComponent, InterfaceTable) {
  const void *t = nullptr;
  for (TAMR_U32 v : {0u, 1u}) {
    ASSERT_EQ(tts_kx_pp_sent_parser_GetInterface(v, &t), 0u);
    const auto *m = static_cast<const IPipelineModule *>(t);
    EXPECT_TRUE(m->pfObjOpen && m->pfObjClose && m->pfObjReopen && m->pfProcessStart && m->pfProcess &&
                m->pfProcessEnd);
    EXPECT_FALSE(m->pfClassOpen || m->pfClassClose || m->pfResourceTypes || m->pfResourceLoad ||
                 m->pfResourceUnload || m->pfResourceEnable || m->pfResourceDisable);
  }
  EXPECT_EQ(tts_kx_pp_sent_parser_GetInterface(2, &t), 0x8d402001u);
  EXPECT_EQ(t, nullptr);
}

TEST(SentenceParserComponent, CallsOutsideASynthesis) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  ASSERT_EQ(env.OpenWithData(), 0u);
  ASSERT_EQ(env.AddTextParser(), 0u);
  ASSERT_EQ(env.AddSentenceParser(), 0u);
  const IPipelineModule *t = env.Table(1);
  // 99 is only a filler: these calls are judged by their return codes. With no synthesis started,
  // a good handle gets 0x8d402011, but a null result pointer gets 0x8d402007, so the argument is
  // checked before the state.
  TAMR_U32 result = 99;
  EXPECT_EQ(t->pfProcess(env.Object(1), KX_HSAFE{}, &result), 0x8d402011u);
  EXPECT_EQ(t->pfProcess(env.Object(1), KX_HSAFE{}, nullptr), 0x8d402007u);
  KX_HSAFE wrong = env.Object(1);
  // The data pointer stays right and only the check number is off by one, so each entry has to
  // compare that number. The refused close must leave the object whole, because the same object is
  // started and closed properly below.
  wrong.u32Check = KX_PP_SENT_PARSER_CHECK + 1;
  EXPECT_EQ(t->pfProcess(wrong, KX_HSAFE{}, &result), 0x8d402008u);
  EXPECT_EQ(t->pfProcessStart(wrong, KX_HSAFE{}), 0x8d402008u);
  EXPECT_EQ(t->pfObjReopen(wrong), 0x8d402008u);
  EXPECT_EQ(t->pfObjClose(wrong), 0x8d402008u);
  ASSERT_EQ(env.Start(), 0u);
  ASSERT_EQ(env.EndSynthesis(), 0u);
  // A finished synthesis puts the object back where it was before its first start, with the same
  // code as above.
  EXPECT_EQ(t->pfProcess(env.Object(1), KX_HSAFE{}, &result), 0x8d402011u);
  EXPECT_EQ(env.Close(), 0u);
}

TEST(SentenceParserComponent, InputStreamsWithoutWriters) {
  // Alone in the chain behind the input writer, the parser finds no writer
  // of its marker stream: the start fails and closes what it opened.
  kxtest::TestHeap heap;
  {
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.OpenWithData(), 0u);
    ASSERT_EQ(env.AddSentenceParser(), 0u);
    EXPECT_EQ(env.Start(), 0x88f02014u);
    TAMR_U32 result = 0;
    // The failed start leaves no half-started synthesis: Process answers as if start had never
    // been called, and the object still closes normally.
    EXPECT_EQ(env.Process(0, &result), 0x8d402011u);
    EXPECT_EQ(env.Close(), 0u);
  }
  // Counted outside the inner scope, once the environment is destroyed, so that its own blocks are
  // not taken for leaks of the failed start.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(SentenceParserComponent, FailureEndsTheSynthesisAndClosesTheOutputs) {
  // An element whose reference length cannot be formed.
  sptest::Direct d;
  ASSERT_EQ(d.Open(), 0u);
  ASSERT_EQ(d.WriteText("abcdef Z"), 0u);
  // The SYNC marker has reference position 10, while the markers after it in the text have 2 and
  // 4, so the references run backwards.
  ASSERT_EQ(d.WriteMarkers("16384@10+0>0 29@2+0>5='b' 3@4+3>6=1"), 0u);
  ASSERT_EQ(d.EndInputs(), 0u);
  const Step s = d.Call();
  EXPECT_EQ(s.rc, KX_SENTPAR_ERR_INVALID_ARG);
  // The failing call reports full along with its error, and both output streams are ended, so
  // readers behind the parser do not wait for more.
  EXPECT_EQ(s.result, (TAMR_U32)KX_RESULTS_FULL);
  EXPECT_EQ(d.env.OutputEnded(0), 1u);
  EXPECT_EQ(d.env.OutputEnded(1), 1u);
}

TEST(SentenceParserComponent, WorkingTextIsBoundedByItsBlock) {
  // Without sentence detection a long text without boundaries is handed on
  // in parts that fit the working block; nothing is lost.
  std::string text;
  while (text.size() < 70000) text += "word ";
  sptest::Direct d;
  ASSERT_EQ(d.Open({{"eosdetection", "0"}}), 0u);
  ASSERT_EQ(d.WriteText(text), 0u);
  ASSERT_EQ(d.WriteMarkers("16384@0+0>0"), 0u);
  ASSERT_EQ(d.EndInputs(), 0u);
  std::string out;
  int elements = 0;
  // Ten calls are far more than the two parts need; the limit keeps a parser that never reports
  // full from hanging the test.
  for (int i = 0; i < 10; ++i) {
    const Step s = d.Call();
    ASSERT_EQ(s.rc, 0u);
    out += s.text;
    elements += s.result == KX_RESULTS_PARTIAL;
    if (s.result == KX_RESULTS_FULL) break;
  }
  EXPECT_EQ(elements, 2);
  // The second part begins with a blank, which is trimmed.
  std::string joined = text;
  // If the first part ends in "word" and the blank after it is trimmed from the second, the output
  // holds "wordword" at the seam. The find position plus 4 is the index of the lost blank in the
  // input, and that one character is taken out of the expected text. Without a seam the texts must
  // match as they are.
  const size_t cut = out.find("wordword") != std::string::npos ? out.find("wordword") + 4 : std::string::npos;
  if (cut != std::string::npos) joined.erase(cut, 1);
  EXPECT_EQ(out, joined);
}

TEST(SentenceParserLifecycle, OpenFailures) {
  kxtest::TestHeap heap;
  {
    // Without language data.
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_NE(env.AddSentenceParser(), 0u);
  }
  {
    // Without the stream interface.
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.OpenWithData(), 0u);
    ASSERT_EQ(tts_kx_objc_UnregisterObject(env.Record()->pObjc, "SYNTHSTREAM"), 0u);
    EXPECT_NE(env.AddSentenceParser(), 0u);
    // The interface is registered again before the environment goes out of scope, so its teardown
    // finds the registration it made.
    KxObjcObject o{KX_OBJC_KIND_INTERFACE, env.Ss(), KX_HSAFE{}, 0};
    ASSERT_EQ(tts_kx_objc_RegisterObject(env.Record()->pObjc, "SYNTHSTREAM", &o), 0u);
  }
  {
    // A dictionary service whose configuration lookup fails.
    kxtest::PpEnv env(heap);
    ASSERT_EQ(env.OpenWithData(), 0u);
    // The lookup error has to come out of the open unchanged, which is why the exact code is
    // compared here and not just a nonzero one.
    env.dictionary.FailWith(0x8980200a);
    ASSERT_EQ(env.RegisterDictionary(), 0u);
    EXPECT_EQ(env.AddSentenceParser(), 0x8980200au);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  const void *t = nullptr;
  ASSERT_EQ(tts_kx_pp_sent_parser_GetInterface(1, &t), 0u);
  KX_HSAFE obj{};
  KX_HRESOURCE bad{reinterpret_cast<void *>(&heap), 1};
  EXPECT_EQ(static_cast<const IPipelineModule *>(t)->pfObjOpen(KX_HSAFE{}, bad, &obj), 0x8d402007u);
  EXPECT_EQ(obj.pHandleData, nullptr);
}

TEST(SentenceParserLifecycle, DataFallsBackToTheBaseName) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  env.files.Add(kxtest::PpEnv::kPpteName, kxtest::PpEnv::StandardPpte());
  // Only the base name is added for the sentence parser's data, not kPpseName, so the open can
  // succeed only through the fallback.
  env.files.Add("pp/sent/parser", kxtest::PpEnv::StandardPpse());
  ASSERT_EQ(env.Open(), 0u);
  EXPECT_EQ(env.AddSentenceParser(), 0u);
  EXPECT_EQ(env.Close(), 0u);
}

TEST(SentenceParserLifecycle, ReopenReloadsUnlessAnotherComponentSwitched) {
  struct Case {
    const char *switcher;  // null: the parameter is missing
    bool reloaded;
  } cases[] = {{"pp/word_parser", false}, {"pp/sent_parser", true}, {nullptr, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.switcher ? k.switcher : "-");
    sptest::ObjectRig rig(5);
    ASSERT_EQ(rig.Open(), 0u);
    if (k.switcher) {
      ASSERT_EQ(rig.env.SetParam("pipelineswitchcomponent", k.switcher), 0u);
    }
    // Opening the rig may log the same text, so the log is emptied first and the count covers the
    // reopen alone.
    rig.env.log.Clear();
    ASSERT_EQ(tts_kx_sentpar_ObjReopen(rig.parser), 0u);
    int loads = 0;
    for (const auto &t : rig.env.log.Texts()) loads += t.text == "[SPARSER] get EOS definitions";
    EXPECT_EQ(loads, k.reloaded ? 1 : 0);
    // The definitions work either way.
    ASSERT_EQ(tts_kx_sentpar_ProcessStart(rig.parser, KX_HSAFE{}, KX_HSAFE{}), 0u);
    ASSERT_EQ(rig.Fill("A. B", "16384@0+0>0"), 0u);
    ASSERT_EQ(rig.Scan(), 0u);
    // In "A. B" the scanner adds an internal marker of type 2 at position 2 with length 1, which
    // is the blank after the full stop.
    EXPECT_EQ(rig.Markers(), "16384@0+0>0 2i@2+1>2:1=1");
  }
}

TEST(SentenceParserLifecycle, FailedReopenLeavesTheComponentWithoutParser) {
  Chain c;
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.env.EndSynthesis(), 0u);
  // With its data file gone the first reopen fails on loading. The second gets 0x8d402007 instead,
  // as do start and process, because the component no longer holds a parser to work on.
  c.env.files.Remove(kxtest::PpEnv::kPpseName);
  const IPipelineModule *t = c.env.Table(1);
  EXPECT_NE(t->pfObjReopen(c.env.Object(1)), 0u);
  EXPECT_EQ(t->pfObjReopen(c.env.Object(1)), 0x8d402007u);
  EXPECT_EQ(t->pfProcessStart(c.env.Object(1), KX_HSAFE{}), 0x8d402007u);
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfProcess(c.env.Object(1), KX_HSAFE{}, &result), 0x8d402007u);
}

TEST(SentenceParserLifecycle, OpenAndCloseClearItsParameters) {
  kxtest::TestHeap heap;
  kxtest::PpEnv env(heap);
  ASSERT_EQ(env.OpenWithData(), 0u);
  const std::vector<std::string> &names = sptest::HandOverParams();
  auto setAll = [&] {
    // Only the first nine names are used, those beginning with "pp_sentpar_"; the last two of the
    // list are not part of this check.
    for (size_t i = 0; i < 9; ++i) ASSERT_EQ(env.SetParam(names[i], "1"), 0u);
  };
  setAll();
  sentpar *p = nullptr;
  ASSERT_EQ(tts_kx_sentpar_ObjOpen(env.Handle(), env.Ss(), &p, 0), 0u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(env.Param(names[i]), "<missing>") << names[i];
  // Opening has removed the parameters, so they must be set again for the close to have something
  // to clear.
  setAll();
  ASSERT_EQ(tts_kx_sentpar_ObjClose(p), 0u);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(env.Param(names[i]), "<missing>") << names[i];
  // Parameters of others must survive the clearing.
  EXPECT_EQ(env.Param("langcode"), "enu");
  // Null is an error for the close but is accepted by the clearing function.
  EXPECT_EQ(tts_kx_sentpar_ObjClose(nullptr), 0x8d402007u);
  EXPECT_EQ(tts_kx_sentpar_clearAllParameters(nullptr), 0u);
}
