// Broker strings of voices, the configuration-specific name tried first,
// and voices shared by every instance that selects them.
#include <string>
#include <vector>

#include "platform/paramc.h"
#include "usel_fixture.h"

namespace {

// Each test gets a fresh heap and environment, so parameters, files and log entries do not carry
// over between tests, though they do build up within one.
class UselOpen : public ::testing::Test {
 protected:
  // Must stay declared before env, which is built on it: members are constructed in this order and
  // destroyed in reverse.
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap};
  // A fatal failure here makes the framework skip the test body.
  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }

  // CreateBrokerString as text; *rc gets the code.
  std::string Compose(int mode, TAMR_ERROR *rc, size_t size = USEL_BROKER_SIZE, std::string *voiceOut = nullptr,
                      std::string *reductionOut = nullptr) {
    // The filler shows whether the call wrote its terminator: without one, the question marks
    // would turn up in the returned text.
    std::string name(size, '?');
    char voice[USEL_NAME_SIZE] = "?", reduction[USEL_NAME_SIZE] = "?";
    *rc = tts_kx_uselect_CreateBrokerString(env.Record(), name.data(), size, voice, reduction, mode);
    if (voiceOut != nullptr) *voiceOut = voice;
    if (reductionOut != nullptr) *reductionOut = reduction;
    // Going through c_str() cuts the text at the first NUL, so the size of the result is the
    // length of the name and not of the buffer.
    return name.c_str();
  }
};

TEST_F(UselOpen, BrokerStringsFollowTheParameters) {
  TAMR_ERROR rc = 1;
  std::string voice, reduction;
  // Mode 0 joins voice and reduction; mode 1 below puts the value of fecfg, here "std", between
  // them.
  EXPECT_EQ(Compose(0, &rc, USEL_BROKER_SIZE, &voice, &reduction), "uselect/anna/full");
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(voice, "anna");
  EXPECT_EQ(reduction, "full");
  EXPECT_EQ(Compose(1, &rc), "uselect/anna/std/full");
  EXPECT_EQ(rc, 0u);
  // An add-on name takes the voice's place; an empty one does not.
  ASSERT_EQ(env.SetParam("voiceaddon", "Bob"), 0u);
  // The capital stays, since no data package is set; with one, "Anna" comes out as "anna" further
  // down.
  EXPECT_EQ(Compose(0, &rc, USEL_BROKER_SIZE, &voice), "uselect/Bob/full");
  EXPECT_EQ(voice, "Bob");
  ASSERT_EQ(env.SetParam("voiceaddon", ""), 0u);
  EXPECT_EQ(Compose(0, &rc), "uselect/anna/full");
  // The data package comes first, and the whole name is lower-cased.
  ASSERT_EQ(env.SetParam("voice", "Anna"), 0u);
  ASSERT_EQ(env.SetParam("datapackagename", "Pkg"), 0u);
  // The add-on is still the empty string set above, so the voice parameter counts again.
  EXPECT_EQ(Compose(1, &rc), "pkg:uselect/anna/std/full");
  EXPECT_EQ(rc, 0u);
}

TEST_F(UselOpen, MissingParametersReturnTheirCodes) {
  TAMR_ERROR rc = 0;
  ASSERT_EQ(env.RemoveParam("fecfg"), 0u);
  // The text is ignored; only the code matters here.
  Compose(1, &rc);
  EXPECT_EQ(rc, KX_PARAMC_ERR_NOT_FOUND);
  Compose(0, &rc);
  EXPECT_EQ(rc, 0u);  // the plain name does not need it
  ASSERT_EQ(env.RemoveParam("reduction"), 0u);
  Compose(0, &rc);
  EXPECT_EQ(rc, KX_PARAMC_ERR_NOT_FOUND);
  // Put back so that the missing voice is the only possible cause of the next failure.
  ASSERT_EQ(env.SetParam("reduction", "full"), 0u);
  ASSERT_EQ(env.RemoveParam("voice"), 0u);
  Compose(0, &rc);
  EXPECT_EQ(rc, KX_PARAMC_ERR_NOT_FOUND);
}

// Names are bounded: voice and reduction 63 characters, the whole 255 (and
// the caller's buffer); longer ones are refused with message 19000.
TEST_F(UselOpen, LongNamesAreRefused) {
  // The long rows sit on either side of the limit. With fecfg, 8 for "uselect/" + 63 + 1 + 119 + 1
  // + 63 gives 255 characters, which fits, and 120 gives 256. With a package, 119 + 1 for the
  // colon + 8 + 63 + 1 + 63 is 255 again.
  struct Row {
    std::string voice, reduction, fecfg, package;
    int mode;
    size_t size;
    bool ok;
  } rows[] = {
      {std::string(63, 'v'), "full", "std", "", 0, USEL_BROKER_SIZE, true},
      {std::string(64, 'v'), "full", "std", "", 0, USEL_BROKER_SIZE, false},
      {"anna", std::string(63, 'r'), "std", "", 0, USEL_BROKER_SIZE, true},
      {"anna", std::string(64, 'r'), "std", "", 0, USEL_BROKER_SIZE, false},
      {std::string(63, 'v'), std::string(63, 'r'), std::string(119, 'c'), "", 1, USEL_BROKER_SIZE, true},
      {std::string(63, 'v'), std::string(63, 'r'), std::string(120, 'c'), "", 1, USEL_BROKER_SIZE, false},
      {std::string(63, 'v'), std::string(63, 'r'), "std", std::string(119, 'p'), 0, USEL_BROKER_SIZE, true},
      {std::string(63, 'v'), std::string(63, 'r'), "std", std::string(120, 'p'), 0, USEL_BROKER_SIZE, false},
      {"anna", "full", "std", "", 0, 18, true},  // "uselect/anna/full" and its NUL
      {"anna", "full", "std", "", 0, 17, false},
  };
  for (const Row &r : rows) {
    ASSERT_EQ(env.SetParam("voice", r.voice), 0u);
    ASSERT_EQ(env.SetParam("reduction", r.reduction), 0u);
    ASSERT_EQ(env.SetParam("fecfg", r.fecfg), 0u);
    // Set even when empty, or the package of the previous row would remain in front of the name.
    ASSERT_EQ(env.SetParam("datapackagename", r.package), 0u);
    env.log.Clear();
    TAMR_ERROR rc = 0;
    const std::string name = Compose(r.mode, &rc, r.size);
    // The lengths identify a failing row better than names of repeated letters would.
    const std::string what = std::to_string(r.voice.size()) + "/" + std::to_string(r.reduction.size()) + "/" +
                             std::to_string(r.fecfg.size()) + "/" + std::to_string(r.package.size()) + "/" +
                             std::to_string(r.size);
    EXPECT_EQ(rc, r.ok ? 0u : KX_USEL_ERR_BUFFER_TOO_SMALL) << what;
    // Checks both directions: a refusal logs the message and a success does not.
    EXPECT_EQ(env.log.FindPublic(KX_USEL_MSG_LOAD) != nullptr, !r.ok) << what;
    if (r.ok) {
      // Strictly less, because the terminator needs a byte too.
      EXPECT_LT(name.size(), r.size) << what;
    } else {
      // Since Compose fills the buffer with question marks, an empty result means the refusal
      // itself wrote a NUL at the start.
      EXPECT_EQ(name, "") << what;
    }
  }
}

TEST_F(UselOpen, CheckForDataFileOpensUselFormsOnly) {
  env.AddVoice("uselect/anna/full", kxtools::BuildUsel(kxtools::UselMinimalVoice()));
  // The length is passed because the literal contains NUL bytes. It is a RIFF header of size 4
  // with the form VFNT and no chunks, so the file exists but has another form.
  env.files.Add("uselect/other/full", std::string("RIFF\x04\0\0\0VFNT", 12));
  // Neither 0 nor 1, so the first check proves that the call sets it.
  int exists = 7;
  EXPECT_EQ(tts_kx_uselect_CheckForDataFile(env.Handle(), "uselect/anna/full", &exists), 0u);
  EXPECT_EQ(exists, 1);
  EXPECT_NE(tts_kx_uselect_CheckForDataFile(env.Handle(), "uselect/none/full", &exists), 0u);
  EXPECT_EQ(exists, 0);
  // Check mode keeps a missing file out of the public messages.
  EXPECT_TRUE(env.log.Publics().empty());
  EXPECT_NE(tts_kx_uselect_CheckForDataFile(env.Handle(), "uselect/other/full", &exists), 0u);
  EXPECT_EQ(exists, 0);
}

TEST_F(UselOpen, TheConfigurationNameIsTriedFirst) {
  env.AddVoice("uselect/anna/full", kxtools::BuildUsel(kxtools::UselMinimalVoice()));
  KxObjcEntry entry{};
  ASSERT_EQ(tts_kx_uselect_ObjcVoiceOpen(env.Handle(), "any", &entry, env.Record()), 0u);
  // The voice is read back from the entry that the open call filled; the same entry serves for
  // each open in this test, with a close in between.
  UselVoice *v = tts_kx_uselect_EntryVoice(&entry);
  EXPECT_STREQ(v->szBrokerString, "uselect/anna/full");
  std::vector<std::string> tried;
  for (const auto &o : env.files.OpenLog()) tried.push_back(o.first);
  ASSERT_FALSE(tried.empty());
  // The log keeps the order of the attempts, so the longer name comes first although only the
  // plain one has a file.
  EXPECT_EQ(tried.front(), "uselect/anna/std/full");
  EXPECT_EQ(tts_kx_uselect_ObjcVoiceClose(env.Handle(), &entry), 0u);
  // With a file under the configuration's name, that one is read.
  env.AddVoice("uselect/anna/std/full", kxtools::BuildUsel(kxtools::UselRichVoice()));
  ASSERT_EQ(tts_kx_uselect_ObjcVoiceOpen(env.Handle(), "any", &entry, env.Record()), 0u);
  v = tts_kx_uselect_EntryVoice(&entry);
  EXPECT_STREQ(v->szBrokerString, "uselect/anna/std/full");
  // The rich voice has 11 preselection features, which shows that its contents were read and not
  // just its name chosen.
  EXPECT_EQ(v->u32PreselCount, 11u);
  EXPECT_EQ(tts_kx_uselect_ObjcVoiceClose(env.Handle(), &entry), 0u);
  // A missing voice fails with the reader's code and makes nothing.
  ASSERT_EQ(env.SetParam("voice", "nobody"), 0u);
  EXPECT_NE(tts_kx_uselect_ObjcVoiceOpen(env.Handle(), "any", &entry, env.Record()), 0u);
  EXPECT_EQ(tts_kx_uselect_EntryVoice(&entry), nullptr);
}

TEST_F(UselOpen, InstancesSelectingOneVoiceShareOneRecord) {
  env.AddVoice("uselect/anna/full", kxtools::BuildUsel(kxtools::UselMinimalVoice()));
  env.AddVoice("uselect/bert/full", kxtools::BuildUsel(kxtools::UselRichVoice()));
  UselVoiceList one, two;
  // A first round makes the parameters the lists create.
  for (const char *who : {"bert", "anna"}) {
    // "bert" comes first so that the round ends with "anna" selected, the voice that both lists
    // pick up below.
    ASSERT_EQ(env.SetParam("voice", who), 0u);
    tts_kx_uselect_VoiceListInit(&one, env.Record(), env.Registry());
    ASSERT_EQ(tts_kx_uselect_SelectVoice(&one, nullptr), 0u);
    tts_kx_uselect_VoiceListClose(&one);
  }
  // Taken after the first round, so blocks that outlive a closed list are already counted and the
  // final comparison sees only what the second round leaves.
  const size_t before = heap.LiveBlocks();
  tts_kx_uselect_VoiceListInit(&one, env.Record(), env.Registry());
  tts_kx_uselect_VoiceListInit(&two, env.Record(), env.Registry());
  bool changed = false;
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&one, &changed), 0u);
  EXPECT_TRUE(changed);
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&two, &changed), 0u);
  ASSERT_NE(one.pVoice, nullptr);
  // Comparing pointers, not names, proves that there is one record and not two equal ones.
  EXPECT_EQ(one.pVoice, two.pVoice);
  const size_t opens = env.files.OpenLog().size();
  // Selecting again keeps the voice and reads nothing.
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&one, &changed), 0u);
  EXPECT_FALSE(changed);
  EXPECT_EQ(env.files.OpenLog().size(), opens);
  KxObjcEntry *entry = nullptr;
  // This look takes a reference of its own. It has to be given back below, or the voice would
  // still be registered after both lists let it go.
  ASSERT_EQ(tts_kx_objc_GetObject(env.Registry(), "uselect/anna/full", &entry), 0u);
  EXPECT_EQ(entry->u16RefCount, 3);  // two lists and this look
  ASSERT_EQ(tts_kx_objc_ReleaseObject(env.Registry(), "uselect/anna/full"), 0u);
  // Another voice for one instance: the other keeps the shared one.
  ASSERT_EQ(env.SetParam("voice", "bert"), 0u);
  // Here the first list gives up its share of "anna", which leaves the second as the only holder.
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&one, &changed), 0u);
  EXPECT_TRUE(changed);
  EXPECT_STREQ(one.pVoice->szVoiceName, "bert");
  EXPECT_STREQ(two.pVoice->szVoiceName, "anna");
  tts_kx_uselect_VoiceListClose(&two);
  EXPECT_NE(tts_kx_objc_GetObject(env.Registry(), "uselect/anna/full", &entry), 0u);  // freed at the last release
  tts_kx_uselect_VoiceListClose(&one);
  EXPECT_EQ(heap.LiveBlocks(), before);
}

TEST_F(UselOpen, TheRegistryOfTheClassIsPreferred) {
  RsrcRecord cls{}, inst{};
  // Only the addresses matter: they serve as two distinct registry pointers to compare, aligned
  // for the cast, with no registry behind them.
  alignas(8) char x = 0, y = 0;
  KxObjc *a = reinterpret_cast<KxObjc *>(&x), *b = reinterpret_cast<KxObjc *>(&y);
  inst.pObjc = b;
  // The class has no registry yet, so the one of the instance is used; a null class record, tested
  // last, gives the same result.
  EXPECT_EQ(tts_kx_uselect_VoiceRegistry(&cls, &inst), b);
  cls.pObjc = a;
  EXPECT_EQ(tts_kx_uselect_VoiceRegistry(&cls, &inst), a);
  EXPECT_EQ(tts_kx_uselect_VoiceRegistry(nullptr, &inst), b);
}

TEST_F(UselOpen, ASelectedConfigurationVoiceIsKept) {
  // There is no file under the plain name, so the selection can only succeed through the
  // configuration's name.
  env.AddVoice("uselect/anna/std/full", kxtools::BuildUsel(kxtools::UselMinimalVoice()));
  UselVoiceList list;
  tts_kx_uselect_VoiceListInit(&list, env.Record(), env.Registry());
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), 0u);
  EXPECT_STREQ(list.ppszKeys[0], "uselect/anna/std/full");
  // Starts as true so that the false below must come from the call. The list has to recognise its
  // voice by the longer key it stored, not just by the plain name.
  bool changed = true;
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, &changed), 0u);
  EXPECT_FALSE(changed);
  tts_kx_uselect_VoiceListClose(&list);
  EXPECT_EQ(list.u32Parts, 0u);
  EXPECT_EQ(list.pVoice, nullptr);
}

TEST_F(UselOpen, AFailedLoadLeavesNothingBehind) {
  kxtools::UselVoiceSpec s = kxtools::UselMinimalVoice();
  // This one block start is enough to have the otherwise loadable minimal voice refused with
  // KX_USEL_ERR_DATA.
  s.tab0[0] = 99;
  env.AddVoice("uselect/anna/full", kxtools::BuildUsel(s));
  UselVoiceList list;
  tts_kx_uselect_VoiceListInit(&list, env.Record(), env.Registry());
  EXPECT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), KX_USEL_ERR_DATA);
  EXPECT_EQ(list.pVoice, nullptr);
  EXPECT_EQ(list.u32Parts, 0u);
  KxObjcEntry *entry = nullptr;
  // The registry must not keep an entry for the failed load, or a later selection could find a
  // voice that was never completed.
  EXPECT_NE(tts_kx_objc_GetObject(env.Registry(), "uselect/anna/full", &entry), 0u);
  EXPECT_NE(env.log.FindPublic(KX_USEL_MSG_LOAD), nullptr);
  // Closing must also work on a list whose selection failed and which holds no parts.
  tts_kx_uselect_VoiceListClose(&list);
}

}  // namespace
