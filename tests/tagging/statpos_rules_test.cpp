// The statistical POS rule file: loading with its settings and their
// defaults, files whose indices or patterns do not fit, the shared matcher
// over every domain, and the retagging of candidate tags.
#include <cstring>
#include <functional>
#include <map>

#include "frontend/tagging/pos.h"
#include "platform/paramc.h"
#include "statpos_fixture.h"

namespace {

using tagtest::LoadedRules;
using tagtest::RuleImage;

// A rule reads TAG | LEFT | CUR | RIGHT. The MRTG rules turn a tag matching ^NN into NN and keep
// VB as VB, and the RTAG rule gives NNS to a word that starts with a capital. The extra x in
// POSsep and the doubled comma in POITOPOS_nt are dropped on loading.
const char *kBasic =
    "cfig 7 8 9\n"
    "set POSsep |x\n"
    "set POITOPOS_nt ,NN,,NNS\n"
    "set ApplyRetaggingToOOV 1\n"
    "lisp NN NNS VB\n"
    "regex nn ^NN\n"
    "regex vb ^VB$\n"
    "regex cap ^[A-Z]\n"
    "rule MRTG NN | | POS=nn | \n"
    "rule MRTG VB | | POS=vb | \n"
    "rule RTAG NNS | | ORT=cap | \n";

bool Logged(const kxtest::FrontEndEnv &env, const std::string &part) { return env.log.HasText(part); }

TEST(StatPosRules, SettingsPoiListsLangcodeAndMap) {
  kxtest::TestHeap heap;
  {
    LoadedRules r(heap);
    ASSERT_EQ(r.Open(), 0u);
    // Set after the dictionaries are open: they read the code as it is.
    ASSERT_EQ(r.env.SetParam("langcode", "ENUS"), 0u);
    ASSERT_EQ(r.Load(RuleImage(kBasic)), 0u);
    const StatPosRules &s = r.model.rules;
    EXPECT_EQ(s.cfig[0], 7);
    EXPECT_EQ(s.cfig[2], 9);
    EXPECT_EQ(s.posSep, '|');  // only the first character counts
    EXPECT_STREQ(s.poiToPos[1], ",NN,NNS,");
    EXPECT_EQ(s.poiToPos[0], nullptr);
    EXPECT_STREQ(s.hyphenChar, "-");
    EXPECT_STREQ(s.punctChar, "");
    EXPECT_EQ(s.applyRetaggingToOOV, 1u);
    EXPECT_EQ(s.applyRetaggingToKnownAmbiguous, 0u);
    EXPECT_TRUE(Logged(r.env, "Warning : HYPHEN_CHAR not defined in data file, using default '-'"));
    EXPECT_TRUE(Logged(r.env, "Warning : key=NOOOVMODEL not defined, setting to 0"));
    EXPECT_FALSE(Logged(r.env, "POSsep not defined"));
    const char *lang = nullptr;
    ASSERT_EQ(tts_kx_paramc_ParamGetStr(r.env.Record()->pParamc, "langcode", &lang), 0u);
    // Loading brought the parameter from ENUS to the three lower-case letters that the file name
    // enu/statpos uses.
    EXPECT_STREQ(lang, "enu");
    TAMR_S32 index = 0;
    // The index is the one tts_kx_statpos_Str takes to give the tag back. A lookup of a tag that
    // the lisp line does not name still returns 0; only the index of -1 and the log tell it apart.
    ASSERT_EQ(tts_kx_statpos_getPOSOffset(&r.model, &r.model.rules, "NNS", &index), 0u);
    EXPECT_STREQ(tts_kx_statpos_Str(&s, (TAMR_U32)index), "NNS");
    ASSERT_EQ(tts_kx_statpos_getPOSOffset(&r.model, &r.model.rules, "JJ", &index), 0u);
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(Logged(r.env, "ERROR? NO LISTOFPOS RETAGGING OF JJ"));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(StatPosRules, DefaultsWithoutSettingsAndMissingFile) {
  kxtest::TestHeap heap;
  {
    LoadedRules r(heap);
    ASSERT_EQ(r.OpenAndLoad(RuleImage("regex a ^a\n")), 0u);
    EXPECT_EQ(r.model.rules.posSep, '/');
    EXPECT_TRUE(Logged(r.env, "Warning : POSsep not defined in data file, using default '/'"));
    // Without LISP every lookup gives -1 and logs nothing.
    TAMR_S32 index = 5;
    ASSERT_EQ(tts_kx_statpos_getPOSOffset(&r.model, &r.model.rules, "NN", &index), 0u);
    EXPECT_EQ(index, -1);
    EXPECT_FALSE(Logged(r.env, "NO LISTOFPOS"));
  }
  {
    LoadedRules r(heap);
    ASSERT_EQ(r.Open(), 0u);
    EXPECT_NE(tts_kx_statpos_rules_load(r.env.Handle(), r.env.Record(), &r.model.rules), 0u);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(StatPosRules, PoiFormat) {
  kxtest::TestHeap heap;
  kxtest::FrontEndEnv env(heap);
  ASSERT_EQ(env.OpenStandard(), 0u);
  // The expected form has one comma before, between and after the tags, so a search for ",NN,"
  // hits NN but not NNS. Runs of commas shrink to one, even when nothing else is left, and an
  // empty value stays empty.
  const std::pair<const char *, const char *> cases[] = {
      {",NN,,NNS", ",NN,NNS,"}, {"NN", ",NN,"}, {"NN,", ",NN,"}, {"", ""}, {",,,", ","}};
  for (const auto &c : cases) {
    char *out = nullptr;
    ASSERT_EQ(statpos_format_POI_param(env.Record()->pHeap, env.Record()->pLog, c.first, &out), 0u);
    EXPECT_STREQ(out, c.second) << c.first;
    tts_kx_heap_Free(env.Record()->pHeap, out);
  }
}

// Files broken after building: each must be refused at load, with nothing
// left behind once the rule set is unloaded.
TEST(StatPosRules, FilesThatDoNotFitAreRefused) {
  // One way to spoil a file: breakIt changes the builder's contents after the pattern and the rule
  // were accepted and before the image is written, so it is the loader that has to notice.
  struct Case {
    const char *name;
    std::function<void(kxtools::RuleFileSpec &)> breakIt;
  };
  // The file under test holds one pattern and one rule, so regex index 9, for example, points past
  // the pattern table. Strings with zero bytes are given an explicit length, since a plain literal
  // would end at the first zero.
  const Case cases[] = {
      {"setting key index", [](kxtools::RuleFileSpec &s) { s.settings.push_back({999, 0}); }},
      {"LISP index", [](kxtools::RuleFileSpec &s) { s.hasLisp = true, s.lisp.push_back(4000); }},
      {"tag index", [](kxtools::RuleFileSpec &s) { s.lists[0].second[0].tag = 77777; }},
      {"regex index", [](kxtools::RuleFileSpec &s) { s.lists[0].second[0].rule.ctx[1][0].regex = 9; }},
      {"definition index", [](kxtools::RuleFileSpec &s) { s.lists[0].second[0].rule.ctx[1][0].def = 5; }},
      {"pattern magic", [](kxtools::RuleFileSpec &s) { s.compiled[0][0] ^= 0xff; }},
      {"pattern size", [](kxtools::RuleFileSpec &s) { s.compiled[0].resize(s.compiled[0].size() - 4); }},
      {"context count",
       [](kxtools::RuleFileSpec &s) {
         s.extraChunks.push_back({"MRTG", std::string("\x01\x00\x00\x00\x00\x00\xff\x7f", 8)});
       }},
      {"string table count",
       [](kxtools::RuleFileSpec &s) { s.extraChunks.push_back({"STRS", std::string("\x00\x00\x00\x00\x09\x00", 6)}); }},
      {"string without terminator",
       [](kxtools::RuleFileSpec &s) {
         std::string t = kxtools::RuleStringTable({std::string("ORT\0", 4), "TOK"});
         s.extraChunks.push_back({"STRS", t});
       }},
      {"string offset",
       [](kxtools::RuleFileSpec &s) {
         std::string t = kxtools::RuleStringTable({std::string("ORT\0", 4)});
         t[t.size() - 4] = 9;
         s.extraChunks.push_back({"STRS", t});
         // Looked up after the walk: the refused table must hold no element.
         s.settings.push_back({0, 0});
       }},
      {"short CFIG", [](kxtools::RuleFileSpec &s) { s.extraChunks.push_back({"CFIG", "ab"}); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kxtools::RuleFileBuilder b;
    std::string error;
    ASSERT_TRUE(b.Regex("nn", "^NN", &error)) << error;
    ASSERT_TRUE(b.Rule("MRTG", "NN | | POS=nn |", &error)) << error;
    c.breakIt(b.Spec());
    kxtest::TestHeap heap;
    {
      LoadedRules r(heap, 3);
      ASSERT_EQ(r.Open(), 0u);
      EXPECT_EQ(r.Load(b.Write()), 0x89e02000u);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

// Patterns whose table starts at an odd address are copied into an aligned
// block before they are checked and run.
TEST(StatPosRules, MisalignedPatternTableIsCopied) {
  kxtools::RuleFileBuilder b;
  std::string error;
  ASSERT_TRUE(b.Regex("nn", "^NN", &error)) << error;
  ASSERT_TRUE(b.Rule("MRTG", "NN | | POS=nn |", &error)) << error;
  std::vector<std::string> compiled;
  for (const auto &c : b.Spec().compiled) compiled.emplace_back(c.begin(), c.end());
  // The writer's own REGX comes first; this one, read later, replaces it.
  b.Spec().extraChunks.push_back({"REGX", kxtools::RuleStringTable(compiled, 8, 1)});
  kxtest::TestHeap heap;
  LoadedRules r(heap, 3);
  ASSERT_EQ(r.OpenAndLoad(b.Write()), 0u);
  // Shows that the copy was really made; retagPOS below then runs the pattern, and ^NN turns NNS
  // into NN.
  EXPECT_NE(r.model.rules.regx.copy, nullptr);
  StatPosWord word{};
  StatPosSentence &s = r.model.sent;
  s.words = &word;
  s.numWords = 1;
  s.curPOS = "NNS";
  TAMR_S32 index = -1;
  EXPECT_EQ(tts_kx_statpos_retagPOS(&r.model, &r.model.rules, &s, 0, &index), 0u);
  EXPECT_STREQ(s.curPOS, "NN");
  // The only word lives on the stack. The sentence is emptied here because ~LoadedRules hands the
  // model to tts_kx_statpos_freeSentenceData, which must not meet a pointer that did not come from
  // the heap.
  s = StatPosSentence{};
}

TEST(StatPosRules, LoadSurvivesEveryAllocationFailure) {
  const std::string image = RuleImage(kBasic);
  for (unsigned n = 1;; ++n) {
    kxtest::TestHeap heap;
    TAMR_ERROR e = 0;
    {
      LoadedRules r(heap, 3);
      ASSERT_EQ(r.Open(), 0u);
      // Armed after Open, so the failures fall in Load alone, and disarmed again before the
      // destructor runs its unload. Each n gets its own heap, and the loop ends at the first n for
      // which Load succeeds.
      heap.FailAt(n);
      e = r.Load(image);
      heap.FailAt(0);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << n;
    if (e == 0) break;
    ASSERT_LT(n, 400u);
  }
}

// ---- Matching ----

// A sentence seen through the matcher's accessors.
struct Subject {
  // A definition that is not in a word's map reads as a missing string, which is different from an
  // empty one: the matcher takes the first as no match and the second as an error.
  std::vector<std::map<TAMR_U16, std::string>> words;  // definition -> string
  std::map<std::pair<TAMR_U16, TAMR_U16>, RuleSpan> spans;
  std::map<std::pair<TAMR_U16, TAMR_U16>, std::string> defLists;
  std::vector<TAMR_U32> comma, last;
  std::string posWindow = "NN VB", posString = "DT NN VB", text = "the dog barks";
  const char *curPOS = nullptr;
};

const Subject &S(const void *p) { return *static_cast<const Subject *>(p); }
// The entries are filled by position, so their order has to follow the members of RuleSentenceOps.
// The lambdas capture nothing and so convert to plain function pointers; the sentence reaches them
// only as the first argument, which S casts back to Subject.
const RuleSentenceOps kOps = {
    [](const void *p) { return (TAMR_U16)S(p).words.size(); },
    [](const void *p, TAMR_U16 w, TAMR_U16 d) -> const char * {
      auto it = S(p).words[w].find(d);
      return it == S(p).words[w].end() ? nullptr : it->second.c_str();
    },
    [](const void *p, TAMR_U16 w, TAMR_U16 d, RuleSpan *span) {
      auto it = S(p).spans.find({w, d});
      if (it == S(p).spans.end()) return false;
      *span = it->second;
      return true;
    },
    [](const void *p, TAMR_U16) { return S(p).posWindow.c_str(); },
    [](const void *p, TAMR_U16 w, TAMR_U16 d) -> const char * {
      auto it = S(p).defLists.find({w, d});
      return it == S(p).defLists.end() ? nullptr : it->second.c_str();
    },
    [](const void *p) { return S(p).posString.c_str(); },
    [](const void *p) { return S(p).text.c_str(); },
    [](const void *p) { return S(p).curPOS; },
    [](const void *p, TAMR_U16 w, uint8_t f) -> TAMR_U32 {
      const auto &v = f == RULE_FLAG_HASCOMMA ? S(p).comma : S(p).last;
      return w < v.size() ? v[w] : 0;
    },
};

// Six words "w0".."w5" with POS "P0".."P5"; phrases [0,1] [2,4] [5].
Subject SixWords() {
  Subject s;
  for (int i = 0; i < 6; ++i)
    s.words.push_back({{STATPOS_DEF_ORT, "w" + std::to_string(i)}, {STATPOS_DEF_POS, "P" + std::to_string(i)}});
  const int phrases[][2] = {{0, 1}, {2, 4}, {5, 5}};
  for (const auto &ph : phrases)
    for (int i = ph[0]; i <= ph[1]; ++i) {
      // The start and end flags are set on the first and the last word of a phrase only, while
      // each word carries the whole range. For [2,4], word 2 has 1 and 0, word 3 has 0 and 0, word
      // 4 has 0 and 1; word 5, alone in its phrase, has 1 and 1. The words of a phrase share a tag
      // made from its first index, here PH2.
      RuleSpan sp{i == ph[0] ? 1u : 0u, i == ph[1] ? 1u : 0u, (TAMR_U16)ph[0], (TAMR_U16)ph[1], "NP"};
      s.spans[{(TAMR_U16)i, STATPOS_DEF_PHR}] = sp;
      s.defLists[{(TAMR_U16)i, STATPOS_DEF_POS}] = "PH" + std::to_string(ph[0]);
    }
  s.spans[{3, STATPOS_DEF_POS}] = RuleSpan{1, 1, 3, 3, "SPANLABEL"};
  // The 2 at word 2 lets the table show that HASCOMMA is met by the value 1, as at word 1, and not
  // by just any value other than 0.
  s.comma = {0, 1, 2, 0, 0, 0};
  s.last = {0, 1, 0, 0, 0, 1};
  return s;
}

// Patterns by name: p<i> matches "^P<i>$" and "PH<i>"; others below.
const char *kMatchRules =
    "regex p0 ^P0$\nregex p1 ^P1$\nregex p2 ^P2$\nregex p3 ^P3$\nregex p4 ^P4$\nregex p5 ^P5$\n"
    "regex ph0 ^PH0$\nregex ph2 ^PH2$\nregex ph5 ^PH5$\n"
    "regex span ^SPANLABEL$\nregex win ^NN VB$\nregex whole ^DT NN\nregex text ^the\nregex w ^w\nregex any .\n";

struct MatchCase {
  const char *name;
  // In the table 1 is a single word, 2 a span, 3 the POS window, 4 a phrase, 5 the whole sentence
  // and 6 the current tag; 9 is no known domain and gives no match.
  TAMR_U32 domain;
  TAMR_U16 word;
  const char *left, *cur, *right;
  TAMR_U32 expect;
  const char *curPOS = nullptr;
  bool pandp = false;
};

TEST(RuleMatching, TableOfSmallRuleSets) {
  // LEFT and RIGHT are read outwards from the word: at word 5, "POS=p4 MOVE2NEXT POS=p3" tests
  // word 4, steps on and tests word 3. A place outside the sentence fails the rule even when the
  // entry is negated, whereas a string missing from a word inside it satisfies a negated entry. In
  // the phrase domain a step covers a whole phrase: from [5], MOVE2NEXT skips [2,4] and tests PH0
  // of [0,1]. Word 3, inside a phrase but not at its start, does not match there.
  const MatchCase cases[] = {
      {"CUR single word", 1, 2, "", "POS=p2", "", 1},
      {"CUR mismatch", 1, 2, "", "POS=p3", "", 0},
      {"LEFT with a window", 1, 5, "POS=p4 MOVE2NEXT POS=p3", "", "", 1},
      {"LEFT window tests the word before", 1, 5, "POS=p4 MOVE2NEXT POS=p4", "", "", 0},
      {"RIGHT with a window", 1, 1, "", "", "POS=p2 MOVE2NEXT POS=p3", 1},
      {"RIGHT past the end", 1, 5, "", "", "!POS=p0", 0},
      {"LEFT of word 0 even negated", 1, 0, "!POS=p1", "", "", 0},
      {"negated missing string", 1, 2, "", "!TOK=any", "", 1},
      {"missing string", 1, 2, "", "TOK=any", "", 0},
      {"HASCOMMA 1", 1, 1, "", "HASCOMMA", "", 1},
      {"HASCOMMA 2 is not set", 1, 2, "", "HASCOMMA", "", 0},
      {"negated HASCOMMA 2", 1, 2, "", "!HASCOMMA", "", 1},
      {"HASCOMMA on word w, not the window", 1, 2, "HASCOMMA", "", "", 0},
      {"statpos ignores ISLASTINPHR", 1, 1, "", "ISLASTINPHR", "", 0},
      {"pandp ISLASTINPHR", 1, 1, "", "ISLASTINPHR", "", 1, nullptr, true},
      {"no contexts", 1, 3, "", "", "", 1},
      {"span label", 2, 3, "", "POS=span", "", 1},
      {"POS window", 3, 3, "", "POS=win", "", 1},
      {"POS window ORT as single word", 3, 3, "", "ORT=w", "", 1},
      {"phrase CUR", 4, 2, "", "POS=ph2", "", 1},
      {"phrase LEFT of second phrase", 4, 2, "POS=ph0", "", "", 1},
      {"phrase LEFT two back", 4, 5, "MOVE2NEXT POS=ph0", "", "", 1},
      {"phrase LEFT past the start", 4, 2, "MOVE2NEXT !POS=ph0", "", "", 0},
      {"phrase RIGHT", 4, 2, "", "", "POS=ph5", 1},
      {"phrase RIGHT of last", 4, 5, "", "", "!POS=ph0", 0},
      {"phrase not started, negated", 4, 3, "", "!POS=ph2", "", 0},
      {"sentence POS string", 5, 0, "", "POS=whole", "", 1},
      {"sentence text", 5, 0, "", "ORT=text", "", 1},
      {"curPOS", 6, 4, "", "POS=p1", "", 1, "P1"},
      {"curPOS ignores windows", 6, 4, "POS=p1", "", "", 1, "P1"},
      {"ORT column", 6, 4, "", "ORT=w", "", 1, "P1"},
      {"no curPOS", 6, 4, "", "POS=any", "", 0},
      {"no curPOS negated", 6, 4, "", "!POS=any", "", 1},
      {"unknown definition negated", 6, 4, "", "!TOK=any", "", 1, "P1"},
      {"unknown domain", 9, 1, "", "POS=any", "", 0},
  };
  kxtest::TestHeap heap;
  for (const MatchCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = kMatchRules;
    src += std::string("rule MRTG X | ") + c.left + " | " + c.cur + " | " + c.right + "\n";
    std::string image = RuleImage(src);
    LoadedRules one(heap, 3);
    ASSERT_EQ(one.OpenAndLoad(image), 0u);
    Subject s = SixWords();
    s.curPOS = c.curPOS;
    RuleMatchSet set{&tts_kx_ruleFileFePos, one.env.Record()->pHeap, one.env.Record()->pLog, 0, STATPOS_DEF_ORT,
                     STATPOS_DEF_POS, STATPOS_DEF_PHR, nullptr, 0, c.pandp, &one.model.rules.strs,
                     &one.model.rules.rest, &one.model.rules.regx, one.model.rules.pcre};
    RuleSentence sent{&kOps, &s};
    RuleDef def{c.domain, c.word, 0, 0};
    // Preset to neither 0 nor 1, so the comparison also proves that the matcher writes its result
    // when nothing matches.
    TAMR_U32 matched = 7;
    EXPECT_EQ(tts_kx_matchSTATPOSRULE_TRule(0, nullptr, &set, &sent, &one.model.rules.mapRules[0].rule, &def, &matched),
              0u);
    EXPECT_EQ(matched, c.expect);
  }
}

// One loaded rule with the six-word sentence, for tests that change the sentence or the matcher
// before the run. sent points at s, and set points at tables in r, so an object must not be
// copied, and set can be filled only after the rules are loaded.
struct OneRule {
  kxtest::TestHeap heap;
  LoadedRules r{heap, 5};
  Subject s = SixWords();
  RuleMatchSet set{};
  RuleSentence sent{&kOps, &s};
  explicit OneRule(const std::string &rule) {
    EXPECT_EQ(r.OpenAndLoad(RuleImage(std::string(kMatchRules) + "rule MRTG X | " + rule + "\n")), 0u);
    set = RuleMatchSet{&tts_kx_ruleFileFePos, r.env.Record()->pHeap, r.env.Record()->pLog, 0, STATPOS_DEF_ORT,
                       STATPOS_DEF_POS, STATPOS_DEF_PHR, nullptr, 0, false, &r.model.rules.strs,
                       &r.model.rules.rest, &r.model.rules.regx, r.model.rules.pcre};
  }
  TAMR_ERROR Run(TAMR_U32 domain, TAMR_U16 word, TAMR_U32 *matched, RuleTraceBuf *trace = nullptr) {
    RuleDef def{domain, word, 0, 0};
    return tts_kx_matchSTATPOSRULE_TRule(1, trace, &set, &sent, &r.model.rules.mapRules[0].rule, &def, matched);
  }
};

TEST(RuleMatching, ErrorsStopTheRule) {
  {
    OneRule o(" | POS=p2 | ");
    // Empty, not missing: without the entry there would simply be no match, while an empty string
    // is refused as a subject. The result is still set to 0, although it held 7.
    o.s.words[2][STATPOS_DEF_POS] = "";
    TAMR_U32 matched = 7;
    EXPECT_EQ(o.Run(1, 2, &matched), 0x89e02007u);  // empty subject
    EXPECT_EQ(matched, 0u);
    EXPECT_TRUE(o.r.env.log.HasText("invalid arg for regex"));
  }
  {
    // The phrase before word 2 does not end where word 2's begins.
    OneRule o("POS=ph0 | | ");
    // Stepping left from the phrase at word 2 leads to word 1, which has to be the last word of
    // its phrase. With the flag cleared the layout contradicts itself, and that is an error, not a
    // mismatch.
    o.s.spans[{1, STATPOS_DEF_PHR}].bEnd = 0;
    TAMR_U32 matched = 7;
    EXPECT_EQ(o.Run(4, 2, &matched), 0x89e02000u);
    EXPECT_TRUE(o.r.env.log.HasText("wordindex=1 does not end previous phrase"));
  }
  {
    // A matcher without frames: the library's out-of-memory answer.
    OneRule o(" | POS=p2 | ");
    ASSERT_EQ(tts_kx_tamrek_pcre_DeInit(o.r.model.rules.pcre), 0u);
    TAMR_U32 matched = 7;
    EXPECT_EQ(o.Run(1, 2, &matched), KX_PCRE_ERR_NO_MEMORY);
    ASSERT_FALSE(o.r.env.log.Publics().empty());
    EXPECT_EQ(o.r.env.log.Publics().back().id, 11002u);
  }
  {
    OneRule o(" | POS=any | ");
    // Neither byte can occur in UTF-8, so the matcher reports the subject as invalid instead of
    // trying the pattern "." on it.
    o.s.words[2][STATPOS_DEF_POS] = "\xff\xfe";
    TAMR_U32 matched = 7;
    EXPECT_EQ(o.Run(1, 2, &matched), KX_PCRE_ERR_INVALID_UTF8);
    ASSERT_FALSE(o.r.env.log.Publics().empty());
    EXPECT_EQ(o.r.env.log.Publics().back().id, 11027u);
    EXPECT_FALSE(o.r.env.log.Publics().back().Value("wzError").empty());
  }
}

TEST(RuleMatching, TraceShowsTheRuleAndEachStep) {
  // At word 5 the rule matches although RIGHT lies past the end of the sentence: HASCOMMA looks at
  // word 5 itself, where the value is 0. TOK is missing there, so its negated entry holds too.
  OneRule o("POS=p4 MOVE2NEXT | !TOK=any | !HASCOMMA");
  o.set.traceLevel = 2;
  RuleTraceBuf trace{};
  TAMR_U32 matched = 0;
  ASSERT_EQ(o.Run(1, 5, &matched, &trace), 0u);
  EXPECT_EQ(matched, 1u);
  // Patterns are shown with their index in order of definition, counted from 0: p4 is 4, and any,
  // the last of fifteen, is 14.
  EXPECT_TRUE(o.r.env.log.HasText("       <[POS 4(^P4$)] DIRECTIVE_MOVE2NEXT  _ ![TOK 14(.)]  _ HASCOMMA >"));
  EXPECT_TRUE(o.r.env.log.HasText("           STR=\"P4\""));
  EXPECT_TRUE(o.r.env.log.HasText("           negate match - return WZ_TRUE"));
  EXPECT_TRUE(o.r.env.log.HasText("ruleDef[domain=_SINGLEWORD(1) wordIdx=5 left_window=0"));
  tts_kx_rulefile_FreeTrace(o.r.env.Record()->pHeap, &trace);
}

// ---- Retagging ----

struct RetagRig {
  kxtest::TestHeap heap;
  LoadedRules r{heap, 5};
  // Puts a single word into the sentence by hand. The array and its string come from the record's
  // heap because ~LoadedRules releases the sentence, and wordCapacity has to equal the number of
  // words allocated. Call it after OpenAndLoad, which provides the record.
  void Word(const char *ort, TAMR_U32 oov) {
    StatPosSentence &s = r.model.sent;
    s.words = static_cast<StatPosWord *>(tts_kx_heap_Calloc(r.env.Record()->pHeap, 50, sizeof(StatPosWord)));
    s.wordCapacity = 50;
    s.numWords = 1;
    s.words[0].columns[0] = static_cast<char *>(tts_kx_heap_Alloc(r.env.Record()->pHeap, std::strlen(ort) + 1));
    std::strcpy(s.words[0].columns[0], ort);
    s.words[0].bOOV = oov;
  }
  // Runs one tag through retagPOS, which replaces curPOS in place, so the resulting tag is read
  // back from there.
  std::string Retag(const char *pos, TAMR_S32 *index) {
    r.model.sent.curPOS = pos;
    *index = -1;
    EXPECT_EQ(tts_kx_statpos_retagPOS(&r.model, &r.model.rules, &r.model.sent, 0, index), 0u);
    return r.model.sent.curPOS ? r.model.sent.curPOS : "";
  }
};

TEST(StatPosRetag, MappingThenRetaggingByTheOovSwitches) {
  struct Case {
    const char *switches;
    TAMR_U32 oov;
    const char *expect;
  };
  // MRTG first turns NNS into NN. RTAG would then give NNP, as Rome starts with a capital, but it
  // takes effect only if the switch for the word's bOOV value is on: ApplyRetaggingToOOV for 1,
  // ApplyRetaggingToKnownAmbiguous for 0. With the value 2 neither switch applies, so NN stays
  // even with both on.
  const Case cases[] = {
      {"set ApplyRetaggingToOOV 1\n", 1, "NNP"},
      {"set ApplyRetaggingToOOV 0\n", 1, "NN"},
      {"set ApplyRetaggingToKnownAmbiguous 1\n", 0, "NNP"},
      {"set ApplyRetaggingToOOV 1\nset ApplyRetaggingToKnownAmbiguous 1\n", 2, "NN"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.switches);
    RetagRig g;
    ASSERT_EQ(g.r.OpenAndLoad(RuleImage(std::string(c.switches) +
                                        "regex nn ^NN\nregex cap ^[A-Z]\n"
                                        "rule MRTG NN | | POS=nn |\nrule RTAG NNP | | ORT=cap |\n")),
              0u);
    g.Word("Rome", c.oov);
    TAMR_S32 index = -1;
    EXPECT_EQ(g.Retag("NNS", &index), c.expect);
    EXPECT_STREQ(tts_kx_statpos_Str(&g.r.model.rules, (TAMR_U32)index), c.expect);
  }
}

TEST(StatPosRetag, UnmappedTagWithoutListAndReferenceRetag) {
  RetagRig g;
  ASSERT_EQ(g.r.OpenAndLoad(RuleImage("regex nn ^NN\nregex cap ^[A-Z]\n"
                                      "rule MRTG NN | | POS=nn |\nrule RTAG NNP | | ORT=cap |\n")),
            0u);
  g.Word("Rome", 0);
  TAMR_S32 index = -1;
  // No MRTG rule matches VB, so the tag stays as it is and only the log tells of it.
  EXPECT_EQ(g.Retag("VB", &index), "VB");
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(g.r.env.log.HasText("ERROR? NO MS1 RETAGGING OF VB"));
  g.r.model.sent.curPOS = "VB";
  // The reference tag is retagged although neither switch is set, and the result goes to the
  // word's retag field.
  ASSERT_EQ(tts_kx_statpos_retagREFPOS(&g.r.model, &g.r.model.rules, &g.r.model.sent, 0), 0u);
  EXPECT_STREQ(g.r.model.sent.words[0].retag, "NNP");
  EXPECT_TRUE(g.r.env.log.HasText("REFRETAG : FIRED RETAGGING RULE 0 RETAG REF POS VB to NNP on word[0]=Rome"));
}

TEST(StatPosRetag, SameTagTwiceGivesOneRecordWithTwoReferences) {
  RetagRig g;
  ASSERT_EQ(g.r.OpenAndLoad(RuleImage("lisp NN VB\n")), 0u);
  g.Word("dog", 0);
  StatPosSentence &s = g.r.model.sent;
  s.curOrigPOS = "NN1";
  // Tag offset 5 comes from two word records, 11 and 12: the second call finds the tag already
  // there and only adds a reference with its own original tag. The offset -1, which stands for a
  // tag without an index, is accepted and leaves no record.
  ASSERT_EQ(tts_kx_statPOSAddUniqueTagOffset2Word(&g.r.model, &s, 0, 5, 11), 0u);
  s.curOrigPOS = "NN2";
  ASSERT_EQ(tts_kx_statPOSAddUniqueTagOffset2Word(&g.r.model, &s, 0, 5, 12), 0u);
  ASSERT_EQ(tts_kx_statPOSAddUniqueTagOffset2Word(&g.r.model, &s, 0, -1, 13), 0u);
  ASSERT_EQ(s.words[0].numTagRecs, 1);
  ASSERT_EQ(s.words[0].uniqueTagRecs[0].numWordRecs, 2);
  EXPECT_EQ(s.words[0].uniqueTagRecs[0].wordRecs[1].lingdbWordRec, 12);
  EXPECT_STREQ(s.words[0].uniqueTagRecs[0].wordRecs[1].origPOS, "NN2");
  // Growth past the first capacities keeps every record.
  for (TAMR_S32 t = 10; t < 30; ++t) ASSERT_EQ(tts_kx_statPOSAddUniqueTagOffset2Word(&g.r.model, &s, 0, t, 20), 0u);
  // Offset 5 plus the twenty offsets 10 to 29 make 21 records, so the last one, at index 20, holds
  // 29.
  EXPECT_EQ(s.words[0].numTagRecs, 21);
  EXPECT_EQ(s.words[0].uniqueTagRecs[20].tagOffset, 29u);
}

TEST(StatPosRules, CharCheck) {
  kxtest::TestHeap heap;
  LoadedRules r(heap, 3);
  ASSERT_EQ(r.OpenAndLoad(RuleImage("set PUNCT_CHAR ,;\xc2\xbf\n")), 0u);
  // The numbers are a byte offset and a byte length, so the inverted question mark below is looked
  // up as two bytes from offset 1. A key that the file does not set gives 0, and so does an offset
  // past the end of the text.
  EXPECT_EQ(tts_kx_statpos_charCheck(&r.model.rules, "a;b", 1, 1, "PUNCT_CHAR"), 1u);
  EXPECT_EQ(tts_kx_statpos_charCheck(&r.model.rules, "a.b", 1, 1, "PUNCT_CHAR"), 0u);
  EXPECT_EQ(tts_kx_statpos_charCheck(&r.model.rules, "x\xc2\xbf", 1, 2, "PUNCT_CHAR"), 1u);
  EXPECT_EQ(tts_kx_statpos_charCheck(&r.model.rules, "a;b", 1, 1, "TERMPUNCT_CHAR"), 0u);
  EXPECT_EQ(tts_kx_statpos_charCheck(&r.model.rules, "a", 5, 1, "PUNCT_CHAR"), 0u);
}

}  // namespace

namespace {

TEST(RuleFileBuilder, SourceErrorsNameTheirLine) {
  const std::pair<const char *, const char *> cases[] = {
      {"frobnicate x\n", "line 1: unknown directive frobnicate"},
      {"regex a (\n", "line 1: pattern a:"},
      {"regex a ^a\nrule MRTG NN | | POS=b |\n", "line 2: entry POS=b names an unknown definition or pattern"},
      {"rule MRTG NN | |\n", "line 1: rule needs TAG | LEFT | CUR | RIGHT"},
      {"rule MRTGX NN | | |\n", "line 1: rule needs a list chunk id of four characters"},
      {"set K bad\\q\n", "line 1: unknown escape \\q"},
  };
  for (const auto &c : cases) {
    std::string image, error;
    EXPECT_FALSE(kxtools::CompileRuleFileSource(c.first, &image, &error)) << c.first;
    // Searching backwards from position 0 tests for a prefix, so what follows it, such as the
    // reason a pattern was refused, is left open.
    EXPECT_EQ(error.rfind(c.second, 0), 0u) << error;
  }
}

}  // namespace
