// The streams around unit selection: the optional inputs that steer the
// search (frozen units, prosody bias, no-reuse bias) and the six unit
// streams it writes one phrase at a time for the synthesisers and the
// parametric frame generator. Numbers are in the host's byte order
// (little-endian on the targets of this system).
#ifndef KX_BACKEND_UNITSELECTION_USELSTREAMS_H
#define KX_BACKEND_UNITSELECTION_USELSTREAMS_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"

// ---------------------------------------------------------------------------
// Inputs besides the feature-vector stream (featvector.h). Each holds one
// record per half-phone of the input (half-phone e belongs to position
// e / 2; even e is the left half); a stream that is not written, or holds
// no bytes for an input, leaves the search free.

// One i32 per half-phone: the global unit id to use, -1 for a free choice.
#define KX_CONTENT_TYPE_USFROZEN "application/x-maltovine-usfrozen;version=4.0"

// 8 bytes per half-phone:
//
//   offset  width  field
//   ------  -----  ----------------------------------------------------------
//        0  i32    reference global unit id (a unit of the base voice)
//        4  u8     pitch-bias mode: 1 raise, 3 no shift, other non-zero lower
//        5  u8     pitch-bias percent
//        6  u8     duration-bias mode (as the pitch mode)
//        7  u8     duration-bias percent
//
// A record whose two modes are 0 is ignored.
#define KX_CONTENT_TYPE_USPROSODYBIAS "application/x-maltovine-usprosodybias;version=4.0"
struct UselProsodyBiasRecord {
  TAMR_S32 s32Reference;
  uint8_t u8PitchMode;
  uint8_t u8PitchPercent;
  uint8_t u8DurationMode;
  uint8_t u8DurationPercent;
};
static_assert(sizeof(UselProsodyBiasRecord) == 8, "a prosody-bias record is 8 bytes");

// 504 bytes per half-phone:
//
//   offset  width      field
//   ------  ---------  -------------------------------------------------------
//        0  i32        number of listed units (at most 100; more count as 100)
//        4  100 × i32  base-voice unit ids
//      404  100 × u8   bias of each listed unit (cost added: weight × 100 × bias)
#define KX_CONTENT_TYPE_USNOREUSEBIAS "application/x-maltovine-usnoreusebias;version=4.0"
constexpr unsigned USEL_NOREUSE_UNITS = 100;
struct UselNoReuseRecord {
  TAMR_S32 s32Count;
  TAMR_S32 as32Units[USEL_NOREUSE_UNITS];
  uint8_t au8Bias[USEL_NOREUSE_UNITS];
};
static_assert(sizeof(UselNoReuseRecord) == 504, "a no-reuse record is 504 bytes");
static_assert(offsetof(UselNoReuseRecord, au8Bias) == 404);

// Streams of this family that nobody writes are not missed.
#define KX_CONTENT_TYPE_CSPP_PREFIX "application/x-maltovine-cspp-"

// ---------------------------------------------------------------------------
// The unit streams, one phrase per Process call. A phrase after the first
// of an input begins with the position at which the previous one ended,
// written again in every stream (with marker count 0 the second time).

// Per phrase: one state byte, one phoneme byte per position, a 0 byte.
//
//   state  meaning
//   -----  -----------------------------------------------------------------
//       1  the first phrase of the input, more follow
//       2  a later phrase, more follow
//       4  the last phrase of an input that had several
//       5  the only phrase of the input
//
// Bit 0 marks a phrase that starts the input, bit 2 one that ends it. A
// pause "#" whose prescribed units were given is written as the voice's
// largest phone byte.
#define KX_CONTENT_TYPE_USPHONEMES "text/x-maltovine-usphonemes;charset=tts"
enum : uint8_t {
  USEL_STATE_FIRST = 1,
  USEL_STATE_LATER = 2,
  USEL_STATE_LAST = 4,
  USEL_STATE_ONLY = 5,
};

// Two i32 per position: the global unit id of its left and of its right
// half-phone.
#define KX_CONTENT_TYPE_USIDS "application/x-maltovine-usids;version=4.0"

// Two u16 per half-phone (four per position): the pitch factor at the
// unit's start and at its end, in thousandths; 1000 keeps the unit's own
// pitch, and every factor lies within 750..1300.
#define KX_CONTENT_TYPE_TARGF0 "application/x-maltovine-targf0;version=4.0"
constexpr TAMR_U16 USEL_FACTOR_KEEP = 1000;
constexpr TAMR_U16 USEL_FACTOR_MIN = 750;
constexpr TAMR_U16 USEL_FACTOR_MAX = 1300;

// One i16 per position: its pause length in milliseconds, 0 for phonemes.
#define KX_CONTENT_TYPE_USDURS "application/x-maltovine-usdurs;version=4.0"

// One u16 per position: how many markers of the marker stream
// ("application/x-maltovine-markers-pp;version=4.0", written by the feature
// extraction) belong to it, the first count to the first position and so on.
#define KX_CONTENT_TYPE_USMARKERS "application/x-maltovine-usmarkers-u16;version=4.0"

// One u8 per position: its plosive class.
#define KX_CONTENT_TYPE_USPLOSIVES "application/x-maltovine-usplosives;version=4.0"

#endif
