// The HMM model set of a parametric voice: which pool each stream has, the
// decision trees of "TRE3" and the dynamic windows of "WIN3", the loading
// and checking of `VData`, and the lookups that turn tree leaves into
// durations and fixed-point mean and precision vectors.
//
// "TRE3" (little-endian):
//   0  1  version "0"          4  2  question block bytes Q
//   1  1  -                    6  2  spare count (unused)
//   2  2  trees N              8  Q  questions {u8 feature, u8 A, answers}
//   then one padding byte when 8 + Q is odd, then N trees {u16 state,
//   u16 nodes M, M × {u16 question offset, i16 no, i16 yes}}
// Answers: A values for 1 <= A <= 254 (ascending from 2 on), low and high
// for A = 255, none for A = 0.
// "WIN3": n >= 1 i32 coefficients; the centre is number n / 2.
#include "backend/parametric/bet3data.h"
#include "platform/cstdlib.h"

namespace {

// Question offset at byte 0, the "no" branch at 2 and the "yes" branch at 4; the checks and the
// walk all step by this size.
constexpr unsigned kNodeBytes = 6;
constexpr unsigned kFeatures = US_FEATURE_COUNT;  // feature layers of a sentence record
// These four codes stand for no layer of their own: they ask for the phoneme at -2, -1, +1 and +2
// positions, so they have to stay outside the range of real layer numbers.
constexpr uint8_t kFarBack = 252, kBack = 253, kAhead = 254, kFarAhead = 255;

// Branches are signed: a negative value -n leads on to node n, while zero or more ends the walk
// and is the leaf itself.
TAMR_S16 hlp_S16(const uint8_t *p) { return (TAMR_S16)tts_kx_bet3_U16(p); }

TAMR_ERROR hlp_TreeError(const RsrcRecord *rsrc, TAMR_U32 id) {
  tts_kx_log_select_Error(rsrc, id, nullptr);
  return KX_BET3_ERR_DATA;
}

// A question at `offset` lies inside the block with all its answers and
// asks for a feature a sentence record has.
bool hlp_QuestionOk(const TreeSetStream &s, TAMR_U32 offset) {
  // The feature and count bytes must lie inside the block before they are read; the second check
  // then covers the answers. At offset 10 with A = 3 the block needs at least 15 bytes.
  if ((uint64_t)offset + 2 > s.u32QuestionBytes) return false;
  const uint8_t feature = s.pQuestions[offset], a = s.pQuestions[offset + 1];
  const TAMR_U32 answers = a == 255 ? 2 : a;
  if ((uint64_t)offset + 2 + answers > s.u32QuestionBytes) return false;
  return feature < kFeatures || feature >= kFarBack;
}

// Every node's question is sound, every branch stays in the tree, and no
// node is entered from two places (so a walk from the root ends within the
// node count). `seen` has room for the nodes.
bool hlp_TreeOk(const TreeSetStream &s, const Bet3Tree &t, uint8_t *seen) {
  // A tree without nodes has no root to start from.
  if (t.u16Nodes == 0) return false;
  tts_kx_cstdlib_memset(seen, 0, t.u16Nodes);
  // The root counts as already entered. No branch can name it anyway, because -0 is not negative
  // and reads as a leaf.
  seen[0] = 1;
  for (TAMR_U32 i = 0; i < t.u16Nodes; ++i) {
    const uint8_t *n = t.pNodes + (size_t)i * kNodeBytes;
    if (!hlp_QuestionOk(s, tts_kx_bet3_U16(n))) return false;
    for (unsigned b = 0; b < 2; ++b) {
      const TAMR_S32 branch = hlp_S16(n + 2 + 2 * b);
      // Leaves are not judged here, since the pool sizes are not known to this check; hlp_LeavesOk
      // compares them with the rows later.
      if (branch >= 0) continue;
      const TAMR_U32 to = (TAMR_U32)-branch;
      // The range test comes first because it also keeps the index into the marks within bounds.
      // The mark refuses loops as well as two parents sharing a child.
      if (to >= t.u16Nodes || seen[to] != 0) return false;
      seen[to] = 1;
    }
  }
  return true;
}

// The answer bytes of a question hold v.
bool hlp_Answer(const uint8_t *q, uint8_t v) {
  const TAMR_U32 a = q[1];
  const uint8_t *values = q + 2;
  if (a == 0) return false;
  if (a == 1) return v == values[0];
  if (a == 255) return values[0] <= v && v <= values[1];
  // Binary search for A from 2 to 254, which finds values reliably only while the answers ascend.
  // With A = 4 it probes index 1 first, then 0 or 2, and 3 last.
  TAMR_S32 lo = 0, hi = (TAMR_S32)a - 1, mid = hi / 2;
  while (lo <= hi) {
    if (v == values[mid]) return true;
    if (v < values[mid])
      hi = mid - 1;
    else
      lo = mid + 1;
    mid = (lo + hi) / 2;
  }
  return false;
}

// Feature 2 (the phoneme) `delta` positions away; 255 outside the sentence.
bool hlp_Neighbour(const UsFeatureContext *f, TAMR_S32 position, TAMR_S32 delta, uint8_t *v) {
  const uint8_t *phonemes = f->apu8Layers[US_F_PHONEME];
  // Without a phoneme layer there is no value at all, which differs from the 255 given for a
  // position beyond either end.
  if (phonemes == nullptr) return false;
  const TAMR_S32 at = position + delta;
  *v = at < 0 || at >= f->s16Positions ? 255 : phonemes[at];
  return true;
}

// The byte a question compares; false when the record has no layer for it.
bool hlp_Value(const UsFeatureContext *f, TAMR_S32 position, uint8_t feature, uint8_t *v) {
  switch (feature) {
    case US_F_PAUSE: {
      // The 16-bit layer value is scaled by ten into one byte and capped so that it cannot wrap: 7
      // compares as 70, 25 as 250, and 26 or more as 255.
      const TAMR_U16 *ms = f->apu16Layers[US_F_PAUSE];
      if (ms == nullptr) return false;
      *v = ms[position] <= 25 ? (uint8_t)(10 * ms[position]) : 255;
      return true;
    }
    case kFarBack:
      return hlp_Neighbour(f, position, -2, v);
    case kBack:
      return hlp_Neighbour(f, position, -1, v);
    case kAhead:
      return hlp_Neighbour(f, position, 1, v);
    case kFarAhead:
      return hlp_Neighbour(f, position, 2, v);
    default:
      // An absent layer is not an error: the caller treats the question as answered "no".
      if (feature >= kFeatures || f->apu8Layers[feature] == nullptr) return false;
      *v = f->apu8Layers[feature][position];
      return true;
  }
}

}  // namespace

// ---- trees ----

TAMR_ERROR tts_kx_InitTreeSet(KxHeap *heap, TreeSet *set) {
  (void)heap;
  *set = TreeSet{};
  return 0;
}

// Only the tree arrays are freed. The question and node pointers were set through the file reader
// and are not released here.
void tts_kx_DeInitTreeSet(KxHeap *heap, TreeSet *set) {
  if (set == nullptr) return;
  for (TreeSetStream &s : set->stream) tts_kx_heap_Free(heap, s.pTrees);
  *set = TreeSet{};
}

TAMR_ERROR tts_kx_LoadTreesFile(const RsrcRecord *rsrc, TreeSet *set, TAMR_S32 stream, Bet3MemFile *f,
                                const VParam *param) {
  (void)param;
  if (stream < 0 || stream >= (TAMR_S32)BET3_MAX_STREAMS) return KX_BET3_ERR_INVALID_ARG;
  TreeSetStream *s = &set->stream[stream];
  // Comparing the position with the size first keeps the unsigned subtraction from wrapping. Eight
  // bytes cover the version, its neighbour and the three header counts.
  if (f->u32Pos > f->u32Size || f->u32Size - f->u32Pos < 8 || f->pData[f->u32Pos] != '0')
    return hlp_TreeError(rsrc, KX_BET3_MSG_TREE_VERSION);
  // Steps over the version and the byte after it, so head receives the tree count, the question
  // bytes and the spare count, in that order.
  f->u32Pos += 2;
  TAMR_U16 head[3];
  if (!tts_kx_bet3_ReadU16(f, head, 3)) return hlp_TreeError(rsrc, KX_BET3_MSG_TREE_HEADER);
  if (!tts_kx_bet3_Take(f, head[1], &s->pQuestions)) return hlp_TreeError(rsrc, KX_BET3_MSG_TREE_QUESTIONS);
  s->u32QuestionBytes = head[1];
  // Parity is taken from the read position. For a file read from position 0 with Q = 5, the
  // questions end at 13 and the trees start at 14.
  if (f->u32Pos % 2 != 0) ++f->u32Pos;
  // Loading a stream again replaces its trees. The count drops to zero before the new allocation,
  // so a failed one leaves an empty stream and not a count without an array.
  tts_kx_heap_Free(rsrc->pHeap, s->pTrees);
  s->u16Trees = 0;
  // A file with no trees loads successfully; every search in that stream then returns 0.
  if (head[0] == 0) {
    s->pTrees = nullptr;
    return 0;
  }
  if ((s->pTrees = tts_kx_heap_New<Bet3Tree>(rsrc->pHeap, head[0])) == nullptr) {
    tts_kx_log_select_Error(rsrc, KX_BET3_MSG_NO_MEMORY, nullptr);
    return KX_BET3_ERR_NO_MEMORY;
  }
  s->u16Trees = head[0];
  for (TAMR_U32 i = 0; i < s->u16Trees; ++i) {
    Bet3Tree *t = &s->pTrees[i];
    TAMR_U16 th[2];
    const void *nodes = nullptr;
    // Each node is three 16-bit values, so a tree with M nodes must yield 3 × M items; a shorter
    // read is refused.
    if (!tts_kx_bet3_ReadU16(f, th, 2) || tts_kx_xfread2ptr_BET3(&nodes, 2, 3u * th[1], f) != 3u * th[1])
      return hlp_TreeError(rsrc, KX_BET3_MSG_TREE_NODES);
    t->u16State = th[0];
    t->u16Nodes = th[1];
    t->pNodes = static_cast<const uint8_t *>(nodes);
  }
  // Walks are bounded by the checks: sound questions, branches inside the
  // tree and no node reached twice.
  uint8_t *seen = static_cast<uint8_t *>(tts_kx_heap_Alloc(rsrc->pHeap, 0x10000));
  // One buffer of 65536 marks serves all trees, because a 16-bit node count cannot exceed 65535.
  if (seen == nullptr) return KX_BET3_ERR_NO_MEMORY;
  TAMR_ERROR e = 0;
  // Stops at the first bad tree but still reaches the free below, so the marks are released on
  // either outcome.
  for (TAMR_U32 i = 0; i < s->u16Trees && e == 0; ++i)
    if (!hlp_TreeOk(*s, s->pTrees[i], seen)) e = hlp_TreeError(rsrc, KX_BET3_MSG_TREE_NODES);
  tts_kx_heap_Free(rsrc->pHeap, seen);
  return e;
}

// Walks one tree for one position and returns the leaf, a PDF id counting from 1. Zero means no
// result, whether from a bad argument or a walk that did not end, and the duration and multi-space
// lookups refuse it.
TAMR_U16 tts_kx_TreeSearch(const UsFeatureContext *features, TAMR_S32 position, const TreeSet *set,
                           TAMR_S32 stream, TAMR_S32 tree) {
  if (features == nullptr || set == nullptr || stream < 0 || stream >= (TAMR_S32)BET3_MAX_STREAMS ||
      position < 0 || position >= features->s16Positions)
    return 0;
  const TreeSetStream &s = set->stream[stream];
  if (tree < 0 || tree >= s.u16Trees) return 0;
  const Bet3Tree &t = s.pTrees[tree];
  TAMR_U32 node = 0;
  // At most one step per node, so the walk ends even if the branches were to form a loop.
  for (TAMR_U32 step = 0; step < t.u16Nodes; ++step) {
    const uint8_t *n = t.pNodes + (size_t)node * kNodeBytes;
    const uint8_t *q = s.pQuestions + tts_kx_bet3_U16(n);
    uint8_t v = 0;
    // A missing feature value makes the answer "no" without looking at the answer bytes.
    const bool yes = hlp_Value(features, position, q[0], &v) && hlp_Answer(q, v);
    const TAMR_S32 branch = hlp_S16(n + (yes ? 4 : 2));
    if (branch >= 0) return (TAMR_U16)branch;
    // A branch of -5 continues at node 5.
    node = (TAMR_U32)-branch;
    if (node >= t.u16Nodes) return 0;
  }
  return 0;
}

// ---- windows ----

TAMR_ERROR tts_kx_InitDWinSet(KxHeap *heap, DWinSet *set, const VParam *param) {
  (void)heap;
  *set = DWinSet{};
  for (TAMR_S32 s = 0; s < param->s32Streams && s < (TAMR_S32)BET3_MAX_STREAMS; ++s) {
    const TAMR_U32 n = param->stream[s].u32WindowCount;
    // The static window is added to those from files, so two files give three windows. A stream
    // without files gets none, not a lone static one.
    set->stream[s].s32Windows = n == 0 ? 0 : (TAMR_S32)n + 1;
  }
  return 0;
}

// The pointer table is freed but not the coefficients behind it: from window 1 on they lie in the
// window files' data, which must therefore outlive the set.
void tts_kx_DeInitDWinSet(KxHeap *heap, DWinSet *set) {
  if (set == nullptr) return;
  for (DWinStream &w : set->stream) {
    tts_kx_heap_Free(heap, w.ps32Extents);
    tts_kx_heap_Free(heap, w.pu8Static);
    tts_kx_heap_Free(heap, w.ppu8Coef);
  }
  *set = DWinSet{};
}

TAMR_ERROR tts_kx_LoadDWinFile(const RsrcRecord *rsrc, DWinSet *set, TAMR_S32 stream,
                               const Bet3MemFile *windows) {
  if (stream < 0 || stream >= (TAMR_S32)BET3_MAX_STREAMS) return KX_BET3_ERR_INVALID_ARG;
  DWinStream *w = &set->stream[stream];
  const TAMR_S32 n = w->s32Windows;
  if (n <= 0) return 0;
  // The limit applies to file windows, hence one more for the static window.
  if (n > (TAMR_S32)BET3_MAX_WINDOWS + 1) return KX_BET3_ERR_DATA;
  KxHeap *heap = rsrc->pHeap;
  w->ps32Extents = tts_kx_heap_New<TAMR_S32>(heap, 2 * (size_t)n);
  w->ppu8Coef = tts_kx_heap_New<const uint8_t *>(heap, (size_t)n);
  w->pu8Static = tts_kx_heap_New<uint8_t>(heap, 4);
  if (w->ps32Extents == nullptr || w->ppu8Coef == nullptr || w->pu8Static == nullptr)
    return KX_BET3_ERR_NO_MEMORY;
  // Only the low byte is written, so the other three bytes and window 0's extents depend on the
  // allocation being zeroed.
  w->pu8Static[0] = 1;  // the static window: the value itself
  w->ppu8Coef[0] = w->pu8Static;
  for (TAMR_S32 k = 1; k < n; ++k) {
    const Bet3MemFile &f = windows[k - 1];
    const TAMR_U32 count = f.u32Size / 4;
    if (count == 0 || f.u32Size % 4 != 0 || f.pData == nullptr) {
      tts_kx_log_select_Error(rsrc, KX_BET3_MSG_WINDOW, nullptr);
      return KX_BET3_ERR_DATA;
    }
    // The pointer is set on the centre coefficient, so offsets from left to right extent index it
    // directly. Three coefficients give -1 to 1; four give half = 2 and extents -2 to 1.
    const TAMR_S32 half = (TAMR_S32)(count / 2);
    w->ppu8Coef[k] = f.pData + 4 * (size_t)half;
    w->ps32Extents[2 * k] = -half;
    w->ps32Extents[2 * k + 1] = count % 2 != 0 ? half : half - 1;
  }
  for (TAMR_S32 k = 0; k < n; ++k) {
    // The overall reach is the widest over all windows, the static one included.
    if (w->ps32Extents[2 * k] < w->s32LowestLeft) w->s32LowestLeft = w->ps32Extents[2 * k];
    if (w->ps32Extents[2 * k + 1] > w->s32HighestRight) w->s32HighestRight = w->ps32Extents[2 * k + 1];
  }
  w->s32HalfWidth = w->s32HighestRight;
  return 0;
}

// ---- models ----

TAMR_ERROR tts_kx_InitModelSet(KxHeap *heap, ModelSet *set, const VParam *param) {
  (void)heap;
  *set = ModelSet{};
  set->s32Streams = param->s32Streams;
  for (TAMR_S32 s = 0; s < param->s32Streams && s < (TAMR_S32)BET3_MAX_STREAMS; ++s) {
    // Stream 0 is the duration stream whatever its settings say. The rest are multi-space when
    // flagged and continuous otherwise, so each stream has exactly one kind, and loading and row
    // checks branch on it.
    if (s == 0)
      set->as32IsDuration[s] = 1;
    else if (param->stream[s].u8Msd != 0)
      set->as32IsMsd[s] = 1;
    else
      set->as32IsContinuous[s] = 1;
  }
  return 0;
}

void tts_kx_DeInitModelSet(KxHeap *heap, ModelSet *set) {
  if (set == nullptr) return;
  if (set->books.pBooks != nullptr) tts_kx_heap_Free(heap, set->books.pBooks);
  QCepModel &c = set->cep;
  if (c.pDescr != nullptr) {
    // There are two descriptors per window, so the window count must still be intact here; the set
    // is cleared only at the end.
    for (TAMR_U32 i = 0; i < 2u * c.u16Windows; ++i) {
      tts_kx_heap_Free(heap, c.pDescr[i].pu16Shift);
      tts_kx_heap_Free(heap, c.pDescr[i].pu16Scale);
      tts_kx_heap_Free(heap, c.pDescr[i].ps32Offset);
    }
    tts_kx_heap_Free(heap, c.pDescr);
  }
  tts_kx_heap_Free(heap, c.pu16SubStart);
  tts_kx_heap_Free(heap, c.pu16DimMap);
  tts_kx_heap_Free(heap, c.pu32Block);
  for (QMsdModel *m : set->apMsd) tts_kx_heap_Free(heap, m);
  *set = ModelSet{};
}

// Loads one stream's pool by its kind. The duration stream has to come first, because the
// multi-space loader is given the state count found by an earlier stream.
TAMR_ERROR tts_kx_LoadModelFile(const RsrcRecord *rsrc, ModelSet *set, TAMR_S32 stream, Bet3MemFile *model,
                                Bet3MemFile *codebook, const VParam *param) {
  if (stream < 0 || stream >= (TAMR_S32)BET3_MAX_STREAMS) return KX_BET3_ERR_INVALID_ARG;
  KxHeap *heap = rsrc->pHeap;
  if (set->as32IsDuration[stream]) {
    TAMR_ERROR e = tts_kx_loadQuantizedDurFile(rsrc, &set->dur, model, 15, stream, param);
    if (e == 0) set->s32States = set->dur.u16States;
    return e;
  }
  if (set->as32IsContinuous[stream]) {
    // One cepstral pool per voice; a second continuous stream is refused.
    QCepModel &c = set->cep;
    if (c.pu16DimMap != nullptr || c.pDescr != nullptr) return KX_BET3_ERR_DATA;
    // The dimension map is sized by stream 1's per-dimension settings.
    const TAMR_S32 pairs = param->s32Streams > 1 ? param->stream[1].s32Pairs : 0;
    if (pairs < 1) return KX_BET3_ERR_DATA;
    // One pair is left out because element 0 of each vector is the energy, which needs no map
    // entry. With 25 pairs the map has 24 entries; with one pair it stays null.
    c.u32DimMapSize = (TAMR_U32)pairs - 1;
    if (c.u32DimMapSize > 0 && (c.pu16DimMap = tts_kx_heap_New<TAMR_U16>(heap, c.u32DimMapSize)) == nullptr)
      return KX_BET3_ERR_NO_MEMORY;
    TAMR_ERROR e = tts_kx_loadVQQuantizedCepFile(rsrc, &c, model);
    if (e == 0) e = tts_kx_loadCodebookSet(rsrc, &set->books, codebook, 16);
    if (e != 0) return e;
    set->s32States = c.u16States;
    // Energy plus the mapped dimensions, for each window: 3 windows of order 24 make 75 values.
    set->as32VectorSize[stream] = (TAMR_S32)c.u16Windows * (c.u16Order + 1);
    return 0;
  }
  tts_kx_heap_Free(heap, set->apMsd[stream]);
  QMsdModel *m = tts_kx_heap_New<QMsdModel>(heap);
  // Stored before the file is read, so tts_kx_DeInitModelSet also frees a model whose loading
  // failed.
  set->apMsd[stream] = m;
  if (m == nullptr) return KX_BET3_ERR_NO_MEMORY;
  const TAMR_S32 kind = param->stream[stream].s32Kind;
  // The fraction bits depend on the stream's kind. tts_kx_FindMsdPDF makes the same choice when it
  // reads the values back, so the two must change together.
  const TAMR_U16 q = kind == BET3_KIND_LOGF0 ? BET3_LOGF0_Q : kind == BET3_KIND_LOGMVF ? BET3_LOGMVF_Q : 0;
  const TAMR_S32 floor = kind == BET3_KIND_LOGF0    ? BET3_LOGF0_FLOOR
                         : kind == BET3_KIND_LOGMVF ? BET3_LOGMVF_FLOOR
                                                    : 0;
  TAMR_ERROR e = tts_kx_loadQuantizedMsdFile(rsrc, m, set->s32States, model, q, floor);
  if (e == 0) set->as32VectorSize[stream] = m->u16Spaces;
  return e;
}

// ---- VData ----

TAMR_ERROR tts_kx_InitVData(const RsrcRecord *rsrc, VData *data, const VParam *param) {
  KxHeap *heap = rsrc->pHeap;
  *data = VData{};
  tts_kx_InitModelSet(heap, &data->models, param);
  tts_kx_InitTreeSet(heap, &data->trees);
  tts_kx_InitDWinSet(heap, &data->windows, param);
  return 0;
}

void tts_kx_DeInitVData(KxHeap *heap, VData *data) {
  if (data == nullptr) return;
  tts_kx_DeInitModelSet(heap, &data->models);
  tts_kx_DeInitTreeSet(heap, &data->trees);
  tts_kx_DeInitDWinSet(heap, &data->windows);
  *data = VData{};
}

namespace {

// Rows of a state in a stream's pool (PDF ids count from 1).
TAMR_U32 hlp_PoolRows(const ModelSet &m, TAMR_S32 stream, TAMR_U32 state) {
  // The duration pool has one row count for all states, while the other pools count rows per
  // state.
  if (m.as32IsDuration[stream]) return m.dur.u16Rows;
  if (m.as32IsContinuous[stream]) return tts_kx_bet3_CepRows(&m.cep, state);
  const QMsdModel *msd = m.apMsd[stream];
  // An unknown state has zero rows, which makes hlp_LeavesOk refuse every leaf of its tree.
  if (msd == nullptr || state < BET3_FIRST_STATE || state - BET3_FIRST_STATE >= msd->u16States) return 0;
  return msd->au16Rows[state - BET3_FIRST_STATE];
}

// Every leaf of every tree of the stream names a row its state has.
bool hlp_LeavesOk(const VData &d, TAMR_S32 stream) {
  const TreeSetStream &s = d.trees.stream[stream];
  for (TAMR_U32 i = 0; i < s.u16Trees; ++i) {
    const Bet3Tree &t = s.pTrees[i];
    const TAMR_U32 rows = hlp_PoolRows(d.models, stream, t.u16State);
    for (TAMR_U32 n = 0; n < t.u16Nodes; ++n) {
      for (unsigned b = 0; b < 2; ++b) {
        const TAMR_S32 leaf = hlp_S16(t.pNodes + (size_t)n * kNodeBytes + 2 + 2 * b);
        // With 40 rows, leaves 1 to 40 pass while 0 and 41 fail. This is what lets the duration
        // and multi-space lookups subtract one from an id and still name a row.
        if (leaf >= 0 && (leaf == 0 || (TAMR_U32)leaf > rows)) return false;
      }
    }
  }
  return true;
}

}  // namespace

// Loads all streams in ascending order, then checks how their parts fit together. On failure
// nothing is released here; what was loaded stays with the data until tts_kx_DeInitVData.
TAMR_ERROR tts_kx_LoadVData(const RsrcRecord *rsrc, VData *data, const VParam *param) {
  const TAMR_S32 streams = param->s32Streams;
  for (TAMR_S32 s = 0; s < streams; ++s) {
    VParamStream ps = param->stream[s];  // the loaders move the copies' read positions
    TAMR_ERROR e = tts_kx_LoadModelFile(rsrc, &data->models, s, &ps.model[0], &ps.codebook, param);
    // A missing tree file is passed over at this point and reported by the second loop.
    if (e == 0 && ps.tree.pData != nullptr) e = tts_kx_LoadTreesFile(rsrc, &data->trees, s, &ps.tree, param);
    if (e == 0) e = tts_kx_LoadDWinFile(rsrc, &data->windows, s, ps.window);
    if (e != 0) return e;
  }
  for (TAMR_S32 s = 0; s < streams; ++s) {
    if (param->stream[s].tree.pData == nullptr) {
      tts_kx_log_select_Error(rsrc, KX_BET3_MSG_NO_TREE, nullptr);
      return KX_BET3_ERR_INVALID_ARG;
    }
    const TAMR_S32 windows = data->windows.stream[s].s32Windows;
    const TAMR_S32 size = data->models.as32VectorSize[s];
    // Each window must cover an equal share of the vector: 75 values fit 3 windows, 76 do not.
    // Stream 0 is exempt, as its vector size is never set.
    if (s > 0 && windows > 0 && size % windows != 0) {
      tts_kx_log_select_Error(rsrc, KX_BET3_MSG_WINDOW_COUNT, nullptr);
      return KX_BET3_ERR_INVALID_ARG;
    }
    if (!hlp_LeavesOk(*data, s)) return hlp_TreeError(rsrc, KX_BET3_MSG_TREE_NODES);
  }
  return 0;
}

// ---- lookups ----

TAMR_ERROR tts_kx_FindDurPDF(Model *model, const VData *data, TAMR_S16 rho, TAMR_S32 unused) {
  (void)unused;
  const QDurModel &dur = data->models.dur;
  // Zero is the tree search's "no result" and would wrap when one is subtracted below.
  if (model->u16DurPdf == 0) return KX_BET3_ERR_OUT_OF_RANGE;
  model->s32Total = 0;
  TAMR_S32 previous = 0;
  for (TAMR_S32 i = 0; i < data->models.s32States; ++i) {
    TAMR_S32 mean = 0, variance = 0;
    TAMR_ERROR e = tts_kx_dequantDur(&dur, model->u16DurPdf - 1u, (TAMR_U32)i, &mean, &variance, 15);
    if (e != 0) return e;
    // The duration is the mean plus rho times the variance. Halving both turns 15 fraction bits
    // into 14, and rho = 0 leaves the mean alone.
    TAMR_S32 x = (mean >> 1) + tts_kx_mul_Q18_14_Q1_15_to_Q18_14(variance >> 1, rho);
    // A negative rho can pull the sum below zero.
    if (x < 0) x = 0;
    // About 3999.76 frames: beyond it the state takes half of the one before.
    if (x > 65532000) x = previous / 2;
    // The replaced value is the one remembered, so overlong states in a row keep halving: after 40
    // frames, two of them get 20 and 10. An overlong first state gets 0.
    previous = x;
    // Rounds to the nearest frame: 5.5 frames is 90112, and adding 8192 before the shift gives 6.
    const TAMR_S32 frames = (x + 8192) >> 14;
    model->ps32Duration[i] = frames;
    model->s32Total += frames;
  }
  return 0;
}

// Fills one slot of the shared stores with the state's vectors for all windows and points the
// model at it. The stores must have room for the slot and outlive the model's use of them.
TAMR_ERROR tts_kx_FindContPDF(TAMR_S32 stream, TAMR_S32 state, Model *model, const VData *data,
                              TAMR_S32 unused, TAMR_S32 *meanStore, TAMR_S32 *precStore, TAMR_S32 *slot) {
  (void)unused;
  if (stream < 0 || stream >= (TAMR_S32)BET3_MAX_STREAMS || state < (TAMR_S32)BET3_FIRST_STATE)
    return KX_BET3_ERR_INVALID_ARG;
  const QCepModel &c = data->models.cep;
  const QCodebookSet &books = data->models.books;
  // The cepstral lookups take the state number and PDF id as they are, unlike the duration and
  // multi-space ones, which take zero-based values.
  const TAMR_U32 st = (TAMR_U32)state, p = model->apu16Pdf[stream][state - BET3_FIRST_STATE];
  const TAMR_U32 width = c.u16Order + 1u;
  // A slot holds all windows of one state: with 3 windows of order 24, slot 4 starts at value 300.
  const size_t base = (size_t)*slot * c.u16Windows * width;
  for (TAMR_U32 w = 0; w < c.u16Windows; ++w) {
    TAMR_S32 *mean = meanStore + base + (size_t)w * width, *prec = precStore + base + (size_t)w * width;
    TAMR_S32 m = 0, v = 0;
    TAMR_ERROR e = tts_kx_dequantEnergy(&c, st, p, w, &m, &v, 16);
    if (e != 0) return e;
    // The values arrive with 16 fraction bits: the mean goes up 8 to Q8.24 and the precision down
    // 4 to Q20.12.
    mean[0] = hlp_bet3_Shl(m, 8);
    prec[0] = v >> 4;
    for (TAMR_U32 d = 0; d < c.u16Order; ++d) {
      const TAMR_U32 sub = c.pu16DimMap[d];
      const TAMR_U32 first = c.pu16SubStart[sub];
      // The component is counted from the start of its sub-vector, so d = 10 in one starting at 8
      // is component 2. A start beyond d would wrap the unsigned difference.
      if (d < first) return KX_BET3_ERR_OUT_OF_RANGE;
      if ((e = tts_kx_deVQSpectrum(&c, &books, st, p, sub, d - first, w, &m, &v, 16)) != 0) return e;
      mean[1 + d] = hlp_bet3_Shl(m, 8);
      prec[1 + d] = v >> 4;
    }
  }
  // Pointers and slot move only after every value was found, so a failed lookup leaves the slot to
  // be filled again.
  model->appMean[stream][state - BET3_FIRST_STATE] = meanStore + base;
  model->appPrec[stream][state - BET3_FIRST_STATE] = precStore + base;
  ++*slot;
  return 0;
}

// Writes into rows that the model's pointers for this state must already refer to, unlike the
// continuous lookup, which sets those pointers itself.
TAMR_ERROR tts_kx_FindMsdPDF(TAMR_S32 stream, TAMR_S32 state, Model *model, const VData *data,
                             const VParam *param) {
  if (stream < 0 || stream >= (TAMR_S32)BET3_MAX_STREAMS || state < (TAMR_S32)BET3_FIRST_STATE)
    return KX_BET3_ERR_INVALID_ARG;
  const QMsdModel *m = data->models.apMsd[stream];
  if (m == nullptr) return KX_BET3_ERR_INVALID_ARG;
  const TAMR_S32 kind = param->stream[stream].s32Kind;
  const TAMR_U32 q = kind == BET3_KIND_LOGF0 ? BET3_LOGF0_Q : kind == BET3_KIND_LOGMVF ? BET3_LOGMVF_Q : 0;
  const TAMR_U32 i0 = (TAMR_U32)state - BET3_FIRST_STATE, p = model->apu16Pdf[stream][i0];
  if (p == 0) return KX_BET3_ERR_OUT_OF_RANGE;
  TAMR_S32 *mean = model->appMean[stream][i0], *prec = model->appPrec[stream][i0];
  for (TAMR_S32 i = 0; i < data->models.as32VectorSize[stream]; ++i) {
    TAMR_S32 mu = 0, var = 0, weight = 0;
    TAMR_ERROR e = tts_kx_dequantMsd(m, i0, p - 1, (TAMR_U32)i, &mu, &var, &weight, q);
    if (e != 0) return e;
    mean[i] = hlp_bet3_Shl(mu, 24 - q);
    // Brings the precision to 12 fraction bits, which needs q to be 12 or more. For a kind with q
    // = 0 the stored precision is left untouched.
    if (q != 0) prec[i] = var >> (q - 12);
    // The weight and the voicing decision come from the first element only.
    if (i != 0) continue;
    const TAMR_S32 w = hlp_bet3_Shl(weight, 24 - q);
    if (kind == BET3_KIND_LOGF0) model->ps32MsdWeight[i0] = w;
    // Voicing is one byte per state with one bit per kind, so only kinds 0 to 7 have a place: kind
    // 3 uses bit 0x08.
    if (kind >= 0 && kind < 8) {
      const uint8_t bit = (uint8_t)(1u << kind);
      const TAMR_S32 threshold = tts_kx_Q10_22_to_Q8_24(param->stream[stream].s32VoicingThreshold);
      // Both sides have 24 fraction bits here. A weight equal to the threshold counts as unvoiced,
      // and the bit is then cleared explicitly so that an earlier decision does not linger; other
      // streams' bits are kept.
      if (w > threshold)
        model->pu8Voicing[i0] |= bit;
      else
        model->pu8Voicing[i0] &= (uint8_t)~bit;
    }
  }
  return 0;
}
