// The back-end adaptation component: voice setup, the voice lexicon with
// its feature-chosen alternatives, split, merged and paired words, the
// grammar passes and the failure paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "fe_env.h"
#include "frontend/prosody/be_adapt.h"
#include "test_heap.h"

namespace {

using kxtest::FeWord;

TEST(BeAdaptHelpers, CountsPartsAndHyphens) {
  EXPECT_EQ(tts_kx_hlp_CntNrPhonWord(""), 1u);
  EXPECT_EQ(tts_kx_hlp_CntNrPhonWord("_ab"), 1u);  // a leading '_' does not count
  EXPECT_EQ(tts_kx_hlp_CntNrPhonWord("a_b_c"), 3u);
  EXPECT_EQ(tts_kx_hlp_CntNrHyphen("a-b-c-d", 1, 5), 2u);
  EXPECT_EQ(tts_kx_hlp_CntNrHyphen("a-b", 0, 99), 1u);
}

TEST(BeAdaptHelpers, ChoosesTheAlternativeByFeatureString) {
  const char *entry = "|1:x;one|1:y;two|2:y;three|";
  struct Case {
    const char *features, *out;
  } cases[] = {
      {"|1:y;", "two"},    // whole string
      {"|2:z;", "three"},  // shortened to "|2:"
      {"|9:z;", "one"},    // nothing matches: the first
      {"|;", "one"},
  };
  for (const Case &c : cases) {
    char out[32];
    EXPECT_TRUE(tts_kx_hlp_ChooseAlternative(entry, c.features, out, sizeof out)) << c.features;
    EXPECT_STREQ(out, c.out) << c.features;
  }
  char out[8];
  EXPECT_FALSE(tts_kx_hlp_ChooseAlternative("|3;open", "|3;", out, sizeof out));  // no closing '|'
  EXPECT_TRUE(tts_kx_hlp_ChooseAlternative("|;abcdefghijk|", "|;", out, sizeof out));
  EXPECT_STREQ(out, "abcdefg");  // cut to the room given
}

// A dictionary word with its transcription and prominence "0".
FeWord BeAdaptWord(TAMR_U16 from, TAMR_U16 to, const std::string &phon) {
  FeWord w;
  w.type = WORD_DCT;
  w.from = from;
  w.to = to;
  w.phon = phon;
  w.hasPhon = true;
  w.prm = "0";
  return w;
}

class BeAdapt : public ::testing::Test {
 protected:
  ~BeAdapt() override { Close(); }
  TAMR_ERROR Open(const std::string &data, const kxtest::FrontEndEnv::Params &params = {}) {
    TAMR_ERROR e = env.OpenStandard(data, params);
    if (e != 0) return e;
    const void *table = nullptr;
    if ((e = tts_kx_be_adapt_GetInterface(1, &table)) != 0) return e;
    t = static_cast<const IFeBeadapt *>(table);
    return t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h);
  }
  void Close() {
    if (h.pHandleData != nullptr) t->pfObjClose(h);
    h = KX_HSAFE{};
  }
  TAMR_ERROR Run(const std::string &text, const std::vector<FeWord> &words) {
    TAMR_ERROR e = env.NewSentence(text);
    if (e == 0) e = env.AddWords(words);
    TAMR_U32 result = 0;
    if (e == 0) e = t->pfProcess(h, env.Db(), &result);
    if (e == 0) {
      EXPECT_EQ(result, 1u);
    }
    return e;
  }
  static FeWord W(TAMR_U16 from, TAMR_U16 to, const std::string &phon, const std::string &prm = "0",
                  TAMR_U32 type = WORD_DCT) {
    FeWord w = BeAdaptWord(from, to, phon);
    w.type = type;
    w.prm = prm;
    return w;
  }
  static FeWord P(TAMR_U16 at, int priority) {
    FeWord w;
    w.type = WORD_PHRASE;
    w.from = w.to = at;
    w.priority = priority;
    return w;
  }
  // Transcriptions of the words (phrase records left out).
  std::vector<std::string> Phons() {
    std::vector<std::string> out;
    for (const FeWord &w : env.Words())
      if (w.type != WORD_PHRASE) out.push_back(w.phon);
    return out;
  }

  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env{heap};
  const IFeBeadapt *t = nullptr;
  KX_HSAFE h{};
};

// "read" has two voice transcriptions, chosen by the boundary after it
// (mapped: 0 at the end of the sentence "end", 2 "pause").
constexpr const char *kLexicon =
    "[adaptlex]\n"
    "read:rid\t|end;rEd|pause;rE:d|3;ri:d|\n"
    "x-ray:Eksrei\t|;\"Eks_rei|\n"
    "soft:s'Oft\t|;sOft|\n"
    "[adaptcfg]\n"
    "fn\tBND\n"
    "ft\tBND\n"
    "1BND\t0;end\n"
    "2BND\t2;pause\n"
    "[adaptlexmw]\n"
    "new_york:nu_jOrk\t|;nujOrk|\n"
    "ice_cream:aIs_krim\t|;aIs_kri:m|\n";

TEST_F(BeAdapt, InterfaceAndHandles) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_be_adapt_GetInterface(0, &table), 0u);
  EXPECT_EQ(tts_kx_be_adapt_GetInterface(2, &table), KX_BE_ADAPT_ERR_NOT_SUPPORTED);
  ASSERT_EQ(Open(""), 0u);
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, env.Handle(), nullptr), KX_BE_ADAPT_ERR_INVALID_ARG);
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfProcess(KX_HSAFE{h.pHandleData, 1}, env.Db(), &result), KX_BE_ADAPT_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfProcessStart(h, KX_HSAFE{}), 0u);
  EXPECT_EQ(t->pfProcessEnd(KX_HSAFE{}), KX_BE_ADAPT_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfObjReopen(h), 0u);
}

TEST_F(BeAdapt, WithoutDataOnlyTheSyntaxIsCleared) {
  ASSERT_EQ(Open(""), 0u);
  ASSERT_EQ(env.NewSentence("read"), 0u);
  TAMR_U16 sentence = 0, w = 0;
  ASSERT_EQ(env.Ld()->LD_findChild(env.Db(), LD_SENTENCE_REC, 0, &sentence), 0u);
  ASSERT_EQ(env.Ld()->LD_writeField(env.Db(), sentence, LD_SE_SYNTAX, 4, "abc", &w), 0u);
  ASSERT_EQ(env.AddWords({W(0, 4, "rid")}), 0u);
  TAMR_U32 result = 0;
  ASSERT_EQ(t->pfProcess(h, env.Db(), &result), 0u);
  EXPECT_EQ(env.Syntax(), "");
  EXPECT_EQ(Phons(), std::vector<std::string>{"rid"});
  EXPECT_TRUE(env.depes.Sets().empty());
}

TEST_F(BeAdapt, FeatureChoosesTheVoiceTranscription) {
  ASSERT_EQ(Open(kLexicon), 0u);
  ASSERT_EQ(Run("read", {W(0, 4, "rid")}), 0u);
  EXPECT_EQ(Phons(), std::vector<std::string>{"rEd"});  // end of sentence: "end"
  ASSERT_EQ(Run("read, it", {W(0, 4, "rid"), P(4, 2), W(6, 8, "It")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"rE:d", "It"}));  // a pause after it
  ASSERT_EQ(Run("read it", {W(0, 4, "rid"), W(5, 7, "It")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"ri:d", "It"}));  // unmapped code 3
  // a word whose dictionary transcription differs has no entry
  ASSERT_EQ(Run("read", {W(0, 4, "red")}), 0u);
  EXPECT_EQ(Phons(), std::vector<std::string>{"red"});
}

TEST_F(BeAdapt, HyphenatedWordSplitsIntoRecords) {
  ASSERT_EQ(Open(kLexicon), 0u);
  ASSERT_EQ(Run("x-ray", {W(0, 5, "Eksrei")}), 0u);
  const std::vector<FeWord> words = env.Words();
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].phon, "\"Eks");
  EXPECT_EQ(words[1].phon, "rei");
  EXPECT_EQ(words[0].prm, "1");  // gained a stress mark
  EXPECT_EQ(words[1].prm, "0");
  EXPECT_EQ(words[0].to, 1);
  EXPECT_EQ(words[1].from, 2);
  EXPECT_EQ(words[1].to, 5);
  EXPECT_EQ(env.Text(), "x ray");
}

TEST_F(BeAdapt, GroupMergesUnlessARangeStartsInside) {
  ASSERT_EQ(Open(kLexicon), 0u);
  ASSERT_EQ(Run("new york", {W(0, 3, "nu"), W(4, 8, "jOrk")}), 0u);
  std::vector<FeWord> words = env.Words();
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].phon, "nujOrk");
  EXPECT_EQ(words[0].to, 8);
  EXPECT_EQ(env.Text(), "new-york");
  FeWord york = W(4, 8, "jOrk");
  york.nlu = "S_NE:city";
  york.hasNlu = true;
  ASSERT_EQ(Run("new york", {W(0, 3, "nu"), york}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"nu", "jOrk"}));
  EXPECT_EQ(env.Text(), "new york");
}

TEST_F(BeAdapt, TwoWordsTakeTwoParts) {
  ASSERT_EQ(Open(kLexicon), 0u);
  ASSERT_EQ(Run("ice cream", {W(0, 3, "aIs"), W(4, 9, "krim")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"aIs", "kri:m"}));
}

TEST_F(BeAdapt, LosingTheStressMarksClearsProminence) {
  ASSERT_EQ(Open(kLexicon), 0u);
  ASSERT_EQ(Run("soft", {W(0, 4, "s'Oft", "1")}), 0u);
  EXPECT_EQ(env.Words()[0].phon, "sOft");
  EXPECT_EQ(env.Words()[0].prm, "0");
}

// A front end that writes no prominence leaves words without the field:
// they read as unaccented ("0"), so gaining a stress mark writes "1"; the
// transcription is written either way and the sentence goes on (the
// closing consistency check then gives the others "0").
TEST_F(BeAdapt, WordWithoutProminenceReadsAsUnaccented) {
  ASSERT_EQ(Open(kLexicon), 0u);
  ASSERT_EQ(Run("soft", {W(0, 4, "s'Oft", "")}), 0u);
  ASSERT_EQ(env.Words().size(), 1u);
  EXPECT_EQ(env.Words()[0].phon, "sOft");
  EXPECT_EQ(env.Words()[0].prm, "0");
  ASSERT_EQ(Run("x-ray", {W(0, 5, "Eksrei", "")}), 0u);
  const std::vector<FeWord> words = env.Words();
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].phon, "\"Eks");
  EXPECT_EQ(words[0].prm, "1");  // gained a stress mark
  EXPECT_EQ(words[1].phon, "rei");
  EXPECT_EQ(words[1].prm, "0");
}

// The voice lexicon is the voice's: when the voice dictionary holds
// "adaptlex", it and "adaptcfg" are read there and the main dictionary's
// "adaptlex" is not (x-ray is not split); a lexicon the voice dictionary
// lacks ("adaptlexmw") still comes from the main one. A voice dictionary
// without a lexicon leaves the main one in use.
TEST(BeAdaptVoiceDictionary, HoldsTheLexiconBeforeTheMainDictionary) {
  struct Case {
    const char *name, *voice;
    std::vector<std::string> readIt, read, xray, newYork;
  };
  const Case cases[] = {
      {"the voice's lexicon", "[adaptlex]\nread:rid\t|end;rIt|3;rId|\n[adaptcfg]\nfn\tBND\nft\tBND\n1BND\t0;end\n",
       {"rId", "It"}, {"rIt"}, {"Eksrei"}, {"nujOrk"}},
      {"a voice dictionary without one", "[voxdct]\nanna\thello\n",
       {"ri:d", "It"}, {"rEd"}, {"\"Eks", "rei"}, {"nujOrk"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kxtest::TestHeap heap;
    kxtest::FrontEndEnv env{heap};
    env.files.Add("voicedct", kxtest::DctImage(c.voice));
    ASSERT_EQ(env.OpenStandard(kLexicon), 0u);
    const void *table = nullptr;
    ASSERT_EQ(tts_kx_be_adapt_GetInterface(1, &table), 0u);
    const IFeBeadapt *t = static_cast<const IFeBeadapt *>(table);
    KX_HSAFE h{};
    ASSERT_EQ(t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h), 0u);
    auto run = [&](const std::string &text, const std::vector<FeWord> &words) {
      std::vector<std::string> phons;
      EXPECT_EQ(env.NewSentence(text), 0u);
      EXPECT_EQ(env.AddWords(words), 0u);
      TAMR_U32 result = 0;
      EXPECT_EQ(t->pfProcess(h, env.Db(), &result), 0u) << text;
      for (const FeWord &w : env.Words()) phons.push_back(w.phon);
      return phons;
    };
    EXPECT_EQ(run("read it", {BeAdaptWord(0, 4, "rid"), BeAdaptWord(5, 7, "It")}), c.readIt);
    EXPECT_EQ(run("read", {BeAdaptWord(0, 4, "rid")}), c.read);
    EXPECT_EQ(run("x-ray", {BeAdaptWord(0, 5, "Eksrei")}), c.xray);
    EXPECT_EQ(run("new york", {BeAdaptWord(0, 3, "nu"), BeAdaptWord(4, 8, "jOrk")}), c.newYork);
    EXPECT_EQ(t->pfObjClose(h), 0u);
  }
}

TEST_F(BeAdapt, PostGrammarRewritesAndTrainingSkipsLexiconAndGrammar) {
  env.depes.AddModule("post_be_adapt", [](kxtest::FakeDepes &d) {
    std::string l = d.Layer(0);
    for (char &c : l)
      if (c == 'I') c = 'i';
    d.SetLayer(0, l);
    return TAMR_ERROR{0};
  });
  ASSERT_EQ(Open(kLexicon), 0u);
  ASSERT_EQ(Run("read it", {W(0, 4, "rid"), W(5, 7, "It")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"ri:d", "it"}));
  Close();
  ASSERT_EQ(env.SetParam("voicelexicontraining", "yes"), 0u);
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_be_adapt_GetInterface(1, &table), 0u);
  ASSERT_EQ(t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h), 0u);
  ASSERT_EQ(Run("read it", {W(0, 4, "rid"), W(5, 7, "It")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"rid", "It"}));
}

// The layers and the scratch buffer live from sentence to sentence; a
// reopen (a voice switch) takes them back, so rounds of a sentence and a
// reopen hold no more blocks than the round before.
TEST_F(BeAdapt, ReopenTakesBackWhatTheSentencesKept) {
  ASSERT_EQ(Open(kLexicon), 0u);
  std::vector<size_t> live;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Run("read it", {W(0, 4, "rid"), W(5, 7, "It")}), 0u);
    EXPECT_EQ(Phons(), (std::vector<std::string>{"ri:d", "It"}));
    ASSERT_EQ(t->pfObjReopen(h), 0u);
    live.push_back(heap.LiveBlocks());
  }
  EXPECT_EQ(live[1], live[0]) << heap.LeakReport();
  EXPECT_EQ(live[2], live[1]);
}

TEST_F(BeAdapt, QuestionIsMarkedInThePostPass) {
  ASSERT_EQ(Open(kLexicon), 0u);
  ASSERT_EQ(Run("it is?", {W(0, 2, "It"), W(3, 5, "Iz")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"\\TQ\\It", "Iz"}));
}

TEST_F(BeAdapt, FeaturesBeyondTheRoomAreRefused) {
  ASSERT_EQ(Open("[adaptlex]\nread:rid\t|end;rEd|x;rId|\n[adaptcfg]\nfn\tBND;B;C;D;E;F;G;H;I;J;K\n"
                 "1BND\t0;end\n"),
            0u);
  // no features: the first alternative
  ASSERT_EQ(Run("read it", {W(0, 4, "rid"), W(5, 7, "It")}), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"rEd", "It"}));
}

TEST_F(BeAdapt, LongFeatureNameIsRefused) {
  ASSERT_EQ(Open("[adaptlex]\nread:rid\t|x;rEd|end;rId|\n[adaptcfg]\nfn\tBOUNDARIES\nft\tBND\n1BOUNDARIES\t0;end\n"),
            0u);
  ASSERT_EQ(Run("read", {W(0, 4, "rid")}), 0u);
  EXPECT_EQ(Phons(), std::vector<std::string>{"rEd"});  // no features: the first alternative
}

TEST(BeAdaptFaults, EveryAllocationFailureIsReportedAndFreed) {
  long failures = 0;
  for (long n = 1; n < 400; ++n) {
    kxtest::TestHeap heap;
    TAMR_ERROR e = 0;
    bool done = false;
    {
      kxtest::FrontEndEnv env{heap};
      if (env.OpenStandard(kLexicon) != 0) continue;
      ASSERT_EQ(env.NewSentence("x-ray new york"), 0u);
      FeWord a{}, b{}, c{};
      a.type = b.type = c.type = WORD_DCT;
      a.from = 0, a.to = 5, a.phon = "Eksrei", a.hasPhon = true, a.prm = "0";
      b.from = 6, b.to = 9, b.phon = "nu", b.hasPhon = true, b.prm = "0";
      c.from = 10, c.to = 14, c.phon = "jOrk", c.hasPhon = true, c.prm = "0";
      ASSERT_EQ(env.AddWords({a, b, c}), 0u);
      const void *table = nullptr;
      ASSERT_EQ(tts_kx_be_adapt_GetInterface(1, &table), 0u);
      const IFeBeadapt *t = static_cast<const IFeBeadapt *>(table);
      KX_HSAFE h{};
      heap.FailAt(n);
      e = t->pfObjOpen(KX_HSAFE{}, env.Handle(), &h);
      TAMR_U32 result = 0;
      if (e == 0) e = t->pfProcess(h, env.Db(), &result);
      heap.FailAt(0);
      if (h.pHandleData != nullptr) t->pfObjClose(h);
      done = e == 0;
    }
    if (done) break;
    EXPECT_NE(e, 0u);
    ++failures;
  }
  // the open, the feature maps, the split and the merge allocate
  EXPECT_GT(failures, 3);
}

}  // namespace
