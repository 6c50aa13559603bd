// A broker class and object over a test data class.
#include "test_broker.h"

#include <gtest/gtest.h>

#include "platform/brkcalls.h"

namespace kxtest {

namespace {

// The header text install needs one registered header; nothing refers to it.
constexpr const char *kHeaderText =
    "<?xml version=\"1.0\"?><TAMREK><VERSION>TAMR_1.0</VERSION><HEADER><BROKERSTRING>test/none"
    "</BROKERSTRING></HEADER></TAMREK>";

}  // namespace

TestBroker::TestBroker(TestHeap &heap, TestDataStreams &files, bool withMapping, const std::string &headerText)
    : data_(heap, files, withMapping), header_(headerText.empty() ? kHeaderText : headerText) {
  rc_ = data_.rc();
  if (rc_ == 0) rc_ = data_.OpenResource(&handle_);
  if (rc_ == 0) rc_ = tts_kx_InitRsrcFunction(handle_, &record_);
  const IBroker *table = nullptr;
  if (rc_ == 0) rc_ = tts_kx_engbrk_GetInterface(1, &table);
  KxBrokerInstallInfo info{3, nullptr, 0, nullptr, header_.c_str()};
  if (rc_ == 0) rc_ = tts_kx_brk_ClassOpen(handle_, table, &info, &class_);
  if (rc_ == 0) rc_ = tts_kx_brk_ObjOpen("test", class_, &broker_);
  if (rc_ == 0) record_->pBroker = broker_;
}

TestBroker::~TestBroker() {
  if (broker_ != nullptr) {
    record_->pBroker = nullptr;
    EXPECT_EQ(tts_kx_brk_ObjClose(broker_), 0u);
  }
  if (class_ != nullptr) {
    EXPECT_EQ(tts_kx_brk_ClassClose(class_), 0u);
  }
}

}  // namespace kxtest
