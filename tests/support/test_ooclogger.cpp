// Object-model logger for tests over the log capture.
#include "test_ooclogger.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kxtest {

// An ILogger built by hand as a table of static functions, each finding its TestOOCLogger through
// the owner pointer in the Instance it is called on. The fixed-argument entries pack their
// pointers into an array and go through Text, which fills the format and adds the line to the
// TestLog. The class table pairs these functions with the platform's reference counting.
struct TestOOCLoggerFns {
  static TestOOCLogger *Owner(void *obj) { return static_cast<TestOOCLogger::Instance *>(obj)->owner; }

  static int Text(void *obj, int level, const char *format, const void *const *values, int count) {
    TestOOCLogger *self = Owner(obj);
    TestLog::Text t;
    t.module = "ILogger";
    t.level = (TAMR_U32)level;
    t.id = (TAMR_U32)level;
    t.text = TestOOCLogger::Format(format, values, count);
    self->log_.AddText(t);
    return self->failWith_;
  }
  // Records nothing; only the failure code is answered.
  static int Binary(void *obj, int, const char *, const void *, size_t) { return Owner(obj)->failWith_; }
  static int Arg0(void *obj, int level, const char *f) { return Text(obj, level, f, nullptr, 0); }
  static int Arg1(void *obj, int level, const char *f, const void *a) {
    // The array lives just for this call, which is enough because Text formats before it returns.
    const void *v[] = {a};
    return Text(obj, level, f, v, 1);
  }
  static int Arg2(void *obj, int level, const char *f, const void *a, const void *b) {
    const void *v[] = {a, b};
    return Text(obj, level, f, v, 2);
  }
  static int Arg3(void *obj, int level, const char *f, const void *a, const void *b, const void *c) {
    const void *v[] = {a, b, c};
    return Text(obj, level, f, v, 3);
  }
  static int Arg4(void *obj, int level, const char *f, const void *a, const void *b, const void *c, const void *d) {
    const void *v[] = {a, b, c, d};
    return Text(obj, level, f, v, 4);
  }
  // The va_list is not read, so conversions are filled as if their values were missing: "n=%d" is
  // recorded as "n=0" and "%s" as "(null)".
  static int ArgVar(void *obj, int level, const char *f, va_list) { return Text(obj, level, f, nullptr, 0); }
  // Counts the call whatever the answer. Ids given to Enable matter only after EnableAll(false).
  static int IsEnabled(void *obj, int level) {
    TestOOCLogger *self = Owner(obj);
    ++self->isEnabledCalls_;
    return self->all_ || self->enabled_.count(level) ? 1 : 0;
  }

  struct Class {
    RefCountedClass rc;
    ILogger logger;
  };
  static const Class kClass;
};

// The last entry is the distance from the start of Instance to its logger field: Ref hands out the
// address of that field, while Owner needs the start of the Instance. The logger table lists the
// release function before the add function, the reverse of the order in the reference-count part.
const TestOOCLoggerFns::Class TestOOCLoggerFns::kClass = {
    {{sizeof(TestOOCLogger::Instance), tts_kx_GetRefCountedClass, tts_kx_RefCounted_Des},
     tts_kx_RefCounted_IncRefCount,
     tts_kx_RefCounted_DecRefCount,
     tts_kx_RefCounted_GetRefCount},
    {Binary, Arg0, Arg1, Arg2, Arg3, Arg4, ArgVar, IsEnabled, tts_kx_RefCounted_DecRefCount,
     tts_kx_RefCounted_IncRefCount, offsetof(TestOOCLogger::Instance, logger)},
};

TestOOCLogger::TestOOCLogger(TestLog &log) : log_(log) {
  // A count the test never drops to 0, so the engine's releases cannot
  // destroy a logger that the test owns.
  tts_kx_RefCounted_Con(&instance_.rc, 1000);
  // Set after the constructor call, so the test's own class is what remains in the object.
  instance_.rc.object.cls = &TestOOCLoggerFns::kClass.rc.object;
  instance_.logger = &TestOOCLoggerFns::kClass.logger;
  instance_.owner = this;
}

std::string TestOOCLogger::Format(const char *format, const void *const *values, int count) {
  std::string out;
  int next = 0;
  for (const char *p = format ? format : ""; *p; ++p) {
    // A lone percent sign at the end of the format is copied as it stands.
    if (*p != '%' || p[1] == 0) {
      out += *p;
      continue;
    }
    // A conversion is a single character, without flags, widths or length modifiers. "%5d" comes
    // out unchanged as "%5d", yet it uses up one value.
    const char c = *++p;
    if (c == '%') {
      out += '%';
      continue;
    }
    // With the values used up, v is null, which prints as 0 for %d and "(null)" for %s. "%%" was
    // handled above and takes no value.
    const void *v = next < count ? values[next++] : nullptr;
    char buf[32];
    switch (c) {
      case 'd':
      case 'i':
        std::snprintf(buf, sizeof buf, "%d", (int)(intptr_t)v);
        out += buf;
        break;
      case 'u':
        std::snprintf(buf, sizeof buf, "%u", (unsigned)(uintptr_t)v);
        out += buf;
        break;
      case 'x':
        std::snprintf(buf, sizeof buf, "%x", (unsigned)(uintptr_t)v);
        out += buf;
        break;
      case 's':
        out += v ? static_cast<const char *>(v) : "(null)";
        break;
      case 'p':
        std::snprintf(buf, sizeof buf, "%p", v);
        out += buf;
        break;
      default:
        out += '%';
        out += c;
        break;
    }
  }
  return out;
}

}  // namespace kxtest
