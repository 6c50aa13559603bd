// The service's start-up and loop turns over a scripted engine and real
// queues: parameters from configuration and requests, saving into WAV
// files, answers for every request that is not a stop, and stop requests
// while speaking or idle.
#include "serviceloop.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "alsa_null.h"
#include "queue_env.h"
#include "simpleio.h"
#include "startup.h"

namespace {

// A scripted engine: records the calls, synthesises `samples` samples per
// text (sample i is i * 7) in as many buffers as the callback lends.
struct FakeEngine {
  // The order of the calls is part of what the tests check, so each fake function logs itself
  // before it decides whether to fail. A refused call therefore appears in the log too.
  std::vector<std::string> calls;
  std::vector<std::vector<KX_PARAM>> paramLists;
  std::vector<std::string> texts;
  // Zero means success. Any other value is handed back by the matching call in place of its normal
  // work, which is how a test makes one particular step fail.
  TAMR_ERROR initResult = 0, openResult = 0, paramResult = 0, initModeResult = 0, synthResult = 0,
             devResult = 0;
  size_t samples = 1000;
  // A copy of what the service registered last. FakeProcess sends its messages through the
  // callback and user data in it, so an output device has to be set before synthesis.
  KX_OUTDEVINFO device{};
  // stopped is set by FakeStop and looked at only between two buffers; inSynthesis is what makes
  // FakeStop accept or refuse the call.
  bool inSynthesis = false, stopped = false;
  int buffersDone = 0;
  // Runs after every buffer handed back (the tests send requests from it).
  std::function<void(int buffer)> afterBuffer;
};
// The engine's interface is a table of plain functions with no room for a test object, so they all
// reach the script through this pointer. It must point to a living FakeEngine whenever the service
// may call the engine, clean-up included.
FakeEngine *g_engine = nullptr;

// Puts the current engine into the handle as its data pointer. The other fakes can then tell a
// handle that came from a successful call from one that was never filled in.
KX_HSAFE Handle(TAMR_U32 check) { return KX_HSAFE{g_engine, check}; }

// Logs the broker text it is given, so a test can see that the contents of the header files
// arrived: one.hdr holds HDR, which gives "initialize HDR". On failure the handle is left
// untouched.
TAMR_ERROR FakeInitialize(const KX_INSTALL *install, KX_HSPEECH *speech) {
  g_engine->calls.push_back(std::string("initialize ") +
                            (install->pBinBrokerInfo ? install->pBinBrokerInfo : "(null)"));
  if (g_engine->initResult != 0) return g_engine->initResult;
  *speech = Handle(KX_HSPEECH_CHECK);
  return 0;
}
TAMR_ERROR FakeUninitialize(KX_HSPEECH speech) {
  g_engine->calls.push_back("uninitialize");
  return speech.pHandleData != nullptr ? 0 : 0x80000008;
}
TAMR_ERROR FakeOpen(KX_HSPEECH speech, void *, void *, KX_HINSTANCE *instance) {
  g_engine->calls.push_back("open");
  if (g_engine->openResult != 0) return g_engine->openResult;
  if (speech.pHandleData == nullptr) return 0x80000008;
  *instance = Handle(KX_HINSTANCE_CHECK);
  return 0;
}
TAMR_ERROR FakeClose(KX_HINSTANCE instance) {
  g_engine->calls.push_back("close");
  return instance.pHandleData != nullptr ? 0 : 0x80000008;
}
// The parameters are copied because the caller's array need not outlive the call. A list of
// exactly one is taken as the module loading step and has its own result, so a test can fail that
// step while the full list of 20 succeeds.
TAMR_ERROR FakeSetParamList(KX_HINSTANCE, const KX_PARAM *params, TAMR_U16 count) {
  g_engine->calls.push_back("params " + std::to_string(count));
  g_engine->paramLists.emplace_back(params, params + count);
  return count == 1 ? g_engine->initModeResult : g_engine->paramResult;
}
TAMR_ERROR FakeSetOutDevice(KX_HINSTANCE, const KX_OUTDEVINFO *device) {
  g_engine->calls.push_back("device");
  g_engine->device = *device;
  return g_engine->devResult;
}
// Outside a synthesis the stop is refused with an error. The idle stop test relies on this to show
// that the service carries on regardless.
TAMR_ERROR FakeStop(KX_HINSTANCE) {
  g_engine->calls.push_back("stop");
  if (!g_engine->inSynthesis) return 0x80000011;
  g_engine->stopped = true;
  return 0;
}
// Runs the whole synthesis inside the call, as a series of callbacks: begin, then for each buffer
// a request that the service answers by lending memory and a notice that it is filled, then end. A
// stop, which arrives through FakeStop during a callback or from afterBuffer, takes effect when
// the loop condition is next tested, so the buffer in hand is still completed and counted.
TAMR_ERROR FakeProcess(KX_HINSTANCE instance, const KX_INTEXT *input) {
  FakeEngine &e = *g_engine;
  e.calls.push_back("synthesise");
  e.texts.emplace_back(static_cast<const char *>(input->szInText), input->cntTextLength);
  if (e.synthResult != 0) return e.synthResult;
  e.inSynthesis = true;
  e.stopped = false;
  e.buffersDone = 0;
  // Calls the service back in the way it registered, with its own user data. The message lives on
  // the stack, so it is valid only during the callback.
  auto send = [&](KX_MSG message, void *param, TAMR_S32 value = 0) {
    KX_CALLBACKMSG msg{message, value, param};
    e.device.pfOutNotify(instance, e.device.pUserData, &msg);
  };
  send(KX_MSG_BEGINPROCESS, nullptr);
  size_t next = 0;
  while (next < e.samples && !e.stopped) {
    KX_OUTDATA out{};
    send(KX_MSG_OUTBUFREQ, &out);
    // The lent length is in bytes and a sample has two. With 31290 bytes lent and 20000 samples
    // wanted, the first buffer takes 15645 samples and leaves 4355 for the next ones.
    size_t room = out.cntPcmBufLen / 2, n = std::min(room, e.samples - next);
    auto *pcm = static_cast<int16_t *>(out.pOutPcmBuf);
    for (size_t i = 0; i < n; ++i) pcm[i] = static_cast<int16_t>((next + i) * 7);
    next += n;
    // The same field now goes back with the number of bytes really filled, which is less than was
    // lent for a last, partly used buffer.
    out.cntPcmBufLen = n * 2;
    out.cntMrkListLen = 0;
    // Only the buffer that brings the total to e.samples carries the final mark. After a stop no
    // buffer does, so the service must not depend on seeing one.
    send(KX_MSG_OUTBUFDONE, &out, next == e.samples ? KX_OUTBUFDONE_FINAL : 1);
    // Counted before the hook runs, so the hook gets 1 for the first buffer and can act right
    // after a chosen one.
    ++e.buffersDone;
    if (e.afterBuffer) e.afterBuffer(e.buffersDone);
  }
  send(KX_MSG_ENDPROCESS, nullptr);
  e.inSynthesis = false;
  // A stopped synthesis returns a non-zero result. The service has to tell this from a failure,
  // since a client whose speech was stopped by request still gets Done.
  return e.stopped ? 0x80000807 : 0;
}

// The entries are matched by position, so their order must follow the members of EngineApi.
const EngineApi kFakeApi = {FakeInitialize,   FakeUninitialize, FakeOpen,    FakeClose,
                            FakeSetParamList, FakeSetOutDevice, FakeProcess, FakeStop};

class Service : public QueueEnv {
 protected:
  void SetUp() override {
    // The base class comes first because it sets the key folder that the queues made later depend
    // on, and removes any leftovers.
    QueueEnv::SetUp();
    g_engine = &engine_;
    // The service appends to this path as it is, so the closing slash is needed. The folders and
    // the one small header file below give the start-up something to read.
    engine_path_ = dir_.Path() + "/engine/";
    mkdir(engine_path_.c_str(), 0700);
    mkdir((engine_path_ + "voice").c_str(), 0700);
    mkdir((engine_path_ + "voice/hdr_files").c_str(), 0700);
    std::ofstream(engine_path_ + "voice/hdr_files/one.hdr") << "HDR";
    state_.configFile = dir_.Path() + "/TTSTamrek.jwcfg";
    WriteConfig("[KX_PARAMID]\nLANGUAGE=\"FIL\"\nVOICE=\"FileVoice\"\n");
    state_.enginePath = engine_path_;
    state_.api = &kFakeApi;
    // Without the pause an idle turn costs no time, and the tests call the turns one by one.
    state_.idlePause = std::chrono::microseconds(0);
    Quiet([&] { ReadConfig(state_.configText, state_.config, state_.configFile); });
  }
  void TearDown() override {
    // The clean-up still closes the instance and the engine, so g_engine may be cleared only after
    // it.
    Quiet([&] { cleanUp(state_); });
    g_engine = nullptr;
    QueueEnv::TearDown();
  }
  // The temporary stream is closed at the end of the statement, so the text is on file when the
  // function returns. The service sees it only after a ReadConfig.
  void WriteConfig(const std::string &text) { std::ofstream(state_.configFile) << text; }

  // Runs `body` with its printing captured into printed_.
  void Quiet(const std::function<void()> &body) {
    // Google Test allows one capture of stdout at a time, so a body must not call Quiet or Turn
    // itself. Each call replaces printed_, so a test has to look at the output before the next
    // one.
    testing::internal::CaptureStdout();
    body();
    printed_ = testing::internal::GetCapturedStdout();
  }
  void Start() {
    Quiet([&] {
      // An ASSERT inside the lambda leaves only the lambda: a failed step skips startEngine but
      // not the rest of Start.
      ASSERT_TRUE(memset_stInstall(state_));
      ASSERT_TRUE(startEngine(state_));
    });
    // The start-up's own calls are dropped, so the tests count from zero: the first list seen
    // after this belongs to the first request.
    engine_.calls.clear();
    engine_.paramLists.clear();
  }
  // A client's request, put on the service queue.
  void Request(const std::string &text, int process, const std::string &outFile = "",
               const std::string &lang = "", const std::string &voice = "") {
    // The queue id is read from state_ at each call, because the service renews its queue after a
    // stop. The test hooks also call this in the middle of a speech, where IPC_NOWAIT turns a full
    // queue into a failed assertion instead of a hang.
    mymsgbuf record;
    ASSERT_TRUE(fillRecord(record, 1, text, process, outFile, lang, voice));
    ASSERT_EQ(msgsnd(state_.queues.msgqueue_id_service, &record, kMsgPayloadSize, IPC_NOWAIT), 0);
  }
  TurnResult Turn() {
    TurnResult result = TurnResult::kContinue;
    Quiet([&] { result = polling(state_); });
    return result;
  }
  // The reply waiting on the client queue, or "(none)".
  std::string Reply(mymsgbuf *record = nullptr) {
    mymsgbuf got;
    // Takes the reply off the queue without waiting. A second call that gives "(none)" therefore
    // shows that the request was answered only once.
    if (receiveRecord(state_.queues.msgqueue_id_client, got, 1, IPC_NOWAIT) < 0) return "(none)";
    if (record != nullptr) *record = got;
    return got.mtext;
  }
  // In the full list index 0 holds the language and index 1 the voice.
  std::string LastParam(int index) const {
    return engine_.paramLists.empty() ? "(none)" : engine_.paramLists.back().at(index).uValue.szStringValue;
  }

  kxtest::TempDir dir_;
  std::string engine_path_;
  FakeEngine engine_;
  ServiceState state_;
  std::string printed_;
};

TEST_F(Service, StartUpInstallsOpensAndLoadsModules) {
  WriteConfig("[KX_PARAMID]\nINITMODE=3\nSPEECHRATE=300\n");
  Quiet([&] { ReadConfig(state_.configText, state_.config, state_.configFile); });
  Quiet([&] {
    ASSERT_TRUE(memset_stInstall(state_));
    ASSERT_TRUE(startEngine(state_));
  });
  // The full list must go before the single one. Entry 19 of the full list carries the configured
  // mode 3, entry 8 the speech rate 300.
  EXPECT_EQ(engine_.calls, (std::vector<std::string>{"initialize HDR", "open", "params 20", "params 1"}));
  ASSERT_EQ(engine_.paramLists.size(), 2u);
  EXPECT_EQ(engine_.paramLists[0][19].eID, KX_PARAM_INITMODE);
  EXPECT_EQ(engine_.paramLists[0][19].uValue.usValue, 3);
  EXPECT_EQ(engine_.paramLists[0][8].uValue.usValue, 300);
  // Module loading always asks for mode 12, whatever is configured.
  EXPECT_EQ(engine_.paramLists[1][0].eID, KX_PARAM_INITMODE);
  EXPECT_EQ(engine_.paramLists[1][0].uValue.usValue, 12);
  EXPECT_EQ(printed_.find("Init speech\nCreate TTS instance\nSet TTS parameters\nLoad modules\n"), 0u)
      << printed_;
  EXPECT_GE(Existing(serviceID), 0);
  EXPECT_EQ(state_.mainRc, 0);
  // This size in bytes sets the length of the first buffer, and SpeaksToTheEnd counts its buffers
  // from it.
  EXPECT_EQ(state_.buffers.PcmCapacity(), 31290u);

  // TearDown cleans up the same state once more, so cleanUp has to bear a second call on a state
  // that is already released.
  Quiet([&] { cleanUp(state_); });
  EXPECT_EQ(Existing(serviceID), -1);  // the service queue goes with the service
  EXPECT_EQ(
      printed_,
      "Msgqueue removed.\nMessage queue deleted.\nClosing TTS instance.\nUninitializing.\nRelease memory.\n");
}

TEST_F(Service, StartUpFailuresNameTheCall) {
  struct Case {
    // A pointer to a member, so each row names the result to spoil and one loop serves all four
    // calls.
    TAMR_ERROR FakeEngine::*result;
    const char *line;
  };
  const Case cases[] = {
      {&FakeEngine::initResult, "Error (kx_ttsInitialize) : Not enough memory.\n"},
      {&FakeEngine::openResult, "Error (kx_ttsOpen) : Not enough memory.\n"},
      {&FakeEngine::paramResult, "Error (kx_ttsSetParamList) : Not enough memory.\n"},
      {&FakeEngine::initModeResult, "Error (kx_ttsSetParamList: KX_PARAM_INITMODE) : Not enough memory.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // A new engine and a new state for each case, so the failure of one step cannot hide that of
    // the next. The clean-up at the end of the turn has to run while this engine still exists.
    FakeEngine engine;
    engine.*c.result = 0x8000000a;
    g_engine = &engine;
    ServiceState state;
    state.enginePath = engine_path_;
    state.api = &kFakeApi;
    Quiet([&] {
      ASSERT_TRUE(memset_stInstall(state));
      EXPECT_FALSE(startEngine(state));
    });
    EXPECT_NE(printed_.find(c.line), std::string::npos) << printed_;
    EXPECT_EQ(state.mainRc, 1);
    EXPECT_EQ(Existing(serviceID), -1);  // no queue before the engine is ready
    Quiet([&] { cleanUp(state); });
  }
  // The engines of the loop are gone by now, and TearDown will call the engine again through this
  // pointer.
  g_engine = &engine_;
}

TEST_F(Service, SaveWritesTheSynthesisedSamples) {
  Start();
  const std::string wav = dir_.Path() + "/out.wav";
  Request("Hello there", kProcessSave, wav, "ENU", "Vox");
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  mymsgbuf reply;
  EXPECT_EQ(Reply(&reply), "Done");
  EXPECT_EQ(reply.mprocess, 0);
  EXPECT_STREQ(reply.moutFile, wav.c_str());
  EXPECT_STREQ(reply.mlang, "ENU");
  EXPECT_STREQ(reply.mvoice, "Vox");
  EXPECT_EQ(engine_.texts, (std::vector<std::string>{"Hello there"}));
  EXPECT_NE(printed_.find("Savespeech finished successfully.\n"), std::string::npos);

  std::ifstream in(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 1000 samples of 2 bytes make 2000 bytes of data, and the header adds 44. The size at offset 4
  // leaves out the first 8 bytes, 2044 - 8 = 2036, and the one at offset 40 counts the data alone.
  ASSERT_EQ(bytes.size(), 2044u);
  uint32_t riffSize, dataSize;
  std::memcpy(&riffSize, bytes.data() + 4, 4);
  std::memcpy(&dataSize, bytes.data() + 40, 4);
  EXPECT_EQ(riffSize, 2036u);
  EXPECT_EQ(dataSize, 2000u);
  for (size_t i = 0; i < 1000; ++i) {
    // Copied out byte by byte because the string gives no promise of alignment for an int16_t.
    // Sample i was made as i * 7, so a lost, repeated or swapped piece shows at its first index.
    int16_t sample;
    std::memcpy(&sample, bytes.data() + 44 + 2 * i, 2);
    ASSERT_EQ(sample, static_cast<int16_t>(i * 7)) << i;
  }
}

TEST_F(Service, FailedRequestsAreAnsweredWithTheirError) {
  Start();
  const std::string fifo = dir_.Path() + "/pipe.wav";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string text, outFile;
    TAMR_ERROR synth;
    std::string reply;
  };
  // The rows fail at different points: opening the file, the synthesis itself and writing.
  // /dev/full accepts the open but fails writes for lack of space, so the error shows only once
  // data is really written out.
  const Case cases[] = {
      {"hi", dir_.Path() + "/missing/out.wav", 0,
       "Error opening output file " + dir_.Path() + "/missing/out.wav: No such file or directory"},
      {"hi", "", 0, "Error opening output file : No such file or directory"},
      {"hi", dir_.Path() + "/o.wav", 0x80000007, "Error (kx_ttsProcessText2Speech) : Argument is not valid."},
      // Written without complaint, but the header cannot be patched.
      {"hi", fifo, 0, "Error writing data to file " + fifo + "."},
      {"hi", "/dev/full", 0, "Error writing data to file /dev/full."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    engine_.synthResult = c.synth;
    Request(c.text, kProcessSave, c.outFile);
    EXPECT_EQ(Turn(), TurnResult::kContinue);
    EXPECT_EQ(Reply(), c.reply) << printed_;
  }
  // Set back to success, so the refusals below cannot be blamed on the engine.
  engine_.synthResult = 0;
  // A request the loop cannot serve at all is answered too.
  engine_.calls.clear();
  Request("", kProcessSpeak);
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Error: No text to output.");
  Request("hi", 9);
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Error: Processing not specified.");
  // Both requests were turned down before the engine was asked to speak. The log was emptied just
  // before them, so a single entry would be theirs.
  EXPECT_EQ(std::count(engine_.calls.begin(), engine_.calls.end(), "synthesise"), 0);
  // This text just fits the record, but its rewritten form is two characters longer. The service
  // answers with an error instead of speaking the text unrewritten.
  Request(std::string(kMsgTextMax - 5, 'a') + ".wav)", kProcessSpeak);
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Error: The text is too long once its escape sequences are rewritten.");
}

TEST_F(Service, RequestsChooseLanguageAndVoice) {
  Start();
  struct Step {
    std::string lang, voice;
    std::string wantLang, wantVoice;
  };
  // The configuration file says FIL and FileVoice.
  const Step steps[] = {
      {"ENU", "", "ENU", "FileVoice"},                                // a language alone keeps the voice
      {"", "Vx", "ENU", "Vx"},         {"", "", "FIL", "FileVoice"},  // neither: the file is read again
      {"ENU", "Vy", "ENU", "Vy"},      {"ENU", "Vy", "ENU", "Vy"},  // unchanged, the list is set all the same
  };
  size_t lists = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(s.lang + "/" + s.voice);
    Request("hi", kProcessSave, dir_.Path() + "/o.wav", s.lang, s.voice);
    EXPECT_EQ(Turn(), TurnResult::kContinue);
    EXPECT_EQ(Reply(), "Done");
    // Start emptied the lists, so after step n there must be exactly n: one full list for each
    // request, even when nothing changed.
    ASSERT_EQ(engine_.paramLists.size(), ++lists);
    EXPECT_EQ(engine_.paramLists.back().size(), 20u);
    EXPECT_EQ(LastParam(0), s.wantLang);
    EXPECT_EQ(LastParam(1), s.wantVoice);
  }
  // A refused list (an unknown language or voice) fails that request
  // only: no synthesis, and the next request starts from the voice before.
  engine_.paramResult = 0x80000012;
  engine_.texts.clear();
  Request("hi", kProcessSave, dir_.Path() + "/o.wav", "XXX", "Bad");
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Error (kx_ttsSetParamList) : The parameter value was invalid.");
  EXPECT_TRUE(engine_.texts.empty());
  engine_.paramResult = 0;
  Request("hi", kProcessSave, dir_.Path() + "/o.wav", "", "Vz");
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Done");
  // The language is ENU from the last step and not XXX. A refused choice must not be remembered,
  // or each later request naming only a voice would fail as well.
  EXPECT_EQ(LastParam(0), "ENU");
  EXPECT_EQ(LastParam(1), "Vz");
}

TEST_F(Service, InitModeThreeKeepsTheParameters) {
  WriteConfig("[KX_PARAMID]\nINITMODE=3\n");
  Quiet([&] { ReadConfig(state_.configText, state_.config, state_.configFile); });
  Start();
  Request("hi", kProcessSave, dir_.Path() + "/o.wav", "ENU", "Vox");
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Done");
  // The request named a language and a voice, yet no list was set. It is still served and answered
  // Done; only the warning tells that the choice was ignored.
  EXPECT_TRUE(engine_.paramLists.empty());
  EXPECT_NE(printed_.find("Warning: Cannot change parameters in KX_INITMODE_LOAD_OPEN_ALL_EACH_TIME mode"),
            std::string::npos);
}

TEST_F(Service, StopWhileIdleRenewsTheQueueWithoutReply) {
  Start();
  const int before = state_.queues.msgqueue_id_service;
  Request("stop", kProcessStop);
  // Both records are waiting before the turn begins. The stop is read first, and renewing the
  // queue throws the second away with the old one.
  Request("dropped with the old queue", kProcessSpeak);
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "(none)");
  EXPECT_NE(std::find(engine_.calls.begin(), engine_.calls.end(), "stop"), engine_.calls.end());
  // The new id shows that the queue was really removed and made again, not just emptied. The next
  // line checks that clients, who find the queue by its key, reach the new one.
  EXPECT_NE(state_.queues.msgqueue_id_service, before);
  EXPECT_EQ(Existing(serviceID), state_.queues.msgqueue_id_service);
  EXPECT_EQ(Waiting(state_.queues.msgqueue_id_service), 0u);
  EXPECT_NE(printed_.find("Stop speakout\n"), std::string::npos);
  EXPECT_NE(printed_.find("Message queue deleted\n"), std::string::npos);
}

class ServiceSpeaking : public Service {
 protected:
  void SetUp() override {
    Service::SetUp();
    snd_pcm_t *probe = nullptr;
    int err = snd_pcm_open(&probe, "default", SND_PCM_STREAM_PLAYBACK, 0);
    // Skipping leaves only this function, so a derived fixture has to check for it before going
    // on.
    if (err < 0) GTEST_SKIP() << "ALSA's null device cannot be opened here (" << snd_strerror(err) << ")";
    snd_pcm_close(probe);
  }
  // A member, so it is built before SetUp runs and the probe there already sees this ALSA
  // configuration.
  AlsaConfig alsa_{kNullDefault};
};

TEST_F(ServiceSpeaking, SpeaksToTheEnd) {
  Start();
  engine_.samples = 20000;  // one large and several small buffers
  testing::internal::CaptureStderr();
  Request("Say it all", kProcessSpeak);
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Reply(), "Done");
  // The first buffer holds 31290 / 2 = 15645 samples and the later ones 2048. That leaves 4355,
  // which rounds up to 3 more buffers, 4 in all.
  EXPECT_EQ(engine_.buffersDone, 1 + (20000 - 31290 / 2 + 2047) / 2048);
  EXPECT_NE(printed_.find("Speakout finished successfully.\n"), std::string::npos);
  EXPECT_EQ(printed_.find("Output stopped."), std::string::npos);
  EXPECT_FALSE(state_.card.IsOpen());
}

TEST_F(ServiceSpeaking, StopRequestEndsTheSpeechEarly) {
  Start();
  engine_.samples = 100000;
  const int before = state_.queues.msgqueue_id_service;
  // While the second buffer plays, one client asks for more (dropped) and
  // another for a stop.
  engine_.afterBuffer = [&](int buffer) {
    // The two requests arrive together after buffer 2. The check at buffer 3 takes the first and
    // drops it, the check at buffer 4 finds the stop, and that buffer is still counted.
    if (buffer != 2) return;
    Request("not now", kProcessSpeak);
    Request("stop", kProcessStop);
  };
  testing::internal::CaptureStderr();
  Request("A long speech", kProcessSpeak);
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  testing::internal::GetCapturedStderr();
  // The stop is found before the fourth buffer plays: one check per buffer.
  EXPECT_EQ(engine_.buffersDone, 4);
  EXPECT_EQ(Reply(), "Done");
  EXPECT_EQ(Reply(), "(none)");  // neither the dropped request nor the stop is answered
  EXPECT_NE(printed_.find("Output stopped.\nSpeakout finished successfully.\n"), std::string::npos)
      << printed_;
  // A stop during a speech renews the service queue just as an idle one does, so the id changes
  // and nothing is left waiting.
  EXPECT_NE(state_.queues.msgqueue_id_service, before);
  EXPECT_EQ(Waiting(state_.queues.msgqueue_id_service), 0u);
  EXPECT_FALSE(state_.card.IsOpen());
}

TEST_F(Service, MissingSoundDeviceFailsTheSpeakOnly) {
  AlsaConfig noDevices("# no devices\n");
  Start();
  testing::internal::CaptureStderr();
  Request("hi", kProcessSpeak);
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Reply(), "Error: The sound device could not be set up.");
  // The request fails before the first buffer is filled. The save that follows needs no sound
  // device and succeeds under the same configuration.
  EXPECT_EQ(engine_.buffersDone, 0);
  Request("hi", kProcessSave, dir_.Path() + "/o.wav");
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Done");
}

TEST_F(Service, MalformedRecordsAreAnswered) {
  Start();
  mymsgbuf whole;
  ASSERT_TRUE(fillRecord(whole, 1, "hi", kProcessSave, dir_.Path() + "/o.wav", "ENU", "Vox"));
  mymsgbuf noEnds = whole;
  std::memset(noEnds.mtext, 'a', sizeof noEnds.mtext);
  std::memset(noEnds.mlang, 'b', sizeof noEnds.mlang);
  struct Case {
    const char *name;
    const mymsgbuf *record;
    size_t payload;
    std::string reply;
  };
  const Case cases[] = {
      {"empty", &whole, 0, "Error: The message is shorter than a whole request."},
      {"up to the process", &whole, offsetof(mymsgbuf, moutFile) - sizeof(long),
       "Error: The message is shorter than a whole request."},
      {"no terminators", &noEnds, kMsgPayloadSize, "Error: A text field of the message is not terminated."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(msgsnd(state_.queues.msgqueue_id_service, c.record, c.payload, IPC_NOWAIT), 0);
    EXPECT_EQ(Turn(), TurnResult::kContinue);
    mymsgbuf reply;
    EXPECT_EQ(Reply(&reply), c.reply);
    // The record names an output file, but a malformed request is not trusted that far: the reply
    // does not repeat it.
    EXPECT_STREQ(reply.moutFile, "");
  }
  EXPECT_TRUE(engine_.texts.empty());
  EXPECT_TRUE(engine_.paramLists.empty());
  // The service goes on.
  ASSERT_EQ(msgsnd(state_.queues.msgqueue_id_service, &whole, kMsgPayloadSize, IPC_NOWAIT), 0);
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Done");
}

TEST_F(Service, EngineRefusingTheOutputFailsTheRequestOnly) {
  Start();
  engine_.devResult = 0x80000007;
  // Saving and speaking both register an output with the engine, so the same refusal has to end
  // either with the same answer and without a text reaching the engine.
  for (int process : {kProcessSave, kProcessSpeak}) {
    Request("hi", process, dir_.Path() + "/o.wav");
    EXPECT_EQ(Turn(), TurnResult::kContinue);
    EXPECT_EQ(Reply(), "Error (kx_ttsSetOutDevice) : Argument is not valid.");
  }
  EXPECT_TRUE(engine_.texts.empty());
  engine_.devResult = 0;
  Request("hi", kProcessSave, dir_.Path() + "/o.wav");
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Done");
}

TEST_F(Service, RemovedQueuesAreMadeAgain) {
  Start();
  // Someone removes the service queue while the service runs.
  msgctl(state_.queues.msgqueue_id_service, IPC_RMID, nullptr);
  // The first turn only finds the loss and makes the queue again. The request can be sent after
  // that, since Request needs the new id from state_.
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_NE(printed_.find("The service queue was removed; it is made again.\n"), std::string::npos)
      << printed_;
  ASSERT_EQ(Existing(serviceID), state_.queues.msgqueue_id_service);
  // The client queue is found gone when the answer is sent.
  const int oldClient = state_.queues.msgqueue_id_client;
  msgctl(oldClient, IPC_RMID, nullptr);
  Request("hi", kProcessSave, dir_.Path() + "/o.wav");
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_NE(state_.queues.msgqueue_id_client, oldClient);
  // Reply reads the id from state_, so the answer is found on the new client queue: it was sent
  // again and not lost with the old one.
  EXPECT_EQ(Reply(), "Done");
}

// A device that is always full; each slice of the wait for room runs
// g_onWait (the tests send requests or signals from it).
std::function<void(int wait)> g_onWait;
// Counts the slices of waiting since the last reset. ServiceNotDraining sets it to zero for each
// test, and tests with several cases do so for each case.
int g_waits = 0;
// Writing reports that there is no room and waiting reports a timeout, so the device never makes
// progress. The pause does nothing, which lets the full bounded wait pass without taking real
// time; the remaining calls are ALSA's own.
const PcmCalls kNeverDrains = {
    [](snd_pcm_t *, const void *, snd_pcm_uframes_t) -> snd_pcm_sframes_t { return -EAGAIN; },
    snd_pcm_prepare,
    snd_pcm_resume,
    snd_pcm_delay,
    [](unsigned) {},
    [](snd_pcm_t *, int) {
      ++g_waits;
      if (g_onWait) g_onWait(g_waits);
      return 0;
    }};

class ServiceNotDraining : public ServiceSpeaking {
 protected:
  void SetUp() override {
    ServiceSpeaking::SetUp();
    // After a skip in the base SetUp control still comes back here, so the rest has to be left out
    // by hand.
    if (IsSkipped()) return;
    state_.card.UseCalls(kNeverDrains);
    g_waits = 0;
    g_onWait = nullptr;
  }
  void TearDown() override {
    // The hook may hold references to variables of a test that has ended, and loopRunning is
    // shared by the whole program. Both are put back before the clean-up and the next test.
    g_onWait = nullptr;
    loopRunning = 1;
    ServiceSpeaking::TearDown();
  }
  // Speaks `text`; returns the reply.
  std::string Speak() {
    // stderr is captured apart from stdout, so this may enclose Turn, which captures stdout
    // itself.
    testing::internal::CaptureStderr();
    Request("A long speech", kProcessSpeak);
    EXPECT_EQ(Turn(), TurnResult::kContinue);
    err_ = testing::internal::GetCapturedStderr();
    return Reply();
  }
  std::string err_;
};

TEST_F(ServiceNotDraining, SpeechEndsWithAnErrorAfterTheBoundedWait) {
  Start();
  engine_.samples = 100000;
  EXPECT_EQ(Speak(), "Error: The sound device stopped playing.");
  EXPECT_EQ(g_waits, static_cast<int>(kMaxStalledWaits));  // one bounded wait, not one per buffer
  // The first buffer is the one that stalls. Giving up also stops the engine, so it is not asked
  // for the rest of the 100000 samples.
  EXPECT_EQ(engine_.buffersDone, 1);
  EXPECT_TRUE(engine_.stopped);
  EXPECT_FALSE(state_.card.IsOpen());
  // The service goes on.
  Request("hi", kProcessSave, dir_.Path() + "/o.wav");
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  EXPECT_EQ(Reply(), "Done");
}

TEST_F(ServiceNotDraining, StopRequestOrSignalEndsTheWait) {
  struct Case {
    const char *name;
    std::function<void()> interrupt;
    std::string reply;
  };
  const Case cases[] = {
      {"stop request", [&] { Request("stop", kProcessStop); }, "Done"},
      {"signal", [] { loopRunning = 0; }, "Error: The service ended during the speech."},
  };
  Start();
  engine_.samples = 100000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_waits = 0;
    g_onWait = [&](int wait) {
      if (wait == 3) c.interrupt();
    };
    EXPECT_EQ(Speak(), c.reply);
    // The interruption comes during the third slice, and no fourth follows: both conditions are
    // checked after every slice and not only when the bounded wait is over.
    EXPECT_EQ(g_waits, 3);
    EXPECT_EQ(engine_.buffersDone, 1);
    EXPECT_TRUE(engine_.stopped);
    EXPECT_EQ(Reply(), "(none)");
    // The signal case leaves this at 0, and with that a later speech would end at once.
    loopRunning = 1;
  }
}

TEST_F(ServiceSpeaking, SignalEndsTheSpeechAtTheNextBuffer) {
  Start();
  engine_.samples = 100000;
  engine_.afterBuffer = [](int buffer) {
    // Stands in for the signal by clearing the flag directly, so the moment is exact and does not
    // depend on delivery.
    if (buffer == 2) loopRunning = 0;
  };
  testing::internal::CaptureStderr();
  Request("A long speech", kProcessSpeak);
  EXPECT_EQ(Turn(), TurnResult::kContinue);
  testing::internal::GetCapturedStderr();
  // Put back before the checks, since this fixture's TearDown does not do it.
  loopRunning = 1;
  // The flag is cleared after buffer 2 and noticed while buffer 3 is handed over, which is still
  // counted. That is one fewer than in the stop request test, where a dropped request used up one
  // check.
  EXPECT_EQ(engine_.buffersDone, 3);
  EXPECT_EQ(Reply(), "Error: The service ended during the speech.");
  EXPECT_NE(printed_.find("Output stopped by the end of the service.\n"), std::string::npos) << printed_;
}

}  // namespace
