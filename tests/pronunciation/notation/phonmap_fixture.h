// Shared pieces of the phoneme-map tests: PHMP files built with the
// builder, an environment (broker or plain files, parameter store, object
// registry, log capture) and the service opened over it.
#ifndef KX_TESTS_PRONUNCIATION_PHONMAP_FIXTURE_H
#define KX_TESTS_PRONUNCIATION_PHONMAP_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/pronunciation/notation/phonmap.h"
#include "platform/rsrc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"
#include "tools/phmp_builder.h"

namespace pmtest {

using Params = std::vector<std::pair<std::string, std::string>>;

// langcode "enu", voice "anna".
Params DefaultParams();

// The standard voice "phonmap/enu/anna":
//   LINF  version L1
//   LANG  a->a  b->b  @->@  t&S->tS|50:50  a&I->aI|30:70       LEXA a->father
//   SLAN  a->A2                                                 SLEX a->second
//   VINF  language enu, version V1
//   VOIC  a->a  b->b  e->e  _->_  a&I->aIx|30:40:30  t&S->C  #->#  VEXA a->apple
//   VINF  language deu
//   VOIC  Y->y  a->A  x->X                                      VEXA Y->tuer
//   SVOI  o->O                                                  SVEX o->boot
// and the IPA file "phonmap_ipa/enu": LINF version I1; "IPA " with
// a->a  t->t  tʃ->t&S  ʃ->S  aɪ->a&I  ə->@; SAPI with aa->a  t->t.
std::string StandardVoice();
std::string StandardIpa();
void AddStandardFiles(kxtest::TestDataStreams &files);

// UTF-16 of a UTF-8 text, and back.
std::u16string U16(const std::string &utf8);
std::string U8(const TAMR_U16 *text);

// Everything the service needs; the destructor closes what was opened in
// reverse order. Under a fault sweep any step of Open() may fail.
class Env {
 public:
  // `broker`: data through a broker object; else a record without one, so
  // that the service opens plain files.
  Env(kxtest::TestHeap &heap, kxtest::TestDataStreams &files, bool broker = true, TAMR_U32 logLevel = 3);
  ~Env();
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

  // Environment, then the service (the result of its ObjOpen).
  TAMR_ERROR Open(const Params &params = DefaultParams());
  TAMR_ERROR OpenEnvironment(const Params &params = DefaultParams());
  TAMR_ERROR OpenService();
  void CloseService();
  TAMR_ERROR SetParam(const std::string &name, const std::string &value);

  // Convenience over the table; the *rc variants return the code.
  std::string Tts(TAMR_S32 selector, const std::string &wzp, const char *language = nullptr, TAMR_ERROR *rc = nullptr);
  std::string Wzp(TAMR_S32 selector, const std::string &tts, const char *language = nullptr, TAMR_ERROR *rc = nullptr);
  // Slot 20 with a buffer of `size` bytes.
  std::string Sequence(TAMR_S32 selector, const std::string &wzp, TAMR_U16 size = 256,
                       const char *language = nullptr, TAMR_ERROR *rc = nullptr);

  const IPhonmap *t = nullptr;
  KX_HSAFE h{};
  kxtest::TestLog log;
  RsrcRecord *Record() const { return record_; }
  KX_HRESOURCE Resource() const { return handle_; }
  // Public message ids logged so far.
  std::vector<TAMR_U32> PublicIds() const;

 private:
  kxtest::TestHeap &heap_;
  kxtest::TestDataStreams &files_;
  bool withBroker_;
  std::unique_ptr<kxtest::TestBroker> broker_;
  std::unique_ptr<kxtest::TestDataClass> data_;
  KX_HRESOURCE handle_{};
  RsrcRecord *record_ = nullptr;
  KxLogClass *logClass_ = nullptr;
};

// The standard files and the service opened over them.
class Opened : public testing::Test {
 protected:
  void SetUp() override {
    AddStandardFiles(files);
    ASSERT_EQ(env.Open(), 0u);
  }
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  Env env{heap, files};
};

}  // namespace pmtest

#endif
