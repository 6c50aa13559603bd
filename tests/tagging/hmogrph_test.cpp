// The homograph component: its interface and handles, the validation of
// each reading's tag by the grammar (context window, word bounds, tag
// padding), the selection by priority with its language-letter ties and
// the part-of-speech marker, the fate of the losers, and fault sweeps.
#include "frontend/tagging/hmogrph.h"
#include "tagging_fixture.h"

#include <set>

namespace {

using kxtest::FakeDepes;
using kxtest::FeWord;
using tagtest::Word;

// Must match the name the component asks the grammar for; without a module of that name a sentence
// with tagged homographs fails.
constexpr const char *kModule = "disambiguate_homographs";
// The mark is two bytes in UTF-8, which the offset of 2 in Validator relies on.
const std::string kSect = "\xC2\xA7";

struct HmogrphComponent : tagtest::Component {
  explicit HmogrphComponent(kxtest::TestHeap &heap) : Component(heap, &tts_kx_fe_hmogrph_GetInterface) {}
};

// The grammar module: a reading is valid when its tag (between the marks
// of layer 1, without padding) is accepted; each call's layers are kept.
struct Validator {
  // Tags to accept, written without the "~" padding.
  std::set<std::string> accepted;
  bool all = false;  // every reading is valid
  std::vector<std::pair<std::string, std::string>> calls;
  // The module keeps a pointer to this object, so the Validator must stay in place for as long as
  // sentences are run.
  void Install(FakeDepes &depes) {
    depes.AddModule(kModule, [this](FakeDepes &d) -> TAMR_ERROR {
      // Recorded before the answer is given, as accepting a reading overwrites layer 0.
      calls.emplace_back(d.Layer(0), d.Layer(1));
      const std::string &l2 = d.Layer(1);
      // First and last mark. With a single mark both searches find the same place, and the tag is
      // then taken as empty.
      const size_t a = l2.find(kSect), b = l2.rfind(kSect);
      // Skips the two bytes of the opening mark. In "§n~~~§" the marks are at 0 and 6, so four
      // bytes from 2 are taken, "n~~~", and the padding loop leaves "n".
      std::string tag = a != std::string::npos && b > a ? l2.substr(a + 2, b - a - 2) : "";
      while (!tag.empty() && tag.back() == '~') tag.pop_back();
      // "ok" in layer 0 marks the reading valid. For a refusal the layers stay as they came and
      // the module still returns 0, since a refused reading is not an error.
      if (all || accepted.count(tag) != 0) d.SetLayer(0, "ok");
      return 0;
    });
  }
};

// A reading over [from, to) with its tag, priority and language.
FeWord Reading(TAMR_U16 from, TAMR_U16 to, const std::string &tag, int priority, const std::string &lng = "",
               TAMR_U32 type = WORD_DCT) {
  FeWord w = Word(from, to, "", "", priority, type);
  w.tntag = tag;
  // Tag and priority make up the transcription, so a result such as "n5" names the surviving
  // reading; an untagged one shows its priority alone.
  w.phon = tag + std::to_string(priority);
  w.lng = lng;
  return w;
}

// The words left as their transcriptions ("(var)" after a WORD_VAR).
std::string Left(const kxtest::FrontEndEnv &env) {
  // Words come in database order, not by priority.
  std::string out;
  for (const FeWord &w : env.Words()) {
    out += (out.empty() ? "" : " ") + w.phon;
    if (w.type == WORD_VAR) out += "(var)";
  }
  return out;
}

TEST(HmogrphInterface, VersionsSlotsAndHandles) {
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_fe_hmogrph_GetInterface(0, &table), 0u);
  const IFeHmogrph *t = static_cast<const IFeHmogrph *>(table);
  EXPECT_EQ(t->pfClassOpen, nullptr);
  EXPECT_EQ(t->pfProcess, &tts_kx_fe_hmogrph_Process);
  EXPECT_EQ(tts_kx_fe_hmogrph_GetInterface(1, &table), 0u);
  EXPECT_EQ(tts_kx_fe_hmogrph_GetInterface(2, &table), 0x89f02001u);
  // The earlier calls had set the pointer, so this shows that a refused version clears it.
  EXPECT_EQ(table, nullptr);

  kxtest::TestHeap heap;
  HmogrphComponent c(heap);
  ASSERT_EQ(c.OpenEnvironment(), 0u);
  // No place to store the handle is refused even with a usable environment.
  EXPECT_EQ(tts_kx_fe_hmogrph_ObjOpen(KX_HSAFE{}, c.env.Handle(), nullptr), 0x89f02007u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  int object = 0;
  // One handle has data but the wrong check number, the other the right number but no data; each
  // alone must be refused. The first points at a plain int, so the number has to be compared
  // before the data is used.
  const KX_HSAFE wrong{&object, 1}, null{nullptr, KX_HMOGRPH_CHECK};
  TAMR_U32 result = 0;
  for (const KX_HSAFE &h : {wrong, null}) {
    EXPECT_EQ(tts_kx_fe_hmogrph_ObjClose(h), 0x89f02008u);
    EXPECT_EQ(tts_kx_fe_hmogrph_ObjReopen(h), 0x89f02008u);
    EXPECT_EQ(tts_kx_fe_hmogrph_Process(h, c.env.Db(), &result), 0x89f02008u);
    EXPECT_EQ(tts_kx_fe_hmogrph_ProcessStart(h, KX_HSAFE{}), 0x89f02008u);
    EXPECT_EQ(tts_kx_fe_hmogrph_ProcessEnd(h), 0x89f02008u);
  }
  // The component's own handle still works after the refused calls.
  EXPECT_EQ(tts_kx_fe_hmogrph_ProcessStart(c.h, KX_HSAFE{}), 0u);
  EXPECT_EQ(tts_kx_fe_hmogrph_ObjReopen(c.h), 0u);
}

// The layers one reading is checked with: three words of context each
// side, the word between the marks, its tag under it, padded to the
// longer of the two.
TEST(HmogrphValidation, LayersOfOneReading) {
  // "wind" covers bytes 19 to 23. Three words each side leave out "one" and "eight".
  const std::string text = "one two three four wind five six seven eight";
  struct Case {
    const char *name;
    std::string tag;
    // Layer 1 has a space for each byte of context, 15 on either side here, so that the marks of
    // both layers line up. The shorter of word and tag is filled with "~": "n" gets three, and
    // "wind" gets nine under a tag of 13 letters.
    std::string l1, l2;
  } cases[] = {
      {"a short tag", "n", "two three four " + kSect + "wind" + kSect + " five six seven",
       std::string(15, ' ') + kSect + "n~~~" + kSect + std::string(15, ' ')},
      {"a tag nine longer", "abcdefghijklm",
       "two three four " + kSect + "wind~~~~~~~~~" + kSect + " five six seven",
       std::string(15, ' ') + kSect + "abcdefghijklm" + kSect + std::string(15, ' ')},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    HmogrphComponent c(heap);
    ASSERT_EQ(c.Open(), 0u);
    Validator v;
    v.Install(c.env.depes);
    // The second reading makes the word a homograph, without which nothing is checked. Having no
    // tag, it is not checked itself, so one call is expected.
    ASSERT_EQ(c.Run(text, {Reading(19, 23, k.tag, 5), Reading(19, 23, "", 3)}), 0u);
    ASSERT_EQ(v.calls.size(), 1u);
    EXPECT_EQ(v.calls[0].first, k.l1);
    EXPECT_EQ(v.calls[0].second, k.l2);
  }
}

TEST(HmogrphValidation, ContextAtTheTextEdgesAndPunctuation) {
  kxtest::TestHeap heap;
  HmogrphComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  Validator v;
  v.Install(c.env.depes);
  // The second word's range, 5 to 9, includes the brackets, to show that they end up outside the
  // marks.
  ASSERT_EQ(c.Run("Wind (it) up.", {Reading(0, 4, "v", 1), Reading(0, 4, "n", 2), Reading(5, 9, "x", 1),
                                    Reading(5, 9, "y", 1)}),
            0u);
  // Two words with two readings each, checked word by word, so call 2 is the first reading of
  // "(it)".
  ASSERT_EQ(v.calls.size(), 4u);
  EXPECT_EQ(v.calls[0].first, kSect + "Wind" + kSect + " (it) up.");
  EXPECT_EQ(v.calls[2].first, "Wind (" + kSect + "it" + kSect + ") up.");
  // Six spaces stand for "Wind (" and five for ") up.", and the tag "x" is padded to the two
  // letters of "it".
  EXPECT_EQ(v.calls[2].second, "      " + kSect + "x~" + kSect + "     ");
}

// Which readings are checked, and what an invalid one loses.
TEST(HmogrphValidation, WhichReadingsAreChecked) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<FeWord> words;
    // A tag of 14 letters over the four of "wind" is ten longer and fails although it is listed
    // here, without a call. Nine longer, as in the layers test, is still checked.
    std::set<std::string> accepted;
    size_t calls;
    // Priorities after the run, in database order; a reading found invalid drops to 0.
    std::vector<int> priorities;
  } cases[] = {
      {"a word with one reading is not checked", "the wind", {Reading(0, 3, "d", 4), Reading(4, 8, "n", 4)},
       {}, 0, {4, 4}},
      {"readings without a tag keep their priority", "wind", {Reading(0, 4, "", 4), Reading(0, 4, "", 3)}, {},
       0, {4, 3}},
      {"three readings, each checked once", "wind",
       {Reading(0, 4, "a", 4), Reading(0, 4, "b", 5), Reading(0, 4, "c", 3)}, {"c"}, 3, {0, 0, 3}},
      {"a tag ten longer than its word fails unchecked", "wind",
       {Reading(0, 4, "abcdefghijklmn", 9), Reading(0, 4, "n", 2)}, {"abcdefghijklmn", "n"}, 1, {0, 2}},
      {"punctuation alone is not checked", "a ... b", {Reading(2, 5, "p", 2), Reading(2, 5, "q", 7)}, {}, 0,
       {2, 7}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    HmogrphComponent c(heap);
    // With these parameters the losing readings stay in the database, so the priorities of all of
    // them can be compared.
    ASSERT_EQ(c.Open("", {{"numberoutputtranscriptions", "2"}, {"mlset", "enu,deu"}}), 0u);
    Validator v;
    v.accepted = k.accepted;
    v.Install(c.env.depes);
    ASSERT_EQ(c.Run(k.text, k.words), 0u);
    EXPECT_EQ(v.calls.size(), k.calls);
    std::vector<int> priorities;
    for (const FeWord &w : c.env.Words()) priorities.push_back(w.priority);
    EXPECT_EQ(priorities, k.priorities);
  }
}

// The reading of highest priority stays; ties go by the language letters.
TEST(HmogrphSelection, PriorityAndLetterTies) {
  struct Case {
    const char *name;
    // The single reading of "go" only sets the letter that the choice for "wind" starts from. Both
    // readings of "wind" then have priority 2, so nothing but the letters can decide.
    std::vector<FeWord> words;  // over "go wind"
    // After "x" a tie between y and z goes to z, but after "y" it stays with y. Between y and e, y
    // is kept after "x" and e is taken after "e".
    std::string left;
  } cases[] = {
      {"the highest priority", {Reading(3, 7, "", 1), Reading(3, 7, "", 7), Reading(3, 7, "", 3)}, "7"},
      {"a tie stays with the first reading of the group's letter",
       {Reading(0, 2, "g", 1, "x"), Reading(3, 7, "y", 2, "y"), Reading(3, 7, "e", 2, "e")}, "g1 y2"},
      {"a tie goes to 'e' after a group of 'e'",
       {Reading(0, 2, "g", 1, "e"), Reading(3, 7, "y", 2, "y"), Reading(3, 7, "e", 2, "e")}, "g1 e2"},
      {"a tie goes to another letter",
       {Reading(0, 2, "g", 1, "x"), Reading(3, 7, "y", 2, "y"), Reading(3, 7, "z", 2, "z")}, "g1 z2"},
      {"a tie stays within one letter",
       {Reading(0, 2, "g", 1, "y"), Reading(3, 7, "y", 2, "y"), Reading(3, 7, "z", 2, "z")}, "g1 y2"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    HmogrphComponent c(heap);
    ASSERT_EQ(c.Open(), 0u);
    Validator v;
    // Every tag is accepted, so no priority drops to 0 and the test sees the selection alone.
    v.all = true;
    v.Install(c.env.depes);
    ASSERT_EQ(c.Run("go wind", k.words), 0u);
    EXPECT_EQ(Left(c.env), k.left);
  }
}

MarkerT PartOfSpeech(TAMR_U32 pos, TAMR_U32 value) {
  MarkerT m = kxtest::FeMarker(MARKER_SET_PARTOFSPEECH, pos);
  m.arg.number = value;
  return m;
}

TEST(HmogrphSelection, PartOfSpeechMarkerReversesTheOrder) {
  // Untagged readings, so the grammar is not called and no module has to be installed.
  const std::vector<FeWord> words = {Reading(0, 4, "", 5), Reading(0, 4, "", 2), Reading(5, 9, "", 5),
                                     Reading(5, 9, "", 2), Reading(5, 9, "", 3)};
  struct Case {
    // Marker positions count from the first marker: with the sync marker at 10, position 15 is
    // offset 5, the start of "wind", and position 10 is the start of "live". Only the word at that
    // offset takes its lowest priority. The value 63 in place of 64 changes nothing.
    std::vector<MarkerT> markers;
    std::string left;
  } cases[] = {
      {{}, "5 5"},
      {{kxtest::FeMarker(MARKER_SYNC, 10), PartOfSpeech(15, 64)}, "5 2"},
      {{kxtest::FeMarker(MARKER_SYNC, 10), PartOfSpeech(10, 64)}, "2 5"},
      {{kxtest::FeMarker(MARKER_SYNC, 10), PartOfSpeech(15, 63)}, "5 5"},
  };
  for (const Case &k : cases) {
    kxtest::TestHeap heap;
    HmogrphComponent c(heap);
    ASSERT_EQ(c.Open(), 0u);
    ASSERT_EQ(c.Run("live wind", words, k.markers), 0u);
    EXPECT_EQ(Left(c.env), k.left);
  }
}

// Losers are deleted, or kept as WORD_VAR with several output
// transcriptions of a multi-language set.
TEST(HmogrphSelection, LosersDeletedOrRetyped) {
  struct Case {
    // Losers are kept only when both conditions hold: the number of transcriptions is 2, not 1,
    // and the mlset text is "abcd", not the shorter "abc".
    kxtest::FrontEndEnv::Params params;
    std::string left;
  } cases[] = {
      {{}, "n5"},
      {{{"numberoutputtranscriptions", "2"}, {"mlset", "abcd"}}, "v1(var) n5 x3(var)"},
      {{{"numberoutputtranscriptions", "1"}, {"mlset", "abcd"}}, "n5"},
      {{{"numberoutputtranscriptions", "2"}, {"mlset", "abc"}}, "n5"},
  };
  for (const Case &k : cases) {
    kxtest::TestHeap heap;
    HmogrphComponent c(heap);
    ASSERT_EQ(c.Open("", k.params), 0u);
    Validator v;
    v.all = true;
    v.Install(c.env.depes);
    ASSERT_EQ(c.Run("wind", {Reading(0, 4, "v", 1), Reading(0, 4, "n", 5), Reading(0, 4, "x", 3)}), 0u);
    EXPECT_EQ(Left(c.env), k.left);
  }
}

// With the morpho-syntax in use the rules run only with compounds on; then
// the smallest stored priority wins, an OOV reading ranks lowest, and
// cross-token words take part.
TEST(HmogrphSelection, MorphoSyntaxAndCompounds) {
  std::vector<FeWord> words = {Reading(0, 4, "", 1), Reading(0, 4, "", 5), Reading(5, 9, "", 3, "", WORD_CROSSTOKEN),
                               Reading(5, 9, "", 4, "", WORD_CROSSTOKEN)};
  // Without this flag the reading with priority 1 would win where the smallest stored priority
  // does; with it, the reading with 5 is chosen.
  words[0].oov = 1;
  struct Case {
    const char *fecfg;
    // With morpho-syntax alone all four readings stay. With compounds as well, 5 wins over the OOV
    // reading and 3 over 4. With compounds alone the highest priority wins again, and the
    // cross-token words are left untouched.
    std::string left;
  } cases[] = {
      {"mosynt_usemosynt\tyes\n", "1 5 3 4"},
      {"mosynt_usemosynt\tyes\nusecompound\tyes\n", "5 3"},
      {"usecompound\tyes\n", "5 3 4"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.fecfg);
    kxtest::TestHeap heap;
    HmogrphComponent c(heap);
    ASSERT_EQ(c.Open(k.fecfg), 0u);
    ASSERT_EQ(c.Run("know wind", words), 0u);
    EXPECT_EQ(Left(c.env), k.left);
  }
}

TEST(HmogrphProcess, EmptyTextAndGrammarFailure) {
  kxtest::TestHeap heap;
  HmogrphComponent c(heap);
  ASSERT_EQ(c.Open(), 0u);
  // An empty text succeeds without any selection, so both readings of the empty range remain.
  ASSERT_EQ(c.Run("", {Reading(0, 0, "", 1), Reading(0, 0, "", 2)}), 0u);
  EXPECT_EQ(Left(c.env), "1 2");
  // A grammar without the module fails the sentence.
  EXPECT_EQ(c.Run("wind", {Reading(0, 4, "n", 1), Reading(0, 4, "v", 2)}), KX_DEPES_ERR_NOT_FOUND);
}

TEST(HmogrphFaults, OpenReopenAndProcess) {
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        HmogrphComponent c(heap);
        TAMR_ERROR e = c.Open("", {{"mlset", "abcd"}});
        if (e != 0) {
          // A failed open must leave the handle empty, as there is no object for anyone to close.
          EXPECT_EQ(c.h.pHandleData, nullptr);
          return e;
        }
        // Reopened before any sentence, so the run below works on the reopened state.
        if ((e = c.t->pfObjReopen(c.h)) != 0) return e;
        Validator v;
        v.accepted = {"n"};
        v.Install(c.env.depes);
        // Three tagged readings, of which only "n" is valid, take the run through accepted and
        // refused checks, the selection and the removal of losers.
        return c.Run("they wind the clock up now", {Reading(5, 9, "v", 1), Reading(5, 9, "n", 5),
                                                    Reading(5, 9, "q", 3)});
      },
      100000, true);
}

}  // namespace
