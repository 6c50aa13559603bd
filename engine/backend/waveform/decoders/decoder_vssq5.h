// "decoder/vssq5": speech coded with a 5-bit adaptive differential PCM (a
// sign bit and a 4-bit magnitude code per sample on a non-uniform scale of
// the IMA ADPCM step size, 14-bit predictor) in independent frames, each
// opening with its own start state. The frame layer of dec_frame.h serves
// dec_I; the sample coder of the same format is here too, for the builders.
//
// Initialisation data (4 bytes, little-endian):
//   0  u16  codec id, 10000
//   2  u16  samples per frame N: not 0, a multiple of 8, at most 8191
//
// Frame (N × 5 / 8 + 3 bytes):
//   0  u8   step index at the frame's start (0 ... 88)
//   1  i16  predictor at the frame's start, little-endian
//   3       N / 8 groups of 5 bytes: byte 0 the sign bits (bit k for sample
//           k, 1 = negative), bytes 1 ... 4 the magnitude codes, two a byte,
//           the earlier sample in the high nibble
#ifndef KX_WAVEFORM_DECODER_VSSQ5_H
#define KX_WAVEFORM_DECODER_VSSQ5_H

#include <stdint.h>

#include "backend/waveform/decoders/dec_i.h"
#include "backend/waveform/dsp/fxd_arith.h"

// Frame layer "ZJMCADPCMF5" (173) and codec layer "SMCADPCMF5" (172).
constexpr TAMR_U16 KX_MOD_ZJMC_VSSQ5 = 173;
constexpr TAMR_U16 KX_MOD_SMC_VSSQ5 = 172;
constexpr TAMR_U32 KX_VSSQ5_DEC_GROUP = 3;
constexpr TAMR_U32 KX_VSSQ5_CODEC_GROUP = 1;
constexpr TAMR_ERROR tts_kx_vssq5_Err(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_ZJMC_VSSQ5, KX_VSSQ5_DEC_GROUP, cause);
}
constexpr TAMR_ERROR tts_kx_vssq5codec_Err(TAMR_U32 cause) {
  return tts_kx_err_Make(KX_MOD_SMC_VSSQ5, KX_VSSQ5_CODEC_GROUP, cause);
}
constexpr TAMR_ERROR KX_VSSQ5_ERR_NOT_SUPPORTED = tts_kx_vssq5_Err(KX_ERR_NOT_SUPPORTED);     // 0x8ad06001
constexpr TAMR_ERROR KX_VSSQ5_ERR_NULL_ARG = tts_kx_vssq5_Err(KX_ERR_NULL_ARG);               // 0x8ad06006
constexpr TAMR_ERROR KX_VSSQ5_ERR_INVALID_ARG = tts_kx_vssq5_Err(KX_ERR_INVALID_ARG);         // 0x8ad06007
constexpr TAMR_ERROR KX_VSSQ5_ERR_INVALID_HANDLE = tts_kx_vssq5_Err(KX_ERR_INVALID_HANDLE);   // 0x8ad06008
constexpr TAMR_ERROR KX_VSSQ5_ERR_LENGTH = tts_kx_vssq5_Err(KX_ERR_BUFFER_TOO_SMALL);         // 0x8ad06009
constexpr TAMR_ERROR KX_VSSQ5_ERR_NO_MEMORY = tts_kx_vssq5_Err(KX_ERR_NO_MEMORY);             // 0x8ad0600a
constexpr TAMR_ERROR KX_VSSQ5C_ERR_FLAG = tts_kx_vssq5codec_Err(KX_ERR_NOT_SUPPORTED);        // 0x8ac02001
constexpr TAMR_ERROR KX_VSSQ5C_ERR_NULL_ARG = tts_kx_vssq5codec_Err(KX_ERR_NULL_ARG);         // 0x8ac02006
constexpr TAMR_ERROR KX_VSSQ5C_ERR_FRAME_SIZE = tts_kx_vssq5codec_Err(KX_ERR_INVALID_ARG);    // 0x8ac02007
constexpr TAMR_ERROR KX_VSSQ5C_ERR_NO_HANDLE = tts_kx_vssq5codec_Err(KX_ERR_INVALID_HANDLE);  // 0x8ac02008
constexpr TAMR_ERROR KX_VSSQ5C_ERR_FRAME = tts_kx_vssq5codec_Err(KX_ERR_BUFFER_TOO_SMALL);    // 0x8ac02009
constexpr TAMR_ERROR KX_VSSQ5C_ERR_VERSION = tts_kx_vssq5codec_Err(KX_ERR_UNDOCUMENTED);      // 0x8ac02100
static_assert(KX_VSSQ5_ERR_NO_MEMORY == 0x8ad0600au && KX_VSSQ5C_ERR_VERSION == 0x8ac02100u);

// Check words: frame-layer handle, codec handle.
constexpr TAMR_U32 KX_VSSQ5_HANDLE_CHECK = 173;
constexpr TAMR_U32 KX_VSSQ5_CODEC_CHECK = 65708;

constexpr TAMR_U16 KX_VSSQ5_CODEC_ID = 10000;
constexpr TAMR_U32 KX_VSSQ5_CODEC_VERSION = 0x2102;  // compared after AND 0xfe00ffff
constexpr TAMR_U32 KX_VSSQ5_MAX_FRAME_SAMPLES = 8191;

// Frame bytes of N samples per frame.
constexpr TAMR_U32 tts_kx_vssq5_FrameBytes(TAMR_U32 n) { return n * 5 / 8 + 3; }

// Sample codec state.
struct KxAdpcmState {
  TAMR_S16 s16Predictor;  // -8192 ... 8191
  TAMR_S16 s16Index;      // 0 ... 88
};

// Predictor and index 0.
void tts_kx_FG_adpcm_init_state(KX_OUT KxAdpcmState *state);
// Decodes n samples from their groups of 5 bytes (n / 8 whole groups, then
// a last partial one) and leaves the state after the last sample. Output
// samples are the predictor × 4.
void tts_kx_adpcm_decoder(KX_IN const uint8_t *codes, KX_OUT TAMR_S16 *output, TAMR_U32 n,
                          KX_INOUT KxAdpcmState *state);
// Codes n samples into groups of 5 bytes (ceil(n / 8) groups; unused codes
// of a last partial group stay 0). The state moves exactly as the decoder's
// does, so decoding the codes from the same start state gives the
// predictor × 4 of every step.
void tts_kx_adpcm_coder(KX_IN const TAMR_S16 *samples, KX_OUT uint8_t *codes, TAMR_U32 n,
                        KX_INOUT KxAdpcmState *state);

// Codec layer. Info filled by GetInfo.
struct KxVssq5Info {
  TAMR_U32 u32FrameBytes;
  TAMR_U32 u32FrameBits;
  TAMR_U32 u32CodecId;
  TAMR_U32 u32PcmBytes;
  TAMR_U32 u32Delay;
  TAMR_U32 u32StateSize;
};
TAMR_ERROR tts_kx_smcadpcmf5spi_GetInfo(TAMR_U32 version, TAMR_U32 codecId, TAMR_U32 n, TAMR_U32 flag,
                                        TAMR_U32 direction, KxVssq5Info *info);
// The codec record is the caller's `state` (KxVssq5Info::u32StateSize bytes).
TAMR_ERROR tts_kx_smcadpcmf5spi_DecoderOpen(TAMR_U32 version, TAMR_U32 n, KX_HRESOURCE hRsrc, void *state,
                                            KX_HSAFE *phCodec);
// Decodes one frame of exactly the frame size into N samples (2N bytes); a
// start step index above 88 refuses the frame (KX_VSSQ5C_ERR_FRAME).
TAMR_ERROR tts_kx_smcadpcmf5spi_DecoderProcess(KX_HSAFE hCodec, TAMR_U32 flag, const uint8_t *frame,
                                               TAMR_U32 *frameBytes, void *work, TAMR_S16 *out,
                                               TAMR_U32 *outBytes);
TAMR_ERROR tts_kx_smcadpcmf5spi_DecoderResetMemory(KX_HSAFE hCodec);
TAMR_ERROR tts_kx_smcadpcmf5spi_DecoderClose(KX_HSAFE hCodec);

// The dec_I operations (the module's table holds them).
TAMR_ERROR tts_kx_smcadpcmf5spi_GenDecOpen(KX_HRESOURCE hRsrc, const void *data, TAMR_U32 length,
                                           KX_HSAFE *phDecoder);
TAMR_ERROR tts_kx_smcadpcmf5spi_GenDecClose(KX_HSAFE hDecoder);
TAMR_ERROR tts_kx_smcadpcmf5spi_GenDecGetInfo(KX_HSAFE hDecoder, TAMR_U32 *first, TAMR_U32 *count,
                                              void *reserved, TAMR_U32 *byteOffset, TAMR_U32 *byteCount);
TAMR_ERROR tts_kx_smcadpcmf5spi_GenDecProcess(KX_HSAFE hDecoder, const void *bytes, TAMR_U32 *byteCount,
                                              TAMR_S16 *pcm, TAMR_U32 *sampleCount);

#endif
