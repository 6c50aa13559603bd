// The broker, parameters, registry and log around unit-selection voices.
#include "voice_env.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/paramc.h"

namespace kxtest {

// Builds the parts a voice needs and takes them down again. The constructor only keeps its
// arguments and picks the file table: the caller's, which must outlive this object, or its own.
// Open puts the registry, parameter store and log object into the broker's record, where the
// parameter methods and the destructor find them. AddVoice touches only the file table, so it does
// not need Open first.
VoiceEnv::VoiceEnv(TestHeap &heap, TAMR_U32 logLevel, TestDataStreams *files, std::string headerText,
                   bool withMapping)
    : files(files != nullptr ? *files : ownFiles_),
      log(logLevel),
      heap_(heap),
      header_(std::move(headerText)),
      withMapping_(withMapping) {}

TAMR_ERROR VoiceEnv::Open() {
  broker_ = std::make_unique<TestBroker>(heap_, files, withMapping_, header_);
  TAMR_ERROR e = broker_->rc();
  if (e != 0) return e;
  RsrcRecord *rec = broker_->Record();
  KX_HRESOURCE h = broker_->Handle();
  // Each step runs only while e is 0, so the first error is the one returned; what was opened by
  // then stays in the record for the destructor.
  e = tts_kx_objc_ObjOpen(nullptr, h, &rec->pObjc);
  if (e == 0) e = tts_kx_paramc_ObjOpen(nullptr, h, &rec->pParamc);
  if (e == 0) e = tts_kx_log_ClassOpen(h, nullptr, &logClass_);
  if (e == 0) e = tts_kx_log_ObjOpen(logClass_, &rec->pLog);
  if (e == 0) e = tts_kx_log_SubscriberAdd(rec->pLog, log.Object(), TestLog::Subscriber());
  if (e == 0) e = SetParam("voice", "anna");
  if (e == 0) e = SetParam("reduction", "full");
  if (e == 0) e = SetParam("fecfg", "std");
  return e;
}

TAMR_ERROR VoiceEnv::SetParam(const std::string &name, const std::string &value) {
  RsrcRecord *rec = Record();
  if (rec == nullptr || rec->pParamc == nullptr) return 0x80000007;
  return tts_kx_paramc_ParamSetStr(rec->pParamc, name.c_str(), value.c_str());
}

TAMR_ERROR VoiceEnv::RemoveParam(const std::string &name) {
  RsrcRecord *rec = Record();
  if (rec == nullptr || rec->pParamc == nullptr) return 0x80000007;
  return tts_kx_paramc_ParamRemove(rec->pParamc, name.c_str());
}

std::string VoiceEnv::Param(const std::string &name, const std::string &missing) const {
  RsrcRecord *rec = Record();
  const char *text = nullptr;
  if (rec == nullptr || tts_kx_paramc_ParamGetStr(rec->pParamc, name.c_str(), &text) != 0) return missing;
  return text != nullptr ? text : "";
}

void VoiceEnv::AddVoice(const std::string &brokerString, const std::string &bytes) {
  std::string name = brokerString;
  // Taking the byte as unsigned char keeps values above 127 from reaching tolower as negative
  // numbers, which would be undefined.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return (char)std::tolower(c); });
  files.Add(name, bytes);
}

VoiceEnv::~VoiceEnv() {
  RsrcRecord *rec = Record();
  if (rec != nullptr) {
    // The log object closes before its class, and while its subscriber, the member log, still
    // exists.
    if (rec->pLog != nullptr) {
      EXPECT_EQ(tts_kx_log_ObjClose(rec->pLog), 0u);
      rec->pLog = nullptr;
    }
    if (logClass_ != nullptr) {
      EXPECT_EQ(tts_kx_log_ClassClose(logClass_), 0u);
    }
    EXPECT_EQ(tts_kx_paramc_ObjClose(rec->pParamc), 0u);
    rec->pParamc = nullptr;
    EXPECT_EQ(tts_kx_objc_ObjClose(rec->pObjc), 0u);
    rec->pObjc = nullptr;
  }
  // The broker goes last because the record used above comes from it.
  broker_.reset();
}

}  // namespace kxtest
