// Input transcoder "xcoder": turns UTF-16 input text into the UTF-8 text
// stream that later components read, with a sync stream that gives every
// UTF-8 byte the input offset it came from. Its companion "xcoder/mrksync"
// (mrksync.h) maps marker positions back through that stream.
#ifndef KX_CORE_XCODER_H
#define KX_CORE_XCODER_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/pipemod.h"

constexpr TAMR_U32 KX_XCODER_GROUP = 1;
constexpr TAMR_ERROR KX_XCODER_ERR_NOT_SUPPORTED =
    tts_kx_err_Make(KX_MOD_XCODER, KX_XCODER_GROUP, KX_ERR_NOT_SUPPORTED);  // 0x88102001
// Invalid argument, or the converter is not open.
constexpr TAMR_ERROR KX_XCODER_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_XCODER, KX_XCODER_GROUP, KX_ERR_INVALID_ARG);  // 0x88102007
constexpr TAMR_ERROR KX_XCODER_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_XCODER, KX_XCODER_GROUP, KX_ERR_INVALID_HANDLE);  // 0x88102008
constexpr TAMR_ERROR KX_XCODER_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_XCODER, KX_XCODER_GROUP, KX_ERR_NO_MEMORY);  // 0x8810200a
// The converter is in the wrong mode.
constexpr TAMR_ERROR KX_XCODER_ERR_WRONG_MODE =
    tts_kx_err_Make(KX_MOD_XCODER, KX_XCODER_GROUP, KX_ERR_UTF16_CONVERSION);  // 0x8810200e
// Input of odd length, or input that ends inside a surrogate pair.
constexpr TAMR_ERROR KX_XCODER_ERR_ODD_INPUT =
    tts_kx_err_Make(KX_MOD_XCODER, KX_XCODER_GROUP, KX_ERR_INVALID_UTF8);  // 0x88102105

// Check words of the two component objects.
constexpr TAMR_U32 KX_XCODER_CHECK = 852;
constexpr TAMR_U32 KX_XCODER_MRKSYNC_CHECK = 854;

// Sync stream: one host-order u32 per byte of the UTF-8 text, in the same
// order: the input byte offset of the first 16-bit unit of the character
// that produced the byte (all bytes of one character carry one value).
#define KX_CONTENT_TYPE_XCODER_SYNC "application/x-maltovine-xcoder-sync;version=5.0"
#define KX_CONTENT_TYPE_UTF8_TEXT "text/plain;charset=utf-8"

// Public messages of the module "XCODER".
enum : TAMR_U32 {
  KX_XCODER_MSG_NO_MEMORY = 15000,
  KX_XCODER_MSG_NO_CHARSETS = 15002,
  KX_XCODER_MSG_CHARSET_NOT_SUPPORTED = 15004,
  KX_XCODER_MSG_OUTPUT_TOO_SMALL = 15015,
  KX_XCODER_MSG_CONVERSION_FAILED = 15016,
  KX_XCODER_MSG_NO_SYNTHSTREAM = 15024,
  KX_XCODER_MSG_READER_NOT_OPENED = 15026,
  KX_XCODER_MSG_WRITER_NOT_OPENED = 15027,
  KX_XCODER_MSG_REMAINING_FAILED = 15028,
  KX_XCODER_MSG_POSITION_FAILED = 15029,
  KX_XCODER_MSG_READ_FAILED = 15030,
  KX_XCODER_MSG_RESERVE_FAILED = 15031,
};

// Converter modes.
enum : TAMR_U32 {
  KX_XCODER_MODE_NONE = 0,
  KX_XCODER_MODE_UTF16_TO_UTF8 = 2,
};

// Both components log under name "XCODER", version "5.0", id 129.
extern const ModInfo tts_kx_XcoderModule;
extern const ModInfo tts_kx_XcoderSyncModule;

// The tables have the plain component layout: ObjOpen, ObjClose,
// ProcessStart, Process and ProcessEnd are filled, every other slot empty.
typedef IPipelineModule IXCoder;
typedef IPipelineModule IXCoderMrkSync;

// Versions 0 and 1; others give KX_XCODER_ERR_NOT_SUPPORTED and a null table.
TAMR_ERROR tts_kx_xcoder_GetInterface(TAMR_U32 version, const void **table);

// The component object behind an "xcoder" handle (KX_XCODER_CHECK). The
// converter core works on it directly.
struct KxXcoder;

// Allocates the converter state (mode 0) / frees it; null is harmless.
TAMR_ERROR tts_kx_p_xcoder_ObjOpen(KxXcoder *obj);
TAMR_ERROR tts_kx_p_xcoder_ObjClose(KxXcoder *obj);
// Opens the converter for the object's input character set; only UTF-16
// (any letter case) is offered, others give KX_XCODER_ERR_NOT_SUPPORTED.
TAMR_ERROR tts_kx_p_xcoder_OpenXCoder(KxXcoder *obj);
// The converter keeps nothing between texts: does nothing.
TAMR_ERROR tts_kx_p_xcoder_ResetXCoder(KxXcoder *obj);
// Converts `inBytes` bytes of host-order UTF-16 into at most `outCap` UTF-8
// bytes, writing one sync value per output byte (offsets from `in`) when
// `sync` is given. Neither pointer needs to be aligned. Odd input, and a
// high surrogate in the last unit, give KX_XCODER_ERR_ODD_INPUT; other
// failures are those of the UTF-8 module, with what was converted before
// the failure reported in the counts.
TAMR_ERROR tts_kx_p_xcoder_Convert(KxXcoder *obj, const void *in, TAMR_U32 inBytes, TAMR_U32 *consumed,
                                   char *out, TAMR_U32 outCap, TAMR_U32 *produced, void *sync);

#endif
