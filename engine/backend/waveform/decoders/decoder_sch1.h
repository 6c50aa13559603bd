// "decoder/sch1": voice data stored as a coded speech base: the speech is
// cut into chunks, each coded as an independent run of 20 ms Opus packets,
// and a chunk index maps sample positions to byte positions, so that any
// segment decodes from the start of its chunk. The packets are decoded by
// libopus (mono) in decoder memory taken from the caller's heap.
//
// Initialisation data (little-endian; it must stay valid while the decoder
// is open, the chunk index is read in place):
//   0   u16  format id, 11000
//   2   u16  value in units of 100 (not used for decoding)
//   4   u16  not used for decoding
//   6   u16  0
//   8   u32  format version, 0
//   12  u32  not used for decoding
//   16  u32  sample rate the speech base was coded at
//   20  u32  output rate: 8000, 12000, 16000, 24000 or 48000, equal to the
//            coding rate
//   24  u32  decoder delay D: samples dropped at the start of every chunk
//   28  u32  not used for decoding
//   32  u32  N, chunks (at least 1)
//   36  (N + 1) × {u32 first sample, u32 byte offset}; the last cell holds
//       the total samples and bytes
// The length is exactly 44 + 8N.
//
// Chunk data: frames of a u16 payload size P (1 ... 11520) and P bytes of
// one Opus packet that decodes to rate / 1000 × 20 samples.
#ifndef KX_WAVEFORM_DECODER_SCH1_H
#define KX_WAVEFORM_DECODER_SCH1_H

#include "backend/waveform/decoders/dec_i.h"
#include "platform/log.h"

// Module "ZJMCSCH1" (448); all its log lines go out at level 0.
constexpr TAMR_U16 KX_MOD_ZJMC_SCH1 = 448;
constexpr TAMR_ERROR tts_kx_sch1_Err(TAMR_U32 cause) { return tts_kx_err_Make(KX_MOD_ZJMC_SCH1, 3, cause); }
constexpr TAMR_ERROR KX_SCH1_ERR_FAILED = tts_kx_sch1_Err(KX_ERR_FAILED);                  // 0x9c006000
constexpr TAMR_ERROR KX_SCH1_ERR_NOT_SUPPORTED = tts_kx_sch1_Err(KX_ERR_NOT_SUPPORTED);    // 0x9c006001
constexpr TAMR_ERROR KX_SCH1_ERR_NULL_ARG = tts_kx_sch1_Err(KX_ERR_NULL_ARG);              // 0x9c006006
constexpr TAMR_ERROR KX_SCH1_ERR_INVALID_HANDLE = tts_kx_sch1_Err(KX_ERR_INVALID_HANDLE);  // 0x9c006008
constexpr TAMR_ERROR KX_SCH1_ERR_LENGTH = tts_kx_sch1_Err(KX_ERR_BUFFER_TOO_SMALL);        // 0x9c006009
constexpr TAMR_ERROR KX_SCH1_ERR_NO_MEMORY = tts_kx_sch1_Err(KX_ERR_NO_MEMORY);            // 0x9c00600a
constexpr TAMR_ERROR KX_SCH1_ERR_INCOMPATIBLE = tts_kx_sch1_Err(KX_ERR_INCOMPATIBLE);      // 0x9c006019
static_assert(KX_SCH1_ERR_INCOMPATIBLE == 0x9c006019u);

constexpr TAMR_U32 KX_SCH1_HANDLE_CHECK = 448;
constexpr TAMR_U16 KX_SCH1_FORMAT_ID = 11000;
constexpr TAMR_U32 KX_SCH1_MAX_PAYLOAD = 11520;
constexpr TAMR_U32 KX_SCH1_MAX_FRAME = 5760;  // the largest Opus frame
constexpr TAMR_U32 KX_SCH1_DEFAULT_OVERHEAD = 2;

extern const ModInfo tts_kx_modInfoZjmcSch1;  // "ZJMCSCH1", "1.0", 448

// The dec_I operations (the module's table holds them). GenDecOpen reads
// the parameter "decoderoverheadframes" (frames decoded and dropped before
// the first wanted one; 2 when missing or 0) from the resource's store.
TAMR_ERROR tts_kx_smcsch1spi_GenDecOpen(KX_HRESOURCE hRsrc, const void *data, TAMR_U32 length,
                                        KX_HSAFE *phDecoder);
TAMR_ERROR tts_kx_smcsch1spi_GenDecClose(KX_HSAFE hDecoder);
// Lowers `first` to the total when it passes it, finds its chunk and cuts
// `count` at the chunk's last sample; the bytes are the whole chunk.
TAMR_ERROR tts_kx_smcsch1spi_GenDecGetInfo(KX_HSAFE hDecoder, TAMR_U32 *first, TAMR_U32 *count,
                                           void *reserved, TAMR_U32 *byteOffset, TAMR_U32 *byteCount);
TAMR_ERROR tts_kx_smcsch1spi_GenDecProcess(KX_HSAFE hDecoder, const void *bytes, TAMR_U32 *byteCount,
                                           TAMR_S16 *pcm, TAMR_U32 *sampleCount);

#endif
