// Broker: registration, tag queries, iterators, system info and the
// interface query with its cache and the built-in component table.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/broker.h"
#include "platform/hdrpars.h"
#include "platform/safeh.h"
#include "test_critsec.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "platform/paramc.h"
#include "streams/synthstream.h"

namespace {

// Each call yields a complete document with its own prolog, so several results can be concatenated
// into one text that holds several headers. The tags go in as raw markup without escaping, which
// lets callers pass nested tags and attributes.
std::string Header(const std::string &brokerString, const std::string &tags) {
  return "<?xml version=\"1.0\"?>\n<TAMREK>\n<VERSION>TAMR_1.0</VERSION>\n<HEADER>\n<BROKERSTRING>" + brokerString +
         "</BROKERSTRING>\n" + tags + "</HEADER>\n</TAMREK>\n";
}

// A resource record over the test heap and locks, with a broker class and
// the record's own broker object.
struct BrokerEnv {
  // Held by reference, so the heap has to be declared before the environment in a test and is
  // destroyed after it.
  kxtest::TestHeap &heap;
  // Declared ahead of the resource because the constructor passes its address on. Members are
  // destroyed in reverse order, so the locks outlive the resource that points at them.
  kxtest::TestCritSec cs;
  kxtest::TestResource res;
  KX_HRESOURCE hRsrc{};
  // Stays null until OpenAll has succeeded, and the destructor relies on that to know how much
  // there is to undo.
  RsrcRecord *rec = nullptr;
  KxBrokerClass *cls = nullptr;

  explicit BrokerEnv(kxtest::TestHeap &h) : heap(h), res(h, &cs) {}

  // Stops at the first error and leaves the cleanup to the destructor, so a test may go out of
  // scope after any failed step. The broker object is opened straight into the record, which makes
  // it the record's own broker and not a separate one.
  TAMR_ERROR Open(const std::string &text) {
    TAMR_ERROR e = res.OpenAll();
    if (e) return e;
    hRsrc = res.Handle();
    rec = res.Record();
    // Install kind 3 takes its headers from the text in the last field. The struct keeps a bare
    // pointer into the caller's string, which stays alive for the whole call.
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, text.c_str()};
    e = tts_kx_engbrk_ClassOpen(hRsrc, &info, &cls);
    if (e) return e;
    return tts_kx_engbrk_ObjOpen("test", cls, &rec->pBroker);
  }

  // The broker object goes first because it was opened on the class. The pointer in the record is
  // cleared before the resource member is destroyed, which happens after this body, so the record
  // is not left with a dangling broker.
  ~BrokerEnv() {
    if (rec && rec->pBroker) tts_kx_engbrk_ObjClose(rec->pBroker);
    if (rec) rec->pBroker = nullptr;
    if (cls) tts_kx_engbrk_ClassClose(cls);
  }

  // Valid once OpenAll has succeeded, since it dereferences the record without a check.
  KxBroker *Broker() { return rec->pBroker; }
};

// Flattens an iteration into "name=value" strings so that a test can compare names, values and
// order at once. An empty result can mean a failed open or no entries; openRc tells the two apart.
// The open is made with the quiet argument set to 1.
std::vector<std::string> Iterate(KxBroker *b, const char *bs, const char *query, TAMR_ERROR *openRc = nullptr) {
  std::vector<std::string> out;
  KxBrkTagIterator *it = nullptr;
  TAMR_ERROR e = tts_kx_engbrk_TagIteratorOpen(b, bs, query, 1, &it);
  if (openRc) *openRc = e;
  if (e) return out;
  const char *name = nullptr, *value = nullptr;
  // A null value marks a tag with nested tags and is shown as "(nested)", while an empty tag has
  // an empty string and comes out as "PARAMETERS=". The loop ends on the first nonzero code,
  // whatever it is.
  while (tts_kx_engbrk_TagIteratorNext(it, &name, &value, nullptr) == 0)
    out.push_back(std::string(name) + "=" + (value ? value : "(nested)"));
  tts_kx_engbrk_TagIteratorClose(it);
  return out;
}

}  // namespace

// Each row gets a fresh heap and class, so registrations cannot leak from one case into the next.
TEST(Broker, RegistrationRules) {
  struct Case {
    std::string text;
    TAMR_ERROR rc;
    std::vector<std::string> registered;  // in registry order
  };
  // In the third row the skipped line is "<TAMREK>", so parsing starts at "<VERSION>" with no root
  // and fails. The fourth row expects "A/Two" before "b/one": the order is that of the keys
  // without regard to case, not the order in the text.
  const Case cases[] = {
      // Without a prolog the first line is skipped, with all line breaks after it.
      {"# comment line\r\n\n<TAMREK><VERSION>TAMR_1.0</VERSION><HEADER><BROKERSTRING>a/x</BROKERSTRING></HEADER></TAMREK>",
       0, {"a/x"}},
      // A text without any line break is parsed from its start.
      {"<TAMREK><VERSION>TAMR_1.0</VERSION><HEADER><BROKERSTRING>a/x</BROKERSTRING></HEADER></TAMREK>", 0, {"a/x"}},
      // The first line is lost even when it is the root's start.
      {"<TAMREK>\n<VERSION>TAMR_1.0</VERSION><HEADER><BROKERSTRING>a/x</BROKERSTRING></HEADER></TAMREK>",
       KX_HDRPARS_ERR_FORMAT, {}},
      {Header("b/one", "") + Header("A/Two", "") + Header("a/two", "<X>later</X>"), 0, {"A/Two", "b/one"}},
      {Header("b/one", "") + "<TAMREK><VERSION>TAMR_1.0</VERSION><HEADER><X>1</X></HEADER></TAMREK>" +
           Header("c/three", ""),
       KX_BRK_ERR_TAG_NOT_FOUND, {"b/one"}},
      {"<?xml version=\"1.0\"?><TAMREK><VERSION>TAMR_1.0</VERSION><HEADER><X>1</X></HEADER></TAMREK>",
       KX_BRK_ERR_TAG_NOT_FOUND, {}},
  };
  for (const Case &c : cases) {
    kxtest::TestHeap heap;
    BrokerEnv env(heap);
    TAMR_ERROR e = env.Open(c.text);
    EXPECT_EQ(e, c.rc) << c.text;
    if (e != 0) {
      // A failed open has to leave the class pointer null, or the destructor of the environment
      // would try to close a class that does not exist.
      EXPECT_EQ(env.cls, nullptr);
      continue;
    }
    std::vector<std::string> got;
    zmitmap_iterator *it = nullptr;
    // A null prefix of length 0 walks the whole registry in key order, which is why the expected
    // lists are written sorted.
    tts_kx_zmitmap_IteratorOpen(env.cls->registry, nullptr, 0, &it);
    void *k, *v;
    while (tts_kx_zmitmap_IteratorNext(it, &k, &v) == 0) got.push_back(static_cast<const char *>(k));
    tts_kx_zmitmap_IteratorClose(it);
    EXPECT_EQ(got, c.registered) << c.text;
    if (c.registered.size() == 2) {
      // First registration wins: "a/two" did not replace "A/Two".
      const char *x = nullptr;
      // The lookup ignores case, so "a/TWO" reaches the entry "A/Two". The error says that the tag
      // is missing, not that the string is unregistered, which shows that the entry was found and
      // that the later header's X was dropped with it.
      EXPECT_EQ(tts_kx_engbrk_TagQueryEx(env.Broker(), "a/TWO", "X", 1, &x), KX_BRK_ERR_TAG_NOT_FOUND);
    }
  }
  // A broken install kind or argument.
  kxtest::TestHeap heap;
  // Starts from a non-null dummy value, which is not dereferenced, so that the check below proves
  // the failing open resets the output itself.
  KxBrokerClass *cls = reinterpret_cast<KxBrokerClass *>(1);
  KxBrokerInstallInfo bad{7, nullptr, 0, nullptr, "x"};
  EXPECT_EQ(tts_kx_engbrk_ClassOpen(KX_HRESOURCE{nullptr, 0}, &bad, &cls), KX_BRK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(cls, nullptr);
  EXPECT_EQ(tts_kx_engbrk_ClassOpen(KX_HRESOURCE{nullptr, 0}, nullptr, &cls), KX_BRK_ERR_INVALID_ARG);
  // Closing a null class succeeds, so cleanup code needs no check of its own.
  EXPECT_EQ(tts_kx_engbrk_ClassClose(nullptr), 0u);
}

TEST(Broker, TagQueriesAndIterators) {
  kxtest::TestHeap heap;
  BrokerEnv env(heap);
  // The first header carries the tags under test. The others are near misses for the prefix
  // listing further down: "Pipeline/" differs in case, "pipelinex/" lacks the slash at that place,
  // and "apipeline/" holds the text but does not start with it.
  ASSERT_EQ(env.Open(Header("pipeline/eng/anna/22/normal/pcm",
                            "<NAME>anna</NAME><COMPONENTS><C2>second</C2><C1>first</C1><C2>third</C2></COMPONENTS>"
                            "<PARAMETERS/><LANGUAGE>eng</LANGUAGE><FULLPATHCOMPONENT>/x/y.so</FULLPATHCOMPONENT>") +
                     Header("Pipeline/ger/max/16/normal/pcm", "<NAME>max</NAME><VERSION>1.2</VERSION>") +
                     Header("pipelinex/other", "") + Header("voice/anna", "") + Header("apipeline/x", "")),
            0u);
  KxBroker *b = env.Broker();
  const char *v = nullptr;
  EXPECT_EQ(tts_kx_engbrk_TagQuery(b, "PIPELINE/ENG/anna/22/normal/pcm", "NAME", &v), 0u);
  EXPECT_STREQ(v, "anna");
  EXPECT_EQ(tts_kx_engbrk_TagQuery(b, "pipeline/eng/anna/22/normal/pcm", "COMPONENTS", &v), 0u);
  EXPECT_STREQ(v, "");  // a tag with nested tags has an empty text
  // The two error codes keep apart a known broker string without the tag and an unknown broker
  // string. The value is also reset to null, although the query before it had set it.
  EXPECT_EQ(tts_kx_engbrk_TagQueryEx(b, "pipeline/eng/anna/22/normal/pcm", "NOPE", 1, &v), KX_BRK_ERR_TAG_NOT_FOUND);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(tts_kx_engbrk_TagQueryEx(b, "not/there", "NAME", 1, &v), KX_BRK_ERR_NOT_REGISTERED);
  EXPECT_EQ(tts_kx_engbrk_ComponentPathQuery(b, "pipeline/eng/anna/22/normal/pcm", &v), 0u);
  EXPECT_STREQ(v, "/x/y.so");
  EXPECT_EQ(tts_kx_engbrk_ComponentPathQuery(b, "voice/anna", &v), KX_BRK_ERR_TAG_NOT_FOUND);

  const char *p = "pipeline/eng/anna/22/normal/pcm";
  // Children come sorted by name, so C1 precedes C2 although the header has a C2 first. Tags of
  // equal name are all kept, in document order: "second" before "third".
  EXPECT_EQ(Iterate(b, p, "COMPONENTS/*"),
            (std::vector<std::string>{"C1=first", "C2=second", "C2=third"}));
  EXPECT_EQ(Iterate(b, p, "COMPONENTS/C2"), (std::vector<std::string>{"C2=second", "C2=third"}));
  // A lone star lists the top level, and the broker string itself is stored there as an ordinary
  // tag. COMPONENTS has a null value here, whereas the tag query above reports the same tag as an
  // empty text.
  EXPECT_EQ(Iterate(b, p, "*"),
            (std::vector<std::string>{"BROKERSTRING=pipeline/eng/anna/22/normal/pcm", "COMPONENTS=(nested)",
                                      "FULLPATHCOMPONENT=/x/y.so", "LANGUAGE=eng", "NAME=anna", "PARAMETERS="}));
  EXPECT_EQ(Iterate(b, p, "NAME"), (std::vector<std::string>{"NAME=anna"}));
  TAMR_ERROR rc = 0;
  // PARAMETERS exists but has nothing nested in it, so the open fails with the map's own error.
  // The paths below it that name a missing tag, or go through a plain text tag such as NAME,
  // report KX_BRK_ERR_NOT_REGISTERED instead.
  Iterate(b, p, "PARAMETERS/*", &rc);
  EXPECT_EQ(rc, KX_ZMITMAP_ERR_INVALID_ARG);
  Iterate(b, p, "NOPE/*", &rc);
  EXPECT_EQ(rc, KX_BRK_ERR_NOT_REGISTERED);
  Iterate(b, p, "NAME/X/*", &rc);
  EXPECT_EQ(rc, KX_BRK_ERR_NOT_REGISTERED);
  Iterate(b, p, "COMPONENTS/C9", &rc);
  EXPECT_EQ(rc, KX_BRK_ERR_NOT_REGISTERED);
  // A path part of 128 characters must end as an ordinary failed lookup, not as a part that is cut
  // short or overruns.
  Iterate(b, p, (std::string(128, 'A') + "/*").c_str(), &rc);
  EXPECT_EQ(rc, KX_BRK_ERR_NOT_REGISTERED);
  Iterate(b, "not/there", "*", &rc);
  EXPECT_EQ(rc, KX_BRK_ERR_NOT_REGISTERED);
  Iterate(b, p, "", &rc);
  EXPECT_EQ(rc, KX_BRK_ERR_INVALID_ARG);

  // "pipeline/*" lists the lower-case "pipeline/" strings only.
  KxBrkComponentIterator *ci = nullptr;
  ASSERT_EQ(tts_kx_engbrk_ComponentTableIteratorOpen(b, "pipeline/*", &ci), 0u);
  std::vector<std::string> found;
  const char *bs = nullptr;
  const KxBrkComponentInfo *info = nullptr;
  TAMR_ERROR end = 0;
  // Tags a header lacks must arrive as empty strings and not as null, because they are appended to
  // a std::string. The first header has no VERSION tag of its own, hence the trailing "eng|" with
  // nothing after it.
  while ((end = tts_kx_engbrk_ComponentTableIteratorNext(ci, &bs, &info)) == 0)
    found.push_back(std::string(bs) + "|" + info->name + "|" + info->language + "|" + info->version);
  // The end of the list is reported as a code with the top bit set, which is negative when read as
  // a signed 32-bit number. The test checks just the sign and leaves the exact code open.
  EXPECT_TRUE((TAMR_S32)end < 0);
  tts_kx_engbrk_ComponentTableIteratorClose(ci);
  EXPECT_EQ(found, (std::vector<std::string>{"pipeline/eng/anna/22/normal/pcm|anna|eng|"}));

  // A query that ends in a name must end the broker string.
  ASSERT_EQ(tts_kx_engbrk_ComponentTableIteratorOpen(b, "voice/anna", &ci), 0u);
  // The info pointer may be null when the caller wants the broker string alone.
  EXPECT_EQ(tts_kx_engbrk_ComponentTableIteratorNext(ci, &bs, nullptr), 0u);
  EXPECT_STREQ(bs, "voice/anna");
  EXPECT_LT((TAMR_S32)tts_kx_engbrk_ComponentTableIteratorNext(ci, &bs, nullptr), 0);
  tts_kx_engbrk_ComponentTableIteratorClose(ci);
  // Beyond every entry: an open iterator that ends at once.
  ASSERT_EQ(tts_kx_engbrk_ComponentTableIteratorOpen(b, "zzz*", &ci), 0u);
  EXPECT_LT((TAMR_S32)tts_kx_engbrk_ComponentTableIteratorNext(ci, &bs, nullptr), 0);
  tts_kx_engbrk_ComponentTableIteratorClose(ci);
}

TEST(Broker, SystemInfoIsSizedExactly) {
  kxtest::TestHeap heap;
  BrokerEnv env(heap);
  // A long value makes the output far larger than its fixed markup, so the size has to be worked
  // out from the content.
  const std::string longText(2000, 'x');
  ASSERT_EQ(env.Open(Header("a/one", "<T k=\"v\" j='w'>" + longText + "</T><N><M>1</M></N>")), 0u);
  ASSERT_EQ(tts_kx_engbrk_AddSystemInfo(env.cls, Header("b/two", "<U/>").c_str()), 0u);
  char *text = nullptr;
  size_t size = 0;
  ASSERT_EQ(tts_kx_engbrk_GetSystemInfo(env.cls, &text, &size), 0u);
  const std::string head = "<?xml version=\"1.0\"?>\n<TAMREK>\n<VERSION>TAMR_1.0</VERSION>\n<HEADER>\n";
  const std::string tail = "</HEADER>\n</TAMREK>\n";
  // The output is a normalised form of the input. Tags and attributes are sorted by name, so N
  // comes before T and j before k, and single quotes turn into double ones. A tag with children is
  // spread over lines, a text tag stays on one, and the empty U is written as an open and close
  // pair.
  const std::string expect = head + "<BROKERSTRING>a/one</BROKERSTRING>\n<N>\n<M>1</M>\n</N>\n<T j=\"w\" k=\"v\">" +
                             longText + "</T>\n" + tail + head + "<BROKERSTRING>b/two</BROKERSTRING>\n<U></U>\n" + tail;
  EXPECT_EQ(std::string(text), expect);
  // The reported size includes the terminating zero, and the heap block is checked to have exactly
  // that size, with no spare bytes.
  EXPECT_EQ(size, expect.size() + 1);
  EXPECT_EQ(heap.SizeOf(text), expect.size() + 1);
  tts_kx_engbrk_FreeSystemInfo(env.cls, text);
  // The system info is itself a header text that registers the same strings.
  EXPECT_EQ(tts_kx_engbrk_AddSystemInfo(env.cls, nullptr), KX_BRK_ERR_NULL_ARG);
  EXPECT_EQ(tts_kx_engbrk_GetSystemInfo(env.cls, nullptr, &size), KX_BRK_ERR_NULL_ARG);
}

// The deepest header the parser takes is written back whole, and the text
// registers again; deeper text never reaches the registry.
TEST(Broker, SystemInfoOfTheDeepestHeader) {
  kxtest::TestHeap heap;
  BrokerEnv env(heap);
  // BROKERSTRING's level and the root and HEADER leave this many.
  const size_t levels = KX_HDRPARS_MAX_DEPTH - 2;
  std::string open, close;
  // Builds a chain of tags nested one inside the other, with a single text at the innermost level.
  for (size_t i = 0; i < levels; ++i) {
    open += "<n>";
    close += "</n>";
  }
  ASSERT_EQ(env.Open(Header("deep/one", open + "v" + close)), 0u);
  // The extra m around the same chain is one level more than the parser takes. The whole text is
  // refused with a format error, so this pair of checks pins the limit from both sides.
  EXPECT_EQ(tts_kx_engbrk_AddSystemInfo(env.cls, Header("deep/two", "<m>" + open + "v" + close + "</m>").c_str()),
            KX_HDRPARS_ERR_FORMAT);
  char *text = nullptr;
  size_t size = 0;
  ASSERT_EQ(tts_kx_engbrk_GetSystemInfo(env.cls, &text, &size), 0u);
  // Copied before the buffer is freed, because the text is searched and registered again below.
  const std::string info(text);
  tts_kx_engbrk_FreeSystemInfo(env.cls, text);
  size_t written = 0;
  // Counts the opening tags. Moving on by one character after a hit is enough to find the next,
  // and a writer that stopped at a smaller depth than the parser would give a lower count.
  for (size_t at = info.find("<n>"); at != std::string::npos; at = info.find("<n>", at + 1)) ++written;
  EXPECT_EQ(written, levels);
  kxtest::TestHeap heap2;
  BrokerEnv again(heap2);
  ASSERT_EQ(again.Open(info), 0u);
  // Registering the written text in a second class shows that it is well formed at full depth, not
  // merely that it has enough tags.
  EXPECT_NE(tts_kx_engbrk_loc_FindAddon(again.cls, "deep/one"), nullptr);
}

namespace {

// Fake components through the extra-rows seam.
struct FakeStats {
  // Counts calls made by the broker into the fakes. The instance is global because the fakes are
  // plain functions with no context argument, so its values carry over between tests until
  // UseExtraRows resets them.
  int getInterface = 0;
  int classOpen = 0;
  int classClose = 0;
  bool failClassOpen = false;
} g_fake;

// Its address alone matters: it serves as the class handle's data pointer, so a test can recognise
// the handle when it comes back.
int g_classToken = 0;

// The call is counted before the failure switch is looked at, so failed attempts show up in the
// counter too. On failure the handle is left untouched.
TAMR_ERROR FakeClassOpen(KX_HRESOURCE, KX_HSAFE *h) {
  ++g_fake.classOpen;
  if (g_fake.failClassOpen) return 0x81506000;
  *h = KX_HSAFE{&g_classToken, 0x1234};
  return 0;
}
// Checks that the broker hands back the very handle that the open gave out.
TAMR_ERROR FakeClassClose(KX_HSAFE h) {
  EXPECT_EQ(h.pHandleData, &g_classToken);
  ++g_fake.classClose;
  return 0;
}

// The initialisers are positional: class open and class close are the third and fourth entries. A
// change in the order of the interface's members would silently move them.
const IPipelineModule kFakeTable = {nullptr, nullptr, FakeClassOpen, FakeClassClose, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// All entries are null, which stands for a component that has no class to open.
const IPipelineModule kNoClassTable = {};

TAMR_ERROR FakeGetInterface(TAMR_U32 version, const void **table) {
  ++g_fake.getInterface;
  // Accepts versions 0 and 1. The code follows the pattern that the built-in table test expects of
  // a refusal: 0x89b02001 masked with 0x80003fff gives 0x80002001.
  if (version > 1) return 0x89b02001;
  *table = &kFakeTable;
  return 0;
}
TAMR_ERROR NoClassGetInterface(TAMR_U32 version, const void **table) {
  if (version > 1) return 0x89b02001;
  *table = &kNoClassTable;
  return 0;
}

// The all-null row ends the list. The function that installs the rows is given no count, so the
// row must stay last.
const KxBrkInterfaceRow kExtra[] = {
    {"test/fake", FakeGetInterface, "kx_test.so", "fake_GetInterface"},
    {"test/noclass", NoClassGetInterface, "kx_test.so", "noclass_GetInterface"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Counters cleared and the fake rows installed in one broker class.
void UseExtraRows(KxBrokerClass *cls) {
  // The reset also clears failClassOpen, so a test that wants a failing class open has to set the
  // flag after this call.
  g_fake = FakeStats{};
  EXPECT_EQ(tts_kx_brkhlp_SetExtraComponents(cls, kExtra), 0u);
}

}  // namespace

TEST(BrokerInterface, CacheAndClassLifetime) {
  // Declared outside the inner block, so that the environment is torn down while the test is still
  // running and the final count can be checked.
  kxtest::TestHeap heap;
  {
    BrokerEnv env(heap);
    // The header for "test/fake" names no library. The query must therefore fall through to the
    // extra row of the same name and not fail on the registration.
    ASSERT_EQ(env.Open(Header("voice/anna", "") + Header("test/registered", "<FULLPATHCOMPONENT>/lib/x.so</FULLPATHCOMPONENT>") +
                       Header("test/nogetintf", "<FULLPATHCOMPONENT>/lib/y.so</FULLPATHCOMPONENT>") +
                       Header("test/fake", "<NAME>declared without a library</NAME>")),
              0u);
    UseExtraRows(env.cls);
    const void *t1 = nullptr, *t2 = nullptr;
    KX_HSAFE c1{}, c2{};
    EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(env.Broker(), "test/fake", 1, &c1, &t1), 0u);
    EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(env.Broker(), "test/fake", 1, &c2, &t2), 0u);
    EXPECT_EQ(t1, &kFakeTable);
    EXPECT_EQ(t1, t2);
    EXPECT_TRUE(tts_kx_safeh_HandlesEqual(c1, c2));
    EXPECT_EQ(c1.pHandleData, &g_classToken);
    // Two queries, one call into the component: the second was answered from the cache with the
    // same table and an equal class handle.
    EXPECT_EQ(g_fake.getInterface, 1);
    EXPECT_EQ(g_fake.classOpen, 1);
    // Releasing an interface does not drop the cache entry. The query through the other broker
    // object further down still leaves the counter at 1.
    EXPECT_EQ(tts_kx_engbrk_InterfaceRelease(env.Broker(), t1), 0u);

    // Exact keys: another spelling is another cache entry and not built in.
    EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(env.Broker(), "TEST/FAKE", 1, 1, &c1, &t1), KX_BRK_ERR_NOT_REGISTERED);
    // Both outputs held good values from the queries before, so these checks prove that a failure
    // clears the table and the handle.
    EXPECT_EQ(t1, nullptr);
    EXPECT_TRUE(tts_kx_safeh_HandlesEqual(c1, tts_kx_safeh_GetNullHandle()));

    // No class-open entry: the null class handle.
    EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(env.Broker(), "test/noclass", 1, &c1, &t1), 0u);
    EXPECT_EQ(t1, &kNoClassTable);
    EXPECT_TRUE(tts_kx_safeh_HandlesEqual(c1, tts_kx_safeh_GetNullHandle()));

    // A version the component refuses.
    EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(env.Broker(), "test/noclass2", 1, 1, nullptr, &t1),
              KX_BRK_ERR_NOT_REGISTERED);

    // Separate libraries: without dynamic-module functions the first query
    // fails in the data layer, the next one at once.
    TAMR_ERROR first = tts_kx_engbrk_InterfaceQueryEx(env.Broker(), "sorvelcoder/sch1", 1, 1, nullptr, &t1);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, KX_BRK_ERR_NOT_REGISTERED);
    EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(env.Broker(), "sorvelcoder/sch1", 1, 1, nullptr, &t1),
              KX_BRK_ERR_NOT_REGISTERED);
    EXPECT_NE(tts_kx_engbrk_InterfaceQueryEx(env.Broker(), "test/registered", 1, 1, nullptr, &t1), 0u);
    EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(env.Broker(), "test/nogetintf", 1, 1, nullptr, &t1),
              KX_BRK_ERR_TAG_NOT_FOUND);
    EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(nullptr, "x", 1, nullptr, &t1), KX_BRK_ERR_INVALID_ARG);

    // Another broker object shares the cache; closing it keeps the classes.
    KxBroker *other = nullptr;
    ASSERT_EQ(tts_kx_engbrk_ObjOpen("other", env.cls, &other), 0u);
    EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(other, "test/fake", 1, &c1, &t1), 0u);
    EXPECT_EQ(g_fake.getInterface, 1);
    EXPECT_EQ(tts_kx_engbrk_ObjClose(other), 0u);
    EXPECT_EQ(g_fake.classClose, 0);
  }
  // Closing the record's own broker object closed the class once.
  EXPECT_EQ(g_fake.classClose, 1);
}

// The first query passes on the component's own error, but the table it had already fetched stays
// in the cache. The second query then succeeds with that table and a null class handle, and the
// class open is not tried again.
TEST(BrokerInterface, FailedClassOpenIsRememberedWithoutClass) {
  kxtest::TestHeap heap;
  BrokerEnv env(heap);
  ASSERT_EQ(env.Open(Header("voice/anna", "")), 0u);
  UseExtraRows(env.cls);
  g_fake.failClassOpen = true;
  const void *t = nullptr;
  KX_HSAFE c{};
  EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(env.Broker(), "test/fake", 1, 1, &c, &t), 0x81506000u);
  EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(env.Broker(), "test/fake", 1, 1, &c, &t), 0u);
  EXPECT_EQ(t, &kFakeTable);
  EXPECT_TRUE(tts_kx_safeh_HandlesEqual(c, tts_kx_safeh_GetNullHandle()));
  EXPECT_EQ(g_fake.classOpen, 1);
  // The flag is in a global that outlives this test, so it is put back for the tests that follow.
  g_fake.failClassOpen = false;
}

// Extra rows belong to the class they were given to: another class, in the
// same process, still finds only the built-in table.
TEST(BrokerInterface, ExtraRowsBelongToTheirClass) {
  kxtest::TestHeap heap;
  // Both environments share one heap but have a class each, so a difference in the results can
  // come just from the class.
  BrokerEnv with(heap), without(heap);
  ASSERT_EQ(with.Open(Header("voice/a", "")), 0u);
  ASSERT_EQ(without.Open(Header("voice/b", "")), 0u);
  UseExtraRows(with.cls);
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(with.Broker(), "test/noclass", 1, 1, nullptr, &t), 0u);
  EXPECT_EQ(t, &kNoClassTable);
  EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(without.Broker(), "test/noclass", 1, 1, nullptr, &t),
            KX_BRK_ERR_NOT_REGISTERED);
  // The query before this one left a table in the pointer; the failing one must clear it.
  EXPECT_EQ(t, nullptr);
  // Every broker object of the class sees them.
  KxBroker *other = nullptr;
  ASSERT_EQ(tts_kx_engbrk_ObjOpen("other", with.cls, &other), 0u);
  EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(other, "test/fake", 1, 1, nullptr, &t), 0u);
  EXPECT_EQ(t, &kFakeTable);
  EXPECT_EQ(tts_kx_engbrk_ObjClose(other), 0u);
  // Removed, names already loaded keep their tables.
  EXPECT_EQ(tts_kx_brkhlp_SetExtraComponents(with.cls, nullptr), 0u);
  // "test/noclass" was queried before the rows were taken away, so it is found in the class's
  // cache and no longer needs its row.
  EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(with.Broker(), "test/noclass", 1, 1, nullptr, &t), 0u);
  EXPECT_EQ(tts_kx_brkhlp_SetExtraComponents(nullptr, kExtra), KX_BRK_ERR_INVALID_ARG);
}

TEST(BrokerInterface, BuiltinTable) {
  EXPECT_EQ(psBrkInterfaceTableRows, 72u);
  // The row count leaves out the terminator, which sits right after the last row at index 72. Its
  // library field is not null, so a search has to recognise the end by the broker string.
  const KxBrkInterfaceRow &end = psBrkInterfaceTable[72];
  EXPECT_EQ(end.brokerString, nullptr);
  EXPECT_EQ(end.pfGetInterface, nullptr);
  EXPECT_STREQ(end.library, "kx_dummy.so");
  std::set<std::string> names;
  int withLibrary = 0;
  for (unsigned i = 0; i < psBrkInterfaceTableRows; ++i) {
    const KxBrkInterfaceRow &r = psBrkInterfaceTable[i];
    // The insert reports false for a name that is already there, so a duplicate row, which a
    // search from the top would not reach, is caught here.
    EXPECT_TRUE(names.insert(r.brokerString).second) << r.brokerString;
    ASSERT_NE(r.symbol, nullptr);
    EXPECT_NE(std::string(r.symbol).find("_GetInterface"), std::string::npos);
    KxGetInterfaceFn fn = nullptr;
    const char *lib = nullptr, *sym = nullptr;
    ASSERT_EQ(tts_kx_brkhlp_GetBuiltinInterface(r.brokerString, &fn, &lib, &sym), 0u);
    // A row without a function names a component in a separate library. The lookup still succeeds
    // and hands out the library and symbol to load; the count of such rows is checked after the
    // loop.
    if (r.pfGetInterface == nullptr) {
      ++withLibrary;
      EXPECT_STREQ(lib, r.library);
      EXPECT_STREQ(sym, r.symbol);
      continue;
    }
    EXPECT_EQ(fn, r.pfGetInterface);
    const void *table = nullptr;
    // A placeholder has a function but must refuse to deliver a table, and nothing further is
    // tested for it.
    if (tts_kx_brkhlp_IsPlaceholder(fn)) {
      EXPECT_NE(fn(1, &table), 0u);
      continue;
    }
    // Components that are built: versions 0 and 1 only (the engine object
    // 0 and 3, the phoneme-map service 0 to 2), and the class open and
    // close balance the heap.
    const bool engine = std::string(r.brokerString) == "tts/eng";
    // The user-dictionary engine takes 0 to 2 as well.
    const bool phonmap = std::string(r.brokerString) == "phonmap" || std::string(r.brokerString) == "dcteg";
    // The highest version the component takes: 3 for "tts/eng", 2 for "phonmap" and "dcteg", 1 for
    // the rest. It is used again for the full query below.
    const TAMR_U32 accepted = engine ? 3u : phonmap ? 2u : 1u;
    for (TAMR_U32 v : {0u, accepted}) {
      EXPECT_EQ(fn(v, &table), 0u) << r.brokerString;
      EXPECT_NE(table, nullptr);
    }
    // The versions to be refused are 1 and 2 for the engine, which has a gap there, 3 for the two
    // services that go up to 2, and 2 and 3 for the others.
    for (TAMR_U32 v : {engine ? 1u : phonmap ? 3u : 2u, engine ? 2u : 3u}) {
      TAMR_ERROR bad = fn(v, &table);
      // The mask keeps the top bit and the low 14 bits. The bits in between may differ from
      // component to component, while the rest must be the same for a refused version.
      EXPECT_EQ(bad & 0x80003fffu, 0x80002001u) << r.brokerString;
    }
    // Each row gets its own heap, declared before the environment, so the class opened by the
    // query is closed again before that heap goes away.
    kxtest::TestHeap heap;
    BrokerEnv env(heap);
    ASSERT_EQ(env.Open(Header("voice/x", "")), 0u);
    KX_HSAFE c{};
    EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(env.Broker(), r.brokerString, (uint8_t)accepted, &c, &table), 0u)
        << r.brokerString;
  }
  EXPECT_EQ(withLibrary, 8);
  KxGetInterfaceFn fn = nullptr;
  // The built-in lookup compares names exactly, unlike the registry, so upper case is not found.
  // Null is accepted for the library and symbol outputs.
  EXPECT_EQ(tts_kx_brkhlp_GetBuiltinInterface("FE/FE_ONEWORD", &fn, nullptr, nullptr), KX_BRK_ERR_NOT_REGISTERED);
  const IBroker *ib = nullptr;
  EXPECT_EQ(tts_kx_engbrk_GetInterface(1, &ib), 0u);
  EXPECT_EQ(ib->pfTagQuery, &tts_kx_engbrk_TagQuery);
  EXPECT_NE(tts_kx_engbrk_GetInterface(2, &ib), 0u);
  EXPECT_EQ(ib, nullptr);
}

// The "synthstream" row is the stream set itself, and it opens through the
// object slots that every component table shares.
TEST(BrokerInterface, SynthStreamRowIsTheStreamSet) {
  kxtest::TestHeap heap;
  BrokerEnv env(heap);
  ASSERT_EQ(env.Open(Header("voice/x", "")), 0u);
  const void *table = nullptr;
  KX_HSAFE c{};
  ASSERT_EQ(tts_kx_engbrk_InterfaceQuery(env.Broker(), "synthstream", 1, &c, &table), 0u);
  const ISynthStream *ss = nullptr;
  ASSERT_EQ(tts_kx_synthstream_GetInterface(1, &ss), 0u);
  EXPECT_EQ(table, ss);
  EXPECT_TRUE(tts_kx_safeh_HandlesEqual(c, tts_kx_safeh_GetNullHandle()));
  // The same table is used through two types. This works as long as the stream set keeps its
  // object open and close in the same positions as the common component table.
  const auto *pm = static_cast<const IPipelineModule *>(table);
  KX_HSAFE set{};
  ASSERT_EQ(pm->pfObjOpen(c, env.hRsrc, &set), 0u);
  KX_HSAFE w{}, r{};
  ASSERT_EQ(ss->StreamOpen(set, 1, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_WRITE, &w), 0u);
  ASSERT_EQ(ss->SetPipelinePos(set, 1), 0u);
  ASSERT_EQ(ss->StreamOpen(set, 2, "text/plain;charset=utf-8", nullptr, KX_SYNTHSTREAM_READ, &r), 0u);
  ASSERT_EQ(ss->Write(w, "abc", 3), 0u);
  char buf[8] = {0};
  TAMR_U32 got = 0;
  ASSERT_EQ(ss->Read(r, buf, sizeof buf, &got), 0u);
  // The string is built from the returned count and so does not depend on a terminator in the
  // buffer.
  EXPECT_EQ(std::string(buf, got), "abc");
  EXPECT_EQ(pm->pfObjClose(set), 0u);
  // A version beyond eight bits is refused, not cut to one that exists.
  KxGetInterfaceFn fn = nullptr;
  ASSERT_EQ(tts_kx_brkhlp_GetBuiltinInterface("synthstream", &fn, nullptr, nullptr), 0u);
  // Cut to eight bits, 0x101 would become 1, a version that exists, so the check has to be made on
  // the full 32-bit value.
  EXPECT_EQ(fn(0x101, &table), KX_SYNTHSTREAM_ERR_NOT_SUPPORTED);
  EXPECT_EQ(table, nullptr);
}

TEST(Broker, FailedAllocationsLeaveNothingBehind) {
  // The third header repeats the first in another case, so the path that drops a duplicate
  // registration is part of the sweep as well.
  const std::string text = Header("a/one", "<COMPONENTS><C1>x</C1></COMPONENTS>") + Header("b/two", "") +
                           Header("A/ONE", "");
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    BrokerEnv env(heap);
    TAMR_ERROR e = env.Open(text);
    if (e == 0) {
      char *info = nullptr;
      size_t size = 0;
      e = tts_kx_engbrk_GetSystemInfo(env.cls, &info, &size);
      // Freed without looking at the result. The pointer starts as null, so a failed call that did
      // not set it passes null on.
      tts_kx_engbrk_FreeSystemInfo(env.cls, info);
    }
    return e;
    // A log message that cannot be formatted is dropped, not a failure.
  }, 100000, true);
}

// Messages add up over the whole test, so each size check also proves that the calls since the
// last one logged nothing extra. A step added in the middle shifts every later index.
TEST(Broker, PublicMessages) {
  kxtest::TestHeap heap;
  kxtest::TestLog log;
  // Set up by hand and not through BrokerEnv, because the log has to be given to OpenAll and the
  // parameter below has to be set before the class and the broker object are opened.
  kxtest::TestResource res(heap);
  ASSERT_EQ(res.OpenAll(&log), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(res.Paramc(), "broker_mmap_clc_data", "TRUE"), 0u);
  KxBrokerInstallInfo info{3, nullptr, 0, nullptr, nullptr};
  const std::string text = Header("a/one", "<X/>") + Header("A/ONE", "");
  info.szHeaderText = text.c_str();
  KxBrokerClass *cls = nullptr;
  ASSERT_EQ(tts_kx_engbrk_ClassOpen(res.Handle(), &info, &cls), 0u);
  UseExtraRows(cls);
  ASSERT_EQ(log.Publics().size(), 1u);
  EXPECT_EQ(log.Publics()[0].id, 289u);
  EXPECT_EQ(log.Publics()[0].Value("file"), "BINBROKER");
  KxBroker *b = nullptr;
  ASSERT_EQ(tts_kx_engbrk_ObjOpen("t", cls, &b), 0u);
  // Shows that the text value "TRUE" set above has reached the broker object as a plain 1.
  EXPECT_EQ(b->mmapArchives, 1);

  const char *v = nullptr;
  EXPECT_EQ(tts_kx_engbrk_TagQuery(b, "a/one", "NOPE", &v), KX_BRK_ERR_TAG_NOT_FOUND);
  EXPECT_EQ(tts_kx_engbrk_TagQueryEx(b, "a/one", "NOPE", 1, &v), KX_BRK_ERR_TAG_NOT_FOUND);  // quiet
  // Two failed queries have added one message: the last flag of TagQueryEx, set to 1, suppresses
  // the second.
  ASSERT_EQ(log.Publics().size(), 2u);
  const auto &p267 = log.Publics()[1];
  EXPECT_EQ(p267.id, 267u);
  EXPECT_EQ(p267.Value("Broker String"), "a/one");
  EXPECT_EQ(p267.Value("Tag Name"), "NOPE");
  // The error code is logged as eight hexadecimal digits without a prefix.
  EXPECT_EQ(p267.Value("wzError"), "81506014");

  KxBrkTagIterator *it = nullptr;
  // Here the quiet argument is 0, so the failed open is logged; the Iterate helper passes 1.
  EXPECT_EQ(tts_kx_engbrk_TagIteratorOpen(b, "a/one", "X/*", 0, &it), KX_ZMITMAP_ERR_INVALID_ARG);
  ASSERT_EQ(log.Publics().size(), 3u);
  EXPECT_EQ(log.Publics()[2].id, 282u);
  EXPECT_EQ(log.Publics()[2].Value("Query"), "X/*");

  const void *t = nullptr;
  EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(b, "no/such", 1, nullptr, &t), KX_BRK_ERR_NOT_REGISTERED);
  EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(b, "no/such", 1, nullptr, &t), KX_BRK_ERR_NOT_REGISTERED);
  EXPECT_EQ(tts_kx_engbrk_InterfaceQueryEx(b, "no/such", 1, 1, nullptr, &t), KX_BRK_ERR_NOT_REGISTERED);
  // Three failures add two messages. The first query for an unknown name logs 261, the repeated
  // one logs 259, and the quiet one logs nothing.
  ASSERT_EQ(log.Publics().size(), 5u);
  EXPECT_EQ(log.Publics()[3].id, 261u);
  EXPECT_EQ(log.Publics()[3].Value("BrokerString"), "no/such");
  EXPECT_EQ(log.Publics()[4].id, 259u);
  // A registered header without a library still loads the built-in row.
  EXPECT_EQ(tts_kx_engbrk_AddSystemInfo(cls, Header("test/fake", "").c_str()), 0u);
  EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(b, "test/fake", 1, nullptr, &t), 0u);
  ASSERT_EQ(log.Publics().size(), 6u);
  EXPECT_EQ(log.Publics()[5].id, 260u);
  // A header text that does not parse.
  EXPECT_EQ(tts_kx_engbrk_AddSystemInfo(cls, "<?xml version=\"1.0\"?><TAMREK>"), KX_HDRPARS_ERR_FORMAT);
  ASSERT_EQ(log.Publics().size(), 7u);
  EXPECT_EQ(log.Publics()[6].id, 276u);
  // A component in a separate library, without dynamic-module functions.
  EXPECT_NE(tts_kx_engbrk_InterfaceQuery(b, "sorvelcoder/vssq4", 1, nullptr, &t), 0u);
  EXPECT_EQ(tts_kx_engbrk_InterfaceQuery(b, "sorvelcoder/vssq4", 1, nullptr, &t), KX_BRK_ERR_NOT_REGISTERED);
  // The same pair as for an unknown name, but the first failure comes from trying to load the
  // library and has its own message, 263. The repeat logs 259 again.
  ASSERT_EQ(log.Publics().size(), 9u);
  EXPECT_EQ(log.Publics()[7].id, 263u);
  EXPECT_EQ(log.Publics()[7].Value("BrokerString"), "sorvelcoder/vssq4");
  EXPECT_EQ(log.Publics()[8].id, 259u);

  // The object is closed before its class, and both before the log and the resource leave scope.
  tts_kx_engbrk_ObjClose(b);
  tts_kx_engbrk_ClassClose(cls);
}
