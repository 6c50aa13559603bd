// The WSOLA time-scaler on generated tones: geometry and window, rate 100
// as a pure delay, the hop at other rates with the pitch kept, exact output
// counts per tag across random block and buffer sizes, the end of the
// stream, and the two drivers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "backend/waveform/dsp/wsola.h"
#include "test_heap.h"

namespace {

using kxtest::TestHeap;

constexpr double kPi = 3.14159265358979323846;

struct Scaler {
  TestHeap heap;
  RsrcRecord rsrc{};
  WSOLA *w = nullptr;
  explicit Scaler(TAMR_U16 rate) {
    rsrc.u16Check = KX_RSRC_CHECK;
    rsrc.pHeap = heap.Engine();
    w = tts_kx_WSOLA__Create(&rsrc, rate);
  }
  ~Scaler() { tts_kx_WSOLA__Remove(&w); }
};

std::vector<TAMR_S16> Tone(double hz, double rate, int n, double amplitude = 8000) {
  std::vector<TAMR_S16> v(n);
  for (int i = 0; i < n; ++i) v[i] = (TAMR_S16)std::lround(amplitude * std::sin(2 * kPi * hz * i / rate));
  return v;
}

// Frequency of a tone from its rising zero crossings between two samples.
double MeasuredF0(const std::vector<TAMR_S16> &x, size_t from, size_t to, double rate) {
  size_t first = 0, last = 0, crossings = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  return crossings < 2 ? 0.0 : rate * (crossings - 1) / (double)(last - first);
}

struct StreamRun {
  std::vector<TAMR_S16> out;
  std::vector<TAMR_S32> counts;  // output per block, in block order
  std::vector<TAMR_U32> sizes;   // input per block
  TAMR_S32 lastStatus = -1;
  long calls = 0;
};

// Feeds `in` in blocks of random sizes (tags 1 ... 127 cyclic, empty blocks
// mixed in when asked) into output buffers of random capacities, and
// collects the output and, as tags complete, their output counts.
StreamRun Stream(WSOLA *w, const std::vector<TAMR_S16> &in, TAMR_S16 rateParam, unsigned seed, TAMR_U32 maxBlock,
           TAMR_U32 maxCap, bool emptyBlocks = false) {
  std::mt19937 gen(seed);
  StreamRun r;
  size_t pos = 0;
  while (pos < in.size()) {
    TAMR_U32 n = 1 + gen() % maxBlock;
    if (emptyBlocks && gen() % 7 == 0) n = 0;
    if (pos + n > in.size()) n = (TAMR_U32)(in.size() - pos);
    r.sizes.push_back(n);
    pos += n;
  }
  uint8_t completing = 1;
  auto collect = [&]() {
    for (;;) {
      TAMR_U32 complete = 0;
      const TAMR_S32 len = tts_kx_WSOLA__GetOutputLength(w, completing, &complete);
      if (!complete) break;
      r.counts.push_back(len);
      completing = tts_kx_WSOLA__NextTag(completing);
    }
  };
  std::vector<TAMR_S16> buf(maxCap);
  TAMR_U32 cap = 1 + gen() % maxCap;
  uint8_t tag = 1;
  pos = 0;
  for (size_t b = 0; b < r.sizes.size(); ++b) {
    const bool last = b + 1 == r.sizes.size();
    for (;;) {
      TAMR_U32 count = cap;
      uint8_t t = tag;
      TAMR_S32 status = -1;
      EXPECT_EQ(tts_kx_WSOLA__TimeScaleInputBuffer(w, last ? KX_WSOLA_LAST_BLOCK : 0, in.data() + pos, r.sizes[b],
                                                   buf.data(), &count, rateParam, &t, &status),
                0u);
      ++r.calls;
      r.lastStatus = status;
      if (status == KX_WSOLA_CONSUMED) break;
      r.out.insert(r.out.end(), buf.begin(), buf.begin() + count);
      collect();
      cap = 1 + gen() % maxCap;
      if (status == KX_WSOLA_FINISHED) break;
    }
    pos += r.sizes[b];
    tag = tts_kx_WSOLA__NextTag(tag);
    if (r.lastStatus == KX_WSOLA_FINISHED) break;
  }
  return r;
}

TEST(Wsola, GeometryAndWindow) {
  Scaler s(22050);
  ASSERT_NE(s.w, nullptr);
  EXPECT_EQ(s.w->overlapLength, 220);
  EXPECT_EQ(s.w->searchRange, 88);
  EXPECT_EQ(s.w->searchStart, 88);
  EXPECT_EQ(s.w->frameLength, 924u);
  EXPECT_EQ(s.w->half[0]->length, 462u);
  EXPECT_EQ(s.w->quarter[1]->length, 231u);
  EXPECT_EQ(s.w->analysisHop, 220);
  EXPECT_EQ(s.w->keepCount, 924 - 220);
  EXPECT_EQ(s.w->window[0], 0);
  EXPECT_EQ(s.w->window[220], 65535);
  // A Hann window within the cosine polynomial's 1% (which also steps at a
  // quarter period); its halves cross-fade to about 1.
  for (int i = 0; i < 440; ++i)
    ASSERT_NEAR(s.w->window[i], 32768.0 * (1.0 - std::cos(kPi * i / 220.0)), 0.0095 * 32768) << i;
  for (int i = 0; i < 220; ++i) ASSERT_NEAR(s.w->window[i] + s.w->window[220 + i], 65535, 650) << i;
  Scaler low(8000);
  EXPECT_EQ(low.w->overlapLength, 80);
  EXPECT_EQ(low.w->frameLength, 2u * 32 + 3 * 80 + 32);
  RsrcRecord none{};
  EXPECT_EQ(tts_kx_WSOLA__Create(&none, 22050), nullptr);
  EXPECT_EQ(tts_kx_WSOLA__Create(&s.rsrc, 500), nullptr);
}

TEST(Wsola, CreateSurvivesFailedAllocations) {
  kxtest::FaultSweep([](TestHeap &heap) -> TAMR_ERROR {
    RsrcRecord r{};
    r.u16Check = KX_RSRC_CHECK;
    r.pHeap = heap.Engine();
    WSOLA *w = tts_kx_WSOLA__Create(&r, 16000);
    if (w == nullptr) return 0x8100200a;
    tts_kx_WSOLA__Remove(&w);
    return 0;
  });
}

TEST(Wsola, RateHundredIsThePureDelayWithExactCountsPerTag) {
  // More than 127 blocks, so that the tags wrap from 127 to 1; empty
  // blocks in between count 0 however their tag slot was used before.
  const std::vector<TAMR_S16> in = Tone(173.0, 22050, 40000);
  for (unsigned seed : {1u, 2u, 3u}) {
    Scaler s(22050);
    const StreamRun r = Stream(s.w, in, 0, seed, 300, 700, true);
    ASSERT_EQ(r.lastStatus, KX_WSOLA_FINISHED) << "seed " << seed;
    ASSERT_GT(r.sizes.size(), 200u) << "seed " << seed;
    ASSERT_EQ(r.out.size(), in.size()) << "seed " << seed;
    EXPECT_TRUE(r.out == in) << "seed " << seed;
    ASSERT_EQ(r.counts.size(), r.sizes.size()) << "seed " << seed;
    for (size_t b = 0; b < r.sizes.size(); ++b)
      ASSERT_EQ(r.counts[b], (TAMR_S32)r.sizes[b]) << "block " << b << " seed " << seed;
  }
}

TEST(Wsola, ShortBlocksWaitAndTheOutputStaysPendingInTheBuffer) {
  Scaler s(22050);
  const std::vector<TAMR_S16> in = Tone(300.0, 22050, 3000);
  std::vector<TAMR_S16> out(4000, -1);
  TAMR_U32 count = 4000;
  uint8_t tag = 1;
  TAMR_S32 status = -1;
  // A block smaller than a frame: consumed, nothing reported.
  tts_kx_WSOLA__TimeScaleInputBuffer(s.w, 0, in.data(), 100, out.data(), &count, 0, &tag, &status);
  EXPECT_EQ(status, KX_WSOLA_CONSUMED);
  EXPECT_EQ(count, 4000u);
  // The rest as the last block into the same buffer.
  tag = 2;
  tts_kx_WSOLA__TimeScaleInputBuffer(s.w, KX_WSOLA_LAST_BLOCK, in.data() + 100, 2900, out.data(), &count, 0, &tag,
                                     &status);
  EXPECT_EQ(status, KX_WSOLA_FINISHED);
  ASSERT_EQ(count, 3000u);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
  EXPECT_EQ(out[3000], -1);
  EXPECT_EQ(tag, 2);
  TAMR_U32 complete = 0;
  EXPECT_EQ(tts_kx_WSOLA__GetOutputLength(s.w, 1, &complete), 100);
  EXPECT_EQ(complete, 1u);
  EXPECT_EQ(tts_kx_WSOLA__GetOutputLength(s.w, 2, &complete), 2900);
  EXPECT_EQ(complete, 1u);
  EXPECT_EQ(tts_kx_WSOLA__GetOutputLength(s.w, 2, &complete), 2900);
  EXPECT_EQ(complete, 0u);  // cleared by the first query
  EXPECT_EQ(tts_kx_WSOLA__GetOutputLength(s.w, 0x82, &complete), 0);
}

TEST(Wsola, FinishedExactlyWhenThePaddingReachesTheOutput) {
  // The last sample fills the buffer: that call reports full, and the next
  // one finishes with nothing more.
  Scaler s(22050);
  const std::vector<TAMR_S16> in = Tone(200.0, 22050, 1500);
  std::vector<TAMR_S16> out(1500);
  TAMR_U32 count = 1500;
  uint8_t tag = 5;
  TAMR_S32 status = -1;
  tts_kx_WSOLA__TimeScaleInputBuffer(s.w, KX_WSOLA_LAST_BLOCK, in.data(), 1500, out.data(), &count, 0, &tag, &status);
  EXPECT_EQ(status, KX_WSOLA_FULL);
  EXPECT_EQ(count, 1500u);
  EXPECT_EQ(tag, 5);
  count = 1500;
  tts_kx_WSOLA__TimeScaleInputBuffer(s.w, KX_WSOLA_LAST_BLOCK, in.data(), 1500, out.data(), &count, 0, &tag, &status);
  EXPECT_EQ(status, KX_WSOLA_FINISHED);
  EXPECT_EQ(count, 0u);
  // The step starts afresh: the same stream again gives the same output.
  std::vector<TAMR_S16> again(2000);
  count = 2000;
  tag = 1;
  tts_kx_WSOLA__TimeScaleInputBuffer(s.w, KX_WSOLA_LAST_BLOCK, in.data(), 1500, again.data(), &count, 0, &tag,
                                     &status);
  EXPECT_EQ(status, KX_WSOLA_FINISHED);
  ASSERT_EQ(count, 1500u);
  EXPECT_TRUE(std::equal(in.begin(), in.end(), again.begin()));
  // An empty last block finishes without output.
  count = 10;
  tts_kx_WSOLA__TimeScaleInputBuffer(s.w, KX_WSOLA_LAST_BLOCK, nullptr, 0, out.data(), &count, 0, &tag, &status);
  EXPECT_EQ(status, KX_WSOLA_FINISHED);
  EXPECT_EQ(count, 0u);
}

TEST(Wsola, OtherRatesChangeTheDurationAndKeepThePitch) {
  const double rate = 22050, f0 = 180.0;
  const std::vector<TAMR_S16> in = Tone(f0, rate, 44100);
  for (TAMR_S16 percent : {200, 150, 80, 50}) {
    Scaler s(22050);
    const StreamRun r = Stream(s.w, in, (TAMR_S16)(percent - 100), 11, 2000, 4096);
    ASSERT_EQ(r.lastStatus, KX_WSOLA_FINISHED) << percent;
    const double expected = in.size() * 100.0 / percent;
    EXPECT_NEAR((double)r.out.size(), expected, 924.0) << percent;
    // Every frame consumes H = L * percent / 100 and produces L.
    EXPECT_EQ(s.w->analysisHop, 220 * percent / 100) << percent;
    const double measured = MeasuredF0(r.out, 2000, r.out.size() - 2000, rate);
    EXPECT_NEAR(measured, f0, f0 * 0.02) << percent;
    // The tags' counts add up to the output, and where each block's output
    // begins follows its input position at the rate (within a frame).
    ASSERT_EQ(r.counts.size(), r.sizes.size()) << percent;
    double input = 0, output = 0;
    for (size_t b = 0; b < r.counts.size(); ++b) {
      ASSERT_NEAR(output, input * 100.0 / percent, 924.0 + 220.0) << "rate " << percent << " block " << b;
      input += r.sizes[b];
      output += r.counts[b];
    }
    EXPECT_EQ(output, (double)r.out.size()) << percent;
  }
}

TEST(Wsola, HopsBeyondAFrameAreHeldAtOneFrame) {
  // Above about 420% the hop would exceed the frame (and the kept part
  // turn negative): it is held at one frame per segment, about 1 / 4.2.
  const std::vector<TAMR_S16> in = Tone(150.0, 22050, 30000);
  for (TAMR_S16 param : {900, 32667, -100, -32768}) {
    Scaler s(22050);
    const StreamRun r = Stream(s.w, in, param, 8, 3000, 3000);
    ASSERT_EQ(r.lastStatus, KX_WSOLA_FINISHED) << param;
    EXPECT_LE(s.w->analysisHop, 924) << param;
    EXPECT_GE(s.w->keepCount, 0) << param;
  }
  Scaler s(22050);
  const StreamRun r = Stream(s.w, in, 900, 8, 3000, 3000);
  EXPECT_NEAR((double)r.out.size(), in.size() * 220.0 / 924.0, 924.0);
  // Below 1% the previous hop stays (here the initial one, L): the
  // duration does not change.
  Scaler slow(22050);
  const StreamRun same = Stream(slow.w, in, -100, 8, 3000, 3000);
  EXPECT_EQ(slow.w->analysisHop, 220);
  EXPECT_NEAR((double)same.out.size(), (double)in.size(), 924.0);
}

TEST(Wsola, ConstantInputStaysConstantAtEveryRate) {
  // The cross-fade windows add up to 1 and the cleared buffers' fill never
  // reaches the output, not even at the start.
  const std::vector<TAMR_S16> in(20000, 1000);
  for (TAMR_S16 percent : {50, 75, 150, 300}) {
    Scaler s(16000);
    const StreamRun r = Stream(s.w, in, (TAMR_S16)(percent - 100), 3, 1000, 1000);
    ASSERT_FALSE(r.out.empty());
    for (size_t i = 0; i < r.out.size(); ++i) ASSERT_NEAR(r.out[i], 1000, 2) << "rate " << percent << " sample " << i;
  }
}

TEST(Wsola, AStepAllocatesNothing) {
  Scaler s(22050);
  const long before = s.heap.AllocCalls();
  const std::vector<TAMR_S16> in = Tone(220.0, 22050, 10000);
  const StreamRun r = Stream(s.w, in, 50, 4, 500, 800);
  EXPECT_EQ(r.lastStatus, KX_WSOLA_FINISHED);
  EXPECT_EQ(s.heap.AllocCalls(), before);
}

TEST(Wsola, OverlapAndFactorSettings) {
  Scaler s(22050);
  ASSERT_EQ(tts_kx_WSOLA__SetWindowOverlap(s.w, 20), 0u);
  EXPECT_EQ(s.w->overlapLength, 441);
  EXPECT_EQ(s.w->frameLength, 2u * 88 + 3 * 441 + 88);
  EXPECT_EQ(s.w->window[441], 65535);
  const std::vector<TAMR_S16> in = Tone(250.0, 22050, 8000);
  tts_kx_WSOLA__Initialise(s.w);
  const StreamRun r = Stream(s.w, in, 0, 9, 1000, 1000);
  EXPECT_TRUE(r.out == in);
  EXPECT_EQ(tts_kx_WSOLA__SetWindowOverlap(s.w, 0), 0x81002007u);
  tts_kx_WSOLA__SetTimeScaleFactor(s.w, 150);
  EXPECT_EQ(s.w->analysisHop, 661);
  tts_kx_WSOLA__SetTimeScaleFactor(s.w, -5);
  EXPECT_EQ(s.w->analysisHop, 661);
  // A growth that cannot be allocated leaves everything as it was.
  s.heap.FailFrom(1);
  EXPECT_EQ(tts_kx_WSOLA__SetWindowOverlap(s.w, 40), 0x8100200au);
  s.heap.FailFrom(0);
  EXPECT_EQ(s.w->overlapLength, 441);
  EXPECT_EQ(s.w->frameLength, 2u * 88 + 3 * 441 + 88);
}

TEST(Wsola, PlainSearchOfAPeriodicSignalFindsAPeriodMultiple) {
  Scaler s(22050);
  // Two identical frames of a 100-sample period: the previous segment ends
  // at 220, so offsets 20 and 120 match it exactly; the earlier one wins
  // the tie (-68 relative to the search start 88).
  const std::vector<TAMR_S16> in = Tone(220.5, 22050, 924);
  for (int b = 0; b < 2; ++b)
    for (TAMR_U32 i = 0; i < 924; ++i) s.w->frame[b]->elements[i] = ESmpl{in[i], 1};
  const TAMR_S32 best = tts_kx_WSOLA__GetBestPositionRelToWindowOffset(s.w);
  EXPECT_EQ(best, -68);
}

// A stream set stand-in that collects what is written.
std::string g_written;
TAMR_ERROR CollectWrite(KX_HSAFE, const void *data, TAMR_U32 size) {
  g_written.append(static_cast<const char *>(data), size);
  return 0;
}
TAMR_ERROR FailWrite(KX_HSAFE, const void *, TAMR_U32) { return 0x88f02005; }

std::vector<TAMR_S16> Samples(const std::string &bytes) {
  std::vector<TAMR_S16> v(bytes.size() / 2);
  std::memcpy(v.data(), bytes.data(), v.size() * 2);
  return v;
}

TEST(Wsola, DriversWriteEveryChunk) {
  ISynthStream ss{};
  ss.Write = CollectWrite;
  const std::vector<TAMR_S16> in = Tone(190.0, 8000, 12000);
  {
    Scaler s(8000);
    g_written.clear();
    std::vector<TAMR_S16> work(1024);
    TAMR_U32 total = 0;
    for (size_t pos = 0; pos < in.size(); pos += 1000) {
      TAMR_U32 count = 1024;
      const bool end = pos + 1000 >= in.size();
      ASSERT_EQ(tts_kx_WSOLA__rateChange_bet4_approach(s.w, end, 100, in.data() + pos, 1000, work.data(), &count, &ss,
                                                       KX_HSAFE{}),
                0u);
      total += count;
    }
    EXPECT_EQ(total, in.size());
    EXPECT_TRUE(Samples(g_written) == in);
  }
  {
    Scaler s(8000);
    g_written.clear();
    std::vector<TAMR_S16> work(1024);
    TAMR_U32 total = 0;
    for (size_t pos = 0; pos < in.size(); pos += 1000) {
      TAMR_U32 count = 1024;
      ASSERT_EQ(tts_kx_WSOLA__rateChange_bet4_approach(s.w, pos + 1000 >= in.size(), 200, in.data() + pos, 1000,
                                                       work.data(), &count, &ss, KX_HSAFE{}),
                0u);
      total += count;
    }
    EXPECT_EQ(total * 2, g_written.size());
    EXPECT_NEAR((double)total, in.size() / 2.0, 336.0);
  }
  {
    Scaler s(8000);
    g_written.clear();
    const KxWsolaWriter writer{CollectWrite};
    std::vector<TAMR_S16> work(700);
    uint8_t inputTag = 1, cursor = 1;
    TAMR_U32 total = 0;
    for (size_t pos = 0; pos < in.size(); pos += 500) {
      TAMR_U32 count = 700;
      ASSERT_EQ(tts_kx_WSOLA__rateChange(s.w, pos + 500 >= in.size(), 100, in.data() + pos, 500, work.data(), &count,
                                         &inputTag, &cursor, &writer, KX_HSAFE{}),
                0u);
      total += count;
    }
    EXPECT_EQ(total, in.size());
    EXPECT_TRUE(Samples(g_written) == in);
    // 24 blocks: the input tag advanced 23 times (the last block ends the
    // stream instead), the cursor passed every block written before the end.
    EXPECT_EQ(inputTag, 24);
    EXPECT_GE(cursor, 20);
  }
  {
    Scaler s(8000);
    ss.Write = FailWrite;
    std::vector<TAMR_S16> work(100);
    TAMR_U32 count = 100;
    EXPECT_EQ(tts_kx_WSOLA__rateChange_bet4_approach(s.w, 1, 100, in.data(), 1000, work.data(), &count, &ss, KX_HSAFE{}),
              0x88f02005u);
    EXPECT_EQ(count, 0u);
  }
}

}  // namespace

namespace {

// FNV-1a over a run's output, per-tag counts and block sizes.
uint64_t RunHash(const StreamRun &r) {
  uint64_t h = 1469598103934665603ull;
  const auto add = [&h](uint32_t v) {
    for (int b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xff)) * 1099511628211ull;
  };
  for (TAMR_S16 s : r.out) add((uint16_t)s);
  add(0xffffffffu);
  for (TAMR_S32 c : r.counts) add((uint32_t)c);
  add(0xffffffffu);
  for (TAMR_U32 z : r.sizes) add(z);
  add((uint32_t)r.lastStatus);
  return h;
}

}  // namespace

// The frames' layout in memory is the time-scaler's own business: output
// and per-tag counts over speech-like input (tones and noise) at rates that
// repeat and skip segments, with blocks short enough that several tags meet
// in one frame, are those this time-scaler has always given (the hashes
// were taken from the double-buffered frames, each frame a copy).
TEST(Wsola, OutputAndCountsStayThoseOfCopiedFrames) {
  std::vector<TAMR_S16> in = Tone(173.0, 22050, 30000, 6000);
  std::mt19937 noise(7);
  for (size_t i = 0; i < in.size(); ++i) in[i] = (TAMR_S16)(in[i] + (TAMR_S32)(noise() % 4001) - 2000);
  const struct {
    TAMR_S16 rate;
    TAMR_U32 maxBlock, maxCap;
    unsigned seed;
    uint64_t hash;
  } cases[] = {
      {0, 60, 300, 5, 0xff7eaf693413d742ull},    {0, 60, 300, 6, 0x4b77196be6856354ull},
      {-40, 300, 700, 5, 0xb2795ccbc2a38a86ull}, {-40, 300, 700, 6, 0xd58004f582903e38ull},
      {-40, 40, 90, 5, 0xbfdde70673977c1aull},   {-40, 40, 90, 6, 0x4dac45c2605d9ba4ull},
      {35, 300, 700, 5, 0x6883a6f4c4717048ull},  {35, 300, 700, 6, 0x93d7f80817466b9dull},
      {35, 30, 50, 5, 0x06f7e6bd3015be34ull},    {35, 30, 50, 6, 0xabf0b67fec1bf218ull},
      {120, 200, 400, 5, 0xaea38dabae90594eull}, {120, 200, 400, 6, 0xf492ee5992578055ull},
      {-75, 50, 120, 5, 0x47a93448a424ad82ull},  {-75, 50, 120, 6, 0x0fa91a7e1f8a85beull},
  };
  for (const auto &c : cases) {
    Scaler s(22050);
    const StreamRun r = Stream(s.w, in, c.rate, c.seed, c.maxBlock, c.maxCap, true);
    EXPECT_EQ(r.lastStatus, KX_WSOLA_FINISHED) << "rate " << c.rate << " seed " << c.seed;
    EXPECT_EQ(RunHash(r), c.hash) << "rate " << c.rate << " blocks " << c.maxBlock << " seed " << c.seed;
  }
}
