// The dictionary step of the lookup chain over compiled dictionaries:
// entry fields into WORD_DCT records, domain, MDE and language validation,
// the priority raise, result order, joined spans and the "sysdctlookup"
// switch.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "oneword_fixture.h"

namespace {

using owtest::Component;
using owtest::Describe;

// The tests fill this by position, as in {"spell", 0, 1} for a word that has a language, so the
// order of the fields matters.
struct Flags {
  const char *tag = "normal";
  int tokenLookup = 0;
  int wordHasLang = 0;
  const char *inputSpaceTag = nullptr;
};

// One call of the dictionary step for the key "word" (orthography the same)
// at the start of a one-word sentence, results before its raw word.
struct Lookup : ::testing::Test {
  void Open(const std::string &entries, const std::string &fecfg = "",
            const kxtest::FrontEndEnv::Params &params = {}) {
    // The old component is destroyed first. Assignment alone would build the new one while the old
    // was still open on the same heap.
    component.reset();
    component = std::make_unique<Component>(heap);
    ASSERT_EQ(c().Open(fecfg + "[g2p]\n" + entries, params), 0u);
  }
  Component &c() { return *component; }
  // Calls oneword_Lookup directly instead of going through Process, so the raw word record that
  // the step puts its results before has to be made by hand. That record is the trailing "0 0-4"
  // in the expected texts.
  TAMR_ERROR Run(const Flags &f = Flags(), const std::string &text = "word", const std::string &key = "word",
                 const std::string &orthography = "word") {
    TAMR_ERROR e = c().env.NewSentence(text);
    TAMR_U16 raw = 0, w = 0;
    const TAMR_U32 type = WORD_ALPHA;
    const TAMR_U16 from = 0, to = (TAMR_U16)orthography.size();
    if (e == 0) e = c().env.Ld()->LD_createChild(c().env.Db(), LD_WORD_REC, 1, &raw);
    if (e == 0) e = c().env.Ld()->LD_writeField(c().env.Db(), raw, LD_W_TYPE, 1, &type, &w);
    if (e == 0) e = c().env.Ld()->LD_writeField(c().env.Db(), raw, LD_W_FROMPOS, 1, &from, &w);
    if (e == 0) e = c().env.Ld()->LD_writeField(c().env.Db(), raw, LD_W_TOPOS, 1, &to, &w);
    if (e != 0) return e;
    // The step gets a writable pointer and may change the text, so it works on a member copy that
    // tests can read afterwards.
    text_ = text;
    // Reset for each run, so that -1 afterwards means no entry was accepted.
    covered = -1;
    return oneword_Lookup(c().Record(), ws.get(), text_.data(), key.c_str(), orthography.c_str(), f.tag,
                          f.inputSpaceTag, 0, raw, c().env.Db(), &covered, f.tokenLookup, f.wordHasLang,
                          c().Record()->useMosynt);
  }
  // The phon of every record the step made, in sentence order.
  std::string Phons() {
    std::string s;
    for (const auto &w : c().env.Words())
      if (w.type == WORD_DCT) s += (s.empty() ? "" : " ") + w.phon;
    return s;
  }
  // Declared before the component so that it is destroyed after it; the component's surroundings
  // are built on this heap.
  kxtest::TestHeap heap;
  std::unique_ptr<Component> component;
  std::unique_ptr<MosyntWS> ws = std::make_unique<MosyntWS>();
  std::string text_;
  TAMR_S32 covered = -1;
};

TEST_F(Lookup, EntryFieldsBecomeTheRecord) {
  // The fields after the key are transcription, tag, domain, pos, cgn, priority, MDE mark and
  // language. The \x12 byte splits the transcription, and its second part appears as multi.
  Open("word\tw @` d\x12w 3 d|tag2|normal|N|A|7||enu\n");
  ASSERT_EQ(Run(Flags{"normal", 0, 0, "nosp"}), 0u);
  EXPECT_EQ(covered, 4);
  EXPECT_EQ(Describe(c().env.Words(), "tag pos cgn lng prio multi space"),
            "4 0-4 [w @` d] tag=tag2 pos=N cgn=A lng=enu prio=7 multi=w 3 d space=nosp; 0 0-4");
  // Absent fields write nothing but the language; empty ones give "*".
  Open("word\tw||||\n");
  // The entry ends before its priority field, and the record then gets priority 1. The empty tag
  // is written as an empty string, not as "*".
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Describe(c().env.Words(), "tag pos cgn lng prio"), "4 0-4 [w] tag= pos=* cgn=* lng= prio=1; 0 0-4");
}

TEST_F(Lookup, DomainValidation) {
  struct Row {
    const char *tag;
    const char *phons;
  };
  const char *entries =
      "word\ta\n"  // no domain field
      "word\tb||name\n"
      "word\tc||first,name,last\n"
      "word\td||nickname\n"
      "word\te||nickname,name\n"
      "word\tf||\n"
      "word\tg||misspelling\n"
      "word\th||normal\n";
  // Results stand in reverse entry order. For "name", d fails because "nickname" is not the whole
  // item, and e fails too: the first occurrence lies inside "nickname" and the exact item after it
  // is not tried. For "spell", g passes because "misspelling" contains it. Entries a and f, with
  // an absent or empty domain, pass for every tag here.
  const Row rows[] = {
      // "name" must be a whole item, found at its first occurrence.
      {"name", "f c b a"},
      // Any other tag only has to occur somewhere.
      {"spell", "g f a"},
      {"normal", "h f a"},
  };
  for (const Row &r : rows) {
    Open(entries);
    Flags f;
    f.tag = r.tag;
    ASSERT_EQ(Run(f), 0u) << r.tag;
    EXPECT_EQ(Phons(), r.phons) << r.tag;
  }
}

TEST_F(Lookup, MdeMarkCountsWithTheMorphoSyntax) {
  // With the morpho-syntax on, only a mark of 0 (b) or an absent field (d) passes; a mark of 1 (a)
  // and an empty field (c) are refused. With it off the mark is ignored and all four come back.
  const char *entries = "word\ta||||||1\nword\tb||||||0\nword\tc||||||\nword\td\n";
  Open(entries, "mosynt_usemosynt\tyes\n");
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Phons(), "d b");
  Open(entries);
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Phons(), "d c b a");
}

TEST_F(Lookup, LanguageValidationInMixedLanguageSets) {
  struct Row {
    const char *label;
    const char *lang;
    Flags flags;
    bool mlset;
    const char *extclccfg;  // nullptr: not set
    const char *expect;  // "" when refused, else "lng prio"
  };
  // Each entry has priority 2, so prio=3 shows that the raise took place. It comes with an empty
  // language, a tag ending in the language ("normal" and "mal"), or the language code under a tag
  // listed in "esctn". Acceptance through the word's own language or through '!' leaves 2.
  const Row rows[] = {
      {"empty language matches", "", {}, true, nullptr, "lng= prio=3"},
      {"tag ends with the language", "mal", {}, true, nullptr, "lng=mal prio=3"},
      {"escape language, any case", "ENU", {}, true, nullptr, "lng=ENU prio=3"},
      {"language code, tag not listed", "ENU", {"spell"}, true, nullptr, ""},
      {"language code, word with language", "enU", {"spell", 0, 1}, true, nullptr, "lng=enU prio=2"},
      {"other language, word with language", "ged", {"spell", 0, 1}, true, nullptr, ""},
      {"'!' passes a word lookup cut to three", "ged!x", {"spell"}, true, nullptr, "lng=ged prio=2"},
      {"'!' does not pass a token lookup", "ged!x", {"spell", 1}, true, nullptr, ""},
      {"token lookup, tag ends with it", "ged", {"name_ged", 1}, true, nullptr, "lng=ged prio=3"},
      {"token lookup, escape language", "enu", {"normal", 1}, true, nullptr, "lng=enu prio=3"},
      {"no mixed-language sets: no check", "ged", {"spell", 1}, false, nullptr, "lng=ged prio=2"},
      {"no mixed-language sets: '!' stored whole", "ged!x", {"spell"}, false, nullptr, "lng=ged!x prio=2"},
      {"a configuration in extclccfg: no check", "ged", {"spell", 1}, true, "cfg", "lng=ged prio=2"},
      {"extclccfg empty, as a pipeline's open leaves it", "ged", {"spell", 1}, true, "", ""},
  };
  for (const Row &r : rows) {
    // A single language in "mlset" turns the check off; two turn it on.
    kxtest::FrontEndEnv::Params params = {{"mlset", r.mlset ? "enu,ged" : "enu"}};
    if (r.extclccfg != nullptr) params.push_back({"extclccfg", r.extclccfg});
    Open(std::string("word\tw|||||2||") + r.lang + "\n", "esctn\tname_ged|normal;\n", params);
    ASSERT_EQ(Run(r.flags), 0u) << r.label;
    const auto words = c().env.Words();
    // A refusal is not an error: the call still returns 0, only the raw word remains and `covered`
    // keeps its starting value.
    if (r.expect[0] == 0) {
      EXPECT_EQ(words.size(), 1u) << r.label;
      EXPECT_EQ(covered, -1) << r.label;
    } else {
      ASSERT_EQ(words.size(), 2u) << r.label;
      EXPECT_EQ(Describe({words[0]}, "lng prio"), std::string("4 0-4 [w] ") + r.expect) << r.label;
    }
  }
}

TEST_F(Lookup, ResultsStandInReverseOrderAndCoverTheOrthography) {
  // Three entries for one key give three records over the same span, so `covered` is 4, the length
  // of "word", and not a sum over the results.
  Open("word\tone\nword\ttwo\nword\tthree\n");
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Phons(), "three two one");
  EXPECT_EQ(covered, 4);
}

TEST_F(Lookup, SecondTranscriptionGoesToMultiphon) {
  // The separator is written here as the four characters \x12 in the dictionary source, where the
  // first test puts in the byte itself. Both split the transcription.
  Open("word\tmain\\x12second|||\n");
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Describe(c().env.Words(), "multi"), "4 0-4 [main] multi=second; 0 0-4");
}

TEST_F(Lookup, MatchedSpanReadsAsOneWord) {
  struct Row {
    const char *text;
    const char *orthography;
    const char *after;
  };
  // Replacement is one character for one, so positions in the text stay valid, and it stops at the
  // span's end: the blank before "now" remains. In "a_b c_d" the last blank is at 3, so the '_' at
  // 1 stays while the blank and the '_' at 5 become '-'.
  const Row rows[] = {
      {"new york city now", "new york city", "new-york-city now"},
      {"a_b_c d", "a_b_c", "a-b-c d"},
      // '_' before the span's last blank stays.
      {"a_b c_d e", "a_b c_d", "a_b-c-d e"},
  };
  for (const Row &r : rows) {
    Open(std::string(r.orthography) + "\tx\n");
    ASSERT_EQ(Run(Flags(), r.text, r.orthography, r.orthography), 0u) << r.text;
    EXPECT_EQ(text_, r.after) << r.text;
  }
}

TEST_F(Lookup, SysdctlookupNoConsultsNothing) {
  Open("word\tw\n", "", {{"sysdctlookup", "no"}});
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Phons(), "");
  EXPECT_EQ(covered, -1);
  // The switch takes effect on the open component, with no reopening between the two runs.
  ASSERT_EQ(c().env.SetParam("sysdctlookup", "yes"), 0u);
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(Phons(), "w");
}

TEST_F(Lookup, SingleResultSetsThePreviousWordLanguage) {
  Open("word\tw|||||||eng\n");
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(c().Record()->prevEnglish, 1u);
  Open("word\tw|||||||ged\n");
  // Set after Open, which makes a new record, so that the 0 expected below must come from the
  // lookup and not from the starting state.
  c().Record()->prevEnglish = 1;
  ASSERT_EQ(Run(), 0u);
  EXPECT_EQ(c().Record()->prevEnglish, 0u);
}

}  // namespace
