// A resource record for tests: lock class and record over a test heap, and
// on request the parameter store, object registry and log opened into it.
#ifndef KX_TESTS_TEST_RSRC_H
#define KX_TESTS_TEST_RSRC_H

#include "kx_tts.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "test_critsec.h"
#include "test_heap.h"
#include "test_log.h"

namespace kxtest {

// Nothing is allocated before Open(), so a fault sweep can build it inside
// its body. The destructor closes whatever was opened, in reverse order,
// and reports close failures.
class TestResource {
 public:
  // `critsec` null gives locks that do nothing.
  explicit TestResource(TestHeap &heap, TestCritSec *critsec = nullptr);
  ~TestResource();
  TestResource(const TestResource &) = delete;
  TestResource &operator=(const TestResource &) = delete;

  // Lock class and resource record.
  TAMR_ERROR Open();
  // Each opens into the record; Open() must have succeeded.
  TAMR_ERROR OpenParamc();
  TAMR_ERROR OpenObjc();
  // Log class (no component subscribers unless a broker link is set) and
  // log object; `app`, when given, becomes the application subscriber.
  TAMR_ERROR OpenLog(TestLog *app = nullptr);
  // Open, then all three services.
  TAMR_ERROR OpenAll(TestLog *app = nullptr);

  KX_HRESOURCE Handle() const { return handle_; }
  RsrcRecord *Record() const { return record_; }
  KxParamc *Paramc() const { return record_ ? record_->pParamc : nullptr; }
  KxObjc *Objc() const { return record_ ? record_->pObjc : nullptr; }
  KxLog *Log() const { return record_ ? record_->pLog : nullptr; }

  // Closes everything now (the destructor then has nothing left to do).
  void Close();

 private:
  TestHeap &heap_;
  TestCritSec *critsec_;
  KX_CRITSEC_INTERFACE noLocks_{};
  KxLockClass *lockClass_ = nullptr;
  KX_HRESOURCE handle_{};
  RsrcRecord *record_ = nullptr;
  KxLogClass *logClass_ = nullptr;
};

}  // namespace kxtest

#endif
