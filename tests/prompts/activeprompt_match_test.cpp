// Prompt matching on the normalised text: word starts, trailing punctuation,
// begin and end contexts, PROSODY overrides, phoneme groups, phonetic-input
// placeholders, variable parts, type-bound groups, escapes against recorded
// prompts, the merged order of text and recorded prompts, one insertion per
// call and the traces.
#include <gtest/gtest.h>

#include "activeprompt_env.h"
#include "platform/paramc.h"

namespace {

using aptest::Sentence;
using kxtest::LdMarker;
using kxtest::LdWord;
using kxtools::ApdbPrompt;
using kxtools::ApdbSpec;

ApdbPrompt TextPrompt(const std::string &name, const std::string &system, uint8_t bc = 0, uint8_t bchar = 0,
                      uint8_t ec = 0, uint8_t echar = 0) {
  ApdbPrompt p;
  p.name = name;
  p.user = system;
  p.system = system;
  p.phonetic = "p";
  p.beginCond = bc;
  p.beginChar = bchar;
  p.endCond = ec;
  p.endChar = echar;
  p.units = {7};
  p.words = {{"p", 0, 1, 0xFFFF, {}}};
  return p;
}

ApdbPrompt Recorded(const std::string &name, const std::string &system, uint32_t unit = 4) {
  ApdbPrompt p;
  p.name = name;
  p.user = system;
  p.system = system;
  p.recording = unit;
  return p;
}

ApdbSpec Spec(const std::vector<ApdbPrompt> &text, const std::vector<ApdbPrompt> &recorded = {},
              const std::vector<std::pair<std::string, std::string>> &attrs = {{"AllPunctuation", ".,!?"},
                                                                                 {"PhrasePunctuation", ","}}) {
  ApdbSpec s = aptest::BaseSpec();
  for (const auto &a : attrs) s.attributes.push_back(a);
  if (!text.empty()) s.groups.push_back({false, text});
  if (!recorded.empty()) s.groups.push_back({true, recorded});
  return s;
}

// Text index of the INSERT_PROMPT marker, -1 when there is none.
long PromptAt(const Sentence &st) {
  for (TAMR_U16 i = 1; i < st.count; ++i) {
    if (st.markers[i].type == MARKER_INSERT_PROMPT) return (long)(st.markers[i].curPos - st.markers[0].curPos);
  }
  return -1;
}

// Recorded prompts come from the speech base "apdb/cs/demovox/weather/f22".
void UseSpeechBase(Sentence &st) {
  st.files.Add("apdb/cs/demovox/weather/f22", "x");
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(st.env.Paramc(), "frequencyhz", "22050"), 0u);
}

TEST(PromptMatch, GoldenTable) {
  const std::vector<std::pair<std::string, std::string>> noPunct = {};
  const std::vector<std::pair<std::string, std::string>> std = {{"AllPunctuation", ".,!?"},
                                                                {"PhrasePunctuation", ","}};
  const std::vector<std::pair<std::string, std::string>> noPhrase = {{"AllPunctuation", ".,"}};
  struct Case {
    const char *what;
    std::string text;
    ApdbPrompt prompt;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::vector<LdMarker> markers;
    std::vector<LdWord> words;
    long at;  // text index of the match, -1 for none
  };
  auto word = [](const char *phon, TAMR_U16 from, TAMR_U16 to) {
    LdWord w = kxtest::Word(phon, from);
    w.to = to;
    return w;
  };
  const Case cases[] = {
      {"a word start", "cab ab", TextPrompt("T", "ab"), std, {}, {}, 4},
      {"never inside a word", "cab", TextPrompt("T", "ab"), std, {}, {}, -1},
      {"trailing comma at the end with [S]", "x ab,", TextPrompt("T", "ab", 0, 0, 1), std, {}, {}, 2},
      {"a longer word does not match", "x abc,", TextPrompt("T", "ab", 0, 0, 1), std, {}, {}, -1},
      {"trailing comma not punctuation", "x ab,", TextPrompt("T", "ab", 0, 0, 1), {{"AllPunctuation", "."}}, {}, {},
       -1},
      {"missing sets are empty", "x ab,", TextPrompt("T", "ab"), noPunct, {}, {}, -1},
      {"[p] with the comma", "x, ab", TextPrompt("T", "ab", 5, ','), noPhrase, {}, {}, 3},
      {"[p] with another character", "x, ab", TextPrompt("T", "ab", 5, '.'), noPhrase, {}, {}, -1},
      {"[p] without punctuation sets", "x, ab", TextPrompt("T", "ab", 5, ','), noPunct, {}, {}, -1},
      {"[P] after phrase punctuation", "x, ab", TextPrompt("T", "ab", 2), std, {}, {}, 3},
      {"[P] mid-sentence", "x ab", TextPrompt("T", "ab", 2), std, {}, {}, -1},
      {"[P] by phrase-break", "x ab", TextPrompt("T", "ab", 2), std,
       {kxtest::TextMarker(MARKER_PROSODY, 2, "phrase-break")}, {}, 2},
      {"medial overrides the start", "ab x", TextPrompt("T", "ab", 1), std,
       {kxtest::TextMarker(MARKER_PROSODY, 0, "medial")}, {}, -1},
      {"[S] at the start", "ab x", TextPrompt("T", "ab", 1), std, {}, {}, 0},
      {"[S|P] mid-sentence", "ab x", TextPrompt("T", "ab", 0, 0, 3), std, {}, {}, -1},
      {"[...] mid-sentence", "ab x", TextPrompt("T", "ab", 0, 0, 4), std, {}, {}, 0},
      {"[P|...] after phrase punctuation", "ab, x", TextPrompt("T", "ab", 0, 0, 6), std, {}, {}, 0},
      {"[PG] before: ends with an item", "kat ab", TextPrompt("T", "ab", 7, 3), std, {},
       {word("k{t", 0, 3)}, 4},
      {"[PG] before: no item", "kam ab", TextPrompt("T", "ab", 7, 3), std, {}, {word("k{m", 0, 3)}, -1},
      {"[PG] after: an item after stress marks", "ab kat", TextPrompt("T", "ab", 0, 0, 7, 3), std, {},
       {word("\"k{t", 3, 6)}, 0},
      {"[PG] after: the item not at the start", "ab kat", TextPrompt("T", "ab", 0, 0, 7, 3), std, {},
       {word("{kt", 3, 6)}, -1},
      {"[PG] of a missing group", "kat ab", TextPrompt("T", "ab", 7, 9), std, {}, {word("k{t", 0, 3)}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sentence st;
    ApdbSpec s = Spec({c.prompt}, {}, c.attrs);
    s.phonemeGroups = {{"PG03", "t k"}};
    ASSERT_EQ(st.OpenDb(s), 0u);
    st.Set(c.text, c.markers, c.words);
    ASSERT_EQ(st.Consult(), 0u);
    EXPECT_EQ(PromptAt(st), c.at) << st.Markers();
  }
}

TEST(PromptMatch, PlaceholdersAndPhoneticRanges) {
  {
    SCOPED_TRACE("the SET_PHON range takes its placeholders into the match; they are taken out again");
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec({TextPrompt("T", "ab")})), 0u);
    st.Set("ab \xC2\xA7 \xC2\xA7", {kxtest::TextMarker(MARKER_SET_PHON, 0, "a#b#c")});
    ASSERT_EQ(st.Consult(), 0u);
    EXPECT_EQ(st.Text(), "ab");
    EXPECT_EQ(st.Markers(), "40@0+2:weather::T");
    EXPECT_EQ(st.Chunks(), "i[0,2)");
  }
  {
    SCOPED_TRACE("placeholders after the trailing punctuation extend the match");
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec({TextPrompt("T", "ab x")})), 0u);
    st.Set("ab x, \xC2\xA7 \xC2\xA7", {kxtest::TextMarker(MARKER_SET_PHON, 0, "a#b#c")});
    TAMR_S16 shift = 0;
    ActivePrompt p = st.Prompt(0, 0);
    ASSERT_EQ(tts_kx_activeprompt_Consult(&p, "*", &st.text, &st.markers, &st.count, st.chunks, &st.lingdb, &shift),
              0u);
    EXPECT_EQ(st.Text(), "ab-x,");
    EXPECT_EQ(st.Markers(), "40@0+5:weather::T");
    EXPECT_EQ(shift, -6);
  }
  {
    SCOPED_TRACE("more placeholders than phoneme words: an invalid range");
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec({TextPrompt("T", "ab")})), 0u);
    st.Set("ab \xC2\xA7 \xC2\xA7", {kxtest::TextMarker(MARKER_SET_PHON, 0, "ab")});
    ASSERT_EQ(st.Consult(), 0u);
    EXPECT_EQ(PromptAt(st), -1);
  }
  {
    SCOPED_TRACE("a range from before the match that reaches into it");
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec({TextPrompt("T", "ab")})), 0u);
    st.Set("x \xC2\xA7 ab", {kxtest::TextMarker(MARKER_SET_PHON, 0, "x#y#z")});
    ASSERT_EQ(st.Consult(), 0u);
    EXPECT_EQ(PromptAt(st), -1);
    EXPECT_GE(st.Traces(KX_AP_TRACE_ATTEMPT, "NOMATCH:OVERLAPPINGPHON"), 1u);
  }
}

TEST(PromptMatch, VariablePartAgainstUserTnTranscription) {
  const std::string trigger = "call \xC2\xA7";
  for (const char *phon : {"k@l", "zzz"}) {
    SCOPED_TRACE(phon);
    Sentence st;
    ApdbPrompt p = TextPrompt("V", trigger + "%\xC3\x84k@l");
    ASSERT_EQ(st.OpenDb(Spec({p})), 0u);
    LdWord w = kxtest::Word(phon, 5, WORD_USER_TN);
    w.to = 7;
    st.Set(trigger, {}, {w});
    ASSERT_EQ(st.Consult(), 0u);
    EXPECT_EQ(PromptAt(st), std::string(phon) == "k@l" ? 0 : -1);
  }
}

TEST(PromptMatch, TypeBoundGroupsOnlyInsideACoveringRegion) {
  struct Case {
    const char *what;
    std::vector<LdMarker> markers;
    long at;
  };
  const Case cases[] = {
      {"covering date region", {kxtest::TextMarker(MARKER_SET_TN, 0, "date")}, 2},
      {"the region ends inside the match",
       {kxtest::TextMarker(MARKER_SET_TN, 0, "date"), kxtest::TextMarker(MARKER_SET_TN, 3, "normal")}, -1},
      {"no region of the type", {kxtest::TextMarker(MARKER_SET_TN, 0, "spell")}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec({TextPrompt("T", "ab")}, {}, {{"AllPunctuation", "."}, {"TNType", "date"}})), 0u);
    st.Set("x ab y", c.markers);
    ASSERT_EQ(st.Consult(), 0u);
    EXPECT_EQ(PromptAt(st), c.at);
  }
  Sentence st;
  ASSERT_EQ(st.OpenDb(Spec({TextPrompt("T", "ab")}, {}, {{"TNType", "date"}})), 0u);
  st.Set("x ab y", {kxtest::TextMarker(MARKER_SET_TN, 0, "date"), kxtest::TextMarker(MARKER_SET_TN, 3, "normal")});
  ASSERT_EQ(st.Consult(), 0u);
  EXPECT_EQ(st.Traces(KX_AP_TRACE_DEACTIVATED, "AP DEACTIVATED BECAUSE OF ESC TN"), 1u);
  // A group alone whose types no SET_TN marker carries is skipped (273), a
  // merged pair likewise (276).
  const char *info = "TNTypes do not match: matching on system normalized text not performed";
  st.Set("x ab y", {kxtest::TextMarker(MARKER_SET_TN, 0, "spell")});
  ASSERT_EQ(st.Consult(), 0u);
  EXPECT_EQ(st.Traces(KX_AP_TRACE_DB, info), 1u);
  Sentence pair;
  ApdbSpec s = Spec({TextPrompt("T", "ab")}, {Recorded("R", "ab")}, {{"TNType", "date"}});
  ASSERT_EQ(pair.OpenDb(s, "t;uriprefix=http://h/", "apdb/x"), 0u);
  pair.Set("x ab y");
  ASSERT_EQ(pair.Consult(), 0u);
  EXPECT_EQ(pair.Traces(KX_AP_TRACE_INFO, info), 1u);
  EXPECT_EQ(PromptAt(pair), -1);
}

TEST(PromptMatch, EscapesDeactivateRecordedPromptsOnly) {
  for (bool recorded : {true, false}) {
    SCOPED_TRACE(recorded ? "recorded" : "text");
    Sentence st;
    UseSpeechBase(st);
    ApdbSpec s = recorded ? Spec({}, {Recorded("R", "ab cd")}) : Spec({TextPrompt("T", "ab cd")});
    ASSERT_EQ(st.OpenDb(s, "", "apdb/x"), 0u);
    st.Set("ab cd", {kxtest::NumberMarker(MARKER_SET_VOLUME_100, 3, 50)});
    ASSERT_EQ(st.Consult(), 0u);
    EXPECT_EQ(PromptAt(st), recorded ? -1 : 0);
    EXPECT_EQ(st.Traces(KX_AP_TRACE_DEACTIVATED), recorded ? 1u : 0u);
  }
}

TEST(PromptMatch, MergedOrderOfTextAndRecordedPrompts) {
  struct Case {
    const char *what;
    ApdbPrompt text, recorded;
    const char *winner;
    const char *sentence = "ab";
  };
  const Case cases[] = {
      {"equal: the text prompt first", TextPrompt("T", "ab"), Recorded("R", "ab"), "weather::T"},
      {"the longer text first", TextPrompt("T", "ab"), Recorded("R", "ab cd"), "weather::R", "ab cd"},
      {"the larger begin condition first", TextPrompt("T", "ab"), [] {
         ApdbPrompt r = Recorded("R", "ab");
         r.beginCond = 1;
         return r;
       }(),
       "weather::R"},
      {"the larger end condition first", TextPrompt("T", "ab", 0, 0, 1), Recorded("R", "ab"), "weather::T"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sentence st;
    UseSpeechBase(st);
    ASSERT_EQ(st.OpenDb(Spec({c.text}, {c.recorded}), "", "apdb/x"), 0u);
    st.Set(c.sentence);
    ASSERT_EQ(st.Consult(), 0u);
    ASSERT_GE(PromptAt(st), 0);
    std::string first;
    for (TAMR_U16 i = 1; i < st.count && first.empty(); ++i) {
      if (st.markers[i].type == MARKER_INSERT_PROMPT) first = st.markers[i].arg.str;
    }
    EXPECT_EQ(first, c.winner);
  }
}

TEST(PromptMatch, OneInsertionPerCallAndEveryChunkPerDatabase) {
  Sentence st;
  ASSERT_EQ(st.OpenDb(Spec({TextPrompt("T", "ab")})), 0u);
  st.Set("ab ab", {}, {}, {}, 10);
  ActivePrompt p = st.Prompt(0, 0);
  TAMR_S16 shift = 0;
  ASSERT_EQ(tts_kx_activeprompt_Consult(&p, "*", &st.text, &st.markers, &st.count, st.chunks, &st.lingdb, &shift),
            0u);
  EXPECT_EQ(st.Markers(), "40@10+2:weather::T");
  EXPECT_EQ(st.Chunks(), "i[10,2)a[12,3)");
  // The database goes on with the chunks that insertion added.
  st.Set("ab ab", {}, {}, {}, 10);
  ASSERT_EQ(st.Consult(), 0u);
  EXPECT_EQ(st.Markers(), "40@10+2:weather::T 40@13+2:weather::T");
  EXPECT_EQ(st.Chunks(), "i[10,2)a[12,1)i[13,2)");
  // Traces around the database, the prompt and each attempt.
  EXPECT_EQ(st.Traces(KX_AP_TRACE_DB, "BEG"), 1u);
  EXPECT_EQ(st.Traces(KX_AP_TRACE_DB, "END"), 1u);
  EXPECT_GE(st.Traces(KX_AP_TRACE_PROMPT, "BEG"), 2u);
  EXPECT_GE(st.Traces(KX_AP_TRACE_ATTEMPT, "MATCH"), 2u);
  EXPECT_GE(st.Traces(KX_AP_TRACE_BEGIN_CONTEXT, "[*] matches"), 1u);
  for (TAMR_U32 id : {KX_AP_TRACE_DB_BEFORE, KX_AP_TRACE_DB_AFTER, KX_AP_TRACE_PROMPT_BEFORE,
                      KX_AP_TRACE_PROMPT_AFTER, KX_AP_TRACE_END_CONTEXT}) {
    EXPECT_GE(st.Traces(id), 1u) << id;
  }
}

TEST(PromptMatch, DisabledOrUnfitDatabaseIsNotConsulted) {
  Sentence st;
  ASSERT_EQ(st.OpenDb(Spec({TextPrompt("T", "ab")})), 0u);
  st.db->u32Enabled = 0;
  st.Set("ab");
  ASSERT_EQ(st.Consult(), 0u);
  EXPECT_EQ(PromptAt(st), -1);
  EXPECT_EQ(tts_kx_activeprompt_db_Consult(nullptr, &st.text, &st.markers, &st.count, &st.lingdb, st.chunks),
            0x88e02007u);
}

}  // namespace

namespace {

// A failing linguistic database ends the prompt's search with its code.
TEST(PromptMatch, LingdbFailureEndsTheSearch) {
  for (bool variable : {false, true}) {
    SCOPED_TRACE(variable ? "variable part" : "phoneme group");
    Sentence st;
    ApdbSpec s = Spec({variable ? TextPrompt("V", "call \xC2\xA7%\xC3\x84k@l") : TextPrompt("T", "ab", 7, 3)});
    s.phonemeGroups = {{"PG03", "t"}};
    ASSERT_EQ(st.OpenDb(s), 0u);
    st.Set(variable ? "call \xC2\xA7" : "kat ab");
    ApLingDb broken{st.ld, KX_HSAFE{}};
    ActivePrompt p = st.Prompt(0, 0);
    TAMR_S16 shift = 0;
    EXPECT_EQ(tts_kx_activeprompt_Consult(&p, "*", &st.text, &st.markers, &st.count, st.chunks, &broken, &shift),
              LD_ERR_INVALID_HANDLE);
    EXPECT_EQ(PromptAt(st), -1);
  }
}

}  // namespace
