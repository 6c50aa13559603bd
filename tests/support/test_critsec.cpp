// Counting critical-section functions for the tests.
#include "test_critsec.h"

#include <gtest/gtest.h>

namespace kxtest {

TestCritSec::TestCritSec() {
  iface_.pfOpen = &TestCritSec::Open;
  iface_.pfClose = &TestCritSec::Close;
  iface_.pfEnter = &TestCritSec::Enter;
  iface_.pfLeave = &TestCritSec::Leave;
}

TestCritSec::~TestCritSec() {
  EXPECT_EQ(enters_, leaves_) << "critical sections entered and left unequally";
  EXPECT_EQ(live_, 0) << "critical sections left open";
}

TAMR_ERROR TestCritSec::Open(void *cls, void *, void **out) {
  // Attempts are counted apart from successful opens: after three calls, FailOpenAt(2) makes the
  // fifth attempt fail, and that attempt adds nothing to opens_ or live_.
  auto *self = static_cast<TestCritSec *>(cls);
  ++self->openCalls_;
  if (self->failOpenAt_ != 0 && self->openCalls_ == self->failOpenAt_) {
    *out = nullptr;
    return 0x8140200a;
  }
  ++self->opens_;
  ++self->live_;
  *out = new Lock{self, 0};
  return 0;
}

TAMR_ERROR TestCritSec::Close(void *h) {
  auto *l = static_cast<Lock *>(h);
  // A refused close leaves the lock allocated and counted in live_, so the caller still owns it
  // and the destructor reports it unless a later close succeeds.
  if (l->owner->failClose_) return 0x81402000;
  EXPECT_EQ(l->depth, 0) << "closing a critical section that is still entered";
  ++l->owner->closes_;
  --l->owner->live_;
  delete l;
  return 0;
}

TAMR_ERROR TestCritSec::Enter(void *h) {
  auto *l = static_cast<Lock *>(h);
  if (l->depth > 0) {
    ++l->owner->nested_;
    // A refused entry changes neither depth nor enters_, so it needs no matching leave. With
    // refusal off, nested entries are counted and each one needs its own leave.
    if (l->owner->failNested_) {
      ADD_FAILURE() << "critical section entered again while held";
      return 0x81402000;
    }
  }
  ++l->depth;
  ++l->owner->enters_;
  return 0;
}

TAMR_ERROR TestCritSec::Leave(void *h) {
  auto *l = static_cast<Lock *>(h);
  EXPECT_GT(l->depth, 0) << "leaving a critical section that was not entered";
  --l->depth;
  ++l->owner->leaves_;
  return 0;
}

}  // namespace kxtest
