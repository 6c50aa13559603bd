// The rewrite-grammar service's test surroundings and fake dictionary.
#include "depes_env.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/objc.h"
#include "platform/paramc.h"

// Builds the surroundings a rewrite-grammar test runs in and scripts the dictionary service found
// there. Open() brings up the broker first, since the registry, parameter store and log hang off
// its record, then sets two parameters and registers the fake dictionary. Lookups come back
// through a function table, and the handle leads each static function to its FakeDictionary. The
// destructor takes the parts down while the broker's record still exists.
constexpr const char *kDctLkpName = "FE_DCTLKP";

namespace kxtest {

// The punctuation slot stays null until AnswerPunctuation() is called.
FakeDictionary::FakeDictionary() { table_.LookupUtf = &FakeDictionary::Lookup; }

void FakeDictionary::AnswerPunctuation(const std::vector<std::string> &characters) {
  punctuation_ = characters;
  table_.IsPunctUtf = &FakeDictionary::IsPunct;
}

TAMR_S32 FakeDictionary::IsPunct(KX_HSAFE h, const char *character) {
  // The return value has no room for an error, so a bad handle reads the same as "not
  // punctuation".
  if (h.u32Check != kCheck || h.pHandleData == nullptr || character == nullptr) return 0;
  const auto *self = static_cast<FakeDictionary *>(h.pHandleData);
  for (const std::string &p : self->punctuation_)
    if (p == character) return 1;
  return 0;
}

void FakeDictionary::Add(const std::string &subDict, const std::string &key, const std::string &entry) {
  // Adding the same key again appends, and the order of adding decides which entry a first-only
  // lookup returns.
  entries_[{subDict, key}].push_back(entry);
}

TAMR_ERROR FakeDictionary::Lookup(KX_HSAFE h, const char *subDict, const char *key, char ***results,
                                  TAMR_U16 *selector, uint8_t *separator) {
  if (h.u32Check != kCheck || h.pHandleData == nullptr) return 0x89802008;
  auto *self = static_cast<FakeDictionary *>(h.pHandleData);
  if (subDict == nullptr || key == nullptr || results == nullptr || selector == nullptr || separator == nullptr)
    return 0x89802007;
  // Logged with the selector as it came in, because the same variable carries the result count on
  // the way out. Scripted failures are logged too.
  self->calls_.push_back({subDict, key, *selector});
  if (self->fail_ != 0) return self->fail_;
  *separator = self->separator_;
  // The strings of the previous lookup die here, so a caller must copy what it wants to keep
  // before asking again.
  self->results_.clear();
  auto it = self->entries_.find({subDict, key});
  if (it != self->entries_.end()) {
    // With three entries under a key, selector 1 yields one result and selector 0 yields all
    // three.
    const bool firstOnly = *selector == 0xFFFF || *selector == 1 || *selector == 2;
    for (const std::string &e : it->second) {
      self->results_.push_back(e);
      if (firstOnly) break;
    }
  }
  self->pointers_.clear();
  // Pointers are taken only once results_ is complete, since growing the vector can move short
  // strings and their characters.
  for (std::string &r : self->results_) self->pointers_.push_back(r.data());
  // The closing null is not counted in the selector. An unknown key thus succeeds with a count of
  // 0 and an array holding just the null.
  self->pointers_.push_back(nullptr);
  *results = self->pointers_.data();
  *selector = (TAMR_U16)self->results_.size();
  return 0;
}

// ownFiles_ is declared ahead of files, so it already exists when the reference binds to it.
DepesEnv::DepesEnv(TestHeap &heap, TAMR_U32 logLevel, TestDataStreams *external)
    : files(external ? *external : ownFiles_), log(logLevel), heap_(heap) {}

TAMR_ERROR DepesEnv::Open(bool withDictionary) {
  broker_ = std::make_unique<TestBroker>(heap_, files);
  TAMR_ERROR e = broker_->rc();
  if (e != 0) return e;
  RsrcRecord *rec = broker_->Record();
  KX_HRESOURCE h = broker_->Handle();
  // From here each step runs only if the ones before it succeeded, and the first error code is
  // what the caller gets.
  e = tts_kx_objc_ObjOpen(nullptr, h, &rec->pObjc);
  if (e == 0) e = tts_kx_paramc_ObjOpen(nullptr, h, &rec->pParamc);
  if (e == 0) e = tts_kx_log_ClassOpen(h, nullptr, &logClass_);
  if (e == 0) e = tts_kx_log_ObjOpen(logClass_, &rec->pLog);
  if (e == 0) e = tts_kx_log_SubscriberAdd(rec->pLog, log.Object(), TestLog::Subscriber());
  if (e == 0) e = SetParam("langcode", "eng");
  if (e == 0) e = SetParam("voice", "anna");
  if (e == 0 && withDictionary) {
    KxObjcObject obj{KX_OBJC_KIND_INTERFACE, dictionary.Table(), dictionary.Handle(), 0};
    e = tts_kx_objc_RegisterObject(rec->pObjc, kDctLkpName, &obj);
    // Remembered so that the destructor unregisters only a name that was really registered.
    registered_ = e == 0;
  }
  return e;
}

TAMR_ERROR DepesEnv::SetParam(const std::string &name, const std::string &value) {
  RsrcRecord *rec = Record();
  // Without a broker record, as before Open(), there is no parameter store to write to.
  if (rec == nullptr) return 0x80000007;
  return tts_kx_paramc_ParamSetStr(rec->pParamc, name.c_str(), value.c_str());
}

TAMR_ERROR DepesEnv::RemoveParam(const std::string &name) {
  RsrcRecord *rec = Record();
  if (rec == nullptr) return 0x80000007;
  return tts_kx_paramc_ParamRemove(rec->pParamc, name.c_str());
}

DepesEnv::~DepesEnv() {
  RsrcRecord *rec = Record();
  if (rec != nullptr) {
    // The registered handle points into this object, so the entry has to go before the registry
    // closes and the dictionary member is destroyed.
    if (registered_) {
      EXPECT_EQ(tts_kx_objc_UnregisterObject(rec->pObjc, kDctLkpName), 0u);
    }
    if (rec->pLog != nullptr) {
      EXPECT_EQ(tts_kx_log_ObjClose(rec->pLog), 0u);
      rec->pLog = nullptr;
    }
    // The class closes after the log object that was opened from it.
    if (logClass_ != nullptr) {
      EXPECT_EQ(tts_kx_log_ClassClose(logClass_), 0u);
    }
    EXPECT_EQ(tts_kx_paramc_ObjClose(rec->pParamc), 0u);
    rec->pParamc = nullptr;
    EXPECT_EQ(tts_kx_objc_ObjClose(rec->pObjc), 0u);
    rec->pObjc = nullptr;
  }
  // Last, because the record used above was obtained from the broker.
  broker_.reset();
}

}  // namespace kxtest
