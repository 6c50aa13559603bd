// The interface of every speech decoder, `dec_I`: a caller opens a decoder on
// the coder's initialisation data, asks which bytes of the coded stream a
// range of samples needs, and feeds those bytes to get 16-bit PCM. The
// built-in decoders are found through the broker under "decoder/" followed
// by the coder name ("decoder/155mrf22", "decoder/vssq5", "decoder/sch1").
#ifndef KX_WAVEFORM_DEC_I_H
#define KX_WAVEFORM_DEC_I_H

#include "kx_tts.h"
#include "platform/errcodes.h"

// The table has 15 slots; a decoder fills the four named ones and leaves the
// others empty.
//
//   GenDecOpen(resource, data, length, &decoder)
//       Opens a decoder on `length` bytes of initialisation data. Whether the
//       data must outlive the decoder is the decoder's (sch1 and 155mrf22
//       keep pointers into it: keep it valid until GenDecClose). On failure
//       *decoder is the null handle.
//   GenDecClose(decoder)
//       Frees everything the decoder holds.
//   GenDecGetInfo(decoder, &first, &count, reserved, &byteOffset, &byteCount)
//       Starts a new request for samples first ... first + count - 1 of the
//       coded stream and resets the decoder's memory. Out: where the coded
//       bytes of the request lie (offset from the stream's start, length).
//       A decoder may lower `first` and cut `count` (sch1 does, at the end
//       of its data and of a chunk); `reserved` is not read.
//   GenDecProcess(decoder, bytes, &byteCount, pcm, &sampleCount)
//       In: byteCount coded bytes at `bytes` (starting where the previous
//       call stopped, the first call at byteOffset), sampleCount the room in
//       `pcm`. Out: the bytes consumed and the samples written. The
//       request's samples come in order across calls; samples a call had no
//       room for are kept and delivered first by the next one.
struct dec_I {
  void (*pfReserved1)(void);
  void (*pfReserved2)(void);
  void (*pfReserved3)(void);
  void (*pfReserved4)(void);
  TAMR_ERROR (*pfGenDecOpen)(KX_HRESOURCE hRsrc, const void *data, TAMR_U32 length, KX_HSAFE *phDecoder);
  TAMR_ERROR (*pfGenDecClose)(KX_HSAFE hDecoder);
  void (*pfReserved7)(void);
  void (*pfReserved8)(void);
  void (*pfReserved9)(void);
  void (*pfReserved10)(void);
  void (*pfReserved11)(void);
  void (*pfReserved12)(void);
  void (*pfReserved13)(void);
  TAMR_ERROR(*pfGenDecGetInfo)
  (KX_HSAFE hDecoder, TAMR_U32 *first, TAMR_U32 *count, void *reserved, TAMR_U32 *byteOffset,
   TAMR_U32 *byteCount);
  TAMR_ERROR(*pfGenDecProcess)
  (KX_HSAFE hDecoder, const void *bytes, TAMR_U32 *byteCount, TAMR_S16 *pcm, TAMR_U32 *sampleCount);
};
static_assert(sizeof(dec_I) == 15 * sizeof(void (*)(void)), "dec_I has 15 slots");

// Entry functions of the built-in decoders: version 0 or 1 gives the
// module's table, any other version its "not supported" code.
TAMR_ERROR tts_kx_zjmc_155mrf22_GetInterface(TAMR_U32 version, const void **table);  // else 0x86306001
TAMR_ERROR tts_kx_zjmc_vssq5_GetInterface(TAMR_U32 version, const void **table);     // else 0x8ad06001
TAMR_ERROR tts_kx_zjmc_sch1_GetInterface(TAMR_U32 version, const void **table);      // else 0x9c006001

// A decoder's table from its four operations (every other slot empty).
constexpr dec_I tts_kx_dec_Table(
    TAMR_ERROR (*open)(KX_HRESOURCE, const void *, TAMR_U32, KX_HSAFE *), TAMR_ERROR (*close)(KX_HSAFE),
    TAMR_ERROR (*getInfo)(KX_HSAFE, TAMR_U32 *, TAMR_U32 *, void *, TAMR_U32 *, TAMR_U32 *),
    TAMR_ERROR (*process)(KX_HSAFE, const void *, TAMR_U32 *, TAMR_S16 *, TAMR_U32 *)) {
  dec_I t{};
  t.pfGenDecOpen = open;
  t.pfGenDecClose = close;
  t.pfGenDecGetInfo = getInfo;
  t.pfGenDecProcess = process;
  return t;
}

// The body of a decoder's GetInterface: `own` for versions 0 and 1, else
// `notSupported` (and a null table); `nullArg` without a place for it.
inline TAMR_ERROR tts_kx_dec_HandOut(TAMR_U32 version, const void **table, const dec_I *own,
                                     TAMR_ERROR notSupported, TAMR_ERROR nullArg) {
  if (table == nullptr) return nullArg;
  *table = version <= 1 ? own : nullptr;
  return version <= 1 ? 0 : notSupported;
}

// A code of a lower layer passed up with its module field (and group bit)
// replaced by the caller's: (code AND 0x800fdfff) OR moduleBits. Success
// stays 0.
constexpr TAMR_ERROR tts_kx_dec_Relabel(TAMR_ERROR code, TAMR_U32 moduleBits) {
  return code == 0 ? 0 : ((code & 0x800fdfffu) | moduleBits);
}

#endif
