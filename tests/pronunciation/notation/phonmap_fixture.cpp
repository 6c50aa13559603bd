// PHMP files and the opened service of the phoneme-map tests.
#include "phonmap_fixture.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/objc.h"
#include "platform/paramc.h"

namespace pmtest {

// Builds the standard PHMP files and runs the life cycle of the service under test. Env first sets
// up the resource record, then the parameter store, object registry and log on it, stores the
// parameters, fetches the interface table and only then opens the service. The first failing step
// ends the sequence and its code is returned, while the destructor closes whatever was reached.
// The conversion helpers call through the table and turn an unexpected error code into a test
// failure.
Params DefaultParams() { return {{"langcode", "enu"}, {"voice", "anna"}}; }

std::string StandardVoice() {
  kxtools::PhmpBuilder b;
  b.Info("LINF", {{"version", "L1"}});
  b.Map("LANG", {{"a", "a"}, {"b", "b"}, {"@", "@"}, {"t&S", "tS|50:50"}, {"a&I", "aI|30:70"}});
  b.Map("LEXA", {{"a", "father"}});
  b.Map("SLAN", {{"a", "A2"}});
  b.Map("SLEX", {{"a", "second"}});
  // Standing after LINF, this version also replaces L1 as the language version, so selector 1
  // reports V1.
  b.Info("VINF", {{"language", "enu"}, {"version", "V1"}});
  b.Map("VOIC", {{"a", "a"}, {"b", "b"}, {"e", "e"}, {"_", "_"}, {"a&I", "aIx|30:40:30"}, {"t&S", "C"}, {"#", "#"}});
  b.Map("VEXA", {{"a", "apple"}});
  // Chunk order matters: voice maps are filed under the language named last, so the maps from here
  // on, SVOI included, belong to deu.
  b.Info("VINF", {{"language", "deu"}});
  b.Map("VOIC", {{"Y", "y"}, {"a", "A"}, {"x", "X"}});
  b.Map("VEXA", {{"Y", "tuer"}});
  b.Map("SVOI", {{"o", "O"}});
  b.Map("SVEX", {{"o", "boot"}});
  return b.Build();
}

std::string StandardIpa() {
  kxtools::PhmpBuilder b;
  b.Info("LINF", {{"version", "I1"}});
  // Chunk ids are four bytes long, hence the trailing space. The keys t, ʃ and tʃ overlap on
  // purpose for lookups: tʃ has its own entry t&S besides those of its parts.
  b.WideMap("IPA ", {{U16("a"), U16("a")},
                     {U16("t"), U16("t")},
                     {U16("t\xca\x83"), U16("t&S")},
                     {U16("\xca\x83"), U16("S")},
                     {U16("a\xc9\xaa"), U16("a&I")},
                     {U16("\xc9\x99"), U16("@")}});
  b.WideMap("SAPI", {{U16("aa"), U16("a")}, {U16("t"), U16("t")}});
  return b.Build();
}

void AddStandardFiles(kxtest::TestDataStreams &files) {
  // These names fit DefaultParams and an Env with a broker; without one the service asks for names
  // such as phonmap_enu_anna.dat.
  files.Add("phonmap/enu/anna", StandardVoice());
  files.Add("phonmap_ipa/enu", StandardIpa());
}

std::u16string U16(const std::string &utf8) {
  std::u16string out;
  EXPECT_TRUE(kxtools::PhmpUtf8ToUtf16(utf8, &out)) << utf8;
  return out;
}

std::string U8(const TAMR_U16 *text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) {
    const unsigned c = *text;
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      // For example U+0251 gives c9 91: 0x251 >> 6 is 9, and the low six bits are 0x11.
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    } else {
      out += (char)(0xE0 | (c >> 12));
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Only references are kept, so the heap and the files must outlive the Env. Nothing is opened yet,
// which lets a test add files after constructing it.
Env::Env(kxtest::TestHeap &heap, kxtest::TestDataStreams &files, bool broker, TAMR_U32 logLevel)
    : log(logLevel), heap_(heap), files_(files), withBroker_(broker) {}

TAMR_ERROR Env::OpenEnvironment(const Params &params) {
  TAMR_ERROR e = 0;
  if (withBroker_) {
    broker_ = std::make_unique<kxtest::TestBroker>(heap_, files_, false);
    if ((e = broker_->rc()) != 0) return e;
    record_ = broker_->Record();
    handle_ = broker_->Handle();
  } else {
    data_ = std::make_unique<kxtest::TestDataClass>(heap_, files_, false);
    if ((e = data_->rc()) != 0) return e;
    if ((e = data_->OpenResource(&handle_)) != 0) return e;
    if ((e = tts_kx_InitRsrcFunction(handle_, &record_)) != 0) return e;
  }
  RsrcRecord *r = record_;
  if ((e = tts_kx_paramc_ObjOpen(nullptr, handle_, &r->pParamc)) != 0) return e;
  if ((e = tts_kx_objc_ObjOpen(nullptr, handle_, &r->pObjc)) != 0) return e;
  if ((e = tts_kx_log_ClassOpen(handle_, nullptr, &logClass_)) != 0) return e;
  if ((e = tts_kx_log_ObjOpen(logClass_, &r->pLog)) != 0) return e;
  if ((e = tts_kx_log_SubscriberAdd(r->pLog, log.Object(), kxtest::TestLog::Subscriber())) != 0) return e;
  // The parameters must be in place before the service opens, because it composes its file names
  // from langcode and voice.
  for (const auto &p : params) {
    if ((e = SetParam(p.first, p.second)) != 0) return e;
  }
  const void *table = nullptr;
  if ((e = tts_kx_phonmap_GetInterface(2, &table)) != 0) return e;
  t = static_cast<const IPhonmap *>(table);
  return 0;
}

// Needs the table that OpenEnvironment fetches as its last step.
TAMR_ERROR Env::OpenService() { return t->pfObjOpen(KX_HSAFE{}, handle_, &h); }

TAMR_ERROR Env::Open(const Params &params) {
  TAMR_ERROR e = OpenEnvironment(params);
  return e != 0 ? e : OpenService();
}

void Env::CloseService() {
  if (h.pHandleData != nullptr) {
    EXPECT_EQ(t->pfObjClose(h), 0u);
  }
  // Clearing the handle makes a second call do nothing, so a test may close the service itself
  // before the destructor does.
  h = KX_HSAFE{};
}

TAMR_ERROR Env::SetParam(const std::string &name, const std::string &value) {
  return tts_kx_paramc_ParamSetStr(record_->pParamc, name.c_str(), value.c_str());
}

std::string Env::Tts(TAMR_S32 selector, const std::string &wzp, const char *language, TAMR_ERROR *rc) {
  const char *out = nullptr;
  TAMR_ERROR e = t->pfWzPToWzTtsSymEx(h, selector, wzp.c_str(), &out, language);
  // A caller that passes rc expects to judge the code itself; otherwise any error fails the test.
  if (rc != nullptr) *rc = e;
  else EXPECT_EQ(e, 0u) << wzp;
  return out != nullptr ? out : "";
}

std::string Env::Wzp(TAMR_S32 selector, const std::string &tts, const char *language, TAMR_ERROR *rc) {
  const char *out = nullptr;
  TAMR_ERROR e = t->pfWzTtsToWzPSym(h, selector, tts.c_str(), &out, language);
  if (rc != nullptr) *rc = e;
  else EXPECT_EQ(e, 0u) << tts;
  return out != nullptr ? out : "";
}

std::string Env::Sequence(TAMR_S32 selector, const std::string &wzp, TAMR_U16 size, const char *language,
                          TAMR_ERROR *rc) {
  // One guard byte follows the buffer the service is told about: with size 16 the vector holds 17
  // bytes, and out[16] must still be 0x7f after the call.
  std::vector<char> out(size + 1, '\x7f');
  TAMR_ERROR e = t->pfWzPToWzTtsSequenceWithCheckEx(h, selector, wzp.c_str(), size, out.data(), language);
  if (rc != nullptr) *rc = e;
  else EXPECT_EQ(e, 0u) << wzp;
  EXPECT_EQ(out[size], '\x7f') << "written past the output size";
  return std::string(out.data());
}

std::vector<TAMR_U32> Env::PublicIds() const {
  std::vector<TAMR_U32> ids;
  for (const auto &p : log.Publics()) ids.push_back(p.id);
  return ids;
}

Env::~Env() {
  // The service goes first, while the log, registry and parameter store it was opened over still
  // exist. The broker or data class is a member, so it is released only after this body has
  // finished with the record.
  CloseService();
  RsrcRecord *r = record_;
  // Without a record none of the later steps ran, so nothing else is left to close.
  if (r == nullptr) return;
  if (r->pLog != nullptr) {
    EXPECT_EQ(tts_kx_log_ObjClose(r->pLog), 0u);
    r->pLog = nullptr;
  }
  // The log object was opened from this class, so the class is closed after it.
  if (logClass_ != nullptr) {
    EXPECT_EQ(tts_kx_log_ClassClose(logClass_), 0u);
  }
  if (r->pObjc != nullptr) {
    EXPECT_EQ(tts_kx_objc_ObjClose(r->pObjc), 0u);
    r->pObjc = nullptr;
  }
  if (r->pParamc != nullptr) {
    EXPECT_EQ(tts_kx_paramc_ObjClose(r->pParamc), 0u);
    r->pParamc = nullptr;
  }
}

}  // namespace pmtest
