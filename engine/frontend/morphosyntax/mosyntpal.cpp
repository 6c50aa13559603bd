// The morpho-syntax platform layer: memory through the owner's heap, the
// trace line, conversions and fixed-length character arrays.
#include "frontend/morphosyntax/mosyntpal.h"

#include "platform/heap.h"
#include "platform/rsrc.h"

// Gives the morpho-syntax engine its memory, trace output, number conversions and bounded string
// copies, without state of its own. Memory and trace calls first resolve the context's owner to a
// resource record, which holds the heap and the log. Trace text funnels through WriteChar into the
// context's line buffer, and mosyntpal_loc_Flush passes a finished line to the log under this
// module's identity. The conversions share one digit writer and one digit reader, so their callers
// differ just in sign handling and limits.
const ModInfo tts_kx_FeMosyntModule = {"FE_MOSYNT", "1.0", KX_MOD_FE_MOSYNT};

TAMR_ERROR tts_kx_mosyntpal_ALLOCATE(MosyntContext *context, void **block, TAMR_U32 size) {
  // The block pointer is checked and cleared before the context is looked at, so a caller with a
  // valid pointer sees null after every failure.
  if (block == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  *block = nullptr;
  if (context == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  RsrcRecord *r = nullptr;
  const TAMR_ERROR e = tts_kx_InitRsrcFunction(context->hOwner, &r);
  if (e != 0) return e;
  *block = r->pHeap != nullptr ? tts_kx_heap_Calloc(r->pHeap, 1, size > 0 ? size : 1) : nullptr;
  // A request for 0 bytes was raised to 1 above, so a null here means that no memory was had, not
  // that nothing was asked for.
  return *block != nullptr ? 0 : KX_MOSYNT_ERR_NO_MEMORY;
}

TAMR_ERROR tts_kx_mosyntpal_DEALLOCATE(MosyntContext *context, void **block, TAMR_U32) {
  if (context == nullptr || block == nullptr) return KX_MOSYNT_ERR_INVALID_ARG;
  RsrcRecord *r = nullptr;
  const TAMR_ERROR e = tts_kx_InitRsrcFunction(context->hOwner, &r);
  if (*block != nullptr && r->pHeap != nullptr) tts_kx_heap_Free(r->pHeap, *block);
  *block = nullptr;
  return e;
}

TAMR_S32 tts_kx_mosyntpal_TotAllocSize() { return 0; }
TAMR_S32 tts_kx_mosyntpal_ShowAllocList() { return 0; }

namespace {

// Digits of `magnitude` with a leading '-' when asked, cut to length - 1.
void mosyntpal_loc_Decimal(TAMR_U32 magnitude, bool negative, char *buffer, TAMR_S32 length) {
  if (buffer == nullptr || length < 1) return;
  // A 32-bit magnitude has at most ten digits (4294967295). They are produced last digit first and
  // read back in reverse below.
  char digits[12];
  int n = 0;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  TAMR_S32 at = 0;
  // One place stays reserved for the NUL, so a cut keeps the front of the number: -123 with length
  // 4 gives "-12".
  if (negative && at < length - 1) buffer[at++] = '-';
  while (n > 0 && at < length - 1) buffer[at++] = digits[--n];
  buffer[at] = 0;
}

// The common reader of StringToInt and StringToCard: `limit` is the
// largest magnitude accepted.
bool mosyntpal_loc_ReadNumber(const char *text, bool signedValue, TAMR_U32 limit, TAMR_U32 *magnitude,
                              bool *negative) {
  *magnitude = 0;
  *negative = false;
  if (text == nullptr) return false;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p != 0 && *p <= 32) ++p;
  // The digits must follow the sign at once: "- 5" fails. Without signedValue a sign counts as a
  // foreign character, so "+5" is refused too.
  if (signedValue && (*p == '-' || *p == '+')) *negative = *p++ == '-';
  // The value is kept in 64 bits, so that no step can wrap around into a
  // value that looks valid.
  uint64_t value = 0;
  bool digit = false;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + (TAMR_U32)(*p++ - '0');
    // Checked at each digit, so value stays within 32 bits before the next multiplication by ten
    // and cannot overflow 64 bits.
    if (value > limit) return false;
    digit = true;
  }
  while (*p != 0 && *p <= 32) ++p;
  // Rejects an empty or blank text, a lone sign, and trailing characters such as in "12a"; "12 "
  // passes.
  if (!digit || *p != 0) return false;
  *magnitude = (TAMR_U32)value;
  return true;
}

}  // namespace

void tts_kx_mosyntpal_IntToString(TAMR_S32 value, TAMR_S32, char *buffer, TAMR_S32 length) {
  // Negating in unsigned arithmetic keeps the lowest value valid: -2147483648 gives the magnitude
  // 2147483648, where a signed negation would overflow.
  const TAMR_U32 magnitude = value < 0 ? 0u - (TAMR_U32)value : (TAMR_U32)value;
  mosyntpal_loc_Decimal(magnitude, value < 0, buffer, length);
}

void tts_kx_mosyntpal_CardToString(TAMR_U32 value, TAMR_S32, char *buffer, TAMR_S32 length) {
  mosyntpal_loc_Decimal(value, false, buffer, length);
}

void tts_kx_mosyntpal_StringToInt(const char *text, TAMR_S32, TAMR_S32 *value, uint8_t *ok) {
  TAMR_U32 magnitude = 0;
  bool negative = false;
  // The limit applies to both signs, so -2147483647 is the lowest value accepted and the negation
  // below cannot overflow.
  const bool good = mosyntpal_loc_ReadNumber(text, true, 0x7fffffffu, &magnitude, &negative);
  if (value != nullptr) *value = good ? (negative ? -(TAMR_S32)magnitude : (TAMR_S32)magnitude) : 0;
  if (ok != nullptr) *ok = good ? 1 : 0;
}

void tts_kx_mosyntpal_StringToCard(const char *text, TAMR_S32, TAMR_U32 *value, uint8_t *ok) {
  TAMR_U32 magnitude = 0;
  bool negative = false;
  const bool good = mosyntpal_loc_ReadNumber(text, false, 0xffffffffu, &magnitude, &negative);
  if (value != nullptr) *value = good ? magnitude : 0;
  if (ok != nullptr) *ok = good ? 1 : 0;
}

// When no NUL is found within count characters, the destination is left without a terminator.
void tts_kx_mosynt_strncpy_nopadding(char *destination, const char *source, TAMR_S32 count) {
  if (destination == nullptr || source == nullptr) return;
  for (TAMR_S32 i = 0; i < count; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) break;
  }
}

// ---- trace writer ----

namespace {

// Needs linePos within 0..1000, as the NUL goes to that index of the 1001-byte buffer. The text is
// passed as an argument to "%s", so percent signs in it are not taken as formats.
void mosyntpal_loc_Flush(MosyntContext *context, RsrcRecord *r) {
  context->traceLine[context->linePos] = 0;
  tts_kx_log_OutText(r->pLog, &tts_kx_FeMosyntModule, 0, 0, "%s", context->traceLine);
  context->linePos = 0;
}

}  // namespace

TAMR_ERROR tts_kx_mosyntpal_WriteChar(MosyntContext *context, char c) {
  if (context == nullptr) return 0;
  RsrcRecord *r = nullptr;
  const TAMR_ERROR e = tts_kx_InitRsrcFunction(context->hOwner, &r);
  if (e != 0) return e;
  if (context->linePos < 0 || context->linePos > KX_MOSYNT_TRACE_LINE) context->linePos = 0;
  if (c == tts_kx_mosyntpal_EOL()) {
    mosyntpal_loc_Flush(context, r);
    return 0;
  }
  // Flushing waits for the next character, so a line of exactly 1000 characters followed by a line
  // feed is logged once, with no empty line after it.
  if (context->linePos == KX_MOSYNT_TRACE_LINE) mosyntpal_loc_Flush(context, r);
  context->traceLine[context->linePos++] = c;
  return 0;
}

TAMR_ERROR tts_kx_mosyntpal_WriteString(MosyntContext *context, const char *text, TAMR_S32 length) {
  if (text == nullptr) return 0;
  for (TAMR_S32 i = 0; i < length && text[i] != 0; ++i) {
    const TAMR_ERROR e = tts_kx_mosyntpal_WriteChar(context, text[i]);
    if (e != 0) return e;
  }
  return 0;
}

TAMR_ERROR tts_kx_mosyntpal_WriteLn(MosyntContext *context) {
  return tts_kx_mosyntpal_WriteChar(context, tts_kx_mosyntpal_EOL());
}

TAMR_ERROR tts_kx_mosyntpal_WriteCard(MosyntContext *context, TAMR_U32 value) {
  char digits[12];
  tts_kx_mosyntpal_CardToString(value, 0, digits, sizeof digits);
  // The full array size can be passed because WriteString stops at the NUL after the digits.
  const TAMR_ERROR e = tts_kx_mosyntpal_WriteString(context, digits, sizeof digits);
  return e != 0 ? e : tts_kx_mosyntpal_WriteLn(context);
}

char tts_kx_mosyntpal_EOL() { return 10; }

void tts_kx_mosyntpal_ReadBytes(void *, void *, void *, void *, uint8_t *done) {
  if (done != nullptr) *done = 0;
}

TAMR_S32 tts_kx_mosyntpal_CheckInterrupt() { return 0; }
TAMR_S32 tts_kx_mosyntpal_IsAborted() { return 0; }

// ---- fixed-length character arrays ----

void tts_kx_m2__fix__carray__len(const char *text, TAMR_S32 *length) {
  // A positive length is kept as it stands, even when the text ends earlier.
  if (length == nullptr || *length > 0) return;
  TAMR_S32 n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  *length = n;
}

void tts_kx_m2__cp__str(const char *source, char *destination, TAMR_S32 length) {
  if (source == nullptr || destination == nullptr) return;
  for (TAMR_S32 i = 0; i < length; ++i) {
    destination[i] = source[i];
    if (source[i] == 0) return;
  }
}

void tts_kx_m2__cp__arr(const void *source, void *destination, TAMR_S32 length) {
  if (source == nullptr || destination == nullptr) return;
  const char *s = static_cast<const char *>(source);
  char *d = static_cast<char *>(destination);
  for (TAMR_S32 i = 0; i < length; ++i) d[i] = s[i];
}
