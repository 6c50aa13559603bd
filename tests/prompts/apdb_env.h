// Surroundings of the prompt-database tests: a broker over in-memory files,
// parameter store and log in its resource record, and the owner record the
// databases reach their services through.
#ifndef KX_TESTS_PROMPTS_APDB_ENV_H
#define KX_TESTS_PROMPTS_APDB_ENV_H

#include <string>
#include <utility>
#include <vector>

#include "fake_inet.h"
#include "frontend/prompts/activeprompt_db.h"
#include "frontend/prompts/domain.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"
#include "tools/apdb_builder.h"

namespace aptest {

using Params = std::vector<std::pair<std::string, std::string>>;

// Attributes of a database that fits VoiceParams().
kxtools::ApdbSpec BaseSpec();
// One text prompt "Hello" (two words, three units) and, with `recorded`, a
// RECP group holding "Chime".
kxtools::ApdbSpec PromptSpec(bool recorded = false);
// The voice parameters BaseSpec() fits.
Params VoiceParams();

class Env {
 public:
  // `headerText` registers broker strings; `logLevel` above 3 makes the test
  // log a trace-tuning subscriber.
  Env(kxtest::TestHeap &heap, kxtest::TestDataStreams &files, TAMR_U32 logLevel = 3,
      const std::string &headerText = "");
  ~Env();
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

  TAMR_ERROR Open(const Params &params = VoiceParams());
  TAMR_ERROR OpenMemory(const std::string &bytes, activeprompt_db **db, const char *contentType = "",
                        const char *name = nullptr, KX_HSAFE fetch = KX_HSAFE{});
  TAMR_ERROR OpenBroker(const char *name, activeprompt_db **db, const char *contentType = "");
  KxParamc *Paramc() const { return broker_.Record()->pParamc; }
  KxHeap *Heap() const { return broker_.Record()->pHeap; }
  std::string Param(const std::string &name) const;

  kxtest::TestLog log;
  kxtest::FakeInet inet;
  domain_mngr owner{};

 private:
  kxtest::TestBroker broker_;
  KxLogClass *logClass_ = nullptr;
};

}  // namespace aptest

#endif
