// The text rewriting component "ttt/re" in a test pipeline: a relay
// component before it that hands the request text on in pieces, readers (or
// the text parser) after it; rule sets loaded from data, broker data and the
// fetcher; the order of the two phases; CLC mode; trace records; fault
// sweeps over loading, ProcessStart and Process.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fake_inet.h"
#include "frontend/normalisation/ttteg.h"
#include "platform/objc.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"
#include "pp_env.h"
#include "streams/marker.h"

namespace {

using kxtest::FakeInet;
using kxtest::PpEnv;
using kxtest::TestHeap;

constexpr const char *kText = "text/plain;charset=utf-8";
constexpr const char *kRettt = "application/x-parlovane-rettt+text";

// Builds the escape sequence that switches the text type, for example ESC\tn=address\; a region
// lasts until the next such sequence.
std::string Tn(const std::string &type) { return "\x1b\\tn=" + type + "\\"; }

// The extra text goes in before the [data] line and so counts as header; it has to bring its own
// newline, or [data] would be glued to it.
std::string Rules(const std::string &language, const std::vector<std::string> &rules, const std::string &more = "") {
  std::string text = "[header]\nlanguage = " + language + "\n" + more + "[data]\n";
  for (const std::string &r : rules) text += r + "\n";
  return text;
}

// ---- the relay before the component ----
//
// Copies the request text to its own text stream as it arrives and closes
// that stream once its input has ended, as the input converter does.
struct Relay {
  const ISynthStream *ss = nullptr;
  // A null handle means that the stream is not open, which RelayProcess and RelayEnd rely on.
  KX_HSAFE in{}, out{};
};

TAMR_ERROR RelayOpen(KX_HSAFE, KX_HRESOURCE hRsrc, KX_HSAFE *obj) {
  RsrcRecord *r = nullptr;
  if (tts_kx_InitRsrcFunction(hRsrc, &r) != 0) return 0x80000007;
  const void *table = nullptr;
  KX_HSAFE h{};
  TAMR_ERROR e = tts_kx_objc_GetInterface(r->pObjc, "SYNTHSTREAM", 0x80000007, &table, &h);
  if (e != 0) return e;
  tts_kx_objc_ReleaseObject(r->pObjc, "SYNTHSTREAM");
  // Allocated after the last step that can fail, so the error returns above have nothing to free.
  // RelayClose deletes it.
  auto *relay = new Relay;
  relay->ss = static_cast<const ISynthStream *>(table);
  *obj = KX_HSAFE{relay, 77};
  return 0;
}

TAMR_ERROR RelayClose(KX_HSAFE obj) {
  delete static_cast<Relay *>(obj.pHandleData);
  return 0;
}

// Opens the request text for reading and a new stream of the same type for writing, which is how a
// component further down comes to read the relay's copy in place of the original input. The
// handles go straight into the record, where RelayEnd finds whichever of them was opened.
TAMR_ERROR RelayStart(KX_HSAFE obj, KX_HSAFE set) {
  auto *r = static_cast<Relay *>(obj.pHandleData);
  TAMR_ERROR e = r->ss->StreamOpen(set, 5, kText, nullptr, KX_SYNTHSTREAM_READ, &r->in);
  if (e == 0) e = r->ss->StreamOpen(set, 5, kText, nullptr, KX_SYNTHSTREAM_WRITE, &r->out);
  return e;
}

TAMR_ERROR RelayProcess(KX_HSAFE obj, KX_HSAFE, TAMR_U32 *result) {
  auto *r = static_cast<Relay *>(obj.pHandleData);
  *result = KX_RESULTS_FULL;
  // The output was closed by an earlier call, so the work is done and the report stays full.
  if (r->out.pHandleData == nullptr) return 0;
  TAMR_U32 remaining = 0, ended = 0, copied = 0;
  TAMR_ERROR e = r->ss->GetRemaining(r->in, &remaining, &ended);
  // Copying comes before the look at the end flag: the last piece and the end of input can arrive
  // in the same call, and closing first would lose that piece.
  if (e == 0 && remaining != 0) e = r->ss->WriteCopy(r->out, r->in, remaining, &copied);
  if (e != 0) return e;
  if (ended == 0) {
    *result = KX_RESULTS_NONE_NEED_MORE_INPUT;
    return 0;
  }
  // Closing is what tells the next component that its text is complete. Clearing the handle
  // afterwards keeps RelayEnd from closing the stream twice and marks the relay as finished for
  // later calls.
  e = r->ss->StreamClose(r->out);
  r->out = KX_HSAFE{};
  return e;
}

TAMR_ERROR RelayEnd(KX_HSAFE obj) {
  auto *r = static_cast<Relay *>(obj.pHandleData);
  TAMR_ERROR e = 0;
  // After a failure the remaining stream is not closed, but both handles are still cleared, and
  // the first error is the one returned.
  for (KX_HSAFE *h : {&r->in, &r->out}) {
    if (h->pHandleData != nullptr && e == 0) e = r->ss->StreamClose(*h);
    *h = KX_HSAFE{};
  }
  return e;
}

// The entries are positional and must follow the order of the members of IPipelineModule; a null
// marks a function that the relay does not provide.
const IPipelineModule kRelay = {nullptr, nullptr,      nullptr,      nullptr,    RelayOpen, RelayClose, nullptr, nullptr,
                                nullptr, nullptr,      nullptr,      nullptr,    RelayStart, RelayProcess, RelayEnd};

TAMR_ERROR RelayGetInterface(TAMR_U32, const void **table) {
  *table = &kRelay;
  return 0;
}

// ---- the fixture ----

class TttegTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(env.Open(), 0u); }

  // Opens the relay (position 1) and ttt/re (position 2) after `params`.
  void OpenChain() {
    // The order of these calls is the order in the pipeline. The environment counts from 0, so the
    // relay is 0 and the component under test is 1 in Table, Object and Process. Tests that add
    // the component without the relay address it as 0.
    ASSERT_EQ(env.AddComponent(&RelayGetInterface), 0u);
    ASSERT_EQ(env.AddComponent(&tts_kx_ttteg_GetInterface), 0u);
  }
  const IPipelineModule *T() const { return env.Table(1); }
  KX_HSAFE O() const { return env.Object(1); }

  // The load function refuses a null handle pointer, so a local one stands in when the test does
  // not need the handle.
  TAMR_ERROR Load(const std::string &rules, const char *name = nullptr, KX_HSAFE *h = nullptr,
                  const char *type = kRettt) {
    KX_HSAFE own{};
    return T()->pfResourceLoad(O(), type, name, rules.data(), rules.size(), KX_HSAFE{}, h != nullptr ? h : &own);
  }
  // Null data with size 0 means that the rule set has to be found through its name, by the broker
  // or by fetching.
  TAMR_ERROR LoadNamed(const char *type, const char *name, KX_HSAFE *h = nullptr) {
    KX_HSAFE own{};
    return T()->pfResourceLoad(O(), type, name, nullptr, 0, KX_HSAFE{}, h != nullptr ? h : &own);
  }

  // One request: the text fed whole, the relay and the component run, the
  // text the reader after them sees. *result gets the component's report.
  std::string Run(const std::string &text, TAMR_ERROR *rc = nullptr, TAMR_U32 *result = nullptr) {
    EXPECT_EQ(env.Start({kText}), 0u);
    EXPECT_EQ(env.Feed(text), 0u);
    // The input is ended before anything runs, so a single pass of the relay sees all the text and
    // closes its stream, and a single pass of the component can then finish.
    EXPECT_EQ(env.EndInput(), 0u);
    TAMR_U32 r = 0;
    EXPECT_EQ(env.Process(0, &r), 0u);
    // Kept apart from the checks because a caller that passes rc expects a failure and compares
    // the code itself; without rc anything but 0 fails the test.
    const TAMR_ERROR e = env.Process(1, &r);
    if (rc != nullptr) {
      *rc = e;
    } else {
      EXPECT_EQ(e, 0u);
    }
    if (result != nullptr) *result = r;
    // The output is taken while the request is still open. Ending the synthesis afterwards lets
    // one test call Run several times with different parameters or rule sets.
    std::string out = env.TakeBytes(0);
    EXPECT_EQ(env.EndSynthesis(), 0u);
    return out;
  }

  // Must stay above env, which allocates from it and has to be destroyed first.
  TestHeap heap;
  PpEnv env{heap};
};

// ---- streams and parameters ----

TEST_F(TttegTest, WithoutRuleSetsTheComponentOpensNoStreamUnlessRuleSetsComeFromMarkup) {
  // "1" and "true" in either case turn the setting on; "0", "yes" and an unset parameter leave it
  // off. When it is on, the component has to be ready for rule sets that arrive later, so it
  // copies the text through its own stream even though no rule set is loaded.
  struct Case {
    const char *fromMarkup;  // null: not set
    bool copies;
  };
  for (const Case c : {Case{nullptr, false}, Case{"0", false}, Case{"yes", false}, Case{"TRUE", true},
                       Case{"true", true}, Case{"1", true}}) {
    // A heap and an environment for each value; the inner block destroys the environment before
    // the live blocks are counted.
    TestHeap h;
    {
      PpEnv e(h);
      ASSERT_EQ(e.Open(), 0u);
      if (c.fromMarkup != nullptr) {
        // Set before the component is added, so this tests the value found on opening. The next
        // test changes it afterwards.
        ASSERT_EQ(e.SetParam("rulesetsfrommarkup", c.fromMarkup), 0u);
      }
      ASSERT_EQ(e.AddComponent(&tts_kx_ttteg_GetInterface), 0u);
      if (c.fromMarkup == nullptr) {
        EXPECT_EQ(e.Param("rulesetsfrommarkup"), "0");
      }
      EXPECT_EQ(e.Param("enablerett"), "1");
      ASSERT_EQ(e.Start({kText}), 0u);
      ASSERT_EQ(e.Feed("St. Paul"), 0u);
      // Without a stream of its own the reader after it reads the input.
      EXPECT_EQ(e.TakeBytes(0), c.copies ? "" : "St. Paul") << c.fromMarkup;
      ASSERT_EQ(e.EndInput(), 0u);
      TAMR_U32 r = 0;
      EXPECT_EQ(e.Process(0, &r), 0u);
      EXPECT_EQ(r, KX_RESULTS_FULL);
      if (c.copies) {
        // Nothing was readable before Process, so the whole text has to come out here, with the
        // stream ended.
        EXPECT_EQ(e.TakeBytes(0), "St. Paul");
        EXPECT_EQ(e.OutputEnded(0), 1u);
      }
    }
    EXPECT_EQ(h.LiveBlocks(), 0u) << h.LeakReport();
  }
}

TEST_F(TttegTest, RuleSetsFromMarkupIsFollowedAfterOpen) {
  OpenChain();
  // The component is already open at this point. Had it kept the value read on opening, the reader
  // would get "x" straight from the input.
  ASSERT_EQ(env.SetParam("rulesetsfrommarkup", "True"), 0u);
  ASSERT_EQ(env.Start({kText}), 0u);
  ASSERT_EQ(env.Feed("x"), 0u);
  EXPECT_EQ(env.TakeBytes(0), "");  // its own (still empty) stream
  EXPECT_EQ(env.EndSynthesis(), 0u);
}

TEST_F(TttegTest, EnableRettZeroMakesItTransparent) {
  OpenChain();
  ASSERT_EQ(Load(Rules("enu", {"/St\\./ --> Street"})), 0u);
  ASSERT_EQ(env.SetParam("enablerett", "0"), 0u);
  TAMR_U32 result = 99;
  EXPECT_EQ(Run("St. Paul", nullptr, &result), "St. Paul");
  EXPECT_EQ(result, KX_RESULTS_FULL);
  // The rule set stays loaded while the component is switched off: turning it on again is enough
  // for the rewrite to return, without another load.
  ASSERT_EQ(env.SetParam("enablerett", "1"), 0u);
  EXPECT_EQ(Run("St. Paul"), "Street Paul");
}

TEST_F(TttegTest, TheRuleSetLoadedLastSeesTheRequestFirst) {
  OpenChain();
  ASSERT_EQ(Load(Rules("enu", {"/cat/ --> dog"}), "A"), 0u);
  ASSERT_EQ(Load(Rules("enu", {"/dog/ --> bird"}), "B"), 0u);
  // B: "cat bird", then A: "dog bird" (A first would give "bird bird").
  EXPECT_EQ(Run("cat dog"), "dog bird");
}

TEST_F(TttegTest, RuleSetsOfOtherLanguagesAreSkipped) {
  OpenChain();
  ASSERT_EQ(Load(Rules("deu", {"/cat/ --> Katze"})), 0u);
  // The asterisk matches the rest of the language code, so "en*" covers "enu", while the rule set
  // for "deu" is passed over.
  ASSERT_EQ(Load(Rules("en*", {"/dog/ --> hound"})), 0u);
  EXPECT_EQ(Run("cat dog"), "cat hound");
  // Nothing is reloaded here. The choice of rule sets is made for each request from the current
  // language, so the same two sets now swap roles.
  ASSERT_EQ(env.SetParam("langcode", "deu"), 0u);
  EXPECT_EQ(Run("cat dog"), "Katze dog");
}

TEST_F(TttegTest, TypedRuleSetRewritesItsRegionsInTheRequest) {
  OpenChain();
  // The header type limits the rules to text marked tn=address. The first "St." lies inside such a
  // region and changes; the one before "John" comes after tn=normal and stays. The opening marker
  // is gone from the result, while the closing one remains.
  ASSERT_EQ(Load(Rules("enu, eng", {"/\\bSt\\./ --> Street"}, "type = address\n")), 0u);
  EXPECT_EQ(Run(Tn("address") + "12 Main St." + Tn("normal") + " is near St. John."),
            "12 Main Street" + Tn("normal") + " is near St. John.");
}

// The alternative-escape rule set runs before every ordinary rule set
// whatever the load order, and its result is the request's rule result.
TEST(TttegAlternativeEscape, RunsInPhaseOneAndGivesTheRuleResult) {
  for (bool altFirst : {true, false}) {
    TestHeap heap;
    {
      PpEnv env(heap);
      ASSERT_EQ(env.Open(), 0u);
      env.log.SetBinaryResult("42");
      ASSERT_EQ(env.SetParam("loginputtext", "1"), 0u);
      ASSERT_EQ(env.SetParam("__TAMR_alternative_esc_seq__", "#"), 0u);
      ASSERT_EQ(env.AddComponent(&tts_kx_ttteg_GetInterface), 0u);
      // The doubled backslash leaves the four characters \x1b in the rule text, so it is the rule
      // parser that turns them into the escape character.
      const std::string alt = "[header]\nlanguage = *\n[data]\n/#/ --> \"\\x1b\" \n";
      // The ordinary rule set marks every escape character it sees.
      const std::string marker = Rules("enu", {"/\\x1b/ --> \"[E]\""});
      KX_HSAFE h{};
      for (int k = 0; k < 2; ++k) {
        // With altFirst true the alternative set is loaded at k = 0 and the marker at k = 1; with
        // false it is the other way round.
        const bool loadAlt = (k == 0) == altFirst;
        const std::string &rules = loadAlt ? alt : marker;
        ASSERT_EQ(env.Table(0)->pfResourceLoad(env.Object(0), kRettt, loadAlt ? "__TAMR_alternative_esc_seq__" : "m",
                                               rules.data(), rules.size(), KX_HSAFE{}, &h),
                  0u);
      }
      ASSERT_EQ(env.Start({kText}), 0u);
      ASSERT_EQ(env.Feed("a#\\pause=300\\b"), 0u);
      ASSERT_EQ(env.EndInput(), 0u);
      TAMR_U32 r = 0;
      ASSERT_EQ(env.Process(0, &r), 0u);
      // The [E] can appear only if the escape character was already there when the ordinary rule
      // set ran. In the opposite order the marker would find nothing and a bare escape would
      // remain.
      EXPECT_EQ(env.TakeBytes(0), "a[E]\\pause=300\\b") << altFirst;
      ASSERT_EQ(env.EndSynthesis(), 0u);
      std::string ruleResult;
      for (const auto &ev : env.log.Events())
        for (const auto &p : ev.pairs)
          if (p.first == "P_TEXT") ruleResult = p.second;
      // The logged text has the escape but no [E]: it was taken after the first phase and before
      // the ordinary rule set. The log shows the character as <ESC>.
      EXPECT_EQ(ruleResult, "a<ESC>\\pause=300\\b") << altFirst;
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << heap.LeakReport();
  }
}

// With the text parser after it, the alternative sequence becomes a real
// escape sequence: the same marker as one written with ESC.
TEST(TttegAlternativeEscape, TheTextParserAfterItSeesTheEscape) {
  // Runs one text through the component and the text parser in an environment of its own and
  // returns markers and remaining text as one string, so that two runs can be compared as a whole.
  auto markers = [](const std::string &text, bool alternative) {
    TestHeap heap;
    PpEnv env(heap);
    EXPECT_EQ(env.OpenWithData(), 0u);
    if (alternative) {
      EXPECT_EQ(env.SetParam("__TAMR_alternative_esc_seq__", "<E>"), 0u);
    }
    EXPECT_EQ(env.AddComponent(&tts_kx_ttteg_GetInterface), 0u);
    EXPECT_EQ(env.AddTextParser(), 0u);
    if (alternative) {
      const std::string alt = "[header]\nlanguage = *\n[data]\n/<E>/ --> \"\\x1b\" \n";
      KX_HSAFE h{};
      EXPECT_EQ(env.Table(0)->pfResourceLoad(env.Object(0), kRettt, "__TAMR_alternative_esc_seq__", alt.data(),
                                             alt.size(), KX_HSAFE{}, &h),
                0u);
    }
    EXPECT_EQ(env.Start(), 0u);
    EXPECT_EQ(env.Feed(text), 0u);
    EXPECT_EQ(env.EndInput(), 0u);
    TAMR_U32 r = 0;
    EXPECT_EQ(env.Process(0, &r), 0u);
    // The component is at 0 here, with no relay before it, and the text parser follows at 1.
    EXPECT_EQ(env.RunToEnd(1), 0u);
    std::string out = kxtest::PpMarkersText(env.TakeMarkers(1)) + " | " + env.TakeBytes(0);
    EXPECT_EQ(env.EndSynthesis(), 0u);
    return out;
  };
  const std::string withEsc = markers("Wait \x1b\\pause=300\\ now.", false);
  // Guards the comparison below, which would also hold if neither run produced the pause marker.
  EXPECT_NE(withEsc.find("=300"), std::string::npos) << withEsc;
  EXPECT_EQ(markers("Wait <E>\\pause=300\\ now.", true), withEsc);
}

TEST_F(TttegTest, TextInPiecesIsRewrittenOnceItsWriterFinishes) {
  OpenChain();
  ASSERT_EQ(Load(Rules("enu", {"/\\bSt\\./ --> Street"})), 0u);
  ASSERT_EQ(env.Start({kText}), 0u);
  TAMR_U32 r = 99;
  // The cuts fall inside both matches, "S|t." and "St|. John". Rewriting piece by piece would miss
  // them, so the component has to hold the text back and ask for more input until the relay closes
  // its stream.
  for (const char *piece : {"12 Main S", "t. and St", ". John"}) {
    ASSERT_EQ(env.Feed(piece), 0u);
    ASSERT_EQ(env.Process(0, &r), 0u);
    ASSERT_EQ(env.Process(1, &r), 0u);
    EXPECT_EQ(r, KX_RESULTS_NONE_NEED_MORE_INPUT);
    EXPECT_EQ(env.TakeBytes(0), "");
  }
  // Ending the input does not reach the component directly: the relay must run once more to close
  // its stream, and only then does the component rewrite.
  ASSERT_EQ(env.EndInput(), 0u);
  ASSERT_EQ(env.Process(0, &r), 0u);
  ASSERT_EQ(env.Process(1, &r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  EXPECT_EQ(env.TakeBytes(0), "12 Main Street and Street John");
  EXPECT_EQ(env.OutputEnded(0), 1u);
  // Later calls report full and write nothing.
  ASSERT_EQ(env.Process(1, &r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  EXPECT_EQ(env.EndSynthesis(), 0u);
}

TEST_F(TttegTest, ClcModeRewritesWhatIsThereAndLeavesTheOutputOpen) {
  // In this mode the component does not wait for the end of its input: a call rewrites what has
  // arrived and reports full while the output stays open for the next piece.
  ASSERT_EQ(env.SetParam("clcpppipelinemode", "1"), 0u);
  OpenChain();
  ASSERT_EQ(Load(Rules("enu", {"/\\bSt\\./ --> Street"})), 0u);
  ASSERT_EQ(env.Start({kText}), 0u);
  TAMR_U32 r = 99;
  ASSERT_EQ(env.Feed("St. one "), 0u);
  ASSERT_EQ(env.Process(0, &r), 0u);
  ASSERT_EQ(env.Process(1, &r), 0u);
  EXPECT_EQ(r, KX_RESULTS_FULL);
  EXPECT_EQ(env.TakeBytes(0), "Street one ");
  ASSERT_EQ(env.Feed("St. two"), 0u);
  ASSERT_EQ(env.Process(0, &r), 0u);
  ASSERT_EQ(env.Process(1, &r), 0u);
  // TakeBytes returns what was added since the last call, so this shows that the second piece was
  // rewritten without repeating the first.
  EXPECT_EQ(env.TakeBytes(0), "Street two");
  EXPECT_EQ(env.OutputEnded(0), 0u);
  // Called directly so that the end of the output can be seen before EndSynthesis finishes the
  // request.
  ASSERT_EQ(env.Table(1)->pfProcessEnd(env.Object(1)), 0u);
  EXPECT_EQ(env.OutputEnded(0), 1u);
  EXPECT_EQ(env.EndSynthesis(), 0u);
}

TEST_F(TttegTest, AnEmptyResultClosesTheOutputEmpty) {
  OpenChain();
  // The s modifier lets the dot match line breaks too, so a single match takes the whole text and
  // nothing replaces it.
  ASSERT_EQ(Load(Rules("enu", {"/.+/s --> \"\""})), 0u);
  ASSERT_EQ(env.Start({kText}), 0u);
  ASSERT_EQ(env.Feed("all of it"), 0u);
  ASSERT_EQ(env.EndInput(), 0u);
  TAMR_U32 r = 0;
  ASSERT_EQ(env.Process(0, &r), 0u);
  ASSERT_EQ(env.Process(1, &r), 0u);
  EXPECT_EQ(env.TakeBytes(0), "");
  // A reader must still see the end of the stream when there are no bytes, or it would go on
  // waiting for text.
  EXPECT_EQ(env.OutputEnded(0), 1u);
  EXPECT_EQ(env.EndSynthesis(), 0u);
}

// A rewrite that fails writes nothing, still closes the output and reports
// full; the failure is returned.
TEST_F(TttegTest, AFailingRewriteWritesNothing) {
  OpenChain();
  // Each match is replaced by three copies of itself, so 400000 characters would grow to 1200000;
  // the rewrite stops with the limit error.
  ASSERT_EQ(Load(Rules("enu", {"/a/ --> $0$0$0"})), 0u);
  TAMR_ERROR rc = 0;
  TAMR_U32 result = 99;
  // Passing rc makes Run hand the error back instead of failing on it.
  EXPECT_EQ(Run(std::string(400000, 'a'), &rc, &result), "");
  EXPECT_EQ(rc, KX_SUB_ERR_LIMIT);
  EXPECT_EQ(result, KX_RESULTS_FULL);
}

// ---- resources ----

TEST_F(TttegTest, InterfaceVersionsAndResourceTypes) {
  const void *table = nullptr;
  EXPECT_EQ(tts_kx_ttteg_GetInterface(0x101, &table), 0u);
  EXPECT_NE(table, nullptr);
  // The table pointer is non-null from the call above, so the null below proves that a refused
  // version clears the output.
  EXPECT_EQ(tts_kx_ttteg_GetInterface(2, &table), KX_RETTT_ERR_NOT_SUPPORTED);
  EXPECT_EQ(table, nullptr);
  OpenChain();
  const char *const *types = nullptr;
  ASSERT_EQ(T()->pfResourceTypes(O(), &types), 0u);
  EXPECT_STREQ(types[0], "application/x-parlovane-rettt+text");
  EXPECT_STREQ(types[1], "application/x-parlovane-rettt+bin");
  // The list has no count; a null entry ends it.
  EXPECT_EQ(types[2], nullptr);
  // The right pointer with the wrong check number is refused, so the number is compared as well as
  // the address.
  EXPECT_EQ(T()->pfResourceTypes(KX_HSAFE{O().pHandleData, 1}, &types), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(T()->pfProcessStart(KX_HSAFE{}, env.Set()), KX_RETTT_ERR_INVALID_HANDLE);
}

TEST_F(TttegTest, LoadArguments) {
  OpenChain();
  KX_HSAFE h{};
  // A header with no rules is enough here, since the calls below are to fail on their arguments.
  const std::string rules = Rules("enu", {});
  EXPECT_EQ(T()->pfResourceLoad(O(), nullptr, "n", rules.data(), rules.size(), KX_HSAFE{}, &h),
            KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(T()->pfResourceLoad(O(), kRettt, "n", rules.data(), rules.size(), KX_HSAFE{}, nullptr),
            KX_RETTT_ERR_INVALID_ARG);
  // With neither data nor a name there is nothing to load from; the call after it claims five
  // bytes but passes no pointer.
  EXPECT_EQ(T()->pfResourceLoad(O(), kRettt, nullptr, nullptr, 0, KX_HSAFE{}, &h), KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(T()->pfResourceLoad(O(), kRettt, "n", nullptr, 5, KX_HSAFE{}, &h), KX_RETTT_ERR_INVALID_ARG);
  // A bad rule set leaves nothing behind.
  EXPECT_EQ(Load("no header", "n", &h), KX_RETTT_ERR_INVALID_ARG);
  EXPECT_EQ(h.pHandleData, nullptr);
  // The text passes unchanged, so none of the refused loads left a rule set in the list.
  EXPECT_EQ(Run("x"), "x");
}

TEST_F(TttegTest, BrokerDataByNameAndByTheLanguageName) {
  env.files.Add("rettt/enu/streets", Rules("enu", {"/\\bSt\\./ --> Street"}));
  // This prefix and "streets" together spell "rettt/enu/streets", the one name the broker has data
  // for; "roads" has no entry in either form.
  ASSERT_EQ(env.SetParam("fedataprefix", "rettt/enu/"), 0u);
  OpenChain();
  KX_HSAFE h{};
  ASSERT_EQ(LoadNamed("application/x-parlovane-rettt+text;loader=broker", "rettt/enu/streets", &h), 0u);
  // The check number marks the handle as a rule set, which is how unloading tells it from handles
  // of other components.
  EXPECT_EQ(h.u32Check, KX_TTTEG_RULESET_CHECK);
  // "streets" itself is no data: the name composed for "langcode" is.
  ASSERT_EQ(LoadNamed("application/x-parlovane-rettt+text;loader=broker", "streets"), 0u);
  EXPECT_NE(LoadNamed("application/x-parlovane-rettt+text;loader=broker", "roads"), 0u);
  EXPECT_EQ(Run("St. X"), "Street X");
  // Mappings have to be balanced after the failed load as well as after the two that worked.
  EXPECT_EQ(env.files.Count().maps, env.files.Count().unmaps);
}

TEST_F(TttegTest, FetchedRuleSetsAndNoSourceAtAll) {
  // Without "INET": message 11029.
  OpenChain();
  EXPECT_EQ(LoadNamed(kRettt, "http://host/rules"), KX_RETTT_ERR_NOT_SUPPORTED);
  EXPECT_NE(env.log.FindPublic(KX_RETTT_MSG_NO_SOURCE), nullptr);

  // A second environment is needed because the fetcher is registered before the component is
  // added, while the fixture's component was opened without one.
  TestHeap h2;
  FakeInet inet;
  inet.Add("http://host/rules", Rules("enu", {"/\\bSt\\./ --> Street"}));
  {
    PpEnv e(h2);
    ASSERT_EQ(e.Open(), 0u);
    ASSERT_EQ(e.RegisterInet(inet), 0u);
    ASSERT_EQ(e.AddComponent(&tts_kx_ttteg_GetInterface), 0u);
    KX_HSAFE rs{};
    ASSERT_EQ(e.Table(0)->pfResourceLoad(e.Object(0), kRettt, "http://host/rules", nullptr, 0, KX_HSAFE{}, &rs), 0u);
    // One request with the exact name: the address is used as given, with no prefix put before it.
    EXPECT_EQ(inet.fetched, std::vector<std::string>{"http://host/rules"});
    EXPECT_EQ(inet.open, 0);
    EXPECT_NE(e.Table(0)->pfResourceLoad(e.Object(0), kRettt, "http://host/none", nullptr, 0, KX_HSAFE{}, &rs), 0u);
    // The count of open fetches must return to 0 on the failing path just as it does after a
    // successful load.
    EXPECT_EQ(inet.open, 0);
  }
  EXPECT_EQ(h2.LiveBlocks(), 0u) << h2.LeakReport();
}

TEST_F(TttegTest, DuplicateNames) {
  FakeInet inet;
  inet.Add("http://host/rules", Rules("enu", {"/a/ --> b"}));
  ASSERT_EQ(env.RegisterInet(inet), 0u);
  ASSERT_EQ(env.SetParam("__TAMR_alternative_esc_seq__", "#"), 0u);
  OpenChain();
  const std::string rules = Rules("enu", {"/a/ --> b"});
  // Rule sets from data carry no absolute name: the same name loads twice.
  ASSERT_EQ(Load(rules, "mine"), 0u);
  ASSERT_EQ(Load(rules, "mine"), 0u);
  // A fetched rule set, by its name (also its absolute name here).
  ASSERT_EQ(LoadNamed(kRettt, "http://host/rules"), 0u);
  // The name alone collides, even though this rule set comes from data and the loaded one was
  // fetched.
  EXPECT_EQ(Load(rules, "http://host/rules"), KX_RETTT_ERR_ALREADY_LOADED);
  EXPECT_EQ(LoadNamed(kRettt, "http://host/rules"), KX_RETTT_ERR_ALREADY_LOADED);
  // The alternative-escape rule set.
  KX_HSAFE alt{};
  ASSERT_EQ(Load(rules, "__TAMR_alternative_esc_seq__", &alt), 0u);
  // Under this name a second load from data is refused, unlike "mine" above, which loads twice.
  EXPECT_EQ(Load(rules, "__TAMR_alternative_esc_seq__"), KX_RETTT_ERR_ALREADY_LOADED);
  // Once it is unloaded it loads again.
  ASSERT_EQ(T()->pfResourceUnload(O(), alt), 0u);
  EXPECT_EQ(Load(rules, "__TAMR_alternative_esc_seq__"), 0u);
  // The repeated fetch was refused by its name before any request went out, so the count stays at
  // one.
  EXPECT_EQ(inet.fetched.size(), 1u);
}

TEST_F(TttegTest, UnloadByHandle) {
  OpenChain();
  KX_HSAFE a{}, b{};
  ASSERT_EQ(Load(Rules("enu", {"/x/ --> A"}), "a", &a), 0u);
  ASSERT_EQ(Load(Rules("enu", {"/x/ --> B"}), "b", &b), 0u);
  EXPECT_EQ(Run("x"), "B");  // b first; a then finds no x
  ASSERT_EQ(T()->pfResourceUnload(O(), b), 0u);
  // Unloading b leaves a in place, and the next request already runs without b.
  EXPECT_EQ(Run("x"), "A");
  ASSERT_EQ(T()->pfResourceUnload(O(), a), 0u);
  // The check number is still right but the rule set is no longer in the list, which gives a
  // different error from a handle of the wrong kind.
  EXPECT_EQ(T()->pfResourceUnload(O(), a), KX_RETTT_ERR_RESOURCE_NOT_FOUND);
  // Another component's handle is refused as such, so that the engine tries the next.
  EXPECT_EQ(T()->pfResourceUnload(O(), KX_HSAFE{a.pHandleData, 301}), KX_SAFEH_ERR_INVALID_HANDLE);
  EXPECT_EQ(T()->pfResourceUnload(KX_HSAFE{}, a), KX_SAFEH_ERR_INVALID_HANDLE);
}

TEST_F(TttegTest, TraceRecordsForASubscriber) {
  OpenChain();
  KX_HSAFE h{};
  ASSERT_EQ(Load(Rules("enu", {"/12/ --> twelve"}, "type = address\n"), "addr", &h), 0u);
  ASSERT_EQ(Load(Rules("enu", {"/St\\./ --> Street"}), "plain"), 0u);
  // The plain set was loaded last and runs first, turning both "St." into "Street"; the typed set
  // then finds "12" inside the address region and makes it "twelve".
  Run("On " + Tn("address") + "12 St." + Tn("normal") + " St.");
  // Unloaded before the records are gathered, so that the trace of an unload is among them.
  ASSERT_EQ(T()->pfResourceUnload(O(), h), 0u);
  std::set<TAMR_U32> ids;
  // A set drops repeats and order: the test fixes which records appear, not how often.
  for (const auto &t : env.log.Traces()) ids.insert(t.id);
  EXPECT_EQ(ids, (std::set<TAMR_U32>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18}));
  // The component's own records: input and output as binary records.
  std::vector<std::string> binaries;
  for (const auto &t : env.log.Traces())
    if (t.binary) binaries.push_back(std::to_string(t.id) + ":" + t.data);
  // Record 5 carries the text as it came in and record 6 the final result, so the work of both
  // rule sets shows between them.
  EXPECT_EQ(binaries, (std::vector<std::string>{"5:On " + Tn("address") + "12 St." + Tn("normal") + " St.",
                                                "6:On twelve Street" + Tn("normal") + " Street"}));
}

// ---- fault sweeps ----

// Opening, loading from data and from broker data.
TEST(TttegFaults, ObjOpenAndResourceLoad) {
  const std::string rules = Rules("enu", {"/\\bSt\\./ --> Street", "/Dr\\./ --> Doctor"}, "type = address\n");
  // Both sources are swept, since they reach the rule text by different routes.
  for (bool broker : {false, true}) {
    kxtest::FaultSweep(
        [&](TestHeap &heap) {
          PpEnv env(heap);
          env.files.Add("rettt/enu/streets", rules);
          TAMR_ERROR e = env.Open();
          if (e == 0) e = env.AddComponent(&tts_kx_ttteg_GetInterface);
          // Without an added component there is no table or object 0 to call below.
          if (e != 0) return e;
          KX_HSAFE h{};
          e = broker ? env.Table(0)->pfResourceLoad(env.Object(0), "application/x-parlovane-rettt+text;loader=broker",
                                                    "rettt/enu/streets", nullptr, 0, KX_HSAFE{}, &h)
                     : env.Table(0)->pfResourceLoad(env.Object(0), kRettt, "s", rules.data(), rules.size(), KX_HSAFE{},
                                                    &h);
          if (e != 0) {
            // A failed load must not hand out a handle, whichever allocation failed.
            EXPECT_EQ(h.pHandleData, nullptr);
          }
          return e;
        },
        100000, true);
  }
}

// ProcessStart and Process of a request with both phases and a rule result.
TEST(TttegFaults, ProcessStartAndProcess) {
  // The rule set of the first phase, which makes escapes out of "#"; the one below is typed and
  // belongs to the second.
  const std::string alt = "[header]\nlanguage = *\n[data]\n/#/ --> \"\\x1b\" \n";
  const std::string rules = Rules("enu", {"/\\bSt\\./ --> Street"}, "type = address\n");
  long runs = kxtest::FaultSweep(
      [&](TestHeap &heap) {
        PpEnv env(heap);
        TAMR_ERROR e = env.Open();
        if (e == 0) e = env.SetParam("__TAMR_alternative_esc_seq__", "#");
        if (e == 0) e = env.AddComponent(&tts_kx_ttteg_GetInterface);
        KX_HSAFE h{};
        if (e == 0)
          e = env.Table(0)->pfResourceLoad(env.Object(0), kRettt, "__TAMR_alternative_esc_seq__", alt.data(), alt.size(),
                                           KX_HSAFE{}, &h);
        if (e == 0)
          e = env.Table(0)->pfResourceLoad(env.Object(0), kRettt, "a", rules.data(), rules.size(), KX_HSAFE{}, &h);
        if (e == 0) e = env.Start({kText});
        // The text contains no real escape. The first phase turns each "#" into one, which creates
        // the address region that the typed rule set needs: "12 St." becomes "12 Street", and the
        // last "St." lies after tn=normal and stays.
        if (e == 0) e = env.Feed("#\\tn=address\\12 St.#\\tn=normal\\ St.");
        if (e == 0) e = env.EndInput();
        TAMR_U32 r = 0;
        if (e == 0) e = env.Process(0, &r);
        // (The test's own reader may be the one that could not open.)
        if (e == 0 && env.Reader(0).pHandleData != nullptr) {
          EXPECT_EQ(r, KX_RESULTS_FULL);
          EXPECT_EQ(env.TakeBytes(0), "12 Street" + Tn("normal") + " St.");
        } else if (r != 99) {
          // Nothing half-written: the output is empty or the reader never opened.
          EXPECT_EQ(env.TakeBytes(0), "");
        }
        return e;
      },
      100000, true);
  // Keeps the test from passing on a sweep that stopped after a few runs and so tried hardly any
  // failure points.
  EXPECT_GT(runs, 10);
}

}  // namespace
