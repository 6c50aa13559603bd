// The phoneme-marker component "phonmap/mrk" in a synthesis of the
// preprocessing test environment (real stream set, the phoneme-map service
// over the standard test voice), and over a scripted stream table for what
// a real stream never shows (a part of a marker, failing reads and writes).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/pronunciation/notation/phonmap.h"
#include "frontend/pronunciation/notation/phonmapmrk.h"
#include "phonmap_fixture.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "pp_env.h"
#include "streams/marker.h"
#include "test_install.h"

namespace {

MarkerT Marker(TAMR_U32 type, TAMR_U32 pos, uint64_t number = 0) {
  MarkerT m{};
  m.type = type;
  m.curPos = pos;
  m.refPos = 100 + pos;
  m.refLen = 1;
  m.arg.number = number;
  return m;
}

MarkerT Phoneme(TAMR_U32 pos, char tts) { return Marker(MARKER_PHONEME, pos, (unsigned char)tts); }

std::string Bytes(const std::vector<MarkerT> &markers) {
  return std::string(reinterpret_cast<const char *>(markers.data()), markers.size() * sizeof(MarkerT));
}

// "type@pos", with "='text'" for string arguments and "=n" for numbers.
std::string Describe(const MarkerT &m) {
  std::string s = std::to_string(m.type) + "@" + std::to_string(m.curPos);
  if (tts_kx_marker_HasStringArg(m.type))
    s += m.arg.str ? "='" + std::string(m.arg.str) + "'" : "=null";
  else if (m.arg.number != 0)
    s += "=" + std::to_string(m.arg.number);
  return s;
}

// The standard voice's maps as "PHONMAP", the component after the input.
class Mrk {
 public:
  explicit Mrk(kxtest::TestHeap &heap) : env(heap) {}
  ~Mrk() { Close(); }

  // Everything but the component.
  TAMR_ERROR OpenEnvironment(bool withPhonmap = true) {
    pmtest::AddStandardFiles(env.files);
    TAMR_ERROR e = env.Open();
    if (e == 0) e = env.SetParam("voice", "anna");
    if (e == 0) e = env.SetParam("markermode", "4");
    if (e == 0) e = tts_kx_phonmap_GetInterface(2, reinterpret_cast<const void **>(&phonmap));
    if (e == 0 && withPhonmap) {
      e = phonmap->pfObjOpen(KX_HSAFE{}, env.Handle(), &hPhonmap);
      KxObjcObject rec{KX_OBJC_KIND_INTERFACE, phonmap, hPhonmap, 0};
      if (e == 0) e = tts_kx_objc_RegisterObject(env.Record()->pObjc, "PHONMAP", &rec);
    }
    return e;
  }
  TAMR_ERROR AddComponent() { return env.AddComponent(&tts_kx_phonmapmrk_GetInterface); }
  TAMR_ERROR Open(bool withPhonmap = true) {
    TAMR_ERROR e = OpenEnvironment(withPhonmap);
    return e != 0 ? e : AddComponent();
  }
  TAMR_ERROR Start() { return env.Start({KX_CONTENT_TYPE_MARKERS}, KX_CONTENT_TYPE_MARKERS); }

  // What the reader after the component sees, consumed; strings copied.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    void *p = nullptr;
    TAMR_U32 n = 0;
    if (env.Ss()->ReadDirectStart(env.Reader(0), &p, &n) != 0) return {"<read failed>"};
    for (TAMR_U32 at = 0; at + sizeof(MarkerT) <= n; at += sizeof(MarkerT)) {
      MarkerT m;
      std::memcpy(&m, static_cast<const char *>(p) + at, sizeof m);
      out.push_back(Describe(m));
      if (m.type == MARKER_PHONEME_WZP) symbols.push_back(m.arg.str);
    }
    env.Ss()->ReadDirectEnd(env.Reader(0), n);
    return out;
  }

  // The service goes before the components that still name it: they only
  // release their reference at their close.
  TAMR_ERROR Close() {
    TAMR_ERROR e = env.EndSynthesis();
    if (hPhonmap.pHandleData != nullptr) {
      const TAMR_ERROR c = phonmap->pfObjClose(hPhonmap);
      if (e == 0) e = c;
      hPhonmap = KX_HSAFE{};
    }
    const TAMR_ERROR c = env.Close();
    return e != 0 ? e : c;
  }

  kxtest::PpEnv env;
  const IPhonmap *phonmap = nullptr;
  KX_HSAFE hPhonmap{};
  std::vector<const char *> symbols;  // PHONEME_WZP arguments seen by Take()
};

TEST(Phonmapmrk, TurnsPhonemesIntoTheirWzpSymbols) {
  kxtest::TestHeap heap;
  Mrk mrk(heap);
  ASSERT_EQ(mrk.Open(), 0u);
  ASSERT_EQ(mrk.Start(), 0u);
  MarkerT bookmark = Marker(MARKER_INSERT_BOOKMARK, 4);
  char id[] = "17";
  bookmark.arg.str = id;
  // 'C' is t&S of the English map, 'y' Y of the German one; no map knows 'Q'.
  ASSERT_EQ(mrk.env.Feed(Bytes({Marker(MARKER_WORD, 0), Phoneme(0, 'C'), Phoneme(1, 'Q'), Phoneme(2, 'y'),
                                bookmark, Marker(MARKER_SYNC, 5)})),
            0u);
  TAMR_U32 result = 0;
  ASSERT_EQ(mrk.env.Process(0, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(mrk.Take(), (std::vector<std::string>{"1@0", "38@0='t&S'", "38@1=''", "38@2='Y'", "29@4='17'", "16384@5"}));
  // The symbols point into the maps; the bookmark string is the stream's copy.
  const char *tts = nullptr;
  ASSERT_EQ(mrk.phonmap->pfWzPToWzTtsSym(mrk.hPhonmap, 0, "t&S", &tts), 0u);
  const char *wzp = nullptr;
  ASSERT_EQ(mrk.phonmap->pfWzTtsToWzPSym(mrk.hPhonmap, 0, "C", &wzp, nullptr), 0u);
  EXPECT_EQ(mrk.symbols[0], wzp);
  const auto *missing = mrk.env.log.FindPublic(KX_PHONMAPMRK_MSG_NO_SYMBOL);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->module, "PHONMAP");
  EXPECT_EQ(missing->Value("phonemeID"), "81");
  EXPECT_EQ(missing->Value("wzError"), "8a702014");
  EXPECT_EQ(mrk.env.log.CountPublic(KX_PHONMAPMRK_MSG_NO_SYMBOL), 1u);

  // Nothing more, writer still open: more input wanted.
  ASSERT_EQ(mrk.env.Process(0, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_NONE_NEED_MORE_INPUT);
  EXPECT_EQ(mrk.env.OutputEnded(0), 0u);
  ASSERT_EQ(mrk.env.EndInput(), 0u);
  ASSERT_EQ(mrk.env.Process(0, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(mrk.env.OutputEnded(0), 1u);
  EXPECT_EQ(mrk.Close(), 0u);
}

// Without phoneme marks asked for, switched off or without a phoneme map,
// the component opens no streams: the reader after it reads the input
// itself, unchanged.
TEST(Phonmapmrk, StaysOutOfTheWayUnlessPhonemeMarksAreWanted) {
  struct Row {
    const char *name;
    const char *markermode;
    const char *enabled;  // null: absent
    bool phonmap;
    bool converts;
  };
  const Row rows[] = {
      {"phoneme bit set, switch absent", "4", nullptr, true, true},
      {"all marks, switched on", "4294967295", "1", true, true},
      {"switched off", "4294967295", "0", true, false},
      {"no phoneme bit", "1195", "1", true, false},
      {"no phoneme map", "4", "1", false, false},
  };
  for (const Row &r : rows) {
    kxtest::TestHeap heap;
    Mrk mrk(heap);
    ASSERT_EQ(mrk.OpenEnvironment(r.phonmap), 0u) << r.name;
    ASSERT_EQ(mrk.env.SetParam("markermode", r.markermode), 0u);
    if (r.enabled != nullptr) {
      ASSERT_EQ(mrk.env.SetParam("phonmapmrkenabled", r.enabled), 0u);
    }
    ASSERT_EQ(mrk.AddComponent(), 0u) << r.name;
    EXPECT_EQ(mrk.env.log.FindPublic(KX_PHONMAPMRK_MSG_NO_PHONMAP) != nullptr, !r.phonmap) << r.name;
    ASSERT_EQ(mrk.Start(), 0u) << r.name;
    ASSERT_EQ(mrk.env.Feed(Bytes({Phoneme(3, 'C')})), 0u);
    TAMR_U32 result = 0;
    EXPECT_EQ(mrk.env.Process(0, &result), 0u) << r.name;
    EXPECT_EQ(result, KX_RESULTS_FULL) << r.name;
    EXPECT_EQ(mrk.Take(), std::vector<std::string>{r.converts ? "38@3='t&S'" : "33@3=67"}) << r.name;
    EXPECT_EQ(mrk.Close(), 0u) << r.name;
  }
}

TEST(Phonmapmrk, OpenAndItsFailures) {
  const IPipelineModule *t = nullptr;
  ASSERT_EQ(tts_kx_phonmapmrk_GetInterface(1, reinterpret_cast<const void **>(&t)), 0u);
  const void *other = nullptr;
  EXPECT_EQ(tts_kx_phonmapmrk_GetInterface(0, &other), 0u);
  EXPECT_EQ(other, t);
  EXPECT_EQ(tts_kx_phonmapmrk_GetInterface(2, &other), KX_PHONMAPMRK_ERR_NOT_SUPPORTED);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(t->pfObjReopen, nullptr);
  EXPECT_EQ(t->pfResourceLoad, nullptr);

  kxtest::TestHeap heap;
  Mrk mrk(heap);
  ASSERT_EQ(mrk.OpenEnvironment(), 0u);
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, mrk.env.Handle(), nullptr), KX_PHONMAPMRK_ERR_INVALID_ARG);
  KX_HSAFE h{&h, 1};
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, KX_HRESOURCE{&h, 5}, &h), KX_PHONMAPMRK_ERR_INVALID_ARG);
  EXPECT_EQ(h.pHandleData, nullptr);
  // A handle of another kind is refused by every other operation.
  const KX_HSAFE bad{&h, KX_PHONMAPMRK_CHECK + 1};
  TAMR_U32 result = 0;
  EXPECT_EQ(t->pfObjClose(bad), KX_PHONMAPMRK_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfProcessStart(bad, KX_HSAFE{}), KX_PHONMAPMRK_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfProcess(bad, KX_HSAFE{}, &result), KX_PHONMAPMRK_ERR_INVALID_HANDLE);
  EXPECT_EQ(t->pfProcessEnd(bad), KX_PHONMAPMRK_ERR_INVALID_HANDLE);

  // Without the stream object the open fails with the registry's code.
  ASSERT_EQ(tts_kx_objc_UnregisterObject(mrk.env.Record()->pObjc, "SYNTHSTREAM"), 0u);
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, mrk.env.Handle(), &h), KX_OBJC_ERR_NOT_FOUND);
  EXPECT_EQ(h.pHandleData, nullptr);
  EXPECT_NE(mrk.env.log.FindPublic(KX_PHONMAPMRK_MSG_NO_SYNTHSTREAM), nullptr);
  EXPECT_TRUE(mrk.env.log.HasText("Leaving phonmapmrk_ObjOpen: 8b602014"));
  KxObjcObject ss{KX_OBJC_KIND_INTERFACE, mrk.env.Ss(), KX_HSAFE{}, 0};
  ASSERT_EQ(tts_kx_objc_RegisterObject(mrk.env.Record()->pObjc, "SYNTHSTREAM", &ss), 0u);

  // With PHONMAP present a missing "markermode" fails the start.
  ASSERT_EQ(mrk.AddComponent(), 0u);
  ASSERT_EQ(mrk.env.RemoveParam("markermode"), 0u);
  EXPECT_EQ(mrk.Start(), KX_PARAMC_ERR_NOT_FOUND);
  EXPECT_EQ(mrk.Close(), 0u);
}

// Every allocation of the open, the start and one conversion failing in
// turn.
TEST(Phonmapmrk, FaultSweep) {
  std::unique_ptr<Mrk> mrk;
  const long runs = kxtest::CallFaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        mrk = std::make_unique<Mrk>(heap);
        return mrk->OpenEnvironment();
      },
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        TAMR_ERROR e = mrk->AddComponent();
        if (e == 0) e = mrk->Start();
        if (e == 0) e = mrk->env.Feed(Bytes({Phoneme(0, 'C'), Marker(MARKER_WORD, 1)}));
        TAMR_U32 result = 0;
        if (e == 0) e = mrk->env.Process(0, &result);
        // A lookup without memory gives the empty symbol, logged, and the
        // conversion goes on.
        const std::vector<std::string> out = e == 0 ? mrk->Take() : std::vector<std::string>{};
        if (e == 0 && !heap.Failed()) {
          EXPECT_EQ(out, (std::vector<std::string>{"38@0='t&S'", "1@1"}));
        }
        return e;
      },
      [&](kxtest::TestHeap &) -> TAMR_ERROR {
        const TAMR_ERROR e = mrk->Close();
        mrk.reset();
        return e;
      });
  EXPECT_GT(runs, 5);
}

// ---- over a scripted stream table ----

// One marker input and one output, as bytes, with failures on request.
struct Scripted {
  std::string input;
  size_t consumed = 0;
  TAMR_U32 finished = 0;
  std::string output;
  std::vector<unsigned char> room;
  int closedReaders = 0, closedWriters = 0;
  TAMR_ERROR failRemaining = 0, failReadStart = 0, failReadEnd = 0, failWriteStart = 0, failWriteEnd = 0;
  ISynthStream table{};

  static Scripted *current;
  static constexpr TAMR_U32 kReader = 1, kWriter = 2;

  Scripted() {
    current = this;
    table.StreamOpen = [](KX_HSAFE, TAMR_U16, const char *, const ISynthStreamElem *, TAMR_U32 mode,
                          KX_HSAFE *h) -> TAMR_ERROR {
      *h = KX_HSAFE{current, mode == KX_SYNTHSTREAM_READ ? kReader : kWriter};
      return 0;
    };
    table.StreamClose = [](KX_HSAFE h) -> TAMR_ERROR {
      (h.u32Check == kReader ? current->closedReaders : current->closedWriters)++;
      return 0;
    };
    table.GetRemaining = [](KX_HSAFE, TAMR_U32 *n, TAMR_U32 *eos) -> TAMR_ERROR {
      if (current->failRemaining) return current->failRemaining;
      *n = (TAMR_U32)(current->input.size() - current->consumed);
      if (eos) *eos = current->finished;
      return 0;
    };
    table.ReadDirectStart = [](KX_HSAFE, void **p, TAMR_U32 *n) -> TAMR_ERROR {
      if (current->failReadStart) return current->failReadStart;
      *p = current->input.data() + current->consumed;
      *n = (TAMR_U32)(current->input.size() - current->consumed);
      return 0;
    };
    table.ReadDirectEnd = [](KX_HSAFE, TAMR_U32 n) -> TAMR_ERROR {
      if (current->failReadEnd) return current->failReadEnd;
      current->consumed += n;
      return 0;
    };
    table.WriteDirectStart = [](KX_HSAFE, void **p, TAMR_U32 n) -> TAMR_ERROR {
      if (current->failWriteStart) return current->failWriteStart;
      current->room.assign(n, 0xEE);
      *p = current->room.data();
      return 0;
    };
    table.WriteDirectEnd = [](KX_HSAFE, TAMR_U32 n) -> TAMR_ERROR {
      if (current->failWriteEnd) return current->failWriteEnd;
      current->output.append(reinterpret_cast<const char *>(current->room.data()), n);
      return 0;
    };
    table.GetMarkerTIElem = []() -> const ISynthStreamElem * { return &IElemMarkerT; };
  }
  ~Scripted() { current = nullptr; }
};
Scripted *Scripted::current = nullptr;

class PhonmapmrkScripted : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mrk.OpenEnvironment(), 0u);
    KxObjcObject rec{KX_OBJC_KIND_INTERFACE, &streams.table, KX_HSAFE{}, 0};
    ASSERT_EQ(tts_kx_objc_RegisterObject(mrk.env.Record()->pObjc, "SYNTHSTREAM", &rec), 0u);
    ASSERT_EQ(tts_kx_phonmapmrk_GetInterface(1, reinterpret_cast<const void **>(&t)), 0u);
    ASSERT_EQ(t->pfObjOpen(KX_HSAFE{}, mrk.env.Handle(), &h), 0u);
    ASSERT_EQ(t->pfProcessStart(h, KX_HSAFE{&streams, 9}), 0u);
  }
  void TearDown() override {
    EXPECT_EQ(t->pfProcessEnd(h), 0u);
    EXPECT_EQ(t->pfObjClose(h), 0u);
  }
  std::vector<std::string> Output() const {
    std::vector<std::string> out;
    for (size_t at = 0; at + sizeof(MarkerT) <= streams.output.size(); at += sizeof(MarkerT)) {
      MarkerT m;
      std::memcpy(&m, streams.output.data() + at, sizeof m);
      out.push_back(Describe(m));
    }
    return out;
  }
  kxtest::TestHeap heap;
  Mrk mrk{heap};
  Scripted streams;
  const IPipelineModule *t = nullptr;
  KX_HSAFE h{};
};

TEST_F(PhonmapmrkScripted, AMarkerCutShortWaitsForTheRestOfIt) {
  streams.input = Bytes({Phoneme(0, 'C'), Marker(MARKER_WORD, 1)}) + std::string(6, 'x');
  ASSERT_EQ(streams.input.size(), 70u);
  TAMR_U32 result = 0;
  ASSERT_EQ(t->pfProcess(h, KX_HSAFE{}, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(Output(), (std::vector<std::string>{"38@0='t&S'", "1@1"}));
  EXPECT_EQ(streams.consumed, 64u);
  // The six bytes stay; the rest of the marker completes them.
  ASSERT_EQ(t->pfProcess(h, KX_HSAFE{}, &result), 0u);
  EXPECT_EQ(streams.consumed, 64u);
  EXPECT_EQ(streams.output.size(), 64u);
  const std::string rest = Bytes({Phoneme(2, 'y')});
  streams.input = streams.input.substr(0, 64) + rest;
  ASSERT_EQ(t->pfProcess(h, KX_HSAFE{}, &result), 0u);
  EXPECT_EQ(Output().back(), "38@2='Y'");
  EXPECT_EQ(streams.closedWriters, 0);
}

TEST_F(PhonmapmrkScripted, AFinishedInputClosesOnlyTheOutput) {
  streams.finished = 1;
  TAMR_U32 result = 0;
  ASSERT_EQ(t->pfProcess(h, KX_HSAFE{}, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(streams.closedWriters, 1);
  EXPECT_EQ(streams.closedReaders, 0);
  // A tail shorter than a marker after the writer finished is no input.
  streams.input = "tail";
  ASSERT_EQ(t->pfProcess(h, KX_HSAFE{}, &result), 0u);
  EXPECT_EQ(result, KX_RESULTS_FULL);
  EXPECT_EQ(streams.closedWriters, 1);
  EXPECT_TRUE(streams.output.empty());
}

TEST_F(PhonmapmrkScripted, StreamFailuresAreLoggedAndReturned) {
  struct Row {
    TAMR_ERROR Scripted::*fail;
    TAMR_U32 message;
  };
  const Row rows[] = {
      {&Scripted::failRemaining, KX_PHONMAPMRK_MSG_READ_FAILED},
      {&Scripted::failReadStart, KX_PHONMAPMRK_MSG_READ_FAILED},
      {&Scripted::failWriteStart, KX_PHONMAPMRK_MSG_WRITE_FAILED},
      {&Scripted::failWriteEnd, KX_PHONMAPMRK_MSG_WRITE_FAILED},
      {&Scripted::failReadEnd, KX_PHONMAPMRK_MSG_READ_FAILED},
  };
  streams.input = Bytes({Phoneme(0, 'C')});
  const TAMR_ERROR code = 0x88f0200a;
  for (const Row &r : rows) {
    mrk.env.log.Clear();
    streams.*r.fail = code;
    TAMR_U32 result = 0;
    EXPECT_EQ(t->pfProcess(h, KX_HSAFE{}, &result), code);
    const auto *p = mrk.env.log.FindPublic(r.message);
    ASSERT_NE(p, nullptr) << r.message;
    EXPECT_EQ(p->Value("wzError"), "88f0200a");
    streams.*r.fail = 0;
    // Nothing was consumed: the marker comes through once the stream works.
    EXPECT_EQ(streams.consumed, 0u);
  }
  TAMR_U32 result = 0;
  ASSERT_EQ(t->pfProcess(h, KX_HSAFE{}, &result), 0u);
  EXPECT_EQ(streams.consumed, 32u);
  // The failed WriteDirectEnd committed nothing; the failed ReadDirectEnd
  // came after a commit, so that marker went out twice (the stream's fault,
  // reported).
  EXPECT_EQ(Output(), (std::vector<std::string>{"38@0='t&S'", "38@0='t&S'"}));
}

}  // namespace
