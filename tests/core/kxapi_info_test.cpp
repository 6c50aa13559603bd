// Lists, versions, resources, logs and lip sync through the public
// functions: counts and copies of the installed languages, voices and
// speech databases, NTS and CLM information, the product version,
// resource load and unload, the trace-output path, the file log settings
// writing log files, and mouth positions through the phoneme map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/kxapi.h"
#include "kxapi_fixture.h"
#include "platform/paramc.h"
#include "test_install.h"
#include "tools/dctcompile.h"
#include "tools/riffwriter.h"

namespace {

using kxapitest::NumberParam;
using kxapitest::TextParam;
using kxapitest::World;
using kxtest::PipelineSpec;

using Params = std::vector<std::pair<std::string, std::string>>;

// The eight common pairs come first and the extra ones are appended. The language and voice
// versions differ on purpose, 5.1.0 against 1.2.3, so a list that mixes them up fails its test.
Params VoiceParams(const std::string &language, const std::string &code, const std::string &voice,
                   const std::string &hz, Params more = {}) {
  Params p = {{"language", language},   {"langcode", code},       {"voice", voice},
              {"frequencyhz", hz},      {"gender", "female"},     {"age", "adult"},
              {"langversion", "5.1.0"}, {"voiceversion", "1.2.3"}};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

// Five languages; english has two voices and anna two speech databases.
std::string ListHeader(const std::string &extraCode = "") {
  std::vector<std::string> docs = {
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/anna/22/text/pcm",
                                          {"test/tone"},
                                          VoiceParams("english", "enu", "anna", "22050"),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(
          PipelineSpec{"pipeline/english/anna/16/premium/text/pcm",
                       {"test/tone"},
                       VoiceParams("english", "enu", "anna", "16000",
                                   {{"voicemodel", "premium"}, {"voiceoperatingpoint", "premium"}}),
                       {},
                       ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/english/kate/22/text/pcm",
                                          {"test/tone"},
                                          VoiceParams("english", "enu", "kate", "22050"),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/french/marie/16/text/pcm",
                                          {"test/tone"},
                                          VoiceParams("french", "frf", "marie", "16000"),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/german/petra/22/text/pcm",
                                          {"test/tone"},
                                          VoiceParams("german", "ged", "petra", "22050"),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/spanish/jorge/22/text/pcm",
                                          {"test/tone"},
                                          VoiceParams("spanish", "spu", "jorge", "22050"),
                                          {},
                                          ""}),
      kxtest::PipelineHeader(PipelineSpec{"pipeline/italian/luca/22/text/pcm",
                                          {"test/tone"},
                                          VoiceParams("italian", "iti", "luca", "22050"),
                                          {},
                                          ""}),
  };
  // A non-empty code adds a sixth language whose code is that text; the test of overlong codes
  // passes "zulu" to get one that does not fit its field.
  if (!extraCode.empty())
    docs.push_back(kxtest::PipelineHeader(PipelineSpec{
        "pipeline/zulu/z/22/text/pcm", {"test/tone"}, VoiceParams("zulu", extraCode, "z", "22050"), {}, ""}));
  return kxtest::JoinHeaders(docs);
}

// The count is both input and output: it goes in as the number of places in the array and comes
// back as the number of installed languages, whatever was copied. It therefore has to be set again
// before every call.
TEST(KxApiLists, LanguagesCountAndCopy) {
  World w(ListHeader());
  ASSERT_EQ(w.engine.Initialize(), 0u);
  const KX_HSPEECH cls = w.engine.Class();
  TAMR_U16 count = 0;
  KX_LANGUAGE langs[10];
  // Filling the array with 'x' makes untouched records visible: a record that still starts with
  // 'x' was not written.
  memset(langs, 'x', sizeof langs);
  // Count 0 reads no array.
  EXPECT_EQ(kx_ttsGetLanguageList(cls, langs, &count), 0u);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(langs[0].szLanguage[0], 'x');
  // A null array is accepted even with a count above 0 and serves to ask for the number alone.
  count = 3;
  EXPECT_EQ(kx_ttsGetLanguageList(cls, nullptr, &count), 0u);
  EXPECT_EQ(count, 5);
  // Fewer places than languages: those places filled, the count of all.
  count = 2;
  EXPECT_EQ(kx_ttsGetLanguageList(cls, langs, &count), 0u);
  EXPECT_EQ(count, 5);
  // With two places given, index 2 is the first record past the end, so the 'x' there shows that
  // the copy stopped in time.
  EXPECT_EQ(langs[2].szLanguage[0], 'x');
  count = 10;
  EXPECT_EQ(kx_ttsGetLanguageList(cls, langs, &count), 0u);
  ASSERT_EQ(count, 5);
  std::vector<std::string> names;
  // The order of the languages is not part of what is tested, so the names are collected and
  // searched instead of being compared by position.
  for (int i = 0; i < 5; ++i) names.push_back(langs[i].szLanguage);
  EXPECT_NE(std::find(names.begin(), names.end(), "english"), names.end());
  for (int i = 0; i < 5; ++i) {
    if (names[i] != "french") continue;
    EXPECT_STREQ(langs[i].szLanguageCode, "frf");
    EXPECT_STREQ(langs[i].szVersion, "5.1.0");
  }
  EXPECT_EQ(kx_ttsGetLanguageList(cls, langs, nullptr), 0x80000006u);
}

// One code that does not fit makes the call return 0x80000009, but the list is still delivered:
// all 6 languages are counted, and only the code of the affected record is left empty. The
// three-letter codes of the other languages fit.
TEST(KxApiLists, CodesTooLongForTheRecord) {
  World w(ListHeader("zulu"));
  ASSERT_EQ(w.engine.Initialize(), 0u);
  TAMR_U16 count = 10;
  KX_LANGUAGE langs[10];
  memset(langs, 'x', sizeof langs);
  EXPECT_EQ(kx_ttsGetLanguageList(w.engine.Class(), langs, &count), 0x80000009u);
  EXPECT_EQ(count, 6);
  bool emptied = false;
  for (int i = 0; i < 6; ++i)
    emptied |= strcmp(langs[i].szLanguage, "zulu") == 0 && langs[i].szLanguageCode[0] == 0;
  EXPECT_TRUE(emptied) << "the code field of the record with the long code is empty";
}

TEST(KxApiLists, VoicesAndSpeechDatabases) {
  World w(ListHeader());
  ASSERT_EQ(w.engine.Initialize(), 0u);
  const KX_HSPEECH cls = w.engine.Class();
  KX_VOICEINFO voices[4];
  TAMR_U16 count = 4;
  // The voices are installed under "english", so the capital letter here checks that the language
  // name is matched without regard to case. Anna has two pipelines but appears once, which gives 2
  // voices from three English pipelines.
  ASSERT_EQ(kx_ttsGetVoiceList(cls, "English", voices, &count), 0u);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(voices[0].szVoiceName, "anna");
  EXPECT_STREQ(voices[1].szVoiceName, "kate");
  EXPECT_STREQ(voices[0].szLanguage, "english");
  EXPECT_STREQ(voices[0].szVersion, "1.2.3");
  EXPECT_STREQ(voices[0].szAge, "adult");
  EXPECT_STREQ(voices[0].szGender, "female");
  count = 4;
  // An unknown language is an error of its own and not an empty list.
  EXPECT_EQ(kx_ttsGetVoiceList(cls, "klingon", voices, &count), 0x80000014u);

  KX_SPEECHDBINFO dbs[4];
  count = 4;
  ASSERT_EQ(kx_ttsGetSpeechDBList(cls, "english", "anna", dbs, &count), 0u);
  ASSERT_EQ(count, 2);
  bool premium = false, full = false;
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(dbs[i].szVoiceName, "anna");
    EXPECT_STREQ(dbs[i].szLanguage, "english");
    // The database version stays at 0.0.0 although the voice has version 1.2.3, so it is not taken
    // from the voiceversion parameter.
    EXPECT_STREQ(dbs[i].szVersion, "0.0.0");
    // Frequencies are reported in whole kHz: 16000 becomes 16 and 22050 becomes 22. Both flags
    // start as false, so they also prove that each of the two databases was found.
    if (dbs[i].u16Freq == 16) premium = strcmp(dbs[i].szVoiceOperatingPoint, "premium") == 0;
    if (dbs[i].u16Freq == 22) full = dbs[i].szVoiceOperatingPoint[0] == 0;
  }
  EXPECT_TRUE(premium);
  EXPECT_TRUE(full);
  // With room for one database the call still succeeds and reports that there are 2.
  count = 1;
  EXPECT_EQ(kx_ttsGetSpeechDBList(cls, "english", "anna", dbs, &count), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(kx_ttsGetSpeechDBList(cls, "english", nullptr, dbs, &count), 0x80000006u);
  EXPECT_EQ(kx_ttsGetSpeechDBList(cls, "english", "anna", dbs, nullptr), 0x80000006u);
  EXPECT_EQ(kx_ttsGetSpeechDBList(cls, "klingon", "anna", dbs, &count), 0x80000014u);
}

// Builds the smallest CLM file the information call can read. The version and language strings end
// in a semicolon or a line break, and the test expects these endings to be gone from the result.
std::string ClmFile() {
  kxtools::RiffWriter w("RIFF", "CLMP");
  w.Version("6.3.2");
  w.Begin("CONF");
  w.StringZ("clmcfg");
  w.Raw(std::string(1, '\0'));
  w.StringZ("file_version 2.1;");
  w.StringZ("source_version 7.0.3\r\n");
  w.StringZ("enu:lexicon-enu.dat;");
  w.End();
  return w.FinishString();
}

TEST(KxApiLists, NtsAndClmInformation) {
  World w(ListHeader());
  // The file is put in place before the engine is initialised, so it is already there when the
  // speech class starts up.
  w.install.Files().Add("clm", ClmFile());
  ASSERT_EQ(w.engine.Initialize(), 0u);
  const KX_HSPEECH cls = w.engine.Class();
  KX_CLMINFO clm;
  memset(&clm, 'x', sizeof clm);
  ASSERT_EQ(kx_ttsGetClmInfo(cls, "english", &clm), 0u);
  EXPECT_STREQ(clm.szFileVersion, "file_version 2.1");
  EXPECT_STREQ(clm.szSourceVersion, "source_version 7.0.3");
  EXPECT_STREQ(clm.szLanguageEntry, "enu:lexicon-enu.dat");
  EXPECT_EQ(kx_ttsGetClmInfo(cls, "klingon", &clm), 0x80000014u);
  // The structure still held the values of the successful call, so the empty string shows that a
  // failing call clears it instead of leaving old data behind.
  EXPECT_STREQ(clm.szFileVersion, "");
  // Without system dictionary the NTS information fails and stays empty.
  char nts[128];
  memset(nts, 'x', sizeof nts);
  EXPECT_NE(kx_ttsGetNtsInfo(cls, "english", nts), 0u);
  EXPECT_STREQ(nts, "");
  EXPECT_EQ(kx_ttsGetNtsInfo(cls, "english", nullptr), 0x80000006u);
}

// The NTS information comes from the engine's own dictionary reader: the
// entry "nts_" + language code of the system dictionary's "ntscfg".
TEST(KxApiLists, NtsInformationFromTheSystemDictionary) {
  // The dictionary is compiled from source text with two entries, so that picking the English one
  // proves the lookup uses the language code and does not just take the first or only entry.
  std::string sysdct, error;
  ASSERT_TRUE(kxtools::CompileDctSource("[ntscfg]\nnts_enu\tenu;W&Z+;2.0\nnts_frf\tfrf;W&Z+;1.0\n", &sysdct,
                                        &error))
      << error;
  World w(ListHeader());
  w.install.Files().Add("sysdct", sysdct);
  ASSERT_EQ(w.engine.Initialize(), 0u);
  char nts[128];
  memset(nts, 'x', sizeof nts);
  ASSERT_EQ(kx_ttsGetNtsInfo(w.engine.Class(), "english", nts), 0u);
  EXPECT_STREQ(nts, "enu;W&Z+;2.0");
  // A language the dictionary has no entry for.
  memset(nts, 'x', sizeof nts);
  // The language is not installed either, so no code can be found for it. The buffer was filled
  // with 'x' again to show that the failure empties it.
  EXPECT_EQ(kx_ttsGetNtsInfo(w.engine.Class(), "klingon", nts), 0x80000014u);
  EXPECT_STREQ(nts, "");
  // Neither the successful nor the failing query may leave the dictionary file open.
  EXPECT_EQ(w.install.Files().OpenStreams(), 0);
}

// The expected numbers are written out here, so a change of the product version or build date has
// to be made in this test as well. Neither function needs an open engine.
TEST(KxApiVersions, ProductVersionAndBuild) {
  KX_PRODUCT_VERSION v{};
  ASSERT_EQ(kx_ttsGetProductVersion(&v), 0u);
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, 1);
  EXPECT_EQ(v.maint, 0);
  KX_ADDITIONAL_PRODUCTINFO info;
  // The fill makes the check of szExtra meaningful: the string is only empty if the call wrote to
  // it.
  memset(&info, 'x', sizeof info);
  ASSERT_EQ(kx_ttsGetAdditionalProductInfo(&info), 0u);
  EXPECT_EQ(info.buildYear, 2016);
  EXPECT_EQ(info.buildMonth, 2);
  EXPECT_EQ(info.buildDay, 29);
  EXPECT_STREQ(info.szExtra, "");
  EXPECT_EQ(kx_ttsGetProductVersion(nullptr), 0x80000006u);
  EXPECT_EQ(kx_ttsGetAdditionalProductInfo(nullptr), 0x80000006u);
}

TEST(KxApiResources, LoadAndUnloadThroughThePipeline) {
  World w;
  w.fakes.tone.samples = 10;
  // Opening sets up the instance without choosing a voice, which gives the state without a
  // pipeline that the first load needs.
  ASSERT_EQ(w.Open(), 0u);
  KX_HRESOURCE res{};
  // Without a pipeline there is nobody to take it.
  EXPECT_EQ(kx_ttsResourceLoad(w.inst, "application/x-test-dict", 5, "words", &res), 0x80000011u);
  ASSERT_EQ(w.Select("anna"), 0u);
  // The arguments are told apart by error: a length of 0 gives 0x80000007, while a null type, data
  // or result pointer gives 0x80000006.
  EXPECT_EQ(kx_ttsResourceLoad(w.inst, "application/x-test-dict", 0, "words", &res), 0x80000007u);
  EXPECT_EQ(kx_ttsResourceLoad(w.inst, nullptr, 5, "words", &res), 0x80000006u);
  EXPECT_EQ(kx_ttsResourceLoad(w.inst, "application/x-test-dict", 5, nullptr, &res), 0x80000006u);
  EXPECT_EQ(kx_ttsResourceLoad(w.inst, "application/x-test-dict", 5, "words", nullptr), 0x80000006u);
  // The refused calls must leave the instance idle; otherwise the load that follows would be
  // turned away because of its state.
  EXPECT_EQ(w.State(), (TAMR_U32)KX_API_STATE_IDLE);
  // The component lists only "application/x-test-dict", so the part from the semicolon on is
  // ignored when a taker is looked for. The component itself still receives the full type, as the
  // log entry shows.
  ASSERT_EQ(kx_ttsResourceLoad(w.inst, "application/x-test-dict;charset=utf-8", 5, "words", &res), 0u);
  EXPECT_NE(res.pHandleData, nullptr);
  EXPECT_EQ(w.fakes.Count("ResourceLoad test/tone application/x-test-dict;charset=utf-8 words"), 1);
  KX_HRESOURCE other{};
  // No component of this pipeline lists the type, so the load fails and the caller's handle stays
  // null.
  EXPECT_EQ(kx_ttsResourceLoad(w.inst, "application/x-other", 5, "words", &other), 0x80000014u);
  EXPECT_EQ(other.pHandleData, nullptr);
  // Not while synthesising.
  std::vector<TAMR_ERROR> inCallback;
  // The calls are made while the synthesis is beginning, when the instance is busy. Their results
  // are kept for later, and the hook returns 0 so that the synthesis itself goes on.
  w.rec.hook = [&](KX_HINSTANCE h, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
    if (msg->eMessage == KX_MSG_BEGINPROCESS) {
      KX_HRESOURCE r{};
      inCallback.push_back(kx_ttsResourceLoad(h, "application/x-test-dict", 1, "x", &r));
      inCallback.push_back(kx_ttsResourceUnload(h, res));
      inCallback.push_back(kx_ttsSetTsoLog(h, "f", "d"));
    }
    return 0;
  };
  // The first load, made without a pipeline, ended with the same error code, so the log is emptied
  // to make sure that the refusal found below comes from the callback.
  w.install.Log().Clear();
  ASSERT_EQ(w.Speak(kxapitest::Utf16("Hi")), 0u);
  EXPECT_EQ(inCallback, (std::vector<TAMR_ERROR>{0x80000011, 0x80000011, 0x80000011}));
  const kxtest::TestLog::Public *refusal = w.install.Log().FindPublic(KX_API_MSG_STATE);
  ASSERT_NE(refusal, nullptr);
  // Three calls were refused, and the entry found is that of the first one, the resource load.
  EXPECT_EQ(refusal->Value("function"), "kx_ttsResourceLoad");
  w.rec.hook = nullptr;
  // The resource was refused for unloading during the synthesis, so it is still loaded and can be
  // released now. The second attempt shows that the handle is no longer known afterwards.
  EXPECT_EQ(kx_ttsResourceUnload(w.inst, res), 0u);
  EXPECT_EQ(w.fakes.loadedResources, 0);
  EXPECT_EQ(kx_ttsResourceUnload(w.inst, res), 0x80000008u);
}

TEST(KxApiLogs, TsoLogPath) {
  World w;
  ASSERT_EQ(w.Open(), 0u);
  // At 600 characters each, the directory and the name are too long for the path, so each can be
  // tested as the part that gets dropped.
  const std::string longDir(600, 'd');
  const std::string longName(600, 'n');
  struct Row {
    const char *file;
    const char *dir;
    std::string expected;
  };
  const Row rows[] = {
      {"trace.tso", "/var/log", "/var/log/trace.tso"},
      {"trace.tso", "/var/log/", "/var/log/trace.tso"},
      {"trace.tso", "", "trace.tso"},
      {"trace.tso", nullptr, "trace.tso"},
      {nullptr, "/var/log", "/var/log/"},
      {"trace.tso", longDir.c_str(), "trace.tso"},  // a directory that does not fit is dropped
      {longName.c_str(), "/var/log", "/var/log/"},  // so is a name
      {"", "", ""},
  };
  // All rows use the same instance, so each call has to replace the path of the row before. The
  // call returns 0 even when a part is dropped, and a slash is added only if the directory has
  // none at its end.
  for (const Row &r : rows) {
    EXPECT_EQ(kx_ttsSetTsoLog(w.inst, r.file, r.dir), 0u);
    EXPECT_EQ(w.Param("logtso.filename"), r.expected);
  }
}

TEST(KxApiLogs, FileLogWritesLogFiles) {
  World w;
  ASSERT_EQ(w.engine.Initialize(), 0u);
  const KX_HSPEECH cls = w.engine.Class();
  EXPECT_EQ(kx_ttsSetFileLog(cls, nullptr), 0x80000008u);
  // The settings are the directory, a size of 1 << 20 (1048576), level 4 and the module to log.
  // Naming one module is what lets the test check below that the others are absent.
  KX_FILELOG on{"logs", 1 << 20, 4, "KXAPI"};
  ASSERT_EQ(kx_ttsSetFileLog(cls, &on), 0u);
  // The file exists as soon as the settings are accepted, before any trace has been written to it.
  ASSERT_TRUE(w.install.Files().Exists("logs/parlovane_0.txt"));
  // An instance opened now writes its level-4 traces of module 192 there.
  ASSERT_EQ(w.Open(), 0u);
  const std::string written = w.install.Files().Contents("logs/parlovane_0.txt");
  EXPECT_NE(written.find("|192|KXAPI|5.0|"), std::string::npos) << written;
  EXPECT_NE(written.find("Open : End"), std::string::npos) << written;
  EXPECT_EQ(written.find("|18|TTSEG|"), std::string::npos) << "other modules are filtered out";
  // Level 0 switches the file log off; the other settings still go in.
  KX_FILELOG off{nullptr, 1 << 20, 0, "all"};
  ASSERT_EQ(kx_ttsSetFileLog(cls, &off), 0u);
  // With a null directory the log goes to the current one. The file is created even at level 0,
  // and the empty content after a further open shows that nothing is written to it.
  EXPECT_TRUE(w.install.Files().Exists("./parlovane_0.txt"));
  KX_HINSTANCE second{};
  ASSERT_EQ(w.engine.Open(&second), 0u);
  EXPECT_EQ(w.install.Files().Contents("./parlovane_0.txt"), "");
}

// ---- lip sync ----

TEST(KxApiLipSync, MouthPositionsThroughThePhonemeMap) {
  World w;
  // Each key stands for one case of the table below: symbols with a mouth position, two without
  // one, and one that is too long. The letter z is left out so that the lookup itself fails.
  w.fakes.phonmap.symbols = {{35, "#"},  {'a', "a:"}, {'b', "a&I"},         {'c', "d&Z"}, {'d', "t&S"},
                             {'e', "7"}, {'f', "F"},  {'g', "t&S&toolong"}, {'h', "xa"}};
  ASSERT_EQ(w.Open(), 0u);
  KX_LIPSYNC lip{};
  // The phoneme map is a shared object of the voice's pipeline.
  EXPECT_EQ(kx_ttsGetLipSyncInfo(w.inst, 'a', &lip), 0x80000014u);
  ASSERT_EQ(w.Select("anna"), 0u);
  using Mouth = std::vector<TAMR_U16>;
  // Expected mouth values in the order of the mouth array. rowA serves both "a:" and "a&I", so
  // symbols that start with the same sound share a position.
  const Mouth rowA = {230, 96, 96, 230, 128, 128, 16, 16};
  const Mouth rowJ = {16, 112, 112, 48, 144, 128, 48, 0};
  const Mouth rowS = {32, 32, 32, 32, 112, 128, 192, 0};
  const Mouth rowX = {64, 20, 80, 60, 128, 128, 100, 30};
  struct Row {
    TAMR_U16 code;
    TAMR_ERROR expected;
    Mouth mouth;
    const char *symbol;
  };
  const Row rows[] = {
      {35, 0, Mouth(8, 0), "#"},
      {'a', 0, rowA, "a:"},
      {'b', 0, rowA, "a&I"},
      {'c', 0, rowJ, "d&Z"},
      {0x100 | 'd', 0, rowS, "t&S"},  // only the low byte counts
      {'e', 0x8000000f, Mouth(8, 0), ""},
      {'f', 0x8000000f, Mouth(8, 0), ""},
      {'g', 0x80000009, rowS, ""},  // a W&Z+ symbol of more than 7 characters
      {'h', 0, rowX, "xa"},
      {'z', 0x8000010f, Mouth(8, 0), ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "code " << r.code);
    // The fill with 0x55 shows that every call writes the whole answer, since the failing rows
    // expect zeros or an empty symbol and not leftovers.
    memset(&lip, 0x55, sizeof lip);
    // The code 0x100 | 'd' is 0x164, whose low byte 0x64 is 'd' again. For 'g' the symbol has 11
    // characters: the mouth is still filled in, but the symbol stays empty and the call reports
    // 0x80000009. A code missing from the map gives 0x8000010f, while a symbol without a mouth
    // position gives 0x8000000f.
    EXPECT_EQ(kx_ttsGetLipSyncInfo(w.inst, r.code, &lip), r.expected);
    EXPECT_EQ(Mouth(lip.mouth, lip.mouth + 8), r.mouth);
    EXPECT_STREQ(lip.szPhoneme, r.symbol);
  }
  EXPECT_NE(w.install.Log().FindPublic(KX_API_MSG_PHONEME), nullptr);
  EXPECT_NE(w.install.Log().FindPublic(KX_API_MSG_MOUTH), nullptr);
  EXPECT_EQ(kx_ttsGetLipSyncInfo(w.inst, 'a', nullptr), 0x80000006u);
  // Multilingual voices with one language drop the symbol's first character.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(w.Rsrc()->pParamc, "voiceml", "yes"), 0u);
  // The symbol "xa" loses its "x", so both the reported text and the mouth position are now those
  // of "a".
  ASSERT_EQ(kx_ttsGetLipSyncInfo(w.inst, 'h', &lip), 0u);
  EXPECT_EQ(Mouth(lip.mouth, lip.mouth + 8), rowA);
  EXPECT_STREQ(lip.szPhoneme, "a");
  // A symbol of one character is kept whole; dropping its first character would leave nothing to
  // look up.
  ASSERT_EQ(kx_ttsGetLipSyncInfo(w.inst, 35, &lip), 0u);
  EXPECT_STREQ(lip.szPhoneme, "#");
  // The fake map reads its language list at each call, so the change takes effect at once. With
  // two languages the full symbol "xa" is reported again.
  w.fakes.phonmap.languages = {"enu", "deu"};
  ASSERT_EQ(kx_ttsGetLipSyncInfo(w.inst, 'h', &lip), 0u);
  EXPECT_STREQ(lip.szPhoneme, "xa");
  // Also from inside the output callback.
  w.fakes.tone.samples = 4;
  std::vector<TAMR_ERROR> inside;
  w.rec.hook = [&](KX_HINSTANCE h, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
    KX_LIPSYNC l{};
    if (msg->eMessage == KX_MSG_OUTBUFREQ) inside.push_back(kx_ttsGetLipSyncInfo(h, 'a', &l));
    return 0;
  };
  ASSERT_EQ(w.Speak(kxapitest::Utf16("Hi")), 0u);
  // Without this check the loop below would also pass if no buffer had been requested and the
  // function had not been called at all.
  ASSERT_FALSE(inside.empty());
  for (TAMR_ERROR e : inside) EXPECT_EQ(e, 0u);
}

}  // namespace
