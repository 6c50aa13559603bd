// Log capture for tests: records public messages with their key/value pairs,
// text lines, events, binary records and trace-tuning data. Usable as the
// application's KX_LOG_INTERFACE and as a log subscriber (application or
// component slot).
#ifndef KX_TESTS_TEST_LOG_H
#define KX_TESTS_TEST_LOG_H

#include <string>
#include <utility>
#include <vector>

#include "kx_tts.h"
#include "platform/log.h"

namespace kxtest {

class TestLog {
 public:
  using Pairs = std::vector<std::pair<std::string, std::string>>;

  struct Public {
    std::string module;  // empty when it came through KX_LOG_INTERFACE
    TAMR_U16 moduleId = 0;
    TAMR_U32 id = 0;
    Pairs pairs;
    // Value of the first pair with this key; empty when there is none.
    std::string Value(const std::string &key) const;
    bool Has(const std::string &key) const;
  };
  struct Text {
    std::string module;
    TAMR_U32 level = 0;
    TAMR_U32 id = 0;
    std::string text;
  };
  struct Event {
    TAMR_U32 id = 0;
    Pairs pairs;
  };
  struct Binary {
    std::string module;
    TAMR_U32 level = 0;
    TAMR_U32 id = 0;
    std::string text1, text2;
    std::string data;
    bool gotResultString = false;
  };
  struct Trace {
    TAMR_U32 id = 0;
    Pairs pairs;          // OutTraceTuningData
    bool binary = false;  // OutTraceTuningDataBinary
    std::string data;
  };

  // `level` is what GetLogLevel answers as a subscriber.
  explicit TestLog(TAMR_U32 level = 0);
  TestLog(const TestLog &) = delete;
  TestLog &operator=(const TestLog &) = delete;

  // The application's log functions and handle.
  KX_LOG_INTERFACE *Interface() { return &iface_; }
  void *Handle() { return this; }

  // The subscriber table (every entry filled) and its object. As a
  // component subscriber, the class handle is this object and ObjOpen
  // hands it back. Tests that need fewer entries copy the table.
  static const ILogSubscriber *Subscriber();
  void *Object() { return this; }

  void SetLevel(TAMR_U32 level) { level_ = level; }
  // What IsModuleEnabled answers (1 by default).
  void SetModuleEnabled(int answer) { moduleEnabled_ = answer; }
  // Every output entry answers this code (0 by default).
  void FailWith(TAMR_ERROR code) { failWith_ = code; }
  // OutBinary writes this text into an empty result string when given one.
  void SetBinaryResult(const std::string &text) { binaryResult_ = text; }

  const std::vector<Public> &Publics() const { return publics_; }
  const std::vector<Text> &Texts() const { return texts_; }
  const std::vector<Event> &Events() const { return events_; }
  const std::vector<Binary> &Binaries() const { return binaries_; }
  const std::vector<Trace> &Traces() const { return traces_; }
  // The first public message with this id, or null.
  const Public *FindPublic(TAMR_U32 id) const;
  size_t CountPublic(TAMR_U32 id) const;
  // Whether some text line contains `part`.
  bool HasText(const std::string &part) const;
  // Records a text line that came another way (an object-model logger).
  void AddText(Text text) { texts_.push_back(std::move(text)); }
  void Clear();

  long ObjOpens() const { return objOpens_; }
  long ObjCloses() const { return objCloses_; }
  TAMR_U32 SessionId() const { return sessionId_; }

 private:
  static void AppError(void *hLog, TAMR_U32 msgId, size_t numKeys, const char **keys, const char **values);
  static void AppDiagnostic(void *hLog, TAMR_S32 level, const char *message);

  friend struct TestLogSubscriberFns;

  KX_LOG_INTERFACE iface_;
  TAMR_U32 level_;
  int moduleEnabled_ = 1;
  TAMR_ERROR failWith_ = 0;
  std::string binaryResult_;
  long objOpens_ = 0, objCloses_ = 0;
  TAMR_U32 sessionId_ = 0;
  std::vector<Public> publics_;
  std::vector<Text> texts_;
  std::vector<Event> events_;
  std::vector<Binary> binaries_;
  std::vector<Trace> traces_;
};

}  // namespace kxtest

#endif
