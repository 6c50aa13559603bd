// Fuzz target of the service's receipt of requests: the input is sent as one
// message to a real service queue (keyed on a private folder) and the
// service loop takes one turn over an engine that only records its calls.
// Every turn goes on serving; every record but a served stop is answered;
// only a whole record with terminated fields reaches the engine, its text
// rewritten and within its field.
//
// Input: byte 0 chooses the engine's answers (bit 0: the parameter list is
// refused, bit 1: the synthesis fails, bit 2: the output device is
// refused); the rest is the message payload (the record after its type).
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "escrewrite.h"
#include "msgqueue.h"
#include "serviceloop.h"
#include "startup.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Engine {
  uint8_t faults = 0;
  std::vector<std::string> texts;
  std::string lang, voice;  // of the last full parameter list
  int lists = 0, stops = 0;
} g_engine;

KX_HSAFE Handle(TAMR_U32 check) { return KX_HSAFE{&g_engine, check}; }

TAMR_ERROR Initialize(const KX_INSTALL *, KX_HSPEECH *speech) {
  *speech = Handle(KX_HSPEECH_CHECK);
  return 0;
}
TAMR_ERROR Uninitialize(KX_HSPEECH) { return 0; }
TAMR_ERROR Open(KX_HSPEECH, void *, void *, KX_HINSTANCE *instance) {
  *instance = Handle(KX_HINSTANCE_CHECK);
  return 0;
}
TAMR_ERROR Close(KX_HINSTANCE) { return 0; }
TAMR_ERROR SetParamList(KX_HINSTANCE, const KX_PARAM *params, TAMR_U16 count) {
  ++g_engine.lists;
  for (TAMR_U16 i = 0; i < count; ++i) {
    const char *value = params[i].uValue.szStringValue;
    const size_t size = sizeof params[i].uValue.szStringValue;
    if (params[i].eID == KX_PARAM_LANGUAGE || params[i].eID == KX_PARAM_VOICE) {
      Check(std::memchr(value, '\0', size) != nullptr);
      (params[i].eID == KX_PARAM_LANGUAGE ? g_engine.lang : g_engine.voice) = value;
    }
  }
  return count > 1 && (g_engine.faults & 1) ? 0x80000012 : 0;
}
TAMR_ERROR SetOutDevice(KX_HINSTANCE, const KX_OUTDEVINFO *) { return g_engine.faults & 4 ? 0x80000007 : 0; }
// Never calls the output callback: no file is written and no device opened
// on the fuzzer's word.
TAMR_ERROR Process(KX_HINSTANCE, const KX_INTEXT *input) {
  Check(input->cntTextLength <= kMsgTextMax);
  g_engine.texts.emplace_back(static_cast<const char *>(input->szInText), input->cntTextLength);
  return g_engine.faults & 2 ? 0x80000007 : 0;
}
TAMR_ERROR Stop(KX_HINSTANCE) {
  ++g_engine.stops;
  return 0x80000011;
}

const EngineApi kApi = {Initialize, Uninitialize, Open, Close, SetParamList, SetOutDevice, Process, Stop};

// Runs `body` with the service's printing sent to /dev/null.
template <typename Body>
void Muted(Body body) {
  static const int devNull = open("/dev/null", O_WRONLY);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(devNull, STDOUT_FILENO);
  body();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

// One service for the whole run, on queues of its own.
struct Fixture {
  std::string folder;
  ServiceState state;

  Fixture() {
    char name[] = "/tmp/kx_fuzz_service_XXXXXX";
    Check(mkdtemp(name) != nullptr);
    folder = name;
    setenv(kQueuePathVariable, folder.c_str(), 1);
    // Queues of an earlier run of this folder name cannot exist: the folder
    // is new, but its key may repeat one left by a crashed run.
    for (int project : {serviceID, clientID}) {
      int old = msgget(ftok(folder.c_str(), project), 0);
      if (old >= 0) msgctl(old, IPC_RMID, nullptr);
    }
    state.api = &kApi;
    state.configFile = folder + "/none.jwcfg";
    state.idlePause = std::chrono::microseconds(0);
    bool started = false;
    Muted([&] { started = startEngine(state); });
    Check(started);
  }
  ~Fixture() {
    const int client = state.queues.msgqueue_id_client;
    Muted([&] { cleanUp(state); });
    if (client >= 0) msgctl(client, IPC_RMID, nullptr);
    rmdir(folder.c_str());
  }
};

Fixture &TheFixture() {
  static Fixture fixture;
  return fixture;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Fixture &f = TheFixture();
  ServiceState &state = f.state;
  g_engine = Engine{};
  g_engine.faults = data[0];
  const size_t payload = std::min(size - 1, kMsgPayloadSize + 64);

  // The message as a client would send it, and the record as it was sent.
  std::vector<unsigned char> message(sizeof(long) + payload);
  const long type = 1;
  std::memcpy(message.data(), &type, sizeof type);
  if (payload != 0) std::memcpy(message.data() + sizeof type, data + 1, payload);
  mymsgbuf sent{};
  std::memcpy(reinterpret_cast<unsigned char *>(&sent) + sizeof type, data + 1,
              std::min(payload, kMsgPayloadSize));
  const bool whole = payload >= kMsgPayloadSize;
  auto terminated = [](const char *field, size_t n) { return std::memchr(field, '\0', n) != nullptr; };
  const bool wellFormed =
      whole && terminated(sent.mtext, sizeof sent.mtext) && terminated(sent.moutFile, sizeof sent.moutFile) &&
      terminated(sent.mvoice, sizeof sent.mvoice) && terminated(sent.mlang, sizeof sent.mlang);

  Check(msgsnd(state.queues.msgqueue_id_service, message.data(), payload, IPC_NOWAIT) == 0);
  TurnResult result = TurnResult::kFatal;
  Muted([&] { result = polling(state); });
  Check(result == TurnResult::kContinue);
  Check(state.queues.msgqueue_id_service >= 0);

  if (!wellFormed) {
    Check(g_engine.lists == 0 && g_engine.texts.empty() && g_engine.stops == 0);
  } else {
    Check(g_engine.texts.size() <= 1);
    if (!g_engine.texts.empty()) Check(g_engine.texts[0] == escapeRewrite(sent.mtext));
    // The request's language and voice, when it names them, are the list's.
    if (g_engine.lists != 0) {
      if (sent.mlang[0] != '\0') Check(g_engine.lang == sent.mlang);
      if (sent.mvoice[0] != '\0') Check(g_engine.voice == sent.mvoice);
    }
  }

  // One answer, except for a stop that was served (it renewed the queue).
  mymsgbuf reply;
  long got = receiveRecord(state.queues.msgqueue_id_client, reply, 0, IPC_NOWAIT);
  const bool servedStop = g_engine.stops == 1;
  if (servedStop) {
    Check(wellFormed && sent.mprocess == kProcessStop && g_engine.texts.empty());
    Check(got < 0);
  } else {
    Check(got == static_cast<long>(kMsgPayloadSize));
    Check(reply.mtext[0] != '\0');
    if (std::strcmp(reply.mtext, "Done") == 0)
      Check(g_engine.texts.size() == 1 && (g_engine.faults & 7) == 0);
  }
  // Nothing is left behind for the next input.
  Check(receiveRecord(state.queues.msgqueue_id_client, reply, 0, IPC_NOWAIT) < 0);
  Check(receiveRecord(state.queues.msgqueue_id_service, reply, 0, IPC_NOWAIT) < 0);
  return 0;
}
