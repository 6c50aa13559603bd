// The filler of the linguistic database: golden tables of sentences (text
// and word-parser markers) against the tokens, text and markers it leaves
// in the database; the calls without text; the conversion data it loads
// from "clm" forms and registers as "CLM"; the interface and handles.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cycle_env.h"
#include "frontend/lingdb/sentencecycle/fe_initlingdb.h"
#include "frontend/pronunciation/crosslanguage/clm.h"
#include "platform/objc.h"
#include "test_heap.h"
#include "tools/clmp_builder.h"

using kxtest::CycleEnv;
using kxtest::CycleMarker;
using kxtest::TestHeap;
using namespace kxtest;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// The environment with the filler opened and a synthesis started.
struct Filler {
  // Declared before the environment that is built on it, so it also outlives it.
  TestHeap heap;
  CycleEnv env{heap};

  // The parameters must be in place before the filler is added, because it loads its conversion
  // data, guided by some of them, when it opens.
  TAMR_ERROR Open(const std::string &fecfg = "", const Params &params = {}, const std::string &clm = kxtest::CycleClm()) {
    TAMR_ERROR e = env.Open(fecfg, clm);
    for (const auto &p : params)
      if (e == 0) e = env.SetParam(p.first, p.second);
    if (e == 0) e = env.AddFiller();
    if (e == 0) e = env.Start();
    return e;
  }
  // One sentence through Process.
  TAMR_ERROR Fill(const std::string &text, const std::vector<CycleMarker> &markers, TAMR_U32 *result = nullptr,
                  bool nul = true) {
    // The result is handed out even when a step fails, in which case it may still be 0. `nul`
    // tells Feed whether to end the text with a zero byte.
    TAMR_U32 r = 0;
    TAMR_ERROR e = env.Feed(text, markers, nul);
    if (e == 0) e = env.Process(0, &r);
    if (result != nullptr) *result = r;
    return e;
  }
  // The database emptied for the next sentence, as the writer would.
  void Clear() { ASSERT_EQ(env.Ld()->LD_clear(env.Db()), 0u); }
  bool Logged(TAMR_U32 id) const { return env.log.FindPublic(id) != nullptr; }
};

struct FillCase {
  const char *name;
  std::string fecfg;
  Params params;
  std::string text;
  std::vector<CycleMarker> markers;
  // Written as type@from-to in byte offsets of the text, with tag, norm and lang in braces where
  // set. The type 5 tokens are the regions; each stands right after the ordinary token that begins
  // at the same offset.
  std::string tokens;
  // Markers after the fill (empty: as given, sorted).
  std::string markersAfter = "";
  // Text after the fill (empty: as given).
  std::string textAfter = "";
  // Message ids that must be found in the log after the fill; the ids in the next field must be
  // absent.
  std::vector<TAMR_U32> logged = {};
  std::vector<TAMR_U32> notLogged = {};
};

// Each case opens its own filler, so settings and log entries from one case cannot affect another.
void RunFill(const FillCase &c) {
  SCOPED_TRACE(c.name);
  Filler f;
  ASSERT_EQ(f.Open(c.fecfg, c.params), 0u);
  TAMR_U32 result = 0;
  ASSERT_EQ(f.Fill(c.text, c.markers, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(f.env.TokensText(), c.tokens);
  EXPECT_EQ(f.env.Text(), c.textAfter.empty() ? c.text : c.textAfter);
  // A case that leaves markersAfter empty does not have its markers compared at all, whereas the
  // text is always compared, by default with the input.
  if (!c.markersAfter.empty()) {
    EXPECT_EQ(f.env.MarkersText(), c.markersAfter);
  }
  EXPECT_EQ(f.env.Eos(), 0);
  for (TAMR_U32 id : c.logged) EXPECT_TRUE(f.Logged(id)) << id;
  for (TAMR_U32 id : c.notLogged) EXPECT_FALSE(f.Logged(id)) << id;
}

constexpr TAMR_U32 kUnsupported = KX_FE_INITLINGDB_MSG_UNSUPPORTED_TN;
constexpr TAMR_U32 kBaseType = KX_FE_INITLINGDB_MSG_BASE_TN;

// "Hello world" as the dictionary service cuts it.
const std::string kHello = "0@0-5 3@5-6 0@6-11";

TEST(FillLingDb, TextNormalisationRegions) {
  // A type is looked up in "esctn" and its tag then goes through the fecfg mapping; an unlisted
  // one falls back to "normal". For "address:street" the part before the colon is tried as well.
  // The exemption parameters silence only the message: "poem" still becomes "normal". In "Hello _
  // world" the marker at 5 passes the blank, the "_" and the next blank to reach 8, so the first
  // region ends there too.
  const FillCase cases[] = {
      {"one user token after the first token", "", {}, "Hello world", {Sync(0)},
       "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11", "16384>0"},
      {"the fecfg mapping of normal", "normal\tNORM\n", {}, "Hello world", {Sync(0)},
       "0@0-5 5@0-11{tag='NORM'} 3@5-6 0@6-11"},
      {"address then normal", "", {}, "Hello world", {Sync(0), Tn(0, "address"), Tn(6, "normal")},
       "0@0-5 5@0-6{tag='address'} 3@5-6 0@6-11 5@6-11{tag='normal'}"},
      {"a type's mapping through fecfg", "address\tADR\n", {}, "Hello world", {Sync(0), Tn(0, "address")},
       "0@0-5 5@0-11{tag='ADR'} 3@5-6 0@6-11"},
      {"a region marker moves over blanks and '_'", "", {}, "Hello _ world", {Sync(0), Tn(5, "spell")},
       "0@0-5 5@0-8{tag='normal'} 3@5-8 0@8-13 5@8-13{tag='spell'}", "16384>0 21>8='spell'"},
      {"a base type after ':'", "esctn\tnormal|address\n", {}, "Hello world", {Sync(0), Tn(0, "address:street")},
       "0@0-5 5@0-11{tag='address'} 3@5-6 0@6-11", "", "", {kBaseType}, {kUnsupported}},
      {"an unsupported type", "esctn\tnormal|address\n", {}, "Hello world", {Sync(0), Tn(0, "poem")},
       "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11", "", "", {kUnsupported}},
      {"a prefix of a listed type is none", "esctn\tnormal|addresses\n", {}, "Hello world", {Sync(0), Tn(0, "address")},
       "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11", "", "", {kUnsupported}},
      {"an unsupported type without esctn", "", {}, "Hello world", {Sync(0), Tn(0, "poem")},
       "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11", "", "", {kUnsupported}},
      {"domainmngrtntypes exempts a whole item", "esctn\tnormal\n", {{"domainmngrtntypes", "date|poem"}}, "Hello world",
       {Sync(0), Tn(0, "poem")}, "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11", "", "", {}, {kUnsupported}},
      {"but not a part of one", "esctn\tnormal\n", {{"domainmngrtntypes", "date|poems"}}, "Hello world",
       {Sync(0), Tn(0, "poem")}, "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11", "", "", {kUnsupported}},
      {"extraesctn exempts its type", "esctn\tnormal\n", {{"extraesctn", "poem"}}, "Hello world",
       {Sync(0), Tn(0, "poem")}, "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11", "", "", {}, {kUnsupported}},
      {"an exempt base type logs no 30005", "esctn\tnormal|address\n", {{"extraesctn", "address:x"}}, "Hello world",
       {Sync(0), Tn(0, "address:x")}, "0@0-5 5@0-11{tag='address'} 3@5-6 0@6-11", "", "", {}, {kBaseType}},
      {"the system type always passes", "esctn\tnormal\n", {}, "Hello world",
       {Sync(0), Tn(0, "internal-tamrek-system-norm")},
       "0@0-5 5@0-11{tag='internal-tamrek-system-norm'} 3@5-6 0@6-11", "", "", {}, {kUnsupported}},
  };
  for (const FillCase &c : cases) RunFill(c);
}

TEST(FillLingDb, Languages) {
  // A language counts only if "esclang" lists it, compared without regard to case, and it is
  // joined to a type with "_". If either half is unsupported the other stands alone: "poem" with
  // "ged" gives "ged", "spell" with an unlisted "ged" gives "spell". The suffix "_lid" is split
  // off into the token's lang field, so the bare code is what gets looked up and mapped.
  const FillCase cases[] = {
      {"an identified language", "esclang\tged|fra\n", {}, "Hello world", {Sync(0), Lang(0, "ged_lid")},
       "0@0-5 5@0-11{tag='ged' lang='lid'} 3@5-6 0@6-11"},
      {"an identified language mapped", "esclang\tged\nged\tGERMAN\n", {}, "Hello world", {Sync(0), Lang(0, "GED_lid")},
       "0@0-5 5@0-11{tag='GERMAN' lang='lid'} 3@5-6 0@6-11"},
      {"a language not in esclang", "esclang\tfra\n", {}, "Hello world", {Sync(0), Lang(0, "ged")},
       "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11"},
      {"type and language combined", "esclang\tged\nesctn\tnormal|address\n", {}, "Hello world",
       {Sync(0), Tn(0, "address"), Lang(0, "ged")}, "0@0-5 5@0-11{tag='address_ged'} 3@5-6 0@6-11"},
      {"latin is joined as it stands", "", {}, "Hello world", {Sync(0), Tn(0, "spell"), Lang(0, "latin")},
       "0@0-5 5@0-11{tag='spell_latin'} 3@5-6 0@6-11"},
      {"a language without esclang drops the joint", "", {}, "Hello world", {Sync(0), Tn(0, "spell"), Lang(0, "ged")},
       "0@0-5 5@0-11{tag='spell'} 3@5-6 0@6-11"},
      {"an unsupported type with a language", "esclang\tged\nesctn\tnormal\n", {}, "Hello world",
       {Sync(0), Tn(0, "poem"), Lang(0, "ged")}, "0@0-5 5@0-11{tag='ged'} 3@5-6 0@6-11", "", "", {kUnsupported}},
      {"a language back to normal", "esclang\tged\n", {}, "Hello world", {Sync(0), Lang(0, "ged"), Lang(6, "normal")},
       "0@0-5 5@0-6{tag='ged'} 3@5-6 0@6-11 5@6-11{tag='normal'}"},
  };
  for (const FillCase &c : cases) RunFill(c);
}

TEST(FillLingDb, PhonemeRegions) {
  // Blanks between phonemes are dropped and the converter turns "a" into "A", so "b a t" becomes
  // "bAt". With conversion off for the language the phonemes stay "bat" and the token carries the
  // language instead. A "clm" switch with the language's code overrides "noclmset". In the last
  // case the language at 6 cannot change the phoneme region it ends; it shows up as the tag of the
  // region from 6 on.
  const FillCase cases[] = {
      {"converted through the converter", "", {}, "Hello world", {Sync(0), Lang(0, "ged"), Phon(0, "b a t")},
       "0@0-5 5@0-11{tag='phon' norm='bAt'} 3@5-6 0@6-11"},
      {"\"_#_\" stands for \"#\"", "", {}, "Hello world", {Sync(0), Lang(0, "ged"), Phon(0, "b a_#_t")},
       "0@0-5 5@0-11{tag='phon' norm='bA#t'} 3@5-6 0@6-11"},
      {"a cleaning warning keeps the output", "", {}, "Hello world", {Sync(0), Lang(0, "ged"), Phon(0, "b a x t")},
       "0@0-5 5@0-11{tag='phon' norm='bAt'} 3@5-6 0@6-11"},
      {"\"clm\" off: checked and kept with its language", "", {{"clm", "no"}}, "Hello world",
       {Sync(0), Lang(0, "ged"), Phon(0, "b a t")}, "0@0-5 5@0-11{tag='phon' norm='bat' lang='ged'} 3@5-6 0@6-11"},
      {"noclmset holds the language", "", {{"noclmset", "fra,ged"}}, "Hello world",
       {Sync(0), Lang(0, "ged"), Phon(0, "b a t")}, "0@0-5 5@0-11{tag='phon' norm='bat' lang='ged'} 3@5-6 0@6-11"},
      {"the language's own switch wins", "", {{"noclmset", "ged"}, {"clmged", "yes"}}, "Hello world",
       {Sync(0), Lang(0, "ged"), Phon(0, "b a t")}, "0@0-5 5@0-11{tag='phon' norm='bAt'} 3@5-6 0@6-11"},
      {"without a language the phonemes stay", "", {}, "Hello world", {Sync(0), Phon(0, "b a t")},
       "0@0-5 5@0-11{tag='phon' norm='bat'} 3@5-6 0@6-11"},
      {"unusable phonemes are read as text", "", {}, "Hello world", {Sync(0), Lang(0, "fra"), Phon(0, "b a t")},
       "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11"},
      {"a phoneme region then text", "", {}, "Hello world",
       {Sync(0), Lang(0, "ged"), Phon(0, "b a t"), Tn(6, "normal")},
       "0@0-5 5@0-6{tag='phon' norm='bAt'} 3@5-6 0@6-11 5@6-11{tag='normal'}"},
      {"a language met inside phonemes waits for the next region", "esclang\tged\n", {}, "Hello world",
       {Sync(0), Phon(0, "b a t"), Lang(6, "ged"), Tn(6, "normal")},
       "0@0-5 5@0-6{tag='phon' norm='bat'} 3@5-6 0@6-11 5@6-11{tag='ged'}"},
  };
  for (const FillCase &c : cases) RunFill(c);
}

TEST(FillLingDb, SectionSigns) {
  // The sign takes two bytes. At the start of a region the text stays and the region gets an empty
  // norm, which makes it silent. Elsewhere, in "Hello \xC2\xA7 world", the blank and the sign, 3
  // bytes, are cut, so the bookmark moves from 9 to 6 and the region shrinks from 14 bytes to 11.
  const FillCase cases[] = {
      {"a region that starts with the section sign is silent", "", {}, "\xC2\xA7 world",
       {Sync(0), Lang(0, "fra"), Phon(0, "b a t")}, "0@0-2 5@0-8{tag='phon' norm=''} 3@2-3 0@3-8"},
      {"section signs are removed with the blanks before them", "", {}, "Hello \xC2\xA7 world",
       {Sync(0), Lang(0, "fra"), Phon(0, "b a t"), Bookmark(9, "m")},
       "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11", "16384>0 36>0='fra' 34>0='b a t' 29>6='m'", "Hello world"},
  };
  for (const FillCase &c : cases) RunFill(c);
}

TEST(FillLingDb, MarkersSortedByPositionAfterTheLeadingOnes) {
  // Bookmark "a" and the WORD marker are fed after "b" but move ahead of it, while "b" and "c",
  // both at 6, keep the order in which they were fed.
  Filler f;
  ASSERT_EQ(f.Open(), 0u);
  // The leading group keeps its order; the rest sorts stably.
  ASSERT_EQ(f.Fill("Hello world", {Sync(0), Bookmark(0, "z"), Bookmark(6, "b"), Bookmark(0, "a"), Bookmark(6, "c"),
                                   Word(0, 5), Bookmark(3, "m")}),
            0u);
  EXPECT_EQ(f.env.MarkersText(), "16384>0 29>0='z' 29>0='a' 1>0 29>3='m' 29>6='b' 29>6='c'");
}

TEST(FillLingDb, SentenceAfterTheFirst) {
  Filler f;
  ASSERT_EQ(f.Open(), 0u);
  ASSERT_EQ(f.Fill("Hello world", {Sync(0), Tn(6, "spell")}), 0u);
  // No writer runs here, so the test has to empty the database itself or the next fill would fail.
  f.Clear();
  // The second sentence's positions count from its SYNC marker.
  ASSERT_EQ(f.Fill("Hi you", {Sync(12, 6), Tn(15, "spell"), Bookmark(15, "b")}), 0u);
  // Tokens use offsets in the sentence, 15 - 12 = 3 for "you", while the markers below keep their
  // positions in the whole input.
  EXPECT_EQ(f.env.TokensText(), "0@0-2 5@0-3{tag='normal'} 3@2-3 0@3-6 5@3-6{tag='spell'}");
  EXPECT_EQ(f.env.MarkersText(), "16384>12:6 21>15='spell' 29>15='b'");
}

TEST(FillLingDb, PauseDurationsFollowTheMapping) {
  Filler f;
  // Parameters are named after the unmapped types; the filler has to provide the same values under
  // the mapped names, as the regions carry those.
  ASSERT_EQ(f.Open("address\tADR\nnormal\tNOR\n", {{"tnpauseduraddress", "300"}, {"tnpausedurnormal", "20"}}), 0u);
  ASSERT_EQ(f.Fill("Hello world", {Sync(0), Tn(6, "address")}), 0u);
  EXPECT_EQ(f.env.pp.Param("tnpausedurADR"), "300");
  EXPECT_EQ(f.env.pp.Param("tnpausedurNOR"), "20");
}

TEST(FillLingDb, TypesMappedForOlderDictionaries) {
  // A dictionary older than the engine names its types differently.
  Filler f;
  // Two mappings apply in turn: "Address" becomes "ADR", which is what "esctn" lists, and "ADR"
  // then becomes the tag "ADDRESS-REGION". Checking the list before the first mapping would report
  // the type as unsupported.
  ASSERT_EQ(f.Open("versioninfo\t6.3.1\nesctn\tnormal|ADR\naddress\tADR\nADR\tADDRESS-REGION\n"), 0u);
  ASSERT_EQ(f.Fill("Hello world", {Sync(0), Tn(0, "Address")}), 0u);
  EXPECT_EQ(f.env.TokensText(), "0@0-5 5@0-11{tag='ADDRESS-REGION'} 3@5-6 0@6-11");
  EXPECT_FALSE(f.Logged(kUnsupported));
}

TEST(FillLingDb, TextWithoutItsZeroByteKeepsItsLastCharacter) {
  Filler f;
  ASSERT_EQ(f.Open(), 0u);
  // The final byte may be cut off only if it is zero; here it is the "d" of "world".
  ASSERT_EQ(f.Fill("Hello world", {Sync(0)}, nullptr, false), 0u);
  EXPECT_EQ(f.env.Text(), "Hello world");
  EXPECT_EQ(f.env.TokensText(), "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11");
}

TEST(FillLingDb, CallsWithoutText) {
  struct Case {
    const char *name;
    bool nested;
    std::string text;  // "" or a lone zero byte
    std::vector<CycleMarker> markers;
    bool end;  // the marker writer has finished
    TAMR_U32 result;
    int eos;
    std::string markersAfter;
  } cases[] = {
      {"nothing yet: more input", false, "", {}, false, KX_RESULTS_NONE_NEED_MORE_INPUT, 0, "<unset>"},
      {"nothing in a nested front end: full", true, "", {}, false, KX_RESULTS_FULL, 0, "<unset>"},
      {"the end of the input", false, "", {}, true, KX_RESULTS_FULL, 1, "<unset>"},
      {"settings alone are dropped", false, "",
       {Sync(0), {MARKER_SET_VOLUME_100, 0, "", 80}, {MARKER_SET_RATE_100, 0, "", 90}, Lang(0, "ged")}, false,
       KX_RESULTS_FULL, 0, "<unset>"},
      {"other markers are kept", false, "", {Sync(0), Bookmark(0, "b"), Pause(0, 300)}, true, KX_RESULTS_FULL, 1,
       "16384>0 29>0='b' 8>0=300"},
      {"an empty text stores its markers", false, std::string(1, '\0'), {Sync(4), Bookmark(4, "b")}, false,
       KX_RESULTS_FULL, 0, "16384>4 29>4='b'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Filler f;
    // With this parameter set, an empty call reports KX_RESULTS_FULL where it would otherwise ask
    // for more input.
    ASSERT_EQ(f.Open("", c.nested ? Params{{"clcpppipelinemode", "1"}} : Params{}), 0u);
    // No zero byte is added by Feed, because the case that needs one has it in its own text.
    ASSERT_EQ(f.env.Feed(c.text, c.markers, false), 0u);
    if (c.end) {
      ASSERT_EQ(f.env.EndInput(), 0u);
    }
    TAMR_U32 result = 0;
    ASSERT_EQ(f.env.Process(0, &result), 0u);
    // SYNC, volume, rate and language markers on their own still yield a full result, but leave no
    // markers in the database. One bookmark or pause is enough to have the SYNC marker stored too.
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(f.env.Eos(), c.eos);
    EXPECT_EQ(f.env.MarkersText(), c.markersAfter);
    EXPECT_EQ(f.env.Text(), "<unset>");
    // Everything was consumed: the next call sees none of it.
    f.Clear();
    // Markers left unconsumed would turn up again in this call.
    ASSERT_EQ(f.env.Process(0, &result), 0u);
    EXPECT_EQ(f.env.MarkersText(), "<unset>");
  }
}

TEST(FillLingDb, ASentenceBeyondTheDatabasePositionsIsRefusedAndConsumed) {
  Filler f;
  ASSERT_EQ(f.Open(), 0u);
  // 70000 bytes are more than a 16-bit position can count, whose largest value is 65535.
  EXPECT_EQ(f.Fill(std::string(70000, 'a'), {Sync(0)}), KX_FE_INITLINGDB_ERR_TOO_LONG);
  EXPECT_TRUE(f.Logged(KX_FE_INITLINGDB_MSG_WRITE));
  f.Clear();
  // The refused text and its zero byte make 70001 input bytes, which is where this sentence
  // starts. The limit concerns offsets within a sentence, so the marker's large position is
  // accepted. Had the failed call not consumed its input, the old text would still be in front.
  ASSERT_EQ(f.Fill("Hello world", {Sync(70001)}), 0u);
  EXPECT_EQ(f.env.Text(), "Hello world");
  EXPECT_EQ(f.env.MarkersText(), "16384>70001");
}

TEST(FillLingDb, ResetFailsUnlessTheDatabaseWasCleared) {
  Filler f;
  ASSERT_EQ(f.Open(), 0u);
  ASSERT_EQ(f.Fill("Hello world", {Sync(0)}), 0u);
  // The second fill skips Clear() on purpose: the filler must report the database still in use
  // rather than overwrite it.
  EXPECT_NE(f.Fill("Again", {Sync(12)}), 0u);
}

// ---- conversion data ----

std::string Settings(const std::string &native = "ENU") {
  // Maps only "a", to "A"; "b" is in both inventories and needs no mapping. The phonemes "b a" of
  // GED therefore come out as "bA", which the tests below use as proof that these settings were
  // loaded.
  kxtools::ClmpSettings s(native);
  s.Map("GED", "a", "A");
  s.Inventory("GED", {"a", "b"});
  s.Inventory("ENU", {"A", "b"});
  return s.Build();
}

TEST(FillLingDbClm, TheFirstChunkHoldingTheLanguageLoads) {
  struct Case {
    const char *name;
    kxtools::ClmpForm form;
    bool opens;
  };
  const std::string bad = "not settings";
  // 251 + 4 = 255 characters, the longest list that is accepted; the next one is a single
  // character longer and must be refused. The language stands at the very end of both.
  const std::string list255 = std::string(251, 'x') + " enu";
  const std::string list256 = std::string(252, 'x') + " enu";
  std::vector<Case> cases;
  // Placing `bad` in a chunk shows which one is read. The first chunk whose list holds "enu"
  // decides: unusable settings there fail the opening even if a good chunk follows, and unusable
  // ones in skipped or later chunks do no harm.
  cases.push_back({"one chunk", kxtools::ClmpForm().Settings("enu", Settings()), true});
  cases.push_back({"chunks of other languages first",
                   kxtools::ClmpForm().Settings("fra ged", bad).Settings("ged enu", Settings()).Settings("enu", bad),
                   true});
  cases.push_back({"a later chunk does not count", kxtools::ClmpForm().Settings("enu", bad).Settings("enu", Settings()),
                   false});
  // The language must be found whatever trails it, be it a blank or an incomplete code. The list
  // doubles as the case name, which is valid because string literals last for the whole program.
  for (const char *list : {"enu", "enu ", "enu g", "enu ge", "enu ged"}) {
    cases.push_back({list, kxtools::ClmpForm().Settings(list, Settings()), true});
  }
  cases.push_back({"a list of 255 characters", kxtools::ClmpForm().Settings(list255, Settings()), true});
  cases.push_back({"a list of 256 characters", kxtools::ClmpForm().Settings(list256, Settings()), false});
  cases.push_back({"no chunk for the language", kxtools::ClmpForm().Settings("fra", Settings()), false});
  // The explicit length 4 keeps the two zero bytes, which the plain string constructor would drop.
  cases.push_back({"other chunks beside",
                   kxtools::ClmpForm().Raw("INFO", std::string("xx\0\0", 4)).Settings("enu", Settings()), true});
  cases.push_back({"a chunk without a terminated list", kxtools::ClmpForm().Raw("INFO", "xxxx"), false});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Filler f;
    const TAMR_ERROR e = f.Open("", {}, c.form.Build());
    // Compares success only, so any error code will do for a form that must not open; the code is
    // printed if the check fails.
    EXPECT_EQ(e == 0, c.opens) << std::hex << e;
    if (e != 0) continue;
    // Opening alone would not show which chunk was taken, so a conversion is run as well.
    ASSERT_EQ(f.Fill("Hello world", {Sync(0), Lang(0, "ged"), Phon(0, "b a")}), 0u);
    EXPECT_EQ(f.env.TokensText(), "0@0-5 5@0-11{tag='phon' norm='bA'} 3@5-6 0@6-11");
  }
}

TEST(FillLingDbClm, WithoutDataTheFillerDoesNotOpen) {
  // Outside a nested front end the conversion data is required, unlike in the nested case without
  // data below.
  Filler f;
  const TAMR_ERROR e = f.Open("", {}, "");
  EXPECT_NE(e, 0u);
  EXPECT_TRUE(f.Logged(KX_FE_INITLINGDB_MSG_NO_CLM));
  // Nothing stays registered.
  KxObjcEntry *entry = nullptr;
  EXPECT_NE(tts_kx_objc_GetObject(f.env.Record()->pObjc, "CLM", &entry), 0u);
}

TEST(FillLingDbClm, NestedFrontEndsReadTheComposedData) {
  {
    SCOPED_TRACE("settings whole under the composed name");
    Filler f;
    // Added before Open because the data is read while the filler opens. The settings are stored
    // bare here, without the chunks and language lists of the "clm" form.
    f.env.pp.files.Add("clm/enu", Settings());
    ASSERT_EQ(f.Open("", {{"clcpppipelinemode", "1"}}, ""), 0u);
    ASSERT_EQ(f.Fill("Hello world", {Sync(0), Lang(0, "ged"), Phon(0, "b a")}), 0u);
    EXPECT_EQ(f.env.TokensText(), "0@0-5 5@0-11{tag='phon' norm='bA'} 3@5-6 0@6-11");
  }
  {
    SCOPED_TRACE("no data: phonemes of another language are read as text");
    Filler f;
    // Missing data is tolerated here: the filler opens, and phonemes it cannot convert give way to
    // the normal reading of the text.
    ASSERT_EQ(f.Open("", {{"clcpppipelinemode", "1"}}, ""), 0u);
    ASSERT_EQ(f.Fill("Hello world", {Sync(0), Lang(0, "ged"), Phon(0, "b a")}), 0u);
    EXPECT_EQ(f.env.TokensText(), "0@0-5 5@0-11{tag='normal'} 3@5-6 0@6-11");
  }
}

TEST(FillLingDbClm, RegisteredAsClmWhileOpen) {
  Filler f;
  ASSERT_EQ(f.Open(), 0u);
  RsrcRecord *r = f.env.Record();
  KxObjcEntry *entry = nullptr;
  // This takes a hold on the object, which is given back with ReleaseObject before the filler is
  // reopened and closed.
  ASSERT_EQ(tts_kx_objc_GetObject(r->pObjc, "CLM", &entry), 0u);
  ASSERT_NE(entry, nullptr);
  // The converter is loaded: it converts for another component.
  const ICLM *clm = static_cast<const ICLM *>(entry->object.pInterface);
  char out[32] = "";
  // The length 3 counts the two phonemes and their zero byte.
  EXPECT_EQ(clm->pfConvertTranscription(entry->object.hObject, "GED", "ba", 3, out, sizeof out), 0u);
  EXPECT_STREQ(out, "bA");
  tts_kx_objc_ReleaseObject(r->pObjc, "CLM");
  // Reopen loads the data again.
  EXPECT_EQ(f.env.pp.Table(0)->pfObjReopen(f.env.pp.Object(0)), 0u);
  // Closing the filler must withdraw the registration, so the lookup after it has to fail. The
  // record is still used then, as it belongs to the environment and not to the filler.
  ASSERT_EQ(f.env.pp.CloseComponents(), 0u);
  EXPECT_NE(tts_kx_objc_GetObject(r->pObjc, "CLM", &entry), 0u);
}

TEST(FillLingDbClm, LanguageCodeCutToThreeLowerCaseLetters) {
  Filler f;
  // The shortened code is written back to the parameter itself, where other components can read
  // it.
  ASSERT_EQ(f.Open("", {{"langcode", "ENUS"}}), 0u);
  EXPECT_EQ(f.env.pp.Param("langcode"), "enu");
}

// ---- interface ----

TEST(FillLingDbInterface, VersionsAndHandles) {
  const void *table = nullptr;
  // Version 2 is refused without touching the pointer; version 0 is accepted further down.
  EXPECT_EQ(tts_kx_fe_initlingdb_GetInterface(2, &table), 0x89902001u);
  EXPECT_EQ(table, nullptr);
  ASSERT_EQ(tts_kx_fe_initlingdb_GetInterface(0, &table), 0u);
  const auto *t = static_cast<const IPipelineModule *>(table);
  EXPECT_EQ(t->pfClassOpen, nullptr);
  EXPECT_EQ(t->pfResourceLoad, nullptr);
  // The null argument is where the new object's handle would go, so the call must fail before it
  // creates anything.
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), 0x89902007u);
  // Not a handle from ObjOpen; the calls below must recognise this and return the error for a bad
  // handle instead of using it.
  const KX_HSAFE bad{&table, 1};
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfObjClose(bad), 0x89902008u);
  EXPECT_EQ(t->pfObjReopen(bad), 0x89902008u);
  EXPECT_EQ(t->pfProcessStart(bad, KX_HSAFE{}), 0x89902008u);
  EXPECT_EQ(t->pfProcess(bad, KX_HSAFE{}, &result), 0x89902008u);
  EXPECT_EQ(t->pfProcessEnd(bad), 0x89902008u);
}

TEST(FillLingDbInterface, ObjOpenNeedsTheSharedObjects) {
  TestHeap heap;
  // A plain PpEnv is used here because CycleEnv would bring the linguistic database with it. The
  // filler has to look up its shared objects while opening and fail there, not at the first
  // sentence.
  PpEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  // "LINGDB" and "FE_DCTLKP" are missing: nothing stays held.
  EXPECT_NE(env.AddComponent(&tts_kx_fe_initlingdb_GetInterface), 0u);
}

}  // namespace
