// The one-word component's Arabic part-of-speech parser: when it stays
// inactive, a sentence through it in POS-prediction-only mode (text,
// markers and token positions written back, the parser's SET_POSSTR
// strings freed), sentences it leaves alone, and faults in its open and
// its processing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/pronunciation/oneword/oneword_local.h"
#include "frontend/tagging/posparser.h"
#include "oneword_fixture.h"
#include "test_heap.h"

namespace {

using kxtest::FeToken;
using kxtest::TestHeap;
using owtest::Component;
using owtest::Span;

// Feature-dump mode needs no classifier files.
const kxtest::FrontEndEnv::Params kDump = {{"araparsergetfv", "1"}};
const std::string kOn = "arwpospredictiononly\t1\naraparsernumparts\t1\nnrpart_tn\t1\n";
const std::string kPosDict = "[enupos]\nbb\tNOUN bab\n";

TAMR_ERROR Start(Component &c) { return c.t->pfProcessStart(c.h, KX_HSAFE{}); }

TEST(OnewordPosParser, InactiveUnlessPredictionOnlyWithAPosDictionary) {
  struct Case {
    const char *name;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"no key", "araparsernumparts\t1\n" + kPosDict},
      {"key 0", "arwpospredictiononly\t0\n" + kPosDict},
      {"no POS dictionary, no span", kOn},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TestHeap heap;
    Component c(heap);
    ASSERT_EQ(c.Open(k.source, kDump), 0u);
    EXPECT_EQ(c.Record()->posActive, 0u);
    EXPECT_EQ(c.Record()->posParser, nullptr);
  }
  // A span without a POS dictionary makes it active.
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open("araparsermwspan\t2\n" + kOn, kDump), 0u);
  EXPECT_EQ(c.Record()->posActive, 1u);
  EXPECT_NE(c.Record()->posParser, nullptr);
  // A reopen closes and opens the parser again.
  EXPECT_EQ(c.t->pfObjReopen(c.h), 0u);
  EXPECT_EQ(c.Record()->posActive, 1u);
}

TEST(OnewordPosParser, MissingClassifierFailsTheOpen) {
  TestHeap heap;
  Component c(heap);
  EXPECT_EQ(c.Open(kOn + kPosDict), KX_POSPARSER_ERR_CONFIG);
  EXPECT_TRUE(c.Logged(KX_POSPARSER_MSG_NO_CLASSIFIER));
}

TEST(OnewordPosParser, SentenceThroughTheParser) {
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(kOn + kPosDict, kDump), 0u);
  ASSERT_EQ(c.Record()->posActive, 1u);
  ASSERT_EQ(Start(c), 0u);
  ASSERT_EQ(c.Record()->posActive, 1u);
  ASSERT_EQ(c.env.NewSentence("bb cc", {kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0, nullptr, 5),
                                        kxtest::FeMarker(MARKER_WORD, 0, nullptr, 2),
                                        kxtest::FeMarker(MARKER_WORD, 3, nullptr, 2)}),
            0u);
  ASSERT_EQ(c.env.AddTokens({Span(0, 5)}), 0u);
  ASSERT_EQ(c.env.SetEos(), 0u);
  FeOneword *o = c.Record();
  ASSERT_EQ(tts_kx_oneword_posparser_Process(o, c.env.Db()), 0u);
  EXPECT_EQ(c.env.Text(), "bab cc");
  // The user token reaches the end of the longer text.
  const std::vector<FeToken> tokens = c.env.Tokens();
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].from, 0u);
  EXPECT_EQ(tokens[0].to, 6u);
  // WORD markers rebuilt, one SET_POSSTR for the known word, no SET_TOK left.
  std::string kinds;
  std::string posString;
  for (const MarkerT &m : c.env.Markers()) {
    kinds += std::to_string(m.type) + "@" + std::to_string(m.curPos) + " ";
    if (m.type == MARKER_SET_POSSTR) posString = m.arg.str != nullptr ? m.arg.str : "";
  }
  EXPECT_EQ(kinds, "2@0 1@0 58@0 1@4 ");
  EXPECT_EQ(posString, "NOUN");
  // The whole component over the same kind of sentence (the heap's leak
  // check at the end shows the parser's strings were freed).
  ASSERT_EQ(c.Run("bb cc", {Span(0, 5)}), 0u);
  EXPECT_EQ(c.env.Text(), "bab cc");
  EXPECT_EQ(c.t->pfProcessEnd(c.h), 0u);
}

TEST(OnewordPosParser, SentencesLeftAlone) {
  TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(kOn + kPosDict, kDump), 0u);
  ASSERT_EQ(Start(c), 0u);
  FeOneword *o = c.Record();
  for (const std::string &text : {std::string(""), std::string("b")}) {
    ASSERT_EQ(c.env.NewSentence(text), 0u);
    EXPECT_EQ(tts_kx_oneword_posparser_Process(o, c.env.Db()), 0u);
    EXPECT_EQ(c.env.Text(), text);
  }
  // Without the end-of-sentence field the token keeps its positions.
  ASSERT_EQ(c.env.NewSentence("bb cc"), 0u);
  ASSERT_EQ(c.env.AddTokens({Span(0, 5)}), 0u);
  ASSERT_EQ(tts_kx_oneword_posparser_Process(o, c.env.Db()), 0u);
  EXPECT_EQ(c.env.Text(), "bab cc");
  EXPECT_EQ(c.env.Tokens()[0].to, 5u);
}

TEST(OnewordPosParserFaults, OpenAndProcess) {
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        TAMR_ERROR e = c.Open(kOn + kPosDict, kDump);
        if (e != 0) return e;
        if ((e = Start(c)) != 0) return e;
        if ((e = c.env.NewSentence("bb cc", {kxtest::FeMarker(MARKER_SENTENCE_BOUNDARY, 0, nullptr, 5),
                                              kxtest::FeMarker(MARKER_WORD, 0, nullptr, 2)})) != 0)
          return e;
        if ((e = c.env.AddTokens({Span(0, 5)})) != 0) return e;
        if ((e = c.env.SetEos()) != 0) return e;
        return tts_kx_oneword_posparser_Process(c.Record(), c.env.Db());
      },
      100000, true);
}

}  // namespace
