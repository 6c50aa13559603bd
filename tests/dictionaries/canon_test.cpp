// Canonical forms, punctuation and tokenising of the dictionary service:
// golden tables of word and token conversions per usage and domain, the
// punctuation test, domain token definitions and token records written
// into the linguistic database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dctlkp_fixture.h"

namespace {

using dlktest::Entries;
using dlktest::Service;

// "\xc3\x84" Ä, "\xc3\xa4" ä, "\xc3\x96" Ö, "\xc3\x89" É, "\xc3\xa9" é,
// "\xc2\xab" «, "\xc2\xbb" ».
Entries Maps(const char *usage, bool g2pMap = true) {
  // Each value reads "from|to", and repeated "canonmap" keys add up to one map. The keys ending in
  // "_math" hold the map and usage for the domain "math", which has no entry for Ä.
  Entries e{{"canonmap", "\xc3\x84|ae"},       {"canonmap", "\xc3\x96|oeoe"}, {"canonmap", "\xc3\x9f|ss"},
            {"canonmap_math", "x|times"},     {"canonmapusage_math", "all"}};
  // Without this map the G2P conversions fall back to the main one: under usage "all", "éÄ" gives
  // "eä" with it and "éae" without it.
  if (g2pMap) e.push_back({"canonmapg2pdct", "\xc3\xa9|e"});
  // A null usage leaves the key out altogether, which the table below expects to act like
  // "g2pdct".
  if (usage != nullptr) e.push_back({"canonmapusage", usage});
  return e;
}

enum Op { WORD, G2P_WORD, TOKEN, G2P_TOKEN };

// One row of the conversion table: the configuration to open the service with, the call to make,
// and the text before and after it.
struct ConvCase {
  const char *usage;  // "canonmapusage", null for none (g2pdct)
  Op op;
  const char *in;
  const char *out;
  // Must cover the input and its NUL, since the test copies both in unchecked. "ÖB" is 3 bytes
  // plus NUL, so 4 is the smallest size that row can use.
  TAMR_U32 size;  // 0: 64 bytes
  bool g2pMap;
};

// The conversions work in place: `buf` holds the input on entry and the result on return, and
// `size` is its whole length in bytes, NUL included. G2P_TOKEN goes through the default branch, so
// that every path returns a value.
TAMR_ERROR Convert(Service &s, Op op, const char *domain, char *buf, TAMR_U32 size) {
  switch (op) {
    case WORD: return s.t->ConvertToCanonicalWordUtf(s.h, domain, buf, size);
    case G2P_WORD: return s.t->G2PConvertToCanonicalWordUtf(s.h, domain, buf, size);
    case TOKEN: return s.t->ConvertToCanonicalTokenUtf(s.h, domain, buf, size);
    default: return s.t->G2PConvertToCanonicalTokenUtf(s.h, domain, buf, size);
  }
}

TEST(Canon, ConversionsByUsage) {
  const ConvCase cases[] = {
      // Usage "g2pdct" (also without configuration): strip, lower-case words of two or more characters.
      {nullptr, WORD, "A", "A", 0, true},
      {nullptr, WORD, "AB", "ab", 0, true},
      {nullptr, WORD, "\xc2\xabHaus\xc2\xbb", "haus", 0, true},
      {"g2pdct", WORD, "\xc2\xab" "BERG!", "berg", 0, true},
      {nullptr, WORD, "!?\xc2\xbb", "", 0, true},
      {nullptr, WORD, "", "", 0, true},
      {nullptr, WORD, "a!b!", "a!b", 0, true},
      {nullptr, WORD, "\xc3\x84RGER", "\xc3\xa4rger", 0, true},
      {nullptr, WORD, "\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9", 0, true},
      {nullptr, TOKEN, "\xc2\xab" "AB\xc2\xbb", "\xc2\xab" "ab\xc2\xbb", 0, true},
      {nullptr, TOKEN, "A", "A", 0, true},
      {nullptr, G2P_WORD, "\xc2\xab\xc3\xa9" "Clair\xc2\xbb", "eclair", 0, true},
      {nullptr, G2P_TOKEN, "\xc3\xa9" "A", "ea", 0, true},
      {nullptr, G2P_TOKEN, "\xc3\xa9", "\xc3\xa9", 0, true},
      // Usage "nocaseconv": nothing is lower-cased or mapped.
      {"nocaseconv", WORD, "\xc2\xabHaus\xc2\xbb", "Haus", 0, true},
      {"nocaseconv", TOKEN, "AB", "AB", 0, true},
      {"nocaseconv", G2P_TOKEN, "\xc3\xa9" "A", "\xc3\xa9" "A", 0, true},
      {"nocaseconv", G2P_WORD, "\xc2\xab\xc3\xa9" "clair\xc2\xbb", "\xc3\xa9" "clair", 0, true},
      // Usage "all": the main map on words and tokens.
      {"all", WORD, "\xc3\x84pfel", "aepfel", 0, true},
      {"all", WORD, "\xc2\xab\xc3\x84" "B\xc2\xbb", "aeb", 0, true},
      {"all", WORD, "\xc3\x84", "\xc3\x84", 0, true},
      {"all", WORD, "Stra\xc3\x9f" "E", "strasse", 0, true},
      {"all", WORD, "\xc3\x96" "B", "\xc3\x96" "b", 4, true},   // "oeoeb" does not fit 4 bytes
      {"all", WORD, "\xc3\x96" "B", "oeoeb", 6, true},
      {"all", TOKEN, "\xc2\xab\xc3\x84" "B", "\xc2\xab" "aeb", 0, true},
      {"all", G2P_WORD, "\xc3\xa9\xc3\x84", "e\xc3\xa4", 0, true},     // the g2p map only
      {"all", G2P_WORD, "\xc3\xa9\xc3\x84", "\xc3\xa9" "ae", 0, false},  // no g2p map: the main one
      {"unknown value", WORD, "AB", "ab", 0, true},
  };
  // Usage and maps are configuration, so they have to be in the files before Open. A new service
  // per row also keeps a usage picked up in one row from reaching the next.
  for (const ConvCase &c : cases) {
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    dlktest::AddStandardFiles(files, Maps(c.usage, c.g2pMap));
    Service s(heap, files);
    ASSERT_EQ(s.Open(), 0u);
    const TAMR_U32 size = c.size ? c.size : 64;
    // The filler is not zero, so a result written without its NUL shows up as trailing 0x55 bytes
    // instead of passing by luck.
    std::vector<char> buf(size, '\x55');
    std::memcpy(buf.data(), c.in, std::strlen(c.in) + 1);
    const std::string label = std::string(c.usage ? c.usage : "(none)") + " " + std::to_string(c.op) + " " + c.in;
    // A failed call ends the whole test here, while a wrong text below is only recorded and the
    // remaining rows still run.
    ASSERT_EQ(Convert(s, c.op, "normal", buf.data(), size), 0u) << label;
    EXPECT_STREQ(buf.data(), c.out) << label;
  }
}

TEST(Canon, DomainsSwitchTheMaps) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  dlktest::AddStandardFiles(files, Maps(nullptr));
  Service s(heap, files, 4);
  ASSERT_EQ(s.Open(), 0u);
  // Every call goes to the same service `s`, so the domain and usage left by one call are the
  // starting point of the next. Inputs have to fit 64 bytes with their NUL, as strcpy does not
  // check.
  auto word = [&](const char *domain, const char *in) {
    char buf[64];
    std::strcpy(buf, in);
    EXPECT_EQ(s.t->ConvertToCanonicalWordUtf(s.h, domain, buf, sizeof buf), 0u);
    return std::string(buf);
  };
  EXPECT_EQ(word("normal", "2X"), "2x");
  // The order of these calls matters. Entering "math" sets usage "all", which then stays; without
  // it the later "Äx" in "normal" would only be lower-cased to "äx" and not mapped to "aex".
  EXPECT_EQ(word("math", "2x"), "2times");          // its own map and usage "all"
  EXPECT_EQ(word("math", "\xc3\x84x"), "\xc3\xa4times");  // the main map of "math" has no Ä
  // Back in "normal": its maps, but the usage stays "all" (nothing configures it).
  EXPECT_EQ(word("normal", "2x"), "2x");
  EXPECT_EQ(word("normal", "\xc3\x84x"), "aex");
  EXPECT_EQ(word(nullptr, "\xc3\x84x"), "aex");  // no domain: no switch
  EXPECT_TRUE(s.log.HasText("Entering fe_dctlkp_ConvertToCanonicalWord"));
  EXPECT_TRUE(s.log.HasText("Leaving fe_dctlkp_ConvertToCanonicalWord"));

  // With "canonmapdomain" the maps of "normal" stay in force.
  kxtest::TestHeap heap2;
  kxtest::TestDataStreams files2;
  // Usage is "all" from the start, so mapping is active and "2x" would turn into "2times" if the
  // map of "math" were taken. An unchanged "2x" therefore shows that the domain did not switch the
  // maps.
  Entries fixed = Maps("all");
  fixed.push_back({"canonmapdomain", "off"});
  dlktest::AddStandardFiles(files2, fixed);
  Service f(heap2, files2);
  ASSERT_EQ(f.Open(), 0u);
  // Has room for "2times" (7 bytes with NUL), so a wrongly applied map would be seen and not be
  // dropped for lack of space.
  char buf[16] = "2x";
  ASSERT_EQ(f.t->ConvertToCanonicalWordUtf(f.h, "math", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "2x");
}

TEST(Canon, BuffersAreChecked) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  dlktest::AddStandardFiles(files, Maps("all"));
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  char full[4] = {'a', 'b', 'c', 'd'};  // no NUL within the size
  EXPECT_EQ(s.t->ConvertToCanonicalWordUtf(s.h, "normal", full, sizeof full), 0x89802007u);
  EXPECT_EQ(s.t->ConvertToCanonicalTokenUtf(s.h, "normal", nullptr, 8), 0x89802007u);
  EXPECT_EQ(s.t->G2PConvertToCanonicalWordUtf(s.h, "normal", full, 0), 0x89802007u);
  // One message for each of the three refusals above: no NUL, null buffer, size 0. It is counted
  // before the further failing calls below.
  EXPECT_EQ(s.log.CountPublic(41001), 3u);
  // A refused call leaves the buffer as it was. The explicit length is needed because `full` has
  // no NUL.
  EXPECT_EQ(std::string(full, 4), "abcd");
  char buf[8] = "AB";
  // The data pointer is the valid one and only the second member is wrong, so the handle must be
  // refused on that member alone.
  EXPECT_EQ(s.t->G2PConvertToCanonicalTokenUtf(KX_HSAFE{s.h.pHandleData, 9}, "normal", buf, 8), 0x89802008u);
  // A domain name too long to be a key part is refused.
  const std::string domain(300, 'd');
  // Here the buffer is valid, so the refusal, with the same code as for a bad buffer, comes from
  // the domain name.
  EXPECT_EQ(s.t->ConvertToCanonicalWordUtf(s.h, domain.c_str(), buf, 8), 0x89802007u);
}

TEST(Canon, PunctuationTest) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  dlktest::AddStandardFiles(files);
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  // Only the first character counts, so "«x" is punctuation. It must be complete UTF-8: the lone
  // lead byte C2 and the lone trailing byte BB of "«" both give 0, and so does C2 AC, which merely
  // shares the lead byte.
  struct {
    const char *c;
    TAMR_S32 punct;
  } cases[] = {{"\xc2\xab", 1}, {"\xc2\xab" "x", 1}, {".", 1}, {"a", 0},  {"\xc2\xac", 0},
               {"\xc2", 0},     {"", 0},             {"\xbb", 0}, {"\xc3\x84", 0}};
  for (const auto &c : cases) EXPECT_EQ(s.t->IsPunctUtf(s.h, c.c), c.punct) << c.c;
  EXPECT_EQ(s.t->IsPunctUtf(s.h, nullptr), 0);
  // The function returns the answer itself and no error code, so a bad handle reads as "not
  // punctuation", even for ".".
  EXPECT_EQ(s.t->IsPunctUtf(KX_HSAFE{s.h.pHandleData, 1}, "."), 0);
}

// ---- tokenising ----

struct Token {
  TAMR_U32 type;
  // Byte offsets into the sentence text, with `to` one past the end: "Hello" is 0 to 5 and the
  // comma after it 5 to 6.
  TAMR_U16 from, to;
  bool operator==(const Token &o) const { return type == o.type && from == o.from && to == o.to; }
};
// Lets gtest print tokens in readable form when two lists differ.
std::ostream &operator<<(std::ostream &os, const Token &t) {
  return os << "{" << t.type << "," << t.from << "," << t.to << "}";
}

// Fixture for tokenising. A test calls Open once with its configuration, then Run as often as it
// likes on the one service and database.
struct Tokens : ::testing::Test {
  void Open(const Entries &fecfg) {
    dlktest::AddStandardFiles(files, fecfg);
    // A failed assertion only leaves this function; the test body carries on after it.
    ASSERT_EQ(s.Open(), 0u);
  }
  // Tokenises `text` with SET_LANG markers {position, language} after a
  // first marker at the base position 100.
  std::vector<Token> Run(const std::string &text, const std::vector<std::pair<TAMR_U32, const char *>> &langs = {},
                         TAMR_ERROR expect = 0) {
    // Run is called repeatedly on one database, so the tokens and text of the previous call have
    // to go first.
    EXPECT_EQ(s.db->LD_clear(s.hDb), 0u);
    EXPECT_EQ(s.db->LD_reset(s.hDb), 0u);
    TAMR_U16 n = 0;
    // The length includes the NUL and is 16 bits wide, which limits `text` to 65534 bytes.
    EXPECT_EQ(s.db->LD_writeField(s.hDb, 1, LD_SE_TEXT, (TAMR_U16)(text.size() + 1), text.c_str(), &n), 0u);
    std::vector<MarkerT> markers(1);
    markers[0].type = MARKER_SENTENCE_BOUNDARY;
    markers[0].curPos = 100;
    // Marker positions are relative to the first marker's 100: {2, "code"} becomes 102 and takes
    // effect at byte 2 of the text. The name is passed as a pointer, so it must outlive the
    // Tokenize call.
    for (const auto &l : langs) {
      MarkerT m{};
      m.type = MARKER_SET_LANG;
      m.curPos = 100 + l.first;
      m.arg.str = const_cast<char *>(l.second);
      markers.push_back(m);
    }
    EXPECT_EQ(s.t->Tokenize(s.h, s.hDb, markers.data(), (TAMR_U32)markers.size()), expect);
    std::vector<Token> out;
    TAMR_U16 id = 0;
    EXPECT_EQ(s.db->LD_enquireChild(s.hDb, LD_TOKEN_REC, 1, &id), 0u);
    // Id 0 means no further record. With an empty text the first lookup already gives 0 and the
    // result is an empty list.
    for (; id != 0;) {
      Token t{};
      TAMR_U16 c = 0;
      EXPECT_EQ(s.db->LD_readField(s.hDb, id, LD_T_TYPE, 1, &t.type, &c), 0u);
      EXPECT_EQ(s.db->LD_readField(s.hDb, id, LD_T_FROMPOS, 1, &t.from, &c), 0u);
      EXPECT_EQ(s.db->LD_readField(s.hDb, id, LD_T_TOPOS, 1, &t.to, &c), 0u);
      out.push_back(t);
      EXPECT_EQ(s.db->LD_findNextCommonParent(s.hDb, id, &id), 0u);
    }
    return out;
  }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  Service s{heap, files, 4};
};

constexpr TAMR_U32 A = TOKEN_ALPHA, D = TOKEN_DIGIT, P = TOKEN_PUNCT, W = TOKEN_WSPACE;

TEST_F(Tokens, DefaultClasses) {
  Open({});
  EXPECT_EQ(Run("Hello, world 42!"),
            (std::vector<Token>{{A, 0, 5}, {P, 5, 6}, {W, 6, 7}, {A, 7, 12}, {W, 12, 13}, {D, 13, 15}, {P, 15, 16}}));
  // A multi-byte punctuation character is one token; blanks, tabs and '_' one run.
  EXPECT_EQ(Run("\xc2\xab" "ab \t_\ncd"), (std::vector<Token>{{P, 0, 2}, {A, 2, 4}, {W, 4, 8}, {A, 8, 10}}));
  // Alpha runs end after 128 characters (here two-byte ones).
  std::string longWord;
  // 200 characters of two bytes make 400 bytes. The limit counts characters, so the first token
  // ends at 128 * 2 = 256 and the other 72 characters fill 256 to 400.
  for (int i = 0; i < 200; ++i) longWord += "\xc3\xa4";
  EXPECT_EQ(Run(longWord), (std::vector<Token>{{A, 0, 256}, {A, 256, 400}}));
  EXPECT_EQ(Run(std::string(130, '7')), (std::vector<Token>{{D, 0, 128}, {D, 128, 130}}));
  EXPECT_TRUE(Run("").empty());
  EXPECT_TRUE(s.log.HasText("Entering fe_dctlkp_Tokenize"));
  EXPECT_TRUE(s.log.HasText("Leaving fe_dctlkp_Tokenize"));
}

TEST_F(Tokens, SetLangMarkersChooseTheDomain) {
  // "domdef" lists the domain names, and each set is keyed by domain name and class. "greek" has
  // an alpha set only, so any other character in it belongs to no class.
  Open({{"domdef", "code,,greek"},
        {"code_alpha", "abcdefghijklmnopqrstuvwxyz"},
        {"code_digit", "0123456789"},
        {"code_punc", "-"},
        {"greek_alpha", "\xce\xb1\xce\xb2"}});
  // From position 2 on the domain is "code", where '.' is no class: a
  // one-character alpha token with a warning.
  EXPECT_EQ(Run("x.y.", {{2, "code"}}), (std::vector<Token>{{A, 0, 1}, {P, 1, 2}, {A, 2, 3}, {A, 3, 4}}));
  EXPECT_TRUE(s.log.HasText("Warning - character \".\" marked as alpha by default. Assign to domain definitions."));
  EXPECT_EQ(Run("ab-12", {{0, "code"}}), (std::vector<Token>{{A, 0, 2}, {P, 2, 3}, {D, 3, 5}}));
  // The domain after ",," is the second one; an unknown name means no domain.
  EXPECT_EQ(Run("\xce\xb1\xce\xb2xy", {{0, "greek"}}), (std::vector<Token>{{A, 0, 4}, {A, 4, 5}, {A, 5, 6}}));
  // From byte 4 the unknown "latin" brings back the default classes, so "xy" is one run; in the
  // line above, still under "greek", it splits into two one-character tokens.
  EXPECT_EQ(Run("\xce\xb1\xce\xb2xy", {{0, "greek"}, {4, "latin"}}), (std::vector<Token>{{A, 0, 4}, {A, 4, 6}}));
  // The '.' comes out as punctuation, which proves that "klingon" ended "code"; under "code" it
  // would be an alpha token.
  EXPECT_EQ(Run("a.b", {{0, "code"}, {1, "klingon"}}), (std::vector<Token>{{A, 0, 1}, {P, 1, 2}, {A, 2, 3}}));
  // A marker inside a token takes effect from the next token.
  EXPECT_EQ(Run("ab.", {{1, "code"}}), (std::vector<Token>{{A, 0, 2}, {A, 2, 3}}));
}

TEST_F(Tokens, FailuresAreReturned) {
  Open({});
  KX_HSAFE wrong{s.h.pHandleData, 2};
  EXPECT_EQ(s.t->Tokenize(wrong, s.hDb, nullptr, 0), 0x89802008u);
  // Clears out the database without writing a text, which is the state the next call has to fail
  // on.
  ASSERT_EQ(s.db->LD_clear(s.hDb), 0u);
  ASSERT_EQ(s.db->LD_reset(s.hDb), 0u);
  EXPECT_NE(s.t->Tokenize(s.h, s.hDb, nullptr, 0), 0u);  // no sentence text
  EXPECT_NE(s.t->Tokenize(s.h, KX_HSAFE{}, nullptr, 0), 0u);
}

// One configuration of domain definitions and what Open should make of it.
struct DomdefCase {
  const char *label;
  Entries fecfg;
  TAMR_ERROR rc;
  // Number of the public message expected exactly once; 0 skips the check.
  TAMR_U32 message;
  const char *missing = nullptr;  // the domain named by 41004
};

TEST(CanonDomains, DefinitionsAreCheckedAtOpen) {
  // The length limit is tested on both sides, 255 bytes accepted and 256 refused. A set key with
  // two entries counts as absent, which leaves "a" without any set and gives the same message as a
  // domain that never had one.
  const DomdefCase cases[] = {
      {"good", {{"domdef", "a,b"}, {"a_alpha", "x"}, {"b_punc", "-"}}, 0, 0},
      {"domdef of 256 bytes", {{"domdef", std::string(256, 'a')}}, 0x89802000u, 41003},
      {"domdef of 255 bytes", {{"domdef", std::string(255, 'a')}, {std::string(255, 'a') + "_digit", "1"}}, 0, 0},
      {"set of 256 bytes", {{"domdef", "a"}, {"a_alpha", std::string(256, 'x')}}, 0x89802000u, 41003},
      {"domain without sets", {{"domdef", "a,b"}, {"a_alpha", "x"}}, 0x89802000u, 41004, "b"},
      {"a set with two entries is not taken", {{"domdef", "a"}, {"a_alpha", "x"}, {"a_alpha", "y"}}, 0x89802000u,
       41004, "a"},
      {"only commas", {{"domdef", ",,"}}, 0, 0},
  };
  for (const DomdefCase &c : cases) {
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    dlktest::AddStandardFiles(files, c.fecfg);
    Service s(heap, files);
    // Does not stop on a mismatch, so the messages logged by a failed Open are still checked.
    EXPECT_EQ(s.Open(), c.rc) << c.label;
    if (c.message != 0) {
      EXPECT_EQ(s.log.CountPublic(c.message), 1u) << c.label;
    }
    if (c.missing != nullptr) {
      const kxtest::TestLog::Public *m = s.log.FindPublic(41004);
      // Has to be fatal, since `m` is dereferenced next.
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->Value(c.missing), " missing domain token definitions") << c.label;
    }
  }
}

TEST(CanonFaults, ConversionsAndTokenisingSurviveEveryFailedAllocation) {
  kxtest::TestDataStreams files;
  Entries cfg = Maps("all");
  cfg.insert(cfg.end(), {{"domdef", "code"}, {"code_alpha", "ab"}});
  dlktest::AddStandardFiles(files, cfg);
  // The lambda builds its service and file copy anew on each run, so nothing is carried over from
  // a run that failed. Each step is skipped once `e` is set, and the first error is what the sweep
  // gets back.
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        kxtest::TestDataStreams copy;
        copy.CopyFilesFrom(files);
        Service s(heap, copy);
        TAMR_ERROR e = s.Open();
        char buf[32] = "\xc2\xab\xc3\x84pfel\xc2\xbb";
        if (e == 0) e = s.t->ConvertToCanonicalWordUtf(s.h, "math", buf, sizeof buf);
        // Uses another domain than the call before, so the sweep also covers switching maps
        // between calls.
        if (e == 0) e = s.t->G2PConvertToCanonicalTokenUtf(s.h, "normal", buf, sizeof buf);
        if (e == 0) {
          TAMR_U16 n = 0;
          const char text[] = "ab, 12";
          e = s.db->LD_writeField(s.hDb, 1, LD_SE_TEXT, sizeof text, text, &n);
        }
        if (e == 0) {
          // Zeroed markers put both at position 0, so "code" applies from the first byte. Its only
          // set is "ab", so the rest of "ab, 12" has no class and takes the path that marks
          // characters as alpha by default.
          MarkerT m[2]{};
          m[1].type = MARKER_SET_LANG;
          m[1].arg.str = const_cast<char *>("code");
          e = s.t->Tokenize(s.h, s.hDb, m, 2);
        }
        return e;
      },
      100000, true);
}

}  // namespace
