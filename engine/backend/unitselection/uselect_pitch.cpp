// Target pitch of a phrase: the chosen units' own pitch on the scaled-log
// scale, freed of outliers and smoothed into one contour, and per unit the
// factors that move its pitch at its start and end onto that contour.
#include "backend/unitselection/uselect_search.h"
#include "platform/cstdlib.h"

// Hertz by scaled-log index: 36.6 × e^(i / 75) rounded, entry 0 none;
// entry 243 is one below its rounded value.
const TAMR_U16 ScaledLogToHz[256] = {
    0, 37, 38, 38, 39, 39, 40, 40, 41, 41, 42, 42, 43, 44, 44, 45,
    45, 46, 47, 47, 48, 48, 49, 50, 50, 51, 52, 52, 53, 54, 55, 55,
    56, 57, 58, 58, 59, 60, 61, 62, 62, 63, 64, 65, 66, 67, 68, 68,
    69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 83, 84, 85,
    86, 87, 88, 89, 91, 92, 93, 94, 96, 97, 98, 99, 101, 102, 104, 105,
    106, 108, 109, 111, 112, 114, 115, 117, 118, 120, 122, 123, 125, 126, 128, 130,
    132, 133, 135, 137, 139, 141, 143, 145, 146, 148, 150, 152, 154, 157, 159, 161,
    163, 165, 167, 170, 172, 174, 177, 179, 181, 184, 186, 189, 191, 194, 196, 199,
    202, 204, 207, 210, 213, 216, 218, 221, 224, 227, 230, 234, 237, 240, 243, 246,
    250, 253, 256, 260, 263, 267, 270, 274, 278, 281, 285, 289, 293, 297, 301, 305,
    309, 313, 317, 322, 326, 330, 335, 339, 344, 348, 353, 358, 363, 367, 372, 377,
    382, 388, 393, 398, 403, 409, 414, 420, 426, 431, 437, 443, 449, 455, 461, 467,
    473, 480, 486, 493, 499, 506, 513, 520, 527, 534, 541, 548, 556, 563, 571, 578,
    586, 594, 602, 610, 618, 626, 635, 643, 652, 661, 670, 679, 688, 697, 706, 716,
    725, 735, 745, 755, 765, 775, 786, 796, 807, 818, 829, 840, 851, 863, 874, 886,
    898, 910, 922, 934, 947, 960, 973, 986, 999, 1012, 1026, 1040, 1054, 1068, 1082, 1097,
};

// Each byte step above 90 is worth three table entries, so the result is 0 or a multiple of 3 up
// to 255: byte 91 gives 3 (38 Hz) and byte 175 gives 3 × 85 = 255, the last entry (1097 Hz).
TAMR_U32 tts_kx_uselect_PitchIndex(TAMR_U32 pitchByte) {
  // Bytes up to 90 are no pitch; above 175 the table ends.
  if (pitchByte <= 90) return 0;
  if (pitchByte > 175) pitchByte = 175;
  return 3 * (pitchByte - 90);
}

// Both outputs are cleared first, so a caller that ignores the error, as
// tts_kx_uselect_PitchFactors does, reads 0 Hz: the same as a unit without pitch.
TAMR_ERROR tts_kx_get_f0(const UselSearch *s, TAMR_U32 globalId, TAMR_U32 *startHz, TAMR_U32 *endHz) {
  *startHz = *endHz = 0;
  const UselVoicePart *part = nullptr;
  TAMR_U32 local = 0;
  TAMR_ERROR e = tts_kx_uselect_splitGID(s->voices, globalId, &part, &local);
  if (e != 0) return e;
  const uint8_t *rec = tts_kx_uselect_UnitRecord(part, local);
  if (rec == nullptr) return KX_USEL_ERR_INVALID_ARG;
  const UselVoice *v = part->pVoice != nullptr ? part->pVoice : s->voices->pVoice;
  // The start pitch byte sits at one of two record offsets, chosen by the voice; the end pitch
  // byte follows it.
  const TAMR_U32 at = v->VBPARAM[26] == 1 ? 16 : 4;
  *startHz = ScaledLogToHz[tts_kx_uselect_PitchIndex(rec[at])];
  *endHz = ScaledLogToHz[tts_kx_uselect_PitchIndex(rec[at + 1])];
  return 0;
}

namespace {

// A zero divisor gives 0, which in the smoothing turns a row without any data into "no pitch". The
// callers add half the divisor first to round, since the division itself truncates.
TAMR_S32 hlp_Div(int64_t a, int64_t b) { return b == 0 ? 0 : (TAMR_S32)(a / b); }

}  // namespace

// Solves for n + 1 joint values that stay near the given pitches while keeping each voiced unit's
// own rise, weighted by a; unit k then runs from x[k] to x[k + 1]. With a = 2, the units (30, 60)
// and (40, 70) become (23, 50) and (50, 77). Values are rewritten in place, and left alone if
// memory runs out.
TAMR_ERROR tts_kx_smooth_f0(KxHeap *heap, TAMR_S32 *values, TAMR_U32 n, TAMR_S32 a) {
  if (n == 0 || values == nullptr) return 0;
  // Rows 0..n of the tridiagonal system: diagonal, lower, upper, right-hand
  // side, and the solution; everything × 512 but the solution.
  const TAMR_U32 rows = n + 1;
  TAMR_S32 *work = tts_kx_heap_New<TAMR_S32>(heap, (size_t)rows * 5);
  if (work == nullptr) return KX_USEL_ERR_NO_MEMORY;
  TAMR_S32 *diag = work, *lower = work + rows, *upper = work + 2 * rows, *rhs = work + 3 * rows, *x = work + 4 * rows;
  const auto start = [values](TAMR_U32 i) { return values[2 * i]; };
  const auto end = [values](TAMR_U32 i) { return values[2 * i + 1]; };
  for (TAMR_U32 k = 0; k < rows; ++k) {
    TAMR_S32 y;
    if (k == 0) {
      y = start(0);
    } else if (k == n) {
      y = end(n - 1);
    } else {
      const TAMR_S32 e = end(k - 1), b = start(k);
      // A joint voiced on both sides aims at the mean of the two values, otherwise at the voiced
      // one. A zero start beside a voiced end therefore comes out voiced.
      y = e != 0 && b != 0 ? (e + b) / 2 : e != 0 ? e : b;
    }
    const TAMR_S32 observed = y != 0 ? 1 : 0;
    // Only a unit voiced at both ends has a rise to keep and links its two joints.
    const bool before = k > 0 && start(k - 1) != 0 && end(k - 1) != 0;
    const bool after = k < n && start(k) != 0 && end(k) != 0;
    const TAMR_S32 wBefore = before ? a : 0, wAfter = after ? a : 0;
    const TAMR_S32 sBefore = before ? end(k - 1) - start(k - 1) : 0, sAfter = after ? end(k) - start(k) : 0;
    diag[k] = (observed + wBefore + wAfter) * 512;
    lower[k] = -wBefore * 512;
    upper[k] = -wAfter * 512;
    rhs[k] = (observed * y + wBefore * sBefore - wAfter * sAfter) * 512;
  }
  const TAMR_S32 limit = a > 0 ? 0x200000 / a : 0x200000;
  for (TAMR_U32 k = 0; k < rows; ++k) {
    // A joint without pitch has no links either, so its row is all zero and there is nothing to
    // carry into the next row.
    if (diag[k] == 0) continue;
    // Halving a whole row leaves its solution unchanged. lower[k] can be left out because the step
    // before has already used it.
    while (rhs[k] > limit) {
      rhs[k] /= 2;
      diag[k] /= 2;
      upper[k] /= 2;
    }
    if (diag[k] == 0 || k + 1 >= rows) continue;
    diag[k + 1] -= hlp_Div((int64_t)upper[k] * lower[k + 1] + diag[k] / 2, diag[k]);
    rhs[k + 1] -= hlp_Div((int64_t)diag[k] / 2 + (int64_t)rhs[k] * lower[k + 1], diag[k]);
  }
  x[n] = hlp_Div((int64_t)diag[n] / 2 + rhs[n], diag[n]);
  // Back substitution has to run from the last joint down, as each value needs the one after it.
  for (TAMR_U32 k = n; k-- > 0;) x[k] = hlp_Div((int64_t)rhs[k] + diag[k] / 2 - (int64_t)x[k + 1] * upper[k], diag[k]);
  for (TAMR_U32 k = 0; k < n; ++k) {
    values[2 * k] = x[k];
    values[2 * k + 1] = x[k + 1];
  }
  tts_kx_heap_Free(heap, work);
  return 0;
}

namespace {

// The factor is in thousandths of the unit's own pitch: index 150 is 270 Hz, and over an own 250
// Hz that gives 1080. A factor outside the permitted range is replaced by USEL_FACTOR_KEEP, not
// clamped to the limit.
TAMR_U16 hlp_Factor(TAMR_S32 index, TAMR_U32 ownHz) {
  if (ownHz == 0 || index < 0 || index > 255 || ScaledLogToHz[index] == 0) return USEL_FACTOR_KEEP;
  const TAMR_U32 f = (TAMR_U32)ScaledLogToHz[index] * 1000u / ownHz;
  return f < USEL_FACTOR_MIN || f > USEL_FACTOR_MAX ? USEL_FACTOR_KEEP : (TAMR_U16)f;
}

}  // namespace

// Every position from first to last covers two units, and factors must hold two entries per unit.
// Without memory all of them become USEL_FACTOR_KEEP, so the array is filled even on error.
TAMR_ERROR tts_kx_uselect_PitchFactors(UselSearch *s, TAMR_S32 first, TAMR_S32 last, TAMR_U16 *factors) {
  const TAMR_U32 units = 2 * (TAMR_U32)(last - first + 1);
  TAMR_S32 *values = tts_kx_heap_New<TAMR_S32>(s->heap, (size_t)units * 2);
  if (values == nullptr) {
    for (TAMR_U32 i = 0; i < 2 * units; ++i) factors[i] = USEL_FACTOR_KEEP;
    tts_kx_log_OutPublic(s->log, &tts_kx_modInfoUselect, KX_USEL_MSG_LOAD, nullptr);
    return KX_USEL_ERR_NO_MEMORY;
  }
  const TAMR_U32 h0 = 2 * (TAMR_U32)first;
  int64_t sum = 0;
  TAMR_U32 voiced = 0;
  for (TAMR_U32 i = 0; i < 2 * units; ++i) {
    values[i] = (TAMR_S32)tts_kx_uselect_PitchIndex(s->pu16Pitch[2 * h0 + i]);
    if (values[i] != 0) {
      sum += values[i];
      ++voiced;
    }
  }
  // Values without pitch are left out of the mean, as they would pull it down.
  const TAMR_S32 mean = voiced > 0 ? (TAMR_S32)(sum / voiced) : 0;
  if (mean != 0) {
    for (TAMR_U32 i = 0; i < 2 * units; ++i) {
      // With a mean of 120, index 57 (47 percent) and index 243 (202 percent) are dropped, while
      // 60 and 240 stay. A dropped value counts as no pitch in the smoothing.
      const TAMR_S32 ratio = values[i] * 100 / mean;
      if (ratio < 50 || ratio > 200) values[i] = 0;
    }
  }
  // Without memory for the smoothing the values stay as they are.
  (void)tts_kx_smooth_f0(s->heap, values, units, 2);
  for (TAMR_U32 i = 0; i < units; ++i) {
    TAMR_U32 ownStart = 0, ownEnd = 0;
    const TAMR_S32 id = s->ps32Ids[h0 + i];
    if (id >= 0) (void)tts_kx_get_f0(s, (TAMR_U32)id, &ownStart, &ownEnd);
    factors[2 * i] = hlp_Factor(values[2 * i], ownStart);
    // The end aims at the start of the next unit, so both sides of a joint share one target even
    // when the smoothing did not run. The last unit has no such target.
    factors[2 * i + 1] = i + 1 < units ? hlp_Factor(values[2 * (i + 1)], ownEnd) : USEL_FACTOR_KEEP;
  }
  tts_kx_heap_Free(s->heap, values);
  return 0;
}
