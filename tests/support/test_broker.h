// A broker over test data: the data class of a TestDataClass, a broker
// class installed from a header text and one broker object, so that modules
// reading broker data (by name, in mapped windows) run over in-memory files.
#ifndef KX_TESTS_TEST_BROKER_H
#define KX_TESTS_TEST_BROKER_H

#include <string>

#include "kx_tts.h"
#include "platform/broker.h"
#include "platform/rsrc.h"
#include "test_datastream.h"
#include "test_heap.h"

namespace kxtest {

// Data names open the file of the same (lower-case) name in `files`.
// Construction opens everything; rc() tells how it went (under a fault
// sweep it may fail, and then Get() is null). The broker object is also
// installed in the resource record. Destruction closes all of it. Without
// `headerText` the broker knows one header that nothing refers to.
class TestBroker {
 public:
  TestBroker(TestHeap &heap, TestDataStreams &files, bool withMapping = false, const std::string &headerText = "");
  ~TestBroker();
  TestBroker(const TestBroker &) = delete;
  TestBroker &operator=(const TestBroker &) = delete;

  TAMR_ERROR rc() const { return rc_; }
  KxBroker *Get() const { return broker_; }
  RsrcRecord *Record() const { return record_; }
  KX_HRESOURCE Handle() const { return handle_; }

 private:
  TestDataClass data_;
  std::string header_;  // the broker may keep pointers into it
  KX_HRESOURCE handle_{};
  RsrcRecord *record_ = nullptr;
  KxBrokerClass *class_ = nullptr;
  KxBroker *broker_ = nullptr;
  TAMR_ERROR rc_ = 0;
};

}  // namespace kxtest

#endif
