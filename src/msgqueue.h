// The two System V message queues between client and service: opening them
// for the owner only, receiving records that are always terminated, sending,
// and the client's request with its bounded wait for the reply.
#ifndef KX_SERVICE_MSGQUEUE_H
#define KX_SERVICE_MSGQUEUE_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "cmdline.h"
#include "msgrecord.h"

// Both keys come from ftok on this path, with the project numbers below.
inline constexpr const char *msgQPath = "/tmp";
inline constexpr int serviceID = 5;
inline constexpr int clientID = 7;
// When set, names the path the keys are made from instead of msgQPath, so
// that separate runs (the tests) get queues of their own.
inline constexpr const char *kQueuePathVariable = "KXTTS_QUEUE_PATH";

struct MsgQueues {
  int msgqueue_id_service = -1;
  int msgqueue_id_client = -1;
  key_t serviceKey = -1;
  key_t clientKey = -1;
};

// The path the keys are made from.
std::string queueKeyPath();

// Opens (creating when missing, mode 0600) the queue of `key`, and accepts it
// only when it belongs to this process's effective user; a looser mode of
// an own queue is narrowed to 0600. Returns the queue id, or -1.
int openOwnQueue(key_t key);

// Computes both keys and opens both queues (the second is tried even after
// the first failed). Returns 1 when both are open, else -1.
int create_msgqueue(MsgQueues &queues);

// Removes a queue; true on success.
bool remove_queue(int queue);

// Makes this process the last receiver of `queue` (a record of its own
// type, sent and taken at once), so that another service can see that the
// queue is served. False when the queue takes no record.
bool claimQueue(int queue);

// The process, other than this one, that last received from the existing
// queue of `key` and is still running; 0 when there is none.
pid_t liveReceiver(key_t key);

// What is wrong with a received record; every record is used only when
// kNone.
enum class RecordFault {
  kNone,
  kShort,           // fewer payload bytes than a whole record
  kUnterminated,    // a text field holds no NUL
  kRewriteTooLong,  // the text would not fit its field once rewritten
};

// The service's answer to a record with `fault` (not kNone).
const char *recordFaultText(RecordFault fault);

// Receives the first message of `type` (0: any) into `buffer`, which is
// zeroed first; an oversized message is cut to the record, and every text
// field is terminated at its end. `flags` are added to the receive (for
// instance IPC_NOWAIT). Returns the payload bytes, or -1 with errno set.
// `fault` (optional) is set to kShort or kUnterminated when the record as
// sent was such, else to kNone.
long receiveRecord(int queue, mymsgbuf &buffer, long type, int flags, RecordFault *fault = nullptr);

// Receives like receiveRecord without waiting, prints the record, applies the
// escape rewrite to the text of a whole record and returns the text's length
// after it; a failed receive gives its negative result with errno set.
// `fault` (optional) tells what is wrong with the record; a text that would
// not fit its field once rewritten stays as received.
long poll_message(int queue, mymsgbuf &buffer, long type, RecordFault *fault = nullptr);

enum class SendResult { kSent, kDropped, kFailed };

// Sends a filled record: waiting for room, or without waiting, in which case
// an interrupted send or a full queue is dropped silently (kDropped). A
// failure prints "msgsnd fail", the error number and its text, and leaves
// errno set.
SendResult sendRecord(int queue, const mymsgbuf &buffer, bool wait);

// Fills the reply record and sends it without waiting (as the service does).
SendResult sendToClient(int queue, mymsgbuf &buffer, long type, std::string_view text, int process,
                        std::string_view outFile, std::string_view lang, std::string_view voice);

// How long the client waits for its reply, and the pause between looks.
struct ClientTiming {
  std::chrono::milliseconds deadline{180000};
  std::chrono::microseconds retryPause{1048576};
};

enum class ClientResult {
  kDone,        // the reply "Done"
  kSent,        // a stop request, which gets no reply
  kErrorReply,  // any other reply: the service's error text
  kTimeout,     // no room for the request, or no reply, before the deadline
  kRefused,     // the request does not fit the record; nothing was sent
  kSendFailed,
};

// Sends one request of message type `type` to the service queue (waiting
// for room until the deadline) and, unless its text is "stop", looks for
// the reply of the same type on the client queue until the deadline,
// counted again from the send. The service answers every request with its
// type, so a client that sends its process id takes only its own reply;
// type 1 is the earlier form, shared by every client that uses it.
// `reply` (optional) receives the reply's text.
ClientResult sendToService(const MsgQueues &queues, mymsgbuf &buffer, long type, std::string_view text,
                           int process, std::string_view outFile, std::string_view lang,
                           std::string_view voice, const ClientTiming &timing = {},
                           std::string *reply = nullptr);

// Message mode: sends the request of the command line. Returns the exit
// status: 0 for "Done" or a sent stop, 1 when the queues cannot be opened,
// the request has no text or does not fit, the send fails, the service
// answers with an error text or no answer comes in time.
int msgtool(const CommandLine &args, const ClientTiming &timing = {});

#endif
