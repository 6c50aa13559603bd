// What the concatenative synthesiser and its output stages (time-scale
// modification, volume) share: the module identity 16 and its codes, the
// stage Process call with its mode bits, and the marker searches of the
// stages.
#ifndef KX_WAVEFORM_SYNTH_STAGE_H
#define KX_WAVEFORM_SYNTH_STAGE_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "streams/marker.h"

// The synthesiser and its sub-modules report as module 16: 0x810020xx.
constexpr TAMR_U16 KX_MOD_SYNTH = 16;
constexpr TAMR_U32 KX_SYNTH_GROUP = 1;
constexpr TAMR_ERROR KX_SYNTH_ERR_NOT_SUPPORTED = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_NOT_SUPPORTED);
constexpr TAMR_ERROR KX_SYNTH_ERR_NULL_ARG = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_NULL_ARG);
constexpr TAMR_ERROR KX_SYNTH_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_SYNTH_ERR_INVALID_HANDLE =
    tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_INVALID_HANDLE);
constexpr TAMR_ERROR KX_SYNTH_ERR_BUFFER_TOO_SMALL =
    tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_BUFFER_TOO_SMALL);
constexpr TAMR_ERROR KX_SYNTH_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_SYNTH_ERR_OUT_OF_RANGE = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_OUT_OF_RANGE);
constexpr TAMR_ERROR KX_SYNTH_ERR_INVALID_STATE =
    tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_INVALID_STATE);
constexpr TAMR_ERROR KX_SYNTH_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_NOT_FOUND);
constexpr TAMR_ERROR KX_SYNTH_ERR_INCOMPATIBLE = tts_kx_err_Make(KX_MOD_SYNTH, KX_SYNTH_GROUP, KX_ERR_INCOMPATIBLE);
static_assert(KX_SYNTH_ERR_NO_MEMORY == 0x8100200au);

// Stop code of the engine's output sink (low 13 bits), passed up unchanged.
constexpr TAMR_U32 KX_SYNTH_STOP_CAUSE = 0x807;

// The synthesiser's module record ("SYNTH", "5.0", 16); the volume stage
// logs under it.
extern const ModInfo tts_kx_modInfoSynth;

// Mode bits of a stage call. The synthesiser uses 0 (request a buffer), 2
// (data) and 3 (last data).
constexpr TAMR_U32 KX_STAGE_MODE_LAST = 1;
constexpr TAMR_U32 KX_STAGE_MODE_DATA = 2;

// The Process call of an output stage:
//   object   the stage's object;
//   mode     KX_STAGE_MODE_* bits of this call;
//   buffer   in: the filled buffer (or null); out: the next buffer the
//            stage lends to the caller, or null when the output ends;
//   count    in: the samples in the buffer; out: the next buffer's capacity;
//   markers  the markers whose output positions (current position, relative
//            to this buffer's start) are known, or null; the stage may
//            change them in place; they stay the caller's.
typedef TAMR_ERROR (*KxStageProcessFn)(void *object, TAMR_U32 mode, TAMR_S16 **buffer, TAMR_U32 *count,
                                       MarkerT *markers, TAMR_U32 markerCount);

// The next stage of a chain: its object and its Process call.
struct KxSynthStage {
  void *object;
  KxStageProcessFn pfProcess;
};

// Interface table of the time-scale and volume stages (same slot layout).
// Objects are opened on a resource handle with the stage they hand their
// output to; the output record is copied.
struct ISynthStageModule {
  void (*pfReserved[4])(void);
  TAMR_ERROR (*pfObjOpen)(KX_HRESOURCE hResource, const KxSynthStage *output, void **object);
  TAMR_ERROR (*pfObjClose)(void *object);
  TAMR_ERROR (*pfResetParams)(void *object);
  KxStageProcessFn pfProcess;
  TAMR_ERROR (*pfBreak)(void *object, TAMR_U32 flag);
};

// Marker searches of the stages. Both walk markers[*index ...] and look
// only at markers whose type is among types[0 ... typeCount), keep their
// state in *index and *last (-1: nothing found yet) across calls and return
// the type found (found = 1) or 0 (found = 0); with count or typeCount 0
// nothing is searched.
//
// tts_kx_SearchNextMarker (time-scale stage): while *last is -1, a match at
// a position other than 0 ends the walk there (result 0, *last = its index)
// and a match at position 0 becomes *last; once *last is set, a match at a
// position not below *last's or of another type ends the walk, and a match
// at a lower position of the same type becomes *last. At the end of the
// walk, *last is reported when it is a marker of one of the types (*index =
// where the walk stopped); otherwise *last = *index when that is below count.
TAMR_U32 tts_kx_SearchNextMarker(const MarkerT *markers, TAMR_U32 count, const TAMR_U32 *types, TAMR_U32 typeCount,
                                 TAMR_U32 *index, TAMR_S32 *last, TAMR_U32 *found);
// tts_kx_SearchNextMarkerOfRTCSubType (volume stage): a match becomes *last
// when *last is -1 and it lies at position 0, or when its position is not
// above *last's; the first other match ends the walk there. Then *last is
// reported when it is a valid index of one of the types; otherwise *last =
// *index when that is below count.
TAMR_U32 tts_kx_SearchNextMarkerOfRTCSubType(const MarkerT *markers, TAMR_U32 count, const TAMR_U32 *types,
                                             TAMR_U32 typeCount, TAMR_U32 *index, TAMR_S32 *last, TAMR_U32 *found);

#endif
