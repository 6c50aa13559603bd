// Reduction of internal result codes to the public set.
#include "core/errmap.h"

#include <array>

namespace {

struct CauseRange {
  TAMR_U32 first;
  TAMR_U32 last;
};

// Causes that keep their identity across the public interface; every other
// cause reads as plain failure.
constexpr std::array<CauseRange, 9> zmit_loc_keptCauses = {{
    {0x000, 0x01b},  // generic causes
    {0x100, 0x113},  // platform causes
    {0x200, 0x200},  // out of resources
    {0x300, 0x300},  // unsupported record version
    {0x400, 0x400},
    {0x40e, 0x40e},
    {0x416, 0x416},
    {0x800, 0x80c},  // synthesis causes, 0x807 stopped
    {0x880, 0x880},  // no output callback
}};

}  // namespace

bool tts_kx_zmit_IsPublicCause(TAMR_U32 cause) {
  for (const CauseRange &r : zmit_loc_keptCauses) {
    if (cause >= r.first && cause <= r.last) return true;
  }
  return false;
}

TAMR_ERROR tts_kx_zmit_MapTtsegErrToAPI(TAMR_ERROR code) {
  if (!tts_kx_err_Failed(code)) return 0;
  TAMR_ERROR reduced = code & 0x80001fffu;
  return tts_kx_zmit_IsPublicCause(tts_kx_err_Cause(reduced)) ? reduced : KX_API_ERR_FAILED;
}
