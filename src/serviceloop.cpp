// The service loop: requests from the service queue, synthesis through the
// engine, replies on the client queue.
#include "serviceloop.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char *kDone = "Done";
constexpr const char *kNoDevice = "Error: The sound device could not be set up.";
constexpr const char *kDeviceStalled = "Error: The sound device stopped playing.";
constexpr const char *kEndedBySignal = "Error: The service ended during the speech.";

void Pause(const ServiceState &state) { std::this_thread::sleep_for(state.idlePause); }

// A queue removed under the service (by hand, or by a client of the same
// user) is gone for good: its id answers EIDRM or EINVAL from then on.
bool QueueGone(int error) { return error == EIDRM || error == EINVAL; }

// Sends `text` as the answer to the request in hand. A client queue that
// was removed is opened again for one more try. An answer that still
// cannot be sent is lost, and the service goes on: the next client may be
// answered. False when it was not sent.
bool Reply(ServiceState &state, const std::string &text, const std::string &outFile) {
  auto send = [&] {
    return sendToClient(state.queues.msgqueue_id_client, state.msgbuf, state.replyType, text,
                        state.args.process, outFile, state.args.msgLang, state.args.msgVoice);
  };
  SendResult result = send();
  if (result == SendResult::kFailed && QueueGone(errno)) {
    int again = openOwnQueue(state.queues.clientKey);
    if (again >= 0) {
      std::printf("Msg queue client ready. ID: %d\n", again);
      state.queues.msgqueue_id_client = again;
      result = send();
    }
  }
  if (result == SendResult::kFailed) std::printf("The answer could not be sent.\n");
  return result != SendResult::kFailed;
}

std::string ErrorReply(ServiceState &state, const char *call, TAMR_ERROR code) {
  std::string text = errorText(state, code);
  std::printf("Error (%s) : %s\n", call, text.c_str());
  return std::string("Error (") + call + ") : " + text;
}

// Opens the service queue again, empty, and marks it as served by this
// process; false when it cannot be made.
bool OpenServiceQueue(ServiceState &state) {
  if (create_msgqueue(state.queues) < 0) {
    std::printf("Error creating message queue.\n");
    state.queuesCreated = state.queues.msgqueue_id_service >= 0;
    return false;
  }
  state.queuesCreated = true;
  claimQueue(state.queues.msgqueue_id_service);
  std::printf("Polling\n");
  return true;
}

// Renews the service queue, discarding every request still waiting in it.
bool RenewQueues(ServiceState &state) {
  remove_queue(state.queues.msgqueue_id_service);
  std::printf("Message queue deleted\n");
  return OpenServiceQueue(state);
}

void DeviceFailed(KX_HINSTANCE instance, void *context) {
  auto &state = *static_cast<ServiceState *>(context);
  state.api->stop(instance);
}

// Takes the request's language and voice as the current ones.
void ApplyLanguageAndVoice(ServiceState &state, const std::string &lang, const std::string &voice) {
  state.args.msgLang = lang;
  state.args.msgVoice = voice;
  ServiceConfig &config = state.config;
  if (lang.empty() && voice.empty()) {
    std::printf("No input for msgLang or msgVoice. Setting default values.\n");
    ReadConfig(state.configText, config, state.configFile);
  } else if (lang.empty()) {
    if (!(config.defLang.empty() && config.defVoice == voice))
      std::printf("Setting message value for voice: %s \n", voice.c_str());
    config.defVoice = voice;
  } else if (lang != config.defLang || voice != config.defVoice) {
    std::printf("Setting message value for language: %s \n", lang.c_str());
    config.defLang = lang;
    if (!voice.empty()) {
      std::printf("Setting message value for voice: %s \n", voice.c_str());
      config.defVoice = voice;
    }
  }
}

// UTF-8 as UTF-16 code units in host order; false for bytes that are not
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
bool Utf8ToUtf16(const std::string &in, std::string &out) {
  std::u16string units;
  for (size_t i = 0; i < in.size();) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > in.size()) return false;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(in[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  out.assign(reinterpret_cast<const char *>(units.data()), units.size() * sizeof(char16_t));
  return true;
}

TAMR_ERROR Synthesise(ServiceState &state, const std::string &text) {
  // The engine reads the text from the service's own copy: the receive
  // buffer is reused by the stop check while the synthesis runs. Records
  // carry UTF-8; with UTF-16 input configured the engine gets it as such
  // (the text was checked when the request came).
  if (state.config.charType != kCharTypeUtf16 || !Utf8ToUtf16(text, state.requestText))
    state.requestText = text;
  KX_INTEXT input{KX_NORM_TEXT, state.requestText.size(), state.requestText.data()};
  return state.api->processText2Speech(state.hTtsInst, &input);
}

// The answer to a request that could not be served at all.
TurnResult Refuse(ServiceState &state, const char *why, const std::string &outFile) {
  std::printf("%s\n", why);
  Reply(state, why, outFile);
  Pause(state);
  return TurnResult::kContinue;
}

}  // namespace

bool stopOutput(KX_HINSTANCE hTtsInst, void *serviceState) {
  auto &state = *static_cast<ServiceState *>(serviceState);
  // An ending signal ends the speech in hand as a stop request would.
  if (!loopRunning) {
    if (!state.endedBySignal) {
      std::printf("Output stopped by the end of the service.\n");
      state.endedBySignal = true;
      state.api->stop(hTtsInst);
    }
    return true;
  }
  if (state.queues.msgqueue_id_service < 0) return false;
  RecordFault fault = RecordFault::kNone;
  long got = poll_message(state.queues.msgqueue_id_service, state.msgbuf, 0, &fault);
  if (got < 0 || fault != RecordFault::kNone || std::strcmp(state.msgbuf.mtext, "stop") != 0) return false;
  state.api->stop(hTtsInst);
  RenewQueues(state);
  return true;
}

TurnResult polling(ServiceState &state) {
  RecordFault fault = RecordFault::kNone;
  long got = poll_message(state.queues.msgqueue_id_service, state.msgbuf, 0, &fault);
  if (got < 0) {
    if (QueueGone(errno)) {
      std::printf("The service queue was removed; it is made again.\n");
      if (!OpenServiceQueue(state)) return TurnResult::kFatal;
    }
    Pause(state);
    return TurnResult::kContinue;
  }
  // The request leaves the receive buffer at once: the stop check reuses it.
  state.replyType = state.msgbuf.mtype > 0 ? state.msgbuf.mtype : 1;
  const int process = state.msgbuf.mprocess;
  const std::string text = state.msgbuf.mtext;
  const std::string outFile = state.msgbuf.moutFile;
  const std::string lang = state.msgbuf.mlang;
  const std::string voice = state.msgbuf.mvoice;

  // Requests that cannot be synthesised are answered at once, so that no
  // client waits for a reply that never comes. A malformed record echoes
  // no file name.
  std::printf("Message received.\n");
  if (fault != RecordFault::kNone)
    return Refuse(state, recordFaultText(fault), fault == RecordFault::kRewriteTooLong ? outFile : "");
  if (text.empty()) return Refuse(state, "Error: No text to output.", outFile);
  std::string wide;
  if ((process == kProcessSpeak || process == kProcessSave) && state.config.charType == kCharTypeUtf16 &&
      !Utf8ToUtf16(text, wide))
    return Refuse(state, "Error: The text is not valid UTF-8, so it cannot be given to the engine as UTF-16.",
                  outFile);

  std::printf("Processing\n");
  state.save.userData.szOutFile = outFile;

  if (state.config.initmode == kInitModeLoadOpenAllEachTime) {
    std::printf(
        "Warning: Cannot change parameters in KX_INITMODE_LOAD_OPEN_ALL_EACH_TIME mode after "
        "initialization.\n");
  } else {
    // A list the engine refuses (an unknown language or voice) fails this
    // request only: the engine keeps its previous voice, and so does the
    // service for the requests that follow.
    const ServiceConfig previous = state.config;
    const std::string previousLang = state.args.msgLang, previousVoice = state.args.msgVoice;
    ApplyLanguageAndVoice(state, lang, voice);
    setDefParam(state.TtsParam, state.config);
    state.cTtsParam = kParamCount;
    TAMR_ERROR rc = state.api->setParamList(state.hTtsInst, state.TtsParam, kParamCount);
    if (rc != 0) {
      Reply(state, ErrorReply(state, "kx_ttsSetParamList", rc), outFile);
      state.config = previous;
      state.args.msgLang = previousLang;
      state.args.msgVoice = previousVoice;
      Pause(state);
      return TurnResult::kContinue;
    }
  }

  std::string reply;
  switch (process) {
    case kProcessSave: {
      std::printf("Save speech\n");
      std::printf("Set output\n");
      state.save.config = &state.config;
      state.save.buffers = &state.buffers;
      KX_OUTDEVINFO device{&state.save, CbSaveSpeech};
      TAMR_ERROR rc = state.api->setOutDevice(state.hTtsInst, &device);
      if (rc != 0) {
        reply = ErrorReply(state, "kx_ttsSetOutDevice", rc);
        break;
      }
      rc = Synthesise(state, text);
      jwUserData &file = state.save.userData;
      // Only a whole save replaces what stood at the path; any other is
      // removed (and a file the engine left open is closed first).
      audioFileFinish(file, rc == 0 && file.openErrno == 0 && !file.writeFailed);
      if (rc != 0) {
        reply = ErrorReply(state, "kx_ttsProcessText2Speech", rc);
      } else if (file.openErrno != 0) {
        std::printf("Savespeech finished without output file.\n");
        reply = "Error opening output file " + outFile + ": " + std::strerror(file.openErrno);
      } else if (file.writeFailed) {
        std::printf("Savespeech finished with write errors.\n");
        reply = "Error writing data to file " + outFile + ".";
      } else {
        std::printf("Savespeech finished successfully.\n");
        reply = kDone;
      }
      break;
    }
    case kProcessSpeak: {
      std::printf("Start speakout\n");
      std::printf("Set output\n");
      state.speak.config = &state.config;
      state.speak.buffers = &state.buffers;
      state.speak.card = &state.card;
      state.speak.stopCheck = stopOutput;
      state.speak.stopContext = &state;
      state.speak.deviceFailed = DeviceFailed;
      state.speak.deviceFailedContext = &state;
      state.speak.deviceFault = DeviceFault::kNone;
      state.endedBySignal = false;
      KX_OUTDEVINFO device{&state.speak, CbStartSpeakout};
      TAMR_ERROR rc = state.api->setOutDevice(state.hTtsInst, &device);
      if (rc != 0) {
        reply = ErrorReply(state, "kx_ttsSetOutDevice", rc);
        break;
      }
      rc = Synthesise(state, text);
      if (state.speak.deviceFault == DeviceFault::kSetup) {
        std::printf("%s\n", kNoDevice);
        reply = kNoDevice;
      } else if (state.speak.deviceFault == DeviceFault::kStalled) {
        std::printf("%s\n", kDeviceStalled);
        reply = kDeviceStalled;
      } else if (rc == kErrStopped && state.endedBySignal) {
        std::printf("Output stopped.\n");
        reply = kEndedBySignal;
      } else if (rc == kErrStopped) {
        std::printf("Output stopped.\n");
        std::printf("Speakout finished successfully.\n");
        reply = kDone;
      } else if (rc != 0) {
        reply = ErrorReply(state, "kx_ttsProcessText2Speech", rc);
      } else {
        std::printf("Speakout finished successfully.\n");
        reply = kDone;
      }
      break;
    }
    case kProcessStop:
      std::printf("Stop speakout\n");
      state.api->stop(state.hTtsInst);
      if (!RenewQueues(state)) return TurnResult::kFatal;
      Pause(state);
      return TurnResult::kContinue;
    default:
      std::printf("Processing not specified.\n");
      reply = "Error: Processing not specified.";
      break;
  }
  Reply(state, reply, outFile);
  Pause(state);
  return TurnResult::kContinue;
}
