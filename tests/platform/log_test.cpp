// Tests of the log publisher: subscribers and levels, key/value arguments,
// binary records, trace-tuning data and the engine's formatted printing.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <functional>
#include <map>
#include <string>

#include "platform/rsrc.h"
#include "platform/vector.h"
#include "test_heap.h"
#include "test_log.h"

namespace {

using kxtest::TestHeap;
using kxtest::TestLog;

// The name comes back in text records and the 75 as the module number in public records.
const ModInfo kMod = {"TESTMOD", "1.0", 75};

// Component subscribers that the fake broker hands to the log class, by
// broker string. The link is process-wide, so each test installs its own.
struct FakeBroker {
  // Holds borrowed pointers: the log object and the table have to outlive the log class that
  // receives them from Query.
  struct Entry {
    void *hClass;
    const ILogSubscriber *table;
  };
  std::map<std::string, Entry> entries;
  // Names in the order of their successful releases; a release that fails is not entered.
  std::vector<std::string> released;
  TAMR_ERROR configureResult = 0;
  TAMR_ERROR releaseResult = 0;

  // The link consists of plain functions without a context argument, so they find the fake through
  // this pointer. Only one FakeBroker can therefore be in use at a time.
  static FakeBroker *current;
  static TAMR_ERROR Configure(KX_HRESOURCE, RsrcRecord *) { return current->configureResult; }
  // A name that was not added gives an error, and the log class has to read that as "no such
  // subscriber": the tests add one or two names, or none, and still expect the open to succeed.
  static TAMR_ERROR Query(KX_HRESOURCE, RsrcRecord *, const char *name, KX_HSAFE *phClass, const ILogSubscriber **t) {
    auto it = current->entries.find(name);
    if (it == current->entries.end()) return 0x8150600d;
    *phClass = KX_HSAFE{it->second.hClass, 0};
    *t = it->second.table;
    return 0;
  }
  static TAMR_ERROR Release(KX_HRESOURCE, RsrcRecord *, const char *name) {
    // Returns before recording, so a test can make a close fail, clear the error and then see
    // which releases the second attempt makes.
    if (current->releaseResult != 0) return current->releaseResult;
    current->released.push_back(name);
    return 0;
  }
  static constexpr KxLogBrokerLink kLink = {Configure, Query, Release};

  // Sets current before installing the link, since the callbacks dereference it; the destructor
  // removes the link first for the same reason.
  FakeBroker() {
    current = this;
    tts_kx_log_SetBrokerLink(&kLink);
  }
  ~FakeBroker() {
    tts_kx_log_SetBrokerLink(nullptr);
    current = nullptr;
  }
  // The table defaults to the complete one of TestLog. A test passes its own copy when an entry
  // has to behave differently.
  void Add(const std::string &name, TestLog &log, const ILogSubscriber *table = TestLog::Subscriber()) {
    entries[name] = {log.Object(), table};
  }
};
FakeBroker *FakeBroker::current = nullptr;

// A resource record over a test heap, with a log class and a log object.
struct LogEnv {
  // Only a reference, so the heap has to be declared before the LogEnv and is then destroyed after
  // it. The same order holds for a FakeBroker, which has to be there while the destructor closes
  // the class.
  TestHeap &heap;
  KX_HRESOURCE hRsrc{};
  KxLogClass *logClass = nullptr;
  KxLog *log = nullptr;

  explicit LogEnv(TestHeap &h) : heap(h) {}
  // Kept apart from the constructor so that a test can assert on the result. It stops at the first
  // error and leaves the later pointers null, which the destructor allows for.
  TAMR_ERROR Open() {
    TAMR_ERROR e = tts_kx_rsrc_Open(heap.Engine(), nullptr, nullptr, nullptr, &hRsrc);
    if (e != 0) return e;
    e = tts_kx_log_ClassOpen(hRsrc, nullptr, &logClass);
    if (e != 0) return e;
    return tts_kx_log_ObjOpen(logClass, &log);
  }
  // Closes in the reverse order of opening: the log object, its class, then the record that
  // supplies the heap. A null log object may be closed, but a null class is skipped.
  ~LogEnv() {
    EXPECT_EQ(tts_kx_log_ObjClose(log), 0u);
    if (logClass != nullptr) {
      EXPECT_EQ(tts_kx_log_ClassClose(logClass), 0u);
    }
    EXPECT_EQ(tts_kx_rsrc_Close(hRsrc), 0u);
  }
};

// The null log is tested before the other arguments: a null module or null data gives 0 here,
// while the same arguments on a live log give KX_LOG_ERR_NULL_ARG. Code without a log can
// therefore call these functions unconditionally.
TEST(LogPublisher, NullLogDropsEverything) {
  char data[1] = {0};
  EXPECT_EQ(tts_kx_log_OutText(nullptr, &kMod, 0, 1, "%s", "x"), 0u);
  EXPECT_EQ(tts_kx_log_OutText(nullptr, nullptr, 0, 1, "%s", "x"), 0u);
  EXPECT_EQ(tts_kx_log_OutPublic(nullptr, nullptr, 1, "%s%x", "wzError", 1), 0u);
  EXPECT_EQ(tts_kx_log_OutEvent(nullptr, 1, "%s%d", "k", 1), 0u);
  EXPECT_EQ(tts_kx_log_OutBinary(nullptr, &kMod, 0, 1, "a", "b", nullptr, 0, nullptr), 0u);
  EXPECT_EQ(tts_kx_log_OutTraceTuningData(nullptr, 1, "%f", 1.0), 0u);
  EXPECT_EQ(tts_kx_log_OutTraceTuningDataBinary(nullptr, 1, "a", "b", data, 1), 0u);
  EXPECT_EQ(tts_kx_log_SetSessionID(nullptr, 5), 0u);
  EXPECT_EQ(tts_kx_log_GetLogLevel(nullptr), 0u);
  EXPECT_EQ(tts_kx_log_HasTraceTuningDataSubscriber(nullptr), 0);
  EXPECT_EQ(tts_kx_log_ObjClose(nullptr), 0u);
}

TEST(LogPublisher, LevelIsTheHighestSubscriberLevel) {
  TestHeap heap;
  FakeBroker broker;
  TestLog file(1), dev(3);
  broker.Add("logfile", file);
  broker.Add("logdev", dev);
  {
    LogEnv env(heap);
    ASSERT_EQ(env.Open(), 0u);
    EXPECT_EQ(file.ObjOpens(), 1);
    EXPECT_EQ(dev.ObjOpens(), 1);
    EXPECT_EQ(tts_kx_log_GetLogLevel(env.log), 3u);

    // The level is checked once against the highest one, here 3, and not for each subscriber.
    // Level 4 reaches nobody, while level 3 reaches both, including the file subscriber whose own
    // level is 1.
    EXPECT_EQ(tts_kx_log_OutText(env.log, &kMod, 4, 7, "dropped %d", 4), 0u);
    EXPECT_EQ(tts_kx_log_OutText(env.log, &kMod, 3, 7, "kept %d", 3), 0u);
    // A null format is accepted but delivers nothing, so each subscriber still holds just one
    // text.
    EXPECT_EQ(tts_kx_log_OutText(env.log, &kMod, 3, 7, nullptr), 0u);
    for (TestLog *l : {&file, &dev}) {
      ASSERT_EQ(l->Texts().size(), 1u);
      EXPECT_EQ(l->Texts()[0].text, "kept 3");
      EXPECT_EQ(l->Texts()[0].module, "TESTMOD");
      EXPECT_EQ(l->Texts()[0].level, 3u);
      EXPECT_EQ(l->Texts()[0].id, 7u);
    }
    EXPECT_EQ(tts_kx_log_OutText(env.log, nullptr, 3, 7, "x"), KX_LOG_ERR_NULL_ARG);
  }
  // The inner block has ended, so the environment is closed by now and the close and release
  // counts are final.
  EXPECT_EQ(file.ObjCloses(), 1);
  EXPECT_EQ(dev.ObjCloses(), 1);
  EXPECT_EQ(broker.released, (std::vector<std::string>{"logfile", "logdev"}));
}

TEST(LogPublisher, WithoutSubscribersTheLevelIsOne) {
  TestHeap heap;
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  // The level is 1 and not 0, so a live log without subscribers differs from a null log, whose
  // level reads 0.
  EXPECT_EQ(tts_kx_log_GetLogLevel(env.log), 1u);
  EXPECT_EQ(env.log->level, 1u);
}

// Reading a va_list uses it up, so the publisher needs a fresh copy for each receiver. With a
// shared one, the second subscriber could start behind the last argument and print wrong values.
TEST(LogPublisher, EverySubscriberGetsItsOwnCopyOfTheArguments) {
  TestHeap heap;
  FakeBroker broker;
  TestLog a(4), b(4), app;
  broker.Add("logfile", a);
  broker.Add("loguselect", b);
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), TestLog::Subscriber()), 0u);
  // The formats mix a pointer, an int and a long, so a receiver that started at the wrong argument
  // would show a different text.
  EXPECT_EQ(tts_kx_log_OutText(env.log, &kMod, 2, 1, "%s=%d %lu", "frames", -12, 99ul), 0u);
  for (TestLog *l : {&a, &b, &app}) {
    ASSERT_EQ(l->Texts().size(), 1u);
    EXPECT_EQ(l->Texts()[0].text, "frames=-12 99");
  }
}

TEST(LogPublisher, ApplicationSubscriber) {
  TestHeap heap;
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  TestLog app(5), other;
  ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), TestLog::Subscriber()), 0u);
  EXPECT_EQ(env.log->level, 5u) << "an application subscriber with a higher level raises the log level";
  // A log has room for one application subscriber; a second is refused until the first has been
  // removed.
  EXPECT_EQ(tts_kx_log_SubscriberAdd(env.log, other.Object(), TestLog::Subscriber()), KX_LOG_ERR_FAILED);

  // A copy with equal contents but another address. Removal compares the table pointer as well as
  // the object pointer, so a wrong table and a wrong object are each refused.
  ILogSubscriber otherTable = *TestLog::Subscriber();
  EXPECT_EQ(tts_kx_log_SubscriberRemove(env.log, app.Object(), &otherTable), KX_LOG_ERR_FAILED);
  EXPECT_EQ(tts_kx_log_SubscriberRemove(env.log, other.Object(), TestLog::Subscriber()), KX_LOG_ERR_FAILED);

  EXPECT_EQ(tts_kx_log_OutPublic(env.log, &kMod, 18033, "%s%x", "wzError", 0x8160200au), 0u);
  ASSERT_EQ(app.Publics().size(), 1u);
  EXPECT_EQ(app.Publics()[0].moduleId, 75u);

  EXPECT_EQ(tts_kx_log_SubscriberRemove(env.log, app.Object(), TestLog::Subscriber()), 0u);
  // With the subscriber gone the call still succeeds, and the count stays at 1. The place is then
  // free for the other one.
  EXPECT_EQ(tts_kx_log_OutPublic(env.log, &kMod, 18033, "%s%x", "wzError", 1), 0u);
  EXPECT_EQ(app.Publics().size(), 1u);
  EXPECT_EQ(tts_kx_log_SubscriberAdd(env.log, other.Object(), TestLog::Subscriber()), 0u);
}

TEST(LogPublisher, SubscriberFailuresDoNotStopDelivery) {
  TestHeap heap;
  FakeBroker broker;
  TestLog first(1), second(1), app;
  broker.Add("logfile", first);
  broker.Add("logdev", second);
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), TestLog::Subscriber()), 0u);
  first.FailWith(0x84b02005);
  second.FailWith(0x84b02003);
  // Both component subscribers fail, the first with ...2005 and the second with ...2003. The later
  // code is returned, and the success of the application subscriber after them does not erase it.
  EXPECT_EQ(tts_kx_log_OutPublic(env.log, &kMod, 9, "%s%d", "k", 1), 0x84b02003u);
  EXPECT_EQ(app.Publics().size(), 1u) << "the application subscriber is still called";
  second.FailWith(0);
  // Now only the first one fails. Its code survives two later successes, so the result is the last
  // error met, or 0 if there was none.
  EXPECT_EQ(tts_kx_log_OutEvent(env.log, 9, "%s%d", "k", 1), 0x84b02005u);
  EXPECT_EQ(tts_kx_log_SetSessionID(env.log, 42), 0x84b02005u);
  EXPECT_EQ(app.SessionId(), 42u);
  EXPECT_EQ(second.Events().size(), 1u);
}

// One row of the table below: the call, its result, and the pairs that must arrive even if the
// result is an error. The call is a function because each row passes its own variadic arguments,
// and some capture local strings.
struct PublicCase {
  const char *name;
  std::function<TAMR_ERROR(KxLog *)> call;
  TAMR_ERROR result;
  TestLog::Pairs pairs;
};

TEST(LogPublisher, PublicKeyValueArguments) {
  // The two lengths lie on either side of what the pair text can hold. The 4000 characters come
  // back whole. The 5000 are cut and lose the separator that ends the value, so that pair is
  // dropped and only a=1 remains.
  const std::string longValue(4000, 'v');
  const std::string tooLong(5000, 'w');
  // A format alternates a %s key with a value and allows nothing in between. Parsing stops at the
  // first violation and keeps the pairs completed so far: "%s%d, %s%d" stops at the comma and
  // delivers only a=1. An l is ignored, so "%lx" reads an int, and in "%5%d" the second percent
  // starts over, which gives "3".
  const PublicCase cases[] = {
      {"error pair", [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s%x", "wzError", 0x8160200au); }, 0,
       {{"wzError", "8160200a"}}},
      {"several pairs",
       [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s%s%s%d", "file", "a.txt", "line", -7); }, 0,
       {{"file", "a.txt"}, {"line", "-7"}}},
      {"flags and width", [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%-5s%08X", "ab", 0xbeefu); }, 0,
       {{"ab   ", "0000BEEF"}}},
      {"long conversion reads an int",
       [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s%lx", "k", 0xffffffffu); }, 0, {{"k", "ffffffff"}}},
      {"second percent cancels", [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s%5%d", "k", 3); }, 0,
       {{"k", "3"}}},
      {"empty format", [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, ""); }, 0, {}},
      {"no format", [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, nullptr); }, 0, {}},
      {"key not a string", [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%d%s", 5, "x"); },
       KX_LOG_ERR_INVALID_ARG, {}},
      {"lone key", [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s", "k"); }, KX_LOG_ERR_INVALID_ARG, {}},
      {"odd count keeps the complete pairs",
       [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s%d%s", "a", 1, "b"); }, KX_LOG_ERR_INVALID_ARG,
       {{"a", "1"}}},
      {"text outside conversions", [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s%d, %s%d", "a", 1, "b", 2); },
       KX_LOG_ERR_INVALID_ARG, {{"a", "1"}}},
      {"unknown conversion", [](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s%q", "a"); },
       KX_LOG_ERR_INVALID_ARG, {}},
      {"value filling the text",
       [&](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s%s", "k", longValue.c_str()); }, 0,
       {{"k", longValue}}},
      {"value past the text loses its separator",
       [&](KxLog *l) { return tts_kx_log_OutPublic(l, &kMod, 1, "%s%d%s%s", "a", 1, "k", tooLong.c_str()); },
       KX_LOG_ERR_INVALID_ARG, {{"a", "1"}}},
  };
  TestHeap heap;
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  TestLog app;
  ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), TestLog::Subscriber()), 0u);
  for (const PublicCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The subscriber collects records across calls, so without this the count of one would hold
    // only for the first case.
    app.Clear();
    EXPECT_EQ(c.call(env.log), c.result);
    ASSERT_EQ(app.Publics().size(), 1u) << "the message is delivered whatever its arguments";
    EXPECT_EQ(app.Publics()[0].pairs, c.pairs);
  }
  // Error cases are among the calls above, so this also shows that the text built for the pairs is
  // freed on the failing paths.
  EXPECT_EQ(heap.LiveBlocks(), 3u) << "only the record, the class and the log stay allocated";
}

TEST(LogPublisher, EventsCarryPairsWithoutModule) {
  TestHeap heap;
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  // Taken by nobody, an event builds no pairs (the output sends one a buffer).
  const long calls = heap.AllocCalls();
  // Nobody listens yet, so the allocation count has to stay where it was; the same call is
  // repeated below with a subscriber and then produces two pairs.
  EXPECT_EQ(tts_kx_log_OutEvent(env.log, 12, "%s%u%s%s", "n", 3u, "who", "me"), 0u);
  EXPECT_EQ(heap.AllocCalls(), calls);
  TestLog app;
  ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), TestLog::Subscriber()), 0u);
  EXPECT_EQ(tts_kx_log_OutEvent(env.log, 12, "%s%u%s%s", "n", 3u, "who", "me"), 0u);
  ASSERT_EQ(app.Events().size(), 1u);
  EXPECT_EQ(app.Events()[0].id, 12u);
  EXPECT_EQ(app.Events()[0].pairs, (TestLog::Pairs{{"n", "3"}, {"who", "me"}}));
}

TEST(LogPublisher, PublicWithoutMemoryIsDeliveredWithoutPairs) {
  TestHeap heap;
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  TestLog app;
  ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), TestLog::Subscriber()), 0u);
  // Makes the next allocation fail, which is the one for the pair text. The message itself still
  // goes out, so a public error report is not lost when memory runs short; only its pairs are
  // missing, and the caller gets the error.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_log_OutPublic(env.log, &kMod, 3, "%s%d", "k", 1), KX_LOG_ERR_NO_MEMORY);
  ASSERT_EQ(app.Publics().size(), 1u);
  EXPECT_TRUE(app.Publics()[0].pairs.empty());
  EXPECT_EQ(tts_kx_log_OutPublic(env.log, nullptr, 3, "%s%d", "k", 1), KX_LOG_ERR_NULL_ARG);
}

TEST(LogPublisher, BinaryResultStringGoesToTheFirstWriter) {
  TestHeap heap;
  FakeBroker broker;
  TestLog first(1), second(1), app;
  broker.Add("logfile", first);
  broker.Add("logdev", second);
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), TestLog::Subscriber()), 0u);
  zmitstring *result = nullptr;
  // Starts with old content, so the test can tell that the publisher empties the string before it
  // asks the subscribers.
  ASSERT_EQ(tts_kx_zmitstring_ObjCloneCStr(heap.Engine(), "stale", &result), 0u);
  first.SetBinaryResult("first");
  second.SetBinaryResult("second");
  // The zero in the middle shows that the data is passed on by length and not as a C string.
  const char bytes[3] = {1, 0, 2};

  EXPECT_EQ(tts_kx_log_OutBinary(env.log, &kMod, 1, 99, "78", "text/x", bytes, 3, result), 0u);
  EXPECT_STREQ(tts_kx_zmitstring_CStr(result), "first");
  // Once the first subscriber has written something, the later ones get no result string, so they
  // cannot overwrite it.
  EXPECT_TRUE(first.Binaries()[0].gotResultString);
  EXPECT_FALSE(second.Binaries()[0].gotResultString);
  EXPECT_EQ(second.Binaries()[0].data, std::string(bytes, 3));
  EXPECT_EQ(app.Binaries().size(), 1u);

  // An empty answer does not count as written, so the string is offered to the next subscriber and
  // ends up as "second".
  first.SetBinaryResult("");
  EXPECT_EQ(tts_kx_log_OutBinary(env.log, &kMod, 1, 99, "78", "text/x", bytes, 3, result), 0u);
  EXPECT_STREQ(tts_kx_zmitstring_CStr(result), "second") << "emptied first, then written by the first writer";

  EXPECT_EQ(tts_kx_log_OutBinary(env.log, &kMod, 2, 99, "78", "text/x", bytes, 3, result), 0u);
  EXPECT_EQ(first.Binaries().size(), 2u) << "level 2 is above the log level";
  EXPECT_EQ(tts_kx_log_OutBinary(env.log, &kMod, 1, 99, "78", "text/x", nullptr, 3, result), KX_LOG_ERR_NULL_ARG);
  EXPECT_EQ(tts_kx_log_OutBinary(env.log, nullptr, 1, 99, "78", "text/x", bytes, 3, result), KX_LOG_ERR_NULL_ARG);
  tts_kx_zmitstring_ObjClose(result);
}

// Trace-tuning acceptance: the entries a subscriber has and what it answers.
TEST(LogTraceTuning, WhichSubscribersTakeTraceData) {
  // The expected value serves twice: as the answer of tts_kx_log_HasTraceTuningDataSubscriber and
  // as the number of traces that arrive, so the two decisions cannot drift apart.
  struct Case {
    const char *name;
    TAMR_U32 level;
    int moduleEnabled;
    bool dropTraceEntries;
    bool dropLevelEntry;
    bool dropModuleEntry;
    int expected;
  };
  // A subscriber takes trace data if its level is above 3, its module is enabled and it has the
  // trace entries. Level 4 passes and 3 does not. A missing level or module entry counts as
  // consent: without the level entry even level 0 is accepted, and without the module entry the
  // disabled setting has no effect.
  const Case cases[] = {
      {"level above 3", 4, 1, false, false, false, 1},
      {"level 3", 3, 1, false, false, false, 0},
      {"module disabled", 9, 0, false, false, false, 0},
      {"no trace entries", 9, 1, true, false, false, 0},
      {"no level entry", 0, 1, false, true, false, 1},
      {"no module entry", 5, 0, false, false, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    LogEnv env(heap);
    ASSERT_EQ(env.Open(), 0u);
    TestLog app(c.level);
    app.SetModuleEnabled(c.moduleEnabled);
    // A copy, so that clearing entries does not change the table the other tests share.
    ILogSubscriber table = *TestLog::Subscriber();
    if (c.dropTraceEntries) {
      table.pfOutTraceTuningData = nullptr;
      table.pfOutTraceTuningDataBinary = nullptr;
    }
    if (c.dropLevelEntry) table.pfGetLogLevel = nullptr;
    if (c.dropModuleEntry) table.pfIsModuleEnabled = nullptr;
    ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), &table), 0u);
    EXPECT_EQ(tts_kx_log_HasTraceTuningDataSubscriber(env.log), c.expected);
    EXPECT_EQ(tts_kx_log_OutTraceTuningData(env.log, 5, "%s %d", "frames", 12), 0u);
    EXPECT_EQ(app.Traces().size(), c.expected ? 1u : 0u);
    // Removal needs the same table address that was added. It is done here because table and app
    // are destroyed before env, and the log should not keep pointers to them.
    ASSERT_EQ(tts_kx_log_SubscriberRemove(env.log, app.Object(), &table), 0u);
  }
}

TEST(LogTraceTuning, PairsByTheTraceFormat) {
  TestHeap heap;
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  TestLog app(4);
  ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), TestLog::Subscriber()), 0u);

  // Trace formats may have spaces between the conversions, unlike the public ones, where text
  // outside a conversion ends the parsing.
  EXPECT_EQ(tts_kx_log_OutTraceTuningData(env.log, 5, "%s %d", "frames", 12), 0u);
  ASSERT_EQ(app.Traces().size(), 1u);
  EXPECT_EQ(app.Traces()[0].pairs, (TestLog::Pairs{{"frames", "12"}}));

  // UTF-16 units with a surrogate pair: 0xd83d gives 0x3d shifted left by 10 bits, 0xde00 adds
  // 0x200, and with 0x10000 the sum is U+1F600, in UTF-8 the bytes f0 9f 98 80.
  const TAMR_U16 word[] = {0x48, 0xe9, 0xd83d, 0xde00, 0x21, 0};  // "Hé😀!"
  app.Clear();
  // The arguments pair up in order: 3 and "abcdef" make the key "abc"; "%S" converts the whole
  // word; "%.*S" with 2 takes two 16-bit units, giving "H" and the e acute, which are three bytes
  // in UTF-8. A null string becomes an empty key.
  EXPECT_EQ(tts_kx_log_OutTraceTuningData(env.log, 6, "%.*s %u  %S%.*S %s%d", 3, "abcdef", 4000000000u, word, 2, word,
                                          nullptr, -5),
            0u);
  ASSERT_EQ(app.Traces().size(), 1u);
  EXPECT_EQ(app.Traces()[0].pairs,
            (TestLog::Pairs{{"abc", "4000000000"}, {"H\xc3\xa9\xf0\x9f\x98\x80!", "H\xc3\xa9"}, {"", "-5"}}));

  // Longer than the 5000 characters that are cut in a public message, yet it arrives complete
  // here.
  const std::string big(10000, 'b');
  app.Clear();
  EXPECT_EQ(tts_kx_log_OutTraceTuningData(env.log, 7, "%s%s", "k", big.c_str()), 0u);
  ASSERT_EQ(app.Traces().size(), 1u);
  EXPECT_EQ(app.Traces()[0].pairs[0].second, big) << "the trace text grows as needed";

  app.Clear();
  // Four ways to be malformed: a conversion that is not supported, an odd number of conversions, a
  // comma between them, and a number in the place of the key. Public messages still go out with
  // the pairs they have; a trace is withheld altogether.
  EXPECT_EQ(tts_kx_log_OutTraceTuningData(env.log, 5, "%s %f", "k", 1.0), KX_LOG_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_log_OutTraceTuningData(env.log, 5, "%s %d %s", "k", 1, "x"), KX_LOG_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_log_OutTraceTuningData(env.log, 5, "%s,%d", "k", 1), KX_LOG_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_log_OutTraceTuningData(env.log, 5, "%.*d %d", 1, 2, 3), KX_LOG_ERR_INVALID_ARG);
  EXPECT_TRUE(app.Traces().empty()) << "a malformed trace format delivers nothing";

  // The next allocation fails. Unlike a public message, the trace is then not delivered at all.
  heap.FailAt(1);
  EXPECT_EQ(tts_kx_log_OutTraceTuningData(env.log, 5, "%s %d", "frames", 12), KX_LOG_ERR_NO_MEMORY);
  EXPECT_TRUE(app.Traces().empty());
}

TEST(LogTraceTuning, BinaryTraceSkipsTheApplicationFor400And401) {
  TestHeap heap;
  FakeBroker broker;
  // Both have level 4 and so accept trace data, which leaves the id as the only reason for a
  // difference between them.
  TestLog component(4), app(4);
  broker.Add("tso/logging", component);
  LogEnv env(heap);
  ASSERT_EQ(env.Open(), 0u);
  ASSERT_EQ(tts_kx_log_SubscriberAdd(env.log, app.Object(), TestLog::Subscriber()), 0u);
  const char data[2] = {'x', 'y'};
  // The ids 399 and 402 are the direct neighbours, so the test fixes both ends of the range that
  // the application subscriber does not get.
  for (TAMR_U32 id : {399u, 400u, 401u, 402u}) {
    EXPECT_EQ(tts_kx_log_OutTraceTuningDataBinary(env.log, id, "a", "b", data, 2), 0u);
  }
  EXPECT_EQ(component.Traces().size(), 4u);
  ASSERT_EQ(app.Traces().size(), 2u);
  EXPECT_EQ(app.Traces()[0].id, 399u);
  EXPECT_EQ(app.Traces()[1].id, 402u);
  EXPECT_EQ(app.Traces()[1].data, "xy");
  EXPECT_EQ(tts_kx_log_OutTraceTuningDataBinary(env.log, 1, "a", "b", nullptr, 2), KX_LOG_ERR_NULL_ARG);
}

TEST(LogClass, OpenFailures) {
  TestHeap heap;
  // Starts as a non-null value, so the later checks show that a failing open writes null and does
  // not merely leave the variable alone.
  KxLogClass *cls = reinterpret_cast<KxLogClass *>(1);
  EXPECT_EQ(tts_kx_log_ClassOpen(KX_HRESOURCE{}, nullptr, nullptr), KX_LOG_ERR_NULL_ARG);
  int junk = 0;
  EXPECT_EQ(tts_kx_log_ClassOpen(KX_HRESOURCE{&junk, 7777}, nullptr, &cls), KX_LOG_ERR_INVALID_HANDLE);
  EXPECT_EQ(cls, nullptr);
  EXPECT_EQ(tts_kx_log_ClassOpen(KX_HRESOURCE{}, nullptr, &cls), KX_LOG_ERR_NO_MEMORY)
      << "the null resource has no heap";

  KxLog *log = reinterpret_cast<KxLog *>(1);
  // A null class gives a null log and success. This fits the output functions, which accept a null
  // log, so a caller without logging needs no special path.
  EXPECT_EQ(tts_kx_log_ObjOpen(nullptr, &log), 0u);
  EXPECT_EQ(log, nullptr);

  FakeBroker broker;
  broker.configureResult = 0x84b02000;
  KX_HRESOURCE h{};
  ASSERT_EQ(tts_kx_rsrc_Open(heap.Engine(), nullptr, nullptr, nullptr, &h), 0u);
  EXPECT_EQ(tts_kx_log_ClassOpen(h, nullptr, &cls), 0x84b02000u);
  EXPECT_EQ(cls, nullptr);
  // The one block left is the resource record.
  EXPECT_EQ(heap.LiveBlocks(), 1u) << "a failed configuration frees the class";
  tts_kx_rsrc_Close(h);
}

TEST(LogClass, ObjectOpenFailureClosesTheSubscribersOpened) {
  TestHeap heap;
  FakeBroker broker;
  TestLog file(1), dev(1);
  // Static, because the log class keeps using the table by its address. The contents are assigned
  // anew on the next line, starting from a complete table.
  static ILogSubscriber failing;
  failing = *TestLog::Subscriber();
  // The table holds plain function pointers, so the lambda cannot capture anything; it returns a
  // fixed code and clears its output.
  failing.pfObjOpen = [](KX_HSAFE, void **obj) -> TAMR_ERROR {
    *obj = nullptr;
    return 0x84b0200a;
  };
  broker.Add("logfile", file);
  broker.Add("logdev", dev, &failing);
  KX_HRESOURCE h{};
  ASSERT_EQ(tts_kx_rsrc_Open(heap.Engine(), nullptr, nullptr, nullptr, &h), 0u);
  KxLogClass *cls = nullptr;
  ASSERT_EQ(tts_kx_log_ClassOpen(h, nullptr, &cls), 0u);
  KxLog *log = nullptr;
  EXPECT_EQ(tts_kx_log_ObjOpen(cls, &log), 0x84b0200au);
  EXPECT_EQ(log, nullptr);
  // The file subscriber had been opened before the second one failed, so the failing open has to
  // close it again: one open, one close.
  EXPECT_EQ(file.ObjOpens(), 1);
  EXPECT_EQ(file.ObjCloses(), 1);

  // A class whose release fails stays valid and can be closed again. The failed attempt entered
  // nothing in the list, so the two names below come from the second close, each released once.
  broker.releaseResult = 0x81506007;
  EXPECT_EQ(tts_kx_log_ClassClose(cls), 0x81506007u);
  broker.releaseResult = 0;
  EXPECT_EQ(tts_kx_log_ClassClose(cls), 0u);
  EXPECT_EQ(broker.released, (std::vector<std::string>{"logfile", "logdev"}));
  tts_kx_rsrc_Close(h);
}

TEST(LogClass, InterfaceVersions) {
  const ILog *t = nullptr;
  EXPECT_EQ(tts_kx_log_GetInterface(0, &t), 0u);
  // Compares one entry with the function itself, to show that the table is filled and not only
  // returned.
  EXPECT_EQ(t->pfOutPublic, &tts_kx_log_OutPublic);
  EXPECT_EQ(tts_kx_log_GetInterface(1, &t), 0u);
  EXPECT_EQ(tts_kx_log_GetInterface(2, &t), KX_LOG_ERR_NOT_SUPPORTED);
  EXPECT_EQ(t, nullptr);
}

TEST(LogFaultSweep, OpenPublishAndClose) {
  FakeBroker broker;
  // Level 4 is above the limit for trace data, so the trace call in the sweep really builds its
  // text and that allocation is tested as well.
  TestLog file(4);
  broker.Add("logfile", file);
  long runs = kxtest::FaultSweep([&](TestHeap &heap) -> TAMR_ERROR {
    // This subscriber lives outside the sweep and would otherwise gather the records of all runs.
    file.Clear();
    KX_HRESOURCE h{};
    TAMR_ERROR e = tts_kx_rsrc_Open(heap.Engine(), nullptr, nullptr, nullptr, &h);
    if (e != 0) return e;
    KxLogClass *cls = nullptr;
    KxLog *log = nullptr;
    e = tts_kx_log_ClassOpen(h, nullptr, &cls);
    if (e == 0) e = tts_kx_log_ObjOpen(cls, &log);
    // An allocation failure here is reported although the message was delivered, so the sweep
    // still sees the error and the later calls are skipped.
    if (e == 0) e = tts_kx_log_OutPublic(log, &kMod, 1, "%s%x", "wzError", 5);
    if (e == 0) e = tts_kx_log_OutTraceTuningData(log, 2, "%s %d", "a", 1);
    if (e == 0) e = tts_kx_log_OutText(log, &kMod, 1, 3, "t");
    // Runs on every path, including those where no log was opened, since closing a null log
    // returns 0.
    EXPECT_EQ(tts_kx_log_ObjClose(log), 0u);
    if (cls != nullptr) {
      EXPECT_EQ(tts_kx_log_ClassClose(cls), 0u);
    }
    EXPECT_EQ(tts_kx_rsrc_Close(h), 0u);
    return e;
  });
  EXPECT_GT(runs, 5) << "the sweep reached the allocations";
}

// The engine's printing against the C library for the standard conversions.
TEST(LogFormat, MatchesTheCLibrary) {
  char ours[256], theirs[256];
  auto check = [&](const char *fmt, auto... args) {
    // The formatter takes a va_list, so a variadic lambda is needed to make one from the argument
    // pack. The size is the last named parameter, which va_start requires. The final false keeps
    // the l modifier at its standard meaning.
    auto run = [&](char *buf, size_t size, ...) {
      va_list ap;
      va_start(ap, size);
      size_t n = tts_kx_log_VFormat(buf, size, fmt, ap, false);
      va_end(ap);
      return n;
    };
    size_t n = run(ours, sizeof ours, args...);
    snprintf(theirs, sizeof theirs, fmt, args...);
    EXPECT_STREQ(ours, theirs) << "format " << fmt;
    // Compared with the length of the text and not with the return value of snprintf, because the
    // two count differently when the buffer is too small; the bounds test below shows that.
    EXPECT_EQ(n, strlen(theirs)) << "format " << fmt;
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
  check("plain text");
  check("%d|%i|%5d|%-5d|%05d|%+d|% d|%.3d|%8.3d|%-+8.3d", 42, -42, 42, 42, -42, 42, 42, 7, -7, 7);
  // The last two print zero with precision 0: "%.0d" gives no characters at all, while the # flag
  // with "%o" forces a single 0.
  check("%u|%x|%X|%#x|%#o|%o|%.0d|%#.0o", 4000000000u, 0xbeefu, 0xbeefu, 255u, 8u, 0u, 0, 0u);
  check("%ld|%lu|%lld|%llx|%hd|%hhu|%zu", -5000000000l, 18000000000000000000ul, -1ll, 0x123456789abcull,
        (short)-3, (unsigned char)200, (size_t)77);
  check("%s|%10s|%-10s|%.2s|%c|%3c|%%", "text", "right", "left", "cut", 'x', 'y');
  check("%*d|%-*d|%.*s|%*.*f", 6, 1, 6, 2, 3, "abcdef", 9, 2, 3.14159);
  check("%p|%12p", reinterpret_cast<void *>(0x1234), reinterpret_cast<void *>(0xabcdef));
  // 2.675 is stored slightly below its decimal value, so two places give 2.67, and 2.5 without
  // decimals is an exact tie. Rounding therefore has to work on the stored binary value and treat
  // ties as the library does.
  check("%f|%.2f|%10.3f|%-10.1f|%+.0f|%#.0f|%f", 3.5, 2.675, -1.0005, 0.25, 2.5, 3.0, 123456789.125);
  // "%g" changes to the exponent form when the exponent is below -4 or reaches the precision of 6:
  // 100000 and 0.0001 print in full, while 1000000 becomes 1e+06 and 1e-5 becomes 1E-05.
  check("%e|%.3E|%g|%g|%g|%G|%#g|%.3g", 12345.678, 0.000123, 100000.0, 1000000.0, 0.0001, 1e-5, 2.0, 3.14159);
  // Zero has no leading digit to derive an exponent from, and the negative zero has to keep its
  // sign.
  check("%f|%e|%g|%f", 0.0, 0.0, 0.0, -0.0);
  check("%f|%e|%g|%5.1f", 1.0 / 0.0, -1.0 / 0.0, 0.0 / 0.0, -1.0 / 0.0);
  check("%Lf|%Le", 1.5L, 2.5e100L);
  // A fixed seed makes a failing value appear again in the next run. The exponents from -30 to 30
  // cover values that vanish at three decimals as well as values with more integer digits than a
  // double can hold exactly.
  std::mt19937 rng(20240);
  std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 2000; ++i) {
    double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    check("%.3f|%e|%.10e|%g|%.12g|%#.3g", v, v, v, v, v, v);
  }
#pragma GCC diagnostic pop
}

TEST(LogFormat, ExtensionsAndBounds) {
  auto fmt = [](size_t size, bool dropLong, const char *f, ...) {
    // Filled with a non-zero byte, so a missing terminator would show up as extra characters in
    // the returned string. Size 0 passes a null buffer, which the formatter must not write to.
    std::string buf(size, '\x7f');
    va_list ap;
    va_start(ap, f);
    size_t n = tts_kx_log_VFormat(size ? &buf[0] : nullptr, size, f, ap, dropLong);
    va_end(ap);
    return std::make_pair(n, size ? std::string(buf.c_str()) : std::string());
  };
  const TAMR_U16 word[] = {0x41, 0xdc00, 0x20ac, 0};
  // The middle unit is a surrogate without its partner. The text takes 1 + 3 + 3 = 7 bytes, so
  // width 5 adds no padding. With precision 3, "A" uses one byte and the three of U+FFFD no longer
  // fit; the character is dropped whole and not split.
  EXPECT_EQ(fmt(64, false, "[%S|%5S|%.3S]", word, word, word).second,
            "[A\xef\xbf\xbd\xe2\x82\xac|A\xef\xbf\xbd\xe2\x82\xac|A]")
      << "lone surrogates print as U+FFFD; the precision counts whole bytes";
  EXPECT_EQ(fmt(64, true, "%lu %ld", 7u, -3).second, "7 -3") << "an l after % reads an int";
  // Six bytes hold five characters and the terminator. The return value is the 5 written, not the
  // 11 that snprintf would report, so it can be used directly as an offset into the buffer.
  EXPECT_EQ(fmt(6, false, "%s", "overflowing"), std::make_pair(size_t{5}, std::string("overf")));
  EXPECT_EQ(fmt(0, false, "%s", "x").first, 0u);
  // An unknown conversion and a lone percent at the end are copied as they stand.
  EXPECT_EQ(fmt(16, false, "%y|%", 1).second, "%y|%");
}

}  // namespace
