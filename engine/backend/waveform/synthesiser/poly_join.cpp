// The polyphone concatenation and its output (poly_join.h).
#include "backend/waveform/synthesiser/poly_join.h"

#include <string.h>

#include "backend/waveform/dsp/synth_stage.h"

namespace {

constexpr TAMR_U32 kMsgMarkerRange = 45000;
constexpr TAMR_S32 kChunk = KX_POLY_HEAD;  // output chunk
constexpr TAMR_S32 kShortLast = 220;        // a last phoneme shorter than this speaks 110 earlier

TAMR_S32 Min(TAMR_S32 a, TAMR_S32 b) { return a < b ? a : b; }
TAMR_S32 Max(TAMR_S32 a, TAMR_S32 b) { return a > b ? a : b; }

// Counts of 0 or less are ignored, as a negative one would become a huge size in the cast.
void Zero(TAMR_S16 *v, TAMR_S32 n) {
  if (n > 0) memset(v, 0, (size_t)n * sizeof(TAMR_S16));
}

// Moves up to `n` samples from the front of `pending` to `dst`.
TAMR_S32 PurgeBufferToVector(PolyConcat *c, TAMR_S16 *dst, TAMR_S32 n) {
  PolyVector &p = c->pending;
  const TAMR_S32 take = Min(Max(n, 0), p.used);
  if (take == 0) return 0;
  memcpy(dst, p.samples, (size_t)take * sizeof(TAMR_S16));
  memmove(p.samples, p.samples + take, (size_t)(p.used - take) * sizeof(TAMR_S16));
  p.used -= take;
  return take;
}

// `n` samples into `dst`, from `pending` first, then from the decoder;
// *got what was given. A decoder failure gives 0x81002000.
TAMR_ERROR DecodeToVector(PolyJoinContext *ctx, TAMR_S16 *dst, TAMR_S32 n, TAMR_S32 *got) {
  TAMR_S32 have = PurgeBufferToVector(ctx->concat, dst, n);
  *got = have;
  if (have >= n) return 0;
  TAMR_U32 count = (TAMR_U32)(n - have);
  // count goes in as the number wanted and comes back as the number decoded. Fewer than wanted is
  // not an error here; DecodeToClient judges it.
  const TAMR_ERROR rc = tts_kx_chi_DecodePolyphone__SmpRequested(ctx->decoder, ctx->segment, &count, dst + have);
  if (rc != 0) return KX_PSI_ERR_FAILED;
  *got = have + (TAMR_S32)count;
  return 0;
}

// `n` samples through volume to the output, in pieces of the scratch
// vector.
TAMR_ERROR DecodeToClient(PolyJoinContext *ctx, TAMR_S32 n) {
  PolyVector &buf = ctx->concat->decodeBuf;
  PolyOutput *out = ctx->out;
  while (n > 0) {
    if (out->ended) return KX_PSI_ERR_FAILED;
    TAMR_S32 got = 0;
    const TAMR_S32 piece = Min(n, buf.capacity);
    TAMR_ERROR rc = DecodeToVector(ctx, buf.samples, piece, &got);
    // What was obtained is pushed before a short or failed read is reported, so the output may get
    // part of a piece.
    if (got > 0) {
      tts_kx_rho_InOut__ApplyVolume(out->volume, buf.samples, (TAMR_U32)got);
      const TAMR_ERROR pushed = out->pfPush(out, buf.samples, (TAMR_U32)got);
      if (pushed != 0) return pushed;
    }
    if (rc == 0 && got < piece) rc = KX_PSI_ERR_FAILED;  // the unit's samples ran out
    if (rc != 0) return rc;
    n -= piece;
  }
  return 0;
}

// The markers of subunit `index`, positioned in the time-scaled output.
void WriteSubunitMarkers(PolyJoinContext *ctx, TAMR_U32 index) {
  PolyOutput *out = ctx->out;
  PolyUnitList *list = ctx->list;
  PolySubunit &s = list->subunits[index];
  const TAMR_U32 all = ctx->input->markerCount;
  TAMR_U32 from = s.firstMarker, to = (TAMR_U32)s.firstMarker + s.markerCount;
  if (to > all) {
    tts_kx_log_OutPublic(out->log, &tts_kx_modInfoSynth, kMsgMarkerRange, "%s%u%s%u%s%u", "index",
                         (unsigned)s.firstMarker, "count", (unsigned)s.markerCount, "total", (unsigned)all);
    // A range beyond the marker array shrinks to its end but keeps the last marker: with 10
    // markers, first 12 and count 3 leave marker 9 alone.
    from = all == 0 ? 0 : (from < all - 1 ? from : all - 1);
    to = all;
  }
  TAMR_S32 rate = out->rate ? out->rate : 100;
  // Set by a pause marker of an earlier subunit: the stretch up to this one is measured at rate
  // 100, once, since InsertSilence plays the pause at that rate.
  if (out->pauseRateLock) {
    out->pauseRateLock = false;
    rate = 100;
  }
  MarkerT *markers = ctx->input->markers;
  // The flags are raised before any marker is written, as the loop below needs ratePending. A lock
  // set here affects the next subunit, because this one's rate is already taken.
  for (TAMR_U32 m = from; m < to; ++m) {
    if (markers[m].type == MARKER_SET_RATE_100) out->ratePending = true;
    if (markers[m].type == MARKER_INSERT_PAUSE && (TAMR_U32)markers[m].arg.number != 0) {
      out->ratePending = true;
      out->pauseRateLock = true;
    }
  }
  if (index == 0) {
    s.scaledPosition = (TAMR_S32)((int64_t)s.position * 100 / rate);
  } else {
    const PolySubunit &prev = list->subunits[index - 1];
    // Only the distance from the previous subunit is scaled, so earlier rate changes stay in the
    // sum and subunits have to come in order. At rate 200 a distance of 2205 adds 1102.
    s.scaledPosition = (TAMR_S32)((int64_t)(s.position - prev.position) * 100 / rate + prev.scaledPosition);
  }
  for (TAMR_U32 m = from; m < to; ++m) {
    markers[m].curLen = 0;
    if (out->ratePending) out->rateChangePosition = s.position;
    out->pfMarker(out, &markers[m], ctx->progress->markerBase + s.scaledPosition);
  }
  // Marks the subunit as sent; the writer passes over subunits with no markers, so none goes out
  // twice.
  s.markerCount = 0;
}

TAMR_ERROR WriteNoSubunits(PolyJoinContext *ctx, TAMR_S32 n) {
  TAMR_ERROR rc = 0;
  for (TAMR_S32 done = 0; done < n && rc == 0; done += kChunk) {
    const TAMR_S32 e = Min(kChunk, n - done);
    ctx->progress->total += e;
    rc = DecodeToClient(ctx, e);
  }
  return rc;
}

// Writes `pending`'s samples from `vector` for unit k.
TAMR_ERROR WriteVector(PolyJoinContext *ctx, TAMR_U32 unit, const TAMR_S16 *vector, TAMR_S32 from, TAMR_S32 count,
                       bool flush) {
  tts_kx_rho_InOut__PutVectorInBuffer(ctx->concat, vector, from, count);
  return tts_kx_rho_InOut__AudioWriteToClientWithMarkers(ctx, unit, count, flush, false);
}

PolyUnitRecord &Unit(PolyJoinContext *ctx, TAMR_U32 k) { return ctx->list->units[k]; }

// Overlap join: finds the offset d, mixes 220 samples, and gives the first 110 to the unit before
// and the other 110 to unit k, so the boundary lies in mid-overlap.
TAMR_ERROR Match(PolyJoinContext *ctx, TAMR_U32 k, bool last) {
  PolyConcat *c = ctx->concat;
  PolySegment *seg = ctx->segment;
  const TAMR_S32 r = seg->available - seg->consumed;
  TAMR_S32 got = 0;
  TAMR_ERROR rc = DecodeToVector(ctx, c->newHead.samples, Max(0, Min(r, KX_POLY_HEAD)), &got);
  c->newHead.used = got;
  // The search ranges over the head buffer whatever was decoded, so a short unit is padded and
  // nothing of an earlier join is left in it.
  Zero(c->newHead.samples + got, KX_POLY_HEAD - got);
  if (rc != 0) return rc;
  const TAMR_S32 d = tts_kx_rho_Concat__findbestmatch_fixed(c->newHead.samples, c->prevTail.samples);
  seg->lead -= d + KX_POLY_HALF_OVERLAP;
  seg->leadUsed = d + KX_POLY_HALF_OVERLAP;
  tts_kx_rho_Concat__WindowsOverlap_wsola(c, c->prevTail.samples, c->newHead.samples + d);
  // These are the last samples of unit k - 1, so flush sends its remaining markers with them.
  rc = WriteVector(ctx, k - 1, c->prevTail.samples, 0, KX_POLY_HALF_OVERLAP, true);
  if (ctx->out->ended) return rc ? rc : KX_PSI_ERR_FAILED;
  tts_kx_rho__updateSubunits(ctx, k, KX_POLY_HALF_OVERLAP - d, last);
  rc = WriteVector(ctx, k, c->prevTail.samples, KX_POLY_HALF_OVERLAP, KX_POLY_HALF_OVERLAP, false);
  if (ctx->out->ended) return rc ? rc : KX_PSI_ERR_FAILED;
  // The rest of the head waits in pending for Middle. It goes in after the two writes, which would
  // overwrite it. With d = 100 and 660 samples, 340 from index 320 remain; consumed becomes 320
  // and leaves them out, as they are not yet written.
  tts_kx_rho_InOut__PutVectorInBuffer(c, c->newHead.samples, d + KX_POLY_OVERLAP,
                                      c->newHead.used - d - KX_POLY_OVERLAP);
  seg->consumed = seg->leadUsed + KX_POLY_HALF_OVERLAP;
  return rc;
}

// Plosive join without overlap: the kept tail is faded and written as the end of unit k - 1, then
// up to 44 samples of the new unit follow, faded in.
TAMR_ERROR Plosive(PolyJoinContext *ctx, TAMR_U32 k, bool last) {
  PolyConcat *c = ctx->concat;
  PolySegment *seg = ctx->segment;
  Zero(c->newHead.samples, c->newHead.used);
  TAMR_S32 got = 0;
  TAMR_ERROR rc =
      DecodeToVector(ctx, c->newHead.samples, Max(0, Min(seg->available - seg->consumed, KX_POLY_BURST)), &got);
  c->newHead.used = got;
  if (rc != 0) return rc;
  tts_kx_rho_Concat__fade_out_closure(c, c->prevTail.samples);
  seg->leadUsed = 0;
  rc = WriteVector(ctx, k - 1, c->prevTail.samples, 0, c->prevTail.used, true);
  if (ctx->out->ended) return rc ? rc : KX_PSI_ERR_FAILED;
  tts_kx_rho_Concat__fade_in_burst(c, c->newHead.samples, c->newHead.used);
  tts_kx_rho__updateSubunits(ctx, k, seg->lead, last);
  rc = WriteVector(ctx, k, c->newHead.samples, 0, c->newHead.used, false);
  if (!ctx->out->ended) seg->consumed = seg->leadUsed + KX_POLY_BURST;
  return rc;
}

// Silence join: 110 zeros end unit k - 1, the pause follows, and 110 zeros replace the first
// samples of k. Those are decoded all the same, so that the decoder moves past them.
TAMR_ERROR Silence(PolyJoinContext *ctx, TAMR_U32 k, bool last) {
  PolyConcat *c = ctx->concat;
  PolySegment *seg = ctx->segment;
  const TAMR_S32 half = KX_POLY_HALF_OVERLAP;
  Zero(c->newHead.samples, half);
  TAMR_S32 got = 0;
  TAMR_ERROR rc = DecodeToVector(ctx, c->newHead.samples, Max(0, Min(seg->available - seg->consumed, half)), &got);
  c->newHead.used = got;
  if (rc != 0) return rc;
  Zero(c->prevTail.samples, half);
  seg->lead -= half / 2;
  seg->leadUsed = half / 2;
  rc = WriteVector(ctx, k - 1, c->prevTail.samples, 0, half, true);
  if (ctx->out->ended) return rc ? rc : KX_PSI_ERR_FAILED;
  tts_kx_rho__updateSubunits(ctx, k, Unit(ctx, k).pauseSamples + seg->lead, last);
  tts_kx_rho_InOut__InsertSilence(ctx, k, Unit(ctx, k).pauseSamples);
  Zero(c->newHead.samples, half);
  const TAMR_S32 used = c->newHead.used;
  rc = WriteVector(ctx, k, c->newHead.samples, 0, half, false);
  if (!ctx->out->ended) {
    // At most 110 samples were read, so the count is 0 or less and pending ends up empty.
    tts_kx_rho_InOut__PutVectorInBuffer(c, c->newHead.samples, half, used - half);
    seg->consumed = half / 2 + half / 2;
  }
  return rc;
}

void Middle(PolyJoinContext *ctx, TAMR_U32 k) {
  PolySegment *seg = ctx->segment;
  // A plosive end holds back the 220 samples that the closure fade works on, other ends 110.
  const TAMR_S32 keep = (Unit(ctx, k).joinFlags & KX_POLY_PLOSIVE_END) ? KX_POLY_CLOSURE_FADE : KX_POLY_HALF_OVERLAP;
  // With availableNoTail 5000, 110 kept and 320 consumed, 4570 are written: 340 left in pending by
  // Match come first and the decoder supplies 4230.
  const TAMR_S32 n = seg->availableNoTail - keep - seg->consumed;
  if (n < 0) return;
  tts_kx_rho_InOut__AudioWriteToClientWithMarkers(ctx, k, n, false, true);
  seg->consumed += n;
}

void Tail(PolyJoinContext *ctx) {
  PolyConcat *c = ctx->concat;
  PolySegment *seg = ctx->segment;
  // Zeroing first gives the next join defined samples when the unit ends early or decoding fails.
  Zero(c->prevTail.samples, KX_POLY_HEAD);
  c->prevTail.used = 0;
  const TAMR_S32 r = seg->available - seg->consumed;
  if (r <= 0) return;
  TAMR_S32 got = 0;
  DecodeToVector(ctx, c->prevTail.samples, Min(r, KX_POLY_HEAD), &got);
  c->prevTail.used = got;
}

}  // namespace

void tts_kx_eta_synth_SetRate(PolyOutput *out, TAMR_U16 value) {
  out->prevRate = out->rate;
  out->rate = value > 400 ? 400 : value;
}

void tts_kx_mu_Reset(PolyProgress *progress) { *progress = PolyProgress{}; }

void tts_kx_rho_InOut__PutVectorInBuffer(PolyConcat *concat, const TAMR_S16 *vector, TAMR_S32 from,
                                         TAMR_S32 count) {
  PolyVector &p = concat->pending;
  p.used = 0;
  if (count <= 0) return;
  if (count > p.capacity) count = p.capacity;
  memmove(p.samples, vector + from, (size_t)count * sizeof(TAMR_S16));
  p.used = count;
}

// Call this once per unit, after the last samples of the unit before and ahead of its own: it adds
// the current total to positions relative to the unit, and a second call would add it again.
void tts_kx_rho__updateSubunits(PolyJoinContext *ctx, TAMR_U32 unit, TAMR_S32 shift, bool last) {
  PolyUnitList *list = ctx->list;
  const PolyUnitRecord &u = list->units[unit];
  if (u.subunitCount == 0 || (TAMR_U32)u.firstSubunit + u.subunitCount > list->subunitCount) return;
  PolySubunit *s = list->subunits + u.firstSubunit;
  // The first subunit is not shifted, and a negative shift stops at it: with the first at 0, one
  // at 80 shifted by -110 lands on 0.
  for (TAMR_U32 i = 1; i < u.subunitCount; ++i) {
    if (shift > 0) s[i].position += shift;
    if (shift < 0) s[i].position = Max(s[i].position + shift, s[0].position);
  }
  const TAMR_S32 total = ctx->progress->total;
  for (TAMR_U32 i = 0; i < u.subunitCount; ++i) {
    PolySubunit &sub = s[i];
    if (u.length > 0 && u.length < sub.position) sub.position = u.length;
    if (last && i + 1 == u.subunitCount) {
      if (sub.subLength < kShortLast) sub.position = Max(0, sub.position - KX_POLY_HALF_OVERLAP);
      sub.position += total;
      const TAMR_U32 at = (TAMR_U32)u.firstSubunit + i;
      // The last subunit must not come before its predecessor, which is already absolute. With
      // total 10000, a predecessor at 10050 and a short phoneme at 90, the result 10000 becomes
      // 10051.
      if (at > 0 && sub.position < list->subunits[at - 1].position)
        sub.position = list->subunits[at - 1].position + 1;
    } else {
      sub.position += total;
    }
  }
}

// In each chunk the markers reached go first, since they may announce a rate change that decides
// how the chunk is pushed. total moves on only after the chunk has succeeded.
TAMR_ERROR tts_kx_rho_InOut__AudioWriteToClientWithMarkers(PolyJoinContext *ctx, TAMR_U32 unit, TAMR_S32 samples,
                                                           bool flush, bool middle) {
  PolyUnitList *list = ctx->list;
  PolyOutput *out = ctx->out;
  PolyProgress *progress = ctx->progress;
  if (samples <= 0) return 0;
  if (list->subunitCount == 0) return WriteNoSubunits(ctx, samples);
  const PolyUnitRecord &u = list->units[unit];
  TAMR_ERROR rc = 0;
  for (TAMR_S32 done = 0; done < samples;) {
    const TAMR_S32 e = Min(kChunk, samples - done);
    const bool lastBlock = middle && done + e >= samples && out->sentenceOpenEnd && out->lastUnit;
    for (TAMR_U32 i = 0; i < u.subunitCount; ++i) {
      const TAMR_U32 at = (TAMR_U32)u.firstSubunit + i;
      if (at >= list->subunitCount) break;
      PolySubunit &s = list->subunits[at];
      if (s.markerCount == 0) continue;
      // Flush moves whatever is left to the end of this chunk; otherwise a subunit waits until the
      // chunk's end reaches its position.
      if (flush)
        s.position = progress->total + e;
      else if (progress->total + e < s.position)
        continue;
      WriteSubunitMarkers(ctx, at);
    }
    if (lastBlock) out->lastFlush = true;
    if (out->ratePending) {
      // Splits the chunk where the rate changes: for 660 samples starting at 1320 and a change at
      // 1500, 180 go at the old rate and 480 at the new one.
      const TAMR_S32 g = Min(Max(out->rateChangePosition - progress->total, 0), e);
      rc = DecodeToClient(ctx, g);
      if (lastBlock) out->lastFlush = false;
      // Must be cleared between the two parts, because the pending flag selects prevRate for the
      // push.
      out->ratePending = false;
      if (rc == 0) rc = DecodeToClient(ctx, e - g);
    } else {
      rc = DecodeToClient(ctx, e);
      if (lastBlock) out->lastFlush = false;
    }
    if (out->ended || rc != 0) return rc ? rc : KX_PSI_ERR_FAILED;
    progress->total += e;
    done += e;
  }
  return rc;
}

TAMR_ERROR tts_kx_rho_InOut__InsertSilence(PolyJoinContext *ctx, TAMR_U32 unit, TAMR_S32 samples) {
  PolyConcat *c = ctx->concat;
  PolyOutput *out = ctx->out;
  // prevTail serves as the source of zeros, so any tail kept there is gone afterwards; Silence
  // writes its own out first.
  Zero(c->prevTail.samples, kChunk);
  const TAMR_U16 saved = out->rate;
  // Under the lock the pause is output at rate 100, so its length is not scaled; the old rate
  // comes back after the loop.
  if (out->pauseRateLock) tts_kx_eta_synth_SetRate(out, 100);
  TAMR_ERROR rc = 0;
  for (TAMR_S32 done = 0; done < samples && !out->ended;) {
    const TAMR_S32 e = Min(kChunk, samples - done);
    tts_kx_rho_InOut__PutVectorInBuffer(c, c->prevTail.samples, 0, e);
    const bool lastChunk = done + e >= samples;
    if (lastChunk) out->lastFlush = true;
    rc = tts_kx_rho_InOut__AudioWriteToClientWithMarkers(ctx, unit, e, false, false);
    if (lastChunk) out->lastFlush = false;
    done += e;
  }
  tts_kx_eta_synth_SetRate(out, saved);
  return rc;
}

TAMR_ERROR tts_kx_rho_concatenate(PolyJoinContext *ctx, bool last) {
  PolyUnitList *list = ctx->list;
  if (list->current >= list->unitCount) return KX_PSI_ERR_FAILED;
  const TAMR_U32 k = list->current;
  const PolyUnitRecord &u = list->units[k];
  const uint8_t *coded = nullptr;
  TAMR_ERROR rc = tts_kx_psi_DataMapSegment__InitPoly(ctx->lookup, (TAMR_U32)u.dataOffset, (TAMR_U32)u.codedBytes,
                                                      &coded);
  if (rc == 0) {
    const PolyUnit unit{u.startSample, u.length, u.joinFlags, u.endFlags};
    rc = tts_kx_xi_Segment__InitPoly_withDur(ctx->segment, &unit, (TAMR_U32)u.dataOffset, (TAMR_U32)u.codedBytes,
                                             coded, nullptr);
  }
  if (rc == 0) rc = tts_kx_chi_DecodePolyphone__InitPoly(ctx->decoder, ctx->segment);
  if (rc == 0) rc = tts_kx_chi_DecodePolyphone__DeinitPoly(ctx->decoder);  // fresh decoder memory
  // current is not advanced on this path, so the list still points at the failed unit.
  if (rc != 0) {
    tts_kx_psi_DataMapSegment__DeinitPoly(ctx->lookup);
    tts_kx_xi_Segment__DeinitPoly(ctx->segment);
    return rc;
  }
  const uint8_t join = u.joinFlags & 0x0F;
  if (k == 0)
    tts_kx_rho__updateSubunits(ctx, 0, 0, last);
  else if (join == KX_POLY_JOIN_SILENCE)
    Silence(ctx, k, last);
  else if (join & 0x03)
    Match(ctx, k, last);
  else if (join & KX_POLY_JOIN_PLOSIVE)
    Plosive(ctx, k, last);
  // Bits above the low four ask for the body of the unit; without them neither the middle nor a
  // new tail is produced, and prevTail stays as the join left it.
  if (u.joinFlags > 0x0F && !ctx->out->ended) {
    Middle(ctx, k);
    Tail(ctx);
  }
  TAMR_ERROR result = 0;
  if ((u.endFlags & KX_POLY_LAST_PHRASE) && !ctx->out->ended)
    result = tts_kx_rho_InOut__InsertSilence(ctx, k, ctx->out->waitSamples);
  tts_kx_chi_DecodePolyphone__DeinitPoly(ctx->decoder);
  tts_kx_psi_DataMapSegment__DeinitPoly(ctx->lookup);
  tts_kx_xi_Segment__DeinitPoly(ctx->segment);
  // Advances even when the output has ended or the join failed.
  ++list->current;
  return result;
}
