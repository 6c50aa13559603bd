// Reading APDB files: attributes, phoneme groups, groups and aliases, the
// version, unknown chunks, and files whose tables point outside their chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "apdb_env.h"
#include "platform/riffreader.h"
#include "tools/riffwriter.h"

namespace {

using kxtools::ApdbChunks;
using kxtools::ApdbSpec;

class ApdbFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }
  void TearDown() override {
    if (db != nullptr) {
      EXPECT_EQ(tts_kx_activeprompt_db_ObjClose(db), 0u);
    }
  }
  // The database borrows its bytes: the fixture keeps them until the next open.
  TAMR_ERROR Open(const std::string &bytes) {
    if (db != nullptr) tts_kx_activeprompt_db_ObjClose(db);
    db = nullptr;
    held = bytes;
    const TAMR_ERROR rc = env.OpenMemory(held, &db);
    if (rc != 0) {
      EXPECT_EQ(db, nullptr);
    }
    return rc;
  }
  TAMR_ERROR Open(const ApdbSpec &spec) { return Open(kxtools::ApdbBuild(spec)); }
  std::string Types() {
    zmitstring *s = nullptr;
    EXPECT_EQ(tts_kx_zmitstring_ObjOpen(env.Heap(), &s), 0u);
    tts_kx_activeprompt_db_GetTNTypes(db, s);
    std::string out = tts_kx_zmitstring_CStr(s) ? tts_kx_zmitstring_CStr(s) : "";
    tts_kx_zmitstring_ObjClose(s);
    return out;
  }
  const PartsGroup &Group(TAMR_U32 i) {
    PartsGroup *g = nullptr;
    EXPECT_TRUE(tts_kx_vector_GetElemAt(db->pGroups, i, (void **)&g));
    return *g;
  }

  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  aptest::Env env{heap, files};
  std::string held;
  activeprompt_db *db = nullptr;
};

TEST_F(ApdbFile, OnlyFormatOpensAndGroupsMatchEveryType) {
  ApdbSpec s;
  s.groups.push_back({});
  ASSERT_EQ(Open(s), 0u);
  EXPECT_STREQ(db->szFormat, "7.1.0");
  EXPECT_STREQ(db->pName, "in-memory APDB");
  EXPECT_EQ(db->u32Enabled, 1u);
  ASSERT_EQ(tts_kx_vector_GetSize(db->pGroups), 1u);
  EXPECT_STREQ(Group(0).pTypes, "*");
  // No voice attributes: the check says it does not fit, and nothing is listed.
  EXPECT_EQ(Types(), "");
}

TEST_F(ApdbFile, StoresAttributesCutToTheirWidths) {
  ApdbSpec s = aptest::PromptSpec();
  s.attributes.insert(s.attributes.end(), {{"Reduction", "a-very-long-reduction"},
                                           {"ReductionVersion", "NULL"},
                                           {"RawDataVersion", "1.2.3.4.5.6"},
                                           {"Mode", "automatic"},
                                           {"OriOrth", ""},
                                           {"TNType", "TIME|DATE"},
                                           {"PhrasePunctuation", ",;"},
                                           {"AllPunctuation", ",;.!?"},
                                           {"URISuffix", ".wav"},
                                           {"SomethingElse", "kept out"},
                                           {"Lng", "enu-long-code"},
                                           {"Format", "9.9.9"}});
  ASSERT_EQ(Open(s), 0u);
  EXPECT_STREQ(db->szReduction, "a-very-long");
  EXPECT_STREQ(db->szReductionVersion, "NULL");
  EXPECT_STREQ(db->szRawDataVersion, "1.2.3.4");
  EXPECT_STREQ(db->szMode, "automatic");
  EXPECT_EQ(db->u32OriOrth, 1u);
  EXPECT_STREQ(db->pPhrasePunctuation, ",;");
  EXPECT_STREQ(db->pAllPunctuation, ",;.!?");
  EXPECT_STREQ(db->pURISuffix, ".wav");
  EXPECT_STREQ(db->szLng, "enu-lon");  // the later value replaces the earlier, cut to 7
  EXPECT_STREQ(db->szFormat, "7.1.0");  // a later Format pair changes nothing
  EXPECT_STREQ(Group(0).pTypes, "TIME|DATE");
  EXPECT_TRUE(env.log.HasText("APDB attribute Domain=weather"));
  EXPECT_TRUE(env.log.HasText("APDB attribute SomethingElse=kept out"));
  EXPECT_FALSE(env.log.HasText("APDB attribute Format"));
}

TEST_F(ApdbFile, FormatMustComeFirstAndRead710) {
  ApdbSpec s = aptest::BaseSpec();
  std::swap(s.attributes[0], s.attributes[1]);
  EXPECT_EQ(Open(s), 0x88e02001u);
  EXPECT_TRUE(env.log.HasText("APDB Format: 7.0.0 not supported"));

  s = aptest::BaseSpec();
  s.attributes[0].second = "7.1.0 ";
  EXPECT_EQ(Open(s), 0x88e02001u);
  EXPECT_TRUE(env.log.HasText("APDB Format: 7.1.0  not implemented"));

  s.attributes[0].second = "7.1.0-and-much-more";  // kept to 11 characters, still not 7.1.0
  EXPECT_EQ(Open(s), 0x88e02001u);
  EXPECT_TRUE(env.log.HasText("APDB Format: 7.1.0-and-m not implemented"));
}

TEST_F(ApdbFile, UnitIdSizeMustBeFour) {
  ApdbSpec s = aptest::BaseSpec();
  s.attributes.emplace_back("UnitIDSize", "8");
  EXPECT_EQ(Open(s), 0x88e02001u);
  EXPECT_NE(env.log.FindPublic(47000), nullptr);
}

TEST_F(ApdbFile, LongKeysAndValuesAreTheReadersRefusal) {
  ApdbSpec s = aptest::BaseSpec();
  s.attributes.emplace_back(std::string(64, 'k'), "v");
  EXPECT_EQ(Open(s), KX_RIFF_ERR_BUFFER_TOO_SMALL);
  s = aptest::BaseSpec();
  s.attributes.emplace_back("Voice", std::string(256, 'v'));
  EXPECT_EQ(Open(s), KX_RIFF_ERR_BUFFER_TOO_SMALL);
  s = aptest::BaseSpec();
  s.attributes.emplace_back(std::string(63, 'k'), std::string(255, 'v'));
  EXPECT_EQ(Open(s), 0u);
}

TEST_F(ApdbFile, AKeyEndingThePayloadHasTheEmptyValue) {
  ApdbChunks c = kxtools::ApdbBuildChunks(aptest::BaseSpec());
  c[0].second += std::string("OriOrth") + '\0';
  ASSERT_EQ(Open(kxtools::ApdbForm(c)), 0u);
  EXPECT_EQ(db->u32OriOrth, 1u);
  // Unterminated text is the reader's data failure.
  c[0].second += "Lng";
  EXPECT_EQ(Open(kxtools::ApdbForm(c)), KX_RIFF_ERR_DATA);
}

TEST_F(ApdbFile, PhonemeGroupKeys) {
  ApdbSpec s = aptest::PromptSpec();
  s.phonemeGroups = {{"PG7", "a"}, {"PGx7", "b"}, {"PG007", "c"}, {"PG07", "p t k"}, {"PG99", "m n"},
                     {"PG99", "m n N"}, {"XX01", "d"}, {"PG05", ""}};
  ASSERT_EQ(Open(s), 0u);
  EXPECT_EQ(db->u32HasPhonemeGroups, 1u);
  EXPECT_STREQ(tts_kx_activeprompt_db_PhonemeGroup(db, 7), "p t k");
  EXPECT_STREQ(tts_kx_activeprompt_db_PhonemeGroup(db, 99), "m n N");  // the later value wins
  for (TAMR_U32 n : {0u, 1u, 5u, 70u, 100u, 255u}) EXPECT_EQ(tts_kx_activeprompt_db_PhonemeGroup(db, n), nullptr) << n;
  // Without PHGP every group is missing: a condition-7 record then fails.
  ASSERT_EQ(Open(aptest::PromptSpec()), 0u);
  EXPECT_EQ(tts_kx_activeprompt_db_PhonemeGroup(db, 7), nullptr);
}

TEST_F(ApdbFile, TwoTextGroupsAndOneMessage) {
  ApdbSpec s = aptest::PromptSpec(true);
  s.groups.push_back(s.groups[0]);
  s.groups.back().prompts[0].name = "Again";
  ASSERT_EQ(Open(s), 0u);
  ASSERT_EQ(tts_kx_vector_GetSize(db->pGroups), 3u);
  EXPECT_EQ(Group(0).u32Kind, 1u);
  EXPECT_EQ(Group(1).u32Kind, 2u);
  EXPECT_EQ(Group(2).u32Kind, 1u);
  EXPECT_EQ(env.log.CountPublic(47020), 1u);
  EXPECT_EQ(env.log.FindPublic(47020)->Value("chunk"), "APPR");
}

TEST_F(ApdbFile, Aliases) {
  ApdbSpec s = aptest::PromptSpec(true);
  s.attributes.emplace_back("TNType", "TIME|DATE");
  s.aliases = {{"CLOCK", "TIME"}, {"DAY", "DATE"}};
  ASSERT_EQ(Open(s), 0u);
  EXPECT_STREQ(Group(0).pTypes, "TIME|DATE|CLOCK|DAY");  // the first group listing the type
  EXPECT_STREQ(Group(1).pTypes, "TIME|DATE");
  EXPECT_EQ(Types(), "TIME|DATE|CLOCK|DAY|TIME|DATE|");

  s.aliases = {{"CLOCK", "TIM"}};
  EXPECT_EQ(Open(s), 0x88e02004u);
  const kxtest::TestLog::Public *m = env.log.FindPublic(47017);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("chunk"), "TNAL");
  EXPECT_EQ(m->Value("alias"), "CLOCK");
}

TEST_F(ApdbFile, AliasBeforeAnyGroup) {
  ApdbSpec s = aptest::PromptSpec();
  s.aliases = {{"CLOCK", "*"}};
  ApdbChunks c = kxtools::ApdbBuildChunks(s);
  // Move TNAL in front of APPR.
  auto appr = std::find_if(c.begin(), c.end(), [](auto &x) { return x.first == "APPR"; });
  auto tnal = std::find_if(c.begin(), c.end(), [](auto &x) { return x.first == "TNAL"; });
  std::iter_swap(appr, tnal);
  EXPECT_EQ(Open(kxtools::ApdbForm(c)), 0x88e02004u);
  EXPECT_NE(env.log.FindPublic(47017), nullptr);
  // In its place, the alias matches the "*" of the group.
  ASSERT_EQ(Open(s), 0u);
  EXPECT_STREQ(Group(0).pTypes, "*|CLOCK");
}

TEST_F(ApdbFile, U8vColumns) {
  ApdbSpec s = aptest::PromptSpec();
  s.attributes.emplace_back("IdxU8V:PhrsBnd", "0");
  for (auto &w : s.groups[0].prompts[0].words) w.u8v = {3};
  ASSERT_EQ(Open(s), 0u);
  EXPECT_EQ(db->u16U8VColumns, 1u);
  EXPECT_EQ(db->u32HasPhrsBnd, 1u);
  EXPECT_EQ(db->u32HasWordPrm, 0u);
  EXPECT_EQ(db->u16PhrsBndColumn, 0u);
  EXPECT_EQ(db->u32U8VPSize, 2u);

  s.attributes.back().second = "1";  // one column: index 1 is outside the row
  EXPECT_EQ(Open(s), 0x88e02004u);

  s.attributes.back().second = "1";
  s.attributes.emplace_back("IdxU8V:WordPrm", "0");
  for (auto &w : s.groups[0].prompts[0].words) w.u8v = {7, 2};
  ASSERT_EQ(Open(s), 0u);
  EXPECT_EQ(db->u16U8VColumns, 2u);
  EXPECT_EQ(db->u16WordPrmColumn, 0u);
  EXPECT_EQ(db->u16PhrsBndColumn, 1u);
  EXPECT_EQ(db->pU8VP[1 * 2 + 1], 2u);  // word 1, phrase boundary
}

TEST_F(ApdbFile, UnknownChunksAreLoggedAndSkipped) {
  ApdbSpec s = aptest::PromptSpec();
  s.extraChunks = {{"XTRA", "abc"}};
  ASSERT_EQ(Open(s), 0u);
  EXPECT_TRUE(env.log.HasText("Unknown data: XTRA for in-memory APDB"));
  EXPECT_EQ(tts_kx_activeprompt_db_Get(db, "hello", nullptr), 0u);
}

TEST_F(ApdbFile, Versions) {
  const ApdbChunks c = kxtools::ApdbBuildChunks(aptest::PromptSpec());
  EXPECT_EQ(Open(kxtools::ApdbForm(c, "7.2.0")), 0u);
  EXPECT_EQ(Open(kxtools::ApdbForm(c, "7.1.9")), 0u);
  EXPECT_EQ(Open(kxtools::ApdbForm(c, "6.9.9")), 0u);
  EXPECT_EQ(Open(kxtools::ApdbForm(c, "7.2.1")), KX_RIFF_ERR_DATA);
  EXPECT_EQ(Open(kxtools::ApdbForm(c, "7.3.0")), KX_RIFF_ERR_DATA);
  EXPECT_EQ(Open(kxtools::ApdbForm(c, "8.0.0")), KX_RIFF_ERR_DATA);
  // Other families of the form read alike.
  EXPECT_EQ(Open(kxtools::ApdbForm(c, "7.2.0", "RIF4")), 0u);
  kxtools::RiffWriter w("RIFF", "APDX");
  w.Version("7.2.0");
  EXPECT_NE(Open(w.FinishString()), 0u);
}

// Every file the builder lists breaks one rule; each must be refused at open
// without reading outside the bytes present, and the unbroken sample opens.
TEST_F(ApdbFile, RefusesFilesThatBreakARule) {
  ASSERT_EQ(Open(kxtools::ApdbSampleSpec()), 0u);
  for (const kxtools::ApdbRefusedCase &k : kxtools::ApdbRefusedCases()) {
    env.log.Clear();
    EXPECT_EQ(Open(k.bytes), k.code) << k.name;
    if (k.code == 0x88e02004 && env.log.FindPublic(47017) == nullptr) {
      const kxtest::TestLog::Public *m = env.log.FindPublic(47003);
      ASSERT_NE(m, nullptr) << k.name;
      EXPECT_EQ(m->Value("apdb"), "in-memory APDB");
    }
  }
}

TEST_F(ApdbFile, RecordsAndWordsReadInPlace) {
  ApdbSpec s = aptest::PromptSpec(true);
  s.groups[0].prompts[0].alignment = std::vector<uint8_t>{5, 6};
  s.groups[0].prompts[0].beginCond = 5;
  s.groups[0].prompts[0].beginChar = ',';
  s.groups[0].prompts[0].endCond = 7;
  s.groups[0].prompts[0].endChar = 12;
  ASSERT_EQ(Open(s), 0u);
  ActivePrompt p{};
  ASSERT_EQ(tts_kx_activeprompt_db_Get(db, "HELLO", &p), 0u);
  EXPECT_EQ(p.pDb, db);
  EXPECT_EQ(p.u32Kind, 1u);
  EXPECT_STREQ(p.pName, "Hello");
  EXPECT_STREQ(p.pUserNorm, "hello world");
  EXPECT_STREQ(p.pSystemNorm, "hello world");
  EXPECT_STREQ(p.pPhonetic, "");
  EXPECT_EQ(p.u32BeginCond, 5u);
  EXPECT_EQ(p.u8BeginChar, ',');
  EXPECT_EQ(p.u32EndCond, 7u);
  EXPECT_EQ(p.u8EndChar, 12u);
  ASSERT_EQ(p.u16Words, 2u);
  ASSERT_NE(p.pUnitIds, nullptr);
  TAMR_U32 unit = 0;
  std::memcpy(&unit, p.pUnitIds + 8, 4);
  EXPECT_EQ(unit, 13u);
  TAMR_U16 off = 0, first = 0, count = 0;
  std::memcpy(&off, p.pWords + 8, 2);
  std::memcpy(&first, p.pWords + 10, 2);
  std::memcpy(&count, p.pWords + 12, 2);
  EXPECT_STREQ(p.pPhonetic + off, "w3ld");
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(count, 2u);
  TAMR_U32 alv = 0;
  std::memcpy(&alv, db->pALV1, 4);
  EXPECT_EQ(db->pALV2[alv + 2], 6u);

  ASSERT_EQ(tts_kx_activeprompt_db_Get(db, "chime", &p), 0u);
  EXPECT_EQ(p.u32Kind, 2u);
  EXPECT_EQ(p.u32UnitIndex, 4u);
  EXPECT_EQ(p.pUnitIds, nullptr);
  EXPECT_EQ(p.pUserNorm, nullptr);
  EXPECT_STREQ(p.pSystemNorm, "ding");
}

TEST_F(ApdbFile, BuilderTextSource) {
  const char *source =
      "# a small domain\n"
      "version 7.2.0\n"
      "attr Format 7.1.0\n"
      "attr Lng enu\n"
      "attr Voice demovox\n"
      "attr Domain weather\n"
      "attr TNType TIME\n"
      "phgp PG03 a e\n"
      "group APPR\n"
      "prompt Sunny|it is sunny|it is sunny|-|5 , 7 3|1 2 3|\n"
      "word It 0 1 0\n"
      "word sAni 1 2 65535\n"
      "align 4 5\n"
      "group RECP\n"
      "prompt Rain|rain|||0 0 0 0||9\n"
      "alias CLOCK TIME\n";
  ApdbSpec s;
  std::string error;
  ASSERT_TRUE(kxtools::ApdbParseSource(source, &s, &error)) << error;
  ASSERT_EQ(Open(s), 0u);
  EXPECT_STREQ(Group(0).pTypes, "TIME|CLOCK");
  EXPECT_STREQ(tts_kx_activeprompt_db_PhonemeGroup(db, 3), "a e");
  ActivePrompt p{};
  db->u32Compatibility = KX_APDB_COMPATIBLE;
  ASSERT_EQ(tts_kx_activeprompt_db_Get(db, "sunny", &p), 0u);
  EXPECT_EQ(p.u8BeginChar, ',');
  EXPECT_EQ(p.u8EndChar, 3u);
  EXPECT_EQ(p.u16Words, 2u);
  ASSERT_EQ(tts_kx_activeprompt_db_Get(db, "rain", &p), 0u);
  EXPECT_EQ(p.u32UnitIndex, 9u);
  EXPECT_EQ(p.pSystemNorm, nullptr);
  EXPECT_FALSE(kxtools::ApdbParseSource("prompt x|||||0 0 0 0||\n", &s, &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
  EXPECT_FALSE(kxtools::ApdbParseSource("group APPR\nprompt x|y\n", &s, &error));
}

}  // namespace

namespace {

// The fuzz seeds reach past the open: the well-formed ones open, each broken
// one is refused.
TEST_F(ApdbFile, FuzzSeedsOpenOrAreRefused) {
  const std::pair<const char *, bool> seeds[] = {
      {"minimal", true},          {"full", true},           {"cond7_missing_group", true},
      {"tnal_first", false},      {"version_too_new", false}, {"name_past_strp", false},
      {"record_count_wrapping", false}, {"word_units_past_uidp", false}, {"truncated", false}};
  for (const auto &[name, opens] : seeds) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/tests/fuzz/corpus/apdb/" + name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(Open(bytes.str()) == 0, opens) << name;
  }
  // The builder's refused files among the seeds are refused as well.
  int refused = 0;
  for (const auto &e : std::filesystem::directory_iterator(std::string(KX_SOURCE_DIR) + "/tests/fuzz/corpus/apdb")) {
    if (e.path().filename().string().rfind("refused_", 0) != 0) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::ostringstream b;
    b << f.rdbuf();
    EXPECT_NE(Open(b.str()), 0u) << e.path();
    ++refused;
  }
  EXPECT_EQ(refused, (int)kxtools::ApdbRefusedCases().size());
  // A condition-7 record naming group 150 finds no group.
  std::ifstream in(std::string(KX_SOURCE_DIR) + "/tests/fuzz/corpus/apdb/cond7_missing_group", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  ASSERT_EQ(Open(bytes.str()), 0u);
  ActivePrompt p{};
  ASSERT_EQ(tts_kx_activeprompt_db_GetRecord(db, 0, 0, &p), 0u);
  EXPECT_EQ(p.u32BeginCond, 7u);
  EXPECT_EQ(tts_kx_activeprompt_db_PhonemeGroup(db, p.u8BeginChar), nullptr);  // 150: the condition fails
  EXPECT_STREQ(tts_kx_activeprompt_db_PhonemeGroup(db, 1), "a");
}

}  // namespace
