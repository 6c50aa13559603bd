// Start-up and clean-up of service mode.
#include "startup.h"

#include <dirent.h>
#include <sys/ipc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "serviceloop.h"
#include "simpleio.h"

// Brings the service up, runs its request loop and takes it down again. startService installs the
// signal handler, checks that no other service is serving, fills the install record, starts the
// engine and then calls polling until loopRunning is cleared or a turn is fatal. The steps share
// one ServiceState, whose mainRc becomes the exit status. The install record holds pointers into
// that state, so the engine directory and the header text must stay in place and unchanged while
// the engine runs. loopRunning is the only thing the signal handler changes, which is why it is a
// volatile sig_atomic_t.
volatile std::sig_atomic_t loopRunning = 1;

namespace {

// The entry is reset before it is filled, so nothing of an earlier value survives when it is used
// again, as startEngine does with entry 0.
void SetNumber(KX_PARAM &entry, KX_PARAMID id, unsigned value) {
  entry = KX_PARAM{};
  entry.eID = id;
  entry.uValue.usValue = static_cast<TAMR_U16>(value);
}

void SetString(KX_PARAM &entry, KX_PARAMID id, const std::string &value) {
  entry = KX_PARAM{};
  entry.eID = id;
  // A value longer than the field is cut to fit, with room kept for the terminating NUL.
  std::snprintf(entry.uValue.szStringValue, sizeof entry.uValue.szStringValue, "%s", value.c_str());
}

// True means the call failed, so startEngine can print the error, set the exit status and give up
// in one test. Code 0 is the success value and leaves mainRc as it was.
bool Failed(ServiceState &state, const char *call, TAMR_ERROR code) {
  if (code == 0) return false;
  std::printf("Error (%s) : %s\n", call, errorText(state, code).c_str());
  state.mainRc = 1;
  return true;
}

}  // namespace

// The table is filled at construction because errorText looks codes up in it from the first engine
// call on.
ServiceState::ServiceState() { initErrorMap(errorCodes); }

std::string errorText(const ServiceState &state, TAMR_ERROR code) {
  return getErrMsg(state.errorCodes, kErrorMapRows, code);
}

// Whatever `text` held is dropped first. A folder without usable entries still gives kOk, with an
// empty text. The joining order is that of readdir, which is not sorted.
BrokerFileStatus getBrokerFile(const std::string &enginePath, std::string &text) {
  text.clear();
  const std::string folder = enginePath + "voice/hdr_files/";
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) {
    std::printf("Unable to open directory: %s\n", folder.c_str());
    return BrokerFileStatus::kNoFolder;
  }
  BrokerFileStatus status = BrokerFileStatus::kOk;
  try {
    while (struct dirent *entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      // A folder or an unreadable entry gives nothing here and costs only itself; the remaining
      // entries are still joined.
      std::optional<std::string> part = readFile(folder + entry->d_name);
      if (!part) {
        std::printf("Skipping %s%s: not a readable file.\n", folder.c_str(), entry->d_name);
        continue;
      }
      // The engine reads the text as a C string: a NUL would end it there.
      if (part->find('\0') != std::string::npos) {
        std::printf("Skipping %s%s: it holds a NUL byte.\n", folder.c_str(), entry->d_name);
        continue;
      }
      text.append(*part);
    }
  } catch (const std::bad_alloc &) {
    std::printf("Realloc brokerFile failed. \n");
    // A partly joined text is not handed on. The exception ends inside this function, so closedir
    // below runs on this path too.
    text.clear();
    status = BrokerFileStatus::kNoMemory;
  }
  closedir(dir);
  return status;
}

bool memset_stInstall(ServiceState &state) {
  // Resetting the record leaves pBinBrokerInfo null, which is what the engine gets when the header
  // text ran out of memory; that case still returns true.
  state.install = KX_INSTALL{};
  state.install.fmtVersion = KX_INSTALL_FMT_VERSION;
  state.install.pIHeap = getSimpleHeap();
  state.install.pIDataStream = getSimpleStream();
  // Data is mapped rather than read through streams: the engine reads it in
  // place, and every request after the first finds the pages mapped.
  state.install.pIDataMapping = getSimpleMapping();
  // The stream and mapping functions find data names below the engine directory.
  state.install.hDataClass = &state.enginePath;
  BrokerFileStatus status = getBrokerFile(state.enginePath, state.brokerText);
  // Only a missing folder stops the start-up.
  if (status == BrokerFileStatus::kNoFolder) return false;
  if (status == BrokerFileStatus::kOk)
    state.install.pBinBrokerInfo = state.brokerText.c_str();
  else
    std::printf("Error getting broker files. \n");
  return true;
}

// `list` needs room for at least 20 entries. The positions are fixed because printParam reads the
// entries by index, so a parameter moved here must be moved there as well.
KX_PARAM setDefParam(KX_PARAM *list, const ServiceConfig &config) {
  SetString(list[0], KX_PARAM_LANGUAGE, config.defLang);
  SetString(list[1], KX_PARAM_VOICE, config.defVoice);
  SetString(list[2], KX_PARAM_VOICE_OPERATING_POINT, config.vop);
  // The frequency is a constant and does not come from the configuration.
  SetNumber(list[3], KX_PARAM_FREQUENCY, kVoiceFrequencyKHz);
  SetString(list[4], KX_PARAM_EXTRAESCLANG, config.langExtra);
  SetString(list[5], KX_PARAM_EXTRAESCTN, config.escExtra);
  SetNumber(list[6], KX_PARAM_TYPE_OF_CHAR, config.charType);
  SetNumber(list[7], KX_PARAM_VOLUME, config.volume);
  SetNumber(list[8], KX_PARAM_SPEECHRATE, config.speechrate);
  SetNumber(list[9], KX_PARAM_PITCH, config.pitch);
  SetNumber(list[10], KX_PARAM_WAITFACTOR, config.waitfactor);
  SetNumber(list[11], KX_PARAM_READMODE, config.readmode);
  SetNumber(list[12], KX_PARAM_TEXTMODE, config.textmode);
  SetNumber(list[13], KX_PARAM_MAX_INPUT_LENGTH, static_cast<unsigned>(config.inputLen));
  SetNumber(list[14], KX_PARAM_LIDSCOPE, config.lidscope);
  SetNumber(list[15], KX_PARAM_LIDVOICESWITCH, config.lidvoiceswitch);
  SetNumber(list[16], KX_PARAM_LIDMODE, config.lidmode);
  SetString(list[17], KX_PARAM_LIDLANGUAGES, config.lidLang);
  SetNumber(list[18], KX_PARAM_MARKER_MODE, config.markermode);
  SetNumber(list[19], KX_PARAM_INITMODE, config.initmode);
  if (config.debug == 1) printParam(list);
  return list[0];
}

// Entries 0, 1, 2, 4, 5 and 17 are read as strings and the others as numbers, matching how
// setDefParam filled them.
void printParam(const KX_PARAM *list) {
  auto s = [&](int i) { return list[i].uValue.szStringValue; };
  auto n = [&](int i) { return static_cast<int>(list[i].uValue.usValue); };
  auto id = [&](int i) { return static_cast<int>(list[i].eID); };
  std::printf("*** TtsParam ***  \n");
  std::printf("%d lang : %s \n", id(0), s(0));
  std::printf("%d voice : %s \n", id(1), s(1));
  std::printf("%d vop : %s \n", id(2), s(2));
  std::printf("%d freq : %d \n", id(3), n(3));
  std::printf("%d extra lang : %s \n", id(4), s(4));
  std::printf("%d extra esc : %s \n", id(5), s(5));
  std::printf("%d type of char : %d \n", id(6), n(6));
  std::printf("%d volume : %d \n", id(7), n(7));
  std::printf("%d speechrate : %d \n", id(8), n(8));
  std::printf("%d pitch : %d \n", id(9), n(9));
  std::printf("%d waitfactor : %d \n", id(10), n(10));
  std::printf("%d readmode : %d \n", id(11), n(11));
  std::printf("%d textmode : %d \n", id(12), n(12));
  std::printf("%d max input len : %d \n", id(13), n(13));
  std::printf("%d lidscope : %d \n", id(14), n(14));
  std::printf("%d lidvoiceswitch : %d \n", id(15), n(15));
  std::printf("%d lidmode : %d \n", id(16), n(16));
  std::printf("%d lid lang : %s \n", id(17), s(17));
  std::printf("%d marker mode: %d \n", id(18), n(18));
  // Printed in hexadecimal, unlike the other numbers: a mode of 12 shows as 0xc.
  std::printf("%d initmode:  0x%x \n", id(19), static_cast<unsigned>(n(19)));
  std::printf("***** \n");
}

// Tears down in reverse dependency order: the instance is closed before the engine class it was
// opened from, and the buffers and header text go only after the engine is uninitialised. An error
// from the engine is printed but does not stop the rest.
void cleanUp(ServiceState &state) {
  if (state.queuesCreated && state.queues.msgqueue_id_service >= 0) {
    remove_queue(state.queues.msgqueue_id_service);
    std::printf("Message queue deleted.\n");
    // With the id and the flag reset, a further call would not try to remove the queue again.
    state.queues.msgqueue_id_service = -1;
    state.queuesCreated = false;
  }
  if (state.api != nullptr) {
    std::printf("Closing TTS instance.\n");
    TAMR_ERROR rc = state.api->close(state.hTtsInst);
    if (rc != 0) std::printf("Error (kx_ttsClose) :%s\n", errorText(state, rc).c_str());
    state.hTtsInst = KX_HINSTANCE{};
    std::printf("Uninitializing.\n");
    rc = state.api->uninitialize(state.hSpeech);
    if (rc != 0) std::printf("Error (kx_ttsUnInitialize) : %s\n", errorText(state, rc).c_str());
    state.hSpeech = KX_HSPEECH{};
  }
  std::printf("Release memory.\n");
  state.card.uinitSoundCard();
  state.buffers.Release();
  // The pointer is cleared before the text it points into.
  state.install.pBinBrokerInfo = nullptr;
  state.brokerText.clear();
  std::fflush(stdout);
}

// std::exit does not destroy automatic objects, so the clean-up has to be called explicitly first.
void exitClean(ServiceState &state) {
  cleanUp(state);
  std::exit(state.mainRc);
}

void signalHandler(int signal) {
  if (signal != SIGINT && signal != SIGTERM) return;
  static const char kLine[] = "\nEnd process and cleanup.\n";
  // write may be called from a signal handler, whereas printf may not. The length leaves out the
  // terminating NUL.
  ssize_t ignored = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
  (void)ignored;
  loopRunning = 0;
}

// Each step needs the handle or memory made by the one before, and the first failure returns at
// once with mainRc set to 1.
bool startEngine(ServiceState &state) {
  setDefParam(state.TtsParam, state.config);
  state.cTtsParam = kParamCount;

  if (!state.buffers.Allocate(
          static_cast<size_t>(state.config.pcm_buf_size > 0 ? state.config.pcm_buf_size : 1))) {
    std::printf("Failed to allocate memory\n");
    state.mainRc = 1;
    return false;
  }
  std::printf("Init speech\n");
  if (Failed(state, "kx_ttsInitialize", state.api->initialize(&state.install, &state.hSpeech))) return false;
  std::printf("Create TTS instance\n");
  if (Failed(state, "kx_ttsOpen",
             state.api->open(state.hSpeech, state.install.hHeap, state.install.hLog, &state.hTtsInst)))
    return false;
  std::printf("Set TTS parameters\n");
  if (Failed(state, "kx_ttsSetParamList",
             state.api->setParamList(state.hTtsInst, state.TtsParam, kParamCount)))
    return false;
  std::printf("Load modules\n");
  // Entry 0 is reused, so from here on it no longer holds the language. The count of 1 in the next
  // call sends this entry alone, replacing the initmode sent from the configuration in entry 19.
  SetNumber(state.TtsParam[0], KX_PARAM_INITMODE, kInitModeLoadAll);
  if (Failed(state, "kx_ttsSetParamList: KX_PARAM_INITMODE",
             state.api->setParamList(state.hTtsInst, state.TtsParam, 1)))
    return false;
  // Creation can fail after the service queue already exists. queuesCreated then follows its id,
  // so that cleanUp still removes it.
  if (create_msgqueue(state.queues) < 0) {
    std::printf("Error creating message queue.\n");
    // The service cannot serve: that is a failure, not a clean end.
    state.queuesCreated = state.queues.msgqueue_id_service >= 0;
    state.mainRc = 1;
    return false;
  }
  state.queuesCreated = true;
  claimQueue(state.queues.msgqueue_id_service);
  return true;
}

// When ftok cannot form a key, for example because the path does not exist, the answer is 0, as if
// no service were running.
pid_t runningService() {
  const std::string path = queueKeyPath();
  key_t key = ftok(path.c_str(), serviceID);
  if (key == -1) return 0;
  pid_t other = liveReceiver(key);
  if (other != 0)
    std::printf("Another service (process %d) is serving the message queues of %s; this one ends.\n",
                static_cast<int>(other), path.c_str());
  return other;
}

void startService(ServiceState &state) {
  // An ending signal during the start-up ends the service once it is up,
  // through the same clean-up.
  struct sigaction action {};
  // sa_flags stays zero, without SA_RESTART, so a system call that is blocking when the signal
  // arrives can return early with EINTR.
  action.sa_handler = signalHandler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A second service would take the first one's requests and, on its way
  // out, remove its queue; without its header folder the engine is never
  // touched.
  if (runningService() != 0 || !memset_stInstall(state)) {
    std::fflush(stdout);
    // Ends without cleanUp, since no engine, buffers or queue have been set up at this point.
    std::exit(1);
  }
  if (!startEngine(state)) exitClean(state);
  std::printf("Polling\n");
  // A signal that arrived during the start-up has already cleared the flag, so the loop body does
  // not run at all. Otherwise the turn in progress finishes before the flag is tested again.
  while (loopRunning) {
    if (polling(state) == TurnResult::kFatal) {
      state.mainRc = 1;
      exitClean(state);
    }
  }
  std::printf("Starting cleanup.\n");
  // Reached only when a signal ended the loop, which counts as success whatever mainRc held
  // before.
  state.mainRc = 0;
  exitClean(state);
}
