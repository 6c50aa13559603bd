// A resource record for tests with its services opened on request.
#include "test_rsrc.h"

#include <gtest/gtest.h>

namespace kxtest {

// Builds a resource record in layers: lock class, resource, then the services whose pointers are
// stored in the record. A failing step returns its code and leaves the earlier layers open for
// Close, which the destructor also calls.
TestResource::TestResource(TestHeap &heap, TestCritSec *critsec) : heap_(heap), critsec_(critsec) {}

TestResource::~TestResource() { Close(); }

TAMR_ERROR TestResource::Open() {
  // Without a TestCritSec the zeroed member table is passed; as a member it stays valid as long as
  // the lock class is in use.
  const KX_CRITSEC_INTERFACE *table = critsec_ ? critsec_->Interface() : &noLocks_;
  void *cls = critsec_ ? critsec_->ClassHandle() : nullptr;
  TAMR_ERROR e = tts_kx_critsec_cb_ClassOpen(heap_.Engine(), heap_.Handle(), table, cls, &lockClass_);
  if (e != 0) return e;
  e = tts_kx_rsrc_Open(heap_.Engine(), lockClass_, nullptr, nullptr, &handle_);
  if (e != 0) return e;
  return tts_kx_InitRsrcFunction(handle_, &record_);
}

TAMR_ERROR TestResource::OpenParamc() { return tts_kx_paramc_ObjOpen(nullptr, handle_, &record_->pParamc); }

TAMR_ERROR TestResource::OpenObjc() { return tts_kx_objc_ObjOpen(nullptr, handle_, &record_->pObjc); }

TAMR_ERROR TestResource::OpenLog(TestLog *app) {
  TAMR_ERROR e = tts_kx_log_ClassOpen(handle_, nullptr, &logClass_);
  if (e != 0) return e;
  e = tts_kx_log_ObjOpen(logClass_, &record_->pLog);
  if (e != 0 || app == nullptr) return e;
  return tts_kx_log_SubscriberAdd(record_->pLog, app->Object(), TestLog::Subscriber());
}

// The first failure skips the remaining steps, and its code is returned.
TAMR_ERROR TestResource::OpenAll(TestLog *app) {
  TAMR_ERROR e = Open();
  if (e == 0) e = OpenObjc();
  if (e == 0) e = OpenParamc();
  if (e == 0) e = OpenLog(app);
  return e;
}

void TestResource::Close() {
  // The global null record is shared, so its fields are neither closed nor cleared. Services that
  // were not opened are closed as null pointers, which is expected to answer 0.
  if (record_ != nullptr && record_ != &tts_kx_g_NullResource) {
    EXPECT_EQ(tts_kx_log_ObjClose(record_->pLog), 0u);
    record_->pLog = nullptr;
    if (logClass_ != nullptr) {
      EXPECT_EQ(tts_kx_log_ClassClose(logClass_), 0u);
      logClass_ = nullptr;
    }
    EXPECT_EQ(tts_kx_paramc_ObjClose(record_->pParamc), 0u);
    record_->pParamc = nullptr;
    EXPECT_EQ(tts_kx_objc_ObjClose(record_->pObjc), 0u);
    record_->pObjc = nullptr;
  }
  record_ = nullptr;
  // The resource was opened with the lock class, so it closes first.
  EXPECT_EQ(tts_kx_rsrc_Close(handle_), 0u);
  handle_ = KX_HRESOURCE{};
  if (lockClass_ != nullptr) {
    EXPECT_EQ(tts_kx_critsec_cb_ClassClose(&lockClass_), 0u);
  }
}

}  // namespace kxtest
