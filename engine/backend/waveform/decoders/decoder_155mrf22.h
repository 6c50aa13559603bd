// "decoder/155mrf22": a fixed-point code-excited linear-prediction decoder
// for 22050 Hz speech: frames of 320 samples in four subframes of 80,
// multi-stage vector-quantised line spectral pairs of order 16, an
// integer-lag adaptive codebook, pulse codebooks and predicted code gains.
// The frame layer of dec_frame.h serves dec_I; the excitation core (lags,
// pulses, gains and their tables) is shared with the polyphone coder.
//
// Not every table value of this coder is known: the pitch gains and code
// gains that are not are stand-ins (see decoder_155mrf22_tables.cpp), so the
// decoder runs every path of the format but does not reproduce recorded
// speech faithfully.
//
// Initialisation data (little-endian):
//   0        u16  codec id, 4005
//   2        u16  mode; the low two bits are used (0 ... 3)
//   4        u16  warm-up frames
//   6        u16  reserved
//   8        i32  K, line-spectral-pair codebook stages (1 ... 5 here)
//   12       K × i32  entries of each stage (1 ... 32767)
//   12 + 4K  K × i32  one further value per stage (not read)
//   12 + 8K  5 × i32  the second is handed to the pair ordering; the others
//                     are not read
//   32 + 8K  entries × 16 × i16  the code vectors, stage after stage
// From offset 8 the data is exactly 8K + 24 + 32 × (sum of entries) bytes.
//
// Frames (28, 37 or 49 bytes by mode, see tts_kx_au16BitAllocationTable)
// are a bit string read least significant bit of each byte first; each
// parameter is assembled least significant bit first.
#ifndef KX_WAVEFORM_DECODER_155MRF22_H
#define KX_WAVEFORM_DECODER_155MRF22_H

#include <stdint.h>

#include "backend/waveform/decoders/dec_i.h"
#include "backend/waveform/dsp/fxd_arith.h"

// Frame layer "ZJMC155MRF22" (99) and codec layer "SMC155MRF22" (98).
constexpr TAMR_U16 KX_MOD_ZJMC_155MRF22 = 99;
constexpr TAMR_U16 KX_MOD_SMC_155MRF22 = 98;
constexpr TAMR_ERROR tts_kx_mrf22_Err(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_ZJMC_155MRF22, 3, cause);
}
constexpr TAMR_ERROR tts_kx_mrf22codec_Err(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_SMC_155MRF22, 1, cause);
}
constexpr TAMR_ERROR KX_MRF22_ERR_NOT_SUPPORTED = tts_kx_mrf22_Err(KX_ERR_NOT_SUPPORTED);     // 0x86306001
constexpr TAMR_ERROR KX_MRF22_ERR_NULL_ARG = tts_kx_mrf22_Err(KX_ERR_NULL_ARG);               // 0x86306006
constexpr TAMR_ERROR KX_MRF22_ERR_INVALID_ARG = tts_kx_mrf22_Err(KX_ERR_INVALID_ARG);         // 0x86306007
constexpr TAMR_ERROR KX_MRF22_ERR_INVALID_HANDLE = tts_kx_mrf22_Err(KX_ERR_INVALID_HANDLE);   // 0x86306008
constexpr TAMR_ERROR KX_MRF22_ERR_NO_MEMORY = tts_kx_mrf22_Err(KX_ERR_NO_MEMORY);             // 0x8630600a
constexpr TAMR_ERROR KX_MRF22C_ERR_FLAG = tts_kx_mrf22codec_Err(KX_ERR_NOT_SUPPORTED);        // 0x86202001
constexpr TAMR_ERROR KX_MRF22C_ERR_NULL_ARG = tts_kx_mrf22codec_Err(KX_ERR_NULL_ARG);         // 0x86202006
constexpr TAMR_ERROR KX_MRF22C_ERR_MODE = tts_kx_mrf22codec_Err(KX_ERR_INVALID_ARG);          // 0x86202007
constexpr TAMR_ERROR KX_MRF22C_ERR_NO_HANDLE = tts_kx_mrf22codec_Err(KX_ERR_INVALID_HANDLE);  // 0x86202008
constexpr TAMR_ERROR KX_MRF22C_ERR_LENGTH = tts_kx_mrf22codec_Err(KX_ERR_BUFFER_TOO_SMALL);   // 0x86202009
constexpr TAMR_ERROR KX_MRF22C_ERR_VERSION = tts_kx_mrf22codec_Err(KX_ERR_UNDOCUMENTED);      // 0x86202100
static_assert(KX_MRF22_ERR_NO_MEMORY == 0x8630600au && KX_MRF22C_ERR_VERSION == 0x86202100u);

constexpr TAMR_U32 KX_MRF22_HANDLE_CHECK = 99;
constexpr TAMR_U32 KX_MRF22_CODEC_CHECK = 65634;
constexpr TAMR_U32 KX_MRF22_CODEC_VERSION = 1057026;
constexpr TAMR_U16 KX_MRF22_CODEC_ID = 4005;

constexpr TAMR_U32 KX_MRF22_FRAME_SAMPLES = 320;
constexpr TAMR_U32 KX_MRF22_SUBFRAME = 80;
constexpr TAMR_U32 KX_MRF22_ORDER = 16;
constexpr TAMR_U32 KX_MRF22_HISTORY = 397;  // past excitation samples kept
constexpr TAMR_U32 KX_MRF22_MAX_STAGES = 5;
constexpr TAMR_U32 KX_MRF22_MAX_PARAMS = 56;

// ---- tables -------------------------------------------------------------------

// Pitch gains (Q14) by pitch-gain index.
extern const TAMR_S16 tts_kx_smc155mrf22_fxd_qgp[256];
// Code-gain correction factors (Q12) by code-gain index; indexes 59 ... 63
// are scaled up by 2, 4 and 16 through shorter shifts.
extern const TAMR_S16 tts_kx_smc155mrf22_fxd_qgc[64];
extern const TAMR_S32 tts_kx_smc155mrf22_qgc_length;  // 64
// Moving-average predictor of the code-gain energies (Q15), newest first.
extern const TAMR_S16 tts_kx_smc155mrf22_fxd_pred[4];
// Weights (Q15) of the current pairs in subframes 0, 1, 2 (3 takes them whole).
extern const TAMR_S16 tts_kx_smc155mrf22_s16InterpolationFactorTable[4];
// Entry 0 = -32768, entry i = trunc(2560 log10(i / 128)).
extern const TAMR_S16 tts_kx_smc155mrf22_s16LogTable[1024];
// Entry i = floor(4 × 10^(i / 256)).
extern const TAMR_U16 tts_kx_smc155mrf22_u16PowTable[1025];
// Parameter widths in bits, one row of 56 per variant 15, 16, 17.
extern const TAMR_U16 tts_kx_au16BitAllocationTable[3][KX_MRF22_MAX_PARAMS];
// One-third-sample interpolation filter of the 8 kHz lag variants.
extern const TAMR_S16 tts_kx_smc155mrf22_s16LongTermInterpolationTable[40];

// ---- excitation core ------------------------------------------------------------

// Reads `count` parameters of widths[0 ... count) bits (at most 32) from a
// bit string of `byteCount` bytes, least significant bit first; bits past
// the end read as 0.
void tts_kx_smc155mrf22_ReadStream(KX_IN const uint8_t *bytes, TAMR_U32 byteCount, KX_OUT TAMR_U32 *values,
                                   TAMR_U32 count, KX_IN const TAMR_U16 *widths);
// Lag of subframe `subframe`: subframes 0 and 2 index + 54 (54 ... 565),
// subframes 1 and 3 the preceding lag + index - 15.
TAMR_S32 tts_kx_smc155mrf22_DecodeLag_11_22(TAMR_U32 subframe, TAMR_U32 index, TAMR_S32 previousLag);
// exc[k] = exc[k - lag] for k = 0 ... n - 1, in order; exc[-lag ...] must
// be readable.
void tts_kx_smc155mrf22_fxd_ExcitWFSet0_Decod_11_22(KX_INOUT TAMR_S16 *exc, TAMR_S32 lag, TAMR_S32 n);
// exc[k] = limit16((exc[k] × gain × 2 + 16384) >> 15).
void tts_kx_smc155mrf22_fxd_ScaleExcitation(KX_INOUT TAMR_S16 *exc, TAMR_S16 gain_Q14, TAMR_S32 n);
// Clears v[0 ... 80) and places 5 (4) pulses of +8192 (sign bit set) or
// -8192; returns the pulse count. Positions: 5 pulses from five nibbles q0
// ... q4, p0 = 5 q0; 4 pulses from a 5-bit r (p0 = 5 (r / 2) + r % 2) and
// three nibbles; p(k) = (p(k-1) + 5 q(k) + 1) mod 80.
TAMR_S32 tts_kx_smc155mrf22_fxd_DecodWFSet1_5p(TAMR_U32 signs, TAMR_U32 positions, KX_OUT TAMR_S16 *v);
TAMR_S32 tts_kx_smc155mrf22_fxd_DecodWFSet1_4p(TAMR_U32 signs, TAMR_U32 positions, KX_OUT TAMR_S16 *v);
// For lags below n: v[k] += limit16((gain × v[k - lag] × 2 + 16384) >> 15)
// for k = lag ... n - 1, in order (saturating); nothing for longer lags.
void tts_kx_smc155mrf22_fxd_SharpenPulses(KX_INOUT TAMR_S16 *v, TAMR_S32 lag, TAMR_S16 gain_Q14, TAMR_S32 n);
// exc[k] = limit16(exc[k] + ((gain × v[k] × 2 + 32768) >> 16)) for the
// n samples (where v is 0 nothing changes, so this is "the pulse positions"
// for long lags).
void tts_kx_smc155mrf22_fxd_AddPulses(KX_INOUT TAMR_S16 *exc, KX_IN const TAMR_S16 *v, TAMR_S16 gain,
                                      TAMR_S32 n);

// The 8 kHz variants' lags with one-third-sample resolution (lags 20 ...
// 143). Even subframes: index below 198 gives ((index + 2) / 3 + 19,
// index - 3 ((index + 2) / 3) + 1), larger ones (index - 112, 0). Odd
// subframes: a 4-bit index into a window starting at max(previous - 5, 20),
// moved down to 134 when needed. *fraction is -1, 0 or +1 third.
TAMR_S32 tts_kx_smc155mrf22_DecodeLag_8(TAMR_U32 subframe, TAMR_U32 index, TAMR_S32 previousLag,
                                        KX_OUT TAMR_S32 *fraction);
// exc[k] = the past excitation at lag + fraction / 3 samples, interpolated
// with two 10-tap halves of the interpolation table (products >> 1, (sum +
// 8192) >> 14, limited); exc[-lag - 10 ...] must be readable, lag > 10.
void tts_kx_smc155mrf22_fxd_ExcitWFSet0_Decod_8Khz(KX_INOUT TAMR_S16 *exc, TAMR_S32 lag, TAMR_S32 fraction,
                                                   TAMR_S32 n);

// Predicted code gain (Q3) from the energy memory and a pulse count, or
// from the energy of v (pulse count 0).
TAMR_S32 tts_kx_smc155mrf22_fxd_gain_predict_pulses(TAMR_S32 pulses, KX_IN const TAMR_S32 *memory);
TAMR_S32 tts_kx_smc155mrf22_fxd_gain_predict(KX_IN const TAMR_S16 *v, KX_IN const TAMR_S32 *memory,
                                             TAMR_S32 n);
// Shifts the four energies (newest first) and stores the new one.
void tts_kx_smc155mrf22_fxd_gain_update(KX_INOUT TAMR_S32 *memory, TAMR_S16 factor_Q12, TAMR_S32 offset);
// The code gain (Q2, 0 ... 32767) of code-gain index `index`; updates the
// memory.
TAMR_S16 tts_kx_smc155mrf22_fxd_DecodeCodeGain(TAMR_U32 index, KX_IN const TAMR_S16 *v, TAMR_S32 pulses,
                                               KX_INOUT TAMR_S32 *memory, TAMR_S32 n);

// ---- codec layer ----------------------------------------------------------------

struct KxMrf22Info {
  TAMR_U32 u32BitRate;
  TAMR_U32 u32FrameBytes;
  TAMR_U32 u32FrameBits;
  TAMR_U32 u32CodecId;
  TAMR_U32 u32PcmBytes;
  TAMR_U32 u32Delay;
  TAMR_U32 u32StateSize;  // decoding only
  TAMR_U32 u32WorkSize;   // decoding only
  TAMR_U32 u32Subframes;  // decoding only
};
// direction 1 encodes (not built here), anything else decodes.
TAMR_ERROR tts_kx_smc155mrf22spi_GetInfo(TAMR_U32 version, TAMR_U32 codecId, TAMR_U32 mode, TAMR_U32 flag,
                                         TAMR_U32 direction, KxMrf22Info *info);
// `data` is the initialisation data from offset 8; it must stay valid until
// the codec is closed. `state` is the caller's, of the state size.
TAMR_ERROR tts_kx_smc155mrf22spi_DecoderOpen(TAMR_U32 version, TAMR_U32 mode, KX_HSAFE hResources,
                                             const void *data, TAMR_U32 length, void *state,
                                             KX_HSAFE *phCodec);
// Decodes one frame into 320 samples (*outBytes in: room, out: 640).
// skipMode 1 leaves out the pairs and the synthesis filter and outputs the
// excitation.
TAMR_ERROR tts_kx_smc155mrf22spi_DecoderProcess(KX_HSAFE hCodec, TAMR_U32 skipMode, const uint8_t *frame,
                                                TAMR_U32 *frameBytes, void *work, TAMR_S16 *out,
                                                TAMR_U32 *outBytes);
TAMR_ERROR tts_kx_smc155mrf22spi_DecoderResetMemory(KX_HSAFE hCodec);
TAMR_ERROR tts_kx_smc155mrf22spi_DecoderClose(KX_HSAFE hCodec);

// ---- dec_I ----------------------------------------------------------------------

TAMR_ERROR tts_kx_smc155mrf22spi_GenDecOpen(KX_HRESOURCE hRsrc, const void *data, TAMR_U32 length,
                                            KX_HSAFE *phDecoder);
TAMR_ERROR tts_kx_smc155mrf22spi_GenDecClose(KX_HSAFE hDecoder);
TAMR_ERROR tts_kx_smc155mrf22spi_GenDecGetInfo(KX_HSAFE hDecoder, TAMR_U32 *first, TAMR_U32 *count,
                                               void *reserved, TAMR_U32 *byteOffset, TAMR_U32 *byteCount);
TAMR_ERROR tts_kx_smc155mrf22spi_GenDecProcess(KX_HSAFE hDecoder, const void *bytes, TAMR_U32 *byteCount,
                                               TAMR_S16 *pcm, TAMR_U32 *sampleCount);

#endif
