// The dictionary-lookup service: opening its dictionaries, lookups by
// selector with their results array and cache, partitioned lookups, the
// version, data-block and existence queries, reopen and close.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "dctlkp_fixture.h"
#include "platform/brkcalls.h"
#include "platform/pipemod.h"

namespace {

using dlktest::Entries;
using dlktest::Params;
using dlktest::Service;
using dlktest::Sub;
using Strings = std::vector<std::string>;

// Drives the dictionary service through its function table and compares codes, results, log
// messages and open resources. The Standard fixture only supplies a heap and the standard files;
// each test opens its own Service, so it can change the files or parameters first. Lookups pass
// the selector in and get the number of results back in the same variable, which is why the tests
// set it again for each call. The sweeps at the end make allocations or data calls fail one after
// another and check that errors are reported and that the service still answers.
struct Standard : ::testing::Test {
  Standard() { dlktest::AddStandardFiles(files); }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
};

struct SelectorCase {
  const char *label;
  const char *name;
  const char *key;
  // As the table below shows, 0 gives all entries of the main dictionary and 0xFFFF only the
  // first. 1 asks the system dictionary, or "lid" for the names that belong there, and 2 asks the
  // voice dictionary. Another value such as 7 acts like 0.
  TAMR_U16 selector;
  Strings expected;
};

TEST_F(Standard, SelectorsChooseDictionaryAndEntries) {
  const SelectorCase cases[] = {
      {"main, all entries", "g2p", "read", 0, {"r i: d|V", "r E d|V", "r E d|A"}},
      {"main, first only", "g2p", "read", 0xFFFF, {"r i: d|V"}},
      {"other value: all", "g2p", "read", 7, {"r i: d|V", "r E d|V", "r E d|A"}},
      {"a key that is a prefix", "g2p", "rea", 0, {}},
      {"a longer key", "g2p", "reader", 0, {"r i: d @|N"}},
      {"system dictionary", "g2p", "read", 1, {"SYS"}},
      {"system: ntscfg", "ntscfg", "nts_enu", 1, {"x"}},
      {"lidcfg goes to lid", "lidcfg", "langs", 1, {"enu,deu"}},
      {"mertfrq goes to lid", "mertfrq_latn", "the", 1, {"12"}},
      {"voice dictionary", "voxdct", "anna", 2, {"hello"}},
      {"voice g2p", "g2p", "read", 2, {"VOICE"}},
      {"fecfg value", "fecfg", "usetntag", 0xFFFF, {"1|ignored"}},
      {"list value", "fecfg", "list", 0, {"one", "two"}},
      {"absent sub-dictionary", "nosuch", "read", 0, {}},
      {"empty key", "g2p", "", 0, {}},
  };
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  for (const SelectorCase &c : cases) {
    char **results = nullptr;
    TAMR_U16 sel = c.selector;
    uint8_t sep = 0;
    // Finding nothing is not an error: an absent sub-dictionary, an unknown key and an empty key
    // all return 0 with a count of 0.
    ASSERT_EQ(s.t->LookupUtf(s.h, c.name, c.key, &results, &sel, &sep), 0u) << c.label;
    EXPECT_EQ(sel, c.expected.size()) << c.label;
    Strings got;
    for (TAMR_U16 i = 0; i < sel; ++i) got.push_back(results[i]);
    EXPECT_EQ(got, c.expected) << c.label;
    if (!c.expected.empty()) {
      EXPECT_EQ(sep, '|') << c.label;
      EXPECT_EQ(results[19], nullptr) << c.label;  // the last place of the first block
    }
  }
}

// A block has 20 places and the last place of the array is the null pointer. One block therefore
// holds 19 strings and two hold 39, so 45 entries need a third: 60 places with 59 strings.
TEST_F(Standard, ManyEntriesGrowTheResultsArrayInBlocks) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  char **results = nullptr;
  TAMR_U16 sel = 0;
  uint8_t sep = 0;
  ASSERT_EQ(s.t->LookupUtf(s.h, "many", "k", &results, &sel, &sep), 0u);
  ASSERT_EQ(sel, 45);
  for (int i = 0; i < 45; ++i) EXPECT_STREQ(results[i], ("value " + std::to_string(i)).c_str());
  // Three blocks: 59 strings, then the null pointer.
  EXPECT_NE(results[58], nullptr);
  EXPECT_EQ(results[59], nullptr);
}

TEST_F(Standard, ResultsAreOverwrittenByTheNextLookup) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  char **first = nullptr, **second = nullptr;
  TAMR_U16 sel = 0;
  uint8_t sep = 0;
  ASSERT_EQ(s.t->LookupUtf(s.h, "tn", "dr", &first, &sel, &sep), 0u);
  ASSERT_EQ(sel, 1);
  EXPECT_STREQ(first[0], "doctor");
  sel = 0;
  ASSERT_EQ(s.t->LookupUtf(s.h, "tn1", "st", &second, &sel, &sep), 0u);
  // Both lookups hand out the same array, so strings needed for longer must be copied first, as
  // Service::Lookup does.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first[0], "street");
}

TEST_F(Standard, AbsentSubDictionaryIsAskedAgainAndPresentOneIsCached) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  // A cache miss on a present sub-dictionary opens a handle on the
  // dictionary's data for the header block; a hit opens nothing, and an
  // absent one is asked of the open directory each time, opening nothing
  // and taking no heap call.
  auto opens = [&] { return files.Count().mapOpens + files.Count().opens; };
  // Counted after the open, so that only the lookup's own calls show. Mapped and plain opens are
  // added up, so it does not matter which way the data is reached.
  long before = opens();
  EXPECT_EQ(s.Lookup("g2p", "the"), Strings{"D @"});
  EXPECT_EQ(opens(), before + 1);
  before = opens();
  // Another key of the same sub-dictionary: the cache holds sub-dictionaries, not single keys, so
  // this is a hit.
  EXPECT_EQ(s.Lookup("g2p", "read", 0xFFFF), Strings{"r i: d|V"});
  EXPECT_EQ(opens(), before);
  for (int round = 0; round < 2; ++round) {
    before = opens();
    const long calls = heap.AllocCalls();
    char **results = nullptr;
    TAMR_U16 sel = 0;
    uint8_t sep = 0;
    ASSERT_EQ(s.t->LookupUtf(s.h, "nosuch", "x", &results, &sel, &sep), 0u);
    EXPECT_EQ(sel, 0u);
    EXPECT_EQ(heap.AllocCalls(), calls) << round;
    EXPECT_EQ(opens(), before) << round;
  }
  // The same name in another dictionary is another sub-dictionary.
  EXPECT_EQ(s.Lookup("g2p", "read", 1), Strings{"SYS"});
  EXPECT_EQ(s.Lookup("g2p", "read", 2), Strings{"VOICE"});
  EXPECT_EQ(s.Lookup("g2p", "read", 0xFFFF), Strings{"r i: d|V"});
}

TEST_F(Standard, NullArgumentsAndWrongHandles) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  char **results = nullptr;
  TAMR_U16 sel = 0;
  uint8_t sep = 0;
  EXPECT_EQ(s.t->LookupUtf(s.h, nullptr, "k", &results, &sel, &sep), 0x89802007u);
  EXPECT_EQ(s.t->LookupUtf(s.h, "g2p", nullptr, &results, &sel, &sep), 0x89802007u);
  EXPECT_EQ(s.t->LookupUtf(s.h, "g2p", "k", nullptr, &sel, &sep), 0x89802007u);
  EXPECT_EQ(s.t->LookupUtf(s.h, "g2p", "k", &results, nullptr, &sep), 0x89802007u);
  EXPECT_EQ(s.t->LookupUtf(s.h, "g2p", "k", &results, &sel, nullptr), 0x89802007u);
  // Each of the five calls with a null argument logs message 41001 once.
  EXPECT_EQ(s.log.CountPublic(41001), 5u);
  // A good pointer with a wrong second value. The calls below must refuse it before they use the
  // object.
  KX_HSAFE wrong{s.h.pHandleData, 62334};
  EXPECT_EQ(s.t->LookupUtf(wrong, "g2p", "read", &results, &sel, &sep), 0x89802008u);
  EXPECT_EQ(s.t->ObjReopen(wrong), 0x89802008u);
  EXPECT_EQ(s.t->ObjClose(KX_HSAFE{}), 0x89802008u);
  TAMR_S32 a = 0, b = 0;
  EXPECT_EQ(s.t->CheckVersion(wrong, &a, &b), 0x89802008u);
  EXPECT_EQ(s.t->QueryDictExists(wrong, "g2p", &a), 0x89802008u);
  const void *p = nullptr;
  EXPECT_EQ(s.t->GetDataBlock(wrong, "blob", &p), 0x89802008u);
  EXPECT_EQ(s.t->PartLookupUtf(wrong, "tn", "st", &results, &sel, &sep, 3), 0x89802008u);
}

TEST_F(Standard, OpensTheLanguageUnderItsConfigurationOrWithoutIt) {
  // Without "sysdct/enu/std" the language opens as "sysdct/enu".
  kxtest::TestDataStreams other;
  other.CopyFilesFrom(files);
  // The same image is stored under the shorter name before the longer one is removed, so only the
  // name differs from the standard setup.
  other.Add("sysdct/enu", other.Contents("sysdct/enu/std"));
  other.Remove("sysdct/enu/std");
  Service s(heap, other);
  ASSERT_EQ(s.Open(), 0u);
  EXPECT_EQ(s.Lookup("tn", "dr"), Strings{"doctor"});
  // A null place for the new handle is refused; the service already open in s.h is not involved.
  EXPECT_EQ(s.t->ObjOpen(KX_HSAFE{}, s.Resource(), nullptr), 0x89802007u);
}

struct OpenFailure {
  const char *label;
  std::vector<std::string> remove;
  // Added behind the default parameters.
  Params extra;
  TAMR_U32 message;  // public message expected, 0 for none
};

TEST_F(Standard, OpenFailuresLeaveNothingBehind) {
  const OpenFailure cases[] = {
      {"no main dictionary", {"sysdct/enu/std"}, {}, 0},
      {"no sysdct", {"sysdct"}, {}, 41005},
      {"no lid", {"lid"}, {}, 41007},
      {"no lid, empty pipeline mode", {"lid"}, {{"clcpppipelinemode", ""}}, 41007},
  };
  // Each case has its own heap and its own copy of the files, so a file removed for one case is
  // still there for the next. The inner block ends the Service before they go.
  for (const OpenFailure &c : cases) {
    kxtest::TestHeap h2;
    kxtest::TestDataStreams other;
    other.CopyFilesFrom(files);
    for (const std::string &f : c.remove) other.Remove(f);
    Params p = dlktest::DefaultParams();
    p.insert(p.end(), c.extra.begin(), c.extra.end());
    {
      Service s(h2, other);
      EXPECT_NE(s.Open(p), 0u) << c.label;
      EXPECT_EQ(s.h.pHandleData, nullptr) << c.label;
      // The missing main dictionary has no public message to check, hence the 0 in its row. The
      // "lid" rows show that an empty "clcpppipelinemode" does not excuse a missing "lid", while
      // the value "yes" does in the next test.
      if (c.message != 0) {
        EXPECT_EQ(s.log.CountPublic(c.message), 1u) << c.label;
      }
    }
  }
  // No punctuation set, or no "fecfg" at all (renamed): a data error, not
  // a lack of memory.
  for (const char *sub : {"fecfg", "fecfX"}) {
    kxtest::TestHeap hp;
    kxtest::TestDataStreams other;
    other.CopyFilesFrom(files);
    // Built directly, because AddMain would put the punctuation set in. The first round has
    // "fecfg" without "punc", the second has no "fecfg" at all, and both must give the same code.
    other.Add("sysdct/enu/std", dlktest::Build({{sub, {{"x", "y"}}}}));
    Service s(hp, other);
    EXPECT_EQ(s.Open(), KX_DCT_ERR_CORRUPT) << sub;
    EXPECT_EQ(s.h.pHandleData, nullptr);
  }
  // No linguistic database registered: the registry's code.
  kxtest::TestHeap h3;
  Service n(h3, files);
  EXPECT_NE(n.Open(dlktest::DefaultParams(), nullptr, false), 0u);
}

TEST_F(Standard, PipelineModeKeepsTheSystemDictionaryWithoutLid) {
  files.Remove("lid");
  // Here the voice dictionary is missing as well. That alone does not stop an open, as the end of
  // the partitioned lookup test shows without this mode.
  files.Remove("voicedct");
  Params p = dlktest::DefaultParams();
  p.push_back({"clcpppipelinemode", "yes"});
  Service s(heap, files);
  ASSERT_EQ(s.Open(p), 0u);
  EXPECT_EQ(s.Lookup("g2p", "read", 1), Strings{"SYS"});
  TAMR_ERROR e = 0;
  s.Lookup("lidcfg", "langs", 1, &e);
  // A lookup meant for a dictionary that was not opened is an error, unlike one for a name that an
  // open dictionary lacks. The code is the same as for a null argument.
  EXPECT_EQ(e, 0x89802007u);
  s.Lookup("voxdct", "anna", 2, &e);
  EXPECT_EQ(e, 0x89802007u);
  EXPECT_EQ(s.Lookup("tn", "dr"), Strings{"doctor"});
}

TEST_F(Standard, PartLookupStopsAtThePartWithResults) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  auto part = [&](const char *key, uint8_t parts, TAMR_U16 sel, Strings *out) {
    char **results = nullptr;
    uint8_t sep = 0;
    // With three parts the name "tn" stands for "tn0", "tn1" and "tn2", asked in that order. "ave"
    // finds nothing in the first two and is answered by the third; `sel` then holds the count of
    // that part.
    TAMR_ERROR e = s.t->PartLookupUtf(s.h, "tn", key, &results, &sel, &sep, parts);
    out->clear();
    for (TAMR_U16 i = 0; e == 0 && i < sel; ++i) out->push_back(results[i]);
    return std::make_pair(e, sel);
  };
  Strings got;
  EXPECT_EQ(part("st", 3, 0, &got), std::make_pair(0u, (TAMR_U16)1));
  EXPECT_EQ(got, Strings{"street"});  // tn1, before tn2's "saint"
  EXPECT_EQ(part("ave", 3, 0, &got), std::make_pair(0u, (TAMR_U16)1));
  EXPECT_EQ(got, Strings{"avenue"});
  // When no part has the key the call still returns 0, with a count of 0.
  EXPECT_EQ(part("none", 3, 0xFFFF, &got), std::make_pair(0u, (TAMR_U16)0));
  EXPECT_EQ(part("dr", 1, 0, &got), std::make_pair(0u, (TAMR_U16)1));  // one part: the name itself
  EXPECT_EQ(got, Strings{"doctor"});
  // No parts: nothing is touched.
  char **untouched = reinterpret_cast<char **>(0x1234);
  TAMR_U16 sel = 77;
  uint8_t sep = 9;
  EXPECT_EQ(s.t->PartLookupUtf(s.h, "tn", "st", &untouched, &sel, &sep, 0), 0u);
  EXPECT_EQ(sel, 77);
  EXPECT_EQ(sep, 9);
  EXPECT_EQ(untouched, reinterpret_cast<char **>(0x1234));
  // A failing part ends the walk with its code.
  files.Remove("voicedct");
  // Closed and opened again so that the service runs without the voice dictionary. The new handle
  // goes into s.h, so the destructor closes it.
  s.CloseService();
  ASSERT_EQ(s.t->ObjOpen(KX_HSAFE{}, s.Resource(), &s.h), 0u);
  // Selector 2 asks for the voice dictionary, so the first part already fails.
  EXPECT_EQ(part("st", 3, 2, &got).first, 0x89802007u);
}

struct VersionCase {
  const char *value;  // null: no "versioninfo"
  TAMR_ERROR rc;
  TAMR_S32 older, found;
  bool productLine;
};

TEST(DctLkpVersion, VersionInfoTable) {
  const VersionCase cases[] = {
      {"6.3.3", 0, 0, 1, true},   {"6.4.0.17", 0, 0, 1, true}, {"12.0.0", 0, 0, 1, true},
      {"6.3.2", 0, 1, 1, false},  {"1.0.1", 0, 1, 1, false},   {"1.0.0", 0, 0, 1, false},
      {"1.0.0.9", 0, 0, 1, false}, {"6.3", 0x89802000u, 0, 1, false}, {"0.9.9", 0x89802000u, 0, 1, false},
      {"6.3.x", 0x89802000u, 0, 1, false}, {"6.3.3beta", 0x89802000u, 0, 1, false}, {nullptr, 0, 0, 0, false},
  };
  for (const VersionCase &c : cases) {
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    dlktest::AddStandardFiles(files);
    Entries cfg;
    // Only the text before the separator is the version; "rest" must appear neither in the result
    // nor in the logged line.
    if (c.value) cfg.push_back({"versioninfo", std::string(c.value) + "|rest"});
    dlktest::AddMain(files, cfg);
    // The product line is looked for in the log, which runs at level 5 here instead of the default
    // 3.
    Service s(heap, files, 5);
    ASSERT_EQ(s.Open(), 0u);
    // Both start at 7, which is never an expected value, so the checks also prove that they are
    // written when the call fails.
    TAMR_S32 older = 7, found = 7;
    const std::string label = c.value ? c.value : "(none)";
    EXPECT_EQ(s.t->CheckVersion(s.h, &older, &found), c.rc) << label;
    EXPECT_EQ(older, c.older) << label;
    EXPECT_EQ(found, c.found) << label;
    EXPECT_EQ(s.log.CountPublic(41006), c.rc != 0 ? 1u : 0u) << label;
    EXPECT_EQ(s.log.HasText("productVersion 6.3.2 dctVersion " + label), c.productLine) << label;
  }
}

TEST_F(Standard, DataBlocksOfTheMainDictionary) {
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  const void *p = nullptr;
  ASSERT_EQ(s.t->GetDataBlock(s.h, "blob", &p), 0u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "\x01\x02raw", 5), 0);
  uint32_t length = 0;
  // The four bytes in front of the data hold its length in the machine's byte order. They are
  // copied out, since the address need not be aligned for a uint32_t.
  std::memcpy(&length, static_cast<const char *>(p) - 4, 4);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(s.t->GetDataBlock(s.h, "nosuch", &p), 0x89802014u);
  // A name that is not found clears the pointer, so the address of the earlier block is lost to
  // the caller.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(s.t->GetDataBlock(s.h, nullptr, &p), 0x89802007u);
  // The count is 1 after both failed calls: the null name logs this message, the unknown name does
  // not.
  EXPECT_EQ(s.log.CountPublic(41001), 1u);
  // The last block stays mapped until close, which releases it.
  ASSERT_EQ(s.t->GetDataBlock(s.h, "blob", &p), 0u);
  s.CloseService();
  // No window is left, so `p` must not be used after the close.
  EXPECT_EQ(files.OpenWindows(), 0);
}

TEST_F(Standard, ExistenceQueries) {
  // The "Entering" lines checked below are looked for in a log at level 4.
  Service s(heap, files, 4);
  ASSERT_EQ(s.Open(), 0u);
  auto exists = [&](const char *name) {
    TAMR_S32 f = -1;
    EXPECT_EQ(s.t->QueryDictExists(s.h, name, &f), 0u) << name;
    return f;
  };
  auto lidExists = [&](const char *name, TAMR_S32 useLid) {
    TAMR_S32 f = -1;
    EXPECT_EQ(s.t->QueryLidDictExists(s.h, name, useLid, &f), 0u) << name;
    return f;
  };
  // The names come from all four dictionaries. "TN2" shows that case does not matter, and "blob"
  // that data blocks count as well.
  for (const char *name : {"g2p", "ntscfg", "tn2", "TN2", "lidcfg", "voxdct", "blob"}) EXPECT_EQ(exists(name), 1) << name;
  EXPECT_EQ(exists("nosuch"), 0);
  // "g2p" has not been looked up in the system dictionary yet, so no cache entry of this name
  // exists.
  EXPECT_EQ(exists("g2pC"), 0);
  // Cache names: the system dictionary's with "C".
  s.Lookup("ntscfg", "nts_enu", 1);
  EXPECT_EQ(exists("ntscfgC"), 1);
  // With 1 only "lid" is asked, and with 0 it is left out: "lidcfg" is found only the first way,
  // "tn" only the second.
  EXPECT_EQ(lidExists("lidcfg", 1), 1);
  EXPECT_EQ(lidExists("lidcfg", 0), 0);
  EXPECT_EQ(lidExists("tn", 0), 1);
  EXPECT_EQ(lidExists("tn", 1), 0);
  EXPECT_TRUE(s.log.HasText("Entering fe_dctlkp_QueryDictExists : g2p?"));
  EXPECT_TRUE(s.log.HasText("Entering fe_dctlkp_QueryLidDictExists : tn?"));
  TAMR_S32 f = 5;
  EXPECT_EQ(s.t->QueryDictExists(s.h, nullptr, &f), 0x89802007u);
  // The answer is set to 0 even when the null name is refused.
  EXPECT_EQ(f, 0);
  EXPECT_EQ(s.t->QueryLidDictExists(s.h, "x", 0, nullptr), 0x89802007u);
}

TEST_F(Standard, WithoutLidTheQueryStopsBeforeTheVoiceDictionary) {
  files.Remove("lid");
  Params p = dlktest::DefaultParams();
  p.push_back({"clcpppipelinemode", "yes"});
  Service s(heap, files);
  ASSERT_EQ(s.Open(p), 0u);
  TAMR_S32 f = -1;
  EXPECT_EQ(s.t->QueryDictExists(s.h, "voxdct", &f), 0u);
  // "voicedct" is still among the files and has "voxdct", yet the answer is 0, because the search
  // ends at the missing "lid". "ntscfg" is found, since the system dictionary is asked before
  // that. In this mode a 0 therefore does not prove that the name is absent.
  EXPECT_EQ(f, 0);
  EXPECT_EQ(s.t->QueryDictExists(s.h, "ntscfg", &f), 0u);
  EXPECT_EQ(f, 1);
}

TEST_F(Standard, ReopenReadsTheNewConfiguration) {
  // "alt" has its own "tn" with another text for "dr", so the lookups after each reopen tell which
  // configuration is in use.
  dlktest::AddMain(files, {{"punc", "#"}}, {{"tn", {{"dr", "drive"}}}}, "sysdct/enu/alt");
  Service s(heap, files);
  ASSERT_EQ(s.Open(), 0u);
  EXPECT_EQ(s.Lookup("tn", "dr"), Strings{"doctor"});
  EXPECT_EQ(s.t->IsPunctUtf(s.h, "#"), 0);
  const void *block = nullptr;
  // Maps a data block so that the reopen has one to release; `block` must not be used after that.
  ASSERT_EQ(s.t->GetDataBlock(s.h, "blob", &block), 0u);
  // Changing the parameter alone does not switch the dictionary; ObjReopen reads it.
  ASSERT_EQ(s.SetParam("fecfg", "alt"), 0u);
  ASSERT_EQ(s.t->ObjReopen(s.h), 0u);
  // Only the header block of "fecfg" is mapped: the cache and the data
  // block went with the reopen.
  EXPECT_EQ(files.OpenWindows(), 1);
  EXPECT_EQ(s.Lookup("tn", "dr"), Strings{"drive"});
  // The first "punc" entry of "alt" comes from BaseFecfg, "#" is its second.
  EXPECT_EQ(s.Lookup("fecfg", "punc").size(), 2u);
  EXPECT_EQ(s.Lookup("g2p", "read", 1), Strings{"SYS"});
  // Back again.
  ASSERT_EQ(s.SetParam("fecfg", "std"), 0u);
  ASSERT_EQ(s.t->ObjReopen(s.h), 0u);
  EXPECT_EQ(s.Lookup("tn", "dr"), Strings{"doctor"});
  // A reopen whose language cannot be opened fails.
  ASSERT_EQ(s.SetParam("langcode", "xyz"), 0u);
  // The handle can still be closed after the failed reopen: the destructor of `s` expects ObjClose
  // to return 0.
  EXPECT_NE(s.t->ObjReopen(s.h), 0u);
}

TEST_F(Standard, CloseReleasesEveryStreamAndBlock) {
  {
    // Lives in an inner block because the environment uses the heap too. The live blocks can only
    // reach 0 once the destructor has run, while the log has to be read before that.
    Service s(heap, files, 4);
    ASSERT_EQ(s.Open(), 0u);
    // Fills the cache from each dictionary, so the close has something to release everywhere.
    for (TAMR_U16 sel : {0, 1, 2}) s.Lookup("g2p", "read", sel);
    s.Lookup("lidcfg", "langs", 1);
    s.Lookup("many", "k");
    s.CloseService();
    EXPECT_TRUE(s.log.HasText("Entering fe_dctlkp_ObjOpen"));
    EXPECT_TRUE(s.log.HasText("Leaving fe_dctlkp_ObjOpen"));
    EXPECT_TRUE(s.log.HasText("Entering fe_dctlkp_ObjClose"));
    EXPECT_TRUE(s.log.HasText("Leaving fe_dctlkp_ObjClose"));
  }
  EXPECT_EQ(files.OpenStreams() + files.OpenMappings() + files.OpenWindows(), 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(DctLkpInterface, VersionsAndSlots) {
  const void *table = nullptr;
  for (TAMR_U32 v : {0u, 1u}) {
    ASSERT_EQ(tts_kx_fe_dctlkp_GetInterface(v, &table), 0u);
    ASSERT_NE(table, nullptr);
  }
  EXPECT_EQ(tts_kx_fe_dctlkp_GetInterface(2, &table), 0x89802001u);
  // The refused version also clears the table pointer, so it has to be fetched again below.
  EXPECT_EQ(table, nullptr);
  ASSERT_EQ(tts_kx_fe_dctlkp_GetInterface(1, &table), 0u);
  const auto *t = static_cast<const IFeDctLkp *>(table);
  // The object slots sit where every component's do.
  const auto *pm = static_cast<const IPipelineModule *>(table);
  EXPECT_EQ(pm->pfClassOpen, nullptr);
  // The function types of the two tables differ, so the addresses are compared as plain pointers.
  // They are equal only if the slot has the same offset in both tables.
  EXPECT_EQ(reinterpret_cast<const void *>(pm->pfObjOpen), reinterpret_cast<const void *>(t->ObjOpen));
  EXPECT_EQ(reinterpret_cast<const void *>(pm->pfObjReopen), reinterpret_cast<const void *>(t->ObjReopen));
  EXPECT_EQ(t->UnLoadAddonDct, &tts_kx_fe_dctlkp_UnLoadAddonDct);
  EXPECT_EQ(t->fe_GetDct, &tts_kx_fe_GetDct);
}

// Every allocation of the open and of a round of lookups fails in turn.
TEST(DctLkpFaults, OpenAndLookupsSurviveEveryFailedAllocation) {
  // Filled outside the sweep, so that their own building is not part of the runs. Each run works
  // on a fresh copy.
  kxtest::TestDataStreams files;
  dlktest::AddStandardFiles(files, {{"domdef", "latin"}, {"latin_alpha", "abc"}, {"canonmap", "\xc3\x84|ae"}});
  long runs = kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        kxtest::TestDataStreams copy;
        copy.CopyFilesFrom(files);
        Service s(heap, copy);
        TAMR_ERROR e = s.Open();
        for (const auto &[name, sel] : std::vector<std::pair<const char *, TAMR_U16>>{
                 {"g2p", 0}, {"g2p", 1}, {"lidcfg", 1}, {"many", 0}, {"nosuch", 0}, {"g2p", 2}}) {
          // The first error ends the sequence and becomes the result of the run. Going on could
          // hide it behind a later success.
          if (e != 0) break;
          char **results = nullptr;
          uint8_t sep = 0;
          TAMR_U16 n = sel;
          e = s.t->LookupUtf(s.h, name, std::strcmp(name, "many") == 0 ? "k" : "read", &results, &n, &sep);
        }
        if (e == 0) {
          char **results = nullptr;
          uint8_t sep = 0;
          TAMR_U16 n = 0;
          e = s.t->PartLookupUtf(s.h, "tn", "ave", &results, &n, &sep, 3);
        }
        if (e == 0) {
          const void *p = nullptr;
          e = s.t->GetDataBlock(s.h, "blob", &p);
        }
        // Comes after the lookups and the data block, so the reopen fails at points where there
        // are cached pieces to give back.
        if (e == 0) e = s.t->ObjReopen(s.h);
        if (e == 0) {
          char word[32] = "\xc3\x84rger";
          e = s.t->ConvertToCanonicalWordUtf(s.h, "normal", word, sizeof word);
        }
        return e;
      },
      100000, true);
  // Guards against a sweep that ends at once and so tests nothing.
  EXPECT_GT(runs, 20);
}

// Every data call (open, map) of the open and the lookups fails in turn; a
// lookup after a failed one still works.
TEST(DctLkpFaults, OpenAndLookupsSurviveEveryFailedDataCall) {
  kxtest::TestDataStreams files;
  dlktest::AddStandardFiles(files);
  long runs = kxtest::StreamFaultSweep(
      files,
      [&](kxtest::TestHeap &heap, kxtest::TestDataStreams &copy) -> TAMR_ERROR {
        Service s(heap, copy);
        TAMR_ERROR e = s.Open();
        if (e != 0) return e;
        // Keeps the first error while the loop goes on, so the remaining lookups run on a service
        // that has just met a failure. The second round repeats the one that failed.
        TAMR_ERROR first = 0;
        for (int round = 0; round < 2; ++round) {
          for (const auto &[name, sel] : std::vector<std::pair<const char *, TAMR_U16>>{
                   {"g2p", 0}, {"g2p", 1}, {"lidcfg", 1}, {"tn", 0}, {"g2p", 2}}) {
            char **results = nullptr;
            uint8_t sep = 0;
            TAMR_U16 n = sel;
            e = s.t->LookupUtf(s.h, name, "read", &results, &n, &sep);
            if (first == 0) first = e;
          }
        }
        // Once the fault has passed the service answers again.
        if (copy.InjectedFailure()) {
          // The check is made only once the fault has been used up; otherwise it could strike this
          // lookup, which is expected to succeed.
          EXPECT_EQ(s.Lookup("g2p", "read", 0xFFFF), Strings{"r i: d|V"});
        }
        const void *p = nullptr;
        e = s.t->GetDataBlock(s.h, "blob", &p);
        // An earlier lookup error takes precedence, so that a data block read without trouble does
        // not cover it.
        return first != 0 ? first : e;
      },
      10000, true);
  EXPECT_GT(runs, 10);
}

// With the service open, every allocation of a round of first lookups
// fails in turn: the lookup that meets it reports the failure, and the
// service answers correctly afterwards.
TEST(DctLkpFaults, LookupsReportEveryFailedAllocation) {
  kxtest::TestDataStreams files;
  dlktest::AddStandardFiles(files, {{"canonmap", "\xc3\x84|ae"}, {"canonmapusage", "all"}});
  const std::string addon = dlktest::Build(
      {Sub("addoncfg", {{"lang", "enu"}, {"cfg", "std"}, {"codecomp", "1"}, {"datacomp", "1"}, {"tndcts", "addon_tn"}},
           '#'),
       Sub("addon_tn", {{"dr", "drive"}})});
  // The number of the allocation that fails, counted from 1 after the open. The loop ends with the
  // first run in which none fails, because then every allocation of the round has had its turn.
  long run = 1;
  for (; run < 100000; ++run) {
    kxtest::TestHeap heap;
    kxtest::TestDataStreams copy;
    copy.CopyFilesFrom(files);
    Service s(heap, copy);
    // Opened before FailAt, so only allocations of the lookups are hit. A new service in each run
    // means that nothing is cached yet.
    ASSERT_EQ(s.Open(), 0u);
    KX_HSAFE ha{};
    heap.FailAt(run);
    TAMR_ERROR e = 0;
    char **results = nullptr;
    uint8_t sep = 0;
    for (const auto &[name, key, sel] : std::vector<std::tuple<const char *, const char *, TAMR_U16>>{
             {"g2p", "read", 0}, {"many", "k", 0}, {"lidcfg", "langs", 1}, {"voxdct", "anna", 2}}) {
      TAMR_U16 n = sel;
      if ((e = s.t->LookupUtf(s.h, name, key, &results, &n, &sep)) != 0) break;
    }
    if (e == 0) e = s.t->LoadAddonDct(s.h, addon.data(), (TAMR_U32)addon.size(), nullptr, nullptr, &ha);
    TAMR_U16 n = 0;
    if (e == 0) e = s.t->LookupAddonDct(s.h, "tn", "dr", &results, &n, &sep);
    char word[32] = "\xc3\x84pfel";
    if (e == 0) e = s.t->ConvertToCanonicalWordUtf(s.h, "normal", word, sizeof word);
    // Read before the injection is switched off with 0, so that the answer is still about this
    // round.
    const bool failed = heap.Failed();
    heap.FailAt(0);
    if (!failed) {
      EXPECT_EQ(e, 0u);
      // "dr" has two results: "doctor" from the "tn" of the main dictionary and "drive" from the
      // "addon_tn" that the loaded dictionary names for it.
      EXPECT_EQ(n, 2);
      // The "canonmap" entry turns the first letter, two bytes long, into "ae"; the word is
      // changed in its own buffer.
      EXPECT_STREQ(word, "aepfel");
      break;
    }
    // An allocation failed, so one of the calls must have said so. A failure that was swallowed
    // shows up here.
    EXPECT_NE(e, 0u) << "run " << run;
    // Asks once for a name that the round may have failed on, and below for the voice "g2p" that
    // it never used. Both must come back complete on the same service.
    EXPECT_EQ(s.Lookup("many", "k").size(), 45u) << "run " << run;
    EXPECT_EQ(s.Lookup("g2p", "read", 2), Strings{"VOICE"}) << "run " << run;
  }
  EXPECT_GT(run, 10);
}

}  // namespace
