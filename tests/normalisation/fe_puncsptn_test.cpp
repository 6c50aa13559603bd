// The punctuation and spacing component: its interface and configuration,
// the two layers it hands the grammar, the region rewritten with the
// normalised forms (tokens, case-gender sections and markers moved to the
// new text), the checks of the grammar's output, the overlap pre-pass,
// region boundaries, snapping, the normalisation of blanks, and fault
// sweeps over open, reopen and Process.
#include "frontend/normalisation/fe_puncsptn.h"

#include "../tagging/tagging_fixture.h"

#include <functional>

#include "tools/igtree_writer.h"

namespace {

using kxtest::FakeDepes;
using kxtest::FeMarker;
using kxtest::FeToken;

const std::string kUp = "\xE2\x96\xB2";    // ▲
const std::string kDown = "\xE2\x96\xBC";  // ▼
constexpr const char *kPlain = "disambiguate_punctuation";
// Lists of '|'-closed items stay whole under the separator 0x12.
const std::string kSeparator = "%separator \\x12\n";

size_t Utf8Length(const std::string &s) {
  size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

// The component's texts in the log, for failure messages.
std::string Dump(const kxtest::FrontEndEnv &env) {
  std::string out;
  for (const auto &t : env.log.Texts()) out += t.text + "\n";
  return out;
}

FeToken T(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to, const std::string &tag = "", const std::string &norm = "") {
  FeToken t;
  t.type = type;
  t.from = from;
  t.to = to;
  t.tag = tag;
  t.norm = norm;
  return t;
}
FeToken Region(TAMR_U16 from, TAMR_U16 to, const std::string &domain = "normal") {
  return T(TOKEN_USER_TN, from, to, domain);
}
FeToken Dct(TAMR_U16 from, TAMR_U16 to, const std::string &norm) { return T(TOKEN_DCT, from, to, "", norm); }
FeToken Tn(TAMR_U16 from, TAMR_U16 to, const std::string &tag, const std::string &norm) {
  return T(TOKEN_INT_TN, from, to, tag, norm);
}

// Markers: the sentence's own (at 0, over the text) and words at positions.
std::vector<MarkerT> Marks(const std::string &text, const std::vector<TAMR_U32> &words) {
  std::vector<MarkerT> m = {FeMarker(MARKER_SENTENCE_BOUNDARY, 0, nullptr, (TAMR_U32)text.size())};
  for (TAMR_U32 p : words) m.push_back(FeMarker(MARKER_WORD, p));
  return m;
}

struct Puncsptn : tagtest::Component {
  explicit Puncsptn(kxtest::TestHeap &heap) : Component(heap, &tts_kx_fe_puncsptn_GetInterface) {}
  // The identity grammar under the plain name.
  void Identity(const std::string &name = kPlain) {
    env.depes.AddModule(name, [](FakeDepes &) -> TAMR_ERROR { return 0; });
  }
  // A grammar that rewrites layer 0 (and layer 1 with `l2`).
  void Grammar(std::function<std::string(const std::string &)> l1,
               std::function<std::string(const std::string &)> l2 = nullptr) {
    env.depes.AddModule(kPlain, [l1, l2](FakeDepes &d) -> TAMR_ERROR {
      d.SetLayer(0, l1(d.Layer(0)));
      if (l2) d.SetLayer(1, l2(d.Layer(1)));
      return 0;
    });
  }
  TAMR_ERROR Go(const std::string &text, const std::vector<FeToken> &tokens, const std::vector<MarkerT> &markers = {}) {
    TAMR_ERROR e = env.NewSentence(text, markers);
    if (e == 0) e = env.AddTokens(tokens);
    if (e != 0) return e;
    TAMR_U32 result = 99;
    e = t->pfProcess(h, env.Db(), &result);
    EXPECT_EQ(result, KX_RESULTS_FULL);
    return e;
  }
  // The layers as handed to the grammar (the last set of each).
  std::string Handed(unsigned layer) const {
    std::string out = "-";
    for (const std::string &s : env.depes.Sets())
      if (s.size() >= 2 && s[0] == (char)('0' + layer) && s[1] == ':') out = s.substr(2);
    return out;
  }
  // Tokens as "type:from-to[:tag]".
  std::string Tokens() const {
    std::string out;
    for (const FeToken &k : env.Tokens())
      out += (out.empty() ? "" : " ") + std::to_string(k.type) + ":" + std::to_string(k.from) + "-" +
             std::to_string(k.to) + (k.type == TOKEN_CASEGENDER ? ":" + k.tag : "");
    return out;
  }
  // Current positions of the markers after the first.
  std::vector<TAMR_U32> Positions() const {
    std::vector<TAMR_U32> out;
    const std::vector<MarkerT> m = env.Markers();
    for (size_t i = 1; i < m.size(); ++i) out.push_back(m[i].curPos);
    return out;
  }
  bool Public(TAMR_U32 id) const { return env.log.FindPublic(id) != nullptr; }
  // Writes LD_T_MRK of the n-th token.
  TAMR_ERROR Mrk(unsigned n, const std::vector<TAMR_U16> &offsets) {
    TAMR_U16 r = 0, w = 0;
    TAMR_ERROR e = env.Ld()->LD_enquireChild(env.Db(), LD_TOKEN_REC, 1, &r);
    for (unsigned i = 0; e == 0 && i < n && r != 0; ++i) e = env.Ld()->LD_nextInSent(env.Db(), r, &r);
    if (e != 0 || r == 0) return e != 0 ? e : 1u;
    return env.Ld()->LD_writeField(env.Db(), r, LD_T_MRK, (TAMR_U16)offsets.size(), offsets.data(), &w);
  }
  TAMR_ERROR Process() {
    TAMR_U32 result = 0;
    return t->pfProcess(h, env.Db(), &result);
  }
};

TEST(PuncsptnInterface, VersionsSlotsAndHandles) {
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_fe_puncsptn_GetInterface(0, &table), 0u);
  const IFePuncsptn *t = static_cast<const IFePuncsptn *>(table);
  EXPECT_EQ(t->pfClassOpen, nullptr);
  EXPECT_EQ(t->pfProcess, &tts_kx_fe_puncsptn_Process);
  EXPECT_EQ(tts_kx_fe_puncsptn_GetInterface(1, &table), 0u);
  EXPECT_EQ(tts_kx_fe_puncsptn_GetInterface(2, &table), 0x89c02001u);
  EXPECT_EQ(table, nullptr);

  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.OpenEnvironment(), 0u);
  EXPECT_EQ(tts_kx_fe_puncsptn_ObjOpen(KX_HSAFE{}, c.env.Handle(), nullptr), 0x89c02007u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  EXPECT_EQ(c.h.u32Check, 62339u);
  int object = 0;
  const KX_HSAFE wrong{&object, 1}, null{nullptr, KX_PUNCSPTN_CHECK};
  TAMR_U32 result = 0;
  for (const KX_HSAFE &h : {wrong, null}) {
    EXPECT_EQ(tts_kx_fe_puncsptn_ObjClose(h), 0x89c02008u);
    EXPECT_EQ(tts_kx_fe_puncsptn_ObjReopen(h), 0x89c02008u);
    EXPECT_EQ(tts_kx_fe_puncsptn_Process(h, c.env.Db(), &result), 0x89c02008u);
    EXPECT_EQ(tts_kx_fe_puncsptn_ProcessStart(h, KX_HSAFE{}), 0x89c02008u);
    EXPECT_EQ(tts_kx_fe_puncsptn_ProcessEnd(h), 0x89c02008u);
  }
  EXPECT_EQ(tts_kx_fe_puncsptn_ProcessStart(c.h, KX_HSAFE{}), 0u);
  EXPECT_EQ(tts_kx_fe_puncsptn_ProcessEnd(c.h), 0u);
}

// ---- Layers ----

TEST(PuncsptnLayers, GoldenTable) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<FeToken> tokens;
    std::string l1, l2, out;
  } cases[] = {
      {"a one-character dictionary token is padded to 2T - 2", "a 5 b", {Region(0, 5), Dct(2, 3, "five")},
       "a 5~~~~~ b", "  XDTYDT  ", "a five b"},
      {"a twelve-character date fills its tag with '~'", "on abcdefghijkl.",
       {Region(0, 16), Tn(3, 15, "_DATE_", "the date")}, "on abcdefghijkl.", "   XDATE~~YDATE ", "on the date."},
      {"two tokens side by side", "5 6", {Region(0, 3), Dct(0, 1, "five"), Dct(2, 3, "six")},
       "5~~~~~ 6~~~~~", "XDTYDT XDTYDT", "five six"},
      {"multi-byte text outside tokens takes one annotation byte per character", "\xC3\xA9 5",
       {Region(0, 4), Dct(3, 4, "five")}, "\xC3\xA9 5~~~~~", "  XDTYDT", "\xC3\xA9 five"},
      {"a region without tokens", "ab cd", {Region(0, 5)}, "ab cd", "     ", "ab cd"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    Puncsptn c(heap);
    ASSERT_EQ(c.Open(), 0u);
    c.Identity();
    ASSERT_EQ(c.Go(k.text, k.tokens), 0u) << Dump(c.env);
    EXPECT_EQ(c.Handed(0), k.l1);
    EXPECT_EQ(c.Handed(1), k.l2);
    EXPECT_EQ(c.env.depes.Markers(), std::vector<uint8_t>(Utf8Length(k.l1), 1));
    EXPECT_EQ(c.env.Text(), k.out);
  }
}

TEST(PuncsptnLayers, DomainsChooseTheModule) {
  struct Case {
    std::string domain;
    bool sms, withFast;  // the sms module exists; the fast path is configured
    std::string text;
    std::vector<std::string> executed;
    std::string l1, out;
  } cases[] = {
      {"normal", false, false, "ab", {kPlain}, "ab", "ab"},
      {"sms", true, false, "ab", {"disambiguate_punctuation_sms"}, "ab", "ab"},
      {"sms", false, false, "ab", {"disambiguate_punctuation_sms", kPlain}, "ab", "ab"},
      // Trailing blanks leave layer 1; O1 and O2 get one blank back.
      {"spell", false, false, "ab  ", {"disambiguate_punctuation_spell", kPlain}, "ab", "ab"},
      {"phon", false, false, "ab 5", {}, "-", "ab five"},
      {"internal-tamrek-system-norm", false, false, "ab 5", {}, "-", "ab five"},
      // The fast path: plain words skip the grammar, a digit does not.
      {"normal", false, true, "Ab cd", {}, "-", "Ab cd"},
      {"normal", false, true, "Ab 5", {kPlain}, "Ab 5~~~~~", "Ab five"},
      {"normal", false, true, "aB", {kPlain}, "aB", "aB"},
      {"spell", false, true, "ab", {"disambiguate_punctuation_spell", kPlain}, "ab", "ab"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.domain + " " + k.text);
    kxtest::TestHeap heap;
    Puncsptn c(heap);
    ASSERT_EQ(c.Open("", k.withFast ? kxtest::FrontEndEnv::Params{{"fecfg", "MPthree"}}
                                    : kxtest::FrontEndEnv::Params{}),
              0u);
    c.Identity();
    if (k.sms) c.Identity("disambiguate_punctuation_sms");
    std::vector<FeToken> tokens = {Region(0, (TAMR_U16)k.text.size(), k.domain)};
    if (k.text.back() == '5') tokens.push_back(Dct((TAMR_U16)k.text.size() - 1, (TAMR_U16)k.text.size(), "five"));
    ASSERT_EQ(c.Go(k.text, tokens), 0u) << Dump(c.env);
    EXPECT_EQ(c.env.depes.Executed(), k.executed);
    EXPECT_EQ(c.Handed(0), k.l1);
    EXPECT_EQ(c.env.Text(), k.out);
  }
}

TEST(PuncsptnLayers, FastPathText) {
  struct Case {
    std::string l1;
    bool fast;
  } cases[] = {{"", false},         {"ab cd", true},     {"Ab Cd", true},  {"ab Cd Ef", true}, {"aB", false},
               {"ab,", false},      {"a\x82 b", true},   {"a\x85\x88\x8A", true}, {"a\x83", false}, {"5", false}};
  for (const Case &k : cases)
    EXPECT_EQ(tts_kx_puncsptn_FastPathText(k.l1.data(), (TAMR_U32)k.l1.size()), k.fast) << k.l1;
}

// ---- Writing back ----

TEST(PuncsptnWriteBack, TokensAndMarkersFollowTheNewText) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.Identity();
  const std::string text = "It costs 25 dollars.";
  ASSERT_EQ(c.Go(text, {Region(0, 20), Tn(9, 11, "_NUM_", "twenty five")}, Marks(text, {3, 9, 12})), 0u)
      << Dump(c.env);
  EXPECT_EQ(c.env.Text(), "It costs twenty five dollars.");
  EXPECT_EQ(c.Tokens(), "5:0-29 6:9-20");
  EXPECT_EQ(c.Positions(), (std::vector<TAMR_U32>{3, 9, 21}));
  EXPECT_EQ(c.env.Markers()[0].curLen, 29u);
}

TEST(PuncsptnWriteBack, CaseGenderSectionsBecomeTokens) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.Identity();
  ASSERT_EQ(c.Go("x 5 y", {Region(0, 5), Tn(2, 3, "_N_", "ab" + kUp + "cd" + kDown + "ef" + kUp + "g" + kDown)}),
            0u)
      << Dump(c.env);
  EXPECT_EQ(c.env.Text(), "x abef y");
  // Sections in order after the token, each two bytes ... four bytes in.
  EXPECT_EQ(c.Tokens(), "5:0-8 6:2-6 7:4-4:cd 7:6-6:g");
}

TEST(PuncsptnWriteBack, MarkersInsideATokenByDomain) {
  struct Case {
    const char *name;
    std::string domain;
    std::vector<TAMR_U16> mrk;
    std::vector<TAMR_U32> positions;
  } cases[] = {
      // "on 12 March x": the words of the date land on the words given by the offsets.
      {"word offsets", "normal", {0, 15}, {3, 18, 24}},
      {"no offsets: the token's start", "normal", {}, {3, 3, 24}},
      // (6 lies on the blank after "the" and snaps to the next word)
      {"no offsets in a prompt: offsets kept", "prompt", {}, {3, 7, 24}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    Puncsptn c(heap);
    ASSERT_EQ(c.Open(), 0u);
    c.Identity();
    c.Identity("disambiguate_punctuation_prompt");
    const std::string text = "on 12 March x";
    ASSERT_EQ(c.env.NewSentence(text, Marks(text, {3, 6, 12})), 0u);
    ASSERT_EQ(c.env.AddTokens({Region(0, 13, k.domain), Tn(3, 11, "_DATE_", "the twelfth of March")}), 0u);
    if (!k.mrk.empty()) {
      ASSERT_EQ(c.Mrk(1, k.mrk), 0u);
    }
    ASSERT_EQ(c.Process(), 0u) << Dump(c.env);
    EXPECT_EQ(c.env.Text(), "on the twelfth of March x");
    EXPECT_EQ(c.Positions(), k.positions);
  }
}

TEST(PuncsptnWriteBack, MarkersMapThroughTheGrammarsCounts) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  // The grammar joins "a b" into "ab" (one output character for two input
  // characters) and doubles the last character.
  c.env.depes.AddModule(kPlain, [](FakeDepes &d) -> TAMR_ERROR {
    EXPECT_EQ(d.Layer(0), "a b cd");
    d.SetLayer(0, "ab cdd");
    d.SetLayer(1, "      ");
    const uint8_t counts[] = {1, 2, 1, 1, 1, 0};
    return d.Table()->pfSetMarker(d.Handle(), counts, sizeof counts);
  });
  const std::string text = "a b cd";
  ASSERT_EQ(c.Go(text, {Region(0, 6)}, Marks(text, {2, 4, 6})), 0u) << Dump(c.env);
  EXPECT_EQ(c.env.Text(), "ab cdd");
  // "b" lands on "b" of "ab", then the word-end nudge puts it after the word.
  EXPECT_EQ(c.Positions(), (std::vector<TAMR_U32>{2, 3, 6}));
}

// The grammar blanks the first characters of a region: the markers on them
// end on the word after the blanks, and the blanks go.
TEST(PuncsptnWriteBack, LeadingBlanksTheGrammarMakes) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.Grammar([](const std::string &l1) { return l1.rfind("xy", 0) == 0 ? "  " + l1.substr(2) : l1; });
  const std::string text = "aa xyab cd";
  ASSERT_EQ(c.Go(text, {Region(0, 3), Region(3, 10)}, Marks(text, {3, 4, 5, 8})), 0u) << Dump(c.env);
  EXPECT_EQ(c.env.Text(), "aa ab cd");
  EXPECT_EQ(c.Positions(), (std::vector<TAMR_U32>{3, 3, 3, 6}));
}

// Text outside every region is not rewritten: a marker there moves only
// with the growth before it.
TEST(PuncsptnWriteBack, MarkersBetweenRegionsKeepTheirPlace) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.Identity();
  const std::string text = "5 ab cd 6 ef";
  ASSERT_EQ(c.Go(text, {Region(0, 2), Dct(0, 1, "five"), Region(8, 12), Dct(8, 9, "six")}, Marks(text, {2, 5, 10})),
            0u)
      << Dump(c.env);
  EXPECT_EQ(c.env.Text(), "five ab cd six ef");
  EXPECT_EQ(c.Positions(), (std::vector<TAMR_U32>{5, 8, 15}));
}

TEST(PuncsptnWriteBack, BadGrammarOutputIsRefused) {
  struct Case {
    const char *name;
    std::function<void(FakeDepes &)> grammar;
    std::string norm;
    TAMR_U32 message;
  } cases[] = {
      {"O1 and O2 differ in length", [](FakeDepes &d) { d.SetLayer(0, d.Layer(0) + "x"); }, "five", 33002},
      {"an X is lost", [](FakeDepes &d) { d.SetLayer(1, "  " + std::string(6, ' ')); }, "five", 33002},
      {"a Y is added", [](FakeDepes &d) { d.SetLayer(1, "Y XDTYDT"); }, "five", 33002},
      {"fewer marker counts than characters",
       [](FakeDepes &d) {
         const uint8_t one = 1;
         d.Table()->pfSetMarker(d.Handle(), &one, 1);
       },
       "five", 33002},
      {"an open case-gender section", [](FakeDepes &) {}, "fi" + kUp + "ve", 33003},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    Puncsptn c(heap);
    ASSERT_EQ(c.Open(), 0u);
    auto g = k.grammar;
    c.env.depes.AddModule(kPlain, [g](FakeDepes &d) -> TAMR_ERROR {
      g(d);
      return 0;
    });
    EXPECT_EQ(c.Go("a 5", {Region(0, 3), Dct(2, 3, k.norm)}), 0x89c02000u);
    EXPECT_TRUE(c.Public(k.message)) << Dump(c.env);
  }
}

TEST(PuncsptnWriteBack, AGrammarFailureEndsProcess) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.env.depes.FailExec(0x89c0300bu);
  EXPECT_EQ(c.Go("a b", {Region(0, 3)}), 0x89c0300bu);
  EXPECT_EQ(c.env.Text(), "a b");
}

// More than 255 blocks of pads: the block count no longer wraps, and the
// pads never pass the end of the layers.
TEST(PuncsptnWriteBack, PadsBeyondTheBlockLimitAreRefused) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.Identity();
  const std::string tag = "_" + std::string(16400, 'Q') + "_";
  EXPECT_EQ(c.Go("5", {Region(0, 1), Tn(0, 1, tag, "five")}), 0x89c02000u);
  EXPECT_TRUE(c.Public(33002));
  // 7,999 pads over 63 blocks fit.
  kxtest::TestHeap heap2;
  Puncsptn d(heap2);
  ASSERT_EQ(d.Open(), 0u);
  d.Identity();
  const std::string fits = "_" + std::string(4000, 'Q') + "_";
  EXPECT_EQ(d.Go("5", {Region(0, 1), Tn(0, 1, fits, "five")}), 0u) << Dump(d.env);
  EXPECT_EQ(d.env.Text(), "five");
}

// ---- The other steps of Process ----

TEST(PuncsptnProcess, OverlapPrePass) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.Identity();
  c.Identity("disambiguate_punctuation_spell");
  // "ab 12 cd ef": a region that starts inside the number is cut to start
  // after it, the open region ends where the number ends, and a region
  // wholly inside the number goes.
  const std::string text = "ab 12 cd ef";
  ASSERT_EQ(c.Go(text, {Region(0, 11), Tn(3, 5, "_N_", "12"), Region(4, 5, "spell"), Region(4, 8, "spell")}), 0u)
      << Dump(c.env);
  EXPECT_EQ(c.Tokens(), "5:0-6 6:3-5 5:6-9");
  EXPECT_EQ(c.env.Text(), text);
}

TEST(PuncsptnProcess, RegionEndsAndTheMarkAfterThem) {
  struct Case {
    const char *name;
    std::string next;  // domain of the region after
    bool nested;       // "clcpppipelinemode" exists
    std::string text, tokens;
  } cases[] = {
      {"the comma moves before the blanks", "normal", false, "aa bb, cc", "5:0-7 5:7-9"},
      {"not in front of a phon region", "phon", false, "aa bb , cc", "5:0-6 5:6-10"},
      {"a nested front end keeps the end before the blanks", "normal", true, "aa bb , cc", "5:0-6 5:6-10"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    Puncsptn c(heap);
    kxtest::FrontEndEnv::Params params;
    if (k.nested) params.push_back({"clcpppipelinemode", ""});
    ASSERT_EQ(c.Open("", params), 0u);
    c.Identity();
    // The first region ends inside "bb"; the second starts at the comma.
    ASSERT_EQ(c.Go("aa bb  , cc", {Region(0, 4), Region(7, 11, k.next)}), 0u) << Dump(c.env);
    EXPECT_EQ(c.env.Text(), k.text);
    EXPECT_EQ(c.Tokens(), k.tokens);
  }
}

TEST(PuncsptnProcess, SpaceNormalisationMovesEveryPosition) {
  struct Case {
    std::string text, out;
    std::vector<FeToken> tokens;
    std::vector<TAMR_U32> marks, positions;
    std::string spans;
  } cases[] = {
      {"a ,, b", "a , b", {Region(0, 6), T(TOKEN_ALPHA, 5, 6)}, {5}, {4}, "5:0-5 0:4-5"},
      {"  a__b  ", "a_b", {Region(0, 8), T(TOKEN_ALPHA, 2, 3), T(TOKEN_ALPHA, 5, 6)}, {2, 5}, {0, 2},
       "5:0-3 0:0-1 0:2-3"},
      {"a _b", "a b", {Region(0, 4), T(TOKEN_ALPHA, 3, 4)}, {3}, {2}, "5:0-3 0:2-3"},
      // A region that holds only blanks goes.
      {"a   b", "a b", {Region(0, 1), Region(2, 3, "spell"), Region(4, 5)}, {4}, {2}, "5:0-2 5:2-3"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    kxtest::TestHeap heap;
    Puncsptn c(heap);
    ASSERT_EQ(c.Open(), 0u);
    c.env.depes.AddModule(kPlain, [](FakeDepes &) -> TAMR_ERROR { return 0; });
    c.env.depes.AddModule("disambiguate_punctuation_spell", [](FakeDepes &) -> TAMR_ERROR { return 0; });
    ASSERT_EQ(c.Go(k.text, k.tokens, Marks(k.text, k.marks)), 0u) << Dump(c.env);
    EXPECT_EQ(c.env.Text(), k.out);
    EXPECT_EQ(c.Positions(), k.positions);
    EXPECT_EQ(c.env.Markers()[0].curLen, k.out.size());
    EXPECT_EQ(c.Tokens(), k.spans);
  }
}

TEST(PuncsptnProcess, SnappingNudgeCounterAndDictionaryTokens) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.Identity();
  c.env.depes.SetValue(0, 40);
  // A marker on a blank snaps to the next word; one on the last character of
  // a word moves to its end; the dictionary token is gone afterwards.
  const std::string text = "ab 5 cd ef";
  ASSERT_EQ(c.Go(text, {Region(0, 10), Dct(3, 4, "five")}, Marks(text, {2, 6})), 0u) << Dump(c.env);
  EXPECT_EQ(c.env.Text(), "ab five cd ef");
  EXPECT_EQ(c.Positions(), (std::vector<TAMR_U32>{3, 10}));
  EXPECT_EQ(c.Tokens(), "5:0-13");
  // The grammar's insertion offset grows by the sentence's growth.
  EXPECT_EQ(c.env.depes.Value(0), 43u);
}

TEST(PuncsptnProcess, ShortOrMissingTextIsLeftAlone) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(), 0u);
  c.Identity();
  ASSERT_EQ(c.Go("", {Dct(0, 0, "x")}), 0u);
  EXPECT_EQ(c.env.Text(), "");
  EXPECT_EQ(c.Tokens(), "4:0-0");
  EXPECT_TRUE(c.env.depes.Executed().empty());
}

TEST(PuncsptnProcess, PositionToWordBoundary) {
  const std::string text = "ab _ c  ";
  struct Case {
    TAMR_U32 in, out;
  } cases[] = {{0, 0}, {2, 5}, {3, 5}, {5, 5}, {6, 8}, {8, 8}, {12, 12}};
  for (const Case &k : cases)
    EXPECT_EQ(tts_kx_puncsptn_PositionToWordBoundary(text.data(), (TAMR_U32)text.size(), k.in), k.out) << k.in;
}

// ---- Configuration ----

std::vector<uint8_t> RangeModel() {
  kxtools::IgtreeWriter w;
  w.Names({"pos", "sentpos", "dist2end", "lwordendchar", "rwordbegchar", "lchar", "rchar", "startpred",
           "collocation"});
  w.Features({5, 6});
  const uint32_t leaf = w.Leaf(2, "RANGE");
  const uint32_t right = w.Node(1, {{std::string("digit"), leaf}}, "HYPH");
  w.Node(0, {{std::string("digit"), right}}, "HYPH");
  return w.Write();
}

TEST(PuncsptnConfig, OpenAndReopen) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  const std::vector<uint8_t> model = RangeModel();
  c.env.files.Add("statpunc_range", model.data(), model.size());
  ASSERT_EQ(c.Open(kSeparator + "esctn\tnormal|spell|sms\nstatpunc\t-|.|range|\nstatpunc\tbad|\n"
                                 "statpuncorthmap\tRANGE|\\sto\\s|\nstatpuncorthmap\tRANGE\n",
                   {{"fecfg", "vadvde"}}),
            0u)
      << Dump(c.env);
  FePuncsptn *o = c.Record<FePuncsptn>();
  EXPECT_STREQ(o->escDomains, "normal|spell|sm|");
  ASSERT_EQ(o->modelCount, 1u);
  EXPECT_STREQ(o->models[0].firstPunc, "-");
  EXPECT_STREQ(o->models[0].secondPunc, ".");
  ASSERT_EQ(o->orthCount, 1u);
  EXPECT_STREQ(o->orthMap[0].cls, "RANGE");
  EXPECT_STREQ(o->orthMap[0].text, " to ");
  EXPECT_EQ(o->fastPath, 1u);
  EXPECT_EQ(o->realignTags, 0u);

  // The model rewrites "3-4" before the regions are read.
  c.Identity();
  ASSERT_EQ(c.Go("pages 3-4", {Region(0, 9)}), 0u) << Dump(c.env);
  EXPECT_EQ(c.env.Text(), "pages 3 to 4");

  // Reopen: a supported dictionary version realigns the tags; "fasttn" is
  // not read again; the models and the map are read again.
  ASSERT_EQ(c.Change(kSeparator + "versioninfo\t6.0.0\nfasttn\t1\nstatpunc\t-|.|range|\nstatpunc\t-|,|range|\n"), 0u)
      << Dump(c.env);
  EXPECT_EQ(o->realignTags, 1u);
  EXPECT_EQ(o->fastPath, 1u);
  EXPECT_EQ(o->modelCount, 2u);
  EXPECT_EQ(o->orthCount, 0u);
  EXPECT_STREQ(o->escDomains, "normal|spell|sm|");

  // "fasttn" present at open: no fast path.
  kxtest::TestHeap heap2;
  Puncsptn d(heap2);
  ASSERT_EQ(d.Open(kSeparator + "fasttn\t0\n", {{"fecfg", "MPTHREE"}}), 0u);
  EXPECT_EQ(d.Record<FePuncsptn>()->fastPath, 0u);
  EXPECT_EQ(d.Record<FePuncsptn>()->escDomains, nullptr);
}

TEST(PuncsptnConfig, AMissingModelEndsTheOpen) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  EXPECT_NE(c.Open(kSeparator + "statpunc\t-|.|none|\n"), 0u);
  EXPECT_EQ(c.h.pHandleData, nullptr);
}

TEST(PuncsptnConfig, RealignedTagsUseTheNewText) {
  kxtest::TestHeap heap;
  Puncsptn c(heap);
  ASSERT_EQ(c.Open(kSeparator + "versioninfo\t6.0.0\nesctn\tnormal|spell|\n"), 0u) << Dump(c.env);
  ASSERT_EQ(c.Record<FePuncsptn>()->realignTags, 1u);
  c.Identity();
  c.Identity("disambiguate_punctuation_spell");
  ASSERT_EQ(c.Go("a 5 bc", {Region(0, 2), Dct(2, 3, "five"), Region(2, 6, "spell")}), 0u) << Dump(c.env);
  EXPECT_EQ(c.env.Text(), "a five bc");
  const std::vector<FeToken> tokens = c.env.Tokens();
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.back().to, 9u) << c.Tokens();
}

// ---- Faults ----

TAMR_ERROR RunAll(kxtest::TestHeap &heap, std::string *out) {
  Puncsptn c(heap);
  const std::vector<uint8_t> model = RangeModel();
  c.env.files.Add("statpunc_range", model.data(), model.size());
  TAMR_ERROR e = c.Open(kSeparator + "esctn\tnormal|spell|\nstatpunc\t-|.|range|\nstatpuncorthmap\tRANGE|\\sto\\s|\n");
  if (e != 0) {
    EXPECT_EQ(c.h.pHandleData, nullptr);
    return e;
  }
  if ((e = c.t->pfObjReopen(c.h)) != 0) return e;
  c.Identity();
  const std::string text = "pages 3-4  on  5 ,, x";
  e = c.Go(text,
           {Region(0, 21), Tn(15, 16, "_N_", "fi" + kUp + "m" + kDown + "ve"), Dct(20, 21, "ex")},
           Marks(text, {6, 14, 20}));
  if (e == 0) {
    *out = c.env.Text() + "|" + c.Tokens();
    for (TAMR_U32 p : c.Positions()) *out += " " + std::to_string(p);
  }
  return e;
}

TEST(PuncsptnFaults, OpenReopenAndProcess) {
  kxtest::TestHeap heap;
  std::string result;
  ASSERT_EQ(RunAll(heap, &result), 0u);
  // (statistical punctuation adds an NLU marker on "3")
  EXPECT_EQ(result, "pages 3 to 4 on five , ex|5:0-25 6:16-20 7:18-18:m 6 6 16 23");
  kxtest::FaultSweep([&](kxtest::TestHeap &h) -> TAMR_ERROR { return RunAll(h, &result); }, 100000, true);
}

}  // namespace
