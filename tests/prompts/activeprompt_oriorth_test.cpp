// Prompt matching on the input orthography and putting the prompt text back
// as a protected token.
#include <gtest/gtest.h>

#include "activeprompt_env.h"

namespace {

using aptest::LdToken;
using aptest::Sentence;
using aptest::Tok;
using kxtools::ApdbPrompt;
using kxtools::ApdbSpec;

ApdbPrompt Prompt(const std::string &user, const std::string &system, uint8_t ec = 0) {
  ApdbPrompt p;
  p.name = "P";
  p.user = user;
  p.system = system;
  p.phonetic = "";
  p.endCond = ec;
  p.units = {7};
  p.words = {{"p", 0, 1, 0xFFFF, {}}};
  return p;
}

ApdbSpec Spec(const ApdbPrompt &p, std::vector<std::pair<std::string, std::string>> attrs) {
  ApdbSpec s = aptest::BaseSpec();
  s.attributes.emplace_back("AllPunctuation", ".,");
  for (const auto &a : attrs) s.attributes.push_back(a);
  s.groups.push_back({false, {p}});
  return s;
}

TEST(PromptOriOrth, CutsTheMatchAndLeavesAnInsertPromptMarker) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text, markers, chunks;
    TAMR_U32 traces216;
  };
  const Case cases[] = {
      {"ab and its full stop at the end", {{"OriOrth", "1"}}, "x .", "40@2+2:weather::P", "a[0,2)a[2,1)", 0},
      {"a database without OriOrth", {}, "x ab.", "", "a[0,5)", 0},
      {"a type-bound database", {{"OriOrth", "1"}, {"TNType", "date"}}, "x ab.", "", "a[0,5)", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec(Prompt("ab", "a b", 1), c.attrs)), 0u);
    st.Set("x ab.", {kxtest::NumberMarker(MARKER_WORD, 4)});
    ASSERT_EQ(st.ConsultOriOrth(), 0u);
    EXPECT_EQ(st.Text(), c.text);
    std::string markers = st.Markers();
    EXPECT_EQ(markers, c.markers.empty() ? "1@4+0" : c.markers + " 1@2+0");
    EXPECT_EQ(st.Chunks(), c.chunks);
  }
}

TEST(PromptOriOrth, TypedGroupsAreNotMatchedOnTheInputText) {
  Sentence st;
  ApdbSpec s = Spec(Prompt("ab", "ab"), {{"OriOrth", "1"}, {"TNType", "date"}});
  kxtools::ApdbPrompt r;
  r.name = "R";
  r.user = "ab";
  r.system = "ab";
  s.groups.push_back({true, {r}});
  ASSERT_EQ(st.OpenDb(s, "t;uriprefix=http://h/", "apdb/x"), 0u);
  st.Set("ab");
  ASSERT_EQ(st.ConsultOriOrth(), 0u);
  EXPECT_EQ(st.Text(), "ab");
  EXPECT_EQ(st.Traces(KX_AP_TRACE_ORI_INFO, "TNTyped APDB: matching on user normalized text not supported."), 1u);
}

TEST(PromptOriOrth, InsertOrthPutsTheTextBack) {
  struct Case {
    const char *what;
    std::string text;
    TAMR_U32 position;
    std::vector<LdToken> tokens;
    std::string textAfter, markers, tokensAfter;
    TAMR_S16 shift;
  };
  const Case cases[] = {
      {"at the start of a one-letter text", "b", 0, {Tok(TOKEN_ALPHA, 0, 1)}, "ab b", "40@0+2:weather::P",
       "6@0-2{_PR_} 5@0-3{prompt} 3@2-3 0@3-4", 3},
      {"a whitespace token splits", "x  y", 2, {Tok(TOKEN_ALPHA, 0, 1), Tok(TOKEN_WSPACE, 1, 3), Tok(TOKEN_ALPHA, 3, 4)},
       "x ab y", "40@2+2:weather::P", "0@0-1 3@1-2 6@2-4{_PR_} 5@2-4{prompt} 3@4-5 0@5-6", 2},
      {"a leading blank after a word", "x.", 1, {Tok(TOKEN_ALPHA, 0, 1), Tok(TOKEN_PUNCT, 1, 2)}, "x ab.",
       "40@2+2:weather::P", "0@0-1 3@1-2 6@2-4{_PR_} 5@2-5{prompt} 2@4-5", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sentence st;
    ASSERT_EQ(st.OpenDb(Spec(Prompt("ab", "ab"), {{"OriOrth", "1"}})), 0u);
    kxtest::LdMarker m = kxtest::TextMarker(MARKER_INSERT_PROMPT, c.position, "weather::P");
    m.curLen = 0;
    st.Set(c.text, {m}, {}, c.tokens);
    ActivePrompt p = st.Prompt(0, 0);
    TAMR_S16 shift = 0;
    ASSERT_EQ(tts_kx_activeprompt_InsertOrth(&p, c.position, 0, &st.text, &st.markers, &st.count, 1, &st.lingdb,
                                             &shift),
              0u);
    EXPECT_EQ(st.Text(), c.textAfter);
    EXPECT_EQ(st.Markers(), c.markers);
    EXPECT_EQ(st.Tokens(), c.tokensAfter);
    EXPECT_EQ(shift, c.shift);
    EXPECT_EQ((long)st.Text().size() - (long)c.text.size(), shift);
  }
}

TEST(PromptOriOrth, UserRegionResumesAfterThePrompt) {
  Sentence st;
  ASSERT_EQ(st.OpenDb(Spec(Prompt("ab", "ab"), {{"OriOrth", "1"}})), 0u);
  kxtest::LdMarker m = kxtest::TextMarker(MARKER_INSERT_PROMPT, 2, "weather::P");
  LdToken user = Tok(TOKEN_USER_TN, 0, 6, "spell");
  st.Set("x  y z", {m}, {},
         {user, Tok(TOKEN_ALPHA, 0, 1), Tok(TOKEN_WSPACE, 1, 3), Tok(TOKEN_ALPHA, 3, 4), Tok(TOKEN_WSPACE, 4, 5),
          Tok(TOKEN_ALPHA, 5, 6)});
  ActivePrompt p = st.Prompt(0, 0);
  TAMR_S16 shift = 0;
  ASSERT_EQ(tts_kx_activeprompt_InsertOrth(&p, 2, 0, &st.text, &st.markers, &st.count, 1, &st.lingdb, &shift), 0u);
  EXPECT_EQ(st.Text(), "x ab y z");
  EXPECT_EQ(st.Tokens(), "5@0-2{spell} 0@0-1 3@1-2 6@2-4{_PR_} 5@2-4{prompt} 3@4-5 5@5-8{spell} 0@5-6 3@6-7 0@7-8");
}

TEST(PromptOriOrth, EmptySystemTextIsRefused) {
  Sentence st;
  ASSERT_EQ(st.OpenDb(Spec(Prompt("ab", "-"), {{"OriOrth", "1"}})), 0u);
  st.Set("x");
  ActivePrompt p = st.Prompt(0, 0);
  p.pSystemNorm = "";
  TAMR_S16 shift = 0;
  EXPECT_EQ(tts_kx_activeprompt_InsertOrth(&p, 0, 0, &st.text, &st.markers, &st.count, 0, &st.lingdb, &shift),
            0x88e02007u);
  p.pSystemNorm = nullptr;
  EXPECT_EQ(tts_kx_activeprompt_InsertOrth(&p, 0, 0, &st.text, &st.markers, &st.count, 0, &st.lingdb, &shift),
            0x88e02007u);
  EXPECT_EQ(st.Text(), "x");
}

}  // namespace
