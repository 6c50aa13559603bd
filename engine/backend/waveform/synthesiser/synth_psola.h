// Pitch-synchronous unit synthesis of the concatenative synthesiser: every
// unit's recorded waveform is cut into pitch periods along its pitch marks
// (pmk_lkp.h), the periods are re-spaced to the target pitch and duration,
// a two-period segment around every output mark is windowed with an
// asymmetric Hann window and overlap-added into a ring buffer, neighbouring
// units are cross-faded over periods that reach across their join, silence
// units become zeros and each unit's markers receive its output position.
//
// The synthesis knows its caller only through PsolaHost: the unit list and
// its marker ranges, the pitch, rate and wait settings, and the caller's
// output buffering (client buffers lent by the first output stage).
#ifndef KX_WAVEFORM_SYNTH_PSOLA_H
#define KX_WAVEFORM_SYNTH_PSOLA_H

#include <stddef.h>
#include <stdint.h>

#include "backend/waveform/decoders/pmk_lkp.h"
#include "backend/waveform/decoders/synth_lkp.h"
#include "backend/waveform/dsp/synth_stage.h"
#include "kx_tts.h"
#include "platform/rsrc.h"
#include "streams/marker.h"

// The log source of the synthesis ("PSOLA", "5.0", 216); failures are
// reported with the synthesiser's codes.
extern const ModInfo tts_kx_modInfoPsola;

constexpr TAMR_ERROR KX_PSOLA_ERR_MIXED_PITCH =
    tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_INVALID_PARAM_VALUE);  // 0x81002012
constexpr TAMR_ERROR KX_PSOLA_ERR_NO_JOIN = KX_SYNTH_ERR_OUT_OF_RANGE;           // 0x8100200f
static_assert(KX_PSOLA_ERR_MIXED_PITCH == 0x81002012u);

// Public message of a marker range that runs past the marker array.
constexpr TAMR_U32 KX_PSOLA_MSG_MARKER_RANGE = 45000;

// Fixed sizes of the working storage.
constexpr TAMR_S32 KX_PSOLA_OLA = 2400;         // ring buffer
constexpr TAMR_S32 KX_PSOLA_DECODE = 24000;     // one unit with its context
constexpr TAMR_S32 KX_PSOLA_HALF = 961;         // one half segment, the longest period
constexpr TAMR_S32 KX_PSOLA_MIN_PERIOD = 16;    // shortest output period
constexpr TAMR_S32 KX_PSOLA_FINAL_AFTER = 960;  // a contribution is final this far behind synthesis

// HanningTab[i] = round(32767 (1 - cos(pi i / 200)) / 2): the rising half of
// a Hann window.
extern const TAMR_S16 tts_kx_Psola_HanningTab[201];

// A polyphone unit source: one unit's samples with context around it.
struct PsolaUnitSource {
  void *object;
  // Unit `unit` with up to `left` samples before and `right` after it into
  // `buffer` (room for `capacity`): *leftObtained samples of left context
  // were written before the unit's first sample, *total samples in all.
  TAMR_ERROR (*pfLoadUnitData)(void *object, TAMR_S32 unit, TAMR_S32 left, TAMR_S32 right, TAMR_S16 *buffer,
                               TAMR_U32 capacity, TAMR_S32 *leftObtained, TAMR_S32 *total);
};

// The voice record of a unit: where its samples and its pitch marks come
// from (all borrowed).
struct PsolaVoice {
  KxLookup *lookup;                   // voice font, or null
  const PsolaUnitSource *unitSource;  // used without a voice font, or null
  KxPmkLookup *pitchMarks;
};

// One unit of the list, as the host describes it.
struct PsolaUnit {
  TAMR_S32 id;               // unit in its voice font and pitch-mark file
  const PsolaVoice *voice;   // null: none
  TAMR_S32 f0Begin, f0End;   // pitch targets: > 0 permille, < 0 absolute Hz, 0 recorded
  TAMR_S32 silenceMs;        // > 0: a silence unit of that many milliseconds
  TAMR_U32 range;            // its first marker-range record
};

// What the synthesis reads from and writes to its caller. Every function
// is called with `object`.
struct PsolaHost {
  void *object;
  RsrcRecord *rsrc;  // heap, log and parameter store
  TAMR_S32 sampleRate;
  TAMR_U32 unitCount;
  void (*pfUnit)(void *object, TAMR_U32 index, PsolaUnit *unit);
  // Marker-range record `index`: its first marker, and its count of markers
  // (the synthesis sets it to 0 once they are positioned).
  TAMR_U16 *(*pfRange)(void *object, TAMR_U32 index, TAMR_U16 *firstMarker);
  MarkerT *markers;
  TAMR_U32 markerCount;
  TAMR_U16 *positioned;  // markers below have their output position
  bool pmkSync;          // realign units adjacent in the recording
  // Settings in percent (100: unchanged), read afresh for every unit, as
  // markers change them.
  TAMR_U16 (*pfPitch)(void *object);
  TAMR_U16 (*pfRate)(void *object);
  // A parameter-setting marker (MARKER_SET_PITCH_100, _SET_RATE_100,
  // _SET_WAIT_FACTOR) stores its value; MARKER_SET_DEFAULT resets them.
  TAMR_ERROR (*pfStore)(void *object, TAMR_U32 markerType, TAMR_U32 value);
  TAMR_ERROR (*pfResetParams)(void *object);
  // Samples of pause after the list (wait period and sentence-end pause);
  // 0 when none is to be appended. Read at the end, after every marker.
  TAMR_S32 (*pfTrailingPause)(void *object);
  // Tenths of a millisecond to samples at the sample rate.
  TAMR_S32 (*pfTenthsToSamples)(void *object, TAMR_S32 tenths);
  // The current client buffer, its capacity and its fill (the host's
  // fields; the synthesis writes samples at the fill and advances it).
  TAMR_S16 **buffer;
  TAMR_U32 *capacity;
  TAMR_U32 *fill;
  // Hands the full buffer over and takes the next one.
  TAMR_ERROR (*pfNextBuffer)(void *object);
  // Non-zero once the output has ended (stopped): samples are then dropped.
  int (*pfEnded)(void *object);
  // Hands the current buffer over as the last one, its capacity set to its
  // fill.
  TAMR_ERROR (*pfLastBuffer)(void *object);
};

// Synthesises the whole unit list into the host's output and hands the
// last buffer over.
//   f0 modifiers, on each unit's begin and end target: > 0 permille factor,
//     0 the unit's own target, < 0 replaces the target;
//   duration modifier: > 0 permille factor on the nominal parts, 0 one
//     output period per recorded period, < 0 absolute duration of the
//     nominal part in milliseconds.
// Failures: 0x8100200a no memory; 0x81002006 a unit that is no silence unit
// without a voice record; 0x81002012 relative and absolute pitch mixed in a
// unit; 0x81002009 a recorded period longer than 961 samples anywhere in
// the list (refused before any output), a plan over 10000 periods, a unit
// with context over 24000 samples or context that does not cover its
// periods; 0x8100200f no cross-fade between two units; failures of the
// lookups and of the host's output pass up. Output already handed over
// stays handed over.
TAMR_ERROR tts_kx_Psola_Process(const PsolaHost *host, TAMR_S32 f0BeginModifier, TAMR_S32 f0EndModifier,
                                TAMR_S32 durationModifier);

#endif
