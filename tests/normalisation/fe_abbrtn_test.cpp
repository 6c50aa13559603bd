// The abbreviation component: its interface, the checks of "tn" entries
// (domain, written form, punctuation, code 8, priorities, narrowing), the
// context check through the grammar (window, layers, pads, module names,
// pass rule), candidate forming (skipped regions, multi-word counts,
// canonical forms, length limits), the clean-up of tokens and fault sweeps
// over open and Process.
#include "frontend/normalisation/fe_abbrtn.h"

#include "../tagging/tagging_fixture.h"

#include <functional>

namespace {

using kxtest::FakeDepes;
using kxtest::FeToken;

// The module asked for when the region's domain is "normal". For a domain such as "sms" the name
// with "_sms" appended is tried before it.
constexpr const char *kPlain = "disambiguate_abbreviations";
// Two bytes in UTF-8 but one character, so code that steps over it must add its size, not 1.
const std::string kMark = "\xC2\xA7";  // §

FeToken T(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to, const std::string &tag = "", const std::string &norm = "") {
  FeToken t;
  t.type = type;
  t.from = from;
  t.to = to;
  t.tag = tag;
  t.norm = norm;
  return t;
}

// Bytes from 0x80 up count as letters so that a UTF-8 character is not split: "A\xC3\xA9" becomes
// one token of three bytes.
bool IsLetter(unsigned char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch >= 0x80; }

// The basic tokens of text[from, to): runs of letters, of digits and of
// blanks, and each other byte alone.
std::vector<FeToken> Basic(const std::string &text, size_t from, size_t to) {
  std::vector<FeToken> out;
  // Offsets are bytes and `j` starts one past `i`, so each round moves on. "Dr. x" gives letters
  // 0-2, punctuation 2-3, a blank 3-4 and letters 4-5.
  for (size_t i = from; i < to;) {
    const unsigned char ch = (unsigned char)text[i];
    size_t j = i + 1;
    TAMR_U32 type = TOKEN_PUNCT;
    if (IsLetter(ch)) {
      type = TOKEN_ALPHA;
      while (j < to && IsLetter((unsigned char)text[j])) ++j;
    } else if (ch >= '0' && ch <= '9') {
      type = TOKEN_DIGIT;
      while (j < to && text[j] >= '0' && text[j] <= '9') ++j;
    } else if (ch == ' ') {
      type = TOKEN_WSPACE;
      while (j < to && text[j] == ' ') ++j;
    }
    out.push_back(T(type, (TAMR_U16)i, (TAMR_U16)j));
    i = j;
  }
  return out;
}

// One region over the whole text, then its basic tokens.
std::vector<FeToken> Whole(const std::string &text, const std::string &domain = "normal") {
  std::vector<FeToken> out = {T(TOKEN_USER_TN, 0, (TAMR_U16)text.size(), domain)};
  for (const FeToken &t : Basic(text, 0, text.size())) out.push_back(t);
  return out;
}

// Drives the component for one test: OpenWith builds the dictionary, Go runs one sentence, and
// Tokens, Dcts, Logged and Handed then read what the run left in the token list, the log and the
// grammar double. Grammar must be called before a Go whose entries need the context check.
struct Abbrtn : tagtest::Component {
  // Traces of level 5 are caught: they tell which keys were looked up.
  explicit Abbrtn(kxtest::TestHeap &heap) : Component(heap, &tts_kx_fe_abbrtn_GetInterface) {
    env.log.SetLevel(5);
  }
  // The dictionary: `tn` entries ("key<TAB>value" lines) and `femwtn` counts.
  TAMR_ERROR OpenWith(const std::string &tn, const std::string &femwtn = "", const std::string &fecfg = "") {
    // The settings in `fecfg` have to come before the first section header. An empty `tn` gets a
    // placeholder entry so that the section still has a line.
    return Open(fecfg + "[tn]\n" + (tn.empty() ? "zz\tzz\n" : tn) + (femwtn.empty() ? "" : "[femwtn]\n" + femwtn));
  }
  TAMR_ERROR Go(const std::string &text, const std::vector<FeToken> &tokens) {
    TAMR_ERROR e = env.NewSentence(text);
    if (e == 0) e = env.AddTokens(tokens);
    if (e != 0) return e;
    TAMR_U32 result = 99;
    e = t->pfProcess(h, env.Db(), &result);
    // Checked before the error is returned, so a failing Process must report a full result too.
    EXPECT_EQ(result, KX_RESULTS_FULL);
    return e;
  }
  // Tokens as "type:from-to[:norm]".
  std::string Tokens() const {
    std::string out;
    for (const FeToken &k : env.Tokens())
      out += (out.empty() ? "" : " ") + std::to_string(k.type) + ":" + std::to_string(k.from) + "-" +
             std::to_string(k.to) + (k.norm.empty() ? "" : ":" + k.norm);
    return out;
  }
  // Only the TOKEN_DCT records, as "from-to:norm".
  std::string Dcts() const {
    std::string out;
    for (const FeToken &k : env.Tokens())
      if (k.type == TOKEN_DCT)
        out += (out.empty() ? "" : " ") + std::to_string(k.from) + "-" + std::to_string(k.to) + ":" + k.norm;
    return out;
  }
  // This is a substring test: "TN look up New" would also be found in the line for "New York".
  // Tests that need the exact key add the newline.
  bool Logged(const std::string &line) const {
    for (const auto &t : env.log.Texts())
      if (t.text.find(line) != std::string::npos) return true;
    return false;
  }
  // Recorded sets look like "0:text". The last one for the layer wins, so after several entries
  // only the final context is seen; "-" means that the layer was never set.
  std::string Handed(unsigned layer) const {
    std::string out = "-";
    for (const std::string &s : env.depes.Sets())
      if (s.size() >= 2 && s[0] == (char)('0' + layer) && s[1] == ':') out = s.substr(2);
    return out;
  }
  // A grammar under `name` that accepts (a blank after the first "§")
  // when `accept` says so for layer 0.
  void Grammar(std::function<bool(const std::string &l1, const std::string &l2)> accept,
               const std::string &name = kPlain) {
    // Acceptance is signalled by changing the layer, for example "§Saint§" into "§ Saint§"; a
    // layer written back unchanged is a refusal. `accept` may only return true where layer 0 holds
    // a mark, because the insert position is computed from it.
    env.depes.AddModule(name, [accept](FakeDepes &d) -> TAMR_ERROR {
      std::string l1 = d.Layer(0);
      if (accept(l1, d.Layer(1))) l1.insert(l1.find(kMark) + kMark.size(), " ");
      d.SetLayer(0, l1);
      return 0;
    });
  }
};

// Relies on the codes of letters, digits, punctuation and blanks being no greater than
// TOKEN_WSPACE, with those of regions and normalised records above it.
bool NoBasicTokens(const std::vector<FeToken> &tokens) {
  for (const FeToken &t : tokens)
    if (t.type <= TOKEN_WSPACE) return false;
  return true;
}

TEST(AbbrtnInterface, VersionsHandlesAndParts) {
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_fe_abbrtn_GetInterface(0, &table), 0u);
  const IFeAbbrtn *t = static_cast<const IFeAbbrtn *>(table);
  EXPECT_EQ(t->pfProcess, &tts_kx_fe_abbrtn_Process);
  EXPECT_EQ(tts_kx_fe_abbrtn_GetInterface(1, &table), 0u);
  // Versions 0 and 1 are served. A higher one is refused and also clears the pointer, so the table
  // from the call before cannot be used by mistake.
  EXPECT_EQ(tts_kx_fe_abbrtn_GetInterface(2, &table), 0x89b02001u);
  EXPECT_EQ(table, nullptr);

  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenEnvironment("nrpart_tn\t3\n"), 0u);
  EXPECT_EQ(tts_kx_fe_abbrtn_ObjOpen(KX_HSAFE{}, c.env.Handle(), nullptr), 0x89b02007u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  EXPECT_EQ(c.Record<FeAbbrtn>()->parts, 3u);
  ASSERT_EQ(c.Change(""), 0u);
  // Without the `nrpart_tn` setting the count falls back from 3 to 1.
  EXPECT_EQ(c.Record<FeAbbrtn>()->parts, 1u);
  // The data pointer is right and only the second field is wrong, so the refusals below must come
  // from checking that field. Every entry point that takes the object's handle is tried.
  const KX_HSAFE bad{c.h.pHandleData, 1};
  TAMR_U32 result = 0;
  EXPECT_EQ(tts_kx_fe_abbrtn_Process(bad, c.env.Db(), &result), 0x89b02008u);
  EXPECT_EQ(tts_kx_fe_abbrtn_ProcessStart(bad, KX_HSAFE{}), 0x89b02008u);
  EXPECT_EQ(tts_kx_fe_abbrtn_ProcessEnd(bad), 0x89b02008u);
  EXPECT_EQ(tts_kx_fe_abbrtn_ObjReopen(bad), 0x89b02008u);
  EXPECT_EQ(tts_kx_fe_abbrtn_ObjClose(bad), 0x89b02008u);
  EXPECT_EQ(tts_kx_fe_abbrtn_ProcessStart(c.h, KX_HSAFE{}), 0u);
  EXPECT_EQ(tts_kx_fe_abbrtn_ProcessEnd(c.h), 0u);
}

// ---- Entry checks ----

struct EntryCase {
  const char *name;
  // The value's fields are split at "|": expansion, tag, domain list, written form, check code,
  // priority. Later ones may be left off: "Doctor|||Dr.|1" has no tag, no domains, the form "Dr."
  // and code 1, while "feet|||||1" has only a priority of 1.
  std::string tn;  // "tn" lines
  std::string text, domain;
  std::string dcts;  // expected TOKEN_DCT records
};

// Each row runs one text through one small dictionary. Where several entries survive the checks,
// one must win by priority; a tie or missing priorities give no record at all, as with "feet" and
// "foot". The domain must match a whole list item, so "da" does not match "date".
TEST(AbbrtnEntries, ChecksOneRowPerEntryAndCandidate) {
  const std::vector<EntryCase> cases = {
      {"domain list, other domain", "ab\tA B||date,time\n", "ab", "da", ""},
      {"domain list, listed domain", "ab\tA B||date,time\n", "ab", "time", "0-2:A B"},
      {"only the first occurrence counts", "ab\tA B||xtime,time\n", "ab", "time", ""},
      {"empty domain list: every domain", "ab\tA B||\n", "ab", "sms", "0-2:A B"},
      {"code 1 without form: capitals", "ABC\tA B C||||1\n", "ABC", "normal", "0-3:A B C"},
      {"code 1 without form: a small letter", "AbC\tA B C||||1\n", "AbC", "normal", ""},
      {"code 1 without form: small e acute", "A\xC3\xA9\tA E||||1\n", "A\xC3\xA9", "normal", ""},
      {"code 3 without form: a full stop", "etc.\tet cetera||||3\n", "etc.", "normal", "0-4:et cetera"},
      {"code 3 without form: no full stop", "etc\tet cetera||||3\n", "etc", "normal", ""},
      {"code 1 with form: same case", "Dr.\tDoctor|||Dr.|1\n", "Dr.", "normal", "0-3:Doctor"},
      {"code 1 with form: other case", "DR.\tDoctor|||Dr.|1\n", "DR.", "normal", ""},
      {"code 1 with form: punctuation around", "(Mr)\tMister|||Mr.|1\n", "(Mr)", "normal", "0-4:Mister"},
      {"code 1 with form: form longer", "Pr\tProfessor|||Prof|1\n", "Pr", "normal", ""},
      {"code 3 with form: its last character", "No:\tNumber|||No:|3\n", "No:", "normal", "0-3:Number"},
      {"code 3 with form: another mark", "No.\tNumber|||No:|3\n", "No.", "normal", ""},
      {"code 5: case and punctuation", "Co.\tCompany|||Co.|5\nCO.\tCompany|||Co.|5\n", "Co.", "normal",
       "0-3:Company"},
      {"code 8: only inside patterns", "km\tkilometres||||8\n", "km", "normal", ""},
      {"unknown code: no checks", "km\tkilometres||||9\n", "km", "normal", "0-2:kilometres"},
      {"two entries without priority", "ft\tfeet\nft\tfoot\n", "ft", "normal", ""},
      {"priority 2 after 1", "ft\tfeet|||||1\nft\tfoot|||||2\n", "ft", "normal", "0-2:foot"},
      {"priority 1 after 2", "ft\tfoot|||||2\nft\tfeet|||||1\n", "ft", "normal", "0-2:foot"},
      {"priority 0 is dropped", "ft\tfeet|||||0\n", "ft", "normal", ""},
      {"equal priorities", "ft\tfeet|||||2\nft\tfoot|||||2\n", "ft", "normal", ""},
      {"a rejected entry leaves the other", "ft\tfeet||date\nft\tfoot\n", "ft", "normal", "0-2:foot"},
  };
  for (const EntryCase &k : cases) {
    SCOPED_TRACE(k.name);
    // Each row gets its own heap and component, so no dictionary, log or token carries over to the
    // next.
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    ASSERT_EQ(c.OpenWith(k.tn), 0u);
    ASSERT_EQ(c.Go(k.text, Whole(k.text, k.domain)), 0u);
    EXPECT_EQ(c.Dcts(), k.dcts);
    // Holds for refused rows as well: basic tokens are removed whether or not a record was made.
    EXPECT_TRUE(NoBasicTokens(c.env.Tokens())) << c.Tokens();
  }
}

TEST(AbbrtnEntries, CanonicalMatchNarrowsTheSpanButConsumesThePunctuation) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  // "dr" only under its canonical form; "." would read "dot" if looked up.
  ASSERT_EQ(c.OpenWith("dr\tDoctor\n.\tdot\n"), 0u);
  // The word "(Dr." is looked up as a whole and matches through its canonical form "dr". The
  // record shrinks to bytes 1-3, but the search goes on after byte 4, so the full stop never
  // becomes a candidate.
  const std::string text = "(Dr. Who";
  ASSERT_EQ(c.Go(text, Whole(text)), 0u);
  EXPECT_EQ(c.Dcts(), "1-3:Doctor");
  EXPECT_TRUE(c.Logged("TN look up (Dr."));
  EXPECT_TRUE(c.Logged("Creating TN DCT token record for (Dr."));
  EXPECT_FALSE(c.Logged("TN look up ."));
  EXPECT_EQ(c.Tokens(), "5:0-8 4:1-3:Doctor");
}

TEST(AbbrtnEntries, DictionaryInParts) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  // With two parts "tn0" and then "tn1" are asked; the first with values wins.
  ASSERT_EQ(c.Open("nrpart_tn\t2\n[tn0]\nab\tfirst part\n[tn1]\nab\tsecond part\ncd\tsecond only\n"), 0u);
  // "ab" is in both parts and stops at the first; "cd" has no value in "tn0", so the lookup goes
  // on to "tn1".
  ASSERT_EQ(c.Go("ab cd", Whole("ab cd")), 0u);
  EXPECT_EQ(c.Dcts(), "0-2:first part 3-5:second only");
}

// The dictionary service with a "tn" lookup that returns a missing value.
TAMR_ERROR NullValueLookup(KX_HSAFE, const char *, const char *, char ***results, TAMR_U16 *count, uint8_t *sep,
                           uint8_t) {
  // Static, since the caller reads the array after this function has returned. A count of 1 with a
  // null element is the case under test, as opposed to an empty result.
  static char *values[] = {nullptr};
  *results = values;
  *count = 1;
  *sep = '|';
  return 0;
}

TEST(AbbrtnEntries, MissingValueIsRefused) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenWith(""), 0u);
  FeAbbrtn *o = c.Record<FeAbbrtn>();
  // A copy of the service table is changed, so the environment's own table stays as it was.
  IFeDctLkp table = *o->dct;
  table.PartLookupAddonDct = &NullValueLookup;
  o->dct = &table;
  EXPECT_EQ(c.Go("ab", Whole("ab")), 0x89b02007u);
  EXPECT_NE(c.env.log.FindPublic(KX_ABBRTN_MSG_NULL_VALUE), nullptr);
  // `table` goes out of scope before `c`, so the component must have the real service back before
  // it is closed.
  o->dct = c.env.Dct();
}

// ---- Context check ----

TEST(AbbrtnContext, WindowOfFourWordsAndTheBracketedLayers) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenWith("Dr.\tDoctor|TITLE|||2\n"), 0u);
  c.Grammar([](const std::string &, const std::string &) { return true; });
  // The candidate starts at byte 24. Three words on each side reach the grammar, so "one two" and
  // "nine ten" are cut off, and the full stop of "Dr." stands outside the marks.
  const std::string text = "one two three four five Dr. six seven eight nine ten";
  ASSERT_EQ(c.Go(text, Whole(text)), 0u);
  EXPECT_EQ(c.Handed(0), "three four five " + kMark + "Doctor" + kMark + ". six seven eight");
  // Both layers have the same number of characters: 16 blanks for "three four five ", then "TITLE"
  // padded by one "~" to the six of "Doctor", then 17 blanks for ". six seven eight".
  EXPECT_EQ(c.Handed(1), std::string(16, ' ') + kMark + "TITLE~" + kMark + std::string(17, ' '));
  // The context check narrowed the span, also for a key equal to the text.
  EXPECT_EQ(c.Dcts(), "24-26:Doctor");
  EXPECT_EQ(c.env.depes.Executed(), std::vector<std::string>{kPlain});
}

TEST(AbbrtnContext, NormalisedTokensInTheWindowGiveTheirTags) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenWith("St.\tSaint|NAME|||2\n"), 0u);
  c.Grammar([](const std::string &, const std::string &) { return true; });
  // "12" a number before, "May" a date after the candidate.
  const std::string text = "on 12 St. May";
  std::vector<FeToken> tokens = {T(TOKEN_USER_TN, 0, 13), T(TOKEN_ALPHA, 0, 2), T(TOKEN_WSPACE, 2, 3),
                                 T(TOKEN_INT_TN, 3, 5, "_NUMBER_", "twelve")};
  for (const FeToken &t : Basic(text, 5, 10)) tokens.push_back(t);
  tokens.push_back(T(TOKEN_INT_TN, 10, 13, "_DATE_", "may"));
  ASSERT_EQ(c.Go(text, tokens), 0u);
  // The window shows the original text, not the norm "twelve". The shorter side is padded: "12"
  // gets four "~" to match the six characters of NUMBER, and "May" one to match DATE. The tags
  // lose their outer underscores, and plain text has blanks below it.
  EXPECT_EQ(c.Handed(0), "on 12~~~~ " + kMark + "Saint" + kMark + ". May~");
  EXPECT_EQ(c.Handed(1), "   NUMBER " + kMark + "NAME~" + kMark + "  DATE");
  EXPECT_EQ(c.Dcts(), "6-8:Saint");
}

TEST(AbbrtnContext, OverlappingTokensAfterTheCandidateAreTakenOnce) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenWith("St\tSaint|NAME|||2\n"), 0u);
  c.Grammar([](const std::string &, const std::string &) { return true; });
  const std::string text = "St 1234567";
  // The token 4-6 starts inside 3-10, which has already been copied, so it adds neither text nor
  // tag. Taking it too would repeat digits and shift the layers against each other.
  ASSERT_EQ(c.Go(text, {T(TOKEN_USER_TN, 0, 10), T(TOKEN_ALPHA, 0, 2), T(TOKEN_WSPACE, 2, 3),
                        T(TOKEN_INT_TN, 3, 10, "_NUM_", "n"), T(TOKEN_INT_TN, 4, 6, "_N_", "m")}),
            0u);
  EXPECT_EQ(c.Handed(0), kMark + "Saint" + kMark + " 1234567");
  EXPECT_EQ(c.Handed(1), kMark + "NAME~" + kMark + " NUM~~~~");
  EXPECT_EQ(c.Dcts(), "0-2:Saint");
}

TEST(AbbrtnContext, PassRuleAndPads) {
  struct Case {
    const char *name;
    std::string tn;
    bool accept;
    std::string dcts;
  };
  // The names count pads, not letters: the expansion "Sant" needs 23 - 4 = 19 pads under the first
  // tag and 24 - 4 = 20 under the second. The limit lies between them, and the refusal holds even
  // though the grammar accepts.
  const std::string tag19(23, 'T'), tag20(24, 'T');  // "Sant" is 4 characters
  const std::vector<Case> cases = {
      {"grammar accepts", "St\tSant|NAME|||2\n", true, "0-2:Sant"},
      {"grammar leaves the layer", "St\tSant|NAME|||2\n", false, ""},
      {"19 pads", "St\tSant|" + tag19 + "|||2\n", true, "0-2:Sant"},
      {"20 pads are refused", "St\tSant|" + tag20 + "|||2\n", true, ""},
      // A tag far longer than the expansion and its window: the layers grow.
      {"long tag", "St\tS|" + std::string(400, 'T') + "|||2\n", true, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    ASSERT_EQ(c.OpenWith(k.tn), 0u);
    const bool accept = k.accept;
    c.Grammar([accept](const std::string &, const std::string &) { return accept; });
    ASSERT_EQ(c.Go("St", Whole("St")), 0u);
    // The 400-letter tag needs 399 pads for "S", so it is refused as well; the row also checks
    // that such long layers are built without an error.
    EXPECT_EQ(c.Dcts(), k.dcts);
  }
}

TEST(AbbrtnContext, DomainModuleFirstThenThePlainOne) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenWith("St\tSaint|NAME|||2\nSt\tStreet|ROAD|||2\n"), 0u);
  // The plain module takes Saint, the domain's module Street.
  c.Grammar([](const std::string &l1, const std::string &) { return l1.find("Saint") != std::string::npos; });
  // No "sms" module exists yet, so for each of the two entries the failed attempt is recorded and
  // the plain module decides. That gives four names for two entries.
  ASSERT_EQ(c.Go("St", Whole("St", "sms")), 0u);
  EXPECT_EQ(c.Dcts(), "0-2:Saint");
  EXPECT_EQ(c.env.depes.Executed(),
            (std::vector<std::string>{"disambiguate_abbreviations_sms", kPlain, "disambiguate_abbreviations_sms",
                                      kPlain}));
  c.Grammar([](const std::string &l1, const std::string &) { return l1.find("Street") != std::string::npos; },
            "disambiguate_abbreviations_sms");
  // Now the domain's module exists and its answer is final. Were the plain module still asked
  // after a refusal, Saint would pass too, and two entries without priority would give no record.
  ASSERT_EQ(c.Go("St", Whole("St", "sms")), 0u);
  EXPECT_EQ(c.Dcts(), "0-2:Street");
  // Without any module the grammar's failure ends the call.
  kxtest::TestHeap heap2;
  Abbrtn d(heap2);
  ASSERT_EQ(d.OpenWith("St\tSaint|NAME|||2\n"), 0u);
  // A missing domain module is tolerated, but a missing plain one is not: its error is returned
  // from Process.
  EXPECT_EQ(d.Go("St", Whole("St")), KX_DEPES_ERR_NOT_FOUND);
  EXPECT_EQ(d.env.depes.Executed(), std::vector<std::string>{kPlain});
}

// ---- Candidates ----

TEST(AbbrtnCandidates, SkippedRegionsAreNotLookedUpButCleaned) {
  // The list has names with letters in front, such as "xspell" and "myprompt", and one in
  // capitals, all of which are skipped.
  for (const char *domain : {"spell", "xspell", "phon", "prompt", "myprompt", "raw", "RAW",
                             "internal-tamrek-system-norm"}) {
    SCOPED_TRACE(domain);
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    ASSERT_EQ(c.OpenWith("Dr\tDoctor\n"), 0u);
    ASSERT_EQ(c.Go("Dr x", Whole("Dr x", domain)), 0u);
    EXPECT_FALSE(c.Logged("TN look up"));
    // Only the region record is left: skipping the lookup does not skip the removal of basic
    // tokens.
    EXPECT_EQ(c.Tokens(), "5:0-4");
  }
  // "phonx" is no phonetic region.
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenWith("Dr\tDoctor\n"), 0u);
  ASSERT_EQ(c.Go("Dr x", Whole("Dr x", "phonx")), 0u);
  EXPECT_EQ(c.Dcts(), "0-2:Doctor");
}

TEST(AbbrtnCandidates, LongestMultiwordCountFirst) {
  // Multi-word counts and candidates are looked up in canonical form.
  const std::string tn = "new york city\tNYC\nNew\tNovel\nYork\tYorkshire\n";
  // The counts say how many words a candidate starting with this word may have. For "New" three
  // words are tried before one.
  const std::string femwtn = "new\t3\nnew\t1\n";
  {
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    ASSERT_EQ(c.OpenWith(tn, femwtn), 0u);
    const std::string text = "New York City is big";
    ASSERT_EQ(c.Go(text, Whole(text)), 0u);
    // Validated at 3 words: neither the word nor the words inside it.
    EXPECT_EQ(c.Dcts(), "0-13:NYC");
    // The newline ends the key; without it the line for "New York City" would match as well.
    EXPECT_FALSE(c.Logged("TN look up New\n") || c.Logged("TN look up York"));
  }
  {
    // Too few words for three: the single word.
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    ASSERT_EQ(c.OpenWith(tn, femwtn), 0u);
    // A count of 3 cannot be met with two words, so the count of 1 applies and each word is looked
    // up by itself.
    ASSERT_EQ(c.Go("New York", Whole("New York")), 0u);
    EXPECT_EQ(c.Dcts(), "0-3:Novel 4-8:Yorkshire");
  }
  {
    // A phonetic region among the next ones ends the candidate.
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    ASSERT_EQ(c.OpenWith(tn, femwtn), 0u);
    const std::string text = "New York City";
    std::vector<FeToken> tokens = {T(TOKEN_USER_TN, 0, 9)};
    for (const FeToken &t : Basic(text, 0, 9)) tokens.push_back(t);
    // The first region ends after the blank at byte 8. A three-word candidate would have to run
    // into this phonetic region, so it is given up and the single words are used.
    tokens.push_back(T(TOKEN_USER_TN, 9, 13, "phon"));
    tokens.push_back(T(TOKEN_ALPHA, 9, 13));
    ASSERT_EQ(c.Go(text, tokens), 0u);
    EXPECT_EQ(c.Dcts(), "0-3:Novel 4-8:Yorkshire");
  }
}

TEST(AbbrtnCandidates, CanonicalTokenInsideAWord) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenWith("dr\tDoctor\nwho\tWHO\n"), 0u);
  // "Dr.Who" has no entry as a whole, so its tokens are tried one by one: "Dr" at 0-2 and "Who" at
  // 3-6 match through their canonical forms.
  const std::string text = "Dr.Who x";
  ASSERT_EQ(c.Go(text, Whole(text)), 0u);
  EXPECT_EQ(c.Dcts(), "0-2:Doctor 3-6:WHO");
}

TEST(AbbrtnCandidates, WordAndCandidateLengthLimits) {
  const std::string w127(127, 'a'), w128(128, 'a');
  {
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    ASSERT_EQ(c.OpenWith(w127 + "\tlong\n"), 0u);
    ASSERT_EQ(c.Go(w127, Whole(w127)), 0u);
    EXPECT_EQ(c.Dcts(), "0-127:long");
  }
  {
    // 128 bytes: neither the word nor (longer than 127) its token.
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    // The dictionary does hold the 128-byte key, so the missing record is due to the length and
    // not to a missing entry.
    ASSERT_EQ(c.OpenWith(w128 + "\tlong\n"), 0u);
    ASSERT_EQ(c.Go(w128 + ".", Whole(w128 + ".")), 0u);
    EXPECT_FALSE(c.Logged("TN look up"));
    EXPECT_EQ(c.Tokens(), "5:0-129");
  }
  {
    // Two words of 127 and 128 bytes make no candidate of 256 bytes.
    const std::string second(128, 'b');
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    ASSERT_EQ(c.OpenWith("", w127 + "\t2\n"), 0u);
    // The length is 127 + 1 + 128 = 256, one more than the longest candidate tried in the block
    // below. The first word alone is still looked up.
    const std::string text = w127 + " " + second;
    ASSERT_EQ(c.Go(text, Whole(text)), 0u);
    EXPECT_FALSE(c.Logged("TN look up " + text));
    EXPECT_TRUE(c.Logged("TN look up " + w127));
  }
  {
    // 127 and 127 bytes with their blank: 255 bytes are a candidate.
    kxtest::TestHeap heap;
    Abbrtn c(heap);
    ASSERT_EQ(c.OpenWith("", w127 + "\t2\n"), 0u);
    const std::string text = w127 + " " + w127;
    ASSERT_EQ(c.Go(text, Whole(text)), 0u);
    EXPECT_TRUE(c.Logged("TN look up " + text));
  }
}

TEST(AbbrtnCandidates, TokensBeyondTheTextAreSteppedOver) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenWith("ab\tA B\n"), 0u);
  // The text has two bytes, yet the region runs to 40 and two tokens start at or after its end.
  // They must not be read as text, but they are still cleaned up.
  ASSERT_EQ(c.Go("ab", {T(TOKEN_USER_TN, 0, 40), T(TOKEN_ALPHA, 0, 2), T(TOKEN_WSPACE, 2, 3), T(TOKEN_ALPHA, 30, 40)}),
            0u);
  EXPECT_EQ(c.Dcts(), "0-2:A B");
  EXPECT_TRUE(NoBasicTokens(c.env.Tokens()));
}

// ---- Clean-up ----

TEST(AbbrtnCleanup, CoveringTokensStay) {
  kxtest::TestHeap heap;
  Abbrtn c(heap);
  ASSERT_EQ(c.OpenWith(""), 0u);
  const std::string text = "abcdefghijklmnop";
  // In a phonetic region nothing is looked up: the clean-up alone.
  std::vector<FeToken> tokens = {T(TOKEN_USER_TN, 0, 16, "phon"),
                                 T(TOKEN_INT_TN, 0, 10, "_N_", "ten"),
                                 T(TOKEN_DCT, 2, 5, "", "inside"),
                                 T(TOKEN_ALPHA, 10, 11),
                                 T(TOKEN_DCT, 11, 13, "", "kept"),
                                 T(TOKEN_INT_TN, 11, 16, "_N_", "covering"),
                                 T(TOKEN_CASEGENDER, 12, 12, "m"),
                                 T(TOKEN_DCT, 11, 16, "", "same span"),
                                 T(TOKEN_PUNCT, 15, 16)};
  ASSERT_EQ(c.Go(text, tokens), 0u);
  // Basic tokens go. The records at 2-5 and 11-13 go because a longer one covers them, whatever
  // their norm says, and the second record at 11-16 gives way to the earlier one of the same span.
  // The empty record at 12-12 stays although it lies inside 11-16.
  EXPECT_EQ(c.Tokens(), "5:0-16 6:0-10:ten 6:11-16:covering 7:12-12");
}

// ---- Faults ----

TAMR_ERROR RunAll(kxtest::TestHeap &heap, std::string *out) {
  // One run passes through reopening, the context check with two competing entries, a multi-word
  // count and a canonical match, so that a fault can strike in any of these steps. `out` is
  // written only on success.
  Abbrtn c(heap);
  TAMR_ERROR e = c.OpenWith("St.\tSaint|NAME|||2\nSt.\tStreet|ROAD|||2\ndr\tDoctor\n", "st.\t1\n", "nrpart_tn\t1\n");
  if (e != 0) {
    // A failed open must leave no handle behind, since the caller would have nothing valid to
    // close.
    EXPECT_EQ(c.h.pHandleData, nullptr);
    return e;
  }
  if ((e = c.t->pfObjReopen(c.h)) != 0) return e;
  // Only Saint is accepted, so "St." has a single surviving entry and yields a record.
  c.Grammar([](const std::string &l1, const std::string &) { return l1.find("Saint") != std::string::npos; });
  const std::string text = "(Dr. met St. John";
  if ((e = c.Go(text, Whole(text))) == 0) *out = c.Tokens();
  return e;
}

TEST(AbbrtnFaults, OpenReopenAndProcess) {
  kxtest::TestHeap heap;
  std::string result;
  // The fault-free run comes first and pins the expected tokens: "(Dr." narrows to 1-3, and "St."
  // at 9-12 narrows to 9-11.
  ASSERT_EQ(RunAll(heap, &result), 0u);
  EXPECT_EQ(result, "5:0-17 4:1-3:Doctor 4:9-11:Saint");
  // Each round builds a new component on the heap it is handed, so nothing of a failed round is
  // reused.
  kxtest::FaultSweep([&](kxtest::TestHeap &h) -> TAMR_ERROR { return RunAll(h, &result); }, 100000, true);
}

}  // namespace
