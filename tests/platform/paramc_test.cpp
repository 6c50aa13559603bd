// Tests of the parameter store: typed values, listeners that refuse or
// learn, ripples, restore points, iteration, locking and failed allocations.
#include "platform/paramc.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "test_critsec.h"
#include "test_heap.h"
#include "test_rsrc.h"

namespace {

using kxtest::TestCritSec;
using kxtest::TestHeap;
using kxtest::TestResource;

class ParamcTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use the store
  // without checking it. The store belongs to res; the fixture only borrows the pointer.
  void SetUp() override {
    ASSERT_EQ(res.Open(), 0u);
    ASSERT_EQ(res.OpenParamc(), 0u);
    store = res.Paramc();
  }

  // Returns the value as text, or a marker in angle brackets: the decimal error code, or <null>
  // for a value without bytes. A failed comparison then prints what went wrong.
  std::string Get(const char *name) {
    const char *text = nullptr;
    TAMR_ERROR e = tts_kx_paramc_ParamGetStr(store, name, &text);
    if (e != 0) return "<" + std::to_string(e) + ">";
    return text ? text : "<null>";
  }
  // Any error counts as absent. The length output may be null when it is not wanted.
  bool Exists(const char *name) {
    const char *b = nullptr;
    return tts_kx_paramc_ParamGet(store, name, &b, nullptr) == 0;
  }

  // The order of these members matters: res refers to the heap and the lock, so it must be built
  // after them and destroyed before them.
  TestHeap heap;
  TestCritSec cs;
  TestResource res{heap, &cs};
  KxParamc *store = nullptr;
};

// A listener that writes what it sees into a shared journal.
struct Recorder {
  std::string tag;
  // Shared by several recorders, so the order of calls between different listeners can be
  // compared, not just the calls each one received.
  std::vector<std::string> *journal;
  bool refuse = false;
  TAMR_ERROR consultResult = 0;
  TAMR_ERROR notifyResult = 0;
  TestCritSec *cs = nullptr;
  // Starts at -1, a depth the lock does not report, so a consult that never ran is not mistaken
  // for one that ran unlocked.
  long depthSeen = -1;

  // Writes the journal entry first, so refused and failed consults show up too. It writes allow
  // only in order to refuse; agreeing means leaving the value the store put there. Refusal and
  // failure are separate: one goes through allow, the other through the return value.
  static TAMR_ERROR Consult(void *ud, const char *name, const char *value, int *allow) {
    auto *r = static_cast<Recorder *>(ud);
    r->journal->push_back(r->tag + " consult " + name + "=" + value);
    if (r->cs) r->depthSeen = r->cs->Depth();
    if (r->refuse) *allow = 0;
    return r->consultResult;
  }
  static TAMR_ERROR Notify(void *ud, const char *name, const char *value) {
    auto *r = static_cast<Recorder *>(ud);
    r->journal->push_back(r->tag + " notify " + name + "=" + value);
    return r->notifyResult;
  }
  // The record carries the address of this Recorder, so the Recorder must stay where it is for as
  // long as the listener can be called.
  KxParamListener Listener() { return {this, Consult, Notify}; }
  // Without a consult function the listener cannot object to a change; it only hears about it
  // afterwards.
  KxParamListener NotifyOnly() { return {this, nullptr, Notify}; }
};

TEST_F(ParamcTest, TypedSettersStoreTextWithItsTerminator) {
  struct Case {
    const char *name;
    std::function<TAMR_ERROR()> set;
    // Built with an explicit length, since a string made from the literal alone would stop at the
    // first terminator and lose the byte being tested.
    std::string bytes;  // including the terminator
    // What the integer getters make of the stored text. Text without a leading number reads as 0
    // and 12abc as 12. A value outside the range of the type wraps: 4000000000 reads as -294967296
    // when signed, and -42 as 4294967254 when unsigned.
    TAMR_S32 asInt;
    TAMR_U32 asUInt;
  };
  const Case cases[] = {
      {"str", [&] { return tts_kx_paramc_ParamSetStr(store, "str", "hello"); }, std::string("hello\0", 6), 0, 0},
      {"nullstr", [&] { return tts_kx_paramc_ParamSetStr(store, "nullstr", nullptr); }, std::string("\0", 1), 0, 0},
      {"neg", [&] { return tts_kx_paramc_ParamSetInt(store, "neg", -42); }, std::string("-42\0", 4), -42,
       (TAMR_U32)-42},
      {"min", [&] { return tts_kx_paramc_ParamSetIntPermanent(store, "min", INT_MIN); },
       std::string("-2147483648\0", 12), INT_MIN, 0x80000000u},
      {"big", [&] { return tts_kx_paramc_ParamSetUInt(store, "big", 4000000000u); }, std::string("4000000000\0", 11),
       (TAMR_S32)4000000000u, 4000000000u},
      {"one digit", [&] { return tts_kx_paramc_ParamSetUIntPermanent(store, "one digit", 7); },
       std::string("7\0", 2), 7, 7},
      {"text", [&] { return tts_kx_paramc_ParamSetStrPermanent(store, "text", "12abc"); },
       std::string("12abc\0", 6), 12, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.set(), 0u);
    const char *bytes = nullptr;
    TAMR_U32 length = 0;
    ASSERT_EQ(tts_kx_paramc_ParamGet(store, c.name, &bytes, &length), 0u);
    // The reported length includes the terminator, so the number 7 is stored with a length of 2.
    EXPECT_EQ(std::string(bytes, length), c.bytes);
    // Starts at a value that no row expects, so a getter that succeeded without writing its output
    // would be noticed.
    TAMR_S32 i = 99;
    TAMR_U32 u = 99;
    EXPECT_EQ(tts_kx_paramc_ParamGetInt(store, c.name, &i), 0u);
    EXPECT_EQ(tts_kx_paramc_ParamGetUInt(store, c.name, &u), 0u);
    EXPECT_EQ(i, c.asInt) << "the empty string and other short values read as 0";
    EXPECT_EQ(u, c.asUInt);
  }
}

TEST_F(ParamcTest, RawValuesAndMissingNames) {
  // A block without terminator still reads as a string and as a number
  // without reading past its bytes.
  ASSERT_EQ(tts_kx_paramc_ParamSet(store, "blob", "12", 2), 0u);
  EXPECT_EQ(Get("blob"), "12");
  TAMR_S32 n = 0;
  EXPECT_EQ(tts_kx_paramc_ParamGetInt(store, "blob", &n), 0u);
  EXPECT_EQ(n, 12);
  // Far more digits than a 32-bit number can hold. Only the status is checked; the test does not
  // fix which number comes out.
  const std::string digits(100, '9');
  ASSERT_EQ(tts_kx_paramc_ParamSet(store, "long", digits.data(), (TAMR_U32)digits.size()), 0u);
  EXPECT_EQ(tts_kx_paramc_ParamGetInt(store, "long", &n), 0u);

  // A block of length 0 is a valid value, unlike a missing name: the lookup succeeds but gives a
  // null pointer. Setting a null string above is different, as it stores one terminator byte.
  ASSERT_EQ(tts_kx_paramc_ParamSet(store, "empty", "", 0), 0u);
  const char *bytes = "x";
  TAMR_U32 length = 9;
  EXPECT_EQ(tts_kx_paramc_ParamGet(store, "empty", &bytes, &length), 0u);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);

  // Filled with leftovers again, to show that a failed lookup clears its outputs instead of
  // leaving the old values in them.
  bytes = "x";
  length = 9;
  n = 5;
  EXPECT_EQ(tts_kx_paramc_ParamGet(store, "missing", &bytes, &length), KX_PARAMC_ERR_NOT_FOUND);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(tts_kx_paramc_ParamGetInt(store, "missing", &n), KX_PARAMC_ERR_NOT_FOUND);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(tts_kx_paramc_ParamGet(store, "Blob", &bytes, &length), KX_PARAMC_ERR_NOT_FOUND) << "case matters";

  EXPECT_EQ(tts_kx_paramc_ParamSet(nullptr, "a", "b", 1), KX_PARAMC_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_paramc_ParamSet(store, nullptr, "b", 1), KX_PARAMC_ERR_INVALID_ARG);
  // A null value is refused when the length says there are bytes to copy.
  EXPECT_EQ(tts_kx_paramc_ParamSet(store, "a", nullptr, 1), KX_PARAMC_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_paramc_ParamRelease(nullptr, bytes), KX_PARAMC_ERR_INVALID_ARG);
  // The failed lookups above left bytes null, and releasing null is accepted as long as there is a
  // store.
  EXPECT_EQ(tts_kx_paramc_ParamRelease(store, bytes), 0u);
  EXPECT_EQ(tts_kx_paramc_ParamTraceSetStr(store, "traceparams", "PROCESS", "fe/x"), 0u);
}

TEST_F(ParamcTest, ListenersAreConsultedThenNotifiedOwnBeforeGlobal) {
  std::vector<std::string> journal;
  Recorder own{"own", &journal}, global{"global", &journal};
  KxParamListener ownL = own.Listener(), globalL = global.Listener();
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "rate", "50"), 0u);
  // An empty name registers the listener for every parameter. It is added before the listener on
  // rate, so the order in the journal comes from own before global and not from the order of
  // registration.
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "", &globalL), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "rate", &ownL), 0u);

  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "rate", "80"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "rate", "80"), 0u);
  // A new parameter has no listeners of its own yet, but the global ones are still asked and told
  // about it.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "fresh", "1"), 0u);
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "own consult rate=80", "global consult rate=80", "own notify rate=80",
                         "global notify rate=80",  // the second, equal set calls nobody
                         "global consult fresh=1", "global notify fresh=1"}));
}

TEST_F(ParamcTest, ConsultRefusalAndFailureChangeNothing) {
  std::vector<std::string> journal;
  Recorder guard{"guard", &journal};
  guard.cs = &cs;
  KxParamListener l = guard.Listener();
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "voice", "anna"), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "voice", &l), 0u);
  KxParamRestorePoint *point = nullptr;
  // Opened before the refused sets, so that anything wrongly recorded for them would show in the
  // restore at the end.
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &point), 0u);

  guard.refuse = true;
  // The consult agreed to nothing, so the store answers with its own refusal code and keeps the
  // old value.
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(store, "voice", "bert"), KX_PARAMC_ERR_REFUSED);
  EXPECT_EQ(Get("voice"), "anna");
  EXPECT_EQ(guard.depthSeen, 1) << "listeners run with the store's lock held";
  guard.refuse = false;
  guard.consultResult = 0x8b702012;
  // A consult that fails has its error returned as it is, in place of the refusal code. The
  // journal below holds two consults and no notification, so neither attempt got past the asking.
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(store, "voice", "bert"), 0x8b702012u);
  EXPECT_EQ(Get("voice"), "anna");
  EXPECT_EQ(journal, (std::vector<std::string>{"guard consult voice=bert", "guard consult voice=bert"}));

  // Nothing was recorded for the refused sets: a later change is undone to anna.
  guard.consultResult = 0;
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "voice", "carl"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamRestore(store, point), 0u);
  EXPECT_EQ(Get("voice"), "anna");
  EXPECT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, point), 0u);
  EXPECT_EQ(cs.Depth(), 0);
}

TEST_F(ParamcTest, NotifyFailureKeepsTheNewValue) {
  std::vector<std::string> journal;
  Recorder first{"first", &journal}, second{"second", &journal};
  KxParamListener a = first.NotifyOnly(), b = second.NotifyOnly();
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "1"), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "p", &a), 0u);
  // A null name means every parameter, just like the empty string.
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, nullptr, &b), 0u);
  first.notifyResult = 0x81402003;
  // Notification comes after the value is stored, so this error does not mean that the set was
  // undone. Callers have to read the value to know what it is now.
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "2"), 0x81402003u) << "returned as it came";
  EXPECT_EQ(Get("p"), "2");
  EXPECT_EQ(journal, (std::vector<std::string>{"first notify p=2"})) << "the failure stops the notification";

  second.notifyResult = 0x81402003;
  // The global listener returns the same code as before, but while a parameter is being created
  // the upper half is replaced: 0x81402003 comes back as 0x8b702003, with 2003 kept.
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(store, "new", "x"), 0x8b702003u) << "for a new parameter, under PARAMC";
  EXPECT_EQ(Get("new"), "x");
}

TEST_F(ParamcTest, ListenerListsAndRemoval) {
  std::vector<std::string> journal;
  Recorder r{"r", &journal};
  KxParamListener l = r.NotifyOnly();
  // A listener has to have a notify function; the consult function is the optional one.
  KxParamListener noNotify{&r, Recorder::Consult, nullptr};
  // A listener can be attached only to a parameter that exists, so the value has to be set first.
  EXPECT_EQ(tts_kx_paramc_ListenerAdd(store, "absent", &l), KX_PARAMC_ERR_NOT_FOUND);
  EXPECT_EQ(tts_kx_paramc_ListenerAdd(store, "", &noNotify), KX_PARAMC_ERR_INVALID_ARG);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "1"), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "p", &l), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "p", &l), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "2"), 0u);
  EXPECT_EQ(journal.size(), 2u) << "a record added twice is called twice";

  // A parameter cannot be removed while listeners are attached to it; each of them has to be taken
  // off first.
  EXPECT_EQ(tts_kx_paramc_ParamRemove(store, "p"), KX_PARAMC_ERR_HAS_LISTENERS);
  // Has the same functions as the registered record and differs only in its user data, which is
  // enough to make it a different listener.
  KxParamListener other{&journal, nullptr, Recorder::Notify};
  EXPECT_EQ(tts_kx_paramc_ListenerRemove(store, "p", &other), KX_PARAMC_ERR_NOT_FOUND) << "all three fields count";
  // The record sits in the list of p, and the global list is searched separately, so it is not
  // found there.
  EXPECT_EQ(tts_kx_paramc_ListenerRemove(store, "", &l), KX_PARAMC_ERR_NOT_FOUND);
  // Takes off just one of the two equal records, so the next set still makes one call.
  EXPECT_EQ(tts_kx_paramc_ListenerRemove(store, "p", &l), 0u);
  journal.clear();
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "3"), 0u);
  EXPECT_EQ(journal.size(), 1u);
  EXPECT_EQ(tts_kx_paramc_ListenerRemove(store, "p", &l), 0u);
  EXPECT_EQ(tts_kx_paramc_ListenerRemove(store, "p", &l), KX_PARAMC_ERR_NOT_FOUND);

  EXPECT_EQ(tts_kx_paramc_ParamRemove(store, "p"), 0u) << "an emptied list no longer blocks removal";
  EXPECT_EQ(tts_kx_paramc_ParamRemove(store, "p"), KX_PARAMC_ERR_NOT_FOUND);
}

// A listener on "rate" that keeps "ratex2" at twice its value.
struct Doubler {
  // The callback is static and receives only the user data pointer, so the store has to travel
  // with it.
  KxParamc *store;
  // Runs inside a set, while the store's lock is held, and so uses a ripple, which does not take
  // the lock. The value must be numeric text, since std::stoi throws on anything else. The length
  // passed counts the terminator: 35 gives 70 with a length of 3.
  static TAMR_ERROR Notify(void *ud, const char *, const char *value) {
    auto *d = static_cast<Doubler *>(ud);
    std::string twice = std::to_string(2 * std::stoi(value));
    return tts_kx_paramc_ParamRipple(d->store, "ratex2", twice.c_str(), (TAMR_U32)twice.size() + 1);
  }
};

TEST_F(ParamcTest, RippleFromAListenerTakesNoLockAndAsksNobody) {
  std::vector<std::string> journal;
  Doubler doubler{store};
  Recorder guard{"guard", &journal};
  // The guard would refuse if it were asked, so the ripple can only succeed by not consulting it.
  guard.refuse = true;
  KxParamListener d{&doubler, nullptr, Doubler::Notify}, g = guard.Listener();
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "rate", "10"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "ratex2", "20"), 0u);
  // Attached after both values are in place, so the first sets do not set off the doubling.
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "rate", &d), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "ratex2", &g), 0u);
  KxParamRestorePoint *point = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &point), 0u);

  // One set changes two parameters: rate becomes 35, its listener ripples 2 * 35 = 70 into ratex2,
  // and the guard there is told.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "rate", "35"), 0u);
  EXPECT_EQ(Get("ratex2"), "70");
  EXPECT_EQ(journal, (std::vector<std::string>{"guard notify ratex2=70"}))
      << "a ripple consults nobody but notifies";
  EXPECT_EQ(cs.Depth(), 0);

  // The ripple was recorded, so the restore takes both back.
  guard.refuse = false;
  // A restore does consult listeners, unlike a ripple, so the guard has to stop refusing before
  // ratex2 can go back to 20.
  ASSERT_EQ(tts_kx_paramc_ParamRestore(store, point), 0u);
  EXPECT_EQ(Get("rate"), "10");
  EXPECT_EQ(Get("ratex2"), "20");
  EXPECT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, point), 0u);
}

// The value handed to listeners is never a pointer that an earlier listener
// made stale: the first listener grows the value through a ripple (so the
// stored buffer is reallocated), the second one reads what it is given.
TEST_F(ParamcTest, ListenersNeverSeeAStaleValue) {
  struct Grower {
    KxParamc *store;
    static TAMR_ERROR Notify(void *ud, const char *name, const char *value) {
      auto *g = static_cast<Grower *>(ud);
      std::string longer = std::string(value) + std::string(200, '+');
      // Ends the recursion. The ripple notifies this listener again about the same parameter; the
      // value is then 201 characters long, so the second call returns without growing it.
      if (std::string(value).size() > 10) return 0;
      return tts_kx_paramc_ParamRipple(g->store, name, longer.c_str(), (TAMR_U32)longer.size() + 1);
    }
  };
  struct Reader {
    std::vector<std::string> seen;
    // Copies the text at the moment of the call, so the test compares what the pointer led to then
    // and not later.
    static TAMR_ERROR Notify(void *ud, const char *, const char *value) {
      static_cast<Reader *>(ud)->seen.push_back(value);
      return 0;
    }
  };
  Grower grower{store};
  Reader reader;
  KxParamListener g{&grower, nullptr, Grower::Notify}, r{&reader, nullptr, Reader::Notify};
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "text", "a"), 0u);
  // The order of the two calls is the point of the test: the grower must run first, so that the
  // stored value has already changed when the outer notification gets to the reader.
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "text", &g), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "text", &r), 0u);
  const char *before = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamGetStr(store, "text", &before), 0u);

  // The grower is told b and ripples the long value, which notifies the reader for the first time.
  // The outer notification then goes on to the reader, which must get the long value again and not
  // b.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "text", "b"), 0u);
  const std::string grown = "b" + std::string(200, '+');
  // The ripple notified the reader of the grown value, then the outer
  // notification reaches it with the value as it is stored now.
  EXPECT_EQ(reader.seen, (std::vector<std::string>{grown, grown}));
  EXPECT_EQ(Get("text"), grown);
  const char *after = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamGetStr(store, "text", &after), 0u);
  // Only the addresses are compared. The text behind the earlier pointer must not be read any
  // more.
  EXPECT_NE(before, after) << "the pointer read before the change is stale now";
}

TEST_F(ParamcTest, RestoreTakesBackEveryNonPermanentChange) {
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(store, "volume", 80), 0u);
  KxParamRestorePoint *point = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &point), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(store, "volume", 50), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(store, "volume", 60), 0u);
  // Goes back to the value from when the point was opened, 80, and not to 50, the value before the
  // last change.
  ASSERT_EQ(tts_kx_paramc_ParamRestore(store, point), 0u);
  EXPECT_EQ(Get("volume"), "80");

  ASSERT_EQ(tts_kx_paramc_ParamSetInt(store, "volume", 50), 0u);
  // A permanent set also moves the value that the open point will bring back. The 50 before it and
  // the 90 after it are dropped, and 70 is what remains.
  ASSERT_EQ(tts_kx_paramc_ParamSetIntPermanent(store, "volume", 70), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetInt(store, "volume", 90), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamRestore(store, point), 0u) << "the point stays open after a restore";
  EXPECT_EQ(Get("volume"), "70") << "a permanent set survives the restore";
  EXPECT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, point), 0u);
  // A closed point is turned down by both calls with an argument error, so closing it twice does
  // no harm to the store.
  EXPECT_EQ(tts_kx_paramc_ParamRestore(store, point), KX_PARAMC_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, point), KX_PARAMC_ERR_INVALID_ARG);
}

TEST_F(ParamcTest, RestoreRemovesParametersCreatedSince) {
  std::vector<std::string> journal;
  Recorder r{"r", &journal};
  KxParamListener l = r.NotifyOnly();
  // Exists before the point is opened and is removed afterwards, so the restore has to create it
  // again.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "removed", "gone"), 0u);
  KxParamRestorePoint *point = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &point), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "plain", "1"), 0u);
  // Together with the sets around it this covers the fates of a new parameter: plain is simply
  // removed, watched gets a listener that prevents removal, and vanished is already gone by the
  // time of the restore.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "watched", "1"), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "watched", &l), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "vanished", "1"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamRemove(store, "vanished"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamRemove(store, "removed"), 0u);

  ASSERT_EQ(tts_kx_paramc_ParamRestore(store, point), 0u);
  EXPECT_FALSE(Exists("plain"));
  EXPECT_FALSE(Exists("vanished"));
  const char *bytes = nullptr;
  TAMR_U32 length = 0;
  ASSERT_EQ(tts_kx_paramc_ParamGet(store, "watched", &bytes, &length), 0u);
  // The one byte left is the terminator, so the parameter still exists and reads as an empty
  // string.
  EXPECT_EQ(length, 1u) << "a parameter that got listeners is emptied instead";
  EXPECT_EQ(Get("removed"), "gone") << "a removal is taken back too";
  // The listener was added after the value was set, so the emptying is the only change it hears
  // about.
  EXPECT_EQ(journal, (std::vector<std::string>{"r notify watched="}));
  EXPECT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, point), 0u);
}

TEST_F(ParamcTest, RestoreGoesOnAfterARefusalAndReturnsIt) {
  std::vector<std::string> journal;
  Recorder guard{"guard", &journal};
  KxParamListener l = guard.Listener();
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "a", "1"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "b", "1"), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "a", &l), 0u);
  KxParamRestorePoint *point = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &point), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "a", "2"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "b", "2"), 0u);
  // Switched on only now, so that the changes themselves go through and just the restore is
  // refused.
  guard.refuse = true;
  // The refusal is kept as the result, but the other parameters are still restored: a stays at 2
  // while b goes back to 1.
  EXPECT_EQ(tts_kx_paramc_ParamRestore(store, point), KX_PARAMC_ERR_REFUSED);
  EXPECT_EQ(Get("a"), "2");
  EXPECT_EQ(Get("b"), "1");
  EXPECT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, point), 0u);
}

TEST_F(ParamcTest, TwoRestorePointsRecordIndependently) {
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "A"), 0u);
  KxParamRestorePoint *older = nullptr, *newer = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &older), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "B"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &newer), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "C"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "q", "new"), 0u);

  // Closing the older point must not disturb what the newer one recorded. That one was opened at
  // B, so its restore leads back to B and not to A, and it removes q, which was created later.
  ASSERT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, older), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamRestore(store, newer), 0u);
  EXPECT_EQ(Get("p"), "B");
  EXPECT_FALSE(Exists("q"));
  ASSERT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, newer), 0u);

  // And the other way round: the older point knows the first value.
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &older), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "D"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &newer), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "p", "E"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, newer), 0u);
  // The older point was opened at B, before D and E. Closing the newer point first must not take
  // away or replace that record, so the value goes back to B.
  ASSERT_EQ(tts_kx_paramc_ParamRestore(store, older), 0u);
  EXPECT_EQ(Get("p"), "B");
  ASSERT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, older), 0u);
}

TEST_F(ParamcTest, RemoveAllIsRecordedForRestore) {
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "a", "1"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "b", "2"), 0u);
  KxParamRestorePoint *point = nullptr;
  ASSERT_EQ(tts_kx_paramc_ParamSetRestorePoint(store, &point), 0u);
  // Changed before everything is removed, so the point meets the same parameter twice. The restore
  // has to bring back the first value, 1, and not the one that was removed.
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "a", "changed"), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamRemoveAll(store), 0u);
  EXPECT_FALSE(Exists("a"));
  ASSERT_EQ(tts_kx_paramc_ParamRestore(store, point), 0u);
  EXPECT_EQ(Get("a"), "1");
  EXPECT_EQ(Get("b"), "2");
  ASSERT_EQ(tts_kx_paramc_ParamCloseRestorePoint(store, point), 0u);
  // With the point closed nothing is left to bring the values back, and this removal is final.
  ASSERT_EQ(tts_kx_paramc_ParamRemoveAll(store), 0u);
  EXPECT_FALSE(Exists("b"));
}

TEST_F(ParamcTest, IteratorsWalkInByteOrder) {
  // The bytes are compared as unsigned values, so upper case comes before lower case and the name
  // starting with 0xc3 comes last. Compared as signed characters it would come first.
  for (const char *name : {"b", "a", "B", "ab", "\xc3\xa9"}) ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, name, name), 0u);
  ASSERT_EQ(tts_kx_paramc_ParamSet(store, "z", "", 0), 0u);
  KxParamIterator *it = nullptr;
  ASSERT_EQ(tts_kx_paramc_IteratorOpen(store, &it), 0u);
  EXPECT_EQ(cs.Depth(), 0) << "the lock is held only while the iterator opens";
  std::vector<std::string> names;
  const char *name = nullptr, *bytes = nullptr;
  TAMR_U32 length = 0;
  while (tts_kx_paramc_IteratorNext(it, &name, &bytes, &length) == 0) {
    names.push_back(name);
    // The parameter z was stored without bytes, so it has a null pointer that must not be compared
    // as text.
    if (length != 0) {
      EXPECT_STREQ(bytes, name);
    }
  }
  // Asking again after the end gives the same code, with all three outputs cleared, so a loop that
  // runs once too often does not see old data.
  EXPECT_EQ(tts_kx_paramc_IteratorNext(it, &name, &bytes, &length), KX_PARAMC_ERR_END);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(tts_kx_paramc_IteratorClose(it), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "z", "\xc3\xa9"}));

  struct Walk {
    std::vector<std::string> names;
    TAMR_ERROR stopWith = 0;
    // The walk passes two caller pointers through untouched: the list of names in the first and
    // the Walk itself in the second. The callback returns its code at the second name; a code of 0
    // lets the walk continue.
    static TAMR_ERROR Fn(const char *n, const char *, TAMR_U32, void *a, void *ud) {
      auto *w = static_cast<Walk *>(ud);
      EXPECT_EQ(a, &w->names);
      w->names.push_back(n);
      return w->names.size() == 2 ? w->stopWith : 0;
    }
  };
  // Six parameters exist, so a walk that is not stopped visits 6. An ordinary error stops it at
  // the second name and is returned. The last two codes stop it there as well, but Iterate itself
  // then returns 0, so a callback can end the walk early without reporting an error.
  const struct {
    TAMR_ERROR stopWith;
    TAMR_ERROR result;
    size_t visited;
  } walks[] = {{0, 0, 6}, {0x81502009, 0x81502009, 2}, {0x8b702017, 0, 2}, {0x80000017, 0, 2}};
  for (const auto &c : walks) {
    Walk w;
    w.stopWith = c.stopWith;
    EXPECT_EQ(tts_kx_paramc_Iterate(store, Walk::Fn, &w.names, &w), c.result);
    EXPECT_EQ(w.names.size(), c.visited);
  }
}

TEST_F(ParamcTest, LocksBalanceOverEveryOperation) {
  std::vector<std::string> journal;
  Recorder r{"r", &journal};
  KxParamListener l = r.Listener();
  // Opening the store may already have used the lock, so only the entries made from here on are
  // counted.
  long enters = cs.Enters();
  ASSERT_EQ(tts_kx_paramc_ParamSetStr(store, "a", "1"), 0u);
  ASSERT_EQ(tts_kx_paramc_ListenerAdd(store, "a", &l), 0u);
  EXPECT_EQ(tts_kx_paramc_ParamRemove(store, "a"), KX_PARAMC_ERR_HAS_LISTENERS);
  EXPECT_EQ(tts_kx_paramc_ParamGetStr(store, "x", nullptr), KX_PARAMC_ERR_INVALID_ARG);
  TAMR_S32 n;
  EXPECT_EQ(tts_kx_paramc_ParamGetInt(store, "x", &n), KX_PARAMC_ERR_NOT_FOUND);
  EXPECT_EQ(cs.Depth(), 0);
  // The set, the added listener, the refused removal and the failed number lookup enter the lock
  // once each. The string lookup with a null output is turned down before it gets that far.
  EXPECT_EQ(cs.Enters() - enters, 4);
}

TEST(ParamcOpen, ArgumentsAndResources) {
  TestHeap heap;
  // A non-null start value, never read through, to show that a failed open sets the output to
  // null.
  KxParamc *store = reinterpret_cast<KxParamc *>(1);
  EXPECT_EQ(tts_kx_paramc_ObjOpen(nullptr, KX_HRESOURCE{}, nullptr), KX_PARAMC_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_paramc_ObjOpen(nullptr, KX_HRESOURCE{}, &store), KX_PARAMC_ERR_NO_MEMORY)
      << "the null resource has no heap";
  EXPECT_EQ(store, nullptr);
  int junk = 0;
  // A handle that names no real resource fails with a code from outside the store's own 0x8b70
  // range.
  EXPECT_EQ(tts_kx_paramc_ObjOpen(nullptr, KX_HRESOURCE{&junk, 7777}, &store), 0x81602008u);
  // Closing null succeeds, so cleanup code can call it without a check.
  EXPECT_EQ(tts_kx_paramc_ObjClose(nullptr), 0u);

  TestCritSec cs;
  TestResource res(heap, &cs);
  ASSERT_EQ(res.Open(), 0u);
  cs.FailOpenAt(1);
  EXPECT_EQ(res.OpenParamc(), KX_PARAMC_ERR_NO_MEMORY) << "a lock without memory reads as the store's own code";
  EXPECT_EQ(res.Paramc(), nullptr);
  cs.FailClose(false);
  // The same resource can open a store after the failed attempt, so that attempt left nothing
  // behind that gets in the way.
  ASSERT_EQ(res.OpenParamc(), 0u);
  cs.FailClose(true);
  // When the lock cannot be closed, its error is returned as it came and the store is not torn
  // down. The set below proves that it still works.
  EXPECT_EQ(tts_kx_paramc_ObjClose(res.Paramc()), 0x81402000u);
  cs.FailClose(false);
  EXPECT_EQ(tts_kx_paramc_ParamSetStr(res.Paramc(), "still", "usable"), 0u);
}

// Every open and every operation that allocates, with allocation 1, 2, 3 ...
// failing: each run fails cleanly or succeeds, and nothing leaks.
TEST(ParamcFaultSweep, OpenSetListenRestoreIterate) {
  // The resource is created inside the body, so each run starts from an empty store and gives back
  // everything it opened by the time it returns.
  long runs = kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    TestResource res(heap);
    TAMR_ERROR e = res.Open();
    if (e == 0) e = res.OpenParamc();
    if (e != 0) return e;
    KxParamc *s = res.Paramc();
    std::vector<std::string> journal;
    Recorder r{"r", &journal};
    KxParamListener l = r.Listener();
    KxParamRestorePoint *p1 = nullptr, *p2 = nullptr;
    KxParamIterator *it = nullptr;
    // Keeps the first error but does not stop the run: the argument is evaluated before the call,
    // so each operation is carried out even after an earlier one failed. That tests a store in
    // which some changes are missing.
    auto step = [&](TAMR_ERROR x) {
      if (e == 0) e = x;
    };
    step(tts_kx_paramc_ParamSetStr(s, "a", "1"));
    step(tts_kx_paramc_ListenerAdd(s, "a", &l));
    step(tts_kx_paramc_ListenerAdd(s, "", &l));
    step(tts_kx_paramc_ParamSetRestorePoint(s, &p1));
    step(tts_kx_paramc_ParamSetStr(s, "a", "a much longer value"));
    step(tts_kx_paramc_ParamSetIntPermanent(s, "b", 5));
    step(tts_kx_paramc_ParamSetRestorePoint(s, &p2));
    step(tts_kx_paramc_ParamSetUInt(s, "c", 6));
    step(tts_kx_paramc_ParamRemove(s, "b"));
    step(tts_kx_paramc_ParamRemoveAll(s));
    // The pointer stays null when the point could not be opened, and there is then nothing to
    // restore from.
    if (p1 != nullptr) step(tts_kx_paramc_ParamRestore(s, p1));
    step(tts_kx_paramc_IteratorOpen(s, &it));
    if (it != nullptr) {
      // Checked directly and not through step, because closing must succeed even in a run where an
      // allocation failed.
      EXPECT_EQ(tts_kx_paramc_IteratorClose(it), 0u);
    }
    if (p2 != nullptr) {
      EXPECT_EQ(tts_kx_paramc_ParamCloseRestorePoint(s, p2), 0u);
    }
    // Closing the store with a point still open frees it too.
    return e;
  });
  // Guards against a sweep that ends too early: if the operations never reached the failing heap,
  // the test would pass without testing anything.
  EXPECT_GT(runs, 5) << "the sweep reached the allocations";
}

}  // namespace
