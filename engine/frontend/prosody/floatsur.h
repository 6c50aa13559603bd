// FLOATSUR: the small unsigned decimal number of the PandP rules and the
// prosodic structure, standing in for floating point. A 16-bit integer part
// and a 16-bit fraction written as decimal digits without leading zeros:
// fraction 5 and 50 both mean .5, 25 means .25, 125 means .125.
//
// Normal form: fraction 0 or exactly two digits (10..99). The arithmetic
// operations normalise both operands in place before they compute; MINUS,
// TIMES and DIV leave their result normal, PLUS strips trailing zeros (0.25
// + 0.25 gives fraction 5). Comparisons work on normalised copies and leave
// their operands alone, so .5 stored as 5 compares above .4 stored as 40.
// No operation allocates or fails; the destination may be an operand.
#ifndef KX_FRONTEND_PROSODY_FLOATSUR_H
#define KX_FRONTEND_PROSODY_FLOATSUR_H

#include "kx_tts.h"

struct FLOATSUR {
  TAMR_U16 intPart;
  TAMR_U16 fracPart;  // decimal digits after the point
};

void roundUpAndNormalize(FLOATSUR *value);
TAMR_U32 tts_kx_getNumDigits(TAMR_U16 n);
TAMR_U32 tts_kx_getAsFactOf10(TAMR_U32 n);
TAMR_U32 tts_kx_getPrecisionFactor(const FLOATSUR *a, const FLOATSUR *b);

void tts_kx_FLOATSUR_SET(FLOATSUR *dst, const FLOATSUR *src);
// Stores the low 16 bits of both values unchanged.
void tts_kx_FLOATSUR_SET_INT(FLOATSUR *dst, TAMR_U32 intPart, TAMR_U32 fracPart);

TAMR_U32 tts_kx_FLOATSUR_EQUAL(const FLOATSUR *a, const FLOATSUR *b);
TAMR_U32 tts_kx_FLOATSUR_EQUAL_INT(const FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart);
TAMR_U32 tts_kx_FLOATSUR_GT(const FLOATSUR *a, const FLOATSUR *b);
TAMR_U32 tts_kx_FLOATSUR_GT_INT(const FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart);
TAMR_U32 tts_kx_FLOATSUR_GTOREQUAL(const FLOATSUR *a, const FLOATSUR *b);
TAMR_U32 tts_kx_FLOATSUR_LT(const FLOATSUR *a, const FLOATSUR *b);
TAMR_U32 tts_kx_FLOATSUR_LT_INT(const FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart);

// The operands are normalised in place (hence not const).
void tts_kx_FLOATSUR_PLUS(FLOATSUR *dst, FLOATSUR *a, FLOATSUR *b);
void tts_kx_FLOATSUR_PLUS_INT(FLOATSUR *dst, FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart);
// 0 when b > a.
void tts_kx_FLOATSUR_MINUS(FLOATSUR *dst, FLOATSUR *a, FLOATSUR *b);
void tts_kx_FLOATSUR_MINUS_INT(FLOATSUR *dst, FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart);
// Saturates at {65535, 0}.
void tts_kx_FLOATSUR_TIMES(FLOATSUR *dst, FLOATSUR *a, FLOATSUR *b);
void tts_kx_FLOATSUR_TIMES_INT(FLOATSUR *dst, FLOATSUR *a, TAMR_U32 intPart, TAMR_U32 fracPart);
// {0, 0} when b is 0.
void tts_kx_FLOATSUR_DIV(FLOATSUR *dst, FLOATSUR *a, FLOATSUR *b);

#endif
