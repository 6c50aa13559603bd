// Decision-tree buffers: the header check, the thin views into the blocks,
// the grapheme table with its initials, the question objects and the
// grapheme parser.
#include "frontend/pronunciation/decisiontrees/dt_local.h"
#include "platform/cstdlib.h"
#include "platform/errcodes.h"

namespace {

// PNEW and PDELETE of a view whose Con takes one pointer.
template <typename V, int (*Con)(V *, const void *)>
int dt_loc_NewView(OOCAllocator *alloc, const void *pointer, V **view) {
  // The view comes zeroed from dt_loc_New, so Con starts from null fields. On success the caller
  // owns the record and gives it back through the matching PDELETE function with the same
  // allocator.
  int code = dt_loc_New(alloc, view);
  if (code != KX_OOC_OK) return code;
  code = Con(*view, pointer);
  // A view has no class record, so a failed Con is undone by freeing the memory directly instead
  // of through dt_loc_Undo. Clearing *view keeps the caller from holding a dangling pointer.
  if (code != KX_OOC_OK) {
    tts_kx_OOCAllocator_Free(alloc, *view);
    *view = nullptr;
  }
  return code;
}

// Frees only the view record. The block it looks into belongs to whoever supplied the buffer and
// must outlive the view. A null view is accepted and counts as success.
template <typename V>
int dt_loc_DeleteView(OOCAllocator *alloc, V *view) {
  if (view != nullptr) tts_kx_OOCAllocator_Free(alloc, view);
  return KX_OOC_OK;
}

const uint8_t *dt_loc_Bytes(const void *p) { return static_cast<const uint8_t *>(p); }

}  // namespace

// ---------------------------------------------------------------------------
// Views

int tts_kx_DTBuffer_Con(DTBuffer *view, const void *buffer) {
  // Cleared first, so that a rejected header leaves the view without a buffer; the pointer is set
  // only after every check has passed.
  view->buffer = nullptr;
  const uint8_t *b = dt_loc_Bytes(buffer);
  if (b == nullptr) return tts_kx_err_GenerateErrorArg("pBuffer");
  // No length comes with the pointer, so the caller must supply at least the whole header. The
  // size checked against below is the one the header itself states.
  const TAMR_U32 version = tts_kx_dt_U32(b + KX_DT_HDR_VERSION);
  if (version != KX_DT_FORMAT_VERSION) return tts_kx_err_GenerateErrorVersion("DTBuffer version 4 expected");
  if (tts_kx_dt_U32(b + KX_DT_HDR_BUILD) != KX_DT_BUILD_ID) return tts_kx_err_GenerateErrorData("Invalid build ID");
  // Held in 64 bits, like the offsets it is compared with. An offset equal to the size still
  // passes, and only the start of a block is checked here, not its extent.
  const uint64_t size = tts_kx_dt_U32(b + KX_DT_HDR_SIZE);
  static const struct {
    TAMR_U32 word;
    const char *message;
  } blocks[] = {
      {KX_DT_HDR_NODES, "Nodes block offset out of range"},
      {KX_DT_HDR_LEAFS, "Leafs block offset out of range"},
      {KX_DT_HDR_PSEUDO, "Pseudo-phonemes block offset out of range"},
      {KX_DT_HDR_GRAPHEMES, "Graphemes block offset out of range"},
      {KX_DT_HDR_QUESTIONS, "Questions block offset out of range"},
      {KX_DT_HDR_PARAMS, "Default-parameter block offset out of range"},
      {KX_DT_HDR_PHONEMES, "Phonemes block offset out of range"},
      {KX_DT_HDR_FALLBACK, "Grapheme fall-back block offset out of range"},
  };
  // The blocks are tested in table order, so with several bad offsets the first one listed decides
  // the message.
  for (const auto &block : blocks)
    if ((uint64_t)tts_kx_dt_U32(b + block.word) > size) return tts_kx_err_GenerateErrorData(block.message);
  view->buffer = b;
  return KX_OOC_OK;
}

int tts_kx_PNEW_DTBuffer_Con(OOCAllocator *alloc, const void *buffer, DTBuffer **view) {
  return dt_loc_NewView<DTBuffer, tts_kx_DTBuffer_Con>(alloc, buffer, view);
}
int tts_kx_PDELETE_DTBuffer(OOCAllocator *alloc, DTBuffer *view) { return dt_loc_DeleteView(alloc, view); }

// The nodes begin after a 4-byte word at the start of the block. The pointer is not checked, so
// the block must be valid.
int tts_kx_DTNodeBuffer_Con(DTNodeBuffer *view, const void *block) {
  view->block = dt_loc_Bytes(block);
  view->node0 = view->block + 4;
  return KX_OOC_OK;
}
int tts_kx_PNEW_DTNodeBuffer_Con(OOCAllocator *alloc, const void *block, DTNodeBuffer **view) {
  return dt_loc_NewView<DTNodeBuffer, tts_kx_DTNodeBuffer_Con>(alloc, block, view);
}
int tts_kx_PDELETE_DTNodeBuffer(OOCAllocator *alloc, DTNodeBuffer *view) { return dt_loc_DeleteView(alloc, view); }

int tts_kx_DTLeafBuffer_Con(DTLeafBuffer *view, const void *block) {
  view->block = dt_loc_Bytes(block);
  return KX_OOC_OK;
}
int tts_kx_PNEW_DTLeafBuffer_Con(OOCAllocator *alloc, const void *block, DTLeafBuffer **view) {
  return dt_loc_NewView<DTLeafBuffer, tts_kx_DTLeafBuffer_Con>(alloc, block, view);
}
int tts_kx_PDELETE_DTLeafBuffer(OOCAllocator *alloc, DTLeafBuffer *view) { return dt_loc_DeleteView(alloc, view); }
// The leaf count is the 32-bit word that opens the block; the leaf data follows it directly.
TAMR_U32 tts_kx_DTLeafBuffer_GetNumLeafs(const DTLeafBuffer *view) { return tts_kx_dt_U32(view->block); }
// The offset counts bytes from the end of the count word and is not a leaf index: offset 0 gives
// block + 4, offset 10 gives block + 14. It is not checked against the block.
const uint8_t *tts_kx_DTLeafBuffer_GetPLeaf(const DTLeafBuffer *view, TAMR_U16 offset) {
  return view->block + 4 + offset;
}

int tts_kx_DTLeaf_Con(DTLeaf *view, const void *leaf) {
  view->leaf = dt_loc_Bytes(leaf);
  return KX_OOC_OK;
}
int tts_kx_PNEW_DTLeaf_Con(OOCAllocator *alloc, const void *leaf, DTLeaf **view) {
  return dt_loc_NewView<DTLeaf, tts_kx_DTLeaf_Con>(alloc, leaf, view);
}
int tts_kx_PDELETE_DTLeaf(OOCAllocator *alloc, DTLeaf *view) { return dt_loc_DeleteView(alloc, view); }

int tts_kx_DTNode_Con(DTNode *view, const void *node) {
  view->node = dt_loc_Bytes(node);
  return KX_OOC_OK;
}
int tts_kx_PNEW_DTNode_Con(OOCAllocator *alloc, const void *node, DTNode **view) {
  return dt_loc_NewView<DTNode, tts_kx_DTNode_Con>(alloc, node, view);
}
int tts_kx_PDELETE_DTNode(OOCAllocator *alloc, DTNode *view) { return dt_loc_DeleteView(alloc, view); }

// The data starts behind a 2-byte word, unlike the node and leaf blocks, whose leading word takes
// 4 bytes.
int tts_kx_DTPPBuffer_Con(DTPPBuffer *view, const void *block) {
  view->block = dt_loc_Bytes(block);
  view->data = view->block + 2;
  return KX_OOC_OK;
}
int tts_kx_PNEW_DTPPBuffer_Con(OOCAllocator *alloc, const void *block, DTPPBuffer **view) {
  return dt_loc_NewView<DTPPBuffer, tts_kx_DTPPBuffer_Con>(alloc, block, view);
}
int tts_kx_PDELETE_DTPPBuffer(OOCAllocator *alloc, DTPPBuffer *view) { return dt_loc_DeleteView(alloc, view); }

int tts_kx_DTPhonemeBuffer_Con(DTPhonemeBuffer *view, const void *block) {
  view->block = dt_loc_Bytes(block);
  view->data = view->block + 2;
  return KX_OOC_OK;
}
int tts_kx_PNEW_DTPhonemeBuffer_Con(OOCAllocator *alloc, const void *block, DTPhonemeBuffer **view) {
  return dt_loc_NewView<DTPhonemeBuffer, tts_kx_DTPhonemeBuffer_Con>(alloc, block, view);
}
int tts_kx_PDELETE_DTPhonemeBuffer(OOCAllocator *alloc, DTPhonemeBuffer *view) {
  return dt_loc_DeleteView(alloc, view);
}

int tts_kx_DTGraphemeFallback_Con(DTGraphemeFallback *view, const void *block) {
  view->block = dt_loc_Bytes(block);
  return KX_OOC_OK;
}
int tts_kx_PNEW_DTGraphemeFallback_Con(OOCAllocator *alloc, const void *block, DTGraphemeFallback **view) {
  return dt_loc_NewView<DTGraphemeFallback, tts_kx_DTGraphemeFallback_Con>(alloc, block, view);
}
int tts_kx_PDELETE_DTGraphemeFallback(OOCAllocator *alloc, DTGraphemeFallback *view) {
  return dt_loc_DeleteView(alloc, view);
}

// Binary search over byte pairs (id, fall-back) that follow a 16-bit pair count; the pairs must be
// in ascending order of id. With the pairs (3,7), (5,1), (9,2) and id 9, the first probe reads key
// 5, moves lo to 2, and the next probe finds 9 and stores 2. Returns 1 on a hit; on a miss it
// returns 0 and leaves *fallback untouched.
int tts_kx_DTGraphemeFallback_GetFallback(const DTGraphemeFallback *view, uint8_t id, uint8_t *fallback) {
  const uint8_t *pairs = view->block + 2;
  // Signed bounds, because hi becomes -1 for an empty table or for an id below the first key, and
  // that must end the loop.
  TAMR_S32 lo = 0, hi = (TAMR_S32)tts_kx_dt_U16(view->block) - 1;
  while (lo <= hi) {
    const TAMR_S32 mid = (lo + hi) / 2;
    const uint8_t key = pairs[2 * mid];
    if (key == id) {
      *fallback = pairs[2 * mid + 1];
      return 1;
    }
    if (key < id)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Graphemes

const OOCClass tts_kx___DTGraphemeBuffer = {sizeof(DTGraphemeBuffer), tts_kx_GetObjectClass,
                                            tts_kx_DTGraphemeBuffer_Des};
const OOCClass *tts_kx_GetDTGraphemeBufferClass(void) { return &tts_kx___DTGraphemeBuffer; }

// Builds the lookup tables over a block made of a 32-bit block size, a 16-bit count and then that
// many NUL-terminated strings. The record comes from `alloc`, the two tables from `tableAlloc`.
// The strings are not copied, so the block must outlive the object.
int tts_kx_PNEW_DTGraphemeBuffer_Con(OOCAllocator *alloc, OOCAllocator *tableAlloc, const void *block,
                                     uint64_t available, DTGraphemeBuffer **object) {
  int code = dt_loc_New(alloc, object);
  if (code != KX_OOC_OK) return code;
  DTGraphemeBuffer *g = *object;
  // Class and allocator are set before the first check that can fail, because dt_loc_Undo runs the
  // class destructor, which frees the tables through g->allocator.
  g->object.cls = &tts_kx___DTGraphemeBuffer;
  g->allocator = tableAlloc;
  g->block = dt_loc_Bytes(block);
  // The size and count words take 6 bytes, so this test has to come before either is read.
  if (available < 6) return dt_loc_Undo(alloc, object, tts_kx_err_GenerateErrorData("Grapheme block is corrupt"));
  const uint64_t blockSize = tts_kx_dt_U32(g->block);
  const TAMR_U32 n = tts_kx_dt_U16(g->block + 4);
  // Grapheme ids and the count are stored in single bytes, hence the limit of 255. Keeping
  // blockSize within `available` keeps the string scan below inside the caller's buffer.
  if (blockSize < 6 || blockSize > available || n == 0 || n > 255)
    return dt_loc_Undo(alloc, object, tts_kx_err_GenerateErrorData("Grapheme block is corrupt"));
  g->count = (uint8_t)n;

  // The extra slot receives the position after the last string, so the extent of every string, the
  // last included, follows from the start of the next one.
  g->strings = static_cast<const uint8_t **>(tts_kx_OOCAllocator_Calloc(tableAlloc, n + 1, sizeof(*g->strings), &code));
  if (g->strings == nullptr) return dt_loc_Undo(alloc, object, dt_loc_AllocCode(code));
  const uint8_t *end = g->block + blockSize;
  const uint8_t *p = g->block + 6;
  // Counts runs of neighbouring strings with the same first byte, to size the initials table. The
  // first string opens the first run: "a", "ab", "b" give 2.
  TAMR_U32 initials = 1;
  for (TAMR_U32 i = 0; i < n; ++i) {
    g->strings[i] = p;
    // When the count promises more strings than the block holds, p has reached `end`; the search
    // is then skipped and the null result rejects the block.
    const uint8_t *nul = p < end ? static_cast<const uint8_t *>(tts_kx_cstdlib_memchr(p, 0, (size_t)(end - p))) : nullptr;
    // An empty grapheme would match without moving the parser on.
    if (nul == nullptr || nul == p)
      return dt_loc_Undo(alloc, object, tts_kx_err_GenerateErrorData("Grapheme block is corrupt"));
    if (i > 0 && p[0] != g->strings[i - 1][0]) ++initials;
    p = nul + 1;
  }
  g->strings[n] = p;

  g->initials = static_cast<DTGraphemeInitial *>(
      tts_kx_OOCAllocator_Calloc(tableAlloc, initials, sizeof(DTGraphemeInitial), &code));
  if (g->initials == nullptr) return dt_loc_Undo(alloc, object, dt_loc_AllocCode(code));
  TAMR_U32 k = 0;
  g->initials[k++] = {g->strings[0], 0};
  // Opens a new entry under the same condition as the counting pass, a first byte that differs
  // from the previous string's, so the entries filled match the number allocated. Each entry keeps
  // the id of the first string of its run.
  for (TAMR_U32 i = 1; i < n; ++i)
    if (g->strings[i][0] != g->initials[k - 1].string[0]) g->initials[k++] = {g->strings[i], (uint8_t)i};
  g->numInitials = (uint8_t)k;
  // Insertion sort by the first byte as a signed value (at most 255 entries).
  for (TAMR_U32 i = 1; i < k; ++i) {
    // Signed order puts bytes from 0x80 up first: 0xC3 counts as -61 and sorts before 'a' (97).
    // FirstGraphemeID searches with the same signed comparison, so both must change together. Ids
    // travel with their entries, and g->strings keeps its order.
    const DTGraphemeInitial e = g->initials[i];
    TAMR_U32 j = i;
    for (; j > 0 && (int8_t)g->initials[j - 1].string[0] > (int8_t)e.string[0]; --j) g->initials[j] = g->initials[j - 1];
    g->initials[j] = e;
  }
  return KX_OOC_OK;
}

// Also runs on a partly built object through dt_loc_Undo. It releases the two tables only; the
// grapheme block is not the object's to free.
int tts_kx_DTGraphemeBuffer_Des(void *object) {
  auto *g = static_cast<DTGraphemeBuffer *>(object);
  tts_kx_OOCAllocator_Free(g->allocator, g->initials);
  tts_kx_OOCAllocator_Free(g->allocator, const_cast<uint8_t **>(g->strings));
  g->initials = nullptr;
  g->strings = nullptr;
  return tts_kx_Object_Des(object);
}

// Finds the run of graphemes that starts with the first byte of `text` and returns the id of its
// first member, which is where a caller starts comparing whole strings. At the end of a text the
// byte is NUL, which no grapheme starts with, so the result is KX_DT_NO_GRAPHEME.
uint8_t tts_kx_DTGraphemeBuffer_FirstGraphemeID(const DTGraphemeBuffer *g, const char *text) {
  const int8_t c = (int8_t)text[0];
  TAMR_S32 lo = 0, hi = (TAMR_S32)g->numInitials - 1;
  while (lo <= hi) {
    const TAMR_S32 mid = (lo + hi) / 2;
    const int8_t key = (int8_t)g->initials[mid].string[0];
    if (key == c) return g->initials[mid].id;
    if (key < c)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return KX_DT_NO_GRAPHEME;
}

// ---------------------------------------------------------------------------
// Questions. Operands follow the type byte: d[1] is the context offset
// (TG: not read), then the values.

namespace {

int dtq_loc_NoIsTrue(const DTQuestion *, TAMR_S32, const uint8_t *, TAMR_U32, const TAMR_U16 *, TAMR_U32) {
  return 0;
}

// The grapheme id at the question's context, or -1 outside the word.
int dtq_loc_Grapheme(const DTQuestion *q, TAMR_S32 position, const uint8_t *ids, TAMR_U32 count) {
  // The context byte is signed: 0xFF at position 2 means one grapheme back, index 1.
  const TAMR_S32 i = position + (int8_t)q->data[1];
  // The negative test comes before the unsigned cast, and the -1 result cannot equal a stored id,
  // which is a byte.
  if (ids == nullptr || i < 0 || (TAMR_U32)i >= count) return -1;
  return ids[i];
}

// The history value at the question's context, or -1 outside it.
TAMR_S32 dtq_loc_History(const DTQuestion *q, const TAMR_U16 *history, TAMR_U32 length) {
  // Counted from the end of the history: with 5 values, offset -1 reads index 4, the last one. An
  // offset of 0 or more falls outside and gives -1.
  const TAMR_S32 h = (TAMR_S32)length + (int8_t)q->data[1];
  if (history == nullptr || h < 0 || (TAMR_U32)h >= length) return -1;
  return history[h];
}

// Compares with the single id at data[2]. Outside the word the helper's -1 differs from every byte
// value, so the answer is 0 without a separate test.
int dtq_loc_SG(const DTQuestion *q, TAMR_S32 position, const uint8_t *ids, TAMR_U32 count, const TAMR_U16 *,
               TAMR_U32) {
  return dtq_loc_Grapheme(q, position, ids, count) == q->data[2];
}

// Set membership: data[2] is the number of ids and they follow from data[3]. The scan is linear,
// so their order does not matter, and an empty set answers 0.
int dtq_loc_GP(const DTQuestion *q, TAMR_S32 position, const uint8_t *ids, TAMR_U32 count, const TAMR_U16 *,
               TAMR_U32) {
  const int g = dtq_loc_Grapheme(q, position, ids, count);
  if (g < 0) return 0;
  const uint8_t n = q->data[2];
  for (uint8_t k = 0; k < n; ++k)
    if (q->data[3 + k] == g) return 1;
  return 0;
}

// Same operands as the GP question, but the ids must be in ascending order, since a binary search
// over unsorted ids would miss members.
int dtq_loc_GPBin(const DTQuestion *q, TAMR_S32 position, const uint8_t *ids, TAMR_U32 count, const TAMR_U16 *,
                  TAMR_U32) {
  const int g = dtq_loc_Grapheme(q, position, ids, count);
  if (g < 0) return 0;
  TAMR_S32 lo = 0, hi = (TAMR_S32)q->data[2] - 1;
  while (lo <= hi) {
    const TAMR_S32 mid = (lo + hi) / 2;
    const int v = q->data[3 + mid];
    if (v == g) return 1;
    if (v < g)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

// Looks at the current grapheme itself with no context offset. Neither `ids` nor `position` is
// checked, so the caller must pass a position inside the word.
int dtq_loc_TG(const DTQuestion *q, TAMR_S32 position, const uint8_t *ids, TAMR_U32, const TAMR_U16 *, TAMR_U32) {
  return ids[position] == q->data[2];
}

// The 16-bit operand follows the offset byte directly, at data + 2, with no count. A missing
// history value is -1 and cannot equal it.
int dtq_loc_SP(const DTQuestion *q, TAMR_S32, const uint8_t *, TAMR_U32, const TAMR_U16 *history, TAMR_U32 length) {
  return dtq_loc_History(q, history, length) == (TAMR_S32)tts_kx_dt_U16(q->data + 2);
}

// The count is the byte at data[2] and the 16-bit values start at data + 3, two bytes apart, so
// value 1 is read at data + 5.
int dtq_loc_PP(const DTQuestion *q, TAMR_S32, const uint8_t *, TAMR_U32, const TAMR_U16 *history, TAMR_U32 length) {
  const TAMR_S32 v = dtq_loc_History(q, history, length);
  if (v < 0) return 0;
  const uint8_t n = q->data[2];
  for (uint8_t k = 0; k < n; ++k)
    if (tts_kx_dt_U16(q->data + 3 + 2 * k) == v) return 1;
  return 0;
}

// Same operands as the PP question, with the values in ascending order for the binary search.
int dtq_loc_PPBin(const DTQuestion *q, TAMR_S32, const uint8_t *, TAMR_U32, const TAMR_U16 *history,
                  TAMR_U32 length) {
  const TAMR_S32 v = dtq_loc_History(q, history, length);
  if (v < 0) return 0;
  TAMR_S32 lo = 0, hi = (TAMR_S32)q->data[2] - 1;
  while (lo <= hi) {
    const TAMR_S32 mid = (lo + hi) / 2;
    const TAMR_S32 w = tts_kx_dt_U16(q->data + 3 + 2 * mid);
    if (w == v) return 1;
    if (w < v)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return 0;
}

// Grapheme 0 separates words. Ahead (offset >= 0): beyond the word's end,
// or at the first separator of a run. Behind: before the word's start, or
// at the last separator of a run.
int dtq_loc_WB(const DTQuestion *q, TAMR_S32 position, const uint8_t *ids, TAMR_U32 count, const TAMR_U16 *,
               TAMR_U32) {
  // With ids 5, 0, 0, 7, looking ahead from position 0 gives 1 at offset 1 (index 1, preceded by
  // 5) and 0 at offset 2 (preceded by a separator). Looking back from position 3 gives 1 at offset
  // -1 (index 2, followed by 7) and 0 at offset -2.
  const TAMR_S32 o = (int8_t)q->data[1];
  const TAMR_S32 i = position + o;
  if (o >= 0) {
    if (i >= (TAMR_S32)count) return 1;
    if (ids == nullptr || ids[i] != 0) return 0;
    // The test for index 0 must stay first: it keeps ids[i - 1] from reading before the array.
    return i == 0 || ids[i - 1] != 0;
  }
  // A context still beyond the end when looking back is no boundary, whereas the same index counts
  // as one when looking ahead.
  if (i >= (TAMR_S32)count) return 0;
  if (i < 0) return 1;
  if (ids == nullptr || ids[i] != 0) return 0;
  // The last index is tested first, so that ids[i + 1] stays inside the array.
  return i == (TAMR_S32)count - 1 || ids[i + 1] != 0;
}

}  // namespace

// The base class of the question types, whose function answers 0. A class record is the object
// header followed by the answer function, and instances point at the header.
const DTQuestionClass tts_kx___DTQuestion = {{sizeof(DTQuestion), tts_kx_GetObjectClass, tts_kx_Object_Des},
                                             dtq_loc_NoIsTrue};
const OOCClass *tts_kx_GetDTQuestionClass(void) { return &tts_kx___DTQuestion.object; }

// Generates the class record, its getter and the constructor for one question type. The types
// share the DTQuestion layout and differ only in their class pointer, and so in the answer
// function. The data pointer is stored as given and may be null until a question is borrowed.
#define KX_DT_QUESTION_CLASS(Name, fn)                                                                          \
  const DTQuestionClass tts_kx___DTQuestion##Name = {                                                        \
      {sizeof(DTQuestion), tts_kx_GetDTQuestionClass, tts_kx_Object_Des}, fn};                               \
  const OOCClass *tts_kx_GetDTQuestion##Name##Class(void) { return &tts_kx___DTQuestion##Name.object; }        \
  int tts_kx_PNEW_DTQuestion##Name##_Con(OOCAllocator *alloc, const void *data, DTQuestion **q) {            \
    int code = dt_loc_New(alloc, q);                                                                         \
    if (code != KX_OOC_OK) return code;                                                                      \
    (*q)->object.cls = &tts_kx___DTQuestion##Name.object;                                                    \
    (*q)->data = dt_loc_Bytes(data);                                                                         \
    return KX_OOC_OK;                                                                                        \
  }

KX_DT_QUESTION_CLASS(PP, dtq_loc_PP)
KX_DT_QUESTION_CLASS(WB, dtq_loc_WB)
KX_DT_QUESTION_CLASS(GP, dtq_loc_GP)
KX_DT_QUESTION_CLASS(TG, dtq_loc_TG)
KX_DT_QUESTION_CLASS(SG, dtq_loc_SG)
KX_DT_QUESTION_CLASS(SP, dtq_loc_SP)
KX_DT_QUESTION_CLASS(PPBin, dtq_loc_PPBin)
KX_DT_QUESTION_CLASS(GPBin, dtq_loc_GPBin)
#undef KX_DT_QUESTION_CLASS

const OOCClass tts_kx___DTQuestionBuffer = {sizeof(DTQuestionBuffer), tts_kx_GetObjectClass,
                                            tts_kx_DTQuestionBuffer_Des};
const OOCClass *tts_kx_GetDTQuestionBufferClass(void) { return &tts_kx___DTQuestionBuffer; }

// Creates one reusable question object per type instead of one per question in the block. The
// question bytes begin after a 4-byte word.
int tts_kx_PNEW_DTQuestionBuffer_Con(OOCAllocator *alloc, OOCAllocator *questionAlloc, const void *block,
                                     DTQuestionBuffer **object) {
  int code = dt_loc_New(alloc, object);
  if (code != KX_OOC_OK) return code;
  DTQuestionBuffer *qb = *object;
  qb->object.cls = &tts_kx___DTQuestionBuffer;
  // Set before any question is made, since the destructor run by dt_loc_Undo deletes the questions
  // through this allocator.
  qb->allocator = questionAlloc;
  qb->block = dt_loc_Bytes(block);
  qb->data = qb->block + 4;
  typedef int (*NewFn)(OOCAllocator *, const void *, DTQuestion **);
  // Indexed by the type byte of a question, so the order is part of the data format: 1 is PP, 2 is
  // WB, and so on up to 8 for GPBin. Type 0 has no constructor, which is why the loop starts at 1.
  static const NewFn make[KX_DTQ_TYPES] = {nullptr,
                                           tts_kx_PNEW_DTQuestionPP_Con,
                                           tts_kx_PNEW_DTQuestionWB_Con,
                                           tts_kx_PNEW_DTQuestionGP_Con,
                                           tts_kx_PNEW_DTQuestionTG_Con,
                                           tts_kx_PNEW_DTQuestionSG_Con,
                                           tts_kx_PNEW_DTQuestionSP_Con,
                                           tts_kx_PNEW_DTQuestionPPBin_Con,
                                           tts_kx_PNEW_DTQuestionGPBin_Con};
  for (int t = 1; t < KX_DTQ_TYPES; ++t) {
    // The objects get no data yet; BorrowQuestion points them at their bytes on each use.
    code = make[t](questionAlloc, nullptr, &qb->questions[t]);
    if (code != KX_OOC_OK) return dt_loc_Undo(alloc, object, code);
  }
  return KX_OOC_OK;
}

// Stops at the first question that cannot be deleted and returns its code; the slots already
// handled are null by then, the remaining ones keep their questions.
int tts_kx_DTQuestionBuffer_Des(void *object) {
  auto *qb = static_cast<DTQuestionBuffer *>(object);
  for (DTQuestion *&q : qb->questions) {
    int code = tts_kx_OOC_PlacementDeleteObject(qb->allocator, q);
    if (code != KX_OOC_OK) return code;
    q = nullptr;
  }
  return tts_kx_Object_Des(object);
}

// The type byte at `offset` selects the shared object of that type, which is then pointed at the
// question's bytes. The result stays the buffer's and holds only until the next borrow of the same
// type, which redirects the same object. The type byte must be from 1 to KX_DTQ_TYPES - 1, as it
// indexes the table directly.
const DTQuestion *tts_kx_DTQuestionBuffer_BorrowQuestion(DTQuestionBuffer *qb, TAMR_U16 offset) {
  const uint8_t *p = qb->data + offset;
  DTQuestion *q = qb->questions[*p];
  q->data = p;
  return q;
}

// ---------------------------------------------------------------------------
// Grapheme parser

const OOCClass tts_kx___DTGraphemeParser = {sizeof(DTGraphemeParser), tts_kx_GetObjectClass,
                                            tts_kx_DTGraphemeParser_Des};
const OOCClass *tts_kx_GetDTGraphemeParserClass(void) { return &tts_kx___DTGraphemeParser; }

// The parser borrows the tree's grapheme table, so the tree must outlive it. The id buffer stays
// null until the first non-empty word is parsed.
int tts_kx_PNEW_DTGraphemeParser_Con(OOCAllocator *alloc, OOCAllocator *idAlloc, DTTree *tree,
                                     DTGraphemeParser **parser) {
  int code = dt_loc_New(alloc, parser);
  if (code != KX_OOC_OK) return code;
  (*parser)->object.cls = &tts_kx___DTGraphemeParser;
  (*parser)->allocator = idAlloc;
  (*parser)->graphemes = tree->graphemes;
  return KX_OOC_OK;
}

int tts_kx_DTGraphemeParser_Des(void *object) {
  auto *p = static_cast<DTGraphemeParser *>(object);
  tts_kx_OOCAllocator_Free(p->allocator, p->ids);
  p->ids = nullptr;
  p->capacity = p->count = 0;
  return tts_kx_Object_Des(object);
}

// Splits the word from left to right, taking at each position the first grapheme in table order
// that fits, with no backtracking. With "ch" as 1, "c" as 2 and "h" as 3, "chc" becomes 1, 2. A
// longer grapheme therefore has to stand before its own prefixes: were "c" listed ahead of "ch",
// "ch" would never be chosen.
int tts_kx_DTGraphemeParser_Parse(DTGraphemeParser *p, const char *word) {
  const uint64_t length = tts_kx_cstdlib_strlen(word);
  p->count = 0;
  // An empty word is a success with no ids; a buffer left from an earlier word is still zeroed.
  if (length == 0) {
    if (p->ids != nullptr) tts_kx_cstdlib_memset(p->ids, 0, (size_t)p->capacity);
    return KX_OOC_OK;
  }
  // Each grapheme takes at least one byte of the word, so `length` ids are enough. The buffer only
  // grows and is reused by later words.
  if (length >= p->capacity) {
    int code = KX_OOC_OK;
    void *grown = tts_kx_OOCAllocator_Realloc(p->allocator, p->ids, (size_t)length, &code);
    // The old pointer and capacity stay in place on failure, so the parser still owns its previous
    // buffer.
    if (grown == nullptr) return dt_loc_AllocCode(code);
    p->ids = static_cast<uint8_t *>(grown);
    p->capacity = length;
  }
  // Clears the whole capacity, not just `length`, so that no ids of an earlier, longer word remain
  // behind the new ones.
  tts_kx_cstdlib_memset(p->ids, 0, (size_t)p->capacity);
  const DTGraphemeBuffer *g = p->graphemes;
  const uint8_t *w = reinterpret_cast<const uint8_t *>(word);
  uint64_t pos = 0;
  while (pos < length) {
    uint8_t id = tts_kx_DTGraphemeBuffer_FirstGraphemeID(g, word + pos);
    bool matched = false;
    if (id != KX_DT_NO_GRAPHEME) {
      // The search runs on to the end of the table; strings with another first byte simply fail
      // the comparison. The count is at most 255, so the byte counter reaches it without wrapping.
      for (; id < g->count; ++id) {
        const uint64_t n = tts_kx_DTGraphemeBuffer_Length(g, id);
        // The length test comes first, so the comparison does not run past the end of the word.
        if (n <= length - pos && tts_kx_cstdlib_memcmp(g->strings[id], w + pos, (size_t)n) == 0) {
          matched = true;
          break;
        }
      }
    }
    if (!matched) {
      // Parsing is all or nothing: the ids found so far are wiped and the count reset, so a caller
      // sees no partial result next to the error.
      tts_kx_cstdlib_memset(p->ids, 0, (size_t)p->capacity);
      p->count = 0;
      return tts_kx_err_GenerateErrorData("Unknown grapheme");
    }
    p->ids[p->count++] = id;
    // This step is at least 1, because the table constructor rejects empty graphemes, so the loop
    // ends.
    pos += tts_kx_DTGraphemeBuffer_Length(g, id);
  }
  return KX_OOC_OK;
}
