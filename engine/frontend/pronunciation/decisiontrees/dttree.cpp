// The decision tree: construction on a buffer with the check of every
// block, the start-node table, and the traversal with grapheme fall-backs.
#include "frontend/pronunciation/decisiontrees/dt_local.h"
#include "platform/cstdlib.h"
#include "platform/errcodes.h"

namespace {

// Bounds of the blocks a check walks: each data area runs from its start
// to the end of the buffer.
struct DtCheck {
  const uint8_t *buffer;
  uint64_t size;
  const DTGraphemeBuffer *graphemes;
  // Each limit counts the bytes from its data pointer to the end of the buffer, so offsets stored
  // in the tree can be compared with it directly.
  const uint8_t *leafData;
  uint64_t leafLimit;
  const uint8_t *ppData;
  uint64_t ppLimit;
  const uint8_t *phData;
  uint64_t phLimit;
  const uint8_t *qData;
  uint64_t qLimit;
};

int dt_loc_Bad(const char *message) { return tts_kx_err_GenerateErrorData(message); }

// Whether `need` bytes from `offset` lie within `size`.
bool dt_loc_Fits(uint64_t offset, uint64_t need, uint64_t size) { return offset + need <= size; }

// The string must start within the area, hold at least one character and have its terminating zero
// before the end of the buffer, so that later readers can treat it as a plain C string.
int dt_loc_CheckPhoneme(const DtCheck &c, uint8_t offset) {
  if (offset >= c.phLimit) return dt_loc_Bad("Phoneme offset out of range");
  const uint8_t *s = c.phData + offset;
  const void *nul = tts_kx_cstdlib_memchr(s, 0, (size_t)(c.phLimit - offset));
  if (nul == nullptr || nul == s) return dt_loc_Bad("Phoneme string is corrupt");
  return KX_OOC_OK;
}

// A length byte followed by that many phoneme offsets of one byte each. At offset 10 with length
// 3, the offsets are at 11 to 13 and the limit must be at least 14.
int dt_loc_CheckPseudoPhoneme(const DtCheck &c, TAMR_U16 offset) {
  if (!dt_loc_Fits(offset, 1, c.ppLimit)) return dt_loc_Bad("Pseudo-phoneme offset out of range");
  const uint8_t n = c.ppData[offset];
  if (!dt_loc_Fits((uint64_t)offset + 1, n, c.ppLimit)) return dt_loc_Bad("Pseudo-phoneme out of range");
  for (uint8_t k = 0; k < n; ++k) {
    int code = dt_loc_CheckPhoneme(c, c.ppData[offset + 1 + k]);
    if (code != KX_OOC_OK) return code;
  }
  return KX_OOC_OK;
}

int dt_loc_CheckLeaf(const DtCheck &c, TAMR_U16 offset) {
  for (uint64_t at = offset;; at += 3) {
    // Tested before each entry is read, so a leaf without a last flag ends in an error at the end
    // of the buffer. This is what lets other code walk a leaf by its flag alone.
    if (!dt_loc_Fits(at, 3, c.leafLimit)) return dt_loc_Bad("Leaf out of range");
    const uint8_t *entry = c.leafData + at;
    const TAMR_U16 pp = tts_kx_dt_LeafPP(entry);
    // Value 0 stands for no pseudo-phoneme and has nothing to check.
    if (pp != 0) {
      int code = dt_loc_CheckPseudoPhoneme(c, pp);
      if (code != KX_OOC_OK) return code;
    }
    if (tts_kx_dt_LeafFlags(entry) & KX_DT_LEAF_LAST) return KX_OOC_OK;
  }
}

int dt_loc_CheckGrapheme(const DtCheck &c, uint8_t id) {
  return id < c.graphemes->count ? KX_OOC_OK : dt_loc_Bad("Grapheme id out of range");
}

int dt_loc_CheckQuestion(const DtCheck &c, TAMR_U16 offset) {
  // Two bytes are the shortest question; each type below then asks for its own length before its
  // further bytes are read.
  if (!dt_loc_Fits(offset, 2, c.qLimit)) return dt_loc_Bad("Question offset out of range");
  const uint8_t *q = c.qData + offset;
  const uint8_t type = q[0];
  switch (type) {
    case KX_DTQ_WB:
      return KX_OOC_OK;
    case KX_DTQ_SP:
      return dt_loc_Fits(offset, 4, c.qLimit) ? KX_OOC_OK : dt_loc_Bad("Question out of range");
    case KX_DTQ_TG:
    case KX_DTQ_SG:
      if (!dt_loc_Fits(offset, 3, c.qLimit)) return dt_loc_Bad("Question out of range");
      return dt_loc_CheckGrapheme(c, q[2]);
    case KX_DTQ_GP:
    case KX_DTQ_GPBIN: {
      // Three leading bytes, the third being the number of values, then one byte per value: with 4
      // values the question takes 7 bytes.
      if (!dt_loc_Fits(offset, 3, c.qLimit) || !dt_loc_Fits((uint64_t)offset + 3, q[2], c.qLimit))
        return dt_loc_Bad("Question out of range");
      for (uint8_t k = 0; k < q[2]; ++k) {
        int code = dt_loc_CheckGrapheme(c, q[3 + k]);
        if (code != KX_OOC_OK) return code;
        // Compares with the value before it; k > 0 keeps the count byte out of the comparison.
        // Equal neighbours pass, and only the BIN type has to be in order.
        if (type == KX_DTQ_GPBIN && k > 0 && q[3 + k] < q[2 + k]) return dt_loc_Bad("Question values not ascending");
      }
      return KX_OOC_OK;
    }
    case KX_DTQ_PP:
    case KX_DTQ_PPBIN: {
      // As above, but with two bytes per value: 4 values take 3 + 8 = 11 bytes.
      if (!dt_loc_Fits(offset, 3, c.qLimit) || !dt_loc_Fits((uint64_t)offset + 3, 2ull * q[2], c.qLimit))
        return dt_loc_Bad("Question out of range");
      if (type == KX_DTQ_PPBIN)
        for (uint8_t k = 1; k < q[2]; ++k)
          if (tts_kx_dt_U16(q + 3 + 2 * k) < tts_kx_dt_U16(q + 1 + 2 * k))
            return dt_loc_Bad("Question values not ascending");
      return KX_OOC_OK;
    }
    // Refusing other types here means a walk meets only the types listed above.
    default:
      return dt_loc_Bad("Unknown question type");
  }
}

// Every node reachable from the root: true answers must lead forward (so
// no walk can loop), every question, leaf, pseudo-phoneme and phoneme it
// reaches must lie within the buffer.
int dt_loc_CheckNodes(DTTree *t, const DtCheck &c, uint64_t nodesOffset) {
  // Four bytes precede the records, and each record takes four. With a size of 1000 and the block
  // at 100, at most 896 / 4 = 224 nodes fit. This is an upper bound taken from the end of the
  // buffer, not the tree's real number of nodes. Links have 16 bits, hence the cap.
  uint64_t maxNodes = (c.size - nodesOffset - 4) / 4;
  if (maxNodes > 0x10000) maxNodes = 0x10000;
  if (maxNodes == 0) return dt_loc_Bad("Nodes block out of range");
  int code = KX_OOC_OK;
  // One bit per possible node, rounded up to whole bytes: 224 nodes take 28.
  auto *reached = static_cast<uint8_t *>(tts_kx_OOCAllocator_Calloc(t->allocator, (size_t)(maxNodes + 7) / 8, 1, &code));
  if (reached == nullptr) return dt_loc_AllocCode(code);
  reached[0] = 1;
  // One upward pass is enough: both successors of a node have higher numbers, so whatever can
  // reach a node has marked it before its turn comes.
  for (uint64_t i = 0; i < maxNodes && code == KX_OOC_OK; ++i) {
    // Records that nothing leads to are passed over, since the bytes behind the last node may
    // belong to other blocks.
    if (!(reached[i / 8] & (1u << (i % 8)))) continue;
    const uint8_t *record = t->nodes.node0 + 4 * i;
    const TAMR_U16 question = tts_kx_dt_U16(record);
    // For a leaf node this is the offset of its leaf; for a question it is the node to go to when
    // the answer is true.
    const TAMR_U16 link = tts_kx_dt_U16(record + 2);
    if (question == KX_DT_LEAF_NODE) {
      code = dt_loc_CheckLeaf(c, link);
      continue;
    }
    code = dt_loc_CheckQuestion(c, question);
    if (code != KX_OOC_OK) break;
    // A false answer goes to the next record, a true one to the link, and both must exist. As the
    // link must be above i, each step of a walk moves upwards and the walk has to end.
    if (i + 1 >= maxNodes || link <= i || link >= maxNodes) {
      code = dt_loc_Bad("Node link out of range");
      break;
    }
    reached[(i + 1) / 8] |= (uint8_t)(1u << ((i + 1) % 8));
    reached[link / 8] |= (uint8_t)(1u << (link % 8));
  }
  // Errors in the loop break out instead of returning, so that the marks are freed on every path.
  tts_kx_OOCAllocator_Free(t->allocator, reached);
  return code;
}

int dt_loc_CheckFallback(const DTTree *t, uint64_t offset, uint64_t size) {
  if (!dt_loc_Fits(offset, 2, size)) return dt_loc_Bad("Grapheme fall-back block out of range");
  const uint8_t *block = t->buffer.buffer + offset;
  // A 16-bit number of pairs, then two bytes per pair: a grapheme and the one that replaces it.
  const TAMR_U32 n = tts_kx_dt_U16(block);
  if (!dt_loc_Fits(offset + 2, 2ull * n, size)) return dt_loc_Bad("Grapheme fall-back block out of range");
  const uint8_t *pairs = block + 2;
  for (TAMR_U32 k = 0; k < n; ++k) {
    // Replacements are later used as indices into the start-node table, so both ids must be known
    // graphemes.
    if (pairs[2 * k] >= t->graphemes->count || pairs[2 * k + 1] >= t->graphemes->count)
      return dt_loc_Bad("Grapheme fall-back id out of range");
    // Strictly ascending first ids also rule out two fall-backs for one grapheme.
    if (k > 0 && pairs[2 * k] <= pairs[2 * k - 2]) return dt_loc_Bad("Grapheme fall-back pairs not ascending");
  }
  // Following fall-backs from any grapheme must end within n steps.
  for (TAMR_U32 k = 0; k < n; ++k) {
    // Each lookup uses up one pair, so a chain without a cycle ends within n steps. The pairs 1 to
    // 2 and 2 to 1 go round for ever and are refused at the third step. Traverse relies on this,
    // as its loop has no counter.
    uint8_t current = pairs[2 * k + 1];
    for (TAMR_U32 steps = 0; tts_kx_DTGraphemeFallback_GetFallback(t->fallback, current, &current);)
      if (++steps > n) return dt_loc_Bad("Grapheme fall-back cycle");
  }
  return KX_OOC_OK;
}

// The node number a walk from `node` reaches through the top chain of
// grapheme-selection questions for grapheme g.
TAMR_U16 dt_loc_StartNode(const DTTree *t, uint8_t g) {
  // These questions look at nothing but the grapheme itself, so the answer is the same in every
  // word and can be worked out once. If node 0 asks for grapheme 3 and node 1 for grapheme 5 with
  // link 20, grapheme 5 goes from 0 to 1 to 20 and carries on there until a leaf or another type
  // of question.
  TAMR_U32 node = 0;
  for (;;) {
    const uint8_t *record = t->nodes.node0 + 4 * node;
    const TAMR_U16 question = tts_kx_dt_U16(record);
    if (question == KX_DT_LEAF_NODE) break;
    const uint8_t *q = t->questions->data + question;
    if (q[0] != KX_DTQ_TG) break;
    node = q[2] == g ? tts_kx_dt_U16(record + 2) : node + 1;
  }
  return (TAMR_U16)node;
}

// Checks the extent of the blocks, then sets up the views on them, and only then follows the
// offsets inside them. A failure may leave the tree partly built; the constructor undoes it.
int dt_loc_Build(DTTree *t, const void *buffer) {
  int code = tts_kx_DTBuffer_Con(&t->buffer, buffer);
  if (code != KX_OOC_OK) return code;
  const uint8_t *b = t->buffer.buffer;
  DtCheck c{};
  c.buffer = b;
  // Block offsets in the header count from the start of the buffer, and this size is the bound for
  // all of them.
  c.size = tts_kx_dt_U32(b + KX_DT_HDR_SIZE);
  const uint64_t nodes = tts_kx_dt_U32(b + KX_DT_HDR_NODES), leafs = tts_kx_dt_U32(b + KX_DT_HDR_LEAFS),
                 pps = tts_kx_dt_U32(b + KX_DT_HDR_PSEUDO), phonemes = tts_kx_dt_U32(b + KX_DT_HDR_PHONEMES),
                 graphemes = tts_kx_dt_U32(b + KX_DT_HDR_GRAPHEMES), questions = tts_kx_dt_U32(b + KX_DT_HDR_QUESTIONS),
                 params = tts_kx_dt_U32(b + KX_DT_HDR_PARAMS), fallback = tts_kx_dt_U32(b + KX_DT_HDR_FALLBACK);
  // Requires the four leading bytes and at least one node record; the tests below likewise cover
  // only the fixed part of each block.
  if (!dt_loc_Fits(nodes, 8, c.size)) return dt_loc_Bad("Nodes block out of range");
  if (!dt_loc_Fits(leafs, 4, c.size)) return dt_loc_Bad("Leafs block out of range");
  if (!dt_loc_Fits(pps, 2, c.size)) return dt_loc_Bad("Pseudo-phonemes block out of range");
  if (!dt_loc_Fits(phonemes, 2, c.size)) return dt_loc_Bad("Phonemes block out of range");
  if (!dt_loc_Fits(questions, 4, c.size)) return dt_loc_Bad("Questions block out of range");
  if (!dt_loc_Fits(params, 4 * KX_DT_DEF_COUNT, c.size)) return dt_loc_Bad("Default-parameter block out of range");
  tts_kx_DTNodeBuffer_Con(&t->nodes, b + nodes);
  tts_kx_DTLeafBuffer_Con(&t->leafs, b + leafs);
  tts_kx_DTPPBuffer_Con(&t->pseudoPhonemes, b + pps);
  tts_kx_DTPhonemeBuffer_Con(&t->phonemes, b + phonemes);
  code = tts_kx_PNEW_DTGraphemeBuffer_Con(t->allocator, t->allocator, b + graphemes, c.size - graphemes,
                                          &t->graphemes);
  if (code != KX_OOC_OK) return code;
  code = tts_kx_PNEW_DTQuestionBuffer_Con(t->allocator, t->allocator, b + questions, &t->questions);
  if (code != KX_OOC_OK) return code;
  // Must be set before the parameter is read on the next line.
  t->params = b + params;
  // The same ceiling as in the search's bin setter, so a search can always be created with the
  // tree's default count.
  if (tts_kx_DTTree_Param(t, KX_DT_DEF_HIST_BINS) > KX_DT_MAX_HIST_BINS) return dt_loc_Bad("Histogram bin count out of range");
  // An offset of 0 means that the tree has no fall-backs, and t->fallback is then left unset.
  // Otherwise it points at a member of the tree itself and is never freed on its own.
  if (fallback != 0) {
    tts_kx_DTGraphemeFallback_Con(&t->fallbackView, b + fallback);
    t->fallback = &t->fallbackView;
  }
  tts_kx_DTNode_Con(&t->node, t->nodes.node0);

  c.graphemes = t->graphemes;
  c.leafData = b + leafs + 4;
  // The limit starts behind the block's four leading bytes: with a size of 1000 and leafs at 200,
  // it is 796.
  c.leafLimit = c.size - leafs - 4;
  c.ppData = t->pseudoPhonemes.data;
  c.ppLimit = c.size - pps - 2;
  c.phData = t->phonemes.data;
  c.phLimit = c.size - phonemes - 2;
  c.qData = t->questions->data;
  c.qLimit = c.size - questions - 4;
  // Has to come before the start nodes are computed, since that walk reads nodes and questions
  // without bounds tests.
  if ((code = dt_loc_CheckNodes(t, c, nodes)) != KX_OOC_OK) return code;
  if (t->fallback != nullptr && (code = dt_loc_CheckFallback(t, fallback, c.size)) != KX_OOC_OK) return code;

  t->startNodes = static_cast<TAMR_U16 *>(
      tts_kx_OOCAllocator_Calloc(t->allocator, t->graphemes->count, sizeof(TAMR_U16), &code));
  if (t->startNodes == nullptr) return dt_loc_AllocCode(code);
  // One entry for each grapheme id, so any id below the count is a valid index.
  for (TAMR_U32 g = 0; g < t->graphemes->count; ++g) t->startNodes[g] = dt_loc_StartNode(t, (uint8_t)g);
  return KX_OOC_OK;
}

// The leaf the walk from the grapheme's start node reaches.
const uint8_t *dt_loc_Walk(DTTree *t, TAMR_U32 position, const uint8_t *ids, TAMR_U32 count,
                           const TAMR_U16 *history, TAMR_U32 historyLength) {
  // Skips the leading questions already answered for this grapheme. The id at this position must
  // be below the grapheme count; it is not tested here.
  TAMR_U32 node = t->startNodes[ids[position]];
  const uint8_t *record = t->nodes.node0 + 4 * node;
  for (TAMR_U16 question; (question = tts_kx_dt_U16(record)) != KX_DT_LEAF_NODE;) {
    const DTQuestion *q = tts_kx_DTQuestionBuffer_BorrowQuestion(t->questions, question);
    // The answer can depend on the neighbouring graphemes and on the pseudo-phonemes chosen so
    // far, which is why each hypothesis needs its own walk.
    node = tts_kx_DTQuestion_IsTrue(q, (TAMR_S32)position, ids, count, history, historyLength)
               ? tts_kx_dt_U16(record + 2)
               : node + 1;
    record = t->nodes.node0 + 4 * node;
  }
  // Leaves the tree's node view on the leaf just reached, so a traversal changes the tree object.
  t->node.node = record;
  return tts_kx_DTLeafBuffer_GetPLeaf(&t->leafs, tts_kx_dt_U16(record + 2));
}

// A leaf that hands its grapheme to the fall-back: no candidate, or a
// single candidate with the fall-back pseudo-phoneme.
bool dt_loc_WantsFallback(const uint8_t *leaf) {
  const TAMR_U16 flags = tts_kx_dt_LeafFlags(leaf);
  // The last flag on the first entry shows that it is the only one. A leaf with several candidates
  // is kept even if its first has the fall-back pseudo-phoneme.
  return (flags & KX_DT_LEAF_NO_CANDIDATE) != 0 ||
         ((flags & KX_DT_LEAF_LAST) != 0 && tts_kx_dt_LeafPP(leaf) == KX_DT_PP_FALLBACK);
}

}  // namespace

const OOCClass tts_kx___DTTree = {sizeof(DTTree), tts_kx_GetObjectClass, tts_kx_DTTree_Des};
const OOCClass *tts_kx_GetDTTreeClass(void) { return &tts_kx___DTTree; }

int tts_kx_PNEW_DTTree_Con(OOCAllocator *alloc, OOCAllocator *treeAlloc, const void *buffer, DTTree **tree) {
  int code = dt_loc_New(alloc, tree);
  if (code != KX_OOC_OK) return code;
  (*tree)->object.cls = &tts_kx___DTTree;
  (*tree)->allocator = treeAlloc;
  // Runs after class and allocator are set, as the build allocates through the tree and a failed
  // one is undone through its class.
  code = dt_loc_Build(*tree, buffer);
  return code == KX_OOC_OK ? code : dt_loc_Undo(alloc, tree, code);
}

// Stops at the first failure with that pointer still set, while parts already deleted have theirs
// cleared. The buffer is not freed here.
int tts_kx_DTTree_Des(void *object) {
  auto *t = static_cast<DTTree *>(object);
  int code = tts_kx_OOC_PlacementDeleteObject(t->allocator, t->questions);
  if (code != KX_OOC_OK) return code;
  t->questions = nullptr;
  if ((code = tts_kx_OOC_PlacementDeleteObject(t->allocator, t->graphemes)) != KX_OOC_OK) return code;
  t->graphemes = nullptr;
  // Only cleared, since it points into the tree object.
  t->fallback = nullptr;
  tts_kx_OOCAllocator_Free(t->allocator, t->startNodes);
  tts_kx_OOCAllocator_Free(t->allocator, t->fallbackIds);
  t->startNodes = nullptr;
  t->fallbackIds = nullptr;
  t->fallbackCapacity = 0;
  return tts_kx_Object_Des(object);
}

// Writes to the tree's node view and fall-back ids, so one tree must not be traversed from two
// threads at once.
int tts_kx_DTTree_Traverse(DTTree *t, TAMR_U32 position, const uint8_t *ids, TAMR_U32 count,
                           const TAMR_U16 *history, TAMR_U32 historyLength, const uint8_t **leaf) {
  *leaf = dt_loc_Walk(t, position, ids, count, history, historyLength);
  // The first leaf stands if the tree has no fall-backs, if the leaf does not ask for one, or if
  // this grapheme has none.
  uint8_t fallback = 0;
  if (t->fallback == nullptr || !dt_loc_WantsFallback(*leaf) ||
      !tts_kx_DTGraphemeFallback_GetFallback(t->fallback, ids[position], &fallback))
    return KX_OOC_OK;
  // The walk again with the fall-back grapheme in place, as long as the
  // leaf reached hands on again (the pairs form no cycle).
  if (count > t->fallbackCapacity) {
    int code = KX_OOC_OK;
    void *grown = tts_kx_OOCAllocator_Realloc(t->allocator, t->fallbackIds, count, &code);
    if (grown == nullptr) return dt_loc_AllocCode(code);
    t->fallbackIds = static_cast<uint8_t *>(grown);
    t->fallbackCapacity = count;
  }
  // The replacement is made in a copy, since the ids belong to the caller and later steps need
  // them unchanged. All other positions keep their graphemes, so questions about neighbours are
  // answered as before.
  tts_kx_cstdlib_memcpy(t->fallbackIds, ids, count);
  do {
    // With fall-backs 7 to 4 and 4 to 2, a walk for 7 is repeated with 4, and with 2 if that leaf
    // hands on again. When the chain ends, the last leaf is the result, even if it still asks for
    // a fall-back.
    t->fallbackIds[position] = fallback;
    *leaf = dt_loc_Walk(t, position, t->fallbackIds, count, history, historyLength);
  } while (dt_loc_WantsFallback(*leaf) && tts_kx_DTGraphemeFallback_GetFallback(t->fallback, fallback, &fallback));
  return KX_OOC_OK;
}
