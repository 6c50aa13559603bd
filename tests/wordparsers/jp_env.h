// Surroundings of the Japanese parser's dictionary step and chart parser:
// a resource record with log capture, the dictionary service over a
// dictionary compiled from a short source, a counting lookup table, a parser
// object, swapped-in table sets, and readable dumps of boxes and trees.
#ifndef KX_TESTS_WORDPARSERS_JP_ENV_H
#define KX_TESTS_WORDPARSERS_JP_ENV_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dctlkp_env.h"
#include "frontend/wordparsers/jp_lookup.h"
#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "platform/rsrc.h"
#include "test_broker.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"

namespace jptest {

// Hiragana A I U E O, katakana A KA SA TA NA (two bytes each).
inline const std::string A = "\x82\xA0", I = "\x82\xA2", U = "\x82\xA4", E = "\x82\xA6", O = "\x82\xA8";
inline const std::string KA_A = "\x83\x41", KA_KA = "\x83\x4A", KA_SA = "\x83\x54", KA_TA = "\x83\x5E",
                         KA_NA = "\x83\x69";

// Swaps a table set in for one scope.
class SwapTables {
 public:
  explicit SwapTables(const tts_kx_JpTables *t) : previous_(tts_kx_jp_swap_tables(t)) {}
  ~SwapTables() { tts_kx_jp_swap_tables(previous_); }
  SwapTables(const SwapTables &) = delete;
  SwapTables &operator=(const SwapTables &) = delete;

 private:
  const tts_kx_JpTables *previous_;
};

struct Lookup {
  std::string name, key;
};

class JpEnv;
inline JpEnv *g_jpEnv = nullptr;

// The dictionary service over `source` (the language's own dictionary,
// dctcompile source text), opened by Open().
class JpEnv {
 public:
  explicit JpEnv(kxtest::TestHeap &heap, TAMR_U32 logLevel = 0) : log(logLevel), heap_(heap) {}
  ~JpEnv() { Close(); }
  JpEnv(const JpEnv &) = delete;
  JpEnv &operator=(const JpEnv &) = delete;

  TAMR_ERROR Open(const std::string &source, TAMR_S32 lookupMode = 1, TAMR_U16 parts = 1) {
    g_jpEnv = this;
    kxtest::AddDctLkpFiles(files, "[sys]\na\tb\n", source);
    broker_ = std::make_unique<kxtest::TestBroker>(heap_, files, true);
    TAMR_ERROR e = broker_->rc();
    if (e != 0) return e;
    RsrcRecord *r = broker_->Record();
    const KX_HRESOURCE h = broker_->Handle();
    if ((e = tts_kx_objc_ObjOpen(nullptr, h, &r->pObjc)) != 0) return e;
    if ((e = tts_kx_paramc_ObjOpen(nullptr, h, &r->pParamc)) != 0) return e;
    if ((e = tts_kx_log_ClassOpen(h, nullptr, &logClass_)) != 0) return e;
    if ((e = tts_kx_log_ObjOpen(logClass_, &r->pLog)) != 0) return e;
    if ((e = tts_kx_log_SubscriberAdd(r->pLog, log.Object(), kxtest::TestLog::Subscriber())) != 0) return e;
    if ((e = tts_kx_paramc_ParamSetStr(r->pParamc, "langcode", "enu")) != 0) return e;
    if ((e = dct_.Open(h)) != 0) return e;
    counting_ = *dct_.Table();
    counting_.LookupUtf = &CountLookup;
    counting_.PartLookupUtf = &CountPartLookup;
    dict = WparserDictRecord{&counting_, dct_.Handle(), parts, lookupMode, 0};
    parser = tts_kx_jparser_obj{};
    parser.heap = heap_.Engine();
    parser.log = r->pLog;
    parser.mod = &kMod;
    parser.begin = -1;
    parser.dict = dict;
    return 0;
  }

  TAMR_ERROR Close() {
    TAMR_ERROR first = dct_.Close();
    RsrcRecord *r = broker_ ? broker_->Record() : nullptr;
    if (r != nullptr) {
      if (r->pLog != nullptr && tts_kx_log_ObjClose(r->pLog) != 0 && first == 0) first = 1;
      r->pLog = nullptr;
      if (logClass_ != nullptr) tts_kx_log_ClassClose(logClass_);
      logClass_ = nullptr;
      if (r->pParamc != nullptr) tts_kx_paramc_ObjClose(r->pParamc);
      r->pParamc = nullptr;
      if (r->pObjc != nullptr) tts_kx_objc_ObjClose(r->pObjc);
      r->pObjc = nullptr;
    }
    broker_.reset();
    if (g_jpEnv == this) g_jpEnv = nullptr;
    return first;
  }

  // The keys looked up in "word" (and "char" after a '+').
  std::vector<std::string> Keys() const {
    std::vector<std::string> out;
    for (const auto &l : lookups) out.push_back(l.name == "char" ? "+" + l.key : l.key);
    return out;
  }

  kxtest::TestDataStreams files;
  kxtest::TestLog log;
  std::vector<Lookup> lookups;
  WparserDictRecord dict{};
  tts_kx_jparser_obj parser{};
  // A lookup that fails with this code once the given count is reached.
  long failLookupAt = 0;
  TAMR_ERROR failCode = 0;

 private:
  static TAMR_ERROR Fail() {
    JpEnv *env = g_jpEnv;
    if (env->failLookupAt > 0 && (long)env->lookups.size() == env->failLookupAt) return env->failCode;
    return 0;
  }
  static TAMR_ERROR CountLookup(KX_HSAFE h, const char *name, const char *key, char ***results, TAMR_U16 *selector,
                                uint8_t *separator) {
    g_jpEnv->lookups.push_back({name, key});
    if (TAMR_ERROR e = Fail()) return e;
    return g_jpEnv->dct_.Table()->LookupUtf(h, name, key, results, selector, separator);
  }
  static TAMR_ERROR CountPartLookup(KX_HSAFE h, const char *name, const char *key, char ***results,
                                    TAMR_U16 *selector, uint8_t *separator, uint8_t parts) {
    g_jpEnv->lookups.push_back({name, key});
    if (TAMR_ERROR e = Fail()) return e;
    return g_jpEnv->dct_.Table()->PartLookupUtf(h, name, key, results, selector, separator, parts);
  }

  static constexpr ModInfo kMod = {"WPARSER_IMPL", "5.0", 194};
  kxtest::TestHeap &heap_;
  std::unique_ptr<kxtest::TestBroker> broker_;
  KxLogClass *logClass_ = nullptr;
  kxtest::DctLkpShared dct_;
  IFeDctLkp counting_{};
};

// The value of one field of a word list, "-" when absent.
inline std::string Field(const tts_kx_WordInfo *info, const char *name) {
  char buffer[512];
  const int n = tts_kx_info_text(info, name, buffer, (int)sizeof buffer);
  return n < 0 ? "-" : std::string(buffer, (size_t)n);
}

// "surface/POS/PRON/WCOST" of a list, merged alternatives after '+'.
inline std::string Word(const tts_kx_WordInfo *info) {
  std::string s = Field(info, "WORD") + "/" + Field(info, "POS") + "/" + Field(info, "PRON") + "/" +
                  Field(info, "WCOST");
  for (const tts_kx_WordInfo *alt = info->alt; alt != nullptr; alt = alt->alt) s += "+" + Word(alt);
  return s;
}

// Every box as "start,k:word" in ascending (start, k), entries in order.
inline std::vector<std::string> Boxes(const tts_kx_BoxTable &table, int positions) {
  std::vector<std::string> out;
  for (int s = 0; s < positions; ++s)
    for (int k = 0; s + k < positions; ++k)
      for (const tts_kx_WordData *w =
               tts_kx_box_hash_get_leading_word(&table, s, k, tts_kx_box_hash_get_address(s, k));
           w != nullptr; w = w->next)
        out.push_back(std::to_string(s) + "," + std::to_string(k) + ":" + Word(w->info));
  return out;
}

}  // namespace jptest

#endif
