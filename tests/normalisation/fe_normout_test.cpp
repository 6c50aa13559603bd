// The normalised-output component: its interface, the layers it hands the
// grammar, the realignment of the grammar's output (changed words, word and
// marker positions, case-gender tags, joins, "-*" spans), the join list past
// word 255, and fault sweeps over open and Process.
#include "frontend/normalisation/fe_normout.h"

#include "../tagging/tagging_fixture.h"

#include <functional>

namespace {

using kxtest::FakeDepes;
using kxtest::FeMarker;
using kxtest::FeWord;

// Each of these marks is three bytes in UTF-8, and word and marker positions in these tests count
// bytes. Layers 2 and 3 take one byte per character instead: "ab" + kUp + "fs" + kDown is 10 bytes
// but 6 columns, as the golden table shows.
const std::string kUp = "\xE2\x96\xB2";    // ▲
const std::string kDown = "\xE2\x96\xBC";  // ▼
const std::string kBar = "\xE2\x96\xAC";   // ▬

struct NormoutComponent : tagtest::Component {
  explicit NormoutComponent(kxtest::TestHeap &heap) : Component(heap, &tts_kx_fe_normout_GetInterface) {}
  // The grammar module: `rewrite` gets O1 (layer 0) and returns its new text.
  void Grammar(std::function<std::string(const std::string &)> rewrite) {
    // `rewrite` is captured by value because the module runs later, inside Run, when the argument
    // of Grammar no longer exists.
    env.depes.AddModule("normout", [rewrite](FakeDepes &d) -> TAMR_ERROR {
      d.SetLayer(0, rewrite(d.Layer(0)));
      return 0;
    });
  }
  // The answer is fixed whatever layer 0 holds, so a test can return more words, fewer words or
  // broken blocks without building them from the input.
  void Output(const std::string &o1) {
    Grammar([o1](const std::string &) { return o1; });
  }
  // The layers as handed to the grammar ("" for one not set).
  std::string Handed(unsigned layer) const {
    // Entries have the form "<digit>:<text>", and the last one for a layer wins. What the grammar
    // itself sets does not show up here: CaseGenderTags still reads "xx" after its grammar has
    // written "fs". An empty result can mean an unset layer or one set to nothing.
    std::string out;
    for (const std::string &s : env.depes.Sets())
      if (s.size() >= 2 && s[0] == (char)('0' + layer) && s[1] == ':') out = s.substr(2);
    return out;
  }
};

// Fields without a parameter here (phon, cgn, nlu, silDur) keep the defaults of FeWord; tests that
// need them set them on the returned word.
FeWord W(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to, const std::string &pos = "", const std::string &tag = "") {
  FeWord w;
  w.type = type;
  w.from = from;
  w.to = to;
  w.pos = pos;
  w.tntag = tag;
  return w;
}

// The transcription comes before the part of speech, while W takes the part of speech first. A
// word with just a part of speech therefore needs an empty string in between: Plain(0, 2, "",
// "Pn").
FeWord Plain(TAMR_U16 from, TAMR_U16 to, const std::string &phon = "", const std::string &pos = "") {
  FeWord w = W(WORD_DCT, from, to, pos);
  w.phon = phon;
  return w;
}

// Each word as type:from-to.
std::string Spans(const kxtest::FrontEndEnv &env) {
  // Types come out as numbers. In the expectations below 4 is WORD_DCT, 5 WORD_USER_TN, 6
  // WORD_INT_TN, 7 WORD_CASEGENDER and 9 WORD_CROSSTOKEN. Offsets are bytes, with the end
  // exclusive.
  std::string out;
  for (const FeWord &w : env.Words())
    out += (out.empty() ? "" : " ") + std::to_string(w.type) + ":" + std::to_string(w.from) + "-" +
           std::to_string(w.to);
  return out;
}

TEST(NormoutInterface, VersionsSlotsAndHandles) {
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_fe_normout_GetInterface(0, &table), 0u);
  const IFeNormout *t = static_cast<const IFeNormout *>(table);
  EXPECT_EQ(t->pfClassOpen, nullptr);
  EXPECT_EQ(t->pfProcess, &tts_kx_fe_normout_Process);
  EXPECT_EQ(tts_kx_fe_normout_GetInterface(1, &table), 0u);
  // Versions 0 and 1 have just filled `table`, so the null checked next proves that a refused
  // version clears the caller's pointer. `t` is a copy and keeps pointing at the interface.
  EXPECT_EQ(tts_kx_fe_normout_GetInterface(2, &table), 0x8b802001u);
  EXPECT_EQ(table, nullptr);

  kxtest::TestHeap heap;
  NormoutComponent c(heap);
  ASSERT_EQ(c.OpenEnvironment(), 0u);
  // A missing output handle gives a code ending in 7; the bad handles further down give one ending
  // in 8.
  EXPECT_EQ(tts_kx_fe_normout_ObjOpen(KX_HSAFE{}, c.env.Handle(), nullptr), 0x8b802007u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  EXPECT_EQ(c.h.u32Check, 62387u);
  int object = 0;
  // Each handle is wrong in one half: `wrong` has a non-null pointer with a bad check number,
  // `null` has the right check number without data. Both halves have to be tested by every entry
  // point in the loop.
  const KX_HSAFE wrong{&object, 1}, null{nullptr, KX_NORMOUT_CHECK};
  TAMR_U32 result = 0;
  for (const KX_HSAFE &h : {wrong, null}) {
    EXPECT_EQ(tts_kx_fe_normout_ObjClose(h), 0x8b802008u);
    EXPECT_EQ(tts_kx_fe_normout_ObjReopen(h), 0x8b802008u);
    EXPECT_EQ(tts_kx_fe_normout_Process(h, c.env.Db(), &result), 0x8b802008u);
    EXPECT_EQ(tts_kx_fe_normout_ProcessStart(h, KX_HSAFE{}), 0x8b802008u);
    EXPECT_EQ(tts_kx_fe_normout_ProcessEnd(h), 0x8b802008u);
  }
  EXPECT_EQ(tts_kx_fe_normout_ProcessStart(c.h, KX_HSAFE{}), 0u);
  EXPECT_EQ(tts_kx_fe_normout_ProcessEnd(c.h), 0u);
}

// ---- Layers ----

TEST(NormoutLayers, GoldenTable) {
  // The tag layer holds X, the name, Y and the name again, here 1 + 7 + 1 + 7 = 16 columns. The
  // span has 6, so the other layers are filled up with ten '~'. A span wider than its tag is
  // filled inside instead: "_PR_" over 8 columns gives "XPR~~YPR".
  const std::string prName = "_ABCDEFG_";  // 9 bytes, name of 7
  struct Case {
    const char *name;
    std::string fecfg, text;
    std::vector<FeWord> words;
    // l1 to l5 are compared with Handed(0) to Handed(4). A case-gender block goes in at the start
    // of its word record, so one at 2-4 in "abcd" leaves "cd" after the block. For
    // back-translation the bracketed part is left out of the lookup: "NOUN(pl)" finds
    // backtrans_NOUN and yields Q.
    std::string l1, l2, l3, l4, l5;  // l5 "-": not handed over
  } cases[] = {
      {"two plain words", "", "ab cd",
       [] {
         // The first letter of the part of speech is repeated over the word, so "Pn" gives "PP" in
         // layer 2. The cgn values set next fill layer 3 in the same way, "m" giving "mm".
         std::vector<FeWord> w = {Plain(0, 2, "", "Pn"), Plain(3, 5, "", "Nx")};
         w[0].cgn = "m";
         w[1].cgn = "f";
         return w;
       }(),
       "ab cd", "PP NN", "mm ff", "ab cd", "-"},
      {"a case-gender block after its word", "", "ab", {Plain(0, 2, "", "P"), W(WORD_CASEGENDER, 2, 2, "", "fs")},
       "ab" + kUp + "fs" + kDown, "PP    ", "      ", "ab~~~~", "-"},
      {"a case-gender block inside the end of its word", "", "abcd",
       {Plain(0, 4, "", "P"), W(WORD_CASEGENDER, 2, 4, "", "x")}, "ab" + kUp + "x" + kDown + "cd", "PP   PP",
       "       ", "ab~~~cd", "-"},
      {"multi-byte text and separator", "", "\xC3\xA9t\xC3\xA9_\xC3\xA0",
       {Plain(0, 5, "", "A"), Plain(6, 8, "", "B")}, "\xC3\xA9t\xC3\xA9_\xC3\xA0", "AAA B", "     ",
       "\xC3\xA9t\xC3\xA9_\xC3\xA0", "-"},
      {"a \"_PR_\" span of 8 characters", "usetntag\t1\n", "abc defg",
       {W(WORD_INT_TN, 0, 8, "", "_PR_"), Plain(0, 3), Plain(4, 8)}, "abc defg", "        ", "        ",
       "abc defg", "XPR~~YPR"},
      {"a span with words around it", "usetntag\t1\n", "zz abc defg yy",
       {Plain(0, 2), W(WORD_INT_TN, 3, 11, "", "_PR_"), Plain(3, 6), Plain(7, 11), Plain(12, 14)},
       "zz abc defg yy", std::string(14, ' '), std::string(14, ' '), "zz abc defg yy", "   XPR~~YPR   "},
      {"a long tag over a short span", "usetntag\t1\n", "abcdef",
       {W(WORD_INT_TN, 0, 6, "", prName), Plain(0, 6, "", "P")}, "abcdef~~~~~~~~~~", "PPPPPP~~~~~~~~~~",
       "      ~~~~~~~~~~", "abcdef~~~~~~~~~~", "XABCDEFGYABCDEFG"},
      {"no tag layer without the switch", "usetntag\t0\n", "abc defg",
       {W(WORD_INT_TN, 0, 8, "", "_PR_"), Plain(0, 3), Plain(4, 8)}, "abc defg", "        ", "        ",
       "abc defg", "-"},
      {"a nested dictionary word is dropped", "", "ab cd",
       {W(WORD_CROSSTOKEN, 0, 5, "C"), Plain(3, 5, "", "D")}, "ab cd", "CCCCC", "     ", "ab cd", "-"},
      {"back-translated parts of speech", "mosynt_usemosynt\tyes\nbacktrans_NOUN\tQ\n", "ab",
       {Plain(0, 2, "", "NOUN(pl)")}, "ab", "QQ", "  ", "ab", "-"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    NormoutComponent c(heap);
    ASSERT_EQ(c.Open(k.fecfg), 0u);
    ASSERT_EQ(c.Run(k.text, k.words), 0u);
    EXPECT_EQ(c.Handed(0), k.l1);
    EXPECT_EQ(c.Handed(1), k.l2);
    EXPECT_EQ(c.Handed(2), k.l3);
    EXPECT_EQ(c.Handed(3), k.l4);
    if (std::string(k.l5) == "-") {
      // Handed cannot tell an unset layer from an empty one, so the number of sets shows that no
      // fifth layer was handed over.
      EXPECT_EQ(c.env.depes.Sets().size(), 4u);
    } else {
      EXPECT_EQ(c.Handed(4), k.l5);
    }
    // The attempt is recorded under its name even though this test registers no module.
    ASSERT_EQ(c.env.depes.Executed().size(), 1u);
    EXPECT_EQ(c.env.depes.Executed()[0], "normout");
    // Without the module the sentence is left as it was, but for the dropped word.
    EXPECT_EQ(c.env.Text(), k.text);
  }
}

TEST(NormoutLayers, DroppedWordEmptyTextAndReopen) {
  kxtest::TestHeap heap;
  NormoutComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.Run("ab cd", {W(WORD_CROSSTOKEN, 0, 5), Plain(3, 5), W(WORD_INT_TN, 0, 5, "", "_X_"), Plain(3, 4)}),
            0u);
  // Both dictionary words, 3-5 and 3-4, lie inside the cross-token word 0-5 and go, while the
  // WORD_INT_TN over the same bytes stays. Dictionary words under a WORD_INT_TN alone are kept, as
  // the realignment cases below show.
  EXPECT_EQ(Spans(c.env), "9:0-5 6:0-5");
  EXPECT_TRUE(c.env.log.HasText("Dropping nested word record"));

  // An empty text is not looked at.
  c.env.depes.SetValue(0, 5);
  ASSERT_EQ(c.Run("", {Plain(0, 0)}), 0u);
  // The list runs on over the sentences of one component, so a count still at 1 means that this
  // run executed nothing.
  EXPECT_EQ(c.env.depes.Executed().size(), 1u);
  EXPECT_EQ(Spans(c.env), "4:0-0");

  // Nor is a text without word records.
  ASSERT_EQ(c.Run("ab", {}), 0u);
  EXPECT_EQ(c.env.depes.Executed().size(), 1u);
  EXPECT_EQ(c.env.Text(), "ab");

  // The switch is read again on reopen.
  ASSERT_EQ(c.Change("usetntag\t1\n"), 0u);
  ASSERT_EQ(c.Run("ab", {Plain(0, 2)}), 0u);
  // Two blanks, one per character, since no tagged span covers the text. With the switch off the
  // layer would not be set and this would be "".
  EXPECT_EQ(c.Handed(4), "  ");
  EXPECT_EQ(c.env.depes.Value(0), 5u);  // no module, no change
}

// ---- Realignment ----

// What O1 does to the text, the word positions, the markers and the
// grammar's inserted-length counter.
TEST(NormoutRealign, ChangedWordsMoveWordsAndMarkers) {
  struct Case {
    const char *name;
    std::string o1;
    std::vector<FeWord> words;
    std::string text, spans;
    // The second marker starts at 103, which is the second word's offset 3 plus the base 100. When
    // "ab" becomes "xlong" that word starts at 6 and the marker goes to 106.
    std::vector<TAMR_U32> markerPos;  // current positions after the first marker's (base 100)
    // The counter starts at 7 and takes the change in text length in bytes: "ab cd" to "xlong
    // cdef" is 5 to 10, giving 12, and "ab c" gives 6. Surplus O1 words are not written and so do
    // not count.
    TAMR_U32 counter;
  } cases[] = {
      {"O1 equal to the sentence", "ab cd", {Plain(0, 2), Plain(3, 5)}, "ab cd", "4:0-2 4:3-5", {100, 103}, 7},
      {"a longer first word", "abc cd", {Plain(0, 2), Plain(3, 5)}, "abc cd", "4:0-3 4:4-6", {100, 104}, 8},
      {"a shorter second word", "ab c", {Plain(0, 2), Plain(3, 5)}, "ab c", "4:0-2 4:3-4", {100, 103}, 6},
      {"both words change", "xlong cdef", {Plain(0, 2), Plain(3, 5)}, "xlong cdef", "4:0-5 4:6-10", {100, 106},
       12},
      {"a spanning word grows with its words", "abc cdd",
       {W(WORD_INT_TN, 0, 5, "", "_XX_"), Plain(0, 2), Plain(3, 5)}, "abc cdd", "6:0-7 4:0-3 4:4-7", {100, 104},
       9},
      {"but not a proper name", "abc cdd", {W(WORD_INT_TN, 0, 5, "", "_PR_"), Plain(0, 2), Plain(3, 5)},
       "abc cdd", "6:0-5 4:0-3 4:4-7", {100, 104}, 9},
      {"a user span grows too", "abc cd", {W(WORD_USER_TN, 0, 5, "", "normal"), Plain(0, 2), Plain(3, 5)},
       "abc cd", "5:0-6 4:0-3 4:4-6", {100, 104}, 8},
      {"more O1 words than sentence words", "ab cd ef", {Plain(0, 2), Plain(3, 5)}, "ab cd", "4:0-2 4:3-5",
       {100, 103}, 7},
      {"fewer O1 words", "xy", {Plain(0, 2), Plain(3, 5)}, "xy cd", "4:0-2 4:3-5", {100, 103}, 7},
      {"the grammar's padding is dropped", "a~b~ cd", {Plain(0, 2), Plain(3, 5)}, "ab cd", "4:0-2 4:3-5",
       {100, 103}, 7},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    NormoutComponent c(heap);
    ASSERT_EQ(c.Open(), 0u);
    c.Output(k.o1);
    // A start value other than 0 shows that the growth is added to the counter and does not
    // replace it.
    c.env.depes.SetValue(0, 7);
    ASSERT_EQ(c.Run("ab cd", k.words, {FeMarker(MARKER_SENTENCE_BOUNDARY, 100, nullptr, 5), FeMarker(MARKER_WORD, 103)}),
              0u);
    EXPECT_EQ(c.env.Text(), k.text);
    EXPECT_EQ(Spans(c.env), k.spans);
    const std::vector<MarkerT> m = c.env.Markers();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].curPos, k.markerPos[0]);
    EXPECT_EQ(m[1].curPos, k.markerPos[1]);
    // The sentence marker's length follows the new text, while the reference position checked next
    // keeps its old value although the current position moves.
    EXPECT_EQ(m[0].curLen, k.text.size());
    EXPECT_EQ(m[1].refPos, 103u);
    EXPECT_EQ(c.env.depes.Value(0), k.counter);
  }
}

TEST(NormoutRealign, MarkerShift) {
  struct Case {
    const char *name;
    std::vector<TAMR_U32> before;
    TAMR_S32 w, e;
    // The word position passed in counts from the first marker's position. In the first case 1
    // therefore means 11: both markers at 10 stay, and 12 and 15 move by 2. In the second case the
    // marker at 3 stays because its predecessor has gone from 5 to 6. In the last, 9 - 8 = 1 would
    // fall before the 4 in front of it.
    std::vector<TAMR_U32> after;
  } cases[] = {
      {"markers after the word move", {10, 10, 12, 15}, 1, 2, {10, 10, 14, 17}},
      {"a predecessor already beyond keeps the marker", {0, 5, 3, 9}, 1, 1, {0, 6, 3, 10}},
      {"shrinking", {0, 3, 6}, 1, -2, {0, 1, 4}},
      {"never before the predecessor", {4, 9}, 0, -8, {4, 9}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<MarkerT> m;
    for (TAMR_U32 p : k.before) m.push_back(FeMarker(MARKER_WORD, p));
    tts_kx_normout_ShiftMarkers(m.data(), (TAMR_U32)m.size(), k.w, k.e);
    for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i].curPos, k.after[i]) << i;
  }
}

TEST(NormoutRealign, CaseGenderTags) {
  kxtest::TestHeap heap;
  NormoutComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  // The grammar rewrites the tag inside its block.
  c.Grammar([](const std::string &o1) {
    std::string out = o1;
    // The loop ends because the replacement contains no "xx". It has the same length as what it
    // replaces, so the marks and the words around them keep their places.
    for (size_t at; (at = out.find("xx")) != std::string::npos;) out.replace(at, 2, "fs");
    return out;
  });
  ASSERT_EQ(c.Run("ab cd", {Plain(0, 2), W(WORD_CASEGENDER, 2, 2, "", "xx"), Plain(3, 5),
                            W(WORD_CASEGENDER, 5, 5, "", "xxn")}),
            0u);
  EXPECT_EQ(c.Handed(0), "ab" + kUp + "xx" + kDown + " cd" + kUp + "xxn" + kDown);
  EXPECT_EQ(c.env.Text(), "ab cd");
  const std::vector<FeWord> w = c.env.Words();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[1].tntag, "fs");
  EXPECT_EQ(w[3].tntag, "fsn");
  // The tag words have no width and sit at the end of their dictionary words. Their blocks exist
  // in layer 0 but leave nothing behind in the text, so the spans are those of the input.
  EXPECT_EQ(Spans(c.env), "4:0-2 7:2-2 4:3-5 7:5-5");
}

// A block the words cannot take fails the sentence with 43001; the text is
// not written.
TEST(NormoutRealign, WrongGrammarOutput) {
  struct Case {
    const char *name;
    // Both outputs lengthen the first word before the bad block comes, so a text written too early
    // would show up as "abc cd". The sentence does have a case-gender word, but it follows the
    // first dictionary word and not the second, where the block stands.
    std::string o1;
  } cases[] = {
      {"no closing mark", "abc cd" + kUp + "fs"},
      {"no case-gender word after the word", "abc cd" + kUp + "fs" + kDown},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    NormoutComponent c(heap);
    ASSERT_EQ(c.Open(), 0u);
    c.Output(k.o1);
    EXPECT_EQ(c.Run("ab cd", {Plain(0, 2), W(WORD_CASEGENDER, 1, 1, "", "a"), Plain(3, 5)}), 0x8b802007u);
    // The returned code is the same one ObjOpen gives for a missing output handle, so the logged
    // message is what identifies the cause.
    const kxtest::TestLog::Public *p = c.env.log.FindPublic(43001);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value("message"), "Wrong normout depes grammar");
    EXPECT_EQ(c.env.Text(), "ab cd");
  }
}

TEST(NormoutRealign, JoinedWords) {
  auto joined = [] {
    std::vector<FeWord> w = {Plain(0, 2, "a1"), Plain(3, 5, "c1")};
    // Joining merges values under the same key: POS becomes "N-V", and BND, which the second word
    // lacks, is carried over unchanged. The silence of 40 set on the second word passes to the
    // joined word.
    w[0].nlu = "BND:x;POS:N";
    w[1].nlu = "POS:V";
    w[1].silDur = 40;
    return w;
  };
  struct Case {
    const char *name;
    std::string text, o1;
    std::vector<FeWord> words;
    // What matters is a bookmark after the first word's start. At 3, the start of "cd", it
    // accounts for the bar, which becomes a blank again; at 0 it does not, and the words are
    // joined with a dash.
    std::vector<MarkerT> markers;
    std::string textAfter, spans, phon;
  } cases[] = {
      {"a bar between two words joins them", "ab cd", "ab" + kBar + "cd", joined(), {}, "ab-cd", "4:0-5", "a1-c1"},
      {"a bookmark explains the bar", "ab cd", "ab" + kBar + "cd", joined(),
       {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_INSERT_BOOKMARK, 3)}, "ab cd", "4:0-2 4:3-5", "a1"},
      {"a marker of another type does not", "ab cd", "ab" + kBar + "cd", joined(),
       {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 3)}, "ab-cd", "4:0-5", "a1-c1"},
      {"a marker before the first word's start does not count", "ab cd", "ab" + kBar + "cd", joined(),
       {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_INSERT_BOOKMARK, 0)}, "ab-cd", "4:0-5", "a1-c1"},
      {"words inside a prompt stay apart", "ab cd", "ab" + kBar + "cd",
       [&] {
         std::vector<FeWord> w = joined();
         // The prompt span has to come first, as the wider record over the same start.
         w.insert(w.begin(), W(WORD_USER_TN, 0, 5, "", "prompt"));
         return w;
       }(),
       {}, "ab cd", "5:0-5 4:0-2 4:3-5", "a1"},
      {"a spelled transcription turns dashes into underscores", "ab cd", "ab" + kBar + "cd",
       {Plain(0, 2, "-*a"), Plain(3, 5, "c")}, {}, "ab_cd", "4:0-5", "-*a-c"},
      {"a bar of the text joins without cutting it", "ab" + kBar + "cd", "ab" + kBar + "cd",
       {Plain(0, 2, "a"), Plain(5, 7, "c")}, {}, "ab" + kBar + "cd", "4:0-7", "a-c"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    NormoutComponent c(heap);
    ASSERT_EQ(c.Open(), 0u);
    c.Output(k.o1);
    ASSERT_EQ(c.Run(k.text, k.words, k.markers), 0u);
    EXPECT_EQ(c.env.Text(), k.textAfter);
    EXPECT_EQ(Spans(c.env), k.spans);
    const std::vector<FeWord> w = c.env.Words();
    // Three words remain in the prompt case alone, where the span comes first and the first
    // dictionary word has index 1. In the other cases the dictionary word is at 0.
    const FeWord &first = w[w.size() == 3 ? 1 : 0];
    EXPECT_EQ(first.phon, k.phon);
    // This transcription picks out the cases that use joined() and really end in a join; the
    // remaining ones have no merged silence or NLU values to check.
    if (k.phon == "a1-c1") {
      EXPECT_EQ(first.silDur, 40);
      EXPECT_EQ(first.nlu, "BND:x;POS:N-V");
    }
  }
}

TEST(NormoutRealign, SpelledWordWithoutJoin) {
  kxtest::TestHeap heap;
  NormoutComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  // O1 equals the text, so the underscores can come from the transcription alone. "x-*" contains
  // "-*", which turns "a-b-c" into "a_b_c"; "y-z" has a dash without the star, and "d-e" stays.
  c.Output("a-b-c d-e");
  ASSERT_EQ(c.Run("a-b-c d-e", {Plain(0, 5, "x-*"), Plain(6, 9, "y-z")}), 0u);
  EXPECT_EQ(c.env.Text(), "a_b_c d-e");
}

// Join numbers past 255 keep their words: the 260th word joins the 259th,
// and the 4th is not joined to the 3rd.
TEST(NormoutRealign, JoinsAfterWord255) {
  std::string text, o1;
  std::vector<FeWord> words;
  for (int i = 0; i < 260; ++i) {
    const std::string word = "w" + std::to_string(i);
    if (i > 0) {
      text += " ";
      o1 += i == 259 ? kBar : " ";
    }
    // The record is built after the separator and before the word is appended, so text.size() is
    // the word's start. The last word ends at 1189, well inside the 16-bit offsets.
    words.push_back(Plain((TAMR_U16)text.size(), (TAMR_U16)(text.size() + word.size()), "p" + std::to_string(i)));
    text += word;
    o1 += word;
  }
  kxtest::TestHeap heap;
  NormoutComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.Output(o1);
  ASSERT_EQ(c.Run(text, words), 0u);
  const std::vector<FeWord> w = c.env.Words();
  ASSERT_EQ(w.size(), 259u);
  // 259 cut to eight bits would be 3, so a wrapped join number would hit the words around this
  // index. Their own transcriptions show that it did not.
  EXPECT_EQ(w[3].phon, "p3");
  EXPECT_EQ(w[4].phon, "p4");
  EXPECT_EQ(w[258].phon, "p258-p259");
  EXPECT_EQ(c.env.Text().substr(c.env.Text().size() - 9), "w258-w259");
}

TEST(NormoutRealign, WordCutting) {
  kxtest::TestHeap heap;
  NormoutComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  FeNormout *o = c.Record<FeNormout>();
  NormoutSentence s{};
  s.c = o;
  s.hDb = c.env.Db();
  struct Case {
    std::string text;
    // The count can be higher than the number of words found afterwards: a bar at the very start
    // gives 2, yet "x" is the one word that can be read back.
    TAMR_U32 words;
    std::vector<std::string> cut;
  } cases[] = {
      {"ab cd", 2, {"ab", "cd"}},
      {"ab__ " + kBar + "cd ", 2, {"ab", "cd"}},
      {kBar + "x", 2, {"x"}},
      {"", 0, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    // Splitting writes into the buffer, so it works on a copy of the constant case text.
    std::string t = k.text;
    // Starting from 99 shows that the count is written even for an empty text, where 0 is
    // expected.
    TAMR_U32 count = 99;
    ASSERT_EQ(fe_normout_split_words(&s, t.data(), (TAMR_U32)t.size(), false, &count), 0u);
    EXPECT_EQ(count, k.words);
    std::vector<std::string> got;
    TAMR_U32 pos = 0, next = 0;
    while (tts_kx_getNextWord(&pos, &next, t.data(), (TAMR_U32)t.size()) != 0) {
      // The string is read up to a zero byte, so this relies on the split having ended each word
      // with one in place of its separator.
      got.emplace_back(t.data() + pos);
      pos = next;
    }
    EXPECT_EQ(got, k.cut);
  }
}

// ---- Faults ----

// One sentence through a grammar that rewrites O1 and O4: a case-gender
// tag, a marker position the grammar lost, two joins, a longer last word,
// a "-*" transcription, NLU joins and a silence.
TAMR_ERROR RunRewritingGrammar(kxtest::TestHeap &heap, std::string *text) {
  NormoutComponent c(heap);
  TAMR_ERROR e = c.Open("usetntag\t1\n");
  if (e != 0) {
    // A failed open must not leave a handle behind.
    EXPECT_EQ(c.h.pHandleData, nullptr);
    return e;
  }
  // Reopening here brings its own failure points into the sweep as well.
  if ((e = c.t->pfObjReopen(c.h)) != 0) return e;
  c.env.depes.AddModule("normout", [](FakeDepes &d) -> TAMR_ERROR {
    std::string o1 = d.Layer(0);
    const size_t tag = o1.find("fs");
    if (tag != std::string::npos) o1.replace(tag, 2, "mp");
    const size_t bar = o1.find(kBar);
    // Three bytes become one, but it is still one character for one, so the columns of layer 0
    // keep their count. The same holds for the blank that becomes a bar below.
    if (bar != std::string::npos) o1.replace(bar, 3, "~");
    const size_t space = o1.rfind(' ');
    if (space != std::string::npos) o1.replace(space, 1, kBar);
    // Layers 0 and 3 get the same extra letter, so "ef" becomes "eff" in both.
    d.SetLayer(0, o1 + "f");
    d.SetLayer(3, d.Layer(3) + "f");
    return 0;
  });
  std::vector<FeWord> w = {W(WORD_INT_TN, 0, 7, "", "_PR_"), Plain(0, 2, "a"), W(WORD_CASEGENDER, 2, 2, "", "fs"),
                           Plain(5, 7, "c"), Plain(8, 10, "-*e")};
  w[1].nlu = "POS:N";
  w[3].nlu = "POS:V";
  w[4].nlu = "POS:A";
  w[4].silDur = 3;
  e = c.Run("ab" + kBar + "cd ef", w, {FeMarker(MARKER_SENTENCE_BOUNDARY, 0), FeMarker(MARKER_WORD, 5)});
  // The result is put together after success alone, because the fixed indexes need the words of a
  // completed run: 1 is the joined word and 2 the case-gender word.
  if (e == 0) *text = c.env.Text() + "|" + Spans(c.env) + "|" + c.env.Words()[1].phon + "|" + c.env.Words()[1].nlu +
                      "|" + c.env.Words()[2].tntag;
  return e;
}

TEST(NormoutFaults, OpenReopenAndProcess) {
  kxtest::TestHeap heap;
  std::string result;
  ASSERT_EQ(RunRewritingGrammar(heap, &result), 0u);
  // The bar of the text joins "ab" and "cd" and stays; the grammar's bar joins "eff" with a dash,
  // which "-*" turns into an underscore. That makes 2 + 3 + 2 + 1 + 3 = 11 bytes, the joined
  // word's end. The "_PR_" span keeps its 0-7.
  EXPECT_EQ(result, "ab" + kBar + "cd_eff|6:0-7 4:0-11 7:2-2|a-c--*e|POS:N-V-A|mp");
  // The clean run above comes first so that an error during the sweep can be put down to the
  // injected failure and not to the scenario itself.
  kxtest::FaultSweep([&](kxtest::TestHeap &h) -> TAMR_ERROR { return RunRewritingGrammar(h, &result); }, 100000,
                     true);
}

}  // namespace
