// The database object: opening from memory and broker data, the audio
// source of recorded prompts, add-on registration, the compatibility check,
// lookups, the load trace and fault sweeps over open and close.
#include <gtest/gtest.h>

#include <functional>

#include "apdb_env.h"
#include "platform/paramc.h"

namespace {

using aptest::Env;
using aptest::Params;
using kxtools::ApdbSpec;

// Tests that open from memory keep this string in a variable, because the database borrows the
// block until it closes; a temporary would leave it reading freed bytes.
std::string Bytes(const ApdbSpec &s) { return kxtools::ApdbBuild(s); }

// Follows one database through open, lookup and close, first from broker data and then from a
// caller's memory block, with the argument errors in between.
TEST(ApdbObject, OpensFromMemoryAndFromBrokerData) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("apdb/weather", Bytes(aptest::PromptSpec()));
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  activeprompt_db *db = nullptr;
  ASSERT_EQ(env.OpenBroker("apdb/weather", &db), 0u);
  EXPECT_STREQ(db->pName, "apdb/weather");
  EXPECT_STREQ(db->pDomain, "weather");
  EXPECT_EQ(db->u32UriMode, 0u);  // no recorded prompts
  EXPECT_EQ(tts_kx_activeprompt_db_Get(db, "hello", nullptr), 0u);
  EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(db), 0u);
  // Checked after the close, so a mapping or stream the database still held on its broker data
  // would show up as a nonzero sum.
  EXPECT_EQ(files.OpenMappings() + files.OpenStreams(), 0);

  // The pointer starts as a non-null dummy, so the null check below proves that the failed open
  // itself cleared the output.
  db = reinterpret_cast<activeprompt_db *>(1);
  EXPECT_NE(env.OpenBroker("apdb/missing", &db), 0u);
  EXPECT_EQ(db, nullptr);
  // A null output pointer at open and a null object at close are both answered with 0x88e02007.
  EXPECT_EQ(tts_kx_activeprompt_db_ObjOpen(&env.owner, "", "x", "", 0, KX_HSAFE{}, nullptr), 0x88e02007u);
  EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(nullptr), 0x88e02007u);

  // A memory block keeps the caller's name; the fetch handle is released at close.
  std::string bytes = Bytes(aptest::PromptSpec());
  ASSERT_EQ(env.OpenMemory(bytes, &db, "", "http://host/weather.apdb", KX_HSAFE{&bytes, 0x46455443}), 0u);
  EXPECT_STREQ(db->pName, "http://host/weather.apdb");
  EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(db), 0u);
  // The count is 1 after the close, so the handle was released exactly once. The failed open
  // further down must leave it at 1.
  EXPECT_EQ(env.inet.freed, 1);
  // A failed open leaves the fetch handle with the caller.
  EXPECT_NE(env.OpenMemory("RIFF", &db, "", "x", KX_HSAFE{&bytes, 0x46455443}), 0u);
  EXPECT_EQ(env.inet.freed, 1);
}

// Where the recordings of a database with RECP come from.
TEST(ApdbObject, AudioSource) {
  // One row gives the inputs of an open (name, content type, frequency, other broker data) and the
  // outcome: a return code, or the URI mode with its prefix, URI and suffix. A null prefix or URI
  // means the field stays unset.
  struct Case {
    const char *what;
    const char *name;  // null: from memory without a name
    const char *contentType;
    const char *frequency;  // null: parameter absent
    std::vector<std::string> present;  // broker data besides the database
    TAMR_ERROR rc;
    TAMR_U32 mode;
    const char *prefix, *uri, *suffix;
  };
  // The rows follow the order of precedence. A uriprefix in the content type gives mode 2 with
  // that prefix, even an empty one. Otherwise a speech base that can be opened gives mode 1: first
  // the name with /rp/ turned into /cs/, then voice and domain. Failing both, the name itself
  // becomes the URI in mode 2. The last path part is the frequency in whole kilohertz: 16000 gives
  // f16 and 22050 gives f22.
  const Case cases[] = {
      {"prefix and suffix, the last occurrence winning", "apdb/rp/x/y",
       "application/x-parlovane-activeprompt-db;uriprefix=http://a/;urisuffix=.au;uriprefix=http://b/;urisuffix=.wav",
       "22050", {"apdb/rp/x/y/f22"}, 0, 2, "http://b/", nullptr, ".wav"},
      {"an empty prefix at the end", "apdb/rp/x/y", "application/x-parlovane-activeprompt-db;uriprefix=", "22050",
       {}, 0, 2, "", nullptr, ".raw"},
      {"a suffix alone falls through to the speech base", "apdb/rp/x/y", "t;urisuffix=.pcm", "16000",
       {"apdb/cs/x/y/f16"}, 0, 1, "x-parlovane-speechbase://apdb/cs/x/y/f16", nullptr, ".pcm"},
      {"/rp/ becomes /cs/ with the kilohertz", "apdb/rp/x/y", "", "16000", {"apdb/cs/x/y/f16"}, 0, 1,
       "x-parlovane-speechbase://apdb/cs/x/y/f16", nullptr, ".raw"},
      {"voice and domain when /rp/ finds nothing", "apdb/rp/x/y", "", "22050", {"apdb/cs/demovox/weather/f22"}, 0,
       1, "x-parlovane-speechbase://apdb/cs/demovox/weather/f22", nullptr, ".raw"},
      {"voice and domain for a name without /rp/", "apdb/x", "", "22050", {"apdb/cs/demovox/weather/f22"}, 0, 1,
       "x-parlovane-speechbase://apdb/cs/demovox/weather/f22", nullptr, ".raw"},
      {"no speech base: a plain URI", "apdb/rp/x/y", "", "16000", {}, 0, 2, nullptr, "apdb/rp/x/y", ".raw"},
      {"no frequency: a plain URI", "apdb/rp/x/y", "", nullptr, {"apdb/cs/x/y/f16"}, 0, 2, nullptr, "apdb/rp/x/y",
       ".raw"},
      {"in memory without a name", nullptr, "", "16000", {}, 0, 2, nullptr, "in-memory APDB", ".raw"},
      {"a broker string without speech base", "apdb/bs", "", "16000", {}, 0x88e02014, 0, nullptr, nullptr, nullptr},
  };
  // The header names apdb/bs as a broker string. Only the last row opens a database of that name,
  // and there a missing speech base is the error 0x88e02014, while apdb/rp/x/y without one falls
  // back to a plain URI.
  const std::string header =
      "<?xml version=\"1.0\"?><TAMREK><VERSION>TAMR_1.0</VERSION><HEADER><BROKERSTRING>apdb/bs</BROKERSTRING>"
      "</HEADER></TAMREK>";
  ApdbSpec s = aptest::PromptSpec(true);
  s.attributes.emplace_back("Voice", "demovox");
  // This attribute is the fallback suffix: rows without urisuffix in their content type expect
  // .raw, and a urisuffix there overrides it.
  s.attributes.emplace_back("URISuffix", ".raw");
  const std::string bytes = Bytes(s);
  for (const Case &c : cases) {
    // Heap and streams are declared before Env and so are destroyed after it, which lets the
    // heap's final leak check cover what Env releases. Keep this order.
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    for (const std::string &p : c.present) files.Add(p, "speech base");
    if (c.name) files.Add(c.name, bytes);
    Env env(heap, files, 3, header);
    Params params = aptest::VoiceParams();
    // Without this parameter no kilohertz part can be formed, so the row with a null frequency
    // gets a plain URI although its f16 speech base is present.
    if (c.frequency) params.emplace_back("frequencyhz", c.frequency);
    ASSERT_EQ(env.Open(params), 0u) << c.what;
    activeprompt_db *db = nullptr;
    const TAMR_ERROR rc = c.name ? env.OpenBroker(c.name, &db, c.contentType) : env.OpenMemory(bytes, &db, c.contentType);
    EXPECT_EQ(rc, c.rc) << c.what;
    // A failed open leaves no object to close. The row must instead show a null pointer and
    // message 47018 carrying the database name.
    if (rc != 0) {
      EXPECT_EQ(db, nullptr);
      const kxtest::TestLog::Public *m = env.log.FindPublic(47018);
      ASSERT_NE(m, nullptr) << c.what;
      EXPECT_EQ(m->Value("apdb"), c.name);
      continue;
    }
    EXPECT_EQ(db->u32UriMode, c.mode) << c.what;
    // Null is turned into a visible text on both sides, which keeps an unset prefix distinct from
    // the empty prefix that the second row expects.
    EXPECT_STREQ(db->pUriPrefix ? db->pUriPrefix : "(null)", c.prefix ? c.prefix : "(null)") << c.what;
    EXPECT_STREQ(db->pUri ? db->pUri : "(null)", c.uri ? c.uri : "(null)") << c.what;
    EXPECT_STREQ(db->pURISuffix, c.suffix) << c.what;
    EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(db), 0u);
    EXPECT_EQ(files.OpenMappings() + files.OpenStreams(), 0) << c.what << ": the test open of the speech base is closed";
  }
}

// Walks an add-on through its shared parameters: the name list of the voice, plus an offset and a
// usage parameter per add-on. Two databases with the same add-on name show who registers, who
// listens and what each close removes.
TEST(ApdbObject, AddonRegistration) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  ApdbSpec s = aptest::PromptSpec();
  s.attributes.emplace_back("AddonName", "Extra");
  const std::string bytes = Bytes(s);
  // The list already holds another add-on, so the checks show that opening appends a name and
  // closing takes out only its own.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.Paramc(), "voiceaddons.demovox", "Other;"), 0u);
  activeprompt_db *a = nullptr, *b = nullptr;
  ASSERT_EQ(env.OpenMemory(bytes, &a), 0u);
  EXPECT_EQ(env.Param("voiceaddons.demovox"), "Other;Extra;");
  EXPECT_EQ(env.Param("voiceaddonoffset.Extra"), "0");
  EXPECT_EQ(env.Param("voiceaddonusage.Extra"), "0");
  // The listeners follow the offset and bit 0 of the usage.
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(env.Paramc(), "voiceaddonoffset.Extra", 5000), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(env.Paramc(), "voiceaddonusage.Extra", 3), 0u);
  EXPECT_EQ(a->s32AddonOffset, 5000);
  // Only bit 0 counts: usage 3 (binary 11) gives 1, and usage 2 (binary 10) gives 0.
  EXPECT_EQ(a->u32AddonUsage, 1u);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(env.Paramc(), "voiceaddonusage.Extra", 2), 0u);
  EXPECT_EQ(a->u32AddonUsage, 0u);

  // A second database of the same add-on registers nothing.
  ASSERT_EQ(env.OpenMemory(bytes, &b), 0u);
  // The second open still succeeds; the duplicate is reported once as message 47021 and the list
  // does not grow.
  EXPECT_EQ(env.log.CountPublic(47021), 1u);
  EXPECT_EQ(env.Param("voiceaddons.demovox"), "Other;Extra;");
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(env.Paramc(), "voiceaddonoffset.Extra", 7), 0u);
  EXPECT_EQ(a->s32AddonOffset, 7);
  // The second database has no listener and did not read the offset at open either: the parameter
  // was 5000 then and is 7 now, yet its field is still 0.
  EXPECT_EQ(b->s32AddonOffset, 0);
  // Closing either removes the name.
  EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(b), 0u);
  // The name goes although the database that registered it is still open, because removal goes by
  // add-on name and not by owner.
  EXPECT_EQ(env.Param("voiceaddons.demovox"), "Other;");
  EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(a), 0u);
  // The name is already gone here, so this close must leave the rest of the list as it is.
  EXPECT_EQ(env.Param("voiceaddons.demovox"), "Other;");
  // The listeners are gone: the parameters can be removed again.
  EXPECT_EQ(tts_kx_paramc_ParamRemove(env.Paramc(), "voiceaddonoffset.Extra"), 0u);
  EXPECT_EQ(tts_kx_paramc_ParamRemove(env.Paramc(), "voiceaddonusage.Extra"), 0u);

  // A missing list counts as empty; an add-on database fits whenever the voice matches.
  ASSERT_EQ(tts_kx_paramc_ParamRemove(env.Paramc(), "voiceaddons.demovox"), 0u);
  // The voice now has a different language from the database. An ordinary database would be
  // refused for that; the add-on is accepted on its voice alone.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.Paramc(), "langcode", "deu"), 0u);
  ASSERT_EQ(env.OpenMemory(bytes, &a), 0u);
  EXPECT_EQ(env.Param("voiceaddons.demovox"), "Extra;");
  EXPECT_EQ(tts_kx_activeprompt_db_CheckCompatibility(a), KX_APDB_COMPATIBLE);
  EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(a), 0u);
  // Removing the last name leaves the list parameter present with an empty value.
  EXPECT_EQ(env.Param("voiceaddons.demovox"), "");
}

// Varies the database attributes or the voice parameters per row and checks four results together:
// the state, the attribute named in the log, message 47002 and whether a lookup is let through.
TEST(ApdbObject, CompatibilitySteps) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> attributes;  // added to BaseSpec()
    Params params;                                                 // replace VoiceParams()
    TAMR_U32 state;
    const char *attribute;  // of the level-3 line, null for none
    bool message;           // 47002
  };
  const Params voice = aptest::VoiceParams();
  // Builds a parameter set from the standard voice: a key that exists gets the new value, an
  // unknown key is appended. No key ends up twice, so a row cannot depend on which duplicate would
  // win.
  auto with = [&](Params extra) {
    Params p = voice;
    for (auto &e : extra) {
      bool replaced = false;
      for (auto &q : p) {
        if (q.first == e.first) q.second = e.second, replaced = true;
      }
      if (!replaced) p.push_back(e);
    }
    return p;
  };
  // State 2 is compatible and 1 is incompatible. Missing voice parameters are not treated alike:
  // an absent raw data version passes, but an absent reduction or component id fails. Values
  // compare without case, as DEMOVOX and SMALL show, and a ReductionVersion of Null switches the
  // reduction check off. Message 47002 accompanies only the two version mismatches and the
  // component id.
  const Case cases[] = {
      {"fits", {}, voice, 2, nullptr, false},
      {"add-on with its voice", {{"AddonName", "X"}, {"Lng", "deu"}}, voice, 2, nullptr, false},
      {"add-on with another voice goes on with the language", {{"AddonName", "X"}},
       with({{"voice", "other"}}), 1, "voice", false},
      {"language", {}, with({{"langcode", "deu"}}), 1, "langcode", false},
      {"voice", {}, with({{"voice", "other"}}), 1, "voice", false},
      {"fevoice stands in for a missing voice", {},
       {{"langcode", "enu"}, {"fevoice", "DEMOVOX"}, {"voicecomponentid", "demo-1"}}, 2, nullptr, false},
      {"fevoice mismatch", {}, {{"langcode", "enu"}, {"fevoice", "x"}, {"voicecomponentid", "demo-1"}}, 1, "fevoice",
       false},
      {"raw data version", {{"RawDataVersion", "3"}}, with({{"uselectrawdataversion", "4"}}), 1,
       "uselectrawdataversion", true},
      {"raw data version unknown to the voice", {{"RawDataVersion", "3"}}, voice, 2, nullptr, false},
      {"reduction version", {{"ReductionVersion", "2"}}, with({{"uselectreductionversion", "1"}}), 1,
       "uselectreductionversion", true},
      {"reduction", {{"Reduction", "small"}}, with({{"reduction", "big"}}), 1, "reduction", false},
      {"reduction missing in the voice", {{"Reduction", "small"}}, voice, 1, "reduction", false},
      {"reduction check off", {{"Reduction", "small"}, {"ReductionVersion", "Null"}}, with({{"reduction", "big"}}),
       2, nullptr, false},
      {"reduction version not null", {{"Reduction", "small"}, {"ReductionVersion", "1"}},
       with({{"reduction", "SMALL"}}), 2, nullptr, false},
      {"component id", {}, with({{"voicecomponentid", "demo-2"}}), 1, "voicecomponentid", true},
      {"component id missing in the voice", {}, {{"langcode", "enu"}, {"voice", "demovox"}}, 1, "voicecomponentid",
       true},
  };
  for (const Case &c : cases) {
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    Env env(heap, files);
    ASSERT_EQ(env.Open(c.params), 0u) << c.what;
    ApdbSpec s = aptest::PromptSpec();
    for (auto &a : c.attributes) s.attributes.push_back(a);
    activeprompt_db *db = nullptr;
    const std::string bytes = Bytes(s);  // borrowed by the database until it closes
    ASSERT_EQ(env.OpenMemory(bytes, &db), 0u) << c.what;
    // Opening does not run the check; the state is still 0, unchecked, until the first call that
    // needs it.
    EXPECT_EQ(db->u32Compatibility, 0u);
    EXPECT_EQ(tts_kx_activeprompt_db_CheckCompatibility(db), c.state) << c.what;
    EXPECT_EQ(env.log.HasText("APDB does not match the voice: domain=weather, attribute="), c.attribute != nullptr)
        << c.what;
    if (c.attribute) {
      // The trailing comma matters: without it, an expected "voice" would also be found in a line
      // about "voicecomponentid".
      EXPECT_TRUE(env.log.HasText(std::string("attribute=") + c.attribute + ",")) << c.what;
    }
    EXPECT_EQ(env.log.CountPublic(47002), c.message ? 1u : 0u) << c.what;
    // Lookups follow the state.
    EXPECT_EQ(tts_kx_activeprompt_db_Get(db, "Hello", nullptr), c.state == 2 ? 0u : 0x88e02014u) << c.what;
    EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(db), 0u);
  }
}

TEST(ApdbObject, MissingComponentIdMessages) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  Env env(heap, files);
  // The voice is opened without a voicecomponentid, and the database loses its own below, so the
  // component id is absent on both sides. That still counts as a mismatch.
  ASSERT_EQ(env.Open({{"langcode", "enu"}, {"voice", "demovox"}}), 0u);
  ApdbSpec s = aptest::PromptSpec();
  // Relies on PromptSpec() putting VoiceComponentID last; an attribute added after it there would
  // be erased instead.
  s.attributes.erase(s.attributes.end() - 1);  // no VoiceComponentID
  activeprompt_db *db = nullptr;
  const std::string bytes = Bytes(s);  // borrowed by the database until it closes
  ASSERT_EQ(env.OpenMemory(bytes, &db), 0u);
  EXPECT_EQ(tts_kx_activeprompt_db_CheckCompatibility(db), KX_APDB_INCOMPATIBLE);
  const kxtest::TestLog::Public *m = env.log.FindPublic(47002);
  ASSERT_NE(m, nullptr);
  // The message omits the key VoiceComponentID but carries APDBComponentID, even though the
  // database has no component id.
  EXPECT_FALSE(m->Has("VoiceComponentID"));
  EXPECT_TRUE(m->Has("APDBComponentID"));
  // Back to unchecked (as the domain manager's reopen does): an empty
  // component id in the voice now fits.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.Paramc(), "voicecomponentid", ""), 0u);
  EXPECT_EQ(tts_kx_activeprompt_db_CheckCompatibility(db), KX_APDB_INCOMPATIBLE);  // the state stays
  // The result is cached in this field, so a changed voice parameter has no effect until the field
  // is reset. The lookup that follows then runs the check itself and stores the new state.
  db->u32Compatibility = KX_APDB_UNCHECKED;
  EXPECT_EQ(tts_kx_activeprompt_db_Get(db, "hello", nullptr), 0u);
  EXPECT_EQ(db->u32Compatibility, KX_APDB_COMPATIBLE);
  EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(db), 0u);
}

TEST(ApdbObject, GetIgnoresCaseAndRefusesWhenDisabled) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  ApdbSpec s = aptest::PromptSpec(true);
  // The twin copies the first prompt of the first group, takes the name of the recorded "Chime" in
  // other letters and goes into a new last group. Its own system text tells which of the two a
  // lookup returned.
  kxtools::ApdbPrompt twin = s.groups[0].prompts[0];
  twin.name = "CHIME";
  twin.system = "twin";
  s.groups.push_back({false, {twin}});
  activeprompt_db *db = nullptr;
  const std::string bytes = Bytes(s);  // borrowed by the database until it closes
  ASSERT_EQ(env.OpenMemory(bytes, &db), 0u);
  ActivePrompt p{};
  ASSERT_EQ(tts_kx_activeprompt_db_Get(db, "hElLo", &p), 0u);
  // The result carries the name as stored in the database, not as the caller spelled it.
  EXPECT_STREQ(p.pName, "Hello");
  ASSERT_EQ(tts_kx_activeprompt_db_Get(db, "chime", &p), 0u);
  EXPECT_EQ(p.u32Kind, 2u);  // groups in order: the first hit wins
  EXPECT_STREQ(p.pSystemNorm, "ding");
  // Cleared so that the null check after the failed lookup cannot be met or broken by leftovers of
  // the previous hit.
  p = ActivePrompt{};
  // "hell" is only the beginning of "Hello"; a lookup needs the whole name.
  EXPECT_EQ(tts_kx_activeprompt_db_Get(db, "hell", &p), 0x88e02014u);
  EXPECT_EQ(p.pName, nullptr);  // nothing filled
  // Disabling gives the not-found code and is reversible: the same name is found again once the
  // flag is back to 1.
  db->u32Enabled = 0;
  EXPECT_EQ(tts_kx_activeprompt_db_Get(db, "hello", &p), 0x88e02014u);
  db->u32Enabled = 1;
  EXPECT_EQ(tts_kx_activeprompt_db_Get(db, "hello", nullptr), 0u);
  EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(db), 0u);
}

// Opens the same bytes at log levels 3 and 4. Level 3 must produce no trace records; level 4 must
// produce a begin record, the prompts in merged order and an end record.
TEST(ApdbObject, LoadTraceOnlyWithATraceSubscriber) {
  ApdbSpec s = aptest::PromptSpec(true);
  s.attributes.emplace_back("TNType", "TIME");
  // Merged order: longer system text first, so "Chime" (4) after "Hello" (11),
  // and "Long" (recorded, 16) before both.
  kxtools::ApdbPrompt longer;
  longer.name = "Long";
  longer.system = "a much longer one";
  longer.recording = 1;
  longer.beginCond = 5;
  longer.beginChar = ';';
  // Placed in the recorded group, the second one, yet expected first in the trace, which shows
  // that the order comes from the system text and not from the group.
  s.groups[1].prompts.insert(s.groups[1].prompts.begin(), longer);
  const std::string bytes = Bytes(s);
  for (TAMR_U32 level : {3u, 4u}) {
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    Env env(heap, files, level);
    ASSERT_EQ(env.Open(), 0u);
    activeprompt_db *db = nullptr;
    ASSERT_EQ(env.OpenMemory(bytes, &db, "application/x-parlovane-activeprompt-db;uriprefix=u/"), 0u);
    const auto &t = env.log.Traces();
    if (level == 3) {
      EXPECT_TRUE(t.empty());
    } else {
      std::vector<std::string> names;
      for (const auto &r : t) {
        // Each prompt has a text record and a binary record, both with id 204. Only the text
        // record carries the name, so the binary ones are skipped.
        if (r.id == 204 && !r.binary) names.push_back(r.pairs.at(0).second);
      }
      EXPECT_EQ(names, (std::vector<std::string>{"Long", "Hello", "Chime"}));
      // One begin record, two records for each of the three prompts and one end record make 8.
      // This also guards the fixed indexes used below.
      ASSERT_GE(t.size(), 8u);
      EXPECT_EQ(t.front().id, 203u);
      EXPECT_EQ(t.front().pairs.at(0).first, "BEG");
      // The begin record is searched by key, since only its first pair, BEG, has a fixed place
      // here.
      bool sawTypes = false, sawPrefix = false;
      for (const auto &[k, v] : t.front().pairs) {
        sawTypes = sawTypes || (k == "TNTYPE" && v == "TIME|TIME|");
        sawPrefix = sawPrefix || (k == "URIPREFIX" && v == "u/");
      }
      EXPECT_TRUE(sawTypes);
      EXPECT_TRUE(sawPrefix);
      EXPECT_EQ(db->u32Compatibility, KX_APDB_UNCHECKED);  // the trace leaves the check to the first use
      EXPECT_EQ(t.back().id, 203u);
      EXPECT_EQ(t.back().pairs.at(0).first, "END");
      // The first prompt record: its type and display conditions, then its unit ids.
      const auto &first = t[1];
      EXPECT_EQ(first.id, 204u);
      EXPECT_EQ(first.pairs.at(1).second, "rAP");
      // The begin character ';' set on this prompt appears in brackets; the end condition, left at
      // its default, appears as [*].
      EXPECT_EQ(first.pairs.at(2).second, "[;]");
      EXPECT_EQ(first.pairs.at(3).second, "[*]");
      EXPECT_TRUE(t[2].binary);
      // Index 4 follows from the order: 0 is the begin record, 1 and 2 belong to "Long", 3 and 4
      // to "Hello".
      const auto &hello = t[4];
      EXPECT_TRUE(hello.binary);
      // Three ids in 12 bytes, so 4 bytes each.
      EXPECT_EQ(hello.data.size(), 12u);  // three unit ids
    }
    EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(db), 0u);
  }
}

// Every allocation of open and close may fail: each run returns an error or
// succeeds, and leaks nothing (the test heap checks at the end).
TEST(ApdbObject, FaultSweepOverOpenAndClose) {
  ApdbSpec s = aptest::PromptSpec(true);
  // The add-on name, types, phoneme group and alias give the open more to build, and so more
  // allocations that the sweep can make fail.
  s.attributes.emplace_back("AddonName", "Extra");
  s.attributes.emplace_back("TNType", "TIME|DATE");
  s.phonemeGroups = {{"PG01", "a"}};
  s.aliases = {{"CLOCK", "TIME"}};
  const std::string bytes = Bytes(s);
  for (int fromBroker = 0; fromBroker < 2; ++fromBroker) {
    for (TAMR_U32 level : {3u, 4u}) {
      bool succeeded = false;
      // n is the allocation that fails, starting from the first. The sweep moves it on until a run
      // opens and closes with no failure reported; 2000 only bounds the loop, and reaching it
      // fails the check after it.
      for (long n = 1; n < 2000 && !succeeded; ++n) {
        kxtest::TestHeap heap;
        kxtest::TestDataStreams files;
        files.Add("apdb/rp/x/y", bytes);
        // With this speech base present, the search for the audio source succeeds, so its test
        // open lies within the sweep too.
        files.Add("apdb/cs/x/y/f16", "base");
        Env env(heap, files, level);
        Params params = aptest::VoiceParams();
        params.emplace_back("frequencyhz", "16000");
        ASSERT_EQ(env.Open(params), 0u);
        activeprompt_db *db = nullptr;
        // Armed only after Env is open, so the failures hit the database code and not the set-up
        // of the test.
        heap.FailAt(n);
        const TAMR_ERROR rc = fromBroker ? env.OpenBroker("apdb/rp/x/y", &db, "t;urisuffix=.wav")
                                         : env.OpenMemory(bytes, &db, "t;urisuffix=.wav", "apdb/rp/x/y");
        const bool failed = heap.Failed();
        if (rc != 0) {
          EXPECT_EQ(db, nullptr);
          // An error is accepted only if an allocation really failed; any other error would be a
          // fault of the open itself.
          EXPECT_TRUE(failed) << n;
          // Disarmed first, so that reading the parameter cannot run into the planned failure.
          heap.FailAt(0);
          // A failed open must take back its add-on registration completely: the list did not
          // exist before, so it must not exist now, not even empty.
          EXPECT_EQ(env.Param("voiceaddons.demovox"), "<missing>") << n;
          continue;
        }
        // The close may meet the failing allocation itself; it still frees everything.
        const TAMR_ERROR closed = tts_kx_activeprompt_db_ObjClose(db);
        heap.FailAt(0);
        if (closed != 0) {
          // Running out of memory is the only error the close may report, and always with this
          // code.
          EXPECT_EQ(closed, 0x88e0200au) << n;
        } else if (!heap.Failed()) {
          succeeded = true;
        }
        (void)failed;
      }
      // Guards against a sweep that never reached a clean run and so would not have covered all
      // allocations.
      EXPECT_TRUE(succeeded);
    }
  }
}

}  // namespace
