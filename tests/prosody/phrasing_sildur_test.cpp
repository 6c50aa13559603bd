// The silence passes and phrase records of the phrasing component on
// fixtures of word records and markers: pause markers, spelled text and
// its pauses, domain pauses at phrase starts, the phrase split at pause
// markers, and the phrase records built from word silences.
#include <functional>

#include "phrasing_fixture.h"

namespace {

using phrtest::CatWords;
using phrtest::Domain;
using phrtest::FeWord;
using phrtest::kCat;
using phrtest::Pause;
using phrtest::Phrase;
using phrtest::SpellPause;
using phrtest::Start;
using phrtest::Word;

using Pass = std::function<TAMR_ERROR(PhrasingSentence *)>;

// One sentence for a single pass: `params` are set when the environment opens, and `expected` is
// in the notation of Show, where a word without ":" has a silence of 0 or none.
struct PassCase {
  const char *what;
  std::string text;
  std::vector<FeWord> words;
  std::vector<MarkerT> markers;
  kxtest::FrontEndEnv::Params params;
  std::string expected;
};

// Calls the pass directly on the sentence read back from the records, not through Process, so no
// other pass has a part in the result. Each case gets its own heap and component, since the
// parameters are given at opening. A failed setup ends the whole run, whereas a wrong result lets
// the next case go on.
void RunCases(const Pass &pass, const std::vector<PassCase> &cases) {
  for (const PassCase &c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TestHeap heap;
    phrtest::Component p(heap);
    ASSERT_EQ(p.Open("", c.params), 0u);
    ASSERT_EQ(p.Sentence(c.text, c.words, c.markers), 0u);
    PhrasingSentence s = p.Passes();
    EXPECT_EQ(pass(&s), 0u);
    EXPECT_EQ(p.Shown(), c.expected);
  }
}

// "see a, b c ok" with the letters spelled.
const char *const kSpelled = "see a, b c ok";
// The word at 4-6 takes in its comma, which is what gives "a," a pause of its own; "b" at 7-8 has
// no punctuation and gets none. The spelled region 4-10 lies between normal words, so it has an
// edge on both sides: after "see" and after "c".
std::vector<FeWord> SpelledWords(const std::string &spellTag = "spell") {
  return {Domain(0, 3, "normal"),   Word(0, 3),   Domain(4, 10, spellTag), Word(4, 6), Word(7, 8), Word(9, 10),
          Domain(11, 13, "normal"), Word(11, 13)};
}

MarkerT SetTn(TAMR_U32 pos, const char *domain) {
  return kxtest::FeMarker(MARKER_SET_TN, pos, domain, (TAMR_U32)std::string(domain).size());
}

// A marker's position less that of the first marker is matched with a word's start, and the word
// before takes the silence. With Start(100), Pause(104, 250) is at 4, where "cat" starts, so "The"
// gets 250. A spell pause or the "tnpausedurspell" parameter replaces both spelled defaults, the
// 200 and the 100, while an ordinary pause marker replaces only the one at its place: 40 at 7
// changes the 100 after "a," and leaves the edges at 200.
TEST(PhrasingSildurs, ExternalSilencesFromPauseMarkersAndSpelledText) {
  RunCases(hlp_SetExternalSildurs,
           {
               {"300 and 200 before a word give the word before 500", kCat, CatWords(),
                {Start(), Pause(12, 300), Pause(12, 200)}, {}, "The cat sat:500x on the mat"},
               {"a pause before the first word is consumed without a word to take it", kCat, CatWords(),
                {Start(), Pause(0, 300)}, {}, "The cat sat on the mat"},
               {"positions count from the first marker", kCat, CatWords(), {Start(100), Pause(104, 250)}, {},
                "The:250x cat sat on the mat"},
               {"spelled text: 200 at its edges, 100 after a comma", kSpelled, SpelledWords(), {Start()}, {},
                "see:200x a,:100x b c:200x ok"},
               {"a spell pause marker sets every spelled pause", kSpelled, SpelledWords(),
                {Start(), SpellPause(4, 50)}, {}, "see:50x a,:50x b c:50x ok"},
               {"\"tnpausedur\" + spell when there is no marker", kSpelled, SpelledWords(), {Start()},
                {{"tnpausedurspell", "80"}}, "see:80x a,:80x b c:80x ok"},
               {"a \"phon\" domain is named by the last SET_TN marker", kSpelled, SpelledWords("phon"),
                {Start(), SetTn(2, "spell")}, {}, "see:200x a,:100x b c:200x ok"},
               {"a pause marker replaces the spelled pause", kSpelled, SpelledWords(), {Start(), Pause(7, 40)}, {},
                "see:200x a,:40x b c:200x ok"},
           });
}

TEST(PhrasingSildurs, InternalSilencesKeptOrMadeDomainPauses) {
  // Gives "sat" the silence and puts phrase records before "The" and "on". The later record goes
  // in first, because inserting at the front would shift the index 3 it relies on.
  auto phrased = [](int silence, const std::string &type, int priority) {
    std::vector<FeWord> w = CatWords();
    w[2].silDur = silence;
    w[2].silType = type;
    w.insert(w.begin() + 3, Phrase(12, 22, priority, -1, "T"));
    w.insert(w.begin(), Phrase(0, 11, 0));
    return w;
  };
  // The last word ends as "matx" in the expected text: its 77 becomes 0, so no number is shown,
  // but its type remains "external" and still prints the "x".
  std::vector<FeWord> lastWord = CatWords();
  lastWord[5].silDur = 77;
  lastWord[5].silType = "external";
  // Has no phrase records, so the 150 after "sat" lies inside a phrase; only the keep-internal
  // flag decides whether it survives.
  std::vector<FeWord> plain150 = CatWords();
  plain150[2].silDur = 150;
  const auto off = [](PhrasingSentence *s) { return hlp_SetInternalSildurs(s, false); };
  const auto on = [](PhrasingSentence *s) { return hlp_SetInternalSildurs(s, true); };
  // The priority of the phrase that follows picks the new value: 1 gives the domain pause, 200 or
  // the parameter's 350, and 2 gives 0. An external silence is left alone under either priority.
  // The following phrase record takes over the word's final silence, so "sat:350" goes with
  // "T1/350", and the opening phrase gets 0.
  RunCases(off, {
                    {"150 before a phrase of priority 1 becomes the normal pause", kCat, phrased(150, "", 1), {}, {},
                     "|P0/0(0-11) The cat sat:200 |T1/200(12-22) on the mat"},
                    {"and \"tnpausedur\" + normal where it is set", kCat, phrased(150, "", 1), {},
                     {{"tnpausedurnormal", "350"}}, "|P0/0(0-11) The cat sat:350 |T1/350(12-22) on the mat"},
                    {"before a phrase of priority 2 it becomes 0", kCat, phrased(150, "", 2), {}, {},
                     "|P0/0(0-11) The cat sat |T2/0(12-22) on the mat"},
                    {"an external silence stays", kCat, phrased(150, "external", 2), {}, {},
                     "|P0/0(0-11) The cat sat:150x |T2/150(12-22) on the mat"},
                    {"inside a phrase a silence of the phrasing goes", kCat, plain150, {}, {},
                     "The cat sat on the mat"},
                    {"the last word ends with 0", kCat, lastWord, {}, {}, "The cat sat on the matx"},
                });
  RunCases(on, {
                   {"keep-internal keeps a silence inside a phrase", kCat, plain150, {}, {},
                    "The cat sat:150 on the mat"},
                   {"and the last word still ends with 0", kCat, lastWord, {}, {}, "The cat sat on the matx"},
               });
}

// A silence of 0 on "on" does not become external, so no "x" follows it, while the 200 on "cat"
// keeps its length and changes only its type.
TEST(PhrasingSildurs, MarkExternalAndShortTextsUntouched) {
  std::vector<FeWord> w = CatWords();
  w[1].silDur = 200;
  w[3].silDur = 0;
  RunCases(hlp_MarkSildursExternal, {{"only a silence that is not 0", kCat, w, {}, {}, "The cat:200x sat on the mat"}});
  // A text of one byte: no pass changes anything.
  const std::vector<FeWord> one = {Word(0, 1, 150), Word(0, 1)};
  // The pause marker and the 150 would give the passes something to act on in a longer text. Here
  // the 150 must stay without an "x", and no phrase record may appear.
  const std::vector<MarkerT> pause = {Start(), Pause(0, 300)};
  for (const Pass &pass : std::vector<Pass>{hlp_MarkSildursExternal, hlp_SetExternalSildurs,
                                            [](PhrasingSentence *s) { return hlp_SetInternalSildurs(s, false); },
                                            hlp_InsertWordPhraseBoundaries, hlp_SplitPhrasesAtPauseMarkers})
    RunCases(pass, {{"one byte", "a", one, pause, {}, "a:150 a"}});
}

// The two pauses at 12 add up to 500, which goes to "sat" and to the phrase starting at "on". When
// 0-22 is split, the first part becomes type "P" and ends at 12, where the next word starts, and
// the second keeps "T" with priority 1. When a phrase already starts at 12, no record is added:
// its priority goes from 2 to 1 and its silence from 0 to 500, and the first phrase still ends at
// 11.
TEST(PhrasingPhrases, PauseMarkersSplitPhrases) {
  std::vector<FeWord> whole = CatWords();
  whole.insert(whole.begin(), Phrase(0, 22, 0, 200, "T"));
  std::vector<FeWord> two = CatWords();
  two.insert(two.begin() + 3, Phrase(12, 22, 2, 0, "T"));
  two.insert(two.begin(), Phrase(0, 11, 0, 200));
  const std::vector<MarkerT> pauses = {Start(), Pause(12, 300), Pause(12, 200)};
  RunCases(hlp_SplitPhrasesAtPauseMarkers,
           {
               {"the phrase splits at the word after the pause", kCat, whole, pauses, {},
                "|P0/200(0-12) The cat sat:500x |T1/500(12-22) on the mat"},
               {"a phrase that starts there takes the pause", kCat, two, pauses, {},
                "|P0/200(0-11) The cat sat:500x |T1/500(12-22) on the mat"},
               {"a pause before the first word splits nothing", kCat, whole, {Start(), Pause(0, 300)}, {},
                "|T0/200(0-22) The cat sat on the mat"},
           });
}

// A silence on a word opens a phrase at the next word, with the priority telling how: 1 when the
// silence stays, 2 when it was too short and is erased. So 30 after "sat" gives "P1/30", and 20
// after "on" gives "T2/0", unless it is external, which gives "T1/20". The last phrase is "T", or
// "Y" for a question.
TEST(PhrasingPhrases, RecordsFromWordSilences) {
  auto with = [](int sat, int on, const std::string &onType) {
    std::vector<FeWord> w = CatWords();
    w[2].silDur = sat;
    w[3].silDur = on;
    w[3].silType = onType;
    return w;
  };
  // The text of this sentence ends in a full stop, so the "Y" can only come from the '?' in the
  // last word's phones. In "Is it?" the mark lies outside the words, and the phrase still ends at
  // 5.
  std::vector<FeWord> asked = CatWords();
  asked[5].phon = "m { t *?";
  std::vector<FeWord> last = CatWords();
  last[5].silDur = 300;
  RunCases(hlp_InsertWordPhraseBoundaries,
           {
               {"30 ms is a pause, 20 ms is erased and leaves a boundary", kCat, with(30, 20, ""), {}, {},
                "|P0/200(0-11) The cat sat:30 |P1/30(12-14) on |T2/0(15-22) the mat"},
               {"an external 20 ms stays", kCat, with(30, 20, "external"), {}, {},
                "|P0/200(0-11) The cat sat:30 |P1/30(12-14) on:20x |T1/20(15-22) the mat"},
               {"a silence on the last word opens nothing", kCat, last, {}, {},
                "|T0/200(0-22) The cat sat on the mat:300"},
               {"a question mark at the end of the text", "Is it?", {Word(0, 2), Word(3, 5)}, {}, {},
                "|Y0/200(0-5) Is it"},
               {"a question in a word's phones", kCat, asked, {}, {}, "|Y0/200(0-22) The cat sat on the mat"},
           });
}

// The word 7-4 is written and read back without an error; it is the pass that has to refuse it,
// with its own code, instead of building a phrase from a reversed range.
TEST(PhrasingPhrases, WordEndingBeforeItsStartIsRefused) {
  kxtest::TestHeap heap;
  phrtest::Component p(heap);
  ASSERT_EQ(p.Open(), 0u);
  ASSERT_EQ(p.Sentence(kCat, {Word(0, 3), Word(7, 4)}), 0u);
  PhrasingSentence s = p.Passes();
  EXPECT_EQ(hlp_InsertWordPhraseBoundaries(&s), 0x8a003eb1u);
}

}  // namespace
