// Pitch-synchronous unit synthesis over tone recordings whose pitch marks
// are known exactly: the recording reproduced at neutral settings, pitch
// and rate control, the joins, the plan's edge cases (read from its traces),
// markers, the output protocol, and the refusals.
#include "backend/waveform/synthesiser/synth_psola.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "psola_env.h"

namespace {

using kxtest::BestLag;
using kxtest::GridUnits;
using kxtest::PsolaEnv;
using kxtest::PsolaRecordedUnit;

constexpr int32_t kPeriod = 147;         // 150 Hz at 22050 Hz
constexpr uint32_t kStep = 441;          // 20 ms: a whole number of tenths and of periods
constexpr uint32_t kFirst = 2 * kStep;   // the first unit's start, with room for its left context
const std::vector<int16_t> &Recording() {
  static const std::vector<int16_t> r = kxtest::PeriodicTone(kPeriod, 200);
  return r;
}

// The largest difference between out[from, to) and the decoded recording
// from `at` on.
int MaxDiff(const std::vector<int16_t> &out, size_t from, size_t to, const std::vector<int16_t> &rec, size_t at) {
  int worst = 0;
  for (size_t i = from; i < to; ++i) worst = std::max(worst, std::abs(out[i] - rec[at + i - from]));
  return worst;
}

// Four contiguous units, one longer than the ring buffer, a marker each.
struct Contiguous : ::testing::Test {
  PsolaEnv env{100};
  const std::vector<uint32_t> nominals{kStep, 8 * kStep, kStep, 2 * kStep};
  void SetUp() override {
    ASSERT_TRUE(env.Load(Recording(), GridUnits(kFirst, nominals, kPeriod)));
    for (int u = 0; u < 4; ++u) env.AddUnit(u, {PsolaEnv::Marker(MARKER_PHONEME, 'a' + u)});
  }
  uint32_t Total() const { return std::accumulate(nominals.begin(), nominals.end(), 0u); }
};

TEST_F(Contiguous, NeutralSettingsGiveOnePeriodPerRecordedPeriod) {
  ASSERT_EQ(env.Run(0, 0, 1000), 0u);
  ASSERT_TRUE(env.lastHanded);
  // The nominal parts and nothing else.
  ASSERT_EQ(env.out.size(), Total());
  // Between the first fade-in and the last fade-out (half a period each)
  // the output is the recording, up to the rounding of windows and fades.
  const size_t half = kPeriod / 2;
  EXPECT_LE(MaxDiff(env.out, half, Total() - half, env.Decoded(), kFirst + half), 6);
  EXPECT_EQ(env.out[0], 0) << "the first unit fades in from silence";
  EXPECT_EQ(BestLag(env.out, 500, 1000, 60, 300), kPeriod);
  // Each unit's marker leaves at its nominal start.
  EXPECT_EQ(env.markerPositions, (std::vector<long>{0, 441, 441 + 3528, 441 + 3528 + 441}));
  EXPECT_GT(env.buffers, 3);
  // One join per neighbour, over two periods on either side.
  const std::string joins = env.Traces(99);
  EXPECT_NE(joins.find("crossfading lengths between unit 0 and 1: 294+294"), std::string::npos) << joins;
  EXPECT_NE(joins.find("crossfading lengths between unit 3 and -1: 0+0"), std::string::npos);
}

TEST_F(Contiguous, SilencesAndTheTrailingPauseAddTheirLength) {
  // Silence of 50 ms between units 1 and 2 (1103 samples), a pause of 441
  // samples after the list.
  PsolaEnv e;
  ASSERT_TRUE(e.Load(Recording(), GridUnits(kFirst, nominals, kPeriod)));
  e.AddUnit(0);
  e.AddUnit(1);
  e.AddSilence(50, {PsolaEnv::Marker(MARKER_INSERT_PAUSE, 50)});
  e.AddUnit(2, {PsolaEnv::Marker(MARKER_PHONEME, 'c')});
  e.AddUnit(3);
  e.trailingPause = 441;
  ASSERT_EQ(e.Run(0, 0, 1000), 0u);
  const size_t silence = 1103, at = kStep + 8 * kStep;
  ASSERT_EQ(e.out.size(), Total() + silence + 441);
  for (size_t i = at; i < at + silence; ++i) ASSERT_EQ(e.out[i], 0) << i;
  for (size_t i = e.out.size() - 441; i < e.out.size(); ++i) ASSERT_EQ(e.out[i], 0) << i;
  EXPECT_EQ(e.markerPositions, (std::vector<long>{(long)at, (long)(at + silence)}));
  // Without a join partner both sides fade over half a period.
  EXPECT_LE(MaxDiff(e.out, at + silence + 73, at + silence + kStep, e.Decoded(), kFirst + at + 73), 6);
}

TEST_F(Contiguous, PitchRaisesTheFundamental) {
  env.pitch = 150;
  ASSERT_EQ(env.Run(0, 0, 1000), 0u);
  // The duration stays; the periods become 147 / 1.5 = 98 samples.
  EXPECT_NEAR((double)env.out.size(), Total(), 4 * kPeriod);
  EXPECT_EQ(BestLag(env.out, 600, 2000, 60, 130), 98);
  EXPECT_NE(env.Traces(100).find("orig len: 147, new len: 98"), std::string::npos);
  // The modifiers: a begin and end target of 1500 permille do the same.
  env.pitch = 100;
  ASSERT_EQ(env.Run(1500, 1500, 1000), 0u);
  EXPECT_EQ(BestLag(env.out, 600, 2000, 60, 130), 98);
  // Absolute targets of -225 Hz as well.
  ASSERT_EQ(env.Run(-225, -225, 1000), 0u);
  EXPECT_EQ(BestLag(env.out, 600, 2000, 60, 130), 98);
}

TEST_F(Contiguous, RateHalvesNominalPartsAndSilences) {
  PsolaEnv e;
  ASSERT_TRUE(e.Load(Recording(), GridUnits(kFirst, nominals, kPeriod)));
  for (int u = 0; u < 4; ++u) e.AddUnit(u);
  e.AddSilence(100);
  e.trailingPause = 441;
  ASSERT_EQ(e.Run(0, 0, 1000), 0u);
  const size_t full = e.out.size();
  EXPECT_EQ(full, Total() + 2205 + 441);
  e.rate = 200;
  ASSERT_EQ(e.Run(0, 0, 1000), 0u);
  // Silence and pause exactly (rate factor 500), the nominal parts within
  // a period per unit; the pitch stays.
  const size_t speech = e.out.size() - 1103 - 221;
  EXPECT_NEAR((double)speech, Total() / 2.0, 4 * kPeriod);
  for (size_t i = speech; i < e.out.size(); ++i) ASSERT_EQ(e.out[i], 0) << i;
  EXPECT_EQ(BestLag(e.out, 200, 1000, 60, 300), kPeriod);
  // The absolute duration modifier: each nominal part lasts 10 ms.
  e.rate = 100;
  ASSERT_EQ(e.Run(0, 0, -10), 0u);
  EXPECT_NEAR((double)e.out.size() - 2205 - 441, 4 * 220.5, 4 * kPeriod);
}

// The working storage is taken once per call: no heap call per unit or
// period, and nothing left behind.
TEST(Psola, OneAllocationPerCall) {
  const auto calls = [](int units, TAMR_U16 pitch) {
    PsolaEnv e;
    EXPECT_TRUE(e.Load(Recording(), GridUnits(kFirst, std::vector<uint32_t>(units, kStep), kPeriod)));
    for (int u = 0; u < units; ++u) e.AddUnit(u);
    e.pitch = pitch;
    // The lookups keep their caches from the first run on.
    EXPECT_EQ(e.Run(0, 0, 1000), 0u);
    const long before = e.Heap().AllocCalls();
    const size_t live = e.Heap().LiveBlocks();
    EXPECT_EQ(e.Run(0, 0, 1000), 0u);
    EXPECT_EQ(e.Heap().LiveBlocks(), live);
    return e.Heap().AllocCalls() - before;
  };
  EXPECT_EQ(calls(40, 150), calls(4, 100));
  // A failed allocation of the working storage.
  PsolaEnv env;
  ASSERT_TRUE(env.Load(Recording(), GridUnits(kFirst, {kStep, kStep}, kPeriod)));
  env.AddUnit(0);
  env.AddUnit(1);
  ASSERT_EQ(env.Run(0, 0, 1000), 0u);
  const size_t live = env.Heap().LiveBlocks();
  env.Heap().FailAt(1);
  EXPECT_EQ(env.Run(0, 0, 1000), 0x8100200au);
  EXPECT_TRUE(env.out.empty());
  EXPECT_EQ(env.Heap().LiveBlocks(), live);
}

// One unit's plan, read back from the level-100 trace: "period/new
// length/reversed" per entry, the nominal part in brackets.
std::string Plan(const std::string &traces) {
  std::string plan;
  size_t at = 0;
  while ((at = traces.find("  ", at)) != std::string::npos) {
    const size_t end = traces.find('\n', at);
    const std::string line = traces.substr(at, end - at);
    at = end;
    if (line.find("start of nominal") != std::string::npos) {
      plan += plan.empty() ? "[" : " [";
      continue;
    }
    if (line.find("end of nominal") != std::string::npos) {
      plan += "]";
      continue;
    }
    int p = 0, t = 0, o = 0, n = 0, r = 0;
    if (std::sscanf(line.c_str(), "  peri num: %d, type: %d, orig len: %d, new len: %d, rev: %d", &p, &t, &o, &n,
                    &r) == 5) {
      if (!plan.empty() && plan.back() != '[') plan += " ";
      plan += std::to_string(p) + "/" + std::to_string(n) + (r ? "r" : "");
    }
  }
  return plan;
}

TEST(Psola, EdgeCases) {
  struct Case {
    const char *what;
    std::vector<PsolaRecordedUnit> units;  // in the recording
    std::vector<int> list;                 // unit ids to synthesise
    TAMR_S32 f0Begin, f0End, duration;
    bool pmkSync;
    // What to expect: the plan of the last unit synthesised (from the
    // trace), the output length, and a join trace line.
    std::string plan;
    long length;
    std::string join;
  };
  const auto grid = [](std::vector<uint32_t> n, uint32_t type = 1) { return GridUnits(kFirst, n, kPeriod, 2, type); };
  // A unit of one period without left context.
  PsolaRecordedUnit lone;
  lone.start = kFirst;
  lone.marks.first = 0;
  lone.marks.nominal = kPeriod;
  lone.marks.periods = {{kPeriod, 1}, {kPeriod, 1}};
  // Unit 1 whose marks all lie before its nominal start.
  std::vector<PsolaRecordedUnit> withEmpty = grid({kStep, kStep, kStep});
  withEmpty[1].marks.first = -4 * kPeriod;
  withEmpty[1].marks.periods.resize(4);
  // Unit 1 whose marks lie 40 samples off unit 0's grid.
  std::vector<PsolaRecordedUnit> offGrid = grid({kStep, kStep});
  offGrid[1].marks.first += 40;
  const Case cases[] = {
      // Its begin part dropped (no pending unit), fade-in from 0 over half
      // its first nominal period, its end part dropped.
      {"a single unit", grid({kStep}), {0}, 0, 0, 1000, false, "0/147 1/147 [2/147 3/147 4/147] 5/147 6/147", 441,
       "between unit 0 and -1: 0+0"},
      {"a unit without nominal periods is skipped", withEmpty, {0, 1, 2}, 0, 0, 1000, false,
       "0/147 1/147 [2/147 3/147 4/147]", 882, "between unit 0 and 2: 294+147"},
      {"a lone period splits into unvoiced halves", {lone}, {0}, 0, 0, 1000, false, "0/74 [1/73] 2/147", 73,
       "between unit 0 and -1"},
      {"unvoiced periods repeat forward, reversed, forward", grid({kStep}, 0), {0}, 0, 0, 3000, false,
       "0/147 1/147 [2/147 2/147r 2/147 3/147 3/147r 3/147 4/147 4/147r 4/147] 5/147 6/147", 1323, ""},
      {"periods no shorter than 16", grid({kStep}), {0}, 20000, 20000, 1000, false, "[2/16 2/16", -1, ""},
      {"periods no longer than 961", grid({kStep}), {0}, 100, 100, 1000, false, "[2/961]", -1, ""},
      {"absolute pitch", grid({kStep}), {0}, -300, -300, 1000, false, "[2/74 2/74", -1, ""},
      {"adjacent units without pmksync", offGrid, {0, 1}, 0, 0, 1000, false, "0/147 1/147 [2/147 3/147 4/147]", 882,
       "between unit 0 and 1: 294+147"},
      // Unit 1's mark nearest unit 0's next grid mark (40 samples before
      // it) moves onto it, the marks before it follow unit 0's periods; the
      // join shrinks to 1 ms (22 samples).
      {"pmksync joins adjacent units", offGrid, {0, 1}, 0, 0, 1000, true, "0/147 1/147 [2/187 3/147 4/147]", 922,
       "between unit 0 and 1: 22+22"},
  };
  for (const Case &c : cases) {
    PsolaEnv env(100);
    ASSERT_TRUE(env.Load(Recording(), c.units)) << c.what;
    for (int id : c.list) env.AddUnit(id);
    ASSERT_EQ(env.Run(c.f0Begin, c.f0End, c.duration, c.pmkSync), 0u) << c.what;
    // The plan of the last unit planned: entries after its "modified" line.
    const std::string unitsTrace = env.Traces(99);
    std::string all;
    for (const auto &t : env.Env().log.Texts())
      if (t.module == "PSOLA" && t.level >= 99) all += t.text;
    const size_t from = all.rfind("modified unit");
    ASSERT_NE(from, std::string::npos) << c.what;
    const std::string plan = Plan(all.substr(from));
    EXPECT_NE(plan.find(c.plan), std::string::npos) << c.what << ": " << plan;
    if (c.length >= 0) {
      EXPECT_EQ((long)env.out.size(), c.length) << c.what;
    }
    if (!c.join.empty()) {
      EXPECT_NE(unitsTrace.find(c.join), std::string::npos) << c.what << ": " << unitsTrace;
    }
  }
}

TEST(Psola, SkippedUnitsAreNeverSynthesised) {
  std::vector<PsolaRecordedUnit> units = GridUnits(kFirst, {kStep, kStep, kStep}, kPeriod);
  units[1].marks.first = -4 * kPeriod;
  units[1].marks.periods.resize(4);
  PsolaEnv env(99);
  ASSERT_TRUE(env.Load(Recording(), units));
  env.AddUnit(0);
  env.AddUnit(1, {PsolaEnv::Marker(MARKER_PHONEME, 'b')});
  env.AddUnit(2, {PsolaEnv::Marker(MARKER_PHONEME, 'c')});
  ASSERT_EQ(env.Run(), 0u);
  EXPECT_EQ(env.Traces(99).find("synthesizing unit 1"), std::string::npos);
  // The skipped unit's marker leaves with the next unit's.
  EXPECT_EQ(env.markerPositions, (std::vector<long>{441, 441}));
}

TEST(Psola, MarkersSetParametersAndAreClipped) {
  PsolaEnv env;
  ASSERT_TRUE(env.Load(Recording(), GridUnits(kFirst, {kStep, kStep, kStep, kStep}, kPeriod)));
  // Unit 0 and odd units apply their setting markers; unit 2's are not
  // read.
  env.AddUnit(0, {PsolaEnv::Marker(MARKER_SET_PITCH_100, 150)});
  env.AddUnit(1, {PsolaEnv::Marker(MARKER_SET_RATE_100, 200), PsolaEnv::Marker(MARKER_SET_WAIT_FACTOR, 5)});
  env.AddUnit(2, {PsolaEnv::Marker(MARKER_SET_DEFAULT)});
  env.AddUnit(3);
  ASSERT_EQ(env.Run(), 0u);
  EXPECT_EQ(env.pitch, 150);
  EXPECT_EQ(env.rate, 200);
  EXPECT_EQ(env.wait, 5);
  EXPECT_EQ(env.resets, 0);
  EXPECT_EQ(env.Env().Param("pitch"), "150");
  EXPECT_EQ(env.Env().Param("rate"), "200");
  EXPECT_EQ(env.Env().Param("waitfactor"), "5");
  // A reset marker on unit 3.
  PsolaEnv r;
  ASSERT_TRUE(r.Load(Recording(), GridUnits(kFirst, {kStep, kStep}, kPeriod)));
  r.pitch = 150;
  r.AddUnit(0);
  r.AddUnit(1, {PsolaEnv::Marker(MARKER_SET_DEFAULT)});
  ASSERT_EQ(r.Run(), 0u);
  EXPECT_EQ(r.resets, 1);
  EXPECT_EQ(r.pitch, 100);

  // A range that claims markers beyond the array: message 45000, the
  // existing ones positioned.
  PsolaEnv c;
  ASSERT_TRUE(c.Load(Recording(), GridUnits(kFirst, {kStep, kStep}, kPeriod)));
  c.AddUnit(0, {PsolaEnv::Marker(MARKER_PHONEME, 'a')});
  c.AddUnit(1, {PsolaEnv::Marker(MARKER_PHONEME, 'b')});
  c.SetRange(1, 1, 5);
  ASSERT_EQ(c.Run(), 0u);
  EXPECT_TRUE(c.LoggedPublic(45000));
  EXPECT_EQ(c.markerPositions, (std::vector<long>{0, 441}));
}

TEST(Psola, OutputStoppedByTheClient) {
  PsolaEnv env;
  ASSERT_TRUE(env.Load(Recording(), GridUnits(kFirst, {kStep, kStep, kStep, kStep}, kPeriod)));
  for (int u = 0; u < 4; ++u) env.AddUnit(u, {PsolaEnv::Marker(MARKER_PHONEME, 'a' + u)});
  env.bufferSamples = 500;
  env.stopAfterBuffers = 1;
  ASSERT_EQ(env.Run(), 0u);
  // The first buffer left; the rest was synthesised without output.
  EXPECT_EQ(env.out.size(), 500u);
  EXPECT_FALSE(env.lastHanded);
  EXPECT_EQ(*env.Host().positioned, 4) << "every unit's markers positioned";
}

TEST(Psola, Refusals) {
  struct Case {
    const char *what;
    std::vector<PsolaRecordedUnit> units;
    void (*list)(PsolaEnv &);
    TAMR_S32 duration;
    TAMR_ERROR code;
  };
  std::vector<PsolaRecordedUnit> longPeriod = GridUnits(kFirst, {kStep, kStep, 2 * kStep}, kPeriod);
  longPeriod[2].marks.periods[3].length = 962;
  std::vector<PsolaRecordedUnit> atStart = GridUnits(0, {kStep}, kPeriod);
  const auto three = [](PsolaEnv &e) {
    for (int u = 0; u < 3; ++u) e.AddUnit(u);
  };
  const Case cases[] = {
      {"a recorded period over 961 samples", longPeriod, three, 1000, 0x81002009},
      {"relative and absolute pitch mixed", GridUnits(kFirst, {kStep}, kPeriod),
       [](PsolaEnv &e) { e.AddUnit(0, {}, 1000, -200); }, 1000, 0x81002012},
      {"a unit without a voice record", GridUnits(kFirst, {kStep}, kPeriod),
       [](PsolaEnv &e) {
         e.AddUnit(0);
         e.AddVoiceless(0);
       },
       1000, 0x81002006},
      {"a plan over 10000 periods", GridUnits(kFirst, {kStep}, kPeriod), [](PsolaEnv &e) { e.AddUnit(0); },
       4000000, 0x81002009},
      {"context before the recording's start", atStart, [](PsolaEnv &e) {
         e.AddUnit(0);
         e.AddUnit(0);
       },
       1000, 0x81002009},
  };
  for (const Case &c : cases) {
    PsolaEnv env;
    ASSERT_TRUE(env.Load(Recording(), c.units)) << c.what;
    c.list(env);
    const size_t live = env.Heap().LiveBytes();
    EXPECT_EQ(env.Run(0, 0, c.duration), c.code) << c.what;
    // The working storage (some 400 kB) is released; the lookups may keep
    // small caches.
    EXPECT_LT(env.Heap().LiveBytes(), live + 100000) << c.what;
    EXPECT_FALSE(env.lastHanded) << c.what;
  }
  // The long period is refused before any output.
  PsolaEnv env;
  ASSERT_TRUE(env.Load(Recording(), longPeriod));
  three(env);
  ASSERT_EQ(env.Run(), 0x81002009u);
  EXPECT_EQ(env.buffers, 0);
}

TEST(Psola, HanningTable) {
  for (int i = 0; i <= 200; ++i)
    EXPECT_EQ(tts_kx_Psola_HanningTab[i], std::lround(32767 * (1 - std::cos(M_PI * i / 200)) / 2)) << i;
}

}  // namespace

// A polyphone unit source over the plain recording: units by start sample.
struct Source {
  const std::vector<int16_t> *samples;
  std::vector<uint32_t> starts, nominals;
  TAMR_S32 maxLeft = 1 << 30;
  std::vector<std::pair<TAMR_S32, TAMR_S32>> asked;  // left, right
  static TAMR_ERROR Load(void *o, TAMR_S32 unit, TAMR_S32 left, TAMR_S32 right, TAMR_S16 *buffer,
                         TAMR_U32 capacity, TAMR_S32 *leftGot, TAMR_S32 *total) {
    auto *s = static_cast<Source *>(o);
    s->asked.emplace_back(left, right);
    const TAMR_S32 start = (TAMR_S32)s->starts.at(unit);
    *leftGot = std::min({left, start, s->maxLeft});
    const TAMR_S32 from = start - *leftGot;
    const TAMR_S32 n = std::min<TAMR_S32>((TAMR_S32)capacity,
                                          std::min<TAMR_S32>(*leftGot + (TAMR_S32)s->nominals.at(unit) + right,
                                                             (TAMR_S32)s->samples->size() - from));
    std::copy(s->samples->begin() + from, s->samples->begin() + from + n, buffer);
    *total = n;
    return 0;
  }
};

TEST(Psola, UnitsFromAUnitSource) {
  const std::vector<uint32_t> nominals{kStep, 2 * kStep, kStep};
  const auto units = GridUnits(kFirst, nominals, kPeriod);
  PsolaEnv env;
  ASSERT_TRUE(env.Load(Recording(), units));
  Source src{&Recording(), {}, nominals, 1 << 30, {}};
  for (const auto &u : units) src.starts.push_back(u.start);
  const PsolaUnitSource table{&src, &Source::Load};
  const PsolaVoice voice{nullptr, &table, env.Voice().pitchMarks};
  for (int u = 0; u < 3; ++u) env.AddUnitOf(&voice, u);
  ASSERT_EQ(env.Run(), 0u);
  // The plain recording this time, not the coder's reconstruction.
  ASSERT_EQ(env.out.size(), 4 * kStep);
  EXPECT_LE(MaxDiff(env.out, 73, 4 * kStep - 73, Recording(), kFirst + 73), 6);
  // Two periods of context each side, and 10 samples more on the right.
  ASSERT_EQ(src.asked.size(), 3u);
  EXPECT_EQ(src.asked[0], std::make_pair(2 * kPeriod, 2 * kPeriod + 10));

  // A source that gives no left context cannot cover the first period.
  src.maxLeft = 0;
  EXPECT_EQ(env.Run(), 0x81002009u);
}

// An unvoiced period played three times: between the second and third
// output marks the segment around the reversed copy fades from the
// previous period played backwards into the same period forwards.
TEST(Psola, ReversedCopiesAreTimeReversed) {
  const auto units = GridUnits(kFirst, {kStep}, kPeriod, 2, 0);
  PsolaEnv env;
  ASSERT_TRUE(env.Load(Recording(), units));
  Source src{&Recording(), {units[0].start}, {kStep}, 1 << 30, {}};
  const PsolaUnitSource table{&src, &Source::Load};
  const PsolaVoice voice{nullptr, &table, env.Voice().pitchMarks};
  env.AddUnitOf(&voice, 0);
  ASSERT_EQ(env.Run(0, 0, 3000), 0u);
  ASSERT_EQ(env.out.size(), 3 * kStep);
  // The tone repeats every period: each recorded period is x[0 ... 146].
  const int16_t *x = Recording().data() + kFirst;
  int worst = 0;
  for (int s = 0; s < kPeriod; ++s) {
    const double rise = (1 - std::cos(M_PI * s / kPeriod)) / 2;
    const double want = x[kPeriod - 1 - s] * (1 - rise) + x[s] * rise;
    worst = std::max(worst, (int)std::lround(std::abs(env.out[kPeriod + s] - want)));
  }
  EXPECT_LE(worst, 4);
}

// Random pitch marks (lengths from 0 to past the half segments, positions
// on either side of the nominal start, all period types), random settings
// and pmksync: every run ends with success or one of the synthesis's
// refusals, and leaves nothing behind. Seeded; the seed is printed on
// failure.
TEST(Psola, RandomMarksNeverBreakTheSynthesis) {
  const uint32_t seed = 4242;
  std::mt19937 rng(seed);
  const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const std::vector<int16_t> recording = kxtest::PeriodicTone(kPeriod, 400);
  for (int round = 0; round < 40; ++round) {
    std::vector<PsolaRecordedUnit> units;
    const int n = pick(1, 8);
    for (int u = 0; u < n; ++u) {
      PsolaRecordedUnit r;
      r.start = kFirst + kStep * (uint32_t)pick(0, 100);
      r.brk = pick(0, 4) == 0;
      r.marks.first = pick(-700, 300);
      r.marks.nominal = pick(0, 3000);
      const int periods = pick(0, 30);
      for (int k = 0; k < periods; ++k)
        r.marks.periods.push_back({round % 8 == 7 && k == 0 ? pick(962, 1100) : pick(0, 400), (uint32_t)pick(0, 2)});
      units.push_back(r);
    }
    PsolaEnv env;
    ASSERT_TRUE(env.Load(recording, units));
    for (int k = 0, m = pick(1, 12); k < m; ++k) {
      if (pick(0, 5) == 0) {
        env.AddSilence(pick(0, 300), {PsolaEnv::Marker(MARKER_PHONEME, '#')});
      } else {
        // Absolute targets now and then; mixed ones in one round in eight.
        const bool absolute = pick(0, 3) == 0, mixed = round % 8 == 3;
        env.AddUnit(pick(0, n - 1), {PsolaEnv::Marker(MARKER_PHONEME, 'a')}, absolute ? -pick(50, 400) : pick(300, 3000),
                    absolute != mixed ? -pick(50, 400) : pick(300, 3000));
      }
    }
    env.pitch = (TAMR_U16)pick(50, 200);
    env.rate = (TAMR_U16)pick(50, 400);
    env.trailingPause = pick(0, 2000);
    env.bufferSamples = (TAMR_U32)pick(1, 3000);
    const size_t live = env.Heap().LiveBytes();
    const TAMR_ERROR e = env.Run(0, 0, pick(0, 3) == 0 ? pick(-200, 5000) : 1000, pick(0, 1) == 1);
    EXPECT_TRUE(e == 0 || e == 0x81002009 || e == 0x81002012 || e == 0x8100200f) << std::hex << e << " seed "
                                                                                   << std::dec << seed << " round "
                                                                                   << round;
    EXPECT_LT(env.Heap().LiveBytes(), live + 100000) << "round " << round;
    if (e == 0) {
      EXPECT_TRUE(env.lastHanded) << "round " << round;
    }
  }
}
