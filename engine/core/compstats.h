// Per-component statistics: nested processor and real-time clocks, one per
// pipeline slot, a snapshot at the first audio for the latency report, and
// the table of results written to the log.
#ifndef KX_CORE_COMPSTATS_H
#define KX_CORE_COMPSTATS_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/log.h"
#include "platform/rsrc.h"

extern const ModInfo CompStatsModule;  // "CompStats", "5.0", 132

constexpr TAMR_U32 KX_COMPSTATS_GROUP = 1;
constexpr TAMR_ERROR KX_COMPSTATS_ERR_INVALID_ARG =
    tts_kx_err_Make(KX_MOD_COMPSTATS, KX_COMPSTATS_GROUP, KX_ERR_INVALID_ARG);  // 0x88402007
constexpr TAMR_ERROR KX_COMPSTATS_ERR_INVALID_STATE =
    tts_kx_err_Make(KX_MOD_COMPSTATS, KX_COMPSTATS_GROUP, KX_ERR_INVALID_STATE);  // 0x88402011
constexpr TAMR_ERROR KX_COMPSTATS_ERR_NO_MEMORY =
    tts_kx_err_Make(KX_MOD_COMPSTATS, KX_COMPSTATS_GROUP, KX_ERR_NO_MEMORY);  // 0x8840200a

// Public messages.
enum : TAMR_U32 {
  KX_COMPSTATS_MSG_NO_MEMORY = 2688,
  KX_COMPSTATS_MSG_START_SLOT = 2689,   // Start: slot out of range
  KX_COMPSTATS_MSG_STACK_FULL = 2690,   // Start: 64 clocks already nested
  KX_COMPSTATS_MSG_STOP_SLOT = 2691,    // Stop: slot out of range
  KX_COMPSTATS_MSG_NOT_ON_TOP = 2692,   // Stop: slot is not the innermost
  KX_COMPSTATS_MSG_RUNNING = 2693,      // clock start while running
  KX_COMPSTATS_MSG_NOT_RUNNING = 2694,  // clock stop while not running
};

constexpr TAMR_U32 KX_COMPSTATS_CHECK = 61435;        // handle check word
constexpr TAMR_U32 KX_COMPSTATS_MAX_DEPTH = 64;       // nested clocks
constexpr TAMR_U32 KX_COMPSTATS_EVENT_FIRST_AUDIO = 8;  // Notify event of the first output buffer

// One clock (56 bytes). Ticks are processor clock ticks of the process;
// real times are milliseconds. startWallMs is 0 while the clock is not
// running (a start that reads 0 ms is kept as 1 ms).
struct KxCompStatsClock {
  TAMR_U32 count;          // completed intervals
  TAMR_U32 startUser;      // at the running interval's start
  TAMR_U32 startSystem;
  TAMR_U32 startWallMs;
  TAMR_U32 longestUser;    // the interval with the most processor time
  TAMR_U32 longestSystem;
  TAMR_U32 longestRealMs;  // the longest interval in real time
  TAMR_U32 totalUser;
  TAMR_U32 totalSystem;
  TAMR_U32 totalRealMs;
  double ticksPerMs;       // clock ticks per second / 1000
  double realUnitsPerMs;   // 1
};
static_assert(sizeof(KxCompStatsClock) == 56);

// The statistics object behind a handle {object, KX_COMPSTATS_CHECK}.
// Slot 0 measures the whole operation; the other slots nest like calls.
struct KxCompStats {
  KX_HRESOURCE hResource;
  RsrcRecord *rsrc;
  TAMR_U32 stack[KX_COMPSTATS_MAX_DEPTH];  // running slots, innermost last
  TAMR_U32 depth;
  TAMR_U32 slotCount;
  KxCompStatsClock *clocks;   // slotCount totals
  KxCompStatsClock *latency;  // slotCount clocks of the snapshot
  int snapshotTaken;
  TAMR_U32 audioBufSamples;   // "audiooutputbufsamples" at the snapshot
};

// Opens an object with `slotCount` slots over the instance's resource
// handle. *handle is the null handle on failure.
TAMR_ERROR tts_kx_compstats_ObjOpen(KX_HRESOURCE hResource, TAMR_U32 slotCount, KX_HSAFE *handle);
TAMR_ERROR tts_kx_compstats_ObjClose(KX_HSAFE handle);
// Empties the stack, drops the snapshot and zeroes the totals.
TAMR_ERROR tts_kx_compstats_Reset(KX_HSAFE handle);
// Starts a slot's clock and pauses the innermost running one (slot 0 is
// never paused); Stop ends it and resumes the one it paused.
TAMR_ERROR tts_kx_compstats_Start(KX_HSAFE handle, TAMR_U32 slot);
TAMR_ERROR tts_kx_compstats_Stop(KX_HSAFE handle, TAMR_U32 slot);
// KX_COMPSTATS_EVENT_FIRST_AUDIO takes the latency snapshot (once between
// resets); other events do nothing.
TAMR_ERROR tts_kx_compstats_Notify(KX_HSAFE handle, TAMR_U32 event);
// Writes the latency report (when a snapshot was taken) and the report of
// the totals to `log` at level 2. `labels` holds one label per slot and may
// be null, as may each label. An input length (bytes) or output duration
// (ms) of 0 counts as not given.
TAMR_ERROR tts_kx_compstats_Log(KX_HSAFE handle, KxLog *log, const char *title, const char *const *labels,
                                TAMR_U32 inputLength, TAMR_U32 outputDurationMs);

// Clock helpers.
TAMR_ERROR tts_kx_compstats_ClockInit(KxCompStatsClock *clock);
TAMR_ERROR tts_kx_compstats_ClockReset(KxCompStatsClock *clock);  // counters only
TAMR_ERROR tts_kx_compstats_ClockStart(KxCompStatsClock *clock);
TAMR_ERROR tts_kx_compstats_ClockStop(KxCompStatsClock *clock);

// The times a clock reads. The system source reads the process's user and
// system processor ticks and a monotonic millisecond clock.
struct KxCompStatsTimes {
  TAMR_U32 userTicks;
  TAMR_U32 systemTicks;
  TAMR_U32 wallMs;
};
typedef void (*KxCompStatsTimeSource)(KxCompStatsTimes *now);
// Replaces the time source (tests); null restores the system source.
void tts_kx_compstats_SetTimeSource(KxCompStatsTimeSource source);

#endif
