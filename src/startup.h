// Service mode: the install record over the service's own heap and file
// functions, the engine's parameter list from the configuration, the
// start-up sequence and the clean-up.
#ifndef KX_SERVICE_STARTUP_H
#define KX_SERVICE_STARTUP_H

#include <chrono>
#include <csignal>
#include <optional>
#include <string>

#include "alsaout.h"
#include "cmdline.h"
#include "config.h"
#include "engineapi.h"
#include "errtext.h"
#include "kx_tts.h"
#include "msgqueue.h"
#include "msgrecord.h"
#include "outbuffers.h"
#include "outcallbacks.h"

inline constexpr TAMR_U16 kParamCount = 20;
inline constexpr TAMR_U16 kInitModeLoadAll = 12;
inline constexpr uint8_t kInitModeLoadOpenAllEachTime = 3;
inline constexpr TAMR_U16 kVoiceFrequencyKHz = 22;

// Cleared by the SIGINT and SIGTERM handler; the service loop tests it
// between turns, and the stop check of a speech before every buffer.
extern volatile std::sig_atomic_t loopRunning;

// Everything the service holds while it runs.
struct ServiceState {
  CommandLine args;  // engine path and, in the service, the last request's language and voice
  std::string enginePath = kDefaultEnginePath;
  ServiceConfig config;
  ConfigText configText;
  std::string configFile = kConfigFileName;
  ERROR_MAP errorCodes[kErrorMapRows];
  const EngineApi *api = nullptr;

  std::string brokerText;  // the header text that pBinBrokerInfo points into
  KX_INSTALL install{};
  KX_HSPEECH hSpeech{};
  KX_HINSTANCE hTtsInst{};
  KX_PARAM TtsParam[21]{};
  TAMR_U16 cTtsParam = 0;

  OutputBuffers buffers;
  SoundCard card;
  SpeakState speak;
  SaveState save;
  bool endedBySignal = false;  // the speech in hand was stopped by an ending signal

  MsgQueues queues;
  bool queuesCreated = false;
  mymsgbuf msgbuf{};
  // The message type of the request in hand, which its reply carries: a
  // client sends its process id as the type and takes only replies of it
  // (an earlier client sends and takes type 1).
  long replyType = 1;
  std::string requestText;  // the text being synthesised, owned here

  std::chrono::microseconds idlePause{100000};  // after every turn
  int mainRc = 0;

  ServiceState();
  ServiceState(const ServiceState &) = delete;
  ServiceState &operator=(const ServiceState &) = delete;
};

// The text of a public result code.
std::string errorText(const ServiceState &state, TAMR_ERROR code);

enum class BrokerFileStatus { kOk, kNoFolder, kNoMemory };

// The contents of every entry of enginePath "voice/hdr_files/" except "."
// and "..", joined in directory order. An entry that is not a readable file
// is skipped with a message. A missing folder prints "Unable to open
// directory: ..." and gives kNoFolder.
BrokerFileStatus getBrokerFile(const std::string &enginePath, std::string &text);

// Fills `state.install`: format 1312, the header text (null when it could
// not be built), SimpleHeap and SimpleStream; all else null. Returns false
// when the header folder is missing (the service then ends with status 1).
bool memset_stInstall(ServiceState &state);

// Fills the first 20 entries of `list` from `config` and prints them when
// debug is on. Returns the first entry.
KX_PARAM setDefParam(KX_PARAM *list, const ServiceConfig &config);
void printParam(const KX_PARAM *list);

// Releases what the service holds: the service queue (when created), the
// instance, the engine class and the buffers. The exit status stays in
// state.mainRc.
void cleanUp(ServiceState &state);

// cleanUp, then ends the process with state.mainRc.
[[noreturn]] void exitClean(ServiceState &state);

// SIGINT and SIGTERM: prints "\nEnd process and cleanup." and clears
// loopRunning; other signals are ignored.
void signalHandler(int signal);

// The running service that already serves the queues of this key path
// (the last receiver of its service queue, still alive), or 0. It prints
// why a second service must not start.
pid_t runningService();

// Engine set-up of service mode after memset_stInstall (parameters,
// buffers, initialise, open, parameter list, module loading, queues). On
// failure prints why, sets mainRc and returns false; the caller then cleans
// up.
bool startEngine(ServiceState &state);

// The whole of service mode over state.api (which must be set); ends the
// process. A second service on the same keys ends at once with status 1,
// leaving the first one's queues alone.
[[noreturn]] void startService(ServiceState &state);

#endif
