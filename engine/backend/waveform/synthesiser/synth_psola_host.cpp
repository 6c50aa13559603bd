// The synthesiser's side of PSOLA synthesis: its instance seen as the host
// of tts_kx_Psola_Process. Units are the half-phones of the block with
// their voice parts, the marker ranges are their subunits, and the samples
// go into the client buffers of the output buffering, whose first stage in
// this mode is the volume stage.
#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "backend/waveform/synthesiser/synth_psola.h"
#include "backend/waveform/decoders/rhelp2_lkp.h"

namespace {

SynthInstance *hlp_Inst(void *object) { return static_cast<SynthInstance *>(object); }

// Does not check `index`; the caller must stay below the `unitCount` handed over in the host
// record.
void hlp_Unit(void *object, TAMR_U32 index, PsolaUnit *unit) {
  SynthInstance *inst = hlp_Inst(object);
  const SynthUnit &u = inst->block.units[index];
  *unit = PsolaUnit{};
  unit->id = u.id;
  // A part number outside the voice parts gives a null voice, which the synthesis refuses with
  // 0x81002006 unless the unit is a silence.
  unit->voice = u.part < inst->partCount ? &inst->parts[u.part].psola : nullptr;
  unit->f0Begin = u.f0Begin;
  unit->f0End = u.f0End;
  unit->silenceMs = u.silence;
  // The unit list for this mode has one subunit per unit, under the same index, so unit 5 names
  // range record 5.
  unit->range = u.firstSub;
}

// Returns the address of the subunit's own `pending` count, so the zero the synthesis writes after
// positioning the markers lands in the block. Past the last subunit it returns null with first
// marker 0.
TAMR_U16 *hlp_Range(void *object, TAMR_U32 index, TAMR_U16 *firstMarker) {
  SynthBlock &b = hlp_Inst(object)->block;
  *firstMarker = 0;
  if (index >= b.subCount) return nullptr;
  *firstMarker = b.subs[index].firstMarker;
  return &b.subs[index].pending;
}

TAMR_U16 hlp_Pitch(void *object) { return tts_kx_synth_GetPitch(hlp_Inst(object)); }
TAMR_U16 hlp_Rate(void *object) { return tts_kx_synth_GetRate(hlp_Inst(object)); }

// Marker types other than these three are accepted without storing anything.
TAMR_ERROR hlp_Store(void *object, TAMR_U32 type, TAMR_U32 value) {
  SynthInstance *inst = hlp_Inst(object);
  if (type == MARKER_SET_PITCH_100) return tts_kx_synth_SetPitch(inst, value);
  if (type == MARKER_SET_RATE_100) return tts_kx_synth_SetRate(inst, value);
  if (type == MARKER_SET_WAIT_FACTOR) return tts_kx_synth_SetWaitPeriod(inst, value);
  return 0;
}

TAMR_ERROR hlp_Reset(void *object) { return tts_kx_synth_ResetParams(hlp_Inst(object)); }

// In this mode `appendWait` is set only for a block whose flag 4 is on, so other blocks get no
// pause after their last unit.
TAMR_S32 hlp_Trailing(void *object) {
  const SynthInstance *inst = hlp_Inst(object);
  return inst->appendWait != 0 ? inst->waitSamples + inst->trailingSilence : 0;
}

TAMR_S32 hlp_Tenths(void *object, TAMR_S32 tenths) { return tts_kx_Convert2Samples(hlp_Inst(object), tenths); }

TAMR_ERROR hlp_Next(void *object) {
  SynthInstance *inst = hlp_Inst(object);
  // The fill has to be recorded before the call below, which can change the buffer fields.
  inst->out.inBuffer = (TAMR_S32)inst->out.fill;
  return tts_kx_InOut__GetClientBuffer(inst);
}

int hlp_Ended(void *object) { return tts_kx_InOut__IsEndState(hlp_Inst(object)); }

// After an end state nothing is touched and 0 is returned, so a stop does not count as a failure.
TAMR_ERROR hlp_Last(void *object) {
  SynthInstance *inst = hlp_Inst(object);
  if (tts_kx_InOut__IsEndState(inst)) return 0;
  inst->out.finished = 1;
  // Shrinking the capacity to the fill makes a partly filled buffer count as full: 300 samples in
  // a buffer of 1000 leave capacity 300.
  inst->out.capacity = inst->out.fill;
  inst->out.inBuffer = (TAMR_S32)inst->out.fill;
  return tts_kx_InOut__GetClientBuffer(inst);
}

// A polyphone unit source's demi-unit with its context.
TAMR_ERROR hlp_SourceLoad(void *object, TAMR_S32 unit, TAMR_S32 left, TAMR_S32 right, TAMR_S16 *buffer,
                          TAMR_U32 capacity, TAMR_S32 *leftObtained, TAMR_S32 *total) {
  *leftObtained = 0;
  *total = 0;
  // Must precede the cast below, which would turn -1 into a huge unit number.
  if (unit < 0) return KX_SYNTH_ERR_INVALID_ARG;
  // Passed by address: `before` takes the wanted left context in and brings the obtained amount
  // back.
  TAMR_S32 before = left, after = right;
  TAMR_U32 count = 0;
  const TAMR_ERROR e = tts_kx_Rhelp2_LoadUnitData(static_cast<KxRhelp2Lookup *>(object), (TAMR_U32)unit, &before,
                                                  &after, &count, buffer, capacity);
  if (e != 0) return e;
  *leftObtained = before;
  *total = (TAMR_S32)count;
  return 0;
}

}  // namespace

TAMR_ERROR synth_loc_PsolaProcess(SynthInstance *inst, TAMR_S32 f0BeginModifier, TAMR_S32 f0EndModifier,
                                  TAMR_S32 durationModifier) {
  // Rebuilt on each call. Units receive pointers into `parts`, and `psola` points at `source` in
  // the same element, so the array must not move during synthesis.
  for (TAMR_U32 k = 0; k < inst->partCount; ++k) {
    SynthVoicePart &p = inst->parts[k];
    p.source = PsolaUnitSource{p.unitSource, &hlp_SourceLoad};
    p.psola = PsolaVoice{p.lookup, p.unitSource != nullptr ? &p.source : nullptr,
                         static_cast<KxPmkLookup *>(p.pitchMarks)};
  }
  SynthBlock &b = inst->block;
  PsolaHost h{};
  h.object = inst;
  h.rsrc = inst->rsrc;
  h.sampleRate = inst->sampleRate;
  h.unitCount = b.unitCount;
  h.pfUnit = &hlp_Unit;
  h.pfRange = &hlp_Range;
  h.markers = b.markers;
  h.markerCount = b.markerCount;
  // Shares the output stage's own counter, so progress on markers shows there at once.
  h.positioned = &inst->out.released;
  h.pmkSync = inst->pmkSync != 0;
  h.pfPitch = &hlp_Pitch;
  h.pfRate = &hlp_Rate;
  h.pfStore = &hlp_Store;
  h.pfResetParams = &hlp_Reset;
  h.pfTrailingPause = &hlp_Trailing;
  h.pfTenthsToSamples = &hlp_Tenths;
  // Addresses, not values: `hlp_Next` may exchange the buffer, and the synthesis then sees the new
  // one through the same pointers.
  h.buffer = &inst->out.buffer;
  h.capacity = &inst->out.capacity;
  h.fill = &inst->out.fill;
  h.pfNextBuffer = &hlp_Next;
  h.pfEnded = &hlp_Ended;
  h.pfLastBuffer = &hlp_Last;
  return tts_kx_Psola_Process(&h, f0BeginModifier, f0EndModifier, durationModifier);
}
