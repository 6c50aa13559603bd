// Pitch-synchronous unit synthesis: periods partitioned, planned at the
// target pitch and duration, joined by cross-fades over the periods around
// each join, windowed and overlap-added into a ring buffer that drains into
// the host's client buffers.
#include "backend/waveform/synthesiser/synth_psola.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/paramc.h"

const ModInfo tts_kx_modInfoPsola = {"PSOLA", "5.0", 216};

const TAMR_S16 tts_kx_Psola_HanningTab[201] = {
    0,     2,     8,     18,    32,    51,    73,    99,    129,   163,   202,   244,   290,   340,   395,
    453,   515,   581,   651,   724,   802,   883,   969,   1058,  1151,  1247,  1347,  1452,  1559,  1671,
    1786,  1904,  2027,  2152,  2282,  2414,  2550,  2690,  2833,  2979,  3129,  3282,  3438,  3597,  3760,
    3925,  4094,  4266,  4440,  4618,  4799,  4982,  5168,  5357,  5549,  5743,  5940,  6140,  6342,  6547,
    6754,  6963,  7175,  7389,  7605,  7823,  8044,  8266,  8491,  8717,  8946,  9176,  9408,  9641,  9877,
    10114, 10352, 10592, 10834, 11077, 11321, 11566, 11813, 12060, 12309, 12559, 12810, 13061, 13314, 13567,
    13821, 14075, 14330, 14586, 14842, 15098, 15355, 15612, 15869, 16126, 16383, 16641, 16898, 17155, 17412,
    17669, 17925, 18181, 18437, 18692, 18946, 19200, 19453, 19706, 19957, 20208, 20458, 20707, 20954, 21201,
    21446, 21690, 21933, 22175, 22415, 22653, 22890, 23126, 23359, 23591, 23821, 24050, 24276, 24501, 24723,
    24944, 25162, 25378, 25592, 25804, 26013, 26220, 26425, 26627, 26827, 27024, 27218, 27410, 27599, 27785,
    27968, 28149, 28327, 28501, 28673, 28842, 29007, 29170, 29329, 29485, 29638, 29788, 29934, 30077, 30217,
    30353, 30485, 30615, 30740, 30863, 30981, 31096, 31208, 31315, 31420, 31520, 31616, 31709, 31798, 31884,
    31965, 32043, 32116, 32186, 32252, 32314, 32372, 32427, 32477, 32523, 32565, 32604, 32638, 32668, 32694,
    32716, 32735, 32749, 32759, 32765, 32767,
};

namespace {

constexpr TAMR_S32 kJoinMs = 100;       // join limit between units
constexpr TAMR_S32 kSyncJoinMs = 1;     // between units adjacent in the recording
constexpr TAMR_S32 kSyncMinGap = 32;    // realigned marks keep this distance
constexpr TAMR_S32 kZeroPiece = 100;
constexpr TAMR_U32 kTraceUnits = 99;
constexpr TAMR_U32 kTracePeriods = 100;

// One output period: the recorded period it comes from, whether it is
// played backwards, its new length in samples.
struct PlanEntry {
  TAMR_U16 period;
  TAMR_U16 reversed;
  TAMR_U16 length;
};

// The output plan of one unit: begin, nominal and end entries in output
// order.
struct PeriPlan {
  TAMR_U16 beg, nom, end;
  PlanEntry e[KX_PERI_MAX];
};

// Overlap-add ring. Absolute sample numbers count from 0 at the start of
// the call; `start` is the oldest buffered one, at ring index `ring`;
// `fill` samples from `start` hold contributions (beyond: zeros).
struct OlaBuf {
  TAMR_S32 start;
  TAMR_S32 ring;
  TAMR_S32 fill;
  TAMR_S16 s[KX_PSOLA_OLA];
};

// The working storage of one call, allocated at once.
struct PsolaWork {
  OlaBuf ola;
  TAMR_S16 decode[KX_PSOLA_DECODE];
  TAMR_S16 left[KX_PSOLA_HALF];
  TAMR_S16 right[KX_PSOLA_HALF];
  TAMR_S16 window[KX_PSOLA_HALF];
  TAMR_S32 windowLen;  // the length `window` was computed for (0: none)
  PeriInfo info[3];
  PeriPlan plan[3];
};

// A unit with its periods and plan.
struct Slot {
  bool valid;
  bool silence;
  TAMR_U32 index;
  PsolaUnit unit;
  PeriInfo *info;
  PeriPlan *plan;
};

// A fade region: [start, start + length).
struct Fade {
  TAMR_S32 start;
  TAMR_S32 length;
};

struct Psola {
  const PsolaHost *h;
  PsolaWork *w;
  KxLog *log;
  TAMR_U32 level;
  TAMR_S32 f0BegMod, f0EndMod, durMod;
  TAMR_S32 S;  // output position of the next nominal start
  // The decoded context of the unit being synthesised.
  TAMR_S32 leftGot;
};

const TAMR_S16 kZeros[kZeroPiece] = {};

TAMR_S32 hlp_Min(TAMR_S32 a, TAMR_S32 b) { return a < b ? a : b; }
TAMR_S32 hlp_Max(TAMR_S32 a, TAMR_S32 b) { return a > b ? a : b; }
TAMR_S32 hlp_Abs(TAMR_S32 a) { return a < 0 ? -a : a; }

TAMR_S32 hlp_Total(const PeriInfo *p) { return p->s16BegCnt + p->s16NomCnt + p->s16EndCnt; }

void hlp_ClearInfo(PeriInfo *p) {
  p->s16NomLen = p->s16BegCnt = p->s16NomCnt = p->s16EndCnt = 0;
  p->as16Pos[0] = 0;
}

void hlp_ClearPlan(PeriPlan *p) { p->beg = p->nom = p->end = 0; }

// The rate factor in permille of duration: 1000 at rate 100.
TAMR_S32 hlp_RateFactor(const Psola &c) {
  const TAMR_S32 rate = c.h->pfRate(c.h->object);
  if (rate == 100 || rate <= 0) return 1000;
  return (rate / 2 + 100000) / rate;
}

// ---- output --------------------------------------------------------------------------

// Copies samples into the client buffers, taking a new buffer whenever one
// is full; once the output has ended the samples are dropped.
TAMR_ERROR tts_kx_Psola_OutputDataPart(Psola &c, const TAMR_S16 *samples, TAMR_S32 n) {
  const PsolaHost *h = c.h;
  while (n > 0) {
    if (h->pfEnded(h->object)) return 0;
    if (*h->buffer == nullptr || *h->fill >= *h->capacity) {
      TAMR_ERROR e = h->pfNextBuffer(h->object);
      if (e != 0) return e;
      // A host that neither ends nor lends room leaves nowhere to write.
      if (h->pfEnded(h->object) || *h->buffer == nullptr || *h->fill >= *h->capacity) return 0;
    }
    const TAMR_S32 k = hlp_Min(n, (TAMR_S32)(*h->capacity - *h->fill));
    tts_kx_cstdlib_memcpy(*h->buffer + *h->fill, samples, (size_t)k * sizeof(TAMR_S16));
    *h->fill += (TAMR_U32)k;
    samples += k;
    n -= k;
  }
  return 0;
}

// Moves the samples before absolute position u out of the ring: the
// buffered ones in ring order (their cells zeroed), the rest as zeros.
TAMR_ERROR Psola_FlushOlaBufPart(Psola &c, TAMR_S32 u) {
  OlaBuf &o = c.w->ola;
  const TAMR_S32 a = u - o.start;
  if (a <= 0) return 0;
  const TAMR_S32 buffered = hlp_Min(a, o.fill);
  TAMR_S32 left = buffered, idx = o.ring;
  TAMR_ERROR e = 0;
  while (left > 0) {
    const TAMR_S32 k = hlp_Min(left, KX_PSOLA_OLA - idx);
    if (e == 0) e = tts_kx_Psola_OutputDataPart(c, o.s + idx, k);
    tts_kx_cstdlib_memset(o.s + idx, 0, (size_t)k * sizeof(TAMR_S16));
    idx = (idx + k) % KX_PSOLA_OLA;
    left -= k;
  }
  for (TAMR_S32 z = a - buffered; z > 0 && e == 0; z -= kZeroPiece)
    e = tts_kx_Psola_OutputDataPart(c, kZeros, hlp_Min(z, kZeroPiece));
  o.start += a;
  o.ring = (TAMR_S32)(((int64_t)o.ring + a) % KX_PSOLA_OLA);
  o.fill -= buffered;
  return e;
}

// Adds n samples at absolute position p with 16-bit wrap-around; a
// contribution that begins before the ring's start is dropped.
TAMR_ERROR Psola_AddToOlaBuf(Psola &c, const TAMR_S16 *x, TAMR_S32 p, TAMR_S32 n) {
  OlaBuf &o = c.w->ola;
  if (n <= 0 || p < o.start) return 0;
  while (n > 0) {
    const TAMR_S32 piece = hlp_Min(n, KX_PSOLA_OLA), end = p + piece;
    if (o.start < end - KX_PSOLA_OLA) {
      TAMR_ERROR e = Psola_FlushOlaBufPart(c, end - KX_PSOLA_OLA);
      if (e != 0) return e;
    }
    TAMR_S32 idx = (TAMR_S32)(((int64_t)p - o.start + o.ring) % KX_PSOLA_OLA);
    for (TAMR_S32 i = 0; i < piece; ++i) {
      o.s[idx] = (TAMR_S16)(uint16_t)((uint16_t)o.s[idx] + (uint16_t)x[i]);
      if (++idx == KX_PSOLA_OLA) idx = 0;
    }
    o.fill = hlp_Max(o.fill, end - o.start);
    p = end;
    x += piece;
    n -= piece;
  }
  return 0;
}

// ---- markers ---------------------------------------------------------------------------

// Applies the parameter-setting markers of the unit's first marker range.
TAMR_ERROR tts_kx_checkMarker(Psola &c, const PsolaUnit &unit) {
  const PsolaHost *h = c.h;
  TAMR_U16 first = 0;
  const TAMR_U16 *count = h->pfRange(h->object, unit.range, &first);
  const TAMR_U32 end = count == nullptr ? first : (TAMR_U32)first + *count;
  for (TAMR_U32 m = first; m < end && m < h->markerCount; ++m) {
    const MarkerT &mk = h->markers[m];
    const TAMR_U32 value = (TAMR_U16)mk.arg.number;
    const char *name = nullptr;
    switch (mk.type) {
      case MARKER_SET_DEFAULT: {
        TAMR_ERROR e = h->pfResetParams(h->object);
        if (e != 0) return e;
        continue;
      }
      case MARKER_SET_PITCH_100: name = "pitch"; break;
      case MARKER_SET_RATE_100: name = "rate"; break;
      case MARKER_SET_WAIT_FACTOR: name = "waitfactor"; break;
      default: continue;
    }
    // A value the store refuses (out of range) leaves the parameter as it
    // was; the synthesis goes on with what the host stored.
    h->pfStore(h->object, mk.type, value);
    if (h->rsrc->pParamc != nullptr) tts_kx_paramc_ParamSetUInt(h->rsrc->pParamc, name, value);
  }
  return 0;
}

// Stamps the markers of a unit's first range with the current output
// position (the fill of the client buffer).
void Psola_DepositMarkers(Psola &c, const PsolaUnit &unit) {
  const PsolaHost *h = c.h;
  TAMR_U16 first = 0;
  TAMR_U16 *count = h->pfRange(h->object, unit.range, &first);
  if (count == nullptr) return;
  TAMR_U32 end = (TAMR_U32)first + *count;
  if (end > h->markerCount) {
    tts_kx_log_OutPublic(c.log, &tts_kx_modInfoPsola, KX_PSOLA_MSG_MARKER_RANGE, "%s%u%s%u%s%u", "index",
                         (unsigned)first, "count", (unsigned)*count, "total", (unsigned)h->markerCount);
    end = h->markerCount;
  }
  const TAMR_U32 at = *h->fill;
  for (TAMR_U32 m = *h->positioned; m < end; ++m) {
    h->markers[m].curPos = at;
    h->markers[m].curLen = 0;
  }
  if (end > *h->positioned) *h->positioned = (TAMR_U16)end;
  *count = 0;
}

// ---- periods and plans -----------------------------------------------------------------

// Begin: leading periods before the nominal start; nominal: from the first
// non-negative one up to the first at or after the nominal length; end: the
// rest. A unit without left context takes its first nominal period as its
// begin part, and a lone nominal period is split into two unvoiced halves.
void Psola_AssignPeriRanges(PeriInfo *p) {
  TAMR_S32 T = hlp_Total(p);
  if (T <= 0) return;
  TAMR_S32 b = 0;
  while (b < T && p->as16Pos[b] < 0) ++b;
  TAMR_S32 n = 0;
  if (b < T && p->as16Pos[b] < p->s16NomLen) {
    TAMR_S32 j = b + 1;
    while (j < T && p->as16Pos[j] < p->s16NomLen) ++j;
    n = j - b;
  }
  if (b == 0 && n > 0) {
    b = 1;
    --n;
    if (n == 0) {
      if (T == (TAMR_S32)KX_PERI_MAX) --T;  // no room for the second half
      for (TAMR_S32 i = T; i > 1; --i) {
        p->as16Pos[i] = p->as16Pos[i - 1];
        p->as16Len[i] = p->as16Len[i - 1];
        p->as16Type[i] = p->as16Type[i - 1];
      }
      const TAMR_S32 L = p->as16Len[0], half = L / 2;
      p->as16Len[0] = (TAMR_S16)(L - half);
      p->as16Pos[1] = (TAMR_S16)(p->as16Pos[0] + L - half);
      p->as16Len[1] = (TAMR_S16)half;
      p->as16Type[0] = p->as16Type[1] = 0;
      n = 1;
      ++T;
    }
  }
  p->s16BegCnt = (TAMR_S16)b;
  p->s16NomCnt = (TAMR_S16)n;
  p->s16EndCnt = (TAMR_S16)(T - b - n);
}

// Puts unit k's first marks on the pitch grid of the pending unit P that
// it follows in the recording.
void hlp_Realign(PeriInfo *k, const PeriInfo *P) {
  const TAMR_S32 T = hlp_Total(k);
  const TAMR_S32 lastP = P->s16BegCnt + P->s16NomCnt - 1;
  if (T <= 0 || lastP < 0) return;
  TAMR_S16 *pos = k->as16Pos, *len = k->as16Len, *type = k->as16Type;
  const TAMR_S32 V = P->as16Pos[lastP] + P->as16Len[lastP] - P->s16NomLen;
  const TAMR_S32 endK = pos[T - 1] + len[T - 1];
  TAMR_S32 m = 0;
  if (T > 1) {
    m = 1;
    while (m != T - 1 && hlp_Abs(pos[m + 1] - V) < hlp_Abs(pos[m] - V)) ++m;
  }
  pos[m] = (TAMR_S16)V;
  for (TAMR_S32 j = m - 1, q = lastP; j >= 0 && q >= 0; --j, --q) {
    len[j] = P->as16Len[q];
    pos[j] = (TAMR_S16)(pos[j + 1] - len[j]);
  }
  TAMR_S32 q = m + 1;
  while (q < T && pos[q] < V + kSyncMinGap) ++q;
  TAMR_S32 g = m;
  if (q < T) {
    for (TAMR_S32 i = q; i < T; ++i) {
      const TAMR_S32 d = m + 1 + (i - q);
      pos[d] = pos[i];
      len[d] = len[i];
      type[d] = type[i];
      len[d - 1] = (TAMR_S16)(pos[d] - pos[d - 1]);
    }
    g = m + T - q;
  }
  TAMR_S32 j = g;
  while (j > 0 && endK - pos[j] < kSyncMinGap) --j;
  len[j] = (TAMR_S16)(endK - pos[j]);
  TAMR_S32 dropped = T - (j + 1);
  TAMR_S16 *counts[] = {&k->s16EndCnt, &k->s16NomCnt, &k->s16BegCnt};
  for (TAMR_S16 *cnt : counts) {
    const TAMR_S32 take = hlp_Min(dropped, *cnt);
    *cnt = (TAMR_S16)(*cnt - take);
    dropped -= take;
  }
  Psola_AssignPeriRanges(k);
}

// A pitch target under its modifier.
TAMR_S32 hlp_Modified(TAMR_S32 target, TAMR_S32 modifier) {
  if (modifier > 0) return (TAMR_S32)((int64_t)target * modifier / 1000);
  if (modifier < 0) return modifier;
  return target;
}

TAMR_ERROR hlp_Append(PeriPlan *plan, TAMR_S32 *count, TAMR_S32 period, TAMR_S32 reversed, TAMR_S32 length) {
  if (*count >= (TAMR_S32)KX_PERI_MAX) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
  plan->e[*count] = PlanEntry{(TAMR_U16)period, (TAMR_U16)reversed, (TAMR_U16)length};
  ++*count;
  return 0;
}

// Begin and end entries keep their recorded lengths. Recorded periods fit
// the half segments (checked before synthesis); a period that realignment
// lengthened beyond them plays as long as they hold.
TAMR_ERROR hlp_AppendKept(PeriPlan *plan, TAMR_S32 *count, const PeriInfo *p, TAMR_S32 i) {
  return hlp_Append(plan, count, i, 0, hlp_Min(hlp_Max(0, p->as16Len[i]), KX_PSOLA_HALF));
}

// The targets and the output plan of one unit.
TAMR_ERROR hlp_Plan(Psola &c, const PsolaUnit &unit, const PeriInfo *p, PeriPlan *plan) {
  hlp_ClearPlan(plan);
  TAMR_S32 f0b = hlp_Modified(unit.f0Begin, c.f0BegMod), f0e = hlp_Modified(unit.f0End, c.f0EndMod);
  const TAMR_S32 Q = 10 * (TAMR_S32)c.h->pfPitch(c.h->object);
  if (Q != 1000 && Q != 0) {
    f0e = (TAMR_S32)(((int64_t)Q * f0e + 500) / 1000);
    f0b = (TAMR_S32)(((int64_t)f0b * Q + 500) / 1000);
  }
  const TAMR_S32 rf = hlp_RateFactor(c);
  int64_t D = c.durMod;
  if (rf != 1000 && rf != 0) D = ((int64_t)rf * c.durMod + 500) / 1000;
  const int64_t Dtrace = D;
  const TAMR_S32 b = p->s16BegCnt, n = p->s16NomCnt, r = c.h->sampleRate;
  int64_t U = 0;
  for (TAMR_S32 i = b; i < b + n; ++i) U += p->as16Len[i];
  if (D < 0) {
    const int64_t Ums = r > 0 ? (U * 1000 + r / 2) / r : 0;
    // A nominal part that rounds to 0 ms cannot be given a duration: it
    // keeps its own.
    D = Ums > 0 ? (Ums / 2 - D * 1000) / Ums : 1000;
  }
  const int64_t N = D != 0 ? (U * D + 500) / 1000 : U;
  if ((f0e < 1 && f0b > 0) || (f0e > 0 && f0b < 1)) return KX_PSOLA_ERR_MIXED_PITCH;
  if (c.level >= kTraceUnits)
    tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTraceUnits, 0, "modified unit %d: f0Beg=%d, f0End=%d, dur=%d\n",
                       (int)unit.id, (int)f0b, (int)f0e, (int)Dtrace);

  TAMR_S32 count = 0;
  TAMR_ERROR e = 0;
  for (TAMR_S32 i = 0; i < b && e == 0; ++i) e = hlp_AppendKept(plan, &count, p, i);
  int64_t X = 0, W = 0, A = 0;
  for (TAMR_S32 i = b; i < b + n && e == 0; ++i) {
    const int64_t L = p->as16Len[i];
    const TAMR_S32 t = p->as16Type[i];
    W = D != 0 ? W + (D * L + 500) / 1000 : X + L;
    const bool last = i == b + n - 1;
    for (TAMR_S32 toggle = 0, made = 0;; toggle ^= 1, ++made) {
      // Without a duration target every recorded period gives one output
      // period, however short it is.
      if (D == 0 && made > 0) break;
      if (W < X + L / 2 && !(X == 0 && last)) break;
      int64_t ef = f0b;
      if (D != 0) {
        if (N != 0) ef = f0b + (X * (f0e - f0b) + N / 2) / N;
      } else if (U != 0) {
        ef = f0b + ((int64_t)(f0e - f0b) * A + U / 2) / U;
      }
      int64_t l = L;
      if (t == 1 && ef > 0) l = (L * 1000 + ef / 2) / ef;
      if (t == 1 && ef < 0) l = (ef / 2 - r) / ef;
      if (l < KX_PSOLA_MIN_PERIOD) l = KX_PSOLA_MIN_PERIOD;
      if (l > KX_PSOLA_HALF) l = KX_PSOLA_HALF;
      e = hlp_Append(plan, &count, i, t == 0 ? toggle : 0, (TAMR_S32)l);
      if (e != 0) break;
      X += l;
      if (D == 0) W = X;
    }
    A += L;
  }
  const TAMR_S32 nom = count - b;
  for (TAMR_S32 i = b + n; i < hlp_Total(p) && e == 0; ++i) e = hlp_AppendKept(plan, &count, p, i);
  if (e != 0) {
    if (e == KX_SYNTH_ERR_BUFFER_TOO_SMALL && count >= (TAMR_S32)KX_PERI_MAX)
      tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, 1, 0, "unit %d: plan over %u periods", (int)unit.id,
                         (unsigned)KX_PERI_MAX);
    hlp_ClearPlan(plan);
    return e;
  }
  plan->beg = (TAMR_U16)b;
  plan->nom = (TAMR_U16)nom;
  plan->end = (TAMR_U16)(count - b - nom);
  if (c.level >= kTracePeriods) {
    for (TAMR_S32 i = 0; i < count; ++i) {
      if (i == b) tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTracePeriods, 0, "  --- start of nominal part\n");
      const PlanEntry &x = plan->e[i];
      tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTracePeriods, 0,
                         "  peri num: %d, type: %d, orig len: %d, new len: %d, rev: %d\n", (int)x.period,
                         (int)p->as16Type[x.period], (int)p->as16Len[x.period], (int)x.length, (int)x.reversed);
      if (i == b + nom - 1)
        tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTracePeriods, 0, "  --- end of nominal part\n");
    }
  }
  return 0;
}

// The join between the pending plan P and the new plan Q: P's end entries
// take Q's pitch, Q's begin entries P's, and both overlap across the join.
TAMR_ERROR Psola_SetUpCrossFading(Psola &c, PeriPlan *P, PeriPlan *Q, TAMR_S32 limitMs, TAMR_S32 idP, TAMR_S32 idQ,
                                  TAMR_S32 *head, TAMR_S32 *tail) {
  const TAMR_S32 limit = (TAMR_S32)((int64_t)c.h->sampleRate * limitMs / 1000);
  TAMR_S32 tailSum = 0, headSum = 0;
  if (P->end > 0 && Q->nom > 1 && limit > 0) {
    TAMR_S32 taken = 0;
    do {
      PlanEntry &x = P->e[P->beg + P->nom + taken];
      x.length = Q->e[Q->beg + taken].length;
      tailSum += x.length;
      ++taken;
    } while (taken < P->end && taken < Q->nom / 2 && tailSum < limit);
    P->end = (TAMR_U16)taken;
  } else {
    P->end = 0;
  }
  if (Q->beg > 0) {
    TAMR_S32 taken = 0;
    if (P->nom > 0 && limit > 0) {
      while (taken < (P->nom + 1) / 2 && headSum < limit && taken < Q->beg) {
        PlanEntry &x = Q->e[Q->beg - 1 - taken];
        x.length = P->e[P->beg + P->nom - 1 - taken].length;
        headSum += x.length;
        ++taken;
      }
    }
    if (taken < Q->beg) {
      const TAMR_S32 drop = Q->beg - taken, total = Q->beg + Q->nom + Q->end;
      for (TAMR_S32 i = drop; i < total; ++i) Q->e[i - drop] = Q->e[i];
      Q->beg = (TAMR_U16)taken;
    }
  }
  *head = hlp_Min(limit, headSum);
  *tail = hlp_Min(limit, tailSum);
  if (*head + *tail <= 0 && P->nom > 0 && Q->nom > 0) return KX_PSOLA_ERR_NO_JOIN;
  if (c.level >= kTraceUnits)
    tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTraceUnits, 0, "crossfading lengths between unit %d and %d: %d+%d\n",
                       (int)idP, (int)idQ, (int)*head, (int)*tail);
  return 0;
}

// Whether unit b follows unit a in the recording of their voice font.
TAMR_ERROR tts_kx_Psola_IsAdjacent(const PsolaUnit &a, const PsolaUnit &b, bool *adjacent) {
  *adjacent = false;
  if (a.voice == nullptr || a.voice != b.voice || a.voice->lookup == nullptr) return 0;
  KxLookupUnitData ua{}, ub{};
  TAMR_ERROR e = tts_kx_Lookup_GetUnitData(a.voice->lookup, (TAMR_U32)a.id, &ua);
  if (e == 0) e = tts_kx_Lookup_GetUnitData(a.voice->lookup, (TAMR_U32)b.id, &ub);
  if (e != 0) return e;
  const int64_t gap = (int64_t)ub.u32Start - ua.u32Start - ua.u32Duration;
  *adjacent = ua.u8Break == 0 && gap > -4 && gap < 4;
  return 0;
}

// ---- decoding and synthesis --------------------------------------------------------------

// Decodes the unit with its left and right context into the decode buffer;
// sample x (relative to the nominal start) lands at decode[leftGot + x].
TAMR_ERROR tts_kx_Psola_GetDecodedUnitData(Psola &c, const Slot &s) {
  const PeriInfo *p = s.info;
  const TAMR_S32 T = hlp_Total(p);
  const TAMR_S32 nominal = p->s16NomLen;
  const TAMR_S32 left = p->as16Pos[0] <= 0 ? -p->as16Pos[0] : 0;
  const TAMR_S32 right = hlp_Max(0, p->as16Pos[T - 1] + p->as16Len[T - 1] - nominal);
  const PsolaVoice *v = s.unit.voice;
  TAMR_S16 *buf = c.w->decode;
  TAMR_S32 leftGot = 0, rightGot = 0;
  if (v->lookup != nullptr) {
    KxLookupUnitData u{};
    TAMR_ERROR e = tts_kx_Lookup_GetUnitData(v->lookup, (TAMR_U32)s.unit.id, &u);
    if (e != 0) return e;
    const TAMR_S32 start = c.h->pfTenthsToSamples(c.h->object, (TAMR_S32)u.u32Start);
    leftGot = hlp_Max(0, hlp_Min(left, start));
    if ((int64_t)left + right + nominal > KX_PSOLA_DECODE) return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
    e = tts_kx_Lookup_GetDecodedData(v->lookup, (TAMR_U32)(start - leftGot), (TAMR_U32)(leftGot + nominal + right),
                                     buf);
    if (e != 0) return e;
    rightGot = right;
  } else if (v->unitSource != nullptr) {
    const PsolaUnitSource *src = v->unitSource;
    TAMR_S32 total = 0;
    TAMR_ERROR e =
        src->pfLoadUnitData(src->object, s.unit.id, left, right + 10, buf, KX_PSOLA_DECODE, &leftGot, &total);
    if (e != 0) return e;
    total = hlp_Max(0, hlp_Min(total, KX_PSOLA_DECODE));
    leftGot = hlp_Max(0, hlp_Min(leftGot, total));
    const TAMR_S32 bound = (TAMR_S32)(left + nominal + right < KX_PSOLA_DECODE ? left + nominal + right
                                                                                : KX_PSOLA_DECODE);
    if (total < bound) tts_kx_cstdlib_memset(buf + total, 0, (size_t)(bound - total) * sizeof(TAMR_S16));
    rightGot = hlp_Max(total, bound) - leftGot - nominal;
  }
  // Every period must lie inside what was obtained.
  for (TAMR_S32 i = 0; i < T; ++i) {
    const int64_t from = (int64_t)leftGot + p->as16Pos[i];
    const int64_t to = (int64_t)p->as16Pos[i] + hlp_Max(0, p->as16Len[i]);
    if (from < 0 || to > (int64_t)nominal + rightGot) {
      tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, 1, 0, "unit %d: period %d outside its decoded context",
                         (int)s.unit.id, (int)i);
      return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
    }
  }
  c.leftGot = leftGot;
  return 0;
}

// Multiplies a half segment by the rising or falling half of a Hann window
// of its length.
void Psola_ApplyHanning(Psola &c, TAMR_S16 *x, TAMR_S32 n, bool rising) {
  if (n <= 0) return;
  TAMR_S16 *w = c.w->window;
  if (n != c.w->windowLen) {
    const TAMR_S16 *H = tts_kx_Psola_HanningTab;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const TAMR_S32 j = 200 * i / n;
      w[i] = (TAMR_S16)(H[j] + (H[j + 1] - H[j]) * ((200 * i) % n) / n);
    }
    c.w->windowLen = n;
  }
  for (TAMR_S32 i = 0; i < n; ++i) {
    const TAMR_S32 g = rising ? w[i] : 32767 - w[i];
    x[i] = (TAMR_S16)(g * x[i] / 32768);
  }
}

// One fade region on a half segment at absolute positions [a, a + n).
void Psola_ApplyFadingPartAux(TAMR_S16 *x, TAMR_S32 a, TAMR_S32 n, const Fade &f, bool in) {
  for (TAMR_S32 i = 0; i < n; ++i) {
    const TAMR_S32 t = a + i;
    if (t < f.start) {
      if (in) x[i] = 0;
    } else if (t < f.start + f.length) {
      const int64_t num = in ? t - f.start : f.length - (t - f.start);
      x[i] = (TAMR_S16)(num * x[i] / f.length);
    } else if (!in) {
      x[i] = 0;
    }
  }
}

void Psola_ApplyFadingPart(TAMR_S16 *x, TAMR_S32 a, TAMR_S32 n, const Fade &in, const Fade &out) {
  Psola_ApplyFadingPartAux(x, a, n, in, true);
  Psola_ApplyFadingPartAux(x, a, n, out, false);
}

// Copies `n` samples of recorded period q (forward or backwards), starting
// `skip` samples into that sequence.
TAMR_S32 hlp_Half(Psola &c, const PeriInfo *p, TAMR_S32 q, bool reversed, TAMR_S32 skip, TAMR_S32 n, TAMR_S16 *to) {
  const TAMR_S32 L = hlp_Min(hlp_Max(0, p->as16Len[q]), KX_PSOLA_HALF);
  n = hlp_Max(0, hlp_Min(n, L - skip));
  const TAMR_S16 *from = c.w->decode + c.leftGot + p->as16Pos[q];
  for (TAMR_S32 i = 0; i < n; ++i) to[i] = reversed ? from[L - 1 - (skip + i)] : from[skip + i];
  return n;
}

TAMR_S32 hlp_PeriodLen(const PeriInfo *p, TAMR_S32 q) { return hlp_Min(hlp_Max(0, p->as16Len[q]), KX_PSOLA_HALF); }

// Synthesises a unit from its periods; the joins before and after it give
// its fade-in and fade-out.
TAMR_ERROR hlp_SynthPeriods(Psola &c, const Slot &s, TAMR_S32 inHead, TAMR_S32 inTail, TAMR_S32 outHead,
                            TAMR_S32 outTail) {
  TAMR_ERROR e = tts_kx_Psola_GetDecodedUnitData(c, s);
  if (e != 0) return e;
  const PeriInfo *p = s.info;
  const PeriPlan *plan = s.plan;
  const TAMR_S32 b = plan->beg, n = plan->nom, T = b + n + plan->end;
  const TAMR_S32 S = c.S;
  if (c.level >= kTraceUnits) {
    tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTraceUnits, 0, "synthesizing unit %d\n", (int)s.unit.id);
    tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTraceUnits, 0, "PMK: %d", (int)s.unit.id);
    for (TAMR_S32 i = b; i < b + n; ++i)
      tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTraceUnits, 0, " %d %d", (int)p->as16Type[plan->e[i].period],
                         (int)plan->e[i].length);
    tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTraceUnits, 0, "\n");
  }
  TAMR_S32 nominal = 0, before = 0;
  for (TAMR_S32 i = 0; i < b; ++i) before += plan->e[i].length;
  for (TAMR_S32 i = b; i < b + n; ++i) nominal += plan->e[i].length;
  Fade in{S - inHead, inTail + inHead};
  if (in.length < 1) in = Fade{S, n > 0 ? plan->e[b].length / 2 : 0};
  Fade out{S + nominal - outHead, outHead + outTail};
  if (out.length < 1) {
    out.length = n > 0 ? plan->e[b + n - 1].length / 2 : 0;
    out.start = S + nominal - out.length;
  }
  TAMR_S16 *L = c.w->left, *R = c.w->right;
  TAMR_S32 mark = S - before;
  bool deposited = false;
  for (TAMR_S32 i = 0; i <= T; ++i) {
    TAMR_S32 nl = 0, nr = 0;
    if (i > 0) {
      // The left half ends at the mark; it keeps its last samples.
      const TAMR_S32 room = plan->e[i - 1].length;
      TAMR_S32 q = 0;
      bool rev = false;
      if (i == T) {
        q = plan->e[T - 1].period;
      } else if (plan->e[i].reversed) {
        q = plan->e[i].period, rev = true;
      } else {
        q = plan->e[i].period - 1;
      }
      if (q >= 0) {
        const TAMR_S32 len = hlp_PeriodLen(p, q);
        const TAMR_S32 skip = len > room ? len - room : 0;
        nl = hlp_Half(c, p, q, rev, skip, len - skip, L);
      }
    }
    if (i < T) {
      TAMR_S32 q = plan->e[i].period;
      bool rev = false;
      if (i > 0 && plan->e[i].reversed) q = q - 1, rev = true;
      if (q >= 0) nr = hlp_Half(c, p, q, rev, 0, plan->e[i].length, R);
    }
    Psola_ApplyHanning(c, L, nl, true);
    Psola_ApplyHanning(c, R, nr, false);
    Psola_ApplyFadingPart(L, mark - nl, nl, in, out);
    Psola_ApplyFadingPart(R, mark, nr, in, out);
    e = Psola_AddToOlaBuf(c, L, mark - nl, nl);
    if (e == 0) e = Psola_AddToOlaBuf(c, R, mark, nr);
    if (e != 0) return e;
    const TAMR_S32 next = i < T ? mark + plan->e[i].length : mark;
    if (!deposited && (i == T || next > S + KX_PSOLA_FINAL_AFTER)) {
      e = Psola_FlushOlaBufPart(c, S);
      if (e != 0) return e;
      Psola_DepositMarkers(c, s.unit);
      deposited = true;
    }
    mark = next;
  }
  c.S = S + nominal;
  return 0;
}

// Samples of a silence unit (before the rate factor), or -1 for a unit that
// is none.
TAMR_S32 Psola_SilUnitLen(Psola &c, const PsolaUnit &unit) {
  if (unit.silenceMs <= 0) return -1;
  TAMR_S32 ms = unit.silenceMs;
  // An absolute duration modifier is for nominal parts; a pause keeps its
  // length under it.
  if (c.durMod > 0) ms = (TAMR_S32)(((int64_t)ms * c.durMod + 500) / 1000);
  return c.h->pfTenthsToSamples(c.h->object, (TAMR_S32)hlp_Min(ms, 0x7fffffff / 10) * 10);
}

// `samples` of silence (before the rate factor) at the output position.
TAMR_ERROR Psola_SynthSilence(Psola &c, const PsolaUnit &unit, TAMR_S32 id, TAMR_S32 samples) {
  const TAMR_S32 rf = hlp_RateFactor(c);
  const TAMR_S32 len = hlp_Max(0, (TAMR_S32)(((int64_t)samples * rf + 500) / 1000));
  if (c.level >= kTraceUnits) {
    tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTraceUnits, 0, "PMK: %d 0 %d\n", (int)id, (int)samples);
    tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, kTraceUnits, 0, "synthesizing silence for unit %d, len=%d\n",
                       (int)id, (int)len);
  }
  TAMR_ERROR e = Psola_FlushOlaBufPart(c, c.S);
  if (e != 0) return e;
  Psola_DepositMarkers(c, unit);
  c.S += len;
  OlaBuf &o = c.w->ola;
  o.fill = hlp_Max(o.fill, c.S - o.start);
  return 0;
}

TAMR_ERROR hlp_SynthPending(Psola &c, const Slot &s, TAMR_S32 inHead, TAMR_S32 inTail, TAMR_S32 outHead,
                            TAMR_S32 outTail) {
  if (s.silence) return Psola_SynthSilence(c, s.unit, s.unit.id, Psola_SilUnitLen(c, s.unit));
  if (s.info->s16NomLen == 0) return Psola_SynthSilence(c, s.unit, s.unit.id, 0);
  return hlp_SynthPeriods(c, s, inHead, inTail, outHead, outTail);
}

// Every recorded period must fit the half segments: the list is refused
// before anything is synthesised.
TAMR_ERROR hlp_CheckPeriods(Psola &c, PeriInfo *scratch) {
  const PsolaHost *h = c.h;
  for (TAMR_U32 k = 0; k < h->unitCount; ++k) {
    PsolaUnit u{};
    h->pfUnit(h->object, k, &u);
    if (u.silenceMs > 0) continue;
    if (u.voice == nullptr) return KX_SYNTH_ERR_NULL_ARG;
    TAMR_ERROR e = tts_kx_Pmk_Lookup_UnitPeriInfo(u.voice->pitchMarks, (TAMR_U32)u.id, scratch);
    if (e != 0) return e;
    for (TAMR_S32 i = 0; i < hlp_Total(scratch); ++i)
      if (scratch->as16Len[i] < 0 || scratch->as16Len[i] > KX_PSOLA_HALF) {
        tts_kx_log_OutText(c.log, &tts_kx_modInfoPsola, 1, 0,
                           "unit %d: period %d of %d samples does not fit the half segments", (int)u.id, (int)i,
                           (int)scratch->as16Len[i]);
        return KX_SYNTH_ERR_BUFFER_TOO_SMALL;
      }
  }
  return 0;
}

TAMR_ERROR hlp_Run(Psola &c) {
  const PsolaHost *h = c.h;
  PsolaWork *w = c.w;
  TAMR_ERROR e = hlp_CheckPeriods(c, &w->info[2]);
  if (e != 0) return e;
  for (int i = 0; i < 3; ++i) {
    hlp_ClearInfo(&w->info[i]);
    hlp_ClearPlan(&w->plan[i]);
  }
  Slot pend{false, false, 0, PsolaUnit{}, &w->info[0], &w->plan[0]};
  PeriInfo *spareInfo = &w->info[1];
  PeriPlan *sparePlan = &w->plan[1];
  TAMR_S32 head = 0, tail = 0;
  e = Psola_SetUpCrossFading(c, pend.plan, &w->plan[2], kJoinMs, -1, -1, &head, &tail);
  if (e != 0) return e;
  c.S = 0;
  for (TAMR_U32 k = 0; k <= h->unitCount; ++k) {
    Slot cur{k < h->unitCount, false, k, PsolaUnit{}, spareInfo, sparePlan};
    cur.unit.id = -1;
    hlp_ClearInfo(cur.info);
    hlp_ClearPlan(cur.plan);
    TAMR_S32 limit = kJoinMs;
    if (cur.valid) {
      h->pfUnit(h->object, k, &cur.unit);
      if (k == 0 || (k & 1) != 0) {
        e = tts_kx_checkMarker(c, cur.unit);
        if (e != 0) return e;
      }
    }
    if (cur.valid && cur.unit.silenceMs <= 0) {
      if (cur.unit.voice == nullptr) return KX_SYNTH_ERR_NULL_ARG;
      e = tts_kx_Pmk_Lookup_UnitPeriInfo(cur.unit.voice->pitchMarks, (TAMR_U32)cur.unit.id, cur.info);
      if (e != 0) return e;
      Psola_AssignPeriRanges(cur.info);
      if (cur.info->s16NomCnt == 0) continue;
      if (h->pmkSync && pend.valid && !pend.silence) {
        bool adjacent = false;
        e = tts_kx_Psola_IsAdjacent(pend.unit, cur.unit, &adjacent);
        if (e != 0) return e;
        if (adjacent) {
          limit = kSyncJoinMs;
          if (pend.info->s16BegCnt != 0) hlp_Realign(cur.info, pend.info);
        }
      }
      e = hlp_Plan(c, cur.unit, cur.info, cur.plan);
      if (e != 0) return e;
    } else {
      cur.silence = cur.valid;
    }
    TAMR_S32 newHead = 0, newTail = 0;
    e = Psola_SetUpCrossFading(c, pend.plan, cur.plan, limit, pend.valid ? pend.unit.id : -1,
                               cur.valid ? cur.unit.id : -1, &newHead, &newTail);
    if (e != 0) return e;
    if (pend.valid) {
      e = hlp_SynthPending(c, pend, head, tail, newHead, newTail);
      if (e != 0) return e;
    }
    spareInfo = pend.info;
    sparePlan = pend.plan;
    pend = cur;
    head = newHead;
    tail = newTail;
  }
  const TAMR_S32 pause = h->pfTrailingPause(h->object);
  if (pause > 0) {
    // The last unit's markers, if any are left.
    PsolaUnit last{};
    last.id = -1;
    if (h->unitCount > 0) h->pfUnit(h->object, h->unitCount - 1, &last);
    e = Psola_SynthSilence(c, last, -1, pause);
    if (e != 0) return e;
  }
  e = Psola_FlushOlaBufPart(c, w->ola.start + w->ola.fill);
  if (e != 0) return e;
  return h->pfLastBuffer(h->object);
}

}  // namespace

TAMR_ERROR tts_kx_Psola_Process(const PsolaHost *host, TAMR_S32 f0BeginModifier, TAMR_S32 f0EndModifier,
                                TAMR_S32 durationModifier) {
  if (host == nullptr || host->rsrc == nullptr) return KX_SYNTH_ERR_NULL_ARG;
  auto *w = static_cast<PsolaWork *>(tts_kx_heap_Alloc(host->rsrc->pHeap, sizeof(PsolaWork)));
  if (w == nullptr) return KX_SYNTH_ERR_NO_MEMORY;
  tts_kx_cstdlib_memset(&w->ola, 0, sizeof w->ola);
  w->windowLen = 0;
  Psola c{};
  c.h = host;
  c.w = w;
  c.log = host->rsrc->pLog;
  c.level = tts_kx_log_GetLogLevel(c.log);
  c.f0BegMod = f0BeginModifier;
  c.f0EndMod = f0EndModifier;
  c.durMod = durationModifier;
  const TAMR_ERROR e = hlp_Run(c);
  tts_kx_heap_Free(host->rsrc->pHeap, w);
  return e;
}
