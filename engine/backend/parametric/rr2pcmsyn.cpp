// PCM synthesis of the harmonic vocoder: each component line is spread onto
// the FFT grid with the transform of the synthesis window, one inverse FFT
// gives the frame's windowed segment, and segments are overlap-added with a
// hop of one frame, corrected at their ends, de-emphasised and saturated.
// Also the window, window-transform and de-emphasis tables, the frame loop
// and the state kept from one frame to the next.
#include "backend/parametric/mrcctables.h"
#include "backend/parametric/rr2pcm.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"

namespace {

// (class, FFT, span) -> table (taps, FFT, frame) and shift.
struct TransRow {
  // The first three fields are the key of a request; the last four tell which stored table answers
  // it and which shift goes with it. In each row taps is 2 * cls + 1, and the spreading loop steps
  // through the table by that same amount. Keys can share a table: (4, 256, 110) and (4, 512, 220)
  // both use the 9-tap table for FFT 512 and frame 110, with shifts 9 and 8.
  TAMR_S16 cls, fft, span, taps, tableFft, tableFrame, shift;
};
constexpr TransRow kTransRows[] = {
    {2, 128, 110, 5, 256, 110, 9}, {2, 256, 178, 5, 256, 89, 8},  {2, 256, 186, 5, 256, 93, 8},
    {2, 256, 196, 5, 256, 98, 8},  {2, 256, 204, 5, 256, 102, 8}, {2, 256, 212, 5, 256, 106, 8},
    {2, 256, 220, 5, 256, 110, 8}, {2, 256, 242, 5, 256, 121, 8}, {2, 512, 374, 5, 512, 187, 7},
    {2, 512, 396, 5, 512, 198, 7}, {2, 512, 418, 5, 512, 209, 7}, {2, 512, 440, 5, 256, 110, 7},
    {3, 128, 80, 7, 512, 160, 9},  {3, 256, 128, 7, 256, 64, 8},  {3, 256, 138, 7, 256, 69, 8},
    {3, 256, 146, 7, 256, 73, 8},  {3, 256, 154, 7, 256, 77, 8},  {3, 256, 162, 7, 256, 81, 8},
    {3, 256, 170, 7, 256, 85, 8},  {3, 256, 160, 7, 512, 160, 8}, {3, 512, 264, 7, 512, 132, 7},
    {3, 512, 286, 7, 512, 143, 7}, {3, 512, 308, 7, 512, 154, 7}, {3, 512, 320, 7, 512, 160, 7},
    {3, 512, 330, 7, 512, 165, 7}, {3, 512, 352, 7, 512, 176, 7}, {4, 256, 104, 9, 256, 52, 8},
    {4, 256, 112, 9, 256, 56, 8},  {4, 256, 120, 9, 256, 60, 8},  {4, 256, 110, 9, 512, 110, 9},
    {4, 512, 220, 9, 512, 110, 8}, {5, 256, 88, 11, 256, 44, 8},  {5, 256, 96, 11, 256, 48, 8},
    {6, 256, 70, 13, 256, 35, 8},  {6, 256, 78, 13, 256, 39, 8},  {6, 256, 80, 13, 512, 80, 9},
    {6, 512, 160, 13, 512, 80, 8}, {7, 256, 62, 15, 256, 31, 8},  {8, 256, 54, 17, 256, 27, 8},
    {8, 512, 110, 17, 512, 55, 9}, {11, 512, 80, 23, 512, 40, 9}};

// Multiplies v by 2 to the power of left and clips the result. Right shifts add half a unit first,
// so halves go upwards: 5 shifted by -1 gives 3, and -5 gives -2. Beyond 32 places to the left the
// product could overflow 64 bits, so only the sign of v decides there; beyond 62 to the right the
// result is 0.
TAMR_S32 syn_loc_Shift(int64_t v, TAMR_S32 left) {
  int64_t r;
  if (left >= 0)
    r = left > 32 ? (v > 0 ? INT64_MAX : v < 0 ? INT64_MIN : 0) : v * ((int64_t)1 << left);
  else
    r = -left > 62 ? 0 : (v + ((int64_t)1 << (-left - 1))) >> -left;
  return r > 0x7FFFFFFF ? 0x7FFFFFFF : r < -0x7FFFFFFF ? -0x7FFFFFFF : (TAMR_S32)r;
}

// Segment of a grid: the spectrum in `pairs` (FFT + 2 values) becomes the
// frame's windowed waveform at PCM scale, sample 0 its centre.
void syn_loc_Segment(Rr2Pcm *stage, const Rr2PcmConfig &g, HarmList &list, int voiced, TAMR_S32 *data) {
  // The buffer needs f + 2 values, as the spectrum includes the Nyquist pair. After the inverse
  // FFT the right half lies at 0 .. m and the left half wraps round to f - m .. f - 1.
  const TAMR_S32 f = g.s32Fft, h = g.s32HalfFft, m = g.s32Frame;
  if (voiced) {
    // The window is already in the voiced spectrum through its transform, so no weighting in time
    // follows. This step adds to the list's exponents, so a list may pass through here only once
    // per frame.
    ReconstructDftFromHarmonies(stage->pSettings, &g, &list, data);
    list.s32Up += g.s32TransShift - 14;
  } else {
    for (TAMR_S32 i = 0; i < 2 * h + 2; ++i) data[i] = 0;
    // Unvoiced line i goes straight to bin i + 1. Bin 0 stays empty, and lines that would reach
    // the Nyquist bin are dropped.
    for (TAMR_S32 i = 0; i < list.s32Count && i + 1 < h; ++i) {
      data[2 * (i + 1)] = list.pRec[i].s32Re;
      data[2 * (i + 1) + 1] = list.pRec[i].s32Im;
    }
    TAMR_S32 down = 0, up = 0;
    tts_kx_ScaleTo16BitSignedRange(data, 2 * h + 2, &down, &up, 0, 0);
    list.s32Down += down;
    list.s32Up += up;
  }
  // The Nyquist real part travels in bin 0's imaginary slot.
  data[1] = data[2 * h];
  cfsv v{f, data, 0};
  // The transform works in place on data, and v.scale has its final value only after the inverse
  // FFT, which is why the common exponent is worked out further down.
  tts_kx_call_cfsv_changeInputSampleOrder(&v, stage->ps32Scratch);
  tts_kx_call_cfsv_setScale(&v, 15);
  tts_kx_call_cfsv_rifft(&v, f);
  if (!voiced) {
    const TAMR_S16 *w = g.ps16Window;
    // The window table rises from the outer end towards the centre, so it is read backwards for
    // the right half and forwards for the left. With f = 256 and m = 110, samples 1 .. 109 and 147
    // .. 255 are weighted, 110 .. 146 are cleared, and the centre keeps its full value.
    for (TAMR_S32 j = 1; j < m; ++j) {
      data[j] = (TAMR_S32)(((int64_t)data[j] * w[m - j] + 16384) >> 15);
      data[f - m + j] = (TAMR_S32)(((int64_t)data[f - m + j] * w[j] + 16384) >> 15);
    }
    for (TAMR_S32 j = m; j <= f - m; ++j) data[j] = 0;
  }
  // One scale for every frame: the list's exponents and the FFT's bits.
  const TAMR_S32 e = list.s32Down - list.s32Up - v.scale;
  // Only the two halves are brought to PCM scale, as nothing later reads the samples between them.
  // With s32Down 2, s32Up 6 and an FFT scale of 3, the exponent is -7 and each sample is divided
  // by 128 with rounding.
  for (TAMR_S32 j = 0; j <= m; ++j) data[j] = syn_loc_Shift(data[j], e);
  for (TAMR_S32 j = f - m; j < f; ++j) data[j] = syn_loc_Shift(data[j], e);
}

// Sample k (0 .. left + right) of a segment whose left half is `left`
// samples of `l` (FFT lf) and whose centre and right half are `r`.
struct Joined {
  TAMR_S32 *l, *r;
  TAMR_S32 lf, left, right;
  // With lf = 256 and left = 110, k = 0 reads l[146], k = 109 reads l[255] and k = 110 reads r[0],
  // the centre. l and r may be the same buffer.
  TAMR_S32 &At(TAMR_S32 k) const { return k < left ? l[lf - left + k] : r[k - left]; }
};

// A ramp from the left end to the right end is taken off the segment when
// either end lies outside -5 .. 5.
void syn_loc_FixEnds(const Joined &s) {
  // Both ends are copied first because the loop below overwrites them. left + right must be
  // greater than 1, as the slope is divided by that sum less one.
  const int64_t left = s.At(0), right = s.At(s.left + s.right);
  if (left >= -5 && left <= 5 && right >= -5 && right <= 5) return;
  // The slope is held in 1/1024 of a unit per sample, and adding 512 before the shift rounds the
  // ramp. With both ends at 100 the slope is 0 and 100 comes off every sample.
  const int64_t slope = (right - left) * 1024 / (s.left + s.right - 1);
  for (TAMR_S32 k = 0; k <= s.left + s.right; ++k) {
    const int64_t v = (int64_t)s.At(k) - ((left * 1024 + k * slope + 512) >> 10);
    s.At(k) = v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : (TAMR_S32)v;
  }
}

}  // namespace

void tts_kx_Rr2Pcm_CorrectSegmentEnds(TAMR_S32 *left, TAMR_S32 leftFft, TAMR_S32 leftHalf, TAMR_S32 *centre,
                                      TAMR_S32 rightHalf) {
  syn_loc_FixEnds(Joined{left, centre, leftFft, leftHalf, rightHalf});
}

// ------------------------------------------------------------------ tables

TAMR_S32 tts_kx_Window_Create_Base(TAMR_S32 m, const TAMR_S16 **window) {
  *window = nullptr;
  // Frame size 40 is answered with the window stored for 44.
  if (m == 40) m = 44;
  for (int i = 0; i < kMrccWindowCount; ++i)
    if (tts_kx_mrcc_WindowFrames[i] == m) {
      *window = &tts_kx_mrcc_Windows[tts_kx_mrcc_WindowOffsets[i]];
      return 0;
    }
  // Code 7 means that no table has this size; the caller's pointer is then null.
  return 7;
}

// Windows point into the constant tables, so there is nothing to give back.
void tts_kx_Window_Destroy(const TAMR_S16 *window) { (void)window; }

// Looks up twice: the key gives a row of kTransRows, and that row's taps, FFT and frame give the
// stored table. If either lookup fails the result is 7 and out stays cleared.
TAMR_S32 tts_kx_WindowTrans_Create_Base(TAMR_S32 kernelClass, TAMR_S32 fft, TAMR_S32 span, WindowTrans *out) {
  *out = WindowTrans{};
  for (const TransRow &r : kTransRows) {
    if (r.cls != kernelClass || r.fft != fft || r.span != span) continue;
    for (int i = 0; i < kMrccTransCount; ++i) {
      // Each info record has five values: three to match, one not used here, and the table's
      // offset in the common array.
      const TAMR_S32 *info = &tts_kx_mrcc_WindowTransInfo[5 * i];
      if (info[0] != r.taps || info[1] != r.tableFft || info[2] != r.tableFrame) continue;
      out->ps16Rows = &tts_kx_mrcc_WindowTrans[info[4]];
      out->s32Taps = r.taps;
      out->s32Shift = r.shift;
      return 0;
    }
  }
  return 7;
}

void tts_kx_WindowTrans_Destroy(WindowTrans *t) { (void)t; }

void tts_kx_DeempFreqResponse_Create(const Rr2PcmSettings *s, const TAMR_S32 **response, TAMR_S32 *length) {
  const bool on = s->s32Deemphasis != 0;
  *response = on ? tts_kx_mrcc_Deemphasis : nullptr;
  *length = on ? 256 : 0;
}

void tts_kx_DeempFreqResponse_Destroy(const TAMR_S32 *response) { (void)response; }

void tts_kx_NormRand_create(Rr2Pcm *stage) { stage->ps32NormNoise = tts_kx_RandNormTable(); }

void tts_kx_NormRand_destroy(Rr2Pcm *stage) { (void)stage; }

// ------------------------------------------------------------------ spectrum

void ReconstructDftFromHarmonies(const Rr2PcmSettings *s, const Rr2PcmConfig *grid, HarmList *list,
                                 TAMR_S32 *pairs) {
  const Rr2PcmConfig &g = *grid;
  const TAMR_S32 h = g.s32HalfFft, c = g.s32KernelClass, taps = 2 * c + 1;
  for (TAMR_S32 i = 0; i < 2 * h + 2; ++i) pairs[i] = 0;
  int64_t threshold = 0;
  // Lines weaker than a share of the strongest one are left out. With a top amplitude of 20000 and
  // a ratio of 3277, lines below 2000 are skipped; a ratio of 0 leaves the threshold at 0.
  if (s->s32SkipWeakRatio_Q15 > 0) {
    int64_t top = 0;
    for (TAMR_S32 i = 0; i < list->s32Count; ++i)
      if (list->pRec[i].s32Amp > top) top = list->pRec[i].s32Amp;
    threshold = top * s->s32SkipWeakRatio_Q15 / 32768;
  }
  for (TAMR_S32 i = 0; i < list->s32Count; ++i) {
    const HarmRecord &r = list->pRec[i];
    if (r.s32Amp < threshold || (r.s32Re == 0 && r.s32Im == 0)) continue;
    // The mask keeps the choice within sixteen rows of taps values each.
    const TAMR_S16 *row = &g.ps16Trans[(r.s32Row & 15) * taps];
    for (TAMR_S32 t = 0; t < taps; ++t) {
      // The line's own bin gets the middle tap: class 2 at bin 10 touches bins 8 .. 12. Taps that
      // fall outside 0 .. h - 1 are dropped, so the Nyquist pair stays zero.
      const TAMR_S32 bin = r.s32Bin - c + t;
      if (bin < 0 || bin > h - 1) continue;
      pairs[2 * bin] += (TAMR_S32)(((int64_t)r.s32Re * row[t] + 16384) >> 15);
      pairs[2 * bin + 1] += (TAMR_S32)(((int64_t)r.s32Im * row[t] + 16384) >> 15);
    }
  }
  // The scaling done here is added to the list's exponents, from which the caller later restores
  // the level.
  TAMR_S32 down = 0, up = 0;
  tts_kx_ScaleTo16BitSignedRange(pairs, 2 * h + 2, &down, &up, 0, 0);
  list->s32Down += down;
  list->s32Up += up;
}

// ------------------------------------------------------------------ waveform

void tts_kx_Rr2Pcm_EnvLineSpectrumToPcm(Rr2Pcm *stage, PcmOutput *out) {
  const Rr2PcmSettings &s = *stage->pSettings;
  const Rr2PcmConfig &g = *tts_kx_Rr2Pcm_Geometry(stage, stage->s32Config);
  const Rr2PcmConfig &pg = *tts_kx_Rr2Pcm_Geometry(stage, stage->s32PrevConfig);
  const int voiced = stage->s32Voiced;
  const bool changed = stage->s32Config >= 0 && stage->s32PrevConfig >= 0 && g.s32Fft != pg.s32Fft;
  TAMR_S32 *seg = stage->ps32Spec;
  syn_loc_Segment(stage, g, stage->cur, voiced, seg);
  // The left half: of this segment, or after a change of FFT size of the
  // second list's segment at the previous size.
  Joined j{seg, seg, g.s32Fft, g.s32Frame, g.s32Frame};
  // The stored overlap has the previous frame's length, so the left half added to it must be built
  // at that size too. Going from frame 110 to 220, this call puts out 110 samples and stores 220
  // for the next.
  if (changed) {
    syn_loc_Segment(stage, pg, stage->second, voiced, stage->ps32Spec2);
    j.l = stage->ps32Spec2;
    j.lf = pg.s32Fft;
    j.left = pg.s32Frame;
  }
  // The correction must come before both the sum and the saving of the overlap, as it changes the
  // segment in place.
  if (s.s32FixOla) tts_kx_Rr2Pcm_CorrectSegmentEnds(j.l, j.lf, j.left, j.r, j.right);
  // Overlap-add: the previous centre and right half with this left half.
  const TAMR_S32 block = j.left;
  const TAMR_S32 *old = stage->ps32Overlap;
  const TAMR_S32 oldLength = stage->s32OverlapLength;
  tts_kx_PcmOutput_SetLength(out, block);
  const int64_t coef = s.s32DeemphasisCoef_Q15;
  int64_t y = stage->prev.s32Deemp;
  for (TAMR_S32 n = 0; n < block && n < out->s32Capacity; ++n) {
    // Sample 0 is the previous centre alone; the new left half joins from sample 1.
    int64_t x = n < oldLength ? old[n] : 0;
    if (n > 0) x += j.At(n);
    if (coef != 0) {
      // Each output adds a share of the one before: with a coefficient of 16384, a previous value
      // of 1000 and an input of 100, y is 600. The memory is clipped to 32 bits only, so 16-bit
      // clipping of the output does not feed back into the filter.
      y = x + ((coef * y) >> 15);
      y = y > 0x7FFFFFFF ? 0x7FFFFFFF : y < -0x7FFFFFFF ? -0x7FFFFFFF : y;
      x = y;
    }
    out->ps16Samples[n] = (TAMR_S16)(x > 32767 ? 32767 : x < -32768 ? -32768 : x);
  }
  stage->prev.s32Deemp = coef != 0 ? (TAMR_S32)y : 0;
  // Saved only after the output loop, because old points to this same buffer.
  for (TAMR_S32 n = 0; n < g.s32Frame; ++n) stage->ps32Overlap[n] = seg[n];
  stage->s32OverlapLength = g.s32Frame;
}

// ------------------------------------------------------------------ frames

void tts_kx_Rr2Pcm_UpdateState(Rr2Pcm *stage) {
  Rr2PcmPrev &prev = stage->prev;
  // The records are copied into the previous list's own array, which must have room for the
  // current count. The exponents copied below already include what synthesis added.
  for (TAMR_S32 i = 0; i < stage->cur.s32Count; ++i) prev.list.pRec[i] = stage->cur.pRec[i];
  prev.list.s32Count = stage->cur.s32Count;
  prev.list.s32Harmonics = stage->cur.s32Harmonics;
  prev.list.s32Down = stage->cur.s32Down;
  prev.list.s32Up = stage->cur.s32Up;
  prev.s32Voiced = stage->s32Voiced;
  prev.s32NormF0 = stage->s32NormF0;
  prev.s32AlignCutoff = stage->sBase.s32AlignCutoff;
  prev.s32LinPhase = stage->s32LinPhase;
  prev.bInverted = stage->bInverted;
  prev.s32Config = stage->s32Config;
}

TAMR_S32 tts_kx_Rr2Pcm_ProcessFrame(Rr2Pcm *stage, const RrInput *rr, PcmOutput *out) {
  if (stage == nullptr || rr == nullptr || out == nullptr || stage->ps32Spec == nullptr) return 1;
  const TAMR_S32 e = tts_kx_Rr2Pcm_PrepareFrame(stage, rr);
  if (e != 0) {
    // The failed frame leaves the previous frame's size in force.
    stage->s32Config = stage->s32PrevConfig;
    return e;
  }
  // The second list has to be ready before synthesis, which reads it when the FFT size changes.
  // The state is saved last, so that the earlier steps still see the previous frame.
  tts_kx_Rr2Pcm_ProcessPhases(stage);
  tts_kx_Rr2Pcm_PrepareSecondList(stage);
  tts_kx_Rr2Pcm_EnvLineSpectrumToPcm(stage, out);
  tts_kx_Rr2Pcm_UpdateState(stage);
  return 0;
}

void tts_kx_Rr2Pcm_Reset(Rr2Pcm *stage) {
  if (stage == nullptr) return;
  stage->s32AlignShift = stage->s32SavedShift = 0;
  stage->s32LinPhase = stage->prev.s32LinPhase = 0;
  stage->prev.s32CollCount = stage->s32CollCount = 0;
  // Zero counts make the previous list empty; its old records stay in memory unread.
  stage->prev.list.s32Count = stage->prev.list.s32Harmonics = 0;
  stage->prev.s32Deemp = 0;
  stage->s32RatSecond = stage->prev.s32RatFirst = 1;
}

TAMR_S32 tts_kx_Rr2Pcm_GetMvf(const Rr2Pcm *stage) { return stage != nullptr ? stage->s32Mvf : 0; }

TAMR_S32 tts_kx_Rr2Pcm_SetProperty(void *unused, Rr2PcmSettings *s, const char *name, const char *value) {
  (void)unused;
  if (s != nullptr && name != nullptr && value != nullptr && tts_kx_cstdlib_strcmp(name, "PROD_CODE") == 0) {
    TAMR_S32 rate = (TAMR_S32)tts_kx_cstdlib_atol(value);
    // The two nominal rates are stored in rounded form, so 22050 becomes 22000, while 16000 is
    // kept as given. Other property names are ignored and also return 0.
    if (rate == 11025) rate = 11000;
    if (rate == 22050) rate = 22000;
    s->s32Rate = rate;
  }
  return 0;
}

// ------------------------------------------------------------------ PCM block

void tts_kx_PcmOutput_Init(RsrcRecord *rsrc, PcmOutput *out) {
  *out = PcmOutput{};
  out->rsrc = rsrc;
}

void tts_kx_PcmOutput_Reset(PcmOutput *out) { out->s32Length = 0; }

// The block only grows, and its old samples are not carried over. The new block is obtained before
// the old one is freed, so on failure the old block and its capacity remain valid.
TAMR_S32 tts_kx_PcmOutput_AllocateData(PcmOutput *out, TAMR_S32 n) {
  if (out->ps16Samples != nullptr && out->s32Capacity >= n) return 0;
  TAMR_S16 *p = tts_kx_heap_New<TAMR_S16>(out->rsrc->pHeap, n > 0 ? (size_t)n : 1);
  if (p == nullptr) return 2;
  if (out->ps16Samples != nullptr) tts_kx_heap_Free(out->rsrc->pHeap, out->ps16Samples);
  out->ps16Samples = p;
  out->s32Capacity = n;
  return 0;
}

// Returns 2 and keeps the old length when the block cannot grow.
TAMR_S32 tts_kx_PcmOutput_SetLength(PcmOutput *out, TAMR_S32 n) {
  if (n > out->s32Capacity && tts_kx_PcmOutput_AllocateData(out, n) != 0) return 2;
  out->s32Length = n;
  return 0;
}

// Clearing the pointer and sizes makes a second call harmless.
void tts_kx_PcmOutput_DeallocateData(PcmOutput *out) {
  if (out->ps16Samples != nullptr && out->rsrc != nullptr)
    tts_kx_heap_Free(out->rsrc->pHeap, out->ps16Samples);
  out->ps16Samples = nullptr;
  out->s32Capacity = out->s32Length = 0;
}
