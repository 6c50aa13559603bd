// Speech decoder 1175mrf22: coder data, frame layouts, the start frame and
// the regular frames.
#include "backend/waveform/decoders/decoder_1175mrf22.h"

#include "backend/waveform/decoders/psi_bits.h"
#include "backend/waveform/dsp/fxd.h"
#include "platform/bytereader.h"
#include "platform/cstdlib.h"
#include "platform/safeh.h"

namespace {

// About 0.2 in Q14 (3276 / 16384). It stands in for a previous pitch gain after a reset, so the
// first subframe is still sharpened although nothing came before it.
constexpr TAMR_S16 kSharpeningReset_Q14 = 3276;
constexpr TAMR_S32 kEnergyReset = -7168;
// About 0.992 in Q15. Only regular frames apply it; the start frame filters with unexpanded
// coefficients.
constexpr TAMR_S16 kBandwidth_Q15 = 32505;
constexpr TAMR_S32 kFilterCoefShift = 28;
constexpr TAMR_S32 kFilterStateQ = 14;
// Sets beyond the second are still length-checked when the decoder opens, but they are not kept.
constexpr TAMR_U32 kMaxSets = 2;
constexpr TAMR_U32 kStartMode = 19;
// Pair weights of subframes 0 ... 3 (Q23): 0.625, 0.875 between the
// previous and the current pairs, 0.125, 0.375 between the current and
// the next.
constexpr TAMR_S32 kPairWeights_Q23[4] = {5242880, 7340032, 1048576, 3145728};
// Gains of the further groups as fractions of group 0's (Q16): groups 1,
// 2, 3 and from 4 on.
constexpr TAMR_S32 kGroupFractions[4] = {43690, 32768, 26214, 21846};

// Everything that must survive from one frame call to the next. It lives in memory the caller
// provides, so its size is part of the interface and the assertion below has to hold after any new
// field.
struct M1175State {
  TAMR_U16 u16SilentLead;
  TAMR_U16 u16CodecMode;
  TAMR_U16 u16Mode;
  TAMR_U16 u16SetCount;
  KxM1175Set sets[kMaxSets];
  TAMR_S32 lspPrev_Q23[KX_M1175_ORDER];
  TAMR_S32 lspCur_Q23[KX_M1175_ORDER];
  TAMR_S32 lspNext_Q23[KX_M1175_ORDER];
  // The past 397 samples, then the 320 of the current frame. Subframe i starts at index 397 + 80
  // i, so a lag reads backwards across the frame border without special handling.
  TAMR_S16 exc[KX_M1175_HISTORY + KX_M1175_FRAME];
  // One gain-prediction memory of four values per group. Group 0 uses its own in every mode, the
  // further groups theirs only in mode 23.
  TAMR_S32 energies[KX_M1175_MAX_GROUPS][4];
  TAMR_S16 gains[KX_M1175_MAX_GROUPS];
  TAMR_S16 gp_Q14;
  TAMR_S16 gpPrev_Q14;
  TAMR_S32 synthMem[KX_M1175_ORDER];
  KxM1175Layout layout;  // of the frame being read
  TAMR_U32 u32FrameCounter;
};
static_assert(sizeof(M1175State) <= KX_M1175_STATE_SIZE, "decoder state fits the size GetInfo reports");

// Per-call work space in the caller's scratch memory. Nothing here is carried over from one call
// to the next.
struct M1175Work {
  TAMR_U32 values[KX_M1175_MAX_FIELDS];
  // The two members may share memory because all pairs of a frame are decoded before its first
  // pulse group is built. Decoding pairs inside the subframe loop would overwrite the pulses.
  union {
    TAMR_S16 gathered[KX_M1175_MAX_STAGES * KX_M1175_ORDER];  // the chosen code vectors
    TAMR_S16 v[KX_M1175_SUBFRAME];                            // one pulse group
  } u;
  // The 16 values of filter memory come first, followed by room for one subframe.
  TAMR_S32 filter[KX_M1175_ORDER + KX_M1175_SUBFRAME];
  TAMR_S32 a_Q28[KX_M1175_ORDER];
  TAMR_S32 cos_Q23[KX_M1175_ORDER];  // also the interpolated pairs, converted in place
};
static_assert(sizeof(M1175Work) <= KX_M1175_SCRATCH_SIZE, "scratch fits the size GetInfo reports");

TAMR_S32 hlp_LeS32(const uint8_t *p) { return (TAMR_S32)tts_kx_byte_LeU32(p); }

TAMR_ERROR tts_kx_SecurelyRetrievePointer(KX_HSAFE h, M1175State **state) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_M1175_CHECK, 0);
  if (e != 0) return e;
  if (h.pHandleData == nullptr) return KX_M1175_ERR_NO_HANDLE;
  *state = static_cast<M1175State *>(h.pHandleData);
  return 0;
}

// One set from `p` (`length` bytes, as the length table says).
TAMR_ERROR hlp_ParseSet(const uint8_t *p, TAMR_U32 length, KxM1175Set *set) {
  // The length has to cover the stage count before that count can be read.
  if (length < 4) return KX_M1175_ERR_SIZE;
  const TAMR_S32 S = hlp_LeS32(p);
  // Covers every header read below. With two stages the header takes 4 + 8 + 8 + 20 + 8 = 48
  // bytes, which is 24 + 12 × 2.
  if (S < 1 || S > (TAMR_S32)KX_M1175_MAX_STAGES || length < 24u + 12u * (TAMR_U32)S) return KX_M1175_ERR_SIZE;
  uint64_t vectors = 0;
  *set = KxM1175Set{};
  set->u16Stages = (TAMR_U16)S;
  for (TAMR_S32 s = 0; s < S; ++s) {
    const TAMR_S32 size = hlp_LeS32(p + 4 + 4 * s);
    const TAMR_S32 width = hlp_LeS32(p + 4 + 4 * S + 4 * s);
    // The stage shifts move code vectors by 8 - shift bits.
    const TAMR_S32 shift = hlp_LeS32(p + 24 + 8 * S + 4 * s);
    if (size < 1 || size > 32767 || width < 0 || width > 32 || shift < -23 || shift > 39) return KX_M1175_ERR_SIZE;
    set->as16Sizes[s] = (TAMR_S16)size;
    set->au16Widths[s] = (TAMR_U16)width;
    set->as16Shifts[s] = (TAMR_S16)shift;
    vectors += (uint64_t)size;
  }
  // A code vector is 16 values of 2 bytes, hence 32. One stage of 4 vectors needs exactly 24 + 12
  // + 128 = 164 bytes; a longer set is refused just like a shorter one.
  if ((uint64_t)length != 24u + 12u * (uint64_t)S + 32 * vectors) return KX_M1175_ERR_SIZE;
  // The five values start at 4 + 8 S and this is the second of them. The stage shifts follow all
  // five, at 24 + 8 S.
  set->s32MinDistance = hlp_LeS32(p + 4 + 8 * S + 4);
  // Points into the coder data instead of copying it, so that data must outlive the decoder.
  set->pu8Vectors = p + 24 + 12 * S;
  return 0;
}

// Line spectral pairs from a set's stage indexes.
TAMR_ERROR hlp_DecodePairs(const M1175State *s, M1175Work *w, TAMR_S32 setIndex, const TAMR_U32 *idx,
                           TAMR_S32 *out_Q23) {
  // For the look-ahead spectrum the set number comes straight from the caller, so negative values
  // are caught before the unsigned comparison.
  if (setIndex < 0 || (TAMR_U32)setIndex >= s->u16SetCount) return KX_M1175_ERR_SIZE;
  const KxM1175Set &set = s->sets[setIndex];
  // Only the chosen vectors are gathered, so every stage is handed to the decode routine as a
  // codebook of size 1 with index 0.
  TAMR_S16 ones[KX_M1175_MAX_STAGES], zeros[KX_M1175_MAX_STAGES];
  const uint8_t *stage = set.pu8Vectors;
  for (TAMR_U32 k = 0; k < set.u16Stages; ++k) {
    // An index field can be wider than its stage needs: 7 bits can name entry 127 of a stage of
    // 100 vectors. The check must come before the vector's address is used.
    if (idx[k] >= (TAMR_U32)set.as16Sizes[k]) return KX_M1175_ERR_SIZE;
    const uint8_t *vec = stage + (size_t)idx[k] * KX_M1175_ORDER * 2;
    for (TAMR_U32 j = 0; j < KX_M1175_ORDER; ++j)
      w->u.gathered[k * KX_M1175_ORDER + j] = (TAMR_S16)(TAMR_U16)tts_kx_byte_LeU16(vec + 2 * j);
    // Stages lie back to back, so the step is the whole stage size and not the index chosen.
    stage += (size_t)set.as16Sizes[k] * KX_M1175_ORDER * 2;
    ones[k] = 1;
    zeros[k] = 0;
  }
  tts_kx_fxd_MultiStageVectorDecodeLsp__32BIT(zeros, set.u16Stages, ones, w->u.gathered, KX_M1175_ORDER,
                                              set.as16Shifts, out_Q23);
  tts_kx_fxd_OrderCheckLsp__S32(out_Q23, KX_M1175_ORDER, set.s32MinDistance);
  return 0;
}

// The look-ahead spectrum as stage indexes.
TAMR_ERROR hlp_DecodeNext(const M1175State *s, M1175Work *w, const TAMR_S32 *next, TAMR_S32 nextSet,
                          TAMR_S32 *out_Q23) {
  // A negative index turns into a very large unsigned one (-1 becomes 4294967295) and then fails
  // the range check in hlp_DecodePairs. Entries past the set's stage count are not looked at.
  TAMR_U32 idx[KX_M1175_SPECTRUM];
  for (TAMR_U32 k = 0; k < KX_M1175_SPECTRUM; ++k) idx[k] = (TAMR_U32)next[k];
  return hlp_DecodePairs(s, w, nextSet, idx, out_Q23);
}

// The pairs `lsp_Q23` (in w->cos_Q23, converted in place) to prediction
// coefficients and the subframe's excitation through the synthesis filter.
void hlp_Synthesise(M1175State *s, M1175Work *w, bool expand, const TAMR_S16 *excitation, TAMR_S16 *out) {
  // This overwrites the pairs with their cosines, so the caller has to refill cos_Q23 for every
  // subframe, even when the spectrum has not changed.
  tts_kx_fxd_LspToCosLsp__32BITX(w->cos_Q23, w->cos_Q23, KX_M1175_ORDER);
  tts_kx_fxd_HighPrecisionCosLspToAi__32BIT(w->cos_Q23, w->a_Q28, KX_M1175_ORDER);
  if (expand) tts_kx_fxd_HighPrecisionExpandLpcBandwidth(w->a_Q28, w->a_Q28, kBandwidth_Q15, KX_M1175_ORDER, 0);
  // The filter works on a scratch buffer that starts with its memory. Loading it here and saving
  // it after the call lets the next subframe, or the next frame, continue without a break.
  tts_kx_WZ_S32ToWZ_S32(s->synthMem, w->filter, KX_M1175_ORDER);
  tts_kx_fxd_HighPrecisionFastSynthesisFilter(excitation, out, KX_M1175_SUBFRAME, 0, w->a_Q28, KX_M1175_ORDER,
                                              kFilterCoefShift, w->filter, kFilterStateQ);
  tts_kx_WZ_S32ToWZ_S32(w->filter, s->synthMem, KX_M1175_ORDER);
}

// The pulses of group `g` into w->u.v; their count.
TAMR_S32 hlp_Group(M1175Work *w, TAMR_U32 g, TAMR_U32 signs, TAMR_U32 positions) {
  // The choice must agree with the field widths in the layout: groups 1 and 2 carry 4 sign and 17
  // position bits, the others 5 and 20.
  if (g == 1 || g == 2) return tts_kx_smc1175mrf22_fxd_DecodWFSet1_4p(signs, positions, w->u.v);
  return tts_kx_smc1175mrf22_fxd_DecodWFSet1_5p(signs, positions, w->u.v);
}

// The excitation of regular subframe i.
void hlp_Excite(M1175State *s, M1175Work *w, TAMR_U32 i, TAMR_S32 *lag) {
  const KxM1175Layout &L = s->layout;
  // Fields in order: lag, pitch gain, then signs and positions of each group, followed by a code
  // gain where the group has one. The index f below walks them in the order in which the layout
  // added them.
  const TAMR_U32 *p = w->values + L.au16SubField[i];
  TAMR_S16 *e = s->exc + KX_M1175_HISTORY + i * KX_M1175_SUBFRAME;
  constexpr TAMR_S32 n = KX_M1175_SUBFRAME;
  const bool own = L.u16Mode == 23;
  // In mode 23 the odd subframes code the lag as a 7-bit step of -63 to +64 from the previous one:
  // after lag 100, index 70 gives 107.
  if (i % 2 == 0 || !own)
    *lag = tts_kx_smc1175mrf22_DecodeLag_11_22(i, p[0], *lag);
  else
    *lag = *lag + (TAMR_S32)(p[0] & 127) - 63;
  // Only the history and this frame's earlier subframes lie before the
  // subframe, and a lag must reach back at least one sample: the read is
  // limited to them (damaged or hostile frames name any lag).
  const TAMR_S32 available = (TAMR_S32)(KX_M1175_HISTORY + i * KX_M1175_SUBFRAME);
  // Only the copy is limited. The decoded lag itself stays as it was and remains the base for the
  // next subframe's step. The upper limit grows from 397 in subframe 0 to 637 in subframe 3.
  const TAMR_S32 used = *lag < 1 ? 1 : (*lag > available ? available : *lag);
  // The lagged past is written into the subframe first and then scaled by the pitch gain. The
  // pulse groups are added afterwards, so that gain does not touch them.
  tts_kx_smc1175mrf22_fxd_ExcitWFSet0_Decod_11_22(e, used, n);
  s->gp_Q14 = tts_kx_smc1175mrf22_fxd_qgp[p[1] & 255];
  tts_kx_smc155mrf22_fxd_ScaleExcitation(e, s->gp_Q14, n);
  TAMR_U32 f = 2;
  TAMR_S16 g0 = 0;
  for (TAMR_U32 g = 0; g < L.au16Groups[i]; ++g) {
    const TAMR_S32 pulses = hlp_Group(w, g, p[f], p[f + 1]);
    f += 2;
    // Sharpening takes the previous subframe's pitch gain, not the one just decoded, which is why
    // gpPrev_Q14 is updated only after the last group.
    tts_kx_smc155mrf22_fxd_SharpenPulses(w->u.v, used, s->gpPrev_Q14, n);
    TAMR_S16 gain = 0;
    if (g == 0) {
      // The pulse count is passed on only if the lag spans the whole subframe. A lag below 80
      // passes 0 instead.
      gain = tts_kx_smc1175mrf22_fxd_DecodeCodeGain(p[f++], w->u.v, used >= n ? pulses : 0, s->energies[0], n);
      g0 = gain;
    } else if (own) {
      gain = tts_kx_smc1175mrf22_fxd_DecodeCodeGain(p[f++], w->u.v, pulses, s->energies[g], n);
    } else {
      // Outside mode 23 the further groups have no gain field and follow group 0, with rounding. A
      // group 0 gain of 3000 gives group 1 (3000 × 43690 + 32768) >> 16 = 2000.
      const TAMR_S32 fraction = kGroupFractions[g < 4 ? g - 1 : 3];
      gain = (TAMR_S16)(KX_ADD32(KX_MUL32(g0, fraction), 32768) >> 16);
    }
    s->gains[g] = gain;
    tts_kx_smc155mrf22_fxd_AddPulses(e, w->u.v, gain, n);
  }
  s->gpPrev_Q14 = s->gp_Q14;
}

// What every frame ends with.
void hlp_EndFrame(M1175State *s) {
  // Samples 320 to 716 move to the front. Source and target share samples because the history is
  // longer than the frame, so the copy has to be one that allows overlap.
  tts_kx_OverlapWZ_S16ToWZ_S16(s->exc + KX_M1175_FRAME, s->exc, KX_M1175_HISTORY);
  // A frame decoded without excitation outputs this area as it stands, so it has to be zero before
  // the next call.
  tts_kx_FillZeroWZ_S16(s->exc + KX_M1175_HISTORY, KX_M1175_FRAME);
  ++s->u32FrameCounter;
}

// The field list of the frame, checked against the bytes given, and its
// fields read.
TAMR_ERROR hlp_ReadFrame(M1175State *s, M1175Work *w, const uint8_t *frame, TAMR_U32 byteCount, bool start,
                         TAMR_U32 subframes) {
  TAMR_ERROR e = tts_kx_ReadStream_CheckWhatModeFirst(s->sets, s->u16SetCount, frame, byteCount, s->u16SilentLead,
                                                      start ? 1 : 0, s->u16CodecMode, subframes, &s->layout);
  if (e != 0) return e;
  // The layout can be built from the first few bytes alone. This is where the whole frame is
  // required to be present.
  if (byteCount < s->layout.u32FrameBytes) return KX_M1175_ERR_SIZE;
  s->u16Mode = s->layout.u16Mode;
  tts_kx_cstdlib_memset(w->values, 0, sizeof w->values);
  return tts_kx_smc1175mrf22_ReadStream(frame, s->layout.u32FrameBytes, w->values, s->layout.u16FieldCount,
                                        s->layout.au16Widths);
}

// The handle and the arguments of a frame call.
TAMR_ERROR hlp_ProcessArgs(KX_HSAFE h, const uint8_t *frame, const TAMR_U32 *byteCount, const TAMR_S16 *out,
                           const void *scratch, const TAMR_U32 *outBytes, const TAMR_S32 *next, M1175State **s) {
  TAMR_ERROR e = tts_kx_SecurelyRetrievePointer(h, s);
  if (e != 0) return e;
  // A byte count of zero is reported with the same error as a null pointer.
  if (frame == nullptr || byteCount == nullptr || *byteCount == 0 || out == nullptr || scratch == nullptr ||
      outBytes == nullptr || next == nullptr)
    return KX_M1175_ERR_NULL_ARG;
  return 0;
}

// Collects field widths and the bit total together, so that the frame size always matches the
// field list.
struct LayoutBuilder {
  KxM1175Layout *L;
  TAMR_U32 bits = 0;
  bool full = false;
  void Add(TAMR_U16 width) {
    // Three entries stay free for the closing empty fields. Running full is only noted here and
    // turned into an error once after all fields are added, so the callers of Add need no checks.
    // Mode 23 with five pair stages and 11 groups in each subframe is the longest list, at 154
    // fields.
    if (L->u16FieldCount >= KX_M1175_MAX_FIELDS - 3) {
      full = true;
      return;
    }
    L->au16Widths[L->u16FieldCount++] = width;
    bits += width;
  }
};

}  // namespace

TAMR_ERROR tts_kx_ReadStream_CheckWhatModeFirst(const KxM1175Set *sets, TAMR_U32 setCount, const uint8_t *frame,
                                                TAMR_U32 byteCount, TAMR_U32 silentLead, TAMR_U32 startFlag,
                                                TAMR_U32 codecMode, TAMR_U32 subframes, KxM1175Layout *layout) {
  // The frame's bytes matter only when it announces its own mode. For a start frame or a fixed
  // codecMode the pointer may be null.
  if (layout == nullptr || (frame == nullptr && startFlag == 0 && codecMode == 0)) return KX_M1175_ERR_NULL_ARG;
  *layout = KxM1175Layout{};
  KxM1175Layout &L = *layout;
  LayoutBuilder b{&L};
  if (subframes > 4) subframes = 4;
  if (startFlag != 0) {
    L.u16Mode = kStartMode;
    L.u16PairSet = KX_M1175_NO_PAIRS;
    L.u16Subframes = 4;
    for (TAMR_U32 s = 0; s < 4; ++s) {
      L.au16SubField[s] = L.u16FieldCount;
      // Silent subframes get no fields. With silentLead 1 the frame holds 3 × 31 = 93 bits, so 12
      // bytes; from 4 on it is empty.
      if (s < silentLead) continue;
      L.au16Groups[s] = 1;
      ++L.u16GroupCount;
      b.Add(5);
      b.Add(20);
      b.Add(6);
    }
  } else {
    TAMR_U32 perSubframe[4] = {0, 0, 0, 0};
    if (codecMode >= 1 && codecMode <= 3) {
      L.u16Mode = (TAMR_U16)(19 + codecMode);
      for (TAMR_U32 &g : perSubframe) g = codecMode;
    } else if (codecMode == 0) {
      // Leading ones up to the first zero name the mode.
      TAMR_U32 lead[5] = {};
      static constexpr TAMR_U16 kBits[5] = {1, 1, 1, 1, 1};
      // The mode prefix lies within the first byte, so no more than that is needed here.
      TAMR_ERROR e = tts_kx_smc1175mrf22_ReadStream(frame, byteCount < 1 ? byteCount : 1, lead, 5, kBits);
      if (e != 0) return e;
      TAMR_U32 ones = 0;
      while (ones < 5 && lead[ones] == 1) ++ones;
      static constexpr TAMR_U16 kModes[5] = {15, 16, 17, 18, 23};
      if (ones == 5) return KX_M1175_ERR_SIZE;  // no mode has five leading ones
      L.u16Mode = kModes[ones];
      // The prefix bits are listed as fields too, so reading the frame by its layout later steps
      // over them and the pair fields start at the right bit.
      for (TAMR_U32 k = 0; k <= ones; ++k) b.Add(1);
      if (L.u16Mode == 15 || L.u16Mode == 16 || L.u16Mode == 17)
        for (TAMR_U32 &g : perSubframe) g = (TAMR_U32)L.u16Mode - 14;
      if (L.u16Mode == 18 || L.u16Mode == 23) {
        // The counts follow the mode bits: four 2-bit (mode 18) or 3-bit
        // (mode 23) fields.
        const TAMR_U16 width = L.u16Mode == 18 ? 2 : 3;
        TAMR_U16 widths[9] = {1, 1, 1, 1, 1, width, width, width, width};
        const TAMR_U32 at = ones + 1;
        // Mode 18 has only four prefix bits, so its first count sits at entry 4, where mode 23
        // still has a prefix bit.
        if (L.u16Mode == 18) widths[4] = width;
        TAMR_U32 counts[9] = {};
        // Prefix and counts take 12 bits in mode 18 and 17 bits in mode 23, so three bytes are
        // enough for both.
        e = tts_kx_smc1175mrf22_ReadStream(frame, byteCount < 3 ? byteCount : 3, counts, at + 4, widths);
        if (e != 0) return e;
        for (TAMR_U32 s = 0; s < 4; ++s) {
          // A count of 2 means 3 groups in mode 18 and 6 in mode 23. The largest possible, 7 + 4 =
          // 11, fits the per-group arrays of the state.
          perSubframe[s] = counts[at + s] + (L.u16Mode == 18 ? 1 : 4);
          b.Add(width);
        }
      }
    } else {
      return KX_M1175_ERR_SIZE;
    }
    L.u16PairSet = L.u16Mode == 15 ? 1 : 0;
    if (L.u16PairSet >= setCount || sets == nullptr) return KX_M1175_ERR_SIZE;
    const KxM1175Set &set = sets[L.u16PairSet];
    L.u16PairField = L.u16FieldCount;
    for (TAMR_U32 k = 0; k < set.u16Stages; ++k) b.Add(set.au16Widths[k]);
    L.u16Subframes = (TAMR_U16)subframes;
    const bool own = L.u16Mode == 23;
    for (TAMR_U32 s = 0; s < 4; ++s) {
      L.au16Groups[s] = (TAMR_U16)perSubframe[s];
      // Group counts are recorded for all four subframes, but only the wanted ones add fields. The
      // frame size therefore depends on the number of subframes asked for.
      if (s >= subframes) continue;
      L.au16SubField[s] = L.u16FieldCount;
      L.u16GroupCount = (TAMR_U16)(L.u16GroupCount + perSubframe[s]);
      // Even subframes carry a full 9-bit lag. Odd ones carry a shorter field that is decoded
      // relative to the lag before it.
      b.Add(s % 2 == 0 ? 9 : (own ? 7 : 5));
      b.Add(8);
      for (TAMR_U32 g = 0; g < perSubframe[s]; ++g) {
        const bool four = g == 1 || g == 2;
        b.Add(four ? 4 : 5);
        b.Add(four ? 17 : 20);
        // Must match hlp_Excite, which reads a gain after group 0 and, in mode 23, after every
        // group. A difference would shift all later fields.
        if (g == 0 || own) b.Add(6);
      }
    }
  }
  if (b.full) return KX_M1175_ERR_SIZE;
  for (int k = 0; k < 3; ++k) L.au16Widths[L.u16FieldCount + k] = 0;
  // Rounded up to whole bytes: 93 bits take 12.
  L.u32FrameBytes = (b.bits + 7) / 8;
  if (L.u32FrameBytes > KX_M1175_MAX_FRAME) return KX_M1175_ERR_SIZE;
  return 0;
}

TAMR_ERROR tts_kx_smc1175mrf22spi_GetInfo(TAMR_U32 silentLead, TAMR_U32 codecMode, TAMR_U32 flag,
                                          KxM1175Info *info) {
  if (info == nullptr) return KX_M1175_ERR_NULL_ARG;
  *info = KxM1175Info{};
  info->u32CodecId = KX_M1175_CODEC_ID;
  info->u32PcmBytes = 2 * KX_M1175_FRAME;
  info->u32Delay = KX_M1175_DELAY;
  info->u32MaxFrame = KX_M1175_MAX_FRAME;
  info->u32Subframes = 4;
  // With flag 1 the two memory sizes are reported as 0; the other values do not change.
  info->u32StateSize = flag == 1 ? 0 : KX_M1175_STATE_SIZE;
  info->u32ScratchSize = flag == 1 ? 0 : KX_M1175_SCRATCH_SIZE;
  info->au32Unused[0] = info->au32Unused[1] = 21500;
  info->au32Unused[2] = 104;
  info->au32Unused[3] = 832;
  info->au32Unused[4] = 1704;
  info->u32SilentLead = silentLead;
  info->u32CodecMode = codecMode;
  return 0;
}

TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderOpen(TAMR_U32 silentLead, TAMR_U32 codecMode, const void *data,
                                              TAMR_U32 length, void *state, KX_HSAFE *phDecoder) {
  if (state == nullptr) return KX_M1175_ERR_NULL_ARG;
  if (phDecoder == nullptr) return KX_M1175_ERR_NO_HANDLE;
  *phDecoder = tts_kx_safeh_GetNullHandle();
  // From here on a failure leaves the caller with the null handle set just above.
  if (data == nullptr) return KX_M1175_ERR_NULL_ARG;
  if (codecMode > 3 || silentLead > 0xffff) return KX_M1175_ERR_SIZE;
  const uint8_t *d = static_cast<const uint8_t *>(data);
  if (length < 4) return KX_M1175_ERR_SIZE;
  const TAMR_U32 T = tts_kx_byte_LeU32(d);
  // Computed in 64 bits, because 4 × T wraps in 32 bits: T = 0x40000000 would come out as 0 and
  // pass.
  if (T < 1 || (uint64_t)4 + 4 * (uint64_t)T > length) return KX_M1175_ERR_SIZE;
  auto *s = static_cast<M1175State *>(state);
  tts_kx_cstdlib_memset(s, 0, sizeof *s);
  uint64_t at = 4 + 4 * (uint64_t)T;
  for (TAMR_U32 i = 0; i < T; ++i) {
    const TAMR_U32 n = tts_kx_byte_LeU32(d + 4 + 4 * (size_t)i);
    if (at + n > length) return KX_M1175_ERR_SIZE;
    KxM1175Set set{};
    // Sets that will not be kept are parsed as well, so a malformed one anywhere in the data makes
    // the open fail.
    const TAMR_ERROR e = hlp_ParseSet(d + at, n, &set);
    if (e != 0) return e;
    if (i < kMaxSets) s->sets[i] = set;
    at += n;
  }
  s->u16SetCount = (TAMR_U16)(T < kMaxSets ? T : kMaxSets);
  s->u16SilentLead = (TAMR_U16)silentLead;
  s->u16CodecMode = (TAMR_U16)codecMode;
  *phDecoder = KX_HSAFE{s, KX_M1175_CHECK};
  // The zeroed state is not yet a valid start: pairs, gain memories and the sharpening gain have
  // nonzero initial values.
  return tts_kx_smc1175mrf22spi_DecoderResetMemory(*phDecoder);
}

TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderClose(KX_HSAFE hDecoder) {
  M1175State *s = nullptr;
  // Only checks the handle. The state memory belongs to the caller, so nothing is released here.
  return tts_kx_SecurelyRetrievePointer(hDecoder, &s);
}

TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderResetMemory(KX_HSAFE hDecoder) {
  M1175State *s = nullptr;
  TAMR_ERROR e = tts_kx_SecurelyRetrievePointer(hDecoder, &s);
  if (e != 0) return e;
  // Clears the signal history only. The codebook sets, silentLead and codecMode stay, so the
  // decoder can go on with new speech without being opened again. lspNext_Q23 is left alone too,
  // since each synthesised regular frame fills it before use.
  tts_kx_FillZeroWZ_S16(s->exc, KX_M1175_HISTORY + KX_M1175_FRAME);
  tts_kx_FillZeroWZ_S32(s->synthMem, KX_M1175_ORDER);
  for (TAMR_S16 &g : s->gains) g = 0;
  s->gp_Q14 = 0;
  s->gpPrev_Q14 = kSharpeningReset_Q14;
  for (auto &m : s->energies) tts_kx_FillWZ_S32(m, kEnergyReset, 4);
  TAMR_S16 spread[KX_M1175_ORDER];
  tts_kx_fxd_LinSpace(spread, 0, KX_FXD_PI_Q13, KX_M1175_ORDER);
  // Starts from pairs spread evenly between 0 and pi. The shift by 10 takes them from Q13 to Q23.
  for (TAMR_U32 j = 0; j < KX_M1175_ORDER; ++j) s->lspPrev_Q23[j] = (TAMR_S32)spread[j] << 10;
  tts_kx_WZ_S32ToWZ_S32(s->lspPrev_Q23, s->lspCur_Q23, KX_M1175_ORDER);
  s->u32FrameCounter = 0;
  return 0;
}

TAMR_ERROR tts_kx_smc1175mrf22spi_getDecoderBufferSize(KX_HSAFE hDecoder, const uint8_t *frame, TAMR_U32 byteCount,
                                                       TAMR_U32 *frameSize, TAMR_U32 *outBytes, TAMR_U32 startFlag,
                                                       TAMR_U32 *subframes) {
  M1175State *s = nullptr;
  TAMR_ERROR e = tts_kx_SecurelyRetrievePointer(hDecoder, &s);
  if (e != 0) return e;
  if (frameSize == nullptr || outBytes == nullptr || subframes == nullptr) return KX_M1175_ERR_NULL_ARG;
  *frameSize = 0;
  *subframes = 0;
  // Nothing wanted means nothing to size, so the frame is not looked at and may even be null.
  if (*outBytes == 0) return 0;
  if (*outBytes >= 2 * KX_M1175_FRAME) {
    *outBytes = 2 * KX_M1175_FRAME;
    *subframes = 4;
  } else {
    // An odd byte count loses its last byte: 481 bytes give 240 samples, so 480 bytes and 3
    // subframes.
    const TAMR_U32 samples = (*outBytes / 2) % KX_M1175_FRAME;
    *outBytes = 2 * samples;
    *subframes = samples > 240 ? 4 : (samples > 160 ? 3 : (samples > 80 ? 2 : (samples > 0 ? 1 : 0)));
  }
  // A start frame is sized with all its subframes whatever was asked for. The layout left in the
  // state is only temporary, as each process call builds its own.
  e = tts_kx_ReadStream_CheckWhatModeFirst(s->sets, s->u16SetCount, frame, byteCount, s->u16SilentLead, startFlag,
                                           s->u16CodecMode, *subframes, &s->layout);
  if (e != 0) return e;
  *frameSize = s->layout.u32FrameBytes;
  return 0;
}

TAMR_ERROR tts_kx_smc1175mrf22spi_getSpectrum(KX_HSAFE hDecoder, const uint8_t *frame, TAMR_U32 byteCount,
                                              TAMR_S32 *indexes, TAMR_S32 *setFlag) {
  M1175State *s = nullptr;
  TAMR_ERROR e = tts_kx_SecurelyRetrievePointer(hDecoder, &s);
  if (e != 0) return e;
  if (frame == nullptr || indexes == nullptr || setFlag == nullptr) return KX_M1175_ERR_NULL_ARG;
  // A local layout, so looking ahead at a following frame does not disturb the one held in the
  // state.
  KxM1175Layout L{};
  // Asking for 0 subframes ends the field list after the pair indexes. The frame is taken as a
  // regular one, since a start frame has no pairs.
  e = tts_kx_ReadStream_CheckWhatModeFirst(s->sets, s->u16SetCount, frame, byteCount, s->u16SilentLead, 0,
                                           s->u16CodecMode, 0, &L);
  if (e != 0) return e;
  // Room for 9 mode and count fields, the stage indexes and five more, so reading five values from
  // the first pair field stays inside. A set with fewer stages gives 0 for the rest.
  TAMR_U32 values[KX_M1175_MAX_STAGES + 9 + KX_M1175_SPECTRUM] = {};
  e = tts_kx_smc1175mrf22_ReadStream(frame, byteCount < L.u32FrameBytes ? byteCount : L.u32FrameBytes, values,
                                     L.u16FieldCount, L.au16Widths);
  if (e != 0) return e;
  for (TAMR_U32 k = 0; k < KX_M1175_SPECTRUM; ++k) indexes[k] = (TAMR_S32)values[L.u16PairField + k];
  *setFlag = L.u16PairSet == 1 ? 1 : 0;
  return 0;
}

TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderProcess_F1(KX_HSAFE hDecoder, const uint8_t *frame, TAMR_U32 *byteCount,
                                                    TAMR_S16 *out, void *scratch, TAMR_U32 *outBytes,
                                                    const TAMR_S32 *next, TAMR_S32 nextSet, TAMR_U32 synthesise) {
  M1175State *s = nullptr;
  TAMR_ERROR e = hlp_ProcessArgs(hDecoder, frame, byteCount, out, scratch, outBytes, next, &s);
  if (e != 0) return e;
  auto *w = static_cast<M1175Work *>(scratch);
  if ((e = hlp_ReadFrame(s, w, frame, *byteCount, true, 4)) != 0) return e;
  if (synthesise != 0) {
    // A start frame carries no pairs of its own and borrows those of the following frame for all
    // four subframes.
    if ((e = hlp_DecodeNext(s, w, next, nextSet, s->lspCur_Q23)) != 0) return e;
    // Also stored as the previous pairs, so the next regular frame interpolates from them and not
    // from the reset values.
    tts_kx_WZ_S32ToWZ_S32(s->lspCur_Q23, s->lspPrev_Q23, KX_M1175_ORDER);
  }
  constexpr TAMR_S32 n = KX_M1175_SUBFRAME;
  for (TAMR_U32 i = 0; i < 4; ++i) {
    TAMR_S16 *x = s->exc + KX_M1175_HISTORY + i * n;
    tts_kx_FillZeroWZ_S16(x, n);
    s->gp_Q14 = 0;
    s->gains[0] = 0;
    // Silent subframes keep zero excitation but still pass through the filter, which lets its
    // memory ring out.
    if (i >= s->u16SilentLead) {
      const TAMR_U32 *p = w->values + s->layout.au16SubField[i];
      TAMR_S16 *v = w->u.v;
      tts_kx_smc1175mrf22_fxd_DecodWFSet1_5p(p[0], p[1], v);
      // Sharpened by the previous pitch gain on itself (only the first
      // subframe after a reset has one).
      for (TAMR_S32 k = 0; k < n; ++k) {
        // A rounded Q14 product. With a gain of 3276, a pulse of 4096 gains 819 and becomes 4915;
        // both steps saturate.
        const TAMR_S16 add =
            KX_SAT16(KX_ADD32(KX_MUL32(KX_MUL16_16(s->gpPrev_Q14, v[k]), 2), 16384) >> 15);
        v[k] = tts_kx_fxd_S16SatAddS16S16(v[k], add);
      }
      s->gains[0] = tts_kx_smc1175mrf22_fxd_DecodeCodeGain(p[2], v, 0, s->energies[0], n);
      tts_kx_smc155mrf22_fxd_AddPulses(x, v, s->gains[0], n);
    }
    // The pitch gain is 0 throughout a start frame, so the first subframe of the following frame
    // is not sharpened either.
    s->gpPrev_Q14 = s->gp_Q14;
    TAMR_S16 *o = out + i * n;
    if (synthesise != 0) {
      // Copied again for each subframe because hlp_Synthesise converts the pairs in place.
      tts_kx_WZ_S32ToWZ_S32(s->lspCur_Q23, w->cos_Q23, KX_M1175_ORDER);
      hlp_Synthesise(s, w, false, x, o);
    } else {
      tts_kx_WZ_S16ToWZ_S16(x, o, n);
    }
  }
  hlp_EndFrame(s);
  *byteCount = s->layout.u32FrameBytes;
  *outBytes += 2 * KX_M1175_FRAME;
  return 0;
}

TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderProcess(KX_HSAFE hDecoder, const uint8_t *frame, TAMR_U32 *byteCount,
                                                 TAMR_S16 *out, void *scratch, TAMR_U32 *outBytes,
                                                 const TAMR_S32 *next, TAMR_S32 nextSet, TAMR_U32 subframes,
                                                 TAMR_U32 synthesise, TAMR_U32 excite) {
  M1175State *s = nullptr;
  TAMR_ERROR e = hlp_ProcessArgs(hDecoder, frame, byteCount, out, scratch, outBytes, next, &s);
  if (e != 0) return e;
  if (subframes < 1 || subframes > 4) return KX_M1175_ERR_SIZE;
  auto *w = static_cast<M1175Work *>(scratch);
  if ((e = hlp_ReadFrame(s, w, frame, *byteCount, false, subframes)) != 0) return e;
  if (synthesise != 0) {
    // The last two subframes interpolate towards the following frame, so its pairs are needed
    // before the loop starts.
    if ((e = hlp_DecodeNext(s, w, next, nextSet, s->lspNext_Q23)) != 0) return e;
    if ((e = hlp_DecodePairs(s, w, s->layout.u16PairSet, w->values + s->layout.u16PairField, s->lspCur_Q23)) != 0)
      return e;
  }
  // The lag is passed along between the subframes of one frame but starts anew with each frame.
  TAMR_S32 lag = 0;
  constexpr TAMR_S32 n = KX_M1175_SUBFRAME;
  for (TAMR_U32 i = 0; i < subframes; ++i) {
    TAMR_S16 *x = s->exc + KX_M1175_HISTORY + i * n;
    if (excite != 0) hlp_Excite(s, w, i, &lag);
    TAMR_S16 *o = out + i * n;
    if (synthesise != 0) {
      // The end points change after subframe 1, which keeps the steps even: 0.875 of the way from
      // previous to current is followed by 0.125 from current to next, a quarter of a frame
      // further.
      const TAMR_S32 *from = i < 2 ? s->lspPrev_Q23 : s->lspCur_Q23;
      const TAMR_S32 *to = i < 2 ? s->lspCur_Q23 : s->lspNext_Q23;
      tts_kx_fxd_InterpolateVectors_32BIT(from, to, w->cos_Q23, kPairWeights_Q23[i], KX_M1175_ORDER);
      hlp_Synthesise(s, w, true, x, o);
    } else {
      tts_kx_WZ_S16ToWZ_S16(x, o, n);
    }
  }
  // The look-ahead pairs are not carried over, because the following frame decodes its own from
  // its pair fields.
  if (synthesise != 0) tts_kx_WZ_S32ToWZ_S32(s->lspCur_Q23, s->lspPrev_Q23, KX_M1175_ORDER);
  hlp_EndFrame(s);
  *byteCount = s->layout.u32FrameBytes;
  *outBytes += 2 * KX_M1175_SUBFRAME * subframes;
  return 0;
}
