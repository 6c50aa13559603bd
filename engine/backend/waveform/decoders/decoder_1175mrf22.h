// Speech decoder 1175mrf22 of the polyphone voice fonts: a fixed-point
// code-excited linear-prediction decoder for 22050 Hz speech, frames of 320
// samples in four subframes of 80, order-16 line spectral pairs from
// multi-stage codebooks carried by the voice font, and a number of pulse
// groups per subframe chosen by a mode that each frame announces in its
// first bits. It is driven frame by frame by the polyphone decoder
// (poly_decode.h), every chunk from its first frame on, and shares the
// excitation core and tables of 155mrf22 (whose stand-in gains it inherits:
// polyphone speech is not reproduced faithfully).
//
// Coder data (the "CODR" chunk), least significant bit first:
//   bits 0-31    not used here            bits 32-63  not used here
//   bits 64-79   silentLead               bits 80-95  codecMode (0: frames
//                                                     announce their mode;
//                                                     1, 2, 3: modes 20 ... 22)
//   bits 96-127  T, the number of codebook sets
// The decoder is opened on the data from byte 12, little-endian i32 values:
//   T, then T byte lengths, then each set:
//     S stages | S stage sizes | S index widths | 5 values (the second the
//     minimum pair distance) | S stage shifts | per stage its code vectors
//     of 16 i16 (Q13)
//   each set exactly 24 + 12 S + 32 × (sum of stage sizes) bytes.
// Set 1 serves mode 15, set 0 every other mode with pairs.
//
// Frame kinds (from the first bits):
//   start frame (a chunk's first)  no mode bits; 5 pulses in each subframe
//                                  from silentLead on; the next frame's pairs
//   0                 mode 15      1 group a subframe, set 1
//   1 0               mode 16      2 groups
//   1 1 0             mode 17      3 groups
//   1 1 1 0 + 4 × 2   mode 18      count + 1 groups per subframe
//   1 1 1 1 0 + 4 × 3 mode 23      count + 4 groups, each with its own gain
//   (codecMode 1 ... 3)  modes 20 ... 22 with 1 ... 3 groups, no mode bits
// Frame fields after the mode bits: the pair-stage indexes, then per decoded
// subframe: lag (9 bits in subframes 0 and 2; 5, in mode 23 7, in 1 and 3),
// pitch gain (8), group 0 signs (5) positions (20) code gain (6), groups 1
// and 2 signs (4) positions (17), later groups signs (5) positions (20),
// and in mode 23 a code gain (6) for every group after the first.
// Start frame: per coded subframe signs (5), positions (20), code gain (6).
#ifndef KX_WAVEFORM_DECODER_1175MRF22_H
#define KX_WAVEFORM_DECODER_1175MRF22_H

#include <stdint.h>

#include "backend/waveform/decoders/decoder_155mrf22.h"
#include "kx_tts.h"

constexpr TAMR_U16 KX_MOD_SMC_1175MRF22 = 196;
constexpr TAMR_ERROR KX_M1175_ERR_NULL_ARG = tts_kx_err_Make(KX_MOD_SMC_1175MRF22, 1, KX_ERR_NULL_ARG);   // 0x8c402006
constexpr TAMR_ERROR KX_M1175_ERR_NO_HANDLE = tts_kx_err_Make(KX_MOD_SMC_1175MRF22, 1, KX_ERR_INVALID_HANDLE);  // 0x8c402008
constexpr TAMR_ERROR KX_M1175_ERR_SIZE = tts_kx_err_Make(KX_MOD_SMC_1175MRF22, 1, KX_ERR_BUFFER_TOO_SMALL);  // 0x8c402009
static_assert(KX_M1175_ERR_NULL_ARG == 0x8c402006u && KX_M1175_ERR_SIZE == 0x8c402009u);

constexpr TAMR_U32 KX_M1175_CHECK = 65732;
constexpr TAMR_U32 KX_M1175_CODEC_ID = 4007;
constexpr TAMR_U32 KX_M1175_STATE_SIZE = 2512;
constexpr TAMR_U32 KX_M1175_SCRATCH_SIZE = 1404;
constexpr TAMR_U32 KX_M1175_MAX_FRAME = 213;  // bytes of the largest frame
constexpr TAMR_U32 KX_M1175_DELAY = 40;       // samples
constexpr TAMR_U32 KX_M1175_FRAME = 320;
constexpr TAMR_U32 KX_M1175_SUBFRAME = 80;
constexpr TAMR_U32 KX_M1175_ORDER = 16;
constexpr TAMR_U32 KX_M1175_HISTORY = 397;
constexpr TAMR_U32 KX_M1175_MAX_STAGES = 5;  // the look-ahead spectrum holds five indexes
constexpr TAMR_U32 KX_M1175_MAX_GROUPS = 13;
constexpr TAMR_U32 KX_M1175_MAX_FIELDS = 160;
constexpr TAMR_U32 KX_M1175_SPECTRUM = 5;
constexpr TAMR_U32 KX_M1175_CODER_HEADER = 16;  // bytes of the coder-data header
constexpr TAMR_U32 KX_M1175_CODER_TABLES = 12;  // where the decoder's part begins

struct KxM1175Info {
  TAMR_U32 u32CodecId;     // 4007
  TAMR_U32 u32PcmBytes;    // 640 a frame
  TAMR_U32 u32Delay;       // 40 samples
  TAMR_U32 u32MaxFrame;    // 213 bytes
  TAMR_U32 u32Subframes;   // 4
  TAMR_U32 u32StateSize;   // 2512 (0 with flag 1)
  TAMR_U32 u32ScratchSize; // 1404 (0 with flag 1)
  TAMR_U32 au32Unused[5];  // 21500, 21500, 104, 832, 1704
  TAMR_U32 u32SilentLead;
  TAMR_U32 u32CodecMode;
};

// One codebook set, as the opened decoder holds it.
struct KxM1175Set {
  TAMR_U16 u16Stages;
  TAMR_S16 as16Sizes[KX_M1175_MAX_STAGES];
  TAMR_U16 au16Widths[KX_M1175_MAX_STAGES];
  TAMR_S16 as16Shifts[KX_M1175_MAX_STAGES];
  TAMR_S32 s32MinDistance;
  const uint8_t *pu8Vectors;  // in the caller's coder data
};

// The field list of one frame.
struct KxM1175Layout {
  TAMR_U16 u16Mode;         // 15 ... 23 (19: start frame)
  TAMR_U16 u16PairSet;      // 0 or 1; KX_M1175_NO_PAIRS for the start frame
  TAMR_U16 u16PairField;    // field of the first stage index
  TAMR_U16 u16Subframes;    // subframes listed
  TAMR_U16 au16Groups[4];   // pulse groups per subframe
  TAMR_U16 au16SubField[4]; // first field of each subframe
  TAMR_U16 u16GroupCount;
  TAMR_U16 u16FieldCount;   // without the three closing empty fields
  TAMR_U32 u32FrameBytes;
  TAMR_U16 au16Widths[KX_M1175_MAX_FIELDS];
};
constexpr TAMR_U16 KX_M1175_NO_PAIRS = 0xffff;

// Builds the field list of the frame at `frame` (`byteCount` bytes readable;
// bits past them read as 0): the start frame when `startFlag` is set, else
// the mode from the first bits (codecMode 0) or from codecMode. 0x8c402009
// when the frame needs a set the coder data lacks, its leading bits name no
// mode, or it would exceed 213 bytes.
TAMR_ERROR tts_kx_ReadStream_CheckWhatModeFirst(KX_IN const KxM1175Set *sets, TAMR_U32 setCount,
                                                KX_IN const uint8_t *frame, TAMR_U32 byteCount,
                                                TAMR_U32 silentLead, TAMR_U32 startFlag, TAMR_U32 codecMode,
                                                TAMR_U32 subframes, KX_OUT KxM1175Layout *layout);

// Null info gives 0x8c402006.
TAMR_ERROR tts_kx_smc1175mrf22spi_GetInfo(TAMR_U32 silentLead, TAMR_U32 codecMode, TAMR_U32 flag,
                                          KX_OUT KxM1175Info *info);
// Opens on the coder data from byte 12 (`length` bytes, kept borrowed until
// the close) in the caller's zeroed state of 2512 bytes. 0x8c402006 null
// state or data, 0x8c402008 null handle record, 0x8c402009 a set whose
// length disagrees with its content (or that the data does not hold).
TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderOpen(TAMR_U32 silentLead, TAMR_U32 codecMode, KX_IN const void *data,
                                              TAMR_U32 length, KX_INOUT void *state, KX_OUT KX_HSAFE *phDecoder);
TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderClose(KX_HSAFE hDecoder);
TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderResetMemory(KX_HSAFE hDecoder);
// From the wanted output bytes: 0 gives frame size 0; 640 or more 640 and 4
// subframes; else e = (bytes / 2) mod 320 samples, bytes = 2e, subframes
// 4 (e > 240), 3 (> 160), 2 (> 80), 1 (> 0), 0. Then builds the field list
// of the frame at `frame` and gives its size in bytes.
TAMR_ERROR tts_kx_smc1175mrf22spi_getDecoderBufferSize(KX_HSAFE hDecoder, KX_IN const uint8_t *frame,
                                                       TAMR_U32 byteCount, KX_OUT TAMR_U32 *frameSize,
                                                       KX_INOUT TAMR_U32 *outBytes, TAMR_U32 startFlag,
                                                       KX_OUT TAMR_U32 *subframes);
// The five fields from the frame's first pair index on and its set (mode
// 15: 1, else 0).
TAMR_ERROR tts_kx_smc1175mrf22spi_getSpectrum(KX_HSAFE hDecoder, KX_IN const uint8_t *frame, TAMR_U32 byteCount,
                                              KX_OUT TAMR_S32 *indexes, KX_OUT TAMR_S32 *setFlag);
// A start frame: 320 samples. *byteCount in: readable bytes, out: the frame
// size; *outBytes grows by 640. `next`/`nextSet`: the following frame's
// spectrum, whose pairs this frame takes.
TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderProcess_F1(KX_HSAFE hDecoder, KX_IN const uint8_t *frame,
                                                    KX_INOUT TAMR_U32 *byteCount, KX_OUT TAMR_S16 *out,
                                                    KX_INOUT void *scratch, KX_INOUT TAMR_U32 *outBytes,
                                                    KX_IN const TAMR_S32 *next, TAMR_S32 nextSet,
                                                    TAMR_U32 synthesise);
// Any other frame, `subframes` (1 ... 4) of it; *outBytes grows by 160 a
// subframe. Without `synthesise` the pairs and the filter are skipped (the
// output is the excitation), without `excite` also the excitation (zeros).
TAMR_ERROR tts_kx_smc1175mrf22spi_DecoderProcess(KX_HSAFE hDecoder, KX_IN const uint8_t *frame,
                                                 KX_INOUT TAMR_U32 *byteCount, KX_OUT TAMR_S16 *out,
                                                 KX_INOUT void *scratch, KX_INOUT TAMR_U32 *outBytes,
                                                 KX_IN const TAMR_S32 *next, TAMR_S32 nextSet, TAMR_U32 subframes,
                                                 TAMR_U32 synthesise, TAMR_U32 excite);

// The excitation core under this decoder's names: the arithmetic and
// tables of 155mrf22.
inline TAMR_S32 tts_kx_smc1175mrf22_DecodeLag_11_22(TAMR_U32 subframe, TAMR_U32 index, TAMR_S32 previousLag) {
  return tts_kx_smc155mrf22_DecodeLag_11_22(subframe, index, previousLag);
}
inline void tts_kx_smc1175mrf22_fxd_ExcitWFSet0_Decod_11_22(TAMR_S16 *exc, TAMR_S32 lag, TAMR_S32 n) {
  tts_kx_smc155mrf22_fxd_ExcitWFSet0_Decod_11_22(exc, lag, n);
}
inline TAMR_S32 tts_kx_smc1175mrf22_fxd_DecodWFSet1_5p(TAMR_U32 signs, TAMR_U32 positions, TAMR_S16 *v) {
  return tts_kx_smc155mrf22_fxd_DecodWFSet1_5p(signs, positions, v);
}
inline TAMR_S32 tts_kx_smc1175mrf22_fxd_DecodWFSet1_4p(TAMR_U32 signs, TAMR_U32 positions, TAMR_S16 *v) {
  return tts_kx_smc155mrf22_fxd_DecodWFSet1_4p(signs, positions, v);
}
inline TAMR_S16 tts_kx_smc1175mrf22_fxd_DecodeCodeGain(TAMR_U32 index, const TAMR_S16 *v, TAMR_S32 pulses,
                                                       TAMR_S32 *memory, TAMR_S32 n) {
  return tts_kx_smc155mrf22_fxd_DecodeCodeGain(index, v, pulses, memory, n);
}
inline TAMR_S32 tts_kx_smc1175mrf22_fxd_gain_predict(const TAMR_S16 *v, const TAMR_S32 *memory, TAMR_S32 n) {
  return tts_kx_smc155mrf22_fxd_gain_predict(v, memory, n);
}
inline TAMR_S32 tts_kx_smc1175mrf22_fxd_gain_predict_pulses(TAMR_S32 pulses, const TAMR_S32 *memory) {
  return tts_kx_smc155mrf22_fxd_gain_predict_pulses(pulses, memory);
}
inline void tts_kx_smc1175mrf22_fxd_gain_update(TAMR_S32 *memory, TAMR_S16 factor_Q12, TAMR_S32 offset) {
  tts_kx_smc155mrf22_fxd_gain_update(memory, factor_Q12, offset);
}
inline TAMR_S32 tts_kx_smc1175mrf22_DecodeLag_8(TAMR_U32 subframe, TAMR_U32 index, TAMR_S32 previousLag,
                                                TAMR_S32 *fraction) {
  return tts_kx_smc155mrf22_DecodeLag_8(subframe, index, previousLag, fraction);
}
inline void tts_kx_smc1175mrf22_fxd_ExcitWFSet0_Decod_8Khz(TAMR_S16 *exc, TAMR_S32 lag, TAMR_S32 fraction,
                                                           TAMR_S32 n) {
  tts_kx_smc155mrf22_fxd_ExcitWFSet0_Decod_8Khz(exc, lag, fraction, n);
}
inline constexpr const TAMR_S16 (&tts_kx_smc1175mrf22_fxd_qgp)[256] = tts_kx_smc155mrf22_fxd_qgp;
inline constexpr const TAMR_S16 (&tts_kx_smc1175mrf22_fxd_qgc)[64] = tts_kx_smc155mrf22_fxd_qgc;
inline constexpr const TAMR_S16 (&tts_kx_smc1175mrf22_fxd_pred)[4] = tts_kx_smc155mrf22_fxd_pred;
inline constexpr const TAMR_S16 (&tts_kx_smc1175mrf22_s16LongTermInterpolationTable)[40] =
    tts_kx_smc155mrf22_s16LongTermInterpolationTable;
constexpr TAMR_S32 tts_kx_smc1175mrf22_qgc_length = 64;

#endif
