// Block-stream format arithmetic, the Adler-32 checksum, the version rule
// and the stream helpers shared by the reader and writer classes.
#include "platform/binblock_local.h"

const char binblock_loc_txtNotEnoughData[] = "Not enough data in stream";
const char binblock_loc_txtPfread[] = "pfread";
const char binblock_loc_txtPfseek[] = "pfseek";
const char binblock_loc_txtPffinished[] = "pffinished";
const char binblock_loc_txtPfwrite[] = "pfwrite";

namespace {
// Each thread keeps its own pointer, so a failure on one thread does not replace the text another
// is about to read. It starts as an empty string and is never null.
thread_local const char *binblock_loc_lastError = "";

constexpr TAMR_U32 kAdlerBase = 65521;
// Largest run over which the two sums cannot overflow 32 bits.
constexpr size_t kAdlerRun = 5552;
}  // namespace

// Stores the text pointer itself, not a copy, so the text must outlive later calls to
// tts_kx_BinBlock_LastErrorText. Null is recorded as an empty string, and codes without a case are
// reported as internal errors.
int binblock_loc_Fail(int code, const char *text) {
  binblock_loc_lastError = text ? text : "";
  switch (code) {
    case KX_OOC_RESOURCE: return tts_kx_err_GenerateErrorResource(text);
    case KX_OOC_STATE: return tts_kx_err_GenerateErrorState(text);
    case KX_OOC_ARGUMENT: return tts_kx_err_GenerateErrorArg(text);
    case KX_OOC_DATA: return tts_kx_err_GenerateErrorData(text);
    case KX_OOC_VERSION: return tts_kx_err_GenerateErrorVersion(text);
    case KX_OOC_CALLBACK: return tts_kx_err_GenerateErrorCallback(text);
    case KX_OOC_LIMIT: return tts_kx_err_GenerateErrorLimit(text);
    case KX_OOC_NOT_SUPPORTED: return tts_kx_err_GenerateErrorNotSupported(text);
    case KX_OOC_INCONSISTENT: return tts_kx_err_GenerateErrorInconsistent(text);
    default: return tts_kx_err_GenerateErrorInternal(text);
  }
}

const char *tts_kx_BinBlock_LastErrorText(void) { return binblock_loc_lastError; }

// Pass 1 to begin, then each result back in to continue over the next piece. Null data returns 1
// whatever sum was passed in.
TAMR_U32 tts_kx_adler7700(TAMR_U32 adler, const void *data, size_t length) {
  if (data == nullptr) return 1;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  TAMR_U32 a = adler & 0xffff;
  TAMR_U32 b = adler >> 16;
  while (length > 0) {
    size_t run = length < kAdlerRun ? length : kAdlerRun;
    length -= run;
    while (run >= 8) {
      a += p[0]; b += a;
      a += p[1]; b += a;
      a += p[2]; b += a;
      a += p[3]; b += a;
      a += p[4]; b += a;
      a += p[5]; b += a;
      a += p[6]; b += a;
      a += p[7]; b += a;
      p += 8;
      run -= 8;
    }
    while (run-- > 0) {
      a += *p++;
      b += a;
    }
    // Reducing once per run instead of per byte is enough because of the kAdlerRun limit, and it
    // leaves both sums small for the next run.
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  return (b << 16) | a;
}

// A field is scaled only if bit 15, bit 0 and some bit between are set: 0x8003 gives 2 << 15 =
// 65536. Anything else, 0x8001 included, is the size itself.
TAMR_U32 tts_kx_BinBlock_DecodeBlockField(TAMR_U16 field) {
  if ((field & 0x8000) && (field & 1) && (field & 0x7ffe)) return (TAMR_U32)(field & 0x7ffe) << 15;
  return field;
}

// From 65536 up, only bits 16 to 29 are kept, so 65536 becomes 0x8003 but 100000 also does and
// decodes as 65536.
TAMR_U16 tts_kx_BinBlock_EncodeBlockSize(TAMR_U32 blockSize) {
  if (blockSize < 65536) return (TAMR_U16)blockSize;
  return (TAMR_U16)(((blockSize >> 15) & 0x7ffe) | 0x8001);
}

TAMR_U32 tts_kx_BinBlock_PayloadSize(TAMR_U32 stored, TAMR_U32 blockSize) {
  if (blockSize == 0) return stored;
  // Whole blocks hold c bytes each; a last piece holds what is left after
  // its checksum. Computed so that a piece of 1 to 4 bytes cannot make the
  // result wrap below zero.
  uint64_t unit = (uint64_t)blockSize + 4;
  uint64_t whole = stored / unit;
  uint64_t rest = stored % unit;
  // With 8-byte blocks, 30 stored bytes are two units of 12 and a rest of 6, giving 16 + 2 = 18.
  uint64_t payload = whole * blockSize + (rest > 4 ? rest - 4 : 0);
  return (TAMR_U32)payload;
}

uint64_t tts_kx_BinBlock_StoredSize(uint64_t payload, TAMR_U32 blockSize) {
  if (blockSize == 0) return payload;
  // Rounds the block count up, as a partial last block has its own checksum: 18 bytes in blocks of
  // 8 need 3, so 30 are stored.
  return payload + 4 * ((payload + blockSize - 1) / blockSize);
}

// The upper 16 bits must match exactly, and the next byte may not exceed the supported one. The
// lowest byte is ignored.
int tts_kx_BinBlockStreamReader_IsVersionAccepted(TAMR_U32 fileVersion, TAMR_U32 supportedVersion) {
  if ((fileVersion >> 16) != (supportedVersion >> 16)) return 0;
  return ((fileVersion >> 8) & 0xff) <= ((supportedVersion >> 8) & 0xff) ? 1 : 0;
}

BinBlockReadOutcome binblock_loc_Read(const BinBlockStreamCallbacks *cb, void *instance, void *buffer, size_t n,
                                      size_t *got) {
  size_t r = n == 0 ? 0 : cb->pfread(buffer, 1, n, instance);
  if (r > n) r = n;  // a callback claiming more than asked is not believed
  if (got) *got = r;
  if (r == n) return BINBLOCK_READ_OK;
  // Without a pferror callback, a short read counts as missing data.
  if (cb->pferror && cb->pferror(instance) != 0) return BINBLOCK_READ_FAILED;
  return BINBLOCK_READ_MISSING;
}

bool binblock_loc_Seek(const BinBlockStreamCallbacks *cb, void *instance, uint64_t offset) {
  if (offset > (uint64_t)0x7fffffffffffffffULL) return false;
  return cb->pfseek(instance, (long)offset, 0) == 0;
}

// Needs 24 readable bytes. The sum wraps modulo 2^32, and the four 16-bit fields are added
// separately, so merging two into one 32-bit load would change it.
TAMR_U32 binblock_loc_HeaderSum(const unsigned char *h) {
  TAMR_U32 sum = binblock_loc_LoadU32(h + 0);
  sum += binblock_loc_LoadU32(h + 4);
  sum += binblock_loc_LoadU32(h + 8);
  sum += binblock_loc_LoadU16(h + 12);
  sum += binblock_loc_LoadU16(h + 14);
  sum += binblock_loc_LoadU16(h + 16);
  sum += binblock_loc_LoadU16(h + 18);
  sum += binblock_loc_LoadU32(h + 20);
  return sum;
}
