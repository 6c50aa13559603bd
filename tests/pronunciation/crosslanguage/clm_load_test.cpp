// The converter's table, open and close, and its settings: the layout of
// the buffer section by section, the codes of broken buffers, the limits,
// loading twice, unloading, and fault sweeps.
#include <gtest/gtest.h>

#include <string>

#include "clm_fixture.h"
#include "platform/safeh.h"

namespace {

using namespace std::string_literals;
using clmtest::Env;
using kxtools::ClmpSettings;
using kxtools::ClmpSection;

// Checks the converter's function table, its handle checks and the loading of its settings buffer.
// Broken buffers are made by cutting or joining pieces of a good one, and each must give its own
// error code and leave the converter unloaded. Whether settings are loaded is seen from outside,
// by converting: 0x8bf03e88 is the answer when nothing is loaded. The remaining tests cover
// replacing and unloading settings, the order of rules, a pattern that does not compile, and
// failing allocations during open and load.
TEST(ClmService, InterfaceVersionsAndSlots) {
  const void *table = nullptr;
  // Versions 0 and 1 are both accepted and give the same entries.
  for (TAMR_U32 v : {0u, 1u}) {
    ASSERT_EQ(tts_kx_CLM_GetInterface(v, &table), 0u);
    const auto *t = static_cast<const ICLM *>(table);
    EXPECT_EQ(t->pfClassOpen, nullptr);
    EXPECT_EQ(t->pfObjReopen, nullptr);
    EXPECT_EQ(t->pfObjOpen, &tts_kx_CLM_ObjOpen);
    EXPECT_EQ(t->pfLoadSettings, &tts_kx_CLM_LoadSettings);
    EXPECT_EQ(t->pfConvertTranscription, &tts_kx_CLM_ConvertTranscription);
    EXPECT_EQ(t->pfRemoveInvalidPhonemes, &CLM_RemoveInvalidPhonemes);
  }
  // Holds the table at 11 pointers; adding or removing a slot stops the build here.
  static_assert(sizeof(ICLM) == 11 * sizeof(void (*)(void)));
  // Any non-null value will do: the refused request below has to reset it to null.
  table = &table;
  EXPECT_EQ(tts_kx_CLM_GetInterface(2, &table), 0x8bf02001u);
  EXPECT_EQ(table, nullptr);
  // The low byte alone would be the valid version 1, so the whole number has to be compared.
  EXPECT_EQ(tts_kx_CLM_GetInterface(0x101, &table), 0x8bf02001u);
}

TEST(ClmService, OpenCloseAndBadHandles) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  EXPECT_EQ(env.h.u32Check, KX_CLM_CHECK);
  // Starts non-null, so the check after the failed open shows that the handle was cleared.
  KX_HSAFE h{&env, 1};
  EXPECT_EQ(tts_kx_CLM_ObjOpen(KX_HSAFE{}, env.resource.Handle(), nullptr), 0x8bf02007u);
  EXPECT_NE(tts_kx_CLM_ObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, &h), 0u);
  EXPECT_EQ(h.pHandleData, nullptr);
  char text[8] = "a";
  // An empty handle, a pointer to something that is no converter, and the real object with a check
  // word off by one. All entry points must refuse them with the same code, and the real converter
  // must still work afterwards.
  for (KX_HSAFE bad : {KX_HSAFE{}, KX_HSAFE{&env, 1}, KX_HSAFE{env.h.pHandleData, KX_CLM_CHECK + 1}}) {
    EXPECT_EQ(tts_kx_CLM_ObjClose(bad), 0x8bf02008u);
    EXPECT_EQ(tts_kx_CLM_LoadSettings(bad, "x", 1), 0x8bf02008u);
    EXPECT_EQ(tts_kx_CLM_UnloadSettings(bad), 0x8bf02008u);
    EXPECT_EQ(tts_kx_CLM_ConvertTranscription(bad, "src", "a", 2, text, 8), 0x8bf02008u);
    EXPECT_EQ(CLM_RemoveInvalidPhonemes(bad, "src", text, 2), 0x8bf02008u);
  }
  // Closing with settings still loaded frees them (the heap reports leaks).
  ASSERT_EQ(env.Load(clmtest::StandardSettings()), 0u);
  EXPECT_EQ(tts_kx_CLM_ObjClose(env.h), 0u);
  // Without this the destructor of Env would unload and close the converter a second time.
  env.h = KX_HSAFE{};
}

// The standard settings with one rule in each rule section.
ClmpSettings WithRules() {
  ClmpSettings s = clmtest::StandardSettings();
  // Each rule section gets one record, so that the buffers cut from this one have content on both
  // sides of a cut.
  s.Rule(ClmpSection::kPre1, "src", "b", "d");
  s.Rule(ClmpSection::kPost1, "ANY", "d", "e");
  s.Rule(ClmpSection::kPre2, "src", "c", "f");
  s.Rule(ClmpSection::kPost2, "src", "f", "g");
  return s;
}

// Records of `count` languages, one each.
std::string Records(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    // Codes run "aaq", "abq" and on to "dwq" for number 100, all distinct. The final q keeps them
    // apart from "src" and "nat".
    const std::string code = {(char)('a' + i / 26), (char)('a' + i % 26), 'q'};
    bytes += ClmpSettings::RecordBytes({code, "a", "b"});
  }
  return bytes;
}

TEST(ClmSettings, LoadCodesOfBrokenBuffers) {
  const ClmpSettings full = WithRules();
  const std::string good = full.Build();
  // The 19 bytes before the first section. The cases put sections of their own after it.
  const std::string head = good.substr(0, 19);
  const std::string sep = ClmpSettings::Separator();
  const std::string maps = ClmpSettings::RecordBytes({"src", "x", "k"});
  const std::string five = full.BuildSections(5);  // no separator after section 5
  // The code tells which part broke: 0x8bf03e83 for the header or a record of section 1,
  // 0x8bf03e82 for a missing separator or a fault in the rule sections, 0x8bf03e84 for section 6.
  // A buffer with a NUL in the middle is written with the s suffix, since a plain literal would
  // end at that NUL. The limit is 100 languages a section, so the cases come at 100 and 101.
  struct Case {
    const char *what;
    std::string buffer;
    TAMR_ERROR rc;
    bool format;  // public message 50003
  } const cases[] = {
      {"whole", good, 0, false},
      // Buffers shorter than the header were loaded as nothing with success.
      {"one byte is an error", good.substr(0, 1), 0x8bf03e83, true},
      {"eighteen bytes are an error", good.substr(0, 18), 0x8bf03e83, true},
      {"header only", head, 0x8bf03e83, true},
      {"empty section 1", head + sep + sep + sep + sep + sep, 0x8bf03e83, true},
      {"section 1 without separator", full.BuildSections(1), 0x8bf03e82, true},
      {"section 1 string past the end", head + "srcx", 0x8bf03e83, true},
      {"section 1 second string past the end", head + "srcx\0k"s, 0x8bf03e83, true},
      {"code cut", head + maps + "sr", 0x8bf03e83, true},
      {"section 2 without separator", full.BuildSections(2), 0x8bf03e82, true},
      {"section 3 string past the end", full.BuildSections(2, true) + "ANYd\0e"s, 0x8bf03e82, true},
      {"section 4 without separator", full.BuildSections(4), 0x8bf03e82, true},
      {"no section 6", five, 0x8bf03e84, true},
      {"empty section 6", full.BuildSections(5, true), 0, false},
      {"section 6 string past the end", full.BuildSections(5, true) + "nat a b", 0x8bf03e84, true},
      {"a separator in section 6 is a record", good + sep, 0, false},
      {"empty rule sections", head + maps + sep + sep + sep + sep + sep, 0, false},
      {"100 languages in section 2", head + maps + sep + Records(100) + sep + sep + sep + sep,
       0, false},
      {"101 languages in section 2", head + maps + sep + Records(101) + sep + sep + sep + sep,
       0x8bf03e82, true},
      {"101 languages in section 1", head + Records(101) + sep + sep + sep + sep + sep,
       0x8bf03e83, true},
      {"101 languages in section 6", head + maps + sep + sep + sep + sep + sep + Records(101),
       0x8bf03e84, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh heap and converter for each case, so a message logged by one case cannot satisfy the
    // check of another.
    kxtest::TestHeap heap;
    Env env(heap);
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_EQ(env.Load(c.buffer), c.rc);
    EXPECT_EQ(env.Logged(KX_CLM_MSG_FORMAT), c.format);
    // A failed load leaves the converter unloaded.
    TAMR_ERROR rc = 0;
    env.Convert("src", "a", &rc);
    // Only the refused buffers have a fixed answer here; some accepted ones have no "src"
    // inventory or no usable result, so their code is not compared.
    if (c.rc != 0) {
      EXPECT_EQ(rc, 0x8bf03e88u);
    }
  }
}

TEST(ClmSettings, MissingBufferAndLength) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  // The length is checked before the pointer: null with length 0 gives the length's code, and null
  // with length 40 gives the buffer's.
  EXPECT_EQ(env.t->pfLoadSettings(env.h, "x", 0), 0x8bf03e89u);
  EXPECT_EQ(env.t->pfLoadSettings(env.h, nullptr, 0), 0x8bf03e89u);
  EXPECT_EQ(env.t->pfLoadSettings(env.h, nullptr, 40), 0x8bf03e81u);
}

TEST(ClmSettings, LoadTwiceUnloadAndConvertUnloaded) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  TAMR_ERROR rc = 0;
  EXPECT_EQ(env.Convert("src", "x", &rc), clmtest::kUntouched);
  EXPECT_EQ(rc, 0x8bf03e88u);
  ASSERT_EQ(env.Load(clmtest::StandardSettings()), 0u);
  EXPECT_EQ(env.Convert("src", "x", &rc), "k");
  EXPECT_EQ(rc, 0u);
  // The second load replaces the first: the new map holds.
  ClmpSettings other = clmtest::StandardSettings();
  other.Map("src", "b", "p");
  // Takes over only the map of b to p and the inventories, so the maps of the first load, x to k
  // among them, are absent. If anything of that load survived, "bx" would become "pk" instead of
  // "p".
  ClmpSettings reordered("nat");
  for (const auto &r : other.Records(ClmpSection::kMaps)) {
    if (r.first == "b") reordered.Map(r.code, r.first, r.second);
  }
  for (const auto &r : other.Records(ClmpSection::kInventories)) reordered.Add(ClmpSection::kInventories, r.code, r.first);
  ASSERT_EQ(env.Load(reordered), 0u);
  EXPECT_EQ(env.Convert("src", "bx", &rc), "p");  // x is no longer mapped and not native: dropped
  EXPECT_EQ(rc, 0x8bf03e86u);
  EXPECT_EQ(env.t->pfUnloadSettings(env.h), 0u);
  // Unloading with nothing loaded succeeds, which the destructor of Env relies on after a failed
  // load.
  EXPECT_EQ(env.t->pfUnloadSettings(env.h), 0u);
  env.Convert("src", "x", &rc);
  EXPECT_EQ(rc, 0x8bf03e88u);
  // A failed load after a good one leaves nothing loaded either.
  ASSERT_EQ(env.Load(clmtest::StandardSettings()), 0u);
  // The buffer stops after section 3 without a separator, so it fails once the earlier sections
  // have been read.
  EXPECT_EQ(env.Load(clmtest::StandardSettings().BuildSections(3)), 0x8bf03e82u);
  env.Convert("src", "x", &rc);
  EXPECT_EQ(rc, 0x8bf03e88u);
}

TEST(ClmSettings, InterleavedLanguagesKeepTheirOrderAndFirstInventoryCounts) {
  kxtest::TestHeap heap;
  Env env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ClmpSettings s("nat");
  // Rules of two languages interleaved: each language's run in buffer order.
  s.Rule(ClmpSection::kPre1, "src", "a", "b");
  s.Rule(ClmpSection::kPre1, "oth", "a", "z");
  // For "src", a becomes b and then c. Run the other way round, the two rules would stop at b; the
  // rule of "oth" between them must not break the run.
  s.Rule(ClmpSection::kPre1, "src", "b", "c");
  // A language without a map is refused, so each gets one, for a letter the inputs do not use.
  s.Map("oth", "q", "q").Map("src", "q", "q");
  s.Inventory("nat", {"a", "b", "c", "z"}).Inventory("src", {"a", "b"}).Inventory("oth", {"a"});
  s.Inventory("src", {"a", "b", "c", "d"});  // a second record: not read
  ASSERT_EQ(env.Load(s), 0u);
  TAMR_ERROR rc = 0;
  EXPECT_EQ(env.Convert("src", "a", &rc), "c");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(env.Convert("oth", "a", &rc), "z");
  EXPECT_EQ(rc, 0u);
  // c and d stand only in the second record, so they are removed as invalid.
  EXPECT_EQ(env.Remove("src", "abcd", &rc), "ab");
  EXPECT_EQ(rc, 0x8bf02000u);
}

TEST(ClmSettings, PatternThatDoesNotCompileNeverMatches) {
  kxtest::TestHeap heap;
  Env env(heap, 4);
  ASSERT_EQ(env.Open(), 0u);
  ClmpSettings s = clmtest::StandardSettings();
  // The open group makes the pattern invalid, yet the load succeeds. Only this rule drops out; the
  // next one still turns "ab" into "cb".
  s.Rule(ClmpSection::kPre1, "src", "(a", "b");
  s.Rule(ClmpSection::kPre1, "src", "a", "c");
  ASSERT_EQ(env.Load(s), 0u);
  EXPECT_TRUE(env.log.HasText("does not compile"));
  TAMR_ERROR rc = 0;
  EXPECT_EQ(env.Convert("src", "ab", &rc), "cb");
  EXPECT_EQ(rc, 0u);
}

TEST(ClmSettings, FaultSweeps) {
  const std::string settings = WithRules().Build();
  // Env is local to the function, so whatever a failed open had acquired must be released before
  // the heap is done with the round.
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) {
    Env env(heap);
    return env.Open();
  });
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) {
    Env env(heap);
    TAMR_ERROR e = env.Open();
    if (e == 0) e = env.Load(settings);
    // After a failed open there is no handle to convert with. After a failed load there is one,
    // and it must report that nothing is loaded, not work with half the settings.
    if (e != 0 && env.h.pHandleData != nullptr) {
      TAMR_ERROR rc = 0;
      env.Convert("src", "a", &rc);
      EXPECT_EQ(rc, 0x8bf03e88u);
    }
    return e;
  });
}

}  // namespace
