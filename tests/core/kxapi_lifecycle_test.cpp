// Engine class and instance lifecycle through the public functions: the
// install record checks, handle checks of every public function, open and
// close rules, the output device, the log forwarder, locks, and fault
// sweeps over initialisation, open, close and uninitialisation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/kxapi.h"
#include "kxapi_fixture.h"
#include "platform/log.h"
#include "platform/paramc.h"
#include "test_install.h"

namespace {

using kxapitest::Fakes;
using kxapitest::Recorder;
using kxapitest::StandardHeader;
using kxtest::TestEngine;
using kxtest::TestHeap;
using kxtest::TestInstall;

// Differs from 0x80000006, the code the tests expect for null arguments, so the handle tests can
// tell which of the two checks ran first.
constexpr TAMR_ERROR kInvalidHandle = 0x80000008;

TEST(KxApiInitialize, InstallRecordChecks) {
  TestHeap heap;
  TestInstall install(heap, StandardHeader());
  KX_HSPEECH h{};
  EXPECT_EQ(kx_ttsInitialize(nullptr, &h), 0x80000006u);
  EXPECT_EQ(kx_ttsInitialize(install.Get(), nullptr), 0x80000006u);

  struct Case {
    const char *what;
    void (*spoil)(KX_INSTALL *);
    TAMR_ERROR expected;
  };
  // Each row spoils one field of a good record, so a refusal can come from that field alone.
  const Case cases[] = {
      {"format version 1311", [](KX_INSTALL *i) { i->fmtVersion = 1311; }, 0x80000300},
      {"no heap functions", [](KX_INSTALL *i) { i->pIHeap = nullptr; }, 0x80000300},
      {"no data streams", [](KX_INSTALL *i) { i->pIDataStream = nullptr; }, 0x80000300},
      {"no header text", [](KX_INSTALL *i) { i->pBinBrokerInfo = nullptr; }, 0x80000012},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KX_INSTALL copy = *install.Get();
    c.spoil(&copy);
    const long before = heap.AllocCalls();
    // The handle starts out non-null, so the null check after the call proves that a refused
    // initialisation clears the caller's handle and does not merely leave it untouched.
    h = KX_HSPEECH{&heap, 1};
    EXPECT_EQ(kx_ttsInitialize(&copy, &h), c.expected);
    EXPECT_EQ(h.pHandleData, nullptr);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
    // LiveBlocks would also be 0 after an allocation that was freed again, so the call count is
    // compared too. The header text case, 0x80000012, has to leave no block behind but may use the
    // heap on the way.
    if (c.expected == 0x80000300) {
      EXPECT_EQ(heap.AllocCalls(), before) << "refused before any heap call";
    }
  }
}

TEST(KxApiInitialize, HandlesAndRecordMarks) {
  TestHeap heap;
  TestInstall install(heap, StandardHeader());
  TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  KX_HSPEECH cls = engine.Class();
  EXPECT_EQ(cls.u32Check, 0x68434c53u);
  EXPECT_EQ(inst.u32Check, 0x684f424au);
  // The record behind the handle is opaque here, so its first four bytes are copied out with
  // memcpy. They hold a mark of their own, which differs from the check word in the handle and
  // between the two kinds of record.
  TAMR_U32 word = 0;
  memcpy(&word, cls.pHandleData, 4);
  EXPECT_EQ(word, 0x73434c53u);
  memcpy(&word, inst.pHandleData, 4);
  EXPECT_EQ(word, 0x734f424au);
}

// Every public function refuses a handle that is not of its kind with
// 0x80000008 before it reads anything else.
TEST(KxApiHandles, EveryFunctionChecksItsHandleFirst) {
  TestHeap heap;
  TestInstall install(heap, StandardHeader());
  TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  const KX_HSPEECH cls = engine.Class();
  // Wrong kinds: null, a wrong check word, the other kind's handle.
  const KX_HSPEECH badClasses[] = {KX_HSPEECH{}, KX_HSPEECH{cls.pHandleData, 1}, inst};
  // Pointer and check word must both be right. The second entry pairs the live instance's address
  // with the class check word, the last one a null address with the correct instance word.
  const KX_HINSTANCE badInstances[] = {KX_HINSTANCE{}, KX_HINSTANCE{inst.pHandleData, KX_HSPEECH_CHECK}, cls,
                                       KX_HINSTANCE{nullptr, KX_HINSTANCE_CHECK}};
  KX_PARAM params[1] = {kxapitest::NumberParam(KX_PARAM_VOLUME, 50)};
  std::string text = "abc";
  KX_INTEXT in = kxapitest::Text(text);
  KX_TAINFO ta{};
  TAMR_U32 status = 0;
  KX_OUTDATA out{};
  KX_OUTDEVINFO dev{nullptr, &Recorder::Callback};
  TAMR_U16 count = 0;
  char nts[128];
  KX_CLMINFO clm;
  KX_FILELOG fileLog{nullptr, 0, 0, nullptr};
  KX_HRESOURCE res{};
  KX_LIPSYNC lip;
  RsrcRecord *rec = nullptr;
  KX_LANGUAGE lang[1];
  KX_VOICEINFO voices[1];
  KX_SPEECHDBINFO dbs[1];
  for (const KX_HSPEECH &b : badClasses) {
    EXPECT_EQ(kx_ttsUnInitialize(b), kInvalidHandle);
    KX_HINSTANCE h{};
    EXPECT_EQ(kx_ttsOpen(b, heap.Handle(), nullptr, &h), kInvalidHandle);
    EXPECT_EQ(kx_ttsGetLanguageList(b, lang, &count), kInvalidHandle);
    EXPECT_EQ(kx_ttsGetVoiceList(b, "english", voices, &count), kInvalidHandle);
    EXPECT_EQ(kx_ttsGetSpeechDBList(b, "english", "anna", dbs, &count), kInvalidHandle);
    EXPECT_EQ(kx_ttsGetNtsInfo(b, "english", nts), kInvalidHandle);
    EXPECT_EQ(kx_ttsGetClmInfo(b, "english", &clm), kInvalidHandle);
    EXPECT_EQ(kx_ttsSetFileLog(b, &fileLog), kInvalidHandle);
  }
  for (const KX_HINSTANCE &b : badInstances) {
    // One of the bad handles holds the address of the live instance, so a close that looked at the
    // pointer alone would take inst away while the engine still has it open.
    EXPECT_EQ(kx_ttsClose(b), kInvalidHandle);
    EXPECT_EQ(kx_ttsSetOutDevice(b, &dev), kInvalidHandle);
    EXPECT_EQ(kx_ttsGetRsrc(b, &rec), kInvalidHandle);
    EXPECT_EQ(kx_ttsSetParamList(b, params, 1), kInvalidHandle);
    EXPECT_EQ(kx_ttsGetParamList(b, params, 1), kInvalidHandle);
    EXPECT_EQ(kx_ttsProcessText2Speech(b, &in), kInvalidHandle);
    EXPECT_EQ(kx_ttsProcessPhon2Speech(b, &in), kInvalidHandle);
    EXPECT_EQ(kx_ttsAnalyzeText(b, &in), kInvalidHandle);
    EXPECT_EQ(kx_ttsProcessText2SpeechStartingAt(b, &in, &ta, 0), kInvalidHandle);
    EXPECT_EQ(kx_ttsProcessText2SpeechCooperatively(b, &in, &status, &out), kInvalidHandle);
    EXPECT_EQ(kx_ttsStop(b), kInvalidHandle);
    EXPECT_EQ(kx_ttsPause(b), kInvalidHandle);
    EXPECT_EQ(kx_ttsResume(b), kInvalidHandle);
    EXPECT_EQ(kx_ttsResourceLoad(b, "x", 1, "x", &res), kInvalidHandle);
    EXPECT_EQ(kx_ttsResourceUnload(b, res), kInvalidHandle);
    EXPECT_EQ(kx_ttsSetTsoLog(b, "f", "d"), kInvalidHandle);
    EXPECT_EQ(kx_ttsGetLipSyncInfo(b, 35, &lip), kInvalidHandle);
  }
  // The handle check comes before the argument checks.
  EXPECT_EQ(kx_ttsSetParamList(KX_HINSTANCE{}, nullptr, 0), kInvalidHandle);
  EXPECT_EQ(kx_ttsGetLanguageList(KX_HSPEECH{}, nullptr, nullptr), kInvalidHandle);
}

TEST(KxApiLifecycle, UnInitializeWaitsForTheInstances) {
  TestHeap heap;
  TestInstall install(heap, StandardHeader());
  TestEngine engine(install);
  // Two instances are needed to show that closing one is not enough: after the first close the
  // other is still open and the class must refuse again with 0x80000011.
  KX_HINSTANCE a{}, b{};
  ASSERT_EQ(engine.Open(&a), 0u);
  ASSERT_EQ(engine.Open(&b), 0u);
  EXPECT_EQ(kx_ttsUnInitialize(engine.Class()), 0x80000011u);
  EXPECT_EQ(engine.CloseInstance(a), 0u);
  EXPECT_EQ(kx_ttsUnInitialize(engine.Class()), 0x80000011u);
  EXPECT_EQ(engine.CloseInstance(b), 0u);
  EXPECT_EQ(engine.UnInitialize(), 0u);
  // Checked while install and engine are still in scope, so the class and both instances must have
  // returned their blocks through the calls above and not in a destructor.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(KxApiLifecycle, InstancesKeepTheirOwnParameters) {
  TestHeap heap;
  TestInstall install(heap, StandardHeader());
  TestEngine engine(install);
  KX_HINSTANCE a{}, b{};
  ASSERT_EQ(engine.Open(&a), 0u);
  ASSERT_EQ(engine.Open(&b), 0u);
  RsrcRecord *ra = nullptr, *rb = nullptr;
  ASSERT_EQ(kx_ttsGetRsrc(a, &ra), 0u);
  ASSERT_EQ(kx_ttsGetRsrc(b, &rb), 0u);
  ASSERT_NE(ra, rb);
  EXPECT_NE(ra->pHeap, nullptr);
  EXPECT_NE(ra->pLog, nullptr);
  EXPECT_NE(ra->pObjc, nullptr);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(ra->pParamc, "volume", "33"), 0u);
  const char *v = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamGetStr(rb->pParamc, "volume", &v), 0u);
  EXPECT_STRNE(v, "33");
  // The defaults of the open.
  const char *type = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamGetStr(ra->pParamc, "inputmimetype", &type), 0u);
  EXPECT_STREQ(type, "text/plain;charset=utf-16");
  TAMR_U32 limit = 0;
  ASSERT_EQ(tts_kx_paramc_ParamGetUInt(ra->pParamc, "maxinputlength", &limit), 0u);
  EXPECT_EQ(limit, 250u);
  EXPECT_EQ(kx_ttsGetRsrc(a, nullptr), 0x80000006u);
}

TEST(KxApiLifecycle, OutDeviceChecksKeepThePreviousCallback) {
  TestHeap heap;
  Fakes fakes;
  fakes.tone.samples = 10;
  TestInstall install(heap, StandardHeader());
  install.ExtraComponents(Fakes::Rows());
  TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  Recorder first;
  KX_OUTDEVINFO dev = first.Device();
  ASSERT_EQ(kx_ttsSetOutDevice(inst, &dev), 0u);
  // The record is present but has no callback, which gives 0x80000012; a missing record gives
  // 0x80000006. Neither call may disturb the device set before.
  KX_OUTDEVINFO noCallback{&first, nullptr};
  EXPECT_EQ(kx_ttsSetOutDevice(inst, &noCallback), 0x80000012u);
  EXPECT_EQ(kx_ttsSetOutDevice(inst, nullptr), 0x80000006u);
  auto voice = kxapitest::Voice("english", "anna", 22);
  ASSERT_EQ(kx_ttsSetParamList(inst, voice.data(), 3), 0u);
  std::string text = kxapitest::Utf16("Hi");
  KX_INTEXT in = kxapitest::Text(text);
  EXPECT_EQ(kx_ttsProcessText2Speech(inst, &in), 0u);
  EXPECT_FALSE(first.events.empty());
}

TEST(KxApiLifecycle, CloseInsideTheCallbackIsRefusedAndTheSynthesisGoesOn) {
  TestHeap heap;
  Fakes fakes;
  fakes.tone.samples = 300;
  TestInstall install(heap, StandardHeader());
  install.ExtraComponents(Fakes::Rows());
  TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  Recorder rec(200);
  std::vector<TAMR_ERROR> closes;
  rec.hook = [&](KX_HINSTANCE h, KX_CALLBACKMSG *msg) -> TAMR_ERROR {
    EXPECT_EQ(h.pHandleData, inst.pHandleData);
    // The close is tried at each finished buffer, in the middle of the synthesis that is using the
    // instance; the codes are kept and compared once the synthesis has returned.
    if (msg->eMessage == KX_MSG_OUTBUFDONE) closes.push_back(kx_ttsClose(h));
    return 0;
  };
  KX_OUTDEVINFO dev = rec.Device();
  ASSERT_EQ(kx_ttsSetOutDevice(inst, &dev), 0u);
  auto voice = kxapitest::Voice("english", "anna", 22);
  ASSERT_EQ(kx_ttsSetParamList(inst, voice.data(), 3), 0u);
  std::string text = kxapitest::Utf16("Hi");
  KX_INTEXT in = kxapitest::Text(text);
  EXPECT_EQ(kx_ttsProcessText2Speech(inst, &in), 0u);
  // 300 samples of two bytes each make 600 bytes, so none of the audio was lost to the refused
  // closes.
  EXPECT_EQ(rec.audio.size(), 600u);
  // An empty list would let the loop below pass without one comparison.
  ASSERT_FALSE(closes.empty());
  for (TAMR_ERROR e : closes) EXPECT_EQ(e, 0x80000011u);
}

// The forwarder hands public messages to pfError and texts to pfDiagnostic,
// cut to 2047 bytes; without log functions nothing reaches the application.
TEST(KxApiLog, ForwarderPassesMessagesAndCutsLongTexts) {
  TestHeap heap;
  TestInstall install(heap, StandardHeader());
  TestEngine engine(install);
  kxtest::TestLog instanceLog;
  KX_HINSTANCE inst{};
  // The instance gets a log handle of its own, apart from the one in the install record, so the
  // test can tell which of the two a message reached.
  ASSERT_EQ(engine.Open(&inst, instanceLog.Handle()), 0u);
  EXPECT_EQ(kx_ttsStop(inst), 0x80000011u);  // refused while idle: public message 18032
  const kxtest::TestLog::Public *p = instanceLog.FindPublic(KX_API_MSG_STATE);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value("function"), "kx_ttsStop");
  EXPECT_EQ(install.Log().FindPublic(KX_API_MSG_STATE), nullptr)
      << "instance messages go to the instance's log handle";

  RsrcRecord *rec = nullptr;
  ASSERT_EQ(kx_ttsGetRsrc(inst, &rec), 0u);
  const std::string longText(3000, 'x');
  tts_kx_log_OutText(rec->pLog, &SelkoApiModule, 1, 0, "%s", longText.c_str());
  ASSERT_FALSE(instanceLog.Texts().empty());
  // Of the 3000 bytes sent, 2047 arrive and 953 are dropped. A text that is too long is shortened
  // and not refused.
  EXPECT_EQ(instanceLog.Texts().back().text, std::string(2047, 'x'));
  EXPECT_EQ(instanceLog.Texts().back().level, 1u);
  // The forwarder never raises the level: level-4 traces are not forwarded.
  EXPECT_FALSE(instanceLog.HasText("SetOutDevice : Begin"));
}

TEST(KxApiLog, WithoutLogFunctionsNothingIsForwarded) {
  TestHeap heap;
  TestInstall install(heap, StandardHeader());
  install.WithoutLog();
  TestEngine engine(install);
  KX_HINSTANCE inst{};
  ASSERT_EQ(engine.Open(&inst), 0u);
  EXPECT_EQ(kx_ttsStop(inst), 0x80000011u);
  RsrcRecord *rec = nullptr;
  ASSERT_EQ(kx_ttsGetRsrc(inst, &rec), 0u);
  // The log object itself still exists and only its table of application functions is null, so
  // tts_kx_log_OutText can still be called on it, as the next line does.
  EXPECT_EQ(rec->pLog->app.table, nullptr);
  tts_kx_log_OutText(rec->pLog, &SelkoApiModule, 1, 0, "%s", "text");
  EXPECT_TRUE(install.Log().Publics().empty());
  EXPECT_TRUE(install.Log().Texts().empty());
}

TEST(KxApiLocks, StateLockBalancedAndOptional) {
  for (bool withLocks : {true, false}) {
    SCOPED_TRACE(withLocks ? "with critical sections" : "without critical sections");
    TestHeap heap;
    Fakes fakes;
    fakes.tone.samples = 50;
    TestInstall install(heap, StandardHeader());
    install.ExtraComponents(Fakes::Rows());
    if (!withLocks) install.WithoutLocks();
    {
      // The engine lives in this inner block so that it is destroyed, and its locks closed, before
      // opens and closes are compared below.
      TestEngine engine(install);
      KX_HINSTANCE inst{};
      ASSERT_EQ(engine.Open(&inst), 0u);
      Recorder rec;
      KX_OUTDEVINFO dev = rec.Device();
      ASSERT_EQ(kx_ttsSetOutDevice(inst, &dev), 0u);
      auto voice = kxapitest::Voice("english", "anna", 22);
      ASSERT_EQ(kx_ttsSetParamList(inst, voice.data(), 3), 0u);
      std::string text = kxapitest::Utf16("Hi");
      KX_INTEXT in = kxapitest::Text(text);
      EXPECT_EQ(kx_ttsProcessText2Speech(inst, &in), 0u);
      EXPECT_EQ(rec.audio.size(), 100u);
      // Read while the instance is still open: a depth of 0 means that every enter made so far,
      // during open, parameter set and synthesis, had its leave.
      EXPECT_EQ(install.Locks().Depth(), 0);
    }
    if (withLocks) {
      EXPECT_GT(install.Locks().Enters(), 0);
      EXPECT_EQ(install.Locks().Opens(), install.Locks().Closes());
    } else {
      EXPECT_EQ(install.Locks().Opens(), 0);
    }
  }
}

TEST(KxApiLocks, FailedLockOpenFailsTheOpenWithoutLeaks) {
  TestHeap heap;
  TestInstall install(heap, StandardHeader());
  TestEngine engine(install);
  // Initialising apart from the open lets the lock failure be armed in between, so that it strikes
  // inside kx_ttsOpen.
  ASSERT_EQ(engine.Initialize(), 0u);
  install.Locks().FailOpenAt(1);
  KX_HINSTANCE inst{};
  // Called directly with the install's log handle, since the failure message is looked up there
  // afterwards. Any error code will do; what counts is the null handle and the message.
  EXPECT_NE(kx_ttsOpen(engine.Class(), heap.Handle(), install.Log().Handle(), &inst), 0u);
  EXPECT_EQ(inst.pHandleData, nullptr);
  EXPECT_NE(install.Log().FindPublic(KX_API_MSG_OPEN_FAILED), nullptr);
  // The class stays usable.
  EXPECT_EQ(engine.Open(&inst), 0u);
}

// ---- fault sweeps ----

TEST(KxApiFaults, InitializeAndUnInitialize) {
  Fakes fakes;
  const std::string header = StandardHeader();
  kxtest::FaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        TestInstall install(heap, header);
        KX_HSPEECH cls{};
        TAMR_ERROR e = kx_ttsInitialize(install.Get(), &cls);
        if (e != 0) {
          // A failed initialisation has to leave a null handle, because the run returns here
          // without uninitialising anything.
          EXPECT_EQ(cls.pHandleData, nullptr);
          return e;
        }
        EXPECT_EQ(kxtest::AttachComponents(cls, Fakes::Rows()), 0u);
        return kx_ttsUnInitialize(cls);
      },
      100000, true);
}

TEST(KxApiFaults, OpenAndClose) {
  Fakes fakes;
  const std::string header = StandardHeader();
  // These three are shared by the setup, the swept call and the teardown, which capture them by
  // reference. The handles also tell the teardown how far the run got.
  std::unique_ptr<TestInstall> install;
  KX_HSPEECH cls{};
  KX_HINSTANCE inst{};
  auto setup = [&](TestHeap &heap) -> TAMR_ERROR {
    install = std::make_unique<TestInstall>(heap, header);
    // Both handles are cleared first, or the teardown could close something left from an earlier
    // run.
    cls = KX_HSPEECH{};
    inst = KX_HINSTANCE{};
    TAMR_ERROR e = kx_ttsInitialize(install->Get(), &cls);
    return e != 0 ? e : kxtest::AttachComponents(cls, Fakes::Rows());
  };
  auto teardown = [&](TestHeap &) -> TAMR_ERROR {
    // The instance goes first because the class refuses to uninitialise while one is open. Install
    // comes last, as the class was set up from its record.
    TAMR_ERROR e = inst.pHandleData != nullptr ? kx_ttsClose(inst) : 0;
    TAMR_ERROR u = cls.pHandleData != nullptr ? kx_ttsUnInitialize(cls) : 0;
    install.reset();
    // The first failure wins: if the close succeeds and the uninitialise returns 0x80000011, the
    // run reports 0x80000011; if both fail, it reports the code of the close.
    return e != 0 ? e : u;
  };
  kxtest::CallFaultSweep(
      setup,
      [&](TestHeap &heap) -> TAMR_ERROR {
        TAMR_ERROR e = kx_ttsOpen(cls, heap.Handle(), install->Log().Handle(), &inst);
        if (e != 0) {
          EXPECT_EQ(inst.pHandleData, nullptr);
        }
        return e;
      },
      teardown);
  // Close frees; it allocates only for its log messages.
  kxtest::CallFaultSweep(
      [&](TestHeap &heap) -> TAMR_ERROR {
        TAMR_ERROR e = setup(heap);
        // The open is part of the setup here, which leaves kx_ttsClose as the only call under the
        // sweep.
        return e != 0 ? e : kx_ttsOpen(cls, heap.Handle(), install->Log().Handle(), &inst);
      },
      [&](TestHeap &) -> TAMR_ERROR {
        TAMR_ERROR e = kx_ttsClose(inst);
        // Cleared even when the close returned an error, so that the teardown does not close the
        // same instance a second time but goes straight to kx_ttsUnInitialize, which would fail if
        // the instance were still counted as open.
        inst = KX_HINSTANCE{};
        return e;
      },
      teardown);
}

}  // namespace
