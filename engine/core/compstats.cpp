// Per-component statistics: nested clocks over the process's processor
// times and a monotonic real-time clock, the latency snapshot, the reports.
#include "core/compstats.h"

#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include <string_view>

#include "platform/heap.h"
#include "platform/paramc.h"
#include "platform/safeh.h"

// Measures the processor and real time each pipeline slot takes and prints the results as a table.
// Start and Stop work a stack of slots: starting one pauses the slot it is nested in and stopping
// it resumes that slot, so the times of slots 1 and up are kept apart while slot 0 runs on as the
// whole. A clock adds an interval to its totals only when it stops, and the reports turn these
// totals into milliseconds. Notify copies the clocks into a second array for the latency report.
// ObjOpen must come first, and Log shows only intervals already closed.
const ModInfo CompStatsModule = {"CompStats", "5.0", KX_MOD_COMPSTATS};

namespace {

constexpr TAMR_U32 compstats_loc_LOG_LEVEL = 2;
constexpr double compstats_loc_ZERO_TOTAL = 0.0001;  // stands for a zero denominator
// Passed to the log as a format string, so it must not contain a percent sign.
constexpr const char *compstats_loc_SEPARATOR =
    "----------------------------------------------------------------------------------------";
static_assert(std::string_view(compstats_loc_SEPARATOR).size() == 88);

// times() counts the whole process, so an interval's processor time includes work done by other
// threads meanwhile and can exceed its real time.
void compstats_loc_SystemTimes(KxCompStatsTimes *now) {
  struct tms t;
  times(&t);
  now->userTicks = static_cast<TAMR_U32>(t.tms_utime);
  now->systemTicks = static_cast<TAMR_U32>(t.tms_stime);
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The sum is formed in 64 bits and then cut to 32, so the value wraps after about 49.7 days; 5 s
  // and 123456789 ns give 5123. ClockStop copes with one wrap by subtracting unsigned values.
  now->wallMs = static_cast<TAMR_U32>(static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
                                      static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull);
}

// Shared by every clock in the process. Swap it only while no clock runs, because ClockStop
// subtracts a start value that must come from the same source.
KxCompStatsTimeSource compstats_loc_timeSource = compstats_loc_SystemTimes;

bool compstats_loc_Running(const KxCompStatsClock *clock) { return clock->startWallMs != 0; }

// Clears counts, totals, maxima and the running mark but carries the two rates over, since only
// ClockInit sets them and a rate of 0 makes the reports show 0.0.
void compstats_loc_ZeroCounters(KxCompStatsClock *clock) {
  double ticks = clock->ticksPerMs;
  double units = clock->realUnitsPerMs;
  *clock = KxCompStatsClock{};
  clock->ticksPerMs = ticks;
  clock->realUnitsPerMs = units;
}

// `log` receives the public messages; it may be null.
TAMR_ERROR compstats_loc_ClockStart(KxCompStatsClock *clock, KxLog *log) {
  if (clock == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  // A second start would overwrite the start values and lose the time since the first one, so it
  // is refused and the running interval stays as it was.
  if (compstats_loc_Running(clock)) {
    tts_kx_log_OutPublic(log, &CompStatsModule, KX_COMPSTATS_MSG_RUNNING, nullptr);
    return KX_COMPSTATS_ERR_INVALID_STATE;
  }
  KxCompStatsTimes now{};
  compstats_loc_timeSource(&now);
  // A reading of 0 would look like a stopped clock, so it becomes 1; such an interval is measured
  // 1 ms too short.
  clock->startWallMs = now.wallMs != 0 ? now.wallMs : 1;
  clock->startUser = now.userTicks;
  clock->startSystem = now.systemTicks;
  return 0;
}

// Ends the running interval: takes the differences from the start values, adds them to the totals,
// updates the maxima and marks the clock stopped. On an error the clock is left unchanged.
TAMR_ERROR compstats_loc_ClockStop(KxCompStatsClock *clock, KxLog *log) {
  if (clock == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  if (!compstats_loc_Running(clock)) {
    tts_kx_log_OutPublic(log, &CompStatsModule, KX_COMPSTATS_MSG_NOT_RUNNING, nullptr);
    return KX_COMPSTATS_ERR_INVALID_STATE;
  }
  KxCompStatsTimes now{};
  compstats_loc_timeSource(&now);
  // Unsigned differences stay right across a wrap of the 32-bit counters.
  TAMR_U32 user = now.userTicks - clock->startUser;
  TAMR_U32 system = now.systemTicks - clock->startSystem;
  // For example, a start at 0xfffffff0 and a stop at 0x10 give 32 ms although the counter wrapped
  // between them.
  TAMR_U32 real = now.wallMs - clock->startWallMs;
  clock->totalUser += user;
  clock->totalSystem += system;
  clock->totalRealMs += real;
  // User and system ticks are compared as a sum but stored as a pair, so both come from the same
  // interval: 3 + 4 replaces 5 + 1. The 64-bit sum cannot overflow, and on a tie the earlier
  // interval stays.
  if (static_cast<unsigned long long>(user) + system >
      static_cast<unsigned long long>(clock->longestUser) + clock->longestSystem) {
    clock->longestUser = user;
    clock->longestSystem = system;
  }
  // Tracked apart from the processor maximum, so the two maxima of a slot may belong to different
  // intervals.
  if (real > clock->longestRealMs) clock->longestRealMs = real;
  clock->startUser = 0;
  clock->startSystem = 0;
  // Clearing this field is what marks the clock as stopped; the next start depends on it.
  clock->startWallMs = 0;
  clock->count++;
  return 0;
}

// Turns a handle into its object, or null when the check word does not match; the public functions
// taking a handle go through it before touching any field.
KxCompStats *compstats_loc_Object(KX_HSAFE handle) {
  if (tts_kx_safeh_HandleCheck(handle, KX_COMPSTATS_CHECK, 1) != 0) return nullptr;
  return static_cast<KxCompStats *>(handle.pHandleData);
}

KxLog *compstats_loc_Log(const KxCompStats *stats) { return stats->rsrc != nullptr ? stats->rsrc->pLog : nullptr; }

// With 100 ticks per second the rate is 0.1 ticks per ms, so 20 user and 5 system ticks give 250
// ms. The ticks are added as doubles to avoid a 32-bit overflow.
double compstats_loc_CpuMs(const KxCompStatsClock &c) {
  double ticks = static_cast<double>(c.totalUser) + static_cast<double>(c.totalSystem);
  return c.ticksPerMs > 0 ? ticks / c.ticksPerMs : 0.0;
}
double compstats_loc_RealMs(const KxCompStatsClock &c) {
  return c.realUnitsPerMs > 0 ? static_cast<double>(c.totalRealMs) / c.realUnitsPerMs : 0.0;
}
double compstats_loc_LongestCpuMs(const KxCompStatsClock &c) {
  double ticks = static_cast<double>(c.longestUser) + static_cast<double>(c.longestSystem);
  return c.ticksPerMs > 0 ? ticks / c.ticksPerMs : 0.0;
}
double compstats_loc_LongestRealMs(const KxCompStatsClock &c) {
  return c.realUnitsPerMs > 0 ? static_cast<double>(c.longestRealMs) / c.realUnitsPerMs : 0.0;
}
// Used for divisors only, so a zero total still prints as 0.0 while the shares divide by a small
// number instead of zero.
double compstats_loc_Denominator(double total) { return total != 0.0 ? total : compstats_loc_ZERO_TOTAL; }

template <typename... Args>
void compstats_loc_Line(KxLog *log, const char *format, Args... args) {
  tts_kx_log_OutText(log, &CompStatsModule, compstats_loc_LOG_LEVEL, 0, format, args...);
}

// One report over `clocks`; inputLength and outputDurationMs of 0 leave out
// the throughput lines.
void compstats_loc_Report(const KxCompStats *stats, const KxCompStatsClock *clocks, KxLog *log, const char *title,
                          const char *suffix, const char *pipeline, const char *const *labels,
                          TAMR_U32 inputLength, TAMR_U32 outputDurationMs) {
  const char *safeTitle = title != nullptr ? title : "";
  compstats_loc_Line(log, "====================Compstats %s%s Report Start====================", safeTitle, suffix);
  if (pipeline != nullptr && pipeline[0] != '\0') compstats_loc_Line(log, "Pipeline %s", pipeline);
  // The sample count is 0 until Notify has read it, and the line is then left out.
  if (stats->audioBufSamples != 0) compstats_loc_Line(log, "Audio output buffer samples %u", stats->audioBufSamples);
  compstats_loc_Line(log,
                     "<CPU msec> / <real-time msec>, <%% CPU> / <%% real-time> (timer starts), "
                     "<max CPU> / <max real-time>");
  compstats_loc_Line(log, compstats_loc_SEPARATOR);

  // Slot 0 spans the whole operation, so its totals are the 100% for every share below; the loop
  // therefore begins at slot 1.
  const KxCompStatsClock &whole = clocks[0];
  double cpuTotal = compstats_loc_CpuMs(whole);
  double realTotal = compstats_loc_RealMs(whole);
  double cpuShareBase = compstats_loc_Denominator(cpuTotal);
  double realShareBase = compstats_loc_Denominator(realTotal);
  double cpuSum = 0.0, realSum = 0.0, maxCpu = 0.0, maxReal = 0.0;
  for (TAMR_U32 slot = 1; slot < stats->slotCount; ++slot) {
    const KxCompStatsClock &c = clocks[slot];
    const char *label = labels != nullptr && labels[slot] != nullptr ? labels[slot] : "";
    double cpu = compstats_loc_CpuMs(c);
    double real = compstats_loc_RealMs(c);
    double longestCpu = compstats_loc_LongestCpuMs(c);
    double longestReal = compstats_loc_LongestRealMs(c);
    // The count is the number of closed intervals, not of Start calls: a slot paused once by a
    // nested slot and then resumed shows 2.
    compstats_loc_Line(log, "%-25s %7.1f / %7.1f, %6.1f%% / %6.1f%% (%4u), %7.1f / %7.1f", label, cpu, real,
                       100.0 * cpu / cpuShareBase, 100.0 * real / realShareBase, c.count, longestCpu, longestReal);
    cpuSum += cpu;
    realSum += real;
    if (longestCpu > maxCpu) maxCpu = longestCpu;
    if (longestReal > maxReal) maxReal = longestReal;
  }
  // What slot 0 measured but no other slot claimed. With a total of 100 ms and slots of 60 and 25
  // ms this is 15 ms. It can turn negative when slots run while slot 0 is stopped.
  double cpuOther = cpuTotal - cpuSum;
  double realOther = realTotal - realSum;
  compstats_loc_Line(log, "%-25s %7.1f / %7.1f, %6.1f%% / %6.1f%% (%4u)", "Other", cpuOther, realOther,
                     100.0 * cpuOther / cpuShareBase, 100.0 * realOther / realShareBase, 0u);
  compstats_loc_Line(log, compstats_loc_SEPARATOR);
  // The last two columns hold the longest single interval found among slots 1 and up, not that of
  // slot 0.
  compstats_loc_Line(log, "%-25s %7.1f / %7.1f  %6s    %6s   %4s   %7.1f / %7.1f", "TOTAL", cpuTotal, realTotal, "", "",
                     "", maxCpu, maxReal);

  // One given value is enough to print the block; the other then shows as 0.
  if (inputLength != 0 || outputDurationMs != 0) {
    compstats_loc_Line(log, compstats_loc_SEPARATOR);
    compstats_loc_Line(log, "%-25s %7u", "Input text length (bytes)", inputLength);
    compstats_loc_Line(log, "%-25s %7u", "Output duration (msec)", outputDurationMs);
    // Output milliseconds per millisecond spent: 2000 ms of audio from 500 ms of processor time is
    // 4.00. Without processor time the line is left out, while the real-time side divides by the
    // guarded base.
    if (cpuTotal > 0.0) {
      compstats_loc_Line(log, "%-25s %7.2f / %7.2f", "Real-time rate", outputDurationMs / cpuTotal,
                         outputDurationMs / realShareBase);
    }
    // Guards the division, as the block is also entered with only an output duration.
    if (inputLength != 0) {
      compstats_loc_Line(log, "%-25s %7.2f / %7.2f", "Msec per byte of input", cpuTotal / inputLength,
                         realTotal / inputLength);
    }
    compstats_loc_Line(log, compstats_loc_SEPARATOR);
  }
  compstats_loc_Line(log, "====================Compstats %s%s Report End====================", safeTitle, suffix);
}

}  // namespace

void tts_kx_compstats_SetTimeSource(KxCompStatsTimeSource source) {
  compstats_loc_timeSource = source != nullptr ? source : compstats_loc_SystemTimes;
}

TAMR_ERROR tts_kx_compstats_ClockInit(KxCompStatsClock *clock) {
  if (clock == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  *clock = KxCompStatsClock{};
  long ticksPerSecond = sysconf(_SC_CLK_TCK);
  // 100 ticks per second give 0.1; the same 0.1 serves as fallback when sysconf reports no usable
  // value.
  clock->ticksPerMs = ticksPerSecond > 0 ? static_cast<double>(ticksPerSecond) / 1000.0 : 0.1;
  clock->realUnitsPerMs = 1.0;
  return 0;
}

TAMR_ERROR tts_kx_compstats_ClockReset(KxCompStatsClock *clock) {
  if (clock == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  compstats_loc_ZeroCounters(clock);
  return 0;
}

TAMR_ERROR tts_kx_compstats_ClockStart(KxCompStatsClock *clock) { return compstats_loc_ClockStart(clock, nullptr); }

TAMR_ERROR tts_kx_compstats_ClockStop(KxCompStatsClock *clock) { return compstats_loc_ClockStop(clock, nullptr); }

// Allocates the object and its clocks on the heap of the resource record. The record is borrowed,
// so it must outlive the object.
TAMR_ERROR tts_kx_compstats_ObjOpen(KX_HRESOURCE hResource, TAMR_U32 slotCount, KX_HSAFE *handle) {
  if (handle == nullptr || slotCount == 0) return KX_COMPSTATS_ERR_INVALID_ARG;
  *handle = tts_kx_safeh_GetNullHandle();
  RsrcRecord *rsrc = nullptr;
  TAMR_ERROR e = tts_kx_InitRsrcFunction(hResource, &rsrc);
  if (e != 0) return e;
  if (rsrc->pHeap == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;

  auto *stats = static_cast<KxCompStats *>(tts_kx_heap_Calloc(rsrc->pHeap, 1, sizeof(KxCompStats)));
  KxCompStatsClock *clocks = nullptr;
  if (stats != nullptr) {
    // One block holds both arrays: with 3 slots, clocks 0 to 2 are the totals and 3 to 5 the
    // snapshot. The product is formed in size_t so that doubling a large slot count does not wrap
    // in 32 bits.
    clocks = static_cast<KxCompStatsClock *>(
        tts_kx_heap_Calloc(rsrc->pHeap, 2 * static_cast<size_t>(slotCount), sizeof(KxCompStatsClock)));
  }
  // Reached when either allocation failed, since the clocks are requested only once the object
  // exists.
  if (clocks == nullptr) {
    tts_kx_heap_Free(rsrc->pHeap, stats);
    tts_kx_log_OutPublic(rsrc->pLog, &CompStatsModule, KX_COMPSTATS_MSG_NO_MEMORY, nullptr);
    return KX_COMPSTATS_ERR_NO_MEMORY;
  }
  stats->hResource = hResource;
  stats->rsrc = rsrc;
  stats->slotCount = slotCount;
  stats->clocks = clocks;
  stats->latency = clocks + slotCount;
  // Covers the snapshot half too, so that every clock has its rates; Reset later touches only the
  // totals.
  for (size_t i = 0; i < 2 * static_cast<size_t>(slotCount); ++i) tts_kx_compstats_ClockInit(&clocks[i]);
  handle->pHandleData = stats;
  handle->u32Check = KX_COMPSTATS_CHECK;
  return tts_kx_compstats_Reset(*handle);
}

TAMR_ERROR tts_kx_compstats_ObjClose(KX_HSAFE handle) {
  KxCompStats *stats = compstats_loc_Object(handle);
  if (stats == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  // Fetched first because the object that leads to the heap is itself freed below. The snapshot
  // array needs no free of its own, being part of the clocks block.
  KxHeap *heap = stats->rsrc->pHeap;
  tts_kx_heap_Free(heap, stats->clocks);
  tts_kx_heap_Free(heap, stats);
  return 0;
}

// Running clocks are simply cleared, so their open intervals are dropped, and a Stop for a slot
// started before the reset is refused as not on top.
TAMR_ERROR tts_kx_compstats_Reset(KX_HSAFE handle) {
  KxCompStats *stats = compstats_loc_Object(handle);
  if (stats == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  stats->depth = 0;
  stats->snapshotTaken = 0;
  stats->audioBufSamples = 0;
  for (TAMR_U32 slot = 0; slot < stats->slotCount; ++slot) compstats_loc_ZeroCounters(&stats->clocks[slot]);
  return 0;
}

TAMR_ERROR tts_kx_compstats_Start(KX_HSAFE handle, TAMR_U32 slot) {
  KxCompStats *stats = compstats_loc_Object(handle);
  if (stats == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  KxLog *log = compstats_loc_Log(stats);
  if (slot >= stats->slotCount) {
    tts_kx_log_OutPublic(log, &CompStatsModule, KX_COMPSTATS_MSG_START_SLOT, nullptr);
    return KX_COMPSTATS_ERR_INVALID_ARG;
  }
  // Checked before any clock is touched, so a refused start leaves the stack and the enclosing
  // slot as they were.
  if (stats->depth >= KX_COMPSTATS_MAX_DEPTH) {
    tts_kx_log_OutPublic(log, &CompStatsModule, KX_COMPSTATS_MSG_STACK_FULL, nullptr);
    return KX_COMPSTATS_ERR_INVALID_STATE;
  }
  // The new clock starts before the enclosing one pauses; if it fails, nothing has to be undone.
  TAMR_ERROR e = compstats_loc_ClockStart(&stats->clocks[slot], log);
  if (e != 0) return e;
  // The enclosing slot pauses so that its time excludes this one; slot 0
  // keeps running and measures the whole.
  if (stats->depth > 0) {
    TAMR_U32 top = stats->stack[stats->depth - 1];
    if (top != 0) e = compstats_loc_ClockStop(&stats->clocks[top], log);
  }
  // The slot is pushed even when pausing the enclosing one failed, so it needs its Stop despite
  // the error returned.
  stats->stack[stats->depth++] = slot;
  return e;
}

TAMR_ERROR tts_kx_compstats_Stop(KX_HSAFE handle, TAMR_U32 slot) {
  KxCompStats *stats = compstats_loc_Object(handle);
  if (stats == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  KxLog *log = compstats_loc_Log(stats);
  if (slot >= stats->slotCount) {
    tts_kx_log_OutPublic(log, &CompStatsModule, KX_COMPSTATS_MSG_STOP_SLOT, nullptr);
    return KX_COMPSTATS_ERR_INVALID_ARG;
  }
  // Slots must end in reverse order of their starts: after Start(1) and Start(2), Stop(1) is
  // refused until Stop(2) has run.
  if (stats->depth == 0 || stats->stack[stats->depth - 1] != slot) {
    tts_kx_log_OutPublic(log, &CompStatsModule, KX_COMPSTATS_MSG_NOT_ON_TOP, nullptr);
    return KX_COMPSTATS_ERR_INVALID_STATE;
  }
  TAMR_ERROR e = compstats_loc_ClockStop(&stats->clocks[slot], log);
  // The slot leaves the stack even if its clock could not be stopped, so that the enclosing slot
  // can resume.
  stats->depth--;
  if (stats->depth > 0) {
    TAMR_U32 top = stats->stack[stats->depth - 1];
    if (top != 0) {
      TAMR_ERROR resumed = compstats_loc_ClockStart(&stats->clocks[top], log);
      // The error of the stop takes precedence over that of the resume.
      if (e == 0) e = resumed;
    }
  }
  return e;
}

TAMR_ERROR tts_kx_compstats_Notify(KX_HSAFE handle, TAMR_U32 event) {
  KxCompStats *stats = compstats_loc_Object(handle);
  if (stats == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  if (event != KX_COMPSTATS_EVENT_FIRST_AUDIO || stats->snapshotTaken) return 0;
  // Set before the copy, so later first-audio events return early until Reset clears it.
  stats->snapshotTaken = 1;
  for (TAMR_U32 slot = 0; slot < stats->slotCount; ++slot) stats->latency[slot] = stats->clocks[slot];
  // Close the running intervals in the copies only; the totals go on.
  for (TAMR_U32 i = stats->depth; i > 0; --i) {
    KxCompStatsClock *copy = &stats->latency[stats->stack[i - 1]];
    // Paused slots are on the stack too but have no open interval. A slot that occurs twice is
    // closed at its first hit and skipped at the next.
    if (compstats_loc_Running(copy)) compstats_loc_ClockStop(copy, nullptr);
  }
  TAMR_U32 samples = 0;
  if (stats->rsrc->pParamc != nullptr &&
      tts_kx_paramc_ParamGetUInt(stats->rsrc->pParamc, "audiooutputbufsamples", &samples) != 0) {
    samples = 0;
  }
  // A missing store or a failed read gives 0, which removes the line from the reports.
  stats->audioBufSamples = samples;
  return 0;
}

TAMR_ERROR tts_kx_compstats_Log(KX_HSAFE handle, KxLog *log, const char *title, const char *const *labels,
                                TAMR_U32 inputLength, TAMR_U32 outputDurationMs) {
  KxCompStats *stats = compstats_loc_Object(handle);
  if (stats == nullptr) return KX_COMPSTATS_ERR_INVALID_ARG;
  // Borrowed from the parameter store for the duration of this call.
  const char *pipeline = nullptr;
  if (stats->rsrc->pParamc != nullptr &&
      tts_kx_paramc_ParamGetStr(stats->rsrc->pParamc, "pipeline", &pipeline) != 0) {
    pipeline = nullptr;
  }
  // The latency report comes first and passes zeros for input length and output duration, so it
  // has no throughput block.
  if (stats->snapshotTaken) {
    compstats_loc_Report(stats, stats->latency, log, title, " Latency", pipeline, labels, 0, 0);
  }
  compstats_loc_Report(stats, stats->clocks, log, title, "", pipeline, labels, inputLength, outputDurationMs);
  return 0;
}
