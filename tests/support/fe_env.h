// Surroundings of the front-end components that work on the linguistic
// database, for tests, fuzz targets and benchmarks: a broker over in-memory
// language data, the parameter store, the object registry, a captured log,
// and the instance's shared services registered by name: "LINGDB" and
// "FE_DCTLKP" (the real ones, over the dictionaries among the files),
// "FE_DEPES" (the fake with C++ modules), "CLM" (a converter without
// settings), "PHONMAP" (the real service over the voice's phoneme map) and
// optionally a fake "INET". Helpers fill the sentence record and its tokens
// and read the word records back.
#ifndef KX_TESTS_FE_ENV_H
#define KX_TESTS_FE_ENV_H

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dctlkp_env.h"
#include "fake_depes.h"
#include "fake_inet.h"
#include "frontend/lingdb/database/lingdb.h"
#include "kx_tts.h"
#include "platform/inet.h"
#include "platform/rsrc.h"
#include "streams/marker.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"

namespace kxtest {

// A word record as read back; absent fields are empty (see the flags).
struct FeWord {
  TAMR_U16 id = 0;
  TAMR_U32 type = 0;
  TAMR_U16 from = 0, to = 0;
  std::string phon, tntag, pos, cgn, lng, multiphon, inputSpaceTag;
  std::string nlu, hexa, orilng, silType, prm;
  int priority = -1, silDur = -1, oov = -1;  // -1: not written
  bool hasPhon = false, hasTag = false, hasPos = false, hasLng = false;
  bool hasNlu = false, hasOrilng = false;
};

// A token record to write, or as read back (absent strings are empty).
struct FeToken {
  TAMR_U32 type = 0;
  TAMR_U16 from = 0, to = 0;
  std::string tag, norm, langMap, inputSpaceTag;  // written when not empty
};

class FrontEndEnv {
 private:
  TestDataStreams ownFiles_;

 public:
  using Params = std::vector<std::pair<std::string, std::string>>;

  // Nothing is opened before Open(), so that a fault sweep can build the
  // environment in its body. With `files` the broker reads those.
  explicit FrontEndEnv(TestHeap &heap, TAMR_U32 logLevel = 3, TestDataStreams *files = nullptr);
  ~FrontEndEnv();
  FrontEndEnv(const FrontEndEnv &) = delete;
  FrontEndEnv &operator=(const FrontEndEnv &) = delete;

  // "langcode" enu and "voice" anna, then `params`.
  static Params DefaultParams();
  // A phoneme map "phonmap/enu/anna" whose language map sends each W&Z+
  // symbol of `symbols` to its TTS phoneme (a default set when empty).
  static std::string PhonemeMap(const std::vector<std::pair<std::string, std::string>> &symbols = {});

  // Broker, parameters, registry and log, then the shared services in the
  // order above. The files need the dictionaries (AddDctLkpFiles) and the
  // phoneme map; `inet` registers the fake "INET" first.
  TAMR_ERROR Open(const Params &params = DefaultParams(), FakeInet *inet = nullptr);
  // The usual surroundings of a component test: the dictionaries (the
  // system dictionary with "nts_enu", `fecfg` lines in the main one's
  // "fecfg"), the phoneme map of "anna", then Open with the default
  // parameters followed by `params`.
  TAMR_ERROR OpenStandard(const std::string &fecfg = "", const Params &params = {});
  TAMR_ERROR SetParam(const std::string &name, const std::string &value);
  TAMR_ERROR RemoveParam(const std::string &name);

  KX_HRESOURCE Handle() const { return broker_ ? broker_->Handle() : KX_HRESOURCE{}; }
  RsrcRecord *Record() const { return broker_ ? broker_->Record() : nullptr; }
  const iLingDB *Ld() const { return ld_; }
  KX_HSAFE Db() const { return db_; }
  const IFeDctLkp *Dct() const { return dct_.Table(); }
  KX_HSAFE DctHandle() const { return dct_.Handle(); }

  // ---- The sentence ----
  // Empties the database and gives the sentence this text and markers
  // (none: no marker field).
  TAMR_ERROR NewSentence(const std::string &text, const std::vector<MarkerT> &markers = {});
  // Appends token records in this order.
  TAMR_ERROR AddTokens(const std::vector<FeToken> &tokens);
  // Appends word records in this order: type and positions, the strings
  // that are not empty (or whose has-flag is set) and the numbers that are
  // not -1.
  TAMR_ERROR AddWords(const std::vector<FeWord> &words);
  std::vector<FeWord> Words() const;
  std::vector<FeToken> Tokens() const;
  std::string Text() const;
  // LD_SE_SYNTAX (empty when absent).
  std::string Syntax() const;
  // Marks the sentence complete (LD_SE_EOS 1).
  TAMR_ERROR SetEos();
  std::vector<MarkerT> Markers() const;

  TestDataStreams &files;
  TestLog log;
  FakeDepes depes;

 private:
  TestHeap &heap_;
  std::unique_ptr<TestBroker> broker_;
  KxLogClass *logClass_ = nullptr;
  DctLkpShared dct_;
  const iLingDB *ld_ = nullptr;
  KX_HSAFE db_{};
  const void *clmTable_ = nullptr, *phonmapTable_ = nullptr;
  KX_HSAFE clm_{}, phonmap_{};
  std::vector<std::string> registered_;
};

// A marker at a position with a string argument (kept alive by the caller).
MarkerT FeMarker(TAMR_U32 type, TAMR_U32 pos, const char *text = nullptr, TAMR_U32 length = 0);

}  // namespace kxtest

#endif
