// Component query service over a header text with many pipelines: voice
// search (IETF tags, scoring, PRIORITY, the "0.0.0" version), pipeline
// names, the lists and their counts, NTS and CLM information, fault sweeps.
#include "core/compquery.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/brkcalls.h"
#include "platform/dataclass.h"
#include "platform/paramc.h"
#include "test_critsec.h"
#include "test_datastream.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "tools/dctcompile.h"
#include "tools/header_builder.h"
#include "tools/riffwriter.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One entry of the header text. `bs` is the key handed to the header builder, and `params` becomes
// its PARAMETERS section. An empty `params` leaves that section out, just as an empty `priority`
// leaves out its tag, so a test can register a pipeline with neither.
struct Pipe {
  std::string bs;
  Fields params;
  std::string priority;  // empty: no PRIORITY tag
};

// One header text registering every pipeline (one prolog, several roots).
std::string HeaderText(const std::vector<Pipe> &pipes) {
  // An XML declaration may stand only at the very start of a text, so the joined documents must
  // share one. The first document keeps its own because `text` is still empty then. Later ones
  // lose their leading 22 characters, but only if these match this string exactly; a document that
  // begins otherwise is appended whole.
  static const std::string prolog = "<?xml version=\"1.0\"?>\n";
  std::string text;
  for (const Pipe &p : pipes) {
    kxtools::HeaderBuilder hb(p.bs);
    if (!p.priority.empty()) hb.Tag("PRIORITY", p.priority);
    if (!p.params.empty()) hb.Section("PARAMETERS", p.params);
    std::string doc = hb.Build();
    if (!text.empty() && doc.compare(0, prolog.size(), prolog) == 0) doc.erase(0, prolog.size());
    text += doc;
  }
  return text;
}

// Builds the eight parameters that the voice pipelines of these tests have in common. `more` is
// appended and replaces nothing, so a name that is already among the eight would end up in the
// list twice. Pass only new names there, such as "langversion" or "vopversion".
Fields Voice(const std::string &language, const std::string &code, const std::string &ietf,
             const std::string &voice, const std::string &gender, const std::string &age,
             const std::string &hz, const std::string &model, Fields more = {}) {
  Fields f = {{"language", language}, {"langcode", code}, {"langietf", ietf},  {"voice", voice},
              {"gender", gender},     {"age", age},       {"frequencyhz", hz}, {"voicemodel", model}};
  f.insert(f.end(), more.begin(), more.end());
  return f;
}

// The installed voices of most tests, in the broker's (case-insensitive) order.
const std::vector<Pipe> &Installed() {
  // Shared by the three full-model anna pipelines. The premium one spells out its own list and has
  // neither "langversion" nor "langid". The language list test depends on this: it expects 5.1.0
  // and 9 for English, taken from anna's 16 kHz pipeline.
  static const Fields annaMore = {{"langversion", "5.1.0"}, {"langid", "9"}, {"voiceversion", "1.0.0"}};
  // Many tests count on these exact entries, so adding or moving one changes their expected counts
  // and winners. The first entry is a trap: it has the highest PRIORITY, 9, and a complete voice,
  // but its key does not begin with "pipeline/", so no search may return it. Jorge (spu) comes
  // before maria (spm), which fixes the code listed for Spanish.
  static const std::vector<Pipe> pipes = {
      {"fe/fe_dummy", Voice("english", "enu", "en-US", "ghost", "male", "adult", "22050", "full"), "9"},
      {"pipeline/english/anna/16/text/pcm",
       Voice("english", "enu", "en-US", "anna", "female", "adult", "16000", "full", annaMore), ""},
      {"pipeline/english/anna/22/ssml/pcm",
       Voice("english", "enu", "en-US", "anna", "female", "adult", "22050", "full", annaMore), ""},
      {"pipeline/english/anna/22/text/pcm",
       Voice("english", "enu", "en-US", "anna", "female", "adult", "22050", "full", annaMore), ""},
      {"pipeline/english/anna/22/premium/2.0.1/text/pcm",
       Voice("english", "enu", "en-US", "anna", "female", "adult", "22050", "premium",
             {{"voiceoperatingpoint", "premium"}, {"vopversion", "2.0.1"}, {"voiceversion", "1.0.0"}}),
       "1"},
      {"pipeline/english/john/11/text/pcm",
       Voice("english", "enu", "en-US", "john", "male", "adult", "11025", "full",
             {{"voiceversion", "2.0.0"}}),
       ""},
      {"pipeline/english/kate/22/text/pcm",
       Voice("english", "eng", "en-GB", "kate", "female", "child", "22050", "full"), ""},
      {"pipeline/french/marie/16/text/pcm",
       Voice("french", "frf", "fr", "marie", "female", "adult", "16000", "full", {{"langversion", "4.0.0"}}),
       ""},
      {"pipeline/german/petra/22/text/pcm",
       Voice("german", "ged", "de-DE", "petra", "female", "adult", "22050", "full", {{"langgroup", "gmx"}}),
       ""},
      {"pipeline/spanish/jorge/22/text/pcm",
       Voice("spanish", "spu", "es-US", "jorge", "male", "adult", "22050", "full"), ""},
      {"pipeline/spanish/maria/22/text/pcm",
       Voice("spanish", "spm", "es-MX", "maria", "female", "adult", "22050", "full"), ""},
  };
  return pipes;
}

// A resource record with parameter store, log and broker class over a
// header text, the record's broker object, and the query object.
class QueryEnv {
 public:
  // With `files`, data opened through the broker is read from them.
  explicit QueryEnv(kxtest::TestHeap &heap, kxtest::TestLog *log = nullptr,
                    kxtest::TestDataStreams *files = nullptr)
      : heap_(heap), files_(files), res_(heap, &cs_), log_(log) {}
  // Closes in the reverse order of Open: the query, then the broker object, then the broker class.
  // Each step is guarded, because Open may have stopped at any point, as it does over and over in
  // the fault sweeps, and then just the parts that were opened may be closed.
  ~QueryEnv() {
    if (handle_.pHandleData) {
      EXPECT_EQ(compquery_ObjClose(handle_), 0u);
    }
    if (rec_ && rec_->pBroker) {
      EXPECT_EQ(tts_kx_brk_ObjClose(rec_->pBroker), 0u);
    }
    // The broker object is gone by now, while the record lives on until `res_` is destroyed after
    // this body. Clearing the pointer keeps the record's own teardown from meeting a closed
    // object. The data class pointer is cleared below for the same reason, since the record merely
    // borrows it.
    if (rec_) rec_->pBroker = nullptr;
    if (cls_) {
      EXPECT_EQ(tts_kx_brk_ClassClose(cls_), 0u);
    }
    if (rec_) rec_->pDataClass = nullptr;
  }

  // `classParams` are set in the record's store before the query opens.
  TAMR_ERROR Open(const std::string &text, const Fields &classParams = {}) {
    // The order of the steps matters. The record has to exist before anything can be stored in it,
    // the parameters have to be set before the query opens because it takes its rescan interval at
    // that moment, and the broker object has to be in the record before compquery_ObjOpen, which
    // fails without one. The first error is returned at once and the destructor clears up what was
    // opened until then.
    TAMR_ERROR e = res_.OpenAll(log_);
    if (e) return e;
    rec_ = res_.Record();
    if (files_ != nullptr) {
      // Replaces the data class of the record, so that the queries which open "sysdct" or "clm"
      // read the test's streams. Without `files` the record keeps what OpenAll gave it.
      data_ = std::make_unique<kxtest::TestDataClass>(heap_, *files_);
      if ((e = data_->rc()) != 0) return e;
      rec_->pDataClass = data_->Get();
    }
    for (const auto &p : classParams)
      if ((e = tts_kx_paramc_ParamSetStr(rec_->pParamc, p.first.c_str(), p.second.c_str())) != 0) return e;
    const IBroker *table = nullptr;
    if ((e = tts_kx_engbrk_GetInterface(1, &table)) != 0) return e;
    KxBrokerInstallInfo info{3, nullptr, 0, nullptr, text.c_str()};
    if ((e = tts_kx_brk_ClassOpen(res_.Handle(), table, &info, &cls_)) != 0) return e;
    // Opened straight into the record's field, because that is where the query looks for the
    // broker when it opens. The destructor closes it through the same field.
    if ((e = tts_kx_brk_ObjOpen("x", cls_, &rec_->pBroker)) != 0) return e;
    return compquery_ObjOpen(KX_HSAFE{}, res_.Handle(), &handle_);
  }

  KX_HSAFE H() const { return handle_; }
  KX_HRESOURCE Handle() const { return res_.Handle(); }
  RsrcRecord *Rec() const { return rec_; }
  KxParamc *Params() const { return rec_->pParamc; }
  KxBrokerClass *Class() const { return cls_; }
  // Gives the tests a view of the query's own state, such as its rescan interval and the time of
  // the last rescan. It is null until Open has succeeded.
  KxCompQuery *Query() const { return static_cast<KxCompQuery *>(handle_.pHandleData); }

 private:
  kxtest::TestHeap &heap_;
  kxtest::TestDataStreams *files_;
  std::unique_ptr<kxtest::TestDataClass> data_;  // outlives the record that borrows it
  // Has to stay declared before `res_`. The constructor passes its address on to the resource, and
  // members are destroyed in reverse order, so the resource goes first and the critical section is
  // still there while it does.
  kxtest::TestCritSec cs_;
  kxtest::TestResource res_;
  kxtest::TestLog *log_;
  RsrcRecord *rec_ = nullptr;
  KxBrokerClass *cls_ = nullptr;
  // Starts out zeroed, and the destructor takes a null `pHandleData` to mean that no query was
  // opened.
  KX_HSAFE handle_{};
};

// A request from field names as the pipelines' parameters spell them.
KxCompQueryRequest Request(const Fields &fields) {
  // Zeroing the request is what makes short requests work: an empty text or a frequency of 0 puts
  // no condition on the search. A request with just a voice therefore fits any pipeline of that
  // voice, whatever its model or frequency.
  KxCompQueryRequest r{};
  for (const auto &[name, value] : fields) {
    // Cuts a value to the width of its field and always terminates it. A misspelled field name
    // ends in the failure at the bottom of the chain; if it were skipped, the request would be
    // wider than the test meant and could still find a voice.
    auto set = [&](char *field, size_t width) { snprintf(field, width, "%s", value.c_str()); };
    if (name == "language")
      set(r.szLanguage, sizeof r.szLanguage);
    else if (name == "langcode")
      set(r.szLanguageCode, sizeof r.szLanguageCode);
    else if (name == "langietf")
      set(r.szLanguageIETF, sizeof r.szLanguageIETF);
    else if (name == "langgroup")
      set(r.szLanguageGroup, sizeof r.szLanguageGroup);
    else if (name == "voice")
      set(r.szVoice, sizeof r.szVoice);
    else if (name == "gender")
      set(r.szGender, sizeof r.szGender);
    else if (name == "age")
      set(r.szAge, sizeof r.szAge);
    else if (name == "frequencyhz")
      r.u32FrequencyHz = static_cast<TAMR_U32>(std::stoul(value));
    else if (name == "voicemodel")
      set(r.szVoiceModel, sizeof r.szVoiceModel);
    else if (name == "voiceoperatingpoint")
      set(r.szVoiceOperatingPoint, sizeof r.szVoiceOperatingPoint);
    else if (name == "vopversion")
      set(r.szVopVersion, sizeof r.szVopVersion);
    else if (name == "doctype")
      set(r.szDocType, sizeof r.szDocType);
    else if (name == "outputtype")
      set(r.szOutputType, sizeof r.szOutputType);
    else
      ADD_FAILURE() << "unknown request field " << name;
  }
  return r;
}

// "voice/model/operating point/version/frequency" of a resolved request.
std::string Summary(const KxCompQueryRequest &r) {
  // An unset text leaves two slashes side by side. "kate/full//0.0.0/22050" is a voice without an
  // operating point, and "ghost////8000" one that has neither model, operating point nor version.
  return std::string(r.szVoice) + "/" + r.szVoiceModel + "/" + r.szVoiceOperatingPoint + "/" +
         r.szVopVersion + "/" + std::to_string(r.u32FrequencyHz);
}

}  // namespace

TEST(CompQuery, InterfaceVersionsAndSlots) {
  const void *table = nullptr;
  for (TAMR_U32 v : {0u, 1u, 0x100u, 0x301u}) {
    // Cleared for each version, so that a table left over from the previous round cannot satisfy
    // the check below. The accepted numbers have 0 or 1 in their low byte; 2 is refused and leaves
    // the pointer null.
    table = nullptr;
    EXPECT_EQ(tts_kx_compquery_GetInterface(v, &table), 0u) << v;
    EXPECT_NE(table, nullptr);
  }
  table = nullptr;
  EXPECT_EQ(tts_kx_compquery_GetInterface(2, &table), 0x89502001u);
  EXPECT_EQ(table, nullptr);
  ASSERT_EQ(tts_kx_compquery_GetInterface(1, &table), 0u);
  const auto *t = static_cast<const ICompQuery *>(table);
  EXPECT_EQ(t->pfReserved3, nullptr);  // no class open or close
  EXPECT_EQ(t->pfReserved4, nullptr);
  EXPECT_EQ(t->pfObjOpen, &compquery_ObjOpen);
  EXPECT_EQ(t->pfFindVoice, &tts_kx_compquery_FindVoice);
  EXPECT_EQ(t->pfGetCLMInfo, &tts_kx_compquery_GetCLMInfo);
  // The broker hands it out as the built-in component "compquery".
  KxGetInterfaceFn fn = nullptr;
  ASSERT_EQ(tts_kx_brkhlp_GetBuiltinInterface("compquery", &fn, nullptr, nullptr), 0u);
  EXPECT_EQ(fn, &tts_kx_compquery_GetInterface);
}

TEST(CompQuery, OpenCloseAndHandles) {
  kxtest::TestHeap heap;
  kxtest::TestLog log(3);
  {
    QueryEnv env(heap, &log);
    ASSERT_EQ(env.Open(HeaderText(Installed()), {{"voice_rescan_interval", "30"}}), 0u);
    EXPECT_EQ(env.H().u32Check, KX_COMPQUERY_CHECK);
    EXPECT_EQ(env.Query()->u32RescanInterval, 30u);
    EXPECT_TRUE(log.HasText("voice_rescan_interval=30"));
    // The query holds a broker object other than the record's, but one class serves both. Closing
    // the query thus leaves the record's broker object open, and QueryEnv closes that one
    // separately afterwards.
    EXPECT_NE(env.Query()->broker, env.Rec()->pBroker);
    EXPECT_EQ(env.Query()->brokerClass, env.Class());
    EXPECT_EQ(compquery_ObjReopen(env.H()), 0u);
    EXPECT_EQ(compquery_ObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), 0x89502006u);

    // Every operation checks its handle first.
    KX_HSAFE bad = env.H();
    // Only the check number of this copy is wrong; its data pointer is still the live query. The
    // failed ObjClose must therefore leave the query untouched, since `env` closes it later
    // through the good handle. The last check below turns this round, with the right number and a
    // null pointer.
    bad.u32Check = 347;
    TAMR_U16 n = 1;
    KxCompQueryRequest r{};
    KxCompQueryLanguage lang{};
    char text[64];
    KxCompQueryClm clm;
    EXPECT_EQ(compquery_ObjClose(bad), 0x89502008u);
    EXPECT_EQ(compquery_ObjReopen(bad), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_GetProductList(bad, nullptr, &n), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_GetLanguageList(bad, "p", nullptr, &n), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_GetVoiceList(bad, "p", &lang, nullptr, &n), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_GetDocTypeList(bad, "p", "english", nullptr, &n), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_GetSpeechDBList(bad, "p", &lang, "anna", nullptr, &n), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_FindVoice(bad, nullptr, nullptr, &r), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_FindVoiceEx(bad, nullptr, nullptr, &r), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_GetPipelineName(bad, &r, sizeof text, text), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_GetNTSInfo(bad, "p", &lang, text, sizeof text), 0x89502008u);
    EXPECT_EQ(tts_kx_compquery_GetCLMInfo(bad, "p", &lang, &clm), 0x89502008u);
    EXPECT_EQ(compquery_ObjClose(KX_HSAFE{nullptr, KX_COMPQUERY_CHECK}), 0x89502008u);
  }
  // A resource record without a broker object cannot hold a query.
  kxtest::TestResource res(heap);
  ASSERT_EQ(res.OpenAll(), 0u);
  // Filled with values that are not null, so that the check after the failed open shows the handle
  // being cleared and not just left alone.
  KX_HSAFE h{reinterpret_cast<void *>(1), 1};
  EXPECT_NE(compquery_ObjOpen(KX_HSAFE{}, res.Handle(), &h), 0u);
  EXPECT_EQ(h.pHandleData, nullptr);
}

// The comparison ignores case and gives the same answer in either direction. A two-letter tag fits
// a longer one only if a dash follows those two letters: "en" fits "en-GB" but not "eng" or
// "enx-US". One letter does not get this rule, as "e" and "e-x" show. Two full tags must agree in
// their region too, except that es-MX and es-US count as equal; es-ES stays apart. A null tag
// equals an empty one.
TEST(CompQuery, IetfTagComparison) {
  struct Case {
    const char *a, *b;
    int match;  // 0 equal
  } const cases[] = {
      {"en-US", "en-us", 0}, {"en", "en-GB", 0},    {"EN-gb", "en", 0},    {"en", "en", 0},
      {"en", "eng", 1},      {"en", "enx-US", 1},   {"es-mx", "es-us", 0}, {"ES-US", "es-MX", 0},
      {"es-mx", "es-es", 1}, {"en-US", "en-GB", 1}, {"", "", 0},           {nullptr, "", 0},
      {"e", "e-x", 1},       {"fr", "fr-CA", 0},    {"fr-CA", "fr-FR", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(compquery_LangIETFCmp(c.a, c.b), c.match) << (c.a ? c.a : "(null)") << " vs " << c.b;
}

// Two cases need a closer look. Version 0.0.0 at 22050 Hz shuts out the premium anna, which has
// 2.0.1, so its PRIORITY is of no help and a full one is found. Petra has the code "ged" and
// declares the group "gmx"; the declared group hides the one that the code would give, so "gex"
// finds nothing. Kate declares none and is found through "ENX", derived from her code "eng".
TEST(CompQuery, FindVoiceMatchesRequestFields) {
  struct Case {
    const char *what;
    Fields request;
    TAMR_ERROR rc;
    const char *found;  // Summary() on success
  } const cases[] = {
      // All fitting pipelines score 0 without a current voice: PRIORITY decides.
      {"language of IETF form", {{"language", "en-US"}}, 0, "anna/premium/premium/2.0.1/22050"},
      {"IETF form in other case", {{"language", "EN-us"}}, 0, "anna/premium/premium/2.0.1/22050"},
      {"two-letter tag matches longer ones",
       {{"langietf", "en"}, {"voice", "kate"}},
       0,
       "kate/full//0.0.0/22050"},
      {"es-mx matches es-us", {{"langietf", "es-mx"}, {"voice", "jorge"}}, 0, "jorge/full//0.0.0/22050"},
      {"longer tag matches two-letter one", {{"langietf", "fr-FR"}}, 0, "marie/full//0.0.0/16000"},
      {"other region does not match", {{"langietf", "en-AU"}}, 0x8950200d, nullptr},
      {"model in other case", {{"voicemodel", "PREMIUM"}}, 0, "anna/premium/premium/2.0.1/22050"},
      {"model that only begins alike", {{"voicemodel", "prem"}}, 0x8950200d, nullptr},
      // A pipeline without "vopversion" has version 0.0.0: first fitting one wins.
      {"version 0.0.0",
       {{"voice", "anna"}, {"vopversion", "0.0.0"}, {"frequencyhz", "22050"}},
       0,
       "anna/full//0.0.0/22050"},
      {"explicit version",
       {{"voice", "anna"}, {"vopversion", "2.0.1"}},
       0,
       "anna/premium/premium/2.0.1/22050"},
      {"group derived from langcode", {{"langgroup", "ENX"}, {"voice", "kate"}}, 0, "kate/full//0.0.0/22050"},
      {"declared group wins over derived", {{"langgroup", "gex"}}, 0x8950200d, nullptr},
      {"declared group", {{"langgroup", "gmx"}}, 0, "petra/full//0.0.0/22050"},
      {"frequency exactly", {{"frequencyhz", "11025"}}, 0, "john/full//0.0.0/11025"},
      {"frequency not rounded", {{"frequencyhz", "11000"}}, 0x8950200d, nullptr},
      {"gender and age",
       {{"language", "English"}, {"gender", "female"}, {"age", "child"}},
       0,
       "kate/full//0.0.0/22050"},
      {"language code", {{"langcode", "ENG"}}, 0, "kate/full//0.0.0/22050"},
      {"components are not pipelines", {{"voice", "ghost"}}, 0x8950200d, nullptr},
      {"document and output type not matched",
       {{"voice", "marie"}, {"doctype", "ssml"}, {"outputtype", "mp3"}},
       0,
       "marie/full//0.0.0/16000"},
  };
  kxtest::TestHeap heap;
  QueryEnv env(heap);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  for (const Case &c : cases) {
    // Built anew for each case, because a successful search fills the empty fields. A request used
    // again would carry the last voice along as conditions.
    KxCompQueryRequest r = Request(c.request);
    EXPECT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), c.rc) << c.what;
    // `found` is null in the failing cases, so the summary may be compared only after an expected
    // success.
    if (c.rc == 0) {
      EXPECT_EQ(Summary(r), c.found) << c.what;
    }
  }
}

TEST(CompQuery, FindVoiceFillsTheRequest) {
  kxtest::TestHeap heap;
  QueryEnv env(heap);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  KxCompQueryRequest r = Request({{"language", "en-US"}, {"voice", "john"}});
  // This text fits no pipeline, yet the search has to succeed and hand it back unchanged: the
  // field is neither matched nor filled.
  snprintf(r.szReserved1, sizeof r.szReserved1, "keep");
  ASSERT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0u);
  EXPECT_STREQ(r.szLanguage, "english");
  EXPECT_STREQ(r.szLanguageCode, "enu");
  EXPECT_STREQ(r.szLanguageIETF, "en-US");
  // John's pipeline declares no "langgroup", so the group is derived from his language code, "enu"
  // giving "enx".
  EXPECT_STREQ(r.szLanguageGroup, "enx");
  EXPECT_STREQ(r.szGender, "male");
  EXPECT_STREQ(r.szAge, "adult");
  EXPECT_STREQ(r.szVopVersion, "0.0.0");
  EXPECT_STREQ(r.szDocType, "text");
  EXPECT_STREQ(r.szOutputType, "pcm");
  EXPECT_STREQ(r.szReserved1, "keep");
  // Given types stay; a failed search leaves the request as it was.
  r = Request({{"voice", "marie"}, {"doctype", "ssml"}, {"outputtype", "mulaw"}});
  ASSERT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0u);
  EXPECT_STREQ(r.szDocType, "ssml");
  EXPECT_STREQ(r.szOutputType, "mulaw");
  r = Request({{"language", "en-US"}, {"voice", "marie"}});
  // Both wishes can be met, but by different voices: marie is French. A copy of the whole
  // structure is compared byte by byte, so that a single field filled in before the search failed
  // would show.
  KxCompQueryRequest before = r;
  EXPECT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0x8950200du);
  EXPECT_EQ(memcmp(&r, &before, sizeof r), 0);
  EXPECT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, nullptr), 0x89502007u);
}

// The score is a sum of weights, one for each value that a pipeline shares with the current voice,
// and PRIORITY counts only between equal scores. Here the full anna beats the premium one by the
// weight of the model alone, although the premium one has PRIORITY 1 and the other none.
TEST(CompQuery, ScoreAgainstCurrentVoiceBeatsPriority) {
  kxtest::TestHeap heap;
  kxtest::TestLog log(3);
  QueryEnv env(heap, &log);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  // Current voice: english anna with the full model. The premium anna has
  // the higher PRIORITY, but the full one shares the model as well.
  for (auto [n, v] :
       Fields{{"language", "english"}, {"voice", "anna"}, {"voicemodel", "full"}, {"frequencyhz", "22050"}})
    ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.Params(), n.c_str(), v.c_str()), 0u);
  KxCompQueryRequest r = Request({{"langietf", "en"}});
  ASSERT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0u);
  EXPECT_EQ(Summary(r), "anna/full//0.0.0/22050");
  // language 0x400 + voice 0x1000 + frequency 0x20 + model 0x4
  EXPECT_TRUE(log.HasText("Pipeline pipeline/english/anna/22/ssml/pcm: score 5156"));
  // Language 1024, voice 4096 and frequency 32 make 5152; only the 4 for the model is missing.
  EXPECT_TRUE(log.HasText("Pipeline pipeline/english/anna/22/premium/2.0.1/text/pcm: score 5152"));
  // Kate shares the language (1024), the frequency (32) and the model (4), which makes 1060. The
  // voice weighs more than these three together.
  EXPECT_TRUE(log.HasText("Pipeline pipeline/english/kate/22/text/pcm: score 1060"));
  // Values that the parameter store does not hold are logged as empty slots, so the commas keep
  // their number and order.
  EXPECT_TRUE(log.HasText("FindVoice: currently english, , , , anna, , , 22050, full, "));

  // A store handed in replaces the record's.
  kxtest::TestResource other(heap);
  // This store holds nothing but a voice. Kate's pipeline gets 4096 for it and the anna pipelines
  // get nothing, so neither their PRIORITY nor the anna still set in the record's store can bring
  // them forward.
  ASSERT_EQ(other.Open(), 0u);
  ASSERT_EQ(other.OpenParamc(), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(other.Paramc(), "voice", "kate"), 0u);
  r = Request({{"langietf", "en"}});
  ASSERT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, other.Paramc(), &r), 0u);
  EXPECT_EQ(Summary(r), "kate/full//0.0.0/22050");
}

// Before any pipeline is scored, the request is held against the current voice's values, with the
// same rules for case and for the derived group: "ENGLISH" fits "english", and "ENQ" gives the
// group "enx". If all given fields fit, the current values are returned as they are, even for a
// voice that is not installed.
TEST(CompQuery, CurrentVoiceThatFitsIsKeptWithoutSearching) {
  kxtest::TestHeap heap;
  kxtest::TestLog log(3);
  QueryEnv env(heap, &log);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  // No installed pipeline has this voice: only the current values can answer.
  for (auto [n, v] :
       Fields{{"language", "english"}, {"langcode", "ENQ"}, {"voice", "ghost"}, {"frequencyhz", "8000"}})
    ASSERT_EQ(tts_kx_paramc_ParamSetStr(env.Params(), n.c_str(), v.c_str()), 0u);
  KxCompQueryRequest r = Request({{"language", "ENGLISH"}, {"langgroup", "enx"}});
  ASSERT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0u);
  // Model, operating point and version stay empty. The default version 0.0.0 is given to pipelines
  // without a "vopversion", not to values taken from the store.
  EXPECT_EQ(Summary(r), "ghost////8000");
  EXPECT_STREQ(r.szLanguage, "english");
  EXPECT_STREQ(r.szLanguageGroup, "enx");  // derived from the current code
  // Each scored pipeline leaves a line with its score in the log, so the missing word shows that
  // no search took place.
  EXPECT_FALSE(log.HasText("score"));
  // A request the current voice does not satisfy searches the pipelines.
  r = Request({{"voice", "ghost"}, {"frequencyhz", "22050"}});
  EXPECT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0x8950200du);
}

// The three pipelines differ in voice and PRIORITY alone and there is no current voice, so all of
// them score the same. Among equals a later pipeline has to have a strictly higher PRIORITY to
// win. 65537 kept in 16 bits is 65537 - 65536 = 1 and loses to 2.
TEST(CompQuery, PriorityBreaksTiesThenBrokerOrder) {
  struct Case {
    const char *what;
    std::vector<std::string> priorities;  // of pipelines a, b, c in broker order
    const char *winner;
  } const cases[] = {
      {"higher priority later wins", {"2", "5", ""}, "b"},
      {"equal priority: first met", {"3", "3", "3"}, "a"},
      {"no priority tags: first met", {"", "", ""}, "a"},
      {"highest of three", {"1", "", "7"}, "c"},
      {"out of 16 bits wraps", {"65537", "2", ""}, "b"},
  };
  for (const Case &c : cases) {
    std::vector<Pipe> pipes;
    for (int i = 0; i < 3; ++i) {
      // The voices are named a, b and c so that the broker's order is the order of the
      // `priorities` list. Each case must therefore give three entries, with an empty one where
      // the tag is left out.
      std::string v(1, static_cast<char>('a' + i));
      pipes.push_back({"pipeline/english/" + v + "/22/text/pcm",
                       {{"language", "english"}, {"voice", v}, {"gender", "female"}},
                       c.priorities[i]});
    }
    kxtest::TestHeap heap;
    QueryEnv env(heap);
    ASSERT_EQ(env.Open(HeaderText(pipes)), 0u);
    KxCompQueryRequest r = Request({{"gender", "female"}});
    ASSERT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0u) << c.what;
    EXPECT_STREQ(r.szVoice, c.winner) << c.what;
  }
}

TEST(CompQuery, NoVoiceIsReportedByFindVoiceOnly) {
  kxtest::TestHeap heap;
  kxtest::TestLog log;
  QueryEnv env(heap, &log);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  KxCompQueryRequest r = Request({{"language", "klingon"}, {"voice", "worf"}, {"frequencyhz", "8000"}});
  EXPECT_EQ(tts_kx_compquery_FindVoiceEx(env.H(), nullptr, nullptr, &r), 0x8950200du);
  // Has to be checked before FindVoice runs. The log keeps all its messages, so afterwards one
  // could not tell which of the two calls had written this one.
  EXPECT_EQ(log.FindPublic(KX_COMPQUERY_MSG_NO_VOICE), nullptr);
  EXPECT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0x8950200du);
  const auto *m = log.FindPublic(KX_COMPQUERY_MSG_NO_VOICE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->module, "COMPQUERY");
  EXPECT_EQ(m->Value("language"), "klingon");
  EXPECT_EQ(m->Value("voice"), "worf");
  EXPECT_EQ(m->Value("frequency"), "8000");
  EXPECT_TRUE(m->Has("docType"));
  EXPECT_TRUE(m->Has("outputType"));
  // One pair for each part of the request, including those that were left empty. A field added to
  // the message has to be counted here.
  EXPECT_EQ(m->pairs.size(), 12u);
}

// A broker passed to the search takes the place of the query's own and is not added to it. Els is
// known only to the second broker and is found; anna is installed in the first one and must not be
// found through the second.
TEST(CompQuery, GivenBrokerIsSearched) {
  kxtest::TestHeap heap;
  QueryEnv env(heap);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  // A second broker class with one voice of its own.
  const IBroker *table = nullptr;
  ASSERT_EQ(tts_kx_engbrk_GetInterface(1, &table), 0u);
  std::string text =
      HeaderText({{"pipeline/dutch/els/22/text/pcm", {{"language", "dutch"}, {"voice", "els"}}, ""}});
  KxBrokerInstallInfo info{3, nullptr, 0, nullptr, text.c_str()};
  KxBrokerClass *cls = nullptr;
  KxBroker *broker = nullptr;
  ASSERT_EQ(tts_kx_brk_ClassOpen(env.Handle(), table, &info, &cls), 0u);
  ASSERT_EQ(tts_kx_brk_ObjOpen("other", cls, &broker), 0u);
  KxCompQueryRequest r = Request({{"voice", "els"}});
  EXPECT_EQ(tts_kx_compquery_FindVoice(env.H(), broker, nullptr, &r), 0u);
  EXPECT_STREQ(r.szLanguage, "dutch");
  r = Request({{"voice", "anna"}});
  EXPECT_EQ(tts_kx_compquery_FindVoiceEx(env.H(), broker, nullptr, &r), 0x8950200du);
  // The object goes before the class it was opened from, and both go before `env` closes the
  // record on which they were opened.
  EXPECT_EQ(tts_kx_brk_ObjClose(broker), 0u);
  EXPECT_EQ(tts_kx_brk_ClassClose(cls), 0u);
}

namespace {

// The clock that FakeTime returns, in seconds. It is a global because the data table takes a plain
// function pointer, which cannot carry any state of the test with it.
TAMR_U32 g_clock = 0;
TAMR_U32 FakeTime(KxDataClass *, TAMR_U32 *) { return g_clock; }

}  // namespace

// A rescan needs a failed search and more than the interval since the last one; exactly 10 seconds
// are not enough. From 0, time 10 gives a delta of 10 and no rescan, and 11 gives 11 and the
// first. From there 21 is again 10, and 22 is 11 and brings the second. When the clock goes back
// to 5 nothing happens, although 5 - 22 in unsigned arithmetic would be a huge delta.
TEST(CompQuery, RescanAfterTheIntervalOnly) {
  kxtest::TestHeap heap;
  kxtest::TestLog log(3);
  QueryEnv env(heap, &log);
  ASSERT_EQ(env.Open(HeaderText(Installed()), {{"voice_rescan_interval", "10"}}), 0u);
  KxCompQueryRequest r = Request({{"voice", "nobody"}});
  // Counts over the whole log, which is not emptied between the calls. The numbers in `steps` are
  // thus running totals, not rescans per step.
  auto rescans = [&] {
    size_t n = 0;
    for (const auto &t : log.Texts()) n += t.text.find("Time for a rescan") != std::string::npos;
    return n;
  };
  // Without a platform clock the time reads 0 and nothing is rescanned.
  EXPECT_EQ(tts_kx_compquery_FindVoiceEx(env.H(), nullptr, nullptr, &r), 0x8950200du);
  EXPECT_EQ(rescans(), 0u);

  // Zeroed apart from the clock, so pfTime is the one call that this data class can answer.
  KxDataTable dataTable{};
  dataTable.pfTime = FakeTime;
  KxDataClass dataClass{};
  dataClass.table = &dataTable;
  dataClass.self = &dataClass;
  env.Rec()->pDataClass = &dataClass;
  struct Step {
    TAMR_U32 now;
    size_t rescansAfter;
  } const steps[] = {{10, 0}, {11, 1}, {21, 1}, {22, 2}, {5, 2}};
  for (const Step &s : steps) {
    g_clock = s.now;
    // The same request can be used in all steps, since a failed search leaves it unchanged. This
    // loop uses FindVoice while the call before it used the Ex form; apart from the public message
    // both fail alike.
    EXPECT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0x8950200du);
    EXPECT_EQ(rescans(), s.rescansAfter) << "at " << s.now;
  }
  EXPECT_TRUE(log.HasText("Find Voice : Time for a rescan. Delta (11) seconds"));
  EXPECT_EQ(env.Query()->u32LastRescan, 22u);
  // A search that succeeds never rescans.
  g_clock = 100;
  // At time 100 the last rescan lies 78 seconds back, so one would be due. It stays away because
  // the voice is found at once.
  r = Request({{"voice", "john"}});
  EXPECT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0u);
  EXPECT_EQ(rescans(), 2u);
}

// The name is "pipeline", language, voice, kHz, operating point, version, document type and output
// type, joined by slashes, and parts that do not apply leave no empty place. Frequencies above
// 1000 are divided by 1000 without rounding: 22050 gives 22 and 11025 gives 11. "full" is compared
// as a whole word in any case, so "FuLl" drops the operating point and version, while "fuller"
// keeps them.
TEST(CompQuery, PipelineNameRule) {
  struct Case {
    Fields request;
    const char *name;
  } const cases[] = {
      // A full model names neither operating point nor version.
      {{{"language", "english"},
        {"voice", "anna"},
        {"frequencyhz", "22050"},
        {"voicemodel", "full"},
        {"doctype", "text"},
        {"outputtype", "pcm"}},
       "pipeline/english/anna/22/text/pcm"},
      {{{"language", "english"},
        {"voice", "anna"},
        {"frequencyhz", "22"},
        {"voicemodel", "FuLl"},
        {"voiceoperatingpoint", "x"},
        {"vopversion", "1.0.0"},
        {"doctype", "text"},
        {"outputtype", "pcm"}},
       "pipeline/english/anna/22/text/pcm"},
      {{{"language", "english"},
        {"voice", "anna"},
        {"frequencyhz", "22050"},
        {"voicemodel", "premium"},
        {"voiceoperatingpoint", "premium"},
        {"vopversion", "2.0.1"},
        {"doctype", "text"},
        {"outputtype", "pcm"}},
       "pipeline/english/anna/22/premium/2.0.1/text/pcm"},
      // The model stands in for a missing operating point; 0.0.0 names no version.
      {{{"language", "english"},
        {"voice", "anna"},
        {"frequencyhz", "11025"},
        {"voicemodel", "mid"},
        {"vopversion", "0.0.0"},
        {"doctype", "ssml"},
        {"outputtype", "pcm"}},
       "pipeline/english/anna/11/mid/ssml/pcm"},
      {{{"language", "english"},
        {"voice", "anna"},
        {"frequencyhz", "16000"},
        {"voicemodel", "fuller"},
        {"voiceoperatingpoint", "op"},
        {"doctype", "text"},
        {"outputtype", "pcm"}},
       "pipeline/english/anna/16/op/text/pcm"},
      // Without a model the operating point is left out as well.
      {{{"language", "german"},
        {"voice", "petra"},
        {"frequencyhz", "8000"},
        {"voiceoperatingpoint", "op"},
        {"vopversion", "3.0.0"},
        {"doctype", "text"},
        {"outputtype", "pcm"}},
       "pipeline/german/petra/8/text/pcm"},
      // Frequencies up to 1000 are taken as kHz already.
      {{{"language", "l"}, {"voice", "v"}, {"frequencyhz", "1000"}, {"doctype", "d"}, {"outputtype", "o"}},
       "pipeline/l/v/1000/d/o"},
      {{{"language", "l"}, {"voice", "v"}, {"frequencyhz", "1001"}, {"doctype", "d"}, {"outputtype", "o"}},
       "pipeline/l/v/1/d/o"},
  };
  kxtest::TestHeap heap;
  QueryEnv env(heap);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  for (const Case &c : cases) {
    KxCompQueryRequest r = Request(c.request);
    char name[130];
    EXPECT_EQ(tts_kx_compquery_GetPipelineName(env.H(), &r, sizeof name, name), 0u) << c.name;
    EXPECT_STREQ(name, c.name);
  }
  // The buffer must hold the name and its terminator, nothing more.
  KxCompQueryRequest r = Request(cases[2].request);
  // The premium name has 47 characters, so a size of 48 is just enough and 47 is too small by the
  // terminator. The buffer still holds the name from the good call when the short one is made,
  // which shows that a failure empties it.
  const size_t len = strlen(cases[2].name);
  std::vector<char> buf(len + 1, 'x');
  EXPECT_EQ(tts_kx_compquery_GetPipelineName(env.H(), &r, len + 1, buf.data()), 0u);
  EXPECT_STREQ(buf.data(), cases[2].name);
  EXPECT_EQ(tts_kx_compquery_GetPipelineName(env.H(), &r, len, buf.data()), 0x89502009u);
  EXPECT_STREQ(buf.data(), "");
  EXPECT_EQ(tts_kx_compquery_GetPipelineName(env.H(), nullptr, len + 1, buf.data()), 0x89502007u);
  // Phoneme input names its own document and output types.
  KxPipelineNameParts parts{"english", "anna", 22, "premium", "", "2.0.1", "phon2speech", "pcm"};
  char name[130];
  EXPECT_EQ(tts_kx_compquery_BuildPipelineName(&parts, name, sizeof name), 0u);
  EXPECT_STREQ(name, "pipeline/english/anna/22/premium/2.0.1/phon2speech/pcm");
  EXPECT_EQ(tts_kx_compquery_BuildPipelineName(nullptr, name, sizeof name), 0x89502007u);
}

// The query's names and the broker strings of the installed pipelines
// follow one rule, so that a resolved voice names a registered pipeline.
TEST(CompQuery, ResolvedVoicesNameRegisteredPipelines) {
  kxtest::TestHeap heap;
  QueryEnv env(heap);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  const Fields requests[] = {
      {{"voice", "anna"}, {"vopversion", "2.0.1"}},
      {{"voice", "anna"}, {"frequencyhz", "16000"}},
      {{"voice", "anna"}, {"frequencyhz", "22050"}, {"voicemodel", "full"}},
      {{"voice", "john"}},
      {{"language", "fr-fr"}},
  };
  for (const Fields &f : requests) {
    KxCompQueryRequest r = Request(f);
    ASSERT_EQ(tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r), 0u);
    char name[130];
    ASSERT_EQ(tts_kx_compquery_GetPipelineName(env.H(), &r, sizeof name, name), 0u);
    const char *value = nullptr;
    // Asking for a tag by the built name works as a check that the name is registered. The names
    // must come out exactly as in the table: the first request has to give
    // ".../22/premium/2.0.1/text/pcm", while the full models must leave the operating point and
    // version out.
    EXPECT_EQ(tts_kx_brk_TagQueryEx(env.Rec()->pBroker, name, "BROKERSTRING", 1, &value), 0u) << name;
  }
}

TEST(CompQuery, ProductList) {
  kxtest::TestHeap heap;
  kxtest::TestLog log;
  QueryEnv env(heap, &log);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  KxCompQueryProduct p{};
  // The count works both ways: on entry it is the room in the caller's array, on return the number
  // of products. With 0 on entry the record is not touched, which the empty name shows.
  TAMR_U16 n = 0;
  EXPECT_EQ(tts_kx_compquery_GetProductList(env.H(), &p, &n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(p.szProductName, "");
  n = 3;
  EXPECT_EQ(tts_kx_compquery_GetProductList(env.H(), &p, &n), 0u);
  EXPECT_EQ(n, 1u);
  EXPECT_STREQ(p.szProductName, "Parlovane v6.3");
  EXPECT_STREQ(p.szBrokerName, "eng/parlovane");
  EXPECT_STREQ(p.szVersion, "6.3.2");
  EXPECT_EQ(tts_kx_compquery_GetProductList(env.H(), nullptr, nullptr), 0x89502007u);
  EXPECT_NE(log.FindPublic(23006), nullptr);
}

TEST(CompQuery, LanguageListCounts) {
  kxtest::TestHeap heap;
  QueryEnv env(heap);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  // Count 0: only the number, nothing read or written.
  TAMR_U16 n = 0;
  EXPECT_EQ(tts_kx_compquery_GetLanguageList(env.H(), "eng/parlovaneostrelle", nullptr, &n), 0u);
  EXPECT_EQ(n, 4u);
  // Set back to 0, because the call before has left 4 in it, and 4 would be taken as the room in
  // an array that has one place.
  n = 0;
  KxCompQueryLanguage one[1] = {};
  EXPECT_EQ(tts_kx_compquery_GetLanguageList(env.H(), "eng/parlovaneostrelle", one, &n), 0u);
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(one[0].szLanguage, "");
  // Fewer places than languages.
  KxCompQueryLanguage two[3] = {};
  n = 2;
  EXPECT_EQ(tts_kx_compquery_GetLanguageList(env.H(), "eng/parlovaneostrelle", two, &n), 0x89502009u);
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(two[1].szLanguage, "french");
  EXPECT_STREQ(two[2].szLanguage, "");
  // Room for all: one record per language name, from its first pipeline.
  KxCompQueryLanguage all[8] = {};
  n = 8;
  ASSERT_EQ(tts_kx_compquery_GetLanguageList(env.H(), "eng/parlovaneostrelle", all, &n), 0u);
  ASSERT_EQ(n, 4u);
  EXPECT_STREQ(all[0].szLanguage, "english");
  EXPECT_STREQ(all[0].szLanguageCode, "enu");
  EXPECT_STREQ(all[0].szVersion, "5.1.0");
  EXPECT_EQ(all[0].u16LanguageId, 9u);
  EXPECT_STREQ(all[1].szVersion, "4.0.0");
  EXPECT_STREQ(all[2].szLanguage, "german");
  EXPECT_STREQ(all[3].szLanguage, "spanish");
  EXPECT_STREQ(all[3].szLanguageCode, "spu");
}

TEST(CompQuery, VoiceAndDocTypeLists) {
  kxtest::TestHeap heap;
  QueryEnv env(heap);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  KxCompQueryLanguage english{};
  snprintf(english.szLanguage, sizeof english.szLanguage, "ENGLISH");
  KxCompQueryVoice voices[8] = {};
  TAMR_U16 n = 8;
  // The language is compared without regard to case. The product "p" is not the one that the
  // product list returns, and yet the call answers: the name must be there, but it does not narrow
  // the list.
  ASSERT_EQ(tts_kx_compquery_GetVoiceList(env.H(), "p", &english, voices, &n), 0u);
  ASSERT_EQ(n, 3u);  // anna's four pipelines are one voice
  EXPECT_STREQ(voices[0].szVoice, "anna");
  EXPECT_STREQ(voices[0].szVersion, "1.0.0");
  EXPECT_STREQ(voices[1].szVoice, "john");
  EXPECT_STREQ(voices[1].szGender, "male");
  EXPECT_STREQ(voices[1].szVersion, "2.0.0");
  EXPECT_STREQ(voices[2].szVoice, "kate");
  EXPECT_STREQ(voices[2].szAge, "child");
  EXPECT_STREQ(voices[2].szLanguage, "english");

  KxCompQueryLanguage none{};
  snprintf(none.szLanguage, sizeof none.szLanguage, "klingon");
  // Has to be set again, since the last call left 3 in it. An unknown language is no error; the
  // call succeeds with a count of 0.
  n = 8;
  EXPECT_EQ(tts_kx_compquery_GetVoiceList(env.H(), "p", &none, voices, &n), 0u);
  EXPECT_EQ(n, 0u);

  KxCompQueryDocType docs[4] = {};
  n = 4;
  ASSERT_EQ(tts_kx_compquery_GetDocTypeList(env.H(), "p", "french", docs, &n), 0u);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(docs[0].szDocType, "text");
  EXPECT_STREQ(docs[0].szLanguage, "french");
  EXPECT_STREQ(docs[0].szLanguageVersion, "4.0.0");
  EXPECT_STRNE(docs[0].szVendor, "");
  n = 0;
  // English counts one document type, although anna has an ssml pipeline beside the text ones. The
  // list does not follow the type in the pipeline's name.
  EXPECT_EQ(tts_kx_compquery_GetDocTypeList(env.H(), "p", "english", nullptr, &n), 0u);
  EXPECT_EQ(n, 1u);
}

// Anna's 22 kHz full-model pipelines for ssml and text agree in all the fields of a record and
// become one, which leaves three of four. The list is ordered by PRIORITY before it is cut to the
// caller's room, so a caller with a single place gets the premium database and not just the first
// one met.
TEST(CompQuery, SpeechDbListIsRankedByPriority) {
  kxtest::TestHeap heap;
  QueryEnv env(heap);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  KxCompQueryLanguage english{};
  snprintf(english.szLanguage, sizeof english.szLanguage, "english");
  // Four anna pipelines, two of them alike in all six fields.
  KxCompQuerySpeechDB dbs[8] = {};
  TAMR_U16 n = 8;
  ASSERT_EQ(tts_kx_compquery_GetSpeechDBList(env.H(), "p", &english, "Anna", dbs, &n), 0u);
  ASSERT_EQ(n, 3u);
  EXPECT_STREQ(dbs[0].szVoiceModel, "premium");  // PRIORITY 1 first
  EXPECT_STREQ(dbs[0].szVoiceOperatingPoint, "premium");
  EXPECT_STREQ(dbs[0].szVopVersion, "2.0.1");
  EXPECT_EQ(dbs[0].u16FrequencyKHz, 22u);
  EXPECT_EQ(dbs[1].u16FrequencyKHz, 16u);  // then the broker's order
  EXPECT_STREQ(dbs[1].szVopVersion, "0.0.0");
  EXPECT_EQ(dbs[2].u16FrequencyKHz, 22u);
  EXPECT_STREQ(dbs[2].szVoiceModel, "full");
  // Capacity 1 of three: the best one, the count of all, buffer too small.
  KxCompQuerySpeechDB first[2] = {};
  n = 1;
  EXPECT_EQ(tts_kx_compquery_GetSpeechDBList(env.H(), "p", &english, "anna", first, &n), 0x89502009u);
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(first[0].szVoiceModel, "premium");
  EXPECT_STREQ(first[1].szVoice, "");
}

TEST(CompQuery, ListArgumentsAndFailures) {
  kxtest::TestHeap heap;
  kxtest::TestLog log;
  QueryEnv env(heap, &log);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  KxCompQueryLanguage lang{};
  TAMR_U16 n = 4;
  struct Case {
    TAMR_ERROR rc;
    TAMR_U32 message;
  };
  // The calls run while this array is being filled, so the loop below only compares codes that are
  // already there. Several calls share a message number; for those the log check shows that at
  // least one of them wrote it, not which.
  const Case cases[] = {
      {tts_kx_compquery_GetLanguageList(env.H(), nullptr, nullptr, &n), 23007},
      {tts_kx_compquery_GetLanguageList(env.H(), "p", nullptr, nullptr), 23007},
      {tts_kx_compquery_GetVoiceList(env.H(), "p", nullptr, nullptr, &n), 23013},
      {tts_kx_compquery_GetVoiceList(env.H(), nullptr, &lang, nullptr, &n), 23013},
      {tts_kx_compquery_GetSpeechDBList(env.H(), "p", &lang, nullptr, nullptr, &n), 23016},
      {tts_kx_compquery_GetSpeechDBList(env.H(), "p", &lang, "v", nullptr, nullptr), 23016},
      {tts_kx_compquery_GetDocTypeList(env.H(), "p", nullptr, nullptr, &n), 23014},
      {tts_kx_compquery_GetNTSInfo(env.H(), "p", nullptr, nullptr, 0), 23013},
      {tts_kx_compquery_GetCLMInfo(env.H(), nullptr, &lang, nullptr), 23013},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.rc, 0x89502007u) << c.message;
    EXPECT_NE(log.FindPublic(c.message), nullptr) << c.message;
  }
}

// ---- NTS information from a system dictionary ----

namespace {

// Sets just the name and the code. The NTS and CLM queries look their entry up by the code, while
// the lists go by the name.
KxCompQueryLanguage Language(const char *name, const char *code) {
  KxCompQueryLanguage l{};
  snprintf(l.szLanguage, sizeof l.szLanguage, "%s", name);
  snprintf(l.szLanguageCode, sizeof l.szLanguageCode, "%s", code);
  return l;
}

// A system dictionary compiled from `source` (dctcompile's text form).
std::string SystemDictionary(const std::string &source) {
  std::string image, error;
  // An EXPECT and not an ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns a string. After a failed compile the test goes on with whatever the
  // image holds.
  EXPECT_TRUE(kxtools::CompileDctSource(source, &image, &error)) << error;
  return image;
}

// The "nts_deu" entry stands in another section on purpose. The lookup has to stay within "ntscfg"
// and report that there is no entry, even though the key exists elsewhere in the dictionary.
const char kNtsSource[] =
    "[ntscfg]\n"
    "nts_enu\tenu=W&Z+ 1.2\n"
    "nts_fra\tfra|0123456789abcdefghijklmnopqrstuvwxyz\n"
    "[other]\n"
    "nts_deu\tnot the configuration\n";

}  // namespace

TEST(CompQuery, NtsInfoFromTheSystemDictionary) {
  const std::string dictionary = SystemDictionary(kNtsSource);
  std::string badHeader = dictionary;
  badHeader[5] = 'X';  // "DORIVANT" no more
  struct Case {
    const char *what;
    std::string file;  // empty: no "sysdct" data
    const char *code;
    size_t size;
    TAMR_ERROR rc;  // 1: any failure
    const char *text;
  };
  const Case cases[] = {
      // The key is "nts_" + code, case-folded.
      {"found", dictionary, "ENU", 32, 0, "enu=W&Z+ 1.2"},
      // The whole entry, separators and all, cut to the caller's text.
      {"separator kept", dictionary, "fra", 64, 0, "fra|0123456789abcdefghijklmnopqrstuvwxyz"},
      {"cut to the caller's text", dictionary, "fra", 11, 0, "fra|012345"},
      {"no entry", dictionary, "deu", 32, 0x89502014, ""},
      {"no ntscfg", SystemDictionary("[other]\nnts_enu\tx\n"), "enu", 32, 0x89502014, ""},
      {"bad dictionary header", badHeader, "enu", 32, 0x89802019, ""},
      {"no system dictionary", "", "enu", 32, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    if (!c.file.empty()) files.Add("sysdct", c.file);
    QueryEnv env(heap, nullptr, &files);
    ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
    KxCompQueryLanguage lang = Language("english", c.code);
    char text[64];
    // Old text in the buffer shows that a failed query empties it. All failing cases expect an
    // empty text and not "old".
    snprintf(text, sizeof text, "old");
    // A text that is too long is cut and the call still succeeds, unlike the lists and the
    // pipeline name, which report a small buffer. With a size of 11 the result is the 10
    // characters "fra|012345" and the terminator.
    const TAMR_ERROR e = tts_kx_compquery_GetNTSInfo(env.H(), "p", &lang, text, c.size);
    if (c.rc == 1) {
      EXPECT_NE(e, 0u);
    } else {
      EXPECT_EQ(e, c.rc);
    }
    EXPECT_STREQ(text, c.text);
    // Holds for the failing cases as well: whatever the query opened has to be closed again on
    // each way out.
    EXPECT_EQ(files.OpenStreams(), 0);
  }
}

// ---- CLM information from a chunk file ----

namespace {

// A "CLMP" form: a chunk of other data, the configuration chunk, and a
// second configuration chunk that is never read.
std::string ClmFile(const std::string &version = "6.3.2", const std::string &formType = "CLMP",
                    bool withConfig = true) {
  // Builds the file so that a wrong step shows in the result. The DATA chunk has a "file_version
  // 0.0" that must be passed over. "deu" stands before the source version and "enu" after it, so
  // what is known when the entry is met differs between them. The second "enu" entry would show if
  // reading went on past the first.
  kxtools::RiffWriter w("RIFF", formType);
  w.Version(version);
  w.Begin("DATA");
  w.StringZ("lexicon data");
  w.StringZ("file_version 0.0;");
  w.End();
  if (withConfig) {
    w.Begin("CONF");
    w.StringZ("clmcfg v1");  // 10 bytes: the next string starts at 12
    // The string and its terminator take 10 bytes, and two more bring the next string to 12, a
    // multiple of four. Only the first string is padded like this; the ones after it follow each
    // other directly.
    w.Raw(std::string(2, '\0'));
    w.StringZ("file_version 2.1;");
    w.StringZ("deu:lexicon-deu.dat;");
    w.StringZ("source_version 7.0.3\r\n");
    w.StringZ("enu:lexicon-enu.dat;");
    w.StringZ("enu:second.dat;");
    w.End();
    w.Begin("CONF");
    w.StringZ("clmcfg");
    w.Raw(std::string(1, '\0'));
    w.StringZ("file_version 9.9;");
    w.End();
  }
  return w.FinishString();
}

}  // namespace

TEST(CompQuery, ClmInfoFromTheConfigurationChunk) {
  struct Case {
    const char *what;
    std::string file;  // empty: no "clm" data
    const char *code;
    TAMR_ERROR rc;
    const char *fileVersion, *sourceVersion, *entry;
  } const cases[] = {
      {"language found", ClmFile(), "ENU", 0, "file_version 2.1", "source_version 7.0.3",
       "enu:lexicon-enu.dat"},
      {"reading stops at the entry", ClmFile(), "deu", 0, "file_version 2.1", "", "deu:lexicon-deu.dat"},
      {"language not configured", ClmFile(), "frf", 0, "file_version 2.1", "source_version 7.0.3", ""},
      {"no configuration chunk", ClmFile("6.3.2", "CLMP", false), "enu", 0x8a202014, "", "", ""},
      {"newer data version", ClmFile("6.4.0"), "enu", 0x8a202004, "", "", ""},
      {"other form type", ClmFile("6.3.2", "CLMX"), "enu", 0x8a202004, "", "", ""},
  };
  for (const Case &c : cases) {
    kxtest::TestHeap heap;
    kxtest::TestDataStreams files;
    if (!c.file.empty()) files.Add("clm", c.file);
    QueryEnv env(heap, nullptr, &files);
    ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
    KxCompQueryLanguage lang = Language("english", c.code);
    KxCompQueryClm info;
    // Fills the texts with characters and no terminator, so the comparisons below can work only if
    // the query empties or fills all three, also when it fails early.
    memset(&info, 'x', sizeof info);
    // A language that is not configured is no error: the call returns 0 with an empty entry and
    // both versions. The semicolon or line end that closes a string in the file is not part of the
    // returned text.
    EXPECT_EQ(tts_kx_compquery_GetCLMInfo(env.H(), "eng/parlovaneostrelle", &lang, &info), c.rc) << c.what;
    EXPECT_STREQ(info.szFileVersion, c.fileVersion) << c.what;
    EXPECT_STREQ(info.szSourceVersion, c.sourceVersion) << c.what;
    EXPECT_STREQ(info.szLanguageEntry, c.entry) << c.what;
    EXPECT_EQ(files.OpenStreams(), 0) << c.what;
  }
  // Missing data: the broker's failure, every text empty.
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  QueryEnv env(heap, nullptr, &files);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  KxCompQueryLanguage lang = Language("english", "enu");
  KxCompQueryClm info;
  memset(&info, 'x', sizeof info);
  EXPECT_TRUE(tts_kx_err_Failed(tts_kx_compquery_GetCLMInfo(env.H(), "p", &lang, &info)));
  EXPECT_STREQ(info.szFileVersion, "");
}

TEST(CompQuery, ClmStringsThatRunPastTheChunk) {
  // A configuration chunk whose last string has no terminator, and a first
  // string longer than the reading buffer (that chunk is skipped).
  kxtools::RiffWriter w("RIFF", "CLMP");
  w.Version("6.3.2");
  w.Begin("LONG");
  w.Raw(std::string(3000, 'a') + "clmcfg");
  w.End();
  w.Begin("CONF");
  w.StringZ("clmcfg");
  // "clmcfg" and its terminator take 7 bytes, so one byte of padding is enough to start the next
  // string at 8.
  w.Raw(std::string(1, '\0'));
  w.StringZ("file_version 3;");
  // Raw adds no terminator, so this entry for the wanted language runs into the end of the chunk.
  // It must be dropped and not returned half read, while the call succeeds and keeps the file
  // version found before it.
  w.Raw("enu:cut off");
  w.End();
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("clm", w.FinishString());
  QueryEnv env(heap, nullptr, &files);
  ASSERT_EQ(env.Open(HeaderText(Installed())), 0u);
  KxCompQueryLanguage lang = Language("english", "enu");
  KxCompQueryClm info;
  EXPECT_EQ(tts_kx_compquery_GetCLMInfo(env.H(), "p", &lang, &info), 0u);
  EXPECT_STREQ(info.szFileVersion, "file_version 3");
  EXPECT_STREQ(info.szLanguageEntry, "");
}

// ---- fault sweeps ----

namespace {

// A small set, because the sweeps open everything again for each allocation they let fail. The
// operations below count on it: two languages, two English voices, and john as the one male voice.
std::vector<Pipe> SmallInstall() {
  return {
      {"pipeline/english/anna/22/text/pcm",
       Voice("english", "enu", "en-US", "anna", "female", "adult", "22050", "full"), "1"},
      {"pipeline/english/john/11/text/pcm",
       Voice("english", "enu", "en-US", "john", "male", "adult", "11025", "full"), ""},
      {"pipeline/french/marie/16/text/pcm",
       Voice("french", "frf", "fr", "marie", "female", "adult", "16000", "full"), ""},
  };
}

}  // namespace

TEST(CompQuery, FaultSweepOverOpenAndQueries) {
  const std::string text = HeaderText(SmallInstall());
  using Op = std::function<TAMR_ERROR(QueryEnv &)>;
  // Each operation returns its error code to the sweep and checks its results only when that code
  // is 0, since after a failed allocation there is nothing to compare. "open" does nothing itself;
  // it covers QueryEnv's opening and closing alone.
  const std::pair<const char *, Op> ops[] = {
      {"open", [](QueryEnv &) -> TAMR_ERROR { return 0; }},
      {"find voice",
       [](QueryEnv &env) -> TAMR_ERROR {
         KxCompQueryRequest r = Request({{"language", "en-us"}, {"gender", "male"}});
         TAMR_ERROR e = tts_kx_compquery_FindVoice(env.H(), nullptr, nullptr, &r);
         if (e == 0) {
           EXPECT_STREQ(r.szVoice, "john");
         }
         return e;
       }},
      {"find no voice",
       [](QueryEnv &env) -> TAMR_ERROR {
         KxCompQueryRequest r = Request({{"voice", "nobody"}});
         // The Ex form writes no public message, whose buffer could fail unseen.
         TAMR_ERROR e = tts_kx_compquery_FindVoiceEx(env.H(), nullptr, nullptr, &r);
         // Here the error is the right outcome, so it is turned into 0 for the sweep. Another
         // error is passed on, and a search that wrongly succeeds becomes 1.
         return e == 0x8950200d ? 0 : (e ? e : 1);
       }},
      {"languages",
       [](QueryEnv &env) -> TAMR_ERROR {
         KxCompQueryLanguage l[4];
         TAMR_U16 n = 4;
         TAMR_ERROR e = tts_kx_compquery_GetLanguageList(env.H(), "p", l, &n);
         if (e == 0) {
           EXPECT_EQ(n, 2u);
         }
         return e;
       }},
      {"voices",
       [](QueryEnv &env) -> TAMR_ERROR {
         KxCompQueryLanguage lang = Language("english", "enu");
         KxCompQueryVoice v[4];
         TAMR_U16 n = 4;
         TAMR_ERROR e = tts_kx_compquery_GetVoiceList(env.H(), "p", &lang, v, &n);
         if (e == 0) {
           EXPECT_EQ(n, 2u);
         }
         return e;
       }},
      {"speech databases",
       [](QueryEnv &env) -> TAMR_ERROR {
         KxCompQueryLanguage lang = Language("english", "enu");
         KxCompQuerySpeechDB d[4];
         TAMR_U16 n = 4;
         TAMR_ERROR e = tts_kx_compquery_GetSpeechDBList(env.H(), "p", &lang, "anna", d, &n);
         if (e == 0) {
           EXPECT_EQ(n, 1u);
         }
         return e;
       }},
      {"document types",
       [](QueryEnv &env) -> TAMR_ERROR {
         KxCompQueryDocType d[4];
         TAMR_U16 n = 4;
         return tts_kx_compquery_GetDocTypeList(env.H(), "p", "french", d, &n);
       }},
  };
  for (const auto &[what, op] : ops) {
    SCOPED_TRACE(what);
    long runs = kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
      // Created inside the body, so each run opens and closes everything on the heap it was given.
      // If an allocation fails during Open, the operation is not reached and the destructor has to
      // close a half-opened environment.
      QueryEnv env(heap);
      TAMR_ERROR e = env.Open(text);
      if (e != 0) return e;
      return op(env);
    });
    // More than one run means that the sweep had at least one allocation to fail; a single run
    // would have tested no failure.
    EXPECT_GT(runs, 1) << what;
  }
}

// The queries that read data files, with every allocation and then every
// stream call failing in turn.
TEST(CompQuery, FaultSweepOverDataQueries) {
  struct Query {
    const char *what;
    const char *data;  // the data name of the file
    std::string file;
    std::function<TAMR_ERROR(QueryEnv &, const KxCompQueryLanguage &)> call;
  };
  const Query queries[] = {
      {"clm", "clm", ClmFile(),
       [](QueryEnv &env, const KxCompQueryLanguage &lang) -> TAMR_ERROR {
         KxCompQueryClm info;
         TAMR_ERROR e = tts_kx_compquery_GetCLMInfo(env.H(), "p", &lang, &info);
         if (e == 0) {
           EXPECT_STREQ(info.szLanguageEntry, "enu:lexicon-enu.dat");
         }
         return e;
       }},
      {"nts", "sysdct", SystemDictionary(kNtsSource),
       [](QueryEnv &env, const KxCompQueryLanguage &lang) -> TAMR_ERROR {
         char text[32];
         TAMR_ERROR e = tts_kx_compquery_GetNTSInfo(env.H(), "p", &lang, text, sizeof text);
         if (e == 0) {
           EXPECT_STREQ(text, "enu=W&Z+ 1.2");
         }
         return e;
       }},
  };
  for (const Query &q : queries) {
    SCOPED_TRACE(q.what);
    // Shared by both sweeps. The stream count is checked whether the query succeeded or not, and
    // before `env` is closed, so a stream left open on an error path is charged to the query
    // itself.
    auto body = [&](kxtest::TestHeap &heap, kxtest::TestDataStreams &files) -> TAMR_ERROR {
      QueryEnv env(heap, nullptr, &files);
      TAMR_ERROR e = env.Open(HeaderText(SmallInstall()));
      if (e != 0) return e;
      e = q.call(env, Language("english", "enu"));
      EXPECT_EQ(files.OpenStreams(), 0);
      return e;
    };
    // The streams are created anew in each run of the allocation sweep. The stream sweep below
    // takes them as an argument instead, because the failures are made in them.
    kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
      kxtest::TestDataStreams files;
      files.Add(q.data, q.file);
      return body(heap, files);
    });
    kxtest::TestDataStreams files;
    files.Add(q.data, q.file);
    kxtest::StreamFaultSweep(files, body);
  }
}
