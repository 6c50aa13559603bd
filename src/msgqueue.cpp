// Message queues of client and service, and the client's request.
#include "msgqueue.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "escrewrite.h"

namespace {

constexpr int kQueueMode = 0600;
// Pause between tries of a client's send to a full queue.
constexpr std::chrono::microseconds kSendRetryPause{10000};
// The type of the claim record; no client sends it.
constexpr long kClaimType = 0x6b787474;

// A record's fault as it came, before its fields are terminated.
RecordFault Inspect(const mymsgbuf &buffer, size_t payloadBytes) {
  // The length has to be tested as well as the terminators: the buffer was zeroed before the
  // receive, so the missing tail of a short record would pass for terminated fields. A longer
  // payload cannot show up here, because the receive cuts it to kMsgPayloadSize.
  if (payloadBytes < kMsgPayloadSize) return RecordFault::kShort;
  auto terminated = [](const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; };
  if (!terminated(buffer.mtext, sizeof buffer.mtext) ||
      !terminated(buffer.moutFile, sizeof buffer.moutFile) ||
      !terminated(buffer.mvoice, sizeof buffer.mvoice) || !terminated(buffer.mlang, sizeof buffer.mlang))
    return RecordFault::kUnterminated;
  return RecordFault::kNone;
}

// Ends every text field of a received record inside the field, whatever
// the sender put there.
void TerminateFields(mymsgbuf &buffer) {
  // Overwriting the last byte changes nothing in a field that already holds a NUL; a field filled
  // to the brim loses its last character.
  buffer.mtext[sizeof buffer.mtext - 1] = '\0';
  buffer.moutFile[sizeof buffer.moutFile - 1] = '\0';
  buffer.mvoice[sizeof buffer.mvoice - 1] = '\0';
  buffer.mlang[sizeof buffer.mlang - 1] = '\0';
}

void PrintReceived(const mymsgbuf &buffer) {
  std::printf("Reading a message ...\n");
  // The %s conversions and strlen rely on TerminateFields having run on the record.
  std::printf("Type: %ld Text: %s Process: %d OutFile: %s Len: %zu\n", buffer.mtype, buffer.mtext,
              static_cast<int>(buffer.mprocess), buffer.moutFile, std::strlen(buffer.mtext));
}

}  // namespace

std::string queueKeyPath() {
  const char *path = std::getenv(kQueuePathVariable);
  // A variable that is set but empty counts as not set.
  return path != nullptr && *path != '\0' ? path : msgQPath;
}

int openOwnQueue(key_t key) {
  // Without IPC_EXCL this also opens a queue that already exists, possibly made by someone else,
  // which is why owner and mode are examined before the id is handed out.
  int queue = msgget(key, IPC_CREAT | kQueueMode);
  if (queue < 0) return -1;
  struct msqid_ds ds;
  if (msgctl(queue, IPC_STAT, &ds) != 0) {
    std::printf("Cannot examine message queue %d: %s\n", queue, std::strerror(errno));
    return -1;
  }
  const uid_t self = geteuid();
  // Both ids must match, because System V grants the owner's permissions to the creator as well as
  // to the current owner.
  if (ds.msg_perm.uid != self || ds.msg_perm.cuid != self) {
    std::printf("Message queue %d belongs to another user; it is not used.\n", queue);
    return -1;
  }
  if ((ds.msg_perm.mode & 0777) != kQueueMode) {
    // Only the nine permission bits are replaced. IPC_SET also writes the owner and the size limit
    // from `ds`, so the structure has to be the one IPC_STAT filled.
    ds.msg_perm.mode = static_cast<unsigned short>((ds.msg_perm.mode & ~0777) | kQueueMode);
    if (msgctl(queue, IPC_SET, &ds) != 0) {
      std::printf("Cannot restrict message queue %d to its owner: %s\n", queue, std::strerror(errno));
      return -1;
    }
  }
  return queue;
}

int create_msgqueue(MsgQueues &queues) {
  const std::string path = queueKeyPath();
  bool ok = true;
  queues.msgqueue_id_service = -1;
  queues.msgqueue_id_client = -1;
  // ftok derives the key from the file behind the path, so the path must exist and both programs
  // must use the same one. The differing project numbers, 5 and 7, keep the two keys apart.
  queues.serviceKey = ftok(path.c_str(), serviceID);
  if (queues.serviceKey == -1) {
    std::printf("ftok for serviceKey failed\n");
    ok = false;
  } else if ((queues.msgqueue_id_service = openOwnQueue(queues.serviceKey)) < 0) {
    std::printf("msgget for service message queue failed\n");
    ok = false;
  } else {
    std::printf("Msg queue service ready. ID: %d\n", queues.msgqueue_id_service);
  }
  queues.clientKey = ftok(path.c_str(), clientID);
  if (queues.clientKey == -1) {
    std::printf("ftok for clientKey failed\n");
    ok = false;
  } else if ((queues.msgqueue_id_client = openOwnQueue(queues.clientKey)) < 0) {
    std::printf("msgget for client message queue failed\n");
    ok = false;
  } else {
    std::printf("Msg queue client ready. ID: %d\n", queues.msgqueue_id_client);
  }
  // After -1 one of the ids may still be valid; a queue that was opened is neither closed nor
  // removed here.
  return ok ? 1 : -1;
}

bool remove_queue(int queue) {
  // Removal takes effect at once: messages still queued are lost, and calls blocked on the queue
  // fail.
  if (queue < 0 || msgctl(queue, IPC_RMID, nullptr) != 0) return false;
  std::printf("Msgqueue removed.\n");
  return true;
}

// The kernel notes the pid of the last successful msgrcv in the queue's msg_lrpid, the value
// liveReceiver reads. Sending a record without payload and taking it back sets that pid even when
// no request is waiting.
bool claimQueue(int queue) {
  struct {
    long mtype;
  } claim{kClaimType};
  if (msgsnd(queue, &claim, 0, IPC_NOWAIT) != 0) return false;
  // Selecting by kClaimType leaves requests that are already queued untouched and in order.
  return msgrcv(queue, &claim, 0, kClaimType, IPC_NOWAIT | MSG_NOERROR) >= 0;
}

pid_t liveReceiver(key_t key) {
  // Without IPC_CREAT a missing queue stays missing, so asking has no side effect.
  int queue = msgget(key, 0);
  if (queue < 0) return 0;
  struct msqid_ds ds;
  if (msgctl(queue, IPC_STAT, &ds) != 0) return 0;
  const pid_t receiver = ds.msg_lrpid;
  // The pid is 0 as long as nobody has received from the queue.
  if (receiver <= 0 || receiver == getpid()) return 0;
  // A process of another user still counts: it is running.
  if (kill(receiver, 0) == 0 || errno == EPERM) return receiver;
  return 0;
}

const char *recordFaultText(RecordFault fault) {
  switch (fault) {
    case RecordFault::kShort:
      return "Error: The message is shorter than a whole request.";
    case RecordFault::kUnterminated:
      return "Error: A text field of the message is not terminated.";
    case RecordFault::kRewriteTooLong:
      return "Error: The text is too long once its escape sequences are rewritten.";
    case RecordFault::kNone:
      break;
  }
  return "";
}

long receiveRecord(int queue, mymsgbuf &buffer, long type, int flags, RecordFault *fault) {
  if (fault != nullptr) *fault = RecordFault::kNone;
  std::memset(&buffer, 0, sizeof buffer);
  // MSG_NOERROR cuts an oversized message; without it the receive would fail and leave that
  // message in the queue, to fail again at the next try.
  ssize_t got = msgrcv(queue, &buffer, kMsgPayloadSize, type, flags | MSG_NOERROR);
  if (got < 0) {
    int saved = errno;
    std::memset(&buffer, 0, sizeof buffer);
    errno = saved;
    return -1;
  }
  // The inspection must come before TerminateFields, which would hide a missing terminator.
  if (fault != nullptr) *fault = Inspect(buffer, static_cast<size_t>(got));
  TerminateFields(buffer);
  return static_cast<long>(got);
}

long poll_message(int queue, mymsgbuf &buffer, long type, RecordFault *fault) {
  // The fault is kept locally because the rewrite below depends on it even when the caller passes
  // no `fault`.
  RecordFault found = RecordFault::kNone;
  long got = receiveRecord(queue, buffer, type, IPC_NOWAIT, &found);
  if (fault != nullptr) *fault = found;
  if (got < 0) return got;
  PrintReceived(buffer);
  // A faulty record is not rewritten. The test of `fault` stands last so that the rewrite runs
  // even when it is null.
  if (found == RecordFault::kNone && !escapeSection(buffer.mtext, sizeof buffer.mtext) && fault != nullptr)
    *fault = RecordFault::kRewriteTooLong;
  // An empty text gives 0, so only a negative result means that nothing was received.
  return static_cast<long>(std::strlen(buffer.mtext));
}

SendResult sendRecord(int queue, const mymsgbuf &buffer, bool wait) {
  // The size counts the payload only; the leading mtype is not part of it.
  if (msgsnd(queue, &buffer, kMsgPayloadSize, wait ? 0 : IPC_NOWAIT) == 0) {
    std::printf("msgsnd success\n");
    return SendResult::kSent;
  }
  // errno is saved before the printf calls, which may change it, and put back for the caller.
  int error = errno;
  if (!wait && (error == EINTR || error == EAGAIN)) return SendResult::kDropped;
  std::printf("msgsnd fail\n");
  std::printf("Error: %d\n", error);
  std::printf("%s\n", std::strerror(error));
  errno = error;
  return SendResult::kFailed;
}

SendResult sendToClient(int queue, mymsgbuf &buffer, long type, std::string_view text, int process,
                        std::string_view outFile, std::string_view lang, std::string_view voice) {
  std::printf("Sending a message ...\n");
  std::printf("Message queue ID client: %d\n", queue);
  // The reply echoes the request's values; one that could not be echoed
  // (it cannot happen for values taken from a record) is left empty.
  if (!fillRecord(buffer, type, text, process, outFile, lang, voice) &&
      !fillRecord(buffer, type, text, process, "", "", ""))
    return SendResult::kFailed;
  std::printf("TypeX: %ld Text: %s Process: %d OutFile: %s\n", buffer.mtype, buffer.mtext,
              static_cast<int>(buffer.mprocess), buffer.moutFile);
  // Not waiting keeps a full client queue from stalling the service; the reply is then dropped.
  return sendRecord(queue, buffer, false);
}

ClientResult sendToService(const MsgQueues &queues, mymsgbuf &buffer, long type, std::string_view text,
                           int process, std::string_view outFile, std::string_view lang,
                           std::string_view voice, const ClientTiming &timing, std::string *reply) {
  // Clearing first means `reply` stays empty on a timeout, a refusal or a failed send.
  if (reply != nullptr) reply->clear();
  std::printf("Sending a message ...\n");
  std::printf("Message queue ID: %d\n", queues.msgqueue_id_service);
  if (!fillRecord(buffer, type, text, process, outFile, lang, voice)) return ClientResult::kRefused;
  std::printf("Type: %ld Text: %s Process: %d OutFile: %s\n", buffer.mtype, buffer.mtext,
              static_cast<int>(buffer.mprocess), buffer.moutFile);
  // A full queue is waited for, but not past the deadline: with no service
  // to empty it, a waiting send would never return.
  auto deadline = std::chrono::steady_clock::now() + timing.deadline;
  SendResult sent;
  // kDropped stands for a full queue or an interrupted send, and both are tried again. The
  // deadline is checked after a try, so even a zero deadline gets one attempt.
  while ((sent = sendRecord(queues.msgqueue_id_service, buffer, false)) == SendResult::kDropped) {
    if (std::chrono::steady_clock::now() >= deadline) {
      std::printf("The service queue stays full.\nTimeout.\n");
      return ClientResult::kTimeout;
    }
    // The shorter pause wins: with the default timing that is 10 ms rather than about 1.05 s,
    // while a test with a smaller retryPause keeps its own.
    std::this_thread::sleep_for(std::min<std::chrono::microseconds>(timing.retryPause, kSendRetryPause));
  }
  if (sent != SendResult::kSent) return ClientResult::kSendFailed;
  // The text decides this, not `process`: a speak request whose text is exactly "stop" returns
  // here too, without looking for a reply.
  if (text == "stop") return ClientResult::kSent;

  // The wait loop prints the request, but `buffer` is overwritten by each receive and a
  // string_view need not end in a NUL, hence the copy.
  const std::string request(text);
  deadline = std::chrono::steady_clock::now() + timing.deadline;
  // The receive never blocks: a reply that never comes must not hold the
  // client past its deadline.
  for (;;) {
    long got = receiveRecord(queues.msgqueue_id_client, buffer, type, IPC_NOWAIT);
    if (got >= 0) {
      PrintReceived(buffer);
      escapeSection(buffer.mtext, sizeof buffer.mtext);
      std::printf("wait %s\n", buffer.mtext);
      // An empty reply does not end the wait; the loop goes on looking until the deadline.
      if (buffer.mtext[0] != '\0') {
        if (reply != nullptr) *reply = buffer.mtext;
        if (std::strcmp(buffer.mtext, "Done") == 0 && buffer.mtype == type) {
          std::printf("Processing done.\n");
          return ClientResult::kDone;
        }
        std::printf("The service answered: %s\n", buffer.mtext);
        return ClientResult::kErrorReply;
      }
    } else {
      std::printf("wait %s\n", request.c_str());
    }
    // Checked after each look, so at least one look is made. The wait can overrun the deadline by
    // about one retryPause.
    if (std::chrono::steady_clock::now() >= deadline) {
      std::printf("Timeout.\n");
      return ClientResult::kTimeout;
    }
    std::this_thread::sleep_for(timing.retryPause);
  }
}

int msgtool(const CommandLine &args, const ClientTiming &timing) {
  MsgQueues queues;
  if (create_msgqueue(queues) < 0) return 1;
  mymsgbuf buffer;
  ClientResult result;
  // The request's type is this process's id, and the service answers with
  // it: with several clients waiting, each takes only its own reply.
  const long ownType = static_cast<long>(getpid());
  switch (args.process) {
    case kProcessSpeak:
    case kProcessSave:
      std::printf("szOutFile: %s, msgLang: %s, msgVoice: %s\n", args.szOutFile.c_str(), args.msgLang.c_str(),
                  args.msgVoice.c_str());
      // An empty text would get no synthesis; it is refused here.
      if (!args.text || args.text->empty()) {
        // Returning here leaves the request unsent, though both queues have been opened and, where
        // missing, created.
        std::printf("No text to output.\n");
        return 1;
      }
      result = sendToService(queues, buffer, ownType, *args.text, args.process, args.szOutFile, args.msgLang,
                             args.msgVoice, timing);
      break;
    case kProcessStop:
      // The fixed text "stop" makes sendToService return right after the send; any text from the
      // command line is ignored.
      result = sendToService(queues, buffer, ownType, "stop", kProcessStop, args.szOutFile, args.msgLang,
                             args.msgVoice, timing);
      break;
    default:
      // Any other process value sends nothing and still counts as success.
      return 0;
  }
  return result == ClientResult::kDone || result == ClientResult::kSent ? 0 : 1;
}
