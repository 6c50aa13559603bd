// The word's final cross-token record: the marked-up word with its
// dictionary parts, priorities and punctuation, acronyms spelled into the
// sentence text, rule segments through trees and rule modules chosen by
// tag and language, the per-word language choice, and fault sweeps over a
// sentence that takes every road.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dt_fixture.h"
#include "oneword_fixture.h"
#include "tools/detr_builder.h"

namespace {

using kxtest::FakeDepes;
using owtest::Component;
using owtest::Describe;
using owtest::Span;

const std::string kPart = "\xE2\x97\x84";
const std::string kAcronym = "\xE2\x86\x95";
const std::string kRule = "\xC2\xA7";

std::string Erase(std::string s, const std::string &what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
  return s;
}

// A tree that reads each of the letters x, y, z as one phoneme.
std::string XyzTree(const std::string &x = "k") { return dttest::ChainTree({"x", "y", "z"}, {{{x, 0}}, {{"j", 0}}, {{"s", 0}}}); }

struct NTokens : ::testing::Test {
  void Open(const std::string &source, const kxtest::FrontEndEnv::Params &params = {},
            const std::string &detr = "") {
    component.reset();
    component = std::make_unique<Component>(heap, 5);
    c().chainOnly = false;
    if (!detr.empty()) c().env.files.Add("dt/enu/demo", detr);
    // The cross-token pass takes the part marks out; tree results stay.
    Module("cross_token", [](FakeDepes &d) {
      d.SetLayer(0, Erase(d.Layer(0), kPart));
      return TAMR_ERROR{0};
    });
    Module("dtpostproc", [](FakeDepes &) { return TAMR_ERROR{0}; });
    kxtest::FrontEndEnv::Params all = params;
    if (!detr.empty()) all.push_back({"fecfg", "demo"});
    ASSERT_EQ(c().Open(source, all), 0u);
  }
  void Module(const std::string &name, FakeDepes::Module m) { c().env.depes.AddModule(name, std::move(m)); }
  // Detection that encloses the whole word in `mark` when it holds no
  // dictionary part.
  void Detect(const std::string &mark) {
    Module("acronym_detection", [mark](FakeDepes &d) {
      if (d.Layer(0).find(kPart) == std::string::npos) d.SetLayer(0, mark + d.Layer(0) + mark);
      return TAMR_ERROR{0};
    });
  }
  // A rule module that writes `phon` for every segment.
  void Writes(const std::string &name, const std::string &phon) {
    Module(name, [phon](FakeDepes &d) {
      d.SetLayer(0, phon);
      return TAMR_ERROR{0};
    });
  }
  Component &c() { return *component; }
  std::string Words(const std::string &fields = "") { return Describe(c().env.Words(), fields); }
  std::vector<std::string> Ran() const { return component->env.depes.Executed(); }
  bool RanModule(const std::string &m) const {
    for (const auto &r : Ran())
      if (r == m) return true;
    return false;
  }
  kxtest::TestHeap heap;
  std::unique_ptr<Component> component;
};

// ---- the marked-up word ----

TEST_F(NTokens, OnePartWordStillTakesTheCrossTokenPass) {
  Open("[g2p]\nab\tAB|||N|C\n");
  std::vector<std::string> crossInput;
  Module("cross_token", [&](FakeDepes &d) {
    crossInput.push_back(d.Layer(0));
    d.SetLayer(0, Erase(d.Layer(0), kPart));
    d.SetLayer(1, "Q");
    return TAMR_ERROR{0};
  });
  ASSERT_EQ(c().RunSpan("ab"), 0u);
  // The dictionary record is replaced; no detection runs for a covered word.
  EXPECT_EQ(Words("pos prio"), "9 0-2 [AB] pos=Q prio=1; 5 0-2");
  EXPECT_EQ(crossInput, std::vector<std::string>{kPart + "AB" + kPart});
  EXPECT_FALSE(RanModule("acronym_detection"));
  EXPECT_FALSE(RanModule("one_word"));
}

// Several dictionary results for the whole word are its readings: the
// first record in the sentence becomes the word, the others stay dictionary
// words at the same position, for the part-of-speech and homograph
// components to choose among.
TEST_F(NTokens, DictionaryResultsOfAWholeWordStayAsReadings) {
  struct Case {
    const char *entries;
    const char *expected;
  } cases[] = {
      // The second entry's record stands first in the sentence.
      // The word keeps the priority of the last result read.
      {"ab\tLOW|||||1\nab\tHIGH|||||3\n", "9 0-2 [HIGH] prio=1; 4 0-2 [LOW] prio=1; 5 0-2"},
      {"ab\tHIGH|||||3\nab\tLOW|||||1\n", "9 0-2 [LOW] prio=3; 4 0-2 [HIGH] prio=3; 5 0-2"},
      {"ab\tFIRST|||||2\nab\tSECOND|||||2\n", "9 0-2 [SECOND] prio=2; 4 0-2 [FIRST] prio=2; 5 0-2"},
  };
  for (const Case &k : cases) {
    Open(std::string("[g2p]\n") + k.entries);
    ASSERT_EQ(c().RunSpan("ab"), 0u) << k.entries;
    EXPECT_EQ(Words("prio"), k.expected) << k.entries;
  }
}

TEST_F(NTokens, MultiWordEntryOverSeveralSpansEndsAsOneRecord) {
  Open("[femwg2p]\nnew\t3\n[g2p]\nnew\\syork\\scity\tNYC\nnow\tNOW\n");
  ASSERT_EQ(c().Run("new york city now", {Span(0, 4), Span(4, 9), Span(9, 14), Span(14, 17)}), 0u);
  EXPECT_EQ(Words(), "9 0-13 [NYC]; 5 0-4; 5 4-9; 5 9-14; 9 14-17 [NOW]; 5 14-17");
}

TEST_F(NTokens, PunctuationStaysOutsideTheTranscriptionButInsideTheSpan) {
  Open("[g2p]\nab\tAB\n");
  std::string detected;
  Module("acronym_detection", [&](FakeDepes &d) {
    detected = d.Layer(0);
    return TAMR_ERROR{0};
  });
  // Unknown letters are written lower case, one by one.
  ASSERT_EQ(c().RunSpan("(Zq)."), 0u);
  EXPECT_EQ(Words(), "9 0-5 [zq]; 5 0-5");
  EXPECT_EQ(detected, "Zq");
  // A word found through its canonical form keeps its punctuation in the span.
  ASSERT_EQ(c().RunSpan("ab,"), 0u);
  EXPECT_EQ(Words(), "9 0-3 [AB]; 5 0-3");
  // Only punctuation: no record beyond the placeholders.
  ASSERT_EQ(c().RunSpan("..."), 0u);
  for (const auto &w : c().env.Words()) EXPECT_NE(w.type, (TAMR_U32)WORD_CROSSTOKEN) << Words();
}

TEST_F(NTokens, PlusBetweenLetterTokensWithNonDictionaryDecomposition) {
  std::string detected;
  for (const bool on : {true, false}) {
    Open(on ? "mdenondctdps\tyes\n" : "");
    Module("nondctbased_mde", [](FakeDepes &d) {
      d.SetLayer(0, "ab+cd");
      return TAMR_ERROR{0};
    });
    Module("acronym_detection", [&](FakeDepes &d) {
      detected = d.Layer(0);
      return TAMR_ERROR{0};
    });
    ASSERT_EQ(c().RunSpan("abcd"), 0u);
    EXPECT_EQ(detected, on ? "ab+cd" : "abcd");
    EXPECT_EQ(Words(), on ? "9 0-4 [ab+cd]; 5 0-4" : "9 0-4 [abcd]; 5 0-4");
  }
}

TEST_F(NTokens, AtMost128DictionaryPartsInOneWord) {
  Open("[g2p]\na\tA\n");
  auto word = [](int parts) {
    std::string w = "a";
    for (int i = 1; i < parts; ++i) w += ".a";
    return w;
  };
  ASSERT_EQ(c().RunSpan(word(128)), 0u);
  EXPECT_EQ(c().env.Words().front().type, (TAMR_U32)WORD_CROSSTOKEN);
  EXPECT_EQ(c().RunSpan(word(129)), 0x89d02200u);
}

// ---- acronyms ----

TEST_F(NTokens, SpelledAcronymGrowsTheTextAndMovesWhatFollows) {
  Open("[g2p]\nok\tOK\ni\tAI\nb\tBI\nm\tEM\n");
  Detect(kAcronym);
  Module("spell_acronym", [](FakeDepes &d) {
    std::string spelled;
    for (char ch : d.Layer(0)) spelled += std::string(spelled.empty() ? "" : " ") + (char)std::tolower(ch);
    d.SetLayer(0, spelled);
    return TAMR_ERROR{0};
  });
  const std::vector<MarkerT> markers = {kxtest::FeMarker(MARKER_SYNC, 0, nullptr, 6),
                                        kxtest::FeMarker(MARKER_WORD, 0, nullptr, 3),
                                        kxtest::FeMarker(MARKER_WORD, 4, nullptr, 2)};
  ASSERT_EQ(c().Run("IBM ok", {Span(0, 6)}, markers), 0u);
  EXPECT_EQ(c().env.Text(), "i b m ok");
  // The annotation pass gives each spelled letter its own word.
  EXPECT_EQ(Words(), "9 0-1 [AI]; 5 0-8; 9 2-3 [BI]; 9 4-5 [EM]; 9 6-8 [OK]");
  const auto out = c().env.Markers();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].curPos, 0u);
  EXPECT_EQ(out[2].curPos, 6u);
  // A shorter spelled form moves what follows back.
  Module("spell_acronym", [](FakeDepes &d) {
    d.SetLayer(0, "m");
    return TAMR_ERROR{0};
  });
  ASSERT_EQ(c().Run("IBM ok", {Span(0, 6)}, markers), 0u);
  EXPECT_EQ(c().env.Text(), "m ok");
  EXPECT_EQ(Words(), "9 0-1 [EM]; 5 0-4; 9 2-4 [OK]");
  EXPECT_EQ(c().env.Markers()[2].curPos, 2u);
  // A spelled form that leaves no room is refused.
  Module("acronym_detection", [](FakeDepes &d) {
    d.SetLayer(0, kAcronym + d.Layer(0) + kAcronym + "XXXX");
    return TAMR_ERROR{0};
  });
  EXPECT_EQ(c().RunSpan("IBM"), KX_ONEWORD_ERR_INVALID_ARG);
  EXPECT_TRUE(c().Logged(KX_ONEWORD_MSG_INVALID_ARG));
}

TEST_F(NTokens, PromptAcronymsAreRuleSegmentsAndResumeAfterTheirMark) {
  Open("");
  Detect(kAcronym);
  Writes("one_word_prompt", "PR");
  ASSERT_EQ(c().RunSpan("IBM", "prompt"), 0u);
  EXPECT_FALSE(RanModule("spell_acronym"));
  EXPECT_EQ(c().env.Text(), "IBM");
  // Nothing of the closing mark reaches the transcription.
  EXPECT_EQ(Words("lng"), "9 0-3 [PR] lng=prompt; 5 0-3");
}

// ---- rule segments: trees and rule modules ----

TEST_F(NTokens, RuleSegmentsTryTagTreeTagModuleThenLanguage) {
  const std::string both = kxtools::DetrForm().Tree("name", XyzTree("n")).Tree("normal", XyzTree("k")).Build();
  const std::string normalOnly = kxtools::DetrForm().Tree("normal", XyzTree("k")).Build();
  struct Case {
    const char *what;
    std::string detr, config, tag;
    bool tagModule;
    std::string expected;
  } cases[] = {
      {"the tag's tree writes the record", both, "lidenx\tyes\n", "name", true, "9 0-3 [njs] lng=name"},
      {"the tag's module", normalOnly, "lidenx\tyes\n", "name", true, "9 0-3 [TAGGED] lng=name"},
      {"English by its letters", normalOnly, "lidenx\tyes\nlidenxchars\tx\n", "name", false, "9 0-3 [ENGLISH] lng=e"},
      {"native: the normal tree", normalOnly, "lidenx\tyes\n", "name", false, "9 0-3 [kjs] lng="},
      {"without identification", normalOnly, "", "name", false, "9 0-3 [PLAIN] lng="},
      {"normal text, native", normalOnly, "lidenx\tyes\n", "normal", true, "9 0-3 [kjs] lng="},
  };
  for (const Case &k : cases) {
    Open(k.config, {}, k.detr);
    Detect(kRule);
    if (k.tagModule) Writes("one_word_" + k.tag, "TAGGED");
    Writes("one_word_e", "ENGLISH");
    Writes("one_word", "PLAIN");
    ASSERT_EQ(c().RunSpan("xyz", k.tag), 0u) << k.what;
    std::string got = Words("lng multi");
    got = got.substr(0, got.find("; "));
    EXPECT_EQ(got, k.expected) << k.what;
  }
}

TEST_F(NTokens, TreeOfAPartOfTheWordAppendsAndDotsItsUnderscores) {
  Open("lidenx\tyes\n[g2p]\nab\tAB\n", {}, kxtools::DetrForm().Tree("normal", dttest::ChainTree({"x", "y"}, {{{"k", 0}}, {{"j", 0}}})).Build());
  Module("acronym_detection", [](FakeDepes &d) {
    std::string l = d.Layer(0);
    d.SetLayer(0, l.substr(0, l.size() - 2) + kRule + "xy" + kRule);
    return TAMR_ERROR{0};
  });
  Module("dtpostproc", [](FakeDepes &d) {
    d.SetLayer(0, d.Layer(0) + "_1");
    return TAMR_ERROR{0};
  });
  ASSERT_EQ(c().RunSpan("ab.xy"), 0u);
  const auto words = c().env.Words();
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words[0].type, (TAMR_U32)WORD_CROSSTOKEN);
  EXPECT_EQ(words[0].phon, "AB.kj.1");
  EXPECT_EQ(words[0].multiphon, "");
}

TEST_F(NTokens, LongTagsRunThePlainModules) {
  Open("");
  Detect(kRule);
  Writes("one_word", "PLAIN");
  const std::string tag(120, 't');
  ASSERT_EQ(c().RunSpan("xyz", tag), 0u);
  for (const auto &m : Ran()) EXPECT_EQ(m.find(tag), std::string::npos) << m;
  EXPECT_TRUE(RanModule("acronym_detection"));
  EXPECT_TRUE(RanModule("one_word"));
  EXPECT_TRUE(RanModule("cross_token"));
  EXPECT_EQ(Words().substr(0, 12), "9 0-3 [PLAIN");
}

TEST_F(NTokens, MissingModulesAreTheirFailure) {
  Open("");
  Detect(kRule);
  // No "one_word" at all: the word cannot be transcribed.
  EXPECT_EQ(c().RunSpan("xyz"), KX_DEPES_ERR_NOT_FOUND);
}

// ---- the per-word language choice ----

TEST_F(NTokens, LanguageIdentificationTable) {
  Open("lidenx\tyes\nlidenxchars\tw\n[lidlng]\nabc\t1\nyz_\t1\n[lidenx]\nthe\t1\n_ok\t1\n");
  struct Case {
    const char *word;
    TAMR_U32 previous, english, previousAfter;
    const char *trace;
  } cases[] = {
      {"\xC3\xA9w", 1, 0, 0, "LID found diacritic"},
      {"xwy", 0, 1, 1, "LID found ENX character"},
      {"zabcz", 1, 0, 0, "LID found LNG trigram"},
      {"qqq", 1, 1, 1, "LID found ENX context"},
      {"othe", 0, 1, 1, "LID found ENX trigram"},
      {"qq", 0, 0, 0, "LID default to LNG"},
      // An empty word follows the context and leaves it as it was.
      {"", 1, 1, 1, "LID found ENX context"},
      {"", 0, 0, 0, "LID default to LNG"},
      // The first decisive byte wins: an ENX character before a non-ASCII one.
      {"w\xC3\xA9", 0, 1, 1, "LID found ENX character"},
      // Windows are padded with "_" at both ends of the word.
      {"xyz", 1, 0, 0, "LID found LNG trigram"},
      {"ok", 0, 1, 1, "LID found ENX trigram"},
      {"okyz", 0, 0, 0, "LID found LNG trigram"},
      {"yok", 0, 0, 0, "LID default to LNG"},
  };
  FeOneword *o = c().Record();
  for (const Case &k : cases) {
    o->currentWord = k.word;
    o->prevEnglish = k.previous;
    TAMR_U32 english = 9;
    ASSERT_EQ(tts_kx_oneword_Lid(o, &english), 0u) << k.word;
    EXPECT_EQ(english, k.english) << k.word;
    EXPECT_EQ(o->prevEnglish, k.previousAfter) << k.word;
    EXPECT_TRUE(c().env.log.HasText(k.trace)) << k.word;
    c().env.log.Clear();
  }
  o->currentWord = nullptr;
}

TEST_F(NTokens, LanguageIdentificationReturnsAFailingLookup) {
  Open("lidenx\tyes\n[lidlng]\nabc\t1\n");
  FeOneword *o = c().Record();
  o->currentWord = "qq";
  static IFeDctLkp failing;
  failing = *o->dct;
  failing.LookupUtf = [](KX_HSAFE, const char *, const char *, char ***, TAMR_U16 *, uint8_t *) -> TAMR_ERROR {
    return 0x89d0200au;
  };
  const IFeDctLkp *real = o->dct;
  o->dct = &failing;
  TAMR_U32 english = 9;
  EXPECT_EQ(tts_kx_oneword_Lid(o, &english), 0x89d0200au);
  EXPECT_EQ(english, 9u);
  o->dct = real;
  o->currentWord = nullptr;
}

TEST(OnewordLid, Utf8CharacterOrder) {
  struct Case {
    const char *a, *b;
    int result;
  } cases[] = {
      {"a", "a", 0},
      {"a", "b", -1},
      {"z", "\xC3\xA9", -1},                  // one byte before two, by length
      {"\xC3\xA9", "\x7F", 1},
      {"\xC3\xA9", "\xC3\xA8", 1},
      {"\xE4\xB8\x80", "\xE4\xB8\x81", -1},
      {"\xE4\xB8\x80x", "\xE4\xB8\x80y", 0},  // only the first character counts
      {"\xF0\x9F\x98\x80", "\xE4\xB8\x80", 1},
      {"\xE4\xB8", "\xE4\xB8", 0},            // cut short: not read past the end
  };
  for (const Case &k : cases) EXPECT_EQ(tts_kx_BSCompareUtf8ChineseChar(k.a, k.b), k.result) << k.a << " " << k.b;
}

// ---- fault sweep ----

TEST(OnewordNTokensFaults, ProcessOfASentenceOnEveryRoad) {
  const std::string source =
      "lidenx\tyes\nmdetype\tstemafx\nmdemaxwrdlen\t20\nmde_NS\tyes\n[g2p]\nok\tOK\ni\tAI\nb\tBI\nm\tEM\n"
      "[mdestem]\nxy\tN|p\n[mdeafx]\nz_p\tS\n";
  const std::string detr = kxtools::DetrForm().Tree("normal", XyzTree()).Build();
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        c.chainOnly = false;
        c.env.files.Add("dt/enu/demo", detr);
        c.env.depes.AddModule("acronym_detection", [](FakeDepes &d) {
          const std::string l = d.Layer(0);
          if (l == "IBM") d.SetLayer(0, kAcronym + l + kAcronym);
          if (l == "xyz") d.SetLayer(0, kRule + l + kRule);
          return TAMR_ERROR{0};
        });
        c.env.depes.AddModule("spell_acronym", [](FakeDepes &d) {
          d.SetLayer(0, "i b m");
          return TAMR_ERROR{0};
        });
        for (const char *m : {"cross_token", "dtpostproc", "one_word"})
          c.env.depes.AddModule(m, [](FakeDepes &) { return TAMR_ERROR{0}; });
        TAMR_ERROR e = c.Open(source, {{"fecfg", "demo"}});
        if (e != 0) return e;
        return c.Run("IBM ok xyz qq", {Span(0, 13)},
                     {kxtest::FeMarker(MARKER_SYNC, 0, nullptr, 13), kxtest::FeMarker(MARKER_WORD, 7, nullptr, 3)});
      },
      100000, true);
}

}  // namespace
