// Surroundings of the language identification (see lid_env.h).
#include "lid_env.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"

namespace kxtest {

namespace {
// Sets up the surroundings of the language identification and stands between it and the
// dictionary. Open copies the dictionary's function table and puts two recording lookups into it,
// which can return an injected error before passing the call on. These are plain functions without
// an object argument, so they find their environment through one global that Open sets: the last
// environment opened receives the calls. Sources go in before Open, models are opened after it,
// and Close takes things down in reverse.
LidEnv *g_env = nullptr;  // the one environment the counting table serves
}  // namespace

struct LidEnvTable {
  static bool Fails(LidEnv *env, TAMR_ERROR *code) {
    // The running lookup is already in the list, so the size is its own number: with failAt_ 5 the
    // fifth recorded lookup fails and the sixth passes.
    if (env->failAt_ > 0 && static_cast<long>(env->lookups.size()) == env->failAt_) {
      *code = env->failCode_;
      return true;
    }
    return false;
  }

  static TAMR_ERROR Lookup(KX_HSAFE h, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                           uint8_t *separator) {
    LidEnv *env = g_env;
    // Recorded before the failure test, so a failed lookup is listed too, with the selector as it
    // came in.
    env->lookups.push_back(LidLookup{name, key, *selector, false});
    TAMR_ERROR code = 0;
    if (Fails(env, &code)) return code;
    return env->dct_.Table()->LookupUtf(h, name, key, results, selector, separator);
  }

  static TAMR_ERROR PartLookup(KX_HSAFE h, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                               uint8_t *separator, uint8_t parts) {
    LidEnv *env = g_env;
    env->lookups.push_back(LidLookup{name, key, *selector, true});
    TAMR_ERROR code = 0;
    if (Fails(env, &code)) return code;
    return env->dct_.Table()->PartLookupUtf(h, name, key, results, selector, separator, parts);
  }

  static TAMR_ERROR Languages(KX_HSAFE h, const char *product, KxCompQueryLanguage *records, TAMR_U16 *count) {
    FakeLidQuery *q = static_cast<FakeLidQuery *>(h.pHandleData);
    ++q->calls;
    EXPECT_STREQ(product, "");
    if (records == nullptr) {
      if (q->countError != 0) return q->countError;
      *count = static_cast<TAMR_U16>(q->codes.size());
      return 0;
    }
    if (q->listError != 0) return q->listError;
    // Fills as many records as the caller has room for but then reports the full number: three
    // codes with room for two fill two records and set the count to 3.
    for (size_t i = 0; i < q->codes.size() && i < *count; ++i) {
      // strncpy adds no NUL to a code that fills its limit; the zeroed last byte ends it.
      std::memset(&records[i], 0, sizeof records[i]);
      std::strncpy(records[i].szLanguageCode, q->codes[i].c_str(), sizeof records[i].szLanguageCode - 1);
    }
    *count = static_cast<TAMR_U16>(q->codes.size());
    return 0;
  }
};

LidEnv::LidEnv(TestHeap &heap, TAMR_U32 logLevel) : log(logLevel), heap_(heap) {}

LidEnv::~LidEnv() {
  Close();
  // A later environment may have taken the global over, and its lookups still need it.
  if (g_env == this) g_env = nullptr;
}

void LidEnv::SetSources(const std::string &own, const std::string &common) {
  files.Add("sysdct/enu", DctImage("[fecfg]\npunc\t.,;:!?\"()\n" + own));
  files.Add("sysdct", DctImage("[ntscfg]\nnts_enu\tenu\n"));
  files.Add("lid", DctImage(common.empty() ? "[lidcfg]\nlidscope\tnone\n" : common));
}

void LidEnv::SetCommonImage(std::string image) { files.Add("lid", std::move(image)); }

TAMR_ERROR LidEnv::Open(const Params &params, bool withQuery) {
  g_env = this;
  broker_ = std::make_unique<TestBroker>(heap_, files, true);
  TAMR_ERROR e = broker_->rc();
  if (e != 0) return e;
  RsrcRecord *r = broker_->Record();
  const KX_HRESOURCE h = broker_->Handle();
  if ((e = tts_kx_objc_ObjOpen(nullptr, h, &r->pObjc)) != 0) return e;
  if ((e = tts_kx_paramc_ObjOpen(nullptr, h, &r->pParamc)) != 0) return e;
  if ((e = tts_kx_log_ClassOpen(h, nullptr, &logClass_)) != 0) return e;
  if ((e = tts_kx_log_ObjOpen(logClass_, &r->pLog)) != 0) return e;
  if ((e = tts_kx_log_SubscriberAdd(r->pLog, log.Object(), TestLog::Subscriber())) != 0) return e;
  if ((e = SetParam("langcode", "enu")) != 0) return e;
  for (const auto &p : params)
    if ((e = SetParam(p.first, p.second)) != 0) return e;
  if ((e = dct_.Open(h)) != 0) return e;
  counting_ = *dct_.Table();
  counting_.LookupUtf = &LidEnvTable::Lookup;
  counting_.PartLookupUtf = &LidEnvTable::PartLookup;
  queryTable_.pfGetLanguageList = &LidEnvTable::Languages;
  o.rsrc = r;
  o.hOwner = h;
  o.dct = &counting_;
  o.hDct = dct_.Handle();
  if (withQuery) {
    o.compQuery = &queryTable_;
    o.hCompQuery = KX_HSAFE{&query, 348};
  }
  return 0;
}

TAMR_ERROR LidEnv::OpenModels(TAMR_U32 *enabled) {
  TAMR_U32 on = 0;
  // Set before the calls, so that CloseModels also runs its cleanup after an attempt that failed
  // halfway.
  modelsOpen_ = true;
  TAMR_ERROR e = tts_kx_lid_ReadVoiceLanguages(&o);
  if (e == 0) e = tts_kx_lid_OpenModels(&o, &on);
  if (enabled != nullptr) *enabled = on;
  return e;
}

void LidEnv::CloseModels() {
  if (modelsOpen_) tts_kx_lid_CloseModels(&o);
  modelsOpen_ = false;
}

void LidEnv::FailLookupAt(long n, TAMR_ERROR code) {
  // Counts from the lookups recorded so far: with 3 in the list and n = 2, failAt_ becomes 5.
  // Clearing the list does not move it, so a reset belongs before this call.
  failAt_ = n <= 0 ? 0 : static_cast<long>(lookups.size()) + n;
  failCode_ = code;
}

TAMR_ERROR LidEnv::SetParam(const std::string &name, const std::string &value) {
  RsrcRecord *r = broker_ ? broker_->Record() : nullptr;
  if (r == nullptr || r->pParamc == nullptr) return 0x80000007;
  return tts_kx_paramc_ParamSetStr(r->pParamc, name.c_str(), value.c_str());
}

std::vector<std::string> LidEnv::Ranking(const LidScore *scores, size_t count) const {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back(scores[i].pCode != nullptr ? scores[i].pCode : "?");
  return out;
}

std::vector<std::string> LidEnv::Ranking(size_t segment) const {
  if (segment >= o.u16SegmentCount) return {};
  const CoLangSegment &s = o.pSegments[segment];
  return Ranking(s.pScores, s.u16LanguageCount);
}

// Runs on after an error and returns the first one. The null tests let it follow an Open that
// stopped early, and clearing each pointer keeps the destructor's call from closing it again after
// an explicit Close.
TAMR_ERROR LidEnv::Close() {
  CloseModels();
  TAMR_ERROR first = dct_.Close();
  RsrcRecord *r = broker_ ? broker_->Record() : nullptr;
  if (r != nullptr) {
    if (r->pLog != nullptr) {
      const TAMR_ERROR e = tts_kx_log_ObjClose(r->pLog);
      if (first == 0) first = e;
      r->pLog = nullptr;
    }
    if (logClass_ != nullptr) {
      const TAMR_ERROR e = tts_kx_log_ClassClose(logClass_);
      if (first == 0) first = e;
      logClass_ = nullptr;
    }
    if (r->pParamc != nullptr) {
      const TAMR_ERROR e = tts_kx_paramc_ObjClose(r->pParamc);
      if (first == 0) first = e;
      r->pParamc = nullptr;
    }
    if (r->pObjc != nullptr) {
      const TAMR_ERROR e = tts_kx_objc_ObjClose(r->pObjc);
      if (first == 0) first = e;
      r->pObjc = nullptr;
    }
  }
  // Last, as r points to the broker's record; o is reset with it because its rsrc is that same
  // record.
  broker_.reset();
  o = FeLidObject{};
  return first;
}

}  // namespace kxtest
