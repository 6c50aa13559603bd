// Expansion of resolved matches: the trees' actions and concatenations
// with the record they write (text, word alignment, language map), the
// failures of a tree, and the DEPES step with its language letters and
// marker alignment, over the fake rewrite-grammar service.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/normalisation/tokentn_expand.h"
#include "frontend/normalisation/tokentn_sentence.h"
#include "tokn_fixture.h"

using kxtest::FakeDepes;
using kxtest::FeToken;
using kxtest::TestHeap;
using tntest::Component;
using tntest::SentenceScope;

namespace {

FeToken T(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to) {
  FeToken t;
  t.type = type;
  t.from = from;
  t.to = to;
  return t;
}

// One rule "R" whose expansion tree is `tree` (none when empty).
std::string Source(const std::string &tree) {
  // The pattern is only there to make the rule valid, since these tests store their matches
  // directly instead of running it. List 0 holds R alone, so AddMatch can take element 0 of rule
  // list 0 as the rule under test.
  return "block 2\nrules r\npattern p NOTDEFINED 0 x(?C)\nrule R p\n" + (tree.empty() ? "" : "expand " + tree + "\n") +
         "domains enu 1\ntable r\ndomain normal normal default list 0\nlist r:R\n";
}

// A language-layer module of the fake: layer 0 and 1 as given, and markers
// on these characters of layer 0 when any are given.
FakeDepes::Module Layers(const std::string &text, const std::string &languages, std::vector<int> marks = {}) {
  // The capture is by value because the module runs later, when the arguments of Layers are gone.
  // Markers are set as one byte per byte of the text, nonzero where an output word starts; without
  // any marks the layers alone make a successful run.
  return [=](FakeDepes &f) {
    f.SetLayer(0, text);
    f.SetLayer(1, languages);
    if (marks.empty()) return TAMR_ERROR(0);
    std::vector<uint8_t> m(text.size(), 0);
    for (int i : marks) m[(size_t)i] = 1;
    return f.Table()->pfSetMarker(f.Handle(), m.data(), (TAMR_U32)m.size());
  };
}

// Runs one tree over one sentence. The calls go in the order Open, Sentence, AddMatch: the object
// comes from Open, and a match refers both to the loaded rule and to the sentence's runtime data.
// The scope is declared after the component, so it is destroyed first, while the component still
// exists.
struct Expander {
  TestHeap heap;
  Component c{heap, 5};
  TokenTnObject *o = nullptr;
  std::unique_ptr<SentenceScope> scope;

  TAMR_ERROR Open(const std::string &tree) {
    std::string image, error;
    EXPECT_TRUE(kxtools::CompileToknSource(Source(tree), &image, &error)) << error;
    const TAMR_ERROR e = c.Open(image);
    o = c.Object();
    return e;
  }
  TAMR_ERROR Sentence(const std::string &text, const std::vector<FeToken> &tokens) {
    TAMR_ERROR e = c.env.NewSentence(text);
    if (e == 0) e = c.env.AddTokens(tokens);
    if (e != 0) return e;
    // The scope is entered only once text and tokens are in the database, and its own result
    // becomes the result of this call.
    scope = std::make_unique<SentenceScope>(c);
    // Expansion keeps its output and running length in this context, so it starts empty for the
    // new sentence.
    o->actionContext = TnActionContext{};
    return scope->result;
  }
  // The match of rule R over `key` with these submatches and, for
  // `expandedFor`, the dictionary expansion `expanded`.
  TAMR_ERROR AddMatch(TnKey key, const std::vector<TnKey> &subs, int expandedFor = -1,
                      const std::string &expanded = "") {
    TnDomainSet *set = nullptr;
    EXPECT_EQ(tts_kx_FEData_blockData_newGetDomainDefBlockInfo(o, 0, &set), 0u);
    TnMatchData m{};
    m.rule = &set->ruleLists[0].elements[0];
    m.submatchCount = (uint8_t)subs.size();
    for (size_t i = 0; i < subs.size(); ++i) m.submatches[i] = subs[i];
    if (expandedFor >= 0) {
      // The pool length is read before the text is appended, so it is the offset at which the
      // expansion will start. Appending first would make the entry point behind its own text.
      m.expanded[0] = TnExpandedOrth{(TAMR_U16)expandedFor, o->expandedPool.length};
      m.expandedCount = 1;
      EXPECT_EQ(tts_kx_add2StringV5(o, &o->expandedPool, expanded.c_str()), 0u);
    }
    return tts_kx_FERuntimeData_AddMatch(o, &key, &m);
  }
  // LD_T_MRK of the first TOKEN_INT_TN record: "0 2", or "none".
  std::string Mrk() {
    const iLingDB *ld = c.env.Ld();
    const KX_HSAFE db = c.env.Db();
    TAMR_U16 sentence = 0, id = 0;
    EXPECT_EQ(ld->LD_findChild(db, LD_SENTENCE_REC, 0, &sentence), 0u);
    // A sentence without token records counts as "none", not as a test failure.
    if (ld->LD_findChild(db, LD_TOKEN_REC, sentence, &id) != 0) return "none";
    while (id != 0) {
      TAMR_U32 type = 0;
      TAMR_U16 n = 0, set = 0;
      ld->LD_readField(db, id, LD_T_TYPE, 1, &type, &n);
      if (type == TOKEN_INT_TN) {
        // An unset field also gives "none". That differs from a stored field full of zeros, which
        // reads as "0 0", and the tests rely on the difference.
        if (ld->LD_enquireField(db, id, LD_T_MRK, &set) != 0 || set == 0) return "none";
        TAMR_U16 values[32];
        EXPECT_EQ(ld->LD_readField(db, id, LD_T_MRK, 32, values, &n), 0u);
        std::string out;
        for (TAMR_U16 i = 0; i < n; ++i) out += (i ? " " : "") + std::to_string(values[i]);
        return out;
      }
      if (ld->LD_nextInSent(db, id, &id) != 0) break;
    }
    return "none";
  }
  // The token records as "type@from-to" with the norm and language map of
  // an expansion.
  std::string Tokens() {
    // In the expected strings 6 is an expansion, 1 a digit token, 3 a blank and 0 letters, so
    // untouched "5 pm" reads "1@0-1 3@1-2 0@2-4". The braces hold tag, norm and language map.
    std::string out;
    for (const FeToken &t : c.env.Tokens()) {
      out += (out.empty() ? "" : " ") + std::to_string(t.type) + "@" + std::to_string(t.from) + "-" +
             std::to_string(t.to);
      if (t.type == TOKEN_INT_TN) out += "{" + t.tag + " '" + t.norm + "' '" + t.langMap + "'}";
    }
    return out;
  }
};

// "5 pm" as the tokenizer leaves it.
const std::vector<FeToken> kFivePm = {T(TOKEN_DIGIT, 0, 1), T(TOKEN_WSPACE, 1, 2), T(TOKEN_ALPHA, 2, 4)};
// Spans exclude their end: group 1 is "5" at 0 to 1 and group 2 is "pm" at 2 to 4.
const std::vector<TnKey> kFivePmSubs = {{0, 1}, {2, 4}};

// The alignment holds, for each input word, the offset of its text in the expansion. For "five pm"
// the words "5" and "pm" get 0 and 5. With the order swapped to "pm 5" they would get 3 and 0,
// which is not rising, so both are cleared to 0. Two words against the three of "five p m" give
// zeros as well, and a match over a single word stores no alignment.
TEST(TokenTnExpand, Trees) {
  struct Case {
    const char *name;
    std::string tree;
    TnKey key;
    std::vector<TnKey> subs;
    std::string tokens;  // after the expansion
    std::string mrk;
    // -1 means no dictionary expansion, 0 one for the whole match, and n one for submatch n.
    int expandedFor = -1;
    std::string expanded = "";
    std::vector<TAMR_U32> publics = {};
  } cases[] = {
      {"_STRING_TTS, one word: no alignment stored", "(_STRING_TTS arg=five)", {0, 1}, {}, "6@0-1{R 'five' ''} 3@1-2 0@2-4", "none"},
      {"_MATCH 0: the span", "(_MATCH value=0)", {0, 4}, {}, "6@0-4{R '5 pm' ''}", "0 2"},
      {"_MATCH 0: a tn expansion", "(_MATCH value=0)", {0, 4}, {}, "6@0-4{R 'five p m' ''}", "0 0", 0, "five p m"},
      {"_MATCH n: a tn expansion of the submatch", "(none (_MATCH value=1) (_STRING_TTS arg=\\s) (_MATCH value=2))",
       {0, 4}, kFivePmSubs, "6@0-4{R 'five pm' ''}", "0 5", 1, "five"},
      {"concatenation: the running length", "(none (_MATCH value=1) (_STRING_TTS arg=\\s\\s) (_MATCH value=2))",
       {0, 4}, kFivePmSubs, "6@0-4{R '5  pm' ''}", "0 3"},
      {"nested concatenation", "(none (none (_MATCH value=1) (_STRING_TTS arg=\\s)) (_MATCH value=2))", {0, 4},
       kFivePmSubs, "6@0-4{R '5 pm' ''}", "0 2"},
      {"offsets out of order are cleared", "(none (_MATCH value=2) (_STRING_TTS arg=\\s) (_MATCH value=1))",
       {0, 4}, kFivePmSubs, "6@0-4{R 'pm 5' ''}", "0 0"},
      {"index past the count", "(none (_STRING_TTS arg=x) (_MATCH value=3))", {0, 1}, kFivePmSubs,
       "6@0-1{R 'x' ''} 3@1-2 0@2-4", "none", -1, "", {24008}},
      {"a group that took no part gives nothing", "(none (_STRING_TTS arg=at) (_MATCH value=2))", {0, 1},
       {{0, 1}, {-1, -1}}, "6@0-1{R 'at' ''} 3@1-2 0@2-4", "none"},
      {"two leading blanks lower the offsets by 2",
       "(none (_STRING_TTS arg=\\s\\s) (_MATCH value=1) (_STRING_TTS arg=\\s) (_MATCH value=2))", {0, 4},
       kFivePmSubs, "6@0-4{R '5 pm' ''}", "0 2"},
      {"guessed offsets move onto their words", "(_STRING_TTS arg=five\\s\\sp.m.)", {0, 4}, {},
       "6@0-4{R 'five  p.m.' ''}", "0 6"},
      {"trailing blanks are cut", "(_STRING_TTS arg=five\\s\\s)", {0, 1}, {}, "6@0-1{R 'five' ''} 3@1-2 0@2-4",
       "none"},
  };
  // Each case has its own heap, component and log, so neither expanded text nor logged messages
  // carry over to the next one.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Expander x;
    ASSERT_EQ(x.Open(k.tree), 0u);
    ASSERT_EQ(x.Sentence("5 pm", kFivePm), 0u);
    ASSERT_EQ(x.AddMatch(k.key, k.subs, k.expandedFor, k.expanded), 0u);
    TAMR_U16 created = 0;
    EXPECT_EQ(tts_kx_textnormalizer_DoExpansionActions(x.o, &created), 0u);
    EXPECT_NE(created, 0);
    EXPECT_EQ(x.Tokens(), k.tokens);
    EXPECT_EQ(x.Mrk(), k.mrk);
    std::vector<TAMR_U32> publics;
    for (const auto &p : x.c.env.log.Publics()) publics.push_back(p.id);
    EXPECT_EQ(publics, k.publics);
  }
}

// The tree has only fixed text, so no word offset comes from a submatch and the words can only be
// paired by count. Three against four cannot be paired: the expansion is still written, with one
// zero per input word.
TEST(TokenTnExpand, ThreeWordsIntoFourSetAllOffsetsToZero) {
  Expander x;
  ASSERT_EQ(x.Open("(_STRING_TTS arg=a\\sb\\sc\\sd)"), 0u);
  ASSERT_EQ(x.Sentence("1 2 3", {T(TOKEN_DIGIT, 0, 1), T(TOKEN_WSPACE, 1, 2), T(TOKEN_DIGIT, 2, 3),
                                 T(TOKEN_WSPACE, 3, 4), T(TOKEN_DIGIT, 4, 5)}),
            0u);
  ASSERT_EQ(x.AddMatch({0, 5}, {}), 0u);
  TAMR_U16 created = 0;
  EXPECT_EQ(tts_kx_textnormalizer_DoExpansionActions(x.o, &created), 0u);
  EXPECT_EQ(x.Tokens(), "6@0-5{R 'a b c d' ''}");
  EXPECT_EQ(x.Mrk(), "0 0 0");
  EXPECT_TRUE(x.c.env.log.HasText("mismatch in number of words; in:3 out: 4"));
}

// A tree that yields no text must leave the sentence as it was: an error is returned, nothing is
// created and the original tokens stay.
TEST(TokenTnExpand, FailuresOfATree) {
  struct Case {
    const char *name;
    std::string tree;
    std::vector<TAMR_U32> publics;
  } cases[] = {
      {"no tree", "", {24015}},
      {"empty expansion", "(_MATCH value=2)", {24016}},
      {"index past the count alone", "(_MATCH value=3)", {24008, 24016}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Expander x;
    ASSERT_EQ(x.Open(k.tree), 0u);
    ASSERT_EQ(x.Sentence("5 pm", kFivePm), 0u);
    // Two submatches are stored and the second took no part. Value 2 is therefore valid but empty
    // and logs only 24016, while value 3 lies past the count and logs 24008 first.
    ASSERT_EQ(x.AddMatch({0, 4}, {{0, 1}, {-1, -1}}), 0u);
    TAMR_U16 created = 0;
    EXPECT_EQ(tts_kx_textnormalizer_DoExpansionActions(x.o, &created), KX_TOKENTN_ERR_EXPANSION);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(x.Tokens(), "1@0-1 3@1-2 0@2-4");
    std::vector<TAMR_U32> publics;
    for (const auto &p : x.c.env.log.Publics()) publics.push_back(p.id);
    EXPECT_EQ(publics, k.publics);
  }
}

// A map must be as long as its text. In "L  L N" the letters sit at 0, 3 and 5; the one at 3 is
// blanked and not removed, so the N stays at 5 over the "z". A map that does not fit is dropped
// without losing the expansion.
TEST(TokenTnExpand, LanguageMaps) {
  struct Case {
    const char *name;
    std::string text, languages;
    std::string tokens;
    const char *line;  // logged, or null
  } cases[] = {
      // The second L repeats the current letter: only the first and the N stay.
      {"sanitised", "x  y z", "L  L N", "6@0-1{R 'x  y z' 'L    N'} 3@1-2 0@2-4", "sanitized langMap=\"L    N\""},
      {"only blanks is stored as empty", "x y", "   ", "6@0-1{R 'x y' ''} 3@1-2 0@2-4", "sanitized langMap=\"(empty)\""},
      {"a map longer than its text is dropped", "ab", "L  N", "6@0-1{R 'ab' ''} 3@1-2 0@2-4",
       "mismatch in langmap and expansion string (length is different: 4 vs 2)"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Expander x;
    // The underscore in the tree is not part of the module name: "_langs" runs the module
    // registered as "langs".
    ASSERT_EQ(x.Open("(DEPES module=_langs (_MATCH value=0))"), 0u);
    x.c.env.depes.AddModule("langs", Layers(k.text, k.languages));
    ASSERT_EQ(x.Sentence("5 pm", kFivePm), 0u);
    ASSERT_EQ(x.AddMatch({0, 1}, {}), 0u);
    TAMR_U16 created = 0;
    EXPECT_EQ(tts_kx_textnormalizer_DoExpansionActions(x.o, &created), 0u);
    EXPECT_EQ(x.Tokens(), k.tokens);
    if (k.line != nullptr) {
      EXPECT_TRUE(x.c.env.log.HasText(k.line)) << k.line;
    }
  }
}

TEST(TokenTnExpand, DepesAlignsTheWordsFromItsFirstMatch) {
  // The DEPES node's _MATCH starts at input word 1: the markers give words
  // 1 and 2 their offsets after the "at " before the node.
  Expander x;
  ASSERT_EQ(x.Open("(none (_STRING_TTS arg=at\\s) (DEPES module=_n (_MATCH value=1)))"), 0u);
  x.c.env.depes.AddModule("n", Layers("five-thirty pm", "              ", {0, 12}));
  // Words are separated by blanks and not by tokens, so the three tokens of "5:30" make one word
  // and the sentence has three: "at", "5:30" and "pm".
  ASSERT_EQ(x.Sentence("at 5:30 pm", {T(TOKEN_ALPHA, 0, 2), T(TOKEN_WSPACE, 2, 3), T(TOKEN_DIGIT, 3, 4),
                                      T(TOKEN_PUNCT, 4, 5), T(TOKEN_DIGIT, 5, 7), T(TOKEN_WSPACE, 7, 8),
                                      T(TOKEN_ALPHA, 8, 10)}),
            0u);
  // Submatch 1 is "5:30 pm". It starts at character 3, which is where input word 1 begins.
  ASSERT_EQ(x.AddMatch({0, 10}, {{3, 10}}), 0u);
  TAMR_U16 created = 0;
  EXPECT_EQ(tts_kx_textnormalizer_DoExpansionActions(x.o, &created), 0u);
  EXPECT_EQ(x.Tokens(), "6@0-10{R 'at five-thirty pm' ''}");
  // Word 0 is guessed, words 1 and 2 come from the markers (3 + 0, 3 + 12).
  EXPECT_EQ(x.Mrk(), "0 3 15");
  ASSERT_EQ(x.c.env.depes.Executed().size(), 1u);
  EXPECT_EQ(x.c.env.depes.Executed()[0], "n");
}

// ---- the DEPES step on its own ----

struct Step {
  Expander x;
  StrRes out{}, map{};
  TAMR_U32 produced = 0;

  // Returns void because the ASSERT macros leave the function with a plain return.
  void Open(const std::string &sentence = "a b c d e") {
    ASSERT_EQ(x.Open("(_MATCH value=0)"), 0u);
    ASSERT_EQ(x.Sentence(sentence, {T(TOKEN_ALPHA, 0, (TAMR_U16)sentence.size())}), 0u);
    ASSERT_EQ(tts_kx_initStrRes(x.o, &out), 0u);
    ASSERT_EQ(tts_kx_initStrRes(x.o, &map), 0u);
  }
  // The text comes back through the action context and the language map through the last argument,
  // so both strings must have been initialised by Open.
  TAMR_ERROR Run(const char *input, TAMR_U16 firstWord = 0, TAMR_U32 alignment = 0, TAMR_U16 running = 0) {
    TnActionContext &c = x.o->actionContext;
    c.input = input;
    c.output = &out;
    c.runningLength = running;
    return tts_kx_textnormalizer_DoDepes(x.o, "_m", firstWord, alignment, &produced, &map);
  }
  // The strings are released here because this body runs before the member x, with its component
  // and heap, is destroyed.
  ~Step() {
    if (x.o != nullptr) {
      tts_kx_clearStrRes(x.o, &out);
      tts_kx_clearStrRes(x.o, &map);
    }
  }
};

// The module gives one language letter per character, while the resulting map has one per byte. In
// "ab €" the letter for character 3 stays at byte 3 and two blanks follow for the rest of the
// three-byte sign. A letter ends up on the first byte of a word: in "ab cd" one at 2 or at 4 moves
// to 3.
TEST(TokenTnDepes, LanguageLetters) {
  struct Case {
    const char *name;
    std::string text, languages, map;
    bool problem;
  } cases[] = {
      {"layer 1 widened for a three-byte character", "ab \xE2\x82\xAC", "   L", "   L  ", false},
      {"a letter on the blank after a word moves to the next word", "ab cd", "  L  ", "   L ", false},
      {"a letter inside a word moves to its first byte", "ab cd", "    L", "   L ", false},
      {"a letter inside the first word moves to byte 0", "ab cd", " N   ", "N    ", false},
      {"a second letter of a word is dropped", "ab cd", "   LL", "   L ", true},
      {"other bytes become blanks", "ab", "~X", "  ", false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Step s;
    s.Open();
    s.x.c.env.depes.AddModule("m", Layers(k.text, k.languages));
    EXPECT_EQ(s.Run("in"), 0u);
    EXPECT_EQ(s.produced, 1u);
    EXPECT_EQ(std::string(s.out.text), k.text);
    EXPECT_EQ(std::string(s.map.text), k.map);
    EXPECT_EQ(s.x.c.env.log.HasText("DEPES language layer problem"), k.problem);
  }
}

TEST(TokenTnDepes, WordStartsAndMarkers) {
  Step s;
  s.Open();
  std::vector<uint8_t> seen;
  s.x.c.env.depes.AddModule("m", [&](FakeDepes &f) {
    // The input markers are read before Layers runs, because Layers sets the output markers
    // through the same handle.
    seen = f.Markers();
    return Layers("one two three four", "", {8, 14})(f);
  });
  AlignmentData &a = s.x.o->alignment;
  a.inputCount = 4;
  for (int i = 0; i < 4; ++i) a.outputStarts[i] = KX_TN_NO_OFFSET;
  // The input has eight characters in ten bytes, with words starting at characters 0, 4 and 7. The
  // output markers 8 and 14 go in order to words 2 and 3, counted from firstWord, and with the
  // running length 5 they become 13 and 19.
  ASSERT_EQ(s.Run("ab  c\xE2\x82\xAC d", 2, 1, 5), 0u);
  // One flag per input character.
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 1}));
  // Input words 2 and 3 get the third and fourth output words' offsets
  // plus the running length; the words before stay unknown.
  EXPECT_EQ(std::vector<TAMR_U16>(a.outputStarts, a.outputStarts + 4),
            (std::vector<TAMR_U16>{KX_TN_NO_OFFSET, KX_TN_NO_OFFSET, 13, 19}));
  // Without alignment no offset is touched.
  for (int i = 0; i < 4; ++i) a.outputStarts[i] = KX_TN_NO_OFFSET;
  ASSERT_EQ(s.Run("ab", 2, 0, 5), 0u);
  EXPECT_EQ(a.outputStarts[2], KX_TN_NO_OFFSET);
}

// Input with nothing to convert is a success with empty output, while a module that is unknown or
// fails returns an error.
TEST(TokenTnDepes, NullInputAndFailures) {
  {
    Step s;
    s.Open();
    s.x.c.env.depes.AddModule("m", Layers("x", "L"));
    // The cast lets the list deduce a single element type; a bare nullptr would not match the
    // string literals.
    for (const char *input : {"NULL", "", static_cast<const char *>(nullptr)}) {
      // Cleared in each round so that the 1 below must come from this call.
      s.produced = 0;
      EXPECT_EQ(s.Run(input), 0u);
      EXPECT_EQ(s.produced, 1u);
      EXPECT_EQ(s.out.length, 0);
      EXPECT_EQ(s.map.length, 0);
    }
    EXPECT_TRUE(s.x.c.env.depes.Executed().empty());
  }
  {
    Step s;
    s.Open();
    // No module is registered here, so the step fails. The count is still set to 1, and the
    // message names the module without its underscore.
    EXPECT_NE(s.Run("12"), 0u);
    EXPECT_EQ(s.produced, 1u);
    const auto *p = s.x.c.env.log.FindPublic(24012);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Value("functionName"), "m");
  }
  {
    Step s;
    s.Open();
    s.x.c.env.depes.AddModule("m", Layers("x", "L"));
    s.x.c.env.depes.FailExec(0x80000123u);
    // The module's error code is passed on unchanged, and none of its text reaches the output.
    EXPECT_EQ(s.Run("12"), 0x80000123u);
    EXPECT_EQ(s.out.length, 0);
  }
}

}  // namespace
