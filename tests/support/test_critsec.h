// Test critical-section table: counts opens, closes, enters and leaves,
// checks that they balance, can fail the Nth open, and can refuse a nested
// entry (an application's critical sections need not be re-entrant).
#ifndef KX_TESTS_TEST_CRITSEC_H
#define KX_TESTS_TEST_CRITSEC_H

#include "kx_tts.h"

namespace kxtest {

class TestCritSec {
 public:
  TestCritSec();
  ~TestCritSec();  // reports unbalanced enters/leaves and unclosed locks
  KX_CRITSEC_INTERFACE *Interface() { return &iface_; }
  void *ClassHandle() { return this; }

  long Opens() const { return opens_; }
  long Closes() const { return closes_; }
  long Enters() const { return enters_; }
  long Leaves() const { return leaves_; }
  long Depth() const { return enters_ - leaves_; }
  void FailOpenAt(long n) { failOpenAt_ = n <= 0 ? 0 : openCalls_ + n; }
  void FailClose(bool fail) { failClose_ = fail; }
  // Entering a lock that is already entered fails the test and returns an
  // error, as a non-re-entrant lock would deadlock there.
  void FailNestedEnter(bool fail) { failNested_ = fail; }
  long NestedEnters() const { return nested_; }

 private:
  struct Lock {
    TestCritSec *owner;
    long depth;
  };
  static TAMR_ERROR Open(void *cls, void *heap, void **out);
  static TAMR_ERROR Close(void *h);
  static TAMR_ERROR Enter(void *h);
  static TAMR_ERROR Leave(void *h);

  KX_CRITSEC_INTERFACE iface_;
  long opens_ = 0, closes_ = 0, enters_ = 0, leaves_ = 0, failOpenAt_ = 0, live_ = 0;
  long openCalls_ = 0, nested_ = 0;
  bool failClose_ = false, failNested_ = false;
};

}  // namespace kxtest

#endif
