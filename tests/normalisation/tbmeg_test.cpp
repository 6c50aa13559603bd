// The prompt-template component "ttt/tbm" in a test pipeline: the request
// text at position 0, the component after it, a reader (or the text parser)
// after that; template sets loaded from data, broker data and the fetcher;
// the byte-order mark, empty outputs, the alternative escape sequence,
// trace records and fault sweeps over loading and Process.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_inet.h"
#include "frontend/normalisation/tbmeg.h"
#include "platform/safeh.h"
#include "pp_env.h"
#include "pts_fixture.h"

namespace {

using kxtest::FakeInet;
using kxtest::PpEnv;
using kxtest::TestHeap;
using kxtools::Pt10Set;
using ptstest::Alt;
using ptstest::Build;
using ptstest::Slot;

constexpr const char *kText = "text/plain;charset=utf-8";
constexpr const char *kPt = "application/x-parlovane-pt+bin";
// The parameter after the type makes the component take the name as broker data; the plain type
// with a URL as name goes to the fetcher.
constexpr const char *kPtBroker = "application/x-parlovane-pt+bin;loader=broker";

// Two templates: one whose slot text is put in place of $1, so a slot of "25" gives "25 dollars",
// and one that matches "silence" and produces an empty output.
std::string Balance() {
  Pt10Set s;
  s.templates = {{"Your balance is <>", {Alt({""}, {"*"}, "Your account balance is $1 dollars.")}},
                 {"silence", {Alt({}, {}, "")}}};
  return Build(s);
}

class TbmegTest : public testing::Test {
 protected:
  // Only the environment is opened here. Each test adds the component itself, which leaves room to
  // register files beforehand.
  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }
  void OpenComponent() { ASSERT_EQ(env.AddComponent(&tts_kx_tbmeg_GetInterface), 0u); }
  const IPipelineModule *T() const { return env.Table(0); }
  KX_HSAFE O() const { return env.Object(0); }

  // Loads a set from memory. A caller that does not need the handle gets a local one, because the
  // component refuses a null result pointer. With no name given, the component uses "in-memory
  // PTS".
  TAMR_ERROR Load(const std::string &bytes, const char *name = nullptr, KX_HSAFE *h = nullptr,
                  const char *type = kPt) {
    KX_HSAFE own{};
    return T()->pfResourceLoad(O(), type, name, bytes.data(), bytes.size(), KX_HSAFE{}, h != nullptr ? h : &own);
  }
  // Passes neither bytes nor a size, so the name alone has to lead to the set, through the broker
  // or the fetcher depending on the type.
  TAMR_ERROR LoadNamed(const char *type, const char *name, KX_HSAFE *h = nullptr) {
    KX_HSAFE own{};
    return T()->pfResourceLoad(O(), type, name, nullptr, 0, KX_HSAFE{}, h != nullptr ? h : &own);
  }

  // One request: the text fed whole, the component run, what the reader
  // after it sees. *result gets the component's report.
  std::string Run(const std::string &text, TAMR_ERROR *rc = nullptr, TAMR_U32 *result = nullptr) {
    EXPECT_EQ(env.Start({kText}), 0u);
    EXPECT_EQ(env.Feed(text), 0u);
    EXPECT_EQ(env.EndInput(), 0u);
    TAMR_U32 r = 0;
    const TAMR_ERROR e = env.Process(0, &r);
    // A caller that passes rc judges the error itself; otherwise the component must succeed.
    if (rc != nullptr) {
      *rc = e;
    } else {
      EXPECT_EQ(e, 0u);
    }
    if (result != nullptr) *result = r;
    // The output is taken before the request is ended, while the reader still belongs to a running
    // synthesis.
    std::string out = env.TakeBytes(0);
    EXPECT_EQ(env.EndSynthesis(), 0u);
    return out;
  }

  TestHeap heap;
  PpEnv env{heap};
  const std::string balance = Balance();  // kept while loaded from data
};

TEST_F(TbmegTest, WithoutASetTheComponentOpensNoStream) {
  OpenComponent();
  ASSERT_EQ(env.Start({kText}), 0u);
  // The input is deliberately left open. With no set loaded, the reader already sees the text and
  // Process reports full at once, whereas with a set it would ask for more input.
  ASSERT_EQ(env.Feed("Your balance is " + Slot("5")), 0u);
  // The reader after it reads the request's own text.
  EXPECT_EQ(env.TakeBytes(0), "Your balance is " + Slot("5"));
  TAMR_U32 r = 0;
  EXPECT_EQ(env.Process(0, &r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  EXPECT_EQ(env.EndSynthesis(), 0u);
}

TEST_F(TbmegTest, MatchingTextIsReplacedAndOtherTextPasses) {
  OpenComponent();
  ASSERT_EQ(Load(balance), 0u);
  struct Row {
    std::string in, out;
  };
  // A template must match completely: without its slot, "Your balance is" passes unchanged. Two
  // bytes of the byte-order mark are not a mark and also pass. Empty text, whether fed that way or
  // left after dropping the mark, comes out as one NUL just like the empty template output.
  const Row rows[] = {
      {"Your balance is " + Slot("25"), "Your account balance is 25 dollars."},
      {"Your balance is", "Your balance is"},
      {"Hello " + Slot("x"), "Hello " + Slot("x")},
      // The byte-order mark is dropped; alone it leaves an empty text.
      {"\xef\xbb\xbfYour balance is " + Slot("3"), "Your account balance is 3 dollars."},
      {"\xef\xbb\xbf", std::string(1, '\0')},
      {"\xef\xbb", "\xef\xbb"},
      // An empty output is written as one NUL.
      {"silence", std::string(1, '\0')},
      {"", std::string(1, '\0')},
  };
  for (const Row &row : rows) {
    TAMR_U32 result = 99;
    EXPECT_EQ(Run(row.in, nullptr, &result), row.out) << row.in;
    EXPECT_EQ(result, KX_RESULTS_FULL);
  }
}

TEST_F(TbmegTest, TextInPiecesIsAppliedOnceItsWriterFinishes) {
  OpenComponent();
  ASSERT_EQ(Load(balance), 0u);
  ASSERT_EQ(env.Start({kText}), 0u);
  TAMR_U32 r = 99;
  const std::string text = "Your balance is " + Slot("7");
  // The text is fed nine bytes at a time, and the component runs after each piece. It cannot match
  // before it has the whole text, so each run must ask for more input.
  for (size_t at = 0; at < text.size(); at += 9) {
    ASSERT_EQ(env.Feed(text.substr(at, 9)), 0u);
    ASSERT_EQ(env.Process(0, &r), 0u);
    EXPECT_EQ(r, KX_RESULTS_NONE_NEED_MORE_INPUT);
  }
  ASSERT_EQ(env.EndInput(), 0u);
  ASSERT_EQ(env.Process(0, &r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  EXPECT_EQ(env.TakeBytes(0), "Your account balance is 7 dollars.");
  // The output is closed in the same call that writes it, so the reader does not wait for more.
  EXPECT_EQ(env.OutputEnded(0), 1u);
  // A further call after the end still reports full and must not fail.
  ASSERT_EQ(env.Process(0, &r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  EXPECT_EQ(env.EndSynthesis(), 0u);
}

// The alternative escape sequence becomes ESC before the set is applied.
TEST(TbmegAlternativeEscape, SequencesBecomeEsc) {
  struct Row {
    const char *sequence;
    std::string in, out;
  };
  // In the first row each "##" turns into ESC, which gives the slot markup its normal form and
  // lets the template match. In the third, "##" followed by two ESC first becomes "#" and two ESC;
  // that holds the sequence again, and the second replacement leaves just two ESC. An empty
  // sequence switches the replacement off.
  const Row rows[] = {
      {"##", "Your balance is ##\\slotbegin\\9##\\slotend\\", "Your account balance is 9 dollars."},
      // Two backslashes stand for one: every backslash becomes ESC.
      {"\\\\", "a\\b\\\\c", "a\x1b" "b\x1b\x1b" "c"},
      // A sequence that a replacement can make again is replaced again.
      {"#\x1b", "##\x1b\x1b", "\x1b\x1b"},
      // ESC itself is left alone (replacing it would never end).
      {"\x1b", "a\x1b" "b", "a\x1b" "b"},
      {"", "a\\b", "a\\b"},
  };
  for (const Row &row : rows) {
    TestHeap heap;
    {
      PpEnv env(heap);
      ASSERT_EQ(env.Open(), 0u);
      // The parameter is set before the component is added, so it is already there when the
      // component opens.
      ASSERT_EQ(env.SetParam("__TAMR_alternative_esc_seq__", row.sequence), 0u);
      ASSERT_EQ(env.AddComponent(&tts_kx_tbmeg_GetInterface), 0u);
      const std::string set = Balance();
      KX_HSAFE h{};
      ASSERT_EQ(env.Table(0)->pfResourceLoad(env.Object(0), kPt, nullptr, set.data(), set.size(), KX_HSAFE{}, &h),
                0u);
      ASSERT_EQ(env.Start({kText}), 0u);
      ASSERT_EQ(env.Feed(row.in), 0u);
      ASSERT_EQ(env.EndInput(), 0u);
      TAMR_U32 r = 0;
      ASSERT_EQ(env.Process(0, &r), 0u);
      EXPECT_EQ(env.TakeBytes(0), row.out) << row.in;
      ASSERT_EQ(env.EndSynthesis(), 0u);
    }
    // The environment has gone out of scope by now, so a block still counted was left behind by it
    // or by the component.
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }
}

// ---- resources ----

TEST_F(TbmegTest, InterfaceAndResourceTypes) {
  const void *table = nullptr;
  // Interface version 0x101 is accepted. Version 2 is refused, and the table pointer from the
  // earlier call must be cleared.
  EXPECT_EQ(tts_kx_tbmeg_GetInterface(0x101, &table), 0u);
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(tts_kx_tbmeg_GetInterface(2, &table), KX_TBM_ERR_NOT_SUPPORTED);
  EXPECT_EQ(table, nullptr);
  OpenComponent();
  EXPECT_EQ(O().u32Check, KX_TBMEG_CHECK);
  const char *const *types = nullptr;
  ASSERT_EQ(T()->pfResourceTypes(O(), &types), 0u);
  EXPECT_STREQ(types[0], "application/x-parlovane-pt+bin");
  // The list of types ends with a null pointer. The broker form is not listed separately.
  EXPECT_EQ(types[1], nullptr);
  // The right object with a wrong check value gives the handle error of the shared handle code,
  // while an entirely null handle at process start gives the component's own error.
  EXPECT_EQ(T()->pfResourceTypes(KX_HSAFE{O().pHandleData, 1}, &types), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(T()->pfProcessStart(KX_HSAFE{}, env.Set()), KX_TBM_ERR_INVALID_HANDLE);
}

TEST_F(TbmegTest, OneSetAtATime) {
  OpenComponent();
  KX_HSAFE h{};
  ASSERT_EQ(Load(balance, nullptr, &h), 0u);
  EXPECT_EQ(h.u32Check, KX_PTS_CHECK);
  EXPECT_STREQ(static_cast<TbmegObject *>(O().pHandleData)->name, "in-memory PTS");
  // The handle starts with a non-null pointer so that the test can see the refused load clear it.
  KX_HSAFE second{&h, 5};
  EXPECT_EQ(Load(balance, "other", &second), KX_TBM_ERR_ALREADY_LOADED);
  EXPECT_NE(env.log.FindPublic(KX_TBMEG_MSG_ALREADY_LOADED), nullptr);
  EXPECT_EQ(second.pHandleData, nullptr);
  // Unloading: another component's handle, then a stale one, then its own.
  EXPECT_EQ(T()->pfResourceUnload(O(), KX_HSAFE{h.pHandleData, 300}), KX_SAFEH_ERR_INVALID_HANDLE);
  // Here the check value is right, but the address is that of a local handle and not of the loaded
  // set. The refusal carries the component's own error, unlike the wrong check value above.
  EXPECT_EQ(T()->pfResourceUnload(O(), KX_HSAFE{&h, KX_PTS_CHECK}), KX_TBM_ERR_INVALID_HANDLE);
  ASSERT_EQ(T()->pfResourceUnload(O(), h), 0u);
  // After unloading, the text passes through as if no set had ever been loaded.
  EXPECT_EQ(Run("Your balance is " + Slot("1")), "Your balance is " + Slot("1") + "");
  // The handle was valid until the unload; using it again must be refused, not release the set
  // twice.
  EXPECT_EQ(T()->pfResourceUnload(O(), h), KX_TBM_ERR_INVALID_HANDLE);
  // Unloading frees the single place for a set, so another load succeeds and its given name
  // replaces the default one.
  ASSERT_EQ(Load(balance, "named", &h), 0u);
  EXPECT_STREQ(static_cast<TbmegObject *>(O().pHandleData)->name, "named");
  EXPECT_EQ(Run("Your balance is " + Slot("1")), "Your account balance is 1 dollars.");
}

TEST_F(TbmegTest, LoadArguments) {
  OpenComponent();
  KX_HSAFE h{};
  EXPECT_EQ(T()->pfResourceLoad(O(), nullptr, "n", balance.data(), balance.size(), KX_HSAFE{}, &h),
            KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(T()->pfResourceLoad(O(), kPt, "n", balance.data(), balance.size(), KX_HSAFE{}, nullptr),
            KX_TBM_ERR_INVALID_ARG);
  // Without bytes there must be a name to load by; a null name and an empty one are refused alike.
  EXPECT_EQ(T()->pfResourceLoad(O(), kPt, nullptr, nullptr, 0, KX_HSAFE{}, &h), KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(T()->pfResourceLoad(O(), kPt, "", nullptr, 0, KX_HSAFE{}, &h), KX_TBM_ERR_INVALID_ARG);
  // A size without a data pointer is an error even though a name is given. Loading by name needs a
  // size of 0.
  EXPECT_EQ(T()->pfResourceLoad(O(), kPt, "n", nullptr, 5, KX_HSAFE{}, &h), KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(T()->pfResourceLoad(KX_HSAFE{}, kPt, "n", balance.data(), balance.size(), KX_HSAFE{}, &h),
            KX_SAFEH_ERR_INVALID_HANDLE);
  // Not a template set, a broken one, or another type: nothing is kept.
  EXPECT_EQ(Load("not a form"), KX_RIFF_ERR_DATA);
  EXPECT_EQ(Load(balance, "x", &h, "application/x-other"), KX_TBM_ERR_INVALID_ARG);
  EXPECT_EQ(h.pHandleData, nullptr);
  Pt10Set broken;
  broken.templates = {{"a", {Alt({}, {}, "b")}}};
  // Leaving out this chunk gives a file that is readable as a form but whose templates have no
  // outputs, so it fails with a different error than bytes that are no form at all.
  broken.omit = {"PTOP"};
  EXPECT_EQ(Load(Build(broken)), KX_TBM_ERR_INCONSISTENT);
  EXPECT_TRUE(env.log.HasText("uninitialized outputs"));
  // This load doubles as a check on the failures above: had one of them left a set in place, it
  // would be refused as already loaded.
  ASSERT_EQ(Load(balance), 0u);
}

TEST_F(TbmegTest, BrokerData) {
  env.files.Add("pt10/enu/balance", balance);
  OpenComponent();
  KX_HSAFE h{};
  // The failed lookup happens first, and the following load shows that it leaves the component
  // ready for use.
  EXPECT_NE(LoadNamed(kPtBroker, "pt10/enu/none"), 0u);
  ASSERT_EQ(LoadNamed(kPtBroker, "pt10/enu/balance", &h), 0u);
  // The set keeps its broker data for as long as it is loaded, because it reads from the mapping
  // instead of from a copy.
  EXPECT_EQ(static_cast<PromptTemplateSet *>(h.pHandleData)->brokerData != nullptr, true);
  EXPECT_EQ(Run("Your balance is " + Slot("8")), "Your account balance is 8 dollars.");
  ASSERT_EQ(T()->pfResourceUnload(O(), h), 0u);
  // Each mapping made must have been released once the set is unloaded.
  EXPECT_EQ(env.files.Count().maps, env.files.Count().unmaps);
}

TEST_F(TbmegTest, FetchedSetsAreCopied) {
  // Without "INET": message 67002.
  OpenComponent();
  // The fixture's environment has no fetcher registered, so a URL has no source to be read from.
  EXPECT_EQ(LoadNamed(kPt, "http://host/balance"), KX_TBM_ERR_NOT_SUPPORTED);
  EXPECT_NE(env.log.FindPublic(KX_TBMEG_MSG_NO_SOURCE), nullptr);

  TestHeap h2;
  FakeInet inet;
  inet.Add("http://host/balance", balance);
  {
    PpEnv e(h2);
    ASSERT_EQ(e.Open(), 0u);
    // The fetcher is registered before the component is added, so it is already available when the
    // component opens.
    ASSERT_EQ(e.RegisterInet(inet), 0u);
    ASSERT_EQ(e.AddComponent(&tts_kx_tbmeg_GetInterface), 0u);
    KX_HSAFE rs{};
    EXPECT_NE(e.Table(0)->pfResourceLoad(e.Object(0), kPt, "http://host/none", nullptr, 0, KX_HSAFE{}, &rs), 0u);
    // A fetch that fails must not leave a connection open either.
    EXPECT_EQ(inet.open, 0);
    ASSERT_EQ(e.Table(0)->pfResourceLoad(e.Object(0), kPt, "http://host/balance", nullptr, 0, KX_HSAFE{}, &rs), 0u);
    EXPECT_EQ(inet.fetched.back(), "http://host/balance");
    // The fetch is released at once and its bytes replaced: the set reads
    // its own copy.
    EXPECT_EQ(inet.open, 0);
    // The replacement has the same length but only "x" in it, so a set still reading the fetcher's
    // bytes would no longer match.
    inet.Add("http://host/balance", std::string(balance.size(), 'x'));
    EXPECT_STREQ(static_cast<TbmegObject *>(e.Object(0).pHandleData)->name, "http://host/balance");
    ASSERT_EQ(e.Start({kText}), 0u);
    ASSERT_EQ(e.Feed("Your balance is " + Slot("4")), 0u);
    ASSERT_EQ(e.EndInput(), 0u);
    TAMR_U32 r = 0;
    ASSERT_EQ(e.Process(0, &r), 0u);
    EXPECT_EQ(e.TakeBytes(0), "Your account balance is 4 dollars.");
    ASSERT_EQ(e.EndSynthesis(), 0u);
  }
  EXPECT_EQ(h2.LiveBlocks(), 0u) << h2.LeakReport();
}

// A failing template writes nothing, still closes the output and reports
// full; the failure is returned.
TEST_F(TbmegTest, AFailingTemplateWritesNothing) {
  Pt10Set s;
  // The "$" in the output is not followed by a slot number. The set still loads, and the error
  // appears only when the template is applied to a matching text.
  s.templates = {{"dollar", {Alt({}, {}, "costs $")}}};
  const std::string bytes = Build(s);
  OpenComponent();
  ASSERT_EQ(Load(bytes), 0u);
  TAMR_ERROR rc = 0;
  // The starting value is none of the expected reports, so the check below proves that the
  // component wrote its result even though it failed.
  TAMR_U32 result = 99;
  ASSERT_EQ(env.Start({kText}), 0u);
  ASSERT_EQ(env.Feed("dollar"), 0u);
  ASSERT_EQ(env.EndInput(), 0u);
  rc = env.Process(0, &result);
  EXPECT_EQ(rc, KX_TBM_ERR_TEMPLATE);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(env.TakeBytes(0), "");
  // Closing the output matters on failure too: a component behind this one would otherwise go on
  // waiting for input.
  EXPECT_EQ(env.OutputEnded(0), 1u);
  EXPECT_EQ(env.EndSynthesis(), 0u);
}

// With the text parser after it, the template's output is what is parsed.
TEST(TbmegPipeline, TheTextParserReadsTheOutput) {
  TestHeap heap;
  {
    PpEnv env(heap);
    ASSERT_EQ(env.OpenWithData(), 0u);
    ASSERT_EQ(env.AddComponent(&tts_kx_tbmeg_GetInterface), 0u);
    // The parser is added second and so has position 1; the template component stays at 0 and must
    // have run before the parser is run to its end.
    ASSERT_EQ(env.AddTextParser(), 0u);
    const std::string set = Balance();
    KX_HSAFE h{};
    ASSERT_EQ(env.Table(0)->pfResourceLoad(env.Object(0), kPt, nullptr, set.data(), set.size(), KX_HSAFE{}, &h), 0u);
    ASSERT_EQ(env.Start(), 0u);
    ASSERT_EQ(env.Feed("Your balance is " + Slot("12")), 0u);
    ASSERT_EQ(env.EndInput(), 0u);
    TAMR_U32 r = 0;
    ASSERT_EQ(env.Process(0, &r), 0u);
    ASSERT_EQ(env.RunToEnd(1), 0u);
    EXPECT_EQ(env.TakeBytes(0), "Your account balance is 12 dollars.");
    ASSERT_EQ(env.EndSynthesis(), 0u);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
}

TEST_F(TbmegTest, TraceRecordsForASubscriber) {
  OpenComponent();
  KX_HSAFE h{};
  ASSERT_EQ(Load(balance, "bal", &h), 0u);
  Run("Your balance is " + Slot("2"));
  ASSERT_EQ(T()->pfResourceUnload(O(), h), 0u);
  std::vector<std::string> seen;
  for (const auto &t : env.log.Traces()) {
    // Records with binary data are written as the id, a colon and the data; the others as the id
    // followed by their key and value pairs. One string per record lets the whole sequence be
    // compared at once.
    std::string s = std::to_string(t.id) + (t.binary ? ":" + t.data : "");
    for (const auto &p : t.pairs) s += " " + p.first + "=" + p.second;
    seen.push_back(s);
  }
  // The order matters as well as the content: load, then input and output text inside the 702
  // pair, then unload. Records 703 and 704 show the text before and after the template was
  // applied.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "700 BEG= NAME=bal CONTENTTYPE=application/x-parlovane-pt+bin",
                      "702 BEG=",
                      "703:Your balance is " + Slot("2"),
                      "704:Your account balance is 2 dollars.",
                      "702 END=",
                      "4 END= RETC=0",
                      "701 BEG= NAME=bal",
                  }));
}

// ---- fault sweeps ----

TEST(TbmegFaults, ObjOpenAndResourceLoad) {
  const std::string set = Balance();
  // Each way of loading allocates differently, so each gets its own sweep.
  for (int source : {0, 1, 2}) {  // data, broker data, fetched
    FakeInet inet;
    inet.Add("http://host/balance", set);
    // The callback builds everything anew on the heap it is given and returns the first error,
    // which lets the sweep repeat the same steps with a failure at another place.
    kxtest::FaultSweep(
        [&](TestHeap &heap) {
          PpEnv env(heap);
          env.files.Add("pt10/enu/balance", set);
          TAMR_ERROR e = env.Open();
          // Only the fetched case registers the fetcher, which keeps its allocations out of the
          // other two sweeps.
          if (e == 0 && source == 2) e = env.RegisterInet(inet);
          if (e == 0) e = env.AddComponent(&tts_kx_tbmeg_GetInterface);
          if (e != 0) return e;
          KX_HSAFE h{};
          const IPipelineModule *t = env.Table(0);
          e = source == 0   ? t->pfResourceLoad(env.Object(0), kPt, nullptr, set.data(), set.size(), KX_HSAFE{}, &h)
              : source == 1 ? t->pfResourceLoad(env.Object(0), kPtBroker, "pt10/enu/balance", nullptr, 0, KX_HSAFE{},
                                                &h)
                            : t->pfResourceLoad(env.Object(0), kPt, "http://host/balance", nullptr, 0, KX_HSAFE{}, &h);
          if (e != 0) {
            // A load that failed must not hand out a handle, or the caller might unload a set that
            // does not exist.
            EXPECT_EQ(h.pHandleData, nullptr);
          }
          // Checked after failed and successful loads alike: the fetch is closed in either case.
          // The fake fetcher outlives the single runs, so one left open would also show up in
          // later ones.
          EXPECT_EQ(inet.open, 0);
          return e;
        },
        100000, true);
  }
}

TEST(TbmegFaults, ProcessStartAndProcess) {
  const std::string set = Balance();
  long runs = kxtest::FaultSweep(
      [&](TestHeap &heap) {
        PpEnv env(heap);
        TAMR_ERROR e = env.Open();
        if (e == 0) e = env.SetParam("__TAMR_alternative_esc_seq__", "##");
        if (e == 0) e = env.AddComponent(&tts_kx_tbmeg_GetInterface);
        KX_HSAFE h{};
        if (e == 0)
          e = env.Table(0)->pfResourceLoad(env.Object(0), kPt, nullptr, set.data(), set.size(), KX_HSAFE{}, &h);
        if (e == 0) e = env.Start({kText});
        // The text has both a byte-order mark and the alternative sequence, so a failure can also
        // strike while either of them is being handled.
        if (e == 0) e = env.Feed("\xef\xbb\xbfYour balance is ##\\slotbegin\\6##\\slotend\\");
        if (e == 0) e = env.EndInput();
        // 99 is no result the component reports; if it is still there afterwards, Process was not
        // reached or did not get as far as reporting.
        TAMR_U32 r = 99;
        if (e == 0) e = env.Process(0, &r);
        // The output can only be compared when the reader exists, so a run without one is not held
        // to the expected text.
        if (e == 0 && env.Reader(0).pHandleData != nullptr) {
          EXPECT_EQ(r, KX_RESULTS_FULL);
          EXPECT_EQ(env.TakeBytes(0), "Your account balance is 6 dollars.");
        } else if (r != 99) {
          // If the component reported a result but the run did not succeed, no part of the output
          // may have been written.
          EXPECT_EQ(env.TakeBytes(0), "");
        }
        return e;
      },
      100000, true);
  // Guards against a sweep that ends almost at once and would pass without having tried failures
  // in Process.
  EXPECT_GT(runs, 10);
}

}  // namespace
