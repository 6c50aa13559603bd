// Overflow reports of the checked fixed-point operations: a process-wide
// handler (a debugging aid of KX_CHECKED_FXD builds) and a counter, atomic
// because instances on several threads report into it.
#include "backend/waveform/dsp/fxd_arith.h"

#include <atomic>

namespace {

std::atomic<TAMR_U32> fxd_loc_count{0};
std::atomic<KxFxdOverflowHandler> fxd_loc_handler{nullptr};

}  // namespace

void tts_kx_fxd_SetOverflowHandler(KxFxdOverflowHandler handler) { fxd_loc_handler.store(handler); }

TAMR_U32 tts_kx_fxd_OverflowCount() { return fxd_loc_count.load(std::memory_order_relaxed); }

int tts_kx_fxd_IsCheckedBuild() {
#if defined(KX_CHECKED_FXD) && KX_CHECKED_FXD
  return 1;
#else
  return 0;
#endif
}

void tts_kx_fxd_ReportOverflow(const char *file, int line, const char *operation) {
  fxd_loc_count.fetch_add(1, std::memory_order_relaxed);
  const KxFxdOverflowHandler handler = fxd_loc_handler.load();
  if (handler != nullptr) handler(file, line, operation);
}
