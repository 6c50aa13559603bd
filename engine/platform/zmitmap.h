// zmitmap: ordered map of (key, value) copies over the caller's heap, a
// red-black tree whose copying, freeing and ordering come from the caller's
// element interface. Equal keys keep their insertion order. No locking.
#ifndef KX_PLATFORM_ZMITMAP_H
#define KX_PLATFORM_ZMITMAP_H

#include "kx_tts.h"
#include "platform/errcodes.h"
#include "platform/heap.h"

constexpr TAMR_ERROR KX_ZMITMAP_ERR_FAILED = tts_kx_err_Make(KX_MOD_ZMITMAP, 1, KX_ERR_FAILED);  // no entry to remove
constexpr TAMR_ERROR KX_ZMITMAP_ERR_DUPLICATE = tts_kx_err_Make(KX_MOD_ZMITMAP, 1, KX_ERR_NOT_INITIALISED);
constexpr TAMR_ERROR KX_ZMITMAP_ERR_INVALID_ARG = tts_kx_err_Make(KX_MOD_ZMITMAP, 1, KX_ERR_INVALID_ARG);
constexpr TAMR_ERROR KX_ZMITMAP_ERR_NO_MEMORY = tts_kx_err_Make(KX_MOD_ZMITMAP, 1, KX_ERR_NO_MEMORY);
constexpr TAMR_ERROR KX_ZMITMAP_ERR_NOT_FOUND = tts_kx_err_Make(KX_MOD_ZMITMAP, 1, KX_ERR_NOT_FOUND);
constexpr TAMR_ERROR KX_ZMITMAP_ERR_END = tts_kx_err_Make(KX_MOD_ZMITMAP, 1, KX_ERR_NO_MORE_INPUT);

// Element interface, in this order. Copies produce the stored form that the
// map owns; the frees release it. CompareKeys defines the order (negative,
// zero, positive) and is always called with the caller's key first.
struct IElem {
  TAMR_ERROR (*pfCopyKey)(const void *key, KxHeap *heap, void **stored);
  void (*pfFreeKey)(void *stored, KxHeap *heap);
  int (*pfCompareKeys)(const void *a, const void *b);
  TAMR_ERROR (*pfCopyValue)(const void *value, KxHeap *heap, void **stored);
  void (*pfFreeValue)(void *stored, KxHeap *heap);
};

// Ready-made operations for NUL-terminated byte strings and 16-bit strings.
// A null key sorts before every string (also ""); two nulls are equal.
TAMR_ERROR tts_kx_zmitmap_ElemCopyString(const void *s, KxHeap *heap, void **stored);
void tts_kx_zmitmap_ElemFreeString(void *s, KxHeap *heap);
int tts_kx_zmitmap_ElemCompareKeysString(const void *a, const void *b);
TAMR_ERROR tts_kx_zmitmap_ElemCopyWString(const void *s, KxHeap *heap, void **stored);
void tts_kx_zmitmap_ElemFreeWString(void *s, KxHeap *heap);
int tts_kx_zmitmap_ElemCompareKeysWString(const void *a, const void *b);

// The records are laid out here for the map's own tests; other modules use
// only the functions below.
struct zmitmap_node {
  zmitmap_node *left;
  zmitmap_node *right;
  zmitmap_node *parent;
  int red;  // 0 black, 1 red
  void *key;
  void *value;
};

struct zmitmap;

// The tree. `nil` is both the sentinel every leaf link points to and the
// header: nil.left is the root (nil itself when empty), nil.right stays nil.
struct zmitmap_dict {
  zmitmap_node nil;
  TAMR_U32 count;
  const zmitmap *context;  // reaches the element interface
  KxHeap *heap;
  int dupes;
};

struct zmitmap {
  IElem elem;
  KxHeap *heap;
  zmitmap_dict dict;
};

struct zmitmap_iterator {
  zmitmap *map;
  zmitmap_node *last;  // returned by the latest Next; null after open and after a removal
  zmitmap_node *next;  // the sentinel at the end
};

// Only duplicates == 1 allows equal keys. Every operation must be given.
TAMR_ERROR tts_kx_zmitmap_ObjOpen(KxHeap *heap, int duplicates, zmitmap **map, IElem elem);
// A new map with the same interface and duplicates setting holding copies of
// every entry. On failure *clone is null and nothing stays allocated.
TAMR_ERROR tts_kx_zmitmap_ObjClone(const zmitmap *map, zmitmap **clone);
TAMR_ERROR tts_kx_zmitmap_ObjClose(zmitmap *map);
// Key and value go to the element interface as they are (null included).
// An equal key without duplicates gives KX_ZMITMAP_ERR_DUPLICATE; a failed
// insertion leaves the map as it was.
TAMR_ERROR tts_kx_zmitmap_Insert(zmitmap *map, const void *key, const void *value);
// The stored value of the first (earliest inserted) entry with an equal key;
// it stays owned by the map until that entry is removed or the map cleared.
TAMR_ERROR tts_kx_zmitmap_Find(zmitmap *map, const void *key, void **value);
TAMR_ERROR tts_kx_zmitmap_FindReadOnly(const zmitmap *map, const void *key, void **value);
// Removes the first entry with an equal key.
TAMR_ERROR tts_kx_zmitmap_Remove(zmitmap *map, const void *key);
TAMR_U32 tts_kx_zmitmap_GetSize(const zmitmap *map);
TAMR_ERROR tts_kx_zmitmap_Clear(zmitmap *map);

// key null: at the first entry (an empty map gives an iterator at its end);
// exact: at the first entry whose key equals key; else at the first entry
// whose key is not below key. No such entry: KX_ZMITMAP_ERR_NOT_FOUND.
TAMR_ERROR tts_kx_zmitmap_IteratorOpen(zmitmap *map, const void *key, int exact, zmitmap_iterator **iterator);
// Hands out the current entry and advances (either out-pointer may be null);
// at the end both are null and the result is KX_ZMITMAP_ERR_END.
TAMR_ERROR tts_kx_zmitmap_IteratorNext(zmitmap_iterator *iterator, void **key, void **value);
// Removes the entry last handed out by Next; iteration continues with the
// entry after it. Nothing to remove: KX_ZMITMAP_ERR_FAILED.
TAMR_ERROR tts_kx_zmitmap_IteratorRemove(zmitmap_iterator *iterator);
TAMR_ERROR tts_kx_zmitmap_IteratorClose(zmitmap_iterator *iterator);

#endif
