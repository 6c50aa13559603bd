// The named fixed-point operations every DSP module of the waveform back end
// uses, and their checked versions: built with KX_CHECKED_FXD, each
// operation that can lose bits checks its operands and reports an overflow
// with the caller's file and line, while still returning the plain result.
//
// Conventions:
// - A variable or parameter holding a fixed-point value carries its format
//   in its name: gain_Q15 has 15 fractional bits, lsp_Q13 13.
// - DSP parameters are marked KX_IN, KX_OUT or KX_INOUT.
// - 32-bit arithmetic is two's complement. Where the result of an operation
//   may wrap by design (a wrapping sum that is detected afterwards, a
//   specified modulo-2^32 intermediate), the code says so with a _WRAP
//   operation, which is never reported. Every other operation is expected
//   not to overflow for the values it is used with; in the checked build an
//   overflow there is a fault and is reported.
// - Right shifts of signed values are arithmetic, integer division
//   truncates toward zero.
#ifndef KX_WAVEFORM_FXD_ARITH_H
#define KX_WAVEFORM_FXD_ARITH_H

#include <stdint.h>

#include "kx_tts.h"

// Parameter direction marks (documentation only).
#define KX_IN
#define KX_OUT
#define KX_INOUT

// ---- overflow reports ------------------------------------------------------

// Called once per detected overflow in a checked build. `operation` names the
// operation ("ADD32", "SHL32", ...). The handler runs inside DSP code: it
// must not call back into it.
typedef void (*KxFxdOverflowHandler)(const char *file, int line, const char *operation);

// Installs the handler; null restores the default, which only counts. The
// handler is process-wide (a debugging aid, not engine state).
void tts_kx_fxd_SetOverflowHandler(KxFxdOverflowHandler handler);
// Number of overflows reported since start (all handlers).
TAMR_U32 tts_kx_fxd_OverflowCount();
// 1 when this library was built with KX_CHECKED_FXD.
int tts_kx_fxd_IsCheckedBuild();
// The report itself; called by the checked operations.
void tts_kx_fxd_ReportOverflow(const char *file, int line, const char *operation);

// ---- plain operations ------------------------------------------------------

inline TAMR_S32 kx_fxd_add32_wrap(TAMR_S32 a, TAMR_S32 b) { return (TAMR_S32)((TAMR_U32)a + (TAMR_U32)b); }
inline TAMR_S32 kx_fxd_sub32_wrap(TAMR_S32 a, TAMR_S32 b) { return (TAMR_S32)((TAMR_U32)a - (TAMR_U32)b); }
inline TAMR_S32 kx_fxd_neg32_wrap(TAMR_S32 a) { return (TAMR_S32)(0u - (TAMR_U32)a); }
inline TAMR_S32 kx_fxd_mul32_wrap(TAMR_S32 a, TAMR_S32 b) { return (TAMR_S32)((TAMR_U32)a * (TAMR_U32)b); }
// s is taken modulo 32 so that no count is undefined.
inline TAMR_S32 kx_fxd_shl32_wrap(TAMR_S32 a, TAMR_S32 s) { return (TAMR_S32)((TAMR_U32)a << (s & 31)); }
// Arithmetic right shift; counts of 32 and more give the sign (0 or -1),
// negative counts give a.
inline TAMR_S32 kx_fxd_shr32(TAMR_S32 a, TAMR_S32 s) {
  if (s <= 0) return a;
  if (s > 31) s = 31;
  return a >> s;
}
// Rounding right shift: (a + 2^(s-1)) >> s, a for s <= 0.
inline TAMR_S32 kx_fxd_pshr32_wrap(TAMR_S32 a, TAMR_S32 s) {
  if (s <= 0) return a;
  if (s > 31) s = 31;
  return kx_fxd_add32_wrap(a, (TAMR_S32)(1u << (s - 1))) >> s;
}
inline TAMR_S16 kx_fxd_sat16(TAMR_S32 a) {
  return (TAMR_S16)(a > 32767 ? 32767 : (a < -32768 ? -32768 : a));
}
// Symmetric limit -32767 ... 32767.
inline TAMR_S16 kx_fxd_sat16sym(TAMR_S32 a) {
  return (TAMR_S16)(a > 32767 ? 32767 : (a < -32767 ? -32767 : a));
}
// Low 16 bits as a signed value.
inline TAMR_S16 kx_fxd_wrap16(TAMR_S32 a) { return (TAMR_S16)(TAMR_U16)(TAMR_U32)a; }
// Quotient truncated toward zero; b = 0 gives 0 and the one quotient that
// does not fit (minimum / -1) wraps to the minimum.
inline TAMR_S32 kx_fxd_div32_wrap(TAMR_S32 a, TAMR_S32 b) {
  if (b == 0) return 0;
  if (b == -1) return kx_fxd_neg32_wrap(a);
  return a / b;
}

// ---- checked operations ------------------------------------------------------

inline bool kx_fxd_fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
inline bool kx_fxd_fits16(int64_t v) { return v >= -32768 && v <= 32767; }

inline TAMR_S32 kx_fxd_add32_chk(TAMR_S32 a, TAMR_S32 b, const char *file, int line) {
  if (!kx_fxd_fits32((int64_t)a + b)) tts_kx_fxd_ReportOverflow(file, line, "ADD32");
  return kx_fxd_add32_wrap(a, b);
}
inline TAMR_S32 kx_fxd_sub32_chk(TAMR_S32 a, TAMR_S32 b, const char *file, int line) {
  if (!kx_fxd_fits32((int64_t)a - b)) tts_kx_fxd_ReportOverflow(file, line, "SUB32");
  return kx_fxd_sub32_wrap(a, b);
}
inline TAMR_S32 kx_fxd_neg32_chk(TAMR_S32 a, const char *file, int line) {
  if (a == INT32_MIN) tts_kx_fxd_ReportOverflow(file, line, "NEG32");
  return kx_fxd_neg32_wrap(a);
}
inline TAMR_S32 kx_fxd_mul32_chk(TAMR_S32 a, TAMR_S32 b, const char *file, int line) {
  if (!kx_fxd_fits32((int64_t)a * b)) tts_kx_fxd_ReportOverflow(file, line, "MUL32");
  return kx_fxd_mul32_wrap(a, b);
}
inline TAMR_S32 kx_fxd_mul16_16_chk(TAMR_S32 a, TAMR_S32 b, const char *file, int line) {
  if (!kx_fxd_fits16(a) || !kx_fxd_fits16(b)) tts_kx_fxd_ReportOverflow(file, line, "MUL16_16");
  return kx_fxd_mul32_wrap(a, b);
}
inline TAMR_S32 kx_fxd_shl32_chk(TAMR_S32 a, TAMR_S32 s, const char *file, int line) {
  if (s < 0 || s > 31 || !kx_fxd_fits32((int64_t)a * ((int64_t)1 << (s & 31))))
    tts_kx_fxd_ReportOverflow(file, line, "SHL32");
  return kx_fxd_shl32_wrap(a, s);
}
inline TAMR_S32 kx_fxd_shr32_chk(TAMR_S32 a, TAMR_S32 s, const char *file, int line) {
  if (s < 0 || s > 31) tts_kx_fxd_ReportOverflow(file, line, "SHR32");
  return kx_fxd_shr32(a, s);
}
inline TAMR_S32 kx_fxd_pshr32_chk(TAMR_S32 a, TAMR_S32 s, const char *file, int line) {
  if (s < 0 || s > 31 || (s > 0 && !kx_fxd_fits32((int64_t)a + ((int64_t)1 << (s - 1)))))
    tts_kx_fxd_ReportOverflow(file, line, "PSHR32");
  return kx_fxd_pshr32_wrap(a, s);
}
inline TAMR_S16 kx_fxd_extract16_chk(TAMR_S32 a, const char *file, int line) {
  if (!kx_fxd_fits16(a)) tts_kx_fxd_ReportOverflow(file, line, "EXTRACT16");
  return kx_fxd_wrap16(a);
}
// a + b * 2^s where only the sum must fit 32 bits (b * 2^s alone may not).
inline TAMR_S32 kx_fxd_add32_shl_wrap(TAMR_S32 a, TAMR_S32 b, TAMR_S32 s) {
  return kx_fxd_add32_wrap(a, kx_fxd_shl32_wrap(b, s));
}
inline TAMR_S32 kx_fxd_add32_shl_chk(TAMR_S32 a, TAMR_S32 b, TAMR_S32 s, const char *file, int line) {
  if (s < 0 || s > 31 || !kx_fxd_fits32((int64_t)a + (int64_t)b * ((int64_t)1 << (s & 31))))
    tts_kx_fxd_ReportOverflow(file, line, "ADD32_SHL");
  return kx_fxd_add32_shl_wrap(a, b, s);
}
inline TAMR_S32 kx_fxd_div32_chk(TAMR_S32 a, TAMR_S32 b, const char *file, int line) {
  if (b == 0 || (a == INT32_MIN && b == -1)) tts_kx_fxd_ReportOverflow(file, line, "DIV32");
  return kx_fxd_div32_wrap(a, b);
}

// ---- the names DSP code uses ------------------------------------------------

#if defined(KX_CHECKED_FXD) && KX_CHECKED_FXD
#define KX_ADD32(a, b) kx_fxd_add32_chk((a), (b), __FILE__, __LINE__)
#define KX_SUB32(a, b) kx_fxd_sub32_chk((a), (b), __FILE__, __LINE__)
#define KX_NEG32(a) kx_fxd_neg32_chk((a), __FILE__, __LINE__)
#define KX_MUL32(a, b) kx_fxd_mul32_chk((a), (b), __FILE__, __LINE__)
#define KX_MUL16_16(a, b) kx_fxd_mul16_16_chk((a), (b), __FILE__, __LINE__)
#define KX_SHL32(a, s) kx_fxd_shl32_chk((a), (s), __FILE__, __LINE__)
#define KX_SHR32(a, s) kx_fxd_shr32_chk((a), (s), __FILE__, __LINE__)
#define KX_PSHR32(a, s) kx_fxd_pshr32_chk((a), (s), __FILE__, __LINE__)
#define KX_EXTRACT16(a) kx_fxd_extract16_chk((a), __FILE__, __LINE__)
#define KX_DIV32(a, b) kx_fxd_div32_chk((a), (b), __FILE__, __LINE__)
#define KX_ADD32_SHL(a, b, s) kx_fxd_add32_shl_chk((a), (b), (s), __FILE__, __LINE__)
#else
// 32-bit sum, difference and negation.
#define KX_ADD32(a, b) kx_fxd_add32_wrap((a), (b))
#define KX_SUB32(a, b) kx_fxd_sub32_wrap((a), (b))
#define KX_NEG32(a) kx_fxd_neg32_wrap((a))
// 32 x 32 bit product (low 32 bits), and the product of two 16-bit values.
#define KX_MUL32(a, b) kx_fxd_mul32_wrap((a), (b))
#define KX_MUL16_16(a, b) kx_fxd_mul32_wrap((a), (b))
// Left shift (0 ... 31), arithmetic right shift, rounding right shift.
#define KX_SHL32(a, s) kx_fxd_shl32_wrap((a), (s))
#define KX_SHR32(a, s) kx_fxd_shr32((a), (s))
#define KX_PSHR32(a, s) kx_fxd_pshr32_wrap((a), (s))
// A 32-bit value that must fit 16 bits, as a 16-bit value.
#define KX_EXTRACT16(a) kx_fxd_wrap16((a))
// Truncating division.
#define KX_DIV32(a, b) kx_fxd_div32_wrap((a), (b))
// a + (b << s) where only the sum must fit 32 bits.
#define KX_ADD32_SHL(a, b, s) kx_fxd_add32_shl_wrap((a), (b), (s))
#endif

// Operations that wrap by design, and limits; never reported.
#define KX_ADD32_WRAP(a, b) kx_fxd_add32_wrap((a), (b))
#define KX_SUB32_WRAP(a, b) kx_fxd_sub32_wrap((a), (b))
#define KX_NEG32_WRAP(a) kx_fxd_neg32_wrap((a))
#define KX_MUL32_WRAP(a, b) kx_fxd_mul32_wrap((a), (b))
#define KX_SHL32_WRAP(a, s) kx_fxd_shl32_wrap((a), (s))
#define KX_PSHR32_WRAP(a, s) kx_fxd_pshr32_wrap((a), (s))
#define KX_WRAP16(a) kx_fxd_wrap16((a))
#define KX_DIV32_WRAP(a, b) kx_fxd_div32_wrap((a), (b))
#define KX_SAT16(a) kx_fxd_sat16((a))
#define KX_SAT16_SYM(a) kx_fxd_sat16sym((a))

#endif
