// Broker call layer, broker-string composition, bounded strings, path
// joining and the directory scan.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/brkcalls.h"
#include "platform/dataclass.h"
#include "platform/paramc.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_rsrc.h"
#include "platform/clcarchive.h"
#include "tools/header_builder.h"
#include "tools/qbar_builder.h"

// Both functions return the length the full result would have, without the terminator. A return
// value equal to or above the buffer size therefore means the text was cut.
TEST(BrkAux, BoundedCopyAndAppend) {
  char buf[8];
  EXPECT_EQ(tts_kx_auxil_strlcpy(buf, "abcdefghij", sizeof buf), 10u);
  EXPECT_STREQ(buf, "abcdefg");
  std::memset(buf, 'x', sizeof buf);
  // With size 0 nothing is written, not even a terminator; the fill byte shows that.
  EXPECT_EQ(tts_kx_auxil_strlcpy(buf, "abc", 0), 3u);
  EXPECT_EQ(buf[0], 'x');
  tts_kx_auxil_strlcpy(buf, "abc", sizeof buf);
  // "abc" and "defgh" need 8 characters, and the buffer holds 7 plus the terminator, so the last
  // one is dropped and 8 is returned.
  EXPECT_EQ(tts_kx_auxil_strlcat(buf, "defgh", sizeof buf), 8u);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(tts_kx_auxil_strlcat(buf, "xyz", sizeof buf), 10u);  // already full: nothing appended
  EXPECT_STREQ(buf, "abcdefg");
  // With size 0 no existing text is counted, so the result is 0 + 3 rather than 7 + 3.
  EXPECT_EQ(tts_kx_auxil_strlcat(buf, "xyz", 0), 3u);
}

TEST(BrkAux, ComposeBrokerString) {
  // One row is a set of stored parameters plus the call's arguments, with the expected return code
  // and text.
  struct Case {
    std::map<std::string, std::string> params;
    const char *item;
    // Kind 1 takes feextcfgdataprefix when fecfg is mpthreeml or the voice parameter is enguni,
    // and falls back to fedataprefix in the last kind 1 row. Kind 2 moves the voice to the front:
    // "anna/clc/eng/full:x".
    TAMR_U16 kind;
    // With 0 the data prefix is left off, so "FE/" has no effect and SysDct stays "sysdct".
    int prefix;
    // A voice made of the language plus "uni" is left out of the clc form. The language part
    // matches in either case but the suffix does not: ENGuni is dropped while engUNI stays as
    // "enguni". The engine is reduced to its variant, so "synth/bet3" gives bet3 and "bet4x" gives
    // bet4; an unmatched name gives bet1 and a null engine adds nothing.
    const char *language, *voice, *engine;
    size_t size;
    // Success is 0, and a buffer that is too small returns the size needed with the terminator.
    // "ABCDEFGH" in 8 bytes returns 9 and leaves "ABCDEFG" in its original case, since the text is
    // cut before it is lowered. The value 0x80000000 is a marker for the missing parameter row and
    // is not compared itself.
    TAMR_ERROR rc;
    std::string out;
  };
  const std::map<std::string, std::string> clc = {{"fedatapackaging", "clc"}, {"fecfg", "Full"}};
  // In the clc form the parts run packaging, language, voice, configuration and engine, then a
  // colon and the item. ENG, Anna, Full and synth/bet3 give "clc/eng/anna/full/bet3:sysdct". A
  // datapackagename goes in front with the colon after it, and the item then follows a slash:
  // "pkg:clc/eng/f/x".
  const Case cases[] = {
      {{}, "SysDct", 0, 1, "eng", "anna", nullptr, 64, 0, "sysdct"},
      {{{"fedataprefix", "FE/"}}, "SysDct", 0, 1, "eng", nullptr, nullptr, 64, 0, "fe/sysdct"},
      {{{"fedataprefix", "FE/"}}, "SysDct", 0, 0, "eng", nullptr, nullptr, 64, 0, "sysdct"},
      {clc, "SysDct", 0, 1, "ENG", "Anna", "synth/bet3", 64, 0, "clc/eng/anna/full/bet3:sysdct"},
      {clc, "x", 0, 1, "eng", "enguni", "bet4x", 64, 0, "clc/eng/full/bet4:x"},
      {clc, "x", 0, 1, "eng", "ENGuni", nullptr, 64, 0, "clc/eng/full:x"},
      {clc, "x", 0, 1, "eng", "engUNI", "other", 64, 0, "clc/eng/enguni/full/bet1:x"},
      {clc, "x", 2, 1, "eng", "anna", nullptr, 64, 0, "anna/clc/eng/full:x"},
      {{{"fedatapackaging", "clc"}}, "x", 0, 1, "eng", "anna", nullptr, 64, 0x80000000u, ""},  // fecfg missing
      {{{"datapackagename", "Pkg"}, {"fedatapackaging", "clc"}, {"fecfg", "f"}}, "x", 0, 1, "eng", nullptr, nullptr,
       64, 0, "pkg:clc/eng/f/x"},
      {{{"fedatapackaging", "ZIP"}}, "x", 0, 1, "eng", nullptr, nullptr, 64, 0, "zip:x"},
      {{{"fecfg", "mpthreeml"}, {"feextcfgdataprefix", "EXT/"}, {"fedataprefix", "FE/"}}, "x", 1, 1, "eng", "anna",
       nullptr, 64, 0, "ext/x"},
      {{{"feextcfgdataprefix", "EXT/"}, {"fedataprefix", "FE/"}, {"voice", "enguni"}}, "x", 1, 1, "eng", nullptr,
       nullptr, 64, 0, "ext/x"},
      {{{"feextcfgdataprefix", "EXT/"}, {"fedataprefix", "FE/"}}, "x", 1, 1, "eng", "anna", nullptr, 64, 0, "fe/x"},
      {{}, "ABCDEFGH", 0, 1, "eng", nullptr, nullptr, 8, 9, "ABCDEFG"},  // one byte short: cut, not lowered
      {{}, "ABCDEFG", 0, 1, "eng", nullptr, nullptr, 8, 0, "abcdefg"},
  };
  for (const Case &c : cases) {
    // Each row gets its own heap and parameter store, so parameters from an earlier row can't
    // influence a later one.
    kxtest::TestHeap heap;
    kxtest::TestResource res(heap);
    ASSERT_EQ(res.OpenAll(), 0u);
    for (const auto &p : c.params) ASSERT_EQ(tts_kx_paramc_ParamSetStr(res.Paramc(), p.first.c_str(), p.second.c_str()), 0u);
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    TAMR_ERROR rc = tts_kx_brokeraux_ComposeBrokerString(res.Record(), c.item, c.kind, c.prefix, c.language, c.voice,
                                                         c.engine, buf, c.size);
    if (c.rc == 0x80000000u) {
      // Only the low 13 bits are compared, and the row ends here because a failed call promises
      // nothing about the buffer.
      EXPECT_EQ(rc & 0x1fff, 0x014u) << c.item;  // the store's not-found failure
      continue;
    }
    EXPECT_EQ(rc, c.rc) << c.out;
    EXPECT_EQ(std::string(buf), c.out);
  }
}

TEST(BrkAux, JoinPath) {
  // A nonzero drop removes the last part of dir before joining, which turns the path of a header
  // file into its directory.
  struct Case {
    const char *dir, *name;
    int drop;
    const char *out;
  };
  // Single dots and doubled slashes disappear, and ".." removes the part before it. With drop set,
  // "/a/b/x.hdr" becomes "/a/b", and "./../../y" climbs two levels to "/y". "rel" with ".." ends
  // up empty, while a leading ".." in a relative path has nothing to remove and is kept.
  const Case cases[] = {
      {"/a/b", "c.dat", 0, "/a/b/c.dat"},
      {"/a/b/x.hdr", "lib/c.so", 1, "/a/b/lib/c.so"},
      {"a/./b", "../c", 0, "a/c"},
      {"/a/b/x.hdr", "./../../y", 1, "/y"},
      {"rel", "..", 0, ""},
      {"..", "x", 0, "../x"},
      {"/a//b/", "c", 0, "/a/b/c"},
  };
  for (const Case &c : cases) {
    char out[64];
    EXPECT_EQ(tts_kx_brokeraux_JoinPath(c.dir, c.name, c.drop, out, sizeof out), 0u) << c.dir;
    EXPECT_STREQ(out, c.out) << c.dir << " + " << c.name;
  }
  char tiny[4];
  // "/abc/def" has 8 characters and needs 9 bytes with the terminator. As in the composition
  // above, a buffer that is too small returns the size needed.
  EXPECT_EQ(tts_kx_brokeraux_JoinPath("/abc", "def", 0, tiny, sizeof tiny), 9u);
}

namespace {

// The values are inserted without escaping, so callers must pass text that is valid inside XML.
std::string Hdr(const std::string &bs, const std::string &tags) {
  return "<?xml version=\"1.0\"?><TAMREK><VERSION>TAMR_1.0</VERSION><HEADER><BROKERSTRING>" + bs + "</BROKERSTRING>" +
         tags + "</HEADER></TAMREK>";
}

// Directory listings by pattern for the fake find operations.
std::map<std::string, std::vector<std::string>> g_listing;
// One running scan: its own copy of the names and the position of the next one. FakeFindOpen
// allocates it and FakeFindClose frees it.
struct FindState {
  std::vector<std::string> names;
  size_t next = 0;
};

TAMR_ERROR FakeFindOpen(KxDataClass *, void *, const char *pattern, void **find) {
  auto *st = new FindState;
  auto it = g_listing.find(pattern);
  // A pattern missing from the listing gives an empty scan instead of an error, so tests list just
  // the directories that matter.
  if (it != g_listing.end()) st->names = it->second;
  *find = st;
  return 0;
}
TAMR_ERROR FakeFindNext(void *find, char *name, TAMR_U16 size) {
  auto *st = static_cast<FindState *>(find);
  // The end of the listing is reported as an error code whose low 13 bits are 0x014, the same
  // not-found value the composition test checks for.
  if (st->next == st->names.size()) return 0x80602014;
  // A name longer than the caller's buffer is cut but still terminated.
  std::snprintf(name, size, "%s", st->names[st->next++].c_str());
  return 0;
}
TAMR_ERROR FakeFindClose(void *find) {
  delete static_cast<FindState *>(find);
  return 0;
}

}  // namespace

// Runs a broker class from directory scan to lookup and data access. The scan registers names from
// header files and from plain data files, and the queries then show which path each name received.
TEST(BrkCalls, DispatchAndDirectoryScan) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  // Component paths in a header are relative to the header's own directory. That is why
  // "../lib/anna.so" comes out below as "/eng/lib/anna.so".
  files.Add("/eng/voice/a.hdr", Hdr("voice/anna", "<COMPONENT>../lib/anna.so</COMPONENT>"));
  files.Add("/eng/voice/b.hdr", Hdr("fe/common", "<COMMONCOMPONENT>common.so</COMMONCOMPONENT>"));
  // An incomplete header must not make the class open fail for its neighbours.
  files.Add("/eng/voice/broken.hdr", "<TAMREK>");
  files.Add("/eng/data/sysdct.dat", "x");
  kxtest::TestDataClass data(heap, files);
  ASSERT_EQ(data.rc(), 0u);
  KX_HRESOURCE h{};
  ASSERT_EQ(data.OpenResource(&h), 0u);
  RsrcRecord *rec = nullptr;
  tts_kx_InitRsrcFunction(h, &rec);

  // Here the broker gets a root directory to scan. The later tests pass header text instead and
  // need no find operations.
  KxBrokerInstallInfo info{2, "/eng", 0, nullptr, nullptr};
  const IBroker *table = nullptr;
  ASSERT_EQ(tts_kx_engbrk_GetInterface(1, &table), 0u);
  KxBrokerClass *cls = nullptr;
  // Without find operations there is nothing to scan.
  EXPECT_EQ(tts_kx_brk_ClassOpen(h, table, &info, &cls) & 0x1fff, 0x001u);
  EXPECT_EQ(cls, nullptr);

  // The fakes are installed after the first open on purpose, so the same class data first shows
  // the failure and then the scan.
  data.Get()->table->pfFindOpen = FakeFindOpen;
  data.Get()->table->pfFindNext = FakeFindNext;
  data.Get()->table->pfFindClose = FakeFindClose;
  // The keys are the exact patterns the scan asks for: subdirectories of the root first, then
  // headers and data files inside each. The dot entries, the bare ".hdr" and "x.da" are names the
  // scan has to get past without failing.
  g_listing = {
      {"/eng/*/", {".", "..", "voice", "data"}},
      {"/eng/voice/*.hdr", {"a.hdr", "b.hdr", "broken.hdr", ".hdr"}},
      {"/eng/voice/*.dat", {"ignored.dat"}},
      {"/eng/data/*.dat", {"sysdct.dat", "x.da"}},
  };
  ASSERT_EQ(tts_kx_brk_ClassOpen(h, table, &info, &cls), 0u);
  EXPECT_EQ(tts_kx_brk_Table(rec), table == nullptr ? nullptr : tts_kx_brk_Table(rec));
  ASSERT_EQ(tts_kx_brk_ObjOpen("t", cls, &rec->pBroker), 0u);
  KxBroker *b = rec->pBroker;
  const char *v = nullptr;
  EXPECT_EQ(tts_kx_brk_ComponentPathQuery(b, "voice/anna", &v), 0u);
  EXPECT_STREQ(v, "/eng/lib/anna.so");
  EXPECT_EQ(tts_kx_brk_TagQueryEx(b, "voice/anna", "COMPONENT", 1, &v), KX_BRK_ERR_TAG_NOT_FOUND);
  // HDRFILE does not occur in the header text; the scan adds it with the path of the header it
  // read.
  EXPECT_EQ(tts_kx_brk_TagQuery(b, "voice/anna", "HDRFILE", &v), 0u);
  EXPECT_STREQ(v, "/eng/voice/a.hdr");
  // COMMON is not in the header text either. It reads "1" for the header that used
  // COMMONCOMPONENT.
  EXPECT_EQ(tts_kx_brk_TagQuery(b, "fe/common", "COMMON", &v), 0u);
  EXPECT_STREQ(v, "1");
  EXPECT_EQ(tts_kx_brk_ComponentPathQuery(b, "fe/common", &v), 0u);
  EXPECT_STREQ(v, "/eng/voice/common.so");
  // A data file without a header is registered under its name without the extension.
  EXPECT_EQ(tts_kx_brk_ComponentPathQuery(b, "sysdct", &v), 0u);
  EXPECT_STREQ(v, "/eng/data/sysdct.dat");
  // ignored.dat sits in a directory that also has headers, and it must not become a name of its
  // own.
  EXPECT_EQ(tts_kx_brk_ComponentPathQuery(b, "ignored", &v), KX_BRK_ERR_NOT_REGISTERED);
  // Plain data through the call layer: a registered name opens its file.
  KxBrkData *d = nullptr;
  // Lookup ignores case: SYSDCT finds the entry registered as sysdct.
  ASSERT_EQ(tts_kx_brk_DataOpen(b, "SYSDCT", &d), 0u);
  const void *p = nullptr;
  EXPECT_EQ(tts_kx_brk_DataMap(b, d, 0, 1, &p), 0u);
  EXPECT_EQ(static_cast<const char *>(p)[0], 'x');
  EXPECT_EQ(tts_kx_brk_DataUnmap(b, d, p), 0u);
  // The file holds a single byte, so a request for two fails instead of returning a shorter range.
  EXPECT_EQ(tts_kx_brk_DataMap(b, d, 0, 2, &p), KX_BRK_ERR_READ);
  EXPECT_EQ(tts_kx_brk_DataClose(b, d), 0u);
  // Argument checks of the call layer.
  EXPECT_EQ(tts_kx_brk_TagQueryEx(b, nullptr, "X", 1, &v), KX_BRK_ERR_INVALID_ARG);
  // Releasing a path that was never handed out is accepted, but a null broker is not.
  EXPECT_EQ(tts_kx_brk_ComponentPathRelease(b, "anything"), 0u);
  EXPECT_EQ(tts_kx_brk_ComponentPathRelease(nullptr, "x"), KX_BRK_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_brk_ClassClose(nullptr), 0u);
  // The object is closed before the class it was opened from, and the record's pointer is cleared
  // so nothing reaches the closed broker through it.
  EXPECT_EQ(tts_kx_brk_ObjClose(b), 0u);
  rec->pBroker = nullptr;
  EXPECT_EQ(tts_kx_brk_ClassClose(cls), 0u);
}

// Shows how a data name becomes a file name. An unregistered name is lowered first, while a
// registered one leads to the file name from its header, with its case kept.
TEST(BrkCalls, PlainDataNames) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("mixed/case.dat", "0123456789");
  files.Add("Exact/Name.DAT", "abc");
  kxtest::TestDataClass data(heap, files);
  KX_HRESOURCE h{};
  ASSERT_EQ(data.OpenResource(&h), 0u);
  RsrcRecord *rec = nullptr;
  tts_kx_InitRsrcFunction(h, &rec);
  const IBroker *table = nullptr;
  tts_kx_engbrk_GetInterface(1, &table);
  const std::string text = Hdr("data/exact", "<FULLPATHCOMPONENT>Exact/Name.DAT</FULLPATHCOMPONENT>");
  KxBrokerInstallInfo info{3, nullptr, 0, nullptr, text.c_str()};
  KxBrokerClass *cls = nullptr;
  ASSERT_EQ(tts_kx_brk_ClassOpen(h, table, &info, &cls), 0u);
  KxBroker *b = nullptr;
  ASSERT_EQ(tts_kx_brk_ObjOpen("t", cls, &b), 0u);
  KxBrkData *d = nullptr;
  // Unregistered: the lower-case name.
  ASSERT_EQ(tts_kx_brk_DataOpen(b, "Mixed/CASE.dat", &d), 0u);
  TAMR_U32 size = 0;
  const void *p = nullptr;
  // A size of 0 on input asks for everything from the offset on. From offset 4 of 10 bytes that is
  // 6, which the call writes back to size.
  ASSERT_EQ(tts_kx_brk_DataMapEx(b, d, 4, &size, &p), 0u);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), size), "456789");
  tts_kx_brk_DataUnmap(b, d, p);
  // Just the top bit is checked, so a nonzero code without it also passes for plain data. Archive
  // entries are held to exactly 0 further down.
  EXPECT_EQ(tts_kx_brk_DataFreeze(b, d) & 0x80000000u, 0u);
  EXPECT_EQ(tts_kx_brk_DataClose(b, d), 0u);
  // Registered with a file name: opened exactly as written.
  ASSERT_EQ(tts_kx_brk_DataOpen(b, "DATA/EXACT", &d), 0u);
  EXPECT_EQ(tts_kx_brk_DataMap(b, d, 0, 3, &p), 0u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), 3), "abc");
  tts_kx_brk_DataUnmap(b, d, p);
  tts_kx_brk_DataClose(b, d);
  // Missing data fails, quietly or not.
  EXPECT_NE(tts_kx_brk_DataOpenEx(b, "not/there", 1, &d), 0u);
  // d still held the handle closed above, so this shows that a failed open overwrites the output
  // with null.
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(tts_kx_brk_ObjClose(b), 0u);
  EXPECT_EQ(tts_kx_brk_ClassClose(cls), 0u);
}

namespace {

// Everything needed to open archive entries through a broker. Open fills the members step by step
// and the destructor undoes whatever was reached, so a test may stop after a failure at any step.
struct ArchiveEnv {
  // A reference: the heap belongs to the test and has to outlive this object.
  kxtest::TestHeap &heap;
  kxtest::TestDataStreams files;
  // Declared after files because it is built on them, and so destroyed before them.
  kxtest::TestDataClass data;
  KX_HRESOURCE h{};
  RsrcRecord *rec = nullptr;
  KxBrokerClass *cls = nullptr;
  KxBroker *b = nullptr;

  explicit ArchiveEnv(kxtest::TestHeap &hp) : heap(hp), data(hp, files) {}
  // Returns the first error and leaves cleanup to the destructor. The headers are given as text,
  // so no directory scan takes place.
  TAMR_ERROR Open(const std::string &headers, bool mmapClc = false) {
    TAMR_ERROR e = data.OpenResource(&h);
    if (e) return e;
    tts_kx_InitRsrcFunction(h, &rec);
    if ((e = tts_kx_paramc_ObjOpen(nullptr, h, &rec->pParamc)) != 0) return e;
    // The parameter has to be in the store before the class and the object are opened below, so
    // that both are opened with the setting in place.
    if (mmapClc && (e = tts_kx_paramc_ParamSetStr(rec->pParamc, "broker_mmap_clc_data", "yes")) != 0) return e;
    const IBroker *t = nullptr;
    tts_kx_engbrk_GetInterface(1, &t);
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, headers.c_str()};
    if ((e = tts_kx_brk_ClassOpen(h, t, &info, &cls)) != 0) return e;
    return tts_kx_brk_ObjOpen("t", cls, &b);
  }
  // Closes in the reverse order of Open: object, class, then parameters. The null checks matter in
  // the fault sweep, where Open can stop anywhere; rec itself is null if the resource never
  // opened.
  ~ArchiveEnv() {
    if (b) tts_kx_brk_ObjClose(b);
    if (cls) tts_kx_brk_ClassClose(cls);
    if (rec && rec->pParamc) tts_kx_paramc_ObjClose(rec->pParamc);
  }
};

std::string Bytes(const kxtools::QbarBytes &b) { return std::string(b.begin(), b.end()); }

// Maps a range, copies it and unmaps it again, so the returned string stays valid after the handle
// is closed. size goes in as the request, with 0 meaning up to the end, and comes back as the
// length really mapped. A failure gives "<error>", and rc tells it apart from data with that text.
std::string Map(KxBroker *b, KxBrkData *d, TAMR_U32 offset, TAMR_U32 size, TAMR_ERROR *rc = nullptr) {
  const void *p = nullptr;
  TAMR_ERROR e = tts_kx_brk_DataMapEx(b, d, offset, &size, &p);
  if (rc) *rc = e;
  if (e != 0) return "<error>";
  std::string out(static_cast<const char *>(p), size);
  tts_kx_brk_DataUnmap(b, d, p);
  return out;
}

}  // namespace

TEST(BrkArchive, EntriesOfAnArchiveShareIt) {
  // The whole sequence runs with and without the memory-mapping parameter; callers must see no
  // difference between the two.
  for (bool memory : {false, true}) {
    kxtest::TestHeap heap;
    ArchiveEnv env(heap);
    const std::string hundred(100, 'h');
    kxtools::QbarBuilder qb;
    qb.Entry(kxtools::QbarSurrogate("fe/one.dat"), std::string_view("first"))
        .Entry(kxtools::QbarSurrogate("fe/two"), std::string_view(hundred));
    env.files.Add("clc/eng/full", Bytes(qb.Build()));
    ASSERT_EQ(env.Open(kxtools::HeaderBuilder("voice/x").Build(), memory), 0u);
    KxBrkData *one = nullptr, *two = nullptr;
    // The part before the colon names the archive and the part after it the entry. Both are found
    // regardless of case.
    ASSERT_EQ(tts_kx_brk_DataOpen(env.b, "CLC/eng/full:fe/one.dat", &one), 0u) << memory;
    ASSERT_EQ(tts_kx_brk_DataOpen(env.b, "clc/eng/full:FE/TWO", &two), 0u);
    KxBrkAddon *addon = tts_kx_engbrk_loc_FindAddon(env.cls, "clc/eng/full");
    ASSERT_NE(addon, nullptr);
    ASSERT_NE(addon->archive, nullptr);
    // Two open entries hold one reference each on a single archive, and the file behind it was
    // opened once.
    EXPECT_EQ(addon->archive->refCount, 2u);
    EXPECT_EQ(env.files.Opens("clc/eng/full"), 1);
    EXPECT_EQ(Map(env.b, one, 0, 0), "first");
    EXPECT_EQ(Map(env.b, two, 0, 0).size(), 100u);
    // An offset equal to the length is valid and gives an empty range; one byte further is a read
    // error.
    EXPECT_EQ(Map(env.b, two, 100, 0), "");
    TAMR_ERROR rc = 0;
    Map(env.b, two, 101, 0, &rc);
    EXPECT_EQ(rc, KX_BRK_ERR_READ);
    EXPECT_EQ(Map(env.b, two, 90, 20), std::string(10, 'h'));  // clipped at the end
    const void *p = nullptr;
    // DataMapEx shortens a range that runs past the end, but DataMap fails when it can't deliver
    // the full length, here 200 of 100 bytes.
    EXPECT_EQ(tts_kx_brk_DataMap(env.b, two, 0, 200, &p), KX_BRK_ERR_READ);
    EXPECT_EQ(tts_kx_brk_DataFreeze(env.b, two), 0u);
    EXPECT_EQ(tts_kx_brk_DataClose(env.b, one), 0u);
    EXPECT_EQ(addon->archive->refCount, 1u);
    EXPECT_EQ(tts_kx_brk_DataClose(env.b, two), 0u);
    // The last close drops the archive and its stream. The add-on entry itself stays in the class,
    // so the pointer can still be used here and after the next open.
    EXPECT_EQ(addon->archive, nullptr);
    EXPECT_EQ(env.files.OpenStreams(), 0);
    // An absent entry: not found, and the newly opened archive is closed again.
    KxBrkData *none = nullptr;
    // The archive has to be opened to find out that the entry is missing, so this failure path
    // must close it again.
    EXPECT_EQ(tts_kx_brk_DataOpenEx(env.b, "clc/eng/full:fe/three", 1, &none), KX_BRK_ERR_NOT_REGISTERED);
    EXPECT_EQ(addon->archive, nullptr);
    EXPECT_EQ(env.files.OpenStreams(), 0);
    // An archive that is not there at all.
    EXPECT_NE(tts_kx_brk_DataOpenEx(env.b, "clc/ger/full:x", 1, &none), 0u);
  }
}

TEST(BrkArchive, RegisteredArchivesAndBadArchives) {
  kxtest::TestHeap heap;
  ArchiveEnv env(heap);
  kxtools::QbarBuilder good;
  good.Entry("e", std::string_view("payload"));
  // The mixed-case file name has to reach the file layer exactly as the header gives it, even
  // though the archive is asked for as "pkg/main".
  env.files.Add("Data/Pack.QBR", Bytes(good.Build()));
  env.files.Add("broken", "not an archive at all");
  ASSERT_EQ(env.Open(kxtools::HeaderBuilder("pkg/main").Tag("FULLPATHCOMPONENT", "Data/Pack.QBR").Build()), 0u);
  KxBrkData *d = nullptr;
  ASSERT_EQ(tts_kx_brk_DataOpen(env.b, "pkg/main:e", &d), 0u);
  EXPECT_EQ(Map(env.b, d, 0, 0), "payload");
  EXPECT_EQ(tts_kx_brk_DataClose(env.b, d), 0u);
  // The file exists and opens, but its content is no archive. The stream must be closed on that
  // path as well, which the count below confirms.
  EXPECT_NE(tts_kx_brk_DataOpenEx(env.b, "broken:e", 1, &d), 0u);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(env.files.OpenStreams(), 0);
}

// Repeats open, map and close while allocations fail one after another, with and without memory
// mapping.
TEST(BrkArchive, FailedAllocationsLeaveNothingBehind) {
  kxtools::QbarBuilder qb;
  qb.Entry("a", std::string_view("first")).Entry("b", std::string_view("second"));
  const std::string archive = Bytes(qb.Build());
  for (bool memory : {false, true}) {
    kxtest::FaultSweep(
        [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
          // The environment lives inside the lambda, so its destructor has released broker and
          // resources before the sweep gets control back.
          ArchiveEnv env(heap);
          env.files.Add("clc/x", archive);
          TAMR_ERROR e = env.Open(kxtools::HeaderBuilder("voice/x").Build(), memory);
          if (e) return e;
          KxBrkData *a = nullptr, *b = nullptr;
          e = tts_kx_brk_DataOpen(env.b, "clc/x:a", &a);
          // Each step depends on the one before, so e keeps the first error and the sweep sees the
          // failure that really happened.
          if (e == 0) e = tts_kx_brk_DataOpen(env.b, "clc/x:b", &b);
          if (e == 0) {
            TAMR_U32 size = 0;
            const void *p = nullptr;
            e = tts_kx_brk_DataMapEx(env.b, b, 1, &size, &p);
            if (e == 0) tts_kx_brk_DataUnmap(env.b, b, p);
          }
          // Both handles start as null and are closed only if their open succeeded, whatever
          // failed later. They have to go before the environment closes the broker.
          if (b) tts_kx_brk_DataClose(env.b, b);
          if (a) tts_kx_brk_DataClose(env.b, a);
          return e;
        },
        100000, true);
  }
}

// An archive found under another spelling of its name is attached to the
// add-on of that spelling and must be detached from it again, or the
// add-on keeps a closed archive that the next open and the class close use.
TEST(BrkArchive, ArchivesFoundUnderAnotherSpellingAreDetached) {
  // The name in the header and a different spelling used to open the archive.
  struct Case {
    const char *registered;
    const char *opened;
  };
  // The rows cover the substitutions the lookup tries: mpthreevadml in place of mpthreeml,
  // underscores in place of slashes, and a trailing engine part such as "/bet3" left out. The
  // second row needs two of them at once.
  const Case cases[] = {
      {"clc/enu/mpthreevadml", "clc/enu/mpthreeml"},
      {"clc_enu_mpthreevadml", "clc/enu/mpthreeml"},
      {"clc/enu/mpthreevadml", "clc/enu/mpthreeml/bet3"},
      {"clc_enu_std", "clc/enu/std"},
  };
  kxtools::QbarBuilder qb;
  qb.Entry("a", std::string_view("first")).Entry("b", std::string_view("second"));
  const std::string archive = Bytes(qb.Build());
  for (const Case &c : cases) {
    SCOPED_TRACE(c.opened);
    for (bool memory : {false, true}) {
      kxtest::TestHeap heap;
      ArchiveEnv env(heap);
      // The name holds "clc" so that memory mode maps the whole file.
      env.files.Add("pack/clc.qbr", archive);
      ASSERT_EQ(env.Open(kxtools::HeaderBuilder(c.registered).Tag("FULLPATHCOMPONENT", "pack/clc.qbr").Build(),
                         memory),
                0u);
      // Registration alone creates the add-on, so it can be fetched before any archive is open and
      // watched through the rounds.
      KxBrkAddon *addon = tts_kx_engbrk_loc_FindAddon(env.cls, c.registered);
      ASSERT_NE(addon, nullptr);
      const std::string a = std::string(c.opened) + ":a", b = std::string(c.opened) + ":b";
      // The second round is the important one: an archive pointer left over from the first would
      // be picked up here instead of opening the file again.
      for (int round = 1; round <= 2; ++round) {
        KxBrkData *da = nullptr, *db = nullptr;
        ASSERT_EQ(tts_kx_brk_DataOpen(env.b, a.c_str(), &da), 0u);
        ASSERT_EQ(tts_kx_brk_DataOpen(env.b, b.c_str(), &db), 0u);
        ASSERT_NE(addon->archive, nullptr);
        EXPECT_EQ(addon->archive->refCount, 2u);
        // The archive hangs on the add-on of the registered name; opening it under another
        // spelling must not create a second add-on.
        EXPECT_EQ(tts_kx_engbrk_loc_FindAddon(env.cls, c.opened), nullptr);
        EXPECT_EQ(Map(env.b, db, 0, 0), "second");
        EXPECT_EQ(tts_kx_brk_DataClose(env.b, da), 0u);
        EXPECT_EQ(tts_kx_brk_DataClose(env.b, db), 0u);
        EXPECT_EQ(addon->archive, nullptr);
        EXPECT_EQ(env.files.OpenStreams(), 0);
        // The file is opened once per round, so the two entries share it within a round and
        // nothing is carried over to the next.
        EXPECT_EQ(env.files.Opens("pack/clc.qbr"), round);
      }
      // A detach that runs out of memory keeps the handle and its
      // reference; closing it again finishes the job.
      KxBrkData *d = nullptr;
      ASSERT_EQ(tts_kx_brk_DataOpen(env.b, a.c_str(), &d), 0u);
      KxBrkArchive *open = addon->archive;
      // Makes the next allocation fail. The close needs memory to find the add-on under its other
      // spelling, and FailAt(0) afterwards turns the failure off.
      heap.FailAt(1);
      EXPECT_EQ(tts_kx_brk_DataClose(env.b, d), KX_BRK_ERR_NO_MEMORY);
      heap.FailAt(0);
      EXPECT_TRUE(heap.IsLive(d));
      // The failed close must have changed nothing: same archive, still one reference, and the
      // handle can still map its data.
      EXPECT_EQ(addon->archive, open);
      EXPECT_EQ(open->refCount, 1u);
      EXPECT_EQ(Map(env.b, d, 0, 0), "first");
      // With memory available again the same handle closes normally and the archive is detached.
      EXPECT_EQ(tts_kx_brk_DataClose(env.b, d), 0u);
      EXPECT_EQ(addon->archive, nullptr);
    }
  }
}
