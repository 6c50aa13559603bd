// The one-word component's life cycle: interface versions, the shared
// services it needs, the configuration it reads from "fecfg" when it opens
// and reopens, add-on dictionaries as resources, and fault sweeps.
#include <gtest/gtest.h>

#include <string>

#include "dctlkp_env.h"
#include "oneword_fixture.h"
#include "platform/objc.h"
#include "platform/paramc.h"

namespace {

using owtest::Component;

// "fecfg" lines "g2p<c>\t<value>" for c = first..last.
std::string SplitKeys(int first, int last) {
  // Each value is the code's last digit plus a filler "x", because the component drops the final
  // character of a value. Code 47 gives the line "g2p47", tab, "7x", which is stored as "7". A
  // range with first above last gives an empty string.
  std::string s;
  for (int c = first; c <= last; ++c) s += "g2p" + std::to_string(c) + "\t" + std::to_string(c % 10) + "x\n";
  return s;
}

// The g2p text becomes the section named on the "g2pdcts" line, so a caller can swap the entries
// without touching the header. The default holds the single word "zork", which the resource tests
// look up before and after loading.
std::string AddonImage(const std::string &g2p = "zork\tz O r k\n") {
  return kxtest::DctImage("[addoncfg]\n%separator #\nlang\tenu\ncfg\tstd\ncodecomp\t1\ndatacomp\t1\n"
                          "g2pdcts\taddon_2_g2p\ntndcts\taddon_0_tn\n[addon_2_g2p]\n" +
                          g2p + "[addon_0_tn]\nx\ty\n");
}

// A registry name taken away for one open and given back afterwards.
class Hidden {
 public:
  // The object is copied by value while the entry is still held, since the destructor needs it
  // after the name has left the registry. The hold taken by the lookup is given back before the
  // name is unregistered.
  Hidden(RsrcRecord *r, const char *name) : r_(r), name_(name) {
    KxObjcEntry *entry = nullptr;
    EXPECT_EQ(tts_kx_objc_GetObject(r->pObjc, name, &entry), 0u);
    object_ = entry->object;
    tts_kx_objc_ReleaseObject(r->pObjc, name);
    EXPECT_EQ(tts_kx_objc_UnregisterObject(r->pObjc, name), 0u);
  }
  // Registers the saved copy under the same name. Only the name's pointer is kept, so the string
  // must outlive this object; the callers pass literals.
  ~Hidden() { EXPECT_EQ(tts_kx_objc_RegisterObject(r_->pObjc, name_, &object_), 0u); }

 private:
  RsrcRecord *r_;
  const char *name_;
  KxObjcObject object_{};
};

TEST(OnewordInterface, VersionsZeroAndOneOnly) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_fe_oneword_GetInterface(0, &table), 0u);
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(tts_kx_fe_oneword_GetInterface(1, &table), 0u);
  const auto *t = static_cast<const IFeOneword *>(table);
  // These two slots are null even in a valid table, so a caller has to test them before calling
  // through them.
  EXPECT_EQ(t->pfClassOpen, nullptr);
  EXPECT_EQ(t->pfResourceEnable, nullptr);
  EXPECT_NE(t->pfProcess, nullptr);
  // The table pointer still holds the version 1 table here, so the null check that follows proves
  // that a refused version clears the result.
  EXPECT_EQ(tts_kx_fe_oneword_GetInterface(2, &table), 0x89d02001u);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(tts_kx_fe_oneword_GetInterface(1, nullptr), 0x89d02007u);
}

TEST(OnewordOpen, NeedsEveryServiceButInet) {
  // ("LINGDB" stays: the dictionary service holds it.)
  for (const char *name : {"FE_DCTLKP", "FE_DEPES", "CLM", "PHONMAP"}) {
    kxtest::TestHeap heap;
    Component c(heap);
    ASSERT_EQ(c.OpenEnvironment(""), 0u);
    {
      // The inner block ends this object's life before the component's, so the name is back in the
      // registry when the environment is torn down.
      Hidden hidden(c.env.Record(), name);
      EXPECT_EQ(c.OpenComponent(), 0x8b602014u) << name;
      EXPECT_EQ(c.h.pHandleData, nullptr);
      EXPECT_EQ(c.h.u32Check, 0u);
    }
  }
  // No INET service is given here. The open still succeeds and leaves that pointer null, which is
  // why INET is absent from the list of names above.
  kxtest::TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(""), 0u);
  EXPECT_EQ(c.h.u32Check, 62340u);
  EXPECT_EQ(c.Record()->inet, nullptr);
  EXPECT_STREQ(c.Record()->tagName, "normal");
  EXPECT_STREQ(c.Record()->langCode, "enu");
}

TEST(OnewordOpen, RefusesMissingLanguageAndNullResult) {
  kxtest::TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.OpenEnvironment(""), 0u);
  const void *table = nullptr;
  ASSERT_EQ(tts_kx_fe_oneword_GetInterface(1, &table), 0u);
  // The table is set by hand because pfObjOpen is called directly here, before OpenComponent has
  // run.
  c.t = static_cast<const IFeOneword *>(table);
  EXPECT_EQ(c.t->pfObjOpen(KX_HSAFE{}, c.env.Handle(), nullptr), 0x89d02007u);
  // The parameter goes only after the environment is up, so the failure belongs to the component's
  // own open, which passes on the parameter store's code unchanged.
  ASSERT_EQ(c.env.RemoveParam("langcode"), 0u);
  EXPECT_EQ(c.OpenComponent(), KX_PARAMC_ERR_NOT_FOUND);
  EXPECT_EQ(c.h.pHandleData, nullptr);
}

TEST(OnewordOpen, BadHandlesAndNullRecords) {
  kxtest::TestHeap heap;
  Component c(heap);
  ASSERT_EQ(c.Open(""), 0u);
  // The record pointer is the real one and only the check word is wrong, so the refusals below
  // rest on the check word alone.
  const KX_HSAFE wrong{c.h.pHandleData, 1};
  TAMR_U32 result = 99;
  EXPECT_EQ(c.t->pfProcess(wrong, c.env.Db(), &result), 0x89d02008u);
  EXPECT_EQ(c.t->pfObjReopen(wrong), 0x89d02008u);
  EXPECT_EQ(c.t->pfObjClose(wrong), 0x89d02008u);
  // A handle with the right check word and no record passes and does nothing.
  const KX_HSAFE empty{nullptr, 62340};
  EXPECT_EQ(c.t->pfObjClose(empty), 0u);
  EXPECT_EQ(c.t->pfObjReopen(empty), 0u);
  // Processing needs a record, so the empty handle that close and reopen accept is refused here as
  // a bad handle.
  EXPECT_EQ(c.t->pfProcess(empty, c.env.Db(), &result), 0x89d02008u);
  EXPECT_EQ(c.t->pfProcessStart(c.h, KX_HSAFE{}), 0u);
  EXPECT_EQ(c.t->pfProcessEnd(c.h), 0u);
}

struct SplitCase {
  const char *label;
  std::string fecfg;
  TAMR_U32 split;
  // Zero means that no entry was filled, as the codes start at 33.
  int lastFilled;  // highest code whose entry was filled
};

// Keys are read upwards from 33 and reading stops at the first gap. With 101 missing, entries 33
// to 100 are filled but the switch stays 0; with 33 missing, nothing is filled although 34 to 255
// are present.
TEST(OnewordConfig, SplitG2PTableNeedsEveryKey) {
  const SplitCase cases[] = {
      {"33 to 100, 101 missing", SplitKeys(33, 100), 0, 100},
      {"33 to 255", SplitKeys(33, 255), 1, 255},
      {"33 missing", SplitKeys(34, 255), 0, 0},
  };
  for (const SplitCase &k : cases) {
    kxtest::TestHeap heap;
    Component c(heap);
    ASSERT_EQ(c.Open(k.fecfg), 0u) << k.label;
    const FeOneword *o = c.Record();
    EXPECT_EQ(o->splitG2P, k.split) << k.label;
    for (int code = 33; code <= 255; ++code) {
      // A value keeps all but its last character.
      const std::string expected = code <= k.lastFilled ? std::to_string(code % 10) : "";
      EXPECT_EQ(o->splitSuffix[code], expected) << k.label << " " << code;
    }
    // Code 32 lies just below the first key, so its entry must stay empty even when the table is
    // complete.
    EXPECT_EQ(o->splitSuffix[32][0], 0) << k.label;
  }
}

TEST(OnewordConfig, SplitTableSendsLookupsByFirstByte) {
  kxtest::TestHeap heap;
  Component c(heap);
  // Every code to "g2pa", 'h' to "g2phh"; values longer than two bytes keep two.
  std::string keys;
  // "hhhq" loses its last character and is then cut to two bytes, giving "hh"; "a;" gives "a". So
  // "hi" is looked up in "g2phh" and "bye" in "g2pa". The plain "g2p" section holds the same words
  // as decoys: WRONG would show up if it were consulted first.
  for (int code = 33; code <= 255; ++code) keys += "g2p" + std::to_string(code) + "\t" + (code == 'h' ? "hhhq" : "a;") + "\n";
  ASSERT_EQ(c.Open(keys + "[g2pa]\nbye\tb a&I\n[g2phh]\nhi\th a&I\n[g2p]\nhi\tWRONG\nbye\tWRONG\n"), 0u);
  EXPECT_STREQ(c.Record()->splitSuffix['h'], "hh");
  ASSERT_EQ(c.RunSpan("hi bye"), 0u);
  EXPECT_EQ(owtest::Describe(c.env.Words()), "4 0-2 [h a&I]; 5 0-6; 4 3-6 [b a&I]");
}

TEST(OnewordConfig, PartialLookupCountAndSwitches) {
  struct Row {
    const char *label;
    std::string fecfg;
    TAMR_U32 parts, compound, versioned;
    bool escapeList;
    const char *escape;
  };
  // Only "yes" and "YES" turn compounds on; mixed case does not. The version switch is on for
  // 5.0.0 and 6.3.2 but off for 1.0.0 and 6.3.3. The stored escape list ends in a bar instead of
  // the semicolon, so every tag in it, the last included, is followed by a bar.
  const Row rows[] = {
      {"defaults", "", 1, 0, 0, false, ""},
      {"three parts", "nrpart_g2p\t3\n", 3, 0, 0, false, ""},
      {"compounds yes", "usecompound\tyes\n", 1, 1, 0, false, ""},
      {"compounds YES", "usecompound\tYES\n", 1, 1, 0, false, ""},
      {"compounds Yes", "usecompound\tYes\n", 1, 0, 0, false, ""},
      {"versioned 5.0.0", "versioninfo\t5.0.0\n", 1, 0, 1, false, ""},
      {"version 1.0.0", "versioninfo\t1.0.0\n", 1, 0, 0, false, ""},
      {"version 6.3.2", "versioninfo\t6.3.2\n", 1, 0, 1, false, ""},
      {"version 6.3.3", "versioninfo\t6.3.3\n", 1, 0, 0, false, ""},
      {"escape tags", "esctn\tlatin|name_latin;\n", 1, 0, 0, true, "latin|name_latin|"},
  };
  for (const Row &r : rows) {
    kxtest::TestHeap heap;
    Component c(heap);
    ASSERT_EQ(c.Open(r.fecfg), 0u) << r.label;
    const FeOneword *o = c.Record();
    EXPECT_EQ(o->partCount, r.parts) << r.label;
    EXPECT_EQ(o->useCompound, r.compound) << r.label;
    EXPECT_EQ(o->versioned, r.versioned) << r.label;
    // Without the key the list is a null pointer, not an empty string, so its presence is settled
    // before it is compared.
    ASSERT_EQ(o->escTags != nullptr, r.escapeList) << r.label;
    if (r.escapeList) {
      EXPECT_STREQ(o->escTags, r.escape) << r.label;
    }
  }
}

TEST(OnewordConfig, PartialLookupReachesLaterParts) {
  kxtest::TestHeap heap;
  Component c(heap);
  // With a count of three the sections tried carry the suffixes 0 to 2. There is no "g2p1", so
  // finding "beta" in "g2p2" shows that an absent section does not end the search. The plain
  // section must not win over a numbered one.
  ASSERT_EQ(c.Open("nrpart_g2p\t3\n[g2p0]\nalpha\ta l f @\n[g2p2]\nbeta\tb e&I t @\n[g2p]\nbeta\tWRONG\n"), 0u);
  ASSERT_EQ(c.RunSpan("alpha beta"), 0u);
  EXPECT_EQ(owtest::Describe(c.env.Words()), "4 0-5 [a l f @]; 5 0-10; 4 6-10 [b e&I t @]");
}

TEST(OnewordConfig, MalformedVersionFailsTheOpen) {
  kxtest::TestHeap heap;
  Component c(heap);
  EXPECT_EQ(c.Open("versioninfo\tfive\n"), 0x89802000u);
  EXPECT_EQ(c.h.pHandleData, nullptr);
  EXPECT_TRUE(c.env.log.FindPublic(41006) != nullptr);
}

// Reopen reads the dictionary anew: the tests change the main dictionary
// and reopen the dictionary service first.
struct Reopen : ::testing::Test {
  // The source replaces the main dictionary as a whole, so a key left out of it is gone at the
  // reopen. A failed ASSERT leaves only this helper, and the calling test carries on.
  void Change(const std::string &source) {
    kxtest::AddDctLkpFiles(c.env.files, "[ntscfg]\nnts_enu\tx\n", source);
    ASSERT_EQ(c.env.Dct()->ObjReopen(c.env.DctHandle()), 0u);
    ASSERT_EQ(c.t->pfObjReopen(c.h), 0u);
  }
  kxtest::TestHeap heap;
  Component c{heap};
};

TEST_F(Reopen, EscapeTagsKeptWhenTheKeyGoesSplitEntriesBeyondTheGap) {
  ASSERT_EQ(c.Open("esctn\ta|b;\n" + SplitKeys(33, 255)), 0u);
  EXPECT_EQ(c.Record()->splitG2P, 1u);
  Change("esctn\tc;\n");
  EXPECT_STREQ(c.Record()->escTags, "c|");
  // Without the key the list stays; the table keeps what lies past the gap.
  Change("g2p33\tqq\n");
  EXPECT_STREQ(c.Record()->escTags, "c|");
  EXPECT_EQ(c.Record()->splitG2P, 0u);
  // "qq" loses its last character and becomes "q". Key 34 is missing, so reading stops there and
  // turns the switch off, while entry 34 still holds the "4" that the first open stored from "4x".
  EXPECT_STREQ(c.Record()->splitSuffix[33], "q");
  EXPECT_STREQ(c.Record()->splitSuffix[34], "4");
}

TEST_F(Reopen, MorphoSyntaxSwitchLoadsAndUnloads) {
  ASSERT_EQ(c.Open(""), 0u);
  EXPECT_EQ(c.Record()->useMosynt, 0u);
  EXPECT_EQ(c.Record()->kbLoaded, 0u);
  // The knowledge base follows the switch at reopen: it is loaded when the switch turns on and
  // dropped when it turns off. The second key turns off submorph analysis alone.
  Change("mosynt_usemosynt\tyes\nmosynt_usesubmorphana\tno\n");
  EXPECT_EQ(c.Record()->useMosynt, 1u);
  EXPECT_EQ(c.Record()->kbLoaded, 1u);
  EXPECT_EQ(c.Record()->subMorphAna, 0u);
  EXPECT_EQ(c.Record()->graphSymCache, 1u);
  Change("mosynt_usemosynt\tno\n");
  EXPECT_EQ(c.Record()->useMosynt, 0u);
  EXPECT_EQ(c.Record()->kbLoaded, 0u);
  Change("usecompound\tyes\nnrpart_g2p\t2\n");
  EXPECT_EQ(c.Record()->useCompound, 1u);
  EXPECT_EQ(c.Record()->partCount, 2u);
}

// ---- resources ----

struct Resources : ::testing::Test {
  // Null data is passed with length 0, which asks for a load by name; otherwise the image in
  // memory is used and the name may be null.
  TAMR_ERROR Load(const char *type, const char *name, const std::string *data, KX_HSAFE *res) {
    return c.t->pfResourceLoad(c.h, type, name, data ? data->data() : nullptr, data ? data->size() : 0, KX_HSAFE{},
                               res);
  }
  std::string Zork() {
    // EXPECT is used because ASSERT cannot return from a function with a result. "5 0-4" alone
    // means the word was not found; a type 4 record in front of it means the add-on supplied it.
    EXPECT_EQ(c.RunSpan("zork"), 0u);
    return owtest::Describe(c.env.Words());
  }
  kxtest::TestHeap heap;
  Component c{heap};
  kxtest::FakeInet inet;
};

TEST_F(Resources, TypesAndRefusedArguments) {
  ASSERT_EQ(c.Open("", {{"fecfg", "std"}}), 0u);
  const char *const *types = nullptr;
  ASSERT_EQ(c.t->pfResourceTypes(c.h, &types), 0u);
  EXPECT_STREQ(types[0], "application/sdct-bin-dictionary");
  EXPECT_EQ(types[1], nullptr);
  // The handle starts out filled, so the null check after the first refusal proves that a failed
  // load clears it.
  KX_HSAFE res{&res, 5};
  const std::string image = AddonImage();
  EXPECT_EQ(c.t->pfResourceLoad(c.h, nullptr, "x", nullptr, 0, KX_HSAFE{}, &res), 0x89d02007u);
  EXPECT_EQ(res.pHandleData, nullptr);
  EXPECT_EQ(c.t->pfResourceLoad(c.h, "application/sdct-bin-dictionary", nullptr, nullptr, 0, KX_HSAFE{}, &res),
            0x89d02007u);
  // A length of 12 without data is refused even though a name is given.
  EXPECT_EQ(c.t->pfResourceLoad(c.h, "application/sdct-bin-dictionary", "x", nullptr, 12, KX_HSAFE{}, &res),
            0x89d02007u);
  EXPECT_EQ(c.env.log.CountPublic(40001), 3u);
  // Neither data nor a broker loader: only INET could fetch the name.
  EXPECT_EQ(Load("application/sdct-bin-dictionary", "addon.dat", nullptr, &res), 0x89d02001u);
  EXPECT_EQ(c.env.log.CountPublic(40001), 4u);
}

TEST_F(Resources, BrokerDataInMemoryAndUnload) {
  c.env.files.Add("addon/zork", AddonImage());
  ASSERT_EQ(c.Open("", {{"fecfg", "std"}}), 0u);
  EXPECT_EQ(Zork(), "5 0-4");
  KX_HSAFE res{};
  ASSERT_EQ(Load("application/sdct-bin-dictionary;loader=broker", "addon/zork", nullptr, &res), 0u);
  // Resources carry their own check word, different from the component's 62340, so the two kinds
  // of handle cannot be mixed up.
  EXPECT_EQ(res.u32Check, 62335u);
  EXPECT_EQ(Zork(), "4 0-4 [z O r k]; 5 0-4");
  // Another component's resource is not this one's to unload.
  EXPECT_EQ(c.t->pfResourceUnload(c.h, KX_HSAFE{&res, 99}), 0x89d02008u);
  EXPECT_EQ(c.t->pfResourceUnload(c.h, res), 0u);
  EXPECT_EQ(Zork(), "5 0-4");
  // A name the broker does not know loads nothing, successfully.
  ASSERT_EQ(Load("application/sdct-bin-dictionary;loader=broker", "addon/none", nullptr, &res), 0u);
  // Success alone does not mean that something was loaded; a caller has to look at the handle too.
  EXPECT_EQ(res.pHandleData, nullptr);
  // Data in memory.
  const std::string image = AddonImage();
  ASSERT_EQ(Load("application/sdct-bin-dictionary", nullptr, &image, &res), 0u);
  EXPECT_EQ(Zork(), "4 0-4 [z O r k]; 5 0-4");
  EXPECT_EQ(c.t->pfResourceUnload(c.h, res), 0u);
  // The counts must match while the component is still open, so the unload itself has to close the
  // broker file.
  EXPECT_EQ(c.env.files.Count().opens, c.env.files.Count().closes);
}

TEST_F(Resources, BadBrokerDataIsClosedAgain) {
  c.env.files.Add("addon/bad", "not a dictionary");
  ASSERT_EQ(c.Open("", {{"fecfg", "std"}}), 0u);
  KX_HSAFE res{};
  EXPECT_NE(Load("application/sdct-bin-dictionary;loader=broker", "addon/bad", nullptr, &res), 0u);
  EXPECT_EQ(res.pHandleData, nullptr);
  EXPECT_EQ(c.env.files.Count().opens, c.env.files.Count().closes);
}

TEST_F(Resources, FetchedThroughInet) {
  inet.Add("http://x/addon", AddonImage());
  inet.Add("http://x/bad", "garbage");
  ASSERT_EQ(c.Open("", {{"fecfg", "std"}}, &inet), 0u);
  KX_HSAFE res{};
  ASSERT_EQ(Load("application/sdct-bin-dictionary", "http://x/addon", nullptr, &res), 0u);
  EXPECT_EQ(inet.fetched, std::vector<std::string>{"http://x/addon"});
  EXPECT_EQ(Zork(), "4 0-4 [z O r k]; 5 0-4");
  // A fetched image the service refuses is released at once.
  EXPECT_NE(Load("application/sdct-bin-dictionary", "http://x/bad", nullptr, &res), 0u);
  // The count is exactly one because the good image, still loaded, has not been given back; only
  // the refused one has.
  EXPECT_EQ(inet.freed, 1);
  EXPECT_EQ(Load("application/sdct-bin-dictionary", "http://x/none", nullptr, &res), 0x80000014u);
  EXPECT_EQ(c.t->pfResourceUnload(c.h, KX_HSAFE{}), 0x89d02008u);
}

// ---- fault sweeps ----

TEST(OnewordFaults, ObjOpenAndReopen) {
  // These keys send both calls through the optional loading of the escape list and the
  // morpho-syntax data. Codes 33 to 40 fill part of the split table, and reading stops at 41.
  const std::string source = "esctn\tlatin;\nusecompound\tyes\nmosynt_usemosynt\tyes\n" + SplitKeys(33, 40);
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        Component c(heap);
        TAMR_ERROR e = c.OpenEnvironment(source);
        if (e != 0) return e;
        e = c.OpenComponent();
        if (e != 0) {
          // Wherever the open fails, it must leave no record behind in the handle.
          EXPECT_EQ(c.h.pHandleData, nullptr);
          return e;
        }
        return c.t->pfObjReopen(c.h);
      },
      100000, true);
}

}  // namespace
