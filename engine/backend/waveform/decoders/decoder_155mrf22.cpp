// "decoder/155mrf22": the excitation core, the frame codec and the dec_I
// operations over the shared frame layer.
#include "backend/waveform/decoders/decoder_155mrf22.h"
#include "platform/bytereader.h"

#include <stdint.h>

#include "backend/waveform/decoders/dec_frame.h"
#include "backend/waveform/dsp/fxd.h"
#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"

namespace {

TAMR_S32 hlp_LeS32(const uint8_t *p) { return (TAMR_S32)tts_kx_byte_LeU32(p); }
TAMR_S16 hlp_LeS16(const uint8_t *p) { return (TAMR_S16)(TAMR_U16)tts_kx_byte_LeU16(p); }
TAMR_U16 hlp_LeU16(const uint8_t *p) { return (TAMR_U16)tts_kx_byte_LeU16(p); }

TAMR_S32 hlp_Limit(TAMR_S32 v, TAMR_S32 lo, TAMR_S32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The mode's variant: 15 for mode 1, 17 for mode 3, 16 otherwise.
struct Variant {
  // paramCount includes five stage indexes, then perSubframe values for each of four subframes,
  // then three values that are read but not used here: 5 + 4 × 5 + 3 = 28 for variant 15.
  // perSubframe is 5 for the first pulse set plus 2 for each further one.
  TAMR_U16 variant, frameBytes, paramCount, pulseSets, perSubframe;
  TAMR_U32 bitRate;
};
constexpr Variant kVariants[3] = {
    {15, 28, 28, 1, 5, 15500},
    {16, 37, 36, 2, 7, 20400},
    {17, 49, 44, 3, 9, 27000},
};
// Modes 0 and 2 both select the 37-byte row, so the index is chosen by comparison and not by using
// mode directly.
const Variant &hlp_Variant(TAMR_U32 mode) { return kVariants[mode == 1 ? 0 : (mode == 3 ? 2 : 1)]; }

// 3276 / 16384 is about 0.2, the pitch gain that sharpens the pulses of the first subframe after a
// reset.
constexpr TAMR_S16 kSharpeningReset_Q14 = 3276;
// The energies hold 20 log10 of the gain factor in steps of 1/512 dB, so -7168 stands for -14 dB.
constexpr TAMR_S32 kEnergyReset = -7168;
constexpr TAMR_S16 kBandwidth_Q15 = 32505;
// Scale parameters of the synthesis filter: Q28 coefficients, Q14 states.
constexpr TAMR_S32 kFilterCoefShift = 28;
constexpr TAMR_S32 kFilterStateQ = 14;

// Codec state, inside the caller's state memory (1664 bytes).
struct Mrf22State {
  // The fields down to pu8Codebook are set once at open and survive a reset; those after them are
  // the running memory that links one frame to the next.
  TAMR_U16 u16Mode;
  TAMR_U16 u16Variant;
  TAMR_U16 u16FrameBytes;
  TAMR_U16 u16ParamCount;
  TAMR_U16 u16PulseSets;
  TAMR_U16 u16PerSubframe;
  TAMR_U16 u16History;
  TAMR_U16 u16Stages;
  TAMR_S32 s32MinDistance;
  // Both pointers lead into the initialisation data, which is not copied, so that data has to
  // outlive the codec.
  const uint8_t *pu8StageSizes;  // K little-endian i32 in the caller's data
  const uint8_t *pu8Codebook;    // the code vectors, stage after stage
  TAMR_S16 lspCur_Q13[KX_MRF22_ORDER];
  TAMR_S16 lspPrev_Q13[KX_MRF22_ORDER];
  // The history occupies the first 397 samples and the current frame the 320 after it, so a
  // negative index from a subframe start reaches past excitation.
  TAMR_S16 exc[KX_MRF22_HISTORY + KX_MRF22_FRAME_SAMPLES];
  TAMR_S32 energies[4];  // code-gain energies, newest first
  TAMR_S16 gp_Q14;
  TAMR_S16 gpPrev_Q14;
  TAMR_S16 gains[3];  // code gains of the pulse sets
  TAMR_S32 synthMem[KX_MRF22_ORDER];
  TAMR_U32 u32FrameCounter;
};
constexpr TAMR_U32 kStateSize = 1664;
static_assert(sizeof(Mrf22State) <= kStateSize, "codec state fits the size GetInfo reports");

// Scratch of one frame (864 bytes).
struct Mrf22Work {
  // 44 is the largest paramCount of kVariants; a variant with more parameters needs this array and
  // kWorkSize enlarged.
  TAMR_U32 params[44];
  // The members share storage because their uses do not overlap in time: the gathered vectors are
  // summed into lspCur_Q13 before the first subframe writes its pulses.
  union {
    TAMR_S16 gathered[KX_MRF22_MAX_STAGES * KX_MRF22_ORDER];  // chosen code vectors
    TAMR_S16 v[KX_MRF22_SUBFRAME];                            // one pulse vector
  } u;
  // The first 16 entries carry the filter states in and out; hlp_Synthesise copies them from and
  // to synthMem.
  TAMR_S32 filter[KX_MRF22_ORDER + KX_MRF22_SUBFRAME];
  TAMR_S32 a_Q28[KX_MRF22_ORDER];
  TAMR_S16 lsp_Q13[KX_MRF22_ORDER];
  TAMR_S16 cos_Q15[KX_MRF22_ORDER];
};
constexpr TAMR_U32 kWorkSize = 864;
static_assert(sizeof(Mrf22Work) <= kWorkSize, "work buffer fits the size GetInfo reports");

// Checks the mark in the handle before its data pointer, and sets *state only on success. Every
// codec call that takes a handle goes through here, apart from closing a null handle.
TAMR_ERROR hlp_State(KX_HSAFE h, Mrf22State **state) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_MRF22_CODEC_CHECK, 0);
  if (e != 0) return e;
  if (h.pHandleData == nullptr) return KX_MRF22C_ERR_NO_HANDLE;
  *state = static_cast<Mrf22State *>(h.pHandleData);
  return 0;
}

// Pulse amplitudes by sign bit.
TAMR_S16 hlp_Pulse(TAMR_U32 signs, TAMR_S32 k) { return ((signs >> k) & 1) ? 8192 : -8192; }

// Line spectral pairs of a frame from the stage indexes: the chosen vectors
// are gathered (little-endian from the data, wherever it lies) and summed as
// stages of one vector each. An index past its stage refuses the frame.
TAMR_ERROR hlp_DecodeLsp(Mrf22State *s, Mrf22Work *w) {
  TAMR_S16 sizes[KX_MRF22_MAX_STAGES], idx[KX_MRF22_MAX_STAGES];
  // Advances by whole stages of 32 bytes per entry. With stage sizes 4 and 8, index 2 in the
  // second stage lies at byte 4 × 32 + 2 × 32 = 192.
  const uint8_t *stage = s->pu8Codebook;
  for (TAMR_U32 k = 0; k < s->u16Stages; ++k) {
    // DecoderOpen has limited each size to 1 ... 32767, so the conversion to unsigned cannot turn
    // a negative size into a huge one.
    const TAMR_U32 entries = (TAMR_U32)hlp_LeS32(s->pu8StageSizes + 4 * k);
    // The refusal comes before lspCur_Q13 or the excitation is touched, so a refused frame leaves
    // the codec state as it was.
    if (w->params[k] >= entries) return KX_MRF22C_ERR_LENGTH;
    const uint8_t *vec = stage + (size_t)w->params[k] * KX_MRF22_ORDER * 2;
    for (TAMR_U32 j = 0; j < KX_MRF22_ORDER; ++j)
      w->u.gathered[k * KX_MRF22_ORDER + j] = hlp_LeS16(vec + 2 * j);
    stage += (size_t)entries * KX_MRF22_ORDER * 2;
    // Each stage now holds just the chosen vector, so its size is 1 and its index 0 whatever the
    // codebook's real sizes are.
    sizes[k] = 1;
    idx[k] = 0;
  }
  tts_kx_fxd_MultiStageVectorDecodeLsp(idx, s->u16Stages, sizes, w->u.gathered, KX_MRF22_ORDER,
                                       s->lspCur_Q13);
  // Summed stages can bring neighbouring pairs too close or out of order, which the conversion to
  // filter coefficients cannot take; the minimum distance comes from the initialisation data.
  tts_kx_fxd_OrderCheckLsp(s->lspCur_Q13, KX_MRF22_ORDER, s->s32MinDistance);
  return 0;
}

// Pair interpolation, conversion and the synthesis filter of subframe i.
void hlp_Synthesise(Mrf22State *s, Mrf22Work *w, TAMR_U32 i, const TAMR_S16 *excitation, TAMR_S16 *out) {
  // The first three subframes blend the previous frame's pairs with the current ones, and the last
  // takes the current pairs whole, so the filter moves gradually across the frame.
  if (i < 3)
    tts_kx_fxd_InterpolateVectors(s->lspPrev_Q13, s->lspCur_Q13, w->lsp_Q13,
                                  tts_kx_smc155mrf22_s16InterpolationFactorTable[i], KX_MRF22_ORDER);
  else
    tts_kx_WZ_S16ToWZ_S16(s->lspCur_Q13, w->lsp_Q13, KX_MRF22_ORDER);
  tts_kx_fxd_LspToCosLsp(w->lsp_Q13, w->cos_Q15, KX_MRF22_ORDER);
  tts_kx_fxd_HighPrecisionCosLspToAi(w->cos_Q15, w->a_Q28, KX_MRF22_ORDER);
  // The factor 32505 / 32768, about 0.992, damps the filter's resonances slightly; it works in
  // place on a_Q28.
  tts_kx_fxd_HighPrecisionExpandLpcBandwidth(w->a_Q28, w->a_Q28, kBandwidth_Q15, KX_MRF22_ORDER, 0);
  // The states pass through the work buffer and must be copied back after filtering, or each
  // subframe would start from the states of an older one.
  tts_kx_WZ_S32ToWZ_S32(s->synthMem, w->filter, KX_MRF22_ORDER);
  tts_kx_fxd_HighPrecisionFastSynthesisFilter(excitation, out, KX_MRF22_SUBFRAME, 0, w->a_Q28, KX_MRF22_ORDER,
                                              kFilterCoefShift, w->filter, kFilterStateQ);
  tts_kx_WZ_S32ToWZ_S32(w->filter, s->synthMem, KX_MRF22_ORDER);
}

// One subframe's excitation (steps lag ... pitch-gain update).
void hlp_Excite(Mrf22State *s, Mrf22Work *w, TAMR_U32 i, TAMR_S32 *lag) {
  // The subframe parameters start after five stage indexes even when the codebook has fewer
  // stages; the surplus indexes are then ignored. Within a subframe the order is lag, pitch gain,
  // signs, positions, code gain, then signs and positions of each further set.
  const TAMR_U32 *p = w->params + KX_MRF22_MAX_STAGES + i * s->u16PerSubframe;
  TAMR_S16 *e = s->exc + s->u16History + i * KX_MRF22_SUBFRAME;
  constexpr TAMR_S32 n = KX_MRF22_SUBFRAME;
  *lag = tts_kx_smc155mrf22_DecodeLag_11_22(i, p[0], *lag);
  // The lags of the format reach 565, but only the history and this frame's
  // earlier subframes lie before the subframe: the read is limited to them.
  const TAMR_S32 available = (TAMR_S32)(s->u16History + i * KX_MRF22_SUBFRAME);
  // Only the read distance is limited. *lag keeps its decoded value because the next odd subframe
  // counts from it: index 511 in subframe 0 gives lag 565 and a read at 397, and index 15 in
  // subframe 1 gives 565 again, now read at 477.
  const TAMR_S32 used = *lag < available ? *lag : available;
  // The pitch contribution is written straight into the excitation and scaled there, before the
  // pulses are added, so the pitch gain does not apply to the pulses.
  tts_kx_smc155mrf22_fxd_ExcitWFSet0_Decod_11_22(e, used, n);
  s->gp_Q14 = tts_kx_smc155mrf22_fxd_qgp[p[1] & 255];
  tts_kx_smc155mrf22_fxd_ScaleExcitation(e, s->gp_Q14, n);
  TAMR_S16 *v = w->u.v;
  const TAMR_S32 pulses = s->u16Variant == 16 ? tts_kx_smc155mrf22_fxd_DecodWFSet1_4p(p[2], p[3], v)
                                              : tts_kx_smc155mrf22_fxd_DecodWFSet1_5p(p[2], p[3], v);
  // Sharpening uses the pitch gain of the preceding subframe, which is why gpPrev_Q14 is replaced
  // only after the last pulse set.
  tts_kx_smc155mrf22_fxd_SharpenPulses(v, used, s->gpPrev_Q14, n);
  // With used >= 80 sharpening has changed nothing, and the pulse count alone gives the energy of
  // v. For shorter lags v holds added echoes, so 0 is passed and the energy is measured from the
  // samples.
  const TAMR_S16 g = tts_kx_smc155mrf22_fxd_DecodeCodeGain(p[4], v, used >= n ? pulses : 0, s->energies, n);
  s->gains[0] = g;
  tts_kx_smc155mrf22_fxd_AddPulses(e, v, g, n);
  // Further sets have no gain index of their own. Their gains derive from the first, and they do
  // not enter the energy memory.
  for (TAMR_U32 set = 1; set < s->u16PulseSets; ++set) {
    tts_kx_smc155mrf22_fxd_DecodWFSet1_4p(p[5 + 2 * (set - 1)], p[6 + 2 * (set - 1)], v);
    tts_kx_smc155mrf22_fxd_SharpenPulses(v, used, s->gpPrev_Q14, n);
    // Two thirds of the gain for the second set, one half for the third.
    const TAMR_S32 fraction = set == 1 ? 43690 : 32768;
    // The fraction is in 1/65536 and the result is rounded: with g = 300, the second set gets (300
    // × 43690 + 32768) >> 16 = 200.
    s->gains[set] = (TAMR_S16)(KX_ADD32(KX_MUL32(g, fraction), 32768) >> 16);
    tts_kx_smc155mrf22_fxd_AddPulses(e, v, s->gains[set], n);
  }
  s->gpPrev_Q14 = s->gp_Q14;
}

const KxDecCodec kCodec = {&tts_kx_smc155mrf22spi_DecoderProcess, &tts_kx_smc155mrf22spi_DecoderResetMemory};

// Module 99 with the sub-number 1 (0x2000) that the codec errors carry. The layer's own errors
// have sub-number 3 (0x6000), so the two kinds remain distinct under one module.
constexpr TAMR_U32 kLayerModuleBits = ((TAMR_U32)KX_MOD_ZJMC_155MRF22 << 20) | 0x2000u;

TAMR_ERROR hlp_Decoder(KX_HSAFE h, KxDecFrameLayer **layer) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_MRF22_HANDLE_CHECK, 0);
  if (e != 0) return e;
  if (h.pHandleData == nullptr) return KX_MRF22_ERR_INVALID_HANDLE;
  *layer = static_cast<KxDecFrameLayer *>(h.pHandleData);
  return 0;
}

// Also called from an open whose allocations partly failed, so buffer pointers may be null. The
// layer goes last because its fields name the other blocks, and the heap is a parameter because
// pRsrc may not be set yet.
void hlp_FreeLayer(KxHeap *heap, KxDecFrameLayer *l) {
  tts_kx_heap_Free(heap, l->ps16Frame);
  tts_kx_heap_Free(heap, l->pWork);
  tts_kx_heap_Free(heap, l->pCodecState);
  tts_kx_heap_Free(heap, l);
}

constexpr dec_I kMrf22Interface =
    tts_kx_dec_Table(&tts_kx_smc155mrf22spi_GenDecOpen, &tts_kx_smc155mrf22spi_GenDecClose,
                     &tts_kx_smc155mrf22spi_GenDecGetInfo, &tts_kx_smc155mrf22spi_GenDecProcess);

}  // namespace

// ---- excitation core ------------------------------------------------------------

void tts_kx_smc155mrf22_ReadStream(const uint8_t *bytes, TAMR_U32 byteCount, TAMR_U32 *values, TAMR_U32 count,
                                   const TAMR_U16 *widths) {
  // The position runs on across parameters and bytes without alignment. From the byte 0xB4 with
  // widths 3 and 5, the first value is its low three bits, 4, and the second its upper five, 22.
  uint64_t bit = 0;
  const uint64_t end = (uint64_t)byteCount * 8;
  for (TAMR_U32 k = 0; k < count; ++k) {
    TAMR_U32 v = 0;
    // The limit keeps the shift 1u << b below 32, beyond which it is undefined.
    const TAMR_U32 width = widths[k] > 32 ? 32 : widths[k];
    for (TAMR_U32 b = 0; b < width; ++b, ++bit)
      if (bit < end && ((bytes[bit >> 3] >> (bit & 7)) & 1)) v |= 1u << b;
    values[k] = v;
  }
}

// The masks keep any index in range. After a lag of 154 (index 100), the odd subframe reaches 139
// ... 170, with index 15 repeating 154. The smallest possible lag is 54 - 15 = 39, so the copy
// never reads at or after the sample it writes.
TAMR_S32 tts_kx_smc155mrf22_DecodeLag_11_22(TAMR_U32 subframe, TAMR_U32 index, TAMR_S32 previousLag) {
  if (subframe % 2 == 0) return (TAMR_S32)(index & 511) + 54;
  return previousLag + (TAMR_S32)(index & 31) - 15;
}

void tts_kx_smc155mrf22_fxd_ExcitWFSet0_Decod_11_22(TAMR_S16 *exc, TAMR_S32 lag, TAMR_S32 n) {
  // The forward, sample-by-sample order matters: with lag 54 and n 80, samples 54 ... 79 repeat
  // samples 0 ... 25 written by this same loop. A block copy would not give that repetition.
  for (TAMR_S32 k = 0; k < n; ++k) exc[k] = exc[k - lag];
}

TAMR_S32 tts_kx_smc155mrf22_DecodeLag_8(TAMR_U32 subframe, TAMR_U32 index, TAMR_S32 previousLag,
                                        TAMR_S32 *fraction) {
  constexpr TAMR_S32 kMinLag = 20, kMaxLag = 143;
  if (subframe % 2 == 0) {
    index &= 255;
    // Thirds below 198, whole lags from there on. Index 1 gives lag 20 with fraction -1, index 2
    // lag 20 with 0 and index 197 lag 85 with 0; index 198 then continues at 86 and index 255 ends
    // at 143.
    if (index < 198) {
      const TAMR_S32 t = ((TAMR_S32)index + 2) / 3;
      *fraction = (TAMR_S32)index - 3 * t + 1;
      return t + 19;
    }
    *fraction = 0;
    return (TAMR_S32)index - 112;
  }
  // Odd subframes: (offset from the window start, fraction) by index.
  static constexpr TAMR_S32 kOdd[16][2] = {{0, 0},  {1, 0}, {2, 0}, {3, 0},  {3, 1}, {4, -1}, {4, 0}, {4, 1},
                                           {5, -1}, {5, 0}, {5, 1}, {6, -1}, {6, 0}, {7, 0},  {8, 0}, {9, 0}};
  // The window covers ten lags, with thirds only near the previous lag, which sits at offset 5
  // unless the window was moved. After lag 143 the start 138 is moved down to 134, so that offset
  // 9 still ends at 143.
  TAMR_S32 t = previousLag - 5 > kMinLag ? previousLag - 5 : kMinLag;
  if (t > kMaxLag - 9) t = kMaxLag - 9;
  *fraction = kOdd[index & 15][1];
  return t + kOdd[index & 15][0];
}

void tts_kx_smc155mrf22_fxd_ExcitWFSet0_Decod_8Khz(TAMR_S16 *exc, TAMR_S32 lag, TAMR_S32 fraction,
                                                   TAMR_S32 n) {
  const TAMR_S16 *table = tts_kx_smc155mrf22_s16LongTermInterpolationTable;
  TAMR_S32 frac = -fraction, back = lag;
  // Turns the offset into a non-negative number of thirds forward from a whole sample. Lag 40 with
  // fraction +1 becomes 41 samples back and 2 thirds forward, which is again 40 1/3 back.
  if (frac < 0) {
    frac += 3;
    ++back;
  }
  // The two halves weight the samples before and after the wanted point. Since frac is 0 ... 2,
  // the offsets stay within 0 ... 30 and each half's ten taps within the table's 40 entries.
  const TAMR_S16 *c1 = table + 10 * frac, *c2 = table + 10 * (3 - frac);
  for (TAMR_S32 k = 0; k < n; ++k) {
    const TAMR_S16 *x = exc + k - back;
    TAMR_S32 sum = 0;
    for (TAMR_S32 i = 0; i < 10; ++i) {
      // Halving each product leaves headroom for adding twenty of them in 32 bits; the final shift
      // is 14 and not 15 to make up for it.
      sum = KX_ADD32(sum, KX_MUL16_16(x[-i], c1[i]) >> 1);
      sum = KX_ADD32(sum, KX_MUL16_16(x[1 + i], c2[i]) >> 1);
    }
    exc[k] = KX_SAT16(KX_ADD32(sum, 8192) >> 14);
  }
}

void tts_kx_smc155mrf22_fxd_ScaleExcitation(TAMR_S16 *exc, TAMR_S16 gain_Q14, TAMR_S32 n) {
  // Doubling turns the Q14 gain into Q15, so the rounded shift by 15 restores the sample's scale:
  // 1000 with gain 8192 (0.5) gives 500.
  for (TAMR_S32 k = 0; k < n; ++k)
    exc[k] = KX_SAT16(KX_ADD32(KX_MUL32(KX_MUL16_16(exc[k], gain_Q14), 2), 16384) >> 15);
}

TAMR_S32 tts_kx_smc155mrf22_fxd_DecodWFSet1_5p(TAMR_U32 signs, TAMR_U32 positions, TAMR_S16 *v) {
  tts_kx_FillZeroWZ_S16(v, KX_MRF22_SUBFRAME);
  TAMR_U32 p = 5 * (positions & 15);
  v[p] = hlp_Pulse(signs, 0);
  for (TAMR_S32 k = 1; k < 5; ++k) {
    // Each step adds 5q + 1, and 80 is a multiple of 5, so pulse k lands on a position with
    // remainder k modulo 5. No two pulses can therefore meet, and the returned count is exact.
    // With q0 = 2 and q1 = 15, position 10 is followed by 86 mod 80 = 6.
    p = (p + 5 * ((positions >> (4 * k)) & 15) + 1) % KX_MRF22_SUBFRAME;
    v[p] = hlp_Pulse(signs, k);
  }
  return 5;
}

TAMR_S32 tts_kx_smc155mrf22_fxd_DecodWFSet1_4p(TAMR_U32 signs, TAMR_U32 positions, TAMR_S16 *v) {
  tts_kx_FillZeroWZ_S16(v, KX_MRF22_SUBFRAME);
  const TAMR_U32 r = positions & 31;
  TAMR_U32 p = 5 * (r / 2) + r % 2;  // 0, 1, 5, 6, 10, 11 ... 75, 76
  v[p] = hlp_Pulse(signs, 0);
  for (TAMR_S32 k = 1; k < 4; ++k) {
    // The nibbles follow the 5-bit start field, hence the shifts 5, 9 and 13. The start has
    // remainder 0 or 1 modulo 5 and each step raises it by 1, so these four pulses cannot meet
    // either.
    p = (p + 5 * ((positions >> (5 + 4 * (k - 1))) & 15) + 1) % KX_MRF22_SUBFRAME;
    v[p] = hlp_Pulse(signs, k);
  }
  return 4;
}

void tts_kx_smc155mrf22_fxd_SharpenPulses(TAMR_S16 *v, TAMR_S32 lag, TAMR_S16 gain_Q14, TAMR_S32 n) {
  // Reads values this loop may already have changed, so echoes repeat with falling weight: at lag
  // 39 a pulse at 0 adds gain × pulse at 39 and gain² × pulse at 78.
  for (TAMR_S32 k = lag; k < n; ++k) {
    const TAMR_S16 add = KX_SAT16(KX_ADD32(KX_MUL32(KX_MUL16_16(gain_Q14, v[k - lag]), 2), 16384) >> 15);
    v[k] = tts_kx_fxd_S16SatAddS16S16(v[k], add);
  }
}

void tts_kx_smc155mrf22_fxd_AddPulses(TAMR_S16 *exc, const TAMR_S16 *v, TAMR_S16 gain, TAMR_S32 n) {
  for (TAMR_S32 k = 0; k < n; ++k) {
    if (v[k] == 0) continue;
    // Q2 gain × Q13 pulse × 2 is Q16, so the shift by 16 leaves plain sample units: gain 400
    // (100.0) with a pulse of 8192 adds 100.
    const TAMR_S32 add = KX_ADD32(KX_MUL32(KX_MUL16_16(gain, v[k]), 2), 32768) >> 16;
    exc[k] = KX_SAT16((TAMR_S32)exc[k] + add);
  }
}

namespace {

// Predicted energy: the plain sum of pred[i] × m[i] (at most 58653 × 21428
// with the table's factors, so 32 bits hold it).
TAMR_S32 hlp_PredictedEnergy(const TAMR_S32 *memory) {
  TAMR_S32 p = 0;
  for (int i = 0; i < 4; ++i) p = KX_ADD32(p, KX_MUL32(tts_kx_smc155mrf22_fxd_pred[i], memory[i]));
  return p;
}

// 2 × the power lookup of an exponent, which is limited to the table's
// domain 0 ... 32767 (outside it the lookup would extrapolate and wrap).
TAMR_S32 hlp_Gain(TAMR_S32 exponent) {
  // The lower limit also means that the predicted gain is not below 8, which is 1.0 in Q3.
  const TAMR_S32 x = hlp_Limit(exponent, 0, 32767);
  return 2 * (TAMR_S32)tts_kx_fxd_U16LookupPow10U16U16((TAMR_U16)x, tts_kx_smc155mrf22_u16PowTable);
}

// The result is 10 log10 in steps of 1/256 dB. Limiting first keeps the narrowing to 16 bits from
// changing the sign of a large energy.
TAMR_S32 hlp_Log(TAMR_S32 x) {
  return tts_kx_fxd_S16Lookup10Log10S16S16((TAMR_S16)hlp_Limit(x, 0, 32767), tts_kx_smc155mrf22_s16LogTable);
}

}  // namespace

TAMR_S32 tts_kx_smc155mrf22_fxd_gain_predict_pulses(TAMR_S32 pulses, const TAMR_S32 *memory) {
  const TAMR_S32 p = hlp_PredictedEnergy(memory);
  // Each pulse contributes 8192² >> 5 = 2048 × 1024, the amount gain_predict would sum, so the two
  // functions agree: five pulses give 513 >> 1 = 256 in both.
  const TAMR_S32 e = hlp_Log(((pulses * 2048 + 20) * 1024 / (KX_MRF22_SUBFRAME * 256)) >> 1);
  // The 9217 and the final - 128 cancel to (9216 - e) × 128, the same expression as in
  // gain_predict.
  const TAMR_S32 x = KX_SUB32(KX_SUB32(KX_ADD32(p, 256) >> 9, KX_MUL32(e - 9217, 128)), 128);
  return hlp_Gain(KX_DIV32(x, 40) >> 1);
}

TAMR_S32 tts_kx_smc155mrf22_fxd_gain_predict(const TAMR_S16 *v, const TAMR_S32 *memory, TAMR_S32 n) {
  const TAMR_S32 p = hlp_PredictedEnergy(memory);
  TAMR_S32 a = 20971;
  // Saturating, since sharpened pulses can exceed 8192 and the sum must not wrap to a negative
  // energy.
  for (TAMR_S32 k = 0; k < n; ++k) a = tts_kx_fxd_S32SatAddS32S32(a, KX_MUL16_16(v[k], v[k]) >> 5);
  const TAMR_S32 e = hlp_Log((a / (n * 256)) >> 1);
  // Predicted level plus 36 dB (9216 / 256) minus the vector's own energy, in Q15 dB. The vector's
  // energy is taken out because the gain is applied to that same vector.
  const TAMR_S32 x = KX_ADD32(KX_ADD32(p, 256) >> 9, KX_MUL32(9216 - e, 128));
  // Dividing by 80 in all converts Q15 dB to the exponent scale of the power table. An x of 0
  // looks up 4, doubled to 8, which is a gain of 1.0.
  return hlp_Gain(KX_DIV32(x, 40) >> 1);
}

void tts_kx_smc155mrf22_fxd_gain_update(TAMR_S32 *memory, TAMR_S16 factor_Q12, TAMR_S32 offset) {
  // The oldest entry is overwritten first; any other order would duplicate a value.
  memory[3] = memory[2];
  memory[2] = memory[1];
  memory[1] = memory[0];
  // Factor 4 brings the 1/128 dB steps of 20 log10 to the 1/512 dB steps of the memory.
  memory[0] = 4 * hlp_Log(factor_Q12) + 4 * offset;
}

TAMR_S16 tts_kx_smc155mrf22_fxd_DecodeCodeGain(TAMR_U32 index, const TAMR_S16 *v, TAMR_S32 pulses,
                                               TAMR_S32 *memory, TAMR_S32 n) {
  index &= 63;
  // The prediction has to read the memory before gain_update shifts this subframe's value into it.
  const TAMR_S32 c = pulses > 0 ? tts_kx_smc155mrf22_fxd_gain_predict_pulses(pulses, memory)
                                : tts_kx_smc155mrf22_fxd_gain_predict(v, memory, n);
  const TAMR_S16 d = tts_kx_smc155mrf22_fxd_qgc[index];
  // The product is formed in 64 bits and the gain limited to 16 bits: large
  // predicted gains (many loud subframes in a row, or damaged frames) would
  // otherwise wrap.
  const int64_t x = (int64_t)c * d * 2;
  // Q3 × Q12 × 2 is Q16, and the shift by 14 leaves Q2: c = 800 (100.0) with d = 4096 (1.0) gives
  // 400. Each bit less in the shift doubles the gain, and offset adds the matching logarithm for
  // the memory: 2560 log10 of 2, 4 and 16 is about 770, 1541 and 3082.
  TAMR_S32 shift = 14, offset = 0;
  if (index >= 63) {
    shift = 10;
    offset = 3082;
  } else if (index >= 61) {
    shift = 12;
    offset = 1541;
  } else if (index >= 59) {
    shift = 13;
    offset = 770;
  }
  const int64_t gain = (x + ((int64_t)1 << (shift - 1))) >> shift;
  // The memory receives the correction factor and not the limited gain, so clipping at 32767 does
  // not alter later predictions.
  tts_kx_smc155mrf22_fxd_gain_update(memory, d, offset);
  return (TAMR_S16)(gain > 32767 ? 32767 : gain);
}

// ---- codec layer ----------------------------------------------------------------

TAMR_ERROR tts_kx_smc155mrf22spi_GetInfo(TAMR_U32 version, TAMR_U32 codecId, TAMR_U32 mode, TAMR_U32 flag,
                                         TAMR_U32 direction, KxMrf22Info *info) {
  if (info == nullptr) return KX_MRF22C_ERR_NULL_ARG;
  // The codec id is compared only for decoding; an encoding query passes with any id. No check
  // here writes to *info, so it keeps its old content on failure.
  if (version != KX_MRF22_CODEC_VERSION || (direction != 1 && codecId != KX_MRF22_CODEC_ID))
    return KX_MRF22C_ERR_VERSION;
  if (mode > 3) return KX_MRF22C_ERR_MODE;
  // Encoding queries accept flag 0 only, decoding ones 0 or 1.
  if (direction == 1 ? flag != 0 : flag >= 2) return KX_MRF22C_ERR_FLAG;
  const Variant &v = hlp_Variant(mode);
  *info = KxMrf22Info{};
  info->u32BitRate = v.bitRate;
  info->u32FrameBytes = v.frameBytes;
  info->u32FrameBits = v.frameBytes * 8u;
  info->u32CodecId = KX_MRF22_CODEC_ID;
  info->u32PcmBytes = 2 * KX_MRF22_FRAME_SAMPLES;
  info->u32Delay = 40;
  if (direction != 1) {
    info->u32StateSize = kStateSize;
    info->u32WorkSize = kWorkSize;
    info->u32Subframes = 4;
  }
  return 0;
}

TAMR_ERROR tts_kx_smc155mrf22spi_DecoderOpen(TAMR_U32 version, TAMR_U32 mode, KX_HSAFE hResources,
                                             const void *data, TAMR_U32 length, void *state,
                                             KX_HSAFE *phCodec) {
  (void)hResources;
  if (version != KX_MRF22_CODEC_VERSION) return KX_MRF22C_ERR_VERSION;
  if (state == nullptr) return KX_MRF22C_ERR_NULL_ARG;
  if (phCodec == nullptr) return KX_MRF22C_ERR_NO_HANDLE;
  *phCodec = tts_kx_safeh_GetNullHandle();
  if (mode > 3) return KX_MRF22C_ERR_MODE;
  if (data == nullptr) return KX_MRF22C_ERR_NULL_ARG;
  // K, K stage sizes, K further values, five header values, the vectors.
  const uint8_t *d = static_cast<const uint8_t *>(data);
  if (length < 4) return KX_MRF22C_ERR_LENGTH;
  const TAMR_S32 k = hlp_LeS32(d);
  // The smallest length for K stages is checked before the sizes and header values are read, so
  // none of those reads passes the end.
  if (k < 1 || k > (TAMR_S32)KX_MRF22_MAX_STAGES || length < 8u * (TAMR_U32)k + 24)
    return KX_MRF22C_ERR_LENGTH;
  uint64_t entries = 0;
  for (TAMR_S32 s = 0; s < k; ++s) {
    const TAMR_S32 n = hlp_LeS32(d + 4 + 4 * s);
    if (n < 1 || n > 32767) return KX_MRF22C_ERR_LENGTH;
    entries += (uint64_t)n;
  }
  // The sum is 64 bits wide, so it cannot wrap into a matching length. Two stages of 4 and 8
  // entries need exactly 16 + 24 + 32 × 12 = 424 bytes.
  if ((uint64_t)length != 8u * (uint64_t)k + 24 + 32 * entries) return KX_MRF22C_ERR_LENGTH;
  auto *s = static_cast<Mrf22State *>(state);
  tts_kx_cstdlib_memset(s, 0, sizeof *s);
  const Variant &v = hlp_Variant(mode);
  s->u16Mode = (TAMR_U16)mode;
  s->u16Variant = v.variant;
  s->u16FrameBytes = v.frameBytes;
  s->u16ParamCount = v.paramCount;
  s->u16PulseSets = v.pulseSets;
  s->u16PerSubframe = v.perSubframe;
  s->u16History = KX_MRF22_HISTORY;
  s->u16Stages = (TAMR_U16)k;
  s->pu8StageSizes = d + 4;
  // Skips K, both lists of K values and the first header value.
  s->s32MinDistance = hlp_LeS32(d + 4 + 8 * k + 4);
  s->pu8Codebook = d + 24 + 8 * k;
  *phCodec = KX_HSAFE{s, KX_MRF22_CODEC_CHECK};
  return tts_kx_smc155mrf22spi_DecoderResetMemory(*phCodec);
}

// Returns the running memory to its starting point, but leaves the open-time settings, the data
// pointers and the frame counter alone. DecoderOpen ends with this call, so the null excitation
// and starting energies are set in one place.
TAMR_ERROR tts_kx_smc155mrf22spi_DecoderResetMemory(KX_HSAFE hCodec) {
  Mrf22State *s = nullptr;
  TAMR_ERROR e = hlp_State(hCodec, &s);
  if (e != 0) return e;
  tts_kx_FillZeroWZ_S16(s->exc, KX_MRF22_HISTORY + KX_MRF22_FRAME_SAMPLES);
  tts_kx_FillZeroWZ_S32(s->synthMem, KX_MRF22_ORDER);
  s->gp_Q14 = 0;
  s->gpPrev_Q14 = kSharpeningReset_Q14;
  for (TAMR_S16 &g : s->gains) g = 0;
  tts_kx_FillWZ_S32(s->energies, kEnergyReset, 4);
  // Pairs spread evenly between 0 and pi describe a flat filter, a neutral partner for
  // interpolating the first frame.
  tts_kx_fxd_LinSpace(s->lspPrev_Q13, 0, KX_FXD_PI_Q13, KX_MRF22_ORDER);
  tts_kx_WZ_S16ToWZ_S16(s->lspPrev_Q13, s->lspCur_Q13, KX_MRF22_ORDER);
  return 0;
}

// Unpacks the parameters, rebuilds the pairs, then for each subframe forms the excitation and
// filters it, and finally moves the histories on. Errors are returned before the excitation
// changes, and *frameBytes and *outBytes are written only on success.
TAMR_ERROR tts_kx_smc155mrf22spi_DecoderProcess(KX_HSAFE hCodec, TAMR_U32 skipMode, const uint8_t *frame,
                                                TAMR_U32 *frameBytes, void *work, TAMR_S16 *out,
                                                TAMR_U32 *outBytes) {
  Mrf22State *s = nullptr;
  TAMR_ERROR e = hlp_State(hCodec, &s);
  if (e != 0) return e;
  if (skipMode > 1) return KX_MRF22C_ERR_FLAG;
  if (frame == nullptr || frameBytes == nullptr || work == nullptr || out == nullptr || outBytes == nullptr)
    return KX_MRF22C_ERR_NULL_ARG;
  if (*frameBytes < s->u16FrameBytes || *outBytes < 2 * KX_MRF22_FRAME_SAMPLES) return KX_MRF22C_ERR_LENGTH;
  auto *w = static_cast<Mrf22Work *>(work);
  const TAMR_U16 *widths = tts_kx_au16BitAllocationTable[s->u16Variant - 15];
  tts_kx_smc155mrf22_ReadStream(frame, s->u16FrameBytes, w->params, s->u16ParamCount, widths);
  if (skipMode != 0) {
    // The even spacing becomes the previous pairs of the next frame, so a normal frame after a
    // skipped one interpolates from a neutral filter. synthMem is not touched in skip mode.
    tts_kx_fxd_LinSpace(s->lspCur_Q13, 0, KX_FXD_PI_Q13, KX_MRF22_ORDER);
  } else if ((e = hlp_DecodeLsp(s, w)) != 0) {
    return e;
  }
  // The start value has no effect, as subframe 0 carries an absolute lag; subframe 1 builds on
  // what subframe 0 stores here.
  TAMR_S32 lag = 0;
  for (TAMR_U32 i = 0; i < 4; ++i) {
    hlp_Excite(s, w, i, &lag);
    const TAMR_S16 *excitation = s->exc + s->u16History + i * KX_MRF22_SUBFRAME;
    TAMR_S16 *o = out + i * KX_MRF22_SUBFRAME;
    if (skipMode != 0)
      tts_kx_WZ_S16ToWZ_S16(excitation, o, KX_MRF22_SUBFRAME);
    else
      hlp_Synthesise(s, w, i, excitation, o);
  }
  tts_kx_WZ_S16ToWZ_S16(s->lspCur_Q13, s->lspPrev_Q13, KX_MRF22_ORDER);
  // Keeps the newest 397 of the 717 samples. Source and target overlap, because the history is
  // longer than the 320 samples moved out, so the overlapping copy is required.
  tts_kx_OverlapWZ_S16ToWZ_S16(s->exc + KX_MRF22_FRAME_SAMPLES, s->exc, s->u16History);
  tts_kx_FillZeroWZ_S16(s->exc + s->u16History, KX_MRF22_FRAME_SAMPLES);
  ++s->u32FrameCounter;
  *frameBytes = s->u16FrameBytes;
  *outBytes = 2 * KX_MRF22_FRAME_SAMPLES;
  return 0;
}

// Releases nothing, since the state belongs to the caller. A null handle counts as closed already;
// any other must pass the check.
TAMR_ERROR tts_kx_smc155mrf22spi_DecoderClose(KX_HSAFE hCodec) {
  if (tts_kx_safeh_HandlesEqual(hCodec, tts_kx_safeh_GetNullHandle())) return 0;
  Mrf22State *s = nullptr;
  return hlp_State(hCodec, &s);
}

// ---- dec_I ----------------------------------------------------------------------

TAMR_ERROR tts_kx_smc155mrf22spi_GenDecOpen(KX_HRESOURCE hRsrc, const void *data, TAMR_U32 length,
                                            KX_HSAFE *phDecoder) {
  if (phDecoder != nullptr) *phDecoder = tts_kx_safeh_GetNullHandle();
  if (data == nullptr || phDecoder == nullptr) return KX_MRF22_ERR_NULL_ARG;
  // The eight header bytes must be present before they are read. What follows them is checked by
  // DecoderOpen.
  if (length < 8) return tts_kx_dec_Relabel(KX_MRF22C_ERR_LENGTH, kLayerModuleBits);
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  const uint8_t *d = static_cast<const uint8_t *>(data);
  // Masking to two bits means the mode test in GetInfo cannot fail here; a wrong codec id still
  // does.
  const TAMR_U16 codecId = hlp_LeU16(d), mode = hlp_LeU16(d + 2) & 3, warmUp = hlp_LeU16(d + 4);
  KxMrf22Info info{};
  e = tts_kx_smc155mrf22spi_GetInfo(KX_MRF22_CODEC_VERSION, codecId, mode, 0, 0, &info);
  if (e != 0) return tts_kx_dec_Relabel(e, kLayerModuleBits);
  KxHeap *heap = rsrc->pHeap;
  auto *l = tts_kx_heap_New<KxDecFrameLayer>(heap);
  if (l == nullptr) return KX_MRF22_ERR_NO_MEMORY;
  // All three buffers are requested before any is tested, so a single branch can free the whole
  // set.
  l->pCodecState = tts_kx_heap_Alloc(heap, info.u32StateSize);
  l->pWork = tts_kx_heap_Alloc(heap, info.u32WorkSize);
  l->ps16Frame = tts_kx_heap_New<TAMR_S16>(heap, KX_MRF22_FRAME_SAMPLES);
  if (l->pCodecState == nullptr || l->pWork == nullptr || l->ps16Frame == nullptr) {
    hlp_FreeLayer(heap, l);
    return KX_MRF22_ERR_NO_MEMORY;
  }
  l->u16Kind = 8;
  l->u16FrameBytes = (TAMR_U16)info.u32FrameBytes;
  l->u16FrameSamples = KX_MRF22_FRAME_SAMPLES;
  l->u16Delay = (TAMR_U16)info.u32Delay;
  l->u16WarmUp = warmUp;
  l->u16SkipModeFrames = 3;
  l->pCodec = &kCodec;
  l->u32ModuleBits = kLayerModuleBits;
  l->pRsrc = rsrc;
  // Comes after the allocations because the codec works inside pCodecState. The codec keeps
  // pointers into data, so the caller's block must stay until GenDecClose.
  e = tts_kx_smc155mrf22spi_DecoderOpen(KX_MRF22_CODEC_VERSION, mode, tts_kx_safeh_GetNullHandle(), d + 8,
                                        length - 8, l->pCodecState, &l->hCodec);
  if (e != 0) {
    hlp_FreeLayer(heap, l);
    return tts_kx_dec_Relabel(e, kLayerModuleBits);
  }
  *phDecoder = KX_HSAFE{l, KX_MRF22_HANDLE_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_smc155mrf22spi_GenDecClose(KX_HSAFE hDecoder) {
  KxDecFrameLayer *l = nullptr;
  TAMR_ERROR e = hlp_Decoder(hDecoder, &l);
  if (e != 0) return e;
  e = tts_kx_dec_Relabel(tts_kx_smc155mrf22spi_DecoderClose(l->hCodec), kLayerModuleBits);
  // The layer is freed even if closing the codec failed; the error is kept in e and returned
  // afterwards. The handle must not be used again in either case.
  hlp_FreeLayer(l->pRsrc->pHeap, l);
  return e;
}

TAMR_ERROR tts_kx_smc155mrf22spi_GenDecGetInfo(KX_HSAFE hDecoder, TAMR_U32 *first, TAMR_U32 *count,
                                               void *reserved, TAMR_U32 *byteOffset, TAMR_U32 *byteCount) {
  (void)reserved;
  KxDecFrameLayer *l = nullptr;
  TAMR_ERROR e = hlp_Decoder(hDecoder, &l);
  if (e != 0) return e;
  if (first == nullptr || count == nullptr || byteOffset == nullptr || byteCount == nullptr)
    return KX_MRF22_ERR_NULL_ARG;
  // *first and *count are passed by value, so this call does not change them.
  return tts_kx_decframe_GetInfo(l, *first, *count, byteOffset, byteCount, KX_MRF22_ERR_INVALID_ARG);
}

// Checks only the handle; the buffers go on to the frame layer, together with the error code to
// use for a null argument.
TAMR_ERROR tts_kx_smc155mrf22spi_GenDecProcess(KX_HSAFE hDecoder, const void *bytes, TAMR_U32 *byteCount,
                                               TAMR_S16 *pcm, TAMR_U32 *sampleCount) {
  KxDecFrameLayer *l = nullptr;
  TAMR_ERROR e = hlp_Decoder(hDecoder, &l);
  if (e != 0) return e;
  return tts_kx_decframe_Process(l, bytes, byteCount, pcm, sampleCount, KX_MRF22_ERR_NULL_ARG);
}

TAMR_ERROR tts_kx_zjmc_155mrf22_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_dec_HandOut(version, table, &kMrf22Interface, KX_MRF22_ERR_NOT_SUPPORTED,
                            KX_MRF22_ERR_NULL_ARG);
}
