// Data container and block editor over the caller's heap. Block capacities
// are 16-bit; every size is computed in size_t before it is used.
#include "platform/datac.h"

#include "platform/cstdlib.h"
#include "platform/heap.h"
#include "platform/rsrc.h"

namespace {

// Descriptor of one block; the view is what callers hold.
struct DatacBlock {
  // Growth step in elements: RequestBlock makes each new capacity a multiple of it. RegisterBlock
  // refuses 0, which would otherwise be a divisor there.
  TAMR_U16 u16Quantum;
  DatacBlockView view;
};

}  // namespace

struct datac {
  // The heap is looked up through this handle on each call that needs it and is not cached.
  KX_HRESOURCE hRsrc;
  TAMR_U16 moduleId;
  TAMR_U16 count;
  // One array resized by registration, with the descriptors stored by value. Pointers to a
  // descriptor or its view hold only while the array is neither moved nor shifted.
  DatacBlock *blocks;  // registration order
};

struct bed {
  KX_HRESOURCE hRsrc;
  // Borrowed, not owned: Insert needs it to enlarge the block, so the container must outlive the
  // editor's use.
  datac *container;
  DatacBlockView *view;
  // Element index where Insert puts new elements and searches start. It may equal the length,
  // meaning the end, and can lie beyond it after the caller has shortened the block through the
  // view.
  TAMR_U16 cursor;
  TAMR_U16 moduleId;
};

namespace {

KxHeap *datac_loc_Heap(KX_HRESOURCE h) {
  RsrcRecord *rec = nullptr;
  // A null result tells callers that the handle did not resolve; they report it as an invalid
  // argument.
  if (tts_kx_InitRsrcFunction(h, &rec) != 0) return nullptr;
  return rec->pHeap;
}

bool datac_loc_Resolves(KX_HRESOURCE h) {
  RsrcRecord *rec = nullptr;
  return tts_kx_InitRsrcFunction(h, &rec) == 0;
}

// Linear search in registration order. RegisterBlock refuses a second block with the same id, so
// at most one can match.
DatacBlock *datac_loc_Find(const datac *c, TAMR_U16 id) {
  for (TAMR_U16 i = 0; i < c->count; ++i) {
    if (c->blocks[i].view.u16BlockId == id) return &c->blocks[i];
  }
  return nullptr;
}

}  // namespace

// ---- Container ----

TAMR_ERROR tts_kx_datac_ObjOpen(KX_HRESOURCE hRsrc, datac **container, TAMR_U16 moduleId) {
  // The output is cleared before the checks, so that a caller finds null after any failure.
  if (container) *container = nullptr;
  if (container == nullptr || !datac_loc_Resolves(hRsrc))
    return tts_kx_datac_Error(moduleId, KX_ERR_INVALID_ARG);
  // count and blocks are not assigned below; the code relies on tts_kx_heap_New delivering them as
  // zero, since the first registration reads both.
  auto *c = tts_kx_heap_New<datac>(datac_loc_Heap(hRsrc));
  if (c == nullptr) return tts_kx_datac_Error(moduleId, KX_ERR_NO_MEMORY);
  c->hRsrc = hRsrc;
  c->moduleId = moduleId;
  *container = c;
  return 0;
}

TAMR_ERROR tts_kx_datac_ObjClose(datac *container) {
  if (container == nullptr) return KX_DATAC_ERR_NULL;
  // Without a heap nothing is released and the container stays intact.
  KxHeap *heap = datac_loc_Heap(container->hRsrc);
  if (heap == nullptr) return tts_kx_datac_Error(container->moduleId, KX_ERR_INVALID_ARG);
  // The buffers go first, because their addresses are stored in the array freed next, and the
  // array's address in the container freed last.
  for (TAMR_U16 i = 0; i < container->count; ++i) tts_kx_heap_Free(heap, container->blocks[i].view.pBuffer);
  tts_kx_heap_Free(heap, container->blocks);
  tts_kx_heap_Free(heap, container);
  return 0;
}

TAMR_ERROR tts_kx_datac_RegisterBlock(datac *container, TAMR_U16 blockId, TAMR_U16 elemSize,
                                      TAMR_U16 quantum) {
  if (container == nullptr) return KX_DATAC_ERR_NULL;
  const TAMR_U16 mod = container->moduleId;
  KxHeap *heap = datac_loc_Heap(container->hRsrc);
  if (elemSize == 0 || quantum == 0 || heap == nullptr) return tts_kx_datac_Error(mod, KX_ERR_INVALID_ARG);
  if (datac_loc_Find(container, blockId) != nullptr) return tts_kx_datac_Error(mod, KX_ERR_ALREADY_DEFINED);
  // The count is 16 bits wide; one more block would wrap it to 0.
  if (container->count == 0xFFFF) return tts_kx_datac_Error(mod, KX_ERR_OUT_OF_RANGE);
  const size_t n = (size_t)container->count + 1;
  // The result goes to a local first, so that a failure leaves the container with its old array
  // and count. Success may move the array, and with it the views handed out before.
  void *grown = tts_kx_heap_Realloc(heap, container->blocks, n * sizeof(DatacBlock));
  if (grown == nullptr) return tts_kx_datac_Error(mod, KX_ERR_NO_MEMORY);
  container->blocks = static_cast<DatacBlock *>(grown);
  DatacBlock *b = &container->blocks[n - 1];
  // The added slot holds undefined bytes. Zeroing gives the block a null buffer, length 0 and
  // capacity 0, from which the first RequestBlock starts.
  tts_kx_cstdlib_memset(b, 0, sizeof *b);
  b->u16Quantum = quantum;
  b->view.u16BlockId = blockId;
  b->view.u16ElemSize = elemSize;
  container->count = (TAMR_U16)n;
  return 0;
}

// Ensures room for minCount elements and hands out the block's view. The buffer only grows, and
// the length is left for the caller to maintain. When the capacity already suffices, nothing is
// allocated or cleared.
TAMR_ERROR tts_kx_datac_RequestBlock(datac *container, TAMR_U16 blockId, TAMR_U16 minCount,
                                     DatacBlockView **view) {
  if (container == nullptr) return KX_DATAC_ERR_NULL;
  const TAMR_U16 mod = container->moduleId;
  KxHeap *heap = datac_loc_Heap(container->hRsrc);
  if (minCount == 0 || view == nullptr || heap == nullptr) return tts_kx_datac_Error(mod, KX_ERR_INVALID_ARG);
  *view = nullptr;
  DatacBlock *b = datac_loc_Find(container, blockId);
  if (b == nullptr) return tts_kx_datac_Error(mod, KX_ERR_NOT_FOUND);
  DatacBlockView *v = &b->view;
  if (minCount > v->u16Capacity) {
    const TAMR_U32 q = b->u16Quantum;
    // The rounded capacity is at most minCount + q, so this test keeps it within 16 bits. With
    // quantum 64, a request for 65471 gives 65472, while 65472 is refused.
    if (minCount > 0xFFFFu - q) return tts_kx_datac_Error(mod, KX_ERR_INVALID_ARG);
    // Always above the request: quantum 64 and 64 elements give 128.
    const TAMR_U32 capacity = q * (minCount / q + 1);
    const size_t bytes = (size_t)v->u16ElemSize * capacity;
    // One spare byte, so that byte blocks can always be terminated.
    void *grown = tts_kx_heap_Realloc(heap, v->pBuffer, bytes + 1);
    if (grown == nullptr) return tts_kx_datac_Error(mod, KX_ERR_NO_MEMORY);
    // The caller may have set a length above the old capacity; zero from
    // whichever is smaller.
    const size_t keep =
        (size_t)v->u16ElemSize * (v->u16Length < v->u16Capacity ? v->u16Length : v->u16Capacity);
    // Everything behind the kept elements is cleared, including old contents between length and
    // former capacity and the spare byte. With 2-byte elements, length 3 and capacity 8, the first
    // 6 bytes survive.
    tts_kx_cstdlib_memset(static_cast<unsigned char *>(grown) + keep, 0, bytes + 1 - keep);
    v->pBuffer = grown;
    v->u16Capacity = (TAMR_U16)capacity;
  }
  *view = v;
  return 0;
}

TAMR_ERROR tts_kx_datac_ReleaseBlock(datac *container, TAMR_U16 blockId) {
  if (container == nullptr) return KX_DATAC_ERR_NULL;
  const TAMR_U16 mod = container->moduleId;
  KxHeap *heap = datac_loc_Heap(container->hRsrc);
  if (heap == nullptr) return tts_kx_datac_Error(mod, KX_ERR_INVALID_ARG);
  DatacBlock *b = datac_loc_Find(container, blockId);
  if (b == nullptr) return tts_kx_datac_Error(mod, KX_ERR_NOT_FOUND);
  // The buffer must go before the descriptors are shifted, since the shift overwrites the only
  // pointer to it.
  tts_kx_heap_Free(heap, b->view.pBuffer);
  const size_t index = (size_t)(b - container->blocks);
  const size_t after = container->count - index - 1;
  // Closes the gap and keeps registration order. Later descriptors move down one slot, so their
  // views are now found at a different address. The array keeps its size until the next
  // registration.
  tts_kx_cstdlib_memmove(b, b + 1, after * sizeof(DatacBlock));
  container->count--;
  return 0;
}

// ---- Editor ----

TAMR_ERROR tts_kx_bed_ObjOpen(KX_HRESOURCE hRsrc, datac *container, TAMR_U16 blockId, bed **editor,
                              TAMR_U16 moduleId) {
  if (editor) *editor = nullptr;
  if (container == nullptr || editor == nullptr || !datac_loc_Resolves(hRsrc))
    return tts_kx_datac_Error(moduleId, KX_ERR_INVALID_ARG);
  KxHeap *heap = datac_loc_Heap(hRsrc);
  // The cursor is not set below; the code relies on the new editor being zeroed to start at
  // element 0.
  auto *e = tts_kx_heap_New<bed>(heap);
  if (e == nullptr) return tts_kx_datac_Error(moduleId, KX_ERR_NO_MEMORY);
  e->hRsrc = hRsrc;
  e->container = container;
  e->moduleId = moduleId;
  // Capacity 1 at least, so that the block has a buffer.
  TAMR_ERROR rc = tts_kx_datac_RequestBlock(container, blockId, 1, &e->view);
  // An id that was never registered also ends here, as the request does not create blocks. The
  // editor is freed and the request's error passed on unchanged.
  if (rc != 0) {
    tts_kx_heap_Free(heap, e);
    return rc;
  }
  *editor = e;
  return 0;
}

TAMR_ERROR tts_kx_bed_ObjClose(bed *editor) {
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  KxHeap *heap = datac_loc_Heap(editor->hRsrc);
  if (heap == nullptr) return tts_kx_datac_Error(editor->moduleId, KX_ERR_INVALID_ARG);
  // Only the editor itself is freed; the block and its contents stay with the container.
  tts_kx_heap_Free(heap, editor);
  return 0;
}

namespace {

TAMR_ERROR bed_loc_Err(const bed *e, TAMR_U32 cause) { return tts_kx_datac_Error(e->moduleId, cause); }

// Computes an address without a range check; callers keep i below bed_loc_Length. The size_t cast
// keeps the product from overflowing 32 bits.
const unsigned char *bed_loc_Elem(const bed *e, TAMR_U32 i) {
  return static_cast<const unsigned char *>(e->view->pBuffer) + (size_t)i * e->view->u16ElemSize;
}

// Elements actually present: a length set by hand above the capacity counts
// only up to the capacity.
TAMR_U16 bed_loc_Length(const bed *e) {
  return e->view->u16Length < e->view->u16Capacity ? e->view->u16Length : e->view->u16Capacity;
}

// First match at or after `from`; -1 for none.
TAMR_S32 bed_loc_Forward(const bed *e, TAMR_U32 from, BedPredicate p, void *user) {
  const TAMR_U16 n = bed_loc_Length(e);
  // A start at or past the end gives -1 without calling the predicate.
  for (TAMR_U32 i = from; i < n; ++i) {
    if (p(user, bed_loc_Elem(e, i), e->view->u16ElemSize)) return (TAMR_S32)i;
  }
  return -1;
}

// Last match at or before the cursor (the last element when the cursor is
// at or past the end); -1 for none or an empty block.
TAMR_S32 bed_loc_Backward(const bed *e, BedPredicate p, void *user) {
  const TAMR_U16 n = bed_loc_Length(e);
  if (n == 0) return -1;
  // The index is signed, so that stepping below element 0 ends the loop and does not wrap.
  TAMR_S32 i = e->cursor >= n ? n - 1 : e->cursor;
  for (; i >= 0; --i) {
    if (p(user, bed_loc_Elem(e, (TAMR_U32)i), e->view->u16ElemSize)) return i;
  }
  return -1;
}

}  // namespace

TAMR_ERROR tts_kx_bed_Goto(bed *editor, TAMR_S32 index) {
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  const TAMR_S32 n = editor->view->u16Length;
  // Negative indices count from the end: with 5 elements, -1 is element 4, -5 is element 0 and -6
  // is out of range. Index 5 is accepted as the end position.
  const TAMR_S32 target = index >= 0 ? index : n + index;
  if (target < 0 || target > n) return bed_loc_Err(editor, KX_ERR_OUT_OF_RANGE);
  editor->cursor = (TAMR_U16)target;
  return 0;
}

// The element under the cursor is tested first, so a caller that wants the next match has to move
// past the current one before calling again.
TAMR_ERROR tts_kx_bed_GoForward(bed *editor, BedPredicate predicate, void *userData) {
  if (editor == nullptr || predicate == nullptr) return KX_DATAC_ERR_NULL;
  const TAMR_S32 i = bed_loc_Forward(editor, editor->cursor, predicate, userData);
  if (i < 0) {
    // A failed search still moves the cursor, here to the end and in GoBackward to the start. The
    // Find variants leave it where it was.
    editor->cursor = editor->view->u16Length;
    return bed_loc_Err(editor, KX_ERR_NOT_FOUND);
  }
  editor->cursor = (TAMR_U16)i;
  return 0;
}

TAMR_ERROR tts_kx_bed_GoBackward(bed *editor, BedPredicate predicate, void *userData) {
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  if (predicate == nullptr) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  const TAMR_S32 i = bed_loc_Backward(editor, predicate, userData);
  if (i < 0) {
    editor->cursor = 0;
    return bed_loc_Err(editor, KX_ERR_NOT_FOUND);
  }
  editor->cursor = (TAMR_U16)i;
  return 0;
}

// Same scan as GoForward, but the position goes to *index. As 0 is also a valid position, only the
// return code tells a match from none.
TAMR_ERROR tts_kx_bed_FindForward(bed *editor, BedPredicate predicate, void *userData, TAMR_U16 *index) {
  if (index) *index = 0;
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  if (predicate == nullptr || index == nullptr) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  const TAMR_S32 i = bed_loc_Forward(editor, editor->cursor, predicate, userData);
  if (i < 0) return bed_loc_Err(editor, KX_ERR_NOT_FOUND);
  *index = (TAMR_U16)i;
  return 0;
}

TAMR_ERROR tts_kx_bed_FindBackward(bed *editor, BedPredicate predicate, void *userData, TAMR_U16 *index) {
  if (index) *index = 0;
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  if (predicate == nullptr || index == nullptr) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  const TAMR_S32 i = bed_loc_Backward(editor, predicate, userData);
  if (i < 0) return bed_loc_Err(editor, KX_ERR_NOT_FOUND);
  *index = (TAMR_U16)i;
  return 0;
}

TAMR_ERROR tts_kx_bed_GetcElem(bed *editor, TAMR_U16 *count) {
  if (count) *count = 0;
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  if (count == nullptr) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  *count = editor->view->u16Length;
  return 0;
}

TAMR_ERROR tts_kx_bed_GetiElem(bed *editor, TAMR_U16 *index) {
  if (index) *index = 0;
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  if (index == nullptr) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  // At the end position there is no current element, so the cursor is reported only while it lies
  // on one.
  if (editor->cursor >= editor->view->u16Length) return bed_loc_Err(editor, KX_ERR_OUT_OF_RANGE);
  *index = editor->cursor;
  return 0;
}

TAMR_ERROR tts_kx_bed_GetpElem(bed *editor, TAMR_U16 index, void **element) {
  if (element) *element = nullptr;
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  if (element == nullptr) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  // KX_BED_CURSOR is a reserved index that selects the element under the cursor. The range check
  // applies to it as well, so a cursor at the end gives an error.
  const TAMR_U16 i = index == KX_BED_CURSOR ? editor->cursor : index;
  if (i >= bed_loc_Length(editor)) return bed_loc_Err(editor, KX_ERR_OUT_OF_RANGE);
  *element = const_cast<unsigned char *>(bed_loc_Elem(editor, i));
  return 0;
}

TAMR_ERROR tts_kx_bed_GetpBlock(bed *editor, DatacBlockView **view) {
  if (view) *view = nullptr;
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  if (view == nullptr) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  *view = editor->view;
  return 0;
}

TAMR_ERROR tts_kx_bed_IsCursorAtEnd(bed *editor, TAMR_U32 *atEnd) {
  if (atEnd) *atEnd = 0;
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  if (atEnd == nullptr) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  *atEnd = editor->cursor >= editor->view->u16Length ? 1 : 0;
  return 0;
}

// Inserts before the cursor and leaves the cursor behind the new elements, so that successive
// calls append in order.
TAMR_ERROR tts_kx_bed_Insert(bed *editor, const void *elements, TAMR_U16 count) {
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  if (count == 0) return 0;
  if (elements == nullptr) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  DatacBlockView *v = editor->view;
  const TAMR_U32 length = bed_loc_Length(editor);
  const TAMR_U32 total = length + count;
  // The length is stored in 16 bits. The sum is checked in 32 bits first, as the cast for the
  // request would otherwise cut it.
  if (total > 0xFFFFu) return bed_loc_Err(editor, KX_ERR_INVALID_ARG);
  if (total > v->u16Capacity) {
    TAMR_ERROR rc =
        tts_kx_datac_RequestBlock(editor->container, v->u16BlockId, (TAMR_U16)total, &editor->view);
    if (rc != 0) {
      // A failed request leaves the block as it was, but clears the view.
      editor->view = v;
      return rc;
    }
    // The view is read again because growing may have moved the buffer; the base address is taken
    // only after this point.
    v = editor->view;
  }
  // A cursor left past a length the caller shortened inserts at the end.
  const TAMR_U32 at = editor->cursor < length ? editor->cursor : length;
  const size_t es = v->u16ElemSize;
  unsigned char *base = static_cast<unsigned char *>(v->pBuffer);
  // Opens the gap before filling it; the ranges may overlap, hence memmove. With 3 elements,
  // cursor 1 and 2 new ones, elements 1 and 2 move to 3 and 4, and the cursor ends at 3.
  tts_kx_cstdlib_memmove(base + (at + count) * es, base + at * es, (length - at) * es);
  tts_kx_cstdlib_memcpy(base + at * es, elements, (size_t)count * es);
  v->u16Length = (TAMR_U16)total;
  editor->cursor = (TAMR_U16)(at + count);
  return 0;
}

TAMR_ERROR tts_kx_bed_Remove(bed *editor, TAMR_U16 index, TAMR_U16 count) {
  if (editor == nullptr) return KX_DATAC_ERR_NULL;
  DatacBlockView *v = editor->view;
  const TAMR_U32 length = bed_loc_Length(editor);
  // The index is checked before the count, so a bad index is an error even when nothing is to be
  // removed.
  if (index >= length) return bed_loc_Err(editor, KX_ERR_OUT_OF_RANGE);
  if (count == 0) return 0;
  // A count reaching past the end is cut to what is there: index 8 and count 5 in a block of 10
  // removes 2.
  const TAMR_U32 k = count < length - index ? count : length - index;
  const size_t es = v->u16ElemSize;
  unsigned char *base = static_cast<unsigned char *>(v->pBuffer);
  tts_kx_cstdlib_memmove(base + (size_t)index * es, base + ((size_t)index + k) * es,
                         (length - index - k) * es);
  v->u16Length = (TAMR_U16)(length - k);
  // Keeps the cursor on the same element, or on the first one after the gap if its own was
  // removed. Removing 3 at index 2 takes cursor 4 to 2 and cursor 7 to 4; a cursor at or before
  // the index stays.
  if (editor->cursor > index)
    editor->cursor = editor->cursor < index + k ? index : (TAMR_U16)(editor->cursor - k);
  return 0;
}
