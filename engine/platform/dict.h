// Containers of the object-model family: ARRAY (growable array of
// fixed-size elements), BINTREE (AVL tree of 32-bit entry numbers in one
// growable block) and DICT (byte-string keys to data blocks, entries packed
// in a byte ARRAY, indexed by a BINTREE, equal keys chained).
// All memory comes from an OOCAllocator; results are the KX_OOC_* codes.
#ifndef KX_PLATFORM_DICT_H
#define KX_PLATFORM_DICT_H

#include <stddef.h>
#include <stdint.h>

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/ooc.h"

// ---------------------------------------------------------------------------
// ARRAY

struct ARRAY {
  TAMR_U32 count;           // elements in use
  unsigned char *storage;   // capacity * elemSize bytes
  TAMR_U32 step;            // growth in elements
  TAMR_U32 capacity;        // elements
  TAMR_U32 elemSize;        // bytes per element
  OOCAllocator *allocator;  // borrowed; null for storage the array does not own
};

struct ARRAYITT {
  unsigned char *current;  // the element at the iterator
  unsigned char *end;      // storage + count * elemSize
  ARRAY *array;
  TAMR_U32 elemSize;
};

// Largest element count: indices are handed out as int.
constexpr TAMR_U32 KX_ARRAY_MAX_COUNT = 0x7FFFFFFFu;

void tts_kx_ARRAY_Init(ARRAY *array, OOCAllocator *alloc, TAMR_U32 elemSize, TAMR_U32 step);
// Wraps storage the caller keeps: count = capacity = bytes / elemSize. The
// array has no allocator, so Flush never frees the storage and growing it fails.
void tts_kx_ARRAY_InitData(ARRAY *array, TAMR_U32 elemSize, TAMR_U32 step, void *storage, size_t bytes);
// `array` is taken as uninitialised and becomes a copy of `source`.
int tts_kx_ARRAY_InitCopy(ARRAY *array, const ARRAY *source);
// Makes `array` a copy of `source` (record, capacity and elements), with
// storage from source's allocator. On failure the array is left as it was
// and the allocator's code is returned.
int tts_kx_ARRAY_operatorequal(ARRAY *array, const ARRAY *source);
// Appends one element (copied from `element`); its index, or -1 when the
// array cannot grow (the array is then unchanged). Full arrays grow by the
// step (at least one element).
int tts_kx_ARRAY_Add(ARRAY *array, const void *element);
// Rounds the count up to a multiple of `alignment` (0 and 1: no rounding;
// skipped elements are zeroed), then appends n elements; the index of the
// first, or -1 (array unchanged). Grows to the larger of capacity + step and
// the count needed.
int tts_kx_ARRAY_AddBuf(ARRAY *array, const void *elements, TAMR_U32 n, TAMR_U32 alignment);
// Removes the element at index; the argument code for an index at or past the count.
int tts_kx_ARRAY_Destroy(ARRAY *array, TAMR_U32 index);
// Frees owned storage; the array is empty, without storage, and reusable.
int tts_kx_ARRAY_Flush(ARRAY *array);
// Index of the first element equal byte for byte, or -1.
int tts_kx_ARRAY_Find(const ARRAY *array, const void *element);
TAMR_U32 tts_kx_ARRAYITT_Init(ARRAYITT *iterator, ARRAY *array);

// ---------------------------------------------------------------------------
// BINTREE
//
// One block: the header, then node 1, node 2, ... node capacity. Node 0
// means "no node". Free nodes are chained through their left field.
//
//   header  u32 capacity | u32 freeHead | u32 root | u32 step | allocator
//   node    u32 first | u32 last | u32 left | u32 right | s8 balance
//
// balance = height(left) - height(right), kept within -1..+1.
// Growing reallocates the block: the operations that may grow take the
// address of the caller's tree pointer and update it.

struct BINTREENODE {
  TAMR_U32 first;  // first entry added for the key
  TAMR_U32 last;   // most recent entry for the key
  TAMR_U32 left;
  TAMR_U32 right;
  int8_t balance;
};

struct BINTREE {
  TAMR_U32 capacity;
  TAMR_U32 freeHead;
  TAMR_U32 root;
  TAMR_U32 step;
  OOCAllocator *allocator;
};

// Node n (1..capacity) of a tree.
inline BINTREENODE *tts_kx_BINTREE_Node(BINTREE *tree, TAMR_U32 n) {
  return reinterpret_cast<BINTREENODE *>(tree + 1) + (n - 1);
}

// The comparison object: user records start with this pair and get
// themselves passed back, so the functions can reach what entries refer to.
struct BINTREECMP {
  int (*CompareEntries)(const void *object, TAMR_U32 a, TAMR_U32 b);
  int (*CompareKey)(const void *object, const void *key, TAMR_U32 entry);
};

constexpr TAMR_U32 KX_BINTREE_NO_NODE = 0xFFFFFFFFu;
// Deepest path a tree made by these operations can have (an AVL tree of
// 2^32 nodes is at most 46 levels high); longer paths mean a broken tree.
constexpr TAMR_U32 KX_BINTREE_MAX_DEPTH = 64;

// Null when the allocation fails. `initialNodes` 0 means one step; a step
// of 0 is taken as 1.
BINTREE *tts_kx_BINTREE_Construct(OOCAllocator *alloc, TAMR_U32 initialNodes, TAMR_U32 step);
// Grows to `nodes` (0: capacity + step); nothing when that is not more than
// the capacity. The new nodes are chained in order before the free list.
int tts_kx_BINTREE_IncreaseHeap(BINTREE **tree, TAMR_U32 nodes);
// A node {entry, entry, 0, 0, 0}, or KX_BINTREE_NO_NODE.
TAMR_U32 tts_kx_BINTREE_NewNode(BINTREE **tree, TAMR_U32 entry);
void tts_kx_BINTREE_DeleteNode(BINTREE *tree, TAMR_U32 node);
void tts_kx_BINTREE_DeleteSubTree(BINTREE *tree, TAMR_U32 node);
// 0 for a new key, the key's previous last entry when it was present, or
// KX_BINTREE_NO_NODE when no node can be had.
TAMR_U32 tts_kx_BINTREE_Add(BINTREE **tree, const void *cmp, TAMR_U32 entry);
// The key's first entry, or 0.
TAMR_U32 tts_kx_BINTREE_Find(const BINTREE *tree, const void *cmp, const void *key);
// Removes the key's node (which goes back to the free list); `removed` gets
// its number, 0 when the key is absent. 1 when the path record cannot be allocated.
int tts_kx_BINTREE_Remove(BINTREE *tree, const void *cmp, const void *key, TAMR_U32 *removed);
void tts_kx_BINTREE_Flush(BINTREE *tree);
void tts_kx_BINTREE_Destruct(BINTREE *tree);
int tts_kx_BINTREE_TrueLevel(const BINTREE *tree, TAMR_U32 node);
TAMR_U32 tts_kx_BINTREE_Level(const BINTREE *tree, TAMR_U32 node);
int tts_kx_BINTREE_CheckTreeNode(const BINTREE *tree, TAMR_U32 node);
int tts_kx_BINTREE_CheckTree(const BINTREE *tree);

// In-order iterator; the stack holds the nodes still to visit, next one last.
struct BINTREEITT {
  TAMR_U32 current;  // 0 at the end
  BINTREE *tree;
  ARRAY stack;       // u32 node numbers, step 64
  TAMR_U32 visits;   // nodes handed out; more than the capacity means a broken tree
};

int tts_kx_BINTREEITT_Init(BINTREEITT *iterator, BINTREE *tree);
int tts_kx_BINTREEITT_ReStart(BINTREEITT *iterator);
// The next node in key order (current 0 after the last). A broken tree
// ends the walk with the data code.
int tts_kx_BINTREEITT_Inc(BINTREEITT *iterator);
// Address of the current node's first-entry field; null at the end.
TAMR_U32 *tts_kx_BINTREEITT_Current(BINTREEITT *iterator);
// Releases the iterator's stack.
void tts_kx_BINTREEITT_Des(BINTREEITT *iterator);

// ---------------------------------------------------------------------------
// DICT
//
// Entry store: byte 0 is reserved (offset 0 = no entry). An entry at offset
// o (all padding relative to the start of the store):
//
//   o            key bytes, NUL
//   pad          to a multiple of 4
//   s            u32 data size
//   s + 4        data bytes
//   pad          to a multiple of 4
//   n            u32 offset of the next entry with this key, 0 for none
//
// One tree node per distinct key; its first/last entries are the first and
// most recent entry of the key; next fields chain them in the order added.

struct DICT {
  BINTREE *tree;
  BINTREECMP cmp;  // compares keys in `store`
  ARRAY store;     // byte elements
  TAMR_S32 cursor; // next entry of the chain being walked by Find, -1 when none
  OOCAllocator *allocator;
};

// Filled by Find and Current. The pointers point into the store and stay
// valid until the next Add.
struct DICTENTRY {
  const char *key;
  const void *data;
  TAMR_U32 size;
  TAMR_S32 more;  // 1 when more entries with this key follow
};

struct DICTITT {
  DICT *dict;
  BINTREEITT treeIt;
  TAMR_S32 cursor;
};

// 0, or 1 when the tree or the store cannot be allocated (nothing is kept).
int tts_kx_DICT_Init(DICT *dict, OOCAllocator *alloc, TAMR_U32 nodeStep, TAMR_U32 dataStep);
// A dictionary over an existing tree (taken over: Destruct frees it) and an
// entry store the caller keeps. Malformed entries are reported as the data
// code by the operations that read them.
void tts_kx_DICT_InitData(DICT *dict, BINTREE *tree, TAMR_U32 dataStep, void *storage, size_t bytes);
int tts_kx_DICT_Destruct(DICT *dict);
// Appends an entry; isNew = 1 for a new key, 0 when the key was present.
// 1 on failure (bytes already appended stay in the store, unreferenced).
int tts_kx_DICT_Add(DICT *dict, const char *key, const void *data, TAMR_U32 size, int *isNew);
// With no chain being walked, looks up the key; otherwise returns the next
// entry of the chain and ignores the key. notFound = 1 when there is no entry.
int tts_kx_DICT_Find(DICT *dict, const char *key, DICTENTRY *entry, int *notFound);
// count = entries of the key; notFound = 1 absent, 0 removed, -1 when the
// tree failed (its code is returned). Entry bytes stay in the store.
int tts_kx_DICT_Remove(DICT *dict, const char *key, TAMR_U32 *count, int *notFound);

int tts_kx_DICTITT_Init(DICTITT *iterator, DICT *dict);
// The entry at the iterator, or null at the end. Call until `more` is 0,
// then tts_kx_BINTREEITT_Inc(&iterator->treeIt).
DICTENTRY *tts_kx_DICTITT_Current(DICTENTRY *entry, DICTITT *iterator);
void tts_kx_DICTITT_Des(DICTITT *iterator);

#endif
