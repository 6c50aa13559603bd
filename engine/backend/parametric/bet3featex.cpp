// The per-sentence feature wrapper of select/bet3 over the sentence feature
// extractor.
#include "backend/parametric/bet3featex.h"

#include "platform/cstdlib.h"
#include "platform/paramc.h"

namespace {

// Takes one sentence through a cycle over a shared UsFeatureContext: the start call clears it and
// reads the sentence, the process call fills it and can hand back a marker list, and the end call
// frees it. The process call depends on its order, because its last step overwrites the
// extractor's phoneme codes that the trace and the marker list read. A failing step leaves its
// blocks in the context, so the end call is needed after an error too. The voice decides what is
// allocated and what is freed, so it must stay unchanged in between.
const ModInfo *hlp_Mod() { return &tts_kx_modInfoSelectBet3; }
KxHeap *hlp_Heap(const Bet3FeatureExtract *fx) { return fx->pRsrc->pHeap; }

// Features whose storage is a field of their own in the context. The list must match the dedicated
// branches of hlp_AllocLayers, because the end call reports other features with an unusual storage
// kind as bad.
bool hlp_Special(unsigned f) {
  return f == US_F_SYL_TRANS || f == US_F_SYL_CHUNK || f == US_F_PRESEL_W || f == US_F_TRANS_W1 ||
         f == US_F_TRANS_W2 || f == US_F_FUZZY;
}

bool hlp_Movable(TAMR_U32 type) { return type == MARKER_INSERT_PAUSE || type == MARKER_INSERT_AUDIO; }

TAMR_ERROR hlp_NoMemory(const Bet3FeatureExtract *fx) {
  tts_kx_log_select_Error(fx->pRsrc, KX_BET3_MSG_NO_MEMORY, "out of memory");
  return KX_BET3_ERR_NO_MEMORY;
}

// Moves list[from] to list[to] (to > from), the entries between one slot
// back.
void hlp_MoveBehind(MarkerT *list, TAMR_U32 from, TAMR_U32 to) {
  // Copied out first because the shift overwrites its slot: moving index 1 to 3 in a, b, c, d
  // gives a, c, d, b.
  const MarkerT carried = list[from];
  for (TAMR_U32 i = from; i < to; ++i) list[i] = list[i + 1];
  list[to] = carried;
}

// The first index from which pause and audio markers of [start, end) move:
// the start of the list, or just after the first SYNC of the stretch.
TAMR_U32 hlp_MovableFrom(const MarkerT *list, TAMR_U32 start, TAMR_U32 end, bool first) {
  if (first) return start;
  for (TAMR_U32 i = start; i < end; ++i)
    if (list[i].type == MARKER_SYNC) return i + 1;
  return end;
}

// Moves the movable markers of [from, end) to `target` and the slots
// before it, keeping their order: behind the PHONEME entry at `end`
// (target = end), or to the end of the list (end = count, target = end - 1).
void hlp_MoveStretch(MarkerT *list, TAMR_U32 from, TAMR_U32 end, TAMR_U32 target) {
  // Runs from the back so that the order survives: with P1, P2, X, PHONEME and target 3, P2 goes
  // to slot 3 and then P1 to slot 2, giving X, PHONEME, P1, P2.
  for (TAMR_U32 j = end; j-- > from;) {
    if (!hlp_Movable(list[j].type)) continue;
    hlp_MoveBehind(list, j, target);
    --target;
  }
}

// Works in two passes: the first adds up the byte layers, the second slices that block and
// allocates the other kinds one by one. On failure the blocks made so far stay in the context for
// the end call.
TAMR_ERROR hlp_AllocLayers(Bet3FeatureExtract *fx, UsFeatureContext *ctx, TAMR_S32 L) {
  KxHeap *heap = hlp_Heap(fx);
  const UselVoice *v = ctx->pVoice;
  const size_t n = (size_t)L;
  size_t bytes = 0;
  for (unsigned f = 0; f < US_FEATURE_COUNT; ++f) bytes += v->au8FeatureNeed[f] == US_STORE_U8 ? n : 0;
  if (bytes != 0) {
    // One block serves the byte layers: three of them at L = 12 take 36 bytes, at offsets 0, 12
    // and 24. A single layer must therefore not be freed by itself.
    ctx->pvLayerBlock = tts_kx_heap_Calloc(heap, 1, bytes);
    if (ctx->pvLayerBlock == nullptr) return hlp_NoMemory(fx);
  }
  auto *next = static_cast<uint8_t *>(ctx->pvLayerBlock);
  const size_t A = v->u32PreselCount, B = v->u32TransCount;
  for (unsigned f = 0; f < US_FEATURE_COUNT; ++f) {
    const uint8_t kind = v->au8FeatureNeed[f];
    void *layer = nullptr;
    if (kind == US_STORE_NONE) continue;
    if (kind == US_STORE_U8) {
      ctx->apu8Layers[f] = next;
      next += n;
      continue;
    }
    if (kind == US_STORE_U16) {
      layer = ctx->apu16Layers[f] = tts_kx_heap_New<TAMR_U16>(heap, n);
    } else if (f == US_F_SYL_TRANS) {
      layer = ctx->ps16SylTrans = tts_kx_heap_New<TAMR_S16>(heap, n * US_SYL_TRANS_VALUES);
    } else if (f == US_F_SYL_CHUNK) {
      layer = ctx->pu8SylChunk = tts_kx_heap_New<uint8_t>(heap, n * US_SYL_CHUNK_BYTES);
    } else if (f == US_F_PRESEL_W || f == US_F_FUZZY || f == US_F_TRANS_W1 || f == US_F_TRANS_W2) {
      const size_t count = (f == US_F_PRESEL_W || f == US_F_FUZZY ? A : B) * n;
      // A voice without such weights leaves the pointer null; going on would take that null for a
      // failed allocation.
      if (count == 0) continue;
      if (f == US_F_PRESEL_W) layer = ctx->ps32PreselWeights = tts_kx_heap_New<TAMR_S32>(heap, count);
      if (f == US_F_FUZZY) layer = ctx->pu8FuzzyTables = tts_kx_heap_New<uint8_t>(heap, count);
      if (f == US_F_TRANS_W1) layer = ctx->ps32TransWeights1 = tts_kx_heap_New<TAMR_S32>(heap, count);
      if (f == US_F_TRANS_W2) layer = ctx->ps32TransWeights2 = tts_kx_heap_New<TAMR_S32>(heap, count);
    } else {
      tts_kx_log_select_Public(fx->pRsrc, KX_BET3_MSG_BAD_STORAGE, "%s%u", "feature", f);
      continue;
    }
    if (layer == nullptr) return hlp_NoMemory(fx);
  }
  ctx->u32PreselStride = (TAMR_U32)A;
  ctx->u32TransStride = (TAMR_U32)B;
  const TAMR_U32 states = v->u32UnitsPerPhoneme;
  if (states > BET3_MAX_STATES_PER_PHONEME) {
    tts_kx_log_select_Public(fx->pRsrc, KX_BET3_MSG_NO_MEMORY, "%s%s", "text", "Invalid number of states per phoneme");
    return KX_BET3_ERR_OUT_OF_RANGE;
  }
  if (states != 0) {
    ctx->ps32Units = tts_kx_heap_New<TAMR_S32>(heap, n * states);
    if (ctx->ps32Units == nullptr) return hlp_NoMemory(fx);
    for (size_t i = 0; i < n * states; ++i) ctx->ps32Units[i] = US_UNIT_FREE;
  }
  ctx->u32UnitsPerPhoneme = states;
  ctx->s32Capacity = L;
  return 0;
}

// Generic features onto layers: "INNO_v" is byte layer v + 79; a feature
// with a "FEATIDX" value is the byte layer its code names; "POS" and "PHR"
// are the part-of-speech and phrase layers.
void hlp_MapGeneric(UsFeatureContext *ctx) {
  const UselVoice *v = ctx->pVoice;
  if (ctx->ppu8Generic == nullptr) return;
  for (TAMR_U16 k = 0; k < v->u16GenericCount && k < ctx->u16GenericCount; ++k) {
    const char *name = v->ppszGenericNames != nullptr ? v->ppszGenericNames[k] : nullptr;
    if (name == nullptr) continue;
    // This pointer may replace a slice given out by hlp_AllocLayers. Nothing leaks, because slices
    // are freed through their block and generic layers by their own call.
    uint8_t *layer = ctx->ppu8Generic[k];
    if (tts_kx_cstdlib_strncmp(name, "INNO_", 5) == 0) {
      // INNO_3 lands on layer 82 and INNO_15 on 94, the last one; INNO_16 would be 95 and is
      // dropped.
      const int id = tts_kx_cstdlib_atoi(name + 5) + BET3_INNO_LAYER_BASE;
      if (id >= 0 && id <= BET3_INNO_LAYER_LAST) ctx->apu8Layers[id] = layer;
      continue;
    }
    static const char kFeatIdx[] = "FEATIDX";
    const TAMR_S32 i = tts_kx_usextract_getIndex(v->pppszGenericValues != nullptr ? v->pppszGenericValues[k] : nullptr,
                                                 kFeatIdx, kFeatIdx + sizeof kFeatIdx - 1);
    // The index found for FEATIDX also picks the code. A code past the feature count is dropped,
    // and a negative index falls through to the two name tests.
    if (i >= 0 && v->ppu8GenericCodes != nullptr && v->ppu8GenericCodes[k] != nullptr) {
      const uint8_t id = v->ppu8GenericCodes[k][i];
      if (id < US_FEATURE_COUNT) ctx->apu8Layers[id] = layer;
    } else if (tts_kx_cstdlib_strcmp(name, "POS") == 0) {
      ctx->pu8PosLayer = layer;
    } else if (tts_kx_cstdlib_strcmp(name, "PHR") == 0) {
      ctx->pu8PhraseLayer = layer;
    }
  }
}

// Runs before hlp_FixLayers, so the phonemes logged are the extractor's codes, not the mapped
// ones.
void hlp_Trace(Bet3FeatureExtract *fx, const UsFeatureContext *ctx) {
  KxLog *log = fx->pRsrc->pLog;
  if (tts_kx_log_select_GetLogLevel(log) <= 5) return;
  const TAMR_U32 n = (TAMR_U32)ctx->s16Positions;
  if (ctx->apu8Layers[US_F_PHONEME] != nullptr) {
    static const uint8_t kHead = 5, kTail = 0;
    const char *type = "text/x-maltovine-usphonemes;charset=tts";
    tts_kx_log_OutBinary(log, hlp_Mod(), 8, 99, "78", type, &kHead, 1, nullptr);
    tts_kx_log_OutBinary(log, hlp_Mod(), 8, 99, "78", type, ctx->apu8Layers[US_F_PHONEME], n, nullptr);
    tts_kx_log_OutBinary(log, hlp_Mod(), 8, 99, "78", type, &kTail, 1, nullptr);
  }
  const struct {
    unsigned feature;
    const char *type;
  } kLayers[] = {{US_F_PAUSE, "application/x-maltovine-usdurs;version=4.0"},
                 {US_F_PLOSIVE, "application/x-maltovine-usplosives;version=4.0"},
                 {US_F_MARKERS, "application/x-maltovine-usmarkers-u16;version=4.0"}};
  for (const auto &l : kLayers) {
    if (ctx->apu8Layers[l.feature] != nullptr)
      tts_kx_log_OutBinary(log, hlp_Mod(), 8, 99, "78", l.type, ctx->apu8Layers[l.feature], n, nullptr);
    else if (ctx->apu16Layers[l.feature] != nullptr)
      tts_kx_log_OutBinary(log, hlp_Mod(), 8, 99, "78", l.type, ctx->apu16Layers[l.feature], 2 * n, nullptr);
  }
}

// Applies the markers in list order, so the last one wins; without one the caller's value stays.
// If setting the parameter fails, the caller's value has already changed.
TAMR_ERROR hlp_WaitFactor(Bet3FeatureExtract *fx, const UsFeatureContext *ctx, TAMR_S32 *waitFactor) {
  for (TAMR_U32 k = 0; k < ctx->u32MarkerCount; ++k) {
    if (ctx->pMarkers[k].type != MARKER_SET_WAIT_FACTOR) continue;
    const TAMR_S32 value = (TAMR_S32)ctx->pMarkers[k].arg.number;
    *waitFactor = value;
    const TAMR_ERROR e = tts_kx_paramc_ParamSetInt(fx->pRsrc->pParamc, "waitfactor", value);
    if (e != 0) {
      tts_kx_log_select_Public(fx->pRsrc, KX_BET3_MSG_PARAM, "%s%s%s%d%s%x", "parameter", "waitfactor", "value", value,
                               "wzError", (unsigned)e);
      return e;
    }
  }
  return 0;
}

// Builds the list and leaves it to the caller. It must run before hlp_FixLayers, so that the
// PHONEME entries carry the extractor's codes. An empty sentence leaves the outputs untouched.
TAMR_ERROR hlp_MarkerList(Bet3FeatureExtract *fx, const UsFeatureContext *ctx, MarkerT **markers, TAMR_U32 *count) {
  KxHeap *heap = hlp_Heap(fx);
  const TAMR_U32 n = (TAMR_U32)(ctx->s16Positions > 0 ? ctx->s16Positions : 0);
  const TAMR_U32 total = ctx->u32MarkerCount + n;
  if (total == 0) return 0;
  auto *list = tts_kx_heap_New<MarkerT>(heap, total);
  // The extra entry keeps the request above zero when there are markers but no positions.
  auto *pending = tts_kx_heap_New<TAMR_U16>(heap, n + 1);
  if (list == nullptr || pending == nullptr) {
    tts_kx_heap_Free(heap, list);
    tts_kx_heap_Free(heap, pending);
    return hlp_NoMemory(fx);
  }
  // Merging counts these numbers down, so it gets a copy and the layer stays intact.
  for (TAMR_U32 p = 0; p < n; ++p) pending[p] = (TAMR_U16)tts_kx_usextract_Get(ctx, US_F_MARKERS, (TAMR_S32)p);
  tts_kx_select_bet3_MergeMarkers(ctx->pMarkers, ctx->u32MarkerCount, ctx->apu8Layers[US_F_PHONEME], pending, n,
                                  list);
  tts_kx_heap_Free(heap, pending);
  tts_kx_select_bet3_MovePauseMarkers(list, total);
  *markers = list;
  *count = total;
  return 0;
}

// Layers 29 and 22, the wait factor on a final pause, the phoneme map.
void hlp_FixLayers(UsFeatureContext *ctx, const VParam *param, TAMR_S32 waitFactor) {
  uint8_t *phon = ctx->apu8Layers[US_F_PHONEME];
  uint8_t *nonzero = ctx->apu8Layers[BET3_FEATURE_NONZERO];
  uint8_t *distance = ctx->apu8Layers[BET3_FEATURE_PAUSE_DISTANCE];
  TAMR_U16 *duration = ctx->apu16Layers[US_F_PAUSE];
  const TAMR_S32 n = ctx->s16Positions;
  for (TAMR_S32 p = 0; p < n; ++p) {
    if (nonzero != nullptr && nonzero[p] == 0) nonzero[p] = 0xFF;
    const bool pause = phon != nullptr && phon[p] == US_PAUSE;
    // A pause sets the value to 1; elsewhere the position's own entry is doubled: 3 becomes 6, and
    // 0x80 becomes 0 because the cast keeps eight bits.
    if (distance != nullptr) distance[p] = pause ? 1 : (uint8_t)(distance[p] << 1);
    if (p == n - 1 && pause && duration != nullptr) {
      // With factor 2 a final pause of 300 becomes 700; with -2 the sum is -100 and is raised to
      // 1. The result stays within 1 to 0xFFFF.
      const int64_t sum = (int64_t)duration[p] + (int64_t)waitFactor * BET3_WAIT_FACTOR_MS;
      duration[p] = sum <= 0 ? 1 : sum >= 0xFFFF ? 0xFFFF : (TAMR_U16)sum;
    }
    // Done in place and after the pause tests, which need the unmapped code; a second run would
    // map codes that are already mapped.
    if (phon != nullptr) phon[p] = param->au8PhonemeMap[phon[p]];
  }
}

}  // namespace

// Merges by counts: a position with a count left takes the next marker, one at zero gives its
// PHONEME entry. Counts 0, 2 with markers a, b give PHONEME, a, b, PHONEME. Markers beyond the
// counts go to the end, and `out` needs room for markerCount + positions entries.
void tts_kx_select_bet3_MergeMarkers(const MarkerT *markers, TAMR_U32 markerCount, const uint8_t *phonemes,
                                     TAMR_U16 *pending, TAMR_U32 positions, MarkerT *out) {
  TAMR_U32 k = 0, p = 0, at = 0;
  const auto phoneme = [&](TAMR_U32 position) {
    out[at] = MarkerT{};
    out[at].type = MARKER_PHONEME;
    out[at++].arg.number = phonemes != nullptr ? phonemes[position] : 0;
  };
  while (k < markerCount && p < positions) {
    if (pending[p] == 0) {
      phoneme(p++);
    } else {
      out[at++] = markers[k++];
      --pending[p];
    }
  }
  while (k < markerCount) out[at++] = markers[k++];
  while (p < positions) phoneme(p++);
}

// Handles the entries before each PHONEME as one stretch. At the start of the list PAUSE, PHONEME
// becomes PHONEME, PAUSE; in a later stretch PAUSE, SYNC, AUDIO, PHONEME becomes PAUSE, SYNC,
// PHONEME, AUDIO, as markers before the SYNC stay.
void tts_kx_select_bet3_MovePauseMarkers(MarkerT *list, TAMR_U32 count) {
  TAMR_U32 start = 0;
  bool first = true;
  for (TAMR_U32 i = 0; i < count; ++i) {
    if (list[i].type != MARKER_PHONEME) continue;
    hlp_MoveStretch(list, hlp_MovableFrom(list, start, i, first), i, i);
    // After a move slot i holds the last moved marker and the PHONEME lies further forward, so
    // starting at i + 1 keeps moved markers from moving again.
    start = i + 1;
    first = false;
  }
  // Movable markers with no PHONEME entry after them go to the end.
  if (start < count) hlp_MoveStretch(list, hlp_MovableFrom(list, start, count, first), count, count - 1);
}

// The object keeps the three pointers without owning them, so they must outlive it; Close frees
// the object alone, through the record's heap.
TAMR_ERROR tts_kx_select_bet3_FeatureExtractObjOpen(RsrcRecord *rsrc, const ISynthStream *streams,
                                                    const iLingDB *ld, Bet3FeatureExtract **out) {
  if (out == nullptr || rsrc == nullptr) return KX_BET3_ERR_INVALID_ARG;
  *out = tts_kx_heap_New<Bet3FeatureExtract>(rsrc->pHeap);
  if (*out == nullptr) {
    tts_kx_log_select_Error(rsrc, KX_BET3_MSG_NO_MEMORY, "out of memory");
    return KX_BET3_ERR_NO_MEMORY;
  }
  **out = Bet3FeatureExtract{rsrc, streams, ld};
  return 0;
}

TAMR_ERROR tts_kx_select_bet3_FeatureExtractObjClose(Bet3FeatureExtract *fx) {
  if (fx != nullptr) tts_kx_heap_Free(fx->pRsrc->pHeap, fx);
  return 0;
}

TAMR_ERROR tts_kx_select_bet3_FeatureExtractProcessStart(Bet3FeatureExtract *fx, const UselVoice *voice,
                                                         KX_HSAFE hDb, UsFeatureContext *ctx,
                                                         TAMR_U32 *endOfInput) {
  if (fx == nullptr || ctx == nullptr || voice == nullptr) return KX_BET3_ERR_INVALID_ARG;
  *ctx = UsFeatureContext{};
  // The clearing above forgets any blocks of an earlier sentence, so the end call must have run
  // first. The process call refuses a context without a voice.
  ctx->pVoice = voice;
  // The consistency check repairs what it can; its verdict is not needed.
  if (fx->pLd->LD_checkBEConsistency != nullptr) fx->pLd->LD_checkBEConsistency(hDb, 128, 3, nullptr, nullptr);
  return tts_kx_usextract_ProcessStart(fx->pRsrc, hlp_Mod(), fx->pLd, hDb, ctx, endOfInput);
}

TAMR_ERROR tts_kx_select_bet3_FeatureExtractProcess(Bet3FeatureExtract *fx, const VParam *param, KX_HSAFE hDb,
                                                    KX_HSAFE hSptchk, KX_HSAFE hSgt, TAMR_S32 *waitFactor,
                                                    UsFeatureContext *ctx, MarkerT **markers, TAMR_U32 *count) {
  if (fx == nullptr || param == nullptr || waitFactor == nullptr || ctx == nullptr || ctx->pVoice == nullptr)
    return KX_BET3_ERR_INVALID_ARG;
  const bool list = markers != nullptr && count != nullptr;
  if (list) {
    *markers = nullptr;
    *count = 0;
  }
  const ISynthStream *ss = fx->pStreams;
  TAMR_ERROR e = 0;
  // Optional spell-check and segment input.
  TAMR_U32 sptchkBytes = 0;
  if (ss != nullptr && hSptchk.pHandleData != nullptr) {
    void *data = nullptr;
    // The text is used in place as a C string, so it counts as present only if a zero byte lies
    // within the bytes offered; strlen below depends on that.
    if (ss->ReadDirectStart(hSptchk, &data, &sptchkBytes) == 0 && data != nullptr && sptchkBytes != 0 &&
        tts_kx_cstdlib_memchr(data, 0, sptchkBytes) != nullptr) {
      ctx->pszCsppSptchk = static_cast<const char *>(data);
      void *sgt = nullptr;
      TAMR_U32 sgtBytes = 0;
      if (hSgt.pHandleData != nullptr && ss->ReadDirectStart(hSgt, &sgt, &sgtBytes) == 0 && sgt != nullptr &&
          sgtBytes >= 4) {
        ctx->pu32CsppSgt = static_cast<const TAMR_U32 *>(sgt);
        ctx->u32CsppSgtWords = sgtBytes / 4;
      }
    }
  }
  const TAMR_S32 n = ctx->s16Positions;
  // Segment input lengthens the layers by four entries per prompt word: 20 positions and 3 words
  // give 32.
  const TAMR_S32 L = n + (ctx->pu32CsppSgt != nullptr ? 4 * ctx->s16PromptWords : 0);
  e = hlp_AllocLayers(fx, ctx, L);
  if (e == 0) e = tts_kx_usextract_allocateGenericFeatureLayers(fx->pRsrc, hlp_Mod(), ctx, n);
  if (e == 0) e = tts_kx_usextract_Process(fx->pRsrc, hlp_Mod(), fx->pLd, hDb, ctx);
  if (e == 0) {
    hlp_MapGeneric(ctx);
    hlp_Trace(fx, ctx);
    e = hlp_WaitFactor(fx, ctx, waitFactor);
  }
  if (e == 0 && list) e = hlp_MarkerList(fx, ctx, markers, count);
  // Comes after the other steps because it needs the final wait factor and overwrites the phoneme
  // codes they read.
  if (e == 0) hlp_FixLayers(ctx, param, *waitFactor);
  if (e == 0 && ctx->pszCsppSptchk != nullptr) {
    // Consumes the text and its terminator, which may be less than was offered, and does so only
    // when the sentence succeeded.
    e = ss->ReadDirectEnd(hSptchk, (TAMR_U32)tts_kx_cstdlib_strlen(ctx->pszCsppSptchk) + 1);
    if (e == 0 && ctx->pu32CsppSgt != nullptr) e = ss->ReadDirectEnd(hSgt, ctx->u32CsppSgtWords * 4);
  }
  const TAMR_ERROR cleared = fx->pLd->LD_clear(hDb);
  if (e == 0) e = cleared;
  if (e != 0 && list) {
    // A failed call hands out no list, even if only the clearing of the database failed. The
    // layers stay until the end call.
    tts_kx_heap_Free(hlp_Heap(fx), *markers);
    *markers = nullptr;
    *count = 0;
  }
  return e;
}

TAMR_ERROR tts_kx_select_bet3_FeatureExtractProcessEnd(Bet3FeatureExtract *fx, UsFeatureContext *ctx) {
  if (fx == nullptr || ctx == nullptr || ctx->pVoice == nullptr) return 0;
  // An error here is kept and returned at the end, so that the freeing below still happens.
  const TAMR_ERROR e = tts_kx_usextract_ProcessEnd(fx->pRsrc, hlp_Mod(), ctx);
  tts_kx_usextract_freeGenericFeatureLayers(fx->pRsrc, hlp_Mod(), ctx);
  KxHeap *heap = hlp_Heap(fx);
  const UselVoice *v = ctx->pVoice;
  for (unsigned f = 0; f < US_FEATURE_COUNT; ++f) {
    const uint8_t kind = v->au8FeatureNeed[f];
    // Byte layers are slices of pvLayerBlock, or generic layers freed above, and have no block of
    // their own.
    if (kind == US_STORE_NONE || kind == US_STORE_U8) continue;
    if (kind == US_STORE_U16) {
      tts_kx_heap_Free(heap, ctx->apu16Layers[f]);
    } else if (!hlp_Special(f)) {
      tts_kx_log_select_Public(fx->pRsrc, KX_BET3_MSG_BAD_STORAGE_FREE, "%s%u", "feature", f);
    }
  }
  tts_kx_heap_Free(heap, ctx->pvLayerBlock);
  tts_kx_heap_Free(heap, ctx->ps16SylTrans);
  tts_kx_heap_Free(heap, ctx->pu8SylChunk);
  tts_kx_heap_Free(heap, ctx->ps32PreselWeights);
  tts_kx_heap_Free(heap, ctx->ps32TransWeights1);
  tts_kx_heap_Free(heap, ctx->ps32TransWeights2);
  tts_kx_heap_Free(heap, ctx->pu8FuzzyTables);
  tts_kx_heap_Free(heap, ctx->ps32Units);
  *ctx = UsFeatureContext{};
  return e;
}
