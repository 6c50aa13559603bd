// The statistical POS sentence record from lingdb fixtures, the normal
// write-back with given predicted tags, and corpus alignment through the
// part-of-speech component.
#include "frontend/tagging/pos.h"
#include "frontend/tagging/pos_local.h"
#include "statpos_fixture.h"
#include "tagging_fixture.h"

namespace {

using kxtest::FeMarker;
using kxtest::FeWord;
using tagtest::LoadedRules;
using tagtest::RuleImage;
using tagtest::Word;

// Rules most of the tests here load: four admissible tags, and one mapping rule whose condition is
// the regex nns. With DOMSMAPPINGBEFORELISTOFPOS set to 1 the mapping runs before the list is
// applied, so NNS first becomes NN and is then kept, while CD or XX match no rule and drop out.
// POSsep is the character that joins tags in results such as JJ/VB.
const char *kTags =
    "set POSsep /\n"
    "set DOMSMAPPINGBEFORELISTOFPOS 1\n"
    "lisp NN VB DT JJ\n"
    "regex nns ^NNS$\n"
    "rule MRTG NN | | POS=nns |\n";

FeWord Nlu(FeWord w, const std::string &nlu) {
  w.nlu = nlu;
  return w;
}

// Renders a word's unique tags in order, each followed by the original tags that led to it, as in
// "JJ[JJ,JJ] VB[VB]". A tag is held as an offset, so it must be resolved against the same loaded
// rules that built the record. A word without tag records gives an empty string.
std::string Tags(const LoadedRules &r, const StatPosWord &w) {
  std::string out;
  for (TAMR_U16 i = 0; i < w.numTagRecs; ++i) {
    out += i ? " " : "";
    out += tts_kx_statpos_Str(&r.model.rules, w.uniqueTagRecs[i].tagOffset);
    out += "[";
    for (TAMR_U16 j = 0; j < w.uniqueTagRecs[i].numWordRecs; ++j)
      out += (j ? "," : "") + std::string(w.uniqueTagRecs[i].wordRecs[j].origPOS);
    out += "]";
  }
  return out;
}

// A sentence of merged readings, a subsumed word, an inadmissible tag, a
// point of interest, a text-normalisation span and a phonetic region.
TAMR_ERROR BuildRich(LoadedRules &r) {
  //             0123456789012345678
  const std::string text = "the big dogs, 12 x";
  // Shares the span 14 to 16 with the CD reading below, so both records feed one word: the CD
  // reading brings the point of interest, this one the normalisation tag.
  FeWord tn = Word(14, 16, "", "", -1, WORD_INT_TN);
  tn.tntag = "<num>";
  // Nine records that build six words: the two readings of "big" merge, as do the two of "12", and
  // the empty one is skipped. The dummy does count, so "12" is word 4 and "x" is word 5.
  std::vector<FeWord> words{
      Word(0, 3, "DT"),
      Word(4, 7, "JJ\\VB"),
      Word(4, 7, "JJ"),                   // the same stretch: merged
      Word(8, 13, "NNS\\XX"),             // NNS maps to NN, XX is not admissible
      Word(9, 12, "NN"),                  // inside "dogs,": a dummy word
      Nlu(Word(14, 16, "CD"), "S_POI:ad;E_POI:ad"),
      tn,
      Word(17, 18, ""),
      Word(17, 17, "NN"),                 // empty: ignored
  };
  r.model.sent.hDct = r.env.DctHandle();
  r.model.sent.dct = r.env.Dct();
  // The phonetic marker at 17 covers the last word, "x". The next marker sits at 18, the length of
  // the text.
  TAMR_ERROR e = r.env.NewSentence(text, {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_SET_PHON, 17),
                                          FeMarker(MARKER_SET_TN, 18)});
  // Stops at the first error, so the extraction never runs on a half-written sentence and the
  // caller sees which step failed.
  if (e == 0) e = r.env.AddWords(words);
  return e != 0 ? e : tts_kx_statpos_getSentenceData(r.env.Ld(), r.env.Db(), &r.model);
}

TEST(StatPosSentence, BuildFromLingdbWords) {
  kxtest::TestHeap heap;
  LoadedRules r(heap);
  ASSERT_EQ(r.OpenAndLoad(RuleImage(kTags)), 0u);
  ASSERT_EQ(BuildRich(r), 0u);
  const StatPosSentence &s = r.model.sent;
  ASSERT_EQ(s.numWords, 6);
  EXPECT_STREQ(s.words[1].columns[0], "big");
  // Both readings of "big" propose JJ, hence two entries under one unique tag; VB comes from the
  // first reading alone.
  EXPECT_EQ(Tags(r, s.words[1]), "JJ[JJ,JJ] VB[VB]");
  EXPECT_STREQ(s.words[1].potentialTags, "JJ/VB");
  EXPECT_STREQ(s.words[1].columns[3], "JJ");
  // The bracket keeps the tag as the dictionary gave it, NNS, while the unique tag is the mapped
  // NN. XX leaves no trace.
  EXPECT_EQ(Tags(r, s.words[2]), "NN[NNS]");
  EXPECT_EQ(s.words[2].bHasComma, 1u);
  EXPECT_EQ(s.words[3].bDummy, 1u);
  EXPECT_TRUE(r.env.log.HasText("WARNING : skip subsumed word 9,12 (subsumed by word 2)"));
  EXPECT_EQ(Tags(r, s.words[4]), "");  // CD is not admissible
  // With no admissible tag the pointer is null, not an empty string.
  EXPECT_EQ(s.words[4].potentialTags, nullptr);
  EXPECT_EQ(s.words[4].poiMark, 'S');
  EXPECT_STREQ(s.words[4].poiValue, ",ad,");
  // Comes from the tag "<num>" of the normalisation record, although the CD reading over the same
  // span was added first.
  EXPECT_STREQ(s.words[4].columns[2], "B-num");
  EXPECT_EQ(s.words[5].bPHONETIC, 1u);
  EXPECT_STREQ(s.words[5].columns[3], "UNK");
  EXPECT_TRUE(r.env.log.HasText("WARNING! : IGNORE EMPTY WORD lingdb position 17,17"));
  // The last word keeps its POS column.
  EXPECT_STREQ(s.words[5].columns[3], "UNK");
  EXPECT_TRUE(r.env.log.HasText("Sentence :Initialized data"));
  // The dump: one line per word, its tag records with the lingdb records
  // that proposed them.
  EXPECT_TRUE(r.env.log.HasText("[ 1] *AMB* big "));
  // 3 and 4 number the lingdb records of the two "big" readings: record 3 proposed JJ and VB,
  // record 4 just JJ.
  EXPECT_TRUE(r.env.log.HasText("uniqueTagRecs:<RETAG=JJ,[3,JJ][4,JJ]> <RETAG=VB,[3,VB]> <POTENTIALTAGS=JJ/VB>"));
}

TEST(StatPosSentence, BuildSurvivesEveryAllocationFailure) {
  // Each round fails a later allocation, until n exceeds what the build needs and nothing fails.
  // The bound of 2000 keeps a build that never gets through from looping forever.
  for (long n = 1;; ++n) {
    ASSERT_LT(n, 2000);
    kxtest::TestHeap heap;
    LoadedRules r(heap, 5);
    ASSERT_EQ(r.OpenAndLoad(RuleImage(kTags)), 0u);
    // Set after the rules are loaded, so the failure falls in the sentence build and not in the
    // setup.
    heap.FailAt(n);
    const TAMR_ERROR e = BuildRich(r);
    const bool failed = heap.Failed();
    // Failure injection is switched off before the free, which must return 0 even for a sentence
    // that was built halfway.
    heap.FailAt(0);
    EXPECT_EQ(tts_kx_statpos_freeSentenceData(&r.model), 0u);
    if (!failed) {
      ASSERT_EQ(e, 0u);
      break;
    }
  }
}

TEST(StatPosSentence, ShortTextAndBadSpan) {
  kxtest::TestHeap heap;
  LoadedRules r(heap);
  ASSERT_EQ(r.OpenAndLoad(RuleImage(kTags)), 0u);
  ASSERT_EQ(r.env.NewSentence(""), 0u);
  ASSERT_EQ(tts_kx_statpos_getSentenceData(r.env.Ld(), r.env.Db(), &r.model), 0u);
  EXPECT_EQ(r.model.sent.numWords, 0);
  ASSERT_EQ(r.env.NewSentence("ab"), 0u);
  // The span ends before it starts, which gives a different error from the span 0 to 9 further
  // down, which runs past the two-character text.
  ASSERT_EQ(r.env.AddWords({Word(2, 1, "NN")}), 0u);
  EXPECT_EQ(tts_kx_statpos_getSentenceData(r.env.Ld(), r.env.Db(), &r.model), 0x89e03eb1u);
  ASSERT_EQ(tts_kx_statpos_freeSentenceData(&r.model), 0u);
  ASSERT_EQ(r.env.NewSentence("ab"), 0u);
  ASSERT_EQ(r.env.AddWords({Word(0, 9, "NN")}), 0u);
  EXPECT_EQ(tts_kx_statpos_getSentenceData(r.env.Ld(), r.env.Db(), &r.model), 0x89e02000u);
}

// Predicted tags given by hand, aligned and written back.
TEST(StatPosSentence, NormalWriteBack) {
  kxtest::TestHeap heap;
  LoadedRules r(heap);
  ASSERT_EQ(r.OpenAndLoad(RuleImage(kTags)), 0u);
  ASSERT_EQ(r.env.NewSentence("the run"), 0u);
  ASSERT_EQ(r.env.AddWords({Word(0, 3, "DT"), Word(4, 7, "NN\\VB"), Word(4, 7, "VB")}), 0u);
  ASSERT_EQ(tts_kx_statpos_getSentenceData(r.env.Ld(), r.env.Db(), &r.model), 0u);
  KxHeap *h = r.env.Record()->pHeap;
  // Stands in for the models: puts a heap copy of the tag, with room for its closing zero, where a
  // prediction would go.
  auto predict = [&](int w, const char *tag) {
    char *p = static_cast<char *>(tts_kx_heap_Alloc(h, strlen(tag) + 1));
    strcpy(p, tag);
    r.model.sent.words[w].predictedPOS = p;
  };
  predict(0, "DT");
  predict(1, "NN");
  // Alignment comes first, then the write-back. With NN predicted for "run", the reading NN\VB is
  // narrowed to NN and the VB reading is deleted, so three records become two.
  ASSERT_EQ(tts_kx_statpos_alignDisambiguatedPOSToLingdb(&r.model), 0u);
  ASSERT_EQ(tts_kx_statpos_updatePOSLingdbWithDisambiguatedPOS(r.env.Ld(), r.env.Db(), &r.model), 0u);
  const std::vector<FeWord> out = r.env.Words();
  ASSERT_EQ(out.size(), 2u);  // the reading that proposed only VB is gone
  EXPECT_EQ(out[0].nlu, "POS:DT");
  EXPECT_EQ(out[1].pos, "NN");
  EXPECT_EQ(out[1].nlu, "POS:NN");
  EXPECT_TRUE(r.env.log.HasText("REPLACE Word[1] run POS NN\\VB"));
}

// A lingdb word whose span no record word has cannot be written back.
TEST(StatPosSentence, WriteBackRefusesAWordItCannotAlign) {
  kxtest::TestHeap heap;
  LoadedRules r(heap);
  ASSERT_EQ(r.OpenAndLoad(RuleImage(kTags)), 0u);
  ASSERT_EQ(r.env.NewSentence("the run"), 0u);
  ASSERT_EQ(r.env.AddWords({Word(0, 3, "DT"), Word(4, 7, "NN")}), 0u);
  ASSERT_EQ(tts_kx_statpos_getSentenceData(r.env.Ld(), r.env.Db(), &r.model), 0u);
  // The record word now spans 4 to 6 while the lingdb word still spans 4 to 7, so neither
  // write-back function finds a match and both return the error.
  r.model.sent.words[1].toPos = 6;
  EXPECT_EQ(tts_kx_statpos_updatePOSLingdbWithDisambiguatedPOS(r.env.Ld(), r.env.Db(), &r.model), 0x89e02000u);
  EXPECT_EQ(tts_kx_statpos_updateNLULingdbField(r.env.Ld(), r.env.Db(), &r.model), 0x89e02000u);
  EXPECT_TRUE(r.env.log.HasText("cant align lingdb word : no word found with pos=4,7"));
}

// Corpus alignment without models through "fe/fe_pos".
struct CorpusRig {
  // Declared before the component, which holds a reference to it: members are destroyed in reverse
  // order, so the component closes while the heap still exists.
  kxtest::TestHeap heap;
  tagtest::Component c{heap, &tts_kx_fe_pos_GetInterface};
  TAMR_ERROR Open(const std::string &rules) {
    // The rules must be in place before the open, since the component loads them there.
    c.env.files.Add("enu/statpos", RuleImage(rules));
    return c.Open("", {{"statpos_do_corpus_alignment", "1"}});
  }
  std::vector<std::string> Nlus() {
    std::vector<std::string> out;
    for (const FeWord &w : c.env.Words())
      if (pos_loc_TakesPart(w.type)) out.push_back(w.nlu);
    return out;
  }
};

std::vector<MarkerT> WordMarkers(std::initializer_list<TAMR_U32> at) {
  std::vector<MarkerT> m;
  for (TAMR_U32 p : at) m.push_back(FeMarker(MARKER_WORD, p));
  return m;
}

TEST(StatPosCorpus, ProcessStartReadsTheDetailTrace) {
  CorpusRig g;
  ASSERT_EQ(g.Open(kTags), 0u);
  // Set after the open, so the value 2 can reach the rules only if process start reads the
  // parameter again.
  ASSERT_EQ(g.c.env.SetParam("statposdetailtrace", "2"), 0u);
  ASSERT_EQ(g.c.t->pfProcessStart(g.c.h, KX_HSAFE{}), 0u);
  EXPECT_EQ(g.c.Record<FePosObject>()->statPos.rules.detailTrace, 2);
}

TEST(StatPosCorpus, ItemsRepairAndChunks) {
  CorpusRig g;
  ASSERT_EQ(g.Open(kTags), 0u);
  const FePosObject *o = g.c.Record<FePosObject>();
  EXPECT_EQ(o->statPosRulesOnly, 1u);
  EXPECT_EQ(o->statPos.rulesFound, 1u);
  //                                   0123456789012345678901
  const std::string text = "The dogs ran far_away";
  FeWord oov = Nlu(Word(13, 21, "JJ"), "POS:RB;PHR:B-ADVP-P");
  oov.oov = 1;
  const std::vector<FeWord> words{
      Nlu(Word(0, 3, "DT"), "POS:DT;PHR:O"),
      Nlu(Word(4, 8, "NNS\\VB"), "POS:NN;PHR:I-NP"),  // "I-" after "O": becomes "B-"
      Nlu(Word(9, 12, "VB"), "POS:VB;PHR:B-VP"),
      oov,
      Nlu(Word(13, 16, "JJ"), "POS:JJ;PHR:I-ADVP-P"),  // inside "far_away": a dummy, deleted
  };
  ASSERT_EQ(g.c.Run(text, words, WordMarkers({0, 4, 9, 13})), 0u);
  const std::vector<std::string> nlu = g.Nlus();
  ASSERT_EQ(nlu.size(), 4u);
  EXPECT_EQ(nlu[0], "POS:DT;PHR:O;MAPTAGS:DT;CANONICAL:the");
  // MAPTAGS lists the mapped dictionary tags, NNS as NN, joined by the separator from the rules;
  // POS keeps the corpus tag.
  EXPECT_EQ(nlu[1], "POS:NN;PHR:B-NP;MAPTAGS:NN/VB");
  EXPECT_EQ(nlu[2], "POS:VB;PHR:B-VP;MAPTAGS:VB");
  // The last word keeps its POS; its chunk loses "-P".
  EXPECT_EQ(nlu[3], "POS:RB;PHR:B-ADVP;MAPTAGS:JJ;OOV:1");
}

TEST(StatPosCorpus, MissingLabelsAndItems) {
  struct Case {
    const char *name;
    std::vector<FeWord> words;
    std::vector<MarkerT> markers;
    TAMR_ERROR expect;
    std::vector<std::string> nlu;
  };
  std::vector<Case> cases;
  // The second word has no marker at 2 and repeats B-NP. It comes out as I-NP, so the two words
  // form one chunk.
  cases.push_back({"label copied to the next word", {Nlu(Word(0, 1, "DT"), "POS:DT;PHR:B-NP"), Nlu(Word(2, 3, "NN"), "POS:NN;PHR:B-NP")},
                   WordMarkers({0}), 0, {"POS:DT;PHR:B-NP;MAPTAGS:DT", "POS:DT;PHR:I-NP;MAPTAGS:NN"}});
  cases.push_back({"no word marker on the first word", {Nlu(Word(0, 1, "DT"), "POS:DT;PHR:O")},
                   {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 2)},
                   0x89e02000u, {}});
  cases.push_back({"neither POS nor PHR", {Nlu(Word(0, 1, "DT"), "X:1")}, WordMarkers({0}), 0x89e02000u, {}});
  cases.push_back({"no NLU and no marker", {Word(0, 1, "DT")}, WordMarkers({0}), 0x89e02000u, {}});
  {
    std::vector<MarkerT> m = WordMarkers({0});
    // The length 13 is the 12 characters of the items plus the closing zero.
    m.push_back(FeMarker(MARKER_NLU, 0, "POS:DT;PHR:O", 13));
    cases.push_back({"items from an NLU marker", {Word(0, 1, "DT")}, m, 0, {"POS:DT;PHR:O;MAPTAGS:DT"}});
  }
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    CorpusRig g;
    ASSERT_EQ(g.Open(kTags), 0u);
    // Run also expects the result to be FULL, so the refused cases must report that as well as
    // their error.
    EXPECT_EQ(g.c.Run("a b", k.words, k.markers), k.expect);
    if (k.expect == 0) {
      EXPECT_EQ(g.Nlus(), k.nlu);
    }
  }
}

}  // namespace

namespace {

// Opening the component with its rules and aligning one sentence, the n-th
// allocation failing: an error or success, and nothing left behind.
TEST(StatPosCorpus, FaultSweepOfOpenAndProcess) {
  const std::vector<FeWord> words{Nlu(Word(0, 1, "DT\\NN"), "POS:DT;PHR:B-NP"), Nlu(Word(2, 3, "NNS"), "POS:NN;PHR:I-NP")};
  bool done = false;
  for (long n = 1; !done; ++n) {
    ASSERT_LT(n, 3000);
    CorpusRig g;
    g.c.env.files.Add("enu/statpos", RuleImage(kTags));
    ASSERT_EQ(g.c.OpenEnvironment("", {{"statpos_do_corpus_alignment", "1"}}), 0u);
    // Environment and sentence are prepared before the failure is armed, which is why the
    // component is opened separately: the failing allocation then falls in the open or in the
    // processing.
    ASSERT_EQ(g.c.Sentence("a b", words, WordMarkers({0, 2})), 0u);
    g.heap.FailAt(n);
    TAMR_ERROR e = g.c.OpenComponent();
    TAMR_U32 result = 0;
    if (e == 0) e = g.c.t->pfProcess(g.c.h, g.c.env.Db(), &result);
    const bool failed = g.heap.Failed();
    // Switched off before the words are read back and before the rig's destructor closes the
    // component, which expects the close to succeed.
    g.heap.FailAt(0);
    if (!failed) {
      ASSERT_EQ(e, 0u);
      EXPECT_EQ(g.Nlus(), (std::vector<std::string>{"POS:DT;PHR:B-NP;MAPTAGS:DT/NN", "POS:NN;PHR:I-NP;MAPTAGS:NN"}));
      done = true;
    }
  }
}

// Without DOMSMAPPINGBEFORELISTOFPOS the tags go through the list alone:
// NNS is not admissible even though a mapping rule would make it NN.
TEST(StatPosSentence, ListOfPosWithoutMapping) {
  kxtest::TestHeap heap;
  LoadedRules r(heap);
  // The same regex and mapping rule as in kTags, but without the two set lines, so the missing NN
  // comes from the order of steps and not from a missing rule.
  ASSERT_EQ(r.OpenAndLoad(RuleImage("lisp NN VB\nregex nns ^NNS$\nrule MRTG NN | | POS=nns |\n")), 0u);
  ASSERT_EQ(r.env.NewSentence("dogs"), 0u);
  ASSERT_EQ(r.env.AddWords({Word(0, 4, "NNS\\VB")}), 0u);
  ASSERT_EQ(tts_kx_statpos_getSentenceData(r.env.Ld(), r.env.Db(), &r.model), 0u);
  EXPECT_EQ(Tags(r, r.model.sent.words[0]), "VB[VB]");
  EXPECT_FALSE(r.env.log.HasText("FIRED MS1 RETAGGING"));
}

}  // namespace
