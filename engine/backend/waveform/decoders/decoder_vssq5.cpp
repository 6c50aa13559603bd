// "decoder/vssq5": the 5-bit ADPCM sample codec, its frame codec and the
// dec_I operations over the shared frame layer.
#include "backend/waveform/decoders/decoder_vssq5.h"

#include "backend/waveform/decoders/dec_frame.h"
#include "platform/heap.h"
#include "platform/rsrc.h"
#include "platform/safeh.h"

namespace {

// The 89 step sizes of IMA ADPCM.
constexpr TAMR_S32 kStep[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr TAMR_S32 kMaxIndex = 88;

// Index changes by code + 16 × sign (both halves equal).
constexpr TAMR_S32 kIndexChange[32] = {-1, -1, -1, -1, -1, -1, -1, -1, 2, 4, 6, 8, 10, 12, 13, 18,
                                       -1, -1, -1, -1, -1, -1, -1, -1, 2, 4, 6, 8, 10, 12, 13, 18};

// Reconstructed magnitude of code m at step d (at most 4d, so 32 bits hold it).
constexpr TAMR_S32 hlp_Magnitude(TAMR_U32 m, TAMR_S32 d) {
  if (m < 8) return (d >> 4) + ((m & 4) ? d >> 1 : 0) + ((m & 2) ? d >> 2 : 0) + ((m & 1) ? d >> 3 : 0);
  if (m < 12) return d + (d >> 3) + ((m & 2) ? d >> 1 : 0) + ((m & 1) ? d >> 2 : 0);
  return (d >> 2) + ((m & 2) ? 3 * d : 2 * d) + ((m & 1) ? d >> 1 : 0);
}

constexpr TAMR_S32 hlp_Limit(TAMR_S32 v, TAMR_S32 lo, TAMR_S32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The decoder's step as two tables over (step index, code): the magnitude
// added or taken off the predictor and the next step index (the same for
// both signs). The step is the hot loop of speaking from this codec; the
// tables give exactly what hlp_Magnitude and kIndexChange give.
struct Vssq5StepTables {
  TAMR_S32 magnitude[kMaxIndex + 1][16];
  uint8_t next[kMaxIndex + 1][16];
};

constexpr Vssq5StepTables hlp_MakeStepTables() {
  Vssq5StepTables t{};
  for (TAMR_S32 i = 0; i <= kMaxIndex; ++i)
    for (TAMR_U32 m = 0; m < 16; ++m) {
      t.magnitude[i][m] = hlp_Magnitude(m, kStep[i]);
      const TAMR_S32 n = i + kIndexChange[m];
      t.next[i][m] = (uint8_t)(n < 0 ? 0 : (n > kMaxIndex ? kMaxIndex : n));
    }
  return t;
}

constexpr Vssq5StepTables kStepTables = hlp_MakeStepTables();

// What the decoder needs at one step index, in one row: the signed
// magnitude of every code (index code + 16 for a negative sign), the next
// index of every code, and the index after both codes of a byte (high half
// first), so that the index chain, which bounds the decoder's speed, takes
// one load a byte. Rows are 512 bytes, so a row is an index shifted.
struct alignas(512) Vssq5Row {
  TAMR_S32 magnitude[32];
  uint8_t next[16];
  uint8_t pairNext[256];
};
static_assert(sizeof(Vssq5Row) == 512, "a row is an index shifted by 9");

struct Vssq5Rows {
  Vssq5Row row[kMaxIndex + 1];
};

constexpr Vssq5Rows hlp_MakeRows() {
  Vssq5Rows t{};
  for (TAMR_S32 i = 0; i <= kMaxIndex; ++i) {
    for (TAMR_U32 m = 0; m < 16; ++m) {
      t.row[i].magnitude[m] = kStepTables.magnitude[i][m];
      t.row[i].magnitude[m + 16] = -kStepTables.magnitude[i][m];
      t.row[i].next[m] = kStepTables.next[i][m];
    }
    for (TAMR_U32 b = 0; b < 256; ++b)
      t.row[i].pairNext[b] = kStepTables.next[kStepTables.next[i][b >> 4]][b & 15];
  }
  return t;
}

constexpr Vssq5Rows kRows = hlp_MakeRows();

// The predictor after adding g, held to -8192 ... 8191. The sum leaves the
// range rarely, so a branch keeps the clamp off the predictor's chain.
inline TAMR_S32 hlp_Predict(TAMR_S32 predictor, TAMR_S32 g) {
  const TAMR_S32 p = predictor + g;
  if (__builtin_expect((TAMR_U32)(p + 8192) > 16383u, 0)) return p < 0 ? -8192 : 8191;
  return p;
}

// One step of both directions: index and predictor after code m with sign s.
void hlp_Step(TAMR_U32 m, bool negative, KxAdpcmState *state) {
  const TAMR_S32 index = hlp_Limit(state->s16Index, 0, kMaxIndex);
  const TAMR_S32 g = hlp_Magnitude(m, kStep[index]);
  state->s16Index = (TAMR_S16)hlp_Limit(index + kIndexChange[m + (negative ? 16 : 0)], 0, kMaxIndex);
  const TAMR_S32 p = negative ? (TAMR_S32)state->s16Predictor - g : (TAMR_S32)state->s16Predictor + g;
  state->s16Predictor = (TAMR_S16)hlp_Limit(p, -8192, 8191);
}

// The codec record in the caller's state memory.
struct Vssq5Codec {
  TAMR_U16 u16FrameSamples;
  TAMR_U16 u16FrameBytes;
};
static_assert(sizeof(Vssq5Codec) == 4, "the codec record is the 4-byte decoder state");

TAMR_ERROR hlp_Codec(KX_HSAFE h, Vssq5Codec **codec) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_VSSQ5_CODEC_CHECK, 0);
  if (e != 0) return e;
  if (h.pHandleData == nullptr) return KX_VSSQ5C_ERR_NO_HANDLE;
  *codec = static_cast<Vssq5Codec *>(h.pHandleData);
  return 0;
}

bool hlp_ValidFrameSamples(TAMR_U32 n) { return n != 0 && n % 8 == 0 && n <= KX_VSSQ5_MAX_FRAME_SAMPLES; }

bool hlp_VersionOk(TAMR_U32 version) { return (version & 0xfe00ffffu) == KX_VSSQ5_CODEC_VERSION; }

TAMR_ERROR hlp_Process(KX_HSAFE hCodec, TAMR_U32 skipMode, const uint8_t *frame, TAMR_U32 *frameBytes,
                       void *work, TAMR_S16 *out, TAMR_U32 *outBytes) {
  (void)skipMode;  // independent frames: every frame is decoded in full
  return tts_kx_smcadpcmf5spi_DecoderProcess(hCodec, 0, frame, frameBytes, work, out, outBytes);
}

const KxDecCodec kCodec = {&hlp_Process, &tts_kx_smcadpcmf5spi_DecoderResetMemory};

constexpr TAMR_U32 kLayerModuleBits = ((TAMR_U32)KX_MOD_ZJMC_VSSQ5 << 20) | 0x2000u;

// The frame layer record and what it owns, in one block.
struct Vssq5Decoder {
  KxDecFrameLayer layer;
  Vssq5Codec codec;
};

TAMR_ERROR hlp_Decoder(KX_HSAFE h, Vssq5Decoder **decoder) {
  TAMR_ERROR e = tts_kx_safeh_HandleCheck(h, KX_VSSQ5_HANDLE_CHECK, 0);
  if (e != 0) return e;
  if (h.pHandleData == nullptr) return KX_VSSQ5_ERR_INVALID_HANDLE;
  *decoder = static_cast<Vssq5Decoder *>(h.pHandleData);
  return 0;
}

constexpr dec_I kVssq5Interface =
    tts_kx_dec_Table(&tts_kx_smcadpcmf5spi_GenDecOpen, &tts_kx_smcadpcmf5spi_GenDecClose,
                     &tts_kx_smcadpcmf5spi_GenDecGetInfo, &tts_kx_smcadpcmf5spi_GenDecProcess);

}  // namespace

// ---- sample codec ---------------------------------------------------------

void tts_kx_FG_adpcm_init_state(KxAdpcmState *state) {
  state->s16Predictor = 0;
  state->s16Index = 0;
}

// Groups of 8 codes in 5 bytes: the 8 signs, then two 4-bit codes a byte
// (high half first). Index and predictor stay in registers over the run,
// the sign selects the signed magnitude, and whole bytes step the index by
// both their codes at once.
void tts_kx_adpcm_decoder(const uint8_t *codes, TAMR_S16 *output, TAMR_U32 n, KxAdpcmState *state) {
  if (n == 0) return;
  const Vssq5Row *row = &kRows.row[hlp_Limit(state->s16Index, 0, kMaxIndex)];
  TAMR_S32 predictor = state->s16Predictor;
  // Sign bit `bit` of a group moved onto bit 4, the sign half of a row.
  const auto sign = [](TAMR_U32 signs, TAMR_U32 bit) { return (bit <= 4 ? signs << (4 - bit) : signs >> (bit - 4)) & 16; };
  const Vssq5Row *const rows = kRows.row;
  const auto pair = [&row, &predictor, &sign, rows](TAMR_U32 byte, TAMR_U32 signs, TAMR_U32 bit, TAMR_S16 *out) {
    const TAMR_U32 high = byte >> 4, low = byte & 15;
    const Vssq5Row *const mid = rows + row->next[high];
    const TAMR_S32 g1 = row->magnitude[high | sign(signs, bit)];
    const TAMR_S32 g2 = mid->magnitude[low | sign(signs, bit + 1)];
    row = rows + row->pairNext[byte];
    predictor = hlp_Predict(predictor, g1);
    out[0] = (TAMR_S16)(predictor * 4);
    predictor = hlp_Predict(predictor, g2);
    out[1] = (TAMR_S16)(predictor * 4);
  };
  for (; n >= 8; n -= 8, codes += 5, output += 8) {
    const TAMR_U32 signs = codes[0];
    pair(codes[1], signs, 0, output);
    pair(codes[2], signs, 2, output + 2);
    pair(codes[3], signs, 4, output + 4);
    pair(codes[4], signs, 6, output + 6);
  }
  for (TAMR_U32 j = 0; j < n; ++j) {
    const TAMR_U32 byte = codes[1 + j / 2];
    const TAMR_U32 m = j % 2 == 0 ? byte >> 4 : byte & 15;
    predictor = hlp_Predict(predictor, row->magnitude[m | sign(codes[0], j)]);
    row = &kRows.row[row->next[m]];
    output[j] = (TAMR_S16)(predictor * 4);
  }
  state->s16Index = (TAMR_S16)(row - kRows.row);
  state->s16Predictor = (TAMR_S16)predictor;
}

void tts_kx_adpcm_coder(const TAMR_S16 *samples, uint8_t *codes, TAMR_U32 n, KxAdpcmState *state) {
  for (TAMR_U32 g = 0; g < (n + 7) / 8; ++g)
    for (TAMR_U32 b = 0; b < 5; ++b) codes[(size_t)g * 5 + b] = 0;
  for (TAMR_U32 k = 0; k < n; ++k) {
    const TAMR_S32 d = kStep[hlp_Limit(state->s16Index, 0, kMaxIndex)];
    const TAMR_S32 diff = ((TAMR_S32)samples[k] >> 2) - state->s16Predictor;
    const bool negative = diff < 0;
    TAMR_S32 a = negative ? -diff : diff;
    TAMR_U32 m = 0;
    // Each bit takes its share of the step off the rest when it is set.
    const auto bit = [&a](TAMR_U32 value, TAMR_S32 share) -> TAMR_U32 {
      if (a < share) return 0;
      a -= share;
      return value;
    };
    if (a < d) {
      m = bit(4, d / 2);
      m |= bit(2, d / 4);
      m |= bit(1, d / 8);
    } else if (a < 2 * d) {
      a -= d;
      m = 8 | bit(2, d / 2);
      m |= bit(1, d / 4);
    } else {
      a -= 2 * d;
      m = 12 | bit(2, d);
      m |= bit(1, d / 2);
    }
    hlp_Step(m, negative, state);
    uint8_t *group = codes + (size_t)(k / 8) * 5;
    const TAMR_U32 j = k % 8;
    if (negative) group[0] = (uint8_t)(group[0] | (1u << j));
    group[1 + j / 2] = (uint8_t)(group[1 + j / 2] | (j % 2 == 0 ? m << 4 : m));
  }
}

// ---- codec layer ------------------------------------------------------------

TAMR_ERROR tts_kx_smcadpcmf5spi_GetInfo(TAMR_U32 version, TAMR_U32 codecId, TAMR_U32 n, TAMR_U32 flag,
                                        TAMR_U32 direction, KxVssq5Info *info) {
  if (info == nullptr) return KX_VSSQ5C_ERR_NULL_ARG;
  if (!hlp_VersionOk(version) || (direction != 1 && codecId != KX_VSSQ5_CODEC_ID))
    return KX_VSSQ5C_ERR_VERSION;
  if (!hlp_ValidFrameSamples(n)) return KX_VSSQ5C_ERR_FRAME_SIZE;
  if (flag != 0) return KX_VSSQ5C_ERR_FLAG;
  info->u32FrameBytes = tts_kx_vssq5_FrameBytes(n);
  info->u32FrameBits = info->u32FrameBytes * 8;
  info->u32CodecId = KX_VSSQ5_CODEC_ID;
  info->u32PcmBytes = 2 * n;
  info->u32Delay = 0;
  info->u32StateSize = sizeof(Vssq5Codec);
  return 0;
}

TAMR_ERROR tts_kx_smcadpcmf5spi_DecoderOpen(TAMR_U32 version, TAMR_U32 n, KX_HRESOURCE hRsrc, void *state,
                                            KX_HSAFE *phCodec) {
  (void)hRsrc;
  if (!hlp_VersionOk(version)) return KX_VSSQ5C_ERR_VERSION;
  if (state == nullptr) return KX_VSSQ5C_ERR_NULL_ARG;
  if (phCodec == nullptr) return KX_VSSQ5C_ERR_NO_HANDLE;
  *phCodec = tts_kx_safeh_GetNullHandle();
  if (n > 65535 || !hlp_ValidFrameSamples(n)) return KX_VSSQ5C_ERR_FRAME_SIZE;
  auto *codec = static_cast<Vssq5Codec *>(state);
  codec->u16FrameSamples = (TAMR_U16)n;
  codec->u16FrameBytes = (TAMR_U16)tts_kx_vssq5_FrameBytes(n);
  *phCodec = KX_HSAFE{codec, KX_VSSQ5_CODEC_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_smcadpcmf5spi_DecoderProcess(KX_HSAFE hCodec, TAMR_U32 flag, const uint8_t *frame,
                                               TAMR_U32 *frameBytes, void *work, TAMR_S16 *out,
                                               TAMR_U32 *outBytes) {
  (void)work;
  Vssq5Codec *codec = nullptr;
  TAMR_ERROR e = hlp_Codec(hCodec, &codec);
  if (e != 0) return e;
  if (flag != 0) return KX_VSSQ5C_ERR_FLAG;
  if (frame == nullptr || frameBytes == nullptr || out == nullptr || outBytes == nullptr)
    return KX_VSSQ5C_ERR_NULL_ARG;
  const TAMR_U32 n = codec->u16FrameSamples;
  // A frame of the wrong size, a buffer without room for it or a start
  // index outside the step table is refused, not decoded in part.
  if (*frameBytes != codec->u16FrameBytes || *outBytes < 2 * n || frame[0] > kMaxIndex) {
    *frameBytes = 0;
    *outBytes = 0;
    return KX_VSSQ5C_ERR_FRAME;
  }
  KxAdpcmState state{(TAMR_S16)(TAMR_U16)(frame[1] | (frame[2] << 8)), (TAMR_S16)frame[0]};
  tts_kx_adpcm_decoder(frame + 3, out, n, &state);
  *outBytes = 2 * n;
  return 0;
}

TAMR_ERROR tts_kx_smcadpcmf5spi_DecoderResetMemory(KX_HSAFE hCodec) {
  Vssq5Codec *codec = nullptr;
  return hlp_Codec(hCodec, &codec);
}

TAMR_ERROR tts_kx_smcadpcmf5spi_DecoderClose(KX_HSAFE hCodec) {
  Vssq5Codec *codec = nullptr;
  return hlp_Codec(hCodec, &codec);
}

// ---- dec_I ------------------------------------------------------------------

TAMR_ERROR tts_kx_smcadpcmf5spi_GenDecOpen(KX_HRESOURCE hRsrc, const void *data, TAMR_U32 length,
                                           KX_HSAFE *phDecoder) {
  if (phDecoder != nullptr) *phDecoder = tts_kx_safeh_GetNullHandle();
  if (data == nullptr || phDecoder == nullptr) return KX_VSSQ5_ERR_NULL_ARG;
  if (length != 4) return KX_VSSQ5_ERR_LENGTH;
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hRsrc, &rsrc);
  if (e != 0) return e;
  const uint8_t *d = static_cast<const uint8_t *>(data);
  const TAMR_U32 codecId = d[0] | (d[1] << 8), n = d[2] | (d[3] << 8);
  KxVssq5Info info{};
  e = tts_kx_smcadpcmf5spi_GetInfo(KX_VSSQ5_CODEC_VERSION, codecId, n, 0, 0, &info);
  if (e != 0) return tts_kx_dec_Relabel(e, kLayerModuleBits);
  auto *dec = tts_kx_heap_New<Vssq5Decoder>(rsrc->pHeap);
  TAMR_S16 *frame = dec != nullptr ? tts_kx_heap_New<TAMR_S16>(rsrc->pHeap, n) : nullptr;
  if (frame == nullptr) {
    tts_kx_heap_Free(rsrc->pHeap, dec);
    return KX_VSSQ5_ERR_NO_MEMORY;
  }
  KxDecFrameLayer &l = dec->layer;
  l.u16Kind = 4;
  l.u16FrameBytes = (TAMR_U16)info.u32FrameBytes;
  l.u16FrameSamples = (TAMR_U16)n;
  l.ps16Frame = frame;
  l.pCodecState = &dec->codec;
  l.pCodec = &kCodec;
  l.u32ModuleBits = kLayerModuleBits;
  l.pRsrc = rsrc;
  e = tts_kx_smcadpcmf5spi_DecoderOpen(KX_VSSQ5_CODEC_VERSION, n, tts_kx_safeh_GetNullHandle(), l.pCodecState,
                                       &l.hCodec);
  if (e != 0) {
    tts_kx_heap_Free(rsrc->pHeap, frame);
    tts_kx_heap_Free(rsrc->pHeap, dec);
    return tts_kx_dec_Relabel(e, kLayerModuleBits);
  }
  *phDecoder = KX_HSAFE{dec, KX_VSSQ5_HANDLE_CHECK};
  return 0;
}

TAMR_ERROR tts_kx_smcadpcmf5spi_GenDecClose(KX_HSAFE hDecoder) {
  if (tts_kx_safeh_HandlesEqual(hDecoder, tts_kx_safeh_GetNullHandle())) return 0;
  Vssq5Decoder *dec = nullptr;
  TAMR_ERROR e = hlp_Decoder(hDecoder, &dec);
  if (e != 0) return e;
  KxHeap *heap = dec->layer.pRsrc->pHeap;
  e = tts_kx_dec_Relabel(tts_kx_smcadpcmf5spi_DecoderClose(dec->layer.hCodec), kLayerModuleBits);
  tts_kx_heap_Free(heap, dec->layer.ps16Frame);
  tts_kx_heap_Free(heap, dec);
  return e;
}

TAMR_ERROR tts_kx_smcadpcmf5spi_GenDecGetInfo(KX_HSAFE hDecoder, TAMR_U32 *first, TAMR_U32 *count,
                                              void *reserved, TAMR_U32 *byteOffset, TAMR_U32 *byteCount) {
  (void)reserved;
  Vssq5Decoder *dec = nullptr;
  TAMR_ERROR e = hlp_Decoder(hDecoder, &dec);
  if (e != 0) return e;
  if (first == nullptr || count == nullptr || byteOffset == nullptr || byteCount == nullptr)
    return KX_VSSQ5_ERR_NULL_ARG;
  return tts_kx_decframe_GetInfo(&dec->layer, *first, *count, byteOffset, byteCount,
                                 KX_VSSQ5_ERR_INVALID_ARG);
}

TAMR_ERROR tts_kx_smcadpcmf5spi_GenDecProcess(KX_HSAFE hDecoder, const void *bytes, TAMR_U32 *byteCount,
                                              TAMR_S16 *pcm, TAMR_U32 *sampleCount) {
  Vssq5Decoder *dec = nullptr;
  TAMR_ERROR e = hlp_Decoder(hDecoder, &dec);
  if (e != 0) return e;
  return tts_kx_decframe_Process(&dec->layer, bytes, byteCount, pcm, sampleCount, KX_VSSQ5_ERR_NULL_ARG);
}

TAMR_ERROR tts_kx_zjmc_vssq5_GetInterface(TAMR_U32 version, const void **table) {
  return tts_kx_dec_HandOut(version, table, &kVssq5Interface, KX_VSSQ5_ERR_NOT_SUPPORTED,
                            KX_VSSQ5_ERR_NULL_ARG);
}
