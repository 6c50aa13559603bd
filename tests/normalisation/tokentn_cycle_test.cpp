// The token normaliser at the database of the sentence cycle: the real
// parsers and fe/fe_initlingdb ahead of fe/tokentn, date, time and number
// rules whose expansions call number modules of the fake rewrite-grammar
// service; the records seen after fe/tokentn, and a fault sweep over its
// Process.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "cycle_env.h"
#include "frontend/rules/depes.h"
#include "test_install.h"
#include "tokn_fixture.h"
#include "frontend/normalisation/tokentn.h"
#include "frontend/normalisation/tokentn_expand.h"
#include "test_heap.h"
#include "tools/tokn_builder.h"

using kxtest::CycleEnv;
using kxtest::FakeDepes;
using kxtest::TestHeap;

namespace {

// DATE accepts a first number below 13 and a second below 32, so 13/03/2024 matches the pattern
// and fails the check. The expansions join module calls with blanks, written as \s. The (?C) that
// ends each pattern is a PCRE callout, reached once the text before it has matched.
const char *kRules =
    "block 2\n"
    "rules enu_rules\n"
    "pattern date DIGIT 3 ([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})(?C)\n"
    "pattern time DIGIT 2 ([0-9]{1,2}) (am|pm)(?C)\n"
    "pattern number DIGIT 1 ([0-9]+)(?C)\n"
    "rule DATE date\n"
    "check (AND (LessThan value=1 arg=13) (LessThan value=2 arg=32))\n"
    "expand (none (DEPES module=_number (_MATCH value=1)) (_STRING_TTS arg=\\s) (DEPES module=_number (_MATCH "
    "value=2)) (_STRING_TTS arg=\\s) (DEPES module=_year (_MATCH value=3)))\n"
    "rule TIME time\n"
    "expand (none (DEPES module=_number (_MATCH value=1)) (_STRING_TTS arg=\\s) (_MATCH value=2))\n"
    "rule NUMBER number\n"
    "expand (DEPES module=_number (_MATCH value=1))\n"
    "domains enu 1\n"
    "table enu_rules\n"
    "domain normal normal default list 0\n"
    "list enu_rules:DATE enu_rules:TIME enu_rules:NUMBER\n";

// Splits off thousands, then hundreds, then tens, and recurs on the remainder: 2024 is Words(2), "
// thousand", then Words(24). A remainder of 0 is skipped, so "zero" appears for 0 alone. The
// number must not be negative, as it indexes the table directly.
std::string Words(int n) {
  static const char *ones[] = {"zero",    "one",     "two",       "three",    "four",    "five",   "six",
                               "seven",   "eight",   "nine",      "ten",      "eleven",  "twelve", "thirteen",
                               "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
  static const char *tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
  if (n < 20) return ones[n];
  if (n < 100) return std::string(tens[n / 10]) + (n % 10 != 0 ? " " + Words(n % 10) : "");
  if (n < 1000) return Words(n / 100) + " hundred" + (n % 100 != 0 ? " " + Words(n % 100) : "");
  return Words(n / 1000) + " thousand" + (n % 1000 != 0 ? " " + Words(n % 1000) : "");
}

// A number module: layer 0's digits as words; the year module marks its
// words as spoken in another language (L on the first byte).
FakeDepes::Module Number(bool year) {
  return [year](FakeDepes &f) {
    // stoi drops leading zeros, so "03" gives "three". The layer must begin with digits, as stoi
    // throws otherwise.
    const std::string words = Words(std::stoi(f.Layer(0)));
    f.SetLayer(0, words);
    // Layer 1 is made as long as the words, one character for each byte. Writing index 0 needs no
    // check because Words returns at least one word.
    std::string languages(words.size(), ' ');
    if (year) languages[0] = 'L';
    f.SetLayer(1, languages);
    return TAMR_ERROR(0);
  };
}

// Records what the database holds when it is called.
std::function<void()> g_probe;
TAMR_ERROR ProbeOpen(KX_HSAFE, KX_HRESOURCE, KX_HSAFE *h) {
  // Its address serves as a non-null handle; the probe keeps no state of its own there and
  // allocates nothing.
  static int object;
  *h = KX_HSAFE{&object, 1};
  return 0;
}
TAMR_ERROR ProbeClose(KX_HSAFE) { return 0; }
TAMR_ERROR ProbeStart(KX_HSAFE, KX_HSAFE) { return 0; }
TAMR_ERROR ProbeProcess(KX_HSAFE, KX_HSAFE, TAMR_U32 *result) {
  // Reads the database through the callback and reports the sentence as fully handled, so the
  // chain goes on to the next component.
  if (g_probe) g_probe();
  *result = KX_RESULTS_FULL;
  return 0;
}
TAMR_ERROR Probe_GetInterface(TAMR_U32, const void **table) {
  static IPipelineModule t = [] {
    // Entries that are not set here stay null. ProbeClose also serves as ProcessEnd, as both take
    // a handle and have nothing to do.
    IPipelineModule m{};
    m.pfObjOpen = ProbeOpen;
    m.pfObjClose = ProbeClose;
    m.pfProcessStart = ProbeStart;
    m.pfProcess = ProbeProcess;
    m.pfProcessEnd = ProbeClose;
    return m;
  }();
  *table = &t;
  return 0;
}

// LD_T_MRK of each TOKEN_INT_TN record, "-" without one.
std::string Alignments(CycleEnv &env) {
  const iLingDB *ld = env.Ld();
  const KX_HSAFE db = env.Db();
  TAMR_U16 sentence = 0, id = 0;
  std::string out;
  // Without a sentence or without a token there is nothing to list, and the result is empty rather
  // than "-".
  if (ld->LD_findChild(db, LD_SENTENCE_REC, 0, &sentence) != 0 ||
      ld->LD_findChild(db, LD_TOKEN_REC, sentence, &id) != 0)
    return out;
  while (id != 0) {
    TAMR_U32 type = 0;
    TAMR_U16 n = 0, set = 0;
    ld->LD_readField(db, id, LD_T_TYPE, 1, &type, &n);
    if (type == TOKEN_INT_TN) {
      std::string one;
      // The field is read only when it is set. A record without it leaves the string empty and is
      // shown as "-", which keeps the list in step with the TOKEN_INT_TN records.
      if (ld->LD_enquireField(db, id, LD_T_MRK, &set) == 0 && set != 0) {
        TAMR_U16 values[16];
        ld->LD_readField(db, id, LD_T_MRK, 16, values, &n);
        for (TAMR_U16 i = 0; i < n; ++i) one += (i ? "," : "") + std::to_string(values[i]);
      }
      out += (out.empty() ? "" : " ") + (one.empty() ? std::string("-") : one);
    }
    if (ld->LD_nextInSent(db, id, &id) != 0) break;
  }
  return out;
}

struct Cycle {
  TestHeap &heap;
  CycleEnv env{heap};
  std::vector<std::string> tokens, alignments;

  explicit Cycle(TestHeap &h) : heap(h) {}
  // Builds the chain in the order of the sentence cycle. The parsers take places 0 to 2, the
  // filler 3, fe/tokentn 4 and the probe 5, so the probe sees the records right after
  // normalisation. The first error stops the remaining steps and is returned.
  TAMR_ERROR Open() {
    // The compiled rules and the modules are registered before the environment opens, so they are
    // in place when the components are added.
    std::string image, error;
    EXPECT_TRUE(kxtools::CompileToknSource(kRules, &image, &error)) << error;
    env.AddParserData();
    env.pp.files.Add("tokentn/enu", image);
    env.depes.AddModule("number", Number(false));
    env.depes.AddModule("year", Number(true));
    TAMR_ERROR e = env.Open();
    if (e == 0) e = env.AddParsers();
    if (e == 0) e = env.AddFiller();
    if (e == 0) e = env.AddComponent(&tts_kx_tokentn_GetInterface);
    if (e == 0) e = env.AddComponent(&Probe_GetInterface);
    if (e == 0) e = env.AddWriter();
    g_probe = [this] {
      const std::string t = env.TokensText();
      // Calls without tokens are left out, so the two lists get one entry for each time the probe
      // saw a tokenised sentence.
      if (t.empty()) return;
      tokens.push_back(t);
      alignments.push_back(Alignments(env));
    };
    return e;
  }
  TAMR_ERROR Run(const std::string &text) {
    TAMR_ERROR e = env.StartChain();
    if (e == 0) e = env.pp.Feed(text);
    if (e == 0) e = env.pp.EndInput();
    if (e == 0) e = env.RunChain(3);
    return e;
  }
  // The global callback holds a pointer to this object and would outlive it, so it is cleared
  // here.
  ~Cycle() { g_probe = nullptr; }
};

TEST(TokenTnCycle, DatesTimesAndNumbersAtTheDatabase) {
  TestHeap heap;
  Cycle c(heap);
  ASSERT_EQ(c.Open(), 0u);
  ASSERT_EQ(c.Run("on 12/03/2024 at 5 pm, 7 or 13/03/2024."), 0u);
  // An assertion, since the lines below read entry 0. In the date's expected lang string the L
  // stands at byte 13, behind "twelve " and "three ", where the words of the year module begin.
  ASSERT_EQ(c.tokens.size(), 1u);
  // One TOKEN_INT_TN per span in place of its basic tokens; a date whose
  // month is 13 fails its check and its first number is read alone, after
  // which the walk goes on at the next token.
  EXPECT_EQ(c.tokens[0],
            "0@0-2 5@0-39{tag='normal'} 3@2-3 "
            "6@3-13{tag='DATE' norm='twelve three two thousand twenty four' "
            "lang='             L                       '} 3@13-14 0@14-16 3@16-17 "
            "6@17-21{tag='TIME' norm='five pm'} 2@21-22 3@22-23 6@23-24{tag='NUMBER' norm='seven'} 3@24-25 "
            "0@25-27 3@27-28 6@28-30{tag='NUMBER' norm='thirteen'} 0@30-31 6@31-33{tag='NUMBER' norm='three'} "
            "0@33-34 6@34-38{tag='NUMBER' norm='two thousand twenty four'} 2@38-39");
  // Two input words only in "5 pm".
  EXPECT_EQ(c.alignments[0], "- 0,5 - - - -");
}

TEST(TokenTnCycle, FaultSweepOverProcess) {
  long runs = 0;
  // Moves the failing allocation one further on each run and ends at the first run in which none
  // failed. The upper bound merely keeps a sweep that never gets there from running on.
  for (long n = 1; n < 4000; ++n) {
    // Outlives the inner block, so the whole cycle is destroyed before the live blocks are
    // counted.
    TestHeap heap;
    bool failed = false;
    {
      Cycle c(heap);
      ASSERT_EQ(c.Open(), 0u);
      ASSERT_EQ(c.env.StartChain(), 0u);
      ASSERT_EQ(c.env.pp.Feed("on 12/03/2024 at 5 pm"), 0u);
      ASSERT_EQ(c.env.pp.EndInput(), 0u);
      // The parsers and the filler, then fe/tokentn with failing allocations.
      TAMR_U32 r = 0;
      // Asks the filler for a sentence. While it needs more input, the parsers are called from the
      // nearest, 2, back to 0 until one has output, and the filler is tried again. The 50 rounds
      // are a limit against an endless loop.
      for (int round = 0; round < 50; ++round) {
        ASSERT_EQ(c.env.Process(3, &r), 0u);
        if (r != KX_RESULTS_NONE_NEED_MORE_INPUT) break;
        for (size_t i = 3; i-- > 0;) {
          ASSERT_EQ(c.env.Process(i, &r), 0u);
          if (r != KX_RESULTS_NONE_NEED_MORE_INPUT) break;
        }
      }
      // Armed for the one call of fe/tokentn at place 4, so the failures of the other components
      // stay out of the sweep.
      heap.FailAt(n);
      const TAMR_ERROR e = c.env.Process(4, &r);
      failed = heap.Failed();
      heap.FailAt(0);
      if (!failed) {
        EXPECT_EQ(e, 0u);
        EXPECT_NE(c.env.TokensText().find("6@17-21{tag='TIME' norm='five pm'}"), std::string::npos);
      } else {
        // A failed allocation has to come back as an error; a sentence left partly normalised
        // under a result of 0 would fail here.
        EXPECT_NE(e, 0u) << "failing allocation " << n;
      }
      ++runs;
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << "failing allocation " << n;
    if (!failed) break;
  }
  // Guards against a sweep that ends at once because Process allocated next to nothing.
  EXPECT_GT(runs, 10);
}

}  // namespace

// ---- the demo data ----

namespace {

// Basic tokens as the tokenizer leaves them (runs of digits, of letters,
// of blanks; every other character alone), after a "normal" region over
// the whole text.
std::vector<kxtest::FeToken> Tokenize(const std::string &text) {
  std::vector<kxtest::FeToken> out;
  // The region comes first and covers the whole text. For "13 40" it is 0-5, followed by digits
  // 0-2, a blank 2-3 and digits 3-5.
  kxtest::FeToken region;
  region.type = TOKEN_USER_TN;
  region.to = (TAMR_U16)text.size();
  region.tag = "normal";
  out.push_back(region);
  auto kind = [](char ch) {
    // The cast is needed because isalpha is undefined for negative char values, which bytes above
    // 127 can have.
    return ch >= '0' && ch <= '9' ? TOKEN_DIGIT : (ch == ' ' ? TOKEN_WSPACE : (isalpha((unsigned char)ch) ? TOKEN_ALPHA : TOKEN_PUNCT));
  };
  for (size_t i = 0; i < text.size();) {
    const TAMR_U32 k = kind(text[i]);
    // Starts one past i, so the loop always moves on; a punctuation character ends there, while
    // the other kinds take in their whole run.
    size_t j = i + 1;
    while (k != TOKEN_PUNCT && j < text.size() && (TAMR_U32)kind(text[j]) == k) ++j;
    kxtest::FeToken t;
    t.type = k;
    t.from = (TAMR_U16)i;
    t.to = (TAMR_U16)j;
    out.push_back(t);
    i = j;
  }
  return out;
}

std::string Demo(const std::string &file) { return kxtest::ReadFile(std::string(KX_DEMO_DIR) + "/voice/dat_files/" + file); }

TEST(TokenTnDemo, NumbersAreSpokenByTheDemoGrammar) {
  TestHeap heap;
  tntest::Component c(heap);
  c.env.files.Add("tokentn/enu", Demo("tokentn_enu.dat"));
  c.env.files.Add("depes/enu", Demo("depes_enu.dat"));
  ASSERT_EQ(c.OpenEnvironment(), 0u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  // The real rewrite-grammar service over the demo grammar in place of the
  // environment's stand-in.
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_fe_depes_GetInterface(1, &table), 0u);
  const IFeDepes *depes = static_cast<const IFeDepes *>(table);
  KX_HSAFE hDepes{};
  ASSERT_EQ(depes->pfObjOpen(KX_HSAFE{}, c.env.Handle(), &hDepes), 0u);
  TokenTnObject *o = c.Object();
  // The object's own service and handle are kept aside and put back after the last case.
  const IFeDepes *stand = o->depes;
  const KX_HSAFE standHandle = o->hDepes;
  o->depes = depes;
  o->hDepes = hDepes;
  ASSERT_EQ(c.t->pfProcessStart(c.h, KX_HSAFE{}), 0u);
  struct Case {
    // Expected tokens as type@from-to with tag and spoken form. "2024" and "3rd" match their rules
    // and are tagged, but their text comes back unchanged, while a year inside a date is put into
    // words.
    const char *text, *tokens;
  } cases[] = {
      {"25", "6@0-2{SMALL 'twenty five'}"},
      {"7", "6@0-1{SMALL 'seven'}"},
      {"13 40", "6@0-2{SMALL 'thirteen'} 3@2-3 6@3-5{SMALL 'forty'}"},
      {"7:05", "6@0-4{TIME 'seven oh five'}"},
      {"12:00", "6@0-5{TIME 'twelve o'clock'}"},
      {"12/03/2024", "6@0-10{DATE 'twelve three twenty twenty four'}"},
      {"1/5/26", "6@0-6{DATE 'one five twenty six'}"},
      {"2024", "6@0-4{NUMBER '2024'}"},
      {"3rd", "6@0-3{ORDINAL '3rd'}"},
  };
  // One open component and one ProcessStart serve all the cases, so nothing of a sentence may
  // carry over into the next.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    ASSERT_EQ(c.env.NewSentence(k.text), 0u);
    ASSERT_EQ(c.env.AddTokens(Tokenize(k.text)), 0u);
    TAMR_U32 result = 0;
    EXPECT_EQ(c.t->pfProcess(c.h, c.env.Db(), &result), 0u);
    std::string out;
    for (const kxtest::FeToken &t : c.env.Tokens()) {
      // The region is input from Tokenize and is left out of the comparison.
      if (t.type == TOKEN_USER_TN) continue;
      out += (out.empty() ? "" : " ") + std::to_string(t.type) + "@" + std::to_string(t.from) + "-" +
             std::to_string(t.to);
      if (t.type == TOKEN_INT_TN) out += "{" + t.tag + " '" + t.norm + "'}";
    }
    EXPECT_EQ(out, k.tokens);
  }
  c.t->pfProcessEnd(c.h);
  // Restored before the real service is closed, so the component does not hold a closed handle
  // when it is taken down.
  o->depes = stand;
  o->hDepes = standHandle;
  EXPECT_EQ(depes->pfObjClose(hDepes), 0u);
  // Any public message logged over the demo data fails the test, with one failure for each
  // message.
  for (const auto &p : c.env.log.Publics()) ADD_FAILURE() << p.module << " " << p.id;
}

}  // namespace
