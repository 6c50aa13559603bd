// Loading PHMP files into the phoneme-map service: which files are tried
// and in what order, names without a broker, information pairs and the
// voice-map languages, broken or refused files, and the cache of other
// languages' maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "phonmap_fixture.h"
#include "platform/paramc.h"
#include "platform/riffreader.h"

namespace {

using kxtools::PhmpBuilder;
using pmtest::Env;
using PhonmapLoadOpened = pmtest::Opened;

std::string OneVoiceMap(const std::string &wzp, const std::string &tts, const std::string &version = "6.3.2") {
  PhmpBuilder b(version);
  b.Map("VOIC", {{wzp, tts}});
  return b.Build();
}

// The files opened, in order; the further opens of one file that its
// detached map tables make are folded into one.
std::vector<std::string> OpenedNames(const kxtest::TestDataStreams &files) {
  std::vector<std::string> names;
  for (const auto &o : files.OpenLog()) {
    if (names.empty() || names.back() != o.first) names.push_back(o.first);
  }
  return names;
}

// A sub-chunk as it stands inside a map chunk.
std::string SubChunk(const std::string &id, const std::string &data) {
  std::string s = id;
  const uint32_t n = (uint32_t)data.size();
  for (int i = 0; i < 4; ++i) s += (char)((n >> (8 * i)) & 0xff);
  s += data;
  if (s.size() % 2) s += '\0';
  return s;
}

TEST_F(PhonmapLoadOpened, WithABrokerTheDataNamesAreOpenedAsTheyAreComposed) {
  EXPECT_EQ(OpenedNames(files), (std::vector<std::string>{"phonmap/enu/anna", "phonmap_ipa/enu"}));
  EXPECT_EQ(env.Tts(0, "a", "enu"), "a");
  const TAMR_U16 ipa[] = {'a', 0};
  TAMR_U16 out[8];
  EXPECT_EQ(env.t->pfIpaToWzPSequence(env.h, ipa, 8, out, nullptr, nullptr), 0u);

  // Without a voice model file a and file c are one name: it is tried once,
  // and its failure is the load's.
  files.Remove("phonmap/enu/anna");
  const size_t before = files.OpenLog().size();
  EXPECT_EQ(env.t->pfObjReopen(env.h), kxtest::kStreamNotFound);
  EXPECT_EQ(files.OpenLog().at(before).first, "phonmap/enu/anna");
  EXPECT_EQ(files.OpenLog().at(before + 1).first, "phonmap_ipa/enu");
  EXPECT_EQ(std::count_if(files.OpenLog().begin() + (long)before, files.OpenLog().end(),
                          [](const auto &o) { return o.first == "phonmap/enu/anna"; }),
            1);
}

TEST(PhonmapLoad, WithoutABrokerNamesBecomeFileNames) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("phonmap_enu_anna.dat", pmtest::StandardVoice());
  files.Add("phonmap_ipa_enu.dat", pmtest::StandardIpa());
  Env env(heap, files, false);
  ASSERT_EQ(env.Open({{"langcode", "ENU"}, {"voice", "Anna"}}), 0u);
  EXPECT_EQ(OpenedNames(files), (std::vector<std::string>{"phonmap_enu_anna.dat", "phonmap_ipa_enu.dat"}));
  EXPECT_EQ(env.Tts(0, "b"), "b");
}

// Under "clc" packaging the voice model changes the composed name, so the
// voice-model file a and the generic file c differ.
TEST(PhonmapLoad, TheVoiceModelFileHidesTheGenericFile) {
  const pmtest::Params params = {{"langcode", "enu"},  {"voice", "anna"}, {"voicemodel", "x_bet3"},
                                 {"fedatapackaging", "clc"}, {"fecfg", "std"}};
  const std::string a = "clc_enu_anna_std_bet3:phonmap_enu_anna.dat";
  const std::string b = "clc_enu_std:phonmap_ipa_enu.dat";
  const std::string c = "clc_enu_anna_std:phonmap_enu_anna.dat";
  {
    // Only c: a and b are skipped, c is read last.
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    files.Add(c, OneVoiceMap("a", "C"));
    Env env(heap, files, false);
    ASSERT_EQ(env.Open(params), 0u);
    EXPECT_EQ(OpenedNames(files), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(env.Tts(0, "a"), "C");
  }
  {
    // a present: c is never read, even for the chunks a lacks.
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    files.Add(a, OneVoiceMap("b", "A"));
    files.Add(b, pmtest::StandardIpa());
    PhmpBuilder generic;
    generic.Map("LANG", {{"a", "L"}});
    files.Add(c, generic.Build());
    Env env(heap, files, false);
    ASSERT_EQ(env.Open(params), 0u);
    EXPECT_EQ(OpenedNames(files), (std::vector<std::string>{a, b}));
    EXPECT_EQ(env.Tts(0, "b"), "A");
    TAMR_ERROR rc = 0;
    env.Tts(1, "a", nullptr, &rc);
    EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_FOUND);
  }
  {
    // Neither a nor c: the open fails with the reader's code.
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    files.Add(b, pmtest::StandardIpa());
    Env env(heap, files, false);
    EXPECT_EQ(env.Open(params), kxtest::kStreamNotFound);
    EXPECT_EQ(env.h.pHandleData, nullptr);
  }
}

TEST(PhonmapLoad, VoiceMapLanguagesComeFromVinf) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  PhmpBuilder b;
  b.Map("VOIC", {{"x", "1"}});    // no language named yet: "langcode"
  b.Map("VEXA", {{"x", "ex"}});   // the samples go under the empty name
  b.Map("SVOI", {{"x", "s1"}});
  b.Info("VINF", {{"LANGUAGE", "enu"}});
  b.Map("VOIC", {{"x", "2"}});    // enu is taken: the first map wins
  b.Info("VINF", {{"language", "deu"}});
  b.Map("VOIC", {{"y", "3"}});
  b.Map("VOIC", {{"y", "4"}});
  b.Map("VEXA", {{"y", "why"}});
  files.Add("phonmap/enu/anna", b.Build());
  // The IPA file is read after the voice file; the language carries over.
  PhmpBuilder ipa;
  ipa.Map("SVOI", {{"z", "s2"}});
  files.Add("phonmap_ipa/enu", ipa.Build());
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  TAMR_U16 count = 0, size = 16;
  char names[16];
  ASSERT_EQ(env.t->pfGetLanguagesInVoiceMaps(env.h, &count, &size, names), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(names, "deu,enu");
  EXPECT_EQ(env.Tts(0, "x", "enu"), "1");
  EXPECT_EQ(env.Tts(0, "y", "deu"), "3");
  EXPECT_EQ(env.Tts(2, "x", ""), "s1");
  EXPECT_EQ(env.Tts(2, "z", "deu"), "s2");
  const char *sample = nullptr;
  EXPECT_EQ(env.t->pfGetWzPSample(env.h, 0, "x", &sample), 0u);
  EXPECT_STREQ(sample, "ex");
  EXPECT_EQ(env.t->pfGetWzPSampleEx(env.h, 0, "x", &sample, "enu"), KX_PHONMAP_ERR_NOT_FOUND);
  EXPECT_EQ(env.t->pfGetWzPSampleEx(env.h, 0, "y", &sample, "DEU"), 0u);
  EXPECT_STREQ(sample, "why");
}

std::string Version(Env &env, TAMR_S32 selector) {
  char text[300];
  TAMR_U16 size = sizeof text;
  EXPECT_EQ(env.t->pfGetWzPAlphabetInfo(env.h, selector, "version", &size, text), 0u);
  return text;
}

TEST(PhonmapLoad, InformationPairsSetTheVersions) {
  struct Row {
    const char *name;
    std::vector<std::pair<std::string, kxtools::PhmpPairs>> voiceInfo, ipaInfo;
    const char *language, *voice;
  };
  const Row rows[] = {
      {"LINF only", {{"LINF", {{"version", "L1"}}}}, {}, "L1", ""},
      {"VINF sets both", {{"LINF", {{"version", "L1"}}}, {"VINF", {{"Version", "V1"}}}}, {}, "V1", "V1"},
      {"LINF after VINF", {{"VINF", {{"version", "V1"}}}, {"LINF", {{"VERSION", "L2"}}}}, {}, "L2", "V1"},
      {"IPA file", {{"LINF", {{"version", "L1"}}}}, {{"LINF", {{"version", "I1"}}}}, "L1", "I1"},
      {"other keys", {{"LINF", {{"author", "x"}, {"version", "L3"}, {"date", "y"}}}}, {}, "L3", ""},
      {"key without value", {{"LINF", {{"version", "L4"}}}, {"LINF", {{"version", ""}}}}, {}, "", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    PhmpBuilder v, i;
    for (const auto &c : row.voiceInfo) v.Info(c.first, c.second);
    v.Map("VOIC", {{"a", "a"}});
    for (const auto &c : row.ipaInfo) i.Info(c.first, c.second);
    files.Add("phonmap/enu/anna", v.Build());
    files.Add("phonmap_ipa/enu", i.Build());
    Env env(heap, files);
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_EQ(Version(env, 1), row.language);
    EXPECT_EQ(Version(env, 3), row.language);
    EXPECT_EQ(Version(env, 0), row.voice);
    EXPECT_EQ(Version(env, 2), row.voice);
  }
  // A lone key at the chunk's end is ignored.
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  PhmpBuilder v;
  v.Raw("LINF", std::string("version\0L5\0version", 18));
  v.Map("VOIC", {{"a", "a"}});
  files.Add("phonmap/enu/anna", v.Build());
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  EXPECT_EQ(Version(env, 1), "L5");
}

TEST(PhonmapLoad, PairStringsOver255BytesEndTheirChunkAndLaterPairs) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  PhmpBuilder b;
  b.Info("LINF", {{"version", std::string(255, 'v')}});
  b.Info("VINF", {{"language", "deu"}, {"version", std::string(256, 'w')}, {"language", "xxx"}});
  b.Map("VOIC", {{"a", "1"}});
  b.Info("VINF", {{"language", "fra"}});  // not read: the failure is pending
  b.Map("VOIC", {{"b", "2"}});
  b.Map("LANG", {{"a", "L"}});  // maps are still read
  files.Add("phonmap/enu/anna", b.Build());
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  EXPECT_EQ(Version(env, 1), std::string(255, 'v'));
  EXPECT_EQ(Version(env, 0), "");
  TAMR_U16 count = 0, size = 16;
  char names[16];
  ASSERT_EQ(env.t->pfGetLanguagesInVoiceMaps(env.h, &count, &size, names), 0u);
  EXPECT_STREQ(names, "deu");
  EXPECT_EQ(env.Tts(0, "a"), "1");
  TAMR_ERROR rc = 0;
  env.Tts(0, "b", nullptr, &rc);
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_FOUND);
  EXPECT_EQ(env.Tts(1, "a"), "L");
}

TEST(PhonmapLoad, BrokenMapsLeaveTheirSlotEmpty) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  PhmpBuilder b;
  b.Map("LANG", {{"a", "first"}});
  b.Raw("LANG", SubChunk("STMX", std::string(10, '\0')));  // replaces the first, and fails: 28001
  b.Raw("LEXA", SubChunk("STMC", std::string(4, '\0')));   // header too small: 28002
  b.Raw("VOIC", "");                                        // no sub-chunk at all
  b.Map("VOIC", {{"a", "v"}});                              // the language is still free
  b.Raw("ABCD", "ignored");
  b.Map("SLAN", {{"a", "s"}});
  files.Add("phonmap/enu/anna", b.Build());
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  std::vector<TAMR_U32> ids = env.PublicIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 28001u), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), 28002u), ids.end());
  TAMR_ERROR rc = 0;
  env.Tts(1, "a", nullptr, &rc);
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_FOUND);
  const char *sample = nullptr;
  EXPECT_EQ(env.t->pfGetWzPSample(env.h, 1, "a", &sample), KX_PHONMAP_ERR_NOT_FOUND);
  EXPECT_EQ(env.Tts(0, "a"), "v");
  EXPECT_EQ(env.Tts(3, "a"), "s");
}

TEST(PhonmapLoad, RefusedFilesCountAsMissing) {
  struct Row {
    const char *name;
    std::string voice;
    std::string ipa;
    TAMR_ERROR open;
    bool ipaLoaded;
  };
  PhmpBuilder ipa;
  ipa.WideMap("IPA ", {{u"a", u"a"}});
  PhmpBuilder ipaNewer("6.4.0");
  ipaNewer.WideMap("IPA ", {{u"a", u"a"}});
  const std::string good = OneVoiceMap("a", "a");
  std::string wrongForm = good;
  wrongForm.replace(8, 4, "PHMX");
  const Row rows[] = {
      {"6.3.2", good, ipa.Build(), 0, true},
      {"6.3.1", OneVoiceMap("a", "a", "6.3.1"), ipa.Build(), 0, true},
      {"newer patch", OneVoiceMap("a", "a", "6.3.3"), ipa.Build(), KX_RIFF_ERR_DATA, true},
      {"newer major", OneVoiceMap("a", "a", "7.0.0"), ipa.Build(), KX_RIFF_ERR_DATA, true},
      {"newer IPA file", good, ipaNewer.Build(), 0, false},
      {"other form type", wrongForm, ipa.Build(), 0x1, true},
      {"not a RIFF file", "plain text", ipa.Build(), 0x1, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    files.Add("phonmap/enu/anna", row.voice);
    files.Add("phonmap_ipa/enu", row.ipa);
    Env env(heap, files);
    const TAMR_ERROR e = env.Open();
    if (row.open == 0x1) {
      EXPECT_TRUE(tts_kx_err_Failed(e)) << std::hex << e;
    } else {
      EXPECT_EQ(e, row.open) << std::hex << e;
    }
    if (e != 0) {
      EXPECT_EQ(env.h.pHandleData, nullptr);
      continue;
    }
    const TAMR_U16 a[] = {'a', 0};
    const TAMR_U16 *out = nullptr;
    EXPECT_EQ(env.t->pfWzPToIpaSym(env.h, a, &out), row.ipaLoaded ? 0u : KX_PHONMAP_ERR_NOT_SUPPORTED);
  }
}

// Form and chunk sizes claiming gigabytes in a file of a few hundred bytes:
// the chunks before the damage load, and no window is sized by the claims.
TEST(PhonmapLoad, DamagedSizesNeverSizeABuffer) {
  PhmpBuilder b;
  b.Map("VOIC", {{"a", "a"}});
  b.Info("LINF", {{"version", "1"}});
  b.Map("LANG", {{"a", "L"}});
  const std::string good = b.Build();
  auto patch = [](std::string bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = (char)((value >> (8 * i)) & 0xff);
    return bytes;
  };
  const size_t linf = good.find("LINF"), lang = good.find("LANG");
  const std::string form = patch(good, 4, 0x7ff00000);
  const std::string files[] = {patch(form, linf + 4, 0x6ff00000), patch(form, lang + 4, 0x6ff00000)};
  for (const std::string &file : files) {
    kxtest::TestHeap heap;
    heap.LimitRequests(1 << 20);
    kxtest::TestDataStreams data;
    data.Add("phonmap/enu/anna", file);
    Env env(heap, data);
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_EQ(env.Tts(0, "a"), "a");
    EXPECT_LT(heap.LargestRequest(), (size_t)(1 << 20));
  }
}

TEST(PhonmapLoad, OtherLanguageMapsAreReadOnceAndKeptAcrossReopens) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  pmtest::AddStandardFiles(files);
  PhmpBuilder deu;
  deu.Map("LANG", {{"Y", "y"}, {"a", "A"}});
  files.Add("phonmap/deu", deu.Build());
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  EXPECT_EQ(env.Wzp(1, "y", "deu"), "Y");
  const long opens = files.Opens("phonmap/deu");
  EXPECT_GT(opens, 0);
  EXPECT_EQ(env.Wzp(1, "A", "deu"), "a");
  EXPECT_EQ(env.Sequence(1, "a Y", 16, "deu"), "Ay");
  ASSERT_EQ(env.t->pfObjReopen(env.h), 0u);
  EXPECT_EQ(env.Wzp(1, "y", "deu"), "Y");
  EXPECT_EQ(files.Opens("phonmap/deu"), opens);
  // A language without data is looked for again at each request.
  TAMR_ERROR rc = 0;
  env.Wzp(1, "y", "fra", &rc);
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_FOUND) << std::hex << rc;
  env.Sequence(1, "a", 16, "fra", &rc);
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_FOUND) << std::hex << rc;
  EXPECT_EQ(files.Opens("phonmap/fra"), 2);
  // A damaged file: the reader's bad-data code, relabelled.
  files.Add("phonmap/ita", "RIFF\x04\x00\x00\x00PHMP");
  env.Wzp(1, "y", "ita", &rc);
  EXPECT_EQ(rc, 0x8a702004u) << std::hex << rc;
}

TEST(PhonmapLoad, OtherLanguageIpaMapsTryTheBrokerFormThenTheDirectory) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  pmtest::AddStandardFiles(files);
  PhmpBuilder deu;
  deu.WideMap("IPA ", {{u"y", u"y:"}});
  files.Add("dir/phonmap_ipa/deu", deu.Build());
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  const TAMR_U16 in[] = {'y', ' ', 'y', 0};
  TAMR_U16 out[16];
  ASSERT_EQ(env.t->pfIpaToWzPSequence(env.h, in, 16, out, "deu", "dir"), 0u);
  EXPECT_EQ(pmtest::U8(out), "y:_y:");
  EXPECT_EQ(files.Opens("phonmap_ipa/deu"), 1);
  const long opens = files.Opens("dir/phonmap_ipa/deu");
  EXPECT_GT(opens, 0);
  ASSERT_EQ(env.t->pfIpaToWzPSequence(env.h, in, 16, out, "deu", "dir"), 0u);
  EXPECT_EQ(files.Opens("dir/phonmap_ipa/deu"), opens);
  // "fedataprefix" ending in '/' is the directory in place of the caller's.
  ASSERT_EQ(env.SetParam("fedataprefix", "pre/"), 0u);
  files.Add("pre/phonmap_ipa/frf", deu.Build());
  ASSERT_EQ(env.t->pfIpaToWzPSequence(env.h, in, 16, out, "frf", "dir"), 0u);
  EXPECT_GT(files.Opens("pre/phonmap_ipa/frf"), 0);
  // Without a language or a directory the object's own map is used.
  const TAMR_U16 a[] = {'a', 0};
  ASSERT_EQ(env.t->pfIpaToWzPSequence(env.h, a, 16, out, "deu", nullptr), 0u);
  EXPECT_EQ(pmtest::U8(out), "a");
  EXPECT_EQ(env.t->pfIpaToWzPSequence(env.h, a, 16, out, "ita", "dir"), KX_PHONMAP_ERR_NOT_FOUND);
}

TEST(PhonmapLoad, ReopenReplacesTheMapsOfTheFiles) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  pmtest::AddStandardFiles(files);
  files.Add("phonmap/enu/bert", OneVoiceMap("a", "B"));
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  EXPECT_EQ(env.Tts(0, "a", "enu"), "a");
  ASSERT_EQ(env.SetParam("voice", "bert"), 0u);
  ASSERT_EQ(env.t->pfObjReopen(env.h), 0u);
  EXPECT_EQ(env.Tts(0, "a"), "B");
  TAMR_ERROR rc = 0;
  env.Tts(1, "a", nullptr, &rc);  // bert's file has no language map
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_FOUND);
  // The IPA file of the language is read again.
  const TAMR_U16 a[] = {'a', 0};
  const TAMR_U16 *out = nullptr;
  EXPECT_EQ(env.t->pfWzPToIpaSym(env.h, a, &out), 0u);
  // Versions stay until a file sets them again.
  EXPECT_EQ(Version(env, 1), "V1");
  // A voice without data fails the reopen and leaves no maps of the old voice.
  ASSERT_EQ(env.SetParam("voice", "carl"), 0u);
  EXPECT_EQ(env.t->pfObjReopen(env.h), kxtest::kStreamNotFound);
  env.Tts(0, "a", nullptr, &rc);
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_FOUND);
}

}  // namespace
