// Parameter generation: models and durations per sentence, chunk marks,
// the frame grid, the multi-space streams, and the continuous stream chunk
// by chunk. Fixed-point duration steps run in 64 bits, so that targets and
// sums past the 32-bit Q formats (128 and 2,048 frames) stay exact.
#include "backend/parametric/bet3gen.h"

#include "platform/cstdlib.h"

namespace {

// Turns a sentence's features into parameter tracks held in a VStream. The record is initialised
// and loaded from the voice data and settings, and needs its features set before generation
// starts. The start call picks durations and state vectors for each phoneme, marks where chunks
// begin and solves the multi-space streams for the whole sentence. The frame call then solves the
// continuous stream one chunk per call, with s32NextModel carrying the position, until it reports
// that it is done. The models point into arrays owned by the sentence record, so they are valid
// only until the next start or release.
KxHeap *hlp_Heap(const RsrcRecord *rsrc) { return rsrc != nullptr ? rsrc->pHeap : nullptr; }

TAMR_S32 hlp_States(const UttModel &um) { return um.pData != nullptr ? um.pData->models.s32States : 0; }

// a / b in Q8.24 with the precision of the 32-bit helper (16 bits before
// the division, 8 after), without its overflow.
int64_t hlp_DivToQ24(int64_t a, int64_t b) { return ((a << 16) / b) << 8; }

// Falls back to stream 0 when no stream is flagged as the duration stream.
TAMR_S32 hlp_DurationStream(const VData *data) {
  for (TAMR_S32 s = 0; s < data->models.s32Streams && s < (TAMR_S32)BET3_MAX_STREAMS; ++s)
    if (data->models.as32IsDuration[s] != 0) return s;
  return 0;
}

void hlp_Mark(Model &m) { m.u32Flags |= BET3_MODEL_CHUNK_START; }
bool hlp_Marked(const Model &m) { return (m.u32Flags & BET3_MODEL_CHUNK_START) != 0; }

// Heap blocks of the models: freed in one place whatever was made.
template <typename T>
bool hlp_Make(KxHeap *heap, T **out, size_t count) {
  *out = count > 0 ? tts_kx_heap_New<T>(heap, count) : nullptr;
  // A count of zero succeeds with a null pointer, so false means a real allocation failure.
  return count == 0 || *out != nullptr;
}

// Sets the pointer to null after freeing, so that dropping the same field again cannot free the
// block twice.
template <typename T>
void hlp_Drop(KxHeap *heap, T **block) {
  tts_kx_heap_Free(heap, (void *)*block);
  *block = nullptr;
}

}  // namespace

// ---- sentence models ----

TAMR_ERROR tts_kx_InitUttModel(const RsrcRecord *rsrc, UttModel *um, const VData *data, TAMR_S32 models) {
  *um = UttModel{};
  // Stored before the early return and the allocations, because the release code finds its heap
  // through this field.
  um->pRsrc = rsrc;
  um->pData = data;
  if (models <= 0) return 0;
  KxHeap *heap = hlp_Heap(rsrc);
  const TAMR_S32 N = data->models.s32States;
  // States are numbered through the whole sentence: 10 models of 5 states give arrays of 50
  // entries.
  const size_t S = (size_t)models * (size_t)(N > 0 ? N : 0);
  um->s32Models = models;
  um->s32TotalStates = (TAMR_S32)S;
  bool ok = hlp_Make(heap, &um->pModels, (size_t)models) && hlp_Make(heap, &um->ps32Duration, S) &&
            hlp_Make(heap, &um->pu8Voicing, S) && hlp_Make(heap, &um->ps32MsdWeight, S);
  for (TAMR_S32 s = 0; ok && s < data->models.s32Streams && s < (TAMR_S32)BET3_MAX_STREAMS; ++s) {
    // A duration stream gets no arrays; its null apu16Pdf is what later loops test to skip it.
    if (data->models.as32IsDuration[s] != 0) continue;
    ok = hlp_Make(heap, &um->apu16Pdf[s], S) && hlp_Make(heap, &um->appMean[s], S) &&
         hlp_Make(heap, &um->appPrec[s], S);
    if (ok && data->models.as32IsMsd[s] != 0) {
      const size_t v = (size_t)data->models.as32VectorSize[s];
      ok = hlp_Make(heap, &um->aps32MsdMean[s], S * v) && hlp_Make(heap, &um->aps32MsdPrec[s], S * v);
      // Multi-space vectors are stored here, one run of v values per state: with v = 3, state 4
      // starts at value 12. Other streams get just the pointer tables, which stay to be filled by
      // the pdf lookup.
      for (size_t i = 0; ok && i < S; ++i) {
        um->appMean[s][i] = um->aps32MsdMean[s] + i * v;
        um->appPrec[s][i] = um->aps32MsdPrec[s] + i * v;
      }
    }
  }
  if (!ok) {
    // Frees whatever was made before the failure, so the caller gets an empty model.
    tts_kx_DeInitUttModel(um);
    return KX_BET3_ERR_NO_MEMORY;
  }
  for (TAMR_S32 i = 0; i < models; ++i) {
    Model &m = um->pModels[i];
    // The models own nothing; their pointers are windows into the sentence arrays. With 5 states,
    // model 3 begins at entry 15.
    const size_t base = (size_t)i * (size_t)N;
    m.s32Index = i;
    m.ps32Duration = um->ps32Duration + base;
    m.pu8Voicing = um->pu8Voicing + base;
    m.ps32MsdWeight = um->ps32MsdWeight + base;
    for (TAMR_S32 s = 0; s < (TAMR_S32)BET3_MAX_STREAMS; ++s) {
      if (um->apu16Pdf[s] == nullptr) continue;
      m.apu16Pdf[s] = um->apu16Pdf[s] + base;
      m.appMean[s] = um->appMean[s] + base;
      m.appPrec[s] = um->appPrec[s] + base;
    }
  }
  return 0;
}

void tts_kx_DeInitMSDUttModel(UttModel *um, TAMR_S32 stream) {
  if (um == nullptr || stream < 0 || stream >= (TAMR_S32)BET3_MAX_STREAMS) return;
  KxHeap *heap = hlp_Heap(um->pRsrc);
  hlp_Drop(heap, &um->apu16Pdf[stream]);
  hlp_Drop(heap, &um->appMean[stream]);
  hlp_Drop(heap, &um->appPrec[stream]);
  hlp_Drop(heap, &um->aps32MsdMean[stream]);
  hlp_Drop(heap, &um->aps32MsdPrec[stream]);
  // The models hold pointers into the arrays just freed, so these are cleared as well. The model
  // array itself may be missing after a failed set-up.
  for (TAMR_S32 i = 0; um->pModels != nullptr && i < um->s32Models; ++i) {
    um->pModels[i].apu16Pdf[stream] = nullptr;
    um->pModels[i].appMean[stream] = nullptr;
    um->pModels[i].appPrec[stream] = nullptr;
  }
}

void tts_kx_DeInitUttModel(UttModel *um) {
  if (um == nullptr) return;
  KxHeap *heap = hlp_Heap(um->pRsrc);
  for (TAMR_S32 s = 0; s < (TAMR_S32)BET3_MAX_STREAMS; ++s) tts_kx_DeInitMSDUttModel(um, s);
  hlp_Drop(heap, &um->pModels);
  hlp_Drop(heap, &um->ps32Duration);
  hlp_Drop(heap, &um->pu8Voicing);
  hlp_Drop(heap, &um->ps32MsdWeight);
  // With the counts at zero, the frame call finds no models left and reports that it is done.
  um->s32Models = 0;
  um->s32TotalStates = 0;
  um->s32TotalFrames = 0;
  um->s32NextModel = 0;
}

// ---- durations ----

void SetSilenceDuration(const UsFeatureContext *features, const VData *data, TAMR_S32 frameSize,
                        Model *model) {
  const TAMR_S32 pos = model->s32Index;
  // Works on pauses alone, and on durations that FindDurPDF has already filled in.
  if (tts_kx_usextract_Get(features, BET3_FEATURE_PHONEME, pos) != BET3_PAUSE_CODE || frameSize <= 0) return;
  const TAMR_S32 N = data->models.s32States;
  TAMR_S32 *d = model->ps32Duration;
  // The division drops the fraction: a duration of 203 with frame size 5 gives 40 frames.
  const int64_t T = (int64_t)tts_kx_usextract_Get(features, BET3_FEATURE_DURATION, pos) / frameSize;
  // A state needs at least one frame, so a very short pause still gets N frames, which may be more
  // than T.
  if (T <= N) {
    for (TAMR_S32 i = 0; i < N; ++i) d[i] = 1;
    model->s32Total = N;
    return;
  }
  // Without an inner state there is nothing to stretch: the model keeps
  // its durations.
  if (N < 3) return;
  int64_t edge = 0, inner = 0;
  // A pause shorter than the model predicts starts again from one frame per state. With N = 5 and
  // T = 10 the ratio is 8 / 3, which gives 1, 2, 2, 4, 1.
  if (T < model->s32Total) {
    for (TAMR_S32 i = 0; i < N; ++i) d[i] = 1;
    edge = 2;
    inner = N - 2;
  } else {
    for (TAMR_S32 i = 0; i < N; ++i)
      if (d[i] < 1) d[i] = 1;
    // The first and last states keep their length and the inner ones take the stretch. Durations
    // 2, 4, 6, 4, 2 with T = 40 have edge 4, inner 14 and ratio 36 / 14, and become 2, 10, 15, 11,
    // 2.
    edge = (int64_t)d[0] + d[N - 1];
    for (TAMR_S32 i = 1; i < N - 1; ++i) inner += d[i];
  }
  const int64_t ratio = hlp_DivToQ24(T - edge, inner);
  int64_t total = edge;
  // Stops one inner state early: state N - 2 takes what the rounding down leaves over, so that the
  // sum meets T.
  for (TAMR_S32 i = 1; i < N - 2; ++i) {
    int64_t f = ((int64_t)d[i] * ratio) >> 24;
    if (f < 1) f = 1;
    d[i] = (TAMR_S32)f;
    total += f;
  }
  int64_t last = T - total;
  // The states before it were raised to at least one frame, so the rest can run out; the total
  // then exceeds T.
  if (last < 1) last = 1;
  d[N - 2] = (TAMR_S32)last;
  model->s32Total = (TAMR_S32)(total + last);
}

void tts_kx_bet3_AlignPhoneme(Model *model, TAMR_S32 states, TAMR_S32 durationMs, TAMR_S32 frameSize,
                              int64_t *carry) {
  if (frameSize <= 0) return;
  // Target in frames as a 24-bit fraction: 12 over a frame size of 5 is about 2.4. A zero target
  // leaves both the model and the carry as they were.
  const int64_t target = hlp_DivToQ24(durationMs, frameSize);
  if (target == 0) return;
  // The carry is what earlier phonemes fell short of their targets, negative if they ran over.
  // Passing it on keeps rounding errors from adding up over the sentence.
  const int64_t want = *carry + target;
  int64_t sum = 0;  // Q12.20
  for (TAMR_S32 s = 0; s < states; ++s) sum += (int64_t)model->ps32Duration[s] << 20;
  // A model of no frames has nothing to scale: it keeps its durations and
  // the whole target passes to the next phoneme.
  if ((sum >> 8) != 0) {
    // The sum is reduced to 12 fraction bits, so the quotient has 12 as well and the shift
    // restores 24. Durations 2, 3, 3 with 9.5 wanted give a ratio of 1.1875.
    const int64_t ratio = (want / (sum >> 8)) << 12;
    int64_t total = 0;
    for (TAMR_S32 s = 0; s < states; ++s) {
      // Rounds to the nearest frame, with an exact half going down. In the example 2.375 becomes 2
      // and 3.5625 becomes 4 twice, so the total is 10 and the carry -0.5.
      int64_t f = ((int64_t)model->ps32Duration[s] * ratio + 0x7FFFFF) >> 24;
      // Keeps a frame in each state even when the wanted length is tiny or negative; the excess
      // goes into the carry and shortens later phonemes.
      if (f < 1) f = 1;
      model->ps32Duration[s] = (TAMR_S32)f;
      total += f;
    }
    model->s32Total = (TAMR_S32)total;
  }
  *carry = want - ((int64_t)model->s32Total << 24);
}

// ---- chunk marks ----

void tts_kx_bet3_MarkChunks(const RsrcRecord *rsrc, UttModel *um, const UsFeatureContext *features,
                            const VParam *param) {
  // A mark on model i means that a chunk begins there, and the frame call gathers models up to the
  // next mark. The totals must be final, since the timed modes add them up.
  const TAMR_S32 n = um->s32Models;
  Model *m = um->pModels;
  const char *name = param->pszBreaker != nullptr ? param->pszBreaker : "";
  const int64_t length = param->s32BrkLength;
  auto level = [&](TAMR_S32 i) { return tts_kx_usextract_Get(features, BET3_FEATURE_BOUNDARY, i); };
  auto boundary = [&](TAMR_U32 lowest) {
    // The boundary level belongs to model i, so the chunk begins at i + 1. The limit keeps the
    // last model from being marked: with n = 5, models 1 to 3 can be.
    for (TAMR_S32 i = 0; i + 2 < n; ++i)
      if (level(i) >= lowest) hlp_Mark(m[i + 1]);
  };
  if (tts_kx_cstdlib_strcmp(name, "PHRASE_TIME") == 0) {
    int64_t acc = 0;
    for (TAMR_S32 i = 0; i < n; ++i) {
      acc += m[i].s32Total;
      // The model that would exceed the length opens the new chunk and counts towards it: with
      // length 100 and totals 60, 30, 20, model 2 is marked and the count restarts at 20.
      if (acc > length) {
        hlp_Mark(m[i]);
        acc = m[i].s32Total;
      }
      // A phrase end also starts a chunk, and the count restarts at 0 because the next model is
      // not yet included.
      if (i < n - 2 && level(i) == 3) {
        hlp_Mark(m[i + 1]);
        acc = 0;
      }
    }
  } else if (tts_kx_cstdlib_strcmp(name, "PHRASE") == 0) {
    boundary(3);
  } else if (tts_kx_cstdlib_strcmp(name, "WORD") == 0) {
    boundary(2);
  } else if (tts_kx_cstdlib_strcmp(name, "SYLLABLE") == 0) {
    boundary(1);
  } else if (tts_kx_cstdlib_strcmp(name, "TIME") == 0) {
    int64_t limit = length, cum = 0;
    for (TAMR_S32 i = 0; i < n; ++i) {
      const int64_t before = cum;
      cum += m[i].s32Total;
      if (cum > limit) {
        hlp_Mark(m[i]);
        // The next limit runs from the start of the marked model: totals 40, 40, 40 with length
        // 100 mark model 2 and set the limit to 180.
        limit = before + length;
      }
    }
  } else if (tts_kx_cstdlib_strcmp(name, "NONE") != 0) {
    // An unknown or missing name is logged but is not a failure: no marks are set, and the
    // sentence forms a single chunk.
    tts_kx_log_select_Error(rsrc, KX_BET3_MSG_BREAKER, "valid breaker is required\n");
  }
}

// ---- frame grid and multi-space streams ----

TAMR_ERROR tts_kx_bet3_FrameGrid(VStream *vs) {
  UttModel &um = vs->utt;
  KxHeap *heap = hlp_Heap(vs->pRsrc);
  hlp_Drop(heap, &vs->pu8FrameVoicing);
  hlp_Drop(heap, &vs->ps32FrameWeight);
  // The extra entry keeps the arrays from being empty when there are no frames; the loop below
  // stops before it.
  const size_t frames = (size_t)(um.s32TotalFrames > 0 ? um.s32TotalFrames : 0) + 1;
  if (!hlp_Make(heap, &vs->pu8FrameVoicing, frames) || !hlp_Make(heap, &vs->ps32FrameWeight, frames))
    return KX_BET3_ERR_NO_MEMORY;
  const TAMR_S32 N = hlp_States(um);
  size_t f = 0;
  for (TAMR_S32 i = 0; i < um.s32Models; ++i) {
    const Model &m = um.pModels[i];
    // Repeats the state's values once per frame: durations 2, 1, 3 fill frames 0 to 1, 2, and 3 to
    // 5.
    for (TAMR_S32 s = 0; s < N; ++s)
      for (TAMR_S32 k = 0; k < m.ps32Duration[s] && f + 1 < frames; ++k, ++f) {
        vs->pu8FrameVoicing[f] = m.pu8Voicing[s];
        vs->ps32FrameWeight[f] = m.ps32MsdWeight[s];
      }
  }
  for (TAMR_S32 st = 0; st < vs->s32Streams; ++st) {
    PStream &ps = vs->stream[st];
    if (ps.isMsd == 0) continue;
    // The stream's kind selects its bit in the voicing mask. A kind outside 0 to 7 gives an empty
    // mask, so no frame counts as voiced.
    const uint8_t bit = (uint8_t)(ps.s32Kind >= 0 && ps.s32Kind < 8 ? 1u << ps.s32Kind : 0);
    TAMR_S32 voiced = 0;
    for (size_t g = 0; g < f; ++g)
      if ((vs->pu8FrameVoicing[g] & bit) != 0) ++voiced;
    // The voiced frames are packed together for solving, so their number is the length of the
    // stream's problem; tts_kx_bet3_GenerateMsd relies on it.
    ps.out.s32T = voiced;
  }
  return 0;
}

TAMR_ERROR tts_kx_bet3_GenerateMsd(VStream *vs) {
  UttModel &um = vs->utt;
  const TAMR_S32 N = hlp_States(um), total = um.s32TotalFrames;
  SMatrices scratch;
  tts_kx_InitSMatrices(vs->pRsrc, &scratch);
  TAMR_ERROR status = 0;
  for (TAMR_S32 st = 0; st < vs->s32Streams && status == 0; ++st) {
    PStream &ps = vs->stream[st];
    if (ps.isMsd == 0) continue;
    tts_kx_FreePStreamParam(&ps.out);
    // A stream without voiced frames has nothing to solve, and its state vectors can go at once.
    if (ps.out.s32T == 0 || um.appMean[st] == nullptr) {
      tts_kx_DeInitMSDUttModel(&um, st);
      continue;
    }
    const uint8_t bit = (uint8_t)(ps.s32Kind >= 0 && ps.s32Kind < 8 ? 1u << ps.s32Kind : 0);
    const DWinStream *win = ps.out.pWin;
    if ((status = tts_kx_InitPStreamParam(&ps.out, nullptr)) != 0 ||
        (status = tts_kx_InitPStreamSM(&ps.out, &scratch)) != 0)
      break;
    // Frames outside the sentence count as unvoiced, so a window reaching past either end is
    // treated like one crossing a voicing change.
    auto voiced = [&](int64_t g) { return g >= 0 && g < total && (vs->pu8FrameVoicing[g] & bit) != 0; };
    // Here v is the row among voiced frames and f the frame in the sentence; f advances over
    // unvoiced frames too.
    TAMR_S32 v = 0, f = 0;
    for (TAMR_S32 i = 0; i < um.s32Models; ++i) {
      const Model &m = um.pModels[i];
      for (TAMR_S32 s = 0; s < N; ++s)
        for (TAMR_S32 k = 0; k < m.ps32Duration[s]; ++k, ++f) {
          if (!voiced(f) || v >= ps.out.s32T) continue;
          for (TAMR_S32 j = 0; j < ps.out.s32VectorSize; ++j) {
            bool holds = true;
            // A window past the first is used only if its whole extent is voiced. With extents -1
            // to 1, the first frame of a voiced stretch fails, and its zero mean and precision
            // take the constraint out of the solution.
            if (j > 0 && win != nullptr && j < win->s32Windows)
              for (TAMR_S32 e = win->ps32Extents[2 * j]; e <= win->ps32Extents[2 * j + 1] && holds; ++e)
                holds = voiced((int64_t)f + e);
            ps.out.sm.ppMean[v][j] = holds ? m.appMean[st][s][j] : 0;
            ps.out.sm.ppPrec[v][j] = holds ? m.appPrec[st][s][j] : 0;
          }
          ++v;
        }
    }
    if (v > 0) tts_kx_mlpg2(&ps.out, 0);
    tts_kx_FreePStreamSM(&ps.out);
    // The trajectory is finished, so the stream's state vectors are not needed for the chunks.
    tts_kx_DeInitMSDUttModel(&um, st);
  }
  tts_kx_FreeSMatrices(&scratch);
  return status;
}

// ---- the per-sentence record ----

void tts_kx_InitVStream(const RsrcRecord *rsrc, VStream *vs) {
  *vs = VStream{};
  // The clearing above frees nothing, so the record must be new or already released. The sentence
  // model gets the resource as well, because its own release finds the heap there.
  vs->pRsrc = rsrc;
  vs->utt.pRsrc = rsrc;
}

TAMR_ERROR tts_kx_LoadVStream(VStream *vs, const VData *data, const VParam *param) {
  KxHeap *heap = hlp_Heap(vs->pRsrc);
  const TAMR_S32 n = data->models.s32Streams < (TAMR_S32)BET3_MAX_STREAMS ? data->models.s32Streams
                                                                          : (TAMR_S32)BET3_MAX_STREAMS;
  vs->s32Streams = n;
  for (TAMR_S32 s = 0; s < n; ++s) {
    PStream &ps = vs->stream[s];
    // Freed first, because the next line overwrites the pointer.
    hlp_Drop(heap, &ps.pu8Breaker);
    ps = PStream{};
    ps.s32Kind = param->stream[s].s32Kind;
    ps.isDuration = data->models.as32IsDuration[s];
    ps.isContinuous = data->models.as32IsContinuous[s];
    ps.isMsd = data->models.as32IsMsd[s];
    ps.s32ContextFrames = param->s32BrkTc;
    ps.s32PadFrames = param->s32BrkZpad;
    if (ps.isDuration != 0) continue;
    // The problems keep this pointer into the voice data, which must therefore outlive the record.
    const DWinStream *win = &data->windows.stream[s];
    const TAMR_S32 vsize = data->models.as32VectorSize[s];
    // The solver reads exactly three windows per static dimension.
    if (win->s32Windows != 3 || vsize <= 0 || vsize % 3 != 0) return KX_BET3_ERR_INVALID_ARG;
    const TAMR_S32 M = vsize / 3;
    auto setUp = [&](PStreamParam &p, TAMR_S32 dims) {
      p.pRsrc = vs->pRsrc;
      p.s32VectorSize = 3 * dims;
      p.s32M = dims;
      p.pWin = win;
      tts_kx_InitSMatrices(vs->pRsrc, &p.sm);
    };
    setUp(ps.out, M);
    // One problem of a single dimension is reused for the dimensions of a chunk in turn, while the
    // output holds all M tracks.
    setUp(ps.chunk, 1);
    // The multi-space problems read whole state vectors of one dimension.
    if (ps.isMsd != 0) ps.out.s32VectorSize = vsize;
    if (!hlp_Make(heap, &ps.pu8Breaker, (size_t)M)) return KX_BET3_ERR_NO_MEMORY;
    const VParamStream &vp = param->stream[s];
    // Every dimension is solved by the constant-window solver and has its
    // breaker switched "ON" or "OFF".
    for (TAMR_S32 j = 0; j < M; ++j) {
      // A dimension with no pair in the settings has a null solver and is refused below.
      const bool given = j < vp.s32Pairs && vp.ppszBreaker != nullptr && vp.ppszSolver != nullptr;
      const char *solver = given ? vp.ppszSolver[j] : nullptr;
      const char *breaker = given ? vp.ppszBreaker[j] : nullptr;
      const bool on = breaker != nullptr && tts_kx_cstdlib_strcmp(breaker, "ON") == 0;
      if (solver == nullptr || tts_kx_cstdlib_strcmp(solver, "MLPG2") != 0 ||
          (!on && tts_kx_cstdlib_strcmp(breaker, "OFF") != 0)) {
        tts_kx_log_select_Error(vs->pRsrc, KX_BET3_MSG_BREAKER, "solver or breaker setting");
        return KX_BET3_ERR_INVALID_ARG;
      }
      ps.pu8Breaker[j] = on;
    }
    tts_kx_log_select_Diag(vs->pRsrc, 1, "%s: vSize = %d, order = %d, nLayer = %d\n",
                           vp.pszName != nullptr ? vp.pszName : "", vsize, M, (TAMR_S32)vp.u32ModelCount);
  }
  return 0;
}

void tts_kx_DeInitVStream(VStream *vs) {
  if (vs == nullptr) return;
  KxHeap *heap = hlp_Heap(vs->pRsrc);
  hlp_Drop(heap, &vs->ps32ContMean);
  hlp_Drop(heap, &vs->ps32ContPrec);
  hlp_Drop(heap, &vs->pu8FrameVoicing);
  hlp_Drop(heap, &vs->ps32FrameWeight);
  tts_kx_DeInitUttModel(&vs->utt);
  // Covers the whole stream array, so it also releases what a load that failed half-way left
  // behind.
  for (PStream &ps : vs->stream) {
    tts_kx_FreePStreamSM(&ps.out);
    tts_kx_FreePStreamParam(&ps.out);
    tts_kx_FreePStreamSM(&ps.chunk);
    tts_kx_FreePStreamParam(&ps.chunk);
    hlp_Drop(heap, &ps.pu8Breaker);
  }
}

// ---- generation ----

namespace {

// Looks up the pdf of every state of model m, one tree per state, and fetches its vectors. A
// stream without pdf arrays is skipped.
TAMR_ERROR hlp_StreamPdfs(VStream *vs, const VData *data, const VParam *param, TAMR_S32 m) {
  UttModel &um = vs->utt;
  Model &model = um.pModels[m];
  KxHeap *heap = hlp_Heap(vs->pRsrc);
  const TAMR_S32 N = data->models.s32States;
  for (TAMR_S32 s = 0; s < vs->s32Streams; ++s) {
    const PStream &ps = vs->stream[s];
    if (ps.isDuration != 0 || model.apu16Pdf[s] == nullptr) continue;
    const TreeSetStream &trees = data->trees.stream[s];
    for (TAMR_S32 j = 0; j < trees.u16Trees; ++j) {
      const TAMR_S32 st = trees.pTrees[j].u16State;
      // Checked before the state number, less its first value, is used as an index into the
      // model's N entries.
      if (st < (TAMR_S32)BET3_FIRST_STATE || st >= (TAMR_S32)BET3_FIRST_STATE + N)
        return KX_BET3_ERR_OUT_OF_RANGE;
      model.apu16Pdf[s][st - BET3_FIRST_STATE] = tts_kx_TreeSearch(vs->pFeatures, m, &data->trees, s, j);
      tts_kx_log_select_Diag(vs->pRsrc, 6, "%s pdf state %d id %d\n",
                             param->stream[s].pszName != nullptr ? param->stream[s].pszName : "", st,
                             model.apu16Pdf[s][st - BET3_FIRST_STATE]);
      TAMR_ERROR e = 0;
      if (ps.isMsd != 0) {
        e = tts_kx_FindMsdPDF(s, st, &model, data, param);
      } else if (ps.isContinuous != 0) {
        // Made once per sentence at the first use, with room for one vector per tree and model: 5
        // trees, 10 models, 3 windows and order 24 take 3,750 values. The slot counter is shared
        // by the lookups that follow.
        if (vs->ps32ContMean == nullptr) {
          const QCepModel &c = data->models.cep;
          const size_t size =
              (size_t)trees.u16Trees * (size_t)um.s32Models * c.u16Windows * (c.u16Order + 1u);
          if (!hlp_Make(heap, &vs->ps32ContMean, size) || !hlp_Make(heap, &vs->ps32ContPrec, size))
            return KX_BET3_ERR_NO_MEMORY;
          vs->s32ContSlot = 0;
        }
        e = tts_kx_FindContPDF(s, st, &model, data, 0, vs->ps32ContMean, vs->ps32ContPrec, &vs->s32ContSlot);
      }
      if (e != 0) return e;
    }
    // A voice whose trees leave a state of the continuous stream without
    // vectors cannot be generated.
    if (ps.isContinuous != 0)
      for (TAMR_S32 st = 0; st < N; ++st)
        if (model.appMean[s][st] == nullptr) return KX_BET3_ERR_DATA;
  }
  return 0;
}

}  // namespace

TAMR_ERROR tts_kx_ParamGenStart(VStream *vs, const VData *data, const VParam *param) {
  KxHeap *heap = hlp_Heap(vs->pRsrc);
  // Releases the previous sentence, so the same record can be started again without being loaded
  // anew.
  hlp_Drop(heap, &vs->ps32ContMean);
  hlp_Drop(heap, &vs->ps32ContPrec);
  vs->s32ContSlot = 0;
  tts_kx_DeInitUttModel(&vs->utt);
  const UsFeatureContext *f = vs->pFeatures;
  TAMR_ERROR e = tts_kx_InitUttModel(vs->pRsrc, &vs->utt, data, f->s16Positions);
  if (e != 0) return e;
  vs->s16Rho = param->s16Rho;
  UttModel &um = vs->utt;
  const TAMR_S32 N = data->models.s32States, ds = hlp_DurationStream(data);
  const bool layer = f->apu16Layers[BET3_FEATURE_DURATION] != nullptr;
  // Half a frame below zero in the 24-bit format, so a first target of 10 frames aims at 9.5.
  int64_t carry = -((int64_t)1 << 23);
  int64_t frames = 0;
  for (TAMR_S32 m = 0; m < um.s32Models; ++m) {
    Model &model = um.pModels[m];
    tts_kx_log_select_Diag(vs->pRsrc, 21, "[phoneme %d]\n", m);
    model.u16DurPdf = tts_kx_TreeSearch(f, m, &data->trees, ds, 0);
    tts_kx_log_select_Diag(vs->pRsrc, 6, "DUR pdf id %d\n", model.u16DurPdf);
    // Without a duration layer or an alignment setting, the model's own durations count and pauses
    // alone are adjusted. Phoneme alignment takes precedence when both settings are on.
    if (!layer || (param->s32AlignPhonemes == 0 && param->s32AlignStates == 0)) {
      if ((e = tts_kx_FindDurPDF(&model, data, vs->s16Rho, 0)) != 0) return e;
      SetSilenceDuration(f, data, param->s32FrameSize, &model);
    } else if (param->s32AlignPhonemes != 0) {
      if ((e = tts_kx_FindDurPDF(&model, data, vs->s16Rho, 0)) != 0) return e;
      tts_kx_bet3_AlignPhoneme(&model, N, (TAMR_S32)tts_kx_usextract_Get(f, BET3_FEATURE_DURATION, m),
                               param->s32FrameSize, &carry);
    } else {
      tts_kx_log_select_Error(vs->pRsrc, KX_BET3_MSG_STATE_ALIGN,
                              "State level segmentation is not currently supported\n");
      // State alignment gives the phoneme no frames; the pdf lookup still runs for it and the
      // sentence goes on.
      for (TAMR_S32 s = 0; s < N; ++s) model.ps32Duration[s] = 0;
      model.s32Total = 0;
    }
    frames += model.s32Total;
    // Summed in 64 bits and checked after each model, so the total below fits its 32-bit field.
    if (frames > 0x7FFFFFFF) return KX_BET3_ERR_OUT_OF_RANGE;
    if ((e = hlp_StreamPdfs(vs, data, param, m)) != 0) return e;
  }
  // Must be set before the frame grid, which sizes its arrays by it, and the multi-space step,
  // which takes it as the end of the sentence.
  um.s32TotalFrames = (TAMR_S32)frames;
  tts_kx_log_select_Diag(vs->pRsrc, 2, ">> tree search done\n");
  tts_kx_bet3_MarkChunks(vs->pRsrc, &um, f, param);
  if (vs->pRsrc != nullptr && tts_kx_log_select_GetLogLevel(vs->pRsrc->pLog) > 22) {
    TAMR_S32 first = 0;
    for (TAMR_S32 m = 0; m < um.s32Models; ++m) {
      const Model &model = um.pModels[m];
      tts_kx_log_select_Diag(vs->pRsrc, 23, "%d %d %d [%d]\n", first, first + model.s32Total, m,
                             (TAMR_S32)model.u32Flags);
      first += model.s32Total;
    }
  }
  if ((e = tts_kx_bet3_FrameGrid(vs)) != 0) return e;
  return tts_kx_bet3_GenerateMsd(vs);
}

TAMR_ERROR tts_kx_ParamGenFrames(VStream *vs, const VData *data, TAMR_S32 *done) {
  *done = 0;
  UttModel &um = vs->utt;
  const TAMR_S32 n = um.s32Models, N = data->models.s32States;
  const TAMR_S32 c = um.s32NextModel;
  // Covers an empty sentence and a call made after the last chunk.
  if (c >= n) {
    *done = 1;
    return 0;
  }
  Model *models = um.pModels;
  models[c].u32Flags &= ~BET3_MODEL_CHUNK_START;
  TAMR_S32 nc = 1;
  // The chunk is models c to c + nc - 1, ending before the next marked model or with the sentence.
  int64_t Tc = models[c].s32Total;
  while (c + nc < n && !hlp_Marked(models[c + nc])) Tc += models[c + nc++].s32Total;
  tts_kx_log_select_Diag(vs->pRsrc, 2, "| processing %d models %d frames <=> ", nc, (TAMR_S32)Tc);

  TAMR_ERROR status = 0;
  PStreamParam scratchPar{};
  SMatrices scratchSm;
  tts_kx_InitSMatrices(vs->pRsrc, &scratchSm);
  for (TAMR_S32 s = 0; s < vs->s32Streams && status == 0; ++s) {
    PStream &ps = vs->stream[s];
    if (ps.isContinuous == 0 || um.appMean[s] == nullptr) continue;
    const int64_t tc = ps.s32ContextFrames;
    // Context is added in whole models until it reaches tc frames or the sentence ends: with tc =
    // 10 and following totals 6, 7, 5, two models give Rf = 13.
    TAMR_S32 R = 0, L = 0;
    int64_t Rf = 0, Lf = 0;
    while (c + nc + R < n && Rf < tc) Rf += models[c + nc + R++].s32Total;
    while (c - 1 - L >= 0 && Lf < tc) Lf += models[c - 1 - L++].s32Total;
    tts_kx_log_select_Diag(vs->pRsrc, 3, "L: %d %d  R: %d %d\n", (TAMR_S32)Lf, L, (TAMR_S32)Rf, R);
    // The previous chunk's output is released here, so the caller must have used it before calling
    // again.
    tts_kx_FreePStreamParam(&ps.out);
    ps.out.s32T = (TAMR_S32)Tc;
    // A chunk of no frames leaves an empty matrix for the vocoder.
    if (Tc == 0) continue;
    const int64_t Z = ps.s32PadFrames > 0 ? ps.s32PadFrames : 0;
    // Padding, left context, chunk, right context and padding: Z = 2, Lf = 12, Tc = 40 and Rf = 13
    // give 69 rows.
    const int64_t Te = 2 * Z + Lf + Tc + Rf;
    if (Te > 0x7FFFFFFF) {
      status = KX_BET3_ERR_OUT_OF_RANGE;
      break;
    }
    if ((status = tts_kx_InitPStreamParam(&ps.out, nullptr)) != 0) break;
    ps.chunk.s32T = (TAMR_S32)Te;
    scratchPar.pRsrc = vs->pRsrc;
    const TAMR_S32 M = ps.out.s32M;
    for (TAMR_S32 j = 0; j < M && status == 0; ++j) {
      // A dimension with its breaker off is not solved.
      if (ps.pu8Breaker[j] == 0) continue;
      if ((status = tts_kx_InitPStreamParam(&ps.chunk, &scratchPar)) != 0 ||
          (status = tts_kx_InitPStreamSM(&ps.chunk, &scratchSm)) != 0)
        break;
      TAMR_S32 **mean = ps.chunk.sm.ppMean, **prec = ps.chunk.sm.ppPrec;
      auto pad = [&](int64_t row) {
        for (TAMR_S32 k = 0; k < 3; ++k) {
          mean[row][k] = 0;
          prec[row][k] = BET3_PAD_PRECISION;
        }
      };
      int64_t row = 0;
      for (; row < Z; ++row) pad(row);
      for (TAMR_S32 i = c - L; i < c + nc + R; ++i)
        for (TAMR_S32 st = 0; st < N; ++st)
          for (TAMR_S32 k = 0; k < models[i].ps32Duration[st]; ++k, ++row)
            for (TAMR_S32 w = 0; w < 3; ++w) {
              // A state vector holds the M values of one window after another: with M = 25,
              // dimension 2 is read from entries 2, 27 and 52.
              mean[row][w] = models[i].appMean[s][st][w * M + j];
              prec[row][w] = models[i].appPrec[s][st][w * M + j];
            }
      for (; row < Te; ++row) pad(row);
      tts_kx_mlpg2(&ps.chunk, 0);
      // Keeps the chunk's own rows and drops padding and context, which only shape the edges; in
      // the example above these are rows 14 to 53.
      for (int64_t t = 0; t < Tc; ++t) ps.out.ppPar[t][j] = ps.chunk.ppPar[Z + Lf + t][0];
      tts_kx_FreePStreamSM(&ps.chunk);
      tts_kx_FreePStreamParam(&ps.chunk);
    }
  }
  tts_kx_FreeSMatrices(&scratchSm);
  tts_kx_FreePStreamParam(&scratchPar);
  // Moves on even after an error, so a failed chunk is not tried again. The call that makes the
  // last chunk already reports that it is done.
  um.s32NextModel = c + nc;
  if (um.s32NextModel >= n) *done = 1;
  return status;
}
