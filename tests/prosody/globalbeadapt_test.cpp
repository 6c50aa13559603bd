// The shared layer operations of the back-end adaptation: clean-up and
// question marking of a grammar's layer 0, and the write-back of its
// tokens into the word records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fe_env.h"
#include "frontend/prosody/globalbeadapt.h"
#include "test_heap.h"

namespace {

using kxtest::FeWord;

// Drives the clean-up directly on a plain buffer, then through a fixture with a front-end
// environment that supplies word records and layer strings. Clean edits its text in place, so the
// buffer is zero-filled and has KX_GLOBALBEADAPT_QUESTION_ROOM spare bytes for the mark that
// questions insert. The fixture tests go both ways: Output writes tokens into the word records,
// while Setup, in the derived fixture, builds the aligned layers from them.
std::string Clean(const std::string &in, bool mapAd, bool question) {
  std::vector<char> buf(in.size() + 1 + KX_GLOBALBEADAPT_QUESTION_ROOM, 0);
  std::copy(in.begin(), in.end(), buf.begin());
  EXPECT_EQ(tts_kx_globalbeadapt_CleanText(buf.data(), static_cast<TAMR_U32>(buf.size()), mapAd, question), 0u);
  return std::string(buf.data());
}

TEST(GlobalBeAdaptClean, RemovesPaddingAndHiddenSpansAndMapsSoftHyphen) {
  EXPECT_EQ(Clean("a~~b~", false, false), "ab");
  // The literals are split because a hex escape takes in every hex digit that follows: \x1f
  // directly before b would be read as one longer escape.
  EXPECT_EQ(Clean("a\x1e" "hidden\x1f" "b\x1e" "x\x1f", false, false), "ab");
  // A span that is never closed hides the text up to its end.
  EXPECT_EQ(Clean("a\x1e" "open", false, false), "a");
  // The '~' made from the soft hyphen stays, although a '~' already in the input is removed as
  // padding.
  EXPECT_EQ(Clean("a\xad" "b", true, false), "a~b");
  EXPECT_EQ(Clean("a\xad" "b", false, false), "a\xad" "b");
}

// The mark is placed by walking back from the end, with trailing blanks skipped. In "x y z w" the
// third blank met is the one after x, and the mark goes behind it; in "a-b-c-d" the third hyphen
// is the one after a, but there the mark goes in front of it. Tags passed on the way have their A
// turned into Q.
TEST(GlobalBeAdaptClean, MarksTheQuestionAtTheStartOfTheLastPhrase) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      // a long tone tag at the end: converted, the long mark after the '#'
      {"a#b\\/T4A\\", "a#\\/T4A\\\\T4Q\\b\\/T4Q\\"},
      {"a#b", "a#\\TQ\\b"},
      {"a#b  ", "a#\\TQ\\b  "},
      // further tags on the way back: the earliest long tag gives the tone
      {"a#b\\/T2A\\c\\TxA\\", "a#\\/T2A\\\\T2Q\\b\\/T2Q\\c\\TxQ\\"},
      // reaching the start with a tone: the tags convert, nothing is inserted
      {"ab\\/T4A\\", "ab\\/T4Q\\"},
      {"ab", "\\TQ\\ab"},
      {"", "\\TQ\\"},
      {"   ", "\\TQ\\   "},
      // the third blank or '-' stops the walk
      {"x y z w", "x \\TQ\\y z w"},
      {"a-b-c-d", "a\\TQ\\-b-c-d"},
      // a bare '/' stops it, an escaped one does not
      {"a / b", "a / \\TQ\\b"},
      {"a\\/x b", "\\TQ\\a\\/x b"},
      // an existing question mark is left alone
      {"a#b\\TQ\\", "a#b\\TQ\\"},
  };
  for (const Case &c : cases) EXPECT_EQ(Clean(c.in, false, true), c.out) << c.in;
}

TEST(GlobalBeAdaptClean, RefusesABufferWithoutRoomForTheMark) {
  // The array holds just three characters and the terminator. That is enough for plain clean-up,
  // which does not lengthen the text, but leaves no room for a question mark tag.
  char text[] = "a#b";
  EXPECT_EQ(tts_kx_globalbeadapt_CleanText(text, sizeof text, false, true), KX_GLOBALBEADAPT_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_globalbeadapt_CleanText(text, sizeof text, false, false), 0u);
  EXPECT_EQ(tts_kx_globalbeadapt_CleanText(nullptr, 0, false, false), KX_GLOBALBEADAPT_ERR_INVALID_ARG);
}

// Wires the adaptation object to the environment's services and starts from the plan without a prm
// layer. A test that sets flags such as usetntag must call SetLayerPlan again, because the layer
// numbers are worked out there. TearDown frees the post text and the layers while the environment
// they use still exists.
class GlobalBeAdapt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(env.OpenStandard(fecfg), 0u);
    o.rsrc = env.Record();
    o.ld = env.Ld();
    o.depes = env.depes.Table();
    o.hDepes = env.depes.Handle();
    o.dct = env.Dct();
    o.hDct = env.DctHandle();
    o.layers.rsrc = o.rsrc;
    tts_kx_globalbeadapt_SetLayerPlan(&o, false);
  }
  void TearDown() override {
    tts_kx_globalbeadapt_FreePostText(&o);
    tts_kx_com_depes_FreeLayers(o.rsrc, &o.layers);
  }

  // An empty transcription clears hasPhon, which is how the tests make a word that has no
  // transcription.
  static FeWord W(TAMR_U16 from, TAMR_U16 to, const std::string &phon, TAMR_U32 type = WORD_DCT) {
    FeWord w;
    w.type = type;
    w.from = from;
    w.to = to;
    w.phon = phon;
    w.hasPhon = !phon.empty();
    return w;
  }
  std::vector<std::string> Phons() {
    std::vector<std::string> out;
    for (const FeWord &w : env.Words()) out.push_back(w.phon);
    return out;
  }
  // Finds the sentence record and hands its text on through a non-const pointer, since the
  // write-back may change the text as well as the word records.
  TAMR_ERROR Output(const std::string &tokens) {
    TAMR_U16 sentence = 0;
    TAMR_ERROR e = o.ld->LD_findChild(env.Db(), LD_SENTENCE_REC, 0, &sentence);
    if (e != 0) return e;
    void *data = nullptr;
    TAMR_U16 count = 0;
    if ((e = o.ld->LD_readDirectField(env.Db(), sentence, LD_SE_TEXT, &data, &count)) != 0) return e;
    return tts_kx_globalbeadapt_OutputToLingDB(&o, env.Db(), sentence, static_cast<char *>(data), tokens.c_str());
  }

  // A derived fixture fills this in its constructor, which runs before SetUp passes it to
  // OpenStandard.
  std::string fecfg;
  // Must stay declared before env, which is constructed from it and has to be destroyed first.
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env{heap};
  GlobalBeAdaptObject o{};
};

// The class layer comes last in both plans. Without a TN layer it has the same number as layerTn,
// 6; with usetntag and a prm layer the later layers move up and the two part as 7 and 8. A
// layerPrm of 0 means there is none, as layer 0 holds the transcriptions.
TEST_F(GlobalBeAdapt, LayerPlanWithAndWithoutPrmAndClassLayer) {
  EXPECT_EQ(o.layerPrm, 0);
  EXPECT_EQ(o.layerHexa, 5);
  EXPECT_EQ(o.layerTn, 6);
  EXPECT_EQ(o.layerClass, 6);
  EXPECT_EQ(o.layers.u16LayerCount, 7);
  o.usetntag = 1;
  tts_kx_globalbeadapt_SetLayerPlan(&o, true);
  EXPECT_EQ(o.layerPrm, 5);
  EXPECT_EQ(o.layerHexa, 6);
  EXPECT_EQ(o.layerTn, 7);
  EXPECT_EQ(o.layerClass, 8);
  EXPECT_EQ(o.layers.u16LayerCount, 9);
}

TEST_F(GlobalBeAdapt, PostprocessingWorksOnItsOwnCopyWithRoomForTheMark) {
  env.depes.SetLayer(0, "h@~l#w3:ld");
  char *out = nullptr;
  // The question is recognised here by the '?' that ends the text. The caller does not free out;
  // FreePostText does so in TearDown.
  ASSERT_EQ(tts_kx_globalbeadapt_DoPostprocessing(&o, "hello world?", &out, true), 0u);
  EXPECT_STREQ(out, "h@l#\\TQ\\w3:ld");
  // the service's layer is left as it was
  EXPECT_EQ(env.depes.Layer(0), "h@~l#w3:ld");
  // without the post flag there is no question marking
  ASSERT_EQ(tts_kx_globalbeadapt_DoPostprocessing(&o, "hello world?", &out, false), 0u);
  EXPECT_STREQ(out, "h@l#w3:ld");
  // the question flag of a pre pass marks a statement too
  o.question = 1;
  ASSERT_EQ(tts_kx_globalbeadapt_DoPostprocessing(&o, "hello world.", &out, true), 0u);
  EXPECT_STREQ(out, "h@l#\\TQ\\w3:ld");
  o.question = 0;
  ASSERT_EQ(tts_kx_globalbeadapt_DoPostprocessing(&o, "hello world.", &out, true), 0u);
  EXPECT_STREQ(out, "h@l#w3:ld");
}

TEST_F(GlobalBeAdapt, PostprocessingReportsMemoryFailure) {
  env.depes.SetLayer(0, "abc");
  // Starts as a non-null dummy, so the test sees that the failing call resets it.
  char *out = reinterpret_cast<char *>(1);
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_globalbeadapt_DoPostprocessing(&o, "x", &out, false), KX_GLOBALBEADAPT_ERR_NO_MEMORY);
  EXPECT_EQ(out, nullptr);
  heap.FailAt(0);
}

// Blanks, '#', '/' and '-' separate tokens here and are not stored. The third word has no
// transcription and takes no token, so C goes to the fourth.
TEST_F(GlobalBeAdapt, TokensGoToTranscribedWordsInOrder) {
  ASSERT_EQ(env.NewSentence("one two x three"), 0u);
  ASSERT_EQ(env.AddWords({W(0, 3, "w0n"), W(4, 7, "tu"), W(8, 9, "", WORD_DCT), W(10, 15, "Tri", WORD_USER)}), 0u);
  ASSERT_EQ(Output("A#B / -C"), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"A", "B", "", "C"}));
}

TEST_F(GlobalBeAdapt, WordsBeyondTheTokensKeepTheirTranscriptions) {
  ASSERT_EQ(env.NewSentence("one two three"), 0u);
  ASSERT_EQ(env.AddWords({W(0, 3, "w0n"), W(4, 7, "tu"), W(8, 13, "Tri")}), 0u);
  ASSERT_EQ(Output("A "), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"A", "tu", "Tri"}));
}

// The "-*" in the old transcription turns the hyphen of that word's text into '_'. The text keeps
// its length, so the offsets of later words still hold; "x-y" has no star and is unchanged.
TEST_F(GlobalBeAdapt, HyphenStarTranscriptionJoinsTheWordText) {
  ASSERT_EQ(env.NewSentence("well-known x-y"), 0u);
  ASSERT_EQ(env.AddWords({W(0, 10, "wel-*n@Un"), W(11, 14, "Eks-wai")}), 0u);
  ASSERT_EQ(Output("A B"), 0u);
  EXPECT_EQ(env.Text(), "well_known x-y");
}

// Deleting the middle word does not shift the pairing: C still reaches the third word.
TEST_F(GlobalBeAdapt, UnderscoreTokenDeletesTheWordOnlyWithTheMorphoSyntaxFlag) {
  ASSERT_EQ(env.NewSentence("a b c"), 0u);
  ASSERT_EQ(env.AddWords({W(0, 1, "a"), W(2, 3, "b"), W(4, 5, "c")}), 0u);
  ASSERT_EQ(Output("A _ C"), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"A", "_", "C"}));
  o.mosynt = 1;
  ASSERT_EQ(env.NewSentence("a b c"), 0u);
  ASSERT_EQ(env.AddWords({W(0, 1, "a"), W(2, 3, "b"), W(4, 5, "c")}), 0u);
  ASSERT_EQ(Output("A _ C"), 0u);
  EXPECT_EQ(Phons(), (std::vector<std::string>{"A", "C"}));
}

}  // namespace

namespace {

class GlobalBeAdaptLayers : public GlobalBeAdapt {
 protected:
  TAMR_ERROR Setup(bool pre = false) {
    TAMR_U16 sentence = 0;
    const TAMR_ERROR e = o.ld->LD_findChild(env.Db(), LD_SENTENCE_REC, 0, &sentence);
    // The pass name is the same in both cases; only the pre flag changes what is done.
    return e != 0 ? e : tts_kx_globalbeadapt_SetupDepesInput(&o, env.Db(), sentence, "pre_be_adapt", pre);
  }
  // Counts UTF-8 characters by skipping continuation bytes, so a three-byte mark counts as one
  // position.
  static size_t Chars(const std::string &s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  }
  // The layers are read in parallel, position by position, so each must have as many characters as
  // layer 0.
  void ExpectEqualLengths() {
    for (unsigned i = 1; i < o.layers.u16LayerCount; ++i)
      EXPECT_EQ(Chars(env.depes.Layer(i)), Chars(env.depes.Layer(0)))
          << "layer " << i << ": '" << env.depes.Layer(i) << "' against '" << env.depes.Layer(0) << "'";
  }
};

TEST_F(GlobalBeAdaptLayers, PhraseMarkSeparatesTheWordsInEveryLayer) {
  ASSERT_EQ(env.NewSentence("one, two"), 0u);
  FeWord a = W(0, 3, "w0n"), p = W(3, 4, "", WORD_PHRASE), b = W(5, 8, "tu");
  a.pos = "NN";
  a.hasPos = true;
  b.pos = "VB";
  b.hasPos = true;
  p.priority = 2;
  ASSERT_EQ(env.AddWords({a, p, b}), 0u);
  ASSERT_EQ(Setup(), 0u);
  // "tu" is padded with '~' to the three characters of "two", and the three-character phrase mark
  // stands over blanks in the other layers. Each layer is 3 + 3 + 3 characters long.
  EXPECT_EQ(env.depes.Layer(0), "w0n / tu~");
  EXPECT_EQ(env.depes.Layer(1), "one   two");
  EXPECT_EQ(env.depes.Layer(2), "NNN   VVV");
  ExpectEqualLengths();
  // priority 0 or 1 gives " #"
  ASSERT_EQ(env.NewSentence("one, two"), 0u);
  p.priority = 1;
  ASSERT_EQ(env.AddWords({a, p, b}), 0u);
  ASSERT_EQ(Setup(), 0u);
  EXPECT_EQ(env.depes.Layer(0), "w0n # tu~");
  ExpectEqualLengths();
}

// A run of user words gets one mark before its first word and one after its last, not one per
// word. The two marks around a prompt run stand in reverse order at its end.
TEST_F(GlobalBeAdaptLayers, UserRunIsEnclosedOnceAndPromptRunsAreMarked) {
  ASSERT_EQ(env.NewSentence("a b c d"), 0u);
  ASSERT_EQ(env.AddWords({W(0, 1, "A", WORD_USER), W(2, 3, "B", WORD_USER), W(4, 5, "C", WORD_USER), W(6, 7, "D")}),
            0u);
  ASSERT_EQ(Setup(), 0u);
  EXPECT_EQ(env.depes.Layer(0), "\xE2\x97\x84/+A B C\xE2\x97\x84/+ D");
  ExpectEqualLengths();
  ASSERT_EQ(env.NewSentence("a b c"), 0u);
  ASSERT_EQ(env.AddWords({W(0, 1, "A", WORD_BEG_PROMPT), W(2, 3, "B", WORD_PROMPT), W(4, 5, "C")}), 0u);
  ASSERT_EQ(Setup(), 0u);
  EXPECT_EQ(env.depes.Layer(0), "\xE2\x96\xBA\xE2\x86\x95" "A B\xE2\x86\x95\xE2\x96\xBA C");
  ExpectEqualLengths();
}

// The text has no '?', so the question flag comes from the TQ escape. DoPostprocessing can use
// that flag later, when the escape itself is gone from the word record.
TEST_F(GlobalBeAdaptLayers, PrePassDropsToneEscapesAndNotesTheQuestion) {
  ASSERT_EQ(env.NewSentence("yes"), 0u);
  ASSERT_EQ(env.AddWords({W(0, 3, "j\\/T4A\\Es\\TQ\\")}), 0u);
  ASSERT_EQ(Setup(true), 0u);
  EXPECT_EQ(o.question, 1u);
  EXPECT_EQ(env.Words()[0].phon, "jEs");
  EXPECT_EQ(env.depes.Layer(0), "jEs");
}

// A value is repeated over the width of its word: prm 1 over "ab" gives 11, and the class gives
// its first letter twice. A word without values gets 0 and '~' instead.
TEST_F(GlobalBeAdaptLayers, PrmAndClassLayers) {
  o.prmigexists = 1;
  tts_kx_globalbeadapt_SetLayerPlan(&o, true);
  ASSERT_EQ(env.NewSentence("ab cd"), 0u);
  FeWord a = W(0, 2, "ab"), b = W(3, 5, "cd");
  a.prm = "1";
  a.nlu = "S_CLASS:sport";
  a.hasNlu = true;
  ASSERT_EQ(env.AddWords({a, b}), 0u);
  ASSERT_EQ(Setup(), 0u);
  EXPECT_EQ(env.depes.Layer(o.layerPrm), "11 00");
  EXPECT_EQ(env.depes.Layer(o.layerClass), "ss ~~");
  ExpectEqualLengths();
}

TEST_F(GlobalBeAdaptLayers, WordsWithoutTranscriptionsGiveEmptyLayers) {
  ASSERT_EQ(env.NewSentence("a b"), 0u);
  ASSERT_EQ(env.AddWords({W(0, 1, ""), W(2, 3, "")}), 0u);
  ASSERT_EQ(Setup(), 0u);
  // The call succeeds, but no layer is handed to the service.
  EXPECT_TRUE(env.depes.Sets().empty());
}

}  // namespace

namespace {

// The tag takes eight characters, Xnum and Ynum, but the words "bb c" under it only four, so layer
// 0 gets four '~' to keep the positions aligned. The span record stands before the words it
// covers.
TEST_F(GlobalBeAdaptLayers, TnSpanIsWrittenIntoTheTnLayer) {
  o.usetntag = 1;
  tts_kx_globalbeadapt_SetLayerPlan(&o, false);
  ASSERT_EQ(env.NewSentence("a bb c d"), 0u);
  FeWord span = W(2, 6, "", WORD_INT_TN);
  span.tntag = "<num>";
  span.hasTag = true;
  ASSERT_EQ(env.AddWords({W(0, 1, "A"), span, W(2, 4, "bb"), W(5, 6, "c"), W(7, 8, "d")}), 0u);
  ASSERT_EQ(Setup(), 0u);
  EXPECT_EQ(env.depes.Layer(0), "A bb c~~~~ d");
  EXPECT_EQ(env.depes.Layer(o.layerTn), "  XnumYnum  ");
  ExpectEqualLengths();
}

TEST_F(GlobalBeAdaptLayers, WideTnSpanIsPaddedToItsWidth) {
  o.usetntag = 1;
  tts_kx_globalbeadapt_SetLayerPlan(&o, false);
  ASSERT_EQ(o.layers.u16LayerCount, 8);
  // AddTnTag is called without Setup, so the layer buffers must be made here first. The count is
  // set again afterwards, so it is 8 whatever InitLayers leaves in it.
  ASSERT_EQ(tts_kx_com_depes_InitLayers(o.rsrc, &o.layers), 0u);
  o.layers.u16LayerCount = 8;
  ASSERT_EQ(tts_kx_globalbeadapt_AddTnTag(&o, 10, "<ab>", "~~~~~~~~"), 0u);
  // Xab and Yab take six of the ten positions; four '~' fill the gap.
  EXPECT_STREQ(o.layers.buffers[o.layerTn], "Xab~~~~Yab");
}

}  // namespace

namespace {

TEST_F(GlobalBeAdaptLayers, CaseGenderTagGoesBeforeTheStarOrAtTheEnd) {
  ASSERT_EQ(env.NewSentence("abc d"), 0u);
  FeWord w = W(0, 3, "ab*c"), cg = W(0, 3, "", WORD_CASEGENDER), d = W(4, 5, "d");
  w.pos = "N";
  w.hasPos = true;
  cg.tntag = "<M>";
  cg.hasTag = true;
  ASSERT_EQ(env.AddWords({w, cg, d}), 0u);
  ASSERT_EQ(Setup(), 0u);
  EXPECT_EQ(env.depes.Layer(0), "ab\xE2\x96\xB2<M>\xE2\x96\xBC*c d");
  // The inserted tag is five characters, two marks and "<M>", so the POS layer has five blanks
  // there between the halves of the word.
  EXPECT_EQ(env.depes.Layer(2), "NN     NN  ");
  ExpectEqualLengths();
  // a record that starts at the word's last character: appended
  ASSERT_EQ(env.NewSentence("abc"), 0u);
  cg.from = 2;
  ASSERT_EQ(env.AddWords({w, cg}), 0u);
  ASSERT_EQ(Setup(), 0u);
  EXPECT_EQ(env.depes.Layer(0), "ab*c\xE2\x96\xB2<M>\xE2\x96\xBC");
  ExpectEqualLengths();
}

}  // namespace

namespace {

class GlobalBeAdaptMosynt : public GlobalBeAdaptLayers {
 protected:
  // Maps the POS "noun" to "N", one tab-separated entry to a line.
  GlobalBeAdaptMosynt() { fecfg = "backtrans_noun\tN\n"; }
};

TEST_F(GlobalBeAdaptMosynt, MorphoSyntaxFlagBackTranslatesThePos) {
  o.mosynt = 1;
  tts_kx_globalbeadapt_SetLayerPlan(&o, true);
  ASSERT_EQ(env.NewSentence("ab"), 0u);
  FeWord w = W(0, 2, "ab");
  w.pos = "noun";
  w.hasPos = true;
  ASSERT_EQ(env.AddWords({w}), 0u);
  ASSERT_EQ(Setup(), 0u);
  EXPECT_EQ(env.depes.Layer(o.layerPos), "NN");
  EXPECT_EQ(env.depes.Layer(o.layerPrm), "00");
  // The translated POS is also written back to the word record, not only to the layer.
  EXPECT_EQ(env.Words()[0].pos, "N");
}

}  // namespace
