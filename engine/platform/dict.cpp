// Element array, AVL tree of entry numbers and string-keyed dictionary of
// the object-model family.
#include "platform/dict.h"

#include "platform/cstdlib.h"

namespace {

// Failure result of the functions that return an element index. Success gives an index of 0 or
// more, so callers test for a negative value.
constexpr int kNoIndex = -1;

// ---------------------------------------------------------------------------
// ARRAY helpers

// Grows the storage to hold at least `needed` elements. A pointer into
// the old storage (`inside`, may be null) is moved along with it.
bool arr_loc_Grow(ARRAY *a, uint64_t needed, const void **inside) {
  // A null allocator marks storage the array does not own, so growth is refused there. It is
  // refused as well for arrays with no element size, whose byte count would be 0.
  if (needed > KX_ARRAY_MAX_COUNT || a->allocator == nullptr || a->elemSize == 0) return false;
  uint64_t step = a->step ? a->step : 1;
  // Grows by one step or straight to the request, whichever is larger: with capacity 64 and step
  // 64, a need of 65 gives 128 and a need of 200 gives 200. The sum is 64-bit, so it cannot wrap
  // before the limit is applied.
  uint64_t cap = (uint64_t)a->capacity + step;
  if (cap < needed) cap = needed;
  if (cap > KX_ARRAY_MAX_COUNT) cap = KX_ARRAY_MAX_COUNT;
  uint64_t bytes = cap * a->elemSize;
  if (bytes > (uint64_t)SIZE_MAX) return false;
  size_t insideOffset = 0;
  bool moveInside = false;
  if (inside && *inside && a->storage) {
    // The position is kept as an offset because the reallocation may release the old block. The
    // pointer is rebuilt from the new base afterwards.
    const unsigned char *p = static_cast<const unsigned char *>(*inside);
    if (p >= a->storage && p < a->storage + (size_t)a->capacity * a->elemSize) {
      insideOffset = (size_t)(p - a->storage);
      moveInside = true;
    }
  }
  int code = KX_OOC_OK;
  void *p = tts_kx_OOCAllocator_Realloc(a->allocator, a->storage, (size_t)bytes, &code);
  if (p == nullptr) return false;
  a->storage = static_cast<unsigned char *>(p);
  // Only the capacity changes here. The added elements are not cleared, and the count is left to
  // the caller.
  a->capacity = (TAMR_U32)cap;
  if (moveInside) *inside = a->storage + insideOffset;
  return true;
}

}  // namespace

void tts_kx_ARRAY_Init(ARRAY *array, OOCAllocator *alloc, TAMR_U32 elemSize, TAMR_U32 step) {
  if (array == nullptr) return;
  *array = ARRAY{};
  array->allocator = alloc;
  array->elemSize = elemSize;
  array->step = step;
}

// Makes the array a view of the caller's bytes: all whole elements count as used, and a remainder
// is ignored. Ten bytes of 4-byte elements give count and capacity 2. With the array full and no
// allocator, an append that needs room fails.
void tts_kx_ARRAY_InitData(ARRAY *array, TAMR_U32 elemSize, TAMR_U32 step, void *storage, size_t bytes) {
  if (array == nullptr) return;
  // Wrapped storage is never freed or grown by the array.
  array->allocator = nullptr;
  array->elemSize = elemSize;
  array->step = step;
  array->storage = static_cast<unsigned char *>(storage);
  uint64_t n = (elemSize == 0 || storage == nullptr) ? 0 : (uint64_t)bytes / elemSize;
  if (n > KX_ARRAY_MAX_COUNT) n = KX_ARRAY_MAX_COUNT;
  array->count = array->capacity = (TAMR_U32)n;
}

// The array is cleared first because the assignment releases whatever storage it finds there, and
// uninitialised memory would be taken for a block to free.
int tts_kx_ARRAY_InitCopy(ARRAY *array, const ARRAY *source) {
  if (array == nullptr || source == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  *array = ARRAY{};
  return tts_kx_ARRAY_operatorequal(array, source);
}

// Replaces the contents with a private copy of the source's elements. The array also takes over
// the source's allocator, element size, step and capacity, so its later growth goes through the
// source's allocator.
int tts_kx_ARRAY_operatorequal(ARRAY *array, const ARRAY *source) {
  if (array == nullptr || source == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  if (array == source) return KX_OOC_OK;
  // The copy is made before the old storage goes, so a failure leaves the
  // array as it was.
  unsigned char *copy = nullptr;
  uint64_t bytes = (uint64_t)source->capacity * source->elemSize;
  if (bytes > 0) {
    if (bytes > (uint64_t)SIZE_MAX) return tts_kx_err_GenerateErrorLimit("ARRAY too large");
    int code = KX_OOC_OK;
    copy = static_cast<unsigned char *>(tts_kx_OOCAllocator_Malloc(source->allocator, (size_t)bytes, &code));
    if (copy == nullptr) return code;
    // A block of the full capacity is allocated, but only the used elements are copied. The
    // smaller of count and capacity keeps the read inside the source's storage.
    TAMR_U32 used = source->count < source->capacity ? source->count : source->capacity;
    if (source->storage && used) tts_kx_cstdlib_memcpy(copy, source->storage, (size_t)used * source->elemSize);
  }
  // This must come before the struct is overwritten: the old block belongs to the array's previous
  // allocator, which the assignment replaces.
  if (array->allocator && array->storage) tts_kx_OOCAllocator_Free(array->allocator, array->storage);
  *array = *source;
  array->storage = copy;
  // There was nothing to allocate, so the counts copied from the source are reset to match the
  // null storage.
  if (copy == nullptr) array->count = array->capacity = 0;
  return KX_OOC_OK;
}

int tts_kx_ARRAY_Add(ARRAY *array, const void *element) { return tts_kx_ARRAY_AddBuf(array, element, 1, 1); }

// Appends n elements in one piece and returns the index of the first, or kNoIndex. Alignment is
// counted in elements, not bytes: with count 5, alignment 4 and n = 4, the start is rounded up to
// 8 and the count becomes 12. The array is unchanged if growth fails.
int tts_kx_ARRAY_AddBuf(ARRAY *array, const void *elements, TAMR_U32 n, TAMR_U32 alignment) {
  if (array == nullptr || (n > 0 && elements == nullptr)) return kNoIndex;
  uint64_t start = array->count;
  if (alignment > 1) start = (start + alignment - 1) / alignment * alignment;
  uint64_t needed = start + n;
  if (needed > KX_ARRAY_MAX_COUNT) return kNoIndex;
  // The source pointer is passed along because the elements may lie in this very array. After a
  // move it points to the same elements in the new block.
  if (needed > array->capacity && !arr_loc_Grow(array, needed, &elements)) return kNoIndex;
  size_t es = array->elemSize;
  // Zeroes the elements skipped by the alignment, so that the gap holds no leftover bytes.
  if (start > array->count) {
    tts_kx_cstdlib_memset(array->storage + (size_t)array->count * es, 0, (size_t)(start - array->count) * es);
  }
  if (n > 0) tts_kx_cstdlib_memmove(array->storage + (size_t)start * es, elements, (size_t)n * es);
  array->count = (TAMR_U32)needed;
  return (int)start;
}

// Closes the gap by moving the tail down one place, which keeps the order but lowers each later
// index by 1. Removing index 1 of 4 moves two elements. The capacity stays as it is.
int tts_kx_ARRAY_Destroy(ARRAY *array, TAMR_U32 index) {
  if (array == nullptr || index >= array->count) return tts_kx_err_GenerateErrorArg("pThis");
  size_t es = array->elemSize;
  unsigned char *at = array->storage + (size_t)index * es;
  tts_kx_cstdlib_memmove(at, at + es, (size_t)(array->count - index - 1) * es);
  --array->count;
  return KX_OOC_OK;
}

// Drops the elements and their storage but keeps allocator, element size and step, so an array
// with an allocator can be filled again. Wrapped storage is only forgotten, and a second call does
// nothing.
int tts_kx_ARRAY_Flush(ARRAY *array) {
  if (array == nullptr) return KX_OOC_OK;
  if (array->allocator && array->storage) tts_kx_OOCAllocator_Free(array->allocator, array->storage);
  array->storage = nullptr;
  array->count = array->capacity = 0;
  return KX_OOC_OK;
}

// Linear search by raw bytes that returns the first match. Padding inside an element takes part in
// the comparison, so it must hold the same bytes in both.
int tts_kx_ARRAY_Find(const ARRAY *array, const void *element) {
  if (array == nullptr || element == nullptr || array->elemSize == 0 || array->storage == nullptr) return kNoIndex;
  size_t es = array->elemSize;
  for (TAMR_U32 i = 0; i < array->count; ++i) {
    if (tts_kx_cstdlib_memcmp(array->storage + (size_t)i * es, element, es) == 0) return (int)i;
  }
  return kNoIndex;
}

// Takes a snapshot of the array's bounds as raw pointers. Elements appended later lie outside the
// range, and growth that moves the storage makes both pointers stale, so the iterator has to be
// set up again after that.
TAMR_U32 tts_kx_ARRAYITT_Init(ARRAYITT *iterator, ARRAY *array) {
  if (iterator == nullptr) return 0;
  *iterator = ARRAYITT{};
  if (array == nullptr) return 0;
  iterator->array = array;
  iterator->elemSize = array->elemSize;
  iterator->current = array->storage;
  iterator->end = array->storage ? array->storage + (size_t)array->count * array->elemSize : nullptr;
  return array->elemSize;
}

// ---------------------------------------------------------------------------
// BINTREE

static_assert(sizeof(BINTREE) % alignof(BINTREENODE) == 0, "nodes follow the header unpadded");

namespace {

constexpr TAMR_U32 kMaxNodes = 0xFFFFFFFEu;  // 0xFFFFFFFF is the failure mark

// Node n, or null for 0 and numbers past the capacity.
inline BINTREENODE *bt_loc_Node(const BINTREE *t, TAMR_U32 n) {
  if (n == 0 || n > t->capacity) return nullptr;
  // The const is removed so that the read-only walks and the modifying functions can share this
  // lookup. Functions that take a const tree must not write through the result.
  return tts_kx_BINTREE_Node(const_cast<BINTREE *>(t), n);
}

// The compare functions get this same pointer back as their first argument, which lets them reach
// the data around it. The dictionary relies on that to find its key store.
inline const BINTREECMP *bt_loc_Cmp(const void *object) { return static_cast<const BINTREECMP *>(object); }

// Puts `sub` in place of `old` under `parent` (0: as the root).
void bt_loc_Relink(BINTREE *t, TAMR_U32 parent, TAMR_U32 old, TAMR_U32 sub) {
  BINTREENODE *p = bt_loc_Node(t, parent);
  if (p == nullptr) {
    t->root = sub;
  } else if (p->left == old) {
    p->left = sub;
  } else {
    p->right = sub;
  }
}

// The recursive walks visit each node once in a sound tree; `budget`
// (the capacity) bounds them on a broken one whose links form a graph.
void bt_loc_DeleteSubTree(BINTREE *t, TAMR_U32 n, TAMR_U32 depth, TAMR_U32 *budget) {
  BINTREENODE *node = bt_loc_Node(t, n);
  if (node == nullptr || depth >= KX_BINTREE_MAX_DEPTH || *budget == 0) return;
  --*budget;
  // Both links are read before anything is released, because DeleteNode overwrites them. The node
  // itself goes onto the free list after its subtrees. The budget is shared by both branches, so
  // it limits the whole walk and not just one path.
  TAMR_U32 left = node->left, right = node->right;
  bt_loc_DeleteSubTree(t, left, depth + 1, budget);
  bt_loc_DeleteSubTree(t, right, depth + 1, budget);
  tts_kx_BINTREE_DeleteNode(t, n);
}

int bt_loc_Height(const BINTREE *t, TAMR_U32 n, TAMR_U32 depth, TAMR_U32 *budget) {
  const BINTREENODE *node = bt_loc_Node(t, n);
  if (node == nullptr || depth >= KX_BINTREE_MAX_DEPTH || *budget == 0) return 0;
  --*budget;
  int l = bt_loc_Height(t, node->left, depth + 1, budget);
  int r = bt_loc_Height(t, node->right, depth + 1, budget);
  return 1 + (l > r ? l : r);
}

// Height of a well-balanced subtree, or -1.
int bt_loc_Check(const BINTREE *t, TAMR_U32 n, TAMR_U32 depth, TAMR_U32 *budget) {
  if (n == 0) return 0;
  const BINTREENODE *node = bt_loc_Node(t, n);
  if (node == nullptr || depth >= KX_BINTREE_MAX_DEPTH || *budget == 0) return -1;
  --*budget;
  int l = bt_loc_Check(t, node->left, depth + 1, budget);
  if (l < 0) return -1;
  int r = bt_loc_Check(t, node->right, depth + 1, budget);
  if (r < 0) return -1;
  if (node->balance != l - r || node->balance < -1 || node->balance > 1) return -1;
  return 1 + (l > r ? l : r);
}

// Rebalances node x of a deletion path whose balance has reached +2 or -2.
// `sub` gets the subtree's new root, `dropped` whether its height fell.
// False for a tree whose links do not match its balances.
bool bt_loc_RotateAfterDelete(BINTREE *t, TAMR_U32 x, TAMR_U32 *sub, bool *dropped) {
  BINTREENODE *xn = bt_loc_Node(t, x);
  if (xn->balance < 0) {
    TAMR_U32 r = xn->right;
    BINTREENODE *rn = bt_loc_Node(t, r);
    if (rn == nullptr) return false;
    // Single rotation: the right child r rises and x becomes its left child. If x's left side has
    // shrunk to height 1 and r has two subtrees of height 2, the result is still 4 high, so
    // nothing above changes. If r's left subtree has height 1 instead, the result is 3 high and
    // the loss must be passed up.
    if (rn->balance <= 0) {
      xn->right = rn->left;
      rn->left = x;
      if (rn->balance == 0) {
        xn->balance = -1;
        rn->balance = 1;
        *dropped = false;
      } else {
        xn->balance = 0;
        rn->balance = 0;
        *dropped = true;
      }
      *sub = r;
      return true;
    }
    // Double rotation: r leans left, so its left child p rises above both x and r. The subtrees of
    // p are handed to r and x before p's own links are overwritten.
    TAMR_U32 p = rn->left;
    BINTREENODE *pn = bt_loc_Node(t, p);
    if (pn == nullptr) return false;
    rn->left = pn->right;
    pn->right = r;
    xn->right = pn->left;
    pn->left = x;
    // The shorter subtree of p makes its new owner lean the other way. When p leaned right (-1), x
    // received the shorter left part and now leans left (1). When p leaned left (1), r received
    // the shorter right part and leans right (-1).
    xn->balance = pn->balance == -1 ? 1 : 0;
    rn->balance = pn->balance == 1 ? -1 : 0;
    pn->balance = 0;
    *sub = p;
    *dropped = true;
    return true;
  }
  // The mirror image for a node that leans left, with sides and signs exchanged.
  TAMR_U32 l = xn->left;
  BINTREENODE *ln = bt_loc_Node(t, l);
  if (ln == nullptr) return false;
  if (ln->balance >= 0) {
    xn->left = ln->right;
    ln->right = x;
    if (ln->balance == 0) {
      xn->balance = 1;
      ln->balance = -1;
      *dropped = false;
    } else {
      xn->balance = 0;
      ln->balance = 0;
      *dropped = true;
    }
    *sub = l;
    return true;
  }
  TAMR_U32 p = ln->right;
  BINTREENODE *pn = bt_loc_Node(t, p);
  if (pn == nullptr) return false;
  ln->right = pn->left;
  pn->left = l;
  xn->left = pn->right;
  pn->right = x;
  // Here l receives p's left part and x its right part, so a left-leaning p leaves x leaning
  // right, and a right-leaning p leaves l leaning left.
  xn->balance = pn->balance == 1 ? -1 : 0;
  ln->balance = pn->balance == -1 ? 1 : 0;
  pn->balance = 0;
  *sub = p;
  *dropped = true;
  return true;
}

// Views the path's storage as node numbers. The pointer holds only until the next append, which
// may move the storage, so it is taken after the last push.
inline TAMR_U32 *bt_loc_Path(ARRAY *path) { return reinterpret_cast<TAMR_U32 *>(path->storage); }

}  // namespace

// Allocates a zeroed header with capacity 0 and lets IncreaseHeap extend that block with the first
// nodes. Header and nodes are one allocation, so one call frees the whole tree.
BINTREE *tts_kx_BINTREE_Construct(OOCAllocator *alloc, TAMR_U32 initialNodes, TAMR_U32 step) {
  int code = KX_OOC_OK;
  auto *t = static_cast<BINTREE *>(tts_kx_OOCAllocator_Calloc(alloc, 1, sizeof(BINTREE), &code));
  if (t == nullptr) return nullptr;
  t->step = step ? step : 1;
  t->allocator = alloc;
  if (tts_kx_BINTREE_IncreaseHeap(&t, initialNodes ? initialNodes : t->step) != KX_OOC_OK) {
    // A failed growth has not replaced `t`, so the bare header is still the block to release.
    tts_kx_OOCAllocator_Free(alloc, t);
    return nullptr;
  }
  return t;
}

// `nodes` is the wanted total capacity, not an increment, and 0 asks for one more step. Header and
// nodes move together, hence the double pointer: after a call that grows the tree, earlier tree
// and node pointers must not be used. Node numbers stay valid.
int tts_kx_BINTREE_IncreaseHeap(BINTREE **tree, TAMR_U32 nodes) {
  if (tree == nullptr || *tree == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  BINTREE *t = *tree;
  uint64_t want = nodes ? nodes : (uint64_t)t->capacity + (t->step ? t->step : 1);
  if (want > kMaxNodes) want = kMaxNodes;
  // Also reached when the capacity is already at kMaxNodes, so success does not promise that a
  // node is free.
  if (want <= t->capacity) return KX_OOC_OK;
  uint64_t bytes = sizeof(BINTREE) + want * sizeof(BINTREENODE);
  if (bytes > (uint64_t)SIZE_MAX) return tts_kx_err_GenerateErrorResource("Out of memory");
  int code = KX_OOC_OK;
  void *p = tts_kx_OOCAllocator_Realloc(t->allocator, t, (size_t)bytes, &code);
  if (p == nullptr) return tts_kx_err_GenerateErrorResource("Out of memory");
  t = static_cast<BINTREE *>(p);
  *tree = t;
  TAMR_U32 first = t->capacity + 1, last = (TAMR_U32)want;
  t->capacity = last;
  for (TAMR_U32 n = first; n <= last; ++n) {
    BINTREENODE *node = tts_kx_BINTREE_Node(t, n);
    *node = BINTREENODE{};
    // Free nodes are chained through `left`, and the last new one leads to the old free list.
    // Growing from 4 to 6 with an empty list gives 5 -> 6 -> 0 with head 5.
    node->left = n < last ? n + 1 : t->freeHead;
  }
  t->freeHead = first;
  return KX_OOC_OK;
}

// Takes a node from the free list, growing the tree when the list is empty. The entry becomes both
// `first` and `last`, the two ends of the node's run of entries with equal keys.
TAMR_U32 tts_kx_BINTREE_NewNode(BINTREE **tree, TAMR_U32 entry) {
  if (tree == nullptr || *tree == nullptr) return KX_BINTREE_NO_NODE;
  if ((*tree)->freeHead == 0 && tts_kx_BINTREE_IncreaseHeap(tree, 0) != KX_OOC_OK) return KX_BINTREE_NO_NODE;
  // Read again because the growth may have moved the tree.
  BINTREE *t = *tree;
  TAMR_U32 n = t->freeHead;
  BINTREENODE *node = bt_loc_Node(t, n);
  // At the largest capacity the growth succeeds without adding nodes. The free head is then still
  // 0, which gives a null node here.
  if (node == nullptr) return KX_BINTREE_NO_NODE;
  // The next free number sits in the node's `left`, so it has to be saved before the node is
  // initialised.
  t->freeHead = node->left;
  *node = BINTREENODE{entry, entry, 0, 0, 0};
  return n;
}

// Puts the node at the head of the free list and nothing more. The caller must have unlinked it
// from the tree already, because its links are overwritten here.
void tts_kx_BINTREE_DeleteNode(BINTREE *tree, TAMR_U32 node) {
  if (tree == nullptr) return;
  BINTREENODE *p = bt_loc_Node(tree, node);
  if (p == nullptr) return;
  p->left = tree->freeHead;
  p->right = 0;
  p->balance = 0;
  tree->freeHead = node;
}

// Releases a node with everything below it. The root is cleared if it is the node given; for
// another node, the parent's link and the balances above are the caller's to update.
void tts_kx_BINTREE_DeleteSubTree(BINTREE *tree, TAMR_U32 node) {
  if (tree == nullptr) return;
  if (tree->root == node) tree->root = 0;
  TAMR_U32 budget = tree->capacity;
  bt_loc_DeleteSubTree(tree, node, 0, &budget);
}

// Insertion into an AVL tree after Knuth (TAOCP 6.2.3, Algorithm A). The
// descent remembers the last node with a non-zero balance (s): only the
// path below it changes balance, and only s may need a rotation.
TAMR_U32 tts_kx_BINTREE_Add(BINTREE **tree, const void *cmp, TAMR_U32 entry) {
  if (tree == nullptr || *tree == nullptr || cmp == nullptr) return KX_BINTREE_NO_NODE;
  const BINTREECMP *c = bt_loc_Cmp(cmp);
  // The node is allocated before the descent because allocation may move the whole tree. From here
  // on node pointers stay valid, at the price of handing the node back when it turns out not to be
  // needed.
  TAMR_U32 q = tts_kx_BINTREE_NewNode(tree, entry);
  if (q == KX_BINTREE_NO_NODE) return KX_BINTREE_NO_NODE;
  BINTREE *t = *tree;
  if (t->root == 0) {
    t->root = q;
    return 0;
  }
  TAMR_U32 s = t->root, sParent = 0, sDepth = 0;
  TAMR_U32 p = t->root, depth = 0;
  uint64_t wentLeft = 0;  // bit d: the path turns left at depth d
  for (;;) {
    BINTREENODE *pn = bt_loc_Node(t, p);
    if (pn == nullptr || depth >= KX_BINTREE_MAX_DEPTH) {
      tts_kx_BINTREE_DeleteNode(t, q);
      return KX_BINTREE_NO_NODE;
    }
    int r = c->CompareEntries(cmp, entry, pn->last);
    // Equal keys share one node: `first` stays and `last` moves on to the new entry. The old
    // `last` is returned so that the caller can link the two.
    if (r == 0) {
      tts_kx_BINTREE_DeleteNode(t, q);
      TAMR_U32 previous = pn->last;
      pn->last = entry;
      if (pn->first == KX_BINTREE_NO_NODE) pn->first = entry;
      return previous;
    }
    TAMR_U32 child = r < 0 ? pn->left : pn->right;
    // One bit per level, so the shift needs KX_BINTREE_MAX_DEPTH to be no more than 64.
    if (r < 0) wentLeft |= 1ull << depth;
    if (child == 0) {
      if (r < 0) {
        pn->left = q;
      } else {
        pn->right = q;
      }
      break;
    }
    const BINTREENODE *cn = bt_loc_Node(t, child);
    if (cn != nullptr && cn->balance != 0) {
      sParent = p;
      s = child;
      sDepth = depth + 1;
    }
    p = child;
    ++depth;
  }

  // Balances below s: the path's side at each node.
  BINTREENODE *sn = bt_loc_Node(t, s);
  // Has the sign of a balance: 1 when the new node went into the left side of s, -1 for the right
  // side.
  const int a = (wentLeft >> sDepth) & 1 ? 1 : -1;
  TAMR_U32 x = a > 0 ? sn->left : sn->right;
  // The nodes between s and the new node were even, since s is the last uneven one on the path.
  // Each now leans towards the side the path took. The new node keeps its balance of 0.
  for (TAMR_U32 d = sDepth + 1; x != q; ++d) {
    BINTREENODE *xn = bt_loc_Node(t, x);
    bool left = (wentLeft >> d) & 1;
    xn->balance = left ? 1 : -1;
    x = left ? xn->left : xn->right;
  }

  // An even s can only be the root, with no uneven node on the path. The whole tree has become one
  // level higher.
  if (sn->balance == 0) {
    sn->balance = (int8_t)a;
    return 0;
  }
  // The shorter side of s was filled up. Its height is unchanged, so nothing above is affected.
  if (sn->balance == -a) {
    sn->balance = 0;
    return 0;
  }
  TAMR_U32 r = a > 0 ? sn->left : sn->right;
  BINTREENODE *rn = bt_loc_Node(t, r);
  // Only a tree whose balances do not match its links lacks the nodes a
  // rotation needs; it is left as it is, the new node attached.
  if (rn == nullptr || (rn->balance != a && bt_loc_Node(t, a > 0 ? rn->right : rn->left) == nullptr)) return 0;
  TAMR_U32 top;
  // Both lean the same way, so one rotation is enough. Adding keys 1, 2, 3 in order gives s = 1
  // and r = 2 with a = -1; 2 rises, with 1 on its left and 3 on its right.
  if (rn->balance == a) {
    if (a > 0) {
      sn->left = rn->right;
      rn->right = s;
    } else {
      sn->right = rn->left;
      rn->left = s;
    }
    sn->balance = 0;
    rn->balance = 0;
    top = r;
  } else {
    // The path bends below r, so the inner grandchild m rises above both. Adding 3, 1, 2 gives s =
    // 3, r = 1 and m = 2; 2 ends up on top, with 1 on its left and 3 on its right.
    TAMR_U32 m = a > 0 ? rn->right : rn->left;
    BINTREENODE *mn = bt_loc_Node(t, m);
    if (a > 0) {
      rn->right = mn->left;
      mn->left = r;
      sn->left = mn->right;
      mn->right = s;
    } else {
      rn->left = mn->right;
      mn->right = r;
      sn->right = mn->left;
      mn->left = s;
    }
    // The shorter subtree of m decides who leans. With a = 1 and m leaning left, s gets the
    // shorter right part and becomes -1. If m is the new node itself, its balance is 0 and both
    // come out even.
    sn->balance = (int8_t)(mn->balance == a ? -a : 0);
    rn->balance = (int8_t)(mn->balance == -a ? a : 0);
    mn->balance = 0;
    top = m;
  }
  // The rotated subtree is as high as it was before the insertion, so only the link from above
  // changes.
  bt_loc_Relink(t, sParent, s, top);
  return 0;
}

// Returns the first entry stored under the key, or 0 if there is none. The depth limit ends the
// search even when broken links form a loop.
TAMR_U32 tts_kx_BINTREE_Find(const BINTREE *tree, const void *cmp, const void *key) {
  if (tree == nullptr || cmp == nullptr) return 0;
  const BINTREECMP *c = bt_loc_Cmp(cmp);
  TAMR_U32 n = tree->root;
  for (TAMR_U32 depth = 0; depth < KX_BINTREE_MAX_DEPTH; ++depth) {
    const BINTREENODE *node = bt_loc_Node(tree, n);
    if (node == nullptr) return 0;
    int r = c->CompareKey(cmp, key, node->first);
    if (r == 0) return node->first;
    n = r < 0 ? node->left : node->right;
  }
  return 0;
}

// Takes out the node for the key, with its whole run of entries. `removed` receives the number of
// the freed node, not an entry, and stays 0 with a success code when the key is absent. Nodes have
// no parent links, so the path from the root is recorded for the way back up.
int tts_kx_BINTREE_Remove(BINTREE *tree, const void *cmp, const void *key, TAMR_U32 *removed) {
  if (removed) *removed = 0;
  if (tree == nullptr || cmp == nullptr || removed == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  if (tree->root == 0) return KX_OOC_OK;
  const BINTREECMP *c = bt_loc_Cmp(cmp);
  BINTREE *t = tree;

  // Path from the root to the key's node.
  ARRAY path;
  tts_kx_ARRAY_Init(&path, t->allocator, sizeof(TAMR_U32), 64);
  TAMR_U32 target = 0;
  for (TAMR_U32 n = t->root; n != 0;) {
    const BINTREENODE *node = bt_loc_Node(t, n);
    if (node == nullptr || path.count >= KX_BINTREE_MAX_DEPTH) break;
    if (tts_kx_ARRAY_Add(&path, &n) < 0) {
      tts_kx_ARRAY_Flush(&path);
      return tts_kx_err_GenerateErrorResource("Out of memory");
    }
    int r = c->CompareKey(cmp, key, node->last);
    if (r == 0) {
      target = n;
      break;
    }
    n = r < 0 ? node->left : node->right;
  }
  if (target == 0) {
    tts_kx_ARRAY_Flush(&path);
    return KX_OOC_OK;
  }

  // Index of the target on the path. Later pushes lie above it, and P[k - 1] is its parent.
  const TAMR_U32 k = path.count - 1;
  BINTREENODE *tn = bt_loc_Node(t, target);
  // The replacement (in-order successor when there is a right subtree,
  // else predecessor) is looked up first: all pushes happen before any
  // link changes, so a failed push leaves the tree untouched.
  const bool useSuccessor = tn->right != 0;
  TAMR_U32 rep = useSuccessor ? tn->right : tn->left;
  for (TAMR_U32 n = rep; n != 0;) {
    const BINTREENODE *node = bt_loc_Node(t, n);
    if (node == nullptr || path.count >= 2 * KX_BINTREE_MAX_DEPTH) {
      tts_kx_ARRAY_Flush(&path);
      return tts_kx_err_GenerateErrorData("broken tree");
    }
    if (tts_kx_ARRAY_Add(&path, &n) < 0) {
      tts_kx_ARRAY_Flush(&path);
      return tts_kx_err_GenerateErrorResource("Out of memory");
    }
    rep = n;
    n = useSuccessor ? node->left : node->right;
  }

  // No more pushes follow, so the pointer into the path stays valid.
  TAMR_U32 *P = bt_loc_Path(&path);
  const TAMR_U32 parent = k > 0 ? P[k - 1] : 0;
  int64_t fix = -1;      // path index of the node one of whose sides shrank
  bool shrankLeft = false;
  if (rep != 0) {
    BINTREENODE *rn = bt_loc_Node(t, rep);
    const TAMR_U32 repIndex = path.count - 1;
    if (repIndex == k + 1) {
      // The replacement is the target's own child.
      if (useSuccessor) {
        // The child keeps its own outer subtree and only takes over the target's other side. The
        // side it came from is now one level lower, and the climb starts at the child in its new
        // place.
        rn->left = tn->left;
      } else {
        rn->right = tn->right;
      }
      fix = k;
      shrankLeft = !useSuccessor;
    } else {
      // The replacement lies deeper and has at most one child: a successor has no left link and a
      // predecessor no right one. Its parent takes that child, and the climb starts at this
      // parent.
      BINTREENODE *rp = bt_loc_Node(t, P[repIndex - 1]);
      if (useSuccessor) {
        rp->left = rn->right;
      } else {
        rp->right = rn->left;
      }
      rn->left = tn->left;
      rn->right = tn->right;
      fix = repIndex - 1;
      shrankLeft = useSuccessor;
    }
    // The replacement stands exactly where the target stood, so it inherits the balance as it was
    // before the removal. The loop below then applies the change in height.
    rn->balance = tn->balance;
    // The climb passes through this position and must meet the replacement, not the node that is
    // leaving.
    P[k] = rep;
    path.count = repIndex;
    bt_loc_Relink(t, parent, target, rep);
  } else {
    if (k > 0) {
      // Which side the target hangs on must be read before the relink clears that link. With k = 0
      // the target was the only node; `fix` stays -1 and the loop is skipped.
      shrankLeft = bt_loc_Node(t, parent)->left == target;
      fix = k - 1;
    }
    bt_loc_Relink(t, parent, target, 0);
  }

  int result = KX_OOC_OK;
  // Upwards from `fix` until a subtree keeps its height.
  for (int64_t i = fix; i >= 0; --i) {
    TAMR_U32 x = P[i];
    BINTREENODE *xn = bt_loc_Node(t, x);
    // A side that lost a level shifts the balance towards the other side. From 0 to 1 or -1 the
    // height stays and the climb ends. From 1 or -1 to 0 the subtree is lower and the climb goes
    // on. At 2 or -2 a rotation is needed.
    xn->balance = (int8_t)(xn->balance + (shrankLeft ? -1 : 1));
    TAMR_U32 sub = x;
    bool dropped;
    if (xn->balance == 1 || xn->balance == -1) {
      dropped = false;
    } else if (xn->balance == 0) {
      dropped = true;
    } else {
      if (!bt_loc_RotateAfterDelete(t, x, &sub, &dropped)) {
        result = tts_kx_err_GenerateErrorData("broken tree");
        break;
      }
      // The parent has to point to the new subtree root before the next step, which finds its side
      // by comparing the parent's left link with `sub`.
      bt_loc_Relink(t, i > 0 ? P[i - 1] : 0, x, sub);
    }
    if (!dropped || i == 0) break;
    shrankLeft = bt_loc_Node(t, P[i - 1])->left == sub;
  }

  // Also runs after a failed rotation, since the target is out of the tree by then. It cannot come
  // earlier because the free list reuses the links read above.
  tts_kx_BINTREE_DeleteNode(t, target);
  *removed = target;
  tts_kx_ARRAY_Flush(&path);
  return result;
}

// Empties the tree but keeps its capacity: the nodes are cleared and chained in ascending order as
// one free list. The entries themselves are not touched.
void tts_kx_BINTREE_Flush(BINTREE *tree) {
  if (tree == nullptr) return;
  for (TAMR_U32 n = 1; n <= tree->capacity; ++n) {
    BINTREENODE *node = tts_kx_BINTREE_Node(tree, n);
    *node = BINTREENODE{};
    node->left = n < tree->capacity ? n + 1 : 0;
  }
  tree->freeHead = tree->capacity ? 1 : 0;
  tree->root = 0;
}

void tts_kx_BINTREE_Destruct(BINTREE *tree) {
  if (tree == nullptr) return;
  tts_kx_BINTREE_Flush(tree);
  tts_kx_OOCAllocator_Free(tree->allocator, tree);
}

// Measures the height by visiting the nodes, without trusting the balances.
int tts_kx_BINTREE_TrueLevel(const BINTREE *tree, TAMR_U32 node) {
  if (tree == nullptr) return 0;
  TAMR_U32 budget = tree->capacity;
  return bt_loc_Height(tree, node, 0, &budget);
}

// Gets the height from a single path by following the higher side: right for a negative balance,
// otherwise left. This is much quicker than TrueLevel but correct only while the balances are.
TAMR_U32 tts_kx_BINTREE_Level(const BINTREE *tree, TAMR_U32 node) {
  if (tree == nullptr) return 0;
  TAMR_U32 level = 0;
  for (const BINTREENODE *n = bt_loc_Node(tree, node); n != nullptr && level < KX_BINTREE_MAX_DEPTH;) {
    ++level;
    n = bt_loc_Node(tree, n->balance < 0 ? n->right : n->left);
  }
  return level;
}

// Returns 1 if heights and balances agree throughout the subtree. Node 0, the empty subtree,
// passes, while a null tree gives 0.
int tts_kx_BINTREE_CheckTreeNode(const BINTREE *tree, TAMR_U32 node) {
  if (tree == nullptr) return 0;
  TAMR_U32 budget = tree->capacity;
  return bt_loc_Check(tree, node, 0, &budget) >= 0 ? 1 : 0;
}

int tts_kx_BINTREE_CheckTree(const BINTREE *tree) { return tree ? tts_kx_BINTREE_CheckTreeNode(tree, tree->root) : 0; }

namespace {

// Pushes n and its left descendants.
int btit_loc_PushLeftSpine(BINTREEITT *it, TAMR_U32 n) {
  while (n != 0) {
    const BINTREENODE *node = bt_loc_Node(it->tree, n);
    if (node == nullptr) return KX_OOC_OK;
    if (it->stack.count >= 2 * KX_BINTREE_MAX_DEPTH) return tts_kx_err_GenerateErrorData("broken tree");
    if (tts_kx_ARRAY_Add(&it->stack, &n) < 0) return tts_kx_err_GenerateErrorResource("Out of memory");
    n = node->left;
  }
  return KX_OOC_OK;
}

}  // namespace

// Starts on the first node in key order. On failure the stack is already released; after success
// BINTREEITT_Des has to release it.
int tts_kx_BINTREEITT_Init(BINTREEITT *iterator, BINTREE *tree) {
  if (iterator == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  iterator->current = 0;
  iterator->tree = tree;
  iterator->visits = 0;
  tts_kx_ARRAY_Init(&iterator->stack, tree ? tree->allocator : nullptr, sizeof(TAMR_U32), 64);
  int code = tts_kx_BINTREEITT_ReStart(iterator);
  if (code != KX_OOC_OK) tts_kx_ARRAY_Flush(&iterator->stack);
  return code;
}

int tts_kx_BINTREEITT_ReStart(BINTREEITT *iterator) {
  if (iterator == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  iterator->current = 0;
  // Only the count is reset, so the stack's storage is used again. The iterator must have been
  // through Init before.
  iterator->stack.count = 0;
  iterator->visits = 0;
  if (iterator->tree == nullptr) return KX_OOC_OK;
  int code = btit_loc_PushLeftSpine(iterator, iterator->tree->root);
  if (code != KX_OOC_OK) return code;
  return tts_kx_BINTREEITT_Inc(iterator);
}

// Pops the next node and pushes the left spine of its right subtree. With 2 above 1 and 3, the
// stack starts as 2, 1; the first step yields 1, the second yields 2 and pushes 3. At the end
// `current` becomes 0 and stays 0 on further calls.
int tts_kx_BINTREEITT_Inc(BINTREEITT *iterator) {
  if (iterator == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  if (iterator->stack.count == 0) {
    iterator->current = 0;
    return KX_OOC_OK;
  }
  // A sound tree has no more nodes than its capacity, so a further visit means that the links form
  // a loop.
  if (iterator->visits >= iterator->tree->capacity) {
    iterator->current = 0;
    iterator->stack.count = 0;
    return tts_kx_err_GenerateErrorData("broken tree");
  }
  ++iterator->visits;
  --iterator->stack.count;
  iterator->current = reinterpret_cast<TAMR_U32 *>(iterator->stack.storage)[iterator->stack.count];
  const BINTREENODE *node = bt_loc_Node(iterator->tree, iterator->current);
  return node ? btit_loc_PushLeftSpine(iterator, node->right) : KX_OOC_OK;
}

// Gives the address of the node's `first` field, with `last` kept in the same node, or null at the
// end. It points into the tree's own block and is stale once the tree grows.
TAMR_U32 *tts_kx_BINTREEITT_Current(BINTREEITT *iterator) {
  if (iterator == nullptr || iterator->tree == nullptr) return nullptr;
  BINTREENODE *node = bt_loc_Node(iterator->tree, iterator->current);
  return node ? &node->first : nullptr;
}

void tts_kx_BINTREEITT_Des(BINTREEITT *iterator) {
  if (iterator == nullptr) return;
  tts_kx_ARRAY_Flush(&iterator->stack);
  iterator->current = 0;
}

// ---------------------------------------------------------------------------
// DICT

namespace {

// Steps back from the `cmp` member to the dictionary around it. The object passed to the tree must
// therefore be the member itself, not a copy of it.
inline const DICT *dict_loc_FromCmp(const void *object) {
  return reinterpret_cast<const DICT *>(static_cast<const char *>(object) - offsetof(DICT, cmp));
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
inline uint64_t dict_loc_Align4(uint64_t v) { return (v + 3) & ~(uint64_t)3; }

// Compares a NUL-terminated key with the key stored at `off`. A stored key
// is read no further than the end of the store (a key cut off there ends
// at the end); an offset outside the store is an empty key. Same order as
// tts_kx_cstdlib_strcmp.
int dict_loc_CompareStored(const unsigned char *a, const unsigned char *aEnd, const ARRAY *store, TAMR_U32 off) {
  const unsigned char *b = nullptr, *bEnd = nullptr;
  if (store->storage && off < store->count) {
    b = store->storage + off;
    bEnd = store->storage + store->count;
  }
  for (;; ++a, ++b) {
    unsigned ca = (aEnd == nullptr || a < aEnd) ? *a : 0u;
    // The end of the store reads as 0. The loop goes on only after two equal non-zero bytes, so b
    // cannot run past bEnd, nor be advanced while it is null.
    unsigned cb = b < bEnd ? *b : 0u;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

// Whether the store's last byte is 0, so that every stored key ends within it.
inline bool dict_loc_Terminated(const ARRAY *store) {
  return store->storage && store->count > 0 && store->storage[store->count - 1] == 0;
}

// Orders two stored entries by key for insertion. The plain string compare is used only if the
// store ends in a 0 byte, which stops it inside the store. Otherwise the bounded compare gives the
// same order.
int CompFunc1(const void *object, TAMR_U32 a, TAMR_U32 b) {
  const ARRAY *store = &dict_loc_FromCmp(object)->store;
  if (dict_loc_Terminated(store) && a < store->count && b < store->count) {
    return tts_kx_cstdlib_strcmp(reinterpret_cast<const char *>(store->storage + a),
                                 reinterpret_cast<const char *>(store->storage + b));
  }
  if (!store->storage || a >= store->count) return dict_loc_CompareStored(reinterpret_cast<const unsigned char *>(""), nullptr, store, b);
  return dict_loc_CompareStored(store->storage + a, store->storage + store->count, store, b);
}

// Same order as CompFunc1, but for a key from the caller, which must be NUL-terminated. The two
// have to agree, or lookups would turn the wrong way in a tree built with the other.
int CompFunc2(const void *object, const void *key, TAMR_U32 entry) {
  const ARRAY *store = &dict_loc_FromCmp(object)->store;
  if (dict_loc_Terminated(store) && entry < store->count) {
    return tts_kx_cstdlib_strcmp(static_cast<const char *>(key),
                                 reinterpret_cast<const char *>(store->storage + entry));
  }
  return dict_loc_CompareStored(static_cast<const unsigned char *>(key), nullptr, store, entry);
}

// Reads the entry at `off`, checking every part against the store's end.
// The next entry of a chain always lies further on (entries are appended),
// which also keeps chain walks finite.
bool dict_loc_ReadEntry(const ARRAY *store, TAMR_U32 off, DICTENTRY *e, TAMR_U32 *next, uint64_t *nextPos) {
  const uint64_t count = store->count;
  if (store->storage == nullptr || off == 0 || off >= count) return false;
  const unsigned char *base = store->storage;
  const void *nul = tts_kx_cstdlib_memchr(base + off, 0, (size_t)(count - off));
  if (nul == nullptr) return false;
  uint64_t sizePos = dict_loc_Align4((uint64_t)(static_cast<const unsigned char *>(nul) - base) + 1);
  if (sizePos + 4 > count) return false;
  TAMR_U32 size;
  // Copied byte by byte because the 4-alignment is relative to the store's start, and wrapped
  // storage may itself begin at an unaligned address.
  tts_kx_cstdlib_memcpy(&size, base + sizePos, 4);
  uint64_t dataPos = sizePos + 4;
  if (dataPos + size > count) return false;
  uint64_t np = dict_loc_Align4(dataPos + size);
  if (np + 4 > count) return false;
  TAMR_U32 nx;
  tts_kx_cstdlib_memcpy(&nx, base + np, 4);
  if (nx != 0 && (nx <= off || nx >= count)) return false;
  e->key = reinterpret_cast<const char *>(base + off);
  e->data = base + dataPos;
  e->size = size;
  *next = nx;
  if (nextPos) *nextPos = np;
  return true;
}

}  // namespace

// Sets up an empty dictionary: the store holds the entries as bytes, and the tree orders their
// offsets by key. On failure nothing needs to be destroyed.
int tts_kx_DICT_Init(DICT *dict, OOCAllocator *alloc, TAMR_U32 nodeStep, TAMR_U32 dataStep) {
  if (dict == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  *dict = DICT{};
  dict->cmp = BINTREECMP{CompFunc1, CompFunc2};
  dict->cursor = -1;
  dict->allocator = alloc;
  tts_kx_ARRAY_Init(&dict->store, alloc, 1, dataStep);
  dict->tree = tts_kx_BINTREE_Construct(alloc, 0, nodeStep);
  if (dict->tree == nullptr) return tts_kx_err_GenerateErrorResource("Out of memory");
  // Occupies offset 0 so that no entry can start there. The tree functions and the next fields use
  // 0 to mean "no entry".
  const unsigned char reserved = 0;
  if (tts_kx_ARRAY_Add(&dict->store, &reserved) < 0) {
    tts_kx_BINTREE_Destruct(dict->tree);
    dict->tree = nullptr;
    return tts_kx_err_GenerateErrorResource("Out of memory");
  }
  return KX_OOC_OK;
}

// Builds a dictionary over an existing tree and existing entry bytes without checking either. The
// store cannot grow, so lookups work but DICT_Add fails. DICT_Destruct frees the tree given here,
// but not the storage.
void tts_kx_DICT_InitData(DICT *dict, BINTREE *tree, TAMR_U32 dataStep, void *storage, size_t bytes) {
  if (dict == nullptr) return;
  *dict = DICT{};
  dict->tree = tree;
  dict->cmp = BINTREECMP{CompFunc1, CompFunc2};
  dict->cursor = -1;
  dict->allocator = tree ? tree->allocator : nullptr;
  tts_kx_ARRAY_InitData(&dict->store, 1, dataStep, storage, bytes);
}

int tts_kx_DICT_Destruct(DICT *dict) {
  if (dict == nullptr) return KX_OOC_OK;
  tts_kx_BINTREE_Destruct(dict->tree);
  dict->tree = nullptr;
  tts_kx_ARRAY_Flush(&dict->store);
  dict->cursor = -1;
  return KX_OOC_OK;
}

// Appends the entry to the store and then enters its offset in the tree. An existing key is not
// replaced: the new entry joins the end of that key's chain and `isNew` stays 0.
int tts_kx_DICT_Add(DICT *dict, const char *key, const void *data, TAMR_U32 size, int *isNew) {
  if (isNew) *isNew = 0;
  if (dict == nullptr || key == nullptr || isNew == nullptr || (size > 0 && data == nullptr) || dict->tree == nullptr) {
    return tts_kx_err_GenerateErrorArg("pThis");
  }
  ARRAY *store = &dict->store;
  size_t keyBytes = tts_kx_cstdlib_strlen(key) + 1;
  if (keyBytes > KX_ARRAY_MAX_COUNT) return tts_kx_err_GenerateErrorResource("Out of memory");
  // The entry is complete, next field included, before the tree refers
  // to it: a failure leaves only unreferenced bytes behind.
  // Key and data may come from this store (an entry handed out by Find);
  // the data is found again by its offset after the store has moved.
  const unsigned char *d = static_cast<const unsigned char *>(data);
  const bool dataInStore = d && store->storage && d >= store->storage && d < store->storage + store->count;
  const size_t dataOffset = dataInStore ? (size_t)(d - store->storage) : 0;
  const int off = tts_kx_ARRAY_AddBuf(store, key, (TAMR_U32)keyBytes, 1);
  if (off < 0) return tts_kx_err_GenerateErrorResource("Out of memory");
  const TAMR_U32 sizeField = size, nextField = 0;
  if (tts_kx_ARRAY_AddBuf(store, &sizeField, 4, 4) < 0) return tts_kx_err_GenerateErrorResource("Out of memory");
  // The two appends above may have moved the store. A move during the next append is handled
  // inside AddBuf.
  if (dataInStore) d = store->storage + dataOffset;
  if (tts_kx_ARRAY_AddBuf(store, d, size, 1) < 0 ||
      tts_kx_ARRAY_AddBuf(store, &nextField, 4, 4) < 0) {
    return tts_kx_err_GenerateErrorResource("Out of memory");
  }
  const TAMR_U32 previous = tts_kx_BINTREE_Add(&dict->tree, &dict->cmp, (TAMR_U32)off);
  if (previous == KX_BINTREE_NO_NODE) return tts_kx_err_GenerateErrorResource("Out of memory");
  if (previous == 0) {
    *isNew = 1;
    return KX_OOC_OK;
  }
  DICTENTRY e;
  TAMR_U32 next;
  uint64_t nextPos;
  // `previous` was the last entry of this key. Reading it gives the position of its next field,
  // which is then pointed at the new entry, so a chain runs in the order of insertion.
  if (!dict_loc_ReadEntry(store, previous, &e, &next, &nextPos)) return tts_kx_err_GenerateErrorData("bad entry");
  const TAMR_U32 link = (TAMR_U32)off;
  tts_kx_cstdlib_memcpy(store->storage + nextPos, &link, 4);
  return KX_OOC_OK;
}

// Returns one entry per call. If `more` is set, the cursor remembers the next entry with the same
// key, and the following call returns that one without looking at its key argument. A chain should
// thus be read until `more` is 0 before another key is looked up. A missing key is reported
// through `notFound` with a success code.
int tts_kx_DICT_Find(DICT *dict, const char *key, DICTENTRY *entry, int *notFound) {
  if (notFound) *notFound = 1;
  if (entry) *entry = DICTENTRY{};
  if (dict == nullptr || entry == nullptr || notFound == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  TAMR_U32 off;
  if (dict->cursor < 0) {
    if (key == nullptr) return tts_kx_err_GenerateErrorArg("key");
    off = tts_kx_BINTREE_Find(dict->tree, &dict->cmp, key);
  } else {
    off = (TAMR_U32)dict->cursor;
  }
  // Cleared before the entry is read, so a bad entry ends the chain and the next call starts from
  // its key again.
  dict->cursor = -1;
  if (off == 0) return KX_OOC_OK;
  TAMR_U32 next;
  if (!dict_loc_ReadEntry(&dict->store, off, entry, &next, nullptr)) {
    *entry = DICTENTRY{};
    return tts_kx_err_GenerateErrorData("bad entry");
  }
  entry->more = next != 0;
  dict->cursor = next ? (TAMR_S32)next : -1;
  *notFound = 0;
  return KX_OOC_OK;
}

// Removes the key with its whole chain and reports how many entries it had. Only the tree node is
// released; the entries' bytes stay in the store, out of reach of lookups. `notFound` is 1 for a
// missing key and -1 if the tree reports an error.
int tts_kx_DICT_Remove(DICT *dict, const char *key, TAMR_U32 *count, int *notFound) {
  if (count) *count = 0;
  if (notFound) *notFound = 1;
  if (dict == nullptr || key == nullptr || count == nullptr || notFound == nullptr) {
    return tts_kx_err_GenerateErrorArg("pThis");
  }
  TAMR_U32 n = 0;
  // The chain is counted first because the removal frees the node that leads to it and returns
  // only a node number.
  for (TAMR_U32 off = tts_kx_BINTREE_Find(dict->tree, &dict->cmp, key); off != 0;) {
    ++n;
    DICTENTRY e;
    if (!dict_loc_ReadEntry(&dict->store, off, &e, &off, nullptr)) break;
  }
  TAMR_U32 removed = 0;
  int code = tts_kx_BINTREE_Remove(dict->tree, &dict->cmp, key, &removed);
  if (code != KX_OOC_OK) {
    *notFound = -1;
    return code;
  }
  if (removed == 0) return KX_OOC_OK;
  *count = n;
  *notFound = 0;
  return KX_OOC_OK;
}

// Starts at the smallest key. The iterator has its own chain cursor, so it does not disturb a
// chain being read through DICT_Find.
int tts_kx_DICTITT_Init(DICTITT *iterator, DICT *dict) {
  if (iterator == nullptr || dict == nullptr) return tts_kx_err_GenerateErrorArg("pThis");
  iterator->dict = dict;
  iterator->cursor = -1;
  return tts_kx_BINTREEITT_Init(&iterator->treeIt, dict->tree);
}

// Fills `entry` with the next entry of the current key's chain, or returns null at the end of the
// tree or for a bad entry. It does not advance `treeIt`: once `more` is 0, that has to be moved
// on, otherwise the next call begins the same chain again.
DICTENTRY *tts_kx_DICTITT_Current(DICTENTRY *entry, DICTITT *iterator) {
  if (entry == nullptr || iterator == nullptr || iterator->dict == nullptr) return nullptr;
  *entry = DICTENTRY{};
  TAMR_U32 off;
  if (iterator->cursor < 0) {
    const TAMR_U32 *first = tts_kx_BINTREEITT_Current(&iterator->treeIt);
    if (first == nullptr) return nullptr;
    off = *first;
  } else {
    off = (TAMR_U32)iterator->cursor;
  }
  iterator->cursor = -1;
  TAMR_U32 next;
  if (!dict_loc_ReadEntry(&iterator->dict->store, off, entry, &next, nullptr)) {
    *entry = DICTENTRY{};
    return nullptr;
  }
  entry->more = next != 0;
  iterator->cursor = next ? (TAMR_S32)next : -1;
  return entry;
}

// Releases the tree iterator's stack. The dictionary belongs to the caller and is left alone.
void tts_kx_DICTITT_Des(DICTITT *iterator) {
  if (iterator == nullptr) return;
  tts_kx_BINTREEITT_Des(&iterator->treeIt);
  iterator->cursor = -1;
}
