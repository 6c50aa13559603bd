// Mixed excitation of the MLSA vocoder: the "HMEX" excitation table, the
// Park-Miller noise, the smoothing of the maximum voiced frequency and one
// pitch period of pulse plus shaped noise.
#include <string.h>

#include "backend/parametric/mfvsyn.h"
#include "backend/waveform/dsp/fxd.h"

namespace {

constexpr TAMR_U32 kHeaderNumbers = 16;  // bytes after the name in "EXHD"
// 65536 / k, k = 1 ... 10.
const TAMR_S32 kRecip[11] = {0, 65536, 32768, 21845, 16384, 13107, 10922, 9362, 8192, 7281, 6553};

// Assembling from single bytes works at odd addresses, which occur because the name before the
// numbers has any length, and gives the same value on hosts of either byte order. The bytes are
// widened to unsigned first so that shifting the top one into bit 31 is well defined.
TAMR_S32 mfvexc_loc_S32(const uint8_t *p) {
  return (TAMR_S32)((TAMR_U32)p[0] | (TAMR_U32)p[1] << 8 | (TAMR_U32)p[2] << 16 | (TAMR_U32)p[3] << 24);
}
TAMR_S16 mfvexc_loc_S16(const uint8_t *p) { return (TAMR_S16)(TAMR_U16)(p[0] | p[1] << 8); }

// Restores an array stored chained by exclusive-or, last element first.
void mfvexc_loc_Unchain(TAMR_S16 *x, TAMR_S32 n) {
  // Runs downwards because x[j - 1] must still be in its stored form. Values 1, 2, 4 are stored as
  // 1, 3, 7; going down gives 7 ^ 3 = 4, then 3 ^ 1 = 2. Going up would restore the 2 first and
  // then compute 7 ^ 2 = 5.
  for (TAMR_S32 j = n - 1; j >= 1; --j) x[j] = (TAMR_S16)(x[j] ^ x[j - 1]);
}

TAMR_S16 mfvexc_loc_Sat16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return (TAMR_S16)v;
}

TAMR_S32 mfvexc_loc_Min(TAMR_S32 a, TAMR_S32 b) { return a < b ? a : b; }

// Adds the first n samples of the tail into out and keeps what is left of
// it at its start.
void mfvexc_loc_ConsumeTail(MFVExcitation *e, TAMR_S16 *out, TAMR_S32 n) {
  // With 100 samples pending and n = 30, 30 are mixed into out, the other 70 move to the start and
  // the length becomes 70. Source and destination then overlap, hence memmove.
  const TAMR_S32 used = mfvexc_loc_Min(e->s32TailLength, n);
  for (TAMR_S32 i = 0; i < used; ++i) out[i] = tts_kx_fxd_S16SatAddS16S16(out[i], e->ps16Tail[i]);
  const TAMR_S32 rest = e->s32TailLength - used;
  if (rest > 0) memmove(e->ps16Tail, e->ps16Tail + used, (size_t)rest * sizeof(TAMR_S16));
  e->s32TailLength = rest;
}

}  // namespace

// ---- noise ---------------------------------------------------------------------

void tts_kx_rand31pmc_seedi(TAMR_U32 *seed, TAMR_U32 v) { *seed = v == 0 ? 1 : v; }

// One step of s = 16807 s mod (2^31 - 1) in 32-bit arithmetic. The product of the upper half has
// weight 2^16; its bits from 15 up have weight 2^31, which is 1 under this modulus, so they are
// added at the bottom. Seed 1 gives 16807.
TAMR_U32 tts_kx_rand31pmc_next(TAMR_U32 *seed) {
  const TAMR_U32 s = *seed;
  const TAMR_U32 p = (s >> 16) * 16807u;
  TAMR_U32 r = (s & 0xFFFFu) * 16807u + (p >> 15) + ((p & 0x7FFFu) << 16);
  // The sum stays below 2^32, so one subtraction of the modulus brings it back under 2^31.
  if ((TAMR_S32)r < 0) r -= 0x7FFFFFFFu;
  *seed = r;
  return r;
}

// The state has to be nonzero: 0 times the multiplier is 0, and the generator would stay there.
void tts_kx_rand_num_init(TAMR_U32 *seed) { *seed = 1; }

// Fills out with n uniform values. The random number is centred to -16384 ... 16383 and scaled by
// a quarter of the gain, so gain 16384 gives g = 4096 and samples from -4096 to 4095. The seed
// moves on by n steps.
void tts_kx_rand_num_qs(TAMR_U32 *seed, TAMR_S16 *out, TAMR_S32 gain, TAMR_S32 n) {
  const TAMR_S32 g = (TAMR_S16)(gain >> 2);
  for (TAMR_S32 i = 0; i < n; ++i) {
    const TAMR_S32 s = (TAMR_S32)tts_kx_rand31pmc_next(seed);
    const TAMR_S32 u = (0x40000000 - s) >> 16;
    out[i] = (TAMR_S16)((g * u) >> 14);
  }
}

// Filters in place: io holds taps - 1 earlier samples followed by n new ones, and results replace
// only the new ones. It works from the end backwards because each output needs the unfiltered
// samples before it. Each product is cut to its upper 16 bits before summing, and the sum wraps
// instead of saturating.
void tts_kx_zerflt_qs(TAMR_S16 *io, const TAMR_S16 *h, TAMR_S16 *, TAMR_S32 taps, TAMR_S32 n) {
  for (TAMR_S32 k = taps - 1 + n - 1; k >= taps - 1; --k) {
    TAMR_U16 sum = 0;
    for (TAMR_S32 j = 0; j < taps; ++j) sum = (TAMR_U16)(sum + (TAMR_U16)(((TAMR_S32)h[j] * io[k - j]) >> 16));
    io[k] = (TAMR_S16)sum;
  }
}

// Wraps modulo 65536 like the filter sum above, so 32767 + 1 comes out as -32768.
TAMR_S16 tts_kx_v_sum_qs(const TAMR_S16 *values, TAMR_S32 n) {
  TAMR_U16 sum = 0;
  for (TAMR_S32 i = 0; i < n; ++i) sum = (TAMR_U16)(sum + (TAMR_U16)values[i]);
  return (TAMR_S16)sum;
}

void tts_kx_v_set_qs(TAMR_S16 *values, TAMR_S16 value, TAMR_S32 n) {
  for (TAMR_S32 i = 0; i < n; ++i) values[i] = value;
}

// ---- the table -------------------------------------------------------------------
//
// "HMEX" form, little-endian, packed:
//   "EXHD"  name      zero-terminated, at most 64 bytes with the terminator
//           +0  4     entry count E (1 ... 65535)
//           +4  2     pulse length P (>= 1)
//           +6  2     not used
//           +8  2     noise filter length F (>= 1)
//           +10 4     not used
//           +14 2     flags; bit 0 must be set
//           the chunk ends right after these 16 bytes
//   "EXDT"  E entries of 2 P + 2 F + 8 bytes:
//           P int16   pulse, chained: stored[j] = x[0] ^ ... ^ x[j]
//           F int16   noise shaping taps, chained the same way
//           int32     cutoff: the highest maximum voiced frequency served, Q31 of the rate
//           int16     pulse gain, then int16 noise gain
//   Entries come by increasing cutoff; bytes after the last entry are ignored.

TAMR_S32 tts_kx_MFVSyn__loadExcTable(MFVSyn *syn, zmitriff_reader *reader) {
  // A table already loaded is refused, not replaced; release it first.
  if (syn == nullptr || reader == nullptr || syn->exc.pTable != nullptr) return -1;
  TAMR_U32 size = 0;
  const void *data = nullptr;
  if (tts_kx_zmitriff_reader_FindChunk(reader, "EXHD", KX_RIFF_FIND_FROM_FIRST, &size, &data) != 0) return -1;
  const uint8_t *h = static_cast<const uint8_t *>(data);
  TAMR_U32 nameLength = 0;
  while (nameLength < size && nameLength < MFV_EXC_NAME_SIZE && h[nameLength] != 0) ++nameLength;
  // The terminator must lie inside the chunk, and the size must match exactly: a name of 2
  // characters needs 2 + 1 + 16 = 19 bytes. Only then are the numbers behind the name read.
  const bool headerOk = nameLength < size && nameLength < MFV_EXC_NAME_SIZE && size == nameLength + 1 + kHeaderNumbers;
  MFVExcTable t{};
  if (headerOk) {
    memcpy(t.szName, h, nameLength + 1);
    const uint8_t *p = h + nameLength + 1;
    t.s32Entries = mfvexc_loc_S32(p);
    t.s32PulseLength = mfvexc_loc_S16(p + 4);
    t.s32FilterLength = mfvexc_loc_S16(p + 8);
    t.s32Flags = mfvexc_loc_S16(p + 14);
  }
  // The fields are already copied into t, so the chunk is closed here for good and bad headers
  // alike.
  tts_kx_zmitriff_reader_CloseChunk(reader);
  // The lengths were read as signed 16-bit values, so 32768 and above arrive negative and fail
  // these tests too.
  if (!headerOk || (t.s32Flags & 1) == 0 || t.s32Entries < 1 || t.s32Entries > 65535 || t.s32PulseLength < 1 ||
      t.s32FilterLength < 1)
    return -1;
  if (tts_kx_zmitriff_reader_FindChunk(reader, "EXDT", KX_RIFF_FIND_FROM_FIRST, &size, &data) != 0) return -1;
  const TAMR_U32 entryBytes = 2u * (TAMR_U32)(t.s32PulseLength + t.s32FilterLength) + 8u;
  // Needs 64 bits: the largest accepted header gives 131076 bytes times 65535 entries, about twice
  // what 32 bits hold.
  const uint64_t need = (uint64_t)entryBytes * (TAMR_U32)t.s32Entries;
  TAMR_S32 result = -1;
  if (need <= size) {
    const size_t entries = (size_t)t.s32Entries;
    const size_t samples = entries * (size_t)(t.s32PulseLength + t.s32FilterLength);
    // One block carries all five arrays, so one free releases them. Each entry takes 8 bytes for
    // cutoff and two gains, plus its samples: 2 entries with P = 3 and F = 2 need 16 + 20 = 36
    // bytes. The 32-bit cutoffs come first, which keeps every array aligned.
    t.pBlock = tts_kx_heap_Calloc(syn->heap, 1, entries * 8 + samples * 2);
    if (t.pBlock != nullptr) {
      t.ps32Cutoff_Q31 = static_cast<TAMR_S32 *>(t.pBlock);
      t.ps16PulseGain = reinterpret_cast<TAMR_S16 *>(t.ps32Cutoff_Q31 + entries);
      t.ps16NoiseGain = t.ps16PulseGain + entries;
      t.ps16Pulses = t.ps16NoiseGain + entries;
      t.ps16Filters = t.ps16Pulses + entries * (size_t)t.s32PulseLength;
      const uint8_t *p = static_cast<const uint8_t *>(data);
      // The file interleaves pulse, filter and numbers per entry, while memory groups them by
      // kind. p walks straight through the file data and must advance by exactly entryBytes per
      // round.
      for (size_t e = 0; e < entries; ++e) {
        TAMR_S16 *pulse = t.ps16Pulses + e * (size_t)t.s32PulseLength;
        TAMR_S16 *filter = t.ps16Filters + e * (size_t)t.s32FilterLength;
        for (TAMR_S32 i = 0; i < t.s32PulseLength; ++i, p += 2) pulse[i] = mfvexc_loc_S16(p);
        for (TAMR_S32 i = 0; i < t.s32FilterLength; ++i, p += 2) filter[i] = mfvexc_loc_S16(p);
        mfvexc_loc_Unchain(pulse, t.s32PulseLength);
        mfvexc_loc_Unchain(filter, t.s32FilterLength);
        t.ps32Cutoff_Q31[e] = mfvexc_loc_S32(p);
        t.ps16PulseGain[e] = mfvexc_loc_S16(p + 4);
        t.ps16NoiseGain[e] = mfvexc_loc_S16(p + 6);
        p += 8;
      }
      // The table is attached to the synthesizer only after it has been decoded in full, so a
      // failure leaves pTable null and a later load is still possible.
      syn->exc.pTable = tts_kx_heap_New<MFVExcTable>(syn->heap);
      if (syn->exc.pTable != nullptr) {
        *syn->exc.pTable = t;
        result = 0;
      } else {
        tts_kx_heap_Free(syn->heap, t.pBlock);
      }
    }
  }
  tts_kx_zmitriff_reader_CloseChunk(reader);
  return result;
}

TAMR_S32 tts_kx_MFVSyn__releaseExcTable(MFVSyn *syn) {
  if (syn == nullptr || syn->exc.pTable == nullptr) return -1;
  // The block goes first because its address is kept in the table object freed next.
  tts_kx_heap_Free(syn->heap, syn->exc.pTable->pBlock);
  tts_kx_heap_Free(syn->heap, syn->exc.pTable);
  syn->exc.pTable = nullptr;
  return 0;
}

// ---- excitation state --------------------------------------------------------------

void tts_kx_MFVSyn__MVFExcitation_construct(MFVSyn *syn) {
  MFVExcitation &e = syn->exc;
  e.ps16Tail = e.ps16NoiseHistory = e.ps16PulseCache = nullptr;
  e.s32BufferLength = e.s32TailLength = 0;
  // No table index equals -1, so the first voiced period is bound to compute the pulse cache.
  e.s32CacheEntry = -1;
  e.s32CacheFactor = 2;
  e.s32CachePeriod = 4;
  for (TAMR_S32 &v : e.as32MvfHistory) v = 0;
  e.s32Mvf = e.s32PrevMvf = 0;
}

// Needs a loaded table, since the buffer size comes from it. If an allocation fails, the buffers
// already obtained stay in the state, and tts_kx_MFVSyn__deleteMVFExcitation has to release them.
TAMR_S32 tts_kx_MFVSyn__createMVFExcitation(MFVSyn *syn) {
  MFVExcitation &e = syn->exc;
  if (e.pTable == nullptr) return -1;
  // One size serves all three buffers: the cache needs P samples, the tail at most P - 1 and the
  // noise history F - 1.
  const TAMR_S32 n = e.pTable->s32PulseLength > e.pTable->s32FilterLength ? e.pTable->s32PulseLength
                                                                           : e.pTable->s32FilterLength;
  e.s32BufferLength = n;
  e.ps16Tail = tts_kx_heap_New<TAMR_S16>(syn->heap, (size_t)n);
  e.ps16NoiseHistory = tts_kx_heap_New<TAMR_S16>(syn->heap, (size_t)n);
  e.ps16PulseCache = tts_kx_heap_New<TAMR_S16>(syn->heap, (size_t)n);
  return e.ps16Tail != nullptr && e.ps16NoiseHistory != nullptr && e.ps16PulseCache != nullptr ? 0 : -1;
}

TAMR_S32 tts_kx_MFVSyn__deleteMVFExcitation(MFVSyn *syn) {
  MFVExcitation &e = syn->exc;
  // Recorded before the pointers are cleared, because the return value reports whether the set was
  // complete.
  const bool all = e.ps16Tail != nullptr && e.ps16NoiseHistory != nullptr && e.ps16PulseCache != nullptr;
  tts_kx_heap_Free(syn->heap, e.ps16Tail);
  tts_kx_heap_Free(syn->heap, e.ps16NoiseHistory);
  tts_kx_heap_Free(syn->heap, e.ps16PulseCache);
  e.ps16Tail = e.ps16NoiseHistory = e.ps16PulseCache = nullptr;
  e.s32TailLength = 0;
  return all ? 0 : -1;
}

void tts_kx_MFVSyn__resetMVFExcitation(MFVSyn *syn) {
  MFVExcitation &e = syn->exc;
  // Every reset restarts the noise at the same seed, so equal input after a reset gives equal
  // noise.
  tts_kx_rand_num_init(&e.u32Seed);
  if (e.ps16Tail != nullptr) tts_kx_v_set_qs(e.ps16Tail, 0, e.s32BufferLength);
  if (e.ps16NoiseHistory != nullptr) tts_kx_v_set_qs(e.ps16NoiseHistory, 0, e.s32BufferLength);
  if (e.ps16PulseCache != nullptr) tts_kx_v_set_qs(e.ps16PulseCache, 0, e.s32BufferLength);
  e.s32TailLength = 0;
  e.s32CacheEntry = -1;
  e.s32CacheFactor = 2;
  e.s32CachePeriod = 4;
  for (TAMR_S32 &v : e.as32MvfHistory) v = 0;
  e.s32Mvf = e.s32PrevMvf = 0;
}

// Takes the new maximum voiced frequency and leaves the smoothed, boosted and capped value in
// s32Mvf. Below CPU power 3 the smoothing is skipped and the history is not touched.
void tts_kx_MFVSyn__constructExcitationShapingFilter(MFVSyn *syn, TAMR_S32 v) {
  MFVExcitation &e = syn->exc;
  v = (TAMR_S16)v;
  TAMR_S32 b = v;
  if (syn->s32CpuPower >= 3) {
    // Zero also clears the history, so that frequencies from before an unvoiced stretch don't
    // weigh on the next voiced one.
    if (v == 0) {
      for (TAMR_S32 &h : e.as32MvfHistory) h = 0;
      e.s32Mvf = 0;
      return;
    }
    for (TAMR_S32 i = 0; i + 1 < MFV_MVF_HISTORY; ++i) e.as32MvfHistory[i] = e.as32MvfHistory[i + 1];
    e.as32MvfHistory[MFV_MVF_HISTORY - 1] = v;
    static const TAMR_S32 kWeights[3] = {4, 2, 1};
    // Weighted mean of the three newest values, newest first, leaving out those that are not
    // positive. With 4000, then 3000 before it and nothing earlier, sum = 22000 and w = 6, and
    // 22000 * 10922 >> 16 gives 3666. w is at most 7, within kRecip.
    TAMR_S32 sum = 0, w = 0;
    for (TAMR_S32 k = 0; k < 3; ++k) {
      const TAMR_S32 h = e.as32MvfHistory[MFV_MVF_HISTORY - 1 - k];
      if (h > 0) {
        sum += kWeights[k] * h;
        w += kWeights[k];
      }
    }
    b = w == 0 ? 0 : (TAMR_S32)(((int64_t)sum * kRecip[w]) >> 16);
  }
  TAMR_S32 f = (TAMR_S32)(((int64_t)b * e.s32MvfBoost_Q14) >> 14);
  if (f > syn->wave.s32HalfRate) f = syn->wave.s32HalfRate;
  e.s32Mvf = f;
}

// Writes n samples to out. Table and buffers must exist, and ps16Noise must have room for n + F -
// 1 samples. Tail, noise history, seed and cache carry over, so periods have to be produced in
// playing order.
void tts_kx_MFVSyn__filterExcitationWithShapingFilter(MFVSyn *syn, TAMR_S32 n, TAMR_S32 f, TAMR_S16 *out) {
  MFVExcitation &e = syn->exc;
  const MFVExcTable &t = *e.pTable;
  const int64_t u = (int64_t)f * syn->wave.s32Recip;
  if (u <= MFV_UNVOICED_LIMIT) {
    // Noise only; a pulse tail still pending rings on into this period.
    tts_kx_rand_num_qs(&e.u32Seed, out, e.s32NoiseGain_Q14, n);
    mfvexc_loc_ConsumeTail(&e, out, n);
    e.s32CacheEntry = -1;
    return;
  }
  // Takes the first entry whose cutoff reaches u, which relies on the increasing order. With
  // cutoffs of 0.1, 0.2 and 0.3 of the rate, 0.15 selects entry 1.
  TAMR_S32 entry = 0;
  while (entry < t.s32Entries && (int64_t)t.ps32Cutoff_Q31[entry] < u) ++entry;
  if (entry == t.s32Entries) entry = 0;
  TAMR_S32 a = e.s32CacheFactor;
  if (n != e.s32CachePeriod) {
    a = tts_kx_fxd_U16SqrtS32(64 * n);
    e.s32CachePeriod = n;
  }
  const TAMR_S32 length = t.s32PulseLength;
  // The scaled pulse is reused while entry and factor stay the same. The factor grows with the
  // root of the period: for n = 256 it is 128, and with both gains at 16384 the final shift by 7
  // returns the pulse unchanged.
  if (entry != e.s32CacheEntry || a != e.s32CacheFactor) {
    const int64_t gv = ((int64_t)t.ps16PulseGain[entry] * e.s32VolumeBoost_Q14) >> 14;
    const int64_t l = ((int64_t)a * gv) >> 14;
    const TAMR_S16 *pulse = t.ps16Pulses + (size_t)entry * (size_t)length;
    for (TAMR_S32 i = 0; i < length; ++i) e.ps16PulseCache[i] = mfvexc_loc_Sat16((l * pulse[i] + 64) >> 7);
    e.s32CacheEntry = entry;
    e.s32CacheFactor = a;
  }
  const TAMR_S32 inside = mfvexc_loc_Min(n, length);
  memcpy(out, e.ps16PulseCache, (size_t)inside * sizeof(TAMR_S16));
  if (n > inside) tts_kx_v_set_qs(out + inside, 0, n - inside);
  // The previous tail goes into this period; what the period does not
  // reach stays and is joined by the new pulse's own tail.
  mfvexc_loc_ConsumeTail(&e, out, n);
  // The period is shorter than the pulse, so the rest of the pulse is laid over what remains of
  // older tails. With P = 200 and two periods of 60, the first leaves 140; the second uses 60 of
  // them, adds its own 140 over the remaining 80, and again leaves 140.
  if (n < length) {
    const TAMR_S32 fresh = length - n;
    for (TAMR_S32 i = 0; i < fresh; ++i) {
      // Past the tail length the buffer still holds stale samples, which must count as zero.
      const TAMR_S16 old = i < e.s32TailLength ? e.ps16Tail[i] : (TAMR_S16)0;
      e.ps16Tail[i] = tts_kx_fxd_S16SatAddS16S16(old, e.ps16PulseCache[n + i]);
    }
    if (fresh > e.s32TailLength) e.s32TailLength = fresh;
  }
  // Shaped noise: the filter history, then this period's raw noise.
  const TAMR_S32 taps = t.s32FilterLength;
  TAMR_S16 *buf = syn->ps16Noise;
  const TAMR_S32 keep = taps - 1;
  memcpy(buf, e.ps16NoiseHistory, (size_t)keep * sizeof(TAMR_S16));
  const TAMR_S32 gain = (TAMR_S32)(((int64_t)t.ps16NoiseGain[entry] * e.s32NoiseGain_Q14) >> 14);
  tts_kx_rand_num_qs(&e.u32Seed, buf + keep, gain, n);
  // The last F - 1 raw samples are saved before filtering, because the filter overwrites them in
  // place. If n is below F - 1, part of the old history is carried along.
  memcpy(e.ps16NoiseHistory, buf + n, (size_t)keep * sizeof(TAMR_S16));
  tts_kx_zerflt_qs(buf, t.ps16Filters + (size_t)entry * (size_t)taps, nullptr, taps, n);
  for (TAMR_S32 i = 0; i < n; ++i) out[i] = tts_kx_fxd_S16SatAddS16S16(out[i], buf[keep + i]);
}
