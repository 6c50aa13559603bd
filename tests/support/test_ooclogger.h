// Object-model logger for tests: an ILogger whose text calls land in a
// TestLog as text lines (module "ILogger", level and id the message id),
// with the format filled in from the values, and whose IsEnabled answers
// as the test sets it.
#ifndef KX_TESTS_TEST_OOCLOGGER_H
#define KX_TESTS_TEST_OOCLOGGER_H

#include <set>

#include "platform/ooc.h"
#include "test_log.h"

namespace kxtest {

class TestOOCLogger {
 public:
  explicit TestOOCLogger(TestLog &log);
  TestOOCLogger(const TestOOCLogger &) = delete;
  TestOOCLogger &operator=(const TestOOCLogger &) = delete;

  // The interface reference to hand to the engine.
  KxLoggerRef Ref() { return &instance_.logger; }

  // IsEnabled answers 1 for every id (the default) or only for the ids enabled.
  void EnableAll(bool all) { all_ = all; }
  void Enable(int id) { enabled_.insert(id); }
  // Every text call answers this code (0 by default).
  void FailWith(int code) { failWith_ = code; }

  long IsEnabledCalls() const { return isEnabledCalls_; }
  TAMR_S32 RefCount() const { return instance_.rc.refCount; }

  // Fills a printf format whose values come as the logger's pointer
  // arguments: %d %i %u %x take integers carried in the pointer, %s a
  // string (null prints "(null)"), %p the pointer, %% a percent sign.
  static std::string Format(const char *format, const void *const *values, int count);

 private:
  struct Instance {
    RefCounted rc;
    const ILogger *logger;
    TestOOCLogger *owner;
  };
  friend struct TestOOCLoggerFns;

  TestLog &log_;
  Instance instance_{};
  bool all_ = true;
  std::set<int> enabled_;
  int failWith_ = 0;
  long isEnabledCalls_ = 0;
};

}  // namespace kxtest

#endif
