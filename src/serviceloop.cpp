// The service loop: requests from the service queue, synthesis through the
// engine, replies on the client queue.
#include "serviceloop.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char *kDone = "Done";

void Pause(const ServiceState &state) { std::this_thread::sleep_for(state.idlePause); }

// Sends `text` as the answer to the request in hand. False when the reply
// could not be sent for a reason other than a full queue.
bool Reply(ServiceState &state, const std::string &text, const std::string &outFile) {
  return sendToClient(state.queues.msgqueue_id_client, state.msgbuf, 1, text, state.args.process, outFile,
                      state.args.msgLang, state.args.msgVoice) != SendResult::kFailed;
}

std::string ErrorReply(ServiceState &state, const char *call, TAMR_ERROR code) {
  std::string text = errorText(state, code);
  std::printf("Error (%s) : %s\n", call, text.c_str());
  return std::string("Error (") + call + ") : " + text;
}

// Renews the service queue, discarding every request still waiting in it.
bool RenewQueues(ServiceState &state) {
  remove_queue(state.queues.msgqueue_id_service);
  std::printf("Message queue deleted\n");
  if (create_msgqueue(state.queues) < 0) {
    std::printf("Error creating message queue.\n");
    state.queuesCreated = state.queues.msgqueue_id_service >= 0;
    return false;
  }
  state.queuesCreated = true;
  std::printf("Polling\n");
  return true;
}

void SoundFailed(void *context) {
  auto &state = *static_cast<ServiceState *>(context);
  state.soundFailed = true;
  state.api->stop(state.hTtsInst);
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

TAMR_ERROR Synthesise(ServiceState &state, const std::string &text) {
  // The engine reads the text from the service's own copy: the receive
  // buffer is reused by the stop check while the synthesis runs.
  state.requestText = text;
  KX_INTEXT input{KX_NORM_TEXT, state.requestText.size(), state.requestText.data()};
  return state.api->processText2Speech(state.hTtsInst, &input);
}

}  // namespace

void stopOutput(KX_HINSTANCE hTtsInst, void *serviceState) {
  auto &state = *static_cast<ServiceState *>(serviceState);
  if (state.queues.msgqueue_id_service < 0) return;
  long got = poll_message(state.queues.msgqueue_id_service, state.msgbuf, 0);
  if (got < 0 || std::strcmp(state.msgbuf.mtext, "stop") != 0) return;
  state.api->stop(hTtsInst);
  RenewQueues(state);
}

TurnResult polling(ServiceState &state) {
  bool rewriteRefused = false;
  long got = poll_message(state.queues.msgqueue_id_service, state.msgbuf, 0, &rewriteRefused);
  if (got < 0) {
    Pause(state);
    return TurnResult::kContinue;
  }
  // The request leaves the receive buffer at once: the stop check reuses it.
  const int process = state.msgbuf.mprocess;
  const std::string text = state.msgbuf.mtext;
  const std::string outFile = state.msgbuf.moutFile;
  const std::string lang = state.msgbuf.mlang;
  const std::string voice = state.msgbuf.mvoice;

  // Requests that cannot be synthesised are answered at once, so that no
  // client waits for a reply that never comes.
  if (text.empty() || rewriteRefused) {
    std::printf("Message received.\n");
    const char *why = text.empty() ? "Error: No text to output."
                                   : "Error: The text is too long once its escape sequences are rewritten.";
    std::printf("%s\n", why);
    bool sent = Reply(state, why, outFile);
    Pause(state);
    return sent ? TurnResult::kContinue : TurnResult::kFatal;
  }

  std::printf("Message received.\n");
  std::printf("Processing\n");
  state.save.userData.szOutFile = outFile;

  if (state.config.initmode == kInitModeLoadOpenAllEachTime) {
    std::printf(
        "Warning: Cannot change parameters in KX_INITMODE_LOAD_OPEN_ALL_EACH_TIME mode after initialization.\n");
  } else {
    ApplyLanguageAndVoice(state, lang, voice);
    setDefParam(state.TtsParam, state.config);
    state.cTtsParam = kParamCount;
    TAMR_ERROR rc = state.api->setParamList(state.hTtsInst, state.TtsParam, kParamCount);
    if (rc != 0) {
      Reply(state, ErrorReply(state, "kx_ttsSetParamList", rc), outFile);
      return TurnResult::kFatal;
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
        Reply(state, ErrorReply(state, "kx_ttsSetOutDevice", rc), outFile);
        return TurnResult::kFatal;
      }
      rc = Synthesise(state, text);
      const jwUserData &file = state.save.userData;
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
      state.speak.fatal = SoundFailed;
      state.speak.fatalContext = &state;
      state.soundFailed = false;
      KX_OUTDEVINFO device{&state.speak, CbStartSpeakout};
      TAMR_ERROR rc = state.api->setOutDevice(state.hTtsInst, &device);
      if (rc != 0) {
        Reply(state, ErrorReply(state, "kx_ttsSetOutDevice", rc), outFile);
        return TurnResult::kFatal;
      }
      rc = Synthesise(state, text);
      if (state.soundFailed) {
        Reply(state, "Error: The sound device could not be set up.", outFile);
        return TurnResult::kFatal;
      }
      if (rc == kErrStopped) {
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
  if (!Reply(state, reply, outFile)) return TurnResult::kFatal;
  Pause(state);
  return TurnResult::kContinue;
}
