// Log capture for tests: the recording behind KX_LOG_INTERFACE and the
// subscriber table.
#include "test_log.h"

#include <cstring>

#include "platform/vector.h"

namespace kxtest {

namespace {

// Callbacks for two routes, the application's log interface and the subscriber table, cast their
// opaque handle back to a TestLog and append to its vectors. Strings and data are copied, with
// null strings stored as empty, so a test can inspect them after the caller's buffers are gone.
// The subscriber table is one constant shared between TestLog objects; what differs per object
// (level, failure code, counters, records) is reached through the handle. Subscriber outputs
// record first and then answer the configured failure code, so a simulated failure still leaves
// its record.
TestLog::Pairs MakePairs(size_t count, const char **keys, const char **values) {
  TestLog::Pairs pairs;
  for (size_t i = 0; i < count; ++i) pairs.emplace_back(keys[i] ? keys[i] : "", values[i] ? values[i] : "");
  return pairs;
}

// The length is bounded by the array size, so a name that fills szName without a terminating 0 is
// not read past its end.
std::string ModuleName(const ModInfo *module) {
  if (module == nullptr) return "";
  return std::string(module->szName, strnlen(module->szName, sizeof module->szName));
}

}  // namespace

struct TestLogSubscriberFns {
  static TestLog *Self(void *h) { return static_cast<TestLog *>(h); }

  // Hands out a null class handle. ObjOpen passes the class handle's pointer on as the object, so
  // a class opened here leads to a null object and leaves the open and close counters alone.
  static TAMR_ERROR ClassOpen(KX_HRESOURCE, KX_HSAFE *phClass) {
    *phClass = KX_HSAFE{nullptr, 0};
    return 0;
  }
  static TAMR_ERROR ClassClose(KX_HSAFE) { return 0; }
  static TAMR_ERROR ObjOpen(KX_HSAFE hClass, void **phObject) {
    *phObject = hClass.pHandleData;
    if (hClass.pHandleData != nullptr) ++Self(hClass.pHandleData)->objOpens_;
    return 0;
  }
  static TAMR_ERROR ObjClose(void *hObject) {
    if (hObject != nullptr) ++Self(hObject)->objCloses_;
    return 0;
  }
  static TAMR_ERROR OutText(void *h, const ModInfo *module, TAMR_U32 level, TAMR_U32 id, const char *format,
                            va_list args) {
    TestLog *self = Self(h);
    // The formatted text lives on the stack; the record keeps its own std::string copy.
    char buffer[4096];
    tts_kx_log_VFormat(buffer, sizeof buffer, format, args, false);
    self->texts_.push_back({ModuleName(module), level, id, buffer});
    return self->failWith_;
  }
  static TAMR_ERROR OutBinary(void *h, const ModInfo *module, TAMR_U32 level, TAMR_U32 id, const char *text1,
                              const char *text2, const void *data, TAMR_U32 size, zmitstring *result) {
    TestLog *self = Self(h);
    TestLog::Binary b;
    b.module = ModuleName(module);
    b.level = level;
    b.id = id;
    b.text1 = text1 ? text1 : "";
    b.text2 = text2 ? text2 : "";
    // Copied by explicit size, so 0 bytes inside the data are kept.
    b.data.assign(static_cast<const char *>(data), size);
    b.gotResultString = result != nullptr;
    self->binaries_.push_back(b);
    // The reply needs both a result string from the caller and a text set by the test.
    // gotResultString notes the first condition by itself, so a test can check it without setting
    // a reply.
    if (result != nullptr && !self->binaryResult_.empty()) {
      tts_kx_zmitstring_AssignCStr(result, self->binaryResult_.c_str());
    }
    return self->failWith_;
  }
  static TAMR_ERROR OutPublic(void *h, const ModInfo *module, TAMR_U32 id, size_t count, const char **keys,
                              const char **values) {
    TestLog *self = Self(h);
    TestLog::Public p;
    p.module = ModuleName(module);
    p.moduleId = module ? module->u16ModuleId : 0;
    p.id = id;
    p.pairs = MakePairs(count, keys, values);
    self->publics_.push_back(p);
    return self->failWith_;
  }
  static TAMR_ERROR OutEvent(void *h, TAMR_U32 id, size_t count, const char **keys, const char **values) {
    TestLog *self = Self(h);
    self->events_.push_back({id, MakePairs(count, keys, values)});
    return self->failWith_;
  }
  static TAMR_U32 GetLogLevel(void *h) { return Self(h)->level_; }
  static TAMR_ERROR SetSessionID(void *h, TAMR_U32 id) {
    Self(h)->sessionId_ = id;
    return Self(h)->failWith_;
  }
  static TAMR_ERROR OutTrace(void *h, TAMR_U32 id, size_t count, const char **keys, const char **values) {
    TestLog *self = Self(h);
    TestLog::Trace t;
    t.id = id;
    t.pairs = MakePairs(count, keys, values);
    self->traces_.push_back(t);
    return self->failWith_;
  }
  // Shares traces_ with OutTrace, which keeps the call order across both kinds; the binary flag
  // tells them apart. The two text arguments are dropped.
  static TAMR_ERROR OutTraceBinary(void *h, TAMR_U32 id, const char *, const char *, const void *data,
                                   TAMR_U32 size) {
    TestLog *self = Self(h);
    TestLog::Trace t;
    t.id = id;
    t.binary = true;
    t.data.assign(static_cast<const char *>(data), size);
    self->traces_.push_back(t);
    return self->failWith_;
  }
  // The module id is ignored: one answer serves every module.
  static int IsModuleEnabled(void *h, TAMR_U16) { return Self(h)->moduleEnabled_; }
};

namespace {

// Filled by position, so the order must follow the fields of ILogSubscriber. OutEvent and OutTrace
// have the same signature: swapping them would still compile and put records in the wrong list.
const ILogSubscriber kSubscriber = {
    nullptr,
    nullptr,
    TestLogSubscriberFns::ClassOpen,
    TestLogSubscriberFns::ClassClose,
    TestLogSubscriberFns::ObjOpen,
    TestLogSubscriberFns::ObjClose,
    TestLogSubscriberFns::OutText,
    TestLogSubscriberFns::OutBinary,
    TestLogSubscriberFns::OutPublic,
    TestLogSubscriberFns::OutEvent,
    TestLogSubscriberFns::GetLogLevel,
    TestLogSubscriberFns::SetSessionID,
    TestLogSubscriberFns::OutTrace,
    TestLogSubscriberFns::OutTraceBinary,
    TestLogSubscriberFns::IsModuleEnabled,
};

}  // namespace

// A missing key and a key recorded with an empty or null value both give ""; Has tells them apart.
std::string TestLog::Public::Value(const std::string &key) const {
  for (const auto &p : pairs) {
    if (p.first == key) return p.second;
  }
  return "";
}

bool TestLog::Public::Has(const std::string &key) const {
  for (const auto &p : pairs) {
    if (p.first == key) return true;
  }
  return false;
}

TestLog::TestLog(TAMR_U32 level) : level_(level) {
  iface_.pfError = AppError;
  iface_.pfDiagnostic = AppDiagnostic;
}

const ILogSubscriber *TestLog::Subscriber() { return &kSubscriber; }

// This route carries no module, so module stays empty and moduleId 0. It returns nothing, so the
// code set by FailWith has no effect here.
void TestLog::AppError(void *hLog, TAMR_U32 msgId, size_t numKeys, const char **keys, const char **values) {
  TestLog *self = static_cast<TestLog *>(hLog);
  Public p;
  p.id = msgId;
  p.pairs = MakePairs(numKeys, keys, values);
  self->publics_.push_back(p);
}

void TestLog::AppDiagnostic(void *hLog, TAMR_S32 level, const char *message) {
  TestLog *self = static_cast<TestLog *>(hLog);
  // The signed level is stored unsigned, so -1 is recorded as 4294967295. The id is 0 because this
  // callback has none.
  self->texts_.push_back({"", (TAMR_U32)level, 0, message ? message : ""});
}

// The pointer refers into publics_, so recording another public message or calling Clear may
// invalidate it.
const TestLog::Public *TestLog::FindPublic(TAMR_U32 id) const {
  for (const auto &p : publics_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

size_t TestLog::CountPublic(TAMR_U32 id) const {
  size_t n = 0;
  for (const auto &p : publics_) n += p.id == id;
  return n;
}

// An empty part matches as soon as one line is recorded; with no lines the answer is false.
bool TestLog::HasText(const std::string &part) const {
  for (const auto &t : texts_) {
    if (t.text.find(part) != std::string::npos) return true;
  }
  return false;
}

// Drops the records only. The open and close counters, session id, level, module answer, failure
// code and binary result text stay as they were.
void TestLog::Clear() {
  publics_.clear();
  texts_.clear();
  events_.clear();
  binaries_.clear();
  traces_.clear();
}

}  // namespace kxtest
