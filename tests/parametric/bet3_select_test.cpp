// The component select/bet3: its table and handles, the listened
// parameters, the shared voice, a sentence in chunks with its speech-frames
// items and markers timed in frames, empty sentences, the end of input, and
// allocation failures in the open, the reopen and a sentence.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/parametric/bet3gen.h"
#include "backend/parametric/bet3select.h"
#include "bet3_select_fixture.h"
#include "platform/objc.h"
#include "platform/paramc.h"
#include "test_install.h"

namespace {

using bet3test::FrameMarker;
using kxtest::LdSentence;
using kxtest::Word;

// Both the fixture and SweepEnv call this from a member initialiser. It uses EXPECT because
// gtest's ASSERT macros need a void function, so a refused version is reported and the caller
// still gets the pointer.
const IPipelineModule *Table() {
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_select_bet3_GetInterface(1, &t), 0u);
  return static_cast<const IPipelineModule *>(t);
}

// With no eos given, more input is still to come. The tests pass 1 for the last sentence, after
// which the module closes its output streams.
LdSentence Sentence(std::vector<kxtest::LdWord> words, std::vector<kxtest::LdMarker> markers = {},
                    std::optional<TAMR_U32> eos = std::nullopt) {
  LdSentence s;
  s.words = std::move(words);
  s.markers = std::move(markers);
  s.eos = eos;
  return s;
}

// Three words: a chunk each under the word breaker.
LdSentence ThreeWords(std::optional<TAMR_U32> eos = std::nullopt) {
  // The words stand at text positions 0, 3 and 6, so the bookmarks at 0 and 6 fall on the first
  // and the third word. The SYNC and the pause at 99 lie far behind the last word and test what
  // happens to markers at the sentence's end.
  return Sentence({Word("ae", 0), Word("io", 3), Word("u", 6)},
                  {kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 0, "a"), kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 6, "b"),
                   kxtest::NumberMarker(MARKER_SYNC, 99), kxtest::PauseMarker(99, 50)},
                  eos);
}

// Drives the module through its function table as a pipeline would. SetUp only names the voice; a
// test then calls Open, Begin, Fill and Step in that order, and reads the two output streams with
// Items and Markers. TearDown closes whatever handles are still set, so a test may stop at a
// failed ASSERT at any point.
class SelectBet3 : public ::testing::Test {
 protected:
  // Must stay before env: members are built in declaration order and destroyed in reverse, so the
  // heap exists before the environment that refers to it and outlives it.
  kxtest::TestHeap heap;
  kxtest::FeatureEnv env{heap};
  const IPipelineModule *t = Table();
  KX_HSAFE cls{}, obj{};
  KX_HSAFE frames{}, markers{};
  TAMR_U32 result = 99;

  void SetUp() override {
    ASSERT_EQ(env.Open(), 0u);
    ASSERT_EQ(bet3test::NameVoice(env, kxtools::BuildFix3(bet3test::CountingVoice())), 0u);
  }
  void TearDown() override { Close(); }
  // When the class open fails the object open is skipped and obj stays null, which Close takes as
  // nothing to close.
  TAMR_ERROR Open() {
    TAMR_ERROR e = t->pfClassOpen(env.Handle(), &cls);
    if (e == 0) e = t->pfObjOpen(cls, env.Handle(), &obj);
    return e;
  }
  // Clearing each handle lets Begin and Close both call this without closing a stream twice.
  void CloseReaders() {
    for (KX_HSAFE *h : {&frames, &markers}) {
      if (h->pHandleData != nullptr) {
        EXPECT_EQ(env.ss->StreamClose(*h), 0u);
      }
      *h = KX_HSAFE{};
    }
  }
  // Unwinds in reverse order: synthesis, readers, stream set, object, class. pfProcessEnd is
  // called here even if no synthesis was started or the test has already ended it, and must return
  // 0 in those cases too.
  void Close() {
    if (obj.pHandleData != nullptr) {
      EXPECT_EQ(t->pfProcessEnd(obj), 0u);
      CloseReaders();
      env.EndSet();
      EXPECT_EQ(t->pfObjClose(obj), 0u);
    }
    obj = KX_HSAFE{};
    if (cls.pHandleData != nullptr) {
      EXPECT_EQ(t->pfClassClose(cls), 0u);
    }
    // With both handles cleared, a second Close does nothing. That matters where a test closes by
    // itself and TearDown follows.
    cls = KX_HSAFE{};
  }
  // Starts one synthesis. The set has to exist before pfProcessStart receives it, and the readers
  // are opened last, with the pipeline position at 2. The first error stops the chain and is
  // returned, leaving later reader handles null, which the read helpers answer with an empty list.
  TAMR_ERROR Begin() {
    CloseReaders();
    TAMR_ERROR e = env.StartSet();
    if (e == 0) e = t->pfProcessStart(obj, env.set);
    if (e == 0) e = env.ss->SetPipelinePos(env.set, 2);
    if (e == 0) e = env.ss->StreamOpen(env.set, 1, KX_CONTENT_TYPE_BET3_FRAMES, nullptr, KX_SYNTHSTREAM_READ, &frames);
    if (e == 0) e = env.ss->StreamOpen(env.set, 1, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &markers);
    return e;
  }
  TAMR_ERROR Fill(const LdSentence &s) { return env.Fill(s); }
  TAMR_ERROR Step() {
    // 99 is none of the results the tests expect, so a call that leaves the result unwritten shows
    // up instead of passing with the previous call's value.
    result = 99;
    return t->pfProcess(obj, env.db, &result);
  }
  // Calls until the sentence is done: the results in order.
  std::vector<TAMR_U32> RunSentence(TAMR_ERROR *status) {
    std::vector<TAMR_U32> out;
    *status = 0;
    // The bound of 50 calls turns a module that does not finish into a failed comparison rather
    // than an endless loop.
    for (int i = 0; i < 50 && *status == 0; ++i) {
      *status = Step();
      // The result is recorded before the status is looked at, so a failing call also leaves an
      // entry. A sentence of one word gives 4 for the call that starts it, then 1
      // (KX_RESULTS_FULL) for its single and last chunk.
      out.push_back(result);
      if (result == KX_RESULTS_FULL || result == KX_RESULTS_NONE_NEED_MORE_INPUT) break;
    }
    return out;
  }
  // Reading consumes: the helper ends its read with the full byte count, so the next call returns
  // only what was written in between. Items works the same way.
  std::vector<FrameMarker> Markers() { return bet3test::ReadMarkers(env.ss, markers); }
  std::vector<uint64_t> Items() { return bet3test::ReadFrameItems(env.ss, frames); }
  TAMR_U32 Ended(KX_HSAFE h) {
    TAMR_U32 rem = 0, eos = 0;
    // A failed query returns 99, which matches neither the 0 of an open stream nor the 1 of an
    // ended one.
    if (env.ss->GetRemaining(h, &rem, &eos) != 0) return 99;
    return eos;
  }
};

TEST(SelectBet3Table, VersionsSlotsAndHandles) {
  const void *table = nullptr;
  for (TAMR_U32 v : {0u, 1u}) {
    EXPECT_EQ(tts_kx_select_bet3_GetInterface(v, &table), 0u) << v;
    EXPECT_NE(table, nullptr);
  }
  // 0x101 has the same low byte as the accepted version 1, so comparing that byte alone would not
  // be enough to refuse it.
  for (TAMR_U32 v : {2u, 0x101u}) {
    EXPECT_EQ(tts_kx_select_bet3_GetInterface(v, &table), 0x84e02001u) << v;
    // The pointer still holds the table from the loop above, so this proves that a refusal clears
    // it.
    EXPECT_EQ(table, nullptr);
  }
  const IPipelineModule *t = Table();
  EXPECT_EQ(t->pfResourceTypes, nullptr);
  EXPECT_EQ(t->pfResourceLoad, nullptr);
  EXPECT_EQ(t->pfClassOpen(KX_HRESOURCE{}, nullptr), 0x84e02007u);
  KX_HSAFE h{};
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{}, KX_HRESOURCE{}, nullptr), 0x84e02007u);
  // The handle has a non-null pointer, to a local that is no module object, so a null check alone
  // would let it through. Every call taking it must answer with the bad-handle code 0x84e02008.
  const KX_HSAFE bad{&h, 1};
  EXPECT_EQ(t->pfObjClose(bad), 0x84e02008u);
  EXPECT_EQ(t->pfObjReopen(bad), 0x84e02008u);
  EXPECT_EQ(t->pfProcessStart(bad, KX_HSAFE{}), 0x84e02008u);
  TAMR_U32 r = 0;
  EXPECT_EQ(t->pfProcess(bad, KX_HSAFE{}, &r), 0x84e02008u);
  EXPECT_EQ(t->pfProcessEnd(bad), 0x84e02008u);
}

TEST_F(SelectBet3, AWrongClassHandleIsRefused) {
  int x = 0;
  EXPECT_EQ(t->pfObjOpen(KX_HSAFE{&x, 1}, env.Handle(), &obj), 0x84e02008u);
  // The output handle must stay null after a refusal, since Close would otherwise try to end and
  // close an object that was not opened.
  EXPECT_EQ(obj.pHandleData, nullptr);
}

TEST_F(SelectBet3, ASentenceInThreeChunks) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Begin(), 0u);
  ASSERT_EQ(Fill(ThreeWords()), 0u);
  // The first call starts the sentence; every chunk writes one item.
  ASSERT_EQ(Step(), 0u);
  EXPECT_EQ(result, KX_RESULTS_NONE_NEED_MORE_TIME);
  EXPECT_TRUE(Items().empty());
  EXPECT_TRUE(Markers().empty());
  std::vector<TAMR_U32> results;
  std::vector<uint64_t> items;
  std::vector<std::vector<FrameMarker>> perChunk;
  for (int i = 0; i < 10 && result != KX_RESULTS_FULL; ++i) {
    ASSERT_EQ(Step(), 0u);
    results.push_back(result);
    // Both streams are drained after every step, so perChunk[i] holds just the markers that chunk
    // i wrote.
    for (uint64_t v : Items()) items.push_back(v);
    perChunk.push_back(Markers());
  }
  // 2 stands for a chunk with more to follow, 1 (KX_RESULTS_FULL) for the last.
  EXPECT_EQ(results, (std::vector<TAMR_U32>{2, 2, 1}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], items[1]);
  EXPECT_EQ(items[1], items[2]);
  // An item is the address of a VStream carried as a 64-bit number, and all three chunks point to
  // the same one. It has to be read before the next sentence starts, because that call releases
  // the frame set.
  const auto *vs = reinterpret_cast<const VStream *>(static_cast<uintptr_t>(items[0]));
  const TAMR_S32 total = vs->utt.s32TotalFrames;
  // Pauses of 4 frames, phones of 6.
  std::vector<FrameMarker> all;
  for (const auto &c : perChunk) all.insert(all.end(), c.begin(), c.end());
  // Running sum of the phoneme lengths. Each marker must sit exactly at the sum before it: the
  // opening pause at 0 with 4 frames, the first phone at 4 with 6, the next marker at 10. Other
  // markers have length 0 and do not move the sum.
  TAMR_U32 at = 0, phonemes = 0;
  for (const FrameMarker &m : all) {
    EXPECT_EQ(m.pos, at);
    if (m.type == MARKER_PHONEME) {
      EXPECT_EQ(m.len, m.number == '#' ? 4u : 6u) << m.number;
      at += m.len;
      ++phonemes;
    } else {
      EXPECT_EQ(m.len, 0u);
    }
  }
  EXPECT_EQ(at, (TAMR_U32)total);
  // One phoneme marker per model of the utterance, the pauses included.
  EXPECT_EQ(phonemes, (TAMR_U32)vs->utt.s32Models);
  // The first chunk's markers are written with it: the bookmark of the
  // first word and the phonemes of its phrase only.
  ASSERT_FALSE(perChunk[0].empty());
  EXPECT_EQ(perChunk[0][0].type, (TAMR_U32)MARKER_INSERT_BOOKMARK);
  EXPECT_LT(perChunk[0].size(), all.size());
  // The pause after the closing SYNC moves behind the last phoneme: it is
  // written with the last chunk, at the final total.
  ASSERT_GE(perChunk[2].size(), 2u);
  EXPECT_EQ(perChunk[2].back().type, (TAMR_U32)MARKER_INSERT_PAUSE);
  EXPECT_EQ(perChunk[2].back().pos, (TAMR_U32)total);
  EXPECT_EQ(perChunk[2].back().len, 0u);
}

}  // namespace

namespace {

TEST_F(SelectBet3, EmptySentences) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Begin(), 0u);
  // An empty sentence with more input to come asks for more.
  LdSentence empty;
  empty.text = std::string();
  ASSERT_EQ(Fill(empty), 0u);
  ASSERT_EQ(Step(), 0u);
  // Nothing is written and both streams stay open, because the set may still receive another
  // sentence.
  EXPECT_EQ(result, KX_RESULTS_NONE_NEED_MORE_INPUT);
  EXPECT_EQ(Ended(frames), 0u);
  EXPECT_EQ(Ended(markers), 0u);
  // The last one writes its markers and closes the outputs.
  LdSentence last;
  last.text = std::string();
  last.eos = 1;
  last.markers = {kxtest::NumberMarker(MARKER_SYNC, 0, 7)};
  ASSERT_EQ(Fill(last), 0u);
  ASSERT_EQ(Step(), 0u);
  // One call is enough here: with no speech to produce there is no separate starting step, and no
  // frames item is written although the result is FULL.
  EXPECT_EQ(result, KX_RESULTS_FULL);
  const auto seen = Markers();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].type, (TAMR_U32)MARKER_SYNC);
  EXPECT_EQ(seen[0].number, 7u);
  EXPECT_EQ(Ended(frames), 1u);
  EXPECT_EQ(Ended(markers), 1u);
  EXPECT_TRUE(Items().empty());
}

TEST_F(SelectBet3, SentencesFollowOneAnotherAndTheTotalRestartsPerSynthesis) {
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Begin(), 0u);
  TAMR_ERROR e = 0;
  ASSERT_EQ(Fill(Sentence({Word("a")})), 0u);
  EXPECT_EQ(RunSentence(&e), (std::vector<TAMR_U32>{4, 1}));
  ASSERT_EQ(e, 0u);
  const auto first = Markers();
  ASSERT_EQ(first.size(), 3u);  // pause, a, pause
  // The pause of 4 and the phone of 6 precede the closing pause, so it starts at frame 10.
  EXPECT_EQ(first[2].pos, 10u);
  // The next call releases the frame set and starts the next sentence.
  ASSERT_EQ(Fill(Sentence({Word("e")}, {}, 1)), 0u);
  EXPECT_EQ(RunSentence(&e), (std::vector<TAMR_U32>{4, 1}));
  const auto second = Markers();
  ASSERT_EQ(second.size(), 3u);
  // Positions run on across the sentences of one synthesis: 4 + 6 + 4 = 14 frames came before.
  EXPECT_EQ(second[0].pos, 14u);
  // The items were not read since Begin, so one from each sentence is waiting.
  EXPECT_EQ(Items().size(), 2u);
  // A new synthesis counts from 0 again.
  EXPECT_EQ(t->pfProcessEnd(obj), 0u);
  ASSERT_EQ(Begin(), 0u);
  ASSERT_EQ(Fill(Sentence({Word("o")})), 0u);
  EXPECT_EQ(RunSentence(&e), (std::vector<TAMR_U32>{4, 1}));
  EXPECT_EQ(Markers().at(0).pos, 0u);
}

TEST_F(SelectBet3, ListenedParameters) {
  // Absent parameters get their defaults.
  env.env.RemoveParam("rate");
  env.env.RemoveParam("waitfactor");
  ASSERT_EQ(Open(), 0u);
  // The defaults are written back to the parameter store, where other components can read them,
  // and not just assumed inside the module.
  EXPECT_EQ(env.env.Param("rate"), "100");
  EXPECT_EQ(env.env.Param("waitfactor"), "2");
  KxParamc *p = env.Record()->pParamc;
  // The refusal reaches the caller of the set function and the stored value stays at 2. Zero, set
  // next, is the lowest value shown to be accepted.
  EXPECT_EQ(tts_kx_paramc_ParamSetInt(p, "waitfactor", -1), 0x84e0200fu);
  EXPECT_EQ(env.env.Param("waitfactor"), "2");
  EXPECT_EQ(tts_kx_paramc_ParamSetInt(p, "waitfactor", 0), 0u);
  EXPECT_EQ(tts_kx_paramc_ParamSetInt(p, "rate", 250), 0u);
  // The frequency may change between syntheses, not during one.
  EXPECT_EQ(tts_kx_paramc_ParamSetInt(p, "frequencyhz", 22000), 0u);
  ASSERT_EQ(Begin(), 0u);
  // Refused because Begin has started a synthesis; the stored 22000 must survive. After
  // pfProcessEnd the same parameter can be changed again.
  EXPECT_EQ(tts_kx_paramc_ParamSetInt(p, "frequencyhz", 16000), 0x84e02011u);
  EXPECT_EQ(env.env.Param("frequencyhz"), "22000");
  EXPECT_EQ(t->pfProcessEnd(obj), 0u);
  EXPECT_EQ(tts_kx_paramc_ParamSetInt(p, "frequencyhz", 22050), 0u);
}

TEST_F(SelectBet3, ANegativeWaitFactorFailsTheOpen) {
  ASSERT_EQ(env.env.SetParam("waitfactor", "-3"), 0u);
  // The class is opened on its own to show that the bad value stops the object open and not the
  // class open.
  ASSERT_EQ(t->pfClassOpen(env.Handle(), &cls), 0u);
  EXPECT_EQ(t->pfObjOpen(cls, env.Handle(), &obj), 0x84e0200fu);
  EXPECT_EQ(obj.pHandleData, nullptr);
  const auto *m = env.env.log.FindPublic(KX_BET3_MSG_LISTEN);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("param"), "waitfactor");
}

TEST_F(SelectBet3, UnknownSolverOrBreakerSettingsRefuseTheSentence) {
  for (const auto &pair : std::vector<std::pair<std::string, std::string>>{{"ON", "MLPG1"}, {"MAYBE", "MLPG2"}}) {
    kxtools::Fix3VoiceSpec spec = bet3test::CountingVoice();
    spec.streams[1].pairs[1] = pair;
    // Each round gets its own voice name, "oddON" and then "oddMAYBE", so the second round cannot
    // be served the voice of the first.
    ASSERT_EQ(bet3test::NameVoice(env, kxtools::BuildFix3(spec), "odd" + pair.first), 0u);
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(Begin(), 0u);
    ASSERT_EQ(Fill(Sentence({Word("a")})), 0u);
    // The voice opens without complaint; its settings are refused by the first process call of a
    // sentence.
    EXPECT_EQ(Step(), 0x84e02007u);
    EXPECT_NE(env.env.log.FindPublic(KX_BET3_MSG_BREAKER), nullptr);
    EXPECT_TRUE(Items().empty());
    // The sentence is gone from the database all the same.
    EXPECT_EQ(env.ld->LD_reset(env.db), 0u);
    // Closing here lets the next round open the module again under the new voice name.
    Close();
  }
}

TEST_F(SelectBet3, ObjectsShareTheVoiceAndAReopenKeepsIt) {
  ASSERT_EQ(Open(), 0u);
  KX_HSAFE second{};
  ASSERT_EQ(t->pfObjOpen(cls, env.Handle(), &second), 0u);
  KxObjc *registry = env.env.Registry();
  KxObjcEntry *entry = nullptr;
  // Each GetObject is paired with a ReleaseObject. A missing release would keep the voice
  // registered after its last user has closed.
  ASSERT_EQ(tts_kx_objc_GetObject(registry, bet3test::kVoiceName, &entry), 0u);
  Bet3Voice *shared = select_bet3_EntryVoice(entry);
  EXPECT_NE(shared, nullptr);
  EXPECT_EQ(tts_kx_objc_ReleaseObject(registry, bet3test::kVoiceName), 0u);
  // The number of file opens so far. If it is unchanged after the reopen, the voice was taken from
  // the registry and not loaded again.
  const long reads = env.env.files.Opens(bet3test::kVoiceName);
  // A reopen under the same name takes the voice again before it lets go.
  EXPECT_EQ(t->pfObjReopen(obj), 0u);
  EXPECT_EQ(env.env.files.Opens(bet3test::kVoiceName), reads);
  EXPECT_EQ(t->pfObjClose(second), 0u);
  ASSERT_EQ(tts_kx_objc_GetObject(registry, bet3test::kVoiceName, &entry), 0u);
  // After the second object is closed the first still holds the voice, so the registry must return
  // the same pointer as before.
  EXPECT_EQ(select_bet3_EntryVoice(entry), shared);
  EXPECT_EQ(tts_kx_objc_ReleaseObject(registry, bet3test::kVoiceName), 0u);
  // The published settings.
  EXPECT_NE(env.env.Param("synth_type"), "<missing>");
}

}  // namespace

namespace {

// The fault tests cannot use the fixture, because the sweep passes in the heap and the environment
// has to be built on it anew. Build goes as far as the class open; whatever is under test, or
// needed before it, is added by each test's own setup and call.
struct SweepEnv {
  std::unique_ptr<kxtest::FeatureEnv> env;
  KX_HSAFE cls{}, obj{};
  const IPipelineModule *t = Table();
  TAMR_ERROR Build(kxtest::TestHeap &heap, const std::string &voice) {
    env = std::make_unique<kxtest::FeatureEnv>(heap);
    TAMR_ERROR e = env->Open();
    if (e == 0) e = bet3test::NameVoice(*env, voice);
    if (e == 0) e = t->pfClassOpen(env->Handle(), &cls);
    return e;
  }
  TAMR_ERROR Teardown() {
    TAMR_ERROR e = 0;
    // After a failed object open the handle is null, and only the environment is dropped.
    if (obj.pHandleData != nullptr) {
      e = t->pfProcessEnd(obj);
      env->EndSet();
      const TAMR_ERROR c = t->pfObjClose(obj);
      // The first error wins, so a failing pfProcessEnd is not hidden by a close that succeeds.
      if (e == 0) e = c;
    }
    obj = KX_HSAFE{};
    env.reset();
    return e;
  }
};

TEST(SelectBet3Faults, ObjOpenFailuresLeaveNothing) {
  const std::string voice = kxtools::BuildFix3(bet3test::CountingVoice());
  SweepEnv s;
  const auto setup = [&](kxtest::TestHeap &heap) { return s.Build(heap, voice); };
  const auto call = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    const TAMR_ERROR e = s.t->pfObjOpen(s.cls, s.env->Handle(), &s.obj);
    // Teardown relies on this: a handle left set after a failed open would be ended and closed
    // there.
    if (e != 0) {
      EXPECT_EQ(s.obj.pHandleData, nullptr);
    }
    return e;
  };
  const auto teardown = [&](kxtest::TestHeap &) { return s.Teardown(); };
  // The lower bound guards the test itself: a sweep that reached hardly any failure would
  // otherwise pass without proving much.
  EXPECT_GT(kxtest::CallFaultSweep(setup, call, teardown), 5);
}

TEST(SelectBet3Faults, ObjReopenFailuresKeepTheVoice) {
  const std::string voice = kxtools::BuildFix3(bet3test::CountingVoice());
  const std::string other = kxtools::BuildFix3(kxtools::MinimalFix3Voice());
  SweepEnv s;
  const auto setup = [&](kxtest::TestHeap &heap) {
    TAMR_ERROR e = s.Build(heap, voice);
    if (e == 0) e = s.t->pfObjOpen(s.cls, s.env->Handle(), &s.obj);
    // The voice parameters are switched after the object is open, so the reopen under test has to
    // load a different voice instead of taking the shared one again.
    if (e == 0) e = bet3test::NameVoice(*s.env, other, "other");
    return e;
  };
  const auto call = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    const TAMR_ERROR e = s.t->pfObjReopen(s.obj);
    if (e != 0) {
      // The voice held before stays in use.
      EXPECT_EQ(s.env->env.SetParam("voicemodel", "bet3"), 0u);
      // Naming the first voice again and reopening must work, which shows that the failed reopen
      // left the object usable.
      EXPECT_EQ(s.t->pfObjReopen(s.obj), 0u);
    }
    return e;
  };
  const auto teardown = [&](kxtest::TestHeap &) { return s.Teardown(); };
  EXPECT_GT(kxtest::CallFaultSweep(setup, call, teardown), 3);
}

TEST(SelectBet3Faults, ProcessFailuresFreeTheSentence) {
  const std::string voice = kxtools::BuildFix3(bet3test::CountingVoice());
  SweepEnv s;
  // Kept outside the lambdas because setup opens the readers and teardown closes them.
  KX_HSAFE frames{}, markers{};
  const auto setup = [&](kxtest::TestHeap &heap) {
    TAMR_ERROR e = s.Build(heap, voice);
    if (e == 0) e = s.t->pfObjOpen(s.cls, s.env->Handle(), &s.obj);
    if (e == 0) e = s.env->StartSet();
    if (e == 0) e = s.t->pfProcessStart(s.obj, s.env->set);
    if (e == 0) e = s.env->ss->SetPipelinePos(s.env->set, 2);
    if (e == 0)
      e = s.env->ss->StreamOpen(s.env->set, 1, KX_CONTENT_TYPE_BET3_FRAMES, nullptr, KX_SYNTHSTREAM_READ, &frames);
    if (e == 0) e = s.env->ss->StreamOpen(s.env->set, 1, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &markers);
    if (e == 0) e = s.env->Fill(ThreeWords());
    return e;
  };
  const auto call = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    TAMR_U32 result = 0;
    TAMR_ERROR e = 0;
    // The three words need four calls, one to start the sentence and one per chunk; ten leaves
    // room and still ends the loop.
    for (int i = 0; i < 10 && e == 0 && result != KX_RESULTS_FULL; ++i) e = s.t->pfProcess(s.obj, s.env->db, &result);
    return e;
  };
  const auto teardown = [&](kxtest::TestHeap &) {
    // The readers are closed before Teardown ends the set, the same order as in the fixture.
    // Clearing the handles keeps a later round whose setup fails early from closing them again.
    for (KX_HSAFE *h : {&frames, &markers}) {
      if (h->pHandleData != nullptr) s.env->ss->StreamClose(*h);
      *h = KX_HSAFE{};
    }
    return s.Teardown();
  };
  EXPECT_GT(kxtest::CallFaultSweep(setup, call, teardown), 10);
}

}  // namespace

namespace {

// A voice from its text source: each phone's model lasts its frames.
TEST_F(SelectBet3, AVoiceFromItsTextSourceTimesEachPhone) {
  const std::string text = "# a voice\nname test\nbreaker WORD\nphone # 4\nphone a 7\nphone e 9\n";
  ASSERT_EQ(bet3test::NameVoice(env, kxtools::BuildFix3(kxtools::Fix3VoiceFromText(text)), "text"), 0u);
  ASSERT_EQ(Open(), 0u);
  ASSERT_EQ(Begin(), 0u);
  ASSERT_EQ(Fill(Sentence({Word("ae", 0), Word("ea", 3)})), 0u);
  TAMR_ERROR e = 0;
  // Two words under the word breaker: 4 for the starting call, 2 for the first chunk and 1 for the
  // last.
  EXPECT_EQ(RunSentence(&e), (std::vector<TAMR_U32>{4, 2, 1}));
  ASSERT_EQ(e, 0u);
  std::vector<std::pair<uint64_t, TAMR_U32>> phones;
  for (const FrameMarker &m : Markers())
    if (m.type == MARKER_PHONEME) phones.push_back({m.number, m.len});
  // Each phone lasts the frames its line in the text gives, in both words, and the words follow
  // each other without a pause: 4 + 7 + 9 + 9 + 7 + 4 = 40 frames.
  const std::vector<std::pair<uint64_t, TAMR_U32>> want = {{'#', 4}, {'a', 7}, {'e', 9}, {'e', 9}, {'a', 7}, {'#', 4}};
  EXPECT_EQ(phones, want);
  for (const std::string bad : {"phone ab 3\n", "phone a 1\n", "phone a\n", "colour red\n", "breaker\n", "name x\n",
                                "synth\n", "vcfg FS\n", "f0 10\n", "mvf 0\n", "energy 99\n"})
    EXPECT_THROW(kxtools::Fix3VoiceFromText(bad), std::runtime_error) << bad;
}

// The settings lines of a voice's text source: the vocoder, settings
// replaced, added and removed, the equaliser following the order.
TEST(Fix3VoiceText, SettingsLines) {
  const kxtools::Fix3VoiceSpec s = kxtools::Fix3VoiceFromText(
      "synth rcc\nvcfg FS 16000\nvcfg MIN_FRAME_SIZE 40\nvcfg VSYNTH -\nvcfg ORDER 4\nf0 120\nenergy 8\nphone # 4\n");
  EXPECT_EQ(s.synthType, std::optional<std::string>("rcc"));
  std::map<std::string, std::string> vcfg(s.vcfg.begin(), s.vcfg.end());
  EXPECT_EQ(vcfg["FS"], "16000");
  EXPECT_EQ(vcfg["MIN_FRAME_SIZE"], "40");
  // Asked with count, because operator[] on a std::map would add an empty entry for the removed
  // setting instead of showing that it is absent.
  EXPECT_EQ(vcfg.count("VSYNTH"), 0u);
  ASSERT_TRUE(s.equa.has_value());
  // ORDER 4 gives 5 equaliser values, one more than the order. The ASSERT before it keeps an empty
  // optional from being dereferenced.
  EXPECT_EQ(s.equa->size(), 5u);
}

}  // namespace
