// The message queues of client and service over real System V queues:
// owner-only queues, records that are always terminated, the escape rewrite
// of received texts and the client's send, wait and timeout.
#include "msgqueue.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "queue_env.h"

namespace {

using std::chrono::milliseconds;

// These tests drive both ends of the message queues inside one process. The fixture opens the pair
// through create_msgqueue, keeps the ids in queues_ and what was printed in printed_, and inherits
// from QueueEnv a key folder of its own and the removal of the queues before and after. A test
// then puts records on a queue, by sendRecord or by a bare msgsnd when the record must be
// malformed, and reads them back with receiveRecord or poll_message. Tests of the client run a
// FakeService thread on the other end. Open() has to come first wherever queues_ is used.
class Queues : public QueueEnv {
 protected:
  void Open() {
    testing::internal::CaptureStdout();
    ASSERT_EQ(create_msgqueue(queues_), 1);
    printed_ = testing::internal::GetCapturedStdout();
  }
  MsgQueues queues_;
  std::string printed_;
};

TEST_F(Queues, BothQueuesAreTheOwnersOnly) {
  Open();
  EXPECT_EQ(queues_.serviceKey, Key(serviceID));
  EXPECT_EQ(queues_.clientKey, Key(clientID));
  EXPECT_NE(queues_.msgqueue_id_service, queues_.msgqueue_id_client);
  EXPECT_NE(
      printed_.find("Msg queue service ready. ID: " + std::to_string(queues_.msgqueue_id_service) + "\n"),
      std::string::npos);
  EXPECT_NE(printed_.find("Msg queue client ready. ID: " + std::to_string(queues_.msgqueue_id_client) + "\n"),
            std::string::npos);
  for (int id : {queues_.msgqueue_id_service, queues_.msgqueue_id_client}) {
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
    // The low nine bits are the permission bits, so 0600 means that neither group nor others can
    // read or write the queue.
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.msg_perm.uid, geteuid());
  }
  // Opening again finds the same queues.
  MsgQueues again;
  testing::internal::CaptureStdout();
  ASSERT_EQ(create_msgqueue(again), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(again.msgqueue_id_service, queues_.msgqueue_id_service);
  EXPECT_EQ(again.msgqueue_id_client, queues_.msgqueue_id_client);
}

TEST_F(Queues, LooseOrForeignQueuesAreNarrowedOrRefused) {
  // An own queue left with a permissive mode is narrowed to the owner.
  int loose = msgget(Key(serviceID), IPC_CREAT | 0666);
  ASSERT_GE(loose, 0);
  // Getting the same id back shows that the existing queue was kept and only its mode changed,
  // rather than a new queue being made in its place.
  EXPECT_EQ(openOwnQueue(Key(serviceID)), loose);
  struct msqid_ds ds;
  ASSERT_EQ(msgctl(loose, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.msg_perm.mode & 0777, 0600u);

  // A queue that belongs to another user is not used.
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a queue to another user";
  // IPC_SET also writes the group and the byte limit, so the change is made in the structure that
  // IPC_STAT filled and those two keep their values. The mode is opened up to 0666 on purpose: the
  // refusal must then come from the owner and not from missing permission.
  ds.msg_perm.uid = 65534;
  ds.msg_perm.mode = 0666;
  ASSERT_EQ(msgctl(loose, IPC_SET, &ds), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(openOwnQueue(Key(serviceID)), -1);
  MsgQueues queues;
  // One refused queue makes the whole result -1, although the client queue is opened all the same,
  // so a caller cannot take -1 to mean that no queue exists.
  EXPECT_EQ(create_msgqueue(queues), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("belongs to another user"), std::string::npos) << out;
  EXPECT_NE(out.find("msgget for service message queue failed\n"), std::string::npos) << out;
  // The client queue is still tried and opened.
  EXPECT_NE(out.find("Msg queue client ready."), std::string::npos) << out;
  EXPECT_GE(queues.msgqueue_id_client, 0);
}

TEST_F(Queues, RecordsRoundTrip) {
  Open();
  mymsgbuf sent;
  ASSERT_TRUE(fillRecord(sent, 1, "say this", 2, "/tmp/out.wav", "ENU", "Vox"));
  testing::internal::CaptureStdout();
  ASSERT_EQ(sendRecord(queues_.msgqueue_id_service, sent, true), SendResult::kSent);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "msgsnd success\n");
  mymsgbuf got;
  ASSERT_EQ(receiveRecord(queues_.msgqueue_id_service, got, 0, IPC_NOWAIT),
            static_cast<long>(kMsgPayloadSize));
  // The comparison runs over the whole struct, including any padding bytes, so the payload has to
  // carry those as well as the fields.
  EXPECT_EQ(std::memcmp(&got, &sent, sizeof got), 0);
  // Nothing more waiting: the receive fails at once and leaves a clean buffer.
  std::memset(&got, 'x', sizeof got);
  // The buffer was filled with x beforehand, so an empty text afterwards can only come from
  // receiveRecord clearing it. errno has to reach the caller unchanged, because ENOMSG is what
  // tells an empty queue from a real failure.
  EXPECT_EQ(receiveRecord(queues_.msgqueue_id_service, got, 0, IPC_NOWAIT), -1);
  EXPECT_EQ(errno, ENOMSG);
  EXPECT_EQ(got.mtext[0], '\0');
  EXPECT_EQ(poll_message(queues_.msgqueue_id_service, got, 0), -1);
}

TEST_F(Queues, ForeignRecordsAreCutAndTerminated) {
  Open();
  const int q = queues_.msgqueue_id_service;
  // Larger than a record and with no terminator anywhere: without cutting,
  // it would stay at the head of the queue and block it.
  std::vector<char> big(sizeof(long) + 5000, 'x');
  // A System V message starts with a long that must be positive, and the size given to msgsnd does
  // not count it. That is why the buffer holds sizeof(long) + 5000 bytes while 5000 is sent.
  long type = 1;
  std::memcpy(big.data(), &type, sizeof type);
  ASSERT_EQ(msgsnd(q, big.data(), 5000, 0), 0);
  // A short one: the fields it does not reach read as empty.
  struct {
    long mtype;
    char text[4];
  } small = {1, {'h', 'i', 'x', 'y'}};
  ASSERT_EQ(msgsnd(q, &small, 4, 0), 0);

  mymsgbuf got;
  // The returned length is that of a full record and not 5000: the excess is cut off during the
  // receive. Every text field then arrives full of x, so each strlen of size - 1 means that the
  // last byte was turned into the terminator.
  ASSERT_EQ(receiveRecord(q, got, 0, IPC_NOWAIT), static_cast<long>(kMsgPayloadSize));
  EXPECT_EQ(std::strlen(got.mtext), sizeof got.mtext - 1);
  EXPECT_EQ(std::strlen(got.moutFile), sizeof got.moutFile - 1);
  EXPECT_EQ(std::strlen(got.mvoice), sizeof got.mvoice - 1);
  EXPECT_EQ(std::strlen(got.mlang), sizeof got.mlang - 1);

  // Here the true payload length of 4 comes back, which lets a caller recognise a short record.
  // The four characters have no terminator of their own; hixy ends properly, and shows nothing of
  // the x record received into the same buffer before, because the rest of the buffer is zero.
  ASSERT_EQ(receiveRecord(q, got, 0, IPC_NOWAIT), 4);
  EXPECT_STREQ(got.mtext, "hixy");
  EXPECT_EQ(got.mprocess, 0);
  EXPECT_STREQ(got.moutFile, "");
  EXPECT_EQ(Waiting(q), 0u);
}

TEST_F(Queues, MalformedRecordsAreNamedAndNotRewritten) {
  Open();
  const int q = queues_.msgqueue_id_service;
  mymsgbuf whole;
  // The text begins with ## because the rewrite turns that into an escape byte. Finding the byte
  // later tells whether a record was rewritten or left as it came.
  ASSERT_TRUE(fillRecord(whole, 1, "##a", kProcessSpeak, "o.wav", "ENU", "Vox"));
  // Returns a copy of whole with one field overwritten to its last byte. The field is passed as a
  // pointer into whole; its distance from the start of whole is applied to the copy, so the
  // pointer must not point into any other record.
  auto unterminated = [&](char *field, size_t size) {
    mymsgbuf r = whole;
    std::memset(field - reinterpret_cast<char *>(&whole) + reinterpret_cast<char *>(&r), 'z', size);
    return r;
  };
  struct Case {
    const char *name;
    mymsgbuf record;
    size_t payload;
    RecordFault fault;
  };
  const Case cases[] = {
      {"whole", whole, kMsgPayloadSize, RecordFault::kNone},
      {"empty", whole, 0, RecordFault::kShort},
      {"no padding", whole, kMsgPayloadSize - 6, RecordFault::kShort},
      {"text", unterminated(whole.mtext, sizeof whole.mtext), kMsgPayloadSize, RecordFault::kUnterminated},
      {"file", unterminated(whole.moutFile, sizeof whole.moutFile), kMsgPayloadSize,
       RecordFault::kUnterminated},
      {"voice", unterminated(whole.mvoice, sizeof whole.mvoice), kMsgPayloadSize, RecordFault::kUnterminated},
      {"language", unterminated(whole.mlang, sizeof whole.mlang), kMsgPayloadSize,
       RecordFault::kUnterminated},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(msgsnd(q, &c.record, c.payload, 0), 0);
    mymsgbuf got;
    RecordFault fault = RecordFault::kNone;
    testing::internal::CaptureStdout();
    long length = poll_message(q, got, 0, &fault);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fault, c.fault);
    // Whatever came, every field ends inside itself; only a whole record is
    // rewritten.
    EXPECT_EQ(length, static_cast<long>(std::strlen(got.mtext)));
    EXPECT_LT(std::strlen(got.mtext), sizeof got.mtext);
    EXPECT_LT(std::strlen(got.moutFile), sizeof got.moutFile);
    EXPECT_LT(std::strlen(got.mvoice), sizeof got.mvoice);
    EXPECT_LT(std::strlen(got.mlang), sizeof got.mlang);
    const bool rewritten = std::string(got.mtext).find('\x1b') != std::string::npos;
    EXPECT_EQ(rewritten, c.fault == RecordFault::kNone);
  }
}

TEST_F(Queues, LiveReceiverIsAnotherRunningProcess) {
  Open();
  // This process's own receipts do not count.
  ASSERT_TRUE(claimQueue(queues_.msgqueue_id_service));
  EXPECT_EQ(liveReceiver(Key(serviceID)), 0);
  EXPECT_EQ(Waiting(queues_.msgqueue_id_service), 0u);  // the claim leaves nothing behind

  // The pipe keeps the child alive for as long as the parent wants. After claiming the queue the
  // child blocks in read, and the parent ends it by closing the write end: read then returns 0,
  // which satisfies >= 0 and gives exit status 0.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork();
  if (child == 0) {
    char c;
    // The child has to close its own copy of the write end. While that stayed open, read would
    // never see the end of the pipe and waitpid below would hang.
    close(hold[1]);
    // _exit leaves without running the exit handlers or flushing the stdio buffers that the child
    // inherited from the test program.
    _exit(claimQueue(queues_.msgqueue_id_service) && read(hold[0], &c, 1) >= 0 ? 0 : 1);
  }
  close(hold[0]);
  auto end = std::chrono::steady_clock::now() + milliseconds(5000);
  // The parent cannot know when the child has made its claim, so it asks repeatedly for up to five
  // seconds; the expectation after the loop reports a child that never showed up.
  while (liveReceiver(Key(serviceID)) != child && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(milliseconds(2));
  EXPECT_EQ(liveReceiver(Key(serviceID)), child);
  close(hold[1]);  // the child ends
  int status = 0;
  // The wait also reaps the child. Only then is its process id gone, and only then can
  // liveReceiver be expected to answer 0 again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(liveReceiver(Key(serviceID)), 0);
  EXPECT_EQ(liveReceiver(Key(99)), 0);  // no queue at all
}

TEST_F(Queues, ReceivedTextsAreRewritten) {
  Open();
  const int q = queues_.msgqueue_id_service;
  struct Case {
    std::string sent, received;
    bool refused;
  };
  // Exactly kMsgTextMax characters, the longest text fillRecord accepts. The rewrite turns .wav)
  // into 22.wav" as in the bell case above, which adds two characters, so the result would need
  // kMsgTextMax + 2.
  const std::string longWav = std::string(kMsgTextMax - 5, 'a') + ".wav)";
  const Case cases[] = {
      {"##pause=300\\ go", "\x1b\\pause=300\\ go", false},
      {"Hear \\audio(play=bell.wav)", "Hear (\x1b\\audio=\"bell22.wav\"", false},
      // Two characters longer than the field: kept as it came.
      {longWav, longWav, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sent.substr(0, 30));
    mymsgbuf record;
    ASSERT_TRUE(fillRecord(record, 1, c.sent, 1, "", "", ""));
    testing::internal::CaptureStdout();
    ASSERT_EQ(sendRecord(q, record, true), SendResult::kSent);
    // Starts with a value that no case expects, so poll_message has to set the fault itself, also
    // when there is none.
    RecordFault fault = RecordFault::kShort;
    long length = poll_message(q, record, 0, &fault);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(length, static_cast<long>(c.received.size()));
    EXPECT_EQ(std::string(record.mtext), c.received);
    EXPECT_EQ(fault, c.refused ? RecordFault::kRewriteTooLong : RecordFault::kNone);
    // The line about reading must begin right where the line about sending ends, at offset 15, so
    // nothing else may be printed between the two.
    EXPECT_EQ(out.find("Reading a message ...\nType: 1 Text: "), std::string("msgsnd success\n").size())
        << out;
  }
}

// Plays the service: takes one request and answers with `replies`.
class FakeService {
 public:
  // The thread works on its own copies of the queue ids and the replies. It starts while the
  // constructor runs, and since thread_ is the last member, request_ and got_ are already
  // initialised when it writes to them. The wait for a request is limited to five seconds, so a
  // client that sends nothing cannot make Join hang for ever.
  FakeService(const MsgQueues &queues, std::vector<std::string> replies)
      : thread_([this, queues, replies] {
          got_ = QueueEnvAccess::ReceiveWithin(queues.msgqueue_id_service, request_, milliseconds(5000));
          for (const std::string &r : replies) {
            mymsgbuf reply;
            fillRecord(reply, 1, r, 0, "", "", "");
            msgsnd(queues.msgqueue_id_client, &reply, kMsgPayloadSize, 0);
          }
        }) {}
  // Destroying a std::thread that is still joinable terminates the program, so the destructor
  // joins even when a failed assertion leaves the test early.
  ~FakeService() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Joining first makes the thread's writes visible here and guarantees that request_ no longer
  // changes. Got does the same for got_.
  const mymsgbuf &Request() {
    Join();
    return request_;
  }
  bool Got() {
    Join();
    return got_;
  }

 private:
  // ReceiveWithin is a protected static member of QueueEnv. Deriving from it and naming it in a
  // using declaration makes it callable here without ever creating a fixture object.
  struct QueueEnvAccess : QueueEnv {
    using QueueEnv::ReceiveWithin;
  };
  mymsgbuf request_{};
  bool got_ = false;
  std::thread thread_;
};

TEST_F(Queues, ClientEndsOnTheFirstNonEmptyReply) {
  Open();
  const ClientTiming quick{milliseconds(3000), std::chrono::microseconds(2000)};
  struct Case {
    std::vector<std::string> replies;
    ClientResult result;
    std::string reply;
  };
  const Case cases[] = {
      {{"Done"}, ClientResult::kDone, "Done"},
      {{"", "Done"}, ClientResult::kDone, "Done"},  // an empty reply is no answer
      {{"Error opening output file x: No such file or directory"},
       ClientResult::kErrorReply,
       "Error opening output file x: No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reply);
    // Each case has a service of its own, which answers a single request. Its destructor joins at
    // the end of the turn, so no thread of one case can take the request of the next.
    FakeService service(queues_, c.replies);
    mymsgbuf buffer;
    std::string reply;
    testing::internal::CaptureStdout();
    ClientResult result =
        sendToService(queues_, buffer, 1, "hello", kProcessSave, "/tmp/o.wav", "ENU", "Vox", quick, &reply);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(reply, c.reply);
    ASSERT_TRUE(service.Got());
    EXPECT_STREQ(service.Request().mtext, "hello");
    EXPECT_EQ(service.Request().mprocess, kProcessSave);
    EXPECT_STREQ(service.Request().moutFile, "/tmp/o.wav");
    EXPECT_STREQ(service.Request().mlang, "ENU");
    EXPECT_STREQ(service.Request().mvoice, "Vox");
    if (c.result == ClientResult::kDone) {
      EXPECT_NE(out.find("Processing done.\n"), std::string::npos) << out;
    }
  }
  // Replies left behind would be read as answers by a later client, so the empty reply must have
  // been consumed as well as the one that ended the wait.
  EXPECT_EQ(Waiting(queues_.msgqueue_id_client), 0u);
}

TEST_F(Queues, ClientGivesUpAtItsDeadline) {
  Open();
  mymsgbuf buffer;
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  ClientResult result = sendToService(queues_, buffer, 1, "anyone?", kProcessSpeak, "", "", "",
                                      ClientTiming{milliseconds(300), std::chrono::microseconds(20000)});
  std::string out = testing::internal::GetCapturedStdout();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result, ClientResult::kTimeout);
  // The lower bound shows that the client does not give up early. The upper bound is generous, so
  // that a slow machine does not fail the test.
  EXPECT_GE(waited, milliseconds(300));
  EXPECT_LT(waited, milliseconds(2000));
  EXPECT_NE(out.find("wait anyone?\n"), std::string::npos);
  // "Timeout.\n" has 9 characters, so this compares the very end of the output: nothing is printed
  // after it.
  EXPECT_EQ(out.substr(out.size() - 9), "Timeout.\n");
  // The request is still waiting for a service.
  EXPECT_EQ(Waiting(queues_.msgqueue_id_service), 1u);
}

TEST_F(Queues, ClientGivesUpOnAQueueThatStaysFull) {
  Open();
  // No service empties the queue: fill it to its byte limit.
  mymsgbuf filler;
  ASSERT_TRUE(fillRecord(filler, 1, "waiting", kProcessSpeak, "", "", ""));
  int queued = 0;
  // With IPC_NOWAIT a full queue makes msgsnd fail instead of block. Only successful sends are
  // counted, and the bound of 10000 stops the loop if the limit is never met.
  while (msgsnd(queues_.msgqueue_id_service, &filler, kMsgPayloadSize, IPC_NOWAIT) == 0)
    ASSERT_LT(++queued, 10000);
  // EAGAIN confirms that the loop ended because the queue is full and not for another error,
  // without which the rest would test nothing.
  ASSERT_EQ(errno, EAGAIN);
  for (const char *text : {"anyone?", "stop"}) {
    SCOPED_TRACE(text);
    mymsgbuf buffer;
    auto start = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    ClientResult result = sendToService(queues_, buffer, 1, text, kProcessSpeak, "", "", "",
                                        ClientTiming{milliseconds(200), std::chrono::microseconds(20000)});
    std::string out = testing::internal::GetCapturedStdout();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, ClientResult::kTimeout);
    EXPECT_GE(waited, milliseconds(200));
    EXPECT_LT(waited, milliseconds(2000));
    EXPECT_NE(out.find("The service queue stays full.\nTimeout.\n"), std::string::npos) << out;
  }
  // The count is the same as before both attempts: a request that timed out while being sent is
  // not on the queue and cannot be served later.
  EXPECT_EQ(Waiting(queues_.msgqueue_id_service), static_cast<msglen_t>(queued));
}

TEST_F(Queues, StopIsSentWithoutWaiting) {
  Open();
  CommandLine args;
  args.mode = kModeMessage;
  args.process = kProcessStop;
  testing::internal::CaptureStdout();
  // The text is left unset and msgtool supplies the word stop itself. Nobody plays the service and
  // the deadline is zero, so the exit code 0 has to come from the sending alone.
  EXPECT_EQ(msgtool(args, ClientTiming{milliseconds(0), std::chrono::microseconds(0)}), 0);
  testing::internal::GetCapturedStdout();
  mymsgbuf got;
  ASSERT_EQ(receiveRecord(queues_.msgqueue_id_service, got, 0, IPC_NOWAIT),
            static_cast<long>(kMsgPayloadSize));
  EXPECT_STREQ(got.mtext, "stop");
  EXPECT_EQ(got.mprocess, kProcessStop);
}

TEST_F(Queues, ClientRefusesRequestsThatCannotBeServed) {
  struct Case {
    int process;
    std::optional<std::string> text;
    std::string lang;
    const char *message;
  };
  // A missing text and an empty one are refused alike. The last text is one character over
  // kMsgTextMax, the smallest length that no longer fits.
  const Case cases[] = {
      {kProcessSpeak, std::nullopt, "", "No text to output.\n"},
      {kProcessSave, std::string(), "", "No text to output.\n"},
      {kProcessSave, std::string("hi"), "ENGLISH", "The language is too long for the message"},
      {kProcessSpeak, std::string(kMsgTextMax + 1, 'a'), "", "The text is too long for the message"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    CommandLine args;
    args.mode = kModeMessage;
    args.process = c.process;
    args.text = c.text;
    args.msgLang = c.lang;
    testing::internal::CaptureStdout();
    EXPECT_EQ(msgtool(args, ClientTiming{milliseconds(0), std::chrono::microseconds(0)}), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // This test never calls Open: msgtool makes the queues itself even for a request it then
    // refuses, so the queue must exist and be empty.
    int service = Existing(serviceID);
    ASSERT_GE(service, 0);
    EXPECT_EQ(Waiting(service), 0u);  // nothing was sent
  }
}

}  // namespace
