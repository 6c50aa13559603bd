// Add-on voices: the list that follows the add-on parameter, offsets and
// their parameters, refused and marked add-ons, and global unit ids.
#include <string>
#include <vector>

#include "usel_fixture.h"

using kxtools::UselVoiceSpec;

namespace {

// The minimal voice with `count` units.
UselVoiceSpec WithUnits(int count) {
  // Starts from the minimal voice so that alphabet, diff and tags match and the result is accepted
  // as an add-on; only the units are replaced.
  UselVoiceSpec s = kxtools::UselMinimalVoice();
  std::vector<kxtools::UselUnitSpec> units;
  // Two units in a row share a phoneme, the odd one being the right half: units 0 and 1 take the
  // first phoneme, 2 and 3 the second, starting over when the alphabet runs out. The units form
  // one chain, so with 30 units the previous of 0 and the next of 29 are -1.
  for (int i = 0; i < count; ++i) {
    kxtools::UselUnitSpec u;
    u.phone = static_cast<uint8_t>(s.alphabet[static_cast<size_t>(i / 2) % s.alphabet.size()]);
    u.right = i % 2 == 1;
    u.previous = i - 1;
    u.next = i + 1 < count ? i + 1 : -1;
    u.features = "##";
    u.record = std::string(4, '\0');
    units.push_back(u);
  }
  kxtools::UselLayOutUnits(s, units);
  return s;
}

// Each test gets a base voice "anna" and an initialized list with no voice selected yet. The list
// works on the record and registry of the environment, so it is set up after the environment opens
// and closed before it goes away.
class UselAddon : public ::testing::Test {
 protected:
  kxtest::TestHeap heap;
  kxtest::VoiceEnv env{heap};
  UselVoiceList list{};

  void SetUp() override {
    ASSERT_EQ(env.Open(), 0u);
    env.AddVoice("uselect/anna/full", kxtools::BuildUsel(kxtools::UselMinimalVoice()));
    tts_kx_uselect_VoiceListInit(&list, env.Record(), env.Registry());
  }
  // Also runs after a test that has closed the list itself, so closing has to tolerate a second
  // call.
  void TearDown() override { tts_kx_uselect_VoiceListClose(&list); }

  void AddVoice(const std::string &name, const UselVoiceSpec &spec) {
    env.AddVoice("uselect/" + name + "/full", kxtools::BuildUsel(spec));
  }
  // The base voice is part 0 and has an empty name, so a list without add-ons gives one empty
  // string.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (TAMR_U32 k = 0; k < list.u32Parts; ++k) out.push_back(list.ppszNames[k]);
    return out;
  }
  // A successful lookup takes a reference. It is released at once, or the probe itself would keep
  // the voice registered and spoil later checks.
  bool Registered(const std::string &name) {
    KxObjcEntry *entry = nullptr;
    if (tts_kx_objc_GetObject(env.Registry(), name.c_str(), &entry) != 0) return false;
    EXPECT_EQ(tts_kx_objc_ReleaseObject(env.Registry(), name.c_str()), 0u);
    return true;
  }
};

TEST_F(UselAddon, RemovingAnAddOnMovesTheNextDownWithItsOffset) {
  AddVoice("a", kxtools::UselMinimalVoice());  // 20 units
  AddVoice("b", WithUnits(30));
  ASSERT_EQ(env.SetParam("voiceaddons.anna", "a;b;"), 0u);
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"", "a", "b"}));
  // An offset is the sum of the unit counts before the part: 20 units of the base put "a" at 20,
  // and 20 more put "b" at 40.
  EXPECT_EQ(list.pu32Offsets[1], 20u);
  EXPECT_EQ(list.pu32Offsets[2], 40u);
  EXPECT_EQ(list.ppParts[2]->u32UnitCount, 30u);
  EXPECT_EQ(env.Param("voiceaddonoffset.a"), "20");
  EXPECT_EQ(env.Param("voiceaddonoffset.b"), "40");
  // Compositions after the refresh name the base voice again.
  EXPECT_EQ(env.Param("voiceaddon"), "");
  // Setting the parameter only marks the list as pending. The parts stay as they are until the
  // update below.
  ASSERT_EQ(env.SetParam("voiceaddons.anna", "b;"), 0u);
  EXPECT_TRUE(list.pending);
  EXPECT_EQ(list.u32Parts, 3u);  // applied at the next update only
  ASSERT_EQ(tts_kx_uselect_VoiceListUpdate(&list), 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"", "b"}));
  // With "a" gone only the 20 base units come before "b", so its offset drops from 40 to 20, in
  // the list and in the parameter.
  EXPECT_EQ(list.pu32Offsets[1], 20u);
  EXPECT_EQ(env.Param("voiceaddonoffset.b"), "20");
  EXPECT_FALSE(Registered("uselect/a/full"));
  EXPECT_TRUE(Registered("uselect/b/full"));
  // An empty list removes the rest.
  ASSERT_EQ(env.SetParam("voiceaddons.anna", ""), 0u);
  ASSERT_EQ(tts_kx_uselect_VoiceListUpdate(&list), 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{""}));
  EXPECT_FALSE(Registered("uselect/b/full"));
}

TEST_F(UselAddon, OnlyNamesFollowedBySemicolonsCount) {
  for (const char *name : {"a", "b", "c"}) AddVoice(name, kxtools::UselMinimalVoice());
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), 0u);
  struct Row {
    const char *value;
    std::vector<std::string> names;
  } rows[] = {
      {"a;b", {"", "a"}},
      {"a;;b;", {"", "a"}},       // an empty name ends the list
      {"c;a;a;", {"", "a", "c"}}, // loaded ones stay where they are
      {"", {""}},
  };
  // The rows share one list and build on each other, so their order matters. In the third row "a"
  // is still loaded from the second; "c" is therefore appended behind it although it is named
  // first, and the repeated "a" adds nothing.
  for (const Row &r : rows) {
    ASSERT_EQ(tts_kx_uselect_RefreshAddons(&list, r.value), 0u) << r.value;
    EXPECT_EQ(Names(), r.names) << r.value;
  }
}

TEST_F(UselAddon, TheAddOnParameterIsCreatedAndWatched) {
  AddVoice("a", kxtools::UselMinimalVoice());
  // The capital letter is deliberate: the add-on parameter and the voice file are both expected
  // under the lower-case name.
  ASSERT_EQ(env.SetParam("voice", "Anna"), 0u);
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), 0u);
  EXPECT_STREQ(list.szAddonParam, "voiceaddons.anna");
  // The selection has created the parameter with an empty value; one that does not exist would
  // read as "<missing>".
  EXPECT_EQ(env.Param("voiceaddons.anna"), "");
  ASSERT_EQ(env.SetParam("voiceaddons.anna", "a;"), 0u);
  // A selection of the same voice applies the change too.
  bool changed = true;
  // Starts as true, so the check proves that the call wrote false. The add-on list is brought up
  // to date even though the voice stays the same.
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, &changed), 0u);
  EXPECT_FALSE(changed);
  EXPECT_EQ(Names(), (std::vector<std::string>{"", "a"}));
  // Closing the list stops the listening.
  tts_kx_uselect_VoiceListClose(&list);
  // If the list were still listening, this change would set pending again.
  ASSERT_EQ(env.SetParam("voiceaddons.anna", ""), 0u);
  EXPECT_FALSE(list.pending);
}

TEST_F(UselAddon, AddOnsOfAnotherAlphabetDiffOrTagsAreRefused) {
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), 0u);
  struct Row {
    const char *name;
    void (*edit)(UselVoiceSpec &);
    const char *part;
  } rows[] = {
      {"c0", [](UselVoiceSpec &s) { s.alphabet = "#aisu"; }, "Alphabet"},
      {"c1", [](UselVoiceSpec &s) { s.diff = "1"; }, "Diff"},
      {"c2", [](UselVoiceSpec &s) { s.tags = {"TM"}; }, "TagAlphabet"},
  };
  // Each row changes one property of an otherwise matching voice, so the logged part can only come
  // from that edit. A refused add-on has to leave the list with its base voice alone and nothing
  // in the registry.
  for (const Row &r : rows) {
    UselVoiceSpec s = kxtools::UselMinimalVoice();
    r.edit(s);
    AddVoice(r.name, s);
    // Clears the messages of the row before, so that the one found below belongs to this add-on.
    env.log.Clear();
    EXPECT_EQ(tts_kx_uselect_RefreshAddons(&list, (std::string(r.name) + ";").c_str()), KX_USEL_ERR_INCOMPATIBLE);
    const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEL_MSG_ADDON_REFUSED);
    ASSERT_NE(m, nullptr) << r.name;
    EXPECT_EQ(m->Value("uselect/" + std::string(r.name) + "/full"), r.part);
    EXPECT_EQ(list.u32Parts, 1u) << r.name;
    EXPECT_FALSE(Registered("uselect/" + std::string(r.name) + "/full")) << r.name;
  }
}

TEST_F(UselAddon, DifferencesOfTheSecondGroupMarkTheAddOn) {
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), 0u);
  UselVoiceSpec d = kxtools::UselMinimalVoice();
  // Unlike an alphabet, diff or tag mismatch, these differences do not stop the loading: "d" is
  // listed like "e", but gets a log message per difference and a usage parameter.
  d.voicing = "-vvv-";
  d.vbop[5] = 7;
  d.vbop[13] = 99;  // free to differ
  AddVoice("d", d);
  AddVoice("e", kxtools::UselMinimalVoice());
  ASSERT_EQ(tts_kx_uselect_RefreshAddons(&list, "d;e;"), 0u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"", "d", "e"}));
  std::vector<std::string> logged;
  for (const auto &m : env.log.Publics()) {
    if (m.id != KX_USEL_MSG_ADDON_DIFFERS) continue;
    std::string text;
    for (const auto &p : m.pairs) text += p.first + "=" + p.second + ";";
    logged.push_back(text);
  }
  // The value 5 is the index of the differing entry, not its content, which is 7. Entry 13 gives
  // no message.
  EXPECT_EQ(logged, (std::vector<std::string>{"uselect/d/full=VoicingType;", "uselect/d/full=VBPARAM;value=5;"}));
  EXPECT_EQ(env.Param("voiceaddonusage.d"), "1");
  EXPECT_EQ(env.Param("voiceaddonusage.e"), "<missing>");
}

TEST_F(UselAddon, CodeBooksAreComparedTableByTable) {
  // A null function gives a voice with an empty code book. The lambdas passed in must not capture
  // anything, since they are converted to plain function pointers.
  const auto withBook = [](uint16_t (*value)(unsigned, unsigned, unsigned)) {
    UselVoiceSpec s = kxtools::UselMinimalVoice();
    s.traf.push_back(kxtools::UselTransSpec{3, 0, 100});
    s.cdbk = value != nullptr ? kxtools::UselCodeBook(128, 1, value) : "";
    return s;
  };
  const auto same = [](unsigned, unsigned a, unsigned b) { return static_cast<uint16_t>(a + b); };
  // Gives different entries from the sum in most places: for a = 1 and b = 2 the product is 2 and
  // the sum is 3.
  const auto other = [](unsigned, unsigned a, unsigned b) { return static_cast<uint16_t>(a * b); };
  AddVoice("book", withBook(same));
  ASSERT_EQ(env.SetParam("voice", "book"), 0u);
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), 0u);
  // The base voice needs a code book of its own, or the row "none" would show no difference.
  ASSERT_NE(list.pVoice->CodeBook128, nullptr);
  struct Row {
    const char *name;
    uint16_t (*value)(unsigned, unsigned, unsigned);
    bool differs;
  } rows[] = {{"same", same, false}, {"other", other, true}, {"none", nullptr, true}};
  for (const Row &r : rows) {
    AddVoice(r.name, withBook(r.value));
    env.log.Clear();
    // A different or absent code book only marks the add-on, so the refresh succeeds in all three
    // rows.
    ASSERT_EQ(tts_kx_uselect_RefreshAddons(&list, (std::string(r.name) + ";").c_str()), 0u);
    const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEL_MSG_ADDON_DIFFERS);
    EXPECT_EQ(m != nullptr, r.differs) << r.name;
    if (m != nullptr) {
      EXPECT_EQ(m->pairs.at(0).second, "CodeBook128") << r.name;
    }
  }
}

TEST_F(UselAddon, GlobalIdsSplitOverTheParts) {
  AddVoice("big", WithUnits(1000));
  AddVoice("small", WithUnits(500));
  ASSERT_EQ(env.SetParam("voice", "big"), 0u);
  ASSERT_EQ(env.SetParam("voiceaddons.big", "small;"), 0u);
  ASSERT_EQ(tts_kx_uselect_SelectVoice(&list, nullptr), 0u);
  ASSERT_EQ(list.u32Parts, 2u);
  const UselVoicePart *base = list.ppParts[0], *addon = list.ppParts[1];
  struct Row {
    TAMR_U32 id;
    const UselVoicePart *part;
    TAMR_U32 local;
  } rows[] = {{0, base, 0}, {999, base, 999}, {1000, addon, 0}, {1499, addon, 499}};
  // The rows take the first and last unit of both parts. The base covers 0 to 999, so id 1499 is
  // local unit 1499 - 1000 = 499 of the add-on. Each pair is then joined again and has to give the
  // id it came from.
  for (const Row &r : rows) {
    const UselVoicePart *part = nullptr;
    // Starts at a value no row expects, so a call that leaves it unwritten is noticed.
    TAMR_U32 local = 7;
    ASSERT_EQ(tts_kx_uselect_splitGID(&list, r.id, &part, &local), 0u);
    EXPECT_EQ(part, r.part) << r.id;
    EXPECT_EQ(local, r.local) << r.id;
    TAMR_U32 id = 0;
    ASSERT_EQ(tts_kx_uselect_createGID(&list, part, local, &id), 0u);
    EXPECT_EQ(id, r.id);
  }
  TAMR_U32 id = 1;
  UselVoicePart foreign{};
  ASSERT_EQ(tts_kx_uselect_createGID(&list, &foreign, 12, &id), 0u);
  EXPECT_EQ(id, 12u);  // an unknown part counts as the base voice
  const UselVoicePart *part = nullptr;
  TAMR_U32 local = 0;
  // A list without parts has nothing to split an id over and gives an error.
  UselVoiceList empty{};
  EXPECT_EQ(tts_kx_uselect_splitGID(&empty, 3, &part, &local), KX_USEL_ERR_NO_VOICE);
}

// Allocation failures while add-ons load give an error and leak nothing.
TEST(UselAddonFaults, EveryFailedAllocationIsReported) {
  const std::string base = kxtools::BuildUsel(kxtools::UselMinimalVoice());
  const long runs = kxtest::FaultSweep(
      [&](kxtest::TestHeap &h) -> TAMR_ERROR {
        kxtest::VoiceEnv env(h);
        TAMR_ERROR e = env.Open();
        for (const char *name : {"anna", "a", "b"}) env.AddVoice(std::string("uselect/") + name + "/full", base);
        if (e == 0) e = env.SetParam("voiceaddons.anna", "a;b;");
        // Returns before the list exists, so there is nothing to close on this path.
        if (e != 0) return e;
        UselVoiceList list;
        tts_kx_uselect_VoiceListInit(&list, env.Record(), env.Registry());
        e = tts_kx_uselect_SelectVoice(&list, nullptr);
        // Dropping "a" brings the removal of a part and the move of "b" into the sweep, not just
        // the loading.
        if (e == 0) e = env.SetParam("voiceaddons.anna", "b;");
        if (e == 0) e = tts_kx_uselect_VoiceListUpdate(&list);
        // Runs after a failure as well, since a selection that stopped halfway may already hold
        // voices. It has to come before the environment is destroyed at the end of the run.
        tts_kx_uselect_VoiceListClose(&list);
        return e;
      },
      100000, true);
  // Guards against a sweep that stops early and so tests almost nothing.
  EXPECT_GT(runs, 50);
}

}  // namespace
