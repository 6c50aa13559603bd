// Building blocks of the one-word component: decomposition settings of a
// tag, the result strings and their parallel strings, acronyms spelled by
// dictionary or rule module, phonetic input turned into WORD_USER records,
// and the rule layers of a word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oneword_fixture.h"

namespace {

using owtest::Component;
using owtest::Describe;
using owtest::Span;

// Both constants are one character in three UTF-8 bytes, so byte lengths and character counts
// differ: M + "abc" + M takes nine bytes but counts as five characters in the parallel strings.
const std::string M = "\xE2\x97\x84";  // ◄
const std::string SEG = "\xE2\x95\x91";  // ║

struct Blocks : ::testing::Test {
  void Open(const std::string &source, const kxtest::FrontEndEnv::Params &params = {},
            const std::vector<std::pair<std::string, std::string>> &files = {}) {
    // The old component has to go before the next is built on the same heap; assigning directly
    // would construct the new one while the old still lives. The files are added before the open
    // so that it can find them.
    component.reset();
    component = std::make_unique<Component>(heap);
    for (const auto &f : files) c().env.files.Add(f.first, f.second);
    // A failed ASSERT here leaves only Open, not the test that called it.
    ASSERT_EQ(c().Open(source, params), 0u);
  }
  Component &c() { return *component; }
  FeOneword *o() { return c().Record(); }
  // Empties the strings by their first byte and leaves buffers and capacities alone. AppendPhon
  // adds to what is there, so a row that skips this would see the text of the row before.
  void ClearResults() {
    for (OnewordString &s : o()->results) s.text[0] = 0;
  }
  std::string T() { return o()->results[ONEWORD_RES_PHON].text; }
  std::string P() { return o()->results[ONEWORD_RES_POS].text; }
  std::string K() { return o()->results[ONEWORD_RES_CLASS].text; }
  std::string F() { return o()->results[ONEWORD_RES_FOURTH].text; }
  std::string Layer(int i) { return o()->layers[i].text; }
  // Declared before the component so that it is destroyed after it; the component is built on this
  // heap.
  kxtest::TestHeap heap;
  std::unique_ptr<Component> component;
};

// ---- MDE settings ----

TEST_F(Blocks, MdeSettingsTagKeyThenGeneralKeyThenDefault) {
  const std::string tag300(300, 't');
  Open("mdedps_spell\tno\nmdemaxnrmorph_spell\t5\nmdemaxnrmorph\t9\nmdemaxnrmorph_normal\t3\n"
       "mdefirstletter\tupper\nmdetype_name\tstemafx\nmdeemptyafx\tyes\nmdenondctdps_name\tyes\n"
       "mdeminwrdlen\t3\nmdemaxwrdlen\t300\nmdedps_" + tag300 + "\tno\n");
  struct Row {
    std::string tag;
    OnewordMdeSettings expected;
  };
  // The maximum of 300 keeps its low 8 bits, 300 - 256 = 44. "normal" gets 9 morphemes from the
  // general key although mdemaxnrmorph_normal says 3, so this tag has no key of its own, while
  // "spell" takes its own 5. The 300-character tag ignores its mdedps_ key and keeps rule
  // decomposition at 1.
  const Row rows[] = {
      // min, max (8 bits), first upper, morphemes, stem/affix, empty affix, non-dictionary, rule-based
      {"normal", {3, 44, 1, 9, 0, 1, 0, 1}},
      {"spell", {3, 44, 1, 5, 0, 1, 0, 0}},
      {"name", {3, 44, 1, 9, 1, 1, 1, 1}},
      // A tag too long for the key buffer reads the general keys alone.
      {tag300, {3, 44, 1, 9, 0, 1, 0, 1}},
  };
  // Each call refills the same settings record, so the order of rows matters: "name" follows
  // "spell" and must get 9 and 1 back where "spell" left 5 and 0.
  for (const Row &r : rows) {
    ASSERT_EQ(tts_kx_oneword_GetMdeSettings(o(), r.tag.c_str()), 0u) << r.tag.size();
    const OnewordMdeSettings &m = o()->mde;
    const OnewordMdeSettings &x = r.expected;
    EXPECT_EQ(m.minWordLen, x.minWordLen);
    EXPECT_EQ(m.maxWordLen, x.maxWordLen);
    EXPECT_EQ(m.firstLetterUpper, x.firstLetterUpper);
    EXPECT_EQ(m.maxMorphemes, x.maxMorphemes) << r.tag.size();
    EXPECT_EQ(m.stemAffix, x.stemAffix);
    EXPECT_EQ(m.emptyAffix, x.emptyAffix);
    EXPECT_EQ(m.nonDctDecomposition, x.nonDctDecomposition);
    EXPECT_EQ(m.ruleDecomposition, x.ruleDecomposition) << r.tag.size();
  }
}

TEST_F(Blocks, MdeSettingsDefaults) {
  // The one key switches rule decomposition off for "spell", so that 0 comes from the dictionary;
  // the other values are what absent keys give.
  Open("mdedps_spell\tno\n");
  ASSERT_EQ(tts_kx_oneword_GetMdeSettings(o(), "spell"), 0u);
  const OnewordMdeSettings &m = o()->mde;
  EXPECT_EQ(m.ruleDecomposition, 0u);
  EXPECT_EQ(m.maxMorphemes, 16);
  EXPECT_EQ(m.minWordLen + m.maxWordLen + m.firstLetterUpper + m.stemAffix, 0);
  EXPECT_EQ(m.emptyAffix + m.nonDctDecomposition, 0u);
}

// ---- result strings ----

TEST_F(Blocks, AppendPhonKeepsParallelStrings) {
  Open("");
  struct Row {
    const char *label;
    std::string part, pos, secondClass;
    char lang;
    int separate;
    std::string t, p, k, f;
  };
  // Each parallel string has one place per character of the transcription, not per byte. A class
  // code gives its first character to the first sound and '~' to the rest, so "NN" over "abc" is
  // "N~~"; marks and anything outside them get blanks. A code with a blank is the exception:
  // without the separate flag "N V" goes in whole, three places over the two of "ab". A language
  // of 0 leaves blanks.
  const Row rows[] = {
      {"separate word", "abc", "NN", "AB", 0, 1, M + "abc" + M, " N~~ ", " A~~ ", "     "},
      {"empty part", "", "N V", "x", 'e', 0, "", "", "", ""},
      {"dictionary part", "x" + M + "ab" + M + "y", "V", "C", 'e', 0, "x" + M + "ab" + M + "y", "  V~  ", "  C~  ",
       "  ee  "},
      {"code with a blank stays whole", "ab", "N V", "x", 0, 0, "ab", "N V", "x~", "  "},
      {"code with a blank cut for a separate word", "ab", "N V", "x", 0, 1, M + "ab" + M, " N~ ", " x~ ", "    "},
      {"one character of two bytes", "\xC3\xA4", "", "", 'g', 0, "\xC3\xA4", "~", "~", "g"},
  };
  for (const Row &r : rows) {
    ClearResults();
    ASSERT_EQ(tts_kx_oneword_AppendPhon(o(), r.part.c_str(), r.pos.c_str(), r.secondClass.c_str(), r.lang, r.separate),
              0u)
        << r.label;
    EXPECT_EQ(T(), r.t) << r.label;
    EXPECT_EQ(P(), r.p) << r.label;
    EXPECT_EQ(K(), r.k) << r.label;
    EXPECT_EQ(F(), r.f) << r.label;
  }
  ClearResults();
  // Marks have to come in pairs; a part with a single one is refused and logged.
  EXPECT_EQ(tts_kx_oneword_AppendPhon(o(), ("a" + M + "b").c_str(), "N", "A", 0, 0), 0x89d02007u);
  EXPECT_TRUE(c().Logged(34001));
}

TEST_F(Blocks, AppendPhonGrowsAllStringsTogether) {
  Open("");
  ClearResults();
  std::string t;
  for (int i = 0; i < 60; ++i) {
    // Each round adds 3 + 2 + 1 + 3 = 9 bytes but only 4 characters, so 60 rounds give 540 bytes
    // of transcription and 240 places in each parallel string.
    ASSERT_EQ(tts_kx_oneword_AppendPhon(o(), "\xC3\xA4z", "NN", "C", 0, 1), 0u);
    t += M + "\xC3\xA4z" + M;
  }
  EXPECT_EQ(T(), t);
  EXPECT_EQ(P().size(), 240u);
  EXPECT_EQ(K().size(), 240u);
  EXPECT_EQ(F(), std::string(240, ' '));
  const uint64_t capacity = o()->results[ONEWORD_RES_PHON].capacity;
  // Capacities must match even though the parallel strings hold less than half the bytes. The loop
  // relies on the four result indexes being consecutive.
  for (TAMR_U32 r = ONEWORD_RES_PHON; r <= ONEWORD_RES_FOURTH; ++r) EXPECT_EQ(o()->results[r].capacity, capacity);
}

// ---- acronyms ----

TEST_F(Blocks, AcronymByDictionaryPartByPart) {
  // The first entry for "a" wins with priority 2 over 1. The backslash before x12 is doubled
  // because C++ would read \x12b as a single hex escape, 'b' being a hex digit.
  Open("[g2p]\na\te&I|||||2||eng\na\tWRONG|||||1\nb\tb_i\\x12bi:|||\nc\t_\n");
  ClearResults();
  char lang = 'x';
  char tag[21] = "";
  ASSERT_EQ(tts_kx_oneword_TranscribeAcronym(o(), "normal", "a.b c", &lang, tag), 0u);
  // Each letter its own part, the separators between them parts of their own.
  EXPECT_EQ(T(), M + "e&I" + M + "." + M + "b.i" + M + " ");
  // Twelve places for twelve characters. Only the text of "b" before the \x12 is used, its '_'
  // turned into '.', and "c", whose entry is just '_', adds no marked part.
  EXPECT_EQ(P(), " *~~ ~ *~~ ~");
  // The entry of "b" names no language, yet its sounds carry 'e' as those of "a" do.
  EXPECT_EQ(F(), " eee   eee  ");
  EXPECT_EQ(lang, 'e');
  EXPECT_STREQ(tag, "eng");
  // The dictionary answered, so no rule module was run.
  EXPECT_TRUE(c().env.depes.Executed().empty());
}

// A result of priority 0 replaces the kept one; a later result of higher
// priority replaces it in turn ("four" is only in the spelling domain).
TEST_F(Blocks, AcronymPriorityZeroWinsDomainsAreChecked) {
  // The order of the lines decides the outcome. For "normal", "one" gives way to "three" by
  // priority, "three" to "nil" by the zero, and "four" is out by its domain; for "spell", "four"
  // comes after "nil" and replaces it.
  Open("[g2p]\nq\tone|||||1\nq\tthree|||||3\nq\tnil|||||0\nq\tfour||spell||||4\nr\tr1|||||\nr\tr2|||||1\n");
  const struct {
    const char *spelled;
    const char *tag;
    std::string t;
  } rows[] = {
      {"q", "normal", M + "nil" + M},
      {"q", "spell", M + "four" + M},
      // Equal priorities (absent counts as 1): the first stays.
      {"r", "normal", M + "r1" + M},
  };
  for (const auto &r : rows) {
    ClearResults();
    char lang = 0;
    char tag[21] = "";
    ASSERT_EQ(tts_kx_oneword_TranscribeAcronym(o(), r.tag, r.spelled, &lang, tag), 0u);
    EXPECT_EQ(T(), r.t) << r.spelled << " " << r.tag;
    // A blank, not the 0 passed in, reports that no entry named a language.
    EXPECT_EQ(lang, ' ');
  }
}

TEST_F(Blocks, AcronymByRuleModule) {
  Open("versioninfo\t5.0.0\n");
  // The fake module upper-cases its input layer, so "XY" in the result proves that the text went
  // through a module. The cast keeps toupper defined for bytes above 127.
  auto upper = [](kxtest::FakeDepes &d) {
    std::string s = d.Layer(0);
    for (char &ch : s) ch = (char)toupper((unsigned char)ch);
    d.SetLayer(0, s);
    return TAMR_ERROR(0);
  };
  c().env.depes.AddModule("one_word", upper);
  ClearResults();
  char lang = 0;
  char tag[21] = "";
  ASSERT_EQ(tts_kx_oneword_TranscribeAcronym(o(), "spell_ged", "xy", &lang, tag), 0u);
  EXPECT_EQ(T(), M + "XY" + M);
  // The tag's own module is tried first and the general one after it; the failed try is recorded
  // too. The general module says nothing of the language, hence the blank below.
  EXPECT_EQ(c().env.depes.Executed(), (std::vector<std::string>{"one_word_spell_ged", "one_word"}));
  EXPECT_EQ(lang, ' ');
  // The tag's own module gives the tag's language (after '_' with a
  // versioned dictionary).
  c().env.depes.AddModule("one_word_spell_ged", upper);
  ClearResults();
  ASSERT_EQ(tts_kx_oneword_TranscribeAcronym(o(), "spell_ged", "xy", &lang, tag), 0u);
  EXPECT_EQ(lang, 'g');
  EXPECT_STREQ(tag, "ged");
  EXPECT_EQ(F(), " gg ");
  // Without any module the call fails with the service's code.
  kxtest::FakeDepes &d = c().env.depes;
  // Both modules are still registered here, so the error has to be forced.
  d.FailExec(KX_DEPES_ERR_NOT_FOUND);
  EXPECT_EQ(tts_kx_oneword_TranscribeAcronym(o(), "normal", "xy", &lang, tag), KX_DEPES_ERR_NOT_FOUND);
}

// ---- phonetic input ----

struct PhonCase {
  const char *label;
  std::string text, phon;
  // The records as Describe prints them: type, from-to, transcription in brackets, then the
  // requested fields that the record has.
  const char *words;
};

TEST_F(Blocks, PhoneticInputBecomesUserWords) {
  Open("[g2p]\nhi\th a&I\n");
  // Parts are cut at '_' or a blank and handed to the words of the text in order, with '@' mapped
  // to 'x'. The type-5 span keeps the input unmapped and unsplit. A second transcription after
  // \x12 goes whole to the first word as multi and raises its prio to 2, while '#' becomes sil=200
  // on the word before it.
  const PhonCase rows[] = {
      {"two parts", "hello world", "h@l_w@d",
       "10 0-5 [hxl] pos=* lng= prio=1; 5 0-11 [h@l_w@d]; 10 6-11 [wxd] pos=* lng= prio=1"},
      {"three parts: the third is dropped", "hello world", "h@l w@d dd",
       "10 0-5 [hxl] pos=* lng= prio=1; 5 0-11 [h@l w@d dd]; 10 6-11 [wxd] pos=* lng= prio=1"},
      {"one part: the second word has none", "hello world", "h@l",
       "10 0-5 [hxl] pos=* lng= prio=1; 5 0-11 [h@l]; 10 6-11 [] pos=* lng= prio=1"},
      {"second transcription on the first word", "hello world", "h@l_w@d\x12hOl_wOd",
       "10 0-5 [hxl] pos=* lng= prio=2 multi=hOl_wOd; 5 0-11 [h@l_w@d\x12hOl_wOd]; 10 6-11 [wxd] pos=* lng= prio=1"},
      {"pause after a part", "hello world", "h@l#_w@d",
       "10 0-5 [hxl] pos=* lng= prio=1 sil=200; 5 0-11 [h@l#_w@d]; 10 6-11 [wxd] pos=* lng= prio=1"},
      {"leading blanks and separators", "  hello", "  h@l", "10 2-7 [hxl] pos=* lng= prio=1; 5 0-7 [  h@l]"},
  };
  for (const PhonCase &r : rows) {
    kxtest::FeToken phon = Span(0, (TAMR_U16)r.text.size(), "phon");
    phon.norm = r.phon;
    ASSERT_EQ(c().Run(r.text, {phon}), 0u) << r.label;
    EXPECT_EQ(Describe(c().env.Words(), "pos lng prio multi sil"), r.words) << r.label;
  }
}

TEST_F(Blocks, PhoneticInputPausesMappingLanguageAndNoMapping) {
  Open("lngphon_g\tged_de\n[g2p]\nhi\th a&I\n", {},
       {{"phonmap/ged", kxtest::FrontEndEnv::PhonemeMap({{"h", "H"}, {"@", "Q"}})}});
  // '#' first: the dictionary word before the phonetic input gets the pause.
  kxtest::FeToken phon = Span(3, 8, "phon");
  // Without a language prefix the ged map is not applied: "h@" becomes "hx", not "HQ".
  phon.norm = "#h@";
  ASSERT_EQ(c().Run("hi hello", {Span(0, 3), phon}), 0u);
  EXPECT_EQ(Describe(c().env.Words(), "sil"), "4 0-2 [h a&I] sil=200; 5 0-3; 10 3-8 [hx]; 5 3-8 [#h@]");
  // A language prefix maps through that language's map.
  phon.norm = "\\Tg\\h@";
  ASSERT_EQ(c().Run("hi hello", {Span(0, 3), phon}), 0u);
  EXPECT_EQ(Describe(c().env.Words()), "4 0-2 [h a&I]; 5 0-3; 10 3-8 [HQ]; 5 3-8 [\\Tg\\h@]");
  // Without phoneme mapping the parts stay; a pause symbol is no transcription.
  Open("phonwzp2wztts\t1\n");
  phon = Span(0, 11, "phon");
  // "*," holds only a pause, so the second word gets an empty transcription and sil=200. The
  // token's language map reaches both user words and the span.
  phon.norm = "h@l_*,";
  phon.langMap = "ged";
  ASSERT_EQ(c().Run("hello world", {phon}), 0u);
  EXPECT_EQ(Describe(c().env.Words(), "lng sil"),
            "10 0-5 [h@l] lng=ged; 5 0-11 [h@l_*,] lng=ged; 10 6-11 [] lng=ged sil=200");
}

TEST_F(Blocks, PhoneticInputAmongOtherSpans) {
  Open("[g2p]\nhi\th a&I\nyou\tj u\n");
  kxtest::FeToken phon = Span(3, 9, "phon");
  phon.norm = "h@l";
  ASSERT_EQ(c().Run("hi hello you", {Span(0, 3), phon, Span(9, 12)}), 0u);
  // The user word ends with "hello" at 8, while its span runs on over the blank to 9.
  EXPECT_EQ(Describe(c().env.Words()), "4 0-2 [h a&I]; 5 0-3; 10 3-8 [hxl]; 5 3-9 [h@l]; 4 9-12 [j u]; 5 9-12");
  // A phonetic span without a transcription gives empty ones.
  ASSERT_EQ(c().Run("hello", {Span(0, 5, "phon")}), 0u);
  EXPECT_EQ(Describe(c().env.Words()), "10 0-5 []; 5 0-5");
}

// ---- rule layers ----

TEST_F(Blocks, DepesLayersOfWordAndPartOfSpeech) {
  Open("");
  struct Row {
    const char *label;
    std::string word;
    const char *pos;
    std::string l0, l1, l2;
  };
  // The three layers stay aligned segment by segment, with '~' filling each gap to the width of
  // its neighbour. Tags and segments are matched from the end: a lone "N" lands on the last of
  // three segments, and with three tags "abc" stands under "ADJ", with "~~" and "~" under "NN" and
  // "V".
  const Row rows[] = {
      {"no part of speech", "AB" + SEG + "cd", nullptr, "ab cd", "~~ ~~", "~~ ~~"},
      {"one tag per segment", "ab" + SEG + "cd", "N+V", "ab cd", "N~ V~", "~~ ~~"},
      {"segments without tags", "ab" + SEG + "cd" + SEG + "ef", "N", "ab cd ef", "~~ ~~ N~", "~~ ~~ ~~"},
      {"tags without segments", "abc", "NN+V+ADJ", "~~ ~ abc", "NN V ADJ", "~~ ~ ~~~"},
  };
  for (const Row &r : rows) {
    // The word is passed as a writable array, so every row gets a fresh copy.
    char word[128];
    snprintf(word, sizeof word, "%s", r.word.c_str());
    ASSERT_EQ(tts_kx_getDepesLayersForWordAndPOS(o(), "normal", word, r.pos, nullptr, nullptr), 0u) << r.label;
    EXPECT_EQ(Layer(0), r.l0) << r.label;
    EXPECT_EQ(Layer(1), r.l1) << r.label;
    EXPECT_EQ(Layer(2), r.l2) << r.label;
  }
  char word[128] = "ab";
  // An overlong tag is an error here, whereas GetMdeSettings falls back to the general keys.
  EXPECT_EQ(tts_kx_getDepesLayersForWordAndPOS(o(), std::string(300, 'x').c_str(), word, nullptr, nullptr, nullptr),
            0x89802007u);
}

}  // namespace
