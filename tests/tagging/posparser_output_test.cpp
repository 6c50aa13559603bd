// The Arabic POS parser's spelling clean-up (configured rules and the
// built-in clean-up), the punctuation runs around a word, and the output
// of a sentence run: spellings written into the text, markers moved, WORD
// markers rebuilt, SET_POSSTR markers and token corrections in
// POS-prediction-only mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "posparser_fixture.h"

namespace {

using kxtest::TestHeap;
using pptest::Mk;
using pptest::MkNum;
using pptest::Parser;

const std::string kParts = "araparsernumparts\t1\nnrpart_tn\t1\n";

std::string Clean(Parser &t, const std::string &in) {
  KxHeap *heap = t.env.Record()->pHeap;
  char *s = static_cast<char *>(tts_kx_heap_Alloc(heap, in.size() + 1));
  memcpy(s, in.c_str(), in.size() + 1);
  EXPECT_EQ(posparser_PostProcess(t.p, &s), 0u);
  std::string out = s;
  tts_kx_heap_Free(heap, s);
  return out;
}

TEST(PosParserPostCorrection, RulesByKind) {
  struct Case {
    const char *rules;  // araparserpostcorrN lines
    int count;
    const char *in, *out;
  };
  const std::vector<Case> cases = {
      {"ya_yA_ENDWORD", 1, "yaya", "yayA"},
      {"ya_yA_ENDWORD", 1, "yab", "yab"},
      {"ya_yA_IFNOTFOLLOWEDBY_o", 1, "yao", "yao"},  // o follows
      {"ya_yA_IFNOTFOLLOWEDBY_o", 1, "ya", "ya"},    // nothing follows
      {"ya_yA_IFNOTFOLLOWEDBY_o", 1, "yab", "yAb"},
      {"ya_yA", 1, "yaya", "yAyA"},
      // A longer replacement: the scan goes on one byte past it.
      {"a_aa", 1, "aba", "aabaa"},
      {"aa_a", 1, "aaaa", "aa"},
      // The first rule that applies at a position wins.
      {"ya_yu\naraparserpostcorr1\tya_yi", 2, "ya", "yu"},
      // A rule whose key is missing has no `from`: passed over, the next applies.
      {"ya_yA\naraparserpostcorr1\tya_yA", 3, "ya", "yA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.rules) + " / " + c.in);
    TestHeap heap;
    Parser t(heap);
    const std::string rules = std::string("araparsernumpostcorrrules\t") + std::to_string(c.count) + "\n" +
                              (c.count == 3 ? "araparserpostcorr2" : "araparserpostcorr0") + "\t" + c.rules + "\n";
    ASSERT_EQ(t.Open(kParts + rules), 0u);
    ASSERT_EQ(t.Start(), 0u);
    EXPECT_EQ(Clean(t, c.in), c.out);
  }
}

TEST(PosParserPostCorrection, BuiltInCleanUpOfArx) {
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"baab", "bab"},  {"biio", "bio"},  {"b^^", "b^"},  {"boo", "bo"},   {"bRRRb", "bRb"},
      {"bFAF", "bAF"},  {"FAFb", "FAFb"}, {"Iab", "Ib"},  {"Iap", "Iap"},  {"baAF", "bAF"},
      {"baAa", "baBa"}, {"bc", "bc"},     {"aaa", "aa"},  {"RRRRR", "RRR"},
  };
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(kParts), 0u);
  ASSERT_EQ(t.Start(), 0u);
  memcpy(t.p->language, "arx", 4);
  for (const auto &c : cases) EXPECT_EQ(Clean(t, c.first), c.second) << c.first;
  memcpy(t.p->language, "ARX", 4);
  EXPECT_EQ(Clean(t, "baab"), "bab");
  memcpy(t.p->language, "frx", 4);
  EXPECT_EQ(Clean(t, "baab"), "baab");
}

TEST(PosParserPunctuation, LeadingAndTrailingRuns) {
  struct Case {
    const char *text, *lead, *trail;
  };
  const std::vector<Case> cases = {
      {".,ab!", ".,", "!"}, {"ab", "", ""}, {"a.b", "", ""}, {"...", "...", "..."}, {"", "", ""}, {"!ab", "!", ""},
  };
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(kParts), 0u);
  ASSERT_EQ(t.Start(), 0u);
  KxHeap *h = t.env.Record()->pHeap;
  for (const Case &c : cases) {
    char *lead = nullptr, *trail = nullptr;
    TAMR_U32 ll = 99, tl = 99;
    ASSERT_EQ(tts_kx_posparser_ExtractPunctuation(t.p, c.text, &lead, &ll, &trail, &tl), 0u);
    EXPECT_STREQ(lead, c.lead) << c.text;
    EXPECT_STREQ(trail, c.trail) << c.text;
    EXPECT_EQ(ll, strlen(c.lead));
    EXPECT_EQ(tl, strlen(c.trail));
    tts_kx_heap_Free(h, lead);
    tts_kx_heap_Free(h, trail);
  }
  // A run that is not wanted.
  char *trail = nullptr;
  TAMR_U32 tl = 0;
  ASSERT_EQ(tts_kx_posparser_ExtractPunctuation(t.p, "(ab)", nullptr, nullptr, &trail, &tl), 0u);
  EXPECT_STREQ(trail, ")");
  tts_kx_heap_Free(h, trail);
}

MarkerT Word(TAMR_U32 pos, TAMR_U32 refPos, TAMR_U32 refLen) {
  MarkerT m = Mk(MARKER_WORD, pos);
  m.refPos = refPos;
  m.refLen = refLen;
  return m;
}

std::string Describe(const std::vector<MarkerT> &ms) {
  std::string out;
  for (const MarkerT &m : ms) {
    if (!out.empty()) out += ' ';
    out += std::to_string(m.type) + "@" + std::to_string(m.curPos);
    if (m.type == MARKER_WORD || m.type == MARKER_SET_POSSTR)
      out += "r" + std::to_string(m.refPos) + "," + std::to_string(m.refLen) + "l" + std::to_string(m.curLen);
  }
  return out;
}

TEST(PosParserOutput, SpellingsWrittenMarkersMovedWordMarkersRebuilt) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(kParts + "araparsernumdicts\t1\naraparserdicname\tng\naraparserngramlevel\t2\n" +
                   "[tn]\nbb\tbubu\n[ng]\ncc\t1|a\nc\xCE\xA6\t1|i\n"),
            0u);
  ASSERT_EQ(t.Start(), 0u);
  // "bb cc dd ee" at 50: WORD markers for three words, "dd" has none; a
  // bookmark inside "cc" and one on "ee".
  ASSERT_EQ(t.Split("bb cc dd ee",
                    {Word(0, 100, 2), Word(3, 103, 2), MkNum(MARKER_INSERT_BOOKMARK, 4, 7), Word(9, 109, 2),
                     MkNum(MARKER_INSERT_BOOKMARK, 9, 8)},
                    50),
            0u);
  ASSERT_EQ(t.nWords, 4u);
  t.words[2].isDiacritized = 1;
  ASSERT_EQ(t.Process(), 0u);
  // bb from the dictionary (+2), cc by n-grams "caci" (+2), dd vowelled, ee unchanged.
  EXPECT_EQ(t.out, "bubu caci dd ee");
  EXPECT_EQ(t.Traces("PROCESSING dict word [0-0] 0,2 \"bubu\""), 1u);
  EXPECT_EQ(t.Traces("PROCESSING ngram word [1] 5,7 \"caci\""), 1u);
  EXPECT_EQ(t.Traces("PROCESSING VOWELLED word [2]"), 1u);
  EXPECT_EQ(t.Traces("PROCESSING word [3] 13,15 \"ee\""), 1u);
  // The sentence as long as its new text; WORD markers only for words with
  // a reference length, behind markers at the same position; the bookmark
  // inside "cc" moved to its start.
  EXPECT_EQ(Describe(t.outMarkers), "2@50 1@50r100,2l0 29@55 1@55r103,2l0 29@63 1@63r109,2l0");
  EXPECT_EQ(t.outMarkers[0].curLen, 15u);
  EXPECT_EQ(t.words[1].start, 5u);
  EXPECT_EQ(t.words[3].end, 15u);
}

TEST(PosParserOutput, PosStringsInPredictionOnlyMode) {
  TestHeap heap;
  Parser t(heap);
  ASSERT_EQ(t.Open(kParts + "arwpospredictiononly\t1\n"), 0u);
  ASSERT_EQ(t.Start(), 0u);
  ASSERT_EQ(t.p->posPredictionOnly, 1u);
  ASSERT_EQ(t.Split("bb cc", {Word(0, 0, 2), Word(3, 3, 2)}), 0u);
  char noun[] = "NOUN";
  t.words[0].pos = noun;  // the second word has no POS: no marker
  ASSERT_EQ(t.Process(), 0u);
  t.words[0].pos = nullptr;
  EXPECT_EQ(Describe(t.outMarkers), "2@0 1@0r0,2l0 58@0r0,2l0 1@3r3,2l0");
  EXPECT_EQ(t.posStrings, std::vector<std::string>{"NOUN"});
}

}  // namespace

namespace {

MarkerT Tok(TAMR_U32 pos, TAMR_U32 len, TAMR_U32 type) {
  MarkerT m = MkNum(MARKER_SET_TOK, pos, type);
  m.refPos = pos;
  m.refLen = pos + len;
  m.curLen = len;
  return m;
}

// User text-normalisation tokens reach the next one (or the end of the
// text) and their records get the new positions; without such a token the
// SET_TOK markers stay, relative, and no record changes.
TEST(PosParserOutput, TokenPositionsInPredictionOnlyMode) {
  struct Case {
    const char *name;
    TAMR_U32 type;
    std::string tokens;   // "from-to" of the records afterwards
    std::string markers;  // SET_TOK markers left
  };
  const std::vector<Case> cases = {
      {"user tokens", 5, "0-8 8-10", ""},
      {"other tokens", 3, "0-5 6-8", "59@0 59@8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    Parser t(heap);
    ASSERT_EQ(t.Open(kParts + "arwpospredictiononly\t1\n[tn]\nbb\tbubu\n"), 0u);
    ASSERT_EQ(t.Start(), 0u);
    t.p->pLingDB = t.env.Ld();
    ASSERT_EQ(t.env.NewSentence("bb cc dd"), 0u);
    kxtest::FeToken a, b;
    a.type = b.type = c.type;
    a.from = 0, a.to = 5, b.from = 6, b.to = 8;
    ASSERT_EQ(t.env.AddTokens({a, b}), 0u);
    ASSERT_EQ(t.Split("bb cc dd", {Tok(0, 5, c.type), Tok(6, 2, c.type)}, 20), 0u);
    KxHeap *h = t.env.Record()->pHeap;
    char *text = static_cast<char *>(tts_kx_heap_Alloc(h, 9));
    memcpy(text, "bb cc dd", 9);
    MarkerT *m = tts_kx_heap_New<MarkerT>(h, t.all.size());
    memcpy(m, t.all.data(), sizeof(MarkerT) * t.all.size());
    TAMR_U32 n = (TAMR_U32)t.all.size();
    ASSERT_EQ(tts_kx_posparser_Process(t.p, t.env.Db(), t.words, t.nWords, 0, 1, &text, &m, &n), 0u);
    EXPECT_STREQ(text, "bubu cc dd");
    std::string tokens, left;
    for (const auto &tok : t.env.Tokens())
      tokens += (tokens.empty() ? "" : " ") + std::to_string(tok.from) + "-" + std::to_string(tok.to);
    for (TAMR_U32 i = 0; i < n; ++i)
      if (m[i].type == MARKER_SET_TOK)
        left += (left.empty() ? "" : " ") + std::string("59@") + std::to_string(m[i].curPos);
    EXPECT_EQ(tokens, c.tokens);
    EXPECT_EQ(left, c.markers);
    tts_kx_heap_Free(h, m);
    tts_kx_heap_Free(h, text);
  }
}

}  // namespace
