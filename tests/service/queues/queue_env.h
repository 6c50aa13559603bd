// Test set-up for real System V queues: the keys are made from a temporary
// folder of the test's own (so runs do not meet), queues of those keys left
// by an earlier run are removed first, and none is left behind.
#ifndef KX_TESTS_SERVICE_QUEUE_ENV_H
#define KX_TESTS_SERVICE_QUEUE_ENV_H

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "msgqueue.h"
#include "test_datastream.h"

class QueueEnv : public testing::Test {
 protected:
  void SetUp() override {
    setenv(kQueuePathVariable, keyDir_.Path().c_str(), 1);
    RemoveQueues();
  }
  void TearDown() override {
    RemoveQueues();
    unsetenv(kQueuePathVariable);
  }

  key_t Key(int project) const { return ftok(keyDir_.Path().c_str(), project); }
  // The id of the existing queue of a project number, or -1.
  int Existing(int project) const { return msgget(Key(project), 0); }
  void RemoveQueues() const {
    for (int project : {serviceID, clientID}) {
      int id = Existing(project);
      if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    }
  }
  static msglen_t Waiting(int queue) {
    struct msqid_ds ds;
    return msgctl(queue, IPC_STAT, &ds) == 0 ? ds.msg_qnum : 0;
  }
  // Receives a record within `limit`; false when none came.
  static bool ReceiveWithin(int queue, mymsgbuf &record, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (receiveRecord(queue, record, 0, IPC_NOWAIT) < 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  kxtest::TempDir keyDir_;
};

#endif
