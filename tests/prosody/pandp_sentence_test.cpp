// The PandP sentence built from the linguistic database: words and their
// NLU items, compound tags, tokens, domains and phonetic regions, the PHR
// repair into chunks, and the rule passes run on the result.
#include <cstring>

#include "frontend/prosody/phrasing.h"
#include "pandp_fixture.h"
#include "streams/marker.h"

namespace {

using kxtest::FeWord;
using kxtools::PandPFile;
using pandptest::LoadedPandP;

FeWord W(TAMR_U16 from, TAMR_U16 to, const std::string &pos = "", const std::string &nlu = "",
         TAMR_U32 type = WORD_DCT) {
  FeWord w;
  w.type = type;
  w.from = from;
  w.to = to;
  w.pos = pos;
  w.hasPos = !pos.empty();
  w.nlu = nlu;
  w.hasNlu = !nlu.empty();
  return w;
}

FeWord Token(TAMR_U16 from, TAMR_U16 to, const std::string &tag) {
  FeWord w = W(from, to, "", "", WORD_INT_TN);
  w.tntag = tag;
  w.hasTag = true;
  return w;
}

kxtools::RuleSpec Rule(PandPFile &f, const std::string &text) {
  kxtools::RuleSpec r;
  std::string error;
  EXPECT_TRUE(f.Rule(text, &r, &error)) << error;
  return r;
}

TEST(PandPSentence, ShortTextGivesNoWords) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  for (const char *text : {"", "a"}) {
    ASSERT_EQ(r.env.NewSentence(text), 0u);
    ASSERT_EQ(r.env.AddWords({W(0, 1, "NN")}), 0u);
    EXPECT_EQ(r.Build(), 0u);
    EXPECT_EQ(r.data.sent.numWords, 0);
  }
}

TEST(PandPSentence, WordsAndNluItems) {
  kxtest::TestHeap heap;
  {
    LoadedPandP r(heap);
    PandPFile f(std::vector<std::pair<std::string, std::string>>{{"S_LOC", "LOC"}});
    ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
    //                        0         1         2
    //                        0123456789012345678901234
    ASSERT_EQ(r.env.NewSentence("Hello there, my friend ."), 0u);
    ASSERT_EQ(r.env.AddWords({W(0, 5, "XX", "POS:UH;PHR:B-NP;S_POI:city;E_POI:city;;"),
                              W(6, 12, "RB",
                                "E_POI:x;PHR:B-VP;COMP:B-abc;S_LOC:paris;N_CLASS:person;NE_CLASS:no;A_PUNC:1;B_PUNC:2;odd:1;PRM:2;"
                                "BND:W;BNDSHAPE:H"),
                              W(13, 15, "PRP", "S_PUNC:1;POS:PRP$;PHR:B-NP"), W(16, 22, "NN", "PHR:B-NP"),
                              W(23, 24, ".", "", WORD_PUNCT)}),
              0u);
    ASSERT_EQ(r.Build(), 0u);
    ASSERT_EQ(r.data.sent.numWords, 4);
    EXPECT_STREQ(r.Ort(1), "there,");
    EXPECT_STREQ(r.Pos(0), "UH");  // from NLU over LD_W_POS
    EXPECT_STREQ(r.Word(0).poiPosi, "S");
    EXPECT_STREQ(r.Word(0).poiClass, "city");
    EXPECT_STREQ(r.Word(1).poiPosi, "E");
    EXPECT_STREQ(r.Pos(1), "RB");  // no NLU POS: the word's own
    EXPECT_TRUE(r.env.log.HasText("missing POS in NLU string: arg=E_POI:x"));
    EXPECT_TRUE(r.env.log.HasText("Ignoring marker :NE_CLASS, as not in DEFMAPPING list"));
    EXPECT_STREQ(r.Word(1).compoundTag, "B-abc");
    EXPECT_STREQ(r.SpanLabel(1, 5), "paris");
    EXPECT_STREQ(r.Word(1).nluClass, "person");
    EXPECT_STREQ(r.Word(1).nluPunc, "A_PUNC:1;B_PUNC:2");
    EXPECT_EQ(r.Word(1).nluPrm, 2);
    EXPECT_EQ(r.Word(1).nluBnd, PANDP_BND_WEAK);
    EXPECT_STREQ(r.Word(1).nluBndShape, "H");
    EXPECT_TRUE(r.env.log.HasText("Ignoring marker :odd, as not in DEFMAPPING list"));
    EXPECT_EQ(r.Word(1).bHasComma, 1u);  // its own comma and the S_PUNC after it
    EXPECT_STREQ(r.Pos(2), "PRP$");
    EXPECT_EQ(r.Word(3).bHasComma, 0u);
    EXPECT_TRUE(r.env.log.HasText("parsed NLU POS:UH;PHR:B-NP;S_POI:city;E_POI:city;;[0,1] -> POS=UH, PHR=B-NP"));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PandPSentence, WideCompoundScopeReadsRangeItems) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  r.rules.compoundWideScope = 1;
  ASSERT_EQ(r.env.NewSentence("ab cd ef"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 2, "N", "S_COMP:x"), W(3, 5, "N", "E_COMP:x"), W(6, 8, "N", "COMP:y")}), 0u);
  ASSERT_EQ(r.Build(), 0u);
  EXPECT_STREQ(r.Word(0).compoundTag, "B-x");
  EXPECT_STREQ(r.Word(1).compoundTag, "I-x");
  EXPECT_EQ(r.Word(2).compoundTag, nullptr);  // "COMP" is a marker in this scope
}

// PHR labels: I- at the start, gaps filled from the left, B-NIL before the
// first label, chunks split at commas into -P sub-chunks.
TEST(PandPSentence, PhrRepairAndChunks) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  const TAMR_U16 phr = r.rules.defPhr;
  //                        0         1         2
  //                        012345678901234567890123456
  ASSERT_EQ(r.env.NewSentence("the big, dog ran far away"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 3, "DT", "PHR:I-NP"), W(4, 8, "JJ", "PHR:I-NP"), W(9, 12, "NN", "PHR:I-NP"),
                            W(13, 16, "VB", "PHR:B-VP"), W(17, 20, "RB"), W(21, 25, "RB")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  EXPECT_TRUE(r.env.log.HasText("Error : no B- preceding I- PHR : change PHR on word 0 to B-NP"));
  EXPECT_STREQ(r.SpanLabel(0, phr), "NP-P");
  EXPECT_EQ(r.Word(0).spans[phr].toWordIdx, 1);
  EXPECT_STREQ(r.SpanLabel(2, phr), "NP-P");
  EXPECT_EQ(r.Word(2).spans[phr].toWordIdx, 2);
  EXPECT_EQ(r.Word(0).bIsFirstInPhr, 1u);
  EXPECT_EQ(r.Word(2).bIsLastInPhr, 1u);
  EXPECT_EQ(r.Word(1).bIsLastInPhr, 0u);
  EXPECT_STREQ(r.SpanLabel(3, phr), "VP");
  EXPECT_EQ(r.Word(3).spans[phr].toWordIdx, 5);
  EXPECT_TRUE(r.env.log.HasText("[3] set missing PHR on word : word index=4 to I-VP (also copy POS VB)"));
  EXPECT_STREQ(r.Pos(5), "VB");
  for (TAMR_U16 i = 0; i < r.data.sent.numWords; ++i) EXPECT_EQ(r.Word(i).tmphr, nullptr);

  ASSERT_EQ(r.env.NewSentence("aa bb cc"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 2, "X"), W(3, 5, "X"), W(6, 8, "N", "PHR:B-NP")}), 0u);
  ASSERT_EQ(r.Build(), 0u);
  EXPECT_STREQ(r.SpanLabel(0, phr), "NIL");
  EXPECT_EQ(r.Word(0).spans[phr].toWordIdx, 0);
  EXPECT_STREQ(r.SpanLabel(1, phr), "NIL");
  EXPECT_STREQ(r.SpanLabel(2, phr), "NP");

  // After '_' the copied label continues the chunk, even after an I- label.
  ASSERT_EQ(r.env.NewSentence("aa bb_cc"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 2, "X", "PHR:O"), W(3, 5, "Y", "PHR:B-AP"), W(6, 8, "Z")}), 0u);
  ASSERT_EQ(r.Build(), 0u);
  EXPECT_TRUE(r.env.log.HasText("[1] set missing PHR on word : word index=2 to I-AP (also copy POS Y)"));
  EXPECT_EQ(r.Word(1).spans[phr].toWordIdx, 2);
}

TEST(PandPSentence, CompoundRulesAndTheirValidation) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  std::string error;
  ASSERT_TRUE(f.builder.Regex("start", "^NNC", &error)) << error;
  f.pandp.cmpd = {{1, {0, 0, 0}, 0, f.builder.String("S")},
                  {0, {}, f.builder.String("NNI"), f.builder.String("M")}};
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  struct Case {
    std::vector<std::string> pos;
    std::vector<const char *> tags;
    const char *log;
  } cases[] = {
      {{"NNC,2,x", "NNI"}, {"S-2", "M-2"}, nullptr},
      {{"NNC,2,x", "NNI", "NNI"}, {"S-2", "M-2", "M-2"}, nullptr},
      {{"NNC,2,x", "VB"}, {nullptr, nullptr}, "single word cannot be a compound word : word index=0 compound tag=S-2"},
      {{"NNI", "VB"}, {nullptr, nullptr}, "compound word has no beginning tag : word index=0 compound tag=M"},
      {{"NNC,2,x", "VB", "NNI"}, {nullptr, nullptr, nullptr},
       "no start word for internal compound word : word index=2 compound tag=M"},
      {{"NNC", "NNI"}, {nullptr, nullptr}, "no stress information on first word of compound word : word index=0 pos=NNC"},
  };
  for (const Case &c : cases) {
    std::string text;
    std::vector<FeWord> words;
    for (size_t i = 0; i < c.pos.size(); ++i) {
      if (i) text += " ";
      words.push_back(W((TAMR_U16)text.size(), (TAMR_U16)(text.size() + 2), c.pos[i]));
      text += "ab";
    }
    ASSERT_EQ(r.env.NewSentence(text), 0u);
    ASSERT_EQ(r.env.AddWords(words), 0u);
    ASSERT_EQ(r.Build(), 0u);
    for (size_t i = 0; i < c.tags.size(); ++i) {
      if (c.tags[i] == nullptr) {
        EXPECT_EQ(r.Word((TAMR_U16)i).compoundTag, nullptr) << c.pos[0] << " word " << i;
      } else {
        EXPECT_STREQ(r.Word((TAMR_U16)i).compoundTag, c.tags[i]) << c.pos[0] << " word " << i;
      }
    }
    if (c.log != nullptr) {
      EXPECT_TRUE(r.env.log.HasText(c.log)) << c.log;
    }
  }
}

TEST(PandPSentence, TokensDomainsAndPhoneticRegions) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  f.pandp.paud = {{f.builder.String("normal"), {0, 0}}, {f.builder.String("date"), {1, 0}}};
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  const TAMR_U16 tokt = r.rules.defTokt;
  //                   0         1         2
  //                   0123456789012345678901234
  const char *text = "on may 5th say abc now x";
  std::vector<MarkerT> markers = {kxtest::FeMarker(MARKER_SET_TN, 0, "normal", 24),
                                  kxtest::FeMarker(MARKER_SET_TN, 3, "date", 0),
                                  kxtest::FeMarker(MARKER_SET_TN, 5, "date", 0),
                                  kxtest::FeMarker(MARKER_SET_TN, 10, "normal", 0),
                                  kxtest::FeMarker(MARKER_SET_PHON, 15, nullptr, 0),
                                  kxtest::FeMarker(MARKER_SET_TN, 22, "normal", 0)};
  ASSERT_EQ(r.env.NewSentence(text, markers), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 2, "IN"), W(3, 6, "NN"), W(7, 10, "CD"), W(11, 14, "VB"), W(15, 18, "NN"),
                            W(19, 22, "RB"), W(23, 24, "X"), Token(3, 8, "<DATE>"), Token(4, 10, "<BAD>"),
                            Token(11, 14, "x")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  // The token ends inside "5th", which ends it; one starting at no word is dropped.
  EXPECT_STREQ(r.SpanLabel(1, tokt), "DATE");
  EXPECT_EQ(r.Word(1).spans[tokt].toWordIdx, 2);
  EXPECT_EQ(r.Word(2).spans[tokt].bEnd, 1u);
  EXPECT_TRUE(r.env.log.HasText("could not resolve token positions (find start and end) : token=<BAD> from=4 to=10"));
  EXPECT_STREQ(r.SpanLabel(3, tokt), "");  // a one-character tag has nothing inside
  EXPECT_EQ(r.Word(0).domain, 0u);
  EXPECT_EQ(r.Word(1).domain, 1u);
  EXPECT_EQ(r.Word(2).domain, 1u);
  EXPECT_EQ(r.Word(3).domain, 0u);
  EXPECT_EQ(r.Word(3).bPhonetic, 0u);
  EXPECT_EQ(r.Word(4).bPhonetic, 1u);
  EXPECT_EQ(r.Word(5).bPhonetic, 1u);
  EXPECT_EQ(r.Word(6).bPhonetic, 0u);
}

TEST(PandPSentence, WordsOutOfOrderAndTheMsSwitch) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  ASSERT_EQ(r.env.NewSentence("abc def"), 0u);
  ASSERT_EQ(r.env.AddWords({W(4, 2, "NN")}), 0u);
  EXPECT_EQ(r.Build(), KX_PHRASING_ERR_WORD_SPAN);
  ASSERT_EQ(r.env.NewSentence("abc def"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 3, "NN"), W(4, 7, "NN")}), 0u);
  r.rules.msFlag = 1;
  EXPECT_EQ(r.Build(), KX_PHRASING_ERR_FAILED);
  EXPECT_TRUE(r.env.log.HasText("USE MS - get PHR from MS tree"));
  EXPECT_TRUE(r.env.log.HasText("empty symbol table for MS rules"));
  // A last word with its part of speech from NLU keeps the tree out.
  ASSERT_EQ(r.env.NewSentence("abc def"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 3, "NN"), W(4, 7, "NN", "POS:VB")}), 0u);
  EXPECT_EQ(r.Build(), 0u);
}

TEST(PandPSentence, BuildFaultSweep) {
  PandPFile f(std::vector<std::pair<std::string, std::string>>{{"S_LOC", "LOC"}});
  std::string error;
  ASSERT_TRUE(f.builder.Regex("nn", "^NN", &error));
  ASSERT_TRUE(f.builder.Rule("RTAG", "NNP | | POS=nn | ", &error));
  ASSERT_TRUE(f.builder.Rule("STAG", "NNX | | POS=nn | ", &error));
  const std::string image = f.Write();
  for (long n = 1;; ++n) {
    kxtest::TestHeap heap;
    TAMR_ERROR e = 0;
    {
      LoadedPandP r(heap, 3);
      ASSERT_EQ(r.OpenAndLoad(image), 0u);
      ASSERT_EQ(r.env.NewSentence("new york, is big"), 0u);
      ASSERT_EQ(r.env.AddWords({W(0, 3, "JJ", "PHR:B-NP;S_LOC:x;A_PUNC:1"), W(4, 9, "NN", "S_COMP:y"),
                                W(10, 12, "VB"), W(13, 16, "JJ"), Token(0, 9, "<PLACE>")}),
                0u);
      heap.FailAt(n);
      e = tts_kx_getSentenceData(nullptr, r.env.Ld(), r.env.Db(), &r.data, nullptr);
      heap.FailAt(0);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << n;
    if (e == 0 && !heap.Failed()) break;
    ASSERT_LT(n, 3000);
  }
}

// ---- rule passes ----

TEST(PandPPasses, RetaggingSubtaggingPhraseTypesAndLists) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  std::string error;
  ASSERT_TRUE(f.builder.Regex("nn", "^NN", &error));
  ASSERT_TRUE(f.builder.Regex("york", "^york$", &error));
  ASSERT_TRUE(f.builder.Regex("q", "\\?$", &error));
  // Both retagging rules fire on "york": only the first counts.
  ASSERT_TRUE(f.builder.Rule("RTAG", "NNP | | ORT=york | ", &error));
  ASSERT_TRUE(f.builder.Rule("RTAG", "NNX | | POS=nn | ", &error));
  ASSERT_TRUE(f.builder.Rule("STAG", "NNP1 | | ORT=york | ", &error));
  f.pandp.hasPhrt = true;
  f.pandp.phraseTypes = {{f.builder.String("QUESTION"), {Rule(f, " | ORT=q | ")}},
                         {f.builder.String("ANY"), {}},
                         {f.builder.String("NEVER"), {}}};
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  const TAMR_U16 ort = r.rules.defOrt;
  ASSERT_EQ(r.env.NewSentence("new york is big"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 3, "JJ", "PHR:B-NP"), W(4, 8, "NN", "PHR:I-NP"), W(9, 11, "VB", "PHR:B-VP"),
                            W(12, 15, "JJ")}),
            0u);
  ASSERT_EQ(r.Build(), 0u);
  EXPECT_STREQ(r.Pos(1), "NNP1");
  EXPECT_STREQ(r.Word(1).retag, "NNP");  // the POS before subtagging
  EXPECT_EQ(r.Word(0).retag, nullptr);
  EXPECT_TRUE(r.env.log.HasText("FIRED RETAGGING RULE 0 RETAG POS NN to NNP on word[1]=york"));
  EXPECT_TRUE(r.env.log.HasText("FIRED SUBTAGGING RULE 0 RETAG POS NNP to NNP1 on word[1]=york"));
  EXPECT_STREQ(r.data.sent.phraseType, "ANY");
  EXPECT_EQ(r.data.sent.posString, nullptr);
  ASSERT_NE(r.Word(0).defLists, nullptr);
  EXPECT_STREQ(r.Word(0).defLists[ort], "new york ");
  EXPECT_STREQ(r.Word(0).defLists[r.rules.defPhr], "NP ");
  EXPECT_EQ(r.Word(0).defLists[r.rules.defTok], nullptr);
  EXPECT_EQ(r.Word(1).defLists, nullptr);
  EXPECT_STREQ(r.Word(2).defLists[ort], "is big ");
  // The detail traces (log level 5).
  EXPECT_TRUE(r.env.log.HasText("Sentence :AFTER GET PHON WEIGHTS"));
  EXPECT_TRUE(r.env.log.HasText("CHUNKS"));
  EXPECT_TRUE(r.env.log.HasText("[NP new_JJ york_NNP] "));
  EXPECT_TRUE(r.env.log.HasText("retag= NNP"));
  EXPECT_TRUE(r.env.log.HasText("_ISFIRSTINPHR <PHR_NP "));
  EXPECT_TRUE(r.env.log.HasText("[ORT new york ] [POS JJ NNP1 ] [PHR NP ] "));

  ASSERT_EQ(r.env.NewSentence("is it new york?"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 2, "VB"), W(3, 5, "PRP"), W(6, 9, "JJ"), W(10, 15, "NN")}), 0u);
  ASSERT_EQ(r.Build(), 0u);
  EXPECT_STREQ(r.data.sent.phraseType, "QUESTION");
  EXPECT_STREQ(r.Pos(3), "NNX");  // "york?" is not "york": the second rule fires
}

TEST(PandPPasses, NumericMapRulesAndOperators) {
  struct Case {
    TAMR_U16 op;
    FLOATSUR start, value, want;
  } cases[] = {{0, {1, 5}, {9, 0}, {2, 5}},  {1, {1, 5}, {0, 25}, {1, 75}}, {2, {0, 0}, {0, 0}, {0, 0}},
               {2, {3, 0}, {0, 0}, {2, 0}}, {3, {1, 0}, {2, 0}, {0, 0}},   {3, {2, 5}, {0, 25}, {2, 25}},
               {9, {4, 0}, {1, 0}, {4, 0}}};
  for (const Case &c : cases) {
    FLOATSUR x = c.start, v = c.value;
    getVal(&x, c.op, &v);
    EXPECT_EQ(x.intPart, c.want.intPart) << c.op;
    EXPECT_EQ(x.fracPart, c.want.fracPart) << c.op;
  }
  // Keys read raw from the file compare with normal-form accumulators.
  MAPNUMNUM_TRule rule{1, {1, 5}, {0, 5}};
  FLOATSUR acc{1, 50};
  TAMR_U32 matched = 0;
  tts_kx_matchMAPNUMNUM_TRule(&rule, &acc, &matched);
  EXPECT_EQ(matched, 1u);
  EXPECT_EQ(acc.intPart, 2);
  EXPECT_EQ(acc.fracPart, 0);
  FLOATSUR other{1, 40};
  tts_kx_matchMAPNUMNUM_TRule(&rule, &other, &matched);
  EXPECT_EQ(matched, 0u);
  EXPECT_EQ(other.fracPart, 40);
}

// The map rules on word 1 of "new york": string pairs, regex entries and
// rules that give or change a number.
TEST(PandPPasses, MapRuleMatchers) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  std::string error;
  ASSERT_TRUE(f.builder.Regex("york", "^york$", &error));
  const uint32_t yorkIdx = f.builder.String("york");
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  ASSERT_EQ(r.env.NewSentence("new york"), 0u);
  ASSERT_EQ(r.env.AddWords({W(0, 3, "JJ"), W(4, 8, "NN")}), 0u);
  ASSERT_EQ(r.Build(), 0u);
  PandPData &d = r.data;
  TAMR_U32 matched = 9, regex = 9;
  RuleDef def{RULE_DOMAIN_SINGLEWORDANDPOSWINDOW, 1, 0, 0};
  const MAPSTRSTR_TRule pair{yorkIdx, 0};
  ASSERT_EQ(tts_kx_matchMAPSTRSTR_TRule(&d, &pair, &def, &matched), 0u);
  EXPECT_EQ(matched, 1u);
  const MAPSTRSTR_TRule other{r.rules.defPos, 0};  // the string "POS"
  ASSERT_EQ(tts_kx_matchMAPSTRSTR_TRule(&d, &other, &def, &matched), 0u);
  EXPECT_EQ(matched, 0u);
  const MMAPREGEX2STR_TRule item{{r.rules.defOrt, 0, 0}, 0};
  ASSERT_EQ(tts_kx_matchMMAPREGEX2STR_TRule(&d, &item, &def, &matched, &regex), 0u);
  EXPECT_EQ(matched, 1u);
  EXPECT_EQ(regex, 0u);
  FLOATSUR acc{1, 5};
  const MMAPREGEX2NUM_TRule weight{{r.rules.defOrt, 0, 0}, {0, 25}};
  ASSERT_EQ(tts_kx_matchMMAPREGEX2NUM_TRule(&d, &weight, &def, &matched, &acc), 0u);
  EXPECT_EQ(acc.intPart, 1);
  EXPECT_EQ(acc.fracPart, 75);
  RULE_TRule rule{};
  REGEX_TRule entry{r.rules.defOrt, 0, 0};
  rule.ctx[RULE_CTX_CUR] = RULECONTEXT_TRule{&entry, 1};
  MAPRULE2NUMANDOPERATOR_TRule op{rule, 3, {0, 5}};
  ASSERT_EQ(tts_kx_matchMAPRULE2NUMANDOPERATOR_TRule(&d, &op, &def, &matched, &acc), 0u);
  EXPECT_EQ(matched, 1u);
  EXPECT_EQ(acc.intPart, 1);
  EXPECT_EQ(acc.fracPart, 25);
  FLOATSUR result{0, 0};
  MAPRULE2NUM_TRule num{{4, 5}, rule};
  ASSERT_EQ(tts_kx_matchMAPRULE2NUM_TRule(&d, &num, &def, &matched, &result), 0u);
  EXPECT_EQ(result.intPart, 4);
  RuleDef first{RULE_DOMAIN_SINGLEWORDANDPOSWINDOW, 0, 0, 0};
  ASSERT_EQ(tts_kx_matchMAPRULE2NUM_TRule(&d, &num, &first, &matched, &result), 0u);
  EXPECT_EQ(matched, 0u);
}

TEST(PandPPasses, PcreCallsAndPausingDomains) {
  kxtest::TestHeap heap;
  LoadedPandP r(heap);
  PandPFile f;
  std::string error;
  ASSERT_TRUE(f.builder.Regex("b", "b", &error));
  f.pandp.paud = {{f.builder.String("normal"), {0, 0}}, {f.builder.String("spell"), {1, 0}}};
  ASSERT_EQ(r.OpenAndLoad(f.Write()), 0u);
  TAMR_U32 matched = 7;
  EXPECT_EQ(tts_kx_do_pcre_exec(&r.rules, 0, "abc", 3, 3, &matched), KX_PHRASING_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_do_pcre_exec(&r.rules, 0, "abc", 0, 0, &matched), KX_PHRASING_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_do_pcre_exec(&r.rules, 0, nullptr, 3, 0, &matched), KX_PHRASING_ERR_INVALID_ARG);
  EXPECT_TRUE(r.env.log.HasText("invalid arg for regex"));
  ASSERT_EQ(tts_kx_do_pcre_exec(&r.rules, 0, "abc", 3, 1, &matched), 0u);
  EXPECT_EQ(matched, 1u);
  ASSERT_EQ(tts_kx_do_pcre_exec(&r.rules, 0, "abc", 3, 2, &matched), 0u);
  EXPECT_EQ(matched, 0u);
  TAMR_U32 index = 9;
  EXPECT_EQ(tts_kx_getDomainFromPausingDefs(&r.rules, "spell", &index), 1u);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(tts_kx_getDomainFromPausingDefs(&r.rules, "date", &index), 0u);
  TAMR_U32 found = 0;
  TAMR_U16 start = 0, end = 0;
  ASSERT_EQ(tts_kx_getCompoundAccent(&r.rules, "NN,3,x", &found, &start, &end), 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(start, 3);
  EXPECT_EQ(end, 4);
  EXPECT_EQ(tts_kx_getCompoundAccent(&r.rules, nullptr, &found, &start, &end), KX_PHRASING_ERR_INVALID_ARG);
  char *s = nullptr;
  ASSERT_EQ(tts_kx_doMapStr(r.env.Record(), &s, "ab"), 0u);
  ASSERT_EQ(tts_kx_doMapStr(r.env.Record(), &s, "a"), 0u);
  ASSERT_EQ(tts_kx_doMapStr(r.env.Record(), &s, "abcdef"), 0u);
  EXPECT_STREQ(s, "abcdef");
  tts_kx_heap_Free(r.env.Record()->pHeap, s);
  EXPECT_EQ(tts_kx_getSyllCount("a.b.c"), 3);
  EXPECT_EQ(tts_kx_getSyllCount("."), 0);
  EXPECT_EQ(tts_kx_getSyllCount(""), 0);
  EXPECT_EQ(tts_kx_getSyllCount(nullptr), 0);
}

}  // namespace
