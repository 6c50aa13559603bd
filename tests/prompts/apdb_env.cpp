// Surroundings of the prompt-database tests.
#include "apdb_env.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/paramc.h"

namespace aptest {

kxtools::ApdbSpec BaseSpec() {
  kxtools::ApdbSpec s = kxtools::ApdbSampleSpec();
  s.groups.clear();
  return s;
}

kxtools::ApdbSpec PromptSpec(bool recorded) {
  kxtools::ApdbSpec s = kxtools::ApdbSampleSpec();
  if (recorded) {
    kxtools::ApdbPrompt chime;
    chime.name = "Chime";
    chime.system = "ding";
    chime.recording = 4;
    s.groups.push_back({true, {chime}});
  }
  return s;
}

Params VoiceParams() {
  return {{"langcode", "ENU"}, {"voice", "demovox"}, {"voicecomponentid", "DEMO-1"}};
}

Env::Env(kxtest::TestHeap &heap, kxtest::TestDataStreams &files, TAMR_U32 logLevel, const std::string &headerText)
    : log(logLevel), broker_(heap, files, true, headerText) {}

Env::~Env() {
  if (broker_.rc() != 0) return;
  RsrcRecord *r = broker_.Record();
  if (r->pLog != nullptr) {
    EXPECT_EQ(tts_kx_log_ObjClose(r->pLog), 0u);
  }
  r->pLog = nullptr;
  if (logClass_ != nullptr) {
    EXPECT_EQ(tts_kx_log_ClassClose(logClass_), 0u);
  }
  if (r->pParamc != nullptr) {
    EXPECT_EQ(tts_kx_paramc_ObjClose(r->pParamc), 0u);
  }
  r->pParamc = nullptr;
}

TAMR_ERROR Env::Open(const Params &params) {
  TAMR_ERROR e = broker_.rc();
  if (e != 0) return e;
  RsrcRecord *r = broker_.Record();
  const KX_HRESOURCE hr = broker_.Handle();
  if ((e = tts_kx_paramc_ObjOpen(nullptr, hr, &r->pParamc)) != 0) return e;
  if ((e = tts_kx_log_ClassOpen(hr, nullptr, &logClass_)) != 0) return e;
  if ((e = tts_kx_log_ObjOpen(logClass_, &r->pLog)) != 0) return e;
  if ((e = tts_kx_log_SubscriberAdd(r->pLog, log.Object(), kxtest::TestLog::Subscriber())) != 0) return e;
  for (const auto &p : params) {
    if ((e = tts_kx_paramc_ParamSetStr(r->pParamc, p.first.c_str(), p.second.c_str())) != 0) return e;
  }
  owner.hRsrc = hr;
  owner.pInet = inet.Table();
  owner.hInet = inet.Handle();
  return 0;
}

TAMR_ERROR Env::OpenMemory(const std::string &bytes, activeprompt_db **db, const char *contentType,
                           const char *name, KX_HSAFE fetch) {
  return tts_kx_activeprompt_db_ObjOpen(&owner, contentType, name, bytes.data(), (TAMR_U32)bytes.size(), fetch, db);
}

TAMR_ERROR Env::OpenBroker(const char *name, activeprompt_db **db, const char *contentType) {
  return tts_kx_activeprompt_db_ObjOpen(&owner, contentType, name, nullptr, 0, KX_HSAFE{}, db);
}

std::string Env::Param(const std::string &name) const {
  const char *v = nullptr;
  if (tts_kx_paramc_ParamGetStr(Paramc(), name.c_str(), &v) != 0) return "<missing>";
  return v ? v : "";
}

}  // namespace aptest
