// PCM synthesis of the harmonic vocoder: the generated windows, window
// transforms and de-emphasis response, the transform selection, spreading
// lines onto the grid, end-point correction, overlap-add across frame-size
// changes, de-emphasis memory, and the level and period of the output.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "backend/parametric/mrcctables.h"
#include "mrcc_stage_fixture.h"

namespace {

using mrcctest::kPi;

// Symmetric Hann window of l samples: exactly 0 at n = 0 and n = l - 1, and 1 at the middle when l
// is odd. It divides by l - 1, so l must be above 1.
double Hann(int n, int l) { return (1 - std::cos(2 * kPi * n / (l - 1))) / 2; }

// Direct sum of the window of frame m at a distance of nu bins, which may be fractional, on an FFT
// of f points. Time is counted from the window's centre, so the symmetric window leaves a purely
// real cosine sum. At nu = 0 this is the sum of the window, which is m: 110 for frame 110.
double Transform(int m, int f, double nu) {
  const int l = 2 * m + 1;
  double sum = 0;
  for (int n = 0; n < l; ++n) sum += Hann(n, l) * std::cos(2 * kPi * nu * (n - (l - 1) / 2.0) / f);
  return sum;
}

TEST(MrccSynthesisTables, GeneratedTablesFollowTheirFormulas) {
  for (int i = 0; i < kMrccWindowCount; ++i) {
    const int m = tts_kx_mrcc_WindowFrames[i], l = 2 * m + 1;
    const TAMR_S16 *w = &tts_kx_mrcc_Windows[tts_kx_mrcc_WindowOffsets[i]];
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[l - 1], 0);
    EXPECT_EQ(w[m], 32767);
    // The centre would be 32768, one more than 16 bits hold, hence the cap at 32767.
    for (int n = 0; n < l; ++n) EXPECT_NEAR(w[n], std::fmin(32767, 32768 * Hann(n, l)), 1) << m << " " << n;
  }
  for (int i = 0; i < kMrccTransCount; ++i) {
    // Five values describe each transform: taps, FFT size, frame, scaling shift, and the offset of
    // its first row in the shared table.
    const TAMR_S32 *info = &tts_kx_mrcc_WindowTransInfo[5 * i];
    const int b = info[0], f = info[1], m = info[2], s = info[3];
    const TAMR_S16 *t = &tts_kx_mrcc_WindowTrans[info[4]];
    // The rows step through the line's offset from its bin in sixteenths: row 0 is half a bin
    // below, row 8 is on the bin, row 15 is 7/16 above. Taps are centred, so with b = 5 tap 2 sits
    // on the line's own bin.
    for (int r = 0; r < 16; ++r)
      for (int k = 0; k < b; ++k)
        EXPECT_NEAR(t[r * b + k], std::ldexp(Transform(m, f, (k - (b - 1) / 2.0) - (r - 8) / 16.0), s), 1)
            << b << "," << f << "," << m << " row " << r << " tap " << k;
  }
  // Power response of the filter 1 / (1 - 0.97 z^-1), with 0.9409 = 0.97 squared. The denominator
  // is 0.0009 at k = 0, and the factor 0.03 squared cancels it, so the table starts at full scale.
  for (int k = 0; k < 256; ++k)
    EXPECT_NEAR(tts_kx_mrcc_Deemphasis[k],
                32767 * 0.03 * 0.03 / (1 - 1.94 * std::cos(kPi * k / 256) + 0.9409), 1);
  EXPECT_EQ(tts_kx_mrcc_Deemphasis[0], 32767);
}

TEST(MrccSynthesisTables, WindowAndTransformSelection) {
  const TAMR_S16 *w = nullptr, *w44 = nullptr;
  ASSERT_EQ(tts_kx_Window_Create_Base(44, &w44), 0);
  ASSERT_EQ(tts_kx_Window_Create_Base(40, &w), 0);  // 8000 Hz frame: frame 44's 89 samples
  EXPECT_EQ(w, w44);
  // w still holds a valid pointer from the call before, so the null check shows that a refusal
  // clears the output.
  EXPECT_EQ(tts_kx_Window_Create_Base(30, &w), 7);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(tts_kx_Window_Create_Base(221, &w), 7);
  const struct {
    // A kernel depends only on the ratio of frame to FFT size, so tables are shared: tableFrame =
    // span / 2 * tableFft / fft. For the first row that is 55 * 256 / 128 = 110. The taps are 2 *
    // cls + 1.
    TAMR_S32 cls, fft, span, taps, tableFft, tableFrame, shift;
  } rows[] = {{2, 128, 110, 5, 256, 110, 9}, {2, 256, 242, 5, 256, 121, 8}, {2, 512, 440, 5, 256, 110, 7},
              {3, 128, 80, 7, 512, 160, 9},  {3, 256, 160, 7, 512, 160, 8}, {3, 512, 352, 7, 512, 176, 7},
              {4, 256, 110, 9, 512, 110, 9}, {4, 512, 220, 9, 512, 110, 8}, {6, 256, 80, 13, 512, 80, 9},
              {8, 512, 110, 17, 512, 55, 9}, {11, 512, 80, 23, 512, 40, 9}, {7, 256, 62, 15, 256, 31, 8}};
  for (const auto &r : rows) {
    WindowTrans t{};
    ASSERT_EQ(tts_kx_WindowTrans_Create_Base(r.cls, r.fft, r.span, &t), 0)
        << r.cls << " " << r.fft << " " << r.span;
    EXPECT_EQ(t.s32Taps, r.taps);
    EXPECT_EQ(t.s32Shift, r.shift);
    // Row 8 of the named table: the kernel of a line on a bin.
    const int c = (r.taps - 1) / 2, s = r.shift - (int)std::lround(std::log2((double)r.tableFft / r.fft));
    // The shift returned belongs to the FFT in use, so the table's own scaling differs by the log2
    // of the size ratio. First row: 9 - log2(256 / 128) = 8, and the centre tap is 110 * 2^8 =
    // 28160.
    EXPECT_NEAR(t.ps16Rows[8 * r.taps + c], std::ldexp(Transform(r.tableFrame, r.tableFft, 0), s), 1);
  }
  // Combinations not listed.
  WindowTrans t{};
  // Class, FFT size and span must match together: span 160 is accepted above for class 3 at FFT
  // 256, but not at 512.
  for (const auto &bad : {std::vector<TAMR_S32>{2, 256, 100}, {3, 512, 160}, {5, 512, 88}, {9, 256, 54}})
    EXPECT_EQ(tts_kx_WindowTrans_Create_Base(bad[0], bad[1], bad[2], &t), 7);
  EXPECT_EQ(t.ps16Rows, nullptr);
}

class Pcm : public mrcctest::Stages {
 protected:
  PcmOutput out{};
  void SetUp() override {
    Stages::SetUp();
    tts_kx_PcmOutput_Init(env.Record(), &out);
  }
  // The output was initialised with the fixture's record, so it is released before the fixture is
  // taken down.
  void TearDown() override {
    tts_kx_PcmOutput_DeallocateData(&out);
    Stages::TearDown();
  }
  // A list with a single voiced line of zero phase and no scaling exponents. The rest comes from
  // the stage's current list, so BuildOk must have run first.
  HarmList One(TAMR_S32 bin, TAMR_S32 row, TAMR_S32 re) {
    HarmList l = pcm->cur;
    l.s32Count = l.s32Harmonics = 1;
    l.s32Down = l.s32Up = 0;
    l.pRec[0] = HarmRecord{};
    l.pRec[0].s32Voiced = 1;
    l.pRec[0].s32Bin = bin;
    l.pRec[0].s32Row = row;
    l.pRec[0].s32Amp = l.pRec[0].s32Re = re;
    return l;
  }
  // Frames through the stage; the blocks one after another.
  std::vector<TAMR_S16> samples;
  std::vector<TAMR_S32> lengths;
  // A failed ASSERT leaves only this helper, and the calling test goes on. Samples pile up over
  // calls, so a test that rebuilds the stage clears them first.
  void Run(TAMR_S32 f0, double log2, TAMR_S32 rateFactor = 1024) {
    Input(f0, f0 ? 60 : 257, {log2});
    rr.s32Evaluated = 1;
    rr.s32RateFactor_Q10 = rateFactor;
    ASSERT_EQ(tts_kx_Rr2Pcm_ProcessFrame(pcm, &rr, &out), 0);
    lengths.push_back(out.s32Length);
    samples.insert(samples.end(), out.ps16Samples, out.ps16Samples + out.s32Length);
  }
};

TEST_F(Pcm, TapsOutsideTheHalfSpectrumAreDropped) {
  // 16000 Hz with the 40/80/160 frames: frame 80 sits on FFT 256, class 3.
  block[MRCC_MIN_FRAME_SIZE] = 40;
  block[MRCC_MAX_FRAME_SIZE] = 160;
  block[MRCC_FRAME_SIZE_INC_NUM] = block[MRCC_FRAME_SIZE_DEC_NUM] = 1;
  BuildOk();
  const Rr2PcmConfig &g = pcm->pConfigs[1];
  ASSERT_EQ(g.s32Fft, 256);
  ASSERT_EQ(g.s32KernelClass, 3);
  const TAMR_S32 h = g.s32HalfFft;
  const TAMR_S16 *row = &g.ps16Trans[5 * 7];
  // Complex pairs for bins 0 to 128: 258 values for FFT 256.
  std::vector<TAMR_S32> pairs(g.s32Fft + 2);
  HarmList l = One(1, 5, 32767);
  ReconstructDftFromHarmonies(pcm->pSettings, &g, &l, pairs.data());
  ASSERT_EQ(l.s32Down + l.s32Up, 0);  // the centre tap is already in 16 bits
  // Seven taps around bin 1 cover bins -2 to 4. The first two are dropped, not folded back, so bin
  // b takes tap b + 2, rounded from Q15.
  for (int bin = 0; bin <= 4; ++bin) EXPECT_EQ(pairs[2 * bin], (32767 * row[bin + 2] + 16384) >> 15) << bin;
  for (int bin = 5; bin <= h; ++bin) EXPECT_EQ(pairs[2 * bin], 0);
  l = One(h - 1, 5, 32767);
  ReconstructDftFromHarmonies(pcm->pSettings, &g, &l, pairs.data());
  // Around bin 127 the taps cover bins 124 to 130. Only the first four are written: the tap for
  // bin 128, the Nyquist bin, is dropped too.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(pairs[2 * (h - 4 + t)], (32767 * row[t] + 16384) >> 15) << t;
  EXPECT_EQ(pairs[2 * h], 0);
  for (int bin = 0; bin < h - 4; ++bin) EXPECT_EQ(pairs[2 * bin], 0);
}

TEST_F(Pcm, WeakComponentsAreSkippedByRatio) {
  // The ratio is in Q15. At 0 all three lines stay; at 16384, one half, 20000 stays beside 30000
  // and 1000 goes; at 32768 only the strongest is left.
  for (TAMR_S32 ratio : {0, 16384, 32768}) {
    block[MRCC_SYN_SKIP_WEAK_HARM_RATIO] = ratio;
    BuildOk();
    HarmList l = One(20, 8, 30000);
    const TAMR_S32 amps[] = {30000, 20000, 1000};
    for (int i = 0; i < 3; ++i) {
      l.pRec[i] = l.pRec[0];
      // The lines lie 40 bins apart, so that no kernel reaches the bin where another line is
      // probed.
      l.pRec[i].s32Bin = 20 + 40 * i;
      l.pRec[i].s32Amp = l.pRec[i].s32Re = amps[i];
    }
    l.s32Count = 3;
    std::vector<TAMR_S32> pairs(514);
    ReconstructDftFromHarmonies(pcm->pSettings, &pcm->sBase, &l, pairs.data());
    EXPECT_NE(pairs[2 * 20], 0);
    EXPECT_EQ(pairs[2 * 60] != 0, ratio < 32768) << ratio;
    EXPECT_EQ(pairs[2 * 100] != 0, ratio == 0) << ratio;
  }
}

TEST_F(Pcm, EndPointCorrection) {
  // The segment is stored circularly with its centre at index 0: the left half runs from f - m =
  // 24 to 31, the right half up to m = 8.
  const TAMR_S32 m = 8, f = 32;
  const struct {
    TAMR_S32 left, right;
    bool corrected;
  } rows[] = {{3, -4, false}, {5, -5, false}, {-5, 5, false}, {6, 0, true}, {0, -6, true}, {300, 200, true}};
  // Ends of magnitude 5 or less leave the segment as it was; a 6 at either end starts the
  // correction.
  for (const auto &r : rows) {
    std::vector<TAMR_S32> seg(f, 100);
    seg[f - m] = r.left;
    seg[m] = r.right;
    const std::vector<TAMR_S32> before = seg;
    tts_kx_Rr2Pcm_CorrectSegmentEnds(seg.data(), f, m, seg.data(), m);
    if (!r.corrected) {
      EXPECT_EQ(seg, before) << r.left << " " << r.right;
      continue;
    }
    EXPECT_EQ(seg[f - m], 0) << r.left << " " << r.right;
    // The right end may keep a remainder of about one ramp step: for ends 300 and 200 the limit is
    // 1 + 100 / 15 = 7.
    EXPECT_LE(std::abs(seg[m]), 1 + std::abs(r.right - r.left) / (2 * m - 1));
    // A ramp: the centre loses about the mean of the ends.
    EXPECT_NEAR(seg[0], 100 - (r.left + r.right) / 2.0, 1 + std::abs(r.right - r.left) / 15.0);
    // Samples outside the segment are untouched.
    EXPECT_EQ(seg[m + 1], 100);
  }
}

// Every block is the previous segment's centre and right half plus this
// segment's left half (of the previous size after a change of FFT size),
// through growth, shrinking and changes of FFT size at 22,050 Hz, with and
// without the end-point correction.
TEST_F(Pcm, OverlapAddAcrossFrameSizes) {
  block[MRCC_SAMPLE_RATE] = 22050;
  block[MRCC_FRAME_SIZE_INC_NUM] = block[MRCC_FRAME_SIZE_DEC_NUM] = -1;
  for (TAMR_S32 fix : {0, 1}) {
    block[MRCC_SYN_FIX_OLA] = fix;
    BuildOk();
    samples.clear();
    ASSERT_EQ(tts_kx_PcmOutput_AllocateData(&out, 220), 0);
    // Rate factors: normal 110, up to 121 (same FFT), down to 89, to 165 on
    // FFT 512, to 220, back to 110 on FFT 256.
    const struct {
      TAMR_S32 h, frame, block;
    } rows[] = {{1024, 110, 110}, {1134, 121, 121}, {1024, 110, 110}, {840, 89, 89},
                {1536, 165, 89},  {2048, 220, 220}, {1024, 110, 220}, {1024, 110, 110}};
    int i = 0;
    for (const auto &r : rows) {
      // Copied before the call, because the frame replaces the overlap with its own.
      const std::vector<TAMR_S32> old(pcm->ps32Overlap, pcm->ps32Overlap + pcm->s32OverlapLength);
      Run(i % 2 ? 0 : 19200, 6, r.h);
      const Rr2PcmConfig &g = pcm->pConfigs[pcm->s32Config];
      EXPECT_EQ(g.s32Frame, r.frame) << i;
      ASSERT_EQ(out.s32Length, r.block) << i;
      // In these rows the block differs from the frame exactly when the FFT size changes. The left
      // half then comes from the second spectrum, made at the previous size.
      const bool changed = r.block != r.frame;
      const TAMR_S32 *left = changed ? pcm->ps32Spec2 : pcm->ps32Spec;
      const TAMR_S32 lf = changed ? pcm->pConfigs[pcm->s32PrevConfig].s32Fft : g.s32Fft;
      for (TAMR_S32 n = 0; n < r.block; ++n) {
        // A block longer than the stored overlap takes zeros past its end, as when 110 grows to
        // 121.
        int64_t want = n < (TAMR_S32)old.size() ? old[n] : 0;
        // The left half lies at the end of the circular buffer: with FFT 256 and a block of 110,
        // samples 1 to 109 read indices 147 to 255. Sample 0 is skipped because it falls on the
        // window's zero end point.
        if (n > 0) want += left[lf - r.block + n];
        want = want > 32767 ? 32767 : want < -32768 ? -32768 : want;
        ASSERT_EQ(out.ps16Samples[n], want) << "frame " << i << " sample " << n;
      }
      EXPECT_EQ(pcm->s32OverlapLength, r.frame);
      if (fix) {
        EXPECT_LE(std::abs(left[lf - r.block]), 5) << i;
      }
      ++i;
    }
  }
}

TEST_F(Pcm, DeemphasisIsCarriedBetweenFrames) {
  // Unvoiced frames: no alignment, the same random phases in both runs.
  std::vector<TAMR_S16> plain, deemph;
  for (TAMR_S32 on : {0, 1}) {
    block[MRCC_SYN_APPLY_DEEMP] = on;
    BuildOk();
    EXPECT_EQ(pcm->ps32Deemp != nullptr, on == 1);
    samples.clear();
    for (int k = 0; k < 4; ++k) Run(0, 5);
    (on ? deemph : plain) = samples;
  }
  ASSERT_EQ(plain.size(), deemph.size());
  int64_t y = 0;
  for (size_t n = 0; n < plain.size(); ++n) {
    // Reference filter y = x + 0.97 y, with 31785 / 32768 for 0.97 and the product rounded down. y
    // runs on across the four blocks and is never clamped itself; only the compared value is. A
    // filter state lost at a block boundary would therefore show.
    y = plain[n] + ((31785 * y) >> 15);
    ASSERT_NEAR(deemph[n], std::max<int64_t>(-32768, std::min<int64_t>(32767, y)), 0) << n;
  }
}

// Amplitude of frequency `hz` in x, by a Hann-weighted projection.
double Level(const std::vector<TAMR_S16> &x, size_t from, size_t n, double hz, double fs) {
  std::complex<double> sum = 0;
  double weight = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = Hann((int)i, (int)n);
    sum += w * (double)x[from + i] * std::exp(std::complex<double>(0, -2 * kPi * hz * (double)i / fs));
    weight += w;
  }
  // A real cosine puts half its amplitude at the positive frequency, hence the 2. Dividing by the
  // summed window makes the result independent of n.
  return 2 * std::abs(sum) / weight;
}

TEST_F(Pcm, VoicedLevelAndPeriodFollowAmplitudesAndF0) {
  block[MRCC_SYN_AUXNOISE_USE] = 0;
  block[MRCC_SYN_FREQNOISE_USE] = 0;
  for (TAMR_S32 f0 : {25600, 27900}) {  // 200 Hz, 218 Hz
    BuildOk();
    samples.clear();
    std::vector<double> amps;
    std::vector<double> freqs;
    for (int k = 0; k < 30; ++k) {
      Input(f0, 60, {9});
      // The steps of a frame are called one by one so that the list can be read after the phases
      // are set and before synthesis. UpdateState comes last, as it hands this frame on to the
      // next.
      ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
      tts_kx_Rr2Pcm_ProcessPhases(pcm);
      if (k == 0)
        for (TAMR_S32 i = 0; i < pcm->cur.s32Count; ++i) {
          amps.push_back(mrcctest::RealAmp(pcm->cur, pcm->cur.pRec[i]));
          // Positions count sixteenths of a bin at FFT 512, about 1.95 Hz each. The level is
          // measured at this rounded frequency: 200 Hz gives position 102, or 199.2 Hz.
          freqs.push_back(pcm->cur.pRec[i].s32Pos * 16000.0 / (16 * 512));
        }
      tts_kx_Rr2Pcm_PrepareSecondList(pcm);
      tts_kx_Rr2Pcm_EnvLineSpectrumToPcm(pcm, &out);
      tts_kx_Rr2Pcm_UpdateState(pcm);
      samples.insert(samples.end(), out.ps16Samples, out.ps16Samples + out.s32Length);
    }
    // Component peaks against the final amplitudes (after the first frames).
    int checked = 0;
    for (size_t i = 0; i < amps.size(); ++i) {
      if (amps[i] < 1) continue;  // cleared by the guards
      const double got = Level(samples, 400, 1600, freqs[i], 16000);
      EXPECT_NEAR(20 * std::log10(got / amps[i]), 0, 1)
          << "harmonic " << i + 1 << " at " << freqs[i] << " Hz";
      ++checked;
    }
    EXPECT_GT(checked, 15);
    // Autocorrelation peaks at the period.
    const double period = 16000 / (f0 / 128.0);
    size_t best = 0;
    double bestR = -1e300;
    // Lags 40 to 120 hold one period of either pitch, 80 or about 73.4 samples, and leave out lag
    // 0 and the double period, which would also peak.
    for (size_t lag = 40; lag <= 120; ++lag) {
      double r = 0;
      for (size_t n = 400; n < 2000; ++n) r += (double)samples[n] * samples[n + lag];
      if (r > bestR) {
        bestR = r;
        best = lag;
      }
    }
    EXPECT_NEAR((double)best, period, 1.0) << f0;
  }
}

TEST_F(Pcm, UnvoicedFramesGiveNoiseAtTheStatedLevel) {
  BuildOk();
  double expected = 0;
  int frames = 0;
  for (int k = 0; k < 60; ++k) {
    Input(0, 257, {7, 7.5, 6.5});
    ASSERT_EQ(tts_kx_Rr2Pcm_PrepareFrame(pcm, &rr), 0);
    tts_kx_Rr2Pcm_ProcessPhases(pcm);
    // w(n) (2/F) sum A_b cos(...): with a hop of half the window the
    // overlapped squares of the Hann window average 3/4.
    double sum = 0;
    for (TAMR_S32 i = 0; i < pcm->cur.s32Count; ++i)
      sum += std::pow(mrcctest::RealAmp(pcm->cur, pcm->cur.pRec[i]), 2);
    // The first two frames are left out of both the expected and the measured power, since the
    // first block has no earlier segment to overlap with.
    if (k >= 2) {
      // Mean power of one frame: 3/4 from the overlapped windows, (2 / 512) squared from the
      // synthesis scaling, and 1/2 as the mean square of a cosine.
      expected += 0.75 * 4.0 / (512.0 * 512.0) * sum / 2;
      ++frames;
    }
    tts_kx_Rr2Pcm_PrepareSecondList(pcm);
    tts_kx_Rr2Pcm_EnvLineSpectrumToPcm(pcm, &out);
    tts_kx_Rr2Pcm_UpdateState(pcm);
    if (k >= 2) samples.insert(samples.end(), out.ps16Samples, out.ps16Samples + out.s32Length);
  }
  double power = 0;
  for (TAMR_S16 v : samples) power += (double)v * v;
  power /= (double)samples.size();
  EXPECT_NEAR(10 * std::log10(power / (expected / frames)), 0, 1);
  // An absolute floor, so that near silence cannot pass on the ratio alone.
  EXPECT_GT(power, 100);
}

}  // namespace
